#include "factory_test/remotebench/peripheral.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "android/log_testing.h"
#include "android_platform/clock.h"
#include "android_platform/shell.h"
#include "android_platform/sysfs.h"
#include "factory_test/common/graphics.h"
#include "factory_test/common/testing/factory_root.h"
#include "factory_test/common/testing/printed_by.h"
#include "factory_test/remotebench/tests/frame.h"
#include "factory_test/remotebench/testing/fake_hal_modules.h"
#include "testing/hang_guard.h"

namespace remotebench {
namespace {

class PeripheralTest : public ::testing::Test {
 protected:
  void SetUp() override {
    remotebench_testing::ResetStandIns(0.0001);
    root_.AddFramebuffer(720, 1280);
    // The phone's power files: opening the lights sets the screen on through them.
    for (const char* f : {"/sys/power/wake_lock", "/sys/power/wake_unlock", "/sys/power/state"}) root_.Write(f, "");
  }
  void TearDown() override {
    gr_exit();
    android_platform::SetTimeScale(1.0);
  }
  // The interactive tests start the screen, whose back end prints its framebuffer report;
  // the fixture keeps what the handler printed in printed_.
  int Lkbv(std::vector<uint8_t> payload) {
    std::memset(rsp_, 0, sizeof(rsp_));
    int result = -1;
    printed_ += factory_testing::PrintedBy(
        [&] { result = tests_.testLKBV(payload.data(), static_cast<int>(payload.size()), rsp_, sizeof(rsp_)); });
    return result;
  }

  factory_testing::FactoryRoot root_{false};
  remotebench_testing::FakeHalModules hal_;
  PowerFiles power_;
  Lights lights_{hal_.Loader(), &power_};
  Vibrator vibrator_{hal_.Loader()};
  Screen screen_;
  KeyInput keys_{nullptr, nullptr};
  SkdResults results_;
  TouchTest touch_{&screen_, &keys_, &results_};
  PeripheralTests tests_{{&lights_, &vibrator_, &screen_, &keys_, &results_, &touch_}};
  uint8_t rsp_[2048] = {};
  std::string printed_;
};

TEST_F(PeripheralTest, BatteryTemperatureBytesAddUpToTheTemperaturePlus250) {
  struct Case {
    std::string text;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {{"250", {0xFF, 0xF5, 0, 0}}, {"30", {0xFF, 0x19, 0, 0}}, {"4", {0xFE, 0, 0, 0}},
                        {"-50", {0xC8, 0, 0, 0}},    {"770", {0xFF, 0xFF, 0xFF, 0xFF}},
                        {"9999", {0xFF, 0xFF, 0xFF, 0xFF}}};  // only the first 4 characters count
  for (const Case& c : cases) {
    root_.Write("/sys/class/power_supply/battery/temp", c.text);
    EXPECT_EQ(Lkbv({10}), 4) << c.text;
    EXPECT_EQ(std::vector<uint8_t>(rsp_, rsp_ + 5), (std::vector<uint8_t>{c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3], 0}))
        << c.text;
  }
  std::filesystem::remove(root_.Host("/sys/class/power_supply/battery/temp"));
  EXPECT_EQ(Lkbv({10}), -1);
}

TEST_F(PeripheralTest, FlashValues) {
  root_.Write("/sys/class/misc/kwel_flash/test", "");
  EXPECT_EQ(Lkbv({4, 0}), 0);
  EXPECT_EQ(root_.Read("/sys/class/misc/kwel_flash/test"), "0x31\n");
  EXPECT_EQ(Lkbv({4, 16}), 0);
  EXPECT_EQ(root_.Read("/sys/class/misc/kwel_flash/test"), "0x00\n");
  EXPECT_EQ(Lkbv({4, 3}), 0);
  EXPECT_EQ(root_.Read("/sys/class/misc/kwel_flash/test"), "0x30\n");
  EXPECT_EQ(Lkbv({4}), -1);
}

TEST_F(PeripheralTest, OtgAndHeadset) {
  EXPECT_EQ(Lkbv({5, 2}), -1);  // not supported
  root_.Write("/sys/bus/platform/drivers/dwc_otg/is_support_otg", "1\n");
  root_.Write("/sys/devices/20200000.usb/otg_status", "low\n");
  EXPECT_EQ(Lkbv({5, 2}), 1);
  EXPECT_EQ(rsp_[0], 0);
  root_.Write("/sys/devices/20200000.usb/otg_status", "high");
  EXPECT_EQ(Lkbv({5, 2}), 1);
  EXPECT_EQ(rsp_[0], 1);
  root_.Write("/sys/devices/20200000.usb/host_enable", "enabled");
  EXPECT_EQ(Lkbv({5, 1}), -1);  // "disable" was written, "disabled" is not read back
  root_.Write("/sys/devices/20200000.usb/vbus_control", "");
  EXPECT_EQ(Lkbv({5, 3, 1}), 0);
  EXPECT_EQ(root_.Read("/sys/devices/20200000.usb/vbus_control"), "on\n");
  EXPECT_EQ(Lkbv({5, 3}), -1);

  EXPECT_EQ(Lkbv({6}), 1);
  EXPECT_EQ(rsp_[0], 0xFF);
  root_.Write("/sys/kernel/headset/state", "258\n");
  EXPECT_EQ(Lkbv({6}), 1);
  EXPECT_EQ(rsp_[0], 0x02);
}

TEST_F(PeripheralTest, LightsAndVibrator) {
  EXPECT_EQ(Lkbv({0, 80}), 0);
  EXPECT_EQ(Lkbv({2, 0}), 0);
  ASSERT_EQ(hal_.light_calls.size(), 2u);
  EXPECT_EQ(hal_.light_calls[0].state.color, 0xff505050u);
  EXPECT_EQ(hal_.light_calls[1].light, "buttons");
  EXPECT_FALSE(lights_.is_open());  // level 0 closes the module

  EXPECT_EQ(Lkbv({3, 2}), 0);
  EXPECT_EQ(Lkbv({3, 0}), 0);
  EXPECT_EQ(hal_.vibrator_calls, (std::vector<std::string>{"on 2000", "off"}));

  remotebench_testing::FakeHalModules no_vibrator;
  no_vibrator.absent_modules.insert("vibrator");
  Vibrator missing(no_vibrator.Loader());
  PeripheralTests tests({&lights_, &missing, &screen_, &keys_, &results_, &touch_});
  const uint8_t on[] = {3, 1};
  EXPECT_EQ(tests.testLKBV(on, 2, rsp_, sizeof(rsp_)), -1);
}

TEST_F(PeripheralTest, InteractiveTestsAnswerAgainWithoutAKey) {
  for (uint8_t p1 : {1, 3, 9}) {
    EXPECT_EQ(Lkbv({32, p1}), 1) << int(p1);
    EXPECT_EQ(rsp_[0], 2) << int(p1);
  }
  EXPECT_EQ(hal_.vibrator_calls.size(), 6u);  // three pulses, each on and off
  EXPECT_EQ(Lkbv({32, 2}), 0);
  EXPECT_EQ(Lkbv({32}), -1);
  EXPECT_EQ(Lkbv({1}), 0);
}

TEST_F(PeripheralTest, TouchDeviceCheckWithoutADevice) {
  EXPECT_EQ(Lkbv({7, 1}), 1);
  EXPECT_EQ(rsp_[0], 0xFF);
}

TEST_F(PeripheralTest, BacklightSkdStoresTheKeysVerdict) {
  std::atomic<bool> done{false};
  int result = -5;
  // The screen starts on this thread: the capture of standard output is process-wide, and
  // this thread may report while the handler runs.
  int started = -1;
  printed_ += factory_testing::PrintedBy([&] { started = screen_.test_result_init(); });
  ASSERT_EQ(started, 0) << printed_;
  std::thread handler([&] {
    const uint8_t payload[] = {32, 0};
    result = tests_.testLKBV(payload, sizeof(payload), rsp_, sizeof(rsp_));
    done = true;
  });
  hang_guard::AwaitTrue([&] { return keys_.input_open(); }, R"(keys_.input_open())");
  remotebench_testing::PressKey(keys_, kKeyPower);
  handler.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(results_.Get(kSkdBacklight), 1);
  std::vector<unsigned> levels;
  for (const auto& call : hal_.light_calls) levels.push_back(call.state.color & 0xff);
  EXPECT_EQ(levels, (std::vector<unsigned>{255, 127, 63, 31, 15, 255, 127}));
  EXPECT_FALSE(keys_.input_open());
}

}  // namespace
}  // namespace remotebench
