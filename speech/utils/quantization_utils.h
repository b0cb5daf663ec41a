// The float side of the engine's 8-bit quantization: the two schemes' formulas, the range
// search (plain or percentile band), the batch quantizer, the dequantizer and three block
// reductions. Two compiled copies of one source link side by side: the portable build in
// namespace qel (fatal logs name "utils/quantization_utils") and the NEON layer build in
// qel::neon ("utils/quantization_utils_neon"). Both test qel::HasNeon() at run time and take
// the same NEON paths; they differ only in the matrix product front. Any thread may call any
// routine; failed argument checks abort.
#ifndef SPEECH_UTILS_QUANTIZATION_UTILS_H_
#define SPEECH_UTILS_QUANTIZATION_UTILS_H_

#include <cstdint>

#include "speech/utils/has_neon.h"
#include "speech/utils/matrix_block.h"
#include "speech/utils/quantization_formulas.h"

namespace qel {

#include "speech/utils/quantization_utils_api.inc"

namespace neon {
#include "speech/utils/quantization_utils_api.inc"
}  // namespace neon

}  // namespace qel

#endif  // SPEECH_UTILS_QUANTIZATION_UTILS_H_
