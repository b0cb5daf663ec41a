/*
 * Tests how vectors are sorted into inliers and outliers and how that result updates the state of
 * a box. Vectors are placed on a 10 by 10 grid over the box, their density is accumulated there,
 * and the classification combines density, weights and the ids remembered from the previous state.
 * Further tests cover the disparity of motion, the centre of the inliers, the pull of the box
 * toward it and the decaying spatial prior. Expected numbers are mostly simple enough to follow by
 * hand, while the prior is checked against a slow direct computation.
 */
#include <cmath>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "motion/tracking.h"

namespace video {
namespace stabilization {
namespace {

MotionVector Vector(float x, float y, float ox, float oy, int id) {
  MotionVector v;
  v.position = {x, y};
  v.object = {ox, oy};
  v.track_id = id;
  return v;
}

// The pointers refer to the elements of the argument, which must neither be destroyed nor resized
// while they are in use.
std::vector<const MotionVector*> Pointers(const std::vector<MotionVector>& vectors) {
  std::vector<const MotionVector*> out;
  for (const auto& v : vectors) out.push_back(&v);
  return out;
}

TEST(DensityGridTest, PositionsUpToTenStayInsideTheGrid) {
  // Cells are stored by rows, at x + 10·y. Adding a position spreads a weight of 1 over its
  // neighbouring cells, so the total counts the added positions.
  std::vector<float> grid(100, 0.0f);
  AddToDensityGrid({10.0f, 10.0f}, &grid);  // clamped to 8.991
  AddToDensityGrid({-1.0f, 3.0f}, &grid);   // clamped to 0
  float total = 0;
  for (float v : grid) total += v;
  EXPECT_NEAR(total, 2.0f, 1e-5);
  // Column 0 of row 3 takes the whole weight, because the clamped position falls exactly on a
  // cell.
  EXPECT_NEAR(grid[30], 1.0f, 1e-6);
  // At 8.991 the neighbours are cells 8 and 9 on both axes. A clamp at or above 9 would make the
  // right and lower neighbours fall outside the 100 cells.
  EXPECT_NEAR(grid[8 + 80] + grid[9 + 80] + grid[8 + 90] + grid[9 + 90], 1.0f, 1e-5);
  EXPECT_NEAR(InverseDensityAt({0, 3}, grid), 1.0f, 1e-6);
  // An empty cell gives 0 and not the infinity of 1 / 0, so a place without inliers cannot
  // dominate a weighted sum.
  EXPECT_EQ(InverseDensityAt({5, 5}, grid), 0.0f);
  AddToDensityGrid({0, 3}, &grid);
  AddToDensityGrid({0, 3}, &grid);
  EXPECT_NEAR(InverseDensityAt({0, 3}, grid), 1.0f / 3, 1e-6);
  // Halfway between columns 2 and 3 the weight splits evenly, and with y on a whole row nothing
  // reaches the row below.
  AddToDensityGrid({2.5f, 4.0f}, &grid);
  EXPECT_NEAR(grid[2 + 40], 0.5f, 1e-6);
  EXPECT_NEAR(grid[3 + 40], 0.5f, 1e-6);
}

TEST(GridPositionsTest, StopsAtTheFirstVectorOutside) {
  std::vector<MotionVector> vectors = {Vector(0.5f, 0.5f, 0, 0, 1), Vector(2.0f, 0.5f, 0, 0, 2),
                                       Vector(0.2f, 0.2f, 0, 0, 3)};
  std::vector<Vector2_f> grid;
  // The second vector lies outside the unit box and ends the walk, so the third is not added
  // although it lies inside. The list can therefore be shorter than the vectors, and a caller must
  // not index it by vector without checking.
  EXPECT_FALSE(GridPositions({0, 0}, {1, 1}, Pointers(vectors), &grid));
  ASSERT_EQ(grid.size(), 1u);
  // The factor 0.999 keeps even the far edge below the last cell: position 1 becomes 8.991, and
  // 0.5 becomes 4.4955.
  EXPECT_NEAR(grid[0].x, 0.999f * 0.5f * 9, 1e-5);
}

// Converting a negative, NaN or oversized float to an unsigned integer is undefined in C++, so the
// limits have to be applied before the cast. Within range the result is truncated: half of 16383
// is 8191.5 and gives 8191.
TEST(QuantizePositionTest, ClampsNegativeAndHuge) {
  EXPECT_EQ(QuantizePosition(-0.5f), 0u);
  EXPECT_EQ(QuantizePosition(NAN), 0u);
  EXPECT_EQ(QuantizePosition(1.0f), 16383u);
  EXPECT_EQ(QuantizePosition(0.5f), 8191u);
  EXPECT_EQ(QuantizePosition(1e30f), 4294967295u);
}

// Gathers the outputs of one classification. The weights and densities run parallel to the input
// vectors, while the ids in the next state list only some of them.
struct Classified {
  MotionBoxState next;
  std::vector<float> inlier_weights, density;
  int continued = 0, swapped = 0;
  float motion_fraction = 0, kinetic = 0;
};

// Runs the classification over the unit box with all priors at 1, so that a test varies just the
// weights, the previous state or the discrimination.
Classified Classify(const MotionBoxState& curr, const std::vector<MotionVector>& vectors,
                    const std::vector<float>& irls, float discrimination = 1.0f,
                    bool short_grid = false) {
  TrackStepOptions options;
  Classified c;
  std::vector<Vector2_f> grid;
  GridPositions({0, 0}, {1, 1}, Pointers(vectors), &grid);
  // Cutting the list to one entry imitates what GridPositions leaves behind when it stops at the
  // second vector.
  if (short_grid) grid.resize(1);
  const std::vector<float> prior(vectors.size(), 1.0f);
  ClassifyInliers(options, curr, Pointers(vectors), grid, prior, irls, discrimination, &c.next,
                  &c.inlier_weights, &c.density, &c.continued, &c.swapped, &c.motion_fraction,
                  &c.kinetic);
  return c;
}

// The weight is limited to 0 to 1, so 1000 gives 1 and not 3. Above 0.5 a vector is an inlier and
// below 0.1 an outlier; the values 0.5 and 0.1 themselves fall in neither list.
TEST(ClassifyInliersTest, InlierWeightThresholds) {
  // iw = (irls − 250) / 250.
  struct Case {
    float irls, iw;
    bool inlier, outlier;
  };
  const Case cases[] = {{375, 0.5f, false, false}, {275, 0.1f, false, false},
                        {272.5f, 0.09f, false, true}, {400, 0.6f, true, false},
                        {1000, 1.0f, true, false},   {0, 0.0f, false, true}};
  for (const Case& t : cases) {
    const Classified c = Classify(MotionBoxState(), {Vector(0.5f, 0.5f, 0.01f, 0, 7)}, {t.irls});
    EXPECT_NEAR(c.inlier_weights[0], t.iw, 1e-6) << t.irls;
    EXPECT_EQ(c.next.inlier_ids_size(), t.inlier ? 1 : 0) << t.irls;
    EXPECT_EQ(c.next.outlier_ids_size(), t.outlier ? 1 : 0) << t.irls;
    // Positions are stored flat as x followed by y, hence two numbers for one vector.
    EXPECT_EQ(c.next.inlier_pos_size(), t.inlier ? 2 : 0);
    EXPECT_EQ(c.next.outlier_pos_size(), t.outlier ? 2 : 0);
    EXPECT_EQ(c.density[0] > 0, t.inlier) << t.irls;
  }
}

TEST(ClassifyInliersTest, ContinuedSwappedAndAnonymousInliers) {
  MotionBoxState curr;
  // Ids and lengths are parallel lists: id 1 has been an inlier for 4 frames. Id 2 was an outlier,
  // so its return as an inlier counts as swapped and starts a new length of 1.
  curr.add_inlier_ids(1);
  curr.add_inlier_length(4);
  curr.add_outlier_ids(2);
  const std::vector<MotionVector> vectors = {Vector(0.2f, 0.2f, 0.01f, 0, 1),
                                             Vector(0.4f, 0.2f, 0.01f, 0, 2),
                                             Vector(0.6f, 0.2f, 0.03f, 0, -1)};
  const Classified c = Classify(curr, vectors, {500, 500, 500});
  EXPECT_EQ(c.continued, 1);
  EXPECT_EQ(c.swapped, 1);
  ASSERT_EQ(c.next.inlier_ids_size(), 2) << "the id −1 inlier is not listed";
  EXPECT_EQ(c.next.inlier_length(0), 5u);
  EXPECT_EQ(c.next.inlier_length(1), 1u);
  // ... but it is counted and weighted: kinetic average (0.01 + 0.01 + 0.03) / 3.
  EXPECT_NEAR(c.kinetic, 0.05f / 3, 1e-6);
  // Density goes by the weight and not by the id, so the vector with id −1 has one as well.
  EXPECT_GT(c.density[2], 0);
}

TEST(ClassifyInliersTest, VectorsWithoutAGridEntryAddNoDensity) {
  // Four copies at one position share the same cells, which isolates the effect of crowding:
  // nothing but the count differs from the single vector below.
  const std::vector<MotionVector> vectors(4, Vector(0.2f, 0.2f, 0, 0, 1));
  const Classified full = Classify(MotionBoxState(), vectors, {500, 500, 500, 500});
  const Classified single = Classify(MotionBoxState(), {vectors[0]}, {500});
  EXPECT_FLOAT_EQ(full.density[0], full.density[1]);
  EXPECT_LT(full.density[0], single.density[0]) << "four inliers on one cell are denser";
  const Classified short_grid =
      Classify(MotionBoxState(), vectors, {500, 500, 500, 500}, 1.0f, true);
  // Only the first vector has a grid position, so it is the only one added to the density and
  // looks as if it were alone. The rest get 0 without the list being read past its end.
  EXPECT_FLOAT_EQ(short_grid.density[0], single.density[0]);
  EXPECT_EQ(short_grid.density[1], 0.0f);
}

TEST(ClassifyInliersTest, LowDiscriminationKeepsOnlyInliersNearTheOldCentre) {
  MotionBoxState curr;
  curr.set_prior_weight(1);
  curr.set_inlier_center_x(0.3f);
  curr.set_inlier_center_y(0.3f);
  curr.set_inlier_width(0.2f);
  curr.set_inlier_height(0.2f);
  // Bounds 0.3 ± 0.11, inclusive.
  const std::vector<MotionVector> vectors = {Vector(0.41f, 0.3f, 0, 0, 1),
                                             Vector(0.45f, 0.3f, 0, 0, 2)};
  EXPECT_EQ(Classify(curr, vectors, {500, 500}, 0.4f).next.inlier_ids_size(), 1);
  EXPECT_EQ(Classify(curr, vectors, {500, 500}, 0.5f).next.inlier_ids_size(), 2);
}

// The measured change is scaled down by two factors. One falls from 1 at 20 ids to 0 at 40, so 30
// ids give 0.5; the other is the share that did not continue, so 0.5 halves the value and 1
// removes it.
TEST(MotionDisparityTest, LimitByInlierIdsAndContinuedCount) {
  TrackStepOptions options;
  MotionBoxState curr;
  curr.set_prior_weight(1);
  curr.set_dx(0.01f);
  struct Case {
    float motion_x;
    float continued;
    int ids;
    float expected;
  };
  // e for |0.03 − 0.01| = 0.02 is 1; for 0.012 it is (0.002 − 0.008)/… → 0.
  const Case cases[] = {
      {0.03f, 0, 10, 1.0f},   {0.03f, 0, 20, 1.0f},   {0.03f, 0, 30, 0.5f},
      {0.03f, 0, 40, 0.0f},   {0.03f, 1, 10, 0.0f},   {0.03f, 0.5f, 10, 0.5f},
      {-0.0f, 0, 40, -0.0f},  {0.0f, 0, 10, -0.25f},
  };
  // The sign follows the change against the old motion of 0.01: with the new motion at 0, the
  // difference is −0.01 and the result −0.25. Zero and negative zero compare equal, so the sign of
  // a zero is not tested.
  for (const Case& c : cases) {
    EXPECT_NEAR(MotionDisparity(options, curr, 1.0f, c.continued, c.ids, {c.motion_x, 0}),
                c.expected, 1e-6)
        << c.motion_x << " " << c.continued << " " << c.ids;
  }
  // A negative disparity passes the limit of 40 ids unchanged.
  curr.set_motion_disparity(0.5f);
  EXPECT_FLOAT_EQ(MotionDisparity(options, curr, 1.0f, 5, 40, {0.0f, 0}), -0.0f);
  // With 10 ids the stored disparity of 0.5 comes back as 0.4, negative because the present change
  // is. A disparity thus fades over several frames instead of vanishing at once.
  EXPECT_FLOAT_EQ(MotionDisparity(options, curr, 1.0f, 5, 10, {0.0f, 0}), -0.4f);
}

// The sum of weights is both input and output. With little support the weighted mean is averaged
// with the previous centre: the inliers give 0.3, the old centre is 0.4, and the result is 0.35.
TEST(InlierCenterTest, SmallSupportAveragesTheOldCentre) {
  MotionBoxState box;
  box.set_pos_x(0.2f);
  box.set_pos_y(0.2f);
  box.set_width(0.2f);
  box.set_height(0.2f);
  box.set_inlier_center_x(0.4f);
  box.set_inlier_center_y(0.2f);
  const std::vector<MotionVector> vectors = {Vector(0.25f, 0.25f, 0, 0, 1),
                                             Vector(0.35f, 0.35f, 0, 0, 2),
                                             Vector(0.9f, 0.9f, 0, 0, 3)};
  float sum = 2.0f;
  Vector2_f center, extent = {7, 7};
  InlierCenterAndExtent(Pointers(vectors), {1, 1, 0}, {1, 1, 1}, box, &sum, &center, &extent);
  EXPECT_FLOAT_EQ(center.x, 0.5f * 0.3f + 0.5f * 0.4f);
  EXPECT_FLOAT_EQ(extent.x, 7) << "unchanged";
  EXPECT_FLOAT_EQ(sum, 2.0f);
  // Reset so that the 5 expected below can only come from the second call. This time the weights
  // suffice and the old centre plays no part: 2.1 / 5 = 0.42.
  sum = 2.0f;
  InlierCenterAndExtent(Pointers(vectors), {2, 2, 4}, {1, 1, 1}, box, &sum, &center, &extent);
  // The outside vector counts a quarter: weights 2, 2, 1.
  EXPECT_NEAR(center.x, (0.25f * 2 + 0.35f * 2 + 0.9f) / 5, 1e-6);
  EXPECT_FLOAT_EQ(sum, 5.0f);
  EXPECT_GT(extent.x, 0.5f);
}

TEST(PullBoxTest, MovesBeyondTheDeadZone) {
  MotionBoxState box;
  box.set_pos_x(0.2f);
  box.set_pos_y(0.2f);
  box.set_width(0.2f);
  box.set_height(0.2f);
  // The dead zone is a tenth of the box size, 0.02. In x the offset 0.05 exceeds it by 0.03, half
  // of which moves the box by 0.015; in y the offset of 0.01 is smaller than the zone.
  PullBoxTowardInliers({0.35f, 0.29f}, 0.1f, 0.5f, &box);  // centre (0.3, 0.3)
  EXPECT_NEAR(box.pos_x(), 0.2f + (0.05f - 0.02f) * 0.5f, 1e-6);
  EXPECT_FLOAT_EQ(box.pos_y(), 0.2f) << "inside the dead zone";
}

TEST(PriorGridTest, DecayMatchesABruteForceSplat) {
  std::mt19937 engine(3);
  std::uniform_real_distribution<float> unit(0, 1);
  MotionBoxState next;
  next.set_pos_x(0.2f);
  next.set_pos_y(0.1f);
  next.set_width(0.4f);
  next.set_height(0.5f);
  const int g = next.spatial_prior_grid_size();
  ASSERT_EQ(g, 10);
  std::vector<float> old_prior(100), old_confidence(100);
  // The old grids are kept in separate vectors as well, because the update overwrites those in the
  // state while the expected values still need them.
  for (int k = 0; k < 100; ++k) {
    old_prior[k] = unit(engine);
    old_confidence[k] = unit(engine);
    next.add_spatial_prior(old_prior[k]);
    next.add_spatial_confidence(old_confidence[k]);
  }
  MotionBoxInternalState* internal = next.mutable_internal();
  std::vector<float> splat_p(100, 0), splat_c(100, 0);
  for (int i = 0; i < 30; ++i) {
    // Samples range from 0.1 to 0.7 in x while the box spans 0.2 to 0.6, so some fall outside and
    // exercise the clamping to the border cells.
    const float x = 0.1f + 0.6f * unit(engine), y = 0.6f * unit(engine);
    const float score = unit(engine);
    internal->add_pos_x(x);
    internal->add_pos_y(y);
    // The fields of the internal state are parallel lists, so unused ones must also get an entry
    // for each vector.
    internal->add_camera_dx(0);
    internal->add_camera_dy(0);
    internal->add_dx(0);
    internal->add_dy(0);
    internal->add_track_id(i);
    internal->add_inlier_score(score);
    // Brute force: the bilinear weights of every cell, computed per cell.
    const double gx = 9 * std::min(std::max((x - 0.2) / 0.4, 0.0), 1.0);
    const double gy = 9 * std::min(std::max((y - 0.1) / 0.5, 0.0), 1.0);
    for (int cy = 0; cy < 10; ++cy) {
      for (int cx = 0; cx < 10; ++cx) {
        // The tent is nonzero for at most two neighbouring columns and equals the bilinear weight:
        // at 2.25, column 2 gets 0.75 and column 3 gets 0.25. This avoids the index arithmetic of
        // the code under test.
        const double wx = std::max(0.0, 1 - std::fabs(gx - cx));
        const double wy = std::max(0.0, 1 - std::fabs(gy - cy));
        splat_p[cx + 10 * cy] += wx * wy * score;
        splat_c[cx + 10 * cy] += wx * wy;
      }
    }
  }
  const float discrimination = 0.3f;
  UpdatePriorGrid(&next, discrimination);
  ASSERT_EQ(next.spatial_prior_size(), 100);
  // Low discrimination holds on to the old prior longer: the factor goes from 0.98 at 0 to 0.85 at
  // 1, and is 0.941 here.
  const double decay = 0.98 * 0.7 + 0.85 * 0.3;
  double d_sum = 0, c_sum = 0;
  for (int k = 0; k < 100; ++k) {
    // Half of the splatted weight counts, so two vectors exactly on a cell bring its confidence to
    // the limit of 1.
    const double p = std::min(0.5 * splat_p[k], 1.0), c = std::min(0.5 * splat_c[k], 1.0);
    const double s = (1 - decay) * c + decay * old_confidence[k];
    // A cell with neither old nor new confidence would divide by zero. Its numerators are zero
    // too, so the factor 1 leaves it at 0.
    const double inv = s > 0 ? 1 / s : 1;
    EXPECT_NEAR(next.spatial_prior(k), (p * (1 - decay) * c + old_prior[k] * decay *
                                        old_confidence[k]) * inv, 1e-4) << k;
    EXPECT_NEAR(next.spatial_confidence(k),
                (std::pow(decay * old_confidence[k], 2) + (1 - decay) * c * c) * inv, 1e-4);
    // Differences up to 0.2 are ignored, and cells count by their new confidence: 0.9 against 0.5
    // at confidence 1 adds 0.2. The root of the weighted mean is the reported change.
    d_sum += c * std::max(std::fabs(p - old_prior[k]) - 0.2, 0.0);
    c_sum += c;
  }
  EXPECT_NEAR(next.prior_change(), std::sqrt(d_sum / c_sum), 1e-4);

  // Without previous grids: plain clamped splat and no change.
  MotionBoxState fresh = next;
  // Both grids have to go together, since lists of different length trip a check. The copy keeps
  // the same 30 vectors, so the splat computed above is still the reference.
  fresh.clear_spatial_prior();
  fresh.clear_spatial_confidence();
  UpdatePriorGrid(&fresh, discrimination);
  for (int k = 0; k < 100; ++k) {
    EXPECT_NEAR(fresh.spatial_confidence(k), std::min(0.5 * splat_c[k], 1.0), 1e-5);
  }
  EXPECT_EQ(fresh.prior_change(), 0.0f);
}

TEST(ClassifyInliersDeathTest, EveryOutputMustBeGiven) {
  const std::vector<MotionVector> vectors(1);
  // The line break at the end of the pattern demands that the message stops right after the
  // condition.
  EXPECT_DEATH(GridPositions({0, 0}, {1, 1}, Pointers(vectors), nullptr),
               "Check failed: grid_positions \n");
  TrackStepOptions options;
  MotionBoxState curr, next;
  std::vector<float> weights, density;
  int continued = 0, swapped = 0;
  float fraction = 0;
  float kinetic = 0;
  EXPECT_DEATH(ClassifyInliers(options, curr, {}, {}, {}, {}, 1, &next, &weights, &density,
                               &continued, &swapped, nullptr, &kinetic),
               "Check failed: motion_inliers_out \n");
  EXPECT_DEATH(ClassifyInliers(options, curr, {}, {}, {}, {}, 1, &next, &weights, &density,
                               &continued, &swapped, &fraction, nullptr),
               "Check failed: kinetic_average_out \n");
}

TEST(PriorGridDeathTest, GridsOfTheWrongShape) {
  MotionBoxState next;
  next.set_width(1);
  next.set_height(1);
  // One prior without a confidence breaks the rule of equal lengths. Adding the confidence below
  // satisfies it and exposes the next rule, that 1 entry does not fill a grid of 10 · 10.
  next.add_spatial_prior(1);
  EXPECT_DEATH(UpdatePriorGrid(&next, 0), "old_confidence.size\\(\\) == old_prior.size\\(\\)");
  next.add_spatial_confidence(1);
  EXPECT_DEATH(UpdatePriorGrid(&next, 0),
               "Check failed: old_confidence.empty\\(\\) \\|\\| grid_size \\* grid_size == "
               "old_confidence.size\\(\\) Empty or priors of constant size expected");
  // A grid of no cells puts a vector inside the box at a negative grid position.
  MotionBoxState no_grid;
  no_grid.set_width(1);
  no_grid.set_height(1);
  no_grid.set_spatial_prior_grid_size(0);
  MotionBoxInternalState* vector = no_grid.mutable_internal();
  for (auto* list : {vector->mutable_pos_x(), vector->mutable_pos_y(), vector->mutable_dx(),
                     vector->mutable_dy(), vector->mutable_camera_dx(),
                     vector->mutable_camera_dy(), vector->mutable_inlier_score()}) {
    // Gives every float list its one entry; the ids are integers and are added separately. With no
    // cells, the scale is 0 − 1, which turns the position 0.25 negative.
    list->Add(0.25f);
  }
  vector->add_track_id(1);
  EXPECT_DEATH(UpdatePriorGrid(&no_grid, 0), "Check failed: grid_pos.x\\(\\) >= 0 \n");
  MotionBoxInternalState internal;
  EXPECT_DEATH(MotionVectorFromInternalState(internal, 0), "index < internal.pos_x_size\\(\\)");
}

}  // namespace
}  // namespace stabilization
}  // namespace video
