/*
 * Feeds hand-made events through a started component and checks which callbacks a box tracking
 * listener turns them into. A recording subclass writes each callback as a line of text, and the
 * tests drain those lines after an event to see exactly what it caused. An injected fake clock is
 * the listener's time source, so the stationary period moves only when a test advances it. The
 * scene state carries over from one event to the next, so the order of events and clock steps
 * within a test matters.
 */
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "camera_graph/mauk/tesk/behaviors/box_tracking_events.h"
#include "camera_graph/mauk/tesk/behaviors/box_tracking_listener.h"
#include "camera_graph/mauk/tesk/behaviors/trackable_box.h"
#include "camera_graph/mauk/tesk/core/component.h"
#include "camera_graph/testing/fake_clock.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace mauk {
namespace tesk {
namespace behaviors {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class RecordingBoxListener : public BoxTrackingListener {
 public:
  // Only the list sizes are logged, so two moved boxes and one lost box read "boxes t0 m2 l1"
  // whatever their ids are.
  void OnBoxesChanged(const IntList& tracked, const IntList& moved, const IntList& lost) override {
    calls.push_back(absl::StrCat("boxes t", tracked.size(), " m", moved.size(), " l",
                                 lost.size()));
  }
  void OnImageProcessed(int32_t id) override { calls.push_back(absl::StrCat("processed ", id)); }
  void OnFeatureCountAvailable(int32_t id, int32_t count) override {
    calls.push_back(absl::StrCat("features ", id, " ", count));
  }
  void OnAverageMotionMagnitudeAvailable(int32_t id, float magnitude) override {
    calls.push_back(absl::StrCat("magnitude ", id, " ", magnitude));
  }
  void OnSceneConditionChanged(int32_t id, bool stationary) override {
    calls.push_back(absl::StrCat("scene ", id, " ", stationary ? "still" : "moving"));
  }
  // Moving the vector out leaves it empty, so each call returns just the callbacks received since
  // the previous one.
  std::vector<std::string> Take() { return std::move(calls); }

  std::vector<std::string> calls;
};

TEST(TrackableBoxTest, ConstructorsAndInitialState) {
  TrackableBox plain;
  EXPECT_EQ(plain.GetX(), 0.0f);
  EXPECT_EQ(plain.GetY(), 0.0f);
  EXPECT_EQ(plain.GetSizeX(), 1.0f);
  EXPECT_EQ(plain.GetSizeY(), 1.0f);
  EXPECT_EQ(plain.GetRotationZ(), 0.0f);
  EXPECT_EQ(plain.GetScale(), 1.0f);
  EXPECT_EQ(plain.GetTrackingConfidence(), 0.0f);
  EXPECT_EQ(plain.GetId(), 0);
  EXPECT_EQ(plain.GetImageId(), 0);
  EXPECT_FALSE(plain.IsRegistered());
  EXPECT_FALSE(plain.IsTracked());

  // The fifth argument is the rotation. Scale has no argument here and keeps its default of 1.
  TrackableBox placed(10, 20, 30, 40, 0.5f);
  EXPECT_EQ(placed.GetX(), 10.0f);
  EXPECT_EQ(placed.GetY(), 20.0f);
  EXPECT_EQ(placed.GetSizeX(), 30.0f);
  EXPECT_EQ(placed.GetSizeY(), 40.0f);
  EXPECT_EQ(placed.GetRotationZ(), 0.5f);
  EXPECT_EQ(placed.GetScale(), 1.0f);
  EXPECT_EQ(placed.GetBehavior(), nullptr);
}

class BoxTrackingListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The listener gets a raw pointer to the clock. The clock is declared before the component and
    // the listener, so it is destroyed after them.
    listener_->InjectClockForTesting(&clock_);
    ASSERT_TRUE(root_->AttachListener(listener_));
    root_->Start();
  }

  // Fires an ImageProcessedEvent of a delivered 640 x 480 image with this magnitude.
  void Processed(int id, float magnitude, int width = 640, int height = 480) {
    auto event = std::make_shared<ImageProcessedEvent>(id, width, height);
    event->feature_count = 12;
    event->average_motion_magnitude = magnitude;
    root_->FireEvent(nullptr, event);
  }

  testing::FakeClock clock_;
  std::shared_ptr<Component> root_ = std::make_shared<Component>();
  std::shared_ptr<RecordingBoxListener> listener_ = std::make_shared<RecordingBoxListener>();
};

TEST_F(BoxTrackingListenerTest, BoxEventsWithEntriesAreReported) {
  // An event whose three lists are all empty must cause no callback at all.
  auto empty = std::make_shared<BoxTrackingEvent>();
  root_->FireEvent(nullptr, empty);
  EXPECT_THAT(listener_->Take(), IsEmpty());
  auto event = std::make_shared<BoxTrackingEvent>();
  event->moved = {1, 2};
  event->lost = {3};
  root_->FireEvent(nullptr, event);
  EXPECT_THAT(listener_->Take(), ElementsAre("boxes t0 m2 l1"));
}

TEST_F(BoxTrackingListenerTest, UndeliveredImageReportsOnlyItsProcessing) {
  // A size of 0 x 0 marks an image that was not delivered. Its feature count, magnitude and scene
  // state are then left out.
  root_->FireEvent(nullptr, std::make_shared<ImageProcessedEvent>(5, 0, 0));
  EXPECT_THAT(listener_->Take(), ElementsAre("processed 5"));
}

TEST_F(BoxTrackingListenerTest, ThresholdIsAFractionOfTheShorterSide) {
  // 0.015 x 480 = 7.2: 7.19 is still, 7.2 is motion; the first change reports "moving".
  Processed(1, 7.19f);
  // The exact match also shows that a still first frame reports no scene change.
  EXPECT_THAT(listener_->Take(), ElementsAre("processed 1", "features 1 12", "magnitude 1 7.19"));
  Processed(2, 7.2f);
  EXPECT_THAT(listener_->Take(),
              ElementsAre("processed 2", "features 2 12", "magnitude 2 7.2", "scene 2 moving"));
  // Portrait frames use the shorter side too.
  clock_.AdvanceMs(1000);
  Processed(3, 7.19f, 480, 640);
  EXPECT_THAT(listener_->Take(), ::testing::Contains("scene 3 still"));
}

TEST_F(BoxTrackingListenerTest, StillSceneNeedsTheMinimumDurationAfterMotion) {
  Processed(1, 50.0f);
  listener_->Take();
  // The period counts from the last motion, not from the first still frame: frame 3 comes 100 ms
  // after frame 1 but only 1 ms after frame 2, and is reported still.
  clock_.AdvanceMs(99);
  Processed(2, 0.0f);
  EXPECT_THAT(listener_->Take(), ::testing::Not(::testing::Contains(::testing::StartsWith("scene"))));
  clock_.AdvanceMs(1);
  Processed(3, 0.0f);
  EXPECT_THAT(listener_->Take(), ::testing::Contains("scene 3 still"));
}

TEST_F(BoxTrackingListenerTest, SettersChangeThresholdAndDuration) {
  listener_->SetNormalizedMotionThreshold(0.5f);   // 240 px on 480
  listener_->SetMinStationaryDurationMs(10.0f);
  Processed(1, 239.0f);
  EXPECT_THAT(listener_->Take(), ::testing::Not(::testing::Contains("scene 1 moving")));
  // The threshold itself counts as motion, so 239 stays quiet and 240 reports moving.
  Processed(2, 240.0f);
  EXPECT_THAT(listener_->Take(), ::testing::Contains("scene 2 moving"));
  // The duration is inclusive too: exactly 10 ms after the motion is enough.
  clock_.AdvanceMs(10);
  Processed(3, 0.0f);
  EXPECT_THAT(listener_->Take(), ::testing::Contains("scene 3 still"));
}

TEST_F(BoxTrackingListenerTest, TwoListenersBothReceiveEveryEvent) {
  auto second = std::make_shared<RecordingBoxListener>();
  second->InjectClockForTesting(&clock_);
  ASSERT_TRUE(root_->AttachListener(second));
  root_->FireEvent(nullptr, std::make_shared<ImageProcessedEvent>(9, 0, 0));
  EXPECT_THAT(listener_->Take(), ElementsAre("processed 9"));
  EXPECT_THAT(second->Take(), ElementsAre("processed 9"));
  // A plain event of the base type is one the listener declines.
  EXPECT_FALSE(listener_->WantsEvent(Event()));
}

}  // namespace
}  // namespace behaviors
}  // namespace tesk
}  // namespace mauk
