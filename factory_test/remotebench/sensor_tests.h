// The sensor handler of remotebench (sub-command 21): plug-in modules with id 21 first, then
// the built-in checks: the liveness check of a sensor type, and the five "SKD" tests
// (acceleration, gyroscope, magnetic field, pressure, light or proximity) that switch one
// sensor on, read its events for up to 2 s on a worker thread and answer the values. The
// SKD verdicts go to the result store (ids 28, 32, 33, 34, 35).
//
// Main thread only; each SKD test runs its worker and joins it before it answers.
#ifndef FACTORY_TEST_REMOTEBENCH_SENSOR_TESTS_H_
#define FACTORY_TEST_REMOTEBENCH_SENSOR_TESTS_H_

#include <cstdint>

#include "factory_test/remotebench/plugin_modules.h"
#include "factory_test/remotebench/sensor_access.h"
#include "factory_test/remotebench/skd_results.h"

namespace remotebench {

// The values the SKD tests keep from the last event of their sensor.
struct SensorValues {
  uint8_t sign[3] = {};        // 1 when the axis value is negative
  uint32_t magnitude[3] = {};  // acceleration: |v| * 1000; magnetic field: |v|
  uint8_t accuracy = 0;        // magnetic field
  uint32_t pressure = 0;       // value * 1000
  uint32_t light = 0;
  uint32_t proximity = 0;
  int proximity_changes = 0;
};

class SensorTests {
 public:
  enum Kind { kAcceleration, kGyroscope, kMagnetic, kPressure, kLight };

  SensorTests(SensorAccess& sensors, SkdResults& results, const PluginModules& plugins)
      : sensors_(sensors), results_(results), plugins_(plugins) {}

  // `testSensor` (sub-command 21).
  int testSensor(const uint8_t* payload, int len, uint8_t* rsp, int rsp_size);

  // One SKD test: 0 passed, 1 failed. `light_mode` 1 light, 2 proximity (kLight only).
  int RunSkdTest(Kind kind, int light_mode = 1);
  // The five SKD tests by their own names (each stores its verdict).
  int test_asensor_start() { return RunSkdTest(kAcceleration); }
  int test_gsensor_start() { return RunSkdTest(kGyroscope); }
  int test_msensor_start() { return RunSkdTest(kMagnetic); }
  int test_psensor_start() { return RunSkdTest(kPressure); }
  int test_lsensor_start(int light_mode) { return RunSkdTest(kLight, light_mode); }
  const SensorValues& values() const { return values_; }

 private:
  // The worker: one poll, then the kept values from the events of the tested type. Returns
  // the worker's result; `*stopped` when the poll was still waiting at the end of the window.
  int Worker(Kind kind, int type, int light_mode, const std::atomic<bool>& stopping, bool* stopped);

  SensorAccess& sensors_;
  SkdResults& results_;
  const PluginModules& plugins_;
  SensorValues values_;
  float last_proximity_ = 1;
};

}  // namespace remotebench

#endif  // FACTORY_TEST_REMOTEBENCH_SENSOR_TESTS_H_
