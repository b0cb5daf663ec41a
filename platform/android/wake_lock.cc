/*
 * Takes and drops wake locks by writing the caller's id to two sysfs nodes, passing on
 * WriteAttribute's result as an int.
 */
#include "hardware_legacy/power.h"

#include "android_platform/sysfs.h"

int acquire_wake_lock(int lock, const char* id) {
  // The lock kind is only validated; both kinds write the same id.
  if (id == nullptr || (lock != PARTIAL_WAKE_LOCK && lock != FULL_WAKE_LOCK)) return -1;
  return static_cast<int>(android_platform::WriteAttribute("/sys/power/wake_lock", id));
}

int release_wake_lock(const char* id) {
  if (id == nullptr) return -1;
  return static_cast<int>(android_platform::WriteAttribute("/sys/power/wake_unlock", id));
}
