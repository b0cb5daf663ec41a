// The cycle timer: the CPU cycle counter and its conversion factors, calibrated once on
// first use. Thread-safe.
#ifndef BASE_TIMER_H_
#define BASE_TIMER_H_

#include <cstdint>

namespace base_internal {

struct CycleTimerFactors {
  double ticks_per_second;
  double seconds_per_tick;
  int32_t ticks_per_millisecond;
  double milliseconds_per_tick;
  int32_t ticks_per_microsecond;
  double microseconds_per_tick;
};

class CycleTimer {
 public:
  // The cycle counter now.
  static int64_t Now();
  // The factors, computed on the first call.
  static const CycleTimerFactors& Factors();
};

// The smallest double d >= 1/x with (integer part of d * x) >= 1; x must be at least 1
// (fatal otherwise).
double CorrectedReciprocal(double x);

}  // namespace base_internal

#endif  // BASE_TIMER_H_
