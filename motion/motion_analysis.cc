/*
 * Turns a stream of frames into per-frame feature lists, camera motions and, on request, salient
 * points. AddFrameGeneric appends one frame's features to buffer_; GetResults waits for enough new
 * frames, estimates their motions as one clip, runs ComputeSaliency and lets OutputResults hand
 * out the finished frames. The streams share buffer_ under string tags, and the CHECKs on equal
 * sizes keep item k of each tag on the same frame. Between calls, overlap_start_ counts the
 * buffered items already processed and prev_overlap_start_ those to drop first. The last frames
 * come out only with flush.
 */
#include "motion/motion_analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "base/logging.h"
#include "motion/camera_motion.h"
#include "motion/motion_models.h"
#include "motion/util/measure_time.h"

namespace video {
namespace stabilization {
namespace {

constexpr char kFeatures[] = "features";
constexpr char kMotion[] = "motion";
constexpr char kSaliency[] = "saliency";
constexpr char kOutputSaliency[] = "output_saliency";
// External tracks are moved into an id range of their own.
constexpr int kExternalTrackIdOffset = 1 << 20;

// Values every preset writes: long forward tracks on a pyramid, density-normalised IRLS
// with robust initialisation and priors seeded from the long-feature bias.
void ApplyCommonPresetValues(MotionAnalysisOptions* o) {
  RegionFlowComputationOptions* rfc = o->mutable_flow_options();
  TrackingOptions* to = rfc->mutable_tracking_options();
  to->set_tracking_policy(TrackingOptions::POLICY_LONG_TRACKS);
  to->set_internal_tracking_direction(TrackingOptions::FORWARD);
  to->set_use_pyramid_tracking(true);
  rfc->set_verify_long_features(false);
  MotionEstimationOptions* me = o->mutable_motion_options();
  me->set_feature_density_normalization(true);
  me->mutable_irls_initialization()->set_activated(true);
  // With the spatial bias off, the long-feature policy of presets 1, 2 and 4 does not by itself
  // make NeedsFeatureDescriptors return true.
  me->mutable_long_feature_bias_options()->set_use_spatial_bias(false);
  me->mutable_long_feature_bias_options()->set_seed_priors_from_bias(true);
}

// Presets 1 and 4: block flow over three levels on a scheduled downsampling, estimation
// biased by long features with preinitialised weights.
void ApplyLongClipPresetValues(MotionAnalysisOptions* o) {
  // GetResults returns 0 until this many new frames are buffered, unless it is told to flush, so
  // the value sets both the clip length and the delay.
  o->set_clip_min_frames(64);
  RegionFlowComputationOptions* rfc = o->mutable_flow_options();
  rfc->mutable_tracking_options()->set_block_levels(3);
  rfc->set_downsample_mode(RegionFlowComputationOptions::DOWNSAMPLE_BY_SCHEDULE);
  MotionEstimationOptions* me = o->mutable_motion_options();
  me->set_estimation_policy(MotionEstimationOptions::TEMPORAL_LONG_FEATURE_BIAS);
  me->set_irls_weights_preinitialized(true);
  me->mutable_long_feature_initialization()->set_activated(true);
}

// Presets 2 and 3: fewer, reused features tracked with a small window, cheap block flow and
// inexact normal equations.
void ApplyLightPresetValues(int max_feature_reuse_count, int max_features,
                            MotionAnalysisOptions* o) {
  RegionFlowComputationOptions* rfc = o->mutable_flow_options();
  TrackingOptions* to = rfc->mutable_tracking_options();
  // Preset 2 passes 15 reuses and 500 features, preset 3 passes 10 and 240; the other values here
  // are common to both.
  to->set_max_feature_reuse_count(max_feature_reuse_count);
  to->set_max_features(max_features);
  to->set_tracking_window_size(8);
  to->set_tracking_iterations(8);
  to->set_tracking_distance_fraction(0.1f);
  rfc->set_block_ransac_iterations(10);
  rfc->set_pre_blur_sigma(0.0f);
  rfc->set_max_clusters_per_cell(1);
  rfc->mutable_visual_consistency_options()->set_compute_consistency(false);
  MotionEstimationOptions* me = o->mutable_motion_options();
  me->set_domain_limited_irls_scaling(true);
  me->set_use_exact_homography_estimation(false);
  me->set_use_highest_accuracy_for_normal_equations(false);
  me->mutable_similarity_bounds()->set_min_inlier_fraction(0.15f);
  me->mutable_similarity_bounds()->set_inlier_threshold(2.0f);
}

void ApplyPreset1(MotionAnalysisOptions* o) {
  ApplyLongClipPresetValues(o);
  MotionEstimationOptions* me = o->mutable_motion_options();
  me->set_domain_limited_irls_scaling(true);
  // Overlay detection makes NeedsFeatureDescriptors return true, so with this preset the
  // constructor insists on the RGB image format, unless the caller sets the field to false and
  // nothing else asks for descriptors.
  me->set_overlay_detection(true);
  me->mutable_similarity_bounds()->set_min_inlier_fraction(0.15f);
  me->mutable_homography_bounds()->set_min_inlier_coverage(0.25f);
}

void ApplyPreset2(MotionAnalysisOptions* o) {
  o->set_clip_min_frames(32);
  ApplyLightPresetValues(15, 500, o);
  RegionFlowComputationOptions* rfc = o->mutable_flow_options();
  rfc->set_downsample_mode(RegionFlowComputationOptions::DOWNSAMPLE_TO_MIN_SIZE);
  rfc->set_downsampling_size(256);
  rfc->set_max_verification_distance(5.0f);
  rfc->set_round_downsample_factor(true);
  rfc->set_verify_motion_changes(true);
  rfc->set_verification_cancel_fraction(0.1f);
  MotionEstimationOptions* me = o->mutable_motion_options();
  me->set_estimation_policy(MotionEstimationOptions::TEMPORAL_LONG_FEATURE_BIAS);
  me->mutable_long_feature_initialization()->set_activated(true);
}

void ApplyPreset3(MotionAnalysisOptions* o) {
  // One new frame is enough for GetResults to estimate, so a clip may consist of a single frame.
  o->set_clip_min_frames(1);
  ApplyLightPresetValues(10, 240, o);
  TrackingOptions* to = o->mutable_flow_options()->mutable_tracking_options();
  to->set_min_reuse_survival_fraction(0.6f);
  to->set_adaptive_pyramid_levels(true);
  MotionEstimationOptions* me = o->mutable_motion_options();
  me->set_estimation_policy(MotionEstimationOptions::TEMPORAL_IRLS_MASK);
  me->mutable_irls_initialization()->set_num_hypotheses(50);
}

void ApplyPreset4(MotionAnalysisOptions* o) {
  ApplyLongClipPresetValues(o);
  RegionFlowComputationOptions* rfc = o->mutable_flow_options();
  rfc->set_min_inlier_threshold(4.0f);
  rfc->set_relative_inlier_threshold(0.2f);
  MotionEstimationOptions* me = o->mutable_motion_options();
  // Unlike preset 1, this one does not ask for descriptors through overlay detection.
  me->set_overlay_detection(false);
  me->set_prior_similarity_inlier_threshold(0.02f);
  me->set_irls_motion_magnitude_fraction(0.2f);
  auto* lfi = me->mutable_long_feature_initialization();
  lfi->set_min_length_percentile(0.975f);
  lfi->set_upweight_multiplier(50.0f);
  auto* tb = me->mutable_translation_bounds();
  tb->set_max_motion_magnitude_ratio(60.0f);
  tb->set_frac_max_motion_magnitude(0.25f);
  tb->set_max_motion_stdev(0.15f);
  auto* sb = me->mutable_similarity_bounds();
  sb->set_min_inlier_fraction(0.02f);
  sb->set_min_inliers(5.0f);
  sb->set_lower_scale(0.5f);
  sb->set_upper_scale(2.0f);
  sb->set_limit_rotation(0.5f);
  auto* hb = me->mutable_homography_bounds();
  hb->set_lower_scale(0.5f);
  hb->set_upper_scale(2.0f);
  hb->set_limit_rotation(0.5f);
  hb->set_limit_perspective(0.004f);
  hb->set_min_inlier_coverage(0.1f);
}

// True if the caller asks for descriptors or if a chosen estimation feature uses them. It must see
// the options after the preset is applied, because presets change the overlay flag, the policy and
// the spatial bias.
bool NeedsFeatureDescriptors(const MotionAnalysisOptions& options) {
  if (options.compute_feature_descriptors()) return true;
  const MotionEstimationOptions& me = options.motion_options();
  return me.overlay_detection() || me.mixture_homography_estimation() != 0 ||
         (me.estimation_policy() == MotionEstimationOptions::TEMPORAL_LONG_FEATURE_BIAS &&
          me.long_feature_bias_options().use_spatial_bias());
}

}  // namespace

// Works on a copy: the preset overwrites the caller's values, then the merge puts back the fields
// the caller had set. With PRESET_3, max_features becomes 240, but a caller who set 400 ends up
// with 400. A value outside the four presets writes nothing.
MotionAnalysisOptions ApplyAnalysisPreset(const MotionAnalysisOptions& options) {
  MotionAnalysisOptions result = options;
  const int preset = options.analysis_preset();
  // The range test relies on PRESET_1 to PRESET_4 having consecutive values. A further preset
  // needs this range extended as well as a case below.
  if (preset >= MotionAnalysisOptions::PRESET_1 && preset <= MotionAnalysisOptions::PRESET_4) {
    ApplyCommonPresetValues(&result);
  }
  switch (options.analysis_preset()) {
    case MotionAnalysisOptions::PRESET_1: ApplyPreset1(&result); break;
    case MotionAnalysisOptions::PRESET_2: ApplyPreset2(&result); break;
    case MotionAnalysisOptions::PRESET_3: ApplyPreset3(&result); break;
    case MotionAnalysisOptions::PRESET_4: ApplyPreset4(&result); break;
    default: break;
  }
  // A field the caller set explicitly wins over the preset.
  result.MergeFrom(options);
  return result;
}

// The parts are built from options_, to which the preset is already applied; using the raw
// `options` parameter here would lose the preset values.
MotionAnalysis::MotionAnalysis(const MotionAnalysisOptions& options, int frame_width,
                               int frame_height)
    : options_(ApplyAnalysisPreset(options)),
      frame_width_(frame_width),
      frame_height_(frame_height) {
  region_flow_computation_ = std::make_unique<RegionFlowComputation>(
      options_.flow_options(), frame_width_, frame_height_);
  motion_estimation_ = std::make_unique<MotionEstimation>(options_.motion_options(),
                                                          frame_width_, frame_height_);
  if (options_.compute_motion_saliency()) {
    const MotionSaliencyOptions& saliency = options_.saliency_options();
    motion_saliency_ =
        std::make_unique<MotionSaliency>(saliency, frame_width_, frame_height_);
    // overlap_size_ is the number of neighbour frames the temporal saliency steps get on each
    // side. It takes the larger need of the two steps; without saliency it keeps its initial
    // value.
    if (options_.salient_inlier_selection()) {
      overlap_size_ = std::max(overlap_size_, saliency.inlier_frame_radius());
    }
    if (options_.salient_temporal_filtering()) {
      // The product is truncated: a sigma of 3 gives 4.95 and so 4 frames.
      overlap_size_ = std::max(
          overlap_size_, static_cast<int>(saliency.filter_temporal_sigma() * 1.65f));
    }
  }
  compute_feature_descriptors_ = NeedsFeatureDescriptors(options_);
  if (compute_feature_descriptors_) {
    CHECK(RegionFlowComputationOptions::FORMAT_RGB == options_.flow_options().image_format())
        << "Feature descriptors only support RGB currently.";
    // Allocated now because AddFrameGeneric compares the type of each frame with it. Its pixels
    // mean nothing until the first frame has been copied in.
    prev_frame_.create(frame_height_, frame_width_, CV_8UC3);
  }
  std::vector<std::pair<std::string, TypeId>> tags = {
      TaggedType<RegionFlowFeatureList>(kFeatures), TaggedType<CameraMotion>(kMotion)};
  // Two saliency streams are needed: kSaliency keeps the points as detected, kOutputSaliency a
  // copy that the temporal steps may change and that is handed out.
  if (motion_saliency_ != nullptr) {
    tags.push_back(TaggedType<SalientPointFrame>(kSaliency));
    tags.push_back(TaggedType<SalientPointFrame>(kOutputSaliency));
  }
  // Twice the overlap, because the window holds the frames still waiting for later neighbours and,
  // before them, as many that were already handed out but serve as earlier neighbours.
  buffer_ = std::make_unique<StreamingBuffer>(tags, 2 * overlap_size_);
}

MotionAnalysis::~MotionAnalysis() = default;

// Passes an empty modifier and null pointers, so the generic method skips the external features,
// the rejection and the modification.
bool MotionAnalysis::AddFrame(const cv::Mat& frame, int64_t timestamp,
                              RegionFlowFeatureList* feature_list) {
  return AddFrameGeneric(frame, timestamp, Homography(), nullptr, nullptr, FeatureModifier(),
                         feature_list);
}

// A false return leaves buffer_ and frame_num_ as they were. The order of the later steps matters:
// external features join before the rejection and are filtered like the others, and `feature_list`
// is copied before modify_features runs, so the caller gets the unmodified list while the buffer
// keeps the modified one.
bool MotionAnalysis::AddFrameGeneric(const cv::Mat& frame, int64_t timestamp,
                                     const Homography& initial_transform,
                                     const Homography* rejection_transform,
                                     const RegionFlowFeatureList* external_features,
                                     const FeatureModifier& modify_features,
                                     RegionFlowFeatureList* feature_list) {
  ScopedTimeMeasurement timing(__FILE__, "MotionAnalysis::AddFrameGeneric");
  // Descriptors compare the frame with the stored previous RGB frame; any other frame type
  // would end the process inside the descriptor code, so it is refused here, before the
  // region flow sees it.
  if (compute_feature_descriptors_ && frame.type() != prev_frame_.type()) {
    LOG(ERROR) << "Feature descriptors need 3-channel 8-bit frames; frame refused.";
    return false;
  }
  if (!region_flow_computation_->AddImage(frame, timestamp, initial_transform)) {
    LOG(ERROR) << "Error while computing region flow.";
    return false;
  }
  // The first frame has no predecessor, and prev_frame_ holds no picture yet.
  const bool compute_match_descriptors = compute_feature_descriptors_ && frame_num_ >= 1;
  const TrackingOptions& tracking = options_.flow_options().tracking_options();
  int track_index_bound = 0;
  if (tracking.tracking_policy() == TrackingOptions::POLICY_MULTI_FRAME) {
    track_index_bound =
        std::min(options_.retrieve_track_index(), tracking.multi_frames_to_track() - 1);
  }
  // Early frames have fewer predecessors than the index may ask for, so it is also limited by the
  // frame count. With a bound of 3, frames 0 and 1 use index 0, frame 2 uses 1, and frame 4 and
  // later use 3.
  const int track_index = std::min(std::max(frame_num_ - 1, 0), track_index_bound);
  std::unique_ptr<RegionFlowFeatureList> features =
      region_flow_computation_->RetrieveRegionFlowFeatureList(
          track_index, compute_feature_descriptors_, compute_match_descriptors, &frame,
          compute_match_descriptors ? &prev_frame_ : nullptr);
  if (features == nullptr) {
    LOG(ERROR) << "Error retrieving feature list.";
    return false;
  }

  if (external_features != nullptr) {
    bool warned = false;
    for (const RegionFlowFeature& external : external_features->feature()) {
      RegionFlowFeature* added = features->add_feature();
      *added = external;
      // Negative ids are kept unchanged; an id of 5 would become 1048581.
      if (added->track_id() < 0) continue;
      // An id that would pass INT_MAX once shifted has no place in the external range.
      if (added->track_id() > std::numeric_limits<int>::max() - kExternalTrackIdOffset) {
        // The test above subtracts the offset from the limit because adding first could overflow,
        // which is undefined for int. The largest id that can still be shifted is 2146435071. One
        // warning per call stands for all such ids.
        if (!warned) {
          LOG(WARNING) << "External track id " << added->track_id()
                       << " is too large to be shifted; it becomes -1.";
          warned = true;
        }
        added->set_track_id(-1);
      } else {
        added->set_track_id(added->track_id() + kExternalTrackIdOffset);
      }
    }
  }

  if (rejection_transform != nullptr) {
    // A feature stays if its flow ends closer than this to the point where the transform maps its
    // start. If the transform maps a start to itself, a flow of (3, 4) has distance 5 and needs a
    // limit above 5.
    const float limit = options_.rejection_distance();
    auto* all = features->mutable_feature();
    int kept = 0;
    for (int i = 0; i < all->size(); ++i) {
      const RegionFlowFeature& f = all->Get(i);
      const Vector2_f mapped = HomographyAdapter::TransformPoint(*rejection_transform,
                                                                 {f.x(), f.y()});
      const float ex = mapped.x - (f.x() + f.dx());
      const float ey = mapped.y - (f.y() + f.dy());
      // A distance that is not a number fails this comparison, so such a feature is removed.
      if (std::sqrt(ex * ex + ey * ey) < limit) {
        // Swapping moves the kept features to the front in their old order and collects the
        // rejected ones at the end, where one call deletes them.
        if (kept != i) all->SwapElements(kept, i);
        ++kept;
      }
    }
    all->DeleteSubrange(kept, all->size() - kept);
  }

  // This copy has to come before AddItem, which takes over the list.
  if (feature_list != nullptr) *feature_list = *features;
  if (modify_features) modify_features(features.get());
  buffer_->AddItem(kFeatures, std::move(features));
  // Done only after the descriptors have been matched against the older frame. copyTo copies the
  // pixels, so the caller may reuse the memory of `frame`.
  if (compute_feature_descriptors_) frame.copyTo(prev_frame_);
  ++frame_num_;
  return true;
}

// Returns the number of frames handed out and appends them to the output vectors. `features` and
// `camera_motion` may be null; `saliency` must be given exactly when saliency is computed, but
// that is checked only once enough frames are present.
int MotionAnalysis::GetResults(bool flush,
                               std::vector<std::unique_ptr<RegionFlowFeatureList>>* features,
                               std::vector<std::unique_ptr<CameraMotion>>* camera_motion,
                               std::vector<std::unique_ptr<SalientPointFrame>>* saliency) {
  const int num_features = buffer_->ItemCount(kFeatures);
  // The first overlap_start_ items were processed by an earlier call and remain only as context.
  const int num_new_feature_lists = num_features - overlap_start_;
  CHECK(num_new_feature_lists >= 0);
  if (!flush && num_new_feature_lists < options_.clip_min_frames()) return 0;
  const bool compute_saliency = options_.compute_motion_saliency();
  CHECK_EQ(compute_saliency, saliency != nullptr)
      << "Computing saliency requires saliency output and vice versa";

  // False for a flush without new frames: estimation is skipped, and the frames held back earlier
  // still go out below.
  if (num_features > buffer_->ItemCount(kMotion)) {
    std::vector<RegionFlowFeatureList*> clip;
    clip.reserve(num_new_feature_lists);
    // The clip holds only the new lists. They stay owned by the buffer, and since the pointers are
    // mutable, changes made by the estimation remain in the buffered lists.
    for (int k = overlap_start_; k < num_features; ++k) {
      clip.push_back(buffer_->GetMutableItem<RegionFlowFeatureList>(kFeatures, k));
    }
    std::vector<CameraMotion> motions;
    motion_estimation_->EstimateClipMotions(options_.compute_feature_descriptors(), &clip,
                                            &motions);
    for (const CameraMotion& motion : motions) {
      buffer_->AddItem(kMotion, std::make_unique<CameraMotion>(motion));
    }
  }
  // The estimation has to deliver one motion per list; otherwise features and motions would no
  // longer match by index. The strings must equal the tag constants at the top.
  CHECK(buffer_->HaveEqualSize({"features", "motion"}));
  if (compute_saliency) ComputeSaliency();
  return OutputResults(flush, features, camera_motion, saliency);
}

// Detects points for the new frames only, then rebuilds the output copy for the whole window. It
// needs the motions of all buffered frames, so GetResults calls it after the estimation.
void MotionAnalysis::ComputeSaliency() {
  // The saliency stream must end exactly where the new frames begin, or points would be stored
  // under the wrong frame.
  CHECK(overlap_start_ == buffer_->ItemCount("saliency"));
  const MotionAnalysisOptions::ForegroundOptions& foreground = options_.foreground_options();
  const int num_features = buffer_->ItemCount(kFeatures);
  std::vector<float> weights;
  for (int k = overlap_start_; k < num_features; ++k) {
    const RegionFlowFeatureList& list = *buffer_->GetItem<RegionFlowFeatureList>(kFeatures, k);
    // Without scaling by camera motion a null pointer is passed, so ComputeForegroundWeights has
    // to accept one.
    const CameraMotion* motion = foreground.scale_by_camera_motion()
                                     ? buffer_->GetItem<CameraMotion>(kMotion, k)
                                     : nullptr;
    ComputeForegroundWeights(list, foreground.foreground_threshold(),
                             foreground.foreground_exponent(), motion, &weights);
    auto points = std::make_unique<SalientPointFrame>();
    motion_saliency_->DetectSalientPoints(list, &weights, points.get());
    buffer_->AddItem(kSaliency, std::move(points));
  }
  CHECK(buffer_->HaveEqualSize({"features", "motion", "saliency"}));

  // The temporal steps always start again from the unfiltered points of the whole window.
  buffer_->DropOldest(kOutputSaliency, buffer_->ItemCount(kOutputSaliency));
  // The whole window is copied, not just the new frames: frames held back by the last call now
  // have later neighbours, and steps applied to already filtered points would add up from call to
  // call.
  const int num_saliency = buffer_->ItemCount(kSaliency);
  for (int k = 0; k < num_saliency; ++k) {
    buffer_->AddItem(kOutputSaliency, std::make_unique<SalientPointFrame>(
                                          *buffer_->GetItem<SalientPointFrame>(kSaliency, k)));
  }
  // The pointers refer to the buffered copies, so selection and filtering work in place. Selection
  // comes first, and the filter sees its result.
  std::vector<SalientPointFrame*> frames =
      buffer_->GetMutableItemVector<SalientPointFrame>(kOutputSaliency);
  if (options_.salient_inlier_selection()) {
    motion_saliency_->SelectSupportedPoints(&frames, false);
  }
  if (options_.salient_temporal_filtering()) {
    motion_saliency_->FilterSalientPointsOverTime(&frames);
  }
}

// Hands out the frames whose later neighbours are known. With an overlap of 4 and 32 items, 28 go
// out: items 0 to 23 leave the buffer, 24 to 27 are copied because they are still needed as
// earlier neighbours, and 28 to 31 wait. With flush, all 32 are released.
int MotionAnalysis::OutputResults(
    bool flush, std::vector<std::unique_ptr<RegionFlowFeatureList>>* features,
    std::vector<std::unique_ptr<CameraMotion>>* camera_motion,
    std::vector<std::unique_ptr<SalientPointFrame>>* saliency) {
  const bool compute_saliency = options_.compute_motion_saliency();
  CHECK_EQ(compute_saliency, saliency != nullptr)
      << "Computing saliency requires saliency output and vice versa";
  CHECK(buffer_->HaveEqualSize({"features", "motion"}));
  // These items were handed out last time and kept only as context for ComputeSaliency, so they
  // may go only now that it has run. Dropping them from every tag keeps the indices aligned and
  // prevents handing them out twice.
  buffer_->DropOldestForTags(buffer_->ListTags(), prev_overlap_start_);
  prev_overlap_start_ = 0;

  const int largest = buffer_->LargestItemCount();
  // With no more items than the overlap nothing goes out yet: 3 items and an overlap of 4 give 0,
  // not -1.
  const int hand_out = std::max(0, largest - (flush ? 0 : overlap_size_));
  const int release_limit = std::max(0, hand_out - (flush ? 0 : overlap_size_));
  if (features != nullptr) features->reserve(features->size() + hand_out);
  if (camera_motion != nullptr) camera_motion->reserve(camera_motion->size() + hand_out);
  if (saliency != nullptr) saliency->reserve(saliency->size() + hand_out);

  for (int k = 0; k < hand_out; ++k) {
    std::unique_ptr<RegionFlowFeatureList> list;
    std::unique_ptr<CameraMotion> motion;
    // From here on `list` and `motion` belong to this loop in both branches; if the matching
    // output vector is null, they are destroyed at the end of the pass.
    if (k < release_limit) {
      list = buffer_->ReleaseItem<RegionFlowFeatureList>(kFeatures, k);
      motion = buffer_->ReleaseItem<CameraMotion>(kMotion, k);
    } else {
      list = std::make_unique<RegionFlowFeatureList>(
          *buffer_->GetItem<RegionFlowFeatureList>(kFeatures, k));
      motion = std::make_unique<CameraMotion>(*buffer_->GetItem<CameraMotion>(kMotion, k));
    }
    // Released even for frames whose features are only copied, since ComputeSaliency rebuilds this
    // stream from kSaliency on every call.
    if (compute_saliency) {
      saliency->push_back(buffer_->ReleaseItem<SalientPointFrame>(kOutputSaliency, k));
    }
    // Applied as the last step, after estimation and saliency have used the full flow. For a
    // copied frame the buffered list keeps that full flow.
    if (options_.output_residual_flow()) {
      std::vector<RegionFlowFeatureList*> one_list = {list.get()};
      CompensateFeatureFlow({*motion}, &one_list);
    }
    if (features != nullptr) features->push_back(std::move(list));
    if (camera_motion != nullptr) camera_motion->push_back(std::move(motion));
  }

  // The number of copied frames, 28 - 24 = 4 in the example above; the next call drops them first.
  // After a flush it is 0.
  prev_overlap_start_ = hand_out - release_limit;
  CHECK(prev_overlap_start_ >= 0);
  CHECK(buffer_->TruncateBuffer(flush));
  // Whatever the truncation left counts as processed, so the next call estimates only what is
  // added after it. This has to be read after TruncateBuffer.
  overlap_start_ = buffer_->LargestItemCount();
  return hand_out;
}

}  // namespace stabilization
}  // namespace video
