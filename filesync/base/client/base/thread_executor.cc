#include "filesync/base/client/base/thread_executor.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/tracing.h"
#include "filesync/base/client/base/executor_task.h"

namespace vasko {
namespace thread_executor_internal {

// Outside the unnamed namespace: ThreadExecutor::State, a class with linkage, holds these.
struct DelayedTask {
  Task task;
  int64_t due_micros;
};

// Orders the heap so that its front is the earliest due time.
struct LaterDue {
  bool operator()(const DelayedTask& a, const DelayedTask& b) const {
    return a.due_micros > b.due_micros;
  }
};

}  // namespace thread_executor_internal

namespace {

using thread_executor_internal::DelayedTask;
using thread_executor_internal::LaterDue;

// The handle owning the calling worker thread; empty on every other thread.
thread_local ThreadExecutor* current_executor = nullptr;

void PushDelayed(std::vector<DelayedTask>* heap, DelayedTask entry) {
  heap->push_back(std::move(entry));
  std::push_heap(heap->begin(), heap->end(), LaterDue());
}

}  // namespace

// The shared executor state: the Executor part handed out to posters, and everything the
// worker thread needs. The worker holds a strong reference until it ends.
class ThreadExecutor::State final : public Executor {
 public:
  State(std::string name, Tracer* tracer, const Clock* clock)
      : Executor(tracer), name_(std::move(name)), clock_(clock) {}

  void Post(int64_t delay_ms, Task task) override { Enqueue(delay_ms, std::move(task)); }

  // Post's work: answers the count of accepted tasks with this one, or 0 when it was
  // dropped. The count is raised under the lock that queues the task, so the counts
  // follow the order of the queue.
  uint64_t Enqueue(int64_t delay_ms, Task task) {
    uint64_t count = 0;
    if (delay_ms <= 0) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stop_) {
          queue_.push_back(std::move(task));
          count = tasks_posted_.fetch_add(1, std::memory_order_acq_rel) + 1;
        }
      }
      cv_.notify_one();
    } else {
      const int64_t now = clock_->WallMicros();
      // 64-bit throughout (a 32-bit milliseconds x 1000 product wraps after 71 minutes); a
      // delay too large to represent is due at the end of time.
      const int64_t max_delay_ms =
          (std::numeric_limits<int64_t>::max() - std::max<int64_t>(now, 0)) / 1000;
      const int64_t due = now + std::min(delay_ms, max_delay_ms) * 1000;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stop_) {
          PushDelayed(&delayed_, DelayedTask{std::move(task), due});
          count = tasks_posted_.fetch_add(1, std::memory_order_acq_rel) + 1;
        }
      }
      cv_.notify_one();
    }
    // A dropped task is destroyed on return, outside the lock.
    return count;
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_one();
  }

  void SetOnThreadExit(Task hook) {
    Task old;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      old = std::exchange(on_thread_exit_, std::move(hook));
    }
  }

  const std::string& name() const { return name_; }
  uint64_t tasks_run() const { return tasks_run_.load(std::memory_order_acquire); }
  uint64_t tasks_posted() const { return tasks_posted_.load(std::memory_order_acquire); }

  void Run(ThreadExecutor* owner);

 private:
  // Waits until there is work, a stop, or the earliest delayed task is due.
  void Wait(std::unique_lock<std::mutex>& lock);

  const std::string name_;
  const Clock* const clock_;
  std::condition_variable cv_;
  std::mutex mutex_;
  Task on_thread_exit_;
  bool stop_ = false;
  std::deque<Task> queue_;
  std::vector<DelayedTask> delayed_;  // a binary min-heap on due_micros
  std::atomic<uint64_t> tasks_run_{0};  // written by the worker only
  std::atomic<uint64_t> tasks_posted_{0};  // written under mutex_, read anywhere
};

void ThreadExecutor::State::Wait(std::unique_lock<std::mutex>& lock) {
  if (delayed_.empty()) {
    cv_.wait(lock, [this] { return stop_ || !queue_.empty() || !delayed_.empty(); });
    return;
  }
  const size_t heap_size = delayed_.size();
  const int64_t due = delayed_.front().due_micros;
  for (;;) {
    if (stop_ || !queue_.empty() || delayed_.size() > heap_size) return;
    const int64_t now = clock_->WallMicros();
    if (now >= due) return;
    clock_->WaitFor(cv_, lock, due - now);
  }
}

void ThreadExecutor::State::Run(ThreadExecutor* owner) {
  current_executor = owner;
  // Names longer than the platform's 15 characters are refused; the thread then keeps
  // its default name.
  pthread_setname_np(pthread_self(), name_.c_str());
  if (tracer() != nullptr) {
    tracer()->RecordNewThread(name_, CurrentKernelThreadId(), MonotonicMicros());
  }

  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Wait(lock);
    for (;;) {
      std::deque<Task> queue = std::move(queue_);
      queue_.clear();
      std::vector<DelayedTask> delayed = std::move(delayed_);
      delayed_.clear();
      lock.unlock();

      for (Task& task : queue) {
        task();
        task = nullptr;
        tasks_run_.fetch_add(1, std::memory_order_release);
      }
      bool ran_delayed = false;
      while (!delayed.empty() && clock_->WallMicros() >= delayed.front().due_micros) {
        std::pop_heap(delayed.begin(), delayed.end(), LaterDue());
        Task task = std::move(delayed.back().task);
        delayed.pop_back();
        task();
        task = nullptr;
        tasks_run_.fetch_add(1, std::memory_order_release);
        ran_delayed = true;
      }

      lock.lock();
      for (DelayedTask& entry : delayed) PushDelayed(&delayed_, std::move(entry));
      delayed.clear();
      if (!ran_delayed && queue_.empty()) break;
    }
    if (stop_ && queue_.empty()) break;
  }
  // Delayed tasks that were not due at the stop never run. They are destroyed now, on
  // this thread and outside the lock, rather than with the state: a task that holds a
  // reference to this executor would otherwise keep the state alive forever.
  std::vector<DelayedTask> undue = std::move(delayed_);
  delayed_.clear();
  Task hook = std::move(on_thread_exit_);
  on_thread_exit_ = nullptr;
  lock.unlock();
  undue.clear();
  if (hook) hook();
  hook = nullptr;
  current_executor = nullptr;
}

struct ThreadExecutor::Worker {
  std::shared_ptr<State> state;
  std::thread thread;
  std::mutex mutex;
  bool shut_down = false;
  bool joining = false;
};

ThreadExecutor::ThreadExecutor(std::string name, Tracer* tracer, const Clock* clock)
    : worker_(std::make_unique<Worker>()) {
  worker_->state = std::make_shared<State>(std::move(name), tracer, clock);
  std::shared_ptr<State> state = worker_->state;
  worker_->thread = std::thread([state, this] { state->Run(this); });
}

ThreadExecutor::~ThreadExecutor() {
  Shutdown();
  // Destroyed by one of its own tasks: the thread cannot join itself. It holds its own
  // share of the state and never touches this handle again, so it finishes on its own;
  // the tasks it still runs see no current executor rather than a dead handle.
  if (worker_->thread.joinable()) {
    if (current_executor == this) current_executor = nullptr;
    worker_->thread.detach();
  }
}

void ThreadExecutor::Shutdown() {
  const bool on_own_thread = std::this_thread::get_id() == worker_->thread.get_id();
  {
    std::lock_guard<std::mutex> lock(worker_->mutex);
    if (!worker_->shut_down) {
      worker_->shut_down = true;
      worker_->state->Stop();
    }
    if (on_own_thread || worker_->joining) return;
    worker_->joining = true;
  }
  worker_->thread.join();
}

void ThreadExecutor::PostTask(const TraceSite& location, Task task) {
  PostToExecutor(worker_->state.get(), location, std::move(task));
}

void ThreadExecutor::PostDelayedTask(int64_t delay_ms, const TraceSite& location,
                                     Task task) {
  State* state = worker_->state.get();
  state->Post(delay_ms, MakeExecutorTask(state->shut_down_flag(), location, std::move(task),
                                         state->tracer()));
}

std::shared_ptr<Executor> ThreadExecutor::GetSharedExecutor() const { return worker_->state; }

const std::string& ThreadExecutor::name() const { return worker_->state->name(); }

void ThreadExecutor::SetOnThreadExit(Task hook) {
  worker_->state->SetOnThreadExit(std::move(hook));
}

uint64_t ThreadExecutor::tasks_run() const { return worker_->state->tasks_run(); }

uint64_t ThreadExecutor::tasks_posted() const { return worker_->state->tasks_posted(); }

Executor* ThreadExecutor::executor() const { return worker_->state.get(); }

uint64_t ThreadExecutor::PostWrappedCounted(Task wrapped) {
  return worker_->state->Enqueue(0, std::move(wrapped));
}

std::unique_ptr<ThreadExecutor> MakeThreadExecutor(const char* name, Tracer* tracer) {
  return std::make_unique<ThreadExecutor>(name, tracer);
}

ThreadExecutor* CurrentExecutor() { return current_executor; }

}  // namespace vasko
