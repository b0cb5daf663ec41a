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

}  // namespace stabilization
}  // namespace video

#endif  // MOTION_TRACKING_H_
