// The key queue, the button waits, the input loop and the touch mapping, driven one event
// at a time.
#include <linux/input.h>

#include <atomic>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "android/log_testing.h"
#include "android_platform/clock.h"
#include "android_platform/devices.h"
#include "android_platform/devices_testing.h"
#include "cutils/properties.h"
#include "factory_test/common/testing/factory_root.h"
#include "factory_test/mmibench/config.h"
#include "factory_test/mmibench/startup.h"
#include "factory_test/mmibench/touch.h"
#include "factory_test/mmibench/ui.h"
#include "factory_test/mmibench/ui_internal.h"
#include "gtest/gtest.h"
#include "sys/system_properties_testing.h"
#include "testing/hang_guard.h"

namespace {

class UiKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_testing::ClearLogRecords();
    ui_exit();
    clear_factory_config();
    ui_set_layout(ui_compute_layout(720, 1280));
  }
  void TearDown() override {
    ui_exit();
    android_platform::SetTimeScale(0);
  }
  static bool WaitingForKey() {
    for (const auto& r : platform_testing::LogRecordsWithTag("FACTORY")) {
      if (r.text.find("mmitest waite key") != std::string::npos) return true;
    }
    return false;
  }
  // Feeds `keys` once the button wait has emptied the queue and started waiting.
  std::thread FeedAfterWaitStarts(std::vector<int> keys) {
    return std::thread([keys] {
      hang_guard::AwaitTrue([&] { return WaitingForKey(); }, R"(WaitingForKey())");
      for (int code : keys) {
        input_event e{};
        e.type = EV_KEY;
        e.code = static_cast<uint16_t>(code);
        e.value = 1;
        ui_process_event(-1, &e);
      }
    });
  }
  static void Process(int fd, uint16_t type, uint16_t code, int32_t value) {
    input_event e{};
    e.type = type;
    e.code = code;
    e.value = value;
    ui_process_event(fd, &e);
  }
};

TEST_F(UiKeysTest, ButtonWaitsAcceptKeysByLabelSet) {
  struct Case {
    const char *left, *middle, *right;
    int hide;
    std::vector<int> keys;
    int verdict;
    int code;
  } cases[] = {
      {nullptr, nullptr, "Fail", 0, {115, 107, 105, 110, 30, 116}, 2, 116},
      {nullptr, nullptr, "Fail", 0, {114}, 1, 114},  // a posted PASS still counts
      {"Pass", nullptr, "Fail", 1, {114, 105, 116}, 2, 116},
      {"Pass", "Next", "Fail", 0, {115}, 5, 115},
      {"Pass", "Next", "Fail", 0, {107}, 4, 107},
      {"Pass", "Next", "Fail", 0, {158}, 0, 158},
      {"Pass", "Next", "Fail", 0, {105}, 1, 105},
      {"Pass", "Next", "Fail", 0, {114}, 1, 114},
      {"Pass", "Next", "Fail", 0, {106}, 2, 106},
      {"Pass", nullptr, nullptr, 0, {106, 116}, 2, 116},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (bool verdict : {true, false}) {
      platform_testing::ClearLogRecords();
      hide_pass_button = c.hide;
      std::thread feeder = FeedAfterWaitStarts(c.keys);
      int got = verdict ? ui_handle_button(c.left, c.middle, c.right)
                        : ui_wait_button(c.left, c.middle, c.right);
      feeder.join();
      EXPECT_EQ(got, verdict ? c.verdict : c.code) << "case " << n;
      EXPECT_EQ(hide_pass_button.load(), 0);
    }
    ++n;
  }
}

TEST_F(UiKeysTest, AcceptedKeysAreLogged) {
  std::thread feeder = FeedAfterWaitStarts({116});
  EXPECT_EQ(ui_handle_button("Pass", nullptr, "Fail"), 2);
  feeder.join();
  bool logged = false;
  for (const auto& r : platform_testing::LogRecordsWithTag("FACTORY")) {
    logged |= r.text == "ui_handle_button: mmitest keyP solved\n";
  }
  EXPECT_TRUE(logged);
}

TEST_F(UiKeysTest, WaitKeyTimesOutOnScaledMonotonicTime) {
  android_platform::SetTimeScale(0.0005);  // 20 s become 10 ms
  EXPECT_EQ(ui_wait_key(), KEY_TIMEOUT);
  ui_push_result(3);  // only wakes
  EXPECT_EQ(ui_wait_key(), KEY_TIMEOUT);
  ui_push_result(0);
  ui_push_result(1);
  ui_push_result(2);
  EXPECT_EQ(ui_wait_key(), KEY_BACK);
  EXPECT_EQ(ui_wait_key(), KEY_VOLUMEDOWN);
  EXPECT_EQ(ui_wait_key(), KEY_POWER);
}

TEST_F(UiKeysTest, KeyEventsTrackballAndFullQueue) {
  android_platform::SetTimeScale(0.0005);
  Process(-1, EV_KEY, KEY_VOLUMEUP, 1);
  Process(-1, EV_KEY, KEY_VOLUMEUP, 0);
  Process(-1, EV_KEY, 800, 1);  // beyond the key table
  EXPECT_EQ(ui_key_state(KEY_VOLUMEUP), 0);
  EXPECT_EQ(ui_wait_key(), KEY_VOLUMEUP);
  EXPECT_EQ(ui_wait_key(), KEY_TIMEOUT);

  Process(-1, EV_REL, REL_Y, 4);
  EXPECT_EQ(ui_wait_key(), KEY_DOWN);
  Process(-1, EV_REL, REL_Y, 2);
  Process(-1, EV_REL, REL_X, 9);
  Process(-1, EV_REL, REL_Y, 2);
  EXPECT_EQ(ui_wait_key(), KEY_DOWN);
  Process(-1, EV_REL, REL_Y, -3);
  Process(-1, EV_MSC, 0, 0);  // restarts the sum
  Process(-1, EV_REL, REL_Y, -3);
  EXPECT_EQ(ui_wait_key(), KEY_TIMEOUT);
  Process(-1, EV_REL, REL_Y, -1);
  EXPECT_EQ(ui_wait_key(), KEY_UP);
  // A key between two trackball moves is queued and leaves the sum as it stands.
  Process(-1, EV_REL, REL_Y, 2);
  Process(-1, EV_KEY, KEY_VOLUMEDOWN, 1);
  Process(-1, EV_REL, REL_Y, 2);
  EXPECT_EQ(ui_wait_key(), KEY_VOLUMEDOWN);
  EXPECT_EQ(ui_wait_key(), KEY_DOWN);

  for (int i = 0; i < 300; ++i) ui_push_result(2);
  int taken = 0;
  while (ui_wait_key() != KEY_TIMEOUT) ++taken;
  EXPECT_EQ(taken, 256);
}

class TouchTest : public UiKeysTest {
 protected:
  void SetUp() override {
    UiKeysTest::SetUp();
    android_platform::SetTimeScale(0.0005);
    root_.AddInputDevice(1, "sim-touch", "abs 53 0 720\nabs 54 0 1280\n");
    root_.AddInputDevice(2, "keys", "key 114 115 116\n");
    touch_fd_ = android_platform::DeviceOpen("/dev/input/event1", O_RDONLY);
    keys_fd_ = android_platform::DeviceOpen("/dev/input/event2", O_RDONLY);
    ASSERT_GE(touch_fd_, 0);
  }
  void TearDown() override {
    android_platform::DeviceClose(touch_fd_);
    android_platform::DeviceClose(keys_fd_);
    UiKeysTest::TearDown();
  }
  void TapTypeB(int x, int y) {
    Process(touch_fd_, EV_ABS, ABS_MT_TRACKING_ID, 7);
    Process(touch_fd_, EV_ABS, ABS_MT_POSITION_X, x);
    Process(touch_fd_, EV_ABS, ABS_MT_POSITION_Y, y);
    Process(touch_fd_, EV_SYN, SYN_REPORT, 0);
    Process(touch_fd_, EV_ABS, ABS_MT_TRACKING_ID, -1);
    Process(touch_fd_, EV_SYN, SYN_REPORT, 0);
  }
  factory_testing::FactoryRoot root_{false};
  int touch_fd_ = -1;
  int keys_fd_ = -1;
};

TEST_F(TouchTest, TouchOnTheSecondMenuRowGivesKeyTwo) {
  TapTypeB(300, 118 + 79 + 40);
  EXPECT_EQ(ui_wait_key(), 2);
  EXPECT_EQ(ui_wait_key(), KEY_TIMEOUT);
  TapTypeB(300, 50);  // in the title: no key
  EXPECT_EQ(ui_wait_key(), KEY_TIMEOUT);
  TapTypeB(90, 1280 - 72);
  EXPECT_EQ(ui_wait_key(), KEY_VIR_PASS);
  TapTypeB(710, 1270);
  EXPECT_EQ(ui_wait_key(), KEY_VIR_FAIL);
}

TEST_F(TouchTest, ContactReportsEndTheTouchAndEmptyTheQueue) {
  ui_push_result(2);
  Process(touch_fd_, EV_ABS, ABS_MT_POSITION_X, 360);
  Process(touch_fd_, EV_ABS, ABS_MT_POSITION_Y, 1280 - 72);
  Process(touch_fd_, EV_SYN, SYN_MT_REPORT, 0);
  Process(touch_fd_, EV_SYN, SYN_REPORT, 0);
  EXPECT_EQ(ui_wait_key(), KEY_VIR_NEXT_PAGE);  // the queued 116 was emptied
  EXPECT_EQ(ui_wait_key(), KEY_TIMEOUT);
}

TEST_F(TouchTest, KeyDevicesPassThroughUnchanged) {
  Process(keys_fd_, EV_ABS, ABS_MT_POSITION_X, 360);
  Process(keys_fd_, EV_SYN, SYN_REPORT, 0);
  Process(keys_fd_, EV_KEY, KEY_POWER, 1);
  EXPECT_EQ(ui_wait_key(), KEY_POWER);
  EXPECT_TRUE(touch_virtual_keys(keys_fd_).empty());
}

TEST_F(TouchTest, BoardVirtualKeysComeFirstWhenAMenuKeyIsConfigured) {
  FactoryConfig& config = factory_config();
  snprintf(config.key_info[0].name, kNameBytes, "Menu");
  config.key_count = 1;
  root_.Write("/sys/board_properties/virtualkeys.sim-touch",
              "# board keys\n0x01:139:100:1300:200:100\n");
  Process(touch_fd_, EV_SYN, SYN_REPORT, 0);
  std::vector<virtual_key> keys = touch_virtual_keys(touch_fd_);
  ASSERT_EQ(keys.size(), 16u);
  EXPECT_EQ(keys[0].key, 139);
  EXPECT_EQ(keys[1].key, 1);
}

// Start-up starts the input thread before it reads the configuration, and the thread builds
// a touch panel's virtual keys, from the key table, at the panel's first event. A tap in
// between must not find the table half read: the thread takes it only once the table is
// complete, so the board's keys, which come first, are there.
TEST_F(UiKeysTest, ATapBeforeTheConfigurationIsReadFindsTheBoardKeys) {
  namespace apt = android_platform_testing;
  factory_testing::FactoryRoot root(false);
  platform_testing::ClearSystemProperties();
  android_platform::SetTimeScale(0.25);  // the key wait gives up after 5 s
  root.AddFramebuffer(720, 1280);
  root.AddInputDevice(1, "sim-touch", "abs 53 0 720\nabs 54 0 1280\n");
  // A board key over the seventh menu row.
  root.Write("/sys/board_properties/virtualkeys.sim-touch", "0x01:139:360:600:200:100\n");
  root.Write("/vendor/etc/PCBA.conf", "key\tMenu\t139\n");
  property_set("qemu.hw.mainkeys", "1");

  ui_hold_input();
  ASSERT_EQ(ui_init(), 0);
  const char* touch = "/dev/input/event1";
  for (auto [type, code, value] : {std::tuple<int, int, int>{EV_ABS, ABS_MT_TRACKING_ID, 7},
                                   {EV_ABS, ABS_MT_POSITION_X, 360},
                                   {EV_ABS, ABS_MT_POSITION_Y, 600},
                                   {EV_SYN, SYN_REPORT, 0},
                                   {EV_ABS, ABS_MT_TRACKING_ID, -1},
                                   {EV_SYN, SYN_REPORT, 0}}) {
    ASSERT_TRUE(apt::InjectInputEvent(touch, static_cast<uint16_t>(type), static_cast<uint16_t>(code), value));
  }
  // Either the thread is held, or it has taken the tap already.
  hang_guard::AwaitTrue([] { return ui_input_held() || ui_internal::key_queue().Size() > 0; },
                        "the held input thread, or the tap's key");
  EXPECT_EQ(parse_config(), 0);
  ui_release_input();
  EXPECT_EQ(ui_wait_key(), 139);
  EXPECT_EQ(factory_config().key_count, 1);
  ui_exit();
}

}  // namespace
