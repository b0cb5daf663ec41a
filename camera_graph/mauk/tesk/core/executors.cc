#include "camera_graph/mauk/tesk/core/executors.h"

#include <atomic>
#include <utility>

#include "camera_graph/mauk/tesk/core/component.h"

namespace mauk {
namespace tesk {
namespace {

// Numbers of all executor types and subtypes of the process.
std::atomic<int32_t> next_executor_type_number{1};

constexpr char kExecutorManagerRole[] = "ExecutorManagerBehavior";

}  // namespace

ExecutorType::ExecutorType() : id_(next_executor_type_number.fetch_add(1)), subtype_id_(0) {}

ExecutorType ExecutorType::CreateSubtype() const {
  return ExecutorType(id_, next_executor_type_number.fetch_add(1));
}

const ExecutorType& Executors::Background() {
  static const ExecutorType type;
  return type;
}

const ExecutorType& Executors::Disk() {
  static const ExecutorType type;
  return type;
}

const ExecutorType& Executors::Gui() {
  static const ExecutorType type;
  return type;
}

const ExecutorType& Executors::Network() {
  static const ExecutorType type;
  return type;
}

const ExecutorType& Executors::Tracker() {
  static const ExecutorType type;
  return type;
}

ExecutorManagerBehavior::~ExecutorManagerBehavior() = default;

const char* ExecutorManagerBehavior::GetStaticRole() { return kExecutorManagerRole; }

std::shared_ptr<ExecutorManagerBehavior> ExecutorManagerBehavior::FindFor(Component* component) {
  if (component == nullptr) return nullptr;
  return std::static_pointer_cast<ExecutorManagerBehavior>(
      component->FindBehavior(GetStaticRole()));
}

const std::shared_ptr<ExecutorManagerBehavior>& ExecutorManagerBehavior::Default() {
  // Lives for the rest of the process: components of static lifetime may still post.
  static const auto* const manager =
      new std::shared_ptr<ExecutorManagerBehavior>(std::make_shared<ExecutorManagerBehavior>());
  return *manager;
}

void ExecutorManagerBehavior::PostWork(const ExecutorType& /*executor_type*/,
                                       const ActionHolder& holder) {
  std::deque<ActionHolder> batch;
  {
    absl::MutexLock lock(&mutex_);
    pending_.push_back(holder);
    if (draining_) return;  // The draining caller runs it after its batch.
    batch.swap(pending_);
    draining_ = !batch.empty();
  }
  while (!batch.empty()) {
    for (const ActionHolder& action : batch) {
      if (action.action != nullptr) action.action->Run();
    }
    batch.clear();
    absl::MutexLock lock(&mutex_);
    batch.swap(pending_);
    draining_ = !batch.empty();
  }
}

}  // namespace tesk
}  // namespace mauk
