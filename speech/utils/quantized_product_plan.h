// Internal to the quantized kernels: the portable leaf loops and the matrix-by-matrix plan
// that the portable entries and the NEON kernels share. Sums are formed in unsigned 32-bit
// arithmetic, so they wrap like the hardware's two's-complement sums and stay defined; the
// order of accumulation therefore cannot change a result. Stateless; any thread.
#ifndef SPEECH_UTILS_QUANTIZED_PRODUCT_PLAN_H_
#define SPEECH_UTILS_QUANTIZED_PRODUCT_PLAN_H_

#include <cstdint>
#include <vector>

namespace qel {
namespace quantized_internal {

inline uint32_t Widen(uint8_t code) { return code; }
inline uint32_t Widen(int8_t code) { return static_cast<uint32_t>(static_cast<int32_t>(code)); }
inline float Finish(uint32_t sum, float divisor) {
  return static_cast<float>(static_cast<int32_t>(sum)) / divisor;
}
inline int64_t At(int64_t run, int32_t length, int64_t index) { return run * length + index; }

// out[r * stride] = sum over i < n of (W[r n + i] + w_offset) (x[i] + x_offset), r < rows.
template <typename Code>
void RowDots(const Code* x, int32_t x_offset, const Code* w, int32_t n, int32_t rows,
             int32_t w_offset, float divisor, float* out, int32_t stride) {
  std::vector<uint32_t> widened(n > 0 ? n : 0);
  for (int32_t i = 0; i < n; ++i) widened[i] = Widen(x[i]) + static_cast<uint32_t>(x_offset);
  for (int32_t r = 0; r < rows; ++r) {
    const Code* row = w + At(r, n, 0);
    uint32_t sum = 0;
    for (int32_t i = 0; i < n; ++i) {
      sum += (Widen(row[i]) + static_cast<uint32_t>(w_offset)) * widened[i];
    }
    out[static_cast<int64_t>(r) * stride] = Finish(sum, divisor);
  }
}

// out[j * stride] = sum over i < rows of (W[i n + j] + w_offset) (x[i] + x_offset), j < n.
template <typename Code>
void WeightedRowSum(const Code* w, int32_t n, int32_t rows, int32_t w_offset, const Code* x,
                    int32_t x_offset, float divisor, float* out, int32_t stride) {
  if (n <= 0) return;
  std::vector<uint32_t> acc(n, 0u);
  for (int32_t i = 0; i < rows; ++i) {
    const uint32_t xi = Widen(x[i]) + static_cast<uint32_t>(x_offset);
    const Code* row = w + At(i, n, 0);
    for (int32_t j = 0; j < n; ++j) acc[j] += (Widen(row[j]) + static_cast<uint32_t>(w_offset)) * xi;
  }
  for (int32_t j = 0; j < n; ++j) out[static_cast<int64_t>(j) * stride] = Finish(acc[j], divisor);
}

// C = op(S_A) op(S_B), column-major with M rows. S_A holds a_rows runs of a_n codes, S_B
// b_rows runs of b_n. By columns (transpose_a set, M = a_rows): each column of op(S_B),
// gathered with stride b_n when transpose_b is set, is dotted with A's runs.
template <typename Code, typename RowDotsFn>
void MatrixMatrixByColumns(bool transpose_b, const Code* a, int32_t a_n, int32_t a_rows,
                           int32_t a_offset, const Code* b, int32_t b_n, int32_t b_rows,
                           int32_t b_offset, float divisor, float* c, RowDotsFn row_dots) {
  const int32_t m = a_rows;
  const int32_t k = transpose_b ? b_rows : b_n;
  const int32_t columns = transpose_b ? b_n : b_rows;
  std::vector<Code> gathered(transpose_b && k > 0 ? k : 0);
  for (int32_t col = 0; col < columns; ++col) {
    const Code* v = b + At(col, b_n, 0);
    if (transpose_b) {
      for (int32_t i = 0; i < k; ++i) gathered[i] = b[At(i, b_n, col)];
      v = gathered.data();
    }
    row_dots(v, b_offset, a, a_n, a_rows, a_offset, divisor, c + static_cast<int64_t>(col) * m,
             1);
  }
}

// By rows (transpose_a clear, M = a_n): each row of S_A (a_rows codes, stride a_n) is
// gathered; with transpose_b clear B's runs are dotted with it, with transpose_b set it
// weights B's runs. Either way the N results are row r of C (at c + r, stride M).
template <typename Code, typename RowDotsFn, typename WeightedRowSumFn>
void MatrixMatrixByRows(bool transpose_b, const Code* a, int32_t a_n, int32_t a_rows,
                        int32_t a_offset, const Code* b, int32_t b_n, int32_t b_rows,
                        int32_t b_offset, float divisor, float* c, RowDotsFn row_dots,
                        WeightedRowSumFn weighted_row_sum) {
  const int32_t m = a_n;
  const int32_t k = a_rows;
  std::vector<Code> row(k > 0 ? k : 0);
  for (int32_t r = 0; r < m; ++r) {
    for (int32_t i = 0; i < k; ++i) row[i] = a[At(i, a_n, r)];
    if (transpose_b) {
      weighted_row_sum(b, b_n, b_rows, b_offset, row.data(), a_offset, divisor, c + r, m);
    } else {
      row_dots(row.data(), a_offset, b, b_n, b_rows, b_offset, divisor, c + r, m);
    }
  }
}

template <typename Code, typename RowDotsFn, typename WeightedRowSumFn>
void MatrixMatrix(bool transpose_a, bool transpose_b, const Code* a, int32_t a_n,
                  int32_t a_rows, int32_t a_offset, const Code* b, int32_t b_n, int32_t b_rows,
                  int32_t b_offset, float divisor, float* c, RowDotsFn row_dots,
                  WeightedRowSumFn weighted_row_sum) {
  if (transpose_a) {
    MatrixMatrixByColumns(transpose_b, a, a_n, a_rows, a_offset, b, b_n, b_rows, b_offset,
                          divisor, c, row_dots);
  } else {
    MatrixMatrixByRows(transpose_b, a, a_n, a_rows, a_offset, b, b_n, b_rows, b_offset, divisor,
                       c, row_dots, weighted_row_sum);
  }
}

}  // namespace quantized_internal
}  // namespace qel

#endif  // SPEECH_UTILS_QUANTIZED_PRODUCT_PLAN_H_
