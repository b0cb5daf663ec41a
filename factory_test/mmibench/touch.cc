#include "factory_test/mmibench/touch.h"

#include <errno.h>
#include <linux/input.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>

#include "android_platform/devices.h"
#include "android_platform/paths.h"
#include "factory_test/common/factory_log.h"
#include "factory_test/mmibench/config.h"
#include "factory_test/mmibench/ui_internal.h"

namespace {

constexpr int kMaxTokens = kMaxVirtualKeys * 6;
constexpr size_t kLineBytes = 1024;

struct TouchDevice {
  bool used = false;
  int fd = -1;
  bool touch_panel = false;
  int x_min = 0, x_max = 0, y_min = 0, y_max = 0;
  int first_slot = 0;
  int current_slot = 0;
  int contacts = 0;
  int last_tracking_id = -1;
  bool x_seen = false, y_seen = false, report_seen = false, tracking_seen = false;
  bool tracking_mode = false;
  bool started = false;
  int x = 0, y = 0;
  int start_x = 0, start_y = 0;
  std::vector<virtual_key> keys;
};

TouchDevice* Devices() {
  static TouchDevice* devices = new TouchDevice[kMaxTouchDevices];
  return devices;
}

std::vector<std::string> ReadVirtualKeyFile(int fd) {
  std::vector<std::string> lines;
  char name[256] = {};
  if (android_platform::DeviceIoctl(fd, EVIOCGNAME(sizeof(name) - 1), name) < 1) {
    LOGE("%s: [Touch] Could not find virtual keys device name[%d][%s][%d]\n", errno,
         strerror(errno), __LINE__);
    return lines;
  }
  std::ifstream in(android_platform::MapPath(std::string("/sys/board_properties/virtualkeys.") + name));
  if (!in) {
    LOGE("%s: [Touch] Could not open virtual keys file[%d][%s][%d]\n", errno, strerror(errno),
         __LINE__);
    return lines;
  }
  std::string line;
  while (lines.size() < kMaxVirtualKeyLines && std::getline(in, line)) {
    if (line.size() >= kLineBytes) line.resize(kLineBytes - 1);
    if (line.empty() || line[0] == '#') continue;
    lines.push_back(line);
  }
  return lines;
}

TouchDevice* TakeDevice(int fd) {
  TouchDevice* devices = Devices();
  for (int i = 0; i < kMaxTouchDevices; ++i) {
    if (devices[i].used && devices[i].fd == fd) return &devices[i];
  }
  for (int i = 0; i < kMaxTouchDevices; ++i) {
    if (devices[i].used) continue;
    TouchDevice& dev = devices[i];
    dev = TouchDevice{};
    dev.used = true;
    dev.fd = fd;
    input_absinfo x{}, y{};
    bool ranges = android_platform::DeviceIoctl(fd, EVIOCGABS(ABS_MT_POSITION_X), &x) == 0 &&
                  android_platform::DeviceIoctl(fd, EVIOCGABS(ABS_MT_POSITION_Y), &y) == 0;
    if (ranges) {
      dev.x_min = x.minimum, dev.x_max = x.maximum;
      dev.y_min = y.minimum, dev.y_max = y.maximum;
    }
    dev.touch_panel = dev.x_max != dev.x_min && dev.y_max != dev.y_min;
    if (dev.touch_panel) {
      std::vector<std::string> lines;
      if (config_has_key("Menu")) lines = ReadVirtualKeyFile(fd);
      lines.push_back(build_virtual_key_line(ui_layout()));
      dev.keys = parse_virtual_keys(lines);
    }
    return &dev;
  }
  return nullptr;
}

void Release(TouchDevice& dev, input_event* event) {
  for (const virtual_key& key : dev.keys) {
    if (abs(dev.x - key.center_x) < key.width / 2 && abs(dev.y - key.center_y) < key.height / 2) {
      event->type = EV_KEY;
      event->code = static_cast<uint16_t>(key.key);
      event->value = 2;
      break;
    }
  }
  dev.started = false;
  dev.contacts = 0;
  ui_internal::key_queue().Clear();
}

}  // namespace

std::string build_virtual_key_line(const UiLayout& l) {
  std::string line;
  char group[kLineBytes];
  auto add = [&](int code, int cx, int cy, int w, int h) {
    snprintf(group, sizeof(group), "0x01:%d:%d:%d:%d:%d", code, cx, cy, w, h);
    if (!line.empty()) line += ':';
    line += group;
  };
  for (int k = 0; k < l.max_items; ++k) {
    add(k + 1, l.width / 2, l.title_height + k * l.menu_row_height + l.menu_row_height / 2,
        l.width, l.menu_row_height);
  }
  int y = l.height - l.button_height / 2;
  add(KEY_VIR_PASS, l.button_width / 2, y, l.button_width, l.button_height);
  add(KEY_VIR_FAIL, l.width - l.button_width / 2, y, l.button_width, l.button_height);
  add(KEY_VIR_NEXT_PAGE, l.width / 2, y, l.button_width, l.button_height);
  return line;
}

std::vector<virtual_key> parse_virtual_keys(const std::vector<std::string>& lines) {
  std::vector<std::string> tokens;
  for (const std::string& line : lines) {
    size_t start = 0;
    while (tokens.size() < static_cast<size_t>(kMaxTokens)) {
      size_t colon = line.find(':', start);
      tokens.push_back(line.substr(start, colon == std::string::npos ? colon : colon - start));
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  std::vector<virtual_key> keys;
  for (size_t i = 0; i + 6 <= tokens.size() && keys.size() < kMaxVirtualKeys; i += 6) {
    if (tokens[i] != "0x01") continue;
    keys.push_back({atoi(tokens[i + 1].c_str()), atoi(tokens[i + 2].c_str()),
                    atoi(tokens[i + 3].c_str()), atoi(tokens[i + 4].c_str()),
                    atoi(tokens[i + 5].c_str())});
  }
  return keys;
}

std::vector<virtual_key> touch_virtual_keys(int fd) {
  TouchDevice* devices = Devices();
  for (int i = 0; i < kMaxTouchDevices; ++i) {
    if (devices[i].used && devices[i].fd == fd) return devices[i].keys;
  }
  return {};
}

void touch_handle_input(int fd, struct input_event* event) {
  TouchDevice* dev = TakeDevice(fd);
  if (dev == nullptr || !dev->touch_panel) return;
  const UiLayout& l = ui_layout();
  if (event->type == EV_ABS) {
    switch (event->code) {
      case ABS_MT_TRACKING_ID:
        dev->tracking_mode = true;
        dev->tracking_seen = true;
        dev->first_slot = dev->current_slot = 0;
        if (event->value != dev->last_tracking_id) {
          dev->contacts += event->value >= 0 ? 1 : -1;
          dev->last_tracking_id = event->value;
        }
        break;
      case ABS_MT_SLOT:
        dev->current_slot = event->value;
        break;
      case ABS_MT_POSITION_X:
      case ABS_MT_POSITION_Y: {
        bool is_x = event->code == ABS_MT_POSITION_X;
        bool take = dev->tracking_mode ? dev->current_slot == dev->first_slot
                                       : !(is_x ? dev->x_seen : dev->y_seen);
        if (!take) break;
        if (is_x) {
          dev->x = static_cast<int>(static_cast<long long>(event->value) * l.width /
                                    (dev->x_max - dev->x_min));
          dev->x_seen = true;
        } else {
          dev->y = static_cast<int>(static_cast<long long>(event->value) * l.height /
                                    (dev->y_max - dev->y_min));
          dev->y_seen = true;
        }
        break;
      }
      default:
        break;
    }
    return;
  }
  if (event->type != EV_SYN) return;
  if (event->code == SYN_MT_REPORT) {
    dev->report_seen = true;
    if ((dev->x_seen || dev->y_seen) && !dev->started) {
      dev->started = true;
      dev->start_x = dev->x;
      dev->start_y = dev->y;
    }
    return;
  }
  if (event->code != SYN_REPORT) return;
  if (dev->tracking_mode && !dev->started && dev->last_tracking_id >= 0) {
    dev->started = true;
    dev->start_x = dev->x;
    dev->start_y = dev->y;
  }
  bool ends;
  if (!dev->report_seen) {
    ends = !dev->tracking_mode ||
           (dev->current_slot == dev->first_slot && dev->last_tracking_id == -1);
  } else {
    ends = dev->x_seen && dev->y_seen;
  }
  dev->x_seen = dev->y_seen = dev->report_seen = dev->tracking_seen = false;
  if (ends && dev->started) Release(*dev, event);
}

namespace ui_internal {

void reset_touch() {
  TouchDevice* devices = Devices();
  for (int i = 0; i < kMaxTouchDevices; ++i) devices[i] = TouchDevice{};
}

}  // namespace ui_internal
