// The float LSTM layer of the library's layer build against a plain reference written from
// the layer's equations, its edge cases, state handling and refused configurations. Run with
// NEON forced off and on; the layers come through the factories, so with NEON on they are the
// NEON build's classes.
#include <android/log_testing.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "speech/data/buffer_input_stream.h"
#include "speech/engines/net/impl/neural_network_layers.h"
#include "speech/engines/net/layer_compute.h"
#include "speech/engines/net/layer_factory_lookup.h"
#include "speech/engines/net/layer_factory_table.h"
#include "speech/engines/net/network_config.h"
#include "speech/engines/net/neural_network_inference.h"
#include "speech/engines/net/profiling_event.h"
#include "speech/testing/layer_test_fixture.h"
#include "speech/testing/log_lines.h"
#include "speech/utils/has_neon.h"
#include "speech/utils/quantization_utils.h"
#include "tools/microdata/network_model_writer.h"

namespace qel {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Holds a read network of one LSTM layer and builds the layer through the factories.
class LstmModel {
 public:
  // Writes a record for a network of one LSTM layer and reads it straight back, so the tests start
  // from a configuration that went through the real reader. A failed read is kept in `read_`
  // rather than reported here, so a test has to assert `read()` before it calls anything that
  // reaches into the layer list.
  explicit LstmModel(const microdata::LstmSettings& settings) {
    bytes_ = microdata::NetworkConfigRecord(
        3, static_cast<uint16_t>(settings.n_inputs), static_cast<uint16_t>(settings.n_outputs), 1,
        [&](uint32_t, size_t offset) {
      microdata::LayerEntry e;
      e.config_type = LSTM_CONFIG;
      e.layer_mode = 3;  // the network's input and output layer
      // The record is written for the offset the writer hands in, so it must be built inside this
      // callback and not ahead of it.
      e.member = microdata::LstmRecord(settings, offset);
      return e;
    });
    speech_data::BufferInputStream stream(bytes_.data(), bytes_.size());
    read_ = config_.Read(&stream);
  }
  bool read() const { return read_; }
  LstmLayerConfigFields& fields() { return lstm()->fields; }
  // The cast is unchecked. It holds because the constructor writes exactly one layer, at index 0,
  // with type LSTM_CONFIG, and it needs a successful read, since `layers[0]` is dereferenced
  // without a test.
  LstmLayerConfig* lstm() {
    return static_cast<LstmLayerConfig*>(config_.fields.layers[0]->fields.config);
  }
  // An engine over the whole network (null when Create refuses it).
  std::unique_ptr<NeuralNetworkInference> Engine(int batch, int threads, int frames) {
    return std::unique_ptr<NeuralNetworkInference>(
        NeuralNetworkInference::Create(config_, batch, threads, frames));
  }
  // Null when the lookup refuses the configuration. The state block is attached (and reset).
  Layer* Build(int32_t max_batch_size, int32_t frames) {
    // The layer is built with no connections, as id 0 and in layer mode 2. On success it is filed
    // in `layers_` under id 0, so a model can build only one layer: a second lookup would meet the
    // taken id. A refused configuration files nothing, and Build may then be called again.
    std::vector<Connection*> connections;
    LayerData* data = FindLayerFactory(LayerBuildTarget{max_batch_size, frames, &layers_},
                                       *lstm(), 0, 2, &connections);
    if (data == nullptr) return nullptr;
    Layer* layer = static_cast<Layer*>(layers_.at(0).get());
    // StateSize is in bytes, so it is divided by 4 for floats, with 4 floats to spare. For 5
    // cells, 5 outputs and 3 entries that is 128 / 4 + 4 = 36 floats. The fill of -7 makes a
    // missing reset visible: a layer that did not clear its state on attachment would start from
    // -7 instead of 0 and miss the reference.
    state_.assign(layer->StateSize() / 4 + 4, -7.0f);
    layer->SetState(state_.data());
    return layer;
  }
  // Calls `op` on every matrix the configuration holds values for.
  template <typename Op>
  void ForEachMatrix(Op op) {
    // The visiting order is fixed: the input matrices gate by gate, then the recurrent ones, the
    // projection and the peepholes. Two callers depend on it. Randomize gives two models of equal
    // settings the same weights from the same seed, and QuantizeInto pairs the matrices of two
    // models by position.
    LstmLayerConfigFields& f = fields();
    const auto visit = [&](QelMatrix* m) {
      if (m != nullptr && m->values() != nullptr) op(m);
    };
    for (QelMatrix* set : {f.input_to_output_weight_matrices, f.input_to_cell_weight_matrices,
                           f.input_to_forget_weight_matrices, f.input_to_input_weight_matrices}) {
      // An absent set or matrix is passed over, so one walk serves models with and without forget
      // matrices or a projection.
      if (set == nullptr) continue;
      for (int16_t i = 0; i < f.n_input_connections; ++i) visit(&set[i]);
    }
    for (QelMatrix* m : {f.recurrent_to_output_weights_matrix, f.recurrent_to_cell_weights_matrix,
                         f.recurrent_to_forget_weights_matrix, f.recurrent_to_input_weights_matrix,
                         f.output_weights_matrix, f.input_gate_weights_matrix,
                         f.forget_gate_weights_matrix, f.output_gate_weights_matrix}) {
      visit(m);
    }
  }
  // Makes this an 8-bit model: every matrix becomes codes of `type` over its own range, and
  // `dequantized` (the same shape, float) receives the values the codes stand for.
  void QuantizeInto(int32_t type, LstmModel* dequantized) {
    // The float twin's matrices are listed first and then consumed one by one through `next`. Both
    // models must have been made from the same settings, or the codes of one matrix would be
    // expanded into another of a different size.
    std::vector<QelMatrix*> floats;
    dequantized->ForEachMatrix([&](QelMatrix* m) { floats.push_back(m); });
    size_t next = 0;
    ForEachMatrix([&](QelMatrix* m) {
      const int n = static_cast<int>(m->ElementCount());
      // The whole matrix is passed as a single batch that is in use, so one range covers all its
      // values.
      const int32_t active[1] = {1};
      std::vector<uint8_t> codes(n);
      float lo = 0, hi = 0;
      QuantizeBatches(reinterpret_cast<const float*>(m->values()), n, 100.0f, 1, active,
                      codes.data(), &lo, &hi, type);
      // The n one-byte codes replace the front of storage that held n four-byte floats. From here
      // on the matrix must be read through its range and quantization type, and no longer through
      // Floats, Randomize or SetConstant.
      std::memcpy(m->mutable_values(), codes.data(), codes.size());
      m->set_storage_type(STORAGE_UINT8);
      m->set_range(lo, hi);
      m->set_quantization_type(type);
      Dequantize(codes.data(), n, lo, hi, reinterpret_cast<float*>(floats[next++]->mutable_values()),
                 type);
    });
    // The weight type has to follow the storage type: it selects the 8-bit factory, and the layer
    // refuses matrices that are not stored as `weight_type`. Biases are not converted and stay
    // float.
    fields().weight_type = TYPE_UINT8;
  }
  // Replaces every weight and bias by a value of `rng` in [-scale, scale].
  void Randomize(std::mt19937* rng, float scale) {
    // The draws run over the matrices, then the input biases, then the output biases. Reseeding
    // the generator and using equal settings therefore reproduces the same model value for value.
    // The matrices must still be in float form.
    std::uniform_real_distribution<float> value(-scale, scale);
    ForEachMatrix([&](QelMatrix* m) {
      float* v = reinterpret_cast<float*>(m->mutable_values());
      for (int64_t i = 0; i < m->ElementCount(); ++i) v[i] = value(*rng);
    });
    LstmLayerConfigFields& f = fields();
    // `input_biases` is one array of blocks with n_cells values each, four blocks or three when
    // the input and forget gates are coupled. With 5 cells that is 20 or 15 values.
    const int32_t gates = f.couple_input_forget_gates ? 3 : 4;
    for (int32_t i = 0; i < gates * f.n_cells; ++i) f.input_biases[i] = value(*rng);
    for (int32_t i = 0; i < f.n_outputs; ++i) f.output_biases[i] = value(*rng);
  }
  // Sets every weight to 0 and the biases of block `b` to `biases[b]`.
  void SetConstant(const std::vector<float>& biases) {
    // Clearing the bytes gives 0.0f in each element, at four bytes per element, so this too is for
    // matrices still in float form.
    ForEachMatrix([](QelMatrix* m) {
      std::memset(m->mutable_values(), 0, static_cast<size_t>(m->ElementCount()) * 4);
    });
    LstmLayerConfigFields& f = fields();
    // Blocks are in the order output, cell, forget, input, and with coupled gates output, cell,
    // input. `biases` may not have more entries than the model has blocks. The output biases are
    // left as they are, which matters only to a model with a projection.
    for (size_t b = 0; b < biases.size(); ++b) {
      for (int32_t j = 0; j < f.n_cells; ++j) f.input_biases[b * f.n_cells + j] = biases[b];
    }
  }

 private:
  std::vector<uint8_t> bytes_;
  NeuralNetworkConfig config_;
  bool read_ = false;
  // Declared after `config_`, so the layer is destroyed before the configuration it was built
  // from.
  LayerMap layers_;
  // The layer works in this block through a raw pointer, so the vector must not be resized while
  // the layer is in use.
  std::vector<float> state_;
};

// The argument is held to [-30, 30], which keeps expf finite. At the top end e^-30 is about
// 9.4e-14 and vanishes beside 1 in float, so an argument of 100 gives exactly 1.
float Sigmoid(float x) { return 1.0f / (expf(-std::max(-30.0f, std::min(30.0f, x))) + 1.0f); }
// Computed as (e^2x - 1) / (e^2x + 1). The clamp keeps the exponent at 60 or below, where e^60 is
// about 1.1e26 and still fits a float. Without it an argument of 50 would overflow to infinity
// over infinity, which is NaN.
float Tanh(float x) {
  const float c = std::max(-30.0f, std::min(30.0f, x));
  const float e = expf(c + c);
  return (e - 1.0f) / (e + 1.0f);
}

// Reinterprets the raw storage, so it is right only for a matrix stored as float.
const float* Floats(const QelMatrix* m) { return reinterpret_cast<const float*>(m->values()); }

// The layer's equations for one batch entry, written out plainly. Inputs are visited in
// ascending connection id, each product summed over k ascending and then added.
class ReferenceLstm {
 public:
  // Cell state and output start at 0, the state of a layer just reset. The fields are held by
  // reference, so the model must outlive the reference object, and copies of it share the fields
  // but have states of their own.
  explicit ReferenceLstm(const LstmLayerConfigFields& f)
      : f_(f), c_(f.n_cells, 0.0f), h_(f.n_outputs, 0.0f) {}

  // One frame; `inputs` maps connection id to that input's n_inputs values.
  void Step(const std::vector<std::pair<int16_t, const float*>>& inputs) {
    const int32_t C = f_.n_cells, O = f_.n_outputs, K = f_.n_inputs;
    const bool coupled = f_.couple_input_forget_gates;
    const int32_t G = coupled ? 3 : 4;
    // Blocks: output 0, cell 1, forget 2, input G - 1.
    const QelMatrix* const sets[4] = {f_.input_to_output_weight_matrices,
                                      f_.input_to_cell_weight_matrices,
                                      f_.input_to_forget_weight_matrices,
                                      f_.input_to_input_weight_matrices};
    const QelMatrix* const recurrent[4] = {
        f_.recurrent_to_output_weights_matrix, f_.recurrent_to_cell_weights_matrix,
        f_.recurrent_to_forget_weights_matrix, f_.recurrent_to_input_weights_matrix};
    // The arrays above are indexed output, cell, forget, input, while the bias blocks close up
    // when there is no forget gate. The input gate is block 3 of four, or block 2 of three when
    // coupled. The forget entry is then never used, because the loops skip gate 2.
    const int32_t block_of[4] = {0, 1, 2, G - 1};
    std::vector<float> pre(G * C);
    for (int32_t i = 0; i < G * C; ++i) pre[i] = f_.input_biases[i];
    // Pairs sort by connection id first. Ids {7, 2} are therefore added as 2, then 7. Float sums
    // depend on their order, and the scalar comparison is exact, so this order is part of what is
    // tested.
    std::vector<std::pair<int16_t, const float*>> sorted = inputs;
    std::sort(sorted.begin(), sorted.end());
    for (int32_t gate = 0; gate < 4; ++gate) {
      if (gate == 2 && coupled) continue;
      for (const auto& [id, x] : sorted) {
        // Weights are found by the position of the id in the configuration, not by its rank in the
        // sorted order: with ids {7, 2}, connection 2 uses matrix 1. The search has no end test,
        // so each id passed to Step must be one of the configured ids.
        int32_t index = 0;
        while (f_.input_connection_ids[index] != id) ++index;
        const float* w = Floats(&sets[gate][index]);
        for (int32_t j = 0; j < C; ++j) {
          // The product is summed on its own and then added to the block. Adding each term
          // directly to `pre` would round differently and break the exact comparison. Weights are
          // laid out with C values for each input k.
          float p = 0;
          for (int32_t k = 0; k < K; ++k) p += x[k] * w[k * C + j];
          pre[block_of[gate] * C + j] += p;
        }
      }
    }
    // The products are formed in the layer's order: all inputs, then the recurrent ones.
    for (int32_t gate = 0; gate < 4; ++gate) {
      if (gate == 2 && coupled) continue;
      // `h_` still holds the previous frame's output here; it is replaced only at the end of the
      // step. This matrix has C values for each of the O outputs.
      const float* r = Floats(recurrent[gate]);
      for (int32_t j = 0; j < C; ++j) {
        float p = 0;
        for (int32_t k = 0; k < O; ++k) p += h_[k] * r[k * C + j];
        pre[block_of[gate] * C + j] += p;
      }
    }
    // The peepholes are diagonal: one weight per cell, multiplied with that cell's own state.
    const float* wi = Floats(f_.input_gate_weights_matrix);
    const float* wf = coupled ? nullptr : Floats(f_.forget_gate_weights_matrix);
    const float* wo = Floats(f_.output_gate_weights_matrix);
    std::vector<float> m(C);
    for (int32_t j = 0; j < C; ++j) {
      // The input and forget gates look at the cell state of the previous frame, so both must be
      // computed before `c_[j]` is overwritten.
      const float i_gate = Sigmoid(wi[j] * c_[j] + pre[(G - 1) * C + j]);
      // Coupled gates share a total of 1: an input gate of 0.88 leaves 0.12 of the old cell.
      const float f_gate = coupled ? 1.0f - i_gate : Sigmoid(wf[j] * c_[j] + pre[2 * C + j]);
      const float input = i_gate * Tanh(pre[C + j]);
      // Product and sum stand in separate statements, so the product is rounded before the
      // addition. Fused into one multiply-add they could differ in the last bit from a layer that
      // rounds twice.
      float c = f_gate * c_[j];
      c = c + input;
      // A limit of 0 means no clipping. The clipped value is what the next frame starts from and
      // what the output gate and the block output see: with a limit of 2, a cell going from 2 to 3
      // is stored as 2.
      if (f_.cell_limit > 0) c = std::max(-f_.cell_limit, std::min(f_.cell_limit, c));
      c_[j] = c;
      // Unlike the other two gates, the output gate's peephole looks at the new, already clipped
      // cell state.
      const float o_gate = Sigmoid(wo[j] * c + pre[j]);
      m[j] = o_gate * Tanh(c);
    }
    // Without a projection the block output is the layer output, which requires n_outputs to equal
    // n_cells. The output biases play no part.
    if (!f_.has_projection_matrix) {
      for (int32_t j = 0; j < O; ++j) h_[j] = m[j];
      return;
    }
    // The projection turns C block outputs into O outputs, with O weights stored for each cell.
    // Its biases are added after the whole sum, in keeping with the rounding order used above.
    const float* p = Floats(f_.output_weights_matrix);
    for (int32_t j = 0; j < O; ++j) {
      float sum = 0;
      for (int32_t k = 0; k < C; ++k) sum += m[k] * p[k * O + j];
      h_[j] = sum + f_.output_biases[j];
    }
  }
  // Refers to the live state, so the values change with the next Step.
  const std::vector<float>& h() const { return h_; }
  void Reset() {
    std::fill(c_.begin(), c_.end(), 0.0f);
    std::fill(h_.begin(), h_.end(), 0.0f);
  }

 private:
  const LstmLayerConfigFields& f_;
  std::vector<float> c_;
  std::vector<float> h_;
};

using LstmLayerTest = voxlet_testing::LayerTest;
using voxlet_testing::RunFrames;

// The input size is fixed at 3, and the tests below size and index their input buffers with a
// literal 3 in many places.
microdata::LstmSettings Settings(int32_t cells, int32_t outputs, bool projection, bool coupled,
                                 float cell_limit, std::vector<int16_t> ids) {
  microdata::LstmSettings s;
  s.n_inputs = 3;
  s.n_cells = cells;
  s.n_outputs = outputs;
  s.has_projection_matrix = projection;
  s.couple_input_forget_gates = coupled;
  s.cell_limit = cell_limit;
  s.input_connection_ids = std::move(ids);
  return s;
}

// Callers pass `!HasNeon()` for `exact`: the scalar path must match the reference bit for bit,
// while the NEON path, which may order its sums differently, is held to 1e-5.
void ExpectClose(float got, float expected, bool exact) {
  if (exact) {
    EXPECT_EQ(got, expected);
  } else {
    EXPECT_NEAR(got, expected, 1e-5f);
  }
}

// Each layer is built for 4 entries and then run with 1 to 4 of them, so the test covers both
// entries past the batch and entries inside it that are marked as not in use. One scalar reference
// per entry is stepped only when that entry is in use.
TEST_F(LstmLayerTest, MatchesTheReferenceAcrossShapesBatchesFramesAndCalls) {
  struct Case {
    const char* name;
    microdata::LstmSettings settings;
    float scale;
  };
  // The clipped case draws its weights from a wider range, up to 1.5, so that the cells are driven
  // towards the limit of 0.3. The last case lists its ids in descending order, which separates an
  // id's position in the configuration from its place in the order of addition.
  const Case cases[] = {
      {"plain", Settings(5, 5, false, false, 0.0f, {0}), 0.6f},
      {"coupled", Settings(5, 5, false, true, 0.0f, {0}), 0.6f},
      {"projection", Settings(6, 3, true, false, 0.0f, {0}), 0.6f},
      {"clipped", Settings(4, 4, false, false, 0.3f, {0}), 1.5f},
      {"two connections out of order", Settings(5, 5, false, false, 0.0f, {7, 2}), 0.6f},
  };
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  for (const Case& c : cases) {
    for (int32_t batch = 1; batch <= 4; ++batch) {
      for (int32_t shards : {1, 3}) {
        SCOPED_TRACE(testing::Message() << c.name << " batch " << batch << " shards " << shards);
        // Gives 2, 3, 1 and 2 frames for batches of 1, 2, 3 and 4.
        const int32_t frames = 1 + batch % 3;
        LstmModel model(c.settings);
        ASSERT_TRUE(model.read());
        model.Randomize(&rng, c.scale);
        Layer* layer = model.Build(4, frames);
        ASSERT_NE(layer, nullptr);
        const LstmLayerConfigFields& f = model.fields();
        const int32_t K = f.n_inputs, O = f.n_outputs;
        std::vector<ReferenceLstm> reference(4, ReferenceLstm(f));
        int32_t in_use[4] = {1, 1, 1, 1};
        const auto& ids = c.settings.input_connection_ids;
        // Two engine calls: the state carries across them. Entry 1 is missing from the
        // first, so the second shows that it kept its state.
        for (int32_t call = 0; call < 2; ++call) {
          // Entry 1 is left out only in the first call and only for batches of 3 and 4, so a batch
          // of 2 runs with all its entries.
          in_use[1] = batch > 2 && call == 0 ? 0 : 1;
          // Rows are spaced by the 4 entries the layer was built for, not by the current batch.
          // Entry r of frame fr starts at (fr * 4 + r) * K.
          std::vector<std::vector<float>> inputs(ids.size(), std::vector<float>(frames * 4 * K));
          for (auto& in : inputs) {
            for (float& v : in) v = value(rng);
          }
          for (size_t i = 0; i < ids.size(); ++i) layer->SetInput(inputs[i].data(), ids[i]);
          // The output is copied before the run, because rows not in use are expected to keep
          // whatever they held, which in the second call is the first call's result.
          const std::vector<float> before(layer->OutputBuffer(),
                                          layer->OutputBuffer() + frames * 4 * O);
          RunFrames(layer, frames, batch, in_use, shards);
          for (int32_t fr = 0; fr < frames; ++fr) {
            for (int32_t r = 0; r < 4; ++r) {
              const float* got = layer->OutputRow(fr) + r * O;
              if (r >= batch || in_use[r] == 0) {
                // Rows not in use keep their output rows.
                EXPECT_THAT(std::vector<float>(got, got + O),
                            ElementsAreArray(before.data() + (fr * 4 + r) * O, O));
                continue;
              }
              std::vector<std::pair<int16_t, const float*>> step;
              for (size_t i = 0; i < ids.size(); ++i) {
                step.emplace_back(ids[i], inputs[i].data() + (fr * 4 + r) * K);
              }
              // A skipped row never gets here, so its reference keeps its cell and output, just as
              // the layer must.
              reference[r].Step(step);
              for (int32_t j = 0; j < O; ++j) {
                ExpectClose(got[j], reference[r].h()[j], !HasNeon());
              }
            }
          }
          // The input vectors end with this iteration, so the layer is made to forget them before
          // the next call sets new ones.
          layer->ClearInputs();
        }
      }
    }
  }
}

// Equality is exact here even with NEON on: splitting the cells among shards may change who
// computes a value but not how it is rounded.
TEST_F(LstmLayerTest, OutputsAreBitIdenticalForOneToFourShards) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  for (bool projection : {false, true}) {
    SCOPED_TRACE(projection);
    std::vector<std::vector<float>> outputs;
    std::vector<float> in(2 * 3 * 3);
    for (float& v : in) v = value(rng);
    std::mt19937 weights_rng(3);
    for (int32_t shards = 1; shards <= 4; ++shards) {
      LstmModel model(Settings(10, projection ? 7 : 10, projection, false, 0.0f, {0}));
      ASSERT_TRUE(model.read());
      // Reseeding before each build gives the models for all shard counts the same weights;
      // otherwise the comparison would be between different networks.
      weights_rng.seed(3);
      model.Randomize(&weights_rng, 0.5f);
      Layer* layer = model.Build(3, 2);
      ASSERT_NE(layer, nullptr);
      layer->SetInput(in.data(), 0);
      // The middle entry is idle, yet its rows are compared too, so a shard that writes to them
      // would show up.
      const int32_t in_use[3] = {1, 0, 1};
      RunFrames(layer, 2, 3, in_use, shards);
      outputs.emplace_back(layer->OutputBuffer(),
                           layer->OutputBuffer() + 2 * 3 * layer->output_size());
    }
    for (size_t i = 1; i < outputs.size(); ++i) EXPECT_EQ(outputs[i], outputs[0]) << i + 1;
  }
}

// With every weight 0, the gates are sigmoids of their biases alone: closed forms.
TEST_F(LstmLayerTest, ConstantGatesFollowTheirBiases) {
  // The biases follow the block order output, cell, forget, input; a coupled case has three,
  // output, cell, input. `h` needs only one value per frame because all cells of a case behave
  // alike.
  struct Case {
    const char* name;
    bool coupled;
    float cell_limit;
    std::vector<float> biases;  // per block
    std::vector<float> h;       // per frame, every cell
  };
  // About 0.731: the output gate of the cases whose output bias is 1.
  const float s1 = Sigmoid(1.0f);
  const auto h_of = [](float o, float c) { return o * Tanh(c); };
  // About 0.5 * 0.4621 = 0.2311, the amount added to each cell per frame while the forget gate
  // keeps half of the old value.
  const float c1 = 0.5f * Tanh(0.5f);  // zero input and biases but the cell's 0.5
  const float c1_coupled = Sigmoid(2.0f) * Tanh(0.5f);
  // Worked through for the half gates: the cell goes 0.2311, then 0.1155 + 0.2311 = 0.3466, then
  // 0.1733 + 0.2311 = 0.4044, and the first output is 0.5 * tanh(0.2311), about 0.114. Biases of
  // 100 saturate a gate at 1, so those cells count 1, 2, 3, or stay at 2 once the limit holds
  // them.
  const Case cases[] = {
      // Zero input and zero biases: i = f = o = 0.5, g = 0, so c and h stay 0.
      {"all zero", false, 0.0f, {0, 0, 0, 0}, {0.0f, 0.0f, 0.0f}},
      // Only the cell bias: i = f = o = 0.5.
      {"half gates", false, 0.0f, {0, 0.5f, 0, 0},
       {h_of(0.5f, c1), h_of(0.5f, 0.5f * c1 + c1), h_of(0.5f, 0.5f * (0.5f * c1 + c1) + c1)}},
      // Saturated gates add 1 per frame: clipped at 2 from the second frame on.
      {"limit 2", false, 2.0f, {1, 100, 100, 100}, {h_of(s1, 1), h_of(s1, 2), h_of(s1, 2)}},
      {"limit 2 negative", false, 2.0f, {1, -100, 100, 100},
       {h_of(s1, -1), h_of(s1, -2), h_of(s1, -2)}},
      {"no limit", false, 0.0f, {1, 100, 100, 100}, {h_of(s1, 1), h_of(s1, 2), h_of(s1, 3)}},
      // Coupled: three blocks (output, cell, input) and f = 1 - i.
      {"coupled", true, 0.0f, {0, 0.5f, 2.0f},
       {h_of(0.5f, c1_coupled), h_of(0.5f, (1.0f - Sigmoid(2.0f)) * c1_coupled + c1_coupled),
        h_of(0.5f, (1.0f - Sigmoid(2.0f)) *
                           ((1.0f - Sigmoid(2.0f)) * c1_coupled + c1_coupled) +
                       c1_coupled)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LstmModel model(Settings(3, 3, false, c.coupled, c.cell_limit, {0}));
    ASSERT_TRUE(model.read());
    // This also zeroes the recurrent weights, so the outputs fed back from one frame to the next
    // cannot disturb the closed forms.
    model.SetConstant(c.biases);
    Layer* layer = model.Build(1, 3);
    ASSERT_NE(layer, nullptr);
    const std::vector<float> in(3 * 3, 0.0f);
    layer->SetInput(in.data(), 0);
    const int32_t in_use[1] = {1};
    RunFrames(layer, 3, 1, in_use, 1);
    for (int32_t f = 0; f < 3; ++f) {
      for (int32_t j = 0; j < 3; ++j) {
        EXPECT_NEAR(layer->OutputRow(f)[j], c.h[f], 1e-6f) << f << "," << j;
      }
    }
  }
}

// With 3 shards and C = 10, shard 0 of the cell stage owns cells [0, 4) of every block: run
// alone, only those cells get a block output.
TEST_F(LstmLayerTest, CellShardsOwnTheirCellsOfEveryBlock) {
  // Ten cells over three shards split as 4, 3 and 3, the odd cell going to the first shard.
  const std::pair<int32_t, int32_t> owned[] = {{0, 4}, {4, 7}, {7, 10}};
  for (int32_t shard = 0; shard < 3; ++shard) {
    SCOPED_TRACE(shard);
    LstmModel model(Settings(10, 10, false, false, 0.0f, {0}));
    ASSERT_TRUE(model.read());
    // Only the cell input is biased, so a computed cell holds 0.5 * tanh(1), about 0.38, and its
    // output is about 0.18. A cell nobody computed stays at the 0 it had after the reset, which is
    // how ownership is read from the output.
    model.SetConstant({0, 1, 0, 0});
    Layer* layer = model.Build(1, 1);
    ASSERT_NE(layer, nullptr);
    const std::vector<float> in(3, 0.0f);
    layer->SetInput(in.data(), 0);
    const int32_t in_use[1] = {1};
    // Stage 0 runs for one shard of three and its siblings are left out on purpose. Stage 1 then
    // runs unsharded, so a zero in the output can come only from stage 0.
    layer->ComputeStage(0, 1, in_use, shard, 3, 0, nullptr);
    layer->ComputeStage(1, 1, in_use, 0, 1, 0, nullptr);
    for (int32_t j = 0; j < 10; ++j) {
      const bool mine = j >= owned[shard].first && j < owned[shard].second;
      EXPECT_EQ(layer->OutputRow(0)[j] != 0.0f, mine) << j;
    }
  }
}

TEST_F(LstmLayerTest, ResetBatchStateClearsOneEntryOnly) {
  std::mt19937 rng(21);
  LstmModel model(Settings(4, 4, false, false, 0.0f, {0}));
  ASSERT_TRUE(model.read());
  model.Randomize(&rng, 0.8f);
  Layer* layer = model.Build(3, 1);
  ASSERT_NE(layer, nullptr);
  std::vector<float> in(3 * 3);
  // Runs from -0.7 to 0.9 in steps of 0.2, so the three entries get different inputs and a mix-up
  // between rows would be noticed.
  for (size_t i = 0; i < in.size(); ++i) in[i] = 0.2f * static_cast<float>(i) - 0.7f;
  layer->SetInput(in.data(), 0);
  std::vector<ReferenceLstm> reference(3, ReferenceLstm(model.fields()));
  const int32_t in_use[3] = {1, 1, 1};
  for (int32_t call = 0; call < 3; ++call) {
    // Two calls come first, so that entry 1 has a state to lose. Its output row is checked before
    // the next run, which would overwrite it. The other two references are not reset and prove
    // that their entries were left alone.
    if (call == 2) {
      layer->ResetBatchState(1);
      reference[1].Reset();
      for (int32_t j = 0; j < 4; ++j) EXPECT_EQ(layer->OutputRow(0)[4 + j], 0.0f);
    }
    RunFrames(layer, 1, 3, in_use, 2);
    for (int32_t r = 0; r < 3; ++r) {
      reference[r].Step({{0, in.data() + r * 3}});
      for (int32_t j = 0; j < 4; ++j) {
        EXPECT_NEAR(layer->OutputRow(0)[r * 4 + j], reference[r].h()[j], 1e-5f)
            << call << "," << r << "," << j;
      }
    }
  }
  // A full reset zeroes the state and the output again: the next frame equals the first.
  layer->ResetState();
  for (int32_t i = 0; i < 12; ++i) EXPECT_EQ(layer->OutputBuffer()[i], 0.0f);
  // A new reference starts from zero, so agreement here means that nothing of the three earlier
  // calls survived the full reset.
  ReferenceLstm fresh(model.fields());
  fresh.Step({{0, in.data()}});
  RunFrames(layer, 1, 3, in_use, 1);
  for (int32_t j = 0; j < 4; ++j) EXPECT_NEAR(layer->OutputRow(0)[j], fresh.h()[j], 1e-5f);
}

TEST_F(LstmLayerTest, StateSizeRaisesEachPartTo16Bytes) {
  struct Case {
    int32_t cells, outputs;
    bool projection;
    int32_t batch;
    size_t size;
  };
  // Each part is rounded up separately. For 5 cells, 3 outputs and 3 entries, the cells take 15
  // floats, or 60 bytes, raised to 64, and the outputs 9 floats, or 36 bytes, raised to 48.
  // Rounding only the total of 96 would give 96 instead of 112.
  const Case cases[] = {{5, 5, false, 3, 64 + 64}, {5, 3, true, 3, 64 + 48},
                        {4, 4, false, 1, 16 + 16}, {4, 2, true, 2, 32 + 16}};
  for (const Case& c : cases) {
    LstmModel model(Settings(c.cells, c.outputs, c.projection, false, 0.0f, {0}));
    ASSERT_TRUE(model.read());
    Layer* layer = model.Build(c.batch, 1);
    ASSERT_NE(layer, nullptr);
    EXPECT_TRUE(layer->HasState());
    EXPECT_EQ(layer->StateSize(), c.size) << c.cells << "," << c.outputs;
    EXPECT_EQ(layer->StageCount(), 2);
  }
}

// Keeps the kind and id of each report and drops the range itself, so the test fixes which ranges
// are reported and in what order, not their values.
class RecordingEvent : public ProfilingEvent {
 public:
  void RecordRange(int32_t kind, const float* /*range*/, int32_t id) override {
    records.emplace_back(kind, id);
  }
  std::vector<std::pair<int32_t, int32_t>> records;
};

TEST_F(LstmLayerTest, RangesAreRecordedInTheirKindOrder) {
  using Records = std::vector<std::pair<int32_t, int32_t>>;
  struct Case {
    bool coupled, projection;
    Records records;
  };
  // The input matrices report the connection id, 4 here, and the remaining kinds report -1.
  // Coupling the gates removes kinds 2, 6 and 9 without renumbering the others, and a projection
  // adds kind 11 at the end.
  const Case cases[] = {
      {false, false, {{0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, -1}, {5, -1}, {6, -1}, {7, -1},
                      {8, -1}, {9, -1}, {10, -1}}},
      {true, true, {{0, 4}, {1, 4}, {3, 4}, {4, -1}, {5, -1}, {7, -1}, {8, -1}, {10, -1},
                    {11, -1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.coupled);
    LstmModel model(Settings(3, c.projection ? 2 : 3, c.projection, c.coupled, 0.0f, {4}));
    ASSERT_TRUE(model.read());
    Layer* layer = model.Build(1, 1);
    ASSERT_NE(layer, nullptr);
    const std::vector<float> in(3, 0.5f);
    layer->SetInput(in.data(), 4);
    const int32_t in_use[1] = {1};
    RecordingEvent event;
    // One frame and one shard, so that the list holds the reports of a single pass.
    RunFrames(layer, 1, 1, in_use, 1, &event);
    EXPECT_EQ(event.records, c.records);
  }
}

// EXPECT_DEATH runs its statement in a child process, so the aborts leave `layer` and `model` in
// this process untouched and the checks can follow one another.
TEST_F(LstmLayerTest, ContractsAreFatal) {
  LstmModel model(Settings(3, 3, false, false, 0.0f, {0}));
  ASSERT_TRUE(model.read());
  Layer* layer = model.Build(2, 1);
  ASSERT_NE(layer, nullptr);
  const int32_t in_use[2] = {1, 1};
  // The layer has two stages, 0 and 1, so 2 is the first index out of range. The same holds below
  // for entry 2 of a layer built for 2 entries.
  EXPECT_DEATH(layer->ComputeStage(2, 1, in_use, 0, 1, 0, nullptr), "Unexpected stage index: 2");
  EXPECT_DEATH(layer->ResetBatchState(-1), "index >= 0");
  EXPECT_DEATH(layer->ResetBatchState(2), "index < max_batch_size_");
  std::vector<Connection*> none;
  // This layer is constructed directly, without SetState, so it has no state block for the reset
  // to clear.
  EXPECT_DEATH(
      {
        FloatLstmLayer unattached(*model.lstm(), 1, &none, 0, 1, 0);
        unattached.ResetState();
      },
      "out_state_ != nullptr");
  EXPECT_DEATH(FloatLstmLayer(*model.lstm(), 0, &none, 0, 1, 0), "0 < max_batch_size");
  // Changed last, because the constructions above need a version above 1 to get as far as the
  // check they are meant to hit.
  model.fields().version = 1;
  EXPECT_DEATH(FloatLstmLayer(*model.lstm(), 1, &none, 0, 1, 0), "config_.version > 1");
}

// Each refused configuration: the lookup builds nothing and logs why. The reader refuses
// most of these outright, so each is edited into a read configuration and undone after.
TEST_F(LstmLayerTest, RefusesUnsoundConfigurations) {
  struct Case {
    const char* text;
    bool projection;
    bool coupled;
    // Called once to damage the configuration and once to restore it. It is a plain function
    // pointer, so the lambdas cannot capture anything.
    void (*edit)(LstmLayerConfigFields* f, bool undo);
  };
  // The statics carry the displaced pointer from the edit to its undo, as the lambdas have no
  // captures to keep it in. One slot of each type is enough because an edit is undone before the
  // next case begins.
  static QelMatrix* held = nullptr;
  static float* held_floats = nullptr;
  const Case cases[] = {
      {"config_.version > 1", false, false,
       [](LstmLayerConfigFields* f, bool undo) { f->version = undo ? 2 : 1; }},
      {"sizes must be positive", false, false,
       [](LstmLayerConfigFields* f, bool undo) { f->n_cells = undo ? 3 : 0; }},
      {"n_outputs must equal n_cells", false, false,
       [](LstmLayerConfigFields* f, bool undo) { f->n_outputs = undo ? 3 : 2; }},
      {"no input biases", false, false,
       [](LstmLayerConfigFields* f, bool undo) {
         if (!undo) held_floats = f->input_biases;
         f->input_biases = undo ? held_floats : nullptr;
       }},
      {"no output biases", true, false,
       [](LstmLayerConfigFields* f, bool undo) {
         if (!undo) held_floats = f->output_biases;
         f->output_biases = undo ? held_floats : nullptr;
       }},
      {"cell recurrent matrix must hold 9 values", false, false,
       [](LstmLayerConfigFields* f, bool undo) {
         if (!undo) held = f->recurrent_to_cell_weights_matrix;
         f->recurrent_to_cell_weights_matrix = undo ? held : nullptr;
       }},
      {"forget gate recurrent matrix must hold 9 values", false, false,
       [](LstmLayerConfigFields* f, bool undo) {  // a peephole's 3 values in its place
         if (!undo) held = f->recurrent_to_forget_weights_matrix;
         // With 3 cells and 3 outputs the matrix should hold 9 values, and the peephole put in its
         // place holds 3, so the element count is tested here rather than a null pointer.
         f->recurrent_to_forget_weights_matrix = undo ? held : f->input_gate_weights_matrix;
       }},
      {"input gate peephole matrix must hold 3 values", false, false,
       [](LstmLayerConfigFields* f, bool undo) {
         if (!undo) held = f->input_gate_weights_matrix;
         f->input_gate_weights_matrix = undo ? held : nullptr;
       }},
      {"output gate input matrix 0 is not stored as weight_type", false, false,
       [](LstmLayerConfigFields* f, bool undo) {
         // Only the storage type is switched, while the weight type stays float and the values
         // stay in place.
         f->input_to_output_weight_matrices[0].set_storage_type(undo ? 0 : 1);
       }},
      {"projection matrix must hold 6 values", true, false,
       [](LstmLayerConfigFields* f, bool undo) {
         if (!undo) held = f->output_weights_matrix;
         // The size follows from this case's 3 cells and 2 outputs: 3 * 2 = 6.
         f->output_weights_matrix = undo ? held : nullptr;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Cleared for each case, so that a message logged by an earlier case cannot satisfy the match
    // below.
    platform_testing::ClearLogRecords();
    LstmModel model(Settings(3, c.projection ? 2 : 3, c.projection, c.coupled, 0.0f, {0}));
    ASSERT_TRUE(model.read());
    c.edit(&model.fields(), false);
    EXPECT_EQ(model.Build(1, 1), nullptr);
    EXPECT_THAT(voxlet_testing::LogLines("native"), Contains(HasSubstr(c.text)));
    // Building again after the undo shows that the edit alone caused the refusal. It also puts the
    // displaced pointer back before the model is destroyed.
    c.edit(&model.fields(), true);
    EXPECT_NE(model.Build(1, 1), nullptr);
  }
  // Coupled gates need no forget matrices.
  LstmModel coupled(Settings(3, 3, false, true, 0.0f, {0}));
  ASSERT_TRUE(coupled.read());
  // The pointer is kept so that it can be put back before the model goes away.
  QelMatrix* forget = coupled.fields().recurrent_to_forget_weights_matrix;
  coupled.fields().recurrent_to_forget_weights_matrix = nullptr;
  EXPECT_NE(coupled.Build(1, 1), nullptr);
  coupled.fields().recurrent_to_forget_weights_matrix = forget;
}

// The 8-bit layer stays within the quantizer's bound of the float equations over the values
// its codes stand for, across shapes, rows missing and frames.
TEST_F(LstmLayerTest, QuantizedLayerFollowsTheFloatEquationsWithinTheQuantizerBound) {
  struct Case {
    const char* name;
    microdata::LstmSettings settings;
  };
  const Case cases[] = {
      {"plain", Settings(5, 5, false, false, 0.0f, {0})},
      {"coupled", Settings(5, 5, false, true, 0.0f, {0})},
      {"projection", Settings(6, 3, true, false, 0.0f, {0})},
      {"two connections", Settings(4, 4, false, false, 0.5f, {7, 2})},
  };
  for (const Case& c : cases) {
    for (int32_t type : {1, 2}) {
      SCOPED_TRACE(testing::Message() << c.name << " type " << type);
      std::mt19937 rng(17);
      LstmModel quantized(c.settings);
      LstmModel dequantized(c.settings);
      ASSERT_TRUE(quantized.read() && dequantized.read());
      quantized.Randomize(&rng, 0.6f);
      // QuantizeInto overwrites the twin's matrices but not its biases, so the reseeding is what
      // gives the float twin the same biases as the 8-bit model.
      rng.seed(17);
      dequantized.Randomize(&rng, 0.6f);
      quantized.QuantizeInto(type, &dequantized);
      const int32_t frames = 3, batch = 3;
      Layer* layer = quantized.Build(batch, frames);
      ASSERT_NE(layer, nullptr);
      // The reference runs over the twin's expanded weights, not the original random ones. The
      // remaining difference is then that of quantizing the operands at run time, which the bound
      // of 0.05 has to cover.
      const LstmLayerConfigFields& f = dequantized.fields();
      const int32_t K = f.n_inputs, O = f.n_outputs;
      const auto& ids = c.settings.input_connection_ids;
      std::vector<std::vector<float>> inputs(ids.size(), std::vector<float>(frames * batch * K));
      std::uniform_real_distribution<float> value(-1.0f, 1.0f);
      for (auto& in : inputs) {
        for (float& v : in) v = value(rng);
      }
      for (size_t i = 0; i < ids.size(); ++i) layer->SetInput(inputs[i].data(), ids[i]);
      const int32_t in_use[3] = {1, 0, 1};
      RunFrames(layer, frames, batch, in_use, 2);
      std::vector<ReferenceLstm> reference(batch, ReferenceLstm(f));
      for (int32_t fr = 0; fr < frames; ++fr) {
        for (int32_t r = 0; r < batch; ++r) {
          const float* got = layer->OutputRow(fr) + r * O;
          if (in_use[r] == 0) {
            // The idle entry has never been computed, so its rows still hold the zeros of the
            // reset at Build.
            for (int32_t j = 0; j < O; ++j) EXPECT_EQ(got[j], 0.0f);
            continue;
          }
          std::vector<std::pair<int16_t, const float*>> step;
          for (size_t i = 0; i < ids.size(); ++i) {
            step.emplace_back(ids[i], inputs[i].data() + (fr * batch + r) * K);
          }
          reference[r].Step(step);
          for (int32_t j = 0; j < O; ++j) {
            EXPECT_NEAR(got[j], reference[r].h()[j], 0.05f) << fr << "," << r << "," << j;
          }
        }
      }
    }
  }
}

// The 8-bit layer's equations for a whole batch, its products through the same quantization
// routines: each input frame quantized with the output-gate matrix's type over the rows in
// use, the state with that of the recurrent output-gate matrix, all-zero operands skipped,
// the peepholes expanded, the projection quantized like the block output.
class QuantizedReferenceLstm {
 public:
  // Works on the whole batch at once, unlike the float reference. The quantization range is taken
  // over the rows in use together, so stepping entries one at a time would give other ranges,
  // other codes and other results.
  QuantizedReferenceLstm(const LstmLayerConfigFields& f, int32_t batch)
      : f_(f), batch_(batch), c_(batch * f.n_cells, 0.0f), h_(batch * f.n_outputs, 0.0f) {}

  void Step(const std::vector<std::pair<int16_t, const float*>>& inputs,
            const int32_t* in_use) {
    const int32_t C = f_.n_cells, O = f_.n_outputs, K = f_.n_inputs, B = batch_;
    const bool coupled = f_.couple_input_forget_gates;
    const int32_t G = coupled ? 3 : 4;
    const QelMatrix* const sets[4] = {f_.input_to_output_weight_matrices,
                                      f_.input_to_cell_weight_matrices,
                                      f_.input_to_forget_weight_matrices,
                                      f_.input_to_input_weight_matrices};
    const QelMatrix* const recurrent[4] = {
        f_.recurrent_to_output_weights_matrix, f_.recurrent_to_cell_weights_matrix,
        f_.recurrent_to_forget_weights_matrix, f_.recurrent_to_input_weights_matrix};
    const int32_t block_of[4] = {0, 1, 2, G - 1};
    std::vector<float> pre(B * G * C);
    for (int32_t b = 0; b < B; ++b) {
      for (int32_t i = 0; i < G * C; ++i) pre[b * G * C + i] = f_.input_biases[i];
    }
    // Forms one product for the whole batch in a buffer of its own and adds it to one gate's
    // block. Idle rows get a sum as well, which does no harm because the gate loop below never
    // reads them.
    const auto add = [&](const QelMatrix& m, const uint8_t* codes, int32_t k, float lo,
                         float hi, int32_t block) {
      std::vector<float> product(B * C);
      QuantizedMatMul(m.layout() == 1, false, false, C, B, k, m.values(), m.range_min(),
                      m.range_max(), codes, lo, hi, product.data(), m.quantization_type());
      for (int32_t b = 0; b < B; ++b) {
        for (int32_t j = 0; j < C; ++j) pre[(b * G + block) * C + j] += product[b * C + j];
      }
    };
    // Tests the whole buffer, idle rows included: a frame counts as zero only if all B * k values
    // are 0. One non-zero value in an idle row is enough for the product to be formed.
    const auto zero = [](const float* v, int32_t n) {
      return std::all_of(v, v + n, [](float x) { return x == 0.0f; });
    };
    // Taken from the previous frame's outputs, which are not replaced until the end of the step.
    const bool state_is_zero = zero(h_.data(), B * O);
    std::vector<std::pair<int16_t, const float*>> sorted = inputs;
    std::sort(sorted.begin(), sorted.end());
    for (const auto& [id, x] : sorted) {
      if (zero(x, B * K)) continue;
      int32_t index = 0;
      while (f_.input_connection_ids[index] != id) ++index;
      // The codes and their range are made once per input and shared by its gates, whose matrices
      // each bring a range of their own.
      std::vector<uint8_t> codes(B * K);
      float lo, hi;
      QuantizeBatches(x, B * K, 100.0f, B, in_use, codes.data(), &lo, &hi,
                      sets[0][index].quantization_type());
      for (int32_t gate = 0; gate < 4; ++gate) {
        if (gate == 2 && coupled) continue;
        add(sets[gate][index], codes.data(), K, lo, hi, block_of[gate]);
      }
    }
    if (!state_is_zero) {
      std::vector<uint8_t> codes(B * O);
      float lo, hi;
      QuantizeBatches(h_.data(), B * O, 100.0f, B, in_use, codes.data(), &lo, &hi,
                      recurrent[0]->quantization_type());
      for (int32_t gate = 0; gate < 4; ++gate) {
        if (gate == 2 && coupled) continue;
        add(*recurrent[gate], codes.data(), O, lo, hi, block_of[gate]);
      }
    }
    const std::vector<float> wi = Expand(f_.input_gate_weights_matrix);
    const std::vector<float> wf =
        coupled ? std::vector<float>() : Expand(f_.forget_gate_weights_matrix);
    const std::vector<float> wo = Expand(f_.output_gate_weights_matrix);
    std::vector<float> m(B * C);
    for (int32_t b = 0; b < B; ++b) {
      // An idle entry keeps its cell state, and its row of `m` stays 0.
      if (in_use[b] == 0) continue;
      const float* g = &pre[b * G * C];
      float* cell = &c_[b * C];
      for (int32_t j = 0; j < C; ++j) {
        const float i_gate = Sigmoid(wi[j] * cell[j] + g[(G - 1) * C + j]);
        const float f_gate = coupled ? 1.0f - i_gate : Sigmoid(wf[j] * cell[j] + g[2 * C + j]);
        const float input = i_gate * Tanh(g[C + j]);
        float c = f_gate * cell[j];
        c = c + input;
        if (f_.cell_limit > 0) c = std::max(-f_.cell_limit, std::min(f_.cell_limit, c));
        cell[j] = c;
        m[b * C + j] = Sigmoid(wo[j] * c + g[j]) * Tanh(c);
      }
    }
    std::vector<float> h(B * O);
    if (!f_.has_projection_matrix) {
      for (int32_t b = 0; b < B; ++b) std::copy_n(&m[b * C], O, &h[b * O]);
    } else {
      const QelMatrix& p = *f_.output_weights_matrix;
      std::vector<uint8_t> codes(B * C);
      float lo, hi;
      // The block outputs are quantized over the rows in use again, and with the projection's own
      // type, which need not be that of the input or recurrent matrices.
      QuantizeBatches(m.data(), B * C, 100.0f, B, in_use, codes.data(), &lo, &hi,
                      p.quantization_type());
      QuantizedMatMul(p.layout() == 1, false, false, O, B, C, p.values(), p.range_min(),
                      p.range_max(), codes.data(), lo, hi, h.data(), p.quantization_type());
      for (int32_t b = 0; b < B; ++b) {
        for (int32_t j = 0; j < O; ++j) h[b * O + j] += f_.output_biases[j];
      }
    }
    // The new outputs are committed last and only for rows in use. An idle entry thus carries its
    // old output into the next frame's recurrent product.
    for (int32_t b = 0; b < B; ++b) {
      if (in_use[b] != 0) std::copy_n(&h[b * O], O, &h_[b * O]);
    }
  }
  const float* h(int32_t b) const { return &h_[b * f_.n_outputs]; }

 private:
  // Turns the n_cells codes of a peephole into floats, so the matrix must already be quantized and
  // have its range set.
  std::vector<float> Expand(const QelMatrix* m) const {
    std::vector<float> v(f_.n_cells);
    Dequantize(m->values(), f_.n_cells, m->range_min(), m->range_max(), v.data(),
               m->quantization_type());
    return v;
  }

  const LstmLayerConfigFields& f_;
  int32_t batch_;
  std::vector<float> c_;
  std::vector<float> h_;
};

// Exact on the scalar path against the reference over the same quantization routines.
TEST_F(LstmLayerTest, QuantizedLayerEqualsTheQuantizationRoutinesCalledDirectly) {
  struct Case {
    const char* name;
    microdata::LstmSettings settings;
  };
  const Case cases[] = {
      {"plain", Settings(5, 5, false, false, 0.0f, {0})},
      {"coupled", Settings(5, 5, false, true, 0.0f, {0})},
      {"projection", Settings(6, 3, true, false, 0.0f, {0})},
      {"two connections, clipped", Settings(4, 4, false, false, 0.5f, {7, 2})},
  };
  for (const Case& c : cases) {
    for (int32_t type : {1, 2}) {
      SCOPED_TRACE(testing::Message() << c.name << " type " << type);
      std::mt19937 rng(23);
      LstmModel quantized(c.settings);
      // Needed only to receive the expanded values that QuantizeInto writes; the reference here
      // reads the 8-bit model itself, so this twin is neither randomized nor compared.
      LstmModel dequantized(c.settings);
      ASSERT_TRUE(quantized.read() && dequantized.read());
      quantized.Randomize(&rng, 0.6f);
      quantized.QuantizeInto(type, &dequantized);
      const int32_t frames = 3, batch = 3;
      Layer* layer = quantized.Build(batch, frames);
      ASSERT_NE(layer, nullptr);
      const LstmLayerConfigFields& f = quantized.fields();
      const int32_t K = f.n_inputs, O = f.n_outputs;
      const auto& ids = c.settings.input_connection_ids;
      std::vector<std::vector<float>> inputs(ids.size(), std::vector<float>(frames * batch * K));
      std::uniform_real_distribution<float> value(-1.0f, 1.0f);
      for (auto& in : inputs) {
        for (float& v : in) v = value(rng);
      }
      for (size_t i = 0; i < ids.size(); ++i) layer->SetInput(inputs[i].data(), ids[i]);
      const int32_t in_use[3] = {1, 0, 1};
      RunFrames(layer, frames, batch, in_use, 2);
      QuantizedReferenceLstm reference(f, batch);
      for (int32_t fr = 0; fr < frames; ++fr) {
        std::vector<std::pair<int16_t, const float*>> step;
        for (size_t i = 0; i < ids.size(); ++i) {
          // Points at the start of the frame for the whole batch, not at one entry's row, as the
          // batch-wide reference expects.
          step.emplace_back(ids[i], inputs[i].data() + fr * batch * K);
        }
        reference.Step(step, in_use);
        // Entry 1 is not in use, so only the rows that were computed are compared.
        for (int32_t r : {0, 2}) {
          for (int32_t j = 0; j < O; ++j) {
            ExpectClose(layer->OutputRow(fr)[r * O + j], reference.h(r)[j], !HasNeon());
          }
        }
      }
    }
  }
}

// The 8-bit layer works in the last shard alone: the others change nothing, and any shard
// count gives the same bits.
TEST_F(LstmLayerTest, QuantizedLayerComputesInTheLastShardOnly) {
  std::vector<std::vector<float>> outputs;
  for (int32_t shards = 1; shards <= 4; ++shards) {
    std::mt19937 rng(2);
    LstmModel quantized(Settings(6, 4, true, false, 0.0f, {0}));
    LstmModel dequantized(Settings(6, 4, true, false, 0.0f, {0}));
    ASSERT_TRUE(quantized.read() && dequantized.read());
    quantized.Randomize(&rng, 0.7f);
    quantized.QuantizeInto(1, &dequantized);
    Layer* layer = quantized.Build(2, 2);
    ASSERT_NE(layer, nullptr);
    std::vector<float> in(2 * 2 * 3);
    for (size_t i = 0; i < in.size(); ++i) in[i] = 0.3f * static_cast<float>(i % 5) - 0.5f;
    layer->SetInput(in.data(), 0);
    const int32_t in_use[2] = {1, 1};
    // Runs both stages for all shards but the last. With one shard the loop has no passes, and the
    // zero check below then looks at a layer that has not run.
    for (int32_t s = 0; s + 1 < shards; ++s) {
      layer->ComputeStage(0, 2, in_use, s, shards, 0, nullptr);
      layer->ComputeStage(1, 2, in_use, s, shards, 0, nullptr);
    }
    for (int32_t i = 0; i < 2 * 4; ++i) EXPECT_EQ(layer->OutputRow(0)[i], 0.0f) << shards;
    // Brings the layer back to its initial state, so that the full run starts alike for each shard
    // count whatever the partial one did.
    layer->ResetState();
    RunFrames(layer, 2, 2, in_use, shards);
    outputs.emplace_back(layer->OutputBuffer(), layer->OutputBuffer() + 2 * 2 * 4);
  }
  for (size_t i = 1; i < outputs.size(); ++i) EXPECT_EQ(outputs[i], outputs[0]) << i + 1;
  // Keeps the equality above from passing on a layer that computes nothing: 2 frames of 2 entries
  // with 4 outputs are 16 values, and they must not all be 0.
  EXPECT_NE(outputs[0], std::vector<float>(16, 0.0f));
}

// An all-zero input frame and the zero state of the first frame after a reset add nothing,
// not even quantization error: the result is exactly that of the biases and peepholes.
TEST_F(LstmLayerTest, QuantizedLayerSkipsAllZeroOperands) {
  std::mt19937 rng(4);
  LstmModel quantized(Settings(3, 3, false, false, 0.0f, {0}));
  LstmModel dequantized(Settings(3, 3, false, false, 0.0f, {0}));
  ASSERT_TRUE(quantized.read() && dequantized.read());
  quantized.Randomize(&rng, 0.7f);
  // As QuantizeInto leaves biases alone, both models must draw the same ones from the same seed.
  rng.seed(4);
  dequantized.Randomize(&rng, 0.7f);
  quantized.QuantizeInto(2, &dequantized);
  Layer* layer = quantized.Build(1, 1);
  ASSERT_NE(layer, nullptr);
  const std::vector<float> zero(3, 0.0f);
  layer->SetInput(zero.data(), 0);
  const int32_t in_use[1] = {1};
  RunFrames(layer, 1, 1, in_use, 1);
  // First frame after a reset: zero input and zero state, so the gates are their biases.
  ReferenceLstm reference(dequantized.fields());
  // With a zero cell state the input and forget peepholes contribute nothing, but the output
  // gate's peephole sees the new cell. Its weights in the twin are the expanded codes, which is
  // why an exact match is possible on the scalar path.
  reference.Step({{0, zero.data()}});
  for (int32_t j = 0; j < 3; ++j) {
    ExpectClose(layer->OutputRow(0)[j], reference.h()[j], !HasNeon());
  }
}

// Through the engine: the state block carries the layer's state across Compute calls, and
// 1 to 4 threads give the same bits, float and 8-bit.
TEST_F(LstmLayerTest, EngineRunsTheLayerIdenticallyAtOneToFourThreads) {
  for (int32_t weight_type : {TYPE_FLOAT, TYPE_UINT8}) {
    SCOPED_TRACE(weight_type);
    std::vector<std::vector<float>> outputs;
    for (int threads = 1; threads <= 4; ++threads) {
      std::mt19937 rng(31);
      LstmModel model(Settings(10, 6, true, false, 0.0f, {0}));
      LstmModel dequantized(Settings(10, 6, true, false, 0.0f, {0}));
      ASSERT_TRUE(model.read() && dequantized.read());
      model.Randomize(&rng, 0.5f);
      // Makes the twin an equal copy, which serves as it is for the float run and takes the
      // expanded matrices in the 8-bit run. It also leaves the generator in the same position for
      // each thread count, so the inputs drawn later are equal too.
      rng.seed(31);
      dequantized.Randomize(&rng, 0.5f);
      if (weight_type == TYPE_UINT8) model.QuantizeInto(1, &dequantized);
      const int kFrames = 3;
      // Declared after the model, so the engine is destroyed before the configuration it was
      // created from.
      auto engine = model.Engine(4, threads, kFrames);
      ASSERT_NE(engine, nullptr);
      ASSERT_TRUE(engine->HasState());
      const LstmLayerConfigFields& f = dequantized.fields();
      // Created once per engine and stepped through both calls, so the second call agrees only if
      // the engine kept each entry's state between them.
      std::vector<ReferenceLstm> reference(4, ReferenceLstm(f));
      std::vector<float> all;
      std::uniform_real_distribution<float> value(-1.0f, 1.0f);
      for (int call = 0; call < 2; ++call) {
        engine->ClearBatches();
        std::vector<std::vector<float>> inputs(4);
        // Entry 1 gets no input in either call, leaving a gap inside the batch rather than at its
        // end.
        for (int b : {0, 2, 3}) {
          float* in = engine->GetInputBuffer(b);
          for (int i = 0; i < kFrames * 3; ++i) in[i] = value(rng);
          // A copy is kept for the reference, which runs after Compute, so the test does not
          // depend on what the engine does with its input buffer.
          inputs[b].assign(in, in + kFrames * 3);
        }
        ASSERT_TRUE(engine->Compute());
        for (int b : {0, 2, 3}) {
          const float* out = engine->GetOutputBuffer(b);
          all.insert(all.end(), out, out + kFrames * 6);
          for (int fr = 0; fr < kFrames; ++fr) {
            reference[b].Step({{0, inputs[b].data() + fr * 3}});
            for (int j = 0; j < 6; ++j) {
              // The float layer is held to 1e-5. The 8-bit layer gets 0.05, as its operands are
              // quantized in each frame while the reference multiplies in float.
              EXPECT_NEAR(out[fr * 6 + j], reference[b].h()[j],
                          weight_type == TYPE_FLOAT ? 1e-5f : 0.05f)
                  << call << "," << b << "," << fr << "," << j;
            }
          }
        }
      }
      outputs.push_back(all);
    }
    // The tolerance applies only against the reference. Between thread counts the outputs of both
    // calls must be equal bit for bit.
    for (size_t i = 1; i < outputs.size(); ++i) EXPECT_EQ(outputs[i], outputs[0]) << i + 1;
  }
}

}  // namespace
}  // namespace qel
