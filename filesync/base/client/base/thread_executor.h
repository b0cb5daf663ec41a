// ThreadExecutor: one named worker thread with a FIFO queue of immediate tasks and a
// min-heap of delayed tasks ordered by wall-clock due time, under one mutex and one
// condition variable. Every thread of the file-sync core is one of these.
//
// Order: immediate tasks run in posting order; in one pass every immediate task runs
// before any delayed one; delayed tasks run earliest due time first and never before
// their due time. Tasks run outside the lock, so a task may post to its own executor.
//
// Shutdown stops the executor once: tasks already queued and delayed tasks already due
// still run, delayed tasks not yet due are destroyed unrun, the thread-exit hook runs, and
// the thread is joined. Posting after that drops the task.
//
// Any thread may post. The handle is owned by its creator; Shutdown and destruction may
// also happen on the worker thread itself (the thread is then left to finish on its own
// instead of joining itself).
#ifndef FILESYNC_BASE_CLIENT_BASE_THREAD_EXECUTOR_H_
#define FILESYNC_BASE_CLIENT_BASE_THREAD_EXECUTOR_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "filesync/base/client/base/clock.h"
#include "filesync/base/client/base/executor.h"
#include "filesync/base/client/base/executor_task.h"
#include "filesync/base/client/base/trace_site.h"

namespace vasko {

class ThreadExecutor {
 public:
  // Starts the worker thread. `tracer` may be null; `clock` is the wall clock behind the
  // delayed tasks (tests pass a FakeClock) and must outlive the executor.
  ThreadExecutor(std::string name, Tracer* tracer, const Clock* clock = Clock::Real());
  ~ThreadExecutor();
  ThreadExecutor(const ThreadExecutor&) = delete;
  ThreadExecutor& operator=(const ThreadExecutor&) = delete;

  // Stops the executor (see above); safe to call more than once and from any thread.
  void Shutdown();

  // Wraps `task` (shut-down flag check, a "RunTask" trace span for `location`) and posts
  // it to run as soon as possible, or after `delay_ms` milliseconds.
  void PostTask(const TraceSite& location, Task task);
  void PostDelayedTask(int64_t delay_ms, const TraceSite& location, Task task);

  // The executor part, shared: it stays valid after the handle is gone.
  std::shared_ptr<Executor> GetSharedExecutor() const;

  const std::string& name() const;

  // Replaces the hook the worker runs once, on its own thread, after its last task.
  void SetOnThreadExit(Task hook);

  // The number of tasks the worker has finished so far. Any thread. A test that posts a
  // task from one of the worker's own tasks and finds the count one higher in it knows
  // that nothing else was runnable in between (no task queued, no delayed task due).
  uint64_t tasks_run() const;

  // As PostTask, for any callable, and answers the number of tasks (immediate or delayed)
  // the executor has accepted so far, this one included; 0 when the task was dropped (the
  // executor has stopped). While tasks_posted() still answers that number, no task has
  // been posted after this one.
  template <typename Function>
  uint64_t PostTaskCounted(const TraceSite& location, Function function) {
    Executor* state = executor();
    return PostWrappedCounted(MakeExecutorTask(state->shut_down_flag(), location,
                                               std::move(function), state->tracer()));
  }
  // The number of tasks accepted so far, through any of the posting calls and the shared
  // executor. Any thread.
  uint64_t tasks_posted() const;

 private:
  class State;
  struct Worker;

  Executor* executor() const;
  uint64_t PostWrappedCounted(Task wrapped);

  std::unique_ptr<Worker> worker_;
};

std::unique_ptr<ThreadExecutor> MakeThreadExecutor(const char* name, Tracer* tracer);

// The handle whose worker thread is calling; null on any other thread.
ThreadExecutor* CurrentExecutor();

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_BASE_THREAD_EXECUTOR_H_
