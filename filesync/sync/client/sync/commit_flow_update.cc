// The commit flow's update path: rename, trash, moves, property changes, local-only
// changes and the content swap, with the do-not-upload state of the item and of its
// descendants kept in line with its new place and title.
#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/base/platform_delegate.h"
#include "filesync/base/client/base/execution_context.h"
#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/common/item_constants.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/base/client/common/item_util.h"
#include "filesync/base/client/common/remove_local_property.h"
#include "filesync/store/client/common/store_log.h"
#include "filesync/base/client/base/await_on_execution_context.h"
#include "filesync/sync/client/sync/commit_flow.h"
#include "filesync/sync/client/sync/content_cache.h"
#include "filesync/sync/client/sync/mutate_request_conversion.h"
#include "filesync/sync/client/sync/mutation_util.h"
#include "filesync/sync/client/sync/swap_flow.h"
#include "filesync/sync/client/sync/task_context.h"
#include "filesync/base/client/common/local_property.h"

namespace vasko {
namespace {

using torvy::ds::Item;

// Persists one descendant whose do-not-upload bit changed.
Status PersistDescendant(CommitFlow* flow, const TraceSite& site, const Item& child,
                         ExecutionContext* context) {
  if (flow->hooks != nullptr) flow->hooks->RecordLocation(site);
  PersistItemsOptions options;
  // The callers change local properties of the child and leave its parents alone, so the
  // folder-to-parent map needs no rewrite.
  options.skip_folder_parent_map = true;
  options.notify = true;
  OwnedItem stored;
  const Status status = AwaitOnExecutionContext(flow->local_store, &SyncLocalStore::PersistItem,
                                                context, &stored, child, options, site);
  // The missing local title gets its own report, yet the status is still returned and ends the
  // walk over the descendants.
  if (status == Status::ITEM_WITHOUT_LOCAL_TITLE_ERROR) {
    STORE_REPORT_ASSERTION(flow->hooks, "status != ITEM_WITHOUT_LOCAL_TITLE_ERROR");
  }
  return status;
}

// The item leaves do-not-upload: it is queued as a create, with its content when it has
// an entry, and the entry's pin is released once the transaction commits.
Status UnsetDoNotUpload(CommitFlow* flow, Item* item) {
  // Two separate operations can result from this one object: first the create with the full item,
  // then, for a file with cached content, an upload that reuses the same stable id.
  Operation create;
  create.set_stable_id(item->stable_id());
  *create.mutable_final_item() = *item;
  bool dropped = false;
  Status status = InsertLocalOperation(StampedOn(flow->clock), create, flow->queue,
                                       flow->content_cache, flow->transaction_helper, flow->hooks,
                                       &dropped);
  if (status != Status::SUCCESS) return status;
  RemoveLocalProperty("do-not-upload", item);
  if (IsFolder(*item)) return Status::SUCCESS;
  const int64_t content_cache_id = GetContentCacheId(*item);
  // An id below 1 is taken as no cached content, so the item gets its create and nothing else.
  if (content_cache_id >= 1) {
    ContentCache* cache = flow->content_cache;
    if (!cache->IsLocked(content_cache_id)) {
      STORE_REPORT_ASSERTION(flow->hooks, "content_cache->IsLocked(content_cache_id)");
    }
    // The item is cleared before reuse so that the second operation carries the upload alone and
    // does not repeat the create.
    create.clear_final_item();
    create.mutable_content_upload()->set_local_title(GetLocalTitle(*item));
    create.mutable_content_upload()->mutable_content_entry()->set_id(content_cache_id);
    status = AppendOrMergeOperation(StampedOn(flow->clock), std::move(create), flow->queue,
                                    cache, flow->transaction_helper, flow->hooks, nullptr);
    if (status != Status::SUCCESS) return status;
    // The queued upload is expected to mark the entry dirty. That is checked before the pin's
    // release is scheduled, since from then on the pin no longer holds the entry.
    if (!cache->HasDirtyCount(content_cache_id)) {
      STORE_REPORT_ASSERTION(flow->hooks, "content_cache->HasDirtyCount(content_cache_id)");
    }
    // The cache pointer and id are captured by value because the flow has gone out of scope by the
    // time the commit callbacks run.
    flow->transaction_helper->AddCommitCallback(
        [cache, content_cache_id] { cache->UnpinEntry(content_cache_id); });
  }
  return Status::SUCCESS;
}

// The item becomes do-not-upload: its entry is pinned after the commit and its queued
// operations leave the queue.
void SetDoNotUpload(CommitFlow* flow, Item* item) {
  SetBoolLocalProperty("do-not-upload", true, item);
  const int64_t content_cache_id = GetContentCacheId(*item);
  if (content_cache_id >= 1) {
    ContentCache* cache = flow->content_cache;
    // Pinning waits for the commit, so a rolled back update leaves the cache entry as it was.
    flow->transaction_helper->AddCommitCallback(
        [cache, content_cache_id] { cache->PinEntry(content_cache_id); });
  }
  // Each pass erases an element of the queue being searched, so the loop walks the iterators
  // returned by FindByStableId and relies on one erasure leaving the others valid.
  for (OperationQueue::Iterator queued : flow->queue->FindByStableId(item->stable_id())) {
    if (queued->state() != Operation::QUEUED) {
      STORE_REPORT_ASSERTION(flow->hooks, "it->state() == Operation::QUEUED");
    }
    EraseOperation(queued, flow->queue, flow->content_cache, flow->transaction_helper);
  }
}

// Reads the descendants of `item` and applies `change` to each one that `wanted` accepts,
// persisting it under `site`.
template <typename Wanted, typename Change>
Status ForEachDescendant(CommitFlow* flow, const Item& item, const TraceSite& site,
                         ExecutionContext* context, Wanted wanted, Change change) {
  // Stops at the first failure. Descendants handled earlier have already been written by then, so
  // the caller must pass the error up for the surrounding transaction to undo them.
  StableIdList descendants;
  Status status = AwaitOnExecutionContext(flow->local_store, &SyncLocalStore::GetDescendants,
                                          context, &descendants, item);
  if (status != Status::SUCCESS) return status;
  for (int64_t stable_id : descendants) {
    OwnedItem child;
    status = AwaitOnExecutionContext(flow->local_store, &SyncLocalStore::GetItemByStableId,
                                     context, &child, stable_id);
    if (status != Status::SUCCESS) return status;
    // A descendant that is listed but cannot be loaded fails the whole walk instead of being
    // skipped.
    if (child == nullptr) return Status::UNAVAILABLE_RESOURCE;
    // The filter sees the child as stored, before the change is applied, so the state checks
    // inside the filters test the old flag.
    if (!wanted(*child)) continue;
    status = change(child.get());
    if (status != Status::SUCCESS) return status;
    status = PersistDescendant(flow, site, *child, context);
    if (status != Status::SUCCESS) return status;
  }
  return Status::SUCCESS;
}

// The item goes first, so its create is inserted before those of its descendants. The item itself
// is changed in memory here and written later by ProcessUpdateRequest, whereas the descendants are
// persisted during the walk.
Status MaybeUnsetDoNotUploadBit(CommitFlow* flow, Item* final_item, ExecutionContext* context) {
  Status status = UnsetDoNotUpload(flow, final_item);
  if (status != Status::SUCCESS) return status;
  return ForEachDescendant(
      flow, *final_item, VASKO_TRACE_SITE("MaybeUnsetDoNotUploadBit"), context,
      [flow](const Item& child) {
        if (!IsDoNotUploadItem(child)) STORE_REPORT_ASSERTION(flow->hooks, "IsDoNotUploadItem(child)");
        if (!IsLocalId(child.id())) STORE_REPORT_ASSERTION(flow->hooks, "IsLocalId(child.id())");
        // Trashed and tombstoned children are passed over: they keep their flag and get no create.
        return !child.trashed() && !child.is_tombstone();
      },
      [flow](Item* child) {
        const Status unset = UnsetDoNotUpload(flow, child);
        if (unset == Status::SUCCESS && IsDoNotUploadItem(*child)) {
          STORE_REPORT_ASSERTION(flow->hooks, "!IsDoNotUploadItem(child)");
        }
        return unset;
      });
}

// An item can be held back as long as its create is still waiting in the queue. That create is
// then erased by SetDoNotUpload, together with the item's other queued operations.
Status MaybeSetDoNotUploadBit(CommitFlow* flow, Item* final_item, bool parent_do_not_upload,
                              ExecutionContext* context) {
  bool queued_create = false;
  for (OperationQueue::Iterator queued : flow->queue->FindByStableId(final_item->stable_id())) {
    // A create in another state does not count, because it may already be on its way out.
    if (GetOperationType(*queued) == OpType::METADATA_CREATE_OR_COPY &&
        queued->state() == Operation::QUEUED) {
      queued_create = true;
      break;
    }
  }
  // The reason for holding the item back decides the outcome. Renaming a synced file to a title
  // that ShouldUpload refuses succeeds and the file goes on syncing, while moving it below a
  // do-not-upload folder is an error.
  if (!queued_create) {
    // The item has reached the cloud and cannot be held back any more.
    if (!parent_do_not_upload) return Status::SUCCESS;
    VASKO_LOG_ERROR("Can't move cloud item to do-not-upload folder, request: %s",
                    "<DebugString unimplemented>");
    return Status::CANT_MOVE_CLOUD_ITEM_INTO_DO_NOT_UPLOAD_FOLDER;
  }
  SetDoNotUpload(flow, final_item);
  return ForEachDescendant(
      flow, *final_item, VASKO_TRACE_SITE("MaybeSetDoNotUploadBit"), context,
      [flow](const Item& child) {
        if (IsDoNotUploadItem(child)) STORE_REPORT_ASSERTION(flow->hooks, "!IsDoNotUploadItem(child)");
        // Every descendant is accepted, including trashed ones, unlike in the opposite direction.
        return true;
      },
      [flow](Item* child) {
        SetDoNotUpload(flow, child);
        return Status::SUCCESS;
      });
}

// Whether a parent of `item` that still exists locally is do-not-upload.
Status HasDoNotUploadParent(const Item& item, SyncLocalStore* store, bool* found,
                            ExecutionContext* context) {
  *found = false;
  for (const std::string& parent_id : item.parent()) {
    OwnedItem parent;
    const Status status =
        AwaitOnExecutionContext(store, &SyncLocalStore::GetItem, context, &parent, parent_id);
    // A parent the store does not hold cannot carry the flag, so it is skipped and the remaining
    // parents are still asked. Other errors end the search.
    if (status == Status::UNAVAILABLE_RESOURCE) continue;
    if (status != Status::SUCCESS) return status;
    if (parent != nullptr && IsDoNotUploadItem(*parent)) {
      *found = true;
      return Status::SUCCESS;
    }
  }
  return Status::SUCCESS;
}

// Compares the do-not-upload state before and after the update and moves the item (and
// its descendants) across when its new place or title asks for it.
Status UpdateDoNotUploadState(CommitFlow* flow, const Item& stored, Item* final_item,
                              ExecutionContext* context) {
  // The old state comes from the stored item, while the parents, title and type come from the
  // updated one. Reading the flag from final_item would mix the two if the mutation touched local
  // properties.
  const bool was = IsDoNotUploadItem(stored);
  bool parent_do_not_upload = false;
  const Status status =
      HasDoNotUploadParent(*final_item, flow->local_store, &parent_do_not_upload, context);
  if (status != Status::SUCCESS) return status;
  // Without a platform to ask, any title and type count as uploadable, which leaves the parent as
  // the sole reason to hold an item back.
  const bool should = flow->platform == nullptr ||
                      flow->platform->ShouldUpload(final_item->title(), final_item->mime_type());
  // An item marked for removal at the next start (a create trashed before it was sent)
  // is held back for good: it gets no create or upload whatever its new title.
  const bool removed_at_start = IsDeleteItemOnStartup(stored);
  // Every obstacle must be gone before the item is released. A held-back file renamed to an
  // acceptable title stays held back while one of its parents is do-not-upload.
  if (was && !parent_do_not_upload && should && !removed_at_start) {
    return MaybeUnsetDoNotUploadBit(flow, final_item, context);
  }
  // Either reason is enough here. If the item was already held back and a reason remains, neither
  // branch applies and its queue and descendants are left alone.
  if (!was && (parent_do_not_upload || !should)) {
    return MaybeSetDoNotUploadBit(flow, final_item, parent_do_not_upload, context);
  }
  return Status::SUCCESS;
}

// Checks the parents that are added and removed and gives the item the TeamTorvy of the
// parent it moves into.
Status ValidateParentChange(CommitFlow* flow, const StableIdSet& added,
                            const StableIdSet& removed, Item* final_item,
                            ExecutionContext* context) {
  // Added and removed parents are read in one batch, so the loops below look each parent up in the
  // two sets to learn which side it belongs to.
  StableIdSet both(added);
  both.insert(removed.begin(), removed.end());
  ItemBatchReader reader{flow->local_store};
  std::pair<std::vector<Status>, std::vector<OwnedItem>> answers;
  const Status status =
      AwaitOnExecutionContext(&reader, &ItemBatchReader::Read, context, &answers, std::move(both));
  if (status != Status::SUCCESS) return status;
  // Both team fields are cleared first and refilled from an added parent that has them. A move
  // from a team folder to a plain one thus ends with neither field set.
  final_item->clear_team_torvy_id();
  final_item->clear_team_torvy_stable_id();
  // The statuses and items are parallel lists, and the shorter length keeps the indexing in range
  // if they differ.
  const size_t count = std::min(answers.first.size(), answers.second.size());
  for (size_t i = 0; i < count; ++i) {
    const Item* parent = answers.second[i].get();
    if (answers.first[i] != Status::SUCCESS || parent == nullptr) continue;
    // Removal is refused when the capability is present and false. A parent that does not state it
    // is treated as allowing the removal.
    if (removed.count(parent->stable_id()) > 0 &&
        parent->capabilities().has_can_remove_children() &&
        !parent->capabilities().can_remove_children()) {
      VASKO_LOG_INFO("Can't remove children of %s.", parent->id().c_str());
      return Status::PERMISSION_DENIED;
    }
  }
  // A second pass, so that no team ids are assigned until the removals have all been accepted.
  for (size_t i = 0; i < count; ++i) {
    const Item* parent = answers.second[i].get();
    if (answers.first[i] != Status::SUCCESS || parent == nullptr) continue;
    if (added.count(parent->stable_id()) == 0 || !parent->has_team_torvy_stable_id()) continue;
    final_item->set_team_torvy_stable_id(parent->team_torvy_stable_id());
    final_item->set_team_torvy_id(parent->team_torvy_id());
    // The count covers all added parents, not just those in a team. Adding parents 5 and 9 fails
    // when 9 has a team id, even if 5 has none.
    if (added.size() > 1) {
      VASKO_LOG_INFO("TT Items cannot be multi-parented.");
      return Status::INVALID_ARGUMENT;
    }
  }
  return Status::SUCCESS;
}

}  // namespace

// The order matters: the mutation is applied to a copy, the parents are compared, the
// do-not-upload state and the move are settled, and only then is the item persisted. The stored
// item stays untouched throughout as the "before" side of these comparisons.
Status ProcessUpdateRequest(CommitFlow* flow, const Item& stored, ExecutionContext* context) {
  const MutateItemRequest& request = *flow->request;

  // A request that names a content source is purely a swap: it returns here, so other fields on
  // the same request are not merged into the item. The response is filled in even when the swap
  // fails.
  if (request.has_content_source_stable_id()) {
    SwapResult result;
    const Status swapped = RunSwapFlow(
        stored.stable_id(), request.content_source_stable_id(), flow->append_settings,
        flow->transaction_helper, flow->hooks, flow->local_store, flow->content_cache,
        flow->thumbnails, flow->content_contexts, flow->queue, &result, /*full=*/false, context);
    flow->response->Clear();
    flow->response->set_status(swapped);
    flow->response->set_item_id(stored.id());
    flow->response->set_stable_id(stored.stable_id());
    return swapped;
  }

  Item final_item = stored;
  if (!ApplyMutationToItem(request, &final_item)) {
    VASKO_LOG_ERROR("Could not merge mutate request into item");
    return Status::COMMIT_FLOW_ERROR;
  }
  // An item with no parents left and an explicit unsubscribe is no longer reachable for the user,
  // so it becomes a tombstone. An unset subscribed field does not trigger this.
  if (final_item.parent_size() == 0 && final_item.has_subscribed() && !final_item.subscribed()) {
    final_item.set_is_tombstone(true);
  }
  SetInt64LocalProperty("modified-date", NowMillis(flow->clock), &final_item);

  Operation& operation = flow->local_operation;
  operation.set_item_id(stored.id());
  operation.set_stable_id(stored.stable_id());
  *operation.mutable_initial_item() = stored;
  if (request.has_field_48()) operation.set_trash_root_stable_id(request.field_48());
  if (request.has_confirmed()) operation.set_field_24(request.confirmed());

  // Using sets makes duplicates and order irrelevant. With parents {1, 2} before and {2, 3} after,
  // removed becomes {1} and added becomes {3}.
  const StableIdSet before(stored.parent_stable_id().begin(), stored.parent_stable_id().end());
  const StableIdSet after(final_item.parent_stable_id().begin(),
                          final_item.parent_stable_id().end());
  StableIdSet removed;
  StableIdSet added;
  for (int64_t id : before) {
    if (after.count(id) == 0) removed.insert(id);
  }
  for (int64_t id : after) {
    if (before.count(id) == 0) added.insert(id);
  }

  Status status = Status::SUCCESS;
  // A title change alone also gets in, because the platform decides from the title whether a file
  // may be uploaded. The parent checks further down still need a real move.
  if (!added.empty() || !removed.empty() || request.has_title()) {
    // Folders take part in the do-not-upload handling when field_67 is set; files do in either
    // case.
    if (flow->options.field_67() || !IsFolder(final_item)) {
      status = UpdateDoNotUploadState(flow, stored, &final_item, context);
      if (status != Status::SUCCESS) return status;
    }
    if (!added.empty() || !removed.empty()) {
      status = ValidateParentChange(flow, added, removed, &final_item, context);
      if (status != Status::SUCCESS) return status;
    }
  }

  status = FillParentStableIds(flow, &final_item, context);
  if (status != Status::SUCCESS) return status;
  if (request.update_viewed_date() || operation.updates_modified_time()) {
    operation.set_updates_modified_time(true);
    UpdateLocalModificationTime(&final_item, flow->clock);
  }
  const bool local_only = IsLocalOnlyUpdate(request);
  PersistItemsOptions persist_options;
  persist_options.assign_local_titles = flow->append_settings.persist_assigns_local_titles;
  // The placeholder for an item the store did not hold is written without a notification.
  persist_options.notify = !flow->item_missing;
  // A local-only change overrides the append settings, and it skips the folder-to-parent map.
  if (local_only) {
    persist_options.assign_local_titles = false;
    persist_options.skip_folder_parent_map = true;
  }
  *operation.mutable_final_item() = final_item;
  if (!operation.has_initial_item()) {
    STORE_REPORT_ASSERTION(flow->hooks, "local_operation_.has_initial_item()");
  }

  // From here the stored form may differ from the queued one: the operation has already copied
  // final_item and keeps the requested title.
  Item persisted = final_item;
  if (flow->options.schema_group() == options::FS && request.has_title()) {
    // The requested title is saved in the property before set_title overwrites it with the
    // platform's local form. In the reverse order the requested title would be lost from the
    // stored item.
    SetStringLocalProperty("local-title", persisted.title(), &persisted);
    if (flow->platform != nullptr) persisted.set_title(flow->platform->MakeLocalTitle(persisted));
  }
  status = PersistFlowItem(flow, VASKO_TRACE_SITE("ProcessUpdateRequest"), &persisted, context,
                           persist_options);
  if (status != Status::SUCCESS) return status;

  if (!local_only) {
    // Old and new parents are both touched, since a move changes the contents of each. Moving from
    // folder 1 to folder 3 updates 1 and 3, and a rename in place updates the single parent once.
    StableIdSet parents(stored.parent_stable_id().begin(), stored.parent_stable_id().end());
    parents.insert(persisted.parent_stable_id().begin(), persisted.parent_stable_id().end());
    status = UpdateModificationTime(parents, flow->local_store, context, flow->clock);
    // An interruption ends the commit, but other failures are merely logged, so a parent whose
    // date could not be written does not undo the item's own update.
    if (status == Status::INTERRUPTED) return status;
    if (status != Status::SUCCESS) {
      VASKO_LOG_ERROR("Failed to update parent metadata with status %s",
                      vasko::Status_Name(status).c_str());
    }
  }
  return OnItemPersistedToStorage(flow, &persisted, context);
}

}  // namespace vasko
