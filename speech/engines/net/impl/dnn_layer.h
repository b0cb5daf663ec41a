// The dense (fully connected) layer of a layer build: for every frame and batch entry in use,
// output = activation(biases + the sum over its input connections of input x W), the
// connections taken in ascending id. `FloatDnnLayer` computes with float weights and splits
// the output columns among the shards; `QuantizedDnnLayer` quantizes each input frame to
// 8 bits and computes everything in the last shard. Sigmoid, tanh, softmax and log-softmax
// run as a second stage over rows; rectification is part of the first stage. The
// configuration and its matrices must outlive the layer and be checked first
// (CheckLayerConfig); the engine binds only configured connection ids. One engine thread
// drives the layer; the shards of one stage may run at once.
#ifndef SPEECH_ENGINES_NET_IMPL_DNN_LAYER_H_
#define SPEECH_ENGINES_NET_IMPL_DNN_LAYER_H_

#include <cstdint>
#include <map>
#include <vector>

#include "speech/engines/net/impl/layer_build.h"
#include "speech/engines/net/impl/stateless_layer.h"
#include "speech/engines/net/layer.h"
#include "speech/engines/net/layer_configs.h"
#include "speech/engines/net/network_config.h"

namespace qel {
QEL_LAYER_BUILD_BEGIN

class DnnLayer : public StatelessLayer {
 public:
  // Takes over the connection records; fatal ("config_.version > 1") for a version-1 record.
  DnnLayer(const DnnLayerConfig& config, int32_t max_batch_size,
           std::vector<Connection*>* connections, int32_t layer_mode, int32_t frame_count,
           int32_t id);

  // Stage 0 the affine part, stage 1 the row activation; another stage is fatal.
  void ComputeStage(int32_t stage, int32_t batch_count, const int32_t* batch_in_use,
                    int32_t shard, int32_t shard_count, int32_t frame,
                    ProfilingEvent* event) override;
  void ClearInputs() override { inputs_.clear(); }
  // 2 for the row activations (log-softmax, sigmoid, tanh, softmax), else 1.
  int32_t StageCount() const override;

  virtual void ComputeAffine(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                             int32_t shard_count, int32_t frame, ProfilingEvent* event) = 0;

 protected:
  // Columns [start, start + count) of the rows in use of `out` become the biases.
  void SetBiases(int32_t batch_count, const int32_t* batch_in_use, int32_t start, int32_t count,
                 float* out) const;
  // With RECTIFIED_LINEAR, negative values of columns [start, start + count) of every row
  // below `batch_count` become 0 (-0.0 stays).
  void Rectify(int32_t batch_count, int32_t start, int32_t count, float* out) const;

  const DnnLayerConfig& config_;
  std::vector<float> scratch_;  // max_batch_size x n_outputs, for the softmax
};

class FloatDnnLayer : public DnnLayer {
 public:
  static constexpr int32_t kWeightType = TYPE_FLOAT;
  FloatDnnLayer(const DnnLayerConfig& config, int32_t max_batch_size,
                std::vector<Connection*>* connections, int32_t layer_mode, int32_t frame_count,
                int32_t id);
  void ComputeAffine(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                     int32_t shard_count, int32_t frame, ProfilingEvent* event) override;

 protected:
  // Adds every bound input's product to columns [start, start + count) of the frame's rows
  // below `batch_count` in `out`, in ascending connection id, with range kind 12 records.
  void AccumulateInputs(int32_t batch_count, int32_t start, int32_t count, int32_t frame,
                        ProfilingEvent* event, float* out);
  // out[:, start:start + count) += in (batch_count rows of k) x `matrix` (k x n_outputs); with
  // an event, the product's range is recorded under `kind` and `id`.
  void AccumulateProduct(const QelMatrix& matrix, const float* in, int32_t k,
                         int32_t batch_count, int32_t start, int32_t count, int32_t kind,
                         int32_t id, ProfilingEvent* event, float* out) const;

 private:
  std::map<int32_t, const QelMatrix*> weights_;
};

class QuantizedDnnLayer : public DnnLayer {
 public:
  static constexpr int32_t kWeightType = TYPE_UINT8;
  QuantizedDnnLayer(const DnnLayerConfig& config, int32_t max_batch_size,
                    std::vector<Connection*>* connections, int32_t layer_mode,
                    int32_t frame_count, int32_t id);
  void ComputeAffine(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                     int32_t shard_count, int32_t frame, ProfilingEvent* event) override;

 protected:
  // Adds the quantized product of every bound input frame that is not all zero to the rows
  // below `batch_count` of `out`, in ascending connection id.
  void AccumulateInputs(int32_t batch_count, const int32_t* batch_in_use, int32_t frame,
                        float* out);

  std::vector<float> product_;  // max_batch_size x n_outputs

 private:
  std::vector<uint8_t> quantized_input_;  // n_inputs x max_batch_size
  std::map<int32_t, const QelMatrix*> weights_;
};

QEL_LAYER_BUILD_END
}  // namespace qel

#endif  // SPEECH_ENGINES_NET_IMPL_DNN_LAYER_H_
