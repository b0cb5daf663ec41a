// Clip-level weight passes of MotionEstimation: detection of burned-in overlays before the
// estimation and the cross-frame IRLS weight filter after it.
#include <algorithm>
#include <cmath>

#include "base/logging.h"
#include "motion/camera_motion.h"
#include "motion/motion_estimation.h"
#include "motion/region_flow.h"
#include "motion/util/parallel_invoker.h"

namespace video {
namespace stabilization {
namespace {

// Truncated cell of v in a grid of `cells` cells of `cell_size`, clamped to the grid (NaN
// goes to cell 0).
int CellOf(float v, float inverse_cell_size, int cells) {
  // The bounds are tested on the float before the cast, because converting an infinite or huge
  // float to int is undefined. With 10 cells, a scaled value of 9.7 and one of 1e20 both end in
  // cell 9.
  const float scaled = v * inverse_cell_size;
  if (!(scaled > 0)) return 0;
  if (scaled >= cells - 1) return cells - 1;
  return static_cast<int>(scaled);
}

// The per-frame translation fit used for the provisional overlay translations.
class TranslationInvoker {
 public:
  // Only the pointers are stored, so the options and both vectors must outlive the parallel loop
  // that uses this object.
  TranslationInvoker(const MotionEstimation* estimation, int irls_rounds,
                     const EstimateModelOptions* model_options,
                     std::vector<RegionFlowFeatureList*>* feature_lists,
                     std::vector<CameraMotion>* camera_motions)
      : estimation_(estimation),
        irls_rounds_(irls_rounds),
        model_options_(model_options),
        feature_lists_(feature_lists),
        camera_motions_(camera_motions) {}

  // Index i touches only feature list i and camera motion i, so ranges can run at the same time
  // without a lock. Both vectors must already have their full size.
  void operator()(const IndexRange& range) const {
    for (unsigned i = range.begin(); i < range.end(); ++i) {
      estimation_->EstimateFrameModel(MODEL_TRANSLATION, irls_rounds_, false, CameraMotion::VALID,
                                      *model_options_, nullptr, static_cast<int>(i), nullptr,
                                      (*feature_lists_)[i], &(*camera_motions_)[i]);
    }
  }

 private:
  const MotionEstimation* estimation_;
  int irls_rounds_;
  const EstimateModelOptions* model_options_;
  std::vector<RegionFlowFeatureList*>* feature_lists_;
  std::vector<CameraMotion>* camera_motions_;
};

// Must run on a frame before new terms are gathered in it, since the smoothing passes add to
// whatever the sums hold.
void ClearTemporalIrlsSums(const RegionFlowFeatureView& view) {
  for (RegionFlowFeature* f : view) f->clear_temporal_irls();
}

}  // namespace

// ---- Overlay detection ----

void MotionEstimation::DetectOverlays(bool irls_weights_preinitialized,
                                      std::vector<CameraMotion>* camera_motions,
                                      std::vector<RegionFlowFeatureList*>* feature_lists) const {
  // Fits a provisional translation to each frame, then looks in each chunk of frames for grid
  // cells whose features stand still while the frame moves. Features of such cells end with IRLS
  // weight 0, and the cells are recorded in the camera motions.
  CHECK(camera_motions != nullptr);
  CHECK(feature_lists != nullptr);
  const int num_frames = static_cast<int>(feature_lists->size());
  CheckCountEqualsSize(num_frames, camera_motions->size(), "num_frames == camera_motions->size()");
  const int chunk_size = options_.overlay_analysis_chunk_size();
  // Chunks of no frames would divide by zero when the clip is cut into chunks.
  CHECK_GT(chunk_size, 0) << "overlay_analysis_chunk_size must be positive.";
  // The fits go to a scratch vector, so the caller's camera motions receive nothing but the
  // overlay fields.
  std::vector<CameraMotion> provisional(num_frames);
  if (!irls_weights_preinitialized) {
    for (RegionFlowFeatureList* list : *feature_lists) ResetRegionFlowFeatureIRLSWeights(1.0f, list);
  }
  // Saved after the optional reset and before the fit, which gets the lists as mutable. These are
  // the weights the caller should see again, apart from the overlay features.
  std::vector<std::vector<float>> saved(num_frames);
  for (int k = 0; k < num_frames; ++k) GetRegionFlowFeatureIRLSWeights(*(*feature_lists)[k], &saved[k]);

  EstimateModelOptions model_options;
  model_options.mixture_regularizer = options_.mixture_regularizer();
  model_options.check_model_stability = true;
  model_options.estimate_linear_similarity =
      options_.linear_similarity_estimation() != MotionEstimationOptions::ESTIMATION_LS_NONE;
  ParallelFor(0, num_frames, 1,
              TranslationInvoker(this, options_.irls_rounds(), &model_options, feature_lists,
                                 &provisional));
  // Has to come before the chunk loop: OverlayCellsInChunk sets weights to 0, and restoring
  // afterwards would undo that.
  for (int k = 0; k < num_frames; ++k) SetRegionFlowFeatureIRLSWeights(saved[k], (*feature_lists)[k]);

  // Rounded up so that a shorter last chunk is kept. 25 frames in chunks of 10 give 3 chunks: 0 to
  // 9, 10 to 19 and 20 to 24.
  const int num_chunks = static_cast<int>(std::ceil(num_frames * (1.0f / chunk_size)));
  const int grid = options_.overlay_detection_options().analysis_grid_size();
  for (int c = 0; c < num_chunks; ++c) {
    const int start = c * chunk_size;
    const int end = std::min(start + chunk_size, num_frames);
    std::vector<TranslationModel> translations;
    std::vector<RegionFlowFeatureList*> lists;
    for (int k = start; k < end; ++k) {
      translations.push_back(provisional[k].translation());
      lists.push_back((*feature_lists)[k]);
    }
    std::vector<int> overlay_indices;
    OverlayCellsInChunk(translations, &lists, &overlay_indices);
    // Only the first frame of a chunk lists the cells. Each later frame holds one negative number,
    // its distance back to that first frame: in a chunk starting at 20, frame 23 stores -3. Cell
    // indices are never negative, so the two cannot be confused.
    for (int index : overlay_indices) (*camera_motions)[start].add_overlay_indices(index);
    for (int k = start + 1; k < end; ++k) (*camera_motions)[k].add_overlay_indices(-(k - start));
    // Readers need the grid side to turn a cell index back into a column and a row.
    for (int k = start; k < end; ++k) (*camera_motions)[k].set_overlay_domain(grid);
  }
}

// Counts features per cell over the whole chunk, and separately those that stay still under a
// moving camera. Cells with a large enough still share are reported as overlay and their candidate
// features lose their weight. The result is the fraction of cells reported.
float MotionEstimation::OverlayCellsInChunk(const std::vector<TranslationModel>& translations,
                                            std::vector<RegionFlowFeatureList*>* feature_lists,
                                            std::vector<int>* overlay_indices) const {
  CHECK(feature_lists != nullptr);
  CHECK(overlay_indices != nullptr);
  CHECK_EQ(feature_lists->size(), translations.size());
  overlay_indices->clear();
  const auto& overlay = options_.overlay_detection_options();
  const int g = overlay.analysis_grid_size();
  // A grid of no cells has nowhere to count the features.
  CHECK_GT(g, 0) << "analysis_grid_size must be positive.";
  const int cells = g * g;
  std::vector<int> counts(cells, 0);
  std::vector<int> static_counts(cells, 0);
  std::vector<std::vector<RegionFlowFeature*>> candidates(cells);
  std::vector<float> texturedness;
  for (size_t k = 0; k < feature_lists->size(); ++k) {
    RegionFlowFeatureList* list = (*feature_lists)[k];
    const float m = std::hypot(translations[k].dx(), translations[k].dy());
    ComputeRegionFlowFeatureTexturedness(*list, false, &texturedness);
    for (int j = 0; j < list->feature_size(); ++j) {
      RegionFlowFeature* f = list->mutable_feature(j);
      // Row-major cell index. With a 10 by 10 grid on a domain of 1 by 0.5, the point (0.35, 0.23)
      // scales to (3.5, 4.6), so it falls in column 3, row 4, cell 43.
      const int cell = CellOf(f->x(), g / normalized_domain_.x, g) +
                       g * CellOf(f->y(), g / normalized_domain_.y, g);
      // Counted before the motion test, so features of nearly still frames raise the total but
      // never the static count, and make the cell harder to report.
      counts[cell] += 1;
      // A still camera gives no way to tell overlay from scene. The negated form also skips a NaN
      // magnitude.
      if (!(m >= 1.0f)) continue;
      const Vector2_f p = LinearSimilarityAdapter::TransformPoint(irls_transform_, {f->dx(), f->dy()});
      const float flow = std::sqrt(p.x * p.x + 0 + p.y * p.y);
      if (!(flow <= overlay.max_candidate_flow())) continue;
      // Candidates need neither texture nor the ratio to the camera motion. If the cell turns out
      // to be overlay, they are silenced along with the features that proved it.
      candidates[cell].push_back(f);
      // The flow must be small both relative to the camera and in absolute terms. With a ratio of
      // 0.2 and a camera motion of 10, flow up to 2 passes, unless max_static_flow is lower.
      if (flow <= overlay.max_static_flow_ratio() * m && flow <= overlay.max_static_flow() &&
          texturedness[j] >= overlay.min_texturedness()) {
        static_counts[cell] += 1;
      }
    }
  }
  for (int c = 0; c < cells; ++c) {
    // Both comparisons are strict. At a fraction of 0.5, a cell of 40 features needs 21 static
    // ones, and an empty cell can never pass because 0 > 0 is false.
    if (static_cast<float>(counts[c]) > overlay.min_features_per_cell() &&
        static_counts[c] > overlay.min_static_fraction() * counts[c]) {
      // Zero is lasting: FilterIrlsWeights leaves features of weight 0 out of its views, so
      // smoothing cannot revive them.
      for (RegionFlowFeature* f : candidates[c]) f->set_irls_weight(0);
      overlay_indices->push_back(c);
    }
  }
  return static_cast<float>(overlay_indices->size()) / cells;
}

// ---- Cross-frame weight filter ----

void MotionEstimation::FilterIrlsWeights(const std::vector<CameraMotion>& camera_motions,
                                         std::vector<RegionFlowFeatureList*>* feature_lists) const {
  CHECK(feature_lists != nullptr);
  const int n = static_cast<int>(feature_lists->size());
  CHECK_GE(static_cast<int>(camera_motions.size()), n);
  std::vector<RegionFlowFeatureView> views(n);
  for (int k = 0; k < n; ++k) {
    RegionFlowFeatureList* feature_list = (*feature_lists)[k];
    CHECK(feature_list != nullptr);
    // The views point into the lists, so no feature may be added or removed until the filter is
    // done.
    for (RegionFlowFeature& f : *feature_list->mutable_feature()) {
      if (f.irls_weight() != 0) views[k].push_back(&f);
    }
  }
  if (n == 0) return;
  const float resolution = options_.weight_filter_grid_resolution();
  std::vector<FeatureGrid> grids;
  std::vector<std::vector<int>> taps_3, taps_5;
  BuildFeatureGrid(normalized_domain_.x, normalized_domain_.y, resolution, views, FeatureLocation,
                   &taps_3, &taps_5, nullptr, &grids);

  std::vector<float> frame_weights(n, 1.0f);
  if (options_.weight_filter_reset_low_coverage_frames()) {
    float best = 0;
    for (int k = 0; k < n; ++k) {
      // The floor keeps every frame weight above zero, and squaring widens the gap between frames:
      // coverages of 0.9 and 0.4 become 0.81 and 0.16.
      const float c = std::max(0.001f, InlierCoverageOf(camera_motions[k], false));
      frame_weights[k] = c * c;
      best = std::max(best, frame_weights[k]);
    }
    for (int k = 0; k < n; ++k) {
      // With a best weight of 0.81 and a fraction of 0.3 the limit is 0.243, so a frame at 0.16 is
      // reset. It keeps its low frame weight, so its own terms count for little against those
      // carried over from neighbouring frames.
      if (frame_weights[k] < options_.weight_filter_min_coverage_fraction() * best) {
        for (RegionFlowFeature* f : views[k]) f->set_irls_weight(1.0f);
      }
    }
  }
  SmoothIrlsWeightsAcrossFrames(grids, taps_3, taps_5, frame_weights, &views);
}

void MotionEstimation::SmoothIrlsWeightsAcrossFrames(
    const std::vector<FeatureGrid>& grids, const std::vector<std::vector<int>>& taps_3,
    const std::vector<std::vector<int>>& taps_5, const std::vector<float>& frame_weights,
    std::vector<RegionFlowFeatureView>* feature_views) const {
  // Replaces each weight by a weighted harmonic mean over nearby, similarly coloured features of
  // its own and adjacent frames. Chunks are handled independently: a backward pass carries
  // information towards the first frame, then a forward pass carries it back towards the last.
  CHECK(feature_views != nullptr);
  std::vector<RegionFlowFeatureView>& views = *feature_views;
  const int n = static_cast<int>(views.size());
  if (n == 0) return;
  CHECK_EQ(grids.size(), views.size());
  CHECK_EQ(frame_weights.size(), views.size());
  const float resolution = options_.weight_filter_grid_resolution();
  // The grid layout of BuildFeatureGrid over the normalized domain.
  const Vector2_i grid_size = {
      static_cast<int>(std::ceil(normalized_domain_.x / resolution)),
      static_cast<int>(std::ceil(normalized_domain_.y / resolution))};

  // Smoothing across space, colour and time.
  for (RegionFlowFeatureView& view : views) ClampRegionFlowFeatureIRLSWeights(0.01f, 100.0f, view);
  // A chunk holds at least one frame, so a setting of 0 cannot divide by zero.
  const int per_chunk = std::max(1, options_.weight_filter_frames_per_chunk());
  // Chunks are evened out instead of leaving a short remainder. 25 frames at 10 per chunk give 3
  // chunks of length 9, holding 9, 9 and 7 frames.
  const int num_chunks = std::max(1, static_cast<int>(std::ceil(static_cast<float>(n) / per_chunk)));
  const int chunk_length = static_cast<int>(std::ceil(static_cast<float>(n) / num_chunks));
  std::vector<float> spatial, colour, temporal;
  float spatial_scale = 0, colour_scale = 0;
  // The table reaches about 4.28 cells, just past the 3·√2 ≈ 4.24 cells that can separate a point
  // in the middle cell of a 5x5 neighbourhood from one in a corner cell.
  InitGaussLUT(options_.weight_filter_spatial_sigma(),
               resolution * 4.242640687119286f * 1.0099999904632568f, &spatial, &spatial_scale);
  InitGaussLUT(options_.weight_filter_color_sigma(), 441.67294f, &colour, &colour_scale);
  // No scale is requested because temporal_sum indexes this table directly by distance in frames.
  InitGaussLUT(options_.weight_filter_temporal_sigma(), static_cast<float>(chunk_length),
               &temporal, nullptr);
  const std::vector<std::vector<int>>& taps =
      options_.weight_filter_use_5x5_neighborhood() ? taps_5 : taps_3;
  const float inverse_resolution = 1.0f / resolution;
  // Must give the same row-major order as the grids and taps. Match locations outside the domain
  // are clamped to a border cell.
  const auto cell_of = [&](const Vector2_f& q) {
    return CellOf(q.x, inverse_resolution, grid_size.x) +
           grid_size.x * CellOf(q.y, inverse_resolution, grid_size.y);
  };
  const auto term = [&](const Vector2_f& q, const PatchDescriptor& qd,
                        const RegionFlowFeature& g) {
    const float s = LookupGaussLUT(spatial, spatial_scale, std::hypot(g.x() - q.x, g.y() - q.y), 0);
    const float c = DescriptorColorWeight(colour, colour_scale, qd, g.feature_descriptor());
    return s * c;
  };
  // Sum of the temporal weights at distances 1 to count, relative to distance 0. With a table of
  // 1, 0.8, 0.5, a count of 2 gives 1.3 and a count of 0 gives 0. It scales the adjacent frame's
  // terms to stand for all frames already passed.
  const auto temporal_sum = [&](int count) {
    float sum = 0;
    for (int i = 1; i <= count; ++i) {
      sum += (i < static_cast<int>(temporal.size()) ? temporal[i] : 0.0f) / temporal[0];
    }
    return sum;
  };
  // Same-frame terms of every feature of view t added to its accumulator.
  const auto add_same_frame = [&](int t, bool check) {
    for (RegionFlowFeature* f : views[t]) {
      float weight_sum = f->temporal_irls().weight_sum();
      float value_sum = f->temporal_irls().value_sum();
      const Vector2_f q = FeatureLocation(*f);
      for (int tap : taps[cell_of(q)]) {
        for (const RegionFlowFeature* g : grids[t][tap]) {
          const float u = term(q, f->feature_descriptor(), *g) * frame_weights[t];
          weight_sum += u;
          // The earlier clamp to at least 0.01 keeps this division finite. Weights are only read
          // here; writing them in a later loop makes the result independent of feature order.
          value_sum += u / g->irls_weight();
        }
      }
      if (check) CHECK_GT(weight_sum, 0) << f->irls_weight();
      f->mutable_temporal_irls()->set_weight_sum(weight_sum);
      f->mutable_temporal_irls()->set_value_sum(value_sum);
    }
  };
  const auto set_from_sums = [&](RegionFlowFeature* f) {
    const float ws = f->temporal_irls().weight_sum();
    const float vs = f->temporal_irls().value_sum();
    // Harmonic mean of the gathered weights. Two equal terms with weights 1 and 4 give sums of 2
    // and 1.25, hence 1.6, so low weights pull harder than high ones.
    f->set_irls_weight(1.0f / (vs / ws));
    f->clear_temporal_irls();
  };

  for (int c = 0; c < num_chunks; ++c) {
    const int b = c * chunk_length;
    const int e = std::min((c + 1) * chunk_length, n);
    if (b >= e) continue;
    // Backward pass.
    ClearTemporalIrlsSums(views[e - 1]);
    for (int t = e - 1; t >= b; --t) {
      // Zero for the last frame of the chunk, which has no later frame to draw on.
      const float tau = temporal_sum(e - 1 - t);
      for (RegionFlowFeature* f : views[t]) {
        TemporalIRLSSmoothing* sums = f->mutable_temporal_irls();
        sums->set_weight_sum(tau * sums->weight_sum());
        sums->set_value_sum(tau * sums->value_sum());
      }
      add_same_frame(t, false);
      // Frame t - 1 must be empty before the loop below adds this frame's terms to it.
      if (t > b) ClearTemporalIrlsSums(views[t - 1]);
      for (RegionFlowFeature* f : views[t]) {
        set_from_sums(f);
        // The first frame passes nothing back, which keeps chunks from mixing.
        if (t == b) continue;
        // Matches lie in frame t - 1, so the term pairs the match location and second descriptor
        // with features of that frame. The weight passed on is the one just smoothed.
        const Vector2_f q = FeatureMatchLocation(*f);
        for (int tap : taps[cell_of(q)]) {
          for (RegionFlowFeature* g : grids[t - 1][tap]) {
            const float u = term(q, f->second_descriptor(), *g);
            TemporalIRLSSmoothing* sums = g->mutable_temporal_irls();
            sums->set_weight_sum(sums->weight_sum() + u);
            sums->set_value_sum(sums->value_sum() + u / f->irls_weight());
          }
        }
      }
    }
    // Forward pass.
    for (int t = b + 1; t < e; ++t) {
      const float tau = temporal_sum(t - b);
      for (RegionFlowFeature* f : views[t]) {
        float ws = 0, vs = 0;
        const Vector2_f q = FeatureMatchLocation(*f);
        for (int tap : taps[cell_of(q)]) {
          for (const RegionFlowFeature* g : grids[t - 1][tap]) {
            const float u = term(q, f->second_descriptor(), *g);
            ws += u;
            vs += u / g->irls_weight();
          }
        }
        // Assigned, not added. The gathered terms use the final weights of frame t - 1, and
        // add_same_frame then builds on them.
        f->mutable_temporal_irls()->set_weight_sum(tau * ws);
        f->mutable_temporal_irls()->set_value_sum(tau * vs);
      }
      add_same_frame(t, true);
      for (RegionFlowFeature* f : views[t]) set_from_sums(f);
    }
  }
}

}  // namespace stabilization
}  // namespace video
