#include "factory_test/mmibench/sensor_hal.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "android_platform/devices.h"
#include "android_platform/paths.h"
#include "factory_test/common/directory_listing.h"
#include "factory_test/common/factory_log.h"
#include "factory_test/common/sensor_connection.h"

using android::hardware::sensors::V1_0::Event;
using android::hardware::sensors::V1_0::ISensors;
using android::hardware::sensors::V1_0::Result;
using android::hardware::sensors::V1_0::SensorInfo;

int sensor_hal_state = -1;

namespace {

constexpr int kEnableDelayMs = 50;
constexpr int64_t kSamplingPeriodNs = 1;
constexpr int kPollFailed = -1;
constexpr int kNoService = -19;  // -ENODEV

android::sp<ISensors>& Service() {
  static android::sp<ISensors>* service = new android::sp<ISensors>;
  return *service;
}

std::vector<sensor_t>& List() {
  static std::vector<sensor_t>* list = new std::vector<sensor_t>;
  return *list;
}

int sensor_count = 0;

}  // namespace

int sensor_load() {
  Service() = factory_sensors::ConnectSensors(FACTORY_LOG_TAG);
  if (Service() == nullptr) return -1;
  sensor_getlist();
  return 0;
}

void sensor_hal_reset() {
  Service().reset();
  for (sensor_t& sensor : List()) {
    for (const char* text : {sensor.name, sensor.vendor, sensor.stringType, sensor.requiredPermission}) {
      free(const_cast<char*>(text));
    }
  }
  List().clear();
  sensor_count = 0;
  sensor_hal_state = -1;
}

int sensor_getlist() {
  std::string failure;
  size_t before = List().size();
  if (!factory_sensors::ReadSensorList(FACTORY_LOG_TAG, *Service(), &List(), &failure)) {
    handleHidlDeath(failure.c_str());
  }
  sensor_count = static_cast<int>(List().size() - before);
  LOGD("%s: sensor count = %d\n", sensor_count);
  return 1;
}

const std::vector<sensor_t>& sensor_list() { return List(); }

const char* stristr(const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr || pattern[0] == '\0') return nullptr;
  size_t length = strlen(pattern);
  for (const char* at = text; *at != '\0'; ++at) {
    if (strncasecmp(at, pattern, length) == 0) return at;
  }
  return nullptr;
}

int getSensorId(const char* part) {
  const std::vector<sensor_t>& list = List();
  for (size_t i = 0; i < list.size(); ++i) {
    if (stristr(list[i].name, part) != nullptr) return static_cast<int>(i);
  }
  LOGE("%s: failed to get the sensor ID!!\n");
  return -1;
}

void activate_sensors(int index, int delay_ms, int on) {
  const sensor_t& sensor = List().at(static_cast<size_t>(index));
  LOGD("%s: sensor parameters: dalay = %d; opt = %d! %d IN\n", delay_ms, on, __LINE__);
  auto activated = Service()->activate(sensor.handle, on != 0);
  if (!activated.isOk()) handleHidlDeath(activated.description().c_str());
  LOGD("%s: activate sensor %d (%s): %d\n", index, sensor.name, static_cast<int>(activated.value()));
  if (on != 1) return;
  Service()->flush(sensor.handle);
  auto batched = Service()->batch(sensor.handle, kSamplingPeriodNs,
                                  static_cast<int64_t>(delay_ms) * 1000000);
  LOGD("%s: batch sensor %d: %d\n", index, batched.isOk() ? static_cast<int>(batched.value()) : -1);
}

int sensor_enable(const char* part) {
  int index = getSensorId(part);
  if (index < 0) return -1;
  activate_sensors(index, kEnableDelayMs, 1);
  return index;
}

int sensor_disable(const char* part) {
  int index = getSensorId(part);
  if (index < 0) return -1;
  activate_sensors(index, 0, 0);
  return index;
}

int sensor_flush(const char* part) {
  int index = getSensorId(part);
  if (index < 0 || Service() == nullptr) return -1;
  Service()->flush(List()[static_cast<size_t>(index)].handle);
  return index;
}

int sensor_poll(sensors_event_t* buffer, int max) {
  android::sp<ISensors> service = Service();
  if (service == nullptr) return kNoService;
  int count = kPollFailed;
  auto status = service->poll(max, [&](Result result, const std::vector<Event>& events,
                                       const std::vector<SensorInfo>&) {
    if (result == Result::OK) count = factory_sensors::ConvertEvents(events, buffer, max);
  });
  if (!status.isOk()) return kPollFailed;
  return count;
}

void handleHidlDeath(const char* detail) {
  factory_sensors::AbortOnServiceFailure(FACTORY_LOG_TAG, detail);
}

int open_first_event_node(const std::function<bool(int fd, const char* path)>& take) {
  for (int i = 0; i < 10; ++i) {
    char path[32];
    snprintf(path, sizeof(path), "/dev/input/event%d", i);
    struct stat st;
    if (stat(android_platform::MapPath(path).c_str(), &st) != 0) {
      LOGE("%s: stat '%s' error![%d][%s][%d]\n", path, errno, strerror(errno), __LINE__);
      return -1;
    }
    int fd = android_platform::DeviceOpen(path, O_RDONLY);
    if (fd < 0) continue;
    if (take(fd, path)) return fd;
    android_platform::DeviceClose(fd);
  }
  return -1;
}

int get_sensor_name(const char* part) {
  return open_first_event_node([part](int fd, const char* path) {
    char name[64] = {};
    if (android_platform::DeviceIoctl(fd, EVIOCGNAME(sizeof(name) - 1), name) <= 0 ||
        strstr(name, part) == nullptr) {
      return false;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
      __android_log_print(ANDROID_LOG_ERROR, FACTORY_LOG_TAG, "%s: set %s non-blocking failed[%d][%s][%d]\n",
                          "get_sensor_name", path, errno, strerror(errno), __LINE__);
    }
    return true;
  });
}

int find_tp_input_dev(int flags) {
  const std::string dir_path = "/dev/input";
  // In number order the same panel is found on every phone, whatever order the directory
  // lists its devices in.
  std::vector<std::string> names;
  if (!factory_common::ListInNumberOrder(android_platform::MapPath(dir_path), &names)) return -1;
  for (const std::string& entry : names) {
    std::string path = dir_path + "/" + entry;
    int fd = android_platform::DeviceOpen(path, flags);
    if (fd < 0) continue;
    uint8_t bits[8] = {};
    if (android_platform::DeviceIoctl(fd, EVIOCGBIT(EV_ABS, sizeof(bits)), bits) < 0 ||
        (bits[ABS_MT_TOUCH_MAJOR / 8] & (1u << (ABS_MT_TOUCH_MAJOR % 8))) == 0) {
      android_platform::DeviceClose(fd);
      continue;
    }
    char name[128] = {};
    android_platform::DeviceIoctl(fd, EVIOCGNAME(sizeof(name) - 1), name);
    LOGD("%s: [%s]: open %s ok\n", name, path.c_str());
    return fd;
  }
  return -1;
}
