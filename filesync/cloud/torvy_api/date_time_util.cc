#include "filesync/cloud/torvy_api/date_time_util.h"

#include <sys/time.h>

#include <string>

namespace vasko {
namespace cloud {

util::DateTime MillisToDateTime(int64_t millis) {
  if (millis < 0) {
    static const util::DateTime* const kInvalid = new util::DateTime(std::string());
    return *kInvalid;
  }
  struct timeval time;
  time.tv_sec = static_cast<time_t>(millis / 1000);
  time.tv_usec = static_cast<suseconds_t>((millis % 1000) * 1000);
  return util::DateTime(time);
}

}  // namespace cloud
}  // namespace vasko
