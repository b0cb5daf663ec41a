#include "motion/region_flow_computation.h"

#include <android/log.h>
#include <android/log_testing.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <opencv2/imgproc.hpp>

#include "motion/testing/log_lines.h"
#include "motion/tests/scene_renderer.h"

namespace video {
namespace stabilization {
namespace {

using motion_testing::CountErrorLines;
using motion_testing::CountLogLines;
using motion_testing::CountWarningLines;
using motion_testing::SceneRenderer;
using Options = RegionFlowComputationOptions;

cv::Mat GreyFrame(int seed = 1) {
  static const SceneRenderer* scene = new SceneRenderer(7);
  return scene->Render(SceneRenderer::CentredView(seed * 3.0, seed * 2.0));
}

cv::Mat ColorFrame(int channels, int seed = 1) {
  cv::Mat grey = GreyFrame(seed);
  cv::Mat color;
  cv::cvtColor(grey, color, channels == 3 ? cv::COLOR_GRAY2RGB : cv::COLOR_GRAY2RGBA);
  return color;
}

// ---------------------------------------------------------------------------------------
// Working geometry chosen at construction.

struct GeometryCase {
  const char* name;
  Options::DownsampleMode mode;
  int width, height;
  float factor;
  bool round_factor;
  int expected_width, expected_height;
  float expected_scale;
  bool logs_scale;
};

TEST(RegionFlowComputationGeometryTest, WorkingSizes) {
  const GeometryCase cases[] = {
      {"max size 720p", Options::DOWNSAMPLE_TO_MAX_SIZE, 1280, 720, 2, false, 256, 144, 5.0f,
       true},
      {"max size rounded", Options::DOWNSAMPLE_TO_MAX_SIZE, 1280, 720, 2, true, 256, 144, 5.0f,
       true},
      {"max size within 3 %", Options::DOWNSAMPLE_TO_MAX_SIZE, 263, 100, 2, false, 264, 100,
       1.0f, true},
      {"min size", Options::DOWNSAMPLE_TO_MIN_SIZE, 1024, 512, 2, false, 512, 256, 2.0f, true},
      {"input size keeps odd", Options::DOWNSAMPLE_TO_INPUT_SIZE, 641, 481, 2, false, 321, 241,
       2.0f, false},
      {"by factor", Options::DOWNSAMPLE_BY_FACTOR, 641, 481, 2, false, 322, 242, 2.0f, true},
      {"none", Options::DOWNSAMPLE_NONE, 641, 481, 2, false, 641, 481, 1.0f, false},
  };
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE(c.name);
    Options options;
    options.set_downsample_mode(c.mode);
    options.set_downsample_factor(c.factor);
    options.set_round_downsample_factor(c.round_factor);
    platform_testing::ClearLogRecords();
    RegionFlowComputation flow(options, c.width, c.height);
    EXPECT_EQ(flow.frame_width(), c.expected_width);
    EXPECT_EQ(flow.frame_height(), c.expected_height);
    EXPECT_FLOAT_EQ(flow.downsample_scale(), c.expected_scale);
    EXPECT_EQ(CountLogLines(ANDROID_LOG_INFO, "Using a downsampling scale of "),
              c.logs_scale ? 1 : 0);
  }
}

TEST(RegionFlowComputationGeometryTest, ScheduleByArea) {
  Options options;
  options.set_downsample_mode(Options::DOWNSAMPLE_BY_SCHEDULE);
  auto* schedule = options.mutable_downsample_schedule();
  schedule->set_downsample_factor_360p(1.0f);
  schedule->set_downsample_factor_480p(1.5f);
  schedule->set_downsample_factor_720p(2.0f);
  schedule->set_downsample_factor_1080p(3.0f);
  // 237312 = 618 × 384 is the 360p limit.
  EXPECT_FLOAT_EQ(RegionFlowComputation(options, 618, 384).downsample_scale(), 1.0f);
  EXPECT_FLOAT_EQ(RegionFlowComputation(options, 237313, 1).downsample_scale(), 1.5f);
  EXPECT_FLOAT_EQ(RegionFlowComputation(options, 1280, 720).downsample_scale(), 2.0f);
  EXPECT_FLOAT_EQ(RegionFlowComputation(options, 1920, 1080).downsample_scale(), 3.0f);
}

TEST(RegionFlowComputationGeometryTest, ExtractionLevelsPyramidAndBlocks) {
  Options options;
  options.mutable_tracking_options()->set_extraction_levels(0);
  EXPECT_EQ(RegionFlowComputation(options, 640, 360).extraction_levels(), 1);
  options.mutable_tracking_options()->set_min_extraction_level_size(40);
  EXPECT_EQ(RegionFlowComputation(options, 640, 360).extraction_levels(), 5);

  Options blocks;
  blocks.set_flow_block_size(0.25f);
  RegionFlowComputation quarter(blocks, 640, 480);
  EXPECT_EQ(quarter.block_width(), 160);
  EXPECT_EQ(quarter.block_height(), 120);
  EXPECT_EQ(quarter.block_levels(), 2);
  blocks.set_flow_block_size(32);
  RegionFlowComputation fixed(blocks, 640, 480);
  EXPECT_EQ(fixed.block_width(), 32);
  EXPECT_EQ(fixed.block_height(), 32);
  EXPECT_EQ(fixed.block_levels(), 2);
  blocks.set_flow_block_size(0.5f);
  blocks.set_flow_min_block_size(20);
  // log2(960 / 20) + 1 = 6.58.
  EXPECT_EQ(RegionFlowComputation(blocks, 1920, 1080).block_levels(), 6);
}

TEST(RegionFlowComputationGeometryTest, PyramidLevelsBounds) {
  Options options;
  RegionFlowComputation large(options, 640, 480);
  // Default: hypot(640, 480) × 0.15 = 120; ceil(log2(24)) = 5, log2(480) - 1 = 7.9 → 7.
  EXPECT_EQ(large.pyramid_levels(), 5);
  EXPECT_EQ(large.PyramidLevels(0.0f), 2);
  EXPECT_EQ(large.PyramidLevels(-5.0f), 2);
  EXPECT_EQ(large.PyramidLevels(1e6f), 7);
  RegionFlowComputation tiny(options, 4, 4);
  EXPECT_EQ(tiny.PyramidLevels(1e6f), 1);
  RegionFlowComputation eight(options, 8, 8);
  EXPECT_EQ(eight.PyramidLevels(0.0f), 2);
}

TEST(RegionFlowComputationGeometryTest, PoliciesAndPresets) {
  Options options;
  options.mutable_tracking_options()->set_tracking_policy(TrackingOptions::POLICY_LONG_TRACKS);
  options.mutable_tracking_options()->set_internal_tracking_direction(
      TrackingOptions::BACKWARD);
  options.mutable_tracking_options()->set_long_tracks_max_frames(42);
  platform_testing::ClearLogRecords();
  RegionFlowComputation long_tracks(options, 64, 48);
  EXPECT_EQ(long_tracks.options().tracking_options().internal_tracking_direction(),
            TrackingOptions::FORWARD);
  EXPECT_EQ(options.tracking_options().internal_tracking_direction(),
            TrackingOptions::BACKWARD);
  EXPECT_EQ(CountErrorLines("Long tracks are only supported if tracking direction is set to "
                            "FORWARD. Adjusting direction to FORWARD. This does not affect "
                            "the expected output_flow_direction"),
            1);
  EXPECT_TRUE(long_tracks.has_long_track_data());
  EXPECT_EQ(long_tracks.max_long_track_length(), 42);
  EXPECT_EQ(long_tracks.frames_to_track(), 1);

  Options single;
  single.mutable_tracking_options()->set_multi_frames_to_track(3);
  platform_testing::ClearLogRecords();
  EXPECT_EQ(RegionFlowComputation(single, 64, 48).frames_to_track(), 1);
  EXPECT_EQ(CountErrorLines("TrackingOptions::multi_frames_to_track is > 1, but "
                            "tracking_policy is set to POLICY_SINGLE_FRAME. Consider using "
                            "POLICY_MULTI_FRAME instead."),
            1);

  Options klt;
  klt.mutable_tracking_options()->set_klt_tracker_implementation(TrackingOptions::KLT_NEON);
  EXPECT_TRUE(RegionFlowComputation(klt, 64, 48).has_klt_tracker());
  EXPECT_FALSE(RegionFlowComputation(Options(), 64, 48).has_klt_tracker());

  struct Preset {
    Options::GainBoundsPreset preset;
    float min_inlier_weight, lower_gain, upper_gain, lower_bias, upper_bias;
  };
  const Preset presets[] = {
      {Options::GAIN_BOUNDS_TIGHT, 0.2f, 0.8f, 1.2f, -0.2f, 0.2f},
      {Options::GAIN_BOUNDS_LOOSE, 0.15f, 0.33f, 3.0f, -0.5f, 0.5f},
      {Options::GAIN_BOUNDS_WIDE, 0.1f, 0.4f, 2.5f, -0.6f, 0.6f},
  };
  for (const Preset& p : presets) {
    Options gain;
    gain.set_gain_bounds_preset(p.preset);
    const RegionFlowComputation flow(gain, 64, 48);
    const auto& b = flow.options().gain_bias_bounds();
    EXPECT_FLOAT_EQ(b.min_inlier_fraction(), 0.6f);
    EXPECT_FLOAT_EQ(b.min_inlier_weight(), p.min_inlier_weight);
    EXPECT_FLOAT_EQ(b.lower_gain(), p.lower_gain);
    EXPECT_FLOAT_EQ(b.upper_gain(), p.upper_gain);
    EXPECT_FLOAT_EQ(b.lower_bias(), p.lower_bias);
    EXPECT_FLOAT_EQ(b.upper_bias(), p.upper_bias);
  }
  Options as_given;
  as_given.mutable_gain_bias_bounds()->set_lower_gain(0.5f);
  EXPECT_FLOAT_EQ(RegionFlowComputation(as_given, 64, 48).options().gain_bias_bounds()
                      .lower_gain(),
                  0.5f);
}

TEST(RegionFlowComputationDeathTest, ConstructionContracts) {
  Options consecutive;
  consecutive.mutable_tracking_options()->set_output_flow_direction(
      TrackingOptions::CONSECUTIVELY);
  EXPECT_DEATH(RegionFlowComputation(consecutive, 64, 48),
               "Output direction must be either set to FORWARD or BACKWARD.");
  Options factor;
  factor.set_downsample_mode(Options::DOWNSAMPLE_BY_FACTOR);
  factor.set_downsample_factor(0.5f);
  EXPECT_DEATH(RegionFlowComputation(factor, 64, 48),
               "Check failed: options_.downsample_factor\\(\\) >= 1 \n");
  Options multi;
  multi.mutable_tracking_options()->set_tracking_policy(TrackingOptions::POLICY_MULTI_FRAME);
  multi.mutable_tracking_options()->set_multi_frames_to_track(0);
  EXPECT_DEATH(RegionFlowComputation(multi, 64, 48),
               "Check failed: options_.tracking_options\\(\\).multi_frames_to_track\\(\\) > 0 "
               "\\(0 vs. 0\\)");
  Options block;
  block.set_flow_block_size(0);
  EXPECT_DEATH(RegionFlowComputation(block, 64, 48), "Need positive block size");
  Options gain;
  gain.set_gain_correction(true);
  gain.mutable_tracking_options()->set_tracking_policy(TrackingOptions::POLICY_LONG_TRACKS);
  EXPECT_DEATH(RegionFlowComputation(gain, 64, 48),
               "Gain correction mode with verification of long features is not supported.");
  // A factor that leaves no working pixel stops before any log2 of 0.
  Options zero;
  zero.set_downsample_mode(Options::DOWNSAMPLE_BY_FACTOR);
  zero.set_downsample_factor(1000);
  EXPECT_DEATH(RegionFlowComputation(zero, 100, 100),
               "The working frame size must be at least 1 x 1");
  Options schedule;
  schedule.set_downsample_mode(Options::DOWNSAMPLE_BY_SCHEDULE);
  schedule.mutable_downsample_schedule()->set_downsample_factor_360p(0);
  EXPECT_DEATH(RegionFlowComputation(schedule, 64, 48), "downsampling scale must be positive");
  EXPECT_DEATH(RegionFlowComputation(Options(), 0, 48), "input frame size must be positive");
}

// ---------------------------------------------------------------------------------------
// Frame intake and the queue.

TEST(RegionFlowComputationIntakeTest, FirstFrameGivesEmptyListsWithFrameFields) {
  Options options;
  options.set_feature_border_margin(5);
  options.set_patch_descriptor_radius(3);
  options.mutable_tracking_options()->set_tracking_policy(TrackingOptions::POLICY_MULTI_FRAME);
  options.mutable_tracking_options()->set_multi_frames_to_track(2);
  RegionFlowComputation flow(options, 640, 480);
  ASSERT_TRUE(flow.AddImage(ColorFrame(3), 10));
  EXPECT_EQ(flow.frame_num(), 1);
  for (int k = 0; k < 2; ++k) {
    std::unique_ptr<RegionFlowFeatureList> list =
        flow.RetrieveRegionFlowFeatureList(k, false, false, nullptr, nullptr);
    EXPECT_EQ(list->feature_size(), 0);
    EXPECT_EQ(list->frame_width(), 640);
    EXPECT_EQ(list->frame_height(), 480);
    EXPECT_EQ(list->distance_from_border(), 5);
    EXPECT_FALSE(list->has_blur_score());
    EXPECT_FALSE(list->long_tracks());
  }
}

TEST(RegionFlowComputationIntakeTest, QueueGrowsToFramesToTrackPlusOne) {
  Options options;
  options.mutable_tracking_options()->set_tracking_policy(TrackingOptions::POLICY_MULTI_FRAME);
  options.mutable_tracking_options()->set_multi_frames_to_track(3);
  options.set_image_format(Options::FORMAT_GRAYSCALE);
  RegionFlowComputation flow(options, 64, 48);
  const int expected[] = {1, 2, 3, 4, 4, 4};
  cv::Mat frame(48, 64, CV_8UC1);
  for (int i = 0; i < 6; ++i) {
    frame.setTo(i * 10);
    ASSERT_TRUE(flow.AddImage(frame, i));
    EXPECT_EQ(flow.queue_size(), expected[i]);
    EXPECT_EQ(flow.QueuedFrame(0).frame_num, i);
    EXPECT_EQ(flow.QueuedFrame(0).timestamp, i);
    // The newest record holds this frame's pixels (the pre-blur keeps a flat frame).
    EXPECT_EQ(flow.QueuedFrame(0).frame.at<uint8_t>(10, 10), i * 10);
  }
  EXPECT_EQ(flow.QueuedFrame(-3).frame_num, 2);
  flow.Reset();
  EXPECT_EQ(flow.queue_size(), 0);
  EXPECT_EQ(flow.frame_num(), 0);
}

TEST(RegionFlowComputationIntakeTest, ChannelRules) {
  struct Case {
    Options::ImageFormat format;
    int channels;
    bool accepted;
    const char* error;
  };
  const Case cases[] = {
      {Options::FORMAT_RGB, 3, true, nullptr},
      {Options::FORMAT_BGR, 3, true, nullptr},
      {Options::FORMAT_RGBA, 4, true, nullptr},
      {Options::FORMAT_BGRA, 4, true, nullptr},
      {Options::FORMAT_GRAYSCALE, 1, true, nullptr},
      {Options::FORMAT_RGBA, 3, false, "Expecting 4 channel input for RGBA."},
      {Options::FORMAT_BGRA, 3, false, "Expecting 4 channel input for BGRA."},
      {Options::FORMAT_RGB, 4, false, "Expecting 3 channel input for RGB."},
      {Options::FORMAT_BGR, 4, false, "Expecting 3 channel input for BGR."},
      {Options::FORMAT_GRAYSCALE, 3, false, "Expecting 1 channel input for GRAYSCALE."},
  };
  for (bool downsample : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.format << " " << c.channels << " " << downsample);
      Options options;
      options.set_image_format(c.format);
      options.set_pre_blur_sigma(0);
      if (downsample) options.set_downsample_mode(Options::DOWNSAMPLE_BY_FACTOR);
      RegionFlowComputation flow(options, 640, 480);
      cv::Mat frame = c.channels == 1 ? GreyFrame() : ColorFrame(c.channels);
      platform_testing::ClearLogRecords();
      EXPECT_EQ(flow.AddImage(frame, 0), c.accepted);
      if (c.accepted) {
        cv::Mat expected = GreyFrame();
        if (downsample) cv::resize(expected, expected, cv::Size(320, 240), 0, 0, cv::INTER_AREA);
        cv::Mat diff;
        cv::absdiff(flow.QueuedFrame(0).frame, expected, diff);
        double max_diff = 0;
        cv::minMaxLoc(diff, nullptr, &max_diff);
        EXPECT_LE(max_diff, 1.0);
      } else {
        EXPECT_EQ(CountErrorLines(c.error), 1);
        EXPECT_EQ(CountErrorLines("Could not init frame."), 1);
        EXPECT_EQ(flow.frame_num(), 0);
        EXPECT_EQ(flow.queue_size(), 0);
      }
    }
  }
}

// A grey frame under a colour format is refused before it takes a queue slot: the format
// stays, the frames queued so far stay, and colour frames keep being tracked. (Switching the
// format would make every later colour frame fail and would hand grey frames to callers that
// compute colour descriptors.)
TEST(RegionFlowComputationIntakeTest, GreyFrameUnderColourFormatIsRefusedAtTheEntry) {
  struct Case {
    Options::ImageFormat format;
    int channels;
    const char* error;
  };
  const Case cases[] = {
      {Options::FORMAT_RGB, 3, "Expecting 3 channel input for RGB."},
      {Options::FORMAT_BGR, 3, "Expecting 3 channel input for BGR."},
      {Options::FORMAT_RGBA, 4, "Expecting 4 channel input for RGBA."},
      {Options::FORMAT_BGRA, 4, "Expecting 4 channel input for BGRA."},
  };
  for (bool downsample : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.format << " " << downsample);
      Options options;
      options.set_image_format(c.format);
      if (downsample) options.set_downsample_mode(Options::DOWNSAMPLE_BY_FACTOR);
      RegionFlowComputation flow(options, 640, 480);
      ASSERT_TRUE(flow.AddImage(ColorFrame(c.channels, 1), 0));
      ASSERT_TRUE(flow.AddImage(ColorFrame(c.channels, 2), 1));
      const int queued = flow.queue_size();
      platform_testing::ClearLogRecords();
      EXPECT_FALSE(flow.AddImage(GreyFrame(3), 2));
      EXPECT_EQ(CountErrorLines(c.error), 1);
      EXPECT_EQ(CountWarningLines("Assuming GRAYSCALE input."), 0);
      EXPECT_EQ(flow.options().image_format(), c.format);
      EXPECT_EQ(flow.frame_num(), 2);
      EXPECT_EQ(flow.queue_size(), queued);
      EXPECT_TRUE(flow.AddImage(ColorFrame(c.channels, 4), 3));
      EXPECT_EQ(flow.frame_num(), 3);
    }
  }
}

TEST(RegionFlowComputationIntakeTest, BadFramesLeaveStateAndResults) {
  Options options;
  RegionFlowComputation flow(options, 640, 480);
  ASSERT_TRUE(flow.AddImage(ColorFrame(3, 1), 0));
  platform_testing::ClearLogRecords();
  EXPECT_FALSE(flow.AddImage(cv::Mat(240, 320, CV_8UC3, cv::Scalar::all(0)), 1));
  EXPECT_EQ(CountErrorLines("Source input dimensions differ from those specified in the "
                            "constructor"),
            1);
  EXPECT_FALSE(flow.AddMaskedImage(ColorFrame(3, 2), cv::Mat(10, 10, CV_8UC1), 1));
  EXPECT_EQ(CountErrorLines("Input mask dimensions incompatible with those specified in the "
                            "constructor"),
            1);
  EXPECT_FALSE(flow.AddImage(cv::Mat(480, 640, CV_32FC3, cv::Scalar::all(0)), 1));
  EXPECT_FALSE(flow.AddImage(static_cast<const IplImage*>(nullptr), 1));
  EXPECT_FALSE(flow.AddImage(ColorFrame(4, 2), 1));  // channel error drops the record
  EXPECT_EQ(flow.frame_num(), 1);
  EXPECT_EQ(flow.queue_size(), 1);
  EXPECT_EQ(flow.QueuedFrame(0).timestamp, 0);
  // The first frame's result is still there.
  EXPECT_EQ(flow.RetrieveRegionFlowFeatureList(false, false, nullptr, nullptr)->frame_width(),
            640);

  // After a rejected frame that recycled a record, the next frame follows the last
  // accepted one.
  ASSERT_TRUE(flow.AddImage(ColorFrame(3, 2), 1));
  ASSERT_TRUE(flow.AddImage(ColorFrame(3, 3), 2));
  EXPECT_EQ(flow.queue_size(), 2);
  EXPECT_FALSE(flow.AddImage(ColorFrame(4, 4), 3));
  EXPECT_EQ(flow.queue_size(), 1);
  EXPECT_EQ(flow.QueuedFrame(0).frame_num, 2);
  ASSERT_TRUE(flow.AddImage(ColorFrame(3, 4), 3));
  EXPECT_EQ(flow.QueuedFrame(-1).frame_num, 2);
  EXPECT_EQ(flow.QueuedFrame(0).frame_num, 3);
}

TEST(RegionFlowComputationIntakeTest, InputSizeModeChecksWorkingSize) {
  Options options;
  options.set_downsample_mode(Options::DOWNSAMPLE_TO_INPUT_SIZE);
  options.set_image_format(Options::FORMAT_GRAYSCALE);
  RegionFlowComputation flow(options, 641, 481);
  platform_testing::ClearLogRecords();
  EXPECT_FALSE(flow.AddImage(cv::Mat(481, 641, CV_8UC1, cv::Scalar(0)), 0));
  EXPECT_EQ(CountErrorLines("Source input dimensions incompatible with DOWNSAMPLE_TO_INPUT_SIZE. "
                            "frame_width_: 321, source.cols: 641, frame_height_: 241, "
                            "source.rows: 481"),
            1);
  EXPECT_FALSE(flow.AddMaskedImage(cv::Mat(241, 321, CV_8UC1), cv::Mat(481, 641, CV_8UC1), 0));
  EXPECT_EQ(CountErrorLines("Input mask dimensions incompatible with DOWNSAMPLE_TO_INPUT_SIZE"),
            1);
  EXPECT_TRUE(flow.AddImage(cv::Mat(241, 321, CV_8UC1, cv::Scalar(0)), 0));
}

TEST(RegionFlowComputationIntakeTest, MaskIsScaledToWorkingSize) {
  Options options;
  options.set_downsample_mode(Options::DOWNSAMPLE_BY_FACTOR);
  RegionFlowComputation flow(options, 640, 480);
  cv::Mat mask(480, 640, CV_8UC1, cv::Scalar(255));
  mask(cv::Rect(0, 0, 320, 480)).setTo(0);
  ASSERT_TRUE(flow.AddMaskedImage(ColorFrame(3), mask, 0));
  const cv::Mat& scaled = flow.QueuedFrame(0).mask;
  ASSERT_EQ(scaled.size(), cv::Size(320, 240));
  EXPECT_EQ(scaled.at<uint8_t>(100, 100), 0);
  EXPECT_EQ(scaled.at<uint8_t>(100, 200), 255);
  // The next frame without a mask has none.
  ASSERT_TRUE(flow.AddImage(ColorFrame(3, 2), 1));
  EXPECT_TRUE(flow.QueuedFrame(0).mask.empty());
}

TEST(RegionFlowComputationIntakeTest, LegacyHeaderAndTinyImageAndPyramid) {
  Options options;
  options.set_image_format(Options::FORMAT_GRAYSCALE);
  RegionFlowComputation flow(options, 640, 480);
  cv::Mat grey = GreyFrame();
  IplImage header = cvIplImage(grey);
  ASSERT_TRUE(flow.AddImage(&header, 5));
  const FrameTrackingData& data = flow.QueuedFrame(0);
  EXPECT_EQ(data.tiny_image.size(), cv::Size(20, 20));
  EXPECT_EQ(data.num_pyramid_levels, flow.pyramid_levels());
  // Image and derivative per level.
  EXPECT_EQ(static_cast<int>(data.pyramid.size()), 2 * (flow.pyramid_levels() + 1));
  EXPECT_EQ(data.frame.data, data.extraction_pyramid[0].data);

  // A frame smaller than the tracking window still builds its base level.
  RegionFlowComputation tiny(options, 4, 4);
  ASSERT_TRUE(tiny.AddImage(cv::Mat(4, 4, CV_8UC1, cv::Scalar(9)), 0));
  EXPECT_LE(tiny.QueuedFrame(0).num_pyramid_levels, tiny.pyramid_levels());
  EXPECT_FALSE(tiny.QueuedFrame(0).pyramid.empty());
}

TEST(RegionFlowComputationIntakeTest, InitialTransforms) {
  Options multi;
  multi.mutable_tracking_options()->set_tracking_policy(TrackingOptions::POLICY_MULTI_FRAME);
  multi.mutable_tracking_options()->set_multi_frames_to_track(2);
  multi.set_image_format(Options::FORMAT_GRAYSCALE);
  RegionFlowComputation flow(multi, 64, 48);
  Homography almost;
  almost.set_h_02(1e-7f);
  EXPECT_TRUE(flow.AddImage(cv::Mat(48, 64, CV_8UC1, cv::Scalar(1)), 0, almost));
  EXPECT_EQ(flow.QueuedFrame(0).initial_transform, nullptr);
  Homography shift;
  shift.set_h_02(4);
  EXPECT_DEATH(flow.AddImage(cv::Mat(48, 64, CV_8UC1, cv::Scalar(1)), 1, shift),
               "Initial transform is not supported for multi frame tracking");

  Options scaled;
  scaled.set_downsample_mode(Options::DOWNSAMPLE_BY_FACTOR);
  scaled.set_image_format(Options::FORMAT_GRAYSCALE);
  RegionFlowComputation half(scaled, 64, 48);
  ASSERT_TRUE(half.AddImage(cv::Mat(48, 64, CV_8UC1, cv::Scalar(1)), 0, shift));
  ASSERT_NE(half.QueuedFrame(0).initial_transform, nullptr);
  EXPECT_FLOAT_EQ(half.QueuedFrame(0).initial_transform->h_02(), 2.0f);
  EXPECT_FLOAT_EQ(half.QueuedFrame(0).initial_transform->h_00(), 1.0f);
}

// ---------------------------------------------------------------------------------------
// Retrieval and the block view.

TEST(RegionFlowComputationDeathTest, RetrievalContracts) {
  Options options;
  options.set_image_format(Options::FORMAT_GRAYSCALE);
  RegionFlowComputation flow(options, 64, 48);
  EXPECT_DEATH(flow.RetrieveRegionFlowFeatureList(false, false, nullptr, nullptr),
               "region_flow_results_.size\\(\\) > track_index");
  ASSERT_TRUE(flow.AddImage(cv::Mat(48, 64, CV_8UC1, cv::Scalar(1)), 0));
  EXPECT_DEATH(flow.RetrieveRegionFlowFeatureList(1, false, false, nullptr, nullptr),
               "region_flow_results_.size\\(\\) > track_index");
  EXPECT_DEATH(flow.RetrieveRegionFlowFeatureList(false, true, nullptr, nullptr),
               "Set compute_feature_descriptor also if setting compute_match_descriptor");
  EXPECT_DEATH(flow.RetrieveRegionFlowFeatureList(true, false, nullptr, nullptr),
               "curr_color_image != nullptr");
  const cv::Mat grey(48, 64, CV_8UC1);
  EXPECT_DEATH(flow.RetrieveRegionFlowFeatureList(true, false, &grey, nullptr),
               "3 == curr_color_image->channels\\(\\)");
  ASSERT_NE(flow.RetrieveRegionFlowFeatureList(false, false, nullptr, nullptr), nullptr);
  EXPECT_DEATH(flow.RetrieveRegionFlowFeatureList(false, false, nullptr, nullptr),
               "Check failed: region_flow_results_\\[track_index\\].get\\(\\) \n");
  // A negative index is refused like one past the end.
  EXPECT_DEATH(flow.RetrieveRegionFlowFeatureList(-1, false, false, nullptr, nullptr),
               "Check failed: region_flow_results_.size\\(\\) > track_index \n");
  ASSERT_TRUE(flow.AddImage(cv::Mat(48, 64, CV_8UC1, cv::Scalar(1)), 1));
  EXPECT_NE(flow.RetrieveRegionFlow(), nullptr);
}

TEST(RegionFlowFrameTest, FeaturesGroupedByBlock) {
  RegionFlowFeatureList list;
  list.set_frame_width(640);
  list.set_frame_height(480);
  list.set_blur_score(3.5f);
  list.set_unstable(true);
  auto add = [&](float x, float y, float dx, float dy) {
    RegionFlowFeature* f = list.add_feature();
    f->set_x(x);
    f->set_y(y);
    f->set_dx(dx);
    f->set_dy(dy);
  };
  add(10, 10, 1, 2);
  add(30, 50, 3, 4);
  add(639, 479, 5, 6);     // last block
  add(5000, -20, 7, 8);    // off the frame: nearest block, never past the grid
  add(NAN, 10, 0, 0);      // NaN: first column
  RegionFlowFrame frame;
  // 160 × 120 halved once: 80 × 60 blocks, 8 × 8 grid.
  BuildRegionFlowFrame(list, 160, 120, 2, &frame);
  EXPECT_EQ(frame.block_descriptor().block_width(), 80);
  EXPECT_EQ(frame.block_descriptor().block_height(), 60);
  EXPECT_EQ(frame.block_descriptor().num_blocks_x(), 8);
  EXPECT_EQ(frame.block_descriptor().num_blocks_y(), 8);
  ASSERT_EQ(frame.region_flow_size(), 64);
  EXPECT_EQ(frame.num_total_features(), 5);
  EXPECT_TRUE(frame.unstable());
  EXPECT_FLOAT_EQ(frame.blur_score(), 3.5f);
  const auto& first = frame.region_flow(0);
  ASSERT_EQ(first.feature_size(), 3);
  EXPECT_EQ(frame.region_flow(63).feature_size(), 1);
  EXPECT_EQ(frame.region_flow(7).feature_size(), 1);
  EXPECT_FLOAT_EQ(frame.region_flow(63).flow_x(), 5);
  EXPECT_FLOAT_EQ(frame.region_flow(63).centroid_y(), 479);
  // An empty region has means 0.
  EXPECT_EQ(frame.region_flow(20).feature_size(), 0);
  EXPECT_EQ(frame.region_flow(20).centroid_x(), 0);
  EXPECT_EQ(frame.region_flow(20).flow_y(), 0);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(frame.region_flow(i).region_id(), i);
}

}  // namespace
}  // namespace stabilization
}  // namespace video
