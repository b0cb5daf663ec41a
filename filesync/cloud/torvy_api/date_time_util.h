// MillisToDateTime: the engine's milliseconds since the Unix epoch as the REST API's
// date-time value. Pure; any thread.
#ifndef FILESYNC_CLOUD_TORVY_API_DATE_TIME_UTIL_H_
#define FILESYNC_CLOUD_TORVY_API_DATE_TIME_UTIL_H_

#include <cstdint>

#include "filesync/base/util/date_time.h"

namespace vasko {
namespace cloud {

// Seconds and microseconds of `millis`; a negative value gives the invalid date-time
// (seconds -1), the one the RFC 3339 parser makes of an empty text.
util::DateTime MillisToDateTime(int64_t millis);

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_TORVY_API_DATE_TIME_UTIL_H_
