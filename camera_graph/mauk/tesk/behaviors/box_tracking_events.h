// The events a BoxTrackingBehavior fires through its component: BoxTrackingEvent lists
// boxes just tracked, moved and lost; ImageProcessedEvent reports one finished image with,
// when its pixels were delivered, the feature count and the camera-motion magnitude.
#ifndef CAMERA_GRAPH_MAUK_TESK_BEHAVIORS_BOX_TRACKING_EVENTS_H_
#define CAMERA_GRAPH_MAUK_TESK_BEHAVIORS_BOX_TRACKING_EVENTS_H_

#include <cstdint>
#include <vector>

#include "absl/types/optional.h"
#include "camera_graph/mauk/tesk/core/event.h"

namespace mauk {
namespace tesk {
namespace behaviors {

using IntList = std::vector<int32_t>;

class BoxTrackingEvent : public Event {
 public:
  static const char* GetStaticRole() { return "BoxTrackingEvent"; }
  const char* GetRole() const override { return GetStaticRole(); }

  IntList tracked;
  IntList moved;
  IntList lost;
};

class ImageProcessedEvent : public Event {
 public:
  ImageProcessedEvent(int32_t image_id, int32_t image_width, int32_t image_height)
      : id(image_id), width(image_width), height(image_height) {}
  static const char* GetStaticRole() { return "ImageProcessedEvent"; }
  const char* GetRole() const override { return GetStaticRole(); }

  int32_t id;
  int32_t width;
  int32_t height;
  absl::optional<int32_t> feature_count;
  absl::optional<float> average_motion_magnitude;
};

}  // namespace behaviors
}  // namespace tesk
}  // namespace mauk

#endif  // CAMERA_GRAPH_MAUK_TESK_BEHAVIORS_BOX_TRACKING_EVENTS_H_
