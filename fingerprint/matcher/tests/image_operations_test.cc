#include "fingerprint/matcher/toolbox/image_operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <set>

#include "fingerprint/matcher/image/intensity.h"
#include "fingerprint/matcher/tests/image_reference.h"
#include "fingerprint/matcher/tests/test_support.h"

namespace matcher_testing {
namespace {

class ImageOperationsTest : public MatcherTest {};

TEST_F(ImageOperationsTest, MaskZeroCopiesAndNullOutputIsRefused) {
  const Plane src = RandomPlane(20, 30, 1);
  Plane dst(src.size(), 0);
  ASSERT_EQ(kq_image_apply_operations(src.data(), 20, 30, 500, 0, dst.data()), 0u);
  EXPECT_EQ(dst, src);
  EXPECT_EQ(kq_image_apply_operations(src.data(), 20, 30, 500, 1, nullptr), 1u);
}

TEST_F(ImageOperationsTest, OperationsRunInBitOrder) {
  const Plane src = RandomPlane(40, 40, 2, 30, 240);
  Plane dst(src.size());
  ASSERT_EQ(kq_image_apply_operations(src.data(), 40, 40, 500, 1u | (1u << 12), dst.data()), 0u);
  Plane manual = src;
  kq_img_stretch_below(manual.data(), 40, 40, 1, 250, manual.data());
  kq_img_stretch_percentile(manual.data(), 40, 40, 0, manual.data());
  EXPECT_EQ(dst, manual);
}

TEST_F(ImageOperationsTest, WeightFilterRefusesOtherResolutions) {
  Plane img = RandomPlane(64, 64, 3);
  const Plane before = img;
  EXPECT_EQ(kq_op_weight_filter(img.data(), 64, 64, 450, img.data()), 14u);
  EXPECT_EQ(img, before);
  for (uint32_t dpi : {490u, 510u, 333u, 393u, 400u, 440u}) {
    Plane work = before;
    EXPECT_EQ(kq_op_weight_filter(work.data(), 64, 64, dpi, work.data()), 0u) << dpi;
  }
  Plane dst(img.size());
  EXPECT_EQ(kq_image_apply_operations(before.data(), 64, 64, 450, 1u << 7, dst.data()), 14u);
  EXPECT_EQ(dst, before);
}

TEST_F(ImageOperationsTest, LaplaceSharpeningRepeatsEdges) {
  const uint32_t h = 5, w = 6;
  Plane img = RandomPlane(h, w, 4);
  const Plane src = img;
  ASSERT_EQ(kq_op_sharpen_laplace(img.data(), h, w, 0, img.data()), 0u);
  auto at = [&](int y, int x) {
    return int{src[std::clamp(y, 0, int(h) - 1) * w + std::clamp(x, 0, int(w) - 1)]};
  };
  for (int y = 0; y < int(h); ++y)
    for (int x = 0; x < int(w); ++x) {
      const int p = at(y, x);
      const int s = at(y - 1, x - 1) + at(y - 1, x + 1) + at(y + 1, x - 1) + at(y + 1, x + 1) +
                    2 * (at(y - 1, x) + at(y + 1, x) + at(y, x - 1) + at(y, x + 1));
      EXPECT_EQ(img[y * w + x], std::clamp(p + (12 * p - s) / 16, 0, 255));
    }
}

TEST_F(ImageOperationsTest, PeakCallbacks) {
  const uint32_t n = 32, half = 17, d = 4;
  std::vector<int32_t> re(n * half, 0), im(n * half, 0);
  re[d] = 4000;            // a peak at (0, d)
  re[half + d] = 1000;     // row 1
  re[(n - 1) * half + d] = 2000;  // row n - 1
  re[2 * d] = 10;          // no peak at (0, 2d)
  re[half + 2 * d] = 100;
  auto r2 = re, i2 = im;
  kq_spectrum_notch_peaks(re.data(), im.data(), n, nullptr, 0, nullptr);
  EXPECT_EQ(re[d], (2000 + 8000 + 1000) / 4);
  EXPECT_EQ(re[2 * d], 10);
  kq_spectrum_smooth_peaks(r2.data(), i2.data(), n, nullptr, 0, nullptr);
  EXPECT_EQ(r2[d], (2000 + 8000 + 1000) / 4);
  EXPECT_EQ(r2[2 * d], (0 + 20 + 100) / 4);
  // The weight callback is w / 256 (no +1).
  std::vector<int32_t> wr(n * half, 256), wi(n * half, 256);
  std::vector<uint8_t> zero(n * half, 0);
  kq_spectrum_weight(wr.data(), wi.data(), n, nullptr, 0, zero.data());
  EXPECT_EQ(wr, std::vector<int32_t>(n * half, 0));
}

TEST_F(ImageOperationsTest, QuantisationKeepsOrder) {
  const Plane img = RandomPlane(30, 30, 5);
  Plane out(img.size());
  ASSERT_EQ(kq_op_quantise_mean_split(const_cast<uint8_t*>(img.data()), 30, 30, 0, out.data()),
            0u);
  for (size_t i = 0; i < img.size(); ++i)
    for (size_t j = 0; j < img.size(); j += 37)
      if (img[i] < img[j]) {
        ASSERT_LE(out[i], out[j]);
      }
  EXPECT_GT(std::set<uint8_t>(out.begin(), out.end()).size(), 4u);
}

// Row (or column) banding removal as the intensity operations define it, written out plainly:
// sums, replicated-end second differences, the least-squares factor and the correction.
Plane ReferenceBandingRemoval(const Plane& src, uint32_t h, uint32_t w, bool rows) {
  const uint32_t lines = rows ? h : w, length = rows ? w : h;
  auto at = [&](uint32_t line, uint32_t k) -> size_t { return rows ? size_t{line} * w + k : size_t{k} * w + line; };
  std::vector<int64_t> sums(lines, 0);
  for (uint32_t line = 0; line < lines; ++line)
    for (uint32_t k = 0; k < length; ++k) sums[line] += src[at(line, k)];
  std::vector<int64_t> d(lines);
  int64_t a = 0, dd = 0;
  for (uint32_t line = 0; line < lines; ++line) {
    const int64_t before = sums[line == 0 ? 0 : line - 1];
    const int64_t after = sums[line + 1 == lines ? lines - 1 : line + 1];
    d[line] = 2 * sums[line] - before - after;
    a += static_cast<int32_t>(sums[line] * d[line]);
    dd += static_cast<int32_t>(d[line] * d[line]);
  }
  Plane out = src;
  if (dd == 0) return out;
  int64_t k = (a * 65536) / dd;
  k /= static_cast<int64_t>(length);
  for (uint32_t line = 0; line < lines; ++line)
    for (uint32_t i = 0; i < length; ++i) {
      const int32_t correction = static_cast<int32_t>(static_cast<int32_t>(k) * static_cast<int32_t>(d[line]) + 32768) >> 16;
      out[at(line, i)] = static_cast<uint8_t>(std::clamp(int{src[at(line, i)]} - correction, 0, 255));
    }
  return out;
}

// Global normalisation to half-way between 127 and the image's mean, deviation 60: histogram
// moments (mean low 8 bits, variance low 16 bits), the gain 2 sqrt(q) from the integer square
// root of the top 18 bits, and the per-pixel mapping.
Plane ReferenceNormalise(const Plane& src) {
  uint64_t sum = 0;
  for (uint8_t v : src) sum += v;
  const uint32_t m = static_cast<uint32_t>(sum / src.size()) & 0xFF;
  uint64_t sq = 0;
  for (uint8_t v : src) sq += static_cast<uint64_t>((int{v} - int(m)) * (int{v} - int(m)));
  const uint32_t var = static_cast<uint32_t>(sq / src.size()) & 0xFFFF;
  const uint32_t target = (127 + m) / 2;
  auto root = [](uint64_t x) { return static_cast<uint32_t>(std::floor(std::sqrt(static_cast<double>(x >> 14)))); };
  uint32_t g = 0;
  if (var != 0) {
    const uint64_t q = uint64_t{60 * 60} * 256 / var;
    if (q * 256 < (uint64_t{1} << 24)) {
      g = root(q << 16);
    } else if (q * 256 < (uint64_t{1} << 28)) {
      g = 4 * root(q << 12);
    } else {
      g = 16 * root(q << 8);
    }
  }
  Plane out(src.size());
  for (size_t i = 0; i < src.size(); ++i) {
    const int v = src[i];
    const int value = v <= int(m) ? int(target) - static_cast<int>(g * (m - v) / 32)
                                  : int(target) + static_cast<int>(g * (v - m) / 32);
    out[i] = static_cast<uint8_t>(std::clamp(value, 0, 255));
  }
  return out;
}

// Operations 8, 9 and 10 against the plain computations above, on images with row or column
// banding, flat ones and ones whose sums are all equal.
TEST_F(ImageOperationsTest, BandingAndNormalisationMatchTheirDefinitions) {
  struct Case {
    uint32_t h, w;
    int band_rows, band_columns;  // amplitude of the banding pattern
    uint32_t seed;
  } cases[] = {{40, 56, 30, 0, 7}, {33, 64, 0, 25, 8}, {64, 64, 12, 12, 9}, {2, 9, 40, 0, 10}, {17, 2, 0, 40, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.h) + " x " + std::to_string(c.w));
    Plane img = RandomPlane(c.h, c.w, c.seed, 40, 200);
    for (uint32_t y = 0; y < c.h; ++y)
      for (uint32_t x = 0; x < c.w; ++x) {
        int v = img[y * c.w + x] + ((y % 3) == 1 ? c.band_rows : 0) - ((x % 4) == 2 ? c.band_columns : 0);
        img[y * c.w + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
      }
    const struct {
      uint32_t bit;
      Plane want;
    } ops[] = {{8, ReferenceBandingRemoval(img, c.h, c.w, true)},
               {9, ReferenceBandingRemoval(img, c.h, c.w, false)},
               {10, ReferenceNormalise(img)}};
    if (c.band_rows > 0) {
      EXPECT_NE(ops[0].want, img) << "the row banding is corrected";
    }
    if (c.band_columns > 0) {
      EXPECT_NE(ops[1].want, img) << "the column banding is corrected";
    }
    for (const auto& op : ops) {
      Plane dst(img.size());
      ASSERT_EQ(kq_image_apply_operations(img.data(), c.h, c.w, 500, 1u << op.bit, dst.data()), 0u) << op.bit;
      EXPECT_EQ(dst, op.want) << "operation " << op.bit;
    }
  }
  // Flat: no banding to remove, and normalisation maps everything to the target mean.
  const Plane flat(30 * 20, 90);
  Plane dst(flat.size());
  ASSERT_EQ(kq_image_apply_operations(flat.data(), 30, 20, 500, 1u << 8 | 1u << 9, dst.data()), 0u);
  EXPECT_EQ(dst, flat);
  ASSERT_EQ(kq_image_apply_operations(flat.data(), 30, 20, 500, 1u << 10, dst.data()), 0u);
  EXPECT_EQ(dst, Plane(flat.size(), (127 + 90) / 2));
}

TEST_F(ImageOperationsTest, EveryOperationRunsAndSurvivesAllocationFailures) {
  const Plane src = RandomPlane(96, 96, 6, 20, 230);
  for (uint32_t bit = 0; bit < KQ_IMAGE_OPERATION_COUNT; ++bit) {
    Plane dst(src.size());
    EXPECT_EQ(kq_image_apply_operations(src.data(), 96, 96, 500, 1u << bit, dst.data()), 0u)
        << "operation " << bit;
  }
  ForEachAllocationFailure([&] {
    Plane dst(src.size());
    const uint32_t s = kq_image_apply_operations(src.data(), 96, 96, 500, 0x1FFF, dst.data());
    EXPECT_EQ(s, kq_alloc_failure_hit() ? 9u : 0u);
  });
}

}  // namespace
}  // namespace matcher_testing
