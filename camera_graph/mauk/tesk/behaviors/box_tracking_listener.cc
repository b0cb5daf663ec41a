/*
 * Sorts events by role string, casts each to its type and passes the contents to the matching
 * callbacks. For a processed image the order is fixed: image, feature count, motion magnitude,
 * then any scene change. An image without a magnitude leaves the scene state and its motion
 * timestamp untouched.
 */
#include "camera_graph/mauk/tesk/behaviors/box_tracking_listener.h"

#include <algorithm>
#include <cstring>

namespace mauk {
namespace tesk {
namespace behaviors {

bool BoxTrackingListener::WantsEvent(const Event& event) {
  const char* role = event.GetRole();
  return std::strcmp(role, BoxTrackingEvent::GetStaticRole()) == 0 ||
         std::strcmp(role, ImageProcessedEvent::GetStaticRole()) == 0;
}

bool BoxTrackingListener::OnEvent(Component* /*source*/, Behavior* /*sender*/,
                                  const Event& event) {
  const char* role = event.GetRole();
  if (std::strcmp(role, BoxTrackingEvent::GetStaticRole()) == 0) {
    const auto* boxes = dynamic_cast<const BoxTrackingEvent*>(&event);
    if (boxes != nullptr &&
        (!boxes->tracked.empty() || !boxes->moved.empty() || !boxes->lost.empty())) {
      OnBoxesChanged(boxes->tracked, boxes->moved, boxes->lost);
    }
  } else if (std::strcmp(role, ImageProcessedEvent::GetStaticRole()) == 0) {
    const auto* processed = dynamic_cast<const ImageProcessedEvent*>(&event);
    if (processed == nullptr) return false;
    OnImageProcessed(processed->id);
    if (processed->feature_count.has_value()) {
      OnFeatureCountAvailable(processed->id, *processed->feature_count);
    }
    if (processed->average_motion_magnitude.has_value()) {
      const float magnitude = *processed->average_motion_magnitude;
      OnAverageMotionMagnitudeAvailable(processed->id, magnitude);
      UpdateSceneCondition(*processed, magnitude);
    }
  }
  return false;
}

// The threshold scales with the shorter side: 0.015 on a 640x480 image gives 7.2. With the default
// 100 ms and motion last seen at 1000 ms, an image at 1050 ms still counts as moving and one at
// 1100 ms as stationary.
void BoxTrackingListener::UpdateSceneCondition(const ImageProcessedEvent& event,
                                               float magnitude) {
  const float threshold =
      normalized_motion_threshold_ * static_cast<float>(std::min(event.width, event.height));
  const bool moving = magnitude >= threshold;
  const int64_t now_ms = absl::ToUnixMillis(clock_->Now());
  bool stationary;
  if (moving) {
    last_motion_ms_ = now_ms;
    // Zero means no motion has been seen yet, so the scene is stationary without any waiting time.
    stationary = false;
  } else if (last_motion_ms_ == 0) {
    stationary = true;
  } else {
    stationary = static_cast<float>(now_ms - last_motion_ms_) >= min_stationary_duration_ms_;
  }
  // Only changes are reported; since stationary_ starts true, a still first image triggers no
  // callback.
  if (stationary != stationary_) {
    stationary_ = stationary;
    OnSceneConditionChanged(event.id, stationary_);
  }
}

}  // namespace behaviors
}  // namespace tesk
}  // namespace mauk
