// Integer helpers of the echo canceller's sizes and fixed-point paths: bit counting and
// 32-bit arithmetic that wraps modulo 2^32 (done in unsigned arithmetic, so it stays
// defined). Pure functions; callable from any thread.
#ifndef SPEECH_ECHO_CANCELLER_INTEGER_OPS_H_
#define SPEECH_ECHO_CANCELLER_INTEGER_OPS_H_

#include <cstdint>

namespace voxlet {

// The number of bits up to the highest one set (0 for 0).
inline int BitLength(uint64_t value) { return value == 0 ? 0 : 64 - __builtin_clzll(value); }

// The same for 32-bit values, without a branch: value | 1 has the same bit length for
// value >= 1 and keeps the count defined for 0. For the fixed-point inner loops.
inline int BitLength32(uint32_t value) {
  return 32 - __builtin_clz(value | 1u) - static_cast<int>(value == 0);
}

inline int32_t Mul32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t Add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t Sub32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

}  // namespace voxlet

#endif  // SPEECH_ECHO_CANCELLER_INTEGER_OPS_H_
