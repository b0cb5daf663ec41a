#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "motion/region_flow_computation.h"
#include "motion/tests/scene_renderer.h"

namespace video {
namespace stabilization {
namespace {

using motion_testing::SceneRenderer;
using Options = RegionFlowComputationOptions;

TEST(BlurScoreTest, RisesWithBlurAndGreyFramesGetTheMaximum) {
  Options options;
  options.set_compute_blur_score(true);
  RegionFlowComputation flow(options, 640, 480);
  const cv::Mat sharp = SceneRenderer(2).Render(SceneRenderer::CentredView(0, 0));
  float previous = flow.ComputeBlurScore(sharp);
  EXPECT_GT(previous, 0);
  EXPECT_LT(previous, 1e10f);
  for (double sigma : {1.0, 2.0, 4.0}) {
    cv::Mat blurred;
    cv::GaussianBlur(sharp, blurred, cv::Size(0, 0), sigma);
    const float score = flow.ComputeBlurScore(blurred);
    EXPECT_GT(score, previous) << sigma;
    previous = score;
  }
  // Motion blur by a line kernel.
  cv::Mat line = cv::Mat::ones(1, 9, CV_32F) / 9.0f;
  cv::Mat smeared;
  cv::filter2D(sharp, smeared, -1, line);
  EXPECT_GT(flow.ComputeBlurScore(smeared), flow.ComputeBlurScore(sharp));

  EXPECT_EQ(flow.ComputeBlurScore(cv::Mat(480, 640, CV_8UC1, cv::Scalar(128))), 1e10f);
  EXPECT_EQ(flow.ComputeBlurScore(cv::Mat(480, 640, CV_8UC1, cv::Scalar(255))), 1e10f);
}

TEST(BlurScoreTest, StoredWithTheFrameResults) {
  Options options;
  options.set_compute_blur_score(true);
  options.set_image_format(Options::FORMAT_GRAYSCALE);
  RegionFlowComputation flow(options, 5, 5);  // too small to dilate the saturation mask
  ASSERT_TRUE(flow.AddImage(cv::Mat(5, 5, CV_8UC1, cv::Scalar(250)), 0));
  auto list = flow.RetrieveRegionFlowFeatureList(false, false, nullptr, nullptr);
  ASSERT_TRUE(list->has_blur_score());
  EXPECT_EQ(list->blur_score(), 1e10f);

  RegionFlowComputation without(Options(), 64, 48);
  EXPECT_DEATH(without.ComputeBlurScore(cv::Mat(48, 64, CV_8UC1)),
               "The blur score needs compute_blur_score at construction.");
}

}  // namespace
}  // namespace stabilization
}  // namespace video
