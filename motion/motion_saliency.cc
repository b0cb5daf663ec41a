/*
 * Turns per-feature IRLS weights into foreground weights, groups the weighted feature positions by
 * mean shift and publishes the strongest groups as ellipses. DetectSalientPoints drops weak
 * features and hands pixel positions to FindSalientPoints, which takes its modes from
 * FindLocationModes and scales them by the frame size. SelectSupportedPoints and
 * FilterSalientPointsOverTime work on a window of such frames; both take their input from
 * unmodified points while they build the result, so the order of frames and points does not
 * influence it. The class keeps only its options and the frame size between calls.
 */
#include "motion/motion_saliency.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/logging.h"
#include "motion/camera_motion.h"
#include "motion/motion_models.h"
#include "motion/region_flow.h"

namespace video {
namespace stabilization {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kKernelTableSize = 1024;
constexpr int kMaxMeanShiftSteps = 100;
constexpr double kMinLocationWeight = 1e-6;

// The Gaussian of band width `bw` tabulated over distances 0 … 2√2 · 1.01 · resolution,
// looked up by truncated distance (clamped to the last entry).
class KernelTable {
 public:
  KernelTable(float bw, float grid_resolution) {
    const float span = static_cast<float>(2.8284271247461903 * 1.0099999904632568);
    // 2√2 cells is the largest distance between points in two touching cells, and the factor 1.01
    // adds a little reserve. At the resolution of 1.5 · bw used below, the table reaches about 4.3
    // · bw.
    step_ = span * grid_resolution / kKernelTableSize;
    inverse_step_ = 1.0f / step_;
    for (int i = 0; i < kKernelTableSize; ++i) {
      const float d = i * step_;
      values_[i] = std::exp(-(d * d) / (2 * bw * bw));
    }
  }
  float At(float distance) const {
    const float scaled = distance * inverse_step_;
    // The comparison happens in float, before the cast, so a distance too large for an int is
    // never converted. Past the table the last entry is returned, which is small (about 1e-4 at a
    // resolution of 1.5 · bw) but not 0.
    const int index = scaled >= kKernelTableSize - 1 ? kKernelTableSize - 1
                                                     : static_cast<int>(scaled);
    return values_[std::max(index, 0)];
  }

 private:
  float step_ = 0;
  float inverse_step_ = 0;
  float values_[kKernelTableSize];
};

// The end of one location's mean shift path: x, y and cell describe where it converged, weight and
// index the location it started from.
struct ConvergenceRecord {
  float x = 0;
  float y = 0;
  float weight = 0;
  int index = 0;  // into the kept locations; −1 once merged
  int cell = 0;
};

int CellOf(float v, float inverse_resolution, int cells) {
  const int c = static_cast<int>(v * inverse_resolution);
  // The clamp keeps a coordinate on or just past the frame border inside the grid, so the result
  // can index the taps.
  return std::min(std::max(c, 0), cells - 1);
}

// An angle brought within π / 2 of `reference` by a half turn.
float AlignAngle(float angle, float reference) {
  if (std::fabs(angle - reference) <= kPi / 2) return angle;
  // An ellipse looks the same after a half turn, so only the nearer of the two equivalent angles
  // may enter an average. With reference 0.1 and angle 3.0 the result is 3.0 − π ≈ −0.14; it can
  // leave [0, π], and the caller wraps the average back.
  return reference > kPi / 2 ? angle + static_cast<float>(kPi) : angle - static_cast<float>(kPi);
}

}  // namespace

void ComputeForegroundWeights(const RegionFlowFeatureList& feature_list,
                              float foreground_threshold, float foreground_exponent,
                              const CameraMotion* camera_motion, std::vector<float>* weights) {
  CHECK(weights != nullptr);
  weights->clear();
  CHECK(foreground_threshold > 0.0f);
  if (camera_motion != nullptr) {
    // Low coverage lowers the threshold, so fewer features count as foreground: 0.5 at coverage
    // 0.4 becomes 0.2, and an IRLS weight of 0.1 then gives a base of 0.5 instead of 0.8. The
    // floor keeps the threshold above 0 for the division below.
    foreground_threshold *= std::max(0.0001f, InlierCoverageOf(*camera_motion, false));
  }
  const float inverse_threshold = 1.0f / foreground_threshold;
  const bool linear = std::fabs(foreground_exponent - 1.0f) < 0.001f;
  weights->reserve(feature_list.feature_size());
  for (const RegionFlowFeature& feature : feature_list.feature()) {
    const float w = feature.irls_weight();
    // A weight of exactly 0 stays 0 and so remains distinct from the 0.0001 floor, which a feature
    // at or above the threshold receives.
    if (w == 0) {
      weights->push_back(0);
      continue;
    }
    const float base = std::max(0.0f, 1.0f - w * inverse_threshold);
    weights->push_back(
        std::max(0.0001f, linear ? base : std::pow(base, foreground_exponent)));
  }
  if (feature_list.feature_size() != static_cast<int>(weights->size())) {
    LOG(FATAL) << "Check failed: feature_list.feature_size() == weights->size() ";
  }
}

MotionSaliency::MotionSaliency(const MotionSaliencyOptions& options, int frame_width,
                               int frame_height)
    : options_(options), frame_width_(frame_width), frame_height_(frame_height) {}

void MotionSaliency::DetectSalientPoints(const RegionFlowFeatureList& feature_list,
                                         const std::vector<float>* irls_weights,
                                         SalientPointFrame* salient_frame) const {
  CHECK(salient_frame);
  CHECK(frame_width_ == feature_list.frame_width());
  CHECK(frame_height_ == feature_list.frame_height());
  if (irls_weights != nullptr) {
    // Written out: the text compares the two counts without a cast.
    if (feature_list.feature_size() != static_cast<int>(irls_weights->size())) {
      LOG(FATAL) << "Check failed: feature_list.feature_size() == irls_weights->size() ";
    }
  }
  const int n = feature_list.feature_size();
  // With no features, salient_frame stays as it was; this also protects the read of element 0
  // below.
  if (n == 0) return;
  auto weight_of = [&](int i) {
    return irls_weights != nullptr ? (*irls_weights)[i] : feature_list.feature(i).irls_weight();
  };
  float max_weight = weight_of(0);
  for (int i = 1; i < n; ++i) max_weight = std::max(max_weight, weight_of(i));
  if (max_weight < 0.01f) return;
  std::vector<WeightedLocation> locations;
  for (int i = 0; i < n; ++i) {
    const float w = weight_of(i);
    // The cut is relative to the strongest feature: with a maximum of 0.8, weights below 0.008 are
    // dropped. Features at the 0.0001 floor of ComputeForegroundWeights therefore fall away once
    // the maximum exceeds 0.01.
    if (w >= 0.01f * max_weight) {
      locations.push_back({feature_list.feature(i).x(), feature_list.feature(i).y(), w});
    }
  }
  FindSalientPoints(locations, salient_frame);
}

void MotionSaliency::FindSalientPoints(const std::vector<WeightedLocation>& locations,
                                       SalientPointFrame* salient_frame) const {
  CHECK(salient_frame);
  std::vector<LocationMode> modes;
  FindLocationModes(&locations, &modes);
  // The modes arrive strongest first, so taking a prefix keeps the heaviest ones.
  const int count = std::min<int>(options_.max_salient_points(), modes.size());
  for (int i = 0; i < count; ++i) {
    const LocationMode& mode = modes[i];
    SalientPoint* point = salient_frame->add_point();
    point->set_x(mode.x);
    point->set_y(mode.y);
    point->set_major_axis(mode.major_axis);
    point->set_minor_axis(mode.minor_axis);
    point->set_angle(mode.angle);
    point->set_weight(mode.weight * options_.salient_weight_scale());
    point->set_aux_1(options_.point_aux_1());
    point->set_aux_2(options_.point_aux_2());
    point->set_aux_3(options_.point_aux_3());
    point->set_aux_4(options_.point_aux_4());
    // Must follow the setters: position and axes are still in pixels up to here.
    ScaleSalientPoint(1.0f / frame_width_, 1.0f / frame_height_, point);
  }
}

void MotionSaliency::FindLocationModes(const std::vector<WeightedLocation>* locations,
                                       std::vector<LocationMode>* modes) const {
  CHECK(modes);
  CHECK(locations);
  if (locations->empty()) return;
  // The bandwidth option is a fraction of the frame diagonal. For a 300 × 400 frame and 0.1 it
  // gives 50 pixels, and the grid cells below are then 75 pixels wide.
  const float bw = static_cast<float>(options_.mode_bandwidth() *
                                      std::hypot(static_cast<double>(frame_width_), static_cast<double>(frame_height_)));
  // Kept locations as features, so the shared grid builder can place them; track_id holds
  // the index into `kept`.
  std::vector<WeightedLocation> kept;
  for (const WeightedLocation& l : *locations) {
    // Both tests are written as negated conditions so that a NaN weight or coordinate is rejected
    // too.
    if (!(static_cast<double>(l.weight) > kMinLocationWeight)) continue;
    if (!(l.x >= 0 && l.x < frame_width_ && l.y >= 0 && l.y < frame_height_)) continue;
    kept.push_back(l);
  }
  if (kept.empty()) return;
  // Sized once and not resized afterwards: the view and the grid point into this vector, and
  // index_of recovers the position in `kept` from the pointer offset.
  std::vector<RegionFlowFeature> as_features(kept.size());
  RegionFlowFeatureView view;
  for (size_t i = 0; i < kept.size(); ++i) {
    as_features[i].set_x(kept[i].x);
    as_features[i].set_y(kept[i].y);
    view.push_back(&as_features[i]);
  }
  const float grid_resolution = 1.5f * bw;
  CHECK(grid_resolution > 0.0f);
  std::vector<FeatureGrid> feature_grids;
  std::vector<std::vector<int>> taps;
  Vector2_i grid_size;
  BuildFeatureGrid(frame_width_, frame_height_, grid_resolution, {view}, FeatureLocation,
                   &taps, nullptr, &grid_size, &feature_grids);
  CHECK(1 == feature_grids.size());
  const FeatureGrid& grid = feature_grids[0];
  const KernelTable kernel(bw, grid_resolution);
  const float inverse_resolution = 1.0f / grid_resolution;
  auto cell_of = [&](float x, float y) {
    return CellOf(x, inverse_resolution, grid_size.x) +
           CellOf(y, inverse_resolution, grid_size.y) * grid_size.x;
  };
  auto index_of = [&](const RegionFlowFeature* f) {
    return static_cast<int>(f - as_features.data());
  };

  // Compared with a squared distance, so the ascent stops once a step is shorter than a thousandth
  // of the bandwidth, 0.05 pixels for a bandwidth of 50.
  const float convergence = bw * bw * 1e-6f;
  std::vector<ConvergenceRecord> records(kept.size());
  std::vector<std::vector<int>> cell_records(grid.size());
  // Each location climbs independently to a nearby density peak. The kept locations themselves do
  // not move, so no path influences another.
  for (size_t i = 0; i < kept.size(); ++i) {
    float px = kept[i].x;
    float py = kept[i].y;
    for (int step = 0; step < kMaxMeanShiftSteps; ++step) {
      double sum_w = 0, sum_x = 0, sum_y = 0;
      // The cell is looked up again at every step because the point may have moved into another
      // one.
      for (int cell : taps[cell_of(px, py)]) {
        for (const RegionFlowFeature* f : grid[cell]) {
          const WeightedLocation& l = kept[index_of(f)];
          const float w = kernel.At(std::hypot(l.x - px, l.y - py)) * l.weight;
          sum_w += w;
          sum_x += w * l.x;
          sum_y += w * l.y;
        }
      }
      // Avoids dividing by zero; the point keeps its last position and is still recorded.
      if (!(sum_w > 0)) {
        LOG(WARNING) << "No features found in band_width radius, "
                     << "should not happen. ";
        break;
      }
      const float nx = static_cast<float>(sum_x / sum_w);
      const float ny = static_cast<float>(sum_y / sum_w);
      const float moved = (nx - px) * (nx - px) + (ny - py) * (ny - py);
      px = nx;
      py = ny;
      if (moved < convergence) break;
    }
    // Filed under the cell of the converged position, since merging compares end points, not
    // starting points.
    records[i] = {px, py, kept[i].weight, static_cast<int>(i), cell_of(px, py)};
    cell_records[records[i].cell].push_back(static_cast<int>(i));
  }

  std::vector<int> order(records.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  // The heaviest records become seeds first and absorb their neighbours before lighter ones can
  // start a mode of their own.
  std::sort(order.begin(), order.end(),
            [&](int a, int b) { return records[a].weight > records[b].weight; });

  for (int seed : order) {
    ConvergenceRecord& s = records[seed];
    if (s.index == -1) continue;
    double total = 0, cx = 0, cy = 0, lx = 0, ly = 0, lxx = 0, lxy = 0, lyy = 0;
    // The centre is averaged from converged positions (cx, cy), while the spread uses the original
    // locations (lx to lyy), because the converged ones nearly coincide.
    auto accumulate = [&](const ConvergenceRecord& r, double v) {
      const WeightedLocation& l = kept[r.index];
      total += v;
      cx += v * r.x;
      cy += v * r.y;
      lx += v * l.x;
      ly += v * l.y;
      lxx += v * l.x * l.x;
      lxy += v * l.x * l.y;
      lyy += v * l.y * l.y;
    };
    accumulate(s, s.weight);
    // Only after accumulate, which still needs the index. Marking the seed keeps the loop below
    // from adding it a second time.
    s.index = -1;
    for (int cell : taps[s.cell]) {
      for (int other : cell_records[cell]) {
        ConvergenceRecord& r = records[other];
        if (r.index == -1) continue;
        const float distance = std::hypot(r.x - s.x, r.y - s.y);
        if (distance > bw) continue;
        // A neighbour counts less the farther it converged from the seed, so a mode's weight can
        // be lower than the plain sum of its members.
        accumulate(r, kernel.At(distance) * r.weight);
        r.index = -1;
      }
    }
    // Members of a rejected mode stay marked as merged and cannot join or seed a later one.
    if (total < options_.min_mode_weight()) continue;
    const double mx = cx / total;
    const double my = cy / total;
    const double ex = lx / total, ey = ly / total;
    // Second moments about the mode centre rather than the locations' own mean: E[l²] − 2·m·E[l] +
    // m². Equal weights at 0 and 4 with centre 2 give 8 − 8 + 4 = 4.
    const double var_x = lxx / total - 2 * mx * ex + mx * mx;
    const double var_y = lyy / total - 2 * my * ey + my * my;
    const double cov = lxy / total - mx * ey - my * ex + mx * my;
    Vector2_f axes;
    float angle = 0;
    if (!EllipseFromCovariance(static_cast<float>(var_x), static_cast<float>(cov),
                               static_cast<float>(var_y), &axes, &angle)) {
      // Without a usable ellipse the mode is kept as a circle of radius one pixel.
      axes = {1, 1};
      angle = 0;
    }
    if (angle < 0) angle += static_cast<float>(kPi);
    CHECK(angle >= 0);
    CHECK(angle <= 3.14159265358979323846 + 1e-3);
    modes->push_back({static_cast<float>(mx), static_cast<float>(my),
                      static_cast<float>(total), axes.x, axes.y, angle});
  }
  // Needed although the seeds were sorted: a light seed with many neighbours can outweigh a
  // heavier lone one. The sort covers the whole vector, including entries the caller already had
  // in it.
  std::sort(modes->begin(), modes->end(),
            [](const LocationMode& a, const LocationMode& b) { return a.weight > b.weight; });
}

void MotionSaliency::SelectSupportedPoints(std::vector<SalientPointFrame*>* frames,
                                           bool rescale) const {
  CHECK(frames);
  float factor = 1.0f;
  if (rescale) {
    std::vector<float> all;
    for (const SalientPointFrame* frame : *frames) {
      for (const SalientPoint& p : frame->point()) all.push_back(p.weight());
    }
    if (all.empty()) return;
    std::sort(all.begin(), all.end());
    // The median is taken over all points before selection; for an even count it is the upper
    // middle one. A median of 0.5 with a weight scale of 2 gives a factor of 4.
    const float median = all[all.size() / 2];
    if (median > 0) factor = options_.salient_weight_scale() / median;
  }
  const int n = static_cast<int>(frames->size());
  const int radius = options_.inlier_frame_radius();
  const float limit = options_.inlier_spatial_radius() * options_.inlier_spatial_radius();
  // Results are collected apart so that support is counted against the complete frames, not
  // against ones already thinned out.
  std::vector<SalientPointFrame> kept(n);
  for (int i = 0; i < n; ++i) {
    for (const SalientPoint& p : (*frames)[i]->point()) {
      int support = 0;
      // At the ends of the sequence the window is cut short, not mirrored. A point finds itself at
      // distance 0, so a minimum support of 1 keeps it.
      for (int j = std::max(0, i - radius); j <= std::min(n - 1, i + radius); ++j) {
        for (const SalientPoint& q : (*frames)[j]->point()) {
          const float dx = q.x() - p.x();
          const float dy = q.y() - p.y();
          if (dx * dx + dy * dy <= limit) ++support;
        }
      }
      if (support >= options_.inlier_min_support()) {
        SalientPoint* copy = kept[i].add_point();
        *copy = p;
        copy->set_weight(p.weight() * factor);
      }
    }
  }
  for (int i = 0; i < n; ++i) (*frames)[i]->mutable_point()->Swap(kept[i].mutable_point());
}

void MotionSaliency::FilterSalientPointsOverTime(std::vector<SalientPointFrame*>* frames) const {
  CHECK(frames);
  const double sigma_t = options_.filter_temporal_sigma();
  // A sigma of 2 gives r = 3, and the outermost frames still weigh exp(−9/8) ≈ 0.32.
  const int r = static_cast<int>(std::ceil(1.5 * sigma_t));
  const int n = static_cast<int>(frames->size());
  std::vector<float> temporal(2 * r + 1);
  for (int k = -r; k <= r; ++k) {
    temporal[k + r] = static_cast<float>(std::exp(-(k * k) / (2 * sigma_t * sigma_t)));
  }
  std::vector<SalientPointFrame> extended(2 * r + n);
  for (int k = 0; k < n; ++k) extended[r + k] = *(*frames)[k];
  // Pads both ends by reflection with the border frame repeated: A B C with r = 2 becomes B A A B
  // C C B. Every frame then has a full window.
  for (int j = 0; j < r; ++j) extended[r + n + j] = extended[r + n - 1 - j];
  for (int j = 0; j < r; ++j) extended[r - 1 - j] = extended[r + j];

  const float sigma_s = options_.filter_spatial_sigma();
  // At the cutoff the spatial Gaussian has fallen to about 0.26; points farther away are ignored.
  const float cutoff = 1.65f * sigma_s;
  for (int i = 0; i < n; ++i) {
    auto* points = (*frames)[i]->mutable_point();
    for (int pi = 0; pi < points->size(); ++pi) {
      // Read from the copy because the frame's own points are overwritten in this loop.
      const SalientPoint p = extended[r + i].point(pi);  // unfiltered values
      double sums[10] = {0};
      double total = 0;
      for (int k = -r; k <= r; ++k) {
        for (const SalientPoint& q : extended[r + i + k].point()) {
          const float d = std::hypot(q.x() - p.x(), q.y() - p.y());
          if (d > cutoff) continue;
          const double w =
              temporal[k + r] * q.weight() * std::exp(-(d * d) / (2 * sigma_s * sigma_s));
          const float angle = AlignAngle(q.angle(), p.angle());
          const float values[10] = {q.x(),     q.y(),     q.major_axis(), q.minor_axis(),
                                    angle,     q.aux_1(), q.aux_2(),      q.aux_3(),
                                    q.aux_4(), q.weight()};
          for (int v = 0; v < 10; ++v) sums[v] += w * values[v];
          total += w;
        }
      }
      if (total > 0) {
        for (double& s : sums) s /= total;
      }
      SalientPoint* out = points->Mutable(pi);
      out->set_x(sums[0]);
      out->set_y(sums[1]);
      out->set_major_axis(sums[2]);
      out->set_minor_axis(sums[3]);
      float angle = static_cast<float>(sums[4]);
      // Aligned angles can average to a value outside [0, π]. Angles 0.1 and 3.0 at equal weight
      // average to about −0.02 and are stored as 3.12, whereas a plain mean of 1.55 would lie
      // almost across both.
      if (angle > kPi) angle -= static_cast<float>(kPi);
      if (angle < 0) angle += static_cast<float>(kPi);
      out->set_angle(angle);
      out->set_aux_1(sums[5]);
      out->set_aux_2(sums[6]);
      out->set_aux_3(sums[7]);
      out->set_aux_4(sums[8]);
      // The weight is averaged with itself as a factor, so strong points dominate: 1 and 3 at
      // equal closeness give (1 + 9) / 4 = 2.5.
      out->set_weight(sums[9]);
    }
  }
}

}  // namespace stabilization
}  // namespace video
