// The weighted least-squares systems of the similarity, homography and mixture fits: rows,
// weighting, regularizer, column-pivoting QR solve and the acceptance test.
#include <Eigen/Dense>
#include <cmath>

#include "base/logging.h"
#include "motion/motion_estimation.h"
#include "motion/region_flow.h"

namespace video {
namespace stabilization {
namespace {

// Solves matrix · solution = rhs by column-pivoting Householder QR; accepted when the
// product matches rhs within relative precision 0.1.
template <class Matrix, class Vector>
bool SolveAndAccept(const Matrix& matrix, const Vector& rhs, Vector* solution) {
  using Scalar = typename Matrix::Scalar;
  *solution = matrix.colPivHouseholderQr().solve(rhs);
  // The solver returns a vector even for a singular matrix, so the result is checked by
  // multiplying back. The difference may be at most a tenth of the smaller of the two norms, and
  // NaN fails. With more rows than unknowns this also rejects a poor fit.
  const Vector product = matrix * *solution;
  return product.isApprox(rhs, static_cast<Scalar>(0.1f));
}

// 1 / d of the prior's denominator at (x, y), 0 when |d| ≤ 1e-5, 1 without a prior.
template <class Scalar>
Scalar PerspectiveScale(const Homography* prior, float x, float y) {
  // A result of 1 leaves the feature's weight as it is, while 0 removes the feature from the
  // system.
  if (prior == nullptr) return 1;
  const Scalar d = static_cast<Scalar>(prior->h_20()) * x +
                   static_cast<Scalar>(prior->h_21()) * y + 1;
  if (std::abs(static_cast<double>(d)) > 1e-5) return 1 / d;
  return 0;
}

// Accumulates the 8x8 normal equations of a homography whose last entry is fixed at 1. Each
// feature adds two equations, the first being h_00·x + h_01·y + h_02 - xp·(h_20·x + h_21·y) = xp.
// When the solve is rejected, a default Homography is returned and success, if given, is false.
template <class Scalar>
Homography SolveHomographyNormal(const RegionFlowFeatureList& features, const Homography* prior,
                                 float lambda, Eigen::Matrix<Scalar, 8, 8>* matrix,
                                 Eigen::Matrix<Scalar, 8, 1>* rhs,
                                 Eigen::Matrix<Scalar, 8, 1>* solution, bool* success) {
  CHECK(matrix != nullptr);
  CHECK(rhs != nullptr);
  CHECK(solution != nullptr);
  // Everything below adds to the entries, so matrices reused from an earlier call have to be
  // cleared.
  matrix->setZero();
  rhs->setZero();
  Eigen::Matrix<Scalar, 8, 8>& m = *matrix;
  Eigen::Matrix<Scalar, 8, 1>& b = *rhs;
  for (const RegionFlowFeature& f : features.feature()) {
    const Scalar c = PerspectiveScale<Scalar>(prior, f.x(), f.y()) * f.irls_weight();
    const Scalar x = f.x();
    const Scalar y = f.y();
    // The target is the matched position, not the displacement: x = 2 with dx = 1 gives xp = 3.
    const Scalar xp = f.x() + f.dx();
    const Scalar yp = f.y() + f.dy();
    const Scalar xx = x * x, xy = x * y, yy = y * y;
    // The x and y equations both contain the perspective terms, so their products add up to xp² +
    // yp².
    const Scalar r2 = xp * xp + yp * yp;
    // Only the upper triangle is accumulated; the lower half is mirrored after the loop.
    m(0, 0) += c * xx;
    m(0, 1) += c * xy;
    m(0, 2) += c * x;
    m(0, 6) += c * -xp * xx;
    m(0, 7) += c * -xp * xy;
    m(1, 1) += c * yy;
    m(1, 2) += c * y;
    m(1, 6) += c * -xp * xy;
    m(1, 7) += c * -xp * yy;
    m(2, 2) += c;
    m(2, 6) += c * -xp * x;
    m(2, 7) += c * -xp * y;
    m(3, 3) += c * xx;
    m(3, 4) += c * xy;
    m(3, 5) += c * x;
    m(3, 6) += c * -yp * xx;
    m(3, 7) += c * -yp * xy;
    m(4, 4) += c * yy;
    m(4, 5) += c * y;
    m(4, 6) += c * -yp * xy;
    m(4, 7) += c * -yp * yy;
    m(5, 5) += c;
    m(5, 6) += c * -yp * x;
    m(5, 7) += c * -yp * y;
    m(6, 6) += c * xx * r2;
    m(6, 7) += c * xy * r2;
    m(7, 7) += c * yy * r2;
    b(0) += c * x * xp;
    b(1) += c * y * xp;
    b(2) += c * xp;
    b(3) += c * x * yp;
    b(4) += c * y * yp;
    b(5) += c * yp;
    b(6) += c * -x * r2;
    b(7) += c * -y * r2;
  }
  for (int row = 0; row < 8; ++row) {
    for (int col = 0; col < row; ++col) m(row, col) = m(col, row);
  }
  if (lambda > 0) {
    // One-sided on purpose: only these four entries, not their transposes.
    const Scalar l2 = static_cast<Scalar>(lambda) * lambda;
    // Has to follow the mirroring, which would overwrite these entries below the diagonal.
    m(4, 1) += l2;
    m(5, 1) += l2;
    m(4, 2) += l2;
    m(5, 2) += l2;
  }
  const bool ok = SolveAndAccept(m, b, solution);
  if (success != nullptr) *success = ok;
  if (!ok) return Homography();
  float params[8];
  for (int i = 0; i < 8; ++i) params[i] = static_cast<float>((*solution)(i));
  return HomographyAdapter::FromParameterArray(params, false);
}

}  // namespace

namespace {

// Solves for the translation, the scaled cosine minus 1 and the scaled sine. The data are
// displacements, so the equations per feature are dx = t_x + p·x - q·y and dy = t_y + p·y + q·x. A
// rejected solve returns a default model.
template <class Scalar>
LinearSimilarityModel SolveSimilarityNormal(const RegionFlowFeatureList& features,
                                            Eigen::Matrix<Scalar, 4, 4>* matrix,
                                            Eigen::Matrix<Scalar, 4, 1>* rhs,
                                            Eigen::Matrix<Scalar, 4, 1>* solution,
                                            bool* success) {
  CHECK(matrix != nullptr);
  CHECK(rhs != nullptr);
  CHECK(solution != nullptr);
  matrix->setZero();
  rhs->setZero();
  Eigen::Matrix<Scalar, 4, 4>& m = *matrix;
  Eigen::Matrix<Scalar, 4, 1>& b = *rhs;
  for (const RegionFlowFeature& f : features.feature()) {
    const Scalar w = f.irls_weight();
    const Scalar x = f.x();
    const Scalar y = f.y();
    const Scalar dx = f.dx();
    const Scalar dy = f.dy();
    m(0, 0) += w;
    m(1, 1) += w;
    m(0, 2) += w * x;
    m(0, 3) += -w * y;
    m(1, 2) += w * y;
    m(1, 3) += w * x;
    // The product of columns 2 and 3 cancels, -x·y + y·x = 0, so m(2, 3) and m(3, 2) stay at zero.
    m(2, 2) += w * (x * x + y * y);
    b(0) += w * dx;
    b(1) += w * dy;
    b(2) += w * (x * dx + y * dy);
    b(3) += w * (x * dy - y * dx);
  }
  m(2, 0) = m(0, 2);
  m(3, 0) = m(0, 3);
  m(2, 1) = m(1, 2);
  m(3, 1) = m(1, 3);
  // Both columns have the squared length x² + y², so the sum is reused.
  m(3, 3) = m(2, 2);
  const bool ok = SolveAndAccept(m, b, solution);
  if (success != nullptr) *success = ok;
  if (!ok) return LinearSimilarityModel();
  const Eigen::Matrix<Scalar, 4, 1>& s = *solution;
  // Adding 1 turns the fitted change back into the model parameter. A feature at (2, 1) that moves
  // by (0.2, 0.1) fits p = 0.1, which gives 1.1.
  return LinearSimilarityAdapter::FromArgs(static_cast<float>(s(0)), static_cast<float>(s(1)),
                                           static_cast<float>(s(2) + 1),
                                           static_cast<float>(s(3)));
}

}  // namespace

// The float and double overloads run the same template, and the matrix type passed in selects the
// precision of the sums.
LinearSimilarityModel MotionEstimation::SolveLinearSimilarityNormalEquations(
    const RegionFlowFeatureList& features, Eigen::Matrix<float, 4, 4>* matrix,
    Eigen::Matrix<float, 4, 1>* rhs, Eigen::Matrix<float, 4, 1>* solution, bool* success) {
  return SolveSimilarityNormal<float>(features, matrix, rhs, solution, success);
}

LinearSimilarityModel MotionEstimation::SolveLinearSimilarityNormalEquations(
    const RegionFlowFeatureList& features, Eigen::Matrix<double, 4, 4>* matrix,
    Eigen::Matrix<double, 4, 1>* rhs, Eigen::Matrix<double, 4, 1>* solution, bool* success) {
  return SolveSimilarityNormal<double>(features, matrix, rhs, solution, success);
}

// Solves the stacked 2n by 8 system by QR without forming normal equations, which would square its
// condition number. The caller supplies matrix and solution with exactly the sizes checked below.
bool MotionEstimation::SolveHomographyDirect(const RegionFlowFeatureList& features,
                                             const Homography* prior, float lambda,
                                             Eigen::MatrixXf* matrix, Eigen::MatrixXf* solution) {
  CHECK(matrix);
  CHECK(solution);
  // A nonzero lambda adds one row after the two rows per feature, so 50 features need 101 rows.
  const int num_rows = 2 * features.feature_size() + (lambda != 0 ? 1 : 0);
  CHECK_EQ(8, matrix->cols());
  CHECK_EQ(num_rows, matrix->rows());
  CHECK_EQ(1, solution->cols());
  CHECK_EQ(8, solution->rows());
  // The loop writes only the nonzero coefficients, so the rest of each row relies on this.
  matrix->setZero();
  Eigen::VectorXf rhs = Eigen::VectorXf::Zero(num_rows);
  // On this early exit the matrix is already cleared, but the solution still holds what the caller
  // had in it.
  if (RegionFlowFeatureIRLSSum(features) > 1e30) return false;
  Eigen::MatrixXf& m = *matrix;
  int i = 0;
  for (const RegionFlowFeature& f : features.feature()) {
    // The scale multiplies whole rows, right side included, so it changes a feature's influence
    // but not its equations.
    const float s =
        static_cast<float>(PerspectiveScale<double>(prior, f.x(), f.y()) * f.irls_weight());
    const float x = f.x();
    const float y = f.y();
    const float xp = f.x() + f.dx();
    const float yp = f.y() + f.dy();
    // Feature 3 fills rows 6 and 7, x equation first.
    const int rx = 2 * i;
    const int ry = 2 * i + 1;
    m(rx, 0) = s * x;
    m(rx, 1) = s * y;
    m(rx, 2) = s;
    m(rx, 6) = s * -xp * x;
    m(rx, 7) = s * -xp * y;
    rhs(rx) = s * xp;
    m(ry, 3) = s * x;
    m(ry, 4) = s * y;
    m(ry, 5) = s;
    m(ry, 6) = s * -yp * x;
    m(ry, 7) = s * -yp * y;
    rhs(ry) = s * yp;
    ++i;
  }
  if (lambda > 0) {
    // After the loop i equals the number of features, so 2 * i is the extra row. Its right side
    // stays 0, which penalizes lambda · (h_20 + h_21).
    m(2 * i, 6) = lambda;
    m(2 * i, 7) = lambda;
  }
  Eigen::VectorXf x = m.colPivHouseholderQr().solve(rhs);
  // Stored before the test, so the caller gets the numbers even when the return value is false.
  solution->col(0) = x;
  const Eigen::VectorXf product = m * x;
  return product.isApprox(rhs, 0.1f);
}

// The normal matrix stays 8x8 however many features there are, unlike the system of
// SolveHomographyDirect.
Homography MotionEstimation::SolveHomographyNormalEquations(
    const RegionFlowFeatureList& features, const Homography* prior, float lambda,
    Eigen::Matrix<double, 8, 8>* matrix, Eigen::Matrix<double, 8, 1>* rhs,
    Eigen::Matrix<double, 8, 1>* solution, bool* success) {
  return SolveHomographyNormal<double>(features, prior, lambda, matrix, rhs, solution, success);
}

Homography MotionEstimation::SolveHomographyNormalEquations(
    const RegionFlowFeatureList& features, const Homography* prior, float lambda,
    Eigen::Matrix<float, 8, 8>* matrix, Eigen::Matrix<float, 8, 1>* rhs,
    Eigen::Matrix<float, 8, 1>* solution, bool* success) {
  return SolveHomographyNormal<float>(features, prior, lambda, matrix, rhs, solution, success);
}

// ---- Mixture homography system ----

namespace {

// Column of parameter k (0..7 in h_00, h_01, h_02, h_10, h_11, h_12, h_20, h_21 order) of
// model j, and whether it varies per model.
int MixtureColumn(int mode, int k, int j, bool* varies) {
  // Parameters are listed in k order, and -1 marks one that belongs to the other table of the same
  // mode. Shared parameters occupy the first columns, followed by one block per model.
  static constexpr int kShared1[8] = {0, 1, -1, 2, 3, -1, 4, 5};
  static constexpr int kVary1[8] = {-1, -1, 0, -1, -1, 1, -1, -1};
  static constexpr int kShared2[8] = {0, -1, -1, -1, 1, -1, 2, 3};
  static constexpr int kVary2[8] = {-1, 0, 2, 1, -1, 3, -1, -1};
  switch (mode) {
    case 0:
      *varies = true;
      // Every model has its own eight columns: parameter 2 of model 1 is column 10.
      return 8 * j + k;
    case 1:
      *varies = kVary1[k] >= 0;
      // Six shared columns, then two per model. Parameter 5 of model 2 is column 6 + 4 + 1 = 11.
      return *varies ? 6 + 2 * j + kVary1[k] : kShared1[k];
    default:
      *varies = kVary2[k] >= 0;
      // Four shared columns, then four per model. Parameter 3 of model 1 is column 4 + 4 + 1 = 9.
      return *varies ? 4 + 4 * j + kVary2[k] : kShared2[k];
  }
}

// Per-model parameters in the order of the constraint rows.
const int* VaryingParameters(int mode) {
  // Static storage keeps the returned pointer valid after the call. The order of kSkew follows the
  // column order in kVary2, so constraint q concerns column q of a model's block.
  static constexpr int kAll[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  static constexpr int kTranslation[2] = {2, 5};
  static constexpr int kSkew[4] = {1, 3, 2, 5};  // h_01, h_10, h_02, h_12
  return mode == 0 ? kAll : (mode == 1 ? kTranslation : kSkew);
}

}  // namespace

// Runs the IRLS loop: build the weighted system, solve it, and derive new feature weights from the
// residuals for the next round. The weights are changed in place. On a false return the mixture is
// left untouched, but weights updated by earlier rounds remain.
bool MotionEstimation::EstimateMixtureHomographySystem(int irls_rounds, float lambda,
                                                       const PriorFeatureWeights* prior,
                                                       RegionFlowFeatureList* features,
                                                       MixtureHomography* mixture) const {
  const int n = features->feature_size();
  // A prior of the wrong size would be indexed out of range below, so it is dropped and the fit
  // goes on without it.
  if (prior != nullptr && !prior->HasCorrectDimension(irls_rounds, n)) {
    LOG(ERROR) << "Prior weights incorrectly initialized, ignoring.";
    prior = nullptr;
  }
  const bool use_prior = prior != nullptr && prior->HasNonZeroAlpha();
  CHECK(row_weights_.get() != nullptr);
  // Row weights are looked up by normalized y, so their scale has to match the current frame
  // height and domain. The negated equality also stops on NaN.
  if (!(row_weights_->YScale() == frame_height_ / normalized_domain_.y)) {
    LOG(FATAL) << "Check failed: row_weights_->YScale() == frame_height_ / normalized_domain_.y() ";
  }
  const int num_mixtures = options_.num_mixtures();
  // Each lookup is read as one blend weight per model, a[0] to a[m - 1].
  CHECK_EQ(row_weights_->NumModels(), num_mixtures);
  const int m = num_mixtures;
  const int mode = options_.mixture_model_mode();
  if (mode < 0 || mode > 2) LOG(FATAL) << "Unknown MixtureModelMode specified.";
  static constexpr int kPerModel[3] = {8, 2, 4};
  const int per_model = kPerModel[mode];
  // With 10 models the modes have 80, 26 and 44 unknowns.
  const int num_dof = mode == 0 ? 8 * m : (mode == 1 ? 6 + 2 * m : 4 + 4 * m);
  // One constraint per varying parameter and pair of neighbouring models: 10 models in mode 1 give
  // 18, and a single model gives none.
  const int num_constraints = per_model * (m - 1);
  const int* varying = VaryingParameters(mode);
  // Where every parameter varies, differences in the two perspective parameters cost 100 times as
  // much as the others.
  static constexpr float kModeZeroWeights[8] = {1, 1, 1, 1, 1, 1, 100, 100};

  MixtureHomography working = MixtureHomographyAdapter::Identity(m);
  working.set_dof(static_cast<MixtureHomography::DofMode>(mode));
  Eigen::MatrixXf matrix_storage(2 * n + num_constraints, num_dof);
  Eigen::VectorXf rhs(2 * n + num_constraints);
  Eigen::VectorXf solution_storage(num_dof);
  Eigen::MatrixXf* matrix = &matrix_storage;
  Eigen::VectorXf* solution = &solution_storage;
  const RegionFlowFeatureList& feature_list = *features;

  for (int k = 0; k < irls_rounds; ++k) {
    const double sum = RegionFlowFeatureIRLSSum(*features);
    // A weight sum this large counts as failure, before it is used to normalize the rows.
    if (sum > 1e30) return false;
    CHECK_EQ(matrix->cols(), num_dof);
    CHECK_EQ(matrix->rows(), 2 * feature_list.feature_size() + num_constraints);
    CHECK_EQ(solution->cols(), 1);
    CHECK_EQ(solution->rows(), num_dof);
    matrix->setZero();
    rhs.setZero();
    // Dividing by the sum keeps lambda's strength from depending on the number of features or the
    // size of their weights. The small constant avoids dividing by zero when all weights are 0.
    const float norm = static_cast<float>(1.0 / (sum + 1e-6));
    for (int i = 0; i < n; ++i) {
      const RegionFlowFeature& f = features->feature(i);
      const float w = TexturedIrlsWeight(f) * norm;
      const float* a = row_weights_->RowWeightsBoundChecked(f.y());
      const float x = f.x();
      const float y = f.y();
      const float xp = x + f.dx();
      const float yp = y + f.dy();
      // Coefficients in the x row (row 2i + 1) and the negated y row (row 2i).
      const float x_row[8] = {x * w, y * w, w, 0, 0, 0, -xp * x * w, -xp * y * w};
      // Negating both this row and its right side leaves the least-squares solution unchanged.
      const float y_row[8] = {0, 0, 0, -x * w, -y * w, -w, yp * x * w, yp * y * w};
      for (int p = 0; p < 8; ++p) {
        bool varies = false;
        // Model 0 is asked only to learn whether the parameter varies; for a shared parameter the
        // column is the same for every model.
        const int shared_col = MixtureColumn(mode, p, 0, &varies);
        if (varies) {
          for (int j = 0; j < m; ++j) {
            // The coefficient is split by the row's blend weights: with a = {0.25, 0.75}, two
            // models receive a quarter and three quarters of it.
            const int col = MixtureColumn(mode, p, j, &varies);
            (*matrix)(2 * i + 1, col) += x_row[p] * a[j];
            (*matrix)(2 * i, col) += y_row[p] * a[j];
          }
        } else {
          (*matrix)(2 * i + 1, shared_col) += x_row[p];
          (*matrix)(2 * i, shared_col) += y_row[p];
        }
      }
      rhs(2 * i + 1) = xp * w;
      rhs(2 * i) = -yp * w;
    }
    // Each row asks neighbouring models to agree, lambda · t · (p_j - p_j+1) = 0, and its right
    // side keeps the zero from setZero. This also ties down models whose part of the frame has few
    // features.
    for (int j = 0; j + 1 < m; ++j) {
      for (int q = 0; q < per_model; ++q) {
        const int p = varying[q];
        const float t = mode == 0 ? kModeZeroWeights[p] : 1.0f;
        bool varies = false;
        const int row = 2 * n + per_model * j + q;
        (*matrix)(row, MixtureColumn(mode, p, j, &varies)) = lambda * t;
        (*matrix)(row, MixtureColumn(mode, p, j + 1, &varies)) = -lambda * t;
      }
    }
    if (!SolveAndAccept(*matrix, rhs, solution)) return false;

    std::vector<float> params(8 * m);
    for (int j = 0; j < m; ++j) {
      for (int p = 0; p < 8; ++p) {
        bool varies = false;
        // Shared parameters are read from the same column for each j, so every model gets a full
        // set of eight.
        params[8 * j + p] = (*solution)(MixtureColumn(mode, p, j, &varies));
      }
    }
    working = MixtureHomographyAdapter::FromParameterArray(params.data(), false, 0, m);
    working.set_dof(static_cast<MixtureHomography::DofMode>(mode));

    const float alpha = use_prior ? prior->alphas[k] : 0.0f;
    for (int i = 0; i < n; ++i) {
      RegionFlowFeature* f = features->mutable_feature(i);
      // A feature of weight 0 stays excluded; computing a new weight from its residual would bring
      // it back.
      if (f->irls_weight() == 0) continue;
      const Vector2_f p = MixtureHomographyAdapter::TransformPoint(
          working, row_weights_->RowWeightsBoundChecked(f->y()), {f->x(), f->y()});
      // Both points go through irls_transform_ first, so the residual is measured in that space
      // instead of normalized coordinates.
      const Vector2_f tp = LinearSimilarityAdapter::TransformPoint(irls_transform_, p);
      const Vector2_f tm =
          LinearSimilarityAdapter::TransformPoint(irls_transform_, FeatureMatchLocation(*f));
      const float dx = tp.x - tm.x;
      const float dy = tp.y - tm.y;
      const float r = std::sqrt(dx * dx + dy * dy + 0.0f);
      // The weight falls off as 1/r or, more gently, as 1/√r: a residual of 4 gives about 0.25 or
      // 0.5.
      const float e = options_.irls_use_l1_norm() ? r : std::sqrt(r);
      // Blends from no prior at alpha 0 to the full prior at alpha 1. With alpha 0.5 and a prior
      // of 0.2 the factor is 0.5 + 0.1 = 0.6.
      const float factor = (alpha != 0 && use_prior) ? (1 - alpha) + alpha * prior->priors[i] : 1;
      // The added constant limits the weight of a perfectly fitting feature to 10000 times the
      // factor.
      f->set_irls_weight(factor / (e + 1e-4f));
    }
  }

  // The fit was made in normalized coordinates. Composing on both sides gives a mixture that takes
  // pixels, normalizes them, applies the models and returns to pixels.
  const Homography to_pixels = HomographyFromLinearSimilarity(inv_normalization_transform_);
  const Homography to_normalized = HomographyFromLinearSimilarity(normalization_transform_);
  *mixture = MixtureHomographyAdapter::ComposeLeft(
      to_pixels, MixtureHomographyAdapter::ComposeRight(working, to_normalized));
  mixture->set_dof(static_cast<MixtureHomography::DofMode>(mode));
  return true;
}

}  // namespace stabilization
}  // namespace video
