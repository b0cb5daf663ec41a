/*
 * Turns a stream of frames into lists of feature motion between the newest frame and the ones
 * before it. Construction fixes the working size first, because the buffers, pyramid depth and
 * block sizes derive from it. Each accepted frame is converted to grey at that size, stored with
 * its pyramid in a bounded queue of reusable records, and tracked against earlier records in the
 * configured direction. The lists land in region_flow_results_, where entry i belongs to the pair
 * i + 1 frames apart. The retrieve calls move a list out, so each one can be taken once, after the
 * frame was added and before the next accepted frame replaces it.
 */
#include "motion/region_flow_computation.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "base/logging.h"

namespace video {
namespace stabilization {
namespace {

using Options = RegionFlowComputationOptions;

// Sets the six gain and bias bounds of a preset.
void ApplyGainBoundsPreset(Options* options) {
  struct Bounds {
    float min_inlier_fraction, min_inlier_weight, lower_gain, upper_gain, lower_bias,
        upper_bias;
  };
  Bounds bounds;
  switch (options->gain_bounds_preset()) {
    case Options::GAIN_BOUNDS_TIGHT:
      bounds = {0.6f, 0.2f, 0.8f, 1.2f, -0.2f, 0.2f};
      break;
    case Options::GAIN_BOUNDS_LOOSE:
      bounds = {0.6f, 0.15f, 0.33f, 3.0f, -0.5f, 0.5f};
      break;
    case Options::GAIN_BOUNDS_WIDE:
      bounds = {0.6f, 0.1f, 0.4f, 2.5f, -0.6f, 0.6f};
      break;
    // Without one of the three presets the bounds set by the caller stay as they are.
    default:
      return;
  }
  auto* b = options->mutable_gain_bias_bounds();
  // Clearing first puts any other field of the message back to its default, so a preset does not
  // mix with earlier settings.
  b->Clear();
  b->set_min_inlier_fraction(bounds.min_inlier_fraction);
  b->set_min_inlier_weight(bounds.min_inlier_weight);
  b->set_lower_gain(bounds.lower_gain);
  b->set_upper_gain(bounds.upper_gain);
  b->set_lower_bias(bounds.lower_bias);
  b->set_upper_bias(bounds.upper_bias);
}

// Compares eight entries with those of a default-constructed Homography, each within 1e-6. The
// AddImage overloads without a transform pass such a default, which is how AddImageAndTrack
// recognises that none was given.
bool IsIdentity(const Homography& h) {
  const Homography identity;
  const float a[8] = {h.h_00(), h.h_01(), h.h_02(), h.h_10(),
                      h.h_11(), h.h_12(), h.h_20(), h.h_21()};
  const float b[8] = {identity.h_00(), identity.h_01(), identity.h_02(), identity.h_10(),
                      identity.h_11(), identity.h_12(), identity.h_20(), identity.h_21()};
  for (int i = 0; i < 8; ++i) {
    if (std::fabs(a[i] - b[i]) > 1e-6f) return false;
  }
  return true;
}

// What a colour format needs: its channel count, the OpenCV conversion to grey and the error
// logged for a frame with another count.
struct ColorRule {
  int channels;
  int code;
  const char* error;
};

// RGB is the default case, so a greyscale format would also get the RGB rule; callers handle
// greyscale before they ask.
ColorRule ColorRuleFor(RegionFlowComputationOptions::ImageFormat format) {
  switch (format) {
    case Options::FORMAT_RGBA:
      return {4, cv::COLOR_RGBA2GRAY, "Expecting 4 channel input for RGBA."};
    case Options::FORMAT_BGR:
      return {3, cv::COLOR_BGR2GRAY, "Expecting 3 channel input for BGR."};
    case Options::FORMAT_BGRA:
      return {4, cv::COLOR_BGRA2GRAY, "Expecting 4 channel input for BGRA."};
    default:
      return {3, cv::COLOR_RGB2GRAY, "Expecting 3 channel input for RGB."};
  }
}

}  // namespace

// Sorts the features into a grid of the finest blocks, one region per block in row-major order,
// then stores the mean position and mean motion of each region. The block size passed in is that
// of the coarsest level.
void BuildRegionFlowFrame(const RegionFlowFeatureList& list, int block_width,
                          int block_height, int block_levels, RegionFlowFrame* frame) {
  CHECK(frame != nullptr);
  CHECK(block_width > 0 && block_height > 0);
  frame->set_num_total_features(list.feature_size());
  frame->set_unstable(list.unstable());
  if (list.has_blur_score()) frame->set_blur_score(list.blur_score());
  frame->set_frame_width(list.frame_width());
  frame->set_frame_height(list.frame_height());

  // Halves the block once per level after the first, rounding up so that it never reaches 0: a
  // width of 15 with 3 levels becomes 8, then 4.
  for (int level = 1; level < block_levels; ++level) {
    block_width = (block_width + 1) / 2;
    block_height = (block_height + 1) / 2;
  }
  // Rounds up so that a partial block at the right or bottom edge counts: 640 pixels in blocks of
  // 50 give 13 blocks.
  const int num_blocks_x = (list.frame_width() + block_width - 1) / block_width;
  const int num_blocks_y = (list.frame_height() + block_height - 1) / block_height;
  auto* descriptor = frame->mutable_block_descriptor();
  descriptor->set_block_width(block_width);
  descriptor->set_block_height(block_height);
  descriptor->set_num_blocks_x(num_blocks_x);
  descriptor->set_num_blocks_y(num_blocks_y);

  // A list with a frame side of 0 would give no blocks. The descriptor keeps that 0, but the grid
  // has at least one region so that each feature has somewhere to go.
  const int grid_x = std::max(num_blocks_x, 1);
  const int grid_y = std::max(num_blocks_y, 1);
  const int num_regions = grid_x * grid_y;
  // Regions are added in index order, so the id equals the position that the feature loop computes
  // as by * grid_x + bx.
  for (int r = 0; r < num_regions; ++r) frame->add_region_flow()->set_region_id(r);
  for (const RegionFlowFeature& feature : list.feature()) {
    // Positions off the frame (or NaN) go to the nearest block instead of past the grid.
    const float x = std::isfinite(feature.x()) ? feature.x() : 0.0f;
    const float y = std::isfinite(feature.y()) ? feature.y() : 0.0f;
    // The inner clamp comes before the cast because converting a float outside the range of int is
    // undefined; the outer one keeps the block inside the grid.
    const int bx = std::clamp(static_cast<int>(std::clamp(x, 0.0f, 1e9f)) / block_width, 0,
                              grid_x - 1);
    const int by = std::clamp(static_cast<int>(std::clamp(y, 0.0f, 1e9f)) / block_height, 0,
                              grid_y - 1);
    const int index = std::min(by * grid_x + bx, num_regions - 1);
    *frame->mutable_region_flow(index)->add_feature() = feature;
  }
  for (RegionFlowFrame::RegionFlow& region : *frame->mutable_region_flow()) {
    const int n = region.feature_size();
    if (n == 0) {
      // An empty region has means 0, not 0 / 0.
      region.set_centroid_x(0);
      region.set_centroid_y(0);
      region.set_flow_x(0);
      region.set_flow_y(0);
      continue;
    }
    // Sums are kept in double so that large regions lose little precision before the division.
    double sx = 0, sy = 0, sdx = 0, sdy = 0;
    for (const RegionFlowFeature& f : region.feature()) {
      sx += f.x();
      sy += f.y();
      sdx += f.dx();
      sdy += f.dy();
    }
    region.set_centroid_x(static_cast<float>(sx / n));
    region.set_centroid_y(static_cast<float>(sy / n));
    region.set_flow_x(static_cast<float>(sdx / n));
    region.set_flow_y(static_cast<float>(sdy / n));
  }
}

// ---------------------------------------------------------------------------------------
// FrameTrackingData

FrameTrackingData::FrameTrackingData(int width, int height, int extraction_levels,
                                     bool use_pyramid_tracking)
    : use_pyramid_tracking(use_pyramid_tracking) {
  // Level 0 must exist, because the frame member is taken from it below.
  CHECK_GE(extraction_levels, 1);
  extraction_pyramid.reserve(extraction_levels);
  int w = width;
  int h = height;
  for (int level = 0; level < extraction_levels; ++level) {
    extraction_pyramid.emplace_back(h, w, CV_8UC1);
    // Sides are halved rounding up, so a side of 135 gives levels of 135, 68 and 34 and no level
    // becomes empty.
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  // Copying a cv::Mat shares its pixels, so writing a grey image of the same size and type into
  // frame also fills level 0 of the extraction pyramid. A step that reallocated frame would break
  // this link.
  frame = extraction_pyramid[0];
}

// Empties the parallel feature arrays together, since an entry in one belongs to the same index in
// the others. A null source tells the backward tracking loop that this frame has no positions to
// pass on.
void FrameTrackingData::ResetFeatures() {
  features.clear();
  feature_source_ids.clear();
  corner_responses.clear();
  track_ids.clear();
  if (neighborhoods != nullptr) neighborhoods->clear();
  source = nullptr;
  features_initialized = false;
  num_times_tracked = 0;
  // The value -1 cannot be confused with a real count of 0 inliers.
  num_first_inliers = -1;
  num_inliers = -1;
}

// Prepares a new or recycled record for another frame. The grey frame and the extraction pyramid
// keep their buffers, which InitFrame overwrites.
void FrameTrackingData::Reset(int new_frame_num, int64_t new_timestamp) {
  frame_num = new_frame_num;
  timestamp = new_timestamp;
  num_pyramid_levels = 0;
  ResetFeatures();
  neighborhoods.reset();
  initial_transform.reset();
  // InitFrame writes a mask only when one is given, so without this release a recycled record
  // would apply the mask of an older frame.
  mask.release();
  keypoints.clear();
  keypoints_computed = false;
  // A recycled record starts like a new one, so no older frame's value is read back.
  tiny_image_difference = 0;
}

void FrameTrackingData::BuildPyramid(int levels, int window_side) {
  // OpenCV needs a window larger than 2 pixels here. TrackingWindowSide supplies the value, and a
  // level count of 0 keeps just the full-size frame.
  CHECK_GE(window_side, 3);
  CHECK_GE(levels, 0);
  // Both back ends of OpenCV keep the pyramid with derivatives; the legacy configuration
  // builds it for its own window.
  // OpenCV stops early on levels smaller than the window; keep the count it built.
  num_pyramid_levels = cv::buildOpticalFlowPyramid(
      frame, pyramid, cv::Size(window_side, window_side), levels, /*withDerivatives=*/true,
      cv::BORDER_REFLECT_101, cv::BORDER_CONSTANT, /*tryReuseInputImage=*/true);
}

// ---------------------------------------------------------------------------------------
// Construction

RegionFlowComputation::RegionFlowComputation(const RegionFlowComputationOptions& options,
                                             int frame_width, int frame_height)
    : options_(options), frame_width_(frame_width), frame_height_(frame_height) {
  const TrackingOptions& tracking = options_.tracking_options();
  // The separate tracker object is created for this implementation alone. It is set up for a
  // single pyramid level and starts from a given initial flow.
  if (tracking.klt_tracker_implementation() == TrackingOptions::KLT_NEON) {
    LOG(INFO) << "Instantiating and using NEON optimized non-OpenCV KLT.";
    KltTracker::Config config;
    config.max_iterations = tracking.tracking_iterations();
    config.min_eig_threshold = 1e-4f;
    config.stop_epsilon = 0.1f;
    config.use_initial_flow = true;
    config.num_pyramid_levels = 1;
    klt_tracker_ = std::make_unique<KltTracker>(config);
  }

  // Works on the member copy, so the options object of the caller is not changed.
  ApplyGainBoundsPreset(&options_);

  // CONSECUTIVELY describes how to track, forward with a backward retry, and not a direction a
  // list can have. As an output direction it would differ from both real ones, and
  // AddImageAndTrack would invert every flow.
  CHECK(tracking.output_flow_direction() != TrackingOptions::CONSECUTIVELY)
      << "Output direction must be either set to FORWARD or BACKWARD.";

  // Replaces frame_width_ and frame_height_ by the working size; the buffers allocated below
  // depend on it.
  ComputeWorkingSize(frame_width, frame_height);

  switch (options_.image_format()) {
    case Options::FORMAT_RGB:
    case Options::FORMAT_BGR:
      scaled_color_frame_ = std::make_unique<cv::Mat>(frame_height_, frame_width_, CV_8UC3);
      break;
    case Options::FORMAT_RGBA:
    case Options::FORMAT_BGRA:
      scaled_color_frame_ = std::make_unique<cv::Mat>(frame_height_, frame_width_, CV_8UC4);
      break;
    // A greyscale format leaves the colour buffer null, and InitFrame uses that to refuse colour
    // frames when it downsamples.
    default:
      break;
  }

  // ComputeBlurMask checks for these three buffers, so the blur score can't be switched on without
  // them.
  if (options_.compute_blur_score()) {
    blur_tmp_1_ = std::make_unique<cv::Mat>(frame_height_, frame_width_, CV_32FC1);
    blur_tmp_2_ = std::make_unique<cv::Mat>(frame_height_, frame_width_, CV_32FC1);
    blur_mask_ = std::make_unique<cv::Mat>(frame_height_, frame_width_, CV_8UC1);
  }

  max_long_track_length_ = 1;
  // frames_to_track_ sets both the number of result lists per frame and the queue length, which is
  // one more than it.
  switch (tracking.tracking_policy()) {
    case TrackingOptions::POLICY_MULTI_FRAME:
      CHECK_GT(options_.tracking_options().multi_frames_to_track(), 0);
      frames_to_track_ = tracking.multi_frames_to_track();
      break;
    case TrackingOptions::POLICY_LONG_TRACKS:
      if (tracking.multi_frames_to_track() > 1) {
        LOG(ERROR) << "TrackingOptions::multi_frames_to_track is > 1, "
                   << "but tracking_policy is set to POLICY_LONG_TRACKS. "
                   << "Use TrackingOptions::long_tracks_max_frames to set "
                   << "length of long feature tracks.";
      }
      // AddImageAndTrack carries long tracks on in its FORWARD case alone, so another direction
      // would leave them unused. The output direction is applied separately, by inverting the
      // flow.
      if (tracking.internal_tracking_direction() != TrackingOptions::FORWARD) {
        LOG(ERROR) << "Long tracks are only supported if tracking direction "
                   << "is set to FORWARD. Adjusting direction to FORWARD. "
                   << "This does not affect the expected "
                   << "output_flow_direction";
        options_.mutable_tracking_options()->set_internal_tracking_direction(
            TrackingOptions::FORWARD);
      }
      // Long tracks also compare just neighbouring frames; their length comes from features kept
      // in long_track_data_ from one frame to the next.
      frames_to_track_ = 1;
      max_long_track_length_ = tracking.long_tracks_max_frames();
      long_track_data_ = std::make_unique<LongTrackData>();
      break;
    default:  // POLICY_SINGLE_FRAME
      if (tracking.multi_frames_to_track() > 1) {
        LOG(ERROR) << "TrackingOptions::multi_frames_to_track is > 1, "
                   << "but tracking_policy is set to POLICY_SINGLE_FRAME. "
                   << "Consider using POLICY_MULTI_FRAME instead.";
      }
      frames_to_track_ = 1;
      break;
  }

  use_pyramid_tracking_ = tracking.use_pyramid_tracking();
  if (options_.gain_correction()) {
    // The verification option counts only when long tracks are in use, so with another policy it
    // does not conflict with gain correction.
    const bool verify_long_features =
        long_track_data_ != nullptr && options_.verify_long_features();
    if (verify_long_features) {
      LOG(FATAL) << "Check failed: !options_.gain_correction() || !IsVerifyLongFeatures() "
                 << "Gain correction mode with verification of long features is not "
                 << "supported.";
    }
    gain_image_ = std::make_unique<cv::Mat>(frame_height_, frame_width_, CV_8UC1);
  }

  extraction_levels_ = tracking.extraction_levels();
  if (tracking.min_extraction_level_size() > 0) {
    // Counts the halvings from the longer side to the minimum size, plus the full-size level. For
    // 640 and 40, log2(16) is 4 and the result is 5 levels: 640, 320, 160, 80, 40. Subtracting
    // 0.01 keeps a tiny rounding excess from adding a level.
    extraction_levels_ = static_cast<int>(
        std::ceil(std::log2(static_cast<double>(std::max(frame_width_, frame_height_)) /
                            tracking.min_extraction_level_size()) -
                  0.01) +
        1);
  }
  // A frame smaller than the minimum size can give 0 or less: sides of 20 against 40 give -1 + 1 =
  // 0. FrameTrackingData requires at least one level.
  extraction_levels_ = std::max(extraction_levels_, 1);
  VLOG(1) << "Feature extraction will be done over " << extraction_levels_
          << " levels, starting at size (width, height): (" << frame_width_ << ", "
          << frame_height_ << ")";

  feature_tmp_image_1_ = std::make_unique<cv::Mat>(frame_height_, frame_width_, CV_32FC1);
  feature_tmp_image_2_ = std::make_unique<cv::Mat>(frame_height_, frame_width_, CV_32FC1);

  max_features_ = tracking.max_features();
  // The largest motion to follow is a fraction of the working diagonal, so the pyramid depth
  // adapts to the frame size.
  pyramid_levels_ = PyramidLevels(
      std::hypot(static_cast<float>(frame_width_), static_cast<float>(frame_height_)) *
      tracking.tracking_distance_fraction());
  VLOG(1) << "Using pyramid levels: " << pyramid_levels_;

  const float block_size = options_.flow_block_size();
  CHECK(block_size > 0) << "Need positive block size";
  // Below 1 the size is a fraction of the input frame: 0.25 on 640 x 480 gives blocks of 160 x
  // 120. Input size is used, not working size, because the feature lists state their frame size in
  // input pixels.
  if (block_size < 1.0f) {
    block_width_ = std::max(1, static_cast<int>(block_size * input_width_));
    block_height_ = std::max(1, static_cast<int>(block_size * input_height_));
  } else {
    block_width_ = std::max(1, static_cast<int>(block_size));
    block_height_ = std::max(1, static_cast<int>(block_size));
  }
  const double block_side = std::max(block_width_, block_height_);
  // Counts how often the longer block side can be halved before it drops below the minimum, plus
  // one. A side of 160 with a minimum of 16 gives floor(3.32 + 1) = 4 levels: 160, 80, 40, 20. At
  // least 2 levels are kept, even if the finer one is then below the minimum.
  block_levels_ = std::max(
      2, static_cast<int>(std::floor((std::log(static_cast<double>(
                                          options_.flow_min_block_size())) -
                                      std::log(block_side)) /
                                         -std::log(2.0) +
                                     1)));

  Reset();
}

// Derives the downsampling scale from the selected mode, then the working size from the scale. The
// input size is kept beside it, to check incoming frames and to label the results.
void RegionFlowComputation::ComputeWorkingSize(int width, int height) {
  CHECK(width > 0 && height > 0) << "The input frame size must be positive, got " << width
                                 << " x " << height;
  input_width_ = width;
  input_height_ = height;
  downsample_scale_ = 1.0f;
  use_downsampling_ = options_.downsample_mode() != Options::DOWNSAMPLE_NONE;
  switch (options_.downsample_mode()) {
    case Options::DOWNSAMPLE_TO_MAX_SIZE:
    case Options::DOWNSAMPLE_TO_MIN_SIZE: {
      const int d = options_.downsample_mode() == Options::DOWNSAMPLE_TO_MAX_SIZE
                        ? std::max(width, height)
                        : std::min(width, height);
      // Allows an excess of 3% before shrinking. With a target of 480 a side of 494 stays at scale
      // 1, while 495 exceeds 494.4 and gives about 1.03.
      if (options_.downsampling_size() * 1.03f < d) {
        downsample_scale_ = static_cast<float>(d) / options_.downsampling_size();
        // A side of 1080 against a target of 480 gives 2.25, which becomes 2, so the working side
        // is 540 and not the target itself.
        if (options_.round_downsample_factor()) {
          downsample_scale_ = std::round(downsample_scale_);
        }
      }
      break;
    }
    case Options::DOWNSAMPLE_BY_FACTOR:
    case Options::DOWNSAMPLE_TO_INPUT_SIZE:
      // Both modes divide the constructor size by the factor. They differ at intake, where
      // DOWNSAMPLE_TO_INPUT_SIZE expects frames that already have the working size. The comparison
      // also refuses NaN.
      CHECK(options_.downsample_factor() >= 1);
      downsample_scale_ = options_.downsample_factor();
      break;
    case Options::DOWNSAMPLE_BY_SCHEDULE: {
      // The product is formed in 64 bits because large sides could overflow an int.
      const int64_t area = static_cast<int64_t>(width) * height;
      const auto& schedule = options_.downsample_schedule();
      // The bounds are inclusive pixel counts, so the shape of the frame does not matter: 640 x
      // 360 is 230400 and takes the first factor, 1280 x 720 is 921600 and takes the third.
      if (area <= 237312) {
        downsample_scale_ = schedule.downsample_factor_360p();
      } else if (area <= 421888) {
        downsample_scale_ = schedule.downsample_factor_480p();
      } else if (area <= 949248) {
        downsample_scale_ = schedule.downsample_factor_720p();
      } else {
        downsample_scale_ = schedule.downsample_factor_1080p();
      }
      break;
    }
    default:
      break;
  }
  // A scale that is not positive and finite (a schedule factor of 0, or a rounded factor
  // of 0) would divide by zero below.
  CHECK(std::isfinite(downsample_scale_) && downsample_scale_ > 0)
      << "The downsampling scale must be positive, got " << downsample_scale_;
  // The sizes stay in double until the range check has passed, since casting an oversized value to
  // int would be undefined.
  const double working_width = std::round(width / static_cast<double>(downsample_scale_));
  const double working_height = std::round(height / static_cast<double>(downsample_scale_));
  // A working side of 0 has no pyramid and no log2; refuse it here.
  CHECK(working_width >= 1 && working_height >= 1 && working_width < (1 << 30) &&
        working_height < (1 << 30))
      << "The working frame size must be at least 1 x 1, got " << working_width << " x "
      << working_height << " for input " << width << " x " << height
      << " and downsampling scale " << downsample_scale_;
  frame_width_ = static_cast<int>(working_width);
  frame_height_ = static_cast<int>(working_height);
  // Makes both sides even by adding a pixel: 1001 at scale 2 rounds to 501 and becomes 502.
  // DOWNSAMPLE_TO_INPUT_SIZE is left out because its frames must match the computed size exactly.
  if (use_downsampling_ && options_.downsample_mode() != Options::DOWNSAMPLE_TO_INPUT_SIZE) {
    if (frame_width_ % 2 != 0) ++frame_width_;
    if (frame_height_ % 2 != 0) ++frame_height_;
    LOG(INFO) << "Using a downsampling scale of " << downsample_scale_;
  }
}

RegionFlowComputation::~RegionFlowComputation() = default;

// Picks enough levels for the motion to fit the window on the coarsest one, limited by the frame.
// A motion of 160 with a window of 10 gives log2(32) = 5. A shorter side of 480 allows at most 7,
// so the result is 5.
int RegionFlowComputation::PyramidLevels(float motion) const {
  // A floor of 1 keeps the logarithm away from zero and negative arguments.
  const float m = std::max(motion, 1.0f);
  const int a = static_cast<int>(
      std::ceil(std::log2(2.0f * m / options_.tracking_options().tracking_window_size())));
  const int b =
      static_cast<int>(std::log2(static_cast<float>(std::min(frame_width_, frame_height_))) - 1);
  // The frame limit is applied last, so a tiny frame can get 1 level although the motion asks for
  // at least 2. The result is never below 1.
  return std::min(std::max(a, 2), std::max(b, 1));
}

// With pyramid tracking the option acts as a radius, so 10 gives a side of 21. Otherwise it is the
// side itself, raised to the 3 that BuildPyramid demands.
int RegionFlowComputation::TrackingWindowSide() const {
  const int w = options_.tracking_options().tracking_window_size();
  return use_pyramid_tracking_ ? 2 * w + 1 : std::max(w, 3);
}

// ---------------------------------------------------------------------------------------
// Public operations

bool RegionFlowComputation::AddImage(const cv::Mat& source, int64_t timestamp) {
  return AddImageAndTrack(source, cv::Mat(), timestamp, Homography());
}

bool RegionFlowComputation::AddImage(const cv::Mat& source, int64_t timestamp,
                                     const Homography& initial_transform) {
  return AddImageAndTrack(source, cv::Mat(), timestamp, initial_transform);
}

bool RegionFlowComputation::AddImage(const IplImage* source, int64_t timestamp) {
  if (source == nullptr) {
    // The conversion would dereference a null header; a bad frame returns false instead.
    LOG(ERROR) << "Null image header given.";
    return false;
  }
  // Wraps the pixels without copying them. They must stay valid during the call, in which
  // InitFrame writes its own converted copy.
  return AddImage(cv::cvarrToMat(source, /*copyData=*/false, /*allowND=*/true), timestamp);
}

bool RegionFlowComputation::AddMaskedImage(const cv::Mat& source, const cv::Mat& source_mask,
                                           int64_t timestamp) {
  return AddImageAndTrack(source, source_mask, timestamp, Homography());
}

std::unique_ptr<RegionFlowFrame> RegionFlowComputation::RetrieveRegionFlow() {
  // Index 0 is the pair of the newest frame and the one directly before it.
  return RetrieveRegionFlow(0);
}

std::unique_ptr<RegionFlowFeatureList> RegionFlowComputation::RetrieveRegionFlowFeatureList(
    bool compute_feature_descriptor, bool compute_match_descriptor,
    const cv::Mat* curr_color_image, const cv::Mat* prev_color_image) {
  return RetrieveRegionFlowFeatureList(0, compute_feature_descriptor, compute_match_descriptor,
                                       curr_color_image, prev_color_image);
}

std::unique_ptr<RegionFlowFeatureList> RegionFlowComputation::RetrieveRegionFlowFeatureList(
    int track_index, bool compute_feature_descriptor, bool compute_match_descriptor,
    const cv::Mat* curr_color_image, const cv::Mat* prev_color_image) {
  cv::Mat curr;
  cv::Mat prev;
  // Copies just the matrix headers, which share pixels with the images of the caller. A null
  // argument is passed on as null, so the check for a missing image still works.
  if (curr_color_image != nullptr) curr = *curr_color_image;
  if (prev_color_image != nullptr) prev = *prev_color_image;
  return RetrieveRegionFlowFeatureListImpl(track_index, compute_feature_descriptor,
                                           compute_match_descriptor,
                                           curr_color_image != nullptr ? &curr : nullptr,
                                           prev_color_image != nullptr ? &prev : nullptr);
}

// Takes the feature list out of the results to build the region view, so the same index can't be
// retrieved as a feature list afterwards.
std::unique_ptr<RegionFlowFrame> RegionFlowComputation::RetrieveRegionFlow(int track_index) {
  std::unique_ptr<RegionFlowFeatureList> list =
      RetrieveRegionFlowFeatureListImpl(track_index, false, false, nullptr, nullptr);
  auto frame = std::make_unique<RegionFlowFrame>();
  BuildRegionFlowFrame(*list, block_width_, block_height_, block_levels_, frame.get());
  return frame;
}

// With frame_num_ at 0 and an empty queue the next image counts as a first frame again and has no
// partner to be tracked against, unless synthetic flow is on.
void RegionFlowComputation::Reset() {
  frame_num_ = 0;
  data_queue_.clear();
  recent_motion_magnitudes_.clear();
}

// Hands over one list and, if asked, adds patch descriptors to it first. Matching descriptors need
// the previous colour image and can't be had without the feature descriptors.
std::unique_ptr<RegionFlowFeatureList> RegionFlowComputation::RetrieveRegionFlowFeatureListImpl(
    int track_index, bool compute_feature_descriptor, bool compute_match_descriptor,
    const cv::Mat* curr_color_image, const cv::Mat* prev_color_image) {
  // A negative index is refused with the same text: it would read before the results.
  if (track_index < 0 || static_cast<int>(region_flow_results_.size()) <= track_index) {
    LOG(FATAL) << "Check failed: region_flow_results_.size() > track_index ";
  }
  // The move below leaves a null entry behind, so retrieving the same index twice for one frame
  // stops here.
  CHECK(region_flow_results_[track_index].get());
  std::unique_ptr<RegionFlowFeatureList> list = std::move(region_flow_results_[track_index]);
  if (compute_feature_descriptor) {
    CHECK(curr_color_image != nullptr);
    CHECK_EQ(3, curr_color_image->channels());
    if (compute_match_descriptor) {
      CHECK(prev_color_image != nullptr);
      CHECK_EQ(3, prev_color_image->channels());
    }
    // A previous image given without asking for match descriptors is ignored.
    ComputePatchDescriptors(*curr_color_image,
                            compute_match_descriptor ? prev_color_image : nullptr,
                            options_.patch_descriptor_radius(), list.get());
  }
  if (compute_match_descriptor && !compute_feature_descriptor) {
    LOG(FATAL) << "Check failed: !compute_match_descriptor "
               << "Set compute_feature_descriptor also "
               << "if setting compute_match_descriptor";
  }
  return list;
}

// ---------------------------------------------------------------------------------------
// Frame intake

int RegionFlowComputation::QueueIndex(int relative_index) const {
  return QueueIndex(relative_index, "index");
}

// Turns a position relative to the newest frame into a queue index: 0 is the newest, -1 the one
// before. With 3 queued frames, -2 gives 0, while -3 and 1 are fatal. The name goes into the
// message, so a caller with two indices can tell which was bad.
int RegionFlowComputation::QueueIndex(int relative_index, const char* name) const {
  const int size = static_cast<int>(data_queue_.size());
  const int index = size - 1 + relative_index;
  if (index < 0) {
    LOG(FATAL) << "Check failed: " << name << " >= 0 (" << index << " vs. 0)";
  }
  if (index >= size) {
    LOG(FATAL) << "Check failed: " << name << " < data_queue_.size() (" << index << " vs. "
               << size << ")";
  }
  return index;
}

const FrameTrackingData& RegionFlowComputation::QueuedFrame(int relative_index) const {
  return *data_queue_[QueueIndex(relative_index)];
}

FrameTrackingData* RegionFlowComputation::MutableQueuedFrame(int relative_index) {
  return data_queue_[QueueIndex(relative_index)].get();
}

// Checks the input, takes a queue record, prepares the frame in it, and then tracks it against
// earlier records. A refused frame returns false and does not advance frame_num_.
bool RegionFlowComputation::AddImageAndTrack(const cv::Mat& source, const cv::Mat& source_mask,
                                             int64_t timestamp,
                                             const Homography& initial_transform) {
  VLOG(1) << "Processing frame " << frame_num_ << " at " << timestamp;
  if (options_.downsample_mode() == Options::DOWNSAMPLE_TO_INPUT_SIZE) {
    if (source.cols != frame_width_ || source.rows != frame_height_) {
      LOG(ERROR) << "Source input dimensions incompatible with "
                 << "DOWNSAMPLE_TO_INPUT_SIZE. frame_width_: " << frame_width_
                 << ", source.cols: " << source.cols << ", frame_height_: " << frame_height_
                 << ", source.rows: " << source.rows;
      return false;
    }
    if (!source_mask.empty() &&
        (source_mask.cols != frame_width_ || source_mask.rows != frame_height_)) {
      LOG(ERROR) << "Input mask dimensions incompatible with "
                 << "DOWNSAMPLE_TO_INPUT_SIZE";
      return false;
    }
  } else {
    // Frames arrive at the constructor size here and are reduced later, in InitFrame.
    if (source.cols != input_width_ || source.rows != input_height_) {
      LOG(ERROR) << "Source input dimensions differ from those specified "
                 << "in the constructor";
      return false;
    }
    if (!source_mask.empty() &&
        (source_mask.cols != input_width_ || source_mask.rows != input_height_)) {
      LOG(ERROR) << "Input mask dimensions incompatible with those "
                 << "specified in the constructor";
      return false;
    }
  }
  // OpenCV would throw on other depths or a multi-channel mask; refuse them here.
  if (source.depth() != CV_8U || source.dims != 2) {
    LOG(ERROR) << "Expecting an 8-bit input frame.";
    return false;
  }
  if (!source_mask.empty() && source_mask.type() != CV_8UC1) {
    LOG(ERROR) << "Expecting an 8-bit single-channel mask.";
    return false;
  }
  // A grey frame under a colour format is refused here, before it takes a queue slot: the
  // format stays what the caller set, so colour frames (and colour descriptors) keep working.
  if (source.channels() == 1 && options_.image_format() != Options::FORMAT_GRAYSCALE) {
    LOG(ERROR) << ColorRuleFor(options_.image_format()).error;
    return false;
  }

  // The queue holds at most frames_to_track_ + 1 records. With 2 frames to track, the fourth image
  // reuses the record of the first, which saves allocating its images again. The record is moved
  // to the back before its emptied slot is popped.
  if (static_cast<int>(data_queue_.size()) > frames_to_track_) {
    data_queue_.push_back(std::move(data_queue_.front()));
    data_queue_.pop_front();
  } else {
    data_queue_.push_back(std::make_unique<FrameTrackingData>(
        frame_width_, frame_height_, extraction_levels_, use_pyramid_tracking_));
  }
  FrameTrackingData* data = data_queue_.back().get();
  // Must come before the transform is stored and the frame is initialised, because it would erase
  // both the transform and the mask.
  data->Reset(frame_num_, timestamp);

  if (!IsIdentity(initial_transform)) {
    // One transform describes a single pair of frames, so it can't serve several distances at
    // once.
    CHECK_EQ(frames_to_track_, 1) << "Initial transform is not supported "
                                  << "for multi frame tracking";
    Homography transform = initial_transform;
    // The transform is given in input pixels, while tracking runs at the working size. At a scale
    // of 2, s is 0.5, and a shift of 10 input pixels spans 5 working pixels.
    if (downsample_scale_ != 1.0f) {
      const float s = 1.0f / downsample_scale_;
      transform = ConjugateBySimilarity(
          initial_transform, LinearSimilarityAdapter::FromArgs(0, 0, s, 0));
    }
    data->initial_transform = std::make_shared<Homography>(transform);
  }

  if (!InitFrame(source, source_mask, data)) {
    LOG(ERROR) << "Could not init frame.";
    // Drop the rejected record so that the next frame is tracked against the last
    // accepted one. A recycled record's old frame is gone; the queue is one shorter.
    data_queue_.pop_back();
    return false;
  }

  // Measured before the optional smoothing below, which would weaken the corners and make the
  // frame look more blurred. The value -1 tells InitializeFeatureList to leave the score unset.
  curr_blur_score_ = options_.compute_blur_score() ? ComputeBlurScore(data->frame) : -1.0f;

  if (options_.pre_blur_sigma() > 0) {
    cv::GaussianBlur(data->frame, data->frame, cv::Size(0, 0), options_.pre_blur_sigma(),
                     options_.pre_blur_sigma(), cv::BORDER_REFLECT_101);
  }

  // Old lists are dropped only once the new frame is accepted. Every distance gets a list with its
  // header filled in, so retrieval also works for the first frame, whose lists may have no
  // features.
  region_flow_results_.clear();
  for (int k = 0; k < frames_to_track_; ++k) {
    auto list = std::make_unique<RegionFlowFeatureList>();
    InitializeFeatureList(list.get());
    region_flow_results_.push_back(std::move(list));
  }

  const bool synthetic = options_.synthetic_flow() ||
                         (frame_num_ == 0 && options_.synthetic_flow_first_frame());
  // Without synthetic flow the first frame has no partner: its lists stay empty. After a
  // rejected frame the queue may hold fewer frames than frame_num_ suggests.
  const int n = synthetic ? frames_to_track_
                          : std::min({frames_to_track_, frame_num_, queue_size() - 1});
  const TrackingOptions& tracking = options_.tracking_options();
  // True when the flow was tracked opposite to the wanted output: tracking FORWARD for a BACKWARD
  // output has to be inverted.
  const auto invert = [&tracking](TrackingOptions::FlowDirection direction) {
    return tracking.output_flow_direction() != direction;
  };
  // With 3 frames to track, the second image finds frame_num_ at 1 and two queued records. Then n
  // is 1, only result 0 is filled, and the other two lists stay empty.
  switch (tracking.internal_tracking_direction()) {
    case TrackingOptions::FORWARD:
      if (long_track_data_ != nullptr && n >= 1) {
        TrackedFeatureList output_long_features;
        // Tracks continue from the features kept by the previous call. The new ones are collected
        // in a separate list and replace the kept ones after tracking, so input and output do not
        // mix.
        const TrackedFeatureList previous = long_track_data_->retained_features();
        ComputeRegionFlow(-1, 0, synthetic, invert(TrackingOptions::FORWARD), &previous,
                          &output_long_features, region_flow_results_[0].get());
        long_track_data_->set_retained_features(std::move(output_long_features));
      } else {
        for (int k = n; k >= 1; --k) {
          ComputeRegionFlow(-k, 0, synthetic, invert(TrackingOptions::FORWARD), nullptr,
                            nullptr, region_flow_results_[k - 1].get());
        }
      }
      break;
    case TrackingOptions::BACKWARD:
      // Distances must grow here, because step k starts from the positions that step k - 1 left in
      // frame -(k - 1).
      for (int k = 1; k <= n; ++k) {
        // A previous flow that failed (no features, or reset as insufficient) leaves no
        // positions to pass on; frame -k then starts from the newest frame's positions.
        if (k > 1 && !synthetic && MutableQueuedFrame(-(k - 1))->source != nullptr) {
          InitializeFrameTrackingData(-(k - 1), -k);
        }
        ComputeRegionFlow(0, -k, synthetic, invert(TrackingOptions::BACKWARD), nullptr,
                          nullptr, region_flow_results_[k - 1].get());
      }
      break;
    case TrackingOptions::CONSECUTIVELY:
      for (int k = n; k >= 1; --k) {
        RegionFlowFeatureList* list = region_flow_results_[k - 1].get();
        ComputeRegionFlow(-k, 0, synthetic, invert(TrackingOptions::FORWARD), nullptr,
                          nullptr, list);
        // The forward attempt starts from the older frame; if its result is unstable, the pair is
        // tracked again starting from the newest frame.
        if (list->unstable()) {
          // Retry backward into a fresh list so that the forward attempt leaves nothing.
          list->Clear();
          // Clearing also removed the frame size, blur score and border distance, so they are
          // written again.
          InitializeFeatureList(list);
          ComputeRegionFlow(0, -k, synthetic,
                            tracking.output_flow_direction() == TrackingOptions::FORWARD,
                            nullptr, nullptr, list);
        }
      }
      break;
  }

  // Keeps a running average that gives the newest frame a weight of 0.3: an average of 100
  // followed by 200 features becomes 130. The first frame sets the starting value.
  if (frames_to_track_ == 1) {
    const float num_features = region_flow_results_[0]->feature_size();
    avg_num_features_ =
        frame_num_ == 0 ? num_features : 0.3f * num_features + 0.7f * avg_num_features_;
  }
  ++frame_num_;
  return true;
}

// Follows to_convert from the source, through an optional resize, to the grey frame in the record.
// It returns false on a channel mismatch or a bad tiny image size, and the caller then drops the
// half-filled record.
bool RegionFlowComputation::InitFrame(const cv::Mat& source, const cv::Mat& source_mask,
                                      FrameTrackingData* data) {
  const cv::Mat* to_convert = &source;
  cv::Mat resized_other_channels;  // a colour frame whose channels the format refuses
  // Without resizing the source is converted directly, and the mask already has the working size.
  if (!use_downsampling_ || options_.downsample_mode() == Options::DOWNSAMPLE_TO_INPUT_SIZE) {
    if (!source_mask.empty()) source_mask.copyTo(data->mask);
  } else {
    const cv::Size working(frame_width_, frame_height_);
    if (source.channels() > 1) {
      if (scaled_color_frame_ == nullptr) {
        LOG(ERROR) << "Expecting 1 channel input for GRAYSCALE.";
        return false;
      }
      if (source.channels() != scaled_color_frame_->channels()) {
        // The channel rules below report the mismatch; the colour buffer stays as made.
        cv::resize(source, resized_other_channels, working, 0, 0, cv::INTER_AREA);
        to_convert = &resized_other_channels;
      } else {
        cv::resize(source, *scaled_color_frame_, working, 0, 0, cv::INTER_AREA);
        to_convert = scaled_color_frame_.get();
      }
    } else {
      // A grey source is resized straight into the record, whose buffer already has the right size
      // and type. The later copy is then skipped.
      cv::resize(source, data->frame, working, 0, 0, cv::INTER_AREA);
      to_convert = &data->frame;
    }
    if (!source_mask.empty()) {
      data->mask.create(working, CV_8UC1);
      // Nearest-neighbour sampling keeps the original mask values; averaging would create new ones
      // along the edges.
      cv::resize(source_mask, data->mask, working, 0, 0, cv::INTER_NEAREST);
    }
  }

  const auto& consistency = options_.visual_consistency_options();
  if (consistency.compute_consistency()) {
    const int d = consistency.tiny_image_dimension();
    if (d < 1) {
      LOG(ERROR) << "tiny_image_dimension must be positive.";
      return false;
    }
    // Taken before the grey conversion, so the tiny image keeps its colour channels. It is square
    // whatever the shape of the frame.
    cv::resize(*to_convert, data->tiny_image, cv::Size(d, d), 0, 0, cv::INTER_AREA);
  }

  const int channels = to_convert->channels();
  switch (options_.image_format()) {
    case Options::FORMAT_GRAYSCALE: {
      if (channels > 1) {
        LOG(ERROR) << "Expecting 1 channel input for GRAYSCALE.";
        return false;
      }
      const cv::Mat* const source_ptr = to_convert;
      CHECK_EQ(1, source_ptr->channels());
      // Equal data pointers mean the resize already wrote into the record. Otherwise copyTo fills
      // the existing buffer and keeps it shared with the extraction pyramid.
      if (to_convert->data != data->frame.data) to_convert->copyTo(data->frame);
      break;
    }
    default: {
      const ColorRule rule = ColorRuleFor(options_.image_format());
      if (channels != rule.channels) {
        LOG(ERROR) << rule.error;
        return false;
      }
      // cvtColor writes into the existing buffer, which stays level 0 of the pyramid.
      cv::cvtColor(*to_convert, data->frame, rule.code);
      break;
    }
  }

  // Equalising comes before the mean and the pyramid, so both describe the same adjusted image.
  if (options_.histogram_equalization()) cv::equalizeHist(data->frame, data->frame);
  if (options_.gain_correction()) {
    data->mean_intensity = static_cast<float>(cv::mean(data->frame)[0]);
  }
  CHECK_EQ(data->frame.cols, frame_width_);
  CHECK_EQ(data->frame.rows, frame_height_);
  // Reads the grey frame, so it has to follow the conversion. The depth is a request; BuildPyramid
  // stores the count that was really built.
  data->BuildPyramid(pyramid_levels_, TrackingWindowSide());
  return true;
}

// Gives frame "to" a starting position for every source feature, using the positions reached in
// frame "from". This lets a backward track over several frames continue step by step.
void RegionFlowComputation::InitializeFrameTrackingData(int from, int to) {
  CHECK(from != to) << "Cannot initialize FrameTrackingData from itself.";
  const int index1 = QueueIndex(from, "index1");
  const int index2 = QueueIndex(to, "index2");
  FrameTrackingData& data1 = *data_queue_[index1];
  FrameTrackingData& data2 = *data_queue_[index2];
  CHECK(data1.source != nullptr);
  // Unless initialised this way itself, frame "from" holds just the features that were tracked,
  // each with the index of its source. With 3 source features and ids 0 and 2, entries 0 and 2 get
  // the tracked positions and entry 1 keeps its source position.
  if (!data1.features_initialized) {
    data2.features = data1.source->features;
    // Tracked results must name a source feature each; anything else would write outside
    // the copied positions.
    CHECK_EQ(data1.feature_source_ids.size(), data1.features.size());
    for (size_t i = 0; i < data1.features.size(); ++i) {
      const int id = data1.feature_source_ids[i];
      CHECK(id >= 0 && id < static_cast<int>(data2.features.size()));
      data2.features[id] = data1.features[i];
    }
  } else {
    // Here the positions already have one entry per source feature, so they can be copied without
    // using the ids.
    CHECK_EQ(data1.features.size(), data1.source->features.size());
    data2.features = data1.features;
  }
  // The source is passed along unchanged, so the ids keep referring to the same feature list
  // through the whole chain.
  data2.source = data1.source;
  data2.features_initialized = true;
}

void RegionFlowComputation::InitializeFeatureList(RegionFlowFeatureList* list) const {
  // The list states the input size, not the working size, and BuildRegionFlowFrame later lays its
  // blocks over that size.
  list->set_frame_width(input_width_);
  list->set_frame_height(input_height_);
  if (curr_blur_score_ >= 0) list->set_blur_score(curr_blur_score_);
  // The larger value leaves room for a descriptor patch around a feature: a margin of 3 with a
  // patch radius of 20 gives 20.
  list->set_distance_from_border(
      std::max(options_.feature_border_margin(), options_.patch_descriptor_radius()));
  list->set_long_tracks(long_track_data_ != nullptr);
}

}  // namespace stabilization
}  // namespace video
