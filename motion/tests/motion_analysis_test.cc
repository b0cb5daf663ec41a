/*
 * Tests the motion analysis pipeline in two parts. The first drives a table of option fields
 * through ApplyAnalysisPreset and checks which value wins: the default, the preset's or the
 * caller's. The second feeds rendered frames of a steady pan into MotionAnalysis with AddFrame or
 * AddFrameGeneric and collects features, camera motions and salient points with GetResults.
 * Because the pan is known, the tests can predict the motions, the number of frames handed out and
 * those still buffered. Log records are counted in some tests, which therefore clear them first.
 */
#include "motion/motion_analysis.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "gtest/gtest.h"
#include "motion/camera_motion.h"
#include "motion/motion_models.h"
#include "motion/testing/log_lines.h"
#include "motion/tests/scene_renderer.h"

namespace video {
namespace stabilization {
namespace {

using motion_testing::SceneRenderer;
using Options = MotionAnalysisOptions;

// ---------------------------------------------------------------------------------------
// The preset rule: every field a preset writes, set and unset by the caller.

struct PresetField {
  // Used only in the trace message, so a failure names the field it belongs to.
  const char* name;
  // Getter and setter both go through double, which lets one table hold bool, int, enum and float
  // fields.
  std::function<double(const Options&)> get;
  std::function<void(Options*, double)> set;
  // What a reader gets when neither a preset nor the caller has set the field.
  double default_value;
  // Value under presets 1..4; NaN where the preset leaves the field alone.
  double preset[4];
  // A value the caller sets that differs from both the default and the preset values.
  double caller_value;
};

// Marks a table cell as not written. NaN compares unequal to everything, itself included, so it
// has to be detected with std::isnan.
constexpr double kNo = std::numeric_limits<double>::quiet_NaN();

// Expands to the first three members of a PresetField: the name as a string, the getter and the
// setter. A row then adds only the default, the four preset values and the caller's value. The
// type argument is one of the As... converters below.
#define TO_FIELD(field, type) \
  #field, [](const Options& o) { return double(o.flow_options().tracking_options().field()); }, \
      [](Options* o, double v) {                                                              \
        o->mutable_flow_options()->mutable_tracking_options()->set_##field(type(v));           \
      }
// Same as TO_FIELD, for fields directly in the flow options.
#define RFC_FIELD(field, type) \
  #field, [](const Options& o) { return double(o.flow_options().field()); }, \
      [](Options* o, double v) { o->mutable_flow_options()->set_##field(type(v)); }
// Same again, for fields directly in the motion options.
#define ME_FIELD(field, type) \
  #field, [](const Options& o) { return double(o.motion_options().field()); }, \
      [](Options* o, double v) { o->mutable_motion_options()->set_##field(type(v)); }
// For fields one message deeper. The name joins both parts, for example
// "irls_initialization.activated", because names such as activated and lower_scale occur under
// more than one message.
#define ME_SUB_FIELD(sub, field, type)                                                     \
  #sub "." #field, [](const Options& o) { return double(o.motion_options().sub().field()); }, \
      [](Options* o, double v) {                                                          \
        o->mutable_motion_options()->mutable_##sub()->set_##field(type(v));               \
      }

using Policy = TrackingOptions::TrackingPolicy;
using Direction = TrackingOptions::FlowDirection;
using Downsample = RegionFlowComputationOptions::DownsampleMode;
using Estimation = MotionEstimationOptions::EstimationPolicy;

// The converters turn a table value back into the type the setter takes. A double holds the ints,
// enum numbers and floats used here exactly, so nothing is lost on the way.
bool AsBool(double v) { return v != 0; }
int AsInt(double v) { return static_cast<int>(v); }
// The table's float literals are widened to double and narrowed back here, which returns the same
// float.
float AsFloat(double v) { return static_cast<float>(v); }
Policy AsPolicy(double v) { return static_cast<Policy>(static_cast<int>(v)); }
Direction AsDirection(double v) { return static_cast<Direction>(static_cast<int>(v)); }
Downsample AsDownsample(double v) { return static_cast<Downsample>(static_cast<int>(v)); }
Estimation AsEstimation(double v) { return static_cast<Estimation>(static_cast<int>(v)); }

const std::vector<PresetField>& PresetFields() {
  // Columns after the accessors are the default, the values for presets 1 to 4 and the caller's
  // value. For max_features these are 2000, {unset, 500, 240, unset} and 123. A bool has only two
  // values, so its caller value can equal the default: use_pyramid_tracking has default 0, presets
  // 1 and caller 0, which fails if a preset overrides an explicit 0. A field newly written by a
  // preset needs a row here to be covered.
  static const auto* fields = new std::vector<PresetField>{
      {"clip_min_frames", [](const Options& o) { return double(o.clip_min_frames()); },
       [](Options* o, double v) { o->set_clip_min_frames(AsInt(v)); }, 16, {64, 32, 1, 64}, 5},
      {TO_FIELD(tracking_policy, AsPolicy), 1, {3, 3, 3, 3}, 2},
      {TO_FIELD(internal_tracking_direction, AsDirection), 2, {1, 1, 1, 1}, 3},
      {TO_FIELD(block_levels, AsInt), 1, {3, kNo, kNo, 3}, 2},
      {TO_FIELD(use_pyramid_tracking, AsBool), 0, {1, 1, 1, 1}, 0},
      {TO_FIELD(max_feature_reuse_count, AsInt), 0, {kNo, 15, 10, kNo}, 4},
      {TO_FIELD(max_features, AsInt), 2000, {kNo, 500, 240, kNo}, 123},
      {TO_FIELD(tracking_window_size, AsInt), 10, {kNo, 8, 8, kNo}, 12},
      {TO_FIELD(tracking_iterations, AsInt), 10, {kNo, 8, 8, kNo}, 6},
      {TO_FIELD(tracking_distance_fraction, AsFloat), 0.15f, {kNo, 0.1f, 0.1f, kNo}, 0.2f},
      {TO_FIELD(min_reuse_survival_fraction, AsFloat), 0.7f, {kNo, kNo, 0.6f, kNo}, 0.5f},
      {TO_FIELD(adaptive_pyramid_levels, AsBool), 0, {kNo, kNo, 1, kNo}, 0},
      {RFC_FIELD(downsample_mode, AsDownsample), 1, {4, 5, kNo, 4}, 2},
      {RFC_FIELD(downsampling_size, AsInt), 256, {kNo, 256, kNo, kNo}, 320},
      {RFC_FIELD(block_ransac_iterations, AsInt), 15, {kNo, 10, 10, kNo}, 7},
      {RFC_FIELD(min_inlier_threshold, AsFloat), 2.0f, {kNo, kNo, kNo, 4.0f}, 3.0f},
      {RFC_FIELD(max_verification_distance, AsFloat), 0.5f, {kNo, 5.0f, kNo, kNo}, 1.5f},
      {RFC_FIELD(pre_blur_sigma, AsFloat), 0.8f, {kNo, 0.0f, 0.0f, kNo}, 0.4f},
      {RFC_FIELD(relative_inlier_threshold, AsFloat), 0.1f, {kNo, kNo, kNo, 0.2f}, 0.3f},
      {RFC_FIELD(max_clusters_per_cell, AsInt), 2, {kNo, 1, 1, kNo}, 3},
      {RFC_FIELD(verify_long_features, AsBool), 1, {0, 0, 0, 0}, 1},
      {RFC_FIELD(round_downsample_factor, AsBool), 0, {kNo, 1, kNo, kNo}, 0},
      {RFC_FIELD(verify_motion_changes, AsBool), 0, {kNo, 1, kNo, kNo}, 0},
      {RFC_FIELD(verification_cancel_fraction, AsFloat), 0, {kNo, 0.1f, kNo, kNo}, 0.3f},
      {"compute_consistency",
       [](const Options& o) {
         // Written out by hand because this field sits in a message below the flow options, a path
         // that none of the macros builds.
         return double(o.flow_options().visual_consistency_options().compute_consistency());
       },
       [](Options* o, double v) {
         o->mutable_flow_options()->mutable_visual_consistency_options()->set_compute_consistency(
             AsBool(v));
       },
       1, {kNo, 0, 0, kNo}, 1},
      {ME_FIELD(estimation_policy, AsEstimation), 1, {4, 4, 2, 4}, 3},
      {ME_FIELD(feature_density_normalization, AsBool), 0, {1, 1, 1, 1}, 0},
      {ME_FIELD(domain_limited_irls_scaling, AsBool), 0, {1, 1, 1, kNo}, 0},
      {ME_FIELD(overlay_detection, AsBool), 0, {1, kNo, kNo, 0}, 0},
      {ME_FIELD(irls_weights_preinitialized, AsBool), 0, {1, kNo, kNo, 1}, 0},
      {ME_FIELD(use_exact_homography_estimation, AsBool), 1, {kNo, 0, 0, kNo}, 1},
      {ME_FIELD(use_highest_accuracy_for_normal_equations, AsBool), 1, {kNo, 0, 0, kNo}, 1},
      {ME_FIELD(prior_similarity_inlier_threshold, AsFloat), 0.003f, {kNo, kNo, kNo, 0.02f},
       0.01f},
      {ME_FIELD(irls_motion_magnitude_fraction, AsFloat), 0.08f, {kNo, kNo, kNo, 0.2f}, 0.1f},
      {ME_SUB_FIELD(irls_initialization, activated, AsBool), 0, {1, 1, 1, 1}, 0},
      {ME_SUB_FIELD(irls_initialization, num_hypotheses, AsInt), 100, {kNo, kNo, 50, kNo}, 70},
      {ME_SUB_FIELD(long_feature_initialization, activated, AsBool), 0, {1, 1, kNo, 1}, 0},
      {ME_SUB_FIELD(long_feature_initialization, min_length_percentile, AsFloat), 0.95f,
       {kNo, kNo, kNo, 0.975f}, 0.9f},
      {ME_SUB_FIELD(long_feature_initialization, upweight_multiplier, AsFloat), 5.0f,
       {kNo, kNo, kNo, 50.0f}, 7.0f},
      {ME_SUB_FIELD(long_feature_bias_options, use_spatial_bias, AsBool), 1, {0, 0, 0, 0}, 1},
      {ME_SUB_FIELD(long_feature_bias_options, seed_priors_from_bias, AsBool), 0, {1, 1, 1, 1},
       0},
      {ME_SUB_FIELD(translation_bounds, max_motion_magnitude_ratio, AsFloat), 20.0f,
       {kNo, kNo, kNo, 60.0f}, 30.0f},
      {ME_SUB_FIELD(translation_bounds, frac_max_motion_magnitude, AsFloat), 0.15f,
       {kNo, kNo, kNo, 0.25f}, 0.2f},
      {ME_SUB_FIELD(translation_bounds, max_motion_stdev, AsFloat), 0.065f,
       {kNo, kNo, kNo, 0.15f}, 0.1f},
      {ME_SUB_FIELD(similarity_bounds, min_inlier_fraction, AsFloat), 0.2f,
       {0.15f, 0.15f, 0.15f, 0.02f}, 0.3f},
      {ME_SUB_FIELD(similarity_bounds, min_inliers, AsFloat), 30.0f, {kNo, kNo, kNo, 5.0f}, 9.0f},
      {ME_SUB_FIELD(similarity_bounds, lower_scale, AsFloat), 0.8f, {kNo, kNo, kNo, 0.5f}, 0.7f},
      {ME_SUB_FIELD(similarity_bounds, upper_scale, AsFloat), 1.25f, {kNo, kNo, kNo, 2.0f}, 1.5f},
      {ME_SUB_FIELD(similarity_bounds, limit_rotation, AsFloat), 0.25f, {kNo, kNo, kNo, 0.5f},
       0.3f},
      {ME_SUB_FIELD(similarity_bounds, inlier_threshold, AsFloat), 4.0f, {kNo, 2.0f, 2.0f, kNo},
       3.0f},
      {ME_SUB_FIELD(homography_bounds, lower_scale, AsFloat), 0.8f, {kNo, kNo, kNo, 0.5f}, 0.7f},
      {ME_SUB_FIELD(homography_bounds, upper_scale, AsFloat), 1.25f, {kNo, kNo, kNo, 2.0f}, 1.5f},
      {ME_SUB_FIELD(homography_bounds, limit_rotation, AsFloat), 0.25f, {kNo, kNo, kNo, 0.5f},
       0.3f},
      {ME_SUB_FIELD(homography_bounds, limit_perspective, AsFloat), 0.0004f,
       {kNo, kNo, kNo, 0.004f}, 0.001f},
      {ME_SUB_FIELD(homography_bounds, min_inlier_coverage, AsFloat), 0.3f,
       {0.25f, kNo, kNo, 0.1f}, 0.2f},
  };
  return *fields;
}

TEST(AnalysisPresetTest, PresetFillsUnsetFieldsAndTheCallerAlwaysWins) {
  // 0 stands for no preset, where the default is expected for each field.
  for (int preset = 0; preset <= 4; ++preset) {
    for (const PresetField& field : PresetFields()) {
      // Adds field and preset to any failure message inside the loop, since all rows share the
      // same expectation lines.
      SCOPED_TRACE(std::string(field.name) + " preset " + std::to_string(preset));
      Options unset;
      unset.set_analysis_preset(static_cast<Options::AnalysisPreset>(preset));
      // Preset 0 has no column, so the array is indexed from preset 1. For max_features, preset 3
      // gives 240, while preset 1 finds NaN and falls back to the default 2000.
      const double written = preset == 0 ? kNo : field.preset[preset - 1];
      const double expected = std::isnan(written) ? field.default_value : written;
      EXPECT_FLOAT_EQ(field.get(ApplyAnalysisPreset(unset)), expected);

      // Copied from the options that already name the preset, so preset and caller compete for the
      // same field.
      Options caller = unset;
      field.set(&caller, field.caller_value);
      EXPECT_FLOAT_EQ(field.get(ApplyAnalysisPreset(caller)), field.caller_value);
      // A caller value equal to the default still counts as set.
      Options at_default = unset;
      // Passes only if the preset looks at field presence and not at the value: max_features set
      // to 2000 under preset 3 must stay 2000 and not become 240.
      field.set(&at_default, field.default_value);
      EXPECT_FLOAT_EQ(field.get(ApplyAnalysisPreset(at_default)), field.default_value);
    }
  }
}

TEST(AnalysisPresetTest, PresetMarksWrittenFieldsPresentAndUnknownPresetWritesNothing) {
  Options options;
  options.set_analysis_preset(Options::PRESET_3);
  const Options applied = ApplyAnalysisPreset(options);
  // Preset 3 writes clip_min_frames and max_features but leaves downsample_mode alone, and no
  // preset in the table touches rejection_distance. Presence must reflect exactly that.
  EXPECT_TRUE(applied.has_clip_min_frames());
  EXPECT_TRUE(applied.flow_options().tracking_options().has_max_features());
  EXPECT_FALSE(applied.flow_options().has_downsample_mode());
  EXPECT_FALSE(applied.has_rejection_distance());

  Options none;
  // With no preset chosen even the sub-messages must stay absent. Merely taking a mutable pointer
  // to one would mark it present, so the rule has to return before it touches them.
  const Options untouched = ApplyAnalysisPreset(none);
  EXPECT_FALSE(untouched.has_flow_options());
  EXPECT_FALSE(untouched.has_motion_options());
}

// ---------------------------------------------------------------------------------------
// The pipeline on rendered frames.

const SceneRenderer& Scene() {
  // Shared by the pipeline tests and never deleted, so it is built once and no destructor runs at
  // exit.
  static const SceneRenderer* scene = new SceneRenderer(43);
  return *scene;
}

// Pans by (3, 1.5) pixels per step, about 3.35 pixels in length. Several expected values below
// rest on this speed.
cv::Mat Frame(int t) { return Scene().Render(SceneRenderer::CentredView(3.0 * t, 1.5 * t)); }

Options GreyOptions() {
  Options options;
  // Rendered frames have one channel, so the image format must be set to match. Feature
  // descriptors and overlay detection need RGB and cannot be combined with these options.
  options.mutable_flow_options()->set_image_format(RegionFlowComputationOptions::FORMAT_GRAYSCALE);
  return options;
}

using FeatureLists = std::vector<std::unique_ptr<RegionFlowFeatureList>>;
using Motions = std::vector<std::unique_ptr<CameraMotion>>;

constexpr int kWidth = SceneRenderer::kFrameWidth;
constexpr int kHeight = SceneRenderer::kFrameHeight;

TEST(MotionAnalysisTest, ClipMinFramesHoldsBackUntilEnoughNewFrames) {
  Options options = GreyOptions();
  options.set_clip_min_frames(3);
  MotionAnalysis analysis(options, kWidth, kHeight);
  FeatureLists features;
  Motions motions;
  // A flush with nothing buffered is legal: it returns 0 and adds nothing to the vectors.
  EXPECT_EQ(analysis.GetResults(true, &features, &motions), 0) << "empty flush";
  EXPECT_TRUE(features.empty());
  for (int t = 0; t < 2; ++t) {
    ASSERT_TRUE(analysis.AddFrame(Frame(t), t * 33, nullptr));
    EXPECT_EQ(analysis.GetResults(false, &features, &motions), 0);
    // A call that returns 0 must leave the frames in the buffer, or the third frame below could
    // not release all three.
    EXPECT_EQ(analysis.buffered_frames(), t + 1);
  }
  ASSERT_TRUE(analysis.AddFrame(Frame(2), 66, nullptr));
  EXPECT_EQ(analysis.GetResults(false, &features, &motions), 3);
  ASSERT_EQ(features.size(), 3u);
  ASSERT_EQ(motions.size(), 3u);
  EXPECT_EQ(analysis.buffered_frames(), 0);
  // A flush hands out a single frame.
  ASSERT_TRUE(analysis.AddFrame(Frame(3), 99, nullptr));
  // Below the minimum of 3, yet handed out because of the flush. Results are appended to the
  // caller's vectors, which is why features grows from 3 to 4.
  EXPECT_EQ(analysis.GetResults(true, &features, &motions), 1);
  EXPECT_EQ(features.size(), 4u);
  // Counts the frames added over the whole life of the object, not those still buffered.
  EXPECT_EQ(analysis.frame_num(), 4);
  // The pan of (3, 1.5) pixels per frame reaches the camera motions: frame t's flow
  // points back to frame t − 1, so the translation is about (−3, −1.5).
  EXPECT_NEAR(motions[2]->translation().dx(), -3.0f, 0.5f);
  EXPECT_NEAR(motions[2]->translation().dy(), -1.5f, 0.5f);
}

TEST(MotionAnalysisTest, PresetThreeHandsOutEveryFrameWithoutFlush) {
  Options options = GreyOptions();
  options.set_analysis_preset(Options::PRESET_3);
  MotionAnalysis analysis(options, kWidth, kHeight);
  // The preset is already applied in the options the object holds, so clip_min_frames reads 1
  // although the test never set it.
  EXPECT_EQ(analysis.options().clip_min_frames(), 1);
  for (int t = 0; t < 3; ++t) {
    ASSERT_TRUE(analysis.AddFrame(Frame(t), t, nullptr));
    Motions motions;
    // A null features pointer skips that output; the count still refers to frames.
    EXPECT_EQ(analysis.GetResults(false, nullptr, &motions), 1);
    EXPECT_EQ(motions.size(), 1u);
  }
}

TEST(MotionAnalysisTest, OnlySomeOutputVectorsHandOutTheSameCount) {
  struct Case {
    bool features, motions;
  };
  for (const Case c : {Case{true, false}, Case{false, true}, Case{false, false}}) {
    MotionAnalysis analysis(GreyOptions(), kWidth, kHeight);
    // Two frames are fewer than the default clip_min_frames of 16, so only the flush below
    // releases them.
    for (int t = 0; t < 2; ++t) ASSERT_TRUE(analysis.AddFrame(Frame(t), t, nullptr));
    FeatureLists features;
    Motions motions;
    EXPECT_EQ(analysis.GetResults(true, c.features ? &features : nullptr,
                                  c.motions ? &motions : nullptr),
              2);
    EXPECT_EQ(features.size(), c.features ? 2u : 0u);
    EXPECT_EQ(motions.size(), c.motions ? 2u : 0u);
    // Frames leave the buffer even when the caller takes no output at all; their results cannot be
    // fetched later.
    EXPECT_EQ(analysis.buffered_frames(), 0);
  }
}

TEST(MotionAnalysisTest, AddFrameCopiesTheBufferedListAndModifierReachesOnlyTheBuffer) {
  MotionAnalysis analysis(GreyOptions(), kWidth, kHeight);
  ASSERT_TRUE(analysis.AddFrame(Frame(0), 0, nullptr));
  RegionFlowFeatureList copy;
  // The callback empties the list it is given, while the copy made for the caller must keep its
  // features. The two must therefore be separate lists, with the copy not reflecting the modifier.
  ASSERT_TRUE(analysis.AddFrameGeneric(
      Frame(1), 1, Homography(), nullptr, nullptr,
      [](RegionFlowFeatureList* list) { list->clear_feature(); }, &copy));
  EXPECT_GT(copy.feature_size(), 20);
  FeatureLists features;
  ASSERT_EQ(analysis.GetResults(true, &features, nullptr), 2);
  // Index 1 is the frame the modifier worked on. Frame 0 would prove nothing, as it has no
  // predecessor to compute flow from.
  EXPECT_EQ(features[1]->feature_size(), 0);
}

TEST(MotionAnalysisTest, OverlapSizeFollowsTheSaliencyOptions) {
  struct Case {
    bool saliency, inliers, filtering;
    float sigma;
    int radius, overlap;
  };
  // The expected overlaps fit one rule: the larger of the inlier radius and 1.5 times sigma, each
  // counted only if its step is on, and 0 without saliency. Sigma 5 gives 7.5, rounded up to 8,
  // which beats radius 5. Sigma 2 gives 3, so radius 5 wins. With sigma 10 and radius 20 it is 20
  // against 15.
  const Case cases[] = {
      {false, true, true, 5.0f, 5, 0}, {true, true, true, 5.0f, 5, 8},
      {true, true, false, 5.0f, 5, 5}, {true, false, true, 5.0f, 5, 8},
      {true, false, false, 5.0f, 5, 0}, {true, true, true, 2.0f, 5, 5},
      {true, false, true, 2.0f, 5, 3}, {true, true, true, 10.0f, 20, 20},
  };
  for (const Case& c : cases) {
    Options options = GreyOptions();
    options.set_compute_motion_saliency(c.saliency);
    options.set_salient_inlier_selection(c.inliers);
    options.set_salient_temporal_filtering(c.filtering);
    options.mutable_saliency_options()->set_filter_temporal_sigma(c.sigma);
    options.mutable_saliency_options()->set_inlier_frame_radius(c.radius);
    // The overlap is fixed by the options alone, so no frame has to be added.
    EXPECT_EQ(MotionAnalysis(options, kWidth, kHeight).overlap_size(), c.overlap)
        << c.saliency << c.inliers << c.filtering << " " << c.sigma;
  }
}

// A sprite moving against the panned background, so motion estimation leaves low weights
// on it and saliency finds it.
cv::Mat FrameWithSprite(int t) {
  cv::Mat frame = Frame(t);
  // Moves right by 6 pixels per frame, a speed the background pan does not share, so its features
  // disagree with the camera motion.
  const cv::Rect box(200 + 6 * t, 180, 90, 90);
  // A view into the scene's shared image, not a copy. It is only read here, as writing to it would
  // change the frames of other tests.
  cv::Mat patch = Scene().world()(cv::Rect(100, 100, 90, 90));
  // frame(...) is a view, so the copy lands in frame itself. Copying into a view needs equal
  // sizes, so the box has to lie wholly within the frame for the t used.
  patch.copyTo(frame(box & cv::Rect(0, 0, kWidth, kHeight)));
  return frame;
}

TEST(MotionAnalysisTest, SaliencyWindowHoldsBackTheNewestFrames) {
  Options options = GreyOptions();
  options.set_compute_motion_saliency(true);
  options.set_clip_min_frames(10);
  MotionAnalysis analysis(options, kWidth, kHeight);
  // Assumed by the arithmetic below: the newest 8 frames wait for later ones, and up to 8 older
  // ones are kept as context, hence the 16.
  ASSERT_EQ(analysis.overlap_size(), 8);
  FeatureLists features;
  Motions motions;
  std::vector<std::unique_ptr<SalientPointFrame>> points;
  int t = 0;
  for (; t < 12; ++t) ASSERT_TRUE(analysis.AddFrame(FrameWithSprite(t), t, nullptr));
  // 12 buffered (< 16): 4 handed out, all as copies; nothing is truncated.
  EXPECT_EQ(analysis.GetResults(false, &features, &motions, &points), 4);
  EXPECT_EQ(analysis.buffered_frames(), 12);
  // Adds 10 more, so 22 are buffered before the next call, which drops the 4 already handed out.
  for (; t < 22; ++t) ASSERT_TRUE(analysis.AddFrame(FrameWithSprite(t), t, nullptr));
  // 4 already handed out are dropped first: 18 buffered, 10 handed out, 16 retained.
  EXPECT_EQ(analysis.GetResults(false, &features, &motions, &points), 10);
  // 8 of the 10 frames just handed out stay as context for the 8 still waiting, so 2 more leave
  // the buffer: 18 - 2 = 16.
  EXPECT_EQ(analysis.buffered_frames(), 16);
  EXPECT_EQ(features.size(), 14u);
  EXPECT_EQ(points.size(), 14u);
  // The flush hands out the last 8 (the 8 before them were handed out already).
  EXPECT_EQ(analysis.GetResults(true, &features, &motions, &points), 8);
  EXPECT_EQ(analysis.buffered_frames(), 0);
  // 4 + 10 + 8 = 22, the number of frames added, so none is lost or handed out twice.
  ASSERT_EQ(features.size(), 22u);
  ASSERT_EQ(points.size(), 22u);
  // Frames come out in order and once each: the pan's translation grows nowhere, but the
  // timestamps of the lists do.
  for (size_t k = 1; k < features.size(); ++k) {
    EXPECT_GT(features[k]->timestamp(), features[k - 1]->timestamp()) << k;
  }
  // The sprite is found in the middle frames, inside the sprite's box.
  int found = 0;
  // Skips the first and last four frames, where the temporal window is cut short. The index k
  // equals the frame number t, which the box position below relies on.
  for (int k = 4; k < 18; ++k) {
    for (const SalientPoint& p : points[k]->point()) {
      // Salient points are stored relative to the frame size, so they are scaled back to pixels.
      const float x = p.x() * kWidth, y = p.y() * kHeight;
      // The sprite covers x from 200 + 6k to 290 + 6k and y from 180 to 270; the limits allow 10
      // pixels on each side.
      if (x > 190 + 6 * k && x < 300 + 6 * k && y > 170 && y < 280) ++found;
    }
  }
  EXPECT_GE(found, 10);
}

TEST(MotionAnalysisTest, ResidualFlowRemovesTheCameraMotion) {
  Options plain = GreyOptions();
  Options residual = plain;
  residual.set_output_residual_flow(true);
  // Both objects get identical frames and differ only in the residual option, so a difference in
  // their features comes from that option.
  MotionAnalysis a(plain, kWidth, kHeight);
  MotionAnalysis b(residual, kWidth, kHeight);
  for (int t = 0; t < 3; ++t) {
    ASSERT_TRUE(a.AddFrame(Frame(t), t, nullptr));
    ASSERT_TRUE(b.AddFrame(Frame(t), t, nullptr));
  }
  FeatureLists fa, fb;
  Motions ma, mb;
  ASSERT_EQ(a.GetResults(true, &fa, &ma), 3);
  ASSERT_EQ(b.GetResults(true, &fb, &mb), 3);
  for (int k = 0; k < 3; ++k) {
    // Works on a copy, because the compensation changes the list in place through the pointer in
    // one.
    RegionFlowFeatureList expected = *fa[k];
    std::vector<RegionFlowFeatureList*> one = {&expected};
    // Removes the estimated motion from the plain result by hand. The option must give the same
    // values, which pins it to this function and to the motion of the same frame.
    CompensateFeatureFlow({*ma[k]}, &one);
    ASSERT_EQ(fb[k]->feature_size(), expected.feature_size());
    for (int i = 0; i < expected.feature_size(); ++i) {
      EXPECT_FLOAT_EQ(fb[k]->feature(i).dx(), expected.feature(i).dx());
      EXPECT_FLOAT_EQ(fb[k]->feature(i).dy(), expected.feature(i).dy());
    }
  }
  // The residual of a pure pan is small next to the pan itself.
  double sum = 0;
  // Averages |dx| + |dy| per feature. The uncompensated pan would give about 3 + 1.5 = 4.5, so the
  // 0.5 limit fails if the motion stays in. Frame 2 is used because it has a predecessor.
  for (const auto& f : fb[2]->feature()) sum += std::abs(f.dx()) + std::abs(f.dy());
  EXPECT_LT(sum / fb[2]->feature_size(), 0.5);
}

TEST(MotionAnalysisTest, ExternalFeaturesMoveToTheirOwnIdRange) {
  // The warning count at the end covers the records of the process, so earlier ones must go first.
  platform_testing::ClearLogRecords();
  MotionAnalysis analysis(GreyOptions(), kWidth, kHeight);
  RegionFlowFeatureList external;
  // External ids are shifted by 1 << 20 = 1048576. The list holds the "no track" value -1, two
  // ordinary ids, the largest id that can still be shifted without overflow, the one just above
  // it, and the largest int.
  const int ids[] = {-1, 0, 5, std::numeric_limits<int>::max() - (1 << 20),
                     std::numeric_limits<int>::max() - (1 << 20) + 1,
                     std::numeric_limits<int>::max()};
  for (int id : ids) {
    RegionFlowFeature* f = external.add_feature();
    f->set_x(10);
    f->set_y(10);
    f->set_track_id(id);
  }
  RegionFlowFeatureList copy;
  ASSERT_TRUE(analysis.AddFrameGeneric(Frame(0), 0, Homography(), nullptr, &external,
                                       nullptr, &copy));
  // External features are appended after the frame's own, so the last six entries are the ones
  // supplied here, in their original order.
  const int n = copy.feature_size();
  ASSERT_GE(n, 6);
  // -1 is kept, 0 and 5 are shifted, and the largest shiftable id lands exactly on the int
  // maximum. The two ids above it would overflow and become -1.
  const int expected[] = {-1, 1 << 20, 5 + (1 << 20), std::numeric_limits<int>::max(), -1, -1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(copy.feature(n - 6 + i).track_id(), expected[i]) << i;
  // Two ids are out of range but a single warning is expected, so it is logged once per list and
  // not per feature.
  EXPECT_EQ(motion_testing::CountWarningLines("too large to be shifted"), 1);
}

TEST(MotionAnalysisTest, RejectionTransformKeepsFeaturesStrictlyWithinTheDistance) {
  Options options = GreyOptions();
  options.set_rejection_distance(5.0f);
  MotionAnalysis analysis(options, kWidth, kHeight);
  ASSERT_TRUE(analysis.AddFrame(Frame(0), 0, nullptr));
  // Without real flow the check is on the given features only: a first frame has none,
  // so feed external ones with chosen flow.
  RegionFlowFeatureList external;
  // 4.9 and 5.1 lie on either side of the limit, 5.0 is the limit itself and must be dropped, and
  // -4 shows that the length counts and not the sign.
  const float flows[] = {0.0f, 4.9f, 5.0f, 5.1f, -4.0f};
  for (float dx : flows) {
    RegionFlowFeature* f = external.add_feature();
    f->set_x(100);
    f->set_y(100);
    f->set_dx(dx);
    f->set_track_id(-1);
  }
  RegionFlowFeatureList copy;
  // The transform predicts no motion, so a feature survives when |dx| < 5; the frame's
  // own features (which follow the pan of about 3.4 pixels) also survive.
  const Homography identity;
  ASSERT_TRUE(analysis.AddFrameGeneric(Frame(1), 1, Homography(), &identity, &external,
                                       nullptr, &copy));
  int at_100 = 0;
  std::vector<float> kept;
  for (const auto& f : copy.feature()) {
    EXPECT_LT(std::hypot(f.dx(), f.dy()), 5.0f);
    // Position and id together pick out the supplied features, since tracked ones also appear in
    // the list.
    if (f.x() == 100 && f.y() == 100 && f.track_id() == -1) {
      kept.push_back(f.dx());
      ++at_100;
    }
  }
  // Also checks that the survivors keep their order.
  EXPECT_EQ(kept, (std::vector<float>{0.0f, 4.9f, -4.0f}));
  EXPECT_GT(copy.feature_size(), at_100) << "the tracked features agree with a small pan";

  // A transform predicting a 50-pixel shift rejects every tracked feature.
  MotionAnalysis strict(options, kWidth, kHeight);
  ASSERT_TRUE(strict.AddFrame(Frame(0), 0, nullptr));
  // The third argument is the shift in x. The real flow is only about 3 pixels, so its distance
  // from the predicted 50 is far above the limit of 5.
  const Homography far = HomographyAdapter::FromArgs(1, 0, 50, 0, 1, 0, 0, 0);
  ASSERT_TRUE(strict.AddFrameGeneric(Frame(1), 1, Homography(), &far, nullptr, nullptr,
                                     &copy));
  // copy still held the features of the previous call, so 0 also shows that the list is replaced
  // and not appended to.
  EXPECT_EQ(copy.feature_size(), 0);
}

TEST(MotionAnalysisTest, FailedAddFrameChangesNothing) {
  platform_testing::ClearLogRecords();
  Options options;  // RGB frames, descriptors forced on.
  // Makes RGB input mandatory, which is why the grey renderings are converted before they are
  // added.
  options.set_compute_feature_descriptors(true);
  MotionAnalysis analysis(options, kWidth, kHeight);
  EXPECT_TRUE(analysis.computes_feature_descriptors());
  cv::Mat rgb;
  cv::cvtColor(Frame(0), rgb, cv::COLOR_GRAY2RGB);
  ASSERT_TRUE(analysis.AddFrame(rgb, 0, nullptr));
  // Wrong size but right channel count; the next call has the right size but one channel. Each
  // must be refused by itself.
  EXPECT_FALSE(analysis.AddFrame(cv::Mat(240, 320, CV_8UC3, cv::Scalar::all(0)), 1, nullptr));
  EXPECT_FALSE(analysis.AddFrame(Frame(1), 1, nullptr)) << "grey frame into an RGB stream";
  // Refused frames are not counted, so the next good one becomes frame 2 of the stream.
  EXPECT_EQ(analysis.frame_num(), 1);
  // Each message must appear exactly once, so the two refusals are told apart in the log.
  EXPECT_EQ(motion_testing::CountErrorLines("Error while computing region flow."), 1);
  EXPECT_EQ(motion_testing::CountErrorLines("need 3-channel 8-bit frames"), 1);
  cv::cvtColor(Frame(1), rgb, cv::COLOR_GRAY2RGB);
  RegionFlowFeatureList copy;
  // Its flow is computed against the first frame. Had a refused frame replaced that one as
  // predecessor, the feature count below would collapse.
  ASSERT_TRUE(analysis.AddFrame(rgb, 2, &copy));
  EXPECT_EQ(analysis.frame_num(), 2);
  EXPECT_GT(copy.feature_size(), 20) << "the previous frame is still the good one";
  FeatureLists features;
  // Only the two accepted frames were buffered.
  EXPECT_EQ(analysis.GetResults(true, &features, nullptr), 2);
}

TEST(MotionAnalysisDeathTest, FatalChecks) {
  Options descriptors = GreyOptions();
  descriptors.set_compute_feature_descriptors(true);
  // Construction itself must abort, before any frame arrives. The .* in the pattern skips the
  // operand values printed between the condition and the message.
  EXPECT_DEATH(MotionAnalysis(descriptors, kWidth, kHeight),
               "RegionFlowComputationOptions::FORMAT_RGB == "
               "options_.flow_options\\(\\).image_format\\(\\).*Feature descriptors only "
               "support RGB currently.");
  Options overlay = GreyOptions();
  // Descriptors are not requested here, but overlay detection depends on them and so brings the
  // same RGB requirement.
  overlay.mutable_motion_options()->set_overlay_detection(true);
  EXPECT_DEATH(MotionAnalysis(overlay, kWidth, kHeight), "only support RGB currently");

  MotionAnalysis analysis(GreyOptions(), kWidth, kHeight);
  std::vector<std::unique_ptr<SalientPointFrame>> points;
  // The saliency option and the output pointer must agree. The first number printed is the option
  // and the second is whether a pointer was given, so this is the case of output without saliency.
  EXPECT_DEATH(analysis.GetResults(true, nullptr, nullptr, &points),
               "Check failed: compute_saliency == saliency != nullptr \\(0 vs. 1\\) "
               "Computing saliency requires saliency output and vice versa");
  Options saliency = GreyOptions();
  saliency.set_compute_motion_saliency(true);
  MotionAnalysis salient(saliency, kWidth, kHeight);
  // The reverse case: saliency is on but there is nowhere to put it. The check fires even with
  // nothing buffered, so a wrong call is caught on first use.
  EXPECT_DEATH(salient.GetResults(true, nullptr, nullptr, nullptr),
               "Check failed: compute_saliency == saliency != nullptr \\(1 vs. 0\\) "
               "Computing saliency requires saliency output and vice versa");
}

}  // namespace
}  // namespace stabilization
}  // namespace video

#undef TO_FIELD
#undef RFC_FIELD
#undef ME_FIELD
#undef ME_SUB_FIELD
