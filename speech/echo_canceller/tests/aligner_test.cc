/*
 * Checks the aligner on synthetic 16 kHz signals: seeded noise serves as the reference, a delayed
 * and scaled copy with noise of its own as the mixed stream, and the delay found must equal the
 * one put in. A test calls Make to build the data, state and result, then passes samples through
 * Feed or directly to AlignerProcess and reads result_ and state_. The other tests cover inputs
 * that must not latch, the exact threshold, the derivation of bits from samples and the mode
 * without sliding.
 */
#include "speech/echo_canceller/aligner.h"

#include <android/log_testing.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "speech/echo_canceller/echo_canceller_data.h"
#include "speech/testing/log_lines.h"

namespace voxlet {
namespace {

using ::testing::Contains;

// Windows and step are in milliseconds, so at 16 samples per millisecond 200 means 3200 samples. A
// latch of 1.0 corresponds to a confidence of 32768, which makes 0.14 about 4587 and puts 2.0 out
// of reach.
struct Windows {
  int32_t min_reference_ms;
  int32_t max_reference_ms;
  int32_t min_mixed_ms;
  int32_t max_mixed_ms;
  int32_t step_ms;
  int32_t slide;
  float latch;
};

class AlignerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Records of earlier tests are dropped, so the log checks below can only match lines written
    // by their own test.
    platform_testing::ClearLogRecords();
    ASSERT_TRUE(ArenaInitHeap(&arena_));
  }
  void TearDown() override { ArenaRelease(&arena_); }

  // May be called again within a test to start over with a new state and result; the earlier ones
  // stay in the arena until TearDown. AlignerConfig takes the latch before the step and slide,
  // unlike Windows.
  bool Make(const Windows& w) {
    AlignerConfig config{w.min_reference_ms, w.max_reference_ms, w.min_mixed_ms, w.max_mixed_ms,
                         w.latch, w.step_ms, w.slide};
    data_ = AlignerDataAlloc(EchoCancellerParams{16000}, &config, nullptr, &arena_);
    if (data_ == nullptr) return false;
    state_ = AlignerStateAlloc(data_, nullptr, &arena_);
    result_ = InitialAlignerResult();
    return state_ != nullptr;
  }

  // Feeds both streams in 10 ms blocks until an attempt latches or the input ends; returns
  // the number of attempts.
  int Feed(const std::vector<int16_t>& reference, const std::vector<int16_t>& mixed) {
    size_t r = 0, m = 0;
    int attempts = 0;
    while (state_->latched == 0 && (r < reference.size() || m < mixed.size())) {
      // When one stream has run out its count is 0, and the other goes on alone.
      const int32_t rn = static_cast<int32_t>(std::min<size_t>(160, reference.size() - r));
      const int32_t mn = static_cast<int32_t>(std::min<size_t>(160, mixed.size() - m));
      int32_t rt = 0, mt = 0;
      attempts += AlignerProcess(reference.data() + r, rn, mixed.data() + m, mn, data_, state_, &result_, &rt, &mt);
      // Guarantees that the loop ends: without the skip, a block of which nothing is taken would
      // be offered again forever. If only one stream is taken, the other keeps its place and is
      // offered again.
      if (rt == 0 && mt == 0 && rn + mn > 0 && state_->latched == 0) {
        // A stream that is not needed now is skipped forward, as its buffered copy would be.
        r += static_cast<size_t>(rn);
        m += static_cast<size_t>(mn);
      }
      r += static_cast<size_t>(rt);
      m += static_cast<size_t>(mt);
    }
    return attempts;
  }

  Arena arena_;
  AlignerData* data_ = nullptr;
  AlignerState* state_ = nullptr;
  AlignerResult result_{};
};

// The same seed repeats the same samples within a build, so a test can derive several signals from
// one reference. The clamp comes before the cast because a double outside the int16_t range must
// not be converted.
std::vector<int16_t> AlignerNoise(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> normal(0.0, 3000.0);
  std::vector<int16_t> x(count);
  for (int16_t& v : x) v = static_cast<int16_t>(std::clamp(normal(random), -32768.0, 32767.0));
  return x;
}

// mixed[t] = gain * reference[t - lag] plus noise.
std::vector<int16_t> Echo(const std::vector<int16_t>& reference, int lag, double gain, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, 100.0);
  std::vector<int16_t> mixed(reference.size());
  for (size_t t = 0; t < mixed.size(); ++t) {
    // The first lag samples hold noise only. The comparison also keeps t - lag from wrapping
    // around as an unsigned index.
    const double echo = t >= static_cast<size_t>(lag) ? gain * reference[t - static_cast<size_t>(lag)] : 0.0;
    mixed[t] = static_cast<int16_t>(std::clamp(echo + noise(random), -32768.0, 32767.0));
  }
  return mixed;
}

TEST_F(AlignerTest, FindsKnownDelaysWithSlidingWindows) {
  // The 200 ms and 150 ms windows differ by 50 ms, which is 800 samples, and all three lags lie
  // below that. Each round calls Make again, as a latched state takes no more input.
  for (int lag : {37, 480, 700}) {
    SCOPED_TRACE(lag);
    ASSERT_TRUE(Make({200, 200, 150, 150, 50, 1, 0.14f}));
    const std::vector<int16_t> reference = AlignerNoise(16000, 1);
    Feed(reference, Echo(reference, lag, 0.5, 2));
    ASSERT_EQ(result_.latched, 1);
    EXPECT_EQ(result_.estimated_lag, lag);
    EXPECT_GE(result_.confidence, data_->latch_threshold);
  }
}

TEST_F(AlignerTest, FindsA150MsDelayWithTheDefaults) {
  ASSERT_TRUE(Make({1200, 1200, 900, 900, 100, 1, 0.14f}));
  EXPECT_EQ(state_->reference_fft_state[0].fft_size, 65536);
  const std::vector<int16_t> reference = AlignerNoise(48000, 3);
  // 2400 samples are 150 ms at 16 kHz, within the 300 ms by which the two windows differ.
  Feed(reference, Echo(reference, 2400, 0.3, 4));
  ASSERT_EQ(result_.latched, 1);
  EXPECT_EQ(result_.estimated_lag, 2400);
}

// The confidence at the peak against a direct count of agreeing minus disagreeing bits.
TEST_F(AlignerTest, ConfidenceMatchesADirectCorrelationOfTheBits) {
  ASSERT_TRUE(Make({64, 64, 32, 32, 16, 1, 2.0f}));  // never latches
  const std::vector<int16_t> reference = AlignerNoise(1024, 5);
  const std::vector<int16_t> mixed = Echo(reference, 100, 1.0, 6);
  int32_t rt = 0, mt = 0;
  ASSERT_EQ(AlignerProcess(reference.data(), 1024, mixed.data(), 1024, data_, state_, &result_, &rt, &mt), 1);
  ASSERT_EQ(rt, 1024);
  ASSERT_EQ(mt, 1024);
  // Bits of the last 1024 reference and mixed samples (the first bit compares with 0).
  const auto to_bits = [](const std::vector<int16_t>& x) {
    std::vector<int> bits;
    int16_t previous = 0;
    for (int16_t v : x) {
      // An equal sample counts as rising, the same rule ConstantInputGivesRisingBits expects of
      // the aligner. Using 1 and -1 makes a product 1 for agreement and -1 for disagreement.
      bits.push_back(previous <= v ? 1 : -1);
      previous = v;
    }
    return bits;
  };
  const std::vector<int> rb = to_bits(reference);
  const std::vector<int> mb = to_bits(mixed);
  const std::vector<int> mixed_window(mb.end() - 512, mb.end());
  ASSERT_EQ(result_.estimated_lag, 100);
  int agree = 0;
  // The mixed window starts at sample 512 and is paired with reference bit 1024 - 512 - 100 = 412,
  // exactly the sample it echoes. If all 512 bits agreed, the confidence would be 32768.
  for (size_t t = 0; t < mixed_window.size(); ++t) agree += mixed_window[t] * rb[rb.size() - 512 - 100 + t];
  const double direct = 32768.0 * agree / 512;
  EXPECT_NEAR(result_.confidence, direct, 0.1 * direct);
}

TEST_F(AlignerTest, EdgeCases) {
  // D = 1: not enough extra reference.
  ASSERT_TRUE(Make({1, 1, 1, 1, 1, 1, 0.14f}));
  ASSERT_EQ(data_->min_reference_samples, 16u);
  const std::vector<int16_t> x = AlignerNoise(64, 7);
  int32_t rt = 0, mt = 0;
  // 16 reference bits and 16 mixed: D = 0.
  EXPECT_EQ(AlignerProcess(x.data(), 16, x.data(), 16, data_, state_, &result_, &rt, &mt), 1);
  EXPECT_THAT(voxlet_testing::LogLines("voxlet"),
              Contains("There is not enough extra reference signal (compared to the mixed signal) to compute an "
                       "alignment.\n"));
  EXPECT_EQ(result_.estimated_lag, 0);
  EXPECT_EQ(result_.confidence, 0);
  EXPECT_EQ(result_.peak_correlation_index, 0);  // unchanged by this failure
}

TEST_F(AlignerTest, PeakAtLagZeroIsRejected) {
  ASSERT_TRUE(Make({200, 200, 150, 150, 50, 1, 0.14f}));
  const std::vector<int16_t> reference = AlignerNoise(12000, 8);
  // Identical streams have their true match at lag 0. More than three attempts show that the
  // rejection repeats as the windows slide, and the index of -1 tells it from the failure in
  // EdgeCases, which leaves 0.
  EXPECT_GT(Feed(reference, reference), 3);
  EXPECT_EQ(result_.latched, 0);
  EXPECT_EQ(result_.peak_correlation_index, -1);
  EXPECT_EQ(result_.confidence, 0);
  EXPECT_EQ(result_.estimated_lag, 0);
}

TEST_F(AlignerTest, ConstantInputGivesRisingBits) {
  ASSERT_TRUE(Make({200, 200, 150, 150, 50, 1, 2.0f}));
  const std::vector<int16_t> constant(3200, 5);
  int32_t taken_reference = 0, taken_mixed = 0;
  AlignerProcess(constant.data(), 3200, constant.data(), 3200, data_, state_, &result_, &taken_reference,
                 &taken_mixed);
  // The first 5 rises from the initial 0 and the others equal their predecessor, so every bit is
  // 1.
  for (uint32_t i = 0; i < 3200; ++i) ASSERT_EQ(state_->reference_bit_buffer.buffer[i], 1u) << i;
  AlignerStateReset(state_);
  const int16_t negative = -1;
  int32_t rt = 0, mt = 0;
  AlignerProcess(&negative, 1, &negative, 1, data_, state_, &result_, &rt, &mt);
  EXPECT_EQ(state_->reference_bit_buffer.buffer[0], 0u);  // -1 fell from 0
}

// Constant input, digital silence included, holds no timing: whatever the int16 FFT's rounding
// makes of the flat correlation, no lag may latch, in either stream and with either window
// set-up.
TEST_F(AlignerTest, ConstantOrSilentInputLatchesNoLag) {
  const Windows windows[] = {{200, 200, 150, 150, 50, 1, 0.14f}, {1200, 1200, 900, 900, 100, 1, 0.14f}};
  const std::vector<int16_t> noise = AlignerNoise(16000 * 4, 12);
  struct Case {
    const char* name;
    std::vector<int16_t> reference;
    std::vector<int16_t> mixed;
  };
  // A constant stream turns into equal bits after its first sample, whatever its level: -7 falls
  // from 0 once and then counts as rising. The last two cases pair such a flat stream with noise.
  const Case cases[] = {
      {"silence", std::vector<int16_t>(noise.size(), 0), std::vector<int16_t>(noise.size(), 0)},
      {"positive constant", std::vector<int16_t>(noise.size(), 5), std::vector<int16_t>(noise.size(), 5)},
      {"negative constant", std::vector<int16_t>(noise.size(), -7), std::vector<int16_t>(noise.size(), -7)},
      {"full scale", std::vector<int16_t>(noise.size(), 32767), std::vector<int16_t>(noise.size(), -32768)},
      {"silent reference", std::vector<int16_t>(noise.size(), 0), noise},
      {"silent mixed", noise, std::vector<int16_t>(noise.size(), 0)},
  };
  for (const Windows& w : windows) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", reference window " << w.min_reference_ms << " ms");
      ASSERT_TRUE(Make(w));
      // Without this check a run that never made an attempt would pass the expectations below.
      EXPECT_GT(Feed(c.reference, c.mixed), 3);
      EXPECT_EQ(result_.latched, 0) << "lag " << result_.estimated_lag;
      EXPECT_EQ(result_.confidence, 0);
      EXPECT_EQ(result_.peak_correlation_index, -1);
    }
  }
}

TEST_F(AlignerTest, ConfidenceEqualToTheThresholdLatches) {
  ASSERT_TRUE(Make({200, 200, 150, 150, 50, 1, 2.0f}));
  const std::vector<int16_t> reference = AlignerNoise(3200, 9);
  const std::vector<int16_t> mixed = Echo(reference, 300, 0.5, 10);
  int32_t rt = 0, mt = 0;
  ASSERT_EQ(AlignerProcess(reference.data(), 3200, mixed.data(), 3200, data_, state_, &result_, &rt, &mt), 1);
  const int32_t confidence = result_.confidence;
  ASSERT_GT(confidence, 0);
  EXPECT_EQ(result_.latched, 0);
  // The first run measures the confidence with a latch out of reach, and the second repeats the
  // same samples with exactly that value as threshold. Dividing by 32768, a power of two, loses
  // nothing in a float, and the next assertion confirms it.
  ASSERT_TRUE(Make({200, 200, 150, 150, 50, 1, static_cast<float>(confidence) / 32768.0f}));
  ASSERT_EQ(data_->latch_threshold, confidence);
  ASSERT_EQ(AlignerProcess(reference.data(), 3200, mixed.data(), 3200, data_, state_, &result_, &rt, &mt), 1);
  EXPECT_EQ(result_.latched, 1);
  // A call after latching takes nothing.
  EXPECT_EQ(AlignerProcess(reference.data(), 10, mixed.data(), 10, data_, state_, &result_, &rt, &mt), 0);
  EXPECT_EQ(rt + mt, 0);
  EXPECT_THAT(voxlet_testing::LogLines("voxlet"), Contains("Can't align after latching.\n"));
}

TEST_F(AlignerTest, WithoutSlidingTheReferenceIsTakenOnce) {
  ASSERT_TRUE(Make({200, 200, 150, 150, 50, 0, 2.0f}));
  const std::vector<int16_t> reference = AlignerNoise(16000, 11);
  int32_t rt = 0, mt = 0;
  // The offset moves on by 800 whatever was taken, giving 20 blocks. The reference count must stop
  // at 3200, its 200 ms window, while the mixed count grows past 10000.
  for (size_t offset = 0; offset + 800 <= reference.size(); offset += 800) {
    AlignerProcess(reference.data() + offset, 800, reference.data() + offset, 800, data_, state_, &result_, &rt, &mt);
  }
  EXPECT_EQ(state_->reference_count, 3200u);
  EXPECT_GT(state_->mixed_count, 10000u);
}

}  // namespace
}  // namespace voxlet
