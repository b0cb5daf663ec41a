// The dense layer with an auxiliary input: the dense layer of dnn_layer.h on the record's
// `base_dnn`, plus aux x A, where aux is a row of `n_auxiliary` floats per frame and batch
// entry that the caller writes into a buffer the layer owns (reached through
// `AuxiliaryOutput`, or the engine's GetAuxBuffer by layer name) and A is the
// `n_auxiliary` x `n_outputs` auxiliary matrix. The auxiliary row of frame f and entry b
// starts (f * batch_count + b) * n_auxiliary floats into the buffer, batch_count being that
// of the Compute call. The buffer holds every frame of the output buffer and regrows with it
// in SetFrameCount; the layer never clears it. The configuration must outlive the layer and
// be checked first (CheckLayerConfig). One engine thread drives the layer; the float class's
// shards may run at once.
#ifndef SPEECH_ENGINES_NET_IMPL_DNN_WITH_AUX_INPUT_LAYER_H_
#define SPEECH_ENGINES_NET_IMPL_DNN_WITH_AUX_INPUT_LAYER_H_

#include <cstdint>
#include <vector>

#include "speech/engines/net/impl/dnn_layer.h"
#include "speech/engines/net/impl/layer_build.h"
#include "speech/engines/net/impl/layer_steps.h"
#include "speech/engines/net/layer_configs.h"

namespace qel {
QEL_LAYER_BUILD_BEGIN

class FloatDnnWithAuxInputLayer : public FloatDnnLayer {
 public:
  // Fatal ("config_.version > 1", "config.weight_type == config.base_dnn.weight_type").
  FloatDnnWithAuxInputLayer(const DnnWithAuxInputLayerConfig& config, int32_t max_batch_size,
                            std::vector<Connection*>* connections, int32_t layer_mode,
                            int32_t frame_count, int32_t id);
  // The dense stage 0 with the auxiliary product (range kind 13) before the rectification.
  void ComputeAffine(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                     int32_t shard_count, int32_t frame, ProfilingEvent* event) override;
  bool SetFrameCount(int32_t frame_count, int32_t reset) override;
  // The auxiliary buffer; `size` gets n_auxiliary.
  float* AuxiliaryOutput(int32_t* size) override { return GetAuxBuffer(size); }
  float* GetAuxBuffer(int32_t* size);

 private:
  const DnnWithAuxInputLayerConfig& aux_config_;
  layer_steps::FrameRows<float> aux_input_;
};

class QuantizedDnnWithAuxInputLayer : public QuantizedDnnLayer {
 public:
  QuantizedDnnWithAuxInputLayer(const DnnWithAuxInputLayerConfig& config,
                                int32_t max_batch_size, std::vector<Connection*>* connections,
                                int32_t layer_mode, int32_t frame_count, int32_t id);
  // The quantized dense stage 0 with the auxiliary product, skipped for an all-zero frame.
  void ComputeAffine(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                     int32_t shard_count, int32_t frame, ProfilingEvent* event) override;
  bool SetFrameCount(int32_t frame_count, int32_t reset) override;
  float* AuxiliaryOutput(int32_t* size) override { return GetAuxBuffer(size); }
  float* GetAuxBuffer(int32_t* size);

 private:
  const DnnWithAuxInputLayerConfig& aux_config_;
  layer_steps::FrameRows<float> aux_input_;
  std::vector<uint8_t> quantized_aux_input_;  // max_batch_size x n_auxiliary
};

QEL_LAYER_BUILD_END
}  // namespace qel

#endif  // SPEECH_ENGINES_NET_IMPL_DNN_WITH_AUX_INPUT_LAYER_H_
