// The one-dimensional convolution layer with max pooling of a layer build. For every frame
// and batch entry in use it sums its inputs element by element, slides a window of
// `filter_dimension` values over the sum with step 1 to `n_convolutions` positions, applies
// `n_filters` filters with their biases to every window, and keeps, per filter, the largest
// of every `pooling_dimension` consecutive positions and 0; activation 6 also caps the pooled
// values at 1.0. Rows not in use pool to 0. Four stages: `SumInputs` (columns), then
// `ExtractPatches` (positions), `ApplyFilters` (position rows; the 8-bit class in the last
// shard, skipping the product when every patch is 0) and `MaxPool` (pooled rows).
// `FloatConvolutionLayer` uses float filters, `QuantizedConvolutionLayer` 8-bit ones. The
// configuration must outlive the layer and be checked first (CheckLayerConfig), which also
// requires that `pooling_dimension` divides `n_convolutions`. One engine thread drives the
// layer; the shards of one stage may run at once.
#ifndef SPEECH_ENGINES_NET_IMPL_CONVOLUTION_LAYER_H_
#define SPEECH_ENGINES_NET_IMPL_CONVOLUTION_LAYER_H_

#include <cstdint>
#include <vector>

#include "speech/engines/net/impl/layer_build.h"
#include "speech/engines/net/impl/stateless_layer.h"
#include "speech/engines/net/layer_configs.h"
#include "speech/engines/net/network_config.h"

namespace qel {
QEL_LAYER_BUILD_BEGIN

class ConvolutionLayer : public StatelessLayer {
 public:
  // Takes over the connection records.
  ConvolutionLayer(const ConvolutionLayerConfig& config, int32_t max_batch_size,
                   std::vector<Connection*>* connections, int32_t layer_mode,
                   int32_t frame_count, int32_t id);

  // Stages 0 to 3 as above; another stage is fatal.
  void ComputeStage(int32_t stage, int32_t batch_count, const int32_t* batch_in_use,
                    int32_t shard, int32_t shard_count, int32_t frame,
                    ProfilingEvent* event) override;
  int32_t StageCount() const override { return 4; }

  virtual void ExtractPatches(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                              int32_t shard_count);
  virtual void ApplyFilters(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                            int32_t shard_count, ProfilingEvent* event) = 0;
  virtual void MaxPool(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                       int32_t shard_count, int32_t frame);

 protected:
  const ConvolutionLayerConfigFields& fields() const { return config_.fields; }
  // Adds the biases to the position rows [start, start + count) of rows in use.
  void AddBiases(const int32_t* batch_in_use, int32_t start, int32_t count);

  const ConvolutionLayerConfig& config_;
  std::vector<float> input_sum_;       // max_batch_size x n_inputs
  std::vector<float> patches_;         // (max_batch_size x n_convolutions) x filter_dimension
  std::vector<float> filter_outputs_;  // (max_batch_size x n_convolutions) x n_filters

 private:
  void SumInputs(int32_t batch_count, int32_t shard, int32_t shard_count, int32_t frame);
};

class FloatConvolutionLayer : public ConvolutionLayer {
 public:
  static constexpr int32_t kWeightType = TYPE_FLOAT;
  FloatConvolutionLayer(const ConvolutionLayerConfig& config, int32_t max_batch_size,
                        std::vector<Connection*>* connections, int32_t layer_mode,
                        int32_t frame_count, int32_t id);
  // Rows of the patches among the shards; range kind 16.
  void ApplyFilters(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                    int32_t shard_count, ProfilingEvent* event) override;
};

class QuantizedConvolutionLayer : public ConvolutionLayer {
 public:
  static constexpr int32_t kWeightType = TYPE_UINT8;
  QuantizedConvolutionLayer(const ConvolutionLayerConfig& config, int32_t max_batch_size,
                            std::vector<Connection*>* connections, int32_t layer_mode,
                            int32_t frame_count, int32_t id);
  void ApplyFilters(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                    int32_t shard_count, ProfilingEvent* event) override;

 private:
  std::vector<uint8_t> quantized_patches_;  // n_convolutions x max_batch_size x filter_dimension
};

QEL_LAYER_BUILD_END
}  // namespace qel

#endif  // SPEECH_ENGINES_NET_IMPL_CONVOLUTION_LAYER_H_
