// The sparse-output dense layer, float and 8-bit, against a plain reference of the requested
// dense outputs, its index buffer, its bad indices and its refusals. Run with NEON forced off
// and on; the layers come through the factories.
#include <android/log_testing.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
using voxlet_testing::RunFrames;
using voxlet_testing::ValuesOf;
using voxlet_testing::Weights;
using SparseModel = voxlet_testing::OneLayerModel<SparseOutputDnnLayerConfig>;

// The two sizes differ, so mixing up the input and output axes of a weight matrix picks other
// entries instead of passing unnoticed.
constexpr int32_t kInputs = 6;
constexpr int32_t kDense = 8;

// Draws the biases first and then one 6 x 8 matrix per connection id, all from the caller's
// generator. The generator moves on with each call, so two calls on one generator give different
// weights. An empty `ids` gives a layer whose outputs are its biases alone.
microdata::SparseDnnSpec SparseSpec(std::mt19937* rng, int32_t weight_type, int32_t activation,
                                    const std::vector<int16_t>& ids, int32_t n_sparse,
                                    int32_t layout, int32_t quantization_type = 1) {
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  microdata::SparseDnnSpec s;
  s.n_sparse = n_sparse;
  s.base.n_inputs = kInputs;
  s.base.n_outputs = kDense;
  s.base.activation = activation;
  s.base.weight_type = weight_type;
  for (int32_t o = 0; o < kDense; ++o) s.base.biases.push_back(value(*rng));
  // `matrices[c]` belongs to `ids[c]`, so both lists must keep the same order; Reference relies on
  // this when it takes positions instead of ids.
  s.base.input_connection_ids = ids;
  for (size_t c = 0; c < ids.size(); ++c) {
    Weights w;
    w.layout = layout;
    for (int32_t i = 0; i < kInputs * kDense; ++i) w.values.push_back(value(*rng));
    s.base.matrices.push_back(MatrixOf(w, kInputs, kDense, weight_type, quantization_type));
  }
  return s;
}

// The record is built from the offset that the model passes in, so it is laid out for the place
// where it will sit.
SparseModel ModelOf(const microdata::SparseDnnSpec& spec) {
  return SparseModel(SPARSE_OUTPUT_DNN_CONFIG, [&](size_t offset) {
    return microdata::SparseDnnRecordOf(spec, offset);
  });
}

// The size comes back in int32 entries, not bytes. Entries are ordered by frame, then by row up to
// the built batch size, then by requested output.
int32_t* Indices(Layer* layer, int32_t* size) {
  return reinterpret_cast<int32_t*>(layer->AuxiliaryOutput(size));
}

// The pre-activation value at dense output `d` of row `r` of frame `f`, connections in
// ascending id (their positions in `order`), each product summed from 0 before it is added.
float Reference(const microdata::SparseDnnSpec& spec, const std::vector<int32_t>& order,
                const std::vector<std::vector<float>>& inputs, int32_t row, int32_t d) {
  float out = spec.base.biases[d];
  for (int32_t c : order) {
    // ValuesOf is read input by input, so the weight from input i to output d is at i * kDense +
    // d, whichever layout the matrix was stored with. For i = 1 and d = 2 that is entry 10.
    const std::vector<float> w = ValuesOf(spec.base.matrices[c], kInputs, kDense);
    // Float addition depends on its order. Summing the product apart from the bias is what allows
    // the float layer to be compared for equality instead of within a tolerance.
    float p = 0;
    for (int32_t i = 0; i < kInputs; ++i) p += inputs[c][row * kInputs + i] * w[i * kDense + d];
    out += p;
  }
  return out;
}

using SparseOutputDnnLayerTest = voxlet_testing::LayerTest;

TEST_F(SparseOutputDnnLayerTest, MatchesTheReferenceOverConnectionsBatchesAndFrames) {
  std::mt19937 rng(31);
  std::uniform_int_distribution<int32_t> dense_index(0, kDense - 1);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  constexpr int32_t kSparse = 3;
  for (int32_t weight_type : {TYPE_FLOAT, TYPE_UINT8}) {
    for (int32_t activation : {LINEAR, RECTIFIED_LINEAR, SIGMOID}) {
      // The other settings follow from the batch size: batches 1 to 4 run with 2, 3, 1 and 2
      // frames, and odd batches use layout 1 with quantization type 2, while even ones use layout
      // 0 with type 1.
      for (int32_t batch = 1; batch <= 4; ++batch) {
        SCOPED_TRACE(testing::Message() << "weights " << weight_type << " activation "
                                        << activation << " batch " << batch);
        const int32_t frames = 1 + batch % 3;
        const microdata::SparseDnnSpec spec =
            SparseSpec(&rng, weight_type, activation, {7, 2}, kSparse, batch % 2, 1 + batch % 2);
        SparseModel model = ModelOf(spec);
        ASSERT_TRUE(model.read());
        // The layer is built for 4 rows even when fewer run, so input and index rows keep a stride
        // of 4 per frame while `batch` varies.
        Layer* layer = model.Build(4, frames);
        ASSERT_NE(layer, nullptr);
        std::vector<std::vector<float>> inputs(2, std::vector<float>(frames * 4 * kInputs));
        for (auto& in : inputs) {
          for (float& v : in) v = value(rng);
        }
        // Inputs are matched to connections by id: `inputs[0]` goes to id 7 and `inputs[1]` to id
        // 2, the same order as the ids given to the spec.
        layer->SetInput(inputs[0].data(), 7);
        layer->SetInput(inputs[1].data(), 2);
        int32_t size = 0;
        int32_t* indices = Indices(layer, &size);
        ASSERT_EQ(size, frames * 4 * kSparse);
        // Every entry gets a valid index, including those of rows that will not run. Random draws
        // may repeat an index within a row, which is allowed.
        for (int32_t i = 0; i < size; ++i) indices[i] = dense_index(rng);
        int32_t in_use[4] = {1, 1, 1, 1};
        // Leaves a gap in the middle of the batch for sizes 3 and 4, so a layer that packed the
        // used rows together would put its results in the wrong row.
        if (batch > 2) in_use[1] = 0;
        RunFrames(layer, frames, batch, in_use, 3);
        for (int32_t f = 0; f < frames; ++f) {
          for (int32_t r = 0; r < batch; ++r) {
            if (in_use[r] == 0) continue;
            for (int32_t k = 0; k < kSparse; ++k) {
              // Index rows count across frames: frame 1, row 2, output 1 reads entry (1 * 4 + 2) *
              // 3 + 1 = 19. The result is then read within its own frame, at 2 * 3 + 1 = 7 of
              // OutputRow(1).
              const int32_t d = indices[(f * 4 + r) * kSparse + k];
              // Order {1, 0} takes the matrix of id 2 before that of id 7, the ascending id order,
              // although the spec lists 7 first. With the order swapped, the exact comparisons
              // below could differ in the last bits.
              const float expected =
                  Activate(activation, Reference(spec, {1, 0}, inputs, f * 4 + r, d));
              const float got = layer->OutputRow(f)[r * kSparse + k];
              // Rounding weights and inputs to 8 bits costs precision, hence the wide margin. The
              // float layer must match exactly, except for the sigmoid under NEON, which may
              // differ by up to 1e-6.
              if (weight_type == TYPE_UINT8) {
                EXPECT_NEAR(got, expected, 0.05f) << f << "," << r << "," << k;
              } else if (activation == SIGMOID && HasNeon()) {
                EXPECT_NEAR(got, expected, 1e-6f) << f << "," << r << "," << k;
              } else {
                EXPECT_EQ(got, expected) << f << "," << r << "," << k;
              }
            }
          }
        }
      }
    }
  }
}

// The 8-bit layer adds exactly one quantized dot product per requested output.
TEST_F(SparseOutputDnnLayerTest, QuantizedLayerAddsTheQuantizedDotProducts) {
  std::mt19937 rng(12);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  // Covers both storage layouts, because the reference product below has to be told which one the
  // matrix uses.
  for (int32_t layout : {0, 1}) {
    SCOPED_TRACE(layout);
    const microdata::SparseDnnSpec spec = SparseSpec(&rng, TYPE_UINT8, LINEAR, {0}, 2, layout, 2);
    SparseModel model = ModelOf(spec);
    ASSERT_TRUE(model.read());
    Layer* layer = model.Build(3, 1);
    ASSERT_NE(layer, nullptr);
    std::vector<float> in(3 * kInputs);
    for (float& v : in) v = value(rng);
    layer->SetInput(in.data(), 0);
    int32_t size = 0;
    int32_t* indices = Indices(layer, &size);
    // Row 0 asks for outputs 5 and 0, row 2 for 7 and 1. Row 1 is not in use, so its pair 3, 3 is
    // never compared.
    const int32_t requested[6] = {5, 0, 3, 3, 7, 1};
    std::copy(requested, requested + 6, indices);
    const int32_t in_use[3] = {1, 0, 1};
    RunFrames(layer, 1, 3, in_use, 2);
    const QelMatrix& m = model.config().base_config.fields.weight_matrices[0];
    std::vector<uint8_t> codes(in.size());
    float lo, hi;
    // Repeats the input quantization with the same `in_use` flags as the run. The codes and the
    // range lo..hi belong together: the product below needs both to turn its integers back into
    // floats.
    QuantizeBatches(in.data(), static_cast<int>(in.size()), 100.0f, 3, in_use, codes.data(), &lo,
                    &hi, 2);
    // The whole dense product, whose entries the layer's dot products must equal.
    std::vector<float> product(3 * kDense);
    QuantizedMatMul(layout == 1, false, false, kDense, 3, kInputs, m.values(), m.range_min(),
                    m.range_max(), codes.data(), lo, hi, product.data(), 2);
    for (int32_t r : {0, 2}) {
      for (int32_t k = 0; k < 2; ++k) {
        // For r = 2 and k = 0 the requested output is 7, found at product[2 * 8 + 7] =
        // product[23]. With a single connection the layer makes one addition to the bias, so
        // equality holds without a margin.
        const int32_t d = requested[r * 2 + k];
        EXPECT_EQ(layer->OutputRow(0)[r * 2 + k], spec.base.biases[d] + product[r * kDense + d]);
      }
    }
  }
}

// Requested indices: repeats give equal values, bad ones give 0 in their place and one log
// line per layer; without inputs the selected biases come out.
TEST_F(SparseOutputDnnLayerTest, IndicesSelectOutputsAndBadOnesYieldZero) {
  // `first` and `second` are the two outputs requested in the single row, the same pair in both
  // frames.
  struct Case {
    int32_t first, second;
    const char* logged;  // null: nothing logged
  };
  // The valid range is 0 to 7, so kDense is the first index too high and -1 the first too low. In
  // the last case both are bad, yet just one line is expected, and it is about the first of them,
  // -5.
  const Case cases[] = {
      {5, 5, nullptr},
      {0, kDense - 1, nullptr},
      {kDense, 2, "sparse_output_index < GetDenseOutputCount()"},
      {1, -1, "sparse_output_index >= 0"},
      {-5, 1 << 30, "sparse_output_index >= 0"},
  };
  for (int32_t weight_type : {TYPE_FLOAT, TYPE_UINT8}) {
    for (bool connected : {true, false}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << weight_type << " " << connected << " " << c.first
                                        << " " << c.second);
        // Records left by the previous case would otherwise be counted in the check for exactly
        // one line.
        platform_testing::ClearLogRecords();
        std::mt19937 rng(4);
        const microdata::SparseDnnSpec spec = SparseSpec(
            &rng, weight_type, LINEAR, connected ? std::vector<int16_t>{0} : std::vector<int16_t>{},
            2, 0);
        SparseModel model = ModelOf(spec);
        ASSERT_TRUE(model.read());
        Layer* layer = model.Build(1, 2);
        ASSERT_NE(layer, nullptr);
        std::vector<std::vector<float>> inputs(1, std::vector<float>(2 * kInputs, 0.5f));
        if (connected) layer->SetInput(inputs[0].data(), 0);
        int32_t size = 0;
        int32_t* indices = Indices(layer, &size);
        ASSERT_EQ(size, 2 * 1 * 2);
        // Asking for the same pair in both frames makes a bad index come up at least twice, which
        // is what shows that the log line is not repeated.
        const int32_t requested[4] = {c.first, c.second, c.first, c.second};
        std::copy(requested, requested + 4, indices);
        const int32_t in_use[1] = {1};
        RunFrames(layer, 2, 1, in_use, 2);
        // Frame 1 is checked, after frame 0 has already met the bad index: the zero must still be
        // written once logging has stopped. Requests and inputs are equal in both frames, so
        // requested[k] and reference row 0 hold for frame 1 too.
        for (int32_t k = 0; k < 2; ++k) {
          const int32_t d = requested[k];
          const bool valid = d >= 0 && d < kDense;
          const float expected = !valid     ? 0.0f
                                 : connected ? Reference(spec, {0}, inputs, 0, d)
                                             : spec.base.biases[d];
          // The margin applies just where a quantized product enters the result. A bad index must
          // give exactly 0 and an unconnected output exactly its bias, in the 8-bit layer as well.
          if (weight_type == TYPE_UINT8 && valid && connected) {
            EXPECT_NEAR(layer->OutputRow(1)[k], expected, 0.05f) << k;
          } else {
            EXPECT_EQ(layer->OutputRow(1)[k], expected) << k;
          }
        }
        // A repeated index must give identical values even where each one is compared to the
        // reference within a margin.
        if (c.first == c.second) {
          EXPECT_EQ(layer->OutputRow(1)[0], layer->OutputRow(1)[1]);
        }
        const std::vector<std::string> lines = LogLines("native");
        if (c.logged == nullptr) {
          EXPECT_TRUE(lines.empty());
        } else {
          ASSERT_EQ(lines.size(), 1u);
          EXPECT_THAT(lines[0], HasSubstr(c.logged));
        }
      }
    }
  }
}

// With two rows and only row 1 in use, row 0 keeps its values, rectified under
// RECTIFIED_LINEAR; sigmoid gives two stages and reaches the computed values only.
TEST_F(SparseOutputDnnLayerTest, RowsNotInUseAndActivations) {
  struct Case {
    int32_t activation;
    int32_t stages;
    float row0;  // what row 0's -2 becomes
  };
  // SOFTMAX is accepted here, unlike LOG_SOFTMAX, and the layer returns the values without
  // normalizing them.
  const Case cases[] = {
      {LINEAR, 1, -2.0f}, {RECTIFIED_LINEAR, 1, 0.0f}, {SIGMOID, 2, -2.0f}, {SOFTMAX, 1, -2.0f}};
  for (int32_t weight_type : {TYPE_FLOAT, TYPE_UINT8}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << weight_type << " " << c.activation);
      std::mt19937 rng(5);
      // Without connections the value before activation is the bias itself, so the 8-bit layer can
      // be held to 1e-6 too.
      const microdata::SparseDnnSpec spec = SparseSpec(&rng, weight_type, c.activation, {}, 2, 0);
      SparseModel model = ModelOf(spec);
      ASSERT_TRUE(model.read());
      Layer* layer = model.Build(2, 1);
      ASSERT_NE(layer, nullptr);
      EXPECT_EQ(layer->StageCount(), c.stages);
      int32_t size = 0;
      int32_t* indices = Indices(layer, &size);
      const int32_t requested[4] = {0, 0, 3, 6};
      std::copy(requested, requested + 4, indices);
      // With two outputs per row, entries 0 and 1 are row 0 and entries 2 and 3 are row 1. The
      // marker -2 is negative so that rectifying it to 0 shows, and it lies outside the sigmoid's
      // range of 0 to 1.
      std::fill(layer->OutputRow(0), layer->OutputRow(0) + 4, -2.0f);
      const int32_t in_use[2] = {0, 1};
      RunFrames(layer, 1, 2, in_use, 2);
      EXPECT_EQ(layer->OutputRow(0)[0], c.row0);
      EXPECT_EQ(layer->OutputRow(0)[1], c.row0);
      // Row 1 requested outputs 3 and 6, so its expected values come from those two biases. For
      // SOFTMAX they are compared as under LINEAR.
      const int32_t activation = c.activation == SOFTMAX ? LINEAR : c.activation;
      EXPECT_NEAR(layer->OutputRow(0)[2], Activate(activation, spec.base.biases[3]), 1e-6f);
      EXPECT_NEAR(layer->OutputRow(0)[3], Activate(activation, spec.base.biases[6]), 1e-6f);
    }
  }
}

// The index buffer regrows with the frame count and reports its new size.
TEST_F(SparseOutputDnnLayerTest, IndexBufferRegrowsWithTheFrameCount) {
  std::mt19937 rng(6);
  for (int32_t weight_type : {TYPE_FLOAT, TYPE_UINT8}) {
    SCOPED_TRACE(weight_type);
    const microdata::SparseDnnSpec spec = SparseSpec(&rng, weight_type, LINEAR, {}, 3, 0);
    SparseModel model = ModelOf(spec);
    ASSERT_TRUE(model.read());
    Layer* layer = model.Build(2, 1);
    ASSERT_NE(layer, nullptr);
    int32_t size = 0;
    Indices(layer, &size);
    EXPECT_EQ(size, 1 * 2 * 3);
    layer->SetFrameCount(4, 0);
    // The pointer is fetched again after the frame count changes, since one obtained earlier may
    // refer to the old, smaller buffer.
    int32_t* indices = Indices(layer, &size);
    ASSERT_EQ(size, 4 * 2 * 3);
    for (int32_t i = 0; i < size; ++i) indices[i] = i % kDense;
    const int32_t in_use[2] = {1, 1};
    RunFrames(layer, 4, 2, in_use, 1);
    for (int32_t k = 0; k < 3; ++k) {
      // The last row starts at entry (3 * 2 + 1) * 3 = 21, where the indices are 21 % 8 = 5, then
      // 6 and 7. Matching those biases shows that the grown part of the buffer is really read.
      EXPECT_EQ(layer->OutputRow(3)[3 + k], spec.base.biases[(21 + k) % kDense]) << k;
    }
  }
}

TEST_F(SparseOutputDnnLayerTest, ContractsAreFatal) {
  std::mt19937 rng(7);
  SparseModel model = ModelOf(SparseSpec(&rng, TYPE_FLOAT, SIGMOID, {0}, 1, 0));
  ASSERT_TRUE(model.read());
  Layer* layer = model.Build(2, 1);
  ASSERT_NE(layer, nullptr);
  const int32_t in_use[1] = {1};
  // A sigmoid layer has stages 0 and 1, so 2 is the first invalid one.
  EXPECT_DEATH(layer->ComputeStage(2, 1, in_use, 0, 1, 0, nullptr), "Unexpected stage index: 2");
  std::vector<Connection*> none;
  // Built directly rather than through the factory, to reach GetSparseOutputIndices and, below,
  // the constructor's own checks. The maximum batch is 2, so batch index 2 is one past the last
  // row.
  FloatSparseOutputDnnLayer sparse(model.config(), 2, &none, 0, 1, 0);
  EXPECT_DEATH(sparse.GetSparseOutputIndices(0, 2), "batch_index < max_batch_size_");
  model.mutable_config()->base_config.fields.activation = LOG_SOFTMAX;
  EXPECT_DEATH(FloatSparseOutputDnnLayer(model.config(), 1, &none, 0, 1, 0),
               "SparseOutputDnnLayer cannot have softmax activation.");
  // The activation is put back to an accepted one, so that the version is the only reason left to
  // refuse the configuration.
  model.mutable_config()->base_config.fields.activation = LINEAR;
  model.mutable_config()->base_config.fields.version = 1;
  EXPECT_DEATH(FloatSparseOutputDnnLayer(model.config(), 1, &none, 0, 1, 0),
               "config_.base_config.version > 1");
}

// Faults that abort when a layer is constructed directly must, through the factory, give a null
// layer and a logged reason instead.
TEST_F(SparseOutputDnnLayerTest, UnusableConfigurationsAreRefusedBeforeBuilding) {
  struct Case {
    const char* name;
    // Changes the configuration after it was read, so reading succeeds and the refusal comes from
    // Build. The lambdas capture nothing, which lets them convert to this plain function pointer.
    void (*edit)(SparseOutputDnnLayerConfig* config);
    const char* text;
  };
  const Case cases[] = {
      {"log-softmax",
       [](SparseOutputDnnLayerConfig* c) { c->base_config.fields.activation = LOG_SOFTMAX; },
       "SparseOutputDnnLayer cannot have softmax activation."},
      {"inner version 1",
       [](SparseOutputDnnLayerConfig* c) { c->base_config.fields.version = 1; },
       "Check failed: config_.base_config.version > 1"},
      {"negative output count",
       [](SparseOutputDnnLayerConfig* c) { c->fields.n_sparse_outputs = -2; },
       "n_sparse_outputs must not be negative"},
      {"8-bit layer with float weights",
       [](SparseOutputDnnLayerConfig* c) { c->base_config.fields.weight_type = TYPE_UINT8; },
       "is not stored as weight_type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_testing::ClearLogRecords();
    std::mt19937 rng(8);
    // A new model for each case keeps one edit from carrying over into the next.
    SparseModel model = ModelOf(SparseSpec(&rng, TYPE_FLOAT, LINEAR, {0}, 1, 0));
    ASSERT_TRUE(model.read());
    c.edit(model.mutable_config());
    EXPECT_EQ(model.Build(1, 1), nullptr);
    // Looks for the reason among all logged lines, so further lines about the same refusal do no
    // harm.
    EXPECT_THAT(LogLines("native"), Contains(HasSubstr(c.text)));
  }
}

}  // namespace
}  // namespace qel
