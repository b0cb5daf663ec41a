// The embedding layer, float and 8-bit, against a plain reference of biases plus the named
// weight rows, its index rule and its refusals. Run with NEON forced off and on; the layers
// come through the factories.
#include <android/log_testing.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "speech/engines/net/impl/neural_network_layers.h"
#include "speech/testing/layer_models.h"
#include "speech/testing/layer_test_fixture.h"
#include "speech/testing/log_lines.h"
#include "speech/utils/has_neon.h"

namespace qel {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using voxlet_testing::Activate;
using voxlet_testing::LogLines;
using voxlet_testing::MatrixOf;
using voxlet_testing::RunFrames;
using voxlet_testing::ValuesOf;
using voxlet_testing::Weights;
using EmbeddingModel = voxlet_testing::OneLayerModel<EmbeddingLayerConfig>;

// Valid positions are 0 to 5. Five outputs do not fill whole vectors of four floats, so a vector
// loop is left with a remainder.
constexpr int32_t kDense = 6;
constexpr int32_t kOutputs = 5;

// A layer over `ids.size()` connections with weights W(d, o) = 0.1 d + 0.01 o + 0.03 c - 0.2
// for connection c, or random ones.
microdata::SparseDnnSpec EmbeddingSpec(int32_t weight_type, int32_t activation,
                                       const std::vector<int16_t>& ids, int32_t n_sparse,
                                       int32_t layout, std::mt19937* rng = nullptr) {
  microdata::SparseDnnSpec s;
  s.n_sparse = n_sparse;
  s.base.n_inputs = kDense;
  s.base.n_outputs = kOutputs;
  s.base.activation = activation;
  s.base.weight_type = weight_type;
  // The biases run 0.5, 0.25, 0, -0.25, -0.5, so rectification has negative sums to act on even
  // without inputs.
  for (int32_t o = 0; o < kOutputs; ++o) s.base.biases.push_back(0.5f - 0.25f * o);
  s.base.input_connection_ids = ids;
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  for (size_t c = 0; c < ids.size(); ++c) {
    Weights w;
    w.layout = layout;
    // Values go in position by position with the outputs of one position side by side, which is
    // why the tests index them as position * kOutputs + output.
    for (int32_t d = 0; d < kDense; ++d) {
      for (int32_t o = 0; o < kOutputs; ++o) {
        w.values.push_back(rng != nullptr ? value(*rng)
                                          : 0.1f * d + 0.01f * o + 0.03f * c - 0.2f);
      }
    }
    s.base.matrices.push_back(MatrixOf(w, kDense, kOutputs, weight_type, 1 + layout));
  }
  return s;
}

// The record depends on the offset at which it is placed, so the model gets a function that builds
// it for a given offset and not finished bytes.
EmbeddingModel ModelOf(const microdata::SparseDnnSpec& spec) {
  return EmbeddingModel(EMBEDDING_CONFIG, [&](size_t offset) {
    return microdata::SparseDnnRecordOf(spec, offset);
  });
}

int32_t Position(float x) { return static_cast<int32_t>(static_cast<double>(x) + 0.5); }

using EmbeddingLayerTest = voxlet_testing::LayerTest;

TEST_F(EmbeddingLayerTest, MatchesTheReferenceOverConnectionsBatchesAndFrames) {
  std::mt19937 rng(21);
  std::uniform_int_distribution<int32_t> position(0, kDense - 1);
  // These offsets keep a value on its drawn position: 3 - 0.5 = 2.5 still rounds to 3, and 5 +
  // 0.49 = 5.49 stays at 5.
  std::uniform_real_distribution<float> offset(-0.5f, 0.49f);
  for (int32_t weight_type : {TYPE_FLOAT, TYPE_UINT8}) {
    for (int32_t activation : {LINEAR, RECTIFIED_LINEAR, SIGMOID}) {
      for (int32_t batch = 1; batch <= 4; ++batch) {
        SCOPED_TRACE(testing::Message() << "weights " << weight_type << " activation "
                                        << activation << " batch " << batch);
        // Batches 1 to 4 run with 2, 3, 1 and 2 frames, and the weight layout alternates with the
        // batch size.
        const int32_t frames = 1 + batch % 3;
        const microdata::SparseDnnSpec spec =
            EmbeddingSpec(weight_type, activation, {3, 1}, 2, batch % 2, &rng);
        EmbeddingModel model = ModelOf(spec);
        ASSERT_TRUE(model.read());
        // Built for four rows whatever the batch size, so a frame of input always spans four rows
        // of two indices. The reference therefore reads row r of frame f at (f * 4 + r) * 2.
        Layer* layer = model.Build(4, frames);
        ASSERT_NE(layer, nullptr);
        std::vector<std::vector<float>> inputs(2, std::vector<float>(frames * 4 * 2));
        for (auto& in : inputs) {
          for (float& v : in) {
            // One draw per statement: the order of a sum's operands is the compiler's.
            const float whole = static_cast<float>(position(rng));
            v = whole + offset(rng);
          }
        }
        // The second argument is the connection id and not its place in the list: inputs[0] goes
        // with id 3 and matrices[0], inputs[1] with id 1 and matrices[1].
        layer->SetInput(inputs[0].data(), 3);
        layer->SetInput(inputs[1].data(), 1);
        int32_t in_use[4] = {1, 1, 1, 1};
        // From three rows on, row 1 is switched off in the middle of the batch, and the comparison
        // below skips it.
        if (batch > 2) in_use[1] = 0;
        RunFrames(layer, frames, batch, in_use, 3);
        for (int32_t f = 0; f < frames; ++f) {
          for (int32_t r = 0; r < batch; ++r) {
            if (in_use[r] == 0) continue;
            for (int32_t o = 0; o < kOutputs; ++o) {
              float sum = spec.base.biases[o];
              // Float addition depends on its order and most comparisons below are exact, so the
              // reference adds the connections by ascending id, not in the order they were listed.
              for (int32_t c : {1, 0}) {  // id 1, then id 3
                // The weights are read back from the stored matrix and not from the random draws,
                // so that 8-bit storage does not break the exact comparison.
                const std::vector<float> w = ValuesOf(spec.base.matrices[c], kDense, kOutputs);
                for (int32_t k = 0; k < 2; ++k) {
                  sum += w[Position(inputs[c][(f * 4 + r) * 2 + k]) * kOutputs + o];
                }
              }
              const float expected = Activate(activation, sum);
              const float got = layer->OutputRow(f)[r * kOutputs + o];
              // Only the sigmoid on NEON gets a tolerance; the other combinations must match the
              // reference exactly.
              if (activation == SIGMOID && HasNeon()) {
                EXPECT_NEAR(got, expected, 1e-6f) << f << "," << r << "," << o;
              } else {
                EXPECT_EQ(got, expected) << f << "," << r << "," << o;
              }
            }
          }
        }
      }
    }
  }
}

// One connection, two indices per row: the output is the bias plus the rows named, and a
// value that names no position adds nothing and is logged once.
TEST_F(EmbeddingLayerTest, ValuesNamePositionsByTheRoundingRule) {
  const float kNan = std::numeric_limits<float>::quiet_NaN();
  const float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    float first, second;
    int32_t positions[2];  // -1: nothing added
    const char* logged;    // null: nothing logged
  };
  // Worked through the rule: 4.5 gives 5, the last position, but 5.5 gives 6 and is dropped. -0.6
  // + 0.5 truncates to 0 and is accepted, while -1.6 + 0.5 truncates to -1 and is dropped. NaN,
  // the infinities and values beyond int32_t must be refused without upsetting the other index of
  // the row.
  const Case cases[] = {
      {3.0f, 3.0f, {3, 3}, nullptr},
      {2.5f, 2.49f, {3, 2}, nullptr},
      {-0.6f, 5.4f, {0, 5}, nullptr},
      {4.5f, 5.5f, {5, -1}, "sparse_input_index < GetDenseInputCount()"},
      {-1.6f, 1.0f, {-1, 1}, "sparse_input_index >= 0"},
      {kNan, 0.0f, {-1, 0}, "sparse_input_index >= 0"},
      {kInf, -kInf, {-1, -1}, "sparse_input_index"},
      {3e9f, -3e9f, {-1, -1}, "sparse_input_index"},
  };
  for (int32_t weight_type : {TYPE_FLOAT, TYPE_UINT8}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << weight_type << " " << c.first << " " << c.second);
      // The lines are counted below, so those of the previous case have to go first.
      platform_testing::ClearLogRecords();
      const microdata::SparseDnnSpec spec = EmbeddingSpec(weight_type, LINEAR, {0}, 2, 0);
      EmbeddingModel model = ModelOf(spec);
      ASSERT_TRUE(model.read());
      Layer* layer = model.Build(1, 2);
      ASSERT_NE(layer, nullptr);
      // Both frames carry the same pair, so a bad value turns up again in the second frame and
      // would be logged twice if the layer did not remember it.
      const float in[4] = {c.first, c.second, c.first, c.second};
      layer->SetInput(in, 0);
      const int32_t in_use[1] = {1};
      RunFrames(layer, 2, 1, in_use, 2);
      const std::vector<float> w = ValuesOf(spec.base.matrices[0], kDense, kOutputs);
      for (int32_t o = 0; o < kOutputs; ++o) {
        float expected = spec.base.biases[o];
        for (int32_t p : c.positions) {
          if (p >= 0) expected += w[p * kOutputs + o];
        }
        // Reads the second frame, which shows that a bad value is still skipped once its message
        // has been spent.
        EXPECT_EQ(layer->OutputRow(1)[o], expected) << o;
      }
      const std::vector<std::string> lines = LogLines("native");
      if (c.logged == nullptr) {
        EXPECT_TRUE(lines.empty());
      } else {
        ASSERT_EQ(lines.size(), 1u);  // once per layer, over two frames and both values
        EXPECT_THAT(lines[0], HasSubstr(c.logged));
      }
    }
  }
}

// Without inputs the active rows get the biases; rows not in use are untouched unless the
// rectification of stage 0 reaches them; softmax gives two stages and rows summing to 1.
TEST_F(EmbeddingLayerTest, BiasesRowsNotInUseAndSoftmax) {
  for (int32_t weight_type : {TYPE_FLOAT, TYPE_UINT8}) {
    SCOPED_TRACE(weight_type);
    for (int32_t activation : {LINEAR, RECTIFIED_LINEAR}) {
      // There are no connections, so no SetInput call is needed and the index count of 2 has
      // nothing to apply to.
      EmbeddingModel model = ModelOf(EmbeddingSpec(weight_type, activation, {}, 2, 0));
      ASSERT_TRUE(model.read());
      Layer* layer = model.Build(2, 1);
      ASSERT_NE(layer, nullptr);
      EXPECT_EQ(layer->StageCount(), 1);
      // No bias or activation used here yields -7, so the value marks the rows that the layer did
      // not write.
      std::fill(layer->OutputRow(0), layer->OutputRow(0) + 2 * kOutputs, -7.0f);
      const int32_t in_use[2] = {0, 1};
      RunFrames(layer, 1, 2, in_use, 2);
      for (int32_t o = 0; o < kOutputs; ++o) {
        // Row 0 is not in use. Rectification still turns its -7 into 0, while the linear layer
        // leaves it as it was.
        EXPECT_EQ(layer->OutputRow(0)[o], activation == RECTIFIED_LINEAR ? 0.0f : -7.0f);
        EXPECT_EQ(layer->OutputRow(0)[kOutputs + o],
                  Activate(activation, 0.5f - 0.25f * static_cast<float>(o)));
      }
    }
    EmbeddingModel model = ModelOf(EmbeddingSpec(weight_type, SOFTMAX, {0}, 1, 1));
    ASSERT_TRUE(model.read());
    Layer* layer = model.Build(2, 1);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->StageCount(), 2);
    // One index per row: position 1 for the first row and position 4 for the second.
    const float in[2] = {1.0f, 4.0f};
    layer->SetInput(in, 0);
    const int32_t in_use[2] = {1, 1};
    RunFrames(layer, 1, 2, in_use, 3);
    for (int32_t r = 0; r < 2; ++r) {
      float sum = 0;
      for (int32_t o = 0; o < kOutputs; ++o) sum += layer->OutputRow(0)[r * kOutputs + o];
      EXPECT_NEAR(sum, 1.0f, 1e-5f);
    }
  }
}

// The float layer's shards own their columns, the quantized layer's last shard does it all,
// and the bits do not depend on the shard count.
TEST_F(EmbeddingLayerTest, ShardsAgree) {
  std::mt19937 rng(2);
  for (int32_t weight_type : {TYPE_FLOAT, TYPE_UINT8}) {
    SCOPED_TRACE(weight_type);
    const microdata::SparseDnnSpec spec = EmbeddingSpec(weight_type, TANH, {0}, 3, 1, &rng);
    // Two rows of three indices. The second row names position 5 twice, so its weights must be
    // added twice under every shard count.
    const float in[6] = {0, 1, 2, 5, 5, 4};
    std::vector<std::vector<float>> outputs;
    for (int32_t shards = 1; shards <= 4; ++shards) {
      // A fresh model for each shard count keeps one run's output from hiding a column that the
      // next run fails to compute.
      EmbeddingModel model = ModelOf(spec);
      ASSERT_TRUE(model.read());
      Layer* layer = model.Build(2, 1);
      ASSERT_NE(layer, nullptr);
      layer->SetInput(in, 0);
      const int32_t in_use[2] = {1, 1};
      RunFrames(layer, 1, 2, in_use, shards);
      // Copied out because the model goes away at the end of the iteration.
      outputs.emplace_back(layer->OutputRow(0), layer->OutputRow(0) + 2 * kOutputs);
    }
    // The single-shard run is the reference, and the vectors are compared without a tolerance.
    for (const auto& out : outputs) EXPECT_EQ(out, outputs[0]);
  }
}

TEST_F(EmbeddingLayerTest, StagesAndVersionAreContracts) {
  EmbeddingModel model = ModelOf(EmbeddingSpec(TYPE_FLOAT, SIGMOID, {0}, 1, 0));
  ASSERT_TRUE(model.read());
  Layer* layer = model.Build(1, 1);
  ASSERT_NE(layer, nullptr);
  const int32_t in_use[1] = {1};
  // The death check runs the statement in a child process, so the layer here survives it.
  EXPECT_DEATH(layer->ComputeStage(2, 1, in_use, 0, 1, 0, nullptr), "Unexpected stage index: 2");
  model.mutable_config()->base_config.fields.version = 1;
  std::vector<Connection*> none;
  // Calls the constructor directly, since Build returns null for this version before a layer is
  // made, as the next test shows. The constructor must hold the rule by itself.
  EXPECT_DEATH(FloatEmbeddingLayer(model.config(), 1, &none, 0, 1, 0),
               "config_.base_config.version > 1");
}

TEST_F(EmbeddingLayerTest, UnusableConfigurationsAreRefusedBeforeBuilding) {
  struct Case {
    const char* name;
    void (*edit)(EmbeddingLayerConfig* config);
    const char* text;
  };
  // Every case breaks one field of a configuration that is otherwise valid, so the logged text can
  // be tied to that field.
  const Case cases[] = {
      {"inner version 1",
       [](EmbeddingLayerConfig* c) { c->base_config.fields.version = 1; },
       "Check failed: config_.base_config.version > 1"},
      {"negative index count", [](EmbeddingLayerConfig* c) { c->fields.n_sparse_inputs = -1; },
       "n_sparse_inputs must not be negative"},
      {"no weights for a connection",
       [](EmbeddingLayerConfig* c) { c->base_config.fields.weight_matrices = nullptr; },
       "input connections without ids or weight matrices"},
      {"8-bit layer with float weights",
       [](EmbeddingLayerConfig* c) { c->base_config.fields.weight_type = TYPE_UINT8; },
       "is not stored as weight_type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_testing::ClearLogRecords();
    EmbeddingModel model = ModelOf(EmbeddingSpec(TYPE_FLOAT, LINEAR, {0}, 1, 0));
    ASSERT_TRUE(model.read());
    QelMatrix* matrices = model.mutable_config()->base_config.fields.weight_matrices;
    // The edit comes after read(), so the record itself is well formed and the refusal has to come
    // from Build.
    c.edit(model.mutable_config());
    EXPECT_EQ(model.Build(1, 1), nullptr);
    // Other lines may be logged as well; one of them has to carry the reason.
    EXPECT_THAT(LogLines("native"), Contains(HasSubstr(c.text)));
    // One case sets this pointer to null, and without restoring it the record could not free the
    // matrices.
    model.mutable_config()->base_config.fields.weight_matrices = matrices;  // freed by the record
  }
}

}  // namespace
}  // namespace qel
