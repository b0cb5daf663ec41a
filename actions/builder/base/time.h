// base::Time::Breakdown: a broken-down local time, the form in which the builder's time
// utilities exchange calendar fields. A plain value; any thread may use its own copy.
#ifndef ACTIONS_BUILDER_BASE_TIME_H_
#define ACTIONS_BUILDER_BASE_TIME_H_

#include <cstdint>

#include "absl/time/time.h"

namespace base {

class Time {
 public:
  struct Breakdown {
    int64_t year = 0;      // full year
    int32_t month = 0;     // 1 to 12
    int32_t day = 0;       // 1 to 31
    int32_t hour = 0;      // 0 to 23
    int32_t minute = 0;    // 0 to 59
    int32_t second = 0;    // 0 to 59
    absl::Duration subsecond;  // always zero in the time utilities
    int32_t weekday = 0;   // 1 = Monday ... 7 = Sunday
    int32_t yearday = 0;   // 1 to 366; 0 leaves the C library's day of the year alone
    int32_t offset = 0;    // seconds east of UTC
    bool is_dst = false;   // daylight saving in force
    const char* zone_abbr = nullptr;  // the C library's zone abbreviation
  };
};

}  // namespace base

#endif  // ACTIONS_BUILDER_BASE_TIME_H_
