// The framework as the phone runs it: a root component with a loop executor manager, an
// image provider, a box tracker and frame selection; a host thread loops the tracker
// executor while the test thread pushes rendered frames and registers boxes.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "absl/container/flat_hash_set.h"
#include "absl/synchronization/mutex.h"
#include "camera_graph/mauk/tesk/behaviors/box_tracking_behavior.h"
#include "camera_graph/mauk/tesk/behaviors/frame_selection_behavior.h"
#include "camera_graph/mauk/tesk/behaviors/loop_executor_manager_behavior.h"
#include "camera_graph/mauk/tesk/core/component.h"
#include "camera_graph/testing/box_recorders.h"
#include "camera_graph/testing/call_log.h"
#include "camera_graph/testing/fake_clock.h"
#include "camera_graph/testing/harness_frames.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace mauk {
namespace tesk {
namespace behaviors {
namespace {

using testing::BufferImage;
using testing::CallLog;
using testing::HarnessFrames;
using testing::RecordingBox;

constexpr int kW = HarnessFrames::kWidth;
constexpr int kH = HarnessFrames::kHeight;

// Lets the pushing thread wait for the tracker thread to finish an image.
class ProcessedWaiter : public BoxTrackingListener {
 public:
  // Ids are kept and not removed, so a wait that starts after the image was finished still returns
  // at once.
  void OnImageProcessed(int32_t image_id) override {
    absl::MutexLock lock(&mutex_);
    processed_.insert(image_id);
  }
  // Blocks until the id is in the set. There is no timeout, so an image that is never reported as
  // processed hangs the test here.
  void WaitFor(int32_t image_id) {
    absl::MutexLock lock(&mutex_);
    // The condition keeps only a pointer to this lambda. A local is enough because Await does not
    // return before the condition holds.
    auto done = [this, image_id]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
      return processed_.contains(image_id);
    };
    mutex_.Await(absl::Condition(&done));
  }

 private:
  absl::Mutex mutex_;
  absl::flat_hash_set<int32_t> processed_ ABSL_GUARDED_BY(mutex_);
};

class SelectionRecorder : public FrameSelectionListener {
 public:
  // The log is borrowed and must outlive the recorder.
  explicit SelectionRecorder(CallLog* log) : log_(log) {}
  void OnLastTakenExpired() override { log_->Add("expired"); }

 private:
  CallLog* log_;
};

// The phone's arrangement of the framework around one camera stream.
class Host {
 public:
  // Attaches everything before starting the component, and starts the loop thread last so that it
  // finds a complete arrangement. EXPECT is used because GoogleTest's fatal assertions cannot be
  // used in a constructor.
  Host(int channels, int pixel_stride, bool with_selection)
      : channels_(channels), pixel_stride_(pixel_stride) {
    EXPECT_TRUE(root_->AttachBehavior(manager_));
    EXPECT_TRUE(root_->AttachBehavior(provider_));
    EXPECT_TRUE(root_->AttachBehavior(tracker_));
    // Without this flag selection_ stays null, no frame selection events reach the log, and the
    // fake clock drives nothing.
    if (with_selection) {
      selection_ = std::make_shared<FrameSelectionBehavior>(kW, kH);
      selection_->InjectClockForTesting(&clock_);
      EXPECT_TRUE(root_->AttachBehavior(selection_));
      EXPECT_TRUE(root_->AttachListener(std::make_shared<SelectionRecorder>(&log_)));
    }
    EXPECT_TRUE(root_->AttachListener(waiter_));
    EXPECT_TRUE(root_->AttachListener(std::make_shared<testing::RecordingTrackingListener>(&log_)));
    root_->Start();
    loop_ = std::thread([this] { manager_->Loop(Executors::Tracker()); });
  }
  ~Host() {
    // Stop makes Loop return, which lets the join finish. Joining first would wait forever, and
    // destroying a thread that is still joinable would end the process.
    manager_->Stop(Executors::Tracker());
    loop_.join();
  }

  // Channels and pixel stride vary between the tests, so the tracker is given packed
  // three-channel, padded three-channel and four-channel images.
  std::shared_ptr<BufferImage> Make(const cv::Mat& grey) const {
    return HarnessFrames::Pack(grey, channels_, pixel_stride_);
  }
  // Pushes on this thread and waits until the tracker thread has finished the image.
  void PushAndWait(const std::shared_ptr<BufferImage>& image) {
    // Only one image is in flight at a time. This keeps the tracker from falling behind, which the
    // processed ratio of 1.0 in the sprite test relies on.
    provider_->Push(image);
    waiter_->WaitFor(image->GetId());
  }
  // Makes a square box around the centre that reports its callbacks to the shared log under this
  // name. It is not registered yet.
  std::shared_ptr<RecordingBox> Box(const std::string& name, const cv::Point2d& centre,
                                    double side) {
    return std::make_shared<RecordingBox>(&log_, name, static_cast<float>(centre.x),
                                          static_cast<float>(centre.y),
                                          static_cast<float>(side), static_cast<float>(side));
  }

  BoxTrackingBehavior& tracker() { return *tracker_; }
  // Call this only on a host built with selection, since it dereferences a pointer that is
  // otherwise null.
  FrameSelectionBehavior& selection() { return *selection_; }
  testing::FakeClock& clock() { return clock_; }
  CallLog& log() { return log_; }

 private:
  const int channels_;
  const int pixel_stride_;
  testing::FakeClock clock_;
  CallLog log_;
  std::shared_ptr<Component> root_ = std::make_shared<Component>();
  std::shared_ptr<LoopExecutorManagerBehavior> manager_ =
      std::make_shared<LoopExecutorManagerBehavior>();
  std::shared_ptr<ImageProviderBehavior> provider_ = std::make_shared<ImageProviderBehavior>();
  std::shared_ptr<BoxTrackingBehavior> tracker_ = std::make_shared<BoxTrackingBehavior>();
  std::shared_ptr<FrameSelectionBehavior> selection_;
  std::shared_ptr<ProcessedWaiter> waiter_ = std::make_shared<ProcessedWaiter>();
  std::thread loop_;
};

// Returns the overlap of the box with a true square, as intersection over union from 0 to 1.
// Rotation and scale of the box are not considered. Two 90 px squares that lie 10 px apart in x
// share 80 x 90 = 7200, their union is 8100 + 8100 - 7200 = 9000, and the result is 0.8.
double IoU(const TrackableBox& box, const cv::Point2d& centre, double side) {
  const double ax0 = box.GetX() - box.GetSizeX() / 2, ax1 = box.GetX() + box.GetSizeX() / 2;
  const double ay0 = box.GetY() - box.GetSizeY() / 2, ay1 = box.GetY() + box.GetSizeY() / 2;
  const double bx0 = centre.x - side / 2, bx1 = centre.x + side / 2;
  const double by0 = centre.y - side / 2, by1 = centre.y + side / 2;
  // The clamp to zero matters for squares apart in both directions, where two negative extents
  // would multiply to a positive area.
  const double w = std::max(0.0, std::min(ax1, bx1) - std::max(ax0, bx0));
  const double h = std::max(0.0, std::min(ay1, by1) - std::max(ay0, by0));
  const double inter = w * h;
  const double uni = (ax1 - ax0) * (ay1 - ay0) + (bx1 - bx0) * (by1 - by0) - inter;
  return uni > 0 ? inter / uni : 0;
}

TEST(CameraGraphEndToEndTest, SpriteBoxesRegisteredOnPastCurrentAndFutureImages) {
  Host host(/*channels=*/3, /*pixel_stride=*/4, /*with_selection=*/false);
  constexpr int kFrames = 60;
  constexpr double kSide = 90;
  // The sprite and the background move differently: by frame 10 the sprite is at (230, 210) and
  // the pan has reached (-15, 5). A box that followed the wrong one would drift off its truth.
  auto sprite = [](int t) { return cv::Point2d(200 + 3.0 * t, 200 + 1.0 * t); };
  auto pan = [](int t) { return cv::Point2d(-1.5 * t, 0.5 * t); };
  auto background = [&](int t) { return cv::Point2d(480 + pan(t).x, 150 + pan(t).y); };
  std::vector<std::shared_ptr<BufferImage>> images;
  // All images are made before the first push, so the id of image 10 is already known when frame 7
  // registers a box on it.
  for (int t = 0; t < kFrames; ++t) {
    images.push_back(host.Make(HarnessFrames::PanWithSprite(pan(t).x, pan(t).y,
                                                            static_cast<int>(kSide), sprite(t),
                                                            0, 1, {300, 300})));
  }

  auto current = host.Box("current", sprite(0), kSide);
  // The start pose is the one true on image 2, because the box is registered on that image
  // although the stream is at frame 5 by then.
  auto past = host.Box("past", background(2), 80);
  auto future = host.Box("future", sprite(10), kSide);
  int future_id = -1;
  std::thread future_registration;
  // These start at 1, the largest possible overlap, and can only fall.
  double worst_current = 1, worst_past = 1, worst_future = 1;
  for (int t = 0; t < kFrames; ++t) {
    if (t == 7) {
      // The call runs on its own thread so that this loop can go on pushing towards image 10 in
      // the meantime.
      future_registration = std::thread(
          [&] { future_id = host.tracker().RegisterOnImage(future, images[10]->GetId()); });
    }
    host.PushAndWait(images[t]);
    if (t == 0) {
      ASSERT_GT(host.tracker().Register(current), 0);
    }
    if (t == 5) {
      // Both fatal assertions in this loop come before frame 7, so an early return from them does
      // not leave a running thread behind.
      ASSERT_GT(host.tracker().RegisterOnImage(past, images[2]->GetId()), 0);
      EXPECT_EQ(past->GetImageId(), images[2]->GetId());
    }
    // Joined only after image 10 is finished, and before the box is scored. The join also makes
    // the write to future_id visible here.
    if (t == 10) future_registration.join();
    worst_current = std::min(worst_current, IoU(*current, sprite(t), kSide));
    // A box still posed as on image 2 would be 4.5 px and 1.5 px off at frame 5 and score about
    // 0.86. It falls below 0.6 later unless it is tracked onwards.
    if (t >= 5) worst_past = std::min(worst_past, IoU(*past, background(t), 80));
    if (t >= 10) worst_future = std::min(worst_future, IoU(*future, sprite(t), kSide));
  }
  // Kept in the XML report (--gtest_output), not printed.
  char worst_iou[160];
  std::snprintf(worst_iou, sizeof(worst_iou),
                "current %.3f, past %.3f, future %.3f over %d frames", worst_current, worst_past,
                worst_future, kFrames);
  RecordProperty("worst_iou", worst_iou);
  EXPECT_EQ(future_id, future->GetId());
  EXPECT_GE(worst_current, 0.6);
  EXPECT_GE(worst_past, 0.6);
  EXPECT_GE(worst_future, 0.6);
  EXPECT_TRUE(current->IsRegistered());
  EXPECT_EQ(current->GetImageId(), images.back()->GetId());
  EXPECT_DOUBLE_EQ(host.tracker().GetFramesProcessedRatio(), 1.0);
}

TEST(CameraGraphEndToEndTest, BoxLeavingTheFrameIsLostThenUnregistered) {
  Host host(/*channels=*/4, /*pixel_stride=*/4, /*with_selection=*/false);
  // The centre moves right by 12 px per frame. At frame 12 it is at x = 564 with the right edge at
  // 604, and at frame 29 even the left edge is at 728.
  auto centre = [](int t) { return cv::Point2d(420 + 12.0 * t, 240); };
  auto frame = [&](int t) { return HarnessFrames::PanWithSprite(0, 0, 80, centre(t)); };
  host.PushAndWait(host.Make(frame(0)));
  auto box = host.Box("leaving", centre(0), 80);
  const int id = host.tracker().Register(box);
  ASSERT_GT(id, 0);
  // Drops what the first frame and the registration logged, so the entries below come from
  // tracking alone.
  host.log().Take();
  int lost_at = -1;
  std::vector<std::string> entries;
  // Ends at the first frame after which the box is no longer registered. If that never happens
  // lost_at stays -1 and the assertion below fails.
  for (int t = 1; t < 30 && lost_at < 0; ++t) {
    host.PushAndWait(host.Make(frame(t)));
    for (auto& entry : host.log().Take()) entries.push_back(entry);
    if (!box->IsRegistered()) lost_at = t;
  }
  RecordProperty("leaving_box_lost_at_frame", lost_at);  // in the XML report, not printed
  ASSERT_GT(lost_at, 0);
  EXPECT_GE(lost_at, 12);
  auto lost = std::find(entries.begin(), entries.end(), "leaving.OnLost");
  ASSERT_NE(lost, entries.end());
  // Makes sure there is a following entry before it is read. The two callbacks must be neighbours,
  // with OnLost first.
  ASSERT_NE(lost + 1, entries.end());
  EXPECT_EQ(*(lost + 1), "leaving.OnUnregistered");
  EXPECT_THAT(entries, ::testing::Contains(absl::StrCat("boxes tracked[] moved[] lost[", id, "]")));
  EXPECT_EQ(host.tracker().GetBox(id), nullptr);
}

TEST(CameraGraphEndToEndTest, OcclusionLosesABoxThatCancelsOnIt) {
  Host host(/*channels=*/3, /*pixel_stride=*/3, /*with_selection=*/false);
  const cv::Point2d target(300, 240);
  // The 130 px occluder has its right edge at 125 + 15t, and the target's left edge is at 255.
  // They first overlap at frame 9, with the edge at 260. From frame 16 on, the min holds the
  // occluder centred over the target.
  auto occluder = [](int t) { return cv::Point2d(60 + 15.0 * std::min(t, 16), 240); };
  auto frame = [&](int t) {
    cv::Mat grey = HarnessFrames::PanWithSprite(0, 0, 90, target, 0, 1, {300, 300});
    // Pasted after the target, so it covers it.
    HarnessFrames::Scene().PasteSprite({1200, 1200}, 130, occluder(t), 0, 1, &grey);
    return grey;
  };
  host.PushAndWait(host.Make(frame(0)));
  auto cancelling = host.Box("cancelling", target, 90);
  ASSERT_GT(host.tracker().Register(cancelling, /*cancel_on_occlusion=*/true), 0);
  int lost_at = -1;
  for (int t = 1; t < 30 && lost_at < 0; ++t) {
    host.PushAndWait(host.Make(frame(t)));
    if (!cancelling->IsRegistered()) lost_at = t;
  }
  RecordProperty("occluded_box_lost_at_frame", lost_at);  // covered from 16; in the XML report
  ASSERT_GT(lost_at, 0);
  // Allows five frames after full cover. The lower bound of 8 rejects a loss well before the
  // occluder reaches the box.
  EXPECT_LE(lost_at, 21);
  EXPECT_GE(lost_at, 8);
  EXPECT_THAT(host.log().Take(), ::testing::Contains("cancelling.OnLost"));
}

TEST(CameraGraphEndToEndTest, FrameSelectionTakesAStillFrameAndExpiresItUnderAPan) {
  Host host(/*channels=*/3, /*pixel_stride=*/4, /*with_selection=*/true);
  FrameSelectionBehavior& selection = host.selection();
  for (int t = 0; t < 3; ++t) host.PushAndWait(host.Make(HarnessFrames::Pan(0, 0)));
  // The host's clock moves only here, so this supplies the whole still period that the scene
  // condition needs.
  host.clock().AdvanceMs(100);
  EXPECT_EQ(selection.UpdateSceneCondition(), host.tracker().GetLastImageId());
  ASSERT_TRUE(selection.IsSceneValid());
  selection.UpdateExposureCondition(true);
  selection.UpdateFocusCondition(true);
  ASSERT_TRUE(selection.ShouldTakeFrame());
  selection.MarkFrameTaken();
  ASSERT_FALSE(selection.IsLastTakenExpired());
  EXPECT_FALSE(selection.ShouldTakeFrame());
  // Drops earlier entries, so the count at the end covers the pan alone.
  host.log().Take();

  // Pan left 6 px per frame: the scene box centre passes 0.25 of the width near frame 27.
  int expired_at = -1;
  double worst_mapping_error = 0;
  for (int t = 1; t <= 40 && expired_at < 0; ++t) {
    host.PushAndWait(host.Make(HarnessFrames::Pan(-6.0 * t, 0)));
    // Tested before mapping, because the mappings return false once the taken frame has expired.
    if (selection.IsLastTakenExpired()) {
      expired_at = t;
      break;
    }
    // A point of the taken frame appears shifted by the pan.
    for (const auto& p : {FrameSelectionBehavior::FloatPair{0.5f, 0.5f},
                          FrameSelectionBehavior::FloatPair{0.4f, 0.6f}}) {
      // The centre alone would not reveal a false turn or zoom about it. The second point lies off
      // the centre and would.
      FrameSelectionBehavior::FloatPair now, back;
      ASSERT_TRUE(selection.MapFromLastTaken(p, &now));
      ASSERT_TRUE(selection.MapToLastTaken(now, &back));
      // The expected shift is added back, leaving only the error. At frame 10 a point should
      // appear 60 px further left, so the mapped difference is -60 and the sum is 0.
      const double error_px = std::hypot((now.first - p.first) * kW + 6.0 * t,
                                         (now.second - p.second) * kH);
      worst_mapping_error = std::max(worst_mapping_error, error_px);
      EXPECT_NEAR(back.first, p.first, 1e-4);
      EXPECT_NEAR(back.second, p.second, 1e-4);
    }
  }
  // Kept in the XML report (--gtest_output), not printed.
  char taken_frame_expiry[160];
  std::snprintf(taken_frame_expiry, sizeof(taken_frame_expiry),
                "expired at pan frame %d; worst mapping error %.2f px", expired_at,
                worst_mapping_error);
  RecordProperty("taken_frame_expiry", taken_frame_expiry);
  // The window stands for a pan of 144 to 180 px, which leaves the tracker a few frames of error
  // on either side.
  EXPECT_GE(expired_at, 24);
  EXPECT_LE(expired_at, 30);
  EXPECT_LT(worst_mapping_error, 4.0);
  const auto entries = host.log().Take();
  // The expiry must be reported once, not again for later box movement.
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "expired"), 1);
}

}  // namespace
}  // namespace behaviors
}  // namespace tesk
}  // namespace mauk
