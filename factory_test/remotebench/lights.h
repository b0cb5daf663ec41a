// remotebench's device layer for lights, vibrator, flash and the screen's power state: the
// lights and vibrator hardware modules, the LED and flash attribute files and the kernel's
// wake-lock and power-state files.
//
// Objects here are owned by the program's main loop and used on its main thread only.
#ifndef FACTORY_TEST_REMOTEBENCH_LIGHTS_H_
#define FACTORY_TEST_REMOTEBENCH_LIGHTS_H_

#include <array>
#include <functional>
#include <string>

#include "hardware/hardware.h"
#include "hardware/lights.h"
#include "hardware/vibrator.h"

namespace remotebench {

// Finds a hardware module by id, as `hw_get_module` does (the default).
using ModuleLoader = std::function<int(const char* id, const hw_module_t** module)>;
ModuleLoader PlatformModuleLoader();

// The kernel power files: opened once, on first use, from the first set or the fallback set.
class PowerFiles {
 public:
  PowerFiles() = default;
  ~PowerFiles();
  PowerFiles(const PowerFiles&) = delete;
  PowerFiles& operator=(const PowerFiles&) = delete;

  // Writes "on"/"off" words ("on"/"mem", or "wake"/"standby" for the fallback set) to the
  // state file; logs a failure. Always 0.
  int set_screen_state(int on);
  // Writes `name` to the wake-lock file: the write's result, 22 for a lock type other than
  // 1 (partial), or the recorded open error when the files are unusable.
  int acquire_wake_lock(int lock_type, const char* name);
  int release_wake_lock(const char* name);
  // The wake-unlock file's descriptor once the files are open, else -1: a signal handler may
  // write(2) a lock name to it.
  int wake_unlock_descriptor() const { return fds_[1]; }

 private:
  void OpenOnce();
  bool OpenSet(const char* const paths[3]);

  bool opened_ = false;
  int error_ = 1;
  int fds_[3] = {-1, -1, -1};  // wake lock, wake unlock, state
  const char* on_word_ = "on";
  const char* off_word_ = "mem";
};

// The lights module and its backlight, keyboard and buttons devices (slots 0, 1, 2).
class Lights {
 public:
  enum Index { kBacklight = 0, kKeyboard = 1, kButtons = 2 };

  Lights(ModuleLoader loader, PowerFiles* power) : loader_(std::move(loader)), power_(power) {}

  // `lightOpen`: loads the module and opens the three devices; turns the screen state on.
  int lightOpen();
  // `set_light`: sets slot `index` to `brightness` (0-255) in each colour byte.
  int set_light(int index, int brightness);
  int lightSetLCD(int brightness);
  int lightSetButtons(int brightness);
  int lightSetKeypad(int brightness) { return lightSetButtons(brightness); }
  // `lightClose`: forgets the module; the devices are not closed.
  int lightClose();
  bool is_open() const { return module_ != nullptr; }

 private:
  int SetNamedSlot(int index, const char* name, int brightness, const char* func);

  ModuleLoader loader_;
  PowerFiles* power_;
  const hw_module_t* module_ = nullptr;
  std::array<light_device_t*, 8> devices_{};
};

// The vibrator module and its device, loaded once.
class Vibrator {
 public:
  explicit Vibrator(ModuleLoader loader) : loader_(std::move(loader)) {}

  int vibOpen();
  int vibTurnOn(int seconds);
  int vibTurnOff();
  int vibClose() { return 0; }

 private:
  ModuleLoader loader_;
  bool loaded_ = false;
  vibrator_device_t* device_ = nullptr;
};

// `LedSetValue`: writes `value` as decimal text to the attribute file `path`.
void LedSetValue(const char* path, int value);
// `lightSetRgb`: index 0, 1, 2 is red, green, blue; on 1 lights one LED at 200, on 0 turns
// all three off. -1 when an LED directory is missing.
int lightSetRgb(int index, int on);
// `flashlightSetValue`: writes the value to the flash driver's test file; 0 or -1.
int flashlightSetValue(int value);

}  // namespace remotebench

#endif  // FACTORY_TEST_REMOTEBENCH_LIGHTS_H_
