/*
 * Checks motion model algebra against results computed a second way: with double-precision Eigen
 * matrices for random models, or by hand for small exact inputs. RandomModels supplies seeded
 * models, ToEigen and Project turn them into reference matrices and points, and
 * ExpectHomographyNear compares the two sides up to scale. Bad input is covered both as fatal
 * checks, caught with EXPECT_DEATH, and as logged fallbacks, where the records are cleared first
 * so that the line count belongs to the calls under test. Tests that raise the verbose log level
 * put the old one back at their end. The last tests cover the row weights with which mixtures are
 * blended.
 */
#include "motion/motion_models.h"

#include <android/log_testing.h>

#include <Eigen/Dense>
#include <cmath>
#include <random>
#include <vector>

#include "base/vlog_is_on.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "motion/testing/log_lines.h"

namespace video {
namespace stabilization {
namespace {

using motion_testing::CountErrorLines;
using motion_testing::CountLogLines;

// A Homography carries eight parameters; the ninth entry, bottom right, is fixed at 1. Matrices
// built here therefore share one scale and can be compared entry by entry.
Eigen::Matrix3d ToEigen(const Homography& h) {
  Eigen::Matrix3d m;
  m << h.h_00(), h.h_01(), h.h_02(), h.h_10(), h.h_11(), h.h_12(), h.h_20(), h.h_21(), 1.0;
  return m;
}

// Divides by the homogeneous z without a guard, so callers must pass points away from the horizon.
// With the perspective terms of NextHomography the smallest z in a 640×480 frame is 1 − 2e-4·640 −
// 2e-4·480 = 0.776.
Eigen::Vector2d Project(const Eigen::Matrix3d& m, double x, double y) {
  const Eigen::Vector3d v = m * Eigen::Vector3d(x, y, 1.0);
  return {v.x() / v.z(), v.y() / v.z()};
}

// Mild random homographies: near-identity linear part, translations of tens of pixels and
// perspective terms small enough that frame points stay far from the horizon.
class RandomModels {
 public:
  // The engine is the generator's whole state. An added or removed draw shifts every later value,
  // so a change to one model also changes the models and points after it.
  explicit RandomModels(unsigned seed) : engine_(seed) {}
  // The distribution is built anew for each draw, so nothing carries over between calls except the
  // engine's position.
  float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(engine_); }
  // One draw per statement, the last parameter first (the order in which GCC evaluated the
  // arguments when the draws were made in the call): a model is the same whichever
  // compiler built the test.
  Homography NextHomography() {
    const float h_21 = Uniform(-2e-4f, 2e-4f);
    const float h_20 = Uniform(-2e-4f, 2e-4f);
    const float h_12 = Uniform(-40, 40);
    const float h_11 = Uniform(0.8f, 1.2f);
    const float h_10 = Uniform(-0.2f, 0.2f);
    const float h_02 = Uniform(-40, 40);
    const float h_01 = Uniform(-0.2f, 0.2f);
    const float h_00 = Uniform(0.8f, 1.2f);
    return HomographyAdapter::FromArgs(h_00, h_01, h_02, h_10, h_11, h_12, h_20, h_21);
  }
  // Draws in the reverse of the FromArgs parameter order, like NextHomography. Because a is at
  // least 0.5, a² + b² is at least 0.25, so these models can be inverted.
  LinearSimilarityModel NextSimilarity() {
    const float b = Uniform(-0.5f, 0.5f);
    const float a = Uniform(0.5f, 1.5f);
    const float dy = Uniform(-20, 20);
    const float dx = Uniform(-20, 20);
    return LinearSimilarityAdapter::FromArgs(dx, dy, a, b);
  }

 private:
  std::mt19937 engine_;
};

// Compares a reference matrix of any scale with a model whose bottom-right entry is 1. The
// reference must have a nonzero (2, 2) entry, because it is divided by it.
void ExpectHomographyNear(const Eigen::Matrix3d& expected, const Homography& actual,
                          double tolerance) {
  // Products and inverses of homographies generally end up with another value than 1 at (2, 2).
  // Dividing it out picks the same representative that ToEigen yields for the model.
  const Eigen::Matrix3d normalized = expected / expected(2, 2);
  const Eigen::Matrix3d got = ToEigen(actual);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      // The bound is absolute for small entries and relative for large ones. With tolerance 1e-5 a
      // perspective term near 0 may differ by about 1e-5, a translation of 40 by 4.1e-4.
      EXPECT_NEAR(got(r, c), normalized(r, c), tolerance * (1 + std::fabs(normalized(r, c))))
          << "entry (" << r << ", " << c << ")";
    }
  }
}

// Each trial draws three models and one point and runs every operation against its Eigen
// counterpart. The models hold floats while the reference works in doubles, hence tolerances
// instead of equality.
TEST(HomographyAlgebraTest, ComposeInvertAndTransformAgreeWithEigen) {
  RandomModels random(17);
  for (int trial = 0; trial < 200; ++trial) {
    const Homography lhs = random.NextHomography();
    const Homography rhs = random.NextHomography();
    // Compose(lhs, rhs) is the matrix product lhs · rhs, so on a point rhs acts first and lhs
    // second. Swapping the arguments would fail here, as random homographies do not commute.
    ExpectHomographyNear(ToEigen(lhs) * ToEigen(rhs), HomographyAdapter::Compose(lhs, rhs), 1e-5);
    ExpectHomographyNear(ToEigen(lhs).inverse(), HomographyAdapter::Invert(lhs), 1e-5);
    const Homography c = random.NextHomography();
    ExpectHomographyNear(ToEigen(lhs) * ToEigen(rhs) * ToEigen(c), ComposeThree(lhs, rhs, c),
                         1e-5);
    EXPECT_NEAR(HomographyAdapter::Determinant(lhs), ToEigen(lhs).determinant(), 1e-5);
    const float x = random.Uniform(0, 640);
    const float y = random.Uniform(0, 480);
    const Vector2_f p = HomographyAdapter::TransformPoint(lhs, {x, y});
    const Eigen::Vector2d expected = Project(ToEigen(lhs), x, y);
    // This tolerance is in pixels: coordinates reach several hundred, where a float resolves only
    // some 3e-5 to 6e-5.
    EXPECT_NEAR(p.x, expected.x(), 1e-3);
    EXPECT_NEAR(p.y, expected.y(), 1e-3);
  }
}

// Similarities and affine models are lifted to homographies, so one comparison serves all three
// kinds. The inverse and the composition are computed in the smaller model first and lifted
// afterwards.
TEST(HomographyAlgebraTest, SimilarityAndAffineAlgebraAgreeWithEigen) {
  RandomModels random(5);
  for (int trial = 0; trial < 100; ++trial) {
    const LinearSimilarityModel s1 = random.NextSimilarity();
    const LinearSimilarityModel s2 = random.NextSimilarity();
    const Eigen::Matrix3d m1 = ToEigen(HomographyAdapter::FromLinearSimilarity(s1));
    const Eigen::Matrix3d m2 = ToEigen(HomographyAdapter::FromLinearSimilarity(s2));
    ExpectHomographyNear(m1 * m2, HomographyFromLinearSimilarity(
                                      LinearSimilarityAdapter::Compose(s1, s2)), 1e-5);
    ExpectHomographyNear(m1.inverse(), HomographyFromLinearSimilarity(
                                           LinearSimilarityAdapter::Invert(s1)), 1e-5);
    const AffineModel a1 = AffineFromLinearSimilarity(s1);
    AffineModel a2 = AffineFromLinearSimilarity(s2);
    // Breaks the similarity pattern, in which c = −b and d = a. Without it the affine composition
    // would be tried on similarities alone, and a mix-up between b and c could go unseen.
    a2.set_c(a2.c() + 0.1f);
    ExpectHomographyNear(m1 * ToEigen(HomographyFromAffine(a2)),
                         HomographyFromAffine(AffineAdapter::Compose(a1, a2)), 1e-5);
    const Vector2_f p{random.Uniform(0, 640), random.Uniform(0, 480)};
    const Vector2_f by_similarity = LinearSimilarityAdapter::TransformPoint(s1, p);
    const Vector2_f by_homography =
        HomographyAdapter::TransformPoint(HomographyAdapter::FromLinearSimilarity(s1), p);
    // Without perspective terms the divisor is exactly 1, so the three ways of transforming p
    // agree to within a few float steps and need no pixel tolerance.
    EXPECT_FLOAT_EQ(by_similarity.x, by_homography.x);
    EXPECT_FLOAT_EQ(by_similarity.y, by_homography.y);
    const Vector2_f by_affine = AffineAdapter::TransformPoint(a1, p);
    EXPECT_FLOAT_EQ(by_affine.x, by_similarity.x);
    EXPECT_FLOAT_EQ(by_affine.y, by_similarity.y);
  }
}

// The per-dof rule, written independently: which parameters are blended by the weights.
Eigen::Matrix3d BlendedMatrix(const MixtureHomography& mixture, const std::vector<float>& w) {
  // Rows are dof modes 0 to 2, columns the parameters h_00 to h_21 in row-major order. Mode 0
  // blends all eight, mode 1 just the translation h_02 and h_12, and mode 2 adds the off-diagonal
  // h_01 and h_10. Parameters marked 0 come from model 0.
  const bool per_model[3][8] = {{1, 1, 1, 1, 1, 1, 1, 1},
                                {0, 0, 1, 0, 0, 1, 0, 0},
                                {0, 1, 1, 1, 0, 1, 0, 0}};
  // Mode 3 uses the first model alone and has no row in the table, so it must return before the
  // table is indexed.
  if (mixture.dof() == 3) return ToEigen(mixture.model(0));
  Eigen::Matrix3d blended = Eigen::Matrix3d::Zero();
  for (int k = 0; k < 8; ++k) {
    // Turns a flat index into a matrix position: k = 5 gives row 1, column 2, which is h_12.
    const int r = k / 3, c = k % 3;
    if (per_model[mixture.dof()][k]) {
      for (int i = 0; i < mixture.model_size(); ++i) blended(r, c) += w[i] * ToEigen(mixture.model(i))(r, c);
    } else {
      blended(r, c) = ToEigen(mixture.model(0))(r, c);
    }
  }
  // The loop ends at k = 7 and leaves this entry at zero. The weights sum to 1, so a blend of the
  // fixed ones is 1 as well.
  blended(2, 2) = 1.0;
  return blended;
}

// Blends six random models with the weights of the row a point lies on. TransformPoint and
// ToHomography are both held to the same blended matrix, so they must also agree with each other.
TEST(MixtureAlgebraTest, TransformAndToHomographyMatchPerRowBlendInEveryDof) {
  RandomModels random(99);
  // The last argument is the number of models. It has to match the six models added below, since a
  // row is read as six consecutive floats.
  const RowWeightTable table(480, 0, 40.0f, 1.0f, 6);
  for (int dof = 0; dof <= 3; ++dof) {
    MixtureHomography mixture;
    mixture.set_dof(static_cast<MixtureHomography::DofMode>(dof));
    for (int i = 0; i < 6; ++i) *mixture.add_model() = random.NextHomography();
    for (int trial = 0; trial < 50; ++trial) {
      const float x = random.Uniform(0, 640);
      const float y = random.Uniform(0, 480);
      // The row is chosen by the y of the point being transformed. The pointer refers to weights
      // held by the table, and the six values are copied for the reference.
      const float* row = table.RowWeightsBoundChecked(y);
      const std::vector<float> w(row, row + 6);
      const Eigen::Matrix3d blended = BlendedMatrix(mixture, w);
      const Vector2_f p = MixtureHomographyAdapter::TransformPoint(mixture, row, {x, y});
      const Eigen::Vector2d expected = Project(blended, x, y);
      EXPECT_NEAR(p.x, expected.x(), 2e-3) << "dof " << dof;
      EXPECT_NEAR(p.y, expected.y(), 2e-3) << "dof " << dof;
      ExpectHomographyNear(blended, MixtureHomographyAdapter::ToHomography(mixture, row), 1e-5);
    }
  }
}

// Two models are read from one flat array with a stride of 10: eight parameters and two skipped
// values. The composition results are exact, because all the models involved are pure
// translations.
TEST(MixtureAlgebraTest, ConstructionAndComposition) {
  std::vector<float> params(2 * 10, 0.0f);
  params[2] = 5;        // model 0: h_02
  params[10 + 5] = -3;  // model 1 starts at 8 + skip = 10: h_12
  const MixtureHomography mixture =
      MixtureHomographyAdapter::FromParameterArray(params.data(), true, 2, 2);
  ASSERT_EQ(mixture.model_size(), 2);
  EXPECT_EQ(mixture.model(0).h_02(), 5);
  // The array holds 0 here. The flag passed as true makes the values offsets from the identity, so
  // the diagonal reads 0 + 1 = 1.
  EXPECT_EQ(mixture.model(0).h_00(), 1);
  EXPECT_EQ(mixture.model(1).h_12(), -3);
  // Building from an array leaves the dof mode unset.
  EXPECT_FALSE(mixture.has_dof());
  const MixtureHomography identity = MixtureHomographyAdapter::Identity(3);
  ASSERT_EQ(identity.model_size(), 3);
  const Homography shift = HomographyAdapter::FromArgs(1, 0, 2, 0, 1, 7, 0, 0);
  // The shift is composed with every model of the mixture, not with a blend. Model 0 gets h_02 = 2
  // + 5 = 7 and model 1 gets h_12 = 7 − 3 = 4. Translations commute, so the right-hand composition
  // gives the same sums.
  const MixtureHomography left = MixtureHomographyAdapter::ComposeLeft(shift, mixture);
  const MixtureHomography right = MixtureHomographyAdapter::ComposeRight(mixture, shift);
  EXPECT_EQ(left.model(0).h_02(), 7);
  EXPECT_EQ(left.model(1).h_12(), 4);
  EXPECT_EQ(right.model(1).h_12(), 4);
  EXPECT_EQ(right.model(0).h_12(), 7);
}

TEST(MixtureAlgebraTest, SingleModelIgnoresWeightsAndUnknownDofIsFatal) {
  MixtureHomography mixture;
  *mixture.add_model() = HomographyAdapter::FromArgs(2, 0, 1, 0, 2, 1, 0, 0);
  *mixture.add_model() = HomographyAdapter::FromArgs(9, 9, 9, 9, 9, 9, 0, 0);
  mixture.set_dof(MixtureHomography::DOF_SINGLE_MODEL);
  // All the weight lies on the second model, whose entries are 9. A result built from the first
  // model shows that the weights were not used.
  const float weights[2] = {0.0f, 1.0f};
  const Homography h = MixtureHomographyAdapter::ToHomography(mixture, weights);
  EXPECT_EQ(h.h_00(), 2);
  EXPECT_EQ(h.h_02(), 1);
  const Vector2_f p = MixtureHomographyAdapter::TransformPoint(mixture, weights, {1, 1});
  // The first model scales by 2 and shifts by 1: 2·1 + 1 = 3.
  EXPECT_EQ(p.x, 3);
  EXPECT_EQ(p.y, 3);
  // A dof value outside the enumeration (as read from the wire into a raw field).
  MixtureHomography bad = mixture;
  bad.set_dof(static_cast<MixtureHomography::DofMode>(4));
  // EXPECT_DEATH runs its statement in a child process, so the test carries on after each fatal
  // check. Both entry points have to reject the mode themselves.
  EXPECT_DEATH(MixtureHomographyAdapter::TransformPoint(bad, weights, {1, 1}), "Unknown type.");
  EXPECT_DEATH(MixtureHomographyAdapter::ToHomography(bad, weights), "Unknown type.");
  EXPECT_DEATH(MixtureHomographyAdapter::ToHomography(MixtureHomography(), weights),
               "at least one model");
}

// The identity must hand coordinates back bit for bit, hence EXPECT_EQ on floats. A point on the
// horizon is no fatal error: it is logged and projected with a tiny divisor.
TEST(HomographyEdgeCaseTest, IdentityProjectsExactlyAndHorizonIsLoggedAndClamped) {
  const Vector2_f p = HomographyAdapter::TransformPoint(Homography(), {123.456f, -7.25f});
  EXPECT_EQ(p.x, 123.456f);
  EXPECT_EQ(p.y, -7.25f);

  platform_testing::ClearLogRecords();
  // z = 1·(−1) + 1 = 0: both numerators divided by +1e-12.
  const Homography h = HomographyAdapter::FromArgs(1, 0, 0, 0, 1, 2, 1, 0);
  const Vector2_f far = HomographyAdapter::TransformPoint(h, {-1, 0});
  EXPECT_FLOAT_EQ(far.x, -1 / 1e-12f);
  EXPECT_FLOAT_EQ(far.y, 2 / 1e-12f);
  EXPECT_EQ(CountErrorLines("Point mapped to infinity. Degenerate homography. See proto."), 1);
  // Just below zero: divided by −1e-12.
  const Homography tilted = HomographyAdapter::FromArgs(1, 0, 0, 0, 1, 1, 1, 0);
  const Vector2_f below = HomographyAdapter::TransformPoint(tilted, {-1.0000001f, 0});
  // The y numerator is 0 + h_12 = 1, so the sign of the result is the sign of the divisor. A point
  // just across the horizon must land on the opposite side.
  EXPECT_LT(below.y, 0);
}

TEST(HomographyEdgeCaseTest, TransformHomogeneousDoesNotDivide) {
  const Homography h = HomographyAdapter::FromArgs(1, 2, 3, 4, 5, 6, 7, 8);
  // The third coordinate scales the last column: x = 1 + 2 + 3·2 = 9, y = 4 + 5 + 6·2 = 21, z = 7
  // + 8 + 1·2 = 17. The result stays homogeneous, so a z other than 1 is expected.
  const Vector3_f v = HomographyAdapter::TransformHomogeneous(h, {1, 1, 2});
  EXPECT_EQ(v.x, 1 + 2 + 6);
  EXPECT_EQ(v.y, 4 + 5 + 12);
  EXPECT_EQ(v.z, 7 + 8 + 2);
}

TEST(HomographyEdgeCaseTest, TranslationsComposeAndDegenerateCompositionIsFatal) {
  const Homography t1 = HomographyAdapter::FromArgs(1, 0, 3, 0, 1, -4, 0, 0);
  const Homography t2 = HomographyAdapter::FromArgs(1, 0, 10, 0, 1, 20, 0, 0);
  const Homography sum = HomographyAdapter::Compose(t1, t2);
  EXPECT_EQ(sum.h_02(), 13);
  EXPECT_EQ(sum.h_12(), 16);
  // lhs.h_20 · rhs.h_02 + lhs.h_21 · rhs.h_12 = −1: the product's h_22 is 0.
  const Homography lhs = HomographyAdapter::FromArgs(1, 0, 0, 0, 1, 0, -0.5f, 0);
  const Homography rhs = HomographyAdapter::FromArgs(1, 0, 2, 0, 1, 0, 0, 0);
  // With 1 added for the two fixed corner entries, −0.5·2 + 1 = 0. Such a product cannot be scaled
  // back to a bottom-right entry of 1, so Compose stops instead of returning a model.
  EXPECT_DEATH(HomographyAdapter::Compose(lhs, rhs),
               "Check failed: z != 0 Degenerate homography. See proto.");
}

// The same eight zeros give the identity when read as offsets and a matrix that is zero but for
// its corner when read as plain values.
TEST(HomographyEdgeCaseTest, ParameterArraysAndIndexedAccess) {
  const float zeros[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  const Homography identity = HomographyAdapter::FromParameterArray(zeros, true);
  EXPECT_EQ(ToEigen(identity), Eigen::Matrix3d::Identity());
  const Homography zero = HomographyAdapter::FromParameterArray(zeros, false);
  Eigen::Matrix3d expected = Eigen::Matrix3d::Zero();
  expected(2, 2) = 1;
  EXPECT_EQ(ToEigen(zero), expected);
  // Parameters are set explicitly even when their value is 0, so their presence can be told from a
  // default.
  EXPECT_TRUE(zero.has_h_00() && zero.has_h_21());

  const float params[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const Homography h = HomographyAdapter::FromParameterArray(params, false);
  // Ids follow row-major order, the order of the array: id 2 is h_02 and id 7 is h_21. The valid
  // range is 0 to 7, and both neighbours of it are fatal.
  for (int id = 0; id < 8; ++id) EXPECT_EQ(HomographyAdapter::GetParameter(h, id), params[id]);
  EXPECT_DEATH(HomographyAdapter::GetParameter(h, 8), "Parameter id is out of bounds");
  EXPECT_DEATH(HomographyAdapter::GetParameter(h, -1), "Parameter id is out of bounds");
}

// The first inverse is exact in float: scale 2 becomes 0.5 and the shift 4 becomes −4 / 2 = −2.
TEST(LinearSimilarityEdgeCaseTest, InversionCases) {
  const LinearSimilarityModel inverse =
      LinearSimilarityAdapter::Invert(LinearSimilarityAdapter::FromArgs(4, 0, 2, 0));
  EXPECT_EQ(inverse.a(), 0.5f);
  EXPECT_EQ(inverse.b(), 0.0f);
  EXPECT_EQ(inverse.dx(), -2.0f);
  EXPECT_EQ(inverse.dy(), 0.0f);

  // InvertChecked reports through verbose logging, which has to be switched on for the line to be
  // recorded. The call returns the former level, which is restored at the end so that later tests
  // see it unchanged.
  const int previous = base_logging::SetVLOGLevel("motion_models", 1);
  platform_testing::ClearLogRecords();
  bool success = true;
  // With a = b = 0 the determinant a² + b² is 0. The translation of 5 and 6 must not leak into the
  // identity that is returned.
  const LinearSimilarityModel degenerate = LinearSimilarityAdapter::FromArgs(5, 6, 0, 0);
  const LinearSimilarityModel checked = LinearSimilarityAdapter::InvertChecked(degenerate, &success);
  EXPECT_FALSE(success);
  EXPECT_EQ(checked.a(), 1);
  EXPECT_EQ(checked.dx(), 0);
  // Counted before Invert runs below, so the number covers the checked call alone.
  EXPECT_EQ(CountLogLines(ANDROID_LOG_DEBUG, "Model is not invertible, det is zero."), 1);
  const LinearSimilarityModel identity = LinearSimilarityAdapter::Invert(degenerate);
  EXPECT_EQ(identity.a(), 1);
  EXPECT_EQ(identity.dy(), 0);
  EXPECT_EQ(CountErrorLines("Model not invertible. Returning identity."), 1);
  base_logging::SetVLOGLevel("motion_models", previous);
}

TEST(HomographyInversionTest, CheckedInversionCases) {
  // Starts as false, so the first check proves that the call wrote true.
  bool success = false;
  // Determinant −2.
  const Homography h = HomographyAdapter::FromArgs(0, 1, 5, 2, 0, 1, 0, 0);
  const Homography inverse = InvertHomographyChecked(h, &success);
  EXPECT_TRUE(success);
  ExpectHomographyNear(ToEigen(h).inverse(), inverse, 1e-6);

  const int previous = base_logging::SetVLOGLevel("motion_models", 1);
  platform_testing::ClearLogRecords();
  // The second row is twice the first: 1·4 − 2·2 = 0. The checked call answers with false and a
  // verbose line, Invert with an error line, and both return the identity.
  const Homography singular = HomographyAdapter::FromArgs(1, 2, 0, 2, 4, 0, 0, 0);
  const Homography identity = InvertHomographyChecked(singular, &success);
  EXPECT_FALSE(success);
  EXPECT_EQ(ToEigen(identity), Eigen::Matrix3d::Identity());
  EXPECT_EQ(CountLogLines(ANDROID_LOG_DEBUG, "Homography not invertible, det is zero."), 1);
  EXPECT_EQ(ToEigen(HomographyAdapter::Invert(singular)), Eigen::Matrix3d::Identity());
  EXPECT_EQ(CountErrorLines("Model not invertible. Returning identity."), 1);
  base_logging::SetVLOGLevel("motion_models", previous);

  // Invertible, but the inverse has a zero bottom-right entry (h_00·h_11 − h_01·h_10 = 0).
  platform_testing::ClearLogRecords();
  // The full determinant is 1, so a test of the determinant alone would let this matrix through.
  // Its inverse still cannot be scaled to a bottom-right entry of 1.
  const Homography projective = HomographyAdapter::FromArgs(1, 1, 0, 1, 1, 1, 1, 0);
  InvertHomographyChecked(projective, &success);
  EXPECT_FALSE(success);
  EXPECT_EQ(CountErrorLines("Degenerate homography. See proto."), 1);
}

// Uses small distinct integers, so a swapped parameter or a lost sign shows up as a wrong value.
TEST(ConversionTest, ConversionsAndReductions) {
  TranslationModel t;
  t.set_dx(3);
  t.set_dy(-2);
  EXPECT_EQ(ToEigen(HomographyFromTranslation(t)),
            ToEigen(HomographyAdapter::FromArgs(1, 0, 3, 0, 1, -2, 0, 0)));
  const LinearSimilarityModel s = LinearSimilarityAdapter::FromArgs(1, 2, 3, 4);
  const AffineModel a = AffineFromLinearSimilarity(s);
  // A similarity with a = 3 and b = 4 is the matrix [3 −4; 4 3], so b changes sign in the upper
  // row of the affine model.
  EXPECT_EQ(a.b(), -4);
  EXPECT_EQ(a.c(), 4);
  EXPECT_EQ(a.d(), 3);
  const LinearSimilarityModel back = LinearSimilarityFromAffine(a);
  EXPECT_EQ(back.b(), 4);
  const SimilarityModel similarity = SimilarityFromLinearSimilarity(s);
  // Scale and rotation are the polar form of (a, b): hypot(3, 4) = 5 and atan2(4, 3).
  EXPECT_FLOAT_EQ(similarity.scale(), 5);
  EXPECT_FLOAT_EQ(similarity.rotation(), std::atan2(4.0f, 3.0f));
  const AffineModel reduced =
      AffineFromHomography(HomographyAdapter::FromArgs(1, 2, 3, 4, 5, 6, 7, 8));
  // The reduction copies the first two rows and drops the perspective terms 7 and 8. That differs
  // from ProjectToAffine, which works about the frame centre.
  EXPECT_EQ(reduced.dx(), 3);
  EXPECT_EQ(reduced.dy(), 6);
  EXPECT_EQ(reduced.b(), 2);
  EXPECT_EQ(reduced.c(), 4);
  const LinearSimilarityModel normalization = DiagonalNormalization(3, 4);
  // The scale is one over the diagonal of a 3×4 frame: 1 / 5 = 0.2.
  EXPECT_FLOAT_EQ(normalization.a(), 0.2f);
  EXPECT_EQ(normalization.dx(), 0);
  // Values are printed with six decimals, translation first; a default model prints as the
  // identity.
  EXPECT_EQ(ModelParametersToString(LinearSimilarityModel()),
            "0.000000 0.000000 1.000000 0.000000");
  EXPECT_EQ(ModelParametersToString(SimilarityFromParameters(-1.5f, 2, 1, 0.25f)),
            "-1.500000 2.000000 1.000000 0.250000");
}

TEST(ConjugationTest, ConjugateBySimilarityIsSHSInverse) {
  RandomModels random(3);
  const Homography h = random.NextHomography();
  const LinearSimilarityModel s = LinearSimilarityAdapter::FromArgs(5, -3, 0.5f, 0.1f);
  const Eigen::Matrix3d sm = ToEigen(HomographyAdapter::FromLinearSimilarity(s));
  // On a point the inverse of s acts first, then h, then s. This s can be inverted, since 0.5² +
  // 0.1² = 0.26.
  ExpectHomographyNear(sm * ToEigen(h) * sm.inverse(), ConjugateBySimilarity(h, s), 1e-5);
}

TEST(ProjectionTest, ProjectionsAboutTheFrameCentre) {
  const float w = 640, h = 480;
  // Scales 2 horizontally and 0.5 vertically about the centre: no rotation, |det| 1.
  const AffineModel stretch = AffineAdapter::FromArgs(-w / 2, h / 4, 2, 0, 0, 0.5f);
  const LinearSimilarityModel identity = ProjectToLinearSimilarity(stretch, w, h);
  EXPECT_NEAR(identity.a(), 1, 1e-6);
  EXPECT_NEAR(identity.b(), 0, 1e-6);
  EXPECT_NEAR(identity.dx(), 0, 1e-3);
  EXPECT_NEAR(identity.dy(), 0, 1e-3);

  // A similarity stays itself.
  const LinearSimilarityModel rotation = LinearSimilarityAdapter::FromArgs(4, -6, 0.9f, 0.2f);
  const LinearSimilarityModel same =
      ProjectToLinearSimilarity(AffineFromLinearSimilarity(rotation), w, h);
  EXPECT_NEAR(same.a(), 0.9f, 1e-5);
  EXPECT_NEAR(same.b(), 0.2f, 1e-5);
  EXPECT_NEAR(same.dx(), 4, 1e-3);
  EXPECT_NEAR(same.dy(), -6, 1e-3);

  // A reflection (negative determinant) gives a finite model of scale sqrt(|det|).
  const AffineModel mirror = AffineAdapter::FromArgs(0, 0, -2, 0, 0, 2);
  const LinearSimilarityModel finite = ProjectToLinearSimilarity(mirror, w, h);
  EXPECT_TRUE(std::isfinite(finite.a()) && std::isfinite(finite.b()) &&
              std::isfinite(finite.dx()) && std::isfinite(finite.dy()));
  // The determinant is −4, so the scale is sqrt(4) = 2. The rotation of a reflection is not pinned
  // down here; it just has to be finite.
  EXPECT_NEAR(std::hypot(finite.a(), finite.b()), 2, 1e-5);

  // Rotation about the centre: the centre stays put, so the centred translation is 0.
  const float angle = 0.1f;
  const Vector2_f centre{w / 2, h / 2};
  LinearSimilarityModel about_centre =
      LinearSimilarityAdapter::FromArgs(0, 0, std::cos(angle), std::sin(angle));
  const Vector2_f moved = LinearSimilarityAdapter::TransformPoint(about_centre, centre);
  // A rotation about the origin moves the centre from (320, 240) to about (294.4, 270.7). Adding
  // dx ≈ 25.6 and dy ≈ −30.7 brings it back. The projection measures the shift at the centre, so
  // it must give 0 although dx and dy are not 0.
  about_centre.set_dx(centre.x - moved.x);
  about_centre.set_dy(centre.y - moved.y);
  const TranslationModel t = ProjectToTranslation(about_centre, w, h);
  EXPECT_NEAR(t.dx(), 0, 1e-3);
  EXPECT_NEAR(t.dy(), 0, 1e-3);

  // ProjectToAffine keeps an affine homography and drops perspective about the centre.
  const AffineModel affine = AffineAdapter::FromArgs(3, 4, 1.1f, 0.1f, -0.1f, 0.9f);
  const AffineModel kept = ProjectToAffine(HomographyFromAffine(affine), w, h);
  EXPECT_NEAR(kept.a(), 1.1f, 1e-5);
  EXPECT_NEAR(kept.c(), -0.1f, 1e-5);
  EXPECT_NEAR(kept.dx(), 3, 1e-3);
  EXPECT_NEAR(kept.dy(), 4, 1e-3);
}

TEST(RowWeightTableTest, BandCentresNormalisationAndLookup) {
  const RowWeightTable single(100, 0, 10.0f, 1.0f, 1);
  // With one model, normalising leaves weight 1 on every row, however far the row is from the band
  // centre.
  for (float y : {0.0f, 50.0f, 99.0f}) EXPECT_EQ(single.RowWeightsBoundChecked(y)[0], 1.0f);

  const RowWeightTable table(100, 5, 10.0f, 1.0f, 4);
  // Four bands of 25 rows have their centres at 12.5, 37.5, 62.5 and 87.5, which are cut to whole
  // rows.
  EXPECT_THAT(table.MidPoints(), testing::ElementsAre(12, 37, 62, 87));
  EXPECT_EQ(table.NumModels(), 4);
  EXPECT_EQ(table.YScale(), 1.0f);
  // Visits every stored row: the 100 frame rows and the margin of 5 on both sides, −5 to 104.
  for (float y = -5; y < 105; y += 1) {
    const float* w = table.RowWeightsBoundChecked(y);
    EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 1.0f, 1e-5) << "row " << y;
  }
  // The band centre weighs its own model most.
  const float* at_37 = table.RowWeightsBoundChecked(37);
  EXPECT_GT(at_37[1], at_37[0]);
  EXPECT_GT(at_37[1], at_37[2]);
  // Far outside: the outermost extended rows (row −5 is reached from y ≤ −5.5).
  EXPECT_EQ(table.RowWeightsBoundChecked(-1e6f), table.RowWeightsBoundChecked(-6));
  EXPECT_EQ(table.RowWeightsBoundChecked(1e6f), table.RowWeightsBoundChecked(104));
  EXPECT_EQ(table.RowWeightsBoundChecked(1e30f), table.RowWeightsBoundChecked(104));
  // A NaN has no row to round to; the bound check sends it to the first one.
  EXPECT_EQ(table.RowWeightsBoundChecked(std::nanf("")), table.RowWeightsBoundChecked(-6));
  // Rows are looked up by rounding to the nearest, with halves going up: 20.4 reads row 20 and
  // 20.5 reads row 21.
  EXPECT_EQ(table.RowWeights(20.4f), table.RowWeightsBoundChecked(20));
  EXPECT_EQ(table.RowWeights(20.5f), table.RowWeightsBoundChecked(21));
  // Model 0's weight 1.25 spacings below the first centre: row 12 + 31.25 → 43.
  EXPECT_EQ(table.FirstModelWeightAt(1.25f), table.RowWeightsBoundChecked(43)[0]);
}

// When every Gaussian of a row is 0, dividing by their sum would give NaN. For sigma 0.01 a row 12
// away from a centre has exponent −12² / (2·0.01²) = −720000, far below what a float can hold. The
// nearest band then takes weight 1.
TEST(RowWeightTableTest, VanishingGaussiansGiveTheNearestBandTheWholeWeight) {
  // sigma 0 (a motion without a row sigma) and a tiny sigma that underflows far from bands.
  for (float sigma : {0.0f, -1.0f, 0.01f}) {
    const RowWeightTable table(100, 0, sigma, 1.0f, 4);
    for (int y = 0; y < 100; ++y) {
      const float* w = table.RowWeightsBoundChecked(static_cast<float>(y));
      float sum = 0;
      for (int k = 0; k < 4; ++k) {
        EXPECT_FALSE(std::isnan(w[k])) << "sigma " << sigma << " row " << y;
        sum += w[k];
      }
      EXPECT_NEAR(sum, 1.0f, 1e-6) << "sigma " << sigma << " row " << y;
    }
    // Rows 0 and 99 are closest to the first and last bands, so the whole weight must sit at index
    // 0 and index 3.
    EXPECT_EQ(table.RowWeightsBoundChecked(0)[0], 1.0f) << "sigma " << sigma;
    EXPECT_EQ(table.RowWeightsBoundChecked(99)[3], 1.0f) << "sigma " << sigma;
  }
}

}  // namespace
}  // namespace stabilization
}  // namespace video
