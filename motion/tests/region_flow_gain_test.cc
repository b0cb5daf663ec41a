/*
 * Checks that an estimated brightness gain brings one frame close to another, and that unusable
 * input is refused with the output untouched. Input frames are mostly made from one shared
 * rendering through Scaled, so the true gain is known and MeanAbsDiff can measure the error that
 * remains. The patch grid, clip mask and tone matches are also tested directly on small, countable
 * cases.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "motion/region_flow_computation.h"
#include "motion/tests/scene_renderer.h"
#include "motion/tone_estimation.h"

namespace video {
namespace stabilization {
namespace {

using motion_testing::SceneRenderer;
using Options = RegionFlowComputationOptions;

const cv::Mat& Reference() {
  static const cv::Mat* frame =
      new cv::Mat(SceneRenderer(3).Render(SceneRenderer::CentredView(0, 0)));
  return *frame;
}

// convertTo rounds and saturates to 0–255: with gain 0.85 and bias 4 a pixel of 200 becomes 174.
// The result has its own pixels, so the shared frame is not changed.
cv::Mat Scaled(double gain, double bias = 0) {
  cv::Mat out;
  Reference().convertTo(out, CV_8U, gain, bias);
  return out;
}

double MeanAbsDiff(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  return cv::mean(diff)[0];
}

TEST(GainPatchGridTest, DefaultGridOf640x480) {
  RegionFlowFeatureList grid;
  // Steps are 0.1 × 640 = 64 and 0.1 × 480 = 48. With 119 px kept free on each side, x runs from
  // 119 to 503 and y from 119 to 359, which makes 7 × 6 = 42 patches in row order, so feature 7
  // starts the second row.
  InitializeGainPatchGrid(640, 480, 0.3f, 0.1f, 0.1f, &grid);
  EXPECT_EQ(grid.distance_from_border(), 119);
  EXPECT_EQ(grid.feature_size(), 42);
  EXPECT_EQ(grid.feature(0).x(), 119);
  EXPECT_EQ(grid.feature(1).x(), 119 + 64);
  EXPECT_EQ(grid.feature(7).y(), 119 + 48);
  InitializeGainPatchGrid(640, 480, 0.0001f, 0.1f, 0.1f, &grid);
  EXPECT_EQ(grid.distance_from_border(), 1);
}

TEST(GainCorrectFrameTest, CorrectsExposureChange) {
  Options options;
  options.set_gain_correction(true);
  options.mutable_tracking_options()->set_tracking_policy(TrackingOptions::POLICY_SINGLE_FRAME);
  RegionFlowComputation flow(options, 640, 480);
  const cv::Mat darker = Scaled(0.85, 4);
  cv::Mat calibrated;
  ASSERT_TRUE(flow.GainCorrectFrame(Reference(), darker, cv::mean(Reference())[0],
                                    cv::mean(darker)[0], &calibrated));
  EXPECT_LT(MeanAbsDiff(calibrated, Reference()), 0.5 * MeanAbsDiff(darker, Reference()));
  EXPECT_LT(MeanAbsDiff(calibrated, Reference()), 2.5);
}

TEST(GainCorrectFrameTest, Refusals) {
  Options options;
  RegionFlowComputation flow(options, 640, 480);
  cv::Mat untouched(2, 2, CV_8UC1, cv::Scalar(7));
  // Shares its buffer with untouched. After the refusals, the same data pointer and the value 7
  // show that nothing was reallocated or written.
  cv::Mat out = untouched;
  const cv::Mat tiny(9, 100, CV_8UC1, cv::Scalar(100));
  EXPECT_FALSE(flow.GainCorrectFrame(tiny, tiny, 100, 100, &out));
  // A gain outside the default bounds is unstable.
  const cv::Mat dark = Scaled(0.4);
  EXPECT_FALSE(flow.GainCorrectFrame(Reference(), dark, cv::mean(Reference())[0],
                                     cv::mean(dark)[0], &out));
  Options tiny_patches;
  tiny_patches.set_gain_patch_size_fraction(0.0001f);
  RegionFlowComputation small(tiny_patches, 640, 480);
  EXPECT_FALSE(small.GainCorrectFrame(Reference(), Reference(), 100, 100, &out));
  EXPECT_EQ(out.data, untouched.data);
  EXPECT_EQ(out.at<uint8_t>(0, 0), 7);
  EXPECT_DEATH(flow.GainCorrectFrame(Reference(), tiny, 1, 1, &out), "reference_frame.rows");
}

TEST(GainCorrectFrameTest, MeanRatioShortcut) {
  Options options;
  options.set_fast_gain_correction(true);
  RegionFlowComputation flow(options, 640, 480);
  // Same pixels as the reference. The means passed below are invented, so they alone pick the
  // path: refusal at a ratio of 1.4, direct scaling at 1.05, full estimation at 1.2.
  const cv::Mat input = Scaled(1.0);
  cv::Mat out;
  EXPECT_FALSE(flow.GainCorrectFrame(Reference(), input, 100, 4.9f, &out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(flow.GainCorrectFrame(Reference(), input, 140, 100, &out));  // 1.4
  ASSERT_TRUE(flow.GainCorrectFrame(Reference(), input, 105, 100, &out));   // 1.05 directly
  cv::Mat expected;
  Reference().convertTo(expected, CV_8U, 1.05);
  EXPECT_LE(MeanAbsDiff(out, expected), 0.6);
  // 1.2 runs the full estimation, which finds the frames equal.
  ASSERT_TRUE(flow.GainCorrectFrame(Reference(), input, 120, 100, &out));
  EXPECT_LT(MeanAbsDiff(out, Reference()), 1.0);
}

TEST(ToneMatchTest, ClipMaskAndPercentiles) {
  cv::Mat frame(40, 40, CV_8UC1, cv::Scalar(128));
  frame.at<uint8_t>(20, 20) = 255;
  ClipMaskOptions clip;
  GreyClipMask mask;
  ComputeClipMask(clip, frame, &mask);
  EXPECT_EQ(cv::countNonZero(mask.mask), 0);  // one channel never exceeds the bound 1
  clip.set_max_clipped_channels(0);
  ComputeClipMask(clip, frame, &mask);
  EXPECT_EQ(cv::countNonZero(mask.mask), 25);  // dilated by the 5 × 5 kernel
  RegionFlowFeatureList grid;
  RegionFlowFeature* f = grid.add_feature();
  f->set_x(10);
  f->set_y(10);
  f->set_dx(0);
  f->set_dy(0);
  // A patch of radius 5 around (1, 1) would reach -4 and yields no match, while the one at (10,
  // 10) spans 5 to 15 and stays clear of the white pixel at (20, 20).
  RegionFlowFeature* outside = grid.add_feature();
  outside->set_x(1);
  outside->set_y(1);
  ToneMatchOptions tone;
  tone.set_patch_radius(5);
  ComputeClipMask(ClipMaskOptions(), frame, &mask);
  ColorToneMatches matches;
  ComputeToneMatches(tone, grid, frame, frame, mask, mask, &matches);
  ASSERT_EQ(matches.size(), 1u);
  ASSERT_EQ(matches[0].size(), 1u);
  ASSERT_EQ(matches[0][0].tone_match_size(), 10);
  // Tone values are scaled to 0–1, so grey 128 becomes about 0.502.
  EXPECT_FLOAT_EQ(matches[0][0].tone_match(0).curr_val(), 128 / 255.0f);
}

}  // namespace
}  // namespace stabilization
}  // namespace video
