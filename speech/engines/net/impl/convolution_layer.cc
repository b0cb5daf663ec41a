/*
 * Runs a one-dimensional convolution with max pooling over a batch, in four stages: sum the
 * inputs, cut the sum into overlapping patches, multiply the patches by the filters and add
 * biases, then pool into the output row. The stages hand data on through three member buffers, so
 * all shards of one stage must finish before the next stage starts. The two subclasses differ only
 * in the filter product: the float one splits the rows among shards, while the quantized one does
 * the whole batch on the last shard.
 */
#include "speech/engines/net/impl/convolution_layer.h"

#include <algorithm>

#include "speech/engines/net/impl/layer_steps.h"
#include "speech/engines/net/impl/weight_columns.h"
#include "speech/engines/net/layer_compute.h"
#include "speech/engines/net/profiling_event.h"

namespace qel {
QEL_LAYER_BUILD_BEGIN

namespace {

// Range kind of the filter product.
constexpr int32_t kFilterProductRange = 16;

}  // namespace

// The work buffers are sized once from max_batch_size, so a later batch_count must not exceed it.
// Patches and filter outputs both hold one row per batch and position, batch first.
ConvolutionLayer::ConvolutionLayer(const ConvolutionLayerConfig& config, int32_t max_batch_size,
                                   std::vector<Connection*>* connections, int32_t layer_mode,
                                   int32_t frame_count, int32_t id)
    : StatelessLayer(config.fields.n_inputs, config.fields.n_outputs, frame_count, layer_mode,
                     max_batch_size, id, config.fields.input_connection_ids,
                     config.fields.n_input_connections, connections),
      config_(config),
      input_sum_(layer_steps::Elements(max_batch_size, config.fields.n_inputs, 1)),
      patches_(layer_steps::Elements(max_batch_size, config.fields.n_convolutions,
                       config.fields.filter_dimension)),
      filter_outputs_(layer_steps::Elements(max_batch_size, config.fields.n_convolutions,
                              config.fields.n_filters)) {}

// One call does one shard's part of one stage. Only stages 0 and 3 touch the frame's input and
// output rows; the middle two work on the member buffers alone, which hold a single frame at a
// time.
void ConvolutionLayer::ComputeStage(int32_t stage, int32_t batch_count,
                                    const int32_t* batch_in_use, int32_t shard,
                                    int32_t shard_count, int32_t frame, ProfilingEvent* event) {
  switch (stage) {
    case 0:
      SumInputs(batch_count, shard, shard_count, frame);
      break;
    case 1:
      ExtractPatches(batch_count, batch_in_use, shard, shard_count);
      break;
    case 2:
      ApplyFilters(batch_count, batch_in_use, shard, shard_count, event);
      break;
    case 3:
      MaxPool(batch_count, batch_in_use, shard, shard_count, frame);
      break;
    default:
      QEL_LAYER_FATAL() << "Unexpected stage index: " << stage;
  }
}

// Shards split the columns, not the batches: each shard walks every batch but writes only its own
// columns, so shards never write the same element. Batches not in use are summed too.
void ConvolutionLayer::SumInputs(int32_t batch_count, int32_t shard, int32_t shard_count,
                                 int32_t frame) {
  const ShardRange columns = SplitShard(input_size_, shard, shard_count);
  for (int32_t b = 0; b < batch_count; ++b) {
    float* sum = input_sum_.data() + static_cast<int64_t>(b) * input_size_ + columns.start;
    // The buffer still holds the previous call's sums, so it is cleared before adding. With no
    // inputs the sum stays zero.
    std::fill_n(sum, columns.count, 0.0f);
    for (const auto& [id, buffer] : inputs_) {
      const float* in = InputRow(buffer, frame) + static_cast<int64_t>(b) * input_size_ +
                        columns.start;
      for (int32_t j = 0; j < columns.count; ++j) sum[j] += in[j];
    }
  }
}

// Patch c starts at column c, so neighbours overlap in all but one value. With a width of 3 and 4
// positions the patches cover columns 0-2, 1-3, 2-4 and 3-5, so the input needs at least positions
// + width - 1 = 6 columns.
void ConvolutionLayer::ExtractPatches(int32_t batch_count, const int32_t* batch_in_use,
                                      int32_t shard, int32_t shard_count) {
  const int32_t positions = fields().n_convolutions;
  const int32_t width = fields().filter_dimension;
  const ShardRange range = SplitShard(positions, shard, shard_count);
  for (int32_t b = 0; b < batch_count; ++b) {
    // The patches of a batch not in use keep their old contents, so later stages must not rely on
    // them.
    if (batch_in_use[b] == 0) continue;
    const float* sum = input_sum_.data() + static_cast<int64_t>(b) * input_size_;
    for (int32_t c = range.start; c < range.start + range.count; ++c) {
      std::copy_n(sum + c, width,
                  patches_.data() + (static_cast<int64_t>(b) * positions + c) * width);
    }
  }
}

// Adds in place, so it must run exactly once per row, after the product. Row r belongs to batch r
// / n_convolutions: with 4 positions, row 6 is in batch 1.
void ConvolutionLayer::AddBiases(const int32_t* batch_in_use, int32_t start, int32_t count) {
  const int32_t filters = fields().n_filters;
  for (int32_t r = start; r < start + count; ++r) {
    if (batch_in_use[r / fields().n_convolutions] == 0) continue;
    float* row = filter_outputs_.data() + static_cast<int64_t>(r) * filters;
    for (int32_t k = 0; k < filters; ++k) row[k] += fields().biases[k];
  }
}

// Each output row takes the maximum, filter by filter, of `pool` consecutive filter rows, and
// groups do not overlap. With 2 batches, 4 positions and a pool of 2 there are 4 output rows; p =
// 3 reads rows 6 and 7, in batch 2 * 3 / 4 = 1. A group stays inside one batch when n_convolutions
// is a multiple of the pool.
void ConvolutionLayer::MaxPool(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                               int32_t shard_count, int32_t frame) {
  const int32_t filters = fields().n_filters;
  const int32_t pool = fields().pooling_dimension;
  const int32_t pooled_rows = batch_count * fields().n_convolutions / pool;
  const ShardRange range = SplitShard(pooled_rows, shard, shard_count);
  float* out = OutputRow(frame);
  for (int32_t p = range.start; p < range.start + range.count; ++p) {
    float* pooled = out + static_cast<int64_t>(p) * filters;
    // Starting from zero also rectifies: -2 and -0.5 pool to 0. Filling before the check below
    // gives batches not in use zero outputs rather than old values.
    std::fill_n(pooled, filters, 0.0f);
    if (batch_in_use[pool * p / fields().n_convolutions] == 0) continue;
    for (int32_t i = 0; i < pool; ++i) {
      const float* row = filter_outputs_.data() + (static_cast<int64_t>(pool) * p + i) * filters;
      for (int32_t k = 0; k < filters; ++k) {
        if (pooled[k] < row[k]) pooled[k] = row[k];
      }
    }
    // Capping after the maximum gives the same result as capping each row first: 0.4 and 1.7 pool
    // to 1 either way.
    if (fields().activation == RECTIFIED_LINEAR_1) {
      for (int32_t k = 0; k < filters; ++k) pooled[k] = std::min(pooled[k], 1.0f);
    }
  }
}

FloatConvolutionLayer::FloatConvolutionLayer(const ConvolutionLayerConfig& config,
                                             int32_t max_batch_size,
                                             std::vector<Connection*>* connections,
                                             int32_t layer_mode, int32_t frame_count,
                                             int32_t id)
    : ConvolutionLayer(config, max_batch_size, connections, layer_mode, frame_count, id) {}

// Multiplies the shard's rows as one block that may cross batches. Rows of batches not in use are
// multiplied as well, but their results get no biases and are skipped by the pooling.
void FloatConvolutionLayer::ApplyFilters(int32_t batch_count, const int32_t* batch_in_use,
                                         int32_t shard, int32_t shard_count,
                                         ProfilingEvent* event) {
  const int32_t width = fields().filter_dimension;
  const int32_t filters = fields().n_filters;
  const ShardRange rows = SplitShard(batch_count * fields().n_convolutions, shard, shard_count);
  if (rows.count == 0) return;
  const QelMatrix& matrix = *fields().filter_matrix;
  float range[2];
  // The range is requested only when there is an event to record it; otherwise the array stays
  // unset and is not read.
  Multiply(matrix.layout() == 1, WeightColumns(matrix, width, filters, 0, filters),
           DenseBlock(patches_.data() + static_cast<int64_t>(rows.start) * width, rows.count,
                      width),
           DenseBlock(filter_outputs_.data() + static_cast<int64_t>(rows.start) * filters,
                      rows.count, filters),
           event != nullptr ? range : nullptr);
  if (event != nullptr) event->RecordRange(kFilterProductRange, range, -1);
  AddBiases(batch_in_use, rows.start, rows.count);
}

// The base class is built first, so patches_ already has its final size here, and each float patch
// value gets one quantized slot.
QuantizedConvolutionLayer::QuantizedConvolutionLayer(const ConvolutionLayerConfig& config,
                                                     int32_t max_batch_size,
                                                     std::vector<Connection*>* connections,
                                                     int32_t layer_mode, int32_t frame_count,
                                                     int32_t id)
    : ConvolutionLayer(config, max_batch_size, connections, layer_mode, frame_count, id),
      quantized_patches_(patches_.size()) {}

void QuantizedConvolutionLayer::ApplyFilters(int32_t batch_count, const int32_t* batch_in_use,
                                             int32_t shard, int32_t shard_count,
                                             ProfilingEvent* /*event*/) {
  // The quantized patches serve the whole layer: the last shard does it all.
  if (shard != shard_count - 1 || batch_count <= 0) return;
  const int32_t width = fields().filter_dimension;
  const int32_t filters = fields().n_filters;
  const int32_t rows = batch_count * fields().n_convolutions;
  const int64_t values = static_cast<int64_t>(rows) * width;
  // A product with all-zero patches is zero, so quantizing and multiplying are skipped. The test
  // covers every row, so old values left in a batch not in use can still lead to the full path.
  if (layer_steps::AllZero(patches_.data(), values)) {
    std::fill_n(filter_outputs_.begin(), static_cast<int64_t>(rows) * filters, 0.0f);
  } else {
    const QelMatrix& matrix = *fields().filter_matrix;
    float in_min = 0.0f;
    float in_max = 0.0f;
    // One in_min and in_max pair comes back for the whole batch, and the multiply needs it to
    // interpret the quantized patches.
    QEL_LAYER_BUILD::QuantizeBatches(patches_.data(), static_cast<int>(values), 100.0f,
                                     batch_count, batch_in_use, quantized_patches_.data(),
                                     &in_min, &in_max, matrix.quantization_type());
    QEL_LAYER_BUILD::QuantizedMatMul(matrix.layout() == 1, false, false, filters, rows, width,
                                     matrix.values(), matrix.range_min(), matrix.range_max(),
                                     quantized_patches_.data(), in_min, in_max,
                                     filter_outputs_.data(), matrix.quantization_type());
  }
  // Both branches need the biases: after a zero product, a bias of 0.25 gives an output of 0.25.
  AddBiases(batch_in_use, 0, rows);
}

QEL_LAYER_BUILD_END
}  // namespace qel
