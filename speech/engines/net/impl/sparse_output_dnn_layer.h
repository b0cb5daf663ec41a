// The sparse-output dense layer of a layer build: its dense base describes a fully connected
// layer over `n_outputs` dense outputs, of which the layer computes only those the caller
// asks for. For every frame and batch entry the caller writes `n_sparse_outputs` dense output
// indices into the layer's index buffer (reached through `AuxiliaryOutput`, or the engine's
// GetAuxBuffer by layer name, as int32 values behind the float pointer); position k of the
// entry's output row gets the dense layer's value at index k. The row of (frame f, entry b)
// starts (b + max_batch_size * f) * n_sparse_outputs entries in; the buffer holds every frame
// of the output buffer and regrows with it. An index outside [0, n_outputs) yields 0 in its
// position and is logged at ERROR once per layer. Stage 0 runs in the last shard; sigmoid and
// tanh run as a second stage over rows. `LOG_SOFTMAX` is refused; `SOFTMAX` applies nothing.
// The configuration must outlive the layer and be checked first (CheckLayerConfig). One
// engine thread drives the layer.
#ifndef SPEECH_ENGINES_NET_IMPL_SPARSE_OUTPUT_DNN_LAYER_H_
#define SPEECH_ENGINES_NET_IMPL_SPARSE_OUTPUT_DNN_LAYER_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "speech/engines/net/impl/layer_build.h"
#include "speech/engines/net/impl/layer_steps.h"
#include "speech/engines/net/impl/stateless_layer.h"
#include "speech/engines/net/layer_configs.h"
#include "speech/engines/net/network_config.h"

namespace qel {
QEL_LAYER_BUILD_BEGIN

class SparseOutputDnnLayer : public StatelessLayer {
 public:
  // Takes over the connection records; fatal ("config_.base_config.version > 1", and
  // "SparseOutputDnnLayer cannot have softmax activation." for LOG_SOFTMAX).
  SparseOutputDnnLayer(const SparseOutputDnnLayerConfig& config, int32_t max_batch_size,
                       std::vector<Connection*>* connections, int32_t layer_mode,
                       int32_t frame_count, int32_t id);

  // Stage 0 ComputeSparseOutputs, stage 1 sigmoid or tanh; another stage is fatal.
  void ComputeStage(int32_t stage, int32_t batch_count, const int32_t* batch_in_use,
                    int32_t shard, int32_t shard_count, int32_t frame,
                    ProfilingEvent* event) override;
  // 2 for SIGMOID and TANH, else 1.
  int32_t StageCount() const override;
  bool SetFrameCount(int32_t frame_count, int32_t reset) override;
  // The index buffer; `size` gets frame count x max_batch_size x n_sparse_outputs.
  float* AuxiliaryOutput(int32_t* size) override { return GetAuxBuffer(size); }
  float* GetAuxBuffer(int32_t* size);

  int32_t GetDenseOutputCount() const { return base().n_outputs; }
  // The indices of (frame, batch_index); fatal ("batch_index < max_batch_size_") past the
  // batch size.
  const int32_t* GetSparseOutputIndices(int32_t frame, int32_t batch_index) const;
  // `index` when it names a dense output, else -1 (logged once per layer). Not fatal: the
  // caller writes the indices, and a bad one must not end the process; its output is 0.
  int32_t CheckSparseOutputIndex(int32_t index);

 protected:
  const DnnLayerConfigFields& base() const { return config_.base_config.fields; }
  // Adds the products of the bound inputs to the requested positions of the rows in use.
  virtual void AccumulateProducts(int32_t batch_count, const int32_t* batch_in_use,
                                  int32_t frame) = 0;
  // Calls add(b, k, index) for every position k of every row b in use whose index names a
  // dense output.
  template <typename Add>
  void ForEachRequested(int32_t batch_count, const int32_t* batch_in_use, int32_t frame,
                        Add add) {
    for (int32_t b = 0; b < batch_count; ++b) {
      if (batch_in_use[b] == 0) continue;
      const int32_t* indices = GetSparseOutputIndices(frame, b);
      for (int32_t k = 0; k < output_size_; ++k) {
        const int32_t index = CheckSparseOutputIndex(indices[k]);
        if (index >= 0) add(b, k, index);
      }
    }
  }

  const SparseOutputDnnLayerConfig& config_;
  std::map<int32_t, const QelMatrix*> weights_;

 private:
  void ComputeSparseOutputs(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                            int32_t shard_count, int32_t frame);

  layer_steps::FrameRows<int32_t> indices_;
  std::atomic<bool> index_logged_{false};
};

class FloatSparseOutputDnnLayer : public SparseOutputDnnLayer {
 public:
  static constexpr int32_t kWeightType = TYPE_FLOAT;
  FloatSparseOutputDnnLayer(const SparseOutputDnnLayerConfig& config, int32_t max_batch_size,
                            std::vector<Connection*>* connections, int32_t layer_mode,
                            int32_t frame_count, int32_t id);

 protected:
  void AccumulateProducts(int32_t batch_count, const int32_t* batch_in_use,
                          int32_t frame) override;
};

class QuantizedSparseOutputDnnLayer : public SparseOutputDnnLayer {
 public:
  static constexpr int32_t kWeightType = TYPE_UINT8;
  QuantizedSparseOutputDnnLayer(const SparseOutputDnnLayerConfig& config,
                                int32_t max_batch_size, std::vector<Connection*>* connections,
                                int32_t layer_mode, int32_t frame_count, int32_t id);

 protected:
  void AccumulateProducts(int32_t batch_count, const int32_t* batch_in_use,
                          int32_t frame) override;

 private:
  // The n_inputs codes of dense output `index`: in place for layout 1, gathered into
  // `gathered_row_` for layout 0.
  const uint8_t* GetQuantizedRow(const QelMatrix& matrix, int32_t index);

  std::vector<uint8_t> quantized_input_;  // n_inputs x max_batch_size
  std::vector<uint8_t> gathered_row_;     // n_inputs
};

QEL_LAYER_BUILD_END
}  // namespace qel

#endif  // SPEECH_ENGINES_NET_IMPL_SPARSE_OUTPUT_DNN_LAYER_H_
