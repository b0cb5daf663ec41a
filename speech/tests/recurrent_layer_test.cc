// The recurrent layer, float and 8-bit, against a plain stateful reference (exact on the
// scalar path; the 8-bit one through the same quantization routines), its state across calls
// and entries, its activation rule and its refusals. Run with NEON forced off and on; the
// layers come through the factories.
#include <android/log_testing.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "speech/engines/net/impl/neural_network_layers.h"
#include "speech/testing/layer_models.h"
#include "speech/testing/layer_test_fixture.h"
#include "speech/testing/log_lines.h"
#include "speech/utils/has_neon.h"
#include "speech/utils/quantization_utils.h"

namespace qel {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using voxlet_testing::LayerWithState;
using voxlet_testing::LogLines;
using voxlet_testing::MatrixOf;
using voxlet_testing::RandomValues;
using voxlet_testing::RunFrames;
using voxlet_testing::ValuesOf;
using voxlet_testing::Weights;
using RecurrentModel = voxlet_testing::OneLayerModel<RecurrentLayerConfig>;

constexpr int32_t kInputs = 4;
constexpr int32_t kOutputs = 5;

// The recurrent matrix gets the opposite layout of the input matrices, so each model covers both
// storage orders. Biases, input matrices and recurrent matrix are drawn from the caller's
// generator in that order, so moving or adding a draw changes the values that follow it.
microdata::RecurrentSpec RecurrentSpecOf(std::mt19937* rng, int32_t weight_type,
                                         int32_t activation, const std::vector<int16_t>& ids,
                                         int32_t layout) {
  microdata::RecurrentSpec s;
  s.n_inputs = kInputs;
  s.n_outputs = kOutputs;
  s.activation = activation;
  s.weight_type = weight_type;
  s.biases = RandomValues(rng, kOutputs);
  s.input_connection_ids = ids;
  for (size_t c = 0; c < ids.size(); ++c) {
    s.matrices.push_back(MatrixOf(Weights{RandomValues(rng, kInputs * kOutputs), layout},
                                  kInputs, kOutputs, weight_type, 1 + layout));
  }
  s.recurrent = MatrixOf(Weights{RandomValues(rng, kOutputs * kOutputs), 1 - layout}, kOutputs,
                         kOutputs, weight_type, 2 - layout);
  return s;
}

RecurrentModel ModelOf(const microdata::RecurrentSpec& spec) {
  return RecurrentModel(RECURRENT_CONFIG, [&](size_t offset) {
    return microdata::RecurrentRecordOf(spec, offset);
  });
}

// out = activation(biases + the input products in ascending id + h x R), each product summed
// from 0 (or quantized like the 8-bit layer) before it is added; rows in use save their h.
class RecurrentReference {
 public:
  // The spec and the config are kept by reference and must outlive this object. h starts at zero
  // for max_batch_size entries, so a later frame may use any batch up to that number.
  RecurrentReference(const microdata::RecurrentSpec& spec, const RecurrentLayerConfig& config,
                     int32_t max_batch_size)
      : spec_(spec), config_(config), h_(static_cast<size_t>(max_batch_size) * kOutputs, 0.0f) {}

  // inputs[n] is multiplied by matrix order[n], and the caller lists the pairs by ascending
  // connection id. The order matters for exact equality with the layer, because float addition can
  // round differently when terms are swapped.
  void Frame(const std::vector<const float*>& inputs, const std::vector<int32_t>& order,
             int32_t batch, const int32_t* in_use, float* out) {
    std::vector<float> sum(static_cast<size_t>(batch) * kOutputs, 0.0f);
    for (int32_t b = 0; b < batch; ++b) {
      if (in_use[b] != 0) std::copy_n(spec_.biases.begin(), kOutputs, &sum[b * kOutputs]);
    }
    for (size_t n = 0; n < inputs.size(); ++n) {
      Add(spec_.matrices[order[n]], config_.fields.weight_matrices[order[n]], inputs[n],
          kInputs, batch, in_use, &sum);
    }
    // This is h as the frame before left it. It covers the first batch rows, including those not
    // in use; what they add to sum is dropped in the loop below.
    const std::vector<float> h(h_.begin(), h_.begin() + batch * kOutputs);
    Add(spec_.recurrent, *config_.fields.recurrent_weight_matrix, h.data(), kOutputs, batch,
        in_use, &sum);
    for (int32_t b = 0; b < batch; ++b) {
      if (in_use[b] == 0) continue;
      for (int32_t o = 0; o < kOutputs; ++o) {
        float v = sum[b * kOutputs + o];
        if (spec_.activation == RECTIFIED_LINEAR && v < 0) v = 0;
        out[b * kOutputs + o] = v;
        // h is saved after the activation, so under RECTIFIED_LINEAR a sum of -0.3 is output as 0
        // and also enters the next frame as 0.
        h_[b * kOutputs + o] = v;
      }
    }
  }

 private:
  // Adds the product of in, which holds batch rows of k values, and one weight matrix to sum.
  // Float weights are multiplied directly; 8-bit ones go through the library's own quantizer and
  // product, so the reference shares their rounding.
  void Add(const microdata::MatrixSpec& spec, const QelMatrix& matrix, const float* in, int32_t k,
           int32_t batch, const int32_t* in_use, std::vector<float>* sum) const {
    if (spec_.weight_type == TYPE_FLOAT) {
      const std::vector<float> w = ValuesOf(spec, k, kOutputs);
      for (int32_t b = 0; b < batch; ++b) {
        for (int32_t o = 0; o < kOutputs; ++o) {
          // Adding each term straight into sum would round differently from adding the finished
          // product once, and the exact comparison on the scalar path would break.
          float p = 0;
          for (int32_t i = 0; i < k; ++i) p += in[b * k + i] * w[i * kOutputs + o];
          (*sum)[b * kOutputs + o] += p;
        }
      }
      return;
    }
    // On the first frame h is all zero, so its range would have no width. Leaving early avoids
    // quantizing over it, and the product would add nothing anyway.
    if (std::all_of(in, in + batch * k, [](float v) { return v == 0.0f; })) return;
    std::vector<uint8_t> codes(static_cast<size_t>(batch) * k);
    float lo, hi;
    // At 100 percent one range spans the values of the rows in use, so the codes of a row also
    // depend on the other rows in its batch.
    QuantizeBatches(in, batch * k, 100.0f, batch, in_use, codes.data(), &lo, &hi,
                    matrix.quantization_type());
    std::vector<float> product(sum->size());
    // The weights are operand A, and each batch row of k codes is one column of operand B. The
    // result is kOutputs x batch stored by columns, and each column is one row of sum, so the two
    // line up index by index in the loop below.
    QuantizedMatMul(matrix.layout() == 1, false, false, kOutputs, batch, k, matrix.values(),
                    matrix.range_min(), matrix.range_max(), codes.data(), lo, hi, product.data(),
                    matrix.quantization_type());
    for (size_t i = 0; i < sum->size(); ++i) (*sum)[i] += product[i];
  }

  const microdata::RecurrentSpec& spec_;
  const RecurrentLayerConfig& config_;
  std::vector<float> h_;
};

using RecurrentLayerTest = voxlet_testing::LayerTest;

// Two calls of 1 to 3 frames; entry 1 sits out the first call and keeps its h.
TEST_F(RecurrentLayerTest, MatchesTheReferenceAcrossCallsFramesAndMissingEntries) {
  std::mt19937 rng(61);
  for (int32_t weight_type : {TYPE_FLOAT, TYPE_UINT8}) {
    for (int32_t activation : {LINEAR, RECTIFIED_LINEAR}) {
      for (int32_t batch = 1; batch <= 4; ++batch) {
        SCOPED_TRACE(testing::Message() << "weights " << weight_type << " activation "
                                        << activation << " batch " << batch);
        const int32_t frames = 1 + batch % 3;
        const microdata::RecurrentSpec spec =
            RecurrentSpecOf(&rng, weight_type, activation, {3, 0}, batch % 2);
        RecurrentModel model = ModelOf(spec);
        ASSERT_TRUE(model.read());
        LayerWithState built(model.Build(4, frames));
        Layer* layer = built.layer;
        ASSERT_NE(layer, nullptr);
        RecurrentReference reference(spec, model.config(), 4);
        std::vector<float> expected(static_cast<size_t>(frames) * 4 * kOutputs, 0.0f);
        for (int32_t call = 0; call < 2; ++call) {
          std::vector<std::vector<float>> inputs = {
              RandomValues(&rng, static_cast<size_t>(frames) * 4 * kInputs),
              RandomValues(&rng, static_cast<size_t>(frames) * 4 * kInputs)};
          layer->SetInput(inputs[0].data(), 3);
          layer->SetInput(inputs[1].data(), 0);
          int32_t in_use[4] = {1, 1, 1, 1};
          if (batch > 1 && call == 0) in_use[1] = 0;
          RunFrames(layer, frames, batch, in_use, 3);
          for (int32_t f = 0; f < frames; ++f) {
            // Frames are spaced by the maximum batch of 4, not by the batch in use: with a batch
            // of 2, frame 1 starts at value 16, not 8.
            const size_t at = static_cast<size_t>(f) * 4 * kInputs;
            // The ids were given as {3, 0}, so ascending order puts id 0 first: inputs[1] with
            // matrix 1, then inputs[0] with matrix 0.
            reference.Frame({&inputs[1][at], &inputs[0][at]}, {1, 0}, batch, in_use,
                            &expected[static_cast<size_t>(f) * 4 * kOutputs]);
            for (int32_t r = 0; r < batch; ++r) {
              if (in_use[r] == 0) continue;
              for (int32_t o = 0; o < kOutputs; ++o) {
                const size_t i = (static_cast<size_t>(f) * 4 + r) * kOutputs + o;
                // The scalar path has to perform the same additions in the same order as the
                // reference, hence equality. With NEON the sums may be grouped differently, so
                // small rounding differences are allowed.
                if (!HasNeon()) {
                  EXPECT_EQ(layer->OutputBuffer()[i], expected[i]) << call << " " << i;
                } else {
                  EXPECT_NEAR(layer->OutputBuffer()[i], expected[i], 1e-4f) << call << " " << i;
                }
              }
            }
          }
        }
        // The saved h of every entry is its last output in use.
        for (int32_t r = 0; r < batch; ++r) {
          for (int32_t o = 0; o < kOutputs; ++o) {
            EXPECT_EQ(built.state[r * kOutputs + o],
                      layer->OutputRow(frames - 1)[r * kOutputs + o]);
          }
        }
      }
    }
  }
}

// With two rows and only row 1 in use, row 0's h is unchanged; ResetBatchState(0) clears row
// 0's h and output rows only; the first frame after a reset is biases + x W.
TEST_F(RecurrentLayerTest, RowsNotInUseResetsAndTheFirstFrame) {
  std::mt19937 rng(6);
  for (int32_t weight_type : {TYPE_FLOAT, TYPE_UINT8}) {
    SCOPED_TRACE(weight_type);
    const microdata::RecurrentSpec spec = RecurrentSpecOf(&rng, weight_type, LINEAR, {0}, 0);
    RecurrentModel model = ModelOf(spec);
    ASSERT_TRUE(model.read());
    LayerWithState built(model.Build(2, 2));
    Layer* layer = built.layer;
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->StateSize(), 48u);  // 2 x 5 floats, raised to 16 bytes
    // The ten floats take 40 bytes, and the next multiple of 16 is 48, so the last two floats of
    // the state belong to no row.
    EXPECT_TRUE(std::all_of(built.state.begin(), built.state.begin() + 10,
                            [](float v) { return v == 0; }));
    const std::vector<float> in = RandomValues(&rng, 2 * 2 * kInputs);
    layer->SetInput(in.data(), 0);
    const int32_t both[2] = {1, 1};
    RunFrames(layer, 1, 2, both, 2);
    const std::vector<float> w = ValuesOf(spec.matrices[0], kInputs, kOutputs);
    for (int32_t o = 0; o < kOutputs; ++o) {
      float p = 0;
      for (int32_t i = 0; i < kInputs; ++i) p += in[i] * w[i * kOutputs + o];
      // The expected value is a plain float product, so the 8-bit layer is allowed 0.05 for its
      // quantization error. h is still zero in this frame, which is why no recurrent term appears.
      EXPECT_NEAR(layer->OutputRow(0)[o], spec.biases[o] + p,
                  weight_type == TYPE_UINT8 ? 0.05f : 1e-6f);
    }
    const std::vector<float> h0(built.state.begin(), built.state.begin() + kOutputs);
    const int32_t only_row1[2] = {0, 1};
    layer->SetInput(in.data(), 0);
    RunFrames(layer, 2, 2, only_row1, 2);
    EXPECT_EQ(std::vector<float>(built.state.begin(), built.state.begin() + kOutputs), h0);
    layer->ResetBatchState(0);
    for (int32_t o = 0; o < kOutputs; ++o) {
      EXPECT_EQ(built.state[o], 0.0f);
      // The activation is LINEAR, so the sums of row 1 are not clipped to 0, and a zero here would
      // mean that the reset reached too far.
      EXPECT_NE(built.state[kOutputs + o], 0.0f);
      for (int32_t f = 0; f < 2; ++f) {
        EXPECT_EQ(layer->OutputRow(f)[o], 0.0f);
        EXPECT_NE(layer->OutputRow(f)[kOutputs + o], 0.0f);
      }
    }
    EXPECT_DEATH(layer->ResetBatchState(2), "max_batch_size_ > index");
    EXPECT_DEATH(layer->ResetBatchState(-1), "0 <= index");
    EXPECT_DEATH(layer->ComputeStage(2, 1, both, 0, 1, 0, nullptr), "Unexpected stage index: 2");
    // An activation the layer cannot run passes construction and stops the first stage 0.
    model.mutable_config()->fields.activation = SIGMOID;
    EXPECT_DEATH(layer->ComputeStage(0, 1, both, 0, 1, 0, nullptr),
                 "config_.activation == ActivationFunctionType::LINEAR \\|\\| "
                 "config_.activation == ActivationFunctionType::RECTIFIED_LINEAR");
  }
}

// 1 to 4 shards give the same bits; the float layer reports kind 17 per connection, then 18.
TEST_F(RecurrentLayerTest, ShardsAgreeAndRangesAreReported) {
  std::mt19937 rng(7);
  for (int32_t weight_type : {TYPE_FLOAT, TYPE_UINT8}) {
    SCOPED_TRACE(weight_type);
    const microdata::RecurrentSpec spec =
        RecurrentSpecOf(&rng, weight_type, RECTIFIED_LINEAR, {2}, 1);
    const std::vector<float> in = RandomValues(&rng, 3 * 3 * kInputs);
    std::vector<std::vector<float>> outputs;
    // Each shard count gets a new model and layer, so h starts at zero every time and the saved
    // states can be compared. The third entry is idle, and 4 shards outnumber the 3 entries.
    for (int32_t shards = 1; shards <= 4; ++shards) {
      RecurrentModel model = ModelOf(spec);
      ASSERT_TRUE(model.read());
      LayerWithState built(model.Build(3, 3));
      ASSERT_NE(built.layer, nullptr);
      built.layer->SetInput(in.data(), 2);
      const int32_t in_use[3] = {1, 1, 0};
      voxlet_testing::RecordingEvent event;
      RunFrames(built.layer, 3, 3, in_use, shards, &event);
      // The state holds h after the last frame, which depends on the earlier frames through the
      // recurrent matrix, so comparing it covers all three frames.
      outputs.push_back(built.state);
      if (weight_type == TYPE_UINT8) {
        EXPECT_TRUE(event.records.empty());
        continue;
      }
      // Three frames with two records each, one for the single input connection and one for the
      // recurrent product, make 6. The recurrent product belongs to no connection and reports id
      // -1.
      ASSERT_EQ(event.records.size(), 6u);
      EXPECT_EQ(event.records[0].kind, 17);
      EXPECT_EQ(event.records[0].id, 2);
      EXPECT_EQ(event.records[1].kind, 18);
      EXPECT_EQ(event.records[1].id, -1);
    }
    for (const auto& out : outputs) EXPECT_EQ(out, outputs[0]);
  }
}

TEST_F(RecurrentLayerTest, UnusableConfigurationsAreRefusedBeforeBuilding) {
  // Each edit breaks one field of a configuration that would otherwise build, and text is part of
  // the log line expected for it.
  struct Case {
    const char* name;
    void (*edit)(RecurrentLayerConfigFields* f);
    const char* text;
  };
  const Case cases[] = {
      {"version 1", [](RecurrentLayerConfigFields* f) { f->version = 1; },
       "Check failed: config_.version > 1"},
      {"sigmoid", [](RecurrentLayerConfigFields* f) { f->activation = SIGMOID; },
       "Check failed: config_.activation == ActivationFunctionType::LINEAR || "
       "config_.activation == ActivationFunctionType::RECTIFIED_LINEAR"},
      {"no recurrent matrix",
       [](RecurrentLayerConfigFields* f) { f->recurrent_weight_matrix = nullptr; },
       "recurrent matrix must hold 25 values"},
      {"no input matrices", [](RecurrentLayerConfigFields* f) { f->weight_matrices = nullptr; },
       "input connections without ids or weight matrices"},
      {"8-bit layer with float weights",
       [](RecurrentLayerConfigFields* f) { f->weight_type = TYPE_UINT8; },
       "weight matrix 0 is not stored as weight_type"},
      {"no outputs", [](RecurrentLayerConfigFields* f) { f->n_outputs = 0; },
       "sizes must be positive"},
  };
  std::mt19937 rng(9);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Old records are dropped first, so a line logged by an earlier case cannot satisfy this one.
    platform_testing::ClearLogRecords();
    RecurrentModel model = ModelOf(RecurrentSpecOf(&rng, TYPE_FLOAT, LINEAR, {0}, 0));
    ASSERT_TRUE(model.read());
    RecurrentLayerConfigFields& f = model.mutable_config()->fields;
    // Some edits overwrite a pointer with null. The copy keeps the original pointers so they can
    // be put back; otherwise the record could no longer release what they point to.
    const RecurrentLayerConfigFields kept = f;
    c.edit(&f);
    EXPECT_EQ(model.Build(1, 1), nullptr);
    EXPECT_THAT(LogLines("native"), Contains(HasSubstr(c.text)));
    f = kept;  // the record frees what it read
  }
}

}  // namespace
}  // namespace qel
