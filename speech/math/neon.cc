#include "speech/math/neon.h"

#include <cpu-features.h>

#include <atomic>

namespace voxlet {

bool ComputeHasNeon() {
  if (android_getCpuFamily() != ANDROID_CPU_FAMILY_ARM) return false;
  // The mask is asked for once per bit.
  const bool armv7 = (android_getCpuFeatures() & ANDROID_CPU_ARM_FEATURE_ARMv7) != 0;
  const bool neon = (android_getCpuFeatures() & ANDROID_CPU_ARM_FEATURE_NEON) != 0;
  return armv7 && neon;
}

bool HasNeon() {
  // -1 until computed, then 0 or 1.
  static std::atomic<int> cached{-1};
  int value = cached.load(std::memory_order_acquire);
  if (value < 0) {
    value = ComputeHasNeon() ? 1 : 0;
    cached.store(value, std::memory_order_release);
  }
  return value == 1;
}

}  // namespace voxlet
