// The long short-term memory layer of a layer build. Each of `n_cells` cells has input,
// forget and output gates with peephole weights on the cell state, an optional clip of the
// cell state and an optional projection of the block output to `n_outputs` values; coupled
// gates take the forget gate as 1 - the input gate. The cell state and the output state of
// every batch entry live in the engine's state block and persist from frame to frame;
// entries not in use keep both. Stage 0 (`ComputeCells`) splits the cells among the shards,
// stage 1 (`ComputeOutputs`) the output columns. The gate buffer's rows hold G blocks of C
// values: output gate, cell input, forget gate (absent when coupled), input gate.
// `FloatLstmLayer` computes with float weights, `QuantizedLstmLayer` with 8-bit ones. The configuration and its matrices must
// outlive the layer and be checked first (CheckLayerConfig). One engine thread drives the
// layer; the shards of one stage may run at once.
#ifndef SPEECH_ENGINES_NET_IMPL_LSTM_LAYER_H_
#define SPEECH_ENGINES_NET_IMPL_LSTM_LAYER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "speech/engines/net/impl/layer_build.h"
#include "speech/engines/net/layer.h"
#include "speech/engines/net/lstm_layer_config.h"
#include "speech/engines/net/network_config.h"

namespace qel {
QEL_LAYER_BUILD_BEGIN

class LstmLayer : public Layer {
 public:
  // Takes over the connection records; fatal ("0 < max_batch_size", "config_.version > 1").
  LstmLayer(const LstmLayerConfig& config, int32_t max_batch_size,
            std::vector<Connection*>* connections, int32_t layer_mode, int32_t frame_count,
            int32_t id);
  ~LstmLayer() override;

  bool HasState() const override { return true; }
  // The cell state then the output state, each raised to a multiple of 16 bytes.
  size_t StateSize() const override;
  void SetState(void* state) override;
  // Zeroes both states, their saved copies and the whole output buffer; fatal before SetState.
  void ResetState() override;
  // The same for one entry; fatal outside [0, max_batch_size).
  void ResetBatchState(int32_t batch_index) override;
  // Stage 0 ComputeCells, stage 1 ComputeOutputs; another stage is fatal.
  void ComputeStage(int32_t stage, int32_t batch_count, const int32_t* batch_in_use,
                    int32_t shard, int32_t shard_count, int32_t frame,
                    ProfilingEvent* event) override;
  void ClearInputs() override { inputs_.clear(); }
  int32_t StageCount() const override { return 2; }

  virtual void ComputeCells(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                            int32_t shard_count, int32_t frame, ProfilingEvent* event) = 0;
  virtual void ComputeOutputs(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                              int32_t shard_count, int32_t frame, ProfilingEvent* event) = 0;

 protected:
  int32_t cells() const { return config_.fields.n_cells; }
  int32_t gate_width() const { return gate_count_ * cells(); }
  // Column of block g's first cell in a row of `gates_`.
  int32_t block(int32_t g) const { return g * cells(); }
  int32_t forget_block() const { return 2; }
  int32_t input_block() const { return gate_count_ - 1; }

  // Steps of stage 0 after the products, over cells [start, start + count): the gates from
  // `gates_` and the peepholes, the new cell state and the block output in block 0.
  void UpdateCells(int32_t batch_count, const int32_t* batch_in_use, int32_t start,
                   int32_t count, const float* input_peephole, const float* forget_peephole,
                   const float* output_peephole, ProfilingEvent* event);
  // Steps of stage 1 after the projection, over columns [start, start + count) of
  // `out_state_`: entries not in use get their saved state back, the others' output row.
  void WriteOutputs(int32_t batch_count, const int32_t* batch_in_use, int32_t start,
                    int32_t count, int32_t frame);

  const LstmLayerConfig& config_;
  int32_t gate_count_;
  bool coupled_;
  float* cell_state_ = nullptr;  // B x C, in the state block
  float* out_state_ = nullptr;   // B x O, in the state block
  std::vector<float> saved_cell_state_;
  std::vector<float> saved_out_state_;
  std::vector<float> gates_;  // B x G*C
  std::vector<float> cell_input_;
  std::vector<float> forget_gate_;
  std::vector<float> input_gate_;
  std::vector<float> output_gate_;
};

class FloatLstmLayer : public LstmLayer {
 public:
  static constexpr int32_t kWeightType = TYPE_FLOAT;
  FloatLstmLayer(const LstmLayerConfig& config, int32_t max_batch_size,
                 std::vector<Connection*>* connections, int32_t layer_mode, int32_t frame_count,
                 int32_t id);
  void ComputeCells(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                    int32_t shard_count, int32_t frame, ProfilingEvent* event) override;
  void ComputeOutputs(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                      int32_t shard_count, int32_t frame, ProfilingEvent* event) override;

 private:
  // Per block (output gate, cell, forget gate, input gate): connection id -> matrix.
  std::map<int32_t, const QelMatrix*> input_weights_[4];
  const QelMatrix* recurrent_weights_[4] = {};
  const QelMatrix* projection_ = nullptr;
  const float* input_peephole_ = nullptr;
  const float* forget_peephole_ = nullptr;
  const float* output_peephole_ = nullptr;
};

// The LSTM layer over 8-bit weights: the float operand of every product (an input frame, the
// output state, the block output) is quantized over its observed range and multiplied with
// the codes; the peepholes are expanded to floats once per gate per call. Both stages run in
// the last shard alone, since the quantized buffers serve the whole layer. An all-zero input
// frame skips its connection's products, an all-zero output state the recurrent ones.
class QuantizedLstmLayer : public LstmLayer {
 public:
  static constexpr int32_t kWeightType = TYPE_UINT8;
  QuantizedLstmLayer(const LstmLayerConfig& config, int32_t max_batch_size,
                     std::vector<Connection*>* connections, int32_t layer_mode,
                     int32_t frame_count, int32_t id);
  void ComputeCells(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                    int32_t shard_count, int32_t frame, ProfilingEvent* event) override;
  void ComputeOutputs(int32_t batch_count, const int32_t* batch_in_use, int32_t shard,
                      int32_t shard_count, int32_t frame, ProfilingEvent* event) override;

 private:
  // Adds the product of `codes` (batch_count x k, over [in_min, in_max]) with `matrix`
  // (k x C) to every row of the gate block `block_index`.
  void AccumulateProduct(const QelMatrix& matrix, int32_t k, int32_t batch_count,
                         const uint8_t* codes, float in_min, float in_max, int32_t block_index);
  // Expands a C-value peephole matrix into `out`.
  void ExpandPeephole(const QelMatrix* matrix, std::vector<float>* out) const;

  std::vector<uint8_t> quantized_input_;         // n_inputs x B
  std::vector<uint8_t> quantized_out_state_;     // B x O
  std::vector<uint8_t> quantized_block_output_;  // B x C
  std::vector<float> product_;                   // B x C
  std::vector<float> block_output_copy_;         // B x C
  std::vector<float> peepholes_[3];              // input, forget, output gate
  std::map<int32_t, const QelMatrix*> input_weights_[4];
  const QelMatrix* recurrent_weights_[4] = {};
};

QEL_LAYER_BUILD_END
}  // namespace qel

#endif  // SPEECH_ENGINES_NET_IMPL_LSTM_LAYER_H_
