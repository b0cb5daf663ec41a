// The single-model IRLS fits of one frame, the inlier statistics they record, and the
// per-frame dispatch of the IRLS invoker.
#include <Eigen/Dense>
#include <algorithm>
#include <cmath>

#include "base/logging.h"
#include "motion/camera_motion.h"
#include "motion/motion_estimation.h"
#include "motion/region_flow.h"

namespace video {
namespace stabilization {
namespace {

// Keeps the reweighting division finite. A feature that the model fits exactly has residual 0 and
// gets q / 1e-4, so its weight tops out at 10000 times its prior term.
constexpr float kIrlsEpsilon = 1e-4f;
// Each feature contributes two equations and a homography has eight unknowns, so nine features
// leave the system overdetermined. The homography fit applies this to its total of usable
// features, the mixture fit to the middle count of three horizontal bands.
constexpr int kMinHomographyFeatures = 9;

// The prior term q_i of iteration `iteration`.
class PriorTerm {
 public:
  // A null prior is accepted and gives alpha 0, in which case `iteration` is not used as an index.
  // Otherwise `iteration` must be a valid index into the prior's alphas. The pointer is borrowed,
  // so the prior has to outlive this object.
  PriorTerm(const PriorFeatureWeights* prior, int iteration)
      : prior_(prior), alpha_(prior != nullptr ? prior->alphas[iteration] : 0.0f) {}
  float operator()(int i) const {
    // With alpha 0 the prior has no influence and the per-feature array is not read.
    if (prior_ == nullptr || alpha_ == 0) return 1.0f;
    // Blends between 1 and the feature's prior. With alpha 0.5 and prior 0.2, q is 1 - 0.5 + 0.1 =
    // 0.6. With alpha 1 and prior 0, q is 0, which zeroes the weight and thereby excludes the
    // feature from later reweighting as well.
    return 1.0f - alpha_ + alpha_ * prior_->priors[i];
  }

 private:
  const PriorFeatureWeights* prior_;
  float alpha_;
};

// The prior when it suits the fit; logs and drops a mis-sized one.
const PriorFeatureWeights* UsablePrior(const PriorFeatureWeights* prior, int iterations,
                                       int num_features) {
  if (prior == nullptr) return nullptr;
  // The dimensions are checked against the round count and feature count of this very fit, because
  // PriorTerm later indexes by both without a bounds check.
  if (!prior->HasCorrectDimension(iterations, num_features)) {
    LOG(ERROR) << "Prior weights incorrectly initialized, ignoring.";
    return nullptr;
  }
  // A prior without any nonzero alpha would yield q = 1 throughout, so it is treated the same as
  // having none.
  return prior->HasNonZeroAlpha() ? prior : nullptr;
}

float Length(const Vector2_f& v) { return std::sqrt(v.x * v.x + v.y * v.y); }

// w = q / (e' + 1e-4) for every feature with a non-zero weight, with e the scaled length of
// the residual model(x, y) − (x + dx, y + dy) in IRLS units.
template <class Model>
void ReweightByResidual(const Model& model, const LinearSimilarityModel& irls_transform,
                        float scale, bool l1_norm, const PriorTerm& q,
                        RegionFlowFeatureList* features) {
  for (int i = 0; i < features->feature_size(); ++i) {
    RegionFlowFeature* f = features->mutable_feature(i);
    // A weight of 0 marks an excluded feature. Without this skip the division below would give it
    // a positive weight and bring it back into the next solve.
    if (f->irls_weight() == 0) continue;
    const Vector2_f p = model(FeatureLocation(*f));
    // The transform is applied to the difference vector, not to the two endpoints separately.
    const Vector2_f r = LinearSimilarityAdapter::TransformPoint(
        irls_transform, {p.x - (f->x() + f->dx()), p.y - (f->y() + f->dy())});
    const float e = scale * Length(r);
    // The norm option decides how sharply large residuals lose weight. For e = 0.04 and q = 1, the
    // L1 branch gives 1 / 0.0401, about 24.9, while the other gives 1 / 0.2001, about 5. Code that
    // turns weights back into residuals has to follow the same option.
    const float ep = l1_norm ? e : std::sqrt(e);
    f->set_irls_weight(q(i) / (ep + kIrlsEpsilon));
  }
}

// The partial-selection element of rank k of `values` (reordered).
float SelectRank(std::vector<float>* values, size_t k) {
  // nth_element only guarantees the element at position k, which must be below the size. The rest
  // of the vector is left partially ordered, so callers must not depend on its previous order.
  std::nth_element(values->begin(), values->begin() + k, values->end());
  return (*values)[k];
}

}  // namespace

// Gives the factor by which residuals are multiplied before they become weights, so that frames
// with large motion tolerate proportionally larger residuals. The magnitude comes in pixels and is
// normalized first, the reverse of the conversion done in EstimateAverageMotionMagnitude.
float MotionEstimation::IrlsScaleForMagnitude(float average_magnitude, float fraction) const {
  const float m =
      LinearSimilarityAdapter::TransformPoint(normalization_transform_, {average_magnitude, 0}).x;
  const float p = m * fraction;
  // The factor never exceeds 1. A product p of 0.005 gives 0.00125 / 0.005 = 0.25, while p at or
  // below 0.00125, including zero motion, leaves residuals unscaled.
  return p > 0.00125f ? 0.00125f / p : 1.0f;
}

// ---- Translation ----

void MotionEstimation::EstimateTranslationModelIRLS(int irls_rounds, bool last_round,
                                                    RegionFlowFeatureList* features,
                                                    const PriorFeatureWeights* prior,
                                                    CameraMotion* camera_motion) const {
  const int n = features->feature_size();
  prior = UsablePrior(prior, irls_rounds, n);
  // Reads the average magnitude stored in `camera_motion`, so the MODEL_AVERAGE_MAGNITUDE pass has
  // to come before this fit for the scale to reflect the frame's motion.
  const float scale = IrlsScaleForMagnitude(camera_motion->average_magnitude(),
                                            options_.irls_motion_magnitude_fraction());
  const bool use_double = options_.use_highest_accuracy_for_normal_equations();
  float mx = 0;
  float my = 0;
  for (int j = 0; j < irls_rounds; ++j) {
    // Both sets of accumulators restart in every round, but only the set matching the accuracy
    // option is filled. The float sums are copied into the double ones afterwards, so the division
    // below is shared.
    double wsum = 0, sx = 0, sy = 0;
    float wsum_f = 0, sx_f = 0, sy_f = 0;
    for (const RegionFlowFeature& f : features->feature()) {
      const float w = f.irls_weight();
      if (use_double) {
        wsum += w;
        sx += static_cast<double>(w) * f.dx();
        sy += static_cast<double>(w) * f.dy();
      } else {
        wsum_f += w;
        sx_f += w * f.dx();
        sy_f += w * f.dy();
      }
    }
    if (!use_double) {
      wsum = wsum_f;
      sx = sx_f;
      sy = sy_f;
    }
    // Guards against dividing by zero when no feature carries weight. The sums are then zero too,
    // so the translation becomes zero; this fit has no failure path and sets no flag.
    if (wsum > 0) {
      mx = static_cast<float>(sx / wsum);
      my = static_cast<float>(sy / wsum);
    } else {
      mx = static_cast<float>(sx);
      my = static_cast<float>(sy);
    }
    // Weights are updated after the mean is computed, so on exit they describe the residuals of
    // the final translation. TranslationVariance and later users of the feature list rely on that.
    const PriorTerm q(prior, j);
    for (int i = 0; i < n; ++i) {
      RegionFlowFeature* f = features->mutable_feature(i);
      // Excluded features stay excluded, as in ReweightByResidual; the residual here is simply the
      // flow vector minus the mean flow.
      if (f->irls_weight() == 0) continue;
      const Vector2_f r = LinearSimilarityAdapter::TransformPoint(
          irls_transform_, {f->dx() - mx, f->dy() - my});
      const float e = scale * Length(r);
      const float ep = options_.irls_use_l1_norm() ? e : std::sqrt(e);
      f->set_irls_weight(q(i) / (ep + kIrlsEpsilon));
    }
  }
  // The mean was computed on normalized flow, so it is mapped back before being stored;
  // TranslationVariance expects `t` in these units.
  const Vector2_f t = LinearSimilarityAdapter::TransformPoint(inv_normalization_transform_, {mx, my});
  camera_motion->mutable_translation()->set_dx(t.x);
  camera_motion->mutable_translation()->set_dy(t.y);
  if (last_round) camera_motion->set_translation_variance(TranslationVariance(*features, t));
}

// Weighted mean of squared distances between the flow vectors and `t`. With weights 1 and 3 and
// squared errors 4 and 0, the result is 4 / 4 = 1. A list without weight gives 0 instead of a
// division by zero.
float MotionEstimation::TranslationVariance(const RegionFlowFeatureList& features,
                                            const Vector2_f& t) const {
  double weight_sum = 0;
  float error_sum = 0;
  for (const RegionFlowFeature& f : features.feature()) {
    // The features still hold normalized flow, so each vector is mapped back first to be
    // comparable with `t`.
    const Vector2_f p =
        LinearSimilarityAdapter::TransformPoint(inv_normalization_transform_, {f.dx(), f.dy()});
    const float ex = p.x - t.x;
    const float ey = p.y - t.y;
    weight_sum += f.irls_weight();
    error_sum += f.irls_weight() * (ex * ex + ey * ey);
  }
  return weight_sum > 0 ? static_cast<float>(error_sum / weight_sum) : 0.0f;
}

// ---- Linear similarity ----

bool MotionEstimation::EstimateLinearSimilarityModelIRLS(int irls_rounds, bool last_round,
                                                         RegionFlowFeatureList* features,
                                                         const PriorFeatureWeights* prior,
                                                         CameraMotion* camera_motion) const {
  const int n = features->feature_size();
  prior = UsablePrior(prior, irls_rounds, n);
  const float scale = IrlsScaleForMagnitude(camera_motion->average_magnitude(),
                                            options_.irls_motion_magnitude_fraction());
  // The model and the solver storage sit outside the loop: the storage is reused across rounds,
  // and the model of the last round must survive for the composition below.
  LinearSimilarityModel model;
  Eigen::Matrix<float, 4, 4> matrix;
  Eigen::Matrix<float, 4, 1> rhs, solution;
  Eigen::Matrix<double, 4, 4> matrix_d;
  Eigen::Matrix<double, 4, 1> rhs_d, solution_d;
  for (int j = 0; j < irls_rounds; ++j) {
    bool ok = false;
    // The option selects the overload through the scalar type of the matrices passed in.
    if (options_.use_highest_accuracy_for_normal_equations()) {
      model = SolveLinearSimilarityNormalEquations(*features, &matrix_d, &rhs_d, &solution_d, &ok);
    } else {
      model = SolveLinearSimilarityNormalEquations(*features, &matrix, &rhs, &solution, &ok);
    }
    // One failed round ends the fit. The default model replaces any earlier one and the singular
    // flag is added to the flags already set, which makes EstimateFrameModel skip this frame from
    // then on. Weights changed by earlier rounds are not restored.
    if (!ok) {
      VLOG(1) << "Linear similarity estimation failed.";
      *camera_motion->mutable_linear_similarity() = LinearSimilarityModel();
      camera_motion->set_flags(camera_motion->flags() | CameraMotion::FLAG_SINGULAR_ESTIMATION);
      return false;
    }
    ReweightByResidual(
        [&model](const Vector2_f& p) { return LinearSimilarityAdapter::TransformPoint(model, p); },
        irls_transform_, scale, options_.irls_use_l1_norm(), PriorTerm(prior, j), features);
  }
  *camera_motion->mutable_linear_similarity() =
      ComposeThree(inv_normalization_transform_, model, normalization_transform_);
  // Inlier counts are derived from the weights, so they are taken after the final reweighting.
  if (last_round) {
    // An empty list counts as fully inlying, which also avoids dividing by n = 0.
    if (n == 0) {
      camera_motion->set_similarity_inlier_ratio(1);
      camera_motion->set_similarity_strict_inlier_ratio(1);
    } else {
      int inliers = 0, strict = 0;
      CountSimilarityInliers(*features, &inliers, &strict);
      // The denominator is the full feature count, so features excluded with weight 0 lower both
      // ratios.
      camera_motion->set_similarity_inlier_ratio(static_cast<float>(inliers) / n);
      camera_motion->set_similarity_strict_inlier_ratio(static_cast<float>(strict) / n);
    }
  }
  return true;
}

// ---- Affine ----

bool MotionEstimation::EstimateAffineModelIRLS(int irls_rounds, RegionFlowFeatureList* features,
                                               CameraMotion* camera_motion) const {
  AffineModel model;
  for (int j = 0; j < irls_rounds; ++j) {
    // Builds the 6x6 normal equations from scratch in every round. Both the rows and the targets
    // carry the factor w, so a feature enters the least-squares sum with w squared, which is why
    // the update at the end of the round stores a square root.
    Eigen::Matrix<double, 6, 6> m = Eigen::Matrix<double, 6, 6>::Zero();
    Eigen::Matrix<double, 6, 1> b = Eigen::Matrix<double, 6, 1>::Zero();
    for (const RegionFlowFeature& f : features->feature()) {
      const double w = f.irls_weight();
      // Two rows per feature, one for x and one for y. Unknowns 0 and 1 are the translation, 2 and
      // 3 the coefficients of the x row, 4 and 5 those of the y row; FromArgs receives them in
      // this order.
      Eigen::Matrix<double, 6, 1> rx, ry;
      rx << w, 0, w * f.x(), w * f.y(), 0, 0;
      ry << 0, w, 0, 0, w * f.x(), w * f.y();
      m += rx * rx.transpose() + ry * ry.transpose();
      b += rx * (w * (f.x() + f.dx())) + ry * (w * (f.y() + f.dy()));
    }
    const Eigen::Matrix<double, 6, 1> s = m.colPivHouseholderQr().solve(b);
    // The QR solve returns a vector even for a rank-deficient matrix, so the solution is verified
    // by substituting it back. The difference may be at most 0.1 times the smaller of the two
    // norms. A NaN fails the comparison and so counts as a failure.
    if (!(m * s).isApprox(b, static_cast<double>(0.1f))) {
      camera_motion->set_flags(camera_motion->flags() | CameraMotion::FLAG_SINGULAR_ESTIMATION);
      return false;
    }
    model = AffineAdapter::FromArgs(s(0), s(1), s(2), s(3), s(4), s(5));
    for (RegionFlowFeature& f : *features->mutable_feature()) {
      if (f.irls_weight() == 0) continue;
      const Vector2_f p = AffineAdapter::TransformPoint(model, FeatureLocation(f));
      const Vector2_f r = LinearSimilarityAdapter::TransformPoint(
          irls_transform_, {p.x - (f.x() + f.dx()), p.y - (f.y() + f.dy())});
      // Squaring this weight in the next round gives 1 / (length + 1e-4). For a residual of 0.04
      // that is about 24.9, so the stored weight is about 4.99. Neither the magnitude scale, the
      // prior nor the norm option takes part in this fit.
      f.set_irls_weight(static_cast<float>(std::sqrt(1.0 / (Length(r) + 1e-4))));
    }
  }
  // The model is written only when every iteration solved, so a failure keeps the previous
  // pixel-space model instead of a normalized one.
  *camera_motion->mutable_affine() =
      ComposeThree(AffineFromLinearSimilarity(inv_normalization_transform_), model,
                   AffineFromLinearSimilarity(normalization_transform_));
  return true;
}

// Fits one unreweighted-start round on its own estimator, so the incoming weights of the list
// decide the influence of each feature. The success value is not passed on: if the solve fails,
// the caller receives the affine model of a freshly constructed CameraMotion.
AffineModel MotionEstimation::EstimateAffineModelFromList(const RegionFlowFeatureList& features,
                                                          int frame_width, int frame_height) {
  MotionEstimationOptions options;
  options.set_irls_rounds(1);
  options.set_use_exact_homography_estimation(false);
  options.set_use_highest_accuracy_for_normal_equations(false);
  MotionEstimation estimation(options, frame_width, frame_height);
  // Works on a copy because both the normalization and the reweighting modify the features in
  // place.
  RegionFlowFeatureList normalized = features;
  TransformRegionFlowFeatureList(estimation.normalization_transform(), &normalized);
  CameraMotion motion;
  estimation.EstimateAffineModelIRLS(1, &normalized, &motion);
  return motion.affine();
}

// ---- Homography ----

bool MotionEstimation::EstimateHomographyIRLS(int irls_rounds, bool last_round,
                                              const PriorFeatureWeights* prior,
                                              MotionEstimationThreadStorage* thread_storage,
                                              RegionFlowFeatureList* features,
                                              CameraMotion* camera_motion) const {
  // Declared at function scope so that the storage behind the raw pointer lives until the coverage
  // computation at the end.
  std::unique_ptr<MotionEstimationThreadStorage> temporary;
  if (thread_storage == nullptr) {
    temporary = std::make_unique<MotionEstimationThreadStorage>(*this, features->feature_size());
    thread_storage = temporary.get();
  }
  const int n = features->feature_size();
  prior = UsablePrior(prior, irls_rounds, n);
  int usable = 0;
  for (const RegionFlowFeature& f : features->feature()) {
    // Counts features by weight, not by list size, since features with practically zero weight add
    // nothing to the system.
    if (f.irls_weight() > 1e-10f) ++usable;
  }
  if (usable < kMinHomographyFeatures) {
    VLOG(1) << "Homography estimation failed, less than " << kMinHomographyFeatures
            << " features usable for estimation.";
    *camera_motion->mutable_homography() = Homography();
    camera_motion->set_flags(camera_motion->flags() | CameraMotion::FLAG_SINGULAR_ESTIMATION);
    return false;
  }
  const float scale = IrlsScaleForMagnitude(camera_motion->average_magnitude(),
                                            options_.irls_motion_magnitude_fraction());
  const float lambda = options_.homography_perspective_regularizer();
  const bool exact = options_.use_exact_homography_estimation();
  const bool use_float = !options_.use_highest_accuracy_for_normal_equations();
  Eigen::MatrixXf direct_matrix;
  Eigen::MatrixXf direct_solution;
  if (exact) {
    // Two rows per feature, plus one more when the perspective regularizer is nonzero: 100
    // features with a regularizer need 201 rows by 8 columns. Sized once, because the feature
    // count does not change between rounds.
    direct_matrix.resize(2 * n + (lambda != 0 ? 1 : 0), 8);
    direct_solution.resize(8, 1);
  }
  Eigen::Matrix<double, 8, 8> md;
  Eigen::Matrix<double, 8, 1> bd, sd;
  Eigen::Matrix<float, 8, 8> mf;
  Eigen::Matrix<float, 8, 1> bf, sf;
  Homography model;
  for (int j = 0; j < irls_rounds; ++j) {
    // Serves only as an on/off switch; the solvers are given the address of `current`.
    const Homography* perspective_prior =
        options_.homography_prior_perspective_weighting() ? &model : nullptr;
    // Snapshot of the previous round's model, so the solver's prior stays fixed while `model` is
    // being replaced. In the first round it is a default-constructed Homography.
    const Homography current = model;
    bool ok = false;
    if (exact) {
      ok = SolveHomographyDirect(*features, perspective_prior ? &current : nullptr, lambda,
                                 &direct_matrix, &direct_solution);
      // The parameters are read only after a successful solve, so `model` keeps its previous value
      // otherwise.
      if (ok) model = HomographyAdapter::FromParameterArray(direct_solution.data(), false);
    } else if (!use_float) {
      CHECK(!use_float);  // double storage goes with the double solver
      model = SolveHomographyNormalEquations(*features, perspective_prior ? &current : nullptr,
                                             lambda, &md, &bd, &sd, &ok);
    } else {
      CHECK(use_float);  // float storage goes with the float solver
      model = SolveHomographyNormalEquations(*features, perspective_prior ? &current : nullptr,
                                             lambda, &mf, &bf, &sf, &ok);
    }
    // As in the similarity fit, a failed round discards the model and flags the frame; the
    // statistics below are then not computed.
    if (!ok) {
      VLOG(1) << "Could not solve for homography.";
      *camera_motion->mutable_homography() = Homography();
      camera_motion->set_flags(camera_motion->flags() | CameraMotion::FLAG_SINGULAR_ESTIMATION);
      return false;
    }
    ReweightByResidual(
        [&model](const Vector2_f& p) { return HomographyAdapter::TransformPoint(model, p); },
        irls_transform_, scale, options_.irls_use_l1_norm(), PriorTerm(prior, j), features);
  }
  *camera_motion->mutable_homography() =
      ComposeThree(HomographyFromLinearSimilarity(inv_normalization_transform_), model,
                   HomographyFromLinearSimilarity(normalization_transform_));
  if (last_round) {
    double error_sum = 0;
    int count = 0;
    for (const RegionFlowFeature& f : features->feature()) {
      const float w = f.irls_weight();
      // Leaves out excluded features and weights so small that their inverse would dominate the
      // mean or divide by zero.
      if (w <= 1e-6f) continue;
      // Inverts the reweighting to recover the residual. Without L1 the weight is about 1 /
      // sqrt(e), so w = 5 gives 1 / 25 = 0.04. The result is in scaled IRLS units and still
      // contains the prior term, so it is not a pixel distance.
      error_sum += options_.irls_use_l1_norm() ? 1.0 / w : 1.0 / (static_cast<double>(w) * w);
      ++count;
    }
    camera_motion->set_average_homography_error(
        count > 0 ? static_cast<float>(error_sum / count) : 0.0f);
    // The inlier distance grows with the frame diagonal. Its inverse is used as a weight
    // threshold, since a small residual means a large weight. With d = 2 and a strict scale of 4,
    // the thresholds are 0.5 and 2.
    const float d = std::hypot(static_cast<float>(frame_width_), static_cast<float>(frame_height_)) *
                    options_.homography_bounds().frac_inlier_threshold();
    // Both coverages score the same cell medians.
    std::vector<float> medians;
    // Medians do not depend on the threshold, so the costly nine-shift pass runs once for both
    // coverages.
    GridCellMedians(*features, thread_storage, &medians);
    camera_motion->set_homography_inlier_coverage(
        CoverageFromMedians(medians, 1.0f / d, *thread_storage));
    camera_motion->set_homography_strict_inlier_coverage(
        CoverageFromMedians(medians, options_.strict_coverage_scale() / d, *thread_storage));
  }
  return true;
}

// ---- Mixture homography, one level ----

bool MotionEstimation::EstimateMixtureHomographyIRLS(int irls_rounds, bool last_round,
                                                     float regularizer, int mixture_level,
                                                     const PriorFeatureWeights* prior,
                                                     MotionEstimationThreadStorage* thread_storage,
                                                     RegionFlowFeatureList* features,
                                                     CameraMotion* camera_motion) const {
  std::unique_ptr<MotionEstimationThreadStorage> temporary;
  if (thread_storage == nullptr) {
    temporary = std::make_unique<MotionEstimationThreadStorage>(*this, features->feature_size());
    thread_storage = temporary.get();
  }
  int bands[3] = {0, 0, 0};
  for (const RegionFlowFeature& f : features->feature()) {
    // Only features that carry weight can support a band.
    if (f.irls_weight() <= 0) continue;
    const float band = std::floor(3.0f * f.y() / normalized_domain_.y);
    // Clamped at both ends, so a position above the frame (or NaN) counts in the first band.
    bands[band >= 2 ? 2 : (band >= 1 ? 1 : 0)] += 1;
  }
  // After sorting, bands[1] is the middle count, so the test demands that at least two of the
  // three bands hold nine features. Counts of 40, 9 and 0 pass, while 100, 8 and 8 do not, because
  // features crowded into one band cannot constrain rows elsewhere.
  std::sort(bands, bands + 3);
  if (bands[1] < kMinHomographyFeatures) {
    VLOG(1) << "Mixture homography estimation not possible, less than " << kMinHomographyFeatures
            << " features present.";
    camera_motion->set_flags(camera_motion->flags() | CameraMotion::FLAG_SINGULAR_ESTIMATION);
    return false;
  }
  // Solved into a local, so a failure up to the end of the invertibility test leaves the models in
  // `camera_motion` unwritten by this call.
  MixtureHomography mixture;
  if (!EstimateMixtureHomographySystem(irls_rounds, regularizer, prior, features, &mixture)) {
    VLOG(1) << "Non-rigid homography estimated. "
            << "CameraMotion flagged as unstable.";
    camera_motion->set_flags(camera_motion->flags() | CameraMotion::FLAG_SINGULAR_ESTIMATION);
    return false;
  }
  if (last_round) {
    // Ten pixel rows expressed in normalized units. The loop samples the frame at this spacing and
    // goes one step beyond the top and bottom edges; at a height of 480 the step is 1/48 of the
    // domain.
    const float step = normalized_domain_.y * 10.0f / frame_height_;
    for (float y = -step; y < normalized_domain_.y + step; y += step) {
      bool invertible = false;
      // A mixture amounts to a different homography per row, so invertibility has to be tested row
      // by row. One failing row rejects the whole mixture.
      const Homography h = MixtureHomographyAdapter::ToHomography(
          mixture, row_weights_->RowWeightsBoundChecked(y));
      InvertHomographyChecked(h, &invertible);
      if (!invertible) {
        VLOG(1) << "Mixture is not invertible.";
        camera_motion->set_flags(camera_motion->flags() |
                                 CameraMotion::FLAG_SINGULAR_ESTIMATION);
        return false;
      }
    }
  }
  // Levels may arrive before the spectrum is long enough, so it is grown until index
  // `mixture_level` exists. Unlike the other models, the mixture is stored as solved, with no
  // conversion out of normalized coordinates here.
  while (camera_motion->mixture_homography_spectrum_size() <= mixture_level) {
    camera_motion->add_mixture_homography_spectrum();
  }
  *camera_motion->mutable_mixture_homography_spectrum(mixture_level) = mixture;

  const float diagonal =
      std::hypot(static_cast<float>(frame_width_), static_cast<float>(frame_height_));
  const float mixture_threshold =
      diagonal * options_.mixture_homography_bounds().frac_inlier_threshold();
  // Level 0 doubles as the frame's main mixture, and its inlier mask is the one kept in
  // `camera_motion`.
  if (mixture_level == 0) {
    *camera_motion->mutable_mixture_homography() = camera_motion->mixture_homography_spectrum(0);
    if (last_round) {
      MixtureInlierCoverage(*features, 1.0f / mixture_threshold, 1, camera_motion);
    }
  }
  const int levels = static_cast<int>(options_.mixture_regularizer_levels());
  int rs_level = options_.mixture_rs_analysis_level();
  // Keeps the analysis level inside the spectrum; otherwise no level would match it and the
  // rolling shutter guess would never be set.
  if (rs_level >= levels) {
    LOG(WARNING) << "Resetting mixture_rs_analysis_level to " << levels - 1;
    rs_level = levels - 1;
  }
  if (mixture_level == rs_level && last_round) {
    // The mask for this level goes into a scratch object, so the mask recorded for level 0 is not
    // overwritten.
    CameraMotion scratch;
    MixtureInlierCoverage(*features, 1.0f / mixture_threshold, 1, &scratch);
    const std::vector<float> mask(scratch.mixture_inlier_mask().begin(),
                                  scratch.mixture_inlier_mask().end());
    // Asks for one and a half times the configured minimum coverage, so the guess is made only
    // from a mixture with clear support.
    if (IsStableMixtureHomography(
            1.5f * options_.mixture_homography_bounds().min_inlier_coverage(), mask)) {
      const float homography_threshold =
          diagonal * options_.homography_bounds().frac_inlier_threshold();
      const float coverage = GridInlierCoverage(
          *features, options_.strict_coverage_scale() / homography_threshold, thread_storage);
      // Compares how well the mixture covers the grid with how well the plain homography did, both
      // under the strict threshold. Coverages of 0.8 and 0.39 give 0.8 / 0.4 = 2. The homography's
      // last round must already have stored its coverage; the 0.01 prevents division by zero.
      camera_motion->set_rolling_shutter_guess(
          coverage / (camera_motion->homography_strict_inlier_coverage() + 0.01f));
    } else {
      // Negative marks the case without a guess, since the ratio above cannot be negative.
      camera_motion->set_rolling_shutter_guess(-1);
    }
  }
  camera_motion->set_mixture_row_sigma(options_.mixture_row_sigma());
  return true;
}

// ---- Per-frame dispatch ----

void MotionEstimation::EstimateFrameModel(MotionType type, int irls_rounds, bool last_round,
                                          int max_unstable_type,
                                          const EstimateModelOptions& model_options,
                                          const std::vector<PriorFeatureWeights>* prior_weights,
                                          int frame, MotionEstimationThreadStorage* thread_storage,
                                          RegionFlowFeatureList* features,
                                          CameraMotion* camera_motion) const {
  // A singular flag set by any earlier fit stops later model types for the frame, as does a motion
  // type beyond the allowed one. The features and the motion are then left as they are.
  if (camera_motion->type() > max_unstable_type ||
      (camera_motion->flags() & CameraMotion::FLAG_SINGULAR_ESTIMATION) != 0) {
    return;
  }
  const PriorFeatureWeights* prior = nullptr;
  // `frame` must index the vector whenever one is given. An empty entry means the frame has no
  // prior, which avoids the error that UsablePrior would log for a size mismatch.
  if (prior_weights != nullptr && !(*prior_weights)[frame].priors.empty()) {
    prior = &(*prior_weights)[frame];
  }
  switch (type) {
    case MODEL_AVERAGE_MAGNITUDE:
      EstimateAverageMotionMagnitude(*features, camera_motion);
      break;
    case MODEL_TRANSLATION:
      EstimateTranslationModelIRLS(irls_rounds, last_round, features, prior, camera_motion);
      break;
    case MODEL_LINEAR_SIMILARITY:
      // The success value is dropped here and in the affine and homography cases; the failure is
      // carried by the singular flag.
      EstimateLinearSimilarityModelIRLS(irls_rounds, last_round, features, prior, camera_motion);
      break;
    case MODEL_AFFINE:
      EstimateAffineModelIRLS(irls_rounds, features, camera_motion);
      break;
    case MODEL_HOMOGRAPHY:
      EstimateHomographyIRLS(irls_rounds, last_round, prior, thread_storage, features,
                             camera_motion);
      break;
    case MODEL_MIXTURE_HOMOGRAPHY:
      if (!EstimateMixtureHomographyIRLS(irls_rounds, last_round,
                                         model_options.mixture_regularizer,
                                         model_options.mixture_level, prior, thread_storage,
                                         features, camera_motion)) {
        // A failing level invalidates the levels already stored, so the whole spectrum is dropped.
        camera_motion->clear_mixture_homography_spectrum();
      }
      break;
    case MODEL_NUM_VALUES:
      LOG(FATAL) << "Function should not be called with this value";
      break;
    default:
      break;
  }
}

// ---- Inlier statistics ----

float MotionEstimation::InlierScore(float t, float v) {
  // Logistic score of a weight v against a threshold t, which must be positive. The midpoint is
  // 1.375 t. Since exp(2.1972245) is about 9, the score is 0.1 at t, 0.5 at the midpoint and 0.9
  // at 1.75 t. For t = 4 these points are 4, 5.5 and 7.
  const float mid = (1.75f * t + t) * 0.5f;
  const double k = 2.1972245 / (static_cast<double>(mid) - t);
  return static_cast<float>(1.0 / (1.0 + std::exp(-k * (static_cast<double>(v) - mid))));
}

void MotionEstimation::CountSimilarityInliers(const RegionFlowFeatureList& features,
                                              int* num_inliers, int* num_strict_inliers) const {
  CHECK(num_inliers);
  CHECK(num_strict_inliers);
  const auto& bounds = options_.similarity_bounds();
  const double diagonal = std::hypot(static_cast<double>(frame_width_), frame_height_);
  // The larger of an absolute distance and a fraction of the diagonal. An 800 by 600 frame has
  // diagonal 1000, so a fraction of 0.002 gives 2, and an absolute threshold of 4 would win.
  const float threshold = static_cast<float>(
      std::max<double>(bounds.inlier_threshold(), diagonal * bounds.frac_inlier_threshold()));
  CHECK_GT(threshold, 0);
  float t = 1.0f / threshold;
  const float strict_threshold = bounds.strict_inlier_threshold();
  CHECK_GT(strict_threshold, 0);
  const float ts = 1.0f / strict_threshold;
  // Without L1 the weights behave like 1 / sqrt(e), so the inverse distance needs the same root: a
  // threshold of 4 gives 0.25 and then 0.5.
  if (!options_.irls_use_l1_norm()) t = std::sqrt(t);
  *num_inliers = 0;
  *num_strict_inliers = 0;
  for (const RegionFlowFeature& f : features.feature()) {
    if (f.irls_weight() >= t) ++*num_inliers;
    if (f.irls_weight() >= ts) ++*num_strict_inliers;
  }
}

// Lays a g by g grid over the frame nine times, shifted by thirds of a cell in each direction, so
// a cluster cut by a cell border in one layout can fall together in another. The cells live in
// `thread_storage` and are overwritten, so concurrent calls need separate storages.
void MotionEstimation::GridCellMedians(const RegionFlowFeatureList& features,
                                       MotionEstimationThreadStorage* thread_storage,
                                       std::vector<float>* medians) const {
  CHECK(thread_storage != nullptr);
  const int g = thread_storage->GridSize();
  const int mask_size = g * g;
  const std::vector<float>& grid_cell_weights = thread_storage->GridCellWeights();
  CheckCountEqualsSize(mask_size, grid_cell_weights.size(), "mask_size == grid_cell_weights.size()");
  // A cell keeps the median of the shift in which it held the most features (the earlier
  // shift on a tie); cells that never held two features have no median (NaN).
  medians->assign(mask_size, std::nanf(""));
  std::vector<int> best_population(mask_size, 0);
  std::vector<std::vector<float>>& irls_mask = *thread_storage->GridCells();
  for (int sy = 0; sy < 3; ++sy) {
    for (int sx = 0; sx < 3; ++sx) {
      const float offset_y = normalized_domain_.y / g * sy / 3;
      const float offset_x = normalized_domain_.x / g * sx / 3;
      // The cells are shared by the nine shifts and must be emptied, or counts and medians would
      // accumulate across layouts.
      thread_storage->ClearGridCells();
      CheckCountEqualsSize(mask_size, irls_mask.size(), "mask_size == irls_mask.size()");
      for (const RegionFlowFeature& f : features.feature()) {
        if (!(f.irls_weight() > 0)) continue;
        const float fx = (f.x() - offset_x) * g / normalized_domain_.x;
        const float fy = (f.y() - offset_y) * g / normalized_domain_.y;
        // Range-checked in float before the conversion (NaN fails both tests).
        if (!(fx > -1.0f && fx < g) || !(fy > -1.0f && fy < g)) continue;
        // The cast truncates toward zero, so positions up to one cell before the shifted origin
        // land in column 0. With g = 10, domain width 1 and offset 0.0667, x = 0.03 gives fx of
        // about -0.37 and cx = 0.
        const int cx = static_cast<int>(fx);
        const int cy = static_cast<int>(fy);
        if (cx < 0 || cx >= g || cy < 0 || cy >= g) continue;
        irls_mask[cy * g + cx].push_back(f.irls_weight());
      }
      for (int c = 0; c < mask_size; ++c) {
        std::vector<float>& cell = irls_mask[c];
        const int size = static_cast<int>(cell.size());
        // The comparison includes equality, which is what lets the earlier shift win a tie.
        if (size < 2 || size <= best_population[c]) continue;
        best_population[c] = size;
        (*medians)[c] = SelectRank(&cell, size / 2);
      }
    }
  }
}

float MotionEstimation::CoverageFromMedians(const std::vector<float>& medians,
                                            float inverse_threshold,
                                            const MotionEstimationThreadStorage& storage) {
  const std::vector<float>& grid_cell_weights = storage.GridCellWeights();
  // The sum runs over all cells, including those without a median, so empty areas lower the
  // coverage. With four equally weighted cells, one scoring 0.9 and three empty, the result is
  // 0.225.
  float cell_weight_sum = 0;
  for (float w : grid_cell_weights) cell_weight_sum += w;
  CHECK_GT(cell_weight_sum, 0);
  float result = 0;
  for (size_t c = 0; c < medians.size(); ++c) {
    if (std::isnan(medians[c])) continue;
    result += InlierScore(inverse_threshold, medians[c]) * grid_cell_weights[c] / cell_weight_sum;
  }
  return result;
}

float MotionEstimation::GridInlierCoverage(const RegionFlowFeatureList& features,
                                           float inverse_threshold,
                                           MotionEstimationThreadStorage* thread_storage) const {
  std::vector<float> medians;
  GridCellMedians(features, thread_storage, &medians);
  return CoverageFromMedians(medians, inverse_threshold, *thread_storage);
}

// Produces one coverage value per mixture model. Features are spread over an m by m table, with
// models as rows and horizontal bins as columns, and each bin's weighted mean is then scored with
// InlierScore.
void MotionEstimation::MixtureInlierCoverage(const RegionFlowFeatureList& features,
                                             float inverse_threshold, int texture_mode,
                                             CameraMotion* camera_motion) const {
  CHECK(row_weights_ != nullptr);
  const int m = row_weights_->NumModels();
  std::vector<float> weighted(m * m, 0.0f);
  std::vector<float> weights(m * m, 0.0f);
  // Cutoff for row weights: a model receives a feature only if its weight at that row exceeds
  // `wt`, so distant models are not credited with marginal support.
  const float wt = row_weights_->FirstModelWeightAt(1.25f);
  std::vector<float> texturedness;
  ComputeRegionFlowFeatureTexturedness(features, true, &texturedness);
  for (int i = 0; i < features.feature_size(); ++i) {
    const RegionFlowFeature& f = features.feature(i);
    float w = f.irls_weight();
    if (w == 0) continue;
    if (texture_mode == 1) {
      // A low weight in a poorly textured region is weak evidence against the model, so such a
      // feature is left out instead of counting as an outlier.
      if (w < inverse_threshold && texturedness[i] < 0.5f) continue;
      // Dividing by texturedness raises the weight of low-texture features; the small constant
      // covers a texturedness of 0.
      w = w / (texturedness[i] + 1e-6f);
    }
    // Bin centres span the width from 0 to m - 1. With m = 10, domain width 1 and x = 0.25, bx is
    // 2.25, so bin 2 gets 75 percent of the feature and bin 3 gets 25 percent.
    const float bx = f.x() * (m - 1) / normalized_domain_.x;
    // Positions off the frame count in the nearest bin, so no bin receives a negative share.
    int b = 0;
    float frac = 0;
    if (bx > 0) {
      const float clamped = std::min(bx, static_cast<float>(m - 1));
      b = static_cast<int>(clamped);
      frac = clamped - b;
    }
    // In the last bin, or exactly on a bin centre, the neighbour is the bin itself, which keeps
    // the index within the row.
    const int neighbour = frac != 0 ? std::min(b + 1, m - 1) : b;
    const float* a = row_weights_->RowWeightsBoundChecked(f.y());
    for (int j = 0; j < m; ++j) {
      if (!(a[j] > wt)) continue;
      weighted[j * m + b] += (1 - frac) * w * a[j];
      weights[j * m + b] += (1 - frac) * a[j];
      weighted[j * m + neighbour] += frac * w * a[j];
      weights[j * m + neighbour] += frac * a[j];
    }
  }
  camera_motion->clear_mixture_inlier_mask();
  for (int j = 0; j < m; ++j) {
    float coverage = 0;
    int support = 0;
    for (int b = 0; b < m; ++b) {
      // Bins with too little accumulated row weight are ignored, which also keeps the division
      // below away from zero.
      if (weights[j * m + b] >= 2 * wt) {
        ++support;
        coverage += InlierScore(inverse_threshold, weighted[j * m + b] / weights[j * m + b]);
      }
    }
    if (support > 0 && coverage == 0) coverage = 0.01f;
    // In texture mode, empty bins are partly forgiven. With m = 10 and four supported bins scoring
    // 0.9 each, the coverage is 3.6 / 6 = 0.6, whereas the plain mode gives 3.6 / 10 = 0.36.
    const float denominator =
        texture_mode == 1 ? std::max(static_cast<float>(0.6 * m), static_cast<float>(support))
                          : static_cast<float>(m);
    camera_motion->add_mixture_inlier_mask(coverage / denominator);
  }
}

// Trimmed mean of the flow lengths: the shortest and longest tenth are dropped so that outliers do
// not shift it. IRLS weights are not considered. For 20 features, indices 2 to 17 are averaged.
void MotionEstimation::EstimateAverageMotionMagnitude(const RegionFlowFeatureList& features,
                                                      CameraMotion* camera_motion) const {
  std::vector<float> lengths;
  lengths.reserve(features.feature_size());
  for (const RegionFlowFeature& f : features.feature()) lengths.push_back(std::hypot(f.dx(), f.dy()));
  std::sort(lengths.begin(), lengths.end());
  const int n = static_cast<int>(lengths.size());
  const int lo = n / 10;
  const int hi = 9 * n / 10;
  // Happens with no feature or a single one; the magnitude already stored is then kept.
  if (hi <= lo) return;
  float sum = 0;
  for (int i = lo; i < hi; ++i) sum += lengths[i];
  const float mean = (1.0f / (hi - lo)) * sum;
  // Converted out of normalized units, because IrlsScaleForMagnitude normalizes the stored value
  // again.
  camera_motion->set_average_magnitude(
      LinearSimilarityAdapter::TransformPoint(inv_normalization_transform_, {mean, 0}).x);
}

// ---- Weight utilities ----

float TexturedIrlsWeight(const RegionFlowFeature& feature) {
  const float w = feature.irls_weight();
  const float t = PatchDescriptorStdDevSum(feature.feature_descriptor());
  // A negative deviation sum is not used as a texture measure, and the weight passes through
  // unchanged.
  if (t < 0) return w;
  // Low texture costs at most 30 percent of the weight. The factor rises linearly from 0.7 at t =
  // 0 through 0.85 at t = 12.8 to 1 at t = 25.6, and stays there.
  return w * (0.7f + 0.3f * std::min(1.0f, t * 0.0390625f));
}

void SmoothIrlsMaskTranslation(IrlsMaskState* mask, float dx, float dy) {
  mask->SmoothTranslation(dx, dy);
}

}  // namespace stabilization
}  // namespace video
