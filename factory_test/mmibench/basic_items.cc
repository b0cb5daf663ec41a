/*
 * Implements three screen-driven test items and the write that drives the vibrator. Each item
 * draws its page, gathers its evidence from key presses, an operator's choice or the wall clock,
 * then saves the verdict under its case number and returns it. The key item keeps its progress in
 * the shared factory configuration and clears those marks at the start, so it can be run again.
 * Drawing calls only prepare a page; gr_flip follows them to show it.
 */
#include "factory_test/mmibench/basic_items.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "android_platform/clock.h"
#include "android_platform/paths.h"
#include "android_platform/sysfs.h"
#include "factory_test/common/factory_log.h"
#include "factory_test/common/graphics.h"
#include "factory_test/mmibench/config.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/result_files.h"
#include "factory_test/mmibench/ui.h"

namespace {

constexpr const char* kVibratorNode = "/sys/class/timed_output/vibrator/enable";

struct LcdColour {
  unsigned char r, g, b;
};
constexpr LcdColour kLcdColours[] = {{255, 255, 255}, {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};

void ClearScreen() {
  ui_fill_locked();
}

void ShowVerdict(int row, int verdict) {
  ui_set_color(verdict == RL_PASS ? CL_GREEN : CL_RED);
  ui_show_text(row, 0, verdict == RL_PASS ? "Test Pass!" : "Test Fail!");
  gr_flip();
}

}  // namespace

int enable_vibrator(int ms) {
  // Room for seven characters and the terminator, so values up to 9999999 are written whole.
  char value[8];
  snprintf(value, sizeof(value), "%d", ms);
  if (android_platform::WriteAttribute(kVibratorNode, value) < 0) {
    LOGE("%s: open %s failed[%d][%s][%d]\n", kVibratorNode, errno, strerror(errno), __LINE__);
    return -1;
  }
  return 0;
}

// Redraws the key list after each wait, red for keys still missing and green for those seen, until
// all are pressed or a wait times out.
int test_key_start() {
  FactoryConfig& config = factory_config();
  LOGD("%s: mmitest start\n");
  ClearScreen();
  ui_show_title("> Test Key");
  ui_set_color(CL_GREEN);
  ui_show_text(2, 0, "Please Press the Keys!");
  // Bounds the loops to kMaxKeys even if the configuration gives a larger count.
  int count = config.key_count < kMaxKeys ? config.key_count : kMaxKeys;
  for (int i = 0; i < count; ++i) config.key_info[i].state = 0;
  int tested = 0;
  int last = 0;
  int verdict_row = 6;
  for (;;) {
    int row = 4;
    for (int i = 0; i < count; ++i) {
      ui_set_color(config.key_info[i].state ? CL_GREEN : CL_RED);
      row = ui_show_text(row, 0, config.key_info[i].display);
    }
    verdict_row = count == 0 ? 6 : row + 1;
    gr_flip();
    // Tested after drawing, so the last key is shown green before the verdict. With no keys
    // configured, 0 >= 0 ends the loop at once and the item passes.
    if (last == KEY_TIMEOUT || tested >= count) break;
    last = ui_wait_key();
    LOGD("%s: mmitest key = %d\n", last);
    for (int i = 0; i < count; ++i) {
      // The state test makes a repeated press count once. Entries sharing one key code are all
      // marked by a single press.
      if (!config.key_info[i].state && config.key_info[i].key == last) {
        config.key_info[i].state = 1;
        ++tested;
      }
    }
    LOGD("%s: mmitest count=%d\n", tested);
  }
  // A time-out fails the item only while keys are missing.
  int verdict = last == KEY_TIMEOUT && tested < count ? RL_FAIL : RL_PASS;
  ShowVerdict(verdict_row, verdict);
  android_platform::SleepMs(1000);
  save_result(kKeyCase, static_cast<uint8_t>(verdict));
  android_platform::SleepMs(500);
  return verdict;
}

int test_lcd_start() {
  ClearScreen();
  // Each of the five colours stays for 500 ms, about 2.5 s in all, before the operator is asked.
  for (const LcdColour& c : kLcdColours) {
    ui_fill_screen(c.r, c.g, c.b);
    gr_flip();
    android_platform::SleepMs(500);
  }
  ClearScreen();
  ui_show_title("> Test Lcd");
  ui_set_color(CL_WHITE);
  int row = ui_show_text(2, 0, "Test Finish!!");
  ui_set_color(CL_GREEN);
  ui_show_text(row, 0, "White/black/red/green/blue on Screen!");
  gr_flip();
  android_platform::SleepMs(10);
  int verdict = ui_handle_button("PASS", nullptr, "FAIL");
  save_result(kLcdCase, static_cast<uint8_t>(verdict));
  android_platform::SleepMs(500);
  return verdict;
}

int test_rtc_start() {
  ClearScreen();
  ui_show_title("> Test RTC");
  gr_flip();
  // The start normally falls inside a second, so the first tick comes early and the next two are
  // full seconds apart. Starting at 10.4 s, ticks at 11, 12 and 13 s give 2600000 us, within the
  // accepted range.
  int64_t start_us = android_platform::WallMicros();
  int64_t second = android_platform::WallSeconds();
  LOGD("%s: start gettimeofday time last is %ld\n", static_cast<long>(start_us / 1000000));
  int changes = 0;
  bool first_pass = true;
  for (;;) {
    int64_t now = android_platform::WallSeconds();
    time_t as_time = static_cast<time_t>(now);
    tm local;
    localtime_r(&as_time, &local);
    char date[81], clock_text[81];
    strftime(date, sizeof(date), "Data:%Y/%m/%d", &local);
    strftime(clock_text, sizeof(clock_text), "Time:%I:%M:%S", &local);
    ui_clear_rows(2, 3);
    ui_set_color(CL_GREEN);
    ui_show_text(2, 0, date);
    ui_show_text(4, 0, clock_text);
    // Shows the page once before any tick; later flips happen only when the second changes.
    if (first_pass) {
      gr_flip();
      first_pass = false;
    }
    if (now == second) {
      sched_yield();  // the second has not changed: redraw at once
      continue;
    }
    // The third tick leaves before its flip, so the end time is taken first and the final page is
    // shown afterwards, outside the measurement.
    if (++changes >= 3) break;
    gr_flip();
    second = now;
  }
  int64_t end_us = android_platform::WallMicros();
  long elapsed = static_cast<long>(end_us - start_us);
  gr_flip();
  LOGD("%s: time_use time is %d\n", static_cast<int>(elapsed));
  // A clock that is stepped or ticks at the wrong rate during the run moves the elapsed time out
  // of the range and fails.
  int verdict = elapsed >= kRtcMinUs && elapsed <= kRtcMaxUs ? RL_PASS : RL_FAIL;
  ShowVerdict(5, verdict);
  android_platform::SleepMs(1000);
  save_result(kRtcCase, static_cast<uint8_t>(verdict));
  return verdict;
}
