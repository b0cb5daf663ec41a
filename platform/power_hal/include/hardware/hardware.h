// Hardware modules as the phone's native code loads them: a module record with its id and
// name, found by id through hw_get_module.
//
// The stand-in knows one module, the power module ("power", see power.h). Tests make it
// absent or hint-less through hardware/power_testing.h or, for a whole process, the
// environment variable PLATFORM_POWER_HAL ("absent", "no_hint"). Thread-safe.
#ifndef PLATFORM_HARDWARE_HARDWARE_H_
#define PLATFORM_HARDWARE_HARDWARE_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct hw_module_t;

struct hw_module_methods_t {
  // Not used by any caller in the system; always null in the stand-in.
  int (*open)(const struct hw_module_t* module, const char* id, void** device);
};

struct hw_module_t {
  uint32_t tag;
  uint16_t module_api_version;
  uint16_t hal_api_version;
  const char* id;
  const char* name;
  const char* author;
  struct hw_module_methods_t* methods;
  void* dso;
};

// Finds the module with the given id. Returns 0 and sets *module, or -ENOENT (and leaves
// *module alone) when no such module is installed.
int hw_get_module(const char* id, const struct hw_module_t** module);

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_HARDWARE_HARDWARE_H_
