// Motion vector frames: the box tracker's view of one frame pair. A MotionVectorFrame
// holds the feature motion vectors of a frame in the aspect-preserving normalised domain
// (the longer frame side has length 1), each split into the motion the camera model
// predicts (background) and the rest (object), plus the camera model and per-frame flags.
//
// BuildMotionVectorFrame decodes the packed TrackingData of the flow packager;
// ReverseMotionVectorFrame derives the frame for tracking backward in time. Both are pure
// functions and may run on any thread; frames are plain values.
#ifndef MOTION_TRACKING_H_
#define MOTION_TRACKING_H_

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "motion/motion_models.h"
#include "motion/proto/flow_packager.pb.h"
#include "motion/proto/motion_models.pb.h"
#include "motion/proto/tracking.pb.h"

namespace video {
namespace stabilization {

struct MotionVector {
  Vector2_f position;    // in the source frame
  Vector2_f background;  // what the camera model predicts at `position`
  Vector2_f object;      // measured motion minus `background`
  int track_id = -1;     // -1 when the frame carries no ids
};

struct MotionVectorFrame {
  std::vector<MotionVector> vectors;  // sorted by (x, then y) of `position`
  Homography background_model;        // camera motion in the normalised domain
  bool valid_background = true;
  bool is_duplicated = false;
  bool use_position_matching = false;
  float duration_ms = 33.333332f;
  float aspect_ratio = 1.0f;
};

// Frame flags read from TrackingData.
constexpr int kFrameFlagInvalidBackground = 4;
constexpr int kFrameFlagDuplicated = 8;
constexpr int kFrameFlagPositionMatching = 16;

// The extent (x_max, y_max) of the normalised domain of a frame of this aspect ratio.
Vector2_f NormalizedDomain(float aspect_ratio);

// Fills `motion_vector_frame` from a packed record (its duration is left as it was). A
// record whose column starts, rows, vector data or track ids are inconsistent gives a frame
// without vectors and an ERROR line; an aspect ratio outside [0.1, 10] is taken as 1.
void BuildMotionVectorFrame(const TrackingData& tracking_data,
                            MotionVectorFrame* motion_vector_frame);

// The frame for the opposite direction: inverted camera model, vectors moved to their
// matched positions and negated, those leaving the domain dropped, order kept by (x, y).
void ReverseMotionVectorFrame(const MotionVectorFrame& input, MotionVectorFrame* output);

// ---------------------------------------------------------------------------------------
// Box geometry and the selection of a box's motion vectors (coordinates of the track step's
// normalised domain).

// Corners top-left, bottom-left, bottom-right, top-right of the unrotated box (x and y
// multiplied by `scale_xy`), rotated about the centre by `rotation` and scaled by `scale`.
void MotionBoxCorners(const MotionBoxState& box, const Vector2_f& scale_xy,
                      std::vector<Vector2_f>* corners);

// The four edge lines (a, b, c), (a, b) of unit length: a·x + b·y + c is the signed
// distance from the edge, positive outside the box.
void MotionBoxLines(const MotionBoxState& box, const Vector2_f& scale_xy,
                    std::vector<Vector3_f>* lines);

// Bounds of the corners.
void MotionBoxBoundingBox(const MotionBoxState& box, Vector2_f* top_left,
                          Vector2_f* bottom_right);

// The bounds grown by `expand_mag`: twice the box speed, at most a quarter of the box
// diagonal, at least `search_expansion_floor`.
void ExpandedSearchBox(const TrackStepOptions& options, const MotionBoxState& box,
                       float* expand_mag, Vector2_f* top_left, Vector2_f* bottom_right);

// −1 / (2σ²) of the spatial prior in x (σ widened by the inlier width) and y.
void SpatialGaussianCoefficients(const TrackStepOptions& options, const MotionBoxState& box,
                                 const Vector2_f& inv_box_domain, float* spatial_gauss_x,
                                 float* spatial_gauss_y);

// Decoded quantised positions (pairs of values / 16383); an odd last value is ignored.
void InlierPositionsOfState(const MotionBoxState& state, std::vector<Vector2_f>* inlier_pos);
void OutlierPositionsOfState(const MotionBoxState& state, std::vector<Vector2_f>* outlier_pos);

// Track id → longest inlier length over the shorter of `inlier_ids` and `inlier_length`.
void InlierIdLengths(const MotionBoxState& state, std::unordered_map<int, int>* inliers);
void CollectOutlierIds(const MotionBoxState& state, std::unordered_set<int>* outliers);

// The vectors of frame.vectors[start, end) that may belong to the box `curr` (inside the
// expanded bounds in y, and inside the rotated box grown by expand_mag) with a normalised
// prior weight each. Returns (vectors of weight ≥ 0.1 before normalisation, vectors that
// continue an inlier of `curr`). Fatal for null outputs and a box of no area.
std::pair<int, int> GetVectorsAndWeights(
    const TrackStepOptions& options, const MotionVectorFrame& frame, int start, int end,
    const Vector2_f& top_left, const Vector2_f& bottom_right, const MotionBoxState& curr,
    bool valid_background, bool use_position_matching, float ts, float expand_mag,
    const std::vector<const MotionBoxState*>& history, std::vector<const MotionVector*>* vectors,
    std::vector<float>* weights);

// ---------------------------------------------------------------------------------------
// Inlier analysis and box statistics after the object motion of a box was fitted.

// position + background + object: the feature's location in the other frame.
Vector2_f MatchedPosition(const MotionVector& vector);

// The vector stored at `index` of a state's internal lists; fatal past the end.
MotionVector MotionVectorFromInternalState(const MotionBoxInternalState& internal, int index);

// Positions of the vectors on a 10 × 10 grid over the box [top_left, bottom_right]; stops
// and returns false at the first vector outside [0, 10]² (the entries so far stay).
bool GridPositions(const Vector2_f& top_left, const Vector2_f& bottom_right,
                   const std::vector<const MotionVector*>& vectors, std::vector<Vector2_f>* grid);

// Bilinear splat into / read from the 100-cell density grid; positions are clamped to
// [0, 8.991] so every cell touched lies inside the grid.
void AddToDensityGrid(const Vector2_f& grid_pos, std::vector<float>* grid);
float InverseDensityAt(const Vector2_f& grid_pos, const std::vector<float>& grid);

// A position in the step domain as the 16383-step quantised value stored in a state
// (clamped at 0 and at the largest uint32).
uint32_t QuantizePosition(float value);

// Sorts the fitted vectors into inliers (recorded in `next` for the next step) and
// outliers, and gives their weights, densities and continuity counts.
void ClassifyInliers(const TrackStepOptions& options, const MotionBoxState& curr,
                     const std::vector<const MotionVector*>& vectors,
                     const std::vector<Vector2_f>& grid, const std::vector<float>& prior_weights,
                     const std::vector<float>& irls_weights, float discrimination,
                     MotionBoxState* next, std::vector<float>* inlier_weights,
                     std::vector<float>* inlier_density, int* continued_inliers,
                     int* swapped_inliers, float* motion_inlier_fraction,
                     float* kinetic_average);

// Signed disparity of the fitted motion against the box velocity, smoothed and limited
// by the number of inlier ids. `continued` is the count of continued inliers.
float MotionDisparity(const TrackStepOptions& options, const MotionBoxState& curr,
                      float irls_scale_x, float continued, int num_inlier_ids,
                      const Vector2_f& motion);

// Weighted centre and extent of the matched inlier positions; `min_inlier_sum` is the
// threshold in and the total weight out.
void InlierCenterAndExtent(const std::vector<const MotionVector*>& vectors,
                           const std::vector<float>& weights, const std::vector<float>& density,
                           const MotionBoxState& box, float* min_inlier_sum, Vector2_f* center,
                           Vector2_f* extent);

// Moves the box toward `center` by `weight` of the offset beyond the dead zone.
void PullBoxTowardInliers(const Vector2_f& center, float dead_zone, float weight,
                          MotionBoxState* box);

// Decays the box's spatial prior grid toward the inlier scores of `next.internal`.
void UpdatePriorGrid(MotionBoxState* next, float discrimination);

// ---------------------------------------------------------------------------------------
// Object motion fitting: IRLS translation and linear similarity of a box's vectors, with
// residuals measured along (scale sx) and across (scale sy) the motion direction.

// Rows (sx·n.x, sx·n.y) and (−sy·n.y, sy·n.x) of the normalised direction n (row-major).
struct AlignedScaling {
  float m[4] = {0, 0, 0, 0};
};
AlignedScaling MotionAlignedScaling(const Vector2_f& irls_scale, const Vector2_f& direction);
float ScaledResidualNorm(const Vector2_f& residual, const AlignedScaling& scaling);

TranslationModel TranslationModelFromArgs(float dx, float dy);

// Random-consensus initialisation of the IRLS weights (seeded, so a step repeats bit for
// bit); does nothing unless `irls_initialization.activated` is set.
void InitializeIrlsWeights(const TrackStepOptions& options,
                           const std::vector<const MotionVector*>& vectors,
                           const Vector2_f& irls_scale, std::vector<float>* weights);

void FitTranslationIrls(const TrackStepOptions& options,
                        const std::vector<const MotionVector*>& vectors,
                        const std::vector<float>& prior_weights, const Vector2_f& irls_scale,
                        std::vector<float>* weights, Vector2_f* translation);

// False (model untouched) when a solve fails.
bool FitSimilarityIrls(const TrackStepOptions& options,
                       const std::vector<const MotionVector*>& vectors,
                       const std::vector<float>& prior_weights, const Vector2_f& irls_scale,
                       std::vector<float>* weights, LinearSimilarityModel* lin_sim);

// Weighted least-squares similarity of the object motions (4 × 4 normal equations in single
// precision, LU with partial pivoting). False, model untouched, for fewer than 4 vectors or
// a singular system.
bool SolveLinearSimilarity(const std::vector<const MotionVector*>& motion_vectors,
                           const std::vector<float>& weights, LinearSimilarityModel* model);

// Translation always; a similarity when `tracking_degrees` asks for one and at least 30
// inliers continued, kept only within scale [1/1.05, 1.05] and |b| ≤ 0.2.
void FitObjectMotion(const TrackStepOptions& options,
                     const std::vector<const MotionVector*>& vectors,
                     const std::vector<float>& prior_weights, int continued,
                     const Vector2_f& irls_scale, std::vector<float>* weights,
                     Vector2_f* object_translation, LinearSimilarityModel* object_similarity,
                     Homography* object_homography);

// Moves `next` by the camera motion at the centre of `curr`; with
// `apply_camera_rotation_scale` also scales and rotates it as the degrees allow.
void ApplyCameraMotionToBox(const MotionBoxState& curr, const Homography& background_model,
                            const TrackStepOptions& options, MotionBoxState* next);

}  // namespace stabilization
}  // namespace video

#endif  // MOTION_TRACKING_H_
