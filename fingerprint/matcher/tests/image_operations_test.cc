#include "fingerprint/matcher/toolbox/image_operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <complex>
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

// Both peak callbacks at 32 and 64 points against the rule written out: at (0, d), (0, 2d) and
// (0, 3d), d = n / 8, the coefficient becomes (row n - 1 + 2 centre + row 1) / 4 truncated
// toward zero, for the notch only where the centre's power (re^2 + im^2) >> 16 exceeds both
// neighbours'. Rows 0, 1 and n - 1 hold mixed-sign values (odd negative sums, powers set
// by the imaginary part too); every other coefficient must stay as it was.
TEST_F(ImageOperationsTest, PeakCallbacksFollowTheRuleAtEachPosition) {
  for (uint32_t n : {32u, 64u}) {
    const uint32_t half = n / 2 + 1, d = n / 8;
    std::vector<int32_t> re(n * half), im(n * half);
    uint32_t seed = 12345 + n;
    for (size_t i = 0; i < re.size(); ++i) {
      seed = seed * 1103515245u + 12345u;
      re[i] = static_cast<int32_t>((seed >> 8) % 6001) - 3000;
      seed = seed * 1103515245u + 12345u;
      im[i] = static_cast<int32_t>((seed >> 8) % 6001) - 3000;
    }
    auto set = [&](uint32_t row, uint32_t column, int32_t r, int32_t i) {
      re[row * half + column] = r;
      im[row * half + column] = i;
    };
    set(0, d, 9000, -7);  // a peak
    set(1, d, 101, 3);
    set(n - 1, d, -2000, 8);
    // No peak: at 32 points row 1 is stronger, at 64 points row n - 1.
    set(0, 2 * d, 300, 40);
    set(n == 32 ? 1 : n - 1, 2 * d, -900, 2500);
    set(n == 32 ? n - 1 : 1, 2 * d, 77, -1);
    set(0, 3 * d, -1001, -6003);  // a peak through its imaginary part, odd negative sums
    set(1, 3 * d, -3, 1);
    set(n - 1, 3 * d, -2, -6);
    for (bool notch : {true, false}) {
      SCOPED_TRACE(std::to_string(n) + (notch ? " notch" : " smooth"));
      std::vector<int32_t> want_re = re, want_im = im;
      auto power = [](int64_t r, int64_t i) { return (r * r + i * i) >> 16; };
      for (uint32_t m = 1; m <= 3; ++m) {
        const size_t c = m * d, up = (n - 1) * half + m * d, down = half + m * d;
        if (notch && !(power(re[c], im[c]) > power(re[down], im[down]) && power(re[c], im[c]) > power(re[up], im[up]))) {
          continue;
        }
        want_re[c] = static_cast<int32_t>((int64_t{re[up]} + 2 * int64_t{re[c]} + re[down]) / 4);
        want_im[c] = static_cast<int32_t>((int64_t{im[up]} + 2 * int64_t{im[c]} + im[down]) / 4);
      }
      std::vector<int32_t> got_re = re, got_im = im;
      (notch ? kq_spectrum_notch_peaks : kq_spectrum_smooth_peaks)(got_re.data(), got_im.data(), n, nullptr, 0, nullptr);
      EXPECT_EQ(got_re, want_re);
      EXPECT_EQ(got_im, want_im);
      EXPECT_NE(got_re[3 * d], re[3 * d]) << "the third position changes in both";
      EXPECT_EQ(got_re[2 * d] != re[2 * d], !notch) << "the second position is no peak";
    }
  }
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

// Amplitude of the plane wave (ky, kx) cycles per 64 pixels in the 64 x 64 window at (y0, x0),
// by a direct discrete Fourier sum in double precision around the window's mean.
double WaveAmplitude(const Plane& img, uint32_t w, int y0, int x0, int ky, int kx) {
  double mean = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) mean += img[(y0 + y) * w + x0 + x];
  mean /= 64 * 64;
  double re = 0, im = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const double phase = -2 * M_PI * (ky * y + kx * x) / 64.0;
      const double v = img[(y0 + y) * w + x0 + x] - mean;
      re += v * std::cos(phase);
      im += v * std::sin(phase);
    }
  return 2 * std::hypot(re, im) / (64 * 64);
}

// A sum of plane waves (amplitude, ky, kx cycles per 64 pixels) around 128.
Plane Waves(uint32_t h, uint32_t w, std::initializer_list<std::array<double, 3>> waves) {
  Plane img(static_cast<size_t>(h) * w);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      double v = 128;
      for (const auto& wave : waves) v += wave[0] * std::cos(2 * M_PI * (wave[1] * y + wave[2] * x) / 64.0 + 0.3);
      img[y * w + x] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    }
  return img;
}

// The 64 x 64 tile filtering of operations 3 and 4 in double precision, in place as they run:
// tiles row by row with the framework's steps, each tile's exact half spectrum (scaled by
// 1/64^2 forward and back) changed by the peak rule at (0, 8), (0, 16) and (0, 24) (`always`:
// without the peak test), rounded back to bytes and blended over its overlaps with the
// framework's integer ramps.
Plane ReferencePeakTiling(const Plane& src, int h, int w, bool always) {
  constexpr int n = 64, overlap = 32;
  const int step = n - overlap;
  const int ty = (h - 1 + step - overlap) / step, tx = (w - 1 + step - overlap) / step;
  const int sy = ty > 1 ? (h - 2 - n + ty) / (ty - 1) : 0, sx = tx > 1 ? (w - 2 - n + tx) / (tx - 1) : 0;
  Plane out = src;
  std::vector<std::complex<double>> rows(n * n), spectrum(n * n);
  for (int a = 0; a < ty; ++a) {
    for (int b = 0; b < tx; ++b) {
      const int y0 = a == ty - 1 ? h - n : a * sy, x0 = b == tx - 1 ? w - n : b * sx;
      // Forward: rows, then columns.
      for (int y = 0; y < n; ++y)
        for (int k = 0; k < n; ++k) {
          std::complex<double> sum = 0;
          for (int x = 0; x < n; ++x) sum += double(out[(y0 + y) * w + x0 + x] - 128) * std::polar(1.0, -2 * M_PI * k * x / n);
          rows[y * n + k] = sum;
        }
      for (int k = 0; k < n; ++k)
        for (int ky = 0; ky < n; ++ky) {
          std::complex<double> sum = 0;
          for (int y = 0; y < n; ++y) sum += rows[y * n + k] * std::polar(1.0, -2 * M_PI * ky * y / n);
          spectrum[ky * n + k] = sum / double(n * n);
        }
      // The peak rule on the half spectrum, its mirror kept conjugate.
      for (int d : {8, 16, 24}) {
        const std::complex<double> centre = spectrum[d], upper = spectrum[n + d], lower = spectrum[(n - 1) * n + d];
        if (always || (std::norm(centre) > std::norm(upper) && std::norm(centre) > std::norm(lower))) {
          spectrum[d] = (upper + 2.0 * centre + lower) / 4.0;
          spectrum[n - d] = std::conj(spectrum[d]);
        }
      }
      // Inverse, back to bytes, blended.
      for (int ky = 0; ky < n; ++ky)
        for (int x = 0; x < n; ++x) {
          std::complex<double> sum = 0;
          for (int k = 0; k < n; ++k) sum += spectrum[ky * n + k] * std::polar(1.0, 2 * M_PI * k * x / n);
          rows[ky * n + x] = sum;
        }
      const int oy = a == 0 ? 0 : n - sy, ox = b == 0 ? 0 : n - sx;
      const int64_t qy = 65536 / (oy + 1), qx = 65536 / (ox + 1), p = (qy * qx) >> 16;
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          std::complex<double> sum = 0;
          for (int ky = 0; ky < n; ++ky) sum += rows[ky * n + x] * std::polar(1.0, 2 * M_PI * ky * y / n);
          const int t = std::clamp(static_cast<int>(std::lround(sum.real() + 128)), 0, 255);
          uint8_t& o = out[(y0 + y) * w + x0 + x];
          int64_t weight = 256;
          if (y < oy && x < ox) {
            weight = ((y + 1) * (x + 1) * p) >> 8;
          } else if (y < oy) {
            weight = ((y + 1) * qy) >> 8;
          } else if (x < ox) {
            weight = ((x + 1) * qx) >> 8;
          }
          o = weight == 256 ? static_cast<uint8_t>(t)
                            : static_cast<uint8_t>(o + static_cast<int>(std::floor(double(weight * (t - o) + 128) / 256.0)));
        }
    }
  }
  return out;
}

// Operations 3, 4 and 6 on plane waves whose frequencies fall on the 64-point tiles' bins.
// The peak operations match the double-precision tiling above within 6 grey levels and 1 on
// average (the fixed-point transforms round down at every stage), and by a direct Fourier sum away from the border they cut a
// peak in the first notch column and keep other waves; the smoothing also spreads a wave
// from the neighbouring row into the notch column, where the notch, finding no peak, leaves
// it alone. The 508 dpi band-pass (a separate output, so each tile sees the input) keeps the
// ridge band, weakens a coarse wave to (68 + 1) / 256 and removes a fine one.
TEST_F(ImageOperationsTest, SpectralOperationsOnPlaneWaves) {
  constexpr uint32_t kSide = 128;
  auto run = [&](const Plane& img, uint32_t bit) {
    Plane dst(img.size());
    EXPECT_EQ(kq_image_apply_operations(img.data(), kSide, kSide, 500, 1u << bit, dst.data()), 0u) << bit;
    return dst;
  };
  auto amplitude = [&](const Plane& img, int ky, int kx) { return WaveAmplitude(img, kSide, 32, 32, ky, kx); };

  // The largest and the mean absolute difference of two images.
  auto distance = [](const Plane& got, const Plane& want) {
    int worst = 0;
    double total = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      const int d = std::abs(int{got[i]} - int{want[i]});
      worst = std::max(worst, d);
      total += d;
    }
    return std::make_pair(worst, total / got.size());
  };
  const Plane peak = Waves(kSide, kSide, {{40, 0, 8}, {40, 0, 5}});
  const Plane slanted = Waves(kSide, kSide, {{40, 1, 8}});
  ASSERT_NEAR(amplitude(peak, 0, 8), 40, 1);
  ASSERT_LT(amplitude(slanted, 0, 8), 1);
  for (uint32_t bit : {3u, 4u}) {
    for (const Plane* img : {&peak, &slanted}) {
      const Plane out = run(*img, bit);
      const auto [worst, mean] = distance(out, ReferencePeakTiling(*img, kSide, kSide, bit == 4));
      EXPECT_LE(worst, 6) << "operation " << bit;
      EXPECT_LE(mean, 1.0) << "operation " << bit;
    }
    const Plane out = run(peak, bit);
    EXPECT_LT(amplitude(out, 0, 8), 20) << "operation " << bit << ": the peak at least halved";
    EXPECT_NEAR(amplitude(out, 0, 5), 40, 2) << "operation " << bit << ": other waves stay";
  }
  EXPECT_LT(amplitude(run(slanted, 3), 0, 8), 1) << "no peak: the notch leaves the column alone";
  EXPECT_GT(amplitude(run(slanted, 4), 0, 8), 1) << "the smoothing spreads row 1 into row 0";

  const Plane bands = Waves(kSide, kSide, {{40, 0, 10}, {40, 0, 2}, {30, 0, 26}});
  const Plane passed = run(bands, 6);
  EXPECT_NEAR(amplitude(passed, 0, 10), 40, 2) << "weight 255 at r = 10";
  EXPECT_NEAR(amplitude(passed, 0, 2), 40 * 69.0 / 256, 2) << "weight 68 at r = 2";
  EXPECT_LT(amplitude(passed, 0, 26), 1) << "weight 0 at r = 26";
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
