// SteppingExecutor: an Executor for tests that passes every post on to another executor
// until it is told to hold; then it keeps the posted tasks, and the test runs them one at
// a time (`RunOne`) to stop a flow between two of its awaits. Delays are ignored while
// holding: tasks run in posting order. Test thread only.
#ifndef FILESYNC_SYNC_TESTING_STEPPING_EXECUTOR_H_
#define FILESYNC_SYNC_TESTING_STEPPING_EXECUTOR_H_

#include <deque>
#include <utility>

#include "filesync/base/client/base/executor.h"

namespace vasko {
namespace testing_support {

class SteppingExecutor : public Executor {
 public:
  explicit SteppingExecutor(Executor* inner) : Executor(inner->tracer()), inner_(inner) {}

  void Post(int64_t delay_ms, Task task) override {
    if (!holding_) {
      inner_->Post(delay_ms, std::move(task));
      return;
    }
    held_.push_back(std::move(task));
  }

  void set_holding(bool holding) { holding_ = holding; }
  // Runs the oldest held task; false when none is held.
  bool RunOne() {
    if (held_.empty()) return false;
    Task task = std::move(held_.front());
    held_.pop_front();
    task();
    return true;
  }
  // Drops the held tasks unrun.
  void DropHeld() { held_.clear(); }
  size_t held_count() const { return held_.size(); }

 private:
  Executor* const inner_;
  bool holding_ = false;
  std::deque<Task> held_;
};

}  // namespace testing_support
}  // namespace vasko

#endif  // FILESYNC_SYNC_TESTING_STEPPING_EXECUTOR_H_
