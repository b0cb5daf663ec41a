/*
 * Implements the real clock over the abseil time functions, with one shared instance made on first
 * use.
 */
#include "base/util/time/clock.h"

#include <mutex>

#include "absl/time/clock.h"
#include "base/logging.h"

namespace util {

Clock* Clock::RealClock() {
  // A plain pointer, because a static object would run the fatal destructor at process exit.
  static Clock* clock;
  static std::once_flag once;
  std::call_once(once, [] { clock = new RealTimeClock; });
  return clock;
}

RealTimeClock::~RealTimeClock() { LOG(FATAL) << "RealTimeClock should never be destroyed"; }

absl::Time RealTimeClock::Now() { return absl::Now(); }

void RealTimeClock::Sleep(absl::Duration duration) { absl::SleepFor(duration); }

void RealTimeClock::SleepUntil(absl::Time time) {
  // Negative or zero when the time has already come, and then there is no sleep.
  const absl::Duration left = time - Now();
  if (left > absl::ZeroDuration()) Sleep(left);
}

bool RealTimeClock::AwaitWithDeadline(absl::Mutex* mutex, const absl::Condition& condition,
                                      absl::Time deadline) {
  return mutex->AwaitWithDeadline(condition, deadline);
}

}  // namespace util
