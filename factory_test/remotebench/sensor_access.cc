#include "factory_test/remotebench/sensor_access.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "android_platform/clock.h"
#include "factory_test/remotebench/rb_log.h"

namespace remotebench {

using factory_sensors::Event;
using factory_sensors::ISensors;
using android::hardware::sensors::V1_0::Result;
using android::hardware::sensors::V1_0::SensorInfo;

SensorAccess::~SensorAccess() {
  for (sensor_t& sensor : list_) {
    for (const char* text : {sensor.name, sensor.vendor, sensor.stringType, sensor.requiredPermission}) {
      std::free(const_cast<char*>(text));
    }
  }
}

int SensorAccess::sensorOpen() {
  service_ = factory_sensors::ConnectSensors(kLoopTag);
  if (service_ == nullptr) return -1;
  sensor_getlist();
  return 0;
}

int SensorAccess::sensor_getlist() {
  if (service_ == nullptr) return -1;
  std::vector<sensor_t> latest;
  std::string failure;
  if (!factory_sensors::ReadSensorList(kLoopTag, *service_, &latest, &failure)) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "E %s(): %s", __func__, failure.c_str());
    return -1;
  }
  // Each call appends; lookups go over the first `count_` records.
  list_.insert(list_.end(), latest.begin(), latest.end());
  count_ = static_cast<int>(latest.size());
  return 1;
}

int SensorAccess::sensor_poll(sensors_event_t* buffer, int max) {
  if (service_ == nullptr) return -1;
  int count = -1;
  auto status = service_->poll(max, [&](Result result, const std::vector<Event>& events,
                                        const std::vector<SensorInfo>&) {
    if (result == Result::OK) count = factory_sensors::ConvertEvents(events, buffer, max);
  });
  return status.isOk() ? count : -1;
}

int SensorAccess::sensorClose() {
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): enter\n", __func__);
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): exit\n", __func__);
  return 0;
}

int SensorAccess::SKD_sensorgetid(int type, int* handle, int* index) {
  for (int i = 0; i < count_; ++i) rb_log(ANDROID_LOG_DEBUG, kLoopTag, "sSensorList[%d].type=%d\n", i, list_[i].type);
  for (int i = 0; i < count_; ++i) {
    if (list_[i].type != type) continue;
    *handle = list_[i].handle;
    *index = i;
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "the  SKD_sensorgetid *tmp_handle=%d,*tmp_sensorid = %d    tmp_type = %d, \n",
           *handle, *index, type);
    return type;
  }
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "sensor type %d is not supported\n", type);
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "the  SKD_sensorgetid *tmp_handle=%d,*tmp_sensorid = %d    tmp_type = %d, \n",
         *handle, *index, -1);
  return -1;
}

int SensorAccess::SKD_sensorActivate(int handle, int enable) {
  if (service_ == nullptr) return -1;
  if (enable == 1) {
    service_->activate(handle, false);
    android_platform::SleepMs(200);
  }
  auto result = service_->activate(handle, enable != 0);
  if (!result.isOk() || static_cast<Result>(result) != Result::OK) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "sensor disable fail !!!!\n");
    return -1;
  }
  return 0;
}

int SensorAccess::SKD_sensorGetdata() {
  std::memset(events_, 0, sizeof(events_));
  int n = sensor_poll(events_, kSensorEventSlots);
  if (n < 0) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "get_sensor_data poll() failed\n");
    return -1;
  }
  for (int i = 0; i < n; ++i) {
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "get data sensorbuffer[%d].type=%d\n", i, events_[i].type);
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "remotebench light value=<%5.1f>\n", events_[i].data[0]);
  }
  return n;
}

void SensorAccess::Flush(int handle) {
  if (service_ != nullptr) service_->flush(handle);
}

void SensorAccess::get_sensor_data(int* flag) {
  sensors_event_t buffer[kSensorEventSlots];
  if (sensor_poll(buffer, kSensorEventSlots) > 0) {
    *flag = 0;
  } else {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "get_sensor_data poll() failed\n");
  }
}

int SensorAccess::sensorActivate(int type) {
  int handle = -1;
  int index = -1;
  if (SKD_sensorgetid(type, &handle, &index) < 0 || handle < 0) return -1;
  auto on = service_->activate(handle, true);
  if (!on.isOk() || static_cast<Result>(on) != Result::OK) return -1;
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "sensor  activate!!!!!!the sucess !!!\n");

  // The worker polls once. A stop request (flag and flush) ends a poll that is still
  // waiting, and its wake-up counts for nothing; a failed poll ends the wait at once.
  std::mutex mu;
  std::condition_variable changed;
  int flag = -1;
  std::atomic<bool> stopping{false};
  std::thread worker([&] {
    int polled = -1;
    get_sensor_data(&polled);
    std::lock_guard<std::mutex> lock(mu);
    if (stopping.load()) return;
    flag = polled == 0 ? 0 : 1;
    changed.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(mu);
    changed.wait_until(lock, android_platform::MonotonicNow() + android_platform::Scaled(std::chrono::milliseconds(1900)),
                       [&] { return flag != -1; });
    if (flag == -1) stopping = true;
  }
  if (stopping.load()) Flush(handle);
  worker.join();
  if (flag != 0) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "sensor poll the data fail !!!!!!the fail type =%d\n", type);
    return -1;
  }
  auto off = service_->activate(handle, false);
  if (!off.isOk() || static_cast<Result>(off) != Result::OK) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "sensor disable fail !!!!\n");
    return -1;
  }
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "Activate: type = %d, ret = %d\n", type, 0);
  return 0;
}

}  // namespace remotebench
