// Boxes and listeners that record the box-tracking behaviour's callbacks and events into
// one shared, ordered log.
#ifndef CAMERA_GRAPH_TESTING_BOX_RECORDERS_H_
#define CAMERA_GRAPH_TESTING_BOX_RECORDERS_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "camera_graph/testing/call_log.h"
#include "camera_graph/mauk/tesk/behaviors/box_tracking_listener.h"
#include "camera_graph/mauk/tesk/behaviors/trackable_box.h"

namespace mauk {
namespace tesk {
namespace testing {

class RecordingBox : public behaviors::TrackableBox {
 public:
  RecordingBox(CallLog* log, std::string name, float x, float y, float size_x, float size_y)
      : TrackableBox(x, y, size_x, size_y, 0), log_(log), name_(std::move(name)) {}

  void OnRegistered(behaviors::BoxTrackingBehavior*) override { Log("OnRegistered"); }
  void OnUnregistered(behaviors::BoxTrackingBehavior*) override { Log("OnUnregistered"); }
  void OnTracked() override { Log("OnTracked"); }
  void OnMoved() override { Log("OnMoved"); }
  void OnLost() override { Log("OnLost"); }

 private:
  void Log(const char* what) { log_->Add(absl::StrCat(name_, ".", what)); }

  CallLog* log_;
  std::string name_;
};

class RecordingTrackingListener : public behaviors::BoxTrackingListener {
 public:
  explicit RecordingTrackingListener(CallLog* log) : log_(log) {}

  void OnBoxesChanged(const behaviors::IntList& tracked, const behaviors::IntList& moved,
                      const behaviors::IntList& lost) override {
    log_->Add(absl::StrCat("boxes tracked[", absl::StrJoin(tracked, ","), "] moved[",
                           absl::StrJoin(moved, ","), "] lost[", absl::StrJoin(lost, ","), "]"));
  }
  void OnImageProcessed(int32_t id) override {
    if (log_images) log_->Add(absl::StrCat("processed ", id));
    processed.push_back(id);
  }
  void OnFeatureCountAvailable(int32_t, int32_t count) override { feature_counts.push_back(count); }

  bool log_images = false;
  std::vector<int32_t> processed;
  std::vector<int32_t> feature_counts;

 private:
  CallLog* log_;
};

}  // namespace testing
}  // namespace tesk
}  // namespace mauk

#endif  // CAMERA_GRAPH_TESTING_BOX_RECORDERS_H_
