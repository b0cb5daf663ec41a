// DateTime: one instant with microsecond resolution, read from and written as the RFC 3339
// texts of the storage service's REST API ("2017-05-04T12:34:56.789Z").
//
// A value type; any thread may use its own copies. Parsing never throws: a text that does
// not parse is logged ("Invalid date [<text>]") and gives an invalid DateTime, whose
// seconds read -1 and microseconds 0. Validity is a flag of its own, so the real instant
// 1969-12-31T23:59:59Z (seconds -1) parses as a valid value.
//
// The seconds are held in 64 bits whatever the C library's time_t is: on the phone's 32-bit
// ARM, time_t ends in January 2038, and instants after it must neither wrap nor truncate.
#ifndef FILESYNC_BASE_UTIL_DATE_TIME_H_
#define FILESYNC_BASE_UTIL_DATE_TIME_H_

#include <sys/time.h>

#include <cstdint>
#include <string>

namespace util {

class DateTime {
 public:
  // The current wall-clock time (gettimeofday).
  DateTime();
  // A copy of `time`; valid.
  explicit DateTime(const struct timeval& time);
  // `seconds` since the epoch and `microseconds` (0 to 999999) after them; valid.
  DateTime(int64_t seconds, int32_t microseconds);
  // Parses an RFC 3339 text: "YYYY-MM-DDTHH:MM:SS", an optional fraction of one to six
  // digits, and the zone "Z" or "+HH:MM" / "-HH:MM".
  explicit DateTime(const std::string& text);

  bool is_valid() const { return valid_; }
  int64_t seconds() const { return seconds_; }
  int32_t microseconds() const { return microseconds_; }

  // The instant in UTC: "%04d-%02d-%02dT%02d:%02d:%02d" followed by ".%03d" (whole
  // milliseconds) or ".%06d" and "Z". Every representable instant formats, years beyond
  // 9999 included.
  std::string ToString() const;

 private:
  int64_t seconds_ = 0;
  int32_t microseconds_ = 0;
  bool valid_ = true;
};

// `seconds` since the epoch as UTC text without a fraction: "%04d-%02d-%02dT%02d:%02d:%02dZ".
// Defined for every int64 value.
std::string FormatUtcSeconds(int64_t seconds);

}  // namespace util

#endif  // FILESYNC_BASE_UTIL_DATE_TIME_H_
