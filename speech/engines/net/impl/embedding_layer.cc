/*
 * Sums looked-up weight rows into the output buffer, frame by frame. Stage 0 overwrites the rows
 * in use with the biases, adds one weight row per named position and then rectifies. That order
 * matters, because the biases replace what an earlier pass left and rectification needs the
 * finished sum. Stage 1 exists for row activations alone and rewrites the same buffer in place, so
 * it may start only when every shard of stage 0 is done. The two weight formats differ in how they
 * fetch a row and share the work, while the base supplies the input walk, index check, biases and
 * rectification.
 */
#include "speech/engines/net/impl/embedding_layer.h"

#include <algorithm>

#include "base/logging.h"
#include "speech/engines/net/impl/layer_steps.h"
#include "speech/engines/net/layer_compute.h"

namespace qel {
QEL_LAYER_BUILD_BEGIN

EmbeddingLayer::EmbeddingLayer(const EmbeddingLayerConfig& config, int32_t max_batch_size,
                               std::vector<Connection*>* connections, int32_t layer_mode,
                               int32_t frame_count, int32_t id)
    : StatelessLayer(config.fields.n_sparse_inputs, config.base_config.fields.n_outputs,
                     frame_count, layer_mode, max_batch_size, id,
                     config.base_config.fields.input_connection_ids,
                     config.base_config.fields.n_input_connections, connections),
      config_(config),
      weights_(layer_steps::MatricesById(config.base_config.fields.input_connection_ids,
                                         config.base_config.fields.weight_matrices,
                                         config.base_config.fields.n_input_connections)),
      scratch_(static_cast<size_t>(std::max(max_batch_size, 0)) *
               static_cast<size_t>(std::max(output_size_, 0))) {
  // The base, weights_ and scratch_ are built from the configuration before this check runs.
  // weights_ points at the configuration's own matrices and does not copy them.
  if (!(base().version > 1)) {
    QEL_LAYER_FATAL() << "Check failed: config_.base_config.version > 1 ";
  }
}

int32_t EmbeddingLayer::StageCount() const {
  return layer_steps::IsRowActivation(base().activation) ? 2 : 1;
}

void EmbeddingLayer::ComputeStage(int32_t stage, int32_t batch_count,
                                  const int32_t* batch_in_use, int32_t shard,
                                  int32_t shard_count, int32_t frame,
                                  ProfilingEvent* /*event*/) {
  if (stage == 0) {
    ComputeEmbeddings(batch_count, batch_in_use, shard, shard_count, frame);
    return;
  }
  // Under an activation that is not a row activation, stage 1 passes this check and
  // ApplyRowActivation then does nothing.
  if (stage != 1) QEL_LAYER_FATAL() << "Unexpected stage index: " << stage;
  // Softmax normalises across a whole row, while float shards fill column ranges in stage 0, so a
  // row is ready only after all of those shards have finished.
  layer_steps::ApplyRowActivation(base().activation, batch_count, batch_in_use, shard,
                                  shard_count, frame, output_size_, max_batch_size_,
                                  OutputBuffer(), scratch_.data());
}

// The accepted values lie strictly between -1.5 and the dense count less 0.5. With 10 dense
// inputs, 2.4 becomes 2.9 and names 2, 2.5 becomes 3.0 and names 3, and 9.5 becomes 10.0 and is
// refused.
int32_t EmbeddingLayer::DenseIndex(float value) {
  // In double, so that no float rounding moves a position and no value outside int32 is cast.
  const double position = static_cast<double>(value) + 0.5;
  const char* failed = nullptr;
  // The bound is -1.0 because the cast truncates toward zero: -0.9 still names position 0, while
  // -1.0 would become -1. Both tests are negated so that NaN, which fails any comparison, counts
  // as out of range.
  if (!(position > -1.0)) {  // truncates below 0, or NaN
    failed = "Check failed: sparse_input_index >= 0 ";
  } else if (!(position < static_cast<double>(GetDenseInputCount()))) {
    failed = "Check failed: sparse_input_index < GetDenseInputCount() ";
  }
  if (failed == nullptr) return static_cast<int32_t>(position);
  // exchange returns the previous flag, so one caller logs even when shards meet the same bad
  // value at once. The flag covers both bounds: after a value that is too low, one that is too
  // high goes unlogged.
  if (!index_logged_.exchange(true)) {
    LOG(ERROR) << failed << "(value " << value << " of embedding layer " << id_ << ")";
  }
  return -1;
}

void EmbeddingLayer::SetBiases(int32_t batch_count, const int32_t* batch_in_use, int32_t start,
                               int32_t count, float* out) const {
  layer_steps::SetBiases(base().biases, batch_count, batch_in_use, output_size_, start, count,
                         out);
}

void EmbeddingLayer::Rectify(int32_t batch_count, int32_t start, int32_t count,
                             float* out) const {
  // Clamping before the sum is complete would change it: 0.5 - 2 + 3 gives 1.5, but clamping after
  // the -2 would give 3.
  if (base().activation != RECTIFIED_LINEAR) return;
  layer_steps::RectifyColumns(batch_count, output_size_, start, count, out);
}

FloatEmbeddingLayer::FloatEmbeddingLayer(const EmbeddingLayerConfig& config,
                                         int32_t max_batch_size,
                                         std::vector<Connection*>* connections,
                                         int32_t layer_mode, int32_t frame_count, int32_t id)
    : EmbeddingLayer(config, max_batch_size, connections, layer_mode, frame_count, id) {}

void FloatEmbeddingLayer::ComputeEmbeddings(int32_t batch_count, const int32_t* batch_in_use,
                                            int32_t shard, int32_t shard_count, int32_t frame) {
  // Shards write disjoint columns, so they need no lock. Each one walks all the input values again
  // and adds its own slice of every named row.
  const ShardRange columns = SplitShard(output_size_, shard, shard_count);
  if (columns.count == 0) return;
  float* out = OutputRow(frame);
  SetBiases(batch_count, batch_in_use, columns.start, columns.count, out);
  const int32_t dense = GetDenseInputCount();
  const int32_t end = columns.start + columns.count;
  // Layout 1 keeps the weights of one output together, layout 0 those of one dense input. With
  // 1000 dense inputs and 4 outputs, position 7 and output 2 are at 2 * 1000 + 7 = 2007 in layout
  // 1 and at 7 * 4 + 2 = 30 in layout 0.
  ForEachPosition(batch_count, batch_in_use, frame,
                  [&](const QelMatrix& matrix, int32_t b, int32_t d) {
                    const float* values = reinterpret_cast<const float*>(matrix.values());
                    float* row = out + static_cast<int64_t>(b) * output_size_;
                    for (int32_t o = columns.start; o < end; ++o) {
                      row[o] += matrix.layout() == 1
                                    ? values[static_cast<int64_t>(o) * dense + d]
                                    : values[static_cast<int64_t>(d) * output_size_ + o];
                    }
                  });
  Rectify(batch_count, columns.start, columns.count, out);
}

QuantizedEmbeddingLayer::QuantizedEmbeddingLayer(const EmbeddingLayerConfig& config,
                                                 int32_t max_batch_size,
                                                 std::vector<Connection*>* connections,
                                                 int32_t layer_mode, int32_t frame_count,
                                                 int32_t id)
    : EmbeddingLayer(config, max_batch_size, connections, layer_mode, frame_count, id),
      gathered_column_(static_cast<size_t>(std::max(output_size_, 0))),
      dequantized_row_(static_cast<size_t>(std::max(output_size_, 0))) {}

// For layout 1 the result points into gathered_column_ and lasts only until the next call, so a
// caller must use it up before asking for another position.
const uint8_t* QuantizedEmbeddingLayer::GetQuantizedColumn(const QelMatrix& matrix,
                                                           int32_t index) {
  if (matrix.layout() != 1) return matrix.values() + static_cast<int64_t>(output_size_) * index;
  const int32_t dense = GetDenseInputCount();
  for (int32_t j = 0; j < output_size_; ++j) {
    gathered_column_[j] = matrix.values()[index + static_cast<int64_t>(j) * dense];
  }
  return gathered_column_.data();
}

void QuantizedEmbeddingLayer::ComputeEmbeddings(int32_t batch_count,
                                                const int32_t* batch_in_use, int32_t shard,
                                                int32_t shard_count, int32_t frame) {
  // The gathered and expanded rows serve the whole layer: the last shard does it all.
  if (shard != shard_count - 1) return;
  float* out = OutputRow(frame);
  SetBiases(batch_count, batch_in_use, 0, output_size_, out);
  ForEachPosition(batch_count, batch_in_use, frame,
                  [&](const QelMatrix& matrix, int32_t b, int32_t d) {
                    // Each mention is expanded with the range of its own matrix, so rows from
                    // connections with different ranges can be summed as floats. dequantized_row_
                    // is overwritten every time and must be added before the next lookup.
                    QEL_LAYER_BUILD::Dequantize(GetQuantizedColumn(matrix, d), output_size_,
                                                matrix.range_min(), matrix.range_max(),
                                                dequantized_row_.data(),
                                                matrix.quantization_type());
                    float* row = out + static_cast<int64_t>(b) * output_size_;
                    for (int32_t o = 0; o < output_size_; ++o) row[o] += dequantized_row_[o];
                  });
  Rectify(batch_count, 0, output_size_, out);
}

QEL_LAYER_BUILD_END
}  // namespace qel
