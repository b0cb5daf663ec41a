// Test-only: the three tracking back ends of region flow, and options that select one on
// grey input.
#ifndef MOTION_TESTS_REGION_FLOW_BACK_ENDS_H_
#define MOTION_TESTS_REGION_FLOW_BACK_ENDS_H_

#include "motion/proto/region_flow_computation.pb.h"

namespace video {
namespace stabilization {

struct BackEnd {
  const char* name;
  bool pyramid;
  TrackingOptions::KltTrackerImplementation klt;
};

inline constexpr BackEnd kBackEnds[] = {
    {"legacy", false, TrackingOptions::KLT_OPENCV},
    {"pyramid", true, TrackingOptions::KLT_OPENCV},
    {"klt", true, TrackingOptions::KLT_NEON},
};

inline RegionFlowComputationOptions OptionsFor(const BackEnd& back_end) {
  RegionFlowComputationOptions options;
  options.set_image_format(RegionFlowComputationOptions::FORMAT_GRAYSCALE);
  options.mutable_tracking_options()->set_use_pyramid_tracking(back_end.pyramid);
  options.mutable_tracking_options()->set_klt_tracker_implementation(back_end.klt);
  return options;
}

}  // namespace stabilization
}  // namespace video

#endif  // MOTION_TESTS_REGION_FLOW_BACK_ENDS_H_
