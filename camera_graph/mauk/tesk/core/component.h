// Component: the inner node of the camera framework's tree. It owns child components,
// behaviours (found by role) and listeners (receivers of events), starts and stops them
// with itself, delivers events fired below it up to the root, and routes every post to the
// root's executor manager.
//
// Every operation may be called from any thread. The component lock guards the four tables
// below; event delivery and posting take it as readers, the rest as writers. No callback
// runs while it is held, except the SetRoot calls of root propagation, which hold each
// ancestor's lock while descending (parent before child).
#ifndef CAMERA_GRAPH_MAUK_TESK_CORE_COMPONENT_H_
#define CAMERA_GRAPH_MAUK_TESK_CORE_COMPONENT_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/node_hash_set.h"
#include "absl/synchronization/mutex.h"
#include "camera_graph/mauk/tesk/core/behavior.h"
#include "camera_graph/mauk/tesk/core/event.h"
#include "camera_graph/mauk/tesk/core/listener.h"
#include "camera_graph/mauk/tesk/core/node.h"

namespace mauk {
namespace tesk {

class ExecutorManagerBehavior;

class Component : public Node {
 public:
  Component();
  ~Component() override;

  const char* GetRole() const override { return "Component"; }
  void OnStarted() override;
  void OnStopped() override;
  bool Detach() override;
  void PostImpl(const ExecutorType& executor_type, ActionHolder& holder) override;

  virtual void OnBehaviorAttached(Behavior* /*behavior*/) {}
  virtual void OnBehaviorDetached(Behavior* /*behavior*/) {}
  virtual void OnComponentAttached(Component* /*component*/) {}
  virtual void OnComponentDetached(Component* /*component*/) {}
  virtual void OnListenerAttached(Listener* /*listener*/) {}
  virtual void OnListenerDetached(Listener* /*listener*/) {}

  // Each returns false and changes nothing when refused (see the .cc for the rules).
  bool AttachComponent(const std::shared_ptr<Component>& component);
  bool AttachBehavior(const std::shared_ptr<Behavior>& behavior);
  bool AttachListener(const std::shared_ptr<Listener>& listener);
  bool DetachComponent(Component* component);
  bool DetachBehavior(Behavior* behavior);
  bool DetachListener(Listener* listener);

  // Stores the behaviour that stands under `role` also under `alias`.
  bool AliasBehavior(const std::string& alias, const std::string& role);
  std::shared_ptr<Behavior> FindDirectBehavior(const std::string& role) const;
  // This component's behaviour for `role`, else the nearest ancestor's.
  std::shared_ptr<Behavior> FindBehavior(const std::string& role) const;

  // Delivers `event` to the started listeners that want it, level by level up to the root,
  // until one consumes it. `behavior` must be null or attached here (fatal check).
  void FireEvent(Behavior* behavior, const std::shared_ptr<Event>& event);

 private:
  template <typename T>
  using PointerSet = absl::node_hash_set<std::shared_ptr<T>>;

  // Inserts `node` into `set`, takes it from its previous parent and becomes its parent;
  // false (nothing changed) when it is already in `set` or its previous parent keeps it.
  template <typename T>
  bool Adopt(PointerSet<T>* set, const std::shared_ptr<T>& node, const char* what);
  // Removes `node` from `set` when it is attached here; returns the last reference to it.
  template <typename T>
  std::shared_ptr<T> Release(PointerSet<T>* set, T* node);
  // Gives every node below `component` its root, holding each component's lock on the way.
  static void PropagateRoot(Component* component);
  // True when `candidate` is this component or one of its ancestors.
  bool IsSelfOrAncestor(const Component* candidate) const;
  // Every behaviour entry in role order, then the listeners, then the child components.
  std::vector<std::shared_ptr<Node>> SnapshotChildren() const;

  mutable absl::Mutex lock_;
  std::map<std::string, std::shared_ptr<Behavior>> behaviors_ ABSL_GUARDED_BY(lock_);
  PointerSet<Component> components_ ABSL_GUARDED_BY(lock_);
  PointerSet<Listener> listeners_ ABSL_GUARDED_BY(lock_);
  std::shared_ptr<ExecutorManagerBehavior> executor_manager_ ABSL_GUARDED_BY(lock_);
};

}  // namespace tesk
}  // namespace mauk

#endif  // CAMERA_GRAPH_MAUK_TESK_CORE_COMPONENT_H_
