// Whether the processor has a NEON unit, from the NDK CPU-features service: ARM family with
// the ARMv7 and NEON feature bits. The answer is computed on first use and cached in an
// atomic, so concurrent first calls only repeat the query. Callable from any thread.
#ifndef SPEECH_MATH_NEON_H_
#define SPEECH_MATH_NEON_H_

namespace voxlet {

bool HasNeon();

// The same test without the cache (each call asks the service): for tests.
bool ComputeHasNeon();

}  // namespace voxlet

#endif  // SPEECH_MATH_NEON_H_
