#include "factory_test/mmibench/fm.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "android_platform/clock.h"
#include "android_platform/devices.h"
#include "android_platform/paths.h"
#include "factory_test/common/factory_log.h"
#include "factory_test/common/graphics.h"
#include "factory_test/mmibench/config.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/result_files.h"
#include "factory_test/mmibench/sensor_hal.h"
#include "factory_test/mmibench/ui.h"

namespace {

constexpr uint8_t kFmCase = 18;
constexpr const char* kSwitch = "/sys/class/switch/h2w/state";
constexpr const char* kFmDevice = "/dev/fm";
constexpr int kJackName = 4;  // "Hde"
constexpr uint16_t kBandStart = 875;

std::atomic<bool> fm_running{false};
int fm_row = 2;
int switch_fd = -1;

void ShowBoth() {
  hide_pass_button = 0;
  ui_show_button("PASS", nullptr, "FAIL");
}

void ShowFmFailOnly() {
  hide_pass_button = 1;
  ui_show_button(nullptr, nullptr, "FAIL");
}

// Step 1 or 2: true once a headset is in; false (FAIL posted) otherwise.
bool WaitForHeadset() {
  if (fm_check_headset(1, nullptr) == 0) {
    int state = 0;
    fm_check_headset(2, &state);
    while (state == 0 && fm_running.load()) {
      LOGD("%s: mmitest headset out, %d IN\n", __LINE__);
      fm_show_headset(0);
      android_platform::SleepMs(10);  // the attribute is polled, not spun on
      fm_check_headset(2, &state);
      ShowFmFailOnly();
    }
    bool inserted = state != 0;
    if (!inserted) {
      fm_check_headset(0, nullptr);
      ShowBoth();
      ui_push_result(RL_FAIL);
      return false;
    }
    ShowBoth();
    if (fm_check_headset(0, nullptr) != 0) {
      LOGE("%s: mmitest close %s failed! %d IN\n", kSwitch, __LINE__);
      ui_push_result(RL_FAIL);
      return false;
    }
    return true;
  }
  LOGE("%s: mmitest open %s failed! %d IN\n", kSwitch, __LINE__);
  ShowFmFailOnly();
  const char* jack = factory_config().sensor_name[kJackName];
  int fd = jack[0] != '\0' ? get_sensor_name(jack) : -1;
  if (fd < 0) {
    if (jack[0] == '\0') LOGE("%s: mmitest get headset jack event %s failed\n", jack);
    ui_push_result(RL_FAIL);
    ui_set_color(CL_RED);
    ui_show_text(2, 0, "kwelphone-Jack");
    gr_flip();
    android_platform::SleepMs(1000);
    ShowBoth();
    LOGE("%s: mmitest headset check failed\n");
    ui_push_result(RL_FAIL);
    return false;
  }
  ui_clear_rows(2, 2);
  ui_set_color(CL_RED);
  ui_show_text(2, 0, "Please Reinsert the Headset!");
  gr_flip();
  bool inserted = false;
  while (fm_running.load() && !inserted) {
    struct pollfd pfd = {fd, POLLIN, 0};
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  android_platform::Scaled(std::chrono::milliseconds(500)))
                  .count();
    if (poll(&pfd, 1, ms < 1 ? 1 : static_cast<int>(ms)) <= 0) continue;
    struct input_event event;
    if (read(fd, &event, sizeof(event)) != static_cast<ssize_t>(sizeof(event))) continue;
    LOGD("%s: type=%d; value=%d; code=%d\n\n", event.type, event.value, event.code);
    inserted = event.type == EV_SW && event.code == SW_HEADPHONE_INSERT && event.value == 1;
  }
  ShowBoth();
  android_platform::DeviceClose(fd);
  if (!inserted) {
    LOGE("%s: mmitest headset check failed\n");
    ui_push_result(RL_FAIL);
  }
  return inserted;
}

void fm_start() {
  if (!WaitForHeadset()) return;
  LOGD("%s: mmitest headset in, %d IN\n", __LINE__);
  fm_show_headset(1);
  ++fm_row;
  ui_clear_rows(fm_row, 1);
  ui_set_color(CL_GREEN);
  ui_show_text(fm_row, 0, "FM Scaning...");
  gr_flip();
  int fd = android_platform::DeviceOpen(kFmDevice, O_RDWR);
  if (fd < 0) {
    LOGE("%s: Open %s failed, %s.[%d][%s][%d]\n", kFmDevice, strerror(errno), errno, strerror(errno), __LINE__);
    ui_push_result(RL_FAIL);
    return;
  }
  fm_tune_parm up = {0, 1, 1, 0, kBandStart};
  if (android_platform::DeviceIoctl(fd, FM_IOCTL_POWERUP, &up) < 0) {
    LOGE("%s: fm power up failed.[%d][%s][%d]\n", errno, strerror(errno), __LINE__);
    if (android_platform::DeviceClose(fd) != 0) LOGE("%s: FM close failed![%d][%s][%d]\n", errno, strerror(errno), __LINE__);
    ui_push_result(RL_FAIL);
    return;
  }
  fm_seek_parm seek = {0, 1, 1, 0, 1, 4, kBandStart};
  if (android_platform::DeviceIoctl(fd, FM_IOCTL_SEEK, &seek) < 0) {
    ui_clear_rows(fm_row, 1);
    gr_flip();
    ui_clear_rows(fm_row, 2);
    ui_set_color(CL_RED);
    int row = ui_show_text(fm_row, 0, "Seeking Timeout!");
    ui_show_text(row, 0, "FM Testing Failed!");
    gr_flip();
    LOGE("%s: mmitest get rssi failed\n");
    android_platform::SleepMs(1000);
    ui_push_result(RL_FAIL);
    return;  // the receiver is left powered, as the device is
  }
  LOGD("%s: mmitest new freq write=%d\n", seek.freq);
  fm_tune_parm tune = {0, 1, 1, 0, seek.freq};
  if (android_platform::DeviceIoctl(fd, FM_IOCTL_TUNE, &tune) < 0) {
    LOGE("%s: fm tune failed![%d][%s][%d]\n", errno, strerror(errno), __LINE__);
  }
  int32_t rssi = 0;
  if (android_platform::DeviceIoctl(fd, FM_IOCTL_GETRSSI, &rssi) < 0) {
    LOGE("%s: FM get rssi faild:%d![%d][%s][%d]\n", rssi, errno, strerror(errno), __LINE__);
    rssi = 0;
  } else {
    LOGD("%s: mmitest FM get rssi = %d\n", rssi);
  }
  int32_t down = 0;
  LOGD("%s: power down [type=%d].\n", 0);
  if (android_platform::DeviceIoctl(fd, FM_IOCTL_POWERDOWN, &down) < 0) {
    LOGE("%s: fm power down failed![%d][%s][%d]\n", errno, strerror(errno), __LINE__);
  }
  if (android_platform::DeviceClose(fd) != 0) {
    LOGE("%s: fm closed failed![%d][%s][%d]\n", errno, strerror(errno), __LINE__);
    ui_push_result(RL_FAIL);
    return;
  }
  ui_clear_rows(fm_row, 1);
  gr_flip();
  char text[64];
  ui_set_color(CL_GREEN);
  fm_frequency_text(seek.freq, text, sizeof(text));
  int row = ui_show_text(fm_row, 0, text);
  snprintf(text, sizeof(text), "%s:%d(dBm)", "Signal Intensity", -rssi);
  row = ui_show_text(row, 0, text);
  bool pass = fm_strength_passes(rssi);
  ui_set_color(pass ? CL_GREEN : CL_RED);
  snprintf(text, sizeof(text), pass ? "%s>=-105(dBm)" : "%s<-105(dBm)", "Signal Intensity");
  row = ui_show_text(row, 0, text);
  ui_show_text(row, 0, pass ? "FM Testing Success!" : "FM Testing Failed!");
  gr_flip();
  android_platform::SleepMs(1000);
  ui_push_result(pass ? RL_PASS : RL_FAIL);
}

}  // namespace

int fm_check_headset(int command, int* state) {
  switch (command) {
    case 0:
      if (switch_fd < 0) {
        LOGE("%s: headset device already close !\n");
        return -1;
      }
      close(switch_fd);
      switch_fd = -1;
      return 0;
    case 1:
      switch_fd = open(android_platform::MapPath(kSwitch).c_str(), O_RDONLY | O_CLOEXEC);
      if (switch_fd < 0) {
        LOGE("%s: headset device open failed![%d][%s][%d]\n", errno, strerror(errno), __LINE__);
        return -1;
      }
      LOGD("%s: open headset device success, fd =  %d\n", switch_fd);
      return 0;
    case 2: {
      char text[9] = {};
      if (switch_fd < 0 || state == nullptr || pread(switch_fd, text, 8, 0) < 0) {
        LOGE("%s: read fd failed\n");
        return -1;
      }
      *state = atoi(text);
      return 0;
    }
    default:
      LOGE("%s: In error command: %d\n", command);
      return -1;
  }
}

void fm_show_headset(int inserted) {
  ui_clear_rows(fm_row, 1);
  ui_set_color(inserted ? CL_GREEN : CL_RED);
  ui_show_text(fm_row, 0, inserted ? "Headset Inserted!" : "Headset Uninsert!");
  gr_flip();
}

void fm_frequency_text(int tenths, char* text, size_t size) {
  snprintf(text, size, "%s:%d.%dMHz", "Searching Freq", tenths / 10, tenths % 10);
}

bool fm_strength_passes(int rssi) { return rssi >= 1 && rssi <= 105; }

int test_fm_start() {
  fm_row = 2;
  ui_fill_locked();
  ui_show_title("> Test FM");
  gr_flip();
  fm_running = true;
  hide_pass_button = 1;
  ui_clear_key_queue();  // the worker may post its verdict before the wait begins
  std::thread worker(fm_start);
  android_platform::SleepMs(500);
  int verdict = ui_handle_button_queued("PASS", nullptr, "FAIL");
  fm_running = false;
  worker.join();
  save_result(kFmCase, static_cast<uint8_t>(verdict));
  android_platform::SleepMs(500);
  return verdict;
}
