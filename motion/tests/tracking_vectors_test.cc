/*
 * Tests the building blocks of a tracking step: box geometry, decoding of the lists stored in a
 * box state, and the choice and weighting of motion vectors around a box. The selection tests go
 * through Select, which grows the box with ExpandedSearchBox and passes the resulting bounds to
 * GetVectorsAndWeights. Their frames come from LineFrame, where index, track id and x position
 * correspond, so ratios between weights at mirrored indices isolate one factor at a time. Boxes
 * are given as left, top, width and height, optionally followed by rotation and scale.
 */
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gtest/gtest.h"
#include "motion/testing/box_states.h"
#include "motion/tracking.h"

namespace video {
namespace stabilization {
namespace {

constexpr float kPi = 3.14159265f;

using motion_testing::BoxState;

TEST(BoxGeometryTest, CornersRotateAndScaleAboutTheCentre) {
  std::vector<Vector2_f> corners;
  MotionBoxCorners(BoxState(0.2f, 0.2f, 0.2f, 0.1f), {1, 1}, &corners);
  // The corner order is part of what is checked: from the smallest x and y along y first, then
  // along x, then back.
  const float unrotated[4][2] = {{0.2f, 0.2f}, {0.2f, 0.3f}, {0.4f, 0.3f}, {0.4f, 0.2f}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_FLOAT_EQ(corners[k].x, unrotated[k][0]);
    EXPECT_FLOAT_EQ(corners[k].y, unrotated[k][1]);
  }
  // A quarter turn at scale 2 about (0.3, 0.25): top-left (−0.1, −0.05) → (0.1, −0.2) · 2.
  MotionBoxCorners(BoxState(0.2f, 0.2f, 0.2f, 0.1f, kPi / 2, 2), {1, 1}, &corners);
  EXPECT_NEAR(corners[0].x, 0.3f + 0.1f, 1e-6);
  EXPECT_NEAR(corners[0].y, 0.25f - 0.2f, 1e-6);
  // Turned by a quarter at scale 2, the 0.2 × 0.1 box covers 0.2 in x and 0.4 in y about (0.3,
  // 0.25), hence x from 0.2 to 0.4 and y from 0.05 to 0.45.
  Vector2_f top_left, bottom_right;
  MotionBoxBoundingBox(BoxState(0.2f, 0.2f, 0.2f, 0.1f, kPi / 2, 2), &top_left, &bottom_right);
  EXPECT_NEAR(top_left.x, 0.2f, 1e-6);
  EXPECT_NEAR(bottom_right.x, 0.4f, 1e-6);
  EXPECT_NEAR(top_left.y, 0.05f, 1e-6);
  EXPECT_NEAR(bottom_right.y, 0.45f, 1e-6);
  // Entirely at negative x.
  MotionBoxBoundingBox(BoxState(-0.5f, 0.1f, 0.2f, 0.2f), &top_left, &bottom_right);
  EXPECT_FLOAT_EQ(bottom_right.x, -0.3f);
}

TEST(BoxGeometryTest, LinesAreSignedDistancesPositiveOutside) {
  for (float rotation : {0.0f, 0.3f, -1.2f}) {
    const MotionBoxState box = BoxState(0.3f, 0.3f, 0.2f, 0.2f, rotation);
    std::vector<Vector3_f> lines;
    MotionBoxLines(box, {1, 1}, &lines);
    ASSERT_EQ(lines.size(), 4u);
    // The normals have unit length, so l · (x, y, 1) is a true distance. The box is a square of
    // side 0.2 turned about its centre (0.4, 0.4), which therefore stays 0.1 inside each edge at
    // any rotation.
    for (const Vector3_f& l : lines) {
      EXPECT_NEAR(std::hypot(l.x, l.y), 1.0f, 1e-6);
      EXPECT_NEAR(l.x * 0.4f + l.y * 0.4f + l.z, -0.1f, 1e-6) << "centre 0.1 inside";
    }
    // A point far away is outside at least one edge.
    float largest = -1;
    // The point (2, 2) is inside some edges and outside others, so only the largest distance
    // tells. It is at least 1.6 - 0.1 = 1.5 for a square of this size.
    for (const Vector3_f& l : lines) largest = std::max(largest, l.x * 2 + l.y * 2 + l.z);
    EXPECT_GT(largest, 1.0f);
  }
}

TEST(BoxGeometryTest, ExpandedSearchBoxAndSpatialCoefficients) {
  TrackStepOptions options;
  MotionBoxState box = BoxState(0.2f, 0.2f, 0.4f, 0.3f);
  struct Case {
    float dx, dy, expected;
  };
  // Floor 0.05; twice the speed; at most a quarter of the diagonal 0.5.
  for (const Case c : {Case{0, 0, 0.05f}, Case{0.03f, 0.04f, 0.1f}, Case{0.3f, 0.4f, 0.125f}}) {
    box.set_dx(c.dx);
    box.set_dy(c.dy);
    float expand = 0;
    Vector2_f top_left, bottom_right;
    ExpandedSearchBox(options, box, &expand, &top_left, &bottom_right);
    EXPECT_FLOAT_EQ(expand, c.expected);
    EXPECT_FLOAT_EQ(top_left.x, 0.2f - c.expected);
    EXPECT_FLOAT_EQ(bottom_right.y, 0.5f + c.expected);
  }
  float gx = 0, gy = 0;
  box.set_prior_weight(1.0f);
  // The inlier width spans 1.65 σ on both sides of the centre: 0.66 / 3.3 = 0.2, and multiplying
  // by 2.5 (one over the box width) gives 0.5. The height is not set, so gy rests on the floor σ =
  // 0.15.
  box.set_inlier_width(0.4f * 1.65f * 2 * 0.5f);  // σx = 0.5 in box units
  SpatialGaussianCoefficients(options, box, {2.5f, 1 / 0.3f}, &gx, &gy);
  EXPECT_NEAR(gx, -0.5f / 0.25f, 1e-4);
  EXPECT_FLOAT_EQ(gy, -0.5f / (0.15f * 0.15f));
  // Without prior weight the inlier extent has no influence, and both axes fall back to the floor.
  box.set_prior_weight(0);
  SpatialGaussianCoefficients(options, box, {2.5f, 1 / 0.3f}, &gx, &gy);
  EXPECT_FLOAT_EQ(gx, gy) << "the floor";
}

TEST(StateDecodingTest, ShorterListsAndOddValues) {
  MotionBoxState state;
  // Ids and lengths are paired by index: 5 gets 3 and later 8, 6 gets 9, and 7 gets nothing. A
  // repeated id keeps its largest length, and entries already in the map take part in that
  // maximum.
  for (uint32_t id : {5u, 6u, 5u, 7u}) state.add_inlier_ids(id);
  for (uint32_t length : {3u, 9u, 8u}) state.add_inlier_length(length);  // one short
  std::unordered_map<int, int> lengths = {{6, 12}};
  InlierIdLengths(state, &lengths);
  EXPECT_EQ(lengths.size(), 2u) << "id 7 has no length";
  EXPECT_EQ(lengths[5], 8);
  EXPECT_EQ(lengths[6], 12) << "keeps the larger value";
  // Coordinates are stored as x, y pairs scaled by 16383, so the first pair decodes to (1, 0) and
  // the unpaired 8191 is ignored.
  for (uint32_t v : {16383u, 0u, 8191u}) state.add_inlier_pos(v);  // odd count
  // Unlike the length map, which is merged into, the position list is replaced; the old (9, 9)
  // must disappear.
  std::vector<Vector2_f> positions = {{9, 9}};
  InlierPositionsOfState(state, &positions);
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_NEAR(positions[0].x, 1.0f, 1e-4);
  EXPECT_FLOAT_EQ(positions[0].y, 0);
  OutlierPositionsOfState(state, &positions);
  EXPECT_TRUE(positions.empty());
  state.add_outlier_ids(3);
  std::unordered_set<int> outliers;
  CollectOutlierIds(state, &outliers);
  EXPECT_EQ(outliers.count(3), 1u);
}

// A frame of vectors on a line y = 0.4 from x = 0 to 1 plus one at each y bound.
MotionVectorFrame LineFrame(float speed) {
  // Vector i has id i and lies at x = 0.05 i. Index 10 is thus at x = 0.5, the centre of the boxes
  // used below, and 10 - k mirrors 10 + k.
  MotionVectorFrame frame;
  for (int i = 0; i <= 20; ++i) {
    MotionVector v;
    v.position = {i * 0.05f, 0.4f};
    v.object = {speed, 0};
    v.track_id = i;
    frame.vectors.push_back(v);
  }
  return frame;
}

// The vectors are pointers into the frame given to Select, so that frame must outlive the
// selection. The second count is the number of vectors matched as inliers of the previous state.
struct Selection {
  std::vector<const MotionVector*> vectors;
  std::vector<float> weights;
  std::pair<int, int> counts;
};

Selection Select(const MotionVectorFrame& frame, const MotionBoxState& box,
                 bool position_matching = false,
                 const std::vector<const MotionBoxState*>& history = {}) {
  TrackStepOptions options;
  Selection s;
  float expand = 0;
  Vector2_f top_left, bottom_right;
  ExpandedSearchBox(options, box, &expand, &top_left, &bottom_right);
  // The index range covers the whole frame. Limiting x is left to the caller through this range,
  // which is why the tests see vectors far to the side of the box.
  s.counts = GetVectorsAndWeights(options, frame, 0, frame.vectors.size(), top_left,
                                  bottom_right, box, true, position_matching, 1.0f, expand,
                                  history, &s.vectors, &s.weights);
  return s;
}

TEST(VectorSelectionTest, BoundsInYAreInclusiveAndXComesFromTheRange) {
  MotionVectorFrame frame = LineFrame(0.002f);
  // Box y range [0.3, 0.35]; expanded by the floor 0.05: exactly 0.4 at the bottom bound.
  const MotionBoxState box = BoxState(0.4f, 0.3f, 0.2f, 0.05f);
  Selection s = Select(frame, box);
  EXPECT_EQ(s.vectors.size(), 21u) << "every x is kept; y = 0.4 is on the bound";
  // Moved up by 0.01, the grown box ends at 0.39, just short of the line.
  MotionBoxState higher = BoxState(0.4f, 0.29f, 0.2f, 0.05f);
  EXPECT_TRUE(Select(frame, higher).vectors.empty());
}

TEST(VectorSelectionTest, RotatedBoxesKeepOnlyVectorsInsideTheGrownBox) {
  MotionVectorFrame frame = LineFrame(0.002f);
  const Selection flat = Select(frame, BoxState(0.4f, 0.3f, 0.2f, 0.2f, 0.005f));
  EXPECT_EQ(flat.vectors.size(), 21u) << "rotation ≤ 0.01 skips the edge test";
  // With a half width of 0.1 grown by 0.05, the turned box would cross y = 0.4 from about x =
  // 0.343 to 0.657, which holds seven vectors. The limits below leave some slack around that.
  const Selection turned = Select(frame, BoxState(0.4f, 0.3f, 0.2f, 0.2f, 0.3f));
  EXPECT_LT(turned.vectors.size(), 12u);
  EXPECT_GT(turned.vectors.size(), 3u);
  for (const MotionVector* v : turned.vectors) {
    EXPECT_GT(v->position.x, 0.2f);
    EXPECT_LT(v->position.x, 0.8f);
  }
}

TEST(VectorSelectionTest, PriorMultipliersAndDivisors) {
  // prior_weight 0 and no kinetic energy: pv = 0 so w is spatial; kin = 0 ≥ 0.8 · 0, so
  // fast vectors (|o| > 0.004) not marked outlier are multiplied by 5 · L (L = 1), and
  // slow non-inliers (|o| < 0.001) divided by 2.
  MotionBoxState box = BoxState(0.4f, 0.3f, 0.2f, 0.2f);
  {
    // The common speed of 0.002 lies between the slow and fast thresholds, so the unedited vectors
    // carry the spatial weight alone. All 21 vectors are kept in order, so a weight's index is
    // also its vector's index.
    MotionVectorFrame frame = LineFrame(0.002f);
    frame.vectors[9].object = {0.0005f, 0};  // slow: ÷ 2
    frame.vectors[8].object = {0.01f, 0};    // fast: × 5
    const Selection s = Select(frame, box);
    ASSERT_EQ(s.vectors.size(), 21u);
    EXPECT_NEAR(s.weights[11] / s.weights[9], 2.0f, 1e-4) << "symmetric about the centre";
    EXPECT_NEAR(s.weights[8] / s.weights[12], 5.0f, 1e-4);
    // The offset in box widths is squared, 0.25² = 0.0625, and divided by twice the squared floor
    // 0.15² = 0.0225. That gives exp(-1.39), about 0.25.
    const float spatial_1 = std::exp(-0.5f / 0.0225f * 0.0625f);  // 0.05 = 0.25 box widths
    EXPECT_NEAR(s.weights[11] / s.weights[10], spatial_1, 1e-5);
    EXPECT_EQ(s.counts.second, 0);
    // The weights are normalised to sum to 1, so the tests compare ratios, which that step leaves
    // unchanged.
    float sum = 0;
    for (float w : s.weights) sum += w;
    EXPECT_NEAR(sum, 1.0f, 1e-5);
  }
  // An inlier of the previous state gets M = 20 (score' = 1); an outlier is divided by 20.
  MotionVectorFrame frame = LineFrame(0.002f);
  // The box is changed from here on, so the checks above, which need a state without inliers, have
  // to come first.
  box.add_inlier_ids(10);
  box.add_inlier_length(3);
  box.add_outlier_ids(9);
  const Selection s = Select(frame, box);
  EXPECT_EQ(s.counts.second, 1);
  const float spatial_9 = std::exp(-0.5f / 0.0225f * 0.0625f);
  // Index 10 is at the centre and 11 is not, so the spatial factor has to be divided out: 20 /
  // 0.25 is about 80.
  EXPECT_NEAR(s.weights[10] / s.weights[11], 20.0f / spatial_9, 1e-2);
  EXPECT_NEAR(s.weights[9] / s.weights[11], 1.0f / 20, 1e-5);
  // History outliers count too.
  MotionBoxState older;
  older.add_outlier_ids(11);
  // Vector 9 is an outlier of the current state and 11 of the older one. Both are divided by 20,
  // so the mirrored pair is equal again.
  const Selection with_history = Select(frame, box, false, {&older});
  EXPECT_NEAR(with_history.weights[11] / with_history.weights[9], 1.0f, 1e-5);
  // Position matching with no stored positions: ids are ignored, nothing is an inlier.
  const Selection by_position = Select(frame, box, true);
  EXPECT_EQ(by_position.counts.second, 0);
  EXPECT_NEAR(by_position.weights[9], by_position.weights[11], 1e-6);
  // Stored inlier position of vector 12 (x = 0.6, y = 0.4): matched by position.
  box.add_inlier_pos(static_cast<uint32_t>(0.6f * 16383 + 0.5f));
  box.add_inlier_pos(static_cast<uint32_t>(0.4f * 16383 + 0.5f));
  EXPECT_EQ(Select(frame, box, true).counts.second, 1);
}

TEST(VectorSelectionTest, ZeroWeightsStayZero) {
  MotionVectorFrame frame;
  MotionVector far;
  far.position = {50.0f, 0.4f};  // 250 box widths away: the spatial weight underflows
  frame.vectors.push_back(far);
  MotionBoxState box = BoxState(0.4f, 0.3f, 0.2f, 0.2f);
  box.set_prior_weight(0);
  // The weights sum to 0 here, so dividing by that sum would turn them into NaN. The vector is
  // still listed because its y is inside the bounds.
  const Selection s = Select(frame, box);
  ASSERT_EQ(s.weights.size(), 1u);
  EXPECT_EQ(s.weights[0], 0.0f);
  EXPECT_EQ(s.counts.first, 0);
}

TEST(VectorSelectionDeathTest, Contract) {
  TrackStepOptions options;
  MotionVectorFrame frame;
  std::vector<const MotionVector*> vectors;
  std::vector<float> weights;
  const MotionBoxState box = BoxState(0, 0, 0.1f, 0.1f);
  // The index range is empty in these calls, so the checks must run before any vector is looked
  // at.
  EXPECT_DEATH(GetVectorsAndWeights(options, frame, 0, 0, {}, {}, box, true, false, 1, 0, {},
                                    &vectors, nullptr),
               "Check failed: weights ");
  EXPECT_DEATH(GetVectorsAndWeights(options, frame, 0, 0, {}, {}, box, true, false, 1, 0, {},
                                    nullptr, &weights),
               "Check failed: vectors ");
  // The last argument is the scale: a scale of 0 makes the width 0 although the box itself
  // measures 0.1.
  EXPECT_DEATH(GetVectorsAndWeights(options, frame, 0, 0, {}, {}, BoxState(0, 0, 0.1f, 0.1f, 0, 0),
                                    true, false, 1, 0, {}, &vectors, &weights),
               "Check failed: box_domain.x\\(\\) > 0.0f \n");
  EXPECT_DEATH(GetVectorsAndWeights(options, frame, 0, 0, {}, {}, BoxState(0, 0, 0.1f, 0),
                                    true, false, 1, 0, {}, &vectors, &weights),
               "Check failed: box_domain.y\\(\\) > 0.0f \n");
  Vector2_f p;
  EXPECT_DEATH(MotionBoxBoundingBox(box, nullptr, &p), "Check failed: top_left ");
  float mag;
  EXPECT_DEATH(ExpandedSearchBox(options, box, &mag, &p, nullptr), "Check failed: bottom_right ");
}

}  // namespace
}  // namespace stabilization
}  // namespace video
