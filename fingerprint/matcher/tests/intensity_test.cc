/*
 * Checks the intensity kernels in three ways: against small results worked by hand, against the
 * pixel formula recomputed in the test, and against the same result assembled from smaller
 * kernels. Random planes use fixed seeds, so a failure repeats on the next run. Kernels that
 * allocate are also run under injected allocation failures, where they must return status 9 and
 * leave the output plane as it was.
 */
#include "fingerprint/matcher/image/intensity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "fingerprint/matcher/image/filter_kernels.h"
#include "fingerprint/matcher/image/resample.h"
#include "fingerprint/matcher/tests/image_reference.h"
#include "fingerprint/matcher/tests/test_support.h"

namespace matcher_testing {
namespace {

class IntensityTest : public MatcherTest {};

// Counts independently of the kernel under test. A byte index cannot leave the 256 bins, and the
// vector's data can be passed to the kernels that take a histogram.
std::vector<uint32_t> HistogramOf(const Plane& p) {
  std::vector<uint32_t> h(256, 0);
  for (uint8_t v : p) ++h[v];
  return h;
}

TEST_F(IntensityTest, HistogramAndMoments) {
  const Plane img = RandomPlane(13, 17, 1);
  uint32_t h[256];
  kq_img_histogram(img.data(), 13, 17, h);
  EXPECT_EQ(std::vector<uint32_t>(h, h + 256), HistogramOf(img));
  uint64_t sum = 0;
  for (uint8_t v : img) sum += v;
  // 221 is 13 x 17, the pixel count. The mean is cut to a whole number, and the variance below is
  // taken around that cut mean, so the reference must use m and not the exact average.
  const uint8_t m = kq_hist_mean(h, 221);
  EXPECT_EQ(m, sum / 221);
  uint64_t sq = 0;
  for (uint8_t v : img) sq += (v - m) * (v - m);
  EXPECT_EQ(kq_hist_variance(h, m, 221), sq / 221);
}

TEST_F(IntensityTest, PercentileBoundsTable) {
  struct Case {
    std::vector<std::pair<int, uint32_t>> levels;  // level, count
    uint32_t p;
    uint8_t low, high;
  };
  // Each histogram holds 100 pixels, so a percentage equals a pixel count. In the last row level 5
  // brings the running count to 10, which does not exceed 10; level 6 brings it to 90, so low is
  // 6. From the top, 250 also stops at 10 and high is 6 as well.
  const Case cases[] = {
      {{{40, 100}}, 1, 39, 40},
      {{{0, 100}}, 1, 0, 1},
      {{{10, 50}, {200, 50}}, 1, 10, 200},
      {{{10, 1}, {20, 98}, {30, 1}}, 1, 20, 20 + 0},  // equal -> (19, 20)
      {{{5, 10}, {6, 80}, {250, 10}}, 10, 6, 6},        // running must exceed 10
  };
  for (const Case& k : cases) {
    uint32_t h[256] = {};
    for (auto [level, count] : k.levels) h[level] = count;
    // The fill value differs from the expected bounds, so an output the kernel fails to write is
    // noticed.
    uint8_t low = 0xAA, high = 0xAA;
    kq_hist_percentile_bounds(h, k.p, &low, &high);
    uint8_t want_low = k.low, want_high = k.high;
    // Equal bounds in a row stand for the separated pair the kernel returns: 6, 6 becomes 5, 6.
    // Level 0 has nothing below it, so that row spells out 0, 1 instead.
    if (want_low == want_high) want_low = static_cast<uint8_t>(want_high - 1);
    EXPECT_EQ(low, want_low);
    EXPECT_EQ(high, want_high);
  }
  // Nothing exceeds the threshold: an empty histogram.
  uint32_t empty[256] = {};
  uint8_t low, high;
  kq_hist_percentile_bounds(empty, 1, &low, &high);
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 1);
}

TEST_F(IntensityTest, Stretches) {
  const Plane img = {15, 10, 25, 5, 20};
  Plane out(5);
  // Each pixel becomes 255 (v - low) / (high - low), cut to a whole number and held to 0..255: 15
  // gives 255 x 5 / 10 = 127, 5 lies below low and gives 0, and 25 is capped at 255.
  kq_img_stretch(img.data(), 1, 5, 10, 20, out.data());
  EXPECT_EQ(out, (Plane{127, 0, 255, 0, 255}));
  kq_img_stretch(img.data(), 1, 5, 10, 10, out.data());  // empty span: a step, no division
  EXPECT_EQ(out, (Plane{255, 0, 255, 0, 255}));
  // Bounds the wrong way round: the span high - low is an unsigned 32-bit divisor, far
  // larger than any 255 (v - low), so every pixel above low gives 0 as well.
  const Plane upper = {250, 201, 200, 100, 255};
  kq_img_stretch(upper.data(), 1, 5, 200, 100, out.data());
  EXPECT_EQ(out, (Plane{0, 0, 0, 0, 0}));
  // p above 99 keeps the full range; the image's own bounds otherwise.
  const Plane wide = RandomPlane(20, 20, 3, 50, 150);
  Plane copy(wide.size());
  kq_img_stretch_percentile(wide.data(), 20, 20, 100, copy.data());
  Plane full(wide.size());
  kq_img_stretch(wide.data(), 20, 20, 0, 255, full.data());
  EXPECT_EQ(copy, full);
  // Marker values: with p at 100 the bounds call must leave both alone, while the call with p at 1
  // must replace them before they are used for the expected plane.
  uint8_t low = 1, high = 2;
  kq_img_percentile_bounds(wide.data(), 20, 20, 100, &low, &high);
  EXPECT_EQ(low, 1);  // untouched
  kq_img_percentile_bounds(wide.data(), 20, 20, 1, &low, &high);
  Plane own(wide.size()), expected(wide.size());
  kq_img_stretch_percentile(wide.data(), 20, 20, 1, own.data());
  kq_img_stretch(wide.data(), 20, 20, low, high, expected.data());
  EXPECT_EQ(own, expected);
  // A white background does not count for the bounds of stretch_below.
  Plane bg = wide;
  // A quarter of the 400 pixels turn white, far more than the 1 percent threshold, so counting
  // them would push the high bound to 255.
  for (size_t i = 0; i < 100; ++i) bg[i] = 255;
  Plane below(bg.size()), manual(bg.size());
  kq_img_stretch_below(bg.data(), 20, 20, 1, 250, below.data());
  auto h = HistogramOf(bg);
  // Clearing one bin is enough to match the limit of 250, because the other pixels lie in 50..150.
  // The histogram only sets the bounds; white pixels are still stretched and stay 255.
  h[255] = 0;
  kq_img_stretch_hist(bg.data(), 20, 20, h.data(), 1, manual.data());
  EXPECT_EQ(below, manual);
  EXPECT_EQ(below[0], 255);
}

TEST_F(IntensityTest, Brighten) {
  const Plane img = {0, 100, 255};
  Plane out(3);
  // The percentage applies to the room left up to 255, not to the level: 100 gains 155 x 50 / 100
  // = 77 and becomes 177. At 400 percent the result must stop at 255 instead of wrapping.
  kq_img_brighten(img.data(), 1, 3, 50, out.data());
  EXPECT_EQ(out, (Plane{127, 177, 255}));
  kq_img_brighten(img.data(), 1, 3, 400, out.data());
  EXPECT_EQ(out, (Plane{255, 255, 255}));
}

TEST_F(IntensityTest, GainApproximatesTwiceTheRoot) {
  // The inputs include both sides of the 16-bit limit. For small q the fixed allowance of 16
  // dominates: q = 1 wants 2 but accepts up to about 18.
  for (uint32_t q : {1u, 50u, 256u, 1000u, 65535u, 65536u, 300000u, 1u << 20, 5000000u}) {
    const double want = 2 * std::sqrt(static_cast<double>(q));
    EXPECT_NEAR(kq_normalisation_gain(q), want, want * 0.03 + 16) << q;
  }
  EXPECT_EQ(kq_normalisation_gain(256), 32u);  // unit ratio: 32 / 32
}

TEST_F(IntensityTest, GlobalNormalisation) {
  // A flat plane has variance 0, so no gain can be formed from it; each pixel equals the mean and
  // must land on the target (127 + 77) / 2 = 102.
  Plane flat(30, 77), out(30);
  kq_img_normalise_global(flat.data(), 5, 6, 127, 80, out.data());
  EXPECT_EQ(out, Plane(30, (127 + 77) / 2));
  const Plane img = RandomPlane(16, 16, 5);
  const auto h = HistogramOf(img);
  const uint8_t m = kq_hist_mean(h.data(), 256);
  const uint16_t var = kq_hist_variance(h.data(), m, 256);
  // The gain's argument is the wanted variance over the actual one, scaled by 256. Equal variances
  // give 256 and so a gain of 32, which means a factor of 1.
  const uint32_t g = kq_normalisation_gain(100 * 100 * 256 / var);
  Plane inplace = img;
  kq_img_normalise_global(inplace.data(), 16, 16, 128, 100, inplace.data());
  out.resize(256);
  kq_img_normalise_global(img.data(), 16, 16, 128, 100, out.data());
  const int target = (128 + m) / 2;
  for (size_t i = 0; i < img.size(); ++i) {
    const int v = img[i];
    // g is unsigned, so each branch subtracts in the order that keeps the difference from going
    // negative. With g = 64, a pixel 10 below the mean moves 64 x 10 / 32 = 20 below the target.
    const int want = v <= m ? std::max(0, target - static_cast<int>(g * (m - v) / 32))
                            : std::min(255, target + static_cast<int>(g * (v - m) / 32));
    ASSERT_EQ(out[i], want);
  }
  EXPECT_EQ(inplace, out);
}

TEST_F(IntensityTest, LocalNormalisationFollowsItsSteps) {
  const uint32_t b = 4, gr = 4, gc = 5, h = gr * b, w = gc * b;
  const Plane img = RandomPlane(h, w, 6);
  Plane mask(gr * gc, 1);
  // Zero marks background: one corner cell and one inner cell, so the fill has to cope with both
  // positions.
  mask[0] = 0;
  mask[7] = 0;
  // Reference from the building blocks, each tested on its own.
  Plane means(gr * gc), local(h * w);
  std::vector<uint16_t> var(gr * gc);
  // The order matters: means are filled before they are upsampled and before deviations are taken
  // from them; variances are then filled, smoothed, and only after that raised to at least 100.
  kq_img_block_mean(img.data(), h, w, b, gr, gc, means.data());
  ASSERT_EQ(kq_img_masked_fill_u8(means.data(), mask.data(), gr, gc, means.data()), 0u);
  ASSERT_EQ(kq_img_upsample_blocks(means.data(), gr, gc, b, local.data(), h, w), 0u);
  kq_img_block_deviation(img.data(), h, w, means.data(), b, gr, gc, var.data());
  ASSERT_EQ(kq_img_masked_fill_u16(var.data(), mask.data(), gr, gc, var.data()), 0u);
  ASSERT_EQ(kq_img_mean3x3_u16(var.data(), gr, gc, var.data()), 0u);
  for (auto& v : var) v = std::max<uint16_t>(v, 100);
  Plane expected(h * w);
  kq_img_normalise_blocks(img.data(), w, mask.data(), b, gr, gc, 150, 120, local.data(),
                          var.data(), expected.data());
  // Input and output are the same plane here, so the kernel must give the same result when it
  // works in place.
  Plane out = img;
  ASSERT_EQ(kq_img_normalise_local(out.data(), h, w, mask.data(), b, gr, gc, 150, 120,
                                   out.data()),
            0u);
  EXPECT_EQ(out, expected);
  for (uint32_t y = 0; y < b; ++y)
    for (uint32_t x = 0; x < b; ++x) EXPECT_EQ(out[y * w + x], 255);  // background block
  // A grid with a single row is refused with 7, and so is one of 5 rows, which would need 20 pixel
  // rows where the plane has 16.
  EXPECT_EQ(kq_img_normalise_local(out.data(), h, w, mask.data(), b, 1, gc, 150, 120,
                                   out.data()),
            7u);
  EXPECT_EQ(kq_img_normalise_local(out.data(), h, w, mask.data(), b, gr + 1, gc, 150, 120,
                                   out.data()),
            7u);
  ForEachAllocationFailure([&] {
    // Starts as a copy of the input, so equality after a failure shows that nothing was written
    // before the allocation failed.
    Plane o = img;
    const uint32_t s =
        kq_img_normalise_local(img.data(), h, w, mask.data(), b, gr, gc, 150, 120, o.data());
    if (kq_alloc_failure_hit()) {
      EXPECT_EQ(s, 9u);
      EXPECT_EQ(o, img);
    } else {
      EXPECT_EQ(o, expected);
    }
  });
}

TEST_F(IntensityTest, LowBlockVarianceIsRaisedTo100) {
  // Low contrast (levels 100..106): every block variance is below 100.
  const uint32_t b = 4, gr = 2, gc = 2, h = 8, w = 8;
  const Plane img = RandomPlane(h, w, 11, 100, 106);
  const Plane mask(4, 1);
  Plane means(4), local(64);
  kq_img_block_mean(img.data(), h, w, b, gr, gc, means.data());
  // The fill replaces border cells even of a fully valid map.
  ASSERT_EQ(kq_img_masked_fill_u8(means.data(), mask.data(), gr, gc, means.data()), 0u);
  ASSERT_EQ(kq_img_upsample_blocks(means.data(), gr, gc, b, local.data(), h, w), 0u);
  std::vector<uint16_t> raw(4);
  kq_img_block_deviation(img.data(), h, w, means.data(), b, gr, gc, raw.data());
  ASSERT_EQ(kq_img_masked_fill_u16(raw.data(), mask.data(), gr, gc, raw.data()), 0u);
  ASSERT_EQ(kq_img_mean3x3_u16(raw.data(), gr, gc, raw.data()), 0u);
  // Guards the test itself: with variances of 100 or more the floor would change nothing and the
  // comparison below would prove nothing.
  for (uint16_t v : raw) ASSERT_LT(v, 100);
  const std::vector<uint16_t> floor100(4, 100);
  Plane raised(64), unraised(64), out(64);
  kq_img_normalise_blocks(img.data(), w, mask.data(), b, gr, gc, 150, 20, local.data(),
                          floor100.data(), raised.data());
  // Without the floor the gain is far larger: at target deviation 20, variance 100 gives a factor
  // of about 2, while variance 4 would give about 10.
  kq_img_normalise_blocks(img.data(), w, mask.data(), b, gr, gc, 150, 20, local.data(),
                          raw.data(), unraised.data());
  ASSERT_EQ(kq_img_normalise_local(img.data(), h, w, mask.data(), b, gr, gc, 150, 20,
                                   out.data()),
            0u);
  EXPECT_EQ(out, raised);
  EXPECT_NE(out, unraised);
}

// Every pixel of a foreground block follows the rule with its block's gain, on blocks whose
// width is and is not a multiple of eight, gains from below 1 (in 1/32 units) to the largest
// the block variances give, and centres above, at and below each pixel.
TEST_F(IntensityTest, BlockNormalisationFollowsThePixelRule) {
  struct Case {
    uint32_t b, target_deviation;
  };
  const Case cases[] = {{8, 120}, {12, 20}, {16, 255}, {5, 1}, {11, 200}};
  const uint16_t variances[] = {1, 2, 7, 100, 999, 4000, 30000, 65535};
  for (const Case& c : cases) {
    const uint32_t b = c.b, gr = 2, gc = 4, h = gr * b, w = gc * b;
    const Plane img = RandomPlane(h, w, 20 + b);
    Plane local = RandomPlane(h, w, 40 + b);
    // At these pixels the distance is 0, so the result must be the target itself whatever the
    // gain.
    for (size_t i = 0; i < local.size(); i += 5) local[i] = img[i];  // centre at the pixel
    Plane mask(gr * gc, 1);
    mask[5] = 0;
    std::vector<uint16_t> var(gr * gc);
    for (uint32_t k = 0; k < var.size(); ++k) var[k] = variances[k % 8];
    for (uint8_t target : {0, 37, 128, 255}) {
      SCOPED_TRACE(testing::Message() << "b " << b << " target " << int{target});
      Plane out(h * w, 3);
      kq_img_normalise_blocks(img.data(), w, mask.data(), b, gr, gc, target,
                              c.target_deviation, local.data(), var.data(), out.data());
      // Only the low 16 bits are kept. The largest case, 255 x 255 = 65025, still fits, so no case
      // here is cut.
      const uint32_t target_variance = (c.target_deviation * c.target_deviation) & 0xFFFF;
      for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
          const uint32_t cell = (y / b) * gc + x / b;
          const size_t i = size_t{y} * w + x;
          if (mask[cell] == 0) {
            ASSERT_EQ(out[i], 255);
            continue;
          }
          const uint64_t g = kq_normalisation_gain(target_variance * 256 / var[cell]);
          const int64_t v = img[i], m = local[i];
          // The distance is made positive before the shift so that both directions round towards
          // the target: 33 >> 5 is 1, whereas -33 >> 5 would give -2.
          const uint64_t distance = static_cast<uint64_t>(std::abs(v - m));
          const int64_t move = static_cast<int64_t>((g * distance) >> 5);
          const int64_t want = std::clamp<int64_t>(v <= m ? target - move : target + move, 0, 255);
          ASSERT_EQ(out[i], want) << y << " " << x << " gain " << g;
        }
      }
    }
  }
}

TEST_F(IntensityTest, BandingRemoval) {
  // Equal row sums: unchanged.
  Plane even = RandomPlane(6, 8, 7);
  // Row y is row 0 rotated by y places, so all row sums agree although the pixels differ. The loop
  // starts at 1 to keep row 0 intact as the source.
  for (uint32_t y = 1; y < 6; ++y)
    for (uint32_t x = 0; x < 8; ++x) even[y * 8 + x] = even[(x + y) % 8];  // permuted rows
  const Plane before = even;
  ASSERT_EQ(kq_img_remove_row_banding(even.data(), 6, 8), 0u);
  EXPECT_EQ(even, before);
  // One bright row on a row-constant image is pulled towards its neighbours.
  Plane band(10 * 12, 100);
  for (uint32_t x = 0; x < 12; ++x) band[4 * 12 + x] = 160;
  ASSERT_EQ(kq_img_remove_row_banding(band.data(), 10, 12), 0u);
  EXPECT_LT(band[4 * 12], 160);
  // The column variant is the row variant of the transposed image.
  const Plane img = RandomPlane(9, 7, 8);
  Plane t(63);
  // Transposes 9 x 7 into 7 x 9, so columns of img become rows of t; the comparison further down
  // uses the same index swap.
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 7; ++x) t[x * 9 + y] = img[y * 7 + x];
  Plane cols = img;
  ASSERT_EQ(kq_img_remove_column_banding(cols.data(), 9, 7), 0u);
  ASSERT_EQ(kq_img_remove_row_banding(t.data(), 7, 9), 0u);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 7; ++x) ASSERT_EQ(cols[y * 7 + x], t[x * 9 + y]);
  Plane one(5, 1);
  EXPECT_EQ(kq_img_remove_row_banding(one.data(), 1, 5), 7u);
  ForEachAllocationFailure([&] {
    Plane b2 = img;
    const uint32_t s = kq_img_remove_row_banding(b2.data(), 9, 7);
    if (kq_alloc_failure_hit()) {
      EXPECT_EQ(s, 9u);
      // The kernel works in place, so its allocations must succeed before it changes the first
      // pixel.
      EXPECT_EQ(b2, img);
    }
  });
}

TEST_F(IntensityTest, BandingOnALargeFrameDoesNotOverflow) {
  // 160 x 160 with strong alternating banding: sums x differences pass 2^31.
  Plane img(160 * 160);
  // Odd rows sum to 160 x 250 = 40000 and even rows to 160 x 5 = 800, a difference of 39200
  // between neighbours.
  for (uint32_t y = 0; y < 160; ++y)
    for (uint32_t x = 0; x < 160; ++x) img[y * 160 + x] = (y % 2) ? 250 : 5;
  ASSERT_EQ(kq_img_remove_row_banding(img.data(), 160, 160), 0u);
  // The correction narrows the banding rather than inverting or saturating it.
  EXPECT_GT(img[0], 5);
  EXPECT_LT(img[160], 250);
  EXPECT_LT(img[0], img[160]);
}

TEST_F(IntensityTest, IterativeThreshold) {
  Plane two(100);
  for (size_t i = 0; i < 100; ++i) two[i] = i % 2 ? 200 : 50;
  // The result weighs the mean of the dark class four times: (200 + 4 x 50) / 5 = 80. It is
  // stable, since 80 still separates 50 from 200.
  EXPECT_EQ(kq_img_iterative_threshold(two.data(), 10, 10, 128), 80);
  const Plane flat(16, 30);
  // All pixels lie below the start value 64, leaving the bright class empty; the result must still
  // settle at the flat level, 30.
  EXPECT_EQ(kq_img_iterative_threshold(flat.data(), 4, 4, 64), (30 + 4 * 30) / 5);
}

}  // namespace
}  // namespace matcher_testing
