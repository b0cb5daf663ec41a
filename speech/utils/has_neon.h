// The engine's process-wide NEON flag: true when the CPU family is ARM and the CPU reports
// the ARMv7 and NEON features. Computed once under a thread-safe one-time guard, then cached
// for the life of the process; callable from any thread.
#ifndef SPEECH_UTILS_HAS_NEON_H_
#define SPEECH_UTILS_HAS_NEON_H_

namespace qel {

bool HasNeon();

}  // namespace qel

#endif  // SPEECH_UTILS_HAS_NEON_H_
