// A simulated phone for the items' tests: a 720x1280 screen with a key device and the
// input thread running, an empty configuration and result image, scaled time (0.001), and
// helpers that wait for an item's button wait and press keys.
#ifndef FACTORY_TEST_MMIBENCH_TESTS_PHONE_FIXTURE_H_
#define FACTORY_TEST_MMIBENCH_TESTS_PHONE_FIXTURE_H_

#include <linux/input.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "android/log_testing.h"
#include "android_platform/clock.h"
#include "android_platform/devices_testing.h"
#include "factory_test/common/testing/factory_root.h"
#include "factory_test/common/testing/printed_by.h"
#include "factory_test/mmibench/config.h"
#include "factory_test/mmibench/result_files.h"
#include "factory_test/mmibench/ui.h"
#include "gtest/gtest.h"
#include "sys/system_properties_testing.h"
#include "testing/hang_guard.h"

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
    int init = -1;
    const std::string printed = factory_testing::PrintedBy([&] { init = ui_init(); });
    ASSERT_EQ(init, 0) << printed;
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
    hang_guard::AwaitTrue([&] { return CountLogs("mmitest waite key") >= n; },
                            R"(CountLogs("mmitest waite key") >= n)");
  }
  static void PressKey(int code) {
    input_event e{};
    e.type = EV_KEY;
    e.code = static_cast<uint16_t>(code);
    e.value = 1;
    ui_process_event(-1, &e);
  }
  static int Verdict(int case_id) { return phone_bin[4 * case_id + 3]; }
  // The text colour of each of `count` text rows from row `first` on the last screen
  // shown: 'G' green, 'R' red, 'W' white, '.' no text ("" when nothing was shown).
  static std::string RowColors(int first, int count) {
    auto dumps = android_platform_testing::ScreenDumps();
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    if (dumps.empty() || !android_platform_testing::ReadPng(dumps.back(), &width, &height, &rgb)) return "";
    const UiLayout& l = ui_layout();
    std::string colors;
    for (int row = first; row < first + count; ++row) {
      int green = 0, red = 0, white = 0;
      // From a quarter of the row down to its baseline: clear of the row above's descenders.
      int top = l.title_height + l.text_row_height * (row - 2);
      int baseline = top + (l.text_row_height + l.char_height) / 2;
      for (int y = top + l.text_row_height / 4; y <= baseline && y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const uint8_t* p = &rgb[3 * (static_cast<size_t>(y) * width + x)];
          green += p[1] > 200 && p[0] < 80 && p[2] < 80;
          red += p[0] > 200 && p[1] < 80 && p[2] < 80;
          white += p[0] > 200 && p[1] > 200 && p[2] > 200;
        }
      }
      colors += green > 0 ? 'G' : red > 0 ? 'R' : white > 0 ? 'W' : '.';
    }
    return colors;
  }

  factory_testing::FactoryRoot root_;
};

}  // namespace mmibench_testing

#endif  // FACTORY_TEST_MMIBENCH_TESTS_PHONE_FIXTURE_H_
