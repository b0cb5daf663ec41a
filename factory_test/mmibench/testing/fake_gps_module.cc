// A GPS hardware module for tests, loaded by hw_get_module("gps") from $FT_ROOT/hal/gps.so.
// Every call appends a line to $FT_ROOT/fake_gps/calls ("module_open gps", "init <size>",
// "start", "report <n>" for the first report of each start with its satellite count,
// "stop"). init makes the reporting thread through the create-thread callback;
// while navigation runs, that thread sends the scripted satellite reports one after the
// other, then repeats the last one, as a receiver reports while it hears the sky. It takes
// the wake lock when navigation starts and releases it when it stops.
// $FT_ROOT/fake_gps/script (read at open and at each start) says:
//   open fail | interface none     the device cannot be opened / has no interface
//   init <status> | start <status> those calls' results (default 0)
//   status <dB-Hz> <dB-Hz> ...     one report: the satellites' densities (none: no satellite)
//   null_status                    a null report first
#include <stdint.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "factory_test/mmibench/testing/reporter.h"
#include "hardware/gps.h"

namespace {

void Record(const std::string& line) { mmibench_testing::RecordCall("fake_gps", line); }

struct Script {
  bool open_fails = false;
  bool no_interface = false;
  int init_status = 0;
  int start_status = 0;
  bool null_status = false;
  std::vector<std::vector<float>> reports;
};

Script ReadScript() {
  Script script;
  std::ifstream in(mmibench_testing::FakeDir("fake_gps") + "/script");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key, value;
    words >> key;
    if (key == "open") {
      words >> value;
      script.open_fails = value == "fail";
    } else if (key == "interface") {
      words >> value;
      script.no_interface = value == "none";
    } else if (key == "init") {
      words >> script.init_status;
    } else if (key == "start") {
      words >> script.start_status;
    } else if (key == "null_status") {
      script.null_status = true;
    } else if (key == "status") {
      std::vector<float> report;
      float density;
      while (words >> density) report.push_back(density);
      script.reports.push_back(report);
    }
  }
  return script;
}

GpsCallbacks* callbacks = nullptr;
Script script;  // as read at open

// What start and stop share with the reporting thread. Never destroyed: the thread waits
// on it until the process ends.
struct Navigation {
  std::mutex mu;
  std::condition_variable wake;
  bool navigating = false;
  // Counts the starts: a stop and a start that both happen while the thread is reporting
  // (outside the lock) still begin a new run, with its own script and first report.
  uint64_t starts = 0;
  Script script;  // as read at the last start
};

Navigation& Nav() {
  static Navigation* navigation = new Navigation;
  return *navigation;
}

void Report(const std::vector<float>& densities) {
  GnssSvStatus status = {};
  status.size = sizeof(status);
  status.num_svs = static_cast<int>(densities.size());
  for (size_t i = 0; i < densities.size() && i < GPS_MAX_SVS; ++i) {
    status.gnss_sv_list[i].size = sizeof(GnssSvInfo);
    status.gnss_sv_list[i].svid = static_cast<int16_t>(i + 1);
    status.gnss_sv_list[i].c_n0_dbhz = densities[i];
  }
  callbacks->gnss_sv_status_cb(&status);
}

// The module's reporting thread, made through the create-thread callback; it lives as
// long as the process.
void ReportingThread(void*) {
  Navigation& n = Nav();
  std::unique_lock<std::mutex> lock(n.mu);
  uint64_t run_start = 0;  // the start whose run this thread reports
  for (;;) {
    n.wake.wait(lock, [&] { return n.navigating && n.starts != run_start; });
    run_start = n.starts;
    const auto running = [&] { return n.navigating && n.starts == run_start; };
    Script run = n.script;
    size_t next = 0;
    bool first = true;
    if (run.null_status) callbacks->gnss_sv_status_cb(nullptr);
    while (running()) {
      if (!run.reports.empty()) {
        const std::vector<float> densities = run.reports[std::min(next, run.reports.size() - 1)];
        ++next;
        lock.unlock();
        Report(densities);
        if (first) Record("report " + std::to_string(densities.size()));
        first = false;
        lock.lock();
      }
      n.wake.wait_for(lock, std::chrono::milliseconds(1), [&] { return !running(); });
    }
  }
}

int Init(GpsCallbacks* table) {
  Record("init " + std::to_string(table->size));
  if (script.init_status != 0) return script.init_status;
  callbacks = table;
  table->create_thread_cb("fake_gps_reports", ReportingThread, nullptr);
  return 0;
}

int Start() {
  Record("start");
  Script fresh = ReadScript();
  if (fresh.start_status != 0) return fresh.start_status;
  callbacks->acquire_wakelock_cb();
  Navigation& n = Nav();
  std::lock_guard<std::mutex> lock(n.mu);
  n.script = fresh;
  n.navigating = true;
  ++n.starts;
  n.wake.notify_all();
  return 0;
}

int Stop() {
  Record("stop");
  {
    Navigation& n = Nav();
    std::lock_guard<std::mutex> lock(n.mu);
    n.navigating = false;
    n.wake.notify_all();
  }
  callbacks->release_wakelock_cb();
  return 0;
}

void Cleanup() { Record("cleanup"); }

const GpsInterface interface = {sizeof(GpsInterface), Init, Start, Stop, Cleanup, nullptr};

const GpsInterface* GetInterface(gps_device_t*) { return script.no_interface ? nullptr : &interface; }

int DeviceClose(hw_device_t*) { return 0; }

gps_device_t device;

int OpenModule(const hw_module_t* module, const char* id, void** result) {
  script = ReadScript();
  Record(std::string("module_open ") + id);
  if (script.open_fails) return -1;
  mmibench_testing::InitFakeDevice(&device, module, DeviceClose);
  device.get_gps_interface = GetInterface;
  *result = &device;
  return 0;
}

}  // namespace

FAKE_HW_MODULE(GPS_HARDWARE_MODULE_ID, "GPS module for tests", OpenModule)
