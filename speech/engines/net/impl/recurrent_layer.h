// The recurrent layer of a layer build: a fully connected layer that also feeds back its own
// previous output, out_t = activation(biases + the sum over inputs of x W + h_(t-1) R), with
// LINEAR or RECTIFIED_LINEAR (another activation is fatal at the first stage 0). h, one row
// per batch entry, lives in the engine's state block and carries over between calls until
// the entry or the engine is reset; an entry not in use keeps its h. Stage 0
// (`ComputeOutputs`) forms the outputs, stage 1 (`SaveState`) copies the rows in use into h,
// so the next frame sees them. `FloatRecurrentLayer` splits the output columns among the
// shards and reports ranges (kind 17 per connection, 18 for the recurrent product);
// `QuantizedRecurrentLayer` works in the last shard and skips an all-zero input frame or h.
// The configuration must outlive the layer and be checked first (CheckLayerConfig). One
// engine thread drives the layer; the shards of one stage may run at once.
#ifndef SPEECH_ENGINES_NET_IMPL_RECURRENT_LAYER_H_
#define SPEECH_ENGINES_NET_IMPL_RECURRENT_LAYER_H_

#include <cstddef>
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

class RecurrentLayer : public ConnectedLayer {
 public:
  // Takes over the connection records; fatal ("config_.version > 1").
  RecurrentLayer(const RecurrentLayerConfig& config, int32_t max_batch_size,
                 std::vector<Connection*>* connections, int32_t layer_mode, int32_t frame_count,
                 int32_t id);

  bool HasState() const override { return true; }
  // 4 x max_batch_size x n_outputs bytes, raised to a multiple of 16.
  size_t StateSize() const override;
  void SetState(void* state) override;
  // Zeroes h and the whole output buffer; fatal before SetState.
  void ResetState() override;
  // Zeroes entry `index`'s h and its output row in every frame; fatal outside
  // [0, max_batch_size).
  void ResetBatchState(int32_t index) override;
  // Stage 0 ComputeOutputs, stage 1 SaveState; another stage is fatal.
  void ComputeStage(int32_t stage, int32_t batch_count, const int32_t* batch_in_use,
                    int32_t shard, int32_t shard_count, int32_t frame,
                    ProfilingEvent* event) override;
  int32_t StageCount() const override { return 2; }

  virtual void ComputeOutputs(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                              int32_t shard_count, int32_t frame, ProfilingEvent* event) = 0;
  void SaveState(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                 int32_t shard_count, int32_t frame);

 protected:
  // Fatal unless the activation is LINEAR or RECTIFIED_LINEAR.
  void CheckActivation() const;
  void Rectify(int32_t batch_count, int32_t start, int32_t count, float* out) const;

  const RecurrentLayerConfig& config_;
  int32_t state_floats_;  // max_batch_size x n_outputs
  std::map<int32_t, const QelMatrix*> weights_;
  float* hidden_state_ = nullptr;  // in the state block
};

class FloatRecurrentLayer : public RecurrentLayer {
 public:
  static constexpr int32_t kWeightType = TYPE_FLOAT;
  FloatRecurrentLayer(const RecurrentLayerConfig& config, int32_t max_batch_size,
                      std::vector<Connection*>* connections, int32_t layer_mode,
                      int32_t frame_count, int32_t id);
  void ComputeOutputs(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                      int32_t shard_count, int32_t frame, ProfilingEvent* event) override;
};

class QuantizedRecurrentLayer : public RecurrentLayer {
 public:
  static constexpr int32_t kWeightType = TYPE_UINT8;
  QuantizedRecurrentLayer(const RecurrentLayerConfig& config, int32_t max_batch_size,
                          std::vector<Connection*>* connections, int32_t layer_mode,
                          int32_t frame_count, int32_t id);
  void ComputeOutputs(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                      int32_t shard_count, int32_t frame, ProfilingEvent* event) override;

 private:
  std::vector<float> product_;            // n_outputs x max_batch_size
  std::vector<uint8_t> quantized_input_;  // n_inputs x max_batch_size
  std::vector<uint8_t> quantized_state_;  // n_outputs x max_batch_size
};

QEL_LAYER_BUILD_END
}  // namespace qel

#endif  // SPEECH_ENGINES_NET_IMPL_RECURRENT_LAYER_H_
