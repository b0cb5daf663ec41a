// Hardware modules as the phone's native code loads them: a module record with its id and
// name, found by id through hw_get_module.
//
// The stand-in knows one module, the power module ("power", see power.h). Tests make it
// absent or hint-less through hardware/power_testing.h or, for a whole process, the
// environment variable PLATFORM_POWER_HAL ("absent", "no_hint"). Thread-safe.
// Any other id is loaded from the module library $FT_ROOT/hal/<id>.so, whose record is its
// exported symbol HMI (a test's fake module; see nfc.h for one device kind).
#ifndef PLATFORM_HARDWARE_HARDWARE_H_
#define PLATFORM_HARDWARE_HARDWARE_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct hw_module_t;

struct hw_module_methods_t {
  // Opens the module's device `id`; null for the power module.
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

// A device opened through a module's open entry; `close` ends it.
struct hw_device_t {
  uint32_t tag;
  uint32_t version;
  struct hw_module_t* module;
  uint32_t reserved[12];
  int (*close)(struct hw_device_t* device);
};

// Finds the module with the given id. Returns 0 and sets *module, or -ENOENT (and leaves
// *module alone) when no such module is installed.
int hw_get_module(const char* id, const struct hw_module_t** module);

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_HARDWARE_HARDWARE_H_
