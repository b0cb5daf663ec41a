/*
 * Opens an item's content for reading, prefetch or swap and answers with a content context. Run
 * first tries a shared context for a read, then runs RunInternal in one store transaction on a
 * pooled execution context. The body loads the item, picks or makes a content entry according to
 * the mode, writes the item back when asked, and builds the context from the item and entry. Cache
 * bookkeeping that must not precede the commit, such as removing a lost write's entry, waits for
 * the finish callback. Item and entry are passed along as local copies, so a change to them lasts
 * only if PersistUpdatedItem stores it.
 */
#include "filesync/sync/client/sync/open_task.h"

#include <algorithm>
#include <utility>

#include "filesync/base/client/base/await_on_execution_context.h"
#include "filesync/base/client/common/item_constants.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/base/client/common/item_util.h"
#include "filesync/store/client/common/store_log.h"
#include "filesync/sync/client/sync/content_cache.h"
#include "filesync/sync/client/sync/item_change_batch.h"
#include "filesync/sync/client/sync/local_store.h"
#include "filesync/sync/client/sync/write_content_flow.h"

namespace vasko {
namespace {

using torvy::ds::Item;

bool HasHeadRevision(const Item& item) { return !item.head_revision_id().empty(); }

// The presence of the property decides; its value is not looked at.
bool HasSwapStableId(const Item& item) {
  return FindLocalProperty(kSwapStableIdProperty, item) != nullptr;
}

// Points `entry` at the item's head revision, keeping its content cache id.
void RewriteForHeadRevision(const Item& item, LocalContentEntry* entry) {
  entry->set_revision_id(item.head_revision_id());
  entry->set_item_id(item.id());
  // Once stored with the item, this size is what a later prefetch compares with the cached byte
  // count to tell a whole revision from a partial one.
  entry->set_revision_size(item.file_size());
}

// Comparing serialized bytes covers all fields and their presence: an entry with its revision size
// set to -1 differs from one where that field is unset.
bool SameEntry(const LocalContentEntry& a, const LocalContentEntry& b) {
  return a.SerializeAsString() == b.SerializeAsString();
}

}  // namespace

// The swap entry and the environment are copied into members, so the references need not outlive
// the constructor. The objects that the environment points to must live until the finish callback
// has run.
OpenTaskImpl::OpenTaskImpl(TaskKey key, OpenMode mode, int64_t stable_id,
                           const LocalContentEntry& entry_for_swap,
                           const TaskEnvironment& environment)
    : key_(std::move(key)),
      open_mode_(mode),
      stable_id_(stable_id),
      content_entry_for_swap_(entry_for_swap),
      environment_(environment),
      task_context_(environment.sync_store),
      transaction_(/*origin=*/0, environment.listener, /*suppressed=*/false) {
  if (environment_.metrics != nullptr) {
    environment_.metrics->RecordLocation(VASKO_TRACE_SITE("OpenTaskImpl"));
  }
}

void OpenTaskImpl::Run(TaskCompletion done) {
  if (open_mode_ == OpenMode::OPEN_FOR_READ) {
    // A hit answers at once on the calling thread, without loading the item or counting the
    // context again. Prefetch and swap opens skip this lookup and get a context of their own.
    std::shared_ptr<ContentContextImpl> shared =
        environment_.content_contexts->Acquire(stable_id_);
    if (shared != nullptr) {
      CloudResult result(Status::SUCCESS);
      result.content_context = std::move(shared);
      done(std::move(result));
      return;
    }
  }
  environment_.context_pool->Run([this, done = std::move(done)](ExecutionContext* execution) {
    // The result slot lives on the heap because the finish callback reads it after this lambda and
    // its locals are gone.
    auto made = std::make_shared<std::shared_ptr<ContentContextImpl>>();
    const Status status = task_context_.RunInTransaction(
        &transaction_, execution,
        [this, made](ExecutionContext* inner) { return RunInternal(made.get(), inner); });
    // Answer once the body has left the context: the completion may destroy this task.
    ContentCache* cache = environment_.content_cache;
    // The callback works on copies and does not capture the task. The lost entry id has to be
    // copied after RunInTransaction, since DropLostEntry sets it inside the body.
    ContentContextCache* contexts = environment_.content_contexts;
    const OpenMode mode = open_mode_;
    const int64_t lost_entry_id = lost_entry_id_;
    execution->SetOnFinished([done, status, made, cache, contexts, mode, lost_entry_id] {
      // The lost write's entry goes once its drop committed; nothing refers to it now.
      if (status == Status::SUCCESS && lost_entry_id > 0) cache->RemoveEntries({lost_entry_id});
      CloudResult result(status);
      if (status == Status::SUCCESS && *made != nullptr) {
        // The entry is counted before the context is published or handed out, so no receiver sees
        // a context whose entry is still uncounted.
        cache->IncrementDirtyCount((*made)->content_cache_id);
        if (mode == OpenMode::OPEN_FOR_READ) contexts->Insert(*made);
        result.content_context = *made;
      }
      done(std::move(result));
    });
  });
}

// Cheap refusals come first, then the entry is settled, then the item is stored, and the context
// is built last. A status other than SUCCESS from any step ends the open without a context.
Status OpenTaskImpl::RunInternal(std::shared_ptr<ContentContextImpl>* context,
                                 ExecutionContext* execution) {
  MetricsDelegate* hooks = environment_.metrics;
  OwnedItem loaded;
  Status status = AwaitOnExecutionContext(environment_.sync_store,
                                          &SyncLocalStore::GetItemByStableId, execution, &loaded,
                                          stable_id_);
  if (status != Status::SUCCESS) return status;
  // A load can succeed and still bring no item; that counts as unavailable content.
  if (loaded == nullptr) return Status::UNAVAILABLE_RESOURCE;
  Item item = std::move(*loaded);
  // Native documents (folders included) have no content to open.
  if (IsNativeDocumentMimeType(item.mime_type())) return Status::UNSUPPORTED;
  if (!IsContentDownloadable(item)) return Status::UNAVAILABLE_RESOURCE;

  LocalContentEntry entry;
  if (open_mode_ == OpenMode::OPEN_FOR_SWAP) {
    if (!HasSwapStableId(item)) return Status::PRECONDITION_FAILED;
    if (!(content_entry_for_swap_.id() > 0)) {
      STORE_REPORT_ASSERTION(hooks, "content_entry_for_swap_.id() > 0");
    }
    if (!content_entry_for_swap_.has_revision_id()) {
      STORE_REPORT_ASSERTION(hooks, "content_entry_for_swap_.has_revision_id()");
    }
    // A swap uses the caller's entry as given: the item's own entries are neither consulted nor
    // changed, and nothing is written back.
    return CreateContentContext(open_mode_, item, content_entry_for_swap_,
                                environment_.content_cache, hooks, context, execution);
  }
  // An id of -1 means none. Later tests ask for id() > 0, so an unset id, which reads as 0, and -1
  // both count as missing.
  entry.set_id(-1);
  entry.set_revision_size(-1);
  bool write_item = false;
  if (open_mode_ == OpenMode::OPEN_FOR_PREFETCH) {
    status = UpdateContentEntryForPrefetch(&item, &entry, &write_item, execution);
  } else {
    if (open_mode_ != OpenMode::OPEN_FOR_READ) {
      STORE_REPORT_ASSERTION(hooks, "open_mode_ == OpenMode::OPEN_FOR_READ");
    }
    const bool dropped = HasLocalProperty(kLostWriteProperty, item);
    if (dropped) {
      status = DropLostEntry(&item, execution);
      if (status != Status::SUCCESS) return status;
    }
    status = UpdateContentEntryAndItemForRead(&item, &entry, &write_item, execution);
    // Dropping a lost write changes the item even when the read step changes nothing more. An item
    // with a swap stable id, for example, returns early with write_item false, and without this
    // the removed marker would not be stored.
    write_item = write_item || dropped;
  }
  // A prefetch with nothing to fetch leaves here with FILE_EXISTS, so its caller gets that status
  // and no context.
  if (status != Status::SUCCESS) return status;
  if (write_item) {
    // This must come before the context is built, because it replaces the item with the stored
    // one, whose local title may have just been assigned.
    status = PersistUpdatedItem(&item, entry, execution);
    if (status != Status::SUCCESS) return status;
  }
  return CreateContentContext(open_mode_, item, entry, environment_.content_cache, hooks,
                              context, execution);
}

bool OpenTaskImpl::IsPinnedEntryUnlocked(const Item& item, const LocalContentEntry& entry) const {
  return IsPinned(item) && !environment_.content_cache->IsLocked(entry.id());
}

// Tries the sources in order: an inactive entry for the head revision, then the active entry if
// its cached bytes are complete, and last a new cache entry. Unlike a read, it does not promote
// the inactive match, so write_item stays false on that path.
Status OpenTaskImpl::UpdateContentEntryForPrefetch(Item* item, LocalContentEntry* entry,
                                                   bool* write_item,
                                                   ExecutionContext* execution) {
  MetricsDelegate* hooks = environment_.metrics;
  // Without a head revision there is nothing to fetch, and with local content of its own the item
  // is not to be prefetched over.
  if (!HasHeadRevision(*item) || HasDirtyContentSize(*item)) return Status::FILE_EXISTS;
  LocalContentEntry inactive_match;
  if (FindInactiveContentEntryMatchingHeadRevision(*item, GetInactiveContentEntries(*item), hooks,
                                                   &inactive_match)) {
    if (!inactive_match.has_revision_id()) {
      STORE_REPORT_ASSERTION(hooks, "content_entry->has_revision_id()");
    }
    *entry = inactive_match;
    if (IsPinnedEntryUnlocked(*item, *entry)) {
      STORE_REPORT_ASSERTION(hooks, "content_cache->IsLocked(content_entry->id())");
    }
    return Status::SUCCESS;
  }
  LocalContentEntry active;
  LoadContentEntry(*item, &active);
  if (active.has_id() && active.revision_id() == item->head_revision_id()) {
    int64_t cached = 0;
    const Status status = AwaitOnExecutionContext(
        environment_.content_cache, &ContentCache::GetCachedSize, execution, &cached, active.id());
    // An entry the cache does not have counts as zero bytes, so it is handled as incomplete and
    // does not fail the open.
    if (status == Status::UNAVAILABLE_RESOURCE) {
      cached = 0;
    } else if (status != Status::SUCCESS) {
      return status;
    }
    // With a revision size of 500, 500 cached bytes end the prefetch, while 300 lead on to a new
    // entry. A revision of size 0 counts as complete even when the cache has no entry for it.
    if (cached == active.revision_size()) {
      if (IsPinnedEntryUnlocked(*item, active)) {
        STORE_REPORT_ASSERTION(hooks, "content_cache->IsLocked(content_entry->id())");
      }
      return Status::FILE_EXISTS;
    }
  }
  // The head revision goes into a new cache entry; the item's stored entries stay.
  *entry = active;
  // The copy still carries the active entry's id here; the next step replaces it, so the fetch
  // does not write into the active entry's cache slot.
  RewriteForHeadRevision(*item, entry);
  *write_item = true;
  // In prefetch mode the new id goes into `entry` alone and reaches the caller through the
  // context.
  return AssignNewContentCacheId(item, entry, execution);
}

Status OpenTaskImpl::DropLostEntry(Item* item, ExecutionContext* execution) {
  // The marks go first, so they are cleared even when the item turns out to have no entry to drop.
  ForgetLostWrite(item);
  LocalContentEntry lost;
  if (!LoadContentEntry(*item, &lost) || !(lost.id() > 0)) return Status::SUCCESS;
  const Status status =
      EraseUploadsOfLostEntry(item->stable_id(), lost.id(), environment_, &task_context_,
                              execution);
  if (status != Status::SUCCESS) return status;
  // The id is only remembered here. Removing the cache entry now would lose it even if the
  // transaction then failed and the stored item still referred to it.
  lost_entry_id_ = lost.id();
  // Without an id the read gives the entry a new one, empty, for the head revision.
  lost.set_id(-1);
  StoreContentEntry(lost, item);
  return Status::SUCCESS;
}

// Makes the matching inactive entry active and takes it off the inactive list, so the item does
// not hold it in both places. The changes are made to the caller's copy, which must then be
// persisted.
bool OpenTaskImpl::MaybePromoteInactiveContentEntry(Item* item, LocalContentEntry* entry) {
  MetricsDelegate* hooks = environment_.metrics;
  std::vector<LocalContentEntry> inactive = GetInactiveContentEntries(*item);
  LocalContentEntry match;
  if (!FindInactiveContentEntryMatchingHeadRevision(*item, inactive, hooks, &match)) return false;
  if (IsPinned(*item) && !environment_.content_cache->IsLocked(match.id())) {
    STORE_REPORT_ASSERTION(hooks, "content_cache.IsLocked(local_entry.id())");
  }
  StoreContentEntry(match, item);
  if (!match.has_id()) STORE_REPORT_ASSERTION(hooks, "entry->has_id()");
  // `match` is a copy, so its place in the list is found again by content. If the list holds
  // identical entries, one of them is removed.
  auto it = std::find_if(inactive.begin(), inactive.end(), [&](const LocalContentEntry& other) {
    return SameEntry(other, match);
  });
  if (it == inactive.end()) {
    STORE_REPORT_ASSERTION(hooks, "it != inactive_entries.end()");
  } else {
    inactive.erase(it);
  }
  SetInactiveContentEntries(inactive, item);
  if (!match.has_revision_id()) STORE_REPORT_ASSERTION(hooks, "entry->has_revision_id()");
  *entry = match;
  return true;
}

Status OpenTaskImpl::UpdateContentEntryAndItemForRead(Item* item, LocalContentEntry* entry,
                                                      bool* write_item,
                                                      ExecutionContext* execution) {
  MetricsDelegate* hooks = environment_.metrics;
  // The item's active entry; an item without one gives an empty entry (no id at all).
  LoadContentEntry(*item, entry);
  // An item with a swap stable id keeps its active entry as it is, with no comparison against the
  // head revision.
  if (HasSwapStableId(*item)) {
    if (!entry->has_id()) STORE_REPORT_ASSERTION(hooks, "content_entry->has_id()");
    return Status::SUCCESS;
  }
  // Local content that differs from the cloud must not be replaced: it rules out both the
  // promotion below and the stale test.
  const bool has_local_content = HasDirtyContentSize(*item);
  if (!has_local_content && MaybePromoteInactiveContentEntry(item, entry)) {
    *write_item = true;
    return Status::SUCCESS;
  }
  const bool head = HasHeadRevision(*item);
  // With an entry for revision "r4" and a head of "r5", the entry is stale unless the item has
  // local content.
  const bool stale = !has_local_content && head && entry->revision_id() != item->head_revision_id();
  bool rewritten = false;
  // An entry with local content, id 7 and no revision id gets the head's fields here but keeps id
  // 7, so its cached bytes stay reachable. The rewritten entry is stored before an id is assigned,
  // because AssignNewContentCacheId updates the stored one.
  if (head && (!(entry->id() > 0) || !entry->has_revision_id() || stale)) {
    RewriteForHeadRevision(*item, entry);
    StoreContentEntry(*entry, item);
    rewritten = true;
  }
  // A stale entry needs a new id even though it has one, since the bytes under the old id belong
  // to another revision.
  if (stale || !(entry->id() > 0)) {
    *write_item = true;
    return AssignNewContentCacheId(item, entry, execution);
  }
  *write_item = rewritten;
  return Status::SUCCESS;
}

// The counter is advanced through the same execution context as the rest of the open. If that
// fails, the entry keeps its former id and nothing is pinned.
Status OpenTaskImpl::AssignNewContentCacheId(Item* item, LocalContentEntry* entry,
                                             ExecutionContext* execution) {
  int64_t id = 0;
  const Status status =
      AwaitOnExecutionContext(environment_.sync_store->local_store(),
                              &LocalStore::IncrementLocalCounter, execution, &id, int64_t{1});
  if (status != Status::SUCCESS) return status;
  entry->set_id(id);
  // A pinned item's new entry is pinned as soon as it has an id, which keeps it in line with the
  // lock checks made when the entry is found again.
  if (IsPinned(*item)) environment_.content_cache->PinEntry(id);
  // A read open records the new id in the item's active entry, when it has one (a file
  // that never had content keeps its stored entries as they were).
  if (open_mode_ == OpenMode::OPEN_FOR_READ && FindLocalProperty("content-entry", *item) != nullptr) {
    // The stored entry is reloaded and just its id replaced, so its other fields stay as they were
    // stored.
    LocalContentEntry stored;
    LoadContentEntry(*item, &stored);
    stored.set_id(id);
    StoreContentEntry(stored, item);
  }
  return Status::SUCCESS;
}

// Expects an entry that already describes the head revision, if the item has one: revision id,
// item id and a size of at least 0. On return the caller's item is the store's version whenever
// the store gave one back.
Status OpenTaskImpl::PersistUpdatedItem(Item* item, const LocalContentEntry& entry,
                                        ExecutionContext* execution) {
  MetricsDelegate* hooks = environment_.metrics;
  if (!item->has_editable()) STORE_REPORT_ASSERTION(hooks, "item->has_editable()");
  if (HasHeadRevision(*item)) {
    if (!entry.has_revision_id()) STORE_REPORT_ASSERTION(hooks, "content_entry.has_revision_id()");
    if (!entry.has_item_id()) STORE_REPORT_ASSERTION(hooks, "content_entry.has_item_id()");
    if (!(entry.revision_size() >= 0)) {
      STORE_REPORT_ASSERTION(hooks, "content_entry.revision_size() >= 0");
    }
  }
  const TraceSite& site = VASKO_TRACE_SITE("PersistUpdatedItem");
  if (hooks != nullptr) hooks->RecordLocation(site);
  // A local title given where the item lacks one, the folder map left as it is, and the
  // change told to the observers after the commit.
  PersistItemsOptions options;
  options.assign_local_titles = true;
  options.skip_folder_parent_map = true;
  options.notify = true;
  OwnedItem stored;
  const Status status =
      AwaitOnExecutionContext(environment_.sync_store, &SyncLocalStore::PersistItem, execution,
                              &stored, *item, options, site);
  if (stored != nullptr) *item = std::move(*stored);
  // A missing local title is reported in addition to being returned, since the options above ask
  // the store to assign one.
  if (status == Status::ITEM_WITHOUT_LOCAL_TITLE_ERROR && hooks != nullptr) {
    hooks->ReportAssertionFailure(site);
  }
  return status;
}

bool FindInactiveContentEntryMatchingHeadRevision(const Item& item,
                                                  const std::vector<LocalContentEntry>& inactive,
                                                  MetricsDelegate* hooks,
                                                  LocalContentEntry* found) {
  // An unset revision id reads as empty, so without this test an item lacking a head revision
  // would match an entry lacking a revision id.
  if (!HasHeadRevision(item)) return false;
  for (const LocalContentEntry& entry : inactive) {
    if (entry.revision_id() != item.head_revision_id()) continue;
    if (!entry.has_item_id()) STORE_REPORT_ASSERTION(hooks, "entry.has_item_id()");
    *found = entry;
    return true;
  }
  return false;
}

// "report.pdf" gives "pdf" and "archive.tar.gz" gives "gz", while ".profile" and "notes." give
// nothing. The limit of 9 counts bytes, so five two-byte UTF-8 letters after the dot are already
// too long.
std::string ContentFileExtension(const std::string& local_title) {
  const size_t dot = local_title.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == local_title.size()) return "";
  if (local_title.size() - dot - 1 > 9) return "";
  return local_title.substr(dot + 1);
}

bool IsInsideTeamTorvy(const Item& item) {
  if (item.team_torvy_stable_id() <= 0 && item.team_torvy_id().empty()) return false;
  // The root carries its own id as its TeamTorvy id: with both stable ids 12 the item is the root
  // and the answer is false, with 12 and 40 it is true. The string ids decide when either stable
  // id is unset.
  if (item.has_team_torvy_stable_id() && item.has_stable_id()) {
    return item.team_torvy_stable_id() != item.stable_id();
  }
  if (item.has_team_torvy_id()) return item.id() != item.team_torvy_id();
  return true;
}

Status CreateContentContext(OpenMode mode, const Item& item, const LocalContentEntry& entry,
                            ContentCache* content_cache, MetricsDelegate* hooks,
                            std::shared_ptr<ContentContextImpl>* context,
                            ExecutionContext* execution) {
  if (!entry.has_id()) STORE_REPORT_ASSERTION(hooks, "content_entry.has_id()");
  const int64_t revision_size = entry.has_revision_size() ? entry.revision_size() : -1;
  // An item whose id starts with "local-" counts as having local content even without a dirty
  // size. The comparison also works for ids shorter than six characters, which simply do not
  // match.
  const bool has_local_content =
      item.id().compare(0, 6, "local-") == 0 || HasDirtyContentSize(item);
  // Being editable is not enough: a read-only content restriction makes the context not writable.
  const bool writable =
      item.editable() && !(item.has_content_restriction() && item.content_restriction().read_only());
  int64_t entry_size = 0;
  const Status sized = AwaitOnExecutionContext(content_cache, &ContentCache::GetSize, execution,
                                               &entry_size, entry.id());
  // An entry that was just given its id may have nothing in the cache yet, so its size is taken as
  // 0.
  if (sized == Status::UNAVAILABLE_RESOURCE) {
    entry_size = 0;
  } else if (sized != Status::SUCCESS) {
    return sized;
  }
  const std::string local_title = GetLocalTitle(item);
  *context = std::make_shared<ContentContextImpl>(
      mode, item.stable_id(), entry.item_id(), entry.id(), entry.revision_id(), revision_size,
      entry_size, writable, has_local_content, IsContentDownloadable(item), HasSwapStableId(item),
      ContentFileExtension(local_title), IsInsideTeamTorvy(item), local_title, hooks);
  return Status::SUCCESS;
}

}  // namespace vasko
