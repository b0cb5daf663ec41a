/*
 * Pins down the fits behind a tracking step by comparing them with references, closed-form numbers
 * and deliberately bad input. Synthetic motion vectors with a known similarity feed the
 * least-squares solver, the reweighted translation fit and the object motion fit that chooses
 * between translation and similarity. The seeding of the weights and the camera's effect on a box
 * are tested on small cases worked out by hand. Callers own the vectors and pass pointers to them,
 * and random input is seeded, so results repeat. The death tests at the end fix which precondition
 * messages are reported.
 */
#include <cmath>
#include <random>
#include <vector>

#include <Eigen/Dense>

#include "gtest/gtest.h"
#include "motion/testing/box_states.h"
#include "motion/testing/log_lines.h"
#include "motion/tracking.h"

namespace video {
namespace stabilization {
namespace {

// The result borrows from its argument: the pointers die with the vector behind them. Passing a
// temporary works only when the pointers are used within the same full expression, as several
// calls below do.
std::vector<const MotionVector*> VectorPointers(const std::vector<MotionVector>& vectors) {
  std::vector<const MotionVector*> out;
  for (const auto& v : vectors) out.push_back(&v);
  return out;
}

// Vectors on a grid moved by the similarity (dx, dy, a, b) plus seeded noise.
std::vector<MotionVector> SimilarityField(float dx, float dy, float a, float b, int n,
                                          float noise, uint32_t seed) {
  // The engine is local and seeded, so equal arguments yield equal fields. Positions and jitter
  // draw from the same stream, which means that switching noise on also changes later positions.
  std::mt19937 engine(seed);
  std::uniform_real_distribution<float> pos(0.2f, 0.6f);
  // A normal distribution needs a positive standard deviation, so noise 0 is replaced by 1 here.
  // The jitter is then never drawn, and the field stays exact up to float rounding.
  std::normal_distribution<float> jitter(0, noise > 0 ? noise : 1);
  std::vector<MotionVector> out(n);
  for (int i = 0; i < n; ++i) {
    const float x = pos(engine), y = pos(engine);
    // The object part is a displacement, target minus position. With a = 1.02, b = 0.03, dx = 0.01
    // and position (0.5, 0.25), x gives 0.51 − 0.0075 + 0.01 − 0.5 = 0.0125.
    out[i].position = {x, y};
    out[i].object = {a * x - b * y + dx - x + (noise > 0 ? jitter(engine) : 0),
                     b * x + a * y + dy - y + (noise > 0 ? jitter(engine) : 0)};
    out[i].track_id = i;
  }
  return out;
}

TEST(SolveLinearSimilarityTest, AgreesWithEigenOnWeightedRandomVectors) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    const std::vector<MotionVector> vectors =
        SimilarityField(0.01f, -0.02f, 1.02f, 0.03f, 40, 0.002f, seed);
    // A separate seed keeps the weights from replaying the numbers that placed the vectors.
    std::mt19937 engine(seed + 100);
    std::uniform_real_distribution<float> w(0.1f, 2.0f);
    std::vector<float> weights(vectors.size());
    for (float& x : weights) x = w(engine);
    // Reference: weighted least squares of the 2n equations in double precision.
    Eigen::MatrixXd a(2 * vectors.size(), 4);
    Eigen::VectorXd rhs(2 * vectors.size());
    for (size_t k = 0; k < vectors.size(); ++k) {
      // Rows are scaled by the root of the weight, because least squares squares the residual and
      // so restores the weight itself.
      const double s = std::sqrt(weights[k]);
      const double x = vectors[k].position.x, y = vectors[k].position.y;
      // The unknowns are (dx, dy, a − 1, b): the displacement in x is dx + (a − 1)·x − b·y. The
      // next row holds the y equation, dy + (a − 1)·y + b·x.
      a.row(2 * k) << s, 0, s * x, -s * y;
      a.row(2 * k + 1) << 0, s, s * y, s * x;
      rhs(2 * k) = s * vectors[k].object.x;
      rhs(2 * k + 1) = s * vectors[k].object.y;
    }
    const Eigen::Vector4d p = a.colPivHouseholderQr().solve(rhs);
    LinearSimilarityModel model;
    ASSERT_TRUE(SolveLinearSimilarity(VectorPointers(vectors), weights, &model));
    EXPECT_NEAR(model.dx(), p(0), 2e-4) << seed;
    EXPECT_NEAR(model.dy(), p(1), 2e-4);
    // The reference solves for a − 1, hence the 1 added before comparing with the model's own a.
    EXPECT_NEAR(model.a(), p(2) + 1, 5e-4);
    EXPECT_NEAR(model.b(), p(3), 5e-4);
    // The checks above only show that two solvers agree. This one ties the answer to the 1.02 that
    // generated the field, with room for the noise of 0.002.
    EXPECT_NEAR(model.a(), 1.02f, 0.01f);
  }
}

TEST(SolveLinearSimilarityTest, TooFewOrSingularLeavesTheModel) {
  platform_testing::ClearLogRecords();
  // The value 7 is a marker far from anything these inputs could produce, so the last line can
  // tell that none of the three failed solves wrote to dx.
  LinearSimilarityModel model = LinearSimilarityAdapter::FromArgs(7, 7, 1, 0);
  const std::vector<MotionVector> three = SimilarityField(0, 0, 1, 0, 3, 0, 1);
  EXPECT_FALSE(SolveLinearSimilarity(VectorPointers(three), {1, 1, 1}, &model));
  EXPECT_EQ(motion_testing::CountErrorLines("Requiring at least 4 input vectors"), 1);
  // Four vectors pass the count check, but at one shared position the rows repeat and leave four
  // unknowns with two independent equations. The weights of zero further down wipe out the
  // equations altogether.
  std::vector<MotionVector> same(4);
  for (auto& v : same) v.position = {0.3f, 0.3f};
  EXPECT_FALSE(SolveLinearSimilarity(VectorPointers(same), {1, 1, 1, 1}, &model));
  EXPECT_FALSE(SolveLinearSimilarity(VectorPointers(SimilarityField(0, 0, 1, 0, 4, 0, 2)),
                                     {0, 0, 0, 0}, &model));
  EXPECT_EQ(model.dx(), 7);
}

TEST(AlignedScalingTest, AlongAndAcrossTheMotion) {
  // Motion along x aligns the first factor with x and the second with y: a unit residual along the
  // motion counts 2, across it 0.5.
  const AlignedScaling a = MotionAlignedScaling({2, 0.5f}, {3, 0});
  EXPECT_FLOAT_EQ(ScaledResidualNorm({1, 0}, a), 2);
  EXPECT_FLOAT_EQ(ScaledResidualNorm({0, 1}, a), 0.5f);
  // Without motion there is no direction to align with, and the scaling becomes zero, so a
  // residual of any direction, here (1, 1), has norm 0.
  const AlignedScaling zero = MotionAlignedScaling({2, 0.5f}, {0, 0});
  EXPECT_EQ(ScaledResidualNorm({1, 1}, zero), 0.0f);
}

TEST(TranslationIrlsTest, NumeratorsAndTheZeroTranslation) {
  TrackStepOptions options;
  std::vector<MotionVector> vectors(3);
  vectors[0].object = {0.01f, 0};
  vectors[1].object = {0.01f, 0};
  vectors[2].object = {0.05f, 0};
  std::vector<float> weights = {1, 1, 1};
  Vector2_f t;
  FitTranslationIrls(options, VectorPointers(vectors), {0.5f, 0.5f, 0.5f}, {1, 1}, &weights, &t);
  EXPECT_NEAR(t.x, 0.01f, 2e-3) << "the outlier loses its weight (plain mean: 0.0233)";
  // Residual and weight are inversely related, so the two vectors near the solution gain weight
  // while the third loses it.
  EXPECT_GT(weights[0], 10 * weights[2]);
  // One iteration: numerators of 1 already.
  options.set_irls_iterations(1);
  weights = {1, 1, 1};
  // The translation is fitted with the incoming weights before they are replaced, so a single
  // iteration returns the plain mean 0.07 / 3 = 0.0233. The new weight is then 1 / 0.0133, about
  // 75; a numerator of 0.5 from the priors would give half that.
  FitTranslationIrls(options, VectorPointers(vectors), {0.5f, 0.5f, 0.5f}, {1, 1}, &weights, &t);
  const float t1 = (0.01f + 0.01f + 0.05f) / 3;
  EXPECT_FLOAT_EQ(t.x, t1);
  EXPECT_NEAR(weights[0], 1 / (t1 - 0.01f + 1e-8f), 1e-2);
  // Zero motion everywhere: a zero scaling, every weight numerator / 1e-8.
  std::vector<MotionVector> still(2);
  weights = {1, 1};
  // The zero scaling makes the residual norm 0, leaving just the 1e-8 in the denominator. The
  // priors of 0.3 do not show in the result because the only iteration already uses a numerator of
  // 1.
  FitTranslationIrls(options, VectorPointers(still), {0.3f, 0.3f}, {1, 1}, &weights, &t);
  EXPECT_FLOAT_EQ(weights[0], 1e8f);
  // No weight at all: nothing changes.
  weights = {0, 0};
  // Weights that sum to zero cannot be normalised, so the fit stops before reweighting. Had it
  // gone on, these still vectors would have ended at 1e8 as above.
  FitTranslationIrls(options, VectorPointers(still), {1, 1}, {1, 1}, &weights, &t);
  EXPECT_EQ(weights[0], 0);
}

// A similarity is kept only with enough continued inliers and a scale near 1. The rows bracket the
// lower limit 1 / 1.05 = 0.952381 between 0.9523 and 0.95239, the upper one between 1.05 and 1.06,
// and the count between 29 and 30.
TEST(ObjectMotionTest, SimilarityBoundsAndContinuedCount) {
  struct Case {
    float a;
    int continued;
    bool similarity;
  };
  const Case cases[] = {{0.95239f, 30, true}, {0.9523f, 30, false}, {1.05f, 30, true},
                        {1.06f, 30, false},   {1.02f, 29, false},   {1.02f, 30, true}};
  for (const Case& c : cases) {
    TrackStepOptions options;
    options.set_tracking_degrees(TrackStepOptions::TRACKING_DEGREE_OBJECT_ROTATION_SCALE);
    const std::vector<MotionVector> vectors = SimilarityField(0, 0, c.a, 0, 40, 0, 5);
    std::vector<float> weights(40, 1.0f);
    Vector2_f t;
    LinearSimilarityModel similarity;
    Homography homography;
    FitObjectMotion(options, VectorPointers(vectors), std::vector<float>(40, 1.0f), c.continued,
                    {1, 1}, &weights, &t, &similarity, &homography);
    if (c.similarity) {
      EXPECT_NEAR(similarity.a(), c.a, 1e-5) << c.a << " " << c.continued;
    } else {
      // A rejected similarity is not left stale or empty: it becomes the fitted translation with
      // scale 1, so users of the model can apply it without asking which fit won.
      EXPECT_FLOAT_EQ(similarity.a(), 1.0f) << c.a << " " << c.continued;
      EXPECT_FLOAT_EQ(similarity.dx(), t.x);
    }
  }
}

TEST(IrlsInitializationTest, ConsensusAndMedianRaise) {
  TrackStepOptions options;
  options.mutable_irls_initialization()->set_activated(true);
  options.mutable_irls_initialization()->set_cutoff(0.1f);  // cutoff² = 0.01
  std::vector<MotionVector> vectors(6);
  // The four equal motions add their weights to 0.1 + 0.2 + 0.3 + 0.4 = 1.0. Each of the other two
  // lies farther than the cutoff from all the rest and scores just its own 0.9.
  for (int i = 0; i < 4; ++i) vectors[i].object = {0.01f, 0};  // consensus
  vectors[4].object = {0.5f, 0};
  vectors[5].object = {-0.5f, 0.2f};
  std::vector<float> weights = {0.1f, 0.2f, 0.3f, 0.4f, 0.9f, 0.9f};
  std::vector<float> again = weights;
  InitializeIrlsWeights(options, VectorPointers(vectors), {1, 1}, &weights);
  InitializeIrlsWeights(options, VectorPointers(vectors), {1, 1}, &again);
  EXPECT_EQ(weights, again) << "seeded per call";
  // Members 0..3 (score 1.0 beats 0.9); median of {0.1, 0.2, 0.3, 0.4} at index 2 is 0.3.
  EXPECT_FLOAT_EQ(weights[0], 0.3f);
  // Raising to the median only lifts: 0.4 is above 0.3 and stays, while 0.1 and 0.2 come up to it.
  EXPECT_FLOAT_EQ(weights[3], 0.4f);
  // Vectors outside the consensus get a tiny positive weight instead of zero, so the sum of
  // weights stays positive even if only such vectors remain.
  EXPECT_FLOAT_EQ(weights[4], 1e-10f);
  // All scores 0: everyone stays a member and is raised to the median.
  std::vector<float> zeros = {0, 0, 0};
  InitializeIrlsWeights(options, VectorPointers({vectors[0], vectors[4], vectors[5]}), {1, 1}, &zeros);
  EXPECT_EQ(zeros, std::vector<float>(3, 0.0f));
  // Not activated: untouched.
  TrackStepOptions off;
  std::vector<float> untouched = {0.1f, 0.2f, 0.3f, 0.4f, 0.9f, 0.9f};
  InitializeIrlsWeights(off, VectorPointers(vectors), {1, 1}, &untouched);
  EXPECT_FLOAT_EQ(untouched[4], 0.9f);
}

using motion_testing::BoxState;

TEST(CameraMotionToBoxTest, TranslationAndSimilarityPaths) {
  const MotionBoxState curr = BoxState(0.2f, 0.2f, 0.2f, 0.2f);
  TrackStepOptions options;
  const Homography shift = HomographyAdapter::FromArgs(1, 0, 0.05f, 0, 1, -0.02f, 0, 0);
  // The box to be moved starts as a copy of the current one, so fields the call does not write
  // keep sensible values.
  MotionBoxState next = curr;
  ApplyCameraMotionToBox(curr, shift, options, &next);
  EXPECT_NEAR(next.pos_x(), 0.25f, 1e-6);
  EXPECT_NEAR(next.pos_y(), 0.18f, 1e-6);

  // A zoom of 1.1 about the origin with rotation and scale applied.
  options.set_tracking_degrees(TrackStepOptions::TRACKING_DEGREE_OBJECT_ROTATION_SCALE);
  options.set_apply_camera_rotation_scale(true);
  const float angle = 0.05f;
  const Homography zoom = HomographyAdapter::FromArgs(
      1.1f * std::cos(angle), -1.1f * std::sin(angle), 0, 1.1f * std::sin(angle),
      1.1f * std::cos(angle), 0, 0, 0);
  next = curr;
  ApplyCameraMotionToBox(curr, zoom, options, &next);
  EXPECT_NEAR(next.scale(), 1.1f, 1e-4);
  EXPECT_NEAR(next.rotation(), angle, 1e-4);
  // Position is the corner of the unscaled box, so adding half the width 0.2 gives the centre
  // whatever the scale. The centre (0.3, 0.3) maps to x = 0.33 · (cos 0.05 − sin 0.05), about
  // 0.313.
  const Vector2_f moved = HomographyAdapter::TransformPoint(zoom, {0.3f, 0.3f});
  EXPECT_NEAR(next.pos_x() + 0.1f, moved.x, 1e-5);

  // A degenerate box: the solve fails and the box does not move.
  const MotionBoxState point = BoxState(0.3f, 0.3f, 0, 0);
  next = point;
  // The same shift moved the first box by 0.05, so an unchanged 0.3 shows that the failure left
  // the box where it was.
  ApplyCameraMotionToBox(point, shift, options, &next);
  EXPECT_FLOAT_EQ(next.pos_x(), 0.3f);
  EXPECT_FLOAT_EQ(next.scale(), 1.0f);
}

TEST(ObjectMotionDeathTest, Contract) {
  TrackStepOptions options;
  std::vector<float> weights;
  Vector2_f t;
  LinearSimilarityModel s;
  Homography h;
  // A death test runs its statement in a child process, so the parent's variables stay as they
  // were for the next check. The pattern is a regular expression, which is why parentheses in
  // later messages are escaped.
  EXPECT_DEATH(FitObjectMotion(options, {}, {}, 0, {1, 1}, &weights, nullptr, &s, &h),
               "Check failed: object_translation ");
  EXPECT_DEATH(FitObjectMotion(options, {}, {1}, 0, {1, 1}, &weights, &t, &s, &h),
               "num_vectors == prior_weights.size\\(\\)");
  // The null model is reported even though the list is empty, so this check comes before the one
  // for too few vectors, which merely returns false.
  EXPECT_DEATH(SolveLinearSimilarity({}, {}, nullptr), "Check failed: model ");
  options.set_tracking_degrees(TrackStepOptions::TRACKING_DEGREE_CAMERA_RESERVED);
  options.set_apply_camera_rotation_scale(true);
  MotionBoxState box = BoxState(0.2f, 0.2f, 0.2f, 0.2f);
  EXPECT_DEATH(ApplyCameraMotionToBox(box, Homography(), options, &box), "To be implemented.");
}

}  // namespace
}  // namespace stabilization
}  // namespace video
