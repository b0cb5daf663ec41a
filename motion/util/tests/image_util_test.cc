/*
 * Checks MedianPixelDifference against hand-computed values and against a slow reference that
 * sorts all per-pixel differences. Random images are compared through views into larger ones, so
 * that row addressing matters, and mismatched inputs must end the process.
 */
#include "motion/util/image_util.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "gtest/gtest.h"

namespace video {
namespace stabilization {
namespace {

// Brute-force reference: every pixel's mean channel difference, sorted, upper middle.
float ReferenceMedian(const cv::Mat& a, const cv::Mat& b) {
  // The images must not be empty, because the final index would then read past the end of d.
  std::vector<float> d;
  for (int r = 0; r < a.rows; ++r) {
    for (int c = 0; c < a.cols; ++c) {
      float sum = 0;
      for (int k = 0; k < a.channels(); ++k) {
        // The uint8_t operands are promoted to int before subtracting, so 10 - 11 gives -1 and not
        // 255.
        sum += std::abs(a.ptr<uint8_t>(r)[c * a.channels() + k] -
                        b.ptr<uint8_t>(r)[c * a.channels() + k]);
      }
      d.push_back(sum / a.channels());
    }
  }
  std::sort(d.begin(), d.end());
  return d[d.size() / 2];
}

TEST(MedianPixelDifferenceTest, SmallCases) {
  const cv::Mat a = (cv::Mat_<uint8_t>(1, 2) << 10, 20);
  const cv::Mat b = (cv::Mat_<uint8_t>(1, 2) << 11, 17);
  EXPECT_EQ(MedianPixelDifference(a, a), 0);
  EXPECT_EQ(MedianPixelDifference(a, b), 3);  // differences 1 and 3: the upper middle
  EXPECT_EQ(MedianPixelDifference(cv::Mat(), cv::Mat()), 0);
  EXPECT_EQ(MedianPixelDifference(cv::Mat(0, 5, CV_8UC3), cv::Mat(0, 5, CV_8UC3)), 0);
}

TEST(MedianPixelDifferenceTest, MatchesBruteForceOnStridedColourViews) {
  // The fixed seed makes the images the same on every run.
  cv::RNG rng(7);
  for (int channels : {1, 3, 4}) {
    cv::Mat big_a(40, 50, CV_8UC(channels)), big_b(40, 50, CV_8UC(channels));
    // The upper bound is exclusive, so 256 lets the value 255 occur.
    rng.fill(big_a, cv::RNG::UNIFORM, 0, 256);
    rng.fill(big_b, cv::RNG::UNIFORM, 0, 256);
    // Views with a row stride larger than their width.
    const cv::Mat a = big_a(cv::Rect(3, 2, 31, 17));
    // The two views start at different offsets, so each image needs its own row pointers.
    const cv::Mat b = big_b(cv::Rect(5, 9, 31, 17));
    EXPECT_FLOAT_EQ(MedianPixelDifference(a, b), ReferenceMedian(a, b)) << channels;
  }
}

// Each case breaks one condition only: first the widths differ with equal channels, then the
// channels differ with equal sizes.
TEST(MedianPixelDifferenceTest, MismatchedImagesAreFatal) {
  EXPECT_DEATH(MedianPixelDifference(cv::Mat(2, 2, CV_8UC1), cv::Mat(2, 3, CV_8UC1)),
               "Check failed: img_1.size\\(\\) == img_2.size\\(\\) ");
  EXPECT_DEATH(MedianPixelDifference(cv::Mat(2, 2, CV_8UC1), cv::Mat(2, 2, CV_8UC3)),
               "img_1.channels\\(\\) == img_2.channels\\(\\)");
}

}  // namespace
}  // namespace stabilization
}  // namespace video
