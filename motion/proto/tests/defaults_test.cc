// Every non-zero default of the motion schemas: read while the field is unset (has-bit
// clear), replaced by a parsed value, and restored by Clear. The expected values are the
// field tables', written here independently of the .proto files.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/wire_bytes.h"
#include "motion/proto/camera_motion.pb.h"
#include "motion/proto/flow_packager.pb.h"
#include "motion/proto/motion_analysis.pb.h"
#include "motion/proto/motion_estimation.pb.h"
#include "motion/proto/motion_models.pb.h"
#include "motion/proto/motion_saliency.pb.h"
#include "motion/proto/push_pull_filtering.pb.h"
#include "motion/proto/region_flow.pb.h"
#include "motion/proto/region_flow_computation.pb.h"
#include "motion/proto/tests/every_field_dumps.h"
#include "motion/proto/tone_estimation.pb.h"
#include "motion/proto/tone_models.pb.h"
#include "motion/proto/tracking.pb.h"

namespace motion_proto_test {
namespace {

using namespace ::video::stabilization;  // NOLINT: the table names every message.
using google::protobuf::MessageLite;
using ::proto_testing::Bytes;

// One row of a table that drives the first two tests below. Rows for different message types share
// one vector because each row reaches its message only through MessageLite and plain function
// pointers, and the two checks cast back to the concrete type themselves. A test takes a message
// made from default_instance, or from the dump of the same type name, and hands it to the checks
// of that same row. Passing a message of another type would make the cast inside the check
// undefined behaviour.
struct DefaultCase {
  // Points at a string literal such as "AffineModel.d", so the row owns nothing. It serves as the
  // label in failure messages, where the loop over the table would otherwise hide which field
  // failed.
  const char* field;
  // Stands for the row's message type: its type name is the key for finding the dump, and New() on
  // it gives an empty message of the same class. Keeping a function rather than a reference means
  // the default instance is fetched only when a test asks for it.
  const MessageLite& (*default_instance)();
  // Expects the field to read its default with its has-bit clear.
  void (*expect_default)(const MessageLite& message);
  // Expects the field to be present with another value than its default.
  void (*expect_set)(const MessageLite& message);
};

// Builds a row from a class, a field and the expected value. DEFAULT_CASE(AffineModel, d, 1.0f)
// gives the label "AffineModel.d" and calls has_d() and d(). The lambdas must stay without
// captures, since only such lambdas convert to the function pointers in DefaultCase, so the value
// has to be a constant that can be pasted into their bodies. EXPECT_EQ compares exactly: float
// fields need the f suffix, because 0.3f widened to double is not equal to 0.3. The static_cast
// has no run-time check and relies on the caller passing an M.
#define DEFAULT_CASE(M, f, value)                                                      \
  DefaultCase {                                                                        \
    #M "." #f, []() -> const MessageLite& { return M::default_instance(); },           \
        [](const MessageLite& m) {                                                     \
          const M& typed = static_cast<const M&>(m);                                   \
          EXPECT_FALSE(typed.has_##f()) << #M "." #f;                                  \
          EXPECT_EQ(typed.f(), value) << #M "." #f;                                    \
        },                                                                             \
        [](const MessageLite& m) {                                                     \
          const M& typed = static_cast<const M&>(m);                                   \
          EXPECT_TRUE(typed.has_##f()) << #M "." #f;                                   \
          EXPECT_NE(typed.f(), value) << #M "." #f;                                    \
        }                                                                              \
  }

// Hands out the one shared table. It is built on the first call and the same reference is returned
// afterwards, so both table-driven tests walk the same rows in the same order.
const std::vector<DefaultCase>& DefaultCases() {
  // The vector is allocated once and deliberately not deleted, which leaves no destructor to run
  // at program exit and keeps the returned reference valid until then. Rows are independent of
  // each other, so their order affects only the order of failures. A new non-zero default is
  // covered here only once it has its own row, with a literal of the field's type: 1u for the
  // unsigned version, an f suffix for floats, the enumerator for enums. Nested messages go by
  // their generated class names, joined with an underscore.
  static const std::vector<DefaultCase>* const kCases = new std::vector<DefaultCase>{
    DEFAULT_CASE(RegionFlowFeatureList, visual_consistency, -1.0f),
    DEFAULT_CASE(RegionFlowFeature, irls_weight, 1.0f),
    DEFAULT_CASE(RegionFlowFeature, track_id, -1),
    DEFAULT_CASE(SalientPoint, aux_1, 0.3f),
    DEFAULT_CASE(SalientPoint, aux_2, 0.3f),
    DEFAULT_CASE(SalientPoint, weight, 15.0f),
    DEFAULT_CASE(SalientPoint, aux_3, 0.3f),
    DEFAULT_CASE(SalientPoint, aux_4, 0.3f),
    DEFAULT_CASE(SalientPoint, point_type, SalientPoint::POINT_TYPE_1),
    DEFAULT_CASE(SimilarityModel, scale, 1.0f),
    DEFAULT_CASE(LinearSimilarityModel, a, 1.0f),
    DEFAULT_CASE(AffineModel, a, 1.0f),
    DEFAULT_CASE(AffineModel, d, 1.0f),
    DEFAULT_CASE(Homography, h_00, 1.0f),
    DEFAULT_CASE(Homography, h_11, 1.0f),
    DEFAULT_CASE(CameraMotion, rolling_shutter_motion_index, -1),
    DEFAULT_CASE(CameraMotion, overlay_domain, 10),
    DEFAULT_CASE(MotionBoxState, scale, 1.0f),
    DEFAULT_CASE(MotionBoxState, spatial_prior_grid_size, 10),
    DEFAULT_CASE(TrackStepOptions, irls_iterations, 5),
    DEFAULT_CASE(TrackStepOptions, spatial_sigma_floor, 0.15f),
    DEFAULT_CASE(TrackStepOptions, velocity_sigma_floor, 0.002f),
    DEFAULT_CASE(TrackStepOptions, velocity_sigma_scale, 0.3f),
    DEFAULT_CASE(TrackStepOptions, disparity_lower_bound, 0.008f),
    DEFAULT_CASE(TrackStepOptions, disparity_upper_bound, 0.016f),
    DEFAULT_CASE(TrackStepOptions, disparity_smoothing, 0.8f),
    DEFAULT_CASE(TrackStepOptions, param_9, 0.2f),
    DEFAULT_CASE(TrackStepOptions, motion_strength_low, 0.004f),
    DEFAULT_CASE(TrackStepOptions, motion_strength_high, 0.008f),
    DEFAULT_CASE(TrackStepOptions, center_pull_dead_zone, 0.1f),
    DEFAULT_CASE(TrackStepOptions, center_pull_rate, 0.3f),
    DEFAULT_CASE(TrackStepOptions, param_14, 0.4f),
    DEFAULT_CASE(TrackStepOptions, param_15, 0.5f),
    DEFAULT_CASE(TrackStepOptions, velocity_prior_scale, 0.7f),
    DEFAULT_CASE(TrackStepOptions, max_track_failures, 10),
    DEFAULT_CASE(TrackStepOptions, search_expansion_floor, 0.05f),
    DEFAULT_CASE(TrackStepOptions, inlier_score_lower_bound, 250.0f),
    DEFAULT_CASE(TrackStepOptions, inlier_score_upper_bound, 500.0f),
    DEFAULT_CASE(TrackStepOptions, param_21, 0.003f),
    DEFAULT_CASE(TrackStepOptions, kinetic_energy_decay, 0.98f),
    DEFAULT_CASE(TrackStepOptions, prior_weight_increase, 0.2f),
    DEFAULT_CASE(TrackStepOptions, speed_lower_bound, 0.001f),
    DEFAULT_CASE(TrackStepOptions, speed_upper_bound, 0.004f),
    DEFAULT_CASE(TrackStepOptions, record_inlier_scores, true),
    DEFAULT_CASE(TrackStepOptions, out_of_bound_min_velocity, 0.003f),
    DEFAULT_CASE(TrackStepOptions_IrlsInitialization, rounds, 50),
    DEFAULT_CASE(TrackStepOptions_IrlsInitialization, cutoff, 0.005f),
    DEFAULT_CASE(TrackStepOptions_CancelTrackingWithOcclusionOptions, min_continued_inlier_fraction, 0.4f),
    DEFAULT_CASE(TrackStepOptions_CancelTrackingWithOcclusionOptions, min_inlier_ratio, 0.1f),
    DEFAULT_CASE(TrackingData, frame_aspect, 1.0f),
    DEFAULT_CASE(TrackingContainer, version, 1u),
    DEFAULT_CASE(FlowPackagerOptions, domain_width, 256),
    DEFAULT_CASE(FlowPackagerOptions, domain_height, 192),
    DEFAULT_CASE(FlowPackagerOptions, param_4, true),
    DEFAULT_CASE(FlowPackagerOptions, param_5, 0.5f),
    DEFAULT_CASE(FlowPackagerOptions, binary_tracking_data_support, true),
    DEFAULT_CASE(TrackingOptions, multi_frames_to_track, 1),
    DEFAULT_CASE(TrackingOptions, max_features, 2000),
    DEFAULT_CASE(TrackingOptions, tracking_window_size, 10),
    DEFAULT_CASE(TrackingOptions, tracking_iterations, 10),
    DEFAULT_CASE(TrackingOptions, tracking_distance_fraction, 0.15f),
    DEFAULT_CASE(TrackingOptions, min_feature_distance, 7.0f),
    DEFAULT_CASE(TrackingOptions, adaptive_good_features_to_track, true),
    DEFAULT_CASE(TrackingOptions, block_size, 0.26f),
    DEFAULT_CASE(TrackingOptions, block_levels, 1),
    DEFAULT_CASE(TrackingOptions, synthetic_grid_spacing, 0.04f),
    DEFAULT_CASE(TrackingOptions, wide_baseline_match_ratio, 0.8f),
    DEFAULT_CASE(TrackingOptions, min_reuse_survival_fraction, 0.7f),
    DEFAULT_CASE(TrackingOptions, internal_tracking_direction, TrackingOptions::BACKWARD),
    DEFAULT_CASE(TrackingOptions, output_flow_direction, TrackingOptions::BACKWARD),
    DEFAULT_CASE(TrackingOptions, adapt_min_distance_to_downsampling, true),
    DEFAULT_CASE(TrackingOptions, extraction_levels, 1),
    DEFAULT_CASE(TrackingOptions, tracking_policy, TrackingOptions::POLICY_SINGLE_FRAME),
    DEFAULT_CASE(TrackingOptions, long_tracks_max_frames, 300),
    DEFAULT_CASE(TrackingOptions, corner_extraction_method, TrackingOptions::EXTRACTION_MIN_EIG_VAL),
    DEFAULT_CASE(TrackingOptions, klt_tracker_implementation, TrackingOptions::KLT_OPENCV),
    DEFAULT_CASE(TrackingOptions_MinEigValExtractionSettings, quality_level, 0.01f),
    DEFAULT_CASE(TrackingOptions_MinEigValExtractionSettings, min_response, 0.00008f),
    DEFAULT_CASE(TrackingOptions_HarrisExtractionSettings, quality_level, 0.00025f),
    DEFAULT_CASE(TrackingOptions_FastExtractionSettings, threshold, 10),
    DEFAULT_CASE(RegionFlowComputationOptions, min_block_inliers, 3),
    DEFAULT_CASE(RegionFlowComputationOptions, block_ransac_iterations, 15),
    DEFAULT_CASE(RegionFlowComputationOptions, min_inlier_threshold, 2.0f),
    DEFAULT_CASE(RegionFlowComputationOptions, flow_block_size, 0.25f),
    DEFAULT_CASE(RegionFlowComputationOptions, downsample_mode, RegionFlowComputationOptions::DOWNSAMPLE_NONE),
    DEFAULT_CASE(RegionFlowComputationOptions, downsampling_size, 256),
    DEFAULT_CASE(RegionFlowComputationOptions, min_feature_requirement, 20),
    DEFAULT_CASE(RegionFlowComputationOptions, min_feature_cover, 0.15f),
    DEFAULT_CASE(RegionFlowComputationOptions, downsample_factor, 2.0f),
    DEFAULT_CASE(RegionFlowComputationOptions, min_feature_cover_grid, 8),
    DEFAULT_CASE(RegionFlowComputationOptions, patch_descriptor_radius, 3),
    DEFAULT_CASE(RegionFlowComputationOptions, block_grid_shifts, 3),
    DEFAULT_CASE(RegionFlowComputationOptions, max_motion_fraction, 0.2f),
    DEFAULT_CASE(RegionFlowComputationOptions, flow_min_block_size, 100),
    DEFAULT_CASE(RegionFlowComputationOptions, corner_response_scale, 1500.0f),
    DEFAULT_CASE(RegionFlowComputationOptions, max_verification_distance, 0.5f),
    DEFAULT_CASE(RegionFlowComputationOptions, pre_blur_sigma, 0.8f),
    DEFAULT_CASE(RegionFlowComputationOptions, gain_patch_size_fraction, 0.3f),
    DEFAULT_CASE(RegionFlowComputationOptions, gain_patch_step_fraction, 0.1f),
    DEFAULT_CASE(RegionFlowComputationOptions, gain_bounds_preset, RegionFlowComputationOptions::GAIN_BOUNDS_AS_GIVEN),
    DEFAULT_CASE(RegionFlowComputationOptions, relative_inlier_threshold, 0.1f),
    DEFAULT_CASE(RegionFlowComputationOptions, max_clusters_per_cell, 2),
    DEFAULT_CASE(RegionFlowComputationOptions, min_cell_fill_fraction, 0.2f),
    DEFAULT_CASE(RegionFlowComputationOptions, gain_correction_multiple_hypotheses, true),
    DEFAULT_CASE(RegionFlowComputationOptions, gain_hypothesis_margin, 0.1f),
    DEFAULT_CASE(RegionFlowComputationOptions, irls_weight_mode, RegionFlowComputationOptions::IRLS_WEIGHT_INLIER_VOTES),
    DEFAULT_CASE(RegionFlowComputationOptions, feature_border_margin, 3),
    DEFAULT_CASE(RegionFlowComputationOptions, verify_long_features, true),
    DEFAULT_CASE(RegionFlowComputationOptions, max_patch_difference, 0.04f),
    DEFAULT_CASE(RegionFlowComputationOptions, long_track_motion_ratio, 5.0f),
    DEFAULT_CASE(RegionFlowComputationOptions, image_format, RegionFlowComputationOptions::FORMAT_RGB),
    DEFAULT_CASE(RegionFlowComputationOptions_DownSampleSchedule, downsample_factor_360p, 1.0f),
    DEFAULT_CASE(RegionFlowComputationOptions_DownSampleSchedule, downsample_factor_480p, 1.0f),
    DEFAULT_CASE(RegionFlowComputationOptions_DownSampleSchedule, downsample_factor_720p, 2.0f),
    DEFAULT_CASE(RegionFlowComputationOptions_DownSampleSchedule, downsample_factor_1080p, 2.0f),
    DEFAULT_CASE(RegionFlowComputationOptions_BlurScoreOptions, box_filter_size, 3),
    DEFAULT_CASE(RegionFlowComputationOptions_BlurScoreOptions, relative_threshold, 0.03f),
    DEFAULT_CASE(RegionFlowComputationOptions_BlurScoreOptions, absolute_threshold, 0.0001f),
    DEFAULT_CASE(RegionFlowComputationOptions_BlurScoreOptions, score_percentile, 0.85f),
    DEFAULT_CASE(RegionFlowComputationOptions_VisualConsistencyOptions, compute_consistency, true),
    DEFAULT_CASE(RegionFlowComputationOptions_VisualConsistencyOptions, tiny_image_dimension, 20),
    DEFAULT_CASE(MotionEstimationOptions, estimate_translation_irls, true),
    DEFAULT_CASE(MotionEstimationOptions, linear_similarity_estimation, MotionEstimationOptions::ESTIMATION_LS_IRLS),
    DEFAULT_CASE(MotionEstimationOptions, homography_estimation, MotionEstimationOptions::ESTIMATION_HOMOG_IRLS),
    DEFAULT_CASE(MotionEstimationOptions, homography_prior_similarity_mask, true),
    DEFAULT_CASE(MotionEstimationOptions, num_mixtures, 10),
    DEFAULT_CASE(MotionEstimationOptions, mixture_row_sigma, 0.1f),
    DEFAULT_CASE(MotionEstimationOptions, mixture_regularizer, 0.0001f),
    DEFAULT_CASE(MotionEstimationOptions, irls_rounds, 10),
    DEFAULT_CASE(MotionEstimationOptions, prior_similarity_inlier_threshold, 0.003f),
    DEFAULT_CASE(MotionEstimationOptions, label_empty_frames_as_valid, true),
    DEFAULT_CASE(MotionEstimationOptions, mixture_model_mode, MotionEstimationOptions::TRANSLATION_SKEW_ROTATION_VARY),
    DEFAULT_CASE(MotionEstimationOptions, weight_filter_grid_resolution, 0.05f),
    DEFAULT_CASE(MotionEstimationOptions, weight_filter_spatial_sigma, 0.01f),
    DEFAULT_CASE(MotionEstimationOptions, weight_filter_frames_per_chunk, 20),
    DEFAULT_CASE(MotionEstimationOptions, weight_filter_temporal_sigma, 5.0f),
    DEFAULT_CASE(MotionEstimationOptions, weight_filter_color_sigma, 30.0f),
    DEFAULT_CASE(MotionEstimationOptions, irls_motion_magnitude_fraction, 0.08f),
    DEFAULT_CASE(MotionEstimationOptions, overlay_analysis_chunk_size, 8),
    DEFAULT_CASE(MotionEstimationOptions, output_refined_irls_weights, true),
    DEFAULT_CASE(MotionEstimationOptions, strict_coverage_scale, 1.333f),
    DEFAULT_CASE(MotionEstimationOptions, mixture_regularizer_levels, 3.0f),
    DEFAULT_CASE(MotionEstimationOptions, mixture_regularizer_base, 2.2f),
    DEFAULT_CASE(MotionEstimationOptions, mixture_rs_analysis_level, 2),
    DEFAULT_CASE(MotionEstimationOptions, homography_irls_weight_initialization, MotionEstimationOptions::IRLS_WEIGHT_PERIMETER_GAUSSIAN),
    DEFAULT_CASE(MotionEstimationOptions, irls_use_l1_norm, true),
    DEFAULT_CASE(MotionEstimationOptions, weight_filter_reset_low_coverage_frames, true),
    DEFAULT_CASE(MotionEstimationOptions, weight_filter_min_coverage_fraction, 0.4f),
    DEFAULT_CASE(MotionEstimationOptions, irls_prior_min_alpha, 0.2f),
    DEFAULT_CASE(MotionEstimationOptions, coverage_grid_size, 10),
    DEFAULT_CASE(MotionEstimationOptions, use_exact_homography_estimation, true),
    DEFAULT_CASE(MotionEstimationOptions, use_highest_accuracy_for_normal_equations, true),
    DEFAULT_CASE(MotionEstimationOptions, estimation_policy, MotionEstimationOptions::INDEPENDENT_PARALLEL),
    DEFAULT_CASE(MotionEstimationOptions, feature_mask_size, 10),
    DEFAULT_CASE(MotionEstimationOptions, mixture_prior_magnitude_factor, 1.5f),
    DEFAULT_CASE(MotionEstimationOptions_TranslationBounds, min_features, 3),
    DEFAULT_CASE(MotionEstimationOptions_TranslationBounds, frac_max_motion_magnitude, 0.15f),
    DEFAULT_CASE(MotionEstimationOptions_TranslationBounds, max_motion_stdev, 0.065f),
    DEFAULT_CASE(MotionEstimationOptions_TranslationBounds, max_motion_stdev_threshold, 0.01f),
    DEFAULT_CASE(MotionEstimationOptions_TranslationBounds, max_motion_magnitude_ratio, 20.0f),
    DEFAULT_CASE(MotionEstimationOptions_SimilarityBounds, only_stable_input, true),
    DEFAULT_CASE(MotionEstimationOptions_SimilarityBounds, min_inlier_fraction, 0.2f),
    DEFAULT_CASE(MotionEstimationOptions_SimilarityBounds, min_inliers, 30.0f),
    DEFAULT_CASE(MotionEstimationOptions_SimilarityBounds, lower_scale, 0.8f),
    DEFAULT_CASE(MotionEstimationOptions_SimilarityBounds, upper_scale, 1.25f),
    DEFAULT_CASE(MotionEstimationOptions_SimilarityBounds, limit_rotation, 0.25f),
    DEFAULT_CASE(MotionEstimationOptions_SimilarityBounds, inlier_threshold, 4.0f),
    DEFAULT_CASE(MotionEstimationOptions_SimilarityBounds, strict_inlier_threshold, 0.5f),
    DEFAULT_CASE(MotionEstimationOptions_HomographyBounds, lower_scale, 0.8f),
    DEFAULT_CASE(MotionEstimationOptions_HomographyBounds, upper_scale, 1.25f),
    DEFAULT_CASE(MotionEstimationOptions_HomographyBounds, limit_rotation, 0.25f),
    DEFAULT_CASE(MotionEstimationOptions_HomographyBounds, limit_perspective, 0.0004f),
    DEFAULT_CASE(MotionEstimationOptions_HomographyBounds, registration_threshold, 0.1f),
    DEFAULT_CASE(MotionEstimationOptions_HomographyBounds, min_inlier_coverage, 0.3f),
    DEFAULT_CASE(MotionEstimationOptions_HomographyBounds, frac_inlier_threshold, 0.002f),
    DEFAULT_CASE(MotionEstimationOptions_MixtureHomographyBounds, min_inlier_coverage, 0.4f),
    DEFAULT_CASE(MotionEstimationOptions_MixtureHomographyBounds, max_adjacent_outlier_blocks, 5),
    DEFAULT_CASE(MotionEstimationOptions_MixtureHomographyBounds, max_adjacent_empty_blocks, 3),
    DEFAULT_CASE(MotionEstimationOptions_MixtureHomographyBounds, frac_inlier_threshold, 0.0025f),
    DEFAULT_CASE(MotionEstimationOptions_IrlsOutlierInitialization, num_hypotheses, 100),
    DEFAULT_CASE(MotionEstimationOptions_IrlsOutlierInitialization, inlier_radius, 0.003f),
    DEFAULT_CASE(MotionEstimationOptions_IrlsMaskOptions, mask_decay, 0.7f),
    DEFAULT_CASE(MotionEstimationOptions_IrlsMaskOptions, inlier_score, 0.4f),
    DEFAULT_CASE(MotionEstimationOptions_IrlsMaskOptions, base_score, 0.2f),
    DEFAULT_CASE(MotionEstimationOptions_IrlsMaskOptions, min_translation_norm, 0.002f),
    DEFAULT_CASE(MotionEstimationOptions_IrlsMaskOptions, translation_decay, 0.7f),
    DEFAULT_CASE(MotionEstimationOptions_IrlsMaskOptions, translation_decay_increment, 0.2f),
    DEFAULT_CASE(MotionEstimationOptions_JointTrackEstimationOptions, num_motion_models, 3),
    DEFAULT_CASE(MotionEstimationOptions_JointTrackEstimationOptions, motion_stride, 15),
    DEFAULT_CASE(MotionEstimationOptions_LongFeatureBiasOptions, max_bias_alpha, 0.98f),
    DEFAULT_CASE(MotionEstimationOptions_LongFeatureBiasOptions, min_bias_alpha, 0.7f),
    DEFAULT_CASE(MotionEstimationOptions_LongFeatureBiasOptions, num_irls_observations, 10),
    DEFAULT_CASE(MotionEstimationOptions_LongFeatureBiasOptions, max_irls_change_ratio, 10.0f),
    DEFAULT_CASE(MotionEstimationOptions_LongFeatureBiasOptions, inlier_irls_weight, 0.2f),
    DEFAULT_CASE(MotionEstimationOptions_LongFeatureBiasOptions, use_spatial_bias, true),
    DEFAULT_CASE(MotionEstimationOptions_LongFeatureBiasOptions, grid_size, 0.04f),
    DEFAULT_CASE(MotionEstimationOptions_LongFeatureBiasOptions, spatial_sigma, 0.02f),
    DEFAULT_CASE(MotionEstimationOptions_LongFeatureBiasOptions, color_sigma, 20.0f),
    DEFAULT_CASE(MotionEstimationOptions_LongFeatureBiasOptions, long_track_threshold, 30),
    DEFAULT_CASE(MotionEstimationOptions_LongFeatureBiasOptions, long_track_confidence_fraction, 0.25f),
    DEFAULT_CASE(MotionEstimationOptions_LongFeatureBiasOptions, long_track_confidence_sigma, 1.0f),
    DEFAULT_CASE(MotionEstimationOptions_LongFeatureBiasOptions, total_rounds, 1),
    DEFAULT_CASE(MotionEstimationOptions_LongFeatureInitialization, min_length_percentile, 0.95f),
    DEFAULT_CASE(MotionEstimationOptions_LongFeatureInitialization, upweight_multiplier, 5.0f),
    DEFAULT_CASE(MotionEstimationOptions_OverlayDetectionOptions, analysis_grid_size, 10),
    DEFAULT_CASE(MotionEstimationOptions_OverlayDetectionOptions, max_static_flow, 0.2f),
    DEFAULT_CASE(MotionEstimationOptions_OverlayDetectionOptions, max_static_flow_ratio, 0.2f),
    DEFAULT_CASE(MotionEstimationOptions_OverlayDetectionOptions, max_candidate_flow, 1.0f),
    DEFAULT_CASE(MotionEstimationOptions_OverlayDetectionOptions, min_texturedness, 0.1f),
    DEFAULT_CASE(MotionEstimationOptions_OverlayDetectionOptions, min_static_fraction, 0.3f),
    DEFAULT_CASE(MotionEstimationOptions_OverlayDetectionOptions, min_features_per_cell, 10.0f),
    DEFAULT_CASE(MotionEstimationOptions_ShotBoundaryOptions, degenerate_frame_consistency_threshold, 0.02f),
    DEFAULT_CASE(MotionEstimationOptions_ShotBoundaryOptions, consistency_threshold, 0.075f),
    DEFAULT_CASE(ToneEstimationOptions, param_3, 0.05f),
    DEFAULT_CASE(ToneEstimationOptions, param_4, 0.2f),
    DEFAULT_CASE(ToneEstimationOptions, param_5, 0.5f),
    DEFAULT_CASE(ToneEstimationOptions, param_6, 0.8f),
    DEFAULT_CASE(ToneEstimationOptions, param_7, 0.95f),
    DEFAULT_CASE(ToneEstimationOptions, param_8, 10),
    DEFAULT_CASE(ToneEstimationOptions, param_10, ToneEstimationOptions::MODE_1),
    DEFAULT_CASE(ToneEstimationOptions, param_11, 256),
    DEFAULT_CASE(ToneEstimationOptions, param_12, 2.0f),
    DEFAULT_CASE(ToneEstimationOptions_GainBiasBounds, min_inlier_fraction, 0.75f),
    DEFAULT_CASE(ToneEstimationOptions_GainBiasBounds, min_inlier_weight, 0.5f),
    DEFAULT_CASE(ToneEstimationOptions_GainBiasBounds, lower_gain, 0.75f),
    DEFAULT_CASE(ToneEstimationOptions_GainBiasBounds, upper_gain, 1.334f),
    DEFAULT_CASE(ToneEstimationOptions_GainBiasBounds, lower_bias, -0.2f),
    DEFAULT_CASE(ToneEstimationOptions_GainBiasBounds, upper_bias, 0.2f),
    DEFAULT_CASE(ToneMatchOptions, min_percentile, 0.01f),
    DEFAULT_CASE(ToneMatchOptions, max_percentile, 0.99f),
    DEFAULT_CASE(ToneMatchOptions, percentile_steps, 10),
    DEFAULT_CASE(ToneMatchOptions, patch_radius, 18),
    DEFAULT_CASE(ToneMatchOptions, max_clipped_fraction, 0.4f),
    DEFAULT_CASE(ClipMaskOptions, min_exposure, 0.02f),
    DEFAULT_CASE(ClipMaskOptions, max_exposure, 0.98f),
    DEFAULT_CASE(ClipMaskOptions, max_clipped_channels, 1),
    DEFAULT_CASE(ClipMaskOptions, clip_mask_diameter, 5),
    DEFAULT_CASE(PatchToneMatch, irls_weight, 1.0f),
    DEFAULT_CASE(GainBiasModel, gain_c1, 1.0f),
    DEFAULT_CASE(GainBiasModel, gain_c2, 1.0f),
    DEFAULT_CASE(GainBiasModel, gain_c3, 1.0f),
    DEFAULT_CASE(AffineToneModel, g_00, 1.0f),
    DEFAULT_CASE(AffineToneModel, g_11, 1.0f),
    DEFAULT_CASE(AffineToneModel, g_22, 1.0f),
    DEFAULT_CASE(MotionAnalysisOptions, clip_min_frames, 16),
    DEFAULT_CASE(MotionAnalysisOptions, salient_inlier_selection, true),
    DEFAULT_CASE(MotionAnalysisOptions, salient_temporal_filtering, true),
    DEFAULT_CASE(MotionAnalysisOptions, rejection_distance, 20.0f),
    DEFAULT_CASE(MotionAnalysisOptions_VisualizationOptions, param_1, true),
    DEFAULT_CASE(MotionAnalysisOptions_VisualizationOptions, param_5, 4),
    DEFAULT_CASE(MotionAnalysisOptions_VisualizationOptions, param_6, true),
    DEFAULT_CASE(MotionAnalysisOptions_ForegroundOptions, foreground_threshold, 0.5f),
    DEFAULT_CASE(MotionAnalysisOptions_ForegroundOptions, foreground_exponent, 1.0f),
    DEFAULT_CASE(MotionAnalysisOptions_ForegroundOptions, scale_by_camera_motion, true),
    DEFAULT_CASE(MotionSaliencyOptions, point_aux_1, 0.3f),
    DEFAULT_CASE(MotionSaliencyOptions, point_aux_2, 0.3f),
    DEFAULT_CASE(MotionSaliencyOptions, salient_weight_scale, 20.0f),
    DEFAULT_CASE(MotionSaliencyOptions, param_4, 5),
    DEFAULT_CASE(MotionSaliencyOptions, inlier_frame_radius, 5),
    DEFAULT_CASE(MotionSaliencyOptions, inlier_spatial_radius, 0.2f),
    DEFAULT_CASE(MotionSaliencyOptions, inlier_min_support, 4),
    DEFAULT_CASE(MotionSaliencyOptions, min_mode_weight, 10.0f),
    DEFAULT_CASE(MotionSaliencyOptions, max_salient_points, 3),
    DEFAULT_CASE(MotionSaliencyOptions, mode_bandwidth, 0.1f),
    DEFAULT_CASE(MotionSaliencyOptions, filter_spatial_sigma, 0.05f),
    DEFAULT_CASE(MotionSaliencyOptions, filter_temporal_sigma, 5.0f),
    DEFAULT_CASE(MotionSaliencyOptions, point_aux_3, 0.3f),
    DEFAULT_CASE(MotionSaliencyOptions, point_aux_4, 0.3f),
    DEFAULT_CASE(PushPullOptions, param_1, 20.0f),
    DEFAULT_CASE(PushPullOptions, param_3, 8.0f),
    DEFAULT_CASE(PushPullOptions, param_4, 8.0f),
    DEFAULT_CASE(PushPullOptions, param_5, 0.7f),
    DEFAULT_CASE(PushPullOptions, param_6, 0.9f),
  };
  // Returns a reference to the long-lived vector, so callers iterate over it without copying the
  // rows.
  return *kCases;
}

// Turns a row into a message filled from the dump of its type, which the caller then owns. A type
// without a dump is recorded as a test failure and gives null, so callers must check the result
// before using it. The message comes from the dump's own factory, and its class matches the row's
// because the dump was looked up by the row's type name.
std::unique_ptr<MessageLite> ParsedEveryFieldDump(const DefaultCase& c) {
  // The lookup key is the full protobuf type name, package included, and not the short label in
  // c.field. Rows of the same message type therefore share one dump: both AffineModel rows, a and
  // d, read theirs from the same bytes.
  const EveryFieldDump* dump = FindEveryFieldDump(c.default_instance().GetTypeName());
  // An ASSERT cannot be used here, since it returns without a value and this function returns a
  // pointer. EXPECT records the failure under the field's label and carries on, so the explicit
  // null check on the next line is what prevents the dereference below.
  EXPECT_NE(dump, nullptr) << c.field;
  if (dump == nullptr) return nullptr;
  // A new message is made on each call, so clearing it for one row leaves nothing behind for the
  // next row of the same type.
  std::unique_ptr<MessageLite> message = dump->make();
  // The partial parse does not reject a message for missing required fields, so the result
  // reflects only whether the bytes could be decoded. A failure is recorded but the message is
  // still returned, and the caller's checks then run on whatever was read before the error.
  EXPECT_TRUE(message->ParsePartialFromString(Bytes(dump->hex))) << c.field;
  return message;
}

// Covers the two ways to meet an unset field without any parsing: through the shared default
// instance and through a newly created message. The checks are EXPECTs, so a wrong row does not
// stop the loop and one run reports all the rows that disagree.
TEST(MotionDefaultsTest, AFreshMessageAndTheDefaultInstanceReadEveryDefault) {
  for (const DefaultCase& c : DefaultCases()) {
    // Here the has-bit check matters as much as the value: the default instance must yield the
    // default without claiming that the field is present.
    c.expect_default(c.default_instance());
    // New() returns a raw heap pointer that belongs to the caller, hence the unique_ptr. The
    // object has the same concrete class as the default instance, which is what the cast in
    // expect_default needs.
    std::unique_ptr<MessageLite> fresh(c.default_instance().New());
    c.expect_default(*fresh);
  }
}

// Takes each field through default, parsed value and default again. The message is parsed afresh
// for each row, even where several rows share a type, because the Clear at the end of one pass
// would leave nothing set for the next.
TEST(MotionDefaultsTest, AParsedValueReplacesTheDefaultAndClearRestoresIt) {
  for (const DefaultCase& c : DefaultCases()) {
    std::unique_ptr<MessageLite> message = ParsedEveryFieldDump(c);
    // The helper has already recorded the failure under this row's label, so skipping is enough:
    // the remaining rows still run and the test as a whole still fails.
    if (message == nullptr) continue;
    // This has to come before Clear. It demands presence and a value other than the default,
    // because a dump carrying the default itself would make the later check pass even if Clear
    // left the stored value alone. For TrackStepOptions.rounds-like fields with default 50, for
    // example, the dump must hold some number other than 50.
    c.expect_set(*message);
    message->Clear();
    // The same check as for a fresh message: a cleared message has to be indistinguishable from a
    // new one for this field, in value and in presence. Resetting a field such as track_id to 0
    // instead of -1 would fail here.
    c.expect_default(*message);
    // Looks beyond the row's own field. A size of zero means that no other present field, repeated
    // element or retained unknown field from the dump survived Clear, as any of them would add
    // bytes.
    EXPECT_EQ(message->ByteSizeLong(), 0u) << c.field;
  }
}

// Clear keeps sub-messages it allocated, cleared, and drops their presence.
TEST(MotionDefaultsTest, ClearKeepsNestedOptionsAllocatedButCleared) {
  // The message lives on the stack and owns the sub-messages it allocates. The raw pointers taken
  // below are therefore valid only as long as this object is, and must not be deleted.
  TrackStepOptions options;
  // The mutable accessor allocates the sub-message, marks it present and returns its address. The
  // address is kept so that it can be compared after Clear.
  TrackStepOptions_IrlsInitialization* irls = options.mutable_irls_initialization();
  // Any value other than the default of 50 would do: it makes the reset visible when the field is
  // read back through the same pointer.
  irls->set_rounds(7);
  TrackStepOptions_CancelTrackingWithOcclusionOptions* occlusion =
      options.mutable_cancel_tracking_with_occlusion_options();
  // The field reads false when unset, so true is the value that shows whether Clear reached into
  // this sub-message.
  occlusion->set_activated(true);
  // Set against its default of true. After Clear the field must read true again, which tells
  // restoring the default apart from merely zeroing the storage.
  options.set_record_inlier_scores(false);

  // Clears the nested messages in place. Nothing is freed here, which is what lets irls and
  // occlusion be read afterwards.
  options.Clear();
  // Presence has to be checked before the mutable accessors are called again below, since those
  // calls set the has-bits and would make these two expectations fail.
  EXPECT_FALSE(options.has_irls_initialization());
  EXPECT_FALSE(options.has_cancel_tracking_with_occlusion_options());
  EXPECT_TRUE(options.record_inlier_scores());
  // Getting the same address back shows that the cleared object is reused rather than replaced by
  // a new allocation. The call also makes the sub-message present again, but sets none of its
  // fields.
  EXPECT_EQ(options.mutable_irls_initialization(), irls);
  EXPECT_EQ(options.mutable_cancel_tracking_with_occlusion_options(), occlusion);
  // Read through the pointer taken before Clear: the 7 stored earlier is gone and the nested
  // type's own default of 50 is back, not 0. The has-bit check that follows shows that 50 is a
  // default being read and not a stored value.
  EXPECT_EQ(irls->rounds(), 50);
  EXPECT_FALSE(irls->has_rounds());
  EXPECT_FALSE(occlusion->activated());
}

// An unset sub-message reads as the default instance of its type, with that type's
// defaults, and reading it does not make it present.
TEST(MotionDefaultsTest, UnsetSubMessagesReadTheirTypesDefaults) {
  // Nothing is set on this message, so whatever the accessors return below comes from defaults
  // alone.
  TrackingData data;
  // The two diagonal entries default to 1 and the off-diagonal h_01 to 0. Reading both kinds shows
  // that the values come from Homography's own defaults and not from zeroed memory.
  EXPECT_FLOAT_EQ(data.camera_homography().h_00(), 1.0f);
  EXPECT_FLOAT_EQ(data.camera_homography().h_11(), 1.0f);
  EXPECT_FLOAT_EQ(data.camera_homography().h_01(), 0.0f);
  // Compares addresses, not contents: the getter of an unset sub-message returns a reference to
  // the one shared default instance, so reading allocates nothing. Code that holds such a
  // reference sees the shared object, and does not see a sub-message created later by the mutable
  // accessor.
  EXPECT_EQ(&data.camera_homography(), &Homography::default_instance());
  // Checked after the reads on purpose, since it is they that must not have set the has-bit.
  EXPECT_FALSE(data.has_camera_homography());

  // The same rule across several levels of nesting, where each accessor in a chain may land on a
  // default instance and the next one continues from there.
  MotionAnalysisOptions analysis;
  EXPECT_FALSE(analysis.has_flow_options());
  EXPECT_FALSE(analysis.has_motion_options());
  EXPECT_FALSE(analysis.has_saliency_options());
  // Two unset levels are crossed here: flow_options() gives the default instance of its type,
  // whose tracking_options() is unset as well and gives another. No null check is needed at any
  // step of such a chain.
  EXPECT_EQ(analysis.flow_options().tracking_options().tracking_policy(),
            TrackingOptions::POLICY_SINGLE_FRAME);
  EXPECT_EQ(analysis.flow_options().downsample_schedule().downsample_factor_720p(), 2.0f);
  // The value tells two similar types apart: the plain homography bounds default to 0.002f, while
  // the mixture homography bounds have 0.0025f for a field of the same name.
  EXPECT_EQ(analysis.motion_options().homography_bounds().frac_inlier_threshold(), 0.002f);
  EXPECT_TRUE(analysis.motion_options().similarity_bounds().only_stable_input());
  EXPECT_EQ(analysis.saliency_options().salient_weight_scale(), 20.0f);
  EXPECT_EQ(analysis.flow_options().tracking_options().min_eig_val_settings().min_response(), 0.00008f);
  // One check for all the chained reads above: had any of them made a sub-message present, its tag
  // and length would add at least two bytes.
  EXPECT_EQ(analysis.ByteSizeLong(), 0u);

  // Asking for a sub-message mutably makes it present, empty.
  analysis.mutable_flow_options();
  // No field inside flow_options has been set, so presence here comes from the mutable call alone.
  // Code that only wants to read should use the const accessor, or it changes what is serialized.
  EXPECT_TRUE(analysis.has_flow_options());
  // 0a is field number 1 with the length-delimited wire type, since 1 * 8 + 2 = 10, and 00 is the
  // length of an empty message. An empty but present sub-message thus costs two bytes, where an
  // unset one costs none.
  EXPECT_EQ(proto_testing::Hex(analysis.SerializeAsString()), "0a 00");
}

}  // namespace
}  // namespace motion_proto_test

#undef DEFAULT_CASE
