#include "factory_test/remotebench/lights.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "android_platform/clock.h"
#include "android_platform/paths.h"
#include "android_platform/shell.h"
#include "android_platform/sysfs.h"
#include "factory_test/remotebench/rb_log.h"

namespace remotebench {
namespace {

constexpr char kPowerTag[] = "power";
constexpr int kPartialWakeLock = 1;

const char* const kPowerFiles[3] = {"/sys/power/wake_lock", "/sys/power/wake_unlock", "/sys/power/state"};
const char* const kFallbackPowerFiles[3] = {"/sys/android_power/acquire_partial_wake_lock",
                                            "/sys/android_power/release_wake_lock",
                                            "/sys/android_power/request_state"};

const char* const kLedDirs[3] = {"/sys/class/leds/red", "/sys/class/leds/green", "/sys/class/leds/blue"};
const char* const kLedBrightness[3] = {"/sys/class/leds/red/brightness", "/sys/class/leds/green/brightness",
                                       "/sys/class/leds/blue/brightness"};

bool Exists(const char* phone_path) {
  struct stat st;
  return stat(android_platform::MapPath(phone_path).c_str(), &st) == 0;
}

int WriteText(int fd, const char* text) {
  ssize_t n;
  do {
    n = write(fd, text, std::strlen(text));
  } while (n < 0 && errno == EINTR);
  return static_cast<int>(n);
}

template <typename Device>
int OpenDevice(const hw_module_t* module, const char* id, Device** device) {
  *device = nullptr;
  if (module->methods == nullptr || module->methods->open == nullptr) return -EINVAL;
  void* opened = nullptr;
  const int err = module->methods->open(module, id, &opened);
  if (err == 0) *device = static_cast<Device*>(opened);
  return err;
}

}  // namespace

ModuleLoader PlatformModuleLoader() { return hw_get_module; }

// ---- power files ----------------------------------------------------------------------

PowerFiles::~PowerFiles() {
  for (int& fd : fds_) {
    if (fd >= 0) close(fd);
  }
}

bool PowerFiles::OpenSet(const char* const paths[3]) {
  for (int i = 0; i < 3; ++i) {
    fds_[i] = open(android_platform::MapPath(paths[i]).c_str(), O_RDWR | O_CLOEXEC);
    if (fds_[i] < 0) {
      error_ = errno;
      std::fprintf(stderr, "fatal error opening \"%s\"\n", paths[i]);
      for (int j = 0; j < i; ++j) {
        close(fds_[j]);
        fds_[j] = -1;
      }
      return false;
    }
  }
  error_ = 0;
  return true;
}

void PowerFiles::OpenOnce() {
  if (opened_) return;
  opened_ = true;
  if (OpenSet(kPowerFiles)) return;
  on_word_ = "wake";
  off_word_ = "standby";
  OpenSet(kFallbackPowerFiles);
}

int PowerFiles::set_screen_state(int on) {
  rb_log(ANDROID_LOG_DEBUG, kPowerTag, "*** set_screen_state %d", on);
  OpenOnce();
  bool written = false;
  if (error_ == 0) {
    char word[32];
    std::snprintf(word, sizeof(word), "%s", on ? on_word_ : off_word_);
    written = WriteText(fds_[2], word) > 0;
  }
  if (!written) {
    rb_log(ANDROID_LOG_ERROR, kPowerTag, "Failed setting last user activity: g_error=%d\n", error_);
  }
  return 0;
}

int PowerFiles::acquire_wake_lock(int lock_type, const char* name) {
  OpenOnce();
  if (error_ != 0) return error_;
  if (lock_type != kPartialWakeLock) return EINVAL;
  return WriteText(fds_[0], name);
}

int PowerFiles::release_wake_lock(const char* name) {
  OpenOnce();
  if (error_ != 0) return error_;
  return WriteText(fds_[1], name);
}

// ---- lights -----------------------------------------------------------------------------

int Lights::lightOpen() {
  if (module_ != nullptr) {
    rb_log(ANDROID_LOG_WARN, kLoopTag, "W %s(): ligth alread opened!\n", __func__);
    return 0;
  }
  devices_.fill(nullptr);
  const hw_module_t* module = nullptr;
  const int err = loader_(LIGHTS_HARDWARE_MODULE_ID, &module);
  if (err != 0 || module == nullptr) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "E %s(): hw_get_module('%s') error: %d\n", __func__,
           LIGHTS_HARDWARE_MODULE_ID, err);
    return -1;
  }
  module_ = module;
  OpenDevice(module_, LIGHT_ID_BACKLIGHT, &devices_[kBacklight]);
  OpenDevice(module_, LIGHT_ID_KEYBOARD, &devices_[kKeyboard]);
  OpenDevice(module_, LIGHT_ID_BUTTONS, &devices_[kButtons]);
  power_->set_screen_state(1);
  return 0;
}

int Lights::set_light(int index, int brightness) {
  if (module_ == nullptr) {
    rb_log(ANDROID_LOG_WARN, kLoopTag, "W %s(): light not opened!\n", __func__);
    return -1;
  }
  // A slot the module could not open has no set-light operation to call.
  if (index < 0 || index >= static_cast<int>(devices_.size()) || devices_[index] == nullptr) return -1;
  if (index == kButtons) rb_log(ANDROID_LOG_WARN, kLoopTag, "W %s(): ####LIGHT_INDEX_BUTTONS off lcd", __func__);
  if (index == kBacklight) {
    // The keyboard backlight goes off with the display's; named from the root so that the
    // write does not depend on the program's working directory.
    android_platform::RunShell("echo 0  > /sys/class/leds/keyboard-backlight/brightness");
    rb_log(ANDROID_LOG_WARN, kLoopTag, "W %s(): ####LIGHT_INDEX_BACKLIGHT off led", __func__);
  }
  const unsigned int level = static_cast<unsigned int>(brightness) & 0xff;
  light_state_t state = {};
  state.color = 0xff000000u | (level << 16) | (level << 8) | level;
  return devices_[index]->set_light(devices_[index], &state);
}

// Sets slot `index` ("LCD" or "buttons" in the log lines) on behalf of `func`.
int Lights::SetNamedSlot(int index, const char* name, int brightness, const char* func) {
  if (module_ == nullptr || devices_[index] == nullptr) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "No %s light device\n", name);
    return -1;
  }
  const int err = set_light(index, brightness);
  if (err != 0) {
    rb_log(ANDROID_LOG_WARN, kLoopTag, "W %s(): set %s backlight( %d ) Fail(%d)!\n", func, name, brightness, err);
    return err;
  }
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "set %s backlight( %d ) OK.\n", name, brightness);
  return 0;
}

int Lights::lightSetLCD(int brightness) { return SetNamedSlot(kBacklight, "LCD", brightness, __func__); }

int Lights::lightSetButtons(int brightness) { return SetNamedSlot(kButtons, "buttons", brightness, __func__); }

int Lights::lightClose() {
  module_ = nullptr;
  return 0;
}

// ---- vibrator ---------------------------------------------------------------------------

int Vibrator::vibOpen() {
  if (!loaded_) {
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "Loading VIBRATOR HAL lib + extensions");
    const hw_module_t* module = nullptr;
    int err = loader_(VIBRATOR_HARDWARE_MODULE_ID, &module);
    if (err == 0 && module != nullptr) err = OpenDevice(module, VIBRATOR_DEVICE_ID_MAIN, &device_);
    if (err == 0 && module == nullptr) err = -ENOENT;
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "%s(): VIBRATOR HAL library loaded (%s)", __func__, std::strerror(-err));
    if (err < 0) {
      rb_log(ANDROID_LOG_ERROR, kLoopTag, "E %s(): VIBRATOR load lib Fail", __func__);
      device_ = nullptr;
      return -1;
    }
  }
  if (device_ == nullptr) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "E %s(): sVibDevice=NULL", __func__);
    return -1;
  }
  loaded_ = true;
  return 0;
}

int Vibrator::vibTurnOn(int seconds) {
  if (device_ == nullptr) return -1;
  const int err = device_->vibrator_on(device_, static_cast<unsigned int>(seconds) * 1000u);
  if (err != 0) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "E %s(): vibrator on error: %s(%d)\n", __func__, std::strerror(-err), err);
    return -1;
  }
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "vibrator on %d s\n", seconds);
  return 0;
}

int Vibrator::vibTurnOff() {
  if (device_ == nullptr) return -1;
  return device_->vibrator_off(device_) != 0 ? -1 : 0;
}

// ---- LEDs and flash ---------------------------------------------------------------------

void LedSetValue(const char* path, int value) {
  if (android_platform::WriteAttribute(path, std::to_string(value)) < 0) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "open %s failed! %d IN", path, errno);
  }
}

int lightSetRgb(int index, int on) {
  for (const char* dir : kLedDirs) {
    if (!Exists(dir)) return -1;
  }
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "lightSetRgb index =%d, brightness = %d\n", index, on);
  if (on == 1 && index >= 0 && index <= 2) {
    LedSetValue(kLedBrightness[index], 200);
    android_platform::SleepMs(200);
    return 0;
  }
  if (on == 0) {
    for (int i = 0; i < 3; ++i) {
      if (i > 0) android_platform::SleepMs(1);
      LedSetValue(kLedBrightness[i], 0);
    }
  }
  return 0;
}

int flashlightSetValue(int value) {
  char cmd[200];
  std::snprintf(cmd, sizeof(cmd), "echo 0x%02x > /sys/class/misc/kwel_flash/test", value);
  const int status = android_platform::RunShell(cmd);
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "%s(): cmd = %s,ret = %d\n", __func__, cmd, status);
  return status == 0 ? 0 : -1;
}

}  // namespace remotebench
