// The headset item on the simulated phone with the Python fake modem on channel 0: both ways
// of watching the jack, the audio loop commands as the modem received them, the hidden PASS
// while no headset is inserted, and three button changes that pass the item.
#include "factory_test/mmibench/headset.h"

#include <future>
#include <memory>

#include "android_platform/devices.h"
#include "android_platform/devices_testing.h"
#include "android_platform/sysfs.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/modem_channel.h"
#include "factory_test/mmibench/testing/fake_modem_process.h"
#include "factory_test/mmibench/tests/modem_fixture.h"
#include "testing/hang_guard.h"

namespace mmibench_testing {
namespace {

namespace apt = android_platform_testing;

class HeadsetTest : public ModemPhoneTest {
 protected:
  // Injects into `device` once the watch has opened it.
  static void Inject(const std::string& device, std::initializer_list<input_event> events) {
    for (const input_event& e : events) {
      hang_guard::AwaitTrue([&] { return apt::InjectInputEvent(device, e.type, e.code, e.value); },
                              R"(apt::InjectInputEvent(device, e.type, e.code, e.value))");
    }
  }
  static input_event Ev(int type, int code, int value) {
    input_event e{};
    e.type = static_cast<uint16_t>(type);
    e.code = static_cast<uint16_t>(code);
    e.value = value;
    return e;
  }
};

TEST_F(HeadsetTest, NodeWithoutMicRoutesTheLoopAndThreeButtonChangesPass) {
  root_.Write(kJackSwitchNode, "2\n");
  root_.AddInputDevice(1, "headset-keyboard", "key 226\n");
  auto item = std::async(std::launch::async, [] { return test_headset_start(); });
  Inject("/dev/input/event1", {Ev(EV_KEY, KEY_MEDIA, 1), Ev(EV_KEY, KEY_MEDIA, 0), Ev(EV_KEY, KEY_MEDIA, 1)});
  EXPECT_EQ(item.get(), RL_PASS);
  EXPECT_EQ(Verdict(13), RL_PASS);
  EXPECT_EQ(Loops(), (std::vector<std::string>{"1,4,8,2,3,0", "4,,,,,,4,1", "0,4,8,2,3,0"}));
  EXPECT_EQ(hide_pass_button.load(), 0);
}

TEST_F(HeadsetTest, NodeWithoutHeadsetHidesPass) {
  root_.Write(kJackSwitchNode, "0\n");
  root_.AddInputDevice(1, "headset-keyboard", "key 226\n");
  auto item = std::async(std::launch::async, [] { return test_headset_start(); });
  AwaitLoop("0,0,0,0,0,0");
  PressKey(KEY_VOLUMEDOWN);  // ignored while PASS is hidden
  PressKey(KEY_POWER);
  EXPECT_EQ(item.get(), RL_FAIL);
  EXPECT_EQ(Loops().back(), "0,2,8,2,3,0");
}

TEST_F(HeadsetTest, NodeHeadsetWithMicThenUnplugged) {
  apt::ScriptAttribute(kJackSwitchNode, {"1", "1", "0"});
  root_.Write(kJackSwitchNode, "1\n");
  root_.AddInputDevice(1, "headset-keyboard", "key 226\n");
  auto item = std::async(std::launch::async, [] { return test_headset_start(); });
  AwaitLoop("0,0,0,0,0,0");
  PressKey(KEY_POWER);
  EXPECT_EQ(item.get(), RL_FAIL);
  EXPECT_EQ(Loops(), (std::vector<std::string>{"1,2,8,2,3,0", "4,,,,,,4,4", "0,0,0,0,0,0", "0,2,8,2,3,0"}));
}

TEST_F(HeadsetTest, EventWayJackAndButton) {
  strcpy(factory_config().sensor_name[5], "sim-hs-key");
  strcpy(factory_config().sensor_name[4], "sim-jack");
  root_.AddInputDevice(1, "sim-hs-key", "key 226\n");
  root_.AddInputDevice(2, "sim-jack", "key 1\n");
  auto item = std::async(std::launch::async, [] { return test_headset_start(); });
  Inject("/dev/input/event2", {Ev(EV_SW, SW_HEADPHONE_INSERT, 1), Ev(EV_SW, SW_MICROPHONE_INSERT, 1),
                               Ev(EV_SYN, SYN_REPORT, 0)});
  AwaitLoop("4,,,,,,4,4");
  Inject("/dev/input/event1", {Ev(EV_KEY, KEY_MEDIA, 1), Ev(EV_SYN, SYN_REPORT, 0), Ev(EV_KEY, KEY_MEDIA, 0),
                               Ev(EV_SYN, SYN_REPORT, 0), Ev(EV_KEY, KEY_MEDIA, 1), Ev(EV_SYN, SYN_REPORT, 0)});
  EXPECT_EQ(item.get(), RL_PASS);
  EXPECT_EQ(Loops(), (std::vector<std::string>{"0,0,0,0,0,0", "1,1,8,2,3,0", "4,,,,,,4,4", "0,1,8,2,3,0"}));
}

TEST_F(HeadsetTest, EventWaySwitchWithoutSyncChangesNothingAndEmptyKeyNameWatchesTheJack) {
  strcpy(factory_config().sensor_name[4], "sim-jack");
  root_.AddInputDevice(1, "sim-jack", "key 1\n");
  auto item = std::async(std::launch::async, [] { return test_headset_start(); });
  Inject("/dev/input/event1", {Ev(EV_SW, SW_HEADPHONE_INSERT, 1)});
  hang_guard::AwaitTrue([&] { return CountLogs("headset event:") >= 1; },
                          R"(CountLogs("headset event:") >= 1)");
  EXPECT_TRUE(Loops().empty());
  EXPECT_EQ(CountLogs("get headset keyboard event  failed"), 1);
  Inject("/dev/input/event1", {Ev(EV_SW, SW_HEADPHONE_INSERT, 0), Ev(EV_SYN, SYN_REPORT, 0)});
  AwaitLoop("0,0,0,0,0,0");
  PressKey(KEY_POWER);
  EXPECT_EQ(item.get(), RL_FAIL);
}

TEST_F(HeadsetTest, EventWayMissingDevicePostsFail) {
  strcpy(factory_config().sensor_name[4], "no-such-jack");
  EXPECT_EQ(test_headset_start(), RL_FAIL);
}

}  // namespace
}  // namespace mmibench_testing
