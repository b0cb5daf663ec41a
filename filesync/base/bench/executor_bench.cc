// Post-to-run throughput of ThreadExecutor against a plain mutex + condition variable +
// deque worker, with 1 and 8 producer threads. Each iteration posts a batch of tasks and
// waits until the worker has run them all.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "benchmark/benchmark.h"
#include "filesync/base/client/base/thread_executor.h"

namespace vasko {
namespace {

constexpr int kTasksPerProducer = 2000;

// The baseline: one worker popping one task at a time under a mutex.
class PlainWorker {
 public:
  PlainWorker() : thread_([this] { Run(); }) {}
  ~PlainWorker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  void Post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(task));
    }
    cv_.notify_one();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      std::function<void()> task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::thread thread_;
};

// Posts kTasksPerProducer tasks from each of `producers` threads and waits for all.
template <typename PostFn>
void RunBatch(int producers, const PostFn& post) {
  std::atomic<int> done{0};
  const int total = producers * kTasksPerProducer;
  std::mutex mutex;
  std::condition_variable all_done;
  auto task = [&] {
    if (done.fetch_add(1, std::memory_order_relaxed) + 1 == total) {
      std::lock_guard<std::mutex> lock(mutex);
      all_done.notify_one();
    }
  };
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&] {
      for (int i = 0; i < kTasksPerProducer; ++i) post(task);
    });
  }
  for (auto& thread : threads) thread.join();
  std::unique_lock<std::mutex> lock(mutex);
  all_done.wait(lock, [&] { return done.load() == total; });
}

void BM_ThreadExecutor(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  ThreadExecutor executor("bench", nullptr);
  std::shared_ptr<Executor> shared = executor.GetSharedExecutor();
  for (auto _ : state) {
    RunBatch(producers, [&](const std::function<void()>& task) { shared->Post(0, task); });
  }
  state.SetItemsProcessed(state.iterations() * producers * kTasksPerProducer);
}

void BM_ThreadExecutorWrapped(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  ThreadExecutor executor("bench", nullptr);
  for (auto _ : state) {
    RunBatch(producers, [&](const std::function<void()>& task) {
      executor.PostTask(VASKO_TRACE_SITE("Bench"), task);
    });
  }
  state.SetItemsProcessed(state.iterations() * producers * kTasksPerProducer);
}

void BM_PlainMutexWorker(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  PlainWorker worker;
  for (auto _ : state) {
    RunBatch(producers, [&](const std::function<void()>& task) { worker.Post(task); });
  }
  state.SetItemsProcessed(state.iterations() * producers * kTasksPerProducer);
}

BENCHMARK(BM_ThreadExecutor)->Arg(1)->Arg(8)->UseRealTime();
BENCHMARK(BM_ThreadExecutorWrapped)->Arg(1)->Arg(8)->UseRealTime();
BENCHMARK(BM_PlainMutexWorker)->Arg(1)->Arg(8)->UseRealTime();

}  // namespace
}  // namespace vasko

BENCHMARK_MAIN();
