// Small fixed-point kernels of the extraction pipeline's spectral stages. Stateless and
// allocation-free.
#ifndef FINGERPRINT_MATCHER_IMAGE_PIPELINE_MATH_H_
#define FINGERPRINT_MATCHER_IMAGE_PIPELINE_MATH_H_

#include <cstdint>

// 16-point forward DFT / 16 in natural order: a radix-4 stage (outputs >> 2), Q10 twiddles
// (946, 392, 724) and two radix-2 steps (each >> 1). Off the exact DFT by truncations only.
void kq_fft16(const int32_t* in_re, const int32_t* in_im, int32_t* out_re, int32_t* out_im);

#endif  // FINGERPRINT_MATCHER_IMAGE_PIPELINE_MATH_H_
