/*
 * Computes just a requested subset of a dense layer's outputs, chosen separately for each frame
 * and batch entry. The caller writes the wanted dense indices through GetAuxBuffer before
 * computing, and output k of a row then belongs to the k-th index of that row's list. In stage 0
 * the last shard fills each row in use with the matching biases, has the subclass add one weight
 * product per requested output and connection, and rectifies if configured. SIGMOID and TANH
 * follow in a second stage that is divided among the shards.
 */
#include "speech/engines/net/impl/sparse_output_dnn_layer.h"

#include <algorithm>

#include "base/logging.h"
#include "speech/engines/net/impl/weight_columns.h"
#include "speech/engines/net/layer_compute.h"

namespace qel {
QEL_LAYER_BUILD_BEGIN

SparseOutputDnnLayer::SparseOutputDnnLayer(const SparseOutputDnnLayerConfig& config,
                                           int32_t max_batch_size,
                                           std::vector<Connection*>* connections,
                                           int32_t layer_mode, int32_t frame_count, int32_t id)
    : StatelessLayer(config.base_config.fields.n_inputs, config.fields.n_sparse_outputs,
                     frame_count, layer_mode, max_batch_size, id,
                     config.base_config.fields.input_connection_ids,
                     config.base_config.fields.n_input_connections, connections),
      config_(config),
      weights_(layer_steps::MatricesById(config.base_config.fields.input_connection_ids,
                                         config.base_config.fields.weight_matrices,
                                         config.base_config.fields.n_input_connections)),
      indices_(config.fields.n_sparse_outputs, max_batch_size, frame_count) {
  if (!(base().version > 1)) {
    QEL_LAYER_FATAL() << "Check failed: config_.base_config.version > 1 ";
  }
  // A log-softmax needs the sum over all dense outputs to normalize any one of them, and only the
  // requested ones are computed here.
  if (!(base().activation != LOG_SOFTMAX)) {
    QEL_LAYER_FATAL() << "Check failed: config_.base_config.activation != "
                         "ActivationFunctionType::LOG_SOFTMAX "
                      << "SparseOutputDnnLayer cannot have softmax activation.";
  }
}

// RECTIFIED_LINEAR needs no second stage because ComputeSparseOutputs applies it at the end of
// stage 0.
int32_t SparseOutputDnnLayer::StageCount() const {
  return base().activation == SIGMOID || base().activation == TANH ? 2 : 1;
}

void SparseOutputDnnLayer::ComputeStage(int32_t stage, int32_t batch_count,
                                        const int32_t* batch_in_use, int32_t shard,
                                        int32_t shard_count, int32_t frame,
                                        ProfilingEvent* /*event*/) {
  if (stage == 0) {
    ComputeSparseOutputs(batch_count, batch_in_use, shard, shard_count, frame);
    return;
  }
  if (stage != 1) QEL_LAYER_FATAL() << "Unexpected stage index: " << stage;
  // Stage 1 does nothing for other activations, for which StageCount reports a single stage.
  if (base().activation == SIGMOID || base().activation == TANH) {
    layer_steps::ApplyRowActivation(base().activation, batch_count, batch_in_use, shard,
                                    shard_count, frame, output_size_, max_batch_size_,
                                    OutputBuffer(), nullptr);
  }
}

bool SparseOutputDnnLayer::SetFrameCount(int32_t frame_count, int32_t reset) {
  // The index lists must cover every frame the layer may run. Taking the larger value avoids
  // asking for less than the present capacity: with a capacity of 10, a count of 4 reserves 10 and
  // a count of 12 reserves 12.
  indices_.Reserve(std::max(frame_capacity_, frame_count));
  return StatelessLayer::SetFrameCount(frame_count, reset);
}

// The storage holds int32_t indices and is only typed as float to fit the interface. Callers must
// write integer bit patterns: a stored 1.0f would be read back as index 1065353216. The size
// counts elements, not bytes, so 2 frames, 4 batch entries and 3 requested outputs give 24.
float* SparseOutputDnnLayer::GetAuxBuffer(int32_t* size) {
  *size = frame_count_ * max_batch_size_ * indices_.width();
  return reinterpret_cast<float*>(indices_.data());
}

// Lists are laid out by frame, then batch entry, with max_batch_size_ lists per frame even when
// fewer entries run. With a maximum batch of 4 and a width of 3, frame 2 and entry 1 start at (1 +
// 4 * 2) * 3 = 27. The frame must lie within the reserved ones.
const int32_t* SparseOutputDnnLayer::GetSparseOutputIndices(int32_t frame,
                                                            int32_t batch_index) const {
  if (!(batch_index < max_batch_size_)) {
    QEL_LAYER_FATAL() << "Check failed: batch_index < max_batch_size_ ";
  }
  return indices_.data() +
         (static_cast<int64_t>(batch_index) + static_cast<int64_t>(max_batch_size_) * frame) *
             indices_.width();
}

// Returns the index itself, or -1 when it is outside the dense outputs: with 100 of them, 99
// passes and 100 does not. Indices arrive at run time with the data, so a bad one costs a single
// output and does not end the process as a bad configuration does.
int32_t SparseOutputDnnLayer::CheckSparseOutputIndex(int32_t index) {
  const char* failed = nullptr;
  if (!(index >= 0)) {
    failed = "Check failed: sparse_output_index >= 0 ";
  } else if (!(index < GetDenseOutputCount())) {
    failed = "Check failed: sparse_output_index < GetDenseOutputCount() ";
  }
  if (failed == nullptr) return index;
  // exchange returns the old flag, so just the first caller to set it logs. Otherwise a bad index
  // could print an error for each output of every frame.
  if (!index_logged_.exchange(true)) {
    LOG(ERROR) << failed << "(index " << index << " of sparse-output layer " << id_ << ")";
  }
  return -1;
}

void SparseOutputDnnLayer::ComputeSparseOutputs(int32_t batch_count,
                                                const int32_t* batch_in_use, int32_t shard,
                                                int32_t shard_count, int32_t frame) {
  // The index lookups and the quantized buffers serve the whole layer.
  if (shard != shard_count - 1) return;
  float* out = OutputRow(frame);
  for (int32_t b = 0; b < batch_count; ++b) {
    // A row not in use is skipped before its indices are read, so its list may hold stale values.
    if (batch_in_use[b] == 0) continue;
    const int32_t* indices = GetSparseOutputIndices(frame, b);
    float* row = out + static_cast<int64_t>(b) * output_size_;
    for (int32_t k = 0; k < output_size_; ++k) {
      const int32_t index = CheckSparseOutputIndex(indices[k]);
      // This assignment also clears the previous result, which the products would otherwise add
      // to. For indices 7, -3, 2 the row starts as biases[7], 0, biases[2].
      row[k] = index < 0 ? 0.0f : base().biases[index];
    }
  }
  AccumulateProducts(batch_count, batch_in_use, frame);
  if (base().activation == RECTIFIED_LINEAR) {
    // Runs after every connection has been added, since clipping a partial sum would change the
    // result.
    layer_steps::RectifyColumns(batch_count, output_size_, 0, output_size_, out);
  }
}

FloatSparseOutputDnnLayer::FloatSparseOutputDnnLayer(const SparseOutputDnnLayerConfig& config,
                                                     int32_t max_batch_size,
                                                     std::vector<Connection*>* connections,
                                                     int32_t layer_mode, int32_t frame_count,
                                                     int32_t id)
    : SparseOutputDnnLayer(config, max_batch_size, connections, layer_mode, frame_count, id) {}

void FloatSparseOutputDnnLayer::AccumulateProducts(int32_t batch_count,
                                                   const int32_t* batch_in_use, int32_t frame) {
  float* out = OutputRow(frame);
  const int32_t dense = GetDenseOutputCount();
  for (const auto& [id, buffer] : inputs_) {
    const auto weights = weights_.find(id);
    if (weights == weights_.end()) continue;  // not a configured connection
    const QelMatrix& matrix = *weights->second;
    const float* in = InputRow(buffer, frame);
    // Each requested output gets its own small product of one input row with the weights of one
    // dense output. The work therefore grows with the number of requested outputs, not with the
    // dense count.
    ForEachRequested(batch_count, batch_in_use, frame, [&](int32_t b, int32_t k, int32_t index) {
      MatrixBlock result{out + static_cast<int64_t>(b) * output_size_, output_size_, 1, k, 0, 1,
                         1};
      // The layout flag tells MatMul how the weights are stored. The const_cast only satisfies
      // DenseBlock's parameter type; the input row is an operand here, and the product goes to
      // `result`.
      MatMul(matrix.layout() == 1, true, WeightColumns(matrix, input_size_, dense, index, 1),
             DenseBlock(const_cast<float*>(in) + static_cast<int64_t>(b) * input_size_, 1,
                        input_size_),
             &result);
    });
  }
}

QuantizedSparseOutputDnnLayer::QuantizedSparseOutputDnnLayer(
    const SparseOutputDnnLayerConfig& config, int32_t max_batch_size,
    std::vector<Connection*>* connections, int32_t layer_mode, int32_t frame_count, int32_t id)
    : SparseOutputDnnLayer(config, max_batch_size, connections, layer_mode, frame_count, id),
      quantized_input_(static_cast<size_t>(std::max(input_size_, 0)) *
                       static_cast<size_t>(std::max(max_batch_size, 0))),
      gathered_row_(static_cast<size_t>(std::max(input_size_, 0))) {}

// With layout 1 an output's weights are contiguous: for 4 inputs, index 2 starts at byte 8.
// Otherwise they lie `dense` bytes apart, so with 5 dense outputs index 2 gathers bytes 2, 7, 12
// and 17. The gathered row is overwritten by the next call, so use the pointer before asking for
// another row.
const uint8_t* QuantizedSparseOutputDnnLayer::GetQuantizedRow(const QelMatrix& matrix,
                                                              int32_t index) {
  if (matrix.layout() == 1) return matrix.values() + static_cast<int64_t>(index) * input_size_;
  const int32_t dense = GetDenseOutputCount();
  for (int32_t i = 0; i < input_size_; ++i) {
    gathered_row_[i] = matrix.values()[index + static_cast<int64_t>(i) * dense];
  }
  return gathered_row_.data();
}

void QuantizedSparseOutputDnnLayer::AccumulateProducts(int32_t batch_count,
                                                       const int32_t* batch_in_use,
                                                       int32_t frame) {
  if (batch_count <= 0) return;  // the quantizer cannot run over no rows
  float* out = OutputRow(frame);
  for (const auto& [id, buffer] : inputs_) {
    const auto weights = weights_.find(id);
    if (weights == weights_.end()) continue;  // not a configured connection
    const QelMatrix& matrix = *weights->second;
    float in_min = 0.0f;
    float in_max = 0.0f;
    // The input is quantized once per connection, ahead of the per-output loop, and every product
    // below uses the same in_min and in_max. Both calls take the matrix's quantization type so
    // that input and weights are read alike.
    QEL_LAYER_BUILD::QuantizeBatches(InputRow(buffer, frame), batch_count * input_size_, 100.0f,
                                     batch_count, batch_in_use, quantized_input_.data(), &in_min,
                                     &in_max, matrix.quantization_type());
    ForEachRequested(batch_count, batch_in_use, frame, [&](int32_t b, int32_t k, int32_t index) {
      float r = 0.0f;
      QEL_LAYER_BUILD::QuantizedMatMul(
          false, false, false, 1, 1, input_size_, GetQuantizedRow(matrix, index),
          matrix.range_min(), matrix.range_max(),
          quantized_input_.data() + static_cast<int64_t>(b) * input_size_, in_min, in_max, &r,
          matrix.quantization_type());
      // The product is formed in `r` and then added, which keeps the bias and the contributions of
      // earlier connections.
      out[static_cast<int64_t>(b) * output_size_ + k] += r;
    });
  }
}

QEL_LAYER_BUILD_END
}  // namespace qel
