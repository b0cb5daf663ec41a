// FlowPackager: turns one frame's region flow (and optionally its camera motion) into the
// compact TrackingData record the box tracker reads: features snapped to a small integer
// grid (the domain, default 256 × 192), stored column by column with their rows and their
// flow left after the camera motion is taken out, and the camera motion as a homography in
// grid coordinates.
//
// The packager holds only its options; PackFlow is const and may be called from any
// thread, one output record per call.
#ifndef MOTION_FLOW_PACKAGER_H_
#define MOTION_FLOW_PACKAGER_H_

#include "motion/camera_motion.h"
#include "motion/motion_models.h"
#include "motion/proto/camera_motion.pb.h"
#include "motion/proto/flow_packager.pb.h"
#include "motion/proto/region_flow.pb.h"

namespace video {
namespace stabilization {

// Frame flags of a packed record.
constexpr int kTrackingFlagNoBackgroundModel = 4;
constexpr int kTrackingFlagDuplicated = 8;

class FlowPackager {
 public:
  // With `binary_tracking_data_support`, a domain side above 256 is fatal.
  explicit FlowPackager(const FlowPackagerOptions& options);

  // Packs one frame into `tracking_data`, which must be a fresh (empty) record.
  // `camera_motion` may be null: then no background model is made and the flow is stored
  // as it is. Fatal for a null output and a list without a positive frame size.
  void PackFlow(const RegionFlowFeatureList& feature_list, const CameraMotion* camera_motion,
                TrackingData* tracking_data) const;

  // Reorders the features column-major by grid cell (order within a cell unspecified).
  void SortFeaturesByDomainLocation(float scale_x, float scale_y,
                                    RegionFlowFeatureList* feature_list) const;

  // The grid cell of `feature` at grid columns (rows) per pixel scale_x (scale_y); positions
  // outside the frame, huge or not a number land in a border cell.
  static Vector2_i DomainLocation(const RegionFlowFeature& feature, float scale_x,
                                  float scale_y, int domain_width, int domain_height);

  const FlowPackagerOptions& options() const { return options_; }

 private:
  const FlowPackagerOptions options_;
};

}  // namespace stabilization
}  // namespace video

#endif  // MOTION_FLOW_PACKAGER_H_
