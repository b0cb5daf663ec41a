// The SVDF layer of a layer build: a filter over the last `memory_size` (M) frames factored
// into a feature part and a time part. Each of F = n_outputs x rank filters (filter
// f = r x n_outputs + o) turns the frame's inputs into one activation (feature weights); the
// activation becomes the newest of that filter's M remembered activations; the memory is
// weighed against the filter's time weights; and the rank filters of each output are summed
// with its bias, then activated. The memory of every batch entry lives in the engine's state
// block (entry b, filter f: M floats from (b x F + f) x M, position M - 1 the newest) and
// persists between calls; an entry not in use keeps its memory and its output row. Stages:
// 0 `ComputeFeatures`, 1 `UpdateMemory` (last shard), 2 `ComputeTimeProducts`,
// 3 `ReduceRanks`, and 4 the activation for all but LINEAR. `FloatSvdfLayer` computes with
// float weights and reports ranges (kind 14 per connection, kind 15 for the time products,
// taken at the start of stage 3 once every shard of stage 2 is done); `QuantizedSvdfLayer`
// multiplies 8-bit feature weights in the last shard and reads time weights expanded once.
// The configuration must outlive the layer and be checked first (CheckLayerConfig). One
// engine thread drives the layer; the shards of one stage may run at once.
#ifndef SPEECH_ENGINES_NET_IMPL_SVDF_LAYER_H_
#define SPEECH_ENGINES_NET_IMPL_SVDF_LAYER_H_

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

class SvdfLayer : public ConnectedLayer {
 public:
  // Takes over the connection records; fatal ("config_.version > 1").
  SvdfLayer(const SvdfLayerConfig& config, int32_t max_batch_size,
            std::vector<Connection*>* connections, int32_t layer_mode, int32_t frame_count,
            int32_t id);

  bool HasState() const override { return true; }
  // 4 x max_batch_size x M x F bytes, raised to a multiple of 16.
  size_t StateSize() const override;
  void SetState(void* state) override;
  // Zeroes the memory and the whole output buffer; fatal before SetState.
  void ResetState() override;
  // Zeroes entry `index`'s memory and its output row in every frame; fatal outside
  // [0, max_batch_size).
  void ResetBatchState(int32_t index) override;
  void ComputeStage(int32_t stage, int32_t batch_count, const int32_t* batch_in_use,
                    int32_t shard, int32_t shard_count, int32_t frame,
                    ProfilingEvent* event) override;
  // 4 for LINEAR, 5 for activations 1 to 5; another activation is fatal
  // ("Unexpected activation function: ").
  int32_t StageCount() const override;

  virtual void ComputeFeatures(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                               int32_t shard_count, int32_t frame, ProfilingEvent* event) = 0;
  void UpdateMemory(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                    int32_t shard_count, int32_t frame);
  virtual void ComputeTimeProducts(int32_t batch_count, const int32_t* batch_in_use,
                                   int32_t shard, int32_t shard_count) = 0;
  void ReduceRanks(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                   int32_t shard_count, int32_t frame);

 protected:
  // The range of the time products over the call's rows, reported by the float class.
  virtual void RecordTimeRange(int32_t /*batch_count*/, ProfilingEvent* /*event*/) {}
  // Calls product(b, f) for every pair (b, f) of this shard's part of batch_count x F whose
  // entry is in use.
  template <typename Product>
  void ForEachPair(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                   int32_t shard_count, Product product) const;
  const float* MemoryRow(int32_t b, int32_t f) const {
    return memory_ + (static_cast<int64_t>(b) * filter_count_ + f) * memory_size();
  }
  int32_t memory_size() const { return config_.fields.memory_size; }

  const SvdfLayerConfig& config_;
  int32_t filter_count_;  // F = n_outputs x rank
  std::map<int32_t, const QelMatrix*> weights_;
  float* memory_ = nullptr;                 // in the state block
  std::vector<float> filter_activations_;   // max_batch_size x F: a, then p
  std::vector<float> scratch_;              // max_batch_size x n_outputs, for the softmax
};

class FloatSvdfLayer : public SvdfLayer {
 public:
  static constexpr int32_t kWeightType = TYPE_FLOAT;
  FloatSvdfLayer(const SvdfLayerConfig& config, int32_t max_batch_size,
                 std::vector<Connection*>* connections, int32_t layer_mode, int32_t frame_count,
                 int32_t id);
  void ComputeFeatures(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                       int32_t shard_count, int32_t frame, ProfilingEvent* event) override;
  void ComputeTimeProducts(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                           int32_t shard_count) override;

 protected:
  void RecordTimeRange(int32_t batch_count, ProfilingEvent* event) override;
};

class QuantizedSvdfLayer : public SvdfLayer {
 public:
  static constexpr int32_t kWeightType = TYPE_UINT8;
  QuantizedSvdfLayer(const SvdfLayerConfig& config, int32_t max_batch_size,
                     std::vector<Connection*>* connections, int32_t layer_mode,
                     int32_t frame_count, int32_t id);
  void ComputeFeatures(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                       int32_t shard_count, int32_t frame, ProfilingEvent* event) override;
  // Sums each memory row against the filter's expanded time weights, read in place (strided
  // for layout 0), in blocks of eight products and then one at a time.
  void ComputeTimeProducts(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                           int32_t shard_count) override;

 private:
  std::vector<float> dequantized_time_weights_;  // F x M as stored
  std::vector<uint8_t> quantized_input_;         // max_batch_size x n_inputs
  std::vector<float> product_;                   // max_batch_size x F
};

QEL_LAYER_BUILD_END
}  // namespace qel

#endif  // SPEECH_ENGINES_NET_IMPL_SVDF_LAYER_H_
