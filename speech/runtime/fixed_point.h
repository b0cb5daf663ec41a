// Integer helpers of the audio modules' fixed-point arithmetic: float-to-integer conversion
// by the ARM rule (truncate toward zero, saturate, NaN gives 0), so that x86 and ARM builds
// agree bit for bit, and wrapping sums and left shifts done in unsigned arithmetic, so that
// they stay defined in C++17. Pure functions; callable from any thread.
#ifndef SPEECH_RUNTIME_FIXED_POINT_H_
#define SPEECH_RUNTIME_FIXED_POINT_H_

#include <cmath>
#include <cstdint>
#include <limits>

namespace voxlet {

template <typename Int, typename Float>
inline Int FloatToIntArm(Float value) {
  static_assert(std::numeric_limits<Int>::is_integer, "integer result");
  if (std::isnan(value)) return 0;
  // Both limits of the types used here are exactly representable in double.
  const double v = static_cast<double>(value);
  constexpr double kMin = static_cast<double>(std::numeric_limits<Int>::min());
  constexpr double kMax = static_cast<double>(std::numeric_limits<Int>::max());
  if (v <= kMin) return std::numeric_limits<Int>::min();
  if (v >= kMax) return std::numeric_limits<Int>::max();
  return static_cast<Int>(v);
}

inline int32_t FloatToInt32(float value) { return FloatToIntArm<int32_t>(value); }
inline uint32_t FloatToUint32(float value) { return FloatToIntArm<uint32_t>(value); }
inline int16_t FloatToInt16(float value) {
  // A conversion to int32 by the ARM rule, then the low 16 bits, as a 16-bit store does.
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(FloatToInt32(value))));
}

// a + b modulo 2^16.
inline int16_t WrapAdd16(int16_t a, int16_t b) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint16_t>(a) +
                                                    static_cast<uint16_t>(b)));
}

// value << shift modulo 2^32 (shift 0..31), defined for negative values too.
inline int32_t ShiftLeft32(int32_t value, int shift) {
  return static_cast<int32_t>(static_cast<uint32_t>(value) << shift);
}

inline int64_t ShiftLeft64(int64_t value, int shift) {
  return static_cast<int64_t>(static_cast<uint64_t>(value) << shift);
}

// The low 16 bits as a signed value.
inline int16_t Low16(int32_t value) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value)));
}

inline int32_t Clamp32(int32_t value, int32_t low, int32_t high) {
  return value < low ? low : (value > high ? high : value);
}

}  // namespace voxlet

#endif  // SPEECH_RUNTIME_FIXED_POINT_H_
