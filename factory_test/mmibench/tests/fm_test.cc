// The FM item with a simulated receiver at /dev/fm: the parameter blocks field by field, the
// strength limits, the frequency text, a failing seek, and the headset checks.
#include "factory_test/mmibench/fm.h"

#include <unistd.h>

#include <future>
#include <string>

#include "android_platform/devices_testing.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/tests/phone_fixture.h"
#include "testing/hang_guard.h"

namespace mmibench_testing {
namespace {

namespace apt = android_platform_testing;

// Runs test_fm_start() against a scripted receiver and checks the verdict together with the
// requests and parameter bytes the device recorded. Receiver() sets the station a seek finds and
// the strength reported there, while the h2w switch file or a named jack input device supplies the
// headset state. The headset check comes before any receiver request, so a test has to arrange
// both. Tests that act while the item waits run it through std::async.
class FmTest : public PhoneTest {
 protected:
  // Stations are in tenths of a MHz, so 1017 stands for 101.7 MHz. The file is written whole, so a
  // second call replaces both settings.
  void Receiver(int station, int rssi) {
    root_.Write("/dev/fm", "fm\nseek " + std::to_string(station) + "\nrssi " + std::to_string(rssi) + "\n");
  }
  // Gives the first block recorded under that name, or an empty vector if the request was never
  // made, which then fails the comparison with the expected bytes.
  static std::vector<uint8_t> Block(const std::string& request) {
    for (const auto& b : apt::DeviceBlocks()) {
      if (b.request == request) return b.bytes;
    }
    return {};
  }
  static std::vector<std::string> Requests() {
    std::vector<std::string> names;
    for (const auto& b : apt::DeviceBlocks()) names.push_back(b.request);
    return names;
  }
};

TEST(FmBlocksTest, FieldsAndTexts) {
  fm_tune_parm tune = {1, 2, 3, 4, 0x1234};
  const uint8_t* t = reinterpret_cast<const uint8_t*>(&tune);
  // The 16-bit frequency follows four single bytes, low byte first: 0x1234 is stored as 0x34,
  // 0x12. In the seek block two more bytes come before it, which moves it to offsets 6 and 7.
  EXPECT_EQ((std::vector<int>{t[0], t[1], t[2], t[3], t[4], t[5]}), (std::vector<int>{1, 2, 3, 4, 0x34, 0x12}));
  fm_seek_parm seek = {1, 2, 3, 4, 5, 6, 0x0abc};
  const uint8_t* s = reinterpret_cast<const uint8_t*>(&seek);
  EXPECT_EQ((std::vector<int>{s[4], s[5], s[6], s[7]}), (std::vector<int>{5, 6, 0xbc, 0x0a}));
  char text[64];
  fm_frequency_text(1017, text, sizeof(text));
  EXPECT_STREQ(text, "Searching Freq:101.7MHz");
  fm_frequency_text(875, text, sizeof(text));
  EXPECT_STREQ(text, "Searching Freq:87.5MHz");
  // A lower value is the stronger signal here: 1 to 105 passes, while zero and negative values
  // fail.
  struct Case {
    int rssi;
    bool passes;
  } cases[] = {{105, true}, {106, false}, {0, false}, {1, true}, {-3, false}};
  for (const Case& c : cases) EXPECT_EQ(fm_strength_passes(c.rssi), c.passes) << c.rssi;
}

TEST_F(FmTest, StationFoundAndStrongEnoughPasses) {
  root_.Write("/sys/class/switch/h2w/state", "1\n");
  Receiver(1017, 105);
  EXPECT_EQ(test_fm_start(), RL_PASS);
  EXPECT_EQ(Verdict(18), RL_PASS);
  EXPECT_EQ(Requests(), (std::vector<std::string>{"FM_POWERUP", "FM_SEEK", "FM_TUNE", "FM_GETRSSI", "FM_POWERDOWN"}));
  // 875 is 3 * 256 + 107, so the last two bytes are 107 and 3. Power-up and seek both start from
  // 87.5 MHz, and the tune block must carry the station found, 1017.
  EXPECT_EQ(Block("FM_POWERUP"), (std::vector<uint8_t>{0, 1, 1, 0, 875 & 0xff, 875 >> 8}));
  EXPECT_EQ(Block("FM_SEEK"), (std::vector<uint8_t>{0, 1, 1, 0, 1, 4, 875 & 0xff, 875 >> 8}));
  EXPECT_EQ(Block("FM_TUNE"), (std::vector<uint8_t>{0, 1, 1, 0, 1017 & 0xff, 1017 >> 8}));
  EXPECT_EQ(Block("FM_POWERDOWN"), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(CountLogs("mmitest new freq write=1017"), 1);
}

TEST_F(FmTest, WeakOrUnreadableStrengthFails) {
  root_.Write("/sys/class/switch/h2w/state", "1\n");
  Receiver(1017, 106);
  EXPECT_EQ(test_fm_start(), RL_FAIL);
  // The strength is set to 50, which would pass, so the second failure can come only from the
  // failed read.
  apt::FailNextDeviceCall("FM_GETRSSI", EIO);
  Receiver(1017, 50);
  EXPECT_EQ(test_fm_start(), RL_FAIL);
  EXPECT_EQ(CountLogs("FM get rssi faild"), 1);
}

TEST_F(FmTest, FailedSeekStopsWithTheReceiverPowered) {
  // State 2 counts as a plugged headset just as 1 does; otherwise the item would not reach the
  // receiver.
  root_.Write("/sys/class/switch/h2w/state", "2\n");
  Receiver(1017, 50);
  apt::FailNextDeviceCall("FM_SEEK", ETIMEDOUT);
  EXPECT_EQ(test_fm_start(), RL_FAIL);
  EXPECT_EQ(Requests(), (std::vector<std::string>{"FM_POWERUP", "FM_SEEK"}));
}

TEST_F(FmTest, OperatorFailWhileTheHeadsetIsOut) {
  root_.Write("/sys/class/switch/h2w/state", "0\n");
  Receiver(1017, 50);
  auto item = std::async(std::launch::async, [] { return test_fm_start(); });
  // Seeing this log line first shows that the item is held up by the missing headset when the
  // power key arrives.
  hang_guard::AwaitTrue([&] { return CountLogs("mmitest headset out") != 0; },
                          R"(CountLogs("mmitest headset out") != 0)");
  AwaitButtonWait();
  PressKey(KEY_POWER);
  EXPECT_EQ(item.get(), RL_FAIL);
  EXPECT_TRUE(Requests().empty());
}

TEST_F(FmTest, NoSwitchNoJackNameFailsAtOnceAndTheJackDeviceWay) {
  EXPECT_EQ(test_fm_start(), RL_FAIL);
  EXPECT_EQ(CountLogs("mmitest headset check failed"), 1);
  // With no switch file, the item finds the jack by this configured name, which must equal the
  // name of the input device added below.
  strcpy(factory_config().sensor_name[4], "sim-jack");
  root_.AddInputDevice(1, "sim-jack", "key 1\n");
  Receiver(1017, 50);
  auto item = std::async(std::launch::async, [] { return test_fm_start(); });
  // The item starts on its own thread and may not be listening yet, so the injection is repeated
  // until it reports success.
  hang_guard::AwaitTrue([&] { return apt::InjectInputEvent("/dev/input/event1", EV_SW, SW_HEADPHONE_INSERT, 1); },
                          R"(apt::InjectInputEvent("/dev/input/event1", EV_SW, SW_HEADPHONE_INSERT, 1))");
  EXPECT_EQ(item.get(), RL_PASS);
}

}  // namespace
}  // namespace mmibench_testing
