// The merge task's item upkeep: before the cloud changes are applied, the local state of
// the items they touch is brought into line with what the fetch and the last push
// reported (modified dates, finished uploads, deleted items that must stay, content that
// became stale).
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/common/item_constants.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/base/client/common/remove_local_property.h"
#include "filesync/sync/client/sync/content_cache.h"
#include "filesync/sync/client/sync/content_context_impl.h"
#include "filesync/sync/client/sync/local_store.h"
#include "filesync/sync/client/sync/merge_flow.h"
#include "filesync/sync/client/sync/merge_task.h"
#include "filesync/sync/client/sync/pinned_content_downloader.h"
#include "filesync/sync/client/sync/sync_engine_activity_tracker.h"
#include "filesync/base/client/common/local_property.h"

namespace vasko {
namespace {

bool IsTeamTorvyOnly(const torvy::ds::ItemChange& change) {
  return !change.team_torvy_id().empty() && change.item_id().empty();
}

bool HasQueuedContentUpdate(OperationQueue* queue, int64_t stable_id) {
  for (OperationQueue::Iterator it : queue->FindByStableId(stable_id)) {
    if (GetOperationType(*it) == OpType::CONTENT_UPDATE) return true;
  }
  return false;
}

bool CanDownload(const torvy::ds::Item& item) {
  return item.has_capabilities() && item.capabilities().can_download();
}

bool HasStalenessFields(const torvy::ds::Item& item) {
  return item.has_head_revision_id() && item.has_version() && item.has_file_size();
}

}  // namespace

Status MergeTaskImpl::UpdateLocalModifiedDates(ExecutionContext* context) {
  StableIdSet candidates;
  std::unordered_map<int64_t, int64_t> folder_dates;
  for (const std::unique_ptr<torvy::ds::ItemChange>& change : changes_) {
    if (change->deleted() || IsTeamTorvyOnly(*change) || IsOptimisticCreateChange(*change) ||
        queue_->ContainsStableId(change->stable_id())) {
      continue;
    }
    candidates.insert(change->stable_id());
    if (change->item().mime_type() == kFolderMimeType) {
      folder_dates[change->stable_id()] = change->item().modified_date_millis();
    }
  }
  if (candidates.empty()) return Status::SUCCESS;
  std::vector<Status> statuses;
  std::vector<OwnedItem> items;
  Status status = ReadItems(std::move(candidates), &statuses, &items, context);
  if (status != Status::SUCCESS) return status;

  std::vector<torvy::ds::Item> changed;
  for (size_t i = 0; i < items.size() && i < statuses.size(); ++i) {
    if (statuses[i] != Status::SUCCESS || items[i] == nullptr) continue;
    torvy::ds::Item& item = *items[i];
    bool item_changed = RemoveLocalProperty(kModifiedDateProperty, &item);
    if (item.mime_type() == kFolderMimeType && HasLocalContentModifiedDate(item)) {
      auto found = folder_dates.find(item.stable_id());
      const int64_t cloud_date = found != folder_dates.end() ? found->second : 0;
      if (GetLocalContentModifiedDate(item) < cloud_date) {
        ClearLocalContentModifiedDate(&item);
        item_changed = true;
      }
    }
    if (item_changed) changed.push_back(std::move(item));
  }
  if (changed.empty()) return Status::SUCCESS;
  return PersistMergedItems(std::move(changed), VASKO_TRACE_SITE("UpdateLocalModifiedDates"),
                            false, context);
}

Status MergeTaskImpl::UpdateFullyUploadedItems(ExecutionContext* context) {
  if (fully_uploaded_.empty()) return Status::SUCCESS;
  const TraceSite& site = VASKO_TRACE_SITE("UpdateFullyUploadedItems");
  std::unordered_map<int64_t, const torvy::ds::Item*> cloud_items;
  for (const std::unique_ptr<torvy::ds::ItemChange>& change : changes_) {
    if (change->has_item()) cloud_items[change->item().stable_id()] = &change->item();
  }
  std::vector<Status> statuses;
  std::vector<OwnedItem> items;
  Status status = ReadItems(fully_uploaded_, &statuses, &items, context);
  if (status != Status::SUCCESS) return status;

  std::vector<torvy::ds::Item> changed;
  for (size_t i = 0; i < items.size() && i < statuses.size(); ++i) {
    if (statuses[i] != Status::SUCCESS || items[i] == nullptr) continue;
    torvy::ds::Item& item = *items[i];
    if (!HasDirtyContentSize(item)) ReportAssertion(site, "HasDirtyContentSize(*item)");
    ClearDirtyContentSize(&item);
    if (HasContentCacheId(item)) {
      auto found = cloud_items.find(item.stable_id());
      if (found == cloud_items.end()) {
        ReportAssertion(site, "cloud_items.count(item->stable_id())");
      } else {
        const torvy::ds::Item& cloud = *found->second;
        SetContentEntryItemAndRevisionId(cloud.id(), cloud.head_revision_id(), &item);
        SetContentEntryRevisionSize(cloud.file_size(), &item);
      }
    }
    RemoveLocalProperty(kSwapStableIdProperty, &item);
    changed.push_back(std::move(item));
  }
  if (changed.empty()) return Status::SUCCESS;
  return PersistMergedItems(std::move(changed), site, false, context);
}

Status MergeTaskImpl::ProcessDeletedItems(ExecutionContext* context) {
  const TraceSite& site = VASKO_TRACE_SITE("ProcessDeletedItems");
  StableIdSet deleted;
  for (const std::unique_ptr<torvy::ds::ItemChange>& change : changes_) {
    if (change->deleted() && !IsTeamTorvyOnly(*change)) deleted.insert(change->stable_id());
  }
  if (deleted.empty()) return Status::SUCCESS;
  std::vector<Status> statuses;
  std::vector<OwnedItem> items;
  Status status = ReadItems(std::move(deleted), &statuses, &items, context);
  if (status != Status::SUCCESS) return status;
  if (statuses.size() != items.size()) ReportAssertion(site, "statuses.size() == items.size()");

  std::unordered_map<int64_t, std::string> team_torvy_of;
  StableIdSet staying;
  std::vector<torvy::ds::Item> changed;
  std::set<int64_t> released;
  ContentCache* cache = environment_.content_cache;
  for (size_t i = 0; i < items.size() && i < statuses.size(); ++i) {
    if (statuses[i] != Status::SUCCESS || items[i] == nullptr) continue;
    torvy::ds::Item& item = *items[i];
    if (!item.has_stable_id()) ReportAssertion(site, "item->has_stable_id()");
    team_torvy_of[item.stable_id()] = item.team_torvy_id();
    ReleaseContentEntries(item, &released);
    bool to_persist = false;
    if (HasInactiveContentEntries(item)) {
      ClearInactiveContentEntries(&item);
      to_persist = true;
    }
    const int64_t content_cache_id = GetContentCacheId(item);
    bool stays = cache != nullptr && content_cache_id > 0 && cache->HasDirtyCount(content_cache_id);
    if (!stays && environment_.content_contexts != nullptr) {
      stays = environment_.content_contexts->Lookup(item.stable_id()) != nullptr;
    }
    if (!stays) stays = HasQueuedContentUpdate(queue_.get(), item.stable_id());
    if (stays) {
      staying.insert(item.stable_id());
      item.set_trashed(true);
      SetBoolLocalProperty(kDeleteItemOnStartupProperty, true, &item);
      to_persist = true;
    }
    if (to_persist) changed.push_back(std::move(item));
  }

  CloudChanges kept;
  for (std::unique_ptr<torvy::ds::ItemChange>& change : changes_) {
    if (staying.count(change->stable_id()) > 0) continue;
    if (change->deleted()) {
      auto found = team_torvy_of.find(change->stable_id());
      if (found != team_torvy_of.end() && found->second != change->team_torvy_id()) continue;
    }
    kept.push_back(std::move(change));
  }
  changes_ = std::move(kept);
  if (changed.empty()) return Status::SUCCESS;
  return PersistMergedItems(std::move(changed), site, false, context);
}

Status MergeTaskImpl::UpdateLocalItemsWithPossiblyStaleContent(ExecutionContext* context) {
  const TraceSite& site = VASKO_TRACE_SITE("UpdateLocalItemsWithPossiblyStaleContent");
  std::unordered_map<int64_t, size_t> position_of;
  StableIdSet candidates;
  for (size_t i = 0; i < changes_.size(); ++i) {
    const torvy::ds::ItemChange& change = *changes_[i];
    const int64_t stable_id = change.stable_id();
    if (IsOptimisticCreateChange(change) || IsTeamTorvyOnly(change) || change.deleted() ||
        fully_uploaded_.count(stable_id) > 0 || HasQueuedContentUpdate(queue_.get(), stable_id)) {
      continue;
    }
    position_of[stable_id] = i;
    candidates.insert(stable_id);
  }

  std::vector<torvy::ds::Item> changed;
  std::set<int64_t> stale_content_ids;
  std::set<int64_t> stale_stable_ids;
  if (!candidates.empty()) {
    std::vector<Status> statuses;
    std::vector<OwnedItem> items;
    Status status = ReadItems(std::move(candidates), &statuses, &items, context);
    if (status != Status::SUCCESS) return status;
    if (statuses.size() != items.size()) {
      ReportAssertion(site, "statuses.size() == local_items.size()");
    }
    for (size_t i = 0; i < items.size() && i < statuses.size(); ++i) {
      if (statuses[i] == Status::UNAVAILABLE_RESOURCE) continue;
      if (statuses[i] != Status::SUCCESS) return statuses[i];
      if (items[i] == nullptr) continue;
      torvy::ds::Item& local = *items[i];
      if (!HasStalenessFields(local)) continue;
      auto found = position_of.find(local.stable_id());
      if (found == position_of.end()) continue;
      const torvy::ds::ItemChange& change = *changes_[found->second];
      const torvy::ds::Item& cloud =
          change.has_item() ? change.item() : torvy::ds::Item::default_instance();
      if (!HasStalenessFields(cloud)) continue;

      const bool local_download = CanDownload(local);
      const bool cloud_download = CanDownload(cloud);
      bool stale;
      if (local_download && !cloud_download) {
        if (IsPinned(local)) RemoveLocalProperty(kPinnedProperty, &local);
        stale = true;
      } else if (local.version() >= cloud.version()) {
        stale = false;
      } else {
        stale = !(local.head_revision_id() == cloud.head_revision_id() &&
                  local.file_size() == cloud.file_size() &&
                  !(cloud.trashed() && !local.trashed()));
      }
      if (stale) {
        stale_stable_ids.insert(local.stable_id());
        ReleaseContentEntries(local, &stale_content_ids);
        if (environment_.activity_tracker != nullptr) {
          environment_.activity_tracker->RecordMergeEvent(local.stable_id());
        }
        changed.push_back(local);
      } else if (!local_download && cloud_download) {
        changed.push_back(local);
      }
    }
  }

  // The stale content leaves both caches now, not on commit: an item that names a
  // removed entry after a rollback fetches it again on its next open. An entry with
  // unsent local writes is never dropped: that would lose the user's content.
  if (environment_.content_cache != nullptr) {
    for (auto it = stale_content_ids.begin(); it != stale_content_ids.end();) {
      if (environment_.content_cache->HasDirtyCount(*it)) {
        VASKO_LOG_ERROR("Keeping dirty content entry %lld of a stale item",
                        static_cast<long long>(*it));
        it = stale_content_ids.erase(it);
      } else {
        ++it;
      }
    }
    environment_.content_cache->RemoveEntries(stale_content_ids);
  }
  if (environment_.thumbnails_cache != nullptr) {
    environment_.thumbnails_cache->RemoveEntries(stale_stable_ids);
  }

  std::vector<torvy::ds::Item> pinned;
  for (const torvy::ds::Item& item : changed) {
    if (IsPinned(item)) pinned.push_back(item);
  }
  if (!pinned.empty() && environment_.pinned_content_downloader != nullptr) {
    PinnedContentDownloader* downloader = environment_.pinned_content_downloader;
    task_context_.AddCommitCallback([downloader, pinned = std::move(pinned)] {
      for (const torvy::ds::Item& item : pinned) downloader->AddItem(item);
    });
  }
  return DropStaleItemsContentMetadata(std::move(changed), context);
}

Status MergeTaskImpl::DropStaleItemsContentMetadata(std::vector<torvy::ds::Item> items,
                                                    ExecutionContext* context) {
  const TraceSite& site = VASKO_TRACE_SITE("DropStaleItemsContentMetadata");
  for (torvy::ds::Item& item : items) {
    if (HasInactiveContentEntries(item)) ClearInactiveContentEntries(&item);
    LocalContentEntry entry;
    if (LoadContentEntry(item, &entry) && entry.has_revision_id()) {
      if (entry.revision_id().empty()) ReportAssertion(site, "!revision_id.empty()");
      SetStringLocalProperty(kStaleRevisionIdProperty, entry.revision_id(), &item);
    }
    if (HasLocalContentModifiedDate(item)) {
      ClearDirtyContentSize(&item);
      RemoveLocalProperty(kModifiedDateProperty, &item);
      ClearLocalContentModifiedDate(&item);
    }
  }
  // Every item handed in is written: a stale one may only have lost its "pinned" mark.
  if (items.empty()) return Status::SUCCESS;
  return PersistMergedItems(std::move(items), site, false, context);
}

}  // namespace vasko
