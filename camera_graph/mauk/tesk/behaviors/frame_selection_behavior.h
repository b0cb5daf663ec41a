// FrameSelectionBehavior: tells the host when to take a camera frame. A frame should be
// taken when the scene has been still long enough with enough tracked features, exposure
// (and, unless told otherwise, focus) are valid, and the last taken frame has expired: the
// view moved, turned or zoomed too far from it, its tracking was lost, or the host forced
// it. The behaviour measures that change with a scene box registered with the component
// tree's BoxTrackingBehavior each time a frame is taken, and maps points between the last
// taken frame and the current one through the box's pose. Changes are reported as
// FrameSelectionEvents to FrameSelectionListeners.
//
// Host calls may come from any thread; the tracker calls the scene box from its own. The
// condition lock is taken before the scene lock. Events fire with no lock of the behaviour
// held, on the thread that caused them.
#ifndef CAMERA_GRAPH_MAUK_TESK_BEHAVIORS_FRAME_SELECTION_BEHAVIOR_H_
#define CAMERA_GRAPH_MAUK_TESK_BEHAVIORS_FRAME_SELECTION_BEHAVIOR_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "base/util/time/clock.h"
#include "camera_graph/mauk/tesk/behaviors/box_tracking_behavior.h"
#include "camera_graph/mauk/tesk/behaviors/trackable_box.h"
#include "camera_graph/mauk/tesk/core/behavior.h"
#include "camera_graph/mauk/tesk/core/event.h"
#include "camera_graph/mauk/tesk/core/listener.h"

namespace mauk {
namespace tesk {
namespace behaviors {

class FrameSelectionEvent : public Event {
 public:
  enum Type : int32_t {
    kLastTakenExpired = 0,
    kExposureCondition = 1,
    kFocusCondition = 2,
    kSceneCondition = 3,
  };

  explicit FrameSelectionEvent(int32_t type) : type_(type) {}
  FrameSelectionEvent(int32_t type, bool is_condition_valid)
      : type_(type), is_condition_valid_(is_condition_valid) {}

  static const char* GetStaticRole() { return "FrameSelectionEvent"; }
  const char* GetRole() const override { return GetStaticRole(); }

  int32_t GetType() const { return type_; }
  bool IsConditionValid() const { return is_condition_valid_; }
  void SetIsConditionValid(bool valid) { is_condition_valid_ = valid; }

 private:
  int32_t type_;
  bool is_condition_valid_ = false;
};

// Turns FrameSelectionEvents into four callbacks; never consumes them.
class FrameSelectionListener : public Listener {
 public:
  bool WantsEvent(const Event& event) override;
  bool OnEvent(Component* source, Behavior* sender, const Event& event) override;

  virtual void OnLastTakenExpired() {}
  virtual void OnExposureConditionChanged(bool /*valid*/) {}
  virtual void OnFocusConditionChanged(bool /*valid*/) {}
  virtual void OnSceneConditionChanged(bool /*valid*/) {}
};

class FrameSelectionBehavior : public Behavior {
 public:
  struct FloatPair {
    float first = 0;
    float second = 0;
  };

  // The box of the last taken frame. The tracker's OnMoved runs the motion test, OnLost
  // expires the frame. It forgets its owner when the owner goes away.
  class SceneBox : public TrackableBox {
   public:
    SceneBox(FrameSelectionBehavior* owner, float x, float y, float size_x, float size_y)
        : TrackableBox(x, y, size_x, size_y, 0), owner_(owner) {}
    void OnMoved() override;
    void OnLost() override;
    // Called by the owner's destructor; waits for a callback in progress.
    void Orphan();

   private:
    absl::Mutex owner_mutex_;
    FrameSelectionBehavior* owner_ ABSL_GUARDED_BY(owner_mutex_);
  };

  FrameSelectionBehavior(int32_t width, int32_t height, bool ignore_focus_condition = false,
                         bool retake_when_focused = false,
                         int64_t timed_selection_duration_ms = -1);
  ~FrameSelectionBehavior() override;

  static const char* GetStaticRole();
  static std::shared_ptr<FrameSelectionBehavior> FindFor(Component* component);
  const char* GetRole() const override { return GetStaticRole(); }
  // Uses the nearest BoxTrackingBehavior of the tree, or attaches a new one here.
  void OnAttachedTo(Component* component) override;

  virtual void SetNormalizedMotionThreshold(float threshold);
  virtual void SetMinStationaryDurationMs(float duration_ms);
  virtual void SetExpireWithOcclusion(bool expire);
  virtual void UpdateExposureCondition(bool valid);
  virtual void UpdateFocusCondition(bool valid);
  // Evaluates the scene condition; returns the tracker's last image id.
  virtual int32_t UpdateSceneCondition();
  virtual bool ShouldTakeFrame();
  virtual void MarkFrameTaken();
  virtual void ForceExpireLastTaken();
  virtual bool IsLastTakenExpired() const;
  virtual bool IsExposureValid() const;
  virtual bool IsFocusValid() const;
  virtual bool IsSceneValid() const;
  // Maps a normalized point of the last taken frame into the current frame (and back);
  // false, `result` untouched, while the last taken frame is expired.
  virtual bool MapFromLastTaken(const FloatPair& point, FloatPair* result);
  virtual bool MapToLastTaken(const FloatPair& point, FloatPair* result);
  virtual float GetGlobalRotation();
  virtual float GetGlobalScale();
  virtual void SetIsSceneValid(bool valid);
  virtual void SetIgnoreFocusCondition(bool ignore_focus_condition, bool retake_when_focused);
  virtual void SetTimedSelectionDurationMs(int64_t duration_ms);
  virtual void InjectClockForTesting(util::Clock* clock);

  const std::shared_ptr<BoxTrackingBehavior>& box_tracking() const { return box_tracking_; }
  std::shared_ptr<SceneBox> scene_box_for_testing() const {
    absl::ReaderMutexLock lock(&scene_mutex_);
    return scene_box_;
  }

 private:
  int64_t NowMs() const;
  // Stores `valid` under `type` and fires the change, if any.
  void UpdateCondition(int32_t type, bool valid, bool* flag);
  bool SceneIsStill(int64_t now_ms) ABSL_EXCLUSIVE_LOCKS_REQUIRED(condition_mutex_);
  // Puts a fresh, unregistered scene box in place; returns the previous one.
  std::shared_ptr<SceneBox> ResetSceneBox();
  // The tracker's reports on a scene box; those of a replaced box are ignored.
  void OnSceneBoxMoved(SceneBox* box);
  void OnSceneBoxLost(SceneBox* box);
  std::shared_ptr<SceneBox> RegisteredSceneBox() const;

  const float scene_box_size_ = 0.5f;
  const float scene_box_margin_ = 0.25f;
  const float scene_box_scale_tolerance_ = 0.25f;
  const float scene_box_max_rotation_ = 0.5235988f;
  const int32_t min_feature_count_ = 1;
  std::shared_ptr<BoxTrackingBehavior> box_tracking_;
  const int32_t width_;
  const int32_t height_;
  std::atomic<bool> ignore_focus_condition_;
  std::atomic<bool> retake_when_focused_;
  std::atomic<int64_t> timed_selection_duration_ms_;
  const float scene_center_x_;
  const float scene_center_y_;
  std::atomic<float> motion_threshold_;
  std::atomic<float> min_stationary_duration_ms_{100.0f};
  std::atomic<bool> expire_with_occlusion_{true};
  std::atomic<util::Clock*> clock_{util::Clock::RealClock()};

  mutable absl::Mutex scene_mutex_;
  std::shared_ptr<SceneBox> scene_box_ ABSL_GUARDED_BY(scene_mutex_);

  mutable absl::Mutex condition_mutex_ ABSL_ACQUIRED_BEFORE(scene_mutex_);
  bool exposure_valid_ ABSL_GUARDED_BY(condition_mutex_) = false;
  bool focus_valid_ ABSL_GUARDED_BY(condition_mutex_) = false;
  bool scene_valid_ ABSL_GUARDED_BY(condition_mutex_) = false;
  bool taken_without_focus_ ABSL_GUARDED_BY(condition_mutex_) = false;
  int64_t stationary_since_ms_ ABSL_GUARDED_BY(condition_mutex_) = 0;
  int64_t last_taken_ms_ ABSL_GUARDED_BY(condition_mutex_) = 0;
};

}  // namespace behaviors
}  // namespace tesk
}  // namespace mauk

#endif  // CAMERA_GRAPH_MAUK_TESK_BEHAVIORS_FRAME_SELECTION_BEHAVIOR_H_
