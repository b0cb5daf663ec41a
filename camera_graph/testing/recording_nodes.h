// Nodes that write every callback they receive into a shared log, as "name.Callback", so
// tests can compare whole sequences of attach, detach, start and stop callbacks.
#ifndef CAMERA_GRAPH_TESTING_RECORDING_NODES_H_
#define CAMERA_GRAPH_TESTING_RECORDING_NODES_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "camera_graph/testing/call_log.h"
#include "camera_graph/mauk/tesk/core/component.h"
#include "camera_graph/mauk/tesk/core/executors.h"

namespace mauk {
namespace tesk {
namespace testing {

// Logs start, stop, attach and detach before passing the call on to Base, so an entry precedes
// whatever Base then sets off. Nodes that share one CallLog build a single sequence in call order,
// told apart by their name prefix. Base must be default constructible, because the constructor
// hands it nothing.
template <typename Base>
class Recording : public Base {
 public:
  Recording(std::string name, CallLog* log) : name_(std::move(name)), log_(log) {}

  void OnStarted() override {
    log_->Add(name_ + ".OnStarted");
    Base::OnStarted();
  }
  void OnStopped() override {
    log_->Add(name_ + ".OnStopped");
    Base::OnStopped();
  }
  void OnAttachedTo(Component* parent) override {
    log_->Add(name_ + ".OnAttachedTo");
    Base::OnAttachedTo(parent);
  }
  void OnDetachedFrom(Component* parent) override {
    log_->Add(name_ + ".OnDetachedFrom");
    Base::OnDetachedFrom(parent);
  }

 protected:
  void Log(const std::string& what) { log_->Add(name_ + "." + what); }

 private:
  std::string name_;
  // Not owned: the log must outlive every node that writes to it.
  CallLog* log_;
};

// The hooks below only log. Unlike the four overrides in Recording, they do not go on to call the
// Component versions.
class RecordingComponent : public Recording<Component> {
 public:
  using Recording::Recording;
  void OnBehaviorAttached(Behavior*) override { Log("OnBehaviorAttached"); }
  void OnBehaviorDetached(Behavior*) override { Log("OnBehaviorDetached"); }
  void OnComponentAttached(Component*) override { Log("OnComponentAttached"); }
  void OnComponentDetached(Component*) override { Log("OnComponentDetached"); }
  void OnListenerAttached(Listener*) override { Log("OnListenerAttached"); }
  void OnListenerDetached(Listener*) override { Log("OnListenerDetached"); }
};

class RecordingBehavior : public Recording<Behavior> {
 public:
  RecordingBehavior(std::string name, CallLog* log, std::string role)
      : Recording(std::move(name), log), role_(std::move(role)) {}
  // The pointer stays valid for as long as the behavior lives, since role_ is not changed after
  // construction.
  const char* GetRole() const override { return role_.c_str(); }

 private:
  std::string role_;
};

class RecordingListener : public Recording<Listener> {
 public:
  using Recording::Recording;
};

// An executor manager that counts posts and runs nothing.
class CountingManager : public ExecutorManagerBehavior {
 public:
  // The action is dropped without being run. The lock keeps the count right when several threads
  // post at once.
  void PostWork(const ExecutorType&, const ActionHolder&) override {
    absl::MutexLock lock(&mutex_);
    ++posts_;
  }
  int posts() {
    absl::MutexLock lock(&mutex_);
    return posts_;
  }

 private:
  absl::Mutex mutex_;
  int posts_ = 0;
};

}  // namespace testing
}  // namespace tesk
}  // namespace mauk

#endif  // CAMERA_GRAPH_TESTING_RECORDING_NODES_H_
