// Work that travels through the camera framework: an Action is posted for an executor type
// and run later by whichever thread drains that type's queue (see executors.h). Actions
// travel as ActionHolder values; ActionFunction wraps a plain callable.
#ifndef CAMERA_GRAPH_MAUK_TESK_CORE_ACTION_H_
#define CAMERA_GRAPH_MAUK_TESK_CORE_ACTION_H_

#include <functional>
#include <memory>
#include <utility>

namespace mauk {
namespace tesk {

class Action {
 public:
  virtual ~Action() = default;
  virtual void Run() {}
};

struct ActionHolder {
  std::shared_ptr<Action> action;

  const std::shared_ptr<Action>& GetAction() const { return action; }
};

// Runs a callable without arguments or result.
class ActionFunction : public Action {
 public:
  explicit ActionFunction(std::function<void()> function) : function_(std::move(function)) {}
  void Run() override {
    if (function_) function_();
  }

 private:
  std::function<void()> function_;
};

}  // namespace tesk
}  // namespace mauk

#endif  // CAMERA_GRAPH_MAUK_TESK_CORE_ACTION_H_
