#include "base/thread/threadpool.h"

#include <memory>

#include "base/logging.h"
#include "base/per_thread.h"

namespace {

base_internal::PerThreadKey current_pool_key{0};

ThreadOptions DefaultWorkerOptions() {
  ThreadOptions options;
  options.set_stack_size(ThreadOptions::kDefaultStackSize);
  return options;
}

void RunIgnoringDog(std::shared_ptr<Closure> closure, WatchDog* /*dog*/) { closure->Run(); }

}  // namespace

ThreadPoolWorker::ThreadPoolWorker(ThreadPool* pool, const ThreadOptions& options,
                                   const std::string& prefix)
    : Thread(options, prefix), pool_(pool) {}

void ThreadPoolWorker::Run() {
  base_internal::PerThread::AllocateKey(&current_pool_key, nullptr);
  base_internal::PerThread::Set(&current_pool_key, pool_);
  std::unique_ptr<WatchDog> dog;
  if (pool_->watchdog_timeout_ >= 1) {
    LiveThread* self = LiveThread::Current();
    dog = std::make_unique<WatchDog>(
        "ThreadPool worker " + (self != nullptr ? self->name() : std::string()),
        pool_->watchdog_timeout_);
    if (pool_->watchdog_callback_ != nullptr) dog->SetCallback(pool_->watchdog_callback_);
  }
  while (true) {
    if (dog != nullptr) dog->SetIdle();
    Closure* closure = queue_->Get();
    if (closure == nullptr) break;
    if (dog != nullptr) dog->Alive();
    closure->Run();
  }
}

ThreadPool::ThreadPool(int num_threads) : options_(DefaultWorkerOptions()) {
  Init(num_threads, ProducerConsumerQueue::kUnbounded);
}

ThreadPool::ThreadPool(int num_threads, int queue_capacity)
    : options_(DefaultWorkerOptions()) {
  Init(num_threads, queue_capacity);
}

ThreadPool::ThreadPool(int num_threads, int queue_capacity, const ThreadOptions& options)
    : options_(options) {
  Init(num_threads, queue_capacity);
}

void ThreadPool::Init(int num_threads, int queue_capacity) {
  if (num_threads == 0) num_threads = 1;
  CHECK(num_threads > 0);
  CHECK(queue_capacity > 0);
  queue_ = std::make_unique<ProducerConsumerQueue>(queue_capacity);
  delayed_ = std::make_unique<thread::AddAfterHelper>(
      nullptr, NewPermanentCallback(this, &ThreadPool::PutDueClosure));
  options_.set_joinable(true);
  for (int i = 0; i < num_threads; ++i) {
    workers_.push_back(std::make_unique<ThreadPoolWorker>(this, options_, name_prefix_));
  }
}

ThreadPool::~ThreadPool() {
  delayed_->Shutdown();
  if (started_) {
    for (size_t i = 0; i < workers_.size(); ++i) queue_->PutIgnoringCapacity(nullptr);
    for (auto& worker : workers_) worker->Join();
  } else {
    // No worker will ever take them: drop what the pool owns. Permanent closures belong to
    // whoever scheduled them.
    while (queue_->count() > 0) {
      Closure* closure = queue_->Get();
      if (closure != nullptr && !closure->IsRepeatable()) delete closure;
    }
  }
  workers_.clear();
  delayed_.reset();
}

void ThreadPool::PutDueClosure(Closure* closure) { queue_->PutIgnoringCapacity(closure); }

void ThreadPool::Schedule(Closure* closure) { queue_->Put(closure); }
bool ThreadPool::TrySchedule(Closure* closure) { return queue_->TryPut(closure); }
bool ThreadPool::TryScheduleIfIdle(Closure* closure) { return queue_->TryPutToWaiter(closure); }
void ThreadPool::AddAfter(int64_t milliseconds, Closure* closure) {
  delayed_->ScheduleAddAfter(milliseconds, closure);
}

void ThreadPool::StartWorkers() {
  CHECK(!started_);
  started_ = true;
  for (auto& worker : workers_) {
    worker->set_queue(queue_.get());
    worker->Start();
  }
}

void ThreadPool::SetWatchDogTimeout(int32_t seconds) {
  CHECK(!started_);
  watchdog_timeout_ = seconds;
}

void ThreadPool::SetWatchDogCallback(Callback1<WatchDog*>* callback) {
  CHECK(!started_);
  CHECK(callback == NULL || callback->IsRepeatable());
  watchdog_callback_.reset(callback);
}

void ThreadPool::SetWatchDogClosure(Closure* closure) {
  CHECK(!started_);
  Closure* callback = closure;
  CHECK(callback == NULL || callback->IsRepeatable());
  if (closure == nullptr) {
    SetWatchDogCallback(nullptr);
    return;
  }
  SetWatchDogCallback(NewPermanentCallback(&RunIgnoringDog, std::shared_ptr<Closure>(closure)));
}

void ThreadPool::SetStackSize(int32_t bytes) {
  CHECK(!started_);
  options_.set_stack_size(bytes);
  for (auto& worker : workers_) worker->SetStackSize(bytes);
}

void ThreadPool::SetHighPriority() {
  CHECK(!started_);
  options_.set_priority(ThreadOptions::kHighPriority);
  for (auto& worker : workers_) worker->SetHighPriority();
}

void ThreadPool::SetNiceIncrement(int32_t increment) {
  CHECK(!started_);
  options_.set_nice_increment(increment);
  for (auto& worker : workers_) worker->SetNiceIncrement(increment);
}

void ThreadPool::SetNamePrefix(const std::string& prefix) {
  CHECK(!started_);
  name_prefix_ = prefix;
  for (auto& worker : workers_) worker->SetNamePrefix(prefix);
}

ThreadPool* ThreadPool::CurrentPool() {
  if (current_pool_key.load() == 0) return nullptr;
  return static_cast<ThreadPool*>(base_internal::PerThread::Get(&current_pool_key));
}
