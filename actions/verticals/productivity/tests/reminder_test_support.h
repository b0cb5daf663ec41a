// Test support for the add-reminder tests: instants of December 2026 in UTC (the clock
// seam's value) and a planning anchor for a clock time.
#ifndef ACTIONS_VERTICALS_PRODUCTIVITY_TESTS_REMINDER_TEST_SUPPORT_H_
#define ACTIONS_VERTICALS_PRODUCTIVITY_TESTS_REMINDER_TEST_SUPPORT_H_

#include <cstdint>
#include <string>

#include "absl/time/civil_time.h"
#include "absl/time/time.h"

namespace quality {
namespace actions {
namespace reminder_test {

// Milliseconds since the epoch of 2026-12-`day` `hour`:`minute` UTC.
inline int64_t At(int day, int hour, int minute) {
  return absl::ToUnixMillis(
      absl::FromCivil(absl::CivilMinute(2026, 12, day, hour, minute), absl::UTCTimeZone()));
}

// A TRIGGER_START anchor at `hour`:`minute`:00.
inline std::string TimeAnchor(int hour, int minute) {
  return "anchor { anchor_type: TRIGGER_START time { time { point { hour: " +
         std::to_string(hour) + " minute: " + std::to_string(minute) + " second: 0 } } } }";
}

}  // namespace reminder_test
}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_PRODUCTIVITY_TESTS_REMINDER_TEST_SUPPORT_H_
