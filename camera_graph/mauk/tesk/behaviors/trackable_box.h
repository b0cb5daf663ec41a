// TrackableBox: one rectangle that the host marks in the camera stream, with its current
// pose (centre, size, rotation, scale) and the image on which that pose holds. The host
// registers it with a BoxTrackingBehavior and overrides the five callbacks to learn what
// happens to it. Getters and setters are safe on any thread; each takes the box's mutex
// for the one access, and UpdatePose changes the six pose fields together.
#ifndef CAMERA_GRAPH_MAUK_TESK_BEHAVIORS_TRACKABLE_BOX_H_
#define CAMERA_GRAPH_MAUK_TESK_BEHAVIORS_TRACKABLE_BOX_H_

#include <cstdint>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"

namespace mauk {
namespace tesk {
namespace behaviors {

class BoxTrackingBehavior;

class TrackableBox {
 public:
  // Centre (0, 0), sizes 1, rotation 0, scale 1.
  TrackableBox() : TrackableBox(0.0f, 0.0f, 1.0f, 1.0f, 0.0f) {}
  TrackableBox(float x, float y, float size_x, float size_y, float rotation_z)
      : x_(x), y_(y), size_x_(size_x), size_y_(size_y), rotation_z_(rotation_z) {}
  TrackableBox(const TrackableBox&) = delete;
  TrackableBox& operator=(const TrackableBox&) = delete;
  virtual ~TrackableBox() = default;

  virtual void OnRegistered(BoxTrackingBehavior* /*behavior*/) {}
  virtual void OnUnregistered(BoxTrackingBehavior* /*behavior*/) {}
  virtual void OnTracked() {}
  virtual void OnMoved() {}
  virtual void OnLost() {}

  int32_t GetId() const { return Read(&TrackableBox::id_); }
  BoxTrackingBehavior* GetBehavior() const { return Read(&TrackableBox::behavior_); }
  bool IsRegistered() const { return GetBehavior() != nullptr; }
  bool IsTracked() const { return Read(&TrackableBox::tracked_); }
  int32_t GetImageId() const { return Read(&TrackableBox::image_id_); }
  float GetX() const { return Read(&TrackableBox::x_); }
  float GetY() const { return Read(&TrackableBox::y_); }
  float GetSizeX() const { return Read(&TrackableBox::size_x_); }
  float GetSizeY() const { return Read(&TrackableBox::size_y_); }
  float GetRotationZ() const { return Read(&TrackableBox::rotation_z_); }
  float GetScale() const { return Read(&TrackableBox::scale_); }
  float GetTrackingConfidence() const { return Read(&TrackableBox::tracking_confidence_); }

 private:
  friend class BoxTrackingBehavior;
  friend class TrackableBoxTestPeer;  // tests set poses as a tracker would

  struct Pose {
    float x, y, size_x, size_y, rotation_z, scale;
  };

  template <typename T>
  T Read(T TrackableBox::*field) const {
    absl::ReaderMutexLock lock(&mutex_);
    return this->*field;
  }
  template <typename T>
  void Write(T TrackableBox::*field, T value) {
    absl::MutexLock lock(&mutex_);
    this->*field = value;
  }

  void UpdateId(int32_t id) { Write(&TrackableBox::id_, id); }
  void UpdateBehavior(BoxTrackingBehavior* behavior) { Write(&TrackableBox::behavior_, behavior); }
  void UpdateTracked(bool tracked) { Write(&TrackableBox::tracked_, tracked); }
  void UpdateImageId(int32_t image_id) { Write(&TrackableBox::image_id_, image_id); }
  void UpdateTrackingConfidence(float confidence) {
    Write(&TrackableBox::tracking_confidence_, confidence);
  }
  void UpdatePose(float x, float y, float size_x, float size_y, float rotation_z, float scale) {
    absl::MutexLock lock(&mutex_);
    x_ = x;
    y_ = y;
    size_x_ = size_x;
    size_y_ = size_y;
    rotation_z_ = rotation_z;
    scale_ = scale;
  }
  // The six pose fields read together.
  Pose ReadPose() const {
    absl::ReaderMutexLock lock(&mutex_);
    return Pose{x_, y_, size_x_, size_y_, rotation_z_, scale_};
  }

  mutable absl::Mutex mutex_;
  int32_t id_ ABSL_GUARDED_BY(mutex_) = 0;
  BoxTrackingBehavior* behavior_ ABSL_GUARDED_BY(mutex_) = nullptr;
  int32_t image_id_ ABSL_GUARDED_BY(mutex_) = 0;
  bool tracked_ ABSL_GUARDED_BY(mutex_) = false;
  float x_ ABSL_GUARDED_BY(mutex_);
  float y_ ABSL_GUARDED_BY(mutex_);
  float size_x_ ABSL_GUARDED_BY(mutex_);
  float size_y_ ABSL_GUARDED_BY(mutex_);
  float rotation_z_ ABSL_GUARDED_BY(mutex_);
  float scale_ ABSL_GUARDED_BY(mutex_) = 1.0f;
  // A box that no track step has updated has confidence 0.
  float tracking_confidence_ ABSL_GUARDED_BY(mutex_) = 0.0f;
};

}  // namespace behaviors
}  // namespace tesk
}  // namespace mauk

#endif  // CAMERA_GRAPH_MAUK_TESK_BEHAVIORS_TRACKABLE_BOX_H_
