/*
 * Checks the block gradient tensor, the block orientation and coherence built on it, and the
 * upsampling of block codes to pixels, against values that can be worked out independently. Random
 * and striped images go through RunTensor and through ReferenceTensor, which sums the Sobel
 * gradients pixel by pixel, and the two results must agree exactly. The orientation tests instead
 * use stripes, single bright pixels and flat fields whose direction is known in advance.
 * Directions are bytes: raw holds the doubled gradient angle, while orientation holds the ridge
 * direction mod 128 plus 64. The last test makes allocations fail and expects status 9.
 */
#include "fingerprint/matcher/extract/block_orientation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fingerprint/matcher/image/filter_kernels.h"
#include "fingerprint/matcher/tests/image_reference.h"
#include "fingerprint/matcher/tests/test_support.h"

namespace matcher_testing {
namespace {

class BlockOrientationTest : public MatcherTest {};

// Sinusoidal ridges whose intensity varies along the byte angle gradient_angle (0 = along
// the columns, 64 = down the rows).
Plane Stripes(uint32_t rows, uint32_t columns, double gradient_angle, double period) {
  Plane p(static_cast<size_t>(rows) * columns);
  // A full turn is 256 byte steps, so 64 becomes pi / 2 and the phase then depends practically on
  // y alone.
  const double a = gradient_angle * 2 * M_PI / 256;
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < columns; ++x) {
      double phase = 2 * M_PI * (x * std::cos(a) + y * std::sin(a)) / period;
      // The values stay within 28 to 228, so the cast to a byte cannot wrap.
      p[y * columns + x] = static_cast<uint8_t>(std::lround(128 + 100 * std::cos(phase)));
    }
  }
  return p;
}

// One entry per block in row order, zeroed at construction. The reference leaves blocks without
// counted pixels at zero, so the comparison expects zero there from the kernel as well.
struct Tensor {
  std::vector<int32_t> sxy, sxx, syy;
  std::vector<int16_t> count;
  explicit Tensor(size_t n) : sxy(n), sxx(n), syy(n), count(n) {}
};

// Direct sums over each block's trimmed window, from the Sobel images.
Tensor ReferenceTensor(const Plane& image, uint32_t rows, uint32_t columns,
                       const std::vector<uint8_t>* mask, uint32_t nbr, uint32_t nbc,
                       uint32_t b) {
  std::vector<int8_t> gx(image.size()), gy(image.size());
  kq_sobel3x3(image.data(), rows, columns, gx.data(), gy.data());
  Tensor t(nbr * nbc);
  // Neighbours outside the grid are not background, so blocks on the image border keep their outer
  // rows and columns. The coordinates are signed because br - 1 is -1 for the first row. The mask
  // of the block being summed is never looked at; a background block still gets its sums.
  auto background = [&](int64_t r, int64_t c) {
    return mask != nullptr && r >= 0 && c >= 0 && r < nbr && c < nbc &&
           (*mask)[r * nbc + c] == 0;
  };
  for (uint32_t br = 0; br < nbr; ++br) {
    for (uint32_t bc = 0; bc < nbc; ++bc) {
      int64_t sxy = 0, sxx = 0, syy = 0, n = 0;
      for (uint32_t r = br * b; r < br * b + b; ++r) {
        // A row next to a background block is left out, since its 3x3 gradients reach into that
        // block. With b = 12 and background on all four sides, 10 x 10 pixels remain.
        if (r == br * b && background(br - int64_t{1}, bc)) continue;
        if (r == br * b + b - 1 && background(br + 1, bc)) continue;
        for (uint32_t c = bc * b; c < bc * b + b; ++c) {
          if (c == bc * b && background(br, bc - int64_t{1})) continue;
          if (c == bc * b + b - 1 && background(br, bc + 1)) continue;
          int x = gx[r * columns + c], y = gy[r * columns + c];
          // 16 squared is 256: a magnitude of exactly 16 still counts.
          if (x * x + y * y < 256) continue;
          sxy += x * y;
          sxx += x * x;
          syy += y * y;
          ++n;
        }
      }
      size_t i = br * nbc + bc;
      t.count[i] = static_cast<int16_t>(n);
      // No pixel may be left, for example when b = 2 and background on both sides removes both
      // columns. The condition avoids dividing by zero.
      if (n > 0) {
        // Integer division drops the fraction towards zero, so a sum of -7 over 2 pixels gives -3,
        // not -4. The kernel has to round a negative sxy the same way for the exact comparisons to
        // hold.
        t.sxy[i] = static_cast<int32_t>(sxy / n);
        t.sxx[i] = static_cast<int32_t>(sxx / n);
        t.syy[i] = static_cast<int32_t>(syy / n);
      }
    }
  }
  return t;
}

Tensor RunTensor(const Plane& image, uint32_t rows, uint32_t columns, const uint8_t* mask,
                 uint32_t nbr, uint32_t nbc, uint32_t b, uint32_t pre_smooth = 0) {
  Tensor t(nbr * nbc);
  EXPECT_EQ(kq_block_gradient_tensor(image.data(), rows, columns, mask, nbr, nbc, b,
                                     t.sxy.data(), t.sxx.data(), t.syy.data(), t.count.data(),
                                     pre_smooth),
            0u);
  return t;
}

TEST_F(BlockOrientationTest, TensorEqualsDirectSumsWithAndWithoutMask) {
  const uint32_t rows = 50, columns = 62, b = 12, nbr = 4, nbc = 5;
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    Plane image = RandomPlane(rows, columns, seed);
    std::vector<uint8_t> mask = RandomPlane(nbr, nbc, seed + 100, 0, 1);
    // The cast gives both list elements one pointer type; a bare nullptr beside &mask would leave
    // the list without a deducible type.
    for (const std::vector<uint8_t>* m : {static_cast<std::vector<uint8_t>*>(nullptr), &mask}) {
      Tensor got = RunTensor(image, rows, columns, m ? m->data() : nullptr, nbr, nbc, b);
      Tensor want = ReferenceTensor(image, rows, columns, m, nbr, nbc, b);
      EXPECT_EQ(got.sxy, want.sxy);
      EXPECT_EQ(got.sxx, want.sxx);
      EXPECT_EQ(got.syy, want.syy);
      EXPECT_EQ(got.count, want.count);
    }
  }
}

// Block sizes around the eight-pixel groups of the sums (windows of 1 to 20 columns, trimmed
// or not), grids that fill the image to its last pixel (the last window's group reads past
// the image) or leave a margin, on random and on smooth images (many gradients at the noise
// floor), with and without a mask.
TEST_F(BlockOrientationTest, TensorEqualsDirectSumsForEveryBlockSize) {
  uint32_t seed = 11;
  for (uint32_t b = 2; b <= 20; ++b) {
    for (const bool fills : {true, false}) {
      // The grid shape changes with b: 12 gives 3 x 2 blocks in a 36 x 24 image when filled and 41
      // x 27 with the margin, 7 gives 4 x 5 blocks in 28 x 35.
      const uint32_t nbr = 3 + b % 3, nbc = 2 + b % 4;
      const uint32_t rows = nbr * b + (fills ? 0 : 5), columns = nbc * b + (fills ? 0 : 3);
      for (const bool smooth : {false, true}) {
        ++seed;
        Plane image = smooth ? Stripes(rows, columns, 20.0 * b, 6.0 + b % 7)
                             : RandomPlane(rows, columns, seed);
        std::vector<uint8_t> mask = RandomPlane(nbr, nbc, seed + 100, 0, 1);
        for (const std::vector<uint8_t>* m : {static_cast<std::vector<uint8_t>*>(nullptr), &mask}) {
          Tensor got = RunTensor(image, rows, columns, m ? m->data() : nullptr, nbr, nbc, b);
          Tensor want = ReferenceTensor(image, rows, columns, m, nbr, nbc, b);
          EXPECT_EQ(got.sxy, want.sxy) << "b " << b << (fills ? " filled" : "");
          EXPECT_EQ(got.sxx, want.sxx) << "b " << b;
          EXPECT_EQ(got.syy, want.syy) << "b " << b;
          EXPECT_EQ(got.count, want.count) << "b " << b;
        }
      }
    }
  }
}

TEST_F(BlockOrientationTest, PreSmoothTakesGradientsOfTheMean) {
  const uint32_t rows = 36, columns = 36;
  Plane image = RandomPlane(rows, columns, 7);
  Plane mean(image.size());
  ASSERT_EQ(kq_img_mean3x3_u8(image.data(), rows, columns, mean.data()), 0u);
  // The smoothing flag must have the same effect as running the 3x3 mean first, so the reference
  // is given the mean image while the kernel gets the original.
  Tensor got = RunTensor(image, rows, columns, nullptr, 3, 3, 12, 1);
  Tensor want = ReferenceTensor(mean, rows, columns, nullptr, 3, 3, 12);
  EXPECT_EQ(got.sxx, want.sxx);
  EXPECT_EQ(got.count, want.count);
}

// One pixel of value v in the top row gives the pixel below it gy = -2v / 8 and nothing else
// strong: v = 64 gives a squared magnitude of 256 (counted), v = 60 gives 225 (ignored).
TEST_F(BlockOrientationTest, MagnitudeThresholdIsStrict) {
  for (auto [value, counted] : {std::pair<int, int>{64, 1}, {60, 0}, {68, 1}}) {
    Plane image(36, 0);
    image[1] = static_cast<uint8_t>(value);
    Tensor t = RunTensor(image, 6, 6, nullptr, 1, 1, 6);
    EXPECT_EQ(t.count[0], counted) << value;
    if (counted) {
      // With one counted pixel the mean is that pixel's own square: 16 x 16 = 256 for 64, 17 x 17
      // = 289 for 68.
      EXPECT_EQ(t.syy[0], (value / 4) * (value / 4));
    }
  }
}

// With b = 6 the minimum count is 1: one strong pixel gives no coherence, two agreeing ones
// give full coherence.
TEST_F(BlockOrientationTest, SixPixelBlocksNeedTwoStrongPixels) {
  for (auto [pixels, coherent] : {std::pair<int, bool>{1, false}, {2, true}}) {
    Plane image(36, 0);
    image[1] = 64;
    // Columns 1 and 4 are three apart, so no 3x3 gradient window holds both bright pixels and the
    // two strong gradients stay separate.
    if (pixels == 2) image[4] = 64;
    uint8_t orientation = 0, coherence = 0, raw = 0;
    ASSERT_EQ(kq_block_orientation(image.data(), 6, 6, nullptr, &orientation, &coherence, 1,
                                   1, 6, &raw, 0),
              0u);
    EXPECT_EQ(coherence, coherent ? 255 : 0) << pixels;
    if (coherent) {
      // Gradient straight up the rows: doubled angle 128, ridges along the columns.
      EXPECT_EQ(raw, 128);
      // Half of 128 is the gradient angle 64; the ridge lies a quarter turn on, at 128, which is 0
      // mod 128, and adding 64 gives the code.
      EXPECT_EQ(orientation, 64);
    }
  }
}

TEST_F(BlockOrientationTest, FlatImageHasNoCoherence) {
  const uint32_t nbr = 3, nbc = 4, b = 12;
  Plane image(nbr * b * nbc * b, 90);
  std::vector<uint8_t> mask = {1, 1, 0, 1, 1, 1, 1, 1, 0, 1, 1, 1};
  // Coherence and raw start at 7, so the zeros expected below must have been written by the call.
  std::vector<uint8_t> orientation(12), coherence(12, 7), raw(12, 7);
  ASSERT_EQ(kq_block_orientation(image.data(), nbr * b, nbc * b, mask.data(),
                                 orientation.data(), coherence.data(), nbr, nbc, b, raw.data(),
                                 0),
            0u);
  EXPECT_EQ(coherence, std::vector<uint8_t>(12, 0));
  EXPECT_EQ(raw, std::vector<uint8_t>(12, 0));
  // Foreground blocks start from (-16384, 0), whose half angle plus 64 is 128; background
  // blocks from (0, 0) only dilute the mean.
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(orientation[i], 128) << i;
  Tensor t = RunTensor(image, nbr * b, nbc * b, mask.data(), nbr, nbc, b);
  EXPECT_EQ(t.count, std::vector<int16_t>(12, 0));
}

struct StripeCase {
  double gradient_angle;
  uint8_t orientation;
};

TEST_F(BlockOrientationTest, StripesGiveTheirOrientation) {
  // The code less 64 is the ridge direction: the gradient angle plus a quarter turn, mod 128.
  const StripeCase cases[] = {{0, 128}, {64, 64}, {32, 160}, {96, 96}, {16, 144}, {128, 128}};
  const uint32_t nbr = 5, nbc = 5, b = 12, rows = 60, columns = 60;
  for (const StripeCase& c : cases) {
    Plane image = Stripes(rows, columns, c.gradient_angle, 9);
    std::vector<uint8_t> orientation(25), coherence(25), raw(25);
    ASSERT_EQ(kq_block_orientation(image.data(), rows, columns, nullptr, orientation.data(),
                                   coherence.data(), nbr, nbc, b, raw.data(), 0),
              0u);
    for (size_t i = 0; i < 25; ++i) {
      EXPECT_NEAR(orientation[i], c.orientation, 2) << c.gradient_angle << " block " << i;
      EXPECT_GT(coherence[i], 200) << c.gradient_angle << " block " << i;
    }
    if (c.gradient_angle == 0) {
      // Vertical stripes: the doubled angle is 0 and the code exactly 128.
      EXPECT_EQ(orientation[12], 128);
      // The doubled angle is circular: 255 is one step from 0, so the shorter way round is
      // measured. Block 12 is the centre of the 5 x 5 grid.
      EXPECT_LE(raw[12] < 128 ? raw[12] : 256 - raw[12], 1);
    }
  }
}

TEST_F(BlockOrientationTest, CoherenceAloneMatchesTheTensor) {
  const uint32_t rows = 48, columns = 48, nbr = 4, nbc = 4, b = 12;
  Plane image = Stripes(rows, columns, 20, 8);
  std::vector<uint8_t> coherence(16);
  ASSERT_EQ(kq_block_coherence(image.data(), rows, columns, coherence.data(), nullptr, nbr,
                               nbc, b, 0),
            0u);
  for (uint8_t c : coherence) EXPECT_GT(c, 200);
  // The coherence vector still holds the values above 200 from the striped image, so the zeros
  // prove that the flat image overwrote them.
  Plane flat(rows * columns, 3);
  ASSERT_EQ(kq_block_coherence(flat.data(), rows, columns, coherence.data(), nullptr, nbr, nbc,
                               b, 0),
            0u);
  EXPECT_EQ(coherence, std::vector<uint8_t>(16, 0));
}

// A block whose own direction is weak takes the direction of its neighbourhood.
TEST_F(BlockOrientationTest, WeakBlockBorrowsNeighbourhoodDirection) {
  const uint32_t rows = 36, columns = 36, b = 12;
  Plane image = Stripes(rows, columns, 64, 8);
  Plane noise = RandomPlane(b, b, 3, 60, 200);
  for (uint32_t y = 0; y < b; ++y) {
    for (uint32_t x = 0; x < b; ++x) image[(b + y) * columns + b + x] = noise[y * b + x];
  }
  std::vector<uint8_t> orientation(9), coherence(9), raw(9);
  ASSERT_EQ(kq_block_orientation(image.data(), rows, columns, nullptr, orientation.data(),
                                 coherence.data(), 3, 3, b, raw.data(), 0),
            0u);
  // Even raw follows the neighbours here. A tolerance of 6 in the doubled angle equals the 3
  // allowed for the code.
  EXPECT_NEAR(raw[4], 128, 6);
  EXPECT_NEAR(orientation[4], 64, 3);
}

TEST_F(BlockOrientationTest, UpsampleKeepsUniformCodesAndTakesTheShortArc) {
  std::vector<uint8_t> uniform(6, 100);
  Plane pixels(36 * 24);
  ASSERT_EQ(kq_orientation_upsample(uniform.data(), 3, 2, 12, pixels.data(), 36, 24), 0u);
  EXPECT_EQ(pixels, Plane(pixels.size(), 100));
  // 64 and 191 are one doubled step apart across the wrap: nothing in between may come
  // near the perpendicular code 128.
  std::vector<uint8_t> across = {64, 191, 64, 191};
  // This output is 24 x 24, less than the 36 x 24 buffer, so the check below looks at the first
  // 576 pixels alone.
  ASSERT_EQ(kq_orientation_upsample(across.data(), 2, 2, 12, pixels.data(), 24, 24), 0u);
  for (uint8_t v : Plane(pixels.begin(), pixels.begin() + 24 * 24)) {
    EXPECT_TRUE(v <= 65 || v >= 190) << int{v};
  }
}

TEST_F(BlockOrientationTest, EveryAllocationFailureGivesNineAndReleasesAll) {
  const uint32_t rows = 48, columns = 48;
  Plane image = Stripes(rows, columns, 40, 9);
  std::vector<uint8_t> mask(16, 1);
  mask[5] = 0;
  ForEachAllocationFailure([&] {
    std::vector<uint8_t> orientation(16), coherence(16);
    uint32_t s = kq_block_orientation(image.data(), rows, columns, mask.data(),
                                      orientation.data(), coherence.data(), 4, 4, 12, nullptr,
                                      1);
    // An injected failure must surface as status 9; a run that gets through without one must still
    // succeed.
    EXPECT_EQ(s, kq_alloc_failure_hit() ? 9u : 0u);
  });
  ForEachAllocationFailure([&] {
    std::vector<uint8_t> coherence(16);
    uint32_t s = kq_block_coherence(image.data(), rows, columns, coherence.data(), nullptr, 4,
                                    4, 12, 1);
    EXPECT_EQ(s, kq_alloc_failure_hit() ? 9u : 0u);
  });
  ForEachAllocationFailure([&] {
    std::vector<uint8_t> codes(16, 90);
    Plane pixels(rows * columns);
    uint32_t s = kq_orientation_upsample(codes.data(), 4, 4, 12, pixels.data(), rows, columns);
    EXPECT_EQ(s, kq_alloc_failure_hit() ? 9u : 0u);
  });
}

}  // namespace
}  // namespace matcher_testing
