/*
 * Tests how BuildMotionVectorFrame unpacks a column-compressed motion record into vectors in a
 * normalised domain, and how ReverseMotionVectorFrame turns such a frame around. The domain scales
 * the longer side to 1: an aspect a of at least 1 gives x in [0, 1] and y in [0, 1/a], a smaller
 * one gives x in [0, a] and y in [0, 1]. Several cases edit copies of one four-entry record, while
 * another runs FlowPackager first, so that packing and unpacking must agree. Vectors come out
 * ordered by x, then y, and the reversal has to restore that order after moving them.
 */
#include "motion/tracking.h"

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "motion/flow_packager.h"
#include "motion/testing/log_lines.h"

namespace video {
namespace stabilization {
namespace {

// A 4 × 3 grid record with entries (column, row): (0, 1), (2, 0), (2, 2), (3, 1).
TrackingData SmallRecord() {
  TrackingData data;
  data.set_domain_width(4);
  data.set_domain_height(3);
  data.set_frame_aspect(4.0f / 3.0f);
  auto* m = data.mutable_motion_data();
  // Column c owns the entries from col_starts[c] up to, but not including, col_starts[c + 1],
  // hence five starts for four columns. The repeated 1 leaves column 1 empty; column 2 then owns
  // entries 1 and 2, whose rows are 0 and 2.
  for (int start : {0, 1, 1, 3, 4}) m->add_col_starts(start);
  for (int row : {1, 0, 2, 1}) m->add_row_indices(row);
  // Two floats per entry, x then y, in grid cells. Entry 3 moves by (2, 2), which is (0.5, 0.5)
  // once each cell is scaled to 0.25.
  for (float v : {1.0f, 0.0f, 0.0f, 1.0f, -1.0f, 0.0f, 2.0f, 2.0f}) m->add_vector_data(v);
  for (int id : {10, 11, 12, 13}) m->add_track_ids(id);
  return data;
}

TEST(MotionVectorFrameTest, DecodesColumnsInTheNormalisedDomain) {
  MotionVectorFrame frame;
  frame.duration_ms = 50;
  BuildMotionVectorFrame(SmallRecord(), &frame);
  EXPECT_FLOAT_EQ(frame.duration_ms, 50) << "left as it was";
  ASSERT_EQ(frame.vectors.size(), 4u);
  // a = 4/3: x spans [0, 1] over 4 columns, y spans [0, 0.75] over 3 rows.
  const float sx = 0.25f, sy = 0.75f / 3;
  const float expected[4][2] = {{0, 1}, {2, 0}, {2, 2}, {3, 1}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_FLOAT_EQ(frame.vectors[k].position.x, sx * expected[k][0]);
    EXPECT_FLOAT_EQ(frame.vectors[k].position.y, sy * expected[k][1]);
    EXPECT_EQ(frame.vectors[k].track_id, 10 + k);
    // The record sets no camera model, so the background flow is zero and the whole stored
    // displacement ends up in object.
    EXPECT_FLOAT_EQ(frame.vectors[k].background.x, 0);
  }
  EXPECT_FLOAT_EQ(frame.vectors[3].object.x, 2 * sx);
  EXPECT_FLOAT_EQ(frame.vectors[3].object.y, 2 * sy);
  EXPECT_TRUE(frame.valid_background);
  EXPECT_FLOAT_EQ(frame.aspect_ratio, 4.0f / 3.0f);
}

TEST(MotionVectorFrameTest, FlagsCameraModelAndMissingIds) {
  TrackingData data = SmallRecord();
  // Absent ids are accepted and read back as -1, whereas a list of the wrong length makes the
  // record malformed.
  data.mutable_motion_data()->clear_track_ids();
  *data.mutable_camera_homography() = HomographyAdapter::FromArgs(1, 0, 2, 0, 1, 1, 0, 0);
  MotionVectorFrame frame;
  BuildMotionVectorFrame(data, &frame);
  for (const MotionVector& v : frame.vectors) {
    EXPECT_EQ(v.track_id, -1);
    EXPECT_FLOAT_EQ(v.background.x, 2 * 0.25f);
    EXPECT_FLOAT_EQ(v.background.y, 1 * 0.25f);
  }
  // The model in the normalised domain: a shift of 2 columns and 1 row.
  EXPECT_FLOAT_EQ(frame.background_model.h_02(), 0.5f);
  EXPECT_FLOAT_EQ(frame.background_model.h_12(), 0.25f);

  // Each flag is tried alone and then all together, to show they are decoded independently. The
  // frame is reused, so the builder must write every flag on each call: after 4 cleared
  // valid_background, the pass with 8 expects it to be true again.
  for (int flags : {4, 8, 16, 4 | 8 | 16}) {
    data.set_frame_flags(flags);
    BuildMotionVectorFrame(data, &frame);
    EXPECT_EQ(frame.valid_background, (flags & 4) == 0);
    EXPECT_EQ(frame.is_duplicated, (flags & 8) != 0);
    EXPECT_EQ(frame.use_position_matching, (flags & 16) != 0);
    if (flags & 4) {
      EXPECT_FLOAT_EQ(frame.vectors[0].background.x, 0) << "no background, model kept";
      EXPECT_FLOAT_EQ(frame.background_model.h_02(), 0.5f);
    }
  }
}

TEST(MotionVectorFrameTest, AspectBoundsAreInclusive) {
  struct Case {
    float aspect;
    float expected;
    bool logged;
  };
  // The accepted range is [0.1, 10] with both ends included. NaN compares false with everything,
  // so it is replaced by 1 only if the test is written as "not inside the range" or checks for NaN
  // explicitly.
  const Case cases[] = {{10.0f, 10.0f, false}, {0.1f, 0.1f, false}, {0.0f, 1.0f, true},
                        {10.01f, 1.0f, true},  {0.0999f, 1.0f, true},
                        {std::numeric_limits<float>::quiet_NaN(), 1.0f, true},
                        {0.5f, 0.5f, false}};
  for (const Case& c : cases) {
    // Records from the previous case would otherwise be counted again, and the check below expects
    // exactly one or none.
    platform_testing::ClearLogRecords();
    TrackingData data = SmallRecord();
    data.set_frame_aspect(c.aspect);
    MotionVectorFrame frame;
    BuildMotionVectorFrame(data, &frame);
    EXPECT_FLOAT_EQ(frame.aspect_ratio, c.expected) << c.aspect;
    EXPECT_EQ(motion_testing::CountErrorLines("is out of bounds. Resetting to 1.0."),
              c.logged ? 1 : 0)
        << c.aspect;
  }
  // Aspect 0.5: x spans [0, 0.5] and y [0, 1].
  TrackingData tall = SmallRecord();
  // One column is now 0.5 / 4 = 0.125 wide and one row 1/3 high, so entry 3 at column 3, row 1
  // lies at (0.375, 0.333).
  tall.set_frame_aspect(0.5f);
  MotionVectorFrame frame;
  BuildMotionVectorFrame(tall, &frame);
  EXPECT_FLOAT_EQ(frame.vectors[3].position.x, 3 * 0.5f / 4);
  EXPECT_FLOAT_EQ(frame.vectors[3].position.y, 1.0f / 3);
}

TEST(MotionVectorFrameTest, MalformedRecordsGiveAnEmptyFrame) {
  std::vector<TrackingData> bad;
  // Applies one edit to a fresh copy of the valid record, so each case differs from it in a single
  // respect.
  auto with = [&](auto edit) {
    TrackingData d = SmallRecord();
    edit(d.mutable_motion_data());
    bad.push_back(d);
  };
  // The starts become 0, 1, 0, 3, 4, which would give column 1 a negative number of entries.
  with([](TrackingData::MotionData* m) { m->set_col_starts(2, 0); });    // decreasing
  with([](TrackingData::MotionData* m) { m->set_col_starts(4, 9); });    // past the entries
  with([](TrackingData::MotionData* m) { m->set_col_starts(0, -1); });   // negative
  with([](TrackingData::MotionData* m) { m->add_vector_data(1); });      // odd floats
  // Seven floats leave the last entry without its y component.
  with([](TrackingData::MotionData* m) { m->mutable_vector_data()->RemoveLast(); });
  with([](TrackingData::MotionData* m) { m->add_track_ids(3); });        // ids ≠ entries
  with([](TrackingData::MotionData* m) { m->add_row_indices(0); });      // rows ≠ floats
  TrackingData no_domain = SmallRecord();
  no_domain.set_domain_width(0);
  bad.push_back(no_domain);
  for (size_t i = 0; i < bad.size(); ++i) {
    platform_testing::ClearLogRecords();
    MotionVectorFrame frame;
    // Stale vectors are put in first, so an empty result proves that the builder clears its output
    // even when it rejects the record.
    frame.vectors.resize(3);
    BuildMotionVectorFrame(bad[i], &frame);
    EXPECT_TRUE(frame.vectors.empty()) << i;
    EXPECT_EQ(motion_testing::CountErrorLines("Inconsistent packed motion data"), 1) << i;
  }
  // Starts that stop before the last entry are consistent: the rest is simply not read.
  TrackingData short_starts = SmallRecord();
  // The starts are now 0, 1, 1, 3: columns 0 to 2 are complete with three entries, and column 3
  // has no end, so its entry is left out.
  short_starts.mutable_motion_data()->mutable_col_starts()->RemoveLast();
  MotionVectorFrame frame;
  BuildMotionVectorFrame(short_starts, &frame);
  EXPECT_EQ(frame.vectors.size(), 3u);
}

TEST(MotionVectorFrameTest, PackThenBuildGivesSortedPositionsAndTheScaledFlow) {
  // The fixed seed makes the run repeatable.
  std::mt19937 engine(5);
  std::uniform_real_distribution<float> px(0, 640), py(0, 480), flow(-6, 6);
  RegionFlowFeatureList list;
  list.set_frame_width(640);
  list.set_frame_height(480);
  for (int i = 0; i < 500; ++i) {
    RegionFlowFeature* f = list.add_feature();
    f->set_x(px(engine));
    f->set_y(py(engine));
    f->set_dx(flow(engine));
    f->set_dy(flow(engine));
    // The id equals the feature's index, which lets the loop below find the source feature again
    // after packing has reordered them.
    f->set_track_id(i);
  }
  list.set_long_tracks(true);
  CameraMotion motion;
  motion.set_type(CameraMotion::VALID);
  *motion.mutable_homography() =
      HomographyAdapter::FromArgs(1.01f, 0.02f, 4.0f, -0.02f, 0.99f, -2.0f, 0, 0);
  FlowPackager packager{FlowPackagerOptions()};
  TrackingData data;
  packager.PackFlow(list, &motion, &data);
  MotionVectorFrame frame;
  BuildMotionVectorFrame(data, &frame);
  ASSERT_EQ(frame.vectors.size(), 500u);
  // Normalised domain of 640 × 480: x in [0, 1], y in [0, 0.75]; 1/640 per pixel.
  const float to_domain = 1.0f / 640;
  for (size_t k = 0; k < frame.vectors.size(); ++k) {
    const MotionVector& v = frame.vectors[k];
    if (k > 0) {
      const MotionVector& u = frame.vectors[k - 1];
      EXPECT_TRUE(u.position.x < v.position.x ||
                  (u.position.x == v.position.x && u.position.y <= v.position.y));
    }
    const RegionFlowFeature& f = list.feature(v.track_id);
    // Packing splits the flow into a camera part and a remainder, so only their sum can be
    // compared with the input. The tolerance of 2e-5 is about 0.013 pixels.
    EXPECT_NEAR(v.background.x + v.object.x, f.dx() * to_domain, 2e-5) << k;
    EXPECT_NEAR(v.background.y + v.object.y, f.dy() * to_domain, 2e-5) << k;
    // Positions are rounded to grid cells, so they may be off by half a cell of 1/256; flow is
    // stored much more precisely.
    EXPECT_NEAR(v.position.x, f.x() * to_domain, 0.5f / 256 + 1e-6);
    EXPECT_NEAR(v.position.y, f.y() * to_domain, 0.5f / 256 + 1e-6);
  }
}

TEST(MotionVectorFrameTest, ReverseMovesVectorsToTheirMatchesAndKeepsTheOrder) {
  MotionVectorFrame frame;
  frame.aspect_ratio = 2.0f;  // x in [0, 1], y in [0, 0.5]
  frame.duration_ms = 40;
  frame.is_duplicated = true;
  frame.background_model = HomographyAdapter::FromArgs(1, 0, 0.1f, 0, 1, 0, 0, 0);
  // A vector's match lies at position + background + object; the targets noted beside the calls
  // below are these sums.
  auto add = [&](float x, float y, float bx, float ox, float oy, int id) {
    MotionVector v;
    v.position = {x, y};
    v.background = {bx, 0};
    v.object = {ox, oy};
    v.track_id = id;
    frame.vectors.push_back(v);
  };
  add(0.1f, 0.1f, 0.1f, 0.3f, 0.0f, 1);   // to (0.5, 0.1)
  add(0.2f, 0.2f, 0.1f, 0.0f, 0.0f, 2);   // to (0.3, 0.2)
  add(0.3f, 0.2f, 0.1f, -0.1f, 0.0f, 3);  // to (0.3, 0.2): equal, goes before 2
  add(0.9f, 0.1f, 0.1f, 0.1f, 0.0f, 4);   // to (1.1, 0.1): leaves the domain
  add(0.5f, 0.45f, 0.0f, 0.0f, 0.05f, 5); // to (0.5, 0.5): on the edge, kept
  MotionVectorFrame reversed;
  ReverseMotionVectorFrame(frame, &reversed);
  ASSERT_EQ(reversed.vectors.size(), 4u);
  // The matches sort by x, then y: ids 3 and 2 at x = 0.3, then 1 and 5 at x = 0.5 with y = 0.1
  // before 0.5. Id 4 is gone.
  const int order[] = {3, 2, 1, 5};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(reversed.vectors[i].track_id, order[i]) << i;
  // Index 2 holds id 1. Both flow parts change sign separately, and the background model is
  // inverted, so its shift of 0.1 becomes -0.1.
  EXPECT_FLOAT_EQ(reversed.vectors[2].background.x, -0.1f);
  EXPECT_FLOAT_EQ(reversed.vectors[2].object.x, -0.3f);
  EXPECT_FLOAT_EQ(reversed.background_model.h_02(), -0.1f);
  EXPECT_FLOAT_EQ(reversed.duration_ms, 40);
  EXPECT_TRUE(reversed.is_duplicated);
  EXPECT_FLOAT_EQ(reversed.aspect_ratio, 2.0f);

  // Twice gives back the vectors that stayed inside both ways.
  MotionVectorFrame twice;
  ReverseMotionVectorFrame(reversed, &twice);
  ASSERT_EQ(twice.vectors.size(), 4u);
  for (const MotionVector& v : twice.vectors) {
    // Ids were handed out from 1 in insertion order, so id - 1 is the index in the first frame.
    const MotionVector& original = frame.vectors[v.track_id - 1];
    EXPECT_NEAR(v.position.x, original.position.x, 1e-6);
    EXPECT_NEAR(v.position.y, original.position.y, 1e-6);
    EXPECT_FLOAT_EQ(v.object.x, original.object.x);
  }
}

TEST(MotionVectorFrameDeathTest, NullOutputs) {
  EXPECT_DEATH(BuildMotionVectorFrame(TrackingData(), nullptr),
               "Check failed: motion_vector_frame != nullptr ");
  EXPECT_DEATH(ReverseMotionVectorFrame(MotionVectorFrame(), nullptr),
               "Check failed: output != nullptr ");
}

}  // namespace
}  // namespace stabilization
}  // namespace video
