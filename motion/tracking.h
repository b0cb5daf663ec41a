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

#include <vector>

#include "motion/motion_models.h"
#include "motion/proto/flow_packager.pb.h"
#include "motion/proto/motion_models.pb.h"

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

}  // namespace stabilization
}  // namespace video

#endif  // MOTION_TRACKING_H_
