// The NDK's CPU-features service: which processor family the process runs on and which
// optional units it has. The speech front end asks it once whether NEON is there.
//
// Stand-in for this host: on armhf the answer comes from the kernel's auxiliary vector, on
// any other host the family is x86 with no ARM features. The environment variable
// PLATFORM_CPU_NEON overrides the NEON answer: "0" reports an ARMv7 without NEON, "1" an
// ARMv7 with NEON (on x86 too, so the NEON code paths compiled through SIMDe can run).
// Callable from any thread.
#ifndef PLATFORM_CPU_FEATURES_CPU_FEATURES_H_
#define PLATFORM_CPU_FEATURES_CPU_FEATURES_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  ANDROID_CPU_FAMILY_UNKNOWN = 0,
  ANDROID_CPU_FAMILY_ARM = 1,
  ANDROID_CPU_FAMILY_X86 = 2,
} AndroidCpuFamily;

enum {
  ANDROID_CPU_ARM_FEATURE_ARMv7 = (1 << 0),
  ANDROID_CPU_ARM_FEATURE_VFPv3 = (1 << 1),
  ANDROID_CPU_ARM_FEATURE_NEON = (1 << 2),
};

AndroidCpuFamily android_getCpuFamily(void);
uint64_t android_getCpuFeatures(void);

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_CPU_FEATURES_CPU_FEATURES_H_
