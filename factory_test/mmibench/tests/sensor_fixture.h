// The simulated phone of phone_fixture.h with the sensors service: one sensor of each kind
// the items use, their configured names, and a wall clock that advances 100 ms at every
// reading, so 20 s runs take 200 readings.
#ifndef FACTORY_TEST_MMIBENCH_TESTS_SENSOR_FIXTURE_H_
#define FACTORY_TEST_MMIBENCH_TESTS_SENSOR_FIXTURE_H_

#include <atomic>
#include <string>
#include <vector>

#include "android_platform/sensors_testing.h"
#include "factory_test/mmibench/sensor_hal.h"
#include "factory_test/mmibench/tests/phone_fixture.h"

namespace mmibench_testing {

namespace ap = android_platform;
using android::hardware::sensors::V1_0::SensorType;

// Sensor handles of the simulated phone.
constexpr int32_t kAccHandle = 1;
constexpr int32_t kProximityHandle = 2;
constexpr int32_t kLightHandle = 3;
constexpr int32_t kGyroHandle = 4;
constexpr int32_t kPressureHandle = 6;
constexpr int32_t kMagneticHandle = 7;

class SensorPhoneTest : public PhoneTest {
 protected:
  void SetUp() override {
    ap::ResetSensors();
    sensor_hal_reset();
    ap::SetFakeWallClock([this] { return wall_us_ += 100000; });
    PhoneTest::SetUp();
    SetName(1, "accel");
    SetName(2, "proximity");
    SetName(3, "light");
    SetName(6, "gyro");
    SetName(7, "magnet");
    SetName(9, "pressure");
    SetUpService();
  }
  void TearDown() override {
    PhoneTest::TearDown();
    ap::ResetSensors();
    sensor_hal_reset();
    ap::SetFakeWallClock(nullptr);
  }
  static void SetUpService() {
    ap::InstallSensorService({Info(kAccHandle, "sim accelerometer", SensorType::ACCELEROMETER),
                              Info(kProximityHandle, "sim proximity", SensorType::PROXIMITY),
                              Info(kLightHandle, "sim light", SensorType::LIGHT),
                              Info(kGyroHandle, "sim gyroscope", SensorType::GYROSCOPE),
                              Info(kPressureHandle, "sim pressure", SensorType::PRESSURE),
                              Info(kMagneticHandle, "sim magnetometer", SensorType::ORIENTATION)});
  }
  static void SetName(int entry, const char* name) {
    strncpy(factory_config().sensor_name[entry], name, kNameBytes - 1);
  }
  static ap::SensorInfo Info(int32_t handle, const char* name, SensorType type) {
    ap::SensorInfo info;
    info.sensorHandle = handle;
    info.name = name;
    info.type = type;
    info.power = 1;
    return info;
  }
  // The calls of `call` made to the service so far.
  static std::vector<ap::SensorCall> Calls(const std::string& call) {
    std::vector<ap::SensorCall> calls;
    for (const auto& c : ap::SensorCalls()) {
      if (c.call == call) calls.push_back(c);
    }
    return calls;
  }

  std::atomic<int64_t> wall_us_{1700000000LL * 1000000};
};

}  // namespace mmibench_testing

#endif  // FACTORY_TEST_MMIBENCH_TESTS_SENSOR_FIXTURE_H_
