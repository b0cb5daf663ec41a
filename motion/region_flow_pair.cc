// The flow of one frame pair: synthetic grids, wide-baseline matches or extraction plus
// tracking (with gain correction tried both ways), inliers, orientation and output.

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <opencv2/features2d.hpp>

#include "base/logging.h"
#include "motion/region_flow_computation.h"

#include "motion/motion_estimation.h"
#include "motion/util/image_util.h"

namespace video {
namespace stabilization {

namespace {

constexpr size_t kMaxRecentMotions = 10;

}  // namespace

// Gathers the tracked features and a view of pointers to the inliers among them, then turns the
// inliers into the result list. Since the view points into features, that list must not grow or be
// replaced on its own once the view is filled. In synthetic mode no queue entry is read, so data1
// and data2 stay null and the code after the branch has to allow for that.
void RegionFlowComputation::ComputeRegionFlow(int from, int to, bool synthetic,
                                              bool invert_flow,
                                              const TrackedFeatureList* prev_long_features,
                                              TrackedFeatureList* output_long_features,
                                              RegionFlowFeatureList* result) {
  TrackedFeatureList features;
  TrackedFeatureView inliers;
  float patch_rejection = 0;
  float consistency = 0;
  FrameTrackingData* data1 = nullptr;
  FrameTrackingData* data2 = nullptr;

  if (synthetic) {
    const float spacing = options_.tracking_options().synthetic_grid_spacing();
    ComputeSyntheticFeatures(input_width_, input_height_, spacing, spacing, &features);
    ComputeInliers(true, &features, &inliers);
  } else {
    const int index1 = QueueIndex(from, "index1");
    const int index2 = QueueIndex(to, "index2");
    data1 = data_queue_[index1].get();
    data2 = data_queue_[index2].get();

    std::unique_ptr<Homography> seed;
    // The transform of two neighbouring frames is kept on the later one. Tracking forward needs
    // its inverse, tracking backward uses it as it is, and pairs further apart get no seed from
    // here.
    if (index2 == index1 + 1 && data2->initial_transform != nullptr) {
      seed = std::make_unique<Homography>(HomographyAdapter::Invert(*data2->initial_transform));
    } else if (index1 == index2 + 1 && data1->initial_transform != nullptr) {
      seed = std::make_unique<Homography>(*data1->initial_transform);
    }

    if (std::abs(from - to) == 1 &&
        options_.visual_consistency_options().compute_consistency()) {
      // The earlier frame goes first whichever way the pair is tracked, because
      // ComputeVisualConsistency aborts unless its second argument directly follows its first.
      consistency = index1 < index2 ? ComputeVisualConsistency(data1, data2)
                                    : ComputeVisualConsistency(data2, data1);
    }

    bool tracked = false;
    if (options_.tracking_options().wide_baseline_matching()) {
      if (seed != nullptr) {
        LOG(FATAL) << "Check failed: initial_transform == nullptr "
                   << "Can't use wide baseline matching and initial transform as the "
                   << "same time.";
      }
      WideBaselineMatchFeatures(data1, data2, &features);
      if (options_.tracking_options().refine_wide_baseline_matches()) {
        // The matches only seed regular tracking. The transform is estimated in input
        // pixels; the seed moves working-resolution features.
        Homography transform = HomographyFromAffine(EstimateWideBaselineTransform(&features));
        if (downsample_scale_ != 1.0f) {
          transform = ConjugateBySimilarity(
              transform, LinearSimilarityAdapter::FromArgs(0, 0, 1.0f / downsample_scale_, 0));
        }
        seed = std::make_unique<Homography>(transform);
        features.clear();
      } else {
        // Without refinement the matches are the final features, so extraction, seeding and
        // tracking below are skipped.
        ComputeInliers(options_.use_all_features_as_inliers(), &features, &inliers);
        tracked = true;
      }
    }

    bool gain = false;
    if (!tracked) {
      ExtractFeatures(prev_long_features, data1);
      // Seeding copies the feature list of the source frame, so it has to come after the
      // extraction that fills it and before the tracking that starts from the seeded points.
      if (seed != nullptr) SeedFeaturesWithTransform(from, to, *seed);
      gain = options_.gain_correction();
      if (gain && options_.gain_correction_ratio_threshold() > 0) {
        const float m1 = data1->mean_intensity;
        const float m2 = data2->mean_intensity;
        // Gain correction is tried only if the brightness of the frames differs enough. With means
        // of 100 and 130 the ratio is 1.3, which passes a threshold of 1.2 but not one of 1.5. The
        // small addend keeps a black frame from dividing by zero.
        gain = std::max(m1, m2) / (std::min(m1, m2) + 1e-6f) >
               options_.gain_correction_ratio_threshold();
      }
      std::unique_ptr<FrameTrackingData> copy;
      if (options_.gain_correction_multiple_hypotheses() && gain) {
        // Has to be taken before TrackFeatures, which overwrites the features and ids of data2;
        // the second attempt needs the frame, including any seeded points, as it was.
        copy = std::make_unique<FrameTrackingData>(*data2);
      }
      TrackFeatures(data1, data2, &gain, &patch_rejection, &features);
      ComputeInliers(options_.use_all_features_as_inliers(), &features, &inliers);
      // TrackFeatures may have cleared gain because the correction did not work out. The first
      // attempt then already ran on uncorrected images and a second one would add nothing.
      if (copy != nullptr && gain) {
        TrackedFeatureList features2;
        TrackedFeatureView inliers2;
        bool no_gain = false;
        TrackFeatures(data1, copy.get(), &no_gain, nullptr, &features2);
        ComputeInliers(options_.use_all_features_as_inliers(), &features2, &inliers2);
        const float margin = options_.gain_hypothesis_margin();
        // The margin favours the uncorrected result. At 0.1, 95 inliers without gain count as
        // 104.5 and beat 100 with gain, while 90 count as 99 and lose.
        if ((1.0f + margin) * inliers2.size() > inliers.size()) {
          VLOG(1) << "Rejecting gain correction. Number of inliers with "
                  << "gain: " << inliers.size() << ", without gain: " << inliers2.size();
          // The views point into their own lists, which move with the swap.
          features.swap(features2);
          inliers.swap(inliers2);
          // The frame state has to follow the chosen features, or data2 would keep the points and
          // track ids of the rejected attempt.
          std::swap(*data2, *copy);
          gain = false;
        }
      }
    }

    // A negative count means that none is set yet. The first count is then handed on from frame to
    // frame, so later frames can still be measured against the start of the chain. A pair tracked
    // with gain correction stores 0 as its current count.
    if (data1->num_first_inliers < 0) data1->num_first_inliers = inliers.size();
    data2->num_inliers = gain ? 0 : static_cast<int>(inliers.size());
    data2->num_first_inliers = data1->num_first_inliers;
  }

  // Works in place, so the inlier pointers see the inverted features as well. It must precede
  // FillFeatureList, which copies the values out.
  if (invert_flow) InvertFlow(&features);

  const std::vector<const TrackedFeature*> const_inliers(inliers.begin(), inliers.end());
  const float rms = FillFeatureList(const_inliers, output_long_features, result);

  for (auto& feature : *result->mutable_feature()) {
    feature.set_feature_id(++feature_id_counter_);
  }

  if (from != to) {
    // Stored per frame of distance, so that pairs of different spacing compare: an RMS flow of 12
    // pixels over 3 frames counts as 4. A pair of a frame with itself is left out, as its distance
    // is zero.
    recent_motion_magnitudes_.push_back(rms / std::abs(from - to));
    while (recent_motion_magnitudes_.size() > kMaxRecentMotions) {
      recent_motion_magnitudes_.pop_front();
    }
    if (recent_motion_magnitudes_.size() > 2 &&
        options_.tracking_options().adaptive_pyramid_levels()) {
      const float largest =
          *std::max_element(recent_motion_magnitudes_.begin(), recent_motion_magnitudes_.end());
      // Sized for the largest recent motion plus 30 percent headroom, and only once three values
      // exist. The new level count takes effect with the next pair, because tracking of this one
      // is done.
      pyramid_levels_ = PyramidLevels(1.3f * largest);
    }
  }

  if (!HasSufficientFeatures(*result)) {
    result->set_unstable(true);
    // Drops the features of the target frame, so that a later pair starting there does not build
    // on too few of them.
    if (data2 != nullptr) data2->ResetFeatures();
  }

  result->set_patch_rejection_fraction(patch_rejection);
  result->set_visual_consistency(consistency);
  // Inverted features lie in the target frame, so both the timestamp and the sign of the offset
  // follow that frame. Tracking from 5 to 4 with inversion gives points in frame 4 and an offset
  // of 1; without inversion, points in frame 5 and -1.
  FrameTrackingData* stamp = invert_flow ? data2 : data1;
  if (stamp != nullptr) result->set_timestamp(stamp->timestamp);
  result->set_frame_offset(invert_flow ? from - to : to - from);
}

void RegionFlowComputation::ComputeInliers(bool all, TrackedFeatureList* features,
                                           TrackedFeatureView* inliers) {
  if (features == nullptr) LOG(FATAL) << "Check failed: features != nullptr ";
  if (inliers == nullptr) LOG(FATAL) << "Check failed: inliers != nullptr ";
  inliers->clear();
  if (all) {
    inliers->reserve(features->size());
    for (TrackedFeature& feature : *features) inliers->push_back(&feature);
    return;
  }
  ComputeBlockBasedFlow(features, inliers);
}

// Places points at the centres of grid cells whose size is a fraction of the frame, at least one
// pixel. A width of 100 with a fraction of 0.1 gives steps of 10 and 9 columns, at x = 5, 15 and
// on to 85. Results are appended; the list is not cleared.
void RegionFlowComputation::ComputeSyntheticFeatures(int width, int height, float fraction_x,
                                                     float fraction_y,
                                                     TrackedFeatureList* results) {
  if (results == nullptr) LOG(FATAL) << "Check failed: results ";
  const int step_x = std::max(1, static_cast<int>(width * fraction_x));
  const int step_y = std::max(1, static_cast<int>(height * fraction_y));
  const int cols = (width - 1) / step_x;
  const int rows = (height - 1) / step_y;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      TrackedFeature feature;
      feature.point = Vector2_f{static_cast<float>(step_x / 2 + c * step_x),
                                static_cast<float>(step_y / 2 + r * step_y)};
      feature.tracking_error = 0;
      feature.corner_response = 0;
      feature.irls_weight = 1.0f;
      feature.vote_count = 1;
      feature.track_id = -1;
      results->push_back(feature);
    }
  }
}

// Compares the latest change between frames with the change before it, so a steady scene or steady
// motion gives a small value. The difference is stored on the current frame and read again when
// that frame becomes the previous one, so pairs should be visited in frame order.
float RegionFlowComputation::ComputeVisualConsistency(FrameTrackingData* previous,
                                                      FrameTrackingData* current) const {
  CHECK(previous->frame_num + 1 == current->frame_num);
  const int total = static_cast<int>(previous->tiny_image.total());
  CHECK_GT(total, 0) << "Tiny image dimension set to zero.";
  current->tiny_image_difference =
      MedianPixelDifference(previous->tiny_image, current->tiny_image) / total;
  return std::abs(previous->tiny_image_difference - current->tiny_image_difference);
}

void RegionFlowComputation::SeedFeaturesWithTransform(int from, int to,
                                                      const Homography& transform) {
  FrameTrackingData* f = MutableQueuedFrame(from);
  FrameTrackingData* t = MutableQueuedFrame(to);
  if (t != f) t->features = f->features;
  for (cv::Point2f& p : t->features) {
    const Vector2_f q = HomographyAdapter::TransformPoint(transform, Vector2_f{p.x, p.y});
    p = cv::Point2f(q.x, q.y);
  }
  // TrackFeatures reads this flag to start from the given points instead of from nothing, and then
  // insists that source is the frame it tracks from and that both lists are equally long.
  t->features_initialized = true;
  t->source = f;
}

// Runs the block-based selection even if all features are otherwise taken as inliers, since wrong
// matches would spoil the fit. The feature list built here is temporary and the selected features
// are not passed out.
AffineModel RegionFlowComputation::EstimateWideBaselineTransform(TrackedFeatureList* features) {
  CHECK(features != nullptr);
  TrackedFeatureView inliers;
  ComputeBlockBasedFlow(features, &inliers);
  const std::vector<const TrackedFeature*> selected(inliers.begin(), inliers.end());
  RegionFlowFeatureList list;
  FillFeatureList(selected, nullptr, &list);
  return MotionEstimation::EstimateAffineModelFromList(list, frame_width_, frame_height_);
}

void RegionFlowComputation::WideBaselineMatchFeatures(FrameTrackingData* data1,
                                                      FrameTrackingData* data2,
                                                      TrackedFeatureList* features) {
  features->clear();
  cv::Ptr<cv::ORB> orb = cv::ORB::create(max_features_, 1.2f, 8, 31, 0, 2,
                                         cv::ORB::HARRIS_SCORE, 31, 20);
  for (FrameTrackingData* data : {data1, data2}) {
    // Keypoints stay with the queued frame, so a frame that takes part in several pairs is
    // described once.
    if (data->keypoints_computed) continue;
    orb->detectAndCompute(data->frame, cv::noArray(), data->keypoints, data->descriptors);
    data->keypoints_computed = true;
  }
  if (data1->keypoints.empty()) {
    VLOG(1) << "Couldn't extract any features. Frame probably empty.";
    return;
  }
  if (data2->keypoints.empty()) return;
  // Cross-checking must stay off, because OpenCV allows it only for a single nearest neighbour and
  // the ratio test needs two.
  cv::BFMatcher matcher(cv::NORM_HAMMING, false);
  std::vector<std::vector<cv::DMatch>> matches;
  // The second frame is the query and the first the training set, hence trainIdx indexes data1
  // below. Several keypoints of the second frame may match the same one of the first.
  matcher.knnMatch(data2->descriptors, data1->descriptors, matches, 2);
  const float ratio = options_.tracking_options().wide_baseline_match_ratio();
  for (const auto& pair : matches) {
    // Keeps a match only if it clearly beats the runner-up. At a ratio of 0.8, distances 30 and 40
    // pass (30 < 32), while 30 and 36 fail (28.8). Two equal distances of zero fail too, and so
    // does a match without a runner-up.
    if (pair.size() < 2 || !(pair[0].distance < ratio * pair[1].distance)) continue;
    const cv::Point2f p1 = data1->keypoints[pair[0].trainIdx].pt;
    const cv::Point2f p2 = data2->keypoints[pair[0].queryIdx].pt;
    TrackedFeature feature;
    feature.point = Vector2_f{p1.x * downsample_scale_, p1.y * downsample_scale_};
    feature.flow = Vector2_f{(p2.x - p1.x) * downsample_scale_,
                             (p2.y - p1.y) * downsample_scale_};
    feature.tracking_error = pair[0].distance;
    feature.corner_response = 0;
    feature.irls_weight = 1.0f;
    feature.vote_count = 1;
    feature.track_id = -1;
    VLOG(2) << "Flow: " << feature.flow.x << ", " << feature.flow.y << " at "
            << feature.point.x << ", " << feature.point.y;
    if (feature.point.x >= 0 && feature.point.x <= input_width_ - 1 && feature.point.y >= 0 &&
        feature.point.y <= input_height_ - 1) {
      features->push_back(feature);
    }
  }
}

void RegionFlowComputation::InvertFlow(TrackedFeatureList* features) {
  for (TrackedFeature& feature : *features) {
    // The point moves first, while flow still has its old sign: x = 10 with flow 3 becomes x = 13
    // with flow -3.
    feature.point.x += feature.flow.x;
    feature.point.y += feature.flow.y;
    feature.flow = Vector2_f{-feature.flow.x, -feature.flow.y};
  }
}

}  // namespace stabilization
}  // namespace video
