/*
 * Separates detection from caching: DetectNeon queries the CPU features library, and HasNeon runs
 * it on the first call only.
 */
#include "speech/utils/has_neon.h"

#include <cpu-features.h>

#include <cstdint>

namespace qel {
namespace {

bool DetectNeon() {
  // Feature bits are defined per CPU family, so the family is settled first.
  if (android_getCpuFamily() != ANDROID_CPU_FAMILY_ARM) return false;
  const uint64_t features = android_getCpuFeatures();
  return (features & ANDROID_CPU_ARM_FEATURE_ARMv7) != 0 &&
         (android_getCpuFeatures() & ANDROID_CPU_ARM_FEATURE_NEON) != 0;
}

}  // namespace

bool HasNeon() {
  static const bool has_neon = DetectNeon();  // once-guarded by the language
  return has_neon;
}

}  // namespace qel
