// SyncEngineActivityTracker: holds the sync engine's activity state (running transfers,
// the length of the operation queue, items with transfers in flight, whether the local
// mirror has caught up) and publishes every change of it, one notification at a time, to
// the engine's delegate. There is one tracker per engine; the engine owns it.
//
// This header holds the notifications that the engine core and the operation queue send;
// the tracker's state, its delivery run and the notifications of the fetch, merge and
// content flows come with the change-fetch code that implements it.
//
// Called on the engine thread only; no operation reports anything back to its caller.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_SYNC_ENGINE_ACTIVITY_TRACKER_H_
#define FILESYNC_SYNC_CLIENT_SYNC_SYNC_ENGINE_ACTIVITY_TRACKER_H_

#include <cstdint>
#include <string>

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
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_SYNC_ENGINE_ACTIVITY_TRACKER_H_
