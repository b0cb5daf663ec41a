// Internal to the NEON kernels and dot products: the NEON intrinsics, native on ARM (sources
// built with -mfpu=neon), through SIMDe's portable implementation elsewhere.
#ifndef SPEECH_UTILS_NEON_INTRINSICS_H_
#define SPEECH_UTILS_NEON_INTRINSICS_H_

#if defined(__ARM_NEON)
#include <arm_neon.h>
#else
// SIMDe would build 64-bit vectors from MMX instructions, which leave the x87 registers
// marked in use (no EMMS follows them): long double arithmetic after a kernel gives NaN.
#define SIMDE_X86_MMX_NO_NATIVE
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/arm/neon.h>
#endif

#endif  // SPEECH_UTILS_NEON_INTRINSICS_H_
