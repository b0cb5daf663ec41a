// BoxTrackingListener: turns the events of a BoxTrackingBehavior into five narrower
// callbacks and decides from the reported camera motion whether the scene is still. It
// never consumes an event. It runs on the thread that fires the events (mostly the one that
// processes frames); its fields take no lock, so set thresholds before frames flow.
#ifndef CAMERA_GRAPH_MAUK_TESK_BEHAVIORS_BOX_TRACKING_LISTENER_H_
#define CAMERA_GRAPH_MAUK_TESK_BEHAVIORS_BOX_TRACKING_LISTENER_H_

#include <cstdint>

#include "base/util/time/clock.h"
#include "camera_graph/mauk/tesk/behaviors/box_tracking_events.h"
#include "camera_graph/mauk/tesk/core/listener.h"

namespace mauk {
namespace tesk {
namespace behaviors {

class BoxTrackingListener : public Listener {
 public:
  BoxTrackingListener() = default;

  bool WantsEvent(const Event& event) override;
  bool OnEvent(Component* source, Behavior* sender, const Event& event) override;

  virtual void OnBoxesChanged(const IntList& /*tracked*/, const IntList& /*moved*/,
                              const IntList& /*lost*/) {}
  virtual void OnImageProcessed(int32_t /*image_id*/) {}
  virtual void OnFeatureCountAvailable(int32_t /*image_id*/, int32_t /*feature_count*/) {}
  virtual void OnAverageMotionMagnitudeAvailable(int32_t /*image_id*/, float /*magnitude*/) {}
  virtual void OnSceneConditionChanged(int32_t /*image_id*/, bool /*stationary*/) {}

  // Fraction of the shorter image side that counts as motion (default 0.015).
  void SetNormalizedMotionThreshold(float threshold) { normalized_motion_threshold_ = threshold; }
  // How long the motion must stay below the threshold (default 100 ms).
  void SetMinStationaryDurationMs(float duration_ms) { min_stationary_duration_ms_ = duration_ms; }
  // Replaces the real clock; the clock must outlive the listener.
  void InjectClockForTesting(util::Clock* clock) { clock_ = clock; }

 private:
  void UpdateSceneCondition(const ImageProcessedEvent& event, float magnitude);

  float normalized_motion_threshold_ = 0.015f;
  float min_stationary_duration_ms_ = 100.0f;
  bool stationary_ = true;
  int64_t last_motion_ms_ = 0;
  util::Clock* clock_ = util::Clock::RealClock();
};

}  // namespace behaviors
}  // namespace tesk
}  // namespace mauk

#endif  // CAMERA_GRAPH_MAUK_TESK_BEHAVIORS_BOX_TRACKING_LISTENER_H_
