#include "factory_test/mmibench/headset.h"

#include <errno.h>
#include <linux/input.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "android_platform/clock.h"
#include "android_platform/devices.h"
#include "android_platform/paths.h"
#include "android_platform/sysfs.h"
#include "factory_test/common/factory_log.h"
#include "factory_test/common/graphics.h"
#include "factory_test/mmibench/config.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/modem_channel.h"
#include "factory_test/mmibench/result_files.h"
#include "factory_test/mmibench/sensor_hal.h"
#include "factory_test/mmibench/ui.h"

namespace {

constexpr uint8_t kHeadsetCase = 13;
constexpr int kHeadsetKeyName = 5;  // "Hdk"
constexpr int kHeadsetJackName = 4;  // "Hde"
constexpr int kChangesToPass = 3;
constexpr int kFirstButtonRow = 3;

struct Headset {
  int headset = -1;
  int mic = -1;
  int button = -1;
  bool switch_event = false;
  bool button_event = false;
  int button_row = kFirstButtonRow;
  int last_row = 2;
  std::atomic<bool> running{false};
};

Headset hs;

void Loop(int enable, int mode) { at_cmd_audio_loop(enable, mode, 8, 2, 3, 0); }
void LoopOff() { at_cmd_audio_loop(0, 0, 0, 0, 0, 0); }

void ShowButtonLine(int row, bool pressed) {
  char line[128];
  snprintf(line, sizeof(line), "%s%s", "Key State on Headset:", pressed ? "Pressed!" : "Release!");
  ui_set_color(CL_WHITE);
  hs.last_row = ui_show_text(row, 0, line);
}

// The inserted screens; `with_button_line` draws the button row too.
void ShowInserted(bool mic, bool red_no_mic, bool with_button_line) {
  ui_set_color(CL_WHITE);
  int row = ui_show_text(2, 0, "Headset Inserted!");
  if (!mic && red_no_mic) ui_set_color(CL_RED);
  row = ui_show_text(row, 0, mic ? "Mic on Headset" : "No Mic on Headset");
  ui_set_color(CL_WHITE);
  row = ui_show_text(row, 0, "Please Test the HD&Speaker Loop...");
  hs.button_row = row;
  hs.last_row = row;
  if (with_button_line) ShowButtonLine(row, false);
  hide_pass_button = 0;
  ui_show_button("PASS", nullptr, "FAIL");
}

void ShowNotInserted() {
  ui_set_color(CL_RED);
  hs.last_row = ui_show_text(2, 0, "Headset Uninsert!");
  hide_pass_button = 1;
  ui_show_button(nullptr, nullptr, "FAIL");
}

// Redraws the button row for a press (1) or release (0).
void RedrawButton(int state) {
  ui_clear_rows(hs.button_row, 1);
  ShowButtonLine(hs.button_row, state == 1);
  gr_flip();
}

int WaitMs(struct pollfd* fds, int count, long ms) {
  auto scaled = std::chrono::duration_cast<std::chrono::milliseconds>(
                    android_platform::Scaled(std::chrono::milliseconds(ms)))
                    .count();
  return poll(fds, static_cast<nfds_t>(count), scaled < 1 ? 1 : static_cast<int>(scaled));
}

bool ReadEvent(int fd, struct input_event* event) {
  ssize_t n = read(fd, event, sizeof(*event));
  if (n != static_cast<ssize_t>(sizeof(*event))) {
    LOGE("%s: read event too small %d\n", static_cast<int>(n));
    return false;
  }
  LOGD("%s: type=%d; value=%d; code=%d\n\n", event->type, event->value, event->code);
  return true;
}

void headset_check_thread() {
  struct stat st;
  if (stat(android_platform::MapPath(kJackSwitchNode).c_str(), &st) != 0) {
    check_headset_by_event();
  } else {
    check_headset_by_node();
  }
}

}  // namespace

void check_headset_by_node() {
  hs.headset = -1;
  hs.button = -1;
  int key_fd = -1;
  char probe[8] = {};
  if (android_platform::ReadAttribute(kJackSwitchNode, probe, sizeof(probe) - 1) < 0) {
    LOGE("%s: open %s fail[%d][%s][%d]\n", kJackSwitchNode, errno, strerror(errno), __LINE__);
  } else if ((key_fd = get_sensor_name("headset-keyboard")) < 0) {
    LOGE("%s: open %s fail\n", "headset-keyboard");
  } else if (hs.running.load()) {
    hs.button_row = kFirstButtonRow;
    int changes = 0;
    int value = -1;
    do {
      char text[8] = {};
      if (android_platform::ReadAttribute(kJackSwitchNode, text, sizeof(text) - 1) < 0) {
        LOGE("%s: read fd fail error[%d][%s][%d]\n", errno, strerror(errno), __LINE__);
      } else {
        value = atoi(text);
      }
      LOGD("%s: %d-%d\n", value, hs.headset);
      if (value != hs.headset) {
        ui_clear_rows(2, hs.button_row - 1);
        hs.headset = value;
        if (value == 2) {
          ShowInserted(false, false, true);
          Loop(1, 4);
          at_cmd_change_outindevice(4, 1);
        } else if (value == 1) {
          ShowInserted(true, false, true);
          Loop(1, 2);
          at_cmd_change_outindevice(4, 4);
        } else if (value == 0) {
          ShowNotInserted();
          LoopOff();
        }
        gr_flip();
      }
      if (hs.headset < 1) {
        if (hs.button < 1) hs.button = -1;
        android_platform::SleepMs(200);
      } else {
        struct pollfd pfd = {key_fd, POLLIN, 0};
        struct input_event event;
        if (WaitMs(&pfd, 1, 500) > 0 && ReadEvent(key_fd, &event)) {
          int state = event.type == EV_KEY && (event.code == KEY_MEDIA || event.code == KEY_END) ? event.value : -1;
          LOGD("%s: ret=%d\n", state);
          if (state >= 0 && state != hs.button) {
            hs.button = state;
            if (state == 0 || state == 1) {
              RedrawButton(state);
              ++changes;
            }
          }
        }
      }
    } while (changes < kChangesToPass && hs.running.load());
  }
  Loop(0, hs.headset == 2 ? 4 : 2);
  if (key_fd >= 0) android_platform::DeviceClose(key_fd);
  ui_push_result(RL_PASS);
}

void check_headset_by_event() {
  const char* key_name = factory_config().sensor_name[kHeadsetKeyName];
  const char* jack_name = factory_config().sensor_name[kHeadsetJackName];
  LOGD("%s: mmitest HEK_DEV_NAME = %s; HED_DEV_NAME = %s\n", key_name, jack_name);
  int fds[2] = {-1, -1};  // jack first, then the button device
  struct Device {
    const char* name;
    const char* shown;
    const char* empty_log;
    int* fd;
  } devices[] = {
      {key_name, "headset-keyboard", "%s: mmitest get headset keyboard event %s failed\n", &fds[1]},
      {jack_name, "kwelphone-Jack", "%s: mmitest get headset jack event %s failed\n", &fds[0]},
  };
  for (const Device& d : devices) {
    if (d.name[0] == '\0') {
      __android_log_print(ANDROID_LOG_ERROR, FACTORY_LOG_TAG, d.empty_log, "check_headset_by_event", d.name);
      continue;
    }
    *d.fd = get_sensor_name(d.name);
    if (*d.fd < 0) {
      ui_push_result(RL_FAIL);
      ui_set_color(CL_RED);
      ui_show_text(2, 0, d.shown);
      gr_flip();
      android_platform::SleepMs(1000);
    }
  }
  ui_clear_rows(2, ui_layout().max_rows - 2);
  ui_set_color(CL_RED);
  hs.last_row = ui_show_text(2, 0, "Please Reinsert the Headset!");
  gr_flip();
  hs.button_row = kFirstButtonRow;
  int changes = 0;
  while (hs.running.load() && changes < kChangesToPass) {
    struct pollfd polled[2];
    int count = 0;
    for (int fd : fds) {
      if (fd >= 0) polled[count++] = {fd, POLLIN, 0};
    }
    if (count == 0) {
      android_platform::SleepMs(500);  // nothing to watch: the operator decides
      continue;
    }
    if (WaitMs(polled, count, 500) <= 0) continue;
    int ready = -1;
    for (int i = 0; i < count && ready < 0; ++i) {
      if (polled[i].revents & POLLIN) ready = polled[i].fd;
    }
    struct input_event event;
    if (ready < 0 || !ReadEvent(ready, &event)) continue;
    bool sync = false;
    if (event.type == EV_KEY) {
      hs.button_event = true;
      if (event.code == KEY_END || event.code == KEY_VOLUMEDOWN || event.code == KEY_VOLUMEUP ||
          event.code == KEY_MEDIA) {
        hs.button = event.value;
      }
    } else if (event.type == EV_SW) {
      hs.switch_event = true;
      if (event.code == SW_MICROPHONE_INSERT) hs.mic = event.value;
      if (event.code == SW_HEADPHONE_INSERT) hs.headset = event.value;
    } else {
      sync = true;
    }
    LOGD("%s: headset event: tmp= %d, headset_status_event= %d, headset_status= %d, headset_mic_status= %d, "
         "headset_key_event= %d, headset_key= %d\n",
         sync ? 1 : 0, hs.switch_event ? 1 : 0, hs.headset, hs.mic, hs.button_event ? 1 : 0, hs.button);
    if (!sync) continue;
    if (hs.switch_event) {
      ui_clear_rows(2, hs.last_row - 1);
      ui_set_color(CL_WHITE);
      if (hs.headset == 1) {
        ShowInserted(hs.mic == 1, true, hs.mic == 1);
        gr_flip();
        LoopOff();
        android_platform::SleepMs(5);
        Loop(1, 1);
        at_cmd_change_outindevice(4, hs.mic == 1 ? 4 : 1);
      } else if (hs.headset == 0) {
        ShowNotInserted();
        gr_flip();
        LoopOff();
        android_platform::SleepMs(5);
      } else {
        hs.last_row = ui_show_text(2, 0, "Please Reinsert the Headset!");
        gr_flip();
      }
      hs.headset = -1;
      hs.mic = -1;
      hs.switch_event = false;
    }
    if (hs.button_event) {
      if (hs.button == 1 || hs.button == 0) {
        RedrawButton(hs.button);
        ++changes;
      } else {
        gr_flip();
      }
      hs.button = -1;
      hs.button_event = false;
    }
  }
  Loop(0, 1);
  for (int fd : fds) {
    if (fd >= 0) android_platform::DeviceClose(fd);
  }
  ui_push_result(RL_PASS);
}

int test_headset_start() {
  ui_fill_locked();
  ui_show_title("> Test Headset");
  gr_flip();
  hs.running = true;
  // PASS stays hidden from the start: the watch may show its first screen, which decides,
  // before this thread reaches the wait.
  hide_pass_button = 1;
  ui_clear_key_queue();
  std::thread watch(headset_check_thread);
  int verdict = ui_handle_button_queued("PASS", nullptr, "FAIL");
  hs.running = false;
  watch.join();
  save_result(kHeadsetCase, static_cast<uint8_t>(verdict));
  hide_pass_button = 0;
  android_platform::SleepMs(500);
  return verdict;
}
