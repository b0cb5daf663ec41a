// The vibrator hardware module: one device ("vibrator") that vibrates for a time or stops.
// What the factory test programs use of it; thread safety is the device's.
#ifndef PLATFORM_HARDWARE_VIBRATOR_H_
#define PLATFORM_HARDWARE_VIBRATOR_H_

#include "hardware/hardware.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VIBRATOR_HARDWARE_MODULE_ID "vibrator"
#define VIBRATOR_DEVICE_ID_MAIN "vibrator"

struct vibrator_device_t {
  const struct hw_module_t* module;
  // 0 on success, else a negative errno.
  int (*vibrator_on)(struct vibrator_device_t* dev, unsigned int timeout_ms);
  int (*vibrator_off)(struct vibrator_device_t* dev);
};

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_HARDWARE_VIBRATOR_H_
