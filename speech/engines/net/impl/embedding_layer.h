// The embedding layer of a layer build: its dense base describes a fully connected layer over
// `n_inputs` dense inputs (a vocabulary); each input connection instead brings
// `n_sparse_inputs` values per batch entry that name dense positions (the value plus one half,
// truncated toward zero), and the layer adds each named position's weight row to the biases,
// once per mention. A value that names no position (below 0, not below n_inputs, NaN or
// infinite) adds nothing and is logged at ERROR once per layer. Sigmoid, tanh, softmax and
// log-softmax run as a second stage over rows; rectification ends stage 0. `FloatEmbeddingLayer`
// splits the output columns among the shards; `QuantizedEmbeddingLayer` expands the looked-up
// 8-bit weights in the last shard. The configuration must outlive the layer and be checked
// first (CheckLayerConfig). One engine thread drives the layer; the shards of one stage may
// run at once.
#ifndef SPEECH_ENGINES_NET_IMPL_EMBEDDING_LAYER_H_
#define SPEECH_ENGINES_NET_IMPL_EMBEDDING_LAYER_H_

#include <atomic>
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

class EmbeddingLayer : public StatelessLayer {
 public:
  // Takes over the connection records; fatal ("config_.base_config.version > 1").
  EmbeddingLayer(const EmbeddingLayerConfig& config, int32_t max_batch_size,
                 std::vector<Connection*>* connections, int32_t layer_mode, int32_t frame_count,
                 int32_t id);

  // Stage 0 ComputeEmbeddings, stage 1 the row activation; another stage is fatal.
  void ComputeStage(int32_t stage, int32_t batch_count, const int32_t* batch_in_use,
                    int32_t shard, int32_t shard_count, int32_t frame,
                    ProfilingEvent* event) override;
  int32_t StageCount() const override;

  virtual void ComputeEmbeddings(int32_t batch_count, const int32_t* batch_in_use,
                                 int32_t shard, int32_t shard_count, int32_t frame) = 0;
  int32_t GetDenseInputCount() const { return base().n_inputs; }
  // The dense position that `value` names, or -1 (logged once per layer) when it names none.
  // This is the layer's sparse-index check (both bounds): it is not fatal because the values
  // are the caller's input and a bad one must not end the process, and it runs on the value in
  // double because NaN, infinities and values beyond int32 have no defined int conversion.
  int32_t DenseIndex(float value);

 protected:
  const DnnLayerConfigFields& base() const { return config_.base_config.fields; }
  // Columns [start, start + count) of the rows in use become the biases; Rectify zeroes the
  // negative values of those columns in every row below batch_count under RECTIFIED_LINEAR.
  void SetBiases(int32_t batch_count, const int32_t* batch_in_use, int32_t start, int32_t count,
                 float* out) const;
  void Rectify(int32_t batch_count, int32_t start, int32_t count, float* out) const;
  // Calls add(matrix, b, d) for every dense position d named in a row b in use of the frame,
  // over the bound inputs in ascending connection id and each row's values in order.
  template <typename Add>
  void ForEachPosition(int32_t batch_count, const int32_t* batch_in_use, int32_t frame,
                       Add add) {
    for (const auto& [id, buffer] : inputs_) {
      const auto weights = weights_.find(id);
      if (weights == weights_.end()) continue;  // not a configured connection
      const float* in = InputRow(buffer, frame);
      for (int32_t b = 0; b < batch_count; ++b) {
        if (batch_in_use[b] == 0) continue;
        for (int32_t k = 0; k < input_size_; ++k) {
          const int32_t d = DenseIndex(in[static_cast<int64_t>(b) * input_size_ + k]);
          if (d >= 0) add(*weights->second, b, d);
        }
      }
    }
  }

  const EmbeddingLayerConfig& config_;
  std::map<int32_t, const QelMatrix*> weights_;

 private:
  std::vector<float> scratch_;  // max_batch_size x n_outputs, for the softmax
  std::atomic<bool> index_logged_{false};
};

class FloatEmbeddingLayer : public EmbeddingLayer {
 public:
  static constexpr int32_t kWeightType = TYPE_FLOAT;
  FloatEmbeddingLayer(const EmbeddingLayerConfig& config, int32_t max_batch_size,
                      std::vector<Connection*>* connections, int32_t layer_mode,
                      int32_t frame_count, int32_t id);
  void ComputeEmbeddings(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                         int32_t shard_count, int32_t frame) override;
};

class QuantizedEmbeddingLayer : public EmbeddingLayer {
 public:
  static constexpr int32_t kWeightType = TYPE_UINT8;
  QuantizedEmbeddingLayer(const EmbeddingLayerConfig& config, int32_t max_batch_size,
                          std::vector<Connection*>* connections, int32_t layer_mode,
                          int32_t frame_count, int32_t id);
  void ComputeEmbeddings(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                         int32_t shard_count, int32_t frame) override;

 private:
  // The n_outputs codes of dense input `index` of `matrix`: in place for layout 0, gathered
  // into `gathered_column_` for layout 1.
  const uint8_t* GetQuantizedColumn(const QelMatrix& matrix, int32_t index);

  std::vector<uint8_t> gathered_column_;  // n_outputs
  std::vector<float> dequantized_row_;    // n_outputs
};

QEL_LAYER_BUILD_END
}  // namespace qel

#endif  // SPEECH_ENGINES_NET_IMPL_EMBEDDING_LAYER_H_
