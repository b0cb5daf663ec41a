// Kernel wake locks as native code takes them: the lock's id written to /sys/power/wake_lock
// takes it, to /sys/power/wake_unlock releases it. Here the writes go through the sysfs seam
// (android_platform/sysfs.h), which records them. Thread-safe.
#ifndef PLATFORM_HARDWARE_LEGACY_POWER_H_
#define PLATFORM_HARDWARE_LEGACY_POWER_H_

enum {
  PARTIAL_WAKE_LOCK = 1,  // the processor stays on
  FULL_WAKE_LOCK = 2,
};

// The bytes written, or -1 when the node cannot be written.
int acquire_wake_lock(int lock, const char* id);
int release_wake_lock(const char* id);

#endif  // PLATFORM_HARDWARE_LEGACY_POWER_H_
