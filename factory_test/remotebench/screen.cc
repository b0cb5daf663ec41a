#include "factory_test/remotebench/screen.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "android_platform/clock.h"
#include "factory_test/common/graphics.h"
#include "factory_test/remotebench/rb_log.h"

namespace remotebench {
namespace {

constexpr int kTitleBand = 70;
constexpr int kTitleBaseline = 52;
constexpr int kButtonWidth = 108;
constexpr int kButtonHeight = 70;
constexpr int kLineBytes = 256;
constexpr int kLcdSkdWaitSeconds = 5000;

struct Rgb {
  uint8_t r, g, b;
};
constexpr Rgb kBackground = {33, 16, 28};
constexpr Rgb kTitleBar = {62, 30, 51};
constexpr Rgb kTitleText = {235, 214, 228};

// The byte length a UTF-8 lead byte announces (1 for ASCII and stray bytes).
int SequenceLength(unsigned char lead) {
  if ((lead & 0xC0) != 0xC0) return 1;
  int n = 0;
  while (n < 7 && (lead & (0x80 >> n))) ++n;
  return n;
}

int CountCharacters(const char* text) {
  int count = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0;) {
    const int n = SequenceLength(*p);
    int k = 1;
    while (k < n && p[k] != 0) ++k;
    p += k;
    ++count;
  }
  return count;
}

}  // namespace

int _utf8_to_clen(const char* text, int n) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  int bytes = 0;
  for (int c = 0; c < n && p[bytes] != 0; ++c) {
    const int len = SequenceLength(p[bytes]);
    for (int k = 1; k < len; ++k) {
      if (p[bytes + k] == 0) return bytes;  // a truncated sequence is not counted
    }
    if (bytes + len > kLineBytes - 1) break;
    bytes += len;
  }
  return bytes;
}

int Screen::ui_init() {
  if (gr_init() != 0) return -1;
  rows_ = std::min(gr_fb_height() / kTextLineHeight, 48);
  cols_ = std::min(gr_fb_width() / kCharWidth, 63);
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "mmitest fb_h=%d, rows=%d\n\n", gr_fb_height(), rows_);
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "mmitest fb_w=%d, cols=%d\n\n", gr_fb_width(), cols_);
  return 0;
}

int Screen::test_result_init() {
  int rc = 0;
  if (!initialised_) {
    rc = ui_init();
    initialised_ = rc == 0;
  }
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "mmitest after ui_init\n\n");
  return rc;
}

void Screen::ui_fill_screen(uint8_t r, uint8_t g, uint8_t b) {
  gr_color(r, g, b, 255);
  gr_fill(0, 0, gr_fb_width(), gr_fb_height());
}

void Screen::draw_background_locked() { ui_fill_screen(kBackground.r, kBackground.g, kBackground.b); }

void Screen::ui_set_color(int index) {
  switch (index) {
    case 0: case 6: gr_color(255, 255, 255, 255); break;
    case 2: gr_color(255, 0, 0, 255); break;
    case 3: gr_color(0, 0, 255, 255); break;
    case 4: gr_color(0, 255, 0, 255); break;
    case 5: gr_color(kBackground.r, kBackground.g, kBackground.b, 255); break;
    case 7: gr_color(kTitleBar.r, kTitleBar.g, kTitleBar.b, 255); break;
    case 8: gr_color(kTitleText.r, kTitleText.g, kTitleText.b, 255); break;
    default: gr_color(0, 0, 0, 255); break;
  }
}

void Screen::ui_show_title(const char* text) {
  ui_set_color(kColorTitleBar);
  gr_fill(0, 0, gr_fb_width(), kTitleBand);
  ui_set_color(kColorTitleText);
  gr_text(0, kTitleBaseline, text);
}

int Screen::ui_show_text(int row, int col, const char* text) {
  if (text == nullptr) return row;
  const int chars = CountCharacters(text);
  const int bytes = static_cast<int>(std::strlen(text));
  const int x = col * kCharWidth;
  int y = row * kTextLineHeight + kTextLineHeight - 1;
  const int per_line = gr_fb_width() / kCharWidth;
  const bool ascii = chars == bytes;
  const int line_chars = ascii ? per_line : per_line - 10;
  if (line_chars <= 0) return row;
  int at = 0;
  while (at < bytes) {
    const int len = ascii ? std::min({line_chars, bytes - at, kLineBytes - 1})
                          : _utf8_to_clen(text + at, line_chars);
    if (len <= 0) break;  // only a truncated sequence is left
    char line[kLineBytes] = {};
    std::memcpy(line, text + at, static_cast<size_t>(len));
    gr_text(x, y, line);
    at += len;
    y += kTextLineHeight;
    ++row;
  }
  return row;
}

void Screen::ui_show_button(const char* left, const char* right) {
  const int w = gr_fb_width();
  const int h = gr_fb_height();
  ui_set_color(kColorGreen);
  gr_fill(0, h - kButtonHeight, kButtonWidth, h);
  ui_set_color(kColorRed);
  gr_fill(w - kButtonWidth, h - kButtonHeight, w, h);
  ui_set_color(kColorRed);
  if (left != nullptr) gr_text(18, h - 18, left);
  ui_set_color(kColorGreen);
  if (right != nullptr) gr_text(w - 90, h - 18, right);
}

void Screen::ui_handle_button(const char* left, const char* right) {
  if (left == nullptr && right == nullptr) return;
  ui_show_button(left, right);
  gr_flip();
}

void Screen::ui_draw_line_mid(int x1, int y1, int x2, int y2) {
  const int dx = x2 - x1;
  const int dy = y2 - y1;
  const int steps = std::max(std::abs(dx), std::abs(dy));
  for (int i = 0; i <= steps; ++i) {
    int x, y;
    if (std::abs(dx) >= std::abs(dy)) {
      x = x1 + (dx >= 0 ? i : -i);
      y = y1 + (steps == 0 ? 0 : dy * i / steps);
    } else {
      y = y1 + (dy >= 0 ? i : -i);
      x = x1 + (steps == 0 ? 0 : dx * i / steps);
    }
    gr_fill(x, y, x + 1, y + 1);
  }
}

void Screen::test_lcd_start() {
  draw_background_locked();
  const Rgb sequence[] = {{255, 255, 255}, {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  for (const Rgb& c : sequence) {
    ui_fill_screen(c.r, c.g, c.b);
    gr_flip();
    android_platform::SleepMs(500);
  }
}

void Screen::test_lcd_uinit() {
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "test_lcd_uinit\n\n");
  ui_fill_screen(0, 0, 0);
  gr_flip();
}

void Screen::test_lcd_splitdisp(int index) {
  draw_background_locked();
  const Rgb colours[] = {{255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}};
  if (index >= 0 && index <= 4) ui_fill_screen(colours[index].r, colours[index].g, colours[index].b);
  gr_flip();
}

void Screen::test_bl_lcd_start() {
  draw_background_locked();
  ui_fill_screen(255, 255, 255);
  gr_flip();
}

void Screen::skd_test_lcd_start() {
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "skd_test_lcd_start\n\n");
  test_lcd_start();
  ui_show_title("- 屏幕");
  ui_set_color(kColorWhite);
  ui_show_text(3, 0, "测试结束!!!");
  ui_set_color(kColorGreen);
  ui_show_text(4, 0, "是否看到了白黑红绿蓝5种颜色？");
  ui_handle_button("成功", "失败");
}

int testLCD(Screen& screen, KeyInput& keys, SkdResults& results, const uint8_t* payload, int len, uint8_t*,
            int) {
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "[ %s ++ ]\n", __func__);
  int result = 0;
  const int selector = len >= 1 ? payload[0] : -1;
  switch (selector) {
    case 0x11:
      screen.test_result_init();
      screen.test_lcd_start();
      break;
    case 0x12:
      screen.test_lcd_uinit();
      break;
    case 0x20: {
      screen.test_result_init();
      screen.skd_test_lcd_start();
      if (keys.inputOpen() < 0) rb_log(ANDROID_LOG_ERROR, kHandlerTag, "skdLcdTest, input fail !!\n\n");
      uint8_t verdict = 2;
      for (;;) {
        KeyInfo info;
        const int key = keys.inputKPDWaitKeyPress(&info, kLcdSkdWaitSeconds);
        if (key < 0) {
          rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "testLcd kpdinfo.key read fail\n");
          continue;
        }
        if (key == kKeyPower) {
          rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "testLcd pressed power fail\n");
          verdict = 1;
        } else if (key == kKeyVolumeUp) {
          rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "testLcd pressed vol up test again\n");
          verdict = 2;
        } else if (key == kKeyVolumeDown) {
          rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "testLcd pressed vol down pass\n");
          verdict = 0;
        } else {
          continue;
        }
        break;
      }
      results.Set(kSkdLcd, verdict);
      screen.test_lcd_uinit();
      rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "testLcd close.........\n");
      keys.inputClose();
      break;
    }
    case 0x21:
      if (len < 2) {
        result = -1;
        break;
      }
      rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "data[1] = %d\n", payload[1]);
      screen.test_result_init();
      screen.test_lcd_splitdisp(payload[1]);
      break;
    default:
      result = -1;
      break;
  }
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "[ %s -- ]\n", __func__);
  return result;
}

}  // namespace remotebench
