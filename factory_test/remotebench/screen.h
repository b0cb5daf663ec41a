// remotebench's drawing layer and the display handler of sub-command 2: colour patterns, the
// title bar, wrapped text, buttons and lines of the interactive ("SKD") test screens, drawn
// with the graphics back end and its built-in font.
//
// The back end is process-wide: drawing happens on the main thread inside a handler (the
// touch test draws from its reader thread while the main thread waits).
#ifndef FACTORY_TEST_REMOTEBENCH_SCREEN_H_
#define FACTORY_TEST_REMOTEBENCH_SCREEN_H_

#include <cstdint>

#include "factory_test/remotebench/key_input.h"
#include "factory_test/remotebench/skd_results.h"

namespace remotebench {

// Colour indices of `ui_set_color`.
enum UiColor {
  kColorWhite = 0,
  kColorBlack = 1,
  kColorRed = 2,
  kColorBlue = 3,
  kColorGreen = 4,
  kColorBackground = 5,
  kColorTitleBar = 7,
  kColorTitleText = 8,
};

inline constexpr int kTextLineHeight = 35;
inline constexpr int kCharWidth = 18;

// `_utf8_to_clen`: the byte length of the first `n` characters of `text`, stopping at its
// zero, before a truncated sequence and at 255 bytes.
int _utf8_to_clen(const char* text, int n);

class Screen {
 public:
  // `test_result_init`: starts the back end the first time. 0, or -1 when no display.
  int test_result_init();
  int rows() const { return rows_; }
  int cols() const { return cols_; }

  void draw_background_locked();
  void ui_fill_locked() { draw_background_locked(); }
  void ui_set_color(int index);
  void ui_fill_screen(uint8_t r, uint8_t g, uint8_t b);
  void ui_show_title(const char* text);
  // Draws `text` wrapped from (row, col); the row after the last line drawn.
  int ui_show_text(int row, int col, const char* text);
  void ui_show_button(const char* left, const char* right);
  void ui_handle_button(const char* left, const char* right);
  void ui_draw_line_mid(int x1, int y1, int x2, int y2);

  void test_lcd_start();
  void test_lcd_uinit();
  void test_lcd_splitdisp(int index);
  void test_bl_lcd_start();
  void skd_test_lcd_start();

 private:
  int ui_init();

  bool initialised_ = false;
  int rows_ = 0;
  int cols_ = 0;
};

// `testLCD` (sub-command 2): 0x11 colour sequence, 0x12 black, 0x20 the LCD SKD test (waits
// for volume-down, volume-up or power; stores SKD result 5), 0x21 one colour (byte 1);
// others -1. Answers no data.
int testLCD(Screen& screen, KeyInput& keys, SkdResults& results, const uint8_t* payload, int len, uint8_t* rsp,
            int rsp_size);

}  // namespace remotebench

#endif  // FACTORY_TEST_REMOTEBENCH_SCREEN_H_
