#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cmath>
#include <vector>
#include <memory>
#include <set>

#include "motion/region_flow_computation.h"
#include "motion/tests/region_flow_back_ends.h"
#include "motion/tests/scene_renderer.h"

namespace video {
namespace stabilization {
namespace {

using motion_testing::SceneRenderer;
using Options = RegionFlowComputationOptions;

const SceneRenderer& Scene() {
  static const SceneRenderer* scene = new SceneRenderer(21);
  return *scene;
}

// Exposes the queued frames to drive extraction and tracking by hand.
class TestableFlow : public RegionFlowComputation {
 public:
  using RegionFlowComputation::RegionFlowComputation;
  FrameTrackingData* Frame(int relative_index) { return MutableQueuedFrame(relative_index); }
  using RegionFlowComputation::InitializeFrameTrackingData;
};

// Tracks frame view_a's corners into view_b and returns the RMS end-point error against
// the scene's truth (input coordinates) over the best 90 % of the features: raw tracks
// keep their outliers, which the inlier selection removes later.
double TrackRms(const Options& options, const cv::Matx33d& view_a, const cv::Matx33d& view_b,
                size_t* tracked, TrackedFeatureList* out = nullptr) {
  TestableFlow flow(options, 640, 480);
  EXPECT_TRUE(flow.AddImage(Scene().Render(view_a), 0));
  EXPECT_TRUE(flow.AddImage(Scene().Render(view_b), 1));
  FrameTrackingData* from = flow.Frame(-1);
  FrameTrackingData* to = flow.Frame(0);
  flow.ExtractFeatures(nullptr, from);
  bool gain = false;
  TrackedFeatureList results;
  flow.TrackFeatures(from, to, &gain, nullptr, &results);
  *tracked = results.size();
  std::vector<double> squared;
  for (const TrackedFeature& f : results) {
    const cv::Point2d truth =
        SceneRenderer::MapBetweenViews(view_a, view_b, cv::Point2d(f.point.x, f.point.y));
    const double ex = f.point.x + f.flow.x - truth.x;
    const double ey = f.point.y + f.flow.y - truth.y;
    squared.push_back(ex * ex + ey * ey);
    EXPECT_EQ(f.irls_weight, 1.0f);
    EXPECT_EQ(f.track_id, -1);
  }
  if (out != nullptr) *out = results;
  if (squared.empty()) return 1e9;
  std::sort(squared.begin(), squared.end());
  squared.resize(squared.size() * 9 / 10 + 1);
  double sum = 0;
  for (double v : squared) sum += v;
  return std::sqrt(sum / squared.size());
}

TEST(TrackFeaturesTest, TranslationAgainstTruthOnEveryBackEnd) {
  for (const BackEnd& back_end : kBackEnds) {
    SCOPED_TRACE(back_end.name);
    size_t tracked = 0;
    const double rms = TrackRms(OptionsFor(back_end), SceneRenderer::CentredView(0, 0),
                                SceneRenderer::CentredView(6.3, -4.1), &tracked);
    EXPECT_GT(tracked, 500u);
    EXPECT_LT(rms, 0.3);
  }
}

TEST(TrackFeaturesTest, HomographyAgainstTruth) {
  const cv::Matx33d a = SceneRenderer::CentredView(0, 0);
  const double angle = 1.5 * M_PI / 180;
  const cv::Matx33d rotation(std::cos(angle), -std::sin(angle), 12, std::sin(angle),
                             std::cos(angle), -7, 2e-5, -1e-5, 1);
  for (const BackEnd& back_end : kBackEnds) {
    SCOPED_TRACE(back_end.name);
    size_t tracked = 0;
    const double rms = TrackRms(OptionsFor(back_end), a, rotation * a, &tracked);
    EXPECT_GT(tracked, 400u);
    EXPECT_LT(rms, 1.0);
  }
}

TEST(TrackFeaturesTest, DownsampledFlowIsInInputCoordinates) {
  Options options = OptionsFor(kBackEnds[1]);
  options.set_downsample_mode(Options::DOWNSAMPLE_BY_FACTOR);
  size_t tracked = 0;
  TrackedFeatureList results;
  const double rms = TrackRms(options, SceneRenderer::CentredView(0, 0),
                              SceneRenderer::CentredView(8, 4), &tracked, &results);
  EXPECT_GT(tracked, 100u);
  EXPECT_LT(rms, 0.6);
  for (const TrackedFeature& f : results) {
    EXPECT_LE(f.point.x, 639);
    EXPECT_LE(f.point.y + f.flow.y, 479);
  }
}

TEST(TrackFeaturesTest, VerificationKeepsConsistentFeatures) {
  Options options = OptionsFor(kBackEnds[1]);
  options.set_verify_all_features(true);
  size_t tracked = 0;
  TrackedFeatureList results;
  const double rms = TrackRms(options, SceneRenderer::CentredView(0, 0),
                              SceneRenderer::CentredView(3, 3), &tracked, &results);
  EXPECT_GT(tracked, 500u);
  EXPECT_LT(rms, 0.3);
  for (const TrackedFeature& f : results) EXPECT_LT(f.verification_error, 0.5f);
}

TEST(TrackFeaturesTest, EmptyFromFrameAndWindowContract) {
  Options options = OptionsFor(kBackEnds[0]);
  TestableFlow flow(options, 64, 48);
  ASSERT_TRUE(flow.AddImage(cv::Mat(48, 64, CV_8UC1, cv::Scalar(0)), 0));
  ASSERT_TRUE(flow.AddImage(cv::Mat(48, 64, CV_8UC1, cv::Scalar(0)), 1));
  bool gain = true;
  TrackedFeatureList results(3);
  flow.TrackFeatures(flow.Frame(-1), flow.Frame(0), &gain, nullptr, &results);
  EXPECT_TRUE(results.empty());
  EXPECT_TRUE(gain);  // unchanged

  Options narrow = options;
  narrow.mutable_tracking_options()->set_tracking_window_size(1);
  TestableFlow bad(narrow, 64, 48);
  ASSERT_TRUE(bad.AddImage(cv::Mat(48, 64, CV_8UC1, cv::Scalar(0)), 0));
  ASSERT_TRUE(bad.AddImage(cv::Mat(48, 64, CV_8UC1, cv::Scalar(0)), 1));
  bad.Frame(-1)->features.emplace_back(10, 10);
  bad.Frame(-1)->corner_responses.push_back(1);
  bad.Frame(-1)->track_ids.push_back(-1);
  EXPECT_DEATH(bad.TrackFeatures(bad.Frame(-1), bad.Frame(0), &gain, nullptr, &results),
               "Needs to be at least 2 pixels in each direction");
}

// A to-frame set up with initial guesses must come from the from-frame and hold one guess
// per feature.
TEST(TrackFeaturesTest, PreInitializedToFrameContract) {
  TestableFlow flow(OptionsFor(kBackEnds[0]), 64, 48);
  ASSERT_TRUE(flow.AddImage(cv::Mat(48, 64, CV_8UC1, cv::Scalar(0)), 0));
  ASSERT_TRUE(flow.AddImage(cv::Mat(48, 64, CV_8UC1, cv::Scalar(0)), 1));
  FrameTrackingData* from = flow.Frame(-1);
  FrameTrackingData* to = flow.Frame(0);
  from->features = {cv::Point2f(10, 10), cv::Point2f(20, 20)};
  from->corner_responses = {1, 1};
  from->track_ids = {-1, -1};
  to->features_initialized = true;
  to->source = from;
  to->features = {cv::Point2f(10, 10)};
  bool gain = false;
  TrackedFeatureList results;
  EXPECT_DEATH(flow.TrackFeatures(from, to, &gain, nullptr, &results),
               "Check failed: num_features == features2.size\\(\\) \\(2 vs. 1\\)");
  to->source = to;
  EXPECT_DEATH(flow.TrackFeatures(from, to, &gain, nullptr, &results),
               "data2.source == from_data_ptr");
}

// Passing positions on to an earlier frame: tracked results land on their source indices,
// initial guesses are copied whole; every contract is a fatal check.
TEST(TrackFeaturesTest, InitializeFrameTrackingDataContracts) {
  Options options = OptionsFor(kBackEnds[0]);
  options.mutable_tracking_options()->set_tracking_policy(TrackingOptions::POLICY_MULTI_FRAME);
  options.mutable_tracking_options()->set_multi_frames_to_track(2);
  TestableFlow flow(options, 64, 48);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(flow.AddImage(cv::Mat(48, 64, CV_8UC1, cv::Scalar(0)), i));
  }
  FrameTrackingData* newest = flow.Frame(0);
  FrameTrackingData* middle = flow.Frame(-1);
  FrameTrackingData* oldest = flow.Frame(-2);
  newest->features = {cv::Point2f(1, 1), cv::Point2f(2, 2), cv::Point2f(3, 3)};
  // The middle frame kept features 0 and 2 of the newest one.
  middle->source = newest;
  middle->features = {cv::Point2f(10, 10), cv::Point2f(30, 30)};
  middle->feature_source_ids = {0, 2};
  middle->features_initialized = false;
  flow.InitializeFrameTrackingData(-1, -2);
  ASSERT_EQ(oldest->features.size(), 3u);
  EXPECT_EQ(oldest->features[0], cv::Point2f(10, 10));
  EXPECT_EQ(oldest->features[1], cv::Point2f(2, 2));  // lost: keeps its source position
  EXPECT_EQ(oldest->features[2], cv::Point2f(30, 30));
  EXPECT_EQ(oldest->source, newest);
  EXPECT_TRUE(oldest->features_initialized);

  EXPECT_DEATH(flow.InitializeFrameTrackingData(-1, -1),
               "Cannot initialize FrameTrackingData from itself.");
  EXPECT_DEATH(flow.InitializeFrameTrackingData(-3, -1), "Check failed: index1 >= 0 \\(-1 vs. 0\\)");
  EXPECT_DEATH(flow.InitializeFrameTrackingData(-1, 1),
               "Check failed: index2 < data_queue_.size\\(\\) \\(3 vs. 3\\)");
  middle->features_initialized = true;  // guesses must cover every source feature
  EXPECT_DEATH(flow.InitializeFrameTrackingData(-1, -2),
               "Check failed: data1.features.size\\(\\) == data1.source->features.size\\(\\) "
               "\\(2 vs. 3\\)");
  middle->source = nullptr;
  EXPECT_DEATH(flow.InitializeFrameTrackingData(-1, -2), "Check failed: data1.source != nullptr ");
}

TEST(TrackFeaturesTest, LongTracksKeepIdsAcrossFrames) {
  Options options = OptionsFor(kBackEnds[1]);
  options.mutable_tracking_options()->set_tracking_policy(TrackingOptions::POLICY_LONG_TRACKS);
  options.mutable_tracking_options()->set_internal_tracking_direction(TrackingOptions::FORWARD);
  TestableFlow flow(options, 640, 480);
  ASSERT_TRUE(flow.AddImage(Scene().Render(SceneRenderer::CentredView(0, 0)), 0));
  ASSERT_TRUE(flow.AddImage(Scene().Render(SceneRenderer::CentredView(2, 1)), 1));
  bool gain = false;
  float rejection = -1;
  TrackedFeatureList first;
  flow.ExtractFeatures(nullptr, flow.Frame(-1));
  flow.TrackFeatures(flow.Frame(-1), flow.Frame(0), &gain, &rejection, &first);
  ASSERT_GT(first.size(), 300u);
  EXPECT_GE(rejection, 0.0f);
  EXPECT_LT(rejection, 0.2f);
  for (const TrackedFeature& f : first) {
    EXPECT_GE(f.track_id, 0);
    EXPECT_EQ(f.flags & 1, 0);  // the from-frame got the same new id
    ASSERT_NE(f.patch, nullptr);
    EXPECT_EQ(f.patch->size(), cv::Size(10, 10));
  }
  // The tracked frame reuses its features in the next pair; ids continue.
  ASSERT_TRUE(flow.AddImage(Scene().Render(SceneRenderer::CentredView(4, 2)), 2));
  TrackedFeatureList second;
  flow.ExtractFeatures(&first, flow.Frame(-1));
  flow.TrackFeatures(flow.Frame(-1), flow.Frame(0), &gain, nullptr, &second);
  ASSERT_GT(second.size(), 300u);
  std::set<int> first_ids;
  for (const TrackedFeature& f : first) first_ids.insert(f.track_id);
  int continued = 0;
  for (const TrackedFeature& f : second) continued += first_ids.count(f.track_id) > 0;
  EXPECT_GT(continued, 250);
}

// Long tracks whose stored motion is known: the scene's features are extracted in a frame,
// each given a track with stored motion `stored`, and tracked into the same scene moved by
// `shift` pixels. `keep` limits the from-frame to its first features.
struct SeededTracks {
  std::unique_ptr<TestableFlow> flow;
  std::vector<int> seeded_ids;  // per from-frame feature
  TrackedFeatureList results;
  float patch_rejection = -1;
};

Options LongTrackOptions() {
  Options options = OptionsFor(kBackEnds[1]);
  options.mutable_tracking_options()->set_tracking_policy(TrackingOptions::POLICY_LONG_TRACKS);
  options.mutable_tracking_options()->set_internal_tracking_direction(TrackingOptions::FORWARD);
  return options;
}

SeededTracks TrackSeeded(const Options& options, cv::Point2d shift, float stored,
                         size_t keep = SIZE_MAX) {
  SeededTracks run;
  run.flow = std::make_unique<TestableFlow>(options, 640, 480);
  EXPECT_TRUE(run.flow->AddImage(Scene().Render(SceneRenderer::CentredView(0, 0)), 0));
  EXPECT_TRUE(run.flow->AddImage(Scene().Render(SceneRenderer::CentredView(shift.x, shift.y)), 1));
  FrameTrackingData* from = run.flow->Frame(-1);
  run.flow->ExtractFeatures(nullptr, from);
  if (from->features.size() > keep) {
    from->features.resize(keep);
    from->corner_responses.resize(keep);
    from->track_ids.resize(keep);
    if (from->neighborhoods != nullptr) from->neighborhoods->resize(keep);
  }
  for (int& id : from->track_ids) {
    id = run.flow->long_track_data()->CreateTrackId(0, stored);
    run.seeded_ids.push_back(id);
  }
  bool gain = false;
  run.flow->TrackFeatures(from, run.flow->Frame(0), &gain, &run.patch_rejection, &run.results);
  return run;
}

// The share of results that start a new track, and the mean stored motion of the tracks the
// results carry.
struct TrackSummary {
  double restarted_share;
  double mean_stored_motion;
  double mean_verification_error;
};

TrackSummary Summarize(SeededTracks& run) {
  TrackSummary summary{0, 0, 0};
  if (run.results.empty()) return summary;
  for (const TrackedFeature& f : run.results) {
    summary.restarted_share += (f.flags & 1) != 0;
    summary.mean_stored_motion += run.flow->long_track_data()->GetTrackValue(f.track_id);
    summary.mean_verification_error += f.verification_error;
  }
  const double n = static_cast<double>(run.results.size());
  return {summary.restarted_share / n, summary.mean_stored_motion / n,
          summary.mean_verification_error / n};
}

// With long_track_motion_ratio 5 a track with stored motion 2 restarts when it moves 12 pixels
// (more than 5 x 2) and continues, averaging its motion, when it moves 0.5 (2 <= 5 x 1); one
// with stored motion 20 restarts when it moves 0.5 (20 > 5 x 1). With
// verify_motion_changes the changed tracks continue and are verified by tracking back, unless
// the listed share reaches verification_cancel_fraction: then they restart unverified.
TEST(TrackFeaturesTest, LongTrackMotionChangesRestartContinueOrVerify) {
  struct Case {
    const char* name;
    cv::Point2d shift;
    float stored;
    bool verify_motion_changes;
    float cancel_fraction;
    bool restarted;
    double stored_motion;  // expected mean stored motion after the step
    bool verified;
  };
  const Case cases[] = {
      {"motion grew past the ratio", {9, 3}, 2.0f, false, 0.0f, true, 12.0, false},
      {"motion within the ratio", {0.3, 0.2}, 2.0f, false, 0.0f, false, (2.0 + 0.5) / 2, false},
      {"motion shrank past the ratio", {0.3, 0.2}, 20.0f, false, 0.0f, true, 0.5, false},
      {"changed motion verified", {9, 3}, 2.0f, true, 0.0f, false, (2.0 + 12.0) / 2, true},
      {"verification cancelled", {9, 3}, 2.0f, true, 2.0f, true, 12.0, false},
      {"verification kept below the fraction", {9, 3}, 2.0f, true, 0.5f, false, (2.0 + 12.0) / 2,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options options = LongTrackOptions();
    options.set_long_track_motion_ratio(5.0f);
    options.set_verify_motion_changes(c.verify_motion_changes);
    options.set_verification_cancel_fraction(c.cancel_fraction);
    options.set_verify_long_features(false);
    SeededTracks run = TrackSeeded(options, c.shift, c.stored);
    ASSERT_GT(run.results.size(), 300u);
    const TrackSummary summary = Summarize(run);
    if (c.restarted) {
      EXPECT_GT(summary.restarted_share, 0.95);
    } else {
      EXPECT_LT(summary.restarted_share, 0.05);
    }
    EXPECT_NEAR(summary.mean_stored_motion, c.stored_motion, 0.1 * c.stored_motion + 0.1);
    if (c.verified) {
      // Tracked back through the frames: small but measured distances.
      EXPECT_GT(summary.mean_verification_error, 0.0);
      EXPECT_LT(summary.mean_verification_error, 0.5);
      for (const TrackedFeature& f : run.results) EXPECT_LT(f.verification_error, 0.5f);
    } else {
      EXPECT_EQ(summary.mean_verification_error, 0.0);
    }
  }
}

// The patch test drops features whose patch changed; the share it reports counts only when more
// than ten features entered it.
TEST(TrackFeaturesTest, PatchRejectionCountsOnlyAboveTenFeatures) {
  struct Case {
    size_t features;
    bool rejection_reported;
  };
  const Case cases[] = {{10, false}, {5, false}, {11, true}, {200, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.features);
    Options options = LongTrackOptions();
    options.set_verify_long_features(true);
    options.set_max_patch_difference(0.0f);  // every patch differs at least by 0: all dropped
    SeededTracks run = TrackSeeded(options, {2, 1}, 2.0f, c.features);
    EXPECT_TRUE(run.results.empty());
    if (c.rejection_reported) {
      EXPECT_FLOAT_EQ(run.patch_rejection, 1.0f);
    } else {
      EXPECT_EQ(run.patch_rejection, 0.0f);
    }
  }
}

}  // namespace
}  // namespace stabilization
}  // namespace video
