// A network written by tools/microdata that mixes all eight layer kinds (embedding,
// convolution, LSTM, SVDF, recurrent, a dense branch, the dense layer with an auxiliary input
// and the sparse-output dense layer), loaded from bytes and run through the network bridge
// and directly: the bridge gives the engine's bits, the engine gives the same bits at 1 to 4
// threads and with 1 to 3 frames per call, a reset of one entry leaves the others, and a
// version-2 model of 8-bit weights is upgraded and runs as its version-3 twin.
#include <android/log_testing.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "speech/engines/net/impl/neural_network_inference.h"
#include "speech/engines/net/layer_compute.h"
#include "speech/engines/net/network_config.h"
#include "speech/network/network_bridge.h"
#include "speech/testing/engine_layers.h"
#include "tools/microdata/eight_kind_network.h"
#include "tools/microdata/network_model_writer.h"

namespace qel {
namespace {

using microdata::eight_kind_network::kAuxiliary;
using microdata::eight_kind_network::kDenseOutputs;
using microdata::eight_kind_network::kSparseInputs;
using microdata::eight_kind_network::kSparseOutputs;
using microdata::eight_kind_network::kVocabulary;

constexpr int32_t kBatch = 4;

// What the caller gives the network for global frame t and entry b.
float InputValue(int32_t t, int32_t b, int32_t k) {
  return static_cast<float>((3 * t + 5 * b + 2 * k) % kVocabulary);
}
float AuxiliaryValue(int32_t t, int32_t b, int32_t k) {
  return 0.25f * static_cast<float>((t + 2 * b + k) % 5) - 0.5f;
}
int32_t RequestedIndex(int32_t t, int32_t b, int32_t k) {
  return (2 * t + b + 3 * k) % kDenseOutputs;
}

class Network {
 public:
  explicit Network(const std::vector<uint8_t>& bytes)
      : config_(voxlet::NetworkConfigFromBytes(bytes.data(), bytes.size())) {}
  ~Network() { voxlet::NetworkHandleFree(config_); }
  const voxlet::NetworkConfigHandle* handle() const { return config_; }
  const NeuralNetworkConfig& config() const { return *config_->config; }

 private:
  voxlet::NetworkConfigHandle* config_;
};

// Runs `total` frames through `engine` in calls of `frames` frames with every entry in use,
// first resetting entry `reset_entry` before global frame `reset_at` (no reset for -1; the
// entry then gets frame 0's values again). Returns the outputs, [t][b][k].
std::vector<float> RunFrames(NeuralNetworkInference* engine, int32_t total, int32_t frames,
                             int32_t reset_entry = -1, int32_t reset_at = -1) {
  std::vector<float> outputs(static_cast<size_t>(total) * kBatch * kSparseOutputs);
  for (int32_t start = 0; start < total; start += frames) {
    const int32_t count = std::min(frames, total - start);
    engine->SetNumFrames(count, false);
    if (reset_at >= start && reset_at < start + count) engine->ResetBatch(reset_entry);
    const auto global = [&](int32_t f, int32_t b) {
      const int32_t t = start + f;
      return b == reset_entry && t >= reset_at && reset_at >= 0 ? t - reset_at : t;
    };
    int size = 0;
    float* aux = engine->GetAuxBuffer("aux", &size);
    int32_t* indices = reinterpret_cast<int32_t*>(engine->GetAuxBuffer("sparse", &size));
    EXPECT_EQ(size, count * kBatch * kSparseOutputs);
    for (int32_t b = 0; b < kBatch; ++b) {
      float* in = engine->GetInputBuffer(b);
      for (int32_t f = 0; f < count; ++f) {
        for (int32_t k = 0; k < kSparseInputs; ++k) {
          in[f * kSparseInputs + k] = InputValue(global(f, b), b, k);
        }
        for (int32_t k = 0; k < kAuxiliary; ++k) {  // laid out by the call's batch count
          aux[(f * kBatch + b) * kAuxiliary + k] = AuxiliaryValue(global(f, b), b, k);
        }
        for (int32_t k = 0; k < kSparseOutputs; ++k) {
          indices[(b + kBatch * f) * kSparseOutputs + k] = RequestedIndex(global(f, b), b, k);
        }
      }
    }
    EXPECT_TRUE(engine->Compute());
    for (int32_t b = 0; b < kBatch; ++b) {
      const float* out = engine->GetOutputBuffer(b);
      for (int32_t f = 0; f < count; ++f) {
        for (int32_t k = 0; k < kSparseOutputs; ++k) {
          outputs[((static_cast<size_t>(start) + f) * kBatch + b) * kSparseOutputs + k] =
              out[f * kSparseOutputs + k];
        }
      }
    }
  }
  return outputs;
}

class NetworkKindsEndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { voxlet_testing::RegisterEngineLayersOnce(); }
};

// The bridge's path (bytes, a one-entry, one-thread, one-frame engine) gives the bits of the
// same engine built directly, frame after frame, and the outputs move with the input.
TEST_F(NetworkKindsEndToEndTest, TheBridgeRunsEveryKind) {
  for (int32_t weight_type : {TYPE_FLOAT, TYPE_UINT8}) {
    SCOPED_TRACE(weight_type);
    Network network(microdata::EightKindNetwork(weight_type, 3, 17));
    ASSERT_NE(network.handle(), nullptr);
    voxlet::NetworkInferenceHandle* bridge =
        voxlet::NetworkInferenceCreate(network.handle(), 1, 1, 1);
    ASSERT_NE(bridge, nullptr);
    std::unique_ptr<NeuralNetworkInference> direct(
        NeuralNetworkInference::Create(network.config(), 1, 1, 1));
    ASSERT_NE(direct, nullptr);
    std::vector<float> previous;
    bool moved = false;
    for (int32_t t = 0; t < 5; ++t) {
      float* bridge_in = voxlet::NetworkGetInputBuffer(bridge, 0);
      float* direct_in = direct->GetInputBuffer(0);
      for (int32_t k = 0; k < kSparseInputs; ++k) {
        bridge_in[k] = direct_in[k] = InputValue(t, 0, k);
      }
      voxlet::NetworkCompute(bridge);
      ASSERT_TRUE(direct->Compute());
      const float* bridge_out = voxlet::NetworkGetOutputBuffer(bridge, 0);
      const std::vector<float> out(bridge_out, bridge_out + kSparseOutputs);
      for (int32_t k = 0; k < kSparseOutputs; ++k) {
        EXPECT_TRUE(std::isfinite(out[k]));
        EXPECT_EQ(out[k], direct->GetOutputBuffer(0)[k]) << t << " " << k;
      }
      if (!previous.empty() && out != previous) moved = true;
      previous = out;
    }
    EXPECT_TRUE(moved);
    voxlet::NetworkHandleFree(bridge);
  }
}

// Batch 4 with 1 to 3 frames per call and 1 to 4 threads: the same bits as one frame at a
// time on one thread. Frame counts above the capacity regrow the auxiliary and index buffers.
TEST_F(NetworkKindsEndToEndTest, OutputsAgreeOverThreadsAndFramesPerCall) {
  constexpr int32_t kTotal = 6;
  for (int32_t weight_type : {TYPE_FLOAT, TYPE_UINT8}) {
    SCOPED_TRACE(weight_type);
    Network network(microdata::EightKindNetwork(weight_type, 3, 23));
    ASSERT_NE(network.handle(), nullptr);
    std::unique_ptr<NeuralNetworkInference> baseline_engine(
        NeuralNetworkInference::Create(network.config(), kBatch, 1, 1));
    ASSERT_NE(baseline_engine, nullptr);
    const std::vector<float> baseline = RunFrames(baseline_engine.get(), kTotal, 1);
    for (int32_t threads = 1; threads <= 4; ++threads) {
      for (int32_t frames = 1; frames <= 3; ++frames) {
        SCOPED_TRACE(testing::Message() << threads << " threads, " << frames << " frames");
        std::unique_ptr<NeuralNetworkInference> engine(
            NeuralNetworkInference::Create(network.config(), kBatch, threads, 1));
        ASSERT_NE(engine, nullptr);
        ASSERT_TRUE(engine->SetNumFrames(frames, true));
        EXPECT_EQ(RunFrames(engine.get(), kTotal, frames), baseline);
      }
    }
  }
}

// ResetBatch of entry 2 brings every stateful kind of that entry back to its first frame and
// leaves the other entries where they were. Float weights only: 8-bit layers quantize each
// frame over the range of all entries in use, so there the entries see each other's values.
TEST_F(NetworkKindsEndToEndTest, ResettingOneEntryLeavesTheOthers) {
  {
    Network network(microdata::EightKindNetwork(TYPE_FLOAT, 3, 29));
    ASSERT_NE(network.handle(), nullptr);
    std::unique_ptr<NeuralNetworkInference> kept(
        NeuralNetworkInference::Create(network.config(), kBatch, 2, 1));
    std::unique_ptr<NeuralNetworkInference> reset(
        NeuralNetworkInference::Create(network.config(), kBatch, 2, 1));
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(reset, nullptr);
    const std::vector<float> with_reset = RunFrames(reset.get(), 7, 2, 2, 4);
    const std::vector<float> without = RunFrames(kept.get(), 7, 2);
    const auto at = [](int32_t t, int32_t b, int32_t k) {
      return (static_cast<size_t>(t) * kBatch + b) * kSparseOutputs + k;
    };
    bool state_mattered = false;
    for (int32_t t = 4; t < 7; ++t) {
      for (int32_t k = 0; k < kSparseOutputs; ++k) {
        EXPECT_EQ(with_reset[at(t, 2, k)], without[at(t - 4, 2, k)]) << t << " " << k;
        if (with_reset[at(t, 2, k)] != without[at(t, 2, k)]) state_mattered = true;
        for (int32_t b : {0, 1, 3}) EXPECT_EQ(with_reset[at(t, b, k)], without[at(t, b, k)]);
      }
    }
    EXPECT_TRUE(state_mattered);
  }
}

// A version-2 model of 8-bit weights without quantization types is upgraded (type 1) and
// runs with the bits of the same model written at version 3.
TEST_F(NetworkKindsEndToEndTest, AVersion2ModelIsUpgradedAndRuns) {
  Network old_model(microdata::EightKindNetwork(TYPE_UINT8, 2, 31));
  Network current(microdata::EightKindNetwork(TYPE_UINT8, 3, 31));
  ASSERT_NE(old_model.handle(), nullptr);
  ASSERT_NE(current.handle(), nullptr);
  std::unique_ptr<NeuralNetworkInference> upgraded(
      NeuralNetworkInference::Create(old_model.config(), kBatch, 3, 2));
  std::unique_ptr<NeuralNetworkInference> written(
      NeuralNetworkInference::Create(current.config(), kBatch, 3, 2));
  ASSERT_NE(upgraded, nullptr);
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(RunFrames(upgraded.get(), 4, 2), RunFrames(written.get(), 4, 2));
}

// A version-1 chain of two dense layers (flat weights, no ids, modes or connections) is
// upgraded and runs with the bits of the same chain written at the current version.
TEST_F(NetworkKindsEndToEndTest, AVersion1DenseChainIsUpgradedAndRuns) {
  const std::vector<uint8_t> old_bytes =
      microdata::NetworkConfigRecord(1, 2, 3, 2, [](uint32_t i, size_t offset) {
        microdata::LayerEntry e;
        e.id = -1;
        e.member = microdata::DnnVersion1Record(i == 0 ? 2 : 3, 3, TYPE_FLOAT, offset);
        return e;
      });
  const std::vector<uint8_t> current_bytes =
      microdata::NetworkConfigRecord(3, 2, 3, 2, [](uint32_t i, size_t offset) {
        microdata::LayerEntry e;
        e.id = static_cast<int16_t>(i);
        e.layer_mode = i == 0 ? 1 : 2;
        if (i == 0) e.connections = {{1, 1}};
        e.member = microdata::DnnRecord(i == 0 ? 2 : 3, 3, TYPE_FLOAT, offset,
                                        static_cast<int16_t>(i));
        return e;
      });
  Network old_model(old_bytes);
  Network current(current_bytes);
  ASSERT_NE(old_model.handle(), nullptr);
  ASSERT_NE(current.handle(), nullptr);
  std::unique_ptr<NeuralNetworkInference> upgraded(
      NeuralNetworkInference::Create(old_model.config(), 2, 2, 2));
  std::unique_ptr<NeuralNetworkInference> written(
      NeuralNetworkInference::Create(current.config(), 2, 2, 2));
  ASSERT_NE(upgraded, nullptr);
  ASSERT_NE(written, nullptr);
  for (NeuralNetworkInference* engine : {upgraded.get(), written.get()}) {
    for (int b = 0; b < 2; ++b) {
      float* in = engine->GetInputBuffer(b);
      for (int i = 0; i < 4; ++i) in[i] = 0.5f * static_cast<float>(i + b) - 1.0f;
    }
    ASSERT_TRUE(engine->Compute());
  }
  for (int b = 0; b < 2; ++b) {
    const std::vector<float> expected(written->GetOutputBuffer(b), written->GetOutputBuffer(b) + 6);
    EXPECT_EQ(std::vector<float>(upgraded->GetOutputBuffer(b), upgraded->GetOutputBuffer(b) + 6),
              expected);
    EXPECT_NE(expected, std::vector<float>(6, 0.0f));
  }
}

}  // namespace
}  // namespace qel
