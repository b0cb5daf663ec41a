/*
 * Checks the path from tracked features to salient points in steps: IRLS weights become foreground
 * weights, weighted locations are grouped into modes, and the strongest modes become points in
 * normalized coordinates. Further tests take points spread over several frames, which are thinned
 * by support and then smoothed over time, both in place through a list of frame pointers. Expected
 * values come from short hand calculations, or from BruteForceModes, a slow mean shift that looks
 * at every location. The frame size of 640×480 is shared by the feature lists and the default
 * Saliency object, because detection insists that they match.
 */
#include "motion/motion_saliency.h"

#include <cmath>
#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace video {
namespace stabilization {
namespace {

constexpr float kPi = 3.14159265f;

// All features sit at (100, 100), so unless a test moves them they form a single cluster. The
// frame size must equal the one given to MotionSaliency.
RegionFlowFeatureList ListWithWeights(const std::vector<float>& irls) {
  RegionFlowFeatureList list;
  list.set_frame_width(640);
  list.set_frame_height(480);
  for (float w : irls) {
    RegionFlowFeature* f = list.add_feature();
    f->set_x(100);
    f->set_y(100);
    f->set_irls_weight(w);
  }
  return list;
}

TEST(ForegroundWeightsTest, WeightCases) {
  struct Case {
    float irls, threshold, exponent;
    float expected;
  };
  const Case cases[] = {
      {0.0f, 0.5f, 1.0f, 0.0f},             // exactly zero stays zero
      {1e-6f, 0.5f, 1.0f, 1.0f - 2e-6f},    // tiny weight: nearly 1
      {0.5f, 0.5f, 1.0f, 0.0001f},          // at the threshold: the floor
      {3.0f, 0.5f, 1.0f, 0.0001f},          // above: the floor
      {0.25f, 0.5f, 1.0f, 0.5f},
      {0.25f, 0.5f, 1.0005f, 0.5f},         // treated as 1: no power taken
      {0.25f, 0.5f, 1.002f, std::pow(0.5f, 1.002f)},
      {0.25f, 0.5f, 2.0f, 0.25f},           // squares the clamped base
      {0.499f, 0.5f, 2.0f, 0.0001f},        // 0.002² below the floor
  };
  for (const Case& c : cases) {
    std::vector<float> weights = {42.0f};  // cleared first
    ComputeForegroundWeights(ListWithWeights({c.irls}), c.threshold, c.exponent, nullptr,
                             &weights);
    ASSERT_EQ(weights.size(), 1u);
    EXPECT_FLOAT_EQ(weights[0], c.expected) << c.irls << " " << c.exponent;
  }
}

// With a camera motion the threshold is multiplied by the inlier coverage, which counts as at
// least 1e-4. A threshold of 0 would otherwise arise at coverage 0 and be divided by.
TEST(ForegroundWeightsTest, CameraMotionCoverageScalesTheThreshold) {
  CameraMotion motion;
  motion.set_homography_inlier_coverage(0.0f);
  *motion.mutable_homography() = Homography();
  std::vector<float> weights;
  // Coverage 0: threshold 0.5 × 1e-4, so an IRLS weight of 2.5e-5 is halfway.
  ComputeForegroundWeights(ListWithWeights({2.5e-5f, 1e-4f}), 0.5f, 1.0f, &motion, &weights);
  EXPECT_NEAR(weights[0], 0.5f, 1e-4);
  // The weight is twice the scaled threshold, 1e-4 against 5e-5, so it falls to the floor.
  EXPECT_FLOAT_EQ(weights[1], 0.0001f);
  // Coverage 0.5 halves the threshold to 0.25, and 0.125 is halfway again.
  motion.set_homography_inlier_coverage(0.5f);
  ComputeForegroundWeights(ListWithWeights({0.125f}), 0.5f, 1.0f, &motion, &weights);
  EXPECT_FLOAT_EQ(weights[0], 0.5f);
}

// The output vector is required and the threshold must be above 0, because weights are divided by
// it. The camera motion may be null, as the earlier cases show.
TEST(ForegroundWeightsDeathTest, Contract) {
  std::vector<float> weights;
  EXPECT_DEATH(ComputeForegroundWeights(ListWithWeights({1}), 0.5f, 1, nullptr, nullptr),
               "Check failed: weights != nullptr ");
  EXPECT_DEATH(ComputeForegroundWeights(ListWithWeights({1}), 0.0f, 1, nullptr, &weights),
               "foreground_threshold > 0.0f");
}

// ---------------------------------------------------------------------------------------
// Mode finding.

MotionSaliency Saliency(int width = 640, int height = 480) {
  // Uses the default options, on which several numbers below depend, such as the minimum mode
  // weight of 10 and the band width of a tenth of the frame diagonal.
  return MotionSaliency(MotionSaliencyOptions(), width, height);
}

// The minimum weight is inclusive: 10 makes a mode and 9.9 does not. A lone location lies at
// distance 0 from its mode, so its kernel value is 1 and its weight arrives unchanged.
TEST(LocationModesTest, SingleLocationAtOrBelowTheMinimumWeight) {
  const MotionSaliency saliency = Saliency();
  std::vector<LocationMode> modes;
  const std::vector<WeightedLocation> heavy = {{200, 100, 10.0f}};
  saliency.FindLocationModes(&heavy, &modes);
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_FLOAT_EQ(modes[0].x, 200);
  EXPECT_FLOAT_EQ(modes[0].y, 100);
  EXPECT_FLOAT_EQ(modes[0].weight, 10);
  // One location has no spread; the ellipse falls back to axes of 1 and angle 0 instead of
  // collapsing to zero size.
  EXPECT_FLOAT_EQ(modes[0].major_axis, 1);
  EXPECT_FLOAT_EQ(modes[0].minor_axis, 1);
  EXPECT_FLOAT_EQ(modes[0].angle, 0);
  // Emptied so that the check below speaks for the second call alone.
  modes.clear();
  const std::vector<WeightedLocation> light = {{200, 100, 9.9f}};
  saliency.FindLocationModes(&light, &modes);
  EXPECT_TRUE(modes.empty());
}

TEST(LocationModesTest, LocationsOutsideTheFrameAreDropped) {
  const MotionSaliency saliency = Saliency();
  // The accepted range is half open: x from 0 to below 640 and y from 0 to below 480. Each of the
  // first four entries is heavy enough to form a mode of its own, so one that slipped through
  // would raise the count.
  const std::vector<WeightedLocation> locations = {
      {-1, 100, 50}, {640, 100, 50}, {100, 480, 50}, {NAN, 10, 50}, {300, 200, 12}};
  std::vector<LocationMode> modes;
  saliency.FindLocationModes(&locations, &modes);
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_FLOAT_EQ(modes[0].x, 300);
  EXPECT_FLOAT_EQ(modes[0].weight, 12);
}

// The engine is passed by pointer, so successive clusters continue one random sequence instead of
// repeating it.
std::vector<WeightedLocation> Cluster(std::mt19937* engine, float cx, float cy, float spread,
                                      int count, float weight) {
  std::normal_distribution<float> normal(0, spread);
  std::vector<WeightedLocation> out;
  for (int i = 0; i < count; ++i) {
    // Braced initialization evaluates left to right, so x is drawn before y on every compiler.
    out.push_back({cx + normal(*engine), cy + normal(*engine), weight});
  }
  return out;
}

// Mean shift with the exact Gaussian over all locations, then merging of convergence
// points within the band width, heaviest first: the grid-free reference.
std::vector<LocationMode> BruteForceModes(const std::vector<WeightedLocation>& locations,
                                          float bw, float min_weight) {
  // Where the search from one location ended, with that location's own weight. The flag marks
  // points already merged into a mode.
  struct Converged {
    double x, y, weight;
    bool used;
  };
  std::vector<Converged> points;
  for (const WeightedLocation& start : locations) {
    double px = start.x, py = start.y;
    // The cap bounds the work for a start that creeps along without meeting the stopping rule.
    for (int step = 0; step < 100; ++step) {
      double sw = 0, sx = 0, sy = 0;
      for (const WeightedLocation& l : locations) {
        const double d2 = (l.x - px) * (l.x - px) + (l.y - py) * (l.y - py);
        const double w = std::exp(-d2 / (2.0 * bw * bw)) * l.weight;
        sw += w;
        sx += w * l.x;
        sy += w * l.y;
      }
      // On the first step the start itself contributes exp(0) times its weight, so the sum is
      // above 0 for a positive weight.
      const double nx = sx / sw, ny = sy / sw;
      const double moved = (nx - px) * (nx - px) + (ny - py) * (ny - py);
      px = nx;
      py = ny;
      // Stops once a step is shorter than a thousandth of the band width: for 80 pixels, 6400·1e-6
      // = 0.0064 squared, or 0.08 pixels.
      if (moved < bw * bw * 1e-6) break;
    }
    // Stores the start's weight, not the density sum, so that merging adds up the location
    // weights.
    points.push_back({px, py, start.weight, false});
  }
  std::vector<LocationMode> modes;
  // Seeds are taken in input order. Both loops use references, because the flag set in the inner
  // loop has to be seen by the outer one.
  for (Converged& s : points) {
    if (s.used) continue;
    double total = 0, mx = 0, my = 0;
    // The seed meets itself here at distance 0, so it joins its own group with full weight and is
    // marked as used.
    for (Converged& r : points) {
      if (r.used) continue;
      const double d = std::hypot(r.x - s.x, r.y - s.y);
      if (d > bw) continue;
      const double v = std::exp(-d * d / (2.0 * bw * bw)) * r.weight;
      total += v;
      mx += v * r.x;
      my += v * r.y;
      // Set before the total is known, so the points of a group that turns out too light are not
      // offered to later seeds.
      r.used = true;
    }
    if (total >= min_weight) {
      modes.push_back({static_cast<float>(mx / total), static_cast<float>(my / total),
                       static_cast<float>(total), 0, 0, 0});
    }
  }
  return modes;
}

TEST(LocationModesTest, AgreesWithBruteForceMeanShiftOnSeededClusters) {
  const MotionSaliency saliency = Saliency();
  // This band width and the minimum weight 10 given to BruteForceModes repeat the default options.
  // If those change, the reference has to change with them.
  const float bw = 0.1f * std::hypot(640.0f, 480.0f);  // 80 pixels; cells of 120
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
    std::mt19937 engine(seed);
    std::vector<WeightedLocation> locations;
    // Clusters well inside one cell each, more than three band widths apart.
    const float centres[3][2] = {{60, 60}, {420, 300}, {600, 60}};
    // Even the smallest cluster weighs about 15 and stays above the minimum of 10, so three modes
    // are expected.
    const int counts[3] = {40, 25, 15};
    for (int c = 0; c < 3; ++c) {
      for (const WeightedLocation& l :
           Cluster(&engine, centres[c][0], centres[c][1], 6.0f, counts[c], 1.0f)) {
        locations.push_back(l);
      }
    }
    std::vector<LocationMode> modes;
    saliency.FindLocationModes(&locations, &modes);
    const std::vector<LocationMode> expected = BruteForceModes(locations, bw, 10.0f);
    ASSERT_EQ(modes.size(), expected.size()) << seed;
    ASSERT_EQ(modes.size(), 3u);
    // Matching goes by position within half a pixel, so it does not depend on the order of either
    // list. A mode found nearby must also agree in weight to 1 %.
    for (const LocationMode& e : expected) {
      bool matched = false;
      for (const LocationMode& m : modes) {
        if (std::hypot(m.x - e.x, m.y - e.y) < 0.5f) {
          matched = true;
          EXPECT_NEAR(m.weight, e.weight, 0.01f * e.weight);
        }
      }
      EXPECT_TRUE(matched) << seed << " mode at " << e.x << ", " << e.y;
    }
    // The result order is part of the contract: modes come heaviest first.
    for (size_t i = 1; i < modes.size(); ++i) EXPECT_GE(modes[i - 1].weight, modes[i].weight);
    // Each mode's ellipse describes its cluster's spread of about 6 pixels.
    EXPECT_NEAR(modes[0].major_axis, 6.0f, 2.5f);
    EXPECT_NEAR(modes[0].minor_axis, 6.0f, 2.5f);
  }
}

TEST(SalientPointsTest, StrongestModesBecomeNormalizedPoints) {
  MotionSaliencyOptions options;
  options.set_point_aux_3(0.7f);
  const MotionSaliency saliency(options, 640, 480);
  std::mt19937 engine(9);
  std::vector<WeightedLocation> locations;
  const float centres[4][2] = {{320, 240}, {60, 60}, {600, 60}, {60, 420}};
  // All four clusters exceed the minimum weight of 10, so the weakest is lost to the limit of
  // three points and not to the weight test.
  const int counts[4] = {50, 40, 30, 20};
  for (int c = 0; c < 4; ++c) {
    for (const WeightedLocation& l :
         Cluster(&engine, centres[c][0], centres[c][1], 0.0f, counts[c], 1.0f)) {
      locations.push_back(l);
    }
  }
  SalientPointFrame frame;
  saliency.FindSalientPoints(locations, &frame);
  ASSERT_EQ(frame.point_size(), 3) << "the fourth, weakest mode is dropped";
  EXPECT_FLOAT_EQ(frame.point(0).x(), 0.5f);
  EXPECT_FLOAT_EQ(frame.point(0).y(), 0.5f);
  // Fifty locations of weight 1 make a mode of weight 50, and the point carries that times 20,
  // which is 1000.
  EXPECT_FLOAT_EQ(frame.point(0).weight(), 50 * 20.0f);
  // The option value is copied to the point as it is.
  EXPECT_FLOAT_EQ(frame.point(0).aux_3(), 0.7f);
  EXPECT_TRUE(frame.point(0).has_aux_1());
  // Points follow in order of weight, and their coordinates are pixels over the frame size: 60 /
  // 640 = 0.09375 for the cluster of 40 and 600 / 640 = 0.9375 for the cluster of 30.
  EXPECT_NEAR(frame.point(1).x(), 60.0f / 640, 1e-6);
  EXPECT_NEAR(frame.point(2).x(), 600.0f / 640, 1e-6);
}

TEST(SalientPointsTest, DetectUsesWeightsAboveOnePercentOfTheLargest) {
  const MotionSaliency saliency = Saliency();
  RegionFlowFeatureList list = ListWithWeights(std::vector<float>(20, 1.0f));
  // Even features stay at x = 100 and odd ones move to 500, which gives two clusters of ten.
  for (int i = 0; i < 20; ++i) list.mutable_feature(i)->set_x(100 + (i % 2) * 400);
  std::vector<float> weights(20, 0.005f);
  SalientPointFrame frame;
  saliency.DetectSalientPoints(list, &weights, &frame);
  EXPECT_EQ(frame.point_size(), 0) << "all weights below 0.01";
  // Ten features at x = 100 weigh 1, ten at 500 weigh 0.009 (below 1 %): one point.
  for (int i = 0; i < 20; ++i) weights[i] = i % 2 == 0 ? 1.0f : 0.009f;
  saliency.DetectSalientPoints(list, &weights, &frame);
  // The ten remaining features weigh 10 together, just the inclusive minimum for a mode. Any loss
  // of weight on the way would leave no point.
  ASSERT_EQ(frame.point_size(), 1);
  EXPECT_NEAR(frame.point(0).x(), 100.0f / 640, 1e-6);
  // Without weights the IRLS weights are used: 20 of weight 1 in two clusters.
  SalientPointFrame from_irls;
  saliency.DetectSalientPoints(list, nullptr, &from_irls);
  // Each cluster again reaches exactly 10, so both become points.
  EXPECT_EQ(from_irls.point_size(), 2);
}

// The expected messages are regular expressions, which is why the parentheses are escaped.
TEST(SalientPointsDeathTest, Contract) {
  const MotionSaliency saliency = Saliency();
  const RegionFlowFeatureList list = ListWithWeights({1, 1});
  SalientPointFrame frame;
  // One weight for two features: the weights are matched to features by index, so the sizes must
  // be equal.
  std::vector<float> one = {1};
  EXPECT_DEATH(saliency.DetectSalientPoints(list, nullptr, nullptr), "Check failed: salient_frame ");
  EXPECT_DEATH(saliency.DetectSalientPoints(list, &one, &frame),
               "Check failed: feature_list.feature_size\\(\\) == irls_weights->size\\(\\) ");
  EXPECT_DEATH(Saliency(320, 480).DetectSalientPoints(list, nullptr, &frame),
               "frame_width_ == feature_list.frame_width\\(\\)");
  EXPECT_DEATH(saliency.FindLocationModes(nullptr, nullptr), "Check failed: modes ");
}

// ---------------------------------------------------------------------------------------
// Support and temporal filtering.

SalientPoint Point(float x, float y, float weight, float angle = 0) {
  SalientPoint p;
  p.set_x(x);
  p.set_y(y);
  p.set_weight(weight);
  p.set_angle(angle);
  p.set_major_axis(0.1f);
  p.set_minor_axis(0.05f);
  return p;
}

// The pointers refer to elements of the caller's vector, which must outlive them and must not be
// resized while they are in use. The filters write through them, so tests read the results from
// the original frames.
std::vector<SalientPointFrame*> Pointers(std::vector<SalientPointFrame>* frames) {
  std::vector<SalientPointFrame*> out;
  for (auto& f : *frames) out.push_back(&f);
  return out;
}

// A point counts towards its own support. With a minimum of 1 the isolated point survives, and
// with 2 it is removed. The other two differ by 0.15 in y and by five frames, and each supplies
// the second vote for the other.
TEST(SupportedPointsTest, APointSupportsItselfAndNeighboursWithinTheRadius) {
  struct Case {
    int min_support;
    int kept_alone;
  };
  for (const Case c : {Case{1, 1}, Case{2, 0}}) {
    MotionSaliencyOptions options;
    options.set_inlier_min_support(c.min_support);
    const MotionSaliency saliency(options, 640, 480);
    std::vector<SalientPointFrame> frames(12);
    *frames[0].add_point() = Point(0.1f, 0.1f, 1);  // alone
    // A point in frame 11 and one in frame 6 (5 frames away): they support each other.
    *frames[11].add_point() = Point(0.8f, 0.8f, 1);
    *frames[6].add_point() = Point(0.8f, 0.95f, 1);
    auto pointers = Pointers(&frames);
    // The flag switches off the weight rescaling, so this call just selects.
    saliency.SelectSupportedPoints(&pointers, false);
    EXPECT_EQ(frames[0].point_size(), c.kept_alone) << c.min_support;
    EXPECT_EQ(frames[11].point_size(), 1);
    EXPECT_EQ(frames[6].point_size(), 1);
  }
}

TEST(SupportedPointsTest, RescaleMapsTheMedianToTheWeightScale) {
  MotionSaliencyOptions options;
  // A minimum of 1 keeps every point, so the median is taken over all three weights.
  options.set_inlier_min_support(1);
  const MotionSaliency saliency(options, 640, 480);
  std::vector<SalientPointFrame> frames(2);
  *frames[0].add_point() = Point(0.1f, 0.1f, 1);
  *frames[0].add_point() = Point(0.5f, 0.1f, 4);
  *frames[1].add_point() = Point(0.9f, 0.1f, 2);
  // The median spans both frames. If each frame were scaled by itself, the weight 2 in the second
  // frame would still become 20, but the first frame would use another factor.
  auto pointers = Pointers(&frames);
  saliency.SelectSupportedPoints(&pointers, true);
  // Weights 1, 2, 4: median 2, factor 20 / 2.
  EXPECT_FLOAT_EQ(frames[0].point(0).weight(), 10);
  EXPECT_FLOAT_EQ(frames[0].point(1).weight(), 40);
  EXPECT_FLOAT_EQ(frames[1].point(0).weight(), 20);
}

// With one frame, every offset of the window shows that same frame, so the temporal weights cancel
// and just the spatial ones remain. The points 0.06 apart fall within the cut-off and pull on each
// other.
TEST(TemporalFilterTest, SingleFrameAveragesItsOwnNearbyPoints) {
  const MotionSaliency saliency = Saliency();  // σt 5: R = 8; σs 0.05, cut-off 0.0825
  std::vector<SalientPointFrame> frames(1);
  *frames[0].add_point() = Point(0.5f, 0.5f, 1);
  *frames[0].add_point() = Point(0.56f, 0.5f, 3);
  *frames[0].add_point() = Point(0.9f, 0.9f, 1);  // beyond the cut-off
  auto pointers = Pointers(&frames);
  saliency.FilterSalientPointsOverTime(&pointers);
  const double g = std::exp(-(0.06 * 0.06) / (2 * 0.05 * 0.05));
  // Here g = exp(−0.72) ≈ 0.487, and the heavier neighbour draws the point from 0.5 to about
  // 0.5356.
  EXPECT_NEAR(frames[0].point(0).x(), (0.5 + 0.56 * 3 * g) / (1 + 3 * g), 1e-5);
  // The neighbour enters with its original x of 0.5, not the value just filtered. Points must be
  // averaged from unfiltered input, or the result would depend on their order.
  EXPECT_NEAR(frames[0].point(1).x(), (0.56 * 3 + 0.5 * g) / (3 + g), 1e-5);
  EXPECT_NEAR(frames[0].point(2).x(), 0.9f, 1e-6);
  // The filtered weight is an average, not a sum: a point with no neighbours keeps weight 1
  // although it is seen at many offsets.
  EXPECT_NEAR(frames[0].point(2).weight(), 1.0f, 1e-6);
  EXPECT_TRUE(frames[0].point(2).has_aux_4());
}

TEST(TemporalFilterTest, TwoFramesSeeTheMirroredWindow) {
  const MotionSaliency saliency = Saliency();
  std::vector<SalientPointFrame> frames(2);
  *frames[0].add_point() = Point(0.5f, 0.5f, 1);
  *frames[1].add_point() = Point(0.52f, 0.5f, 1);
  auto pointers = Pointers(&frames);
  saliency.FilterSalientPointsOverTime(&pointers);
  // For frame 0 the extended window holds frame 0 at offsets −4, −1, 0, 3 and frame 1 at
  // −3, −2, 1, 2; the rest is empty.
  auto t = [](int k) { return std::exp(-(k * k) / 50.0); };
  // The spatial factor for a distance of 0.02 is exp(−0.08) ≈ 0.923.
  const double g = std::exp(-(0.02 * 0.02) / (2 * 0.05 * 0.05));
  // The own offsets sum to about 3.542 and the other frame's to about 3.662 before the spatial
  // factor. The result is x ≈ 0.5098, nearly halfway to 0.52.
  const double own = t(-4) + t(-1) + t(0) + t(3);
  const double other = (t(-3) + t(-2) + t(1) + t(2)) * g;
  EXPECT_NEAR(frames[0].point(0).x(), (0.5 * own + 0.52 * other) / (own + other), 1e-6);
}

// An ellipse turned by π looks the same, so 0.05 and π − 0.05 are just 0.1 apart. A plain average
// would give π / 2, at right angles to both.
TEST(TemporalFilterTest, AnglesNearZeroAndPiStayAtTheEnds) {
  const MotionSaliency saliency = Saliency();
  std::vector<SalientPointFrame> frames(1);
  *frames[0].add_point() = Point(0.5f, 0.5f, 1, 0.05f);
  *frames[0].add_point() = Point(0.5f, 0.5f, 1, kPi - 0.05f);
  auto pointers = Pointers(&frames);
  saliency.FilterSalientPointsOverTime(&pointers);
  for (const SalientPoint& p : frames[0].point()) {
    EXPECT_GE(p.angle(), 0.0f);
    EXPECT_LE(p.angle(), kPi);
    // Measures the distance to whichever end of the range is closer, since 0 and π describe the
    // same orientation and either is a correct result.
    EXPECT_LT(std::min(p.angle(), kPi - p.angle()), 1e-3) << p.angle();
  }
}

}  // namespace
}  // namespace stabilization
}  // namespace video
