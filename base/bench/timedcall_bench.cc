// Insert and cancel with 10,000 timed calls pending, against std::priority_queue push and
// pop at the same size.
#include <benchmark/benchmark.h>

#include <queue>
#include <vector>

#include "base/thread/timedcall.h"

namespace {

constexpr int kPending = 10000;
constexpr double kFarFuture = 4e9;  // seconds since the epoch: never due here

void Nothing(void*) {}

void BM_TimedCallInsertCancel(benchmark::State& state) {
  std::vector<TimedCall*> pending;
  for (int i = 0; i < kPending; ++i) {
    pending.push_back(NewTimedCall(kFarFuture + i, &Nothing, nullptr));
  }
  double deadline = kFarFuture + kPending / 2 + 0.5;
  for (auto _ : state) {
    TimedCall* call = NewTimedCall(deadline, &Nothing, nullptr);
    benchmark::DoNotOptimize(call);
    DestroyTimedCall(call);
    deadline += 1e-6;
  }
  for (TimedCall* call : pending) DestroyTimedCall(call);
}
BENCHMARK(BM_TimedCallInsertCancel);

void BM_PriorityQueuePushPop(benchmark::State& state) {
  std::priority_queue<double, std::vector<double>, std::greater<double>> queue;
  for (int i = 0; i < kPending; ++i) queue.push(kFarFuture + i);
  double deadline = kFarFuture - 1;  // becomes the top, as a cancelled-at-once call
  for (auto _ : state) {
    queue.push(deadline);
    queue.pop();
    benchmark::DoNotOptimize(queue.top());
  }
}
BENCHMARK(BM_PriorityQueuePushPop);

}  // namespace

BENCHMARK_MAIN();
