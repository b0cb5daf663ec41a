// MotionBox: tracks one box through a video. It holds the box's TrackStepOptions and the
// box's states (unit coordinates: x / frame width, y / frame height) for a contiguous run
// of frames, starts the run at a known position, extends it one frame forward or backward
// from that frame pair's MotionVectorFrame, and answers the state at any stored frame.
//
// No locking: the owner calls it from one thread (the box-tracking behaviour's tracker
// thread). Each step is deterministic for the same inputs.
#ifndef MOTION_MOTION_BOX_H_
#define MOTION_MOTION_BOX_H_

#include <deque>
#include <string>
#include <vector>

#include "motion/proto/tracking.pb.h"
#include "motion/tracking.h"

namespace video {
namespace stabilization {

// "BOX_UNTRACKED" … "BOX_TRACKED_OUT_OF_BOUND"; fatal "Should not happen." otherwise.
std::string TrackStatusToString(int status);

class MotionBox {
 public:
  explicit MotionBox(const TrackStepOptions& options);

  // Discards the history and starts it at `frame` with `state` (marked tracked). Prior
  // grids of the wrong shape are dropped with a WARNING.
  void StartAtFrame(int frame, const MotionBoxState& state);

  // A copy of the stored state, or (ERROR logged) a BOX_UNTRACKED state outside the run.
  MotionBoxState LookupStateAtFrame(int frame) const;

  // Tracks from `from_frame` one frame forward or backward over `frame`; true while the
  // track continues.
  bool MotionBoxTrackStep(int from_frame, const MotionVectorFrame& frame, bool forward);

  int queue_start() const { return queue_start_; }
  int num_states() const { return static_cast<int>(states_.size()); }
  const TrackStepOptions& options() const { return options_; }

  // One step from `curr` (unit coordinates) to `next`: time and aspect scaling around the
  // core step, then the out-of-bound test. Public for tests of the step itself.
  void ScaledTrackStep(const MotionBoxState& curr, const MotionVectorFrame& frame,
                       const std::vector<const MotionBoxState*>& history,
                       MotionBoxState* next) const;

 private:
  void TrackStepCore(const MotionBoxState& curr, const MotionVectorFrame& frame,
                     const std::vector<const MotionBoxState*>& history, float ts,
                     MotionBoxState* next) const;

  const TrackStepOptions options_;
  std::deque<MotionBoxState> states_;
  int queue_start_ = 0;
};

}  // namespace stabilization
}  // namespace video

#endif  // MOTION_MOTION_BOX_H_
