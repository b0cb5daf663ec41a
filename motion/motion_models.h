// Algebra on the motion-model messages (translation, similarity, linear similarity, affine,
// homography and the row-blended mixture of homographies): construction, embedding into
// richer models, point projection, composition, inversion, parameter access, projections
// about the frame centre, and the row-weight table of a mixture.
//
// The adapters are the only place where models are composed, transformed, inverted or
// built from parameters; the free conversion and projection functions below are built on
// them. Everything here is a pure function of its arguments (apart from logging) and may
// be called from any thread; a RowWeightTable is immutable after construction and may be
// read by several threads at once.
//
// Arithmetic is single-precision float unless a function says otherwise. Fatal paths go
// through the base library's CHECK / LOG(FATAL).
#ifndef MOTION_MOTION_MODELS_H_
#define MOTION_MOTION_MODELS_H_

#include <string>
#include <vector>

#include "motion/proto/motion_models.pb.h"

namespace video {
namespace stabilization {

// A point (or vector) in frame coordinates.
struct Vector2_f {
  float x = 0;
  float y = 0;
};

struct Vector2_i {
  int x = 0;
  int y = 0;
};

// A homogeneous 3-vector.
struct Vector3_f {
  float x = 0;
  float y = 0;
  float z = 0;
};

struct LinearSimilarityAdapter {
  static LinearSimilarityModel FromArgs(float dx, float dy, float a, float b);
  static Vector2_f TransformPoint(const LinearSimilarityModel& m, const Vector2_f& p);
  // lhs ∘ rhs: rhs applied first.
  static LinearSimilarityModel Compose(const LinearSimilarityModel& lhs,
                                       const LinearSimilarityModel& rhs);
  // The inverse; the identity with *success false when a² + b² is below 1e-10.
  static LinearSimilarityModel InvertChecked(const LinearSimilarityModel& m, bool* success);
  // The inverse, or the identity (logged at ERROR) when m is not invertible.
  static LinearSimilarityModel Invert(const LinearSimilarityModel& m);
};

struct AffineAdapter {
  static AffineModel FromArgs(float dx, float dy, float a, float b, float c, float d);
  static Vector2_f TransformPoint(const AffineModel& m, const Vector2_f& p);
  static AffineModel Compose(const AffineModel& lhs, const AffineModel& rhs);
};

struct HomographyAdapter {
  static Homography FromArgs(float h_00, float h_01, float h_02, float h_10, float h_11,
                             float h_12, float h_20, float h_21);
  // Eight floats in parameter order (h_00, h_01, h_02, h_10, h_11, h_12, h_20, h_21); with
  // identity_offset they hold the difference from the identity.
  static Homography FromParameterArray(const float* params, bool identity_offset);
  static Homography FromLinearSimilarity(const LinearSimilarityModel& m);
  static Homography FromAffine(const AffineModel& m);

  // Projects (x, y); a point mapped to infinity is logged at ERROR and divided by ±1e-12.
  // Inline: point loops call it per point.
  static Vector2_f TransformPoint(const Homography& h, const Vector2_f& p) {
    const float x = h.h_00() * p.x + h.h_01() * p.y + h.h_02();
    const float y = h.h_10() * p.x + h.h_11() * p.y + h.h_12();
    const float z = h.h_20() * p.x + h.h_21() * p.y + 1.0f;
    if (z == 1.0f) return {x, y};
    if (__builtin_expect(z < 1e-12f && z > -1e-12f, 0)) return MappedToInfinity(x, y, z);
    return {x / z, y / z};
  }
  // H · (x, y, z) without division.
  static Vector3_f TransformHomogeneous(const Homography& h, const Vector3_f& p) {
    return {h.h_00() * p.x + h.h_01() * p.y + h.h_02() * p.z,
            h.h_10() * p.x + h.h_11() * p.y + h.h_12() * p.z,
            h.h_20() * p.x + h.h_21() * p.y + p.z};
  }

  // lhs · rhs normalised to h_22 = 1; fatal when the product's h_22 is exactly 0.
  static Homography Compose(const Homography& lhs, const Homography& rhs);
  // The inverse, or the identity (logged at ERROR) when h is not invertible.
  static Homography Invert(const Homography& h);

  // Parameter `id` in parameter order; fatal for an id outside 0..7.
  static float GetParameter(const Homography& h, int id);
  static float Determinant(const Homography& h);

 private:
  // Logs the degenerate projection and divides by ±1e-12.
  static Vector2_f MappedToInfinity(float x, float y, float z);
};

struct MixtureHomographyAdapter {
  // num_models homographies; model i from the eight floats at i × (8 + skip).
  static MixtureHomography FromParameterArray(const float* params, bool identity_offset,
                                              int skip, int num_models);
  static MixtureHomography Identity(int num_models);

  // The mixture at (x, y) with one weight per model (a row of a RowWeightTable); the
  // weights must sum to a positive value. Fatal for a dof above 3.
  static Vector2_f TransformPoint(const MixtureHomography& mixture, const float* weights,
                                  const Vector2_f& p);
  // The single homography the mixture amounts to at these weights.
  static Homography ToHomography(const MixtureHomography& mixture, const float* weights);

  // Model i becomes h · model i (ComposeLeft) or model i · h (ComposeRight).
  static MixtureHomography ComposeLeft(const Homography& h, const MixtureHomography& mixture);
  static MixtureHomography ComposeRight(const MixtureHomography& mixture, const Homography& h);
};

// a ∘ (b ∘ c).
Homography ComposeThree(const Homography& a, const Homography& b, const Homography& c);
LinearSimilarityModel ComposeThree(const LinearSimilarityModel& a, const LinearSimilarityModel& b,
                                   const LinearSimilarityModel& c);
AffineModel ComposeThree(const AffineModel& a, const AffineModel& b, const AffineModel& c);

// S · H · S⁻¹: H expressed in the coordinates that S maps to.
Homography ConjugateBySimilarity(const Homography& h, const LinearSimilarityModel& s);

// Conversions to a richer kind (exact).
LinearSimilarityModel LinearSimilarityFromTranslation(const TranslationModel& t);
AffineModel AffineFromTranslation(const TranslationModel& t);
Homography HomographyFromTranslation(const TranslationModel& t);
AffineModel AffineFromLinearSimilarity(const LinearSimilarityModel& s);
Homography HomographyFromLinearSimilarity(const LinearSimilarityModel& s);
Homography HomographyFromAffine(const AffineModel& m);
SimilarityModel SimilarityFromLinearSimilarity(const LinearSimilarityModel& s);
SimilarityModel SimilarityFromParameters(float dx, float dy, float scale, float rotation);

// Reductions to a poorer kind: parameters are dropped, never divided.
AffineModel AffineFromHomography(const Homography& h);
LinearSimilarityModel LinearSimilarityFromAffine(const AffineModel& m);

// Projections about the frame centre (width / 2, height / 2).
TranslationModel ProjectToTranslation(const LinearSimilarityModel& s, float width, float height);
// The closest scaled rotation. Its scale is the square root of |det| of the centred linear
// part, so a reflected model still gives a finite similarity.
LinearSimilarityModel ProjectToLinearSimilarity(const AffineModel& m, float width, float height);
AffineModel ProjectToAffine(const Homography& h, float width, float height);

// The inverse in double precision, normalised to h_22 = 1; the identity with *success false
// when |det| < 1e-10 (verbose level 1) or the inverse's h_22 is exactly 0 (ERROR).
Homography InvertHomographyChecked(const Homography& h, bool* success);

// Scales the frame so that its diagonal has length 1.
LinearSimilarityModel DiagonalNormalization(float width, float height);

// "dx dy a b" ("dx dy scale rotation"), each "%7f", separated by one blank.
std::string ModelParametersToString(const LinearSimilarityModel& m);
std::string ModelParametersToString(const SimilarityModel& m);

// Per-row weights of the models of a mixture: for every row (including `margin` extra rows
// above and below the frame) one Gaussian weight per model, centred on the model's band,
// normalised to sum 1. A row whose Gaussian weights all vanish (sigma ≤ 0, or a row far
// from every band) gives its nearest band the whole weight.
class RowWeightTable {
 public:
  // num_models must be positive, frame_height and margin non-negative (fatal otherwise).
  RowWeightTable(int frame_height, int margin, float sigma, float y_scale, int num_models);

  int NumModels() const { return num_models_; }
  float YScale() const { return y_scale_; }
  float Sigma() const { return sigma_; }
  int Margin() const { return margin_; }
  int FrameHeight() const { return frame_height_; }
  const std::vector<int>& MidPoints() const { return mid_points_; }

  // The NumModels() weights of the row that y falls into, clamped to the extended frame.
  const float* RowWeightsBoundChecked(float y) const;
  // The same without clamping: only for y known to lie within the extended frame.
  const float* RowWeights(float y) const;

  // Model 0's weight `frac` band spacings below the first band centre.
  float FirstModelWeightAt(float frac) const;

 private:
  int RowBin(float y) const;

  int frame_height_;
  int margin_;
  float sigma_;
  float y_scale_;
  int num_models_;
  std::vector<int> mid_points_;
  std::vector<float> weights_;  // (frame_height + 2 margin) × num_models, row-major
};

}  // namespace stabilization
}  // namespace video

#endif  // MOTION_MOTION_MODELS_H_
