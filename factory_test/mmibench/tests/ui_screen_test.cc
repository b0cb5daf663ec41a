// The screen layer on a simulated 720x1280 fb0 with a key device and a touch panel, checked
// through the PNG dumps of the shown screen; keys and touches go through the input thread.
#include <linux/input.h>

#include <string>
#include <vector>

#include "android_platform/clock.h"
#include "android_platform/devices_testing.h"
#include "factory_test/common/graphics.h"
#include "factory_test/common/testing/factory_root.h"
#include "factory_test/common/testing/printed_by.h"
#include "factory_test/mmibench/config.h"
#include "factory_test/mmibench/ui.h"
#include "gtest/gtest.h"
#include "sys/system_properties_testing.h"

namespace {

namespace apt = android_platform_testing;

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  std::vector<int> At(int x, int y) const {
    size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
  // Pixels in rows y1..y2-1 whose colour is exactly (r, g, b).
  int Count(int y1, int y2, int r, int g, int b) const {
    int n = 0;
    for (int y = y1; y < y2; ++y)
      for (int x = 0; x < width; ++x) n += At(x, y) == std::vector<int>{r, g, b};
    return n;
  }
};

class UiScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_testing::ClearSystemProperties();
    clear_factory_config();
    root_.AddFramebuffer(720, 1280);
    root_.AddInputDevice(0, "sim-keys", "key 114 115 116\n");
    root_.AddInputDevice(1, "sim-touch", "abs 53 0 720\nabs 54 0 1280\n");
    int init = -1;
    const std::string printed = factory_testing::PrintedBy([&] { init = ui_init(); });
    ASSERT_EQ(init, 0) << printed;
  }
  void TearDown() override {
    ui_exit();
    android_platform::SetTimeScale(0);
  }
  Image LastScreen() {
    Image image;
    auto dumps = apt::ScreenDumps();
    EXPECT_FALSE(dumps.empty());
    if (!dumps.empty()) {
      EXPECT_TRUE(apt::ReadPng(dumps.back(), &image.width, &image.height, &image.rgb));
    }
    return image;
  }
  factory_testing::FactoryRoot root_;
};

int Noop() { return 0; }

TEST_F(UiScreenTest, MenuPageTitleHighlightRowsAndButtons) {
  static const menu_info rows[] = {{0, "> Test Lcd", Noop},
                                   {0, "> Test Key PASS", Noop},
                                   {0, "> Test RTC FAIL", Noop},
                                   {0, "> \xE6\xB5\x8B\xE8\xAF\x95", Noop},
                                   {0, nullptr, nullptr}};
  menu m{};
  m.title = "Board Single Test Item";
  m.rows = rows;
  m.item_total = 4;
  m.selected = 1;
  m.first = 0;
  m.end = 4;
  m.page_total = 2;
  m.page = 1;
  m.current_id = PCBA_TEST_MENU;
  android_platform::SetTimeScale(0.001);
  draw_menu(&m);
  Image s = LastScreen();
  ASSERT_EQ(s.width, 720);
  EXPECT_EQ(s.At(5, 5), (std::vector<int>{62, 10, 51}));       // title band
  EXPECT_EQ(s.At(5, 117), (std::vector<int>{62, 10, 51}));
  EXPECT_EQ(s.At(5, 118), (std::vector<int>{33, 16, 28}));     // background below it
  EXPECT_EQ(s.At(700, 118 + 79 + 5), (std::vector<int>{201, 143, 182}));  // selected row 1
  EXPECT_EQ(s.At(700, 118 + 2 * 79), (std::vector<int>{201, 143, 182}));
  EXPECT_EQ(s.At(700, 118 + 2 * 79 + 1), (std::vector<int>{33, 16, 28}));
  EXPECT_GT(s.Count(118 + 79, 118 + 2 * 79, 0, 255, 0), 20);       // PASS row in green
  EXPECT_GT(s.Count(118 + 2 * 79, 118 + 3 * 79, 255, 0, 0), 20);   // FAIL row in red
  EXPECT_GT(s.Count(118 + 3 * 79, 118 + 4 * 79, 235, 214, 228), 20);  // the CJK row is drawn
  EXPECT_EQ(s.At(10, 118 + 4 * 79 + 2), (std::vector<int>{255, 255, 255}));  // white band
  EXPECT_EQ(s.At(10, 118 + 4 * 79 + 3), (std::vector<int>{255, 255, 255}));
  EXPECT_EQ(s.At(10, 118 + 4 * 79 + 4), (std::vector<int>{33, 16, 28}));
  // Buttons: no left one, middle "Next" in blue, right "Back" in red.
  EXPECT_EQ(s.At(5, 1275), (std::vector<int>{33, 16, 28}));
  EXPECT_EQ(s.At(272, 1140), (std::vector<int>{0, 0, 255}));
  EXPECT_EQ(s.At(715, 1140), (std::vector<int>{255, 0, 0}));
  // The page indicator "1/2P" right-aligned in the title band.
  EXPECT_GT(s.Count(60, 118, 235, 214, 228), 5);
}

TEST_F(UiScreenTest, ButtonsAndHiddenPass) {
  ui_fill_locked();
  ui_show_button("Pass", "Again", "Fail");
  gr_flip();
  Image s = LastScreen();
  EXPECT_EQ(s.At(2, 1137), (std::vector<int>{0, 255, 0}));
  EXPECT_EQ(s.At(177, 1279), (std::vector<int>{0, 255, 0}));
  EXPECT_EQ(s.At(182, 1200), (std::vector<int>{33, 16, 28}));
  EXPECT_EQ(s.At(272, 1137), (std::vector<int>{0, 0, 255}));
  EXPECT_EQ(s.At(447, 1137), (std::vector<int>{0, 0, 255}));
  EXPECT_EQ(s.At(541, 1137), (std::vector<int>{255, 0, 0}));
  hide_pass_button = 1;
  ui_show_button(nullptr, nullptr, "Fail");
  gr_flip();
  EXPECT_EQ(LastScreen().At(2, 1137), (std::vector<int>{33, 16, 28}));
  hide_pass_button = 0;
}

TEST_F(UiScreenTest, TextRowsWrapAndCutAt255Characters) {
  ui_fill_locked();
  ui_set_color(CL_WHITE);
  std::string text(300, 'M');
  int next = ui_show_text(2, 0, text.c_str());
  EXPECT_GT(next, 3);
  int rows_255 = next;
  ui_fill_locked();
  std::string exact(255, 'M');
  EXPECT_EQ(ui_show_text(2, 0, exact.c_str()), rows_255);
  EXPECT_EQ(ui_show_text(5, 0, "short"), 6);
  ui_clear_rows(2, 10);
  gr_flip();
  Image s = LastScreen();
  EXPECT_EQ(s.Count(118, 118 + 46 * 10, 255, 255, 255), 0);
}

TEST_F(UiScreenTest, InjectedKeysAndTouchesReachTheQueue) {
  ASSERT_TRUE(apt::InjectInputEvent("/dev/input/event0", EV_KEY, KEY_VOLUMEDOWN, 1));
  ASSERT_TRUE(apt::InjectInputEvent("/dev/input/event0", EV_KEY, KEY_VOLUMEDOWN, 0));
  EXPECT_EQ(ui_wait_key(), KEY_VOLUMEDOWN);
  const std::string touch = "/dev/input/event1";
  apt::InjectInputEvent(touch, EV_ABS, ABS_MT_TRACKING_ID, 3);
  apt::InjectInputEvent(touch, EV_ABS, ABS_MT_POSITION_X, 400);
  apt::InjectInputEvent(touch, EV_ABS, ABS_MT_POSITION_Y, 118 + 79 + 30);
  apt::InjectInputEvent(touch, EV_SYN, SYN_REPORT, 0);
  apt::InjectInputEvent(touch, EV_ABS, ABS_MT_TRACKING_ID, -1);
  apt::InjectInputEvent(touch, EV_SYN, SYN_REPORT, 0);
  EXPECT_EQ(ui_wait_key(), 2);
}

TEST_F(UiScreenTest, LineWalksTheLongerAxisWithoutItsFirstPoint) {
  ui_fill_screen(0, 0, 0);
  ui_set_color(CL_WHITE);
  ui_draw_line_mid(10, 10, 20, 12);
  ui_draw_line_mid(30, 40, 30, 30);  // backwards: from the end, one short of the start
  gr_flip();
  Image s = LastScreen();
  EXPECT_EQ(s.At(10, 10), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(s.At(11, 10), (std::vector<int>{255, 255, 255}));
  EXPECT_EQ(s.At(20, 12), (std::vector<int>{255, 255, 255}));
  EXPECT_EQ(s.At(30, 30), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(s.At(30, 31), (std::vector<int>{255, 255, 255}));
  EXPECT_EQ(s.At(30, 39), (std::vector<int>{255, 255, 255}));
  EXPECT_EQ(s.At(30, 40), (std::vector<int>{0, 0, 0}));
}

}  // namespace
