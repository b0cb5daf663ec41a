// The quantized product entries and the matrix product front. One source, two copies (see
// quantization_copy.h); only the NEON copy has the gemmlowp route.
#include <cstdint>

#include "speech/runtime/fixed_point.h"
#include "speech/utils/quantization_copy.h"
#include "speech/utils/quantization_utils.h"
#include "speech/utils/quantized_kernels_neon.h"
#include "speech/utils/quantized_product_plan.h"

#if QEL_NEON_COPY
#include "eight_bit_int_gemm/eight_bit_int_gemm.h"
#endif

namespace qel {
QEL_COPY_BEGIN
namespace {

namespace plan = ::qel::quantized_internal;

void RowDotsInt8(const int8_t* x, int32_t, const int8_t* w, int32_t n, int32_t rows, int32_t,
                 float divisor, float* out, int32_t stride) {
  plan::RowDots<int8_t>(x, 0, w, n, rows, 0, divisor, out, stride);
}
void WeightedRowSumInt8(const int8_t* w, int32_t n, int32_t rows, int32_t, const int8_t* x,
                        int32_t, float divisor, float* out, int32_t stride) {
  plan::WeightedRowSum<int8_t>(w, n, rows, 0, x, 0, divisor, out, stride);
}

// Run length and run count of an operand's storage.
struct Runs {
  int32_t length;
  int32_t count;
};

// The operand's scale and offset: uint8 from its adjusted range, the offset as the negated
// code of 0.0; int8 without offset.
struct OperandScale {
  float scale;
  int32_t offset;
};

OperandScale ScaleOf(float min, float max, int type) {
  if (type == QUANTIZED_UINT8) {
    const float scale = 255.0f / Uint8Range(min, max);
    const float offset_as_float = static_cast<float>(voxlet::FloatToInt32(roundf(scale * min)));
    return OperandScale{scale, -voxlet::FloatToInt32(roundf(scale * 0.0f) - offset_as_float)};
  }
  return OperandScale{Int8ScaleOf(min, max), 0};
}

}  // namespace

void MatrixVectorProductUint8(const uint8_t* w, int32_t n, int32_t rows, int32_t w_offset,
                              int32_t transposed, const uint8_t* x, int32_t x_offset,
                              float divisor, float* out) {
  if (HasNeon()) {
    MatrixVectorProductUint8Neon(w, n, rows, w_offset, transposed, x, x_offset, divisor, out);
  } else if (transposed == 1) {
    plan::RowDots<uint8_t>(x, x_offset, w, n, rows, w_offset, divisor, out, 1);
  } else {
    plan::WeightedRowSum<uint8_t>(w, n, rows, w_offset, x, x_offset, divisor, out, 1);
  }
}

void MatrixVectorProductInt8(const int8_t* w, int32_t n, int32_t rows, int32_t transposed,
                             const int8_t* x, float divisor, float* out) {
  if (HasNeon()) {
    MatrixVectorProductInt8Neon(w, n, rows, transposed, x, divisor, out);
  } else if (transposed == 1) {
    plan::RowDots<int8_t>(x, 0, w, n, rows, 0, divisor, out, 1);
  } else {
    plan::WeightedRowSum<int8_t>(w, n, rows, 0, x, 0, divisor, out, 1);
  }
}

void VectorMatrixProductUint8(const uint8_t* x, int32_t x_offset, const uint8_t* w, int32_t n,
                              int32_t rows, int32_t w_offset, int32_t transposed, float divisor,
                              float* out) {
  if (HasNeon()) {
    VectorMatrixProductUint8Neon(x, x_offset, w, n, rows, w_offset, transposed, divisor, out);
  } else if (transposed == 1) {
    plan::WeightedRowSum<uint8_t>(w, n, rows, w_offset, x, x_offset, divisor, out, 1);
  } else {
    plan::RowDots<uint8_t>(x, x_offset, w, n, rows, w_offset, divisor, out, 1);
  }
}

void VectorMatrixProductInt8(const int8_t* x, const int8_t* w, int32_t n, int32_t rows,
                             int32_t transposed, float divisor, float* out) {
  if (HasNeon()) {
    VectorMatrixProductInt8Neon(x, w, n, rows, transposed, divisor, out);
  } else if (transposed == 1) {
    plan::WeightedRowSum<int8_t>(w, n, rows, 0, x, 0, divisor, out, 1);
  } else {
    plan::RowDots<int8_t>(x, 0, w, n, rows, 0, divisor, out, 1);
  }
}

void MatrixMatrixProductUint8(bool transpose_a, bool transpose_b, const uint8_t* a, int32_t a_n,
                              int32_t a_rows, int32_t a_offset, const uint8_t* b, int32_t b_n,
                              int32_t b_rows, int32_t b_offset, float divisor, float* c) {
  if (HasNeon()) {
    MatrixMatrixProductUint8Neon(transpose_a, transpose_b, a, a_n, a_rows, a_offset, b, b_n,
                                 b_rows, b_offset, divisor, c);
    return;
  }
  plan::MatrixMatrix(transpose_a, transpose_b, a, a_n, a_rows, a_offset, b, b_n, b_rows,
                     b_offset, divisor, c, plan::RowDots<uint8_t>,
                     plan::WeightedRowSum<uint8_t>);
}

void MatrixMatrixProductInt8(bool transpose_a, bool transpose_b, const int8_t* a, int32_t a_n,
                             int32_t a_rows, const int8_t* b, int32_t b_n, int32_t b_rows,
                             float divisor, float* c) {
  if (HasNeon()) {
    MatrixMatrixProductInt8Neon(transpose_a, transpose_b, a, a_n, a_rows, b, b_n, b_rows,
                                divisor, c);
    return;
  }
  plan::MatrixMatrix(transpose_a, transpose_b, a, a_n, a_rows, 0, b, b_n, b_rows, 0, divisor, c,
                     RowDotsInt8, WeightedRowSumInt8);
}

namespace {

// One operand of the front: codes, storage runs, offset, transpose flag and its outer
// dimension (M for the left operand, N for the right).
struct Operand {
  const uint8_t* codes;
  Runs runs;
  int32_t offset;
  bool transposed;
  int outer;
  const int8_t* signed_codes() const { return reinterpret_cast<const int8_t*>(codes); }
};

// Column-major C = op(left) op(right): single rows and single columns go to the
// matrix-vector entries, everything else to the matrix-matrix entry.
void ColumnMajorProduct(const Operand& left, const Operand& right, int type, float divisor,
                        float* c) {
  const bool is_uint8 = type == QUANTIZED_UINT8;
  if (left.outer == 1) {
    if (is_uint8) {
      QEL_THIS_COPY::VectorMatrixProductUint8(left.codes, left.offset, right.codes,
                                              right.runs.length, right.runs.count, right.offset,
                                              right.transposed ? 1 : 0, divisor, c);
    } else {
      QEL_THIS_COPY::VectorMatrixProductInt8(left.signed_codes(), right.signed_codes(),
                                             right.runs.length, right.runs.count,
                                             right.transposed ? 1 : 0, divisor, c);
    }
  } else if (right.outer == 1) {
    if (is_uint8) {
      QEL_THIS_COPY::MatrixVectorProductUint8(left.codes, left.runs.length, left.runs.count,
                                              left.offset, left.transposed ? 1 : 0, right.codes,
                                              right.offset, divisor, c);
    } else {
      QEL_THIS_COPY::MatrixVectorProductInt8(left.signed_codes(), left.runs.length,
                                             left.runs.count, left.transposed ? 1 : 0,
                                             right.signed_codes(), divisor, c);
    }
  } else if (is_uint8) {
    QEL_THIS_COPY::MatrixMatrixProductUint8(left.transposed, right.transposed, left.codes,
                                            left.runs.length, left.runs.count, left.offset,
                                            right.codes, right.runs.length, right.runs.count,
                                            right.offset, divisor, c);
  } else {
    QEL_THIS_COPY::MatrixMatrixProductInt8(left.transposed, right.transposed,
                                           left.signed_codes(), left.runs.length,
                                           left.runs.count, right.signed_codes(),
                                           right.runs.length, right.runs.count, divisor, c);
  }
}

}  // namespace

void QuantizedMatMul(bool transpose_a, bool transpose_b, bool transpose_c, int m, int n, int k,
                     const uint8_t* a, float a_min, float a_max, const uint8_t* b, float b_min,
                     float b_max, float* c, int type) {
  if (type != QUANTIZED_UINT8 && type != QUANTIZED_INT8) return;
  const OperandScale sa = ScaleOf(a_min, a_max, type);
  const OperandScale sb = ScaleOf(b_min, b_max, type);
  const float divisor = sa.scale * sb.scale;
#if QEL_NEON_COPY
  if (transpose_a && !transpose_b && !transpose_c && type == QUANTIZED_UINT8 && k >= 8 &&
      k <= 2048) {
    const float multiplier = (Uint8Range(a_min, a_max) / 255.0f) * (Uint8Range(b_min, b_max) / 255.0f);
    gemmlowp::eight_bit_int_gemm::EightBitIntGemm(
        true, false, true, n, m, k, b, sb.offset, k, a, sa.offset, k, c, multiplier, m,
        gemmlowp::eight_bit_int_gemm::BitDepthSetting::A8B8);
    return;
  }
#endif
  // Run length and count of each operand (see the storage table in the header).
  const bool a_runs_of_k = transpose_a != transpose_c;
  const bool b_runs_of_k = transpose_b == transpose_c;
  const Operand op_a{a, a_runs_of_k ? Runs{k, m} : Runs{m, k}, sa.offset, transpose_a, m};
  const Operand op_b{b, b_runs_of_k ? Runs{k, n} : Runs{n, k}, sb.offset, transpose_b, n};
  // Row-major C is the column-major product of the exchanged operands.
  if (transpose_c) {
    ColumnMajorProduct(op_b, op_a, type, divisor, c);
  } else {
    ColumnMajorProduct(op_a, op_b, type, divisor, c);
  }
}

QEL_COPY_END
}  // namespace qel
