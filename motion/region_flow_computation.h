// Sparse region flow of a video stream: `RegionFlowComputation` takes every camera frame,
// converts it into a grey working image at the working (possibly downsampled) resolution,
// keeps the newest frames in a queue and hands out one `RegionFlowFeatureList` per tracked
// frame pair.
//
// One instance per stream, used by one thread at a time; none of its operations may run
// concurrently. Option contracts (flow direction, downsampling factor, frames to track,
// block size, working size, gain correction with verified long features) and retrieval
// contracts are fatal checks; bad frames make the add operations return false.
//
// The tracking back ends are OpenCV 4.6's pyramidal Lucas-Kanade (also for the legacy
// configuration, `use_pyramid_tracking` false, which runs on a per-frame pyramid with a
// w × w window instead of 2w + 1; OpenCV needs a window above 2, so w = 2 runs as 3) and the
// portable KLT tracker for `KLT_NEON`. Without the legacy call there are no per-frame
// legacy pyramid buffers, and gain correction keeps no pyramid buffer of its own.
#ifndef MOTION_REGION_FLOW_COMPUTATION_H_
#define MOTION_REGION_FLOW_COMPUTATION_H_

#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <unordered_map>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>

#include "motion/klt_tracker.h"
#include "motion/motion_models.h"
#include "motion/proto/region_flow.pb.h"
#include "motion/proto/region_flow_computation.pb.h"
#include "motion/proto/tone_estimation.pb.h"
#include "motion/proto/tone_models.pb.h"

namespace video {
namespace stabilization {

// One tracked feature as passed between extraction, tracking and inlier selection.
struct TrackedFeature {
  Vector2_f point{0, 0};  // input coordinates
  Vector2_f flow{0, 0};   // input pixels
  float tracking_error = 0;
  float corner_response = 0;
  float irls_weight = 1.0f;
  int vote_count = 1;
  int track_id = -1;
  float verification_error = 0;
  int flags = 0;  // bit 0: the feature starts a new long track
  std::shared_ptr<cv::Mat> patch;
};
using TrackedFeatureList = std::vector<TrackedFeature>;
using TrackedFeatureView = std::vector<TrackedFeature*>;
// The regions (grid cells) of one block, each a list of the features in it.
using RegionFeatureMap = std::vector<TrackedFeatureView>;

// Per-frame state shared by extraction, tracking and the pair flow. Copyable: a copy owns
// its images and lists, `neighborhoods` and `initial_transform` stay shared.
struct FrameTrackingData {
  FrameTrackingData(int width, int height, int extraction_levels, bool use_pyramid_tracking);

  // Prepares a recycled record for a new frame.
  void Reset(int frame_num, int64_t timestamp);
  // Empties the feature state; images, keypoints and the frame number stay.
  void ResetFeatures();
  // Builds the tracking pyramid of `frame` with `levels` levels above the base for a
  // square tracking window of side `window_side` (at least 3).
  void BuildPyramid(int levels, int window_side);

  cv::Mat frame;  // shares its pixels with extraction_pyramid[0]
  std::vector<cv::Mat> pyramid;
  cv::Mat tiny_image;
  cv::Mat mask;
  float mean_intensity = 0;
  std::vector<cv::Mat> extraction_pyramid;
  int num_pyramid_levels = 0;
  std::vector<cv::Point2f> features;  // working coordinates
  FrameTrackingData* source = nullptr;
  std::vector<int> feature_source_ids;
  bool features_initialized = false;
  int num_times_tracked = 0;
  int num_first_inliers = -1;
  int num_inliers = -1;
  std::vector<float> corner_responses;
  std::vector<int> track_ids;
  std::shared_ptr<std::vector<cv::Mat>> neighborhoods;
  int frame_num = 0;
  int64_t timestamp = 0;
  float tiny_image_difference = 0;
  std::shared_ptr<Homography> initial_transform;
  cv::Mat descriptors;
  std::vector<cv::KeyPoint> keypoints;
  bool keypoints_computed = false;
  bool use_pyramid_tracking = false;
};

// Track ids and their records (a tag and a value supplied by the tracker) of long feature
// tracks; present only under POLICY_LONG_TRACKS.
class LongTrackData {
 public:
  // A new non-negative id with its record. When the ids are exhausted, logs an ERROR,
  // returns 0 and continues from 1.
  int CreateTrackId(int tag, float value);
  // The record's tag, or -1 for an id without a record.
  int GetTrackTag(int id) const;
  // Fatal for an id without a record.
  float GetTrackValue(int id) const;
  // A non-negative stored value becomes the mean of it and `value`.
  void UpdateTrackValue(int id, float value);
  // Erases the records whose id is not in `ids`.
  template <class Predicate>
  void RetainRecords(Predicate keep) {
    for (auto it = records_.begin(); it != records_.end();) {
      it = keep(it->first) ? std::next(it) : records_.erase(it);
    }
  }
  size_t num_records() const { return records_.size(); }

  // Features of the latest flow, kept to continue their tracks in the next frame.
  const TrackedFeatureList& retained_features() const { return retained_features_; }
  void set_retained_features(TrackedFeatureList features) {
    retained_features_ = std::move(features);
  }

  void set_next_track_id_for_testing(int id) { next_track_id_ = id; }

 private:
  struct Record {
    int tag;
    float value;
  };
  int next_track_id_ = 0;
  std::unordered_map<int, Record> records_;
  TrackedFeatureList retained_features_;
};

// Erases feature `index` from every list of `data` that holds it (features, source ids,
// corner responses, track ids, patches), keeping them parallel.
void RemoveFeature(FrameTrackingData* data, int index);
// Removes the features whose pixel of a non-empty mask (rounded position) is 0; features
// off the mask are removed too.
void RemoveFeaturesOutsideMask(FrameTrackingData* data);
void ReserveFeatures(FrameTrackingData* data, int n);
// A size × size patch of `image` around the sub-pixel `center`.
void ExtractFeaturePatch(const cv::Mat& image, const cv::Point2f& center, int size,
                         cv::Mat* patch);

// Adds the feature at frame position (x, y) when its pixel of `mask` (at
// (int(y · mask_scale), int(x · mask_scale))) exists and is 0, then marks the 5 × 5
// neighbourhood of that pixel. The patch is appended when `data` keeps patches.
bool AddFeatureIfFree(float x, float y, float response, int track_id, const cv::Mat& patch,
                      float mask_scale, cv::Mat* mask, FrameTrackingData* data);

// How long tracks are thinned: tracks of age min_age and more are dropped with
// drop_probability per frame, so that about 5 % survive another `window` frames.
struct LongTrackRetention {
  static LongTrackRetention ForMaxFrames(int max_frames);
  int min_age = 1;
  int window = 1;
  float drop_probability = 1;
};

// Pixels of a grey frame too dark or bright for tone matching (mask 1 = clipped), with the
// exposure bounds on the 0…255 scale.
struct GreyClipMask {
  cv::Mat mask;
  float min_exposure = 0;
  float max_exposure = 255;
};

// Patch centres every step_fraction of the frame, with the patch radius (from
// size_fraction of the diagonal) as distance_from_border.
void InitializeGainPatchGrid(int width, int height, float size_fraction, float step_x_fraction,
                             float step_y_fraction, RegionFlowFeatureList* result);
void ComputeClipMask(const ClipMaskOptions& options, const cv::Mat& frame, GreyClipMask* mask);
// Percentile matches of each fully inside, little clipped patch pair (one channel).
void ComputeToneMatches(const ToneMatchOptions& options, const RegionFlowFeatureList& grid,
                        const cv::Mat& curr_frame, const cv::Mat& prev_frame,
                        const GreyClipMask& curr_mask, const GreyClipMask& prev_mask,
                        std::vector<std::deque<PatchToneMatch>>* matches);
void MapImageThroughToneModel(const GainBiasModel& model, const cv::Mat& input,
                              cv::Mat* output);

// True when p lies outside [0, width − 1] × [0, height − 1].
bool IsPointOutOfFrame(const Vector2_f& p, int width, int height);
// Means and upper colour covariance triangle (9 values) of the (2r + 1)² patch of an 8-bit
// 3-channel frame centred on `location` (clipped to the frame).
void ComputePatchDescriptor(const cv::Mat& frame, const cv::Point& location, int radius,
                            PatchDescriptor* descriptor);
// Descriptors of every listed feature in `rgb_frame`, and match descriptors at the tracked
// positions in `prev_rgb_frame` (may be null), over the shared pool.
void ComputePatchDescriptors(const cv::Mat& rgb_frame, const cv::Mat* prev_rgb_frame,
                             int patch_descriptor_radius, RegionFlowFeatureList* list);

// One region grid of block-based flow: block size and the grid's shift.
struct BlockGridOffset {
  int block_width;
  int block_height;
  int offset_x;
  int offset_y;
};

// Adds one inlier vote (irls_weight) to each feature of one block's inliers; `voted`
// (kept sorted) records which features have votes, starting them at 1.
void AccumulateInlierVotes(const TrackedFeatureView& inliers, TrackedFeatureView* voted);

// The list grouped by blocks: blocks of block_width × block_height halved (rounding up)
// once per level after the first, regions row by row, each feature in the block of its
// location (clamped to the grid), means of location and flow per region (0 when empty).
void BuildRegionFlowFrame(const RegionFlowFeatureList& list, int block_width,
                          int block_height, int block_levels, RegionFlowFrame* frame);

class RegionFlowComputation {
 public:
  // Fatal for the option contracts above and for a working side below 1.
  RegionFlowComputation(const RegionFlowComputationOptions& options, int frame_width,
                        int frame_height);
  virtual ~RegionFlowComputation();
  RegionFlowComputation(const RegionFlowComputation&) = delete;
  RegionFlowComputation& operator=(const RegionFlowComputation&) = delete;

  // The full input frame (8-bit, channels by image_format); false for a bad frame.
  virtual bool AddImage(const cv::Mat& source, int64_t timestamp);
  virtual bool AddImage(const cv::Mat& source, int64_t timestamp,
                        const Homography& initial_transform);
  // The frame behind a legacy image header; a null header returns false.
  virtual bool AddImage(const IplImage* source, int64_t timestamp);
  // `source_mask`: 8-bit, input size; zero pixels take no feature.
  virtual bool AddMaskedImage(const cv::Mat& source, const cv::Mat& source_mask,
                              int64_t timestamp);

  virtual std::unique_ptr<RegionFlowFrame> RetrieveRegionFlow();
  virtual std::unique_ptr<RegionFlowFeatureList> RetrieveRegionFlowFeatureList(
      bool compute_feature_descriptor, bool compute_match_descriptor,
      const cv::Mat* curr_color_image, const cv::Mat* prev_color_image);
  virtual std::unique_ptr<RegionFlowFeatureList> RetrieveRegionFlowFeatureList(
      int track_index, bool compute_feature_descriptor, bool compute_match_descriptor,
      const cv::Mat* curr_color_image, const cv::Mat* prev_color_image);
  virtual std::unique_ptr<RegionFlowFrame> RetrieveRegionFlow(int track_index);

  // Forgets the queued frames; results not yet retrieved and counters stay.
  virtual void Reset();

  // Moves out the result of `track_index`; a second retrieval before the next frame is
  // fatal.
  virtual std::unique_ptr<RegionFlowFeatureList> RetrieveRegionFlowFeatureListImpl(
      int track_index, bool compute_feature_descriptor, bool compute_match_descriptor,
      const cv::Mat* curr_color_image, const cv::Mat* prev_color_image);

  // Accessors for the working geometry chosen at construction.
  const RegionFlowComputationOptions& options() const { return options_; }
  int frame_width() const { return frame_width_; }
  int frame_height() const { return frame_height_; }
  float downsample_scale() const { return downsample_scale_; }
  int frames_to_track() const { return frames_to_track_; }
  int max_long_track_length() const { return max_long_track_length_; }
  int pyramid_levels() const { return pyramid_levels_; }
  int extraction_levels() const { return extraction_levels_; }
  int block_width() const { return block_width_; }
  int block_height() const { return block_height_; }
  int block_levels() const { return block_levels_; }
  int frame_num() const { return frame_num_; }
  int queue_size() const { return static_cast<int>(data_queue_.size()); }
  bool has_long_track_data() const { return long_track_data_ != nullptr; }
  bool has_klt_tracker() const { return klt_tracker_ != nullptr; }
  // The queued record at relative index r (0 = newest, -k = k frames earlier).
  const FrameTrackingData& QueuedFrame(int relative_index) const;

  // Levels of the tracking pyramid for a motion of `motion` working pixels.
  int PyramidLevels(float motion) const;

  // Whether the list has at least min_feature_requirement features covering more than
  // min_feature_cover of a min_feature_cover_grid² grid over the input frame.
  bool HasSufficientFeatures(const RegionFlowFeatureList& list) const;

  // Keeps the track records and the features of `data` whose ids occur among
  // `tracked_features`. Fatal without long tracks.
  void RetainTrackedFeatures(const TrackedFeatureList& tracked_features,
                             FrameTrackingData* data);
  LongTrackData* long_track_data() { return long_track_data_.get(); }

  // Writes `input_frame` corrected to the brightness of `reference_frame` into
  // `calibrated_frame`; false (output untouched) when no stable correction exists.
  bool GainCorrectFrame(const cv::Mat& reference_frame, const cv::Mat& input_frame,
                        float reference_mean, float input_mean, cv::Mat* calibrated_frame);

  // Tracks the features of `from` into `to`; `results` gets one feature per survivor in
  // input coordinates. `gain_correction` asks for gain correction and returns whether it
  // was applied; `patch_rejection` (may be null) receives the share of features the patch
  // test dropped.
  void TrackFeatures(FrameTrackingData* from, FrameTrackingData* to, bool* gain_correction,
                     float* patch_rejection, TrackedFeatureList* results);

  // Copies the tracked features that keep the list's distance from the border into `list`
  // (and their copies into `output`, may be null); returns the RMS flow magnitude and
  // marks the list duplicated below 0.25 pixels.
  float FillFeatureList(const std::vector<const TrackedFeature*>& features,
                        TrackedFeatureList* output, RegionFlowFeatureList* list) const;

  // Minimum cluster size of a region from the feature density; fatal for an empty map.
  int ComputeMinRegionInliers(const RegionFeatureMap& map) const;
  // The union of up to max_clusters_per_cell clusters of similar flow per region.
  void DetermineRegionFlowInliers(const RegionFeatureMap& map,
                                  TrackedFeatureView* inliers) const;
  // The inliers of every block, blocks in parallel over the shared pool.
  void DetermineBlockInliers(const std::vector<RegionFeatureMap>& maps,
                             std::vector<TrackedFeatureView>* inliers) const;

  // The region grids of block-based flow, level by level, shifted N × N ways.
  std::vector<BlockGridOffset> BlockGridOffsets() const;
  // Inliers of the pair's features: features agreeing with a dominant translation of
  // their region in at least one grid, with votes and dense-region counts written into
  // the features.
  void ComputeBlockBasedFlow(TrackedFeatureList* features, TrackedFeatureView* inliers) const;

  // Blur score of a grey working frame (larger = blurrier; 1e10 without texture). Needs
  // compute_blur_score at construction.
  float ComputeBlurScore(const cv::Mat& frame);
  // The pixels that take part in the blur score, into the blur mask.
  void ComputeBlurMask(const cv::Mat& frame);

  // Gives the from-frame of a pair its features: reuses those that survive, else carries
  // over the previous long tracks (may be null) and adds corners in the free cells.
  void ExtractFeatures(const TrackedFeatureList* prev_long_features, FrameTrackingData* data);
  // Side of one occupancy cell in working pixels (half the minimum feature distance).
  float OccupancyCellSize() const;

  // Appends corners of the extraction pyramid to `data` until it holds `max_features`.
  // `mask` (8-bit): a non-zero pixel at (int(y · mask_scale), int(x · mask_scale)) keeps
  // new features away; every added feature marks its 5 × 5 neighbourhood.
  virtual void ExtractCorners(const std::vector<cv::Mat>& extraction_pyramid,
                              int max_features, float mask_scale, cv::Mat* mask,
                              FrameTrackingData* data);

  // The flow between the queued frames `from` and `to` (relative indices, 0 = newest),
  // tracked from `from`, written into `result`. `synthetic` gives a zero-flow grid instead;
  // `invert_flow` makes the flow point the other way. `prev_long_features` (may be null)
  // continues earlier long tracks; `output_long_features` (may be null) receives copies of
  // the inliers. Fatal for indices outside the queue.
  void ComputeRegionFlow(int from, int to, bool synthetic, bool invert_flow,
                         const TrackedFeatureList* prev_long_features,
                         TrackedFeatureList* output_long_features,
                         RegionFlowFeatureList* result);
  // Every feature (all set) or the block-based inliers, in `inliers` (emptied first).
  void ComputeInliers(bool all, TrackedFeatureList* features, TrackedFeatureView* inliers);
  // A zero-flow grid with steps of the given fractions of width × height.
  static void ComputeSyntheticFeatures(int width, int height, float fraction_x,
                                       float fraction_y, TrackedFeatureList* results);
  // Change of the tiny-image difference between two consecutive frames.
  float ComputeVisualConsistency(FrameTrackingData* previous,
                                 FrameTrackingData* current) const;
  // Gives frame `to` the features of frame `from` mapped by `transform` (working
  // coordinates) as initial guesses.
  void SeedFeaturesWithTransform(int from, int to, const Homography& transform);
  // ORB matches (ratio test) of data2 against data1, as flows from data1 in input pixels.
  // The affine model of the block-based inliers of wide-baseline matches (input pixels).
  AffineModel EstimateWideBaselineTransform(TrackedFeatureList* features);
  void WideBaselineMatchFeatures(FrameTrackingData* data1, FrameTrackingData* data2,
                                 TrackedFeatureList* features);
  // point += flow, flow = −flow for every feature.
  static void InvertFlow(TrackedFeatureList* features);
  // Relative motion magnitudes of the latest flows, oldest first (at most 10).
  const std::deque<float>& recent_motion_magnitudes() const {
    return recent_motion_magnitudes_;
  }

 protected:
  // Gives frame `to` the positions last known for the features of frame `from` (relative
  // indices) as initial guesses.
  void InitializeFrameTrackingData(int from, int to);
  FrameTrackingData* MutableQueuedFrame(int relative_index);

 private:
  bool AddImageAndTrack(const cv::Mat& source, const cv::Mat& source_mask, int64_t timestamp,
                        const Homography& initial_transform);
  bool InitFrame(const cv::Mat& source, const cv::Mat& source_mask, FrameTrackingData* data);
  void InitializeFeatureList(RegionFlowFeatureList* list) const;
  void ComputeWorkingSize(int width, int height);
  int QueueIndex(int relative_index) const;
  // The same for a pair member named `name` ("index1", "index2"): a failure reads
  // "Check failed: <name> >= 0 (i vs. 0)" or "<name> < data_queue_.size() (i vs. n)".
  int QueueIndex(int relative_index, const char* name) const;
  void TrackWithKltTracker(const cv::Mat& from_image, const cv::Mat& to_image, int num_levels,
                           const std::vector<cv::Point2f>& prev_points,
                           std::vector<cv::Point2f>* next_points);
  // Keeps the flagged entries of every list parallel to `to`'s features, the last
  // tracking errors and `verification_errors`.
  void CompactTrackedLists(const std::vector<bool>& keep, FrameTrackingData* to,
                           std::vector<float>* verification_errors);
  // Window side of the tracking pyramid: 2w + 1 for pyramid tracking, w (at least 3) for
  // the legacy configuration.
  int TrackingWindowSide() const;

  RegionFlowComputationOptions options_;
  int frame_width_ = 0;
  int frame_height_ = 0;
  int frames_to_track_ = 1;
  int max_long_track_length_ = 1;
  int input_width_ = 0;
  int input_height_ = 0;
  float downsample_scale_ = 1.0f;
  bool use_downsampling_ = false;
  int pyramid_levels_ = 0;
  int extraction_levels_ = 1;
  int frame_num_ = 0;
  int max_features_ = 0;
  float curr_blur_score_ = -1.0f;
  float avg_num_features_ = 0;
  int feature_id_counter_ = 0;
  std::vector<std::unique_ptr<RegionFlowFeatureList>> region_flow_results_;
  std::unique_ptr<cv::Mat> gain_image_;
  std::unique_ptr<cv::Mat> blur_tmp_1_;
  std::unique_ptr<cv::Mat> blur_tmp_2_;
  std::unique_ptr<cv::Mat> blur_mask_;
  std::unique_ptr<cv::Mat> scaled_color_frame_;
  std::unique_ptr<cv::Mat> feature_tmp_image_1_;
  std::unique_ptr<cv::Mat> feature_tmp_image_2_;
  std::vector<uint8_t> feature_status_;
  std::vector<float> feature_track_error_;
  std::deque<std::unique_ptr<FrameTrackingData>> data_queue_;
  int block_width_ = 0;
  int block_height_ = 0;
  int block_levels_ = 0;
  std::deque<float> recent_motion_magnitudes_;
  std::unique_ptr<LongTrackData> long_track_data_;
  bool use_pyramid_tracking_ = false;
  std::unique_ptr<KltTracker> klt_tracker_;
  int klt_image_id_ = 0;
};

}  // namespace stabilization
}  // namespace video

#endif  // MOTION_REGION_FLOW_COMPUTATION_H_
