// The engine's waits and the throttled store, each against its baseline:
//   - AwaitOnExecutionContext with a completion inside the call and with a posted one,
//     against the context's plain Await and a bare post of the same closure;
//   - ThrottledCloudStore forwarding a call (post through the back-off, wrapped
//     completion), against posting the same closure to the same executor.
// Goals: the awaits within 1.2x, forwarding within 1.3x. Forwarding is also measured
// against the same closure posted through the back-off's wrapped executor task, the post
// that every delayed call of the core takes.
#include <functional>
#include <memory>

#include "benchmark/benchmark.h"
#include "filesync/base/client/base/await_on_execution_context.h"
#include "filesync/base/client/base/runners.h"
#include "filesync/base/client/base/testing/manual_executor.h"
#include "filesync/sync/client/sync/cloud_store.h"
#include "filesync/sync/testing/recording_cloud_store.h"

namespace vasko {
namespace {

class Operation {
 public:
  explicit Operation(ManualExecutor* executor) : executor_(executor) {}
  void Inline(std::function<void(Status, int64_t)> done) { done(Status::SUCCESS, 1); }
  void Posted(std::function<void(Status, int64_t)> done) {
    executor_->Post(0, [done] { done(Status::SUCCESS, 1); });
  }

 private:
  ManualExecutor* executor_;
};

// Runs `body` inside a pool context and drives the executor until it is done.
template <typename Body>
void InContext(ManualExecutor* executor, Body body) {
  ExecutionContextPool pool;
  bool done = false;
  pool.Run([&](ExecutionContext* context) {
    body(context);
    done = true;
  });
  while (!done) executor->RunUntilIdle();
}

void BM_Await_Inline(benchmark::State& state) {
  ManualExecutor executor;
  Operation operation(&executor);
  InContext(&executor, [&](ExecutionContext* context) {
    int64_t value = 0;
    for (auto _ : state) {
      benchmark::DoNotOptimize(
          AwaitOnExecutionContext(&operation, &Operation::Inline, context, &value));
    }
  });
}
BENCHMARK(BM_Await_Inline);

void BM_PlainAwait_Inline(benchmark::State& state) {
  ManualExecutor executor;
  InContext(&executor, [&](ExecutionContext* context) {
    int64_t value = 0;
    for (auto _ : state) {
      benchmark::DoNotOptimize(Await(context, [&value](std::function<void(Status)> done) {
        value = 1;
        done(Status::SUCCESS);
      }));
    }
  });
}
BENCHMARK(BM_PlainAwait_Inline);

void BM_Await_Posted(benchmark::State& state) {
  ManualExecutor executor;
  Operation operation(&executor);
  InContext(&executor, [&](ExecutionContext* context) {
    int64_t value = 0;
    for (auto _ : state) {
      benchmark::DoNotOptimize(
          AwaitOnExecutionContext(&operation, &Operation::Posted, context, &value));
    }
  });
}
BENCHMARK(BM_Await_Posted);

void BM_PlainAwait_Posted(benchmark::State& state) {
  ManualExecutor executor;
  InContext(&executor, [&](ExecutionContext* context) {
    int64_t value = 0;
    for (auto _ : state) {
      benchmark::DoNotOptimize(Await(context, [&](std::function<void(Status)> done) {
        executor.Post(0, [done, &value] {
          value = 1;
          done(Status::SUCCESS);
        });
      }));
    }
  });
}
BENCHMARK(BM_PlainAwait_Posted);

void BM_BarePost(benchmark::State& state) {
  ManualExecutor executor;
  int64_t value = 0;
  for (auto _ : state) {
    std::function<void(Status, int64_t)> done = [&value](Status, int64_t v) { value = v; };
    executor.Post(0, [done] { done(Status::SUCCESS, 1); });
    executor.RunUntilIdle();
  }
  benchmark::DoNotOptimize(value);
}
BENCHMARK(BM_BarePost);

// A wrapped store that answers GetAccount inside the call.
class AnsweringStore : public testing_support::RecordingCloudStore {
 public:
  void GetAccount(AccountCallback callback) override { callback(Status::SUCCESS, account_); }

 private:
  torvy::ds::Account account_;
};

void BM_Throttled_Forward(benchmark::State& state) {
  auto executor = std::make_shared<ManualExecutor>();
  AnsweringStore wrapped;
  auto store = ThrottledCloudStore::Create(&wrapped, nullptr, nullptr, nullptr, executor->clock());
  store->Initialize(options::InitializeOptions(), {}, false, nullptr, executor, nullptr,
                    [](Status) {});
  int answers = 0;
  for (auto _ : state) {
    store->GetAccount([&answers](Status, const torvy::ds::Account&) { ++answers; });
    executor->RunUntilIdle();
  }
  benchmark::DoNotOptimize(answers);
}
BENCHMARK(BM_Throttled_Forward);

void BM_Throttled_PostSameClosure(benchmark::State& state) {
  auto executor = std::make_shared<ManualExecutor>();
  AnsweringStore wrapped;
  int answers = 0;
  for (auto _ : state) {
    CloudStore::AccountCallback callback = [&answers](Status, const torvy::ds::Account&) {
      ++answers;
    };
    CloudStore* target = &wrapped;
    executor->Post(0, [target, callback] { target->GetAccount(callback); });
    executor->RunUntilIdle();
  }
  benchmark::DoNotOptimize(answers);
}
BENCHMARK(BM_Throttled_PostSameClosure);

// The same closure posted the way the store posts it: through the back-off's wrapped
// executor task (shut-down flag, trace location), with no delay.
void BM_Throttled_ScheduleRetrySameClosure(benchmark::State& state) {
  auto executor = std::make_shared<ManualExecutor>();
  ExponentialBackoff backoff(200, 3600000, 2, executor.get(), executor->clock());
  AnsweringStore wrapped;
  int answers = 0;
  for (auto _ : state) {
    CloudStore::AccountCallback callback = [&answers](Status, const torvy::ds::Account&) {
      ++answers;
    };
    CloudStore* target = &wrapped;
    backoff.ScheduleRetry(VASKO_TRACE_SITE("GetAccount"),
                          [target, callback] { target->GetAccount(callback); });
    executor->RunUntilIdle();
  }
  benchmark::DoNotOptimize(answers);
}
BENCHMARK(BM_Throttled_ScheduleRetrySameClosure);

}  // namespace
}  // namespace vasko

BENCHMARK_MAIN();
