// Feature extraction of RegionFlowComputation: reuse of surviving features, carry-over of
// long tracks and new corners in the cells an occupancy mask leaves free.
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "base/logging.h"
#include "motion/region_flow_computation.h"
#include "motion/util/seeded_random.h"

namespace video {
namespace stabilization {

// Decides whether a frame keeps the features it already has or gets a fresh set, and builds that
// set. ExtractFeatures first tests existing features for reuse; failing that, it marks masked-out
// cells in an occupancy grid, carries long tracks over and then searches the image pyramid for
// corners. Both adding steps share the grid, whose cell size comes from OccupancyCellSize, so
// their order decides which feature gets a cell. ForMaxFrames supplies the age and the odds by
// which old tracks are thinned out during the carry-over.
LongTrackRetention LongTrackRetention::ForMaxFrames(int max_frames) {
  LongTrackRetention r;
  r.min_age = static_cast<int>(std::max(1.0f, 0.8f * max_frames));
  r.window = static_cast<int>(1.2f * max_frames) + 1 - r.min_age;
  // Chance of dropping a track per frame, set so that about 5% outlast the window. For max_frames
  // = 30, min_age is 24, the window is 36 + 1 - 24 = 13 and the chance is 1 - 0.05^(1/13), about
  // 0.21. An empty window, as for max_frames = 0, gives 1.
  r.drop_probability =
      r.window > 0 ? std::min(1.0f, static_cast<float>(1.0 - std::pow(0.05, 1.0 / r.window)))
                   : 1.0f;
  return r;
}

float RegionFlowComputation::OccupancyCellSize() const {
  const TrackingOptions& tracking = options_.tracking_options();
  float d = tracking.min_feature_distance();
  // A distance below 1 is a fraction of the frame diagonal: 0.04 in a 640x480 frame gives 0.04 *
  // 800 = 32 pixels.
  if (d < 1) {
    d *= std::hypot(static_cast<float>(frame_width_), static_cast<float>(frame_height_));
  }
  if (tracking.adapt_min_distance_to_downsampling()) {
    d = std::round(d / std::sqrt(downsample_scale_));
  }
  // Cells are half the minimum distance wide but at least one pixel, which keeps the caller's 1 /
  // cell_size finite and at most 1.
  return d / 2 > 1 ? d / 2 : 1.0f;
}

void RegionFlowComputation::ExtractFeatures(const TrackedFeatureList* prev_long_features,
                                            FrameTrackingData* data) {
  CHECK(data != nullptr);
  const TrackingOptions& tracking = options_.tracking_options();
  if (!tracking.adaptive_good_features_to_track()) {
    LOG(FATAL) << "Deprecated! Activate adaptive_good_features_to_track "
               << "in TrackingOptions";
  }

  if (!data->features.empty()) {
    if (prev_long_features != nullptr) RetainTrackedFeatures(*prev_long_features, data);
    if (data->num_times_tracked == 0) {
      CHECK_EQ(data->corner_responses.size(), data->features.size());
      VLOG(1) << "Features already present (extracted from this frame)";
      return;
    }
    RemoveFeaturesOutsideMask(data);
    CHECK_EQ(data->corner_responses.size(), data->features.size());
    // Share of the first inliers still left, such as 130 of 200 = 0.65. Without first inliers it
    // is 0, which avoids dividing by zero.
    const float survival = data->num_first_inliers > 0
                               ? static_cast<float>(data->num_inliers) / data->num_first_inliers
                               : 0.0f;
    if (survival > tracking.min_reuse_survival_fraction() &&
        data->num_times_tracked <= tracking.max_feature_reuse_count()) {
      VLOG(1) << "Features already present, (tracked " << data->num_times_tracked << " times)";
      return;
    }
  }

  const float cell_size = OccupancyCellSize();
  const float mask_scale = 1.0f / cell_size;
  // Rounding up gives a partial last row or column its own cell: 270 pixels at cell size 8 make 34
  // rows, not 33.
  cv::Mat occupancy(static_cast<int>(std::ceil(frame_height_ * mask_scale)),
                    static_cast<int>(std::ceil(frame_width_ * mask_scale)), CV_8UC1,
                    cv::Scalar(0));
  if (!data->mask.empty()) {
    cv::Mat resized;
    cv::resize(data->mask, resized, occupancy.size(), 0, 0, cv::INTER_NEAREST);
    // A cell set to 1 counts as taken, so zero areas of the mask are closed to features. An empty
    // mask leaves the whole grid free.
    occupancy.setTo(1, resized == 0);
  }

  data->ResetFeatures();
  const int reserve = prev_long_features != nullptr
                          ? static_cast<int>(1.2f * prev_long_features->size())
                          : max_features_ / 2;
  ReserveFeatures(data, reserve);
  const bool verify_long = long_track_data_ != nullptr && options_.verify_long_features();
  if (verify_long) {
    if (data->neighborhoods == nullptr) {
      data->neighborhoods = std::make_shared<std::vector<cv::Mat>>();
    }
    data->neighborhoods->reserve(reserve);
  }

  if (static_cast<int>(data->extraction_pyramid.size()) != extraction_levels_) {
    LOG(FATAL) << "Check failed: data->extraction_pyramid.size() == extraction_levels_ ("
               << data->extraction_pyramid.size() << " vs. " << extraction_levels_ << ")";
  }
  // Level 0 must already hold the image, since each further level is derived from the one before
  // it. Sizes round up: 135 columns become 68.
  for (int i = 1; i < extraction_levels_; ++i) {
    cv::Mat& level = data->extraction_pyramid[i];
    const cv::Size size((data->extraction_pyramid[i - 1].cols + 1) / 2,
                        (data->extraction_pyramid[i - 1].rows + 1) / 2);
    const size_t tracking_index = 2 * static_cast<size_t>(i);
    // Shared only when the tracking level has exactly this level's size and type, so the
    // corner search never reads an image of another shape.
    if (tracking_index < data->pyramid.size() && i <= data->num_pyramid_levels &&
        data->pyramid[tracking_index].size() == size &&
        data->pyramid[tracking_index].type() == CV_8UC1) {
      // Assigning a cv::Mat shares its pixels, so this level costs no filtering or copying.
      level = data->pyramid[tracking_index];
    } else {
      // A level shared with an earlier pyramid must not be written over: it may be the
      // storage of the current tracking pyramid.
      level = cv::Mat(size, CV_8UC1);
      cv::pyrDown(data->extraction_pyramid[i - 1], level, size, cv::BORDER_REFLECT_101);
    }
  }

  // Tracks go in before new corners so that they claim their cells first.
  if (prev_long_features != nullptr) {
    CHECK(long_track_data_ != nullptr);
    CHECK(options_.tracking_options().internal_tracking_direction() == TrackingOptions::FORWARD);
    const LongTrackRetention retention =
        LongTrackRetention::ForMaxFrames(tracking.long_tracks_max_frames());
    SeededRandom random;
    for (const TrackedFeature& feature : *prev_long_features) {
      if (feature.track_id < 0) {
        LOG_FIRST_N(WARNING, 2) << "Expecting an assigned track id, "
                                << "skipping feature.";
        continue;
      }
      const int start = long_track_data_->GetTrackTag(feature.track_id);
      if (start == -1) {
        LOG(ERROR) << "Id is not present, skipping feature.";
        continue;
      }
      // Tracks younger than min_age pass without a random draw; older ones are dropped when the
      // draw is at or below the drop probability.
      if (data->frame_num - start >= retention.min_age &&
          !(random.UniformUnit() > retention.drop_probability)) {
        continue;
      }
      Vector2_f p = feature.point;
      // With forward output the point lies in the previous frame, and adding the flow moves it to
      // the feature's place in this one.
      if (tracking.output_flow_direction() == TrackingOptions::FORWARD) {
        p = Vector2_f{p.x + feature.flow.x, p.y + feature.flow.y};
      }
      const cv::Mat no_patch;
      const cv::Mat& patch = verify_long && feature.patch != nullptr ? *feature.patch : no_patch;
      AddFeatureIfFree(p.x / downsample_scale_, p.y / downsample_scale_,
                       feature.corner_response, feature.track_id, patch, mask_scale,
                       &occupancy, data);
    }
  }

  ExtractCorners(data->extraction_pyramid, max_features_, mask_scale, &occupancy, data);
  const size_t num_features = data->features.size();
  CHECK_EQ(num_features, data->corner_responses.size());
  CHECK_EQ(num_features, data->track_ids.size());
}

}  // namespace stabilization
}  // namespace video
