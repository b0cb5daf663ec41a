/*
 * Checks the full feature extraction step: which features a record ends up with through reuse,
 * through tracks carried over from a previous frame or through new corners, and which broken
 * inputs abort it. SceneRecord supplies a record that already holds a rendered image, and a test
 * edits its mask, lists or counters before calling ExtractFeatures. Two subclasses reach the
 * protected corner step, one to replace it with uneven output and one to call it directly. Death
 * tests run their statement in a child process, so a record can be used again afterwards.
 */
#include <android/log_testing.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <opencv2/imgproc.hpp>

#include "motion/region_flow_computation.h"
#include "motion/testing/log_lines.h"
#include "motion/tests/scene_renderer.h"
#include "motion/util/parallel_invoker.h"

namespace video {
namespace stabilization {
namespace {

using motion_testing::CountErrorLines;
using motion_testing::CountWarningLines;
using motion_testing::SceneRenderer;
using Options = RegionFlowComputationOptions;

// A record holding the scene frame, as frame intake leaves it.
std::unique_ptr<FrameTrackingData> SceneRecord(const RegionFlowComputation& flow,
                                               int frame_num = 0) {
  // The pixels are copied into each record, so a test can alter its record without touching the
  // shared scene. The number of pyramid levels comes from flow, because ExtractFeatures aborts if
  // the two differ.
  static const cv::Mat* frame =
      new cv::Mat(SceneRenderer(5).Render(SceneRenderer::CentredView(0, 0)));
  auto data = std::make_unique<FrameTrackingData>(640, 480, flow.extraction_levels(), false);
  frame->copyTo(data->frame);
  data->Reset(frame_num, frame_num);
  return data;
}

TEST(ExtractFeaturesTest, WorkedNumbers) {
  Options options;
  RegionFlowComputation seven(options, 640, 480);
  EXPECT_FLOAT_EQ(seven.OccupancyCellSize(), 3.5f);
  // 480 / 3.5 is 137.14 and 640 / 3.5 is 182.86, so a grid that covers the whole frame needs 138
  // rows and 183 columns, the last of each only partly filled.
  EXPECT_EQ(std::ceil(480 / 3.5f), 138);
  EXPECT_EQ(std::ceil(640 / 3.5f), 183);
  // The diagonal of 640 × 480 is 800, so a fraction of 0.01 is 8 px, and the expected cell is half
  // of that.
  options.mutable_tracking_options()->set_min_feature_distance(0.01f);
  EXPECT_FLOAT_EQ(RegionFlowComputation(options, 640, 480).OccupancyCellSize(), 4.0f);
  Options scaled;
  scaled.set_downsample_mode(Options::DOWNSAMPLE_BY_FACTOR);
  scaled.set_downsample_factor(4);
  EXPECT_FLOAT_EQ(RegionFlowComputation(scaled, 2560, 1920).OccupancyCellSize(), 2.0f);

  const LongTrackRetention retention = LongTrackRetention::ForMaxFrames(300);
  EXPECT_EQ(retention.min_age, 240);
  EXPECT_EQ(retention.window, 121);
  // A keep rate of 0.9755 looks mild but compounds: over 121 draws, the length of the window,
  // 0.9755^121 is about 0.05, so about one old track in twenty would be left.
  EXPECT_NEAR(1 - retention.drop_probability, 0.9755f, 1e-4f);
}

TEST(ExtractFeaturesTest, FillsFrameOutsideUserMaskWithSpacedCorners) {
  Options options;
  options.mutable_tracking_options()->set_extraction_levels(3);
  RegionFlowComputation flow(options, 640, 480);
  auto data = SceneRecord(flow);
  // In this user mask nonzero allows features and zero forbids them, the reverse of the mask given
  // to ExtractCorners.
  data->mask = cv::Mat(480, 640, CV_8UC1, cv::Scalar(255));
  data->mask(cv::Rect(100, 100, 200, 150)).setTo(0);
  flow.ExtractFeatures(nullptr, data.get());
  ASSERT_GT(data->features.size(), 200u);
  EXPECT_LE(data->features.size(), 2000u);
  EXPECT_EQ(data->corner_responses.size(), data->features.size());
  EXPECT_EQ(data->extraction_pyramid[1].size(), cv::Size(320, 240));
  EXPECT_EQ(data->extraction_pyramid[2].size(), cv::Size(160, 120));
  for (size_t i = 0; i < data->features.size(); ++i) {
    const cv::Point2f& p = data->features[i];
    // No feature in the user mask's zero pixels (cells of 3.5 px may reach 3 px into it).
    EXPECT_FALSE(p.x >= 104 && p.x < 296 && p.y >= 104 && p.y < 246) << p;
    for (size_t j = 0; j < i; ++j) {
      const cv::Point2f& q = data->features[j];
      // Different occupancy cells at least 3 cells apart in one direction.
      const int dx = std::abs(static_cast<int>(p.x / 3.5f) - static_cast<int>(q.x / 3.5f));
      const int dy = std::abs(static_cast<int>(p.y / 3.5f) - static_cast<int>(q.y / 3.5f));
      // Cell indices are compared, not pixels: x = 3.4 is in cell 0 and x = 10.5 in cell 3, so
      // that pair passes at 7.1 px, while x = 0 and x = 10 give cells 0 and 2 and fail unless y
      // separates them.
      EXPECT_TRUE(dx > 2 || dy > 2);
    }
  }
}

TEST(ExtractFeaturesTest, ReuseOfTrackedFeatures) {
  struct Case {
    int times_tracked, first_inliers, inliers, max_reuse;
    bool reused;
  };
  // Survival is inliers / first_inliers: 80 / 100 = 0.8 passes the 0.7 limit, 60 / 100 does not.
  // The second row is the only one that meets all the conditions at once.
  const Case cases[] = {
      {1, 100, 80, 0, false},  // tracked once, no reuse allowed
      {1, 100, 80, 5, true},
      {1, 100, 60, 5, false},  // survival 0.6 ≤ 0.7
      {1, -1, 80, 5, false},   // not counted
  };
  for (const Case& c : cases) {
    Options options;
    options.mutable_tracking_options()->set_max_feature_reuse_count(c.max_reuse);
    RegionFlowComputation flow(options, 640, 480);
    auto data = SceneRecord(flow);
    // Places 30 features along y = 200, from x = 10 to 590. A fresh extraction finds more than
    // that in this scene, so the list size alone tells reuse from replacement below.
    for (int i = 0; i < 30; ++i) {
      data->features.emplace_back(20.0f * i + 10, 200);
      data->corner_responses.push_back(0.5f);
      data->track_ids.push_back(-1);
    }
    data->num_times_tracked = c.times_tracked;
    data->num_first_inliers = c.first_inliers;
    data->num_inliers = c.inliers;
    flow.ExtractFeatures(nullptr, data.get());
    if (c.reused) {
      EXPECT_EQ(data->features.size(), 30u);
      EXPECT_EQ(data->num_times_tracked, c.times_tracked);
    } else {
      EXPECT_GT(data->features.size(), 30u);
      EXPECT_EQ(data->num_times_tracked, 0);
    }
  }

  // Features extracted in this frame stay as they are.
  RegionFlowComputation flow(Options(), 640, 480);
  auto data = SceneRecord(flow);
  data->features.emplace_back(5, 5);
  data->corner_responses.push_back(1);
  data->track_ids.push_back(-1);
  flow.ExtractFeatures(nullptr, data.get());
  EXPECT_EQ(data->features.size(), 1u);
}

TEST(ExtractFeaturesTest, LongTrackCarryOver) {
  Options options;
  options.mutable_tracking_options()->set_tracking_policy(TrackingOptions::POLICY_LONG_TRACKS);
  options.mutable_tracking_options()->set_internal_tracking_direction(TrackingOptions::FORWARD);
  options.mutable_tracking_options()->set_output_flow_direction(TrackingOptions::FORWARD);
  options.set_verify_long_features(false);
  RegionFlowComputation flow(options, 640, 480);
  LongTrackData* tracks = flow.long_track_data();
  const int young = tracks->CreateTrackId(/*start frame=*/9, 0);
  const int neighbour = tracks->CreateTrackId(9, 0);
  TrackedFeatureList previous(4);
  previous[0].point = {100, 100};
  previous[0].flow = {2, 3};  // forward output: carried to (102, 103)
  previous[0].track_id = young;
  previous[0].corner_response = 0.7f;
  previous[1].point = {103, 104};  // two cells away: blocked
  previous[1].track_id = neighbour;
  previous[2].track_id = -1;
  previous[3].track_id = 999;  // no record
  auto data = SceneRecord(flow, 10);
  platform_testing::ClearLogRecords();
  flow.ExtractFeatures(&previous, data.get());
  // Carried features come before new corners, so index 0 is the surviving track and index 1 is
  // already a new corner; none of the other three entries may take that place.
  ASSERT_GE(data->features.size(), 2u);
  EXPECT_EQ(data->features[0], cv::Point2f(102, 103));
  EXPECT_EQ(data->track_ids[0], young);
  EXPECT_FLOAT_EQ(data->corner_responses[0], 0.7f);
  EXPECT_NE(data->track_ids[1], neighbour);
  EXPECT_EQ(data->track_ids[1], -1);  // new corners
  EXPECT_EQ(CountErrorLines("Id is not present, skipping feature."), 1);
  EXPECT_LE(CountWarningLines("Expecting an assigned track id, skipping feature."), 1);

  // Old tracks are thinned with the seeded draws: repeatable, and some are dropped.
  int kept_old = 0;
  TrackedFeatureList old_tracks;
  // A 10 × 10 layout with steps of 60 px and 45 px keeps the tracks from blocking each other, so
  // that losses come from the draws. Started at frame 0 and seen at frame 1000, they are far older
  // than the minimum age of 240 in the 300-frame example.
  for (int i = 0; i < 100; ++i) {
    TrackedFeature f;
    f.point = {static_cast<float>(20 + (i % 10) * 60), static_cast<float>(20 + (i / 10) * 45)};
    f.track_id = tracks->CreateTrackId(0, 0);
    old_tracks.push_back(f);
  }
  auto old_frame = SceneRecord(flow, 1000);
  flow.ExtractFeatures(&old_tracks, old_frame.get());
  for (int id : old_frame->track_ids) kept_old += id >= 0;
  // At the drop rate of 0.0245 worked out for 300 frames, 2 or 3 of 100 tracks would go on
  // average; the bounds accept 1 to 9 losses.
  EXPECT_GT(kept_old, 90);
  EXPECT_LT(kept_old, 100);
}

TEST(ExtractFeaturesDeathTest, Contracts) {
  Options options;
  options.mutable_tracking_options()->set_adaptive_good_features_to_track(false);
  RegionFlowComputation flow(options, 640, 480);
  auto data = SceneRecord(flow);
  EXPECT_DEATH(flow.ExtractFeatures(nullptr, data.get()),
               "Deprecated! Activate adaptive_good_features_to_track in TrackingOptions");
  RegionFlowComputation single(Options(), 640, 480);
  TrackedFeatureList previous(1);
  EXPECT_DEATH(single.ExtractFeatures(&previous, data.get()), "long_track_data_ != nullptr");

  Options levels;
  levels.mutable_tracking_options()->set_extraction_levels(2);
  RegionFlowComputation two_levels(levels, 640, 480);
  auto short_pyramid = SceneRecord(two_levels);
  short_pyramid->extraction_pyramid.pop_back();
  EXPECT_DEATH(two_levels.ExtractFeatures(nullptr, short_pyramid.get()),
               "Check failed: data->extraction_pyramid.size\\(\\) == extraction_levels_ "
               "\\(1 vs. 2\\)");
}

// A corner extractor that adds a feature without its corner response or track id.
class UnevenCorners : public RegionFlowComputation {
 public:
  using RegionFlowComputation::RegionFlowComputation;
  // False leaves out both the response and the id, so the response check fires first; true adds
  // the response and lets the run reach the id check.
  bool drop_track_id = false;

 protected:
  void ExtractCorners(const std::vector<cv::Mat>&, int, float, cv::Mat*,
                      FrameTrackingData* data) override {
    data->features.emplace_back(10, 10);
    if (drop_track_id) data->corner_responses.push_back(1);
  }
};

// Exposes corner extraction to hand it pyramids of the wrong shape.
class ExposedCorners : public RegionFlowComputation {
 public:
  using RegionFlowComputation::ExtractCorners;
  using RegionFlowComputation::RegionFlowComputation;
};

TEST(ExtractFeaturesDeathTest, CornerPyramidLevelsFollowTheHalvingRule) {
  ExposedCorners flow(Options(), 64, 48);
  FrameTrackingData data(64, 48, 1, false);
  cv::Mat mask(24, 32, CV_8UC1, cv::Scalar(0));
  const std::vector<cv::Mat> wrong_base = {cv::Mat(40, 64, CV_8UC1, cv::Scalar(0))};
  EXPECT_DEATH(flow.ExtractCorners(wrong_base, 100, 0.5f, &mask, &data),
               "Check failed: rows == frame_height_ \\(40 vs. 48\\)");
  const std::vector<cv::Mat> narrow_base = {cv::Mat(48, 60, CV_8UC1, cv::Scalar(0))};
  EXPECT_DEATH(flow.ExtractCorners(narrow_base, 100, 0.5f, &mask, &data),
               "Check failed: cols == frame_width_ \\(60 vs. 64\\)");
  // Level 1 of a 64 × 48 frame must be (64 + 1) / 2 = 32 wide and (48 + 1) / 2 = 24 high in
  // integer division. This one is 4 rows short, and narrow_level is 2 columns short.
  const std::vector<cv::Mat> wrong_level = {cv::Mat(48, 64, CV_8UC1, cv::Scalar(0)),
                                            cv::Mat(20, 32, CV_8UC1, cv::Scalar(0))};
  // Level 0 is searched before level 1 is checked. A forked child has no pool workers,
  // so its grid search runs inline.
  EXPECT_DEATH(
      {
        FLAGS_parallel_invoker_mode = PARALLEL_INVOKER_INLINE;
        flow.ExtractCorners(wrong_level, 100, 0.5f, &mask, &data);
      },
               "Check failed: rows == \\(extraction_pyramid\\[e - 1\\].rows \\+ 1\\) / 2 "
               "\\(20 vs. 24\\)");
  const std::vector<cv::Mat> narrow_level = {cv::Mat(48, 64, CV_8UC1, cv::Scalar(0)),
                                             cv::Mat(24, 30, CV_8UC1, cv::Scalar(0))};
  // The flag is set inside the death statement, so it changes in the child only and later tests
  // keep their mode.
  EXPECT_DEATH(
      {
        FLAGS_parallel_invoker_mode = PARALLEL_INVOKER_INLINE;
        flow.ExtractCorners(narrow_level, 100, 0.5f, &mask, &data);
      },
               "Check failed: cols == \\(extraction_pyramid\\[e - 1\\].cols \\+ 1\\) / 2 "
               "\\(30 vs. 32\\)");
}

TEST(ExtractFeaturesDeathTest, CornerListsMustStayParallel) {
  UnevenCorners flow(Options(), 640, 480);
  auto data = SceneRecord(flow);
  EXPECT_DEATH(flow.ExtractFeatures(nullptr, data.get()),
               "Check failed: num_features == data->corner_responses.size\\(\\) \\(1 vs. 0\\)");
  // The first run died in its child, so this record still has no features and the second message
  // again counts 1 against 0.
  flow.drop_track_id = true;
  EXPECT_DEATH(flow.ExtractFeatures(nullptr, data.get()),
               "Check failed: num_features == data->track_ids.size\\(\\) \\(1 vs. 0\\)");
}

}  // namespace
}  // namespace stabilization
}  // namespace video
