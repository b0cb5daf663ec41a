// Test support for the box tracker: a MotionBoxState of a given box. Header-only; any
// thread.
#ifndef MOTION_TESTING_BOX_STATES_H_
#define MOTION_TESTING_BOX_STATES_H_

#include "motion/proto/tracking.pb.h"

namespace motion_testing {

inline video::stabilization::MotionBoxState BoxState(float x, float y, float width,
                                                     float height, float rotation = 0,
                                                     float scale = 1) {
  video::stabilization::MotionBoxState box;
  box.set_pos_x(x);
  box.set_pos_y(y);
  box.set_width(width);
  box.set_height(height);
  box.set_rotation(rotation);
  box.set_scale(scale);
  return box;
}

}  // namespace motion_testing

#endif  // MOTION_TESTING_BOX_STATES_H_
