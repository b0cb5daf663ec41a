// MotionSaliency: marks the regions of a frame that move differently from the camera.
// From the IRLS weights motion estimation left on a frame's features it derives foreground
// weights, finds the dense clusters of foreground features by mean shift and describes
// each as a SalientPoint (a weighted ellipse in normalized frame coordinates); over a
// window of frames it removes points without support in neighbouring frames and smooths
// the points over time.
//
// Every operation is a pure function of its arguments and the options; an instance may be
// used from one thread at a time. Contract violations (null outputs, mismatched sizes, a
// non-positive threshold) are fatal checks.
#ifndef MOTION_MOTION_SALIENCY_H_
#define MOTION_MOTION_SALIENCY_H_

#include <vector>

#include "motion/proto/camera_motion.pb.h"
#include "motion/proto/motion_saliency.pb.h"
#include "motion/proto/region_flow.pb.h"

namespace video {
namespace stabilization {

// One foreground feature: position in pixels and its weight.
struct WeightedLocation {
  float x = 0;
  float y = 0;
  float weight = 0;
};

// A cluster centre found by mean shift: pixels, total weight, and the ellipse of the
// locations that converged to it (angle in [0, π]).
struct LocationMode {
  float x = 0;
  float y = 0;
  float weight = 0;
  float major_axis = 0;
  float minor_axis = 0;
  float angle = 0;
};

// One foreground weight per feature, in feature order: 0 for an IRLS weight of exactly 0,
// else max(1e-4, (1 − w / threshold)^exponent) with the base clamped at 0. With a camera
// motion the threshold is scaled by its inlier coverage (at least 1e-4).
void ComputeForegroundWeights(const RegionFlowFeatureList& feature_list,
                              float foreground_threshold, float foreground_exponent,
                              const CameraMotion* camera_motion, std::vector<float>* weights);

class MotionSaliency {
 public:
  MotionSaliency(const MotionSaliencyOptions& options, int frame_width, int frame_height);

  // Appends the frame's salient points; `weights` (may be null: the features' IRLS weights
  // are used) holds one weight per feature.
  void DetectSalientPoints(const RegionFlowFeatureList& feature_list,
                           const std::vector<float>* weights,
                           SalientPointFrame* salient_frame) const;

  // Keeps the points with at least `inlier_min_support` points (themselves included)
  // within `inlier_spatial_radius` over ± `inlier_frame_radius` frames; with `rescale` the
  // kept weights are scaled so the median weight becomes `salient_weight_scale`.
  void SelectSupportedPoints(std::vector<SalientPointFrame*>* frames, bool rescale) const;

  // Replaces every point by its spatio-temporal Gaussian average over the window.
  void FilterSalientPointsOverTime(std::vector<SalientPointFrame*>* frames) const;

  // Appends at most `max_salient_points` points of the strongest modes, normalized.
  void FindSalientPoints(const std::vector<WeightedLocation>& locations,
                         SalientPointFrame* salient_frame) const;

  // Appends the modes of the locations, strongest first. Locations outside the frame are
  // dropped.
  void FindLocationModes(const std::vector<WeightedLocation>* locations,
                         std::vector<LocationMode>* modes) const;

  const MotionSaliencyOptions& options() const { return options_; }

 private:
  const MotionSaliencyOptions options_;
  const int frame_width_;
  const int frame_height_;
};

}  // namespace stabilization
}  // namespace video

#endif  // MOTION_MOTION_SALIENCY_H_
