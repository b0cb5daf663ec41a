#include "camera_graph/mauk/tesk/behaviors/loop_executor_manager_behavior.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "camera_graph/mauk/tesk/core/component.h"

namespace mauk {
namespace tesk {
namespace behaviors {
namespace internal {

LoopExecutor::~LoopExecutor() { Stop(); }

void LoopExecutor::Enter() {
  ++active_;
  active_threads_.push_back(std::this_thread::get_id());
}

void LoopExecutor::Leave() {
  --active_;
  auto it = std::find(active_threads_.begin(), active_threads_.end(), std::this_thread::get_id());
  if (it != active_threads_.end()) active_threads_.erase(it);
  idle_.SignalAll();
}

int LoopExecutor::InsideOnThisThread() const {
  return static_cast<int>(
      std::count(active_threads_.begin(), active_threads_.end(), std::this_thread::get_id()));
}

void LoopExecutor::Post(const ActionHolder& holder) {
  // Inside one hold of the lock, so no Stop can see this call as active.
  absl::MutexLock lock(&mutex_);
  if (stopped_.load()) return;
  queue_.push_back(holder);
  // Loop waits only on an empty queue, and whoever takes the queue takes all of it, so
  // only the first action of a new batch needs to wake a waiter.
  if (queue_.size() - head_ == 1) work_.SignalAll();
}

void LoopExecutor::Loop() {
  absl::MutexLock lock(&mutex_);
  Enter();
  std::vector<ActionHolder> batch;
  while (!stopped_.load()) {
    while (!stopped_.load() && QueueEmpty()) work_.Wait(&mutex_);
    if (stopped_.load()) break;
    // One batch, as Run takes it: what is queued now.
    TakeQueue(&batch);
    mutex_.Unlock();
    RunBatch(&batch);
    batch.clear();  // what a stop interrupted is dropped, without the lock
    mutex_.Lock();
    GiveBack(&batch);
  }
  Leave();
}

void LoopExecutor::TakeQueue(std::vector<ActionHolder>* batch) {
  if (head_ > 0) {  // drop what Step already took
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  batch->swap(queue_);
  queue_.swap(spare_);
}

void LoopExecutor::GiveBack(std::vector<ActionHolder>* batch) {
  if (spare_.capacity() < batch->capacity()) spare_.swap(*batch);
}

void LoopExecutor::RunBatch(std::vector<ActionHolder>* batch) {
  for (ActionHolder& holder : *batch) {
    if (stopped_.load()) return;
    std::shared_ptr<Action> action = std::move(holder.action);
    if (action != nullptr) action->Run();
  }
}

void LoopExecutor::Run() {
  std::vector<ActionHolder> batch;
  {
    absl::MutexLock lock(&mutex_);
    Enter();
    TakeQueue(&batch);
  }
  RunBatch(&batch);
  batch.clear();  // what a stop interrupted is dropped here, without running
  absl::MutexLock lock(&mutex_);
  GiveBack(&batch);
  Leave();
}

bool LoopExecutor::Step() {
  ActionHolder holder;
  bool taken = false;
  {
    absl::MutexLock lock(&mutex_);
    Enter();
    if (!stopped_.load() && !QueueEmpty()) {
      holder = std::move(queue_[head_]);
      if (++head_ == queue_.size()) {
        queue_.clear();
        head_ = 0;
      }
      taken = true;
    }
    Leave();
  }
  if (!taken || stopped_.load()) return false;
  if (holder.action != nullptr) holder.action->Run();
  return true;
}

void LoopExecutor::Stop() {
  std::vector<ActionHolder> discarded;
  {
    absl::MutexLock lock(&mutex_);
    stopped_.store(true);
    work_.SignalAll();
    // Calls of this thread (an action stopping its own executor) cannot leave while it
    // waits, so they are not waited for.
    while (active_ > InsideOnThisThread()) idle_.Wait(&mutex_);
    discarded.swap(queue_);
    head_ = 0;
    work_.SignalAll();
  }
}

}  // namespace internal

namespace {

constexpr char kLoopExecutorManagerRole[] = "LoopExecutorManagerBehavior";

}  // namespace

const char* LoopExecutorManagerBehavior::GetLoopExecutorManagerBehaviorStaticRole() {
  return kLoopExecutorManagerRole;
}

std::shared_ptr<LoopExecutorManagerBehavior>
LoopExecutorManagerBehavior::FindLoopExecutorManagerBehaviorFor(Component* component) {
  if (component == nullptr) return nullptr;
  return std::static_pointer_cast<LoopExecutorManagerBehavior>(
      component->FindBehavior(kLoopExecutorManagerRole));
}

void LoopExecutorManagerBehavior::OnAttachedTo(Component* parent) {
  parent->AliasBehavior(kLoopExecutorManagerRole, GetStaticRole());
}

internal::LoopExecutor& LoopExecutorManagerBehavior::ExecutorFor(
    const ExecutorType& executor_type) {
  AllocatedLoopExecutor& allocated = executor_map_.FindOrInsert(executor_type.GetId());
  if (allocated.executor.get() == nullptr) {
    ::base_logging::LogMessageFatal("mauk/tesk/behaviors/loop_executor_manager_behavior", 151)
            .stream()
        << "'executor_map_[executor_type.GetId()].executor.get()' Must be non-null";
  }
  return *allocated.executor;
}

void LoopExecutorManagerBehavior::PostWork(const ExecutorType& executor_type,
                                           const ActionHolder& holder) {
  ExecutorFor(executor_type).Post(holder);
}

void LoopExecutorManagerBehavior::Loop(const ExecutorType& executor_type) {
  ExecutorFor(executor_type).Loop();
}

void LoopExecutorManagerBehavior::Run(const ExecutorType& executor_type) {
  ExecutorFor(executor_type).Run();
}

bool LoopExecutorManagerBehavior::Step(const ExecutorType& executor_type) {
  return ExecutorFor(executor_type).Step();
}

void LoopExecutorManagerBehavior::Stop(const ExecutorType& executor_type) {
  ExecutorFor(executor_type).Stop();
}

}  // namespace behaviors
}  // namespace tesk
}  // namespace mauk
