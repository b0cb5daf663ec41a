// IRLS weight initialization of MotionEstimation: the per-clip initial weights, the
// per-frame initialization before every stage (robust random-hypothesis search, IRLS mask),
// joint-track reconciliation and the long-feature bias policy.
#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "base/logging.h"
#include "motion/motion_estimation.h"
#include "motion/region_flow.h"
#include "motion/util/seeded_random.h"

namespace video {
namespace stabilization {
namespace {

using Options = MotionEstimationOptions;

// Tiny but nonzero on purpose. A weight of exactly 0 marks a feature as excluded, and the bias
// code below skips such features, whereas a rejected outlier stays in play with almost no
// influence and its reciprocal, 1e10, is still finite.
constexpr float kRejectedWeight = 1e-10f;

// Cell of v in a grid of `cells` cells over [0, extent): truncation, clamped to the grid
// (NaN goes to cell 0).
int ClampedScaledCell(float scaled, int cells) {
  if (!(scaled > 0)) return 0;
  // The upper bound is tested on the float, before the cast, because converting an infinite or
  // huge float to int is undefined. With 10 cells, 9.0 and above all land in cell 9.
  if (scaled >= cells - 1) return cells - 1;
  return static_cast<int>(scaled);
}

int ClampedCell(float v, float extent, int cells) {
  return ClampedScaledCell(v * cells / extent, cells);
}

// Partially reorders the vector to place the k-th smallest value (zero-based) at index k, so
// callers hand in scratch copies. k must be below the size, which makes an empty vector invalid.
float NthValue(std::vector<float>* values, size_t k) {
  std::nth_element(values->begin(), values->begin() + k, values->end());
  return (*values)[k];
}

}  // namespace

// ---- Initial weights of a clip ----

void MotionEstimation::FilterIrlsWeightsByTrack(SingleTrackClipData* clip_data) const {
  // Gives all features of a track one shared weight, a low quantile of the track's weights, so a
  // few bad frames pull down the whole track while a single outlier frame does not. The stored
  // pointers stay valid because no list grows or shrinks here.
  std::unordered_map<int, std::vector<RegionFlowFeature*>> tracks;
  for (RegionFlowFeatureList* list : *clip_data->feature_lists) {
    for (RegionFlowFeature& f : *list->mutable_feature()) {
      // Features without a track are not one track: each keeps its own weight.
      if (f.track_id() < 0) continue;
      tracks[f.track_id()].push_back(&f);
    }
  }
  std::vector<float> weights;
  for (auto& track : tracks) {
    const std::vector<RegionFlowFeature*>& features = track.second;
    const size_t n = features.size();
    if (n < 2) continue;
    weights.clear();
    for (const RegionFlowFeature* f : features) weights.push_back(f->irls_weight());
    // The zero-based rank is a fifth of the track length, rounded up and capped at the last
    // element. Ten features give rank 2, the third smallest weight; two features give rank 1, the
    // larger of the two.
    const size_t rank = std::min(n - 1, static_cast<size_t>(std::ceil(0.2 * n)));
    const float value = NthValue(&weights, rank);
    for (RegionFlowFeature* f : features) f->set_irls_weight(value);
  }
}

// Lowers the weight of features in crowded regions and raises it for isolated ones, so that a
// dense patch does not dominate the fit. Each feature is spread bilinearly over its four
// surrounding grid nodes, then the density is read back at the same position with the same
// bilinear weights. The incoming weights are multiplied, not replaced.
void MotionEstimation::FeatureDensityIrlsWeights(const RegionFlowFeatureList& features,
                                                 std::vector<float>* irls_weights) const {
  CHECK(irls_weights);
  const int num_features = features.feature_size();
  CheckCountEqualsSize(num_features, irls_weights->size(),
                       "num_features == irls_weights->size()");
  const int n = options_.feature_mask_size();
  CHECK_GT(n, 0) << "feature_mask_size must be positive.";
  // The scale uses n - 1 because positions refer to grid nodes, with the far frame border falling
  // exactly on the last node. A mask size of 1 gives scale 0 and puts all features on the single
  // node.
  const float sx = (n - 1) / normalized_domain_.x;
  const float sy = (n - 1) / normalized_domain_.y;
  // Grid position of a feature, clamped to the grid so that features off the frame (or NaN)
  // are counted at the border instead of outside the grid.
  const auto position = [&](const RegionFlowFeature& f, int* ix, int* iy, float* fx, float* fy) {
    float gx = f.x() * sx;
    float gy = f.y() * sy;
    gx = gx > 0 ? std::min(gx, static_cast<float>(n - 1)) : 0.0f;
    gy = gy > 0 ? std::min(gy, static_cast<float>(n - 1)) : 0.0f;
    *ix = static_cast<int>(gx);
    *iy = static_cast<int>(gy);
    *fx = gx - *ix;
    *fy = gy - *iy;
  };
  std::vector<float> density(static_cast<size_t>(n) * n, 0.0f);
  for (const RegionFlowFeature& f : features.feature()) {
    int ix, iy;
    float fx, fy;
    position(f, &ix, &iy, &fx, &fy);
    density[iy * n + ix] += (1 - fx) * (1 - fy);
    // The tests on the fractions also guard the bounds. A position clamped to n - 1 has fraction
    // 0, so a positive fraction implies that the next column or row exists.
    if (fx > 0) density[iy * n + ix + 1] += fx * (1 - fy);
    if (fy > 0) density[(iy + 1) * n + ix] += (1 - fx) * fy;
    if (fx > 0 && fy > 0) density[(iy + 1) * n + ix + 1] += fx * fy;
  }
  std::vector<float> factors(num_features);
  float factor_sum = 0;
  for (int i = 0; i < num_features; ++i) {
    int ix, iy;
    float fx, fy;
    position(features.feature(i), &ix, &iy, &fx, &fy);
    // Unlike the writes above, the reads are unconditional, so the neighbour index is clamped. On
    // the last column or row the clamped neighbour is multiplied by a zero fraction and adds
    // nothing.
    const int ix1 = std::min(ix + 1, n - 1);
    const int iy1 = std::min(iy + 1, n - 1);
    const float d = (1 - fx) * (1 - fy) * density[iy * n + ix] + fx * (1 - fy) * density[iy * n + ix1] +
                    (1 - fx) * fy * density[iy1 * n + ix] + fx * fy * density[iy1 * n + ix1];
    factors[i] = d > 0 ? 1.0f / std::sqrt(d) : 0.0f;
    factor_sum += factors[i];
  }
  // Rescales the factors to a mean of about 1, so the total weight level is kept. Two features on
  // one node and a third far away have densities 2, 2 and 1, factors 0.707, 0.707 and 1, and end
  // up with multipliers of about 0.88, 0.88 and 1.24. The small constant avoids dividing by zero
  // for an empty list.
  const float normalization = num_features / (factor_sum + 1e-6f);
  for (int i = 0; i < num_features; ++i) (*irls_weights)[i] *= factors[i] * normalization;
}

void MotionEstimation::HomographyIrlsCenterWeights(const RegionFlowFeatureList& features,
                                                   std::vector<float>* weights) const {
  CHECK(weights != nullptr);
  weights->clear();
  weights->reserve(features.feature_size());
  const auto mode = options_.homography_irls_weight_initialization();
  const float w = normalized_domain_.x;
  const float h = normalized_domain_.y;
  // The spread follows each frame dimension separately, so the falloff is elliptical. At a frame
  // corner both offsets are 1.67 sigma and the Gaussian has dropped to about 0.06.
  const float sigma_x = 0.3f * w;
  const float sigma_y = 0.3f * h;
  for (const RegionFlowFeature& f : features.feature()) {
    if (mode == Options::IRLS_WEIGHT_CONSTANT_ONE) {
      weights->push_back(1.0f);
      continue;
    }
    const float dx = f.x() - w / 2;
    const float dy = f.y() - h / 2;
    const float g = std::exp(-0.5f * (dx * dx / (sigma_x * sigma_x) + dy * dy / (sigma_y * sigma_y)));
    // The remaining mode inverts the preference: 0.5 at the centre, rising to about 0.97 in the
    // corners, so central features are damped but keep at least half their weight.
    weights->push_back(mode == Options::IRLS_WEIGHT_CENTER_GAUSSIAN ? g : 1.0f - 0.5f * g);
  }
}

// Boosts features on long tracks by looking up the importance of their track length. track_lengths
// must hold one entry per feature in list order; lengths beyond the table use its last entry and
// negative ones its first.
void MotionEstimation::LongFeatureInitialization(const RegionFlowFeatureList& features,
                                                 const std::vector<int>& track_lengths,
                                                 const std::vector<float>& importance,
                                                 std::vector<float>* irls_weights) const {
  CHECK(irls_weights);
  const int num_features = features.feature_size();
  if (num_features == 0) return;
  CheckCountEqualsSize(num_features, irls_weights->size(),
                       "num_features == irls_weights->size()");
  CHECK(!importance.empty());
  std::vector<float> values(num_features);
  int count = 0;
  for (int i = 0; i < num_features; ++i) {
    const int length = std::max(0, std::min(track_lengths[i], static_cast<int>(importance.size()) - 1));
    values[i] = importance[length];
    if (values[i] >= 0.5f) ++count;
  }
  // Holds back the boost when few features are important, so that a handful of long tracks cannot
  // take over the frame. The full boost needs a tenth of the features at importance 0.5 or more:
  // with 200 features, 5 such ones give 5 / 20 = 0.25. The maximum with 1 further down means that
  // no weight is ever reduced.
  const float scale = std::min(1.0f, count / (0.1f * num_features));
  const float multiplier = options_.long_feature_initialization().upweight_multiplier();
  for (int i = 0; i < num_features; ++i) {
    (*irls_weights)[i] *= std::max(1.0f, scale * multiplier * values[i]);
  }
}

// ---- Per-frame initialization before a stage ----

void MotionEstimation::InitializeIrlsFrames(MotionType type, int max_unstable_type,
                                            const EstimateModelOptions& model_options, int begin,
                                            int end, SingleTrackClipData* clip_data) {
  // Prepares the weights and priors of frames [begin, end) for a stage of the given type. Per
  // frame the order matters: back up the old weights, optionally seed the priors from them, load
  // the input weights, run the hypothesis search, apply the similarity mask, and finally store the
  // outcome in the priors. Frames already worse than max_unstable_type are left untouched.
  const bool activated = options_.irls_initialization().activated();
  for (int f = begin; f < end; ++f) {
    CameraMotion& motion = (*clip_data->camera_motions)[f];
    if (motion.type() > max_unstable_type) continue;
    RegionFlowFeatureList* list = (*clip_data->feature_lists)[f];
    // The backup must be taken before the input weights overwrite the list; the stability check of
    // the bias stage gets it later.
    if (clip_data->irls_weight_backup != nullptr) {
      GetRegionFlowFeatureIRLSWeights(*list, &(*clip_data->irls_weight_backup)[f]);
    }
    if (!(f < static_cast<int>(clip_data->prior_weights.size()))) {
      LOG(FATAL) << "Check failed: frame < clip_data_->prior_weights.size() ";
    }
    PriorFeatureWeights& prior = clip_data->prior_weights[f];
    bool bias_prior = false;
    if (options_.estimation_policy() == Options::TEMPORAL_LONG_FEATURE_BIAS &&
        options_.long_feature_bias_options().seed_priors_from_bias() &&
        type >= MODEL_LINEAR_SIMILARITY && type <= MODEL_MIXTURE_HOMOGRAPHY) {
      // Affine and mixture stages always seed. The similarity and homography stages decide from
      // statistics over the whole clip, so the decision is the same for each frame as long as the
      // motions do not change.
      bool seed = type == MODEL_AFFINE || type == MODEL_MIXTURE_HOMOGRAPHY;
      std::vector<float> values;
      if (type == MODEL_LINEAR_SIMILARITY) {
        for (const CameraMotion& m : *clip_data->camera_motions) values.push_back(m.translation_variance());
        if (!values.empty()) {
          const float p80 = NthValue(&values, std::min(values.size() - 1, static_cast<size_t>(0.8 * values.size())));
          // The 80th percentile of the translation variance is measured relative to the frame
          // diagonal. For a 1280 x 720 frame the diagonal is about 1469, so seeding happens while
          // that percentile stays below roughly 7.3.
          seed = p80 / std::hypot(static_cast<double>(frame_width_), frame_height_) < 0.005;
        }
      } else if (type == MODEL_HOMOGRAPHY) {
        for (const CameraMotion& m : *clip_data->camera_motions) {
          values.push_back(m.similarity_strict_inlier_ratio());
        }
        // Seeds when the median strict inlier ratio of the similarity stage is below 0.7.
        if (!values.empty()) seed = NthValue(&values, values.size() / 2) < 0.7f;
      }
      if (seed) {
        // Copies the weights left by the preceding stage. This has to precede the loading of the
        // input weights below, after which they are gone from the list.
        GetRegionFlowFeatureIRLSWeights(*list, &prior.priors);
        bias_prior = true;
      }
    }
    // The mixture is a homography per row band: it starts from the same centre-weighted
    // input as the homography.
    const std::vector<float>& input =
        (type == MODEL_HOMOGRAPHY || type == MODEL_MIXTURE_HOMOGRAPHY)
            ? clip_data->homog_irls_weight_input[f]
            : clip_data->irls_weight_input[f];
    SetRegionFlowFeatureIRLSWeights(input, list);

    IrlsMaskState* mask = clip_data->irls_mask;
    if (activated && type == MODEL_TRANSLATION) {
      TranslationModel best;
      if (InitializeTranslationFromHypotheses(list, model_options, motion.average_magnitude(),
                                              mask, &best)) {
        prior.use_full_prior = true;
        if (mask != nullptr) {
          SmoothIrlsMaskTranslation(mask, best.dx(), best.dy());
          mask->SwapMask();
        }
      } else {
        // The search has already rewritten the list by the time its result is judged unstable, so
        // the input weights are loaded again and the stage starts as if no search had run.
        SetRegionFlowFeatureIRLSWeights(input, list);
        if (mask != nullptr) mask->Reset();
      }
    } else if (activated && type == MODEL_LINEAR_SIMILARITY) {
      LinearSimilarityModel best;
      if (InitializeLinearSimilarityFromHypotheses(list, model_options, motion.average_magnitude(),
                                                   mask, &best)) {
        prior.use_full_prior = true;
        if (mask != nullptr) mask->SwapMask();
      } else {
        SetRegionFlowFeatureIRLSWeights(input, list);
      }
    }

    if ((type == MODEL_HOMOGRAPHY || type == MODEL_MIXTURE_HOMOGRAPHY) &&
        options_.homography_prior_similarity_mask() &&
        motion.type() <= CameraMotion::UNSTABLE_HOMOGRAPHY) {
      // The similarity is stored in pixel coordinates while the features are in the normalized
      // domain, so it is wrapped in the normalization and its inverse before features are tested
      // against it.
      const LinearSimilarityModel normalized = ComposeThree(
          normalization_transform_, motion.linear_similarity(), inv_normalization_transform_);
      float threshold = options_.prior_similarity_inlier_threshold();
      if (type == MODEL_MIXTURE_HOMOGRAPHY) {
        const float scale = IrlsScaleForMagnitude(
            motion.average_magnitude(),
            options_.irls_motion_magnitude_fraction() * options_.mixture_prior_magnitude_factor());
        threshold = model_options.mixture_inlier_scale * threshold / scale;
      }
      InitializeIrlsWeightsByModel(normalized, threshold * threshold, list);
    }

    // With uniform input and no hypothesis search the weights carry no information, so the priors
    // are left as they are.
    if (!activated && clip_data->uniform_weight_input[f]) continue;
    const int n = list->feature_size();
    if (prior.priors.empty()) prior.priors.assign(n, 1.0f);
    // Seeded priors are combined with the fresh weights by multiplication: a prior of 0.5 and a
    // weight of 0.8 give 0.4. Without a seed, or if the sizes differ, the priors are simply
    // replaced by the current weights.
    if (bias_prior && static_cast<int>(prior.priors.size()) == n) {
      for (int i = 0; i < n; ++i) prior.priors[i] *= list->feature(i).irls_weight();
    } else {
      GetRegionFlowFeatureIRLSWeights(*list, &prior.priors);
    }
  }
}

// ---- Joint tracks ----

void JointTrackMinimumWeights(std::vector<SingleTrackClipData>* clip_datas, int begin, int end) {
  // Within one frame, a track seen in several clips gets the smallest of its weights everywhere,
  // so a feature rejected in one clip is rejected in all. Weights 0.8 and 0.3 both become 0.3.
  // Each clip must have a feature list for every frame in the range.
  for (int k = begin; k < end; ++k) {
    std::unordered_map<int, float> minimum(193);
    minimum.max_load_factor(1.0f);
    for (SingleTrackClipData& data : *clip_datas) {
      for (const RegionFlowFeature& f : (*data.feature_lists)[k]->feature()) {
        // Untracked features (id -1) are unrelated to each other: each keeps its own weight.
        if (f.track_id() < 0) continue;
        auto inserted = minimum.emplace(f.track_id(), f.irls_weight());
        if (!inserted.second) inserted.first->second = std::min(inserted.first->second, f.irls_weight());
      }
    }
    for (SingleTrackClipData& data : *clip_datas) {
      for (RegionFlowFeature& f : *(*data.feature_lists)[k]->mutable_feature()) {
        if (f.track_id() < 0) continue;
        f.set_irls_weight(minimum[f.track_id()]);
      }
    }
  }
}

// Bilateral smoothing of one track's weights over time. It works on the reciprocals, which behave
// like errors, and converts the average back at the end, so large errors count for more than they
// would in a plain average of weights.
void MotionEstimation::TemporalIrlsSmoothing(std::vector<float>* irls) {
  CHECK(irls != nullptr);
  const int n = static_cast<int>(irls->size());
  if (n == 0) return;
  constexpr int kPad = 12;
  std::vector<float> v(n + 2 * kPad, 0.0f);
  // The small constant keeps a zero weight finite, at an error of 1e6.
  for (int j = 0; j < n; ++j) v[kPad + j] = 1.0f / ((*irls)[j] + 1e-6f);
  for (int p = 0; p < kPad; ++p) {
    if (p < n) v[p] = v[kPad + p];
    if (n - 1 - p >= 0) v[kPad + n + p] = v[kPad + n - 1 - p];
  }
  float kernel[2 * kPad + 1];
  for (int t = -kPad; t <= kPad; ++t) kernel[t + kPad] = std::exp(-t * t / 98.0f);
  std::vector<float> result(n);
  for (int j = 0; j < n; ++j) {
    const float center = v[kPad + j];
    float weight_sum = 0;
    float value_sum = 0;
    for (int t = -kPad; t <= kPad; ++t) {
      const float value = v[kPad + j + t];
      const float d = value - center;
      // The second factor favours values close to the centre, which preserves abrupt changes.
      // Weights 1 and 0.5 have errors of about 1 and 2, so the neighbour counts with exp(-2) =
      // 0.14; an error of 100 next to an error of 1 has no effect.
      const float u = kernel[t + kPad] * std::exp(-2.0f * d * d);
      weight_sum += u;
      value_sum += u * value;
    }
    // The mean error is value_sum / weight_sum, so the inverted quotient is directly the smoothed
    // weight.
    result[j] = value_sum != 0 ? weight_sum / value_sum : (*irls)[j];
  }
  irls->swap(result);
}

void MotionEstimation::ReconcileClipDataWeights(std::vector<SingleTrackClipData>* clip_datas) const {
  CHECK(clip_datas != nullptr);
  if (clip_datas->empty()) return;
  // The minimum comes first, so the smoothing sees weights that already agree across clips. The
  // frame count is taken from the first clip, and the other clips must have at least as many
  // frames.
  JointTrackMinimumWeights(clip_datas, 0, (*clip_datas)[0].num_frames());
  if (!options_.joint_track_estimation().temporal_smoothing()) return;
  for (SingleTrackClipData& data : *clip_datas) {
    std::unordered_map<int, std::vector<RegionFlowFeature*>> tracks;
    std::vector<int> order;
    for (RegionFlowFeatureList* list : *data.feature_lists) {
      for (RegionFlowFeature& f : *list->mutable_feature()) {
        if (f.track_id() < 0) continue;
        auto& track = tracks[f.track_id()];
        // The first feature of a track records its id, so tracks are later visited in order of
        // appearance instead of hash order. Within a track the features are in frame order, which
        // the temporal smoothing relies on.
        if (track.empty()) order.push_back(f.track_id());
        track.push_back(&f);
      }
    }
    std::vector<float> weights;
    for (int id : order) {
      weights.clear();
      for (const RegionFlowFeature* f : tracks[id]) weights.push_back(f->irls_weight());
      TemporalIrlsSmoothing(&weights);
      for (size_t j = 0; j < weights.size(); ++j) tracks[id][j]->set_irls_weight(weights[j]);
    }
  }
}

// ---- Robust initialization ----

void MotionEstimation::ComputeFeatureBins(const RegionFlowFeatureList& features,
                                          std::vector<int>* mask_indices) const {
  CHECK(mask_indices != nullptr);
  const int g = options_.feature_mask_size();
  mask_indices->clear();
  mask_indices->reserve(features.feature_size());
  for (const RegionFlowFeature& f : features.feature()) {
    // Both coordinates are clamped to the grid, so no position (negative, past the border or
    // NaN) yields a bin outside the mask.
    const int cx = ClampedCell(f.x(), normalized_domain_.x, g);
    const int cy = ClampedCell(f.y(), normalized_domain_.y, g);
    // Bins are numbered row by row. With a grid size of 10, column 3 and row 8 give bin 83.
    mask_indices->push_back(cy * g + cx);
  }
}

namespace {

// Shared body of the two hypothesis searches. `explains(j)` tells whether feature j is an
// inlier of the current hypothesis; `draw()` makes the next hypothesis and returns false to
// skip it; `accept()` keeps it as the best.
template <class Draw, class Explains, class Accept>
int HypothesisSearch(RegionFlowFeatureList* features, const std::vector<float>& factors,
                     int num_hypotheses, IrlsMaskState* mask, const std::vector<int>& bins,
                     Draw draw, Explains explains, Accept accept) {
  const int n = features->feature_size();
  float best_score = 0;
  // Starts with all features marked as inliers. If no hypothesis reaches a score above 0, nothing
  // is rejected and accept() is never called, leaving the caller's model unchanged.
  std::vector<char> best(n, 1);
  std::vector<char> current(n, 0);
  for (int h = 0; h < num_hypotheses; ++h) {
    if (!draw()) continue;
    float score = 0;
    for (int j = 0; j < n; ++j) {
      current[j] = explains(j) ? 1 : 0;
      if (current[j]) score += features->feature(j).irls_weight() * factors[j];
    }
    // The strict comparison keeps the earlier hypothesis on a tie. The score is the summed weight
    // of the inliers times their support factors, not their number.
    if (score > best_score) {
      best_score = score;
      best = current;
      accept();
    }
  }
  // Runs once per search and ahead of the AddInlier calls, so it does not act on the inliers this
  // frame is about to add.
  if (mask != nullptr) mask->DecayMask();
  std::vector<float> collected;
  for (int j = 0; j < n; ++j) {
    RegionFlowFeature* f = features->mutable_feature(j);
    // Features of weight 0 are collected even when they are not inliers, because the other branch
    // would lift them from excluded to the small rejected weight. They also count in the returned
    // number.
    if (best[j] || f->irls_weight() == 0) {
      collected.push_back(f->irls_weight());
      if (mask != nullptr) mask->AddInlier(bins[j], f->irls_weight());
    } else {
      f->set_irls_weight(kRejectedWeight);
    }
  }
  const int count = static_cast<int>(collected.size());
  if (count > 0) {
    // Inliers below the median are raised to it, so that features agreeing with the winner start
    // with solid support. Collected weights 0.2, 0.6 and 1.0 have median 0.6, and the inliers
    // become 0.6, 0.6 and 1.0. For an even count the upper of the two middle values is used.
    const float median = NthValue(&collected, static_cast<size_t>(0.5 * count));
    for (int j = 0; j < n; ++j) {
      if (!best[j]) continue;
      RegionFlowFeature* f = features->mutable_feature(j);
      f->set_irls_weight(std::max(f->irls_weight(), median));
    }
  }
  return count;
}

}  // namespace

// The radius is divided by the magnitude scale, so a smaller scale accepts larger deviations:
// radius 0.01 and scale 0.5 give 0.02, returned as 0.0004. It is squared so that the inlier tests
// can compare squared distances without a root.
float MotionEstimation::HypothesisRadiusSquared(float average_magnitude) const {
  const float scale =
      IrlsScaleForMagnitude(average_magnitude, options_.irls_motion_magnitude_fraction());
  const float radius = options_.irls_initialization().inlier_radius() / scale;
  return radius * radius;
}

// Computes the factor by which each feature's weight counts in a hypothesis score. The
// long-feature policy takes it from the track's bias and ignores the mask there; otherwise a mask
// adds to the base of 1. The bins are filled whenever a mask exists, under either policy, because
// the search needs them to record inliers.
void MotionEstimation::HypothesisSupportFactors(MotionType type,
                                                const EstimateModelOptions& model_options,
                                                const RegionFlowFeatureList& features,
                                                const IrlsMaskState* mask,
                                                std::vector<float>* factors,
                                                std::vector<int>* bins) const {
  const int n = features.feature_size();
  factors->assign(n, 1.0f);
  bins->clear();
  if (mask != nullptr) ComputeFeatureBins(features, bins);
  if (options_.estimation_policy() == Options::TEMPORAL_LONG_FEATURE_BIAS) {
    const int slot = BiasSlot(type, model_options);
    for (int i = 0; i < n; ++i) (*factors)[i] = LongFeatureBiasWeight(slot, features.feature(i));
  } else if (mask != nullptr) {
    mask->ApplyTranslationPrior(features, factors);
    for (int i = 0; i < n; ++i) {
      (*factors)[i] += mask->options().base_score() + mask->CurrentMask((*bins)[i]);
    }
  }
}

// Each hypothesis is the flow of one randomly drawn feature, and the one with the best supported
// inliers wins. The list is rewritten even when the result is false, so the caller has to restore
// the weights. An empty list returns false before anything is touched.
bool MotionEstimation::InitializeTranslationFromHypotheses(
    RegionFlowFeatureList* features, const EstimateModelOptions& model_options,
    float average_magnitude, IrlsMaskState* mask, TranslationModel* best_model) const {
  CHECK(best_model != nullptr);
  const int n = features->feature_size();
  if (n == 0) return false;
  const float radius_sq = HypothesisRadiusSquared(average_magnitude);
  std::vector<float> factors;
  std::vector<int> bins;
  HypothesisSupportFactors(MODEL_TRANSLATION, model_options, *features, mask, &factors, &bins);
  SeededRandom random;
  Vector2_f hypothesis;
  HypothesisSearch(
      features, factors, options_.irls_initialization().num_hypotheses(), mask, bins,
      [&] {
        const RegionFlowFeature& f = features->feature(random.UniformInt(0, n - 1));
        hypothesis = {f.dx(), f.dy()};
        return true;
      },
      [&](int j) {
        const RegionFlowFeature& f = features->feature(j);
        const float dx = f.dx() - hypothesis.x;
        const float dy = f.dy() - hypothesis.y;
        return dx * dx + dy * dy < radius_sq;
      },
      [&] {
        best_model->set_dx(hypothesis.x);
        best_model->set_dy(hypothesis.y);
      });
  // The search runs in the normalized domain, but variance and stability are judged in pixels, so
  // the winner is converted first. best_model itself stays normalized.
  const Vector2_f pixels = LinearSimilarityAdapter::TransformPoint(
      inv_normalization_transform_, {best_model->dx(), best_model->dy()});
  const float variance = TranslationVariance(*features, pixels);
  TranslationModel in_pixels;
  in_pixels.set_dx(pixels.x);
  in_pixels.set_dy(pixels.y);
  return IsStableTranslation(in_pixels, variance, *features);
}

// Same scheme as the translation search, with two features per hypothesis: a similarity has four
// unknowns and each feature supplies two equations. Here too the weights in the list are changed
// even on a false return.
bool MotionEstimation::InitializeLinearSimilarityFromHypotheses(
    RegionFlowFeatureList* features, const EstimateModelOptions& model_options,
    float average_magnitude, IrlsMaskState* mask, LinearSimilarityModel* best_model) const {
  CHECK(best_model != nullptr);
  const int n = features->feature_size();
  if (n == 0) return false;
  const float radius_sq = HypothesisRadiusSquared(average_magnitude);
  std::vector<float> factors;
  std::vector<int> bins;
  HypothesisSupportFactors(MODEL_LINEAR_SIMILARITY, model_options, *features, mask, &factors,
                           &bins);
  SeededRandom random;
  LinearSimilarityModel hypothesis;
  RegionFlowFeatureList pair;
  pair.add_feature();
  pair.add_feature();
  Eigen::Matrix<float, 4, 4> matrix;
  Eigen::Matrix<float, 4, 1> rhs, solution;
  const int collected = HypothesisSearch(
      features, factors, options_.irls_initialization().num_hypotheses(), mask, bins,
      [&] {
        // The two draws are independent and may pick the same feature. A pair for which the solver
        // does not report success is skipped and uses up one of the hypotheses.
        const int a = random.UniformInt(0, n - 1);
        const int b = random.UniformInt(0, n - 1);
        *pair.mutable_feature(0) = features->feature(a);
        *pair.mutable_feature(1) = features->feature(b);
        // Both copies get weight 1, so the fit depends only on their positions and flow and not on
        // their current weights in the frame.
        ResetRegionFlowFeatureIRLSWeights(1.0f, &pair);
        bool ok = false;
        hypothesis = SolveLinearSimilarityNormalEquations(pair, &matrix, &rhs, &solution, &ok);
        return ok;
      },
      [&](int j) {
        const RegionFlowFeature& f = features->feature(j);
        const Vector2_f p = LinearSimilarityAdapter::TransformPoint(hypothesis, FeatureLocation(f));
        const float dx = f.x() + f.dx() - p.x;
        const float dy = f.y() + f.dy() - p.y;
        return dx * dx + dy * dy < radius_sq;
      },
      [&] { *best_model = hypothesis; });
  return IsStableSimilarity(*best_model, *features, 2 * collected);
}

// ---- Long-feature bias ----

int MotionEstimation::BiasSlot(MotionType type, const EstimateModelOptions& model_options) const {
  // Mixture stages keep separate bias records for each level: level 0 uses slot 5 and level 2 uses
  // slot 7. The slot indexes the bias maps and the duplicate counters, so both must be large
  // enough for the highest level.
  return type == MODEL_MIXTURE_HOMOGRAPHY ? 5 + model_options.mixture_level
                                          : static_cast<int>(type);
}

float MotionEstimation::LongFeatureBiasWeight(int slot, const RegionFlowFeature& feature) const {
  const BiasMap& map = long_feature_bias_maps_[slot];
  const auto record = map.find(feature.track_id());
  if (record == map.end()) return 1.0f;
  // The stored bias is a smoothed reciprocal weight, so a high bias means a poorly fitting track.
  // The floor of 0.1 lets even such a track keep some influence; tracks without a record were
  // given the neutral 1 above.
  return std::max(0.1f, LookupGaussLUT(confidence_lut_, confidence_scale_, record->second.bias,
                                       0.1f));
}

// Multiplies both the priors and the current weights by the bias factor of the track, so the two
// stay consistent through the following estimation. A missing prior vector is first filled with
// ones; any other size mismatch fails the check. Duplicated frames are left alone.
void MotionEstimation::BiasLongFeatures(RegionFlowFeatureList* feature_list, MotionType type,
                                        const EstimateModelOptions& model_options,
                                        PriorFeatureWeights* prior_weights) {
  CHECK(prior_weights);
  CHECK(feature_list);
  RegionFlowFeatureList* features = feature_list;
  if (features->is_duplicated()) return;
  const int slot = BiasSlot(type, model_options);
  const int n = features->feature_size();
  if (!prior_weights->use_full_prior) {
    LOG_FIRST_N(WARNING, 2) << "Use full prior overridden to true, no initialization used. "
                            << "Atypical usage.";
    prior_weights->use_full_prior = true;
  }
  if (n > 0 && prior_weights->priors.empty()) {
    LOG(WARNING) << "BiasLongFeatures without using IrlsOutlierInitialization "
                 << "or LongFeatureInitialization.";
    prior_weights->priors.assign(n, 1.0f);
  }
  CheckCountEqualsSize(n, prior_weights->priors.size(),
                       "num_features == prior_weights->priors.size()");
  for (int i = 0; i < n; ++i) {
    RegionFlowFeature* f = features->mutable_feature(i);
    const float b = LongFeatureBiasWeight(slot, *f);
    prior_weights->priors[i] *= b;
    f->set_irls_weight(f->irls_weight() * b);
  }
}

// Estimates for each feature an error averaged over its neighbours, weighted by distance and
// colour similarity, together with a confidence that grows with long tracks nearby.
// UpdateLongFeatureBias uses the error to start new records and the confidence to decide how
// firmly to hold on to old ones.
void MotionEstimation::ComputeSpatialBias(
    MotionType type, const EstimateModelOptions& model_options, RegionFlowFeatureList* features,
    std::unordered_map<int, std::pair<float, float>>* spatial) const {
  const auto& bias_options = options_.long_feature_bias_options();
  const BiasMap& map = long_feature_bias_maps_[BiasSlot(type, model_options)];
  RegionFlowFeatureView view;
  for (RegionFlowFeature& f : *features->mutable_feature()) {
    // Excluding zero weights here is what makes the reciprocals below valid.
    if (f.irls_weight() != 0) view.push_back(&f);
  }
  std::vector<FeatureGrid> feature_grids;
  std::vector<std::vector<int>> taps;
  Vector2_i grid_size;
  BuildFeatureGrid(normalized_domain_.x, normalized_domain_.y, bias_options.grid_size(), {view},
                   FeatureLocation, &taps, nullptr, &grid_size, &feature_grids);
  CHECK(1 == feature_grids.size());
  const FeatureGrid& grid = feature_grids[0];
  const float cell = bias_options.grid_size();
  const int threshold = bias_options.long_track_threshold();
  const int nonzero = static_cast<int>(view.size());
  for (RegionFlowFeature* f : view) {
    const int cx = ClampedScaledCell(f->x() * (1.0f / cell), grid_size.x);
    const int cy = ClampedScaledCell(f->y() * (1.0f / cell), grid_size.y);
    float weight_sum = 0;
    float value_sum = 0;
    float confidence = 0;
    int count = 0;
    for (int tap : taps[cy * grid_size.x + cx]) {
      for (const RegionFlowFeature* g : grid[tap]) {
        const auto record = map.find(g->track_id());
        // A neighbour with a record contributes its long-term bias; a new one can only offer the
        // reciprocal of its current weight and counts as a single observation.
        const float e = record != map.end() ? record->second.bias : 1.0f / g->irls_weight();
        const int o = record != map.end() ? record->second.total_observations : 1;
        const float distance = std::hypot(f->x() - g->x(), f->y() - g->y());
        const float s = LookupGaussLUT(spatial_lut_, spatial_scale_, distance, 0.0f);
        const float c = DescriptorColorWeight(color_lut_, color_scale_, f->feature_descriptor(),
                                              g->feature_descriptor());
        const float u = s * c;
        weight_sum += u;
        value_sum += u * e;
        ++count;
        if (threshold > 0 && o >= threshold) {
          // A track counts in proportion to its length, up to three times. With a threshold of 30,
          // 45 observations add 1.5 times the colour weight and 200 observations add 3 times.
          confidence += std::min(3.0f, static_cast<float>(o) / threshold) * c;
        }
      }
    }
    // If the neighbours are on average nearly weightless, the quotient would be unreliable, so the
    // feature falls back to its own error.
    const float value = weight_sum > count * 1e-4f ? value_sum / weight_sum : 1.0f / f->irls_weight();
    // The confidence must also be substantial for the size of the frame: with 800 usable features,
    // anything below 2 is dropped to 0.
    if (confidence < 0.0025f * nonzero) confidence = 0;
    (*spatial)[f->track_id()] = {value, confidence};
  }
}

void MotionEstimation::UpdateLongFeatureBias(MotionType type,
                                             const EstimateModelOptions& model_options,
                                             bool first, bool update_irls_observation,
                                             RegionFlowFeatureList* features) {
  const int slot = BiasSlot(type, model_options);
  BiasMap& map = long_feature_bias_maps_[slot];
  int& run = duplicate_run_counts_[slot];
  run = features->is_duplicated() ? run + 1 : 0;
  // The first two duplicates in a row only reuse the known biases, because a repeated frame brings
  // no new evidence. From the third one on, the frame goes through the regular update; any frame
  // that is not a duplicate resets the count.
  if (run == 1 || run == 2) {
    for (RegionFlowFeature& f : *features->mutable_feature()) {
      if (!(f.irls_weight() > 0)) continue;
      const auto record = map.find(f.track_id());
      if (record != map.end()) f.set_irls_weight(1.0f / (record->second.bias + 1e-4f));
    }
    return;
  }
  const auto& bias_options = options_.long_feature_bias_options();
  const int num_irls_observations = bias_options.num_irls_observations();
  CHECK_GT(num_irls_observations, 0) << "Specify value > 0";
  CHECK_GT(bias_options.inlier_irls_weight(), 0);
  std::unordered_map<int, std::pair<float, float>> spatial;
  if (bias_options.use_spatial_bias()) {
    ComputeSpatialBias(type, model_options, features, &spatial);
  } else {
    for (const RegionFlowFeature& f : features->feature()) {
      if (f.irls_weight() != 0) spatial[f.track_id()] = {1.0f / f.irls_weight(), 0.0f};
    }
  }
  std::unordered_set<int> seen;
  for (RegionFlowFeature& f : *features->mutable_feature()) {
    // Registered before the zero-weight test, so a track that is present but excluded keeps its
    // record in the cleanup at the end.
    if (first) seen.insert(f.track_id());
    const float w = f.irls_weight();
    if (w == 0) continue;
    const auto value = spatial.find(f.track_id());
    const float v = value != spatial.end() ? value->second.first : 1.0f / w;
    const float confidence = value != spatial.end() ? value->second.second : 0.0f;
    auto record = map.find(f.track_id());
    if (record == map.end()) {
      // Later rounds revisit frames from the first round, where the records were created, so a
      // missing record is treated as a fatal error.
      CHECK(!update_irls_observation) << "Should never happen on >= 2nd round";
      map.emplace(f.track_id(), LongFeatureBias(v));
      f.set_irls_weight(1.0f / (v + 1e-4f));
      continue;
    }
    LongFeatureBias& bias = record->second;
    const size_t recent = std::min<size_t>(3, bias.irls_values.size());
    float latest = 0;
    for (size_t i = bias.irls_values.size() - recent; i < bias.irls_values.size(); ++i) {
      latest = std::max(latest, bias.irls_values[i]);
    }
    // Compares the new weight with the largest of up to three recent ones. Clamping both to [0.04,
    // 2] suppresses changes among tiny or among large weights: 8 after 4 gives a ratio of 1, while
    // 1 after 0.01 gives 25.
    const float ratio = std::max(0.04f, std::min(w, 2.0f)) / std::max(0.04f, std::min(latest, 2.0f));
    if (ratio > bias_options.max_irls_change_ratio()) {
      // A sudden rise suggests that the old history no longer describes the track, so the record
      // starts over from the spatial estimate. The feature keeps its current weight.
      bias = LongFeatureBias(v);
      continue;
    }
    bias.total_observations += 1;
    std::vector<float> values = bias.irls_values;
    const float median = values.empty() ? 0.0f : NthValue(&values, values.size() / 2);
    // Trust in the existing bias, between 0 and 1. It needs good past weights and, in addition,
    // either confident neighbours or a well-filled history. A median of 0.5 against an inlier
    // weight of 1, with 3 of 10 observations and no confidence, gives 0.5 * 0.3 = 0.15.
    const float c =
        std::min(1.0f, median / bias_options.inlier_irls_weight()) *
        std::max(std::min(1.0f, confidence / bias_options.long_track_confidence_fraction()),
                 static_cast<float>(bias.irls_values.size()) / bias_options.num_irls_observations());
    // More trust means slower change. With limits 0.9 and 0.5, a trust of 0.15 gives alpha 0.56,
    // and a bias of 2 meeting a weight of 1 moves to 0.56 * 2 + 0.44 * 1 = 1.56.
    const float alpha = bias_options.max_bias_alpha() * c + bias_options.min_bias_alpha() * (1 - c);
    bias.bias = alpha * bias.bias + (1 - alpha) / w;
    if (update_irls_observation && !bias.irls_values.empty()) {
      // Later rounds overwrite the newest entry, so the history does not grow with the number of
      // rounds. In the first round the entry is appended and the oldest one dropped once the
      // window is full.
      bias.irls_values.back() = w;
    } else {
      bias.irls_values.push_back(w);
      if (static_cast<int>(bias.irls_values.size()) > bias_options.num_irls_observations()) {
        bias.irls_values.erase(bias.irls_values.begin());
      }
    }
    f.set_irls_weight(1.0f / (bias.bias + 1e-4f));
  }
  // Drops the records of tracks absent from this frame, which keeps the map from carrying stale
  // tracks into a new clip. erase returns the next iterator, so the loop can go on after a
  // removal.
  if (first) {
    for (auto it = map.begin(); it != map.end();) {
      it = seen.count(it->first) == 0 ? map.erase(it) : std::next(it);
    }
  }
}

// Alternates between fitting each frame and updating the track biases. Frames must run in order,
// since the biases learned from frame k already weight frame k + 1 during the first round. After
// each round the final biases are written back to all frames.
void MotionEstimation::EstimateLongFeatureBiasStage(
    MotionType type, int max_unstable_type, const EstimateModelOptions& model_options,
    int rounds, int per_round, const MotionEstimationThreadStorage* thread_storage,
    SingleTrackClipData* clip_data) {
  std::unique_ptr<MotionEstimationThreadStorage> storage;
  // Works on a private copy of the caller's storage; without one, a null pointer is passed on.
  if (thread_storage != nullptr) {
    storage = std::make_unique<MotionEstimationThreadStorage>(*thread_storage);
  }
  const int num_frames = clip_data->num_frames();
  const BiasMap& map = long_feature_bias_maps_[BiasSlot(type, model_options)];
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < num_frames; ++k) {
      RegionFlowFeatureList* list = (*clip_data->feature_lists)[k];
      CameraMotion* motion = &(*clip_data->camera_motions)[k];
      if (list->feature_size() > 0 && !list->long_tracks()) {
        LOG(FATAL) << "Check failed: clip_data.feature_lists->at(k)->long_tracks() "
                   << "Estimation policy TEMPORAL_LONG_FEATURE_BIAS requires "
                   << "tracking with long tracks.";
      }
      PriorFeatureWeights& prior = clip_data->prior_weights[k];
      // Only the first round initializes. Later rounds start from the weights and priors written
      // at the end of the previous round, which a new initialization would overwrite.
      if (r == 0) {
        InitializeIrlsFrames(type, max_unstable_type, model_options, k, k + 1, clip_data);
        BiasLongFeatures(list, type, model_options, &prior);
      }
      if (motion->type() > max_unstable_type) continue;
      if (!prior.use_full_prior) {
        LOG(FATAL) << "Check failed: clip_data.prior_weights[k].use_full_prior ";
      }
      prior.alphas.assign(per_round, 1.0f);
      // For per_round = 4 the alphas are 1, 1, 1, 0. per_round must be at least 1, because back()
      // on an empty vector is undefined.
      prior.alphas.back() = 0;
      EstimateFrameModel(type, per_round, true, max_unstable_type, model_options,
                         &clip_data->prior_weights, k, storage.get(), list, motion);
      if (model_options.check_model_stability) {
        CheckSingleModelStability(
            type, max_unstable_type,
            clip_data->irls_weight_backup != nullptr ? &(*clip_data->irls_weight_backup)[k] : nullptr,
            list, motion);
      }
      if (motion->type() == CameraMotion::VALID) {
        // Stale tracks are removed at the first frame of the first round, or at every frame when
        // there is just one round. With several rounds the records must survive, because later
        // rounds expect to find them.
        UpdateLongFeatureBias(type, model_options, (k == 0 && r == 0) || rounds == 1, r > 0, list);
      }
    }
    for (int k = 0; k < num_frames; ++k) {
      RegionFlowFeatureList* list = (*clip_data->feature_lists)[k];
      PriorFeatureWeights& prior = clip_data->prior_weights[k];
      for (int i = 0; i < list->feature_size(); ++i) {
        RegionFlowFeature* f = list->mutable_feature(i);
        const auto record = map.find(f->track_id());
        if (record == map.end()) continue;
        float w = 1.0f / (record->second.bias + 1e-4f);
        // Squaring widens the gap between good and bad tracks without boosting the good ones: a
        // bias of 2 gives about 0.5 and then 0.25, while a bias of 0.5 keeps its weight of about
        // 2.
        if (w < 1) w = w * w;
        f->set_irls_weight(w);
        if (i < static_cast<int>(prior.priors.size())) prior.priors[i] = w;
      }
    }
  }
}

}  // namespace stabilization
}  // namespace video
