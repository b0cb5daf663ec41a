/*
 * Multiplies float matrices and applies activations in place to rows of an output frame, for
 * stages that split their work into shards. The activation entry points go through one row walker,
 * which takes the shard's range from SplitShard and skips rows not in use; sigmoid and tanh plug
 * in an elementwise functor, softmax a lambda. Multiply and MultiplyAccumulate share a dispatcher
 * that picks the NEON kernels or the scalar MatMul. No state is kept between calls.
 */
#include "speech/engines/net/layer_compute.h"

#include <cmath>
#include <limits>
#include <vector>

#include "base/logging.h"
#include "speech/utils/has_neon.h"
#include "speech/utils/neon_kernels.h"

namespace qel {
namespace {

constexpr float kLargest = std::numeric_limits<float>::max();

float Clamp30(float x) {
  if (x >= 30.0f) x = 30.0f;
  if (x < -30.0f) x = -30.0f;
  return x;
}

float ScalarSigmoid(float x) { return 1.0f / (expf(-Clamp30(x)) + 1.0f); }

// Computes (e^2c - 1) / (e^2c + 1). The clamp keeps 2c within 60, where expf is finite; unclamped,
// x = 50 would give expf(100) = infinity and infinity / infinity = NaN.
float ScalarTanh(float x) {
  const float c = Clamp30(x);
  const float e = expf(c + c);
  return (e - 1.0f) / (e + 1.0f);
}

// Runs `row_op(row)` over this shard's rows of `frame` that are in use.
template <typename RowOp>
void ForEachRowInUse(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                     int32_t shard_count, int32_t frame, int32_t n_outputs,
                     int32_t max_batch_size, float* out, RowOp row_op) {
  const ShardRange rows = SplitShard(batch_count, shard, shard_count);
  // Frames lie max_batch_size rows apart even when batch_count is smaller. With max_batch_size 4
  // and n_outputs 3, frame 2 starts at 2 * 4 * 3 = 24 and its row 1 at 27; the cast keeps large
  // offsets in 64 bits.
  float* frame_start = out + static_cast<int64_t>(frame) * max_batch_size * n_outputs;
  for (int32_t r = rows.start; r < rows.start + rows.count; ++r) {
    if (batch_in_use[r] != 0) row_op(r, frame_start + static_cast<int64_t>(r) * n_outputs);
  }
}

// One row of an elementwise activation: the NEON kernel, or the scalar formula per value.
struct ElementwiseRow {
  int32_t n_outputs;
  void (*kernel)(const MatrixBlock& x, const MatrixBlock& out);
  float (*scalar)(float x);
  void operator()(int32_t /*row*/, float* values) const {
    if (HasNeon()) {
      // Input and output are the same block, so the kernel has to work in place.
      const MatrixBlock block = DenseBlock(values, 1, n_outputs);
      kernel(block, block);
      return;
    }
    for (int32_t i = 0; i < n_outputs; ++i) values[i] = scalar(values[i]);
  }
};

// NaN fails both comparisons and leaves the range as it was.
void MinMax(const MatrixBlock& block, float* stats) {
  float lo = kLargest;
  float hi = -kLargest;
  for (int32_t i = 0; i < block.rows; ++i) {
    for (int32_t j = 0; j < block.columns; ++j) {
      const float v = block.At(i, j);
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
  }
  stats[0] = lo;
  stats[1] = hi;
}

void Product(bool transposed, bool accumulate, const MatrixBlock& w, const MatrixBlock& in,
             const MatrixBlock& out) {
  if (HasNeon()) {
    if (accumulate) {
      MatMulAdd(transposed ? 1 : 0, w, in, out, nullptr);
    } else {
      MatMul(transposed ? 1 : 0, w, in, out, nullptr);
    }
    return;
  }
  // MatMul needs a non-const block; the copy must address the storage of `out` for the result to
  // reach the caller.
  MatrixBlock c = out;
  MatMul(transposed, accumulate, w, in, &c);
}

}  // namespace

// Callers must pass b.columns == a.rows, since one branch bounds its sum by the former and the
// other by the latter. `c` must not overlap `b`: the column-major loop writes c(i, 0) and then
// reads row i of b again for j = 1.
void MatMul(bool a_column_major, bool accumulate, const MatrixBlock& a, const MatrixBlock& b,
            MatrixBlock* c) {
  if (a_column_major) {
    for (int32_t j = 0; j < a.columns; ++j) {
      for (int32_t i = 0; i < b.rows; ++i) {
        float sum = 0.0f;
        for (int32_t k = 0; k < b.columns; ++k) sum += b.At(i, k) * a.AtColumnMajor(k, j);
        if (accumulate) {
          c->At(i, j) += sum;
        } else {
          c->At(i, j) = sum;
        }
      }
    }
    return;
  }
  std::vector<float> row(static_cast<size_t>(a.columns > 0 ? a.columns : 0));
  for (int32_t i = 0; i < b.rows; ++i) {
    // Without the reset, sums would carry over from the previous row of b. For b row [1, 2] and a
    // rows [3, 4] and [5, 6], `row` becomes [3, 4], then [13, 16].
    std::fill(row.begin(), row.end(), 0.0f);
    for (int32_t r = 0; r < a.rows; ++r) {
      if (r + 1 < a.rows) __builtin_prefetch(&a.At(r + 1, 0));
      const float scale = b.At(i, r);
      const float* a_row = &a.At(r, 0);
      for (int32_t j = 0; j < a.columns; ++j) row[j] += scale * a_row[j];
    }
    for (int32_t j = 0; j < a.columns; ++j) {
      if (accumulate) {
        c->At(i, j) += row[j];
      } else {
        c->At(i, j) = row[j];
      }
    }
  }
}

ShardRange SplitShard(int32_t n, int32_t shard, int32_t shard_count) {
  const int32_t q = n / shard_count;
  const int32_t r = n % shard_count;
  // 10 items over 4 shards give q = 2 and r = 2, hence starts 0, 3, 6, 8 and counts 3, 3, 2, 2.
  // With fewer items than shards the last ones get count 0. shard_count must not be 0.
  if (shard < r) return {(q + 1) * shard, q + 1};
  return {r + q * shard, q};
}

void SigmoidValues(float* values, int32_t n) {
  ElementwiseRow{n, Sigmoid, ScalarSigmoid}(0, values);
}

void TanhValues(float* values, int32_t n) { ElementwiseRow{n, Tanh, ScalarTanh}(0, values); }

void ApplySigmoid(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                  int32_t shard_count, int32_t frame, int32_t n_outputs, int32_t max_batch_size,
                  float* out) {
  CHECK(out != nullptr);
  ForEachRowInUse(batch_count, batch_in_use, shard, shard_count, frame, n_outputs,
                  max_batch_size, out, ElementwiseRow{n_outputs, Sigmoid, ScalarSigmoid});
}

void ApplyTanh(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
               int32_t shard_count, int32_t frame, int32_t n_outputs, int32_t max_batch_size,
               float* out) {
  CHECK(out != nullptr);
  ForEachRowInUse(batch_count, batch_in_use, shard, shard_count, frame, n_outputs,
                  max_batch_size, out, ElementwiseRow{n_outputs, Tanh, ScalarTanh});
}

void ApplySoftmax(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                  int32_t shard_count, int32_t frame, int32_t n_outputs, int32_t max_batch_size,
                  int32_t softmax, float* out, float* scratch) {
  CHECK(out != nullptr);
  CHECK(scratch != nullptr);
  ForEachRowInUse(batch_count, batch_in_use, shard, shard_count, frame, n_outputs,
                  max_batch_size, out, [&](int32_t r, float* x) {
                    // Scratch is indexed by batch row, not by frame: shards of one frame stay
                    // apart, but two frames must not use the same scratch at once.
                    float* s = scratch + static_cast<int64_t>(r) * n_outputs;
                    float m = -kLargest;
                    for (int32_t i = 0; i < n_outputs; ++i) m = x[i] > m ? x[i] : m;
                    // Subtracting the maximum makes the largest exponent 0, so for a non-empty
                    // finite row expf cannot overflow and the sum is at least 1. Row [1, 3] gives
                    // s = [-2, 0], a sum of about 1.135 and a log-softmax of about [-2.127,
                    // -0.127].
                    for (int32_t i = 0; i < n_outputs; ++i) s[i] = x[i] - m;
                    for (int32_t i = 0; i < n_outputs; ++i) s[i] = expf(s[i]);
                    float sum = 0.0f;
                    for (int32_t i = 0; i < n_outputs; ++i) sum += s[i];
                    const float l = logf(sum);
                    for (int32_t i = 0; i < n_outputs; ++i) x[i] = x[i] - (m + l);
                    if (softmax == 1) {
                      for (int32_t i = 0; i < n_outputs; ++i) x[i] = expf(x[i]);
                    }
                  });
}

void Multiply(bool transposed, const MatrixBlock& w, const MatrixBlock& in,
              const MatrixBlock& out, float* stats) {
  Product(transposed, /*accumulate=*/false, w, in, out);
  if (stats != nullptr) MinMax(out, stats);
}

void MultiplyAccumulate(bool transposed, const MatrixBlock& w, const MatrixBlock& in,
                        const MatrixBlock& out, float* stats) {
  if (stats != nullptr) {
    // Adding straight into `out` would mix the product with the old contents, so the range is
    // taken from a temporary and the product is then computed a second time.
    std::vector<float> product(static_cast<size_t>(out.rows) * static_cast<size_t>(out.columns));
    const MatrixBlock block = DenseBlock(product.data(), out.rows, out.columns);
    Product(transposed, /*accumulate=*/false, w, in, block);
    MinMax(block, stats);
  }
  Product(transposed, /*accumulate=*/true, w, in, out);
}

}  // namespace qel
