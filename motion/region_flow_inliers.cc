// Region inlier selection of block-based flow: per region, up to max_clusters_per_cell
// clusters of similar flow found by seeded random hypotheses.
#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>

#include "base/logging.h"
#include "motion/region_flow_computation.h"
#include "motion/util/parallel_invoker.h"
#include "motion/util/seeded_random.h"

namespace video {
namespace stabilization {
namespace {

// All features of one frame pair live in one vector, so pointer order is their position
// in it: a fixed order that makes runs repeat.
bool ByPosition(const TrackedFeature* a, const TrackedFeature* b) {
  return std::less<const TrackedFeature*>()(a, b);
}

// Runs the inlier search for a range of grids. Each index writes to its own output list and the
// search keeps its random generator local, so threads need no lock and their scheduling does not
// change the result. The pointers are borrowed and must outlive the parallel loop.
class BlockBasedFlowInvoker {
 public:
  BlockBasedFlowInvoker(const std::vector<RegionFeatureMap>* maps,
                        std::vector<TrackedFeatureView>* inliers,
                        const RegionFlowComputation* flow)
      : maps_(maps), inliers_(inliers), flow_(flow) {}
  void operator()(const IndexRange& range) const {
    for (unsigned i = range.begin(); i < range.end(); ++i) {
      (*inliers_)[i].reserve((*maps_)[i].size());
      flow_->DetermineRegionFlowInliers((*maps_)[i], &(*inliers_)[i]);
    }
  }

 private:
  const std::vector<RegionFeatureMap>* maps_;
  std::vector<TrackedFeatureView>* inliers_;
  const RegionFlowComputation* flow_;
};

}  // namespace

// The minimum is a fraction of the mean region size, empty regions included, but not below
// min_block_inliers. With 1000 features in 50 regions the mean is 20, and a fraction of 0.25 asks
// for 5. An empty map is fatal because the mean would divide by zero.
int RegionFlowComputation::ComputeMinRegionInliers(const RegionFeatureMap& map) const {
  if (map.empty()) {
    LOG(FATAL) << "Check failed: !region_feature_map.empty() "
               << "Empty grid passed. Check input dimensions";
  }
  size_t total = 0;
  for (const TrackedFeatureView& region : map) total += region.size();
  return std::max(options_.min_block_inliers(),
                  static_cast<int>(options_.min_cell_fill_fraction() * total / map.size()));
}

void RegionFlowComputation::DetermineRegionFlowInliers(const RegionFeatureMap& map,
                                                       TrackedFeatureView* inliers) const {
  CHECK(inliers);
  inliers->clear();
  const float base_radius =
      std::max(options_.min_inlier_threshold(),
               static_cast<float>(std::hypot(input_width_, input_height_)) *
                   options_.inlier_threshold_fraction());
  // ComputeBlockBasedFlow has already cleared sparse regions, so this minimum can be lower than
  // the one it used there.
  const int min_inliers = ComputeMinRegionInliers(map);
  SeededRandom random;
  for (const TrackedFeatureView& region : map) {
    if (region.empty()) continue;
    int passes = options_.max_clusters_per_cell();
    TrackedFeatureView working = region;
    // The set difference below needs position order. Candidates are collected in the order of the
    // working list, so clusters inherit it. A single pass removes nothing and skips the sort.
    if (passes >= 2) std::sort(working.begin(), working.end(), ByPosition);
    // Based on the full region, not on what earlier passes left: a region of 60 needs at least 12
    // features remaining for another pass.
    const int required = std::max(min_inliers, static_cast<int>(region.size()) / 5);
    size_t previous = 0;
    TrackedFeatureView best;
    TrackedFeatureView candidate;
    while (static_cast<int>(working.size()) >= required && passes >= 1) {
      const bool more_passes = passes >= 2;
      --passes;
      best.clear();
      for (int it = 0; it < options_.block_ransac_iterations(); ++it) {
        const TrackedFeature* hypothesis =
            working[random.UniformInt(0, static_cast<int>(working.size()) - 1)];
        const float dx = hypothesis->flow.x;
        const float dy = hypothesis->flow.y;
        // The tolerance grows with the motion. A flow of (30, 40) has length 50, so a relative
        // threshold of 0.1 allows 5 pixels, which replaces a base radius of 2.
        const float relative = options_.relative_inlier_threshold() * std::hypot(dx, dy);
        const float r2 = std::max(relative * relative, base_radius * base_radius);
        candidate.clear();
        for (TrackedFeature* f : working) {
          const float ex = f->flow.x - dx;
          const float ey = f->flow.y - dy;
          if (ex * ex + ey * ey < r2) candidate.push_back(f);
        }
        // On a tie the later hypothesis wins. Swapping also hands the old buffer back to candidate
        // for reuse.
        if (candidate.size() >= best.size()) best.swap(candidate);
      }
      // A further cluster must reach half the size of the one before it: after 40 inliers, 19 end
      // the search for this region and 20 are kept.
      if (best.size() < std::max<size_t>(options_.min_block_inliers(), previous / 2)) break;
      previous = best.size();
      inliers->insert(inliers->end(), best.begin(), best.end());
      if (more_passes) {
        // Removing the accepted cluster keeps a feature from being counted twice within its region
        // and lets the next pass find a different motion.
        TrackedFeatureView rest;
        rest.reserve(working.size() - best.size());
        std::set_difference(working.begin(), working.end(), best.begin(), best.end(),
                            std::back_inserter(rest), ByPosition);
        working.swap(rest);
      }
    }
  }
}

void RegionFlowComputation::DetermineBlockInliers(const std::vector<RegionFeatureMap>& maps,
                                                  std::vector<TrackedFeatureView>* inliers) const {
  CHECK(inliers != nullptr);
  // All lists exist before the threads start, so the outer vector does not move while they fill
  // their slots.
  inliers->assign(maps.size(), TrackedFeatureView());
  if (maps.size() == 1) {
    DetermineRegionFlowInliers(maps[0], &(*inliers)[0]);
    return;
  }
  ParallelFor(0, static_cast<unsigned>(maps.size()), 1,
              BlockBasedFlowInvoker(&maps, inliers, this));
}

// Merges one grid's inliers into a list that must be sorted by position and free of duplicates,
// and keeps it so. The first vote resets the weight to 1 and then adds 1, so a feature found in
// three grids ends with weight 4.
void AccumulateInlierVotes(const TrackedFeatureView& inliers, TrackedFeatureView* voted) {
  CHECK(voted != nullptr);
  for (TrackedFeature* feature : inliers) {
    auto it = std::lower_bound(voted->begin(), voted->end(), feature, ByPosition);
    if (it == voted->end() || *it != feature) {
      voted->insert(it, feature);
      feature->irls_weight = 1.0f;
    }
    feature->irls_weight += 1.0f;
  }
}

}  // namespace stabilization
}  // namespace video

namespace video {
namespace stabilization {

// Lists n * n shifted grids for each block level, so that motion split by a block border in one
// grid can fall inside a block of another.
std::vector<BlockGridOffset> RegionFlowComputation::BlockGridOffsets() const {
  std::vector<BlockGridOffset> grids;
  // Fewer than one shift means unshifted grids only; the offsets would divide by zero.
  const int n = std::max(options_.block_grid_shifts(), 1);
  int bw = block_width_;
  int bh = block_height_;
  for (int level = 0; level < block_levels_; ++level) {
    for (int i = 0; i < n; ++i) {
      // The shifts spread evenly over a block: for a height of 64 and n = 4 they are 0, 48, 32 and
      // 16.
      const int oy = i == 0 ? 0 : bh - (i * bh) / n;
      for (int j = 0; j < n; ++j) {
        const int ox = j == 0 ? 0 : bw - (j * bw) / n;
        grids.push_back({bw, bh, ox, oy});
      }
    }
    // Halving rounds up, so 45 becomes 23 and a positive block size does not shrink to 0.
    bw = (bw + 1) / 2;
    bh = (bh + 1) / 2;
  }
  return grids;
}

// Results are merged into inliers without clearing it, so it should arrive empty or sorted by
// position. It receives pointers into features, which become invalid if that vector reallocates.
void RegionFlowComputation::ComputeBlockBasedFlow(TrackedFeatureList* features,
                                                  TrackedFeatureView* inliers) const {
  CHECK(features != nullptr);
  CHECK(inliers != nullptr);
  inliers->reserve(features->size());
  const float diagonal = std::hypot(static_cast<float>(input_width_),
                                    static_cast<float>(input_height_));
  float cap = options_.max_motion_fraction() * diagonal;
  // Squared once here so that flow lengths can be compared without square roots.
  cap *= cap;
  const float k = options_.median_motion_cap_scale();
  if (k > 0 && !features->empty()) {
    std::vector<float> squared;
    squared.reserve(features->size());
    for (const TrackedFeature& f : *features) {
      squared.push_back(f.flow.x * f.flow.x + f.flow.y * f.flow.y);
    }
    auto middle = squared.begin() + squared.size() / 2;
    std::nth_element(squared.begin(), middle, squared.end());
    // The median is squared as well: a median motion of 10 pixels and k = 3 give 9 * 100 = 900,
    // which drops flows of 30 pixels or more. At a median of one pixel or less the cap stays as it
    // was, or nearly still scenes would lose moderate motion.
    if (*middle > 1) cap = std::min(cap, k * k * *middle);
  }
  TrackedFeatureView candidates;
  for (TrackedFeature& f : *features) {
    if (f.flow.x * f.flow.x + f.flow.y * f.flow.y < cap) {
      f.vote_count = 0;
      candidates.push_back(&f);
    }
  }

  const std::vector<BlockGridOffset> grids = BlockGridOffsets();
  std::vector<RegionFeatureMap> maps(grids.size());
  for (size_t g = 0; g < grids.size(); ++g) {
    const BlockGridOffset& grid = grids[g];
    const float inv_w = 1.0f / grid.block_width;
    const float inv_h = 1.0f / grid.block_height;
    // The shift enlarges the area to cover: 640 pixels plus an offset of 48 need 688 / 64 = 10.75,
    // hence 11 columns.
    const int cols = static_cast<int>(std::ceil((input_width_ + grid.offset_x) * inv_w));
    const int rows = static_cast<int>(std::ceil((input_height_ + grid.offset_y) * inv_h));
    RegionFeatureMap& map = maps[g];
    map.resize(static_cast<size_t>(std::max(cols, 0)) * std::max(rows, 0));
    for (TrackedFeature* f : candidates) {
      // Rounds to a pixel and applies the shift. At offset 48, x = 20.3 becomes 68 and falls in
      // column 1 of 64-pixel blocks, while the unshifted grid puts it in column 0.
      const float sx = std::trunc(f->point.x + 0.5f + grid.offset_x);
      const float sy = std::trunc(f->point.y + 0.5f + grid.offset_y);
      // A position off the grid (or NaN) joins no region.
      if (!(sx >= 0 && sy >= 0)) continue;
      const float cx = std::trunc(sx * inv_w);
      const float cy = std::trunc(sy * inv_h);
      // Tested while still floating point, because converting an out-of-range value to int is
      // undefined.
      if (!(cx < cols && cy < rows)) continue;
      map[static_cast<int>(cy) * cols + static_cast<int>(cx)].push_back(f);
    }
    if (map.empty()) continue;
    const int threshold = ComputeMinRegionInliers(map);
    for (TrackedFeatureView& region : map) {
      if (static_cast<int>(region.size()) < threshold) {
        // The emptied region keeps its slot, so the map's size still counts it when the minimum is
        // computed again.
        region.clear();
        continue;
      }
      // Counts the grids in which the feature sits in a well-filled region, whether or not it
      // later becomes an inlier there.
      for (TrackedFeature* f : region) ++f->vote_count;
    }
  }
  // A grid without regions has nothing to search (and its minimum is undefined).
  maps.erase(std::remove_if(maps.begin(), maps.end(),
                            [](const RegionFeatureMap& map) { return map.empty(); }),
             maps.end());
  if (maps.empty()) return;
  std::vector<TrackedFeatureView> per_map;
  DetermineBlockInliers(maps, &per_map);
  // Merging runs on one thread after the parallel search, because the grids share the same
  // features and their weights.
  for (const TrackedFeatureView& list : per_map) AccumulateInlierVotes(list, inliers);
}

}  // namespace stabilization
}  // namespace video
