#include "speech/core/thread_pool.h"

#include <utility>

#include "base/logging.h"

namespace trovi {

struct ThreadPoolThread::Task {
  std::unique_ptr<Runnable> runnable;
  Future* future;  // may be null; not owned
};

ThreadPoolThread::ThreadPoolThread(ThreadPool* pool, ThreadPlatform* platform)
    : Thread(platform), pool_(pool) {}

ThreadPoolThread::~ThreadPoolThread() { delete current_task_; }

Status ThreadPoolThread::Run() {
  while (pool_->FetchTask(this)) {
    // current_task_ changes only in FetchTask, on this thread.
    Task* task = current_task_;
    Status result = task->runnable->Run();
    if (task->future != nullptr) task->future->Set(result);
    pool_->TaskDone();
  }
  return Status();
}

ThreadPool::ThreadPool(int32_t max_threads, bool create_workers, ThreadPlatform* platform)
    : platform_(platform), max_threads_(max_threads) {
  if (create_workers && max_threads > 0) {
    absl::MutexLock hold(&queue_lock_);
    workers_.reserve(max_threads);
    for (int32_t i = 0; i < max_threads; ++i) {
      workers_.push_back(std::make_unique<ThreadPoolThread>(this, platform_));
    }
  }
}

ThreadPool::~ThreadPool() {
  Interrupt();
  std::vector<std::unique_ptr<ThreadPoolThread>> workers;
  {
    absl::MutexLock hold(&queue_lock_);
    workers.swap(workers_);
  }
  {
    absl::MutexLock hold(&join_lock_);
    for (size_t i = 0; i < workers.size(); ++i) {
      if (workers[i]->started()) {
        Status result = workers[i]->Join();
        if (result.code() < 0) {
          ::base_logging::LogMessage("core/threadpool", 183, ::base_logging::ERROR).stream()
              << "Faild to Join thread " << i << ": " << result;
        }
      }
      workers[i].reset();
    }
  }
  std::deque<Task*> queue;
  {
    absl::MutexLock hold(&queue_lock_);
    queue.swap(queue_);
  }
  for (Task* task : queue) {
    if (task->future != nullptr) task->future->Set(Status(THREADPOOL_ALREADY_SHUTDOWN));
    delete task;
  }
}

Status ThreadPool::Start() {
  absl::MutexLock hold(&queue_lock_);
  for (auto& worker : workers_) {
    if (worker->started()) continue;
    Status status = worker->Start();
    if (status.code() < 0) return status;
  }
  started_ = true;
  return Status();
}

Status ThreadPool::ScheduleWithFuture(Runnable* runnable, Future* future) {
  std::unique_ptr<Runnable> owned(runnable);
  absl::MutexLock hold(&queue_lock_);
  if (stopped_) return Status(THREADPOOL_SCHEDULE_FAILED);
  queue_.push_back(new Task{std::move(owned), future});
  {
    absl::MutexLock count(&counter_lock_);
    if (static_cast<size_t>(idle_count_) < queue_.size() &&
        workers_.size() < static_cast<size_t>(max_threads_ < 0 ? 0 : max_threads_)) {
      workers_.push_back(std::make_unique<ThreadPoolThread>(this, platform_));
      ++idle_count_;
      if (started_) {
        Status status = workers_.back()->Start();
        if (status.code() < 0) return status;
      }
    }
  }
  work_condition_.Signal();
  return Status();
}

Status ThreadPool::Interrupt() {
  absl::MutexLock hold(&queue_lock_);
  if (stopped_) return Status(THREADPOOL_ALREADY_SHUTDOWN);
  stopped_ = true;
  work_condition_.SignalAll();
  for (auto& worker : workers_) {
    if (worker->current_task_ != nullptr) worker->current_task_->runnable->Interrupt();
  }
  return Status();
}

int32_t ThreadPool::worker_count() {
  absl::MutexLock hold(&queue_lock_);
  return static_cast<int32_t>(workers_.size());
}

bool ThreadPool::FetchTask(ThreadPoolThread* worker) {
  absl::MutexLock hold(&queue_lock_);
  delete worker->current_task_;
  worker->current_task_ = nullptr;
  while (true) {
    if (stopped_) return false;
    if (!queue_.empty()) break;
    work_condition_.Wait(&queue_lock_);
  }
  {
    absl::MutexLock count(&counter_lock_);
    --idle_count_;
  }
  worker->current_task_ = queue_.front();
  queue_.pop_front();
  return true;
}

void ThreadPool::TaskDone() {
  absl::MutexLock count(&counter_lock_);
  ++idle_count_;
}

}  // namespace trovi
