/*
 * Turns reports about queued operations, transfers, merges and change ids into notifications for
 * the delegate, delivered in the order they were published. The recording methods update the
 * shared state, build an event from it and end in PublishNotification, which copies the
 * notification into one queue. Delivery runs inline until a notification lacks a byte count; then
 * a pooled context takes over, because the cache lookup may wait. A single pending flag keeps one
 * delivery going at a time, also when an observer publishes from inside its callback. After each
 * wait or delegate call the delivery code checks that the tracker still exists before it touches a
 * member again.
 */
#include "filesync/sync/client/sync/sync_engine_activity_tracker_impl.h"

#include <algorithm>
#include <map>
#include <utility>

#include "filesync/base/client/base/await_on_execution_context.h"
#include "filesync/base/client/common/item_constants.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/sync/client/sync/operation_queue.h"

namespace vasko {
namespace {

using torvy::ds::Item;
using torvy::ds::ItemQueryResponse;

// Event kinds as they travel in ItemEvent field 1.
constexpr int32_t kUploadQueued = 1;
constexpr int32_t kUploadProcessing = 2;
constexpr int32_t kUploadProgress = 3;
constexpr int32_t kUploadLeftQueue = 4;
constexpr int32_t kPushResult = 5;
constexpr int32_t kFirstTransferStarted = 6;
constexpr int32_t kDownloadStarted = 7;
constexpr int32_t kChunkWritten = 8;
constexpr int32_t kTransferProgress = 9;
constexpr int32_t kLastTransferEnded = 10;
constexpr int32_t kThumbnailFetched = 12;
constexpr int32_t kMerged = 20;

// Transfer classes that publish nothing (kIgnoredTransferClass) or no progress.
constexpr int32_t kIgnoredTransferClass = 3;

// The event kinds of one operation class: `queued` is also sent when a queued operation's links
// are rebuilt, `erased` when it leaves the queue, and `finished` only after a successful push.
struct ClassKinds {
  int32_t queued;
  int32_t erased;
  int32_t finished;
};
// By OperationEventClass value; class 3 has no events of its own.
constexpr ClassKinds kKindsByClass[] = {
    {1, 4, 19}, {13, 14, 15}, {16, 17, 18}, {0, 0, 0}, {21, 22, 23}};

// Indexes the table without a bounds check, so a new enum value needs its own row at the matching
// position. Callers return on kOther before they get here.
const ClassKinds& KindsOf(OperationEventClass event_class) {
  return kKindsByClass[static_cast<int32_t>(event_class)];
}

// Appends are reported even when they fail, so the operation's state decides: anything but QUEUED
// or PROCESSING is reported as an error.
Status QueuedStatus(const Operation& operation) {
  return operation.state() == Operation::QUEUED || operation.state() == Operation::PROCESSING
             ? Status::SUCCESS
             : Status::GENERIC_ERROR;
}

// An operation still QUEUED when it leaves was never started, hence CANCELLED; one that was
// PROCESSING leaves as SUCCESS.
Status ErasedStatus(const Operation& operation) {
  if (operation.state() == Operation::QUEUED) return Status::CANCELLED;
  if (operation.state() == Operation::PROCESSING) return Status::SUCCESS;
  return Status::GENERIC_ERROR;
}

// Kinds whose unset byte counts the delivery run fills from the content cache.
bool NeedsByteCounts(int32_t kind) {
  // A kind listed here may make the delivery wait on the content cache. Adding one moves its
  // notifications with unset counts from inline delivery to a pooled context.
  switch (kind) {
    case kUploadQueued:
    case kUploadProcessing:
    case kUploadProgress:
    case kFirstTransferStarted:
    case kDownloadStarted:
    case kChunkWritten:
      return true;
    default:
      return false;
  }
}

// True when the delivery run has a byte count to fill, which may wait.
bool NeedsLookup(const SyncEngineActivityNotification& notification) {
  // State-only notifications and operation modification events carry no item event, so they never
  // need a lookup.
  if (!notification.has_item_event()) return false;
  const ItemEvent& event = notification.item_event();
  return event.has_type() && NeedsByteCounts(event.type()) &&
         (!event.has_field_5() || !event.has_field_6());
}

// -1 stands for "no entry": RecordItemEvent then leaves field 10 unset, and a later byte-count
// lookup uses key 0.
int64_t UploadEntryId(const Operation& operation) {
  const ContentUpload& upload = operation.content_upload();
  return upload.has_content_entry() ? upload.content_entry().id() : -1;
}

}  // namespace

// Packs the arguments unchanged. A byte count of -1 stays unset in the event, and for the kinds in
// NeedsByteCounts the delivery fills it in.
SyncEngineActivityTrackerImpl::EventValues SyncEngineActivityTrackerImpl::TransferEvent(
    int32_t kind, int64_t stable_id, int64_t content_entry_id, int64_t value,
    int32_t transfer_class, int64_t done_bytes, int64_t total_bytes, Status status,
    const std::string& title) {
  EventValues values;
  values.kind = kind;
  values.stable_id = stable_id;
  values.status = status;
  values.transfer_class = transfer_class;
  values.value = value;
  values.content_entry_id = content_entry_id;
  values.done_bytes = done_bytes;
  values.total_bytes = total_bytes;
  values.title = title;
  return values;
}

// Chooses the class by the first test that matches, so the order matters: an operation that both
// trashes and renames an item is kRemoved, not kTitleChanged. Without both an initial and a final
// item, everything but a content update is kOther.
OperationEventClass ClassifyOperation(const Operation& operation) {
  const OpType kind = GetOperationType(operation);
  if (kind == OpType::CONTENT_UPDATE) return OperationEventClass::kContentUpload;
  const bool both = operation.has_initial_item() && operation.has_final_item();
  if (both) {
    const Item& initial = operation.initial_item();
    const Item& final_item = operation.final_item();
    // Going from two parents to one counts as removed even if the item is not trashed. Exchanging
    // one parent for another keeps the count at one and matches neither this test nor the next.
    if ((!initial.trashed() && final_item.trashed()) ||
        initial.parent_stable_id_size() > final_item.parent_stable_id_size()) {
      return OperationEventClass::kRemoved;
    }
    if ((initial.trashed() && !final_item.trashed()) ||
        final_item.parent_stable_id_size() > initial.parent_stable_id_size()) {
      return OperationEventClass::kRestored;
    }
    // Reached only when neither the trashed flag nor the number of parents changed, so a move with
    // a rename is reported as a title change.
    if (kind == OpType::METADATA_UPDATE && initial.title() != final_item.title()) {
      return OperationEventClass::kTitleChanged;
    }
  }
  return OperationEventClass::kOther;
}

// All four pointers are used later without a null check.
SyncEngineActivityTrackerImpl::SyncEngineActivityTrackerImpl(SyncEngineDelegate* delegate,
                                                             ContentCache* content_cache,
                                                             SyncLocalStore* local_store,
                                                             ExecutionContextPool* pool)
    : delegate_(delegate), content_cache_(content_cache), local_store_(local_store), pool_(pool) {}

// Delivery runs and RefreshCaughtUp hold only weak pointers to `alive_`. These expire once the
// member is destroyed, which is what the code tests after each wait.
SyncEngineActivityTrackerImpl::~SyncEngineActivityTrackerImpl() { *alive_ = false; }

// Sends the state alone, without an item event, so it never needs a lookup.
void SyncEngineActivityTrackerImpl::PublishState() {
  // Counts items, not transfers: two transfers of the same item add one. The value is derived from
  // the map just before each copy of the state, so no other method has to maintain it.
  state_.set_items_in_progress(static_cast<int32_t>(in_flight_.size()));
  SyncEngineActivityNotification notification;
  *notification.mutable_state() = state_;
  PublishNotification(notification);
}

// Every item event goes through here and carries a copy of the state taken now. If it waits in the
// queue, observers still get the state as it was at this point, not as it is on delivery.
void SyncEngineActivityTrackerImpl::RecordItemEvent(const EventValues& values) {
  SyncEngineActivityNotification notification;
  ItemEvent* event = notification.mutable_item_event();
  event->set_type(static_cast<ItemEvent::Type>(values.kind));
  event->set_stable_id(values.stable_id);
  event->set_status(values.status);
  event->set_field_4(values.transfer_class);
  // `value` depends on the kind: the operation's id for queue and push events, the engine's
  // counter for thumbnail fetches, the caller's number for transfers.
  event->set_operation_id(values.value);
  // Negative numbers mean "unknown" and leave the field unset, which is how NeedsLookup recognises
  // a missing count. Zero is a real value and is sent.
  if (values.content_entry_id >= 0) event->set_field_10(values.content_entry_id);
  if (values.done_bytes >= 0) event->set_field_5(values.done_bytes);
  if (values.total_bytes >= 0) event->set_field_6(values.total_bytes);
  if (!values.title.empty()) event->set_title(values.title);
  if (!values.previous_title.empty()) event->set_field_8(values.previous_title);
  state_.set_items_in_progress(static_cast<int32_t>(in_flight_.size()));
  *notification.mutable_state() = state_;
  PublishNotification(notification);
}

// Adds to a running count that is not clamped, so callers must match each positive delta with an
// equal negative one.
void SyncEngineActivityTrackerImpl::AddDownloadProgress(int32_t delta) {
  state_.set_downloads_in_progress(state_.downloads_in_progress() + delta);
  PublishState();
}

void SyncEngineActivityTrackerImpl::AddUploadProgress(int32_t delta) {
  state_.set_uploads_in_progress(state_.uploads_in_progress() + delta);
  PublishState();
}

void SyncEngineActivityTrackerImpl::SetFetchingFlag(bool fetching) {
  state_.set_fetching_changes(fetching);
  PublishState();
}

// Replaces both counts with absolute values; nothing is added to the earlier ones.
void SyncEngineActivityTrackerImpl::SetOperationQueueCounts(uint32_t queued_operations,
                                                            uint32_t distinct_items) {
  state_.set_field_4(queued_operations);
  state_.set_field_6(distinct_items);
  PublishState();
}

// Counts the item's running transfers and publishes only for the first. With two overlapping
// transfers the counter goes 0, 1, 2 and one kind 6 event is sent; EndItemTransfer sends the
// matching kind 10 when it is back at 0.
void SyncEngineActivityTrackerImpl::StartItemTransfer(int64_t stable_id,
                                                      int64_t content_entry_id, int64_t value,
                                                      int32_t transfer_class,
                                                      int64_t done_bytes, int64_t total_bytes,
                                                      const std::string& title) {
  if (transfer_class == kIgnoredTransferClass) return;
  // The increment happens even when nothing is published, since EndItemTransfer relies on the full
  // count. A new map entry starts at 0, so the old value 0 marks the first transfer.
  const bool first = in_flight_[stable_id]++ <= 0;
  // Stored on every start, so the closing event, which gets no title from its caller, shows the
  // title of the latest transfer.
  titles_[stable_id] = title;
  if (!first) return;
  RecordItemEvent(TransferEvent(kFirstTransferStarted, stable_id, content_entry_id, value,
                                transfer_class, done_bytes, total_bytes, Status::SUCCESS,
                                title));
}

// Must be given the same class as the start: an ignored class was not counted there and must not
// be subtracted here.
void SyncEngineActivityTrackerImpl::EndItemTransfer(int64_t stable_id, int64_t value,
                                                    int32_t transfer_class, Status status) {
  if (transfer_class == kIgnoredTransferClass) return;
  auto count = in_flight_.find(stable_id);
  // Other transfers of this item are still running, so no event is sent and the title is kept for
  // the last one.
  if (count != in_flight_.end() && --count->second > 0) return;
  // Erased before the event is recorded, because the map's size becomes the number of items in
  // progress. The closing event thus no longer counts this item.
  if (count != in_flight_.end()) in_flight_.erase(count);
  EventValues values;
  values.kind = kLastTransferEnded;
  values.stable_id = stable_id;
  values.status = status;
  values.transfer_class = transfer_class;
  values.value = value;
  // An item without a stored title still gets its closing event, just with the title unset.
  auto title = titles_.find(stable_id);
  if (title != titles_.end()) {
    values.title = std::move(title->second);
    titles_.erase(title);
  }
  RecordItemEvent(values);
}

void SyncEngineActivityTrackerImpl::RecordDownloadStarted(int64_t stable_id,
                                                          int64_t content_entry_id,
                                                          int64_t value, int32_t transfer_class,
                                                          int64_t done_bytes,
                                                          int64_t total_bytes,
                                                          const std::string& title) {
  if (transfer_class == kIgnoredTransferClass) return;
  RecordItemEvent(TransferEvent(kDownloadStarted, stable_id, content_entry_id, value,
                                transfer_class, done_bytes, total_bytes, Status::SUCCESS,
                                title));
}

void SyncEngineActivityTrackerImpl::RecordChunkWritten(int64_t stable_id,
                                                       int64_t content_entry_id, int64_t value,
                                                       int32_t transfer_class,
                                                       int64_t done_bytes, int64_t total_bytes,
                                                       Status status,
                                                       const std::string& title) {
  if (transfer_class == kIgnoredTransferClass) return;
  RecordItemEvent(TransferEvent(kChunkWritten, stable_id, content_entry_id, value,
                                transfer_class, done_bytes, total_bytes, status, title));
}

void SyncEngineActivityTrackerImpl::RecordTransferProgress(int64_t stable_id,
                                                           int64_t content_entry_id,
                                                           int64_t value,
                                                           int32_t transfer_class) {
  // Classes 0 and 1 send no progress here, but their start and chunk events are still published.
  if (transfer_class == 0 || transfer_class == 1) return;
  // Both byte counts stay unset, and kind 9 is not one that gets them filled, so progress never
  // waits for the cache. The title comes from StartItemTransfer; for an unknown item it is empty
  // and left out.
  RecordItemEvent(TransferEvent(kTransferProgress, stable_id, content_entry_id, value,
                                transfer_class, -1, -1, Status::SUCCESS, titles_[stable_id]));
}

void SyncEngineActivityTrackerImpl::RecordUploadProgress(int64_t stable_id,
                                                         int64_t content_entry_id,
                                                         int64_t value, int64_t sent_bytes,
                                                         int64_t total_bytes,
                                                         const std::string& title) {
  // Keeps the sent bytes from exceeding a known total: 120 sent of 100 is reported as 100. With a
  // total of -1 the sent count passes unchanged and the total is looked up on delivery.
  const int64_t done_bytes = total_bytes >= 0 ? std::min(sent_bytes, total_bytes) : sent_bytes;
  RecordItemEvent(TransferEvent(kUploadProgress, stable_id, content_entry_id, value, 0,
                                done_bytes, total_bytes, Status::SUCCESS, title));
}

// Picks the title and extra fields that suit the class. `finished` marks the event after a
// successful push, which shows the item's resulting title and no content entry or byte count set
// here.
void SyncEngineActivityTrackerImpl::RecordOperationEvent(const Operation& operation,
                                                         OperationEventClass event_class,
                                                         int32_t kind, Status status,
                                                         bool finished) {
  EventValues values;
  values.kind = kind;
  values.stable_id = operation.stable_id();
  values.status = status;
  values.value = operation.id();
  const Item& initial = operation.initial_item();
  const Item& final_item = operation.final_item();
  if (finished) {
    values.title = operation.has_content_upload() ? operation.content_upload().local_title()
                                                  : final_item.title();
    if (event_class == OperationEventClass::kTitleChanged) {
      // The new title alone would not tell observers what was renamed, so the old one goes along
      // in field 8.
      values.previous_title = initial.title();
    }
    RecordItemEvent(values);
    return;
  }
  switch (event_class) {
    case OperationEventClass::kContentUpload:
      values.content_entry_id = UploadEntryId(operation);
      values.title = operation.content_upload().local_title();
      // Nothing has been sent yet, so 0 is known. Setting it spares the cached-size lookup, which
      // would report the bytes held locally instead of those uploaded.
      if (kind == kUploadQueued) values.done_bytes = 0;
      break;
    case OperationEventClass::kRemoved:
    case OperationEventClass::kRestored:
      // For removed and restored items the title from before the change is shown, even if the
      // operation renames the item too.
      values.title = initial.title();
      break;
    case OperationEventClass::kTitleChanged:
      values.title = final_item.title();
      values.previous_title = initial.title();
      break;
    case OperationEventClass::kOther:
      break;
  }
  RecordItemEvent(values);
}

// Sends kind 5 for every result. A successful push of a classified operation is followed by a
// second event with the class's finished kind, for example 5 and then 15 for the second row of the
// table.
void SyncEngineActivityTrackerImpl::RecordPushResult(const Operation& operation,
                                                     Status status) {
  EventValues values;
  values.kind = kPushResult;
  values.stable_id = operation.stable_id();
  values.status = status;
  values.value = operation.id();
  RecordItemEvent(values);
  if (status != Status::SUCCESS) return;
  const OperationEventClass event_class = ClassifyOperation(operation);
  if (event_class == OperationEventClass::kOther) return;
  RecordOperationEvent(operation, event_class, KindsOf(event_class).finished, Status::SUCCESS,
                       /*finished=*/true);
}

// Stores the new counts first, so that the one notification sent, with or without an item event,
// already contains them.
void SyncEngineActivityTrackerImpl::RecordQueueChange(const Operation& operation,
                                                      uint32_t queued_operations,
                                                      uint32_t distinct_items, bool erased) {
  state_.set_field_4(queued_operations);
  state_.set_field_6(distinct_items);
  const OperationEventClass event_class = ClassifyOperation(operation);
  // No event kind exists for this class, but the counts have changed, so the state is published
  // alone.
  if (event_class == OperationEventClass::kOther) {
    PublishState();
    return;
  }
  if (erased) {
    RecordOperationEvent(operation, event_class, KindsOf(event_class).erased,
                         ErasedStatus(operation), /*finished=*/false);
  } else {
    RecordOperationEvent(operation, event_class, KindsOf(event_class).queued,
                         QueuedStatus(operation), /*finished=*/false);
  }
}

void SyncEngineActivityTrackerImpl::RecordOperationQueued(const Operation& operation,
                                                          uint32_t queued_operations,
                                                          uint32_t distinct_items) {
  RecordQueueChange(operation, queued_operations, distinct_items, /*erased=*/false);
}

// Repeats the queued event with the rebuilt operation. The counts stay as they are, and content
// uploads are left out.
void SyncEngineActivityTrackerImpl::RecordOperationUpdated(const Operation& operation) {
  const OperationEventClass event_class = ClassifyOperation(operation);
  if (event_class == OperationEventClass::kOther ||
      event_class == OperationEventClass::kContentUpload) {
    return;
  }
  RecordOperationEvent(operation, event_class, KindsOf(event_class).queued,
                       QueuedStatus(operation), /*finished=*/false);
}

void SyncEngineActivityTrackerImpl::RecordOperationErased(const Operation& operation,
                                                          uint32_t queued_operations,
                                                          uint32_t distinct_items) {
  RecordQueueChange(operation, queued_operations, distinct_items, /*erased=*/true);
}

// Has to run before the update is merged, as it compares the old state with the new one. The
// update is a delta, so type, id, entry and title are read from the old operation.
void SyncEngineActivityTrackerImpl::RecordUploadStateChange(const Operation& old_operation,
                                                            const Operation& new_operation) {
  if (GetOperationType(old_operation) != OpType::CONTENT_UPDATE) return;
  // An update without a state, or with the same one, changes nothing observers follow here.
  if (!new_operation.has_state() || new_operation.state() == old_operation.state()) return;
  EventValues values;
  values.stable_id = old_operation.stable_id();
  values.value = old_operation.id();
  values.content_entry_id = UploadEntryId(old_operation);
  values.title = old_operation.content_upload().local_title();
  // Reuses `values` for each event, so kind, status and done bytes are set anew every time.
  // Leaving the queue reports no done bytes; the other kinds start at 0.
  auto record = [&](int32_t kind, Status status) {
    values.kind = kind;
    values.status = status;
    values.done_bytes = kind == kUploadLeftQueue ? -1 : 0;
    RecordItemEvent(values);
  };
  switch (new_operation.state()) {
    case Operation::FAILED:
    case Operation::UNNAMED_STATE_4:
      record(kUploadLeftQueue, Status::GENERIC_ERROR);
      break;
    case Operation::QUEUED:
      // An upload going back from PROCESSING to QUEUED sends two events, kind 4 and then kind 1,
      // so observers see the earlier attempt close before the new one opens.
      if (old_operation.state() == Operation::PROCESSING) {
        record(kUploadLeftQueue, Status::SUCCESS);
      }
      record(kUploadQueued, Status::SUCCESS);
      break;
    case Operation::PROCESSING:
      record(kUploadProcessing, Status::SUCCESS);
      break;
  }
}

void SyncEngineActivityTrackerImpl::RecordThumbnailFetchResult(Status status, int64_t stable_id,
                                                               int64_t counter) {
  EventValues values;
  values.kind = kThumbnailFetched;
  values.stable_id = stable_id;
  values.status = status;
  values.value = counter;
  RecordItemEvent(values);
}

void SyncEngineActivityTrackerImpl::RecordMergeEvent(int64_t stable_id) {
  EventValues values;
  values.kind = kMerged;
  values.stable_id = stable_id;
  // Explicit zeros are sent as set fields, unlike -1, which would leave them out.
  values.value = 0;
  values.content_entry_id = 0;
  values.done_bytes = 0;
  values.total_bytes = 0;
  RecordItemEvent(values);
}

// Overwrites the ids of the corpora named in `change_ids`; the others keep the id from an earlier
// call.
void SyncEngineActivityTrackerImpl::UpdateLatestCloudChangeIds(
    const std::unordered_map<std::string, int64_t>& change_ids, ExecutionContext* context) {
  for (const auto& entry : change_ids) latest_cloud_change_ids_[entry.first] = entry.second;
  RefreshCaughtUp(context);
}

// Compares the local change id of each corpus with the newest known cloud id and publishes the
// outcome. If either store call fails, the previous flag stays and nothing is published.
void SyncEngineActivityTrackerImpl::RefreshCaughtUp(ExecutionContext* context) {
  std::weak_ptr<bool> alive = alive_;
  std::unique_ptr<ItemQueryResponse> team_torvys;
  Status status = AwaitOnExecutionContext(local_store_->local_store(), &LocalStore::ListTeamTorvys,
                                          context, &team_torvys,
                                          torvy::ds::TeamTorvyQueryRequest());
  // The tracker may be destroyed during the wait, so this comes before any further use of a
  // member. The same holds after the second wait.
  if (alive.expired()) return;
  if (status != Status::SUCCESS && status != Status::PARTIAL_RESULTS) return;
  std::map<std::string, int64_t> local_change_ids;
  for (const Item& item : team_torvys->item()) {
    const torvy::ds::LocalOnlyProperty* property =
        FindLocalProperty(kTeamTorvyChangeIdProperty, item);
    // A missing change id becomes -1, which can never pass the test below, so such a corpus counts
    // as behind.
    local_change_ids[item.id()] =
        property != nullptr && property->has_int_value() ? property->int_value() : -1;
  }
  int64_t main_change_id = -1;
  status = AwaitOnExecutionContext(local_store_->local_store(), &LocalStore::GetLargestChangeId,
                                   context, &main_change_id);
  if (alive.expired()) return;
  if (status != Status::SUCCESS && status != Status::PARTIAL_RESULTS) return;
  // The main corpus is always added, so the loop has something to check even when there are no
  // team entries.
  local_change_ids[kMainCorpusKey] = main_change_id;

  bool caught_up = true;
  for (const auto& entry : local_change_ids) {
    // True when the key starts with the local prefix. Such entries are skipped and cannot hold the
    // flag at false.
    if (entry.first.rfind(kLocalIdPrefix, 0) == 0) continue;
    auto cloud = latest_cloud_change_ids_.find(entry.first);
    // Both ids must be positive and the local one at least as high: local 120 with cloud 118 has
    // caught up, 117 with 118 has not, and neither has 0 with 0. A corpus with no cloud id yet
    // counts as behind.
    if (cloud == latest_cloud_change_ids_.end() ||
        !(entry.second >= cloud->second && entry.second > 0 && cloud->second > 0)) {
      caught_up = false;
      break;
    }
  }
  state_.set_field_7(caught_up);
  PublishState();
}

// Goes through the same queue as the state and item events, so it keeps its place among them. An
// empty vector still produces a notification.
void SyncEngineActivityTrackerImpl::PublishOperationModificationEvents(
    const std::vector<OperationModificationEvent>& events) {
  SyncEngineActivityNotification notification;
  for (const OperationModificationEvent& event : events) {
    *notification.add_operation_modification_events() = event;
  }
  PublishNotification(notification);
}

// The only entry to the queue. The notification is copied, so the caller's object may go away at
// once.
void SyncEngineActivityTrackerImpl::PublishNotification(
    const SyncEngineActivityNotification& notification) {
  queue_.push_back(notification);
  // A delivery is under way, possibly further up this very call stack when an observer publishes.
  // Its loop will reach the new entry, which keeps the order and avoids nested delivery.
  if (delivery_pending_) return;
  delivery_pending_ = true;
  // Notifications that need no byte-count lookup are handed over right here, in order;
  // observers see the same sequence as from a context, without a stack switch each. The
  // first notification that may wait starts the run on a pooled context.
  const std::weak_ptr<bool> alive = alive_;
  while (!queue_.empty() && !NeedsLookup(queue_.front())) {
    // Taken out of the queue before the delegate is called, since the callback may add entries.
    SyncEngineActivityNotification next = std::move(queue_.front());
    queue_.pop_front();
    delegate_->NotifyActivityObservers(next);
    // The delegate may have destroyed the tracker, so not even the pending flag may be touched.
    if (alive.expired()) return;
  }
  // Otherwise the flag stays set while the pooled context takes over, so that later publishes only
  // append and cannot overtake the entry at the front.
  if (queue_.empty()) {
    delivery_pending_ = false;
    return;
  }
  // Only `this` is captured, so the closure needs no allocation; the run takes its own
  // watch on the tracker's life before it calls out.
  pool_->Run([this](ExecutionContext* context) {
    const std::weak_ptr<bool> run_alive = alive_;
    DeliverNotifications(context, run_alive);
  });
}

// Runs one cache lookup and waits for it. False means either that the tracker is gone or that the
// lookup failed; the caller tells them apart with `alive`. `*out` is written only when the answer
// is true.
bool SyncEngineActivityTrackerImpl::FillByteCount(
    ExecutionContext* context, const std::weak_ptr<bool>& alive,
    void (ContentCache::*lookup)(int64_t, ContentCache::Int64Callback), int64_t key,
    int64_t* out) {
  int64_t value = 0;
  const Status status = AwaitOnExecutionContext(content_cache_, lookup, context, &value, key);
  if (alive.expired()) return false;
  if (status == Status::SUCCESS) {
    *out = value;
    return true;
  }
  // Treated as a count of zero, so the event is still delivered.
  if (status == Status::UNAVAILABLE_RESOURCE) {
    *out = 0;
    return true;
  }
  return false;
}

// Drains the queue on a pooled context, including entries published while it waits. Entries that
// need no lookup are delivered here too, as they must not pass an earlier one that does.
void SyncEngineActivityTrackerImpl::DeliverNotifications(ExecutionContext* context,
                                                         const std::weak_ptr<bool>& alive) {
  while (!queue_.empty()) {
    SyncEngineActivityNotification notification = std::move(queue_.front());
    queue_.pop_front();
    if (NeedsLookup(notification)) {
      ItemEvent* event = notification.mutable_item_event();
      // Without a content entry id the lookup uses key 0.
      const int64_t key = event->has_field_10() ? event->field_10() : 0;
      int64_t total = 0;
      // Only missing counts are looked up; those supplied by the caller stay. An upload queued
      // with done bytes 0 and no total waits once, for the size.
      if (!event->has_field_6()) {
        if (!FillByteCount(context, alive, &ContentCache::GetSize, key, &total)) {
          // Clearing the flag lets the next publish start delivering again, beginning with what is
          // still queued. It is skipped when the tracker is gone, because the flag went with it.
          if (!alive.expired()) delivery_pending_ = false;
          return;
        }
        event->set_field_6(total);
      }
      int64_t done = 0;
      if (!event->has_field_5()) {
        if (!FillByteCount(context, alive, &ContentCache::GetCachedSize, key, &done)) {
          if (!alive.expired()) delivery_pending_ = false;
          return;
        }
        event->set_field_5(done);
      }
    }
    delegate_->NotifyActivityObservers(notification);
    if (alive.expired()) return;
  }
  // Nothing waits between the last check of the queue and this line, so on the engine thread no
  // entry can slip in unnoticed.
  delivery_pending_ = false;
}

}  // namespace vasko
