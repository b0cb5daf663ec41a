// The four sensor test items on the simulated phone: the axis limits, the gyroscope's
// flush rule and baseline, the 20 s limit, the pressure range and its repeat rule, the
// light and proximity counts, and a missing service or sensor.
#include <chrono>
#include <future>

#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/tests/sensor_fixture.h"

namespace mmibench_testing {
namespace {

class SensorItemsTest : public SensorPhoneTest {};

TEST_F(SensorItemsTest, AccelerometerAxesPassStrictlyBeyondEightAndAHalf) {
  struct Case {
    float x, y, z;
    int verdict;
  } cases[] = {
      {8.5f, -8.5f, 8.5f, RL_FAIL},   // exactly the limit on every axis
      {-8.6f, 8.6f, -9.8f, RL_PASS},  // just beyond
      {0, 0, 9.8f, RL_FAIL},          // lying still
  };
  for (const Case& c : cases) {
    ap::SetSteadySensorEvent(ap::SensorReading(kAccHandle, SensorType::ACCELEROMETER, c.x, c.y, c.z));
    platform_testing::ClearLogRecords();
    EXPECT_EQ(test_asensor_start(), c.verdict) << c.x;
    EXPECT_EQ(Verdict(31), c.verdict);
    if (c.verdict == RL_FAIL) {
      // The run ended on the 20 s limit, not earlier.
      bool long_enough = false;
      for (int s = 20; s <= 21; ++s) {
        long_enough |= CountLogs("mmitest casetime asensor is " + std::to_string(s) + " s") == 1;
      }
      EXPECT_TRUE(long_enough);
    }
  }
  // The sensor was switched off after each run.
  EXPECT_EQ(Calls("activate").back().first, 0);
}

TEST_F(SensorItemsTest, AxesPassOneAtATimeAcrossEvents) {
  ap::QueueSensorEvents({ap::SensorReading(kAccHandle, SensorType::ACCELEROMETER, 9, 0, 0),
                         ap::SensorReading(kAccHandle, SensorType::ACCELEROMETER, 0, -9, 0),
                         ap::SensorReading(kGyroHandle, SensorType::GYROSCOPE, 0, 0, 9)});
  ap::SetSteadySensorEvent(ap::SensorReading(kAccHandle, SensorType::ACCELEROMETER, 0, 0, 9));
  EXPECT_EQ(test_asensor_start(), RL_PASS);
}

TEST_F(SensorItemsTest, GyroscopePassesFromFourOnlyAfterAFlush) {
  struct Case {
    bool flush_works;
    float steady;
    int verdict;
  } cases[] = {
      {true, 4.0f, RL_PASS},
      {true, 3.9f, RL_FAIL},   // truncated to 3
      {false, 4.0f, RL_FAIL},  // no flush-complete event ever arrives
      {true, -4.0f, RL_PASS},
  };
  for (const Case& c : cases) {
    if (!c.flush_works) ap::FailSensorTransport("flush", "flush lost");
    // The baseline, then a reading of 4 that comes before the enable's flush completes.
    ap::QueueSensorEvents({ap::SensorReading(kGyroHandle, SensorType::GYROSCOPE, 1, 1, 1),
                           ap::SensorReading(kGyroHandle, SensorType::GYROSCOPE, 4, 4, 4)});
    ap::SetSteadySensorEvent(
        ap::SensorReading(kGyroHandle, SensorType::GYROSCOPE, c.steady, c.steady, c.steady));
    EXPECT_EQ(test_gsensor_start(), c.verdict) << c.steady << " flush " << c.flush_works;
    EXPECT_EQ(Verdict(34), c.verdict);
    ap::ResetSensors();
    sensor_hal_reset();
    SetUpService();
  }
}

TEST_F(SensorItemsTest, GyroscopeReadingEqualToTheBaselineDoesNotPass) {
  // The first reading with no zero value is the baseline: the same value never passes.
  ap::SetSteadySensorEvent(ap::SensorReading(kGyroHandle, SensorType::GYROSCOPE, 5, 5, 5));
  EXPECT_EQ(test_gsensor_start(), RL_FAIL);
}

TEST_F(SensorItemsTest, PressureFromNineHundredToElevenHundredPassesButNotTwiceTheSame) {
  struct Case {
    float value;
    bool passes;
  } cases[] = {{900.0f, true}, {1100.0f, true}, {1100.0f, false}, {899.9f, false}, {1100.1f, false}};
  int waits = 0;
  for (const Case& c : cases) {
    auto item = std::async(std::launch::async, [] { return test_psensor_start(); });
    AwaitButtonWait(++waits);
    ap::QueueSensorEvents({ap::SensorReading(kPressureHandle, SensorType::PRESSURE, c.value)});
    if (!c.passes) {
      ap::WaitForSensorPollIdle();
      PressKey(KEY_POWER);
    }
    EXPECT_EQ(item.get(), c.passes ? RL_PASS : RL_FAIL) << c.value;
    EXPECT_EQ(Verdict(36), c.passes ? RL_PASS : RL_FAIL);
  }
}

TEST_F(SensorItemsTest, PassPostedBeforeTheButtonWaitBeginsIsKept) {
  // The reader takes this reading at once, usually before the item starts waiting.
  ap::QueueSensorEvents({ap::SensorReading(kPressureHandle, SensorType::PRESSURE, 1000)});
  EXPECT_EQ(test_psensor_start(), RL_PASS);
}

TEST_F(SensorItemsTest, LightPassesOnTheFifthChangeAfterTwoFlushesWithTwoProximityChanges) {
  auto item = std::async(std::launch::async, [] { return test_lsensor_start(); });
  AwaitButtonWait();
  ap::WaitForSensorPollIdle();  // the reader took both flush completions
  const size_t polls = Calls("poll").size();
  std::vector<ap::Event> events;
  for (float lux : {10.f, 20.f, 30.f, 40.f}) {
    events.push_back(ap::SensorReading(kLightHandle, SensorType::LIGHT, lux));
  }
  events.push_back(ap::SensorReading(kProximityHandle, SensorType::PROXIMITY, 0));
  events.push_back(ap::SensorReading(kProximityHandle, SensorType::PROXIMITY, 5));
  ap::QueueSensorEvents(events);
  // Four light changes and two proximity changes: not yet. A reader that judged the batch
  // a pass would post it and end; one that did not polls again.
  const auto ended = [&] { return item.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  hang_guard::AwaitTrue([&] { return Calls("poll").size() > polls || ended(); },
                        "the light reader's next poll after four light changes");
  ASSERT_FALSE(ended()) << "the item ended after four light changes with " << item.get();
  ap::QueueSensorEvents({ap::SensorReading(kLightHandle, SensorType::LIGHT, 40.9f),  // truncates to 40
                         ap::SensorReading(kLightHandle, SensorType::LIGHT, 50)});
  EXPECT_EQ(item.get(), RL_PASS);
  EXPECT_EQ(Verdict(35), RL_PASS);
  EXPECT_EQ(Calls("flush").size(), 3u);  // two switches on, one wake-up at the end
}

TEST_F(SensorItemsTest, LightEventsBeforeTheSecondFlushAndOneProximityChangeDoNotPass) {
  ap::QueueSensorEvents({ap::SensorReading(kLightHandle, SensorType::LIGHT, 1),
                         ap::SensorReading(kLightHandle, SensorType::LIGHT, 2)});
  auto item = std::async(std::launch::async, [] { return test_lsensor_start(); });
  AwaitButtonWait();
  std::vector<ap::Event> events;
  for (float lux : {10.f, 20.f, 30.f, 40.f, 50.f, 60.f}) {
    events.push_back(ap::SensorReading(kLightHandle, SensorType::LIGHT, lux));
  }
  events.push_back(ap::SensorReading(kProximityHandle, SensorType::PROXIMITY, 0));
  ap::QueueSensorEvents(events);
  ap::WaitForSensorPollIdle();
  PressKey(KEY_POWER);
  EXPECT_EQ(item.get(), RL_FAIL);
}

TEST_F(SensorItemsTest, MissingServiceOrSensorStoresNotTested) {
  ap::ResetSensors();
  ap::InstallSensorService({});
  ap::SetSensorServiceAbsent(-1);
  EXPECT_EQ(test_asensor_start(), RL_NA);
  EXPECT_EQ(test_psensor_start(), RL_NA);
  EXPECT_EQ(test_lsensor_start(), RL_NA);
  EXPECT_EQ(test_gsensor_start(), RL_NA);
  EXPECT_TRUE(Calls("activate").empty());
  EXPECT_EQ(CountLogs("Cannot connect to ISensors hidl service!"), 4);

  ap::ResetSensors();
  sensor_hal_reset();
  SetUpService();
  SetName(1, "barometer");  // matches no sensor
  phone_bin[4 * 31 + 3] = RL_PASS;
  EXPECT_EQ(test_asensor_start(), RL_NA);
  EXPECT_EQ(Verdict(31), RL_PASS);  // "not tested" leaves the stored verdict
  EXPECT_EQ(CountLogs("failed to get the sensor ID!!"), 1);
}

}  // namespace
}  // namespace mmibench_testing
