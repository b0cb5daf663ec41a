// MotionEstimation: camera motion of a clip from its region flow. For every frame's
// RegionFlowFeatureList it fits, stage by stage, a ladder of parametric models by
// iteratively reweighted least squares (average magnitude, translation, linear similarity,
// affine, homography, mixtures of homographies), tests every new model for stability and
// downgrades frames whose model cannot be trusted; it can also detect burned-in overlays,
// smooth the IRLS weights across frames and mark shot boundaries.
//
// One estimator is built per clip configuration and reused for every clip; it keeps state
// across calls (IRLS mask, long-feature bias records). An estimator is used by one thread at
// a time; per-frame work of one call is spread over the motion library's worker pool and the
// calling thread blocks until it is done. Contract violations (bad option combinations,
// null outputs, size mismatches) end the process through CHECK / LOG(FATAL); per-frame
// failures are ordinary results recorded in the CameraMotion's type and flags.
#ifndef MOTION_MOTION_ESTIMATION_H_
#define MOTION_MOTION_ESTIMATION_H_

#include <Eigen/Core>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/commandlineflags.h"
#include "motion/motion_models.h"
#include "motion/proto/camera_motion.pb.h"
#include "motion/proto/motion_estimation.pb.h"
#include "motion/proto/region_flow.pb.h"
#include "motion/region_flow.h"

namespace cv {
class Mat;
}

namespace video {
namespace stabilization {

// A free-text string setting of the motion-estimation code, empty by default. Nothing in the
// camera build reads it.
BASE_DECLARE_string(motion_estimation_note);

// Index of an estimation stage; also the per-frame dispatch key and the long-feature bias
// slot (mixtures use slot 5 + level).
enum MotionType {
  MODEL_AVERAGE_MAGNITUDE = 0,
  MODEL_TRANSLATION = 1,
  MODEL_LINEAR_SIMILARITY = 2,
  MODEL_AFFINE = 3,
  MODEL_HOMOGRAPHY = 4,
  MODEL_MIXTURE_HOMOGRAPHY = 5,
  MODEL_NUM_VALUES = 16,
};

class MotionEstimation;

// Fatal when `count` (a feature count) differs from `size` (a vector's size), with the
// comparison text `text` and both values, as a CHECK_EQ writes them; spelled out because a
// signed count and an unsigned size cannot meet in CHECK_EQ without a cast in the text.
void CheckCountEqualsSize(int count, size_t size, const char* text);

// Per-stage options handed to every worker.
struct EstimateModelOptions {
  float mixture_regularizer = 0;
  float mixture_inlier_scale = 0;
  int mixture_level = 0;
  bool check_model_stability = false;
  bool estimate_linear_similarity = false;
};

// The prior a fit blends its reweighting toward: one alpha per IRLS iteration, one prior
// weight per feature.
struct PriorFeatureWeights {
  PriorFeatureWeights() = default;
  PriorFeatureWeights(int num_iterations, int num_features)
      : alphas(num_iterations, 1.0f), priors(num_features, 1.0f) {}

  // Usable for a fit of `num_iterations` iterations over `num_features` features.
  bool HasCorrectDimension(int num_iterations, int num_features) const {
    return static_cast<int>(alphas.size()) == num_iterations &&
           static_cast<int>(priors.size()) == num_features;
  }
  bool HasNonZeroAlpha() const {
    for (float a : alphas) {
      if (a > 0) return true;
    }
    return false;
  }

  std::vector<float> alphas;
  std::vector<float> priors;
  bool use_full_prior = false;
  // The priors already carry long-feature bias values (multiplied, not replaced).
  bool bias_prior = false;
};

// Temporal IRLS mask of policy TEMPORAL_IRLS_MASK: a grid of where earlier frames found
// inliers and a smoothed translation, carried from frame to frame.
class IrlsMaskState {
 public:
  IrlsMaskState(const MotionEstimationOptions::IrlsMaskOptions& options, int mask_size,
                int frame_width, int frame_height);

  // Current grid all 1, smoothed translation forgotten.
  void Reset();
  // Next grid = mask_decay × current grid.
  void DecayMask();
  // Next grid[bin] = min(1, next grid[bin] + inlier_score × weight).
  void AddInlier(int bin, float weight);
  void SwapMask() { current_.swap(next_); }
  float CurrentMask(int bin) const { return current_[bin]; }
  // Scales motion_prior (one per feature) by how well each flow agrees with the smoothed
  // translation; all 1 while the translation is not yet trusted (blend weight < 0.5).
  void ApplyTranslationPrior(const RegionFlowFeatureList& features,
                             std::vector<float>* motion_prior) const;
  // Exponential smoothing of the mask translation with a memory that grows to
  // translation_decay.
  void SmoothTranslation(float dx, float dy);

  const MotionEstimationOptions::IrlsMaskOptions& options() const { return options_; }
  float translation_x() const { return translation_x_; }
  float translation_y() const { return translation_y_; }
  float translation_blend() const { return translation_blend_; }
  void set_translation_blend(float blend) { translation_blend_ = blend; }

 private:
  MotionEstimationOptions::IrlsMaskOptions options_;
  float translation_x_ = 0;
  float translation_y_ = 0;
  float translation_blend_ = 0;
  std::vector<float> current_;
  std::vector<float> next_;
};

// Scratch of the coverage statistics and mixture fits of one worker: a grid of cells over
// the normalized domain holding the IRLS weights of their features, and the importance of
// every cell. Copying makes an independent deep copy.
class MotionEstimationThreadStorage {
 public:
  // max_feature_guess < 0: no count known (capacity for 6000 features).
  MotionEstimationThreadStorage(const MotionEstimation& estimation, int max_feature_guess);

  int GridSize() const { return grid_size_; }
  std::vector<std::vector<float>>* GridCells() { return &grid_cells_; }
  const std::vector<float>& GridCellWeights() const { return grid_cell_weights_; }
  // Empties every cell, keeping its capacity.
  void ClearGridCells();

 private:
  int grid_size_;
  std::vector<std::vector<float>> grid_cells_;
  RegionFlowFeatureList cell_centres_;
  std::vector<float> grid_cell_weights_;
};

// The frames of one estimated model track with the weight inputs and priors of its stages.
struct SingleTrackClipData {
  SingleTrackClipData() = default;
  SingleTrackClipData(const SingleTrackClipData&) = delete;
  SingleTrackClipData& operator=(const SingleTrackClipData&) = delete;

  int num_frames() const { return feature_lists == nullptr ? 0 : static_cast<int>(feature_lists->size());
  }
  // Sizes the weight inputs (uniform true, full prior false) and, when asked, a backup.
  void AllocateIrlsWeightStorage(bool with_backup);
  // Fatal unless every per-frame vector matches the lists.
  void CheckInitialization() const;

  std::vector<RegionFlowFeatureList*>* feature_lists = nullptr;
  std::vector<CameraMotion>* camera_motions = nullptr;
  std::vector<PriorFeatureWeights> prior_weights;
  IrlsMaskState* irls_mask = nullptr;
  std::vector<std::vector<float>> irls_weight_input;
  std::vector<bool> uniform_weight_input;
  std::vector<bool> use_full_prior_input;
  std::vector<std::vector<float>> homog_irls_weight_input;
  std::vector<std::vector<float>>* irls_weight_backup = nullptr;

  // Storage of clip data that do not refer to the caller's lists.
  std::vector<std::unique_ptr<RegionFlowFeatureList>> own_lists;
  std::vector<RegionFlowFeatureList*> own_list_pointers;
  std::vector<CameraMotion> own_motions;
  std::vector<std::vector<float>> own_backup;
};

class MotionEstimation {
 public:
  MotionEstimation(const MotionEstimationOptions& options, int frame_width, int frame_height);
  virtual ~MotionEstimation();
  MotionEstimation(const MotionEstimation&) = delete;
  MotionEstimation& operator=(const MotionEstimation&) = delete;

  // Validates and installs options; fatal for refused combinations.
  void InitializeWithOptions(const MotionEstimationOptions& options);

  // The camera motion of every list (pixel coordinates in and out; the lists' IRLS weights
  // are rewritten). camera_motions receives exactly one motion per list.
  virtual void EstimateClipMotions(bool filter_irls_weights,
                                   std::vector<RegionFlowFeatureList*>* feature_lists,
                                   std::vector<CameraMotion>* camera_motions);

  // One frame; both intensity frames must be null.
  virtual void EstimateMotion(const RegionFlowFrame& region_flow_frame,
                              const cv::Mat* intensity_frame,
                              const cv::Mat* prev_intensity_frame, CameraMotion* camera_motion);

  // The staged estimation over lists already in normalized coordinates.
  void EstimateMotions(bool irls_weights_preinitialized,
                       std::vector<RegionFlowFeatureList*>* feature_lists,
                       std::vector<CameraMotion>* camera_motions);

  // Identity models for every estimated kind, type INVALID.
  void ResetMotionModels(const MotionEstimationOptions& options,
                         CameraMotion* camera_motion) const;

  // One stage over the clip data; false when the stage is disabled or no clip data given.
  bool EstimateMotionModels(MotionType type, int max_unstable_type,
                            const EstimateModelOptions& model_options,
                            const MotionEstimationThreadStorage* thread_storage,
                            std::vector<SingleTrackClipData>* clip_datas);

  void ProjectMotionsDown(MotionType type, std::vector<CameraMotion>* camera_motions) const;

  // The affine model of one least-squares fit of `features` (pixel coordinates) with their
  // weights.
  static AffineModel EstimateAffineModelFromList(const RegionFlowFeatureList& features,
                                                 int frame_width, int frame_height);

  // Rounds and iterations per round of a stage of `irls_iterations` iterations.
  void DetermineRounds(int irls_iterations, int* total_rounds, int* irls_per_round) const;
  int IRLSRoundsForType(MotionType type) const;

  // --- Linear systems (normalized coordinates). ---
  static LinearSimilarityModel SolveLinearSimilarityNormalEquations(
      const RegionFlowFeatureList& features, Eigen::Matrix<float, 4, 4>* matrix,
      Eigen::Matrix<float, 4, 1>* rhs, Eigen::Matrix<float, 4, 1>* solution,
      bool* success = nullptr);
  static LinearSimilarityModel SolveLinearSimilarityNormalEquations(
      const RegionFlowFeatureList& features, Eigen::Matrix<double, 4, 4>* matrix,
      Eigen::Matrix<double, 4, 1>* rhs, Eigen::Matrix<double, 4, 1>* solution,
      bool* success = nullptr);
  static bool SolveHomographyDirect(const RegionFlowFeatureList& features,
                                    const Homography* prior, float perspective_regularizer,
                                    Eigen::MatrixXf* matrix, Eigen::MatrixXf* solution);
  static Homography SolveHomographyNormalEquations(
      const RegionFlowFeatureList& features, const Homography* prior,
      float perspective_regularizer, Eigen::Matrix<double, 8, 8>* matrix,
      Eigen::Matrix<double, 8, 1>* rhs, Eigen::Matrix<double, 8, 1>* solution,
      bool* success = nullptr);
  static Homography SolveHomographyNormalEquations(
      const RegionFlowFeatureList& features, const Homography* prior,
      float perspective_regularizer, Eigen::Matrix<float, 8, 8>* matrix,
      Eigen::Matrix<float, 8, 1>* rhs, Eigen::Matrix<float, 8, 1>* solution,
      bool* success = nullptr);

  // --- Single-model IRLS fits of one frame (normalized list, motion in pixels). ---
  void EstimateTranslationModelIRLS(int irls_rounds, bool last_round,
                                    RegionFlowFeatureList* features,
                                    const PriorFeatureWeights* prior,
                                    CameraMotion* camera_motion) const;
  bool EstimateLinearSimilarityModelIRLS(int irls_rounds, bool last_round,
                                         RegionFlowFeatureList* features,
                                         const PriorFeatureWeights* prior,
                                         CameraMotion* camera_motion) const;
  bool EstimateAffineModelIRLS(int irls_rounds, RegionFlowFeatureList* features,
                               CameraMotion* camera_motion) const;
  bool EstimateHomographyIRLS(int irls_rounds, bool last_round,
                              const PriorFeatureWeights* prior,
                              MotionEstimationThreadStorage* thread_storage,
                              RegionFlowFeatureList* features,
                              CameraMotion* camera_motion) const;
  bool EstimateMixtureHomographyIRLS(int irls_rounds, bool last_round, float regularizer,
                                     int mixture_level, const PriorFeatureWeights* prior,
                                     MotionEstimationThreadStorage* thread_storage,
                                     RegionFlowFeatureList* features,
                                     CameraMotion* camera_motion) const;
  // One level of the mixture IRLS; the output is in pixel coordinates.
  bool EstimateMixtureHomographySystem(int irls_rounds, float regularizer,
                                       const PriorFeatureWeights* prior,
                                       RegionFlowFeatureList* features,
                                       MixtureHomography* mixture) const;
  // The per-frame step of the IRLS invoker.
  void EstimateFrameModel(MotionType type, int irls_rounds, bool last_round,
                          int max_unstable_type, const EstimateModelOptions& model_options,
                          const std::vector<PriorFeatureWeights>* prior_weights, int frame,
                          MotionEstimationThreadStorage* thread_storage,
                          RegionFlowFeatureList* features, CameraMotion* camera_motion) const;

  // 0.00125 / p for p = normalized magnitude × fraction above 0.00125, else 1.
  float IrlsScaleForMagnitude(float average_magnitude, float fraction) const;

  // --- Inlier statistics. ---
  void CountSimilarityInliers(const RegionFlowFeatureList& features, int* num_inliers,
                              int* num_strict_inliers) const;
  float GridInlierCoverage(const RegionFlowFeatureList& features, float inverse_threshold,
                           MotionEstimationThreadStorage* thread_storage) const;
  // The median weight of every coverage cell that GridInlierCoverage scores (NaN for a cell
  // without a scored median), and the coverage those medians give for one threshold.
  void GridCellMedians(const RegionFlowFeatureList& features,
                       MotionEstimationThreadStorage* thread_storage,
                       std::vector<float>* medians) const;
  static float CoverageFromMedians(const std::vector<float>& medians, float inverse_threshold,
                                   const MotionEstimationThreadStorage& storage);
  void MixtureInlierCoverage(const RegionFlowFeatureList& features, float inverse_threshold,
                             int texture_mode, CameraMotion* camera_motion) const;
  void EstimateAverageMotionMagnitude(const RegionFlowFeatureList& features,
                                      CameraMotion* camera_motion) const;
  // Logistic score: 0.5 at 1.375 t, 0.9 at 1.75 t.
  static float InlierScore(float inverse_threshold, float value);

  // --- Weight initialization. ---
  void FilterIrlsWeightsByTrack(SingleTrackClipData* clip_data) const;
  void FeatureDensityIrlsWeights(const RegionFlowFeatureList& features,
                                 std::vector<float>* irls_weights) const;
  void HomographyIrlsCenterWeights(const RegionFlowFeatureList& features,
                                   std::vector<float>* weights) const;
  void LongFeatureInitialization(const RegionFlowFeatureList& features,
                                 const std::vector<int>& track_lengths,
                                 const std::vector<float>& track_length_importance,
                                 std::vector<float>* irls_weights) const;
  // The IRLS initialization of frames [begin, end) of a clip data before a stage.
  void InitializeIrlsFrames(MotionType type, int max_unstable_type,
                            const EstimateModelOptions& model_options, int begin, int end,
                            SingleTrackClipData* clip_data);
  void ReconcileClipDataWeights(std::vector<SingleTrackClipData>* clip_datas) const;
  // Temporal filter of one track's weight sequence.
  static void TemporalIrlsSmoothing(std::vector<float>* irls);

  // --- Robust initialization. ---
  bool InitializeTranslationFromHypotheses(RegionFlowFeatureList* features,
                                           const EstimateModelOptions& model_options,
                                           float average_magnitude, IrlsMaskState* mask,
                                           TranslationModel* best_model) const;
  bool InitializeLinearSimilarityFromHypotheses(RegionFlowFeatureList* features,
                                                const EstimateModelOptions& model_options,
                                                float average_magnitude, IrlsMaskState* mask,
                                                LinearSimilarityModel* best_model) const;
  void ComputeFeatureBins(const RegionFlowFeatureList& features,
                          std::vector<int>* mask_indices) const;
  float TranslationVariance(const RegionFlowFeatureList& features,
                            const Vector2_f& translation) const;

  // --- Stability. ---
  void CheckModelStability(MotionType type, int max_unstable_type,
                           const std::vector<std::vector<float>>* irls_weight_backup,
                           std::vector<RegionFlowFeatureList*>* feature_lists,
                           std::vector<CameraMotion>* camera_motions) const;
  void CheckSingleModelStability(MotionType type, int max_unstable_type,
                                 const std::vector<float>* backup_weights,
                                 RegionFlowFeatureList* features,
                                 CameraMotion* camera_motion) const;
  bool IsStableTranslation(const TranslationModel& translation, float translation_variance,
                           const RegionFlowFeatureList& features) const;
  bool IsStableSimilarity(const LinearSimilarityModel& model,
                          const RegionFlowFeatureList& features, int num_inliers) const;
  bool IsStableHomography(const Homography& homography, float registration_error,
                          float inlier_coverage) const;
  bool IsStableMixtureHomography(float threshold, const std::vector<float>& block_values) const;
  static void DowngradeToTranslation(const TranslationModel& translation,
                                     CameraMotion* camera_motion);
  static void DowngradeToLinearSimilarity(const LinearSimilarityModel& model,
                                          CameraMotion* camera_motion);
  static void DowngradeToHomography(const Homography& homography, bool set_type,
                                    CameraMotion* camera_motion);

  // --- Clip steps. ---
  void CheckTranslationMagnitudes(std::vector<CameraMotion>* camera_motions) const;
  void DetermineShotBoundaries(const std::vector<RegionFlowFeatureList*>& feature_lists,
                               std::vector<CameraMotion>* camera_motions) const;
  void DetectOverlays(bool irls_weights_preinitialized,
                      std::vector<CameraMotion>* camera_motions,
                      std::vector<RegionFlowFeatureList*>* feature_lists) const;
  float OverlayCellsInChunk(const std::vector<TranslationModel>& translations,
                            std::vector<RegionFlowFeatureList*>* feature_lists,
                            std::vector<int>* overlay_indices) const;
  void FilterIrlsWeights(const std::vector<CameraMotion>& camera_motions,
                         std::vector<RegionFlowFeatureList*>* feature_lists) const;
  // The smoothing of FilterIrlsWeights: `grids` and both tap sets from BuildFeatureGrid over
  // the normalized domain with cells of weight_filter_grid_resolution, one frame weight and
  // one view (the features with a non-zero weight) per frame. Weights are clamped to
  // [0.01, 100], then replaced chunk by chunk by their filtered values.
  void SmoothIrlsWeightsAcrossFrames(const std::vector<FeatureGrid>& grids,
                                     const std::vector<std::vector<int>>& taps_3,
                                     const std::vector<std::vector<int>>& taps_5,
                                     const std::vector<float>& frame_weights,
                                     std::vector<RegionFlowFeatureView>* views) const;

  // Gaussian table: n = 1024 bins when a scale is wanted (scale = n / max_range), else
  // ceil(max_range); bin i holds exp(-0.5 / sigma² × (i × max_range / n)²).
  static void InitGaussLUT(float sigma, float max_range, std::vector<float>* lut,
                           float* scale);
  // table[(unsigned)(v × scale)], `past_end` for an index past the end, and 0 for a
  // negative or NaN v.
  static float LookupGaussLUT(const std::vector<float>& lut, float scale, float value,
                              float past_end);

  // The colour table at the mean-colour distance of two descriptors; 1 (no colour evidence)
  // when either has no mean colours, as lists computed without descriptors do.
  static float DescriptorColorWeight(const std::vector<float>& lut, float scale,
                                     const PatchDescriptor& a, const PatchDescriptor& b);

  // --- Long-feature bias (policy TEMPORAL_LONG_FEATURE_BIAS). ---
  struct LongFeatureBias {
    LongFeatureBias() = default;
    explicit LongFeatureBias(float inverse_weight)
        : bias(inverse_weight), irls_values{1.0f / inverse_weight} {}
    float bias = 0;
    std::vector<float> irls_values;
    int total_observations = 1;
  };
  using BiasMap = std::unordered_map<int, LongFeatureBias>;
  void BiasLongFeatures(RegionFlowFeatureList* features, MotionType type,
                        const EstimateModelOptions& model_options,
                        PriorFeatureWeights* prior_weights);
  void UpdateLongFeatureBias(MotionType type, const EstimateModelOptions& model_options,
                             bool first, bool update_irls_observation,
                             RegionFlowFeatureList* features);
  // 1 for a feature without record in the slot's map, else max(0.1, confidence table).
  float LongFeatureBiasWeight(int slot, const RegionFlowFeature& feature) const;
  const BiasMap& bias_map(int slot) const { return long_feature_bias_maps_[slot]; }

  // --- Accessors. ---
  const MotionEstimationOptions& options() const { return options_; }
  int frame_width() const { return frame_width_; }
  int frame_height() const { return frame_height_; }
  const LinearSimilarityModel& normalization_transform() const {
    return normalization_transform_;
  }
  const LinearSimilarityModel& inv_normalization_transform() const {
    return inv_normalization_transform_;
  }
  const LinearSimilarityModel& irls_transform() const { return irls_transform_; }
  const Vector2_f& normalized_domain() const { return normalized_domain_; }
  const RowWeightTable* row_weights() const { return row_weights_.get(); }
  IrlsMaskState* irls_mask() { return irls_mask_.get(); }

 private:
  void EstimateLongFeatureBiasStage(MotionType type, int max_unstable_type,
                                    const EstimateModelOptions& model_options, int rounds,
                                    int per_round,
                                    const MotionEstimationThreadStorage* thread_storage,
                                    SingleTrackClipData* clip_data);
  int BiasSlot(MotionType type, const EstimateModelOptions& model_options) const;
  // Squared inlier radius of the hypothesis search for a frame of this magnitude.
  float HypothesisRadiusSquared(float average_magnitude) const;
  // Support factor of every feature in the hypothesis scores, and (with a mask) its bin.
  void HypothesisSupportFactors(MotionType type, const EstimateModelOptions& model_options,
                                const RegionFlowFeatureList& features, const IrlsMaskState* mask,
                                std::vector<float>* factors, std::vector<int>* bins) const;
  void ComputeSpatialBias(MotionType type, const EstimateModelOptions& model_options,
                          RegionFlowFeatureList* features,
                          std::unordered_map<int, std::pair<float, float>>* spatial) const;

  MotionEstimationOptions options_;
  int frame_width_;
  int frame_height_;
  LinearSimilarityModel normalization_transform_;
  LinearSimilarityModel inv_normalization_transform_;
  LinearSimilarityModel irls_transform_;
  Vector2_f normalized_domain_;
  std::unique_ptr<RowWeightTable> row_weights_;
  std::unique_ptr<IrlsMaskState> irls_mask_;
  std::vector<BiasMap> long_feature_bias_maps_;
  std::vector<float> spatial_lut_;
  float spatial_scale_ = 0;
  std::vector<float> color_lut_;
  float color_scale_ = 0;
  std::vector<float> confidence_lut_;
  float confidence_scale_ = 0;
  std::vector<int> duplicate_run_counts_;
};

// Translation smoother of the IRLS mask (see IrlsMaskState::SmoothTranslation).
void SmoothIrlsMaskTranslation(IrlsMaskState* mask, float dx, float dy);

// The feature's IRLS weight reduced by up to 30 % for untextured patches.
float TexturedIrlsWeight(const RegionFlowFeature& feature);

// Every feature of a track gets the smallest weight its track has in frame k of any clip
// data, for k in [begin, end). Features with a negative track id keep their own weight.
void JointTrackMinimumWeights(std::vector<SingleTrackClipData>* clip_datas, int begin, int end);

}  // namespace stabilization
}  // namespace video

#endif  // MOTION_MOTION_ESTIMATION_H_
