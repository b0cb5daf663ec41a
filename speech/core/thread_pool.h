// A pool of worker threads that runs submitted runnables in submission order, growing on
// demand up to a maximum. The pool owns every runnable it accepts; a task's future stays the
// caller's and must outlive the task.
//
// Thread safety: `ScheduleWithFuture` and `Interrupt` may be called from any thread; `Start`
// once, and the destructor, from the owner's thread. Lock order: the queue lock before the
// counter lock; a runnable's own lock under the queue lock; the join lock alone.
#ifndef SPEECH_CORE_THREAD_POOL_H_
#define SPEECH_CORE_THREAD_POOL_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "speech/common/status.h"
#include "speech/core/thread.h"

namespace trovi {

class ThreadPool;

// One worker: fetches tasks from its pool and runs them until the pool stops.
class ThreadPoolThread : public Thread {
 public:
  ThreadPoolThread(ThreadPool* pool, ThreadPlatform* platform);
  ~ThreadPoolThread() override;

  // The worker loop.
  Status Run() override;

 private:
  friend class ThreadPool;
  struct Task;

  ThreadPool* pool_;
  // The task running or run last; owned until the next fetch. Guarded by the pool's queue lock.
  Task* current_task_ = nullptr;
};

class ThreadPool {
 public:
  // With `create_workers`, `max_threads` workers are made now (not started). Such workers are
  // never counted as idle, so that pool never grows; a pool made without them grows one worker
  // per submission while queued tasks outnumber idle workers.
  ThreadPool(int32_t max_threads, bool create_workers,
             ThreadPlatform* platform = ThreadPlatform::Posix());
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  // Interrupts, joins and deletes the workers (a worker that never started is not joined), then
  // deletes the tasks still queued unrun; their futures are set to THREADPOOL_ALREADY_SHUTDOWN
  // so that no waiter hangs.
  ~ThreadPool();

  // Starts every worker in list order; the first failure is returned and the pool stays not
  // started.
  Status Start();
  // Takes ownership of `runnable` and queues it; `future` (may be null) is set with its result.
  // THREADPOOL_SCHEDULE_FAILED once the pool is stopped (the runnable is deleted), or the error
  // of starting a new worker (the task stays queued).
  Status ScheduleWithFuture(Runnable* runnable, Future* future);
  // Stops the pool: workers end when they next fetch, running runnables are interrupted.
  // THREADPOOL_ALREADY_SHUTDOWN the second time.
  Status Interrupt();

  int32_t worker_count();

 private:
  friend class ThreadPoolThread;
  using Task = ThreadPoolThread::Task;

  // Worker side: frees `worker`'s previous task and waits for the next one; false once the pool
  // is stopped.
  bool FetchTask(ThreadPoolThread* worker);
  void TaskDone();

  ThreadPlatform* platform_;
  absl::Mutex queue_lock_;
  absl::Mutex join_lock_;
  absl::CondVar work_condition_;
  std::vector<std::unique_ptr<ThreadPoolThread>> workers_ ABSL_GUARDED_BY(queue_lock_);
  const int32_t max_threads_;
  absl::Mutex counter_lock_ ABSL_ACQUIRED_AFTER(queue_lock_);
  int32_t idle_count_ ABSL_GUARDED_BY(counter_lock_) = 0;
  bool started_ ABSL_GUARDED_BY(queue_lock_) = false;
  bool stopped_ ABSL_GUARDED_BY(queue_lock_) = false;
  std::deque<Task*> queue_ ABSL_GUARDED_BY(queue_lock_);
};

}  // namespace trovi

#endif  // SPEECH_CORE_THREAD_POOL_H_
