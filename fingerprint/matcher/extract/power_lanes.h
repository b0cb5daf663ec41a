// Internal to the matcher, x86 builds with SSE2 only: the powers |x|^2 >> 10 of four
// fixed-point spectrum values at once, for the spectral analyses (the ridge period's spectrum
// passes and the ridge map). Callers keep a plain form for other targets. Pure function; any
// thread.
#ifndef FINGERPRINT_MATCHER_EXTRACT_POWER_LANES_H_
#define FINGERPRINT_MATCHER_EXTRACT_POWER_LANES_H_

#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstdint>

namespace kq_internal {

// (re[k]^2 + im[k]^2) >> 10 for k = 0..3 as four 32-bit lanes: bits 10 to 41 of the 64-bit sum
// of squares, so the exact value when it is below 2^32. From 16-bit pieces x = 2^11 h + l
// (0 <= l < 2^11) that a multiply-add squares and sums in pairs: x^2 + y^2 = 2^22 (hx^2 + hy^2)
// + 2^12 (hx lx + hy ly) + lx^2 + ly^2, and as the first two terms are multiples of 2^10 the
// shifted sum is 2^12 A + 4 B + (C >> 10), taken modulo 2^32 as the 64-bit form's bits are.
// The high pieces fit 16 bits while |x| < 2^26.
inline __m128i FourPowers(const int32_t* re, const int32_t* im) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(re));
  const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(im));
  const __m128i low11 = _mm_set1_epi32(2047), low16 = _mm_set1_epi32(0xFFFF);
  const __m128i high = _mm_or_si128(_mm_and_si128(_mm_srai_epi32(x, 11), low16),
                                    _mm_slli_epi32(_mm_srai_epi32(y, 11), 16));
  const __m128i low =
      _mm_or_si128(_mm_and_si128(x, low11), _mm_slli_epi32(_mm_and_si128(y, low11), 16));
  const __m128i a = _mm_madd_epi16(high, high), b = _mm_madd_epi16(high, low);
  const __m128i c = _mm_madd_epi16(low, low);
  return _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(a, 12), _mm_slli_epi32(b, 2)),
                       _mm_srli_epi32(c, 10));
}

}  // namespace kq_internal

#endif  // defined(__SSE2__)

#endif  // FINGERPRINT_MATCHER_EXTRACT_POWER_LANES_H_
