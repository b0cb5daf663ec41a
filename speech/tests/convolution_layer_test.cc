// The convolution layer, float and 8-bit, against a plain reference of summed inputs,
// windows, filters with biases and pooling from 0, its edge cases and its refusals. Run with
// NEON forced off and on; the layers come through the factories.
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

namespace qel {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using voxlet_testing::LogLines;
using voxlet_testing::MatrixOf;
using voxlet_testing::RunFrames;
using voxlet_testing::ValuesOf;
using voxlet_testing::Weights;
using ConvolutionModel = voxlet_testing::OneLayerModel<ConvolutionLayerConfig>;

// The callback hands its offset on to ConvolutionRecordOf, so the record's bytes may depend on
// where they are placed in the model.
ConvolutionModel ModelOf(const microdata::ConvolutionSpec& spec) {
  return ConvolutionModel(CONVOLUTION_CONFIG, [&](size_t offset) {
    return microdata::ConvolutionRecordOf(spec, offset);
  });
}

// A layer of `filters` (filter_dimension x n_filters, row-major) over connection ids `ids`.
microdata::ConvolutionSpec ConvolutionSpecOf(int32_t n_inputs, int32_t width, int32_t positions,
                                             int32_t pool, const Weights& filters,
                                             std::vector<float> biases, int32_t weight_type,
                                             int32_t activation, std::vector<int16_t> ids) {
  microdata::ConvolutionSpec s;
  s.n_inputs = n_inputs;
  s.filter_dimension = width;
  s.n_convolutions = positions;
  s.pooling_dimension = pool;
  // The filter count is taken from the biases, one per filter, so `filters` must hold width x
  // biases.size() values.
  s.n_filters = static_cast<int32_t>(biases.size());
  // Each pool of positions gives one output per filter: 4 positions, pool 2 and 3 filters make 4 /
  // 2 * 3 = 6. A test that wants inconsistent sizes has to edit the spec after this function
  // returns.
  s.n_outputs = positions / pool * s.n_filters;
  s.activation = activation;
  s.weight_type = weight_type;
  // Layout 0 or 1 is passed on as 1 or 2, so the last argument is never 0 for these layouts.
  s.filters = MatrixOf(filters, width, s.n_filters, weight_type, 1 + filters.layout);
  s.biases = std::move(biases);
  s.input_connection_ids = std::move(ids);
  return s;
}

// The pooled outputs of one summed input row.
std::vector<float> Reference(const microdata::ConvolutionSpec& s, const std::vector<float>& sum) {
  // The weights are read back from the spec's matrix, so the reference works from the same matrix
  // that goes into the model.
  const std::vector<float> w = ValuesOf(s.filters, s.filter_dimension, s.n_filters);
  // Starting the pools at 0 rectifies as a side effect: a pool whose values are all negative stays
  // 0, whatever the activation is.
  std::vector<float> out(static_cast<size_t>(s.n_outputs), 0.0f);
  for (int32_t c = 0; c < s.n_convolutions; ++c) {
    for (int32_t k = 0; k < s.n_filters; ++k) {
      float v = 0;
      // Weights are row-major by tap, so tap i of filter k lies at i * n_filters + k. With 3
      // filters, tap 2 of filter 1 is w[7].
      for (int32_t i = 0; i < s.filter_dimension; ++i) v += sum[c + i] * w[i * s.n_filters + k];
      // The bias must go in before the comparison with the pool, because the floor of 0 applies to
      // the biased value.
      v += s.biases[k];
      // Integer division groups neighbouring positions: with a pool of 2, positions 0 and 1 share
      // output row 0, and positions 2 and 3 share row 1.
      float& pooled = out[(c / s.pooling_dimension) * s.n_filters + k];
      if (pooled < v) pooled = v;
    }
  }
  // Capping after pooling gives the same result as capping each value before it, since the largest
  // capped value is the capped largest value.
  if (s.activation == RECTIFIED_LINEAR_1) {
    for (float& v : out) v = std::min(v, 1.0f);
  }
  return out;
}

using ConvolutionLayerTest = voxlet_testing::LayerTest;

TEST_F(ConvolutionLayerTest, MatchesTheReferenceOverInputsBatchesAndFrames) {
  std::mt19937 rng(41);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  // The last window starts at position 3 and covers inputs 3 to 5, so input 6 is never read by a
  // window; the sizes need only satisfy 4 + 3 - 1 <= 7.
  constexpr int32_t kInputs = 7, kWidth = 3, kPositions = 4, kPool = 2, kFilters = 3;
  for (int32_t weight_type : {TYPE_FLOAT, TYPE_UINT8}) {
    for (int32_t activation : {RECTIFIED_LINEAR, RECTIFIED_LINEAR_1}) {
      for (int32_t batch = 1; batch <= 4; ++batch) {
        SCOPED_TRACE(testing::Message() << "weights " << weight_type << " activation "
                                        << activation << " batch " << batch);
        // Batches 1 to 4 run with 2, 3, 1 and 2 frames, and the filter layout alternates with the
        // batch, so one loop varies all three.
        const int32_t frames = 1 + batch % 3;
        Weights filters;
        filters.layout = batch % 2;
        for (int32_t i = 0; i < kWidth * kFilters; ++i) filters.values.push_back(value(rng));
        const microdata::ConvolutionSpec spec = ConvolutionSpecOf(
            kInputs, kWidth, kPositions, kPool, filters,
            {value(rng), value(rng), value(rng)}, weight_type, activation, {6, 1});
        ConvolutionModel model = ModelOf(spec);
        ASSERT_TRUE(model.read());
        // The layer is built for 4 rows whatever the batch is. Inputs and outputs therefore keep a
        // stride of 4 rows per frame, and rows at or beyond `batch` are not compared.
        Layer* layer = model.Build(4, frames);
        ASSERT_NE(layer, nullptr);
        std::vector<std::vector<float>> inputs(2, std::vector<float>(frames * 4 * kInputs));
        for (auto& in : inputs) {
          for (float& v : in) v = 2.0f * value(rng);
        }
        layer->SetInput(inputs[0].data(), 6);
        layer->SetInput(inputs[1].data(), 1);
        // The buffer is filled with a value other than 0 so that a row the layer leaves unwritten
        // does not pass for a row that was zeroed.
        std::fill(layer->OutputBuffer(), layer->OutputBuffer() + frames * 4 * spec.n_outputs,
                  9.0f);
        int32_t in_use[4] = {1, 1, 1, 1};
        // Batches of 3 and 4 get a gap at row 1, which checks that a row not in use between two
        // used ones does not shift its neighbours.
        if (batch > 2) in_use[1] = 0;
        RunFrames(layer, frames, batch, in_use, 3);
        for (int32_t f = 0; f < frames; ++f) {
          for (int32_t r = 0; r < batch; ++r) {
            std::vector<float> sum(kInputs);
            for (int32_t i = 0; i < kInputs; ++i) {
              // Rows are counted across frames with the built capacity: frame 1, row 2 is row 6,
              // so its values start at index 42. With only two addends the order of the sum cannot
              // change the float result, which the exact comparison below relies on.
              const int32_t at = (f * 4 + r) * kInputs + i;
              sum[i] = inputs[1][at] + inputs[0][at];  // id 1, then id 6
            }
            std::vector<float> expected = Reference(spec, sum);
            // A row not in use is expected to be 0 everywhere, even where a positive bias alone
            // would have given a positive output.
            if (in_use[r] == 0) expected.assign(expected.size(), 0.0f);
            for (int32_t j = 0; j < spec.n_outputs; ++j) {
              const float got = layer->OutputRow(f)[r * spec.n_outputs + j];
              // Without NEON the float layer must match the reference exactly, so its additions
              // have to keep the reference's order: taps first, then the bias. NEON float results
              // may differ by 1e-5, and 8-bit results by 0.05 for the coarser weights.
              if (weight_type == TYPE_FLOAT && !HasNeon()) {
                EXPECT_EQ(got, expected[j]) << f << "," << r << "," << j;
              } else {
                EXPECT_NEAR(got, expected[j], weight_type == TYPE_UINT8 ? 0.05f : 1e-5f)
                    << f << "," << r << "," << j;
              }
            }
          }
        }
      }
    }
  }
}

// Small closed-form cases with one filter per position row.
TEST_F(ConvolutionLayerTest, WindowsPoolingAndCaps) {
  // Width 3, five inputs and a single filter are fixed by the loop below, so a row must give 3
  // filter values, 5 values per input and positions / pool expected results.
  struct Case {
    const char* name;
    int32_t positions, pool;
    std::vector<float> filter;  // filter_dimension x 1
    float bias;
    int32_t activation;
    std::vector<float> first, second;  // the two inputs (second empty: one input)
    std::vector<float> expected;
  };
  // In the first row the window at 0 gives 1*1 + 2*10 + 3*100 = 321. In the pooling row the three
  // windows give 4, -4 and -1, the bias makes them 4.5, -3.5 and -0.5, and the pool of 3 keeps
  // 4.5.
  const Case cases[] = {
      {"windows [0..2] [1..3] [2..4]", 3, 1, {1, 10, 100}, 0, RECTIFIED_LINEAR,
       {1, 2, 3, 4, 5}, {}, {321, 432, 543}},
      {"two inputs are summed", 3, 1, {1, 10, 100}, 0, RECTIFIED_LINEAR, {1, 2, 3, 4, 5},
       {1, 1, 1, 1, 1}, {432, 543, 654}},
      {"pooling 3 keeps the largest", 3, 3, {1, 0, -1}, 0.5f, RECTIFIED_LINEAR, {5, 0, 1, 4, 2},
       {}, {4.5f}},
      {"all-negative results pool to 0", 3, 1, {-1, -1, -1}, -0.5f, RECTIFIED_LINEAR,
       {1, 2, 3, 4, 5}, {}, {0, 0, 0}},
      {"all-negative results pool to 0 even when linear", 3, 3, {-1, -1, -1}, -0.5f, LINEAR,
       {1, 2, 3, 4, 5}, {}, {0}},
      {"activation 6 caps at 1", 3, 1, {0, 0, 0}, 3.5f, RECTIFIED_LINEAR_1, {1, 2, 3, 4, 5},
       {}, {1, 1, 1}},
      {"rectified stays 3.5", 3, 1, {0, 0, 0}, 3.5f, RECTIFIED_LINEAR, {1, 2, 3, 4, 5}, {},
       {3.5f, 3.5f, 3.5f}},
  };
  for (int32_t weight_type : {TYPE_FLOAT, TYPE_UINT8}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << weight_type << " " << c.name);
      std::vector<int16_t> ids = {0};
      // The second connection id is added only when the row has a second input, so that each id in
      // the spec gets its SetInput call.
      if (!c.second.empty()) ids.push_back(1);
      const microdata::ConvolutionSpec spec = ConvolutionSpecOf(
          5, 3, c.positions, c.pool, Weights{c.filter, 0}, {c.bias}, weight_type, c.activation,
          ids);
      ConvolutionModel model = ModelOf(spec);
      ASSERT_TRUE(model.read());
      Layer* layer = model.Build(1, 1);
      ASSERT_NE(layer, nullptr);
      layer->SetInput(c.first.data(), 0);
      if (!c.second.empty()) layer->SetInput(c.second.data(), 1);
      const int32_t in_use[1] = {1};
      RunFrames(layer, 1, 1, in_use, 2);
      // This has to stop the test on a mismatch, because the loop below indexes the output row by
      // the table's expected size.
      ASSERT_EQ(static_cast<size_t>(spec.n_outputs), c.expected.size());
      for (size_t j = 0; j < c.expected.size(); ++j) {
        // 8-bit codes of the filter cost up to half a step of its range per product term.
        const float tolerance = weight_type == TYPE_UINT8 ? 0.02f * std::abs(c.expected[j]) : 0;
        // The tolerance is relative, so an expected 0 must be met exactly even with 8-bit weights,
        // while 543 may be off by 10.86.
        EXPECT_NEAR(layer->OutputRow(0)[j], c.expected[j], tolerance) << j;
      }
    }
  }
}

// The 8-bit layer skips the product when every patch is 0: the pooled outputs of rows in use
// are max(0, bias) per filter, and rows not in use pool to 0.
TEST_F(ConvolutionLayerTest, QuantizedLayerWithAZeroInputGivesTheRectifiedBiases) {
  // Two positions pooled by 2 leave one value per filter, so each batch row has two outputs:
  // indexes 0 and 1 belong to row 0, and 2 and 3 to row 1.
  const microdata::ConvolutionSpec spec = ConvolutionSpecOf(
      5, 3, 2, 2, Weights{{0.5f, -1, 2, 1, 0.25f, -0.75f}, 1}, {0.75f, -0.25f}, TYPE_UINT8,
      RECTIFIED_LINEAR, {0});
  ConvolutionModel model = ModelOf(spec);
  ASSERT_TRUE(model.read());
  Layer* layer = model.Build(2, 1);
  ASSERT_NE(layer, nullptr);
  const std::vector<float> zeros(2 * 5, 0.0f);
  layer->SetInput(zeros.data(), 0);
  const int32_t in_use[2] = {1, 0};
  RunFrames(layer, 1, 2, in_use, 3);
  // Filter 0 keeps its bias of 0.75 and filter 1 has its -0.25 raised to 0. The comparison can be
  // exact because no quantized product enters the result.
  EXPECT_EQ(layer->OutputRow(0)[0], 0.75f);
  EXPECT_EQ(layer->OutputRow(0)[1], 0.0f);
  // Row 1 is not in use, so it gets 0 here and not the 0.75 that the same filter gives row 0.
  EXPECT_EQ(layer->OutputRow(0)[2], 0.0f);
  EXPECT_EQ(layer->OutputRow(0)[3], 0.0f);
}

// Every shard count gives the same bits; the float layer reports kind 16 once per shard.
TEST_F(ConvolutionLayerTest, ShardsAgreeAndTheFilterRangeIsReported) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  for (int32_t weight_type : {TYPE_FLOAT, TYPE_UINT8}) {
    SCOPED_TRACE(weight_type);
    Weights filters;
    for (int32_t i = 0; i < 3 * 2; ++i) filters.values.push_back(value(rng));
    const microdata::ConvolutionSpec spec = ConvolutionSpecOf(
        9, 3, 6, 2, filters, {0.1f, -0.1f}, weight_type, RECTIFIED_LINEAR, {0});
    std::vector<float> in(3 * 9);
    for (float& v : in) v = value(rng);
    std::vector<std::vector<float>> outputs;
    // A fresh model is built for each shard count, so no run can pass by finding the previous
    // run's output in its buffer. Four shards are more than the three rows of the batch.
    for (int32_t shards = 1; shards <= 4; ++shards) {
      ConvolutionModel model = ModelOf(spec);
      ASSERT_TRUE(model.read());
      Layer* layer = model.Build(3, 1);
      ASSERT_NE(layer, nullptr);
      layer->SetInput(in.data(), 0);
      const int32_t in_use[3] = {1, 1, 1};
      voxlet_testing::RecordingEvent event;
      RunFrames(layer, 1, 3, in_use, shards, &event);
      // The outputs are copied because the layer belongs to a model that ends with this iteration,
      // while the comparison comes after the loop.
      outputs.emplace_back(layer->OutputRow(0), layer->OutputRow(0) + 3 * spec.n_outputs);
      if (weight_type == TYPE_UINT8) {
        EXPECT_TRUE(event.records.empty());
      } else {
        ASSERT_EQ(event.records.size(), 1u);  // the event goes to the first shard
        EXPECT_EQ(event.records[0].kind, 16);
        EXPECT_EQ(event.records[0].id, -1);
      }
    }
    for (const auto& out : outputs) EXPECT_EQ(out, outputs[0]);
  }
}

TEST_F(ConvolutionLayerTest, UnexpectedStageIsFatal) {
  ConvolutionModel model = ModelOf(ConvolutionSpecOf(5, 3, 3, 3, Weights{{1, 1, 1}, 0}, {0},
                                                     TYPE_FLOAT, RECTIFIED_LINEAR, {0}));
  ASSERT_TRUE(model.read());
  Layer* layer = model.Build(1, 1);
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->StageCount(), 4);
  const int32_t in_use[1] = {1};
  // The four stages are numbered 0 to 3, so 4 is the first index past the end. The StageCount
  // expectation above keeps this number right: if a stage is added, it fails first and points
  // here.
  EXPECT_DEATH(layer->ComputeStage(4, 1, in_use, 0, 1, 0, nullptr), "Unexpected stage index: 4");
}

TEST_F(ConvolutionLayerTest, UnusableConfigurationsAreRefusedBeforeBuilding) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; each gets the
    // finished base spec and spoils one property of it.
    void (*edit)(microdata::ConvolutionSpec* spec);
    const char* text;
  };
  // The base spec has 5 inputs, width 3, 3 positions, pool 3 and one filter, which just fits: 3 +
  // 3 - 1 = 5. Lowering n_inputs to 4 is therefore enough to push the last window past the end.
  const Case cases[] = {
      {"windows past the inputs", [](microdata::ConvolutionSpec* s) { s->n_inputs = 4; },
       "n_convolutions + filter_dimension - 1 must not exceed n_inputs"},
      {"pooling that does not divide",
       [](microdata::ConvolutionSpec* s) {
         // With a pool of 2, 3 / 2 is 1 in integer division, so one output still agrees with the
         // output count rule and only the remainder is left to be refused.
         s->pooling_dimension = 2;
         s->n_outputs = 1;
       },
       "pooling_dimension must divide n_convolutions"},
      {"output count", [](microdata::ConvolutionSpec* s) { s->n_outputs = 2; },
       "n_outputs must equal (n_convolutions / pooling_dimension) x n_filters"},
      {"no pooling", [](microdata::ConvolutionSpec* s) { s->pooling_dimension = 0; },
       "sizes must be positive"},
      {"no filter matrix", [](microdata::ConvolutionSpec* s) { s->has_filter_matrix = false; },
       "filter matrix must hold 3 values"},
      {"8-bit filters without a quantization type",
       [](microdata::ConvolutionSpec* s) {
         *s = ConvolutionSpecOf(5, 3, 3, 3, Weights{{1, 2, 3}, 0}, {0}, TYPE_UINT8, 1, {0});
         s->filters.quantization_type = 0;
       },
       "filter matrix has quantization type 0"},
      {"weight type 2", [](microdata::ConvolutionSpec* s) { s->weight_type = 2; },
       "Unable to find compatible factory for layer with id: 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing for each case keeps a message logged by an earlier case from satisfying this one.
    platform_testing::ClearLogRecords();
    microdata::ConvolutionSpec spec = ConvolutionSpecOf(5, 3, 3, 3, Weights{{1, 2, 3}, 0}, {0},
                                                        TYPE_FLOAT, RECTIFIED_LINEAR, {0});
    c.edit(&spec);
    ConvolutionModel model = ModelOf(spec);
    // Reading must succeed even for these specs: the sizes are judged when the layer is built, so
    // the refusal shows up as a null layer and a log line.
    ASSERT_TRUE(model.read());
    EXPECT_EQ(model.Build(1, 1), nullptr);
    EXPECT_THAT(LogLines("native"), Contains(HasSubstr(c.text)));
  }
}

}  // namespace
}  // namespace qel
