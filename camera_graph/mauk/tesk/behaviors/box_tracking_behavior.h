// BoxTrackingBehavior: tracks the boxes the host registers through the live camera stream.
// Attached to a component that receives images (core/image.h), it admits one image at a
// time, runs it on the Tracker executor type through the motion library (motion analysis,
// flow packing, motion-vector frames), steps every registered box's MotionBox by one
// frame, and reports through the boxes' callbacks and through BoxTrackingEvent and
// ImageProcessedEvent. It keeps the motion of the last 300 frames, so boxes can be
// registered on, or projected between, images that are already past.
//
// Threads: the pushing thread runs the processing gate and the post; the tracker thread
// runs the analysis; host threads call registration, queries and setters. `mutex_` guards
// the pipeline, the stored frames and the boxes; `processing_mutex_` the gate and the
// window of frame outcomes (taken before `mutex_` where both are held). No box callback
// and no event runs under either lock. A registration that waits for a future image
// blocks its caller; it must not be made from the thread that analyses frames.
#ifndef CAMERA_GRAPH_MAUK_TESK_BEHAVIORS_BOX_TRACKING_BEHAVIOR_H_
#define CAMERA_GRAPH_MAUK_TESK_BEHAVIORS_BOX_TRACKING_BEHAVIOR_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "base/util/gtl/circularbuffer.h"
#include "base/util/time/clock.h"
#include "camera_graph/mauk/tesk/behaviors/box_tracking_events.h"
#include "camera_graph/mauk/tesk/behaviors/trackable_box.h"
#include "camera_graph/mauk/tesk/core/behavior.h"
#include "camera_graph/mauk/tesk/core/image.h"
#include "motion/flow_packager.h"
#include "motion/motion_analysis.h"
#include "motion/motion_box.h"
#include "motion/tracking.h"

namespace mauk {
namespace tesk {
namespace behaviors {

class BoxTrackingBehavior;

namespace internal {

// Feeds the images of the behaviour's component to the behaviour.
class MyImageListener : public ImageProviderListener {
 public:
  explicit MyImageListener(BoxTrackingBehavior* behavior) : behavior_(behavior) {}
  void OnImageAvailable(const std::shared_ptr<Image>& image) override;

 private:
  BoxTrackingBehavior* const behavior_;
};

}  // namespace internal

class BoxTrackingBehavior : public Behavior,
                            public std::enable_shared_from_this<BoxTrackingBehavior> {
 public:
  static constexpr int kMaxStoredImages = 300;
  static constexpr int kFrameOutcomeWindow = 300;

  // What the pipeline was last built with; for tests and diagnostics.
  struct PipelineSettings {
    int frame_width = 0;
    int frame_height = 0;
    float downsample_factor = 0;
    int downsample_mode = 0;
    int image_format = 0;
    int domain_width = 0;
    int domain_height = 0;
  };

  BoxTrackingBehavior();
  ~BoxTrackingBehavior() override;

  static const char* GetStaticRole();
  static std::shared_ptr<BoxTrackingBehavior> FindFor(Component* component);
  const char* GetRole() const override { return GetStaticRole(); }

  void OnStopped() override;
  void OnAttachedTo(Component* component) override;
  void OnDetachedFrom(Component* component) override;

  // Registers `box` on `image_id` (0: the next analysed image, or the newest stored one).
  // Returns the box id, or 0 when the box was refused or could not be placed.
  virtual int32_t RegisterOnImage(const std::shared_ptr<TrackableBox>& box, int32_t image_id,
                                  bool cancel_on_occlusion = false);
  int32_t Register(const std::shared_ptr<TrackableBox>& box, bool cancel_on_occlusion = false);
  void Unregister(TrackableBox* box);
  void UnregisterById(int32_t id);
  std::shared_ptr<TrackableBox> GetBox(int32_t id) const;
  // `box`'s pose on `src_image_id` tracked through the stored frames to `dst_image_id`
  // (0 stands for the newest image); null when that is not possible.
  std::shared_ptr<TrackableBox> GetBoxOnImage(const std::shared_ptr<TrackableBox>& box,
                                              int32_t src_image_id, int32_t dst_image_id);

  // Offers one image to the pipeline; called by the image listener on the pushing thread.
  void OnImageAvailable(const std::shared_ptr<Image>& image);

  // 0 (automatic) or at least 1; other values are refused with an ERROR.
  void SetDownsampleFactor(float factor);
  void SetNormalizedCoordinates();

  double GetGlobalMotionMagnitude() const { return global_motion_magnitude_.load(); }
  int32_t GetGlobalFeatureCount() const;
  int32_t GetLastImageId() const;
  double GetFramesProcessedRatio() const;

  PipelineSettings GetPipelineSettings() const;
  void InjectClockForTesting(util::Clock* clock);
  // Sees every prepared frame just before it is analysed (tracker thread).
  void SetFrameObserverForTesting(std::function<void(const cv::Mat&)> observer);

 private:
  struct ImageData {
    int32_t frame_num = 0;
    video::stabilization::MotionVectorFrame forward_vectors;
    video::stabilization::MotionVectorFrame backward_vectors;
  };
  using ImageMap = std::map<int32_t, ImageData>;
  struct TrackResult {
    bool tracked = false;
    std::vector<std::shared_ptr<TrackableBox>> moved;
    std::vector<std::shared_ptr<TrackableBox>> lost;
  };
  // Makes sure one image is finished once, whatever path its delivery takes.
  struct Delivery;

  bool TryStartProcessing();
  void AppendOutcome(bool processed) ABSL_EXCLUSIVE_LOCKS_REQUIRED(processing_mutex_);
  void FinishProcessing(int32_t image_id, int32_t width, int32_t height);
  void ProcessImage(const std::shared_ptr<Delivery>& delivery, const ImageCallData& data);
  // The frame to analyse, wrapped or copied; false (ERROR logged) for unusable call data.
  bool PrepareImage(const ImageCallData& data, cv::Mat* frame);
  bool AnalyzeFrame(const cv::Mat& frame, int32_t image_id, TrackResult* result);
  void SetUpPipeline(const cv::Mat& frame) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void PruneImageData() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void TrackBoxes(int prev_frame, const video::stabilization::MotionVectorFrame& vectors,
                  int32_t image_id, TrackResult* result) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void RegisterPendingBoxes(int32_t image_id);
  void ReportTrackResult(const TrackResult& result);

  // The locked half of registration: stores the box, waits for its image if need be,
  // places it there and catches it up to the newest frame.
  int32_t PlaceLocked(const std::shared_ptr<TrackableBox>& box, int32_t image_id,
                      bool cancel_on_occlusion, bool* placed) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void UnregisterLocked(const std::shared_ptr<TrackableBox>& box)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  ImageMap::iterator FindNearestImage(int32_t image_id) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  video::stabilization::TrackStepOptions StepOptions(bool with_occlusion,
                                                     bool cancel_on_occlusion) const;
  void InitMotionBox(const TrackableBox& box, int frame, video::stabilization::MotionBox* motion)
      const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void UpdateBoxFromTrack(const video::stabilization::MotionBox& motion, int frame,
                          int32_t image_id, TrackableBox* box) const
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  bool OnAnalysisThread() const;

  int32_t channel_count_ = 0;  // tracker thread only
  std::vector<int> channel_map_;
  std::atomic<double> global_motion_magnitude_{-1.0};
  std::shared_ptr<internal::MyImageListener> image_listener_;

  mutable absl::Mutex mutex_;
  absl::CondVar frame_cv_;
  int32_t frame_width_ ABSL_GUARDED_BY(mutex_) = 0;
  int32_t frame_height_ ABSL_GUARDED_BY(mutex_) = 0;
  int32_t frame_channels_ ABSL_GUARDED_BY(mutex_) = 0;
  float coordinate_width_ ABSL_GUARDED_BY(mutex_) = 0;
  float coordinate_height_ ABSL_GUARDED_BY(mutex_) = 0;
  float downsample_factor_ ABSL_GUARDED_BY(mutex_) = 0;
  int32_t cur_frame_num_ ABSL_GUARDED_BY(mutex_) = 0;
  std::unique_ptr<video::stabilization::MotionAnalysis> motion_analysis_ ABSL_GUARDED_BY(mutex_);
  std::unique_ptr<video::stabilization::FlowPackager> flow_packager_ ABSL_GUARDED_BY(mutex_);
  ImageMap image_data_ ABSL_GUARDED_BY(mutex_);
  std::map<int32_t, std::shared_ptr<TrackableBox>> boxes_ ABSL_GUARDED_BY(mutex_);
  std::map<int32_t, std::unique_ptr<video::stabilization::MotionBox>> motion_boxes_
      ABSL_GUARDED_BY(mutex_);
  bool normalized_coordinates_ ABSL_GUARDED_BY(mutex_) = false;
  PipelineSettings pipeline_settings_ ABSL_GUARDED_BY(mutex_);
  util::Clock* clock_ ABSL_GUARDED_BY(mutex_) = util::Clock::RealClock();
  std::function<void(const cv::Mat&)> frame_observer_ ABSL_GUARDED_BY(mutex_);

  mutable absl::Mutex processing_mutex_ ABSL_ACQUIRED_BEFORE(mutex_);
  bool is_processing_ ABSL_GUARDED_BY(processing_mutex_) = false;
  util::gtl::CircularBuffer<bool> frame_outcomes_ ABSL_GUARDED_BY(processing_mutex_){
      kFrameOutcomeWindow};
  int32_t frames_processed_ ABSL_GUARDED_BY(processing_mutex_) = 0;

  // The thread inside the image step, so a registration from it never waits for a frame.
  std::atomic<std::thread::id> analysis_thread_{};
};

}  // namespace behaviors
}  // namespace tesk
}  // namespace mauk

#endif  // CAMERA_GRAPH_MAUK_TESK_BEHAVIORS_BOX_TRACKING_BEHAVIOR_H_
