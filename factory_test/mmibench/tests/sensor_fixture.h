// A simulated phone for the sensor items: a 720x1280 screen with a key device, the sensors
// service with one sensor of each kind the items use, their configured names, and a wall
// clock that advances 100 ms at every reading, so 20 s runs take 200 readings.
#ifndef FACTORY_TEST_MMIBENCH_TESTS_SENSOR_FIXTURE_H_
#define FACTORY_TEST_MMIBENCH_TESTS_SENSOR_FIXTURE_H_

#include <linux/input.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "android/log_testing.h"
#include "android_platform/clock.h"
#include "android_platform/sensors_testing.h"
#include "factory_test/common/testing/factory_root.h"
#include "factory_test/mmibench/config.h"
#include "factory_test/mmibench/result_files.h"
#include "factory_test/mmibench/sensor_hal.h"
#include "factory_test/mmibench/ui.h"
#include "gtest/gtest.h"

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

class SensorPhoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_testing::ClearLogRecords();
    ap::ResetSensors();
    sensor_hal_reset();
    clear_factory_config();
    memset(phone_bin, 0, sizeof(phone_bin));
    ap::SetTimeScale(0.001);
    ap::SetFakeWallClock([this] { return wall_us_ += 100000; });
    root_.AddFramebuffer(720, 1280);
    root_.AddInputDevice(0, "sim-keys", "key 114 115 116\n");
    ASSERT_EQ(ui_init(), 0);
    SetName(1, "accel");
    SetName(2, "proximity");
    SetName(3, "light");
    SetName(6, "gyro");
    SetName(7, "magnet");
    SetName(9, "pressure");
    SetUpService();
  }
  void TearDown() override {
    ui_exit();
    ap::ResetSensors();
    sensor_hal_reset();
    ap::SetFakeWallClock(nullptr);
    ap::SetTimeScale(0);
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
  static int CountLogs(const std::string& text) {
    int n = 0;
    for (const auto& r : platform_testing::LogRecordsWithTag("FACTORY")) {
      n += r.text.find(text) != std::string::npos;
    }
    return n;
  }
  // Waits until the item's button wait has started `n` times.
  static void AwaitButtonWait(int n = 1) {
    while (CountLogs("mmitest waite key") < n) std::this_thread::yield();
  }
  static void PressKey(int code) {
    input_event e{};
    e.type = EV_KEY;
    e.code = static_cast<uint16_t>(code);
    e.value = 1;
    ui_process_event(-1, &e);
  }
  static int Verdict(int case_id) { return phone_bin[4 * case_id + 3]; }
  // The calls of `call` made to the service so far.
  static std::vector<ap::SensorCall> Calls(const std::string& call) {
    std::vector<ap::SensorCall> calls;
    for (const auto& c : ap::SensorCalls()) {
      if (c.call == call) calls.push_back(c);
    }
    return calls;
  }

  std::atomic<int64_t> wall_us_{1700000000LL * 1000000};
  factory_testing::FactoryRoot root_;
};

}  // namespace mmibench_testing

#endif  // FACTORY_TEST_MMIBENCH_TESTS_SENSOR_FIXTURE_H_
