/*
 * Turns per-frame region flow into flat feature lists and then edits, measures, matches or bins
 * those lists. Most functions work in place through the features' IRLS weights, where a zero
 * weight marks a feature as left out: the weight filters, the model-based reset and the track
 * statistics skip it, whereas the plain reset and the clamp can overwrite it. Border filtering
 * compares against the frame size in pixels, so it belongs before normalisation, which rescales
 * locations but not the stored frame size. Grids and feature views hold pointers into a list, so
 * that list must outlive them and must not drop its features meanwhile. The only state kept
 * between calls is in the track statistics, which expect one list per frame.
 */
#include "motion/region_flow.h"

#include <algorithm>
#include <cmath>

#include "base/logging.h"

namespace video {
namespace stabilization {
namespace {

// Applies `weight_of(feature, t)` to every non-zero weight, t the feature's filter value.
template <typename NewWeight>
void FilterWeights(const std::vector<float>& values, NewWeight new_weight,
                   RegionFlowFeatureList* list) {
  for (int i = 0; i < list->feature_size(); ++i) {
    RegionFlowFeature* feature = list->mutable_feature(i);
    const float w = feature->irls_weight();
    // Without this skip, the low-weight branch of a filter could lift a left-out feature back to a
    // non-zero weight.
    if (w == 0) continue;
    // `values` is indexed like the list, so the caller must supply one entry per feature.
    feature->set_irls_weight(new_weight(w, values[i]));
  }
}

// Cell index along one axis: trunc(v · r), clamped to [0, cells − 1] (NaN to 0), so that a
// feature off the frame lands in a border cell instead of writing past the grid.
int CellIndex(float v, float r, int cells) {
  const float scaled = v * r;
  if (!(scaled > 0)) return 0;
  // The clamp comes before the cast because converting a float outside the int range is undefined.
  // With 4 cells, 2.9 gives 2, while 3.0 and 7.5 both give 3.
  if (scaled >= cells - 1) return cells - 1;
  return static_cast<int>(scaled);
}

}  // namespace

// The half-unit margin keeps a one-pixel square around the point inside the bordered frame, not
// just its centre. For width 640 and border 1, x must lie in [1.5, 637.5].
bool IsPointWithinBounds(const Vector2_f& point, float border, int width, int height) {
  return point.x - 0.5f >= border && point.x + 0.5f <= (width - 1) - border &&
         point.y - 0.5f >= border && point.y + 0.5f <= (height - 1) - border;
}

void GetRegionFlowFeatureList(const RegionFlowFrame& frame, int distance_from_border,
                              RegionFlowFeatureList* flow_feature_list) {
  CHECK(flow_feature_list);
  // Only the features are cleared. Fields not set below, such as long_tracks, keep whatever the
  // list held before the call.
  flow_feature_list->clear_feature();
  flow_feature_list->set_frame_width(frame.frame_width());
  flow_feature_list->set_frame_height(frame.frame_height());
  flow_feature_list->set_unstable(frame.unstable());
  flow_feature_list->set_blur_score(frame.blur_score());
  flow_feature_list->set_distance_from_border(distance_from_border);
  const float border = static_cast<float>(distance_from_border);
  for (const RegionFlowFrame::RegionFlow& region : frame.region_flow()) {
    for (const RegionFlowFeature& feature : region.feature()) {
      // A distance of 0 or less skips the test altogether, so features off the frame are kept too.
      // Otherwise both ends of the flow vector must pass.
      if (distance_from_border >= 1 &&
          !(IsPointWithinBounds(FeatureLocation(feature), border, frame.frame_width(),
                                frame.frame_height()) &&
            IsPointWithinBounds(FeatureMatchLocation(feature), border, frame.frame_width(),
                                frame.frame_height()))) {
        continue;
      }
      *flow_feature_list->add_feature() = feature;
    }
  }
}

// Compares only the first three entries: means (10, 20, 30) and (13, 24, 30) differ by (3, 4, 0),
// which gives 5.
float PatchDescriptorColorDistance(const PatchDescriptor& a, const PatchDescriptor& b) {
  // A short descriptor would be read past its end.
  CHECK(a.data_size() >= 3 && b.data_size() >= 3) << "Descriptors without mean colours.";
  float sum = 0;
  for (int i = 0; i < 3; ++i) {
    const float d = a.data(i) - b.data(i);
    sum += d * d;
  }
  return std::sqrt(sum);
}

void ResetRegionFlowFeatureIRLSWeights(float value, RegionFlowFeatureList* list) {
  for (RegionFlowFeature& feature : *list->mutable_feature()) feature.set_irls_weight(value);
}

double RegionFlowFeatureIRLSSum(const RegionFlowFeatureList& list) {
  // Summed in double so that tiny weights, such as the 1e-10 set by InitializeIrlsWeightsByModel,
  // are not lost beside weights near 1.
  double sum = 0;
  for (const RegionFlowFeature& feature : list.feature()) sum += feature.irls_weight();
  return sum;
}

// Writes through the view's pointers, so the owning list changes. Zero weights are not spared:
// with a positive `lower`, a left-out feature takes part again.
void ClampRegionFlowFeatureIRLSWeights(float lower, float upper,
                                       const RegionFlowFeatureView& features) {
  for (RegionFlowFeature* feature : features) {
    if (feature->irls_weight() < lower) {
      feature->set_irls_weight(lower);
    } else if (feature->irls_weight() > upper) {
      feature->set_irls_weight(upper);
    }
  }
}

float PatchDescriptorStdDevSum(const PatchDescriptor& descriptor) {
  // -1 cannot be mistaken for a result, since a sum of square roots is never negative;
  // ComputeRegionFlowFeatureTexturedness relies on this to detect missing variances.
  if (descriptor.data_size() < 9) return -1;
  return std::sqrt(descriptor.data(3)) + std::sqrt(descriptor.data(6)) +
         std::sqrt(descriptor.data(8));
}

void ComputeRegionFlowFeatureTexturedness(const RegionFlowFeatureList& list, bool saturate,
                                          std::vector<float>* texturedness) {
  CHECK(texturedness != nullptr);
  // Every entry starts at the neutral value 1, so skipping a feature in the loop still leaves the
  // output aligned with the list. A sum of 9.6 gives 0.025, or 0.45 when saturated.
  texturedness->assign(list.feature_size(), 1.0f);
  for (int i = 0; i < list.feature_size(); ++i) {
    const float s = PatchDescriptorStdDevSum(list.feature(i).feature_descriptor());
    if (s < 0) {
      LOG_FIRST_N(WARNING, 2) << "Feature descriptor does not contain variance information. Was "
                              << "ComputeRegionFlowFeatureDescriptors called?";
      continue;
    }
    (*texturedness)[i] = saturate ? std::min(1.0f, s / 384.0f * 18.0f) : s / 384.0f;
  }
}

void TextureFilteredRegionFlowFeatureIRLSWeights(float low_texture_threshold,
                                                 float low_texture_weight,
                                                 RegionFlowFeatureList* list) {
  std::vector<float> texturedness;
  ComputeRegionFlowFeatureTexturedness(*list, true, &texturedness);
  FilterWeights(
      texturedness,
      [&](float w, float t) {
        // The 1e-6 keeps the quotient finite when the texturedness is 0.
        return w < low_texture_weight && t < low_texture_threshold ? low_texture_weight
                                                                   : w / (t + 1e-6f);
      },
      list);
}

// Uses the corner response as stored, without an upper limit, so the division can lower weights as
// well as raise them. With threshold 1, a weight of 2 at response 4 becomes about 0.5.
void CornerFilteredRegionFlowFeatureIRLSWeights(float threshold, float low_weight,
                                                RegionFlowFeatureList* list) {
  std::vector<float> response;
  response.reserve(list->feature_size());
  for (const RegionFlowFeature& feature : list->feature()) {
    response.push_back(feature.corner_response());
  }
  FilterWeights(
      response,
      [&](float w, float t) { return w < threshold && t < threshold ? low_weight : w / (t + 1e-6f); },
      list);
}

// Weights come out in list order, so SetRegionFlowFeatureIRLSWeights can put them back later,
// provided no feature was added, removed or reordered in between.
void GetRegionFlowFeatureIRLSWeights(const RegionFlowFeatureList& list,
                                     std::vector<float>* irls_weights) {
  CHECK(irls_weights != nullptr);
  irls_weights->clear();
  irls_weights->reserve(list.feature_size());
  for (const RegionFlowFeature& feature : list.feature()) {
    irls_weights->push_back(feature.irls_weight());
  }
}

void SetRegionFlowFeatureIRLSWeights(const std::vector<float>& irls_weights,
                                     RegionFlowFeatureList* flow_feature_list) {
  CHECK(flow_feature_list != nullptr);
  // Spelled out so the fatal text names the two sizes as they stand, without a cast.
  if (irls_weights.size() != static_cast<size_t>(flow_feature_list->feature_size())) {
    LOG(FATAL) << "Check failed: irls_weights.size() == flow_feature_list->feature_size() ("
               << irls_weights.size() << " vs. " << flow_feature_list->feature_size() << ")";
  }
  for (int i = 0; i < flow_feature_list->feature_size(); ++i) {
    flow_feature_list->mutable_feature(i)->set_irls_weight(irls_weights[i]);
  }
}

int CountIgnoredRegionFlowFeatures(const RegionFlowFeatureList& list, float threshold) {
  int count = 0;
  for (const RegionFlowFeature& feature : list.feature()) {
    // The comparison is inclusive, so a threshold of 0 counts the features whose weight is exactly
    // zero.
    if (feature.irls_weight() <= threshold) ++count;
  }
  return count;
}

void TransformRegionFlowFeatureList(const LinearSimilarityModel& model,
                                    RegionFlowFeatureList* list) {
  for (RegionFlowFeature& feature : *list->mutable_feature()) {
    // Both end points are mapped before any setter runs, because the match location is derived
    // from x, y, dx and dy. With scale 2 and offset 10, x = 3 and dx = 1 map to 16 and 18, so dx
    // becomes 2 and the offset cancels out of the flow.
    const Vector2_f p = LinearSimilarityAdapter::TransformPoint(model, FeatureLocation(feature));
    const Vector2_f q =
        LinearSimilarityAdapter::TransformPoint(model, FeatureMatchLocation(feature));
    feature.set_x(p.x);
    feature.set_y(p.y);
    feature.set_dx(q.x - p.x);
    feature.set_dy(q.y - p.y);
  }
}

// The frame size fields stay in pixels, so a second call would scale the list again. In a 640 ×
// 480 frame the diagonal is 800, and x = 400 becomes 0.5.
void NormalizeRegionFlowFeatureList(RegionFlowFeatureList* list) {
  TransformRegionFlowFeatureList(
      DiagonalNormalization(static_cast<float>(list->frame_width()),
                            static_cast<float>(list->frame_height())),
      list);
}

void CopyToEmptyFeatureList(RegionFlowFeatureList* src, RegionFlowFeatureList* dst) {
  CHECK(src != nullptr);
  CHECK(dst != nullptr);
  RegionFlowFeatureList empty_list;
  // The features are parked in a temporary list so that the assignment copies only the other
  // fields, then they are swapped back. `src` is briefly without features, which is why it is not
  // const and must not be read by another thread during the call.
  empty_list.mutable_feature()->Swap(src->mutable_feature());
  *dst = *src;
  empty_list.mutable_feature()->Swap(src->mutable_feature());
  CHECK_EQ(0, empty_list.feature_size());
}

void IntersectRegionFlowFeatureList(const RegionFlowFeatureList& to,
                                    const LocationFunction& to_location,
                                    RegionFlowFeatureList* from, RegionFlowFeatureList* result,
                                    std::vector<int>* source_indices) {
  CHECK(from != nullptr);
  CHECK(result != nullptr);
  CHECK(from->long_tracks()) << "Intersection only works for long features";
  CHECK(to.long_tracks()) << "Intersection only works for long features";
  std::unordered_map<int, const RegionFlowFeature*> by_track;
  // If a track id occurs more than once in `to`, the last feature wins. The map points into `to`
  // and is used only within this call.
  for (const RegionFlowFeature& feature : to.feature()) by_track[feature.track_id()] = &feature;
  CopyToEmptyFeatureList(from, result);
  result->mutable_feature()->Reserve(from->feature_size());
  for (int i = 0; i < from->feature_size(); ++i) {
    const RegionFlowFeature& feature = from->feature(i);
    const auto match = by_track.find(feature.track_id());
    if (match == by_track.end()) continue;
    RegionFlowFeature* copy = result->add_feature();
    *copy = feature;
    const Vector2_f target = to_location(*match->second);
    // Flow runs from the feature's own location to the matched one: x = 10 with a target at 14
    // gives dx = 4. The other copied fields, including the weight, stay those of `from`.
    copy->set_dx(target.x - feature.x());
    copy->set_dy(target.y - feature.y());
    // Indices are appended, and the vector is not cleared first.
    if (source_indices != nullptr) source_indices->push_back(i);
  }
}

void TrackLengthStatistics::AddFeatures(const RegionFlowFeatureList& list) {
  // A rejected list does not advance the frame counter either.
  if (!list.long_tracks()) {
    LOG(ERROR) << "Passed feature list was not computed with long tracks. ";
    return;
  }
  for (const RegionFlowFeature& feature : list.feature()) {
    if (feature.irls_weight() == 0 || feature.track_id() < 0) continue;
    // emplace inserts a count of 1 with the current frame only for a new id. For a known id it
    // leaves the entry alone, so the first frame is preserved and just the count grows. Each
    // occurrence adds one, so an id should appear at most once per list.
    auto inserted = tracks_.emplace(feature.track_id(), std::make_pair(1, frame_));
    if (!inserted.second) ++inserted.first->second.first;
  }
  ++frame_;
}

int TrackLengthStatistics::TrackLength(const RegionFlowFeature& feature) const {
  const auto track = tracks_.find(feature.track_id());
  return track == tracks_.end() ? 0 : track->second.first;
}

int TrackLengthStatistics::TrackLengthAtPercentile(float fraction) const {
  if (tracks_.empty()) return 0;
  std::vector<int> counts;
  counts.reserve(tracks_.size());
  for (const auto& track : tracks_) counts.push_back(track.second.first);
  // For lengths 1, 2, 5 and 9, a fraction of 0.5 gives position 2 and thus length 5.
  const float position = counts.size() * fraction;
  const int last = static_cast<int>(counts.size()) - 1;
  // Clamped: a fraction outside [0, 1) selects the shortest or longest track.
  const int index = !(position > 0) ? 0 : position >= last ? last : static_cast<int>(position);
  // Only the element at `index` has to be in its sorted place, so a full sort is not needed.
  std::nth_element(counts.begin(), counts.begin() + index, counts.end());
  return counts[index];
}

void ComputeGridTaps(int grid_width, int grid_height, int radius,
                     std::vector<std::vector<int>>* taps) {
  CHECK(taps);
  taps->clear();
  taps->resize(static_cast<size_t>(grid_width) * grid_height);
  for (int y = 0; y < grid_height; ++y) {
    for (int x = 0; x < grid_width; ++x) {
      // Cells are numbered row by row, as in BuildFeatureGrid, so a tap can index a FeatureGrid
      // directly. In a 3 × 3 grid with radius 1, cell 0 gets 0, 1, 3 and 4, and cell 4 gets all
      // nine, itself included.
      std::vector<int>& cell = (*taps)[y * grid_width + x];
      cell.reserve((2 * radius + 1) * (2 * radius + 1));
      for (int row = std::max(y - radius, 0); row <= std::min(y + radius, grid_height - 1); ++row) {
        for (int col = std::max(x - radius, 0); col <= std::min(x + radius, grid_width - 1);
             ++col) {
          cell.push_back(row * grid_width + col);
        }
      }
    }
  }
}

void BuildFeatureGrid(float width, float height, float grid_resolution,
                      const std::vector<RegionFlowFeatureView>& feature_views,
                      const LocationFunction& location,
                      std::vector<std::vector<int>>* feature_taps_3,
                      std::vector<std::vector<int>>* feature_taps_5, Vector2_i* grid_size,
                      std::vector<FeatureGrid>* feature_grids) {
  CHECK(feature_grids);
  CHECK_GT(grid_resolution, 0.0f);
  // Rounding up gives a partly covered last column or row its own cell: 640 × 480 at resolution
  // 100 makes 7 × 5 cells.
  const int grid_width = static_cast<int>(std::ceil(width / grid_resolution));
  const int grid_height = static_cast<int>(std::ceil(height / grid_resolution));
  // An empty grid has no cell to put a feature in.
  CHECK(grid_width > 0 && grid_height > 0) << "A feature grid needs a frame of positive size.";
  const float r = 1.0f / grid_resolution;
  feature_grids->resize(feature_views.size());
  for (size_t v = 0; v < feature_views.size(); ++v) {
    FeatureGrid& grid = (*feature_grids)[v];
    grid.resize(static_cast<size_t>(grid_width) * grid_height);
    for (RegionFlowFeature* feature : feature_views[v]) {
      const Vector2_f p = location(*feature);
      // In that 7 × 5 grid, a feature at (650, 120) is clamped to column 6 and falls in row 1, so
      // it goes to cell 6 + 1 · 7 = 13.
      grid[CellIndex(p.x, r, grid_width) + CellIndex(p.y, r, grid_height) * grid_width]
          .push_back(feature);
    }
  }
  // Radius 1 gives 3 × 3 neighbourhoods and radius 2 gives 5 × 5. They depend only on the grid
  // size, so one set serves every view.
  if (feature_taps_3 != nullptr) ComputeGridTaps(grid_width, grid_height, 1, feature_taps_3);
  if (feature_taps_5 != nullptr) ComputeGridTaps(grid_width, grid_height, 2, feature_taps_5);
  if (grid_size != nullptr) *grid_size = {grid_width, grid_height};
}

void InitializeIrlsWeightsByModel(const LinearSimilarityModel& model, float squared_bound,
                                  RegionFlowFeatureList* flow_feature_list) {
  CHECK(flow_feature_list != nullptr);
  for (RegionFlowFeature& feature : *flow_feature_list->mutable_feature()) {
    if (feature.irls_weight() == 0) continue;
    const Vector2_f mapped =
        LinearSimilarityAdapter::TransformPoint(model, FeatureLocation(feature));
    const Vector2_f match = FeatureMatchLocation(feature);
    const float rx = mapped.x - match.x;
    const float ry = mapped.y - match.y;
    // The negated comparison also sends a NaN residual to the low weight. A mapped point (10, 10)
    // with its match at (13, 14) has squared residual 25, so it drops at a bound of 25 and keeps
    // its weight at 26. The replacement is tiny but not zero, so the feature is not taken for a
    // left-out one.
    if (!(rx * rx + ry * ry < squared_bound)) feature.set_irls_weight(1e-10f);
  }
}

void ScaleSalientPoint(float scale_x, float scale_y, SalientPoint* point) {
  point->set_x(point->x() * scale_x);
  point->set_y(point->y() * scale_y);
  const float t = point->angle();
  const float major = point->major_axis();
  const float minor = point->minor_axis();
  // Each axis is scaled as a vector and measured again, since unequal scales stretch it according
  // to its direction. At angle 0 with axes 2 and 1, scales 3 and 5 give axes 6 and 5.
  const Vector2_f major_vector{std::cos(t) * major * scale_x, std::sin(t) * major * scale_y};
  // Signs are dropped here because only the length of this vector is used.
  const Vector2_f minor_vector{std::sin(t) * minor * scale_x, std::cos(t) * minor * scale_y};
  point->set_major_axis(std::hypot(major_vector.x, major_vector.y));
  point->set_minor_axis(std::hypot(minor_vector.x, minor_vector.y));
  float angle = std::atan2(major_vector.y, major_vector.x);
  // An axis has no front or back, so adding half a turn describes the same ellipse and keeps the
  // angle from being negative.
  if (angle < 0) angle += static_cast<float>(M_PI);
  point->set_angle(angle);
}

// A false result does not always mean placeholder outputs: a determinant below 4 yields unit axes
// and angle 0, but a smaller eigenvalue under 1.5 still leaves the computed ellipse in place. For
// a = 5, b = 2, c = 2 the determinant is 6 and the eigenvalues are 1 and 6, so the axes are about
// 2.45 and 1, the angle is atan2(2, 4) ≈ 0.46, and the result is false.
bool EllipseFromCovariance(float a, float b, float c, Vector2_f* axis_magnitude, float* angle) {
  CHECK(axis_magnitude != nullptr);
  CHECK(angle != nullptr);
  const float det = a * c - b * b;
  if (det < 4) {
    *axis_magnitude = {1, 1};
    *angle = 0;
    return false;
  }
  const float half_trace = (a + c) / 2;
  // The radicand equals ((a − c) / 2)² + b² and cannot be negative in exact arithmetic; the max
  // guards against rounding that would make the root NaN.
  const float r = std::sqrt(std::max(0.0f, (a + c) * (a + c) / 4 - det));
  float l1 = half_trace - r;
  float l2 = half_trace + r;
  Vector2_f v1, v2;
  if (std::fabs(static_cast<double>(b)) < 1e-6) {
    v2 = {1, 0};
    v1 = {0, 1};
  } else {
    // For an eigenvalue l, the second matrix row gives the direction (l − c, b). It needs b to be
    // non-zero, otherwise the length divided by here could be 0.
    const float n1 = std::hypot(l1 - c, b);
    const float n2 = std::hypot(l2 - c, b);
    v1 = {(l1 - c) / n1, b / n1};
    v2 = {(l2 - c) / n2, b / n2};
  }
  l1 = std::fabs(l1);
  l2 = std::fabs(l2);
  const bool second_major = l2 >= l1;
  const float major = second_major ? l2 : l1;
  const float minor = second_major ? l1 : l2;
  const Vector2_f major_vector = second_major ? v2 : v1;
  *axis_magnitude = {std::sqrt(major), std::sqrt(minor)};
  *angle = std::atan2(major_vector.y, major_vector.x);
  return minor >= 1.5f;
}

}  // namespace stabilization
}  // namespace video
