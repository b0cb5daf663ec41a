#include "factory_test/mmibench/output_items.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <thread>

#include "android_platform/clock.h"
#include "android_platform/paths.h"
#include "android_platform/shell.h"
#include "android_platform/sysfs.h"
#include "factory_test/common/factory_log.h"
#include "factory_test/common/graphics.h"
#include "factory_test/mmibench/basic_items.h"
#include "factory_test/mmibench/config.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/result_files.h"
#include "factory_test/mmibench/ui.h"

std::atomic<uint8_t> flashthread_run{1};

namespace {

constexpr const char* kKeyMax = "/sys/class/leds/keyboard-backlight/max_brightness";
constexpr const char* kKeyLevel = "/sys/class/leds/keyboard-backlight/brightness";
constexpr const char* kLcdMax = "/sys/class/backlight/kwel_backlight/max_brightness";
constexpr const char* kLcdLevel = "/sys/class/backlight/kwel_backlight/brightness";
constexpr const char* kLightOn[] = {"echo 0x10 > /sys/class/misc/kwel_flash/test",
                                    "echo 0x20 > /sys/class/misc/kwel_flash/test"};
constexpr const char* kLightOff[] = {"echo 0x11 > /sys/class/misc/kwel_flash/test",
                                     "echo 0x21 > /sys/class/misc/kwel_flash/test"};
constexpr const char* kEmmcDir = "/sys/block/mmcblk0";
constexpr const char* kEmmcSize = "/sys/block/mmcblk0/size";

// A maximum brightness: -1 without the file, 0 for an empty one.
int ReadMaximum(const char* path, const char* failure) {
  char text[9] = {};
  long n = android_platform::ReadAttribute(path, text, 8);
  if (n < 0) {
    LOGE(failure, static_cast<int>(n), errno, strerror(errno), __LINE__);
    return -1;
  }
  return n == 0 ? 0 : atoi(text);
}

void WriteLevel(const char* path, int level) {
  char text[8];
  snprintf(text, sizeof(text), "%d", level);
  if (android_platform::WriteAttribute(path, text) < 0) {
    LOGE("%s: open %s failed[%d][%s][%d]\n", path, errno, strerror(errno), __LINE__);
  }
}

void Lights(int light, const char* const commands[2]) {
  if (light == 0 || light == -1) android_platform::RunShell(commands[0]);
  if (light == 1 || light == -1) android_platform::RunShell(commands[1]);
}

// Sleeps `ms` in short steps, ending early once the flashlight thread is told to stop.
void FlashSleep(int ms) {
  for (int waited = 0; waited < ms && flashthread_run.load(); waited += 50) {
    android_platform::SleepMs(50);
  }
}

void ShowRow(int row, int color, const char* text) {
  ui_set_color(color);
  ui_show_text(row, 0, text);
  gr_flip();
}

}  // namespace

void en_lcd_backlight(int level) { WriteLevel(kLcdLevel, level); }
void en_key_backlight(int level) { WriteLevel(kKeyLevel, level); }
void open_flash_light(int light) { Lights(light, kLightOn); }
void close_flash_light(int light) { Lights(light, kLightOff); }

int test_vb_bl_start() {
  int key_max = ReadMaximum(kKeyMax, "%s: read failed, ret=%d[%d][%s][%d]\n");
  int lcd_max = ReadMaximum(kLcdMax, "%s:  read failed, ret=%d[%d][%s][%d]\n");
  LOGD("%s: mmitest key_max=%d, lcd_max=%d\n", key_max, lcd_max);
  ui_fill_locked();
  ui_show_title("> Test Vibrator & Backlight");
  ui_set_color(CL_WHITE);
  int row = ui_show_text(2, 0, "The Backlight is Changing!");
  row = ui_show_text(row, 0, "Start Shaking");
  gr_flip();
  enable_vibrator(2500);
  for (int i = 0; i < 5; ++i) {
    en_lcd_backlight(lcd_max >> i);
    en_key_backlight(key_max >> i);
    android_platform::SleepMs(500);
  }
  ShowRow(row, CL_GREEN, "Stop Shaking");
  en_lcd_backlight(lcd_max);
  en_key_backlight(0);
  android_platform::SleepMs(10);
  int verdict = ui_handle_button("PASS", nullptr, "FAIL");
  save_result(kBacklightCase, static_cast<uint8_t>(verdict));
  save_result(kVibratorCase, static_cast<uint8_t>(verdict));
  android_platform::SleepMs(500);
  return verdict;
}

void flash_thread() {
  LOGD("%s: flash thread begin...\n");
  int mode = factory_config().case_support[kFlashCase].supported;
  if (mode == 2) {
    LOGD("%s: always light on\n");
    for (int k = 0; flashthread_run.load(); ++k) {
      open_flash_light(k % 2);
      FlashSleep(500);
    }
  } else if (mode == 1) {
    LOGD("%s: flashing light\n");
    for (int k = 0; flashthread_run.load(); ++k) {
      open_flash_light(k % 2);
      FlashSleep(1000);
      close_flash_light(k % 2);
      FlashSleep(1000);
    }
  }
  LOGD("%s: flash thread end...\n");
  close_flash_light(-1);
}

int test_flashlight_start() {
  LOGD("%s: enter flashlight test\n");
  ui_fill_locked();
  ui_show_title("> Test FlashLight");
  flashthread_run.store(1);
  std::thread flash(flash_thread);
  int verdict = ui_handle_button("PASS", nullptr, "FAIL");
  gr_flip();
  flashthread_run.store(0);
  flash.join();
  close_flash_light(-1);
  gr_flip();
  save_result(kFlashlightCase, static_cast<uint8_t>(verdict));
  android_platform::SleepMs(500);
  return verdict;
}

int test_emmc_start() {
  ui_fill_locked();
  ui_show_title("> Test EMMC");
  gr_flip();
  char text[128];
  int verdict = RL_FAIL;
  int row = 2;
  if (access(android_platform::MapPath(kEmmcDir).c_str(), F_OK) != 0) {
    snprintf(text, sizeof(text), "%s%s", "The State of EMMC:", "No EMMC on the Phone");
    ui_set_color(CL_RED);
    row = ui_show_text(row, 0, text);
    gr_flip();
  } else {
    snprintf(text, sizeof(text), "%s%s", "The State of EMMC:", "EMMC on the Phone");
    ui_set_color(CL_GREEN);
    row = ui_show_text(row, 0, text);
    gr_flip();
    char value[65] = {};
    long n = android_platform::ReadAttribute(kEmmcSize, value, 64);
    char* end = nullptr;
    unsigned long long sectors = n > 0 ? strtoull(value, &end, 0) : 0;
    // An empty or unreadable attribute, or one holding no number, fails.
    if (n > 0 && end != value) {
      LOGD("%s: sys/block/mmcblk0/size value = %f, read_len = %d \n", static_cast<double>(sectors),
           static_cast<int>(n));
      float gigabytes = static_cast<float>(sectors) * 0.5f / 1024 / 1024;
      snprintf(text, sizeof(text), "%s %4.2f GB", "The Capacity of EMMC:", static_cast<double>(gigabytes));
      row = ui_show_text(row, 0, text);
      gr_flip();
      verdict = RL_PASS;
    }
  }
  ShowRow(row, verdict == RL_PASS ? CL_GREEN : CL_RED, verdict == RL_PASS ? "Test Pass!" : "Test Fail!");
  android_platform::SleepMs(1000);
  save_result(kEmmcCase, static_cast<uint8_t>(verdict));
  android_platform::SleepMs(500);
  return verdict;
}
