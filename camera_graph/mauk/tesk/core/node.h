// Node: the abstract base of everything in the camera framework's tree (components,
// behaviours and listeners). A node has a process-wide unique id, a parent component (null
// when detached), the root of its tree and a started flag. Every operation may be called
// from any thread; the node's own mutex guards only parent, root and started flag and is
// never held while a callback runs.
//
// Only Component changes a node's parent and root (SetParent, SetRoot).
#ifndef CAMERA_GRAPH_MAUK_TESK_CORE_NODE_H_
#define CAMERA_GRAPH_MAUK_TESK_CORE_NODE_H_

#include <cstdint>
#include <memory>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "camera_graph/mauk/tesk/core/action.h"

namespace mauk {
namespace tesk {

class Component;
class ExecutorType;

class Node {
 public:
  Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  virtual ~Node();

  virtual const char* GetRole() const = 0;
  virtual void OnStarted() {}
  virtual void OnStopped() {}
  virtual void OnAttachedTo(Component* /*parent*/) {}
  virtual void OnDetachedFrom(Component* /*parent*/) {}
  // Leaves the current parent; true when the node is detached afterwards.
  virtual bool Detach() = 0;
  // Routes posted work; the default forwards to the root component. A node without a root
  // drops the action with a WARNING.
  virtual void PostImpl(const ExecutorType& executor_type, ActionHolder& holder);

  int32_t GetId() const { return id_; }
  Component* GetParent() const;
  Component* GetRoot() const;
  bool IsStarted() const;

  // Sets the started flag and calls OnStarted; nothing on a started node.
  void Start();
  // Clears the started flag and calls OnStopped; nothing on a stopped node.
  void Stop();

  void Post(const ExecutorType& executor_type, std::shared_ptr<Action> action);

 private:
  friend class Component;

  // Exactly one of `parent` and the current parent must be null (fatal check otherwise).
  void SetParent(Component* parent);
  void SetRoot(Component* root);
  // Forgets parent and root without any callback; for children that outlive their component.
  void ClearParentAndRoot(Component* expected_parent);

  const int32_t id_;
  mutable absl::Mutex mutex_;
  Component* parent_ ABSL_GUARDED_BY(mutex_) = nullptr;
  Component* root_ ABSL_GUARDED_BY(mutex_) = nullptr;
  bool started_ ABSL_GUARDED_BY(mutex_) = false;
};

}  // namespace tesk
}  // namespace mauk

#endif  // CAMERA_GRAPH_MAUK_TESK_CORE_NODE_H_
