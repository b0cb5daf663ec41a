/*
 * Follows one box through a video by advancing it a frame at a time, forward or backward, from a
 * starting state. The results sit in a queue of consecutive frames whose first entry belongs to
 * `queue_start_`. StartAtFrame resets that queue and has to run before a track step, because a
 * step reads its source state and its history from it. A step converts the source state to the
 * units of the motion vectors, selects and weights the vectors near the box, fits the object
 * motion, sorts vectors into inliers, moves the box and converts the result back. The queue is
 * touched only after the step itself has succeeded, and a look back over recent states may then
 * still declare the track lost.
 */
#include "motion/motion_box.h"

#include <algorithm>
#include <cmath>

#include "base/logging.h"
#include "motion/motion_models.h"

namespace video {
namespace stabilization {
namespace {

// Stored velocities are expressed per this duration, so a frame of 66.67 ms has time scale 2 and
// the box is expected to move twice its stored velocity.
constexpr float kDefaultDurationMs = 33.333332f;
constexpr int kMaxHistory = 10;

float Magnitude(float x, float y) { return std::sqrt(x * x + y * y); }
bool FinitePositive(float v) { return std::isfinite(v) && v > 0; }

// Converts positions, sizes and velocities between the box's 0..1 coordinates and the
// aspect-dependent domain of the motion vectors; `invert` goes back. A new state field that holds
// a length or a position has to be added here too, or it would be mixed with values in other
// units. The vectors in the internal state are not covered, which is why TrackStepCore normalizes
// them itself.
void ScaleStateForAspect(float aspect, bool invert, MotionBoxState* state) {
  const Vector2_f extent = NormalizedDomain(aspect);
  const float sx = invert ? 1.0f / extent.x : extent.x;
  const float sy = invert ? 1.0f / extent.y : extent.y;
  state->set_pos_x(state->pos_x() * sx);
  state->set_width(state->width() * sx);
  state->set_dx(state->dx() * sx);
  state->set_inlier_center_x(state->inlier_center_x() * sx);
  state->set_inlier_width(state->inlier_width() * sx);
  state->set_pos_y(state->pos_y() * sy);
  state->set_height(state->height() * sy);
  state->set_dy(state->dy() * sy);
  state->set_inlier_center_y(state->inlier_center_y() * sy);
  state->set_inlier_height(state->inlier_height() * sy);
}

void ScaleStateVelocity(float factor, MotionBoxState* state) {
  state->set_dx(state->dx() * factor);
  state->set_dy(state->dy() * factor);
  state->set_kinetic_energy(state->kinetic_energy() * factor);
}

// Orders by x, then by y. The binary searches in TrackStepCore need the frame's vectors sorted in
// exactly this order.
bool PositionBeforePoint(const MotionVector& v, const Vector2_f& p) {
  return v.position.x < p.x || (v.position.x == p.x && v.position.y < p.y);
}

// Relies on the numeric order of the status enum: a status placed above BOX_NO_FEATURES counts as
// a valid source for the next step.
bool Trackable(const MotionBoxState& state) {
  return state.track_status() > MotionBoxState::BOX_NO_FEATURES;
}

// The frame duration as a time scale; a duration that is not a finite positive number is
// taken as the default one.
float TimeScale(const MotionVectorFrame& frame) {
  const float duration = FinitePositive(frame.duration_ms) ? frame.duration_ms : kDefaultDurationMs;
  return duration / kDefaultDurationMs;
}

}  // namespace

std::string TrackStatusToString(int status) {
  switch (status) {
    case MotionBoxState::BOX_UNTRACKED: return "BOX_UNTRACKED";
    case MotionBoxState::BOX_EMPTY: return "BOX_EMPTY";
    case MotionBoxState::BOX_NO_FEATURES: return "BOX_NO_FEATURES";
    case MotionBoxState::BOX_TRACKED: return "BOX_TRACKED";
    case MotionBoxState::BOX_DUPLICATED: return "BOX_DUPLICATED";
    case MotionBoxState::BOX_TRACKED_OUT_OF_BOUND: return "BOX_TRACKED_OUT_OF_BOUND";
    default: LOG(FATAL) << "Should not happen."; return "";
  }
}

MotionBox::MotionBox(const TrackStepOptions& options) : options_(options) {}

// Discards the whole earlier track, then makes the given state the only entry, marked as tracked
// whatever status it came with.
void MotionBox::StartAtFrame(int frame, const MotionBoxState& state) {
  states_.clear();
  queue_start_ = frame;
  states_.push_back(state);
  MotionBoxState& stored = states_.back();
  stored.set_track_status(MotionBoxState::BOX_TRACKED);
  // One missing inlier dimension is enough to replace both with the box size, so the smoothing of
  // the extent has a usable start value.
  if (stored.inlier_width() == 0 || stored.inlier_height() == 0) {
    stored.set_inlier_width(stored.width());
    stored.set_inlier_height(stored.height());
  }
  // Both grids need g * g cells: size 10 goes with 100 and 100. Two empty grids are accepted as
  // well, as long as g is at least 1. The product is formed in 64 bits so that a huge g cannot
  // overflow.
  const int g = stored.spatial_prior_grid_size();
  const int prior = stored.spatial_prior_size();
  const int confidence = stored.spatial_confidence_size();
  const bool shape_ok = g >= 1 && prior == confidence &&
                        (prior == 0 || static_cast<int64_t>(g) * g == prior);
  if (!shape_ok) {
    LOG(WARNING) << "Dropping spatial prior grids of " << prior << " and " << confidence
                 << " cells for grid size " << g << ".";
    stored.clear_spatial_prior();
    stored.clear_spatial_confidence();
    if (g < 1) stored.clear_spatial_prior_grid_size();
  }
}

MotionBoxState MotionBox::LookupStateAtFrame(int frame) const {
  if (frame < queue_start_ || frame >= queue_start_ + num_states()) {
    LOG(ERROR) << "Requesting state at unknown frame " << frame << ". Returning UNTRACKED.";
    MotionBoxState untracked;
    untracked.set_track_status(MotionBoxState::BOX_UNTRACKED);
    return untracked;
  }
  // The caller gets a copy, so removing the internal data here leaves the queued state complete
  // for later track steps.
  MotionBoxState state = states_[frame - queue_start_];
  if (!options_.store_internal_state()) state.clear_internal();
  return state;
}

// Tracks from `from_frame` to its neighbour and returns false when the track is lost. On a failure
// of the step itself the queue stays unchanged; on a failure of the later window check the new
// state remains in the queue, marked BOX_UNTRACKED.
bool MotionBox::MotionBoxTrackStep(int from_frame, const MotionVectorFrame& frame, bool forward) {
  // The lookup doubles as the range check: an unknown frame yields BOX_UNTRACKED and is turned
  // away here, before `i` is used as an index.
  if (!Trackable(LookupStateAtFrame(from_frame))) {
    LOG(WARNING) << "Tracking requested for initial position that is not " << "trackable.";
    return false;
  }
  const int i = from_frame - queue_start_;
  const int size = num_states();
  MotionBoxState n;
  if (frame.is_duplicated) {
    n = states_[i];
    n.set_track_status(MotionBoxState::BOX_DUPLICATED);
  } else {
    // Up to ten states on the far side of the source, nearest first and without the source itself;
    // going backward these are the later frames. The pointers refer into `states_`, so they may
    // only be used before the queue is modified below.
    std::vector<const MotionBoxState*> history;
    if (forward) {
      for (int k = i - 1; k >= std::max(i - kMaxHistory, 0); --k) history.push_back(&states_[k]);
    } else {
      for (int k = i + 1; k <= std::min(i + kMaxHistory, size - 1); ++k) {
        history.push_back(&states_[k]);
      }
    }
    ScaledTrackStep(states_[i], frame, history, &n);
    if (n.track_status() < MotionBoxState::BOX_TRACKED) n.set_tracking_confidence(0);
  }
  // A duplicated frame or an early exit of the step carries over the source's fields, and a
  // starting state may have no confidence set.
  if (!n.has_tracking_confidence()) n.set_tracking_confidence(1.0f);
  VLOG(1) << "Track status from frame " << from_frame << ": "
          << TrackStatusToString(n.track_status());
  if (n.track_status() < MotionBoxState::BOX_TRACKED) {
    LOG(WARNING) << "Tracking error at " << from_frame
                 << " status : " << TrackStatusToString(n.track_status());
    return false;
  }

  // Looks at `window` + 1 states, the new one included, and fails when at least `window` of them
  // are errors. With a window of 10 and p = 15 going forward, states 5 to 15 are checked and 10
  // bad ones among the 11 end the track.
  const int window = options_.max_track_failures();
  // The disparity counts in proportion to the prior weight: a disparity of 1.0 is an error at
  // weight 0.9 but not at 0.5, which gives a box with little established motion more slack.
  auto is_error = [](const MotionBoxState& s) {
    return s.track_status() != MotionBoxState::BOX_TRACKED_OUT_OF_BOUND &&
           std::fabs(s.motion_disparity()) * s.prior_weight() > 0.8f;
  };
  int p = 0;
  int first = 0;
  if (forward) {
    p = i + 1;
    if (p < size) {
      // Re-tracking over existing frames replaces just this one state; those behind it keep their
      // earlier results until they are stepped over too.
      states_[p] = n;
    } else {
      states_.push_back(n);
    }
    if (p < window) return true;
    first = p - window;
  } else {
    if (i < 1) {
      // The start moves down together with the insertion, so `frame - queue_start_` still finds
      // the states already queued.
      states_.push_front(n);
      --queue_start_;
      p = 0;
    } else {
      p = i - 1;
      states_[p] = n;
    }
    // The count is read again because push_front may have grown the queue since `size` was taken.
    if (p + window + 1 >= num_states()) return true;
    first = p;
  }
  int errors = 0;
  for (int k = first; k <= first + window; ++k) errors += is_error(states_[k]);
  if (errors < window) return true;
  LOG(INFO) << "Tracking failed during max track failure " << "verification.";
  // The mark makes a later step that starts from this frame be refused.
  states_[p].set_track_status(MotionBoxState::BOX_UNTRACKED);
  return false;
}

// Wraps the core step in unit conversions. They are undone whatever the outcome, since `next`
// begins as a copy of the scaled state even when the core step ends early.
void MotionBox::ScaledTrackStep(const MotionBoxState& curr, const MotionVectorFrame& frame,
                                const std::vector<const MotionBoxState*>& history,
                                MotionBoxState* next) const {
  if (next == nullptr) LOG(FATAL) << "Check failed: next_pos ";
  const float ts = TimeScale(frame);
  MotionBoxState scaled = curr;
  ScaleStateVelocity(ts, &scaled);
  ScaleStateForAspect(frame.aspect_ratio, false, &scaled);
  TrackStepCore(scaled, frame, history, ts, next);
  ScaleStateVelocity(1.0f / ts, next);
  ScaleStateForAspect(frame.aspect_ratio, true, next);

  const float t = ts * options_.out_of_bound_min_velocity();
  if (Magnitude(next->dx(), next->dy()) <= t) return;
  // The box has left once more than 30% of it lies beyond an edge and it still moves outward. For
  // a width of 0.2 that means pos_x below -0.06 or above 0.86. A box that is moving back in is
  // kept. The limits 0 and 1 hold only after the aspect scaling has been inverted.
  const bool left = (next->pos_x() < -0.3f * next->width() && next->dx() < -0.5f * t) ||
                    (next->pos_y() < -0.3f * next->height() && next->dy() < -0.5f * t) ||
                    (next->pos_x() > 1 - 0.7f * next->width() && next->dx() > 0.5f * t) ||
                    (next->pos_y() > 1 - 0.7f * next->height() && next->dy() > 0.5f * t);
  if (left) {
    VLOG(1) << "Tracked box went out of bound.";
    next->set_track_status(MotionBoxState::BOX_UNTRACKED);
  }
}

// Works wholly in the scaled units set up by ScaledTrackStep. `next` starts as a copy of `curr`,
// so each early return hands back the old box with a new status, moved by the camera motion at
// most.
void MotionBox::TrackStepCore(const MotionBoxState& curr, const MotionVectorFrame& frame,
                              const std::vector<const MotionBoxState*>& history, float ts,
                              MotionBoxState* next) const {
  if (next == nullptr) LOG(FATAL) << "Check failed: next_pos ";
  const TrackStepOptions& options = options_;
  const Vector2_f extent = NormalizedDomain(frame.aspect_ratio);
  *next = curr;

  float expand_mag = 0;
  Vector2_f top_left, bottom_right;
  ExpandedSearchBox(options, curr, &expand_mag, &top_left, &bottom_right);
  const auto& all = frame.vectors;
  // The range [i0, i1) limits vectors by x; apart from ties at the borders, y is unrestricted, so
  // the range can hold vectors far above or below the box.
  const int i0 = static_cast<int>(
      std::lower_bound(all.begin(), all.end(), top_left, PositionBeforePoint) - all.begin());
  const int i1 = static_cast<int>(
      std::lower_bound(all.begin(), all.end(), bottom_right, PositionBeforePoint) - all.begin());
  const float t = ts * options.out_of_bound_min_velocity();
  const float curr_speed = Magnitude(curr.dx(), curr.dy());
  const Vector2_f curr_velocity = {curr.dx(), curr.dy()};

  // A size or scale that is not a finite positive number has no box to search: the step
  // ends as an empty box (its bounds would be meaningless for the tests below).
  if (!FinitePositive(curr.width()) || !FinitePositive(curr.height()) ||
      !FinitePositive(curr.scale())) {
    next->set_track_status(MotionBoxState::BOX_EMPTY);
    return;
  }
  // The comparisons are written negated so that a NaN bound also counts as outside. A slow box is
  // then carried along with the camera and stays alive as out of bound, while a fast one ends with
  // BOX_NO_FEATURES.
  if (i0 >= i1 || !(top_left.x < extent.x - expand_mag) || !(top_left.y < extent.y - expand_mag) ||
      !(bottom_right.x > expand_mag) || !(bottom_right.y > expand_mag)) {
    if (curr_speed > t) {
      next->set_track_status(MotionBoxState::BOX_NO_FEATURES);
    } else {
      next->set_track_status(MotionBoxState::BOX_TRACKED_OUT_OF_BOUND);
      ApplyCameraMotionToBox(curr, frame.background_model, options, next);
    }
    return;
  }

  auto clamp_to = [](float v, float hi) { return v < 0 ? 0.0f : std::min(v, hi); };
  top_left = {clamp_to(top_left.x, extent.x), clamp_to(top_left.y, extent.y)};
  bottom_right = {clamp_to(bottom_right.x, extent.x), clamp_to(bottom_right.y, extent.y)};
  if (!(top_left.x < bottom_right.x) || !(top_left.y < bottom_right.y) ||
      !(curr.width() >= 0.001f) || !(curr.height() >= 0.001f)) {
    next->set_track_status(MotionBoxState::BOX_EMPTY);
    return;
  }

  std::vector<const MotionVector*> vectors;
  std::vector<float> prior_weights;
  const std::pair<int, int> counts = GetVectorsAndWeights(
      options, frame, i0, i1, top_left, bottom_right, curr, frame.valid_background,
      frame.use_position_matching, ts, expand_mag, history, &vectors, &prior_weights);
  const int good_inits = counts.first;
  const int continued = counts.second;
  // With two or fewer good starting vectors a slow box is treated as static and keeps its earlier
  // inlier data. A fast box goes on, down to reusing its previous velocity when there are no good
  // vectors.
  if (good_inits <= 2 && curr_speed <= t) {
    next->set_track_status(MotionBoxState::BOX_TRACKED);
    ApplyCameraMotionToBox(curr, frame.background_model, options, next);
    VLOG(1) << "No good inits; applying camera motion for static object";
    return;
  }
  VLOG(1) << "Good inits: " << good_inits;
  const size_t num_vectors = vectors.size();
  // Vectors and weights are matched by index from here on, so neither may be filtered or reordered
  // alone.
  CHECK(num_vectors == prior_weights.size());

  Vector2_f m;
  for (size_t k = 0; k < num_vectors; ++k) {
    m.x += prior_weights[k] * (vectors[k]->background.x + vectors[k]->object.x);
    m.y += prior_weights[k] * (vectors[k]->background.y + vectors[k]->object.y);
  }
  const float magnitude = std::max(Magnitude(m.x, m.y), curr_speed * curr.prior_weight());
  // Both factors shrink as motion grows and stay at 1 for small motion: x up to a magnitude of
  // 0.0125, y up to 0.005. A magnitude of 0.05 gives x = 0.25 and y = 0.1.
  const Vector2_f irls_scale = {
      0.1f * magnitude > 0.00125f ? 0.00125f / (0.1f * magnitude) : 1.0f,
      0.25f * magnitude > 0.00125f ? 0.00125f / (0.25f * magnitude) : 1.0f};
  InitializeIrlsWeights(options, vectors, irls_scale, &prior_weights);
  // Copied after the initialization, so that without a fit the classification below still gets the
  // initialized weights.
  std::vector<float> irls_weights = prior_weights;
  LinearSimilarityModel object_similarity = LinearSimilarityAdapter::FromArgs(0, 0, 1, 0);
  Homography object_homography;
  if (good_inits >= 1) {
    FitObjectMotion(options, vectors, prior_weights, continued, irls_scale, &irls_weights, &m,
                    &object_similarity, &object_homography);
  } else {
    m = curr_velocity;
    VLOG(1) << "No good inits, reusing prev. motion instead of estimation";
  }

  // Motion strength ramps from 0 at `low` to 1 at `high`, which must differ: with 0.002 and 0.010
  // a magnitude of 0.006 gives 0.5. Without a valid background the previous strength is kept.
  const float low = options.motion_strength_low();
  const float high = options.motion_strength_high();
  float d = frame.valid_background
                ? std::min(std::max((Magnitude(m.x, m.y) - low) / (high - low), 0.0f), 1.0f)
                : curr.motion_strength();

  std::vector<Vector2_f> grid;
  GridPositions(top_left, bottom_right, vectors, &grid);
  std::vector<float> inlier_weights, inlier_density;
  int continued_inliers = 0, swapped_inliers = 0;
  float motion_inlier_fraction = 0, kinetic_average = 0;
  ClassifyInliers(options, curr, vectors, grid, prior_weights, irls_weights, d, next,
                  &inlier_weights, &inlier_density, &continued_inliers, &swapped_inliers,
                  &motion_inlier_fraction, &kinetic_average);

  const int previous_ids = curr.inlier_ids_size();
  // With no earlier inliers the ratios default to 1 and 0, so a first step or one after a reset is
  // not mistaken for an occlusion or a swap.
  const float continued_ratio =
      previous_ids > 0 ? static_cast<float>(continued_inliers) / previous_ids : 1.0f;
  const float swapped_fraction =
      previous_ids > 0 ? static_cast<float>(swapped_inliers) / previous_ids : 0.0f;
  if (good_inits >= 1) {
    next->set_motion_disparity(MotionDisparity(
        options, curr, irls_scale.x, static_cast<float>(continued_inliers),
        next->inlier_ids_size(), frame.valid_background ? m : curr_velocity));
  } else {
    // A disparity of 1 leads straight into the reset below and counts toward the failure window of
    // MotionBoxTrackStep.
    next->set_motion_disparity(1.0f);
  }
  VLOG(1) << "Motion inliers: " << motion_inlier_fraction
          << ", continued inliers: " << continued_inliers
          << ", continued ratio: " << continued_ratio
          << ", swapped fraction: " << swapped_fraction
          << ", motion disparity: " << next->motion_disparity();

  const TrackStepOptions::CancelTrackingWithOcclusionOptions& occlusion =
      options.cancel_tracking_with_occlusion_options();
  if (occlusion.activated() && continued_ratio < occlusion.min_continued_inlier_fraction()) {
    next->set_track_status(MotionBoxState::BOX_UNTRACKED);
    LOG(INFO) << "Occlusion detected. continued_inlier_fraction: " << continued_ratio
              << " too low. Stop tracking";
    return;
  }

  // A reset does not end the track: inliers are dropped, the old velocity and strength are taken
  // back, and the step carries on. With 20 earlier inliers it takes 50 swapped ones to get here by
  // the second test. The zeroed weights also bring the inlier sum and ratio below to 0.
  if (std::max(continued_ratio, motion_inlier_fraction) < 0.15f || swapped_fraction >= 2.5f ||
      std::fabs(next->motion_disparity()) >= 1.0f) {
    VLOG(1) << "Track error, state reset.";
    next->clear_inlier_ids();
    next->clear_inlier_length();
    next->clear_outlier_ids();
    next->clear_inlier_pos();
    next->clear_outlier_pos();
    next->set_motion_disparity(1.0f);
    std::fill(inlier_weights.begin(), inlier_weights.end(), 0.0f);
    m = curr_velocity;
    d = curr.motion_strength();
  }

  float inlier_sum = 0;
  for (float w : inlier_weights) inlier_sum += w;
  next->set_inlier_sum(inlier_sum);
  if (!history.empty()) {
    // 10 inliers or fewer give confidence 0, 20 give 0.5 and 30 or more give 1.
    next->set_tracking_confidence(
        std::min(std::max((next->inlier_ids_size() - 10) / 20.0f, 0.0f), 1.0f));
    VLOG(1) << "confidence: " << next->tracking_confidence();
  } else {
    next->set_tracking_confidence(1.0f);
    LOG(INFO) << "no history. confidence : 1.0";
  }
  next->set_motion_strength(d);
  next->set_kinetic_energy(
      std::max(curr.kinetic_energy() * options.kinetic_energy_decay(),
               kinetic_average * (1 - std::fabs(next->motion_disparity()))));

  // The new inlier sum is compared with the strongest one among the source and its history, so 30
  // against 60 gives about 0.5. The new sum is not part of the maximum, hence the ratio can exceed
  // 1.
  float largest_sum = curr.inlier_sum();
  int tracked_history = 0;
  for (const MotionBoxState* state : history) {
    largest_sum = std::max(largest_sum, state->inlier_sum());
    tracked_history += state->track_status() == MotionBoxState::BOX_TRACKED;
  }
  next->set_inlier_ratio(largest_sum > 0 ? next->inlier_sum() / (largest_sum + 0.001f) : 0.0f);
  // Two tracked states in the history are required first, so a track that has just begun is not
  // cancelled for a low ratio.
  if (tracked_history >= 2 && occlusion.activated() &&
      next->inlier_ratio() < occlusion.min_inlier_ratio()) {
    next->set_track_status(MotionBoxState::BOX_UNTRACKED);
    LOG(INFO) << "inlier_ratio: " << next->inlier_ratio()
              << " too small. Stop tracking. inlier_max: " << largest_sum
              << ". length in history: " << history.size();
    return;
  }

  const bool stable_ratio = next->inlier_ratio() > 0.85f && next->inlier_ratio() < 1.15f;
  if (frame.valid_background && !stable_ratio) {
    // When the inlier support has changed noticeably, the new motion is blended with the old
    // velocity by disparity: 0.5 takes half of each. The cap leaves the new motion a share of at
    // least 20%.
    const float alpha = std::min(std::fabs(next->motion_disparity()), 0.8f);
    m = {alpha * curr.dx() + (1 - alpha) * m.x, alpha * curr.dy() + (1 - alpha) * m.y};
  }

  const int dof = options.tracking_degrees();
  if (dof >= 5 && dof <= 7) {
    // The similarity is applied to the box center and only the center's displacement is added to
    // the corner, so scale and rotation do not shift the box by themselves. Mode 5 updates scale,
    // 6 rotation and 7 both; `m` then affects just the velocity.
    const Vector2_f c = {curr.pos_x() + curr.width() / 2, curr.pos_y() + curr.height() / 2};
    const Vector2_f moved = LinearSimilarityAdapter::TransformPoint(object_similarity, c);
    next->set_pos_x(next->pos_x() + moved.x - c.x);
    next->set_pos_y(next->pos_y() + moved.y - c.y);
    const SimilarityModel similarity = SimilarityFromLinearSimilarity(object_similarity);
    if (dof != 6) next->set_scale(next->scale() * similarity.scale());
    if (dof != 5) next->set_rotation(next->rotation() + similarity.rotation());
  } else if (dof == 8) {
    LOG(FATAL) << "Not implemented!";
  } else {
    next->set_pos_x(next->pos_x() + m.x);
    next->set_pos_y(next->pos_y() + m.y);
  }
  ApplyCameraMotionToBox(curr, frame.background_model, options, next);

  MotionBoxInternalState* internal = next->mutable_internal();
  // `next` still holds the source's vectors, and the adds below would append to them.
  internal->Clear();
  const std::vector<float>& stored =
      options.record_inlier_scores() ? inlier_weights : prior_weights;
  if (num_vectors != stored.size()) {
    LOG(FATAL) << "Check failed: num_vectors == inlier_weights.size() ";
  }
  const float inv_x = 1.0f / extent.x;
  const float inv_y = 1.0f / extent.y;
  for (size_t k = 0; k < num_vectors; ++k) {
    const MotionVector& v = *vectors[k];
    internal->add_pos_x(v.position.x * inv_x);
    internal->add_pos_y(v.position.y * inv_y);
    internal->add_dx(v.object.x * inv_x);
    internal->add_dy(v.object.y * inv_y);
    internal->add_camera_dx(v.background.x * inv_x);
    internal->add_camera_dy(v.background.y * inv_y);
    internal->add_track_id(v.track_id);
    internal->add_inlier_score(stored[k]);
  }

  float total_weight = 2.0f;
  Vector2_f center, spread;
  InlierCenterAndExtent(vectors, inlier_weights, inlier_density, *next, &total_weight, &center,
                        &spread);
  // The jump of the inlier center as a fraction of the box diagonal. The size checks near the top
  // keep the divisor above zero.
  const float shift = Magnitude(center.x - curr.inlier_center_x(), center.y - curr.inlier_center_y()) /
                      Magnitude(curr.width(), curr.height());
  // A larger jump keeps more of the old center, up to a cap of 0.95 for a static box and 0.6 for a
  // strongly moving one. At prior weight 1 and strength 0.5 the cap is 0.775, so a jump of 0.3
  // keeps 30% of the old center.
  const float beta = curr.prior_weight() * std::min(shift, 0.6f * d + 0.95f * (1 - d));
  next->set_inlier_center_x(beta * curr.inlier_center_x() + (1 - beta) * center.x);
  next->set_inlier_center_y(beta * curr.inlier_center_y() + (1 - beta) * center.y);
  // The extent changes only with enough inlier weight behind it. At prior weight 1 a static box
  // keeps its old extent entirely, and a fully moving one takes over 15% of the new.
  if (total_weight > 30) {
    const float gamma = static_cast<float>(curr.prior_weight() * (0.85 * d + (1 - d)));
    next->set_inlier_width(gamma * curr.inlier_width() + (1 - gamma) * spread.x);
    next->set_inlier_height(gamma * curr.inlier_height() + (1 - gamma) * spread.y);
  }
  VLOG(1) << "Inlier extent " << next->inlier_width() << " , " << next->inlier_height();
  // Has to follow the smoothing above, whose center it uses. The rate grows with motion strength,
  // so a static box is not pulled at all.
  PullBoxTowardInliers({next->inlier_center_x(), next->inlier_center_y()},
                       options.center_pull_dead_zone(),
                       std::min(std::max(d, 0.0f) * options.center_pull_rate(), 1.0f), next);
  if (options.use_spatial_prior()) UpdatePriorGrid(next, d);

  // Share of the old velocity that is kept: all of it without a valid background, none when the
  // inlier ratio is stable, otherwise a part that grows with the prior weight.
  const float gamma_v = !frame.valid_background
                            ? 1.0f
                            : (stable_ratio ? 0.0f
                                            : curr.prior_weight() * options.velocity_prior_scale());
  next->set_dx(gamma_v * curr.dx() + (1 - gamma_v) * m.x);
  next->set_dy(gamma_v * curr.dy() + (1 - gamma_v) * m.y);
  // Trust in the previous motion builds up over frames with a valid background and fades over the
  // others, within 0 to 1.
  next->set_prior_weight(frame.valid_background
                             ? std::min(curr.prior_weight() + options.prior_weight_increase(), 1.0f)
                             : std::max(curr.prior_weight() - options.prior_weight_increase(), 0.0f));
  // Not yet final: ScaledTrackStep can still replace it when the moved box has left the frame.
  next->set_track_status(MotionBoxState::BOX_TRACKED);
}

}  // namespace stabilization
}  // namespace video
