/*
 * Logs how long a scope runs, if timing is switched on and the source path matches the filter. The
 * constructor decides this once and reads the clock; the destructor reads it again and logs the
 * difference.
 */
#include "motion/util/measure_time.h"

#include <chrono>
#include <string>

#include "base/logging.h"

namespace video {
namespace stabilization {

BASE_DEFINE_bool(measure_time, false, "Log the time spent in timed motion-analysis code");
BASE_DEFINE_string(measure_time_filter, "",
                   "Comma-separated parts of source paths whose code is timed; an empty part "
                   "matches every file");

bool TimeFilterMatches(std::string_view filter, std::string_view file) {
  size_t start = 0;
  while (true) {
    const size_t comma = filter.find(',', start);
    const std::string_view part =
        filter.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                             : comma - start);
    // One matching part is enough: "util,track" accepts "motion/tracking.cc" through its second
    // part. Matching is by plain substring and case-sensitive.
    if (file.find(part) != std::string_view::npos) return true;
    if (comma == std::string_view::npos) return false;
    start = comma + 1;
  }
}

bool ShouldMeasureTime(std::string_view file) {
  return FLAGS_measure_time.Get() && TimeFilterMatches(FLAGS_measure_time_filter.Get(), file);
}

// A steady clock does not jump when the system time is adjusted, so differences stay meaningful.
int64_t ScopedTimeMeasurement::SteadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

ScopedTimeMeasurement::ScopedTimeMeasurement(const char* file, const char* label,
                                             Clock now_nanos)
    : label_(label), now_nanos_(now_nanos), active_(ShouldMeasureTime(file)) {
  if (active_) start_nanos_ = now_nanos_();
}

ScopedTimeMeasurement::~ScopedTimeMeasurement() {
  // Uses the decision made at construction, so a flag changed meanwhile cannot lead to reading an
  // unset start time.
  if (!active_) return;
  // Integer division drops the remainder: 1999 ns is logged as 1 us.
  const int64_t elapsed_micros = (now_nanos_() - start_nanos_) / 1000;
  LOG(INFO) << label_ << " took " << elapsed_micros << " us";
}

}  // namespace stabilization
}  // namespace video
