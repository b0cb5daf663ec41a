// Object motion fitting of a track step.
#include <algorithm>
#include <cmath>
#include <utility>

#include <opencv2/core.hpp>

#include "base/logging.h"
#include "motion/tracking.h"
#include "motion/util/seeded_random.h"

namespace video {
namespace stabilization {
namespace {

Vector2_f Minus(const Vector2_f& a, const Vector2_f& b) { return {a.x - b.x, a.y - b.y}; }

// Passes before the last keep the prior in the weight for the next solve; the last uses 1, so the
// weights handed back depend on the residual alone. With count 3, passes 1 and 2 use the prior and
// pass 3 uses 1.
float IrlsNumerator(int iteration, int count, float prior) {
  return iteration == count ? 1.0f : prior;
}

}  // namespace

// Direction (3, 4) with scales (1, 2) gives m = {0.6, 0.8, -1.6, 1.2}: residual (0.6, 0.8), along
// the direction, measures 1, and (-0.8, 0.6), across it, measures 2.
AlignedScaling MotionAlignedScaling(const Vector2_f& irls_scale, const Vector2_f& direction) {
  Vector2_f n = direction;
  const float norm = std::sqrt(n.x * n.x + n.y * n.y);
  // A zero direction skips the division and leaves all four entries 0, so each residual then
  // measures 0.
  if (norm > 0) n = {n.x / norm, n.y / norm};
  AlignedScaling a;
  a.m[0] = irls_scale.x * n.x;
  a.m[1] = irls_scale.x * n.y;
  a.m[2] = -irls_scale.y * n.y;
  a.m[3] = irls_scale.y * n.x;
  return a;
}

float ScaledResidualNorm(const Vector2_f& r, const AlignedScaling& a) {
  const float u = a.m[0] * r.x + a.m[1] * r.y;
  const float v = a.m[2] * r.x + a.m[3] * r.y;
  return std::sqrt(u * u + v * v);
}

TranslationModel TranslationModelFromArgs(float dx, float dy) {
  TranslationModel t;
  t.set_dx(dx);
  t.set_dy(dy);
  return t;
}

// Each round takes the object motion of one randomly drawn vector as a hypothesis and scores it by
// the summed incoming weights of the vectors that agree with it. The members of the best round are
// then favoured through their weights.
void InitializeIrlsWeights(const TrackStepOptions& options,
                           const std::vector<const MotionVector*>& vectors,
                           const Vector2_f& irls_scale, std::vector<float>* weights) {
  CHECK(weights);
  const TrackStepOptions::IrlsInitialization& init = options.irls_initialization();
  if (!init.activated() || vectors.empty()) return;
  const int n = static_cast<int>(vectors.size());
  CHECK(static_cast<int>(weights->size()) == n) << "One weight per vector expected.";
  // With no rounds, or no round scoring above 0, all vectors stay members.
  std::vector<bool> best(n, true);
  float best_score = 0;
  const float cutoff_sq = init.cutoff() * init.cutoff();
  SeededRandom random;
  std::vector<bool> members(n);
  for (int round = 0; round < init.rounds(); ++round) {
    const Vector2_f o = vectors[random.UniformInt(0, n - 1)]->object;
    const AlignedScaling a = MotionAlignedScaling(irls_scale, o);
    float score = 0;
    for (int j = 0; j < n; ++j) {
      members[j] = ScaledResidualNorm(Minus(vectors[j]->object, o), a) < cutoff_sq;
      if (members[j]) score += (*weights)[j];
    }
    if (score > best_score) {
      best = members;
      best_score = score;
    }
  }
  std::vector<float> collected;
  for (int j = 0; j < n; ++j) {
    // Non-members get a tiny positive weight, not 0; a later fit recomputes it from the residual,
    // so they can still recover.
    if (best[j]) {
      collected.push_back((*weights)[j]);
    } else {
      (*weights)[j] = 1e-10f;
    }
  }
  if (collected.empty()) return;
  const size_t middle = collected.size() / 2;
  std::nth_element(collected.begin(), collected.begin() + middle, collected.end());
  const float median = collected[middle];
  // Lifts only members below the median: weights 0.1, 0.5, 0.2 have median 0.2 and become 0.2,
  // 0.5, 0.2.
  for (int j = 0; j < n; ++j) {
    if (best[j]) (*weights)[j] = std::max((*weights)[j], median);
  }
}

void FitTranslationIrls(const TrackStepOptions& options,
                        const std::vector<const MotionVector*>& vectors,
                        const std::vector<float>& prior_weights, const Vector2_f& irls_scale,
                        std::vector<float>* weights, Vector2_f* translation) {
  CHECK(weights);
  CHECK(translation);
  const int n = static_cast<int>(vectors.size());
  VLOG(1) << "Estimating translation for " << n << " vectors";
  Vector2_f t;
  const int count = options.irls_iterations();
  // Alternates a weighted mean of the object motions with new weights of numerator over residual.
  // With prior 0.5 a residual of 0.1 gives weight 5, or 10 on the last pass; the 1e-08 keeps an
  // exact match from dividing by 0.
  for (int i = 1; i <= count; ++i) {
    float total = 0, sx = 0, sy = 0;
    for (int j = 0; j < n; ++j) {
      total += (*weights)[j];
      sx += (*weights)[j] * vectors[j]->object.x;
      sy += (*weights)[j] * vectors[j]->object.y;
    }
    // Also taken for a NaN total. Neither t nor the weights change, so the remaining passes skip
    // as well.
    if (!(total > 0)) continue;
    t = {sx / total, sy / total};
    const AlignedScaling a = MotionAlignedScaling(irls_scale, t);
    for (int j = 0; j < n; ++j) {
      (*weights)[j] = IrlsNumerator(i, count, prior_weights[j]) /
                      (ScaledResidualNorm(Minus(vectors[j]->object, t), a) + 1e-08f);
    }
  }
  *translation = t;
  VLOG(1) << "Got translation: " << t.x << ", " << t.y;
}

bool SolveLinearSimilarity(const std::vector<const MotionVector*>& motion_vectors,
                           const std::vector<float>& weights, LinearSimilarityModel* model) {
  CHECK(model);
  if (motion_vectors.size() < 4) {
    LOG(ERROR) << "Requiring at least 4 input vectors for sufficient solve.";
    return false;
  }
  CHECK(motion_vectors.size() == weights.size());
  cv::Matx44f system = cv::Matx44f::zeros();
  cv::Vec4f rhs(0, 0, 0, 0);
  for (size_t k = 0; k < motion_vectors.size(); ++k) {
    const float x = motion_vectors[k]->position.x;
    const float y = motion_vectors[k]->position.y;
    const float mx = motion_vectors[k]->object.x;
    const float my = motion_vectors[k]->object.y;
    const float w = weights[k];
    const float r2 = x * x + y * y;
    // One vector's share of the normal equations for the unknowns dx, dy, a - 1 and b, from dx +
    // (a - 1)x - by = mx and dy + bx + (a - 1)y = my. Position (2, 1) with motion (0.2, 0.1) has
    // r2 = 5 and, at weight 1, right-hand terms 0.5 and 0: growth by 0.1 without rotation, so a =
    // 1.1.
    const float rows[4][4] = {{1, 0, x, -y}, {0, 1, y, x}, {x, y, r2, 0}, {-y, x, 0, r2}};
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) system(r, c) += w * rows[r][c];
    }
    rhs[0] += w * mx;
    rhs[1] += w * my;
    rhs[2] += w * (x * mx + y * my);
    rhs[3] += w * (x * my - y * mx);
  }
  cv::Vec4f p;
  if (!cv::solve(system, rhs, p, cv::DECOMP_LU)) return false;
  model->set_dx(p[0]);
  model->set_dy(p[1]);
  model->set_a(p[2] + 1);
  model->set_b(p[3]);
  return true;
}

// The weights are updated in place after each solve, so a failure in a later pass leaves them
// changed.
bool FitSimilarityIrls(const TrackStepOptions& options,
                       const std::vector<const MotionVector*>& vectors,
                       const std::vector<float>& prior_weights, const Vector2_f& irls_scale,
                       std::vector<float>* weights, LinearSimilarityModel* lin_sim) {
  CHECK(weights);
  CHECK(lin_sim);
  const int n = static_cast<int>(vectors.size());
  VLOG(1) << "Estimating similarity for " << n << " vectors";
  LinearSimilarityModel model = LinearSimilarityAdapter::FromArgs(0, 0, 1, 0);
  const int count = options.irls_iterations();
  for (int i = 1; i <= count; ++i) {
    if (!SolveLinearSimilarity(vectors, *weights, &model)) return false;
    for (int j = 0; j < n; ++j) {
      const Vector2_f p = vectors[j]->position;
      // This is the motion the model predicts at p. Scale and rotation give each position its own
      // motion, so the aligned scaling is rebuilt per vector, unlike in the translation fit.
      const Vector2_f q = Minus(LinearSimilarityAdapter::TransformPoint(model, p), p);
      const AlignedScaling a = MotionAlignedScaling(irls_scale, q);
      (*weights)[j] = IrlsNumerator(i, count, prior_weights[j]) /
                      (ScaledResidualNorm(Minus(vectors[j]->object, q), a) + 1e-08f);
    }
  }
  *lin_sim = model;
  VLOG(1) << "Got similarity: " << ModelParametersToString(model);
  return true;
}

void FitObjectMotion(const TrackStepOptions& options,
                     const std::vector<const MotionVector*>& vectors,
                     const std::vector<float>& prior_weights, int continued,
                     const Vector2_f& irls_scale, std::vector<float>* weights,
                     Vector2_f* object_translation, LinearSimilarityModel* object_similarity,
                     Homography* object_homography) {
  CHECK(object_translation);
  CHECK(object_similarity);
  CHECK(object_homography);
  CHECK(weights);
  const size_t num_vectors = vectors.size();
  CHECK(num_vectors == prior_weights.size());
  CHECK(num_vectors == weights->size());
  const int dof = options.tracking_degrees();
  std::vector<float> backup;
  // The translation fit overwrites the weights; the similarity fit starts from this copy of the
  // incoming ones.
  if (dof >= 5 && dof <= 8) backup = *weights;
  FitTranslationIrls(options, vectors, prior_weights, irls_scale, weights, object_translation);
  const TranslationModel t =
      TranslationModelFromArgs(object_translation->x, object_translation->y);
  // With too few continued inliers both models just restate the translation, and the weights stay
  // those of the translation fit.
  if (continued < 30) {
    if (dof != 0) VLOG(2) << "Falling back to translation!!!";
    *object_similarity = LinearSimilarityFromTranslation(t);
    *object_homography = HomographyFromTranslation(t);
    return;
  }
  if (dof >= 5 && dof <= 7) {
    const bool solved =
        FitSimilarityIrls(options, vectors, prior_weights, irls_scale, &backup, object_similarity);
    // For example a = 1.03 with b = 0.1 is kept, while a = 0.94 or b = 0.25 falls back to the
    // translation.
    const bool stable = solved && object_similarity->a() >= 0.952381f &&
                        object_similarity->a() <= 1.05f &&
                        std::fabs(object_similarity->b()) <= 0.2f;
    if (stable) {
      // The weights handed back have to belong to the model that was kept.
      weights->swap(backup);
      return;
    }
    if (solved) {
      LOG(WARNING) << "Unstable similarity model - falling back to " << "translation.";
    }
    *object_similarity = LinearSimilarityFromTranslation(t);
  }
}

void ApplyCameraMotionToBox(const MotionBoxState& curr, const Homography& background_model,
                            const TrackStepOptions& options, MotionBoxState* next) {
  CHECK(next);
  const Vector2_f c = {curr.pos_x() + curr.width() / 2, curr.pos_y() + curr.height() / 2};
  const int dof = options.tracking_degrees();
  if (dof == 0 || !options.apply_camera_rotation_scale()) {
    // Adds the camera's displacement at the centre instead of setting a position, so an offset
    // already present in next is kept.
    const Vector2_f moved = HomographyAdapter::TransformPoint(background_model, c);
    next->set_pos_x(next->pos_x() + moved.x - c.x);
    next->set_pos_y(next->pos_y() + moved.y - c.y);
    return;
  }
  std::vector<Vector2_f> corners;
  MotionBoxCorners(curr, {1, 1}, &corners);
  std::vector<MotionVector> corner_vectors(4);
  std::vector<const MotionVector*> pointers;
  // The camera's effect on the four corners is posed as object motion so that the similarity
  // solver can fit it; four is the fewest vectors it accepts.
  for (int k = 0; k < 4; ++k) {
    corner_vectors[k].position = corners[k];
    corner_vectors[k].object =
        Minus(HomographyAdapter::TransformPoint(background_model, corners[k]), corners[k]);
    pointers.push_back(&corner_vectors[k]);
  }
  // Starting from the identity means that a failed solve leaves the position, scale and rotation
  // of next as they were.
  LinearSimilarityModel model = LinearSimilarityAdapter::FromArgs(0, 0, 1, 0);
  SolveLinearSimilarity(pointers, std::vector<float>(4, 1.0f), &model);
  const Vector2_f g = LinearSimilarityAdapter::TransformPoint(model, c);
  next->set_pos_x(next->pos_x() + g.x - c.x);
  next->set_pos_y(next->pos_y() + g.y - c.y);
  const SimilarityModel similarity = SimilarityFromLinearSimilarity(model);
  // Scale multiplies and rotation adds: scale 1.2 under a camera scale of 1.1 becomes 1.32. Values
  // not listed, such as 4, abort.
  switch (dof) {
    case 1: case 5: next->set_scale(next->scale() * similarity.scale()); break;
    case 2: case 6: next->set_rotation(next->rotation() + similarity.rotation()); break;
    case 3: case 7:
      next->set_scale(next->scale() * similarity.scale());
      next->set_rotation(next->rotation() + similarity.rotation());
      break;
    default: LOG(FATAL) << "To be implemented.";
  }
}

}  // namespace stabilization
}  // namespace video
