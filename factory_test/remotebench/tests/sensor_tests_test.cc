// Sensor access and the sensor handler against the simulated sensors service: the liveness
// check, the five SKD tests with their answers and stored verdicts, windows without events,
// plug-ins with id 21 and malformed requests.
#include "factory_test/remotebench/sensor_tests.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "android_platform/clock.h"
#include "android_platform/sensors_testing.h"
#include "factory_test/common/testing/factory_root.h"
#include "factory_test/remotebench/tests/frame.h"

namespace remotebench {
namespace {

namespace ap = android_platform;
using android::hardware::sensors::V1_0::SensorType;
using remotebench_testing::Logged;

constexpr int32_t kAccHandle = 11;
constexpr int32_t kMagHandle = 12;
constexpr int32_t kGyroHandle = 14;
constexpr int32_t kLightHandle = 15;
constexpr int32_t kPressureHandle = 16;
constexpr int32_t kProximityHandle = 18;

class SensorTestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Real time: the windows end early once their event came, and the 200 ms switch-off
    // pause is real. Tests of empty windows scale time down.
    remotebench_testing::ResetStandIns(1.0);
    ap::ResetSensors();
    ap::InstallSensorService({Info(kAccHandle, SensorType::ACCELEROMETER), Info(kMagHandle, SensorType::MAGNETIC_FIELD),
                              Info(kGyroHandle, SensorType::GYROSCOPE), Info(kLightHandle, SensorType::LIGHT),
                              Info(kPressureHandle, SensorType::PRESSURE),
                              Info(kProximityHandle, SensorType::PROXIMITY)});
  }
  void TearDown() override {
    ap::ResetSensors();
    android_platform::SetTimeScale(1.0);
  }
  static ap::SensorInfo Info(int32_t handle, SensorType type) {
    ap::SensorInfo info;
    info.sensorHandle = handle;
    info.name = "sim sensor";
    info.type = type;
    info.power = 0.5f;
    return info;
  }
  int Sensor(std::vector<uint8_t> payload) {
    return tests_.testSensor(payload.data(), static_cast<int>(payload.size()), rsp_, sizeof(rsp_));
  }
  std::vector<uint8_t> Rsp(int n) const { return std::vector<uint8_t>(rsp_, rsp_ + n); }
  // The activate calls made for `handle`: 1 on, 0 off.
  static std::vector<int64_t> Switches(int32_t handle) {
    std::vector<int64_t> switches;
    for (const auto& c : ap::SensorCalls()) {
      if (c.call == "activate" && c.handle == handle) switches.push_back(c.first);
    }
    return switches;
  }

  factory_testing::FactoryRoot root_{false};
  SensorAccess sensors_;
  SkdResults results_;
  PluginModules plugins_;
  SensorTests tests_{sensors_, results_, plugins_};
  uint8_t rsp_[2048] = {};
};

TEST_F(SensorTestsTest, LivenessCheckOfASensorType) {
  ap::QueueSensorEvents({ap::SensorReading(kAccHandle, SensorType::ACCELEROMETER, 0.1f, 0.2f, 9.8f)});
  EXPECT_EQ(Sensor({0x01}), 1);
  EXPECT_EQ(rsp_[0], 0);
  EXPECT_EQ(Switches(kAccHandle), (std::vector<int64_t>{1, 0}));
  EXPECT_TRUE(Logged("Activate: type = 1, ret = 0"));
  ap::ResetSensors();  // no service: 07 still answers without asking it
  for (uint8_t type : {3, 7, 9, 10, 11}) {
    EXPECT_EQ(Sensor({type}), 1);
    EXPECT_EQ(rsp_[0], 1);
  }
  EXPECT_TRUE(ap::SensorCalls().empty());
}

TEST_F(SensorTestsTest, LivenessCheckFailures) {
  android_platform::SetTimeScale(0.001);
  ap::InstallSensorService({Info(kAccHandle, SensorType::ACCELEROMETER)});
  EXPECT_EQ(Sensor({0x06}), 1);  // the phone has no pressure sensor: no switch, no thread
  EXPECT_EQ(rsp_[0], 1);
  EXPECT_EQ(Switches(kPressureHandle), std::vector<int64_t>{});
  EXPECT_EQ(Sensor({0x01}), 1);  // no event within 1.9 s: the worker is woken and joined
  EXPECT_EQ(rsp_[0], 1);
  EXPECT_TRUE(Logged("sensor poll the data fail !!!!!!the fail type =1"));
  EXPECT_EQ(Switches(kAccHandle), std::vector<int64_t>{1});  // left on, as a failed check does
  ap::ResetSensors();
  ap::SetSensorServiceAbsent(-1);
  EXPECT_EQ(Sensor({0x01}), 1);
  EXPECT_EQ(rsp_[0], 1);
  EXPECT_TRUE(Logged("Cannot connect to ISensors hidl service!"));
}

TEST_F(SensorTestsTest, LivenessWorkerClearsItsFlagOnlyWhenEventsCame) {
  ASSERT_EQ(sensors_.sensorOpen(), 0);
  ap::QueueSensorEvents({ap::SensorReading(kAccHandle, SensorType::ACCELEROMETER, 0.1f, 0.2f, 9.8f)});
  int flag = -1;
  sensors_.get_sensor_data(&flag);
  EXPECT_EQ(flag, 0);
  ap::ResetSensors();
  ap::SetSensorServiceAbsent(-1);
  SensorAccess unconnected;
  flag = -1;
  unconnected.get_sensor_data(&flag);
  EXPECT_EQ(flag, -1);
  EXPECT_TRUE(Logged("get_sensor_data poll() failed"));
}

TEST_F(SensorTestsTest, ListIsReadOncePerConnection) {
  EXPECT_EQ(sensors_.sensorOpen(), 0);
  EXPECT_EQ(sensors_.sensorOpen(), 0);
  EXPECT_EQ(sensors_.sensor_count(), 6);
  int handle = -1, index = -1;
  EXPECT_EQ(sensors_.SKD_sensorgetid(SENSOR_TYPE_PROXIMITY, &handle, &index), SENSOR_TYPE_PROXIMITY);
  EXPECT_EQ(handle, kProximityHandle);
  EXPECT_EQ(index, 5);
  handle = 77;
  EXPECT_EQ(sensors_.SKD_sensorgetid(3, &handle, &index), -1);
  EXPECT_EQ(handle, 77);  // left as it was
  EXPECT_EQ(sensors_.sensorActivate(3), -1);
}

TEST_F(SensorTestsTest, AccelerationAnswersSignsAndMilliUnits) {
  ap::QueueSensorEvents({ap::SensorReading(kAccHandle, SensorType::ACCELEROMETER, 3.0f, 3.0f, 3.0f),
                         ap::SensorReading(kAccHandle, SensorType::ACCELEROMETER, -0.5f, 9.81f, 0.25f)});
  EXPECT_EQ(Sensor({0x20, 0x01, 0x01}), 12);
  EXPECT_EQ(Rsp(12), (std::vector<uint8_t>{0x01, 0x00, 0x01, 0xF4, 0x00, 0x00, 0x26, 0x52, 0x00, 0x00, 0x00, 0xFA}));
  EXPECT_EQ(results_.Get(kSkdAcceleration), 0);
  EXPECT_EQ(Switches(kAccHandle), (std::vector<int64_t>{0, 1, 0}));
  EXPECT_TRUE(Logged("aasensor_thread end"));
}

TEST_F(SensorTestsTest, PressureLightProximityAndMagneticField) {
  ap::QueueSensorEvents({ap::SensorReading(kPressureHandle, SensorType::PRESSURE, 1013.25f)});
  EXPECT_EQ(Sensor({0x20, 0x05, 0x01}), 3);
  EXPECT_EQ(Rsp(3), (std::vector<uint8_t>{0x0F, 0x76, 0x02}));
  EXPECT_EQ(results_.Get(kSkdPressure), 0);

  ap::QueueSensorEvents({ap::SensorReading(kLightHandle, SensorType::LIGHT, 300.7f)});
  EXPECT_EQ(Sensor({0x20, 0x02, 0x01}), 2);
  EXPECT_EQ(Rsp(2), (std::vector<uint8_t>{0x01, 0x2C}));
  ap::QueueSensorEvents({ap::SensorReading(kProximityHandle, SensorType::PROXIMITY, 5.0f)});
  EXPECT_EQ(Sensor({0x20, 0x02, 0x02}), 1);
  EXPECT_EQ(rsp_[0], 5);
  EXPECT_EQ(tests_.values().proximity_changes, 1);
  EXPECT_EQ(results_.Get(kSkdLightProximity), 0);

  ap::Event magnet = ap::SensorReading(kMagHandle, SensorType::MAGNETIC_FIELD, -12.5f, 300.2f, -45.9f);
  reinterpret_cast<uint8_t*>(&magnet.u.data[3])[0] = 3;  // the accuracy status
  ap::QueueSensorEvents({magnet});
  EXPECT_EQ(Sensor({0x20, 0x04, 0x01}), 10);
  EXPECT_EQ(Rsp(10), (std::vector<uint8_t>{0x03, 0x01, 0x00, 0x0C, 0x00, 0x01, 0x2C, 0x01, 0x00, 0x2D}));
  EXPECT_EQ(Switches(kMagHandle), (std::vector<int64_t>{0, 1}));  // the magnetic test leaves it on
  EXPECT_EQ(results_.Get(kSkdMagnetic), 0);
}

TEST_F(SensorTestsTest, EachSkdTestHasItsOwnEntry) {
  ap::QueueSensorEvents({ap::SensorReading(kPressureHandle, SensorType::PRESSURE, 1013.25f)});
  EXPECT_EQ(tests_.test_psensor_start(), 0);
  EXPECT_EQ(tests_.values().pressure, 1013250u);
  ap::QueueSensorEvents({ap::SensorReading(kProximityHandle, SensorType::PROXIMITY, 5.0f)});
  EXPECT_EQ(tests_.test_lsensor_start(2), 0);
  EXPECT_EQ(tests_.values().proximity, 5u);
  android_platform::SetTimeScale(0.001);  // no event within the window: each fails
  EXPECT_EQ(tests_.test_asensor_start(), 1);
  EXPECT_EQ(tests_.test_gsensor_start(), 1);
  EXPECT_EQ(tests_.test_msensor_start(), 1);
  EXPECT_EQ(tests_.test_lsensor_start(1), 1);
  EXPECT_EQ(results_.Get(kSkdGyroscope), 1);
}

TEST_F(SensorTestsTest, GyroscopeAnswersErrorAndStoresItsVerdict) {
  ap::QueueSensorEvents({ap::SensorReading(kGyroHandle, SensorType::GYROSCOPE, 5.0f, 1.0f, -2.0f)});
  EXPECT_EQ(Sensor({0x20, 0x03}), -1);
  EXPECT_EQ(results_.Get(kSkdGyroscope), 0);
  EXPECT_TRUE(Logged("[Gsensor] x_pass"));
  EXPECT_TRUE(Logged("[Gsensor] z_pass"));
  EXPECT_FALSE(Logged("[Gsensor] y_pass"));
}

TEST_F(SensorTestsTest, WindowsWithoutAnEventFailWithoutStaleValues) {
  ap::QueueSensorEvents({ap::SensorReading(kPressureHandle, SensorType::PRESSURE, 1013.25f)});
  ASSERT_EQ(Sensor({0x20, 0x05, 0x01}), 3);
  android_platform::SetTimeScale(0.001);
  for (uint8_t p1 : {1, 3, 4, 5}) {
    EXPECT_EQ(Sensor({0x20, p1, 0x01}), -1) << int(p1);
  }
  EXPECT_EQ(Sensor({0x20, 0x02, 0x01}), -1);
  for (int id : {kSkdAcceleration, kSkdGyroscope, kSkdMagnetic, kSkdPressure, kSkdLightProximity}) {
    EXPECT_EQ(results_.Get(id), 1) << id;
  }
  EXPECT_TRUE(Logged("Psensor   not support"));
  // Only events of another sensor: no pass either.
  android_platform::SetTimeScale(1.0);
  ap::QueueSensorEvents({ap::SensorReading(kAccHandle, SensorType::ACCELEROMETER, 1, 2, 3)});
  EXPECT_EQ(Sensor({0x20, 0x05, 0x01}), -1);
  // A service whose poll fails, a missing sensor and a missing service.
  ap::SetSensorPollResult(android::hardware::sensors::V1_0::Result::BAD_VALUE);
  EXPECT_EQ(Sensor({0x20, 0x01, 0x01}), -1);
  EXPECT_TRUE(Logged("remotebench poll() failed"));
  ap::ResetSensors();
  ap::InstallSensorService({Info(kAccHandle, SensorType::ACCELEROMETER)});
  EXPECT_EQ(Sensor({0x20, 0x02, 0x02}), -1);
  EXPECT_TRUE(Logged("LPsensor is not supported"));
  ap::ResetSensors();
  android_platform::SetTimeScale(0.001);
  EXPECT_EQ(Sensor({0x20, 0x05, 0x01}), -1);
  EXPECT_TRUE(Logged("open sensor failed"));
}

TEST_F(SensorTestsTest, MalformedRequests) {
  EXPECT_EQ(Sensor({}), -1);
  EXPECT_EQ(Sensor({0x20}), -1);
  EXPECT_EQ(Sensor({0x20, 0x01}), -1);  // the acceleration test needs its p2
  EXPECT_EQ(Sensor({0x20, 0x01, 0x02}), -1);
  EXPECT_EQ(Sensor({0x20, 0x09, 0x01}), -1);
  EXPECT_TRUE(Logged("NOT   SUPPORT THE COMMAND"));
  EXPECT_EQ(Sensor({0x63}), -1);
  EXPECT_TRUE(ap::SensorCalls().empty());
}

TEST_F(SensorTestsTest, PluginWithIdTwentyOneReplacesTheBuiltInChecks) {
  std::filesystem::create_directories(root_.Host(kPluginDir));
  std::filesystem::copy_file(PLUGIN_S21_FILE, root_.Host(std::string(kPluginDir) + "/s21.so"));
  plugins_.Load();
  EXPECT_EQ(Sensor({0x01}), 2);
  EXPECT_EQ(rsp_[0], 'S');
  EXPECT_EQ(rsp_[2], 0x01);
  EXPECT_TRUE(ap::SensorCalls().empty());
}

}  // namespace
}  // namespace remotebench
