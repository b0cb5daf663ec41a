// The dense layer with an auxiliary input, float and 8-bit, against a plain reference of the
// inner dense layer plus aux x A, its buffer and its refusals. Run with NEON forced off and
// on; the layers come through the factories.
#include <android/log_testing.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "speech/engines/net/impl/neural_network_layers.h"
#include "speech/engines/net/layer_compute.h"
#include "speech/testing/layer_models.h"
#include "speech/testing/layer_test_fixture.h"
#include "speech/testing/log_lines.h"
#include "speech/utils/has_neon.h"
#include "speech/utils/quantization_utils.h"

namespace qel {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using voxlet_testing::Activate;
using voxlet_testing::MatrixOf;
using voxlet_testing::RandomValues;
using voxlet_testing::RunFrames;
using voxlet_testing::ValuesOf;
using voxlet_testing::Weights;
using AuxModel = voxlet_testing::OneLayerModel<DnnWithAuxInputLayerConfig>;
using DnnModel = voxlet_testing::OneLayerModel<DnnLayerConfig>;

// The three sizes differ, so swapped dimensions or a wrong row stride show up in the results.
// Their values are also built into a message expected below: kAux * kOutputs = 21.
constexpr int32_t kInputs = 5;
constexpr int32_t kOutputs = 7;
constexpr int32_t kAux = 3;

// Makes a spec with random contents whose inner and auxiliary parts agree in weight type and
// output count, as the layer requires. The inner matrix gets the opposite layout of the auxiliary
// one, so both layouts occur in each spec. The generator moves on with every call, so later specs
// and inputs differ, and reordering the draws changes the values of all tests that share it.
microdata::DnnWithAuxSpec AuxSpec(std::mt19937* rng, int32_t weight_type, int32_t activation,
                                  int32_t layout, int32_t quantization_type = 1) {
  microdata::DnnWithAuxSpec s;
  s.base.n_inputs = kInputs;
  s.base.n_outputs = kOutputs;
  s.base.activation = activation;
  s.base.weight_type = weight_type;
  s.base.biases = RandomValues(rng, kOutputs);
  // Tests that feed the inner layer must bind their input to this id.
  s.base.input_connection_ids = {4};
  Weights w{RandomValues(rng, kInputs * kOutputs), 1 - layout};
  s.base.matrices = {MatrixOf(w, kInputs, kOutputs, weight_type, quantization_type)};
  s.n_outputs = kOutputs;
  s.n_auxiliary = kAux;
  s.weight_type = weight_type;
  Weights a{RandomValues(rng, kAux * kOutputs), layout};
  s.auxiliary = MatrixOf(a, kAux, kOutputs, weight_type, quantization_type);
  return s;
}

AuxModel ModelOf(const microdata::DnnWithAuxSpec& spec) {
  return AuxModel(DNN_WITH_AUX_INPUT_CONFIG, [&](size_t offset) {
    return microdata::DnnWithAuxRecordOf(spec, offset);
  });
}

using DnnWithAuxInputLayerTest = voxlet_testing::LayerTest;

// The expected output is built from the stored spec and the two inputs alone, then compared for
// every present entry of every frame.
TEST_F(DnnWithAuxInputLayerTest, MatchesTheReferenceOverLayoutsBatchesAndFrames) {
  std::mt19937 rng(5);
  for (int32_t weight_type : {TYPE_FLOAT, TYPE_UINT8}) {
    for (int32_t activation : {LINEAR, RECTIFIED_LINEAR, SIGMOID}) {
      for (int32_t batch = 1; batch <= 4; ++batch) {
        SCOPED_TRACE(testing::Message() << "weights " << weight_type << " activation "
                                        << activation << " batch " << batch);
        const int32_t frames = 1 + batch % 3;
        // Layout and quantization type change together with the batch: odd batches use layout 1
        // and type 2, even ones layout 0 and type 1.
        const microdata::DnnWithAuxSpec spec =
            AuxSpec(&rng, weight_type, activation, batch % 2, 1 + batch % 2);
        AuxModel model = ModelOf(spec);
        ASSERT_TRUE(model.read());
        Layer* layer = model.Build(4, frames);
        ASSERT_NE(layer, nullptr);
        const std::vector<float> in = RandomValues(&rng, frames * 4 * kInputs);
        layer->SetInput(in.data(), 4);
        int32_t size = 0;
        // The layer owns this buffer; the caller fills it and the layer reads it during the run.
        // The size returned is the width of one row, not the length of the whole buffer.
        float* aux = layer->AuxiliaryOutput(&size);
        ASSERT_EQ(size, kAux);
        // Laid out by the call's batch count.
        const std::vector<float> aux_rows = RandomValues(&rng, frames * batch * kAux);
        // Must happen after Build() and before the run. The two inputs have different strides:
        // with batch 2, frame 1 starts at auxiliary row 2 (float 6) but at input row 4 (float 20).
        std::copy(aux_rows.begin(), aux_rows.end(), aux);
        int32_t in_use[4] = {1, 1, 1, 1};
        // Entry 1 keeps its place in both inputs and in the output although it is absent, so the
        // rows after it do not move up.
        if (batch > 2) in_use[1] = 0;
        RunFrames(layer, frames, batch, in_use, 3);
        // ValuesOf gives the weights in input-major order whatever the stored layout, so the same
        // index k * kOutputs + j serves both matrices.
        const std::vector<float> w = ValuesOf(spec.base.matrices[0], kInputs, kOutputs);
        const std::vector<float> a = ValuesOf(spec.auxiliary, kAux, kOutputs);
        const float tolerance = weight_type == TYPE_UINT8 ? 0.05f : 1e-5f;
        for (int32_t f = 0; f < frames; ++f) {
          for (int32_t r = 0; r < batch; ++r) {
            if (in_use[r] == 0) continue;
            for (int32_t j = 0; j < kOutputs; ++j) {
              float p = 0;
              for (int32_t k = 0; k < kInputs; ++k) {
                p += in[(f * 4 + r) * kInputs + k] * w[k * kOutputs + j];
              }
              float q = 0;
              for (int32_t k = 0; k < kAux; ++k) {
                q += aux_rows[(f * batch + r) * kAux + k] * a[k * kOutputs + j];
              }
              // The activation is applied once, after both products are in. The additions run
              // bias, input product, auxiliary product; the exact comparison below depends on that
              // order.
              const float expected = Activate(activation, spec.base.biases[j] + p + q);
              const float got = layer->OutputRow(f)[r * kOutputs + j];
              // Without NEON the sigmoid is held to exact equality here as well, so the shared
              // Activate must compute it just as the layer does.
              if (weight_type == TYPE_FLOAT && !HasNeon()) {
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

// The 8-bit layer adds exactly what the quantization routines give for the auxiliary rows.
TEST_F(DnnWithAuxInputLayerTest, QuantizedLayerAddsTheQuantizedAuxiliaryProduct) {
  std::mt19937 rng(8);
  for (int32_t layout : {0, 1}) {
    SCOPED_TRACE(layout);
    microdata::DnnWithAuxSpec spec = AuxSpec(&rng, TYPE_UINT8, LINEAR, layout, 2);
    // The ids and the matrices are cleared together because entry i of one belongs to entry i of
    // the other.
    spec.base.input_connection_ids.clear();  // the biases and the auxiliary product alone
    spec.base.matrices.clear();
    AuxModel model = ModelOf(spec);
    ASSERT_TRUE(model.read());
    Layer* layer = model.Build(3, 1);
    ASSERT_NE(layer, nullptr);
    int32_t size = 0;
    float* aux = layer->AuxiliaryOutput(&size);
    const std::vector<float> rows = RandomValues(&rng, 3 * kAux);
    std::copy(rows.begin(), rows.end(), aux);
    // The auxiliary row of the absent entry is filled too, and the direct call gets the same
    // in_use, so both sides leave out the same row.
    const int32_t in_use[3] = {1, 0, 1};
    RunFrames(layer, 1, 3, in_use, 2);
    // The matrix as the model read it, so the direct product uses the layer's own codes and range.
    const QelMatrix& m = *model.config().fields.auxiliary_weight_matrix;
    std::vector<uint8_t> codes(rows.size());
    float lo, hi;
    // The call runs as many entries as the layer was built for, so the rows lie without gaps and
    // can be passed as one block of 3 x kAux values.
    QuantizeBatches(rows.data(), static_cast<int>(rows.size()), 100.0f, 3, in_use, codes.data(),
                    &lo, &hi, 2);
    std::vector<float> product(3 * kOutputs);
    QuantizedMatMul(layout == 1, false, false, kOutputs, 3, kAux, m.values(), m.range_min(),
                    m.range_max(), codes.data(), lo, hi, product.data(), 2);
    // Only the present entries are compared; row 1 has no defined result here.
    for (int32_t r : {0, 2}) {
      for (int32_t j = 0; j < kOutputs; ++j) {
        EXPECT_EQ(layer->OutputRow(0)[r * kOutputs + j],
                  spec.base.biases[j] + product[r * kOutputs + j]);
      }
    }
  }
}

// An all-zero auxiliary input gives exactly the inner dense layer, and the auxiliary row of
// frame 1, entry 0 begins 2 x n_auxiliary floats in when the call runs 2 entries.
TEST_F(DnnWithAuxInputLayerTest, ZeroAuxiliaryInputIsTheInnerLayerAndRowsFollowTheCall) {
  std::mt19937 rng(3);
  for (int32_t weight_type : {TYPE_FLOAT, TYPE_UINT8}) {
    SCOPED_TRACE(weight_type);
    const microdata::DnnWithAuxSpec spec = AuxSpec(&rng, weight_type, LINEAR, 0);
    AuxModel model = ModelOf(spec);
    // Built from the same spec.base, so it has the same biases and weights as the inner layer, and
    // its output can serve as the exact baseline.
    DnnModel inner(DNN_CONFIG,
                   [&](size_t offset) { return microdata::DnnRecordOf(spec.base, offset); });
    ASSERT_TRUE(model.read());
    ASSERT_TRUE(inner.read());
    Layer* layer = model.Build(2, 2);
    Layer* dense = inner.Build(2, 2);
    ASSERT_NE(layer, nullptr);
    ASSERT_NE(dense, nullptr);
    const std::vector<float> in = RandomValues(&rng, 2 * 2 * kInputs);
    layer->SetInput(in.data(), 4);
    dense->SetInput(in.data(), 4);
    int32_t size = 0;
    float* aux = layer->AuxiliaryOutput(&size);
    // Covers 2 frames of 2 entries. Every row has to be written, since the test relies on the
    // auxiliary product adding nothing anywhere.
    std::fill(aux, aux + 2 * 2 * kAux, 0.0f);
    const int32_t in_use[2] = {1, 1};
    RunFrames(layer, 2, 2, in_use, 2);
    RunFrames(dense, 2, 2, in_use, 2);
    for (int32_t i = 0; i < 2 * 2 * kOutputs; ++i) {
      EXPECT_EQ(layer->OutputBuffer()[i], dense->OutputBuffer()[i]) << i;
    }
    // The second half needs float precision. A value of 100 stretches an 8-bit range so far that
    // one step is about 100 / 255 = 0.4, much more than the 1e-4 allowed below.
    if (weight_type == TYPE_UINT8) continue;
    // A large first auxiliary value for frame 1, entry 0 only.
    aux[2 * kAux] = 100.0f;
    // Only the layer with the auxiliary input runs again. The dense layer's output from the first
    // run stays as the baseline.
    layer->SetInput(in.data(), 4);
    RunFrames(layer, 2, 2, in_use, 2);
    const std::vector<float> a = ValuesOf(spec.auxiliary, kAux, kOutputs);
    for (int32_t i = 0; i < 2 * 2 * kOutputs; ++i) {
      // Frame 1, entry 0 is the third row of four, which is outputs 14 to 20.
      const bool frame1_row0 = i >= 2 * kOutputs && i < 3 * kOutputs;
      // Only the first auxiliary value of that row is not zero, so just the first row of A
      // contributes: output 14 gains 100 * a[0], output 15 gains 100 * a[1].
      const float added = frame1_row0 ? 100.0f * a[i - 2 * kOutputs] : 0.0f;
      const float dense_value = dense->OutputBuffer()[i];
      if (frame1_row0) {
        EXPECT_NEAR(layer->OutputBuffer()[i], dense_value + added, 1e-4f) << i;
      } else {
        // The other three rows must not change at all; a wrong row offset would carry the 100 into
        // one of them.
        EXPECT_EQ(layer->OutputBuffer()[i], dense_value) << i;
      }
    }
  }
}

// The buffer regrows with the output: frames past the capacity have their rows.
TEST_F(DnnWithAuxInputLayerTest, AuxiliaryBufferRegrowsWithTheFrameCount) {
  std::mt19937 rng(4);
  for (int32_t weight_type : {TYPE_FLOAT, TYPE_UINT8}) {
    SCOPED_TRACE(weight_type);
    microdata::DnnWithAuxSpec spec = AuxSpec(&rng, weight_type, LINEAR, 0);
    // Without input connections each output is its bias plus the auxiliary product, so the rows
    // can be checked without binding an input.
    spec.base.input_connection_ids.clear();
    spec.base.matrices.clear();
    AuxModel model = ModelOf(spec);
    ASSERT_TRUE(model.read());
    Layer* layer = model.Build(2, 1);
    ASSERT_NE(layer, nullptr);
    // The layer was built for one frame. The buffer must be asked for after this call, because
    // growing it may move it and leave an earlier pointer stale.
    layer->SetFrameCount(5, 0);
    int32_t size = 0;
    float* aux = layer->AuxiliaryOutput(&size);
    EXPECT_EQ(size, kAux);
    // Every row of 5 frames of 2 entries is there (ASan would see a write past the end).
    for (int32_t i = 0; i < 5 * 2 * kAux; ++i) aux[i] = (i >= 4 * 2 * kAux) ? 1.0f : 0.0f;
    const int32_t in_use[2] = {1, 1};
    RunFrames(layer, 5, 2, in_use, 1);
    const std::vector<float> a = ValuesOf(spec.auxiliary, kAux, kOutputs);
    for (int32_t j = 0; j < kOutputs; ++j) {
      float q = 0;
      // The auxiliary values are all 1, so the product is the plain sum of a column of A.
      for (int32_t k = 0; k < kAux; ++k) q += a[k * kOutputs + j];
      // The last entry of the last frame uses the very end of the buffer. The tolerance is wide
      // enough for the 8-bit layer and is shared by both types.
      EXPECT_NEAR(layer->OutputRow(4)[kOutputs + j], spec.base.biases[j] + q, 0.05f) << j;
      // Frame 3 had zeros, so exactly the biases are expected, for the 8-bit layer too.
      EXPECT_EQ(layer->OutputRow(3)[j], spec.base.biases[j]) << j;
    }
  }
}

// 4 shards give the same bits as 1, and the float layer reports kind 13 for the auxiliary
// product after the input product's kind 12.
TEST_F(DnnWithAuxInputLayerTest, ShardsAgreeAndRangesAreReported) {
  std::mt19937 rng(6);
  for (int32_t weight_type : {TYPE_FLOAT, TYPE_UINT8}) {
    SCOPED_TRACE(weight_type);
    const microdata::DnnWithAuxSpec spec = AuxSpec(&rng, weight_type, LINEAR, 1);
    const std::vector<float> in = RandomValues(&rng, 3 * kInputs);
    const std::vector<float> rows = RandomValues(&rng, 3 * kAux);
    std::vector<std::vector<float>> outputs;
    for (int32_t shards = 1; shards <= 4; ++shards) {
      // A new model for each shard count, so no result can be left over from the run before. The
      // inputs are drawn once, outside the loop, and are the same for all.
      AuxModel model = ModelOf(spec);
      ASSERT_TRUE(model.read());
      Layer* layer = model.Build(3, 1);
      ASSERT_NE(layer, nullptr);
      layer->SetInput(in.data(), 4);
      int32_t size = 0;
      std::copy(rows.begin(), rows.end(), layer->AuxiliaryOutput(&size));
      const int32_t in_use[3] = {1, 1, 1};
      voxlet_testing::RecordingEvent event;
      RunFrames(layer, 1, 3, in_use, shards, &event);
      // Copies the 3 x kOutputs results, since the layer's buffer does not outlive the model of
      // this pass.
      outputs.emplace_back(layer->OutputRow(0), layer->OutputRow(0) + 3 * kOutputs);
      if (weight_type == TYPE_UINT8) {
        EXPECT_TRUE(event.records.empty());
      } else if (shards == 1) {
        // The records are examined for the single-shard run only; with more shards just the
        // outputs are compared.
        ASSERT_EQ(event.records.size(), 2u);
        EXPECT_EQ(event.records[0].kind, 12);
        EXPECT_EQ(event.records[1].kind, 13);
        // The auxiliary product belongs to no input connection, so it carries -1 where an input
        // product carries its connection id.
        EXPECT_EQ(event.records[1].id, -1);
        EXPECT_LE(event.records[1].min, event.records[1].max);
      }
    }
    for (const auto& out : outputs) EXPECT_EQ(out, outputs[0]);
  }
}

TEST_F(DnnWithAuxInputLayerTest, WeightTypesThatDifferAreAContractOfTheConstructor) {
  std::mt19937 rng(2);
  AuxModel model = ModelOf(AuxSpec(&rng, TYPE_FLOAT, LINEAR, 0));
  ASSERT_TRUE(model.read());
  // Only the outer type changes; base_dnn keeps float, and the two now disagree. It is done after
  // the read so that the constructor is the one to object.
  model.mutable_config()->fields.weight_type = TYPE_UINT8;
  std::vector<Connection*> none;
  EXPECT_DEATH(FloatDnnWithAuxInputLayer(model.config(), 1, &none, 0, 1, 0),
               "config.weight_type == config.base_dnn.weight_type");
  // The types must agree again first, or the previous check could end the process before the
  // version is looked at.
  model.mutable_config()->fields.weight_type = TYPE_FLOAT;
  model.mutable_config()->fields.version = 1;
  EXPECT_DEATH(FloatDnnWithAuxInputLayer(model.config(), 1, &none, 0, 1, 0),
               "config_.version > 1");
}

TEST_F(DnnWithAuxInputLayerTest, UnusableConfigurationsAreRefusedBeforeBuilding) {
  struct Case {
    const char* name;
    void (*edit)(microdata::DnnWithAuxSpec* spec);
    const char* text;
  };
  const Case cases[] = {
      {"own version 1", [](microdata::DnnWithAuxSpec* s) { s->version = 1; },
       "config_.version > 1"},
      {"weight types differ", [](microdata::DnnWithAuxSpec* s) { s->weight_type = TYPE_UINT8; },
       "Check failed: config.weight_type == config.base_dnn.weight_type"},
      {"output counts differ",
       [](microdata::DnnWithAuxSpec* s) {
         // The stored matrix shrinks along with the count, to 4 * 3 * 6 = 72 bytes, so its size
         // still fits and only the disagreement with base_dnn is left.
         s->n_outputs = kOutputs - 1;
         s->auxiliary.bytes.resize(4 * kAux * (kOutputs - 1));
       },
       "n_outputs must equal that of base_dnn"},
      {"no auxiliary matrix",
       [](microdata::DnnWithAuxSpec* s) { s->has_auxiliary_matrix = false; },
       "auxiliary matrix must hold 21 values"},
      {"no auxiliary width",
       [](microdata::DnnWithAuxSpec* s) {
         // A width of zero has no matrix to go with it, so that is removed too. The expected
         // message shows that the width is reported ahead of the matrix.
         s->n_auxiliary = 0;
         s->has_auxiliary_matrix = false;
       },
       "n_auxiliary must be positive"},
      {"8-bit auxiliary matrix without a quantization type",
       [](microdata::DnnWithAuxSpec* s) {
         // The whole spec is replaced by an 8-bit one, because changing the outer weight type
         // alone would run into the type mismatch instead. The lambda captures nothing, as its use
         // as a plain function pointer requires, so it needs its own generator.
         std::mt19937 rng(1);
         *s = AuxSpec(&rng, TYPE_UINT8, LINEAR, 0);
         // Must follow the assignment above, which would overwrite it.
         s->auxiliary.quantization_type = 0;
       },
       "auxiliary matrix has quantization type 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_testing::ClearLogRecords();
    std::mt19937 rng(9);
    microdata::DnnWithAuxSpec spec = AuxSpec(&rng, TYPE_FLOAT, LINEAR, 0);
    c.edit(&spec);
    AuxModel model = ModelOf(spec);
    ASSERT_TRUE(model.read());
    // A refused config gives a null layer and a log line, where the constructor called directly
    // would end the process.
    EXPECT_EQ(model.Build(1, 1), nullptr);
    EXPECT_THAT(voxlet_testing::LogLines("native"), Contains(HasSubstr(c.text)));
  }
  // The reader refuses a version-1 inner record without its old arrays: edited in.
  platform_testing::ClearLogRecords();
  std::mt19937 rng(9);
  AuxModel model = ModelOf(AuxSpec(&rng, TYPE_FLOAT, LINEAR, 0));
  ASSERT_TRUE(model.read());
  // The outer version stays valid, so the refusal must come from checking the inner config. The
  // text is the same as for the layer's own version, which is why the log was cleared just before.
  model.mutable_config()->base_dnn.fields.version = 1;
  EXPECT_EQ(model.Build(1, 1), nullptr);
  EXPECT_THAT(voxlet_testing::LogLines("native"), Contains(HasSubstr("config_.version > 1")));
}

}  // namespace
}  // namespace qel
