// Box geometry and the weighting of the motion vectors a track step considers.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/logging.h"
#include "motion/tracking.h"

namespace video {
namespace stabilization {
namespace {

// Undoes the scaling of QuantizePosition; truncation there makes a decoded position up to one
// quantum smaller.
constexpr float kPositionQuantum = 6.103888e-05f;  // 1 / 16383
// The square of 0.002, so that NearAny needs no square root. The radius spans about 33 quanta,
// well above the storage rounding.
constexpr float kPositionMatchRadiusSq = 4e-06f;

float VectorLength(float x, float y) { return std::sqrt(x * x + y * y); }

void DecodePositions(const google::protobuf::RepeatedField<uint32_t>& packed,
                     std::vector<Vector2_f>* positions) {
  positions->clear();
  // Reads x, y pairs; the k + 1 bound ignores an unpaired last entry.
  for (int k = 0; k + 1 < packed.size(); k += 2) {
    positions->push_back({static_cast<float>(packed.Get(k)) * kPositionQuantum,
                          static_cast<float>(packed.Get(k + 1)) * kPositionQuantum});
  }
}

// An empty list gives false, which GetVectorsAndWeights relies on when it matches by id.
bool NearAny(const std::vector<Vector2_f>& positions, const Vector2_f& p) {
  for (const Vector2_f& q : positions) {
    const float dx = q.x - p.x;
    const float dy = q.y - p.y;
    if (dx * dx + dy * dy < kPositionMatchRadiusSq) return true;
  }
  return false;
}

}  // namespace

// Scales the coordinates first, then rotates and resizes about the box centre, so the centre stays
// fixed. A box from 0.2 to 0.4 with scale 2 spans 0.1 to 0.5. MotionBoxLines depends on the corner
// order: with y pointing down, top left, bottom left, bottom right, top right.
void MotionBoxCorners(const MotionBoxState& box, const Vector2_f& scale_xy,
                      std::vector<Vector2_f>* corners) {
  CHECK(corners);
  const float sx = scale_xy.x;
  const float sy = scale_xy.y;
  const Vector2_f p0 = {sx * box.pos_x(), sy * box.pos_y()};
  const Vector2_f unrotated[4] = {p0,
                                  {p0.x, p0.y + sy * box.height()},
                                  {p0.x + sx * box.width(), p0.y + sy * box.height()},
                                  {p0.x + sx * box.width(), p0.y}};
  const Vector2_f c = {sx * (box.pos_x() + box.width() / 2),
                       sy * (box.pos_y() + box.height() / 2)};
  const float cos_r = std::cos(box.rotation());
  const float sin_r = std::sin(box.rotation());
  corners->clear();
  for (const Vector2_f& p : unrotated) {
    const float ex = p.x - c.x;
    const float ey = p.y - c.y;
    corners->push_back({c.x + box.scale() * (cos_r * ex - sin_r * ey),
                        c.y + box.scale() * (sin_r * ex + cos_r * ey)});
  }
}

// Gives each side as a line with a unit normal, so that a * x + b * y + c is a signed distance,
// negative inside and positive outside. The left side of an upright box at x = 0.2 becomes (-1, 0,
// 0.2): a point at x = 0.3 gives -0.1.
void MotionBoxLines(const MotionBoxState& box, const Vector2_f& scale_xy,
                    std::vector<Vector3_f>* lines) {
  CHECK(lines);
  std::vector<Vector2_f> corners;
  MotionBoxCorners(box, scale_xy, &corners);
  lines->clear();
  for (int k = 0; k < 4; ++k) {
    const Vector2_f& p = corners[k];
    const Vector2_f& q = corners[(k + 1) % 4];
    float a = -(q.y - p.y);
    float b = q.x - p.x;
    const float norm = VectorLength(a, b);
    // A side of zero length keeps a zero normal instead of dividing by 0; its line then evaluates
    // to 0 for every point.
    if (norm > 0) {
      a /= norm;
      b /= norm;
    }
    lines->push_back({a, b, -(a * p.x + b * p.y)});
    const Vector3_f& line = lines->back();
    // The second corner lies on its line up to rounding. The negated comparison also catches NaN
    // coordinates.
    if (!(line.x * q.x + line.y * q.y + line.z < 0.02f)) {
      LOG(FATAL) << "Check failed: lines[k].DotProd(Vector3_f(corners[(k + 1) % 4].x(), "
                    "corners[(k + 1) % 4].y(), 1.0f)) < 0.02f ";
    }
  }
}

void MotionBoxBoundingBox(const MotionBoxState& box, Vector2_f* top_left,
                          Vector2_f* bottom_right) {
  CHECK(top_left);
  CHECK(bottom_right);
  std::vector<Vector2_f> corners;
  MotionBoxCorners(box, {1, 1}, &corners);
  // Start from an inverted box so that the first corner replaces both ends. lowest() is used for
  // the maximum because min() of a float is a small positive number.
  const float big = std::numeric_limits<float>::max();
  *top_left = {big, big};
  *bottom_right = {std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest()};
  for (const Vector2_f& c : corners) {
    top_left->x = std::min(top_left->x, c.x);
    top_left->y = std::min(top_left->y, c.y);
    bottom_right->x = std::max(bottom_right->x, c.x);
    bottom_right->y = std::max(bottom_right->y, c.y);
  }
}

// Grows the bounding box by twice the box speed, capped at a quarter of the diagonal but at least
// the option's floor. A 0.3 by 0.4 box has a cap of 0.125: speed 0.03 asks for 0.06, while speed
// 0.1 asks for 0.2 and is cut to 0.125.
void ExpandedSearchBox(const TrackStepOptions& options, const MotionBoxState& box,
                       float* expand_mag, Vector2_f* top_left, Vector2_f* bottom_right) {
  CHECK(top_left);
  CHECK(bottom_right);
  CHECK(expand_mag);
  MotionBoxBoundingBox(box, top_left, bottom_right);
  *expand_mag = std::max(options.search_expansion_floor(),
                         std::min(2 * VectorLength(box.dx(), box.dy()),
                                  0.25f * VectorLength(box.width(), box.height())));
  top_left->x -= *expand_mag;
  top_left->y -= *expand_mag;
  bottom_right->x += *expand_mag;
  bottom_right->y += *expand_mag;
}

// The coefficients are of the form -1 / (2 sigma²), to be multiplied by a squared offset inside
// exp. Offsets are in fractions of the box size, hence the scaling of the inlier width by the
// inverse domain.
void SpatialGaussianCoefficients(const TrackStepOptions& options, const MotionBoxState& box,
                                 const Vector2_f& inv_box_domain, float* spatial_gauss_x,
                                 float* spatial_gauss_y) {
  CHECK(spatial_gauss_x);
  CHECK(spatial_gauss_y);
  const float floor = options.spatial_sigma_floor();
  // The floor keeps sigma from reaching 0 at prior weight 0. With prior weight 1 and inliers as
  // wide as the box, the second term is about 0.303.
  const float sigma_x = std::max(
      floor, box.prior_weight() * box.inlier_width() * inv_box_domain.x * 0.5f / 1.65f);
  *spatial_gauss_x = -0.5f / (sigma_x * sigma_x);
  *spatial_gauss_y = -0.5f / (floor * floor);
}

void InlierPositionsOfState(const MotionBoxState& state, std::vector<Vector2_f>* inlier_pos) {
  CHECK(inlier_pos);
  DecodePositions(state.inlier_pos(), inlier_pos);
}

void OutlierPositionsOfState(const MotionBoxState& state, std::vector<Vector2_f>* outlier_pos) {
  CHECK(outlier_pos);
  DecodePositions(state.outlier_pos(), outlier_pos);
}

void InlierIdLengths(const MotionBoxState& state, std::unordered_map<int, int>* inliers) {
  CHECK(inliers);
  // A state from outside may carry fewer lengths than ids; an id without a length is left
  // out rather than read past the lengths.
  const int n = std::min(state.inlier_ids_size(), state.inlier_length_size());
  for (int k = 0; k < n; ++k) {
    // A new id starts at length 0, and a repeated id keeps its longest length. The map is not
    // cleared first, so earlier entries take part.
    int& length = (*inliers)[static_cast<int>(state.inlier_ids(k))];
    length = std::max(length, static_cast<int>(state.inlier_length(k)));
  }
}

// Adds to the set without clearing it, which lets GetVectorsAndWeights merge the current state
// with the history.
void CollectOutlierIds(const MotionBoxState& state, std::unordered_set<int>* outliers) {
  CHECK(outliers);
  for (uint32_t id : state.outlier_ids()) outliers->insert(static_cast<int>(id));
}

// Selects the frame's vectors near the box and gives each a prior weight from its place, speed and
// past inlier or outlier role. Returns the number of vectors with a raw weight of at least 0.1 and
// the number of continued inliers. The selected pointers refer into frame.vectors, so the frame
// must outlive them and stay unmodified.
std::pair<int, int> GetVectorsAndWeights(
    const TrackStepOptions& options, const MotionVectorFrame& frame, int start, int end,
    const Vector2_f& top_left, const Vector2_f& bottom_right, const MotionBoxState& curr,
    bool valid_background, bool use_position_matching, float ts, float expand_mag,
    const std::vector<const MotionBoxState*>& history, std::vector<const MotionVector*>* vectors,
    std::vector<float>* weights) {
  CHECK(weights);
  CHECK(vectors);
  vectors->clear();
  weights->clear();
  start = std::max(start, 0);
  end = std::min<int>(end, frame.vectors.size());
  // An end before start gives an empty selection instead of a negative size for reserve.
  const int range = std::max(end - start, 0);
  vectors->reserve(range);
  weights->reserve(range);

  // Both sides must be positive because they are inverted next.
  const Vector2_f box_domain = {curr.width() * curr.scale(), curr.height() * curr.scale()};
  // Written out: the texts name the domain's coordinates as accessors.
  if (!(box_domain.x > 0.0f)) LOG(FATAL) << "Check failed: box_domain.x() > 0.0f ";
  if (!(box_domain.y > 0.0f)) LOG(FATAL) << "Check failed: box_domain.y() > 0.0f ";
  const Vector2_f inv_box_domain = {1.0f / box_domain.x, 1.0f / box_domain.y};
  std::vector<Vector3_f> lines;
  MotionBoxLines(curr, {1, 1}, &lines);
  const float cos_r = std::cos(curr.rotation());
  const float sin_r = std::sin(curr.rotation());
  const bool rotated = std::fabs(curr.rotation()) > 0.01f;

  // The prior pulls the centre at most halfway to the inliers: box centre 0.4, inlier centre 0.5
  // and prior weight 1 give 0.45.
  const float pw = std::min(curr.prior_weight(), 0.5f);
  const Vector2_f center = {
      pw * curr.inlier_center_x() + (1 - pw) * (curr.pos_x() + curr.width() / 2),
      pw * curr.inlier_center_y() + (1 - pw) * (curr.pos_y() + curr.height() / 2)};

  std::vector<Vector2_f> inlier_pos, outlier_pos;
  std::unordered_map<int, int> inlier_ids;
  std::unordered_set<int> outlier_ids;
  // Only one pair of containers is filled. The other stays empty and matches nothing, so the
  // selection loop can query both. The history contributes only in id mode.
  if (use_position_matching) {
    InlierPositionsOfState(curr, &inlier_pos);
    OutlierPositionsOfState(curr, &outlier_pos);
  } else {
    InlierIdLengths(curr, &inlier_ids);
    CollectOutlierIds(curr, &outlier_ids);
    for (const MotionBoxState* state : history) CollectOutlierIds(*state, &outlier_ids);
  }

  std::vector<bool> is_inlier, is_outlier;
  int continued = 0;
  for (int k = start; k < end; ++k) {
    const MotionVector& v = frame.vectors[k];
    const float x = v.position.x;
    const float y = v.position.y;
    // Only y is tested against the rectangle. For an unrotated box, x is limited solely by the
    // start and end the caller picked.
    if (y < top_left.y || y > bottom_right.y) continue;
    if (rotated) {
      bool inside = true;
      for (const Vector3_f& line : lines) {
        // The line value is the distance outside a side, so this is the box widened by expand_mag.
        // The negated form also drops vectors with NaN coordinates.
        if (!(line.x * x + line.y * y + line.z <= expand_mag)) inside = false;
      }
      if (!inside) continue;
    }
    vectors->push_back(&v);
    const bool inlier = inlier_ids.count(v.track_id) > 0 || NearAny(inlier_pos, v.position);
    const bool outlier = outlier_ids.count(v.track_id) > 0 || NearAny(outlier_pos, v.position);
    // Pushed only after a vector passes the filters, to stay parallel with vectors. A vector may
    // be both inlier and outlier.
    is_inlier.push_back(inlier);
    is_outlier.push_back(outlier);
    continued += inlier;
  }
  CHECK(vectors->size() == is_inlier.size());
  CHECK(vectors->size() == is_outlier.size());

  const float v_c = VectorLength(curr.dx(), curr.dy());
  const float pw0 = curr.prior_weight();
  float gx = 0, gy = 0;
  SpatialGaussianCoefficients(options, curr, inv_box_domain, &gx, &gy);
  const float sigma_v =
      std::max(options.velocity_sigma_floor(), options.velocity_sigma_scale() * v_c);
  const float cv = -0.5f / (sigma_v * sigma_v);
  // Ramps with the continued inliers: 10 give 0, 20 give 0.5, and 30 or more give 1.
  const float score = std::min(std::max((continued - 10) / 20.0f, 0.0f), 1.0f);
  VLOG(1) << "GetVectorsAndWeights, found cont. inliers: " << continued
          << "  score: " << score;
  const float lower = options.speed_lower_bound();
  const float upper = options.speed_upper_bound();
  // The speed bounds are multiplied by ts to match motion measured over the step; the result runs
  // from 0 at the lower bound to 1 at the upper.
  const float kin = std::min(
      std::max((curr.kinetic_energy() - lower * ts) / ((upper - lower) * ts), 0.0f), 1.0f);
  // The share of the velocity term in the blend. Disparity counts as at least 0.2, so prior weight
  // 0.5 and disparity 0.1 still give 0.1.
  const float pv = pw0 * std::max(0.2f, std::fabs(curr.motion_disparity()));
  // Little kinetic energy strengthens the inlier bonus as many continued inliers do: kin 0 gives
  // the full multiplier of 20. From kin 0.5 on only the continuity score counts, down to a
  // multiplier of 5.
  const float score2 = std::max(score, std::max(1 - 2 * kin, 0.0f));
  const float inlier_multiplier = 20 * score2 + 5 * (1 - score2);
  // The cast drops the fraction: prior weight 0 gives 1, 0.5 gives 5 (from 5.5) and 1 gives 10.
  const float length_factor = static_cast<float>(static_cast<int>(10 * pw0 + (1 - pw0)));

  int good_inits = 0;
  float sum = 0;
  const int num_vectors = static_cast<int>(vectors->size());
  for (int i = 0; i < num_vectors; ++i) {
    const MotionVector& v = *(*vectors)[i];
    float ex = v.position.x - center.x;
    float ey = v.position.y - center.y;
    if (rotated) {
      // Turns the offset back by the box rotation. This must precede the scaling, since the
      // inverse domain holds for the box's own width and height axes.
      const float rx = cos_r * ex + sin_r * ey;
      const float ry = -sin_r * ex + cos_r * ey;
      ex = rx;
      ey = ry;
    }
    ex *= inv_box_domain.x;
    ey *= inv_box_domain.y;
    const float spatial = std::exp(gx * ex * ex + gy * ey * ey);
    const float object_speed = VectorLength(v.object.x, v.object.y);
    float w = spatial;
    // Object speed enters the blend only with a valid background; otherwise the spatial weight
    // stands alone.
    if (valid_background) {
      const float dv = v_c - object_speed;
      w = pv * std::exp(cv * dv * dv) + (1 - pv) * spatial;
    }
    float mult = is_inlier[i] ? inlier_multiplier : 1.0f;
    // In a moving box, fast vectors not known as outliers gain up to 50 times. Combined with an
    // inlier bonus of 20 that would be 1000, which the cap below cuts to 100.
    if (kin >= 0.8f * pw0 && object_speed > upper * ts && !is_outlier[i]) {
      mult *= 5 * length_factor;
    }
    float div = 1;
    // Inliers are exempt from the penalty even if also listed as outliers. At prior weight 1, a
    // slow known outlier in a fast box reaches 20 * 20 = 400, capped at 100.
    if (!is_inlier[i]) {
      div = is_outlier[i] ? 20.0f : 1.0f;
      if (kin >= pw0 && object_speed < lower * ts) div *= 2 * length_factor;
    }
    w = w * std::min(mult, 100.0f) / std::min(div, 100.0f);
    // Counted before normalization, since dividing by the sum would make the 0.1 threshold depend
    // on the number of vectors.
    good_inits += w >= 0.1f;
    weights->push_back(w);
    sum += w;
  }
  if (num_vectors != static_cast<int>(weights->size())) {
    LOG(FATAL) << "Check failed: num_vectors == weights->size() ";
  }
  // Scales the weights to sum to 1; with no vectors or all weights 0 they are left as they are.
  if (sum > 0) {
    for (float& w : *weights) w /= sum;
  }
  return {good_inits, continued};
}

}  // namespace stabilization
}  // namespace video
