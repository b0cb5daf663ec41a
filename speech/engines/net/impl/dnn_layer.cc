/*
 * Computes one frame of a dense layer in place in its output rows. The affine stage overwrites the
 * rows with the biases, adds one product per bound input, and rectifies if configured; both
 * subclasses keep that order, because the biases erase what was there and the rectifier needs the
 * complete sum. The other activations run as a second stage over finished rows, so every shard of
 * the first stage must be done before it starts. Each subclass finds an input's matrix by
 * connection id, through pointers into the configuration.
 */
#include "speech/engines/net/impl/dnn_layer.h"

#include <algorithm>

#include "speech/engines/net/impl/layer_steps.h"
#include "speech/engines/net/impl/weight_columns.h"

#include "speech/engines/net/layer_compute.h"
#include "speech/engines/net/profiling_event.h"

namespace qel {
QEL_LAYER_BUILD_BEGIN

namespace {

// Range kind of the dense layer's input products.
constexpr int32_t kDnnInputProductRange = 12;

}  // namespace

DnnLayer::DnnLayer(const DnnLayerConfig& config, int32_t max_batch_size,
                   std::vector<Connection*>* connections, int32_t layer_mode,
                   int32_t frame_count, int32_t id)
    : StatelessLayer(config.fields.n_inputs, config.fields.n_outputs, frame_count, layer_mode,
                     max_batch_size, id, config.fields.input_connection_ids,
                     config.fields.n_input_connections, connections),
      config_(config),
      scratch_(static_cast<size_t>(max_batch_size) * config.fields.n_outputs) {
  if (!(config_.fields.version > 1)) QEL_LAYER_FATAL() << "Check failed: config_.version > 1 ";
}

// The rectifier needs no second stage because it looks at each value alone, so a column shard can
// apply it to its own part. Softmax needs the complete row, which exists only after all column
// shards have finished.
int32_t DnnLayer::StageCount() const {
  return layer_steps::IsRowActivation(config_.fields.activation) ? 2 : 1;
}

void DnnLayer::ComputeStage(int32_t stage, int32_t batch_count, const int32_t* batch_in_use,
                            int32_t shard, int32_t shard_count, int32_t frame,
                            ProfilingEvent* event) {
  if (stage == 0) {
    ComputeAffine(batch_count, batch_in_use, shard, shard_count, frame, event);
    return;
  }
  if (stage != 1) QEL_LAYER_FATAL() << "Unexpected stage index: " << stage;
  // `scratch_` has room for the rows of one frame only: with a batch maximum of 4 and 10 outputs
  // it holds 40 floats, whatever the frame count.
  layer_steps::ApplyRowActivation(config_.fields.activation, batch_count, batch_in_use, shard,
                                  shard_count, frame, output_size_, max_batch_size_,
                                  OutputBuffer(), scratch_.data());
}

void DnnLayer::SetBiases(int32_t batch_count, const int32_t* batch_in_use, int32_t start,
                         int32_t count, float* out) const {
  layer_steps::SetBiases(config_.fields.biases, batch_count, batch_in_use, output_size_, start,
                         count, out);
}

void DnnLayer::Rectify(int32_t batch_count, int32_t start, int32_t count, float* out) const {
  // For a row activation the sums stay unrectified here and stage 1 transforms them. An activation
  // that is neither kind gets one stage and no change, so the output is the plain affine sum.
  if (config_.fields.activation != RECTIFIED_LINEAR) return;
  layer_steps::RectifyColumns(batch_count, output_size_, start, count, out);
}

FloatDnnLayer::FloatDnnLayer(const DnnLayerConfig& config, int32_t max_batch_size,
                             std::vector<Connection*>* connections, int32_t layer_mode,
                             int32_t frame_count, int32_t id)
    : DnnLayer(config, max_batch_size, connections, layer_mode, frame_count, id) {
  for (int16_t i = 0; i < config.fields.n_input_connections; ++i) {
    // Matrix i belongs to connection id i of the record: ids {7, 3} give weights_[7] = matrix 0
    // and weights_[3] = matrix 1. If an id occurs twice, the later matrix replaces the earlier
    // one.
    weights_[config.fields.input_connection_ids[i]] = &config.fields.weight_matrices[i];
  }
}

void FloatDnnLayer::ComputeAffine(int32_t batch_count, const int32_t* batch_in_use,
                                  int32_t shard, int32_t shard_count, int32_t frame,
                                  ProfilingEvent* event) {
  const ShardRange columns = SplitShard(output_size_, shard, shard_count);
  // A shard left without columns has nothing to write. The others work on separate column ranges
  // of the same rows, so they need no lock.
  if (columns.count == 0) return;
  float* out = OutputRow(frame);
  // Only rows in use get fresh biases, while the products below add to every row under
  // `batch_count`. Only rows in use therefore hold a result afterwards.
  SetBiases(batch_count, batch_in_use, columns.start, columns.count, out);
  AccumulateInputs(batch_count, columns.start, columns.count, frame, event, out);
  Rectify(batch_count, columns.start, columns.count, out);
}

void FloatDnnLayer::AccumulateInputs(int32_t batch_count, int32_t start, int32_t count,
                                     int32_t frame, ProfilingEvent* event, float* out) {
  // The fixed order matters: float addition is not associative, so another order could change the
  // last bits of the output.
  for (const auto& [id, buffer] : inputs_) {
    const auto weights = weights_.find(id);
    if (weights == weights_.end()) continue;  // not a configured connection
    // With 3 inputs, `start` 2 and `count` 2, row b gets out[b][2] += in[b][0] * W[0][2] +
    // in[b][1] * W[1][2] + in[b][2] * W[2][2], and likewise for column 3.
    AccumulateProduct(*weights->second, InputRow(buffer, frame), input_size_, batch_count, start,
                      count, kDnnInputProductRange, id, event, out);
  }
}

// The input width `k` is a parameter, not `input_size_`, so that a derived layer can add a product
// whose input has another width.
void FloatDnnLayer::AccumulateProduct(const QelMatrix& matrix, const float* in, int32_t k,
                                      int32_t batch_count, int32_t start, int32_t count,
                                      int32_t kind, int32_t id, ProfilingEvent* event,
                                      float* out) const {
  layer_steps::AccumulateFloatProduct(matrix, in, k, output_size_, batch_count, start, count,
                                      kind, id, event, out);
}

// The work buffers are sized once for the largest batch. The cast comes before the multiplication
// so that the size is not computed in 32 bits.
QuantizedDnnLayer::QuantizedDnnLayer(const DnnLayerConfig& config, int32_t max_batch_size,
                                     std::vector<Connection*>* connections, int32_t layer_mode,
                                     int32_t frame_count, int32_t id)
    : DnnLayer(config, max_batch_size, connections, layer_mode, frame_count, id),
      product_(static_cast<size_t>(max_batch_size) * config.fields.n_outputs),
      quantized_input_(static_cast<size_t>(config.fields.n_inputs) * max_batch_size) {
  for (int16_t i = 0; i < config.fields.n_input_connections; ++i) {
    weights_[config.fields.input_connection_ids[i]] = &config.fields.weight_matrices[i];
  }
}

void QuantizedDnnLayer::ComputeAffine(int32_t batch_count, const int32_t* batch_in_use,
                                      int32_t shard, int32_t shard_count, int32_t frame,
                                      ProfilingEvent* /*event*/) {
  // The quantized input and product serve the whole layer: the last shard does it all.
  if (shard != shard_count - 1) return;
  float* out = OutputRow(frame);
  // Covers all columns, since no other shard contributes. With a single shard, shard 0 is also the
  // last one and does the work.
  SetBiases(batch_count, batch_in_use, 0, output_size_, out);
  AccumulateInputs(batch_count, batch_in_use, frame, out);
  Rectify(batch_count, 0, output_size_, out);
}

void QuantizedDnnLayer::AccumulateInputs(int32_t batch_count, const int32_t* batch_in_use,
                                         int32_t frame, float* out) {
  for (const auto& [id, buffer] : inputs_) {
    const auto weights = weights_.find(id);
    if (weights == weights_.end()) continue;  // not a configured connection
    const float* in = InputRow(buffer, frame);
    // A zero input adds nothing, so skipping it leaves `out` as it was. The test spans all rows
    // below `batch_count`: a single nonzero value, even in a row not in use, makes the product
    // run.
    if (layer_steps::AllZero(in, static_cast<int64_t>(batch_count) * input_size_)) continue;
    // Both work buffers are reused for each connection in turn, so the connections cannot be
    // processed in parallel.
    layer_steps::AddQuantizedProduct(*weights->second, in, input_size_, output_size_,
                                     batch_count, batch_in_use, quantized_input_.data(),
                                     product_.data(), out);
  }
}

QEL_LAYER_BUILD_END
}  // namespace qel
