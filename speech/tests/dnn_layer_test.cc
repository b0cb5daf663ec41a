// The dense layer of the library's layer build, float and 8-bit, against a plain reference
// of biases plus products in ascending connection id, and its edge cases. Run with NEON
// forced off and on; the layers come through the factories, so with NEON on they are the
// NEON build's classes.
#include <android/log_testing.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "speech/data/buffer_input_stream.h"
#include "speech/engines/net/impl/neural_network_layers.h"
#include "speech/engines/net/layer_compute.h"
#include "speech/engines/net/layer_factory_lookup.h"
#include "speech/engines/net/layer_factory_table.h"
#include "speech/engines/net/network_config.h"
#include "speech/engines/net/profiling_event.h"
#include "speech/testing/layer_models.h"
#include "speech/testing/layer_test_fixture.h"
#include "speech/testing/log_lines.h"
#include "speech/utils/has_neon.h"
#include "speech/utils/quantization_utils.h"
#include "tools/microdata/network_model_writer.h"

namespace qel {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

using voxlet_testing::MatrixOf;
using voxlet_testing::RecordingEvent;
using voxlet_testing::Weights;

// A read network of one dense layer, built through the factories.
class DnnModel : public voxlet_testing::OneLayerModel<DnnLayerConfig> {
 public:
  explicit DnnModel(const microdata::DnnSpec& spec)
      : OneLayerModel(DNN_CONFIG,
                      [&](size_t offset) { return microdata::DnnRecordOf(spec, offset); }) {}
  // Edits land in the config that was read, so a test can put in values after read() has accepted
  // the record. They must be made before Build() or a direct constructor call to have an effect
  // there.
  DnnLayerConfig* mutable_dnn() { return mutable_config(); }
  const DnnLayerConfig& dnn() const { return config(); }
};

using DnnLayerTest = voxlet_testing::LayerTest;
using voxlet_testing::RunFrames;

// Reference for the activations that the tests compare by value. The rectifier tests x < 0, which
// is false for -0.0, so -0.0 passes through with its sign. Any other activation returns x
// unchanged: right for LINEAR and for the invalid 7, but TANH and the softmax kinds would also
// come back unactivated, so they need their own branch before being compared here.
float Activate(int32_t activation, float x) {
  if (activation == RECTIFIED_LINEAR) return x < 0 ? 0.0f : x;
  // The argument is limited to [-30, 30] before expf, so x = -40 gives the same result as x = -30,
  // about 1 / (1.07e13 + 1) = 9.4e-14.
  if (activation == SIGMOID) return 1.0f / (expf(-std::max(-30.0f, std::min(30.0f, x))) + 1.0f);
  return x;
}

TEST_F(DnnLayerTest, MatchesTheReferenceOverConnectionsLayoutsBatchesAndFrames) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  const int32_t kK = 8, kN = 10;
  for (int32_t weight_type : {TYPE_FLOAT, TYPE_UINT8}) {
    for (int32_t activation : {LINEAR, RECTIFIED_LINEAR, SIGMOID}) {
      for (int32_t batch = 1; batch <= 4; ++batch) {
        SCOPED_TRACE(testing::Message() << "weights " << weight_type << " activation "
                                        << activation << " batch " << batch);
        // Batches 1, 2, 3 and 4 run 2, 3, 1 and 2 frames, so the single-frame call and calls of
        // several frames are both covered.
        const int32_t frames = 1 + batch % 3;
        // Connection ids 5 and 2, listed out of order: 2 is added first.
        std::vector<Weights> weights(2);
        // One layer thus holds a matrix of each layout. The plain values stay in input-major
        // order, k * kN + j, for both; MatrixOf arranges the stored form, so the reference below
        // needs no case for the layout.
        weights[1].layout = 1;
        microdata::DnnSpec spec;
        spec.n_inputs = kK;
        spec.n_outputs = kN;
        spec.activation = activation;
        spec.weight_type = weight_type;
        // Entry i of this list goes with matrices[i]: weights[0] belongs to id 5 and weights[1] to
        // id 2. The inputs are bound by the same ids further down.
        spec.input_connection_ids = {5, 2};
        for (int32_t j = 0; j < kN; ++j) spec.biases.push_back(value(rng));
        for (Weights& w : weights) {
          for (int32_t i = 0; i < kK * kN; ++i) w.values.push_back(value(rng));
          spec.matrices.push_back(MatrixOf(w, kK, kN, weight_type, 1 + batch % 2));
        }
        DnnModel model(spec);
        ASSERT_TRUE(model.read());
        // The layer is built for 4 entries per frame even when the call runs fewer. Input rows are
        // spaced by this capacity, not by the call's batch count.
        Layer* layer = model.Build(4, frames);
        ASSERT_NE(layer, nullptr);
        std::vector<std::vector<float>> inputs(2, std::vector<float>(frames * 4 * kK));
        for (auto& in : inputs) {
          for (float& v : in) v = value(rng);
        }
        layer->SetInput(inputs[0].data(), 5);
        layer->SetInput(inputs[1].data(), 2);
        int32_t in_use[4] = {1, 1, 1, 1};
        if (batch > 2) in_use[1] = 0;  // an entry missing
        RunFrames(layer, frames, batch, in_use, 3);
        // The 8-bit bound leaves room for rounding in both factors. Weights and inputs lie in [-1,
        // 1], where 255 steps are about 0.008 each, and 16 products go into every output.
        const float tolerance = weight_type == TYPE_UINT8 ? 0.08f : 1e-5f;
        for (int32_t f = 0; f < frames; ++f) {
          for (int32_t r = 0; r < batch; ++r) {
            if (in_use[r] == 0) continue;
            for (int32_t j = 0; j < kN; ++j) {
              float sum = spec.biases[j];
              // Float addition depends on its order, so the exact comparison needs this one. Each
              // connection is also summed from zero in p and added to the total as a whole; adding
              // the products straight to sum could round differently.
              for (int c : {1, 0}) {  // id 2, then id 5
                float p = 0;
                for (int32_t k = 0; k < kK; ++k) {
                  // With f = 1 and r = 0 the input row is 1 * 4 + 0 = 4, so it starts at float 32,
                  // whatever the batch count is.
                  p += inputs[c][(f * 4 + r) * kK + k] * weights[c].values[k * kN + j];
                }
                sum += p;
              }
              const float expected = Activate(activation, sum);
              const float got = layer->OutputRow(f)[r * kN + j];
              // Only the float layer without NEON is held to identical results, and only where no
              // exponential is involved. Elsewhere a different order of additions or another way
              // to compute the sigmoid may change the last bits.
              if (weight_type == TYPE_FLOAT && !HasNeon() && activation != SIGMOID) {
                EXPECT_EQ(got, expected) << f << "," << r << "," << j;
              } else {
                EXPECT_NEAR(got, expected, tolerance) << f << "," << r << "," << j;
              }
            }
          }
        }
      }
    }
  }
}

// The quantized layer's result is the biases plus exactly what the quantization routines give.
TEST_F(DnnLayerTest, QuantizedLayerEqualsTheQuantizedProductCalledDirectly) {
  const int32_t kK = 6, kN = 5, kBatch = 3;
  for (int32_t layout : {0, 1}) {
    SCOPED_TRACE(layout);
    Weights w;
    w.layout = layout;
    // The weights cycle through seven values from -0.3 to 0.3, so the matrix has both signs and a
    // range around zero.
    for (int32_t i = 0; i < kK * kN; ++i) w.values.push_back(0.1f * static_cast<float>(i % 7) - 0.3f);
    microdata::DnnSpec spec;
    spec.n_inputs = kK;
    spec.n_outputs = kN;
    spec.weight_type = TYPE_UINT8;
    spec.biases = {0.5f, -0.5f, 1, 2, 3};
    spec.input_connection_ids = {0};
    spec.matrices = {MatrixOf(w, kK, kN, TYPE_UINT8, 2)};
    DnnModel model(spec);
    ASSERT_TRUE(model.read());
    Layer* layer = model.Build(kBatch, 1);
    ASSERT_NE(layer, nullptr);
    std::vector<float> in(kBatch * kK);
    for (size_t i = 0; i < in.size(); ++i) in[i] = 0.25f * static_cast<float>(i % 5) - 0.4f;
    // Entry 1 is absent. The direct call below gets the same in_use, so both sides quantize with
    // the same entries present.
    const int32_t in_use[kBatch] = {1, 0, 1};
    layer->SetInput(in.data(), 0);
    RunFrames(layer, 1, kBatch, in_use, 1);

    // The matrix is taken from the model after reading, so the direct call works on the same codes
    // and the same range as the layer.
    const QelMatrix& m = model.dnn().fields.weight_matrices[0];
    std::vector<uint8_t> codes(in.size());
    float lo, hi;
    // A single lo and hi pair comes back for all the entries. The product needs this pair together
    // with the codes to turn its result back into floats.
    QuantizeBatches(in.data(), static_cast<int>(in.size()), 100.0f, kBatch, in_use, codes.data(),
                    &lo, &hi, 2);
    std::vector<float> product(kBatch * kN);
    QuantizedMatMul(layout == 1, false, false, kN, kBatch, kK, m.values(), m.range_min(),
                    m.range_max(), codes.data(), lo, hi, product.data(), 2);
    // Row 1 belongs to the absent entry, so nothing is expected of it.
    for (int32_t r : {0, 2}) {
      for (int32_t j = 0; j < kN; ++j) {
        // With a single connection each output is one addition of a bias and a finished product,
        // which is why exact equality can be asked even with NEON on.
        EXPECT_EQ(layer->OutputRow(0)[r * kN + j], spec.biases[j] + product[r * kN + j]);
      }
    }
  }
}

// Builds a layer whose results can be worked out by hand. The biases fall from 1.0 to -1.25 in
// steps of 0.25, all exact in float, and every weight is 0.5, so inputs 1 and 2 add 1.5 to each
// output. The biases have both signs, which gives a rectifier something to cut: output 5 has bias
// -0.25.
microdata::DnnSpec SmallSpec(int32_t weight_type, int32_t activation) {
  microdata::DnnSpec spec;
  spec.n_inputs = 2;
  spec.n_outputs = 10;
  spec.activation = activation;
  spec.weight_type = weight_type;
  for (int32_t j = 0; j < 10; ++j) spec.biases.push_back(-0.25f * static_cast<float>(j) + 1.0f);
  spec.input_connection_ids = {0};
  Weights w;
  w.values.assign(20, 0.5f);
  spec.matrices = {MatrixOf(w, 2, 10, weight_type, 1)};
  return spec;
}

TEST_F(DnnLayerTest, StagesFollowTheActivation) {
  struct Case {
    int32_t activation;
    int32_t stages;
  };
  // Activations with two stages are the sigmoid, the hyperbolic tangent and both softmax kinds;
  // the linear and rectified ones finish in the first. The value 7 names no activation and must
  // count as a single stage.
  const Case cases[] = {{LINEAR, 1},  {RECTIFIED_LINEAR, 1}, {LOG_SOFTMAX, 2},       {SIGMOID, 2},
                        {TANH, 2},    {SOFTMAX, 2},          {RECTIFIED_LINEAR_1, 1}, {7, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.activation);
    DnnModel model(SmallSpec(TYPE_FLOAT, c.activation));
    ASSERT_TRUE(model.read());
    Layer* layer = model.Build(1, 1);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->StageCount(), c.stages);
    EXPECT_FALSE(layer->HasState());
    EXPECT_EQ(layer->StateSize(), 0u);
  }
}

// No bound input: the biases, then the activation; 7 acts as LINEAR, -0.0 survives RELU.
TEST_F(DnnLayerTest, WithoutInputsTheOutputIsTheActivatedBiases) {
  for (int32_t weight_type : {TYPE_FLOAT, TYPE_UINT8}) {
    for (int32_t activation : {0, 1, 3, 7}) {  // linear, rectified, sigmoid, invalid
      SCOPED_TRACE(testing::Message() << weight_type << " " << activation);
      // The model still has connection 0 and its matrix. SetInput is never called, so the layer
      // has to leave the product out by itself.
      microdata::DnnSpec spec = SmallSpec(weight_type, activation);
      spec.biases[9] = -0.0f;
      DnnModel model(spec);
      ASSERT_TRUE(model.read());
      Layer* layer = model.Build(2, 1);
      ASSERT_NE(layer, nullptr);
      const int32_t in_use[2] = {1, 1};
      RunFrames(layer, 1, 2, in_use, 2);
      for (int32_t j = 0; j < 10; ++j) {
        // Reads the second entry's row, so the biases must reach every entry and not just the
        // first.
        EXPECT_EQ(layer->OutputRow(0)[10 + j], Activate(activation, spec.biases[j])) << j;
      }
      if (activation == RECTIFIED_LINEAR) {
        // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign needs this check of its own.
        EXPECT_TRUE(std::signbit(layer->OutputRow(0)[9]));
      }
    }
  }
}

TEST_F(DnnLayerTest, QuantizedLayerSkipsAnAllZeroInputFrame) {
  DnnModel model(SmallSpec(TYPE_UINT8, LINEAR));
  ASSERT_TRUE(model.read());
  Layer* layer = model.Build(1, 1);
  ASSERT_NE(layer, nullptr);
  // Both zeros compare equal to 0, so the frame counts as all zero despite the sign bit. The
  // biases must then come through exactly, with no remainder from quantizing.
  const float zeros[2] = {0.0f, -0.0f};
  layer->SetInput(zeros, 0);
  const int32_t in_use[1] = {1};
  RunFrames(layer, 1, 1, in_use, 1);
  for (int32_t j = 0; j < 10; ++j) EXPECT_EQ(layer->OutputRow(0)[j], -0.25f * j + 1.0f);
}

// With 4 shards over 10 outputs the float layer's shards own [0,3) [3,6) [6,8) [8,10); the
// quantized layer does everything in shard 3.
TEST_F(DnnLayerTest, ShardsOwnTheirColumns) {
  // No real output can equal this value: with inputs 1 and 2 the results run from 2.5 down to
  // 0.25.
  const float sentinel = 1234.0f;
  for (int32_t weight_type : {TYPE_FLOAT, TYPE_UINT8}) {
    for (int32_t shard = 0; shard < 4; ++shard) {
      SCOPED_TRACE(testing::Message() << weight_type << " shard " << shard);
      DnnModel model(SmallSpec(weight_type, LINEAR));
      ASSERT_TRUE(model.read());
      Layer* layer = model.Build(1, 1);
      ASSERT_NE(layer, nullptr);
      const float in[2] = {1.0f, 2.0f};
      layer->SetInput(in, 0);
      std::fill(layer->OutputRow(0), layer->OutputRow(0) + 10, sentinel);
      const int32_t in_use[1] = {1};
      // Runs stage 0 for one shard alone, since RunFrames would run all the shards and hide which
      // one wrote a column.
      layer->ComputeStage(0, 1, in_use, shard, 4, 0, nullptr);
      const int32_t bounds[5] = {0, 3, 6, 8, 10};
      for (int32_t j = 0; j < 10; ++j) {
        const bool mine = weight_type == TYPE_FLOAT
                              ? (j >= bounds[shard] && j < bounds[shard + 1])
                              : shard == 3;
        // Checks both directions: a shard must write every column it owns and leave the others
        // alone. For the float layer's shard 0, column 2 has changed and column 3 still holds
        // 1234.
        EXPECT_EQ(layer->OutputRow(0)[j] != sentinel, mine) << j;
      }
    }
  }
}

TEST_F(DnnLayerTest, FloatLayerReportsItsProductRangeAndTheQuantizedOneNothing) {
  for (int32_t weight_type : {TYPE_FLOAT, TYPE_UINT8}) {
    SCOPED_TRACE(weight_type);
    DnnModel model(SmallSpec(weight_type, LINEAR));
    ASSERT_TRUE(model.read());
    Layer* layer = model.Build(1, 1);
    ASSERT_NE(layer, nullptr);
    // All weights are 0.5, so every output has the same product and the reported minimum and
    // maximum coincide.
    const float in[2] = {1.0f, -3.0f};
    layer->SetInput(in, 0);
    RecordingEvent event;
    const int32_t in_use[1] = {1};
    RunFrames(layer, 1, 1, in_use, 1, &event);
    if (weight_type == TYPE_UINT8) {
      EXPECT_TRUE(event.records.empty());
      continue;
    }
    ASSERT_EQ(event.records.size(), 1u);
    EXPECT_EQ(event.records[0].kind, 12);
    EXPECT_EQ(event.records[0].id, 0);
    EXPECT_EQ(event.records[0].min, -1.0f);  // 0.5 * 1 + 0.5 * -3, the product alone
    EXPECT_EQ(event.records[0].max, -1.0f);
  }
}

TEST_F(DnnLayerTest, UnexpectedStageIsFatal) {
  DnnModel model(SmallSpec(TYPE_FLOAT, SIGMOID));
  ASSERT_TRUE(model.read());
  Layer* layer = model.Build(1, 1);
  ASSERT_NE(layer, nullptr);
  const int32_t in_use[1] = {1};
  // A sigmoid layer has stages 0 and 1, which makes 2 the first index out of range.
  EXPECT_DEATH(layer->ComputeStage(2, 1, in_use, 0, 1, 0, nullptr), "Unexpected stage index: 2");
}

TEST_F(DnnLayerTest, VersionOneIsAContractOfTheConstructor) {
  DnnModel model(SmallSpec(TYPE_FLOAT, LINEAR));
  ASSERT_TRUE(model.read());
  model.mutable_dnn()->fields.version = 1;
  std::vector<Connection*> none;
  // The constructor is called directly because Build() refuses the same config by returning null,
  // and the fatal check would not be reached.
  EXPECT_DEATH(FloatDnnLayer(model.dnn(), 1, &none, 0, 1, 0), "config_.version > 1");
}

// Model content the layer cannot use is refused before a layer is built.
TEST_F(DnnLayerTest, UnusableConfigurationsAreRefusedBeforeBuilding) {
  struct Case {
    const char* name;
    void (*edit)(microdata::DnnSpec* spec);
    const char* text;
  };
  // These edits change the spec before the record is written. The record must still be readable,
  // so that the refusal comes from Build() and not from read().
  const Case cases[] = {
      {"8-bit matrix without a quantization type",
       [](microdata::DnnSpec* s) {
         s->weight_type = TYPE_UINT8;
         s->matrices[0].storage = TYPE_UINT8;
         // One byte for each of the 2 x 10 weights, so the size fits the new storage type and the
         // quantization type is what remains wrong.
         s->matrices[0].bytes.resize(20);
         s->matrices[0].quantization_type = 0;
       },
       "has quantization type 0"},
      {"float layer with byte storage",
       [](microdata::DnnSpec* s) {
         s->matrices[0].storage = TYPE_UINT8;
         s->matrices[0].bytes.resize(20);
       },
       "is not stored as weight_type"},
      {"weight type 2", [](microdata::DnnSpec* s) { s->weight_type = 2; },
       "Unable to find compatible factory for layer with id: 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lines left by an earlier case could otherwise satisfy the log check below.
    platform_testing::ClearLogRecords();
    microdata::DnnSpec spec = SmallSpec(TYPE_FLOAT, LINEAR);
    c.edit(&spec);
    DnnModel model(spec);
    ASSERT_TRUE(model.read());
    EXPECT_EQ(model.Build(1, 1), nullptr);
    EXPECT_THAT(voxlet_testing::LogLines("native"), Contains(HasSubstr(c.text)));
  }
  // Content the reader already refuses, edited in after the read.
  struct Edit {
    const char* name;
    void (*edit)(DnnLayerConfigFields* f);
    const char* text;
  };
  const Edit edits[] = {
      {"version 1", [](DnnLayerConfigFields* f) { f->version = 1; }, "config_.version > 1"},
      {"no inputs", [](DnnLayerConfigFields* f) { f->n_inputs = 0; }, "sizes must be positive"},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.name);
    platform_testing::ClearLogRecords();
    DnnModel model(SmallSpec(TYPE_FLOAT, LINEAR));
    ASSERT_TRUE(model.read());
    // Has to come after read(), which would turn these values down itself, and before Build(),
    // whose own checks are under test.
    e.edit(&model.mutable_dnn()->fields);
    EXPECT_EQ(model.Build(1, 1), nullptr);
    EXPECT_THAT(voxlet_testing::LogLines("native"), Contains(HasSubstr(e.text)));
  }
}

}  // namespace
}  // namespace qel
