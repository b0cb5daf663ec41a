// Module networks end to end: a descriptor blob made by our writer is read by the record
// reader, built, given a stream state and stepped over the front end's stacked features of
// real speech (espeak-ng, converted by sox at build time) and of a synthetic chirp, as the
// reference step does. The chirp's outputs have a fixed digest, the same in every build and
// on both CPU paths.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <vector>

#include "speech/network/network_descriptor.h"
#include "speech/network/network_records.h"
#include "speech/testing/reference_network_step.h"
#include "speech/tests/frontend_test_support.h"
#include "tools/microdata/micro_data_writer.h"

namespace voxlet {
namespace {

using microdata::MicroDataWriter;

struct LayerShape {
  uint32_t input_size;
  uint32_t output_size;
  uint32_t divisor;
  uint16_t frame_step;
  uint8_t linear;
};

void WriteLayer(MicroDataWriter* w, const LayerShape& s, std::mt19937* random) {
  std::uniform_int_distribution<int> weight(-6, 6);
  std::uniform_int_distribution<int> bias(-500, 500);
  const uint32_t weights = s.input_size * s.output_size;
  w->Count(12).Id(254).U32(weights).Id(7).Byte(1).Id(1).Align(16);
  for (uint32_t i = 0; i < weights; ++i) w->Byte(static_cast<uint8_t>(weight(*random)));
  w->Align(8);  // typed arrays take a multiple of 8 elements
  w->Id(253).U32(s.output_size).Id(8).Byte(4).Id(2).Align(16);
  for (uint32_t i = 0; i < (s.output_size + 7) / 8 * 8; ++i) {
    w->I32(i < s.output_size ? bias(*random) : 0);
  }
  w->Id(3).U32(s.divisor).Id(4).U32(s.input_size).Id(5).U32(s.output_size);
  w->Id(6).U32(s.input_size).Id(16).U16(s.frame_step).Id(9).Byte(s.linear);
}

// A three-layer network over `stacked` features: 16 hidden values per frame, then 8 from 4
// frames every 2nd frame, then 3 linear scores from 2 of those; softmax output.
std::vector<uint8_t> DescriptorBlob(uint32_t stacked) {
  std::mt19937 random(2024);
  MicroDataWriter w;
  w.Count(7).U16(128).Id(1).U32(3).Id(2);
  WriteLayer(&w, {stacked, 16, 256, 0, 0}, &random);
  WriteLayer(&w, {64, 8, 64, 2, 0}, &random);
  WriteLayer(&w, {16, 3, 16, 0, 1}, &random);
  w.Id(3).Byte(1).Id(4).Byte(2).Id(5).U32(7).Id(9).U32(0);
  return w.bytes();
}

// The blob in 16-byte-aligned memory, as models are held.
class AlignedBlob {
 public:
  explicit AlignedBlob(const std::vector<uint8_t>& bytes) : size_(bytes.size()) {
    void* p = nullptr;
    EXPECT_EQ(posix_memalign(&p, 16, bytes.size()), 0);
    std::memcpy(p, bytes.data(), bytes.size());
    data_ = static_cast<uint8_t*>(p);
  }
  ~AlignedBlob() { free(data_); }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* data_;
  size_t size_;
};

uint64_t Mix(uint64_t digest, int64_t value) {
  return (digest ^ static_cast<uint64_t>(value)) * 1099511628211ull;
}

// Steps every feature frame through the built network and the reference; returns a digest
// of the raw outputs and the results.
uint64_t RunNetwork(const std::vector<int16_t>& audio, int* results, size_t* distinct) {
  voxlet_testing::FrontendFixture frontend(microdata::FrontendSettings{});
  EXPECT_TRUE(frontend.ok());
  const uint32_t stacked = static_cast<uint32_t>(frontend.data()->stacked_size);
  const std::vector<int16_t> features = frontend.Features(audio);
  AlignedBlob blob(DescriptorBlob(stacked));
  Arena arena;
  EXPECT_TRUE(ArenaInitHeap(&arena));
  ReadBuffer input{blob.data(), blob.size(), 0};
  int ok = 0;
  const NetworkDescriptorConfig* config =
      ReadNetworkDescriptorConfig(&input, nullptr, &ok, &arena);
  EXPECT_NE(config, nullptr);
  uint64_t digest = 14695981039346656037ull;
  *results = 0;
  std::set<int32_t> values;
  NetworkDescriptor* d = config != nullptr ? BuildNetworkDescriptor(1, *config, &arena) : nullptr;
  NetworkState* s = nullptr;
  if (d != nullptr) {
    s = BuildNetworkState(DefaultStackingRequest(frontend.data()), *d, &arena);
  }
  EXPECT_NE(s, nullptr);
  if (s != nullptr) {
    voxlet_testing::ReferenceStep reference(*d, *s);
    for (size_t at = 0; at + stacked <= features.size(); at += stacked) {
      const std::vector<int32_t> expected = reference.Step(&features[at], s->input_row_width);
      const int16_t* result = NetworkStep(&features[at], *d, s);
      EXPECT_EQ(result != nullptr, !expected.empty()) << at / stacked;
      if (result == nullptr || expected.empty()) continue;
      ++*results;
      for (int32_t i = 0; i < s->num_outputs; ++i) {
        EXPECT_EQ(s->outputs[i], expected[i]);
        digest = Mix(Mix(digest, s->outputs[i]), result[i]);
        values.insert(s->outputs[i]);
      }
    }
  }
  ArenaRelease(&arena);
  *distinct = values.size();
  return digest;
}

TEST(NetworkEndToEndTest, SpeechFeaturesThroughABuiltNetwork) {
  std::ifstream in(VOXLET_SPEECH_RAW, std::ios::binary);
  ASSERT_TRUE(in.good()) << VOXLET_SPEECH_RAW;
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  std::vector<int16_t> audio(bytes.size() / 2);
  std::memcpy(audio.data(), bytes.data(), audio.size() * 2);
  ASSERT_GT(audio.size(), 16000u);  // at least a second of speech
  int results = 0;
  size_t distinct = 0;
  RunNetwork(audio, &results, &distinct);
  EXPECT_GT(results, 40);
  EXPECT_GT(distinct, 20u);  // the network responds to the speech
}

TEST(NetworkEndToEndTest, ChirpDigestIsTheSameEverywhere) {
  // A rising triangle-wave chirp in integer arithmetic only, so every build makes the same
  // samples.
  std::vector<int16_t> audio(32000);
  uint32_t phase = 0;
  for (size_t i = 0; i < audio.size(); ++i) {
    phase += 40000u + static_cast<uint32_t>(i) * 12u;
    const int32_t ramp = static_cast<int32_t>(phase >> 16);  // 0 .. 65535
    audio[i] = static_cast<int16_t>((ramp < 32768 ? ramp : 65535 - ramp) / 2 - 8192);
  }
  int results = 0;
  size_t distinct = 0;
  const uint64_t digest = RunNetwork(audio, &results, &distinct);
  EXPECT_GT(results, 50);
  EXPECT_GT(distinct, 20u);
  EXPECT_EQ(digest, 0xc58c43a701ae8485ull) << std::hex << digest;
}

}  // namespace
}  // namespace voxlet
