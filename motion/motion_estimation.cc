// MotionEstimation: construction, option validation, the staged estimation of a clip, the
// clip entry with its translation check and shot boundaries, and the stability tests.
#include "motion/motion_estimation.h"

#include <algorithm>
#include <cmath>

#include "base/logging.h"
#include "motion/camera_motion.h"
#include "motion/region_flow.h"
#include "motion/util/parallel_invoker.h"

namespace video {
namespace stabilization {

// Ends the process unless `count` and `size` agree. The sign is tested first because casting a
// negative int to size_t gives a huge value, so -1 has to be caught before the conversion.
void CheckCountEqualsSize(int count, size_t size, const char* text) {
  if (count < 0 || static_cast<size_t>(count) != size) {
    LOG(FATAL) << "Check failed: " << text << " (" << count << " vs. " << size << ")";
  }
}


BASE_DEFINE_string(motion_estimation_note, "", "Free text setting of motion estimation");

namespace {

using Options = MotionEstimationOptions;

// Sizes both long_feature_bias_maps_ and duplicate_run_counts_ in the constructor, so the two
// vectors stay parallel and one slot index fits both.
constexpr int kNumBiasSlots = 16;

// The worker of every per-frame stage loop. Each copy owns a deep copy of the thread
// storage, so the threads of one loop never share scratch.
class EstimateMotionIRLSInvoker {
 public:
  // Apart from the thread storage, the pointers are borrowed, so what they point to has to outlive
  // the loop. `prior_weights` and `thread_storage` may be null: the magnitude stage passes
  // neither, and a null storage simply leaves this worker without scratch.
  EstimateMotionIRLSInvoker(MotionType type, int irls_rounds, bool last_round,
                            int max_unstable_type, const EstimateModelOptions* model_options,
                            const MotionEstimation* estimation,
                            const std::vector<PriorFeatureWeights>* prior_weights,
                            std::vector<RegionFlowFeatureList*>* feature_lists,
                            std::vector<CameraMotion>* camera_motions,
                            const MotionEstimationThreadStorage* thread_storage)
      : type_(type),
        irls_rounds_(irls_rounds),
        last_round_(last_round),
        max_unstable_type_(max_unstable_type),
        model_options_(model_options),
        estimation_(estimation),
        prior_weights_(prior_weights),
        feature_lists_(feature_lists),
        camera_motions_(camera_motions) {
    if (thread_storage != nullptr) {
      thread_storage_ = std::make_unique<MotionEstimationThreadStorage>(*thread_storage);
    }
  }
  // Written by hand because the unique_ptr member removes the implicit copy constructor. A member
  // added to this class has to be added here too, or copies will carry it uninitialized.
  EstimateMotionIRLSInvoker(const EstimateMotionIRLSInvoker& other)
      : type_(other.type_),
        irls_rounds_(other.irls_rounds_),
        last_round_(other.last_round_),
        max_unstable_type_(other.max_unstable_type_),
        model_options_(other.model_options_),
        estimation_(other.estimation_),
        prior_weights_(other.prior_weights_),
        feature_lists_(other.feature_lists_),
        camera_motions_(other.camera_motions_) {
    if (other.thread_storage_ != nullptr) {
      thread_storage_ = std::make_unique<MotionEstimationThreadStorage>(*other.thread_storage_);
    }
  }

  // Index i hands over list i and motion i, so disjoint ranges write to different elements. The
  // method is const, yet thread_storage_.get() still yields a pointer to mutable scratch; this
  // relies on no two threads running the same copy.
  void operator()(const IndexRange& range) const {
    for (unsigned i = range.begin(); i < range.end(); ++i) {
      estimation_->EstimateFrameModel(type_, irls_rounds_, last_round_, max_unstable_type_,
                                      *model_options_, prior_weights_, static_cast<int>(i),
                                      thread_storage_.get(), (*feature_lists_)[i],
                                      &(*camera_motions_)[i]);
    }
  }

 private:
  MotionType type_;
  int irls_rounds_;
  bool last_round_;
  int max_unstable_type_;
  const EstimateModelOptions* model_options_;
  const MotionEstimation* estimation_;
  const std::vector<PriorFeatureWeights>* prior_weights_;
  std::vector<RegionFlowFeatureList*>* feature_lists_;
  std::vector<CameraMotion>* camera_motions_;
  std::unique_ptr<MotionEstimationThreadStorage> thread_storage_;
};

// The IRLS initialization of the frames of a range, one clip data.
class IrlsInitializationInvoker {
 public:
  // Holds raw pointers alone, so the implicit copy is enough here, unlike the worker above. All
  // copies write to the same clip data.
  IrlsInitializationInvoker(MotionType type, int max_unstable_type,
                            const EstimateModelOptions* model_options,
                            MotionEstimation* estimation, SingleTrackClipData* clip_data)
      : type_(type),
        max_unstable_type_(max_unstable_type),
        model_options_(model_options),
        estimation_(estimation),
        clip_data_(clip_data) {}

  // Passes the range on whole instead of looping over it. One call with the range 0 to num_frames
  // therefore covers the clip in a single sequential pass, which the mask-carrying case in
  // EstimateMotionModels depends on.
  void operator()(const IndexRange& range) const {
    estimation_->InitializeIrlsFrames(type_, max_unstable_type_, *model_options_,
                                      static_cast<int>(range.begin()),
                                      static_cast<int>(range.end()), clip_data_);
  }

 private:
  MotionType type_;
  int max_unstable_type_;
  const EstimateModelOptions* model_options_;
  MotionEstimation* estimation_;
  SingleTrackClipData* clip_data_;
};

// Sizes the scratch grid for the fullest frame. With no lists, or only empty ones, it returns 0,
// which merely reserves nothing.
int LargestFeatureCount(const std::vector<RegionFlowFeatureList*>& lists) {
  int largest = 0;
  for (const RegionFlowFeatureList* list : lists) largest = std::max(largest, list->feature_size());
  return largest;
}

}  // namespace

// ---- IrlsMaskState ----

IrlsMaskState::IrlsMaskState(const Options::IrlsMaskOptions& options, int mask_size,
                             int /*frame_width*/, int /*frame_height*/)
    : options_(options),
      current_(static_cast<size_t>(mask_size) * mask_size, 1.0f),
      next_(static_cast<size_t>(mask_size) * mask_size, 1.0f) {
  Reset();
}

// Returns to the state before the first frame. translation_x_ and translation_y_ can keep their
// old values: with translation_blend_ at 0 the prior ignores them, and the next SmoothTranslation
// gives them weight 0.
void IrlsMaskState::Reset() {
  std::fill(current_.begin(), current_.end(), 1.0f);
  translation_blend_ = 0;
}

// Fills next_ from current_ and leaves current_ as it was. It has to run before the frame's
// AddInlier calls, since it overwrites whatever next_ held.
void IrlsMaskState::DecayMask() {
  for (size_t i = 0; i < current_.size(); ++i) next_[i] = options_.mask_decay() * current_[i];
}

// Adds to the decayed value and caps it at 1, so a bin hit by many inliers can't outgrow the rest.
// With a decay of 0.5 and a score of 0.2, a full bin drops to 0.5 and returns to 0.7 after one
// inlier of weight 1. `bin` must be a valid index into the mask.
void IrlsMaskState::AddInlier(int bin, float weight) {
  next_[bin] = std::min(1.0f, next_[bin] + options_.inlier_score() * weight);
}

// Rates features by how well their flow agrees with the smoothed translation. The two paths treat
// the vector differently: without enough history the priors are overwritten with 1, otherwise the
// factor is multiplied into what is there, so the caller must pass meaningful values and not just
// a vector of the right size.
void IrlsMaskState::ApplyTranslationPrior(const RegionFlowFeatureList& features,
                                          std::vector<float>* motion_prior) const {
  CHECK(motion_prior != nullptr);
  const int num_features = features.feature_size();
  CheckCountEqualsSize(num_features, motion_prior->size(),
                       "num_features == motion_prior->size()");
  // translation_blend_ grows by a fixed increment with each SmoothTranslation. At an increment of
  // 0.2 it reads 0.2, 0.4, 0.6, so the prior first takes effect after the third call.
  if (translation_blend_ < 0.5f) {
    std::fill(motion_prior->begin(), motion_prior->end(), 1.0f);
    return;
  }
  const float norm = std::sqrt(translation_x_ * translation_x_ + 0 + translation_y_ * translation_y_);
  // The lower bound keeps the division below away from zero when the camera stands still, and
  // stops tiny flow differences from wiping out a feature's score.
  const float length = std::max(norm, options_.min_translation_norm());
  CheckCountEqualsSize(num_features, motion_prior->size(),
                       "num_features == motion_prior->size()");
  // The factor falls linearly with the distance from the smoothed translation and never goes below
  // base_score. For a smoothed translation of (3, 4) with length 5, a feature moving (3, 4) gets
  // base_score + 1, one moving (3, 1.5) is 2.5 away and gets base_score + 0.5, and a still one
  // gets base_score.
  for (int i = 0; i < num_features; ++i) {
    const RegionFlowFeature& f = features.feature(i);
    const float d = std::hypot(f.dx() - translation_x_, f.dy() - translation_y_);
    (*motion_prior)[i] *= options_.base_score() + std::max(0.0f, 1.0f - d / length);
  }
}

// Running average whose memory builds up with the number of calls. alpha uses the blend from
// before this call's increment: the first call has alpha 0 and takes dx, dy as they are. With a
// decay of 0.8 and an increment of 0.25 the following calls use alpha 0.2, 0.4 and 0.6, and alpha
// settles at 0.8.
void IrlsMaskState::SmoothTranslation(float dx, float dy) {
  const float alpha = options_.translation_decay() * translation_blend_;
  translation_x_ = translation_x_ * alpha + static_cast<float>((1.0 - alpha) * dx);
  translation_y_ = translation_y_ * alpha + static_cast<float>((1.0 - alpha) * dy);
  translation_blend_ += options_.translation_decay_increment();
  // The negated comparison also turns a NaN blend into 1, which a plain `>= 1.0f` would let
  // through.
  if (!(translation_blend_ < 1.0f)) translation_blend_ = 1.0f;
}

// ---- MotionEstimationThreadStorage ----

MotionEstimationThreadStorage::MotionEstimationThreadStorage(const MotionEstimation& estimation,
                                                             int max_feature_guess)
    : grid_size_(estimation.options().coverage_grid_size()) {
  // A grid without cells would leave the coverage statistics nothing to average over.
  CHECK_GT(grid_size_, 0) << "coverage_grid_size must be positive.";
  // A negative guess means the feature count is unknown, and 6000 is assumed. Otherwise there is
  // 50 percent headroom, spread evenly over the cells: a guess of 2000 on a 10 x 10 grid reserves
  // 3000 / 100 = 30 entries per cell. This is a reservation and no limit; a crowded cell still
  // grows.
  const int cells = grid_size_ * grid_size_;
  const float features = max_feature_guess < 0 ? 6000.0f : 1.5f * max_feature_guess;
  const size_t capacity = static_cast<size_t>(features / cells);
  grid_cells_.resize(cells);
  for (auto& cell : grid_cells_) cell.reserve(capacity);
  // Places one artificial feature at the centre of each cell, row by row, so the cell at column x,
  // row y has index y * grid_size_ + x. With a grid of 4, the first column lies at 0.125 of the
  // domain width.
  const Vector2_f& domain = estimation.normalized_domain();
  for (int y = 0; y < grid_size_; ++y) {
    for (int x = 0; x < grid_size_; ++x) {
      RegionFlowFeature* f = cell_centres_.add_feature();
      f->set_x((x + 0.5f) / grid_size_ * domain.x);
      f->set_y((y + 0.5f) / grid_size_ * domain.y);
    }
  }
  // The centres go through the same weighting as real features, which keeps cell weights and
  // feature weights comparable. The weights line up with grid_cells_ by index, so the centres have
  // to be complete first.
  estimation.HomographyIrlsCenterWeights(cell_centres_, &grid_cell_weights_);
}

// Clearing the cells one by one keeps their reserved memory, so reusing the storage for the next
// frame needs no new allocation. Clearing grid_cells_ itself would drop the cells as well.
void MotionEstimationThreadStorage::ClearGridCells() {
  for (auto& cell : grid_cells_) cell.clear();
}

// ---- SingleTrackClipData ----

void SingleTrackClipData::AllocateIrlsWeightStorage(bool with_backup) {
  // Callers set feature_lists first, then call this. The per-frame weight vectors start out empty,
  // and EstimateMotions fills them with one weight per feature before CheckInitialization compares
  // the sizes.
  const int n = num_frames();
  irls_weight_input.assign(n, {});
  homog_irls_weight_input.assign(n, {});
  uniform_weight_input.assign(n, true);
  use_full_prior_input.assign(n, false);
  if (with_backup) {
    // irls_weight_backup points into this very object. Copying or relocating the struct afterwards
    // would leave the pointer aimed at the old one, so the vector holding the clip data must not
    // grow.
    own_backup.assign(n, {});
    irls_weight_backup = &own_backup;
  } else {
    irls_weight_backup = nullptr;
  }
}

// Guards what the stages assume when they index weights by feature number: one motion and one
// weight vector per frame, and one weight per feature. An empty clip passes early. The backup is
// compared by frame count alone, because its inner vectors start out empty.
void SingleTrackClipData::CheckInitialization() const {
  CHECK(feature_lists != nullptr);
  CHECK(camera_motions != nullptr);
  CHECK_EQ(feature_lists->size(), camera_motions->size());
  if (feature_lists->empty()) return;
  CheckCountEqualsSize(num_frames(), irls_weight_input.size(),
                       "num_frames() == irls_weight_input.size()");
  CheckCountEqualsSize(num_frames(), homog_irls_weight_input.size(),
                       "num_frames() == homog_irls_weight_input.size()");
  if (irls_weight_backup != nullptr) {
    CheckCountEqualsSize(num_frames(), irls_weight_backup->size(),
                         "num_frames() == irls_weight_backup->size()");
  }
  for (int k = 0; k < num_frames(); ++k) {
    const size_t num_features = (*feature_lists)[k]->feature_size();
    CHECK_EQ(num_features, irls_weight_input[k].size());
    CHECK_EQ(num_features, homog_irls_weight_input[k].size());
  }
}

// ---- Construction and options ----

MotionEstimation::MotionEstimation(const MotionEstimationOptions& options, int frame_width,
                                   int frame_height)
    : frame_width_(frame_width),
      frame_height_(frame_height),
      long_feature_bias_maps_(kNumBiasSlots),
      duplicate_run_counts_(kNumBiasSlots, 0) {
  // An empty frame has no normalization (1 / hypot(0, 0) is infinite): a caller's mistake.
  CHECK_GT(frame_width, 0) << "Frame width must be positive.";
  CHECK_GT(frame_height, 0) << "Frame height must be positive.";
  // The transforms and the normalized domain have to be ready before InitializeWithOptions, which
  // divides by normalized_domain_.y when it sets up the mixture row weights.
  normalization_transform_ = DiagonalNormalization(frame_width_, frame_height_);
  inv_normalization_transform_ = LinearSimilarityAdapter::Invert(normalization_transform_);
  // Caps the frame size that the IRLS scaling is based on. A 1920 x 1080 frame is scaled as 640 x
  // 360, while a 320 x 240 frame keeps its own size. Going by their use below, long_side limits
  // the width and short_side the height. A square frame takes the portrait limits of 360 x 640.
  if (options.domain_limited_irls_scaling()) {
    const bool landscape = frame_width_ > frame_height_;
    const int long_side = landscape ? 640 : 360;
    const int short_side = landscape ? 360 : 640;
    irls_transform_ = LinearSimilarityAdapter::Invert(DiagonalNormalization(
        std::min(frame_width_, long_side), std::min(frame_height_, short_side)));
  } else {
    irls_transform_ = inv_normalization_transform_;
  }
  normalized_domain_ = LinearSimilarityAdapter::TransformPoint(
      normalization_transform_, {static_cast<float>(frame_width_), static_cast<float>(frame_height_)});
  InitializeWithOptions(options);
}

MotionEstimation::~MotionEstimation() = default;

// Checks the options, stores them, then builds the helpers the chosen policy needs. It can be
// called again with new options. Invalid combinations end the process before options_ is touched.
void MotionEstimation::InitializeWithOptions(const MotionEstimationOptions& options) {
  // An unstable homography falls back to the linear similarity and an unstable mixture to the
  // homography, so in both checks the simpler model has to be estimated as well.
  if (options.homography_estimation() != Options::ESTIMATION_HOMOG_NONE &&
      options.linear_similarity_estimation() == Options::ESTIMATION_LS_NONE) {
    LOG(FATAL) << "Invalid MotionEstimationOptions. "
               << "Homography estimation requires similarity to be estimated";
  }
  if (options.mixture_homography_estimation() != Options::ESTIMATION_HOMOG_MIX_NONE &&
      options.homography_estimation() == Options::ESTIMATION_HOMOG_NONE) {
    LOG(FATAL) << "Invalid MotionEstimationOptions. "
               << "Mixture homography estimation requires homography to be "
               << "estimated.";
  }
  CHECK(options.estimate_similarity() != true)
      << "Option estimate_similarity is deprecated, use static function "
      << "EstimateSimilarityModelL2 instead.";
  CHECK(options.linear_similarity_estimation() !=
        MotionEstimationOptions::ESTIMATION_LS_L2_RANSAC)
      << "Option ESTIMATION_LS_L2_RANSAC is deprecated, use "
      << "ESTIMATION_LS_IRLS instead.";
  CHECK(options.linear_similarity_estimation() != MotionEstimationOptions::ESTIMATION_LS_L1)
      << "Option ESTIMATION_LS_L1 is deprecated, use static function "
      << "EstimateLinearSimilarityL1 instead.";
  // From here on the code reads options_, so the copy has to come before the tables and the mask
  // are built.
  options_ = options;

  if (options_.mixture_homography_estimation() != Options::ESTIMATION_HOMOG_MIX_NONE) {
    // A mixture of no models has no row weights to blend with.
    CHECK_GT(options_.num_mixtures(), 0) << "num_mixtures must be positive.";
    // The sigma option is a fraction of the frame height and becomes a number of rows here.
    // y_scale maps a normalized y back to rows: y = normalized_domain_.y gives frame_height_.
    const float sigma = options_.mixture_row_sigma() * frame_height_;
    const float y_scale = frame_height_ / normalized_domain_.y;
    // Builds the table again only if the number of models, sigma or scale has changed. The null
    // test has to stay first, as the other conditions dereference the pointer.
    if (row_weights_ == nullptr || row_weights_->NumModels() != options_.num_mixtures() ||
        std::abs(row_weights_->Sigma() - sigma) > 1e-6f ||
        std::abs(row_weights_->YScale() - y_scale) > 1e-6f) {
      row_weights_ = std::make_unique<RowWeightTable>(frame_height_, 0, sigma, y_scale,
                                                      options_.num_mixtures());
    }
  }

  if (options_.estimation_policy() == Options::TEMPORAL_IRLS_MASK) {
    CHECK(options.irls_initialization().activated())
        << "To use dependent_initialization, irls_initialization has to "
        << "be activated. ";
    // The IRLS mask is a feature_mask_size² grid; an empty one would be indexed anyway.
    CHECK_GT(options_.feature_mask_size(), 0) << "feature_mask_size must be positive.";
    // A fresh mask is made on each call, so nothing learned under earlier options carries over.
    irls_mask_ = std::make_unique<IrlsMaskState>(options_.irls_mask_options(),
                                                 options_.feature_mask_size(), frame_width_,
                                                 frame_height_);
  }

  if (options_.estimation_policy() == Options::TEMPORAL_LONG_FEATURE_BIAS) {
    // The table ranges decide which distances can be looked up. The spatial one covers the
    // diagonal of a block of two by two grid cells, and the confidence one covers 2.5 sigma, both
    // with 1 percent extra so that a value right at the limit still falls inside the table. With a
    // grid size of 0.1 the spatial range is about 0.286.
    const auto& bias = options_.long_feature_bias_options();
    InitGaussLUT(bias.spatial_sigma(),
                 static_cast<float>(bias.grid_size() * 2.0 * std::sqrt(2.0) * 1.01),
                 &spatial_lut_, &spatial_scale_);
    InitGaussLUT(bias.color_sigma(), 441.67294f, &color_lut_, &color_scale_);
    InitGaussLUT(bias.long_track_confidence_sigma(),
                 bias.long_track_confidence_sigma() * 2.5f * 1.01f, &confidence_lut_,
                 &confidence_scale_);
  }
}

// Tabulates exp(-v² / (2 sigma²)) for v from 0 up to, but not including, max_range. If `scale` is
// given, the table has 1024 entries and `scale` converts a value to an index; without it there is
// about one entry per unit. For max_range 2 the scale is 512, so the value 1 lands on entry 512,
// which holds exp(-0.5) = 0.607 for sigma 1. `sigma` must not be zero.
void MotionEstimation::InitGaussLUT(float sigma, float max_range, std::vector<float>* lut,
                                    float* scale) {
  CHECK(lut);
  const int n = scale != nullptr ? 1024 : static_cast<int>(std::ceil(max_range));
  lut->resize(std::max(n, 0));
  const float coefficient = -0.5f / (sigma * sigma);
  for (int i = 0; i < n; ++i) {
    const float v = i * max_range / n;
    (*lut)[i] = std::exp(coefficient * v * v);
  }
  if (scale != nullptr) *scale = n / max_range;
}

// Takes the entry at or below the value, without interpolating. The caller chooses what a value
// beyond the table is worth through `past_end`.
float MotionEstimation::LookupGaussLUT(const std::vector<float>& lut, float scale, float value,
                                       float past_end) {
  const float index = value * scale;
  // Catches NaN as well as negative values. It has to precede the cast, because converting either
  // to unsigned is undefined.
  if (!(index >= 0)) return 0;
  if (index >= static_cast<float>(lut.size())) return past_end;
  return lut[static_cast<unsigned>(index)];
}

// A descriptor with fewer than three values has no colour to compare, so the weight is a neutral 1
// and the feature isn't penalized. Colours further apart than the table reaches get 0.
float MotionEstimation::DescriptorColorWeight(const std::vector<float>& lut, float scale,
                                              const PatchDescriptor& a, const PatchDescriptor& b) {
  if (a.data_size() < 3 || b.data_size() < 3) return 1.0f;
  return LookupGaussLUT(lut, scale, PatchDescriptorColorDistance(a, b), 0.0f);
}

// ---- One frame ----

void MotionEstimation::EstimateMotion(const RegionFlowFrame& region_flow_frame,
                                      const cv::Mat* intensity_frame,
                                      const cv::Mat* prev_intensity_frame,
                                      CameraMotion* camera_motion) {
  // Treats the frame pair as a clip of one frame, so it takes the same path as
  // EstimateClipMotions, with the final weight filter off. The feature list is local: its refined
  // weights are lost on return, and the motion is the sole result.
  CHECK(camera_motion);
  CHECK(intensity_frame == NULL) << "Parameter intensity_frame is deprecated, must be NULL.";
  CHECK(prev_intensity_frame == NULL)
      << "Parameter prev_intensity_frame is deprecated, must be NULL.";
  RegionFlowFeatureList list;
  GetRegionFlowFeatureList(region_flow_frame, 0, &list);
  std::vector<RegionFlowFeatureList*> lists = {&list};
  std::vector<CameraMotion> motions;
  EstimateClipMotions(false, &lists, &motions);
  CHECK_EQ(motions.size(), 1u);
  *camera_motion = motions[0];
}

// Brings the motion back to default models. Calling mutable_x() on a cleared field marks it as
// present, and that presence is the point: the Downgrade functions and ProjectMotionsDown touch a
// model only if its has_x() is true. Flags are left alone, so a duplicate mark survives a reset.
void MotionEstimation::ResetMotionModels(const MotionEstimationOptions& options,
                                         CameraMotion* camera_motion) const {
  CHECK(camera_motion);
  camera_motion->clear_translation();
  camera_motion->clear_similarity();
  camera_motion->clear_linear_similarity();
  camera_motion->clear_affine();
  camera_motion->clear_homography();
  camera_motion->clear_mixture_homography();
  camera_motion->clear_mixture_homography_spectrum();
  camera_motion->mutable_translation();
  if (options.estimate_similarity()) camera_motion->mutable_similarity();
  if (options.linear_similarity_estimation() != Options::ESTIMATION_LS_NONE) {
    camera_motion->mutable_linear_similarity();
  }
  if (options.affine_estimation() != Options::ESTIMATION_AFFINE_NONE) {
    camera_motion->mutable_affine();
  }
  if (options.homography_estimation() != Options::ESTIMATION_HOMOG_NONE) {
    camera_motion->mutable_homography();
  }
  // Unlike the others, this model needs content: one identity per mixture, so that later code
  // finds num_mixtures entries.
  if (options.mixture_homography_estimation() != Options::ESTIMATION_HOMOG_MIX_NONE) {
    *camera_motion->mutable_mixture_homography() =
        MixtureHomographyAdapter::Identity(options.num_mixtures());
    camera_motion->set_mixture_row_sigma(options.mixture_row_sigma());
  }
  // INVALID stands until something better is known. EstimateMotions raises it to VALID for frames
  // with features, and after a failed translation test it remains.
  camera_motion->set_type(CameraMotion::INVALID);
}

// ---- Rounds ----

void MotionEstimation::DetermineRounds(int irls_iterations, int* total_rounds,
                                       int* irls_per_round) const {
  // Splits the iterations into outer rounds and IRLS iterations per round. For 10 iterations the
  // joint policy gives 10 x 1, the bias policy total_rounds x 10, and the rest 1 x 10. The joint
  // split exists because EstimateMotionModels reconciles the weights of the clip datas between
  // rounds, here after each single iteration.
  CHECK(total_rounds != nullptr);
  CHECK(irls_per_round != nullptr);
  // Zero iterations mean the model is switched off. Both outputs become 0 under any policy, which
  // EstimateMotionModels reads as "skip this stage".
  if (irls_iterations == 0) {
    *total_rounds = 0;
    *irls_per_round = 0;
    return;
  }
  switch (options_.estimation_policy()) {
    case Options::JOINTLY_FROM_TRACKS:
      *total_rounds = irls_iterations;
      *irls_per_round = 1;
      break;
    case Options::TEMPORAL_LONG_FEATURE_BIAS:
      *total_rounds = options_.long_feature_bias_options().total_rounds();
      *irls_per_round = irls_iterations;
      break;
    default:
      *total_rounds = 1;
      *irls_per_round = irls_iterations;
      break;
  }
}

// Returns 0 for a model that is switched off, 1 for a plain least squares solve, and the
// configured number of rounds for the iterative methods.
int MotionEstimation::IRLSRoundsForType(MotionType type) const {
  const int rounds = options_.irls_rounds();
  switch (type) {
    case MODEL_AVERAGE_MAGNITUDE:
      LOG(WARNING) << "Called with irls free motion type. Returning zero.";
      return 0;
    // Translation has no "off" setting, since it is what an unstable similarity falls back to.
    case MODEL_TRANSLATION:
      return options_.estimate_translation_irls() ? rounds : 1;
    case MODEL_LINEAR_SIMILARITY:
      switch (options_.linear_similarity_estimation()) {
        case Options::ESTIMATION_LS_NONE:
          return 0;
        case Options::ESTIMATION_LS_L2:
          return 1;
        case Options::ESTIMATION_LS_IRLS:
          return rounds;
        default:
          LOG(FATAL) << "Deprecated options, use ESTIMATION_LS_IRLS instead.";
          return -1;
      }
    case MODEL_AFFINE:
      switch (options_.affine_estimation()) {
        case Options::ESTIMATION_AFFINE_NONE:
          return 0;
        case Options::ESTIMATION_AFFINE_L2:
          return 1;
        default:
          return rounds;
      }
    case MODEL_HOMOGRAPHY:
      switch (options_.homography_estimation()) {
        case Options::ESTIMATION_HOMOG_NONE:
          return 0;
        case Options::ESTIMATION_HOMOG_L2:
          return 1;
        default:
          return rounds;
      }
    case MODEL_MIXTURE_HOMOGRAPHY:
      switch (options_.mixture_homography_estimation()) {
        case Options::ESTIMATION_HOMOG_MIX_NONE:
          return 0;
        case Options::ESTIMATION_HOMOG_MIX_L2:
          return 1;
        default:
          return rounds;
      }
    case MODEL_NUM_VALUES:
      LOG(FATAL) << "Function should never be called with this value";
      return -1;
    default:
      break;
  }
  LOG(FATAL) << "All branches above return, execution can not reach this point";
  return -1;
}

// ---- The staged estimation ----

void MotionEstimation::EstimateMotions(bool irls_weights_preinitialized,
                                       std::vector<RegionFlowFeatureList*>* feature_lists,
                                       std::vector<CameraMotion>* camera_motions) {
  // Runs the stages from the simplest model to the richest on lists that are already normalized.
  // The order matters: a stage that fails its stability test is replaced by the result of a
  // simpler one, which must exist by then.
  CHECK(feature_lists != nullptr);
  CHECK(camera_motions != nullptr);
  const int num_frames = static_cast<int>(feature_lists->size());
  CheckCountEqualsSize(num_frames, camera_motions->size(), "num_frames == camera_motions->size()");

  // The reset has to come first because it sets the type to INVALID. A frame without features
  // keeps that type, unless label_empty_frames_as_valid changes it at the end.
  for (int k = 0; k < num_frames; ++k) {
    CameraMotion& motion = (*camera_motions)[k];
    const RegionFlowFeatureList& list = *(*feature_lists)[k];
    ResetMotionModels(options_, &motion);
    CopyFrameInfoToCameraMotion(list, &motion);
    if (list.feature_size() > 0) motion.set_type(CameraMotion::VALID);
    if (list.is_duplicated()) motion.set_flags(motion.flags() | CameraMotion::FLAG_DUPLICATED);
  }

  // The stages overwrite the IRLS weights stored in the caller's lists. Unless the caller wants
  // the refined ones, they are copied here, before anything changes them, and put back after the
  // last stage.
  std::vector<std::vector<float>> saved_weights;
  if (!options_.output_refined_irls_weights()) {
    saved_weights.resize(num_frames);
    for (int k = 0; k < num_frames; ++k) {
      GetRegionFlowFeatureIRLSWeights(*(*feature_lists)[k], &saved_weights[k]);
    }
  }

  const int num_motion_models = options_.estimation_policy() == Options::JOINTLY_FROM_TRACKS
                                    ? options_.joint_track_estimation().num_motion_models()
                                    : 1;
  CHECK_GT(num_motion_models, 0);
  // Sized once and never grown: main_data is a reference into this vector, and the elements hold
  // pointers to their own members.
  std::vector<SingleTrackClipData> clip_datas(num_motion_models);
  SingleTrackClipData& main_data = clip_datas[0];
  main_data.feature_lists = feature_lists;
  main_data.camera_motions = camera_motions;
  main_data.irls_mask = irls_mask_.get();
  // Only the main data gets a backup. The further model tracks have a null irls_weight_backup, so
  // a failed stability test downgrades their motion without restoring weights.
  main_data.AllocateIrlsWeightStorage(true);

  if (irls_weights_preinitialized && options_.filter_initialized_irls_weights()) {
    FilterIrlsWeightsByTrack(&main_data);
  }

  // The track length statistics need the whole clip, so they are collected before the per-frame
  // loop that uses them.
  const bool long_init = options_.long_feature_initialization().activated();
  TrackLengthStatistics track_statistics;
  std::vector<float> importance;
  if (long_init) {
    for (const RegionFlowFeatureList* list : *feature_lists) {
      if (list->long_tracks()) track_statistics.AddFeatures(*list);
    }
    const int length = track_statistics.TrackLengthAtPercentile(
        options_.long_feature_initialization().min_length_percentile());
    // Entry i is the weight for a track of length i, with room for 0 through num_frames. Tracks at
    // or above the percentile length count fully, shorter ones fall off as a Gaussian with a sigma
    // of 2. For a percentile length of 10, length 10 gives 1, length 8 gives exp(-0.5) = 0.607,
    // and length 6 gives exp(-2) = 0.135.
    importance.resize(num_frames + 1);
    for (int i = 0; i <= num_frames; ++i) {
      importance[i] = i < length ? std::exp(-(i - length) * (i - length) * 0.125f) : 1.0f;
    }
  }

  // Builds the starting weights of each frame: the list's own weights or 1, then optionally the
  // track length and feature density factors. The homography weights are the centre weights times
  // that result.
  for (int k = 0; k < num_frames; ++k) {
    const RegionFlowFeatureList& list = *(*feature_lists)[k];
    std::vector<float>& input = main_data.irls_weight_input[k];
    if (irls_weights_preinitialized) {
      GetRegionFlowFeatureIRLSWeights(list, &input);
    } else {
      input.assign(list.feature_size(), 1.0f);
    }
    bool long_applied = false;
    if (long_init) {
      // A list without long tracks is logged and not fatal. The frame goes on with the weights it
      // has, and long_applied stays false so that it isn't treated as having a strong prior.
      if (!list.long_tracks()) {
        LOG(ERROR) << "Requesting long feature initialization but "
                   << "input is not computed with long features.";
      } else {
        std::vector<int> lengths;
        lengths.reserve(list.feature_size());
        for (const RegionFlowFeature& f : list.feature()) {
          lengths.push_back(track_statistics.TrackLength(f));
        }
        LongFeatureInitialization(list, lengths, importance, &input);
        long_applied = true;
      }
    }
    std::vector<float>& homog = main_data.homog_irls_weight_input[k];
    if (!options_.feature_density_normalization()) {
      HomographyIrlsCenterWeights(list, &homog);
      // Nothing has changed the input weights here, so they are all 1: multiplying would have no
      // effect and the frame is marked uniform. In the other branch the full prior is requested
      // only if track lengths went in; preinitialized weights alone don't do so.
      if (!irls_weights_preinitialized && !long_applied) {
        main_data.uniform_weight_input[k] = true;
        main_data.use_full_prior_input[k] = false;
      } else {
        for (size_t i = 0; i < homog.size(); ++i) homog[i] *= input[i];
        main_data.uniform_weight_input[k] = false;
        main_data.use_full_prior_input[k] = long_applied;
      }
    } else {
      // The density step changes `input` in place, so it has to come before the product below for
      // the homography weights to include it.
      FeatureDensityIrlsWeights(list, &input);
      HomographyIrlsCenterWeights(list, &homog);
      for (size_t i = 0; i < homog.size(); ++i) homog[i] *= input[i];
      main_data.uniform_weight_input[k] = false;
      main_data.use_full_prior_input[k] = true;
    }
  }

  // Further model tracks of the joint policy: frame k keeps only the features whose tracks
  // existed i × stride frames earlier.
  for (int i = 1; i < num_motion_models; ++i) {
    // Prepares model track i with its own lists and motions, so its estimates don't overwrite the
    // caller's motions. With a stride of 3, track 2 has an offset of 6: frames 0 to 5 have no
    // frame that far back and take the full list, and frame 6 is intersected with frame 0.
    SingleTrackClipData& data = clip_datas[i];
    const int offset = i * options_.joint_track_estimation().motion_stride();
    // Copied after the reset loop above, so these motions start out with the frame data, type and
    // flags already filled in.
    data.own_motions = *camera_motions;
    data.own_lists.resize(num_frames);
    data.own_list_pointers.resize(num_frames);
    for (int k = 0; k < num_frames; ++k) {
      data.own_lists[k] = std::make_unique<RegionFlowFeatureList>();
      data.own_list_pointers[k] = data.own_lists[k].get();
    }
    data.feature_lists = &data.own_list_pointers;
    data.camera_motions = &data.own_motions;
    data.AllocateIrlsWeightStorage(false);
    for (int k = 0; k < num_frames; ++k) {
      RegionFlowFeatureList* full = (*feature_lists)[k];
      if (k < offset) {
        *data.own_lists[k] = *full;
        data.irls_weight_input[k] = main_data.irls_weight_input[k];
        data.homog_irls_weight_input[k] = main_data.homog_irls_weight_input[k];
      } else {
        // `indices` gives, for each kept feature, its position in the full list. The weights are
        // picked in that same order, which keeps weight n with feature n of the shortened list.
        std::vector<int> indices;
        IntersectRegionFlowFeatureList(*(*feature_lists)[k - offset], FeatureLocation, full,
                                       data.own_lists[k].get(), &indices);
        for (int index : indices) {
          data.irls_weight_input[k].push_back(main_data.irls_weight_input[k][index]);
          data.homog_irls_weight_input[k].push_back(main_data.homog_irls_weight_input[k][index]);
        }
      }
      data.uniform_weight_input[k] = main_data.uniform_weight_input[k];
      data.use_full_prior_input[k] = main_data.use_full_prior_input[k];
    }
  }

  // Done after all clip datas are filled, so a weight vector of the wrong length stops here and
  // not in the middle of a parallel loop.
  for (const SingleTrackClipData& data : clip_datas) data.CheckInitialization();

  // Stage 0: average motion magnitude.
  const EstimateModelOptions magnitude_options;
  // Runs the worker directly, without EstimateMotionModels: IRLSRoundsForType returns 0 for this
  // type, so going through there would skip the stage. One round is enough, with no priors and no
  // scratch.
  for (SingleTrackClipData& data : clip_datas) {
    ParallelFor(0, data.num_frames(), 1,
                EstimateMotionIRLSInvoker(MODEL_AVERAGE_MAGNITUDE, 1, true, CameraMotion::VALID,
                                          &magnitude_options, this, nullptr, data.feature_lists,
                                          data.camera_motions, nullptr));
  }

  EstimateModelOptions model_options;
  model_options.mixture_regularizer = options_.mixture_regularizer();
  model_options.check_model_stability = true;
  model_options.estimate_linear_similarity =
      options_.linear_similarity_estimation() != Options::ESTIMATION_LS_NONE;

  // The second argument is the worst motion type a stage still tests. Translation accepts types up
  // to UNSTABLE_SIMILARITY, while the next three stages pass VALID and so leave alone a frame that
  // an earlier stage has downgraded.
  EstimateMotionModels(MODEL_TRANSLATION, CameraMotion::UNSTABLE_SIMILARITY, model_options,
                       nullptr, &clip_datas);
  EstimateMotionModels(MODEL_LINEAR_SIMILARITY, CameraMotion::VALID, model_options, nullptr,
                       &clip_datas);
  // Replaces the separately estimated translation with the one implied by the similarity, so the
  // stored models describe the same motion. This applies to the caller's motions; the further
  // model tracks keep their own.
  if (options_.project_valid_motions_down()) {
    ProjectMotionsDown(MODEL_LINEAR_SIMILARITY, camera_motions);
  }
  EstimateMotionModels(MODEL_AFFINE, CameraMotion::VALID, model_options, nullptr, &clip_datas);
  // Built once, with cells sized for the fullest frame. It serves as a template: the workers copy
  // it and leave this object unchanged.
  const MotionEstimationThreadStorage thread_storage(*this, LargestFeatureCount(*feature_lists));
  EstimateMotionModels(MODEL_HOMOGRAPHY, CameraMotion::VALID, model_options, &thread_storage,
                       &clip_datas);
  if (options_.project_valid_motions_down()) {
    ProjectMotionsDown(MODEL_HOMOGRAPHY, camera_motions);
  }

  if (options_.mixture_homography_estimation() != Options::ESTIMATION_HOMOG_MIX_NONE) {
    // Range-checked before the conversion: a value past 10 (or NaN) is refused, a negative
    // one means no level.
    const float levels_option = options_.mixture_regularizer_levels();
    const int num_mixture_levels =
        !(levels_option < 11.0f) ? 11 : (levels_option < 0 ? 0 : static_cast<int>(levels_option));
    CHECK(num_mixture_levels <= 10) << "Only up to 10 mixtures are supported.";
    const float base = options_.mixture_regularizer_base();
    EstimateModelOptions mixture_options = model_options;
    mixture_options.mixture_regularizer = options_.mixture_regularizer();
    // The inlier scale starts at base^(levels - 1) and is divided by the base after each level,
    // while the regularizer is multiplied by it. With base 2 and 4 levels the scale runs 8, 4, 2,
    // 1 as the regularizer grows by factors of 1, 2, 4, 8. The last level therefore has scale 1.
    mixture_options.mixture_inlier_scale = std::pow(base, static_cast<float>(num_mixture_levels - 1));
    bool base_level_estimated = false;
    // Level 0 is the one that is tested for stability, and it admits frames up to
    // UNSTABLE_SIMILARITY. A stable mixture sets such a frame back to VALID, so it can take part
    // in the further levels; an unstable one is downgraded and then excluded by their VALID limit.
    for (int level = 0; level < num_mixture_levels; ++level) {
      mixture_options.mixture_level = level;
      mixture_options.check_model_stability = level == 0;
      const bool estimated = EstimateMotionModels(
          MODEL_MIXTURE_HOMOGRAPHY,
          level == 0 ? CameraMotion::UNSTABLE_SIMILARITY : CameraMotion::VALID, mixture_options,
          &thread_storage, &clip_datas);
      if (level == 0) base_level_estimated = estimated;
      // The further levels overwrite the IRLS weights of the lists as well. VALID frames get their
      // backup back after each of them, so the weights from one regularizer strength aren't what
      // the lists end up with.
      if (level >= 1 && base_level_estimated) {
        for (SingleTrackClipData& data : clip_datas) {
          if (data.irls_weight_backup == nullptr) continue;
          for (int k = 0; k < data.num_frames(); ++k) {
            if ((*data.camera_motions)[k].type() == CameraMotion::VALID) {
              SetRegionFlowFeatureIRLSWeights((*data.irls_weight_backup)[k],
                                              (*data.feature_lists)[k]);
            }
          }
        }
      }
      mixture_options.mixture_inlier_scale /= base;
      mixture_options.mixture_regularizer *= base;
    }
    // An unstable mixture has its spectrum cleared and is skipped here. A filled one needs exactly
    // one entry per level. The comparison is with the float option itself, so the option has to be
    // a whole number: 2.5 would run two levels and then fail.
    for (const CameraMotion& motion : *camera_motions) {
      if (motion.mixture_homography_spectrum_size() > 0) {
        CHECK(motion.mixture_homography_spectrum_size() == options_.mixture_regularizer_levels());
      }
    }
  }

  // The filters change the weights after the last estimate, so they can't affect the models. With
  // output_refined_irls_weights off, the restore below replaces their result too.
  switch (options_.irls_weight_filter()) {
    case Options::IRLS_FILTER_TEXTURE:
      for (RegionFlowFeatureList* list : *feature_lists) {
        TextureFilteredRegionFlowFeatureIRLSWeights(0.5f, 1.0f, list);
      }
      break;
    case Options::IRLS_FILTER_CORNER_RESPONSE:
      for (RegionFlowFeatureList* list : *feature_lists) {
        CornerFilteredRegionFlowFeatureIRLSWeights(0.5f, 1.0f, list);
      }
      break;
    default:
      break;
  }
  if (!options_.output_refined_irls_weights()) {
    for (int k = 0; k < num_frames; ++k) {
      SetRegionFlowFeatureIRLSWeights(saved_weights[k], (*feature_lists)[k]);
    }
  }
  // Left until the end so that the stages above still see the empty frames as INVALID.
  if (options_.label_empty_frames_as_valid()) {
    for (int k = 0; k < num_frames; ++k) {
      if ((*feature_lists)[k]->feature_size() == 0) {
        (*camera_motions)[k].set_type(CameraMotion::VALID);
      }
    }
  }
}

// Runs one model type over all clip datas: initialization, weighted rounds, then the stability
// test. Returns false if there is nothing to do, either because the model is switched off or
// because there are no clip datas. The mixture loop uses the result to decide whether backups may
// be restored.
bool MotionEstimation::EstimateMotionModels(MotionType type, int max_unstable_type,
                                            const EstimateModelOptions& model_options,
                                            const MotionEstimationThreadStorage* thread_storage,
                                            std::vector<SingleTrackClipData>* clip_datas) {
  CHECK(clip_datas != nullptr);
  if (clip_datas->empty()) return false;
  for (const SingleTrackClipData& data : *clip_datas) data.CheckInitialization();
  int rounds = 0;
  int per_round = 0;
  DetermineRounds(IRLSRoundsForType(type), &rounds, &per_round);
  if (rounds * per_round == 0) return false;

  // Starts the stage afresh. The singular flag in particular must go: one left by the previous
  // model would make CheckSingleModelStability reject a good estimate of this one.
  for (SingleTrackClipData& data : *clip_datas) {
    data.prior_weights.clear();
    data.prior_weights.resize(data.num_frames());
    for (int k = 0; k < data.num_frames(); ++k) {
      data.prior_weights[k].alphas.assign(per_round, 1.0f);
      data.prior_weights[k].use_full_prior = data.use_full_prior_input[k];
      CameraMotion& motion = (*data.camera_motions)[k];
      motion.set_flags(motion.flags() & ~CameraMotion::FLAG_SINGULAR_ESTIMATION);
    }
  }

  // This policy runs its own rounds, one clip data after the other, and returns before the shared
  // initialization and round loop below.
  if (options_.estimation_policy() == Options::TEMPORAL_LONG_FEATURE_BIAS) {
    for (SingleTrackClipData& data : *clip_datas) {
      EstimateLongFeatureBiasStage(type, max_unstable_type, model_options, rounds, per_round,
                                   thread_storage, &data);
    }
    return true;
  }

  for (SingleTrackClipData& data : *clip_datas) {
    const IrlsInitializationInvoker initializer(type, max_unstable_type, &model_options, this,
                                                &data);
    // A mask is present only in the main data and only under the TEMPORAL_IRLS_MASK policy.
    // Otherwise the frames are split over threads, one per step.
    if ((type == MODEL_TRANSLATION || type == MODEL_LINEAR_SIMILARITY) &&
        data.irls_mask != nullptr) {
      // The mask carries from frame to frame: strictly in frame order on this thread.
      initializer(IndexRange(0, data.num_frames(), 1));
    } else {
      ParallelFor(0, data.num_frames(), 1, initializer);
    }
  }

  const float min_alpha = options_.irls_prior_min_alpha();
  // Alpha falls linearly from 1 towards min_alpha over all iterations of all rounds, and the very
  // last one is set to 0. With one round of 5 iterations and min_alpha 0.5 the values are 1, 0.9,
  // 0.8, 0.7 and 0. With 5 rounds of one iteration, each round gets one value of the same series.
  for (int r = 0; r < rounds; ++r) {
    std::vector<float> alphas(per_round);
    for (int i = 0; i < per_round; ++i) {
      alphas[i] = 1.0f - static_cast<float>(r * per_round + i) / (rounds * per_round) *
                             (1.0f - min_alpha);
    }
    const bool last_round = r == rounds - 1;
    if (last_round) alphas.back() = 0;
    for (SingleTrackClipData& data : *clip_datas) {
      // Frames with a full prior don't fade: they keep alpha 1 up to the final iteration, which is
      // 0 for them as well.
      for (PriorFeatureWeights& prior : data.prior_weights) {
        if (prior.use_full_prior) {
          prior.alphas.assign(per_round, 1.0f);
        } else {
          prior.alphas = alphas;
        }
        if (last_round) prior.alphas.back() = 0;
      }
      ParallelFor(0, data.num_frames(), 1,
                  EstimateMotionIRLSInvoker(type, per_round, last_round, max_unstable_type,
                                            &model_options, this, &data.prior_weights,
                                            data.feature_lists, data.camera_motions,
                                            thread_storage));
    }
    // Has to come after all clip datas have finished the round, as it works across them. The next
    // round then starts from the reconciled weights.
    if (options_.estimation_policy() == Options::JOINTLY_FROM_TRACKS) {
      ReconcileClipDataWeights(clip_datas);
    }
  }

  // Tested once, after the last round: a downgrade in between would change the frame's type while
  // its estimation is still running.
  if (model_options.check_model_stability) {
    for (SingleTrackClipData& data : *clip_datas) {
      CheckModelStability(type, max_unstable_type, data.irls_weight_backup, data.feature_lists,
                          data.camera_motions);
    }
  }
  return true;
}

// Derives the simpler models from a richer one, for frames whose richer model held up. Frames with
// a worse type are left alone, since there the downgrade has already filled the richer model from
// the simpler one.
void MotionEstimation::ProjectMotionsDown(MotionType type,
                                          std::vector<CameraMotion>* camera_motions) const {
  CHECK(camera_motions != nullptr);
  for (CameraMotion& motion : *camera_motions) {
    switch (type) {
      case MODEL_LINEAR_SIMILARITY:
        if (motion.has_linear_similarity() && motion.type() < CameraMotion::UNSTABLE_SIMILARITY) {
          *motion.mutable_translation() =
              ProjectToTranslation(motion.linear_similarity(), frame_width_, frame_height_);
        }
        break;
      case MODEL_HOMOGRAPHY:
        // Goes step by step from homography to affine to similarity to translation. The
        // translation is read from the similarity just written, so the two assignments can't be
        // swapped. The affine is an intermediate result; the motion's own affine field keeps its
        // estimate.
        if (motion.has_homography() && motion.type() < CameraMotion::UNSTABLE_HOMOGRAPHY) {
          *motion.mutable_linear_similarity() = ProjectToLinearSimilarity(
              ProjectToAffine(motion.homography(), frame_width_, frame_height_), frame_width_,
              frame_height_);
          *motion.mutable_translation() =
              ProjectToTranslation(motion.linear_similarity(), frame_width_, frame_height_);
        }
        break;
      case MODEL_NUM_VALUES:
        LOG(FATAL) << "Function should not be called with this value";
        break;
      // Returns instead of going on to the next motion, so an unsupported type is logged once and
      // not once per frame.
      default:
        LOG(WARNING) << "Nothing to project for requested model type";
        return;
    }
  }
}

// ---- Stability ----

void MotionEstimation::CheckModelStability(
    MotionType type, int max_unstable_type,
    const std::vector<std::vector<float>>* irls_weight_backup,
    std::vector<RegionFlowFeatureList*>* feature_lists,
    std::vector<CameraMotion>* camera_motions) const {
  // `irls_weight_backup` may be null, in which case failing frames are downgraded but keep their
  // current weights.
  CHECK(feature_lists != nullptr);
  CHECK(camera_motions != nullptr);
  for (size_t k = 0; k < feature_lists->size(); ++k) {
    CheckSingleModelStability(type, max_unstable_type,
                              irls_weight_backup != nullptr ? &(*irls_weight_backup)[k] : nullptr,
                              (*feature_lists)[k], &(*camera_motions)[k]);
  }
}

// Tests the model a stage has just estimated and, if it fails, puts the next simpler one in its
// place along with the backed-up weights. The downgrade lowers the type, and that is how the later
// stages learn to skip the frame.
void MotionEstimation::CheckSingleModelStability(MotionType type, int max_unstable_type,
                                                 const std::vector<float>* backup_weights,
                                                 RegionFlowFeatureList* features,
                                                 CameraMotion* camera_motion) const {
  // Types are ordered by value, and a larger one than the limit means the frame has already been
  // given up at a simpler model.
  if (camera_motion->type() > max_unstable_type) return;
  // The size test leaves the weights alone if the backup doesn't match this list, for instance
  // because it was never filled.
  const auto restore = [&] {
    if (backup_weights != nullptr && static_cast<int>(backup_weights->size()) == features->feature_size()) {
      SetRegionFlowFeatureIRLSWeights(*backup_weights, features);
    }
  };
  const bool singular = (camera_motion->flags() & CameraMotion::FLAG_SINGULAR_ESTIMATION) != 0;
  switch (type) {
    case MODEL_AVERAGE_MAGNITUDE:
      LOG(WARNING) << "Nothing to check for requested model type.";
      return;
    // There is no simpler model than translation, so a failure resets the motion completely and
    // leaves it INVALID. A stable translation that carries the singular flag contradicts itself
    // and ends the process.
    case MODEL_TRANSLATION:
      if (IsStableTranslation(camera_motion->translation(), camera_motion->translation_variance(),
                              *features)) {
        CHECK_EQ(0, camera_motion->flags() & CameraMotion::FLAG_SINGULAR_ESTIMATION);
      } else {
        restore();
        ResetMotionModels(options_, camera_motion);
      }
      return;
    case MODEL_LINEAR_SIMILARITY: {
      // Recovers the inlier count from the stored ratio. Rounding matters because the ratio is
      // inexact: 0.2999 of 10 features is 2.999, which truncation would turn into 2 instead of 3.
      const int num_inliers =
          static_cast<int>(std::lround(camera_motion->similarity_inlier_ratio() *
                                       features->feature_size()));
      if (singular ||
          !IsStableSimilarity(camera_motion->linear_similarity(), *features, num_inliers)) {
        restore();
        DowngradeToTranslation(camera_motion->translation(), camera_motion);
      }
      return;
    }
    // The affine model has no stability test, so this stage never changes a frame's type.
    case MODEL_AFFINE:
      return;
    case MODEL_HOMOGRAPHY:
      if (singular || !IsStableHomography(camera_motion->homography(),
                                          camera_motion->average_homography_error(),
                                          camera_motion->homography_inlier_coverage())) {
        restore();
        DowngradeToLinearSimilarity(camera_motion->linear_similarity(), camera_motion);
      }
      return;
    case MODEL_MIXTURE_HOMOGRAPHY: {
      const std::vector<float> mask(camera_motion->mixture_inlier_mask().begin(),
                                    camera_motion->mixture_inlier_mask().end());
      // A stable mixture overrides earlier verdicts and makes the frame VALID. The old type is
      // saved first, because set_type would otherwise erase it.
      if (!singular &&
          IsStableMixtureHomography(options_.mixture_homography_bounds().min_inlier_coverage(),
                                    mask)) {
        camera_motion->set_rolling_shutter_motion_index(0);
        camera_motion->set_overridden_type(camera_motion->type());
        camera_motion->set_type(CameraMotion::VALID);
        return;
      }
      // Falls back to the best model the frame still has, judged by its type: the homography if
      // VALID, the similarity if the homography failed, the translation if the similarity failed
      // too. The mixture then holds copies of that model.
      switch (camera_motion->type()) {
        case CameraMotion::VALID:
          DowngradeToHomography(camera_motion->homography(), true, camera_motion);
          break;
        case CameraMotion::UNSTABLE_HOMOGRAPHY:
          DowngradeToLinearSimilarity(camera_motion->linear_similarity(), camera_motion);
          break;
        case CameraMotion::UNSTABLE_SIMILARITY:
          DowngradeToTranslation(camera_motion->translation(), camera_motion);
          break;
        default:
          LOG(FATAL) << "Unexpected CameraMotion::Type: " << camera_motion->type();
      }
      restore();
      // Clearing the spectrum also exempts this frame from the check in EstimateMotions that
      // compares spectrum size and level count.
      camera_motion->set_rolling_shutter_guess(-1);
      camera_motion->clear_mixture_homography_spectrum();
      return;
    }
    case MODEL_NUM_VALUES:
      LOG(FATAL) << "Function should not be called with this value";
      return;
    default:
      return;
  }
}

// Requires enough features first, then either a modest motion or a very small spread, and in both
// cases a spread below max_motion_stdev. A large translation can pass this way if the features
// agree on it closely.
bool MotionEstimation::IsStableTranslation(const TranslationModel& translation,
                                           float translation_variance,
                                           const RegionFlowFeatureList& features) const {
  if (options_.deactivate_stable_motion_estimation()) return true;
  const auto& bounds = options_.translation_bounds();
  if (features.feature_size() < bounds.min_features()) {
    VLOG(1) << "Translation unstable, insufficient features.";
    return false;
  }
  // The translation is in pixels, while the deviation is made relative to the frame diagonal. For
  // a 600 x 800 frame the diagonal is 1000: a variance of 25 gives 5 / 1000 = 0.005, and a maximum
  // fraction of 0.2 allows 200 pixels before the strict spread limit applies.
  const float magnitude = std::hypot(translation.dx(), translation.dy());
  const double diagonal = std::hypot(static_cast<double>(frame_width_), frame_height_);
  const float stdev = static_cast<float>(std::sqrt(translation_variance) / diagonal);
  if (magnitude < diagonal * bounds.frac_max_motion_magnitude() ||
      stdev < bounds.max_motion_stdev_threshold()) {
    if (stdev < bounds.max_motion_stdev()) return true;
    VLOG(1) << "Translation unstable, translation variance out of bound: " << stdev;
    return false;
  }
  VLOG(1) << "Translation unstable, exceeds max translation: " << magnitude
          << " stdev: " << stdev;
  return false;
}

// Judges the model by its own parameters first and by its inlier support after that. The first
// bound that is violated decides and is logged.
bool MotionEstimation::IsStableSimilarity(const LinearSimilarityModel& model,
                                          const RegionFlowFeatureList& features,
                                          int num_inliers) const {
  const float a = model.a();
  const float b = model.b();
  // Even with the tests switched off, a nearly collapsed model is refused. a² + b² is the squared
  // scale, so the limit lies at a scale of about 0.1; a = 0.05 with b = 0 gives 0.0025 and fails.
  if (options_.deactivate_stable_motion_estimation()) return a * a + b * b > 0.01f;
  const auto& bounds = options_.similarity_bounds();
  if (bounds.only_stable_input() && features.unstable()) {
    VLOG(1) << "Feature list is unstable.";
    return false;
  }
  // In a similarity a is scale times cosine and b is scale times sine, and the two are bounded
  // separately. A pure rotation by 30 degrees has a = 0.866 and b = 0.5, so a strong rotation can
  // trip the scale bound too.
  if (a < bounds.lower_scale() || a > bounds.upper_scale()) {
    VLOG(1) << "Warning: Unstable similarity found. "
            << "Scale is out of bound: " << a;
    return false;
  }
  if (std::abs(b) > bounds.limit_rotation()) {
    VLOG(1) << "Warning: Unstable similarity found. "
            << "Rotation is out of bound: " << b;
    return false;
  }
  const int count = features.feature_size();
  // The absolute minimum protects frames with few features, where a high fraction means little;
  // the fraction below protects crowded ones. Of 1000 features, 50 inliers may meet the first and
  // still fail the second.
  if (num_inliers < bounds.min_inliers()) {
    VLOG(1) << "Unstable similarity, only " << num_inliers << " inliers chosen "
            << "from " << count << " features.";
    return false;
  }
  if (num_inliers < bounds.min_inlier_fraction() * count) {
    // The small constant avoids dividing by zero in the log text and has no part in the decision.
    VLOG(1) << "Unstable similarity, inlier fraction only "
            << static_cast<float>(num_inliers / (count + 1e-6));
    return false;
  }
  return true;
}

bool MotionEstimation::IsStableHomography(const Homography& h, float registration_error,
                                          float inlier_coverage) const {
  // With the tests switched off, the determinant is still checked, which refuses a homography that
  // is nearly singular or mirrors the image.
  if (options_.deactivate_stable_motion_estimation()) {
    return HomographyAdapter::Determinant(h) > 0.01f;
  }
  const auto& bounds = options_.homography_bounds();
  // The entries are compared one by one against fixed limits: the diagonal for scale, the
  // off-diagonal pair for rotation and the last row for perspective. Any single violation is
  // enough to reject the model.
  if (h.h_00() < bounds.lower_scale() || h.h_00() > bounds.upper_scale() ||
      h.h_11() < bounds.lower_scale() || h.h_11() > bounds.upper_scale()) {
    VLOG(1) << "Warning: Unstable homography found. "
            << "Scale is out of bound: " << h.h_00() << " " << h.h_11();
    return false;
  }
  if (std::abs(h.h_01()) > bounds.limit_rotation() ||
      std::abs(h.h_10()) > bounds.limit_rotation()) {
    VLOG(1) << "Warning: Unstable homography found. "
            << "Rotation is out of bound: " << h.h_01() << " " << h.h_10();
    return false;
  }
  if (std::abs(h.h_20()) > bounds.limit_perspective() ||
      std::abs(h.h_21()) > bounds.limit_perspective()) {
    VLOG(1) << "Warning: Unstable homography found. "
            << "Perspective is out of bound:" << h.h_20() << " " << h.h_21();
    return false;
  }
  // The larger of a fixed limit and a fraction of the frame diagonal, so big frames tolerate more
  // error. With a diagonal of 1000, a fraction of 0.002 and a fixed limit of 1, the threshold is
  // 2.
  const float threshold = std::max(
      bounds.registration_threshold(),
      static_cast<float>(std::hypot(static_cast<double>(frame_width_), frame_height_) *
                         bounds.frac_registration_threshold()));
  // One of the two is enough: inliers spread over enough of the frame, or a small error. The model
  // is rejected if both fail.
  if (inlier_coverage > bounds.min_inlier_coverage() || registration_error <= threshold) {
    return true;
  }
  VLOG(1) << "Unstable homography found. "
          << "Registration (actual, threshold): " << registration_error << " " << threshold
          << " Inlier coverage (actual, threshold): " << inlier_coverage << " "
          << bounds.min_inlier_coverage();
  return false;
}

// Looks for long runs of neighbouring bad blocks, because a few scattered ones do little harm but
// a gap leaves part of the frame without support. A block above the threshold is an inlier, others
// are outliers, and a value of 0 or less is also empty. No blocks at all count as stable.
bool MotionEstimation::IsStableMixtureHomography(float threshold,
                                                 const std::vector<float>& block_values) const {
  if (options_.deactivate_stable_motion_estimation()) return true;
  const auto& bounds = options_.mixture_homography_bounds();
  const int max_outliers = bounds.max_adjacent_outlier_blocks();
  const int max_empty = bounds.max_adjacent_empty_blocks();
  int outlier_run = 0;
  int outlier_start = 0;
  int empty_run = 0;
  for (int j = 0; j < static_cast<int>(block_values.size()); ++j) {
    const float v = block_values[j];
    const bool inlier = v > threshold;
    const bool empty = v <= 0;
    // A run is judged when an inlier ends it. One that begins at block 0 gets a limit lower by
    // one: with a maximum of 3, two outliers in the middle are accepted, but two at the start are
    // refused.
    if (inlier) {
      if (outlier_run > 0) {
        const int limit = max_outliers - (outlier_start == 0 ? 1 : 0);
        if (outlier_run >= limit) return false;
      }
      outlier_run = 0;
    } else {
      if (outlier_run == 0) outlier_start = j;
      ++outlier_run;
    }
    if (!empty) {
      if (empty_run > 0) {
        const int limit = max_empty - (outlier_run > 0 && outlier_start == 0 ? 1 : 0);
        if (empty_run >= limit) return false;
      }
      empty_run = 0;
    } else {
      ++empty_run;
    }
  }
  // A run that reaches the last block has nothing after it to close it, so it is judged here,
  // against the full limit.
  if (outlier_run > 0 && outlier_run >= max_outliers) return false;
  if (empty_run > 0 && empty_run >= max_empty) return false;
  return true;
}

void MotionEstimation::DowngradeToTranslation(const TranslationModel& translation,
                                              CameraMotion* camera_motion) {
  // Copied first, because the callers pass a reference to a field of the same motion that is
  // written below. The has_x() tests keep the downgrade to the models that are in use; a model
  // that was never requested stays absent.
  const TranslationModel t = translation;
  if (camera_motion->has_translation()) *camera_motion->mutable_translation() = t;
  const LinearSimilarityModel as_similarity = LinearSimilarityFromTranslation(t);
  if (camera_motion->has_similarity()) {
    *camera_motion->mutable_similarity() = SimilarityFromParameters(t.dx(), t.dy(), 1, 0);
  }
  if (camera_motion->has_linear_similarity()) {
    *camera_motion->mutable_linear_similarity() = as_similarity;
  }
  if (camera_motion->has_affine()) *camera_motion->mutable_affine() = AffineFromTranslation(t);
  const Homography h = HomographyFromTranslation(t);
  if (camera_motion->has_homography()) *camera_motion->mutable_homography() = h;
  // The mixture keeps its number of models but they all become the same, and DOF_SINGLE_MODEL
  // records that. Code that blends between rows still works and yields this one motion.
  if (camera_motion->has_mixture_homography()) {
    MixtureHomography* mixture = camera_motion->mutable_mixture_homography();
    for (Homography& model : *mixture->mutable_model()) model = h;
    mixture->set_dof(MixtureHomography::DOF_SINGLE_MODEL);
  }
  // The type names the simplest model that failed, not the one now stored: the similarity is
  // unstable, so the translation is what remains.
  camera_motion->set_type(CameraMotion::UNSTABLE_SIMILARITY);
}

void MotionEstimation::DowngradeToLinearSimilarity(const LinearSimilarityModel& model,
                                                   CameraMotion* camera_motion) {
  // A copy for the same reason as in DowngradeToTranslation: `model` usually is this motion's own
  // linear similarity. The translation is left as it was estimated.
  const LinearSimilarityModel s = model;
  if (camera_motion->has_similarity()) {
    *camera_motion->mutable_similarity() = SimilarityFromLinearSimilarity(s);
  }
  if (camera_motion->has_linear_similarity()) *camera_motion->mutable_linear_similarity() = s;
  if (camera_motion->has_affine()) *camera_motion->mutable_affine() = AffineFromLinearSimilarity(s);
  const Homography h = HomographyFromLinearSimilarity(s);
  if (camera_motion->has_homography()) *camera_motion->mutable_homography() = h;
  if (camera_motion->has_mixture_homography()) {
    MixtureHomography* mixture = camera_motion->mutable_mixture_homography();
    for (Homography& m : *mixture->mutable_model()) m = h;
    mixture->set_dof(MixtureHomography::DOF_SINGLE_MODEL);
  }
  camera_motion->set_type(CameraMotion::UNSTABLE_HOMOGRAPHY);
}

void MotionEstimation::DowngradeToHomography(const Homography& homography, bool set_type,
                                             CameraMotion* camera_motion) {
  // Affects the homography and the mixture; the affine and simpler models keep their values. With
  // `set_type` false the type stays as it is, for a caller that decides on it separately.
  const Homography h = homography;
  if (camera_motion->has_homography()) *camera_motion->mutable_homography() = h;
  if (camera_motion->has_mixture_homography()) {
    MixtureHomography* mixture = camera_motion->mutable_mixture_homography();
    for (Homography& m : *mixture->mutable_model()) m = h;
    mixture->set_dof(MixtureHomography::DOF_SINGLE_MODEL);
  }
  if (set_type) camera_motion->set_type(CameraMotion::UNSTABLE_MIXTURE);
}

// ---- The clip entry ----

void MotionEstimation::EstimateClipMotions(bool filter_irls_weights,
                                           std::vector<RegionFlowFeatureList*>* feature_lists,
                                           std::vector<CameraMotion>* camera_motions) {
  // Whatever `camera_motions` held is discarded, and the result has one motion per list. The lists
  // belong to the caller and are changed in place during the call.
  CHECK(camera_motions != nullptr);
  CHECK(feature_lists != nullptr);
  while (!camera_motions->empty()) camera_motions->pop_back();
  camera_motions->resize(feature_lists->size());
  // Converts the caller's features to normalized coordinates for the estimation. The loop near the
  // end reverses this, so an early return added in between would hand back normalized lists.
  for (RegionFlowFeatureList* list : *feature_lists) {
    CHECK(list != nullptr) << "Feature lists must not be null.";
    TransformRegionFlowFeatureList(normalization_transform_, list);
  }
  // After overlay detection the weights found in the lists are always taken as the starting point,
  // whatever irls_weights_preinitialized says. That option is passed to the detection instead.
  if (options_.overlay_detection()) {
    DetectOverlays(options_.irls_weights_preinitialized(), camera_motions, feature_lists);
    EstimateMotions(true, feature_lists, camera_motions);
  } else {
    EstimateMotions(options_.irls_weights_preinitialized(), feature_lists, camera_motions);
  }
  // Comes before the weight filter, which receives the motions and should see the resets made
  // here.
  if (!options_.deactivate_stable_motion_estimation()) CheckTranslationMagnitudes(camera_motions);
  if (filter_irls_weights) FilterIrlsWeights(*camera_motions, feature_lists);
  for (RegionFlowFeatureList* list : *feature_lists) {
    TransformRegionFlowFeatureList(inv_normalization_transform_, list);
  }
  // Runs last because it reads the final types: a motion reset by CheckTranslationMagnitudes is
  // INVALID and thereby a candidate for a shot boundary.
  DetermineShotBoundaries(*feature_lists, camera_motions);
}

// Resets translations that don't fit those of the surrounding frames. All magnitudes are computed
// before anything is reset, so the verdict on one frame doesn't depend on the verdicts before it.
void MotionEstimation::CheckTranslationMagnitudes(std::vector<CameraMotion>* camera_motions) const {
  CHECK(camera_motions != nullptr);
  const int n = static_cast<int>(camera_motions->size());
  std::vector<float> magnitudes(n);
  for (int k = 0; k < n; ++k) {
    const TranslationModel& t = (*camera_motions)[k].translation();
    const Vector2_f p =
        LinearSimilarityAdapter::TransformPoint(normalization_transform_, {t.dx(), t.dy()});
    magnitudes[k] = std::sqrt(p.x * p.x + 0 + p.y * p.y);
  }
  std::vector<float> references(n);
  std::vector<float> window;
  for (int k = 0; k < n; ++k) {
    window.clear();
    // The window holds up to 13 frames, the frame itself included, and is cut off at the ends of
    // the clip. Frames with almost no motion are left out so that a still stretch doesn't pull the
    // reference to zero.
    for (int j = std::max(0, k - 6); j <= std::min(n - 1, k + 6); ++j) {
      if (magnitudes[j] > 0.0003f) window.push_back(magnitudes[j]);
    }
    if (window.empty()) {
      references[k] = 0.001f;
    } else {
      // Takes the value a third of the way up, not the median, so a few large outliers can't raise
      // the reference. For the magnitudes 0.01, 0.012 and 0.2 the index is 1 and the reference
      // 0.012; with a ratio of 10 the limit is 0.12, and the frame with 0.2 is reset.
      std::nth_element(window.begin(), window.begin() + window.size() / 3, window.end());
      references[k] = std::max(0.001f, window[window.size() / 3]);
    }
  }
  const float ratio = options_.translation_bounds().max_motion_magnitude_ratio();
  for (int k = 0; k < n; ++k) {
    const float m = magnitudes[k];
    const float r = references[k];
    // Works in both directions: much faster than the surroundings, or much slower while still
    // moving. A nearly still frame is exempt from the second test, since a camera may simply
    // pause.
    if (m > ratio * r || (m > 0.0003f && r > ratio * m)) {
      ResetMotionModels(options_, &(*camera_motions)[k]);
    }
  }
}

// Marks boundaries in two passes: first frames whose estimation failed, then frames with a marked
// visual change. Judging by the comparisons, a larger visual_consistency means a bigger change
// despite its name.
void MotionEstimation::DetermineShotBoundaries(
    const std::vector<RegionFlowFeatureList*>& feature_lists,
    std::vector<CameraMotion>* camera_motions) const {
  CHECK(camera_motions != nullptr);
  CHECK_EQ(feature_lists.size(), camera_motions->size());
  const auto& shot = options_.shot_boundary_options();
  const int n = static_cast<int>(feature_lists.size());
  const auto flag = [&](int k) {
    CameraMotion& motion = (*camera_motions)[k];
    motion.set_flags(motion.flags() | CameraMotion::FLAG_SHOT_BOUNDARY);
  };
  const auto flagged = [&](int k) {
    return ((*camera_motions)[k].flags() & CameraMotion::FLAG_SHOT_BOUNDARY) != 0;
  };
  for (int k = 0; k < n; ++k) {
    const RegionFlowFeatureList& list = *feature_lists[k];
    const float c = list.visual_consistency();
    // A failed or empty frame isn't enough by itself; the visual measure has to agree. A negative
    // or NaN value counts as not measured, and then the failure alone decides.
    if (((*camera_motions)[k].type() == CameraMotion::INVALID || list.feature_size() == 0) &&
        (c < 0 || std::isnan(c) || c >= shot.degenerate_frame_consistency_threshold())) {
      flag(k);
    }
  }
  const float threshold = shot.consistency_threshold();
  // Needs the change in this frame and the next, except at the last frame, which has no successor.
  // Flags from the first pass and from earlier steps of this one block their neighbours. With a
  // threshold of 0.1 and values 0.05, 0.3, 0.3, 0.3, 0.02, frame 1 is flagged, frame 2 is blocked
  // by it, and frame 3 fails because of its successor.
  for (int k = 0; k < n; ++k) {
    // Written as a negation so that a NaN value is skipped instead of being taken for a change.
    if (!(feature_lists[k]->visual_consistency() >= threshold)) continue;
    if (k + 1 < n && !(feature_lists[k + 1]->visual_consistency() >= threshold)) continue;
    if (k > 0 && flagged(k - 1)) continue;
    if (k + 1 < n && flagged(k + 1)) continue;
    flag(k);
  }
  for (const CameraMotion& motion : *camera_motions) {
    if ((motion.flags() & CameraMotion::FLAG_SHOT_BOUNDARY) != 0) {
      VLOG(1) << "Shot boundary at : " << static_cast<float>(motion.timestamp_usec()) * 1e-06f
              << "s";
    }
  }
}

}  // namespace stabilization
}  // namespace video
