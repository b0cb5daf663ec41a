// The lights hardware module: one light device per named light ("backlight", "keyboard",
// "buttons", ...), opened through the module's open method, each taking a light state.
// What the factory test programs use of it; thread safety is the device's.
#ifndef PLATFORM_HARDWARE_LIGHTS_H_
#define PLATFORM_HARDWARE_LIGHTS_H_

#include "hardware/hardware.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LIGHTS_HARDWARE_MODULE_ID "lights"
#define LIGHT_ID_BACKLIGHT "backlight"
#define LIGHT_ID_KEYBOARD "keyboard"
#define LIGHT_ID_BUTTONS "buttons"

struct light_state_t {
  unsigned int color;  // ARGB
  int flashMode;
  int flashOnMS;
  int flashOffMS;
  int brightnessMode;
};

struct light_device_t {
  const struct hw_module_t* module;
  // 0 on success, else a negative errno.
  int (*set_light)(struct light_device_t* dev, const struct light_state_t* state);
};

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_HARDWARE_LIGHTS_H_
