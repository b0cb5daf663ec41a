// On ARM this file alone (with neon_kernels.cc) is compiled with -mfpu=neon; elsewhere it
// builds through SIMDe. Loads are unaligned-safe, so rows are read in place.
#include "speech/utils/quantized_kernels_neon.h"

#include <vector>

#include "speech/utils/neon_intrinsics.h"

#include "speech/utils/quantized_product_plan.h"

namespace qel {
namespace {

using quantized_internal::At;
using quantized_internal::Finish;
using quantized_internal::Widen;

// Folds the upper half onto the lower, then adds the remaining pair: {1, 2, 3, 4} becomes {4, 6},
// then 10. Overflow wraps modulo 2^32.
uint32_t LaneSum(uint32x4_t v) {
  const uint32x2_t half = vadd_u32(vget_low_u32(v), vget_high_u32(v));
  return vget_lane_u32(vpadd_u32(half, half), 0);
}

// Two's complement addition gives the same bits signed or unsigned, so the signed lanes can share
// the unsigned sum.
uint32_t LaneSum(int32x4_t v) { return LaneSum(vreinterpretq_u32_s32(v)); }

// Eight unsigned codes plus an offset, as two vectors of 32-bit lanes (wrapping).
void WidenPlusOffset(const uint8_t* codes, uint32x4_t offset, uint32x4_t* low, uint32x4_t* high) {
  // A negative offset arrives as its unsigned bit pattern: code 200 with offset -128 adds
  // 4294967168 and wraps to 72.
  const uint16x8_t wide = vmovl_u8(vld1_u8(codes));
  *low = vaddq_u32(vmovl_u16(vget_low_u16(wide)), offset);
  *high = vaddq_u32(vmovl_u16(vget_high_u16(wide)), offset);
}

// Writes one dot product of x with each row of w, so x holds n codes and out receives `rows`
// values. A row is consumed in steps of 16, then at most one step of 8, then singly: n = 27 takes
// 16 + 8 + 3. With n = 0 each output is still written, from a sum of 0.
void RowDotsInt8(const int8_t* x, const int8_t* w, int32_t n, int32_t rows, float divisor,
                 float* out, int32_t stride) {
  for (int32_t r = 0; r < rows; ++r) {
    const int8_t* row = w + At(r, n, 0);
    int32x4_t acc = vdupq_n_s32(0);
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
      const int8x16_t wv = vld1q_s8(row + i), xv = vld1q_s8(x + i);
      // Two products per 16-bit lane: |w x| <= 127 * 128, so the pair fits.
      const int16x8_t pair = vaddq_s16(vmull_s8(vget_low_s8(wv), vget_low_s8(xv)),
                                       vmull_s8(vget_high_s8(wv), vget_high_s8(xv)));
      // Adjacent 16-bit lanes are added into 32-bit lanes on every step. Carrying them over to a
      // second step would overflow: one pair can reach 2 * 127 * 127 = 32258, two pairs 64516,
      // above the 16-bit limit of 32767.
      acc = vpadalq_s16(acc, pair);
    }
    // An `if` suffices because fewer than 16 codes remain. Here each 16-bit lane holds a single
    // product.
    if (i + 8 <= n) {
      acc = vpadalq_s16(acc, vmull_s8(vld1_s8(row + i), vld1_s8(x + i)));
      i += 8;
    }
    // Unsigned from here on, so that the scalar tail wraps as the lanes do; signed overflow would
    // be undefined.
    uint32_t sum = LaneSum(acc);
    for (; i < n; ++i) sum += Widen(row[i]) * Widen(x[i]);
    out[static_cast<int64_t>(r) * stride] = Finish(sum, divisor);
  }
}

}  // namespace

// Each output is the sum of (w + w_offset) * (x + x_offset) along one row. x is widened and offset
// once up front, since every row reuses it.
void RowDotProductsUint8Neon(const uint8_t* x, int32_t x_offset, const uint8_t* w, int32_t n,
                             int32_t rows, int32_t w_offset, float divisor, float* out,
                             int32_t stride) {
  // A negative n would convert to a huge vector size, so it is treated as empty.
  std::vector<uint32_t> widened(n > 0 ? n : 0);
  for (int32_t i = 0; i < n; ++i) widened[i] = Widen(x[i]) + static_cast<uint32_t>(x_offset);
  const uint32x4_t offset = vdupq_n_u32(static_cast<uint32_t>(w_offset));
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* row = w + At(r, n, 0);
    uint32x4_t acc = vdupq_n_u32(0);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint32x4_t low, high;
      WidenPlusOffset(row + i, offset, &low, &high);
      // Keeps the low 32 bits of each product, which are correct for negative factors too: -2 * 11
      // is held as 4294967274, that is -22 modulo 2^32.
      acc = vmlaq_u32(acc, low, vld1q_u32(widened.data() + i));
      acc = vmlaq_u32(acc, high, vld1q_u32(widened.data() + i + 4));
    }
    uint32_t sum = LaneSum(acc);
    for (; i < n; ++i) sum += (Widen(row[i]) + static_cast<uint32_t>(w_offset)) * widened[i];
    // The stride lets results land in every stride-th float, for example down a matrix column; the
    // index is widened to 64 bits before multiplying.
    out[static_cast<int64_t>(r) * stride] = Finish(sum, divisor);
  }
}

void RowDotProductsInt8Neon(const int8_t* x, const int8_t* w, int32_t n, int32_t rows,
                            float divisor, float* out, int32_t stride) {
  RowDotsInt8(x, w, n, rows, divisor, out, stride);
}

// Output j is the sum over i of row i's element j times x[i], so x holds `rows` codes and out
// receives n values. Walking w row by row keeps its reads sequential. With rows {1, 2} and {3, 4},
// x = {5, 6} and zero offsets, the sums are 1 * 5 + 3 * 6 = 23 and 2 * 5 + 4 * 6 = 34.
void WeightedRowSumUint8Neon(const uint8_t* w, int32_t n, int32_t rows, int32_t w_offset,
                             const uint8_t* x, int32_t x_offset, float divisor, float* out,
                             int32_t stride) {
  // Here n is the number of outputs, so nothing is written, unlike in the row-dot kernels, where n
  // is the length of each sum.
  if (n <= 0) return;
  // Integer totals stay here until every row is added; out receives each value once, after the
  // final conversion, so no rounding builds up between rows.
  std::vector<uint32_t> acc(n, 0u);
  const uint32x4_t offset = vdupq_n_u32(static_cast<uint32_t>(w_offset));
  // The multiple of 8 at or below n: for n = 19 the vector loop covers 0 to 15 and the scalar loop
  // 16 to 18.
  const int32_t blocked = n - n % 8;
  for (int32_t i = 0; i < rows; ++i) {
    const uint32_t xi = Widen(x[i]) + static_cast<uint32_t>(x_offset);
    const uint32x4_t xv = vdupq_n_u32(xi);
    const uint8_t* row = w + At(i, n, 0);
    for (int32_t j = 0; j < blocked; j += 8) {
      uint32x4_t low, high;
      WidenPlusOffset(row + j, offset, &low, &high);
      vst1q_u32(acc.data() + j, vmlaq_u32(vld1q_u32(acc.data() + j), low, xv));
      vst1q_u32(acc.data() + j + 4, vmlaq_u32(vld1q_u32(acc.data() + j + 4), high, xv));
    }
    for (int32_t j = blocked; j < n; ++j) {
      acc[j] += (Widen(row[j]) + static_cast<uint32_t>(w_offset)) * xi;
    }
  }
  for (int32_t j = 0; j < n; ++j) out[static_cast<int64_t>(j) * stride] = Finish(acc[j], divisor);
}

// Same traversal as the uint8 form, without offsets. No two products share a 16-bit lane, so the
// pair limit of RowDotsInt8 does not arise in this kernel.
void WeightedRowSumInt8Neon(const int8_t* w, int32_t n, int32_t rows, const int8_t* x,
                            float divisor, float* out, int32_t stride) {
  if (n <= 0) return;
  std::vector<uint32_t> acc(n, 0u);
  const int32_t blocked = n - n % 8;
  for (int32_t i = 0; i < rows; ++i) {
    const int16x4_t xv = vdup_n_s16(x[i]);
    const int8_t* row = w + At(i, n, 0);
    for (int32_t j = 0; j < blocked; j += 8) {
      // Every product widened to 32 bits on its own.
      const int16x8_t wide = vmovl_s8(vld1_s8(row + j));
      // The product is formed signed, then reinterpreted so that it accumulates with unsigned
      // wraparound.
      const uint32x4_t low = vreinterpretq_u32_s32(vmull_s16(vget_low_s16(wide), xv));
      const uint32x4_t high = vreinterpretq_u32_s32(vmull_s16(vget_high_s16(wide), xv));
      vst1q_u32(acc.data() + j, vaddq_u32(vld1q_u32(acc.data() + j), low));
      vst1q_u32(acc.data() + j + 4, vaddq_u32(vld1q_u32(acc.data() + j + 4), high));
    }
    for (int32_t j = blocked; j < n; ++j) acc[j] += Widen(row[j]) * Widen(x[i]);
  }
  for (int32_t j = 0; j < n; ++j) out[static_cast<int64_t>(j) * stride] = Finish(acc[j], divisor);
}

// Only the value 1 selects row dots, where x has n codes and out has `rows` values; any other
// value selects the weighted row sum, where the two lengths swap.
void MatrixVectorProductUint8Neon(const uint8_t* w, int32_t n, int32_t rows, int32_t w_offset,
                                  int32_t transposed, const uint8_t* x, int32_t x_offset,
                                  float divisor, float* out) {
  if (transposed == 1) {
    RowDotProductsUint8Neon(x, x_offset, w, n, rows, w_offset, divisor, out, 1);
  } else {
    WeightedRowSumUint8Neon(w, n, rows, w_offset, x, x_offset, divisor, out, 1);
  }
}

void MatrixVectorProductInt8Neon(const int8_t* w, int32_t n, int32_t rows, int32_t transposed,
                                 const int8_t* x, float divisor, float* out) {
  if (transposed == 1) {
    RowDotProductsInt8Neon(x, w, n, rows, divisor, out, 1);
  } else {
    WeightedRowSumInt8Neon(w, n, rows, x, divisor, out, 1);
  }
}

// A row vector times W equals W transposed times that vector, so the matrix-vector kernel is
// reused with the flag flipped. Mapping to exactly 0 or 1 matters: a flag of 2 counts as not
// transposed and becomes 1, which the callee tests for.
void VectorMatrixProductUint8Neon(const uint8_t* x, int32_t x_offset, const uint8_t* w,
                                  int32_t n, int32_t rows, int32_t w_offset, int32_t transposed,
                                  float divisor, float* out) {
  MatrixVectorProductUint8Neon(w, n, rows, w_offset, transposed == 1 ? 0 : 1, x, x_offset,
                               divisor, out);
}

void VectorMatrixProductInt8Neon(const int8_t* x, const int8_t* w, int32_t n, int32_t rows,
                                 int32_t transposed, float divisor, float* out) {
  MatrixVectorProductInt8Neon(w, n, rows, transposed == 1 ? 0 : 1, x, divisor, out);
}

namespace {

// The int8 kernels take no offsets; these adapters give them the shared plan's signature.
void RowDotsInt8NoOffsets(const int8_t* x, int32_t, const int8_t* w, int32_t n, int32_t rows,
                          int32_t, float divisor, float* out, int32_t stride) {
  // The unnamed offset parameters are ignored, so a nonzero offset passed through this adapter
  // would have no effect.
  RowDotsInt8(x, w, n, rows, divisor, out, stride);
}

void WeightedRowSumInt8NoOffsets(const int8_t* w, int32_t n, int32_t rows, int32_t,
                                 const int8_t* x, int32_t, float divisor, float* out,
                                 int32_t stride) {
  WeightedRowSumInt8Neon(w, n, rows, x, divisor, out, stride);
}

}  // namespace

// The shared plan does the traversal and calls back into the row-dot kernel; this is the only
// kernel it is handed, for either value of transpose_b. The kernel's parameter order must
// therefore match what the plan passes.
void MatrixMatrixByColumnsUint8Neon(bool transpose_b, const uint8_t* a, int32_t a_n,
                                    int32_t a_rows, int32_t a_offset, const uint8_t* b,
                                    int32_t b_n, int32_t b_rows, int32_t b_offset, float divisor,
                                    float* c) {
  quantized_internal::MatrixMatrixByColumns(transpose_b, a, a_n, a_rows, a_offset, b, b_n,
                                            b_rows, b_offset, divisor, c,
                                            RowDotProductsUint8Neon);
}

// Int8 codes are symmetric around zero, so both offsets are passed as 0.
void MatrixMatrixByColumnsInt8Neon(bool transpose_b, const int8_t* a, int32_t a_n,
                                   int32_t a_rows, const int8_t* b, int32_t b_n, int32_t b_rows,
                                   float divisor, float* c) {
  quantized_internal::MatrixMatrixByColumns(transpose_b, a, a_n, a_rows, 0, b, b_n, b_rows, 0,
                                            divisor, c, RowDotsInt8NoOffsets);
}

// Unlike the by-columns half, this one hands the plan both kernels, row dots first and weighted
// row sums second.
void MatrixMatrixByRowsUint8Neon(bool transpose_b, const uint8_t* a, int32_t a_n,
                                 int32_t a_rows, int32_t a_offset, const uint8_t* b, int32_t b_n,
                                 int32_t b_rows, int32_t b_offset, float divisor, float* c) {
  quantized_internal::MatrixMatrixByRows(transpose_b, a, a_n, a_rows, a_offset, b, b_n, b_rows,
                                         b_offset, divisor, c, RowDotProductsUint8Neon,
                                         WeightedRowSumUint8Neon);
}

void MatrixMatrixByRowsInt8Neon(bool transpose_b, const int8_t* a, int32_t a_n, int32_t a_rows,
                                const int8_t* b, int32_t b_n, int32_t b_rows, float divisor,
                                float* c) {
  quantized_internal::MatrixMatrixByRows(transpose_b, a, a_n, a_rows, 0, b, b_n, b_rows, 0,
                                         divisor, c, RowDotsInt8NoOffsets,
                                         WeightedRowSumInt8NoOffsets);
}

// transpose_a alone picks the half; transpose_b is passed on for the plan to handle.
void MatrixMatrixProductUint8Neon(bool transpose_a, bool transpose_b, const uint8_t* a,
                                  int32_t a_n, int32_t a_rows, int32_t a_offset,
                                  const uint8_t* b, int32_t b_n, int32_t b_rows,
                                  int32_t b_offset, float divisor, float* c) {
  if (transpose_a) {
    MatrixMatrixByColumnsUint8Neon(transpose_b, a, a_n, a_rows, a_offset, b, b_n, b_rows,
                                   b_offset, divisor, c);
  } else {
    MatrixMatrixByRowsUint8Neon(transpose_b, a, a_n, a_rows, a_offset, b, b_n, b_rows, b_offset,
                                divisor, c);
  }
}

void MatrixMatrixProductInt8Neon(bool transpose_a, bool transpose_b, const int8_t* a,
                                 int32_t a_n, int32_t a_rows, const int8_t* b, int32_t b_n,
                                 int32_t b_rows, float divisor, float* c) {
  if (transpose_a) {
    MatrixMatrixByColumnsInt8Neon(transpose_b, a, a_n, a_rows, b, b_n, b_rows, divisor, c);
  } else {
    MatrixMatrixByRowsInt8Neon(transpose_b, a, a_n, a_rows, b, b_n, b_rows, divisor, c);
  }
}

}  // namespace qel
