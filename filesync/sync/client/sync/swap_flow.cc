// The swap flow: the content-only swap of a content-swap update and the full swap of a
// file dance. See swap_flow.h.
#include "filesync/sync/client/sync/swap_flow.h"

#include <set>
#include <string>
#include <utility>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/common/item_constants.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/base/client/common/item_util.h"
#include "filesync/base/client/common/remove_local_property.h"
#include "filesync/store/client/common/store_log.h"
#include "filesync/base/client/base/await_on_execution_context.h"
#include "filesync/sync/client/sync/content_cache.h"
#include "filesync/sync/client/sync/content_context_impl.h"
#include "filesync/sync/client/sync/local_store.h"
#include "filesync/sync/client/sync/operation_queue.h"
#include "filesync/base/client/common/local_property.h"

namespace vasko {
namespace {

using torvy::ds::Item;
using torvy::ds::LocalOnlyProperty;

// Afterwards each item holds the other's former value of `field`, and a field absent on
// one side is cleared on the other.
#define VASKO_EXCHANGE_WITH_PRESENCE(a, b, field)          \
  do {                                                     \
    const bool a_has = (a)->has_##field();                 \
    const bool b_has = (b)->has_##field();                 \
    auto a_value = (a)->field();                           \
    auto b_value = (b)->field();                           \
    if (b_has) {                                           \
      (a)->set_##field(std::move(b_value));                \
    } else {                                               \
      (a)->clear_##field();                                \
    }                                                      \
    if (a_has) {                                           \
      (b)->set_##field(std::move(a_value));                \
    } else {                                               \
      (b)->clear_##field();                                \
    }                                                      \
  } while (0)

// The same rule for a local-only property: each item takes the other's record, or loses
// the property when the other had none.
void ExchangeLocalProperty(const char* key, Item* a, Item* b) {
  // Both records are copied before either removal, because the found pointers refer into the
  // items' own property lists, which the removals change. If only `a` has the property, `a` ends
  // without it and `b` gains a's record; if neither has it, nothing is added.
  const LocalOnlyProperty* in_a = FindLocalProperty(key, *a);
  const LocalOnlyProperty* in_b = FindLocalProperty(key, *b);
  const bool a_has = in_a != nullptr;
  const bool b_has = in_b != nullptr;
  const LocalOnlyProperty a_record = a_has ? *in_a : LocalOnlyProperty();
  const LocalOnlyProperty b_record = b_has ? *in_b : LocalOnlyProperty();
  RemoveLocalProperty(key, a);
  RemoveLocalProperty(key, b);
  if (b_has) *a->add_property() = b_record;
  if (a_has) *b->add_property() = a_record;
}

// "local-content-size", then the content entries, then "local-content-modified-date".
void ExchangeContent(Item* item_1, Item* item_2, MetricsDelegate* hooks) {
  SwapDirtyContentSize(item_1, item_2);
  // A failed entry swap is only reported: the modified dates are still exchanged and the caller
  // goes on to persist both items.
  if (!SwapContentEntries(item_1, item_2)) {
    STORE_REPORT_ASSERTION(hooks, "SwapContentEntries(item_1, item_2)");
  }
  SwapLocalContentModifiedDate(item_1, item_2);
}

// Each item records the other's stable id, so items 7 and 9 end with 9 and 7. The stable ids
// themselves stay where they are; the swap moves what hangs on them.
void MarkSwapPartners(Item* item_1, Item* item_2) {
  SetInt64LocalProperty("swap-stable-id", item_1->stable_id(), item_2);
  SetInt64LocalProperty("swap-stable-id", item_2->stable_id(), item_1);
}

// Thumbnails are keyed by stable id while the content behind those ids has just changed places, so
// an entry kept here would show the partner's picture. A null cache skips the step.
void DropThumbnails(ContentCache* thumbnails, const Item& item_1, const Item& item_2) {
  if (thumbnails == nullptr) return;
  thumbnails->RemoveEntries(std::set<int64_t>{item_1.stable_id(), item_2.stable_id()});
}

// A missing "local-content-size" becomes the content entry's size, else the other item's
// file size, else 0.
void FillDirtyContentSize(const Item& other, Item* item) {
  if (HasDirtyContentSize(*item)) return;
  // A negative size means that the entry's revision size is unknown; 0 is a real size and is kept.
  int64_t size = GetContentEntryRevisionSize(*item);
  if (size < 0) size = other.has_file_size() ? other.file_size() : 0;
  SetDirtyContentSize(size, item);
}

// An item that fails this test is still swapped and persisted locally; it just gets no upload or
// update in the queue.
bool MayQueueFor(const Item& item) {
  return !HasLocalProperty(kDeleteItemOnStartupProperty, item) && !IsDoNotUploadItem(item);
}

// The shared services of one run.
struct SwapServices {
  // Everything here is borrowed, the settings even by reference, so an instance must not outlive
  // the call that built it.
  const AppendOrMergeOptions& append_settings;
  TaskContext* task_context;
  MetricsDelegate* hooks;
  SyncLocalStore* local_store;
  ContentCache* content_cache;
  ContentCache* thumbnails;
  OperationQueue* queue;
  ExecutionContext* context;
};

// Writes one item and replaces it in place with the record the store hands back, so later steps
// work on the stored form. The two checks before the write only report; the item is persisted
// either way.
Status PersistSwappedItem(const SwapServices& services, const TraceSite& site,
                          const PersistItemsOptions& options, Item* item) {
  if (!ValidateItem(*item)) STORE_REPORT_ASSERTION(services.hooks, "ValidateItem(*item)");
  if (!HasDirtyContentSize(*item)) {
    STORE_REPORT_ASSERTION(services.hooks, "HasDirtyContentSize(*item)");
  }
  if (services.hooks != nullptr) services.hooks->RecordLocation(site);
  OwnedItem stored;
  const Status status =
      AwaitOnExecutionContext(services.local_store, &SyncLocalStore::PersistItem,
                              services.context, &stored, *item, options, site);
  // The returned record is taken whatever the status is, so after a failure `*item` may already
  // differ from what was passed in.
  if (stored != nullptr) *item = std::move(*stored);
  if (status == Status::ITEM_WITHOUT_LOCAL_TITLE_ERROR && services.hooks != nullptr) {
    services.hooks->ReportAssertionFailure(site);
  }
  return status;
}

// Persists item 2, then item 1; the first failure ends it.
Status PersistBoth(const SwapServices& services, const TraceSite& site,
                   const PersistItemsOptions& options, Item* item_1, Item* item_2) {
  // When item 1 fails, item 2 has already been written, and nothing here takes that write back.
  Status status = PersistSwappedItem(services, site, options, item_2);
  if (status != Status::SUCCESS) return status;
  return PersistSwappedItem(services, site, options, item_1);
}

// Queues an upload of the content each item now holds, item 1 first. A failure on item 2 leaves
// item 1's upload in the queue.
Status AddContentUploads(const SwapServices& services, const Item& item_1, const Item& item_2) {
  for (const Item* item : {&item_1, &item_2}) {
    if (!MayQueueFor(*item)) continue;
    const Status status =
        MaybeAddContentUpload(services.append_settings, *item, services.content_cache,
                              services.queue, services.task_context, services.hooks);
    if (status != Status::SUCCESS) return status;
  }
  return Status::SUCCESS;
}

// Lets two files trade places: parents, titles, other metadata and content change sides, while id,
// stable id, etag and version are not exchanged. The steps are exchange, persist, record the
// changes, queue the uploads, queue the updates. A failure returns at once, so `result` may then
// be partly filled.
Status RunFullSwap(const SwapServices& services, Item* item_1, Item* item_2, SwapResult* result) {
  item_1->mutable_parent()->Swap(item_2->mutable_parent());
  item_1->mutable_parent_stable_id()->Swap(item_2->mutable_parent_stable_id());
  VASKO_EXCHANGE_WITH_PRESENCE(item_1, item_2, title);
  VASKO_EXCHANGE_WITH_PRESENCE(item_1, item_2, primary_sync_parent);
  VASKO_EXCHANGE_WITH_PRESENCE(item_1, item_2, mime_type);
  VASKO_EXCHANGE_WITH_PRESENCE(item_1, item_2, description);
  VASKO_EXCHANGE_WITH_PRESENCE(item_1, item_2, starred);
  VASKO_EXCHANGE_WITH_PRESENCE(item_1, item_2, trashed);
  VASKO_EXCHANGE_WITH_PRESENCE(item_1, item_2, explicitly_trashed);
  VASKO_EXCHANGE_WITH_PRESENCE(item_1, item_2, md5_checksum);
  {
    // Both items end with a file size; a side that had none hands over 0.
    const int64_t size_1 = item_1->has_file_size() ? item_1->file_size() : 0;
    const int64_t size_2 = item_2->has_file_size() ? item_2->file_size() : 0;
    item_1->set_file_size(size_2);
    item_2->set_file_size(size_1);
  }
  VASKO_EXCHANGE_WITH_PRESENCE(item_1, item_2, modified_date_millis);

  MarkSwapPartners(item_1, item_2);
  ExchangeContent(item_1, item_2, services.hooks);
  DropThumbnails(services.thumbnails, *item_1, *item_2);
  // These local properties travel with the metadata exchanged above. For files "a.txt" and
  // "b.txt", a local title left behind would disagree with the title the item has just received.
  ExchangeLocalProperty("local-title", item_1, item_2);
  ExchangeLocalProperty("modified-date", item_1, item_2);
  ExchangeLocalProperty("dirty-handle", item_1, item_2);
  if (!HasContentCacheId(*item_1)) STORE_REPORT_ASSERTION(services.hooks, "HasContentCacheId(item_1)");
  if (!HasContentCacheId(*item_2)) STORE_REPORT_ASSERTION(services.hooks, "HasContentCacheId(item_2)");
  FillDirtyContentSize(*item_2, item_1);
  FillDirtyContentSize(*item_1, item_2);

  PersistItemsOptions options;
  // Between the two writes the store holds a duplicate: with "a.txt" and "b.txt", item 2 is
  // written as "a.txt" while item 1's stored record still has that title. The second write ends
  // it.
  options.allow_duplicate_titles = true;
  Status status =
      PersistBoth(services, VASKO_TRACE_SITE("PersistItems"), options, item_1, item_2);
  if (status != Status::SUCCESS) return status;

  const int64_t stable_id_1 = item_1->stable_id();
  const int64_t stable_id_2 = item_2->stable_id();
  // The changes follow the order of the writes, item 2 first, and copy the items as the store
  // returned them. They must therefore be built after PersistBoth.
  for (const Item* item : {item_2, item_1}) {
    if (item->stable_id() != stable_id_1 && item->stable_id() != stable_id_2) {
      STORE_REPORT_ASSERTION(services.hooks, "item.stable_id() == item_2->stable_id()");
    }
    auto change = std::make_unique<torvy::ds::ItemChange>();
    change->set_item_id(item->id());
    change->set_stable_id(item->stable_id());
    *change->mutable_item() = *item;
    // Only the last change names the pair. With ids 7 and 9, the change for 9 comes first without
    // swap fields, then the change for 7 with swap id 7 and partner 9, so the pair is announced
    // once and after both changes.
    if (item == item_1) {
      change->set_swap_stable_id(stable_id_1);
      change->set_swap_partner_stable_id(stable_id_2);
    }
    result->item_changes.push_back(std::move(change));
  }

  // Both uploads enter the queue before either metadata update.
  status = AddContentUploads(services, *item_1, *item_2);
  if (status != Status::SUCCESS) return status;

  bool dropped_1 = false;
  bool dropped_2 = false;
  // The partner serves as the base item, since after the exchange it holds this item's former
  // metadata.
  if (MayQueueFor(*item_1)) {
    status = AppendSwapUpdateOperation(services.append_settings, *item_1, *item_2,
                                       services.queue, services.content_cache,
                                       services.task_context, services.hooks, &dropped_1);
    if (status != Status::SUCCESS) return status;
    if (dropped_1) result->dropped_stable_id = stable_id_1;
  }
  if (MayQueueFor(*item_2)) {
    status = AppendSwapUpdateOperation(services.append_settings, *item_2, *item_1,
                                       services.queue, services.content_cache,
                                       services.task_context, services.hooks, &dropped_2);
    if (status != Status::SUCCESS) return status;
    // `result` has room for one dropped id, so both updates being dropped is reported as an
    // assertion. The flow still goes on, and item 2's id then replaces item 1's.
    if (dropped_1 && dropped_2) {
      static const TraceSite site("UpdateOperationQueue", __FILE__, __LINE__);
      if (services.hooks != nullptr) services.hooks->ReportAssertionFailure(site);
      VASKO_LOG_ERROR("Assertion failed: (%s)",
                      "!deleted_item_1_from_operation_queue || "
                      "!deleted_item_2_from_operation_queue");
    }
    if (dropped_2) result->dropped_stable_id = stable_id_2;
  }
  return Status::SUCCESS;
}

#undef VASKO_EXCHANGE_WITH_PRESENCE

}  // namespace

// Gives the item a content cache id and, where it can, ties its entry to the cloud's head
// revision. Only the item in memory changes; persisting it is left to the caller. It has to run
// before the exchange: the entry is tied to this item's own id and revision, and that tie then
// moves along with the content to the partner.
Status EnsureContentEntry(Item* item, SyncLocalStore* local_store, ExecutionContext* context) {
  if (!HasContentCacheId(*item)) {
    int64_t content_cache_id = 0;
    const Status status =
        AwaitOnExecutionContext(local_store->local_store(), &LocalStore::IncrementLocalCounter,
                                context, &content_cache_id, int64_t{1});
    if (status != Status::SUCCESS) return status;
    // An entry that exists but lacks a cache id keeps its other fields; an empty one is stored
    // only when there is none.
    if (!HasLocalProperty("content-entry", *item)) StoreContentEntry(LocalContentEntry(), item);
    SetContentCacheId(content_cache_id, item);
  }
  // An entry already tied to a revision is left alone, and an item without a head revision has
  // nothing to be tied to.
  if (!HasContentEntryRevisionId(*item) && item->has_head_revision_id()) {
    SetContentEntryItemAndRevisionId(item->id(), item->head_revision_id(), item);
    // Without a file size the revision's size stays unknown: 0 would read as empty content
    // and its fetch would store an empty entry.
    if (item->has_file_size()) SetContentEntryRevisionSize(item->file_size(), item);
  }
  return Status::SUCCESS;
}

// Exchanges content while titles, parents and file sizes stay in place. Both items need a cache id
// beforehand, which RunSwapFlow ensures through EnsureContentEntry. Only content uploads are
// queued, no swap update operations, and a failure returns before later steps run.
Status RunSwapContentOnly(const AppendOrMergeOptions& append_settings, TaskContext* task_context,
                          MetricsDelegate* hooks, SyncLocalStore* local_store,
                          ContentCache* content_cache, ContentCache* thumbnails,
                          OperationQueue* queue, Item* item_1, Item* item_2,
                          ExecutionContext* context) {
  const SwapServices services{append_settings, task_context, hooks,  local_store,
                              content_cache,   thumbnails,   queue,  context};
  ExchangeContent(item_1, item_2, hooks);
  MarkSwapPartners(item_1, item_2);
  DropThumbnails(thumbnails, *item_1, *item_2);
  if (!HasContentCacheId(*item_1)) STORE_REPORT_ASSERTION(hooks, "HasContentCacheId(*item_1)");
  if (!HasContentCacheId(*item_2)) STORE_REPORT_ASSERTION(hooks, "HasContentCacheId(*item_2)");
  // The file sizes have not moved here but the content has, so the partner's file size describes
  // the content this item just received. If item 2 had 300 bytes and no size is recorded in the
  // entry, item 1 gets 300.
  FillDirtyContentSize(*item_2, item_1);
  FillDirtyContentSize(*item_1, item_2);

  PersistItemsOptions options;
  options.assign_local_titles = true;
  // Parents do not change in this swap, so the folder parent map has nothing to update.
  options.skip_folder_parent_map = true;
  // This path has no SwapResult to fill, so it asks the store to notify; the full swap hands its
  // changes to the caller in `item_changes` instead.
  options.notify = true;
  const Status status =
      PersistBoth(services, VASKO_TRACE_SITE("RunSwapContentOnly"), options, item_1, item_2);
  if (status != Status::SUCCESS) return status;
  return AddContentUploads(services, *item_1, *item_2);
}

// Replaces the item's waiting upload with one for its present content entry. The item must already
// be in its swapped state, because the entry is read from it and copied into the operation. An
// item without a loadable entry ends with SWAP_FLOW_ERROR and leaves the queue untouched.
Status MaybeAddContentUpload(const AppendOrMergeOptions& append_settings, const Item& item,
                             ContentCache* content_cache, OperationQueue* queue,
                             TaskContext* task_context, MetricsDelegate* hooks) {
  LocalContentEntry entry;
  if (!LoadContentEntry(item, &entry)) return Status::SWAP_FLOW_ERROR;
  // An upload of this very entry is not expected so soon after the swap. It is reported, and the
  // code below still goes on to replace it if it is QUEUED.
  if (HasQueuedContentUpload(item.stable_id(), entry.id(), *queue)) {
    VASKO_LOG_ERROR("Post-swap item already has a queued content upload for the active content "
                    "entry.");
    STORE_REPORT_ASSERTION(hooks, "false");
  }
  // Waiting uploads name content that has moved to the partner. If item 7 had entry 3 queued and
  // now holds entry 5, the upload of 3 is erased and one of 5 is added. Uploads in a state other
  // than QUEUED, such as PROCESSING, stay.
  for (OperationQueue::Iterator position : queue->FindByStableId(item.stable_id())) {
    if (position->state() == Operation::QUEUED &&
        GetOperationType(*position) == OpType::CONTENT_UPDATE) {
      EraseOperation(position, queue, content_cache, task_context);
    }
  }
  Operation upload;
  upload.set_stable_id(item.stable_id());
  upload.mutable_content_upload()->set_local_title(GetLocalTitle(item));
  *upload.mutable_content_upload()->mutable_content_entry() = entry;
  // The null argument means that this caller does not ask whether the operation was dropped.
  return AppendOrMergeOperation(append_settings, std::move(upload), queue, content_cache,
                                task_context, hooks, nullptr);
}

// Queues the metadata side of a full swap for one item as a change from its former state to its
// present one. `base_item` must be the partner after the exchange: if this item went from "a.txt"
// to "b.txt", the partner now holds "a.txt", which becomes the initial title. `dropped` is passed
// on to AppendOrMergeOperation, which reports through it.
Status AppendSwapUpdateOperation(const AppendOrMergeOptions& append_settings, const Item& item,
                                 const Item& base_item, OperationQueue* queue,
                                 ContentCache* content_cache, TaskContext* task_context,
                                 MetricsDelegate* hooks, bool* dropped) {
  Operation update;
  update.set_stable_id(item.stable_id());
  *update.mutable_final_item() = item;
  Item* initial = update.mutable_initial_item();
  *initial = base_item;
  // Stable id, etag and version did not change sides, so the initial item takes them from `item`.
  // A value absent there is cleared, or the partner's etag or version would remain in this item's
  // operation.
  initial->set_stable_id(item.stable_id());
  if (item.has_etag()) {
    initial->set_etag(item.etag());
  } else {
    initial->clear_etag();
  }
  if (item.has_version()) {
    initial->set_version(item.version());
  } else {
    initial->clear_version();
  }
  // This comes after both sides are filled, since the initial item was copied with the partner's
  // id.
  ClearItemIdsFromOperation(&update);
  return AppendOrMergeOperation(append_settings, std::move(update), queue, content_cache,
                                task_context, hooks, dropped);
}

// Loads both items, prepares their content entries and runs one of the two swaps. `result` is used
// only by the full swap. Each await suspends the context, and the first failing status ends the
// flow.
Status RunSwapFlow(int64_t stable_id_1, int64_t stable_id_2,
                   const AppendOrMergeOptions& append_settings, TaskContext* task_context,
                   MetricsDelegate* hooks, SyncLocalStore* local_store,
                   ContentCache* content_cache, ContentCache* thumbnails,
                   ContentContextCache* content_contexts, OperationQueue* queue,
                   SwapResult* result, bool full, ExecutionContext* context) {
  if (hooks != nullptr) hooks->RecordLocation(VASKO_TRACE_SITE("RunSwapFlow"));
  Item item_1;
  Item item_2;
  // Both items are read before anything is changed, so a missing second item ends the flow before
  // a cache id is drawn from the counter. An invalid item or a folder is reported but does not
  // stop the swap.
  for (const std::pair<int64_t, Item*>& pair :
       {std::make_pair(stable_id_1, &item_1), std::make_pair(stable_id_2, &item_2)}) {
    OwnedItem loaded;
    Status status = AwaitOnExecutionContext(local_store, &SyncLocalStore::GetItemByStableId,
                                            context, &loaded, pair.first);
    // A read that succeeds without an item means the item is gone.
    if (status == Status::SUCCESS && loaded == nullptr) status = Status::UNAVAILABLE_RESOURCE;
    if (status != Status::SUCCESS) return status;
    *pair.second = std::move(*loaded);
    if (!ValidateItem(*pair.second)) STORE_REPORT_ASSERTION(hooks, "ValidateItem(*pair.second)");
    if (IsFolder(*pair.second)) STORE_REPORT_ASSERTION(hooks, "!IsFolder(*pair.second)");
  }
  for (Item* item : {&item_1, &item_2}) {
    const Status status = EnsureContentEntry(item, local_store, context);
    if (status != Status::SUCCESS) return status;
  }
  const Status status =
      full ? RunFullSwap({append_settings, task_context, hooks, local_store, content_cache,
                          thumbnails, queue, context},
                         &item_1, &item_2, result)
           : RunSwapContentOnly(append_settings, task_context, hooks, local_store,
                                content_cache, thumbnails, queue, &item_1, &item_2, context);
  // The contexts follow the content to the other stable id only once the store writes and queue
  // changes have succeeded; after a failure they stay under their former ids.
  if (status == Status::SUCCESS && content_contexts != nullptr) {
    content_contexts->SwapStableIds(stable_id_1, stable_id_2);
  }
  return status;
}

}  // namespace vasko
