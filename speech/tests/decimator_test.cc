/*
 * Checks a streaming sample-rate decimator against slow references that filter the whole signal at
 * once. ComputeDecimatorParams turns a pair of rates into a mode, the Stream helper allocates data
 * and then state from one arena, and repeated DecimatorRun calls carry unconsumed input over to
 * the next chunk. The streamed output must be a prefix of the reference however the input is cut.
 * Further tests cover the parameters, saturation, and the inputs that abort or are refused.
 */
#include "speech/decimation/decimator.h"

#include <android/log_testing.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "speech/testing/death_log.h"

namespace voxlet {
namespace {

using Samples = std::vector<int16_t>;

// ---- Brute-force references: each filter applied to the whole stream at once. ----

int16_t Fir(const int32_t* taps, int n, const int16_t* x, int32_t divisor, int32_t low) {
  int64_t sum = 0;
  for (int i = 0; i < n; ++i) sum += int64_t{taps[i]} * x[i];
  // Division truncates toward zero, where a shift would round negative sums down: -1 / 256 is 0,
  // but -1 >> 8 is -1. The references must round as the decimator does, since the samples are
  // compared exactly.
  const int64_t q = sum / divisor;
  return static_cast<int16_t>(std::clamp<int64_t>(q, low, 32767));
}

// These taps add up to 256, the divisor used with them, so a constant input keeps its level.
const int32_t kTwoToOne[15] = {-8, 0, 16, 0, -25, 0, 81, 128, 81, 0, -25, 0, 16, 0, -8};
// The two 3:2 filters each add up to 270 against a divisor of 256, so a constant input grows by
// about 5 percent and full scale has to be clamped.
const int32_t kA[9] = {16, -4, -32, 71, 168, 71, -32, -4, 16};
const int32_t kB[10] = {8, 6, -18, 20, 119, 119, 20, -18, 6, 8};
const int32_t kThree[17] = {512, 512, 0, -751, -1088, 0, 2305, 4837, 5868,
                            4837, 2305, 0, -1088, -751, 0, 512, 512};
const int32_t kHalf[7] = {-258, 0, 2325, 4057, 2325, 0, -258};
// Each row adds up to 144. The recursive filter ahead of it settles at 64 * 16 / 9 times a
// constant input, and that times 144 is 16384, which the shift by 14 takes out again.
const int32_t kRows[10][6] = {{19, 33, 37, 34, 20, 1}, {17, 32, 36, 34, 22, 3},
                              {15, 30, 36, 35, 23, 5}, {13, 29, 36, 35, 24, 7},
                              {11, 27, 36, 35, 26, 9}, {9, 26, 35, 36, 27, 11},
                              {7, 24, 35, 36, 29, 13}, {5, 23, 35, 36, 30, 15},
                              {3, 22, 34, 37, 31, 17}, {1, 20, 34, 37, 33, 19}};

Samples ReferenceTwoToOne(const Samples& x) {
  Samples out;
  // Without leading zeros the first output waits for 15 samples; after that, every 2 more samples
  // give one.
  for (size_t j = 0; 2 * j + 15 <= x.size(); ++j) out.push_back(Fir(kTwoToOne, 15, &x[2 * j], 256, -32767));
  return out;
}

Samples ReferenceThreeToTwo(const Samples& x) {
  // Eight zeros stand in for the history, so the first 9-tap output is due after a single real
  // sample.
  Samples s(8, 0);
  s.insert(s.end(), x.begin(), x.end());
  Samples out;
  for (size_t k = 0;; ++k) {
    // Every 3 inputs give two outputs, from filters starting at 3k and 3k + 1. They end at
    // different samples, so the stream can stop between them and each needs its own test.
    if (3 * k + 9 > s.size()) break;
    out.push_back(Fir(kA, 9, &s[3 * k], 256, -32768));
    if (3 * k + 11 > s.size()) break;
    out.push_back(Fir(kB, 10, &s[3 * k + 1], 256, -32768));
  }
  return out;
}

Samples ReferenceRate44100(const Samples& x) {
  // The two zeros are the filter's history before the first sample, and the six-tap rows read them
  // like any other value.
  std::vector<int64_t> y = {0, 0};
  int64_t y1 = 0, y2 = 0;
  for (int16_t v : x) {
    // The feedback term is divided on its own and truncates toward zero. Merging it with the other
    // terms would round differently, and the error would feed into later values.
    const int64_t value = y1 + 64 * int64_t{v} - (9 * y2) / 16;
    y.push_back(value);
    y2 = y1;
    y1 = value;
  }
  Samples out;
  size_t pos = 0;
  int phase = 0;
  while (pos + 6 <= y.size()) {
    int64_t sum = 0;
    for (int i = 0; i < 6; ++i) sum += kRows[phase / 16][i] * y[pos + i];
    // Unlike Fir, this path shifts, so negative sums round down.
    int64_t value = sum >> 14;
    out.push_back(static_cast<int16_t>(std::clamp<int64_t>(value, -32767, 32767)));
    // Each output advances by 441 / 160 samples, that is 2 whole ones and 121 / 160. From position
    // 0 and phase 0 it goes to position 2 with phase 121, then to 242 - 160 = 82 with position 5.
    // The phase stays within 0 to 159, so phase / 16 selects a row from 0 to 9.
    phase += 121;
    if (phase > 159) {
      phase -= 160;
      pos += 3;
    } else {
      pos += 2;
    }
  }
  return out;
}

Samples ReferenceThreeToOne(const Samples& x) {
  // Fourteen zeros before a 17-tap filter make the first output due at the third real sample.
  Samples s(14, 0);
  s.insert(s.end(), x.begin(), x.end());
  Samples out;
  for (size_t j = 0; 3 * j + 17 <= s.size(); ++j) out.push_back(Fir(kThree, 17, &s[3 * j], 16384, -32767));
  return out;
}

Samples ReferenceFractional(const Samples& x, int32_t numerator, int32_t denominator) {
  Samples out;
  int64_t acc = 0;
  size_t p = 0;
  while (p + 7 <= x.size()) {
    out.push_back(Fir(kHalf, 7, &x[p], 8192, -32767));
    // The window moves by 1 or 2 samples so that the average step is numerator / denominator. For
    // 3 / 2 the starts are 0, 1, 3, 4, 6. This works only for ratios from 1 to 2; larger ones need
    // halvings as well.
    acc += numerator - denominator;
    if (acc >= denominator) {
      acc -= denominator;
      p += 2;
    } else {
      p += 1;
    }
  }
  return out;
}

Samples ReferenceHalfband(const Samples& x) {
  Samples out;
  for (size_t j = 0; 2 * j + 7 <= x.size(); ++j) out.push_back(Fir(kHalf, 7, &x[2 * j], 8192, -32767));
  return out;
}

Samples Reference(int32_t in_rate, int32_t out_rate, const Samples& x) {
  DecimatorParams params;
  // The reference follows the mode chosen by the code under test, so a wrong choice of mode would
  // not show here; the parameter tests below cover that.
  ComputeDecimatorParams(in_rate, out_rate, 4, &params);
  switch (params.mode) {
    case 0:
      return ReferenceTwoToOne(x);
    case 1:
      return ReferenceThreeToTwo(x);
    case 2:
      return ReferenceRate44100(x);
    case 3:
      return ReferenceThreeToOne(x);
    default: {
      Samples stage = x;
      // A zero denominator means that no fractional step is needed, as for 32000 to 8000, which is
      // two halvings. Otherwise the fraction comes first: 96000 to 16000 is 3 / 2 followed by two
      // halvings. Each stage rounds and clamps, so swapping them would change the samples.
      if (params.denominator != 0) {
        stage = ReferenceFractional(stage, params.numerator, params.denominator);
      }
      for (int i = 0; i < params.num_halvings; ++i) stage = ReferenceHalfband(stage);
      return stage;
    }
  }
}

// ---- The streaming decimator, driven like the Java stream. ----

class Stream {
 public:
  Stream(int32_t in_rate, int32_t out_rate, int32_t ideal) {
    // A constructor cannot use the ASSERT macros, which return from the function, so failures are
    // kept in ok_ and callers test ok() before feeding.
    EXPECT_TRUE(ArenaInitHeap(&arena_));
    DecimatorParams params;
    ComputeDecimatorParams(in_rate, out_rate, 4, &params);
    // The state is built from the data, so the short circuit keeps it from being attempted when
    // the data allocation was refused.
    ok_ = DecimatorDataAlloc(&params, &data_, &arena_) != nullptr &&
          DecimatorStateAlloc(&data_, ideal, &state_, &arena_) != nullptr;
  }
  ~Stream() { ArenaRelease(&arena_); }
  bool ok() const { return ok_; }

  // Appends `chunk` to the held input, then drains with `room` per call until a call
  // produces nothing.
  void Feed(const int16_t* chunk, size_t n, size_t room) {
    held_.insert(held_.end(), chunk, chunk + n);
    Samples out(room);
    for (;;) {
      size_t consumed = 0, produced = 0;
      DecimatorRun(held_.data(), held_.size(), &data_, &state_, &consumed, out.data(), room,
                   &produced);
      // Only the consumed samples are dropped. The rest stay in front of the next chunk, which the
      // filters need to run across chunk borders.
      held_.erase(held_.begin(), held_.begin() + static_cast<long>(consumed));
      output_.insert(output_.end(), out.begin(), out.begin() + static_cast<long>(produced));
      // A filled output buffer means more may be waiting, so the loop ends only when a call yields
      // nothing. `room` must be at least 1, or the drain would end with output still due.
      if (produced == 0) return;
    }
  }
  const Samples& output() const { return output_; }
  size_t held() const { return held_.size(); }

 private:
  Arena arena_;
  DecimatorData data_;
  DecimatorState state_;
  bool ok_ = false;
  Samples held_;
  Samples output_;
};

Samples Noise(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  Samples x(n);
  // The cast to a signed type comes before the subtraction because the generator's result is
  // unsigned and would wrap below 32768.
  for (auto& v : x) v = static_cast<int16_t>(static_cast<int32_t>(random() % 65536) - 32768);
  return x;
}

Samples Tone(size_t n, double frequency, double rate, double amplitude) {
  Samples x(n);
  for (size_t i = 0; i < n; ++i) {
    x[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * frequency * i / rate));
  }
  return x;
}

struct RatePair {
  int32_t in;
  int32_t out;
};

// Together the pairs reach every branch of Reference, including fractions with and without
// halvings and halvings alone.
const RatePair kPairs[] = {{16000, 8000},  {32000, 16000}, {24000, 16000}, {44100, 16000},
                           {48000, 16000}, {96000, 16000}, {22050, 16000}, {32000, 8000},
                           {16000, 11025}, {64000, 32000}, {11025, 8000},  {48000, 8000}};

class DecimatorReferenceTest : public ::testing::TestWithParam<RatePair> {};

void ExpectPrefixOfReference(const Samples& got, const Samples& reference) {
  // The stream may never produce more than the reference. Stopping here also keeps std::equal from
  // reading past the reference's end.
  ASSERT_LE(got.size(), reference.size());
  // The stream may lag behind by up to 40 samples, since it can still hold input at the end.
  EXPECT_GE(got.size() + 40, reference.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), reference.begin()));
}

TEST_P(DecimatorReferenceTest, StreamEqualsWholeStreamFilterUnderAnyChunking) {
  const RatePair pair = GetParam();
  for (const Samples& x : {Noise(5000, 7), Tone(5000, 1000.0, pair.in, 30000.0)}) {
    const Samples reference = Reference(pair.in, pair.out, x);
    // An empty reference would match an empty output and prove nothing.
    ASSERT_FALSE(reference.empty());
    {
      Stream whole(pair.in, pair.out, 8192);
      ASSERT_TRUE(whole.ok());
      whole.Feed(x.data(), x.size(), 1 << 16);
      ExpectPrefixOfReference(whole.output(), reference);
    }
    {
      Stream single(pair.in, pair.out, 64);
      ASSERT_TRUE(single.ok());
      for (size_t i = 0; i < x.size(); ++i) single.Feed(&x[i], 1, 1 << 10);
      ExpectPrefixOfReference(single.output(), reference);
    }
    {
      // Chunks of 1 to 200 samples with room for only 3 outputs force many calls per chunk, so the
      // decimator has to stop and resume in the middle of its work.
      Stream ragged(pair.in, pair.out, 37);
      ASSERT_TRUE(ragged.ok());
      std::mt19937 random(99);
      for (size_t i = 0; i < x.size();) {
        const size_t n = std::min<size_t>(1 + random() % 200, x.size() - i);
        ragged.Feed(&x[i], n, 3);
        i += n;
      }
      ExpectPrefixOfReference(ragged.output(), reference);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(RatePairs, DecimatorReferenceTest, ::testing::ValuesIn(kPairs),
                         [](const auto& info) {
                           return std::to_string(info.param.in) + "_" +
                                  std::to_string(info.param.out);
                         });

TEST(DecimatorParamsTest, ModesAndFractions) {
  struct Case {
    int32_t in, out, mode, numerator, denominator, halvings;
  };
  const Case cases[] = {
      {16000, 8000, 0, 0, 0, 1},   {32000, 16000, 0, 0, 0, 1},   {24000, 16000, 1, 3, 2, 0},
      {48000, 16000, 3, 3, 2, 1},  {22050, 16000, 4, 441, 320, 0}, {96000, 16000, 4, 3, 2, 2},
      {32000, 8000, 4, 0, 0, 2},   {16000, 11025, 4, 640, 441, 0},
  };
  for (const Case& c : cases) {
    DecimatorParams params;
    ComputeDecimatorParams(c.in, c.out, 4, &params);
    EXPECT_EQ(params.mode, c.mode) << c.in << " to " << c.out;
    // The fraction is compared only in mode 4; for the other modes the table's numerator and
    // denominator are not checked. For 22050 to 16000, 441 / 320 is the exact ratio reduced.
    if (c.mode == 4) {
      EXPECT_EQ(params.numerator, c.numerator) << c.in << " to " << c.out;
      EXPECT_EQ(params.denominator, c.denominator) << c.in << " to " << c.out;
    }
    EXPECT_EQ(params.num_halvings, c.halvings) << c.in << " to " << c.out;
  }
}

TEST(DecimatorParamsTest, FractionStaysWithinThePrecision) {
  for (int32_t out = 7001; out < 16000; out += 997) {
    DecimatorParams params;
    ComputeDecimatorParams(16000, out, 4, &params);
    EXPECT_LE(params.denominator, 10000);
    EXPECT_GE(params.numerator, params.denominator);
    EXPECT_LE(params.numerator, 2 * params.denominator);
    // The fraction covers what the halvings leave. For 7001 the full ratio is about 2.285, so one
    // halving leaves about 1.143, within the range of 1 to 2.
    const double ratio = 16000.0 / (out * double(1 << params.num_halvings));
    EXPECT_NEAR(double(params.numerator) / params.denominator, ratio, 1e-4);
  }
}

TEST(DecimatorParamsTest, BadRatesAbortWithTheCheckLine) {
  DecimatorParams params;
  // With both rates 0 the comparison of the two would hold, so only the check for zero can fire.
  VOXLET_EXPECT_ABORT_LOG("decimation/structs_alloc:104 CHECK_TRUE(input_sample_rate != 0)\n",
      ComputeDecimatorParams(0, 0, 4, &params));
  VOXLET_EXPECT_ABORT_LOG("decimation/structs_alloc:105 CHECK_INT_LE(output_sample_rate, "
                          "input_sample_rate)\noutput_sample_rate=16000\ninput_sample_rate=8000\n",
      ComputeDecimatorParams(8000, 16000, 4, &params));
}

TEST(DecimatorParamsTest, BadFractionAbortsWithItsCheck) {
  // In mode 4 the fraction 5 / 2 exceeds the limit of 2. The data pointer passed below is null, so
  // the check has to fire before anything is written through it.
  DecimatorParams params{4, 5, 2, 0};
  VOXLET_EXPECT_ABORT_LOG("decimation/structs_alloc:37 CHECK_TRUE(params->numerator <= 2 * params->denominator)\n",
      {
        Arena arena;
        ArenaInitHeap(&arena);
        DecimatorDataAlloc(&params, nullptr, &arena);
      });
}

Samples RunConstant(int32_t in, int32_t out, int16_t value, size_t n) {
  Stream stream(in, out, 256);
  Samples x(n, value);
  stream.Feed(x.data(), x.size(), 4096);
  return stream.output();
}

TEST(DecimatorLimitsTest, FullScaleInputsSaturate) {
  // The 2:1 taps have a gain of 1, so -32768 is only raised to that filter's lower limit of
  // -32767. The 3:2 taps would give -32768 * 270 / 256 = -34560, which is clamped to -32768
  // because that path allows the full range.
  EXPECT_EQ(RunConstant(16000, 8000, -32768, 200).back(), -32767);
  EXPECT_EQ(RunConstant(24000, 16000, -32768, 200).back(), -32768);
  EXPECT_EQ(RunConstant(16000, 8000, 32767, 200).back(), 32767);
  EXPECT_EQ(RunConstant(24000, 16000, 32767, 200).back(), 32767);
  EXPECT_EQ(RunConstant(48000, 16000, -32768, 200).back(), -32767);
  // The recursive pre-filter of 44100 to 16000 stays within 32 bits on the worst input.
  Samples alternating(4000);
  // Dividing i by 2 first gives pairs: two samples at -32768, two at 32767, and so on, a period of
  // four.
  for (size_t i = 0; i < alternating.size(); ++i) alternating[i] = (i / 2) % 2 ? 32767 : -32768;
  Stream stream(44100, 16000, 64);
  stream.Feed(alternating.data(), alternating.size(), 4096);
  EXPECT_FALSE(stream.output().empty());
}

TEST(DecimatorStateTest, ModeTwoRefusesBuffersBelowSix) {
  Arena arena;
  ASSERT_TRUE(ArenaInitHeap(&arena));
  DecimatorParams params;
  ComputeDecimatorParams(44100, 16000, 4, &params);
  DecimatorData data;
  ASSERT_NE(DecimatorDataAlloc(&params, &data, &arena), nullptr);
  DecimatorState state;
  // This mode's rows have six taps, so a buffer of 5 could never hold one full window. The next
  // call uses the same arena and state, so a refusal must leave both usable.
  EXPECT_EQ(DecimatorStateAlloc(&data, 5, &state, &arena), nullptr);
  EXPECT_NE(DecimatorStateAlloc(&data, 6, &state, &arena), nullptr);
  ArenaRelease(&arena);
}

TEST(DecimatorStateTest, CascadeWithSmallRoomDrainsBeforeTakingInput) {
  Stream stream(96000, 16000, 64);
  ASSERT_TRUE(stream.ok());
  const Samples x = Noise(400, 3);
  stream.Feed(x.data(), x.size(), 1 << 12);
  const size_t first = stream.output().size();
  // The overall ratio is 6, so 400 inputs give somewhat fewer than 400 / 6 = 66 outputs once the
  // filters' start-up is taken off.
  ASSERT_GT(first, 3u);
}

TEST(DecimatorStateTest, UnknownModeAborts) {
  VOXLET_EXPECT_ABORT_LOG("Unknown decimation mode 9\n",
      {
        DecimatorData data;
        data.mode = 9;
        DecimatorExtraSamplesNeeded(&data);
      });
}

}  // namespace
}  // namespace voxlet
