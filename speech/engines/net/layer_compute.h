// Compute shared by the layer kinds: the scalar matrix product with a fixed summation order,
// the division of a stage among shards, the activation stages (sigmoid, tanh, softmax and
// log-softmax over the rows of one output frame) and the float products with optional range
// statistics. Products and sigmoid/tanh take the NEON kernels when qel::HasNeon() is true
// (same results up to the order of summation), the scalar loops otherwise. Pure functions
// over caller-owned buffers; shards of one stage may call them at once on disjoint rows or
// columns.
#ifndef SPEECH_ENGINES_NET_LAYER_COMPUTE_H_
#define SPEECH_ENGINES_NET_LAYER_COMPUTE_H_

#include <cstdint>

#include "speech/utils/matrix_block.h"

namespace qel {

// The activation of a layer configuration's `activation` field.
enum ActivationFunctionType : int32_t {
  LINEAR = 0,
  RECTIFIED_LINEAR = 1,
  LOG_SOFTMAX = 2,
  SIGMOID = 3,
  TANH = 4,
  SOFTMAX = 5,
  RECTIFIED_LINEAR_1 = 6,  // the convolution layer only
};

// c = b x a, or c += b x a with `accumulate`; b and c row-major, a column-major with
// `a_column_major`. Column-major: each element sums k ascending over b's columns.
// Row-major: each row of c gathers a.rows partial rows in ascending order in a temporary
// row. Bit-reproducible.
void MatMul(bool a_column_major, bool accumulate, const MatrixBlock& a, const MatrixBlock& b,
            MatrixBlock* c);

// The part [start, start + count) of n items that shard `shard` of `shard_count` handles:
// the first n % shard_count shards take one item more.
struct ShardRange {
  int32_t start;
  int32_t count;
};
ShardRange SplitShard(int32_t n, int32_t shard, int32_t shard_count);

// In place over `n` contiguous values, as ApplySigmoid and ApplyTanh treat each value.
void SigmoidValues(float* values, int32_t n);
void TanhValues(float* values, int32_t n);

// In place over the rows of frame `frame` of `out` (max_batch_size rows of n_outputs per
// frame) that this shard's part of `batch_count` covers and `batch_in_use` marks; other rows
// are untouched. Values are clamped to [-30, 30] before expf. `out` must not be null (fatal).
void ApplySigmoid(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                  int32_t shard_count, int32_t frame, int32_t n_outputs, int32_t max_batch_size,
                  float* out);
void ApplyTanh(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
               int32_t shard_count, int32_t frame, int32_t n_outputs, int32_t max_batch_size,
               float* out);
// Log-softmax of each row (softmax with `softmax` 1), through `scratch` (max_batch_size x
// n_outputs floats, not null: fatal).
void ApplySoftmax(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                  int32_t shard_count, int32_t frame, int32_t n_outputs, int32_t max_batch_size,
                  int32_t softmax, float* out, float* scratch);

// out = in x w (Multiply) or out += in x w (MultiplyAccumulate); w is K x N, read column by
// column when `transposed` (stored output by output). With `stats`, stats[0] and stats[1]
// receive the minimum and maximum of the product alone (not of the sum); an empty product
// gives (FLT_MAX, -FLT_MAX).
void Multiply(bool transposed, const MatrixBlock& w, const MatrixBlock& in,
              const MatrixBlock& out, float* stats);
void MultiplyAccumulate(bool transposed, const MatrixBlock& w, const MatrixBlock& in,
                        const MatrixBlock& out, float* stats);

}  // namespace qel

#endif  // SPEECH_ENGINES_NET_LAYER_COMPUTE_H_
