/*
 * Tests how frame selection decides when to take a frame and when the taken one has expired.
 * Marking a frame as taken registers a scene box with the box tracker. Its movement then decides
 * whether the frame is still current and how points map between the taken and the present image.
 * The tests drive this by setting conditions directly, by posing the box through a test peer or by
 * pushing real frames, with a fake clock for time. Listeners write to one shared log that tests
 * drain before the step they examine.
 */
#include "camera_graph/mauk/tesk/behaviors/frame_selection_behavior.h"

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <android/log_testing.h>

#include "camera_graph/mauk/tesk/core/component.h"
#include "camera_graph/testing/box_recorders.h"
#include "camera_graph/testing/call_log.h"
#include "camera_graph/testing/fake_clock.h"
#include "camera_graph/testing/harness_frames.h"
#include "camera_graph/testing/trackable_box_test_peer.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace mauk {
namespace tesk {
namespace behaviors {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::CallLog;
using testing::FakeClock;
using testing::HarnessFrames;
using FloatPair = FrameSelectionBehavior::FloatPair;

constexpr int kFrameW = 640;
constexpr int kFrameH = 480;

// Turns each event into one short line, so order and repetition can be compared directly.
class RecordingSelectionListener : public FrameSelectionListener {
 public:
  explicit RecordingSelectionListener(CallLog* log) : log_(log) {}
  void OnLastTakenExpired() override { log_->Add("expired"); }
  void OnExposureConditionChanged(bool valid) override {
    log_->Add(valid ? "exposure valid" : "exposure invalid");
  }
  void OnFocusConditionChanged(bool valid) override {
    log_->Add(valid ? "focus valid" : "focus invalid");
  }
  void OnSceneConditionChanged(bool valid) override {
    log_->Add(valid ? "scene valid" : "scene invalid");
  }

 private:
  CallLog* log_;
};

class FrameSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override { Make(false, false, -1); }

  // Builds a new component and selection, replacing those from SetUp, so a test can call it first
  // to choose other options. A negative duration turns timed selection off. The log and the clock
  // are kept from before.
  void Make(bool ignore_focus, bool retake, int64_t timed_ms) {
    root_ = std::make_shared<Component>();
    selection_ = std::make_shared<FrameSelectionBehavior>(kFrameW, kFrameH, ignore_focus, retake, timed_ms);
    selection_->InjectClockForTesting(&clock_);
    ASSERT_TRUE(root_->AttachBehavior(provider_ = std::make_shared<ImageProviderBehavior>()));
    ASSERT_TRUE(root_->AttachBehavior(selection_));
    // No tracker was attached by hand, so a tracker here shows that the selection supplied its
    // own.
    ASSERT_NE(selection_->box_tracking(), nullptr);
    ASSERT_TRUE(root_->AttachListener(std::make_shared<RecordingSelectionListener>(&log_)));
    ASSERT_TRUE(root_->AttachListener(std::make_shared<testing::RecordingTrackingListener>(&log_)));
    root_->Start();
  }

  // All conditions valid.
  void MakeReady() {
    selection_->UpdateExposureCondition(true);
    selection_->UpdateFocusCondition(true);
    selection_->SetIsSceneValid(true);
    log_.Take();
  }

  // Gives the registered scene box a pose and reports it moved, as the tracker would.
  void MoveSceneBox(float x, float y, float rotation, float scale) {
    auto box = selection_->scene_box_for_testing();
    TrackableBoxTestPeer::SetPose(box.get(), x, y, box->GetSizeX(), box->GetSizeY(), rotation,
                                  scale);
    box->OnMoved();
  }

  FakeClock clock_;
  CallLog log_;
  std::shared_ptr<Component> root_;
  std::shared_ptr<ImageProviderBehavior> provider_;
  std::shared_ptr<FrameSelectionBehavior> selection_;
};

TEST_F(FrameSelectionTest, NewBehaviourWaitsForExposureSceneAndFocus) {
  EXPECT_TRUE(selection_->IsLastTakenExpired());
  EXPECT_FALSE(selection_->IsExposureValid());
  EXPECT_FALSE(selection_->IsFocusValid());
  EXPECT_FALSE(selection_->IsSceneValid());
  EXPECT_FALSE(selection_->ShouldTakeFrame());
  selection_->UpdateExposureCondition(true);
  EXPECT_FALSE(selection_->ShouldTakeFrame());
  selection_->SetIsSceneValid(true);
  EXPECT_FALSE(selection_->ShouldTakeFrame());  // focus still missing
  selection_->UpdateFocusCondition(true);
  EXPECT_TRUE(selection_->ShouldTakeFrame());
  // Taking the frame makes it current, and that alone turns the answer to false although all three
  // conditions still hold.
  selection_->MarkFrameTaken();
  EXPECT_FALSE(selection_->IsLastTakenExpired());
  EXPECT_FALSE(selection_->ShouldTakeFrame());
  EXPECT_EQ(FrameSelectionBehavior::FindFor(root_.get()), selection_);
}

TEST_F(FrameSelectionTest, ConditionEventsFireOncePerChange) {
  selection_->UpdateExposureCondition(false);  // unchanged
  selection_->UpdateExposureCondition(true);
  selection_->UpdateExposureCondition(true);
  selection_->UpdateFocusCondition(true);
  selection_->UpdateFocusCondition(false);
  selection_->SetIsSceneValid(true);
  selection_->SetIsSceneValid(true);
  // Seven updates give four events: the first update repeats the initial state and two others
  // repeat the value before them.
  EXPECT_THAT(log_.Take(), ElementsAre("exposure valid", "focus valid", "focus invalid",
                                       "scene valid"));
}

TEST_F(FrameSelectionTest, IgnoringFocusTakesExpiredFramesAndOneRetake) {
  Make(/*ignore_focus=*/true, /*retake=*/true, -1);
  selection_->UpdateExposureCondition(true);
  selection_->SetIsSceneValid(true);
  EXPECT_TRUE(selection_->ShouldTakeFrame());  // focus invalid, frame expired
  // With the retake option on, a frame taken without focus is remembered as such. That is why
  // focus becoming valid allows one more frame while this one is still current.
  selection_->MarkFrameTaken();                // taken without focus
  EXPECT_FALSE(selection_->ShouldTakeFrame());
  selection_->UpdateFocusCondition(true);
  EXPECT_TRUE(selection_->ShouldTakeFrame());  // the retake
  selection_->MarkFrameTaken();                // taken with focus
  EXPECT_FALSE(selection_->ShouldTakeFrame());

  // Without the retake flag nothing is recorded, so no retake comes.
  selection_->SetIgnoreFocusCondition(true, false);
  selection_->UpdateFocusCondition(false);
  // Expires the current frame so that the next one is taken afresh, without focus and under the
  // new options.
  selection_->ForceExpireLastTaken();
  selection_->MarkFrameTaken();
  selection_->UpdateFocusCondition(true);
  EXPECT_FALSE(selection_->ShouldTakeFrame());
}

TEST_F(FrameSelectionTest, TakingAgainExpiresThePreviousFrameFirst) {
  MakeReady();
  selection_->MarkFrameTaken();
  // Holds on to the first box so that its registration can be checked after it has been replaced.
  auto first_box = selection_->scene_box_for_testing();
  const int first_id = first_box->GetId();
  EXPECT_THAT(log_.Take(), ElementsAre(absl::StrCat("boxes tracked[", first_id,
                                                    "] moved[] lost[]")));
  selection_->MarkFrameTaken();
  const int second_id = selection_->scene_box_for_testing()->GetId();
  EXPECT_NE(second_id, first_id);
  // The old frame must be reported expired before the new scene box shows up as tracked.
  EXPECT_THAT(log_.Take(), ElementsAre("expired", absl::StrCat("boxes tracked[", second_id,
                                                               "] moved[] lost[]")));
  EXPECT_FALSE(first_box->IsRegistered());
  // Expiring twice reports once.
  selection_->ForceExpireLastTaken();
  selection_->ForceExpireLastTaken();
  EXPECT_THAT(log_.Take(), ElementsAre("expired"));
}

// One pose of the scene box. The position is in fractions of the frame, and scale 1 means
// unchanged.
struct BoundCase {
  const char* name;
  float x_fraction, y_fraction, rotation, scale;
  bool expires;
};

class SceneBoxBoundsTest : public FrameSelectionTest,
                           public ::testing::WithParamInterface<BoundCase> {};

TEST_P(SceneBoxBoundsTest, TooFarExpiresTheFrame) {
  const BoundCase& c = GetParam();
  MakeReady();
  selection_->MarkFrameTaken();
  log_.Take();
  // On the 640 px wide frame the centre is at 320. The right edge case puts the box at 480, 160 px
  // away, and it stays current. The case just past it gives 486.4 and expires.
  MoveSceneBox(c.x_fraction * kFrameW, c.y_fraction * kFrameH, c.rotation, c.scale);
  EXPECT_EQ(selection_->IsLastTakenExpired(), c.expires) << c.name;
  const std::vector<std::string> expected =
      c.expires ? std::vector<std::string>{"expired"} : std::vector<std::string>{};
  EXPECT_EQ(log_.Take(), expected) << c.name;
}

// Edge cases lie exactly on a limit and must not expire. The turn limit is tried with a negative
// angle on the edge and a positive one past it, so the sign must not matter. NaN fails every
// ordered comparison, so the limit has to be written in a way that NaN does not slip through as
// being within range. The case names become part of the test names and so must be unique, with
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Bounds, SceneBoxBoundsTest,
    ::testing::Values(BoundCase{"centre", 0.5f, 0.5f, 0, 1, false},
                      BoundCase{"right_edge", 0.75f, 0.5f, 0, 1, false},
                      BoundCase{"past_right", 0.76f, 0.5f, 0, 1, true},
                      BoundCase{"left_edge", 0.25f, 0.5f, 0, 1, false},
                      BoundCase{"past_left", 0.24f, 0.5f, 0, 1, true},
                      BoundCase{"bottom_edge", 0.5f, 0.75f, 0, 1, false},
                      BoundCase{"past_bottom", 0.5f, 0.76f, 0, 1, true},
                      BoundCase{"past_top", 0.5f, 0.24f, 0, 1, true},
                      BoundCase{"scale_up_edge", 0.5f, 0.5f, 0, 1.25f, false},
                      BoundCase{"scale_up_past", 0.5f, 0.5f, 0, 1.26f, true},
                      BoundCase{"scale_down_edge", 0.5f, 0.5f, 0, 0.75f, false},
                      BoundCase{"scale_down_past", 0.5f, 0.5f, 0, 0.74f, true},
                      BoundCase{"turn_edge", 0.5f, 0.5f, -0.5235988f, 1, false},
                      BoundCase{"turn_past", 0.5f, 0.5f, 0.53f, 1, true},
                      BoundCase{"nan_position", NAN, 0.5f, 0, 1, true},
                      BoundCase{"nan_scale", 0.5f, 0.5f, 0, NAN, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameSelectionTest, MappingsNeedACurrentFrameAndInvertEachOther) {
  FloatPair out{-1, -1};
  EXPECT_FALSE(selection_->MapFromLastTaken({0.5f, 0.5f}, &out));
  EXPECT_FALSE(selection_->MapToLastTaken({0.5f, 0.5f}, &out));
  // A failed mapping leaves the output as it was. Scale and rotation fall back to the neutral 1
  // and 0.
  EXPECT_EQ(out.first, -1);
  EXPECT_EQ(selection_->GetGlobalScale(), 1.0f);
  EXPECT_EQ(selection_->GetGlobalRotation(), 0.0f);

  MakeReady();
  selection_->MarkFrameTaken();
  // Right after taking, the box has not moved and the mapping changes nothing.
  ASSERT_TRUE(selection_->MapFromLastTaken({0.5f, 0.5f}, &out));
  EXPECT_FLOAT_EQ(out.first, 0.5f);
  EXPECT_FLOAT_EQ(out.second, 0.5f);

  // The fixed seed repeats the same sequence on each run. The ranges stay inside the expiry
  // limits, for example positions from 0.3 to 0.7 within 0.25 to 0.75.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> position(0.3f, 0.7f), turn(-0.5f, 0.5f),
      scale(0.8f, 1.2f), point(0.0f, 1.0f);
  for (int i = 0; i < 50; ++i) {
    const float x = position(random) * kFrameW, y = position(random) * kFrameH;
    const float t = turn(random), s = scale(random);
    auto box = selection_->scene_box_for_testing();
    // OnMoved is not called, so the getters and mappings below must read the pose from the box
    // itself at the time of the call.
    TrackableBoxTestPeer::SetPose(box.get(), x, y, box->GetSizeX(), box->GetSizeY(), t, s);
    EXPECT_FLOAT_EQ(selection_->GetGlobalRotation(), t);
    EXPECT_FLOAT_EQ(selection_->GetGlobalScale(), s);
    const FloatPair p{point(random), point(random)};
    FloatPair there, back;
    ASSERT_TRUE(selection_->MapFromLastTaken(p, &there));
    ASSERT_TRUE(selection_->MapToLastTaken(there, &back));
    // The tolerance is in fractions of the frame: 1e-4 of 640 px is 0.064 px.
    EXPECT_NEAR(back.first, p.first, 1e-4) << i;
    EXPECT_NEAR(back.second, p.second, 1e-4) << i;
    // The fresh box's centre lands on the box's centre.
    ASSERT_TRUE(selection_->MapFromLastTaken({0.5f, 0.5f}, &there));
    EXPECT_NEAR(there.first * kFrameW, x, 1e-2);
    EXPECT_NEAR(there.second * kFrameH, y, 1e-2);
  }
}

TEST_F(FrameSelectionTest, TimedSelectionTakesAfterTheDurationWhateverTheConditions) {
  Make(false, false, /*timed_ms=*/2000);
  EXPECT_FALSE(selection_->ShouldTakeFrame());  // nothing taken yet
  // Time alone is not enough. The duration counts from a taken frame, and there is none yet.
  clock_.AdvanceMs(5000);
  EXPECT_FALSE(selection_->ShouldTakeFrame());
  // Taken at 5000 ms on the fake clock, so the duration is complete at 7000 ms. Exposure, focus
  // and scene are still invalid throughout.
  selection_->MarkFrameTaken();
  clock_.AdvanceMs(2000);
  EXPECT_FALSE(selection_->ShouldTakeFrame());  // the frame is still current
  selection_->ForceExpireLastTaken();
  clock_.AdvanceMs(-1);
  EXPECT_FALSE(selection_->ShouldTakeFrame());  // 1999 ms
  clock_.AdvanceMs(1);
  EXPECT_TRUE(selection_->ShouldTakeFrame());   // 2000 ms
  // With timing off the ordinary conditions decide again, and none of them holds.
  selection_->SetTimedSelectionDurationMs(-1);
  EXPECT_FALSE(selection_->ShouldTakeFrame());
}

TEST_F(FrameSelectionTest, SceneConditionNeedsStillnessFeaturesAndTime) {
  // No frame yet: the tracker reports no features.
  clock_.AdvanceMs(1000);
  // Enough time has passed, so it is the missing frame that keeps the scene invalid. The returned
  // id is 0 in that case.
  EXPECT_EQ(selection_->UpdateSceneCondition(), 0);
  EXPECT_FALSE(selection_->IsSceneValid());

  auto image = HarnessFrames::Pack(HarnessFrames::Pan(0, 0));
  // The same picture is pushed twice to give the tracker a pair of frames with almost no motion.
  // No executor manager is attached, so the default one runs the work during Push and the results
  // can be read at once.
  provider_->Push(image);
  provider_->Push(HarnessFrames::Pack(HarnessFrames::Pan(0, 0)));
  const int last = selection_->box_tracking()->GetLastImageId();
  ASSERT_GT(selection_->box_tracking()->GetGlobalFeatureCount(), 0);
  ASSERT_LT(selection_->box_tracking()->GetGlobalMotionMagnitude(), 2.4);  // 0.005 x 480
  log_.Take();
  // The return value is the id of the image that was judged.
  EXPECT_EQ(selection_->UpdateSceneCondition(), last);
  EXPECT_THAT(log_.Take(), ElementsAre("scene valid"));

  // A moving frame resets the still period; it counts again only 100 ms later.
  selection_->SetNormalizedMotionThreshold(0.0001f);  // 0.048 px: any motion
  // The shift of 8 and 4 px is about 8.9 px long, far over the tiny threshold.
  provider_->Push(HarnessFrames::Pack(HarnessFrames::Pan(8, 4)));
  selection_->UpdateSceneCondition();
  EXPECT_THAT(log_.Take(), ElementsAre("scene invalid"));
  // Raises the limit to 480 px so that the same motion now counts as still. No further frame is
  // pushed, so from here on only the elapsed time decides.
  selection_->SetNormalizedMotionThreshold(1.0f);
  clock_.AdvanceMs(99);
  selection_->UpdateSceneCondition();
  EXPECT_FALSE(selection_->IsSceneValid());
  clock_.AdvanceMs(1);
  selection_->UpdateSceneCondition();
  EXPECT_TRUE(selection_->IsSceneValid());
}

TEST_F(FrameSelectionTest, ListenersMayCallBackFromConditionAndExpiryEvents) {
  class CallingBack : public FrameSelectionListener {
   public:
    // Borrows the selection, which the fixture keeps for the whole test.
    explicit CallingBack(FrameSelectionBehavior* selection) : selection_(selection) {}
    void OnExposureConditionChanged(bool) override {
      // Reads the state back inside the event. An event sent with a non-reentrant lock held would
      // deadlock here, and one sent before the state was updated would record false.
      seen.push_back(selection_->IsExposureValid());
      selection_->UpdateFocusCondition(true);  // nested update
    }
    void OnFocusConditionChanged(bool) override { seen.push_back(selection_->IsFocusValid()); }
    // Records true only if the frame already counts as expired when its event is sent.
    void OnLastTakenExpired() override { seen.push_back(selection_->ShouldTakeFrame()); }
    std::vector<bool> seen;

   private:
    FrameSelectionBehavior* selection_;
  };
  auto calling = std::make_shared<CallingBack>(selection_.get());
  ASSERT_TRUE(root_->AttachListener(calling));
  selection_->UpdateExposureCondition(true);
  selection_->SetIsSceneValid(true);
  selection_->MarkFrameTaken();
  selection_->ForceExpireLastTaken();
  // The entries are the exposure read, the nested focus read and the answer during expiry, in that
  // order.
  EXPECT_THAT(calling->seen, ElementsAre(true, true, true));
}

TEST_F(FrameSelectionTest, LostSceneBoxExpiresTheFrame) {
  MakeReady();
  selection_->MarkFrameTaken();
  auto box = selection_->scene_box_for_testing();
  // Calls the callback directly, in place of a tracker that lost the box.
  box->OnLost();
  EXPECT_TRUE(selection_->IsLastTakenExpired());
  EXPECT_THAT(log_.Take(), ::testing::Contains("expired"));
  // Reports about a replaced box change nothing.
  selection_->MarkFrameTaken();
  log_.Take();
  // The first box is no longer the selection's scene box, so its late callbacks must not expire
  // the second frame.
  box->OnLost();
  box->OnMoved();
  EXPECT_FALSE(selection_->IsLastTakenExpired());
  EXPECT_THAT(log_.Take(), IsEmpty());
}

TEST(FrameSelectionLifetimeTest, DestructionUnregistersTheSceneBox) {
  auto root = std::make_shared<Component>();
  auto tracker = std::make_shared<BoxTrackingBehavior>();
  ASSERT_TRUE(root->AttachBehavior(tracker));
  std::shared_ptr<FrameSelectionBehavior::SceneBox> box;
  {
    auto selection = std::make_shared<FrameSelectionBehavior>(kFrameW, kFrameH);
    ASSERT_TRUE(root->AttachBehavior(selection));
    EXPECT_EQ(selection->box_tracking(), tracker);  // found, not made
    selection->MarkFrameTaken();
    box = selection->scene_box_for_testing();
    ASSERT_TRUE(box->IsRegistered());
    // Detaching drops the component's reference, so the selection is destroyed at the end of this
    // block. The box and the tracker live on through the references held outside it.
    ASSERT_TRUE(root->DetachBehavior(selection.get()));
  }
  EXPECT_FALSE(box->IsRegistered());
  EXPECT_EQ(tracker->GetBox(box->GetId()), nullptr);
  box->OnMoved();  // the owner is gone; nothing happens
  box->OnLost();
}

TEST(FrameSelectionLifetimeTest, ATrackerThatCannotBeAttachedLeavesFramesExpired) {
  // The component is started by the time the selection adds its tracker, so the tracker
  // is refused.
  auto child = std::make_shared<Component>();
  // Starts the component before the base class looks for its tracker, because a component that has
  // started refuses new behaviours.
  class StartsBeforeTracker : public FrameSelectionBehavior {
   public:
    StartsBeforeTracker() : FrameSelectionBehavior(kFrameW, kFrameH) {}
    void OnAttachedTo(Component* component) override {
      component->Start();
      FrameSelectionBehavior::OnAttachedTo(component);
    }
  };
  auto starting = std::make_shared<StartsBeforeTracker>();
  // Clears earlier log text, so the message found below comes from this attachment.
  platform_testing::ClearLogRecords();
  // The selection itself is still accepted. Only its tracker is refused.
  ASSERT_TRUE(child->AttachBehavior(starting));
  EXPECT_THAT(platform_testing::LoggedText("native"),
              HasSubstr("could not attach its BoxTrackingBehavior"));
  EXPECT_EQ(starting->box_tracking(), nullptr);
  // Without a tracker no scene box can be followed, so marking a frame must leave it expired
  // rather than current with nothing to end it.
  starting->MarkFrameTaken();
  EXPECT_TRUE(starting->IsLastTakenExpired());
}

}  // namespace
}  // namespace behaviors
}  // namespace tesk
}  // namespace mauk
