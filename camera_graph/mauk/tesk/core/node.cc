#include "camera_graph/mauk/tesk/core/node.h"

#include <atomic>

#include "base/logging.h"
#include "camera_graph/mauk/tesk/core/component.h"

namespace mauk {
namespace tesk {
namespace {

// Ids of all nodes of the process; constant-initialised, so loading creates nothing.
std::atomic<int32_t> next_node_id{1};

}  // namespace

Node::Node() : id_(next_node_id.fetch_add(1)) {}

Node::~Node() = default;

Component* Node::GetParent() const {
  absl::MutexLock lock(&mutex_);
  return parent_;
}

Component* Node::GetRoot() const {
  absl::MutexLock lock(&mutex_);
  return root_;
}

bool Node::IsStarted() const {
  absl::MutexLock lock(&mutex_);
  return started_;
}

void Node::Start() {
  {
    absl::MutexLock lock(&mutex_);
    if (started_) return;
    started_ = true;
  }
  OnStarted();
}

void Node::Stop() {
  {
    absl::MutexLock lock(&mutex_);
    if (!started_) return;
    started_ = false;
  }
  OnStopped();
}

void Node::Post(const ExecutorType& executor_type, std::shared_ptr<Action> action) {
  ActionHolder holder{std::move(action)};
  PostImpl(executor_type, holder);
}

void Node::PostImpl(const ExecutorType& executor_type, ActionHolder& holder) {
  Component* root = GetRoot();
  if (root == nullptr) {
    LOG(WARNING) << "Node " << id_ << " (" << GetRole()
                 << ") has no root; the posted action is dropped";
    return;
  }
  root->PostImpl(executor_type, holder);
}

void Node::SetParent(Component* parent) {
  const Component* current = GetParent();
  if (!((parent == nullptr && current != nullptr) || (parent != nullptr && current == nullptr))) {
    ::base_logging::LogMessageFatal("mauk/tesk/core/node", 93).stream()
        << "Check failed: (parent == nullptr && GetParent() != nullptr) || "
           "(parent != nullptr && GetParent() == nullptr) ";
  }
  Component* old_parent;
  {
    absl::MutexLock lock(&mutex_);
    if (parent == parent_) return;
    old_parent = parent_;
    parent_ = parent;
    // Child's mutex before the parent's: the parent's root is read under ours.
    root_ = parent != nullptr ? parent->GetRoot() : nullptr;
  }
  if (parent != nullptr) {
    OnAttachedTo(parent);
    if (parent->IsStarted()) Start();
  } else {
    Stop();
    OnDetachedFrom(old_parent);
  }
}

void Node::SetRoot(Component* root) {
  absl::MutexLock lock(&mutex_);
  root_ = root;
}

void Node::ClearParentAndRoot(Component* expected_parent) {
  absl::MutexLock lock(&mutex_);
  if (parent_ != expected_parent) return;
  parent_ = nullptr;
  root_ = nullptr;
}

}  // namespace tesk
}  // namespace mauk
