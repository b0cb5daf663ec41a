// A SyncEngineActivityTracker for tests: records every notification in order, with the
// operations and counts it was given.
#ifndef FILESYNC_SYNC_TESTING_RECORDING_ACTIVITY_TRACKER_H_
#define FILESYNC_SYNC_TESTING_RECORDING_ACTIVITY_TRACKER_H_

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "filesync/sync/client/sync/sync_engine_activity_tracker.h"

namespace vasko {
namespace testing_support {

// Stands in for the activity tracker and turns notifications into data a test can inspect
// afterwards. Most overrides append a Call with the method's name and up to three numbers, while
// item transfers go to a list of their own. Payloads that don't fit a Call, such as upload titles,
// cloud change ids and modification events, are kept in further members beside it. The only state
// the code under test can read back is activity_state, which SetFetchingFlag updates.
class RecordingActivityTracker : public SyncEngineActivityTracker {
 public:
  // The overrides fill this by position and leave off trailing fields, which then keep their
  // defaults. A -1 usually means "not given", but AddDownloadProgress(-1) stores a real -1 in
  // `first`, so read the numbers together with the name.
  struct Call {
    std::string name;
    Operation operation;  // the first operation argument, when there is one
    Operation update;     // the delta of RecordUploadStateChange
    int64_t first = -1;   // counts, or the status and stable id of a thumbnail result
    int64_t second = -1;
    int64_t third = -1;
  };

  // Returns a reference to the public member, so a test can set the state that callers will see.
  const SyncEngineActivityState& state() const override { return activity_state; }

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
    // The status comes first here, whereas RecordChunkWritten puts it last, in `third`.
    calls.push_back({"RecordThumbnailFetchResult", {}, {}, static_cast<int64_t>(status),
                     stable_id, counter});
  }

  void StartItemTransfer(int64_t stable_id, int64_t content_cache_id, int64_t transfer_number,
                         int32_t mode, int64_t first_value, int64_t second_value,
                         const std::string& title) override {
    // Transfers don't enter `calls`, so Names() doesn't show them and their order relative to
    // other notifications isn't kept. Starts and ends share this one list, so their order among
    // themselves is.
    transfers.push_back({true, stable_id, content_cache_id, transfer_number, mode, first_value,
                         second_value, title, Status::SUCCESS});
  }
  void EndItemTransfer(int64_t stable_id, int64_t transfer_number, int32_t mode,
                       Status status) override {
    // An end carries no cache id, values or title; -1, zeros and an empty title fill those fields.
    transfers.push_back({false, stable_id, -1, transfer_number, mode, 0, 0, "", status});
  }

  void AddDownloadProgress(int32_t delta) override {
    calls.push_back({"AddDownloadProgress", {}, {}, delta});
  }
  void AddUploadProgress(int32_t delta) override {
    calls.push_back({"AddUploadProgress", {}, {}, delta});
  }
  void SetFetchingFlag(bool fetching) override {
    // The state changes as well as the log, so a later state() call reports the new flag.
    activity_state.set_fetching_changes(fetching);
    calls.push_back({"SetFetchingFlag", {}, {}, fetching ? 1 : 0});
  }
  void RecordDownloadStarted(int64_t stable_id, int64_t, int64_t value, int32_t transfer_class,
                             int64_t, int64_t, const std::string&) override {
    // Only the stable id, the value and the transfer class are kept; the unnamed arguments are
    // dropped.
    calls.push_back({"RecordDownloadStarted", {}, {}, stable_id, value, transfer_class});
  }
  void RecordChunkWritten(int64_t stable_id, int64_t, int64_t value, int32_t, int64_t, int64_t,
                          Status status, const std::string&) override {
    calls.push_back({"RecordChunkWritten", {}, {}, stable_id, value,
                     static_cast<int64_t>(status)});
  }
  void RecordTransferProgress(int64_t stable_id, int64_t, int64_t value,
                              int32_t transfer_class) override {
    calls.push_back({"RecordTransferProgress", {}, {}, stable_id, value, transfer_class});
  }
  void RecordUploadProgress(int64_t stable_id, int64_t, int64_t, int64_t sent, int64_t total,
                            const std::string& title) override {
    calls.push_back({"RecordUploadProgress", {}, {}, stable_id, sent, total});
    // The title list runs parallel to the RecordUploadProgress calls only: its second title
    // belongs to the second such call, not to calls[1].
    upload_progress_titles.push_back(title);
  }
  void RecordPushResult(const Operation& operation, Status status) override {
    calls.push_back({"RecordPushResult", operation, {}, static_cast<int64_t>(status)});
  }
  void RecordMergeEvent(int64_t stable_id) override {
    calls.push_back({"RecordMergeEvent", {}, {}, stable_id});
  }
  void UpdateLatestCloudChangeIds(const std::unordered_map<std::string, int64_t>& change_ids,
                                  ExecutionContext*) override {
    // Merges into what earlier calls left: a repeated key takes the newer id and an absent key
    // keeps its old one. After {a: 1} and then {a: 3, b: 2}, the map holds a = 3 and b = 2, while
    // each Call holds only its own map's size.
    for (const auto& entry : change_ids) latest_change_ids[entry.first] = entry.second;
    calls.push_back({"UpdateLatestCloudChangeIds", {}, {},
                     static_cast<int64_t>(change_ids.size())});
  }
  void RefreshCaughtUp(ExecutionContext*) override { calls.push_back({"RefreshCaughtUp", {}, {}}); }
  void PublishOperationModificationEvents(
      const std::vector<OperationModificationEvent>& events) override {
    // The Call holds just the number of events; the events themselves are kept whole below, and an
    // empty list is recorded too.
    calls.push_back({"PublishOperationModificationEvents", {}, {},
                     static_cast<int64_t>(events.size())});
    published_events.push_back(events);
  }
  // The events of every PublishOperationModificationEvents call, in call order.
  std::vector<std::vector<OperationModificationEvent>> published_events;

  // The change ids of every UpdateLatestCloudChangeIds call, by corpus key.
  std::unordered_map<std::string, int64_t> latest_change_ids;

  // One StartItemTransfer (`start`) or EndItemTransfer call.
  struct Transfer {
    bool start;
    int64_t stable_id;
    int64_t content_cache_id;
    int64_t number;
    int32_t mode;
    int64_t first_value;
    int64_t second_value;
    std::string title;
    Status status;
  };
  std::vector<Transfer> transfers;
  SyncEngineActivityState activity_state;

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const Call& call : calls) names.push_back(call.name);
    return names;
  }

  std::vector<Call> calls;
  std::vector<std::string> upload_progress_titles;  // of RecordUploadProgress, in order
};

}  // namespace testing_support
}  // namespace vasko

#endif  // FILESYNC_SYNC_TESTING_RECORDING_ACTIVITY_TRACKER_H_
