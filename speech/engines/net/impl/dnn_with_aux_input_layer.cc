/*
 * Adds one more product to the dense layer's first stage, taken from a buffer that the caller
 * fills before computing. Both classes repeat the dense steps instead of calling the base
 * `ComputeAffine`, because that one ends with the rectification and the auxiliary product has to
 * come before it. The inherited `ComputeStage` calls these overrides, so a row activation still
 * follows as stage 1. `SetFrameCount` enlarges the auxiliary buffer ahead of the output buffer, so
 * that every output frame has its auxiliary rows.
 */
#include "speech/engines/net/impl/dnn_with_aux_input_layer.h"

#include <algorithm>

#include "speech/engines/net/layer_compute.h"
#include "speech/engines/net/profiling_event.h"

namespace qel {
QEL_LAYER_BUILD_BEGIN

namespace {

// Range kind of the auxiliary product.
constexpr int32_t kAuxiliaryProductRange = 13;

// One class handles both matrices with the same kind of product, so their weight types must agree.
// The version of `base_dnn` is checked separately, by the dense base constructor.
void CheckAuxiliaryConfig(const DnnWithAuxInputLayerConfig& config) {
  if (!(config.fields.version > 1)) QEL_LAYER_FATAL() << "Check failed: config_.version > 1 ";
  if (!(config.fields.weight_type == config.base_dnn.fields.weight_type)) {
    QEL_LAYER_FATAL() << "Check failed: config.weight_type == config.base_dnn.weight_type ";
  }
}

// The auxiliary rows of `frame` in a buffer laid out by the call's batch count.
const float* AuxiliaryFrame(const layer_steps::FrameRows<float>& rows, int32_t frame,
                            int32_t batch_count) {
  // Rows are packed by the current batch count, not the maximum: with width 3 and batch count 2,
  // frame 4 starts at float 24 and its entry 1 at 27. Data written for one batch count is
  // misplaced for another.
  return rows.data() + static_cast<int64_t>(frame) * batch_count * rows.width();
}

// The auxiliary buffer grows with the output buffer: to the larger of the capacity and the
// new frame count, before the output buffer changes.
int32_t FramesHeld(int32_t frame_capacity, int32_t frame_count) {
  // A capacity of 10 stays 10 for 6 new frames and becomes 16 for 16.
  return std::max(frame_capacity, frame_count);
}

}  // namespace

FloatDnnWithAuxInputLayer::FloatDnnWithAuxInputLayer(const DnnWithAuxInputLayerConfig& config,
                                                     int32_t max_batch_size,
                                                     std::vector<Connection*>* connections,
                                                     int32_t layer_mode, int32_t frame_count,
                                                     int32_t id)
    : FloatDnnLayer(config.base_dnn, max_batch_size, connections, layer_mode, frame_count, id),
      aux_config_(config),
      aux_input_(config.fields.n_auxiliary, max_batch_size, frame_count) {
  CheckAuxiliaryConfig(config);
}

void FloatDnnWithAuxInputLayer::ComputeAffine(int32_t batch_count, const int32_t* batch_in_use,
                                              int32_t shard, int32_t shard_count, int32_t frame,
                                              ProfilingEvent* event) {
  const ShardRange columns = SplitShard(output_size_, shard, shard_count);
  if (columns.count == 0) return;
  float* out = OutputRow(frame);
  SetBiases(batch_count, batch_in_use, columns.start, columns.count, out);
  AccumulateInputs(batch_count, columns.start, columns.count, frame, event, out);
  // Uses the same column range as the dense products, but the auxiliary width as `k`. The id is -1
  // because this input has no connection. Values the caller does not overwrite count again in the
  // next call.
  AccumulateProduct(*aux_config_.fields.auxiliary_weight_matrix,
                    AuxiliaryFrame(aux_input_, frame, batch_count), aux_input_.width(),
                    batch_count, columns.start, columns.count, kAuxiliaryProductRange, -1, event,
                    out);
  // Must come last: a dense sum of -2 and an auxiliary part of 3 give 1, whereas rectifying first
  // would give 3.
  Rectify(batch_count, columns.start, columns.count, out);
}

bool FloatDnnWithAuxInputLayer::SetFrameCount(int32_t frame_count, int32_t reset) {
  // Reads `frame_capacity_` before the base call can change it. The buffer may regrow here, so
  // callers should fetch its pointer again afterwards.
  aux_input_.Reserve(FramesHeld(frame_capacity_, frame_count));
  return FloatDnnLayer::SetFrameCount(frame_count, reset);
}

float* FloatDnnWithAuxInputLayer::GetAuxBuffer(int32_t* size) {
  *size = aux_input_.width();
  // The layer keeps ownership. `size` is the width of one row, not the buffer length, and must not
  // be null.
  return aux_input_.data();
}

// The auxiliary input gets its own 8-bit buffer because its width differs from that of the dense
// inputs. Clamping at 0 keeps a negative count from becoming a huge size in the cast: 4 x 3 gives
// 12 bytes, 4 x -1 gives none.
QuantizedDnnWithAuxInputLayer::QuantizedDnnWithAuxInputLayer(
    const DnnWithAuxInputLayerConfig& config, int32_t max_batch_size,
    std::vector<Connection*>* connections, int32_t layer_mode, int32_t frame_count, int32_t id)
    : QuantizedDnnLayer(config.base_dnn, max_batch_size, connections, layer_mode, frame_count,
                        id),
      aux_config_(config),
      aux_input_(config.fields.n_auxiliary, max_batch_size, frame_count),
      quantized_aux_input_(static_cast<size_t>(std::max(max_batch_size, 0)) *
                           static_cast<size_t>(std::max(config.fields.n_auxiliary, 0))) {
  CheckAuxiliaryConfig(config);
}

void QuantizedDnnWithAuxInputLayer::ComputeAffine(int32_t batch_count,
                                                  const int32_t* batch_in_use, int32_t shard,
                                                  int32_t shard_count, int32_t frame,
                                                  ProfilingEvent* /*event*/) {
  // The quantized buffers serve the whole layer: the last shard does it all.
  if (shard != shard_count - 1) return;
  float* out = OutputRow(frame);
  SetBiases(batch_count, batch_in_use, 0, output_size_, out);
  AccumulateInputs(batch_count, batch_in_use, frame, out);
  const int32_t k = aux_input_.width();
  const float* aux = AuxiliaryFrame(aux_input_, frame, batch_count);
  if (!layer_steps::AllZero(aux, static_cast<int64_t>(batch_count) * k)) {
    // `product_` can be shared, since `AccumulateInputs` is done with it and this product also has
    // `output_size_` columns.
    layer_steps::AddQuantizedProduct(*aux_config_.fields.auxiliary_weight_matrix, aux, k,
                                     output_size_, batch_count, batch_in_use,
                                     quantized_aux_input_.data(), product_.data(), out);
  }
  Rectify(batch_count, 0, output_size_, out);
}

bool QuantizedDnnWithAuxInputLayer::SetFrameCount(int32_t frame_count, int32_t reset) {
  // As in the float class, this has to precede the base call.
  aux_input_.Reserve(FramesHeld(frame_capacity_, frame_count));
  return QuantizedDnnLayer::SetFrameCount(frame_count, reset);
}

float* QuantizedDnnWithAuxInputLayer::GetAuxBuffer(int32_t* size) {
  *size = aux_input_.width();
  return aux_input_.data();
}

QEL_LAYER_BUILD_END
}  // namespace qel
