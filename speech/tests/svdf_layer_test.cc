// The SVDF layer, float and 8-bit, against a plain stateful reference (exact on the scalar
// path; the 8-bit one through the same quantization routines), its memory across calls and
// entries, its stages and its refusals. Run with NEON forced off and on; the layers come
// through the factories.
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
using voxlet_testing::Activate;
using voxlet_testing::LogLines;
using voxlet_testing::MatrixOf;
using voxlet_testing::RandomValues;
using voxlet_testing::RunFrames;
using voxlet_testing::ValuesOf;
using voxlet_testing::Weights;
using SvdfModel = voxlet_testing::OneLayerModel<SvdfLayerConfig>;

// One filter exists per output and rank, so the default shape has 3 x 2 = 6 filters, each
// remembering its last 4 values.
struct Shape {
  int32_t n_inputs = 4;
  int32_t n_outputs = 3;
  int32_t rank = 2;
  int32_t memory = 4;
};

// Draws biases, then one feature matrix per connection, then the time matrix from the shared
// generator, so changing this order changes the numbers a fixed seed gives. features[c] belongs to
// ids[c], in the order the ids are passed and not in sorted order.
microdata::SvdfSpec SvdfSpecOf(std::mt19937* rng, const Shape& shape, int32_t weight_type,
                               int32_t activation, const std::vector<int16_t>& ids,
                               int32_t feature_layout, int32_t time_layout) {
  const int32_t filters = shape.n_outputs * shape.rank;
  microdata::SvdfSpec s;
  s.n_inputs = shape.n_inputs;
  s.n_outputs = shape.n_outputs;
  s.rank = shape.rank;
  s.memory_size = shape.memory;
  s.activation = activation;
  s.weight_type = weight_type;
  s.biases = RandomValues(rng, shape.n_outputs);
  s.input_connection_ids = ids;
  for (size_t c = 0; c < ids.size(); ++c) {
    const Weights w{RandomValues(rng, shape.n_inputs * filters), feature_layout};
    s.features.push_back(
        MatrixOf(w, shape.n_inputs, filters, weight_type, 1 + feature_layout));
  }
  s.time = MatrixOf(Weights{RandomValues(rng, shape.memory * filters), time_layout}, shape.memory,
                    filters, weight_type, 1 + time_layout);
  return s;
}

SvdfModel ModelOf(const microdata::SvdfSpec& spec) {
  // The lambda refers to spec, and several callers pass a temporary, so the record has to be made
  // while the model is being constructed.
  return SvdfModel(SVDF_CONFIG,
                   [&](size_t offset) { return microdata::SvdfRecordOf(spec, offset); });
}

// The layer's equations over its memory: the feature products in ascending connection id
// (quantized like the 8-bit layer when `quantized`), the shift, the time products (in blocks
// of eight for the 8-bit layer), the ranks and the activation.
class SvdfReference {
 public:
  // Keeps references to spec and config, so both must outlive the reference. The memory starts at
  // zero, like a newly built layer's state, and has room for max_batch_size entries even when
  // fewer rows run.
  SvdfReference(const microdata::SvdfSpec& spec, const SvdfLayerConfig& config,
                int32_t max_batch_size)
      : spec_(spec),
        config_(config),
        filters_(spec.n_outputs * spec.rank),
        memory_(static_cast<size_t>(max_batch_size) * filters_ * spec.memory_size, 0.0f),
        time_(ValuesOf(spec.time, spec.memory_size, filters_)) {
    for (const auto& m : spec.features) features_.push_back(ValuesOf(m, spec.n_inputs, filters_));
  }

  // `inputs` in ascending connection id, each at the frame's rows; `out` rows of n_outputs.
  void Frame(const std::vector<const float*>& inputs, const std::vector<int32_t>& order,
             int32_t batch, const int32_t* in_use, float* out) {
    const bool quantized = spec_.weight_type == TYPE_UINT8;
    const int32_t m = spec_.memory_size;
    std::vector<float> a(static_cast<size_t>(batch) * filters_, 0.0f);
    for (size_t n = 0; n < inputs.size(); ++n) {
      const int32_t c = order[n];
      const float* in = inputs[n];
      if (quantized) {
        const int32_t values = batch * spec_.n_inputs;
        // Tests the values of the whole batch, rows not in use included. An all-zero input adds
        // nothing, and skipping it keeps the sums free of any rounding from quantized zeros.
        if (std::all_of(in, in + values, [](float v) { return v == 0.0f; })) continue;
        // Takes the stored codes and their range from the config the layer itself was built from,
        // and not the decoded floats in features_, so both sides round alike.
        const QelMatrix& w = config_.fields.feature_weight_matrices[c];
        std::vector<uint8_t> codes(values);
        float lo, hi;
        // One range, lo to hi, comes back for the whole frame, and the product needs the same pair
        // to turn codes into floats.
        QuantizeBatches(in, values, 100.0f, batch, in_use, codes.data(), &lo, &hi,
                        w.quantization_type());
        std::vector<float> product(a.size());
        QuantizedMatMul(w.layout() == 1, false, false, filters_, batch, spec_.n_inputs,
                        w.values(), w.range_min(), w.range_max(), codes.data(), lo, hi,
                        product.data(), w.quantization_type());
        for (size_t i = 0; i < a.size(); ++i) a[i] += product[i];
        continue;
      }
      for (int32_t b = 0; b < batch; ++b) {
        for (int32_t f = 0; f < filters_; ++f) {
          float p = 0;
          for (int32_t i = 0; i < spec_.n_inputs; ++i) {
            p += in[b * spec_.n_inputs + i] * features_[c][i * filters_ + f];
          }
          a[b * filters_ + f] += p;
        }
      }
    }
    for (int32_t b = 0; b < batch; ++b) {
      // A row not in use keeps both its memory and its old output, so callers must keep the out
      // buffer from one call to the next for a fair comparison.
      if (in_use[b] == 0) continue;
      for (int32_t o = 0; o < spec_.n_outputs; ++o) out[b * spec_.n_outputs + o] = spec_.biases[o];
      std::vector<float> p(filters_);
      for (int32_t f = 0; f < filters_; ++f) {
        float* row = &memory_[(static_cast<size_t>(b) * filters_ + f) * m];
        // Moves the history down one slot: slot 0 is the oldest value and slot m - 1 the newest.
        // The forward copy is valid for this overlap because the target starts below the source,
        // and with m = 1 it copies nothing.
        std::copy(row + 1, row + m, row);
        row[m - 1] = a[b * filters_ + f];
        float total = 0;
        int32_t k = 0;
        if (quantized) {
          // Float addition depends on grouping, so each block of eight is summed by itself before
          // it joins the total. With a memory of 11, slots 0 to 7 form one block and slots 8 to 10
          // are added singly by the loop below.
          for (; k + 8 <= m; k += 8) {
            float block = 0;
            for (int32_t i = k; i < k + 8; ++i) block += row[i] * time_[i * filters_ + f];
            total += block;
          }
        }
        for (; k < m; ++k) total += row[k] * time_[k * filters_ + f];
        p[f] = total;
      }
      for (int32_t o = 0; o < spec_.n_outputs; ++o) {
        float& v = out[b * spec_.n_outputs + o];
        // Filters of one output lie n_outputs apart, and the ranks are added to the bias in
        // ascending order, because exact comparison depends on the order of additions. The
        // activation comes after the full sum.
        for (int32_t r = 0; r < spec_.rank; ++r) v += p[r * spec_.n_outputs + o];
        v = Activate(spec_.activation, v);
      }
    }
  }

 private:
  const microdata::SvdfSpec& spec_;
  const SvdfLayerConfig& config_;
  // Must stay declared ahead of memory_ and time_, whose initialisers use it; members are
  // initialised in declaration order.
  int32_t filters_;
  // Indexed by entry, filter and slot: (entry x filters + filter) x memory_size + slot.
  std::vector<float> memory_;
  std::vector<float> time_;
  std::vector<std::vector<float>> features_;
};

using SvdfLayerTest = voxlet_testing::LayerTest;

// Two calls of 1 to 3 frames each; entry 1 sits out the first call and must keep its memory.
TEST_F(SvdfLayerTest, MatchesTheReferenceAcrossCallsBatchesAndMissingEntries) {
  std::mt19937 rng(51);
  // The second shape has a memory of 1, so nothing is shifted. The third has 11, which exercises a
  // block of eight plus a remainder.
  const Shape shapes[] = {{4, 3, 2, 4}, {3, 2, 1, 1}, {5, 2, 2, 11}};
  for (int32_t weight_type : {TYPE_FLOAT, TYPE_UINT8}) {
    for (const Shape& shape : shapes) {
      for (int32_t activation : {LINEAR, RECTIFIED_LINEAR, SIGMOID}) {
        for (int32_t batch = 1; batch <= 4; ++batch) {
          SCOPED_TRACE(testing::Message() << "weights " << weight_type << " memory "
                                          << shape.memory << " activation " << activation
                                          << " batch " << batch);
          // Batches 1 to 4 give 2, 3, 1 and 2 frames.
          const int32_t frames = 1 + batch % 3;
          // Connection 5 is stored before connection 2, so the layer cannot pass by following
          // storage order. The two layout terms run through all four combinations as the batch
          // goes from 1 to 4: (1, 0), (0, 1), (1, 1), (0, 0).
          const microdata::SvdfSpec spec = SvdfSpecOf(&rng, shape, weight_type, activation,
                                                      {5, 2}, batch % 2, (batch / 2) % 2);
          SvdfModel model = ModelOf(spec);
          ASSERT_TRUE(model.read());
          voxlet_testing::LayerWithState built(model.Build(4, frames));
          Layer* layer = built.layer;
          ASSERT_NE(layer, nullptr);
          SvdfReference reference(spec, model.config(), 4);
          // Declared outside the call loop, so rows that sit out a call keep their earlier
          // expected values.
          std::vector<float> expected(static_cast<size_t>(frames) * 4 * shape.n_outputs, 0.0f);
          for (int32_t call = 0; call < 2; ++call) {
            std::vector<std::vector<float>> inputs(
                2, RandomValues(&rng, static_cast<size_t>(frames) * 4 * shape.n_inputs));
            // The constructor above filled both inputs with the same numbers; new ones for the
            // second make a mix-up of connections visible.
            inputs[1] = RandomValues(&rng, inputs[1].size());
            layer->SetInput(inputs[0].data(), 5);
            layer->SetInput(inputs[1].data(), 2);
            int32_t in_use[4] = {1, 1, 1, 1};
            if (batch > 1 && call == 0) in_use[1] = 0;
            RunFrames(layer, frames, batch, in_use, 3);
            for (int32_t f = 0; f < frames; ++f) {
              // Frames are spaced by the maximum batch of 4 rows, not by the batch in use.
              const size_t at = static_cast<size_t>(f) * 4 * shape.n_inputs;
              // Ascending id puts connection 2 first. Its data is inputs[1] and its place in the
              // spec is 1, hence the reversed pairs.
              reference.Frame({&inputs[1][at], &inputs[0][at]}, {1, 0}, batch, in_use,
                              &expected[static_cast<size_t>(f) * 4 * shape.n_outputs]);
            }
            for (size_t i = 0; i < static_cast<size_t>(frames) * 4 * shape.n_outputs; ++i) {
              // With 3 outputs, i = 16 is output row 5, which is row 1 of frame 1. Rows at or
              // beyond the batch are not compared.
              const int32_t row = static_cast<int32_t>(i / shape.n_outputs) % 4;
              if (row >= batch) continue;
              // Vector code may add in another order than the reference, so equality is required
              // just on the scalar path, and sigmoid gets a tolerance there too.
              if (!HasNeon() && activation != SIGMOID) {
                EXPECT_EQ(layer->OutputBuffer()[i], expected[i]) << call << " " << i;
              } else {
                EXPECT_NEAR(layer->OutputBuffer()[i], expected[i], 1e-4f) << call << " " << i;
              }
            }
          }
        }
      }
    }
  }
}

// After a reset with M = 4, the first frame's p is a x T(3, f); rows 0 and 2 of three in use
// leave row 1's memory and output alone, and a later frame of row 1 continues from its own
// memory.
TEST_F(SvdfLayerTest, FirstFrameAfterAResetAndRowsNotInUse) {
  std::mt19937 rng(5);
  for (int32_t weight_type : {TYPE_FLOAT, TYPE_UINT8}) {
    SCOPED_TRACE(weight_type);
    const microdata::SvdfSpec spec =
        SvdfSpecOf(&rng, Shape{2, 3, 2, 4}, weight_type, LINEAR, {0}, 0, 1);
    SvdfModel model = ModelOf(spec);
    ASSERT_TRUE(model.read());
    voxlet_testing::LayerWithState built(model.Build(3, 1));
    Layer* layer = built.layer;
    ASSERT_NE(layer, nullptr);
    const std::vector<float> in = RandomValues(&rng, 3 * 2);
    layer->SetInput(in.data(), 0);
    int32_t all[3] = {1, 1, 1};
    RunFrames(layer, 1, 3, all, 2);
    // Copied because the second run changes the state in place.
    const std::vector<float> memory_before(built.state.begin(), built.state.end());
    const std::vector<float> row1(layer->OutputRow(0) + 3, layer->OutputRow(0) + 6);
    // p = a x T(3, f): with rank 2 and 3 outputs, output 1 = bias[1] + p[1] + p[4].
    const std::vector<float> w = ValuesOf(spec.features[0], 2, 6);
    const std::vector<float> t = ValuesOf(spec.time, 4, 6);
    for (int32_t r = 0; r < 3; ++r) {
      float p[6];
      for (int32_t f = 0; f < 6; ++f) {
        // Both matrices have one row per input or slot and 6 filters per row, so w[6 + f] belongs
        // to input 1. The other three slots are still zero after the first frame, which leaves
        // slot 3, at t[18 + f], as the one that counts.
        const float a = in[r * 2] * w[f] + in[r * 2 + 1] * w[6 + f];
        p[f] = a * t[3 * 6 + f];
      }
      // The 8-bit case rounds both weights and inputs to codes, so it gets a much wider tolerance
      // than the float case.
      EXPECT_NEAR(layer->OutputRow(0)[r * 3 + 1], spec.biases[1] + p[1] + p[4],
                  weight_type == TYPE_UINT8 ? 0.05f : 1e-6f);
    }
    const int32_t rows_0_and_2[3] = {1, 0, 1};
    layer->SetInput(in.data(), 0);
    RunFrames(layer, 1, 3, rows_0_and_2, 3);
    // 6 filters x 4 slots = 24 floats per entry, so entry 1 occupies floats 24 to 47 of the state.
    const int32_t entry = 6 * 4;
    EXPECT_TRUE(std::equal(built.state.begin() + entry, built.state.begin() + 2 * entry,
                           memory_before.begin() + entry));
    // Entry 0 ran and must have changed; without this check a layer that never touched its state
    // would pass.
    EXPECT_FALSE(std::equal(built.state.begin(), built.state.begin() + entry,
                            memory_before.begin()));
    EXPECT_EQ(std::vector<float>(layer->OutputRow(0) + 3, layer->OutputRow(0) + 6), row1);
  }
}

TEST_F(SvdfLayerTest, StagesStateSizeAndResets) {
  std::mt19937 rng(6);
  struct Case {
    Shape shape;
    int32_t max_batch;
    size_t state_bytes;
  };
  // State sizes are in bytes, rounded up to a multiple of 16. Three entries of one float take 12
  // bytes and give 16, 9 floats take 36 and give 48, 5 floats take 20 and give 32, and 3 x 24
  // floats take 288, already a multiple.
  const Case cases[] = {{{2, 3, 2, 4}, 3, 4 * 3 * 6 * 4}, {{2, 1, 1, 1}, 3, 16},
                        {{2, 3, 1, 3}, 1, 48}, {{2, 1, 1, 5}, 1, 32}};
  for (const Case& c : cases) {
    SvdfModel model = ModelOf(SvdfSpecOf(&rng, c.shape, TYPE_FLOAT, LINEAR, {0}, 0, 0));
    ASSERT_TRUE(model.read());
    Layer* layer = model.Build(c.max_batch, 1);
    ASSERT_NE(layer, nullptr);
    EXPECT_TRUE(layer->HasState());
    EXPECT_EQ(layer->StateSize(), c.state_bytes);
  }
  for (int32_t activation = 0; activation <= 5; ++activation) {
    SvdfModel model =
        ModelOf(SvdfSpecOf(&rng, Shape{2, 2, 1, 2}, TYPE_FLOAT, activation, {0}, 0, 0));
    ASSERT_TRUE(model.read());
    Layer* layer = model.Build(1, 1);
    ASSERT_NE(layer, nullptr);
    // A linear layer has no activation stage to run, hence one stage fewer.
    EXPECT_EQ(layer->StageCount(), activation == LINEAR ? 4 : 5);
  }
  // ResetBatchState(0) clears entry 0's memory and its output rows, nothing else.
  SvdfModel model = ModelOf(SvdfSpecOf(&rng, Shape{2, 2, 1, 2}, TYPE_FLOAT, LINEAR, {0}, 0, 0));
  ASSERT_TRUE(model.read());
  voxlet_testing::LayerWithState built(model.Build(2, 2));
  Layer* layer = built.layer;
  ASSERT_NE(layer, nullptr);
  EXPECT_TRUE(std::all_of(built.state.begin(), built.state.end(), [](float v) { return v == 0; }));
  const std::vector<float> in = RandomValues(&rng, 2 * 2 * 2);
  layer->SetInput(in.data(), 0);
  const int32_t in_use[2] = {1, 1};
  RunFrames(layer, 2, 2, in_use, 1);
  layer->ResetBatchState(0);
  // 2 filters x 2 slots, so 4 floats per entry.
  const int32_t entry = 2 * 2;
  EXPECT_TRUE(std::all_of(built.state.begin(), built.state.begin() + entry,
                          [](float v) { return v == 0; }));
  EXPECT_FALSE(std::all_of(built.state.begin() + entry, built.state.begin() + 2 * entry,
                           [](float v) { return v == 0; }));
  // Two frames were run, and the reset has to clear entry 0's row in both. Index 2 is the first
  // output of entry 1, which must survive.
  for (int32_t f = 0; f < 2; ++f) {
    EXPECT_EQ(layer->OutputRow(f)[0], 0.0f);
    EXPECT_EQ(layer->OutputRow(f)[1], 0.0f);
    EXPECT_NE(layer->OutputRow(f)[2], 0.0f);
  }
  // The layer was built for 2 entries, so valid indices are 0 and 1. Death tests run the statement
  // in a child process, so the layer here stays usable for the checks that follow.
  EXPECT_DEATH(layer->ResetBatchState(2), "max_batch_size_ > index");
  EXPECT_DEATH(layer->ResetBatchState(-1), "0 <= index");
  EXPECT_DEATH(layer->ComputeStage(5, 1, in_use, 0, 1, 0, nullptr), "Unexpected stage index: 5");
  // Changes the config under a finished layer, which shows that StageCount reads the activation at
  // the time of the call. It has to come last, since the layer is left with an activation it
  // rejects.
  model.mutable_config()->fields.activation = 6;
  EXPECT_DEATH(layer->StageCount(), "Unexpected activation function: 6");
}

// 1 to 4 shards give the same bits; the float layer reports kind 14 per connection and kind
// 15 over the time products of the call's rows.
TEST_F(SvdfLayerTest, ShardsAgreeAndRangesAreReported) {
  std::mt19937 rng(7);
  for (int32_t weight_type : {TYPE_FLOAT, TYPE_UINT8}) {
    SCOPED_TRACE(weight_type);
    // Five outputs do not divide evenly among 2, 3 or 4 shards, so uneven splits are covered.
    const microdata::SvdfSpec spec =
        SvdfSpecOf(&rng, Shape{3, 5, 2, 3}, weight_type, RECTIFIED_LINEAR, {1, 0}, 1, 0);
    const std::vector<float> in = RandomValues(&rng, 3 * 3 * 3);
    std::vector<std::vector<float>> outputs;
    for (int32_t shards = 1; shards <= 4; ++shards) {
      // A new model and layer for each shard count, so each run starts from zeroed memory and the
      // results can be compared.
      SvdfModel model = ModelOf(spec);
      ASSERT_TRUE(model.read());
      voxlet_testing::LayerWithState built(model.Build(3, 3));
      Layer* layer = built.layer;
      ASSERT_NE(layer, nullptr);
      layer->SetInput(in.data(), 0);
      layer->SetInput(in.data(), 1);
      const int32_t in_use[3] = {1, 0, 1};
      voxlet_testing::RecordingEvent event;
      RunFrames(layer, 3, 3, in_use, shards, &event);
      outputs.emplace_back(layer->OutputBuffer(), layer->OutputBuffer() + 3 * 3 * 5);
      // The state is appended to the outputs so that the final comparison covers the memory as
      // well.
      outputs.back().insert(outputs.back().end(), built.state.begin(), built.state.end());
      if (weight_type == TYPE_UINT8) {
        EXPECT_TRUE(event.records.empty());
        continue;
      }
      ASSERT_EQ(event.records.size(), 9u);  // per frame: ids 0 and 1, then the time products
      EXPECT_EQ(event.records[0].kind, 14);
      // The ids are stored as {1, 0}, so seeing 0 and then 1 shows that connections are taken in
      // ascending id.
      EXPECT_EQ(event.records[0].id, 0);
      EXPECT_EQ(event.records[1].id, 1);
      EXPECT_EQ(event.records[2].kind, 15);
      EXPECT_EQ(event.records[2].id, -1);
      EXPECT_LE(event.records[2].min, event.records[2].max);
    }
    for (const auto& out : outputs) EXPECT_EQ(out, outputs[0]);
  }
}

TEST_F(SvdfLayerTest, QuantizedLayerSkipsAnAllZeroInputFrame) {
  std::mt19937 rng(8);
  const microdata::SvdfSpec spec =
      SvdfSpecOf(&rng, Shape{2, 2, 1, 11}, TYPE_UINT8, LINEAR, {0}, 0, 0);
  SvdfModel model = ModelOf(spec);
  ASSERT_TRUE(model.read());
  voxlet_testing::LayerWithState built(model.Build(1, 1));
  ASSERT_NE(built.layer, nullptr);
  const float zeros[2] = {0.0f, 0.0f};
  built.layer->SetInput(zeros, 0);
  const int32_t in_use[1] = {1};
  RunFrames(built.layer, 1, 1, in_use, 1);
  // The frame counts as in use, so the memory still shifts, but it takes in exact zeros and the
  // outputs below must equal the biases with no tolerance. A product that was merely close to zero
  // would fail here.
  EXPECT_TRUE(std::all_of(built.state.begin(), built.state.end(), [](float v) { return v == 0; }));
  EXPECT_EQ(built.layer->OutputRow(0)[0], spec.biases[0]);
  EXPECT_EQ(built.layer->OutputRow(0)[1], spec.biases[1]);
}

TEST_F(SvdfLayerTest, UnusableConfigurationsAreRefusedBeforeBuilding) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*edit)(SvdfLayerConfigFields* f);
    const char* text;
  };
  // Each case spoils one field of a config that is otherwise good, so the text names the check
  // that refused it. The 12 values of the time matrix are 2 slots x 6 filters, from the shape used
  // below.
  const Case cases[] = {
      {"version 1", [](SvdfLayerConfigFields* f) { f->version = 1; }, "config_.version > 1"},
      {"activation 6", [](SvdfLayerConfigFields* f) { f->activation = 6; },
       "Unexpected activation function: 6"},
      {"activation -1", [](SvdfLayerConfigFields* f) { f->activation = -1; },
       "Unexpected activation function: -1"},
      {"rank 0", [](SvdfLayerConfigFields* f) { f->rank = 0; },
       "sizes, rank and memory_size must be positive"},
      {"memory 0", [](SvdfLayerConfigFields* f) { f->memory_size = 0; },
       "sizes, rank and memory_size must be positive"},
      {"no time matrix", [](SvdfLayerConfigFields* f) { f->time_weight_matrix = nullptr; },
       "time matrix must hold 12 values"},
      {"no feature matrices",
       [](SvdfLayerConfigFields* f) { f->feature_weight_matrices = nullptr; },
       "input connections without ids or feature matrices"},
      {"8-bit layer with float weights",
       [](SvdfLayerConfigFields* f) { f->weight_type = TYPE_UINT8; },
       "feature matrix 0 is not stored as weight_type"},
  };
  std::mt19937 rng(9);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_testing::ClearLogRecords();
    SvdfModel model = ModelOf(SvdfSpecOf(&rng, Shape{2, 3, 2, 2}, TYPE_FLOAT, LINEAR, {0}, 0, 0));
    ASSERT_TRUE(model.read());
    SvdfLayerConfigFields& f = model.mutable_config()->fields;
    // Copies the fields with their pointers. Two cases set a pointer to null, and the original
    // must be back before the model is destroyed at the end of the loop body.
    const SvdfLayerConfigFields kept = f;
    c.edit(&f);
    // Uses EXPECT and not ASSERT: a fatal failure would return from the test before the fields are
    // restored.
    EXPECT_EQ(model.Build(1, 1), nullptr);
    EXPECT_THAT(LogLines("native"), Contains(HasSubstr(c.text)));
    f = kept;  // the record frees what it read
  }
}

}  // namespace
}  // namespace qel
