// The connection to the platform's sensors service shared by mmibench and remotebench:
// connecting with retries and a probe, reading the sensor list into the legacy records with
// the power floor, and converting a batch of events. Call from one thread at a time; the
// event conversion from any thread.
#ifndef FACTORY_TEST_COMMON_SENSOR_CONNECTION_H_
#define FACTORY_TEST_COMMON_SENSOR_CONNECTION_H_

#include <string>
#include <vector>

#include "android/hardware/sensors/1.0/ISensors.h"

namespace factory_sensors {

using android::sp;
using android::hardware::sensors::V1_0::Event;
using android::hardware::sensors::V1_0::ISensors;

// The lowest power a sensor may report, in milliamperes; lower values are raised to it.
constexpr float kMinimumPower = 0.001f;
constexpr int kConnectAttempts = 10;

// Asks for the "default" instance up to `attempts` times, 100 ms apart, probing each
// answer with a poll for 0 events; the service whose probe's transport succeeded, or null.
// Logs each retry and the final failure under `tag`.
sp<ISensors> ConnectSensors(const char* tag, int attempts = kConnectAttempts);

// Reads the service's list into `sensors` (appended, in the service's order), raising power
// below kMinimumPower to it. False with the transport's description in `failure` when the
// call did not reach the service.
bool ReadSensorList(const char* tag, ISensors& service, std::vector<struct sensor_t>* sensors,
                    std::string* failure);

// Converts up to `max_count` events into `out`; the number converted.
int ConvertEvents(const std::vector<Event>& events, struct sensors_event_t* out, int max_count);

// Ends the process with the fatal line "Abort due to ISensors hidl service failure, detail:
// <detail>." (the service is gone: nothing the program holds of it is valid any more).
[[noreturn]] void AbortOnServiceFailure(const char* tag, const std::string& detail);

}  // namespace factory_sensors

#endif  // FACTORY_TEST_COMMON_SENSOR_CONNECTION_H_
