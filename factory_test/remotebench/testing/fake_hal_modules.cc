/*
 * Each module, light and vibrator handed out is the first member of a record that also holds an
 * `owner`. The static callbacks cast the pointer they receive back to that record and so reach the
 * object that keeps results and call lists. Control runs from the loader to a module, from its
 * `open` to a device, and from there to the recording functions. The object must outlive its
 * loader and every pointer it gave out.
 */
#include "factory_test/remotebench/testing/fake_hal_modules.h"

#include <errno.h>

namespace remotebench_testing {

FakeHalModules::FakeHalModules() {
  light_methods_.open = OpenLight;
  vibrator_methods_.open = OpenVibrator;
  // Clears the fields not set below; done any later, it would wipe the id, the methods and the
  // owner.
  lights_module_ = {};
  lights_module_.common.id = LIGHTS_HARDWARE_MODULE_ID;
  lights_module_.common.name = "lights test module";
  lights_module_.common.methods = &light_methods_;
  lights_module_.owner = this;
  vibrator_module_ = {};
  vibrator_module_.common.id = VIBRATOR_HARDWARE_MODULE_ID;
  vibrator_module_.common.name = "vibrator test module";
  vibrator_module_.common.methods = &vibrator_methods_;
  vibrator_module_.owner = this;
  vibrator_.device.module = &vibrator_module_.common;
  vibrator_.device.vibrator_on = VibratorOn;
  vibrator_.device.vibrator_off = VibratorOff;
  vibrator_.owner = this;
}

remotebench::ModuleLoader FakeHalModules::Loader() {
  return [this](const char* id, const hw_module_t** module) {
    const std::string name = id;
    // Recorded before the checks, so failed lookups are listed too.
    lookups.push_back(name);
    if (absent_modules.count(name) != 0) return -ENOENT;
    if (name == LIGHTS_HARDWARE_MODULE_ID) {
      *module = &lights_module_.common;
    } else if (name == VIBRATOR_HARDWARE_MODULE_ID) {
      *module = &vibrator_module_.common;
    } else {
      return -ENOENT;
    }
    return 0;
  };
}

int FakeHalModules::OpenLight(const hw_module_t* module, const char* id, void** device) {
  auto* record = reinterpret_cast<const ModuleRecord*>(module);
  FakeHalModules* self = record->owner;
  if (self->missing_devices.count(id) != 0) return -ENODEV;
  // Map nodes stay where they are, so device pointers remain valid as more lights open; opening an
  // id again yields the same record.
  LightRecord& light = self->lights_[id];
  light.device.module = module;
  light.device.set_light = SetLight;
  light.owner = self;
  light.id = id;
  *device = &light.device;
  return 0;
}

int FakeHalModules::OpenVibrator(const hw_module_t* module, const char* id, void** device) {
  FakeHalModules* self = reinterpret_cast<const ModuleRecord*>(module)->owner;
  if (self->missing_devices.count(id) != 0) return -ENODEV;
  *device = &self->vibrator_.device;
  return 0;
}

int FakeHalModules::SetLight(light_device_t* dev, const light_state_t* state) {
  auto* light = reinterpret_cast<LightRecord*>(dev);
  FakeHalModules* self = light->owner;
  // The state is copied, and the call is listed even when a failure is scripted for it.
  self->light_calls.push_back({light->id, *state});
  auto it = self->light_results.find(light->id);
  return it == self->light_results.end() ? 0 : it->second;
}

int FakeHalModules::VibratorOn(vibrator_device_t* dev, unsigned int ms) {
  FakeHalModules* self = reinterpret_cast<VibratorRecord*>(dev)->owner;
  self->vibrator_calls.push_back("on " + std::to_string(ms));
  return self->vibrator_on_result;
}

int FakeHalModules::VibratorOff(vibrator_device_t* dev) {
  FakeHalModules* self = reinterpret_cast<VibratorRecord*>(dev)->owner;
  self->vibrator_calls.push_back("off");
  return self->vibrator_off_result;
}

}  // namespace remotebench_testing
