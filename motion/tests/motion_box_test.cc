/*
 * Drives MotionBox over synthetic vector grids and checks where the box ends up, how its run of
 * stored states grows and which status a step reports. Most tests seed a state with StartAtFrame,
 * call MotionBoxTrackStep forward or backward, and read the result through LookupStateAtFrame.
 * Others call ScaledTrackStep directly, which needs no stored run and writes to an output state.
 * GridFrame supplies frames with real motion, while frames marked as duplicated copy the state and
 * so isolate the history bookkeeping. The log-counting tests clear the records first, because they
 * expect exact numbers of lines.
 */
#include "motion/motion_box.h"

#include <cmath>
#include <vector>

#include "gtest/gtest.h"
#include "motion/testing/box_states.h"
#include "motion/testing/log_lines.h"

namespace video {
namespace stabilization {
namespace {

// A square frame (aspect 1) with a vector every 0.02 on a grid; vectors inside `object`
// (x0, y0, x1, y1) move by `object_motion`, the rest stand still. Ids per grid cell.
MotionVectorFrame GridFrame(const float object[4], Vector2_f object_motion) {
  MotionVectorFrame frame;
  int id = 0;
  for (int ix = 0; ix <= 50; ++ix) {
    for (int iy = 0; iy <= 50; ++iy) {
      // Vectors outside the rectangle keep their default object motion. A rectangle from -1 to -1
      // contains no grid point, which is how other tests ask for a frame without a moving object.
      MotionVector v;
      v.position = {ix * 0.02f, iy * 0.02f};
      const bool inside = v.position.x >= object[0] && v.position.x <= object[2] &&
                          v.position.y >= object[1] && v.position.y <= object[3];
      if (inside) v.object = object_motion;
      // Numbering restarts at 0 in each frame, so cell (ix, iy) gets ix * 51 + iy and the same
      // cell in two frames looks like one continuing track. The ids run from 0 to 2600.
      v.track_id = id++;
      frame.vectors.push_back(v);
    }
  }
  return frame;
}

using motion_testing::BoxState;

TEST(TrackStatusTest, NamesAndTheFatalDefault) {
  // The array index is the numeric status, so the order here must match the enum values 0 to 5.
  // The value 6 is the first one past them.
  const char* names[] = {"BOX_UNTRACKED", "BOX_EMPTY", "BOX_NO_FEATURES", "BOX_TRACKED",
                         "BOX_DUPLICATED", "BOX_TRACKED_OUT_OF_BOUND"};
  for (int s = 0; s < 6; ++s) EXPECT_EQ(TrackStatusToString(s), names[s]);
  EXPECT_DEATH(TrackStatusToString(6), "Should not happen.");
}

TEST(MotionBoxTest, FollowsAMovingObjectForward) {
  MotionBox box{TrackStepOptions()};
  box.StartAtFrame(0, BoxState(0.3f, 0.3f, 0.2f, 0.2f));
  float x0 = 0.3f;
  for (int step = 0; step < 10; ++step) {
    // The object reaches 0.02 beyond the 0.2 wide box on each side. It is rebuilt from x0 in each
    // step, so the moving vectors stay under the box as it travels.
    const float object[4] = {x0 - 0.02f, 0.28f, x0 + 0.22f, 0.52f};
    const MotionVectorFrame frame = GridFrame(object, {0.01f, 0});
    // A forward step from frame n writes frame n + 1. Ten steps fill frames 1 to 10, which with
    // the start state makes the 11 states checked below, and the box should travel 0.3 + 10 * 0.01
    // = 0.4.
    ASSERT_TRUE(box.MotionBoxTrackStep(step, frame, true)) << step;
    x0 += 0.01f;
  }
  const MotionBoxState last = box.LookupStateAtFrame(10);
  EXPECT_EQ(last.track_status(), MotionBoxState::BOX_TRACKED);
  EXPECT_NEAR(last.pos_x(), 0.4f, 0.02f);
  EXPECT_NEAR(last.pos_y(), 0.3f, 0.01f);
  EXPECT_NEAR(last.dx(), 0.01f, 0.003f);
  EXPECT_FALSE(last.has_internal()) << "internal state is not handed out by default";
  EXPECT_GT(last.inlier_ids_size(), 20);
  EXPECT_EQ(box.num_states(), 11);
}

TEST(MotionBoxTest, StillCameraMovesAStaticBoxOnlyByTheCamera) {
  MotionBox box{TrackStepOptions()};
  box.StartAtFrame(5, BoxState(0.3f, 0.3f, 0.2f, 0.2f));
  const float none[4] = {-1, -1, -1, -1};
  MotionVectorFrame frame = GridFrame(none, {0, 0});
  // A pan: every vector's background moves by 0.01, and the camera model says so.
  for (MotionVector& v : frame.vectors) v.background = {0.01f, 0};
  // The third argument is the x translation, matching the background set on the vectors. With no
  // object motion, the camera alone has to carry the box from 0.3 to 0.31.
  frame.background_model = HomographyAdapter::FromArgs(1, 0, 0.01f, 0, 1, 0, 0, 0);
  ASSERT_TRUE(box.MotionBoxTrackStep(5, frame, true));
  EXPECT_NEAR(box.LookupStateAtFrame(6).pos_x(), 0.31f, 1e-4);
}

TEST(MotionBoxTest, HistoryWindowForwardBackwardAndDuplicates) {
  platform_testing::ClearLogRecords();
  MotionBox box{TrackStepOptions()};
  box.StartAtFrame(10, BoxState(0.3f, 0.3f, 0.2f, 0.2f));
  MotionVectorFrame duplicate;
  // No vectors are needed, since a duplicated frame copies the state it steps from. That is why
  // the position is still 0.3 two frames later.
  duplicate.is_duplicated = true;
  // Forward from the last frame appends; from an earlier frame it overwrites.
  ASSERT_TRUE(box.MotionBoxTrackStep(10, duplicate, true));
  ASSERT_TRUE(box.MotionBoxTrackStep(11, duplicate, true));
  EXPECT_EQ(box.num_states(), 3);
  EXPECT_EQ(box.LookupStateAtFrame(11).track_status(), MotionBoxState::BOX_DUPLICATED);
  EXPECT_FLOAT_EQ(box.LookupStateAtFrame(12).pos_x(), 0.3f);
  // The run is 10 to 12, so this step rewrites frame 11 in place and the count stays at 3.
  ASSERT_TRUE(box.MotionBoxTrackStep(10, duplicate, true));
  EXPECT_EQ(box.num_states(), 3);
  // Backward from the first frame prepends and moves the start down.
  ASSERT_TRUE(box.MotionBoxTrackStep(10, duplicate, false));
  EXPECT_EQ(box.queue_start(), 9);
  EXPECT_EQ(box.num_states(), 4);
  ASSERT_TRUE(box.MotionBoxTrackStep(11, duplicate, false));
  EXPECT_EQ(box.num_states(), 4) << "overwrites frame 10";
  // Lookups outside the run.
  EXPECT_EQ(box.LookupStateAtFrame(13).track_status(), MotionBoxState::BOX_UNTRACKED);
  EXPECT_EQ(box.LookupStateAtFrame(8).track_status(), MotionBoxState::BOX_UNTRACKED);
  // The failed lookup logs the requested frame number, so the lookup of frame 8 does not add to
  // this count.
  EXPECT_EQ(motion_testing::CountErrorLines("Requesting state at unknown frame 13"), 1);
  // Frame 20 lies outside the run 9 to 12, so there is no state to step from. The step returns
  // false and logs a warning.
  EXPECT_FALSE(box.MotionBoxTrackStep(20, duplicate, true));
  EXPECT_EQ(motion_testing::CountWarningLines("not trackable"), 1);
}

TEST(MotionBoxTest, ErrorWindowStartsAtIndexTenForwardAndElevenFollowingBackward) {
  // Duplicated frames copy the state, so a state with a large disparity repeats: every
  // stored state is an error. Forward: the check starts at index 10 (the 11th state).
  MotionBoxState bad = BoxState(0.3f, 0.3f, 0.2f, 0.2f);
  bad.set_motion_disparity(1.0f);
  bad.set_prior_weight(1.0f);
  MotionVectorFrame duplicate;
  duplicate.is_duplicated = true;
  {
    MotionBox box{TrackStepOptions()};
    box.StartAtFrame(0, bad);
    // Steps from frames 0 to 8 write indices 1 to 9. The step from frame 9 writes index 10, the
    // first one at which the error window is examined.
    for (int f = 0; f < 9; ++f) ASSERT_TRUE(box.MotionBoxTrackStep(f, duplicate, true)) << f;
    EXPECT_FALSE(box.MotionBoxTrackStep(9, duplicate, true)) << "index 10: 11 errors";
    EXPECT_EQ(box.LookupStateAtFrame(10).track_status(), MotionBoxState::BOX_UNTRACKED);
  }
  {
    MotionBox box{TrackStepOptions()};
    box.StartAtFrame(100, bad);
    // These steps write frames 99 down to 90, leaving the 11 states 90 to 100. The last of them
    // had ten states after it and still passed; the step that would write frame 89 has eleven and
    // fails.
    for (int k = 0; k < 10; ++k) ASSERT_TRUE(box.MotionBoxTrackStep(100 - k, duplicate, false));
    // Eleven states follow the new one now.
    EXPECT_FALSE(box.MotionBoxTrackStep(90, duplicate, false));
  }
}

TEST(MotionBoxTest, StartAtFrameDropsPriorGridsOfTheWrongShape) {
  platform_testing::ClearLogRecords();
  MotionBox box{TrackStepOptions()};
  MotionBoxState state = BoxState(0.3f, 0.3f, 0.2f, 0.2f);
  // A grid size of 4 calls for 4 * 4 = 16 cells in both lists, which the loop below supplies.
  state.set_spatial_prior_grid_size(4);
  for (int k = 0; k < 16; ++k) {
    state.add_spatial_prior(0.5f);
    state.add_spatial_confidence(0.5f);
  }
  box.StartAtFrame(0, state);
  EXPECT_EQ(box.LookupStateAtFrame(0).spatial_prior_size(), 16);
  EXPECT_FLOAT_EQ(box.LookupStateAtFrame(0).inlier_width(), 0.2f);
  state.add_spatial_prior(1);  // sizes differ
  box.StartAtFrame(0, state);
  EXPECT_EQ(box.LookupStateAtFrame(0).spatial_prior_size(), 0);
  state.add_spatial_confidence(1);  // 17 cells each, not 16
  box.StartAtFrame(0, state);
  EXPECT_EQ(box.LookupStateAtFrame(0).spatial_confidence_size(), 0);
  state.set_spatial_prior_grid_size(0);
  box.StartAtFrame(0, state);
  // The three warnings come from 17 priors against 16 confidences, 17 of both for a grid size of
  // 4, and 17 of both for a grid size of 0. The first, well-formed start adds none.
  EXPECT_EQ(motion_testing::CountWarningLines("Dropping spatial prior grids"), 3);
}

// One start state for a single step on a still frame, with the status it should produce. The name
// is printed when the expectation fails.
struct StepCase {
  const char* name;
  MotionBoxState state;
  int expected;
};

TEST(TrackStepTest, EarlyOutcomes) {
  const float none[4] = {-1, -1, -1, -1};
  const MotionVectorFrame frame = GridFrame(none, {0, 0});
  MotionBoxState moving_outside = BoxState(1.3f, 0.3f, 0.2f, 0.2f);
  moving_outside.set_dx(-0.01f);  // moving back in: not counted as leaving
  MotionBoxState nan_width = BoxState(0.3f, 0.3f, 0.2f, 0.2f);
  // A NaN compares false with any number, so a plain "width below minimum" comparison would not
  // catch it.
  nan_width.set_width(NAN);
  MotionBoxState zero_scale = BoxState(0.3f, 0.3f, 0.2f, 0.2f);
  zero_scale.set_scale(0);
  // With x = -0.2 and a width of 0.2 the right edge is exactly at 0, and the negative dx carries
  // the box further out.
  MotionBoxState leaving = BoxState(-0.2f, 0.3f, 0.2f, 0.2f);
  leaving.set_dx(-0.01f);
  const StepCase cases[] = {
      {"static outside", BoxState(1.3f, 0.3f, 0.2f, 0.2f), MotionBoxState::BOX_TRACKED_OUT_OF_BOUND},
      {"moving outside", moving_outside, MotionBoxState::BOX_NO_FEATURES},
      {"narrow", BoxState(0.3f, 0.3f, 0.0005f, 0.2f), MotionBoxState::BOX_EMPTY},
      {"nan width", nan_width, MotionBoxState::BOX_EMPTY},
      {"zero scale", zero_scale, MotionBoxState::BOX_EMPTY},
      {"static inside", BoxState(0.3f, 0.3f, 0.2f, 0.2f), MotionBoxState::BOX_TRACKED},
      {"leaving left", leaving, MotionBoxState::BOX_UNTRACKED},
  };
  MotionBox box{TrackStepOptions()};
  for (const StepCase& c : cases) {
    MotionBoxState next;
    box.ScaledTrackStep(c.state, frame, {}, &next);
    EXPECT_EQ(next.track_status(), c.expected) << c.name;
  }
}

TEST(TrackStepDeathTest, NextStateMustBeGiven) {
  MotionBox box{TrackStepOptions()};
  const float object[4] = {0.28f, 0.28f, 0.52f, 0.52f};
  EXPECT_DEATH(box.ScaledTrackStep(BoxState(0.3f, 0.3f, 0.2f, 0.2f),
                                   GridFrame(object, {0.01f, 0}), {}, nullptr),
               "Check failed: next_pos \n");
}

TEST(TrackStepTest, BadDurationUsesTheDefaultAndLongFramesKeepVelocityPerFrame) {
  MotionBox box{TrackStepOptions()};
  const float object[4] = {0.28f, 0.28f, 0.52f, 0.52f};
  // A duration that is zero, negative or not finite cannot be used to scale velocities. The result
  // must match a normal frame: 0.3 + 0.01 = 0.31, with a finite dx.
  for (float duration : {0.0f, -5.0f, NAN, INFINITY}) {
    MotionVectorFrame frame = GridFrame(object, {0.01f, 0});
    frame.duration_ms = duration;
    MotionBoxState next;
    box.ScaledTrackStep(BoxState(0.3f, 0.3f, 0.2f, 0.2f), frame, {}, &next);
    EXPECT_EQ(next.track_status(), MotionBoxState::BOX_TRACKED) << duration;
    EXPECT_TRUE(std::isfinite(next.dx())) << duration;
    EXPECT_NEAR(next.pos_x(), 0.31f, 0.005f) << duration;
  }
  MotionVectorFrame slow = GridFrame(object, {0.02f, 0});
  // This is twice 33.3 ms. The position takes the full 0.02 of the frame, while the stored
  // velocity is scaled to 0.02 / 2 = 0.01.
  slow.duration_ms = 66.666664f;
  MotionBoxState next;
  box.ScaledTrackStep(BoxState(0.3f, 0.3f, 0.2f, 0.2f), slow, {}, &next);
  EXPECT_NEAR(next.pos_x(), 0.32f, 0.005f);
  EXPECT_NEAR(next.dx(), 0.01f, 0.003f) << "per 33.3 ms";
}

TEST(TrackStepTest, OcclusionCancelsWhenFewInliersContinue) {
  TrackStepOptions options;
  options.mutable_cancel_tracking_with_occlusion_options()->set_activated(true);
  const float object[4] = {0.28f, 0.28f, 0.52f, 0.52f};
  MotionBox box(options);
  box.StartAtFrame(0, BoxState(0.3f, 0.3f, 0.2f, 0.2f));
  // The first step records the inlier ids that the second one is compared with.
  ASSERT_TRUE(box.MotionBoxTrackStep(0, GridFrame(object, {0.01f, 0}), true));
  // The next frame's vectors carry new ids: none of the inliers continue.
  MotionVectorFrame occluded = GridFrame(object, {0.01f, 0});
  // The shift is far above the largest id, 2600, so no id can match by chance.
  for (MotionVector& v : occluded.vectors) v.track_id += 100000;
  EXPECT_FALSE(box.MotionBoxTrackStep(1, occluded, true));
  // Without cancelling the same frame is tracked.
  MotionBox keep{TrackStepOptions()};
  keep.StartAtFrame(0, BoxState(0.3f, 0.3f, 0.2f, 0.2f));
  ASSERT_TRUE(keep.MotionBoxTrackStep(0, GridFrame(object, {0.01f, 0}), true));
  EXPECT_TRUE(keep.MotionBoxTrackStep(1, occluded, true));
}

}  // namespace
}  // namespace stabilization
}  // namespace video
