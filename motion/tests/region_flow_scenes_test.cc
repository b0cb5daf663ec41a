// Region flow through the whole pipeline on rendered scenes, checked against the scene's
// truth: every input image format, every downsampling mode, the third analysis preset's
// flow values over a sequence, a sprite that moves on its own, the choice between the
// gain-corrected and the plain tracking, and identical lists whatever runs the parallel
// loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "motion/region_flow_computation.h"
#include "motion/testing/flow_presets.h"
#include "motion/testing/invoker_modes.h"
#include "motion/tests/region_flow_back_ends.h"
#include "motion/tests/scene_renderer.h"

namespace video {
namespace stabilization {
namespace {

using motion_testing::SceneRenderer;
using Options = RegionFlowComputationOptions;

const SceneRenderer& SharedScene() {
  static const SceneRenderer* scene = new SceneRenderer(57);
  return *scene;
}

// A small rotation with perspective and a shift: frame pairs under it need more than a
// translation.
cv::Matx33d Wobble(double dx, double dy) {
  const double angle = 0.6 * M_PI / 180;
  return cv::Matx33d(std::cos(angle), -std::sin(angle), dx, std::sin(angle), std::cos(angle),
                     dy, 1e-5, -5e-6, 1);
}

// The RMS end-point error of a backward list: a feature lies in the newer frame and its
// flow points into the older one. Lists are in input pixels whatever the working size.
double BackwardRms(const RegionFlowFeatureList& list, const cv::Matx33d& older,
                   const cv::Matx33d& newer) {
  if (list.feature_size() == 0) return 1e9;
  double sum = 0;
  for (const RegionFlowFeature& f : list.feature()) {
    const cv::Point2d p(f.x(), f.y());
    const cv::Point2d truth = SceneRenderer::MapBetweenViews(newer, older, p);
    const double ex = f.x() + f.dx() - truth.x;
    const double ey = f.y() + f.dy() - truth.y;
    sum += ex * ex + ey * ey;
  }
  return std::sqrt(sum / list.feature_size());
}

cv::Mat InFormat(const cv::Mat& grey, Options::ImageFormat format) {
  cv::Mat out;
  switch (format) {
    case Options::FORMAT_GRAYSCALE:
      return grey;
    case Options::FORMAT_RGB:
      cv::cvtColor(grey, out, cv::COLOR_GRAY2RGB);
      return out;
    case Options::FORMAT_RGBA:
      cv::cvtColor(grey, out, cv::COLOR_GRAY2RGBA);
      return out;
    case Options::FORMAT_BGR:
      cv::cvtColor(grey, out, cv::COLOR_GRAY2BGR);
      return out;
    case Options::FORMAT_BGRA:
      cv::cvtColor(grey, out, cv::COLOR_GRAY2BGRA);
      return out;
  }
  return out;
}

TEST(RegionFlowScenesTest, EveryImageFormatOnEveryBackEnd) {
  const Options::ImageFormat kFormats[] = {Options::FORMAT_GRAYSCALE, Options::FORMAT_RGB,
                                           Options::FORMAT_RGBA, Options::FORMAT_BGR,
                                           Options::FORMAT_BGRA};
  const cv::Matx33d older = SceneRenderer::CentredView(0, 0);
  const cv::Matx33d newer = SceneRenderer::CentredView(4.6, -2.7);
  for (const BackEnd& back_end : kBackEnds) {
    for (Options::ImageFormat format : kFormats) {
      SCOPED_TRACE(testing::Message() << back_end.name << " format " << format);
      Options options = OptionsFor(back_end);
      options.set_image_format(format);
      RegionFlowComputation flow(options, 640, 480);
      ASSERT_TRUE(flow.AddImage(InFormat(SharedScene().Render(older), format), 1));
      ASSERT_TRUE(flow.AddImage(InFormat(SharedScene().Render(newer), format), 2));
      auto list = flow.RetrieveRegionFlowFeatureList(false, false, nullptr, nullptr);
      EXPECT_GT(list->feature_size(), 300);
      EXPECT_LT(BackwardRms(*list, older, newer), 0.3);
    }
  }
}

TEST(RegionFlowScenesTest, EveryDownsamplingMode) {
  struct Case {
    const char* name;
    Options::DownsampleMode mode;
    double expected_scale;
    std::function<void(Options*)> configure;
  };
  const Case kCases[] = {
      {"none", Options::DOWNSAMPLE_NONE, 1.0, [](Options*) {}},
      {"to max size 320", Options::DOWNSAMPLE_TO_MAX_SIZE, 2.0,
       [](Options* o) { o->set_downsampling_size(320); }},
      {"to min size 240", Options::DOWNSAMPLE_TO_MIN_SIZE, 2.0,
       [](Options* o) { o->set_downsampling_size(240); }},
      {"by factor 2", Options::DOWNSAMPLE_BY_FACTOR, 2.0,
       [](Options* o) { o->set_downsample_factor(2.0f); }},
      {"by schedule, 480p at 2", Options::DOWNSAMPLE_BY_SCHEDULE, 2.0,
       [](Options* o) { o->mutable_downsample_schedule()->set_downsample_factor_480p(2.0f); }},
      {"to input size", Options::DOWNSAMPLE_TO_INPUT_SIZE, 2.0,
       [](Options* o) { o->set_downsample_factor(2.0f); }},
  };
  const cv::Matx33d older = SceneRenderer::CentredView(0, 0);
  const cv::Matx33d shifted = SceneRenderer::CentredView(7.4, 5.2);
  const cv::Matx33d wobbled = Wobble(8, -6) * older;
  for (const BackEnd& back_end : kBackEnds) {
    for (const Case& c : kCases) {
      for (bool homography : {false, true}) {
        SCOPED_TRACE(testing::Message() << back_end.name << ", " << c.name
                                        << (homography ? ", homography" : ", translation"));
        Options options = OptionsFor(back_end);
        options.set_downsample_mode(c.mode);
        c.configure(&options);
        RegionFlowComputation flow(options, 640, 480);
        ASSERT_FLOAT_EQ(flow.downsample_scale(), c.expected_scale);
        const cv::Matx33d& newer = homography ? wobbled : shifted;
        cv::Mat frames[2] = {SharedScene().Render(older), SharedScene().Render(newer)};
        if (c.mode == Options::DOWNSAMPLE_TO_INPUT_SIZE) {
          // The caller hands in frames already at the working size.
          for (cv::Mat& frame : frames) {
            cv::resize(frame, frame, cv::Size(320, 240), 0, 0, cv::INTER_AREA);
          }
        }
        ASSERT_TRUE(flow.AddImage(frames[0], 1));
        ASSERT_TRUE(flow.AddImage(frames[1], 2));
        auto list = flow.RetrieveRegionFlowFeatureList(false, false, nullptr, nullptr);
        EXPECT_GT(list->feature_size(), 100);
        // Tracking at half the resolution doubles the error in input pixels.
        const double bound = (homography ? 1.0 : 0.3) * c.expected_scale;
        EXPECT_EQ(list->frame_width(), 640);
        EXPECT_LT(BackwardRms(*list, older, newer), bound);
      }
    }
  }
}

// The third analysis preset's flow values: long tracks, forward tracking, feature reuse,
// 240 features, adaptive pyramid levels, no visual consistency.
TEST(RegionFlowScenesTest, Preset3FlowValuesOverASequence) {
  Options options;
  options.set_image_format(Options::FORMAT_GRAYSCALE);
  motion_testing::ApplyPreset3FlowValues(&options);
  RegionFlowComputation flow(options, 640, 480);
  std::vector<cv::Matx33d> views = {SceneRenderer::CentredView(0, 0)};
  for (int t = 1; t < 8; ++t) views.push_back(Wobble(3.1, -1.7) * views.back());
  std::vector<int> previous_ids;
  for (int t = 0; t < static_cast<int>(views.size()); ++t) {
    SCOPED_TRACE(t);
    ASSERT_TRUE(flow.AddImage(SharedScene().Render(views[t]), t));
    auto list = flow.RetrieveRegionFlowFeatureList(false, false, nullptr, nullptr);
    if (t == 0) continue;
    EXPECT_TRUE(list->long_tracks());
    EXPECT_GT(list->feature_size(), 150);
    EXPECT_LE(list->feature_size(), 240);
    EXPECT_LT(BackwardRms(*list, views[t - 1], views[t]), 1.0);
    std::vector<int> ids;
    for (const RegionFlowFeature& f : list->feature()) ids.push_back(f.track_id());
    std::sort(ids.begin(), ids.end());
    if (t >= 2) {
      // Features are reused, so most tracks continue from the previous frame.
      int continued = 0;
      for (int id : ids) {
        continued += std::binary_search(previous_ids.begin(), previous_ids.end(), id);
      }
      EXPECT_GT(continued, static_cast<int>(ids.size()) * 3 / 4);
    }
    previous_ids = ids;
  }
}




// A textured sprite moving on its own across the camera's motion: block-based flow finds
// its motion as a cluster of its own in the cells it fills, but few of the region maps
// agree on it, so its features come out with low inlier-vote weights.
TEST(RegionFlowScenesTest, SpriteFeaturesAreWeightedLow) {
  const SceneRenderer sprite_world(91);
  const cv::Mat sprite = sprite_world.world()(cv::Rect(600, 600, 90, 70));
  const cv::Matx33d older = SceneRenderer::CentredView(0, 0);
  const cv::Matx33d newer = SceneRenderer::CentredView(3, -2);
  const cv::Point sprite_at[2] = {cv::Point(260, 200), cv::Point(278, 188)};
  cv::Mat frames[2] = {SharedScene().Render(older), SharedScene().Render(newer)};
  for (int i = 0; i < 2; ++i) sprite.copyTo(frames[i](cv::Rect(sprite_at[i], sprite.size())));
  // Backward flow of a sprite feature is the sprite's motion reversed.
  const cv::Point2d sprite_flow = sprite_at[0] - sprite_at[1];
  const cv::Rect2d on_sprite(sprite_at[1], sprite.size());

  for (const BackEnd& back_end : kBackEnds) {
    SCOPED_TRACE(back_end.name);
    RegionFlowComputation flow(OptionsFor(back_end), 640, 480);
    ASSERT_TRUE(flow.AddImage(frames[0], 1));
    ASSERT_TRUE(flow.AddImage(frames[1], 2));
    auto list = flow.RetrieveRegionFlowFeatureList(false, false, nullptr, nullptr);
    int sprite_count = 0;
    int scene_count = 0;
    double sprite_weight = 0;
    double scene_weight = 0;
    for (const RegionFlowFeature& f : list->feature()) {
      const cv::Point2d p(f.x(), f.y());
      const cv::Point2d truth = SceneRenderer::MapBetweenViews(newer, older, p);
      if (on_sprite.contains(p) &&
          std::hypot(f.dx() - sprite_flow.x, f.dy() - sprite_flow.y) < 1.0) {
        ++sprite_count;
        sprite_weight += f.irls_weight();
      } else if (!on_sprite.contains(p) &&
                 std::hypot(p.x + f.dx() - truth.x, p.y + f.dy() - truth.y) < 1.0) {
        ++scene_count;
        scene_weight += f.irls_weight();
      }
    }
    ASSERT_GT(scene_count, 300);
    if (sprite_count == 0) continue;  // rejected outright
    EXPECT_LT(sprite_weight / sprite_count, 0.7 * scene_weight / scene_count)
        << sprite_count << " sprite features";
  }
}

// With two hypotheses the gain-corrected tracking is kept only when it beats the plain
// one by the margin: (1 + margin) · plain > corrected rejects it.
TEST(RegionFlowScenesTest, GainHypothesisKeptOnlyWhenItWinsByTheMargin) {
  const cv::Mat older = SharedScene().Render(SceneRenderer::CentredView(0, 0));
  cv::Mat newer;
  SharedScene().Render(SceneRenderer::CentredView(2.5, 1.5)).convertTo(newer, CV_8U, 0.8, 0);
  const float ratio = static_cast<float>(cv::mean(older)[0] / cv::mean(newer)[0]);
  ASSERT_GT(ratio, 1.2);

  auto run = [&](bool gain, bool two_hypotheses, float margin, int* inliers) {
    Options options = OptionsFor(kBackEnds[1]);
    options.set_gain_correction(gain);
    options.set_gain_correction_multiple_hypotheses(two_hypotheses);
    options.set_gain_correction_ratio_threshold(ratio - 0.1f);
    options.set_gain_hypothesis_margin(margin);
    RegionFlowComputation flow(options, 640, 480);
    EXPECT_TRUE(flow.AddImage(older, 0));
    EXPECT_TRUE(flow.AddImage(newer, 1));
    // The to-frame of backward tracking counts no inliers after a correction.
    *inliers = flow.QueuedFrame(-1).num_inliers;
    return flow.RetrieveRegionFlowFeatureList(false, false, nullptr, nullptr);
  };
  int inliers = 0;
  const int corrected = run(true, false, 0.1f, &inliers)->feature_size();
  ASSERT_EQ(inliers, 0);
  const int plain = run(false, false, 0.1f, &inliers)->feature_size();
  const int plain_inliers = inliers;
  ASSERT_GT(plain, 100);
  ASSERT_GT(corrected, 100);

  // Each hypothesis is the same tracking as its own run. The rule counts inliers before
  // the output steps drop a few, which the handed-out sizes stand for here; margins that
  // leave it within 5 % of either outcome are not judged. The two extremes always are.
  int judged = 0;
  for (float margin : {-0.99f, -0.5f, 0.0f, 0.5f, 1.0f, 10.0f}) {
    SCOPED_TRACE(testing::Message() << "margin " << margin << ", corrected " << corrected
                                    << ", plain " << plain);
    const double rule = (1.0 + margin) * plain / corrected;
    auto list = run(true, true, margin, &inliers);
    if (rule > 1.05) {
      // Rejected: the plain tracking is handed out, and its inliers are counted.
      EXPECT_EQ(inliers, plain_inliers);
      EXPECT_EQ(list->feature_size(), plain);
      ++judged;
    } else if (rule < 0.95) {
      // Kept: the corrected tracking, which counts no inliers.
      EXPECT_EQ(inliers, 0);
      EXPECT_EQ(list->feature_size(), corrected);
      ++judged;
    }
  }
  EXPECT_GE(judged, 4);
}

// Every way of running the parallel loops gives the same lists, bit for bit.
std::string FlowBytes() {
  Options options = OptionsFor(kBackEnds[1]);
  options.set_gain_correction(true);
  options.set_compute_blur_score(true);
  options.mutable_tracking_options()->set_tracking_policy(TrackingOptions::POLICY_LONG_TRACKS);
  options.mutable_tracking_options()->set_internal_tracking_direction(TrackingOptions::FORWARD);
  // Gain correction cannot verify long features.
  options.set_verify_long_features(false);
  RegionFlowComputation flow(options, 640, 480);
  std::string bytes;
  cv::Matx33d view = SceneRenderer::CentredView(0, 0);
  cv::Mat previous_colour;
  for (int t = 0; t < 4; ++t) {
    cv::Mat frame;
    SharedScene().Render(view).convertTo(frame, CV_8U, 1.0 - 0.05 * t, 0);
    cv::Mat colour;
    cv::cvtColor(frame, colour, cv::COLOR_GRAY2RGB);
    EXPECT_TRUE(flow.AddImage(frame, t));
    // Patch descriptors are a parallel loop of their own.
    const bool match = t > 0;
    auto list = flow.RetrieveRegionFlowFeatureList(true, match, &colour,
                                                   match ? &previous_colour : nullptr);
    bytes += list->SerializeAsString();
    previous_colour = colour;
    view = Wobble(2.2, 1.3) * view;
  }
  return bytes;
}

TEST(RegionFlowScenesTest, ListsAreIdenticalWhateverRunsTheLoops) {
  ASSERT_GT(FlowBytes().size(), 1000u);
  EXPECT_GT(motion_testing::ExpectSameInEveryInvokerMode(FlowBytes), 0);
}

// Cross-checks against OpenCV on the same frames, not goldens: the handed-out flow agrees
// with calcOpticalFlowPyrLK run from the same points, and with dense DIS flow sampled
// there. Sensor noise on both frames keeps the comparison honest.
TEST(RegionFlowScenesTest, FlowAgreesWithOpenCvOnTheSamePoints) {
  const cv::Matx33d older = SceneRenderer::CentredView(0, 0);
  const cv::Matx33d newer = Wobble(5.5, 3.2) * older;
  cv::Mat frames[2] = {SharedScene().Render(older), SharedScene().Render(newer)};
  cv::RNG rng(7);
  for (cv::Mat& frame : frames) {
    cv::Mat noise(frame.size(), CV_16S);
    rng.fill(noise, cv::RNG::NORMAL, 0, 2.0);
    cv::Mat noisy;
    frame.convertTo(noisy, CV_16S);
    noisy += noise;
    noisy.convertTo(frame, CV_8U);
  }
  Options options = OptionsFor(kBackEnds[1]);
  RegionFlowComputation flow(options, 640, 480);
  ASSERT_TRUE(flow.AddImage(frames[0], 1));
  ASSERT_TRUE(flow.AddImage(frames[1], 2));
  auto list = flow.RetrieveRegionFlowFeatureList(false, false, nullptr, nullptr);
  ASSERT_GT(list->feature_size(), 300);
  EXPECT_LT(BackwardRms(*list, older, newer), 0.5);

  // Backward: the points lie in the newer frame.
  std::vector<cv::Point2f> points;
  for (const RegionFlowFeature& f : list->feature()) points.emplace_back(f.x(), f.y());
  const int w = options.tracking_options().tracking_window_size();
  std::vector<cv::Point2f> tracked;
  std::vector<uchar> status;
  std::vector<float> errors;
  cv::calcOpticalFlowPyrLK(frames[1], frames[0], points, tracked, status, errors,
                           cv::Size(2 * w + 1, 2 * w + 1), flow.pyramid_levels());
  cv::Mat dense;
  cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_MEDIUM)->calc(frames[1], frames[0], dense);

  std::vector<double> lk_differences;
  std::vector<double> dis_differences;
  for (int i = 0; i < list->feature_size(); ++i) {
    const RegionFlowFeature& f = list->feature(i);
    if (status[i] != 0) {
      lk_differences.push_back(
          std::hypot(f.dx() - (tracked[i].x - points[i].x), f.dy() - (tracked[i].y - points[i].y)));
    }
    const cv::Vec2f d = dense.at<cv::Vec2f>(cvRound(f.y()), cvRound(f.x()));
    dis_differences.push_back(std::hypot(f.dx() - d[0], f.dy() - d[1]));
  }
  ASSERT_GT(lk_differences.size(), points.size() * 9 / 10);
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  EXPECT_LT(median(lk_differences), 0.1);
  EXPECT_LT(median(dis_differences), 0.5);
}


// Visual consistency is the change of the tiny images' frame-to-frame difference: steady
// panning keeps it near zero, a cut to another scene makes it jump, and the frame after
// the cut (steady again) drops back.
TEST(RegionFlowScenesTest, VisualConsistencyJumpsAtACut) {
  const SceneRenderer other_scene(123);
  RegionFlowComputation flow(OptionsFor(kBackEnds[1]), 640, 480);
  std::vector<float> consistency;
  for (int t = 0; t < 7; ++t) {
    const cv::Matx33d view = SceneRenderer::CentredView(4.0 * t, 2.0 * t);
    ASSERT_TRUE(flow.AddImage(t < 4 ? SharedScene().Render(view) : other_scene.Render(view), t));
    consistency.push_back(
        flow.RetrieveRegionFlowFeatureList(false, false, nullptr, nullptr)->visual_consistency());
  }
  // The first two frames have no earlier difference to compare with.
  for (int t : {2, 3, 6}) {
    SCOPED_TRACE(t);
    EXPECT_GE(consistency[t], 0.0f);
    EXPECT_LT(consistency[t] * 5, consistency[4]);
  }
  EXPECT_GT(consistency[4], 0.0f);
}

}  // namespace
}  // namespace stabilization
}  // namespace video
