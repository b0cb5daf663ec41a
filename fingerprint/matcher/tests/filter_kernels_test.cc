/*
 * Tests small-window and steered image filters, mostly by recomputing each pixel with slow, direct
 * code and requiring exact equality. Seeded random images feed both the kernel and its reference;
 * Weighted and ReferenceLinear rebuild the linear filters with windows clipped at the border, and
 * ExpectKernel runs a kernel into a separate buffer and then over its own input. Small hand-worked
 * images pin down rounding, thresholds, wrapping and borders. The last test makes allocations fail
 * and checks that the output is left as it was.
 */
#include "fingerprint/matcher/image/filter_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "fingerprint/matcher/tests/image_reference.h"
#include "fingerprint/matcher/toolbox/byte_lanes.h"
#include "fingerprint/matcher/tests/test_support.h"

namespace matcher_testing {
namespace {

class FilterKernelsTest : public MatcherTest {};

struct Size {
  uint32_t h, w;
};
// In the 2x2 case every pixel is a corner. Widths 11 and 13 leave 9 and 11 interior pixels, so a
// strip of eight is followed by a remainder of one or three; the narrower images have no full
// strip.
const Size kSizes[] = {{2, 2}, {2, 3}, {3, 2}, {3, 3}, {4, 5}, {7, 6}, {9, 11}, {16, 13}};

// Clipped weighted sum of kernel k (3x3, row-major) around (y, x), and the weights used.
template <typename T>
void Weighted(const std::vector<T>& p, Size s, uint32_t y, uint32_t x, const int k[9],
              int32_t* sum, int32_t* weight) {
  *sum = 0;
  *weight = 0;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      // The coordinates are widened to signed 64 bits first; in uint32_t, 0 - 1 would wrap to a
      // large positive value and the test for a negative coordinate could not work.
      const int64_t yy = int64_t{y} + dy, xx = int64_t{x} + dx;
      // A neighbour outside the image adds neither value nor weight, so the divisor shrinks with
      // the window. For the box it is 4 at a corner, 6 on an edge and 9 inside.
      if (yy < 0 || xx < 0 || yy >= s.h || xx >= s.w) continue;
      *sum += k[(dy + 1) * 3 + dx + 1] * static_cast<int32_t>(p[yy * s.w + xx]);
      *weight += k[(dy + 1) * 3 + dx + 1];
    }
  }
}

constexpr int kBox[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
// The weights add up to 16 inside, 12 on an edge and 9 at a corner.
constexpr int kBinomial[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};

template <typename T>
std::vector<T> RandomOf(Size s, uint32_t seed, int lo, int hi) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> v(lo, hi);
  std::vector<T> out(static_cast<size_t>(s.h) * s.w);
  for (auto& x : out) x = static_cast<T>(v(rng));
  return out;
}

template <typename T>
std::vector<T> ReferenceLinear(const std::vector<T>& p, Size s, const int k[9]) {
  std::vector<T> out(p.size());
  for (uint32_t y = 0; y < s.h; ++y) {
    for (uint32_t x = 0; x < s.w; ++x) {
      int32_t sum, weight;
      Weighted(p, s, y, x, k, &sum, &weight);
      // Integer division truncates toward zero, also for negative sums. The largest sum, 16 x
      // 65535 = 1048560, fits easily in int32_t.
      out[y * s.w + x] = static_cast<T>(sum / weight);
    }
  }
  return out;
}

// Runs kernel out of place and in place; both must equal the reference.
template <typename In, typename Out>
void ExpectKernel(const std::vector<In>& src, const std::vector<Out>& expected,
                  const std::function<uint32_t(const In*, Out*)>& kernel,
                  const std::string& what) {
  // The fill value 17 makes a pixel that the kernel never writes show up as a mismatch wherever 17
  // is not the expected result.
  std::vector<Out> out(src.size(), Out{17});
  ASSERT_EQ(kernel(src.data(), out.data()), 0u) << what;
  EXPECT_EQ(out, expected) << what;
  std::vector<In> in_place = src;
  // Source and destination are now the same buffer, so a kernel that reads a neighbour after
  // overwriting it fails here. The cast relies on In and Out having the same size, as in all the
  // calls below, including uint8_t to int8_t.
  ASSERT_EQ(kernel(in_place.data(), reinterpret_cast<Out*>(in_place.data())), 0u) << what;
  EXPECT_EQ(std::vector<Out>(reinterpret_cast<Out*>(in_place.data()),
                             reinterpret_cast<Out*>(in_place.data()) + in_place.size()),
            expected)
      << what << " in place";
}

// The kernels' eight-byte loads: every byte value in every lane, unsigned and signed, and
// nothing of the bytes after the eighth.
TEST_F(FilterKernelsTest, ByteLanesWidenEveryByteInEveryLane) {
  // The 16 spare bytes keep the load at start 255 inside the buffer: it reads up to index 262.
  std::vector<uint8_t> bytes(256 + 16, 0xA5);
  // Since 7 is odd, v * 7 + 3 modulo 256 takes each byte value exactly once. Neighbouring bytes
  // differ, so swapped lanes are noticed.
  for (uint32_t v = 0; v < 256; ++v) bytes[v] = static_cast<uint8_t>(v * 7 + 3);
  for (uint32_t start = 0; start < 256; ++start) {
    const kq_internal::WordLanes u = kq_internal::WidenBytes(bytes.data() + start);
    const kq_internal::WordLanes s =
        kq_internal::WidenSignedBytes(reinterpret_cast<const int8_t*>(bytes.data() + start));
    for (int k = 0; k < 8; ++k) {
      EXPECT_EQ(u[k], bytes[start + k]) << start << " lane " << k;
      EXPECT_EQ(s[k], static_cast<int8_t>(bytes[start + k])) << start << " lane " << k;
    }
  }
}

// Every window sum of the 8-bit mean, 0 to 9 x 255, through its eight-pixel lanes: a flat
// image of q with r of the nine pixels around (1, 4) one higher gives that window the sum
// 9 q + r, and every pixel must equal the brute-force mean.
TEST_F(FilterKernelsTest, MeanLanesGiveEveryWindowSumsQuotient) {
  const Size s{3, 10};  // one interior strip of eight
  for (int sum = 0; sum <= 9 * 255; ++sum) {
    const int q = sum / 9, r = sum % 9;
    std::vector<uint8_t> image(s.h * s.w, static_cast<uint8_t>(q));
    // Raises the first r pixels of the window in row order, starting at row 0, column 3. Sum 14
    // gives q = 1 and r = 5: five pixels of 2 and four of 1. At the top, 2295 gives q = 255 and r
    // = 0, so q + 1 never exceeds 255.
    for (int k = 0; k < r; ++k) image[(k / 3) * s.w + 3 + k % 3] = static_cast<uint8_t>(q + 1);
    const std::vector<uint8_t> expected = ReferenceLinear(image, s, kBox);
    // Checks the setup itself: the pixel at (1, 4) must really have the intended window sum.
    ASSERT_EQ(expected[s.w + 4], sum / 9);
    std::vector<uint8_t> out(image.size());
    ASSERT_EQ(kq_img_mean3x3_u8(image.data(), s.h, s.w, out.data()), 0u);
    ASSERT_EQ(out, expected) << "window sum " << sum;
  }
}

TEST_F(FilterKernelsTest, LinearKernelsMatchBruteForce) {
  uint32_t seed = 1;
  for (Size s : kSizes) {
    const std::string at = std::to_string(s.h) + "x" + std::to_string(s.w);
    auto u8 = RandomOf<uint8_t>(s, seed++, 0, 255);
    auto u16 = RandomOf<uint16_t>(s, seed++, 0, 65535);
    auto s16 = RandomOf<int16_t>(s, seed++, -32768, 32767);
    auto s8 = RandomOf<int8_t>(s, seed++, -128, 127);
    ExpectKernel<uint8_t, uint8_t>(u8, ReferenceLinear(u8, s, kBox), [&](auto* a, auto* b) {
      return kq_img_mean3x3_u8(a, s.h, s.w, b);
    }, "mean u8 " + at);
    ExpectKernel<uint16_t, uint16_t>(u16, ReferenceLinear(u16, s, kBox), [&](auto* a, auto* b) {
      return kq_img_mean3x3_u16(a, s.h, s.w, b);
    }, "mean u16 " + at);
    ExpectKernel<int16_t, int16_t>(s16, ReferenceLinear(s16, s, kBox), [&](auto* a, auto* b) {
      return kq_img_mean3x3_s16(a, s.h, s.w, b);
    }, "mean s16 " + at);
    ExpectKernel<uint8_t, uint8_t>(u8, ReferenceLinear(u8, s, kBinomial),
                                   [&](auto* a, auto* b) {
                                     return kq_img_binomial3x3_u8(a, s.h, s.w, b);
                                   }, "binomial u8 " + at);
    ExpectKernel<int8_t, int8_t>(s8, ReferenceLinear(s8, s, kBinomial), [&](auto* a, auto* b) {
      return kq_img_binomial3x3_s8(a, s.h, s.w, b);
    }, "binomial s8 " + at);
    ExpectKernel<uint16_t, uint16_t>(u16, ReferenceLinear(u16, s, kBinomial),
                                     [&](auto* a, auto* b) {
                                       return kq_img_binomial3x3_u16(a, s.h, s.w, b);
                                     }, "binomial u16 " + at);
  }
}

TEST_F(FilterKernelsTest, NegativeMeansTruncateTowardZero) {
  // In a 2x2 image every window covers all four pixels, so all outputs share one quotient. Here -3
  // / 4 becomes 0, where rounding down would give -1.
  const std::vector<int16_t> src = {-1, -1, -1, 0};  // sum -3 over 4
  std::vector<int16_t> dst(4);
  ASSERT_EQ(kq_img_mean3x3_s16(src.data(), 2, 2, dst.data()), 0u);
  EXPECT_EQ(dst, (std::vector<int16_t>{0, 0, 0, 0}));
  const Plane two = {1, 2, 3, 5};
  Plane mean(4);
  ASSERT_EQ(kq_img_mean3x3_u8(two.data(), 2, 2, mean.data()), 0u);
  EXPECT_EQ(mean, Plane(4, 2));  // floor(11 / 4) everywhere
}

TEST_F(FilterKernelsTest, GainBinomialParityRule) {
  for (Size s : {Size{4, 6}, Size{5, 7}, Size{4, 7}, Size{5, 6}}) {
    const std::vector<int8_t> flat(s.h * s.w, 8);
    std::vector<int8_t> out(flat.size());
    ASSERT_EQ(kq_img_binomial3x3_s8_gain(flat.data(), s.h, s.w, out.data()), 0u);
    for (uint32_t y = 0; y < s.h; ++y) {
      for (uint32_t x = 0; x < s.w; ++x) {
        int32_t sum, weight;
        Weighted(flat, s, y, x, kBinomial, &sum, &weight);
        // The divisor is a fixed 4, not the clipped weight, so the interior gains a factor of 16 /
        // 4. It is halved on the last column of an even width and on the last row of an even
        // height. In the 4x6 case the last corner has sum 72 and divisor 1, giving 72, while in
        // the 5x7 case it gives 72 / 4 = 18.
        int32_t d = 4;
        if (x + 1 == s.w && s.w % 2 == 0) d /= 2;
        if (y + 1 == s.h && s.h % 2 == 0) d /= 2;
        EXPECT_EQ(out[y * s.w + x], static_cast<int8_t>(static_cast<uint8_t>(sum / d)))
            << s.h << "x" << s.w << " at " << y << "," << x;
      }
    }
    // Index s.w + 1 is pixel (1, 1), the first with a full window: 16 x 8 / 4 = 32.
    EXPECT_EQ(out[s.w + 1], 32);  // gain 4 inside
    EXPECT_EQ(out[0], 18);        // 9 / 4 of 8 at the first corner
    EXPECT_EQ(out[1], 24);        // 12 / 4 on the first edge
  }
  // Results wrap modulo 256: 16 x 100 / 4 = 400 -> -112.
  const std::vector<int8_t> big(25, 100);
  std::vector<int8_t> out(25);
  ASSERT_EQ(kq_img_binomial3x3_s8_gain(big.data(), 5, 5, out.data()), 0u);
  EXPECT_EQ(out[12], static_cast<int8_t>(400 - 512));
}

// Median of the clipped window, with images one pixel high or wide returned unchanged, as the
// kernel must do.
Plane ReferenceMedian(const Plane& p, Size s) {
  if (s.h == 1 || s.w == 1) return p;
  Plane out(p.size());
  for (uint32_t y = 0; y < s.h; ++y) {
    for (uint32_t x = 0; x < s.w; ++x) {
      std::vector<int> v;
      for (int64_t yy = int64_t{y} - 1; yy <= int64_t{y} + 1; ++yy)
        for (int64_t xx = int64_t{x} - 1; xx <= int64_t{x} + 1; ++xx)
          if (yy >= 0 && xx >= 0 && yy < s.h && xx < s.w) v.push_back(p[yy * s.w + xx]);
      std::sort(v.begin(), v.end());
      const size_t n = v.size();
      // Clipped windows hold 4 or 6 pixels, an even count, so the two middle values are averaged
      // and truncated: {1..6} gives (3 + 4) / 2 = 3.
      out[y * s.w + x] = static_cast<uint8_t>(n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
    }
  }
  return out;
}

TEST_F(FilterKernelsTest, MedianMatchesBruteForceAndPassesThinImages) {
  uint32_t seed = 50;
  std::vector<Size> sizes(std::begin(kSizes), std::end(kSizes));
  // One-row and one-column images are added here because kSizes has none, and they take the
  // pass-through case.
  sizes.push_back({1, 9});
  sizes.push_back({6, 1});
  for (Size s : sizes) {
    const Plane src = RandomPlane(s.h, s.w, seed++);
    ExpectKernel<uint8_t, uint8_t>(src, ReferenceMedian(src, s), [&](auto* a, auto* b) {
      return kq_img_median3x3(a, s.h, s.w, b);
    }, "median " + std::to_string(s.h) + "x" + std::to_string(s.w));
  }
  const Plane corner = {10, 20, 30, 40};
  Plane out(4);
  ASSERT_EQ(kq_img_median3x3(corner.data(), 2, 2, out.data()), 0u);
  EXPECT_EQ(out[0], 25);
  const Plane edge = {1, 2, 3, 4, 5, 6, 9, 9, 9};  // top-centre window {1..6}
  Plane out3(9);
  ASSERT_EQ(kq_img_median3x3(edge.data(), 3, 3, out3.data()), 0u);
  EXPECT_EQ(out3[1], 3);
}

TEST_F(FilterKernelsTest, MaskedFillUsesValidNeighboursOnly) {
  const Size s{6, 7};
  const Plane src = RandomPlane(s.h, s.w, 77);
  Plane mask = RandomPlane(s.h, s.w, 78, 0, 3);
  for (auto& m : mask) m = m == 0 ? 0 : 1;
  Plane expected(src.size());
  for (uint32_t y = 0; y < s.h; ++y) {
    for (uint32_t x = 0; x < s.w; ++x) {
      uint32_t sum = 0, valid = 0, window = 0;
      for (int64_t yy = int64_t{y} - 1; yy <= int64_t{y} + 1; ++yy)
        for (int64_t xx = int64_t{x} - 1; xx <= int64_t{x} + 1; ++xx)
          if (yy >= 0 && xx >= 0 && yy < s.h && xx < s.w) {
            ++window;
            if (mask[yy * s.w + xx]) {
              sum += src[yy * s.w + xx];
              ++valid;
            }
          }
      const size_t i = y * s.w + x;
      // Only a complete window of nine valid pixels keeps its pixel for being valid. A border
      // pixel has a smaller window and is averaged even when all of it is valid, and so is a valid
      // pixel next to a masked one.
      const bool keep = window == 9 && valid == 9;
      // With no valid neighbour there is nothing to average, and dividing by valid would be a
      // division by zero, so the source value stays.
      expected[i] = keep || valid == 0 ? src[i] : static_cast<uint8_t>(sum / valid);
    }
  }
  ExpectKernel<uint8_t, uint8_t>(src, expected, [&](auto* a, auto* b) {
    return kq_img_masked_fill_u8(a, mask.data(), s.h, s.w, b);
  }, "masked fill u8");
  // The 16-bit run uses the same values widened, so the expected means carry over unchanged.
  std::vector<uint16_t> src16(src.begin(), src.end()), expected16(expected.begin(),
                                                                   expected.end());
  ExpectKernel<uint16_t, uint16_t>(src16, expected16, [&](auto* a, auto* b) {
    return kq_img_masked_fill_u16(a, mask.data(), s.h, s.w, b);
  }, "masked fill u16");
  // A whole window masked out keeps the pixel; a constant image stays constant.
  const Plane none(9, 0);
  Plane lone = {1, 2, 3, 4, 5, 6, 7, 8, 9}, out(9);
  ASSERT_EQ(kq_img_masked_fill_u8(lone.data(), none.data(), 3, 3, out.data()), 0u);
  EXPECT_EQ(out, lone);
}

TEST_F(FilterKernelsTest, PitRemoval) {
  Plane img(25, 100);
  img[12] = 50;  // 50 below all four neighbours
  Plane out(25);
  // The pit is 50 deep. It is filled at threshold 40 but kept at 50, so the depth must be strictly
  // greater than the threshold.
  ASSERT_EQ(kq_img_remove_pits(img.data(), 5, 5, 40, out.data()), 0u);
  EXPECT_EQ(out[12], 100);
  ASSERT_EQ(kq_img_remove_pits(img.data(), 5, 5, 50, out.data()), 0u);
  EXPECT_EQ(out[12], 50);
  // A thin dark horizontal line is darker than its vertical neighbours: removed.
  Plane horizontal(25, 100);
  for (int x = 0; x < 5; ++x) horizontal[10 + x] = 20;
  // Along the line the horizontal neighbours are equally dark, yet it is filled, so being darker
  // than the pair above and below is enough. This call also works in place.
  ASSERT_EQ(kq_img_remove_pits(horizontal.data(), 5, 5, 40, horizontal.data()), 0u);
  EXPECT_EQ(horizontal, Plane(25, 100));
  // A vertical one has equal vertical neighbours: kept.
  Plane vertical(25, 100);
  for (int y = 0; y < 5; ++y) vertical[y * 5 + 2] = 20;
  const Plane v_orig = vertical;
  // Here the left and right neighbours are 80 brighter, well over the threshold, and still the
  // line stays: a horizontal difference alone does not make a pit.
  ASSERT_EQ(kq_img_remove_pits(vertical.data(), 5, 5, 40, out.data()), 0u);
  EXPECT_EQ(out, v_orig);
}

TEST_F(FilterKernelsTest, SteeredFiltersFollowTheirLines) {
  const Size s{9, 10};
  const Plane src = RandomPlane(s.h, s.w, 5);
  // Orientation 136 is the same line as 8 (direction 1); 128 is direction 0 via 8.
  Plane o136(src.size(), 136), o8(src.size(), 8), o128(src.size(), 128), o0(src.size(), 0);
  // The orientations used here fit (o + 8) / 16 modulo 8: 8 gives 1, 136 gives 9 and so 1, 64
  // gives 4, and 128 gives 8 and so 0. Values 128 apart describe the same line.
  for (auto [fn, name] : {std::pair{&kq_img_oriented_median5, "median"},
                          std::pair{&kq_img_oriented_mean9, "mean"}}) {
    Plane a(src.size(), 0), b(src.size(), 0), c(src.size(), 0), d(src.size(), 0);
    ASSERT_EQ(fn(src.data(), s.h, s.w, o136.data(), a.data()), 0u);
    ASSERT_EQ(fn(src.data(), s.h, s.w, o8.data(), b.data()), 0u);
    ASSERT_EQ(fn(src.data(), s.h, s.w, o128.data(), c.data()), 0u);
    ASSERT_EQ(fn(src.data(), s.h, s.w, o0.data(), d.data()), 0u);
    EXPECT_EQ(a, b) << name;
    EXPECT_EQ(c, d) << name;
    EXPECT_NE(a, c) << name;
    Plane in_place = src;
    ASSERT_EQ(fn(in_place.data(), s.h, s.w, o8.data(), in_place.data()), 0u);
    // The margin is how far the filter reaches along its line: two pixels for the five-sample
    // median, three for the mean.
    const uint32_t m = std::string(name) == "median" ? 2 : 3;
    for (uint32_t y = 0; y < s.h; ++y)
      for (uint32_t x = 0; x < s.w; ++x) {
        const bool inside = y >= m && x >= m && y + m < s.h && x + m < s.w;
        // Pixels within the margin are not written. In place they keep their source value, while
        // in a separate buffer they would keep whatever it held before.
        EXPECT_EQ(in_place[y * s.w + x], inside ? b[y * s.w + x] : src[y * s.w + x]);
      }
  }
  // Direction 0 of the median is vertical: the median of column samples.
  Plane out(src.size(), 0);
  ASSERT_EQ(kq_img_oriented_median5(src.data(), s.h, s.w, o0.data(), out.data()), 0u);
  std::vector<int> col;
  // Five samples of column 4, rows 2 to 6; after sorting, index 2 is their median.
  for (int dy = -2; dy <= 2; ++dy) col.push_back(src[(4 + dy) * s.w + 4]);
  std::sort(col.begin(), col.end());
  EXPECT_EQ(out[4 * s.w + 4], col[2]);
  // Direction 4 of the mean is horizontal with the two vertical neighbours.
  Plane o64(src.size(), 64);
  ASSERT_EQ(kq_img_oriented_mean9(src.data(), s.h, s.w, o64.data(), out.data()), 0u);
  int sum = src[4 * s.w + 4] + src[3 * s.w + 4] + src[5 * s.w + 4];
  // The centre is already in sum, so dx = 0 adds nothing. Seven pixels along the row plus the two
  // vertical neighbours make the nine samples.
  for (int dx = -3; dx <= 3; ++dx) sum += dx ? src[4 * s.w + 4 + dx] : 0;
  EXPECT_EQ(out[4 * s.w + 4], sum / 9);
  // Too small: untouched.
  Plane small = RandomPlane(6, 6, 9), small_out(36, 3);
  // With a margin of 3, a 6x6 image has no pixel that satisfies both y >= 3 and y + 3 < 6. The
  // call still reports success, and the fill value 3 survives.
  ASSERT_EQ(kq_img_oriented_mean9(small.data(), 6, 6, o0.data(), small_out.data()), 0u);
  EXPECT_EQ(small_out, Plane(36, 3));
}

TEST_F(FilterKernelsTest, SecondDifferenceAndSharpen) {
  // The weights sum to zero over a full window and over one clipped at an edge, so a flat area
  // gives 0. Clipped at a corner they sum to 1, which is why corners need a formula of their own.
  constexpr int kLaplace[9] = {1, -2, 1, -2, 4, -2, 1, -2, 1};
  for (Size s : kSizes) {
    const Plane src = RandomPlane(s.h, s.w, s.h * 31 + s.w);
    std::vector<int8_t> expected(src.size());
    for (uint32_t y = 0; y < s.h; ++y) {
      for (uint32_t x = 0; x < s.w; ++x) {
        const bool ex = x == 0 || x + 1 == s.w, ey = y == 0 || y + 1 == s.h;
        const size_t i = y * s.w + x;
        if (ex && ey) {
          const int h = src[y * s.w + (x == 0 ? 1 : x - 1)];
          const int v = src[(y == 0 ? 1 : y - 1) * s.w + x];
          expected[i] = static_cast<int8_t>((2 * src[i] - h - v) / 4);
        } else {
          int32_t sum, weight;
          Weighted(src, s, y, x, kLaplace, &sum, &weight);
          // The divisor is fixed because the weight sum is zero and cannot be used. It keeps the
          // result within int8_t: at most 8 x 255 / 16 = 127 inside and 6 x 255 / 12 = 127 on an
          // edge.
          expected[i] = static_cast<int8_t>(sum / (ex || ey ? 12 : 16));
        }
      }
    }
    ExpectKernel<uint8_t, int8_t>(src, expected, [&](auto* a, auto* b) {
      return kq_img_second_diff3x3(a, s.h, s.w, b);
    }, "second difference");
    // Sharpening subtracts the second difference and clamps: a pixel of 250 with a difference of
    // -20 would be 270 and becomes 255.
    Plane sharp(src.size());
    for (size_t i = 0; i < src.size(); ++i)
      sharp[i] = static_cast<uint8_t>(std::clamp(src[i] - expected[i], 0, 255));
    ExpectKernel<uint8_t, uint8_t>(src, sharp, [&](auto* a, auto* b) {
      return kq_img_sharpen(a, s.h, s.w, b);
    }, "sharpen");
  }
  const Plane flat(20, 90);
  std::vector<int8_t> zero(20, 5);
  ASSERT_EQ(kq_img_second_diff3x3(flat.data(), 4, 5, zero.data()), 0u);
  EXPECT_EQ(zero, std::vector<int8_t>(20, 0));
}

// An image of one row filters as if the row were also its own lower neighbour: each kernel
// gives the first row of its result on the two-row image that repeats the row.
TEST_F(FilterKernelsTest, SingleRowIsItsOwnLowerNeighbour) {
  // Widths up to 9 have fewer than eight interior pixels, 10 has exactly eight, 17 has seven more
  // than one strip, and 40 has four strips and six pixels.
  for (uint32_t w : {2u, 3u, 4u, 9u, 10u, 17u, 40u}) {
    const Plane row = RandomPlane(1, w, 700 + w);
    Plane twice = row;
    twice.insert(twice.end(), row.begin(), row.end());
    std::vector<int8_t> signed_row(row.begin(), row.end()), signed_twice(twice.begin(), twice.end());
    // Shifts bytes 0..255 to -128..127 in order. Byte 200 is first stored as -56, then -184 wraps
    // to 72, which is 200 - 128.
    for (int8_t& v : signed_row) v = static_cast<int8_t>(v - 128);
    for (int8_t& v : signed_twice) v = static_cast<int8_t>(v - 128);
    const std::string at = "1x" + std::to_string(w);

    std::vector<int8_t> one(w), two(2 * w);
    ASSERT_EQ(kq_img_second_diff3x3(row.data(), 1, w, one.data()), 0u);
    ASSERT_EQ(kq_img_second_diff3x3(twice.data(), 2, w, two.data()), 0u);
    EXPECT_EQ(one, std::vector<int8_t>(two.begin(), two.begin() + w)) << "second difference " << at;

    ASSERT_EQ(kq_img_binomial3x3_s8_gain(signed_row.data(), 1, w, one.data()), 0u);
    ASSERT_EQ(kq_img_binomial3x3_s8_gain(signed_twice.data(), 2, w, two.data()), 0u);
    // Only the first row is compared. The second is the last row of an even height, where the
    // parity rule halves the divisor.
    EXPECT_EQ(one, std::vector<int8_t>(two.begin(), two.begin() + w)) << "gain binomial " << at;

    Plane sharp_one(w), sharp_two(2 * w), mean_one(w), mean_two(2 * w);
    ASSERT_EQ(kq_img_sharpen(row.data(), 1, w, sharp_one.data()), 0u);
    ASSERT_EQ(kq_img_sharpen(twice.data(), 2, w, sharp_two.data()), 0u);
    EXPECT_EQ(sharp_one, Plane(sharp_two.begin(), sharp_two.begin() + w)) << "sharpen " << at;
    ASSERT_EQ(kq_img_binomial3x3_u8(row.data(), 1, w, mean_one.data()), 0u);
    ASSERT_EQ(kq_img_binomial3x3_u8(twice.data(), 2, w, mean_two.data()), 0u);
    EXPECT_EQ(mean_one, Plane(mean_two.begin(), mean_two.begin() + w)) << "binomial " << at;
    ASSERT_EQ(kq_img_mean3x3_u8(row.data(), 1, w, mean_one.data()), 0u);
    ASSERT_EQ(kq_img_mean3x3_u8(twice.data(), 2, w, mean_two.data()), 0u);
    EXPECT_EQ(mean_one, Plane(mean_two.begin(), mean_two.begin() + w)) << "mean " << at;
  }
}

TEST_F(FilterKernelsTest, SobelInteriorOnly) {
  const Plane ramp = {0, 8, 16, 24, 0, 8, 16, 24, 0, 8, 16, 24};  // 3 x 4, +8 per column
  std::vector<int8_t> gx(12, 1), gy(12, 1);
  kq_sobel3x3(ramp.data(), 3, 4, gx.data(), gy.data());
  // Left and right neighbours differ by 16, and the row weights 1, 2, 1 make that 64; the expected
  // 8 means a scale of 1 / 8. Border pixels must be written as 0, not left at the initial 1.
  EXPECT_EQ(gx, (std::vector<int8_t>{0, 0, 0, 0, 0, 8, 8, 0, 0, 0, 0, 0}));
  EXPECT_EQ(gy, std::vector<int8_t>(12, 0));
  const Plane tiny = {1, 2, 3, 4};
  std::vector<int8_t> a(4, 1), b(4, 1);
  // A 2x2 image has no interior, so both outputs are cleared completely.
  kq_sobel3x3(tiny.data(), 2, 2, a.data(), b.data());
  EXPECT_EQ(a, std::vector<int8_t>(4, 0));
  EXPECT_EQ(b, std::vector<int8_t>(4, 0));
}

TEST_F(FilterKernelsTest, ScratchFailureLeavesOutputUntouched) {
  const Plane src = RandomPlane(6, 7, 3);
  const Plane mask(42, 1);
  const Plane o(42, 20);
  using Kernel = std::function<uint32_t(uint8_t*)>;
  // The last entry passes d as source and destination, so the filter runs on the flat 0xAB image
  // itself; the others read src and write to d.
  const std::vector<Kernel> kernels = {
      [&](uint8_t* d) { return kq_img_mean3x3_u8(src.data(), 6, 7, d); },
      [&](uint8_t* d) { return kq_img_median3x3(src.data(), 6, 7, d); },
      [&](uint8_t* d) { return kq_img_masked_fill_u8(src.data(), mask.data(), 6, 7, d); },
      [&](uint8_t* d) { return kq_img_remove_pits(src.data(), 6, 7, 10, d); },
      [&](uint8_t* d) { return kq_img_sharpen(src.data(), 6, 7, d); },
      [&](uint8_t* d) { return kq_img_oriented_mean9(d, 6, 7, o.data(), d); },
  };
  for (const Kernel& k : kernels) {
    ForEachAllocationFailure([&] {
      // The buffer is created inside the callback, so every run starts from the full 0xAB pattern
      // and a partial write of an earlier run cannot leak in.
      Plane out(42, 0xAB);
      const uint32_t status = k(out.data());
      // A run in which no allocation failed must succeed. Otherwise the kernel must return 9
      // without having written a single pixel.
      if (kq_alloc_failure_hit()) {
        EXPECT_EQ(status, 9u);
        EXPECT_EQ(out, Plane(42, 0xAB));
      } else {
        EXPECT_EQ(status, 0u);
      }
    });
  }
}

}  // namespace
}  // namespace matcher_testing
