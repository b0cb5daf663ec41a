// The NEON float routines of the engine's float layers: elementwise arithmetic, activations,
// reductions, the zero test and matrix products over `qel::MatrixBlock` views. Rows are
// processed in groups of four floats, the last one to three columns with scalar code; results
// are those of the scalar formulas, with the summation orders stated below. The routines use
// NEON unconditionally (on ARM this file is built with -mfpu=neon, elsewhere through SIMDe);
// callers test `qel::HasNeon`. Reentrant: no shared state; disjoint output blocks may be
// written from several threads at once. Arguments are not checked.
//
// ARMv7 NEON flushes denormal floats to zero; the portable paths do not.
#ifndef SPEECH_UTILS_NEON_KERNELS_H_
#define SPEECH_UTILS_NEON_KERNELS_H_

#include <cstdint>

#include "speech/utils/matrix_block.h"

namespace qel {

// Elementwise; they iterate over the first block's shape. Output may alias an input.
void Copy(const MatrixBlock& x, const MatrixBlock& out);
void SetZero(const MatrixBlock& x);
void Add(const MatrixBlock& a, const MatrixBlock& b, const MatrixBlock& c);
// c(i, j) = a(i, j) + b(i, j) with b read column by column.
void AddColumnMajor(const MatrixBlock& a, const MatrixBlock& b, const MatrixBlock& c);
void Multiply(const MatrixBlock& a, const MatrixBlock& b, const MatrixBlock& c);
// c = a > b ? a : b.
void Maximum(const MatrixBlock& a, const MatrixBlock& b, const MatrixBlock& c);
void OneMinus(const MatrixBlock& x, const MatrixBlock& out);
// out = x < c ? x : c.
void MinScalar(const MatrixBlock& x, float c, const MatrixBlock& out);
// out = x > c ? x : c.
void MaxScalar(const MatrixBlock& x, float c, const MatrixBlock& out);
void SubtractScalar(const MatrixBlock& x, float c, const MatrixBlock& out);
// 1 / (1 + expf(-y)) and (e - 1) / (e + 1) with e = expf(2y), y = x clamped to [-30, 30].
void Sigmoid(const MatrixBlock& x, const MatrixBlock& out);
void Tanh(const MatrixBlock& x, const MatrixBlock& out);
void Exp(const MatrixBlock& x, const MatrixBlock& out);
// out(i, j) = v[j] * x(i, j) for j < n; columns from n on are left alone.
void ScaleColumns(const float* v, int32_t n, const MatrixBlock& x, const MatrixBlock& out);

// Four lane sums over all rows, combined (s0 + s1) + (s2 + s3), then the leftover columns
// one by one, row by row.
float Sum(const MatrixBlock& x);
// Every element compares equal to 0 (-0 does, NaN does not).
bool IsZero(const MatrixBlock& x);
// The reductions of the quantization utilities, lane-wise: the smallest (largest) element,
// starting from +-3.4028235e38; the mean is Sum / (rows * columns).
float MinValueNeon(const MatrixBlock& x);
float MaxValueNeon(const MatrixBlock& x);
float MeanValueNeon(const MatrixBlock& x);
// The quantizer's NEON path: groups of 8 round as trunc(p +- 0.5), the rest with roundf.
void QuantizeWithRangeNeon(const float* input, int size, uint8_t* output, int type, float min,
                           float max);

// B is R x K, A is K x N, C is R x N: C = B * A. With `transposed` non-zero A is read column
// by column. Not transposed, each element sums k ascending; transposed, four partial sums by
// k mod 4 combined (p0 + p1) + (p2 + p3), then the leftover k. `range`, when not null,
// receives the smallest and largest element of the product.
void MatMul(int32_t transposed, const MatrixBlock& a, const MatrixBlock& b, const MatrixBlock& c,
            float* range);
// C = C + B * A; the range is that of the product, not of the sum.
void MatMulAdd(int32_t transposed, const MatrixBlock& a, const MatrixBlock& b,
               const MatrixBlock& c, float* range);
// ScaleColumns(v, n, x, out); range of the scaled block; then out = out + y.
void ScaleColumnsAdd(const float* v, int32_t n, const MatrixBlock& x, const MatrixBlock& y,
                     const MatrixBlock& out, float* range);

}  // namespace qel

#endif  // SPEECH_UTILS_NEON_KERNELS_H_
