// Executors: post-to-run through the loop executor against a worker thread draining a
// std::deque under a mutex and condition variable, with 1 and 8 producers; and the lookup
// of a known executor type from 8 threads in the lock-free map against an
// absl::flat_hash_map under an absl::Mutex.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/synchronization/mutex.h"
#include "benchmark/benchmark.h"
#include "camera_graph/mauk/tesk/behaviors/loop_executor_manager_behavior.h"
#include "camera_graph/util/gtl/lockfree_hashmap.h"

namespace mauk {
namespace tesk {
namespace behaviors {
namespace {

constexpr int kActionsPerIteration = 4000;

// The baseline: one worker, one mutex, one condition variable, one deque.
class DequeWorker {
 public:
  DequeWorker() : thread_([this] { Loop(); }) {}
  ~DequeWorker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    work_.notify_all();
    thread_.join();
  }
  void Post(std::function<void()> action) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(action));
    }
    work_.notify_one();
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      work_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
      if (stopped_) return;
      std::function<void()> action = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      action();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<std::function<void()>> queue_;
  bool stopped_ = false;
  std::thread thread_;
};

// The same worker on abseil's Mutex and CondVar, the primitives the loop executor uses.
class AbslDequeWorker {
 public:
  AbslDequeWorker() : thread_([this] { Loop(); }) {}
  ~AbslDequeWorker() {
    {
      absl::MutexLock lock(&mutex_);
      stopped_ = true;
      work_.SignalAll();
    }
    thread_.join();
  }
  void Post(std::function<void()> action) {
    absl::MutexLock lock(&mutex_);
    queue_.push_back(std::move(action));
    work_.Signal();
  }

 private:
  void Loop() {
    absl::MutexLock lock(&mutex_);
    while (true) {
      while (!stopped_ && queue_.empty()) work_.Wait(&mutex_);
      if (stopped_) return;
      std::function<void()> action = std::move(queue_.front());
      queue_.pop_front();
      mutex_.Unlock();
      action();
      mutex_.Lock();
    }
  }

  absl::Mutex mutex_;
  absl::CondVar work_;
  std::deque<std::function<void()>> queue_ ABSL_GUARDED_BY(mutex_);
  bool stopped_ ABSL_GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

// Runs `post` from `producers` threads, kActionsPerIteration actions in all, and waits
// until `done` has counted every one of them.
template <typename Post>
void ProduceAndWait(int producers, std::atomic<int>* done, const Post& post) {
  done->store(0);
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&] {
      for (int i = 0; i < kActionsPerIteration / producers; ++i) post();
    });
  }
  for (auto& thread : threads) thread.join();
  while (done->load(std::memory_order_acquire) < kActionsPerIteration) std::this_thread::yield();
}

void BM_LoopExecutorPostToRun(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  LoopExecutorManagerBehavior manager;
  ExecutorType type;
  std::thread loop([&] { manager.Loop(type); });
  std::atomic<int> done{0};
  // One action posted again and again, as the baseline posts one small callable.
  auto action = std::make_shared<ActionFunction>([&] { done.fetch_add(1); });
  for (auto _ : state) {
    ProduceAndWait(producers, &done, [&] { manager.PostWork(type, ActionHolder{action}); });
  }
  manager.Stop(type);
  loop.join();
  state.SetItemsProcessed(state.iterations() * kActionsPerIteration);
}
BENCHMARK(BM_LoopExecutorPostToRun)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DequeWorkerPostToRun(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  DequeWorker worker;
  std::atomic<int> done{0};
  for (auto _ : state) {
    ProduceAndWait(producers, &done, [&] { worker.Post([&] { done.fetch_add(1); }); });
  }
  state.SetItemsProcessed(state.iterations() * kActionsPerIteration);
}
BENCHMARK(BM_DequeWorkerPostToRun)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_AbslDequeWorkerPostToRun(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  AbslDequeWorker worker;
  std::atomic<int> done{0};
  for (auto _ : state) {
    ProduceAndWait(producers, &done, [&] { worker.Post([&] { done.fetch_add(1); }); });
  }
  state.SetItemsProcessed(state.iterations() * kActionsPerIteration);
}
BENCHMARK(BM_AbslDequeWorkerPostToRun)
    ->Arg(1)
    ->Arg(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

constexpr int kKnownTypes = 16;

util::gtl::LockFreeHashMap<int32_t, AllocatedLoopExecutor>& LockFreeMap() {
  static auto* map = [] {
    auto* m = new util::gtl::LockFreeHashMap<int32_t, AllocatedLoopExecutor>;
    for (int key = 1; key <= kKnownTypes; ++key) m->FindOrInsert(key);
    return m;
  }();
  return *map;
}

struct LockedMap {
  absl::Mutex mutex;
  absl::flat_hash_map<int32_t, AllocatedLoopExecutor> map ABSL_GUARDED_BY(mutex);
};

LockedMap& MutexMap() {
  static auto* map = [] {
    auto* m = new LockedMap;
    absl::MutexLock lock(&m->mutex);
    for (int key = 1; key <= kKnownTypes; ++key) m->map[key];
    return m;
  }();
  return *map;
}

void BM_LockFreeLookup(benchmark::State& state) {
  auto& map = LockFreeMap();
  int key = 1 + state.thread_index() % kKnownTypes;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.Find(key)->executor.get());
    key = key % kKnownTypes + 1;
  }
}
BENCHMARK(BM_LockFreeLookup)->Threads(8)->UseRealTime();

void BM_MutexFlatHashMapLookup(benchmark::State& state) {
  auto& locked = MutexMap();
  int key = 1 + state.thread_index() % kKnownTypes;
  for (auto _ : state) {
    absl::MutexLock lock(&locked.mutex);
    benchmark::DoNotOptimize(locked.map.find(key)->second.executor.get());
    key = key % kKnownTypes + 1;
  }
}
BENCHMARK(BM_MutexFlatHashMapLookup)->Threads(8)->UseRealTime();

}  // namespace
}  // namespace behaviors
}  // namespace tesk
}  // namespace mauk

BENCHMARK_MAIN();
