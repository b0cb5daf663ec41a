// TrackableBoxTestPeer: lets tests give a box the pose a tracker would write.
#ifndef CAMERA_GRAPH_TESTING_TRACKABLE_BOX_TEST_PEER_H_
#define CAMERA_GRAPH_TESTING_TRACKABLE_BOX_TEST_PEER_H_

#include "camera_graph/mauk/tesk/behaviors/trackable_box.h"

namespace mauk {
namespace tesk {
namespace behaviors {

class TrackableBoxTestPeer {
 public:
  static void SetPose(TrackableBox* box, float x, float y, float size_x, float size_y,
                      float rotation_z, float scale) {
    box->UpdatePose(x, y, size_x, size_y, rotation_z, scale);
  }
};

}  // namespace behaviors
}  // namespace tesk
}  // namespace mauk

#endif  // CAMERA_GRAPH_TESTING_TRACKABLE_BOX_TEST_PEER_H_
