/*
 * Compares the box filters and the chip preprocessing with slow versions written directly from the
 * arithmetic. ReferenceRoundedMean and WindowSum give the brute-force means, and ReferenceChip
 * chains them through the contrast, normalising, stretching and smoothing steps. Several functions
 * work in place, so a test keeps a copy of the input or computes the expected result before the
 * call. The library functions that take an image size want columns before rows, while the
 * reference helpers take rows first.
 */
#include "fingerprint/matcher/image/box_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "fingerprint/matcher/tests/image_reference.h"
#include "fingerprint/matcher/tests/test_support.h"

namespace matcher_testing {
namespace {

class BoxFilterTest : public MatcherTest {};

TEST_F(BoxFilterTest, CentreNineGivesClippedRoundedMeans) {
  // Windows are clipped at the border: a corner averages 4 pixels, and 9 / 4 = 2.25 gives 2; an
  // edge averages 6, and 1.5 rounds up to 2; the centre averages 9, giving 1.
  const Plane src = {0, 0, 0, 0, 9, 0, 0, 0, 0};
  Plane dst(9);
  kq_img_mean3x3_round_u8(src.data(), dst.data(), 3, 3);
  EXPECT_EQ(dst, (Plane{2, 2, 2, 2, 1, 2, 2, 2, 2}));
}

// Sizes from a single pixel up, odd and even, narrower and shorter than the window, so that
// every clipped shape and the strip boundary of wide images are hit.
TEST_F(BoxFilterTest, MeansMatchBruteForceOnAllBorderShapes) {
  const std::vector<std::pair<uint32_t, uint32_t>> sizes = {
      {1, 1}, {1, 7}, {7, 1}, {2, 2}, {3, 5}, {9, 9}, {17, 4}, {33, 70}, {3, 1100}};
  int seed = 1;
  for (auto [rows, columns] : sizes) {
    const Plane src = RandomPlane(rows, columns, seed++);
    for (uint32_t r : {1u, 2u, 3u, 4u, 7u, 32u}) {
      Plane dst(src.size(), 0xEE);
      kq_img_mean_round_u8(src.data(), dst.data(), columns, rows, r);
      EXPECT_EQ(dst, ReferenceRoundedMean(src, rows, columns, r))
          << rows << "x" << columns << " r=" << r;
    }
    // The fixed-size filters correspond to radii 1, 2 and 4, since a window of radius r is 2r + 1
    // wide.
    Plane fixed(src.size());
    kq_img_mean3x3_round_u8(src.data(), fixed.data(), columns, rows);
    EXPECT_EQ(fixed, ReferenceRoundedMean(src, rows, columns, 1));
    kq_img_mean5x5_round_u8(src.data(), fixed.data(), columns, rows);
    EXPECT_EQ(fixed, ReferenceRoundedMean(src, rows, columns, 2));
    kq_img_mean9x9_round_u8(src.data(), fixed.data(), columns, rows);
    EXPECT_EQ(fixed, ReferenceRoundedMean(src, rows, columns, 4));
  }
}

TEST_F(BoxFilterTest, RadiusOutsideOneToThirtyTwoCopies) {
  const Plane src = RandomPlane(5, 6, 3);
  for (uint32_t r : {0u, 33u}) {
    Plane dst(src.size(), 0);
    kq_img_mean_round_u8(src.data(), dst.data(), 6, 5, r);
    EXPECT_EQ(dst, src);
  }
}

TEST_F(BoxFilterTest, MeanPairAveragesTheTwoMeansRoundingUp) {
  Plane img = RandomPlane(11, 13, 4);
  // Both references are taken first, because the call overwrites img with the average.
  const Plane m1 = ReferenceRoundedMean(img, 11, 13, 1);
  const Plane m3 = ReferenceRoundedMean(img, 11, 13, 3);
  Plane t1(img.size()), t2(img.size());
  kq_img_mean_pair_round_u8(img.data(), t1.data(), t2.data(), 13, 11, 1, 3);
  EXPECT_EQ(t1, m1);
  EXPECT_EQ(t2, m3);
  // A half rounds up: means of 3 and 4 give (3 + 4 + 1) >> 1 = 4.
  for (size_t i = 0; i < img.size(); ++i) EXPECT_EQ(img[i], (m1[i] + m3[i] + 1) >> 1);
}

TEST_F(BoxFilterTest, ContrastValueTable) {
  // The value is 128 p - trunc(256 s / n) / 2 + 16384, limited to 0..32768, so 16384 means no
  // contrast. The last row gives 1280 - 1322 + 16384 = 16342.
  struct Case {
    uint8_t p;
    uint32_t s, n;
    int16_t c;
  };
  const Case cases[] = {
      {100, 900, 9, 16384},                  // pixel equals its mean
      {101, 900, 9, 16384 + 128},            // one grey level above
      {255, 0, 1, static_cast<int16_t>(-32768)},  // clamps at 32768, read as -32768
      {0, 255 * 9, 9, 0},                    // clamps at 0
      {10, 31, 3, 1280 - (2645 / 2) + 16384},  // trunc(256*31/3) = 2645, floor half
  };
  for (const Case& k : cases) {
    EXPECT_EQ(kq_contrast_value(&k.p, k.s, k.n), k.c) << int{k.p} << " " << k.s;
  }
}

TEST_F(BoxFilterTest, FlatContrastSplit) {
  Plane img(7 * 6, 77), high(img.size()), low(img.size());
  kq_img_contrast_split(img.data(), high.data(), low.data(), 6, 7, 4);
  EXPECT_EQ(high, Plane(img.size(), 64));
  EXPECT_EQ(low, Plane(img.size(), 0));
  EXPECT_EQ(img, Plane(img.size(), 0));
}

TEST_F(BoxFilterTest, ContrastSplitMatchesBruteForce) {
  for (auto [rows, columns, r] : {std::tuple{1u, 1u, 1u}, {5u, 3u, 4u}, {19u, 23u, 4u},
                                  {8u, 40u, 2u}}) {
    Plane img = RandomPlane(rows, columns, rows * 100 + columns);
    const Plane orig = img;
    Plane high(img.size()), low(img.size());
    kq_img_contrast_split(img.data(), high.data(), low.data(), columns, rows, r);
    for (uint32_t y = 0; y < rows; ++y) {
      for (uint32_t x = 0; x < columns; ++x) {
        const size_t i = static_cast<size_t>(y) * columns + x;
        uint32_t s, n;
        WindowSum(orig, rows, columns, y, x, r, &s, &n);
        const int32_t m = static_cast<int32_t>(256ull * s / n);
        const int32_t c = std::clamp(128 * orig[i] - m / 2 + 16384, 0, 32768);
        ASSERT_EQ(high[i], c >> 8);
        ASSERT_EQ(low[i], c & 0xFF);
        const int32_t d = c - 16384;
        // img now holds the absolute contrast in grey levels, rounded up: |d| = 1 or 128 gives 1,
        // 129 gives 2.
        ASSERT_EQ(img[i], ((d < 0 ? -d : d) + 127) >> 7);
      }
    }
  }
}

TEST_F(BoxFilterTest, ContrastSplitOutsideRadiusCopiesToHigh) {
  Plane img = RandomPlane(4, 4, 9);
  const Plane orig = img;
  // low starts at 5, so the zeros expected below show that it is cleared and not just skipped.
  Plane high(16), low(16, 5);
  kq_img_contrast_split(img.data(), high.data(), low.data(), 4, 4, 33);
  EXPECT_EQ(high, orig);
  EXPECT_EQ(low, Plane(16, 0));
  EXPECT_EQ(img, orig);
}

// Chip preprocessing written from its steps with the brute-force means, the stretch rule
// of this library (non-positive range: 0, narrow spreads clamp at 255).
Plane ReferenceChip(const Plane& frame, uint32_t rows, uint32_t columns) {
  const size_t n = frame.size();
  const Plane m1 = ReferenceRoundedMean(frame, rows, columns, 1);
  const Plane m2 = ReferenceRoundedMean(frame, rows, columns, 2);
  Plane a(n);
  for (size_t i = 0; i < n; ++i) a[i] = static_cast<uint8_t>((m1[i] + m2[i] + 1) >> 1);
  std::vector<int32_t> contrast(n);
  Plane dev(n);
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < columns; ++x) {
      const size_t i = static_cast<size_t>(y) * columns + x;
      uint32_t s, k;
      WindowSum(a, rows, columns, y, x, 4, &s, &k);
      const int32_t m = static_cast<int32_t>(256ull * s / k);
      contrast[i] = std::clamp(128 * a[i] - m / 2 + 16384, 0, 32768);
      const int32_t d = contrast[i] - 16384;
      dev[i] = static_cast<uint8_t>((std::abs(d) + 127) >> 7);
    }
  }
  const Plane mad = ReferenceRoundedMean(dev, rows, columns, 4);
  std::vector<int32_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    // Contrast is divided by the local mean deviation; the + 1 keeps a flat neighbourhood from
    // dividing by zero. A contrast of 128 above the middle with mad 1 gives 128 x 4 / 2 + 512 =
    // 768.
    v[i] = std::clamp((contrast[i] - 16384) * 4 / (mad[i] + 1) + 512, 0, 1024);
  }
  const int32_t lo = *std::min_element(v.begin(), v.end());
  // One less than the true spread, so a spread of 0 or 1 makes the range non-positive and the
  // output 0. With larger spreads the maximum overshoots and is clamped: a spread of 11 gives 11 x
  // 255 / 10 = 280, stored as 255.
  const int32_t range = *std::max_element(v.begin(), v.end()) - lo - 1;
  Plane out(n);
  for (size_t i = 0; i < n; ++i) {
    out[i] = range <= 0 ? 0 : static_cast<uint8_t>(std::min(255, (v[i] - lo) * 255 / range));
  }
  // The smoothing works in place from the top left, so the pixels above and to the left are
  // already smoothed when they are read. Writing to a second buffer would change the result. The
  // outermost pixels keep their stretched values, and frames under three pixels in either
  // direction are not smoothed.
  for (uint32_t y = 1; y + 1 < rows; ++y) {
    for (uint32_t x = 1; x + 1 < columns; ++x) {
      auto at = [&](int dy, int dx) { return uint32_t{out[(y + dy) * columns + x + dx]}; };
      // The weights add up to 4 x 3 + 4 x 5 + 8 = 40, hence the division; a uniform area keeps its
      // value.
      const uint32_t s = 3 * (at(-1, -1) + at(-1, 1) + at(1, -1) + at(1, 1)) +
                         5 * (at(-1, 0) + at(0, -1) + at(0, 1) + at(1, 0)) + 8 * at(0, 0);
      out[y * columns + x] = static_cast<uint8_t>(s / 40);
    }
  }
  return out;
}

TEST_F(BoxFilterTest, ChipPreprocessingMatchesItsSteps) {
  for (auto [rows, columns] : {std::pair{1u, 1u}, {2u, 9u}, {13u, 7u}, {56u, 64u},
                               {160u, 160u}, {64u, 80u}}) {
    Plane frame = RandomPlane(rows, columns, rows + columns, 40, 200);
    if (rows * columns >= 32768) continue;
    const Plane expected = ReferenceChip(frame, rows, columns);
    kq_chip_preprocess_image(frame.data(), columns, rows);
    EXPECT_EQ(frame, expected) << rows << "x" << columns;
  }
}

TEST_F(BoxFilterTest, FlatChipFrameBecomesZero) {
  // Equal pixels have no spread, so the stretch takes its zero branch instead of dividing by -1.
  Plane frame(20 * 30, 140);
  kq_chip_preprocess_image(frame.data(), 30, 20);
  EXPECT_EQ(frame, Plane(frame.size(), 0));
}

TEST_F(BoxFilterTest, NarrowSpreadClampsAt255) {
  // A single bright pixel on a flat field: few distinct values, small spread.
  Plane frame(9 * 9, 100);
  frame[40] = 101;
  const Plane expected = ReferenceChip(frame, 9, 9);
  kq_chip_preprocess_image(frame.data(), 9, 9);
  EXPECT_EQ(frame, expected);
}

TEST_F(BoxFilterTest, LargeFramesAreLeftUntouched) {
  Plane frame = RandomPlane(160, 205, 5);  // 32800 pixels
  const Plane orig = frame;
  kq_chip_preprocess_image(frame.data(), 205, 160);
  EXPECT_EQ(frame, orig);
  // The limit itself is excluded too: preprocessing applies below 32768 pixels.
  Plane exact = RandomPlane(128, 256, 6);  // exactly 32768
  const Plane exact_orig = exact;
  kq_chip_preprocess_image(exact.data(), 256, 128);
  EXPECT_EQ(exact, exact_orig);
}

TEST_F(BoxFilterTest, ChipPreprocessingWithoutMemoryLeavesTheFrame) {
  const Plane orig = RandomPlane(40, 50, 8);
  const Plane done = ReferenceChip(orig, 40, 50);
  ForEachAllocationFailure([&] {
    Plane frame = orig;
    kq_chip_preprocess_image(frame.data(), 50, 40);
    // The frame is the sole evidence this test looks at: after a failure it must be wholly
    // untouched, not partly processed.
    if (kq_alloc_failure_hit()) {
      EXPECT_EQ(frame, orig);
    } else {
      EXPECT_EQ(frame, done);
    }
  });
}

}  // namespace
}  // namespace matcher_testing
