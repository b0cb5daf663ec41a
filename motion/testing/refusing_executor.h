// Test-only executor that takes no task: every offer is refused and counted, so a
// parallel loop that gets it must run all of its work on the calling thread. Used from
// one thread at a time.
#ifndef MOTION_TESTING_REFUSING_EXECUTOR_H_
#define MOTION_TESTING_REFUSING_EXECUTOR_H_

#include <cstdint>

#include "base/thread/executor.h"

namespace motion_testing {

class RefusingExecutor : public thread::Executor {
 public:
  void Schedule(Closure* closure) override { closure->Run(); }
  bool TrySchedule(Closure*) override {
    ++refused_;
    return false;
  }
  bool TryScheduleIfIdle(Closure*) override { return false; }
  void AddAfter(int64_t, Closure* closure) override { closure->Run(); }
  int refused() const { return refused_; }

 private:
  int refused_ = 0;
};

}  // namespace motion_testing

#endif  // MOTION_TESTING_REFUSING_EXECUTOR_H_
