// The touch panel area item.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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

constexpr uint8_t kTpCase = 1;
constexpr int kRows = 11;
constexpr int kColumns = 5;
constexpr int kPassCount = 28;

struct Area {
  int width = 0;
  int height = 0;
  int rect_w = 0;
  int rect_h = 0;
  int max_x = 0;
  int max_y = 0;
  TpRect left[kRows];
  TpRect right[kRows];
  TpRect top[kColumns];
  TpRect bottom[kColumns];
  int reached = 0;
  std::atomic<bool> running{false};
};

Area area;

void Mark(TpRect* rect, const char* name) {
  if (rect->reached) return;
  rect->reached = 1;
  draw_rectangle(rect->x0, rect->y0, rect->x1, rect->y1, 1);
  ++area.reached;
  __android_log_print(ANDROID_LOG_DEBUG, FACTORY_LOG_TAG, "%s: %s drawed, rect_cnt=%d\n", "area_rectangle_check",
                      name, area.reached);
}

void tp_thread() {
  int x = 0, y = 0, last_x = 0, last_y = 0;
  int fd = touch_panel_open("tp_thread", "%s: mmitest can not get absinfo\n", &area.max_x, &area.max_y);
  if (fd >= 0) {
    LOGD("%s: mmitest tp_width=%d, tp_height=%d\n", area.max_x, area.max_y);
    while (area.running.load()) {
      int ready = touch_panel_wait(fd);
      if (ready < 0) {
        LOGE("%s: mmitest [%s]: error from select (%d): %s\n", "tp", errno, strerror(errno));
        continue;
      }
      if (ready == 0) {
        LOGD("%s: mmitest [%s]: timeout, %ld\n", "tp", 1L);
        continue;
      }
      struct input_event event;
      ssize_t n = read(fd, &event, sizeof(event));
      if (n != static_cast<ssize_t>(sizeof(event))) {
        LOGE("%s: sizeof(event) = %d, ret = %d\n", static_cast<int>(sizeof(event)), static_cast<int>(n));
        continue;
      }
      if (event.type != EV_ABS) continue;
      if (event.code == ABS_MT_POSITION_X) {
        x = tp_scale(event.value, area.width, area.max_x);
      } else if (event.code == ABS_MT_POSITION_Y) {
        y = tp_scale(event.value, area.height, area.max_y);
        if (x < 0 || y < 0) continue;  // outside the panel's range: nothing is drawn or marked
        if (last_x != 0 && last_y != 0 && (x != last_x || y != last_y)) {
          LOGD("%s: current loction:(%d,%d)\n", x, y);
          ui_set_color(CL_WHITE);
          ui_draw_line_mid(last_x, last_y, x, y);
          area_rectangle_check(x, y);
          gr_flip();
        }
        last_x = x;
        last_y = y;
      }
    }
  }
  ui_push_result(RL_FAIL);
  if (fd >= 0) android_platform::DeviceClose(fd);
}

void FillColumn(TpRect* column, int x0, int x1, int ym) {
  for (int i = 0; i < kRows; ++i) {
    column[i] = {x0, i == 0 ? 0 : ym + i * area.rect_h, x1,
                 i == kRows - 1 ? area.height - 1 : ym + (i + 1) * area.rect_h, 0};
  }
}

void FillRow(TpRect* row, int y0, int y1, int xm) {
  for (int j = 0; j < kColumns; ++j) {
    row[j] = {j == 0 ? 0 : xm + j * area.rect_w, y0,
              j == kColumns - 1 ? area.width - 1 : xm + (j + 1) * area.rect_w, y1, 0};
  }
}

}  // namespace

int touch_panel_open(const char* who, const char* absinfo_failure, int* max_x, int* max_y) {
  int fd = find_tp_input_dev(O_RDONLY);
  if (fd < 0) {
    __android_log_print(ANDROID_LOG_ERROR, FACTORY_LOG_TAG, "%s: mmitest open %s tp fail\n", who, "/dev/input");
    return -1;
  }
  struct input_absinfo ax = {}, ay = {};
  if (android_platform::DeviceIoctl(fd, EVIOCGABS(ABS_MT_POSITION_X), &ax) < 0 ||
      android_platform::DeviceIoctl(fd, EVIOCGABS(ABS_MT_POSITION_Y), &ay) < 0) {
    __android_log_print(ANDROID_LOG_ERROR, FACTORY_LOG_TAG, absinfo_failure, who, errno, strerror(errno), __LINE__);
  } else if (ax.maximum <= 0 || ay.maximum <= 0) {
    __android_log_print(ANDROID_LOG_ERROR, FACTORY_LOG_TAG, "%s: mmitest panel range %d x %d unusable\n", who,
                        ax.maximum, ay.maximum);
  } else {
    *max_x = ax.maximum;
    *max_y = ay.maximum;
    return fd;
  }
  android_platform::DeviceClose(fd);
  return -1;
}

int touch_panel_wait(int fd) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                android_platform::Scaled(std::chrono::seconds(1)))
                .count();
  struct pollfd pfd = {fd, POLLIN, 0};
  return poll(&pfd, 1, ms < 1 ? 1 : static_cast<int>(ms));
}

int tp_scale(int value, int screen, int panel_max) {
  if (panel_max <= 0 || value < 0 || value > panel_max) return -1;
  return static_cast<int>(static_cast<int64_t>(value) * screen / panel_max);
}

void draw_rectangle(int x0, int y0, int x1, int y1, int reached) {
  ui_set_color((reached & 0xff) != 0 ? CL_GREEN : CL_RED);
  ui_draw_line_mid(x0, y0, x1, y0);
  ui_draw_line_mid(x0, y0, x0, y1);
  ui_draw_line_mid(x1, y1, x1, y0);
  ui_draw_line_mid(x1, y1, x0, y1);
}

void area_rectangle_init() {
  int xm = (area.width % kColumns) / 2;
  int ym = (area.height % kRows) / 2;
  LOGD("%s: width=%d, height=%d\n", area.width, area.height);
  LOGD("%s: rect_w=%d, rect_h=%d\n", area.rect_w, area.rect_h);
  area.reached = 0;
  FillColumn(area.left, 0, xm + area.rect_w, ym);
  FillColumn(area.right, xm + 4 * area.rect_w, area.width - 1, ym);
  FillRow(area.top, 0, ym + area.rect_h, xm);
  FillRow(area.bottom, ym + 10 * area.rect_h, area.height - 1, xm);
  for (TpRect* table : {area.left, area.right}) {
    for (int i = 0; i < kRows; ++i) draw_rectangle(table[i].x0, table[i].y0, table[i].x1, table[i].y1, 0);
  }
  for (TpRect* table : {area.top, area.bottom}) {
    for (int j = 0; j < kColumns; ++j) draw_rectangle(table[j].x0, table[j].y0, table[j].x1, table[j].y1, 0);
  }
  gr_flip();
}

void area_rectangle_check(int x, int y) {
  if (x < 0 || y < 0 || x >= area.width || y >= area.height || area.rect_w <= 0 || area.rect_h <= 0) {
    return;  // off the screen: marks nothing
  }
  if (x <= area.rect_w) {
    if (y / area.rect_h < kRows) Mark(&area.left[y / area.rect_h], "rect_r1");
  } else if (x >= area.width - area.rect_w) {
    if (y / area.rect_h < kRows) Mark(&area.right[y / area.rect_h], "rect_r2");
  } else {
    int j = x / area.rect_w;
    if (j < kColumns) {
      if (y <= area.rect_h) {
        Mark(&area.top[j], "rect_c1");
      } else if (y >= 10 * area.rect_h && y <= 11 * area.rect_h) {
        Mark(&area.bottom[j], "rect_c2");
      }
    }
  }
  if (area.reached >= kPassCount) {
    area.running = false;
    ui_push_result(RL_PASS);
  }
}

const TpRect* tp_left_column() { return area.left; }
const TpRect* tp_right_column() { return area.right; }
const TpRect* tp_top_row() { return area.top; }
const TpRect* tp_bottom_row() { return area.bottom; }
int tp_reached_count() { return area.reached; }

int test_tp_start() {
  area.width = gr_fb_width();
  area.height = gr_fb_height();
  area.max_x = area.width;
  area.max_y = area.height;
  area.rect_w = area.width / kColumns;
  area.rect_h = area.height / kRows;
  gr_tp_flag(1);
  ui_fill_locked();
  area_rectangle_init();
  area.running = true;
  ui_clear_key_queue();  // the reader may post its verdict before the wait begins
  std::thread reader(tp_thread);
  int key;
  do {
    key = ui_wait_button_queued(nullptr, nullptr, nullptr);
  } while (key != KEY_VOLUMEDOWN && key != KEY_VOLUMEUP && key != KEY_POWER);
  area.running = false;
  reader.join();
  if (key == KEY_POWER) save_result(kTpCase, RL_FAIL);
  if (key == KEY_VOLUMEDOWN) save_result(kTpCase, RL_PASS);
  gr_tp_flag(0);
  android_platform::SleepMs(800);
  return key;
}
