// A scripted GPS module for the tests, installed as $FT_ROOT/hal/gps.so. Every call appends
// a line to $FT_ROOT/fake_gps/calls. $FT_ROOT/fake_gps/script, read at open, says how it
// answers:
//   init <result> / start <result> / stop <result>   results of those calls (default 0)
//   init gate        init waits for one byte on the FIFO $FT_ROOT/fake_gps/gate first
//   no interface     the device hands out no GPS interface
//   sv <c/n0> ...    the satellites a start reports (ids 1, 2, ...), from the caller's thread
// init reports a status, a sentence and a position from a thread made through the caller's
// create-thread callback, and joins it.
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "factory_test/remotebench/testing/fake_module_files.h"
#include "hardware/gps.h"

namespace {

struct Script {
  int init = 0;
  bool gate = false;
  bool no_interface = false;
  int start = 0;
  int stop = 0;
  std::vector<float> satellites;
};

Script script;
GpsCallbacks* callbacks = nullptr;

void Record(const std::string& line) { remotebench_testing::AppendCall("/fake_gps/calls", line); }

void ReadScript() {
  script = Script();
  for (const std::string& line : remotebench_testing::ScriptLines("/fake_gps/script")) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "init") {
      std::string value;
      words >> value;
      if (value == "gate") {
        script.gate = true;
      } else {
        script.init = atoi(value.c_str());
      }
    }
    if (word == "no") script.no_interface = true;
    if (word == "start") words >> script.start;
    if (word == "stop") words >> script.stop;
    if (word == "sv") {
      float v;
      while (words >> v) script.satellites.push_back(v);
    }
  }
}

void Reports(void*) {
  GpsStatus status = {sizeof(GpsStatus), 1};
  callbacks->status_cb(&status);
  const char sentence[] = "$GPGGA,000000.00,,,,,0,00,,,,,,,*66";
  callbacks->nmea_cb(0, sentence, sizeof(sentence) - 1);
  GpsLocation loc = {sizeof(GpsLocation), 1, 31.5, 121.25, 8.0, 0.5f, 90.0f, 3.0f, 0};
  callbacks->location_cb(&loc);
}

int Init(GpsCallbacks* cb) {
  callbacks = cb;
  if (script.gate) {
    int gate = open(remotebench_testing::FakeModulePath("/fake_gps/gate").c_str(), O_RDONLY | O_CLOEXEC);
    char byte;
    if (gate >= 0) {
      (void)!read(gate, &byte, 1);
      close(gate);
    }
  }
  Record("init size=" + std::to_string(cb != nullptr ? cb->size : 0));
  if (script.init != 0 || cb == nullptr) return script.init;
  pthread_t reporter = cb->create_thread_cb("fake_gps", Reports, nullptr);
  pthread_join(reporter, nullptr);
  return 0;
}

int Start() {
  Record("start");
  if (script.start == 0 && callbacks != nullptr && !script.satellites.empty()) {
    GnssSvStatus report = {};
    report.size = sizeof(report);
    report.num_svs = static_cast<int>(script.satellites.size());
    for (size_t i = 0; i < script.satellites.size() && i < GPS_MAX_SVS; ++i) {
      GnssSvInfo& sv = report.gnss_sv_list[i];
      sv.size = sizeof(sv);
      sv.svid = static_cast<int16_t>(i + 1);
      sv.c_n0_dbhz = script.satellites[i];
      sv.elevation = 10.0f * static_cast<float>(i);
      sv.azimuth = 45.0f;
    }
    callbacks->gnss_sv_status_cb(&report);
  }
  return script.start;
}

int Stop() {
  Record("stop");
  return script.stop;
}

void Cleanup() { Record("cleanup"); }

void DeleteAidingData(GpsAidingData flags) {
  char text[32];
  snprintf(text, sizeof(text), "delete_aiding_data 0x%x", flags);
  Record(text);
}

const GpsInterface interface = {sizeof(GpsInterface), Init, Start, Stop, Cleanup, DeleteAidingData};

const GpsInterface* GetInterface(gps_device_t*) { return script.no_interface ? nullptr : &interface; }

gps_device_t device = {};

int CloseDevice(hw_device_t*) {
  Record("close");
  return 0;
}

int OpenModule(const hw_module_t* module, const char* id, void** out) {
  Record(std::string("open ") + id);
  ReadScript();
  device.common.module = const_cast<hw_module_t*>(module);
  device.common.close = CloseDevice;
  device.get_gps_interface = GetInterface;
  *out = &device;
  return 0;
}

hw_module_methods_t methods = {OpenModule};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) hw_module_t HMI = {
    0x48574d54, 1, 0, GPS_HARDWARE_MODULE_ID, "GPS module for tests", "tests", &methods, nullptr};
}
