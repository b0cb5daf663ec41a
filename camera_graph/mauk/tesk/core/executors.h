// Executor types and executor managers. Work is posted for an ExecutorType; the root
// component's ExecutorManagerBehavior decides where it runs. The base manager (also the
// process-wide default that every component starts with) runs work on the posting thread;
// the loop executor manager (behaviors/loop_executor_manager_behavior.h) queues it per type
// for host threads to drain. All of it is callable from any thread.
#ifndef CAMERA_GRAPH_MAUK_TESK_CORE_EXECUTORS_H_
#define CAMERA_GRAPH_MAUK_TESK_CORE_EXECUTORS_H_

#include <cstdint>
#include <deque>
#include <memory>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "camera_graph/mauk/tesk/core/action.h"
#include "camera_graph/mauk/tesk/core/behavior.h"

namespace mauk {
namespace tesk {

// Identity of a queue. Types and subtypes take their numbers from one process-wide
// counter that starts at 1; a subtype keeps its type's id and so shares its queue.
class ExecutorType {
 public:
  ExecutorType();

  ExecutorType CreateSubtype() const;
  int32_t GetId() const { return id_; }
  int32_t GetSubtypeId() const { return subtype_id_; }
  bool IsSameType(const ExecutorType& other) const { return id_ == other.id_; }
  bool operator==(const ExecutorType& other) const {
    return id_ == other.id_ && subtype_id_ == other.subtype_id_;
  }
  bool operator!=(const ExecutorType& other) const { return !(*this == other); }

 private:
  ExecutorType(int32_t id, int32_t subtype_id) : id_(id), subtype_id_(subtype_id) {}

  int32_t id_;
  int32_t subtype_id_;
};

// The standard types, each created on its accessor's first call.
class Executors {
 public:
  static const ExecutorType& Background();
  static const ExecutorType& Disk();
  static const ExecutorType& Gui();
  static const ExecutorType& Network();
  static const ExecutorType& Tracker();
};

class ExecutorManagerBehavior : public Behavior {
 public:
  ExecutorManagerBehavior() = default;
  ~ExecutorManagerBehavior() override;

  // The executor-manager role. A component recognises its manager by this very pointer.
  static const char* GetStaticRole();
  static std::shared_ptr<ExecutorManagerBehavior> FindFor(Component* component);
  // The process-wide manager of components without one of their own; never destroyed.
  static const std::shared_ptr<ExecutorManagerBehavior>& Default();

  const char* GetRole() const override { return GetStaticRole(); }

  // Runs the action on the calling thread. A post made while the same or another thread is
  // draining a batch joins the pending queue and runs after that batch, on the draining
  // thread, so an action that posts never runs nested.
  virtual void PostWork(const ExecutorType& executor_type, const ActionHolder& holder);

 private:
  absl::Mutex mutex_;
  std::deque<ActionHolder> pending_ ABSL_GUARDED_BY(mutex_);
  bool draining_ ABSL_GUARDED_BY(mutex_) = false;
};

}  // namespace tesk
}  // namespace mauk

#endif  // CAMERA_GRAPH_MAUK_TESK_CORE_EXECUTORS_H_
