// Internal to the matcher: the rows of a tapered window, the samples
// trunc(w[i] w[j] (p - mean) / 16) of an n x n window of 8-bit pixels p around their rounded
// mean, for the spectral analyses that transform such windows (the ridge period's spectrum
// passes and the ridge map). Computed exactly in single-precision float lanes of the
// compiler's generic vectors, sixteen samples a turn: the tap products w[i] w[j] / 16 are
// sixteenths below 2^12 (taps of at most 255), exact in single precision; each pixel enters
// its lane as the bit pattern 0x4B0000pp, which is 2^23 + p exactly, so that p - mean is one
// exact subtraction of 2^23 + mean; the product, sixteenths of magnitude below
// 255 * 255 * 255 / 16 < 2^20, is exact too, and the conversion truncates toward zero like
// the integer division. Any target builds them. Constant tables and pure functions; any thread.
#ifndef FINGERPRINT_MATCHER_EXTRACT_TAPERED_ROWS_H_
#define FINGERPRINT_MATCHER_EXTRACT_TAPERED_ROWS_H_

#include <cstdint>
#include <cstring>

namespace kq_internal {

// The tap products w[i] w[j] / 16 of an n x n window (n a multiple of 16) of taps below 256.
template <int32_t kSize>
struct TapProducts {
  static_assert(kSize % 16 == 0, "sixteen samples a turn");
  constexpr explicit TapProducts(const int32_t* taps) : value() {
    for (int32_t i = 0; i < kSize; ++i) {
      for (int32_t j = 0; j < kSize; ++j) {
        value[i][j] = static_cast<float>(taps[i] * taps[j]) * 0.0625f;
      }
    }
  }
  float value[kSize][kSize];
};

// The samples of one window around its mean (0 to 255).
template <int32_t kSize>
class TaperedRows {
 public:
  TaperedRows(const TapProducts<kSize>& products, int32_t mean)
      : products_(products), offset_(kFloatBase + static_cast<float>(mean)) {}

  // Row i of the samples from the row's kSize pixels.
  void Row(int32_t i, const uint8_t* __restrict row, int32_t* __restrict out) const {
    const float* __restrict taps = products_.value[i];
    const Bytes zero = {};
    const Halfwords high = {kFloatHigh, kFloatHigh, kFloatHigh, kFloatHigh,
                            kFloatHigh, kFloatHigh, kFloatHigh, kFloatHigh};
    // The turns unrolled: four vectors of float lanes each.
#pragma GCC unroll 2
    for (int32_t h = 0; h < kSize; h += 16) {
      Bytes pixels;
      std::memcpy(&pixels, row + h, sizeof(pixels));
      const Bytes low8 = __builtin_shufflevector(pixels, zero, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20,
                                                 5, 21, 6, 22, 7, 23);
      const Bytes high8 = __builtin_shufflevector(pixels, zero, 8, 24, 9, 25, 10, 26, 11, 27, 12,
                                                  28, 13, 29, 14, 30, 15, 31);
      Halfwords eight[2];
      std::memcpy(&eight[0], &low8, sizeof(Halfwords));
      std::memcpy(&eight[1], &high8, sizeof(Halfwords));
      for (int32_t e = 0; e < 2; ++e) {
        const Halfwords lanes[2] = {
            __builtin_shufflevector(eight[e], high, 0, 8, 1, 9, 2, 10, 3, 11),
            __builtin_shufflevector(eight[e], high, 4, 12, 5, 13, 6, 14, 7, 15)};
        for (int32_t q = 0; q < 2; ++q) {
          const int32_t j = h + 8 * e + 4 * q;
          Floats biased, products;
          std::memcpy(&biased, &lanes[q], sizeof(biased));
          std::memcpy(&products, taps + j, sizeof(products));
          const Ints sample = __builtin_convertvector(products * (biased - offset_), Ints);
          std::memcpy(out + j, &sample, sizeof(sample));
        }
      }
    }
  }

 private:
  typedef uint8_t Bytes __attribute__((vector_size(16)));
  typedef uint16_t Halfwords __attribute__((vector_size(16)));
  typedef float Floats __attribute__((vector_size(16)));
  typedef int32_t Ints __attribute__((vector_size(16)));
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
                "a 32-bit lane's low half comes first");
  static constexpr uint16_t kFloatHigh = 0x4B00;   // the high half of 2^23 in single precision
  static constexpr float kFloatBase = 8388608.0f;  // 2^23

  const TapProducts<kSize>& products_;
  float offset_;  // 2^23 + mean
};

}  // namespace kq_internal

#endif  // FINGERPRINT_MATCHER_EXTRACT_TAPERED_ROWS_H_
