// The element formulas of the two 8-bit quantization schemes, shared by the portable and the
// NEON paths. Conversions from float follow the ARM rule (truncate, saturate, NaN gives 0).
// Pure functions; callable from any thread.
#ifndef SPEECH_UTILS_QUANTIZATION_FORMULAS_H_
#define SPEECH_UTILS_QUANTIZATION_FORMULAS_H_

#include <cmath>
#include <cstdint>

#include "speech/runtime/fixed_point.h"

namespace qel {

enum QuantizationType : int32_t {
  QUANTIZED_UINT8 = 1,
  QUANTIZED_INT8 = 2,
};

// max - min, with a zero range replaced by -0.1 (widened to double, -0.1 added, narrowed).
inline float Uint8Range(float min, float max) {
  float range = max - min;
  if (range == 0.0f) range = static_cast<float>(static_cast<double>(range) + -0.1);
  return range;
}

struct Uint8Scale {
  float scale;
  int32_t offset;
};

inline Uint8Scale Uint8ScaleOf(float min, float max) {
  const float scale = 255.0f / Uint8Range(min, max);
  return Uint8Scale{scale, voxlet::FloatToInt32(roundf(scale * min))};
}

inline float Int8Magnitude(float min, float max) { return std::fmax(std::fabs(min), std::fabs(max)); }
inline float Int8ScaleOf(float min, float max) { return 127.0f / Int8Magnitude(min, max); }

inline int32_t ClampInt(int32_t value, int32_t low, int32_t high) {
  return value < low ? low : (value > high ? high : value);
}

inline uint8_t Uint8Code(float x, const Uint8Scale& s) {
  return static_cast<uint8_t>(
      ClampInt(voxlet::FloatToInt32(roundf(s.scale * x) - static_cast<float>(s.offset)), 0, 255));
}

inline int8_t Int8Code(float x, float scale) {
  return static_cast<int8_t>(ClampInt(voxlet::FloatToInt32(roundf(scale * x)), -127, 127));
}

inline float Uint8Value(uint8_t q, const Uint8Scale& s) {
  return static_cast<float>(static_cast<int32_t>(q) + s.offset) / s.scale;
}

inline float Int8Value(int8_t q, float magnitude) {
  return (magnitude / 127.0f) * static_cast<float>(q);
}

}  // namespace qel

#endif  // SPEECH_UTILS_QUANTIZATION_FORMULAS_H_
