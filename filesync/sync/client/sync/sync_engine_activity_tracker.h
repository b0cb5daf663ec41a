// SyncEngineActivityTracker: holds the sync engine's activity state (running transfers,
// the length of the operation queue, items with transfers in flight, whether the local
// mirror has caught up) and publishes every change of it, one notification at a time, to
// the engine's delegate. There is one tracker per engine; the engine owns it.
//
// This header is the interface its callers see (the engine, the operation queue, the fetch,
// init, merge and push tasks and the content flows); SyncEngineActivityTrackerImpl holds
// the state and the delivery run.
//
// Called on the engine thread only; no operation reports anything back to its caller.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_SYNC_ENGINE_ACTIVITY_TRACKER_H_
#define FILESYNC_SYNC_CLIENT_SYNC_SYNC_ENGINE_ACTIVITY_TRACKER_H_

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "filesync/base/client/base/execution_context.h"

#include "filesync/proto/enum_names.h"
#include "vasko/client/proto/sync_engine_activity_state_proto_portable.pb.h"
#include "vasko/client/proto/vasko_proto_portable.pb.h"

namespace vasko {

class SyncEngineActivityTracker {
 public:
  virtual ~SyncEngineActivityTracker() = default;

  // The activity state as it stands.
  virtual const SyncEngineActivityState& state() const = 0;

  // The queue's counts after it was built from stored operations.
  virtual void SetOperationQueueCounts(uint32_t queued_operations, uint32_t distinct_items) = 0;
  // After every attempt to append `operation`, with the queue's counts afterwards.
  virtual void RecordOperationQueued(const Operation& operation, uint32_t queued_operations,
                                     uint32_t distinct_items) = 0;
  // After a queued operation's links were rebuilt (its item's parents changed).
  virtual void RecordOperationUpdated(const Operation& operation) = 0;
  // When `operation` leaves the queue, with the counts after its removal.
  virtual void RecordOperationErased(const Operation& operation, uint32_t queued_operations,
                                     uint32_t distinct_items) = 0;
  // Before `update` (a delta) is merged into the queued `old_operation`.
  virtual void RecordUploadStateChange(const Operation& old_operation,
                                       const Operation& update) = 0;
  // When the engine's thumbnail fetch for an item has finished; `counter` counts the
  // finished thumbnail fetches of the engine.
  virtual void RecordThumbnailFetchResult(Status status, int64_t stable_id,
                                          int64_t counter) = 0;
  // A content transfer of `stable_id` was booked under `transfer_number`; `mode` is a
  // FetchContentMode value, the two event values go into the item's transfer event.
  virtual void StartItemTransfer(int64_t stable_id, int64_t content_cache_id,
                                 int64_t transfer_number, int32_t mode, int64_t first_value,
                                 int64_t second_value, const std::string& title) = 0;
  // The transfer booked under `transfer_number` has ended with `status`.
  virtual void EndItemTransfer(int64_t stable_id, int64_t transfer_number, int32_t mode,
                               Status status) = 0;

  // The running download and upload counts change by `delta`.
  virtual void AddDownloadProgress(int32_t delta) = 0;
  virtual void AddUploadProgress(int32_t delta) = 0;
  // Whether a change fetch is running.
  virtual void SetFetchingFlag(bool fetching) = 0;
  // A content download request of the item started (kind 7).
  virtual void RecordDownloadStarted(int64_t stable_id, int64_t content_entry_id, int64_t value,
                                     int32_t transfer_class, int64_t done_bytes,
                                     int64_t total_bytes, const std::string& title) = 0;
  // A downloaded chunk was written to the content cache (kind 8).
  virtual void RecordChunkWritten(int64_t stable_id, int64_t content_entry_id, int64_t value,
                                  int32_t transfer_class, int64_t done_bytes,
                                  int64_t total_bytes, Status status,
                                  const std::string& title) = 0;
  // Transfer progress of a download (kind 9).
  virtual void RecordTransferProgress(int64_t stable_id, int64_t content_entry_id,
                                      int64_t value, int32_t transfer_class) = 0;
  // After each successful upload step: `sent_bytes` of `total_bytes` (kind 3).
  virtual void RecordUploadProgress(int64_t stable_id, int64_t content_entry_id, int64_t value,
                                    int64_t sent_bytes, int64_t total_bytes,
                                    const std::string& title) = 0;
  // The push task's result for `operation`.
  virtual void RecordPushResult(const Operation& operation, Status status) = 0;
  // The merge task merged the item.
  virtual void RecordMergeEvent(int64_t stable_id) = 0;
  // The newest change id seen per corpus key, then RefreshCaughtUp. Inside `context`.
  virtual void UpdateLatestCloudChangeIds(
      const std::unordered_map<std::string, int64_t>& change_ids, ExecutionContext* context) = 0;
  // Recomputes whether every corpus has caught up. Waits inside `context`.
  virtual void RefreshCaughtUp(ExecutionContext* context) = 0;
  // One notification holding copies of `events` and no state.
  virtual void PublishOperationModificationEvents(
      const std::vector<OperationModificationEvent>& events) = 0;
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_SYNC_ENGINE_ACTIVITY_TRACKER_H_
