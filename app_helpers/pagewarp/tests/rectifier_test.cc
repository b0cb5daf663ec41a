// Aspect ratio, mapping and warp of the rectifier, the warp against OpenCV's, and the whole
// rectification of a rendered page photo.

#include "app_helpers/pagewarp/rectifier.h"

#include <math.h>

#include <opencv2/imgproc.hpp>

#include <random>

#include <gtest/gtest.h>

#include "app_helpers/pagewarp/filters.h"
#include "app_helpers/pagewarp/tests/test_images.h"

namespace pagewarp {
namespace {

using pagewarp_testing::MakeTextPage;
using pagewarp_testing::ProjectPage;
using pagewarp_testing::RenderPagePhoto;

// The sides measure 300 by 200 pixels with no perspective to undo, so the expected ratio is
// plainly 300 / 200 = 1.5.
TEST(AspectRatioTest, AxisAlignedRectangleKeepsItsOwnRatio) {
  const Corners q = {{{100, 50}, {400, 50}, {400, 250}, {100, 250}}};
  EXPECT_NEAR(estimateAspectRatio(q, 640, 480, kFieldOfView), 1.5, 1e-9);
}

TEST(AspectRatioTest, RecoversTheRatioOfProjectedPages) {
  struct Case {
    double page_w, page_h, tilt_x, tilt_y, roll;
  };
  const Case cases[] = {{1, 1, 0.5, 0.0, 0.0},   {1, 1, 0.4, 0.4, 0.1},
                        {210, 297, 0.3, -0.2, 0.0}, {297, 210, 0.0, 0.5, 0.0},
                        {210, 297, 0.6, 0.3, -0.2}};
  for (const auto& c : cases) {
    // ProjectPage derives its focal length from kFieldOfView and the photo's diagonal, and the
    // estimator below gets the same angle and size; with a different angle the tilt would be
    // misread. The distance grows with the longer side, 2.5 for the unit square and 742.5 for a
    // 297 page, so perspective is comparable at both scales.
    const Corners q = ProjectPage(1000, 750, c.page_w, c.page_h, c.tilt_x, c.tilt_y, c.roll,
                                  2.5 * std::max(c.page_w, c.page_h));
    const double ratio = estimateAspectRatio(q, 1000, 750, kFieldOfView);
    EXPECT_NEAR(ratio, c.page_w / c.page_h, 0.02 * c.page_w / c.page_h)
        << c.page_w << "x" << c.page_h << " tilt " << c.tilt_x << "," << c.tilt_y;
  }
}

TEST(AspectRatioTest, DegenerateCornersGiveASaneSize) {
  // Every side has length zero, so no true ratio exists. The checks ask only for non-negative
  // dimensions, a width within the limit and a rectifyImage that still returns true.
  const Corners same = {{{5, 5}, {5, 5}, {5, 5}, {5, 5}}};
  const double ratio = estimateAspectRatio(same, 100, 100, kFieldOfView);
  const Size size = rectifiedSize(same, ratio, 400);
  EXPECT_GE(size.width, 0);
  EXPECT_GE(size.height, 0);
  EXPECT_LE(size.width, 400);
  // The square of 1e30 is beyond the range of a float, so these corners strain the length
  // arithmetic; the width must land exactly on the cap.
  const Corners wide = {{{0, 0}, {1e30f, 0}, {1e30f, 1}, {0, 1}}};
  const Size capped = rectifiedSize(wide, 1e30, 400);
  EXPECT_EQ(capped.width, 400);
  RgbImage src, dst;
  src.resize(100, 100);
  std::fill(src.data(), src.data() + src.size(), Rgb{1, 2, 3});
  EXPECT_TRUE(rectifyImage(src, same, &dst));
  EXPECT_TRUE(rectifyImage(src, wide, &dst));
  EXPECT_LE(dst.width(), 400);
}

TEST(SquareToQuadTest, AffineAndProjectiveCases) {
  // The unit-square corners (0, 0), (1, 0), (1, 1) and (0, 1) go to the four arguments in that
  // order. A parallelogram needs no perspective terms, so x = 4u and y = 2v.
  const Matrix3 affine = squareToQuad({0, 0}, {4, 0}, {4, 2}, {0, 2});
  EXPECT_EQ(affine, (Matrix3{4, 0, 0, 0, 2, 0, 0, 0, 1}));
  // Horizontal top and bottom of different lengths: projective, not affine.
  const Matrix3 m = squareToQuad({0, 0}, {10, 0}, {8, 5}, {2, 5});
  // The side at v = 0 is 10 long and the one at v = 1 is 6, so z has to grow from 1 to 10 / 6
  // along v: with m[8] = 1, m[5] is 2 / 3.
  EXPECT_NE(m[5], 0.0f);
  // Matrix3 acts on row vectors: x uses entries 0, 3 and 6, y uses 1, 4 and 7, z uses 2, 5 and 8.
  // Column-vector indexing would apply the transpose.
  auto map = [&m](float u, float v, float* x, float* y) {
    const float z = m[2] * u + m[5] * v + m[8];
    *x = (m[0] * u + m[3] * v + m[6]) / z;
    *y = (m[1] * u + m[4] * v + m[7]) / z;
  };
  float x, y;
  map(1, 1, &x, &y);
  EXPECT_NEAR(x, 8, 1e-4);
  EXPECT_NEAR(y, 5, 1e-4);
  map(0, 1, &x, &y);
  EXPECT_NEAR(x, 2, 1e-4);
  // u1, u2 and u3 on one line (and no parallelogram): the zero mapping.
  EXPECT_EQ(squareToQuad({0, 5}, {4, 0}, {2, 0}, {1, 0}), Matrix3{});
}

TEST(WarpTest, ZeroMappingSamplesTheFirstPixelAndOutsideIsBlack) {
  RgbImage src, dst;
  src.resize(4, 4);
  std::fill(src.data(), src.data() + src.size(), Rgb{9, 9, 9});
  src.at(0, 0) = {200, 100, 50};
  // The warp is given no separate size, so dst must have its dimensions before the call.
  dst.resize(3, 3);
  warpPerspective(src, Matrix3{}, &dst);
  // Position (0, 0) in 1/32 steps samples the first weight entry, half a step inside:
  // 200 x (63/64)^2 + 9 x (1 - (63/64)^2) rounds to 194, 50 likewise to 49.
  for (int64_t i = 0; i < dst.size(); ++i) {
    EXPECT_EQ(dst.data()[i].r, 194);
    EXPECT_EQ(dst.data()[i].b, 49);
  }
  // A shift by 10 pixels maps everything outside; a shift onto the last column copies it.
  warpPerspective(src, Matrix3{1, 0, 0, 0, 1, 0, 10, 0, 1}, &dst);
  EXPECT_EQ(dst.at(0, 0).r, 0);
  // Output column 0 reads source column 3, which has no right-hand neighbour to blend with; output
  // column 1 reads column 4, already outside.
  warpPerspective(src, Matrix3{1, 0, 0, 0, 1, 0, 3, 0, 1}, &dst);
  EXPECT_EQ(dst.at(0, 1).r, 9);
  EXPECT_EQ(dst.at(1, 1).r, 0);
  warpPerspective(src, Matrix3{1, 0, 0, 0, 1, 0, -2, 0, 1}, &dst);
  EXPECT_EQ(dst.at(0, 0).r, 0);  // negative source positions are black
}

TEST(WarpTest, AgreesWithOpenCvOnInnerPixels) {
  // A photograph-like (smooth) source: on noise a 1/32-pixel rounding difference between the
  // two implementations would show as large level differences.
  const RgbImage src = pagewarp_testing::MakeColourfulImage(320, 240);
  const Corners q = {{{20.5f, 15.25f}, {300.0f, 30.0f}, {280.0f, 220.0f}, {35.0f, 200.0f}}};
  RgbImage ours;
  ASSERT_TRUE(rectifyImage(src, q, &ours));
  // Rebuild the same output-to-source matrix in OpenCV's column-vector form.
  const float w = ours.width(), h = ours.height();
  // Both quadrilaterals start at the top-right corner, so {w, 0} pairs with q[1] and {0, 0} with
  // q[0]. Starting them at different corners would rotate the result.
  const Matrix3 to_output = squareToQuad({w, 0}, {w, h}, {0, h}, {0, 0});
  const Matrix3 to_source = squareToQuad(q[1], q[2], q[3], q[0]);
  cv::Mat a(3, 3, CV_32F, const_cast<float*>(to_output.data()));
  cv::Mat b(3, 3, CV_32F, const_cast<float*>(to_source.data()));
  // With row vectors, output x inverse(a) gives the unit square and x b then gives the source; the
  // transpose turns that product into the column-vector form.
  cv::Mat m = (a.inv() * b).t();
  cv::Mat src_mat(240, 320, CV_8UC3, const_cast<Rgb*>(src.data()));
  cv::Mat theirs;
  // The matrix already leads from output to source, so WARP_INVERSE_MAP is needed to keep OpenCV
  // from inverting it again.
  cv::warpPerspective(src_mat, theirs, m, cv::Size(ours.width(), ours.height()),
                      cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT);
  int compared = 0;
  for (int y = 2; y < ours.height() - 2; ++y) {
    for (int x = 2; x < ours.width() - 2; ++x) {
      const cv::Vec3b t = theirs.at<cv::Vec3b>(y, x);
      const Rgb o = ours.at(x, y);
      ASSERT_NEAR(o.r, t[0], 2) << x << "," << y;
      ASSERT_NEAR(o.g, t[1], 2) << x << "," << y;
      ASSERT_NEAR(o.b, t[2], 2) << x << "," << y;
      ++compared;
    }
  }
  // Guards against a pass without evidence: a very small output would leave the loops with little
  // or nothing to compare.
  EXPECT_GT(compared, 40000);
}

// The warp exactly as written out: float positions, the float 1/32 bilinear weight table,
// (unsigned)(w0 p00 + w1 p01 + w2 p10 + w3 p11 + 0.5) per channel.
RgbImage ReferenceWarp(const RgbImage& src, const Matrix3& m, int width, int height) {
  // The first index is the vertical fraction and the second the horizontal one. In the table loop
  // a is vertical, whereas in the pixel loop a is the horizontal position, hence the lookup
  // table[b & 31][a & 31].
  float table[32][32][4];
  for (int i = 0; i < 32; ++i) {
    for (int j = 0; j < 32; ++j) {
      // Fractions are taken at the middle of each step, from 1/64 to 63/64, so all four neighbours
      // always carry some weight.
      const float a = (i + 0.5f) * 0.03125f, b = (j + 0.5f) * 0.03125f;
      const float w[4] = {(1 - a) * (1 - b), b * (1 - a), a * (1 - b), a * b};
      std::copy(w, w + 4, table[i][j]);
    }
  }
  RgbImage out;
  out.resize(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const float fx = static_cast<float>(x), fy = static_cast<float>(y);
      const float z = m[2] * fx + m[5] * fy + m[8];
      // One factor does both the perspective division and the scaling to 1/32 pixel. Where z is 0
      // the position becomes (0, 0) instead of infinite.
      const float s = z == 0 ? 0.0f : 32.0f / z;
      // Adding 0.5 rounds to the nearest step: source x = 10.26 gives 328.82, cut to 328, which is
      // pixel 10 (328 >> 5) and step 8 (328 & 31).
      const float va = (m[0] * fx + m[3] * fy + m[6]) * s + 0.5f;
      const float vb = (m[1] * fx + m[4] * fy + m[7]) * s + 0.5f;
      Rgb pixel = {0, 0, 0};
      // The test precedes the cast because converting an out-of-range float to int is undefined;
      // NaN fails it too. Values between -1 and 0 truncate to 0 and still count as inside.
      if (va > -1.0f && vb > -1.0f && va < 2e9f && vb < 2e9f) {
        const int a = static_cast<int>(va), b = static_cast<int>(vb);
        const int sx = a >> 5, sy = b >> 5;
        // Blending reads one pixel to the right and one below, so the last column and row are
        // excluded here and copied unblended in the next branch.
        if (sy < src.height() - 1 && sx < src.width() - 1) {
          const float* w = table[b & 31][a & 31];
          auto channel = [&](auto get) {
            return static_cast<uint8_t>(static_cast<unsigned>(
                w[0] * get(src.at(sx, sy)) + w[1] * get(src.at(sx + 1, sy)) +
                w[2] * get(src.at(sx, sy + 1)) + w[3] * get(src.at(sx + 1, sy + 1)) + 0.5));
          };
          pixel = {channel([](const Rgb& p) { return p.r; }),
                   channel([](const Rgb& p) { return p.g; }),
                   channel([](const Rgb& p) { return p.b; })};
        } else if (sy < src.height() && sx < src.width()) {
          pixel = src.at(sx, sy);
        }
      }
      out.at(x, y) = pixel;
    }
  }
  return out;
}

TEST(WarpTest, MatchesTheWrittenOutFormulaExactly) {
  const RgbImage src = RenderPagePhoto(MakeTextPage(200, 280, true), 300, 240,
                                       {{{40, 30}, {260, 20}, {280, 230}, {20, 200}}});
  // The first quadrilateral lies inside the 300 x 240 photo; the second reaches past its edges,
  // which brings in the black and border branches.
  for (const Corners& q : {Corners{{{40, 30}, {260, 20}, {280, 230}, {20, 200}}},
                           Corners{{{-50, -40}, {350, 10}, {310, 300}, {0, 260}}}}) {
    RgbImage ours;
    ASSERT_TRUE(rectifyImage(src, q, &ours));
    const float w = ours.width(), h = ours.height();
    const Matrix3 to_output = squareToQuad({w, 0}, {w, h}, {0, h}, {0, 0});
    const Matrix3 to_source = squareToQuad(q[1], q[2], q[3], q[0]);
    // This is the adjugate, the inverse times the determinant. The extra factor scales x, y and z
    // alike and cancels in the division by z.
    const Matrix3 adj = {
        to_output[4] * to_output[8] - to_output[5] * to_output[7],
        to_output[2] * to_output[7] - to_output[1] * to_output[8],
        to_output[1] * to_output[5] - to_output[2] * to_output[4],
        to_output[5] * to_output[6] - to_output[3] * to_output[8],
        to_output[0] * to_output[8] - to_output[2] * to_output[6],
        to_output[2] * to_output[3] - to_output[0] * to_output[5],
        to_output[3] * to_output[7] - to_output[4] * to_output[6],
        to_output[1] * to_output[6] - to_output[0] * to_output[7],
        to_output[0] * to_output[4] - to_output[1] * to_output[3]};
    Matrix3 m{};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        m[3 * r + c] = adj[3 * r] * to_source[c] + adj[3 * r + 1] * to_source[3 + c] +
                       adj[3 * r + 2] * to_source[6 + c];
    const RgbImage expected = ReferenceWarp(src, m, ours.width(), ours.height());
    for (int64_t i = 0; i < ours.size(); ++i) {
      ASSERT_EQ(ours.data()[i].r, expected.data()[i].r) << i;
      ASSERT_EQ(ours.data()[i].g, expected.data()[i].g) << i;
      ASSERT_EQ(ours.data()[i].b, expected.data()[i].b) << i;
    }
  }
}

TEST(RectifyTest, RenderedPhotoComesBackAsThePage) {
  const RgbImage page = MakeTextPage(420, 594);
  const Corners q = ProjectPage(1200, 900, 420, 594, 0.45, -0.25, 0.08, 1100);
  const RgbImage photo = RenderPagePhoto(page, 1200, 900, q);
  RgbImage out;
  ASSERT_TRUE(rectifyImage(photo, q, &out));
  const double ratio = static_cast<double>(out.width()) / out.height();
  EXPECT_NEAR(ratio, 420.0 / 594.0, 0.02);
  // Compare with the page scaled to the output size, away from the borders.
  RgbImage expected;
  ASSERT_TRUE(resizeNearest(page, static_cast<float>(out.width()) / page.width(),
                            static_cast<float>(out.height()) / page.height(), &expected));
  double difference = 0;
  int64_t count = 0;
  // Scaling may round to a slightly different size than the output has, so the loops stay within
  // the smaller of the two.
  for (int y = 5; y < std::min(out.height(), expected.height()) - 5; ++y) {
    for (int x = 5; x < std::min(out.width(), expected.width()) - 5; ++x) {
      difference += abs(out.at(x, y).g - expected.at(x, y).g);
      ++count;
    }
  }
  // Paper and text differ by 155 levels in green, so a mean of 20 allows about 13 % of the pixels
  // to be swapped, as happens along word edges.
  EXPECT_LT(difference / count, 20.0);
}

}  // namespace
}  // namespace pagewarp
