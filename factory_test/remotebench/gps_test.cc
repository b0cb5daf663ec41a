#include "factory_test/remotebench/gps_test.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "android_platform/clock.h"
#include "factory_test/remotebench/rb_log.h"

namespace remotebench {
namespace {

// The module's callbacks carry no context: they reach the Gps object that loaded it.
std::atomic<Gps*> callback_target{nullptr};

void location_callback(GpsLocation* loc) {
  if (loc == nullptr) return;
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): loc: latitude  = %02f\n", __func__, loc->latitude);
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): loc: longitude = %02f\n", __func__, loc->longitude);
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): loc: altitude  = %02f\n", __func__, loc->altitude);
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): loc: speed     = %02f\n", __func__, loc->speed);
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): loc: bearing   = %02f\n", __func__, loc->bearing);
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): loc: accuracy  = %02f\n", __func__, loc->accuracy);
}

void status_callback(GpsStatus* status) {
  if (status != nullptr) rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): GpsStatus: status  = %d\n", __func__, status->status);
}

void nmea_callback(GpsUtcTime, const char* nmea, int length) {
  if (nmea != nullptr) rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): length = %d, nmea = %s\n", __func__, length, nmea);
}

void sv_status_callback(void*) {
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): enter\n", __func__);
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): exit\n", __func__);
}

void set_capabilities_callback(uint32_t) {
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): enter\n", __func__);
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): exit\n", __func__);
}

void acquire_wakelock_callback() {
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): enter\n", __func__);
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): exit\n", __func__);
}

void release_wakelock_callback() {
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): enter\n", __func__);
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): exit\n", __func__);
}

void request_utc_time_callback() {
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): enter\n", __func__);
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): exit\n", __func__);
}

struct ThreadStart {
  void (*start)(void*);
  void* arg;
};

void* RunThread(void* p) {
  ThreadStart s = *static_cast<ThreadStart*>(p);
  delete static_cast<ThreadStart*>(p);
  s.start(s.arg);
  return nullptr;
}

pthread_t create_thread_callback(const char* name, void (*start)(void*), void* arg) {
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): %s\n", __func__, name != nullptr ? name : "");
  pthread_t id{};
  auto* s = new ThreadStart{start, arg};
  if (pthread_create(&id, nullptr, RunThread, s) != 0) {
    delete s;
    return pthread_t{};
  }
  return id;
}

void gnss_sv_status_callback_test(GnssSvStatus* report) {
  Gps* gps = callback_target.load();
  if (gps != nullptr && report != nullptr) gps->gnss_sv_status_callback_test(*report);
}

GpsCallbacks callbacks = {sizeof(GpsCallbacks),    location_callback,         status_callback,
                          sv_status_callback,      nmea_callback,             set_capabilities_callback,
                          acquire_wakelock_callback, release_wakelock_callback, create_thread_callback,
                          request_utc_time_callback, nullptr,                 gnss_sv_status_callback_test};

}  // namespace

Gps::~Gps() {
  gpsClose();
  if (worker_.joinable()) worker_.join();
  Gps* self = this;
  callback_target.compare_exchange_strong(self, nullptr);
}

int Gps::flags() {
  std::lock_guard<std::mutex> lock(mu_);
  return flags_;
}

int Gps::gpsOpen() {
  std::unique_lock<std::mutex> lock(mu_);
  if (module_ != nullptr) {
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): already init!\n", __func__);
    return 0;
  }
  ClearSatellites();
  int err = hw_get_module(GPS_HARDWARE_MODULE_ID, &module_);
  if (err == 0) {
    void* device = nullptr;
    err = module_->methods->open(module_, GPS_HARDWARE_MODULE_ID, &device);
    if (err == 0 && device != nullptr) {
      device_ = static_cast<gps_device_t*>(device);
      interface_ = device_->get_gps_interface(device_);
    }
  }
  if (err != 0 || interface_ == nullptr) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "E %s(): error: %d\n", __func__, err != 0 ? err : -ENOENT);
    if (device_ != nullptr && device_->common.close != nullptr) device_->common.close(&device_->common);
    module_ = nullptr;
    device_ = nullptr;
    interface_ = nullptr;
    return -2;
  }
  callback_target.store(this);
  flags_ = kInitRequested;
  // A worker left running by an earlier close (beyond its 1 s) is finished before a new one.
  if (worker_.joinable()) {
    lock.unlock();
    worker_.join();
    lock.lock();
  }
  worker_running_ = true;
  worker_ = std::thread(&Gps::processThread, this, interface_);
  return 0;
}

void Gps::processThread(const GpsInterface* gps) {
  std::unique_lock<std::mutex> lock(mu_);
  auto finish = [&] {
    worker_running_ = false;
    worker_done_.notify_all();
  };
  if (gps == nullptr) return finish();
  if (flags_ & kInitRequested) {
    lock.unlock();
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): gps interface do init.\n", __func__);
    int err = gps->init(&callbacks);
    lock.lock();
    flags_ &= ~kInitRequested;
    if (err != 0) {
      rb_log(ANDROID_LOG_ERROR, kLoopTag, "E %s(): gps interface init error: %s\n", __func__, std::strerror(-err));
      flags_ |= kInitFailed;
      return finish();
    }
    flags_ |= kInitialised;
  }
  if (flags_ & kStartPending) {
    flags_ &= ~kStartPending;
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): gps interface do start.\n", __func__);
    int err = gps->start();
    if (err != 0) {
      rb_log(ANDROID_LOG_ERROR, kLoopTag, "E %s(): gps interface start error: %s\n", __func__, std::strerror(-err));
      return finish();
    }
  }
  if (flags_ & kStopPending) {
    flags_ &= ~kStopPending;
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): gps interface do stop.\n", __func__);
    int err = gps->stop();
    if (err != 0) {
      rb_log(ANDROID_LOG_ERROR, kLoopTag, "E %s(): gps interface stop error: %s\n", __func__, std::strerror(-err));
    }
  }
  finish();
}

void Gps::ClearSatellites() {
  std::lock_guard<std::mutex> lock(sv_mu_);
  sv_count_ = 0;
}

int Gps::gpsStart() {
  std::lock_guard<std::mutex> lock(mu_);
  ClearSatellites();
  if (interface_ != nullptr && (flags_ & kInitialised)) {
    interface_->delete_aiding_data(GPS_DELETE_ALL);
    int ret = interface_->start();
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): gps interface start: %d\n", __func__, ret);
    return ret;
  }
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): gps initlizing...\n", __func__);
  flags_ |= kStartPending;
  return 0;
}

int Gps::gpsStop() {
  std::lock_guard<std::mutex> lock(mu_);
  int ret = 0;
  if (interface_ != nullptr && (flags_ & kInitialised)) {
    ret = interface_->stop();
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): gps interface stop: %d\n", __func__, ret);
  } else {
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): gps initlizing...\n", __func__);
    flags_ &= ~kStartPending;
    flags_ |= kStopPending;
  }
  ClearSatellites();
  return ret;
}

bool Gps::WaitForWorker(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mu_);
  return worker_done_.wait_until(lock, deadline, [this] { return !worker_running_; });
}

int Gps::gpsClose() {
  const GpsInterface* gps;
  {
    std::lock_guard<std::mutex> lock(mu_);
    flags_ = 0;
    gps = interface_;
  }
  if (gps != nullptr) gps->cleanup();
  bool running;
  {
    std::lock_guard<std::mutex> lock(mu_);
    running = worker_running_;
  }
  // The worker's end is awaited (at most 1 s) rather than probed with signal 0: the id of a
  // thread that has ended may not be used, even to probe it.
  if (running) {
    rb_log(ANDROID_LOG_WARN, kLoopTag, "W %s(): gps thread is running...\n", __func__);
    if (!WaitForWorker(android_platform::MonotonicNow() + android_platform::Scaled(std::chrono::seconds(1)))) {
      rb_log(ANDROID_LOG_WARN, kLoopTag, "W %s(): gps thread is running!\n", __func__);
    }
  }
  if (!running && worker_.joinable()) worker_.join();
  std::lock_guard<std::mutex> lock(mu_);
  if (device_ != nullptr && device_->common.close != nullptr) device_->common.close(&device_->common);
  module_ = nullptr;
  device_ = nullptr;
  interface_ = nullptr;
  return 0;
}

int Gps::gpsGetSVNum() {
  std::lock_guard<std::mutex> lock(sv_mu_);
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): gpsGetSVNum: sSVNum = %d\n", __func__, sv_count_);
  return sv_count_;
}

int Gps::gpsGet_PRN_SN_Num(int* count, int* values) {
  std::lock_guard<std::mutex> lock(sv_mu_);
  *count = sv_count_;
  std::copy(sv_cn0_, sv_cn0_ + sv_count_, values);
  return 0;
}

void Gps::gnss_sv_status_callback_test(const GnssSvStatus& report) {
  std::lock_guard<std::mutex> lock(sv_mu_);
  sv_count_ = std::clamp(report.num_svs, 0, GPS_MAX_SVS);  // the arrays hold 64 satellites
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): GpsSvStatus: num_svs  = %d\n", __func__, report.num_svs);
  std::fill(std::begin(sv_ids_), std::end(sv_ids_), 0);
  std::fill(std::begin(sv_cn0_), std::end(sv_cn0_), 0);
  for (int i = 0; i < sv_count_; ++i) {
    const GnssSvInfo& sv = report.gnss_sv_list[i];
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): GnssSvStatus lst[%d]: prn       = %d\n", __func__, i, sv.svid);
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): GnssSvStatus lst[%d]: snr       = %f\n", __func__, i, sv.c_n0_dbhz);
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): GnssSvStatus lst[%d]: elevation = %f\n", __func__, i, sv.elevation);
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): GnssSvStatus lst[%d]: azimuth   = %f\n", __func__, i, sv.azimuth);
    sv_ids_[i] = sv.svid;
    sv_cn0_[i] = static_cast<int32_t>(sv.c_n0_dbhz);
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): GnssSvStatus lst[%d]: prn=%d, snr=%d\n", __func__, i, sv_ids_[i],
           sv_cn0_[i]);
  }
}

int testGps(Gps& gps, const uint8_t* payload, int len, uint8_t* rsp, int rsp_size) {
  rb_log(ANDROID_LOG_DEBUG, kLoopTag,
         "the gpsOpen interface func crash int err = sGpsIntrfc->init(&sGpsCallbacks);\n \n");
  if (len < 1 || rsp_size < GPS_MAX_SVS + 1) return -1;
  switch (payload[0]) {
    case 1:
      return gps.gpsOpen() == 0 ? 0 : -1;
    case 2:
      return gps.gpsStart() < 0 ? -1 : 0;
    case 3:
      rsp[0] = static_cast<uint8_t>(gps.gpsGetSVNum());
      return 1;
    case 4:
      gps.gpsStop();
      gps.gpsClose();
      return 0;
    case 5: {
      int count = 0;
      int values[GPS_MAX_SVS];
      gps.gpsGet_PRN_SN_Num(&count, values);
      rb_log(ANDROID_LOG_DEBUG, kLoopTag, "testGps: num_gps = %d\n\n", count);
      rsp[0] = static_cast<uint8_t>(count);
      for (int i = 0; i < count; ++i) {
        rsp[i + 1] = static_cast<uint8_t>(values[i]);
        rb_log(ANDROID_LOG_DEBUG, kLoopTag, "testGps: i=%d, snr[i]=%d rsp[i+1]=%x\n\n", i, values[i], rsp[i + 1]);
      }
      return count + 1;
    }
    default:
      return -1;
  }
}

}  // namespace remotebench
