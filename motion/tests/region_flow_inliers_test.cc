#include <gtest/gtest.h>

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
