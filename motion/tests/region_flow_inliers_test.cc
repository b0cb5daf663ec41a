#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "motion/region_flow_computation.h"
#include "motion/util/parallel_invoker.h"

namespace video {
namespace stabilization {
namespace {

using Options = RegionFlowComputationOptions;

// `a` features moving by (1, 0), `b` by (12, 9), `c` scattered.
TrackedFeatureList Features(int a, int b, int c) {
  TrackedFeatureList features;
  for (int i = 0; i < a; ++i) features.emplace_back().flow = {1.0f + 0.01f * (i % 5), 0};
  for (int i = 0; i < b; ++i) features.emplace_back().flow = {12, 9.0f - 0.01f * (i % 3)};
  for (int i = 0; i < c; ++i) features.emplace_back().flow = {-30.0f * i, 40.0f + 25 * i};
  return features;
}

RegionFeatureMap OneRegion(TrackedFeatureList* features) {
  TrackedFeatureView view;
  for (TrackedFeature& f : *features) view.push_back(&f);
  return {view, {}};
}

TEST(RegionInliersTest, ClustersPerRegion) {
  struct Case {
    int a, b, c, clusters;
    size_t expected;
  };
  const Case cases[] = {
      {24, 16, 0, 2, 40},  // second cluster 16 ≥ max(3, 24 / 2)
      {30, 10, 0, 2, 30},  // second cluster 10 < 15: dropped
      {24, 16, 0, 1, 24},  // one cluster, list unsorted
      {2, 0, 0, 2, 0},     // fewer than required
      {0, 0, 6, 2, 0},     // no cluster of 3
  };
  RegionFlowComputation flow(Options(), 640, 480);
  for (const Case& c : cases) {
    Options options;
    options.set_max_clusters_per_cell(c.clusters);
    RegionFlowComputation computation(options, 640, 480);
    TrackedFeatureList features = Features(c.a, c.b, c.c);
    TrackedFeatureView inliers;
    computation.DetermineRegionFlowInliers(OneRegion(&features), &inliers);
    EXPECT_EQ(inliers.size(), c.expected) << c.a << " " << c.b << " " << c.clusters;
    std::set<TrackedFeature*> unique(inliers.begin(), inliers.end());
    EXPECT_EQ(unique.size(), inliers.size());
  }
  TrackedFeatureList forty = Features(40, 0, 0);
  EXPECT_EQ(flow.ComputeMinRegionInliers(OneRegion(&forty)), 4);  // 0.2 · 40 / 2
  EXPECT_DEATH(flow.ComputeMinRegionInliers({}), "Empty grid passed. Check input dimensions");
  EXPECT_DEATH(flow.DetermineRegionFlowInliers(OneRegion(&forty), nullptr),
               "Check failed: inliers \n");
}

TEST(RegionInliersTest, BlocksRepeatInEveryInvokerMode) {
  TrackedFeatureList features = Features(300, 200, 40);
  std::vector<RegionFeatureMap> maps(6);
  for (size_t i = 0; i < features.size(); ++i) {
    RegionFeatureMap& map = maps[i % 6];
    map.resize(4);
    map[(i / 6) % 4].push_back(&features[i]);
  }
  RegionFlowComputation flow(Options(), 640, 480);
  std::vector<TrackedFeatureView> reference;
  for (int mode : {0, 1, 2}) {
    FLAGS_parallel_invoker_mode = mode;
    std::vector<TrackedFeatureView> inliers;
    flow.DetermineBlockInliers(maps, &inliers);
    if (mode == 0) {
      reference = inliers;
      ASSERT_EQ(reference.size(), 6u);
      EXPECT_GT(reference[0].size(), 0u);
    } else {
      EXPECT_EQ(inliers, reference) << mode;
    }
  }
  FLAGS_parallel_invoker_mode = 3;
}

TEST(RegionInliersTest, VotesAccumulate) {
  TrackedFeatureList features(3);
  for (TrackedFeature& f : features) f.irls_weight = 0.3f;
  TrackedFeatureView voted;
  AccumulateInlierVotes({&features[2], &features[0]}, &voted);
  AccumulateInlierVotes({&features[0]}, &voted);
  EXPECT_FLOAT_EQ(features[0].irls_weight, 3.0f);
  EXPECT_FLOAT_EQ(features[1].irls_weight, 0.3f);
  EXPECT_FLOAT_EQ(features[2].irls_weight, 2.0f);
  ASSERT_EQ(voted.size(), 2u);
  EXPECT_EQ(voted[0], &features[0]);
  EXPECT_EQ(voted[1], &features[2]);
}

}  // namespace
}  // namespace stabilization
}  // namespace video

namespace video {
namespace stabilization {
namespace {

TEST(BlockBasedFlowTest, GridOffsets) {
  Options options;
  options.set_flow_block_size(0.25f);
  RegionFlowComputation flow(options, 640, 480);
  const std::vector<BlockGridOffset> grids = flow.BlockGridOffsets();
  ASSERT_EQ(grids.size(), 18u);  // 2 levels × 3 × 3
  const int xs[] = {0, 107, 54};
  const int ys[] = {0, 80, 40};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(grids[i * 3 + j].offset_x, xs[j]);
      EXPECT_EQ(grids[i * 3 + j].offset_y, ys[i]);
      EXPECT_EQ(grids[i * 3 + j].block_width, 160);
    }
  }
  EXPECT_EQ(grids[9].block_width, 80);
  EXPECT_EQ(grids[9].block_height, 60);

  // No shifts asked for: one unshifted grid per level instead of a division by zero.
  options.set_block_grid_shifts(0);
  const std::vector<BlockGridOffset> unshifted = RegionFlowComputation(options, 640, 480)
                                                     .BlockGridOffsets();
  ASSERT_EQ(unshifted.size(), 2u);
  EXPECT_EQ(unshifted[0].offset_x, 0);
  EXPECT_EQ(unshifted[1].block_width, 80);
}

TEST(BlockBasedFlowTest, ConsistentMotionIsInlierOutliersAndFastFeaturesAreNot) {
  Options options;
  RegionFlowComputation flow(options, 640, 480);
  TrackedFeatureList features;
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 32; ++x) {
      TrackedFeature& f = features.emplace_back();
      f.point = {10.0f + 20 * x, 10.0f + 20 * y};
      f.flow = {2.0f + 0.05f * ((x + y) % 3), 1.0f};
    }
  }
  const size_t num_consistent = features.size();
  for (int i = 0; i < 30; ++i) {  // scattered outliers with their own motions
    TrackedFeature& f = features.emplace_back();
    f.point = {15.0f + 21 * i, 17.0f + 15 * i};
    f.flow = {-25.0f + 7 * (i % 7), 30.0f - 11 * (i % 5)};
  }
  TrackedFeature& fast = features.emplace_back();
  fast.point = {320, 240};
  fast.flow = {170, 0};  // above 0.2 of the diagonal (160)
  TrackedFeatureView inliers;
  flow.ComputeBlockBasedFlow(&features, &inliers);
  std::set<const TrackedFeature*> inlier_set(inliers.begin(), inliers.end());
  EXPECT_EQ(inlier_set.size(), inliers.size());
  EXPECT_TRUE(std::is_sorted(inliers.begin(), inliers.end()));
  size_t consistent_inliers = 0;
  for (size_t i = 0; i < num_consistent; ++i) consistent_inliers += inlier_set.count(&features[i]);
  EXPECT_GT(consistent_inliers, num_consistent * 95 / 100);
  for (size_t i = num_consistent; i < features.size(); ++i) {
    EXPECT_EQ(inlier_set.count(&features[i]), 0u) << i;
  }
  EXPECT_EQ(fast.vote_count, 1);  // never a candidate: keeps its creation values
  EXPECT_EQ(fast.irls_weight, 1.0f);
  // Votes: 2 for the first map in which a feature is an inlier, +1 for each further one, so
  // at most 1 + the number of maps in which its region is dense; features of no cluster keep
  // 1.0. A consistent feature that can share no region with an outlier (a region is at most
  // a 160 x 120 block) lies in regions whose flows all agree, and every dense one of them is
  // a cluster: it ends with exactly 1 + its vote count.
  auto shares_no_region_with_an_outlier = [&](const TrackedFeature& f) {
    for (size_t j = num_consistent; j < features.size(); ++j) {
      const Vector2_f& p = features[j].point;
      if (std::abs(f.point.x - p.x) < 160 && std::abs(f.point.y - p.y) < 120) return false;
    }
    return true;
  };
  size_t exact = 0;
  for (size_t i = 0; i < features.size(); ++i) {
    const TrackedFeature& f = features[i];
    SCOPED_TRACE(i);
    const bool inlier = inlier_set.count(&f) > 0;
    if (i < num_consistent && shares_no_region_with_an_outlier(f)) {
      EXPECT_EQ(inlier, f.vote_count > 0);
      EXPECT_EQ(f.irls_weight, f.vote_count + 1.0f);
      ++exact;
    } else if (inlier) {
      EXPECT_GE(f.irls_weight, 2.0f);
      EXPECT_LE(f.irls_weight, f.vote_count + 1.0f);
    } else {
      EXPECT_EQ(f.irls_weight, 1.0f);
    }
  }
  EXPECT_GE(exact, 200u);  // the two corners away from the outliers' diagonal
  // Inside the frame, at (530, 90), the region is dense and a cluster in all 18 maps.
  EXPECT_EQ(features[4 * 32 + 26].vote_count, 18);
  EXPECT_EQ(features[4 * 32 + 26].irls_weight, 19.0f);

  TrackedFeatureList none;
  TrackedFeatureView empty;
  flow.ComputeBlockBasedFlow(&none, &empty);
  EXPECT_TRUE(empty.empty());
}

TEST(BlockBasedFlowTest, MedianMotionCap) {
  Options options;
  options.set_median_motion_cap_scale(2);
  RegionFlowComputation flow(options, 640, 480);
  TrackedFeatureList features;
  for (int i = 0; i < 200; ++i) {
    TrackedFeature& f = features.emplace_back();
    f.point = {5.0f + (i % 20) * 30, 5.0f + (i / 20) * 45};
    f.flow = {i % 4 == 0 ? 6.0f : 3.0f, 0};  // median flow 3: cap 36 excludes 6
  }
  TrackedFeatureView inliers;
  flow.ComputeBlockBasedFlow(&features, &inliers);
  for (const TrackedFeature* f : inliers) EXPECT_EQ(f->flow.x, 3.0f);
  EXPECT_EQ(features[0].vote_count, 1);
  EXPECT_GT(inliers.size(), 100u);
}

}  // namespace
}  // namespace stabilization
}  // namespace video
