/*
 * Finds the sensors service, reads its sensor list and turns its events into legacy records.
 * ConnectSensors supplies the service that ReadSensorList needs, while ConvertEvents works on a
 * batch already received. ReadSensorList leaves a transport failure to its caller, and
 * AbortOnServiceFailure is the way to end the process with such a detail.
 */
#include "factory_test/common/sensor_connection.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include "android/log.h"
#include "android_platform/clock.h"

namespace factory_sensors {

using android::hardware::sensors::V1_0::Result;
using android::hardware::sensors::V1_0::SensorInfo;
namespace implementation = android::hardware::sensors::V1_0::implementation;

sp<ISensors> ConnectSensors(const char* tag, int attempts) {
  // Counts the retries after the first try: 10 attempts give 9 retries and up to 900 ms of sleep.
  // Zero or a negative number still makes one try.
  size_t remaining = attempts > 0 ? static_cast<size_t>(attempts - 1) : 0;
  for (;;) {
    sp<ISensors> service = ISensors::getService("default");
    if (service != nullptr) {
      auto probe = service->poll(0, [](Result, const std::vector<Event>&,
                                       const std::vector<SensorInfo>&) {});
      // Only the transport's outcome counts; the Result given to the callback is ignored.
      if (probe.isOk()) return service;
      service.reset();
    }
    if (remaining == 0) {
      __android_log_print(ANDROID_LOG_ERROR, tag, "Cannot connect to ISensors hidl service!");
      return nullptr;
    }
    __android_log_print(ANDROID_LOG_INFO, tag,
                        "%s unsuccessful, try again soon (remaining retry %zu).", "getService()",
                        remaining);
    android_platform::SleepMs(100);
    --remaining;
  }
}

bool ReadSensorList(const char* tag, ISensors& service, std::vector<struct sensor_t>* sensors,
                    std::string* failure) {
  auto status = service.getSensorsList([&](const std::vector<SensorInfo>& list) {
    for (const SensorInfo& info : list) {
      struct sensor_t sensor;
      implementation::convertToSensor(info, &sensor);
      if (sensor.power < kMinimumPower) {
        __android_log_print(ANDROID_LOG_ERROR, tag,
                            "Reported power %f not deemed sane, clamping to %f",
                            static_cast<double>(sensor.power), static_cast<double>(kMinimumPower));
        sensor.power = kMinimumPower;
      }
      sensors->push_back(sensor);
    }
  });
  if (!status.isOk()) {
    *failure = status.description();
    return false;
  }
  return true;
}

int ConvertEvents(const std::vector<Event>& events, struct sensors_event_t* out, int max_count) {
  // Five events with max_count 3 convert three; a negative max_count converts none. The array at
  // out must have room for that many.
  int count = std::min(static_cast<int>(events.size()), std::max(max_count, 0));
  for (int i = 0; i < count; ++i) implementation::convertToSensorEvent(events[i], &out[i]);
  return count;
}

void AbortOnServiceFailure(const char* tag, const std::string& detail) {
  __android_log_print(ANDROID_LOG_FATAL, tag, "Abort due to ISensors hidl service failure, detail: %s.",
                      detail.c_str());
  fprintf(stderr, "Abort due to ISensors hidl service failure, detail: %s.\n", detail.c_str());
  // abort runs no destructors, so none of them can call the lost service on the way out.
  abort();
}

}  // namespace factory_sensors
