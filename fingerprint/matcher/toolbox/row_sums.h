// Internal to the matcher: one image row's pixels and squared pixels added to, or taken off,
// running sums per image column, for the window statistics that slide a band of rows down an
// image (the spectrum passes of the ridge period and the ridge map). Eight pixels a turn in
// the compiler's generic vectors: the pixels and their squares (at most 255^2 < 2^16) in
// unsigned 16-bit lanes, widened to the 32-bit sums; the same integers as the plain loop,
// modulo 2^32 like it. Any target builds them. Pure functions; any thread.
#ifndef FINGERPRINT_MATCHER_TOOLBOX_ROW_SUMS_H_
#define FINGERPRINT_MATCHER_TOOLBOX_ROW_SUMS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fingerprint/matcher/toolbox/byte_lanes.h"

namespace kq_internal {

namespace row_sums_detail {

typedef uint16_t Halfwords __attribute__((vector_size(16)));
typedef uint32_t SumLanes __attribute__((vector_size(16)));

// Lanes 0 .. 3 (kHigh false) or 4 .. 7 of v, zero-extended to 32 bits.
template <bool kHigh>
inline SumLanes Widen(Halfwords v) {
  const Halfwords zero = {};
  const Halfwords pairs = kHigh ? __builtin_shufflevector(v, zero, 4, 8, 5, 9, 6, 10, 7, 11)
                                : __builtin_shufflevector(v, zero, 0, 8, 1, 9, 2, 10, 3, 11);
  SumLanes w;
  std::memcpy(&w, &pairs, sizeof(w));
  return w;
}

template <bool kAdd>
inline void Move(uint32_t* at, SumLanes v) {
  SumLanes s;
  std::memcpy(&s, at, sizeof(s));
  s = kAdd ? s + v : s - v;
  std::memcpy(at, &s, sizeof(s));
}

}  // namespace row_sums_detail

// sum[c] += row[c] and squares[c] += row[c]^2 for c < columns (kAdd), or both taken off.
template <bool kAdd>
inline void MoveRowSums(const uint8_t* __restrict row, size_t columns, uint32_t* __restrict sum,
                        uint32_t* __restrict squares) {
  using namespace row_sums_detail;
  static_assert(255 * 255 < 65536, "a squared pixel fits an unsigned 16-bit lane");
  size_t c = 0;
  for (; c + 8 <= columns; c += 8) {
    const WordLanes words = WidenBytes(row + c);
    Halfwords pixels;
    std::memcpy(&pixels, &words, sizeof(pixels));
    const Halfwords squared = pixels * pixels;
    Move<kAdd>(sum + c, Widen<false>(pixels));
    Move<kAdd>(sum + c + 4, Widen<true>(pixels));
    Move<kAdd>(squares + c, Widen<false>(squared));
    Move<kAdd>(squares + c + 4, Widen<true>(squared));
  }
  for (; c < columns; ++c) {
    const uint32_t p = row[c];
    sum[c] = kAdd ? sum[c] + p : sum[c] - p;
    squares[c] = kAdd ? squares[c] + p * p : squares[c] - p * p;
  }
}

}  // namespace kq_internal

#endif  // FINGERPRINT_MATCHER_TOOLBOX_ROW_SUMS_H_
