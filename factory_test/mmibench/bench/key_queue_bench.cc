// Pushing and waiting on the key queue under contention, against a std::deque with a
// condition variable, in one binary.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "benchmark/benchmark.h"
#include "factory_test/mmibench/key_queue.h"

namespace {

constexpr int kKeysPerRound = 200;

// The reference queue, with the same Push and Wait calls so that RunContended can drive either
// type.
class DequeQueue {
 public:
  void Push(int32_t code) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Codes beyond 256 are dropped, but a round pushes only 200 and takes them all, so the bound
      // is not reached here.
      if (codes_.size() < 256) codes_.push_back(code);
    }
    cv_.notify_one();
  }
  int32_t Wait(std::chrono::nanoseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    // An empty queue at the time-out yields 110 in place of a key.
    if (!cv_.wait_for(lock, timeout, [&] { return !codes_.empty(); })) return 110;
    int32_t code = codes_.front();
    codes_.pop_front();
    return code;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<int32_t> codes_;
};

// Two producers push while the benchmark thread takes every key.
template <typename Queue>
void RunContended(benchmark::State& state) {
  Queue queue;
  for (auto _ : state) {
    std::atomic<int> go{0};
    auto producer = [&] {
      // Both producers spin until released, so their pushes overlap instead of the first finishing
      // while the second is being created.
      while (go.load() == 0) {
      }
      for (int i = 0; i < kKeysPerRound / 2; ++i) queue.Push(114);
    };
    std::thread a(producer), b(producer);
    go.store(1);
    // The time-out keeps a missing key from blocking the round forever.
    for (int i = 0; i < kKeysPerRound; ++i) benchmark::DoNotOptimize(queue.Wait(std::chrono::seconds(20)));
    a.join();
    b.join();
  }
  state.SetItemsProcessed(state.iterations() * kKeysPerRound);
}

void BM_KeyQueueContended(benchmark::State& state) { RunContended<KeyQueue>(state); }
void BM_DequeQueueContended(benchmark::State& state) { RunContended<DequeQueue>(state); }
// Wall time is used because the producers' work runs on other threads, outside the benchmark
// thread's CPU time.
BENCHMARK(BM_KeyQueueContended)->UseRealTime();
BENCHMARK(BM_DequeQueueContended)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
