// The shared pixel operations: their documented edge cases, and blur and Sobel against
// OpenCV on the same input.

#include "app_helpers/pagewarp/filters.h"

#include <opencv2/imgproc.hpp>

#include <random>

#include <gtest/gtest.h>

namespace pagewarp {
namespace {

GrayImage Filled(int w, int h, uint8_t value) {
  GrayImage image;
  image.resize(w, h);
  std::fill(image.data(), image.data() + image.size(), value);
  return image;
}

// The standard fixes the output sequence of mt19937, so a seed gives the same pixels on every
// platform and a failure can be reproduced. The cast keeps the low 8 bits of each draw.
GrayImage Noise(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  GrayImage image;
  image.resize(w, h);
  for (int64_t i = 0; i < image.size(); ++i) image.data()[i] = static_cast<uint8_t>(rng());
  return image;
}

// Wraps the pixels without copying them: the image must outlive the Mat, and writing to the Mat
// would change the const image, so use it as an input only. No row step is passed, so OpenCV takes
// the rows as packed, `width` bytes apart.
cv::Mat AsMat(const GrayImage& image) {
  return cv::Mat(image.height(), image.width(), CV_8UC1, const_cast<uint8_t*>(image.data()));
}

// The oversized requests go just past a limit, so they must be refused before any memory is taken.
// 65536 x 32768 also overflows a 32-bit int, so the product needs a wider type. After two refusals
// `gray` must still accept a normal size.
TEST(ImageTest, SizesBeyondTheLimitAllocateNothing) {
  GrayImage gray;
  EXPECT_FALSE(gray.resize(-1, 5));
  EXPECT_FALSE(gray.resize(65536, 32768));  // 2^31 elements
  EXPECT_TRUE(gray.empty());
  RgbImage rgb;
  EXPECT_FALSE(rgb.resize(1431655766, 1));
  MomentGrid grid;
  EXPECT_FALSE(grid.resize(178956971, 1));
  EXPECT_TRUE(gray.resize(3, 2));
  EXPECT_EQ(gray.size(), 6);
}

TEST(ImageTest, LargestSizesAreThoseOfTheBufferTable) {
  // Gray and 16-bit planes stop below 2^31 and 2^30 elements, float planes below 2^30, and
  // the RGB and moment buffers where their byte count would pass 2^32 - 1.
  EXPECT_EQ(GrayImage::kMaxElements, 2147483647);
  // Three bytes a pixel: 1431655765 x 3 = 4294967295, exactly 2^32 - 1, so one more pixel would
  // pass it.
  EXPECT_EQ(RgbImage::kMaxElements, 1431655765);
  EXPECT_EQ(ShortImage::kMaxElements, 1073741823);
  EXPECT_EQ(FloatImage::kMaxElements, 1073741823);
  // This fits 24 bytes an element: 178956970 x 24 = 4294967280, and one more element gives
  // 4294967304, past 2^32 - 1.
  EXPECT_EQ(MomentGrid::kMaxElements, 178956970);
  ShortImage shorts;
  EXPECT_FALSE(shorts.resize(1073741824, 1));
  FloatImage floats;
  EXPECT_FALSE(floats.resize(32768, 32768));  // 2^30 elements
  EXPECT_TRUE(floats.empty());
}

// Holds only if the weights add up to one after rounding and the border samples come from inside
// the image; a black border would darken the edges. The small sizes make one reflection
// insufficient: in a row of 2, position -2 reflects to 2, which is outside again.
TEST(FiltersTest, BlurOfAConstantIsThatConstant) {
  for (auto [w, h] : {std::pair{7, 5}, std::pair{4, 4}, std::pair{2, 3}, std::pair{1, 1}}) {
    const GrayImage image = Filled(w, h, 173);
    GrayImage out;
    ASSERT_TRUE(gaussianBlur5(image, &out));
    for (int64_t i = 0; i < out.size(); ++i) EXPECT_EQ(out.data()[i], 173) << w << "x" << h;
  }
}

TEST(FiltersTest, BlurMatchesOpenCvAndRunsInPlace) {
  const GrayImage image = Noise(37, 23, 1);
  GrayImage ours;
  ASSERT_TRUE(gaussianBlur5(image, &ours));
  cv::Mat theirs;
  cv::GaussianBlur(AsMat(image), theirs, cv::Size(5, 5), 1.0, 1.0, cv::BORDER_REFLECT_101);
  // One level of difference is allowed for rounding. `at` takes (x, y) here but (row, column) in
  // OpenCV, hence the swapped arguments.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      EXPECT_NEAR(ours.at(x, y), theirs.at<uint8_t>(y, x), 1) << x << "," << y;
  GrayImage in_place;
  in_place.copyFrom(image);
  // Source and destination are the same object, so pixels already blurred must not feed later
  // ones. The result has to equal the two-buffer one exactly, with no tolerance.
  ASSERT_TRUE(gaussianBlur5(in_place, &in_place));
  EXPECT_TRUE(std::equal(in_place.data(), in_place.data() + in_place.size(), ours.data()));
}

// The 3 x 3 kernels use integer weights and reach at most 4 x 255 = 1020 either way, which fits 16
// bits, so unlike the blur this must match exactly, borders included.
TEST(FiltersTest, SobelMatchesOpenCvEverywhere) {
  const GrayImage image = Noise(31, 17, 2);
  ShortImage gx, gy;
  ASSERT_TRUE(sobelX(image, &gx));
  ASSERT_TRUE(sobelY(image, &gy));
  cv::Mat cx, cy;
  cv::Sobel(AsMat(image), cx, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_REFLECT_101);
  cv::Sobel(AsMat(image), cy, CV_16S, 0, 1, 3, 1, 0, cv::BORDER_REFLECT_101);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      EXPECT_EQ(gx.at(x, y), cx.at<int16_t>(y, x)) << x << "," << y;
      EXPECT_EQ(gy.at(x, y), cy.at<int16_t>(y, x)) << x << "," << y;
    }
  }
}

TEST(FiltersTest, SobelOfAStep) {
  GrayImage step = Filled(8, 6, 0);
  for (int y = 0; y < 6; ++y)
    for (int x = 4; x < 8; ++x) step.at(x, y) = 255;
  ShortImage gx;
  ASSERT_TRUE(sobelX(step, &gx));
  // The edge lies between columns 3 and 4. Both see 0 on the left and 255 on the right, with row
  // weights 1 + 2 + 1: 4 x 255 = 1020.
  EXPECT_EQ(gx.at(3, 2), 1020);
  EXPECT_EQ(gx.at(4, 2), 1020);
  EXPECT_EQ(gx.at(0, 2), 0);
  // Reflection gives column 7 the same neighbour on both sides, so the difference is 0; a black
  // border would give -1020.
  EXPECT_EQ(gx.at(7, 2), 0);
}

TEST(FiltersTest, SuppressionAndDilationAlongAStep) {
  GrayImage image = Filled(5, 3, 0);
  const uint8_t row[5] = {1, 5, 3, 3, 9};
  for (int x = 0; x < 5; ++x) image.at(x, 1) = row[x];
  GrayImage thin, wide;
  // The step (1, 0) compares x - 1 and x + 1. Rows 0 and 2 are black, so stepping vertically by
  // mistake would keep all five values and fail. The 9 at the end of the row survives with a
  // neighbour on one side only.
  ASSERT_TRUE(suppressNonMaxima(image, 1, 0, &thin));
  ASSERT_TRUE(dilateAlong(image, 1, 0, &wide));
  const uint8_t thin_expected[5] = {0, 5, 0, 0, 9};  // 3, 3 lose to their bigger neighbours
  const uint8_t wide_expected[5] = {5, 5, 5, 9, 9};
  for (int x = 0; x < 5; ++x) {
    EXPECT_EQ(thin.at(x, 1), thin_expected[x]) << x;
    EXPECT_EQ(wide.at(x, 1), wide_expected[x]) << x;
  }
}

TEST(FiltersTest, LocalMaximaKeepPlateausAndEqualPeaks) {
  GrayImage image = Filled(40, 30, 0);
  image.at(10, 10) = 50;
  image.at(11, 10) = 50;  // two equal neighbouring peaks
  image.at(30, 20) = 20;
  image.at(30, 15) = 30;  // 5 rows away: inside the 11-row window of (30, 20)
  GrayImage out;
  // A pixel survives when it equals the maximum of its window, which is why equal peaks both stay.
  // The even size 10 reaches 10 / 2 = 5 rows each way, just enough for the 30 to remove the 20.
  ASSERT_TRUE(keepLocalMaxima(image, 15, 10, &out));
  EXPECT_EQ(out.at(10, 10), 50);
  EXPECT_EQ(out.at(11, 10), 50);
  EXPECT_EQ(out.at(30, 15), 30);
  EXPECT_EQ(out.at(30, 20), 0);
  EXPECT_EQ(out.at(0, 0), 0);  // plateau of zeros stays 0
}

TEST(FiltersTest, SlidingMaxMatchesBruteForce) {
  const GrayImage image = Noise(50, 3, 3);
  for (int window : {1, 2, 3, 15, 200}) {
    GrayImage out;
    ASSERT_TRUE(slidingMax(image, window, &out));
    // The half-width is window / 2, so windows 2 and 3 both cover three pixels and 1 covers the
    // pixel alone. For 200 the half of 100 is capped at the row length, which changes nothing
    // since the window is clipped to the row anyway.
    const int h = std::min(window / 2, 50);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 50; ++x) {
        int best = 0;
        for (int k = std::max(0, x - h); k <= std::min(49, x + h); ++k)
          best = std::max<int>(best, image.at(k, y));
        EXPECT_EQ(out.at(x, y), best) << window << " " << x;
      }
    }
  }
}

TEST(FiltersTest, UpperTailLevel) {
  GrayImage image = Filled(10, 10, 0);
  for (int i = 0; i < 7; ++i) image.data()[i] = 200;
  // The answer is the highest level that at least the given number of pixels reach. Seven pixels
  // are at 200, so asking for 8 drops to 0. Asking for 0 gives 256, above every pixel value, and
  // asking for more than the 100 pixels present gives 0.
  EXPECT_EQ(upperTailLevel(image, 7), 200);
  EXPECT_EQ(upperTailLevel(image, 8), 0);
  EXPECT_EQ(upperTailLevel(image, 0), 256);
  EXPECT_EQ(upperTailLevel(image, 1000), 0);
  // The marked pixels are exactly 200, so this also shows that the threshold includes its own
  // level.
  thresholdAtLeast(200, &image);
  EXPECT_EQ(image.data()[0], 255);
  EXPECT_EQ(image.data()[7], 0);
  EXPECT_EQ(maxValue(image), 255);
}

TEST(FiltersTest, BoxMeanWithAHugeRadiusIsTheMean) {
  GrayImage image = Filled(6, 4, 10);
  image.at(0, 0) = 250;  // sum 230 + 250 = 480 over 24 pixels: 20
  ASSERT_TRUE(boxMean(&image, 100));
  for (int64_t i = 0; i < image.size(); ++i) EXPECT_EQ(image.data()[i], 20);
  GrayImage corner = Filled(5, 5, 0);
  corner.at(0, 0) = 90;
  ASSERT_TRUE(boxMean(&corner, 1));
  EXPECT_EQ(corner.at(0, 0), 22);  // 90 / 4, the window clipped to 2 x 2
  // Here the full 3 x 3 window fits: 90 / 9 = 10. The mean is written over its input, so this
  // pixel must still see the original 90 at the corner and not the 22 stored there.
  EXPECT_EQ(corner.at(1, 1), 10);
}

TEST(FiltersTest, ResizeNearest) {
  GrayImage image;
  image.resize(4, 2);
  for (int i = 0; i < 8; ++i) image.data()[i] = static_cast<uint8_t>(i);
  GrayImage half, twice;
  ASSERT_TRUE(resizeNearest(image, 0.5f, 0.5f, &half));
  ASSERT_EQ(half.width(), 2);
  ASSERT_EQ(half.height(), 1);
  EXPECT_EQ(half.at(0, 0), 0);
  // Column 1 of the half-size image reads source column 1 / 0.5 = 2, whose value in row 0 is 2.
  EXPECT_EQ(half.at(1, 0), 2);
  ASSERT_TRUE(resizeNearest(image, 2.0f, 2.0f, &twice));
  ASSERT_EQ(twice.width(), 8);
  EXPECT_EQ(twice.at(7, 3), 7);  // clamped to the last source column and row
  // 4 x 0.1 and 2 x 0.1 both come to less than one pixel. That counts as success with an empty
  // result, and `half` must lose the 2 x 1 pixels it held.
  ASSERT_TRUE(resizeNearest(image, 0.1f, 0.1f, &half));
  EXPECT_TRUE(half.empty());
}

// The values ending in .5 are exact in float, so they are true ties and go to the even neighbour.
// Adding 0.5 and truncating would turn 2.5 into 3.
TEST(FiltersTest, RoundHalfEven) {
  const std::pair<float, int> cases[] = {{2.5f, 2}, {3.5f, 4}, {2.6f, 3}, {-2.5f, -2},
                                         {0.5f, 0}, {1.49f, 1}, {-3.5f, -4}, {0.0f, 0}};
  for (auto [x, expected] : cases) EXPECT_EQ(roundHalfEven(x), expected) << x;
}

}  // namespace
}  // namespace pagewarp
