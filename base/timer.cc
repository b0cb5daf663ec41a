/*
 * Reads the cycle counter and derives its conversion factors once, in a static set that later
 * callers share.
 */
#include "base/timer.h"

#include <cmath>
#include <mutex>

#include "absl/base/internal/cycleclock.h"
#include "base/logging.h"

namespace base_internal {

double CorrectedReciprocal(double x) {
  CHECK(x >= 1);
  // For x = 49, d * x comes out just under 1 and would truncate to 0, so d moves up one double at
  // a time.
  double d = 1.0 / x;
  while (static_cast<int64_t>(d * x) < 1) d = std::nextafter(d, 2.0);
  return d;
}

int64_t CycleTimer::Now() { return absl::base_internal::CycleClock::Now(); }

const CycleTimerFactors& CycleTimer::Factors() {
  static CycleTimerFactors factors;
  static std::once_flag once;
  std::call_once(once, [] {
    const double frequency = absl::base_internal::CycleClock::Frequency();
    factors.ticks_per_second = frequency;
    factors.seconds_per_tick = 1.0 / frequency;
    factors.ticks_per_millisecond = static_cast<int32_t>(frequency / 1000);
    // A frequency under 1000 truncates to 0 ticks; the reciprocal then takes 1 to pass its x >= 1
    // check.
    factors.milliseconds_per_tick =
        CorrectedReciprocal(factors.ticks_per_millisecond < 1 ? 1 : factors.ticks_per_millisecond);
    factors.ticks_per_microsecond = static_cast<int32_t>(frequency / 1000000);
    factors.microseconds_per_tick =
        CorrectedReciprocal(factors.ticks_per_microsecond < 1 ? 1 : factors.ticks_per_microsecond);
  });
  return factors;
}

}  // namespace base_internal
