#include "factory_test/mmibench/ui.h"

#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "android_platform/clock.h"
#include "factory_test/common/factory_log.h"
#include "factory_test/common/font.h"
#include "factory_test/common/graphics.h"
#include "factory_test/common/input_events.h"
#include "factory_test/mmibench/key_queue.h"
#include "factory_test/mmibench/ui_internal.h"

std::atomic<int> hide_pass_button{0};

namespace {

constexpr int kKeyStates = 768;
constexpr size_t kMaxTextChars = 255;

struct Rgb {
  unsigned char r, g, b;
};

struct UiState {
  UiLayout layout{};
  std::mutex ui_mutex;
  uint8_t key_state[kKeyStates] = {};
  int trackball_sum = 0;
  std::thread input;
  // The hold of ui_hold_input, and its release.
  std::mutex input_hold_mutex;
  std::condition_variable input_released;
  bool input_held = false;
};

UiState& Ui() {
  static UiState* state = new UiState;
  return *state;
}

Rgb Palette(int index) {
  switch (index) {
    case 0:
    case 7:
      return {255, 255, 255};
    case 2:
      return {255, 0, 0};
    case 3:
      return {0, 0, 255};
    case 4:
      return {0, 255, 0};
    case 5:
      return {255, 255, 0};
    case 6:
      return {33, 16, 28};
    case 8:
      return {62, 10, 51};
    case 9:
      return {235, 214, 228};
    case 10:
      return {201, 143, 182};
    case 11:
      return {17, 9, 14};
    default:
      return {0, 0, 0};
  }
}

void DrawButton(int x1, int x2, int color, const char* label) {
  const UiLayout& l = Ui().layout;
  ui_set_color(color);
  gr_fill(x1, l.height - l.button_height, x2, l.height);
  if (label == nullptr) return;
  ui_set_color(CL_WHITE);
  int width = get_string_room_size(label);
  gr_text(x1 + (x2 - x1 - width) / 2, l.height - (l.button_height - l.char_height) / 2, label);
}

// The key codes a button wait accepts, with their verdicts and log texts.
struct ButtonKey {
  int code;
  int verdict;
  const char* handle_log;
  const char* wait_log;
};

constexpr ButtonKey kButtonKeys[] = {
    {KEY_VIR_PASS, 1, "%s: mmitest vir pass solved\n", "%s: mmitest VIR_PASS solved\n"},
    {KEY_VIR_FAIL, 2, "%s: mmitest key vir fail solved\n", "%s: mmitest VIR_FAIL solved\n"},
    {KEY_VIR_NEXT_PAGE, 4, "%s: mmitest key vir next page solved\n",
     "%s: mmitest VIR_NEXT_PAGE solved\n"},
    {KEY_VOLUMEDOWN, 1, "%s: mmitest keyVD solved\n", "%s: mmitest KEY_VOLUMEDOWN solved\n"},
    {KEY_VOLUMEUP, 5, "%s: mmitest keyVU solved\n", "%s: mmitest KEY_VOLUMEUP solved\n"},
    {KEY_POWER, 2, "%s: mmitest keyP solved\n", "%s: mmitest KEY_POWER solved\n"},
    {KEY_BACK, 0, "%s: mmitest keybk solved\n", "%s: mmitest KEY_BACK solved\n"},
};

// Draws the buttons, then takes keys until one is accepted; the accepted entry.
// `keep_queued`: the caller cleared the queue before starting a thread that may post the
// verdict, so what is queued now is kept.
// `shown`: the buttons are on the screen already, so nothing is drawn or flipped.
const ButtonKey& WaitForButton(const char* left, const char* middle, const char* right,
                               bool keep_queued = false, bool shown = false) {
  if (!shown) {
    if (left != nullptr || middle != nullptr || right != nullptr) {
      ui_show_button(hide_pass_button ? nullptr : left, middle, right);
    }
    gr_flip();
  }
  if (!keep_queued) ui_clear_key_queue();
  LOGD("%s: mmitest waite key\n");
  for (;;) {
    int code = ui_wait_key();
    bool ignored = code == KEY_TIMEOUT ||
                   (hide_pass_button && (code == KEY_VIR_PASS || code == KEY_VOLUMEDOWN)) ||
                   (code == KEY_VIR_PASS && left == nullptr) ||
                   ((code == KEY_VIR_NEXT_PAGE || code == KEY_VOLUMEUP) && middle == nullptr) ||
                   (code == KEY_VIR_FAIL && right == nullptr);
    if (ignored) continue;
    for (const ButtonKey& key : kButtonKeys) {
      if (key.code == code) {
        hide_pass_button = 0;
        return key;
      }
    }
  }
}

}  // namespace

namespace ui_internal {

KeyQueue& key_queue() {
  static KeyQueue* queue = new KeyQueue;
  return *queue;
}

}  // namespace ui_internal

UiLayout ui_compute_layout(int width, int height) {
  UiLayout l{};
  l.width = width;
  l.height = height;
  int m = width < height ? width : height;
  l.char_height = m / 20;
  l.text_row_height = static_cast<int>(l.char_height * 1.3);
  l.menu_row_height = static_cast<int>(l.char_height * 2.2);
  l.title_height = static_cast<int>(l.char_height * 3.3);
  l.button_width = m / 4;
  l.button_height = static_cast<int>((m / 4) * 0.8);
  int free_height = height - l.button_height - l.title_height;
  l.max_items = l.menu_row_height > 0 ? free_height / l.menu_row_height : 0;
  l.max_rows = l.text_row_height > 0 ? free_height / l.text_row_height : 0;
  return l;
}

const UiLayout& ui_layout() { return Ui().layout; }
void ui_set_layout(const UiLayout& layout) { Ui().layout = layout; }

int ui_init() {
  UiState& ui = Ui();
  if (gr_init() != 0) return -1;
  ev_init();
  ui.layout = ui_compute_layout(gr_fb_width(), gr_fb_height());
  freetype_setsize(ui.layout.char_height);
  LOGD("%s: mmitest lcd_size=%d*%d\n", ui.layout.width, ui.layout.height);
  LOGD("%s: mmitest max_rows=%d,max_items=%d\n", ui.layout.max_rows, ui.layout.max_items);
  ui.input = std::thread(input_thread);
  return 0;
}

void ui_hold_input() {
  UiState& ui = Ui();
  std::lock_guard<std::mutex> lock(ui.input_hold_mutex);
  ui.input_held = true;
}

void ui_release_input() {
  UiState& ui = Ui();
  {
    std::lock_guard<std::mutex> lock(ui.input_hold_mutex);
    ui.input_held = false;
  }
  ui.input_released.notify_all();
}

bool ui_input_held() {
  UiState& ui = Ui();
  std::lock_guard<std::mutex> lock(ui.input_hold_mutex);
  return ui.input_held;
}

void ui_exit() {
  UiState& ui = Ui();
  ui_release_input();  // a held thread goes on to ev_get, which the wake-up ends
  ev_wake();
  if (ui.input.joinable()) ui.input.join();
  ev_exit();
  gr_exit();
  ui_internal::reset_touch();
  memset(ui.key_state, 0, sizeof(ui.key_state));
  ui.trackball_sum = 0;
  ui_clear_key_queue();
  hide_pass_button = 0;
}

void ui_set_color(int index) {
  Rgb c = Palette(index);
  gr_color(c.r, c.g, c.b, 255);
}

void ui_fill_locked() {
  std::lock_guard<std::mutex> lock(Ui().ui_mutex);
  ui_set_color(CL_SCREEN_BG);
  gr_fill(0, 0, gr_fb_width(), gr_fb_height());
}

void ui_fill_screen(unsigned char r, unsigned char g, unsigned char b) {
  gr_color(r, g, b, 255);
  gr_fill(0, 0, gr_fb_width(), gr_fb_height());
}

void ui_show_title(const char* text) {
  const UiLayout& l = Ui().layout;
  ui_set_color(CL_TITLE_BG);
  gr_fill(0, 0, gr_fb_width(), l.title_height);
  if (text == nullptr) return;
  set_render_mode(1);
  ui_set_color(CL_TITLE_FG);
  gr_text(0, (l.title_height + l.char_height) / 2, text);
  set_render_mode(0);
}

void ui_show_page(int page, int total) {
  const UiLayout& l = Ui().layout;
  if (page < 0 || total < 0 || page > 9 || total > 9) return;
  char text[8];
  snprintf(text, sizeof(text), "%d/%dP", page, total);
  freetype_setsize(l.char_height / 2);
  ui_set_color(CL_TITLE_FG);
  int width = get_string_room_size(text);
  gr_text(gr_fb_width() - width - 1, l.title_height - l.char_height / 4, text);
  freetype_setsize(l.char_height);
}

void draw_text_line(int row, const char* text) {
  const UiLayout& l = Ui().layout;
  if (text == nullptr || *text == '\0') return;
  int baseline =
      l.title_height + row * l.menu_row_height - (l.menu_row_height - l.char_height) / 2;
  gr_text(0, baseline, text);
}

void draw_menu(const menu* m) {
  const UiLayout& l = Ui().layout;
  ui_fill_locked();
  ui_set_color(CL_SCREEN_BG);
  gr_fill(0, 0, gr_fb_width(), gr_fb_height());
  ui_show_title(m->title);
  if (m->page_total > 1) ui_show_page(m->page, m->page_total);
  int visible = 0;
  for (int i = m->first; i < m->end; ++i, ++visible) {
    if (i == m->selected) {
      ui_set_color(CL_MENU_HL_BG);
      gr_fill(0, l.title_height + visible * l.menu_row_height, gr_fb_width(),
              l.title_height + (visible + 1) * l.menu_row_height + 1);
    }
    const char* title = m->rows[i].title;
    if (title != nullptr && strstr(title, "PASS") != nullptr) {
      ui_set_color(CL_GREEN);
    } else if (title != nullptr && strstr(title, "FAIL") != nullptr) {
      ui_set_color(CL_RED);
    } else {
      ui_set_color(CL_TITLE_FG);
    }
    draw_text_line(visible + 1, title);
  }
  ui_set_color(CL_WHITE);
  int line = l.title_height + visible * l.menu_row_height + 2;
  gr_fill(0, line, gr_fb_width(), line + 2);
  ui_show_button(nullptr, m->page_total > 1 ? "Next" : nullptr,
                 m->current_id != ROOT_MENU ? "Back" : nullptr);
  gr_flip();
  android_platform::SleepMs(100);
}

int ui_show_text(int row, int col, const char* text) {
  const UiLayout& l = Ui().layout;
  if (text == nullptr) return row;
  std::string cut(text, strnlen(text, kMaxTextChars));
  const char* rest = cut.c_str();
  while (rest != nullptr && *rest != '\0') {
    int baseline =
        l.title_height + l.text_row_height * (row - 2) + (l.text_row_height + l.char_height) / 2;
    rest = gr_text(col * l.char_height, baseline, rest);
    ++row;
    col = 0;
  }
  return row;
}

void ui_clear_rows(int row, int count) {
  const UiLayout& l = Ui().layout;
  ui_set_color(CL_SCREEN_BG);
  int top = l.title_height + l.text_row_height * (row - 2);
  gr_fill(0, top, gr_fb_width(), top + count * l.text_row_height);
}

void ui_show_button(const char* left, const char* middle, const char* right) {
  const UiLayout& l = Ui().layout;
  if (left != nullptr) {
    DrawButton(0, l.button_width, CL_GREEN, left);
  } else if (hide_pass_button) {
    DrawButton(0, l.button_width, CL_SCREEN_BG, nullptr);
  }
  if (right != nullptr) DrawButton(l.width - l.button_width, l.width, CL_RED, right);
  if (middle != nullptr) {
    DrawButton((l.width - l.button_width) / 2, (l.width + l.button_width) / 2, CL_BLUE, middle);
  }
}

int ui_handle_button(const char* left, const char* middle, const char* right) {
  const ButtonKey& key = WaitForButton(left, middle, right);
  LOGD(key.handle_log);
  return key.verdict;
}

int ui_handle_button_queued(const char* left, const char* middle, const char* right) {
  const ButtonKey& key = WaitForButton(left, middle, right, true);
  LOGD(key.handle_log);
  return key.verdict;
}

int ui_handle_shown_button(const char* left, const char* middle, const char* right) {
  const ButtonKey& key = WaitForButton(left, middle, right, true, true);
  LOGD(key.handle_log);
  return key.verdict;
}

int ui_wait_button_queued(const char* left, const char* middle, const char* right) {
  const ButtonKey& key = WaitForButton(left, middle, right, true);
  LOGD(key.wait_log);
  return key.code;
}

int ui_wait_button(const char* left, const char* middle, const char* right) {
  const ButtonKey& key = WaitForButton(left, middle, right);
  LOGD(key.wait_log);
  return key.code;
}

int ui_wait_key() { return ui_internal::key_queue().Wait(std::chrono::seconds(20)); }

void ui_clear_key_queue() { ui_internal::key_queue().Clear(); }

void ui_push_result(int result) {
  switch (result) {
    case 0:
      ui_internal::key_queue().Push(KEY_BACK);
      break;
    case 1:
      ui_internal::key_queue().Push(KEY_VOLUMEDOWN);
      break;
    case 2:
      ui_internal::key_queue().Push(KEY_POWER);
      break;
    default:
      ui_internal::key_queue().Wake();
  }
}

void ui_draw_line_mid(int x1, int y1, int x2, int y2) {
  int dx = x2 - x1;
  int dy = y2 - y1;
  bool along_x = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
  int along = along_x ? dx : dy;
  int across = along_x ? dy : dx;
  if (along == 0) return;
  // From the start to the end inclusive, or from the end towards the start stopping one
  // short of it; the first point of the walk is not plotted.
  int from = along > 0 ? 0 : along;
  int to = along > 0 ? along : 0;
  for (int t = from + 1; along > 0 ? t <= to : t < to; ++t) {
    int other = across * t / along;
    if (along_x) {
      gr_draw_point(x1 + t, y1 + other);
    } else {
      gr_draw_point(x1 + other, y1 + t);
    }
  }
}

int ui_key_state(int code) { return code >= 0 && code < kKeyStates ? Ui().key_state[code] : 0; }

void ui_process_event(int fd, struct input_event* event) {
  UiState& ui = Ui();
  touch_handle_input(fd, event);
  if (event->type == EV_SYN) return;
  if (event->type == EV_REL) {
    if (event->code == REL_Y) {
      ui.trackball_sum += event->value;
      if (ui.trackball_sum > 3) {
        ui_internal::key_queue().Push(KEY_DOWN);
        ui.trackball_sum = 0;
      } else if (ui.trackball_sum < -3) {
        ui_internal::key_queue().Push(KEY_UP);
        ui.trackball_sum = 0;
      }
    }
    return;
  }
  if (event->type != EV_KEY) {
    ui.trackball_sum = 0;  // only events that are neither moves nor keys restart the sum
    return;
  }
  if (event->code < kKeyStates) {
    ui.key_state[event->code] = static_cast<uint8_t>(event->value);
    if (event->value > 0) ui_internal::key_queue().Push(event->code);
  }
}

void input_thread() {
  {
    UiState& ui = Ui();
    std::unique_lock<std::mutex> lock(ui.input_hold_mutex);
    ui.input_released.wait(lock, [&] { return !ui.input_held; });
  }
  for (;;) {
    input_event event;
    int fd = ev_get(&event, 0);
    if (fd < 0) return;  // woken by ui_exit
    ui_process_event(fd, &event);
  }
}
