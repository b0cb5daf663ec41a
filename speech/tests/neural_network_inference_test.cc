// The inference object over real models written by tools/microdata and built with the
// library's dense layers: a plain C++ reference network for chains and diamonds, float and
// 8-bit, several batch sizes with entries missing and several frame counts; bit-identical
// outputs at 1 to 4 threads; every refusal of Create; and the object's edge cases.
#include <android/log_testing.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "speech/data/buffer_input_stream.h"
#include "speech/engines/net/impl/neural_network_inference.h"
#include "speech/engines/net/layer_compute.h"
#include "speech/engines/net/network_config_loader.h"
#include "speech/network/network_bridge.h"
#include "speech/testing/engine_layers.h"
#include "speech/testing/layer_models.h"
#include "speech/testing/log_lines.h"
#include "speech/utils/quantization_utils.h"
#include "tools/microdata/network_model_writer.h"

namespace qel {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// One dense layer of a test network.
struct TestLayer {
  int16_t id;
  int32_t mode;
  int32_t n_inputs;
  int32_t n_outputs;
  int32_t activation;
  std::vector<int16_t> input_ids;
  std::vector<std::pair<int16_t, int16_t>> connections;  // (id, to)
  std::vector<float> biases;
  std::vector<std::vector<float>> weights;  // per input id, K x N row by row
  std::string name;
};

struct TestNetwork {
  int32_t n_inputs;
  int32_t n_outputs;
  int32_t weight_type = TYPE_FLOAT;
  std::vector<TestLayer> layers;
};

std::vector<uint8_t> ModelBytes(const TestNetwork& net, uint16_t version = 3) {
  return microdata::NetworkConfigRecord(
      version, static_cast<uint16_t>(net.n_inputs), static_cast<uint16_t>(net.n_outputs),
      static_cast<uint32_t>(net.layers.size()), [&](uint32_t i, size_t offset) {
        const TestLayer& l = net.layers[i];
        microdata::DnnSpec spec;
        spec.n_inputs = l.n_inputs;
        spec.n_outputs = l.n_outputs;
        spec.activation = l.activation;
        spec.weight_type = net.weight_type;
        spec.biases = l.biases;
        spec.input_connection_ids = l.input_ids;
        for (const auto& w : l.weights) {
          microdata::MatrixSpec m;
          m.storage = net.weight_type;
          if (net.weight_type == TYPE_FLOAT) {
            m.bytes.resize(w.size() * 4);
            std::memcpy(m.bytes.data(), w.data(), m.bytes.size());
          } else {
            m.quantization_type = 1;
            m.bytes.resize(w.size());
            const int32_t active[1] = {1};
            QuantizeBatches(w.data(), static_cast<int>(w.size()), 100.0f, 1, active,
                            m.bytes.data(), &m.range_min, &m.range_max, 1);
          }
          spec.matrices.push_back(m);
        }
        microdata::LayerEntry e;
        e.id = l.id;
        e.layer_mode = l.mode;
        e.connections = l.connections;
        e.name = l.name;
        e.member = microdata::DnnRecordOf(spec, offset);
        return e;
      });
}

std::mt19937& Rng() {
  static std::mt19937 rng(2024);
  return rng;
}
float Random() { return std::uniform_real_distribution<float>(-1.0f, 1.0f)(Rng()); }

TestLayer Dense(int16_t id, int32_t mode, int32_t k, int32_t n, std::vector<int16_t> input_ids,
                std::vector<std::pair<int16_t, int16_t>> connections, int32_t activation) {
  TestLayer l{id, mode, k, n, activation, std::move(input_ids), std::move(connections), {}, {}, ""};
  for (int32_t j = 0; j < n; ++j) l.biases.push_back(Random());
  for (size_t c = 0; c < l.input_ids.size(); ++c) {
    std::vector<float> w(static_cast<size_t>(k * n));
    for (float& v : w) v = Random() * 0.5f;
    l.weights.push_back(w);
  }
  return l;
}

// A -> B -> C.
TestNetwork Chain() {
  TestNetwork net{6, 3, TYPE_FLOAT, {}};
  net.layers.push_back(Dense(0, 1, 6, 5, {0}, {{1, 1}}, RECTIFIED_LINEAR));
  net.layers.push_back(Dense(1, 0, 5, 4, {1}, {{2, 2}}, TANH));
  net.layers.push_back(Dense(2, 2, 4, 3, {2}, {}, SIGMOID));
  return net;
}

// A feeds B and C, both feed D (ids listed out of order in D).
TestNetwork Diamond() {
  TestNetwork net{5, 4, TYPE_FLOAT, {}};
  net.layers.push_back(Dense(0, 1, 5, 6, {0}, {{1, 1}, {2, 2}}, LINEAR));
  net.layers.push_back(Dense(1, 0, 6, 6, {1}, {{3, 3}}, RECTIFIED_LINEAR));
  net.layers.push_back(Dense(2, 0, 6, 6, {2}, {{4, 3}}, SIGMOID));
  net.layers.push_back(Dense(3, 2, 6, 4, {4, 3}, {}, LINEAR));
  return net;
}

float Activate(int32_t activation, float x) {
  switch (activation) {
    case RECTIFIED_LINEAR:
      return x < 0 ? 0.0f : x;
    case SIGMOID:
      return 1.0f / (expf(-std::max(-30.0f, std::min(30.0f, x))) + 1.0f);
    case TANH: {
      const float c = std::max(-30.0f, std::min(30.0f, x));
      const float e = expf(c + c);
      return (e - 1.0f) / (e + 1.0f);
    }
    default:
      return x;
  }
}

// The network for one frame of one batch entry, layers in dependency order by brute force.
std::vector<float> Reference(const TestNetwork& net, const float* input) {
  std::map<int16_t, std::vector<float>> on_connection;  // connection id -> values
  on_connection[net.layers[0].input_ids[0]] = std::vector<float>(input, input + net.n_inputs);
  std::map<int16_t, bool> done;
  std::vector<float> output;
  for (size_t pass = 0; pass < net.layers.size(); ++pass) {
    for (const TestLayer& l : net.layers) {
      if (done[l.id]) continue;
      bool ready = true;
      for (int16_t id : l.input_ids) ready = ready && on_connection.count(id) > 0;
      if (!ready) continue;
      std::vector<int16_t> ids = l.input_ids;
      std::vector<size_t> order(ids.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ids[a] < ids[b]; });
      std::vector<float> out(l.biases);
      for (size_t c : order) {
        const std::vector<float>& in = on_connection[ids[c]];
        for (int32_t j = 0; j < l.n_outputs; ++j) {
          float p = 0;
          for (int32_t k = 0; k < l.n_inputs; ++k) p += in[k] * l.weights[c][k * l.n_outputs + j];
          out[j] += p;
        }
      }
      for (float& v : out) v = Activate(l.activation, v);
      for (const auto& c : l.connections) on_connection[c.first] = out;
      if (l.mode & 2) output = out;
      done[l.id] = true;
    }
  }
  return output;
}

class NeuralNetworkInferenceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { voxlet_testing::RegisterEngineLayersOnce(); }
  void SetUp() override { platform_testing::ClearLogRecords(); }

  // Reads `bytes` into a configuration of this test and builds an engine over it.
  std::unique_ptr<NeuralNetworkInference> Build(const std::vector<uint8_t>& bytes, int batch,
                                                int threads, int frames, bool update = true) {
    configs_.push_back(std::make_unique<NeuralNetworkConfig>());
    std::unique_ptr<NetworkConfigLoader> reader(speech_data::NewModelReader(configs_.back().get()));
    reader->SetUpdateToLatest(update);
    speech_data::BufferInputStream stream(bytes.data(), bytes.size());
    const int loaded = reader->Load(&stream);
    EXPECT_EQ(loaded, 2);
    if (loaded != 2) {
      for (const auto& l : voxlet_testing::LogLines("MicroData")) ADD_FAILURE() << l;
      return nullptr;
    }
    return std::unique_ptr<NeuralNetworkInference>(
        NeuralNetworkInference::Create(*configs_.back(), batch, threads, frames));
  }

  std::vector<std::unique_ptr<NeuralNetworkConfig>> configs_;
};

// Runs `engine` over random inputs for the entries in `in_use`; returns the outputs of every
// entry in use, entry by entry, and the inputs written.
std::vector<float> RunOnce(NeuralNetworkInference* engine, const TestNetwork& net, int frames,
                           const std::vector<int>& in_use, std::vector<std::vector<float>>* inputs) {
  engine->ClearBatches();
  inputs->assign(in_use.size(), {});
  for (size_t b = 0; b < in_use.size(); ++b) {
    if (!in_use[b]) continue;
    float* in = engine->GetInputBuffer(static_cast<int>(b));
    for (int i = 0; i < frames * net.n_inputs; ++i) in[i] = Random();
    (*inputs)[b].assign(in, in + frames * net.n_inputs);
  }
  EXPECT_TRUE(engine->Compute());
  std::vector<float> outputs;
  for (size_t b = 0; b < in_use.size(); ++b) {
    if (!in_use[b]) continue;
    const float* out = engine->GetOutputBuffer(static_cast<int>(b));
    outputs.insert(outputs.end(), out, out + frames * net.n_outputs);
  }
  return outputs;
}

TEST_F(NeuralNetworkInferenceTest, MatchesTheReferenceNetwork) {
  for (int weight_type : {TYPE_FLOAT, TYPE_UINT8}) {
    for (int shape = 0; shape < 2; ++shape) {
      for (int batch = 1; batch <= 4; ++batch) {
        const int frames = 1 + (batch + shape) % 3;
        SCOPED_TRACE(testing::Message() << "weights " << weight_type << " shape " << shape
                                        << " batch " << batch << " frames " << frames);
        TestNetwork net = shape == 0 ? Chain() : Diamond();
        net.weight_type = weight_type;
        auto engine = Build(ModelBytes(net), batch, 1 + batch % 3, frames);
        ASSERT_NE(engine, nullptr);
        std::vector<int> in_use(static_cast<size_t>(batch), 1);
        if (batch >= 3) in_use[1] = 0;  // an entry missing
        std::vector<std::vector<float>> inputs;
        const std::vector<float> outputs = RunOnce(engine.get(), net, frames, in_use, &inputs);
        size_t at = 0;
        const float tolerance = weight_type == TYPE_FLOAT ? 1e-5f : 0.08f;
        for (size_t b = 0; b < in_use.size(); ++b) {
          if (!in_use[b]) continue;
          for (int f = 0; f < frames; ++f) {
            const std::vector<float> expected =
                Reference(net, inputs[b].data() + f * net.n_inputs);
            for (int j = 0; j < net.n_outputs; ++j) {
              EXPECT_NEAR(outputs[at++], expected[j], tolerance) << b << "," << f << "," << j;
            }
          }
        }
      }
    }
  }
}

TEST_F(NeuralNetworkInferenceTest, OutputsAreBitIdenticalAtOneToFourThreads) {
  for (int weight_type : {TYPE_FLOAT, TYPE_UINT8}) {
    SCOPED_TRACE(weight_type);
    TestNetwork net = Diamond();
    net.weight_type = weight_type;
    const std::vector<uint8_t> bytes = ModelBytes(net);
    std::vector<float> first;
    for (int threads = 1; threads <= 4; ++threads) {
      SCOPED_TRACE(threads);
      auto engine = Build(bytes, 3, threads, 2);
      ASSERT_NE(engine, nullptr);
      engine->ClearBatches();
      for (int b = 0; b < 3; ++b) {
        float* in = engine->GetInputBuffer(b);
        for (int i = 0; i < 2 * net.n_inputs; ++i) in[i] = 0.1f * static_cast<float>((i * 7 + b) % 11) - 0.5f;
      }
      ASSERT_TRUE(engine->Compute());
      std::vector<float> outputs;
      for (int b = 0; b < 3; ++b) {
        const float* out = engine->GetOutputBuffer(b);
        outputs.insert(outputs.end(), out, out + 2 * net.n_outputs);
      }
      if (threads == 1) {
        first = outputs;
      } else {
        ASSERT_EQ(outputs.size(), first.size());
        EXPECT_EQ(std::memcmp(outputs.data(), first.data(), outputs.size() * 4), 0);
      }
    }
  }
}

TEST_F(NeuralNetworkInferenceTest, CreateRefusesBrokenGraphs) {
  struct Case {
    const char* name;
    void (*edit)(TestNetwork* net);
    const char* text;
  };
  const Case cases[] = {
      {"no layers", [](TestNetwork* n) { n->layers.clear(); }, "!layers_.empty()"},
      {"two output layers", [](TestNetwork* n) { n->layers[1].mode = 2; },
       "output_layer_ == nullptr"},
      {"repeated id", [](TestNetwork* n) { n->layers[2].id = 1; }, "Conflicting layer id exists."},
      {"connection to no layer", [](TestNetwork* n) { n->layers[1].connections = {{2, 9}}; },
       "goes to no layer"},
      {"input layer without input ids",
       [](TestNetwork* n) {
         n->layers[0].input_ids.clear();
         n->layers[0].weights.clear();
       },
       "has no input connection"},
      {"connection id the receiver does not list",
       [](TestNetwork* n) { n->layers[1].connections = {{7, 2}}; }, "is not an input of layer 2"},
      {"network input width", [](TestNetwork* n) { n->n_inputs = 7; },
       "does not read the network's input width"},
      {"network output width", [](TestNetwork* n) { n->n_outputs = 2; },
       "does not write the network's output width"},
      {"sender and receiver widths",
       [](TestNetwork* n) {
         n->layers[2] = Dense(2, 2, 5, 3, {2}, {}, LINEAR);  // reads 5, B writes 4
       },
       "joins layers of different widths"},
      {"cycle",
       [](TestNetwork* n) {
         n->layers[2] = Dense(2, 2, 4, 5, {2}, {{5, 1}}, LINEAR);  // C feeds B again
         n->layers[1].input_ids = {1, 5};
         n->layers[1].weights.push_back(std::vector<float>(20, 0.0f));
         n->n_outputs = 5;
       },
       "The layers form a cycle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_testing::ClearLogRecords();
    TestNetwork net = Chain();
    c.edit(&net);
    EXPECT_EQ(Build(ModelBytes(net), 1, 2, 1), nullptr);
    EXPECT_THAT(voxlet_testing::LogLines("native"), Contains(HasSubstr(c.text)));
  }
  // A configuration left at an older version.
  platform_testing::ClearLogRecords();
  EXPECT_EQ(Build(ModelBytes(Chain(), 2), 1, 1, 1, /*update=*/false), nullptr);
  EXPECT_THAT(voxlet_testing::LogLines("native"), Contains(HasSubstr("Invalid version.")));
}

TEST_F(NeuralNetworkInferenceTest, BatchAndLookupEdgeCases) {
  TestNetwork net = Chain();
  net.layers[1].name = "hidden";
  auto engine = Build(ModelBytes(net), 4, 1, 1);  // one thread: death tests fork
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->GetMaxBatchSize(), 4);
  EXPECT_FALSE(engine->HasState());
  int size = -1;
  void* state = engine->GetState(&size);
  EXPECT_EQ(size, 0);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(state) % 16, 0u);

  // Entry 2 alone: entries 0 and 1 go to the layers as not in use; entry 2 is right.
  engine->ClearBatches();
  float* in = engine->GetInputBuffer(2);
  for (int i = 0; i < 6; ++i) in[i] = 0.25f * static_cast<float>(i) - 0.5f;
  ASSERT_TRUE(engine->Compute());
  const std::vector<float> expected = Reference(net, in);
  const float* out = engine->GetOutputBuffer(2);
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(out[j], expected[j], 1e-5f);
  const std::vector<float> kept(out, out + 3);

  // Compute after ClearBatches runs nothing: the outputs stay.
  engine->ClearBatches();
  ASSERT_TRUE(engine->Compute());
  out = engine->GetOutputBuffer(2);
  EXPECT_EQ(std::vector<float>(out, out + 3), kept);

  size = 17;
  EXPECT_EQ(engine->GetAuxBuffer("nope", &size), nullptr);
  EXPECT_EQ(size, 17);
  EXPECT_DEATH(engine->GetOutputBuffer("hidden", 0, &size), "single batch inferences.");
  EXPECT_DEATH(engine->GetInputBuffer(4), "max_batch_size_ > index");
  EXPECT_DEATH(engine->GetInputBuffer(-1), "0 <= index");
  EXPECT_DEATH(engine->ResetBatch(-1), "0 <= index");
  EXPECT_DEATH(engine->GetOutputBuffer(4), "max_batch_size_ > index");
}

// A batch index below 0 ends the process in every accessor, with one entry and with several.
TEST_F(NeuralNetworkInferenceTest, NegativeBatchIndexesAreFatal) {
  for (int batch : {1, 4}) {
    SCOPED_TRACE(batch);
    auto engine = Build(ModelBytes(Chain()), batch, 1, 2);  // one thread: death tests fork
    ASSERT_NE(engine, nullptr);
    engine->ClearBatches();
    engine->GetInputBuffer(0);
    ASSERT_TRUE(engine->Compute());
    EXPECT_DEATH(engine->GetInputBuffer(-1), "0 <= index");
    EXPECT_DEATH(engine->GetOutputBuffer(-1), "0 <= index");
    EXPECT_DEATH(engine->ResetBatch(-1), "0 <= index");
  }
}

// The lookup by layer name takes a batch index too: with its one entry, any index but 0 ends
// the process, whether or not a layer has the name.
TEST_F(NeuralNetworkInferenceTest, OutputByNameChecksTheBatchIndex) {
  TestNetwork net = Chain();
  net.layers[1].name = "hidden";
  auto engine = Build(ModelBytes(net), 1, 1, 2);  // one thread: death tests fork
  ASSERT_NE(engine, nullptr);
  engine->ClearBatches();
  engine->GetInputBuffer(0);
  ASSERT_TRUE(engine->Compute());
  struct Case {
    const char* layer;
    int index;
    const char* message;
  };
  const Case cases[] = {
      {"hidden", -1, "0 <= index"},
      {"hidden", 1, "max_batch_size_ > index"},
      {"layer_2", 2, "max_batch_size_ > index"},
      {"missing", -1, "0 <= index"},
      {"missing", 1, "max_batch_size_ > index"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layer) + " " + std::to_string(c.index));
    int size = 5;
    EXPECT_DEATH(engine->GetOutputBuffer(c.layer, c.index, &size), c.message);
  }
}

TEST_F(NeuralNetworkInferenceTest, LayerOutputsByNameWithOneEntry) {
  TestNetwork net = Chain();
  net.layers[1].name = "hidden";
  auto engine = Build(ModelBytes(net), 1, 1, 2);
  ASSERT_NE(engine, nullptr);
  engine->ClearBatches();
  float* in = engine->GetInputBuffer(0);
  for (int i = 0; i < 12; ++i) in[i] = 0.1f * static_cast<float>(i);
  ASSERT_TRUE(engine->Compute());
  int size = -1;
  const float* hidden = engine->GetOutputBuffer("hidden", 0, &size);
  ASSERT_NE(hidden, nullptr);
  EXPECT_EQ(size, 4);
  // Unnamed layers are filed as layer_<id>.
  size = -1;
  EXPECT_NE(engine->GetOutputBuffer("layer_2", 0, &size), nullptr);
  EXPECT_EQ(size, 3);
  size = 9;
  EXPECT_EQ(engine->GetOutputBuffer("missing", 0, &size), nullptr);
  EXPECT_EQ(size, 9);
}

// The frame-count rule: below the capacity nothing is reallocated (inputs kept); above it
// the buffers are made anew, and back within the capacity they are made anew again.
TEST_F(NeuralNetworkInferenceTest, SetNumFramesReallocatesByTheCapacityRule) {
  auto engine = Build(ModelBytes(Chain()), 2, 1, 3);
  ASSERT_NE(engine, nullptr);
  auto fill = [&](float v) {
    float* in = engine->GetInputBuffer(0);
    in[0] = v;
    return in;
  };
  fill(5.0f);
  ASSERT_TRUE(engine->SetNumFrames(2, false));
  EXPECT_EQ(engine->GetInputBuffer(0)[0], 5.0f);  // kept
  ASSERT_TRUE(engine->SetNumFrames(5, false));
  EXPECT_EQ(engine->GetInputBuffer(0)[0], 0.0f);  // made anew
  float* in = fill(6.0f);
  for (int i = 0; i < 5 * 6; ++i) in[i] = 0.5f;  // five frames fit
  ASSERT_TRUE(engine->SetNumFrames(3, false));
  EXPECT_EQ(engine->GetInputBuffer(0)[0], 0.0f);  // back to the capacity, made anew
  engine->ClearBatches();
  in = engine->GetInputBuffer(1);
  for (int i = 0; i < 3 * 6; ++i) in[i] = 0.5f;
  ASSERT_TRUE(engine->Compute());  // the sanitizer build checks that three frames fit
}

// One recurrent layer (its output feeds the next frame) in layer mode `mode`: 3 inputs,
// 2 outputs, fixed weights.
std::vector<uint8_t> RecurrentModelBytes(int32_t mode) {
  constexpr int32_t kInputs = 3;
  constexpr int32_t kOutputs = 2;
  std::mt19937 rng(7);
  microdata::RecurrentSpec spec;
  spec.n_inputs = kInputs;
  spec.n_outputs = kOutputs;
  spec.activation = LINEAR;
  spec.biases = voxlet_testing::RandomValues(&rng, kOutputs);
  spec.input_connection_ids = {0};
  spec.matrices.push_back(voxlet_testing::MatrixOf(
      {voxlet_testing::RandomValues(&rng, kInputs * kOutputs)}, kInputs, kOutputs, TYPE_FLOAT, 1));
  spec.recurrent =
      voxlet_testing::MatrixOf({voxlet_testing::RandomValues(&rng, kOutputs * kOutputs)},
                               kOutputs, kOutputs, TYPE_FLOAT, 1);
  return microdata::NetworkConfigRecord(3, kInputs, kOutputs, 1, [&](uint32_t, size_t offset) {
    microdata::LayerEntry e;
    e.config_type = RECURRENT_CONFIG;
    e.layer_mode = mode;
    e.member = microdata::RecurrentRecordOf(spec, offset);
    return e;
  });
}

// Layer mode bit 8 runs the frames of a Compute last to first: the reversed layer over
// frames 0..3 computes what the same layer run forward computes over the frames given in
// the opposite order, bit for bit, for every entry and at one and three threads.
TEST_F(NeuralNetworkInferenceTest, ReverseModeRunsTheFramesLastToFirst) {
  constexpr int kFrames = 4;
  constexpr int kBatch = 2;
  constexpr int kInputs = 3;
  constexpr int kOutputs = 2;
  const auto value = [](int b, int f, int i) {
    return 0.25f * static_cast<float>((5 * f + 3 * b + i) % 7) - 0.75f;
  };
  // Runs `engine` once over every entry, frame f of entry b read from frame order(f); the
  // outputs [b][f][j].
  const auto run = [&](NeuralNetworkInference* engine, bool reversed_input) {
    engine->ClearBatches();
    for (int b = 0; b < kBatch; ++b) {
      float* in = engine->GetInputBuffer(b);
      for (int f = 0; f < kFrames; ++f) {
        const int from = reversed_input ? kFrames - 1 - f : f;
        for (int i = 0; i < kInputs; ++i) in[f * kInputs + i] = value(b, from, i);
      }
    }
    EXPECT_TRUE(engine->Compute());
    std::vector<std::vector<float>> out(kBatch);
    for (int b = 0; b < kBatch; ++b) {
      const float* o = engine->GetOutputBuffer(b);
      out[b].assign(o, o + kFrames * kOutputs);
    }
    return out;
  };
  // Frame f of `out`, as a vector.
  const auto frame = [&](const std::vector<float>& out, int f) {
    return std::vector<float>(out.begin() + f * kOutputs, out.begin() + (f + 1) * kOutputs);
  };
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    auto reversed = Build(RecurrentModelBytes(1 | 2 | 8), kBatch, threads, kFrames);
    auto forward = Build(RecurrentModelBytes(1 | 2), kBatch, threads, kFrames);
    ASSERT_NE(reversed, nullptr);
    ASSERT_NE(forward, nullptr);
    const std::vector<std::vector<float>> backwards = run(reversed.get(), false);
    const std::vector<std::vector<float>> mirrored = run(forward.get(), true);
    forward->Reset();
    const std::vector<std::vector<float>> in_order = run(forward.get(), false);
    for (int b = 0; b < kBatch; ++b) {
      for (int f = 0; f < kFrames; ++f) {
        EXPECT_EQ(frame(backwards[b], f), frame(mirrored[b], kFrames - 1 - f))
            << "entry " << b << " frame " << f;
      }
      // The order matters to this layer: run forward, frame 0 comes out otherwise.
      EXPECT_NE(frame(backwards[b], 0), frame(in_order[b], 0)) << "entry " << b;
    }
  }
}

TEST_F(NeuralNetworkInferenceTest, WithoutAnOutputLayerThereIsNoOutputBuffer) {
  TestNetwork net = Chain();
  net.layers[2].mode = 0;
  auto engine = Build(ModelBytes(net), 1, 1, 1);
  ASSERT_NE(engine, nullptr);
  engine->ClearBatches();
  engine->GetInputBuffer(0);
  ASSERT_TRUE(engine->Compute());
  EXPECT_EQ(engine->GetOutputBuffer(0), nullptr);
}

// A model cut short fails its read part-way, leaving layer slots empty or half filled; the
// engine must refuse such a configuration itself, whoever calls it.
TEST_F(NeuralNetworkInferenceTest, CreateRefusesAConfigurationWhoseReadFailed) {
  for (int weight_type : {TYPE_FLOAT, TYPE_UINT8}) {
    TestNetwork net = Diamond();
    net.weight_type = weight_type;
    const std::vector<uint8_t> bytes = ModelBytes(net);
    for (size_t length = 1; length < bytes.size(); ++length) {
      SCOPED_TRACE(std::to_string(weight_type) + " cut at " + std::to_string(length));
      NeuralNetworkConfig config;
      std::unique_ptr<NetworkConfigLoader> reader(speech_data::NewModelReader(&config));
      speech_data::BufferInputStream stream(bytes.data(), length);
      ASSERT_NE(reader->Load(&stream), 2);
      std::unique_ptr<NeuralNetworkInference> engine(NeuralNetworkInference::Create(config, 1, 1, 1));
      EXPECT_EQ(engine, nullptr);
    }
  }
  // The whole model still builds.
  EXPECT_NE(Build(ModelBytes(Diamond()), 1, 1, 1), nullptr);
  // A slot emptied after a good read is refused the same way.
  ASSERT_NE(Build(ModelBytes(Diamond()), 1, 1, 1), nullptr);
  NeuralNetworkConfig& config = *configs_.back();
  delete config.fields.layers[1];
  config.fields.layers[1] = nullptr;
  platform_testing::ClearLogRecords();
  EXPECT_EQ(std::unique_ptr<NeuralNetworkInference>(NeuralNetworkInference::Create(config, 1, 1, 1)),
            nullptr);
  EXPECT_THAT(voxlet_testing::LogLines("native"),
              Contains(HasSubstr("Layer 1 of the network configuration is missing")));
}

// A version-1 model of one dense layer (2 inputs, 3 outputs, rectified, weights i * 0.5 row by
// row, biases 0.25): after the upgrade its only layer reads the network input and writes the
// network output, so Compute must give that layer's values.
TEST_F(NeuralNetworkInferenceTest, AVersion1SingleLayerNetworkComputesItsLayer) {
  const std::vector<uint8_t> bytes =
      microdata::NetworkConfigRecord(1, 2, 3, 1, [](uint32_t, size_t offset) {
        microdata::LayerEntry e;
        e.id = -1;
        e.member = microdata::DnnVersion1Record(2, 3, TYPE_FLOAT, offset);
        return e;
      });
  auto engine = Build(bytes, 1, 1, 1);
  ASSERT_NE(engine, nullptr);
  struct Case {
    float in[2];
    float out[3];
  };
  const Case cases[] = {
      {{0.0f, 0.0f}, {0.25f, 0.25f, 0.25f}},
      {{1.0f, 2.0f}, {3.25f, 4.75f, 6.25f}},
      {{-4.0f, 1.0f}, {1.75f, 0.25f, 0.0f}},  // 0.25 - 4 * 0.5j + 0.5 * (3 + j), rectified
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in[0]);
    engine->ClearBatches();
    std::memcpy(engine->GetInputBuffer(0), c.in, sizeof(c.in));
    ASSERT_TRUE(engine->Compute());
    const float* out = engine->GetOutputBuffer(0);
    ASSERT_NE(out, nullptr);
    for (int j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(out[j], c.out[j]) << j;
  }
}

// The network bridge's path with the real engine: bytes, a one-entry, one-thread, one-frame
// engine, one frame in, the outputs out, as a float and as an 8-bit network.
// The executor's pool start, shard scheduling and shard waits end the process naming the
// condition that failed; a success passes.
TEST(LayerExecutorCheckTest, AFailedStatusNamesItsCondition) {
  CheckSucceeded(trovi::Status(), "SUCCESS == pool_->Start()");
  for (const char* condition :
       {"SUCCESS == pool_->Start()",
        "SUCCESS == pool_->ScheduleWithFuture( new ShardedLayerCompute(fn_perform_compute), "
        "futures[i].get())",
        "SUCCESS == futures[i]->Wait()"}) {
    EXPECT_DEATH(CheckSucceeded(trovi::Status(trovi::THREADPOOL_SCHEDULE_FAILED), condition),
                 ::testing::HasSubstr(std::string("Check failed: ") + condition +
                                      " *** Error status trovi::THREADPOOL_SCHEDULE_FAILED"))
        << condition;
  }
}

TEST_F(NeuralNetworkInferenceTest, BridgeRunsARealNetwork) {
  for (int weight_type : {TYPE_FLOAT, TYPE_UINT8}) {
    SCOPED_TRACE(weight_type);
    TestNetwork net = Diamond();
    net.weight_type = weight_type;
    const std::vector<uint8_t> bytes = ModelBytes(net);
    voxlet::NetworkConfigHandle* config = voxlet::NetworkConfigFromBytes(bytes.data(), bytes.size());
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(voxlet::NetworkConfigNumInputs(config), net.n_inputs);
    EXPECT_EQ(voxlet::NetworkConfigNumOutputs(config), net.n_outputs);
    voxlet::NetworkInferenceHandle* inference = voxlet::NetworkInferenceCreate(config, 1, 1, 1);
    ASSERT_NE(inference, nullptr);
    for (int step = 0; step < 3; ++step) {
      float* in = voxlet::NetworkGetInputBuffer(inference, 0);
      for (int i = 0; i < net.n_inputs; ++i) in[i] = Random();
      const std::vector<float> expected = Reference(net, in);
      voxlet::NetworkCompute(inference);
      const float* out = voxlet::NetworkGetOutputBuffer(inference, 0);
      for (int j = 0; j < net.n_outputs; ++j) {
        EXPECT_NEAR(out[j], expected[j], weight_type == TYPE_FLOAT ? 1e-5f : 0.08f) << j;
      }
    }
    int32_t size = 5;
    EXPECT_EQ(voxlet::NetworkGetOutputBuffer(inference, "aux_output_layer", 0, &size), nullptr);
    EXPECT_EQ(size, 5);
    voxlet::NetworkHandleFree(inference);
    voxlet::NetworkHandleFree(config);
  }
}

}  // namespace
}  // namespace qel
