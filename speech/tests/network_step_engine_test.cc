// Kind 1 networks through the network bridge on the engine's real inference object: the
// descriptor's sizes, the step's input divisor, output scale and auxiliary outputs against the
// bridge's own raw outputs, the state's reset, and the build failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "speech/engines/net/neural_network_inference.h"
#include "speech/network/network_bridge.h"
#include "speech/network/network_descriptor.h"
#include "speech/network/network_step.h"
#include "speech/runtime/fixed_point.h"
#include "speech/testing/engine_layers.h"
#include "tools/microdata/network_model_writer.h"

namespace voxlet {
namespace {

// A chain of `layer_count` dense layers: the input layer takes the 3 network inputs to 2
// values, each later one 2 values to `n_outputs` (the last is the output layer). The first
// layer is named as the auxiliary output when `aux`.
std::vector<uint8_t> EngineModel(uint32_t layer_count, bool aux, uint16_t n_outputs = 2) {
  return microdata::NetworkConfigRecord(3, 3, n_outputs, layer_count, [&](uint32_t i, size_t offset) {
    microdata::LayerEntry e;
    e.id = static_cast<int16_t>(i);
    const bool last = i + 1 == layer_count;
    e.layer_mode = (i == 0 ? 1 : 0) | (last ? 2 : 0);
    if (!last) e.connections = {{static_cast<int16_t>(i + 1), static_cast<int16_t>(i + 1)}};
    e.member = i == 0 ? microdata::DnnRecord(3, last ? n_outputs : 2, 0, offset, 0)
                      : microdata::DnnRecord(2, last ? n_outputs : 2, 0, offset, static_cast<int16_t>(i));
    if (aux && i == 0) e.name = "aux_output_layer";
    return e;
  });
}

class EngineNetworkTest : public ::testing::Test {
 protected:
  // What the library's start-up does: the layer factories of both builds.
  static void SetUpTestSuite() { voxlet_testing::RegisterEngineLayersOnce(); }
  void SetUp() override {
    ASSERT_TRUE(ArenaInitHeap(&arena_));
    layers_[0] = {};
    layers_[1] = {};
    layers_[0].output_divisor = 4;
    layers_[1].output_divisor = 1;
    config_ = {};
    config_.kind = kEngineModelNetwork;
    config_.num_layers = 2;
    config_.layers = layers_;
    config_.output_scale = 2.0f;
    config_.output_mode = 4;
  }
  void TearDown() override { ArenaRelease(&arena_); }
  NetworkDescriptor* Build(const std::vector<uint8_t>& model) {
    model_ = model;
    config_.model = model_.data();
    config_.model_size = static_cast<uint32_t>(model_.size());
    return BuildNetworkDescriptor(0, config_, &arena_);
  }
  // The raw float outputs of a second inference object over the same configuration, fed
  // `inputs` directly: auxiliary outputs first, then the main ones.
  std::vector<float> BridgeOutputs(const NetworkDescriptor& d, const std::vector<float>& inputs) {
    NetworkInferenceHandle* inference = NetworkInferenceCreate(d.config, 1, 1, 1);
    EXPECT_NE(inference, nullptr);
    if (inference == nullptr) return {};
    float* in = NetworkGetInputBuffer(inference, 0);
    for (size_t i = 0; i < inputs.size(); ++i) in[i] = inputs[i];
    NetworkCompute(inference);
    std::vector<float> out;
    int32_t aux_size = 0;
    const float* aux = NetworkGetOutputBuffer(inference, "aux_output_layer", 0, &aux_size);
    if (aux != nullptr) out.assign(aux, aux + aux_size);
    const float* main = NetworkGetOutputBuffer(inference, 0);
    out.insert(out.end(), main, main + NetworkConfigNumOutputs(d.config));
    NetworkHandleFree(inference);
    return out;
  }

  Arena arena_;
  NetworkLayerConfig layers_[2];
  NetworkDescriptorConfig config_;
  std::vector<uint8_t> model_;
};

TEST_F(EngineNetworkTest, StepsAuxiliaryOutputsFirst) {
  for (bool aux : {false, true}) {
    SCOPED_TRACE(aux);
    NetworkDescriptor* d = Build(EngineModel(2, aux));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->layers[0].input_size, 3);
    EXPECT_EQ(d->layers[1].output_size, 2);
    NetworkState* s = BuildNetworkState({0, 0, 1, 0, 1}, *d, &arena_);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->inference->inference->GetMaxBatchSize(), 1);
    EXPECT_EQ(s->num_outputs, aux ? 4 : 2);
    const int16_t features[3] = {8, 4, 12};
    const std::vector<float> expected = BridgeOutputs(*d, {2.0f, 1.0f, 3.0f});  // divided by 4
    ASSERT_EQ(expected.size(), static_cast<size_t>(s->num_outputs));
    const int16_t* result = NetworkStep(features, *d, s);
    ASSERT_NE(result, nullptr);
    bool any_nonzero = false;
    for (int32_t i = 0; i < s->num_outputs; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(s->outputs[i], SaturateToInt32(expected[static_cast<size_t>(i)] * 2.0f));
      EXPECT_EQ(result[i], Low16(s->outputs[i]));
      any_nonzero |= s->outputs[i] != 0;
    }
    EXPECT_TRUE(any_nonzero);
    // A reset clears the outputs; the same frame then gives the same bits again.
    NetworkStateReset(s);
    for (int32_t i = 0; i < s->num_outputs; ++i) EXPECT_EQ(s->outputs[i], 0);
    NetworkStep(features, *d, s);
    for (int32_t i = 0; i < s->num_outputs; ++i) {
      EXPECT_EQ(s->outputs[i], SaturateToInt32(expected[static_cast<size_t>(i)] * 2.0f));
    }
    FreeNetworkState(s);
    FreeNetworkDescriptor(d);
  }
}

TEST_F(EngineNetworkTest, BuildFailures) {
  config_.num_layers = 3;  // three layers declared
  NetworkLayerConfig three[3] = {layers_[0], layers_[1], layers_[1]};
  config_.layers = three;
  EXPECT_EQ(Build(EngineModel(2, false)), nullptr);
  config_.num_layers = 2;
  config_.layers = layers_;
  std::vector<uint8_t> cut = EngineModel(2, false);
  cut.pop_back();
  EXPECT_EQ(Build(cut), nullptr);  // does not read
  model_.clear();
  config_.model = nullptr;
  config_.model_size = 0;
  EXPECT_EQ(BuildNetworkDescriptor(0, config_, &arena_), nullptr);
  layers_[0].output_divisor = 0;
  EXPECT_EQ(Build(EngineModel(2, false)), nullptr);
  layers_[0].output_divisor = 4;
  layers_[1].output_divisor = 0;
  EXPECT_EQ(Build(EngineModel(2, false)), nullptr);
  layers_[1].output_divisor = 1;
  // Networks the engine cannot run fail the state: no layers, or no output layer.
  NetworkDescriptor* d = Build(EngineModel(0, false));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(BuildNetworkState({0, 0, 1, 0, 1}, *d, &arena_), nullptr);
  FreeNetworkDescriptor(d);
  d = Build(microdata::NetworkConfigRecord(3, 3, 2, 1, [](uint32_t, size_t offset) {
    microdata::LayerEntry e;
    e.layer_mode = 1;  // an input layer that is no output layer
    e.member = microdata::DnnRecord(3, 2, 0, offset, 0);
    return e;
  }));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(BuildNetworkState({0, 0, 1, 0, 1}, *d, &arena_), nullptr);
  FreeNetworkDescriptor(d);
  FreeNetworkDescriptor(nullptr);
  FreeNetworkState(nullptr);
}

TEST_F(EngineNetworkTest, BridgeRefusesNullData) {
  EXPECT_EQ(NetworkConfigFromBytes(nullptr, 10), nullptr);
  EXPECT_EQ(NetworkInferenceCreate(nullptr, 1, 1, 1), nullptr);
  NetworkHandleFree(static_cast<NetworkConfigHandle*>(nullptr));
  NetworkHandleFree(static_cast<NetworkInferenceHandle*>(nullptr));
}

}  // namespace
}  // namespace voxlet
