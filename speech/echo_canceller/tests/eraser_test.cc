/*
 * Checks the echo eraser by feeding synthetic 16 kHz signals through it and comparing output
 * sample for sample, or as energy against the mixed input. Each fixture test builds a config, lets
 * Make allocate the data and then the state from one arena, and then drives the eraser either
 * through Run or by direct process and flush calls. State carries over between calls, so a test
 * that compares two passes resets it in between. Frames overlap by half a window, so energy checks
 * skip the first hop and stop before the tail that comes out of the flush.
 */
#include "speech/echo_canceller/eraser.h"

#include <android/log_testing.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "speech/echo_canceller/echo_canceller_data.h"
#include "speech/frontend/frontend_data.h"
#include "speech/testing/log_lines.h"

namespace voxlet {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// An original-eraser config at 16 kHz: support 128 ms gives a 2048-sample window.
EraserConfig OriginalConfig(int32_t data_type, int32_t support_ms = 128, int32_t smoothing = 3) {
  // Value initialisation zeroes the fields not set here. The allocation test at the end relies on
  // that: its LPC config never sets max_lag and expects it to be reported as 0.
  EraserConfig config{};
  config.support_ms = support_ms;
  config.frequency_smoothing_iterations = smoothing;
  config.eraser_type = kEraserTypeOriginal;
  config.eraser_data_type = data_type;
  return config;
}

// The same seed gives the same samples within a build, so signals are repeatable. Clamping comes
// before the cast because converting an out-of-range double to int16_t is undefined.
std::vector<int16_t> Noise(size_t count, double amplitude, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> normal(0.0, amplitude);
  std::vector<int16_t> samples(count);
  for (int16_t& s : samples) s = static_cast<int16_t>(std::clamp(normal(random), -32768.0, 32767.0));
  return samples;
}

// Sums squares over the half-open range [begin, end). The sum is a double because a single square
// can reach 2^30, so a few full-scale samples would overflow 32 bits.
double Energy(const std::vector<int16_t>& x, size_t begin, size_t end) {
  double sum = 0;
  for (size_t i = begin; i < end; ++i) sum += static_cast<double>(x[i]) * x[i];
  return sum;
}

// The test parameter is the eraser data type, float or fixed, which the tests pass to the config
// through GetParam().
class EraserTest : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    platform_testing::ClearLogRecords();
    ASSERT_TRUE(ArenaInitHeap(&arena_));
  }
  void TearDown() override { ArenaRelease(&arena_); }

  // The state is built from the data, so the data must come first. Calling this again replaces
  // both pointers; the earlier allocations stay in the arena until TearDown.
  bool Make(const EraserConfig& config) {
    data_ = EraserDataAlloc(EchoCancellerParams{16000}, &config, nullptr, &arena_);
    if (data_ == nullptr) return false;
    state_ = EraserStateAlloc(data_, nullptr, &arena_);
    return state_ != nullptr;
  }

  // Feeds everything in chunks of up to `chunk` pairs with `room` output samples per call,
  // then flushes; returns all output.
  std::vector<int16_t> Run(const int16_t* reference, const std::vector<int16_t>& mixed, size_t chunk,
                           int32_t room, std::mt19937* random = nullptr) {
    std::vector<int16_t> out;
    std::vector<int16_t> buffer(static_cast<size_t>(room));
    size_t offset = 0;
    while (true) {
      // Once the input is used up this is 0, and the loop goes on with empty calls to drain output
      // that did not fit into `room`.
      size_t size = std::min(chunk, mixed.size() - offset);
      // Picks a size from 1 to `size`. The check for size > 0 also keeps the modulo from dividing
      // by zero.
      if (random != nullptr && size > 0) size = 1 + (*random)() % size;
      int32_t taken = 0;
      // A null reference is passed on as null on each call, without adding the offset to it.
      const int32_t written = EraserProcess(reference != nullptr ? reference + offset : nullptr,
                                            mixed.data() + offset, static_cast<int32_t>(size), data_,
                                            state_, buffer.data(), room, &taken);
      out.insert(out.end(), buffer.begin(), buffer.begin() + written);
      offset += static_cast<size_t>(taken);
      // Both counts must be 0 to stop: a call may take input without writing, while a frame fills,
      // or write pending output without taking anything. `room` must be positive, or pending
      // output could not drain.
      if (taken == 0 && written == 0) break;
    }
    EXPECT_EQ(offset, mixed.size());
    while (true) {
      const int32_t written = EraserFlush(true, true, data_, state_, buffer.data(), room);
      if (written == 0) break;
      out.insert(out.end(), buffer.begin(), buffer.begin() + written);
    }
    // Every pair taken comes out once: processed, or raw from the flush.
    EXPECT_EQ(out.size(), mixed.size());
    // The size check above does not stop the test, so this keeps later indexing by input position
    // in bounds even when it fails.
    out.resize(mixed.size());
    return out;
  }

  Arena arena_;
  EraserData* data_ = nullptr;
  EraserState* state_ = nullptr;
};

// The echo is half the reference, 40 samples late, under weaker near-end noise. The first run
// offers all remaining input on each call; the others use random chunks of up to 700 pairs. A room
// of 7 is far below the 1024-sample hop, so one hop has to leave over many calls. The generator
// lives outside the loop, so each room also sees a different chunk pattern.
TEST_P(EraserTest, ChunkingAndOutputRoomDoNotChangeTheOutput) {
  ASSERT_TRUE(Make(OriginalConfig(GetParam())));
  const std::vector<int16_t> reference = Noise(20000, 3000, 1);
  std::vector<int16_t> mixed = Noise(20000, 300, 2);
  for (size_t i = 40; i < mixed.size(); ++i) mixed[i] = static_cast<int16_t>(mixed[i] + reference[i - 40] / 2);
  const std::vector<int16_t> whole = Run(reference.data(), mixed, mixed.size(), 4096);
  EXPECT_EQ(whole.size(), mixed.size());
  std::mt19937 random(5);
  for (int32_t room : {4096, 1000, 7}) {
    SCOPED_TRACE(room);
    EraserStateReset(state_);
    EXPECT_EQ(Run(reference.data(), mixed, 700, room, &random), whole);
  }
}

// A null reference and a reference of zeros must give identical output, not just similar output.
TEST_P(EraserTest, ZeroReferenceSubtractsNothing) {
  ASSERT_TRUE(Make(OriginalConfig(GetParam())));
  const std::vector<int16_t> mixed = Noise(12000, 2000, 3);
  const std::vector<int16_t> zeros(mixed.size(), 0);
  const std::vector<int16_t> with_null = Run(nullptr, mixed, mixed.size(), 4096);
  EraserStateReset(state_);
  EXPECT_EQ(Run(zeros.data(), mixed, mixed.size(), 4096), with_null);
  // Past the primed hop the overlap-added Hann frames give the mixed signal back; the int16
  // FFTs round in every stage, so fixed point keeps less.
  ASSERT_EQ(with_null.size(), mixed.size());
  std::vector<int16_t> error(mixed.size());
  for (size_t i = 0; i < mixed.size(); ++i) error[i] = static_cast<int16_t>(with_null[i] - mixed[i]);
  // 12000 samples hold 10 full frames, since 2048 + 9 * 1024 = 11264 fits and one more hop does
  // not. Each frame completes one hop, so output from 10240 on comes from the flush and is left
  // out.
  const size_t end = 10 * 1024;
  const double floor = GetParam() == kEraserDataFloat ? 1e-3 : 2e-2;
  EXPECT_LT(Energy(error, 1024, end), floor * Energy(mixed, 1024, end));
}

TEST_P(EraserTest, RemovesAnEchoThatFollowsTheReferenceInEveryBin) {
  ASSERT_TRUE(Make(OriginalConfig(GetParam())));
  const std::vector<int16_t> reference = Noise(16384, 4000, 4);
  std::vector<int16_t> mixed(reference.size());
  for (size_t i = 0; i < mixed.size(); ++i) mixed[i] = static_cast<int16_t>(reference[i] / 2);
  const std::vector<int16_t> out = Run(reference.data(), mixed, mixed.size(), 4096);
  // After the primed first hop the estimate C / P is the echo gain in every bin.
  const size_t begin = 2048;
  // 16384 samples hold 15 frames and so 15 processed hops; stopping at 14 keeps the flushed tail
  // out of the sum. The limits below mean 40 dB of removal for float and 20 dB for fixed point.
  const size_t end = 14 * 1024;
  const double floor = GetParam() == kEraserDataFloat ? 1e-4 : 1e-2;
  EXPECT_LT(Energy(out, begin, end), floor * Energy(mixed, begin, end));
}

// Fixed point erases as well as float, within 3 dB: on a room (noise through a short
// decaying response, near-end noise 40 dB down) and on a loud tone, whose bins are large
// enough that R·C does not fit 32 bits.
using EraserPrecisionTest = EraserTest;

// Uses TEST_F under its own suite name because it runs both data types in one body and never calls
// GetParam().
TEST_F(EraserPrecisionTest, OriginalFixedPointStaysWithinThreeDecibelsOfFloat) {
  const size_t total = 16000 * 4;
  struct Scene {
    const char* name;
    std::vector<int16_t> reference, mixed;
  };
  std::vector<Scene> scenes(2);
  scenes[0].name = "room";
  scenes[0].reference = Noise(total, 3000, 11);
  scenes[0].mixed = Noise(total, 30, 12);
  const double response[4] = {0.6, -0.3, 0.15, -0.07};
  for (size_t t = 0; t < total; ++t) {
    double echo = scenes[0].mixed[t];
    for (size_t k = 0; k < 4; ++k) {
      // The taps sit at delays of 0, 11, 22 and 33 samples. The comparison keeps the unsigned
      // index t - 11 * k from wrapping at the start of the signal.
      if (t >= 11 * k) echo += response[k] * scenes[0].reference[t - 11 * k];
    }
    scenes[0].mixed[t] = static_cast<int16_t>(std::clamp(echo, -32768.0, 32767.0));
  }
  scenes[1].name = "loud tone";
  scenes[1].reference.resize(total);
  scenes[1].mixed = Noise(total, 30, 13);
  for (size_t t = 0; t < total; ++t) {
    scenes[1].reference[t] = static_cast<int16_t>(30000 * std::sin(0.0625 * static_cast<double>(t)));
    // No clamp is needed: half the tone is at most 15000, which leaves ample room for noise of
    // deviation 30.
    scenes[1].mixed[t] = static_cast<int16_t>(scenes[1].mixed[t] + scenes[1].reference[t] / 2);
  }
  for (const Scene& scene : scenes) {
    SCOPED_TRACE(scene.name);
    // Indexed by the data type constants themselves, so these must be 0 and 1.
    double erle_db[2] = {};
    for (int32_t data_type : {kEraserDataFloat, kEraserDataFixed}) {
      ASSERT_TRUE(Make(OriginalConfig(data_type)));
      const std::vector<int16_t> out = Run(scene.reference.data(), scene.mixed, 4096, 4096);
      const size_t begin = 4096, end = total - 4096;
      erle_db[data_type] = 10 * std::log10(Energy(scene.mixed, begin, end) / Energy(out, begin, end));
      RecordProperty(std::string(scene.name) + (data_type == kEraserDataFixed ? " fixed" : " float"),
                     std::to_string(erle_db[data_type]));
    }
    // Without this floor the relative check below would pass when both versions erase equally
    // badly.
    EXPECT_GT(erle_db[kEraserDataFloat], 20.0);
    EXPECT_GT(erle_db[kEraserDataFixed], erle_db[kEraserDataFloat] - 3.0);
  }
}

TEST_P(EraserTest, OutputSaturatesInsteadOfWrapping) {
  ASSERT_TRUE(Make(OriginalConfig(GetParam())));
  const std::vector<int16_t> mixed(8192, -32768);
  const std::vector<int16_t> out = Run(nullptr, mixed, mixed.size(), 4096);
  // A sum below -32768 that wrapped would come out positive, so the sign check catches it. The
  // minimum check after it rules out an output that is merely near zero. 8192 samples give 7
  // processed hops, hence the end at 7 * 1024.
  for (size_t i = 1024; i < 7 * 1024; ++i) ASSERT_LE(out[i], 0) << i;
  EXPECT_LT(*std::min_element(out.begin() + 1024, out.begin() + 7 * 1024), -32000);
}

TEST_P(EraserTest, FlushBeforeTheFirstFrameGivesTheMixedSamples) {
  ASSERT_TRUE(Make(OriginalConfig(GetParam())));
  const std::vector<int16_t> mixed = Noise(1500, 3000, 6);
  int16_t unused[8];
  int32_t taken = 0;
  // 1500 pairs are fewer than the 2048 of a frame, so they are all buffered and nothing is
  // written.
  EXPECT_EQ(EraserProcess(nullptr, mixed.data(), 1500, data_, state_, unused, 8, &taken), 0);
  EXPECT_EQ(taken, 1500);
  std::vector<int16_t> out(2048);
  ASSERT_EQ(EraserFlush(true, true, data_, state_, out.data(), 2048), 1500);
  std::vector<int16_t> window(2048);
  FillHannWindow(2048, kWindowQ12, window.data(), false);
  for (int i = 0; i < 1024; ++i) {
    // The two products are shifted separately, as the exact comparison requires, since each shift
    // rounds down. With both weights at 2048, a sample of -3 gives -6144 >> 12 = -2 twice, so -4
    // and not -3.
    const int16_t primed = static_cast<int16_t>(mixed[i] * window[1023 + i] >> 12);
    const int16_t rising = static_cast<int16_t>(mixed[i] * window[i] >> 12);
    ASSERT_EQ(out[i], static_cast<int16_t>(primed + rising)) << i;
  }
  for (int i = 1024; i < 1500; ++i) ASSERT_EQ(out[i], mixed[i]) << i;
  EXPECT_EQ(EraserFlush(true, true, data_, state_, out.data(), 2048), 0);
}

// A frame processed with no output room leaves more than a hop pending; the flush then gives
// the same samples as draining first and flushing afterwards.
TEST_P(EraserTest, FlushWithMoreThanAHopPendingPairsTheAlignedMixedSamples) {
  ASSERT_TRUE(Make(OriginalConfig(GetParam())));
  const std::vector<int16_t> mixed = Noise(2500, 2000, 11);
  std::vector<int16_t> drained(4096);
  int32_t taken = 0;
  int32_t written = EraserProcess(nullptr, mixed.data(), 2500, data_, state_, drained.data(), 4096, &taken);
  // The call stops at the 2048 pairs of the first frame and leaves 452 untaken. Neither pass
  // offers these again, so both end with 2048 samples: here one hop from the call and one from the
  // flush.
  ASSERT_EQ(written, 1024);
  ASSERT_EQ(taken, 2048);
  written += EraserFlush(true, true, data_, state_, drained.data() + written, 4096 - written);
  drained.resize(static_cast<size_t>(written));

  EraserStateReset(state_);
  std::vector<int16_t> pending(4096);
  ASSERT_EQ(EraserProcess(nullptr, mixed.data(), 2500, data_, state_, pending.data(), 0, &taken), 0);
  ASSERT_EQ(state_->clean_sample_buffer_used, 2048);
  pending.resize(static_cast<size_t>(EraserFlush(true, true, data_, state_, pending.data(), 4096)));
  EXPECT_EQ(pending, drained);
  EXPECT_EQ(pending.size(), 2048u);
}

TEST_P(EraserTest, ShortCallTakesEverythingAndWritesNothing) {
  ASSERT_TRUE(Make(OriginalConfig(GetParam())));
  const std::vector<int16_t> mixed = Noise(3000, 1000, 7);
  int16_t out[4096];
  int32_t taken = 0;
  EXPECT_EQ(EraserProcess(nullptr, mixed.data(), 2047, data_, state_, out, 4096, &taken), 0);
  EXPECT_EQ(taken, 2047);
  // The next pair completes the frame: one hop of output.
  EXPECT_EQ(EraserProcess(nullptr, mixed.data() + 2047, 953, data_, state_, out, 4096, &taken), 1024);
  EXPECT_EQ(taken, 1);
  // With output pending beyond one hop nothing is taken.
  EXPECT_EQ(EraserProcess(nullptr, mixed.data() + 2048, 10, data_, state_, out, 0, &taken), 0);
  EXPECT_EQ(taken, 10);
}

// The LPC eraser at 16 kHz with a 512-sample window, solving every `update_rate` updates.
EraserConfig LpcConfig(int32_t data_type, int32_t update_rate) {
  // 32 ms at 16 kHz is 512 samples. Lags 0 to 2 are three values, as many as an order-3 predictor
  // needs.
  EraserConfig config = OriginalConfig(data_type, 32);
  config.eraser_type = kEraserTypeLpc;
  SubbandEraserConfig& s = config.additional_config.lpc.subband_eraser_config;
  s.cross_correlation_config.max_lag = 2;
  s.cross_correlation_config.forgetting_factor = 0.99f;
  s.predictor_order = 3;
  s.update_rate = update_rate;
  return config;
}

TEST_P(EraserTest, LpcEraserLearnsAnEchoSpreadOverFrames) {
  ASSERT_TRUE(Make(LpcConfig(GetParam(), 5)));
  const size_t total = 160000;
  const std::vector<int16_t> reference = Noise(total, 4000, 8);
  const std::vector<int16_t> near = Noise(total, 20, 9);
  std::vector<int16_t> mixed(total);
  for (size_t i = 0; i < total; ++i) {
    // The second path is 300 samples late, more than the 256-sample hop, so one frame alone cannot
    // explain it. The sum fits int16_t: at full scale the echo is at most 16384 + 8192.
    const int32_t echo = reference[i] / 2 + (i >= 300 ? reference[i - 300] / 4 : 0);
    mixed[i] = static_cast<int16_t>(echo + near[i]);
  }
  const std::vector<int16_t> out = Run(reference.data(), mixed, 4096, 4096);
  // Over the last second the echo is at least 15 dB down (both measure about 20 dB).
  const double erle_db = 10 * std::log10(Energy(mixed, total - 16000, total) / Energy(out, total - 16000, total));
  RecordProperty("erle_db", std::to_string(erle_db));
  EXPECT_GT(erle_db, 15.0);
  // The first four frames, before the first solve is used, pass the mixed signal through:
  // square-root Hann analysis and synthesis windows overlap-add to 1.
  const double early = Energy(out, 256, 1024) / Energy(mixed, 256, 1024);
  EXPECT_NEAR(early, 1.0, 0.05);
  // Chunking does not change the LPC output either.
  EraserStateReset(state_);
  std::mt19937 random(10);
  EXPECT_EQ(Run(reference.data(), mixed, 999, 333, &random), out);
}

INSTANTIATE_TEST_SUITE_P(DataTypes, EraserTest, ::testing::Values(kEraserDataFloat, kEraserDataFixed),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return info.param == kEraserDataFloat ? std::string("Float") : std::string("Fixed");
                         });

// Both configs pass the data allocation and are refused only by the state allocation, which
// returns null and logs the reason. A support of 0 ms gives an empty window. Clearing the log
// first keeps lines from earlier tests from satisfying the checks.
TEST(EraserAllocTest, RefusesTooFewBinsAndAnOrderAboveTheLags) {
  platform_testing::ClearLogRecords();
  Arena arena;
  ASSERT_TRUE(ArenaInitHeap(&arena));
  EraserConfig tiny = OriginalConfig(kEraserDataFloat, 0);
  const EraserData* data = EraserDataAlloc(EchoCancellerParams{16000}, &tiny, nullptr, &arena);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(EraserStateAlloc(data, nullptr, &arena), nullptr);
  EXPECT_THAT(voxlet_testing::LogLines("voxlet"), Contains(HasSubstr("frame_size")));
  EraserConfig lpc = OriginalConfig(kEraserDataFixed);
  lpc.eraser_type = kEraserTypeLpc;
  lpc.additional_config.lpc.subband_eraser_config.predictor_order = 3;
  const EraserData* lpc_data = EraserDataAlloc(EchoCancellerParams{16000}, &lpc, nullptr, &arena);
  ASSERT_NE(lpc_data, nullptr);
  EXPECT_EQ(EraserStateAlloc(lpc_data, nullptr, &arena), nullptr);
  EXPECT_THAT(voxlet_testing::LogLines("voxlet"), Contains(HasSubstr("predictor_order 3 does not fit max_lag 0")));
  ArenaRelease(&arena);
}

}  // namespace
}  // namespace voxlet
