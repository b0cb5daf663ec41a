// Enqueue, advance and completion of many ids through ThrottledItemQueue, against a
// plain std::deque with a std::unordered_map doing the same bookkeeping (de-duplication,
// enqueue times, a limit of three in flight), in the same binary. On a busy machine run
// with --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true and compare
// the medians.
#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "benchmark/benchmark.h"
#include "filesync/base/client/base/fake_clock.h"
#include "filesync/sync/client/sync/throttled_item_queue.h"

namespace vasko {
namespace {

constexpr int kLimit = 3;
constexpr int kExpiryMs = 2147483647;

// Every id enqueued at the end; completions are answered in the order they were handed
// out, each one letting the next id start.
void BM_ThrottledItemQueue(benchmark::State& state) {
  const int64_t count = state.range(0);
  FakeClock clock;
  for (auto _ : state) {
    std::deque<ThrottledItemQueue::Completion> pending;
    int64_t processed = 0;
    ThrottledItemQueue queue(
        kLimit, kExpiryMs,
        [&pending, &processed](int64_t, ThrottledItemQueue::Completion done) {
          ++processed;
          pending.push_back(std::move(done));
        },
        &clock);
    for (int64_t id = 0; id < count; ++id) queue.Enqueue(id);
    while (!pending.empty()) {
      ThrottledItemQueue::Completion done = std::move(pending.front());
      pending.pop_front();
      done(Status::SUCCESS);
    }
    if (processed != count) state.SkipWithError("not every id was processed");
    benchmark::DoNotOptimize(processed);
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// The same work with a deque as the waiting line and a hash map of enqueue times and
// in-flight marks.
class BaselineQueue {
 public:
  BaselineQueue(const Clock* clock, std::function<void(int64_t)> processor)
      : clock_(clock), processor_(std::move(processor)) {}

  void Enqueue(int64_t id) {
    auto [it, inserted] = known_.try_emplace(id, Known{});
    it->second.enqueued_ms = NowMillis(clock_);
    if (!inserted) return;
    line_.push_back(id);
    Advance();
  }
  void Complete(int64_t id) {
    --in_flight_;
    known_.erase(id);
    Advance();
  }

 private:
  struct Known {
    int64_t enqueued_ms = 0;
    bool in_flight = false;
  };
  void Advance() {
    while (in_flight_ < kLimit && !line_.empty()) {
      const int64_t id = line_.front();
      line_.pop_front();
      Known& known = known_[id];
      known.in_flight = true;
      if (NowMillis(clock_) - known.enqueued_ms >= kExpiryMs) {
        known_.erase(id);
        continue;
      }
      ++in_flight_;
      processor_(id);
    }
  }

  const Clock* clock_;
  std::function<void(int64_t)> processor_;
  std::deque<int64_t> line_;
  std::unordered_map<int64_t, Known> known_;
  int in_flight_ = 0;
};

void BM_DequeAndHashMapBaseline(benchmark::State& state) {
  const int64_t count = state.range(0);
  FakeClock clock;
  for (auto _ : state) {
    std::deque<int64_t> pending;
    int64_t processed = 0;
    BaselineQueue queue(&clock, [&pending, &processed](int64_t id) {
      ++processed;
      pending.push_back(id);
    });
    for (int64_t id = 0; id < count; ++id) queue.Enqueue(id);
    while (!pending.empty()) {
      const int64_t id = pending.front();
      pending.pop_front();
      queue.Complete(id);
    }
    if (processed != count) state.SkipWithError("not every id was processed");
    benchmark::DoNotOptimize(processed);
  }
  state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(BM_ThrottledItemQueue)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DequeAndHashMapBaseline)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vasko

BENCHMARK_MAIN();
