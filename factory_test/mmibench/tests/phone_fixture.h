// A simulated phone for the items' tests: a 720x1280 screen with a key device and the
// input thread running, an empty configuration and result image, scaled time (0.001), and
// helpers that wait for an item's button wait and press keys.
#ifndef FACTORY_TEST_MMIBENCH_TESTS_PHONE_FIXTURE_H_
#define FACTORY_TEST_MMIBENCH_TESTS_PHONE_FIXTURE_H_

#include <linux/input.h>
#include <string.h>

#include <string>
#include <thread>

#include "android/log_testing.h"
#include "android_platform/clock.h"
#include "factory_test/common/testing/factory_root.h"
#include "factory_test/mmibench/config.h"
#include "factory_test/mmibench/result_files.h"
#include "factory_test/mmibench/ui.h"
#include "gtest/gtest.h"
#include "sys/system_properties_testing.h"

namespace mmibench_testing {

class PhoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_testing::ClearLogRecords();
    platform_testing::ClearSystemProperties();
    clear_factory_config();
    memset(phone_bin, 0, sizeof(phone_bin));
    android_platform::SetTimeScale(0.001);
    root_.AddFramebuffer(720, 1280);
    root_.AddInputDevice(0, "sim-keys", "key 114 115 116\n");
    ASSERT_EQ(ui_init(), 0);
  }
  void TearDown() override {
    ui_exit();
    android_platform::SetTimeScale(0);
  }

  static int CountLogs(const std::string& text) {
    int n = 0;
    for (const auto& r : platform_testing::LogRecordsWithTag("FACTORY")) {
      n += r.text.find(text) != std::string::npos;
    }
    return n;
  }
  // Waits until the item's button wait has started `n` times.
  static void AwaitButtonWait(int n = 1) {
    while (CountLogs("mmitest waite key") < n) std::this_thread::yield();
  }
  static void PressKey(int code) {
    input_event e{};
    e.type = EV_KEY;
    e.code = static_cast<uint16_t>(code);
    e.value = 1;
    ui_process_event(-1, &e);
  }
  static int Verdict(int case_id) { return phone_bin[4 * case_id + 3]; }

  factory_testing::FactoryRoot root_;
};

}  // namespace mmibench_testing

#endif  // FACTORY_TEST_MMIBENCH_TESTS_PHONE_FIXTURE_H_
