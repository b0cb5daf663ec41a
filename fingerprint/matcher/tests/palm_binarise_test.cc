// The palm chain's binarisations, edge density, cleanup and thinning.
#include "fingerprint/matcher/assess/palm_binarise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/tests/test_support.h"

namespace matcher_testing {
namespace {

using PalmBinariseTest = MatcherTest;
using Pixels = std::vector<uint8_t>;

// A row-major test image, one byte per pixel. Coordinates aren't checked, so callers must stay
// within w and h.
struct Canvas {
  uint32_t w;
  uint32_t h;
  Pixels p;
  Canvas(uint32_t width, uint32_t height, uint8_t fill) : w(width), h(height), p(width * height, fill) {}
  uint8_t& at(uint32_t x, uint32_t y) { return p[y * w + x]; }
  // Both corners are inclusive: Fill(4, 4, 19, 19, v) paints 16 x 16 pixels.
  void Fill(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint8_t v) {
    for (uint32_t y = y0; y <= y1; ++y) {
      for (uint32_t x = x0; x <= x1; ++x) at(x, y) = v;
    }
  }
};

TEST_F(PalmBinariseTest, OutsidePixelsStayWhiteThroughBothBinarisations) {
  // White stands for the area outside the finger, and the grey square for the finger itself. The
  // ridge and valley are two columns wide, one well below and one well above the 120 around them.
  Canvas grey(24, 24, 255);
  grey.Fill(4, 4, 19, 19, 120);
  grey.Fill(10, 4, 11, 19, 20);  // a dark ridge
  grey.Fill(14, 4, 15, 19, 200);  // a bright valley
  Pixels dst(24 * 24), scratch(24 * 24);
  kq_binarise_two_means(grey.p.data(), dst.data(), scratch.data(), 24, 24, 4, 7);
  EXPECT_EQ(dst[0], 255);
  // Pixels are addressed as row * 24 + column, so this is row 12, column 10, in the middle of the
  // ridge.
  EXPECT_EQ(dst[12 * 24 + 10], 0) << "darker than its means";
  EXPECT_EQ(dst[12 * 24 + 14], 255) << "brighter than its means";
  Pixels density(24 * 24, 60);
  // The density map is uniform in each round, so the same three properties must hold at each of
  // these density levels.
  for (uint8_t d : {uint8_t{60}, uint8_t{50}, uint8_t{10}}) {
    std::fill(density.begin(), density.end(), d);
    kq_binarise_adaptive(grey.p.data(), dst.data(), density.data(), scratch.data(), 24, 24, 3, 5, 9);
    EXPECT_EQ(dst[0], 255) << int{d};
    EXPECT_EQ(dst[12 * 24 + 10], 0) << int{d};
    for (uint8_t v : dst) ASSERT_TRUE(v == 0 || v == 255);
  }
}

TEST_F(PalmBinariseTest, EdgeDensityInsideTheRegion) {
  Canvas image(40, 40, 255);
  for (uint32_t x = 0; x < 40; x += 4) image.Fill(x, 0, x + 1, 39, 0);  // vertical ridges
  kq_span none[KQ_SPAN_COUNT] = {};
  // Starting from 9 makes the zeros below proof that both maps were written in full.
  Pixels density(40 * 40, 9), flags(40 * 40, 9);
  EXPECT_EQ(kq_edge_density(image.p.data(), density.data(), flags.data(), none, 40, 40), 0);
  for (uint8_t d : density) ASSERT_EQ(d, 0) << "no inside pixel: the global density 0 everywhere";
  for (uint8_t f : flags) ASSERT_EQ(f, 0);
  kq_span all[KQ_SPAN_COUNT];
  // Starting at column 1 leaves the first column outside the region.
  for (kq_span& s : all) s = kq_span{1, 38};
  const int8_t g = kq_edge_density(image.p.data(), density.data(), flags.data(), all, 40, 40);
  // Every inside pixel differs from a left or right neighbour: each is an edge.
  EXPECT_EQ(g, 127);
  EXPECT_EQ(flags[0], 0) << "the border row";
  EXPECT_EQ(flags[20 * 40 + 20], 1);
  // The window around (20, 20) runs from 4 to 36 both ways, so it isn't clipped and all of its
  // 1089 pixels are edges: 127 x 1089 / 1089 = 127.
  EXPECT_EQ(density[20 * 40 + 20], 127u * 33 * 33 / (33 * 33));
}

TEST_F(PalmBinariseTest, LocalDensityIsTheWindowShareOfEdgeFlagsEverywhere) {
  // A random two-level image over ragged spans and rows past 160, against the window sums
  // taken pixel by pixel: flags E and inside pixels I over the clipped 33 x 33 window.
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{70, 180}, {37, 50}, {20, 170}}) {
    // Seeding from the size gives each geometry its own image, identical on every run.
    std::mt19937 rng(w * h);
    Canvas image(w, h, 255);
    for (uint8_t& v : image.p) v = rng() % 3 == 0 ? 0 : 255;
    kq_span spans[KQ_SPAN_COUNT];
    for (uint32_t k = 0; k < KQ_SPAN_COUNT; ++k) {
      const int16_t left = static_cast<int16_t>(rng() % (w / 2));
      // Every seventh span is empty. The others end at most at 2 x (w / 2) - 1, so they stay
      // within the row: 69 for a width of 70, 35 for 37.
      spans[k] = k % 7 == 3 ? kq_span{0, 0} : kq_span{left, static_cast<int16_t>(left + 1 + rng() % (w / 2))};
    }
    Pixels density(w * h), flags(w * h);
    const int8_t g = kq_edge_density(image.p.data(), density.data(), flags.data(), spans, w, h);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        uint32_t e = 0, inside = 0;
        // The coordinates are unsigned, so the lower bound is tested before subtracting; y = 5
        // gives rows 0 to 21.
        for (uint32_t yy = y >= 16 ? y - 16 : 0; yy <= std::min(h - 1, y + 16); ++yy) {
          for (uint32_t xx = x >= 16 ? x - 16 : 0; xx <= std::min(w - 1, x + 16); ++xx) {
            e += flags[yy * w + xx];
            inside += kq_span_contains(spans, static_cast<int32_t>(xx), static_cast<int32_t>(yy));
          }
        }
        // A window without inside pixels takes the global density. Otherwise the share is scaled
        // to 127 and truncated: 1 edge among 3 inside pixels gives 42.
        const uint32_t want = inside == 0 ? static_cast<uint8_t>(g) : 127 * e / inside;
        ASSERT_EQ(density[y * w + x], want) << w << "x" << h << " at " << x << "," << y;
      }
    }
    // Without memory for the column sums the window sums are taken directly: the same map.
    Pixels direct(w * h), direct_flags(w * h);
    kq_alloc_fail_nth(1);
    EXPECT_EQ(kq_edge_density(image.p.data(), direct.data(), direct_flags.data(), spans, w, h), g);
    // Confirms that the injected failure was really reached; without it, equal maps would say
    // nothing about the direct path.
    EXPECT_TRUE(kq_alloc_failure_hit());
    EXPECT_EQ(direct, density);
  }
}

TEST_F(PalmBinariseTest, CleanupJoinsDiagonalTouches) {
  Canvas image(16, 16, 255);
  // The two 3 x 3 blocks meet only at the corner between (6, 6) and (7, 7). Cleanup must fill the
  // two pixels beside that corner, which joins them along their sides.
  image.Fill(4, 4, 6, 6, 0);
  image.Fill(7, 7, 9, 9, 0);
  Pixels scratch(16 * 16);
  kq_ridge_cleanup(image.p.data(), scratch.data(), 16, 16);
  EXPECT_EQ(image.at(7, 6), 0);
  EXPECT_EQ(image.at(6, 7), 0);
  for (uint32_t i = 0; i < 16; ++i) {
    EXPECT_EQ(image.at(i, 0), 255);
    EXPECT_EQ(image.at(0, i), 255);
    EXPECT_EQ(image.at(i, 15), 255);
    EXPECT_EQ(image.at(15, i), 255);
  }
}

TEST_F(PalmBinariseTest, ThinningMakesOnePixelLinesAndKeepsIsolatedPixels) {
  Canvas image(24, 24, 255);
  image.Fill(3, 9, 20, 10, 0);  // two pixels thick
  image.at(5, 18) = 0;           // isolated
  kq_thin(image.p.data(), 24, 24);
  // The line spans columns 3 to 20; two columns at either end are left out, so the test doesn't
  // fix how its tips are thinned.
  for (uint32_t x = 5; x <= 18; ++x) {
    // A sum of 0 would be a gap and 2 a line still two pixels thick.
    const int ridge = (image.at(x, 9) == 0) + (image.at(x, 10) == 0);
    EXPECT_EQ(ridge, 1) << "column " << x;
  }
  EXPECT_EQ(image.at(5, 18), 0);
  for (uint8_t v : image.p) ASSERT_TRUE(v == 0 || v == 255) << "markers become 255";
  // A thinned image is a fixed point: the next run removes nothing.
  const Pixels once = image.p;
  kq_thin(image.p.data(), 24, 24);
  EXPECT_EQ(image.p, once);
  Canvas white(8, 8, 255);
  kq_thin(white.p.data(), 8, 8);
  EXPECT_EQ(white.p, Pixels(64, 255));
}

}  // namespace
}  // namespace matcher_testing
