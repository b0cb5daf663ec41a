/*
 * Runs the whole flow computation on rendered views of one synthetic scene and compares the result
 * with the known mapping between those views. A test adds frames in time order and then retrieves
 * a feature list, whose points plus flow must land where the scene mapping puts them. Feature
 * counts are checked next to the errors, since a tiny or empty list could otherwise pass. Later
 * tests cover tracking policies, images without texture, gain correction, masks, synthetic flow
 * and queue limits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "motion/region_flow_computation.h"
#include "motion/tests/region_flow_back_ends.h"
#include "motion/tests/scene_renderer.h"

namespace video {
namespace stabilization {
namespace {

using motion_testing::SceneRenderer;
using Options = RegionFlowComputationOptions;

// The scene is built on the first call and shared by the tests after that. It is deliberately
// never deleted, so no destructor runs at program exit and the reference stays valid throughout.
const SceneRenderer& Scene() {
  static const SceneRenderer* scene = new SceneRenderer(33);
  return *scene;
}

// Feeds two views and returns the RMS end-point error of the handed-out list against the
// scene's truth. With BACKWARD output a feature lies in the newer frame and its flow points
// into the older one.
double FlowRms(const Options& options, const cv::Matx33d& older, const cv::Matx33d& newer,
               int* count, RegionFlowFeatureList* out = nullptr) {
  RegionFlowComputation flow(options, 640, 480);
  // EXPECT is used here because gtest's ASSERT macros return without a value and so do not compile
  // in a function returning double.
  EXPECT_TRUE(flow.AddImage(Scene().Render(older), 10));
  EXPECT_TRUE(flow.AddImage(Scene().Render(newer), 20));
  auto list = flow.RetrieveRegionFlowFeatureList(false, false, nullptr, nullptr);
  *count = list->feature_size();
  if (out != nullptr) *out = *list;
  // The huge error makes a caller's upper bound fail and avoids dividing by zero. The list has
  // already been copied to out, so the caller can still inspect it.
  if (list->feature_size() == 0) return 1e9;
  double sum = 0;
  for (const RegionFlowFeature& f : list->feature()) {
    const cv::Point2d truth = SceneRenderer::MapBetweenViews(newer, older, cv::Point2d(f.x(), f.y()));
    // The end point is the position plus the flow. For a true motion of (-6.3, 4.1), a feature at
    // (100, 100) should end at (93.7, 104.1); a flow of (-6.1, 4.1) would add 0.04 to the sum.
    const double ex = f.x() + f.dx() - truth.x;
    const double ey = f.y() + f.dy() - truth.y;
    sum += ex * ex + ey * ey;
  }
  return std::sqrt(sum / list->feature_size());
}

TEST(RegionFlowPairTest, TranslationAgainstTruthOnEveryBackEnd) {
  for (const BackEnd& back_end : kBackEnds) {
    SCOPED_TRACE(back_end.name);
    int count = 0;
    RegionFlowFeatureList list;
    const double rms = FlowRms(OptionsFor(back_end), SceneRenderer::CentredView(0, 0),
                               SceneRenderer::CentredView(6.3, -4.1), &count, &list);
    EXPECT_GT(count, 300);
    EXPECT_LT(rms, 0.3);
    EXPECT_FALSE(list.unstable());
    EXPECT_FALSE(list.is_duplicated());
    // Backward output belongs to the newer frame: it carries that frame's timestamp, 20, and the
    // offset -1 to the frame its flow points to.
    EXPECT_EQ(list.timestamp(), 20);
    EXPECT_EQ(list.frame_offset(), -1);
    // The newer view is shifted by (6.3, −4.1), so the scene moves by (−6.3, 4.1) in the
    // frame; the backward flow of a newer-frame feature points back into the older frame
    // and has the sign of the view shift's negation.
    double mean_dx = 0;
    double mean_dy = 0;
    for (const RegionFlowFeature& f : list.feature()) {
      mean_dx += f.dx();
      mean_dy += f.dy();
    }
    EXPECT_NEAR(mean_dx / count, -6.3, 0.3);
    EXPECT_NEAR(mean_dy / count, 4.1, 0.3);
    // Starting at 0 demands that the first id is at least 1, and the strict comparison rules out
    // repeated ids as well as a wrong order.
    int last_id = 0;
    for (const RegionFlowFeature& f : list.feature()) {
      EXPECT_GT(f.feature_id(), last_id);
      last_id = f.feature_id();
    }
  }
}

TEST(RegionFlowPairTest, HomographyAgainstTruthOnEveryBackEnd) {
  const cv::Matx33d a = SceneRenderer::CentredView(0, 0);
  const double angle = 1.5 * M_PI / 180;
  // The motion is applied on top of view a. Its last row makes it a true perspective change: over
  // 640 units of x, the term 2e-5 shifts the divisor by 0.0128, which no rotation and translation
  // could reproduce.
  const cv::Matx33d motion(std::cos(angle), -std::sin(angle), 12, std::sin(angle),
                           std::cos(angle), -7, 2e-5, -1e-5, 1);
  for (const BackEnd& back_end : kBackEnds) {
    SCOPED_TRACE(back_end.name);
    int count = 0;
    const double rms = FlowRms(OptionsFor(back_end), a, motion * a, &count);
    EXPECT_GT(count, 300);
    // The portable tracker lands a little above the OpenCV back ends on the perspective
    // corners (1.01 px measured).
    EXPECT_LT(rms, back_end.klt == TrackingOptions::KLT_NEON ? 1.1 : 1.0);
  }
}

TEST(RegionFlowPairTest, EachInternalDirectionGivesTheSameOrientation) {
  // The internal direction decides how the pair is tracked, the output direction what the caller
  // sees. All six combinations must therefore satisfy expectations that depend on the output
  // direction alone.
  const TrackingOptions::FlowDirection kDirections[] = {
      TrackingOptions::FORWARD, TrackingOptions::BACKWARD, TrackingOptions::CONSECUTIVELY};
  for (TrackingOptions::FlowDirection direction : kDirections) {
    for (TrackingOptions::FlowDirection output :
         {TrackingOptions::FORWARD, TrackingOptions::BACKWARD}) {
      SCOPED_TRACE(testing::Message() << "internal " << direction << " output " << output);
      Options options = OptionsFor(kBackEnds[1]);
      options.mutable_tracking_options()->set_internal_tracking_direction(direction);
      options.mutable_tracking_options()->set_output_flow_direction(output);
      RegionFlowComputation flow(options, 640, 480);
      const cv::Matx33d older = SceneRenderer::CentredView(0, 0);
      const cv::Matx33d newer = SceneRenderer::CentredView(5, 3);
      ASSERT_TRUE(flow.AddImage(Scene().Render(older), 10));
      ASSERT_TRUE(flow.AddImage(Scene().Render(newer), 20));
      auto list = flow.RetrieveRegionFlowFeatureList(false, false, nullptr, nullptr);
      ASSERT_GT(list->feature_size(), 300);
      const bool forward = output == TrackingOptions::FORWARD;
      // Forward output lies in the older frame (timestamp 10, offset 1), backward output in the
      // newer one (timestamp 20, offset -1). The truth mapping below has to swap its views in the
      // same way.
      EXPECT_EQ(list->frame_offset(), forward ? 1 : -1);
      EXPECT_EQ(list->timestamp(), forward ? 10 : 20);
      double sum = 0;
      for (const RegionFlowFeature& f : list->feature()) {
        const cv::Point2d p(f.x(), f.y());
        const cv::Point2d truth = forward ? SceneRenderer::MapBetweenViews(older, newer, p)
                                          : SceneRenderer::MapBetweenViews(newer, older, p);
        sum += std::hypot(f.x() + f.dx() - truth.x, f.y() + f.dy() - truth.y);
      }
      EXPECT_LT(sum / list->feature_size(), 0.3);
    }
  }
}

TEST(RegionFlowPairTest, MultiFrameAndLongTrackPolicies) {
  Options multi = OptionsFor(kBackEnds[1]);
  multi.mutable_tracking_options()->set_tracking_policy(TrackingOptions::POLICY_MULTI_FRAME);
  multi.mutable_tracking_options()->set_multi_frames_to_track(2);
  RegionFlowComputation flow(multi, 640, 480);
  const cv::Matx33d views[] = {SceneRenderer::CentredView(0, 0),
                               SceneRenderer::CentredView(3, 1),
                               SceneRenderer::CentredView(6, 2)};
  // Tracking across two frames needs three in the queue before both results can be asked for.
  for (int t = 0; t < 3; ++t) ASSERT_TRUE(flow.AddImage(Scene().Render(views[t]), t));
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    auto list = flow.RetrieveRegionFlowFeatureList(k, false, false, nullptr, nullptr);
    ASSERT_GT(list->feature_size(), 200);
    double sum = 0;
    for (const RegionFlowFeature& f : list->feature()) {
      const cv::Point2d truth =
          SceneRenderer::MapBetweenViews(views[2], views[1 - k], cv::Point2d(f.x(), f.y()));
      sum += std::hypot(f.x() + f.dx() - truth.x, f.y() + f.dy() - truth.y);
    }
    EXPECT_LT(sum / list->feature_size(), 0.4);
    EXPECT_EQ(list->frame_offset(), -(k + 1));
  }

  Options long_tracks = OptionsFor(kBackEnds[1]);
  long_tracks.mutable_tracking_options()->set_tracking_policy(
      TrackingOptions::POLICY_LONG_TRACKS);
  long_tracks.mutable_tracking_options()->set_internal_tracking_direction(
      TrackingOptions::FORWARD);
  RegionFlowComputation tracks(long_tracks, 640, 480);
  std::vector<int> first_ids;
  int continued = 0;
  for (int t = 0; t < 3; ++t) {
    ASSERT_TRUE(tracks.AddImage(Scene().Render(views[t]), t));
    auto list = tracks.RetrieveRegionFlowFeatureList(false, false, nullptr, nullptr);
    EXPECT_TRUE(list->long_tracks());
    std::vector<int> ids;
    for (const RegionFlowFeature& f : list->feature()) ids.push_back(f.track_id());
    // Sorting is required by the binary search below, which runs on the ids saved at t = 1.
    std::sort(ids.begin(), ids.end());
    if (t == 1) first_ids = ids;
    if (t == 2) {
      // Each id of the last frame that already existed at t = 1 adds one. A tracker that issued
      // new ids for every frame would leave this count at 0.
      for (int id : ids) continued += std::binary_search(first_ids.begin(), first_ids.end(), id);
    }
  }
  EXPECT_GT(continued, 200);
}

TEST(RegionFlowPairTest, FirstFrameHasNoFlowAndRepeatedFrameIsDuplicated) {
  RegionFlowComputation flow(OptionsFor(kBackEnds[0]), 640, 480);
  const cv::Mat frame = Scene().Render(SceneRenderer::CentredView(0, 0));
  ASSERT_TRUE(flow.AddImage(frame, 0));
  auto first = flow.RetrieveRegionFlowFeatureList(false, false, nullptr, nullptr);
  EXPECT_EQ(first->feature_size(), 0);
  // The clone has equal pixels in a buffer of its own, so the repeat is recognised without the two
  // images sharing memory. Such a frame still has plenty of features and is duplicated, not
  // unstable.
  ASSERT_TRUE(flow.AddImage(frame.clone(), 1));
  auto repeated = flow.RetrieveRegionFlowFeatureList(false, false, nullptr, nullptr);
  EXPECT_GT(repeated->feature_size(), 300);
  EXPECT_TRUE(repeated->is_duplicated());
  EXPECT_FALSE(repeated->unstable());
}

TEST(RegionFlowPairTest, GreyFramesAreUnstable) {
  for (const BackEnd& back_end : kBackEnds) {
    SCOPED_TRACE(back_end.name);
    RegionFlowComputation flow(OptionsFor(back_end), 640, 480);
    // A uniform image has no corners to track. The empty list must be reported as unstable, unlike
    // the empty list of a first frame, for which the test above checks only the size.
    const cv::Mat grey(480, 640, CV_8UC1, cv::Scalar(128));
    ASSERT_TRUE(flow.AddImage(grey, 0));
    ASSERT_TRUE(flow.AddImage(grey, 1));
    auto list = flow.RetrieveRegionFlowFeatureList(false, false, nullptr, nullptr);
    EXPECT_EQ(list->feature_size(), 0);
    EXPECT_TRUE(list->unstable());
  }
}

TEST(RegionFlowPairTest, MultiFrameGreyFramesStayUnstableWithoutAbort) {
  Options options = OptionsFor(kBackEnds[0]);
  options.mutable_tracking_options()->set_tracking_policy(TrackingOptions::POLICY_MULTI_FRAME);
  options.mutable_tracking_options()->set_multi_frames_to_track(3);
  RegionFlowComputation flow(options, 640, 480);
  const cv::Mat grey(480, 640, CV_8UC1, cv::Scalar(90));
  // Four frames give the newest one three predecessors, so each index from 0 to 2 has a pair
  // behind it, and each of them must come back unstable.
  for (int t = 0; t < 4; ++t) ASSERT_TRUE(flow.AddImage(grey, t));
  for (int k = 0; k < 3; ++k) {
    auto list = flow.RetrieveRegionFlowFeatureList(k, false, false, nullptr, nullptr);
    EXPECT_TRUE(list->unstable());
  }
}

TEST(RegionFlowPairTest, WideBaselineMatchesOnALargeJump) {
  Options options = OptionsFor(kBackEnds[0]);
  options.mutable_tracking_options()->set_wide_baseline_matching(true);
  RegionFlowComputation flow(options, 640, 480);
  const cv::Matx33d older = SceneRenderer::CentredView(0, 0);
  // The view jumps by about 69 pixels, since sqrt(60² + 35²) is roughly 69.5.
  const cv::Matx33d newer = SceneRenderer::CentredView(60, -35);
  ASSERT_TRUE(flow.AddImage(Scene().Render(older), 0));
  ASSERT_TRUE(flow.AddImage(Scene().Render(newer), 1));
  auto list = flow.RetrieveRegionFlowFeatureList(false, false, nullptr, nullptr);
  ASSERT_GT(list->feature_size(), 30);
  std::vector<double> errors;
  for (const RegionFlowFeature& f : list->feature()) {
    const cv::Point2d truth =
        SceneRenderer::MapBetweenViews(newer, older, cv::Point2d(f.x(), f.y()));
    errors.push_back(std::hypot(f.x() + f.dx() - truth.x, f.y() + f.dy() - truth.y));
  }
  std::sort(errors.begin(), errors.end());
  // The median is used because descriptor matching can produce some grossly wrong pairs. A few of
  // them would dominate a mean, while the median holds as long as more than half of the matches
  // are good.
  EXPECT_LT(errors[errors.size() / 2], 1.5);
}

TEST(RegionFlowPairTest, GainRatioThresholdDecidesCorrection) {
  const cv::Mat older = Scene().Render(SceneRenderer::CentredView(0, 0));
  cv::Mat newer;
  Scene().Render(SceneRenderer::CentredView(2, 1)).convertTo(newer, CV_8U, 0.8, 0);
  // Scaling by 0.8 makes the ratio about 1 / 0.8 = 1.25. Taking the thresholds from the measured
  // ratio, about 1.35 and 1.15, puts one on each side of it even if rendering or rounding shifts
  // the mean a little.
  const float ratio = static_cast<float>(cv::mean(older)[0] / cv::mean(newer)[0]);
  ASSERT_GT(ratio, 1.2);
  struct Case {
    float threshold;
    bool corrected;
  } const kCases[] = {{ratio + 0.1f, false}, {ratio - 0.1f, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.threshold);
    Options options = OptionsFor(kBackEnds[1]);
    options.set_gain_correction(true);
    options.set_gain_correction_multiple_hypotheses(false);
    options.set_gain_correction_ratio_threshold(c.threshold);
    RegionFlowComputation flow(options, 640, 480);
    ASSERT_TRUE(flow.AddImage(older, 0));
    ASSERT_TRUE(flow.AddImage(newer, 1));
    // With backward tracking the older frame is the pair's to-frame; it counts no inliers
    // when the correction was applied.
    const int inliers = flow.QueuedFrame(-1).num_inliers;
    if (c.corrected) {
      EXPECT_EQ(inliers, 0);
    } else {
      EXPECT_GT(inliers, 100);
    }
    auto list = flow.RetrieveRegionFlowFeatureList(false, false, nullptr, nullptr);
    // Whether or not the gain was corrected, the pair must still deliver a usable list.
    EXPECT_GT(list->feature_size(), 200);
  }
}

TEST(RegionFlowPairTest, MaskedImageTakesNoFeatureInZeroPixels) {
  RegionFlowComputation flow(OptionsFor(kBackEnds[1]), 640, 480);
  cv::Mat mask(480, 640, CV_8UC1, cv::Scalar(255));
  mask(cv::Rect(0, 0, 320, 480)).setTo(0);
  ASSERT_TRUE(flow.AddMaskedImage(Scene().Render(SceneRenderer::CentredView(0, 0)), mask, 0));
  ASSERT_TRUE(flow.AddMaskedImage(Scene().Render(SceneRenderer::CentredView(0, 0)), mask, 1));
  auto list = flow.RetrieveRegionFlowFeatureList(false, false, nullptr, nullptr);
  ASSERT_GT(list->feature_size(), 100);
  // The zero half of the mask ends at column 319. The bound of 318 leaves a small margin for
  // positions that move slightly during tracking.
  for (const RegionFlowFeature& f : list->feature()) EXPECT_GE(f.x(), 318);
}

TEST(RegionFlowPairTest, SyntheticGrid) {
  TrackedFeatureList features;
  RegionFlowComputation::ComputeSyntheticFeatures(640, 480, 0.04f, 0.04f, &features);
  // The steps are whole pixels: 0.04 · 640 = 25.6 becomes 25 and 0.04 · 480 = 19.2 becomes 19.
  // Points start at half a step, (12, 9), and are stored row by row, so index 1 is at x = 12 + 25
  // = 37 and index 25 at y = 9 + 19 = 28.
  ASSERT_EQ(features.size(), 25u * 25u);
  EXPECT_EQ(features[0].point.x, 12);
  EXPECT_EQ(features[0].point.y, 9);
  EXPECT_EQ(features[1].point.x, 37);
  EXPECT_EQ(features[25].point.y, 28);

  Options options = OptionsFor(kBackEnds[0]);
  options.set_synthetic_flow(true);
  RegionFlowComputation flow(options, 640, 480);
  ASSERT_TRUE(flow.AddImage(Scene().Render(SceneRenderer::CentredView(0, 0)), 5));
  auto list = flow.RetrieveRegionFlowFeatureList(false, false, nullptr, nullptr);
  // Without its outer ring the 25 x 25 grid keeps 23 · 23 = 529 points. One frame is enough here,
  // as synthetic flow needs no earlier image; its zero motion also makes the list count as
  // duplicated.
  EXPECT_GT(list->feature_size(), 500);  // the border drops the outer ring
  for (const RegionFlowFeature& f : list->feature()) {
    EXPECT_EQ(f.dx(), 0);
    EXPECT_EQ(f.dy(), 0);
  }
  EXPECT_EQ(list->visual_consistency(), 0);
  EXPECT_TRUE(list->is_duplicated());
}

TEST(RegionFlowPairTest, InvertFlowMovesThePointToTheEnd) {
  TrackedFeatureList features(1);
  features[0].point = Vector2_f{10, 10};
  features[0].flow = Vector2_f{2, -1};
  // The point moves to (10 + 2, 10 - 1) = (12, 9) and the flow is negated, so inverting again
  // would restore the original feature.
  RegionFlowComputation::InvertFlow(&features);
  EXPECT_EQ(features[0].point.x, 12);
  EXPECT_EQ(features[0].point.y, 9);
  EXPECT_EQ(features[0].flow.x, -2);
  EXPECT_EQ(features[0].flow.y, 1);
}

TEST(RegionFlowPairTest, RecentMotionsKeepTheLatestTen) {
  Options options = OptionsFor(kBackEnds[0]);
  options.set_synthetic_flow(true);
  RegionFlowComputation flow(options, 640, 480);
  const cv::Mat frame = Scene().Render(SceneRenderer::CentredView(0, 0));
  for (int t = 0; t < 11; ++t) ASSERT_TRUE(flow.AddImage(frame, t));
  // Eleven frames must end with ten stored magnitudes. Only the number is checked, not which ones
  // remain.
  EXPECT_EQ(flow.recent_motion_magnitudes().size(), 10u);
}

TEST(RegionFlowPairDeathTest, IndexOutsideQueue) {
  RegionFlowComputation flow(OptionsFor(kBackEnds[0]), 640, 480);
  ASSERT_TRUE(flow.AddImage(Scene().Render(SceneRenderer::CentredView(0, 0)), 0));
  RegionFlowFeatureList list;
  // With one queued frame, 0 is the only valid index. Each call breaks one index and keeps the
  // other at 0, so the message shows which check fired. EXPECT_DEATH runs the call in a child
  // process, so the same object can serve all four.
  EXPECT_DEATH(flow.ComputeRegionFlow(-1, 0, false, false, nullptr, nullptr, &list),
               "Check failed: index1 >= 0 \\(-1 vs. 0\\)");
  EXPECT_DEATH(flow.ComputeRegionFlow(1, 0, false, false, nullptr, nullptr, &list),
               "Check failed: index1 < data_queue_.size\\(\\) \\(1 vs. 1\\)");
  EXPECT_DEATH(flow.ComputeRegionFlow(0, -1, false, false, nullptr, nullptr, &list),
               "Check failed: index2 >= 0 \\(-1 vs. 0\\)");
  EXPECT_DEATH(flow.ComputeRegionFlow(0, 1, false, false, nullptr, nullptr, &list),
               "Check failed: index2 < data_queue_.size\\(\\) \\(1 vs. 1\\)");
}

}  // namespace
}  // namespace stabilization
}  // namespace video
