/*
 * Follows boxes through a stream of camera images by measuring the motion between consecutive
 * frames. An arriving image is posted to the tracker executor, wrapped as a matrix and analysed,
 * and the resulting motion vectors move the registered boxes before box hooks and events report
 * the outcome. One image is in work at a time: an accepted image has to end in FinishProcessing,
 * or later ones are dropped as busy. mutex_ guards the boxes and the stored frames,
 * processing_mutex_ the busy flag and the outcome statistics; where both are needed,
 * processing_mutex_ is taken first. Hooks and events run with neither held.
 */
#include "camera_graph/mauk/tesk/behaviors/box_tracking_behavior.h"

#include <cmath>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "base/logging.h"
#include "camera_graph/mauk/tesk/core/component.h"
#include "camera_graph/mauk/tesk/core/executors.h"

namespace mauk {
namespace tesk {
namespace behaviors {

using video::stabilization::CameraMotion;
using video::stabilization::FlowPackager;
using video::stabilization::FlowPackagerOptions;
using video::stabilization::MotionAnalysis;
using video::stabilization::MotionAnalysisOptions;
using video::stabilization::MotionBox;
using video::stabilization::MotionBoxState;
using video::stabilization::MotionVectorFrame;
using video::stabilization::RegionFlowComputationOptions;
using video::stabilization::RegionFlowFeatureList;
using video::stabilization::TrackingData;
using video::stabilization::TrackStepOptions;

namespace {

// Key under which FindFor looks the behaviour up on a component.
constexpr char kBoxTrackingRole[] = "BoxTrackingBehavior";
// Pixel count per step of the automatic downsample factor; SetUpPipeline takes the square root of
// the number of whole steps.
constexpr int kAutoDownsamplePixelsPerStep = 200000;
// Longest side of the packed flow domain; larger frames are scaled down to it with their aspect
// ratio kept.
constexpr float kMaxDomainSide = 256;

// Ids of all boxes of the process, whichever behaviour assigns them.
std::atomic<int32_t> next_box_id{1};

bool IsFinite(float value) { return std::isfinite(value); }
bool IsFinitePositive(float value) { return std::isfinite(value) && value > 0; }

// A pose a track can start from: finite, positive sizes and scale, finite centre and turn.
bool HasUsablePose(const TrackableBox& box) {
  // InitMotionBox divides by the scale, so a zero or NaN here would spread into the tracker's
  // state.
  return IsFinitePositive(box.GetSizeX()) && IsFinitePositive(box.GetSizeY()) &&
         IsFinitePositive(box.GetScale()) && IsFinite(box.GetX()) && IsFinite(box.GetY()) &&
         IsFinite(box.GetRotationZ());
}

std::string DebugString(const TrackableBox& box) {
  return absl::StrCat(box.GetX(), ",", box.GetY(), "@", box.GetImageId());
}

}  // namespace

// Shared by the callbacks of one image. The pixel callback, the error callback and a refused
// delivery may compete, and the one that claims first finishes the image. A second finish would
// add another outcome and could clear the busy flag of the image after it.
struct BoxTrackingBehavior::Delivery {
  explicit Delivery(std::shared_ptr<Image> delivered) : image(std::move(delivered)) {}
  // True for the first caller only.
  bool Claim() { return !claimed.exchange(true); }

  std::shared_ptr<Image> image;
  // exchange reads and sets in one step, so two threads cannot both see false.
  std::atomic<bool> claimed{false};
};

namespace internal {

void MyImageListener::OnImageAvailable(const std::shared_ptr<Image>& image) {
  VLOG(2) << "--- OnImageAvailable: image #" << image->GetId();
  behavior_->OnImageAvailable(image);
}

}  // namespace internal

BoxTrackingBehavior::BoxTrackingBehavior()
    : image_listener_(std::make_shared<internal::MyImageListener>(this)) {}

BoxTrackingBehavior::~BoxTrackingBehavior() {
  // The listener points back at this behaviour; it must not outlive it attached.
  if (Component* parent = image_listener_->GetParent()) {
    parent->DetachListener(image_listener_.get());
  }
  // Boxes that outlive it must not name it as their behaviour.
  absl::MutexLock lock(&mutex_);
  // Iterates over a copy because UnregisterLocked erases from boxes_; the copy also keeps the
  // boxes alive during the loop.
  const auto boxes = boxes_;
  for (const auto& entry : boxes) UnregisterLocked(entry.second);
}

const char* BoxTrackingBehavior::GetStaticRole() { return kBoxTrackingRole; }

std::shared_ptr<BoxTrackingBehavior> BoxTrackingBehavior::FindFor(Component* component) {
  if (component == nullptr) return nullptr;
  // The cast is unchecked, so a behaviour found under this role must really be of this class. A
  // null result stays null.
  return std::static_pointer_cast<BoxTrackingBehavior>(
      component->FindBehavior(kBoxTrackingRole));
}

void BoxTrackingBehavior::OnAttachedTo(Component* component) {
  {
    absl::MutexLock lock(&mutex_);
    // AnalyzeFrame adds one before use, so the first image after attaching becomes frame 0, the
    // one frame with no predecessor to track from.
    cur_frame_num_ = -1;
  }
  {
    absl::MutexLock lock(&processing_mutex_);
    is_processing_ = false;
  }
  component->AttachListener(image_listener_);
}

void BoxTrackingBehavior::OnDetachedFrom(Component* component) {
  // The listener may already be detached or sit on another component, hence the parent check.
  if (image_listener_->GetParent() == component) component->DetachListener(image_listener_.get());
}

// ---------------------------------------------------------------------------------------
// Settings and statistics.

void BoxTrackingBehavior::SetDownsampleFactor(float factor) {
  // Zero asks for an automatic choice and 1 means no downsampling. Written as a negated test so
  // that NaN, which fails both comparisons, is refused along with 0.5 or -2.
  if (!(factor == 0 || factor >= 1)) {
    LOG(ERROR) << "unsupported downsample factor: " << factor << "; keeping the previous one";
    return;
  }
  absl::MutexLock lock(&mutex_);
  // Read only when SetUpPipeline builds a pipeline, so a running one keeps its factor until the
  // frame format changes or the behaviour is stopped.
  downsample_factor_ = factor;
}

void BoxTrackingBehavior::SetNormalizedCoordinates() {
  absl::MutexLock lock(&mutex_);
  // Takes effect at the next pipeline build, like the downsample factor, and this class has no
  // call that turns it off again.
  normalized_coordinates_ = true;
}

int32_t BoxTrackingBehavior::GetGlobalFeatureCount() const {
  absl::ReaderMutexLock lock(&mutex_);
  // -1 tells "no image stored" apart from a stored image with no vectors, which gives 0.
  if (image_data_.empty()) return -1;
  return static_cast<int32_t>(image_data_.rbegin()->second.forward_vectors.vectors.size());
}

int32_t BoxTrackingBehavior::GetLastImageId() const {
  absl::ReaderMutexLock lock(&mutex_);
  // The map is ordered by image id, so the last entry has the highest id. Zero means no image is
  // stored.
  return image_data_.empty() ? 0 : image_data_.rbegin()->first;
}

double BoxTrackingBehavior::GetFramesProcessedRatio() const {
  absl::MutexLock lock(&processing_mutex_);
  if (frame_outcomes_.empty()) return 0.0;
  // Share of the images in the outcome window that were taken into work: three accepted and one
  // dropped as busy give 0.75. An accepted image whose pixels could not be used still counts as
  // processed.
  return static_cast<double>(frames_processed_) / static_cast<double>(frame_outcomes_.size());
}

BoxTrackingBehavior::PipelineSettings BoxTrackingBehavior::GetPipelineSettings() const {
  absl::ReaderMutexLock lock(&mutex_);
  return pipeline_settings_;
}

void BoxTrackingBehavior::InjectClockForTesting(util::Clock* clock) {
  absl::MutexLock lock(&mutex_);
  clock_ = clock;
}

void BoxTrackingBehavior::SetFrameObserverForTesting(
    std::function<void(const cv::Mat&)> observer) {
  absl::MutexLock lock(&mutex_);
  frame_observer_ = std::move(observer);
}

// ---------------------------------------------------------------------------------------
// Intake.

bool BoxTrackingBehavior::TryStartProcessing() {
  absl::MutexLock lock(&processing_mutex_);
  VLOG(2) << "--- is_processing_: " << is_processing_;
  if (is_processing_) {
    // A busy behaviour drops the image instead of queueing it; the drop is recorded so that the
    // ratio falls.
    AppendOutcome(false);
    return false;
  }
  is_processing_ = true;
  return true;
}

void BoxTrackingBehavior::AppendOutcome(bool processed) {
  // Requires processing_mutex_. A full buffer overwrites its oldest entry on push_back, so that
  // entry leaves the count first; this keeps frames_processed_ equal to the number of true entries
  // in the window.
  if (frame_outcomes_.full() && frame_outcomes_.next_replaced()) --frames_processed_;
  frame_outcomes_.push_back(processed);
  if (processed) ++frames_processed_;
}

void BoxTrackingBehavior::OnImageAvailable(const std::shared_ptr<Image>& image) {
  if (image == nullptr) return;
  Component* parent = GetParent();
  if (parent == nullptr) {
    LOG(WARNING) << "BoxTrackingBehavior has no component; image " << image->GetId()
                 << " dropped";
    return;
  }
  // From here the busy flag is set, and each path that still has a live behaviour has to reach
  // FinishProcessing.
  if (!TryStartProcessing()) return;

  // The work keeps the behaviour only weakly: a behaviour destroyed while its image waits
  // in a queue is not touched. One made without shared ownership is used directly.
  std::weak_ptr<BoxTrackingBehavior> weak = weak_from_this();
  const bool shared = !weak.expired();
  BoxTrackingBehavior* self = this;
  auto delivery = std::make_shared<Delivery>(image);
  // Holds a strong reference while f runs, so the behaviour cannot be destroyed halfway through.
  // If it is already gone, f is skipped, as there is no state left to finish.
  auto with_behavior = [weak, shared, self](const std::function<void(BoxTrackingBehavior*)>& f) {
    std::shared_ptr<BoxTrackingBehavior> alive = weak.lock();
    if (shared && alive == nullptr) return;
    f(shared ? alive.get() : self);
  };
  auto callback = std::make_shared<ImageCallbackFunction>(
      [with_behavior, delivery](const ImageCallData& data) {
        with_behavior([&](BoxTrackingBehavior* b) { b->ProcessImage(delivery, data); });
      },
      [with_behavior, delivery](const std::string& message) {
        with_behavior([&](BoxTrackingBehavior* b) {
          if (!delivery->Claim()) return;
          LOG(WARNING) << "Could not get image " << delivery->image->GetId() << ": " << message;
          b->FinishProcessing(delivery->image->GetId(), 0, 0);
        });
      });
  auto action = std::make_shared<ActionFunction>([with_behavior, delivery, callback] {
    // A false return does not prove that no callback ran, so the claim below decides whether the
    // image still needs finishing.
    const bool delivered = delivery->image->DeliverImageTo(callback);
    if (!delivered) {
      with_behavior([&](BoxTrackingBehavior* b) {
        if (!delivery->Claim()) return;  // it did call back
        LOG(WARNING) << "Image " << delivery->image->GetId()
                     << " refused to deliver its pixels; finished as not delivered";
        b->FinishProcessing(delivery->image->GetId(), 0, 0);
      });
    }
  });
  Post(Executors::Tracker(), action);
}

void BoxTrackingBehavior::ProcessImage(const std::shared_ptr<Delivery>& delivery,
                                       const ImageCallData& data) {
  if (!delivery->Claim()) {
    LOG(WARNING) << "Image " << delivery->image->GetId() << " delivered twice; ignored";
    return;
  }
  const int32_t image_id = delivery->image->GetId();
  // Lets PlaceLocked recognise a registration made from a box hook on this thread. Waiting there
  // for a later image would block the very thread that has to analyse it.
  analysis_thread_.store(std::this_thread::get_id());
  cv::Mat frame;
  TrackResult result;
  bool analysed = PrepareImage(data, &frame) && AnalyzeFrame(frame, image_id, &result);
  if (analysed) {
    // AnalyzeFrame has released mutex_ by now, which the hooks and the registration calls below
    // need, since they take it themselves. Lost boxes leave before waiting ones are placed.
    ReportTrackResult(result);
    RegisterPendingBoxes(image_id);
  }
  if (analysed) {
    FinishProcessing(image_id, data.width, data.height);
  } else {
    // Zero width and height mark the image as not analysed in the event.
    FinishProcessing(image_id, 0, 0);
  }
  // A default id equals that of no running thread, so OnAnalysisThread is false between images.
  analysis_thread_.store(std::thread::id());
}

bool BoxTrackingBehavior::PrepareImage(const ImageCallData& data, cv::Mat* frame) {
  const int n = data.num_channels;
  if (n != 1 && n != 3 && n != 4) {
    LOG(ERROR) << "Unexpected number of channels in image: " << n;
    return false;
  }
  // The last row needs only its pixels, not a full row stride. For 640x480 with pixel stride 4 and
  // row stride 2688 that is 479 * 2688 + 2560 = 1290112 bytes. The 64-bit arithmetic keeps large
  // dimensions from overflowing, and a negative capacity means unknown and skips the size test.
  if (data.buffer == nullptr || data.width <= 0 || data.height <= 0 ||
      data.pixel_stride < n || data.pixel_stride > CV_CN_MAX ||
      static_cast<int64_t>(data.row_stride) < static_cast<int64_t>(data.width) * data.pixel_stride ||
      (data.buffer_capacity >= 0 &&
       static_cast<int64_t>(data.height - 1) * data.row_stride +
               static_cast<int64_t>(data.width) * data.pixel_stride >
           data.buffer_capacity)) {
    LOG(ERROR) << "Unusable image buffer: " << data.width << "x" << data.height << ", "
               << n << " channels, pixel stride " << data.pixel_stride << ", row stride "
               << data.row_stride << ", " << data.buffer_capacity << " bytes";
    return false;
  }
  cv::Mat wrapped(data.height, data.width, CV_8UC(data.pixel_stride),
                  const_cast<uint8_t*>(data.buffer), static_cast<size_t>(data.row_stride));
  // With no padding between pixels the frame shares the caller's buffer without a copy, so it is
  // valid only as long as that buffer is.
  if (data.pixel_stride == n) {
    *frame = wrapped;
    return true;
  }
  // mixChannels takes source and target channel pairs. Three channels give 0,0,1,1,2,2, which
  // copies the first three and leaves out the padding. The list is kept until the channel count
  // changes.
  if (channel_count_ != n) {
    channel_map_.clear();
    for (int i = 0; i < n; ++i) {
      channel_map_.push_back(i);
      channel_map_.push_back(i);
    }
    channel_count_ = n;
  }
  // Allocates memory of its own, so this frame does not depend on the caller's buffer.
  frame->create(data.height, data.width, CV_8UC(n));
  cv::mixChannels(&wrapped, 1, frame, 1, channel_map_.data(), static_cast<size_t>(n));
  return true;
}

// ---------------------------------------------------------------------------------------
// The pipeline.

void BoxTrackingBehavior::SetUpPipeline(const cv::Mat& frame) {
  // The image format is part of the analysis options, so a change of channel count
  // rebuilds the pipeline as a change of size does.
  if (frame.cols == frame_width_ && frame.rows == frame_height_ &&
      frame.channels() == frame_channels_ && motion_analysis_ != nullptr) {
    return;
  }
  // OnStopped drops the analysis object and sets the width to -1, so the first frame after a stop
  // gets here even when its size is unchanged.
  frame_width_ = frame.cols;
  frame_height_ = frame.rows;
  frame_channels_ = frame.channels();
  // Box poses are divided by these values on the way into the tracker and multiplied on the way
  // out. With 1 the caller's coordinates are already fractions of the frame; otherwise they are
  // pixels.
  if (normalized_coordinates_) {
    coordinate_width_ = 1;
    coordinate_height_ = 1;
  } else {
    coordinate_width_ = static_cast<float>(frame.cols);
    coordinate_height_ = static_cast<float>(frame.rows);
  }
  VLOG(1) << "Image dimensions: " << frame.cols << "x" << frame.rows;

  MotionAnalysisOptions options;
  options.set_analysis_preset(MotionAnalysisOptions::PRESET_3);
  float factor = downsample_factor_;
  // Integer steps, then a truncated root plus one. 1280x720 has 921600 pixels, so 4 steps, root 2,
  // factor 3; 320x240 has 0 steps and gets factor 1, which means no downsampling.
  if (factor == 0) {
    const int steps = frame.rows * frame.cols / kAutoDownsamplePixelsPerStep;
    factor = static_cast<float>(static_cast<int>(std::sqrt(static_cast<double>(steps))) + 1);
  }
  LOG(INFO) << "image: " << frame.cols << " x " << frame.rows;
  LOG(INFO) << "downsample factor: " << factor;
  RegionFlowComputationOptions* flow = options.mutable_flow_options();
  if (factor == 1) {
    flow->set_downsample_mode(RegionFlowComputationOptions::DOWNSAMPLE_NONE);
  } else {
    flow->set_downsample_mode(RegionFlowComputationOptions::DOWNSAMPLE_BY_FACTOR);
    flow->set_downsample_factor(factor);
  }
  switch (frame.channels()) {
    case 1:
      flow->set_image_format(RegionFlowComputationOptions::FORMAT_GRAYSCALE);
      break;
    case 3:
      flow->set_image_format(RegionFlowComputationOptions::FORMAT_RGB);
      break;
    // PrepareImage lets through 1, 3 or 4 channels, so this case is four.
    default:
      flow->set_image_format(RegionFlowComputationOptions::FORMAT_RGBA);
      break;
  }
  motion_analysis_ = std::make_unique<MotionAnalysis>(options, frame.cols, frame.rows);

  FlowPackagerOptions packager_options;
  // Small frames keep their size as the domain. Others are scaled so that the longer side becomes
  // 256: 1024x768 has scale 0.25 and gives 256x192.
  if (frame.cols <= kMaxDomainSide && frame.rows <= kMaxDomainSide) {
    packager_options.set_domain_width(frame.cols);
    packager_options.set_domain_height(frame.rows);
  } else {
    const float scale = static_cast<float>(256.0 / std::max(frame.cols, frame.rows));
    packager_options.set_domain_width(static_cast<int>(scale * static_cast<float>(frame.cols)));
    packager_options.set_domain_height(static_cast<int>(scale * static_cast<float>(frame.rows)));
  }
  flow_packager_ = std::make_unique<FlowPackager>(packager_options);

  // Records the values actually chosen, including an automatic factor, for GetPipelineSettings.
  pipeline_settings_.frame_width = frame.cols;
  pipeline_settings_.frame_height = frame.rows;
  pipeline_settings_.downsample_factor = factor;
  pipeline_settings_.downsample_mode = flow->downsample_mode();
  pipeline_settings_.image_format = flow->image_format();
  pipeline_settings_.domain_width = packager_options.domain_width();
  pipeline_settings_.domain_height = packager_options.domain_height();
}

// Returns false only for an image id that is already stored. True with result->tracked still false
// means there was no motion to apply, as with the first frame. mutex_ is held throughout, so
// registrations and queries see a frame either before or after its analysis, not in between.
bool BoxTrackingBehavior::AnalyzeFrame(const cv::Mat& frame, int32_t image_id,
                                       TrackResult* result) {
  absl::MutexLock lock(&mutex_);
  if (image_data_.count(image_id) != 0) {
    LOG(ERROR) << "Internal error: Frame motion data already present (image " << image_id
               << ")";
    return false;
  }
  SetUpPipeline(frame);
  const int prev = cur_frame_num_;
  cur_frame_num_ = prev + 1;
  VLOG(2) << "cur_frame_num: " << cur_frame_num_ << " @ " << image_id;
  ImageData& data = image_data_[image_id];
  data.frame_num = cur_frame_num_;
  // Wakes registrations waiting for this image. They cannot go on until mutex_ is released, and by
  // then the vectors are filled in.
  frame_cv_.SignalAll();

  // Runs under mutex_, so an observer that calls a method taking that mutex would deadlock.
  if (frame_observer_) frame_observer_(frame);
  motion_analysis_->AddFrame(frame, absl::ToUnixMillis(clock_->Now()), nullptr);
  std::vector<std::unique_ptr<RegionFlowFeatureList>> features;
  std::vector<std::unique_ptr<CameraMotion>> camera_motions;
  const int num_results = motion_analysis_->GetResults(true, &features, &camera_motions);
  if (!camera_motions.empty()) {
    global_motion_magnitude_.store(static_cast<double>(camera_motions[0]->average_magnitude()));
  }
  // The frame stays stored and counts as analysed, but no box is moved.
  if (num_results == 0) return true;
  CHECK(num_results == 1);

  TrackingData tracking_data;
  // The packed flow gives the backward vectors, from this frame to its predecessor. The forward
  // ones are derived from them, so a box can be stepped either way between neighbouring frames.
  flow_packager_->PackFlow(*features[0], camera_motions[0].get(), &tracking_data);
  BuildMotionVectorFrame(tracking_data, &data.backward_vectors);
  ReverseMotionVectorFrame(data.backward_vectors, &data.forward_vectors);
  const MotionVectorFrame forward = data.forward_vectors;  // `data` may be pruned below
  PruneImageData();
  if (cur_frame_num_ != 0) {
    result->tracked = true;
    TrackBoxes(prev, forward, image_id, result);
  }
  return true;
}

void BoxTrackingBehavior::PruneImageData() {
  bool pruned = false;
  while (image_data_.size() > static_cast<size_t>(kMaxStoredImages)) {
    // The lowest id goes first, which is the oldest frame as long as ids rise with arrival. The
    // walks in PlaceLocked and GetBoxOnImage rely on the same order.
    image_data_.erase(image_data_.begin());
    pruned = true;
  }
  if (pruned) frame_cv_.SignalAll();
}

void BoxTrackingBehavior::TrackBoxes(int prev_frame, const MotionVectorFrame& vectors,
                                     int32_t image_id, TrackResult* result) {
  // Requires mutex_, so it only collects boxes and leaves the hooks to ReportTrackResult. Boxes
  // still waiting for their first image have no motion box and are not visited.
  for (auto& entry : motion_boxes_) {
    auto box = boxes_.find(entry.first);
    // A motion box must have a registered box under the same id. UnregisterLocked removes both
    // together; breaking the pairing aborts here.
    CHECK(box != boxes_.end()) << "WTF?";
    if (entry.second->MotionBoxTrackStep(prev_frame, vectors, /*forward=*/true)) {
      UpdateBoxFromTrack(*entry.second, cur_frame_num_, image_id, box->second.get());
      result->moved.push_back(box->second);
    } else {
      result->lost.push_back(box->second);
    }
  }
}

void BoxTrackingBehavior::ReportTrackResult(const TrackResult& result) {
  if (!result.tracked) return;
  auto event = std::make_shared<BoxTrackingEvent>();
  for (const auto& box : result.lost) {
    // Called before unregistering, so the box still names its behaviour during the hook.
    box->OnLost();
    UnregisterById(box->GetId());
    event->lost.push_back(box->GetId());
  }
  for (const auto& box : result.moved) {
    box->OnMoved();
    event->moved.push_back(box->GetId());
  }
  if (!event->moved.empty() || !event->lost.empty()) FireEvent(event);
}

void BoxTrackingBehavior::RegisterPendingBoxes(int32_t image_id) {
  std::vector<std::shared_ptr<TrackableBox>> pending;
  {
    absl::ReaderMutexLock lock(&mutex_);
    for (const auto& entry : boxes_) {
      // Image id 0 marks a box registered before any image was stored. These are collected first
      // because RegisterOnImage takes mutex_ itself, and it is not reentrant.
      if (entry.second->GetImageId() == 0) pending.push_back(entry.second);
    }
  }
  for (const auto& box : pending) {
    VLOG(2) << "re-adding with image_id: " << box->GetId() << " @ " << image_id << " @ "
            << box.get();
    // The box already belongs to this behaviour, so it passes the ownership steps without a second
    // tracked event and goes straight to placement.
    RegisterOnImage(box, image_id, false);
  }
}

void BoxTrackingBehavior::FinishProcessing(int32_t image_id, int32_t width, int32_t height) {
  std::shared_ptr<ImageProcessedEvent> event;
  {
    absl::MutexLock lock(&processing_mutex_);
    AppendOutcome(true);
    is_processing_ = false;
    event = std::make_shared<ImageProcessedEvent>(image_id, width, height);
    if (width >= 1 && height > 0) {
      // This takes mutex_ while processing_mutex_ is held. Code that took them the other way round
      // could deadlock with it.
      event->feature_count = GetGlobalFeatureCount();
      event->average_motion_magnitude = static_cast<float>(global_motion_magnitude_.load());
    }
  }
  // Fired without the lock, so a listener may ask for the ratio or push again.
  FireEvent(event);
}

void BoxTrackingBehavior::OnStopped() {
  auto event = std::make_shared<BoxTrackingEvent>();
  {
    absl::MutexLock lock(&mutex_);
    // A copy, because UnregisterLocked erases from boxes_ while the loop runs.
    const auto boxes = boxes_;
    for (const auto& entry : boxes) {
      event->lost.push_back(entry.first);
      UnregisterLocked(entry.second);
    }
    frame_width_ = -1;
    motion_analysis_.reset();
    flow_packager_.reset();
    image_data_.clear();
    // Waiters in PlaceLocked wake, see that the behaviour is no longer started and give up their
    // registration.
    frame_cv_.SignalAll();
    global_motion_magnitude_.store(-1.0);
    boxes_.clear();
    motion_boxes_.clear();
  }
  if (!event->lost.empty()) FireEvent(event);
  // Taken only after mutex_ has been released, which keeps to the lock order of FinishProcessing.
  absl::MutexLock lock(&processing_mutex_);
  frame_outcomes_.clear();
  is_processing_ = false;
  frames_processed_ = 0;
}

// ---------------------------------------------------------------------------------------
// Pose mapping.

TrackStepOptions BoxTrackingBehavior::StepOptions(bool with_occlusion,
                                                  bool cancel_on_occlusion) const {
  TrackStepOptions options;
  options.set_tracking_degrees(TrackStepOptions::TRACKING_DEGREE_OBJECT_ROTATION_SCALE);
  options.set_apply_camera_rotation_scale(true);
  // Without occlusion handling the option message stays unset. Registered boxes ask for it, while
  // the one-off projection in GetBoxOnImage does not.
  if (with_occlusion) {
    options.mutable_cancel_tracking_with_occlusion_options()->set_activated(cancel_on_occlusion);
  }
  return options;
}

void BoxTrackingBehavior::InitMotionBox(const TrackableBox& box, int frame,
                                        MotionBox* motion) const {
  const float w = coordinate_width_;
  const float h = coordinate_height_;
  const TrackableBox::Pose pose = box.ReadPose();
  MotionBoxState state;
  // Boxes give a centre and a scaled size; the state holds a top left corner and an unscaled size
  // as fractions of the frame. With w 640, size 128, scale 2 and x 320, the width is 128 / 1280 =
  // 0.1 and pos_x is 0.5 - 0.05 = 0.45.
  state.set_width(pose.size_x / (w * pose.scale));
  state.set_height(pose.size_y / (h * pose.scale));
  state.set_pos_x(pose.x / w - state.width() * 0.5f);
  state.set_pos_y(pose.y / h - state.height() * 0.5f);
  state.set_rotation(pose.rotation_z);
  state.set_scale(pose.scale);
  motion->StartAtFrame(frame, state);
}

void BoxTrackingBehavior::UpdateBoxFromTrack(const MotionBox& motion, int frame,
                                             int32_t image_id, TrackableBox* box) const {
  const MotionBoxState state = motion.LookupStateAtFrame(frame);
  const float w = coordinate_width_;
  const float h = coordinate_height_;
  // Inverse of InitMotionBox: width 0.1 and pos_x 0.45 give 320 * (0.1 + 0.9) = 320, and the size
  // is 0.1 * 640 * 2 = 128. A change to one mapping needs the same change in the other.
  const float x = (w * 0.5f) * (state.width() + 2 * state.pos_x());
  const float y = (h * 0.5f) * (state.height() + 2 * state.pos_y());
  const float size_x = (state.width() * w) * state.scale();
  const float size_y = (state.height() * h) * state.scale();
  const float confidence = state.has_tracking_confidence() ? state.tracking_confidence() : 0.0f;
  box->UpdateImageId(image_id);
  box->UpdatePose(x, y, size_x, size_y, state.rotation(), state.scale());
  box->UpdateTrackingConfidence(confidence);
}

// ---------------------------------------------------------------------------------------
// Registration and queries.

BoxTrackingBehavior::ImageMap::iterator BoxTrackingBehavior::FindNearestImage(int32_t id) {
  // Needs a non-empty map, since std::prev of end would otherwise be invalid. With ids 10 and 14
  // stored, 11 gives 10, 12 is a tie and gives the later 14, 20 gives 14, and 9 gives end because
  // it is older than everything kept.
  auto found = image_data_.lower_bound(id);
  if (found == image_data_.end()) return std::prev(image_data_.end());
  if (found->first == id) return found;
  if (found == image_data_.begin()) return image_data_.end();
  auto preceding = std::prev(found);
  auto chosen = (id - preceding->first < found->first - id) ? preceding : found;
  VLOG(2) << "Unknown image " << id << ", using nearest: " << chosen->first;
  return chosen;
}

void BoxTrackingBehavior::UnregisterLocked(const std::shared_ptr<TrackableBox>& box) {
  // Requires mutex_. The argument must not be a reference to the entry inside boxes_, because the
  // erase would destroy it before the calls below; callers pass a pointer of their own.
  const int32_t id = box->GetId();
  auto registered = boxes_.find(id);
  // Erases the entry only if it holds this very box, so another box stored under the same id stays
  // registered.
  if (registered != boxes_.end() && registered->second == box) boxes_.erase(registered);
  motion_boxes_.erase(id);
  box->UpdateBehavior(nullptr);
  if (box->IsTracked()) box->UpdateTracked(false);
}

bool BoxTrackingBehavior::OnAnalysisThread() const {
  return analysis_thread_.load() == std::this_thread::get_id();
}

int32_t BoxTrackingBehavior::Register(const std::shared_ptr<TrackableBox>& box,
                                      bool cancel_on_occlusion) {
  VLOG(2) << "Registering @ next frame: " << box.get();
  // Image id 0 stands for the newest stored image. With none stored, the box waits until
  // RegisterPendingBoxes places it on the next analysed one.
  return RegisterOnImage(box, 0, cancel_on_occlusion);
}

int32_t BoxTrackingBehavior::RegisterOnImage(const std::shared_ptr<TrackableBox>& box,
                                             int32_t image_id, bool cancel_on_occlusion) {
  if (box == nullptr) {
    LOG(ERROR) << "Check failed: box != nullptr ";
    return 0;
  }
  // Read once, before the behaviour is set below. For a newcomer it stays null, so the tracked
  // hook and event still run after the id has been assigned.
  BoxTrackingBehavior* const owner = box->GetBehavior();
  if (owner != nullptr && owner != this) {
    LOG(ERROR) << "Cannot move box from another BoxTrackingBehavior";
    return 0;
  }
  // A box that is already placed keeps its track and pose; the requested image is ignored and its
  // id returned.
  if (owner == this && box->GetImageId() != 0) {
    VLOG(2) << "Registering box again: " << box->GetId() << " @ " << box.get();
    return box->GetId();
  }
  if (!HasUsablePose(*box)) {
    LOG(ERROR) << "Box refused: its size and scale must be finite and positive, its "
                  "position and rotation finite";
    return 0;
  }
  // Zero means no id has been assigned yet. A box that was unregistered keeps its id, so it
  // returns under the same one without a second OnRegistered call.
  if (box->GetId() == 0) {
    const int32_t id = next_box_id.fetch_add(1);
    VLOG(2) << "Assigning box id: " << id << " @ " << box.get();
    box->UpdateId(id);
    box->UpdateBehavior(this);
    box->OnRegistered(this);
  }
  const int32_t id = box->GetId();
  if (owner != this) {
    VLOG(2) << "Accepting box: " << id << " @ " << box.get();
    if (box->GetBehavior() != this) box->UpdateBehavior(this);
    if (!box->IsTracked()) box->UpdateTracked(true);
    box->OnTracked();
    {
      // Stored before the event, so a listener's GetBox finds the box it is told about.
      absl::MutexLock lock(&mutex_);
      boxes_[id] = box;
    }
    auto event = std::make_shared<BoxTrackingEvent>();
    event->tracked.push_back(id);
    FireEvent(event);
  }

  bool placed = false;
  int32_t result;
  {
    absl::MutexLock lock(&mutex_);
    result = PlaceLocked(box, image_id, cancel_on_occlusion, &placed);
  }
  // Called once mutex_ is released, so the hook may query the behaviour. A box still waiting for
  // its first image gets no call.
  if (placed) box->OnMoved();
  return result;
}

int32_t BoxTrackingBehavior::PlaceLocked(const std::shared_ptr<TrackableBox>& box,
                                         int32_t image_id, bool cancel_on_occlusion,
                                         bool* placed) {
  const int32_t id = box->GetId();
  // Requires mutex_, though the wait below gives it up for a time. Returns the box id, or 0 after
  // undoing the registration.
  boxes_[id] = box;
  if (image_id == 0) {
    if (image_data_.empty()) {
      VLOG(2) << "First call, no image, box " << id << " @ " << box.get();
      return id;
    }
    image_id = image_data_.rbegin()->first;
  }
  // Waits until the requested id or a later one is stored. With 8 as the newest and 9 requested,
  // the arrival of 10 ends the wait, and the nearest-image search then picks 10.
  while (image_data_.empty() || image_id > image_data_.rbegin()->first) {
    if (OnAnalysisThread() || !IsStarted()) {
      LOG(WARNING) << "Registration of box " << id << " on future image " << image_id
                   << " refused: "
                   << (IsStarted() ? "it would wait on the thread that analyses frames"
                                   : "the behavior is not started");
      UnregisterLocked(box);
      return 0;
    }
    VLOG(2) << "Waiiting for frame " << image_id;
    // Releases mutex_ while blocked, so boxes and frames may have changed on return; the loop
    // tests them again.
    frame_cv_.Wait(&mutex_);
    VLOG(2) << "Done waiiting for frame " << image_id;
    if (!IsStarted()) {
      UnregisterLocked(box);
      return 0;
    }
  }

  auto found = FindNearestImage(image_id);
  // The image is older than everything stored, so there are no vectors left to bring the box
  // forward.
  if (found == image_data_.end()) {
    VLOG(2) << "Unregistering " << id << " @ " << box.get();
    UnregisterLocked(box);
    return 0;
  }
  auto motion = std::make_unique<MotionBox>(StepOptions(true, cancel_on_occlusion));
  InitMotionBox(*box, found->second.frame_num, motion.get());
  // Stays valid after the move, since the map owns the same object. Once UnregisterLocked has
  // erased it, it must not be used.
  MotionBox* tracker = motion.get();
  motion_boxes_[id] = std::move(motion);

  auto image = found;
  // Brings the box up to the current frame. Found at frame 5 with 8 current, it steps from 5, 6
  // and 7 using the forward vectors of frames 6, 7 and 8. An image's vectors describe the motion
  // from its predecessor, hence the advance before use.
  for (int f = found->second.frame_num; f < cur_frame_num_; ++f) {
    ++image;
    if (image == image_data_.end() ||
        !tracker->MotionBoxTrackStep(f, image->second.forward_vectors, /*forward=*/true)) {
      VLOG(2) << "Lost track of box, unregistering " << id << " @ " << box.get();
      UnregisterLocked(box);
      return 0;
    }
  }
  VLOG(2) << "Adopting box " << id << " @ " << box.get();
  UpdateBoxFromTrack(*tracker, cur_frame_num_, found->first, box.get());
  *placed = true;
  return id;
}

void BoxTrackingBehavior::Unregister(TrackableBox* box) {
  if (box == nullptr) {
    LOG(ERROR) << "Check failed: box != nullptr ";
    return;
  }
  UnregisterById(box->GetId());
}

void BoxTrackingBehavior::UnregisterById(int32_t id) {
  std::shared_ptr<TrackableBox> box = GetBox(id);
  if (box == nullptr) return;
  // Runs without mutex_ and while the box is still registered, so the hook can still look it up
  // here.
  box->OnUnregistered(this);
  absl::MutexLock lock(&mutex_);
  UnregisterLocked(box);
}

std::shared_ptr<TrackableBox> BoxTrackingBehavior::GetBox(int32_t id) const {
  absl::ReaderMutexLock lock(&mutex_);
  auto found = boxes_.find(id);
  return found == boxes_.end() ? nullptr : found->second;
}

// Projects a pose from one stored image to another without registering anything. Image id 0 means
// the newest, and unknown ids fall back to the nearest stored image. The result is a new box,
// except when both ids resolve to the same image: then the caller's own box is returned with its
// image id updated. Null means a refused box, an image that is too old or a lost track.
std::shared_ptr<TrackableBox> BoxTrackingBehavior::GetBoxOnImage(
    const std::shared_ptr<TrackableBox>& box, int32_t src_image_id, int32_t dst_image_id) {
  if (box == nullptr) {
    LOG(ERROR) << "Check failed: box != nullptr ";
    return nullptr;
  }
  BoxTrackingBehavior* const owner = box->GetBehavior();
  if (owner != nullptr && owner != this) {
    LOG(WARNING) << "Not this behavior's box " << box.get();
    return nullptr;
  }
  if (!HasUsablePose(*box)) {
    LOG(WARNING) << "Box " << box.get() << " has no usable pose";
    return nullptr;
  }
  absl::MutexLock lock(&mutex_);
  if (image_data_.empty()) {
    LOG(WARNING) << "GetBoxOnImage: no image is stored";
    return nullptr;
  }
  const int32_t newest = image_data_.rbegin()->first;
  if (src_image_id == 0) src_image_id = newest;
  if (dst_image_id == 0) dst_image_id = newest;
  auto dst = FindNearestImage(dst_image_id);
  if (dst == image_data_.end()) {
    LOG(WARNING) << "Unknown dst_image_id: " << dst_image_id;
    return nullptr;
  }
  auto src = FindNearestImage(src_image_id);
  if (src == image_data_.end()) {
    LOG(WARNING) << "Unknown src_image_id: " << src_image_id;
    return nullptr;
  }
  if (src == dst) {
    box->UpdateImageId(dst->first);
    return box;
  }

  // The steps work on this copy, so the caller's box keeps its pose.
  auto projected = std::make_shared<TrackableBox>(box->GetX(), box->GetY(), box->GetSizeX(),
                                                  box->GetSizeY(), box->GetRotationZ());
  MotionBox motion(StepOptions(false, false));
  InitMotionBox(*projected, src->second.frame_num, &motion);
  VLOG(2) << "Init: " << DebugString(*projected);
  const bool forward = src->second.frame_num <= dst->second.frame_num;
  auto image = src;
  for (int f = src->second.frame_num; f != dst->second.frame_num;) {
    bool stepped;
    // Going forward uses the vectors of the image being entered, going backward those of the image
    // being left. From frame 4 to 6 these are the forward vectors of 5 and 6; from 6 to 4 the
    // backward vectors of 6 and 5.
    if (forward) {
      ++image;
      stepped = motion.MotionBoxTrackStep(f, image->second.forward_vectors, true);
    } else {
      stepped = motion.MotionBoxTrackStep(f, image->second.backward_vectors, false);
      --image;
    }
    if (!stepped) {
      VLOG(2) << "Lost track of box";
      return nullptr;
    }
    f += forward ? 1 : -1;
    // Writes the pose back after each step, so the debug line below shows the path frame by frame.
    UpdateBoxFromTrack(motion, f, image->first, projected.get());
    VLOG(2) << "@" << f << ": " << DebugString(*projected);
  }
  UpdateBoxFromTrack(motion, dst->second.frame_num, dst->first, projected.get());
  return projected;
}

}  // namespace behaviors
}  // namespace tesk
}  // namespace mauk
