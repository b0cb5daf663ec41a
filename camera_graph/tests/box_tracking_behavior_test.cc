/*
 * Drives a box tracker with synthetic panning frames and checks its poses, statistics, log lines
 * and callback order. Most tests use one fixture: a started component joins an image provider, the
 * tracker and a recording listener, and a pushed frame is analysed before the push returns, so
 * results are read straight afterwards. Boxes and listener write to one log, which tests empty
 * between steps to compare exact sequences. Expected poses follow from the pan of 2 px right and 1
 * px down per frame. The last tests build their own components to cover detaching and destruction.
 */
#include "camera_graph/mauk/tesk/behaviors/box_tracking_behavior.h"

#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <android/log.h>
#include <android/log_testing.h>
#include <opencv2/core.hpp>

#include "base/vlog_is_on.h"
#include "camera_graph/mauk/tesk/core/component.h"
#include "camera_graph/testing/box_recorders.h"
#include "camera_graph/testing/harness_frames.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace mauk {
namespace tesk {
namespace behaviors {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::BufferImage;
using testing::CallLog;
using testing::HarnessFrames;
using testing::RecordingBox;
using testing::RecordingTrackingListener;

constexpr int kW = HarnessFrames::kWidth;
constexpr int kH = HarnessFrames::kHeight;

// A slow pan to the right and down, so consecutive frames always differ.
cv::Mat PanFrame(int t) { return HarnessFrames::Pan(2.0 * t, 1.0 * t); }

// The clone gives the cut-out its own closely packed rows; the bare region would be a view that
// still steps by the full frame's row length.
cv::Mat SmallFrame(int t, int width, int height) {
  return PanFrame(t)(cv::Rect(0, 0, width, height)).clone();
}

// An image that runs `during` (for instance more pushes) while it is being delivered.
class SlowImage : public BufferImage {
 public:
  // The base gets no pixels because the inner image supplies them. The tracker still sees this
  // object's id, not the inner one's, so expectations must use the id of the SlowImage.
  SlowImage(std::shared_ptr<BufferImage> inner, std::function<void()> during)
      : BufferImage(0, 0, 0, 0, {}), inner_(std::move(inner)), during_(std::move(during)) {}
  bool DeliverImageTo(const std::shared_ptr<ImageCallback>& callback) override {
    // Runs before the pixels are handed over, on the delivering thread, so anything pushed here
    // reaches the tracker while this image is still in flight.
    during_();
    return inner_->DeliverImageTo(callback);
  }

 private:
  std::shared_ptr<BufferImage> inner_;
  std::function<void()> during_;
};

class BoxTrackingBehaviorTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes the test body be skipped, so tests can take an attached and running
  // tracker for granted.
  void SetUp() override {
    ASSERT_TRUE(root_->AttachBehavior(provider_));
    ASSERT_TRUE(root_->AttachBehavior(tracker_));
    ASSERT_TRUE(root_->AttachListener(listener_));
    root_->Start();
  }

  // Returns the image so that the caller can compare its id or pixel address with what the tracker
  // reports.
  std::shared_ptr<BufferImage> Push(const cv::Mat& grey, int channels = 1, int stride = 0) {
    auto image = HarnessFrames::Pack(grey, channels, stride);
    provider_->Push(image);
    return image;
  }
  // Pushes frames t = first .. last of the pan; returns their image ids.
  std::vector<int> PushPan(int first, int last) {
    std::vector<int> ids;
    for (int t = first; t <= last; ++t) ids.push_back(Push(PanFrame(t))->GetId());
    return ids;
  }
  // The default x and y are the middle of a 640 x 480 frame, which leaves the box room to follow
  // several steps of the pan.
  std::shared_ptr<RecordingBox> Box(const std::string& name, float x = 320, float y = 240,
                                    float size = 120) {
    return std::make_shared<RecordingBox>(&log_, name, x, y, size, size);
  }

  // Declared first and so destroyed last: the listener and the recording boxes keep a plain
  // pointer to it.
  CallLog log_;
  std::shared_ptr<Component> root_ = std::make_shared<Component>();
  std::shared_ptr<ImageProviderBehavior> provider_ = std::make_shared<ImageProviderBehavior>();
  std::shared_ptr<BoxTrackingBehavior> tracker_ = std::make_shared<BoxTrackingBehavior>();
  std::shared_ptr<RecordingTrackingListener> listener_ =
      std::make_shared<RecordingTrackingListener>(&log_);
};

// Fixes the values that mean "nothing yet": -1 for features and motion, 0 for the image id, which
// is therefore no real image's id. The ratio is 0 when nothing has been offered, not the result of
// 0 / 0.
TEST_F(BoxTrackingBehaviorTest, StatisticsBeforeAnyImage) {
  EXPECT_EQ(tracker_->GetGlobalFeatureCount(), -1);
  EXPECT_EQ(tracker_->GetLastImageId(), 0);
  EXPECT_EQ(tracker_->GetGlobalMotionMagnitude(), -1.0);
  EXPECT_EQ(tracker_->GetFramesProcessedRatio(), 0.0);
  EXPECT_EQ(BoxTrackingBehavior::FindFor(root_.get()), tracker_);
}

// The pipeline is built lazily from the size of the first frame. For 640 x 480 the automatic
// factor is 2, and the domain is the frame scaled until its longer side is 256: 480 * 256 / 640 =
// 192.
TEST_F(BoxTrackingBehaviorTest, FirstFrameBuildsThePipelineAndIsStored) {
  platform_testing::ClearLogRecords();
  auto image = Push(PanFrame(0));
  const std::string logged = platform_testing::LoggedText("native");
  EXPECT_THAT(logged, HasSubstr("image: 640 x 480"));
  EXPECT_THAT(logged, HasSubstr("downsample factor: 2"));
  EXPECT_EQ(tracker_->GetLastImageId(), image->GetId());
  EXPECT_EQ(tracker_->GetFramesProcessedRatio(), 1.0);
  EXPECT_GE(tracker_->GetGlobalFeatureCount(), 0);
  EXPECT_THAT(listener_->processed, ElementsAre(image->GetId()));
  const auto settings = tracker_->GetPipelineSettings();
  EXPECT_EQ(settings.domain_width, 256);
  EXPECT_EQ(settings.domain_height, 192);
  EXPECT_EQ(settings.downsample_mode, 3);
  EXPECT_EQ(settings.image_format, 1);

  // A second frame of the same size builds nothing; one of another size rebuilds.
  platform_testing::ClearLogRecords();
  Push(PanFrame(1));
  // The "image: " line stands for a pipeline build, so its absence shows reuse. That only works
  // because the log was cleared after the first frame.
  EXPECT_THAT(platform_testing::LoggedText("native"), ::testing::Not(HasSubstr("image: ")));
  // Motion needs a pair of frames, so this is the earliest point at which it can be above zero.
  EXPECT_GT(tracker_->GetGlobalMotionMagnitude(), 0.0);
  platform_testing::ClearLogRecords();
  Push(SmallFrame(2, 200, 150));
  EXPECT_THAT(platform_testing::LoggedText("native"), HasSubstr("image: 200 x 150"));
}

struct PipelineCase {
  int width, height;
  float set_factor;  // 0: automatic
  float factor;
  int mode;
  int domain_width, domain_height;
};

// Takes the whole fixture along, so every row of the table starts with a fresh tracker that has no
// pipeline yet.
class PipelineTableTest : public BoxTrackingBehaviorTest,
                          public ::testing::WithParamInterface<PipelineCase> {};

// Pushes one frame of the row's size and compares the pipeline it builds with the row. Only the
// size matters, so the resize may distort the picture.
TEST_P(PipelineTableTest, FactorAndDomainFollowTheFrameSize) {
  const PipelineCase& c = GetParam();
  cv::Mat frame;
  cv::resize(PanFrame(0), frame, cv::Size(c.width, c.height));
  // Must come before the push, which builds the pipeline. A 0 in the table is never passed on; it
  // leaves the automatic choice in force.
  if (c.set_factor != 0) tracker_->SetDownsampleFactor(c.set_factor);
  Push(frame);
  const auto settings = tracker_->GetPipelineSettings();
  EXPECT_EQ(settings.downsample_factor, c.factor);
  EXPECT_EQ(settings.downsample_mode, c.mode);
  EXPECT_EQ(settings.domain_width, c.domain_width);
  EXPECT_EQ(settings.domain_height, c.domain_height);
}

// The domain depends on the frame size alone: 640 x 480 gives 256 x 192 with factor 1 as well as
// 3. The longer side is capped at 256 and the other side rounded down, as in 300 x 200, where 200
// * 256 / 300 = 170.67 becomes 170. Smaller frames are not enlarged, so 200 x 150 stays as it is.
// Mode 1 goes with factor 1, and mode 3 with factors 2 and 3.
INSTANTIATE_TEST_SUITE_P(Sizes, PipelineTableTest,
                         ::testing::Values(PipelineCase{320, 240, 0, 1, 1, 256, 192},
                                           PipelineCase{200, 150, 0, 1, 1, 200, 150},
                                           PipelineCase{300, 200, 0, 1, 1, 256, 170},
                                           PipelineCase{480, 640, 0, 2, 3, 192, 256},
                                           PipelineCase{1280, 720, 0, 3, 3, 256, 144},
                                           PipelineCase{640, 480, 1, 1, 1, 256, 192},
                                           PipelineCase{640, 480, 3, 3, 3, 256, 192}));

TEST_F(BoxTrackingBehaviorTest, UnsupportedDownsampleFactorsAreRefused) {
  // A valid value that differs from the automatic factor 2 for this frame size. The final check
  // for 1 thus shows that a refused value neither replaces the setting nor resets it to automatic.
  tracker_->SetDownsampleFactor(1);
  // NaN is a case of its own because every ordered comparison with it is false, so a plain "less
  // than" test would let it pass.
  for (float bad : {-1.0f, 0.5f, std::nanf("")}) {
    platform_testing::ClearLogRecords();
    tracker_->SetDownsampleFactor(bad);
    EXPECT_THAT(platform_testing::LoggedText("native"),
                HasSubstr("unsupported downsample factor"));
  }
  Push(PanFrame(0));
  EXPECT_EQ(tracker_->GetPipelineSettings().downsample_factor, 1.0f);
}

// The two inner pushes arrive on the thread that is delivering the slow image, so the tracker has
// to turn them away without waiting. One of three offers is processed, hence 1/3.
TEST_F(BoxTrackingBehaviorTest, ImagesOfferedWhileOneIsInFlightAreDropped) {
  std::vector<std::shared_ptr<BufferImage>> dropped;
  auto slow = std::make_shared<SlowImage>(HarnessFrames::Pack(PanFrame(0)), [&] {
    for (int t = 1; t <= 2; ++t) {
      dropped.push_back(HarnessFrames::Pack(PanFrame(t)));
      provider_->Push(dropped.back());
    }
  });
  provider_->Push(slow);
  EXPECT_DOUBLE_EQ(tracker_->GetFramesProcessedRatio(), 1.0 / 3.0);
  // A dropped image is never asked for its pixels, and the listener does not hear of it either.
  EXPECT_EQ(dropped[0]->deliveries, 0);
  EXPECT_EQ(dropped[1]->deliveries, 0);
  EXPECT_THAT(listener_->processed, ElementsAre(slow->GetId()));
}

// An outcome enters the window when it is settled, not when the image is offered: the two drops
// become entries 300 and 301, and the slow image, finishing last, entry 302. The window then holds
// entries 3 to 302, which are 298 processed and 2 dropped.
TEST_F(BoxTrackingBehaviorTest, OutcomeWindowCountsTheLast300Offers) {
  for (int t = 0; t < 299; ++t) Push(SmallFrame(t % 40, 96, 72));
  // The 300th offer is in flight while two more arrive: 302 offers, 300 in the window.
  auto slow = std::make_shared<SlowImage>(HarnessFrames::Pack(SmallFrame(0, 96, 72)), [&] {
    Push(SmallFrame(1, 96, 72));
    Push(SmallFrame(2, 96, 72));
  });
  provider_->Push(slow);
  EXPECT_DOUBLE_EQ(tracker_->GetFramesProcessedRatio(), 298.0 / 300.0);
  // 297 more replace the older processed entries, the 298th the first dropped one.
  for (int t = 0; t < 298; ++t) Push(SmallFrame(t % 40, 96, 72));
  // After 600 outcomes the window covers entries 301 to 600, so of the two drops only the one at
  // 301 is left.
  EXPECT_DOUBLE_EQ(tracker_->GetFramesProcessedRatio(), 299.0 / 300.0);
  Push(SmallFrame(3, 96, 72));  // the last dropped offer leaves the window
  EXPECT_DOUBLE_EQ(tracker_->GetFramesProcessedRatio(), 1.0);
}

// Pushes one image more than the store holds, so ids[0] is evicted and ids[1] becomes the oldest.
TEST_F(BoxTrackingBehaviorTest, StoreKeepsTheNewest300Images) {
  BufferImage never_pushed("image");
  std::vector<int> ids;
  for (int t = 0; t < 301; ++t) ids.push_back(Push(SmallFrame(t % 40, 96, 72))->GetId());
  EXPECT_EQ(tracker_->GetLastImageId(), ids.back());
  // The oldest is gone: registering on it finds nothing older than the store.
  EXPECT_EQ(tracker_->RegisterOnImage(Box("old", 48, 36, 20), ids[0]), 0);
  auto kept = Box("kept", 48, 36, 20);
  // ids[299] is the second newest image. Getting exactly this id back shows that the box was
  // placed on the image asked for, not simply on the newest.
  const int kept_id = tracker_->RegisterOnImage(kept, ids[299]);
  EXPECT_EQ(kept_id, kept->GetId());
  EXPECT_GT(kept_id, 0);
  EXPECT_EQ(kept->GetImageId(), ids[299]);
}

// A frame can be wrapped in place when its pixels are packed, that is when the pixel stride equals
// the channel count. Three channels with a stride of 4 leave a padding byte that a three-channel
// cv::Mat cannot skip, so those pixels are copied.
TEST_F(BoxTrackingBehaviorTest, PixelStrideDecidesBetweenWrappingAndCopying) {
  // Keeps only the address, for comparison. The images stay in local variables, so no later buffer
  // can reuse an address that is still to be compared.
  struct Seen {
    const uint8_t* data;
    int channels;
  };
  std::vector<Seen> seen;
  // The observer refers to the local vector, so no frame may be pushed once this test body has
  // ended.
  tracker_->SetFrameObserverForTesting(
      [&](const cv::Mat& frame) { seen.push_back({frame.data, frame.channels()}); });
  auto grey = Push(PanFrame(0), 1, 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].data, grey->pixel_data());
  EXPECT_EQ(seen[0].channels, 1);
  EXPECT_EQ(tracker_->GetPipelineSettings().image_format, 1);

  auto rgbx = Push(PanFrame(1), 3, 4);
  // A second padded frame of the same kind checks that copying also happens when the pipeline is
  // already set up for this format.
  auto rgbx_again = Push(PanFrame(2), 3, 4);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_NE(seen[1].data, rgbx->pixel_data());
  EXPECT_NE(seen[2].data, rgbx_again->pixel_data());
  EXPECT_EQ(seen[1].channels, 3);
  // The format follows the channel count, not the stride: 1, 3 and 4 channels give 1, 2 and 3.
  EXPECT_EQ(tracker_->GetPipelineSettings().image_format, 2);

  auto rgba = Push(PanFrame(3), 4, 4);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3].data, rgba->pixel_data());
  EXPECT_EQ(tracker_->GetPipelineSettings().image_format, 3);
}

// Each failure must still end the image's turn. If one left the gate closed, the next image in the
// loop would be dropped and its expected message would be missing from the log.
TEST_F(BoxTrackingBehaviorTest, BadImagesFinishAsFailedAndTheGateStaysOpen) {
  struct BadCase {
    const char* what;
    std::function<std::shared_ptr<BufferImage>()> make;
    const char* message;
  };
  const std::vector<BadCase> cases = {
      {"two channels", [] { return HarnessFrames::Pack(PanFrame(0), 2); },
       "Unexpected number of channels in image: 2"},
      {"error", [] {
         auto image = HarnessFrames::Pack(PanFrame(0));
         image->mode = BufferImage::Mode::kError;
         return image;
       }, "Could not get image"},
      {"silent", [] {
         auto image = HarnessFrames::Pack(PanFrame(0));
         // No callback comes at all in this mode, so the false returned by DeliverImageTo is the
         // only sign that the image is finished.
         image->mode = BufferImage::Mode::kSilent;
         return image;
       }, "refused to deliver its pixels"},
      {"stride below channels", [] {
         // The 32 bytes match 4 rows of 4 pixels at stride 2, so the buffer size is consistent and
         // only the stride below 3 channels is wrong.
         return std::make_shared<BufferImage>(4, 4, 3, 2, std::vector<uint8_t>(32, 0));
       }, "Unusable image buffer"},
      {"buffer one byte short of the last row", [] {
         auto image = std::make_shared<BufferImage>(4, 4, 3, 3, std::vector<uint8_t>(48, 0));
         // The image needs three full rows of 12 bytes plus 4 * 3 bytes in the last, 48 in all.
         // The vector really has 48 bytes; only the stated capacity is one short.
         image->stated_capacity = 47;
         return image;
       }, "Unusable image buffer"},
  };
  for (const BadCase& c : cases) {
    auto image = c.make();
    platform_testing::ClearLogRecords();
    provider_->Push(image);
    EXPECT_THAT(platform_testing::LoggedText("native"), HasSubstr(c.message)) << c.what;
    // The listener is told that a failed image is finished too, while the last image id stays 0
    // because nothing was stored.
    EXPECT_EQ(listener_->processed.back(), image->GetId()) << c.what;
    EXPECT_EQ(tracker_->GetLastImageId(), 0) << c.what;
  }
  EXPECT_THAT(listener_->feature_counts, IsEmpty());
  auto good = Push(PanFrame(1));
  EXPECT_EQ(tracker_->GetLastImageId(), good->GetId());
  // A stated capacity that holds exactly the last row's last pixel is enough.
  auto exact = HarnessFrames::Pack(PanFrame(2));
  // Grey pixels take one byte each, so the pixel count, 640 * 480 = 307200, is also the size in
  // bytes.
  exact->stated_capacity = static_cast<int64_t>(PanFrame(2).total());
  provider_->Push(exact);
  EXPECT_EQ(tracker_->GetLastImageId(), exact->GetId());
  // Failed images count as processed: five bad and two good ones give 7/7. Only dropped offers
  // lower the ratio.
  EXPECT_DOUBLE_EQ(tracker_->GetFramesProcessedRatio(), 1.0);
}

// Resetting the id counter before each of the two images gives both the same id. The second one is
// refused with a logged error, and the following image, whose id is one higher, is accepted again.
TEST_F(BoxTrackingBehaviorTest, ARepeatedImageIdIsRefused) {
  Image::ResetId();
  auto first = Push(PanFrame(0));
  Image::ResetId();
  platform_testing::ClearLogRecords();
  auto repeated = Push(PanFrame(1));
  EXPECT_THAT(platform_testing::LoggedText("native"),
              HasSubstr("Internal error: Frame motion data already present"));
  ASSERT_EQ(repeated->GetId(), first->GetId());
  auto next = Push(PanFrame(2));
  EXPECT_EQ(tracker_->GetLastImageId(), next->GetId());
}

// Without a stored image the box is accepted and announced at once, but has image id 0 until a
// frame arrives to place it on.
TEST_F(BoxTrackingBehaviorTest, RegisterBeforeAnyImageWaitsForTheFirstFrame) {
  auto box = Box("a");
  const int id = tracker_->Register(box);
  EXPECT_GT(id, 0);
  EXPECT_EQ(box->GetImageId(), 0);
  EXPECT_TRUE(box->IsRegistered());
  EXPECT_TRUE(box->IsTracked());
  // Take also empties the log, so each later expectation lists only what has happened since the
  // previous one.
  EXPECT_THAT(log_.Take(), ElementsAre("a.OnRegistered", "a.OnTracked",
                                       absl::StrCat("boxes tracked[", id, "] moved[] lost[]")));
  auto image = Push(PanFrame(0));
  EXPECT_EQ(box->GetImageId(), image->GetId());
  // The match is exact: placing the waiting box calls its own OnMoved but sends no summary to the
  // listener.
  EXPECT_THAT(log_.Take(), ElementsAre("a.OnMoved"));
  EXPECT_EQ(tracker_->GetBox(id), box);
}

// With images in the store the box is placed during Register itself, so OnMoved comes before the
// call returns. Its pose is unchanged, since it was given for the very frame it is placed on.
TEST_F(BoxTrackingBehaviorTest, RegisterWithImagesStoredPlacesOnTheNewest) {
  const auto ids = PushPan(0, 2);
  auto box = Box("a");
  const int id = tracker_->Register(box);
  EXPECT_THAT(log_.Take(), ElementsAre("a.OnRegistered", "a.OnTracked",
                                       absl::StrCat("boxes tracked[", id, "] moved[] lost[]"),
                                       "a.OnMoved"));
  EXPECT_EQ(box->GetImageId(), ids.back());
  EXPECT_NEAR(box->GetX(), 320, 1e-3);
  EXPECT_NEAR(box->GetSizeX(), 120, 1e-3);

  // Again: same id, nothing happens.
  EXPECT_EQ(tracker_->Register(box), id);
  EXPECT_THAT(log_.Take(), IsEmpty());

  // The next frame moves it with the pan (2 px right, 1 px down per frame).
  PushPan(3, 3);
  EXPECT_THAT(log_.Take(), ElementsAre("a.OnMoved",
                                       absl::StrCat("boxes tracked[] moved[", id, "] lost[]")));
  EXPECT_NEAR(box->GetX(), 322, 1.0);
  EXPECT_NEAR(box->GetY(), 241, 1.0);
  EXPECT_GT(box->GetTrackingConfidence(), 0.0f);
}

// Ids come from one sequence for all behaviours, so the second box gets id + 1 although another
// tracker hands it out. A box keeps its id for good, through unregistering and a move to another
// tracker.
TEST_F(BoxTrackingBehaviorTest, BoxIdsAreSharedAcrossBehavioursAndKeptOnMoving) {
  PushPan(0, 1);
  // Attached to no component, so it receives no images and listener_ does not hear from it. That
  // is why moving box "a" to it later logs neither OnMoved nor a summary.
  auto other = std::make_shared<BoxTrackingBehavior>();
  auto box = Box("a");
  const int id = tracker_->Register(box);
  auto second = Box("b");
  EXPECT_EQ(other->Register(second), id + 1);
  log_.Take();

  // A box of another behaviour is refused, unregistered it may move.
  EXPECT_EQ(other->Register(box), 0);
  tracker_->Unregister(box.get());
  EXPECT_THAT(log_.Take(), ElementsAre("a.OnUnregistered"));
  EXPECT_EQ(box->GetId(), id);
  EXPECT_FALSE(box->IsRegistered());
  EXPECT_FALSE(box->IsTracked());
  // The box remembers its id, but the tracker no longer finds a box under it.
  EXPECT_EQ(tracker_->GetBox(id), nullptr);
  EXPECT_EQ(other->Register(box), id);
  EXPECT_THAT(log_.Take(), ElementsAre("a.OnTracked"));  // no OnRegistered the second time
  EXPECT_EQ(box->GetBehavior(), other.get());
}

// Frames are stored first, so a refusal can only be due to the box and not to an empty store. Each
// case has a single bad value among otherwise usable ones.
TEST_F(BoxTrackingBehaviorTest, UnusableBoxesAreRefused) {
  PushPan(0, 1);
  const float nan = std::nanf("");
  const float inf = INFINITY;
  struct Case {
    float x, y, sx, sy, rotation;
  };
  for (const Case& c : {Case{320, 240, nan, 10, 0}, Case{320, 240, 10, nan, 0},
                        Case{320, 240, 0, 10, 0}, Case{320, 240, -5, 10, 0},
                        Case{nan, 240, 10, 10, 0}, Case{320, inf, 10, 10, 0},
                        Case{320, 240, 10, 10, nan}, Case{320, 240, inf, 10, 0}}) {
    auto box = std::make_shared<TrackableBox>(c.x, c.y, c.sx, c.sy, c.rotation);
    EXPECT_EQ(tracker_->Register(box), 0);
    EXPECT_FALSE(box->IsRegistered());
    EXPECT_EQ(tracker_->GetBoxOnImage(box, 0, 0), nullptr);
  }
  platform_testing::ClearLogRecords();
  EXPECT_EQ(tracker_->Register(nullptr), 0);
  tracker_->Unregister(nullptr);
  EXPECT_EQ(tracker_->GetBoxOnImage(nullptr, 0, 0), nullptr);
  const std::string logged = platform_testing::LoggedText("native");
  EXPECT_THAT(logged, HasSubstr("Check failed: box != nullptr"));
  // A failed check is logged at error priority and the call returns. A fatal record would have
  // another priority and fail here.
  for (const platform_testing::LogRecord& record : platform_testing::LogRecordsWithTag("native")) {
    EXPECT_EQ(record.priority, ANDROID_LOG_ERROR) << record.text;
  }
}

// The box is placed on ids[2] and then tracked through the stored frames up to ids[5], all inside
// the call: 320 + 3 * 2 = 326 and 240 + 3 * 1 = 243.
TEST_F(BoxTrackingBehaviorTest, RegisteringOnAPastImageCatchesUp) {
  BufferImage never_pushed("image");  // so an id older than the store exists and is not 0
  const auto ids = PushPan(0, 5);
  auto box = Box("a");
  const int id = tracker_->RegisterOnImage(box, ids[2]);
  EXPECT_EQ(id, box->GetId());
  // Three steps of the pan: the pose is the newest frame's, the image id the asked one.
  EXPECT_EQ(box->GetImageId(), ids[2]);
  EXPECT_NEAR(box->GetX(), 326, 1.5);
  EXPECT_NEAR(box->GetY(), 243, 1.5);

  // Older than every stored image: refused silently.
  ASSERT_GT(ids[0] - 1, 0);
  auto lost = Box("lost");
  log_.Take();
  EXPECT_EQ(tracker_->RegisterOnImage(lost, ids[0] - 1), 0);
  // The box never became registered, so it must not hear that it was unregistered.
  EXPECT_THAT(log_.Take(), ::testing::Not(::testing::Contains("lost.OnUnregistered")));
  EXPECT_FALSE(lost->IsRegistered());
}

// Ids start at 1 after the reset, so images[9] has id 10 and images[13] has id 14. Id 11 is 1 away
// from 10 and 3 from 14, so it goes to 10; 13 goes to 14; 12 is 2 away from both and takes the
// later one.
TEST_F(BoxTrackingBehaviorTest, ImagesBetweenStoredOnesUseTheNearerTheLaterOnTies) {
  // Store only the images with ids 10 and 14.
  Image::ResetId();
  std::vector<std::shared_ptr<BufferImage>> images;
  for (int t = 0; t < 14; ++t) images.push_back(HarnessFrames::Pack(PanFrame(t)));
  ASSERT_EQ(images[9]->GetId(), 10);
  provider_->Push(images[9]);
  provider_->Push(images[13]);
  auto twelve = Box("twelve");
  ASSERT_GT(tracker_->RegisterOnImage(twelve, 12), 0);
  EXPECT_EQ(twelve->GetImageId(), 14);
  auto eleven = Box("eleven");
  ASSERT_GT(tracker_->RegisterOnImage(eleven, 11), 0);
  EXPECT_EQ(eleven->GetImageId(), 10);
  auto thirteen = Box("thirteen");
  ASSERT_GT(tracker_->RegisterOnImage(thirteen, 13), 0);
  EXPECT_EQ(thirteen->GetImageId(), 14);
}

// The outcome does not depend on which thread is faster: the registration either waits for the
// image or finds it already stored.
TEST_F(BoxTrackingBehaviorTest, RegistrationOnAFutureImageWaitsForIt) {
  PushPan(0, 1);
  auto box = Box("a");
  // The two frames pushed below take the next two ids, so no other image may be created in
  // between.
  const int future = tracker_->GetLastImageId() + 2;
  int result = -1;
  std::thread waiter([&] { result = tracker_->RegisterOnImage(box, future); });
  PushPan(2, 3);  // the second of these has the awaited id
  // The join must come before result is read; it makes the other thread's write to the plain int
  // visible here.
  waiter.join();
  EXPECT_EQ(result, box->GetId());
  EXPECT_EQ(box->GetImageId(), future);
}

// Id 1000000 is never reached, so only the stop can end the wait. Without that release the join
// would hang.
TEST_F(BoxTrackingBehaviorTest, StopReleasesAWaitingRegistration) {
  PushPan(0, 1);
  auto box = Box("a");
  int result = -1;
  std::thread waiter([&] { result = tracker_->RegisterOnImage(box, 1000000); });
  // Whether the stop comes before or during the wait, the registration gives up.
  root_->Stop();
  waiter.join();
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(box->IsRegistered());
}

// OnImageProcessed runs inside the push. Waiting there for a later image would block the thread
// that has to supply it, so the call must give up at once with 0.
TEST_F(BoxTrackingBehaviorTest, FutureRegistrationFromTheAnalysingThreadReturnsAtOnce) {
  PushPan(0, 0);
  class RegisteringListener : public BoxTrackingListener {
   public:
    explicit RegisteringListener(BoxTrackingBehavior* tracker) : tracker_(tracker) {}
    void OnImageProcessed(int32_t image_id) override {
      result = tracker_->RegisterOnImage(std::make_shared<TrackableBox>(10, 10, 5, 5, 0),
                                         image_id + 5);
      ratio = tracker_->GetFramesProcessedRatio();
    }
    // Both start at -1, a value the checks do not expect, so a listener that was never called
    // cannot pass for one that got 0.
    int result = -1;
    double ratio = -1;

   private:
    BoxTrackingBehavior* tracker_;
  };
  auto registering = std::make_shared<RegisteringListener>(tracker_.get());
  ASSERT_TRUE(root_->AttachListener(registering));
  PushPan(1, 1);
  EXPECT_EQ(registering->result, 0);
  // The image being reported is already counted as processed when its listeners run.
  EXPECT_EQ(registering->ratio, 1.0);
}

// Projection follows the stored motion in either direction. Four steps from ids[1] to ids[5] add 8
// and 4 to (300, 200); going back from ids[5] to ids[1] subtracts the same, giving (292, 196).
TEST_F(BoxTrackingBehaviorTest, ProjectionForwardAndBackwardFollowsThePan) {
  BufferImage never_pushed("image");
  const auto ids = PushPan(0, 6);
  auto box = std::make_shared<TrackableBox>(300, 200, 100, 100, 0);
  auto forward = tracker_->GetBoxOnImage(box, ids[1], ids[5]);
  ASSERT_NE(forward, nullptr);
  // A projection to another image returns a new box with id 0 that belongs to no tracker, and
  // leaves the given one alone.
  EXPECT_NE(forward, box);
  EXPECT_EQ(forward->GetId(), 0);
  EXPECT_FALSE(forward->IsRegistered());
  EXPECT_EQ(forward->GetImageId(), ids[5]);
  EXPECT_NEAR(forward->GetX(), 308, 1.5);
  EXPECT_NEAR(forward->GetY(), 204, 1.5);
  EXPECT_NEAR(forward->GetSizeX(), 100, 2);

  auto backward = tracker_->GetBoxOnImage(box, ids[5], ids[1]);
  ASSERT_NE(backward, nullptr);
  EXPECT_EQ(backward->GetImageId(), ids[1]);
  EXPECT_NEAR(backward->GetX(), 292, 1.5);
  EXPECT_NEAR(backward->GetY(), 196, 1.5);

  // Id 0 selects the newest image. With the same image at both ends there is nothing to project,
  // so the given box itself comes back, with its image id set but its position untouched.
  auto same = tracker_->GetBoxOnImage(box, 0, 0);
  EXPECT_EQ(same, box);
  EXPECT_EQ(box->GetImageId(), ids.back());
  EXPECT_EQ(box->GetX(), 300);

  ASSERT_GT(ids[0] - 1, 0);
  // An id older than the store is refused at either end, as source or as target. A box registered
  // with another behaviour is refused too, even when both images are stored.
  EXPECT_EQ(tracker_->GetBoxOnImage(box, ids[0] - 1, ids[2]), nullptr);
  EXPECT_EQ(tracker_->GetBoxOnImage(box, ids[2], ids[0] - 1), nullptr);
  auto other = std::make_shared<BoxTrackingBehavior>();
  auto foreign = Box("foreign");
  ASSERT_GT(other->Register(foreign), 0);
  EXPECT_EQ(tracker_->GetBoxOnImage(foreign, ids[1], ids[2]), nullptr);
}

TEST_F(BoxTrackingBehaviorTest, ProjectionNeedsAStoredImage) {
  auto box = std::make_shared<TrackableBox>(300, 200, 100, 100, 0);
  EXPECT_EQ(tracker_->GetBoxOnImage(box, 0, 0), nullptr);
}

// The sprite's x is 420 + 12t, which passes the frame width of 640 at t = 19 and would reach 768
// at t = 29, so the loop is long enough for the box to be lost. It ends as soon as the box is
// unregistered.
TEST_F(BoxTrackingBehaviorTest, BoxLeavingTheFrameIsLostThenUnregistered) {
  // A sprite that runs off the right edge, over a still background.
  auto frame = [](int t) {
    return HarnessFrames::PanWithSprite(0, 0, 80, cv::Point2d(420 + 12.0 * t, 240));
  };
  provider_->Push(HarnessFrames::Pack(frame(0)));
  auto sprite = Box("sprite", 420, 240, 80);
  auto still = Box("still", 150, 240, 90);
  const int sprite_id = tracker_->Register(sprite);
  const int still_id = tracker_->Register(still);
  log_.Take();
  std::vector<std::string> all;
  for (int t = 1; t < 30 && sprite->IsRegistered(); ++t) {
    provider_->Push(HarnessFrames::Pack(frame(t)));
    for (auto& entry : log_.Take()) all.push_back(entry);
  }
  ASSERT_FALSE(sprite->IsRegistered());
  auto lost_at = std::find(all.begin(), all.end(), "sprite.OnLost");
  ASSERT_NE(lost_at, all.end());
  // The box hears of the loss first and of the unregistration directly after it, with no other
  // entry between them.
  EXPECT_EQ(*(lost_at + 1), "sprite.OnUnregistered");
  EXPECT_EQ(std::count(all.begin(), all.end(), "sprite.OnUnregistered"), 1);
  // The still box is listed as moved although its background does not shift, so "moved" means that
  // its pose was updated, not that it changed place.
  EXPECT_THAT(all, ::testing::Contains(absl::StrCat("boxes tracked[] moved[", still_id,
                                                    "] lost[", sprite_id, "]")));
  EXPECT_EQ(tracker_->GetBox(sprite_id), nullptr);
  EXPECT_TRUE(still->IsRegistered());
}

// On stop the listener gets one summary naming all boxes as lost, but the boxes get no OnLost or
// OnUnregistered of their own. The statistics return to their "nothing yet" values and the store
// is emptied.
TEST_F(BoxTrackingBehaviorTest, StopUnregistersEveryBoxSilentlyAndRestartContinues) {
  PushPan(0, 1);
  auto a = Box("a", 200, 200, 80);
  auto b = Box("b", 400, 300, 80);
  const int id_a = tracker_->Register(a);
  const int id_b = tracker_->Register(b);
  log_.Take();
  root_->Stop();
  EXPECT_THAT(log_.Take(),
              ElementsAre(absl::StrCat("boxes tracked[] moved[] lost[", id_a, ",", id_b, "]")));
  EXPECT_FALSE(a->IsRegistered());
  EXPECT_FALSE(b->IsRegistered());
  EXPECT_EQ(tracker_->GetFramesProcessedRatio(), 0.0);
  EXPECT_EQ(tracker_->GetGlobalMotionMagnitude(), -1.0);
  EXPECT_EQ(tracker_->GetLastImageId(), 0);

  root_->Start();
  // The frame number is logged only at a raised verbosity. The level applies to the whole process,
  // so it is set back to 0 before other tests run.
  base_logging::SetVLOGLevel("box_tracking_behavior", 2);
  platform_testing::ClearLogRecords();
  auto image = Push(PanFrame(2));
  const std::string logged = platform_testing::LoggedText("native");
  base_logging::SetVLOGLevel("box_tracking_behavior", 0);
  // The frame count starts at 0 and survives the restart: frames 0 and 1 came before the stop, so
  // this is number 2. The pipeline does not survive, which is why its size is logged again.
  EXPECT_THAT(logged, HasSubstr(absl::StrCat("cur_frame_num: 2 @ ", image->GetId())));
  EXPECT_THAT(logged, HasSubstr("image: 640 x 480"));
}

// One pixel is 1/640 in x and 1/480 in y, so a step of the pan moves the box from 0.5 to about
// 0.5031 and 0.5021.
TEST_F(BoxTrackingBehaviorTest, NormalizedCoordinatesAreFractionsOfTheFrame) {
  tracker_->SetNormalizedCoordinates();
  PushPan(0, 0);
  auto box = std::make_shared<TrackableBox>(0.5f, 0.5f, 0.2f, 0.2f, 0);
  ASSERT_GT(tracker_->Register(box), 0);
  PushPan(1, 1);
  EXPECT_NEAR(box->GetX(), 0.5 + 2.0 / kW, 2.0 / kW);
  EXPECT_NEAR(box->GetY(), 0.5 + 1.0 / kH, 2.0 / kH);
  EXPECT_NEAR(box->GetSizeX(), 0.2, 0.01);
}

// The listener calls into the tracker from inside its own callbacks, so the tracker must not hold
// a lock there that these getters need; otherwise the push would never return.
TEST_F(BoxTrackingBehaviorTest, ListenersMayCallBackFromEveryEvent) {
  class CallingBack : public BoxTrackingListener {
   public:
    explicit CallingBack(BoxTrackingBehavior* tracker) : tracker_(tracker) {}
    void OnBoxesChanged(const IntList& tracked, const IntList& moved, const IntList&) override {
      // A box announced as tracked is already stored: the listener finds it.
      for (int id : tracked) announced_and_found += tracker_->GetBox(id) != nullptr;
      for (int id : moved) found += tracker_->GetBox(id) != nullptr;
      counts += tracker_->GetGlobalFeatureCount() >= 0;
    }
    void OnImageProcessed(int32_t) override {
      ratios.push_back(tracker_->GetFramesProcessedRatio());
      last_ids.push_back(tracker_->GetLastImageId());
    }
    int found = 0;
    int announced_and_found = 0;
    int counts = 0;
    std::vector<double> ratios;
    std::vector<int> last_ids;

   private:
    BoxTrackingBehavior* tracker_;
  };
  auto calling = std::make_shared<CallingBack>(tracker_.get());
  ASSERT_TRUE(root_->AttachListener(calling));
  PushPan(0, 0);
  ASSERT_GT(tracker_->Register(Box("a")), 0);
  PushPan(1, 2);
  EXPECT_EQ(calling->announced_and_found, 1);
  // Frame 0 comes before the registration, so only frames 1 and 2 report the box as moved.
  EXPECT_EQ(calling->found, 2);
  EXPECT_THAT(calling->ratios, ElementsAre(1.0, 1.0, 1.0));
  EXPECT_EQ(calling->last_ids.size(), 3u);
}

// Stopping clears the last image id, and after the detach a restarted component no longer feeds
// the tracker, so the id stays 0. An image offered directly is ignored as well while the tracker
// has no component.
TEST(BoxTrackingBehaviorLifetimeTest, ImagesFlowOnlyWhileAttached) {
  auto root = std::make_shared<Component>();
  auto provider = std::make_shared<ImageProviderBehavior>();
  auto tracker = std::make_shared<BoxTrackingBehavior>();
  ASSERT_TRUE(root->AttachBehavior(provider));
  ASSERT_TRUE(root->AttachBehavior(tracker));
  root->Start();
  provider->Push(HarnessFrames::Pack(PanFrame(0)));
  EXPECT_GT(tracker->GetLastImageId(), 0);
  root->Stop();
  ASSERT_TRUE(root->DetachBehavior(tracker.get()));
  root->Start();
  provider->Push(HarnessFrames::Pack(PanFrame(1)));
  EXPECT_EQ(tracker->GetLastImageId(), 0);  // stopped, then never fed again
  // Direct offers without a component are dropped.
  tracker->OnImageAvailable(HarnessFrames::Pack(PanFrame(2)));
  EXPECT_EQ(tracker->GetLastImageId(), 0);
}

// The detach drops the component's hold on the tracker, so it is destroyed at the end of the inner
// scope while the provider lives on. A subscription left in the provider would make the next push
// call into freed memory.
TEST(BoxTrackingBehaviorLifetimeTest, DestroyedBehaviourLeavesNoListenerBehind) {
  auto root = std::make_shared<Component>();
  auto provider = std::make_shared<ImageProviderBehavior>();
  ASSERT_TRUE(root->AttachBehavior(provider));
  auto box = std::make_shared<TrackableBox>(320, 240, 100, 100, 0);
  {
    auto tracker = std::make_shared<BoxTrackingBehavior>();
    ASSERT_TRUE(root->AttachBehavior(tracker));
    root->Start();
    provider->Push(HarnessFrames::Pack(PanFrame(0)));
    ASSERT_GT(tracker->Register(box), 0);
    root->Stop();
    ASSERT_TRUE(root->DetachBehavior(tracker.get()));
  }
  root->Start();
  provider->Push(HarnessFrames::Pack(PanFrame(1)));  // reaches no dead behaviour
  EXPECT_FALSE(box->IsRegistered());
}

// The box outlives its tracker, so the tracker's end must clear the box's pointer to it. The box
// keeps its id and can then register with another behaviour, which would refuse it if it still
// belonged to the first.
TEST(BoxTrackingBehaviorLifetimeTest, BoxesOutlivingTheirBehaviourAreFree) {
  auto box = std::make_shared<TrackableBox>(320, 240, 100, 100, 0);
  {
    auto tracker = std::make_shared<BoxTrackingBehavior>();
    ASSERT_GT(tracker->Register(box), 0);  // waits for a first image
    ASSERT_TRUE(box->IsRegistered());
  }
  EXPECT_EQ(box->GetBehavior(), nullptr);
  EXPECT_FALSE(box->IsTracked());
  auto next = std::make_shared<BoxTrackingBehavior>();
  EXPECT_EQ(next->Register(box), box->GetId());
}

}  // namespace
}  // namespace behaviors
}  // namespace tesk
}  // namespace mauk
