#include <cpu-features.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "cpu_features_testing.h"

#if defined(__arm__)
#include <sys/auxv.h>
#endif

namespace {

std::atomic<int> family_calls{0};
std::atomic<int> feature_calls{0};

// -1: no override; 0: force "no NEON"; 1: force NEON.
int NeonOverride() {
  const char* value = std::getenv("PLATFORM_CPU_NEON");
  if (value == nullptr) return -1;
  if (std::strcmp(value, "0") == 0) return 0;
  if (std::strcmp(value, "1") == 0) return 1;
  return -1;
}

#if defined(__arm__)
bool KernelReportsArmv7() {
  const char* platform = reinterpret_cast<const char*>(getauxval(AT_PLATFORM));
  return platform != nullptr && (std::strncmp(platform, "v7", 2) == 0 ||
                                 std::strncmp(platform, "v8", 2) == 0);
}

uint64_t KernelFeatures() {
  constexpr unsigned long kHwcapVfpv3 = 1ul << 13;
  constexpr unsigned long kHwcapNeon = 1ul << 12;
  const unsigned long hwcap = getauxval(AT_HWCAP);
  uint64_t features = 0;
  if (KernelReportsArmv7()) features |= ANDROID_CPU_ARM_FEATURE_ARMv7;
  if (hwcap & kHwcapVfpv3) features |= ANDROID_CPU_ARM_FEATURE_VFPv3;
  if (hwcap & kHwcapNeon) features |= ANDROID_CPU_ARM_FEATURE_NEON;
  return features;
}
#endif

}  // namespace

extern "C" AndroidCpuFamily android_getCpuFamily(void) {
  family_calls.fetch_add(1, std::memory_order_relaxed);
#if defined(__arm__)
  return ANDROID_CPU_FAMILY_ARM;
#else
  return NeonOverride() == 1 ? ANDROID_CPU_FAMILY_ARM : ANDROID_CPU_FAMILY_X86;
#endif
}

extern "C" uint64_t android_getCpuFeatures(void) {
  feature_calls.fetch_add(1, std::memory_order_relaxed);
  const int neon = NeonOverride();
#if defined(__arm__)
  uint64_t features = KernelFeatures();
#else
  uint64_t features = 0;
#endif
  if (neon == 0) {
    features = (features | ANDROID_CPU_ARM_FEATURE_ARMv7) & ~uint64_t{ANDROID_CPU_ARM_FEATURE_NEON};
  } else if (neon == 1) {
    features |= ANDROID_CPU_ARM_FEATURE_ARMv7 | ANDROID_CPU_ARM_FEATURE_NEON;
  }
  return features;
}

namespace platform_testing {

CpuFeaturesCalls CpuFeaturesCallCounts() {
  CpuFeaturesCalls calls;
  calls.family = family_calls.load();
  calls.features = feature_calls.load();
  return calls;
}

void ResetCpuFeaturesCallCounts() {
  family_calls.store(0);
  feature_calls.store(0);
}

}  // namespace platform_testing
