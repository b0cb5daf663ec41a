// The building blocks of MotionEstimation on small hand-made inputs: linear systems,
// inlier statistics, single fits, dispatch, stability tests, robust initialization, weight
// initialization and the mixture solver.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <numeric>
#include <vector>

#include "base/logging.h"
#include "motion/camera_motion.h"
#include "motion/motion_estimation.h"
#include "motion/region_flow.h"
#include "motion/testing/log_lines.h"
#include "motion/testing/synthetic_flow.h"

namespace video {
namespace stabilization {
namespace {

using Options = MotionEstimationOptions;
using motion_testing::CountErrorLines;

// The diagonal of a 640 x 480 frame is exactly 800 pixels, which keeps the conversions between
// pixels and normalized units in these tests easy to follow.
constexpr int kFrameWidth = 640;
constexpr int kFrameHeight = 480;

// Coordinates and flow are stored as given, so the caller decides whether they are in pixels or in
// the normalized domain. A negative track_id leaves the field unset, which marks the feature as
// untracked.
RegionFlowFeature* AddFeature(RegionFlowFeatureList* list, float x, float y, float dx, float dy,
                              float w = 1.0f, int track_id = -1) {
  RegionFlowFeature* f = list->add_feature();
  f->set_x(x);
  f->set_y(y);
  f->set_dx(dx);
  f->set_dy(dy);
  f->set_irls_weight(w);
  if (track_id >= 0) f->set_track_id(track_id);
  return f;
}

// Features whose flow follows h exactly at the given points.
RegionFlowFeatureList ExactList(const Homography& h, const std::vector<Vector2_f>& points) {
  RegionFlowFeatureList list;
  for (const Vector2_f& p : points) {
    const Vector2_f q = HomographyAdapter::TransformPoint(h, p);
    AddFeature(&list, p.x, p.y, q.x - p.x, q.y - p.y);
  }
  return list;
}

void ExpectHomographyNear(const Homography& a, const Homography& b, float tolerance) {
  // A homography has eight free parameters, the ninth entry being fixed at 1, so comparing these
  // eight compares the whole model.
  for (int i = 0; i < 8; ++i) {
    EXPECT_NEAR(HomographyAdapter::GetParameter(a, i), HomographyAdapter::GetParameter(b, i),
                tolerance)
        << "parameter " << i;
  }
}

std::vector<float> Weights(const RegionFlowFeatureList& list) {
  std::vector<float> w;
  GetRegionFlowFeatureIRLSWeights(list, &w);
  return w;
}

// ---- Linear systems ----

TEST(LinearSystemsTest, FourExactCorrespondencesGiveTheHomographyFromEverySolver) {
  const Homography truth =
      HomographyAdapter::FromArgs(1.05f, 0.02f, 0.01f, -0.03f, 0.97f, -0.02f, 0.1f, -0.05f);
  // Four points, no three of them on a line, give 4 * 2 = 8 equations for the 8 unknowns. The
  // system is exactly determined, so the solvers must reproduce the true model up to rounding.
  const RegionFlowFeatureList list =
      ExactList(truth, {{0.1f, 0.1f}, {0.7f, 0.15f}, {0.65f, 0.55f}, {0.12f, 0.5f}});
  Eigen::MatrixXf matrix(8, 8), solution(8, 1);
  ASSERT_TRUE(MotionEstimation::SolveHomographyDirect(list, nullptr, 0, &matrix, &solution));
  ExpectHomographyNear(HomographyAdapter::FromParameterArray(solution.data(), false), truth, 1e-3f);

  Eigen::Matrix<double, 8, 8> md;
  Eigen::Matrix<double, 8, 1> bd, sd;
  // The flag starts out false so that a solver which does not write it fails the test.
  bool ok = false;
  ExpectHomographyNear(
      MotionEstimation::SolveHomographyNormalEquations(list, nullptr, 0, &md, &bd, &sd, &ok), truth,
      1e-3f);
  EXPECT_TRUE(ok);
  // Forming normal equations squares the condition number of the system, which costs more digits
  // in float than in double. The tolerance is therefore 1e-2 here against 1e-3 above.
  Eigen::Matrix<float, 8, 8> mf;
  Eigen::Matrix<float, 8, 1> bf, sf;
  ok = false;
  ExpectHomographyNear(
      MotionEstimation::SolveHomographyNormalEquations(list, nullptr, 0, &mf, &bf, &sf, &ok), truth,
      1e-2f);
  EXPECT_TRUE(ok);
}

TEST(LinearSystemsTest, PriorDenominatorNearZeroDropsTheFeature) {
  const Homography truth = HomographyAdapter::FromArgs(1, 0, 0.02f, 0, 1, -0.01f, 0, 0);
  const std::vector<Vector2_f> points = {{0.1f, 0.1f}, {0.7f, 0.15f}, {0.65f, 0.55f},
                                         {0.12f, 0.5f}, {0.4f, 0.3f}};
  RegionFlowFeatureList with_bad = ExactList(truth, points);
  // A feature at (1, 0) with wild flow; the prior's denominator there is 1 − 1 + 5e-6.
  AddFeature(&with_bad, 1.0f, 0.0f, 0.4f, -0.3f);
  const Homography prior = HomographyAdapter::FromArgs(1, 0, 0, 0, 1, 0, -1.0f + 5e-6f, 0);
  // The same five good points without the wild one. If the feature is really dropped, both lists
  // must lead to the same matrix and right-hand side.
  RegionFlowFeatureList good = ExactList(truth, points);
  Eigen::Matrix<double, 8, 8> m1, m2;
  Eigen::Matrix<double, 8, 1> b1, b2, s1, s2;
  MotionEstimation::SolveHomographyNormalEquations(with_bad, &prior, 0, &m1, &b1, &s1);
  MotionEstimation::SolveHomographyNormalEquations(good, &prior, 0, &m2, &b2, &s2);
  EXPECT_TRUE(m1.isApprox(m2, 1e-9));
  EXPECT_TRUE(b1.isApprox(b2, 1e-9));
  // The direct system gives the dropped feature two zero rows.
  Eigen::MatrixXf direct(12, 8), solution(8, 1);
  MotionEstimation::SolveHomographyDirect(with_bad, &prior, 0, &direct, &solution);
  // Feature i fills rows 2i and 2i + 1. The wild feature was added sixth, so its rows are 10 and
  // 11 of the 12.
  EXPECT_EQ(direct.row(10).squaredNorm(), 0.0f);
  EXPECT_EQ(direct.row(11).squaredNorm(), 0.0f);
}

TEST(LinearSystemsTest, HugeWeightSumRefusesWithoutTouchingTheSolution) {
  RegionFlowFeatureList list = ExactList(Homography(), {{0.1f, 0.1f}, {0.5f, 0.2f}});
  // One enormous weight is enough to push the weight sum past what the solver accepts.
  list.mutable_feature(0)->set_irls_weight(2e30f);
  Eigen::MatrixXf matrix(4, 8);
  // The solution is filled with 7 beforehand, so a refused call that still wrote to it would show
  // up in the comparison at the end.
  Eigen::MatrixXf solution = Eigen::MatrixXf::Constant(8, 1, 7.0f);
  EXPECT_FALSE(MotionEstimation::SolveHomographyDirect(list, nullptr, 0, &matrix, &solution));
  EXPECT_EQ(solution, Eigen::MatrixXf::Constant(8, 1, 7.0f));
}

TEST(LinearSystemsTest, RegularizerEntersOneSidedInTheNormalEquationsAndAsARowInTheDirectSystem) {
  const Homography truth = HomographyAdapter::FromArgs(1.02f, 0, 0.01f, 0, 0.99f, 0, 0.05f, 0.04f);
  const RegionFlowFeatureList list = ExactList(
      truth, {{0.1f, 0.1f}, {0.7f, 0.15f}, {0.65f, 0.55f}, {0.12f, 0.5f}, {0.4f, 0.3f}});
  Eigen::Matrix<double, 8, 8> plain, regularized;
  Eigen::Matrix<double, 8, 1> b, s;
  MotionEstimation::SolveHomographyNormalEquations(list, nullptr, 0, &plain, &b, &s);
  // The only difference from the call above is the regularizer of 0.5. Subtracting the two
  // matrices cancels the feature terms and leaves its contribution alone.
  MotionEstimation::SolveHomographyNormalEquations(list, nullptr, 0.5f, &regularized, &b, &s);
  const Eigen::Matrix<double, 8, 8> difference = regularized - plain;
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      // The regularizer enters squared, 0.5 * 0.5 = 0.25, at (4,1), (4,2), (5,1) and (5,2). The
      // other 60 entries must not change.
      const bool listed = (r == 4 || r == 5) && (c == 1 || c == 2);
      EXPECT_NEAR(difference(r, c), listed ? 0.25 : 0.0, 1e-7) << r << "," << c;
    }
  }
  // Five features take 10 rows and the regularizer adds an eleventh, so the caller must size the
  // matrix for it.
  Eigen::MatrixXf direct(11, 8), solution(8, 1);
  MotionEstimation::SolveHomographyDirect(list, nullptr, 0.5f, &direct, &solution);
  // The extra row reads 0.5 * h_20 + 0.5 * h_21, the two perspective parameters at positions 6 and
  // 7.
  Eigen::RowVectorXf last = Eigen::RowVectorXf::Zero(8);
  last(6) = 0.5f;
  last(7) = 0.5f;
  EXPECT_EQ(direct.row(10), last);
  // A strong regularizer pulls h_20 + h_21 toward 0.
  Eigen::MatrixXf unregularized(10, 8), plain_solution(8, 1);
  MotionEstimation::SolveHomographyDirect(list, nullptr, 0, &unregularized, &plain_solution);
  Eigen::MatrixXf strong(11, 8), strong_solution(8, 1);
  MotionEstimation::SolveHomographyDirect(list, nullptr, 100.0f, &strong, &strong_solution);
  // The true sum is 0.05 + 0.04 = 0.09. With a regularizer of 100 the fitted sum must fall below a
  // tenth of the unregularized one.
  EXPECT_LT(std::abs(strong_solution(6) + strong_solution(7)),
            0.1f * std::abs(plain_solution(6) + plain_solution(7)));
}

TEST(LinearSystemsTest, SimilaritySystemEntryByEntryAndRejection) {
  RegionFlowFeatureList list;
  // With a single feature each matrix entry is one product instead of a sum, so it can be written
  // out by hand. One feature gives two equations for four unknowns, which is why the solution is
  // not examined here.
  AddFeature(&list, 0.3f, 0.2f, 0.01f, -0.02f, 2.0f);
  Eigen::Matrix<float, 4, 4> m;
  Eigen::Matrix<float, 4, 1> b, s;
  MotionEstimation::SolveLinearSimilarityNormalEquations(list, &m, &b, &s);
  const float w = 2, x = 0.3f, y = 0.2f, dx = 0.01f, dy = -0.02f;
  // The unknowns are ordered dx, dy, a, b. The feature contributes the rows (1, 0, x, -y) and (0,
  // 1, y, x), and the expected matrix is w times the product of their transpose with themselves.
  // The entries between a and b cancel: -xy + xy = 0.
  Eigen::Matrix<float, 4, 4> expected;
  expected << w, 0, w * x, -w * y, 0, w, w * y, w * x, w * x, w * y, w * (x * x + y * y), 0,
      -w * y, w * x, 0, w * (x * x + y * y);
  EXPECT_TRUE(m.isApprox(expected, 1e-6f));
  Eigen::Matrix<float, 4, 1> expected_rhs;
  expected_rhs << w * dx, w * dy, w * (x * dx + y * dy), w * (x * dy - y * dx);
  EXPECT_TRUE(b.isApprox(expected_rhs, 1e-6f));

  // A non-finite flow makes the product miss the right-hand side: identity and false.
  list.mutable_feature(0)->set_dx(std::nanf(""));
  // The flag starts out true here, so the test sees the solver turn it off. The returned model
  // must be the identity, a = 1 and the rest 0, so that a caller ignoring the flag does not pick
  // up NaN.
  bool ok = true;
  const LinearSimilarityModel rejected =
      MotionEstimation::SolveLinearSimilarityNormalEquations(list, &m, &b, &s, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(rejected.a(), 1);
  EXPECT_EQ(rejected.b(), 0);
  EXPECT_EQ(rejected.dx(), 0);
  EXPECT_EQ(rejected.dy(), 0);
}

// ---- Inlier statistics ----

class EstimatorTest : public testing::Test {
 protected:
  // Each call replaces the estimator held by the fixture and destroys the previous one. A pointer
  // from an earlier call must not be used after that, so tests with several option sets finish
  // with one estimator before making the next.
  MotionEstimation* Make(const Options& options = Options()) {
    estimation_ = std::make_unique<MotionEstimation>(options, kFrameWidth, kFrameHeight);
    return estimation_.get();
  }
  std::unique_ptr<MotionEstimation> estimation_;
};

TEST_F(EstimatorTest, InlierScoreIsHalfAtMidAndNineTenthsAtTheTop) {
  // The score depends on the ratio of weight to threshold, not on the threshold itself, so three
  // very different thresholds must give the same values. The midpoint 1.375 t lies halfway between
  // t and 1.75 t.
  for (float t : {0.5f, 2.0f, 100.0f}) {
    EXPECT_NEAR(MotionEstimation::InlierScore(t, 1.375f * t), 0.5f, 1e-6f);
    EXPECT_NEAR(MotionEstimation::InlierScore(t, 1.75f * t), 0.9f, 1e-5f);
  }
}

TEST_F(EstimatorTest, SimilarityInlierCountsAtTheDefaultThresholds) {
  Options options;
  options.set_irls_use_l1_norm(false);
  MotionEstimation* e = Make(options);
  RegionFlowFeatureList list;
  // Both limits are inclusive. The weight 0.49 just misses the normal one and 0.5 meets it, while
  // 1.9 just misses the strict one and 2.0 meets it.
  for (float w : {0.49f, 0.5f, 1.9f, 2.0f, 3.0f}) AddFeature(&list, 0.1f, 0.1f, 0, 0, w);
  int inliers = 0, strict = 0;
  e->CountSimilarityInliers(list, &inliers, &strict);
  EXPECT_EQ(inliers, 4);  // w ≥ sqrt(1 / 4)
  EXPECT_EQ(strict, 2);   // w ≥ 1 / 0.5
}

TEST_F(EstimatorTest, GridCoverageIgnoresLoneFeaturesAndScoresHalfAtMid) {
  MotionEstimation* e = Make();
  MotionEstimationThreadStorage storage(*e, 100);
  const float t = 0.8f;
  const Vector2_f d = e->normalized_domain();
  RegionFlowFeatureList dense;
  // 60 x 60 evenly spaced features fill the whole frame, so no cell lacks support. Their weight of
  // 1.375 t scores 0.5 each, and the coverage of the frame is then 0.5 as well.
  for (int i = 0; i < 60; ++i) {
    for (int j = 0; j < 60; ++j) {
      AddFeature(&dense, (j + 0.5f) / 60 * d.x, (i + 0.5f) / 60 * d.y, 0, 0, 1.375f * t);
    }
  }
  EXPECT_NEAR(e->GridInlierCoverage(dense, 1.0f / (1.0f / t), &storage), 0.5f, 1e-5f);
  RegionFlowFeatureList lone;
  // A weight of 100 is far above the threshold, yet a cell with one feature contributes nothing. A
  // single strong match therefore cannot pass for coverage.
  AddFeature(&lone, 0.05f * d.x, 0.05f * d.y, 0, 0, 100.0f);
  EXPECT_EQ(e->GridInlierCoverage(lone, t, &storage), 0.0f);
  // Two features in one cell score at most that cell's share of the weights.
  AddFeature(&lone, 0.06f * d.x, 0.06f * d.y, 0, 0, 100.0f);
  // The cell weights are read from the storage the coverage call works with. Both features score
  // close to 1, so the result is the weight of the first cell divided by the sum over the cells.
  const float share = storage.GridCellWeights()[0] /
                      std::accumulate(storage.GridCellWeights().begin(),
                                      storage.GridCellWeights().end(), 0.0f);
  EXPECT_NEAR(e->GridInlierCoverage(lone, t, &storage), share, 1e-5f);
}

TEST_F(EstimatorTest, AverageMagnitudeIsTheTrimmedMeanInPixels) {
  MotionEstimation* e = Make();
  CameraMotion motion;
  // One feature is too few for a trimmed mean, so the field must stay unset instead of holding 0.
  RegionFlowFeatureList one;
  AddFeature(&one, 0.1f, 0.1f, 0.01f, 0);
  e->EstimateAverageMotionMagnitude(one, &motion);
  EXPECT_FALSE(motion.has_average_magnitude());
  RegionFlowFeatureList ten;
  const float diagonal = std::hypot(640.0f, 480.0f);
  // Flow in the normalized domain times the diagonal gives pixels, so these ten features move by
  // 10, 20, up to 100 pixels. Trimming then drops the smallest and the largest.
  for (int i = 1; i <= 10; ++i) AddFeature(&ten, 0.1f, 0.1f, 0, i * 10 / diagonal);
  e->EstimateAverageMotionMagnitude(ten, &motion);
  // Pixels 20 … 90: mean 55.
  EXPECT_NEAR(motion.average_magnitude(), 55.0f, 1e-3f);
}

TEST_F(EstimatorTest, MixtureBlockWithSupportButZeroScoresReportsOneHundredth) {
  Options options;
  options.set_mixture_homography_estimation(Options::ESTIMATION_HOMOG_MIX_IRLS);
  options.set_num_mixtures(3);
  MotionEstimation* e = Make(options);
  RegionFlowFeatureList list;
  const Vector2_f d = e->normalized_domain();
  // The logistic score of a weight of 0 is still 3.2e-4, so only weights far below it (here
  // negative) make every score of a supported bin round to 0.
  for (int i = 0; i < 30; ++i) {
    for (int j = 0; j < 30; ++j) AddFeature(&list, (j + 0.5f) / 30 * d.x, (i + 0.5f) / 30 * d.y, 0, 0, -1e4f);
  }
  CameraMotion motion;
  e->MixtureInlierCoverage(list, 1.0f, 0, &motion);
  ASSERT_EQ(motion.mixture_inlier_mask_size(), 3);
  // The blocks share the 0.01, which makes about 0.0033 for each of the three. The value stays
  // above 0 because the block tests treat a mask of 0 as an empty block.
  for (float v : motion.mixture_inlier_mask()) EXPECT_NEAR(v, 0.01f / 3, 1e-7f);
}

// A feature left of the frame counts wholly in the first bin, as one at x = 0 does, instead of
// a share above 1 there and a negative share in the next bin.
TEST_F(EstimatorTest, MixtureCoverageCountsOffFramePositionsInTheNearestBin) {
  Options options;
  options.set_mixture_homography_estimation(Options::ESTIMATION_HOMOG_MIX_IRLS);
  options.set_num_mixtures(3);
  MotionEstimation* e = Make(options);
  const Vector2_f d = e->normalized_domain();
  RegionFlowFeatureList at_edge, left_of_frame;
  for (int i = 0; i < 30; ++i) {
    const float y = (i + 0.5f) / 30 * d.y;
    // Every third feature has a weight below the threshold of 1 and the others lie well above it,
    // so the bins hold a mixture of low and high scores.
    const float w = i % 3 == 0 ? 0.2f : 5.0f;
    AddFeature(&at_edge, 0.0f, y, 0, 0, w);
    // The rows and weights are the same as in the edge list, with x at a fifth of the frame width
    // left of the border. Clamping to the first bin must make the two masks agree.
    AddFeature(&left_of_frame, -0.2f * d.x, y, 0, 0, w);
  }
  CameraMotion edge, left;
  e->MixtureInlierCoverage(at_edge, 1.0f, 0, &edge);
  e->MixtureInlierCoverage(left_of_frame, 1.0f, 0, &left);
  ASSERT_EQ(edge.mixture_inlier_mask_size(), 3);
  ASSERT_EQ(left.mixture_inlier_mask_size(), 3);
  for (int j = 0; j < 3; ++j) {
    EXPECT_GT(edge.mixture_inlier_mask(j), 0.0f) << j;
    EXPECT_FLOAT_EQ(left.mixture_inlier_mask(j), edge.mixture_inlier_mask(j)) << j;
  }
}

// ---- Single fits ----

TEST_F(EstimatorTest, IrlsScaleFollowsTheNormalizedMagnitude) {
  MotionEstimation* e = Make();
  const float diagonal = std::hypot(640.0f, 480.0f);
  // The first argument is a magnitude in pixels: 0.01 * 800 = 8 and 0.05 * 800 = 40. The function
  // divides by the diagonal before applying the scale, so the test multiplies by it first.
  EXPECT_EQ(e->IrlsScaleForMagnitude(0.01f * diagonal, 0.08f), 1.0f);
  EXPECT_NEAR(e->IrlsScaleForMagnitude(0.05f * diagonal, 0.08f), 0.3125f, 1e-5f);
}

TEST_F(EstimatorTest, SquareRootWeightOfAResidualOfFourHundredths) {
  Options options;
  options.set_irls_use_l1_norm(false);
  MotionEstimation* e = Make(options);
  // A residual of 0.04 pixels, expressed in the normalized domain as 0.04 / 800 = 0.00005.
  const float d = 0.04f / std::hypot(640.0f, 480.0f);
  RegionFlowFeatureList list;
  AddFeature(&list, 0.1f, 0.1f, d, 0);
  // The two flows are equal and opposite, so the fitted translation stays at 0 and both residuals
  // stay at 0.04 pixels through all three rounds. The square root is 0.2, and the weight is 1 /
  // 0.2001, about 5.
  AddFeature(&list, 0.2f, 0.1f, -d, 0);
  CameraMotion motion;
  e->EstimateTranslationModelIRLS(3, true, &list, nullptr, &motion);
  for (const RegionFlowFeature& f : list.feature()) {
    EXPECT_NEAR(f.irls_weight(), 1.0f / (0.2f + 0.0001f), 1e-2f);
  }
}

TEST_F(EstimatorTest, ZeroWeightsStayZeroInEveryFit) {
  MotionEstimation* e = Make();
  const Homography truth = HomographyAdapter::FromArgs(1.01f, 0, 4, 0, 0.99f, -3, 0, 0);
  motion_testing::SyntheticFlowOptions synthetic;
  synthetic.num_features = 60;
  RegionFlowFeatureList base = motion_testing::MakeFeatureList(
      [&](const Vector2_f& p) { return HomographyAdapter::TransformPoint(truth, p); }, synthetic);
  // The true model is in pixels, but the fits expect features in the normalized domain.
  TransformRegionFlowFeatureList(e->normalization_transform(), &base);
  // This clears features 0, 7, up to 56, nine of the 60. A weight of 0 excludes a feature from a
  // fit, and reweighting by residual must not bring it back, however well it agrees with the
  // model.
  for (int i = 0; i < 60; i += 7) base.mutable_feature(i)->set_irls_weight(0);
  for (int fit = 0; fit < 4; ++fit) {
    // Fits overwrite the weights of the list they are given, so each one starts from a fresh copy.
    RegionFlowFeatureList list = base;
    CameraMotion motion;
    switch (fit) {
      case 0: e->EstimateTranslationModelIRLS(5, true, &list, nullptr, &motion); break;
      case 1: EXPECT_TRUE(e->EstimateLinearSimilarityModelIRLS(5, true, &list, nullptr, &motion)); break;
      case 2: EXPECT_TRUE(e->EstimateAffineModelIRLS(5, &list, &motion)); break;
      case 3: EXPECT_TRUE(e->EstimateHomographyIRLS(5, true, nullptr, nullptr, &list, &motion)); break;
    }
    for (int i = 0; i < 60; ++i) {
      if (i % 7 == 0) {
        EXPECT_EQ(list.feature(i).irls_weight(), 0.0f) << fit;
      } else {
        EXPECT_GT(list.feature(i).irls_weight(), 0.0f) << fit;
      }
    }
  }
}

TEST_F(EstimatorTest, HomographyNeedsNineUsableFeatures) {
  MotionEstimation* e = Make();
  // The failure text is a debug line, so the module's verbosity has to be raised before it can be
  // counted. The old level is put back at the end, since it is global state that other tests
  // share.
  const int previous = base_logging::SetVLOGLevel("motion_estimation_fits", 1);
  for (int count : {8, 9}) {
    platform_testing::ClearLogRecords();
    RegionFlowFeatureList list;
    // The y values cycle through four rows while x advances, so the points do not all lie on one
    // line.
    for (int i = 0; i < count; ++i) AddFeature(&list, 0.05f * (i + 1), 0.03f * (i % 4 + 1), 0.001f, 0);
    // The weight 1e-10 is what the hypothesis search gives to rejected features. It is not zero,
    // but it must not count towards the nine: with count 8 the list holds nine features and the
    // fit still fails.
    AddFeature(&list, 0.3f, 0.3f, 0, 0, 1e-10f);  // not usable
    CameraMotion motion;
    const bool ok = e->EstimateHomographyIRLS(2, false, nullptr, nullptr, &list, &motion);
    EXPECT_EQ(ok, count == 9);
    EXPECT_EQ(motion_testing::CountLogLines(
                  ANDROID_LOG_DEBUG, "Homography estimation failed, less than 9 features usable"),
              count == 8 ? 1 : 0);
    // A refused fit also marks the frame as singular, which makes later dispatch calls skip it.
    EXPECT_EQ((motion.flags() & CameraMotion::FLAG_SINGULAR_ESTIMATION) != 0, count == 8);
  }
  base_logging::SetVLOGLevel("motion_estimation_fits", previous);
}

TEST_F(EstimatorTest, MixtureNeedsNineFeaturesInTheMiddleBand) {
  Options options;
  options.set_mixture_homography_estimation(Options::ESTIMATION_HOMOG_MIX_IRLS);
  MotionEstimation* e = Make(options);
  const float h = e->normalized_domain().y;
  // Feature counts for three horizontal bands of the frame, from top to bottom, and whether the
  // fit should run.
  struct Case {
    int bands[3];
    bool runs;
  };
  // The middle band is meant by count, not by position. Both cases have 8 features halfway down
  // the frame, but sorted the counts are 8, 20, 30 and 5, 8, 30. The median is 20 in the first,
  // enough for nine, and 8 in the second, one short.
  for (const Case& c : {Case{{20, 8, 30}, true}, Case{{5, 8, 30}, false}}) {
    RegionFlowFeatureList list;
    for (int band = 0; band < 3; ++band) {
      for (int i = 0; i < c.bands[band]; ++i) {
        AddFeature(&list, 0.02f + 0.8f * e->normalized_domain().x * i / c.bands[band],
                   (band + 0.5f) * h / 3, 0.002f, 0);
      }
    }
    CameraMotion motion;
    const bool ok =
        e->EstimateMixtureHomographyIRLS(2, false, 1e-4f, 0, nullptr, nullptr, &list, &motion);
    EXPECT_EQ(ok, c.runs) << c.bands[0];
  }
}

TEST_F(EstimatorTest, MisSizedPriorIsDroppedWithAnError) {
  MotionEstimation* e = Make();
  RegionFlowFeatureList list;
  for (int i = 0; i < 5; ++i) AddFeature(&list, 0.1f * i, 0.1f, 0.001f, 0);
  // The first argument is the number of rounds and the second the number of features. Three rounds
  // match the fit below, so only the feature count is off.
  PriorFeatureWeights prior(3, 4);  // 4 priors for 5 features
  platform_testing::ClearLogRecords();
  CameraMotion motion;
  e->EstimateTranslationModelIRLS(3, false, &list, &prior, &motion);
  EXPECT_EQ(CountErrorLines("Prior weights incorrectly initialized, ignoring."), 1);
}

// ---- Dispatch and weight utilities ----

TEST_F(EstimatorTest, DispatchSkipsUnstableAndSingularFramesAndUnknownTypes) {
  MotionEstimation* e = Make();
  RegionFlowFeatureList list;
  for (int i = 0; i < 12; ++i) AddFeature(&list, 0.05f * i, 0.04f * (i % 3), 0.003f, 0.001f);
  const EstimateModelOptions model_options;
  struct Case {
    MotionType type;
    int motion_type;
    int flags;
    int max_unstable;
  };
  // The first two frames are worse than the worst type the call accepts. The third is valid but
  // carries the singular flag, and the last asks for a model type the dispatcher does not know.
  const std::vector<Case> cases = {
      {MODEL_TRANSLATION, CameraMotion::INVALID, 0, CameraMotion::UNSTABLE_SIMILARITY},
      {MODEL_HOMOGRAPHY, CameraMotion::INVALID, 0, CameraMotion::UNSTABLE_SIMILARITY},
      {MODEL_TRANSLATION, CameraMotion::VALID, CameraMotion::FLAG_SINGULAR_ESTIMATION,
       CameraMotion::VALID},
      {static_cast<MotionType>(7), CameraMotion::VALID, 0, CameraMotion::VALID},
  };
  for (const Case& c : cases) {
    RegionFlowFeatureList copy = list;
    CameraMotion motion;
    motion.set_type(static_cast<CameraMotion::Type>(c.motion_type));
    motion.set_flags(c.flags);
    // Comparing serialized copies catches a change to any field, including one that is set to its
    // default value. The feature list is compared in the same way, as a skipped fit must not touch
    // the weights either.
    const CameraMotion before = motion;
    platform_testing::ClearLogRecords();
    e->EstimateFrameModel(c.type, 3, true, c.max_unstable, model_options, nullptr, 0, nullptr,
                          &copy, &motion);
    EXPECT_EQ(motion.SerializeAsString(), before.SerializeAsString());
    EXPECT_EQ(copy.SerializeAsString(), list.SerializeAsString());
    EXPECT_TRUE(platform_testing::LogRecords().empty());
  }
}

TEST(WeightUtilitiesTest, TexturedWeightAndMaskTranslationSmoothing) {
  RegionFlowFeature plain;
  plain.set_irls_weight(2.0f);
  EXPECT_EQ(TexturedIrlsWeight(plain), 2.0f);
  RegionFlowFeature textured = plain;
  // Variances 16, 16 and 19.36 give the deviations 4 + 4 + 4.4 = 12.4; 12.8 needs 4.8 last.
  for (float v : {0.f, 0.f, 0.f, 16.f, 0.f, 0.f, 16.f, 0.f, 23.04f}) {
    textured.mutable_feature_descriptor()->add_data(v);
  }
  EXPECT_NEAR(TexturedIrlsWeight(textured), 0.85f * 2.0f, 1e-5f);

  Options::IrlsMaskOptions mask_options;
  IrlsMaskState mask(mask_options, 10, kFrameWidth, kFrameHeight);
  // The first call has nothing to blend with, so it takes the translation over as it is.
  SmoothIrlsMaskTranslation(&mask, 3, -2);
  EXPECT_EQ(mask.translation_x(), 3.0f);
  EXPECT_EQ(mask.translation_y(), -2.0f);
  // Memory weights 0.14, 0.28, 0.42, 0.56, then 0.7 for good.
  const std::vector<float> alphas = {0.14f, 0.28f, 0.42f, 0.56f, 0.7f, 0.7f};
  for (float alpha : alphas) {
    const float x = mask.translation_x();
    // The new input is always 1 above the stored value, so the result is x + (1 - alpha). From x =
    // 3 the first step gives 3 + 0.86 = 3.86.
    SmoothIrlsMaskTranslation(&mask, x + 1.0f, 0);
    EXPECT_NEAR(mask.translation_x(), x + (1 - alpha), 1e-5f);
  }
  EXPECT_EQ(mask.translation_blend(), 1.0f);
}

TEST(WeightUtilitiesTest, JointTrackMinimumKeepsUntrackedFeaturesApart) {
  std::vector<RegionFlowFeatureList> lists(2);
  AddFeature(&lists[0], 0, 0, 0, 0, 0.9f, 5);
  AddFeature(&lists[0], 0, 0, 0, 0, 0.7f, 8);
  AddFeature(&lists[0], 0, 0, 0, 0, 0.6f);  // untracked
  AddFeature(&lists[1], 0, 0, 0, 0, 0.2f, 5);
  AddFeature(&lists[1], 0, 0, 0, 0, 0.1f);  // untracked
  // The outer index is the clip and the inner one the frame, so this is two clips of one frame
  // each.
  std::vector<std::vector<RegionFlowFeatureList*>> pointers = {{&lists[0]}, {&lists[1]}};
  std::vector<std::vector<CameraMotion>> motions(2, std::vector<CameraMotion>(1));
  std::vector<SingleTrackClipData> datas(2);
  for (int i = 0; i < 2; ++i) {
    datas[i].feature_lists = &pointers[i];
    datas[i].camera_motions = &motions[i];
  }
  JointTrackMinimumWeights(&datas, 0, 1);
  // Track 5 is present in both clips and takes min(0.9, 0.2) = 0.2 in each. Track 8 is seen once
  // and keeps 0.7. Untracked features share a missing id, so treating that as a track would
  // wrongly pull 0.6 down to 0.1.
  EXPECT_EQ(Weights(lists[0]), (std::vector<float>{0.2f, 0.7f, 0.6f}));
  EXPECT_EQ(Weights(lists[1]), (std::vector<float>{0.2f, 0.1f}));
}

// ---- Stability ----

TEST_F(EstimatorTest, SimilarityStabilityBounds) {
  MotionEstimation* e = Make();
  RegionFlowFeatureList hundred;
  for (int i = 0; i < 100; ++i) AddFeature(&hundred, 0, 0, 0, 0);
  struct Case {
    float a, b;
    float inlier_ratio;
    bool stable;
  };
  // The limits for a are 1.25 and its reciprocal 0.8, both inclusive, and b may go up to 0.25
  // either way. The last two rows test the inlier ratio: over 100 features, 0.296 gives 29.6
  // inliers and 0.294 gives 29.4.
  const std::vector<Case> cases = {
      {1.25f, 0, 0.5f, true},     {1.2501f, 0, 0.5f, false}, {0.8f, 0, 0.5f, true},
      {0.79f, 0, 0.5f, false},    {1, 0.25f, 0.5f, true},    {1, -0.26f, 0.5f, false},
      {1, 0, 0.296f, true},       {1, 0, 0.294f, false},
  };
  for (const Case& c : cases) {
    CameraMotion motion;
    motion.set_type(CameraMotion::VALID);
    *motion.mutable_linear_similarity() = LinearSimilarityAdapter::FromArgs(0, 0, c.a, c.b);
    motion.set_similarity_inlier_ratio(c.inlier_ratio);
    // The check can write weights back, so it gets its own copy in each case.
    RegionFlowFeatureList list = hundred;
    e->CheckSingleModelStability(MODEL_LINEAR_SIMILARITY, CameraMotion::VALID, nullptr, &list,
                                 &motion);
    EXPECT_EQ(motion.type(), c.stable ? CameraMotion::VALID : CameraMotion::UNSTABLE_SIMILARITY)
        << c.a << " " << c.b << " " << c.inlier_ratio;
  }
  // 29.6 inliers round to 30 and pass min_inliers 30; 29.4 rounds to 29.
  EXPECT_TRUE(e->IsStableSimilarity(LinearSimilarityModel(), hundred, std::lround(29.6f)));
  EXPECT_FALSE(e->IsStableSimilarity(LinearSimilarityModel(), hundred, std::lround(29.4f)));
  Options lowered;
  lowered.mutable_similarity_bounds()->set_min_inliers(20);
  MotionEstimation* l = Make(lowered);
  EXPECT_TRUE(l->IsStableSimilarity(LinearSimilarityModel(), hundred, 25));
  EXPECT_TRUE(l->IsStableSimilarity(LinearSimilarityModel(), hundred, 20));
  Options deactivated;
  deactivated.set_deactivate_stable_motion_estimation(true);
  MotionEstimation* d = Make(deactivated);
  // Deactivation lifts the inlier requirement, as 0 inliers pass below, but a nearly collapsed
  // model is still refused. With a and b at 0.05 the squared scale is 0.005; at 0.1 it is 0.02 and
  // passes.
  EXPECT_FALSE(d->IsStableSimilarity(LinearSimilarityAdapter::FromArgs(0, 0, 0.05f, 0.05f), hundred, 0));
  EXPECT_TRUE(d->IsStableSimilarity(LinearSimilarityAdapter::FromArgs(0, 0, 0.1f, 0.1f), hundred, 0));
}

TEST_F(EstimatorTest, TranslationStabilityBounds) {
  MotionEstimation* e = Make();
  const double diagonal = std::hypot(640.0, 480.0);  // 800
  // Three features are the fewest that pass the translation test, as the table below shows with a
  // list of two.
  RegionFlowFeatureList three;
  for (int i = 0; i < 3; ++i) AddFeature(&three, 0, 0, 0, 0);
  RegionFlowFeatureList two;
  for (int i = 0; i < 2; ++i) AddFeature(&two, 0, 0, 0, 0);
  struct Case {
    const char* name;
    float dx;
    float stdev_fraction;  // sqrt(variance) / diagonal
    const RegionFlowFeatureList* list;
    bool stable;
  };
  // Small motions tolerate more scatter than large ones. A standard deviation of 0.05 of the
  // diagonal, 40 pixels, passes for a motion of 119, while 0.02, 16 pixels, already fails for a
  // motion of 200.
  const std::vector<Case> cases = {
      {"small and steady", 10, 0.005f, &three, true},
      {"too few features", 10, 0.005f, &two, false},
      {"small but scattered", 10, 0.07f, &three, false},
      {"large and steady", 200, 0.005f, &three, true},    // stdev below 0.01
      {"large and loose", 200, 0.02f, &three, false},     // beyond 0.15 × 800 = 120
      {"just below the magnitude bound", 119, 0.05f, &three, true},
  };
  for (const Case& c : cases) {
    TranslationModel t;
    t.set_dx(c.dx);
    // The function takes a variance in square pixels, so the fraction is scaled by the diagonal
    // and squared: 0.005 * 800 = 4 pixels becomes 16.
    const float variance = static_cast<float>(std::pow(c.stdev_fraction * diagonal, 2));
    EXPECT_EQ(e->IsStableTranslation(t, variance, *c.list), c.stable) << c.name;
  }
  Options deactivated;
  deactivated.set_deactivate_stable_motion_estimation(true);
  EXPECT_TRUE(Make(deactivated)->IsStableTranslation(TranslationModel(), 1e9f, two));
}

TEST_F(EstimatorTest, UnstableTranslationRestoresWeightsAndResetsTheFrame) {
  MotionEstimation* e = Make();
  RegionFlowFeatureList list;
  // A single feature is below the minimum of three, which is what makes the translation unstable.
  // The weight 0.3 stands for the outcome of the fit that is now rejected.
  AddFeature(&list, 0, 0, 0, 0, 0.3f);
  CameraMotion motion;
  motion.set_type(CameraMotion::VALID);
  motion.mutable_translation()->set_dx(5);
  const std::vector<float> backup = {0.8f};
  // Translation is the simplest model, so there is nothing to fall back to. The frame becomes
  // invalid, its translation is cleared and the weights from before the fit return from the
  // backup.
  e->CheckSingleModelStability(MODEL_TRANSLATION, CameraMotion::UNSTABLE_SIMILARITY, &backup,
                               &list, &motion);
  EXPECT_EQ(motion.type(), CameraMotion::INVALID);
  EXPECT_EQ(motion.translation().dx(), 0);
  EXPECT_EQ(list.feature(0).irls_weight(), 0.8f);
}

TEST_F(EstimatorTest, ProjectionsDownToSimplerModels) {
  MotionEstimation* e = Make();
  std::vector<CameraMotion> motions(2);
  // The similarity moves by (4, 2) and the homography by (7, -3), so the values checked later tell
  // which model a projection started from.
  for (CameraMotion& m : motions) {
    *m.mutable_linear_similarity() = LinearSimilarityAdapter::FromArgs(4, 2, 1.0f, 0.01f);
    *m.mutable_homography() = HomographyAdapter::FromArgs(1, 0, 7, 0, 1, -3, 0, 0);
    m.set_type(CameraMotion::VALID);
  }
  motions[1].set_type(CameraMotion::UNSTABLE_HOMOGRAPHY);
  // Projecting from the homography overwrites both simpler models of the valid frame, so its
  // similarity now has dy = -3 instead of 2.
  e->ProjectMotionsDown(MODEL_HOMOGRAPHY, &motions);
  EXPECT_NEAR(motions[0].translation().dx(), 7, 1e-4f);
  EXPECT_NEAR(motions[0].linear_similarity().dy(), -3, 1e-4f);
  EXPECT_FALSE(motions[1].has_translation());  // not valid enough to project
  e->ProjectMotionsDown(MODEL_LINEAR_SIMILARITY, &motions);
  // The second frame skipped the homography step and kept its similarity, which is good enough for
  // its type. Its translation now comes from there, and the projection needs the frame size.
  const TranslationModel expected = ProjectToTranslation(motions[1].linear_similarity(), 640, 480);
  EXPECT_EQ(motions[1].translation().dx(), expected.dx());
  platform_testing::ClearLogRecords();
  e->ProjectMotionsDown(MODEL_AFFINE, &motions);
  // One warning is expected for the call, not one for each of the two frames.
  EXPECT_EQ(motion_testing::CountWarningLines("Nothing to project for requested model type"), 1);
}

TEST(DispatchDeathTest, SentinelTypeIsFatal) {
  MotionEstimation estimation(Options(), kFrameWidth, kFrameHeight);
  RegionFlowFeatureList list;
  CameraMotion motion;
  // The sentinel is treated more strictly than an unknown number such as 7, which the dispatch
  // test expects to be skipped without a log line.
  EXPECT_DEATH(estimation.EstimateFrameModel(MODEL_NUM_VALUES, 1, true, CameraMotion::VALID,
                                             EstimateModelOptions(), nullptr, 0, nullptr, &list,
                                             &motion),
               "Function should not be called with this value");
}

TEST_F(EstimatorTest, HomographyWithGoodCoverageIsStableDespiteRegistrationError) {
  MotionEstimation* e = Make();
  const Homography h = HomographyAdapter::FromArgs(1.1f, 0.1f, 5, -0.1f, 0.95f, 3, 1e-4f, -1e-4f);
  // Either criterion is enough. Coverage of 0.31 excuses a registration error of 1000, and an
  // error of 0.1 excuses a coverage of 0. With 0.29 and 1000 both fail, which places the coverage
  // limit between 0.29 and 0.31.
  EXPECT_TRUE(e->IsStableHomography(h, 1000.0f, 0.31f));
  EXPECT_FALSE(e->IsStableHomography(h, 1000.0f, 0.29f));
  EXPECT_TRUE(e->IsStableHomography(h, 0.1f, 0.0f));
  // The next three models have no error and full coverage, yet are refused because of their
  // parameters: a scale of 1.3, an off-diagonal term of 0.3 and a perspective term of 5e-4.
  EXPECT_FALSE(e->IsStableHomography(HomographyAdapter::FromArgs(1.3f, 0, 0, 0, 1, 0, 0, 0), 0, 1));
  EXPECT_FALSE(e->IsStableHomography(HomographyAdapter::FromArgs(1, 0.3f, 0, 0, 1, 0, 0, 0), 0, 1));
  EXPECT_FALSE(e->IsStableHomography(HomographyAdapter::FromArgs(1, 0, 0, 0, 1, 0, 0, 5e-4f), 0, 1));
}

TEST_F(EstimatorTest, MixtureBlockRuns) {
  MotionEstimation* e = Make();
  const float in = 0.9f, out = 0.1f, empty = 0.0f;
  struct Case {
    const char* name;
    std::vector<float> blocks;
    bool stable;
  };
  // The position of a run matters as well as its length. Five outlier blocks in a row fail
  // anywhere in the middle while four pass, but four are too many when they begin at block 0.
  // Blocks of exactly 0 are judged more strictly: three in a row fail at the end, where four
  // ordinary outliers pass.
  const std::vector<Case> cases = {
      {"5 outliers in the middle", {in, out, out, out, out, out, in, in, in, in}, false},
      {"4 outliers in the middle", {in, out, out, out, out, in, in, in, in, in}, true},
      {"4 outliers from block 0", {out, out, out, out, in, in, in, in, in, in}, false},
      {"4 outliers at the end", {in, in, in, in, in, in, out, out, out, out}, true},
      {"3 empty at the end", {in, in, in, in, in, in, in, empty, empty, empty}, false},
      {"2 empty at the end", {in, in, in, in, in, in, in, in, empty, empty}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(e->IsStableMixtureHomography(0.4f, c.blocks), c.stable) << c.name;
}

TEST_F(EstimatorTest, PassingMixtureTestLiftsADowngradedFrame) {
  Options options;
  options.set_mixture_homography_estimation(Options::ESTIMATION_HOMOG_MIX_IRLS);
  MotionEstimation* e = Make(options);
  RegionFlowFeatureList list;
  CameraMotion motion;
  // This fills in the frame's models, including a mixture of the configured size, so the stability
  // check has something to work on.
  e->ResetMotionModels(options, &motion);
  // The frame was downgraded by the homography test. When the mixture passes, it is lifted to
  // valid and the earlier verdict is kept in overridden_type, so the downgrade is not lost.
  motion.set_type(CameraMotion::UNSTABLE_HOMOGRAPHY);
  for (int i = 0; i < 10; ++i) motion.add_mixture_inlier_mask(0.9f);
  e->CheckSingleModelStability(MODEL_MIXTURE_HOMOGRAPHY, CameraMotion::UNSTABLE_SIMILARITY,
                               nullptr, &list, &motion);
  EXPECT_EQ(motion.type(), CameraMotion::VALID);
  EXPECT_EQ(motion.overridden_type(), CameraMotion::UNSTABLE_HOMOGRAPHY);
  EXPECT_EQ(motion.rolling_shutter_motion_index(), 0);

  // A failing block test downgrades a valid frame to its homography.
  motion.set_type(CameraMotion::VALID);
  motion.clear_mixture_inlier_mask();
  for (int i = 0; i < 10; ++i) motion.add_mixture_inlier_mask(0.0f);
  *motion.mutable_homography() = HomographyAdapter::FromArgs(1, 0, 3, 0, 1, 4, 0, 0);
  // An entry is added so the test can see that the downgrade clears the spectrum.
  motion.add_mixture_homography_spectrum();
  e->CheckSingleModelStability(MODEL_MIXTURE_HOMOGRAPHY, CameraMotion::UNSTABLE_SIMILARITY,
                               nullptr, &list, &motion);
  EXPECT_EQ(motion.type(), CameraMotion::UNSTABLE_MIXTURE);
  EXPECT_EQ(motion.rolling_shutter_guess(), -1);
  EXPECT_EQ(motion.mixture_homography_spectrum_size(), 0);
  EXPECT_EQ(motion.mixture_homography().dof(), MixtureHomography::DOF_SINGLE_MODEL);
  // The plain homography is copied into the models of the mixture, and its x offset of 3 is read
  // back from the last of the ten. Code that reads the mixture thus still gets a usable motion.
  EXPECT_EQ(motion.mixture_homography().model(9).h_02(), 3);
}

// ---- Robust initialization ----

TEST_F(EstimatorTest, HypothesisSearchEdgeCases) {
  Options options;
  options.mutable_irls_initialization()->set_activated(true);
  MotionEstimation* e = Make(options);
  const EstimateModelOptions model_options;
  const float radius = 0.003f;
  {
    SCOPED_TRACE("one feature");
    RegionFlowFeatureList list;
    AddFeature(&list, 0.2f, 0.2f, 0.01f, 0.02f, 0.7f);
    TranslationModel best;
    // With one feature there is nothing to search for. Its flow becomes the model, and its weight
    // stays at 0.7 because no other hypothesis could reject it.
    e->InitializeTranslationFromHypotheses(&list, model_options, 0, nullptr, &best);
    EXPECT_EQ(best.dx(), 0.01f);
    EXPECT_EQ(list.feature(0).irls_weight(), 0.7f);
  }
  {
    SCOPED_TRACE("all weights zero");
    RegionFlowFeatureList list;
    for (int i = 0; i < 5; ++i) AddFeature(&list, 0.1f * i, 0.1f, 0.01f * i, 0, 0);
    TranslationModel best;
    // The value 42 marks the model. With no weight to draw from, the search must return without
    // writing to it.
    best.set_dx(42);
    e->InitializeTranslationFromHypotheses(&list, model_options, 0, nullptr, &best);
    EXPECT_EQ(best.dx(), 42);
    for (float w : Weights(list)) EXPECT_EQ(w, 0);
  }
  {
    SCOPED_TRACE("exactly at the radius, and a tie");
    RegionFlowFeatureList list;
    AddFeature(&list, 0.1f, 0.1f, 0, 0);
    AddFeature(&list, 0.2f, 0.1f, radius, 0);  // distance² = radius²: outlier of feature 0
    TranslationModel best;
    e->InitializeTranslationFromHypotheses(&list, model_options, 0, nullptr, &best);
    // Both hypotheses score 1; the first one drawn wins and rejects the other feature.
    const bool first_is_zero = best.dx() == 0;
    // Which feature is drawn first depends on the random sequence, so the test reads the winner
    // from the model and expects the other one to be rejected. Rejection writes 1e-10 and not 0,
    // so the feature can still regain weight in a later fit.
    EXPECT_EQ(list.feature(first_is_zero ? 1 : 0).irls_weight(), 1e-10f);
    EXPECT_EQ(list.feature(first_is_zero ? 0 : 1).irls_weight(), 1.0f);
  }
  {
    SCOPED_TRACE("two calls alike");
    motion_testing::SyntheticFlowOptions synthetic;
    RegionFlowFeatureList base = motion_testing::MakeFeatureList(
        [](const Vector2_f& p) { return Vector2_f{p.x + 3, p.y - 2}; }, synthetic);
    TransformRegionFlowFeatureList(e->normalization_transform(), &base);
    // The two runs get identical input and must agree bit for bit. The random draws therefore have
    // to restart from the same state on each call instead of continuing a shared sequence.
    RegionFlowFeatureList a = base, b = base;
    LinearSimilarityModel ma, mb;
    e->InitializeLinearSimilarityFromHypotheses(&a, model_options, 4, nullptr, &ma);
    e->InitializeLinearSimilarityFromHypotheses(&b, model_options, 4, nullptr, &mb);
    EXPECT_EQ(ma.SerializeAsString(), mb.SerializeAsString());
    EXPECT_EQ(Weights(a), Weights(b));
    // The sprite's features are rejected.
    EXPECT_EQ(a.feature(0).irls_weight(), 1e-10f);
    // The best hypothesis moves the frame centre by about (3, −2) pixels.
    const float scale = e->normalization_transform().a();
    // The fitted model lives in the normalized domain. The centre is scaled into it, moved, and
    // the difference divided by the scale to get back to pixels.
    const Vector2_f centre{320 * scale, 240 * scale};
    const Vector2_f moved = LinearSimilarityAdapter::TransformPoint(ma, centre);
    EXPECT_NEAR((moved.x - centre.x) / scale, 3.0f, 1.0f);
    EXPECT_NEAR((moved.y - centre.y) / scale, -2.0f, 1.0f);
  }
}

TEST(IrlsMaskStateTest, TranslationPriorWaitsForAHalfTrustedTranslation) {
  Options::IrlsMaskOptions options;
  IrlsMaskState mask(options, 10, kFrameWidth, kFrameHeight);
  RegionFlowFeatureList list;
  AddFeature(&list, 0, 0, 0.01f, 0);
  AddFeature(&list, 0, 0, -0.05f, 0);
  SmoothIrlsMaskTranslation(&mask, 0.01f, 0);
  SmoothIrlsMaskTranslation(&mask, 0.01f, 0);
  // The blend is set directly to just below and then exactly at one half, so the limit is
  // inclusive.
  mask.set_translation_blend(0.49f);
  std::vector<float> prior(2, 3.0f);
  mask.ApplyTranslationPrior(list, &prior);
  // Below one half the prior is neutral. The old contents, 3.0, are overwritten with 1 and not
  // left in place.
  EXPECT_EQ(prior, (std::vector<float>{1.0f, 1.0f}));
  mask.set_translation_blend(0.5f);
  mask.ApplyTranslationPrior(list, &prior);
  EXPECT_NEAR(prior[0], 1.2f, 1e-5f);  // base 0.2 + 1 − 0
  EXPECT_NEAR(prior[1], 0.2f, 1e-5f);  // too far: base score only
}

// A weight vector that does not hold one entry per feature is a caller error, reported
// with both counts.
TEST_F(EstimatorTest, WeightVectorsOfTheWrongLength) {
  MotionEstimation* e = Make();
  RegionFlowFeatureList two;
  AddFeature(&two, 0.1f, 0.1f, 0, 0);
  AddFeature(&two, 0.2f, 0.2f, 0, 0);
  std::vector<float> one(1, 1.0f);
  // The parentheses and their contents are part of the expected text, so they are escaped for the
  // regular expression. The first number is the feature count, the second the length of the
  // vector.
  EXPECT_DEATH(e->FeatureDensityIrlsWeights(two, &one),
               "Check failed: num_features == irls_weights->size\\(\\) \\(2 vs. 1\\)");
  EXPECT_DEATH(e->LongFeatureInitialization(two, {1, 1}, {1.0f}, &one),
               "Check failed: num_features == irls_weights->size\\(\\) \\(2 vs. 1\\)");
  IrlsMaskState mask(Options::IrlsMaskOptions(), 10, kFrameWidth, kFrameHeight);
  EXPECT_DEATH(mask.ApplyTranslationPrior(two, &one),
               "Check failed: num_features == motion_prior->size\\(\\) \\(2 vs. 1\\)");
}

TEST_F(EstimatorTest, FeatureBinsStayOnTheGrid) {
  MotionEstimation* e = Make();
  const Vector2_f d = e->normalized_domain();
  RegionFlowFeatureList list;
  AddFeature(&list, -0.1f, -0.2f, 0, 0);
  AddFeature(&list, d.x, d.y, 0, 0);
  AddFeature(&list, 2 * d.x, 0.5f * d.y, 0, 0);
  // Converting NaN to an integer is undefined in C++, so it has to be caught before the bin is
  // computed. The expected result is column 0.
  AddFeature(&list, std::nanf(""), 0.55f * d.y, 0, 0);
  AddFeature(&list, 0.35f * d.x, 0.55f * d.y, 0, 0);
  std::vector<int> bins;
  e->ComputeFeatureBins(list, &bins);
  // The grid is 10 x 10 and a bin is row * 10 + column. The last feature lands in row 5 and column
  // 3, bin 53. The third is clamped to column 9 of row 5, bin 59, and the corner (d.x, d.y) to bin
  // 99 instead of a row and column of 10.
  EXPECT_EQ(bins, (std::vector<int>{0, 99, 59, 50, 53}));
}

// ---- Weight initialization ----

TEST_F(EstimatorTest, TrackFilterTakesTheRankOfOneFifthAndKeepsUntrackedFeatures) {
  MotionEstimation* e = Make();
  std::vector<RegionFlowFeatureList> lists(2);
  AddFeature(&lists[0], 0, 0, 0, 0, 0.2f, 3);
  AddFeature(&lists[0], 0, 0, 0, 0, 0.4f);
  AddFeature(&lists[1], 0, 0, 0, 0, 0.9f, 3);
  AddFeature(&lists[1], 0, 0, 0, 0, 0.8f);
  std::vector<RegionFlowFeatureList*> pointers = {&lists[0], &lists[1]};
  std::vector<CameraMotion> motions(2);
  SingleTrackClipData data;
  data.feature_lists = &pointers;
  data.camera_motions = &motions;
  e->FilterIrlsWeightsByTrack(&data);
  // The rank counts from the largest weight. For track 3 with 0.9 and 0.2, a fifth of two entries
  // falls on the first, so both features get 0.9. The two untracked features are not grouped as if
  // they shared a track.
  EXPECT_EQ(Weights(lists[0]), (std::vector<float>{0.9f, 0.4f}));
  EXPECT_EQ(Weights(lists[1]), (std::vector<float>{0.9f, 0.8f}));
}

TEST_F(EstimatorTest, PerimeterWeightsAndDensityNormalization) {
  MotionEstimation* e = Make();
  const Vector2_f d = e->normalized_domain();
  RegionFlowFeatureList list;
  AddFeature(&list, 0, 0, 0, 0);
  AddFeature(&list, d.x, 0, 0, 0);
  AddFeature(&list, 0, d.y, 0, 0);
  AddFeature(&list, d.x, d.y, 0, 0);
  AddFeature(&list, d.x / 2, d.y / 2, 0, 0);
  std::vector<float> weights;
  e->HomographyIrlsCenterWeights(list, &weights);
  // Features at the corners keep nearly their full weight and one in the centre gets half, so the
  // border has more influence on the homography.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(weights[i], 1.0f, 0.04f);
  EXPECT_NEAR(weights[4], 0.5f, 1e-6f);

  // A dense cluster and a lone feature: the lone one gains weight; off-frame features count
  // at the border instead of aborting.
  RegionFlowFeatureList density;
  // Twenty features share one spot, so they are indices 0 to 19. The lone feature is index 20 and
  // the one outside the frame index 21.
  for (int i = 0; i < 20; ++i) AddFeature(&density, 0.1f * d.x, 0.1f * d.y, 0, 0);
  AddFeature(&density, 0.8f * d.x, 0.8f * d.y, 0, 0);
  AddFeature(&density, -0.3f, 2.0f, 0, 0);
  std::vector<float> scaled(density.feature_size(), 1.0f);
  e->FeatureDensityIrlsWeights(density, &scaled);
  EXPECT_GT(scaled[20], 3 * scaled[0]);
  EXPECT_GT(scaled[21], 0);
  float sum = 0;
  for (float w : scaled) sum += w;
  // The weights are normalized to average 1, so their sum is the feature count of 22. This keeps
  // later thresholds on the weights meaningful whatever the density.
  EXPECT_NEAR(sum, density.feature_size(), 1e-3f);
}

TEST_F(EstimatorTest, TemporalSmoothingLeavesConstantTracksAlone) {
  std::vector<float> constant(30, 0.5f);
  std::vector<float> copy = constant;
  MotionEstimation::TemporalIrlsSmoothing(&copy);
  for (size_t i = 0; i < 30; ++i) EXPECT_NEAR(copy[i], 0.5f, 1e-4f);
  std::vector<float> spike(30, 0.5f);
  spike[15] = 5.0f;  // an outlier frame of a track with a residual of 0.2
  MotionEstimation::TemporalIrlsSmoothing(&spike);
  EXPECT_LT(spike[15], 5.0f);
}

// ---- Long-feature bias ----

class LongFeatureBiasTest : public testing::Test {
 protected:
  // The spatial bias is turned off so that a track's own record decides alone. The options must be
  // complete before the estimator is built from them.
  LongFeatureBiasTest() {
    options_.set_estimation_policy(Options::TEMPORAL_LONG_FEATURE_BIAS);
    options_.mutable_long_feature_bias_options()->set_use_spatial_bias(false);
    estimation_ = std::make_unique<MotionEstimation>(options_, kFrameWidth, kFrameHeight);
  }
  RegionFlowFeatureList OneTrack(float weight, bool duplicated = false) {
    RegionFlowFeatureList list;
    // The bias policy requires lists marked as having long tracks, and the record below is kept
    // under track id 7.
    list.set_long_tracks(true);
    list.set_is_duplicated(duplicated);
    AddFeature(&list, 0.1f, 0.1f, 0, 0, weight, 7);
    return list;
  }
  Options options_;
  std::unique_ptr<MotionEstimation> estimation_;
  const EstimateModelOptions model_options_;
};

TEST_F(LongFeatureBiasTest, LargeWeightChangeRestartsTheRecord) {
  // The record stores inverse weights, so these observations are 10, 12.5 and 10. They are close
  // enough together to be averaged into one record.
  for (float w : {0.1f, 0.08f, 0.1f}) {
    RegionFlowFeatureList list = OneTrack(w);
    estimation_->UpdateLongFeatureBias(MODEL_TRANSLATION, model_options_, false, false, &list);
  }
  const auto& record = estimation_->bias_map(MODEL_TRANSLATION).at(7);
  EXPECT_EQ(record.total_observations, 3);
  RegionFlowFeatureList jump = OneTrack(1.5f);
  estimation_->UpdateLongFeatureBias(MODEL_TRANSLATION, model_options_, false, false, &jump);
  // The record is looked up again, because the update may have replaced the entry that the earlier
  // reference pointed to.
  const auto& restarted = estimation_->bias_map(MODEL_TRANSLATION).at(7);
  EXPECT_EQ(restarted.total_observations, 1);
  // The inverse weight drops from about 10 to 0.67. Averaging would blur two different motions, so
  // the history is dropped and the new value stands alone. The feature keeps its weight of 1.5.
  EXPECT_NEAR(restarted.bias, 1 / 1.5f, 1e-6f);
  EXPECT_EQ(jump.feature(0).irls_weight(), 1.5f);
}

TEST_F(LongFeatureBiasTest, DuplicatesUseStoredBiasesUntilTheThird) {
  RegionFlowFeatureList first = OneTrack(0.5f);
  estimation_->UpdateLongFeatureBias(MODEL_TRANSLATION, model_options_, false, false, &first);
  // The bias is copied by value, since the third run changes the record that it came from.
  const float bias = estimation_->bias_map(MODEL_TRANSLATION).at(7).bias;
  for (int run = 1; run <= 3; ++run) {
    RegionFlowFeatureList duplicate = OneTrack(0.9f, true);
    estimation_->UpdateLongFeatureBias(MODEL_TRANSLATION, model_options_, false, false, &duplicate);
    const auto& record = estimation_->bias_map(MODEL_TRANSLATION).at(7);
    if (run < 3) {
      // The incoming weight of 0.9 is replaced. The stored bias is 1 / 0.5 = 2, so the weight
      // becomes 1 / 2.0001, just under 0.5, and the observation count does not move.
      EXPECT_NEAR(duplicate.feature(0).irls_weight(), 1 / (bias + 1e-4f), 1e-4f) << run;
      EXPECT_EQ(record.total_observations, 1) << run;
    } else {
      // A third duplicate in a row is treated as a real frame and observed, so the bias does not
      // stay frozen while a still scene repeats.
      EXPECT_EQ(record.total_observations, 2);
    }
  }
}

TEST(LongFeatureBiasDeathTest, ObservationCountMustBePositive) {
  Options options;
  options.set_estimation_policy(Options::TEMPORAL_LONG_FEATURE_BIAS);
  options.mutable_long_feature_bias_options()->set_num_irls_observations(0);
  MotionEstimation estimation(options, kFrameWidth, kFrameHeight);
  RegionFlowFeatureList list;
  AddFeature(&list, 0.1f, 0.1f, 0, 0, 1, 3);
  EXPECT_DEATH(estimation.UpdateLongFeatureBias(MODEL_TRANSLATION, EstimateModelOptions(), true,
                                                false, &list),
               "Check failed: num_irls_observations > 0 \\(0 vs. 0\\) Specify value > 0");
}

TEST(LongFeatureBiasDeathTest, FatalTextsNameTheirConditions) {
  Options options;
  options.set_estimation_policy(Options::TEMPORAL_LONG_FEATURE_BIAS);
  MotionEstimation estimation(options, kFrameWidth, kFrameHeight);
  RegionFlowFeatureList list;
  AddFeature(&list, 0.1f, 0.1f, 0, 0, 1, 3);
  // Two priors are given for one feature. The single fits log an error and go on without such a
  // prior, but here the mismatch is fatal.
  PriorFeatureWeights prior(1, 2);
  prior.use_full_prior = true;
  EXPECT_DEATH(estimation.BiasLongFeatures(&list, MODEL_TRANSLATION, EstimateModelOptions(), &prior),
               "Check failed: num_features == prior_weights->priors.size\\(\\) \\(1 vs. 2\\)");

  // A clip tracked without long tracks cannot feed the bias policy.
  RegionFlowFeatureList short_tracks;
  // The features do carry track ids, but the list is not marked as having long tracks. The check
  // goes by that flag and not by the ids.
  for (int i = 0; i < 20; ++i) AddFeature(&short_tracks, 0.03f * i, 0.02f * i, 0.01f, 0, 1, i);
  std::vector<RegionFlowFeatureList*> lists = {&short_tracks};
  std::vector<CameraMotion> motions(1);
  EXPECT_DEATH(estimation.EstimateMotions(false, &lists, &motions),
               "Check failed: clip_data.feature_lists->at\\(k\\)->long_tracks\\(\\) "
               "Estimation policy TEMPORAL_LONG_FEATURE_BIAS requires tracking with long tracks.");
}

// The smoothing step on its own: one frame, so only the same-frame terms of the backward
// pass apply. Two features at one spot (no colour descriptors) meet at the harmonic mean of
// their weights, 2 / (1 / 1 + 1 / 4) = 1.6; lone features keep their clamped weights.
TEST_F(EstimatorTest, SmoothingAcrossFramesTakesTheHarmonicMeanOfNeighbours) {
  MotionEstimation* estimation = Make();
  RegionFlowFeatureList list;
  AddFeature(&list, 0.3f, 0.3f, 0, 0, 1.0f);
  AddFeature(&list, 0.3f, 0.3f, 0, 0, 4.0f);
  // This weight and the next lie outside the range used for smoothing and are clamped, 500 to 100
  // and 0.001 to 0.01. Clamping keeps one extreme weight from dominating the mean of its
  // neighbours.
  AddFeature(&list, 0.05f, 0.05f, 0, 0, 500.0f);
  AddFeature(&list, 0.7f, 0.5f, 0, 0, 0.001f);
  std::vector<RegionFlowFeatureView> views(1);
  // The views hold pointers into the list, so the smoothed weights can be read from the list
  // afterwards. The list must not be resized or destroyed while the views are in use.
  for (RegionFlowFeature& f : *list.mutable_feature()) views[0].push_back(&f);
  std::vector<FeatureGrid> grids;
  std::vector<std::vector<int>> taps_3, taps_5;
  BuildFeatureGrid(estimation->normalized_domain().x, estimation->normalized_domain().y,
                   estimation->options().weight_filter_grid_resolution(), views, FeatureLocation,
                   &taps_3, &taps_5, nullptr, &grids);
  estimation->SmoothIrlsWeightsAcrossFrames(grids, taps_3, taps_5, {1.0f}, &views);
  EXPECT_NEAR(list.feature(0).irls_weight(), 1.6f, 1e-5f);
  EXPECT_NEAR(list.feature(1).irls_weight(), 1.6f, 1e-5f);
  EXPECT_NEAR(list.feature(2).irls_weight(), 100.0f, 1e-3f);
  EXPECT_NEAR(list.feature(3).irls_weight(), 0.01f, 1e-7f);
  // The smoothing uses temporal_irls as scratch space and must clear it, or a later pass would
  // find stale values.
  for (const RegionFlowFeature& f : list.feature()) EXPECT_FALSE(f.has_temporal_irls());
}

TEST(GaussLookupTest, OutOfRangeValuesNeverReadOutsideTheTable) {
  std::vector<float> lut;
  float scale = 0;
  MotionEstimation::InitGaussLUT(1.0f, 2.5f, &lut, &scale);
  ASSERT_EQ(lut.size(), 1024u);
  EXPECT_EQ(lut[0], 1.0f);
  // For a sigma of 1 the value at 1 is exp(-1 / 2), about 0.607. The 1024 entries cover 0 to 2.5,
  // a spacing of about 0.0024, so a tolerance of 0.01 allows for rounding to an entry.
  EXPECT_NEAR(MotionEstimation::LookupGaussLUT(lut, scale, 1.0f, 0), std::exp(-0.5f), 1e-2f);
  // The last argument is the value for inputs at or beyond the end of the table. Negative input
  // and NaN give 0 instead, even though that argument is 0.1 here.
  EXPECT_EQ(MotionEstimation::LookupGaussLUT(lut, scale, -1.0f, 0.1f), 0.0f);
  EXPECT_EQ(MotionEstimation::LookupGaussLUT(lut, scale, std::nanf(""), 0.1f), 0.0f);
  EXPECT_EQ(MotionEstimation::LookupGaussLUT(lut, scale, 2.5f, 0.1f), 0.1f);
  EXPECT_EQ(MotionEstimation::LookupGaussLUT(lut, scale, 1e30f, 0.0f), 0.0f);
  std::vector<float> frames;
  // Without a scale the table has one entry per whole step, 15 for a range of 15, and is indexed
  // directly. Entry 5 is one sigma away, which again gives exp(-0.5).
  MotionEstimation::InitGaussLUT(5.0f, 15.0f, &frames, nullptr);
  ASSERT_EQ(frames.size(), 15u);
  EXPECT_NEAR(frames[5], std::exp(-0.5f), 1e-6f);
}

// ---- Mixture solver ----

TEST_F(EstimatorTest, OneModelMixtureEqualsAHomographyFitAndZeroIterationsGiveTheIdentity) {
  Options options;
  options.set_mixture_homography_estimation(Options::ESTIMATION_HOMOG_MIX_IRLS);
  options.set_num_mixtures(1);
  options.set_mixture_model_mode(Options::ALL_PARAMETERS_VARY);
  MotionEstimation* e = Make(options);
  const Homography truth = HomographyAdapter::FromArgs(1.01f, 0.01f, 5, -0.01f, 0.99f, -3, 0, 0);
  motion_testing::SyntheticFlowOptions synthetic;
  // With neither outliers nor noise the fit can be compared closely with the true model.
  synthetic.outlier_fraction = 0;
  synthetic.noise_sigma = 0;
  RegionFlowFeatureList list = motion_testing::MakeFeatureList(
      [&](const Vector2_f& p) { return HomographyAdapter::TransformPoint(truth, p); }, synthetic);
  TransformRegionFlowFeatureList(e->normalization_transform(), &list);
  MixtureHomography mixture;
  ASSERT_TRUE(e->EstimateMixtureHomographySystem(3, 1e-4f, nullptr, &list, &mixture));
  ASSERT_EQ(mixture.model_size(), 1);
  EXPECT_EQ(mixture.dof(), MixtureHomography::DOF_ALL_PER_MODEL);
  // The true model is in pixels although the features were normalized, so the solver must return
  // its models converted back to pixels.
  ExpectHomographyNear(mixture.model(0), truth, 2e-3f);

  for (int mode = 0; mode < 3; ++mode) {
    options.set_num_mixtures(10);
    options.set_mixture_model_mode(static_cast<Options::MixtureModelMode>(mode));
    MotionEstimation* ten = Make(options);
    MixtureHomography identity;
    // With no rounds to run, the solver must still succeed and leave a complete mixture of ten
    // identity models, so callers can read it in any of the three modes.
    ASSERT_TRUE(ten->EstimateMixtureHomographySystem(0, 1e-4f, nullptr, &list, &identity));
    // The degrees-of-freedom value has the same number as the configured mode, so the two enums
    // have to keep the same order.
    EXPECT_EQ(identity.dof(), mode);
    ASSERT_EQ(identity.model_size(), 10);
    for (const Homography& h : identity.model()) ExpectHomographyNear(h, Homography(), 1e-5f);
  }
}

TEST_F(EstimatorTest, MixturePriorWithFullAlphaGivesPriorOverError) {
  Options options;
  options.set_mixture_homography_estimation(Options::ESTIMATION_HOMOG_MIX_IRLS);
  options.set_num_mixtures(3);
  MotionEstimation* e = Make(options);
  motion_testing::SyntheticFlowOptions synthetic;
  synthetic.outlier_fraction = 0;
  synthetic.num_features = 90;
  RegionFlowFeatureList list = motion_testing::MakeFeatureList(
      [](const Vector2_f& p) { return Vector2_f{p.x + 2, p.y + 1}; }, synthetic);
  TransformRegionFlowFeatureList(e->normalization_transform(), &list);
  RegionFlowFeatureList without = list;
  PriorFeatureWeights zero_alpha(1, 90);
  // An alpha of 0 switches the prior off for the single round, so the weights must equal those of
  // a run without a prior exactly.
  zero_alpha.alphas[0] = 0;
  MixtureHomography a, b;
  ASSERT_TRUE(e->EstimateMixtureHomographySystem(1, 1e-4f, nullptr, &without, &a));
  RegionFlowFeatureList with_zero = list;
  ASSERT_TRUE(e->EstimateMixtureHomographySystem(1, 1e-4f, &zero_alpha, &with_zero, &b));
  EXPECT_EQ(Weights(without), Weights(with_zero));
  PriorFeatureWeights full(1, 90);
  // At full alpha the new weight is the prior divided by the error instead of 1 divided by the
  // error. With priors of 0.5 each weight must be half of the one from the run without a prior.
  for (int i = 0; i < 90; ++i) full.priors[i] = 0.5f;
  RegionFlowFeatureList with_full = list;
  ASSERT_TRUE(e->EstimateMixtureHomographySystem(1, 1e-4f, &full, &with_full, &b));
  for (int i = 0; i < 90; ++i) {
    // The tolerance is a thousandth of the weight itself, since inverse errors can differ widely
    // between features.
    EXPECT_NEAR(with_full.feature(i).irls_weight(), 0.5f * without.feature(i).irls_weight(),
                1e-3f * without.feature(i).irls_weight());
  }
}

}  // namespace
}  // namespace stabilization
}  // namespace video
