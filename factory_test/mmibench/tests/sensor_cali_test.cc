// The calibration items against a scripted sensor hub: the command texts as the hub's node
// received them, the answers that succeed or fail, a missing data node or service, and the
// manual proximity item's two Start presses and its fail key.
#include <unistd.h>

#include <future>

#include "android_platform/sysfs.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/sensor_cali.h"
#include "factory_test/mmibench/tests/sensor_fixture.h"

namespace mmibench_testing {
namespace {

namespace apt = android_platform_testing;

// Adds the two hub nodes to the simulated phone and gives the tests the command texts written to
// the hub.
class SensorCaliTest : public SensorPhoneTest {
 protected:
  void SetUp() override {
    SensorPhoneTest::SetUp();
    apt::ResetAttributes();
    // SenCaliCmd returns -1 when the command node is absent, so both nodes exist, empty, before an
    // item starts.
    root_.Write(kHubCommandNode, "");
    root_.Write(kHubDataNode, "");
  }
  // Writes to other nodes are filtered out; the order of the commands is kept.
  static std::vector<std::string> Commands() {
    std::vector<std::string> texts;
    for (const auto& w : apt::AttributeWrites()) {
      if (w.path == kHubCommandNode) texts.push_back(w.text);
    }
    return texts;
  }
};

// One calibration that runs without key presses. code is the second number of its hub commands,
// case_id the record that receives its verdict, and handle the sensor whose events it is fed.
struct AutomaticItem {
  const char* name;
  int (*start)();
  int code;
  int case_id;
  int32_t handle;
};

// The codes do not follow the case ids: the gyroscope is code 4 with case 52, the magnetometer
// code 2 with case 53. Proximity stays last because a test below reads the end of the activation
// list.
const AutomaticItem kAutomaticItems[] = {
    {"accelerometer", cali_asensor_start, 1, 51, kAccHandle},
    {"gyroscope", cali_gsensor_start, 4, 52, kGyroHandle},
    {"magnetometer", cali_msensor_start, 2, 53, kMagneticHandle},
    {"proximity", cali_auto_prosensor_start, 8, 54, kProximityHandle},
};

// Command(3, 8) gives "3 8 1". The manual proximity item uses other texts, so its test spells them
// out.
std::string Command(int step, int code) {
  return std::to_string(step) + " " + std::to_string(code) + " 1";
}

TEST_F(SensorCaliTest, HubAnsweringCalibratedThenStoredSucceeds) {
  for (const AutomaticItem& item : kAutomaticItems) {
    // Clears the recorded writes as well, so Commands() returns this item's alone.
    apt::ResetAttributes();
    // The first answer, 2, lets the item go on to the store step, and 0 confirms that step. The
    // line ends must not disturb the parsing.
    apt::ScriptAttribute(kHubDataNode, {"2\n", "0\n"});
    ap::SetSteadySensorEvent(ap::SensorReading(item.handle, SensorType::ACCELEROMETER, 1, 2, 3));
    EXPECT_EQ(item.start(), RL_PASS) << item.name;
    EXPECT_EQ(Verdict(item.case_id), RL_PASS) << item.name;
    EXPECT_EQ(Commands(), (std::vector<std::string>{Command(0, item.code), Command(1, item.code),
                                                   Command(3, item.code)}))
        << item.name;
  }
  // The proximity item switched the light sensor on before the proximity sensor.
  auto activations = Calls("activate");
  // The proximity item ran last, so the final four activations are its own: light on, proximity
  // on, one not checked here, light off.
  ASSERT_GE(activations.size(), 4u);
  EXPECT_EQ(activations[activations.size() - 4].handle, kLightHandle);
  EXPECT_EQ(activations[activations.size() - 3].handle, kProximityHandle);
  EXPECT_EQ(activations.back().handle, kLightHandle);
  EXPECT_EQ(activations.back().first, 0);
}

TEST_F(SensorCaliTest, HubAnswersThatFail) {
  // A first answer other than 2 ends the item after steps 0 and 1, hence two commands. With "2"
  // the store command is sent as the third, and the answer "5" then fails it.
  struct Case {
    std::vector<std::string> answers;
    size_t commands;  // 2: no store step
  } cases[] = {
      {{"1"}, 2},
      {{"2", "5"}, 3},
      {{"-2"}, 2},
  };
  for (const Case& c : cases) {
    for (const AutomaticItem& item : kAutomaticItems) {
      apt::ResetAttributes();
      apt::ScriptAttribute(kHubDataNode, c.answers);
      EXPECT_EQ(item.start(), RL_FAIL) << item.name << " " << c.answers[0];
      EXPECT_EQ(Verdict(item.case_id), RL_FAIL);
      EXPECT_EQ(Commands().size(), c.commands) << item.name << " " << c.answers[0];
    }
  }
}

TEST_F(SensorCaliTest, MissingDataNodeFailsAndStillStopsTheReader) {
  unlink(root_.Host(kHubDataNode).c_str());
  for (const AutomaticItem& item : kAutomaticItems) {
    platform_testing::ClearLogRecords();
    EXPECT_EQ(item.start(), RL_FAIL) << item.name;
    // Exactly one message means the item gives up at the first failed open instead of trying
    // again.
    EXPECT_EQ(CountLogs("open sensor cali data"), 1) << item.name;
    // The reader was woken by a flush of its sensor, joined, and the sensor switched off.
    EXPECT_EQ(Calls("activate").back().first, 0);
  }
}

TEST_F(SensorCaliTest, MissingServiceLeavesTheCalibrationUnfinished) {
  // Drops the service installed by the fixture, then makes every request for one come back empty.
  ap::ResetSensors();
  ap::InstallSensorService({});
  ap::SetSensorServiceAbsent(-1);
  for (const AutomaticItem& item : kAutomaticItems) {
    // The verdict is "not tested" rather than "failed", since no calibration took place.
    EXPECT_EQ(item.start(), RL_NA) << item.name;
    EXPECT_EQ(Verdict(item.case_id), RL_NA);
  }
  // The manual item does not switch its sensor on, yet it too stops before its first command when
  // there is no service.
  EXPECT_EQ(cali_prosensor_start(), RL_NA);
  EXPECT_TRUE(Calls("activate").empty());
  EXPECT_TRUE(Calls("poll").empty());
  EXPECT_TRUE(Commands().empty());
}

TEST_F(SensorCaliTest, ManualProximityTwoStartsRunBothDistances) {
  apt::ScriptAttribute(kHubDataNode, {"2", "0", "2", "0"});
  // The item blocks until a key arrives, so it runs on its own thread. Waiting for its nth button
  // wait before each press keeps a key from arriving before the item listens.
  auto item = std::async(std::launch::async, [] { return cali_prosensor_start(); });
  AwaitButtonWait(1);
  PressKey(KEY_VIR_NEXT_PAGE);  // the middle button, Start
  AwaitButtonWait(2);
  PressKey(KEY_VIR_NEXT_PAGE);
  EXPECT_EQ(item.get(), RL_PASS);
  EXPECT_EQ(Verdict(54), RL_PASS);
  // The third number, 5 and then 6, tells the two distances apart and appears in step 0 only.
  EXPECT_EQ(Commands(), (std::vector<std::string>{"0 8 5", "1 8", "3 8", "0 8 6", "1 8", "3 8"}));
  EXPECT_TRUE(Calls("activate").empty());  // the manual item never switches the sensor on
}

TEST_F(SensorCaliTest, ManualProximityKeys) {
  struct Case {
    std::vector<int> keys;
    std::vector<std::string> answers;
    int verdict;
    size_t commands;
  } cases[] = {
      {{KEY_POWER}, {}, RL_FAIL, 0},                       // fail key at the first prompt
      {{KEY_VOLUMEDOWN, KEY_BACK}, {}, RL_NA, 0},          // a pass key waits again; back
      {{KEY_VIR_NEXT_PAGE}, {"1"}, RL_FAIL, 2},            // 3 cm fails: no second prompt
      {{KEY_VIR_NEXT_PAGE, KEY_POWER}, {"2", "0"}, RL_FAIL, 3},
  };
  for (const Case& c : cases) {
    apt::ResetAttributes();
    apt::ScriptAttribute(kHubDataNode, c.answers);
    platform_testing::ClearLogRecords();
    // The first row leaves a failure in case 54; without this the second row, which expects no
    // verdict, would read it.
    memset(phone_bin, 0, sizeof(phone_bin));
    auto item = std::async(std::launch::async, [] { return cali_prosensor_start(); });
    for (size_t i = 0; i < c.keys.size(); ++i) {
      AwaitButtonWait(static_cast<int>(i) + 1);
      PressKey(c.keys[i]);
    }
    EXPECT_EQ(item.get(), c.verdict) << c.keys[0];
    EXPECT_EQ(Verdict(54), c.verdict);
    EXPECT_EQ(Commands().size(), c.commands) << c.keys[0];
  }
}

TEST(SenCaliCmdTest, NullTextOrMissingNodeFails) {
  factory_testing::FactoryRoot root(false);
  EXPECT_EQ(SenCaliCmd(nullptr), -1);
  // This test does not use the fixture, so the node is absent until it is written below.
  EXPECT_EQ(SenCaliCmd("0 1 1"), -1);  // no hub node
  root.Write(kHubCommandNode, "");
  EXPECT_EQ(SenCaliCmd("0 1 1"), 0);
  EXPECT_EQ(root.Read(kHubCommandNode), "0 1 1");
}

}  // namespace
}  // namespace mmibench_testing
