// The palm ridge chain's kernel table, orientation map, oriented smoothing, normalisation and
// the whole chain from sensor image to skeleton.
#include "fingerprint/matcher/assess/palm_ridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "fingerprint/matcher/tests/test_support.h"

namespace matcher_testing {
namespace {

using PalmRidgeTest = MatcherTest;
using Pixels = std::vector<uint8_t>;
using Offset = std::pair<int, int>;  // (dy, dx)
using KernelRow = std::vector<std::vector<Offset>>;

// Unpacks row c of the flat kernel table into one offset list per group. A group occupies the
// entries from its start up to, but not including, its end, so equal bounds give an empty list.
KernelRow RowOf(uint32_t c) {
  KernelRow row(KQ_ORIENTED_KERNEL_GROUPS);
  for (uint32_t g = 0; g < KQ_ORIENTED_KERNEL_GROUPS; ++g) {
    for (uint16_t i = kq_oriented_kernel.start[c][g]; i < kq_oriented_kernel_group_end(c, g); ++i) {
      row[g].push_back({kq_oriented_kernel.dy[i], kq_oriented_kernel.dx[i]});
    }
  }
  return row;
}

TEST(OrientedKernelTest, EveryRowHasTheStructure) {
  EXPECT_EQ(kq_oriented_kernel.start[0][0], 0);
  EXPECT_EQ(kq_oriented_kernel_group_end(64, 7), 866);
  uint32_t total = 0;
  for (uint32_t c = 0; c < KQ_ORIENTED_KERNEL_ROWS; ++c) {
    const KernelRow row = RowOf(c);
    int weighted = 0;
    std::set<Offset> seen;
    for (uint32_t g = 0; g < KQ_ORIENTED_KERNEL_GROUPS; ++g) {
      ASSERT_LE(kq_oriented_kernel.start[c][g], kq_oriented_kernel_group_end(c, g)) << c << " " << g;
      // Offsets in group g weigh 8 - g. Row 0 has 4, 1, 5, 2 and 2 offsets in groups 0, 1, 5, 6
      // and 7: 32 + 7 + 15 + 4 + 2 = 60. Counting each offset twice for its mirror image and
      // adding 8 for the centre gives 128, which is why smoothing can divide with a shift by 7.
      weighted += static_cast<int>(8 - g) * static_cast<int>(row[g].size());
      for (const Offset& o : row[g]) {
        EXPECT_TRUE(o.first >= 0 && o.first <= 5 && o.second >= -4 && o.second <= 5) << c;
        // Only one of an offset and its negation may be listed, and never the centre. The mirrored
        // half is added during smoothing, so listing both would count a pixel twice.
        EXPECT_TRUE(o.first > 0 || o.second > 0) << "row " << c << " leaves the half-plane";
        EXPECT_TRUE(seen.insert(o).second) << "row " << c << " repeats an offset";
      }
      total += static_cast<uint32_t>(row[g].size());
    }
    EXPECT_EQ(weighted, 60) << "row " << c;
  }
  // The group sizes must add up to the end index checked at the top, 866.
  EXPECT_EQ(total, 866u);
}

TEST(OrientedKernelTest, TellingRowsAreExact) {
  // Rows 0, 16, 32 and 64 stand for 0, 22.5, 45 and 90 degrees. Row 64 is row 0 with dy and dx
  // exchanged, and with offsets negated where they would leave the half-plane.
  const std::map<uint32_t, KernelRow> telling = {
      {0, {{{0, 1}, {0, 2}, {0, 3}, {0, 4}}, {{0, 5}}, {}, {}, {},
           {{1, -2}, {1, -1}, {1, 0}, {1, 1}, {1, 2}}, {{1, -3}, {1, 3}}, {{1, -4}, {1, 4}}}},
      {16, {{{0, 1}, {1, 2}}, {{1, 3}}, {{1, 1}, {2, 4}}, {{0, 2}},
            {{1, 0}, {1, 4}, {2, 3}, {2, 5}}, {}, {{2, 2}}, {{0, 3}, {1, -1}}}},
      {32, {{{1, 1}, {2, 2}, {3, 3}}, {}, {{0, 1}, {1, 0}}, {{1, 2}, {2, 1}},
            {{2, 3}, {3, 2}}, {}, {{3, 4}, {4, 3}, {4, 4}}, {}}},
      {64, {{{1, 0}, {2, 0}, {3, 0}, {4, 0}}, {{5, 0}}, {}, {}, {},
            {{0, 1}, {1, -1}, {1, 1}, {2, -1}, {2, 1}}, {{3, -1}, {3, 1}}, {{4, -1}, {4, 1}}}},
  };
  for (const auto& [c, expected] : telling) EXPECT_EQ(RowOf(c), expected) << "row " << c;
}

TEST(OrientedKernelTest, GeneratedRowsLeanAlongTheirDirection) {
  // The weight-8 offsets of every row lie within a pixel of the row's direction line.
  for (uint32_t c = 0; c < KQ_ORIENTED_KERNEL_ROWS; ++c) {
    const double theta = c * M_PI / 128.0;
    const KernelRow row = RowOf(c);
    for (const Offset& o : row[0]) {
      // The distance of the offset from the line through the centre at angle theta. In row 16 the
      // offset (1, 2) lies about 0.16 pixels off it.
      const double across = -o.second * std::sin(theta) + o.first * std::cos(theta);
      EXPECT_LE(std::fabs(across), 1.0) << "row " << c;
    }
  }
}

// An image of w x h whose value depends on a stripe coordinate: 2-pixel dark and bright bands.
Pixels Stripes(uint32_t w, uint32_t h, int ax, int ay) {
  Pixels p(w * h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // The added 1000 keeps k positive when ay is -1. Integer division rounds towards zero, so a
      // band around k = 0 would otherwise come out too wide. Being a multiple of the period of 4,
      // it doesn't shift the pattern.
      const int k = ax * static_cast<int>(x) + ay * static_cast<int>(y) + 1000;
      p[y * w + x] = (k / 2) % 2 == 0 ? 40 : 210;
    }
  }
  return p;
}

TEST_F(PalmRidgeTest, OrientationOfStripes) {
  struct Case {
    const char* name;
    int ax, ay;
    uint8_t code;
  };
  // Lines of constant ax x + ay y run along the ridge direction. The flat image's D = 0 and
  // radius 19 are covered below.
  const Case cases[] = {{"horizontal", 0, 1, 0}, {"vertical", 1, 0, 64}, {"down-right", 1, -1, 32},
                        {"up-right", 1, 1, 96}};
  const uint32_t w = 40, h = 40;
  // The work buffer is sized by the window height, 2 x 16 + 1 = 33 rows; the radius 19 case below
  // uses 39 in the same way.
  Pixels ring(4 * 33 * w);
  for (const Case& c : cases) {
    const Pixels src = Stripes(w, h, c.ax, c.ay);
    // 200 is far from each expected code, so a pixel left unwritten fails the check.
    Pixels dst(w * h, 200);
    kq_orientation_map(src.data(), dst.data(), ring.data(), w, h, 16);
    // The 33-column window holds a partial stripe period, so the code may be off by one.
    EXPECT_NEAR(dst[20 * w + 20], c.code, 1) << c.name;
  }
}

TEST_F(PalmRidgeTest, OrientationMapEdgeCases) {
  const uint32_t w = 20, h = 20;
  Pixels flat(w * h, 90), ring(4 * 39 * w), dst(w * h, 7);
  kq_orientation_map(flat.data(), dst.data(), ring.data(), w, h, 19);
  for (uint8_t v : dst) ASSERT_EQ(v, 7) << "radius 19 writes nothing";
  // Radius 18 is the largest accepted for a side of 20, even though its 37-row window is taller
  // than the image.
  kq_orientation_map(flat.data(), dst.data(), ring.data(), w, h, 18);
  for (uint8_t v : dst) ASSERT_EQ(v, KQ_NO_ORIENTATION) << "a flat image has no orientation";
  const Pixels noise = [&] {
    Pixels p(w * h);
    uint32_t s = 12345;
    // A small generator with a fixed start, so the noise is the same on every run. The top byte is
    // used because the low bits of such a generator repeat quickly.
    for (uint8_t& v : p) v = static_cast<uint8_t>((s = s * 1103515245u + 12345u) >> 24);
    return p;
  }();
  kq_orientation_map(noise.data(), dst.data(), ring.data(), w, h, 3);
  for (uint8_t v : dst) ASSERT_LE(v, 127);
}

// Inputs for one smoothing run, all inside the region by default. Source 200, fallback 33 and
// initial output 1 differ, so a result shows which of them it came from. Tests change single
// fields and call Run again.
struct SmoothFixture {
  static constexpr uint32_t w = 32, h = 32;
  Pixels src = Pixels(w * h, 200);
  Pixels orientation = Pixels(w * h, 0);
  Pixels fallback = Pixels(w * h, 33);
  Pixels dst = Pixels(w * h, 1);
  kq_span spans[KQ_SPAN_COUNT];
  SmoothFixture() {
    for (kq_span& s : spans) s = kq_span{0, static_cast<int16_t>(w - 1)};
  }
  void Run() {
    kq_oriented_smooth(src.data(), dst.data(), orientation.data(), fallback.data(), spans, w, h, 6);
  }
  uint8_t at(uint32_t x, uint32_t y) const { return dst[y * w + x]; }
};

TEST_F(PalmRidgeTest, SmoothingFollowsTheOrientation) {
  SmoothFixture f;
  for (uint32_t y = 0; y < f.h; ++y) f.src[y * f.w + 16] = 0;  // a dark vertical line
  struct Case {
    uint8_t code;
    uint8_t on_line;
  };
  // Along the line (64) only the side offsets see the background: 2 x 200 x (3 x 5 + 2 x 2 + 2) >> 7.
  // Across it (0) only (1, 0) of weight 3 falls on it: (128 - 8 - 2 x 3) x 200 >> 7.
  for (const Case c : {Case{64, 65}, Case{0, 178}}) {
    std::fill(f.orientation.begin(), f.orientation.end(), c.code);
    f.Run();
    // Both results are truncated by the shift: 8400 >> 7 is 65 and 22800 >> 7 is 178.
    EXPECT_EQ(f.at(16, 16), c.on_line) << int{c.code};
  }
  // 96 smooths along the up-right diagonal, 32 across it.
  SmoothFixture d;
  // The line satisfies x + y = 31, so the pixel (15, 16) sampled below lies on it.
  for (uint32_t y = 0; y < d.h; ++y) d.src[y * d.w + (31 - y)] = 0;
  std::fill(d.orientation.begin(), d.orientation.end(), 96);
  d.Run();
  const uint8_t along = d.at(15, 16);
  std::fill(d.orientation.begin(), d.orientation.end(), 32);
  d.Run();
  // The sum is computed as int and can't wrap. Smoothing across the dark line mixes in much more
  // background, hence the wide margin.
  EXPECT_LT(along + 60, d.at(15, 16));
}

TEST_F(PalmRidgeTest, SmoothingRegionsBandsAndCorners) {
  SmoothFixture f;
  f.orientation[10 * f.w + 10] = KQ_NO_ORIENTATION;
  f.orientation[12 * f.w + 12] = 0x80 | 64;  // the high bit is ignored
  // One span serves two rows, so index 10 switches off both.
  f.spans[20 / 2] = kq_span{0, 0};            // rows 20 and 21 outside
  f.Run();
  EXPECT_EQ(f.at(1, 1), 33) << "corner blocks take the fallback";
  EXPECT_EQ(f.at(31, 31), 33);
  EXPECT_EQ(f.at(10, 10), 255) << "no orientation";
  EXPECT_EQ(f.at(12, 12), 200);
  EXPECT_EQ(f.at(15, 20), 255) << "outside the spans";
  EXPECT_EQ(f.at(3, 21), 255) << "outside the spans, even in a band";
  EXPECT_EQ(f.at(15, 15), 200) << "interior: 128 parts of 200";
  // Near an edge only one half of the kernel is used: 60 parts for its offsets and 8 for the
  // centre. The divisor is therefore 68 instead of 128.
  EXPECT_EQ(f.at(15, 2), 200) << "top band: 68 parts of 200";
  EXPECT_EQ(f.at(15, 30), 200) << "bottom band";
  // Left band at x = 0 with the horizontal row: (1,-1)...(1,-4) fall off the image and
  // count 0; the divisor stays 68: (68 x 200 - 200 x (3 x 2 + 2 + 1)) / 68.
  EXPECT_EQ(f.at(0, 15), (68 * 200 - 200 * 9) / 68);
  // 11800 / 68 truncates to 173. Here the other half of the kernel applies, and (-1, 1) to (-1, 4)
  // are the offsets that fall off.
  EXPECT_EQ(f.at(31, 15), (68 * 200 - 200 * 9) / 68) << "the right band mirrors it";
  // Outside the corner blocks an outside pixel is 255 too, and so is the corner when outside.
  f.spans[0] = kq_span{0, 0};
  // The first span covers rows 0 and 1, so emptying it moves the corner pixel (1, 1) outside, and
  // that takes precedence over the fallback.
  f.Run();
  EXPECT_EQ(f.at(1, 1), 255);
  // Rows beyond 160 are never inside, whatever the spans say.
  EXPECT_EQ(kq_span_contains_any_row(f.spans, 5, 40), 1u);
  EXPECT_EQ(kq_span_contains_any_row(f.spans, 5, 0), 0u);
}

TEST_F(PalmRidgeTest, NormaliseFlatAndRidged) {
  const uint32_t w = 40, h = 40;
  Pixels flat(w * h, 77), s1(w * h), s2(w * h), s3(w * h);
  // The result replaces the first argument; the other three buffers are only lent to the call.
  kq_palm_normalise(flat.data(), s1.data(), s2.data(), s3.data(), w, h);
  for (uint8_t v : flat) ASSERT_EQ(v, 0) << "values within one step give 0";
  Pixels ridged = Stripes(w, h, 1, 0);
  kq_palm_normalise(ridged.data(), s1.data(), s2.data(), s3.data(), w, h);
  const auto [lo, hi] = std::minmax_element(ridged.begin(), ridged.end());
  EXPECT_LT(*lo, 40);
  EXPECT_GT(*hi, 180);
}

TEST_F(PalmRidgeTest, RidgeImageOfFlatBrightAndRidgedImages) {
  const uint32_t w = 80, h = 80;
  for (uint8_t fill : {uint8_t{100}, uint8_t{255}}) {
    // In the mask 0 means inside and 255 outside. Starting it at 0 ensures that the 255 expected
    // below was written by the call.
    Pixels image(w * h, fill), mask(w * h, 0);
    ASSERT_EQ(kq_palm_ridge_image(image.data(), mask.data(), w, h), KQ_STATUS_OK);
    for (size_t i = 0; i < image.size(); ++i) {
      ASSERT_EQ(image[i], 255) << int{fill};
      ASSERT_EQ(mask[i], 255) << int{fill};
    }
  }
  Pixels image = RingedFingerImage(w, h), mask(w * h, 7);
  ASSERT_EQ(kq_palm_ridge_image(image.data(), mask.data(), w, h), KQ_STATUS_OK);
  size_t ridge = 0, inside = 0;
  for (size_t i = 0; i < image.size(); ++i) {
    ASSERT_TRUE(image[i] == 0 || image[i] == 255);
    ASSERT_TRUE(mask[i] == 0 || mask[i] == 255);
    inside += mask[i] == 0;
    ridge += image[i] == 0;
  }
  // At least a quarter of the frame, more than 1600 of 6400 pixels, must be recognised as finger.
  EXPECT_GT(inside, w * h / 4);
  EXPECT_GT(ridge, 50u) << "a skeleton of the rings";
  EXPECT_LT(ridge, inside / 2) << "thinned to lines";
}

TEST_F(PalmRidgeTest, RidgeImageRefusesBadSizesAndSurvivesFailedAllocations) {
  Pixels image(200 * 200, 9), mask(200 * 200, 9);
  struct Size {
    uint32_t w, h;
  };
  // Covers a zero side, an odd side in either position, and an even but larger 162 x 160.
  for (const Size s : {Size{0, 10}, Size{10, 0}, Size{11, 10}, Size{10, 11}, Size{162, 160}}) {
    EXPECT_EQ(kq_palm_ridge_image(image.data(), mask.data(), s.w, s.h), KQ_STATUS_INVALID_ARGUMENT) << s.w;
  }
  EXPECT_EQ(kq_palm_ridge_image(nullptr, mask.data(), 10, 10), KQ_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(kq_palm_ridge_image(image.data(), nullptr, 10, 10), KQ_STATUS_INVALID_ARGUMENT);
  for (uint8_t v : image) ASSERT_EQ(v, 9);
  const Pixels original = RingedFingerImage(40, 40);
  ForEachAllocationFailure([&] {
    // The chain works in place, so each round needs a fresh copy of the input; otherwise a later
    // round would start from a skeleton.
    Pixels copy = original, out(40 * 40, 9);
    const kq_status status = kq_palm_ridge_image(copy.data(), out.data(), 40, 40);
    ASSERT_TRUE(status == KQ_STATUS_OK || status == KQ_STATUS_OUT_OF_MEMORY);
    if (status != KQ_STATUS_OK) {
      EXPECT_EQ(copy, original) << "untouched on a failed allocation";
    }
  });
}

}  // namespace
}  // namespace matcher_testing
