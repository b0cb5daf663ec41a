/*
 * Checks how a frame's feature list is packed into TrackingData, a sparse column-major grid.
 * Feature positions are scaled from pixels to a small domain (256 × 192 by default) and sorted by
 * column, then row; col_starts marks where each column begins in the parallel row, vector and
 * track id arrays. Flow is stored in domain units, less the camera's motion when a usable one is
 * given. The cases cover cell rounding and clamping, the layout, the flags and the fatal argument
 * checks, mostly with a 640 × 480 frame, where both axes scale by 0.4.
 */
#include "motion/flow_packager.h"

#include <cmath>
#include <limits>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "motion/motion_models.h"
#include <random>

namespace video {
namespace stabilization {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::FloatEq;

RegionFlowFeatureList ListOfSize(int width, int height) {
  RegionFlowFeatureList list;
  list.set_frame_width(width);
  list.set_frame_height(height);
  return list;
}

// The returned feature belongs to the list. The default track id of -1 is for cases that do not
// look at ids.
RegionFlowFeature* AddFeature(RegionFlowFeatureList* list, float x, float y, float dx,
                              float dy, int track_id = -1) {
  RegionFlowFeature* f = list->add_feature();
  f->set_x(x);
  f->set_y(y);
  f->set_dx(dx);
  f->set_dy(dy);
  f->set_track_id(track_id);
  return f;
}

TEST(FlowPackagerTest, DefaultDomainOf640By480ScalesBy0Point4) {
  const float scale_x = (1.0f / 640) * 256;
  const float scale_y = (1.0f / 480) * 192;
  EXPECT_FLOAT_EQ(scale_x, 0.4f);
  EXPECT_FLOAT_EQ(scale_y, 0.4f);
  RegionFlowFeatureList list = ListOfSize(640, 480);
  const RegionFlowFeature* f = AddFeature(&list, 100, 50, 0, 0);
  // 100 × 0.4 = 40 and 50 × 0.4 = 20, so the cell is column 40, row 20.
  const Vector2_i loc = FlowPackager::DomainLocation(*f, scale_x, scale_y, 256, 192);
  EXPECT_EQ(loc.x, 40);
  EXPECT_EQ(loc.y, 20);
}

TEST(FlowPackagerTest, PositionsOutsideTheFrameAndNonFiniteLandInBorderCells) {
  struct Case {
    float x, y;
    int column, row;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Cells are rounded to nearest, then held within the grid: 1.2 × 0.4 = 0.48 gives 0 but 1.3 ×
  // 0.4 = 0.52 gives 1. 639.9 lies inside the frame, yet 255.96 rounds to 256 and must be brought
  // back to 255. NaN goes to cell 0. Infinities and 1e30 do not fit an int, so they have to be
  // limited before conversion.
  const Case cases[] = {
      {640, 480, 255, 191},   {-5, -1, 0, 0},      {nan, nan, 0, 0},
      {inf, -inf, 255, 0},    {1e30f, 1e30f, 255, 191}, {-1e30f, 3, 0, 1},
      {1.2f, 1.3f, 0, 1},     {639.9f, 479.9f, 255, 191},
  };
  for (const Case& c : cases) {
    RegionFlowFeature f;
    f.set_x(c.x);
    f.set_y(c.y);
    const Vector2_i loc = FlowPackager::DomainLocation(f, 0.4f, 0.4f, 256, 192);
    EXPECT_EQ(loc.x, c.column) << c.x;
    EXPECT_EQ(loc.y, c.row) << c.y;
  }
}

TEST(FlowPackagerTest, EmptyListGivesZeroColumnStarts) {
  FlowPackager packager{FlowPackagerOptions()};
  TrackingData data;
  packager.PackFlow(ListOfSize(640, 480), nullptr, &data);
  EXPECT_EQ(data.motion_data().num_vectors(), 0);
  EXPECT_EQ(data.motion_data().vector_data_size(), 0);
  EXPECT_EQ(data.motion_data().row_indices_size(), 0);
  EXPECT_EQ(data.motion_data().track_ids_size(), 0);
  // One entry per column plus a closing one, 256 + 1, so that the last column also has an end.
  EXPECT_THAT(data.motion_data().col_starts(), ElementsAreArray(std::vector<int>(257, 0)));
  EXPECT_EQ(data.frame_flags(), kTrackingFlagNoBackgroundModel);
  EXPECT_EQ(data.feature_count(), 0u);
}

TEST(FlowPackagerTest, EmptyColumnsTakeTheNextColumnsStart) {
  FlowPackagerOptions options;
  options.set_domain_width(10);
  options.set_domain_height(10);
  FlowPackager packager(options);
  // 100 × 100 pixels: a column per 10 pixels. Two features in column 3, three in 7.
  RegionFlowFeatureList list = ListOfSize(100, 100);
  // Added out of order on purpose. At 0.1 cells per pixel, x = 29 rounds up to column 3 beside x =
  // 30, while 70, 71 and 72 share column 7.
  AddFeature(&list, 71, 50, 1, 0);
  AddFeature(&list, 30, 80, 1, 0);
  AddFeature(&list, 70, 10, 1, 0);
  AddFeature(&list, 29, 20, 1, 0);
  AddFeature(&list, 72, 90, 1, 0);
  TrackingData data;
  packager.PackFlow(list, nullptr, &data);
  // Column c holds the entries from col_starts(c) up to, but not including, col_starts(c + 1):
  // column 3 is 0 to 2 and column 7 is 2 to 5. Equal neighbours mean an empty column.
  EXPECT_THAT(data.motion_data().col_starts(), ElementsAre(0, 0, 0, 0, 2, 2, 2, 2, 5, 5, 5));
  // Column-major, rows ascending within each column.
  EXPECT_THAT(data.motion_data().row_indices(), ElementsAre(2, 8, 1, 5, 9));
  EXPECT_EQ(data.domain_width(), 10);
  EXPECT_EQ(data.feature_count(), 5u);
  // The caller's list keeps its order.
  EXPECT_EQ(list.feature(0).x(), 71);
}

TEST(FlowPackagerTest, WithoutCameraMotionStoresTheScaledFlow) {
  FlowPackager packager{FlowPackagerOptions()};
  RegionFlowFeatureList list = ListOfSize(640, 480);
  AddFeature(&list, 100, 50, 5, -10, 7);
  TrackingData data;
  packager.PackFlow(list, nullptr, &data);
  // A null camera motion sets only the flag for a missing background model, value 4, and leaves
  // the camera fields below absent rather than zero.
  EXPECT_EQ(data.frame_flags(), 4);
  EXPECT_FALSE(data.has_camera_homography());
  EXPECT_FALSE(data.has_average_motion_magnitude());
  // (5, -10) in pixels times 0.4.
  EXPECT_THAT(data.motion_data().vector_data(), ElementsAre(FloatEq(2.0f), FloatEq(-4.0f)));
  EXPECT_EQ(data.motion_data().track_ids_size(), 0) << "long_tracks is false";
  EXPECT_FLOAT_EQ(data.frame_aspect(), 640.0f / 480.0f);
}

TEST(FlowPackagerTest, TrackIdsOnlyWithLongTracksAndDuplicateFlag) {
  FlowPackager packager{FlowPackagerOptions()};
  RegionFlowFeatureList list = ListOfSize(640, 480);
  list.set_long_tracks(true);
  list.set_is_duplicated(true);
  AddFeature(&list, 300, 50, 0, 0, 12);
  AddFeature(&list, 100, 50, 0, 0, 34);
  TrackingData data;
  packager.PackFlow(list, nullptr, &data);
  // Ids follow the packed order, not the input order: x = 100 is column 40 and comes before x =
  // 300 in column 120.
  EXPECT_THAT(data.motion_data().track_ids(), ElementsAre(34, 12));
  // 4 marks the missing background model, as no camera motion is passed; 8 comes from
  // is_duplicated.
  EXPECT_EQ(data.frame_flags(), 4 | 8);
}

TEST(FlowPackagerTest, CameraMotionOfTypeAboveTwoMakesNoBackgroundModel) {
  FlowPackager packager{FlowPackagerOptions()};
  RegionFlowFeatureList list = ListOfSize(640, 480);
  AddFeature(&list, 100, 50, 5, 5);
  for (int type : {3, 4}) {
    CameraMotion motion;
    motion.set_type(static_cast<CameraMotion::Type>(type));
    motion.set_average_magnitude(2.5f);
    *motion.mutable_homography() = HomographyAdapter::FromArgs(1, 0, 30, 0, 1, 0, 0, 0);
    TrackingData data;
    packager.PackFlow(list, &motion, &data);
    EXPECT_EQ(data.frame_flags(), 4) << type;
    EXPECT_FALSE(data.has_camera_homography());
    // The magnitude is still copied, although the motion's model is rejected.
    EXPECT_FLOAT_EQ(data.average_motion_magnitude(), 2.5f);
    EXPECT_THAT(data.motion_data().vector_data(), ElementsAre(FloatEq(2.0f), FloatEq(2.0f))) << "not corrected";
  }
}

TEST(FlowPackagerTest, PureTranslationStoresZeroVectors) {
  FlowPackager packager{FlowPackagerOptions()};
  RegionFlowFeatureList list = ListOfSize(640, 480);
  for (int i = 0; i < 50; ++i) AddFeature(&list, 12.5f * i, 9.0f * i, 7.5f, -3.0f);
  CameraMotion motion;
  motion.set_type(CameraMotion::VALID);
  *motion.mutable_translation() = TranslationModel();
  motion.mutable_translation()->set_dx(7.5f);
  motion.mutable_translation()->set_dy(-3.0f);
  *motion.mutable_homography() = HomographyAdapter::FromArgs(1, 0, 7.5f, 0, 1, -3.0f, 0, 0);
  TrackingData data;
  packager.PackFlow(list, &motion, &data);
  EXPECT_EQ(data.frame_flags(), 0);
  // The stored homography is in domain units too: the shift of 7.5 pixels becomes 3 and -3 becomes
  // -1.2.
  EXPECT_NEAR(data.camera_homography().h_02(), 7.5f * 0.4f, 1e-5);
  EXPECT_NEAR(data.camera_homography().h_12(), -3.0f * 0.4f, 1e-5);
  // Two values, x and y, for each of the 50 features.
  ASSERT_EQ(data.motion_data().vector_data_size(), 100);
  for (float v : data.motion_data().vector_data()) EXPECT_NEAR(v, 0.0f, 1e-5);
}

TEST(FlowPackagerTest, RandomListsKeepThePackingInvariants) {
  // A fixed seed keeps runs of one build repeatable. Argument evaluation order is unspecified in
  // C++, so another compiler may draw a different list; the checks below do not depend on
  // particular values.
  std::mt19937 engine(17);
  auto uniform = [&](float lo, float hi) {
    return std::uniform_real_distribution<float>(lo, hi)(engine);
  };
  FlowPackager packager{FlowPackagerOptions()};
  RegionFlowFeatureList list = ListOfSize(640, 480);
  list.set_long_tracks(true);
  for (int i = 0; i < 2000; ++i) {
    // Positions reach 20 pixels past each edge, so border cells are exercised as well. The track
    // id is the feature's index, which lets the checks trace a packed entry back to its source.
    AddFeature(&list, uniform(-20, 660), uniform(-20, 500),
               uniform(-5, 5), uniform(-5, 5), i);
  }
  TrackingData data;
  packager.PackFlow(list, nullptr, &data);
  const TrackingData::MotionData& m = data.motion_data();
  // These sizes are asserted because the loops below index the arrays by them.
  ASSERT_EQ(m.col_starts_size(), 257);
  ASSERT_EQ(m.row_indices_size(), 2000);
  ASSERT_EQ(m.track_ids_size(), 2000);
  EXPECT_EQ(m.col_starts(256), 2000);
  for (int c = 0; c < 256; ++c) {
    ASSERT_LE(m.col_starts(c), m.col_starts(c + 1));
    for (int r = m.col_starts(c); r < m.col_starts(c + 1); ++r) {
      // Works only because PackFlow leaves the caller's list in its original order, so id and
      // index still agree.
      const RegionFlowFeature& f = list.feature(m.track_ids(r));
      const Vector2_i loc = FlowPackager::DomainLocation(f, 0.4f, 0.4f, 256, 192);
      EXPECT_EQ(loc.x, c);
      EXPECT_EQ(loc.y, m.row_indices(r));
      // Rows ascend only within a column and start over in the next one, so the last entry of a
      // column has no successor to compare with. Equal rows are allowed, since several features
      // can share a cell.
      if (r + 1 < m.col_starts(c + 1)) {
        EXPECT_LE(m.row_indices(r), m.row_indices(r + 1));
      }
      // Entry r has its x at 2r and its y at 2r + 1. With no camera motion, x is simply the scaled
      // flow.
      EXPECT_FLOAT_EQ(m.vector_data(2 * r), f.dx() * 0.4f);
    }
  }
}

TEST(FlowPackagerDeathTest, FatalChecks) {
  FlowPackagerOptions wide;
  wide.set_domain_width(300);
  EXPECT_DEATH(FlowPackager{wide}, "options.domain_width\\(\\) <= 256");
  FlowPackagerOptions tall;
  tall.set_domain_height(257);
  EXPECT_DEATH(FlowPackager{tall}, "options.domain_height\\(\\) <= 256");
  // The 256 limit applies only with binary tracking data support, so the same width of 300 is
  // accepted once that is off.
  wide.set_binary_tracking_data_support(false);
  EXPECT_EQ(FlowPackager(wide).options().domain_width(), 300);
  FlowPackagerOptions empty;
  // A zero width is refused whatever the upper limit, as the grid needs a column to put features
  // in.
  empty.set_domain_width(0);
  EXPECT_DEATH(FlowPackager{empty}, "at least one column");

  FlowPackager packager{FlowPackagerOptions()};
  TrackingData data;
  // Pixel positions are scaled by the inverse of the frame size, so a zero width or height has no
  // usable scale and is fatal, even for a list without features.
  EXPECT_DEATH(packager.PackFlow(ListOfSize(0, 480), nullptr, &data),
               "feature_list.frame_width\\(\\) > 0");
  EXPECT_DEATH(packager.PackFlow(ListOfSize(640, 0), nullptr, &data),
               "feature_list.frame_height\\(\\) > 0");
  EXPECT_DEATH(packager.PackFlow(ListOfSize(640, 480), nullptr, nullptr),
               "Check failed: tracking_data ");
  EXPECT_DEATH(packager.SortFeaturesByDomainLocation(1, 1, nullptr),
               "Check failed: feature_list != nullptr ");
}

}  // namespace
}  // namespace stabilization
}  // namespace video
