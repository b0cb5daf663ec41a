// Inlier analysis and box statistics of a track step.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/logging.h"
#include "motion/tracking.h"

namespace video {
namespace stabilization {
namespace {

constexpr int kDensityGridSide = 10;
// The largest value GridPositions gives for a point inside the box: 9 * 0.999 = 8.991. It keeps
// the base cell at 8 or below on both axes, so the right and lower neighbour taps stay within a
// side of 10.
constexpr float kMaxGridPosition = 8.991f;

float Norm(float x, float y) { return std::sqrt(x * x + y * y); }
float Norm(const Vector2_f& v) { return Norm(v.x, v.y); }

// The four bilinear taps (index, weight) of a grid position on a grid of row length
// `row`; a zero fraction keeps the neighbour tap on the same cell.
struct BilinearTaps {
  int index[4];
  float weight[4];
};

BilinearTaps TapsAt(const Vector2_f& pos, int row) {
  const int ix = static_cast<int>(pos.x);
  const int iy = static_cast<int>(pos.y);
  const float fx = pos.x - ix;
  const float fy = pos.y - iy;
  const int base = ix + row * iy;
  // A position exactly on the last column or row has no further neighbour. Folding the tap back
  // avoids an index past the grid; UpdatePriorGrid reaches this case at g - 1.
  const int right = fx != 0 ? 1 : 0;
  const int down = base + (fy != 0 ? row : 0);
  return {{base, base + right, down, down + right},
          {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy}};
}

Vector2_f ClampToDensityGrid(const Vector2_f& p) {
  // NaN fails v >= 0 and so becomes 0, which keeps it out of the integer casts in TapsAt.
  auto clamp = [](float v) { return v >= 0 ? std::min(v, kMaxGridPosition) : 0.0f; };
  return {clamp(p.x), clamp(p.y)};
}

// Adds x and then y, so a list holds two entries per vector; DecodePositions reads the pairs back
// in this order.
void AppendQuantized(const Vector2_f& p, google::protobuf::RepeatedField<uint32_t>* out) {
  out->Add(QuantizePosition(p.x));
  out->Add(QuantizePosition(p.y));
}

}  // namespace

// The start position moved by both camera and object motion. The stored positions and the inlier
// centre use this end point, while the inside test in ClassifyInliers uses the start position.
Vector2_f MatchedPosition(const MotionVector& v) {
  return {v.position.x + v.background.x + v.object.x, v.position.y + v.background.y + v.object.y};
}

MotionVector MotionVectorFromInternalState(const MotionBoxInternalState& internal, int index) {
  CHECK(index < internal.pos_x_size());
  // The lists are parallel, so an index valid for pos_x must be valid for the others too; a
  // shorter list is fatal rather than read past its end.
  CHECK(index >= 0 && index < internal.pos_y_size() && index < internal.camera_dx_size() &&
        index < internal.camera_dy_size() && index < internal.dx_size() &&
        index < internal.dy_size() && index < internal.track_id_size())
      << "Internal state lists of unequal length.";
  MotionVector v;
  v.position = {internal.pos_x(index), internal.pos_y(index)};
  v.background = {internal.camera_dx(index), internal.camera_dy(index)};
  v.object = {internal.dx(index), internal.dy(index)};
  v.track_id = internal.track_id(index);
  return v;
}

// Maps start positions to density grid coordinates, the box spanning 0 to 8.991 on each axis. On
// false, grid holds just the vectors before the first bad one, which is why ClassifyInliers
// compares its index with the grid size.
bool GridPositions(const Vector2_f& top_left, const Vector2_f& bottom_right,
                   const std::vector<const MotionVector*>& vectors, std::vector<Vector2_f>* grid) {
  if (grid == nullptr) LOG(FATAL) << "Check failed: grid_positions ";
  grid->clear();
  grid->reserve(vectors.size());
  const float sx = 0.999f / (bottom_right.x - top_left.x);
  const float sy = 0.999f / (bottom_right.y - top_left.y);
  for (const MotionVector* v : vectors) {
    const float gx = sx * (v->position.x - top_left.x) * 9.0f;
    const float gy = sy * (v->position.y - top_left.y) * 9.0f;
    // Positions between 8.991 and 10 pass here and are pulled back by ClampToDensityGrid later.
    // The self-comparisons catch NaN, which a box of zero width gives for a vector on its edge
    // (infinity times 0).
    if (gx > 10 || gy > 10 || gx < 0 || gy < 0 || gx != gx || gy != gy) return false;
    grid->push_back({gx, gy});
  }
  return true;
}

// The grid must already hold 100 cells. One call adds a total of 1, shared among the taps.
void AddToDensityGrid(const Vector2_f& grid_pos, std::vector<float>* grid) {
  CHECK(grid);
  const BilinearTaps taps = TapsAt(ClampToDensityGrid(grid_pos), kDensityGridSide);
  for (int t = 0; t < 4; ++t) (*grid)[taps.index[t]] += taps.weight[t];
}

float InverseDensityAt(const Vector2_f& grid_pos, const std::vector<float>& grid) {
  const BilinearTaps taps = TapsAt(ClampToDensityGrid(grid_pos), kDensityGridSide);
  float density = 0;
  for (int t = 0; t < 4; ++t) density += taps.weight[t] * grid[taps.index[t]];
  // The cap gives an isolated vector 1 wherever it lies between cells: midway between four cells
  // it reads back 4 * 0.25 * 0.25 = 0.25, whose inverse 4 is cut to 1. A density of 4 gives 0.25,
  // and an empty spot gives 0 instead of a division by zero.
  return density > 0 ? std::min(1.0f / density, 1.0f) : 0.0f;
}

// Truncates to steps of 1/16383: 0.5 gives 8191.5 and is stored as 8191. Negative values and NaN
// both become 0.
uint32_t QuantizePosition(float value) {
  const float scaled = value * 16383.0f;
  if (!(scaled > 0)) return 0;
  // A float outside the range of uint32_t has no defined conversion, so large values saturate
  // before the cast.
  if (scaled >= 4294967295.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(scaled);
}

// Splits the vectors by IRLS weight into inliers and outliers and records them in next, comparing
// them with the lists in curr. Density takes two passes, since a vector's inverse density is known
// only once all accepted inliers are in the grid. The two counters restart at 0, whereas
// motion_inlier_fraction is added to the value passed in.
void ClassifyInliers(const TrackStepOptions& options, const MotionBoxState& curr,
                     const std::vector<const MotionVector*>& vectors,
                     const std::vector<Vector2_f>& grid, const std::vector<float>& prior_weights,
                     const std::vector<float>& irls_weights, float discrimination,
                     MotionBoxState* next, std::vector<float>* inlier_weights,
                     std::vector<float>* inlier_density, int* continued_inliers,
                     int* swapped_inliers, float* motion_inlier_fraction,
                     float* kinetic_average) {
  CHECK(inlier_weights);
  CHECK(inlier_density);
  CHECK(continued_inliers);
  CHECK(swapped_inliers);
  if (motion_inlier_fraction == nullptr) LOG(FATAL) << "Check failed: motion_inliers_out ";
  if (kinetic_average == nullptr) LOG(FATAL) << "Check failed: kinetic_average_out ";
  CHECK(next);
  const int n = static_cast<int>(vectors.size());
  CHECK(static_cast<int>(prior_weights.size()) == n && static_cast<int>(irls_weights.size()) == n)
      << "One prior and one IRLS weight per vector expected.";

  // The old ids are copied out before the lists of next are cleared; with the order reversed, a
  // call passing one state as both curr and next would lose them.
  std::unordered_map<int, int> previous_inliers;
  InlierIdLengths(curr, &previous_inliers);
  std::unordered_set<int> previous_outliers;
  CollectOutlierIds(curr, &previous_outliers);
  next->clear_inlier_ids();
  next->clear_inlier_length();
  next->clear_outlier_ids();
  next->clear_inlier_pos();
  next->clear_outlier_pos();
  *continued_inliers = 0;
  *swapped_inliers = 0;
  inlier_weights->assign(n, 0.0f);
  inlier_density->assign(n, 0.0f);
  std::vector<float> density(kDensityGridSide * kDensityGridSide, 0.0f);

  const float speed = Norm(curr.dx(), curr.dy());
  // A box speed of 0.01 allows a deviation of 0.003; below about 0.0067 the floor of 0.002 takes
  // over, so a nearly still box does not demand an exact match.
  const float tolerance = std::max(0.3f * speed, 0.002f);
  const float lower = options.inlier_score_lower_bound();
  const float range = options.inlier_score_upper_bound() - lower;
  // Half the inlier extent plus 10 percent: a width of 0.2 accepts starts up to 0.11 from the
  // inlier centre.
  const float half_width = 0.55f * curr.inlier_width();
  const float half_height = 0.55f * curr.inlier_height();
  float weight_sum = 0;
  float kinetic_sum = 0;
  int count = 0;
  int rejected = 0;
  const int num_grid = static_cast<int>(grid.size());
  for (int i = 0; i < n; ++i) {
    const MotionVector& v = *vectors[i];
    const int id = v.track_id;
    const Vector2_f p = MatchedPosition(v);
    // Ramps the weight from 0 at the lower bound to 1 at the upper. Above 0.5 the vector is an
    // inlier, below 0.1 an outlier; anything between enters neither list but keeps its weight in
    // the output.
    const float iw = std::min(std::max((irls_weights[i] - lower) / range, 0.0f), 1.0f);
    (*inlier_weights)[i] = iw;
    if (iw > 0.5f) {
      // Counted ahead of the position test, so a vector rejected below still counts as swapped.
      if (previous_outliers.count(id) > 0) ++*swapped_inliers;
      const bool inside =
          v.position.x >= curr.inlier_center_x() - half_width &&
          v.position.x <= curr.inlier_center_x() + half_width &&
          v.position.y >= curr.inlier_center_y() - half_height &&
          v.position.y <= curr.inlier_center_y() + half_height;
      // The position test matters only when discrimination is below 0.5 and the box has a prior. A
      // rejected vector keeps its inlier weight but adds nothing to the lists, the density or the
      // averages.
      if (!(discrimination >= 0.5f || curr.prior_weight() == 0 || inside)) {
        ++rejected;
        continue;
      }
      // A vector past the grid positions the caller computed adds no density.
      if (i < num_grid) AddToDensityGrid(grid[i], &density);
      // Ids, lengths and positions must grow together, one length and two position entries per id.
      // A vector with a negative id is left out of all three yet still counts in the sums below.
      if (id >= 0) {
        next->add_inlier_ids(static_cast<uint32_t>(id));
        AppendQuantized(p, next->mutable_inlier_pos());
        const auto previous = previous_inliers.find(id);
        if (previous != previous_inliers.end()) {
          // The length counts consecutive steps as inlier: an id stored with 4 gets 5, and a newly
          // seen one starts at 1.
          next->add_inlier_length(static_cast<uint32_t>(previous->second + 1));
          ++*continued_inliers;
        } else {
          next->add_inlier_length(1);
        }
      }
      ++count;
      const float object_speed = Norm(v.object);
      // The kinetic average is the mean object speed weighted by the priors; with a weight sum of
      // 0 the undivided sum is returned, which avoids a division by zero.
      weight_sum += prior_weights[i];
      kinetic_sum += object_speed * prior_weights[i];
      // Scaling the deviation by the prior weight loosens the test for a young box; at prior
      // weight 0 every inlier passes.
      if (curr.prior_weight() * std::fabs(object_speed - speed) < tolerance) {
        *motion_inlier_fraction += prior_weights[i];
      }
    } else if (iw < 0.1f) {
      next->add_outlier_ids(static_cast<uint32_t>(id));
      AppendQuantized(p, next->mutable_outlier_pos());
    }
  }
  for (int i = 0; i < n; ++i) {
    if ((*inlier_weights)[i] > 0.5f && i < num_grid) {
      (*inlier_density)[i] = 2 * InverseDensityAt(grid[i], density);
    }
  }
  *kinetic_average = weight_sum > 0 ? kinetic_sum / weight_sum : kinetic_sum;
  VLOG(1) << "num inliers: " << count << " rejected: " << rejected;
}

// Returns a signed measure of how far the estimated motion departs from the box's speed, negative
// when the motion is slower. Only speeds are compared, so a change of direction alone gives no
// difference.
float MotionDisparity(const TrackStepOptions& options, const MotionBoxState& curr,
                      float irls_scale_x, float continued, int num_inlier_ids,
                      const Vector2_f& motion) {
  const float box_speed = Norm(curr.dx(), curr.dy());
  const float motion_speed = Norm(motion);
  const float sign = motion_speed < box_speed ? -1.0f : 1.0f;
  const float lower = options.disparity_lower_bound();
  const float e = std::min(
      std::max((irls_scale_x * std::fabs(motion_speed - box_speed) - lower) /
                   (options.disparity_upper_bound() - lower),
               0.0f),
      1.0f);
  // Continuing inliers cap the measured difference: with 0.8 of them continued, at most 0.2
  // remains. The smoothed previous disparity may then raise it again.
  const float a = std::min(e, 1 - continued);
  const float b = std::max(curr.motion_disparity() * options.disparity_smoothing(), a);
  const float p = curr.prior_weight() * b;
  // Many inlier ids limit the result: up to 20 the limit is 1, at 30 it is 0.5, and from 40 on it
  // is 0. The branch for negative c stops the limit from exceeding 1.
  const float c = (num_inlier_ids - 20) / 20.0f;
  const float limit = c < 0 ? 1.0f : 1 - std::min(c, 1.0f);
  return sign * std::min(p, limit);
}

// Computes the weighted mean and spread of the matched positions. min_inlier_sum is the required
// support on entry and the total combined weight on return. With too little support, extent keeps
// the caller's value.
void InlierCenterAndExtent(const std::vector<const MotionVector*>& vectors,
                           const std::vector<float>& weights, const std::vector<float>& density,
                           const MotionBoxState& box, float* min_inlier_sum, Vector2_f* center,
                           Vector2_f* extent) {
  CHECK(min_inlier_sum);
  CHECK(center);
  CHECK(extent);
  const size_t num_vectors = vectors.size();
  CHECK(num_vectors == weights.size());
  CHECK(num_vectors == density.size());
  Vector2_f lo, hi;
  MotionBoxBoundingBox(box, &lo, &hi);
  float support = 0, total = 0, sx = 0, sy = 0, sxx = 0, syy = 0;
  for (size_t i = 0; i < num_vectors; ++i) {
    const Vector2_f p = MatchedPosition(*vectors[i]);
    // Positions outside the box's bounding rectangle still count, at a quarter of their weight.
    const float m = (p.x < lo.x || p.x > hi.x || p.y < lo.y || p.y > hi.y) ? 0.25f : 1.0f;
    const float w = m * weights[i] * density[i];
    if (!(w > 0)) continue;
    // Support sums the plain inlier weights, without the density and outside factors, so
    // clustering does not lower it. It is this sum, not total, that meets the threshold.
    support += weights[i];
    total += w;
    sx += w * p.x;
    sy += w * p.y;
    sxx += w * p.x * p.x;
    syy += w * p.y * p.y;
  }
  // With a non-negative threshold, passing this test means some w was positive, so the divisions
  // by total are defined. Otherwise the centre falls back to the midpoint between the box centre
  // and the previous inlier centre.
  if (support <= *min_inlier_sum) {
    *center = {0.5f * (box.pos_x() + box.width() / 2) + 0.5f * box.inlier_center_x(),
               0.5f * (box.pos_y() + box.height() / 2) + 0.5f * box.inlier_center_y()};
  } else {
    *center = {sx / total, sy / total};
    // Rounding can leave E[p²] − center² a hair below 0; the extent of such a spread is 0.
    const float var_x = std::max(sxx / total - center->x * center->x, 0.0f);
    // A standard deviation of 0.05 gives an extent of 0.1645.
    const float var_y = std::max(syy / total - center->y * center->y, 0.0f);
    *extent = {static_cast<float>(3.29 * std::sqrt(var_x)),
               static_cast<float>(3.29 * std::sqrt(var_y))};
  }
  *min_inlier_sum = total;
}

// Moves the box by a share of the offset that exceeds the dead zone, per axis. With width 0.2,
// dead zone 0.1, weight 0.5 and an offset of 0.05, the excess is 0.03 and the box moves 0.015; an
// offset up to 0.02 moves nothing.
void PullBoxTowardInliers(const Vector2_f& center, float dead_zone, float weight,
                          MotionBoxState* box) {
  CHECK(box);
  const float ex = center.x - (box->pos_x() + box->width() / 2);
  const float ey = center.y - (box->pos_y() + box->height() / 2);
  const float beyond_x = std::fabs(ex) - box->width() * dead_zone;
  const float beyond_y = std::fabs(ey) - box->height() * dead_zone;
  if (beyond_x > 0) box->set_pos_x(box->pos_x() + (ex < 0 ? -1 : 1) * beyond_x * weight);
  if (beyond_y > 0) box->set_pos_y(box->pos_y() + (ey < 0 ? -1 : 1) * beyond_y * weight);
}

// Rebuilds the g by g inlier prior from the vectors stored in next and blends it with the old
// grid. Positions are taken relative to next's box, so its position, size and internal state must
// be set before the call.
void UpdatePriorGrid(MotionBoxState* next, float discrimination) {
  CHECK(next);
  const int g = next->spatial_prior_grid_size();
  const std::vector<float> old_prior(next->spatial_prior().begin(), next->spatial_prior().end());
  const std::vector<float> old_confidence(next->spatial_confidence().begin(),
                                          next->spatial_confidence().end());
  CHECK(old_confidence.size() == old_prior.size());
  const int grid_size = g;
  // The old grids are indexed below with the new grid's index, so they must be empty or of exactly
  // g * g cells.
  if (!(old_confidence.empty() ||
        static_cast<size_t>(grid_size) * grid_size == old_confidence.size())) {
    LOG(FATAL) << "Check failed: old_confidence.empty() || grid_size * grid_size == "
               << "old_confidence.size() Empty or priors of constant size expected";
  }
  // The share of the old grid that is kept: 0.98 at discrimination 0, 0.915 at 0.5 and 0.85 at 1,
  // so a well separated object renews its prior faster.
  const float decay =
      static_cast<float>(0.98 * (1.0 - discrimination) + 0.85 * discrimination);
  std::vector<float> prior(static_cast<size_t>(g) * g, 0.0f);
  std::vector<float> confidence(prior.size(), 0.0f);
  const MotionBoxInternalState& internal = next->internal();
  for (int i = 0; i < internal.pos_x_size(); ++i) {
    const Vector2_f p = MatchedPosition(MotionVectorFromInternalState(internal, i));
    // Vectors outside the box are counted in its border cells instead of being dropped.
    auto unit = [](float v) { return v >= 0 ? std::min(v, 1.0f) : 0.0f; };
    const Vector2_f grid_pos = {(g - 1) * unit((p.x - next->pos_x()) / next->width()),
                                (g - 1) * unit((p.y - next->pos_y()) / next->height())};
    // Written out: the texts name the position's coordinates as accessors.
    if (!(grid_pos.x >= 0)) LOG(FATAL) << "Check failed: grid_pos.x() >= 0 ";
    if (!(grid_pos.y >= 0)) LOG(FATAL) << "Check failed: grid_pos.y() >= 0 ";
    // For g of 1 or more the clamping keeps the position in range. With g of 0 and a stored
    // vector, one of these checks fails before an empty grid is indexed.
    if (!(grid_pos.x <= grid_size - 1)) LOG(FATAL) << "Check failed: grid_pos.x() <= grid_size - 1 ";
    if (!(grid_pos.y <= grid_size - 1)) LOG(FATAL) << "Check failed: grid_pos.y() <= grid_size - 1 ";
    const BilinearTaps taps = TapsAt(grid_pos, g);
    // A vector without a score adds confidence but no prior, so it lowers the blended prior of its
    // cells as an outlier would.
    const float score = i < internal.inlier_score_size() ? internal.inlier_score(i) : 0.0f;
    for (int t = 0; t < 4; ++t) {
      prior[taps.index[t]] += taps.weight[t] * score;
      confidence[taps.index[t]] += taps.weight[t];
    }
  }
  double disparity_sum = 0, confidence_sum = 0;
  for (size_t k = 0; k < prior.size(); ++k) {
    // Two full units of weight in a cell are enough to saturate it at 1.
    const float p = std::min(0.5f * prior[k], 1.0f);
    const float c = std::min(0.5f * confidence[k], 1.0f);
    prior[k] = p;
    confidence[k] = c;
    // With no old grid, the fresh values stand unblended and prior_change is 0.
    if (old_prior.empty()) continue;
    const float p0 = old_prior[k];
    const float c0 = old_confidence[k];
    // Both grids weigh in by confidence. With decay 0.85, p 0.8, c 1, p0 0.4 and c0 0.5, s is
    // 0.575 and the new prior is (0.12 + 0.17) / 0.575, about 0.50. A cell with no confidence on
    // either side ends at 0.
    const float s = (1 - decay) * c + decay * c0;
    const float inv = s > 0 ? 1.0f / s : 1.0f;
    prior[k] = (p * (1 - decay) * c + p0 * decay * c0) * inv;
    confidence[k] = ((decay * c0) * (decay * c0) + (1 - decay) * c * c) * inv;
    // Differences up to 0.2 are ignored, and cells no current vector touched carry no weight. If
    // all touched cells went from 0.4 to 0.8, the mean excess is 0.2 and prior_change about 0.45.
    disparity_sum += c * std::max(std::fabs(p - p0) - 0.2f, 0.0f);
    confidence_sum += c;
  }
  next->clear_spatial_prior();
  next->clear_spatial_confidence();
  for (size_t k = 0; k < prior.size(); ++k) {
    next->add_spatial_prior(prior[k]);
    next->add_spatial_confidence(confidence[k]);
  }
  next->set_prior_change(
      old_prior.empty()
          ? 0.0f
          : static_cast<float>(std::sqrt(disparity_sum *
                                         (confidence_sum > 0 ? 1 / confidence_sum : 1))));
}

}  // namespace stabilization
}  // namespace video
