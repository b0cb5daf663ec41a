// The sensor access layer against the simulated sensors service: name matching, the
// connection's retries, the list's power floor, the calls of a switch, polling without a
// service, a dying service, and the two input-device lookups.
#include "factory_test/mmibench/sensor_hal.h"

#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "android/log_testing.h"
#include "android_platform/clock.h"
#include "android_platform/devices.h"
#include "android_platform/devices_testing.h"
#include "android_platform/sensors_testing.h"
#include "factory_test/common/testing/factory_root.h"
#include "gtest/gtest.h"

namespace {

namespace ap = android_platform;
using android::hardware::sensors::V1_0::SensorType;

// The default power of 1 lies above the 0.001 floor, so a list built with it logs no clamping.
ap::SensorInfo Sensor(int32_t handle, const std::string& name, SensorType type, float power = 1) {
  ap::SensorInfo info;
  info.sensorHandle = handle;
  info.name = name;
  info.type = type;
  info.power = power;
  return info;
}

std::vector<std::string> LogTexts() {
  std::vector<std::string> texts;
  for (const auto& r : platform_testing::LogRecordsWithTag("FACTORY")) texts.push_back(r.text);
  return texts;
}

// Each test gets a fresh simulated service, an unconnected access layer and its own root
// directory.
class SensorHalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_testing::ClearLogRecords();
    ap::ResetSensors();
    // The access layer keeps its connection and list between calls, so it is reset together with
    // the simulated service; otherwise a test could see the sensors of the one before.
    sensor_hal_reset();
    // Waits run at a hundredth of their length: the 900 ms of retry pauses take about 9 ms.
    ap::SetTimeScale(0.01);
  }
  void TearDown() override {
    ap::ResetSensors();
    sensor_hal_reset();
    ap::SetTimeScale(0);
  }
  // A failed ASSERT in a helper returns from the helper only, so the calling test still goes on
  // after it.
  void Load(const std::vector<ap::SensorInfo>& sensors) {
    ap::InstallSensorService(sensors);
    ASSERT_EQ(sensor_load(), 0);
  }
  factory_testing::FactoryRoot root_{false};
};

// An empty pattern finds nothing, unlike strstr, which would return the text itself. Otherwise a
// sensor with no configured name would match the first one in the list.
TEST(StristrTest, FindsTheFirstCaseInsensitiveMatch) {
  struct Case {
    const char* text;
    const char* pattern;
    int position;  // -1: none
  } cases[] = {
      {"BMI160 Accelerometer", "acc", 7}, {"accel", "ACCEL", 0}, {"abcabc", "BC", 1},
      {"short", "shorter", -1},           {"anything", "", -1},  {"", "a", -1},
  };
  for (const Case& c : cases) {
    const char* found = stristr(c.text, c.pattern);
    if (c.position < 0) {
      EXPECT_EQ(found, nullptr) << c.text << " / " << c.pattern;
    } else {
      // Compares pointers: the result must point into the given text, as with "acc" at offset 7 of
      // "BMI160 Accelerometer".
      EXPECT_EQ(found, c.text + c.position) << c.text << " / " << c.pattern;
    }
  }
}

TEST_F(SensorHalTest, ListKeepsServiceOrderFindsFirstMatchAndRaisesLowPower) {
  // Powers of 0 and 0.0005 lie below the floor and become 0.001, while 0.5 is kept. That makes the
  // two clamping messages counted at the end.
  Load({Sensor(11, "Main ACCELEROMETER", SensorType::ACCELEROMETER, 0),
        Sensor(12, "Second accelerometer", SensorType::ACCELEROMETER, 0.5f),
        Sensor(13, "Light", SensorType::LIGHT, 0.0005f)});
  ASSERT_EQ(sensor_list().size(), 3u);
  // The result is an index into the list, not the handle: "accel" fits both of the first two
  // names, and the earlier one wins.
  EXPECT_EQ(getSensorId("accel"), 0);
  EXPECT_EQ(getSensorId("second"), 1);
  EXPECT_EQ(getSensorId(""), -1);
  EXPECT_EQ(getSensorId("gyro"), -1);
  EXPECT_FLOAT_EQ(sensor_list()[0].power, 0.001f);
  EXPECT_FLOAT_EQ(sensor_list()[1].power, 0.5f);
  EXPECT_FLOAT_EQ(sensor_list()[2].power, 0.001f);
  EXPECT_EQ(sensor_list()[2].handle, 13);
  EXPECT_EQ(sensor_list()[2].type, SENSOR_TYPE_LIGHT);
  EXPECT_STREQ(sensor_list()[1].name, "Second accelerometer");
  int clamped = 0;
  for (const auto& text : LogTexts()) clamped += text.find("not deemed sane, clamping to 0.001") != std::string::npos;
  EXPECT_EQ(clamped, 2);
}

TEST_F(SensorHalTest, MissingServiceIsAskedTenTimesOverAboutNineTenthsOfASecond) {
  ap::SetSensorServiceAbsent(-1);
  ap::InstallSensorService({});
  auto start = ap::MonotonicNow();
  EXPECT_EQ(sensor_load(), -1);
  auto elapsed = ap::MonotonicNow() - start;
  EXPECT_EQ(ap::SensorServiceRequests(), 10);
  // Ten requests have nine pauses between them, 100 ms each before scaling. Only the lower bound
  // is checked, since a busy machine may take longer.
  EXPECT_GE(elapsed, ap::Scaled(std::chrono::milliseconds(900)));
  std::vector<std::string> expected;
  // Requests one to nine each log the retries left, from 9 down to 1; the tenth logs the final
  // message instead.
  for (int remaining = 9; remaining >= 1; --remaining) {
    expected.push_back("getService() unsuccessful, try again soon (remaining retry " +
                       std::to_string(remaining) + ").");
  }
  expected.push_back("Cannot connect to ISensors hidl service!");
  EXPECT_EQ(LogTexts(), expected);
  sensors_event_t events[4];
  // Polling without a connection returns -19, which differs from the -1 of a poll that fails on a
  // connected service.
  EXPECT_EQ(sensor_poll(events, 4), -19);
}

TEST_F(SensorHalTest, ServiceFoundOnALaterAttemptOrFailingItsProbe) {
  ap::InstallSensorService({Sensor(1, "acc", SensorType::ACCELEROMETER)});
  // Three requests come back empty and the fourth succeeds.
  ap::SetSensorServiceAbsent(3);
  EXPECT_EQ(sensor_load(), 0);
  EXPECT_EQ(ap::SensorServiceRequests(), 4);
  EXPECT_EQ(sensor_list().size(), 1u);

  ap::ResetSensors();
  sensor_hal_reset();
  ap::InstallSensorService({Sensor(1, "acc", SensorType::ACCELEROMETER)});
  // The service is found each time but its poll fails, so sensor_load treats the attempt as
  // unsuccessful and uses up all ten requests.
  ap::FailSensorTransport("poll", "dead object");
  EXPECT_EQ(sensor_load(), -1);
  EXPECT_EQ(ap::SensorServiceRequests(), 10);
  EXPECT_TRUE(sensor_list().empty());
}

TEST_F(SensorHalTest, EnableActivatesFlushesAndBatchesDisableOnlyActivates) {
  Load({Sensor(7, "Pressure", SensorType::PRESSURE), Sensor(9, "Light", SensorType::LIGHT)});
  // sensor_load makes calls of its own, so the count is taken after it and those calls are cut off
  // below.
  size_t before = ap::SensorCalls().size();
  EXPECT_EQ(sensor_enable("light"), 1);
  EXPECT_EQ(sensor_disable("LIGHT"), 1);
  // An unknown name returns -1 without reaching the service. The four calls expected below are
  // therefore three for the enable and one for the disable.
  EXPECT_EQ(sensor_enable("gyro"), -1);
  std::vector<ap::SensorCall> calls = ap::SensorCalls();
  calls.erase(calls.begin(), calls.begin() + static_cast<long>(before));
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].call, "activate");
  EXPECT_EQ(calls[0].handle, 9);
  EXPECT_EQ(calls[0].first, 1);
  // The order matters here: the sensor is activated first, then flushed, then given its batch
  // settings.
  EXPECT_EQ(calls[1].call, "flush");
  EXPECT_EQ(calls[2].call, "batch");
  EXPECT_EQ(calls[2].first, 1);
  EXPECT_EQ(calls[2].second, 50000000);
  EXPECT_EQ(calls[3].call, "activate");
  EXPECT_EQ(calls[3].first, 0);
}

TEST_F(SensorHalTest, PollConvertsEventsIntoLegacyRecords) {
  Load({Sensor(5, "Acc", SensorType::ACCELEROMETER)});
  // Three events are queued for a buffer of two, so the first poll fills it and the third event
  // must be kept for the next poll.
  ap::QueueSensorEvents({ap::SensorReading(5, SensorType::ACCELEROMETER, 1.5f, -2.5f, 9.75f),
                         ap::FlushCompleteEvent(5), ap::SensorReading(5, SensorType::ACCELEROMETER, 3)});
  sensors_event_t events[2];
  ASSERT_EQ(sensor_poll(events, 2), 2);
  EXPECT_EQ(events[0].type, SENSOR_TYPE_ACCELEROMETER);
  EXPECT_EQ(events[0].sensor, 5);
  EXPECT_FLOAT_EQ(events[0].data[0], 1.5f);
  EXPECT_FLOAT_EQ(events[0].data[1], -2.5f);
  EXPECT_FLOAT_EQ(events[0].data[2], 9.75f);
  // A completed flush is delivered as an ordinary record of the meta-data type, so callers must
  // check the type before reading data.
  EXPECT_EQ(events[1].type, SENSOR_TYPE_META_DATA);
  EXPECT_EQ(events[1].meta_data.what, META_DATA_FLUSH_COMPLETE);
  ASSERT_EQ(sensor_poll(events, 2), 1);
  EXPECT_FLOAT_EQ(events[0].data[0], 3);

  ap::SetSensorPollResult(ap::Result::BAD_VALUE);
  EXPECT_EQ(sensor_poll(events, 2), -1);
  // The status is set back to OK so that the next -1 can come only from the transport failure.
  // Polling survives such a failure, while listing or switching sensors ends the process.
  ap::SetSensorPollResult(ap::Result::OK);
  ap::FailSensorTransport("poll", "dead object");
  EXPECT_EQ(sensor_poll(events, 2), -1);
}

using SensorHalDeathTest = SensorHalTest;

TEST_F(SensorHalDeathTest, TransportFailureOfTheListOrASwitchEndsTheProcess) {
  // In this style the child process runs the test binary again from the start instead of
  // continuing after a bare fork, which suits a program that may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in the child, so the service it installs and the fault it sets never reach
  // this process.
  EXPECT_DEATH(
      {
        ap::InstallSensorService({Sensor(1, "acc", SensorType::ACCELEROMETER)});
        ap::FailSensorTransport("getSensorsList", "dead object");
        sensor_load();
      },
      "Abort due to ISensors hidl service failure, detail: dead object\\.");
  // The fault is set after the load, so the list is read normally and the activation is the call
  // that dies.
  EXPECT_DEATH(
      {
        ap::InstallSensorService({Sensor(1, "acc", SensorType::ACCELEROMETER)});
        sensor_load();
        ap::FailSensorTransport("activate", "transaction failed");
        sensor_enable("acc");
      },
      "Abort due to ISensors hidl service failure, detail: transaction failed\\.");
}

TEST_F(SensorHalTest, InputDeviceByNameStopsAtTheFirstMissingNode) {
  root_.AddInputDevice(0, "sim-keys", "key 116\n");
  root_.AddInputDevice(1, "sim-headset-jack", "key 226\n");
  // Number 2 is left out on purpose, to put a gap in front of this device.
  root_.AddInputDevice(3, "sim-fm-switch", "key 1\n");
  // Part of the name is enough, and event1 comes before the gap, so the search succeeds.
  int fd = get_sensor_name("headset");
  ASSERT_GE(fd, 0);
  // The descriptor comes back non-blocking, so reading it with no event pending returns at once.
  EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  ap::DeviceClose(fd);
  // The device exists as event3, but the search goes up by number and ends at the missing event2.
  EXPECT_EQ(get_sensor_name("fm-switch"), -1);  // event2 is missing
  bool logged = false;
  for (const auto& text : LogTexts()) logged |= text.find("stat '/dev/input/event2' error!") != std::string::npos;
  EXPECT_TRUE(logged);
  EXPECT_EQ(get_sensor_name("nothing"), -1);
}

TEST_F(SensorHalTest, TouchPanelIsTheDeviceWithContactSize) {
  EXPECT_EQ(find_tp_input_dev(O_RDONLY), -1);  // no /dev/input at all
  root_.AddInputDevice(0, "sim-keys", "key 116\n");
  // The pen reports positions, codes 53 and 54, but not code 48, which the touch panel below has.
  // Position alone must not make a device the panel.
  root_.AddInputDevice(1, "sim-pen", "abs 53 0 720\nabs 54 0 1280\n");
  EXPECT_EQ(find_tp_input_dev(O_RDONLY), -1);
  root_.AddInputDevice(2, "sim-touch", "abs 48 0 255\nabs 53 0 720\nabs 54 0 1280\n");
  int fd = find_tp_input_dev(O_RDONLY);
  ASSERT_GE(fd, 0);
  // The buffer is zeroed and the request asks for one byte less than its size, so the name is
  // always terminated.
  char name[64] = {};
  ASSERT_GT(ap::DeviceIoctl(fd, EVIOCGNAME(sizeof(name) - 1), name), 0);
  EXPECT_STREQ(name, "sim-touch");
  ap::DeviceClose(fd);
}

// The directory lists its entries in an order of the file system's own: whatever it is, the
// touch panel is the lowest-numbered device with contact size ("event2" before "event10").
TEST_F(SensorHalTest, TouchPanelIsTheLowestNumberedOneWhateverTheListing) {
  // n becomes the number in the event node's name, and details lists the keys and axes the device
  // reports.
  struct Device {
    int n;
    const char* name;
    const char* details;
  };
  const Device keys{0, "sim-keys", "key 116\n"};
  const Device low{2, "touch-low", "abs 48 0 255\nabs 53 0 720\nabs 54 0 1280\n"};
  const Device pen{5, "sim-pen", "abs 53 0 720\nabs 54 0 1280\n"};
  // Sorting the names as text would put "event10" before "event2" and choose this device; the
  // numbers have to be compared.
  const Device high{10, "touch-high", "abs 48 0 255\nabs 53 0 720\nabs 54 0 1280\n"};
  const struct {
    const char* name;
    std::vector<Device> created;
  } cases[] = {
      {"created in number order", {keys, low, pen, high}},
      {"created in reverse number order", {high, pen, low, keys}},
      {"created out of order", {pen, high, keys, low}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Nodes from the previous row would otherwise remain and fix the listing order for this one.
    std::filesystem::remove_all(root_.Host("/dev/input"));
    for (const Device& d : c.created) root_.AddInputDevice(d.n, d.name, d.details);
    int fd = find_tp_input_dev(O_RDONLY);
    ASSERT_GE(fd, 0);
    char name[64] = {};
    ASSERT_GT(ap::DeviceIoctl(fd, EVIOCGNAME(sizeof(name) - 1), name), 0);
    // Both touch devices qualify, so the name shows which was opened: number 2 is expected in
    // every creation order.
    EXPECT_STREQ(name, "touch-low");
    ap::DeviceClose(fd);
  }
}

}  // namespace
