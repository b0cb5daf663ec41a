// ParallelFor and ParallelFor2D: run a copyable invoker over a half-open index range, on
// the calling thread or split into tasks on the motion library's shared worker pool, as the
// process-wide FLAGS_parallel_invoker_mode selects.
//
// An invoker is any copyable type with `void operator()(const IndexRange&) const` (or
// `const IndexRange2D&`). Loops copy invokers freely and never merge the copies, so each
// index must write only its own output slots. In thread-pool mode every thread that runs
// tasks of one loop uses its own copy for the whole loop, so invokers may keep scratch state
// in members. Both templates block until every index has run and may be called from any
// thread that is not itself a worker of the pool.
#ifndef MOTION_UTIL_PARALLEL_INVOKER_H_
#define MOTION_UTIL_PARALLEL_INVOKER_H_

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "base/logging.h"
#include "base/thread/executor.h"
#include "base/thread/threadpool.h"
#include "base/thread_local.h"

namespace video {
namespace stabilization {

enum ParallelInvokerMode {
  PARALLEL_INVOKER_INLINE = 0,       // one call over the whole range on the caller
  PARALLEL_INVOKER_THREAD_POOL = 1,  // tasks on ParallelInvokerThreadPool()
  PARALLEL_INVOKER_SEQUENTIAL = 2,   // one call per index (2-D: per row) on the caller
  PARALLEL_INVOKER_UNSUPPORTED = 3,  // not available here: replaced by the thread pool
  PARALLEL_INVOKER_MAX_VALUE = 4,
};

// How loops run; starts at PARALLEL_INVOKER_UNSUPPORTED and is corrected to the thread pool
// by the first loop of the process. Atomic, because that correction may run on several
// threads at once and a plain int would be a data race.
extern std::atomic<int> FLAGS_parallel_invoker_mode;

// Validates the mode: 3 or more (read unsigned, so also any negative value) logs a warning
// once and becomes PARALLEL_INVOKER_THREAD_POOL.
void CheckParallelInvokerMode();

// The process-wide pool of all parallel loops: 4 workers, made and started on first use,
// never destroyed. Safe to call from any thread.
ThreadPool* ParallelInvokerThreadPool();

// Where thread-pool mode offers its tasks: ParallelInvokerThreadPool(), unless a test has
// put in an executor of its own.
thread::Executor* ParallelInvokerExecutor();
// Tests only: tasks go to `executor` (not owned) until this is called with null.
void SetParallelInvokerExecutorForTesting(thread::Executor* executor);

class IndexRange {
 public:
  IndexRange(unsigned begin, unsigned end, unsigned grain)
      : begin_(begin), end_(end), grain_(grain) {}
  unsigned begin() const { return begin_; }
  unsigned end() const { return end_; }
  unsigned grain() const { return grain_; }

 private:
  unsigned begin_;
  unsigned end_;
  unsigned grain_;
};

class IndexRange2D {
 public:
  IndexRange2D(const IndexRange& rows, const IndexRange& cols) : rows_(rows), cols_(cols) {}
  const IndexRange& rows() const { return rows_; }
  const IndexRange& cols() const { return cols_; }

 private:
  IndexRange rows_;
  IndexRange cols_;
};

namespace parallel_internal {

// Completion record of one thread-pool loop, on the calling thread's stack.
class LoopCompletion {
 public:
  explicit LoopCompletion(int64_t pending) : pending_(pending) {}
  void TaskDone() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Signalled under the lock: the waiter cannot return and destroy the record before
    // this thread is done with it.
    if (--pending_ == 0) done_.notify_one();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return pending_ < 1; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  int64_t pending_;
};

// Offers `task` to the pool; a refused task runs on the calling thread at once.
void OfferOrRun(const std::function<void()>& task);

}  // namespace parallel_internal

template <class Invoker>
void ParallelFor(unsigned start, unsigned end, unsigned grain_size, const Invoker& invoker) {
  CheckParallelInvokerMode();
  // A grain of 0 would divide by zero and never advance the chunk loop.
  CHECK(grain_size > 0) << "ParallelFor needs a positive grain size.";
  if (end <= start) return;
  switch (FLAGS_parallel_invoker_mode.load()) {
    case PARALLEL_INVOKER_INLINE:
      invoker(IndexRange(start, end, 1));
      break;
    case PARALLEL_INVOKER_THREAD_POOL: {
      const uint64_t count = (uint64_t{end} - start - 1 + grain_size) / grain_size;
      parallel_internal::LoopCompletion completion(static_cast<int64_t>(count));
      ThreadLocal<Invoker> copies(invoker);
      for (uint64_t x = start; x < end; x += grain_size) {
        const unsigned chunk_begin = static_cast<unsigned>(x);
        const unsigned chunk_end = static_cast<unsigned>(std::min<uint64_t>(x + grain_size, end));
        parallel_internal::OfferOrRun([chunk_begin, chunk_end, &completion, &copies] {
          (*copies.Get())(IndexRange(chunk_begin, chunk_end, 1));
          completion.TaskDone();
        });
      }
      completion.Wait();
      break;
    }
    case PARALLEL_INVOKER_SEQUENTIAL: {
      const Invoker copy(invoker);
      for (unsigned x = start; x < end; ++x) copy(IndexRange(x, x + 1, 1));
      break;
    }
    case PARALLEL_INVOKER_UNSUPPORTED:
      LOG(FATAL) << "Unsupported.";
      break;
    default:
      LOG(FATAL) << "Impossible.";
  }
}

template <class Invoker>
void ParallelFor2D(unsigned start_row, unsigned end_row, unsigned start_col, unsigned end_col,
                   unsigned /*grain_size: every task is one row*/, const Invoker& invoker) {
  CheckParallelInvokerMode();
  if (end_row <= start_row) return;
  const IndexRange cols(start_col, end_col, 1);
  switch (FLAGS_parallel_invoker_mode.load()) {
    case PARALLEL_INVOKER_INLINE:
      invoker(IndexRange2D(IndexRange(start_row, end_row, 1), cols));
      break;
    case PARALLEL_INVOKER_THREAD_POOL: {
      parallel_internal::LoopCompletion completion(int64_t{end_row} - start_row);
      ThreadLocal<Invoker> copies(invoker);
      for (unsigned row = start_row; row < end_row; ++row) {
        parallel_internal::OfferOrRun([row, cols, &completion, &copies] {
          (*copies.Get())(IndexRange2D(IndexRange(row, row + 1, 1), cols));
          completion.TaskDone();
        });
      }
      completion.Wait();
      break;
    }
    case PARALLEL_INVOKER_SEQUENTIAL: {
      const Invoker copy(invoker);
      for (unsigned row = start_row; row < end_row; ++row) {
        copy(IndexRange2D(IndexRange(row, row + 1, 1), cols));
      }
      break;
    }
    case PARALLEL_INVOKER_UNSUPPORTED:
      LOG(FATAL) << "Unsupported!";
      break;
    default:
      LOG(FATAL) << "Impossible.";
  }
}

}  // namespace stabilization
}  // namespace video

#endif  // MOTION_UTIL_PARALLEL_INVOKER_H_
