// Operations on a frame's CameraMotion: reading out a model of a requested kind (falling
// back to poorer kinds that are present), removing the camera motion from tracked feature
// flow, inlier coverage, and copying per-frame properties from a feature list.
//
// Pure functions of their arguments (CompensateFeatureFlow modifies only the lists it is
// given); callable from any thread.
#ifndef MOTION_CAMERA_MOTION_H_
#define MOTION_CAMERA_MOTION_H_

#include <memory>
#include <vector>

#include "motion/motion_models.h"
#include "motion/proto/camera_motion.pb.h"
#include "motion/proto/region_flow.pb.h"

namespace video {
namespace stabilization {

// Each writes the model of its kind: the field when present, else the conversion of the
// next poorer kind (translation → linear similarity → affine → homography → one-model
// mixture); the identity when nothing is present. The `similarity` field is never read.
void ExtractTranslation(const CameraMotion& cm, TranslationModel* out);
void ExtractLinearSimilarity(const CameraMotion& cm, LinearSimilarityModel* out);
void ExtractAffine(const CameraMotion& cm, AffineModel* out);
void ExtractHomography(const CameraMotion& cm, Homography* out);
void ExtractMixtureHomography(const CameraMotion& cm, MixtureHomography* out);

// n copies of h.
MixtureHomography ReplicateHomography(const Homography& h, int n);

// Subtracts from every feature's flow the displacement that camera motion i gives its
// position in frame i, leaving the motion relative to the camera. Mixtures are used when
// the first camera motion has one (each frame with a row-weight table of its own model
// count; a frame whose mixture is empty uses its homography), homographies otherwise.
// Fatal for a null list pointer or fewer camera motions than feature lists.
void CompensateFeatureFlow(const std::vector<CameraMotion>& camera_motions,
                           std::vector<RegionFlowFeatureList*>* feature_lists);

// The row-weight table of cm's mixture over frame_height rows (margin 0, y scale 1, sigma
// from `mixture_row_sigma`); cm must hold a mixture with at least one model.
std::unique_ptr<RowWeightTable> RowWeightTableForCameraMotion(const CameraMotion& cm,
                                                              int frame_height);

// The mixture at `point` with the table's weights for point.y; the table must have been
// built for the mixture's number of models.
Vector2_f TransformWithRowWeights(const MixtureHomography& mixture, const RowWeightTable& table,
                                  const Vector2_f& point);

// The mean of `mixture_inlier_mask` unless it is empty or the homography's coverage is
// asked for; then `homography_inlier_coverage` when a homography is present, else 1.
float InlierCoverageOf(const CameraMotion& cm, bool use_homography_coverage);

// Frame size, blur score, patch rejection fraction, time stamp and frame offset.
void CopyFrameInfoToCameraMotion(const RegionFlowFeatureList& features, CameraMotion* cm);

}  // namespace stabilization
}  // namespace video

#endif  // MOTION_CAMERA_MOTION_H_
