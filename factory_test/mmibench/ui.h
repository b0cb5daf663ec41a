// The screen and input layer of mmibench: layout from the display size, the colour
// palette, title, text rows, menu pages, three on-screen buttons, and one key queue fed by
// the input thread from the keys, a trackball and the touch panel (touches become key codes
// through virtual keys laid over the menu rows and the buttons).
//
// Threads: drawing on the main thread or an item's display thread (only the background
// fill takes the UI mutex); ui_push_result and the key queue from any thread; the input
// thread is the only reader of the input devices.
#ifndef FACTORY_TEST_MMIBENCH_UI_H_
#define FACTORY_TEST_MMIBENCH_UI_H_

#include <linux/input.h>

#include <atomic>
#include <cstdint>

#include "factory_test/mmibench/menu.h"

struct UiLayout {
  int width;
  int height;
  int char_height;
  int text_row_height;
  int menu_row_height;
  int title_height;
  int button_width;
  int button_height;
  int max_items;  // menu rows per page
  int max_rows;   // text rows below the title
};

// The layout of a W x H display.
UiLayout ui_compute_layout(int width, int height);
// The layout ui_init computed.
const UiLayout& ui_layout();
// Sets the layout without a display (tests of the touch mapping).
void ui_set_layout(const UiLayout& layout);

// Colour indexes of ui_set_color.
enum UiColor {
  CL_WHITE = 0,
  CL_RED = 2,
  CL_BLUE = 3,
  CL_GREEN = 4,
  CL_YELLOW = 5,
  CL_SCREEN_BG = 6,
  CL_WHITE_2 = 7,
  CL_TITLE_BG = 8,
  CL_TITLE_FG = 9,
  CL_MENU_HL_BG = 10,
  CL_DARK = 11,
};

// Key codes the layer produces or waits for.
constexpr int KEY_VIR_PASS = 105;
constexpr int KEY_VIR_FAIL = 106;
constexpr int KEY_VIR_NEXT_PAGE = 107;
constexpr int KEY_TIMEOUT = 110;

// 1 while the item must not be passed yet; cleared by every button wait on return. Atomic:
// an item's worker thread sets it while the main thread waits on the buttons.
extern std::atomic<int> hide_pass_button;

// Starts graphics and input, computes the layout and starts the input thread; 0, or -1
// when no display starts.
int ui_init();
// Stops the input thread and releases graphics and input (tests and orderly exit).
void ui_exit();
// The input loop; runs on the input thread until ui_exit. It takes its first event once the
// input is not held.
void input_thread();
// Start-up's hold on the input thread: from ui_hold_input until ui_release_input (or
// ui_exit) the thread that ui_init starts takes no event, which waits in its device. The
// thread reads the key table of the configuration (a touch panel's virtual keys depend on
// it), so start-up holds it while parse_config fills the table. Main thread.
void ui_hold_input();
void ui_release_input();
// True while the input is held. Any thread.
bool ui_input_held();

void ui_set_color(int index);
void ui_fill_locked();
void ui_fill_screen(unsigned char r, unsigned char g, unsigned char b);
void ui_show_title(const char* text);
void ui_show_page(int page, int total);
void draw_text_line(int row, const char* text);
void draw_menu(const menu* m);
// Draws the text from text row `row`, column `col`, wrapping; the next free row.
int ui_show_text(int row, int col, const char* text);
void ui_clear_rows(int row, int count);
void ui_show_button(const char* left, const char* middle, const char* right);
// Waits for a verdict: 1 PASS, 2 FAIL, 0 back, 4 middle button, 5 volume up.
int ui_handle_button(const char* left, const char* middle, const char* right);
// As ui_handle_button, but keeps the keys already queued: for an item that cleared the
// queue (ui_clear_key_queue) before starting a thread that posts the verdict, which may
// come before this wait begins.
int ui_handle_button_queued(const char* left, const char* middle, const char* right);
// As ui_handle_button_queued, for buttons the caller has drawn and shown already: draws
// and flips nothing, for an item whose preview owns the screen while it waits.
int ui_handle_shown_button(const char* left, const char* middle, const char* right);
// Waits for an accepted key and returns its code.
int ui_wait_button(const char* left, const char* middle, const char* right);
// As ui_wait_button, keeping the keys already queued (see ui_handle_button_queued).
int ui_wait_button_queued(const char* left, const char* middle, const char* right);
// The next key code, waiting up to 20 s; KEY_TIMEOUT when the time ran out.
int ui_wait_key();
void ui_clear_key_queue();
// Queues 158 for 0, 114 for 1, 116 for 2; other values only wake the waiter.
void ui_push_result(int result);
void ui_draw_line_mid(int x1, int y1, int x2, int y2);

// Touch tracking: may turn `event` into a key event (EV_KEY, code, value 2).
void touch_handle_input(int fd, struct input_event* event);
// The value last reported for `code` (0 for codes of 768 and above).
int ui_key_state(int code);
// The key events the input loop would take from `event`: exposed so tests drive the loop
// one event at a time.
void ui_process_event(int fd, struct input_event* event);

#endif  // FACTORY_TEST_MMIBENCH_UI_H_
