// The fake-finger difference score: stage 1 deciding at the threshold, stage 2 inside the
// bright region, small components ignored, sizes, the two-frame variant and allocation
// failure, and generated prints (tape against micro-motion). Tests point the TA's fp_config
// at their own record.
#include <random>
#include <string>
#include <vector>

#include "fingerprint/matcher/assess/fake_diff_score.h"
#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/tests/test_support.h"
#include "fingerprint/ta/fp_ta_config.h"
#include "testing/fpsynth/impression.h"
#include "testing/fpsynth/master_print.h"

namespace {

using matcher_testing::ForEachAllocationFailure;
using matcher_testing::MatcherTest;
using matcher_testing::Sweep;

class FakeDiffScoreTest : public MatcherTest {
 protected:
  void SetUp() override {
    MatcherTest::SetUp();
    saved_ = fp_config;
    config_ = {};
    fp_config = &config_;
  }
  void TearDown() override {
    fp_config = saved_;
    MatcherTest::TearDown();
  }
  void SetThreshold(uint32_t t) { config_.anti_tape_crack_threshold = t; }
  struct fp_config config_;
  struct fp_config* saved_ = nullptr;
};

constexpr int32_t kW = 40, kH = 36;

// Ridge-like stripes (period 8) shifted by dx, with sensor noise of +-noise, values in
// low..low + 100.
std::vector<uint8_t> Ridges(int dx, int noise, uint32_t seed, int low = 60) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> f(kW * kH);
  for (int r = 0; r < kH; ++r)
    for (int c = 0; c < kW; ++c) {
      int v = ((c + dx + r / 3) % 8) < 4 ? low : low + 100;
      if (noise > 0) v += static_cast<int>(rng() % (2 * noise + 1)) - noise;
      f[r * kW + c] = static_cast<uint8_t>(v);
    }
  return f;
}

TEST_F(FakeDiffScoreTest, IdenticalFramesScoreTheInteriorAtTheThreshold) {
  std::vector<uint8_t> f = Ridges(0, 0, 1);
  const uint32_t interior = (kW - 2) * (kH - 2);
  SetThreshold(interior);
  EXPECT_EQ(kq_fake_diff_score(f.data(), f.data(), f.data(), kW, kH), interior);
  SetThreshold(0);  // stage 1 always decides
  EXPECT_EQ(kq_fake_diff_score(f.data(), f.data(), f.data(), kW, kH), interior);
  fp_config = nullptr;  // no configuration: threshold 0
  EXPECT_EQ(kq_fake_diff_score(f.data(), f.data(), f.data(), kW, kH), interior);
}

TEST_F(FakeDiffScoreTest, BrightRegionsAtOppositeEdgesStaySeparateComponents) {
  // Bright blocks touching the right edge (rows 2..9) and the left edge (rows 3..10), 48
  // pixels each, and an interior one of 49. Labelled by linear offsets with their edge
  // columns, the first two would join through the row ends into the largest component; the
  // bright region is the interior block, and its 7 x 7 box scores 49.
  constexpr uint32_t w = 20, h = 20;
  std::vector<uint8_t> f(w * h, 100);
  auto fill = [&](uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    for (uint32_t y = y0; y <= y1; ++y)
      for (uint32_t x = x0; x <= x1; ++x) f[y * w + x] = 200;
  };
  fill(14, 2, 19, 9);
  fill(0, 3, 5, 10);
  fill(6, 12, 12, 18);
  SetThreshold(1u << 30);  // stage 2 decides
  EXPECT_EQ(kq_fake_diff_score(f.data(), f.data(), f.data(), w, h), 49u);
}

TEST_F(FakeDiffScoreTest, TapeScoresHighAndMotionLow) {
  SetThreshold(100000);  // stage 1 never decides: stage 2 measures
  std::vector<uint8_t> t0 = Ridges(0, 1, 1, 100), t1 = Ridges(0, 1, 2, 100), t2 = Ridges(0, 1, 3, 100);
  std::vector<uint8_t> m1 = Ridges(2, 1, 2, 100), m2 = Ridges(4, 1, 3, 100);
  const uint32_t tape = kq_fake_diff_score(t0.data(), t1.data(), t2.data(), kW, kH);
  const uint32_t live = kq_fake_diff_score(t0.data(), m1.data(), m2.data(), kW, kH);
  EXPECT_GT(tape, 200u) << tape;
  EXPECT_LT(live, tape / 3) << live << " vs " << tape;
}

TEST_F(FakeDiffScoreTest, DarkFramesScoreZeroInStageTwo) {
  SetThreshold(100000);
  std::vector<uint8_t> f = Ridges(0, 0, 1, 20);  // never above 150 in the dark stripes
  for (auto& v : f) v = static_cast<uint8_t>(v > 100 ? 140 : v);
  EXPECT_EQ(kq_fake_diff_score(f.data(), f.data(), f.data(), kW, kH), 0u);
}

TEST_F(FakeDiffScoreTest, ComponentsOfTenPixelsOrFewerNeverCount) {
  std::vector<uint8_t> mask(20 * 20, 0);
  for (int r = 2; r < 5; ++r)
    for (int c = 2; c < 5; ++c) mask[r * 20 + c] = 255;  // 9 pixels
  for (int r = 10; r < 13; ++r)
    for (int c = 10; c < 14; ++c) mask[r * 20 + c] = 255;  // 12 pixels
  EXPECT_EQ(kq_component_area(mask.data(), 20, 20), 12u);
  mask[11 * 20 + 14] = 0;
  for (int c = 10; c < 14; ++c) mask[10 * 20 + c] = 0;  // 8 pixels left
  EXPECT_EQ(kq_component_area(mask.data(), 20, 20), 0u);
}

TEST_F(FakeDiffScoreTest, NonPositiveSizesScoreZero) {
  std::vector<uint8_t> f = Ridges(0, 0, 1);
  for (auto [w, h] : {std::pair{0, kH}, std::pair{kW, -1}, std::pair{-5, -5}}) {
    EXPECT_EQ(kq_fake_diff_score(f.data(), f.data(), f.data(), w, h), 0u);
    EXPECT_EQ(kq_fake_diff_score_pair(f.data(), f.data(), w, h), 0u);
  }
}

TEST_F(FakeDiffScoreTest, PairVariantIgnoresSaturatedPixels) {
  std::vector<uint8_t> f = Ridges(0, 0, 1);
  // This mask covers the border too; labelling reaches it through the interior, all but
  // pixel 0, which no neighbour offset reaches.
  const uint32_t all = kW * kH - 1;
  EXPECT_EQ(kq_fake_diff_score_pair(f.data(), f.data(), kW, kH), all);
  std::vector<uint8_t> hot = f;
  for (auto& v : hot) v = static_cast<uint8_t>(v > 100 ? 240 : v);
  const uint32_t partial = kq_fake_diff_score_pair(hot.data(), hot.data(), kW, kH);
  EXPECT_GT(partial, 0u);
  EXPECT_LT(partial, all * 2 / 3);
}

TEST_F(FakeDiffScoreTest, AllocationFailureScoresZeroOrTheTrueScore) {
  SetThreshold(100000);
  std::vector<uint8_t> t0 = Ridges(0, 1, 1, 100), t1 = Ridges(0, 1, 2, 100), t2 = Ridges(0, 1, 3, 100);
  const uint32_t expected = kq_fake_diff_score(t0.data(), t1.data(), t2.data(), kW, kH);
  ForEachAllocationFailure(
      [&] {
        const uint32_t score = kq_fake_diff_score(t0.data(), t1.data(), t2.data(), kW, kH);
        EXPECT_TRUE(score == 0 || score == expected) << score;
        const uint32_t pair = kq_fake_diff_score_pair(t0.data(), t0.data(), kW, kH);
        EXPECT_TRUE(pair == 0 || pair == kW * kH - 1) << pair;
      },
      Sweep::kSampledUnderEmulator);
}

// A 64x80 frame of a generated print at `shift` pixels from the finger centre, with sensor
// noise of sigma 1 and ridges at 83..173 (below saturation).
std::vector<uint8_t> SynthFrame(const fpsynth::MasterPrint& master, double shift, double elastic,
                                uint64_t seed) {
  fpsynth::ImpressionOptions o;
  o.width = 64;
  o.height = 80;
  o.placement.centre_x = 0.5 * master.width() + shift;
  o.placement.centre_y = 0.5 * master.height();
  o.elastic = elastic;
  o.noise_sigma = 1.0;
  o.contrast = 0.45;
  fpsynth::Impression imp;
  std::string error;
  EXPECT_TRUE(fpsynth::MakeImpression(master, o, seed, &imp, &error)) << error;
  return imp.pixels;
}

TEST_F(FakeDiffScoreTest, GeneratedTapeScoresHighAndMicroMotionLow) {
  SetThreshold(1000000);  // stage 2 measures
  constexpr int32_t w = 64, h = 80;
  for (uint64_t seed : {1u, 2u, 3u, 4u}) {
    fpsynth::MasterPrint master;
    std::string error;
    ASSERT_TRUE(fpsynth::MasterPrint::Make(fpsynth::MasterOptions(), seed, &master, &error));
    const std::vector<uint8_t> f0 = SynthFrame(master, 0, 0, 10);
    const uint32_t identical = kq_fake_diff_score(f0.data(), f0.data(), f0.data(), w, h);
    // Tape: the same ridges, new sensor noise.
    const std::vector<uint8_t> t1 = SynthFrame(master, 0, 0, 11);
    const std::vector<uint8_t> t2 = SynthFrame(master, 0, 0, 12);
    const uint32_t tape = kq_fake_diff_score(f0.data(), t1.data(), t2.data(), w, h);
    // Live finger: creeping 1.5 and 3 pixels with growing elastic change.
    const std::vector<uint8_t> m1 = SynthFrame(master, 1.5, 1.0, 21);
    const std::vector<uint8_t> m2 = SynthFrame(master, 3.0, 2.0, 22);
    const uint32_t live = kq_fake_diff_score(f0.data(), m1.data(), m2.data(), w, h);
    EXPECT_GT(identical, static_cast<uint32_t>(w * h / 3)) << seed;
    EXPECT_GT(tape, identical * 9 / 10) << seed << ": " << tape << " of " << identical;
    EXPECT_LT(live, tape / 10) << seed << ": " << live << " vs " << tape;
  }
}

}  // namespace
