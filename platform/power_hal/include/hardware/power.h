// The power module: a hardware module whose hint entry tells the platform what load is
// coming (see hardware.h for how it is found).
#ifndef PLATFORM_HARDWARE_POWER_H_
#define PLATFORM_HARDWARE_POWER_H_

#include "hardware/hardware.h"

#ifdef __cplusplus
extern "C" {
#endif

#define POWER_HARDWARE_MODULE_ID "power"

typedef enum {
  POWER_HINT_VIDEO_ENCODE = 3,  // data: "state=1" when it starts, "state=0" when it ends
} power_hint_t;

typedef struct power_module {
  struct hw_module_t common;
  void (*init)(struct power_module* module);
  // Null when the module takes no hints. `data` is a NUL-terminated text or null.
  void (*powerHint)(struct power_module* module, power_hint_t hint, void* data);
} power_module_t;

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_HARDWARE_POWER_H_
