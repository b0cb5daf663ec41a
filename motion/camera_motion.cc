/*
 * Reads motion models out of a CameraMotion and uses them to take the camera's share out of
 * tracked feature flow. The Extract functions form a chain: when its own field is absent, each
 * asks the next poorer one and converts the answer on the way back, down to ExtractTranslation,
 * which supplies zero motion. CompensateFeatureFlow draws on that chain for each frame and moves
 * points either through a plain homography or through a mixture with row weights. Nothing is kept
 * between calls, apart from what is written to the caller's objects.
 */
#include "motion/camera_motion.h"

#include <algorithm>

#include "base/logging.h"

namespace video {
namespace stabilization {

void ExtractTranslation(const CameraMotion& cm, TranslationModel* out) {
  if (cm.has_translation()) {
    *out = cm.translation();
  } else {
    // Drops whatever the caller's object held before, then states zero motion, which the richer
    // kinds convert to their identity.
    out->Clear();
    out->set_dx(0);
    out->set_dy(0);
  }
}

void ExtractLinearSimilarity(const CameraMotion& cm, LinearSimilarityModel* out) {
  if (cm.has_linear_similarity()) {
    *out = cm.linear_similarity();
    return;
  }
  TranslationModel translation;
  ExtractTranslation(cm, &translation);
  *out = LinearSimilarityFromTranslation(translation);
}

// The search goes towards poorer kinds only. A camera motion that holds just a homography
// therefore yields the identity here, not an approximation of that homography.
void ExtractAffine(const CameraMotion& cm, AffineModel* out) {
  if (cm.has_affine()) {
    *out = cm.affine();
    return;
  }
  LinearSimilarityModel similarity;
  ExtractLinearSimilarity(cm, &similarity);
  *out = AffineFromLinearSimilarity(similarity);
}

void ExtractHomography(const CameraMotion& cm, Homography* out) {
  if (cm.has_homography()) {
    *out = cm.homography();
    return;
  }
  AffineModel affine;
  ExtractAffine(cm, &affine);
  *out = HomographyFromAffine(affine);
}

void ExtractMixtureHomography(const CameraMotion& cm, MixtureHomography* out) {
  // Presence is tested, not content: a mixture field without models is returned as it is, with
  // model_size() 0. CompensateFeatureFlow relies on this to fall back to the homography.
  if (cm.has_mixture_homography()) {
    *out = cm.mixture_homography();
    return;
  }
  Homography homography;
  ExtractHomography(cm, &homography);
  *out = ReplicateHomography(homography, 1);
}

MixtureHomography ReplicateHomography(const Homography& h, int n) {
  MixtureHomography mixture;
  // With n of 0 or less the loop does not run and the mixture has no models.
  for (int i = 0; i < n; ++i) *mixture.add_model() = h;
  return mixture;
}

std::unique_ptr<RowWeightTable> RowWeightTableForCameraMotion(const CameraMotion& cm,
                                                              int frame_height) {
  return std::make_unique<RowWeightTable>(frame_height, 0, cm.mixture_row_sigma(), 1.0f,
                                          cm.mixture_homography().model_size());
}

Vector2_f TransformWithRowWeights(const MixtureHomography& mixture, const RowWeightTable& table,
                                  const Vector2_f& point) {
  // Blending needs one weight per model, so a table built for another count is fatal.
  CHECK_EQ(mixture.model_size(), table.NumModels());
  return MixtureHomographyAdapter::TransformPoint(
      mixture, table.RowWeightsBoundChecked(point.y), point);
}

namespace {

// dx, dy of the feature minus the displacement `mapped` − (x, y).
void SubtractDisplacement(const Vector2_f& mapped, RegionFlowFeature* feature) {
  // A feature at x = 100 with dx = 5, whose position the camera maps to 103, keeps 5 - (103 - 100)
  // = 2. The position itself stays unchanged.
  feature->set_dx(feature->dx() - (mapped.x - feature->x()));
  feature->set_dy(feature->dy() - (mapped.y - feature->y()));
}

void CompensateByHomography(const Homography& h, RegionFlowFeatureList* list) {
  for (RegionFlowFeature& feature : *list->mutable_feature()) {
    SubtractDisplacement(HomographyAdapter::TransformPoint(h, {feature.x(), feature.y()}),
                         &feature);
  }
}

}  // namespace

void CompensateFeatureFlow(const std::vector<CameraMotion>& camera_motions,
                           std::vector<RegionFlowFeatureList*>* feature_lists) {
  CHECK(feature_lists != nullptr);
  // Surplus camera motions are allowed and ignored; the loop runs over the lists.
  CHECK(camera_motions.size() >= feature_lists->size());
  // Must come before the reads of element 0 below, as both vectors may be empty here.
  if (feature_lists->empty()) return;
  // The first frame decides for the whole call. If it has no mixture, mixtures in later frames are
  // passed over for their homographies.
  const bool use_mixtures = camera_motions[0].has_mixture_homography();
  // One table, from the first frame's sigma, weighs every frame; only a frame with another
  // model count (which that table cannot weigh) gets a table of its own.
  const int frame_height = std::max((*feature_lists)[0]->frame_height(), 1);
  std::unique_ptr<RowWeightTable> table;
  float table_sigma = camera_motions[0].mixture_row_sigma();
  for (size_t i = 0; i < feature_lists->size(); ++i) {
    RegionFlowFeatureList* list = (*feature_lists)[i];
    const CameraMotion& cm = camera_motions[i];
    MixtureHomography mixture;
    if (use_mixtures) ExtractMixtureHomography(cm, &mixture);
    // Covers two cases: mixtures are off for this call, so the local one was left empty, or this
    // frame's own mixture has no models.
    if (mixture.model_size() == 0) {
      Homography homography;
      ExtractHomography(cm, &homography);
      CompensateByHomography(homography, list);
      continue;
    }
    if (table == nullptr || table->NumModels() != mixture.model_size()) {
      // The first table built uses frame 0's sigma, a replacement the current frame's. With model
      // counts 10, 10, 5, 5, frames 0 and 1 share a table, frame 2 builds one with its own sigma,
      // and frame 3 reuses that.
      if (table != nullptr) table_sigma = cm.mixture_row_sigma();
      table = std::make_unique<RowWeightTable>(frame_height, 0, table_sigma, 1.0f,
                                               mixture.model_size());
    }
    for (RegionFlowFeature& feature : *list->mutable_feature()) {
      SubtractDisplacement(TransformWithRowWeights(mixture, *table, {feature.x(), feature.y()}),
                           &feature);
    }
  }
}

float InlierCoverageOf(const CameraMotion& cm, bool use_homography_coverage) {
  // The size test also guards the division below. A mask of 1, 0.5, 0, 0.5 gives 2 * 0.25 = 0.5.
  if (cm.mixture_inlier_mask_size() > 0 && !use_homography_coverage) {
    float sum = 0;
    for (float value : cm.mixture_inlier_mask()) sum += value;
    return sum * (1.0f / cm.mixture_inlier_mask_size());
  }
  return cm.has_homography() ? cm.homography_inlier_coverage() : 1.0f;
}

void CopyFrameInfoToCameraMotion(const RegionFlowFeatureList& features, CameraMotion* cm) {
  cm->set_frame_width(static_cast<float>(features.frame_width()));
  cm->set_frame_height(static_cast<float>(features.frame_height()));
  cm->set_blur_score(features.blur_score());
  cm->set_patch_rejection_fraction(features.patch_rejection_fraction());
  cm->set_timestamp_usec(features.timestamp());
  cm->set_frame_offset(features.frame_offset());
}

}  // namespace stabilization
}  // namespace video
