/*
 * Keeps a tree whose components hold behaviours under role names, listeners and child components.
 * Attaching enters the node in this component's collections, detaches it from its old parent, and
 * only then sets the new parent; if the old parent keeps it, the entry is undone. Events and
 * behaviour lookups climb the parent chain, while posted actions go straight to the root's
 * executor manager. `lock_` is released before listeners, attach and detach hooks or the manager
 * are called, so these may call back into the tree.
 */
#include "camera_graph/mauk/tesk/core/component.h"

#include <utility>
#include <vector>

#include "base/logging.h"
#include "camera_graph/mauk/tesk/core/executors.h"

namespace mauk {
namespace tesk {

// A new component is its own root, so PostImpl works before it is attached anywhere.
Component::Component() : executor_manager_(ExecutorManagerBehavior::Default()) {
  SetRoot(this);
}

Component::~Component() {
  // Children that outlive this component must not keep pointing at it: behaviours and
  // listeners forget parent and root; child components become roots of their own trees.
  std::vector<std::shared_ptr<Node>> children;
  std::vector<std::shared_ptr<Component>> components;
  {
    absl::MutexLock lock(&lock_);
    for (const auto& entry : behaviors_) children.push_back(entry.second);
    for (const auto& listener : listeners_) children.push_back(listener);
    for (const auto& component : components_) components.push_back(component);
  }
  for (const auto& child : children) child->ClearParentAndRoot(this);
  for (const auto& component : components) {
    // PropagateRoot hands down the root it reads from the component, so the component's own root
    // must be set first.
    component->ClearParentAndRoot(this);
    component->SetRoot(component.get());
    PropagateRoot(component.get());
  }
}

// Copies the children so that they can be started or stopped without `lock_`, which a child needs
// to look up a sibling. A behaviour with one alias appears twice, once per role.
std::vector<std::shared_ptr<Node>> Component::SnapshotChildren() const {
  std::vector<std::shared_ptr<Node>> nodes;
  absl::MutexLock lock(&lock_);
  nodes.reserve(behaviors_.size() + listeners_.size() + components_.size());
  for (const auto& entry : behaviors_) nodes.push_back(entry.second);
  for (const auto& listener : listeners_) nodes.push_back(listener);
  for (const auto& component : components_) nodes.push_back(component);
  return nodes;
}

void Component::OnStarted() {
  // Each entry is started after this component is marked started; an aliased behaviour
  // finds itself started on its later entries.
  for (const auto& node : SnapshotChildren()) node->Start();
}

// Stops in the order used for starting, not in reverse.
void Component::OnStopped() {
  for (const auto& node : SnapshotChildren()) node->Stop();
}

bool Component::Detach() {
  Component* parent = GetParent();
  if (parent == nullptr) return true;
  return parent->DetachComponent(this);
}

// A manager attached below the root gets no posts while its component stays there. For G deep
// under root R, the first call sees R != G and forwards once; the second runs on R and uses its
// manager.
void Component::PostImpl(const ExecutorType& executor_type, ActionHolder& holder) {
  Component* root = GetRoot();
  if (root != this) {
    if (root == nullptr) {
      LOG(WARNING) << "Component " << GetId() << " has no root; the posted action is dropped";
      return;
    }
    root->PostImpl(executor_type, holder);
    return;
  }
  std::shared_ptr<ExecutorManagerBehavior> manager;
  {
    absl::ReaderMutexLock lock(&lock_);
    // The copy keeps the manager alive if another thread replaces it during PostWork.
    manager = executor_manager_;
  }
  manager->PostWork(executor_type, holder);
}

// Counts the component itself. AttachComponent uses this to refuse cycles, which would make the
// upward walks endless.
bool Component::IsSelfOrAncestor(const Component* candidate) const {
  for (const Component* level = this; level != nullptr; level = level->GetParent()) {
    if (level == candidate) return true;
  }
  return false;
}

// Each level's lock stays held while deeper levels are updated, so locks are taken from parent to
// child, and the caller must not hold the component's lock.
void Component::PropagateRoot(Component* component) {
  absl::MutexLock lock(&component->lock_);
  Component* root = component->GetRoot();
  for (const auto& entry : component->behaviors_) entry.second->SetRoot(root);
  for (const auto& listener : component->listeners_) listener->SetRoot(root);
  for (const auto& child : component->components_) {
    child->SetRoot(root);
    PropagateRoot(child.get());
  }
}

// Returns false for a node already in `set`, leaving it attached. The lock is dropped for Detach,
// which locks the old parent and runs its hooks. Success is judged by the parent pointer, not by
// Detach's result.
template <typename T>
bool Component::Adopt(PointerSet<T>* set, const std::shared_ptr<T>& node, const char* what) {
  {
    absl::MutexLock lock(&lock_);
    if (!set->insert(node).second) return false;
  }
  node->Detach();
  if (node->GetParent() != nullptr) {
    // Its previous parent kept it; leave everything as it was.
    absl::MutexLock lock(&lock_);
    set->erase(node);
    LOG(WARNING) << what << " " << node->GetId() << " could not leave its previous parent";
    return false;
  }
  node->SetParent(this);
  return true;
}

// Leaves the parent pointer for the caller to clear. If two threads detach the same node, both may
// pass the first check, but only one finds the entry; the other gets null.
template <typename T>
std::shared_ptr<T> Component::Release(PointerSet<T>* set, T* node) {
  if (node == nullptr || node->GetParent() != this) return nullptr;
  std::shared_ptr<T> keep_alive;  // holds the node until its detach callbacks have run
  absl::MutexLock lock(&lock_);
  auto it = set->find(node);
  if (it == set->end()) return nullptr;
  keep_alive = *it;
  set->erase(it);
  return keep_alive;
}

bool Component::AttachComponent(const std::shared_ptr<Component>& component) {
  if (component == nullptr) {
    LOG(WARNING) << "AttachComponent: null component refused";
    return false;
  }
  if (IsSelfOrAncestor(component.get())) {
    LOG(WARNING) << "AttachComponent: component " << component->GetId()
                 << " cannot be attached into its own subtree";
    return false;
  }
  if (!Adopt(&components_, component, "component")) return false;
  component->SetRoot(GetRoot());
  PropagateRoot(component.get());
  OnComponentAttached(component.get());
  return true;
}

// Refuses when this component is started or the role is taken, even if only by an alias.
bool Component::AttachBehavior(const std::shared_ptr<Behavior>& behavior) {
  if (behavior == nullptr) {
    LOG(WARNING) << "AttachBehavior: null behavior refused";
    return false;
  }
  const char* role = behavior->GetRole();
  const bool is_executor_manager = role == ExecutorManagerBehavior::GetStaticRole();
  std::shared_ptr<ExecutorManagerBehavior> previous_manager;
  {
    absl::MutexLock lock(&lock_);
    if (IsStarted() || behaviors_.count(role) != 0) return false;
    behaviors_.emplace(role, behavior);
    if (is_executor_manager) {
      auto manager = std::dynamic_pointer_cast<ExecutorManagerBehavior>(behavior);
      if (manager != nullptr) {
        // The old manager is kept so that a failed move can restore it.
        previous_manager = std::move(executor_manager_);
        executor_manager_ = std::move(manager);
      }
    }
  }
  behavior->Detach();
  if (behavior->GetParent() != nullptr) {
    // Its previous component is started and keeps it.
    absl::MutexLock lock(&lock_);
    // The lock was free during Detach, so an alias may have put another behaviour under this role;
    // that one stays.
    auto it = behaviors_.find(role);
    if (it != behaviors_.end() && it->second == behavior) behaviors_.erase(it);
    if (previous_manager != nullptr && executor_manager_ == behavior) {
      executor_manager_ = std::move(previous_manager);
    }
    LOG(WARNING) << "AttachBehavior: behavior " << behavior->GetId() << " (" << role
                 << ") could not leave its previous component";
    return false;
  }
  // The role entry exists and the lock is free by now; LoopExecutorManagerBehavior::OnAttachedTo
  // needs both for its AliasBehavior call.
  behavior->SetParent(this);
  OnBehaviorAttached(behavior.get());
  return true;
}

bool Component::AttachListener(const std::shared_ptr<Listener>& listener) {
  if (listener == nullptr) {
    LOG(WARNING) << "AttachListener: null listener refused";
    return false;
  }
  if (!Adopt(&listeners_, listener, "listener")) return false;
  OnListenerAttached(listener.get());
  return true;
}

bool Component::DetachComponent(Component* component) {
  std::shared_ptr<Component> keep_alive = Release(&components_, component);
  if (keep_alive == nullptr) return false;
  component->SetParent(nullptr);
  // The detached component heads its own tree, so posts from its subtree now reach its own
  // executor manager.
  component->SetRoot(component);
  PropagateRoot(component);
  OnComponentDetached(component);
  return true;
}

bool Component::DetachListener(Listener* listener) {
  std::shared_ptr<Listener> keep_alive = Release(&listeners_, listener);
  if (keep_alive == nullptr) return false;
  listener->SetParent(nullptr);
  OnListenerDetached(listener);
  return true;
}

// A started component refuses, which is what makes a move fail in AttachBehavior.
bool Component::DetachBehavior(Behavior* behavior) {
  if (behavior == nullptr || behavior->GetParent() != this || IsStarted()) return false;
  const char* role = behavior->GetRole();
  std::shared_ptr<Behavior> keep_alive;
  {
    absl::MutexLock lock(&lock_);
    auto it = behaviors_.find(role);
    if (it == behaviors_.end()) return false;
    // An alias may have put another behaviour under this role: that entry is the other
    // behaviour's and stays; this one is detached all the same.
    if (it->second.get() == behavior) {
      keep_alive = it->second;
      behaviors_.erase(it);
      if (role == ExecutorManagerBehavior::GetStaticRole() &&
          executor_manager_.get() == behavior) {
        executor_manager_ = ExecutorManagerBehavior::Default();
      }
    }
  }
  behavior->SetParent(nullptr);
  OnBehaviorDetached(behavior);
  return true;
}

// Replaces an entry already under `alias`; an unknown `role` changes nothing.
bool Component::AliasBehavior(const std::string& alias, const std::string& role) {
  absl::MutexLock lock(&lock_);
  auto it = behaviors_.find(role);
  if (it == behaviors_.end()) return false;
  std::shared_ptr<Behavior> behavior = it->second;
  behaviors_[alias] = std::move(behavior);
  return true;
}

std::shared_ptr<Behavior> Component::FindDirectBehavior(const std::string& role) const {
  absl::ReaderMutexLock lock(&lock_);
  auto it = behaviors_.find(role);
  return it == behaviors_.end() ? nullptr : it->second;
}

// The nearest level wins, so a behaviour here hides one with the same role in an ancestor.
std::shared_ptr<Behavior> Component::FindBehavior(const std::string& role) const {
  for (const Component* level = this; level != nullptr; level = level->GetParent()) {
    std::shared_ptr<Behavior> found = level->FindDirectBehavior(role);
    if (found != nullptr) return found;
  }
  return nullptr;
}

// The first OnEvent that returns true ends delivery, for the rest of its level and for all
// ancestors. The source passed on stays the firing component at each level.
void Component::FireEvent(Behavior* behavior, const std::shared_ptr<Event>& event) {
  if (!(behavior == nullptr || behavior->GetParent() == this)) {
    ::base_logging::LogMessageFatal("mauk/tesk/core/component", 226).stream()
        << "Check failed: behavior == nullptr || behavior->GetParent() == this ";
  }
  if (event == nullptr) {
    LOG(WARNING) << "FireEvent: null event dropped";
    return;
  }
  for (Component* level = this; level != nullptr; level = level->GetParent()) {
    std::vector<std::shared_ptr<Listener>> listeners;
    {
      absl::ReaderMutexLock lock(&level->lock_);
      listeners.assign(level->listeners_.begin(), level->listeners_.end());
    }
    // Listeners of a level are all asked before one is called, so an OnEvent cannot change who was
    // chosen there.
    std::vector<Listener*> wanting;
    for (const auto& listener : listeners) {
      if (listener->IsStarted() && listener->WantsEvent(*event)) wanting.push_back(listener.get());
    }
    for (Listener* listener : wanting) {
      if (listener->OnEvent(this, behavior, *event)) return;
    }
  }
}

bool Behavior::Detach() {
  Component* parent = GetParent();
  if (parent == nullptr) return true;
  return parent->DetachBehavior(this);
}

void Behavior::FireEvent(const std::shared_ptr<Event>& event) {
  Component* parent = GetParent();
  if (parent == nullptr) {
    LOG(WARNING) << "Behavior " << GetId() << " (" << GetRole()
                 << ") has no component; the event is dropped";
    return;
  }
  parent->FireEvent(this, event);
}

std::shared_ptr<Behavior> Behavior::FindDirectBehavior(const std::string& role) const {
  Component* parent = GetParent();
  return parent == nullptr ? nullptr : parent->FindDirectBehavior(role);
}

// The search starts at the parent, so it can also return this behaviour itself.
std::shared_ptr<Behavior> Behavior::FindBehavior(const std::string& role) const {
  Component* parent = GetParent();
  return parent == nullptr ? nullptr : parent->FindBehavior(role);
}

bool Listener::Detach() {
  Component* parent = GetParent();
  if (parent == nullptr) return true;
  return parent->DetachListener(this);
}

}  // namespace tesk
}  // namespace mauk
