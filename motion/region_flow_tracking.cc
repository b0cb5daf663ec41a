// Feature tracking of RegionFlowComputation: pyramidal Lucas-Kanade from one queued frame
// into another, with lost-feature compaction, long-track ids, optional forward-backward
// verification and patch tests, and the output in input coordinates.
#include <algorithm>
#include <cmath>

#include <opencv2/video/tracking.hpp>

#include "base/logging.h"
#include "motion/region_flow_computation.h"

namespace video {
namespace stabilization {
namespace {

// Keeps the entries whose flag is set, in order.
template <class T>
void CompactByFlags(const std::vector<bool>& keep, std::vector<T>* list) {
  // Null stands for a list that is not in use. Entries move forward within the same list, which
  // works because out never passes i. A list shorter than keep just ends up with its own flagged
  // entries.
  if (list == nullptr) return;
  size_t out = 0;
  for (size_t i = 0; i < keep.size() && i < list->size(); ++i) {
    if (keep[i]) (*list)[out++] = std::move((*list)[i]);
  }
  list->resize(out);
}

// Sum of the horizontal and vertical distance, scaled to input pixels: an offset of (3, 4) at
// scale 2 gives 14.
float L1Motion(const cv::Point2f& a, const cv::Point2f& b, float scale) {
  return std::fabs(a.x - b.x) * scale + std::fabs(a.y - b.y) * scale;
}

}  // namespace

// Applies one set of flags to all per-feature lists of the target frame, so that index i keeps
// meaning the same feature in each. A new per-feature list has to be added here. feature_status_
// is left out, so its indices match only until the first compaction.
void RegionFlowComputation::CompactTrackedLists(const std::vector<bool>& keep,
                                                FrameTrackingData* to,
                                                std::vector<float>* verification_errors) {
  CompactByFlags(keep, &to->features);
  CompactByFlags(keep, &to->corner_responses);
  CompactByFlags(keep, &to->track_ids);
  CompactByFlags(keep, &to->feature_source_ids);
  if (to->neighborhoods != nullptr) CompactByFlags(keep, to->neighborhoods.get());
  CompactByFlags(keep, &feature_track_error_);
  CompactByFlags(keep, verification_errors);
}

void RegionFlowComputation::TrackWithKltTracker(const cv::Mat& from_image,
                                                const cv::Mat& to_image, int num_levels,
                                                const std::vector<cv::Point2f>& prev_points,
                                                std::vector<cv::Point2f>* next_points) {
  CHECK(klt_tracker_ != nullptr);
  // Wraps the pixels without copying them, so both images must outlive the call. Each image gets
  // an id of its own, even if the same frame was passed before.
  const KltTracker::KltTrackerImage from(from_image.cols, from_image.rows,
                                         static_cast<int>(from_image.step[0]), from_image.data,
                                         static_cast<int64_t>(klt_image_id_++));
  const KltTracker::KltTrackerImage to(to_image.cols, to_image.rows,
                                       static_cast<int>(to_image.step[0]), to_image.data,
                                       static_cast<int64_t>(klt_image_id_++));
  const size_t n = prev_points.size();
  std::vector<float> prev_x(n), prev_y(n), next_x(n), next_y(n);
  for (size_t i = 0; i < n; ++i) {
    prev_x[i] = prev_points[i].x;
    prev_y[i] = prev_points[i].y;
    // next_points must already hold one entry per previous point, as its values are handed in as
    // starting positions.
    next_x[i] = (*next_points)[i].x;
    next_y[i] = (*next_points)[i].y;
  }
  // The level argument follows OpenCV, where 0 means the full image alone, while this setting
  // counts images: 3 becomes 4.
  klt_tracker_->mutable_config()->num_pyramid_levels = num_levels + 1;
  feature_status_.assign(n, 0);
  feature_track_error_.assign(n, 0);
  klt_tracker_->TrackPoints(from, to, prev_x, prev_y, &next_x, &next_y, &feature_status_,
                            &feature_track_error_);
  for (size_t i = 0; i < n; ++i) (*next_points)[i] = cv::Point2f(next_x[i], next_y[i]);
}

// Tracks the points of one frame into another and filters them in stages: lost features, then the
// optional backward check, then the optional patch test. After each stage the lists of the target
// are compacted together, and feature_source_ids keeps leading from a survivor back to its index
// in the source frame. Results are built last, from what remains. A source frame without features
// leaves the results empty and gain_correction and patch_rejection untouched.
void RegionFlowComputation::TrackFeatures(FrameTrackingData* from, FrameTrackingData* to,
                                          bool* gain_correction, float* patch_rejection,
                                          TrackedFeatureList* results) {
  CHECK(from != nullptr && to != nullptr && gain_correction != nullptr && results != nullptr);
  const TrackingOptions& tracking = options_.tracking_options();
  to->feature_source_ids.clear();
  const int min_frame = std::min(from->frame_num, to->frame_num);
  results->clear();
  const int n = static_cast<int>(from->features.size());
  if (n == 0) {
    VLOG(1) << "Couldn't find any features to track. Frame probably empty.";
    return;
  }
  int flags = 0;
  if (!to->features_initialized) {
    to->ResetFeatures();
    to->features.assign(n, cv::Point2f(0, 0));
    to->source = from;
    if (klt_tracker_ != nullptr) klt_tracker_->mutable_config()->use_initial_flow = false;
  } else {
    // Seeded points are matched to the source features by index alone, so a seed from another
    // frame or of another length would pair up unrelated points.
    CHECK(to->source == from) << "data2.source == from_data_ptr";
    if (n != static_cast<int>(to->features.size())) {
      LOG(FATAL) << "Check failed: num_features == features2.size() (" << n << " vs. "
                 << to->features.size() << ")";
    }
    if (klt_tracker_ != nullptr) klt_tracker_->mutable_config()->use_initial_flow = true;
    flags = cv::OPTFLOW_USE_INITIAL_FLOW;
  }
  const int w = tracking.tracking_window_size();
  if (w <= 1) {
    LOG(FATAL) << "Check failed: track_win_size > 1 "
               << "Needs to be at least 2 pixels in each "
               << "direction";
  }

  // Gain correction replaces one side's image.
  bool from_replaced = false;
  bool to_replaced = false;
  if (*gain_correction) {
    CHECK(gain_image_ != nullptr);
    // With the option on, the darker frame is the one adjusted. Otherwise, or if the target is not
    // brighter, the target is adjusted to the source.
    const bool correct_from =
        options_.gain_correct_darker_frame() && to->mean_intensity > from->mean_intensity;
    if (correct_from) {
      *gain_correction = GainCorrectFrame(to->frame, from->frame, to->mean_intensity,
                                          from->mean_intensity, gain_image_.get());
      // The result of the call is passed back through gain_correction. If it is false, the
      // original frames are used and the caller learns that no correction took place.
      from_replaced = *gain_correction;
    } else {
      *gain_correction = GainCorrectFrame(from->frame, to->frame, from->mean_intensity,
                                          to->mean_intensity, gain_image_.get());
      to_replaced = *gain_correction;
    }
  }
  const cv::Mat& from_image = from_replaced ? *gain_image_ : from->frame;
  const cv::Mat& to_image = to_replaced ? *gain_image_ : to->frame;
  // A replaced side goes in as a single image; OpenCV builds its pyramid.
  auto pyramid_of = [](FrameTrackingData* data, bool replaced,
                       const cv::Mat& image) -> cv::_InputArray {
    // An _InputArray only refers to its argument, so the image handed in has to live until the
    // OpenCV call returns. That holds for the frames and for gain_image_.
    return replaced ? cv::_InputArray(image) : cv::_InputArray(data->pyramid);
  };
  const cv::TermCriteria criteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS,
                                  tracking.tracking_iterations(), 0.02);
  const int window = TrackingWindowSide();

  feature_status_.assign(n, 0);
  feature_track_error_.assign(n, 0);
  if (use_pyramid_tracking_ && klt_tracker_ != nullptr) {
    TrackWithKltTracker(from_image, to_image, pyramid_levels_, from->features, &to->features);
  } else {
    // The pyramids were built once per frame at intake (each side's own window).
    std::vector<float> errors;
    cv::calcOpticalFlowPyrLK(pyramid_of(from, from_replaced, from_image),
                             pyramid_of(to, to_replaced, to_image), from->features,
                             to->features, feature_status_, errors, cv::Size(window, window),
                             pyramid_levels_, criteria, flags);
    feature_track_error_ = std::move(errors);
  }

  if (from != to) to->corner_responses = from->corner_responses;
  to->feature_source_ids.resize(n);
  // Starts as the identity and is compacted with the other lists. If feature 1 of 0, 1, 2 is lost,
  // the list becomes 0, 2 and entry 1 still finds source feature 2.
  for (int i = 0; i < n; ++i) to->feature_source_ids[i] = i;
  to->track_ids.assign(n, -1);
  // Brought to n entries before the first compaction, so that it is filtered in step with the
  // features.
  if (to->neighborhoods != nullptr) to->neighborhoods->resize(n);
  std::vector<float> verification_errors(n, 0.0f);

  std::vector<bool> keep(n);
  for (int i = 0; i < n; ++i) keep[i] = feature_status_[i] == 1;
  CompactTrackedLists(keep, to, &verification_errors);
  int m = static_cast<int>(to->features.size());

  std::vector<int> verify;
  std::vector<float> verify_motion;
  if (long_track_data_ != nullptr) {
    const bool verify_long = options_.verify_long_features();
    if (verify_long) {
      if (from->neighborhoods == nullptr) LOG(FATAL) << "Check failed: data1.neighborhoods != nullptr ";
      if (to->neighborhoods == nullptr) {
        to->neighborhoods = std::make_shared<std::vector<cv::Mat>>(m);
      }
      to->neighborhoods->resize(m);
    }
    std::vector<float> motion(m);
    double motion_sum = 0;
    for (int i = 0; i < m; ++i) {
      motion[i] = L1Motion(from->features[to->feature_source_ids[i]], to->features[i],
                           downsample_scale_);
      motion_sum += motion[i];
    }
    // The average over all features tells whether the frame as a whole moves. Below a quarter
    // pixel the motion test is skipped, because ratios of such tiny motions say little.
    const float mean_motion = m > 0 ? static_cast<float>(motion_sum / m) : 0.0f;
    const float ratio = options_.long_track_motion_ratio();
    int restarted = 0;
    for (int i = 0; i < m; ++i) {
      const int j = to->feature_source_ids[i];
      const int id = j < static_cast<int>(from->track_ids.size()) ? from->track_ids[j] : -1;
      if (id < 0) {
        // A track that starts in a nearly still frame gets -1 in place of a motion, which the
        // comparison below accepts without a test.
        const int new_id =
            long_track_data_->CreateTrackId(min_frame, mean_motion >= 0.25f ? motion[i] : -1.0f);
        // The source feature receives the new id too, so both ends agree and the track is not
        // flagged as changed in the results.
        if (j < static_cast<int>(from->track_ids.size())) from->track_ids[j] = new_id;
        to->track_ids[i] = new_id;
      } else if (mean_motion >= 0.25f) {
        const float prev = long_track_data_->GetTrackValue(id);
        // Tests for a sudden change in either direction, with motions below one pixel raised to
        // one. At a ratio of 2, going from 3 to 7 fails (7 > 6), while 0.2 to 1.8 passes (1.8 <=
        // 2).
        if (prev < 0 || (motion[i] <= ratio * std::max(1.0f, prev) &&
                         prev <= ratio * std::max(1.0f, motion[i]))) {
          to->track_ids[i] = id;
          long_track_data_->UpdateTrackValue(id, motion[i]);
        } else if (!options_.verify_motion_changes()) {
          // Only the target feature gets the new id. The source keeps the old one, and that
          // difference sets the flag in the results.
          to->track_ids[i] = long_track_data_->CreateTrackId(min_frame, motion[i]);
          ++restarted;
        } else {
          // The id is kept for now and the feature queued. The backward check decides later
          // whether it survives.
          to->track_ids[i] = id;
          long_track_data_->UpdateTrackValue(id, motion[i]);
          verify.push_back(i);
          verify_motion.push_back(motion[i]);
        }
      } else {
        to->track_ids[i] = id;
      }
      if (verify_long) {
        cv::Mat& from_patch = (*from->neighborhoods)[j];
        // Cut out only if none is there yet, because a patch handed down from an earlier frame
        // must not be replaced by a newer view.
        if (from_patch.empty()) ExtractFeaturePatch(from->frame, from->features[j], w, &from_patch);
        ExtractFeaturePatch(to->frame, to->features[i], w, &(*to->neighborhoods)[i]);
      }
    }
    VLOG(1) << "Restarted tracks: " << restarted;
    // If only a few features jumped, a backward pass is not worth its cost and their tracks
    // restart instead. With a fraction of 0.25 and 200 features the limit is 50: 49 jumps are
    // restarted, 50 are verified.
    if (!verify.empty() && options_.verification_cancel_fraction() * m > verify.size()) {
      VLOG(1) << "Canceling feature verification, resetting tracks: " << verify.size() << " of "
              << m;
      for (size_t k = 0; k < verify.size(); ++k) {
        to->track_ids[verify[k]] = long_track_data_->CreateTrackId(min_frame, verify_motion[k]);
      }
      verify.clear();
    }
  }

  if (options_.verify_all_features()) {
    // Replaces the list collected above, so even a cancelled verification is followed by a check
    // of every feature.
    verify.resize(m);
    for (int i = 0; i < m; ++i) verify[i] = i;
  } else if (!options_.verify_motion_changes()) {
    verify.clear();
  }
  VLOG(1) << "Verifying: " << verify.size() << " out of " << m;
  if (!verify.empty()) {
    const size_t k = verify.size();
    std::vector<cv::Point2f> starts(k), back(k);
    for (size_t v = 0; v < k; ++v) {
      starts[v] = to->features[verify[v]];
      // The known origin serves as the starting guess for the way back, which is why the
      // initial-flow flag is added below even if the forward pass ran without it.
      back[v] = from->features[to->feature_source_ids[verify[v]]];
    }
    std::vector<uint8_t> status;
    std::vector<float> scratch;
    // Tracks from the target back to the source with the same images as before, corrected one
    // included. OpenCV does this pass even if klt_tracker_ did the forward one.
    cv::calcOpticalFlowPyrLK(pyramid_of(to, to_replaced, to_image),
                             pyramid_of(from, from_replaced, from_image), starts, back, status,
                             scratch, cv::Size(window, window), pyramid_levels_, criteria,
                             flags | cv::OPTFLOW_USE_INITIAL_FLOW);
    std::vector<bool> keep_verified(m, true);
    int accepted = 0;
    for (size_t v = 0; v < k; ++v) {
      const cv::Point2f& origin = from->features[to->feature_source_ids[verify[v]]];
      // Measured in pixels of the tracked frames, not scaled to the input like the motions above,
      // so the limit is in that unit too.
      const float distance = std::hypot(origin.x - back[v].x, origin.y - back[v].y);
      // Features that were not verified keep the 0 set at the start.
      verification_errors[verify[v]] = distance;
      const bool ok = status[v] == 1 && distance < options_.max_verification_distance();
      keep_verified[verify[v]] = ok;
      accepted += ok;
    }
    VLOG(1) << "Accepted number of verified features " << accepted;
    CompactTrackedLists(keep_verified, to, &verification_errors);
    m = static_cast<int>(to->features.size());
  }

  if (patch_rejection != nullptr) *patch_rejection = 0;
  if (long_track_data_ != nullptr && m > 0 && options_.verify_long_features()) {
    std::vector<bool> keep_patch(m);
    int retained = 0;
    for (int i = 0; i < m; ++i) {
      const cv::Mat& from_patch = (*from->neighborhoods)[to->feature_source_ids[i]];
      cv::Mat& to_patch = (*to->neighborhoods)[i];
      // The L2 norm grows with the window side but is divided by its square. For w = 10 and a
      // difference of 51 in every pixel, the norm is 510 and d = 510 / 25500 = 0.02. A change of
      // window size therefore shifts what max_patch_difference means.
      const double d = cv::norm(from_patch, to_patch, cv::NORM_L2) / (w * w * 255.0);
      keep_patch[i] = options_.max_patch_difference() > d;
      if (keep_patch[i]) {
        // Hands the older patch on, so that the next frame is compared with the start of the track
        // and slow drift adds up instead of going unnoticed. Assigning a cv::Mat shares the
        // pixels, so writing into one patch would change the other.
        to_patch = from_patch;
        ++retained;
      }
    }
    // Taken before the compaction updates m: 60 kept of 80 gives 0.25. With ten features or fewer
    // the fraction stays 0, as a few rejections would dominate it.
    if (patch_rejection != nullptr && m > 10) {
      *patch_rejection = 1.0f - static_cast<float>(retained) / m;
    }
    CompactTrackedLists(keep_patch, to, &verification_errors);
    m = static_cast<int>(to->features.size());
  }

  // The points are now results and no longer a seed. The next tracking into this frame starts
  // afresh unless it is seeded again.
  to->features_initialized = false;
  to->num_times_tracked = from->num_times_tracked + 1;

  results->reserve(m);
  const float s = downsample_scale_;
  auto inside = [this](const cv::Point2f& p) {
    return p.x >= 0 && p.x <= input_width_ - 1 && p.y >= 0 && p.y <= input_height_ - 1;
  };
  for (int i = 0; i < m; ++i) {
    const int j = to->feature_source_ids[i];
    const cv::Point2f p = from->features[j] * s;
    const cv::Point2f q = to->features[i] * s;
    // A feature that leaves the input frame is dropped from the results only. It stays in the
    // lists of the target, so indices of results and target may differ.
    if (!inside(p) || !inside(q)) continue;
    TrackedFeature feature;
    feature.point = {p.x, p.y};
    feature.flow = {q.x - p.x, q.y - p.y};
    feature.tracking_error = feature_track_error_[i];
    feature.corner_response = to->corner_responses[i];
    feature.track_id = to->track_ids[i];
    feature.verification_error = verification_errors[i];
    if (long_track_data_ != nullptr) {
      const int from_id = j < static_cast<int>(from->track_ids.size()) ? from->track_ids[j] : -1;
      // Marks a feature whose track was restarted between the two frames, or whose source feature
      // has no id entry.
      if (to->track_ids[i] != from_id) feature.flags |= 1;
      if (options_.verify_long_features()) {
        feature.patch = std::make_shared<cv::Mat>((*from->neighborhoods)[j]);
      }
    }
    results->push_back(std::move(feature));
  }
}

}  // namespace stabilization
}  // namespace video
