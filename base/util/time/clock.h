// util::Clock: the clock that code takes as a dependency, so tests can replace time.
// RealTimeClock is the process-lifetime implementation over the real clock; get it with
// util::Clock::RealClock(). Thread-safe; the real clock has no state.
#ifndef BASE_UTIL_TIME_CLOCK_H_
#define BASE_UTIL_TIME_CLOCK_H_

#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"

namespace util {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual absl::Time Now() = 0;
  virtual void Sleep(absl::Duration duration) = 0;
  virtual void SleepUntil(absl::Time time) = 0;
  // Waits on `mutex` (held by the caller) until `condition` holds or the deadline passes;
  // answers whether the condition holds.
  virtual bool AwaitWithDeadline(absl::Mutex* mutex, const absl::Condition& condition,
                                 absl::Time deadline) = 0;

  // The process-wide RealTimeClock, created on first use and never destroyed.
  static Clock* RealClock();
};

class RealTimeClock : public Clock {
 public:
  RealTimeClock() = default;
  // Fatal: the real clock lives as long as the process.
  ~RealTimeClock() override;

  absl::Time Now() override;
  void Sleep(absl::Duration duration) override;
  // Sleeps through Sleep() only when the time is still ahead.
  void SleepUntil(absl::Time time) override;
  bool AwaitWithDeadline(absl::Mutex* mutex, const absl::Condition& condition,
                         absl::Time deadline) override;
};

}  // namespace util

#endif  // BASE_UTIL_TIME_CLOCK_H_
