/*
 * Runs the stages of a factored filter layer, with one buffer, `filter_activations_`, carrying the
 * data between them. Stage 0 fills it with feature activations, stage 1 copies them into the state
 * block and puts the biases into the output row, stage 2 replaces them with time products, and
 * stage 3 adds those onto the biases. The stages must therefore run in this order for each frame,
 * each one finished in all shards before the next starts. `SetState` has to come first, since the
 * remembered activations live in a block the layer doesn't own.
 */
#include "speech/engines/net/impl/svdf_layer.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "speech/engines/net/impl/layer_steps.h"
#include "speech/engines/net/impl/weight_columns.h"
#include "speech/engines/net/layer_compute.h"
#include "speech/engines/net/profiling_event.h"

namespace qel {
QEL_LAYER_BUILD_BEGIN

namespace {

// Range kinds: the feature product of one connection, the time products of the block.
constexpr int32_t kFeatureProductRange = 14;
constexpr int32_t kTimeProductRange = 15;

}  // namespace

// Members are initialised in declaration order, so `filter_count_` must stay declared ahead of the
// buffers sized from it. With 3 outputs and rank 2 it is 6, and a batch size of 4 gives 24
// activations.
SvdfLayer::SvdfLayer(const SvdfLayerConfig& config, int32_t max_batch_size,
                     std::vector<Connection*>* connections, int32_t layer_mode,
                     int32_t frame_count, int32_t id)
    : ConnectedLayer(config.fields.n_inputs, config.fields.n_outputs, frame_count, layer_mode,
                     max_batch_size, id, config.fields.input_connection_ids,
                     config.fields.n_input_connections, connections),
      config_(config),
      filter_count_(config.fields.n_outputs * config.fields.rank),
      weights_(layer_steps::MatricesById(config.fields.input_connection_ids,
                                         config.fields.feature_weight_matrices,
                                         config.fields.n_input_connections)),
      filter_activations_(layer_steps::Elements(max_batch_size, filter_count_)),
      scratch_(layer_steps::Elements(max_batch_size, config.fields.n_outputs)) {
  if (!(config_.fields.version > 1)) QEL_LAYER_FATAL() << "Check failed: config_.version > 1 ";
}

// The rounding shows in small layers: one entry with 3 filters and a memory of 5 needs 4 x 15 = 60
// bytes and asks for 64.
size_t SvdfLayer::StateSize() const {
  return layer_steps::RaisedTo16(
      4 * layer_steps::Elements(max_batch_size_, filter_count_, memory_size()));
}

void SvdfLayer::SetState(void* state) {
  memory_ = static_cast<float*>(state);
  ResetState();
}

// Also reached from `Layer::SetFrameCount` when its `reset` is 1, so a state block must be
// attached by then. The padding is cleared too, so the block must really span `StateSize()` bytes.
void SvdfLayer::ResetState() {
  if (memory_ == nullptr) QEL_LAYER_FATAL() << "Check failed: memory_ != nullptr ";
  std::memset(memory_, 0, StateSize());
  ZeroOutputs();
}

void SvdfLayer::ResetBatchState(int32_t index) {
  if (!(0 <= index)) QEL_LAYER_FATAL() << "Check failed: 0 <= index ";
  if (!(max_batch_size_ > index)) QEL_LAYER_FATAL() << "Check failed: max_batch_size_ > index ";
  // Entries lie one after another: with 6 filters and a memory of 5, entry 2 covers floats 60 to
  // 89.
  const int64_t entry = static_cast<int64_t>(filter_count_) * memory_size();
  std::fill_n(memory_ + index * entry, entry, 0.0f);
  ZeroOutputRows(index);
}

int32_t SvdfLayer::StageCount() const {
  const int32_t activation = config_.fields.activation;
  if (activation < LINEAR || activation > SOFTMAX) {
    QEL_LAYER_FATAL() << "Unexpected activation function: " << activation;
  }
  return activation == LINEAR ? 4 : 5;
}

void SvdfLayer::ComputeStage(int32_t stage, int32_t batch_count, const int32_t* batch_in_use,
                             int32_t shard, int32_t shard_count, int32_t frame,
                             ProfilingEvent* event) {
  switch (stage) {
    case 0:
      ComputeFeatures(batch_count, batch_in_use, shard, shard_count, frame, event);
      return;
    case 1:
      UpdateMemory(batch_count, batch_in_use, shard, shard_count, frame);
      return;
    case 2:
      ComputeTimeProducts(batch_count, batch_in_use, shard, shard_count);
      return;
    case 3:
      // Every shard of stage 2 has finished: the whole block of time products is there.
      if (event != nullptr) RecordTimeRange(batch_count, event);
      ReduceRanks(batch_count, batch_in_use, shard, shard_count, frame);
      return;
    case 4:
      break;
    default:
      QEL_LAYER_FATAL() << "Unexpected stage index: " << stage;
  }
  // Stage 4 works in place on the finished sums and is split by batch entry. The rectifier gets
  // one row at a time so that entries not in use can be passed over.
  if (config_.fields.activation == RECTIFIED_LINEAR) {
    const ShardRange rows = SplitShard(batch_count, shard, shard_count);
    float* out = OutputRow(frame);
    for (int32_t b = rows.start; b < rows.start + rows.count; ++b) {
      if (batch_in_use[b] == 0) continue;
      layer_steps::RectifyColumns(1, output_size_, 0, output_size_,
                                  out + static_cast<int64_t>(b) * output_size_);
    }
    return;
  }
  layer_steps::ApplyRowActivation(config_.fields.activation, batch_count, batch_in_use, shard,
                                  shard_count, frame, output_size_, max_batch_size_,
                                  OutputBuffer(), scratch_.data());
}

void SvdfLayer::UpdateMemory(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                             int32_t shard_count, int32_t frame) {
  // The shift crosses entries: the last shard does it all.
  if (shard != shard_count - 1) return;
  const int32_t m = memory_size();
  const int64_t entry = static_cast<int64_t>(filter_count_) * m;
  // Each run of consecutive entries in use moves one float towards the start in one go; the
  // last position of every filter row is overwritten below.
  for (int32_t b = 0; b < batch_count;) {
    if (batch_in_use[b] == 0) {
      ++b;
      continue;
    }
    // A gap ends the run, so flags 1 1 0 1 give two moves and entry 2 keeps its memory.
    const int32_t first = b;
    while (b < batch_count && batch_in_use[b] != 0) ++b;
    float* block = memory_ + first * entry;
    // With 2 filters and a memory of 3, a b c d e f becomes b c d e f f; positions 2 and 5 then
    // get the new activations. The count is one short of the run so that nothing beyond it is
    // read. Source and destination overlap, which rules out memcpy.
    std::memmove(block, block + 1, static_cast<size_t>((b - first) * entry - 1) * sizeof(float));
  }
  float* out = OutputRow(frame);
  for (int32_t b = 0; b < batch_count; ++b) {
    if (batch_in_use[b] == 0) continue;
    for (int32_t f = 0; f < filter_count_; ++f) {
      memory_[(static_cast<int64_t>(b) * filter_count_ + f) * m + m - 1] =
          filter_activations_[static_cast<size_t>(b) * filter_count_ + f];
    }
  }
  // `ReduceRanks` only adds to the output row, so without this step it would build on whatever the
  // row held before.
  layer_steps::SetBiases(config_.fields.biases, batch_count, batch_in_use, output_size_, 0,
                         output_size_, out);
}

// Splitting pairs rather than entries lets several shards share the work of a single entry. With 6
// filters, pair 15 is entry 2, filter 3. Pairs of entries not in use still count in the split.
template <typename Product>
void SvdfLayer::ForEachPair(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                            int32_t shard_count, Product product) const {
  const ShardRange pairs = SplitShard(batch_count * filter_count_, shard, shard_count);
  for (int32_t pair = pairs.start; pair < pairs.start + pairs.count; ++pair) {
    const int32_t b = pair / filter_count_;
    if (batch_in_use[b] != 0) product(b, pair % filter_count_);
  }
}

// Shards divide the outputs, so each value is summed by one shard alone. The filters of one output
// lie n_outputs apart: with 3 outputs and rank 2, output 1 adds p[1] and p[4] to its bias.
void SvdfLayer::ReduceRanks(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                            int32_t shard_count, int32_t frame) {
  const ShardRange outputs = SplitShard(output_size_, shard, shard_count);
  float* out = OutputRow(frame);
  for (int32_t b = 0; b < batch_count; ++b) {
    if (batch_in_use[b] == 0) continue;
    const float* p = filter_activations_.data() + static_cast<size_t>(b) * filter_count_;
    for (int32_t o = outputs.start; o < outputs.start + outputs.count; ++o) {
      float& value = out[static_cast<int64_t>(b) * output_size_ + o];
      for (int32_t r = 0; r < config_.fields.rank; ++r) value += p[r * output_size_ + o];
    }
  }
}

FloatSvdfLayer::FloatSvdfLayer(const SvdfLayerConfig& config, int32_t max_batch_size,
                               std::vector<Connection*>* connections, int32_t layer_mode,
                               int32_t frame_count, int32_t id)
    : SvdfLayer(config, max_batch_size, connections, layer_mode, frame_count, id) {}

// Each shard clears just its own filter columns, then adds the product of every configured
// connection that is bound, so shards don't share a cell. Entries not in use are computed as well;
// their memory stays as it was because `UpdateMemory` skips them.
void FloatSvdfLayer::ComputeFeatures(int32_t batch_count, const int32_t* /*batch_in_use*/,
                                     int32_t shard, int32_t shard_count, int32_t frame,
                                     ProfilingEvent* event) {
  const ShardRange filters = SplitShard(filter_count_, shard, shard_count);
  if (filters.count == 0) return;
  for (int32_t b = 0; b < batch_count; ++b) {
    std::fill_n(filter_activations_.begin() + static_cast<int64_t>(b) * filter_count_ +
                    filters.start,
                filters.count, 0.0f);
  }
  for (const auto& [id, buffer] : inputs_) {
    const auto weights = weights_.find(id);
    if (weights == weights_.end()) continue;  // not a configured connection
    layer_steps::AccumulateFloatProduct(*weights->second, InputRow(buffer, frame), input_size_,
                                        filter_count_, batch_count, filters.start, filters.count,
                                        kFeatureProductRange, id, event,
                                        filter_activations_.data());
  }
}

void FloatSvdfLayer::ComputeTimeProducts(int32_t batch_count, const int32_t* batch_in_use,
                                         int32_t shard, int32_t shard_count) {
  const QelMatrix& time = *config_.fields.time_weight_matrix;
  const int32_t m = memory_size();
  ForEachPair(batch_count, batch_in_use, shard, shard_count, [&](int32_t b, int32_t f) {
    // The result is a 1 x 1 window at column f of entry b's row, which keeps shards working on
    // other filters of the same entry apart.
    MatrixBlock result{filter_activations_.data() + static_cast<int64_t>(b) * filter_count_,
                       filter_count_, 1, f, 0, 1, 1};
    MatMul(time.layout() == 1, false, WeightColumns(time, m, filter_count_, f, 1),
           DenseBlock(const_cast<float*>(MemoryRow(b, f)), 1, m), &result);
  });
}

// Covers all batch_count rows, including those of entries not in use, which still hold stage 0
// activations because `ForEachPair` passes over them. A NaN fails both comparisons and leaves the
// bounds alone. With no rows, the inverted starting pair itself is reported.
void FloatSvdfLayer::RecordTimeRange(int32_t batch_count, ProfilingEvent* event) {
  float range[2] = {FLT_MAX, -FLT_MAX};
  const float* p = filter_activations_.data();
  for (int64_t i = 0; i < static_cast<int64_t>(batch_count) * filter_count_; ++i) {
    range[0] = std::min(range[0], p[i]);
    range[1] = std::max(range[1], p[i]);
  }
  event->RecordRange(kTimeProductRange, range, -1);
}

QuantizedSvdfLayer::QuantizedSvdfLayer(const SvdfLayerConfig& config, int32_t max_batch_size,
                                       std::vector<Connection*>* connections,
                                       int32_t layer_mode, int32_t frame_count, int32_t id)
    : SvdfLayer(config, max_batch_size, connections, layer_mode, frame_count, id),
      dequantized_time_weights_(
          layer_steps::Elements(filter_count_, config.fields.memory_size)),
      quantized_input_(layer_steps::Elements(max_batch_size, config.fields.n_inputs)),
      product_(layer_steps::Elements(max_batch_size, filter_count_)) {
  // The expansion keeps the stored order, so `ComputeTimeProducts` must still choose offset and
  // stride by layout. The length comes from the buffer, so the matrix must hold F x M codes.
  const QelMatrix& time = *config.fields.time_weight_matrix;
  QEL_LAYER_BUILD::Dequantize(time.values(), static_cast<int>(dequantized_time_weights_.size()),
                              time.range_min(), time.range_max(),
                              dequantized_time_weights_.data(), time.quantization_type());
}

void QuantizedSvdfLayer::ComputeFeatures(int32_t batch_count, const int32_t* batch_in_use,
                                         int32_t shard, int32_t shard_count, int32_t frame,
                                         ProfilingEvent* /*event*/) {
  // The quantized input and product serve the whole layer: the last shard does it all.
  if (shard != shard_count - 1) return;
  const int64_t rows = static_cast<int64_t>(batch_count) * filter_count_;
  // Needed even if every input is skipped below: the buffer still holds the time products of the
  // previous computation, and `UpdateMemory` would store them as new activations.
  std::fill_n(filter_activations_.begin(), rows, 0.0f);
  for (const auto& [id, buffer] : inputs_) {
    const auto weights = weights_.find(id);
    if (weights == weights_.end()) continue;  // not a configured connection
    const float* in = InputRow(buffer, frame);
    // An all-zero input adds nothing to the sums. The test spans all batch_count entries, so one
    // nonzero value in any of them brings the product back.
    if (layer_steps::AllZero(in, static_cast<int64_t>(batch_count) * input_size_)) continue;
    layer_steps::AddQuantizedProduct(*weights->second, in, input_size_, filter_count_,
                                     batch_count, batch_in_use, quantized_input_.data(),
                                     product_.data(), filter_activations_.data());
  }
}

void QuantizedSvdfLayer::ComputeTimeProducts(int32_t batch_count, const int32_t* batch_in_use,
                                             int32_t shard, int32_t shard_count) {
  const int32_t m = memory_size();
  const bool by_filter = config_.fields.time_weight_matrix->layout() == 1;
  ForEachPair(batch_count, batch_in_use, shard, shard_count, [&](int32_t b, int32_t f) {
    const float* memory = MemoryRow(b, f);
    // With 6 filters and a memory of 10, weight 3 of filter 2 is at 2 x 10 + 3 = 23 in layout 1
    // and at 2 + 3 x 6 = 20 in layout 0.
    const float* weights =
        dequantized_time_weights_.data() + (by_filter ? static_cast<int64_t>(f) * m : f);
    const int64_t stride = by_filter ? 1 : filter_count_;
    float total = 0.0f;
    int32_t k = 0;
    // A memory of 10 gives one block of eight and two single products. Float addition depends on
    // grouping, so another block size could change the last bits of the result.
    for (; k + 8 <= m; k += 8) {
      float block = 0.0f;
      for (int32_t i = k; i < k + 8; ++i) block += memory[i] * weights[i * stride];
      total += block;
    }
    for (; k < m; ++k) total += memory[k] * weights[k * stride];
    // This replaces the activation, which isn't lost: `UpdateMemory` put it at position M - 1, so
    // the total already includes it.
    filter_activations_[static_cast<size_t>(b) * filter_count_ + f] = total;
  });
}

QEL_LAYER_BUILD_END
}  // namespace qel
