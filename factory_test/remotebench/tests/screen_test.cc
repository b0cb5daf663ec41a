#include "factory_test/remotebench/screen.h"
#include "factory_test/remotebench/tests/frame.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "android/log_testing.h"
#include "android_platform/clock.h"
#include "android_platform/devices_testing.h"
#include "factory_test/common/graphics.h"
#include "factory_test/common/testing/factory_root.h"
#include "factory_test/common/testing/printed_by.h"
#include "testing/hang_guard.h"

namespace remotebench {
namespace {

struct Pixel {
  int r, g, b;
  bool operator==(const Pixel& o) const { return r == o.r && g == o.g && b == o.b; }
};

std::ostream& operator<<(std::ostream& os, const Pixel& p) {
  return os << "(" << p.r << "," << p.g << "," << p.b << ")";
}

constexpr Pixel kWhite{255, 255, 255}, kBlack{0, 0, 0}, kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255},
    kBackground{33, 16, 28}, kTitleBar{62, 30, 51};

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_testing::ClearLogRecords();
    android_platform::SetTimeScale(0.0001);
    root_.AddFramebuffer(720, 1280);
  }
  void TearDown() override {
    gr_exit();
    android_platform::SetTimeScale(1.0);
  }

  Pixel DumpPixel(const std::string& png, int x, int y) {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    if (!android_platform_testing::ReadPng(png, &w, &h, &rgb) || x >= w || y >= h) return {-1, -1, -1};
    const size_t at = (static_cast<size_t>(y) * w + x) * 3;
    return {rgb[at], rgb[at + 1], rgb[at + 2]};
  }
  Pixel LastDumpPixel(int x, int y) {
    const auto dumps = android_platform_testing::ScreenDumps();
    return dumps.empty() ? Pixel{-1, -1, -1} : DumpPixel(dumps.back(), x, y);
  }
  // Pixels of the drawing surface in `rect` that differ from `background`.
  int Inked(int x1, int y1, int x2, int y2, Pixel background) {
    const GRSurface* s = gr_draw_get();
    int n = 0;
    for (int y = y1; y < y2; ++y) {
      for (int x = x1; x < x2; ++x) {
        const uint8_t* p = s->data + static_cast<size_t>(y) * s->row_bytes + x * 4;
        n += !(p[0] == background.r && p[1] == background.g && p[2] == background.b);
      }
    }
    return n;
  }
  // The first drawing starts the screen, whose back end prints its framebuffer report; the
  // fixture keeps what the handler printed in printed_.
  int Lcd(std::vector<uint8_t> payload) {
    int result = -1;
    printed_ += factory_testing::PrintedBy([&] {
      result = testLCD(screen_, keys_, results_, payload.data(), static_cast<int>(payload.size()), rsp_,
                       sizeof(rsp_));
    });
    return result;
  }
  // Starts the screen on the test's thread (before a handler thread draws).
  void StartScreen() {
    int result = -1;
    printed_ += factory_testing::PrintedBy([&] { result = screen_.test_result_init(); });
    ASSERT_EQ(result, 0) << printed_;
  }

  factory_testing::FactoryRoot root_{false};
  Screen screen_;
  KeyInput keys_{nullptr, nullptr};
  SkdResults results_;
  uint8_t rsp_[2048] = {};
  std::string printed_;
};

TEST_F(ScreenTest, ColourSequenceEndsBlue) {
  EXPECT_EQ(Lcd({0x11}), 0);
  EXPECT_EQ(screen_.rows(), 36);
  EXPECT_EQ(screen_.cols(), 40);
  const auto dumps = android_platform_testing::ScreenDumps();
  ASSERT_GE(dumps.size(), 5u);
  const Pixel expected[] = {kWhite, kBlack, kRed, kGreen, kBlue};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(DumpPixel(dumps[dumps.size() - 5 + i], 360, 640), expected[i]) << i;
  }
  EXPECT_EQ(Lcd({0x12}), 0);
  EXPECT_EQ(LastDumpPixel(0, 0), kBlack);
}

TEST_F(ScreenTest, OneColourAndBackgroundOnly) {
  struct Case {
    uint8_t index;
    Pixel colour;
  };
  for (const Case& c : {Case{0, kWhite}, Case{1, kRed}, Case{2, kGreen}, Case{3, kBlue}, Case{4, kBlack},
                        Case{7, kBackground}}) {
    EXPECT_EQ(Lcd({0x21, c.index}), 0);
    EXPECT_EQ(LastDumpPixel(719, 1279), c.colour) << int(c.index);
  }
  EXPECT_EQ(Lcd({0x21}), -1);
  EXPECT_EQ(Lcd({0x13}), -1);
  EXPECT_EQ(Lcd({}), -1);
}

TEST_F(ScreenTest, AsciiFillsFortyColumnsAndChineseWrapsAfterThirty) {
  StartScreen();
  screen_.draw_background_locked();
  screen_.ui_set_color(kColorWhite);
  EXPECT_EQ(screen_.ui_show_text(2, 0, std::string(40, 'A').c_str()), 3);
  EXPECT_EQ(screen_.ui_show_text(2, 0, std::string(41, 'A').c_str()), 4);
  std::string chinese;
  for (int i = 0; i < 40; ++i) chinese += "测";
  screen_.draw_background_locked();
  screen_.ui_set_color(kColorWhite);
  EXPECT_EQ(screen_.ui_show_text(5, 0, chinese.c_str()), 7);
  // Row 5 holds 30 glyphs of 37 pixels (1110 would not fit: the line ends at the edge).
  EXPECT_GT(Inked(0, 5 * 35 - 12, 700, 5 * 35 + 34, kBackground), 0);
  EXPECT_GT(Inked(0, 6 * 35 - 12, 370, 6 * 35 + 34, kBackground), 0);
  EXPECT_EQ(Inked(400, 6 * 35 + 20, 720, 6 * 35 + 34, kBackground), 0);  // ten glyphs on row 6 only
}

TEST_F(ScreenTest, Utf8ClenStopsAtTruncatedSequencesAndTheLineBuffer) {
  struct Case {
    std::string text;
    int n;
    int bytes;
  };
  const Case cases[] = {{"abc", 2, 2},       {"abc", 9, 3},       {"测试", 1, 3},
                        {"测试", 5, 6},      {"a\xE6\xB5", 3, 1}, {std::string(300, 'x'), 300, 255},
                        {"", 4, 0}};
  for (const Case& c : cases) EXPECT_EQ(_utf8_to_clen(c.text.c_str(), c.n), c.bytes) << c.text.size();
  StartScreen();
  EXPECT_EQ(screen_.ui_show_text(0, 0, "测\xE6\xB5"), 1);  // the cut sequence is left out
}

TEST_F(ScreenTest, LinesStepAlongTheLongerAxis) {
  StartScreen();
  screen_.ui_fill_screen(0, 0, 0);
  screen_.ui_set_color(kColorWhite);
  screen_.ui_draw_line_mid(10, 10, 20, 15);
  EXPECT_EQ(Inked(0, 0, 720, 1280, kBlack), 11);
  EXPECT_EQ(Inked(20, 15, 21, 16, kBlack), 1);
  EXPECT_EQ(Inked(16, 13, 17, 14, kBlack), 1);  // 5 * 6 / 10 = 3
  screen_.ui_draw_line_mid(100, 100, 100, 100);
  EXPECT_EQ(Inked(100, 100, 101, 101, kBlack), 1);
}

class LcdSkdTest : public ScreenTest, public ::testing::WithParamInterface<std::pair<int, uint8_t>> {};

TEST_P(LcdSkdTest, TheOperatorsKeyIsTheStoredVerdict) {
  const auto [key, verdict] = GetParam();
  results_.Set(kSkdLcd, 9);
  int result = 99;
  StartScreen();
  // Not Lcd(): the capture of standard output is process-wide, and this thread may report.
  std::thread handler([&] {
    result = testLCD(screen_, keys_, results_, std::vector<uint8_t>{0x20}.data(), 1, rsp_, sizeof(rsp_));
  });
  hang_guard::AwaitTrue([&] { return keys_.input_open(); },
                          R"(keys_.input_open())");  // the test has cleared the queue
  for (int ignored : {kKeyUp, 200}) remotebench_testing::PressKey(keys_, ignored);
  remotebench_testing::PressKey(keys_, key);
  handler.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(results_.Get(kSkdLcd), verdict);
  EXPECT_FALSE(keys_.input_open());
  // The question screen (title band, buttons), then black.
  const auto dumps = android_platform_testing::ScreenDumps();
  ASSERT_GE(dumps.size(), 2u);
  const std::string& question = dumps[dumps.size() - 2];
  EXPECT_EQ(DumpPixel(question, 700, 5), kTitleBar);
  EXPECT_EQ(DumpPixel(question, 2, 1275), kGreen);
  EXPECT_EQ(DumpPixel(question, 717, 1275), kRed);
  EXPECT_EQ(LastDumpPixel(360, 640), kBlack);

  uint8_t id = kSkdLcd;
  EXPECT_EQ(skd_test_result(results_, &id, 1, rsp_, sizeof(rsp_)), 1);
  EXPECT_EQ(rsp_[0], verdict);
}

INSTANTIATE_TEST_SUITE_P(Keys, LcdSkdTest,
                         ::testing::Values(std::make_pair(kKeyVolumeUp, uint8_t{2}),
                                           std::make_pair(kKeyVolumeDown, uint8_t{0}),
                                           std::make_pair(kKeyPower, uint8_t{1})));

}  // namespace
}  // namespace remotebench
