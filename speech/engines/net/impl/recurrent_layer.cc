/*
 * Evaluates a layer whose output at one frame is part of its input at the next, in two stages that
 * must not overlap. In stage 0 a working shard reads the whole previous output from hidden_state_
 * and writes the current frame's output row; in stage 1 the shards copy that row back over
 * hidden_state_. SetState has to supply the block before the first reset or compute. The two
 * subclasses differ in how stage 0 forms its sums and divides the work, while the base class holds
 * the state handling and the activation.
 */
#include "speech/engines/net/impl/recurrent_layer.h"

#include <algorithm>
#include <cstring>

#include "speech/engines/net/impl/layer_steps.h"
#include "speech/engines/net/layer_compute.h"
#include "speech/engines/net/profiling_event.h"

namespace qel {
QEL_LAYER_BUILD_BEGIN

namespace {

// Range kinds: the input product of one connection, the recurrent product.
constexpr int32_t kInputProductRange = 17;
constexpr int32_t kRecurrentProductRange = 18;

}  // namespace

// The configuration is kept by reference, and weights_ maps each configured connection id to its
// matrix, so stage 0 finds weights by id and does not depend on the order of inputs_.
RecurrentLayer::RecurrentLayer(const RecurrentLayerConfig& config, int32_t max_batch_size,
                               std::vector<Connection*>* connections, int32_t layer_mode,
                               int32_t frame_count, int32_t id)
    : ConnectedLayer(config.fields.n_inputs, config.fields.n_outputs, frame_count, layer_mode,
                     max_batch_size, id, config.fields.input_connection_ids,
                     config.fields.n_input_connections, connections),
      config_(config),
      state_floats_(max_batch_size * config.fields.n_outputs),
      weights_(layer_steps::MatricesById(config.fields.input_connection_ids,
                                         config.fields.weight_matrices,
                                         config.fields.n_input_connections)) {
  if (!(config_.fields.version > 1)) QEL_LAYER_FATAL() << "Check failed: config_.version > 1 ";
}

// A float takes 4 bytes: with 3 batch entries and 5 outputs, 15 floats make 60 bytes, raised to
// 64. The clamp to 0 keeps a negative count from turning into a huge size_t.
size_t RecurrentLayer::StateSize() const {
  return layer_steps::RaisedTo16(4 * static_cast<size_t>(std::max(state_floats_, 0)));
}

// Only the pointer is kept, so the block must stay valid while the layer computes. The reset wipes
// whatever the block held, so attaching a block cannot resume an earlier state.
void RecurrentLayer::SetState(void* state) {
  hidden_state_ = static_cast<float*>(state);
  ResetState();
}

void RecurrentLayer::ResetState() {
  if (hidden_state_ == nullptr) QEL_LAYER_FATAL() << "Check failed: hidden_state_ != nullptr ";
  std::fill_n(hidden_state_, state_floats_, 0.0f);
  ZeroOutputs();
}

// Entry `index` owns output_size_ consecutive floats: with 5 outputs, index 2 clears floats 10 to
// 14 and leaves its neighbours alone. SetState must have run. The cast makes the offset a 64-bit
// product.
void RecurrentLayer::ResetBatchState(int32_t index) {
  if (!(0 <= index)) QEL_LAYER_FATAL() << "Check failed: 0 <= index ";
  if (!(max_batch_size_ > index)) QEL_LAYER_FATAL() << "Check failed: max_batch_size_ > index ";
  std::fill_n(hidden_state_ + static_cast<int64_t>(index) * output_size_, output_size_, 0.0f);
  ZeroOutputRows(index);
}

void RecurrentLayer::ComputeStage(int32_t stage, int32_t batch_count,
                                  const int32_t* batch_in_use, int32_t shard,
                                  int32_t shard_count, int32_t frame, ProfilingEvent* event) {
  if (stage == 0) {
    ComputeOutputs(batch_count, batch_in_use, shard, shard_count, frame, event);
  } else if (stage == 1) {
    // The copy needs a stage of its own because float shards still read all of hidden_state_
    // during stage 0. If each shard stored its columns as soon as they were done, another shard
    // could mix values of two frames.
    SaveState(batch_count, batch_in_use, shard, shard_count, frame);
  } else {
    QEL_LAYER_FATAL() << "Unexpected stage index: " << stage;
  }
}

// Called from stage 0 and not from the constructor, so a layer with another activation can be
// built and ends in a fatal error only when it first computes.
void RecurrentLayer::CheckActivation() const {
  if (config_.fields.activation != LINEAR && config_.fields.activation != RECTIFIED_LINEAR) {
    QEL_LAYER_FATAL() << "Check failed: config_.activation == ActivationFunctionType::LINEAR || "
                         "config_.activation == ActivationFunctionType::RECTIFIED_LINEAR ";
  }
}

// LINEAR leaves the sums as they are. The column range lets a float shard rectify just the columns
// it has summed itself.
void RecurrentLayer::Rectify(int32_t batch_count, int32_t start, int32_t count,
                             float* out) const {
  if (config_.fields.activation != RECTIFIED_LINEAR) return;
  layer_steps::RectifyColumns(batch_count, output_size_, start, count, out);
}

void RecurrentLayer::SaveState(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                               int32_t shard_count, int32_t frame) {
  // Here the split is over batch rows, not output columns as in the float stage 0, so the shards
  // write disjoint rows of hidden_state_.
  const ShardRange rows = SplitShard(batch_count, shard, shard_count);
  const float* out = OutputRow(frame);
  for (int32_t b = rows.start; b < rows.start + rows.count; ++b) {
    if (batch_in_use[b] == 0) continue;
    std::copy_n(out + static_cast<int64_t>(b) * output_size_, output_size_,
                hidden_state_ + static_cast<int64_t>(b) * output_size_);
  }
}

FloatRecurrentLayer::FloatRecurrentLayer(const RecurrentLayerConfig& config,
                                         int32_t max_batch_size,
                                         std::vector<Connection*>* connections,
                                         int32_t layer_mode, int32_t frame_count, int32_t id)
    : RecurrentLayer(config, max_batch_size, connections, layer_mode, frame_count, id) {}

void FloatRecurrentLayer::ComputeOutputs(int32_t batch_count, const int32_t* batch_in_use,
                                         int32_t shard, int32_t shard_count, int32_t frame,
                                         ProfilingEvent* event) {
  CheckActivation();
  const ShardRange columns = SplitShard(output_size_, shard, shard_count);
  // A shard may be left without columns, for instance when there are more shards than outputs.
  if (columns.count == 0) return;
  float* out = OutputRow(frame);
  // The biases go in first because the products below add to `out`, which may still hold values of
  // an earlier call.
  layer_steps::SetBiases(config_.fields.biases, batch_count, batch_in_use, output_size_,
                         columns.start, columns.count, out);
  for (const auto& [id, buffer] : inputs_) {
    const auto weights = weights_.find(id);
    if (weights == weights_.end()) continue;  // not a configured connection
    layer_steps::AccumulateFloatProduct(*weights->second, InputRow(buffer, frame), input_size_,
                                        output_size_, batch_count, columns.start, columns.count,
                                        kInputProductRange, id, event, out);
  }
  // The previous output is the input here, so both dimensions are output_size_. The recurrent
  // matrix belongs to no connection, hence -1 where the loop above passes an id.
  layer_steps::AccumulateFloatProduct(*config_.fields.recurrent_weight_matrix, hidden_state_,
                                      output_size_, output_size_, batch_count, columns.start,
                                      columns.count, kRecurrentProductRange, -1, event, out);
  // Rectifying has to wait for the full sum: bias 0.5 with products -0.8 and 0.4 gives 0.1, but
  // clipping after the first product would give 0.4.
  Rectify(batch_count, columns.start, columns.count, out);
}

// The scratch buffers are sized for the largest batch up front, so batch_count must not exceed
// max_batch_size.
QuantizedRecurrentLayer::QuantizedRecurrentLayer(const RecurrentLayerConfig& config,
                                                 int32_t max_batch_size,
                                                 std::vector<Connection*>* connections,
                                                 int32_t layer_mode, int32_t frame_count,
                                                 int32_t id)
    : RecurrentLayer(config, max_batch_size, connections, layer_mode, frame_count, id),
      product_(layer_steps::Elements(config.fields.n_outputs, max_batch_size)),
      quantized_input_(layer_steps::Elements(config.fields.n_inputs, max_batch_size)),
      quantized_state_(layer_steps::Elements(config.fields.n_outputs, max_batch_size)) {}

void QuantizedRecurrentLayer::ComputeOutputs(int32_t batch_count, const int32_t* batch_in_use,
                                             int32_t shard, int32_t shard_count, int32_t frame,
                                             ProfilingEvent* /*event*/) {
  // The quantized buffers serve the whole layer: the last shard does it all.
  if (shard != shard_count - 1) return;
  CheckActivation();
  float* out = OutputRow(frame);
  layer_steps::SetBiases(config_.fields.biases, batch_count, batch_in_use, output_size_, 0,
                         output_size_, out);
  for (const auto& [id, buffer] : inputs_) {
    const auto weights = weights_.find(id);
    if (weights == weights_.end()) continue;  // not a configured connection
    const float* in = InputRow(buffer, frame);
    // The test covers all batch_count rows, in use or not, so one nonzero value anywhere keeps the
    // product. Skipping is exact, since a zero input adds nothing to the sums.
    if (layer_steps::AllZero(in, static_cast<int64_t>(batch_count) * input_size_)) continue;
    layer_steps::AddQuantizedProduct(*weights->second, in, input_size_, output_size_,
                                     batch_count, batch_in_use, quantized_input_.data(),
                                     product_.data(), out);
  }
  // After a full reset h is all zero, so the first frame takes this shortcut. quantized_state_ is
  // separate from quantized_input_ because its rows are n_outputs wide, not n_inputs.
  if (!layer_steps::AllZero(hidden_state_, static_cast<int64_t>(batch_count) * output_size_)) {
    layer_steps::AddQuantizedProduct(*config_.fields.recurrent_weight_matrix, hidden_state_,
                                     output_size_, output_size_, batch_count, batch_in_use,
                                     quantized_state_.data(), product_.data(), out);
  }
  Rectify(batch_count, 0, output_size_, out);
}

QEL_LAYER_BUILD_END
}  // namespace qel
