// The palm classifier's region front end: halving and doubling, the texture measure, the
// window mask and the row spans.
#include "fingerprint/matcher/assess/region_mask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>
#include <random>
#include <tuple>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/tests/test_support.h"

namespace matcher_testing {
namespace {

using RegionMaskTest = MatcherTest;
using Pixels = std::vector<uint8_t>;

// Vertical ridges of the given period over the whole image.
Pixels Ridges(uint32_t w, uint32_t h, uint32_t period, uint8_t low, uint8_t high) {
  Pixels p(static_cast<size_t>(w) * h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) p[y * w + x] = (x % period) < period / 2 ? low : high;
  }
  return p;
}

TEST_F(RegionMaskTest, HalvingRoundsAndDoublingCopiesBlocks) {
  const Pixels src = {0, 1, 2, 3, 1, 2, 3, 4, 10, 10, 255, 255, 10, 11, 255, 254};
  Pixels half(4);
  kq_img_halve_u8(src.data(), half.data(), 4, 4);
  EXPECT_EQ(half, (Pixels{1, 3, 10, 255}));  // (0+1+1+2+2)>>2, (2+3+3+4+2)>>2, (41+2)>>2, (1019+2)>>2
  Pixels doubled(16);
  kq_img_double_u8(half.data(), doubled.data(), 2, 2);
  EXPECT_EQ(doubled, (Pixels{1, 1, 3, 3, 1, 1, 3, 3, 10, 10, 255, 255, 10, 10, 255, 255}));
}

TEST_F(RegionMaskTest, FlatAndBrightImagesHaveNoRegion) {
  const uint32_t w = 80, h = 64;
  for (const Pixels& image : {Pixels(w * h, 128), Ridges(w, h, 8, 251, 255)}) {
    kq_span spans[KQ_SPAN_COUNT];
    ASSERT_EQ(kq_region_spans_from_image(image.data(), w, h, spans), KQ_STATUS_OK);
    for (uint32_t k = 0; k < h / 2; ++k) {
      EXPECT_EQ(spans[k].left, 0) << k;
      EXPECT_EQ(spans[k].right, 0) << k;
    }
  }
  // A flat image has D = 0 everywhere: a measure of 255.
  Pixels flat(40 * 40, 90), measure(40 * 40, 7), ring(4 * 21 * 40);
  kq_texture_measure(flat.data(), measure.data(), ring.data(), 40, 40, 10, 5);
  for (uint8_t v : measure) ASSERT_EQ(v, 255);
}

TEST_F(RegionMaskTest, ARidgedImageIsARegionFromBorderToBorder) {
  const uint32_t w = 80, h = 64;
  const Pixels image = Ridges(w, h, 8, 40, 200);
  kq_span spans[KQ_SPAN_COUNT];
  ASSERT_EQ(kq_region_spans_from_image(image.data(), w, h, spans), KQ_STATUS_OK);
  // Rows well inside: a border-cut window of radius 10 needs 264 pixels, so column 1 (12
  // columns, 252 pixels) is never inside and column 2 (13 columns, 273) is.
  for (uint32_t k = 8; k < 24; ++k) {
    EXPECT_EQ(spans[k].left, 2) << k;
    EXPECT_EQ(spans[k].right, static_cast<int16_t>(w - 3)) << k;
  }
  EXPECT_EQ(kq_span_contains(spans, 40, 32), 1u);
  EXPECT_EQ(kq_span_contains(spans, 0, 32), 0u);
  EXPECT_EQ(kq_span_contains(spans, 79, 32), 0u);
  EXPECT_EQ(spans[h / 2 - 1].left, 0) << "the span after the last computed one is empty";
}

TEST_F(RegionMaskTest, TextureMeasureLeavesItsOutputForLargeRadii) {
  Pixels image = Ridges(40, 40, 6, 30, 220), out(40 * 40, 42), ring(4 * 39 * 40);
  kq_texture_measure(image.data(), out.data(), ring.data(), 40, 40, 19, 5);
  for (uint8_t v : out) ASSERT_EQ(v, 42);
  kq_texture_measure(image.data(), out.data(), ring.data(), 40, 40, 10, 5);
  EXPECT_LE(out[20 * 40 + 20], 127) << "strongly oriented texture";
}

// The texture measure written out directly: every window sum from scratch over the interior
// differences (16-bit wrapping, read as signed), then the per-pixel rule.
Pixels ReferenceTextureMeasure(const Pixels& p, int w, int h, int r, int strength) {
  auto at = [&](int x, int y) { return int{p[static_cast<size_t>(y) * w + x]}; };
  auto diff = [&](int plane, int x, int y) {
    switch (plane) {
      case 0: return std::abs(at(x, y) - at(x - 1, y));
      case 1: return std::abs(at(x, y) - at(x - 1, y - 1));
      case 2: return std::abs(at(x, y) - at(x, y - 1));
      default: return std::abs(at(x, y) - at(x + 1, y - 1));
    }
  };
  const int threshold = r * r * strength;
  Pixels out(p.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int v[4];
      for (int plane = 0; plane < 4; ++plane) {
        uint32_t sum = 0;
        for (int yy = std::max(1, y - r); yy <= std::min(h - 2, y + r); ++yy)
          for (int xx = std::max(1, x - r); xx <= std::min(w - 2, x + r); ++xx) sum += diff(plane, xx, yy);
        v[plane] = static_cast<int16_t>(static_cast<uint16_t>(sum));
      }
      v[1] = (181 * v[1]) >> 8;
      v[3] = (181 * v[3]) >> 8;
      const int smin = std::min({v[0], v[1], v[2], v[3]});
      const int smax = std::max({v[0], v[1], v[2], v[3]});
      int k = 0;
      uint16_t best = 0xFFFF;
      for (int i = 0; i < 4; ++i) {
        const uint16_t m = static_cast<uint16_t>(static_cast<uint16_t>(v[i] + v[(i + 1) % 4]) >> 1);
        if (m < best) best = m, k = i;
      }
      const int d = static_cast<int16_t>(v[0] + v[1] + v[2] + v[3] - 4 * smax);
      uint8_t result = 255;
      if (d != 0 && smax >= threshold && smax - smin >= (threshold >> 4)) {
        const int numerator = static_cast<int16_t>(16 * (3 * (v[(k + 2) % 4] - v[(k + 3) % 4]) + (v[(k + 1) % 4] - v[k])));
        const int t = numerator / d;
        const int e = static_cast<int16_t>((16 - std::abs(t)) * (smax - smin) / 32);
        if (smax + e != 0 && at(x, y) <= 250) {
          result = e > smin ? 0 : static_cast<uint8_t>(127 * (smin - e) / (smax + e));
        }
      }
      out[static_cast<size_t>(y) * w + x] = result;
    }
  }
  return out;
}

// Oriented ridges at several angles and periods, a noisy patch, a bright corner and a few
// pixels just above the brightness limit (251) amid the ridges, against the direct
// computation, for the front end's radius and smaller ones. The last case is a faint texture
// without a direction (four crossing waves of amplitude 3): many of its windows pass the sum
// threshold with a spread between T/32 and T/16, where only the contrast rule decides.
TEST_F(RegionMaskTest, TextureMeasureMatchesTheDirectComputation) {
  const int w = 48, h = 40;
  struct Case {
    double angle;
    double period;
    int radius;
    bool faint;
  } cases[] = {{0.0, 8, 10, false}, {0.7, 9, 10, false}, {1.6, 7, 10, false}, {2.4, 11, 10, false},
               {0.3, 6, 3, false},  {1.1, 10, 5, false}, {0.0, 2, 10, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.angle) + " rad, radius " + std::to_string(c.radius) + (c.faint ? ", faint" : ""));
    Pixels image(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int v = 0;
        if (c.faint) {
          const double f = c.period;
          v = static_cast<int>(128 + 3 * (std::sin(x / f) + std::sin(y / (0.93 * f)) + std::sin((x + y) / (1.39 * f)) +
                                          std::sin((x - y) / (1.19 * f))));
        } else {
          const double u = x * std::cos(c.angle) + y * std::sin(c.angle);
          v = static_cast<int>(128 + 90 * std::sin(2 * M_PI * u / c.period));
          if (x < 10 && y < 8) v = 252;                                         // bright corner
          if (x > 36 && y > 30) v = static_cast<int>((x * 37 + y * 91) % 200);  // noise
          if (y == 20 && x >= 20 && x < 24) v = 251;                            // just too bright
        }
        image[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
      }
    Pixels out(image.size(), 7), ring(4 * (2 * c.radius + 1) * w);
    kq_texture_measure(image.data(), out.data(), ring.data(), w, h, c.radius, 5);
    const Pixels want = ReferenceTextureMeasure(image, w, h, c.radius, 5);
    EXPECT_EQ(out, want);
    if (c.faint) continue;
    int oriented = 0;
    for (uint8_t v : want) oriented += v <= 127;
    EXPECT_GT(oriented, w * h / 3) << "the case exercises the measure, not only its 255s";
  }
}

TEST_F(RegionMaskTest, MaskBordersAndTheWindowCount) {
  // Every measure below the threshold, radius 1 (need 5): inside everywhere except the
  // border rows and columns.
  const uint32_t w = 30, h = 30;
  Pixels measure(w * h, 0), mask(w * h, 7);
  kq_region_mask_from_measure(measure.data(), mask.data(), w, h, 1, 220);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
      ASSERT_EQ(mask[y * w + x], border ? 255 : 0) << x << "," << y;
    }
  }
  // A corner window holds 11 x 11 = 121 pixels, fewer than the 264 needed: a cut window
  // needs the same count from a smaller area.
  Pixels big(60 * 60, 0), big_mask(60 * 60);
  kq_region_mask_from_measure(big.data(), big_mask.data(), 60, 60, 10, 220);
  EXPECT_EQ(big_mask[1 * 60 + 1], 255);
  EXPECT_EQ(big_mask[30 * 60 + 30], 0);
}

TEST_F(RegionMaskTest, MaskCountsTheClippedWindowOfEveryInteriorPixel) {
  // Random measures against the window count taken pixel by pixel, for two radii and sizes
  // smaller and larger than the window; then once more without memory for column counts.
  for (auto [w, h, r] : {std::tuple<uint32_t, uint32_t, uint32_t>{50, 40, 10}, {17, 23, 10}, {31, 9, 3}}) {
    std::mt19937 rng(w * 100 + h + r);
    Pixels measure(w * h), mask(w * h, 7);
    for (uint8_t& v : measure) v = rng() % 4 == 0 ? 255 : static_cast<uint8_t>(rng() % 256);
    kq_region_mask_from_measure(measure.data(), mask.data(), w, h, r, 220);
    const uint32_t need = (2 * r + 1) * (12 * r + 6) / 10;
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        uint32_t n = 0;
        for (uint32_t yy = y >= r ? y - r : 0; yy <= std::min(h - 1, y + r); ++yy)
          for (uint32_t xx = x >= r ? x - r : 0; xx <= std::min(w - 1, x + r); ++xx) n += measure[yy * w + xx] < 220;
        const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
        ASSERT_EQ(mask[y * w + x], border || n < need ? 255 : 0) << w << "x" << h << " at " << x << "," << y;
      }
    }
    Pixels direct(w * h, 7);
    kq_alloc_fail_nth(1);
    kq_region_mask_from_measure(measure.data(), direct.data(), w, h, r, 220);
    EXPECT_EQ(direct, mask);
  }
}

TEST_F(RegionMaskTest, SpansFromAMask) {
  const uint32_t w = 10, h = 8;
  Pixels mask(w * h, 255);
  mask[1 * w + 3] = 0;  // row 1: a single inside pixel: empty
  for (uint32_t x = 2; x <= 6; ++x) mask[3 * w + x] = 0;  // row 3: 2..6
  mask[5 * w + 0] = 0;  // row 5: touching both borders gives 1..8, never 0 or 9
  mask[5 * w + 1] = 0;
  mask[5 * w + 8] = 0;
  mask[5 * w + 9] = 0;
  kq_span spans[KQ_SPAN_COUNT];
  kq_region_spans(mask.data(), spans, w, h);
  EXPECT_EQ(spans[0].left, 0);
  EXPECT_EQ(spans[0].right, 0);
  EXPECT_EQ(spans[1].left, 2);
  EXPECT_EQ(spans[1].right, 6);
  EXPECT_EQ(spans[2].left, 1);
  EXPECT_EQ(spans[2].right, 8);
  EXPECT_EQ(spans[3].right, 0) << "the span after the last (2k + 1 < h - 1 stops at k = 3)";
  EXPECT_EQ(kq_span_contains(spans, 4, 2), 1u);
  EXPECT_EQ(kq_span_contains(spans, 4, 3), 1u);
  EXPECT_EQ(kq_span_contains(spans, 7, 3), 0u);
  kq_span tiny[KQ_SPAN_COUNT] = {{5, 9}};
  kq_region_spans(mask.data(), tiny, w, 2);
  EXPECT_EQ(tiny[0].right, 0) << "h <= 2: only span 0, empty";
}

TEST_F(RegionMaskTest, RowsFrom161AreNeverInside) {
  kq_span spans[KQ_SPAN_COUNT];
  for (kq_span& s : spans) s = kq_span{1, 100};
  EXPECT_EQ(kq_span_contains(spans, 50, 160), 1u);
  EXPECT_EQ(kq_span_contains(spans, 50, 161), 0u);
  EXPECT_EQ(kq_span_contains(spans, 50, -1), 0u) << "read as unsigned 16 bits";
}

TEST_F(RegionMaskTest, TallImagesFillAtMostTheTable) {
  // 80 x 320 = 25,600 pixels: 159 row pairs would pass the 81-span table.
  const uint32_t w = 80, h = 320;
  const Pixels image = Ridges(w, h, 8, 40, 200);
  std::vector<kq_span> spans(KQ_SPAN_COUNT + 8, kq_span{-7, -7});
  ASSERT_EQ(kq_region_spans_from_image(image.data(), w, h, spans.data()), KQ_STATUS_OK);
  for (size_t k = KQ_SPAN_COUNT; k < spans.size(); ++k) EXPECT_EQ(spans[k].left, -7) << k;
  EXPECT_EQ(spans[KQ_SPAN_COUNT - 1].right, 0);
}

TEST_F(RegionMaskTest, RefusesBadSizesAndSurvivesAllocationFailure) {
  kq_span spans[KQ_SPAN_COUNT];
  const Pixels image(200 * 130, 100);
  EXPECT_EQ(kq_region_spans_from_image(image.data(), 200, 130, spans), KQ_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(kq_region_spans_from_image(image.data(), 21, 20, spans), KQ_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(kq_region_spans_from_image(image.data(), 0, 20, spans), KQ_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(kq_region_spans_from_image(nullptr, 20, 20, spans), KQ_STATUS_INVALID_ARGUMENT);
  ForEachAllocationFailure([&] {
    kq_status status = kq_region_spans_from_image(image.data(), 40, 40, spans);
    EXPECT_TRUE(status == KQ_STATUS_OK || status == KQ_STATUS_OUT_OF_MEMORY);
  });
}

}  // namespace
}  // namespace matcher_testing
