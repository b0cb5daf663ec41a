/*
 * Runs a peephole LSTM frame by frame in two stages. Stage 0 gathers biases, input products and
 * recurrent products in gates_, then UpdateCells turns them into gates, a new cell state and a
 * block output that replaces the first block of each gates_ row. Stage 1 copies or projects that
 * block output into out_state_, which is both the frame's output and the recurrent input of the
 * next frame. Rows not in use are computed along with the others and then put back from saved
 * copies. Cell and output state live in memory that the caller binds with SetState before any
 * computation. The float layer splits columns among shards; the quantized one works in the last
 * shard.
 */
#include "speech/engines/net/impl/lstm_layer.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "speech/engines/net/impl/weight_columns.h"
#include "speech/engines/net/layer_compute.h"
#include "speech/engines/net/profiling_event.h"
#include "speech/utils/quantization_utils.h"

namespace qel {
QEL_LAYER_BUILD_BEGIN

namespace {

// Range kinds: input products per gate (output, cell, forget, input), then the recurrent
// products in the same order, the three peephole terms and the projection.
constexpr int32_t kInputProductRange = 0;
// The logical gate index is added to this base and to the input one, so the forget gate's
// recurrent product is recorded as 4 + 2 = 6. The four kinds after each base must stay consecutive
// and in gate order.
constexpr int32_t kRecurrentProductRange = 4;
constexpr int32_t kInputPeepholeRange = 8;
constexpr int32_t kForgetPeepholeRange = 9;
constexpr int32_t kOutputPeepholeRange = 10;
constexpr int32_t kProjectionRange = 11;

// Logical gates, in the order the products are formed.
constexpr int32_t kOutputGate = 0;
constexpr int32_t kCellGate = 1;
constexpr int32_t kForgetGate = 2;
constexpr int32_t kInputGate = 3;

// Rounds up to a multiple of 16: 40 gives 48, 48 stays 48 and 0 stays 0.
size_t RaisedTo16(size_t bytes) { return (bytes + 15) / 16 * 16; }

// A null matrix yields a null pointer. Otherwise the result points into the matrix's own storage,
// which must hold floats and outlive the pointer.
const float* FloatValues(const QelMatrix* matrix) {
  return matrix == nullptr ? nullptr : reinterpret_cast<const float*>(matrix->values());
}

// Running minimum and maximum of the values a step forms.
struct RangeOf {
  // The limits start inverted so that the first value replaces both. If nothing is added they stay
  // inverted.
  float range[2] = {FLT_MAX, -FLT_MAX};
  void Add(float v) {
    // A NaN leaves both limits as they are, because std::min and std::max return their first
    // argument when the comparison is false.
    range[0] = std::min(range[0], v);
    range[1] = std::max(range[1], v);
  }
};

// gate = sigmoid(peephole * cell + pre) over `count` values: the peephole term is formed
// and its range taken before the gate block's value is added.
void PeepholeGate(const float* peephole, const float* cell, const float* pre, int32_t count,
                  RangeOf* range, float* gate) {
  for (int32_t j = 0; j < count; ++j) {
    const float term = peephole[j] * cell[j];
    // The range describes the peephole term alone. With peephole 0.5, cell 2 and pre -1, the range
    // sees 1.0, while the sigmoid receives 0 and gives 0.5.
    range->Add(term);
    gate[j] = term + pre[j];
  }
  SigmoidValues(gate, count);
}

// Per gate (output, cell, forget, input): each connection's matrix by id, and the recurrent
// matrix; the forget gate's stay empty when the gates are coupled.
void GateMatrices(const LstmLayerConfigFields& f, std::map<int32_t, const QelMatrix*> inputs[4],
                  const QelMatrix* recurrent[4]) {
  const bool coupled = f.couple_input_forget_gates;
  const QelMatrix* const sets[4] = {f.input_to_output_weight_matrices,
                                    f.input_to_cell_weight_matrices,
                                    f.input_to_forget_weight_matrices,
                                    f.input_to_input_weight_matrices};
  for (int32_t gate = 0; gate < 4; ++gate) {
    if (gate == kForgetGate && coupled) continue;
    for (int16_t i = 0; i < f.n_input_connections; ++i) {
      // Connection i pairs with matrix i of each gate's set. A repeated id keeps the last matrix.
      // The map points into the configuration's arrays, so the configuration has to outlive it.
      inputs[gate][f.input_connection_ids[i]] = &sets[gate][i];
    }
  }
  recurrent[kOutputGate] = f.recurrent_to_output_weights_matrix;
  recurrent[kCellGate] = f.recurrent_to_cell_weights_matrix;
  // A null entry here means that loops over the four gates must skip the forget gate before they
  // dereference its matrix.
  recurrent[kForgetGate] = coupled ? nullptr : f.recurrent_to_forget_weights_matrix;
  recurrent[kInputGate] = f.recurrent_to_input_weights_matrix;
}

// Negative zero counts as zero, NaN does not, and an empty range is all zero.
bool AllZero(const float* values, int64_t n) {
  return std::all_of(values, values + n, [](float v) { return v == 0.0f; });
}

}  // namespace

LstmLayer::LstmLayer(const LstmLayerConfig& config, int32_t max_batch_size,
                     std::vector<Connection*>* connections, int32_t layer_mode,
                     int32_t frame_count, int32_t id)
    : Layer(config.fields.n_inputs, config.fields.n_outputs, frame_count, layer_mode,
            max_batch_size, id),
      config_(config),
      gate_count_(config.fields.couple_input_forget_gates ? 3 : 4),
      coupled_(config.fields.couple_input_forget_gates) {
  // Negative sizes are clamped because these allocations come before the batch size check below;
  // -1 cast to size_t would ask for an enormous buffer.
  const size_t rows = static_cast<size_t>(std::max(max_batch_size, 0));
  const size_t c = static_cast<size_t>(std::max(config.fields.n_cells, 0));
  saved_cell_state_.assign(rows * c, 0.0f);
  saved_out_state_.assign(rows * static_cast<size_t>(std::max(output_size_, 0)), 0.0f);
  // One row holds a block of n_cells values per gate. For 2 rows of 8 cells that is 64 floats with
  // four gates and 48 when the forget gate is coupled to the input gate.
  gates_.assign(rows * c * gate_count_, 0.0f);
  cell_input_.assign(rows * c, 0.0f);
  forget_gate_.assign(rows * c, 0.0f);
  input_gate_.assign(rows * c, 0.0f);
  output_gate_.assign(rows * c, 0.0f);
  for (int16_t i = 0; i < config.fields.n_input_connections; ++i) {
    input_ids_.push_back(config.fields.input_connection_ids[i]);
  }
  // The layer now owns the connection records and its destructor deletes them. The caller's vector
  // is emptied so that they are not deleted from there as well.
  connections_ = *connections;
  connections->clear();
  if (!(0 < max_batch_size)) QEL_LAYER_FATAL() << "Check failed: 0 < max_batch_size ";
  if (!(config_.fields.version > 1)) QEL_LAYER_FATAL() << "Check failed: config_.version > 1 ";
}

LstmLayer::~LstmLayer() {
  for (Connection* connection : connections_) delete connection;
}

// The size in bytes of the block that SetState expects, each part padded on its own. With 2 rows,
// 5 cells and 3 outputs, the cells take 40 bytes raised to 48 and the outputs 24 raised to 32, 80
// in all.
size_t LstmLayer::StateSize() const {
  const size_t rows = static_cast<size_t>(max_batch_size_);
  return RaisedTo16(4 * rows * cells()) + RaisedTo16(4 * rows * output_size_);
}

void LstmLayer::SetState(void* state) {
  cell_state_ = static_cast<float*>(state);
  // The output state starts after the padded cell state, at byte 48 in the case of 2 rows and 5
  // cells. This offset must match the first term of StateSize, or the two parts would overlap or
  // run past the end.
  out_state_ = reinterpret_cast<float*>(
      static_cast<uint8_t*>(state) +
      RaisedTo16(4 * static_cast<size_t>(max_batch_size_) * cells()));
  // Binding discards whatever the memory held. The layer keeps only pointers into it and never
  // frees it.
  ResetState();
}

void LstmLayer::ResetState() {
  if (out_state_ == nullptr) QEL_LAYER_FATAL() << "Check failed: out_state_ != nullptr ";
  const size_t rows = static_cast<size_t>(max_batch_size_);
  std::fill(cell_state_, cell_state_ + rows * cells(), 0.0f);
  std::fill(out_state_, out_state_ + rows * output_size_, 0.0f);
  std::fill(saved_cell_state_.begin(), saved_cell_state_.end(), 0.0f);
  std::fill(saved_out_state_.begin(), saved_out_state_.end(), 0.0f);
  // Every buffered frame is cleared as well, so output computed before the reset cannot be read as
  // history afterwards.
  float* out = OutputBuffer();
  std::fill(out, out + static_cast<size_t>(buffer_frames()) * rows * output_size_, 0.0f);
}

// Clears one batch entry and leaves the others running. The state must already be bound.
void LstmLayer::ResetBatchState(int32_t index) {
  if (!(index >= 0)) QEL_LAYER_FATAL() << "Check failed: index >= 0 ";
  if (!(index < max_batch_size_)) QEL_LAYER_FATAL() << "Check failed: index < max_batch_size_ ";
  const size_t c = static_cast<size_t>(cells());
  const size_t o = static_cast<size_t>(output_size_);
  // Rows are contiguous, so with 5 cells index 2 clears values 10 to 14.
  std::fill_n(cell_state_ + index * c, c, 0.0f);
  std::fill_n(out_state_ + index * o, o, 0.0f);
  std::fill_n(saved_cell_state_.begin() + static_cast<ptrdiff_t>(index * c), c, 0.0f);
  std::fill_n(saved_out_state_.begin() + static_cast<ptrdiff_t>(index * o), o, 0.0f);
  // The entry's row is cleared in each buffered frame, as ResetState does for all entries.
  for (int32_t f = 0; f < buffer_frames(); ++f) std::fill_n(OutputRow(f) + index * o, o, 0.0f);
}

void LstmLayer::ComputeStage(int32_t stage, int32_t batch_count, const int32_t* batch_in_use,
                             int32_t shard, int32_t shard_count, int32_t frame,
                             ProfilingEvent* event) {
  // All shards of stage 0 must finish before stage 1 starts. The projection reads every cell's
  // block output, and stage 1 overwrites the out_state_ that stage 0 still reads as the previous
  // output.
  if (stage == 0) {
    ComputeCells(batch_count, batch_in_use, shard, shard_count, frame, event);
  } else if (stage == 1) {
    ComputeOutputs(batch_count, batch_in_use, shard, shard_count, frame, event);
  } else {
    QEL_LAYER_FATAL() << "Unexpected stage index: " << stage;
  }
}

// Expects gates_ to hold the complete sums for columns [start, start + count) of each block and
// touches only those columns, so shards with disjoint ranges can run together. The order is fixed:
// the input and forget gates look at the old cell state, the output gate at the new one.
void LstmLayer::UpdateCells(int32_t batch_count, const int32_t* batch_in_use, int32_t start,
                            int32_t count, const float* input_peephole,
                            const float* forget_peephole, const float* output_peephole,
                            ProfilingEvent* event) {
  const int32_t c = cells();
  const int32_t g = gate_width();
  const auto at = [c, start](std::vector<float>& v, int32_t r) { return v.data() + r * c + start; };
  const auto state = [this, c, start](int32_t r) { return cell_state_ + r * c + start; };
  const auto gate_row = [this, g, start](int32_t r, int32_t block_index) {
    return gates_.data() + r * g + block_index * cells() + start;
  };
  for (int32_t r = 0; r < batch_count; ++r) {
    // The loops below update every row, so the cell state of a row not in use is kept here and
    // copied back at the end.
    if (batch_in_use[r] == 0) std::copy_n(state(r), count, at(saved_cell_state_, r));
  }
  // Input gate: the peephole term first, its range, then the gate block.
  RangeOf input_range;
  for (int32_t r = 0; r < batch_count; ++r) {
    PeepholeGate(input_peephole + start, state(r), gate_row(r, input_block()), count,
                 &input_range, at(input_gate_, r));
  }
  if (event != nullptr) event->RecordRange(kInputPeepholeRange, input_range.range, -1);
  RangeOf forget_range;
  for (int32_t r = 0; r < batch_count; ++r) {
    float* f_gate = at(forget_gate_, r);
    if (coupled_) {
      const float* i_gate = at(input_gate_, r);
      // Coupled gates share one decision: an input gate of 0.3 gives a forget gate of 0.7. The
      // input gates must therefore be ready, and forget_peephole, which is null in this case, is
      // not touched.
      for (int32_t j = 0; j < count; ++j) f_gate[j] = 1.0f - i_gate[j];
      continue;
    }
    PeepholeGate(forget_peephole + start, state(r), gate_row(r, forget_block()), count,
                 &forget_range, f_gate);
  }
  // With coupled gates no forget term was formed, so forget_range still holds its inverted
  // starting limits and is not recorded.
  if (event != nullptr && !coupled_) {
    event->RecordRange(kForgetPeepholeRange, forget_range.range, -1);
  }
  const float limit = config_.fields.cell_limit;
  for (int32_t r = 0; r < batch_count; ++r) {
    float* input = at(cell_input_, r);
    // The cell input is always block 1. It is copied out so that the tanh does not alter gates_.
    std::copy_n(gate_row(r, 1), count, input);
    TanhValues(input, count);
    const float* i_gate = at(input_gate_, r);
    const float* f_gate = at(forget_gate_, r);
    float* cell = state(r);
    // The new cell is forget * old cell + input gate * tanh(cell input). With an old cell of 2, a
    // forget gate of 0.5, an input gate of 0.25 and a tanh of 0.8, it becomes 1.0 + 0.2 = 1.2.
    for (int32_t j = 0; j < count; ++j) input[j] = i_gate[j] * input[j];
    for (int32_t j = 0; j < count; ++j) cell[j] = f_gate[j] * cell[j];
    for (int32_t j = 0; j < count; ++j) cell[j] = cell[j] + input[j];
    // A limit of 0 or less turns clipping off. With a limit of 3, 4.2 becomes 3 and -3.5 becomes
    // -3. Clipping comes before the output gate, so the gate, the block output and the next frame
    // all see the clipped value.
    if (limit > 0.0f) {
      for (int32_t j = 0; j < count; ++j) {
        if (cell[j] > limit) cell[j] = limit;
        if (cell[j] < -limit) cell[j] = -limit;
      }
    }
  }
  RangeOf output_range;
  for (int32_t r = 0; r < batch_count; ++r) {
    float* o_gate = at(output_gate_, r);
    const float* cell = state(r);
    float* block_output = gate_row(r, 0);
    // The output gate must be computed first: block 0 is its input here and is overwritten with
    // the block output just below.
    PeepholeGate(output_peephole + start, cell, block_output, count, &output_range, o_gate);
    std::copy_n(cell, count, block_output);
    TanhValues(block_output, count);
    // From here on block 0 holds output gate * tanh(cell), which is what ComputeOutputs reads.
    for (int32_t j = 0; j < count; ++j) block_output[j] = o_gate[j] * block_output[j];
  }
  if (event != nullptr) event->RecordRange(kOutputPeepholeRange, output_range.range, -1);
  for (int32_t r = 0; r < batch_count; ++r) {
    // Undoes the update for rows not in use. Their block output stays in gates_, but WriteOutputs
    // discards what stage 1 makes of it.
    if (batch_in_use[r] == 0) std::copy_n(at(saved_cell_state_, r), count, state(r));
  }
}

// Relies on ComputeOutputs having saved the same columns of the rows not in use before it wrote
// out_state_.
void LstmLayer::WriteOutputs(int32_t batch_count, const int32_t* batch_in_use, int32_t start,
                             int32_t count, int32_t frame) {
  const int32_t o = output_size_;
  float* out = OutputRow(frame);
  for (int32_t r = 0; r < batch_count; ++r) {
    float* state = out_state_ + r * o + start;
    if (batch_in_use[r] == 0) {
      // The recurrent state returns to its earlier value, and the output buffer row of this frame
      // is left as it was.
      std::copy_n(saved_out_state_.data() + r * o + start, count, state);
    } else {
      std::copy_n(state, count, out + r * o + start);
    }
  }
}

FloatLstmLayer::FloatLstmLayer(const LstmLayerConfig& config, int32_t max_batch_size,
                               std::vector<Connection*>* connections, int32_t layer_mode,
                               int32_t frame_count, int32_t id)
    : LstmLayer(config, max_batch_size, connections, layer_mode, frame_count, id) {
  const LstmLayerConfigFields& f = config.fields;
  GateMatrices(f, input_weights_, recurrent_weights_);
  // A null projection_ tells ComputeOutputs to use the block output directly.
  projection_ = f.has_projection_matrix ? f.output_weights_matrix : nullptr;
  // The float peepholes are read straight from the configuration's matrices, without a copy.
  input_peephole_ = FloatValues(f.input_gate_weights_matrix);
  forget_peephole_ = coupled_ ? nullptr : FloatValues(f.forget_gate_weights_matrix);
  output_peephole_ = FloatValues(f.output_gate_weights_matrix);
}

void FloatLstmLayer::ComputeCells(int32_t batch_count, const int32_t* batch_in_use,
                                  int32_t shard, int32_t shard_count, int32_t frame,
                                  ProfilingEvent* event) {
  // The split is over cells, and a shard handles the same cell range in every gate block. That
  // lets it go on to UpdateCells without waiting for the others.
  const ShardRange cells_range = SplitShard(cells(), shard, shard_count);
  if (cells_range.count == 0) return;
  const int32_t c = cells();
  const int32_t start = cells_range.start;
  const int32_t count = cells_range.count;
  for (int32_t r = 0; r < batch_count; ++r) {
    if (batch_in_use[r] == 0) continue;
    float* row = gates_.data() + r * gate_width();
    for (int32_t g = 0; g < gate_count_; ++g) {
      // Assigning the biases starts a new sum and replaces the block output that the previous
      // frame left in block 0. Biases and gates_ rows share one block order: with 8 cells, start 4
      // and count 4, block 2 takes values 20 to 23.
      std::copy_n(config_.fields.input_biases + g * c + start, count, row + g * c + start);
    }
  }
  // Translates a logical gate into its block in a gates_ row. Output and cell input are fixed at 0
  // and 1, while the forget and input positions come from the layer.
  const int32_t block_of[4] = {0, 1, forget_block(), input_block()};
  const auto block_out = [&](int32_t gate) {
    return MatrixBlock{gates_.data(), gate_width(), batch_count, block_of[gate] * c + start,
                       0,             count,        batch_count};
  };
  float range[2];
  // Without an event the products get a null pointer in place of somewhere to put a range.
  float* stats = event != nullptr ? range : nullptr;
  for (const auto& [id, buffer] : inputs_) {
    const MatrixBlock in =
        DenseBlock(const_cast<float*>(InputRow(buffer, frame)), batch_count, input_size_);
    for (int32_t gate = 0; gate < 4; ++gate) {
      if (gate == kForgetGate && coupled_) continue;
      const auto weights = input_weights_[gate].find(id);
      if (weights == input_weights_[gate].end()) continue;  // not a configured connection
      const QelMatrix& matrix = *weights->second;
      // The product is added to the biases and to the connections already handled, so several
      // inputs sum into the same blocks.
      MultiplyAccumulate(matrix.layout() == 1,
                         WeightColumns(matrix, input_size_, c, start, count), in,
                         block_out(gate), stats);
      if (event != nullptr) event->RecordRange(kInputProductRange + gate, range, id);
    }
  }
  // This is still the output of the previous frame. Each shard reads its full width, although it
  // writes only its own cells.
  const MatrixBlock h = DenseBlock(out_state_, batch_count, output_size_);
  for (int32_t gate = 0; gate < 4; ++gate) {
    if (gate == kForgetGate && coupled_) continue;
    const QelMatrix& matrix = *recurrent_weights_[gate];
    MultiplyAccumulate(matrix.layout() == 1, WeightColumns(matrix, output_size_, c, start, count),
                       h, block_out(gate), stats);
    if (event != nullptr) event->RecordRange(kRecurrentProductRange + gate, range, -1);
  }
  // Every product has to be in gates_ by now, since the gates are squashed from the finished sums.
  UpdateCells(batch_count, batch_in_use, start, count, input_peephole_, forget_peephole_,
              output_peephole_, event);
}

void FloatLstmLayer::ComputeOutputs(int32_t batch_count, const int32_t* batch_in_use,
                                    int32_t shard, int32_t shard_count, int32_t frame,
                                    ProfilingEvent* event) {
  // This split is over outputs, not cells, so a shard may read block outputs that another shard
  // wrote in stage 0.
  const ShardRange columns = SplitShard(output_size_, shard, shard_count);
  if (columns.count == 0) return;
  const int32_t o = output_size_;
  const int32_t start = columns.start;
  const int32_t count = columns.count;
  for (int32_t r = 0; r < batch_count; ++r) {
    if (batch_in_use[r] == 0) {
      // Must come before out_state_ is written below; WriteOutputs restores rows not in use from
      // this copy.
      std::copy_n(out_state_ + r * o + start, count, saved_out_state_.data() + r * o + start);
    }
  }
  if (projection_ == nullptr) {
    for (int32_t r = 0; r < batch_count; ++r) {
      // Without a projection, output j is the block output of cell j, so n_outputs must not exceed
      // n_cells, or the copy would run on into block 1.
      std::copy_n(gates_.data() + r * gate_width() + start, count, out_state_ + r * o + start);
    }
  } else {
    // Rows are a full gates_ row apart but only cells() wide, which selects block 0, the block
    // output.
    const MatrixBlock m{gates_.data(), gate_width(), batch_count, 0, 0, cells(), batch_count};
    const MatrixBlock out{out_state_, o, batch_count, start, 0, count, batch_count};
    float range[2];
    Multiply(projection_->layout() == 1, WeightColumns(*projection_, cells(), o, start, count),
             m, out, event != nullptr ? range : nullptr);
    if (event != nullptr) event->RecordRange(kProjectionRange, range, -1);
    for (int32_t r = 0; r < batch_count; ++r) {
      // Rows not in use need no biases, because WriteOutputs replaces their values.
      if (batch_in_use[r] == 0) continue;
      float* row = out_state_ + r * o + start;
      const float* biases = config_.fields.output_biases + start;
      for (int32_t j = 0; j < count; ++j) row[j] += biases[j];
    }
  }
  WriteOutputs(batch_count, batch_in_use, start, count, frame);
}

QuantizedLstmLayer::QuantizedLstmLayer(const LstmLayerConfig& config, int32_t max_batch_size,
                                       std::vector<Connection*>* connections,
                                       int32_t layer_mode, int32_t frame_count, int32_t id)
    : LstmLayer(config, max_batch_size, connections, layer_mode, frame_count, id) {
  // No clamp is needed here: the base constructor has already made a batch size below 1 fatal.
  const size_t rows = static_cast<size_t>(max_batch_size_);
  const size_t c = static_cast<size_t>(cells());
  quantized_input_.resize(static_cast<size_t>(input_size_) * rows);
  quantized_out_state_.resize(rows * static_cast<size_t>(output_size_));
  quantized_block_output_.resize(rows * c);
  // Holds the product of one gate at a time, so it is sized for one block per row and not for the
  // whole of gates_.
  product_.resize(rows * c);
  block_output_copy_.resize(rows * c);
  for (std::vector<float>& peephole : peepholes_) peephole.resize(c);
  GateMatrices(config.fields, input_weights_, recurrent_weights_);
}

// Multiplies already quantized rows of k values by one gate's matrix and adds the result to that
// gate's block. product_ is reused by each call, so calls must not overlap.
void QuantizedLstmLayer::AccumulateProduct(const QelMatrix& matrix, int32_t k,
                                           int32_t batch_count, const uint8_t* codes,
                                           float in_min, float in_max, int32_t block_index) {
  const int32_t c = cells();
  QEL_LAYER_BUILD::QuantizedMatMul(matrix.layout() == 1, false, false, c, batch_count, k,
                                   matrix.values(), matrix.range_min(), matrix.range_max(),
                                   codes, in_min, in_max, product_.data(),
                                   matrix.quantization_type());
  for (int32_t r = 0; r < batch_count; ++r) {
    float* row = gates_.data() + r * gate_width() + block(block_index);
    const float* p = product_.data() + r * c;
    for (int32_t j = 0; j < c; ++j) row[j] += p[j];
  }
}

// Writes cells() floats, so the target must already have that size; the constructor provides it.
void QuantizedLstmLayer::ExpandPeephole(const QelMatrix* matrix, std::vector<float>* out) const {
  QEL_LAYER_BUILD::Dequantize(matrix->values(), cells(), matrix->range_min(),
                              matrix->range_max(), out->data(), matrix->quantization_type());
}

void QuantizedLstmLayer::ComputeCells(int32_t batch_count, const int32_t* batch_in_use,
                                      int32_t shard, int32_t shard_count, int32_t frame,
                                      ProfilingEvent* /*event*/) {
  // The quantized operand, the product and the expanded peepholes are single buffers for the whole
  // layer, so one shard does all the work and the others return at once.
  if (shard != shard_count - 1) return;
  const int32_t c = cells();
  // A zero state, as after a reset, adds nothing to any gate, so its quantization and all
  // recurrent products can be left out. The test covers rows not in use too.
  const bool state_is_zero = AllZero(out_state_, static_cast<int64_t>(batch_count) * output_size_);
  for (int32_t r = 0; r < batch_count; ++r) {
    if (batch_in_use[r] == 0) continue;
    std::copy_n(config_.fields.input_biases, gate_width(), gates_.data() + r * gate_width());
  }
  const int32_t block_of[4] = {0, 1, forget_block(), input_block()};
  // The quantizer cannot run on an empty batch.
  if (batch_count > 0) {
    for (const auto& [id, buffer] : inputs_) {
      // GateMatrices fills each gate's map with the same ids, apart from a coupled forget gate, so
      // finding the id here guarantees that the at(id) lookups below succeed.
      const auto output_gate = input_weights_[kOutputGate].find(id);
      if (output_gate == input_weights_[kOutputGate].end()) continue;  // not configured
      const float* in = InputRow(buffer, frame);
      const int32_t values = batch_count * input_size_;
      if (AllZero(in, values)) continue;
      float in_min = 0.0f;
      float in_max = 0.0f;
      // The input is quantized once, with the output gate's type, and the codes serve every gate.
      // The matrices of one connection must therefore share a quantization type.
      const int32_t type = output_gate->second->quantization_type();
      QEL_LAYER_BUILD::QuantizeBatches(in, values, 100.0f, batch_count, batch_in_use,
                                       quantized_input_.data(), &in_min, &in_max, type);
      for (int32_t gate = 0; gate < 4; ++gate) {
        if (gate == kForgetGate && coupled_) continue;
        AccumulateProduct(*input_weights_[gate].at(id), input_size_, batch_count,
                          quantized_input_.data(), in_min, in_max, block_of[gate]);
      }
    }
    if (!state_is_zero) {
      float h_min = 0.0f;
      float h_max = 0.0f;
      // As with the inputs, one set of codes serves all gates, so the recurrent matrices must
      // agree on their quantization type.
      QEL_LAYER_BUILD::QuantizeBatches(out_state_, batch_count * output_size_, 100.0f,
                                       batch_count, batch_in_use, quantized_out_state_.data(),
                                       &h_min, &h_max,
                                       recurrent_weights_[kOutputGate]->quantization_type());
      for (int32_t gate = 0; gate < 4; ++gate) {
        if (gate == kForgetGate && coupled_) continue;
        AccumulateProduct(*recurrent_weights_[gate], output_size_, batch_count,
                          quantized_out_state_.data(), h_min, h_max, block_of[gate]);
      }
    }
  }
  const LstmLayerConfigFields& f = config_.fields;
  // The slots are input, forget and output in that order, and the UpdateCells call below relies on
  // it. The forget slot is left alone when the gates are coupled.
  ExpandPeephole(f.input_gate_weights_matrix, &peepholes_[0]);
  if (!coupled_) ExpandPeephole(f.forget_gate_weights_matrix, &peepholes_[1]);
  ExpandPeephole(f.output_gate_weights_matrix, &peepholes_[2]);
  UpdateCells(batch_count, batch_in_use, 0, c, peepholes_[0].data(),
              coupled_ ? nullptr : peepholes_[1].data(), peepholes_[2].data(), nullptr);
}

void QuantizedLstmLayer::ComputeOutputs(int32_t batch_count, const int32_t* batch_in_use,
                                        int32_t shard, int32_t shard_count, int32_t frame,
                                        ProfilingEvent* /*event*/) {
  if (shard != shard_count - 1) return;
  const int32_t o = output_size_;
  const int32_t c = cells();
  for (int32_t r = 0; r < batch_count; ++r) {
    if (batch_in_use[r] == 0) {
      // Saves whole rows, as this shard writes all the columns.
      std::copy_n(out_state_ + r * o, o, saved_out_state_.data() + r * o);
    }
  }
  const QelMatrix* projection =
      config_.fields.has_projection_matrix ? config_.fields.output_weights_matrix : nullptr;
  if (projection == nullptr) {
    for (int32_t r = 0; r < batch_count; ++r) {
      // Takes the first n_outputs values of block 0, so here too n_outputs may not exceed n_cells.
      std::copy_n(gates_.data() + r * gate_width(), o, out_state_ + r * o);
    }
  } else if (batch_count > 0) {
    for (int32_t r = 0; r < batch_count; ++r) {
      // The quantizer takes tightly packed rows, while block outputs lie a full gates_ row apart.
      // With 8 cells and four gates, row 1 starts at 32 in gates_ and at 8 in the copy.
      std::copy_n(gates_.data() + r * gate_width(), c, block_output_copy_.data() + r * c);
    }
    float m_min = 0.0f;
    float m_max = 0.0f;
    const int32_t type = projection->quantization_type();
    QEL_LAYER_BUILD::QuantizeBatches(block_output_copy_.data(), batch_count * c, 100.0f,
                                     batch_count, batch_in_use, quantized_block_output_.data(),
                                     &m_min, &m_max, type);
    // The projection's result goes straight into out_state_, so the rows not in use must have been
    // saved above.
    QEL_LAYER_BUILD::QuantizedMatMul(projection->layout() == 1, false, false, o, batch_count, c,
                                     projection->values(), projection->range_min(),
                                     projection->range_max(), quantized_block_output_.data(),
                                     m_min, m_max, out_state_, type);
    for (int32_t r = 0; r < batch_count; ++r) {
      if (batch_in_use[r] == 0) continue;
      float* row = out_state_ + r * o;
      // The biases are added in float after the product, and only to rows in use.
      for (int32_t j = 0; j < o; ++j) row[j] += config_.fields.output_biases[j];
    }
  }
  WriteOutputs(batch_count, batch_in_use, 0, o, frame);
}

QEL_LAYER_BUILD_END
}  // namespace qel
