/*
 * Checks the helpers that convert, weight, normalize, intersect and grid region flow features, on
 * lists small enough to work out by hand. Each test builds its own data, so the recorded log is
 * the one state tests share, and the tests that count warnings or errors clear it first. Exact
 * comparisons are used where a value is copied or selected, and tolerant ones for many of the
 * computed values. Broken preconditions, such as a null output or lists of the wrong kind, are
 * expected to abort, which the death tests confirm by the message.
 */
#include "motion/region_flow.h"

#include <android/log_testing.h>

#include <cmath>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "motion/testing/log_lines.h"

namespace video {
namespace stabilization {
namespace {

using motion_testing::CountErrorLines;
using motion_testing::CountWarningLines;
using testing::ElementsAre;

// Writes every field, so a feature built without the last two arguments still carries an explicit
// track id of -1, meaning no track, and a weight of 1. Tests that need a tracked or a
// down-weighted feature pass both by position.
RegionFlowFeature Feature(float x, float y, float dx, float dy, int track_id = -1,
                          float weight = 1) {
  RegionFlowFeature f;
  f.set_x(x);
  f.set_y(y);
  f.set_dx(dx);
  f.set_dy(dy);
  f.set_track_id(track_id);
  f.set_irls_weight(weight);
  return f;
}

TEST(RegionFlowTest, FrameToListKeepsFeaturesInsideTheBorder) {
  RegionFlowFrame frame;
  frame.set_frame_width(20);
  frame.set_frame_height(20);
  frame.set_unstable(true);
  frame.set_blur_score(0.5f);
  auto* region = frame.add_region_flow();
  region->set_region_id(1);
  *region->add_feature() = Feature(2.4f, 10, 0, 0);    // too close to the left edge
  *region->add_feature() = Feature(3.5f, 10, 0, 0);    // kept
  *region->add_feature() = Feature(10, 10, 20, 0);     // match location outside
  *region->add_feature() = Feature(-5, -5, 0, 0);      // outside the frame
  RegionFlowFeatureList list;
  // With a border of 3 in a 20 by 20 frame, both the feature and its match must lie inside: 3.5
  // passes, 2.4 fails, and the feature at x = 10 with dx = 20 fails because its match lands at x =
  // 30.
  GetRegionFlowFeatureList(frame, 3, &list);
  ASSERT_EQ(list.feature_size(), 1);
  EXPECT_EQ(list.feature(0).x(), 3.5f);
  EXPECT_EQ(list.frame_width(), 20);
  EXPECT_TRUE(list.unstable());
  EXPECT_EQ(list.blur_score(), 0.5f);
  EXPECT_EQ(list.distance_from_border(), 3);
  // Reusing the filled list shows that the call replaces its contents: four features come back,
  // not five. A border of 0 turns the location test off altogether instead of testing against the
  // bare frame edge.
  GetRegionFlowFeatureList(frame, 0, &list);
  EXPECT_EQ(list.feature_size(), 4);  // every feature, also the one outside
  EXPECT_DEATH(GetRegionFlowFeatureList(frame, 0, nullptr), "Check failed: flow_feature_list ");
}

TEST(RegionFlowTest, WeightAccessAndFiltering) {
  RegionFlowFeatureList list;
  for (int i = 0; i < 4; ++i) *list.add_feature() = Feature(i, i, 1, 0);
  ResetRegionFlowFeatureIRLSWeights(2, &list);
  EXPECT_DOUBLE_EQ(RegionFlowFeatureIRLSSum(list), 8);
  SetRegionFlowFeatureIRLSWeights({0, 0.5f, 3, 1e-10f}, &list);
  // The stale 42 must be gone afterwards, since the getter replaces the vector's contents and does
  // not append to them.
  std::vector<float> weights = {42};
  GetRegionFlowFeatureIRLSWeights(list, &weights);
  EXPECT_THAT(weights, ElementsAre(0, 0.5f, 3, 1e-10f));
  // The cutoff is inclusive: the weights 0 and 1e-10 both count as ignored, while 0.5 and 3 do
  // not.
  EXPECT_EQ(CountIgnoredRegionFlowFeatures(list, 1e-10f), 2);
  // Only the two features in the view are clamped to [0.1, 1]: 0 rises to 0.1 and 3 drops to 1.
  // Unlike the filters below, clamping does lift a zero weight.
  ClampRegionFlowFeatureIRLSWeights(0.1f, 1, {list.mutable_feature(0), list.mutable_feature(2)});
  EXPECT_EQ(list.feature(0).irls_weight(), 0.1f);
  EXPECT_EQ(list.feature(2).irls_weight(), 1);
  EXPECT_EQ(list.feature(3).irls_weight(), 1e-10f);  // not in the view
  // The expected message is a regular expression, hence the escaped parentheses. The statement
  // runs in a child process, so `list` is unchanged here afterwards.
  EXPECT_DEATH(SetRegionFlowFeatureIRLSWeights({1}, &list),
               "Check failed: irls_weights.size\\(\\) == flow_feature_list->feature_size\\(\\) "
               "\\(1 vs. 4\\)");
  EXPECT_DEATH(GetRegionFlowFeatureIRLSWeights(list, nullptr), "Check failed: irls_weights != nullptr ");

  // Corner filter: low weight and low response → the replacement; else divided.
  RegionFlowFeatureList corners;
  *corners.add_feature() = Feature(0, 0, 0, 0, -1, 0.01f);
  *corners.add_feature() = Feature(0, 0, 0, 0, -1, 1);
  *corners.add_feature() = Feature(0, 0, 0, 0, -1, 0);
  corners.mutable_feature(0)->set_corner_response(0.01f);
  corners.mutable_feature(1)->set_corner_response(0.5f);
  // The first feature has weight 0.01 and response 0.01, both low, so it gets the replacement
  // 0.05. The second is divided by its response, giving about 2, with 1e-6 added to keep the
  // divisor above zero. The third has weight 0 and must stay there, neither raised to 0.05 nor
  // divided.
  CornerFilteredRegionFlowFeatureIRLSWeights(0.1f, 0.05f, &corners);
  EXPECT_EQ(corners.feature(0).irls_weight(), 0.05f);
  EXPECT_FLOAT_EQ(corners.feature(1).irls_weight(), 1 / (0.5f + 1e-6f));
  EXPECT_EQ(corners.feature(2).irls_weight(), 0);
}

TEST(RegionFlowTest, TexturednessWarnsTwiceAndFiltersWithoutDividingByZero) {
  // Warnings are counted from the log records, so records left by earlier code in the process have
  // to go first.
  platform_testing::ClearLogRecords();
  RegionFlowFeatureList list;
  for (int i = 0; i < 3; ++i) {
    *list.add_feature() = Feature(0, 0, 0, 0);
    // Six values are too few: the variances are read from behind the three mean colours, up to the
    // ninth value. Three such features are added so that a limit of two warnings can be told from
    // one warning per feature.
    for (int k = 0; k < 6; ++k) list.mutable_feature(i)->mutable_feature_descriptor()->add_data(1);
  }
  RegionFlowFeature* textured = list.add_feature();
  *textured = Feature(0, 0, 0, 0);
  for (float v : {0, 0, 0, 16, 0, 0, 4, 0, 1}) textured->mutable_feature_descriptor()->add_data(v);
  RegionFlowFeature* flat = list.add_feature();
  *flat = Feature(0, 0, 0, 0, -1, 0.5f);
  for (int k = 0; k < 9; ++k) flat->mutable_feature_descriptor()->add_data(0);
  std::vector<float> t;
  ComputeRegionFlowFeatureTexturedness(list, false, &t);
  // Features without variance data fall back to 1. For the textured one the variances 16, 4 and 1
  // sit at indices 3, 6 and 8, and their roots 4 + 2 + 1 give the 7. The flat one has no variance
  // and yields 0.
  EXPECT_THAT(t, ElementsAre(1, 1, 1, 7 / 384.0f, 0));
  EXPECT_EQ(CountWarningLines("Feature descriptor does not contain variance information. Was "
                              "ComputeRegionFlowFeatureDescriptors called?"),
            2);
  ComputeRegionFlowFeatureTexturedness(list, true, &t);
  EXPECT_FLOAT_EQ(t[3], 7 * 18 / 384.0f);
  // The second pass meets the same three short descriptors, yet the count stays at 2, so the limit
  // holds across calls and not per call.
  EXPECT_EQ(CountWarningLines("variance information"), 2);

  list.mutable_feature(0)->set_irls_weight(0);
  TextureFilteredRegionFlowFeatureIRLSWeights(0.1f, 0.8f, &list);
  EXPECT_EQ(list.feature(0).irls_weight(), 0);       // zero stays zero
  // Dividing 0.5 by a texturedness of 0 plus 1e-6 would give a weight near 500000. The feature
  // takes the replacement 0.8 instead.
  EXPECT_EQ(list.feature(4).irls_weight(), 0.8f);    // low weight, untextured
  EXPECT_FLOAT_EQ(list.feature(1).irls_weight(), 1 / (1 + 1e-6f));
  EXPECT_TRUE(std::isfinite(list.feature(4).irls_weight()));
  EXPECT_DEATH(ComputeRegionFlowFeatureTexturedness(list, false, nullptr),
               "Check failed: texturedness != nullptr ");
}

TEST(RegionFlowTest, NormalizationAndCopies) {
  RegionFlowFeatureList list;
  list.set_frame_width(3);
  list.set_frame_height(4);
  list.set_long_tracks(true);
  *list.add_feature() = Feature(5, 10, 5, -5);
  // Coordinates and flow are divided by the frame diagonal. A 3 by 4 frame has diagonal 5, so (5,
  // 10) becomes (1, 2) and the flow (5, -5) becomes (1, -1).
  NormalizeRegionFlowFeatureList(&list);
  EXPECT_FLOAT_EQ(list.feature(0).x(), 1);
  EXPECT_FLOAT_EQ(list.feature(0).y(), 2);
  EXPECT_FLOAT_EQ(list.feature(0).dx(), 1);
  EXPECT_FLOAT_EQ(list.feature(0).dy(), -1);
  RegionFlowFeatureList empty;
  CopyToEmptyFeatureList(&list, &empty);
  EXPECT_EQ(empty.feature_size(), 0);
  EXPECT_EQ(empty.frame_width(), 3);
  EXPECT_EQ(list.feature_size(), 1);  // the source keeps its features
}

TEST(RegionFlowTest, IntersectionFollowsTracks) {
  RegionFlowFeatureList from, to;
  from.set_long_tracks(true);
  to.set_long_tracks(true);
  from.set_frame_width(640);
  *from.add_feature() = Feature(1, 1, 0, 0, 7);
  *from.add_feature() = Feature(2, 2, 0, 0, 8);
  *from.add_feature() = Feature(3, 3, 0, 0, 9);
  *to.add_feature() = Feature(50, 50, 0, 0, 9);
  *to.add_feature() = Feature(10, 10, 0, 0, 7);
  *to.add_feature() = Feature(11, 12, 0, 0, 7);  // a later feature of a track replaces it
  RegionFlowFeatureList result;
  std::vector<int> indices;
  // The result follows the order of `from`, and the indices point into it: tracks 7 and 9 sit at 0
  // and 2, while 8 has no partner and is dropped. Flow is the `to` location minus the `from`
  // location, so track 7 gives (11 - 1, 12 - 1) = (10, 11) and track 9 gives dx = 50 - 3 = 47.
  IntersectRegionFlowFeatureList(to, FeatureLocation, &from, &result, &indices);
  ASSERT_EQ(result.feature_size(), 2);
  EXPECT_THAT(indices, ElementsAre(0, 2));
  EXPECT_EQ(result.feature(0).dx(), 10);
  EXPECT_EQ(result.feature(0).dy(), 11);
  EXPECT_EQ(result.feature(1).dx(), 47);

  RegionFlowFeatureList disjoint;
  disjoint.set_long_tracks(true);
  // With no common track the two earlier results must be cleared, while the frame width still
  // arrives from `from`, the only input that sets it. The index output is optional and may be
  // null.
  IntersectRegionFlowFeatureList(disjoint, FeatureLocation, &from, &result, nullptr);
  EXPECT_EQ(result.feature_size(), 0);
  EXPECT_EQ(result.frame_width(), 640);
  RegionFlowFeatureList short_tracks;
  EXPECT_DEATH(IntersectRegionFlowFeatureList(short_tracks, FeatureLocation, &from, &result, nullptr),
               "Check failed: to.long_tracks\\(\\) Intersection only works for long features");
}

TEST(RegionFlowTest, TrackLengthStatistics) {
  TrackLengthStatistics stats;
  EXPECT_EQ(stats.TrackLengthAtPercentile(0.95f), 0);
  platform_testing::ClearLogRecords();
  RegionFlowFeatureList no_tracks;
  *no_tracks.add_feature() = Feature(0, 0, 0, 0, 1);
  // A list not flagged as long tracks is reported as an error and skipped, so its track id 1 gains
  // no length.
  stats.AddFeatures(no_tracks);
  EXPECT_EQ(CountErrorLines("Passed feature list was not computed with long tracks. "), 1);
  EXPECT_EQ(stats.TrackLength(no_tracks.feature(0)), 0);

  // Track i is seen in frames 0 … i, so its length is i + 1.
  for (int frame = 0; frame < 20; ++frame) {
    RegionFlowFeatureList list;
    list.set_long_tracks(true);
    for (int id = frame; id < 20; ++id) *list.add_feature() = Feature(0, 0, 0, 0, id);
    *list.add_feature() = Feature(0, 0, 0, 0, 100, 0);  // weight 0: not counted
    *list.add_feature() = Feature(0, 0, 0, 0, -1);      // no track
    stats.AddFeatures(list);
  }
  EXPECT_EQ(stats.TrackLength(Feature(0, 0, 0, 0, 4)), 5);
  EXPECT_EQ(stats.TrackLength(Feature(0, 0, 0, 0, 100)), 0);
  // The twenty tracks have lengths 1 to 20, so sorted index k holds length k + 1. The percentile
  // times 20 is the index: 0.5 gives index 10 and length 11, while 1.0 would give index 20, past
  // the end, and is held at 19.
  EXPECT_EQ(stats.TrackLengthAtPercentile(0.95f), 20);  // index 19 of 20
  EXPECT_EQ(stats.TrackLengthAtPercentile(0.5f), 11);
  EXPECT_EQ(stats.TrackLengthAtPercentile(1.0f), 20);   // clamped
  EXPECT_EQ(stats.TrackLengthAtPercentile(-1.0f), 1);   // clamped
}

TEST(RegionFlowTest, FeatureGridAndTaps) {
  RegionFlowFeatureList list;
  *list.add_feature() = Feature(5, 5, 0, 0);
  *list.add_feature() = Feature(25, 15, 0, 0);
  *list.add_feature() = Feature(-40, 1e9f, 0, 0);     // off the frame: border cell
  *list.add_feature() = Feature(NAN, 5, 0, 0);       // NaN: first column
  RegionFlowFeatureView view;
  // The grid cells hold these same pointers, not copies of the features, so `list` has to outlive
  // both the view and the grids.
  for (auto& f : *list.mutable_feature()) view.push_back(&f);
  std::vector<FeatureGrid> grids;
  std::vector<std::vector<int>> taps3, taps5;
  Vector2_i size;
  // Cells of size 10 make 3 columns and 2 rows, indexed as row * 3 + column. Feature (25, 15)
  // falls in column 2 of row 1, which is cell 5, and (-40, 1e9) is clamped to column 0 of row 1,
  // cell 3.
  BuildFeatureGrid(30, 20, 10, {view}, FeatureLocation, &taps3, &taps5, &size, &grids);
  EXPECT_EQ(size.x, 3);
  EXPECT_EQ(size.y, 2);
  ASSERT_EQ(grids.size(), 1u);
  ASSERT_EQ(grids[0].size(), 6u);
  EXPECT_THAT(grids[0][0], ElementsAre(view[0], view[3]));
  EXPECT_THAT(grids[0][5], ElementsAre(view[1]));
  EXPECT_THAT(grids[0][3], ElementsAre(view[2]));
  // Taps list a cell's neighbourhood, itself included, cut off at the grid edge. Corner cell 0
  // keeps 4 of its 3 by 3 block, whereas its 5 by 5 block already reaches all 6 cells.
  EXPECT_THAT(taps3[0], ElementsAre(0, 1, 3, 4));
  EXPECT_THAT(taps3[4], ElementsAre(0, 1, 2, 3, 4, 5));
  EXPECT_THAT(taps5[0], ElementsAre(0, 1, 2, 3, 4, 5));
  EXPECT_DEATH(BuildFeatureGrid(30, 20, 0, {view}, FeatureLocation, nullptr, nullptr, nullptr,
                                &grids),
               "grid_resolution > 0.0f");
  EXPECT_DEATH(ComputeGridTaps(1, 1, 1, nullptr), "Check failed: taps ");
  EXPECT_DEATH(BuildFeatureGrid(0, 20, 10, {view}, FeatureLocation, nullptr, nullptr, nullptr,
                                &grids),
               "A feature grid needs a frame of positive size.");
}

TEST(RegionFlowTest, ModelInitializationMarksUnexplainedFeatures) {
  RegionFlowFeatureList list;
  *list.add_feature() = Feature(0, 0, 1, 0);         // explained by the shift
  *list.add_feature() = Feature(0, 0, 5, 0);         // not
  *list.add_feature() = Feature(0, 0, 5, 0, -1, 0);  // zero stays zero
  // The model is a pure shift by (1, 0). The second feature moves by 5 and so misses it by 4,
  // beyond the limit of 1, and gets 1e-10: small enough to count as ignored, yet still distinct
  // from a weight of 0.
  InitializeIrlsWeightsByModel(LinearSimilarityAdapter::FromArgs(1, 0, 1, 0), 1, &list);
  EXPECT_EQ(list.feature(0).irls_weight(), 1);
  EXPECT_EQ(list.feature(1).irls_weight(), 1e-10f);
  EXPECT_EQ(list.feature(2).irls_weight(), 0);
  EXPECT_EQ(CountIgnoredRegionFlowFeatures(list, 1e-10f), 2);
}

TEST(RegionFlowTest, DescriptorsAndEllipses) {
  PatchDescriptor a, b;
  for (float v : {1, 2, 3}) a.add_data(v);
  for (float v : {4, 6, 3}) b.add_data(v);
  // The mean colours differ by (3, 4, 0), whose Euclidean length is 5.
  EXPECT_FLOAT_EQ(PatchDescriptorColorDistance(a, b), 5);
  // Three values hold mean colours only, so -1 reports that there is no variance to sum.
  EXPECT_EQ(PatchDescriptorStdDevSum(a), -1);
  PatchDescriptor short_descriptor;
  short_descriptor.add_data(1);
  EXPECT_DEATH(PatchDescriptorColorDistance(a, short_descriptor), "Descriptors without mean colours.");

  Vector2_f axes;
  float angle = 1;
  // Equal eigenvalues leave no major direction, so the call returns false. The outputs are written
  // all the same: `angle` starts at 1 to show that it is reset to 0.
  EXPECT_FALSE(EllipseFromCovariance(1, 0, 1, &axes, &angle));
  EXPECT_EQ(axes.x, 1);
  EXPECT_EQ(axes.y, 1);
  EXPECT_EQ(angle, 0);
  EXPECT_TRUE(EllipseFromCovariance(9, 0, 4, &axes, &angle));
  EXPECT_FLOAT_EQ(axes.x, 3);
  EXPECT_FLOAT_EQ(axes.y, 2);
  EXPECT_EQ(angle, 0);
  // Rotated by 45°: eigenvalues 10 and 2, major axis along (1, 1).
  EXPECT_TRUE(EllipseFromCovariance(6, 4, 6, &axes, &angle));
  EXPECT_FLOAT_EQ(axes.x, std::sqrt(10.0f));
  EXPECT_FLOAT_EQ(axes.y, std::sqrt(2.0f));
  EXPECT_FLOAT_EQ(angle, static_cast<float>(M_PI / 4));
  EXPECT_DEATH(EllipseFromCovariance(1, 0, 1, nullptr, &angle),
               "Check failed: axis_magnitude != nullptr ");

  SalientPoint point;
  point.set_x(10);
  point.set_y(20);
  point.set_major_axis(4);
  point.set_minor_axis(2);
  point.set_angle(0);
  // At angle 0 the major axis lies along x and the minor along y, so each takes the scale of its
  // own direction: 4 * 2 = 8 and 2 * 0.5 = 1.
  ScaleSalientPoint(2, 0.5f, &point);
  EXPECT_EQ(point.x(), 20);
  EXPECT_EQ(point.y(), 10);
  EXPECT_FLOAT_EQ(point.major_axis(), 8);
  EXPECT_FLOAT_EQ(point.minor_axis(), 1);
  EXPECT_FLOAT_EQ(point.angle(), 0);
}

}  // namespace
}  // namespace stabilization
}  // namespace video
