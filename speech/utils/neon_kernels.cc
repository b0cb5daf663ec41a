// On ARM this file alone is compiled with -mfpu=neon; elsewhere it builds through SIMDe.
#include "speech/utils/neon_kernels.h"

#include <cfloat>
#include <cmath>
#include <vector>

#include "speech/utils/neon_intrinsics.h"

#include "speech/utils/quantization_formulas.h"

namespace qel {
namespace {

// Applies `vector_op` to groups of four columns and `scalar_op` to the rest, row by row.
template <typename VectorOp, typename ScalarOp>
void ForEachRow(const MatrixBlock& shape, VectorOp vector_op, ScalarOp scalar_op) {
  // With 10 columns the vector step runs at 0 and 4 and the scalar step at 8 and 9. A vector does
  // not cross the end of a row, so gaps left by a wider stride stay untouched.
  for (int32_t i = 0; i < shape.rows; ++i) {
    int32_t j = 0;
    for (; j + 4 <= shape.columns; j += 4) vector_op(i, j);
    for (; j < shape.columns; ++j) scalar_op(i, j);
  }
}

// The shape comes from `a` alone; `b` and `c` must be at least as large. Each group is loaded
// before it is stored, so `c` may be the same block as `a` or `b`, as in MatMulAdd. `v` and `s`
// must compute the same function, or a result would depend on its column.
template <typename Vector, typename Scalar>
void Binary(const MatrixBlock& a, const MatrixBlock& b, const MatrixBlock& c, Vector v,
            Scalar s) {
  ForEachRow(
      a,
      [&](int32_t i, int32_t j) {
        vst1q_f32(&c.At(i, j), v(vld1q_f32(&a.At(i, j)), vld1q_f32(&b.At(i, j))));
      },
      [&](int32_t i, int32_t j) { c.At(i, j) = s(a.At(i, j), b.At(i, j)); });
}

// Takes its shape from `x`; `out` may be the same block, as SetZero uses it.
template <typename Vector, typename Scalar>
void Unary(const MatrixBlock& x, const MatrixBlock& out, Vector v, Scalar s) {
  ForEachRow(
      x, [&](int32_t i, int32_t j) { vst1q_f32(&out.At(i, j), v(vld1q_f32(&x.At(i, j)))); },
      [&](int32_t i, int32_t j) { out.At(i, j) = s(x.At(i, j)); });
}

// NaN fails both comparisons and passes through unchanged, as it does in the vector form in
// ClampedActivation.
inline float Clamp30(float x) { return x < -30.0f ? -30.0f : (x > 30.0f ? 30.0f : x); }

// Writes the clamped input into `out`; the activation's formula then runs in place.
template <typename Formula>
void ClampedActivation(const MatrixBlock& x, const MatrixBlock& out, Formula formula) {
  const float32x4_t low = vdupq_n_f32(-30.0f), high = vdupq_n_f32(30.0f);
  Unary(
      x, out,
      [&](float32x4_t v) {
        v = vbslq_f32(vcltq_f32(v, low), low, v);
        return vbslq_f32(vcgtq_f32(v, high), high, v);
      },
      Clamp30);
  // The formulas work on one float at a time, so this second pass is scalar. It reads `out`, not
  // `x`, so it sees the clamped values.
  for (int32_t i = 0; i < out.rows; ++i) {
    for (int32_t j = 0; j < out.columns; ++j) out.At(i, j) = formula(out.At(i, j));
  }
}

// Lane-wise strictly-smaller (or larger) scan, then the leftover columns one by one.
template <bool kMin>
float Extreme(const MatrixBlock& x) {
  // An empty block returns this start value. NaN is skipped because its comparisons are false, and
  // a block holding only +infinity has FLT_MAX as its minimum.
  const float start = kMin ? FLT_MAX : -FLT_MAX;
  float32x4_t lanes = vdupq_n_f32(start);
  for (int32_t i = 0; i < x.rows; ++i) {
    for (int32_t j = 0; j + 4 <= x.columns; j += 4) {
      const float32x4_t v = vld1q_f32(&x.At(i, j));
      lanes = vbslq_f32(kMin ? vcltq_f32(v, lanes) : vcgtq_f32(v, lanes), v, lanes);
    }
  }
  float result = start;
  for (int lane = 0; lane < 4; ++lane) {
    float value = 0;
    // The lane number of vgetq_lane_f32 must be a compile-time constant, hence a switch instead of
    // the loop variable.
    switch (lane) {
      case 0: value = vgetq_lane_f32(lanes, 0); break;
      case 1: value = vgetq_lane_f32(lanes, 1); break;
      case 2: value = vgetq_lane_f32(lanes, 2); break;
      default: value = vgetq_lane_f32(lanes, 3); break;
    }
    if (kMin ? value < result : value > result) result = value;
  }
  // First column outside the groups of four: 10 columns give 8.
  const int32_t tail = x.columns - x.columns % 4;
  for (int32_t i = 0; i < x.rows; ++i) {
    for (int32_t j = tail; j < x.columns; ++j) {
      const float v = x.At(i, j);
      if (kMin ? v < result : v > result) result = v;
    }
  }
  return result;
}

// `range` must have room for two floats, the minimum first.
void StoreRange(const MatrixBlock& block, float* range) {
  range[0] = Extreme<true>(block);
  range[1] = Extreme<false>(block);
}

// Rows [r0, r0 + kRows) and columns [j, j + 4 * kVectors) of C (=|+=) B * A: every element
// sums k ascending, one multiply and one add per k, exactly as one vector at a time would;
// the tile only shares each load of A's row among kRows rows and covers whole cache lines.
constexpr int32_t kPrefetchRows = 8;

// Needs 4 * kVectors columns from j on, and as many rows in A as B has columns. C must not overlap
// A or B: this tile writes C at its end, but later tiles read A and B again.
template <int kRows, int kVectors>
void ProductTile(const MatrixBlock& a, const MatrixBlock& b, const MatrixBlock& c, int32_t r0,
                 int32_t j, bool add) {
  // Every loop over the tile is unrolled so that the accumulators stay in registers.
  float32x4_t acc[kRows][kVectors];
#pragma GCC unroll 4
  for (int r = 0; r < kRows; ++r) {
#pragma GCC unroll 8
    for (int v = 0; v < kVectors; ++v) acc[r][v] = vdupq_n_f32(0.0f);
  }
  const float* brows[kRows];
#pragma GCC unroll 4
  for (int r = 0; r < kRows; ++r) brows[r] = b.Row(r0 + r);
  const int32_t depth = b.columns;
  for (int32_t k = 0; k < depth; ++k) {
    const float* arow = &a.At(k, j);
    // A is walked down a column panel: fetch a few rows ahead, as the stride defeats the
    // hardware's stream detection on large matrices.
    if (k + kPrefetchRows < depth) {
      // The check above keeps this address inside A's rows.
      const float* ahead = arow + static_cast<int64_t>(kPrefetchRows) * a.row_stride;
      // Four vectors are 16 floats, or 64 bytes, so one prefetch is issued for each such stretch:
      // one for a tile of 2 vectors, two for a tile of 8.
      for (int v = 0; v < kVectors; v += 4) __builtin_prefetch(ahead + 4 * v);
    }
    float32x4_t columns[kVectors];
#pragma GCC unroll 8
    for (int v = 0; v < kVectors; ++v) columns[v] = vld1q_f32(arow + 4 * v);
#pragma GCC unroll 4
    for (int r = 0; r < kRows; ++r) {
      // One element of B scales a whole stretch of A's row k, so C is built from rows of A and no
      // column has to be gathered.
      const float32x4_t scale = vdupq_n_f32(brows[r][k]);
#pragma GCC unroll 8
      for (int v = 0; v < kVectors; ++v) {
        acc[r][v] = vaddq_f32(acc[r][v], vmulq_f32(scale, columns[v]));
      }
    }
  }
#pragma GCC unroll 4
  for (int r = 0; r < kRows; ++r) {
    float* out = &c.At(r0 + r, j);
#pragma GCC unroll 8
    for (int v = 0; v < kVectors; ++v) {
      float* lane = out + 4 * v;
      // In add mode the finished sum is added to C once, instead of starting the accumulators from
      // C. MatMulAdd relies on this when it forms the product separately, since another order of
      // additions would round differently.
      vst1q_f32(lane, add ? vaddq_f32(vld1q_f32(lane), acc[r][v]) : acc[r][v]);
    }
  }
}

// Rows [r0, r0 + kRows) of C: tiles of 8 / kRows vectors, then single vectors, then the
// leftover columns one by one, each summing k ascending.
template <int kRows>
void ProductRows(const MatrixBlock& a, const MatrixBlock& b, const MatrixBlock& c, int32_t r0,
                 bool add) {
  // Gives eight accumulators for every group size: 4 rows by 2 vectors, 2 by 4 or 1 by 8. With 4
  // rows and 23 columns, tiles start at 0 and 8, a single vector at 16, and columns 20 to 22 are
  // left over.
  constexpr int kVectors = 8 / kRows;
  int32_t j = 0;
  for (; j + 4 * kVectors <= c.columns; j += 4 * kVectors) {
    ProductTile<kRows, kVectors>(a, b, c, r0, j, add);
  }
  for (; j + 4 <= c.columns; j += 4) ProductTile<kRows, 1>(a, b, c, r0, j, add);
  const int32_t depth = b.columns;
  for (int32_t r = r0; r < r0 + kRows; ++r) {
    const float* brow = b.Row(r);
    for (int32_t t = j; t < c.columns; ++t) {
      float sum = 0.0f;
      for (int32_t k = 0; k < depth; ++k) sum += brow[k] * a.At(k, t);
      // The sum is complete before C is touched, matching the tiles' order of additions.
      c.At(r, t) = add ? c.At(r, t) + sum : sum;
    }
  }
}

// C(r, j) (=|+=) sum over k ascending of B(r, k) * A(k, j), four columns per vector, rows in
// groups of 4, 2 and 1.
void VectorTimesMatrix(const MatrixBlock& a, const MatrixBlock& b, const MatrixBlock& c,
                       bool add) {
  // Seven rows are handled as 4, then 2, then 1; the grouping changes speed, not which products
  // are summed.
  int32_t r = 0;
  for (; r + 4 <= b.rows; r += 4) ProductRows<4>(a, b, c, r, add);
  for (; r + 2 <= b.rows; r += 2) ProductRows<2>(a, b, c, r, add);
  for (; r < b.rows; ++r) ProductRows<1>(a, b, c, r, add);
}

// C(r, j) (=|+=) the dot product of B's row r with A's column j (contiguous), four partial
// sums by k mod 4 combined (p0 + p1) + (p2 + p3), then the leftover k.
void RowDots(const MatrixBlock& a, const MatrixBlock& b, const MatrixBlock& c, bool add) {
  const int32_t depth = b.columns;
  for (int32_t j = 0; j < c.columns; ++j) {
    // Consecutive rows of A lie side by side in this layout, so the column can be loaded four at a
    // time like a row of B.
    const float* column = &a.AtColumnMajor(0, j);
    for (int32_t r = 0; r < b.rows; ++r) {
      const float* brow = b.Row(r);
      float32x4_t acc = vdupq_n_f32(0.0f);
      int32_t k = 0;
      for (; k + 4 <= depth; k += 4) {
        acc = vaddq_f32(acc, vmulq_f32(vld1q_f32(brow + k), vld1q_f32(column + k)));
      }
      // Float addition is not associative, so this pairing is part of the result; changing it
      // could alter the low bits.
      float sum = (vgetq_lane_f32(acc, 0) + vgetq_lane_f32(acc, 1)) +
                  (vgetq_lane_f32(acc, 2) + vgetq_lane_f32(acc, 3));
      for (; k < depth; ++k) sum += brow[k] * column[k];
      c.At(r, j) = add ? c.At(r, j) + sum : sum;
    }
  }
}

// `transposed` tells how A is stored, not which product is wanted: nonzero reads A column by
// column, zero row by row. Both compute B * A, but they add in different orders, so the last bits
// may differ.
void Product(int32_t transposed, const MatrixBlock& a, const MatrixBlock& b,
             const MatrixBlock& c, bool add) {
  if (transposed != 0) {
    RowDots(a, b, c, add);
  } else {
    VectorTimesMatrix(a, b, c, add);
  }
}

}  // namespace

void Copy(const MatrixBlock& x, const MatrixBlock& out) {
  Unary(x, out, [](float32x4_t v) { return v; }, [](float v) { return v; });
}

// The loaded values are ignored; going through Unary limits the writes to the block's own window.
void SetZero(const MatrixBlock& x) {
  Unary(x, x, [](float32x4_t) { return vdupq_n_f32(0.0f); }, [](float) { return 0.0f; });
}

void Add(const MatrixBlock& a, const MatrixBlock& b, const MatrixBlock& c) {
  Binary(a, b, c, [](float32x4_t x, float32x4_t y) { return vaddq_f32(x, y); },
         [](float x, float y) { return x + y; });
}

// Elements of a row of `b` are a whole stride apart, so they cannot be loaded as a vector. `c` may
// be `a`, but not `b`'s storage, where a write could hit an element not yet read.
void AddColumnMajor(const MatrixBlock& a, const MatrixBlock& b, const MatrixBlock& c) {
  for (int32_t i = 0; i < a.rows; ++i) {
    for (int32_t j = 0; j < a.columns; ++j) c.At(i, j) = a.At(i, j) + b.AtColumnMajor(i, j);
  }
}

void Multiply(const MatrixBlock& a, const MatrixBlock& b, const MatrixBlock& c) {
  Binary(a, b, c, [](float32x4_t x, float32x4_t y) { return vmulq_f32(x, y); },
         [](float x, float y) { return x * y; });
}

// When either operand is NaN the comparison is false and `b`'s element is taken, in the vector and
// the scalar form alike.
void Maximum(const MatrixBlock& a, const MatrixBlock& b, const MatrixBlock& c) {
  Binary(a, b, c, [](float32x4_t x, float32x4_t y) { return vbslq_f32(vcgtq_f32(x, y), x, y); },
         [](float x, float y) { return x > y ? x : y; });
}

void OneMinus(const MatrixBlock& x, const MatrixBlock& out) {
  const float32x4_t one = vdupq_n_f32(1.0f);
  Unary(x, out, [&](float32x4_t v) { return vsubq_f32(one, v); },
        [](float v) { return 1.0f - v; });
}

// Limits values from above: with c = 6, 9 becomes 6 and 2 stays. NaN becomes c.
void MinScalar(const MatrixBlock& x, float c, const MatrixBlock& out) {
  const float32x4_t cv = vdupq_n_f32(c);
  Unary(x, out, [&](float32x4_t v) { return vbslq_f32(vcltq_f32(v, cv), v, cv); },
        [c](float v) { return v < c ? v : c; });
}

// Limits values from below: with c = 0, -3 becomes 0 and 2 stays. NaN becomes c.
void MaxScalar(const MatrixBlock& x, float c, const MatrixBlock& out) {
  const float32x4_t cv = vdupq_n_f32(c);
  Unary(x, out, [&](float32x4_t v) { return vbslq_f32(vcgtq_f32(v, cv), v, cv); },
        [c](float v) { return v > c ? v : c; });
}

void SubtractScalar(const MatrixBlock& x, float c, const MatrixBlock& out) {
  const float32x4_t cv = vdupq_n_f32(c);
  Unary(x, out, [&](float32x4_t v) { return vsubq_f32(v, cv); },
        [c](float v) { return v - c; });
}

void Sigmoid(const MatrixBlock& x, const MatrixBlock& out) {
  ClampedActivation(x, out, [](float y) { return 1.0f / (1.0f + expf(-y)); });
}

void Tanh(const MatrixBlock& x, const MatrixBlock& out) {
  ClampedActivation(x, out, [](float y) {
    // The clamp keeps this finite: at most e^60, about 1.1e26. An unclamped 50 would need e^100,
    // which overflows float and turns the quotient into infinity over infinity, or NaN.
    const float e = expf(2.0f * y);
    return (e - 1.0f) / (e + 1.0f);
  });
}

// Unlike the activations this does not clamp, so a large input such as 100 gives infinity.
void Exp(const MatrixBlock& x, const MatrixBlock& out) {
  for (int32_t i = 0; i < x.rows; ++i) {
    for (int32_t j = 0; j < x.columns; ++j) out.At(i, j) = expf(x.At(i, j));
  }
}

// `n` sets the width, not `x.columns`: `v`, `x` and `out` must each have at least n columns.
void ScaleColumns(const float* v, int32_t n, const MatrixBlock& x, const MatrixBlock& out) {
  for (int32_t i = 0; i < x.rows; ++i) {
    int32_t j = 0;
    for (; j + 4 <= n; j += 4) {
      vst1q_f32(&out.At(i, j), vmulq_f32(vld1q_f32(v + j), vld1q_f32(&x.At(i, j))));
    }
    for (; j < n; ++j) out.At(i, j) = v[j] * x.At(i, j);
  }
}

float Sum(const MatrixBlock& x) {
  // Each lane gathers every fourth column over all rows, and leftover columns are added last, so
  // rounding can differ from a plain left-to-right sum.
  float32x4_t lanes = vdupq_n_f32(0.0f);
  for (int32_t i = 0; i < x.rows; ++i) {
    for (int32_t j = 0; j + 4 <= x.columns; j += 4) lanes = vaddq_f32(lanes, vld1q_f32(&x.At(i, j)));
  }
  float sum = (vgetq_lane_f32(lanes, 0) + vgetq_lane_f32(lanes, 1)) +
              (vgetq_lane_f32(lanes, 2) + vgetq_lane_f32(lanes, 3));
  const int32_t tail = x.columns - x.columns % 4;
  for (int32_t i = 0; i < x.rows; ++i) {
    for (int32_t j = tail; j < x.columns; ++j) sum += x.At(i, j);
  }
  return sum;
}

bool IsZero(const MatrixBlock& x) {
  const float32x4_t zero = vdupq_n_f32(0.0f);
  for (int32_t i = 0; i < x.rows; ++i) {
    int32_t j = 0;
    for (; j + 4 <= x.columns; j += 4) {
      const uint32x4_t equal = vceqq_f32(vld1q_f32(&x.At(i, j)), zero);
      // An equal lane is all ones, so ANDing the halves and then the two words leaves a nonzero
      // value only if all four lanes were zero.
      const uint32x2_t both = vand_u32(vget_low_u32(equal), vget_high_u32(equal));
      if ((vget_lane_u32(both, 0) & vget_lane_u32(both, 1)) == 0) return false;
    }
    for (; j < x.columns; ++j) {
      // Written as a negated equality so that NaN counts as nonzero; -0.0 counts as zero. An empty
      // block is reported as zero.
      if (!(x.At(i, j) == 0.0f)) return false;
    }
  }
  return true;
}

float MinValueNeon(const MatrixBlock& x) { return Extreme<true>(x); }
float MaxValueNeon(const MatrixBlock& x) { return Extreme<false>(x); }
// Expects a non-empty block, as 0 / 0 gives NaN.
float MeanValueNeon(const MatrixBlock& x) {
  return Sum(x) / static_cast<float>(x.rows * x.columns);
}

void QuantizeWithRangeNeon(const float* input, int size, uint8_t* output, int type, float min,
                           float max) {
  // Any other type, or a size of zero or less, leaves `output` untouched.
  if (size <= 0 || (type != QUANTIZED_UINT8 && type != QUANTIZED_INT8)) return;
  const bool is_uint8 = type == QUANTIZED_UINT8;
  Uint8Scale u8{0.0f, 0};
  float scale;
  if (is_uint8) {
    u8 = Uint8ScaleOf(min, max);
    scale = u8.scale;
  } else {
    scale = Int8ScaleOf(min, max);
  }
  const float32x4_t sv = vdupq_n_f32(scale);
  const float32x4_t half = vdupq_n_f32(0.5f), zero = vdupq_n_f32(0.0f);
  const int32x4_t offset = vdupq_n_s32(u8.offset);
  // The int8 range is symmetric, so the vector path does not produce -128.
  const int32x4_t low = vdupq_n_s32(is_uint8 ? 0 : -127), high = vdupq_n_s32(is_uint8 ? 255 : 127);
  // A size of 21 puts 16 values through the vectors and 5 through the scalar formulas.
  const int groups = size - size % 8;
  for (int i = 0; i < groups; i += 8) {
    int32x4_t codes[2];
    for (int h = 0; h < 2; ++h) {
      const float32x4_t p = vmulq_f32(sv, vld1q_f32(input + i + 4 * h));
      // The conversion below truncates toward zero, so adding or subtracting a half first rounds
      // to nearest with ties away from zero: 2.5 becomes 3 and -2.5 becomes -3.
      const float32x4_t shifted =
          vbslq_f32(vcgeq_f32(p, zero), vaddq_f32(p, half), vsubq_f32(p, half));
      int32x4_t rounded = vcvtq_s32_f32(shifted);
      // Saturating, so an extreme code minus the offset sticks at the int32 limit instead of
      // wrapping to the other sign.
      if (is_uint8) rounded = vqsubq_s32(rounded, offset);
      // Must come before the narrowing, which keeps only the low bits: an unclamped 256 would be
      // stored as 0.
      codes[h] = vminq_s32(vmaxq_s32(rounded, low), high);
    }
    const int16x8_t narrow = vcombine_s16(vmovn_s32(codes[0]), vmovn_s32(codes[1]));
    if (is_uint8) {
      vst1_u8(output + i, vmovn_u16(vreinterpretq_u16_s16(narrow)));
    } else {
      vst1_s8(reinterpret_cast<int8_t*>(output + i), vmovn_s16(narrow));
    }
  }
  for (int i = groups; i < size; ++i) {
    // Signed codes are stored by bit pattern in the unsigned buffer: -1 is written as 255.
    output[i] = is_uint8 ? Uint8Code(input[i], u8)
                         : static_cast<uint8_t>(Int8Code(input[i], scale));
  }
}

void MatMul(int32_t transposed, const MatrixBlock& a, const MatrixBlock& b, const MatrixBlock& c,
            float* range) {
  Product(transposed, a, b, c, /*add=*/false);
  // Scans the finished C, so the range describes exactly what was stored; null skips the scan.
  if (range != nullptr) StoreRange(c, range);
}

void MatMulAdd(int32_t transposed, const MatrixBlock& a, const MatrixBlock& b,
               const MatrixBlock& c, float* range) {
  // Without a range the product goes straight into C and no temporary is allocated.
  if (range == nullptr) {
    Product(transposed, a, b, c, /*add=*/true);
    return;
  }
  // The product alone gives the range; adding it to C then equals the add-mode kernel.
  std::vector<float> product(static_cast<size_t>(c.rows) * c.columns);
  // The temporary is dense whatever C's stride is, so its rows are c.columns apart.
  const MatrixBlock temporary = DenseBlock(product.data(), c.rows, c.columns);
  Product(transposed, a, b, temporary, /*add=*/false);
  StoreRange(temporary, range);
  Add(c, temporary, c);
}

// `range` covers the scaled values before `y` is added: with v = 2, x = 3 and y = 1 it sees 6
// while `out` ends as 7. `y` must not share storage with `out`, which is overwritten before `y` is
// read.
void ScaleColumnsAdd(const float* v, int32_t n, const MatrixBlock& x, const MatrixBlock& y,
                     const MatrixBlock& out, float* range) {
  ScaleColumns(v, n, x, out);
  if (range != nullptr) StoreRange(out, range);
  Add(out, y, out);
}

}  // namespace qel
