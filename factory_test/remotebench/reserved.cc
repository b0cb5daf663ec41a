#include "factory_test/remotebench/reserved.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "factory_test/remotebench/rb_log.h"
#include "factory_test/remotebench/version.h"

namespace remotebench {

int testReserved(const std::function<void()>& sensor_open, const uint8_t* payload, int len, uint8_t* rsp,
                 int rsp_size) {
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "[ %s ++ ]\n", __func__);
  int result = 0;
  if (len < 1 || rsp_size < 1) {
    result = -1;
  } else if (payload[0] == 0) {
    const std::string descriptor = verGetDescripter();
    const int n = std::snprintf(reinterpret_cast<char*>(rsp), static_cast<size_t>(rsp_size),
                                "Remotebench Version: %s %s", descriptor.c_str(), verGetVer());
    result = n < rsp_size ? n : rsp_size - 1;
    if (sensor_open) sensor_open();
  } else if (payload[0] == 1) {
    dbgMsg2FileEnable(true);
  } else if (payload[0] == 2) {
    dbgMsg2FileEnable(false);
  }
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "[ %s -- ]\n", __func__);
  return result;
}

}  // namespace remotebench
