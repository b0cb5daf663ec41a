#include "speech/engines/net/impl/dnn_layer.h"

#include <algorithm>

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
    : Layer(config.fields.n_inputs, config.fields.n_outputs, frame_count, layer_mode,
            max_batch_size, id),
      config_(config),
      scratch_(static_cast<size_t>(max_batch_size) * config.fields.n_outputs) {
  for (int16_t i = 0; i < config.fields.n_input_connections; ++i) {
    input_ids_.push_back(config.fields.input_connection_ids[i]);
  }
  connections_ = *connections;
  connections->clear();
  if (!(config_.fields.version > 1)) QEL_LAYER_FATAL() << "Check failed: config_.version > 1 ";
}

DnnLayer::~DnnLayer() {
  for (Connection* connection : connections_) delete connection;
}

int32_t DnnLayer::StageCount() const {
  switch (config_.fields.activation) {
    case LOG_SOFTMAX:
    case SIGMOID:
    case TANH:
    case SOFTMAX:
      return 2;
    default:
      return 1;
  }
}

void DnnLayer::ComputeStage(int32_t stage, int32_t batch_count, const int32_t* batch_in_use,
                            int32_t shard, int32_t shard_count, int32_t frame,
                            ProfilingEvent* event) {
  if (stage == 0) {
    ComputeAffine(batch_count, batch_in_use, shard, shard_count, frame, event);
    return;
  }
  if (stage != 1) QEL_LAYER_FATAL() << "Unexpected stage index: " << stage;
  const int32_t n = output_size_;
  switch (config_.fields.activation) {
    case LOG_SOFTMAX:
    case SOFTMAX:
      ApplySoftmax(batch_count, batch_in_use, shard, shard_count, frame, n, max_batch_size_,
                   config_.fields.activation == SOFTMAX ? 1 : 0, OutputBuffer(),
                   scratch_.data());
      break;
    case SIGMOID:
      ApplySigmoid(batch_count, batch_in_use, shard, shard_count, frame, n, max_batch_size_,
                   OutputBuffer());
      break;
    case TANH:
      ApplyTanh(batch_count, batch_in_use, shard, shard_count, frame, n, max_batch_size_,
                OutputBuffer());
      break;
    default:
      break;
  }
}

void DnnLayer::SetBiases(int32_t batch_count, const int32_t* batch_in_use, int32_t start,
                         int32_t count, float* out) const {
  const float* biases = config_.fields.biases + start;
  for (int32_t r = 0; r < batch_count; ++r) {
    if (batch_in_use[r] == 0) continue;
    std::copy(biases, biases + count, out + static_cast<int64_t>(r) * output_size_ + start);
  }
}

void DnnLayer::Rectify(int32_t batch_count, int32_t start, int32_t count, float* out) const {
  if (config_.fields.activation != RECTIFIED_LINEAR) return;
  for (int32_t r = 0; r < batch_count; ++r) {
    float* row = out + static_cast<int64_t>(r) * output_size_ + start;
    for (int32_t j = 0; j < count; ++j) {
      if (row[j] < 0.0f) row[j] = 0.0f;
    }
  }
}

FloatDnnLayer::FloatDnnLayer(const DnnLayerConfig& config, int32_t max_batch_size,
                             std::vector<Connection*>* connections, int32_t layer_mode,
                             int32_t frame_count, int32_t id)
    : DnnLayer(config, max_batch_size, connections, layer_mode, frame_count, id) {
  for (int16_t i = 0; i < config.fields.n_input_connections; ++i) {
    weights_[config.fields.input_connection_ids[i]] = &config.fields.weight_matrices[i];
  }
}

void FloatDnnLayer::ComputeAffine(int32_t batch_count, const int32_t* batch_in_use,
                                  int32_t shard, int32_t shard_count, int32_t frame,
                                  ProfilingEvent* event) {
  const ShardRange columns = SplitShard(output_size_, shard, shard_count);
  if (columns.count == 0) return;
  float* out = OutputRow(frame);
  SetBiases(batch_count, batch_in_use, columns.start, columns.count, out);
  const MatrixBlock out_block{out,           output_size_, batch_count, columns.start, 0,
                              columns.count, batch_count};
  for (const auto& [id, buffer] : inputs_) {
    const auto weights = weights_.find(id);
    if (weights == weights_.end()) continue;  // not a configured connection
    const QelMatrix& matrix = *weights->second;
    const MatrixBlock in = DenseBlock(const_cast<float*>(InputRow(buffer, frame)), batch_count,
                                      input_size_);
    float range[2];
    MultiplyAccumulate(matrix.layout() == 1,
                       WeightColumns(matrix, input_size_, output_size_, columns.start,
                                     columns.count),
                       in, out_block, event != nullptr ? range : nullptr);
    if (event != nullptr) event->RecordRange(kDnnInputProductRange, range, id);
  }
  Rectify(batch_count, columns.start, columns.count, out);
}

QuantizedDnnLayer::QuantizedDnnLayer(const DnnLayerConfig& config, int32_t max_batch_size,
                                     std::vector<Connection*>* connections, int32_t layer_mode,
                                     int32_t frame_count, int32_t id)
    : DnnLayer(config, max_batch_size, connections, layer_mode, frame_count, id),
      quantized_input_(static_cast<size_t>(config.fields.n_inputs) * max_batch_size),
      product_(static_cast<size_t>(max_batch_size) * config.fields.n_outputs) {
  for (int16_t i = 0; i < config.fields.n_input_connections; ++i) {
    const QelMatrix& matrix = config.fields.weight_matrices[i];
    weights_[config.fields.input_connection_ids[i]] = &matrix;
    transposed_[config.fields.input_connection_ids[i]] = matrix.layout() == 1;
  }
}

void QuantizedDnnLayer::ComputeAffine(int32_t batch_count, const int32_t* batch_in_use,
                                      int32_t shard, int32_t shard_count, int32_t frame,
                                      ProfilingEvent* /*event*/) {
  // The quantized input and product serve the whole layer: the last shard does it all.
  if (shard != shard_count - 1) return;
  float* out = OutputRow(frame);
  SetBiases(batch_count, batch_in_use, 0, output_size_, out);
  if (batch_count > 0) {
    const int32_t values = batch_count * input_size_;
    for (const auto& [id, buffer] : inputs_) {
      const auto weights = weights_.find(id);
      if (weights == weights_.end()) continue;  // not a configured connection
      const QelMatrix& matrix = *weights->second;
      const float* in = InputRow(buffer, frame);
      if (std::all_of(in, in + values, [](float v) { return v == 0.0f; })) continue;
      float in_min = 0.0f;
      float in_max = 0.0f;
      QEL_LAYER_BUILD::QuantizeBatches(in, values, 100.0f, batch_count, batch_in_use,
                                       quantized_input_.data(), &in_min, &in_max,
                                       matrix.quantization_type());
      QEL_LAYER_BUILD::QuantizedMatMul(transposed_.at(id), false, false, output_size_,
                                       batch_count, input_size_, matrix.values(),
                                       matrix.range_min(), matrix.range_max(),
                                       quantized_input_.data(), in_min, in_max, product_.data(),
                                       matrix.quantization_type());
      const int32_t outputs = batch_count * output_size_;
      for (int32_t i = 0; i < outputs; ++i) out[i] += product_[i];
    }
  }
  Rectify(batch_count, 0, output_size_, out);
}

QEL_LAYER_BUILD_END
}  // namespace qel
