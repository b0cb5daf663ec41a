// The task manager on its hot path, against a raw std::deque of std::function running the
// same callbacks, in one binary. With N tasks queued (pending behind a running start-up
// task), each iteration adds a close task at the end and a write task that looks through
// the queue for an absorbing entry, both of which start at once and answer inside Run.
// Neither waits for the queued tasks' type, so the cost per task should not grow with N.
// The argument is N; the smoke run uses the small size.
#include <benchmark/benchmark.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "filesync/base/client/base/testing/manual_executor.h"
#include "filesync/sync/client/sync/task_manager.h"
#include "filesync/sync/client/sync/task_rules.h"

namespace vasko {
namespace {

// A task that answers inside Run, or never (the blockers and queued filler).
class BenchTask : public SyncEngineTask {
 public:
  BenchTask(const TaskKey& key, bool answers) : key_(key), answers_(answers) {}
  void Run(TaskCompletion done) override {
    if (answers_) done(CloudResult(Status::SUCCESS));
  }
  const TaskKey& GetTaskKey() const override { return key_; }

 private:
  const TaskKey& key_;
  const bool answers_;
};

const TaskKey& Key(const char* name) {
  static const TaskKey* keys[4] = {new TaskKey("InitTask"), new TaskKey("FetchThumbnailTask"),
                                   new TaskKey("CloseTask"), new TaskKey("WriteContentTask")};
  for (const TaskKey* key : keys) {
    if (key->name() == name) return *key;
  }
  return *keys[0];
}

void BM_TaskManager(benchmark::State& state) {
  ManualExecutor executor;
  TaskManagerImpl manager(BuildTaskRuleTable(), &executor, nullptr, nullptr, executor.clock());
  int64_t answered = 0;
  manager.AddTask(AddMode::kAtEnd, std::make_unique<BenchTask>(Key("InitTask"), false),
                  [](CloudResult) {});
  for (int64_t i = 0; i < state.range(0); ++i) {
    manager.AddTask(AddMode::kAtEnd,
                    std::make_unique<BenchTask>(Key("FetchThumbnailTask"), false),
                    [](CloudResult) {});
  }
  for (auto _ : state) {
    manager.AddTask(AddMode::kAtEnd, std::make_unique<BenchTask>(Key("CloseTask"), true),
                    [&answered](CloudResult result) { answered += result.status; });
    manager.AddTask(AddMode::kMergeAnywhere,
                    std::make_unique<BenchTask>(Key("WriteContentTask"), true),
                    [&answered](CloudResult result) { answered += result.status; });
  }
  benchmark::DoNotOptimize(answered);
  state.SetItemsProcessed(state.iterations() * 2);
}

void BM_RawDeque(benchmark::State& state) {
  std::deque<std::function<void()>> queue;
  int64_t answered = 0;
  // The same number of entries waiting in the queue.
  for (int64_t i = 0; i <= state.range(0); ++i) queue.push_back([] {});
  for (auto _ : state) {
    for (const char* name : {"CloseTask", "WriteContentTask"}) {
      auto task = std::make_unique<BenchTask>(Key(name), true);
      std::function<void(CloudResult)> done = [&answered](CloudResult result) {
        answered += result.status;
      };
      queue.push_back([task = std::shared_ptr<BenchTask>(std::move(task)), done] {
        task->Run(done);
      });
      std::function<void()> next = std::move(queue.back());
      queue.pop_back();
      next();
    }
  }
  benchmark::DoNotOptimize(answered);
  state.SetItemsProcessed(state.iterations() * 2);
}

BENCHMARK(BM_TaskManager)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_RawDeque)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace
}  // namespace vasko

BENCHMARK_MAIN();
