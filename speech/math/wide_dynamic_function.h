// A function of a 32-bit unsigned input sampled into a 125-entry piecewise-quadratic table
// (one segment per octave of the input), and its evaluation. The PCAN gain of the front end
// uses it. Tables live in the caller's arena; evaluation is pure.
#ifndef SPEECH_MATH_WIDE_DYNAMIC_FUNCTION_H_
#define SPEECH_MATH_WIDE_DYNAMIC_FUNCTION_H_

#include <cstdint>

#include "speech/runtime/arena.h"

namespace voxlet {

inline constexpr int32_t kWideDynamicTableSize = 125;

using WideDynamicFunction = int32_t (*)(uint32_t x, const void* params);

// Builds the table (from the arena when `lut` is null; a given table must hold 125 entries)
// and sets *lut_size to 125. Null when allocation fails or a segment's coefficients do not
// fit in 16 bits (after the check line).
int16_t* WideDynamicFunctionAlloc(WideDynamicFunction function, const void* params, int16_t* lut,
                                  int32_t* lut_size, Arena* arena);

int16_t WideDynamicFunctionEval(uint32_t x, const int16_t* lut);

}  // namespace voxlet

#endif  // SPEECH_MATH_WIDE_DYNAMIC_FUNCTION_H_
