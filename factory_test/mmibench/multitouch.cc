// The multi-touch item and the driver-type probe.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "android_platform/clock.h"
#include "android_platform/devices.h"
#include "factory_test/common/factory_log.h"
#include "factory_test/common/graphics.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/result_files.h"
#include "factory_test/mmibench/sensor_hal.h"
#include "factory_test/mmibench/touch_items.h"
#include "factory_test/mmibench/ui.h"

namespace {

// Identifies this item to save_result when test_multi_touch_start stores the verdict.
constexpr uint8_t kMultiTouchCase = 2;
// The values check_driver_type returns. A type A driver sends its contacts anew in each frame and
// ends each one with SYN_MT_REPORT; a type B driver sends only what changed, addressed by slot.
constexpr int kTypeA = 4;
constexpr int kTypeB = 5;
constexpr int kNotMultiTouch = 6;

// One contact in screen pixels, -1 meaning not known. The type A handler marks a point through
// state (3 once a coordinate has come), the type B handler through tracking (0 for A, 1 for B), so
// each handler tests only its own field.
struct Point {
  int x = -1;
  int y = -1;
  int state = -1;
  int tracking = -1;
  void Unknown() { *this = Point(); }
};

// Shared by the item's thread and the reader thread. The item's thread fills it before it starts
// the reader and from then until the join writes only running, which is why the plain fields need
// no lock.
struct MultiTouch {
  int width = 0;
  int height = 0;
  int max_x = 1;
  int max_y = 1;
  int box = 0;
  int min_shrink = 0;
  int top = 0;
  Point a, b, current;
  int prev_ax = -1, prev_ay = -1, prev_bx = -1, prev_by = -1;
  int contacts = 0;
  int slot = 0;  // 0 none yet, 1 A, 2 B
  int largest = 0;
  std::atomic<bool> passed{false};
  std::atomic<bool> running{false};
};

MultiTouch mt;

int Scale(int value, bool x_axis) {
  return tp_scale(value, x_axis ? mt.width : mt.height, x_axis ? mt.max_x : mt.max_y);
}

// Passes the test once the fingers have closed in far enough from their widest distance. With
// largest 600 and min_shrink 128, divisor 2 needs a distance of 300 or less and divisor 3 one of
// 400 or less. With largest 200 and divisor 2 the floor decides: the distance must fall to 72. The
// floor also keeps two points that start at distance 0 from passing.
void Evaluate(int divisor) {
  double dx = static_cast<double>(mt.a.x) - mt.b.x;
  double dy = static_cast<double>(mt.a.y) - mt.b.y;
  int d = static_cast<int>(std::sqrt(dx * dx + dy * dy));
  if (d > mt.largest) {
    mt.largest = d;
  } else if (mt.largest - d >= mt.largest / divisor && mt.largest - d >= mt.min_shrink) {
    mt.passed = true;
    mt.running = false;
    if (divisor == 2) LOGD("%s: multi_touch successfull\n");
  }
}

// Fills a square reaching mt.box to each side of the point in the current colour. It is clipped to
// the screen and to mt.top, so it never paints over the title rows: with box 64, x = 30 fills 0 to
// 94. A square clipped to nothing is not drawn.
void FillBox(int x, int y) {
  int s = mt.box;
  int x0 = std::max(x - s, 0), y0 = std::max(y - s, mt.top);
  int x1 = std::min(x + s, mt.width), y1 = std::min(y + s, mt.height);
  if (x1 > x0 && y1 > y0) gr_fill(x0, y0, x1, y1);
}

// A point with one coordinate unknown takes it from its previous position.
void Complete(Point* p, int prev_x, int prev_y) {
  if (p->x >= 1 && p->y < 0) p->y = prev_y;
  if (p->x < 0 && p->y >= 1) p->x = prev_x;
}

// Has to follow show_box, which still needs the former positions to erase the old boxes and to
// fill in missing coordinates.
void Remember() {
  mt.prev_ax = mt.a.x;
  mt.prev_ay = mt.a.y;
  mt.prev_bx = mt.b.x;
  mt.prev_by = mt.b.y;
}

int Probe(int fd) { return check_driver_type(fd); }

// Feeds panel events to the handler for the driver's type until a handler sets the pass or the
// item clears running. A verdict is pushed on every way out, so a panel that cannot be opened ends
// the item's wait with a failure.
void multitouch_thread() {
  int max_x = 0, max_y = 0;
  int fd = touch_panel_open("multitouch_thread", "%s: mmitest can not get absinfo[%d][%s][%d]\n", &max_x, &max_y);
  if (fd >= 0) {
    // Replaces the provisional range with the panel's own. The prev_ positions are left alone, so
    // the first show_box can still erase the boxes show_tips drew.
    multitouch_prepare(mt.width, mt.height, max_x, max_y);
    int type = Probe(fd);
    LOGD("%s: ratio %d/%d x %d/%d, type %d\n", mt.width, mt.max_x, mt.height, mt.max_y, type);
    while (mt.running.load()) {
      if (touch_panel_wait(fd) <= 0) continue;
      struct input_event event;
      if (read(fd, &event, sizeof(event)) != static_cast<ssize_t>(sizeof(event))) continue;
      if (type == kTypeB) {
        multitouch_handle_event_typeB(&event);
      } else if (type == kTypeA) {
        multitouch_handle_event_typeA(&event);
      } else {
        // With the type still unknown, the event is dropped and used only as an occasion to probe
        // again.
        type = Probe(fd);
      }
    }
    android_platform::DeviceClose(fd);
  }
  ui_push_result(mt.passed ? RL_PASS : RL_FAIL);
}

}  // namespace

// Tests the EV_ABS capability bits, one per axis: ABS_MT_POSITION_X is 53, so it is bit 5 of byte
// 6. A failed ioctl leaves all bits clear and so gives kNotMultiTouch.
int check_driver_type(int fd) {
  uint8_t bits[8] = {};
  if (android_platform::DeviceIoctl(fd, EVIOCGBIT(EV_ABS, sizeof(bits)), bits) < 0) {
    memset(bits, 0, sizeof(bits));
  }
  auto has = [&](int axis) { return (bits[axis / 8] & (1u << (axis % 8))) != 0; };
  if (!has(ABS_MT_POSITION_X) || !has(ABS_MT_POSITION_Y)) {
    LOGE("%s: check_driver_type error[%d][%s][%d]\n", errno, strerror(errno), __LINE__);
    return kNotMultiTouch;
  }
  return has(ABS_MT_TRACKING_ID) && has(ABS_MT_SLOT) ? kTypeB : kTypeA;
}

// Sets the geometry and clears the previous run. On an empty range it returns false before
// touching anything, so the earlier geometry and scale stay in force.
bool multitouch_prepare(int width, int height, int max_x, int max_y) {
  if (max_x <= 0 || max_y <= 0) return false;
  mt.width = width;
  mt.height = height;
  mt.max_x = max_x;
  mt.max_y = max_y;
  mt.box = height / 20;
  mt.min_shrink = 2 * mt.box;
  mt.top = ui_layout().title_height + ui_layout().text_row_height;
  mt.a.Unknown();
  mt.b.Unknown();
  mt.current.Unknown();
  mt.contacts = 0;
  mt.slot = 0;
  mt.largest = 0;
  mt.passed = false;
  return true;
}

bool multitouch_passed() { return mt.passed.load(); }
int multitouch_largest_distance() { return mt.largest; }

// Builds each contact in mt.current, moves it to A or B at SYN_MT_REPORT and judges the pair at
// SYN_REPORT. Any contact count but two forgets both points and the widest distance, so a gesture
// must be made with both fingers down throughout.
int multitouch_handle_event_typeA(const struct input_event* event) {
  if (event->type == EV_ABS && (event->code == ABS_MT_POSITION_X || event->code == ABS_MT_POSITION_Y)) {
    int value = Scale(event->value, event->code == ABS_MT_POSITION_X);
    (event->code == ABS_MT_POSITION_X ? mt.current.x : mt.current.y) = value;
    mt.current.state = 3;
  } else if (event->type == EV_SYN && event->code == SYN_MT_REPORT) {
    if (mt.contacts == 0) {
      mt.a = mt.current;
    } else if (mt.contacts == 1) {
      mt.b = mt.current;
    } else {
      LOGE("%s: data error !\n");
    }
    ++mt.contacts;
    mt.current.Unknown();
  } else if (event->type == EV_SYN && event->code == SYN_REPORT) {
    if (mt.contacts != 2) {
      mt.a.Unknown();
      mt.b.Unknown();
      mt.largest = 0;
    } else if (mt.a.state == 3 && mt.b.state == 3 && mt.a.x >= 0 && mt.a.y >= 0 && mt.b.x >= 0 &&
               mt.b.y >= 0) {
      Evaluate(2);
      show_box();
      Remember();
    }
    mt.contacts = 0;
  }
  return 0;
}

// Updates A and B in place, since a coordinate that did not change is not sent again, and judges
// them at each sync event.
int multitouch_handle_event_typeB(const struct input_event* event) {
  if (event->type == EV_ABS) {
    switch (event->code) {
      case ABS_MT_SLOT:
        if (event->value == 1) {
          mt.slot = 2;
          mt.b.tracking = 1;
        } else if (event->value == 0) {
          mt.slot = 1;
          mt.a.tracking = 0;
        }
        break;
      case ABS_MT_POSITION_X:
      case ABS_MT_POSITION_Y: {
        Point* p = mt.slot == 2 ? &mt.b : &mt.a;
        // Positions that come before any slot event belong to A, and this marks A as down.
        if (mt.slot == 0) mt.a.tracking = 0;
        int value = Scale(event->value, event->code == ABS_MT_POSITION_X);
        (event->code == ABS_MT_POSITION_X ? p->x : p->y) = value;
        break;
      }
      case ABS_MT_TRACKING_ID:
        if (event->value < 0) {
          if (mt.slot == 2) {
            mt.b.Unknown();
            LOGD("%s: reless B\n");
          } else {
            if (mt.slot == 0) LOGD("%s: first point regard as POINT_A\n");
            mt.a.Unknown();
            LOGD("%s: reless A\n");
          }
        }
        break;
      default:
        break;
    }
  } else if (event->type == EV_SYN) {
    if (mt.a.tracking < 0 && mt.b.tracking < 0) {
      mt.largest = 0;
      // Back to no slot, because the driver need not repeat ABS_MT_SLOT for the next touch; its
      // first position then marks A as down again.
      mt.slot = 0;
    } else if (mt.a.tracking >= 0 && mt.b.tracking >= 0) {
      // A finger that has just come down may lack a coordinate. This frame is then not judged, but
      // show_box fills the gap from the previous position, so the next one can be.
      if (mt.a.x >= 0 && mt.a.y >= 0 && mt.b.x >= 0 && mt.b.y >= 0) {
        Evaluate(3);
        if (mt.passed) mt.slot = 0;
      }
      show_box();
      Remember();
    } else if (mt.a.tracking == 0 && mt.b.tracking == -1) {
      // With A alone down the widest distance starts over, so the next pair is measured from its
      // own spread.
      mt.largest = 0;
    }
  }
  return 0;
}

// Draws two starting boxes and stores them as the previous positions, so the first show_box erases
// them. On a 720 x 1280 screen they are centred at (560, 320) and (160, 1120). Needs
// multitouch_prepare first for the sizes.
void show_tips() {
  ui_fill_locked();
  ui_show_title("> Test Multi TP");
  ui_set_color(CL_GREEN);
  ui_show_text(2, 0, "Narrow the Colors, Please!");
  ui_set_color(CL_YELLOW);
  mt.prev_ax = mt.width - mt.height / 8;
  mt.prev_ay = mt.height / 4;
  mt.prev_bx = mt.height / 8;
  mt.prev_by = mt.height - mt.height / 8;
  FillBox(mt.prev_ax, mt.prev_ay);
  FillBox(mt.prev_bx, mt.prev_by);
  gr_flip();
}

// Erases the boxes at the previous positions before drawing the new ones, as the two may overlap.
// It runs after Evaluate, so the frame that passes already shows PASS and green boxes.
void show_box() {
  ui_set_color(CL_SCREEN_BG);
  if (mt.prev_ax >= 1 && mt.prev_ay >= 1) FillBox(mt.prev_ax, mt.prev_ay);
  if (mt.prev_bx >= 1 && mt.prev_by >= 1) FillBox(mt.prev_bx, mt.prev_by);
  Complete(&mt.a, mt.prev_ax, mt.prev_ay);
  Complete(&mt.b, mt.prev_bx, mt.prev_by);
  if (mt.passed) {
    ui_set_color(CL_GREEN);
    ui_show_text(3, 0, "PASS");
  } else {
    ui_set_color(CL_YELLOW);
  }
  if (mt.a.x >= 1 && mt.a.y >= 1) FillBox(mt.a.x, mt.a.y);
  if (mt.b.x >= 1 && mt.b.y >= 1) FillBox(mt.b.x, mt.b.y);
  gr_flip();
}

int test_multi_touch_start() {
  int width = gr_fb_width(), height = gr_fb_height();
  // The screen size stands in for the panel range until the reader has opened the panel; show_tips
  // needs the geometry now.
  multitouch_prepare(width, height, width, height);
  gr_tp_flag(1);
  show_tips();
  mt.running = true;
  ui_clear_key_queue();  // the reader may post its verdict before the wait begins
  std::thread reader(multitouch_thread);
  int verdict = ui_handle_button_queued(nullptr, nullptr, nullptr);
  // Must come before the join, since the reader may still be looping when the wait ends some other
  // way than by its verdict.
  mt.running = false;
  gr_tp_flag(0);
  reader.join();
  save_result(kMultiTouchCase, static_cast<uint8_t>(verdict));
  android_platform::SleepMs(500);
  return verdict;
}
