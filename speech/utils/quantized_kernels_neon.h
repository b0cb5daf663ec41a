// The NEON kernels behind the quantized matrix-vector and matrix-matrix entries. They use
// NEON unconditionally (built with -mfpu=neon on ARM, through SIMDe elsewhere); the entries of
// quantization_utils.h test qel::HasNeon() and call them. Sums wrap modulo 2^32, so every
// output equals the portable loop's bit for bit. int8 codes must lie in -127..127: the int8
// row-dot kernel adds two products in one 16-bit lane (2 * 127 * 128 = 32512 fits; only -128
// against -128 would not, and the quantizer never produces -128). Stateless; any thread.
#ifndef SPEECH_UTILS_QUANTIZED_KERNELS_NEON_H_
#define SPEECH_UTILS_QUANTIZED_KERNELS_NEON_H_

#include <cstdint>

namespace qel {

void RowDotProductsUint8Neon(const uint8_t* x, int32_t x_offset, const uint8_t* w, int32_t n,
                             int32_t rows, int32_t w_offset, float divisor, float* out,
                             int32_t stride);
void RowDotProductsInt8Neon(const int8_t* x, const int8_t* w, int32_t n, int32_t rows,
                            float divisor, float* out, int32_t stride);
void WeightedRowSumUint8Neon(const uint8_t* w, int32_t n, int32_t rows, int32_t w_offset,
                             const uint8_t* x, int32_t x_offset, float divisor, float* out,
                             int32_t stride);
void WeightedRowSumInt8Neon(const int8_t* w, int32_t n, int32_t rows, const int8_t* x,
                            float divisor, float* out, int32_t stride);

void MatrixVectorProductUint8Neon(const uint8_t* w, int32_t n, int32_t rows, int32_t w_offset,
                                  int32_t transposed, const uint8_t* x, int32_t x_offset,
                                  float divisor, float* out);
void MatrixVectorProductInt8Neon(const int8_t* w, int32_t n, int32_t rows, int32_t transposed,
                                 const int8_t* x, float divisor, float* out);
void VectorMatrixProductUint8Neon(const uint8_t* x, int32_t x_offset, const uint8_t* w,
                                  int32_t n, int32_t rows, int32_t w_offset, int32_t transposed,
                                  float divisor, float* out);
void VectorMatrixProductInt8Neon(const int8_t* x, const int8_t* w, int32_t n, int32_t rows,
                                 int32_t transposed, float divisor, float* out);
// The two halves of the matrix-matrix kernels: by columns serves transpose_a set, by rows
// transpose_a clear; arguments as the matrix-matrix entries without transpose_a.
void MatrixMatrixByColumnsUint8Neon(bool transpose_b, const uint8_t* a, int32_t a_n,
                                    int32_t a_rows, int32_t a_offset, const uint8_t* b,
                                    int32_t b_n, int32_t b_rows, int32_t b_offset, float divisor,
                                    float* c);
void MatrixMatrixByColumnsInt8Neon(bool transpose_b, const int8_t* a, int32_t a_n,
                                   int32_t a_rows, const int8_t* b, int32_t b_n, int32_t b_rows,
                                   float divisor, float* c);
void MatrixMatrixByRowsUint8Neon(bool transpose_b, const uint8_t* a, int32_t a_n,
                                 int32_t a_rows, int32_t a_offset, const uint8_t* b, int32_t b_n,
                                 int32_t b_rows, int32_t b_offset, float divisor, float* c);
void MatrixMatrixByRowsInt8Neon(bool transpose_b, const int8_t* a, int32_t a_n, int32_t a_rows,
                                const int8_t* b, int32_t b_n, int32_t b_rows, float divisor,
                                float* c);
void MatrixMatrixProductUint8Neon(bool transpose_a, bool transpose_b, const uint8_t* a,
                                  int32_t a_n, int32_t a_rows, int32_t a_offset,
                                  const uint8_t* b, int32_t b_n, int32_t b_rows,
                                  int32_t b_offset, float divisor, float* c);
void MatrixMatrixProductInt8Neon(bool transpose_a, bool transpose_b, const int8_t* a,
                                 int32_t a_n, int32_t a_rows, const int8_t* b, int32_t b_n,
                                 int32_t b_rows, float divisor, float* c);

}  // namespace qel

#endif  // SPEECH_UTILS_QUANTIZED_KERNELS_NEON_H_
