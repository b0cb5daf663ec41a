// Hand-off latency and throughput of the thread pool and its queue, against a pool built
// from std::mutex, std::condition_variable and std::deque. Arguments: producers, workers.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/thread/pcqueue.h"
#include "base/thread/threadpool.h"

namespace {

// The baseline: one mutex, one condition variable, a deque of closures.
class StdPool {
 public:
  explicit StdPool(int workers) {
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
  }
  ~StdPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_) t.join();
  }
  void Schedule(Closure* closure) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      items_.push_back(closure);
    }
    ready_.notify_one();
  }

 private:
  void Work() {
    while (true) {
      Closure* closure;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return stop_ || !items_.empty(); });
        if (items_.empty()) return;
        closure = items_.front();
        items_.pop_front();
      }
      closure->Run();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Closure*> items_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

void Count(std::atomic<int64_t>* counter) { counter->fetch_add(1, std::memory_order_relaxed); }

// Throughput: `producers` threads each schedule `per_producer` closures; wait for all.
template <typename Pool>
void RunThroughput(benchmark::State& state, Pool* pool) {
  const int producers = static_cast<int>(state.range(0));
  constexpr int kPerProducer = 2000;
  Closure* count = nullptr;
  std::atomic<int64_t> done{0};
  count = NewPermanentCallback(&Count, &done);
  for (auto _ : state) {
    done = 0;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
      threads.emplace_back([&] {
        for (int i = 0; i < kPerProducer; ++i) pool->Schedule(count);
      });
    }
    for (auto& t : threads) t.join();
    while (done.load(std::memory_order_relaxed) < int64_t{producers} * kPerProducer) {
      std::this_thread::yield();
    }
  }
  state.SetItemsProcessed(state.iterations() * producers * kPerProducer);
  delete count;
}

void BM_ThreadPoolThroughput(benchmark::State& state) {
  ThreadPool pool(static_cast<int>(state.range(1)));
  pool.StartWorkers();
  RunThroughput(state, &pool);
}
BENCHMARK(BM_ThreadPoolThroughput)->Args({1, 1})->Args({4, 4})->UseRealTime();

void BM_StdPoolThroughput(benchmark::State& state) {
  StdPool pool(static_cast<int>(state.range(1)));
  RunThroughput(state, &pool);
}
BENCHMARK(BM_StdPoolThroughput)->Args({1, 1})->Args({4, 4})->UseRealTime();

// Latency: one closure at a time, scheduled and waited for.
template <typename Pool>
void RunLatency(benchmark::State& state, Pool* pool) {
  std::atomic<int64_t> done{0};
  Closure* count = NewPermanentCallback(&Count, &done);
  int64_t expected = 0;
  for (auto _ : state) {
    pool->Schedule(count);
    ++expected;
    while (done.load(std::memory_order_acquire) < expected) {
    }
  }
  delete count;
}

void BM_ThreadPoolLatency(benchmark::State& state) {
  ThreadPool pool(static_cast<int>(state.range(0)));
  pool.StartWorkers();
  RunLatency(state, &pool);
}
BENCHMARK(BM_ThreadPoolLatency)->Arg(1)->Arg(4)->UseRealTime();

void BM_StdPoolLatency(benchmark::State& state) {
  StdPool pool(static_cast<int>(state.range(0)));
  RunLatency(state, &pool);
}
BENCHMARK(BM_StdPoolLatency)->Arg(1)->Arg(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
