// The network step and the descriptor and state builders for kind 0 networks, checked
// against a reference that keeps each layer's received frames as a list and hands the layer
// kernels the newest frames of its window. Kind 1 is network_step_engine_test.cc.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "speech/network/network_descriptor.h"
#include "speech/network/network_step.h"
#include "speech/runtime/fixed_point.h"
#include "speech/testing/reference_network_step.h"
#include "tools/microdata/network_model_writer.h"

namespace voxlet {
namespace {

// One layer of a test network, its weights and biases owned here.
struct LayerSpec {
  uint32_t input_size = 0;
  uint32_t output_size = 0;
  uint32_t divisor = 1;
  uint16_t frame_step = 0;
  uint8_t linear = 0;
  uint8_t layer_type = 0;
  uint32_t extra = 0;
  uint8_t geometry_all = 0;
  uint16_t group_outputs = 0;
  uint32_t row_stride = 0;      // input_size when 0
  std::vector<int8_t> weights;  // output_size x input_size when left empty
  std::vector<int32_t> bias;    // output_size when left empty
};

LayerSpec L(uint32_t input_size, uint32_t output_size, uint32_t divisor, uint16_t frame_step = 0,
            uint8_t linear = 0, uint8_t layer_type = 0) {
  LayerSpec s;
  s.input_size = input_size;
  s.output_size = output_size;
  s.divisor = divisor;
  s.frame_step = frame_step;
  s.linear = linear;
  s.layer_type = layer_type;
  return s;
}

class TestNetwork {
 public:
  TestNetwork(std::vector<LayerSpec> specs, uint32_t output_mode, uint32_t seed = 7)
      : specs_(std::move(specs)) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> weight(-4, 4);
    std::uniform_int_distribution<int> bias(-40, 40);
    layers_.resize(specs_.size());
    for (size_t i = 0; i < specs_.size(); ++i) {
      LayerSpec& s = specs_[i];
      if (s.weights.empty()) {
        s.weights.resize(size_t{s.input_size} * s.output_size);
        for (auto& w : s.weights) w = static_cast<int8_t>(weight(random));
      }
      if (s.bias.empty()) {
        s.bias.resize(s.output_size);
        for (auto& b : s.bias) b = bias(random);
      }
      NetworkLayerConfig& c = layers_[i];
      c = {};
      c.weights_count = static_cast<uint32_t>(s.weights.size());
      c.weights = s.weights.data();
      c.bias_count = static_cast<uint32_t>(s.bias.size());
      c.bias = s.bias.data();
      c.output_divisor = s.divisor;
      c.input_size = s.input_size;
      c.output_size = s.output_size;
      c.row_stride = s.row_stride != 0 ? s.row_stride : s.input_size;
      c.weight_size = 1;
      c.bias_size = 4;
      c.linear = s.linear;
      c.layer_type = s.layer_type;
      c.frame_step = s.frame_step;
      c.extra = s.extra;
      c.geometry_all = s.geometry_all;
      c.geometry.group_outputs = s.group_outputs;
    }
    config_ = {};
    config_.num_layers = static_cast<uint32_t>(layers_.size());
    config_.layers = layers_.data();
    config_.kind = kQuantizedLayerNetwork;
    config_.output_mode = output_mode;
    EXPECT_TRUE(ArenaInitHeap(&arena_));
  }
  ~TestNetwork() { ArenaRelease(&arena_); }

  NetworkDescriptorConfig& config() { return config_; }
  std::vector<NetworkLayerConfig>& layers() { return layers_; }
  Arena* arena() { return &arena_; }

 private:
  std::vector<LayerSpec> specs_;
  std::vector<NetworkLayerConfig> layers_;
  NetworkDescriptorConfig config_;
  Arena arena_;
};

StackingRequest Request(int32_t left, int32_t right) { return {left, right, 1, 0, 1}; }

std::vector<int16_t> Features(std::mt19937* random, size_t n) {
  std::uniform_int_distribution<int> value(-300, 300);
  std::vector<int16_t> f(n);
  for (auto& v : f) v = static_cast<int16_t>(value(*random));
  return f;
}

// Runs `frames` frames through both and compares when and what they give.
void CompareWithReference(TestNetwork* net, const StackingRequest& request, int frames,
                          int* results) {
  NetworkDescriptor* d = BuildNetworkDescriptor(1, net->config(), net->arena());
  ASSERT_NE(d, nullptr);
  NetworkState* s = BuildNetworkState(request, *d, net->arena());
  ASSERT_NE(s, nullptr);
  voxlet_testing::ReferenceStep reference(*d, *s);
  std::mt19937 random(3);
  *results = 0;
  for (int t = 0; t < frames; ++t) {
    SCOPED_TRACE(t);
    const auto features = Features(&random, static_cast<size_t>(NetworkInputScratchSize(*d)));
    const std::vector<int32_t> expected = reference.Step(features.data(), s->input_row_width);
    const int16_t* result = NetworkStep(features.data(), *d, s);
    ASSERT_EQ(result != nullptr, !expected.empty());
    if (result == nullptr) continue;
    ++*results;
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(s->outputs[i], expected[i]);
      EXPECT_EQ(result[i], Low16(expected[i]));
    }
  }
}

TEST(NetworkStepTest, FirstFrameStepTwoDropsEveryOtherCallAndItsFeatures) {
  TestNetwork net({L(6, 4, 3, 2), L(4, 5, 1, 0, 1)}, 4);
  NetworkDescriptor* d = BuildNetworkDescriptor(1, net.config(), net.arena());
  ASSERT_NE(d, nullptr);
  NetworkState* s = BuildNetworkState(Request(1, 0), *d, net.arena());
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->initial_counters[0], 0);
  std::mt19937 random(5);
  std::vector<std::vector<int16_t>> given;
  std::vector<bool> produced;
  for (int t = 0; t < 12; ++t) {
    given.push_back(Features(&random, 6));
    produced.push_back(NetworkStep(given.back().data(), *d, s) != nullptr);
  }
  for (int t = 0; t < 12; ++t) EXPECT_EQ(produced[t], t % 2 == 1) << t;
  // The dropped calls' features play no part: garbage there gives the same results.
  NetworkStateReset(s);
  std::vector<int32_t> clean, dirty;
  for (int t = 0; t < 12; ++t) {
    if (NetworkStep(given[t].data(), *d, s) != nullptr) clean.push_back(s->outputs[0]);
  }
  NetworkStateReset(s);
  for (int t = 0; t < 12; ++t) {
    std::vector<int16_t> f = t % 2 == 0 ? std::vector<int16_t>(6, 9999) : given[t];
    if (NetworkStep(f.data(), *d, s) != nullptr) dirty.push_back(s->outputs[0]);
  }
  EXPECT_EQ(clean, dirty);
  EXPECT_EQ(clean.size(), 6u);
}

TEST(NetworkStepTest, ThreeLayersMatchTheReference) {
  // Layer 1 sees 4 frames of 2 and runs every 3rd; layer 2 sees 2 frames of 3.
  TestNetwork net({L(6, 2, 8), L(8, 3, 4, 3), L(6, 4, 1, 1, 1)}, 4);
  int results = 0;
  CompareWithReference(&net, Request(0, 0), 40, &results);
  EXPECT_GT(results, 8);
}

TEST(NetworkStepTest, NegativeInitialCountersWaitForFullWindows) {
  TestNetwork net({L(6, 2, 8, 2), L(8, 3, 4, 3), L(9, 4, 1, 1, 1)}, 4);
  NetworkDescriptor* d = BuildNetworkDescriptor(1, net.config(), net.arena());
  ASSERT_NE(d, nullptr);
  NetworkState* s = BuildNetworkState(Request(2, 1), *d, net.arena());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->initial_counters[0], 2 - 1 - 2 - 1);
  EXPECT_EQ(s->initial_counters[1], 3 - 4);
  EXPECT_EQ(s->initial_counters[2], 1 - 3);
  // Layer 0 first runs at call 4 (counter -2 .. 2), then every 2nd call; layer 1 after 4
  // of its frames, then every 3rd; layer 2 after 3 of those.
  std::mt19937 random(1);
  int first = -1;
  for (int t = 0; t < 60 && first < 0; ++t) {
    const auto f = Features(&random, 6);
    if (NetworkStep(f.data(), *d, s) != nullptr) first = t;
  }
  // Layer 0 runs at calls 3, 5, 7, ...: its 4th run (call 9) fills layer 1's window; layer 1
  // then runs at its frames 4, 7, 10 (calls 9, 15, 21); the third fills layer 2.
  EXPECT_EQ(first, 21);
  int results = 0;
  CompareWithReference(&net, Request(2, 1), 80, &results);
  EXPECT_GT(results, 5);
}

TEST(NetworkStepTest, WindowSmallerThanTheFrameStepIsNeverWrittenBefore) {
  // Layer 1's window holds one frame but the layer runs every 2nd frame.
  TestNetwork net({L(5, 4, 8), L(4, 3, 2, 2), L(3, 2, 1, 0, 1)}, 4);
  int results = 0;
  CompareWithReference(&net, Request(0, 0), 30, &results);
  EXPECT_EQ(results, 15);
}

TEST(NetworkStepTest, GroupedAndElementwiseLayersMatchTheReference) {
  LayerSpec grouped = L(18, 8, 8);
  grouped.geometry_all = 3;  // type 0 becomes 1: 2 groups of 9 inputs, 4 filters each
  grouped.row_stride = 9;
  grouped.weights.assign(8 * 9, 1);
  LayerSpec taps = L(16, 8, 2, 2, 0, 5);
  taps.row_stride = 2;  // 2 taps per output
  taps.weights.assign(16, 2);
  TestNetwork net({grouped, taps, L(8, 3, 1, 1, 1)}, 4);
  int results = 0;
  CompareWithReference(&net, Request(0, 0), 24, &results);
  EXPECT_GT(results, 5);
}

TEST(NetworkStepTest, OutputModes) {
  // One feature of 1 into one linear output 1; the last layer's biases set its outputs.
  LayerSpec first = L(1, 1, 1, 0, 1);
  first.weights = {1};
  first.bias = {0};
  LayerSpec last = L(1, 2, 4, 0, 1);
  last.weights = {0, 0};
  last.bias = {1000, -6};
  TestNetwork net({first, last}, 2);
  NetworkDescriptor* d = BuildNetworkDescriptor(0, net.config(), net.arena());
  ASSERT_NE(d, nullptr);
  NetworkState* s = BuildNetworkState(Request(0, 0), *d, net.arena());
  ASSERT_NE(s, nullptr);
  const int16_t one = 1;
  const int16_t* result = NetworkStep(&one, *d, s);
  ASSERT_NE(result, nullptr);
  EXPECT_THAT(std::vector<int16_t>(result, result + 2), ::testing::ElementsAre(127, -1));
  d->output_mode = 7;
  s->result[0] = 55;
  s->result[1] = -55;
  ASSERT_EQ(NetworkStep(&one, *d, s), s->result);
  EXPECT_EQ(s->result[0], 55);
  EXPECT_EQ(s->result[1], -55);
  d->output_mode = 4;
  last.bias = {70000, -6};
  net.layers()[1].bias = last.bias.data();
  d->layers[1].bias = last.bias.data();
  NetworkStep(&one, *d, s);
  EXPECT_EQ(s->result[0], Low16(70000));
  d->output_mode = 9;
  EXPECT_EQ(NetworkStep(&one, *d, s), s->result);  // kind 0 still steps
  d->kind = 2;
  EXPECT_EQ(NetworkStep(&one, *d, s), nullptr);
}

TEST(NetworkStepTest, SaturateFollowsTheArmRule) {
  EXPECT_EQ(SaturateToInt32(3.0e9f), 2147483647);
  EXPECT_EQ(SaturateToInt32(2147483648.0f), 2147483647);
  EXPECT_EQ(SaturateToInt32(-3.0e9f), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(SaturateToInt32(-7.9f), -7);
  EXPECT_EQ(SaturateToInt32(7.9f), 7);
  EXPECT_EQ(SaturateToInt32(std::nanf("")), 0);
}

TEST(NetworkStepTest, SizesOfTheState) {
  TestNetwork net({L(6, 2, 8, 0), L(8, 3, 4, 3), L(9, 4, 1, 1, 1)}, 4);
  NetworkDescriptor* d = BuildNetworkDescriptor(1, net.config(), net.arena());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(NetworkNumOutputs(*d), 4);
  EXPECT_EQ(NetworkInputScratchSize(*d), 6);
  EXPECT_EQ(NetworkFramesPerStep(*d), 3);
  NetworkState* s = BuildNetworkState(Request(0, 0), *d, net.arena());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->num_outputs, 4);
  EXPECT_EQ(s->window_bytes, 8 + 16);
  EXPECT_EQ(s->num_layers, 3);
  EXPECT_EQ(s->window_of[1] - s->window_of[0], 8);
}

// ---- the builders ----

struct BuildCase {
  const char* name;
  std::vector<LayerSpec> layers;
  int32_t stacker_step;
  bool descriptor;
  bool state;
  StackingRequest request;
};

TEST(NetworkDescriptorTest, LayerListCases) {
  LayerSpec zero_divisor = L(4, 2, 0);
  LayerSpec short_weights = L(4, 2, 1);
  short_weights.weights.assign(7, 1);
  LayerSpec short_bias = L(4, 2, 1);
  short_bias.bias = {1};
  LayerSpec zero_patch = L(4, 2, 1, 0, 0, 1);  // grouped with geometry 0 x 0
  LayerSpec no_groups = L(4, 2, 1, 0, 0, 0);
  no_groups.geometry_all = 3;  // 4 inputs / 9 gives no group
  LayerSpec taps_past_window = L(4, 4, 1, 0, 0, 5);
  taps_past_window.row_stride = 3;  // 3 taps of 4 outputs: 12 bytes of an 8-byte window
  taps_past_window.weights.assign(12, 1);
  LayerSpec wide_step = L(4, 2, 1, 40000);
  const StackingRequest none = Request(0, 0);
  const BuildCase cases[] = {
      {"two dense layers", {L(4, 2, 1), L(2, 3, 1)}, 1, true, true, none},
      {"one layer", {L(4, 2, 1)}, 1, false, false, none},
      {"zero divisor in the last layer", {L(4, 2, 1), zero_divisor}, 1, false, false, none},
      {"zero divisor in the first layer", {zero_divisor, L(2, 3, 1)}, 1, false, false, none},
      {"weights short by one", {short_weights, L(2, 3, 1)}, 1, false, false, none},
      {"biases short", {L(4, 2, 1), short_bias}, 1, false, false, none},
      {"zero patch", {zero_patch, L(2, 3, 1)}, 1, false, false, none},
      {"no groups", {no_groups, L(2, 3, 1)}, 1, false, false, none},
      {"taps past a middle window", {L(6, 4, 1), taps_past_window, L(4, 2, 1)}, 1, false, false,
       none},
      {"frame step under stacker step 3", {L(4, 2, 1, 2), L(2, 3, 1)}, 3, false, false,
       Request(1, 0)},
      {"frame step under stacker step 1", {L(4, 2, 1, 2), L(2, 3, 1)}, 1, true, true,
       Request(1, 0)},
      {"frame step under stacker step 0", {L(4, 2, 1, 2), L(2, 3, 1)}, 0, true, true,
       Request(1, 0)},
      {"second input smaller than first output", {L(4, 3, 1), L(2, 3, 1)}, 1, true, false, none},
      {"positive initial counter", {L(4, 2, 1, 3), L(2, 3, 1)}, 1, true, false, Request(1, 0)},
      {"initial counter below int16", {L(4, 2, 1), L(131072, 3, 1, 1)}, 1, true, false, none},
      {"initial counter of a wide step", {L(4, 2, 1), wide_step, L(2, 3, 1)}, 1, true, false, none},
      {"window not a whole number of frames", {L(4, 3, 1), L(8, 3, 1, 1), L(3, 2, 1)}, 1, true,
       false, none},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestNetwork net(c.layers, 4);
    NetworkDescriptor* d = BuildNetworkDescriptor(c.stacker_step, net.config(), net.arena());
    ASSERT_EQ(d != nullptr, c.descriptor);
    if (d == nullptr) continue;
    NetworkState* s = BuildNetworkState(c.request, *d, net.arena());
    EXPECT_EQ(s != nullptr, c.state);
  }
}

TEST(NetworkDescriptorTest, GeometryAllMakesTypeZeroGrouped) {
  LayerSpec grouped = L(90, 40, 1);
  grouped.geometry_all = 3;
  grouped.row_stride = 9;
  grouped.weights.assign(40 * 9, 1);
  TestNetwork net({grouped, L(40, 2, 1)}, 4);
  NetworkDescriptor* d = BuildNetworkDescriptor(1, net.config(), net.arena());
  ASSERT_NE(d, nullptr);
  const NetworkLayer& l = d->layers[0];
  EXPECT_EQ(l.layer_type, kLayerGroupedOwnFilters);
  EXPECT_EQ(l.group_inputs, 9);
  EXPECT_EQ(l.groups, 10);
  EXPECT_EQ(l.group_outputs, 4);
  EXPECT_EQ(l.patch_frames, 3);
  EXPECT_EQ(l.patch_channel_step, 3);
  EXPECT_EQ(NetworkInputScratchSize(*d), 10 * 16);  // ten rows of 9 padded to 16
  NetworkState* s = BuildNetworkState(Request(0, 0), *d, net.arena());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->input_row_width, 16);  // byte 3 is not below byte 1: group_inputs 9 -> 12 -> 16
}

// The features buffer sized by NetworkInputScratchSize holds whatever the first layer reads,
// even where the layer's own input_size says less: taps reach output_size x row_stride, and
// grouped rows start at the state's row width, which can be wider than a padded row. The
// steps run on a buffer of exactly that size, so the sanitizer build sees any read past it.
TEST(NetworkDescriptorTest, InputScratchSizeCoversWhatTheFirstLayerReads) {
  struct Case {
    const char* name;
    LayerSpec first;
    uint8_t geometry[4];
    int32_t scratch;
  };
  LayerSpec taps = L(4, 4, 1, 0, 0, kLayerElementwiseTaps);
  taps.row_stride = 3;  // 3 taps of 4 outputs: 12 features of a 4-feature input
  taps.weights.assign(12, 1);
  LayerSpec wide_rows = L(12, 4, 1, 0, 0, kLayerGroupedOwnFilters);
  const Case cases[] = {
      {"taps past the input", taps, {0, 0, 0, 0}, 12},
      // Patches of 1 x 3 hopping 2 channels: 4 groups of 3 inputs, padded rows of 8, but the
      // row width is 8 x 2 = 16, so the last group starts at 48 and ends at 51.
      {"rows wider than padded", wide_rows, {1, 3, 0, 2}, 3 * 16 + 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestNetwork net({c.first, L(4, 2, 1)}, 4);
    for (int k = 0; k < 4; ++k) net.layers()[0].geometry.geometry[k] = c.geometry[k];
    NetworkDescriptor* d = BuildNetworkDescriptor(1, net.config(), net.arena());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(NetworkInputScratchSize(*d), c.scratch);
    NetworkState* s = BuildNetworkState(Request(0, 0), *d, net.arena());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->input_row_width, NetworkInputRowWidth(d->layers[0]));
    int results = 0;
    CompareWithReference(&net, Request(0, 0), 3, &results);
    EXPECT_EQ(results, 3);
  }
}

TEST(NetworkDescriptorTest, IncrementalConvolutionTakesTheStackerStep) {
  LayerSpec conv = L(12, 8, 1, 0, 0, 4);
  conv.group_outputs = 2;  // 4 positions of 2 filters
  TestNetwork net({conv, L(8, 2, 1)}, 4);
  net.layers()[0].geometry.geometry[0] = 3;
  net.layers()[0].geometry.geometry[1] = 1;
  net.layers()[0].geometry.geometry[3] = 0;  // below byte 1: the row width uses byte 3
  NetworkDescriptor* d = BuildNetworkDescriptor(1, net.config(), net.arena());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->layers[0].new_rows, 1);
  EXPECT_EQ(d->layers[0].groups, 4);
  EXPECT_EQ(d->layers[0].group_inputs, 3);
  NetworkState* s = BuildNetworkState(Request(0, 0), *d, net.arena());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->input_row_width, 0);
}

}  // namespace
}  // namespace voxlet
