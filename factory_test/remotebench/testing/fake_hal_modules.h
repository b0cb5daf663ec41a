// Test doubles of the lights and vibrator hardware modules: every call is recorded, devices
// can be missing and calls can fail. `Loader()` hands them out as hw_get_module would.
// Used on one thread.
#ifndef FACTORY_TEST_REMOTEBENCH_TESTING_FAKE_HAL_MODULES_H_
#define FACTORY_TEST_REMOTEBENCH_TESTING_FAKE_HAL_MODULES_H_

#include <map>
#include <set>
#include <string>
#include <vector>

#include "factory_test/remotebench/lights.h"

namespace remotebench_testing {

class FakeHalModules {
 public:
  FakeHalModules();
  FakeHalModules(const FakeHalModules&) = delete;
  FakeHalModules& operator=(const FakeHalModules&) = delete;

  // Serves "lights" and "vibrator" unless made absent; -ENOENT for anything else.
  remotebench::ModuleLoader Loader();

  // Lookups of the loader, by id, in order.
  std::vector<std::string> lookups;
  std::set<std::string> absent_modules;
  // Light (or "vibrator") ids whose open fails.
  std::set<std::string> missing_devices;
  // Results of set_light per light id (default 0), and of vibrator_on / vibrator_off.
  std::map<std::string, int> light_results;
  int vibrator_on_result = 0;
  int vibrator_off_result = 0;

  struct LightCall {
    std::string light;
    light_state_t state;
  };
  std::vector<LightCall> light_calls;
  // "on <ms>" and "off".
  std::vector<std::string> vibrator_calls;

 private:
  struct ModuleRecord {
    hw_module_t common;  // first, so the module pointer is the record's
    FakeHalModules* owner;
  };
  struct LightRecord {
    light_device_t device;  // first, so the device pointer is the record's
    FakeHalModules* owner;
    std::string id;
  };
  struct VibratorRecord {
    vibrator_device_t device;
    FakeHalModules* owner;
  };

  static int OpenLight(const hw_module_t* module, const char* id, void** device);
  static int OpenVibrator(const hw_module_t* module, const char* id, void** device);
  static int SetLight(light_device_t* dev, const light_state_t* state);
  static int VibratorOn(vibrator_device_t* dev, unsigned int ms);
  static int VibratorOff(vibrator_device_t* dev);

  hw_module_methods_t light_methods_;
  hw_module_methods_t vibrator_methods_;
  ModuleRecord lights_module_;
  ModuleRecord vibrator_module_;
  std::map<std::string, LightRecord> lights_;
  VibratorRecord vibrator_;
};

}  // namespace remotebench_testing

#endif  // FACTORY_TEST_REMOTEBENCH_TESTING_FAKE_HAL_MODULES_H_
