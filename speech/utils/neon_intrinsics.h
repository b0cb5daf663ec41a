// Internal to the NEON kernels: the NEON intrinsics, native on ARM (sources built with
// -mfpu=neon), through SIMDe's portable implementation elsewhere.
#ifndef SPEECH_UTILS_NEON_INTRINSICS_H_
#define SPEECH_UTILS_NEON_INTRINSICS_H_

#if defined(__ARM_NEON)
#include <arm_neon.h>
#else
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/arm/neon.h>
#endif

#endif  // SPEECH_UTILS_NEON_INTRINSICS_H_
