// Test control of the simulated sensors service: its sensor list, the events it delivers,
// when it is missing, which calls fail their transport, and a record of every call.
//
// Without InstallSensorService no service answers. A flush queues a flush-complete event
// of its sensor; a steady reading is delivered whenever nothing is queued and its sensor is
// switched on (a sensor that keeps reporting the same value). Each sensor keeps its own
// steady reading, which a later one of the same sensor replaces. Callable from any thread.
#ifndef PLATFORM_ANDROID_SENSORS_TESTING_H_
#define PLATFORM_ANDROID_SENSORS_TESTING_H_

#include <string>
#include <vector>

#include "android/hardware/sensors/1.0/ISensors.h"

namespace android_platform {

using android::hardware::sensors::V1_0::Event;
using android::hardware::sensors::V1_0::Result;
using android::hardware::sensors::V1_0::SensorInfo;
using android::hardware::sensors::V1_0::SensorType;

struct SensorCall {
  std::string call;  // "getSensorsList", "activate", "poll", "batch", "flush"
  int64_t handle = 0;  // the sensor handle; the count for poll
  int64_t first = 0;   // activate: enabled; batch: sampling period
  int64_t second = 0;  // batch: maximum report latency
};

// A service with `sensors` answers from now on.
void InstallSensorService(const std::vector<SensorInfo>& sensors);
// The next `attempts` getService calls find no service (a negative count: every call).
void SetSensorServiceAbsent(int attempts);
// Every call of `call` from now on fails its transport with `description`.
void FailSensorTransport(const std::string& call, const std::string& description);
// What poll answers from now on (OK by default; anything else delivers no events).
void SetSensorPollResult(Result result);
void QueueSensorEvents(const std::vector<Event>& events);
void SetSteadySensorEvent(const Event& event);
// A reading of `type` from `handle` with up to three values.
Event SensorReading(int32_t handle, SensorType type, float x, float y = 0, float z = 0);
Event FlushCompleteEvent(int32_t handle);

std::vector<SensorCall> SensorCalls();
// Returns once a poll waits with nothing queued: every queued event was taken, and the
// reader that took them has come back for more.
void WaitForSensorPollIdle();
int SensorServiceRequests();
// Removes the service and wakes every waiting poll, which then fails its transport.
void ResetSensors();

}  // namespace android_platform

#endif  // PLATFORM_ANDROID_SENSORS_TESTING_H_
