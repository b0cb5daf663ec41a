/*
 * Checks how camera motions are read and applied, with inputs small enough to work out by hand.
 * The cases build a CameraMotion field by field, extract single models from it, subtract its
 * motion from feature flow in place, and blend a mixture's models by image row. Most expected
 * numbers come from pure shifts, where a homography's h_02 and h_12 are the x and y displacement.
 * The helpers hold no state, so the cases can run in any order.
 */
#include "motion/camera_motion.h"

#include <vector>

#include "gtest/gtest.h"

namespace video {
namespace stabilization {
namespace {

// Compares entries exactly, which works because the inputs are small whole numbers that floats
// hold without rounding. EXPECT rather than ASSERT lets one run report each differing entry.
void ExpectSameHomography(const Homography& a, const Homography& b) {
  EXPECT_EQ(a.h_00(), b.h_00());
  EXPECT_EQ(a.h_01(), b.h_01());
  EXPECT_EQ(a.h_02(), b.h_02());
  EXPECT_EQ(a.h_10(), b.h_10());
  EXPECT_EQ(a.h_11(), b.h_11());
  EXPECT_EQ(a.h_12(), b.h_12());
  EXPECT_EQ(a.h_20(), b.h_20());
  EXPECT_EQ(a.h_21(), b.h_21());
}

TEST(ExtractModelTest, TranslationOnlyClimbsTheLadder) {
  CameraMotion cm;
  cm.mutable_translation()->set_dx(3);
  cm.mutable_translation()->set_dy(-2);
  Homography h;
  // No homography is set, so it is built from the translation: (3, -2) lands in h_02 and h_12 of
  // an identity matrix.
  ExtractHomography(cm, &h);
  ExpectSameHomography(h, HomographyAdapter::FromArgs(1, 0, 3, 0, 1, -2, 0, 0));
  MixtureHomography mixture;
  ExtractMixtureHomography(cm, &mixture);
  // Stops here on a wrong count, since model(0) below would index an empty list.
  ASSERT_EQ(mixture.model_size(), 1);
  ExpectSameHomography(mixture.model(0), h);
  LinearSimilarityModel s;
  ExtractLinearSimilarity(cm, &s);
  EXPECT_EQ(s.dx(), 3);
  EXPECT_EQ(s.a(), 1);
}

TEST(ExtractModelTest, SimilarityFieldIsNeverReadAndPresentModelsAreCopied) {
  CameraMotion cm;
  cm.mutable_similarity()->set_dx(10);
  cm.mutable_similarity()->set_scale(2);
  Homography h;
  ExtractHomography(cm, &h);
  // The similarity's dx of 10 and scale of 2 leave no trace: the result equals a default
  // homography.
  ExpectSameHomography(h, Homography());
  TranslationModel t;
  ExtractTranslation(cm, &t);
  EXPECT_EQ(t.dx(), 0);
  // The zero is written explicitly, so the field is present although the motion had no translation
  // to copy.
  EXPECT_TRUE(t.has_dx());

  CameraMotion with_affine;
  *with_affine.mutable_affine() = AffineAdapter::FromArgs(1, 2, 3, 4, 5, 6);
  with_affine.mutable_linear_similarity()->set_dx(99);
  // The affine is preferred to the linear similarity, whose 99 would otherwise show in h_02. The
  // affine's arguments start with its shift (1, 2), which moves to the third and sixth homography
  // arguments.
  ExtractHomography(with_affine, &h);
  ExpectSameHomography(h, HomographyAdapter::FromArgs(3, 4, 1, 5, 6, 2, 0, 0));
}

// Gives each point the same flow. The height is a parameter because row weights depend on where a
// feature's row lies in the frame.
RegionFlowFeatureList FeaturesAt(const std::vector<Vector2_f>& points, float dx, float dy,
                                 int frame_height) {
  RegionFlowFeatureList list;
  list.set_frame_width(640);
  list.set_frame_height(frame_height);
  for (const Vector2_f& p : points) {
    RegionFlowFeature* f = list.add_feature();
    f->set_x(p.x);
    f->set_y(p.y);
    f->set_dx(dx);
    f->set_dy(dy);
  }
  return list;
}

TEST(CompensateFeatureFlowTest, HomographyModeLeavesMotionRelativeToTheCamera) {
  CameraMotion cm;
  cm.mutable_translation()->set_dx(5);
  cm.mutable_translation()->set_dy(1);
  RegionFlowFeatureList list = FeaturesAt({{10, 10}, {100, 200}}, 7, 1, 480);
  std::vector<RegionFlowFeatureList*> lists = {&list};
  // Edits the list through its pointer: flow (7, 1) minus the camera's (5, 1) leaves (2, 0).
  CompensateFeatureFlow({cm}, &lists);
  for (const RegionFlowFeature& f : list.feature()) {
    EXPECT_FLOAT_EQ(f.dx(), 2);
    EXPECT_FLOAT_EQ(f.dy(), 0);
  }
}

TEST(CompensateFeatureFlowTest, MixtureModeUsesEachFramesOwnModelCount) {
  // Frame 0: a two-model mixture; frame 1: a four-model mixture (more than the first
  // frame's table could weigh); frame 2: an empty mixture, which falls back to the
  // homography.
  std::vector<CameraMotion> motions(3);
  // Both models are the same 4-pixel shift, so the blend is that shift whatever the row weights
  // are, provided they sum to one.
  for (int i = 0; i < 2; ++i) {
    MixtureHomography* mixture = motions[0].mutable_mixture_homography();
    *mixture->add_model() = HomographyAdapter::FromArgs(1, 0, 4, 0, 1, 0, 0, 0);
    (void)i;
  }
  motions[0].set_mixture_row_sigma(50);
  for (int i = 0; i < 4; ++i) {
    *motions[1].mutable_mixture_homography()->add_model() =
        HomographyAdapter::FromArgs(1, 0, 0, 0, 1, 6, 0, 0);
  }
  motions[1].set_mixture_row_sigma(0);  // unset sigma: nearest band, never NaN
  // Makes the field present with no models in it, so the fallback has to go by the model count and
  // not by presence.
  motions[2].mutable_mixture_homography();
  *motions[2].mutable_homography() = HomographyAdapter::FromArgs(1, 0, -1, 0, 1, -1, 0, 0);

  std::vector<RegionFlowFeatureList> storage = {
      FeaturesAt({{1, 1}, {300, 400}}, 4, 0, 480), FeaturesAt({{5, 470}, {50, 3}}, 0, 6, 480),
      FeaturesAt({{20, 20}}, 0, 0, 480)};
  // Taken once storage is complete; growing that vector afterwards could move the lists and leave
  // these pointers dangling.
  std::vector<RegionFlowFeatureList*> lists = {&storage[0], &storage[1], &storage[2]};
  CompensateFeatureFlow(motions, &lists);
  for (int i = 0; i < 3; ++i) {
    for (const RegionFlowFeature& f : storage[i].feature()) {
      // In frames 0 and 1 flow and camera shift cancel. Frame 2 has zero flow and a camera shift
      // of (-1, -1), and 0 - (-1) gives 1.
      EXPECT_NEAR(f.dx(), i == 2 ? 1 : 0, 1e-4) << "frame " << i;
      EXPECT_NEAR(f.dy(), i == 2 ? 1 : 0, 1e-4) << "frame " << i;
      EXPECT_TRUE(f.has_dx() && f.has_dy());
    }
  }
}

// The row weights of the whole clip come from the first frame's sigma; a later frame with
// the same model count but another sigma is weighed with that same table. With sigma 1 the
// row 10 of a 100-row frame lies in band 0 alone (model h_02 = 0), so the flow is left as
// it is; the later frame's own flat sigma would blend in the second model (h_02 = 10).
TEST(CompensateFeatureFlowTest, OneTableFromTheFirstFramesSigma) {
  std::vector<CameraMotion> motions(2);
  for (CameraMotion& cm : motions) {
    *cm.mutable_mixture_homography()->add_model() = HomographyAdapter::FromArgs(1, 0, 0, 0, 1, 0, 0, 0);
    *cm.mutable_mixture_homography()->add_model() = HomographyAdapter::FromArgs(1, 0, 10, 0, 1, 0, 0, 0);
  }
  motions[0].set_mixture_row_sigma(1);
  motions[1].set_mixture_row_sigma(1000);
  std::vector<RegionFlowFeatureList> storage = {FeaturesAt({{50, 10}}, 3, 0, 100),
                                                FeaturesAt({{50, 10}}, 3, 0, 100)};
  std::vector<RegionFlowFeatureList*> lists = {&storage[0], &storage[1]};
  CompensateFeatureFlow(motions, &lists);
  // Model 0 shifts nothing, so the flow of 3 stays. Near-equal weights would shift by about 5 and
  // leave about -2 in the second frame.
  EXPECT_NEAR(storage[0].feature(0).dx(), 3.0f, 1e-4);
  EXPECT_NEAR(storage[1].feature(0).dx(), 3.0f, 1e-4);
}

TEST(CompensateFeatureFlowTest, BadArgumentsAreFatalAndNoListsIsANoOp) {
  std::vector<RegionFlowFeatureList*> none;
  CompensateFeatureFlow({}, &none);
  EXPECT_DEATH(CompensateFeatureFlow({}, nullptr), "Check failed: feature_lists != nullptr ");
  RegionFlowFeatureList list;
  std::vector<RegionFlowFeatureList*> one = {&list};
  // One list against zero motions breaks the rule that each list has a motion; surplus motions
  // would satisfy this condition.
  EXPECT_DEATH(CompensateFeatureFlow({}, &one),
               "camera_motions.size\\(\\) >= feature_lists->size\\(\\)");
}

TEST(CameraMotionTest, RowWeightTableAndTransformWithRowWeights) {
  CameraMotion cm;
  cm.set_mixture_row_sigma(20);
  MixtureHomography* mixture = cm.mutable_mixture_homography();
  *mixture->add_model() = HomographyAdapter::FromArgs(1, 0, 0, 0, 1, 0, 0, 0);
  *mixture->add_model() = HomographyAdapter::FromArgs(1, 0, 10, 0, 1, 0, 0, 0);
  const auto table = RowWeightTableForCameraMotion(cm, 100);
  EXPECT_EQ(table->NumModels(), 2);
  EXPECT_EQ(table->Sigma(), 20);
  EXPECT_EQ(table->YScale(), 1.0f);
  const Vector2_f top = TransformWithRowWeights(*mixture, *table, {0, 0});
  const Vector2_f bottom = TransformWithRowWeights(*mixture, *table, {0, 99});
  // Row 0 leans towards the first model (no shift) and row 99 towards the second (10), so the two
  // results fall on either side of the midpoint 5.
  EXPECT_LT(top.x, 5);
  EXPECT_GT(bottom.x, 5);
  const float* w = table->RowWeightsBoundChecked(50);
  // The point starts at x = 0 and only the second model shifts it, so the blend reduces to 10
  // times that model's weight in row 50.
  EXPECT_NEAR(TransformWithRowWeights(*mixture, *table, {0, 50}).x, 10 * w[1], 1e-5);
  // The table was built for two models, so a mixture of three does not match it and is fatal.
  EXPECT_DEATH(TransformWithRowWeights(ReplicateHomography(Homography(), 3), *table, {0, 0}),
               "NumModels");
}

TEST(CameraMotionTest, InlierCoverage) {
  CameraMotion cm;
  EXPECT_EQ(InlierCoverageOf(cm, false), 1.0f);
  cm.add_mixture_inlier_mask(0.2f);
  cm.add_mixture_inlier_mask(0.4f);
  // The mean of the mask entries: (0.2 + 0.4) / 2.
  EXPECT_FLOAT_EQ(InlierCoverageOf(cm, false), 0.3f);
  // With the flag set the mixture mask is ignored, and without a homography the answer is 1, as
  // for an empty motion.
  EXPECT_EQ(InlierCoverageOf(cm, true), 1.0f);
  cm.mutable_homography();
  cm.set_homography_inlier_coverage(0.7f);
  EXPECT_FLOAT_EQ(InlierCoverageOf(cm, true), 0.7f);
}

TEST(CameraMotionTest, CopyFrameInfo) {
  RegionFlowFeatureList list;
  list.set_frame_width(640);
  list.set_frame_height(480);
  list.set_blur_score(0.5f);
  list.set_patch_rejection_fraction(0.25f);
  // Needs more than 32 bits, so a narrowing copy on the way would lose it; the negative offset
  // below likewise shows that the sign survives.
  list.set_timestamp(int64_t{1} << 40);
  list.set_frame_offset(-3);
  CameraMotion cm;
  CopyFrameInfoToCameraMotion(list, &cm);
  EXPECT_EQ(cm.frame_width(), 640.0f);
  EXPECT_EQ(cm.frame_height(), 480.0f);
  EXPECT_EQ(cm.blur_score(), 0.5f);
  EXPECT_EQ(cm.patch_rejection_fraction(), 0.25f);
  EXPECT_EQ(cm.timestamp_usec(), int64_t{1} << 40);
  EXPECT_EQ(cm.frame_offset(), -3);
  EXPECT_TRUE(cm.has_frame_offset() && cm.has_timestamp_usec());
}

}  // namespace
}  // namespace stabilization
}  // namespace video
