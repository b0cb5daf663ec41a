// A SyncEngineActivityTracker for tests: records every notification in order, with the
// operations and counts it was given.
#ifndef FILESYNC_SYNC_TESTING_RECORDING_ACTIVITY_TRACKER_H_
#define FILESYNC_SYNC_TESTING_RECORDING_ACTIVITY_TRACKER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "filesync/sync/client/sync/sync_engine_activity_tracker.h"

namespace vasko {
namespace testing_support {

class RecordingActivityTracker : public SyncEngineActivityTracker {
 public:
  struct Call {
    std::string name;
    Operation operation;  // the first operation argument, when there is one
    Operation update;     // the delta of RecordUploadStateChange
    int64_t first = -1;   // counts, or the status and stable id of a thumbnail result
    int64_t second = -1;
    int64_t third = -1;
  };

  void SetOperationQueueCounts(uint32_t queued, uint32_t items) override {
    calls.push_back({"SetOperationQueueCounts", {}, {}, queued, items});
  }
  void RecordOperationQueued(const Operation& operation, uint32_t queued,
                             uint32_t items) override {
    calls.push_back({"RecordOperationQueued", operation, {}, queued, items});
  }
  void RecordOperationUpdated(const Operation& operation) override {
    calls.push_back({"RecordOperationUpdated", operation, {}});
  }
  void RecordOperationErased(const Operation& operation, uint32_t queued,
                             uint32_t items) override {
    calls.push_back({"RecordOperationErased", operation, {}, queued, items});
  }
  void RecordUploadStateChange(const Operation& old_operation, const Operation& update) override {
    calls.push_back({"RecordUploadStateChange", old_operation, update});
  }
  void RecordThumbnailFetchResult(Status status, int64_t stable_id, int64_t counter) override {
    calls.push_back({"RecordThumbnailFetchResult", {}, {}, static_cast<int64_t>(status),
                     stable_id, counter});
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const Call& call : calls) names.push_back(call.name);
    return names;
  }

  std::vector<Call> calls;
};

}  // namespace testing_support
}  // namespace vasko

#endif  // FILESYNC_SYNC_TESTING_RECORDING_ACTIVITY_TRACKER_H_
