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
  absl::MutexLock lock(&mutex_);
  Enter();
  if (!stopped_.load()) {
    queue_.push_back(holder);
    work_.SignalAll();
  }
  Leave();
}

void LoopExecutor::Loop() {
  {
    absl::MutexLock lock(&mutex_);
    Enter();
  }
  while (!stopped_.load()) {
    {
      absl::MutexLock lock(&mutex_);
      while (!stopped_.load() && queue_.empty()) work_.Wait(&mutex_);
    }
    if (!stopped_.load()) Run();
  }
  absl::MutexLock lock(&mutex_);
  Leave();
}

void LoopExecutor::Run() {
  std::deque<ActionHolder> batch;
  {
    absl::MutexLock lock(&mutex_);
    Enter();
    batch.swap(queue_);
  }
  while (!stopped_.load() && !batch.empty()) {
    ActionHolder holder = std::move(batch.front());
    batch.pop_front();
    if (holder.action != nullptr) holder.action->Run();
  }
  {
    absl::MutexLock lock(&mutex_);
    Leave();
  }
  // What a stop interrupted is dropped here, without running and without the lock.
}

bool LoopExecutor::Step() {
  ActionHolder holder;
  bool taken = false;
  {
    absl::MutexLock lock(&mutex_);
    Enter();
    if (!stopped_.load() && !queue_.empty()) {
      holder = std::move(queue_.front());
      queue_.pop_front();
      taken = true;
    }
    Leave();
  }
  if (!taken || stopped_.load()) return false;
  if (holder.action != nullptr) holder.action->Run();
  return true;
}

void LoopExecutor::Stop() {
  std::deque<ActionHolder> discarded;
  {
    absl::MutexLock lock(&mutex_);
    stopped_.store(true);
    work_.SignalAll();
    // Calls of this thread (an action stopping its own executor) cannot leave while it
    // waits, so they are not waited for.
    while (active_ > InsideOnThisThread()) idle_.Wait(&mutex_);
    discarded.swap(queue_);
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
