// MotionAnalysis: the front door of the motion library. A caller hands it camera frames
// one at a time; it computes the region flow of each frame, buffers the feature lists and,
// when asked for results, estimates the camera motion of all frames that have none yet as
// one clip and hands the finished frames out (new heap objects owned by the caller).
//
// An analysis preset in the options fills in tuned flow, tracking and estimation values
// that the caller left unset; a field the caller set always wins.
//
// With `compute_motion_saliency` it also finds salient points per frame and filters them
// over a window; then the newest frames are held back until later frames give them
// temporal context, and the frames before them stay buffered as past context.
//
// No lock: one thread at a time calls an instance; the components may spread their inner
// loops over the shared thread pool.
#ifndef MOTION_MOTION_ANALYSIS_H_
#define MOTION_MOTION_ANALYSIS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "motion/motion_estimation.h"
#include "motion/motion_saliency.h"
#include "motion/proto/camera_motion.pb.h"
#include "motion/proto/motion_analysis.pb.h"
#include "motion/proto/region_flow.pb.h"
#include "motion/region_flow_computation.h"
#include "motion/util/streaming_buffer.h"

namespace video {
namespace stabilization {

// `options` after the preset rule: the preset's values written over a copy, then the
// caller's message merged in again, so every field the caller set keeps its value.
MotionAnalysisOptions ApplyAnalysisPreset(const MotionAnalysisOptions& options);

class MotionAnalysis {
 public:
  // Fatal when feature descriptors are needed but the flow's image format is not RGB.
  MotionAnalysis(const MotionAnalysisOptions& options, int frame_width, int frame_height);
  ~MotionAnalysis();
  MotionAnalysis(const MotionAnalysis&) = delete;
  MotionAnalysis& operator=(const MotionAnalysis&) = delete;

  using FeatureModifier = std::function<void(RegionFlowFeatureList*)>;

  // Computes the region flow of `frame` and buffers its feature list; `feature_list`
  // (may be null) receives a copy. False (ERROR logged, nothing buffered, frame not
  // counted) when the region flow or the feature list cannot be computed.
  bool AddFrame(const cv::Mat& frame, int64_t timestamp, RegionFlowFeatureList* feature_list);

  // The general form: `initial_transform` seeds the region flow; `rejection_transform`
  // (may be null) keeps only the features whose flow agrees with it within
  // `rejection_distance`; `external_features` (may be null) are appended with their
  // non-negative track ids moved up by 2^20; `modify_features` (may be empty) edits the
  // buffered list after the copy for `feature_list` was taken.
  bool AddFrameGeneric(const cv::Mat& frame, int64_t timestamp,
                       const Homography& initial_transform,
                       const Homography* rejection_transform,
                       const RegionFlowFeatureList* external_features,
                       const FeatureModifier& modify_features,
                       RegionFlowFeatureList* feature_list);

  // Estimates the camera motion of the buffered frames that have none and hands frames
  // out; returns how many (0 when fewer than `clip_min_frames` are new and `flush` is
  // false). Each non-null vector receives one element per frame, appended in frame order.
  // `saliency` must be non-null exactly when `compute_motion_saliency` is set.
  int GetResults(bool flush, std::vector<std::unique_ptr<RegionFlowFeatureList>>* features,
                 std::vector<std::unique_ptr<CameraMotion>>* camera_motion,
                 std::vector<std::unique_ptr<SalientPointFrame>>* saliency = nullptr);

  const MotionAnalysisOptions& options() const { return options_; }
  int frame_num() const { return frame_num_; }
  bool computes_feature_descriptors() const { return compute_feature_descriptors_; }
  // Frames currently buffered (handed out or not).
  int buffered_frames() const { return buffer_->LargestItemCount(); }
  // Frames of temporal context saliency needs (0 without saliency).
  int overlap_size() const { return overlap_size_; }

 private:
  void ComputeSaliency();
  int OutputResults(bool flush, std::vector<std::unique_ptr<RegionFlowFeatureList>>* features,
                    std::vector<std::unique_ptr<CameraMotion>>* camera_motion,
                    std::vector<std::unique_ptr<SalientPointFrame>>* saliency);

  MotionAnalysisOptions options_;
  const int frame_width_;
  const int frame_height_;
  int frame_num_ = 0;
  std::unique_ptr<RegionFlowComputation> region_flow_computation_;
  std::unique_ptr<MotionEstimation> motion_estimation_;
  std::unique_ptr<MotionSaliency> motion_saliency_;
  std::unique_ptr<StreamingBuffer> buffer_;
  int prev_overlap_start_ = 0;
  int overlap_start_ = 0;
  cv::Mat prev_frame_;
  bool compute_feature_descriptors_ = false;
  int overlap_size_ = 0;
};

}  // namespace stabilization
}  // namespace video

#endif  // MOTION_MOTION_ANALYSIS_H_
