// ThreadPool: runs closures on a fixed set of worker threads that take them from one
// ProducerConsumerQueue.
//
// Configure between construction and StartWorkers(); every setter is fatal after start.
// Any thread may schedule. Destroying a started pool hands every delayed closure that is
// not yet due to the queue, lets the workers run everything queued, in order, and joins
// them. Destroying a pool that never started deletes the one-shot closures it still holds.
#ifndef BASE_THREAD_THREADPOOL_H_
#define BASE_THREAD_THREADPOOL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/thread/add_after_helper.h"
#include "base/thread/executor.h"
#include "base/thread/pcqueue.h"
#include "base/thread/thread.h"
#include "base/thread/watchdog.h"

class ThreadPool;

class AbstractThreadPool : public thread::Executor {};

class ThreadPoolWorker : public Thread {
 public:
  ThreadPoolWorker(ThreadPool* pool, const ThreadOptions& options, const std::string& prefix);

  void set_queue(ProducerConsumerQueue* queue) { queue_ = queue; }

 protected:
  void Run() override;

 private:
  ThreadPool* const pool_;
  ProducerConsumerQueue* queue_ = nullptr;
};

class ThreadPool : public AbstractThreadPool {
 public:
  // Workers with a 1998848-byte stack, an unbounded queue.
  explicit ThreadPool(int num_threads);
  ThreadPool(int num_threads, int queue_capacity);
  ThreadPool(int num_threads, int queue_capacity, const ThreadOptions& options);
  ~ThreadPool() override;

  using thread::Executor::Schedule;
  using thread::Executor::TrySchedule;
  using thread::Executor::TryScheduleIfIdle;

  void Schedule(Closure* closure) override;
  bool TrySchedule(Closure* closure) override;
  bool TryScheduleIfIdle(Closure* closure) override;
  void AddAfter(int64_t milliseconds, Closure* closure) override;

  int num_pending_closures() const { return queue_->count(); }
  void StartWorkers();

  void SetWatchDogTimeout(int32_t seconds);
  // Null or repeatable (fatal otherwise); owned from here on.
  void SetWatchDogCallback(Callback1<WatchDog*>* callback);
  // A repeatable closure run, ignoring the dog, when a worker's watchdog expires.
  void SetWatchDogClosure(Closure* closure);
  int32_t watchdog_timeout() const { return watchdog_timeout_; }
  const ThreadOptions& thread_options() const { return options_; }
  int queue_count() const { return queue_->count(); }
  int queue_capacity() const { return queue_->capacity(); }
  // Workers waiting for a closure at this moment, for tests that must know the pool is idle.
  int IdleWorkersForTesting() const { return queue_->waiting_consumers(); }
  std::string name_prefix() const { return name_prefix_; }
  void SetStackSize(int32_t bytes);
  void SetHighPriority();
  void SetNiceIncrement(int32_t increment);
  void SetNamePrefix(const std::string& prefix);

  // The pool the calling worker belongs to, or null off the pool's threads.
  static ThreadPool* CurrentPool();

 private:
  friend class ThreadPoolWorker;

  void Init(int num_threads, int queue_capacity);
  void PutDueClosure(Closure* closure);

  std::unique_ptr<ProducerConsumerQueue> queue_;
  std::vector<std::unique_ptr<ThreadPoolWorker>> workers_;
  bool started_ = false;
  ThreadOptions options_;
  int32_t watchdog_timeout_ = 0;
  std::shared_ptr<Callback1<WatchDog*>> watchdog_callback_;
  std::string name_prefix_;
  std::unique_ptr<thread::AddAfterHelper> delayed_;
};

#endif  // BASE_THREAD_THREADPOOL_H_
