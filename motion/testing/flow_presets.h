// Test and benchmark support: region-flow options as the third analysis preset sets them
// for flow and tracking, written by hand (motion analysis applies presets itself; region
// flow on its own never does). Header-only; any thread.
#ifndef MOTION_TESTING_FLOW_PRESETS_H_
#define MOTION_TESTING_FLOW_PRESETS_H_

#include "motion/proto/region_flow_computation.pb.h"

namespace motion_testing {

inline void ApplyPreset3FlowValues(video::stabilization::RegionFlowComputationOptions* options) {
  using video::stabilization::TrackingOptions;
  TrackingOptions* tracking = options->mutable_tracking_options();
  tracking->set_tracking_policy(TrackingOptions::POLICY_LONG_TRACKS);
  tracking->set_internal_tracking_direction(TrackingOptions::FORWARD);
  tracking->set_use_pyramid_tracking(true);
  tracking->set_max_feature_reuse_count(10);
  tracking->set_max_features(240);
  tracking->set_tracking_window_size(8);
  tracking->set_tracking_iterations(8);
  tracking->set_tracking_distance_fraction(0.1f);
  tracking->set_min_reuse_survival_fraction(0.6f);
  tracking->set_adaptive_pyramid_levels(true);
  options->set_block_ransac_iterations(10);
  options->set_pre_blur_sigma(0.0f);
  options->set_max_clusters_per_cell(1);
  options->set_verify_long_features(false);
  options->mutable_visual_consistency_options()->set_compute_consistency(false);
}

}  // namespace motion_testing

#endif  // MOTION_TESTING_FLOW_PRESETS_H_
