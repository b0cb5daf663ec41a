// SyncEngineActivityTrackerImpl: the sync engine's activity tracker. It keeps the activity
// state, the items with transfers in flight and their titles, and the newest cloud change
// id seen per corpus; every change becomes one SyncEngineActivityNotification, queued by
// value and handed in publication order to the delegate's NotifyActivityObservers.
//
// Delivery runs on a pooled execution context. A run starts inside the publication that
// finds none pending and goes on until the queue is empty; it waits in the content cache
// to fill the byte counts a caller left unknown (-1), and while it waits further
// publications only join the queue. A lookup that fails (other than UNAVAILABLE_RESOURCE,
// which reads as 0) drops its notification and ends the run; the rest wait for the next
// publication. Observers run on the delivery context's stack and must hand work off.
//
// Engine thread only; takes no lock. The delegate, the content cache, the store view and
// the pool must outlive the tracker; a run still waiting when the tracker is destroyed
// ends without touching it.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_SYNC_ENGINE_ACTIVITY_TRACKER_IMPL_H_
#define FILESYNC_SYNC_CLIENT_SYNC_SYNC_ENGINE_ACTIVITY_TRACKER_IMPL_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "filesync/sync/client/sync/content_cache.h"
#include "filesync/sync/client/sync/local_store.h"
#include "filesync/sync/client/sync/sync_engine_activity_tracker.h"
#include "filesync/sync/client/sync/sync_engine_delegate.h"

namespace vasko {

// How an operation shows in item events, by what it does to its item.
enum class OperationEventClass : int32_t {
  kContentUpload = 0,
  kRemoved = 1,
  kTitleChanged = 2,
  kOther = 3,
  kRestored = 4,
};
OperationEventClass ClassifyOperation(const Operation& operation);

// The corpus key of the main corpus in the change-id maps.
inline constexpr char kMainCorpusKey[] = "my-torvy-id";

class SyncEngineActivityTrackerImpl : public SyncEngineActivityTracker {
 public:
  SyncEngineActivityTrackerImpl(SyncEngineDelegate* delegate, ContentCache* content_cache,
                                SyncLocalStore* local_store, ExecutionContextPool* pool);
  ~SyncEngineActivityTrackerImpl() override;
  SyncEngineActivityTrackerImpl(const SyncEngineActivityTrackerImpl&) = delete;
  SyncEngineActivityTrackerImpl& operator=(const SyncEngineActivityTrackerImpl&) = delete;

  const SyncEngineActivityState& state() const override { return state_; }

  void AddDownloadProgress(int32_t delta) override;
  void AddUploadProgress(int32_t delta) override;
  void SetFetchingFlag(bool fetching) override;
  void SetOperationQueueCounts(uint32_t queued_operations, uint32_t distinct_items) override;

  void StartItemTransfer(int64_t stable_id, int64_t content_entry_id, int64_t value,
                         int32_t transfer_class, int64_t done_bytes, int64_t total_bytes,
                         const std::string& title) override;
  void EndItemTransfer(int64_t stable_id, int64_t value, int32_t transfer_class,
                       Status status) override;
  void RecordDownloadStarted(int64_t stable_id, int64_t content_entry_id, int64_t value,
                             int32_t transfer_class, int64_t done_bytes, int64_t total_bytes,
                             const std::string& title) override;
  void RecordChunkWritten(int64_t stable_id, int64_t content_entry_id, int64_t value,
                          int32_t transfer_class, int64_t done_bytes, int64_t total_bytes,
                          Status status, const std::string& title) override;
  void RecordTransferProgress(int64_t stable_id, int64_t content_entry_id, int64_t value,
                              int32_t transfer_class) override;
  void RecordUploadProgress(int64_t stable_id, int64_t content_entry_id, int64_t value,
                            int64_t sent_bytes, int64_t total_bytes,
                            const std::string& title) override;

  void RecordPushResult(const Operation& operation, Status status) override;
  void RecordOperationQueued(const Operation& operation, uint32_t queued_operations,
                             uint32_t distinct_items) override;
  void RecordOperationUpdated(const Operation& operation) override;
  void RecordOperationErased(const Operation& operation, uint32_t queued_operations,
                             uint32_t distinct_items) override;
  void RecordUploadStateChange(const Operation& old_operation,
                               const Operation& new_operation) override;
  void RecordThumbnailFetchResult(Status status, int64_t stable_id, int64_t counter) override;
  void RecordMergeEvent(int64_t stable_id) override;

  void UpdateLatestCloudChangeIds(const std::unordered_map<std::string, int64_t>& change_ids,
                                  ExecutionContext* context) override;
  void RefreshCaughtUp(ExecutionContext* context) override;
  void PublishOperationModificationEvents(
      const std::vector<OperationModificationEvent>& events) override;

  // Queues a copy of `notification` and starts a delivery run unless one is pending.
  void PublishNotification(const SyncEngineActivityNotification& notification);

  size_t queued_notification_count() const { return queue_.size(); }
  bool delivery_pending() const { return delivery_pending_; }
  bool has_transfer_in_flight(int64_t stable_id) const {
    return in_flight_.count(stable_id) != 0;
  }
  bool has_title(int64_t stable_id) const { return titles_.count(stable_id) != 0; }

 private:
  // The values of one item event; -1 and empty strings stay unset.
  struct EventValues {
    int32_t kind = 1;
    int64_t stable_id = 0;
    Status status = Status::SUCCESS;
    int32_t transfer_class = 0;
    int64_t value = 0;  // field 9
    int64_t content_entry_id = -1;
    int64_t done_bytes = -1;
    int64_t total_bytes = -1;
    std::string title;
    std::string previous_title;
  };

  static EventValues TransferEvent(int32_t kind, int64_t stable_id, int64_t content_entry_id,
                                   int64_t value, int32_t transfer_class, int64_t done_bytes,
                                   int64_t total_bytes, Status status, const std::string& title);
  void RecordItemEvent(const EventValues& values);
  void PublishState();
  // The queued (`kind_by_class[0]`), erased or finished event of the operation's class.
  void RecordOperationEvent(const Operation& operation, OperationEventClass event_class,
                            int32_t kind, Status status, bool finished);
  // Queue counts, then the queued or erased event of the operation's class (the state
  // alone for class 3).
  void RecordQueueChange(const Operation& operation, uint32_t queued_operations,
                         uint32_t distinct_items, bool erased);
  void DeliverNotifications(ExecutionContext* context, const std::weak_ptr<bool>& alive);
  // Fills one unset byte count from `lookup`; false when the lookup failed.
  bool FillByteCount(ExecutionContext* context, const std::weak_ptr<bool>& alive,
                     void (ContentCache::*lookup)(int64_t, ContentCache::Int64Callback),
                     int64_t key, int64_t* out);

  SyncEngineDelegate* const delegate_;
  ContentCache* const content_cache_;
  SyncLocalStore* const local_store_;
  ExecutionContextPool* const pool_;
  SyncEngineActivityState state_;
  std::unordered_map<int64_t, int32_t> in_flight_;
  std::unordered_map<int64_t, std::string> titles_;
  std::unordered_map<std::string, int64_t> latest_cloud_change_ids_;
  std::deque<SyncEngineActivityNotification> queue_;
  bool delivery_pending_ = false;
  // Watched by a delivery run across its waits.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_SYNC_ENGINE_ACTIVITY_TRACKER_IMPL_H_
