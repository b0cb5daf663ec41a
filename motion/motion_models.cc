/*
 * Builds, converts, composes and inverts 2D motion models, from pure translation up to
 * homographies and weighted mixtures of homographies, all acting on points as p' = M * p. The
 * adapters hold the algebra; the free functions below them chain adapter calls to conjugate a
 * model, change its type or project it onto a simpler one. Composition reads right to left, so the
 * right operand acts on a point first. Homographies store eight parameters with the ninth, h_22,
 * fixed at 1, so composing and inverting must rescale their results. The one stateful type is
 * RowWeightTable, which fills its table in the constructor and afterwards only hands out pointers
 * into it. Each of its rows holds one weight per model, the layout in which the mixture functions
 * read their weights.
 */
#include "motion/motion_models.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/logging.h"

namespace video {
namespace stabilization {
namespace {

constexpr char kDegenerateHomography[] = "Degenerate homography. See proto.";
constexpr char kNotInvertible[] = "Model not invertible. Returning identity.";

// Argument order is dx, dy, then the 2x2 part row by row, so 1, 0, 0, 1 is the identity matrix.
AffineModel AffineTranslation(float dx, float dy) {
  return AffineAdapter::FromArgs(dx, dy, 1, 0, 0, 1);
}

Homography HomographyTranslation(float dx, float dy) {
  return HomographyAdapter::FromArgs(1, 0, dx, 0, 1, dy, 0, 0);
}

// (x, y) / |(x, y)|; a zero vector is left as it is.
Vector2_f Normalized(float x, float y) {
  // hypot avoids the overflow and underflow that squaring x and y directly could cause.
  const float norm = std::hypot(x, y);
  if (norm == 0) return {x, y};
  return {x / norm, y / norm};
}

// Writes exactly eight floats in row-major order, the same order FromParameterArray reads.
// GetParameter and ToHomography index by these positions, so changing the order here means
// changing it there too.
void HomographyToParameters(const Homography& h, float* p) {
  p[0] = h.h_00();
  p[1] = h.h_01();
  p[2] = h.h_02();
  p[3] = h.h_10();
  p[4] = h.h_11();
  p[5] = h.h_12();
  p[6] = h.h_20();
  p[7] = h.h_21();
}

// A mixture operation needs model 0 and a known dof.
void CheckMixture(const MixtureHomography& mixture) {
  CHECK(mixture.model_size() > 0) << "A mixture needs at least one model.";
  // The unsigned cast turns a negative dof into a huge value, so a single comparison rejects both
  // ends. ToHomography relies on this before it uses dof as an array index.
  if (static_cast<unsigned>(mixture.dof()) > MixtureHomography::DOF_SINGLE_MODEL) {
    LOG(FATAL) << "Unknown type.";
  }
}

}  // namespace

// ---- LinearSimilarityAdapter ----

LinearSimilarityModel LinearSimilarityAdapter::FromArgs(float dx, float dy, float a, float b) {
  LinearSimilarityModel m;
  m.set_dx(dx);
  m.set_dy(dy);
  m.set_a(a);
  m.set_b(b);
  return m;
}

// The 2x2 part is [a -b; b a], that is a = scale * cos and b = scale * sin. With a = 0, b = 1 the
// point (1, 0) goes to (0, 1).
Vector2_f LinearSimilarityAdapter::TransformPoint(const LinearSimilarityModel& m,
                                                  const Vector2_f& p) {
  return {m.a() * p.x - m.b() * p.y + m.dx(), m.b() * p.x + m.a() * p.y + m.dy()};
}

// The linear parts multiply like complex numbers a + ib, which is why two parameters are enough to
// hold the product. The translation is rhs's offset passed through lhs.
LinearSimilarityModel LinearSimilarityAdapter::Compose(const LinearSimilarityModel& lhs,
                                                       const LinearSimilarityModel& rhs) {
  return FromArgs(lhs.a() * rhs.dx() - lhs.b() * rhs.dy() + lhs.dx(),
                  lhs.b() * rhs.dx() + lhs.a() * rhs.dy() + lhs.dy(),
                  lhs.a() * rhs.a() - lhs.b() * rhs.b(), lhs.a() * rhs.b() + lhs.b() * rhs.a());
}

// success must be non-null and is written on both paths. On failure the identity is returned, so
// the result is a usable model even if the flag is ignored.
LinearSimilarityModel LinearSimilarityAdapter::InvertChecked(const LinearSimilarityModel& m,
                                                             bool* success) {
  const float det = m.a() * m.a() + m.b() * m.b();
  // det is the squared scale, so models with a scale below about 1e-5 count as singular.
  if (std::fabs(det) < 1e-10f) {
    *success = false;
    VLOG(1) << "Model is not invertible, det is zero.";
    return FromArgs(0, 0, 1, 0);
  }
  *success = true;
  const float s = 1.0f / det;
  const float a = m.a() * s;
  const float b_s = m.b() * s;
  // The inverse matrix is [a b; -b a] / det, and the new translation is that matrix applied to
  // (-dx, -dy). For a = 2, b = 0, dx = 4, det is 4, the new a is 0.5 and the new dx is -2.
  return FromArgs(-(a * m.dx() + b_s * m.dy()), -(a * m.dy() - b_s * m.dx()), a, -b_s);
}

LinearSimilarityModel LinearSimilarityAdapter::Invert(const LinearSimilarityModel& m) {
  bool success = true;
  LinearSimilarityModel inverse = InvertChecked(m, &success);
  if (!success) {
    LOG(ERROR) << kNotInvertible;
    return FromArgs(0, 0, 1, 0);
  }
  return inverse;
}

// ---- AffineAdapter ----

AffineModel AffineAdapter::FromArgs(float dx, float dy, float a, float b, float c, float d) {
  AffineModel m;
  m.set_dx(dx);
  m.set_dy(dy);
  m.set_a(a);
  m.set_b(b);
  m.set_c(c);
  m.set_d(d);
  return m;
}

Vector2_f AffineAdapter::TransformPoint(const AffineModel& m, const Vector2_f& p) {
  return {m.a() * p.x + m.b() * p.y + m.dx(), m.c() * p.x + m.d() * p.y + m.dy()};
}

// Multiplies the models as 3x3 matrices whose last row is 0 0 1. That row survives the product, so
// no rescaling is needed, unlike for homographies.
AffineModel AffineAdapter::Compose(const AffineModel& lhs, const AffineModel& rhs) {
  return FromArgs(lhs.a() * rhs.dx() + lhs.b() * rhs.dy() + lhs.dx(),
                  lhs.c() * rhs.dx() + lhs.d() * rhs.dy() + lhs.dy(),
                  lhs.a() * rhs.a() + lhs.b() * rhs.c(), lhs.a() * rhs.b() + lhs.b() * rhs.d(),
                  lhs.c() * rhs.a() + lhs.d() * rhs.c(), lhs.c() * rhs.b() + lhs.d() * rhs.d());
}

// ---- HomographyAdapter ----

Homography HomographyAdapter::FromArgs(float h_00, float h_01, float h_02, float h_10,
                                       float h_11, float h_12, float h_20, float h_21) {
  Homography h;
  h.set_h_00(h_00);
  h.set_h_01(h_01);
  h.set_h_02(h_02);
  h.set_h_10(h_10);
  h.set_h_11(h_11);
  h.set_h_12(h_12);
  h.set_h_20(h_20);
  h.set_h_21(h_21);
  return h;
}

// Reads eight floats. With identity_offset the array holds differences from the identity, so 1 is
// added to the two diagonal entries and eight zeros give the identity.
Homography HomographyAdapter::FromParameterArray(const float* p, bool identity_offset) {
  const float offset = identity_offset ? 1.0f : 0.0f;
  return FromArgs(p[0] + offset, p[1], p[2], p[3], p[4] + offset, p[5], p[6], p[7]);
}

// The last two zeros are the perspective terms h_20 and h_21. While both are zero, the denominator
// stays 1 for every point.
Homography HomographyAdapter::FromLinearSimilarity(const LinearSimilarityModel& m) {
  return FromArgs(m.a(), -m.b(), m.dx(), m.b(), m.a(), m.dy(), 0, 0);
}

Homography HomographyAdapter::FromAffine(const AffineModel& m) {
  return FromArgs(m.a(), m.b(), m.dx(), m.c(), m.d(), m.dy(), 0, 0);
}

Vector2_f HomographyAdapter::MappedToInfinity(float x, float y, float z) {
  LOG(ERROR) << "Point mapped to infinity. " << kDegenerateHomography;
  // Replaces z by a tiny value on the same side of zero, so the result is very large but keeps its
  // direction. Zero itself counts as positive.
  z = z >= 0 ? 1e-12f : -1e-12f;
  return {x / z, y / z};
}

Homography HomographyAdapter::Compose(const Homography& l, const Homography& r) {
  // z is the bottom right entry of the matrix product. Dividing all other entries by it restores
  // h_22 = 1, which the eight-parameter form takes for granted. It is zero when r sends the origin
  // to a point that l maps to infinity, and then the CHECK aborts.
  const float z = l.h_20() * r.h_02() + l.h_21() * r.h_12() + 1.0f;
  CHECK(z != 0) << kDegenerateHomography;
  const float s = 1.0f / z;
  return FromArgs((l.h_00() * r.h_00() + l.h_01() * r.h_10() + l.h_02() * r.h_20()) * s,
                  (l.h_00() * r.h_01() + l.h_01() * r.h_11() + l.h_02() * r.h_21()) * s,
                  (l.h_00() * r.h_02() + l.h_01() * r.h_12() + l.h_02()) * s,
                  (l.h_10() * r.h_00() + l.h_11() * r.h_10() + l.h_12() * r.h_20()) * s,
                  (l.h_10() * r.h_01() + l.h_11() * r.h_11() + l.h_12() * r.h_21()) * s,
                  (l.h_10() * r.h_02() + l.h_11() * r.h_12() + l.h_12()) * s,
                  (l.h_20() * r.h_00() + l.h_21() * r.h_10() + r.h_20()) * s,
                  (l.h_20() * r.h_01() + l.h_21() * r.h_11() + r.h_21()) * s);
}

Homography HomographyAdapter::Invert(const Homography& h) {
  bool success = true;
  Homography inverse = InvertHomographyChecked(h, &success);
  if (!success) {
    LOG(ERROR) << kNotInvertible;
    return Homography();
  }
  return inverse;
}

float HomographyAdapter::GetParameter(const Homography& h, int id) {
  // The cast makes negative ids large, so they fail the same test. LOG(FATAL) ends the process, so
  // p is not indexed with a bad id.
  if (static_cast<unsigned>(id) > 7u) LOG(FATAL) << "Parameter id is out of bounds";
  float p[8];
  HomographyToParameters(h, p);
  return p[id];
}

// Expands along the bottom row, with 1 in place of h_22.
float HomographyAdapter::Determinant(const Homography& h) {
  return h.h_00() * h.h_11() - h.h_01() * h.h_10() +
         h.h_20() * (h.h_01() * h.h_12() - h.h_11() * h.h_02()) -
         h.h_21() * (h.h_12() * h.h_00() - h.h_02() * h.h_10());
}

// ---- MixtureHomographyAdapter ----

MixtureHomography MixtureHomographyAdapter::FromParameterArray(const float* params,
                                                               bool identity_offset, int skip,
                                                               int num_models) {
  MixtureHomography mixture;
  for (int i = 0; i < num_models; ++i) {
    *mixture.add_model() =
        HomographyAdapter::FromParameterArray(params + i * (8 + skip), identity_offset);
  }
  return mixture;
}

// Adds models without setting a field, so the result depends on a default-constructed Homography
// being the identity.
MixtureHomography MixtureHomographyAdapter::Identity(int num_models) {
  MixtureHomography mixture;
  for (int i = 0; i < num_models; ++i) mixture.add_model();
  return mixture;
}

// weights needs one entry per model, except in the single-model case, which never reads it. Each
// case blends the parameters that vary per model and takes the rest from model 0.
Vector2_f MixtureHomographyAdapter::TransformPoint(const MixtureHomography& mixture,
                                                   const float* weights, const Vector2_f& p) {
  CheckMixture(mixture);
  const Homography& h0 = mixture.model(0);
  switch (mixture.dof()) {
    case MixtureHomography::DOF_ALL_PER_MODEL: {
      Vector3_f sum;
      for (int i = 0; i < mixture.model_size(); ++i) {
        const float w = weights[i];
        const Vector3_f v =
            HomographyAdapter::TransformHomogeneous(mixture.model(i), {p.x * w, p.y * w, w});
        sum.x += v.x;
        sum.y += v.y;
        sum.z += v.z;
      }
      return {sum.x / sum.z, sum.y / sum.z};
    }
    case MixtureHomography::DOF_TRANSLATION_PER_MODEL: {
      float nx = h0.h_00() * p.x + h0.h_01() * p.y;
      float ny = h0.h_10() * p.x + h0.h_11() * p.y;
      for (int i = 0; i < mixture.model_size(); ++i) {
        nx += weights[i] * mixture.model(i).h_02();
        ny += weights[i] * mixture.model(i).h_12();
      }
      // The perspective row is shared, so one denominator from model 0 serves all models.
      const float z = h0.h_20() * p.x + h0.h_21() * p.y + 1.0f;
      return {nx / z, ny / z};
    }
    case MixtureHomography::DOF_TRANSLATION_SKEW_PER_MODEL: {
      // Only the diagonal terms are shared in this case. The off-diagonal terms h_01 and h_10 join
      // the translation in the weighted sum.
      float nx = h0.h_00() * p.x;
      float ny = h0.h_11() * p.y;
      for (int i = 0; i < mixture.model_size(); ++i) {
        const Homography& h = mixture.model(i);
        nx += weights[i] * (h.h_01() * p.y + h.h_02());
        ny += weights[i] * (h.h_10() * p.x + h.h_12());
      }
      const float z = h0.h_20() * p.x + h0.h_21() * p.y + 1.0f;
      return {nx / z, ny / z};
    }
    default:
      return HomographyAdapter::TransformPoint(h0, p);
  }
}

// Collapses the mixture into one homography for a given set of weights. It matches TransformPoint
// when the weights sum to 1: shared parameters and the implicit h_22 = 1 are not scaled by the
// weights.
Homography MixtureHomographyAdapter::ToHomography(const MixtureHomography& mixture,
                                                  const float* weights) {
  CheckMixture(mixture);
  if (mixture.dof() == MixtureHomography::DOF_SINGLE_MODEL) return mixture.model(0);
  // Which parameters vary per model; the others come from model 0.
  static constexpr bool kPerModel[3][8] = {
      {true, true, true, true, true, true, true, true},
      {false, false, true, false, false, true, false, false},
      {false, true, true, true, false, true, false, false},
  };
  // The dof value picks the row directly, so the rows must stay in the order of the enum values.
  // The single-model case has no row and has to return before this point.
  const bool* per_model = kPerModel[mixture.dof()];
  float p[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  float model_params[8];
  for (int i = 0; i < mixture.model_size(); ++i) {
    HomographyToParameters(mixture.model(i), model_params);
    for (int k = 0; k < 8; ++k) {
      if (per_model[k]) {
        // With weights 0.25 and 0.75 and h_02 values of 4 and 8, p[2] becomes 1 + 6 = 7.
        p[k] += weights[i] * model_params[k];
      } else if (i == 0) {
        p[k] = model_params[k];
      }
    }
  }
  return HomographyAdapter::FromParameterArray(p, false);
}

// Applies h after each model, whereas ComposeRight applies it before. Matrix products do not
// commute, so the two are not interchangeable.
MixtureHomography MixtureHomographyAdapter::ComposeLeft(const Homography& h,
                                                        const MixtureHomography& mixture) {
  MixtureHomography result;
  for (const Homography& model : mixture.model()) {
    *result.add_model() = HomographyAdapter::Compose(h, model);
  }
  return result;
}

MixtureHomography MixtureHomographyAdapter::ComposeRight(const MixtureHomography& mixture,
                                                         const Homography& h) {
  MixtureHomography result;
  for (const Homography& model : mixture.model()) {
    *result.add_model() = HomographyAdapter::Compose(model, h);
  }
  return result;
}

// ---- Compositions of three ----

Homography ComposeThree(const Homography& a, const Homography& b, const Homography& c) {
  // Evaluates b * c first and then a * (b * c), so c acts on a point first.
  return HomographyAdapter::Compose(a, HomographyAdapter::Compose(b, c));
}

LinearSimilarityModel ComposeThree(const LinearSimilarityModel& a, const LinearSimilarityModel& b,
                                   const LinearSimilarityModel& c) {
  return LinearSimilarityAdapter::Compose(a, LinearSimilarityAdapter::Compose(b, c));
}

AffineModel ComposeThree(const AffineModel& a, const AffineModel& b, const AffineModel& c) {
  return AffineAdapter::Compose(a, AffineAdapter::Compose(b, c));
}

// Computes s * h * s^-1, which is h expressed in the coordinates that s maps into: go back through
// s, apply h, go forward again.
Homography ConjugateBySimilarity(const Homography& h, const LinearSimilarityModel& s) {
  return ComposeThree(HomographyAdapter::FromLinearSimilarity(s), h,
                      HomographyAdapter::FromLinearSimilarity(LinearSimilarityAdapter::Invert(s)));
}

// ---- Conversions ----

LinearSimilarityModel LinearSimilarityFromTranslation(const TranslationModel& t) {
  return LinearSimilarityAdapter::FromArgs(t.dx(), t.dy(), 1, 0);
}

AffineModel AffineFromTranslation(const TranslationModel& t) {
  return AffineTranslation(t.dx(), t.dy());
}

Homography HomographyFromTranslation(const TranslationModel& t) {
  return HomographyAdapter::FromAffine(AffineFromTranslation(t));
}

AffineModel AffineFromLinearSimilarity(const LinearSimilarityModel& s) {
  // The minus sign sits on b, the upper right entry, and LinearSimilarityFromAffine undoes it by
  // negating b again.
  return AffineAdapter::FromArgs(s.dx(), s.dy(), s.a(), -s.b(), s.b(), s.a());
}

Homography HomographyFromLinearSimilarity(const LinearSimilarityModel& s) {
  return HomographyAdapter::FromAffine(AffineFromLinearSimilarity(s));
}

Homography HomographyFromAffine(const AffineModel& m) { return HomographyAdapter::FromAffine(m); }

// Recovers polar form from a = scale * cos and b = scale * sin. For a = 0, b = 2 the scale is 2
// and the rotation is pi/2 radians. atan2 keeps the right quadrant, giving angles from -pi to pi.
SimilarityModel SimilarityFromLinearSimilarity(const LinearSimilarityModel& s) {
  return SimilarityFromParameters(s.dx(), s.dy(), std::hypot(s.a(), s.b()),
                                  std::atan2(s.b(), s.a()));
}

SimilarityModel SimilarityFromParameters(float dx, float dy, float scale, float rotation) {
  SimilarityModel m;
  m.set_dx(dx);
  m.set_dy(dy);
  m.set_scale(scale);
  m.set_rotation(rotation);
  return m;
}

// Discards h_20 and h_21, so the result equals h only where both are zero. ProjectToAffine clears
// them about the frame centre before calling this.
AffineModel AffineFromHomography(const Homography& h) {
  return AffineAdapter::FromArgs(h.h_02(), h.h_12(), h.h_00(), h.h_01(), h.h_10(), h.h_11());
}

// Reads only a and b and ignores c and d. It is exact only for a matrix with d = a and c = -b, the
// form ProjectToLinearSimilarity builds before calling it.
LinearSimilarityModel LinearSimilarityFromAffine(const AffineModel& m) {
  return LinearSimilarityAdapter::FromArgs(m.dx(), m.dy(), m.a(), -m.b());
}

// ---- Projections about the frame centre ----

TranslationModel ProjectToTranslation(const LinearSimilarityModel& s, float width, float height) {
  const float ox = width * 0.5f;
  const float oy = height * 0.5f;
  const LinearSimilarityModel centred =
      ComposeThree(LinearSimilarityAdapter::FromArgs(-ox, -oy, 1, 0), s,
                   LinearSimilarityAdapter::FromArgs(ox, oy, 1, 0));
  TranslationModel t;
  t.set_dx(centred.dx());
  t.set_dy(centred.dy());
  return t;
}

// Replaces the 2x2 part of the affine model by a rotation and a uniform scale, working about the
// frame centre so that the centre still maps where m sends it.
LinearSimilarityModel ProjectToLinearSimilarity(const AffineModel& m, float width, float height) {
  const float ox = width * 0.5f;
  const float oy = height * 0.5f;
  const AffineModel c = ComposeThree(AffineTranslation(-ox, -oy), m, AffineTranslation(ox, oy));
  // The scale that keeps the area change of m. Stretching x by 4 and y by 1 gives k = 2; fabs
  // keeps the root real when the determinant is negative.
  const float k = std::sqrt(std::fabs(c.a() * c.d() - c.b() * c.c()));
  const Vector2_f u = Normalized(c.a(), c.c());
  const Vector2_f v = Normalized(c.b(), c.d());
  // u and v are the directions of the transformed x and y axes, and n bisects them. Normalising
  // both first gives the axes equal say, however much each is stretched.
  const Vector2_f n = Normalized(u.x + v.x, u.y + v.y);
  // Turns the bisector back by 45 degrees, because the bisector of the untransformed axes points
  // along (1, 1). For a rotation by 90 degrees u = (0, 1), v = (-1, 0) and n is about (-0.71,
  // 0.71), so r = (0, 1), its cosine and sine.
  const Vector2_f r = Normalized(n.x + n.y, n.y - n.x);
  const AffineModel similar =
      AffineAdapter::FromArgs(c.dx(), c.dy(), k * r.x, -k * r.y, k * r.y, k * r.x);
  return LinearSimilarityFromAffine(
      ComposeThree(AffineTranslation(ox, oy), similar, AffineTranslation(-ox, -oy)));
}

AffineModel ProjectToAffine(const Homography& h, float width, float height) {
  const float ox = width * 0.5f;
  const float oy = height * 0.5f;
  // The inner composition divides by the denominator at the centre, h_20 * ox + h_21 * oy + 1.
  // Perspective must be cleared after that step: with the centre as origin, h_20 and h_21 have no
  // effect there, so the affine model agrees with h at the centre. With h the identity except h_20
  // = 0.01 and ox = 100, the denominator is 2 and centre x goes to 50 before and after.
  Homography centred =
      ComposeThree(HomographyTranslation(-ox, -oy), h, HomographyTranslation(ox, oy));
  centred.set_h_20(0);
  centred.set_h_21(0);
  return AffineFromHomography(
      ComposeThree(HomographyTranslation(ox, oy), centred, HomographyTranslation(-ox, -oy)));
}

// ---- Inversion, normalisation, text ----

Homography InvertHomographyChecked(const Homography& h, bool* success) {
  // Works in double, since the cofactors subtract products that can be close to each other; only
  // the final parameters are narrowed to float.
  const double m[3][3] = {{h.h_00(), h.h_01(), h.h_02()},
                          {h.h_10(), h.h_11(), h.h_12()},
                          {h.h_20(), h.h_21(), 1.0}};
  // These three cofactors of the first row give the determinant and are reused as the first column
  // of the inverse.
  const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  if (std::fabs(det) < 1e-10) {
    VLOG(1) << "Homography not invertible, det is zero.";
    *success = false;
    return Homography();
  }
  const double inv_det = 1.0 / det;
  // Inverse = adjugate / det; adj[i][j] is the cofactor of m[j][i].
  double inv[3][3];
  inv[0][0] = c00 * inv_det;
  inv[1][0] = c01 * inv_det;
  inv[2][0] = c02 * inv_det;
  inv[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * inv_det;
  inv[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * inv_det;
  inv[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * inv_det;
  inv[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * inv_det;
  inv[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * inv_det;
  inv[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * inv_det;
  // A matrix can be invertible while its inverse has a zero in the bottom right, and then no
  // scaling can make that entry 1. Setting h_02 = h_11 = h_20 = 1 with h_00 and the rest zero has
  // determinant -1 but lands here.
  if (inv[2][2] == 0) {
    LOG(ERROR) << kDegenerateHomography;
    *success = false;
    return Homography();
  }
  *success = true;
  const float s = static_cast<float>(1.0 / inv[2][2]);
  return HomographyAdapter::FromArgs(
      static_cast<float>(inv[0][0] * s), static_cast<float>(inv[0][1] * s),
      static_cast<float>(inv[0][2] * s), static_cast<float>(inv[1][0] * s),
      static_cast<float>(inv[1][1] * s), static_cast<float>(inv[1][2] * s),
      static_cast<float>(inv[2][0] * s), static_cast<float>(inv[2][1] * s));
}

// Scales pixels so that the frame diagonal has length 1. A 1600 x 1200 frame has diagonal 2000 and
// scale 0.0005, which takes the far corner to (0.8, 0.6). Width and height must not both be zero.
LinearSimilarityModel DiagonalNormalization(float width, float height) {
  return LinearSimilarityAdapter::FromArgs(0, 0, 1.0f / std::hypot(width, height), 0);
}

namespace {
std::string FourParameters(float p0, float p1, float p2, float p3) {
  char text[160];
  // Each value is padded to at least 7 characters and has 6 decimals. Huge floats print dozens of
  // digits, and snprintf then cuts the text to fit the buffer.
  std::snprintf(text, sizeof(text), "%7f %7f %7f %7f", p0, p1, p2, p3);
  return text;
}
}  // namespace

std::string ModelParametersToString(const LinearSimilarityModel& m) {
  return FourParameters(m.dx(), m.dy(), m.a(), m.b());
}

std::string ModelParametersToString(const SimilarityModel& m) {
  return FourParameters(m.dx(), m.dy(), m.scale(), m.rotation());
}

// ---- RowWeightTable ----

RowWeightTable::RowWeightTable(int frame_height, int margin, float sigma, float y_scale,
                               int num_models)
    : frame_height_(frame_height),
      margin_(margin),
      sigma_(sigma),
      y_scale_(y_scale),
      num_models_(num_models) {
  CHECK_GT(num_models, 0);
  CHECK_GE(frame_height, 0);
  CHECK_GE(margin, 0);
  // Guarantees at least one row, so RowBin has a valid row to clamp to. A zero frame height is
  // accepted as long as there is a margin.
  CHECK_GT(frame_height + 2 * margin, 0);
  const float spacing = static_cast<float>(frame_height) / num_models;
  mid_points_.resize(num_models);
  for (int k = 0; k < num_models; ++k) {
    // Centre row of each band, truncated to an integer. For a height of 100 and 4 models the
    // spacing is 25 and the mid points are 12, 37, 62 and 87.
    mid_points_[k] = static_cast<int>((k + 0.5f) * spacing);
  }
  const int rows = frame_height + 2 * margin;
  // Gaussian fall-off by distance in rows; empty when sigma is not a positive width.
  std::vector<float> gaussian;
  if (sigma > 0 && std::isfinite(sigma)) {
    gaussian.resize(rows);
    for (int d = 0; d < rows; ++d) {
      gaussian[d] = std::exp(-0.5f * d * d / (sigma * sigma));
    }
  }
  // One block of num_models floats per row. The size_t cast makes the product large enough for
  // tables whose size exceeds int.
  weights_.assign(static_cast<size_t>(rows) * num_models, 0.0f);
  for (int r = 0; r < rows; ++r) {
    float* row = &weights_[static_cast<size_t>(r) * num_models];
    // Table row 0 is image row -margin, so lookups must add the margin back.
    const int image_row = r - margin;
    float sum = 0;
    int nearest = 0;
    for (int k = 0; k < num_models; ++k) {
      const int distance = std::abs(image_row - mid_points_[k]);
      // The strict comparison gives ties to the lower band. With mid points 20 and 60, row 40
      // belongs to band 0.
      if (distance < std::abs(image_row - mid_points_[nearest])) nearest = k;
      row[k] = gaussian.empty() ? 0.0f : gaussian[distance];
      sum += row[k];
    }
    if (sum > 0) {
      // Normalises the row to sum to 1, as ToHomography needs for its shared parameters.
      for (int k = 0; k < num_models; ++k) row[k] /= sum;
    } else {
      // Every Gaussian weight vanished: the nearest band alone describes the row.
      std::fill(row, row + num_models, 0.0f);
      row[nearest] = 1.0f;
    }
  }
}

// Scales y to a table position and rounds it by adding 0.5 and truncating, so for y_scale 1 a y of
// 10.6 gives 11. The result lies between -margin and frame_height + margin - 1.
int RowWeightTable::RowBin(float y) const {
  const double value = static_cast<double>(y_scale_ * y) + 0.5;
  const int lowest = -margin_;
  const int highest = frame_height_ + margin_ - 1;
  // Clamped in double before the conversion, so huge or NaN positions never reach an
  // out-of-range float-to-int cast; NaN goes to the first row.
  if (value >= highest) return highest;
  if (value > lowest) return std::max(static_cast<int>(value), lowest);
  return lowest;
}

// Accepts every y, since RowBin clamps it. The pointer covers num_models_ floats owned by the
// table, so it must not outlive it.
const float* RowWeightTable::RowWeightsBoundChecked(float y) const {
  return &weights_[static_cast<size_t>(RowBin(y) + margin_) * num_models_];
}

// Same lookup without the clamp, so the caller must ensure that the rounded row lies within the
// frame plus its margin; otherwise the index leaves weights_.
const float* RowWeightTable::RowWeights(float y) const {
  const int bin = static_cast<int>(static_cast<double>(y_scale_ * y) + 0.5);
  return &weights_[static_cast<size_t>(bin + margin_) * num_models_];
}

// Weight of model 0 at a position frac bands below its own mid point. For a height of 100 and 4
// models, frac = 1 gives 25 + 12 = 37, the mid point of the second band.
float RowWeightTable::FirstModelWeightAt(float frac) const {
  const float spacing = static_cast<float>(frame_height_) / num_models_;
  // The position is already in table rows, so it is divided by y_scale_ to cancel the
  // multiplication inside RowBin.
  return RowWeightsBoundChecked((spacing * frac + mid_points_[0]) / y_scale_)[0];
}

}  // namespace stabilization
}  // namespace video
