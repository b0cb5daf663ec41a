// Opt-in wall-clock timing of motion-analysis code, for profiling on a device.
//
// Timing is off unless FLAGS_measure_time is true. When it is on, a source file is timed only
// when its path contains one of the ','-separated parts of FLAGS_measure_time_filter; an empty
// part matches every file, so the empty default times everything once timing is switched on.
// A `ScopedTimeMeasurement` placed in a function logs its elapsed time at INFO when it ends.
// Any thread may use it; the flags are read when a measurement starts.
#ifndef MOTION_UTIL_MEASURE_TIME_H_
#define MOTION_UTIL_MEASURE_TIME_H_

#include <cstdint>
#include <string_view>

#include "base/commandlineflags.h"

namespace video {
namespace stabilization {

BASE_DECLARE_bool(measure_time);
BASE_DECLARE_string(measure_time_filter);

// True when `file` contains one of the ','-separated parts of `filter` (an empty part
// matches every file).
bool TimeFilterMatches(std::string_view filter, std::string_view file);

// True when timing is on and the filter flag selects `file`.
bool ShouldMeasureTime(std::string_view file);

// Measures the time from construction to destruction and logs "<label> took <n> us" at INFO,
// when `ShouldMeasureTime(file)` held at construction. `now_nanos` is the clock; tests
// inject one.
class ScopedTimeMeasurement {
 public:
  using Clock = int64_t (*)();

  ScopedTimeMeasurement(const char* file, const char* label, Clock now_nanos = &SteadyNanos);
  ~ScopedTimeMeasurement();

  ScopedTimeMeasurement(const ScopedTimeMeasurement&) = delete;
  ScopedTimeMeasurement& operator=(const ScopedTimeMeasurement&) = delete;

  // Whether this measurement logs when it ends.
  bool active() const { return active_; }

  // Nanoseconds of the process's monotonic clock.
  static int64_t SteadyNanos();

 private:
  const char* label_;
  Clock now_nanos_;
  bool active_;
  int64_t start_nanos_ = 0;
};

}  // namespace stabilization
}  // namespace video

#endif  // MOTION_UTIL_MEASURE_TIME_H_
