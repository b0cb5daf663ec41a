#include "factory_test/mmibench/output_items.h"

#include <linux/input.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "android/log_testing.h"
#include "android_platform/clock.h"
#include "android_platform/shell.h"
#include "android_platform/sysfs.h"
#include "factory_test/common/testing/factory_root.h"
#include "factory_test/mmibench/config.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/result_files.h"
#include "factory_test/mmibench/ui.h"
#include "gtest/gtest.h"
#include "testing/hang_guard.h"

namespace {

namespace apt = android_platform_testing;

bool Waiting() {
  for (const auto& r : platform_testing::LogRecordsWithTag("FACTORY")) {
    if (r.text.find("mmitest waite key") != std::string::npos) return true;
  }
  return false;
}

class OutputItemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_testing::ClearLogRecords();
    apt::ResetAttributes();
    apt::ResetShell();
    clear_factory_config();
    memset(phone_bin, 0, sizeof(phone_bin));
    pcba_phone = 0;
    android_platform::SetTimeScale(0.001);
    ui_set_layout(ui_compute_layout(720, 1280));
  }
  void TearDown() override { android_platform::SetTimeScale(0); }
  // Answers the item's button wait with `key` once it waits, after `before` ran.
  std::thread Answer(int key) {
    return std::thread([key] {
      hang_guard::AwaitTrue([&] { return Waiting(); }, R"(Waiting())");
      input_event e{};
      e.type = EV_KEY;
      e.code = static_cast<uint16_t>(key);
      e.value = 1;
      ui_process_event(-1, &e);
    });
  }
  std::vector<std::string> Writes(const std::string& path) {
    std::vector<std::string> texts;
    for (const auto& w : apt::AttributeWrites()) {
      if (w.path == path) texts.push_back(w.text);
    }
    return texts;
  }
  factory_testing::FactoryRoot root_{false};
};

TEST_F(OutputItemsTest, BacklightStepsWithoutAKeyBacklight) {
  root_.Write("/sys/class/backlight/kwel_backlight/max_brightness", "255\n");
  root_.Write("/sys/class/backlight/kwel_backlight/brightness", "");
  root_.Write("/sys/class/timed_output/vibrator/enable", "");
  std::thread answer = Answer(KEY_VOLUMEDOWN);
  EXPECT_EQ(test_vb_bl_start(), RL_PASS);
  answer.join();
  EXPECT_EQ(Writes("/sys/class/backlight/kwel_backlight/brightness"),
            (std::vector<std::string>{"255", "127", "63", "31", "15", "255"}));
  EXPECT_TRUE(Writes("/sys/class/leds/keyboard-backlight/brightness").empty());  // no file
  EXPECT_EQ(Writes("/sys/class/timed_output/vibrator/enable"), (std::vector<std::string>{"2500"}));
  EXPECT_EQ(phone_bin[4 * kVibratorCase + 3], RL_PASS);
  EXPECT_EQ(phone_bin[4 * kBacklightCase + 3], RL_PASS);
}

TEST_F(OutputItemsTest, BackKeyStoresNothing) {
  std::thread answer = Answer(KEY_BACK);
  EXPECT_EQ(test_vb_bl_start(), 0);
  answer.join();
  EXPECT_EQ(phone_bin[4 * kVibratorCase + 3], 0);
}

TEST_F(OutputItemsTest, FlashlightModes) {
  // Case 8 configured 0: no light turns on, both are switched off at the end.
  std::thread answer = Answer(KEY_POWER);
  EXPECT_EQ(test_flashlight_start(), RL_FAIL);
  answer.join();
  for (const std::string& c : apt::ShellCommands()) EXPECT_EQ(c.find("0x10"), std::string::npos) << c;
  EXPECT_EQ(phone_bin[4 * kFlashlightCase + 3], RL_FAIL);

  // Flashing: light 1 goes on before the verdict.
  apt::ResetShell();
  platform_testing::ClearLogRecords();
  factory_config().case_support[kFlashCase] = {kFlashCase, 1};
  std::thread flashing([] {
    hang_guard::AwaitTrue([&] { return Waiting(); }, R"(Waiting())");
    hang_guard::AwaitTrue(
        [] {
          bool on = false;
          for (const std::string& c : apt::ShellCommands()) on |= c == "echo 0x10 > /sys/class/misc/kwel_flash/test";
          return on;
        },
        "the flash's switch-on command");
    ui_push_result(1);
  });
  EXPECT_EQ(test_flashlight_start(), RL_PASS);
  flashing.join();
  auto commands = apt::ShellCommands();
  EXPECT_EQ(commands.back(), "echo 0x21 > /sys/class/misc/kwel_flash/test");
}

TEST_F(OutputItemsTest, EmmcCapacityAndFailures) {
  EXPECT_EQ(test_emmc_start(), RL_FAIL);  // no device
  root_.Write("/sys/block/mmcblk0/size", "");
  EXPECT_EQ(test_emmc_start(), RL_FAIL);  // empty size
  root_.Write("/sys/block/mmcblk0/size", "2097152\n");
  platform_testing::ClearLogRecords();
  EXPECT_EQ(test_emmc_start(), RL_PASS);
  bool logged = false;
  for (const auto& r : platform_testing::LogRecordsWithTag("FACTORY")) {
    logged |= r.text == "test_emmc_start: sys/block/mmcblk0/size value = 2097152.000000, read_len = 8 \n";
  }
  EXPECT_TRUE(logged);
  EXPECT_EQ(phone_bin[4 * kEmmcCase + 3], RL_PASS);
  root_.Write("/sys/block/mmcblk0/size", "0x200000");  // any base of an unsigned conversion
  EXPECT_EQ(test_emmc_start(), RL_PASS);
}

}  // namespace
