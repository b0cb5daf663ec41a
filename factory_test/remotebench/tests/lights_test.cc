#include "factory_test/remotebench/lights.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "android/log_testing.h"
#include "android_platform/clock.h"
#include "android_platform/shell.h"
#include "android_platform/sysfs.h"
#include "factory_test/common/testing/factory_root.h"
#include "factory_test/remotebench/testing/fake_hal_modules.h"
#include "factory_test/remotebench/tests/frame.h"

namespace remotebench {
namespace {

using remotebench_testing::FakeHalModules;
using remotebench_testing::Logged;

class DeviceLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    remotebench_testing::ResetStandIns(0.001);
  }
  void TearDown() override { android_platform::SetTimeScale(1.0); }

  void AddPowerFiles(const std::string& dir, const std::vector<std::string>& names) {
    for (const std::string& n : names) root_.Write(dir + "/" + n, "");
  }
  void AddLeds() {
    for (const char* c : {"red", "green", "blue"}) root_.Write(std::string("/sys/class/leds/") + c + "/brightness", "");
  }
  std::vector<std::string> LedWrites() {
    std::vector<std::string> out;
    for (const auto& w : android_platform_testing::AttributeWrites()) out.push_back(w.path + "=" + w.text);
    return out;
  }

  factory_testing::FactoryRoot root_{false};
  FakeHalModules hal_;
  PowerFiles power_;
};

TEST_F(DeviceLayerTest, OpenSetsTheScreenOnAndLightsCarryTheBrightnessInEachColour) {
  AddPowerFiles("/sys/power", {"wake_lock", "wake_unlock", "state"});
  Lights lights(hal_.Loader(), &power_);
  ASSERT_EQ(lights.lightOpen(), 0);
  EXPECT_EQ(root_.Read("/sys/power/state"), "on");
  EXPECT_EQ(lights.lightOpen(), 0);
  EXPECT_TRUE(Logged("ligth alread opened!"));
  EXPECT_EQ(hal_.lookups, (std::vector<std::string>{"lights"}));

  EXPECT_EQ(lights.lightSetLCD(50), 0);
  EXPECT_EQ(lights.lightSetKeypad(255), 0);
  ASSERT_EQ(hal_.light_calls.size(), 2u);
  EXPECT_EQ(hal_.light_calls[0].light, "backlight");
  EXPECT_EQ(hal_.light_calls[0].state.color, 0xff323232u);
  EXPECT_EQ(hal_.light_calls[0].state.flashMode, 0);
  EXPECT_EQ(hal_.light_calls[1].light, "buttons");
  EXPECT_EQ(hal_.light_calls[1].state.color, 0xffffffffu);
  // The display backlight takes the keyboard backlight with it, through the shell.
  EXPECT_EQ(android_platform_testing::ShellCommands(),
            (std::vector<std::string>{"echo 0  > /sys/class/leds/keyboard-backlight/brightness"}));
  EXPECT_TRUE(Logged("set LCD backlight( 50 ) OK."));
}

TEST_F(DeviceLayerTest, MissingModuleDevicesAndFailuresAreReported) {
  AddPowerFiles("/sys/power", {"wake_lock", "wake_unlock", "state"});
  hal_.absent_modules.insert("lights");
  Lights absent(hal_.Loader(), &power_);
  EXPECT_EQ(absent.lightOpen(), -1);
  EXPECT_TRUE(Logged("hw_get_module('lights') error: -2"));
  EXPECT_EQ(absent.set_light(0, 10), -1);
  EXPECT_TRUE(Logged("light not opened!"));

  hal_.absent_modules.clear();
  hal_.missing_devices.insert("buttons");
  hal_.light_results["backlight"] = -5;
  Lights lights(hal_.Loader(), &power_);
  ASSERT_EQ(lights.lightOpen(), 0);
  EXPECT_EQ(lights.lightSetButtons(10), -1);
  EXPECT_TRUE(Logged("No buttons light device"));
  EXPECT_EQ(lights.lightSetLCD(10), -5);
  EXPECT_TRUE(Logged("W lightSetLCD(): set LCD backlight( 10 ) Fail(-5)!"));

  EXPECT_EQ(lights.lightClose(), 0);
  EXPECT_EQ(lights.lightSetLCD(10), -1);
  EXPECT_TRUE(Logged("No LCD light device"));
  ASSERT_EQ(lights.lightOpen(), 0);  // loads the module again
  EXPECT_EQ(hal_.lookups.size(), 3u);
}

TEST_F(DeviceLayerTest, RgbLedWrites) {
  AddLeds();
  EXPECT_EQ(lightSetRgb(1, 1), 0);
  EXPECT_EQ(LedWrites(), (std::vector<std::string>{"/sys/class/leds/green/brightness=200"}));
  android_platform_testing::ResetAttributes();
  EXPECT_EQ(lightSetRgb(2, 0), 0);
  EXPECT_EQ(LedWrites(), (std::vector<std::string>{"/sys/class/leds/red/brightness=0",
                                                   "/sys/class/leds/green/brightness=0",
                                                   "/sys/class/leds/blue/brightness=0"}));
  android_platform_testing::ResetAttributes();
  EXPECT_EQ(lightSetRgb(0, 5), 0);
  EXPECT_EQ(lightSetRgb(3, 1), 0);
  EXPECT_TRUE(LedWrites().empty());

  std::filesystem::remove_all(root_.Host("/sys/class/leds/blue"));
  EXPECT_EQ(lightSetRgb(0, 1), -1);
  EXPECT_TRUE(LedWrites().empty());
}

TEST_F(DeviceLayerTest, LedSetValueLogsAMissingFile) {
  LedSetValue("/sys/class/leds/none/brightness", 3);
  EXPECT_TRUE(Logged("open /sys/class/leds/none/brightness failed!"));
}

TEST_F(DeviceLayerTest, FlashGoesThroughTheShellAndReportsItsStatus) {
  root_.Write("/sys/class/misc/kwel_flash/test", "");
  EXPECT_EQ(flashlightSetValue(0x0a), 0);
  EXPECT_EQ(root_.Read("/sys/class/misc/kwel_flash/test"), "0x0a\n");
  EXPECT_TRUE(Logged("cmd = echo 0x0a > /sys/class/misc/kwel_flash/test,ret = 0"));
  std::filesystem::remove_all(root_.Host("/sys/class/misc"));
  EXPECT_EQ(flashlightSetValue(1), -1);
}

TEST_F(DeviceLayerTest, VibratorOnOffAndFailures) {
  Vibrator vib(hal_.Loader());
  ASSERT_EQ(vib.vibOpen(), 0);
  EXPECT_EQ(vib.vibOpen(), 0);
  EXPECT_EQ(hal_.lookups.size(), 1u);  // loaded once
  EXPECT_EQ(vib.vibTurnOn(3), 0);
  EXPECT_EQ(vib.vibTurnOff(), 0);
  hal_.vibrator_on_result = -5;
  hal_.vibrator_off_result = -5;
  EXPECT_EQ(vib.vibTurnOn(1), -1);
  EXPECT_TRUE(Logged("vibrator on error"));
  EXPECT_EQ(vib.vibTurnOff(), -1);
  EXPECT_EQ(hal_.vibrator_calls, (std::vector<std::string>{"on 3000", "off", "on 1000", "off"}));
  EXPECT_EQ(vib.vibClose(), 0);
}

TEST_F(DeviceLayerTest, VibratorLoadFailureIsRetriedOnTheNextOpen) {
  hal_.absent_modules.insert("vibrator");
  Vibrator vib(hal_.Loader());
  EXPECT_EQ(vib.vibOpen(), -1);
  EXPECT_TRUE(Logged("VIBRATOR load lib Fail"));
  EXPECT_EQ(vib.vibTurnOn(1), -1);
  hal_.absent_modules.clear();
  EXPECT_EQ(vib.vibOpen(), 0);
  EXPECT_EQ(hal_.lookups.size(), 2u);
}

TEST_F(DeviceLayerTest, WakeLockAndScreenStateOnTheFirstFileSet) {
  AddPowerFiles("/sys/power", {"wake_lock", "wake_unlock", "state"});
  EXPECT_EQ(power_.acquire_wake_lock(2, "wl_remotebench"), 22);
  EXPECT_EQ(power_.acquire_wake_lock(1, "wl_remotebench"), 14);
  EXPECT_EQ(power_.release_wake_lock("wl_remotebench"), 14);
  EXPECT_EQ(power_.set_screen_state(0), 0);
  EXPECT_EQ(root_.Read("/sys/power/wake_lock"), "wl_remotebench");
  EXPECT_EQ(root_.Read("/sys/power/wake_unlock"), "wl_remotebench");
  EXPECT_EQ(root_.Read("/sys/power/state"), "mem");
}

TEST_F(DeviceLayerTest, FallbackFileSetUsesItsOwnWords) {
  AddPowerFiles("/sys/power", {"wake_lock", "wake_unlock"});
  AddPowerFiles("/sys/android_power", {"acquire_partial_wake_lock", "release_wake_lock", "request_state"});
  testing::internal::CaptureStderr();
  EXPECT_EQ(power_.set_screen_state(1), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "fatal error opening \"/sys/power/state\"\n");
  EXPECT_EQ(power_.set_screen_state(0), 0);
  EXPECT_EQ(root_.Read("/sys/android_power/request_state"), "wakestandby");
  EXPECT_EQ(power_.acquire_wake_lock(1, "x"), 1);
  EXPECT_EQ(root_.Read("/sys/android_power/acquire_partial_wake_lock"), "x");
}

TEST_F(DeviceLayerTest, UnusablePowerFilesReturnTheRecordedError) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(power_.set_screen_state(1), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "fatal error opening \"/sys/power/wake_lock\"\n"
            "fatal error opening \"/sys/android_power/acquire_partial_wake_lock\"\n");
  EXPECT_TRUE(Logged("Failed setting last user activity: g_error=2"));
  EXPECT_EQ(power_.acquire_wake_lock(1, "wl"), ENOENT);
  EXPECT_EQ(power_.release_wake_lock("wl"), ENOENT);
  // Opened once, whatever the outcome: files that appear later are not used.
  AddPowerFiles("/sys/power", {"wake_lock", "wake_unlock", "state"});
  EXPECT_EQ(power_.acquire_wake_lock(1, "wl"), ENOENT);
}

}  // namespace
}  // namespace remotebench
