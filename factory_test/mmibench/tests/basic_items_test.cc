#include "factory_test/mmibench/basic_items.h"

#include <linux/input.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "android/log_testing.h"
#include "android_platform/clock.h"
#include "android_platform/devices_testing.h"
#include "factory_test/common/graphics.h"
#include "factory_test/common/testing/factory_root.h"
#include "factory_test/common/testing/printed_by.h"
#include "factory_test/mmibench/config.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/result_files.h"
#include "factory_test/mmibench/ui.h"
#include "gtest/gtest.h"
#include "sys/system_properties_testing.h"
#include "testing/hang_guard.h"

namespace {

namespace apt = android_platform_testing;

int CountLogs(const std::string& part) {
  int n = 0;
  for (const auto& r : platform_testing::LogRecordsWithTag("FACTORY")) n += r.text.find(part) != std::string::npos;
  return n;
}

class BasicItemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_testing::ClearSystemProperties();
    platform_testing::ClearLogRecords();
    clear_factory_config();
    memset(phone_bin, 0, sizeof(phone_bin));
    pcba_phone = 0;
    android_platform::SetTimeScale(0.001);
    root_.AddFramebuffer(720, 1280);
    int init = -1;
    const std::string printed = factory_testing::PrintedBy([&] { init = ui_init(); });
    ASSERT_EQ(init, 0) << printed;
  }
  void TearDown() override {
    ui_exit();
    android_platform::SetFakeWallClock(nullptr);
    android_platform::SetTimeScale(0);
  }
  void AddKey(const char* name, int code, const char* display) {
    FactoryConfig& c = factory_config();
    key_entry& k = c.key_info[c.key_count++];
    k.key = code;
    snprintf(k.name, sizeof(k.name), "%s", name);
    snprintf(k.display, sizeof(k.display), "%s", display);
  }
  // Presses `codes` as key events, each once the item waits again.
  std::thread Press(std::vector<int> codes) {
    return std::thread([codes] {
      for (size_t i = 0; i < codes.size(); ++i) {
        hang_guard::AwaitTrue(
            [i] {
              return CountLogs("mmitest count=") >= static_cast<int>(i) &&
                     CountLogs("mmitest start") != 0;
            },
            "the item's wait for key " + std::to_string(i));
        input_event e{};
        e.type = EV_KEY;
        e.code = static_cast<uint16_t>(codes[i]);
        e.value = 1;
        ui_process_event(-1, &e);
      }
    });
  }
  factory_testing::FactoryRoot root_;
};

TEST_F(BasicItemsTest, KeysConfiguredTwiceAreMarkedByOnePress) {
  AddKey("Power", KEY_POWER, "Power Key");
  AddKey("VolumeUp", KEY_VOLUMEUP, "Volumeup Key");
  AddKey("Camera", KEY_VOLUMEUP, "Camera Key");
  std::thread press = Press({KEY_POWER, KEY_VOLUMEUP});
  EXPECT_EQ(test_key_start(), RL_PASS);
  press.join();
  EXPECT_EQ(phone_bin[4 * kKeyCase + 3], RL_PASS);
  EXPECT_EQ(CountLogs("mmitest count=3"), 1);
}

TEST_F(BasicItemsTest, NoKeyConfiguredPassesAtOnce) {
  EXPECT_EQ(test_key_start(), RL_PASS);
  EXPECT_EQ(CountLogs("mmitest key ="), 0);
  // "Test Pass!" in green on row 6: its band holds green pixels.
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(apt::ReadPng(apt::ScreenDumps().back(), &w, &h, &rgb));
  int green = 0;
  for (int y = 118 + 46 * 4; y < 118 + 46 * 5; ++y)
    for (int x = 0; x < w; ++x) green += rgb[(y * w + x) * 3 + 1] == 255 && rgb[(y * w + x) * 3] == 0;
  EXPECT_GT(green, 20);
}

TEST_F(BasicItemsTest, KeyWaitTimeOutFails) {
  AddKey("Power", KEY_POWER, "Power Key");
  AddKey("VolumeUp", KEY_VOLUMEUP, "Volumeup Key");
  std::thread press = Press({KEY_POWER});
  EXPECT_EQ(test_key_start(), RL_FAIL);  // volume up never comes: the 20 s wait runs out
  press.join();
  EXPECT_EQ(phone_bin[4 * kKeyCase + 3], RL_FAIL);
  EXPECT_EQ(factory_config().key_info[0].state, 1);
  EXPECT_EQ(factory_config().key_info[1].state, 0);
}

TEST_F(BasicItemsTest, LcdShowsFiveColoursThenTakesTheVerdict) {
  std::thread answer([] {
    hang_guard::AwaitTrue([&] { return CountLogs("mmitest waite key") != 0; },
                            R"(CountLogs("mmitest waite key") != 0)");
    ui_push_result(1);
  });
  EXPECT_EQ(test_lcd_start(), RL_PASS);
  answer.join();
  EXPECT_EQ(phone_bin[4 * kLcdCase + 3], RL_PASS);
  auto dumps = apt::ScreenDumps();
  ASSERT_GE(dumps.size(), 6u);
  const std::vector<std::vector<int>> colours = {{255, 255, 255}, {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  for (size_t i = 0; i < colours.size(); ++i) {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(apt::ReadPng(dumps[1 + i], &w, &h, &rgb));
    size_t mid = (static_cast<size_t>(h / 2) * w + w / 2) * 3;
    EXPECT_EQ((std::vector<int>{rgb[mid], rgb[mid + 1], rgb[mid + 2]}), colours[i]) << i;
  }
}

// A simulated clock whose seconds last `second_us` microseconds and that advances `step_us`
// at every reading.
void TickingClock(int64_t second_us, int64_t step_us, int64_t start_us) {
  auto now = std::make_shared<std::atomic<int64_t>>(start_us);
  android_platform::SetFakeWallClock([now, step_us] { return now->fetch_add(step_us); }, second_us);
}

TEST_F(BasicItemsTest, RtcWindow) {
  struct Case {
    int64_t second_us;
    int64_t start_us;  // where in its second the item starts
    int verdict;
  } cases[] = {{900000, 0, RL_PASS},        // three ticks of 0.9 s: 2.7 s
               {1000000, 500000, RL_PASS},  // 2.5 s
               {1000000, 0, RL_FAIL},       // started on a tick: 3.0 s is outside
               {1100000, 0, RL_FAIL},
               {600000, 0, RL_FAIL}};
  for (const Case& c : cases) {
    TickingClock(c.second_us, 997, c.start_us);
    EXPECT_EQ(test_rtc_start(), c.verdict) << c.second_us;
    EXPECT_EQ(phone_bin[4 * kRtcCase + 3], c.verdict);
  }
}

TEST_F(BasicItemsTest, VibratorWritesDecimalValue) {
  root_.Write("/sys/class/timed_output/vibrator/enable", "");
  EXPECT_EQ(enable_vibrator(500), 0);
  EXPECT_EQ(root_.Read("/sys/class/timed_output/vibrator/enable"), "500");
  EXPECT_EQ(enable_vibrator(0), 0);
  EXPECT_EQ(root_.Read("/sys/class/timed_output/vibrator/enable"), "0");
  std::filesystem::remove(root_.Host("/sys/class/timed_output/vibrator/enable"));
  EXPECT_EQ(enable_vibrator(5), -1);
}

}  // namespace
