#include "factory_test/mmibench/gps.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "android_platform/clock.h"
#include "android_platform/paths.h"
#include "android_platform/shell.h"
#include "factory_test/common/factory_log.h"
#include "factory_test/common/graphics.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/result_files.h"
#include "factory_test/mmibench/ui.h"
#include "hardware_legacy/power.h"

namespace {

constexpr uint8_t kGpsCase = 23;
constexpr int kMinSatellites = 4;
constexpr int kStrongDbHz = 34;
constexpr int kCountdownSeconds = 30;
constexpr const char* kWakeLock = "gps_native_test";
constexpr int kNumberRow = 5;
constexpr int kFirstSatelliteRow = 6;

// The satellites of the latest report, written by the module's thread and read by the
// display thread and the pretest.
struct Satellites {
  std::mutex mu;
  int count = 0;
  int previous = 0;
  int pretest = 0;
  int densities[kGpsMaxSatellites] = {};
};

Satellites& Sky() {
  static Satellites* sky = new Satellites;
  return *sky;
}

struct GpsState {
  std::mutex mu;  // the interface and the flags, taken by gpsOpen and gpsClose
  const GpsInterface* interface = nullptr;
  bool enabled = false;
  std::chrono::steady_clock::time_point opened;
  long open_seconds = 0;
};

GpsState& Gps() {
  static GpsState* state = new GpsState;
  return *state;
}

std::atomic<bool> show_running{false};
std::atomic<int> countdown{kCountdownSeconds};

void ClearCount() {
  std::lock_guard<std::mutex> lock(Sky().mu);
  Sky().count = 0;
}

// The item reads only satellite reports; the other reports are ignored.
void IgnoreLocation(GpsLocation*) {}
void IgnoreStatus(GpsStatus*) {}
void IgnoreSvStatus(void*) {}
void IgnoreNmea(GpsUtcTime, const char*, int) {}
void IgnoreCapabilities(uint32_t) {}
void IgnoreUtcTimeRequest() {}
void AcquireWakeLock() { acquire_wake_lock(PARTIAL_WAKE_LOCK, kWakeLock); }
void ReleaseWakeLock() { release_wake_lock(kWakeLock); }

struct ThreadStart {
  void (*start)(void*);
  void* arg;
};

void* RunThread(void* data) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(data));
  start->start(start->arg);
  return nullptr;
}

pthread_t CreateThread(const char* name, void (*start)(void*), void* arg) {
  LOGD("%s: %s called\n\n", name != nullptr ? name : "");
  pthread_t thread{};
  auto* data = new ThreadStart{start, arg};
  if (pthread_create(&thread, nullptr, RunThread, data) != 0) {
    delete data;
    return pthread_t{};
  }
  // The module owns its threads' lives; nothing here waits for them.
  pthread_detach(thread);
  return thread;
}

GpsCallbacks gps_callbacks = {
    sizeof(GpsCallbacks), IgnoreLocation,       IgnoreStatus, IgnoreSvStatus, IgnoreNmea, IgnoreCapabilities,
    AcquireWakeLock,      ReleaseWakeLock,      CreateThread, IgnoreUtcTimeRequest, nullptr,
    gnss_sv_status_callback_test,
};

const GpsInterface* LoadInterface() {
  const hw_module_t* module = nullptr;
  gps_device_t* device = nullptr;
  if (hw_get_module(GPS_HARDWARE_MODULE_ID, &module) != 0 || module->methods == nullptr ||
      module->methods->open == nullptr ||
      module->methods->open(module, GPS_HARDWARE_MODULE_ID, reinterpret_cast<void**>(&device)) != 0 ||
      device == nullptr || device->get_gps_interface == nullptr) {
    return nullptr;
  }
  return device->get_gps_interface(device);
}

long SecondsNow() { return static_cast<long>(android_platform::WallSeconds()); }

}  // namespace

void gnss_sv_status_callback_test(GnssSvStatus* status) {
  if (status == nullptr) return;
  Satellites& s = Sky();
  std::lock_guard<std::mutex> lock(s.mu);
  s.previous = s.count;
  s.count = s.pretest = std::max(status->num_svs, 0);
  const int kept = std::min({s.count, kGpsMaxSatellites, GPS_MAX_SVS});
  for (int i = 0; i < kept; ++i) s.densities[i] = static_cast<int>(status->gnss_sv_list[i].c_n0_dbhz);
}

int gps_satellite_count() {
  std::lock_guard<std::mutex> lock(Sky().mu);
  return Sky().count;
}

void gps_forget_interface() {
  std::lock_guard<std::mutex> lock(Gps().mu);
  Gps().interface = nullptr;
  Gps().enabled = false;
}

int gpsOpen() {
  GpsState& g = Gps();
  std::lock_guard<std::mutex> lock(g.mu);
  if (g.enabled) {
    LOGD("%s: Gps is already enabled\n");
    return 0;
  }
  {
    std::lock_guard<std::mutex> sky(Sky().mu);
    Sky().pretest = 0;
  }
  // The file is named relative to the working directory, which is / for the program on the
  // phone: the absolute name is the same file and can be mapped under the stand-in root.
  if (unlink(android_platform::MapPath("/data/gps_outdirfile.txt").c_str()) != 0) {
    LOGD("%s: remove gps_outdirfile.txt fail!\n");
  }
  if (android_platform::RunShell("rm /data/gps/log/*") != 0) LOGD("%s: remove gps log file fail!\n");
  if (g.interface == nullptr) {
    const GpsInterface* gps = LoadInterface();
    if (gps == nullptr) {
      LOGE("%s: mmitest call get_gps_interface() failed\n");
      return -1;
    }
    if (gps->init(&gps_callbacks) != 0) {
      LOGE("%s: mmitest sGpsIntrfc->init(&sGpsCallbacks) failed\n");
      return -1;
    }
    g.interface = gps;
    android_platform::SleepMs(1000);
  }
  int ret = g.interface->start();
  if (ret == 0) {
    LOGD("%s: mmitest sGpsIntrfc->start() success\n");
  } else {
    LOGE("%s: mmitest sGpsIntrfc->start() failed,ret = %d\n", ret);
  }
  g.enabled = true;
  g.opened = android_platform::MonotonicNow();
  g.open_seconds = SecondsNow();
  LOGD("%s: mmitest gOpenTime=%ld\n", g.open_seconds);
  ClearCount();
  return 0;
}

int gpsClose() {
  GpsState& g = Gps();
  std::lock_guard<std::mutex> lock(g.mu);
  // Without a loaded interface (the module never loaded) there is nothing to stop.
  int ret = g.interface != nullptr ? g.interface->stop() : -1;
  LOGD("%s: sGpsIntrfc->stop() ret=%d\n", ret);
  ClearCount();
  g.enabled = false;
  return 0;
}

void gps_show_result(int result) {
  int count, previous;
  int densities[kGpsMaxSatellites];
  {
    Satellites& s = Sky();
    std::lock_guard<std::mutex> lock(s.mu);
    count = s.count;
    previous = s.previous;
    memcpy(densities, s.densities, sizeof(densities));
  }
  // Only the rows that fit on the screen are drawn.
  const int rows = std::max(ui_layout().max_rows + 2 - kFirstSatelliteRow, 0);
  ui_clear_rows(4, 2);
  ui_set_color(CL_WHITE);
  if (result == 0) {
    ui_show_text(4, 0, "Test Fail!");
  } else if (result == 1) {
    ui_show_text(4, 0, "Test Pass!");
  } else {
    char text[64];
    snprintf(text, sizeof(text), "%s, %ds", "BT Scaning...", std::max(countdown.load(), 0));
    ui_show_text(4, 0, text);
  }
  ui_clear_rows(kFirstSatelliteRow, std::min(previous, rows));
  char line[32];
  snprintf(line, sizeof(line), "GPS NUM: %d", count);
  ui_set_color(CL_WHITE);
  ui_show_text(kNumberRow, 0, line);
  gr_flip();
  const int shown = std::min({count, kGpsMaxSatellites, rows});
  for (int i = 0; i < shown; ++i) {
    snprintf(line, sizeof(line), "GPS SNR: %d", densities[i]);
    ui_show_text(kFirstSatelliteRow + i, 0, line);
  }
  gr_flip();
}

void processThread_show() {
  ClearCount();
  countdown = kCountdownSeconds;
  int strong = 0;
  std::chrono::steady_clock::time_point opened;
  long open_seconds;
  {
    std::lock_guard<std::mutex> lock(Gps().mu);
    opened = Gps().opened;
    open_seconds = Gps().open_seconds;
  }
  while (show_running.load()) {
    LOGD("%s: now_time = %ld, open_time=%ld\n", SecondsNow(), open_seconds);
    {
      Satellites& s = Sky();
      std::lock_guard<std::mutex> lock(s.mu);
      if (s.count >= kMinSatellites) {
        const int kept = std::min(s.count, kGpsMaxSatellites);
        for (int i = 0; i < kept; ++i) strong += s.densities[i] > kStrongDbHz;
      }
    }
    if (strong >= 1) {
      gps_show_result(1);
      LOGD("%s: mmitest GPS Test PASS Catch the Star\n");
      ui_push_result(RL_PASS);
      android_platform::SleepMs(3000);
      return;
    }
    if (android_platform::MonotonicNow() - opened > android_platform::Scaled(std::chrono::seconds(kCountdownSeconds))) {
      gps_show_result(0);
      LOGD("%s: mmitest GPS Test FAILED\n");
      ui_push_result(RL_FAIL);
      android_platform::SleepMs(1000);
      return;
    }
    gps_show_result(2);
    LOGD("%s: mmitest GPS Testing ......\n");
    android_platform::SleepMs(1000);
    --countdown;
  }
}

int test_gps_start() {
  ui_fill_locked();
  ui_show_title("> Test GPS");
  ui_set_color(CL_WHITE);
  ui_show_text(2, 0, "Wait Please...");
  gr_flip();
  int ret = gpsOpen();
  if (ret != 0) {
    LOGE("%s: gps open failed ret = %d\n", ret);
    return -1;
  }
  {
    // The item's 30 s run from here.
    std::lock_guard<std::mutex> lock(Gps().mu);
    Gps().opened = android_platform::MonotonicNow();
    Gps().open_seconds = SecondsNow();
  }
  show_running = true;
  ui_clear_key_queue();  // the thread may post its verdict before the wait begins
  std::thread show(processThread_show);
  android_platform::SleepMs(10);
  int verdict = ui_handle_button_queued("PASS", nullptr, "FAIL");
  show_running = false;
  show.join();
  gpsClose();
  save_result(kGpsCase, static_cast<uint8_t>(verdict));
  android_platform::SleepMs(500);
  return verdict;
}

int test_gps_pretest() {
  int count;
  {
    std::lock_guard<std::mutex> lock(Sky().mu);
    count = Sky().pretest;
  }
  LOGD("%s: pretest:sPreTest = %d\n", count);
  int verdict = count > 0 ? RL_PASS : RL_FAIL;
  save_result(kGpsCase, static_cast<uint8_t>(verdict));
  return verdict;
}
