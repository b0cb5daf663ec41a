/*
 * Splits a millisecond count into whole seconds and the remaining microseconds: 1234 becomes 1
 * second and 234000 microseconds.
 */
#include "filesync/cloud/torvy_api/date_time_util.h"

#include <string>

namespace vasko {
namespace cloud {

util::DateTime MillisToDateTime(int64_t millis) {
  if (millis < 0) {
    static const util::DateTime* const kInvalid = new util::DateTime(std::string());
    return *kInvalid;
  }
  return util::DateTime(millis / 1000, static_cast<int32_t>(millis % 1000 * 1000));
}

}  // namespace cloud
}  // namespace vasko
