/*
 * Checks halving, upsampling, resizing, grid sampling, pasting and line drawing on byte planes
 * against slow reference code and hand-worked rows. The upsampling reference takes its pixel rule
 * as a parameter, so plain values and byte angles share one traversal; a second reference covers
 * the 16.16 resize. Comparisons are exact, which makes the truncating divisions and shifts in the
 * references part of the contract. Status 0 means success, 7 a refused size, 1 a refused grid
 * record and 9 a failed allocation, after which the plane routines must leave the output buffer as
 * it was.
 */
#include "fingerprint/matcher/image/resample.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/image.h"
#include "fingerprint/matcher/image/filter_kernels.h"
#include "fingerprint/matcher/tests/image_reference.h"
#include "fingerprint/matcher/tests/test_support.h"

namespace matcher_testing {
namespace {

class ResampleTest : public MatcherTest {};

// The mean uses all 25 pixels of a 5 x 5 block, but the deviation samples just every second row
// and column (offsets 0, 2 and 4), so its sum is divided by 9. Both divisions truncate, and the
// deviation is taken around the already truncated mean.
TEST_F(ResampleTest, BlockMeanAndDeviation) {
  const uint32_t b = 5, gr = 3, gc = 4, width = gc * b + 3;  // stride wider than the blocks
  const Plane img = RandomPlane(gr * b, width, 1);
  Plane means(gr * gc);
  std::vector<uint16_t> dev(gr * gc);
  kq_img_block_mean(img.data(), gr * b, width, b, gr, gc, means.data());
  kq_img_block_deviation(img.data(), gr * b, width, means.data(), b, gr, gc, dev.data());
  for (uint32_t i = 0; i < gr; ++i)
    for (uint32_t j = 0; j < gc; ++j) {
      uint32_t sum = 0, sq = 0;
      for (uint32_t y = 0; y < b; ++y)
        for (uint32_t x = 0; x < b; ++x) sum += img[(i * b + y) * width + j * b + x];
      const int m = static_cast<int>(sum / 25);
      for (uint32_t y = 0; y < b; y += 2)
        for (uint32_t x = 0; x < b; x += 2) {
          const int d = img[(i * b + y) * width + j * b + x] - m;
          sq += d * d;
        }
      EXPECT_EQ(means[i * gc + j], m);
      EXPECT_EQ(dev[i * gc + j], sq / 9);  // ceil(5 / 2)^2
    }
}

// Weights A, B, C and D by the pixel's place (row j, column k) in a cell of f x f pixels. The
// division comes once, at the end: dividing each row first would truncate twice and could come out
// lower. With A = C = 0, B = D = 100, f = 4 and k = 1, t and bt are both 100, so the result is 4 *
// 100 / 16 = 25.
uint32_t ReferenceBilinear(uint32_t A, uint32_t B, uint32_t C, uint32_t D, uint32_t f,
                           uint32_t j, uint32_t k) {
  const uint32_t t = (f - k) * A + k * B, bt = (f - k) * C + k * D;
  return ((f - j) * t + j * bt) / (f * f);
}

// From a to b in t of f steps, the short way round; half a turn runs downward.
uint32_t ReferenceCircular(uint32_t a, uint32_t b, uint32_t t, uint32_t f) {
  // The mask gives the upward distance modulo 256, and from 128 on the way turns negative. From
  // 250 to 10, d is 16, so the quarter step is 4 and gives 254; from 10 to 250, d is 240, way is
  // -16 and the quarter step gives 6.
  const int d = static_cast<int>((b - a) & 0xFF);
  const int way = d < 128 ? d : d - 256;
  // The magnitude is divided, not the signed distance, so both directions truncate towards the
  // starting angle a.
  const int step = static_cast<int>(t * static_cast<uint32_t>(way < 0 ? -way : way) / f);
  return static_cast<uint32_t>(static_cast<int>(a) + (way < 0 ? -step : step)) & 0xFF;
}

// Interpolates along the upper and lower rows first and then between the two results. The order
// matters: each pass truncates and picks its own short way, so running down the columns first can
// give other bytes.
uint32_t ReferenceAngle(uint32_t A, uint32_t B, uint32_t C, uint32_t D, uint32_t f, uint32_t j,
                        uint32_t k) {
  return ReferenceCircular(ReferenceCircular(A, B, k, f), ReferenceCircular(C, D, k, f), j, f);
}

// Upsampling written from its five steps: interpolated cells, then the margins.
template <typename Value = decltype(&ReferenceBilinear)>
Plane ReferenceUpsample(const Plane& map, uint32_t hb, uint32_t wb, uint32_t f, uint32_t h,
                        uint32_t w, Value value = &ReferenceBilinear) {
  // Cell centres sit half a cell in, so interpolation starts at row and column f / 2 and covers
  // (hb - 1) * f rows by L columns. For a 2 x 2 map with f = 4 that is rows and columns 2 to 5 of
  // the output.
  Plane out(h * w, 0);
  const uint32_t half = f / 2, L = (wb - 1) * f, top = half, bottom = half + (hb - 1) * f;
  // Drops pixels outside the output, so the cell loops can run over the whole grid even when the
  // output stops inside it.
  auto put = [&](uint32_t y, uint32_t x, uint32_t v) {
    if (y < h && x < w) out[y * w + x] = static_cast<uint8_t>(v);
  };
  for (uint32_t r = 0; r + 1 < hb; ++r)
    for (uint32_t c = 0; c + 1 < wb; ++c)
      for (uint32_t k = 0; k < f; ++k)
        for (uint32_t j = 0; j < f; ++j) {
          const uint32_t A = map[r * wb + c], B = map[r * wb + c + 1];
          const uint32_t C = map[(r + 1) * wb + c], D = map[(r + 1) * wb + c + 1];
          put(half + r * f + j, half + c * f + k, value(A, B, C, D, f, j, k));
        }
  // Side margins repeat the first and last interpolated column. The last one is k = f - 1, one
  // step short of the next map value, which is why the golden row ends in 75 and not 100.
  for (uint32_t y = top; y < std::min(bottom, h); ++y) {
    for (uint32_t x = 0; x < half; ++x) put(y, x, out[y * w + half]);
    for (uint32_t x = half + L; x < w; ++x) put(y, x, out[y * w + half + L - 1]);
  }
  // Must follow the side margins, because it copies whole rows, corners included. Rows above the
  // grid take row top and rows below it take row bottom - 1.
  for (uint32_t y = 0; y < h; ++y) {
    if (y >= top && y < bottom) continue;
    const uint32_t from = y < top ? top : bottom - 1;
    for (uint32_t x = 0; x < w; ++x) put(y, x, out[from * w + x]);
  }
  return out;
}

// Pins one row by hand, then compares the plain and the angle upsampling with the references over
// many cell sizes, and ends with the refused arguments.
TEST_F(ResampleTest, UpsampleGoldenRowAndBruteForce) {
  const Plane map = {0, 100, 0, 100};
  Plane out(64);
  ASSERT_EQ(kq_img_upsample_blocks(map.data(), 2, 2, 4, out.data(), 8, 8), 0u);
  for (int y = 0; y < 8; ++y) {
    EXPECT_EQ(Plane(out.begin() + y * 8, out.begin() + y * 8 + 8),
              (Plane{0, 0, 0, 25, 50, 75, 75, 75}));
  }
  // Sizes of the pipeline's cells (6, 12), rows wider than one strip of 256 columns, cells
  // wider than sixteen pixels on the 32-bit products (17), past the table of angle steps (33)
  // and past the exact reciprocal (300); outputs that cover the grid, overrun it and stop
  // inside it.
  uint32_t seed = 3;
  for (auto [hb, wb, f] : {std::tuple{2u, 3u, 1u}, {3u, 2u, 3u}, {4u, 5u, 4u}, {5u, 3u, 7u},
                           {4u, 15u, 12u}, {3u, 50u, 6u}, {2u, 24u, 12u}, {3u, 4u, 17u},
                           {3u, 2u, 33u}, {2u, 2u, 300u}}) {
    const Plane m = RandomPlane(hb, wb, seed++);
    // For the 4 x 5 map with f = 4 the outputs are 16 x 20, 19 x 19 and 8 x 5. The last has fewer
    // columns than two cells, so it ends within the first interpolated cell.
    for (auto [h, w] : {std::pair{hb * f, wb * f}, {hb * f + 3, wb * f - 1}, {2 * f, f + 1}}) {
      Plane got(h * w);
      ASSERT_EQ(kq_img_upsample_blocks(m.data(), hb, wb, f, got.data(), h, w), 0u);
      EXPECT_EQ(got, ReferenceUpsample(m, hb, wb, f, h, w)) << hb << "x" << wb << " f" << f;
      ASSERT_EQ(kq_img_upsample_angles(m.data(), hb, wb, f, got.data(), h, w), 0u);
      EXPECT_EQ(got, ReferenceUpsample(m, hb, wb, f, h, w, &ReferenceAngle))
          << "angles " << hb << "x" << wb << " f" << f << " " << h << "x" << w;
    }
  }
  // Cells half a turn apart (and one step either side of it), along rows and between rows,
  // in a cell size with a table of steps and one past it: half a turn runs downward.
  for (uint32_t f : {12u, 33u}) {
    // 10 to 138 is exactly 128 and runs down; 10 to 139 is 129 up, so it runs 127 down; 0 to 127
    // is 127 and runs up. The neighbours along rows and along columns cover these three cases
    // between them.
    const Plane m = {10, 138, 137, 139, 11, 0, 128, 255, 127};
    for (auto [h, w] : {std::pair{3 * f, 3 * f}, {2 * f + 5, 3 * f - 2}}) {
      Plane got(h * w);
      ASSERT_EQ(kq_img_upsample_angles(m.data(), 3, 3, f, got.data(), h, w), 0u);
      EXPECT_EQ(got, ReferenceUpsample(m, 3, 3, f, h, w, &ReferenceAngle)) << "half turns f" << f;
    }
  }
  // A cell of 65536 pixels: its square does not fit 32 bits (once a division by zero).
  ASSERT_EQ(kq_img_upsample_blocks(map.data(), 2, 2, 65536, out.data(), 8, 8), 0u);
  // The margin is 32768 pixels wide here, so the whole 8 x 8 output lies in the top left corner
  // and takes map[0], which is 0. The buffer still held the golden rows, so the zeros must really
  // be written.
  EXPECT_EQ(out, Plane(64, 0));
  // Interpolation needs two map cells along each axis, and a cell size of zero has no pixels to
  // fill; these cases return 7.
  EXPECT_EQ(kq_img_upsample_blocks(map.data(), 1, 4, 4, out.data(), 8, 8), 7u);
  EXPECT_EQ(kq_img_upsample_blocks(map.data(), 2, 2, 0, out.data(), 8, 8), 7u);
  EXPECT_EQ(kq_img_upsample_angles(map.data(), 2, 1, 4, out.data(), 8, 8), 7u);
}

// The padded call must equal a plain upsampling of the map with one ring of fill cells around it,
// cropped by one cell on each side.
TEST_F(ResampleTest, PaddedUpsampleBlendsIntoTheFill) {
  const Plane map = RandomPlane(3, 4, 9);
  Plane padded = {0};
  padded.assign(5 * 6, 0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) padded[(i + 1) * 6 + j + 1] = map[i * 4 + j];
  // The ring makes the map 5 x 6 and the image 20 x 24. The crop covers rows 4 to 15 and columns 4
  // to 19, which lie inside the interpolated rows 2 to 17 and columns 2 to 21, so no repeated
  // margin enters the comparison.
  const Plane wide = ReferenceUpsample(padded, 5, 6, 4, 12 + 8, 16 + 8);
  Plane out(12 * 16);
  ASSERT_EQ(kq_img_upsample_blocks_padded(map.data(), 3, 4, 4, 0, out.data(), 12, 16), 0u);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(out[y * 16 + x], wide[(y + 4) * 24 + x + 4]);
  // The buffer starts at 1 so that any write before a failed allocation shows up: on failure the
  // call must return 9 with the output untouched.
  ForEachAllocationFailure([&] {
    Plane o(12 * 16, 1);
    const uint32_t s = kq_img_upsample_blocks_padded(map.data(), 3, 4, 4, 0, o.data(), 12, 16);
    if (kq_alloc_failure_hit()) {
      EXPECT_EQ(s, 9u);
      EXPECT_EQ(o, Plane(12 * 16, 1));
    }
  });
}

// Traces the wrap through zero by hand: 250 to 10 is 16 steps up, so quarter cells give 250, 254,
// 258 - 256 = 2 and 6. The second map runs the same arc downwards.
TEST_F(ResampleTest, AnglesInterpolateTheShortWay) {
  const Plane map = {250, 10, 250, 10};
  Plane out(64);
  ASSERT_EQ(kq_img_upsample_angles(map.data(), 2, 2, 4, out.data(), 8, 8), 0u);
  EXPECT_EQ(Plane(out.begin(), out.begin() + 8), (Plane{250, 250, 250, 254, 2, 6, 6, 6}));
  const Plane back = {10, 250, 10, 250};
  ASSERT_EQ(kq_img_upsample_angles(back.data(), 2, 2, 4, out.data(), 8, 8), 0u);
  EXPECT_EQ(Plane(out.begin(), out.begin() + 8), (Plane{10, 10, 10, 6, 2, 254, 254, 254}));
  // Half a turn runs downward from a.
  const Plane half = {0, 128, 0, 128};
  ASSERT_EQ(kq_img_upsample_angles(half.data(), 2, 2, 4, out.data(), 8, 8), 0u);
  EXPECT_EQ(Plane(out.begin(), out.begin() + 8), (Plane{0, 0, 0, 224, 192, 160, 160, 160}));
}

// Halving equals a 3 x 3 binomial smoothing followed by the truncated mean of each 2 x 2 square.
// With odd sizes the last row or column joins no square: 7 x 9 gives 3 x 4, and 3 x 2 gives a
// single pixel.
TEST_F(ResampleTest, SmoothHalve) {
  for (auto [h, w] : {std::pair{7u, 9u}, {8u, 8u}, {3u, 2u}}) {
    const Plane img = RandomPlane(h, w, h * w);
    Plane smooth(img.size());
    ASSERT_EQ(kq_img_binomial3x3_u8(img.data(), h, w, smooth.data()), 0u);
    Plane out(h / 2 * (w / 2));
    ASSERT_EQ(kq_img_smooth_halve(img.data(), h, w, out.data()), 0u);
    for (uint32_t i = 0; i < h / 2; ++i)
      for (uint32_t j = 0; j < w / 2; ++j) {
        const int s = smooth[2 * i * w + 2 * j] + smooth[2 * i * w + 2 * j + 1] +
                      smooth[(2 * i + 1) * w + 2 * j] + smooth[(2 * i + 1) * w + 2 * j + 1];
        EXPECT_EQ(out[i * (w / 2) + j], s >> 2);
      }
  }
}

// The general 16.16 step written from its formula.
Plane ReferenceBilinear(const Plane& src, uint32_t h, uint32_t w, uint32_t nh, uint32_t nw) {
  Plane out(nh * nw);
  // The step is built from w - 1 and h - 1, not from w and h, in 16.16 fixed point. From 9 columns
  // to 4 it is 2.0 exactly, and the taps land on columns 1, 3, 5 and 7 with weight 0.
  const uint64_t sx = (uint64_t{w - 1} << 16) / nw, sy = (uint64_t{h - 1} << 16) / nh;
  // Splits a position into two neighbouring pixels and an 8-bit weight for the second, measured
  // between pixel centres. Position 0x14000 (1.25) has a fraction below one half, so it lies
  // between pixels 0 and 1 with weight 0xC000 >> 8 = 192. Positions start at 0x8000 or above, so i
  // - 1 cannot wrap below zero; the clamps serve the far edge and one-pixel sources, where both
  // taps become pixel 0.
  auto tap = [](uint64_t p, uint32_t n, uint32_t* a, uint32_t* b, uint32_t* wt) {
    const uint32_t i = static_cast<uint32_t>(p >> 16), f = p & 0xFFFF;
    if (f >= 0x8000) {
      *a = i, *b = i + 1, *wt = (f - 0x8000) >> 8;
    } else {
      *a = i - 1, *b = i, *wt = (f + 0x8000) >> 8;
    }
    *a = std::min(*a, n - 1);
    *b = std::min(*b, n - 1);
  };
  for (uint32_t i = 0; i < nh; ++i)
    for (uint32_t j = 0; j < nw; ++j) {
      uint32_t y0, y1, wy, x0, x1, wx;
      tap(sy / 2 + 0x8000 + i * sy, h, &y0, &y1, &wy);
      tap(sx / 2 + 0x8000 + j * sx, w, &x0, &x1, &wx);
      // The four weights add up to 65536, so the shift by 16 brings the sum back to a byte,
      // truncated.
      const uint64_t s = uint64_t{src[y0 * w + x0]} * (256 - wx) * (256 - wy) +
                         uint64_t{src[y0 * w + x1]} * wx * (256 - wy) +
                         uint64_t{src[y1 * w + x0]} * (256 - wx) * wy +
                         uint64_t{src[y1 * w + x1]} * wx * wy;
      out[i * nw + j] = static_cast<uint8_t>(s >> 16);
    }
  return out;
}

// Covers how the resize picks its method from the ratio of the sizes: plain averaging at exactly
// half, smoothing halvings first for stronger reductions, and otherwise one general step.
TEST_F(ResampleTest, ResizeRules) {
  const Plane big = RandomPlane(400, 400, 2);
  Plane out(100 * 100);
  // Exactly half: the 2 x 2 average.
  const Plane two = RandomPlane(200, 200, 3);
  ASSERT_EQ(kq_img_resize(two.data(), 200, 200, out.data(), 100, 100), 0u);
  for (int i = 0; i < 100; ++i)
    for (int j = 0; j < 100; ++j) {
      // No smoothing here, unlike kq_img_smooth_halve: the four source pixels are averaged as they
      // are.
      const int s = two[2 * i * 200 + 2 * j] + two[2 * i * 200 + 2 * j + 1] +
                    two[(2 * i + 1) * 200 + 2 * j] + two[(2 * i + 1) * 200 + 2 * j + 1];
      ASSERT_EQ(out[i * 100 + j], s >> 2);
    }
  // A quarter: one smoothing halving to 200, then the general step.
  Plane halved(200 * 200);
  ASSERT_EQ(kq_img_smooth_halve(big.data(), 400, 400, halved.data()), 0u);
  ASSERT_EQ(kq_img_resize(big.data(), 400, 400, out.data(), 100, 100), 0u);
  // The 200 to 100 step that remains goes through the general formula, not through the 2 x 2
  // average that a direct call with these sizes would use.
  EXPECT_EQ(out, ReferenceBilinear(halved, 200, 200, 100, 100));
  // General steps up and down, and one-pixel sources.
  for (auto [h, w, nh, nw] : {std::tuple{37u, 50u, 60u, 41u}, {160u, 160u, 220u, 220u},
                              {1u, 9u, 3u, 4u}, {90u, 70u, 50u, 40u}, {1u, 1u, 2u, 2u}}) {
    // 90 x 70 to 50 x 40 shrinks by less than two, so no halving comes before the general step.
    // The one-row source makes the vertical step 0 and relies on the clamped taps.
    const Plane src = RandomPlane(h, w, h + w);
    Plane got(nh * nw);
    ASSERT_EQ(kq_img_resize(src.data(), h, w, got.data(), nh, nw), 0u);
    EXPECT_EQ(got, ReferenceBilinear(src, h, w, nh, nw)) << h << "x" << w;
  }
  // Same size copies; oversized refused; empty target writes nothing.
  Plane same(16);
  const Plane src16 = RandomPlane(4, 4, 5);
  ASSERT_EQ(kq_img_resize(src16.data(), 4, 4, same.data(), 4, 4), 0u);
  EXPECT_EQ(same, src16);
  EXPECT_EQ(kq_img_resize(src16.data(), 65536, 4, same.data(), 4, 4), 7u);
  EXPECT_EQ(kq_img_resize(src16.data(), 4, 4, same.data(), 4, 65536), 7u);
  EXPECT_EQ(kq_img_resize(src16.data(), 4, 4, same.data(), 0, 4), 0u);
  // 400 to 90 needs an intermediate image, so this path allocates. The buffer is larger than the
  // 90 x 90 result and is checked in full.
  ForEachAllocationFailure([&] {
    Plane o(100 * 100, 7);
    const uint32_t s = kq_img_resize(big.data(), 400, 400, o.data(), 90, 90);
    if (kq_alloc_failure_hit()) {
      EXPECT_EQ(s, 9u);
      EXPECT_EQ(o, Plane(100 * 100, 7));
    }
  });
}

// Samples a 150 x 140 map, placed at row 7 and column 20 of a 200 x 180 image, at the centres of
// 12-pixel cells. The counts are the quotient plus one, even where the division is exact: 200 / 12
// gives 17 rows and 180 / 12 = 15 gives 16 columns.
TEST_F(ResampleTest, SampleGrid) {
  const Plane map = RandomPlane(150, 140, 4);
  kq_sample_grid grid = {};
  ASSERT_EQ(kq_img_sample_grid(map.data(), 200, 180, 150, 140, 7, 20, 12, 12, &grid), 0u);
  EXPECT_EQ(grid.grid_rows, 17);
  EXPECT_EQ(grid.grid_columns, 16);
  for (int gy = 0; gy < 17; ++gy)
    for (int gx = 0; gx < 16; ++gx) {
      // Moves the cell centre into map coordinates. Row 0 gives 6 - 7 = -1, and columns 0 and 1
      // give -14 and -2, so those cells fall off the map and must be 0.
      const int y = gy * 12 + 6 - 7, x = gx * 12 + 6 - 20;
      const bool inside = y >= 0 && x >= 0 && y < 150 && x < 140;
      EXPECT_EQ(grid.cells[gy * 16 + gx], inside ? map[y * 140 + x] : 0) << gy << "," << gx;
    }
  // A record with a smaller array is refused; grids beyond 255 cells are refused.
  kq_sample_grid small = {0, grid.cells, 2, 2, 12, 12};
  EXPECT_EQ(kq_img_sample_grid(map.data(), 200, 180, 150, 140, 0, 0, 12, 12, &small), 1u);
  // The first call allocated these cells, since its record came in empty, and the caller frees
  // them. The small record just borrowed the same pointer, so there is one release.
  kq_free(grid.cells);
  kq_sample_grid none = {};
  // 3000 rows at a step of 1 pass the 255-cell limit, and a step of 0 has no cell count at all.
  // Both leave the record's pointer null, so there is nothing to free.
  EXPECT_EQ(kq_img_sample_grid(map.data(), 3000, 180, 150, 140, 0, 0, 1, 12, &none), 7u);
  EXPECT_EQ(kq_img_sample_grid(map.data(), 30, 18, 15, 14, 0, 0, 0, 12, &none), 7u);
  EXPECT_EQ(none.cells, nullptr);
}

// The offsets are x and then y. At x = -1, y = 3 the first source column falls off the left and
// the last source row off the bottom, leaving 2, 3 and 5, 6. A key of 256 matches no byte, so
// nothing is skipped; with key 5 the middle pixel keeps the target's 0.
TEST_F(ResampleTest, PasteClipsAndSkipsTheKey) {
  Plane dst(5 * 6, 255);
  const Plane src = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  kq_img_paste(dst.data(), 5, 6, src.data(), 3, 3, -1, 3, 256);
  EXPECT_EQ(Plane(dst.begin() + 18, dst.begin() + 24), (Plane{2, 3, 255, 255, 255, 255}));
  EXPECT_EQ(Plane(dst.begin() + 24, dst.begin() + 30), (Plane{5, 6, 255, 255, 255, 255}));
  Plane keyed(9, 0);
  kq_img_paste(keyed.data(), 3, 3, src.data(), 3, 3, 0, 0, 5);
  EXPECT_EQ(keyed, (Plane{1, 2, 3, 4, 0, 6, 7, 8, 9}));
  Plane far(9, 0);
  kq_img_paste(far.data(), 3, 3, src.data(), 3, 3, 10, -10, 256);
  EXPECT_EQ(far, Plane(9, 0));
}

// Lines include both end points: equal ends draw one pixel, and a diagonal step draws two.
TEST_F(ResampleTest, DrawLine) {
  Plane img(10 * 10, 0);
  kq_img_draw_line(img.data(), 10, 10, 5, 5, 5, 5, 1);
  EXPECT_EQ(std::count(img.begin(), img.end(), 1), 1);
  img.assign(100, 0);
  kq_img_draw_line(img.data(), 10, 10, 3, 4, 4, 5, 1);
  EXPECT_EQ(std::count(img.begin(), img.end(), 1), 2);
  // A steep line with reversed end points, partly outside.
  img.assign(100, 0);
  kq_img_draw_line(img.data(), 10, 10, 2, 12, 5, 0, 1);
  for (int k = 1; k < 12; ++k) {
    // The expected x is counted from the end at y = 0 and truncates towards it: k = 3 gives -9 /
    // 12 = 0 and stays at 5, while k = 4 gives -1 and moves to 4.
    const int x = 5 + k * (2 - 5) / 12, y = k;
    if (y < 10) {
      EXPECT_EQ(img[y * 10 + x], 1) << k;
    }
  }
  EXPECT_EQ(img[0 * 10 + 5], 1);
  // One pixel for each row from 0 to 9; rows 10 to 12 of the line are clipped.
  EXPECT_EQ(std::count(img.begin(), img.end(), 1), 10);
  // Flat going left.
  img.assign(100, 0);
  kq_img_draw_line(img.data(), 10, 10, 8, 1, 1, 3, 1);
  // Here x moves one pixel at a time and y follows with truncation: k = 3 stays on row 1 (6 / 7 =
  // 0) and k = 4 moves to row 2 (8 / 7 = 1).
  for (int k = 1; k < 7; ++k) EXPECT_EQ(img[(1 + k * 2 / 7) * 10 + 8 - k], 1);
}

TEST_F(ResampleTest, RowTable) {
  Plane base(30);
  uint8_t* table[4];
  kq_img_row_table(base.data(), 4, 7, table);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(table[i], base.data() + 7 * i);
}

// Resampling an image must scale both planes and carry the user word along. The two planes share
// their pixels here, so one expected result serves both.
TEST_F(ResampleTest, ImageResampleToResolution) {
  const Plane pixels = RandomPlane(300, 200, 5);
  ImagePtr img(kq_image_create(300, 200, 500, 500, pixels.data(), 42));
  ASSERT_NE(img, nullptr);
  ASSERT_EQ(kq_image_set_second_plane(img.get(), pixels.data()), 0u);
  ImagePtr half(kq_image_resample_to_resolution(img.get(), 250, 250));
  ASSERT_NE(half, nullptr);
  EXPECT_EQ(half->rows, 150);
  EXPECT_EQ(half->columns, 100);
  EXPECT_EQ(half->row_resolution, 250);
  EXPECT_EQ(half->column_resolution, 250);
  EXPECT_EQ(half->user_word, 42u);
  Plane expected(150 * 100);
  ASSERT_EQ(kq_img_resize(pixels.data(), 300, 200, expected.data(), 150, 100), 0u);
  EXPECT_EQ(Plane(half->pixels, half->pixels + 15000), expected);
  ASSERT_NE(half->second_plane, nullptr);
  EXPECT_EQ(Plane(half->second_plane, half->second_plane + 15000), expected);
  // Plain resample scales the resolutions with the size.
  ImagePtr odd(kq_image_resample(img.get(), 120, 90));
  ASSERT_NE(odd, nullptr);
  // The resolution follows the size on each axis: 500 * 120 / 300 = 200 for rows and 500 * 90 /
  // 200 = 225 for columns.
  EXPECT_EQ(odd->row_resolution, 500 * 120 / 300);
  EXPECT_EQ(odd->column_resolution, 500 * 90 / 200);
  ImagePtr set(kq_image_resample_with_resolution(img.get(), 120, 90, 7, 8));
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->row_resolution, 7);
  EXPECT_EQ(set->column_resolution, 8);
  // No scale without a source resolution; no wrap beyond 16 bits.
  ImagePtr flat(kq_image_create(10, 10, 0, 500, nullptr, 0));
  EXPECT_EQ(kq_image_resample_to_resolution(flat.get(), 500, 500), nullptr);
  ImagePtr wide(kq_image_create(10, 300, 1, 1, nullptr, 0));
  // 300 columns at 300 times the resolution would be 90000, which wraps to 24464 in 16 bits; the
  // call must return null instead.
  EXPECT_EQ(kq_image_resample_to_resolution(wide.get(), 1, 300), nullptr);
  ForEachAllocationFailure([&] {
    kq_image* r = kq_image_resample_to_resolution(img.get(), 125, 125);
    if (kq_alloc_failure_hit()) {
      EXPECT_EQ(r, nullptr);
    }
    kq_image_delete(r);
  });
}

}  // namespace
}  // namespace matcher_testing
