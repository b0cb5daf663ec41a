/*
 * Supplies what the loop templates run on. A loop first has its mode corrected here, and in
 * thread-pool mode then passes each task to OfferOrRun, which asks for the current executor every
 * time. The mode and the test executor are process-wide atomics, while the pool is built once
 * under a once_flag.
 */
#include "motion/util/parallel_invoker.h"

#include <climits>

#include "absl/base/call_once.h"

namespace video {
namespace stabilization {
namespace {

constexpr int kParallelInvokerThreads = 4;

std::atomic<thread::Executor*> executor_for_testing{nullptr};

}  // namespace

std::atomic<int> FLAGS_parallel_invoker_mode{PARALLEL_INVOKER_UNSUPPORTED};

void CheckParallelInvokerMode() {
  // The cast folds negatives into one test: -1 becomes 4294967295, which is at least 3. The store
  // must precede the CHECKs, since 4 would fail the first and -1 the second.
  if (static_cast<unsigned>(FLAGS_parallel_invoker_mode.load()) >= PARALLEL_INVOKER_UNSUPPORTED) {
    LOG(WARNING) << "Unsupported invoker mode selected on Android. " << "Falling back to ThreadPool";
    FLAGS_parallel_invoker_mode.store(PARALLEL_INVOKER_THREAD_POOL);
  }
  CHECK(FLAGS_parallel_invoker_mode < PARALLEL_INVOKER_MAX_VALUE) << "Invalid invoker mode specified.";
  CHECK(FLAGS_parallel_invoker_mode >= 0) << "Invalid invoker mode specified.";
}

ThreadPool* ParallelInvokerThreadPool() {
  static absl::once_flag once;
  static ThreadPool* pool = nullptr;
  absl::call_once(once, [] {
    // Lives for the rest of the process: loops may run until exit.
    pool = new ThreadPool(kParallelInvokerThreads, INT_MAX);
    pool->StartWorkers();
  });
  return pool;
}

thread::Executor* ParallelInvokerExecutor() {
  thread::Executor* executor = executor_for_testing.load();
  return executor != nullptr ? executor : ParallelInvokerThreadPool();
}

void SetParallelInvokerExecutorForTesting(thread::Executor* executor) {
  executor_for_testing.store(executor);
}

namespace parallel_internal {

void OfferOrRun(const std::function<void()>& task) {
  // A refused task must still run: the loop counted it as pending, and its Wait would otherwise
  // never return.
  if (!ParallelInvokerExecutor()->TrySchedule(task)) task();
}

}  // namespace parallel_internal

}  // namespace stabilization
}  // namespace video
