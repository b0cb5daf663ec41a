/*
 * Runs the corner extraction of RegionFlowComputation on a rendered scene and checks the
 * positions, responses, track ids and mask it leaves, then checks HasSufficientFeatures on
 * hand-made lists. Extract builds an image pyramid from the shared scene frame and passes it to
 * ExtractFromPyramid, which sets up a fresh tracking record for each run and returns the results.
 * The scene is rendered once, so tests replace images instead of drawing on them. The timing and
 * invoker flags are process-wide, so a test that changes one sets it again before it ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <set>
#include <utility>

#include "android/log_testing.h"
#include "motion/region_flow_computation.h"
#include "motion/util/measure_time.h"
#include "motion/tests/scene_renderer.h"
#include "motion/util/parallel_invoker.h"

namespace video {
namespace stabilization {
namespace {

using motion_testing::SceneRenderer;
using Options = RegionFlowComputationOptions;

// Rendered on the first call and kept for the life of the process. Copying a cv::Mat copies just
// its header, so a write through such a copy would change the scene for later tests.
const cv::Mat& SceneFrame() {
  static const cv::Mat* frame =
      new cv::Mat(SceneRenderer(11).Render(SceneRenderer::CentredView(0, 0)));
  return *frame;
}

// Sizes are halved and rounded up: 640 × 480 gives 320 × 240 and then 160 × 120, and an odd width
// of 5 would give 3. Level 0 is a header on the caller's pixels, not a copy.
std::vector<cv::Mat> ExtractionPyramid(const cv::Mat& frame, int levels) {
  std::vector<cv::Mat> pyramid = {frame};
  for (int e = 1; e < levels; ++e) {
    const cv::Mat& prev = pyramid.back();
    cv::Mat next;
    cv::resize(prev, next, cv::Size((prev.cols + 1) / 2, (prev.rows + 1) / 2), 0, 0,
               cv::INTER_AREA);
    pyramid.push_back(next);
  }
  return pyramid;
}

struct Extraction {
  std::vector<cv::Point2f> features;
  std::vector<float> responses;
  cv::Mat mask;
};

// Corners of `pyramid` (level 0 of frame size) under `options`.
Extraction ExtractFromPyramid(const Options& options, const std::vector<cv::Mat>& pyramid,
                              int max_features, const cv::Mat* preset_mask = nullptr) {
  const cv::Mat& frame = pyramid[0];
  RegionFlowComputation flow(options, frame.cols, frame.rows);
  FrameTrackingData data(frame.cols, frame.rows, static_cast<int>(pyramid.size()), false);
  Extraction result;
  // ExtractCorners writes to the mask, so a preset one is cloned and the caller's stays reusable.
  // Zero means free and nonzero means taken.
  result.mask = preset_mask != nullptr ? preset_mask->clone()
                                       : cv::Mat(frame.rows, frame.cols, CV_8UC1, cv::Scalar(0));
  flow.ExtractCorners(pyramid, max_features, 1.0f, &result.mask, &data);
  // The three lists are indexed together, so they must grow in step. New corners belong to no
  // track yet, hence the id -1.
  EXPECT_EQ(data.features.size(), data.corner_responses.size());
  EXPECT_EQ(data.features.size(), data.track_ids.size());
  for (int id : data.track_ids) EXPECT_EQ(id, -1);
  result.features = data.features;
  result.responses = data.corner_responses;
  return result;
}

Extraction Extract(const Options& options, int max_features, int levels = 1,
                   const cv::Mat* preset_mask = nullptr) {
  return ExtractFromPyramid(options, ExtractionPyramid(SceneFrame(), levels), max_features,
                            preset_mask);
}

TEST(ExtractCornersTest, GridCornersKeepBordersMasksAndSpacing) {
  for (auto method : {TrackingOptions::EXTRACTION_MIN_EIG_VAL, TrackingOptions::EXTRACTION_HARRIS,
                      TrackingOptions::EXTRACTION_FAST}) {
    SCOPED_TRACE(method);
    Options options;
    options.mutable_tracking_options()->set_corner_extraction_method(method);
    cv::Mat mask(480, 640, CV_8UC1, cv::Scalar(0));
    mask(cv::Rect(0, 0, 320, 480)).setTo(1);  // left half taken
    const Extraction e = Extract(options, 2000, 1, &mask);
    ASSERT_GT(e.features.size(), 50u);
    for (size_t i = 0; i < e.features.size(); ++i) {
      const cv::Point2f& p = e.features[i];
      EXPECT_GE(p.x, 320);
      EXPECT_LE(e.responses[i], 1.0f);
      if (method != TrackingOptions::EXTRACTION_FAST) {
        EXPECT_GE(p.x, 2);
        EXPECT_LE(p.x, 638);
        EXPECT_GE(p.y, 2);
        EXPECT_LE(p.y, 478);
      }
      // Every added feature masked its 5 × 5 square.
      EXPECT_EQ(e.mask.at<uint8_t>(static_cast<int>(p.y), static_cast<int>(p.x)), 1);
      // Two features clash only if they are within 2 px in both directions: (400, 100) and (402,
      // 102) would fail, (400, 100) and (403, 100) pass.
      for (size_t j = 0; j < i; ++j) {
        EXPECT_FALSE(std::fabs(p.x - e.features[j].x) <= 2 &&
                     std::fabs(p.y - e.features[j].y) <= 2);
      }
    }
  }
}

TEST(ExtractCornersTest, BudgetAndPreexistingFeatures) {
  Options options;
  EXPECT_EQ(Extract(options, 37).features.size(), 37u);
  Options fast;
  fast.mutable_tracking_options()->set_corner_extraction_method(TrackingOptions::EXTRACTION_FAST);
  EXPECT_EQ(Extract(fast, 37).features.size(), 37u);

  // A frame already holding the budget gets nothing.
  const cv::Mat& frame = SceneFrame();
  RegionFlowComputation flow(options, frame.cols, frame.rows);
  FrameTrackingData data(frame.cols, frame.rows, 1, false);
  // max_features is a total that includes features already in the record, so five entries use up a
  // budget of 5. The zero mask at the end shows that existing features are not stamped into it
  // either.
  data.features.assign(5, cv::Point2f(100, 100));
  data.corner_responses.assign(5, 0.5f);
  data.track_ids.assign(5, 7);
  cv::Mat mask(frame.rows, frame.cols, CV_8UC1, cv::Scalar(0));
  flow.ExtractCorners({frame}, 5, 1.0f, &mask, &data);
  EXPECT_EQ(data.features.size(), 5u);
  EXPECT_EQ(cv::countNonZero(mask), 0);
}

TEST(ExtractCornersTest, StrongestCornersAgreeWithGoodFeaturesToTrack) {
  Options options;
  options.mutable_tracking_options()->set_block_size(1000);  // one cell: global order
  const Extraction e = Extract(options, 100);
  ASSERT_EQ(e.features.size(), 100u);
  std::vector<cv::Point2f> reference;
  cv::goodFeaturesToTrack(SceneFrame(), reference, 100, 0.01, 3, cv::noArray(), 3, false);
  int matched = 0;
  for (const cv::Point2f& p : e.features) {
    for (const cv::Point2f& q : reference) {
      // 1.5 px accepts a diagonal neighbour, about 1.41 px away, but not a corner two pixels off.
      // The break counts each extracted corner at most once.
      if (std::hypot(p.x - q.x, p.y - q.y) < 1.5) {
        ++matched;
        break;
      }
    }
  }
  EXPECT_GE(matched, 80);
}

// A pyramid whose finer levels are flat has corners only on its coarsest level: every
// detector must report them in frame coordinates, on that level's scale grid and spread over
// the whole frame (not only over the level's own, smaller extent).
TEST(ExtractCornersTest, CoarseLevelsReportFrameCoordinates) {
  const TrackingOptions::CornerExtractionMethod methods[] = {
      TrackingOptions::EXTRACTION_MIN_EIG_VAL, TrackingOptions::EXTRACTION_HARRIS,
      TrackingOptions::EXTRACTION_FAST};
  for (int coarse = 1; coarse <= 2; ++coarse) {
    std::vector<cv::Mat> pyramid = ExtractionPyramid(SceneFrame(), coarse + 1);
    // New flat images: level 0 shares its pixels with the scene frame the other tests use.
    for (int e = 0; e < coarse; ++e) {
      pyramid[e] = cv::Mat(pyramid[e].size(), CV_8UC1, cv::Scalar(128));
    }
    // Level 1 has scale 2 and level 2 has scale 4, so on level 2 an x of 200 passes the grid check
    // and 202 fails.
    const int scale = 1 << coarse;
    for (const auto method : methods) {
      SCOPED_TRACE(testing::Message() << "level " << coarse << ", method " << method);
      Options options;
      options.mutable_tracking_options()->set_corner_extraction_method(method);
      const Extraction found = ExtractFromPyramid(options, pyramid, 2000);
      ASSERT_GT(found.features.size(), 20u);
      float max_x = 0, max_y = 0;
      for (const cv::Point2f& p : found.features) {
        EXPECT_EQ(static_cast<int>(p.x) % scale, 0) << p.x;
        EXPECT_EQ(static_cast<int>(p.y) % scale, 0) << p.y;
        EXPECT_LT(p.x, 640);
        EXPECT_LT(p.y, 480);
        max_x = std::max(max_x, p.x);
        max_y = std::max(max_y, p.y);
      }
      // On level 1, 320 columns set the bar at 480 px; on level 2, 160 columns set it at 240 px.
      // Corners left in level coordinates could not get past 320 or 160, so they would fail here.
      EXPECT_GT(max_x, 1.5f * pyramid[coarse].cols);
      EXPECT_GT(max_y, 1.5f * pyramid[coarse].rows);
    }
  }
  // A fully masked frame gets nothing from any level.
  Options fast;
  fast.mutable_tracking_options()->set_corner_extraction_method(TrackingOptions::EXTRACTION_FAST);
  const cv::Mat taken(480, 640, CV_8UC1, cv::Scalar(1));
  EXPECT_TRUE(Extract(fast, 2000, 2, &taken).features.empty());
}

// With timing switched on, each extraction times the scoring of its full-size level once,
// under "Corner extraction", whatever the detector and however many levels follow.
TEST(ExtractCornersTest, TimesTheFullSizeScoringWhenTimingIsOn) {
  const TrackingOptions::CornerExtractionMethod methods[] = {
      TrackingOptions::EXTRACTION_MIN_EIG_VAL, TrackingOptions::EXTRACTION_HARRIS,
      TrackingOptions::EXTRACTION_FAST};
  const auto timing_lines = [] {
    int lines = 0;
    for (const auto& record : platform_testing::LogRecords()) {
      lines += record.text.find("Corner extraction took ") != std::string::npos;
    }
    return lines;
  };
  for (const auto method : methods) {
    SCOPED_TRACE(method);
    Options options;
    options.mutable_tracking_options()->set_corner_extraction_method(method);
    platform_testing::ClearLogRecords();
    Extract(options, 2000, 3);
    EXPECT_EQ(timing_lines(), 0);  // off by default
    // The same extraction runs again so that the flag is the only difference. Records need no
    // clearing in between, because the first run added none that match.
    FLAGS_measure_time.Set(true);
    Extract(options, 2000, 3);
    FLAGS_measure_time.Set(false);
    EXPECT_EQ(timing_lines(), 1);
  }
}

TEST(ExtractCornersTest, SameFeaturesForEveryInvokerMode) {
  Options options;
  Extraction reference;
  // Mode 0 runs first and supplies the reference. Modes 1 and 2 must match it exactly, in order as
  // well as in value, so scheduling must not influence the result.
  for (int mode : {0, 1, 2}) {
    FLAGS_parallel_invoker_mode = mode;
    Extraction e = Extract(options, 500);
    if (mode == 0) {
      reference = std::move(e);
      continue;
    }
    EXPECT_EQ(e.features, reference.features) << mode;
    EXPECT_EQ(e.responses, reference.responses) << mode;
  }
  FLAGS_parallel_invoker_mode = 3;
}

TEST(HasSufficientFeaturesTest, CountAndCover) {
  Options options;
  RegionFlowComputation flow(options, 640, 480);
  auto list_of = [](const std::vector<std::pair<float, float>>& points) {
    RegionFlowFeatureList list;
    for (const auto& p : points) {
      RegionFlowFeature* f = list.add_feature();
      f->set_x(p.first);
      f->set_y(p.second);
    }
    return list;
  };
  // 25 features are enough by count, but they share one cell of the 8 × 8 grid, so cover decides.
  std::vector<std::pair<float, float>> corner(25, {5.0f, 5.0f});
  EXPECT_FALSE(flow.HasSufficientFeatures(list_of(corner)));  // cover 1/64
  std::vector<std::pair<float, float>> spread;
  for (int i = 0; i < 64; ++i) spread.push_back({(i % 8) * 80.0f + 1, (i / 8) * 60.0f + 1});
  EXPECT_TRUE(flow.HasSufficientFeatures(list_of(spread)));
  spread.resize(19);
  EXPECT_FALSE(flow.HasSufficientFeatures(list_of(spread)));  // fewer than 20
  // Positions off the frame mark no cell and never index past the grid.
  std::vector<std::pair<float, float>> outside(30, {-1.0f, 1e9f});
  // The frame size itself is the first position past the last cell, as 640 / 80 is column 8 of 0
  // to 7. With 32 entries the count suffices, so the result is false for lack of cover.
  outside.push_back({640.0f, 480.0f});
  outside.push_back({NAN, 3.0f});
  EXPECT_FALSE(flow.HasSufficientFeatures(list_of(outside)));
}

}  // namespace
}  // namespace stabilization
}  // namespace video
