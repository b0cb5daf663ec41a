// The file dance manager: the dance card's use on the commit path and the source
// downloads of swapped content on the push path. See file_dance_manager.h.
#include "filesync/sync/client/sync/file_dance_manager.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "filesync/base/client/base/await_on_execution_context.h"
#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/base/tracing.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/base/client/common/item_util.h"
#include "filesync/base/client/common/structured_logger.h"
#include "filesync/store/client/common/store_log.h"
#include "filesync/sync/client/sync/content_cache.h"
#include "filesync/sync/client/sync/local_store.h"
#include "filesync/sync/client/sync/status_checks.h"
#include "filesync/sync/client/sync/sync_engine.h"

namespace vasko {
namespace {

using torvy::ds::Item;

constexpr int64_t kSwapLogLevel = 3;

// Being a set, the result ignores order and duplicates, so comparing old with new parents sees
// only real moves: lists 3,9 and 9,3,3 are equal.
ParentStableIdSet ParentsOf(const Item& item) {
  return ParentStableIdSet(item.parent_stable_id().begin(), item.parent_stable_id().end());
}

// Applies the request's parent lists to `parents`: field 41 replaces the set when given,
// then field 42 adds and field 43 removes. Removing a parent the set does not hold is
// INVALID_ARGUMENT.
Status ApplyParentChanges(const MutateItemRequest& request, ParentStableIdSet* parents) {
  // An empty replacement list counts as not given. For example, parents {1,2} with replacement
  // {5,7}, added {8} and removed {5} become {7,8}. Adding comes before removing, so a parent that
  // is added and removed in one request ends up absent. On failure the set is left partly changed,
  // so callers pass a copy.
  if (request.parent_stable_ids_size() > 0) {
    parents->clear();
    parents->insert(request.parent_stable_ids().begin(), request.parent_stable_ids().end());
  }
  parents->insert(request.add_parent_stable_ids().begin(), request.add_parent_stable_ids().end());
  for (int64_t removed : request.remove_parent_stable_ids()) {
    if (parents->erase(removed) == 0) return Status::INVALID_ARGUMENT;
  }
  return Status::SUCCESS;
}

// Whole milliseconds, rounded down: 2500000 ns gives 2. The monotonic clock keeps the retry
// back-off independent of changes to the wall clock.
int64_t MonotonicMillis(const Clock* clock) { return clock->MonotonicNanos() / 1000000; }

}  // namespace

// Entry id 12 of item "abc" at revision "r3" gives "12:abc:r3". Another revision of the same entry
// gets another key, and so its own download record.
std::string MakeKey(const LocalContentEntry& entry) {
  return std::to_string(entry.id()) + ":" + entry.item_id() + ":" + entry.revision_id();
}

// --- Commit path --------------------------------------------------------------------------

PendingRequestProcessor::PendingRequestProcessor(const FileDanceServices& services,
                                                 DanceCardManager* dance_card)
    : services_(services), dance_card_(dance_card) {
  // The swap flow receives these settings on each run, so they carry a clock even if
  // set_append_settings is never called.
  append_settings_.clock = services.clock;
}

void PendingRequestProcessor::ForgetItem(int64_t stable_id) { dance_card_->Remove(stable_id); }

// Must be given the item as it was before the request, since the card records the title and
// parents being left. Folders are not recorded, so a folder is never offered as a swap partner.
void PendingRequestProcessor::RememberVacatedItem(const Item& item) {
  if (dance_card_->IsFresh(item.stable_id())) return;
  if (IsFolder(item)) return;
  // An item without a local title leaves no name a save could take over; an empty title
  // on the card would match every other untitled item created or moved into the folder.
  const std::string title = GetLocalTitle(item);
  if (title.empty()) return;
  dance_card_->Add(item.stable_id(), title, ParentsOf(item));
}

// Decides whether an update moves the item into a place that another item recently left, and if so
// runs the swap. `*executed` stays false when the request should go on as an ordinary update. The
// card is searched by the title and parents the item will have after the request, not by its
// present ones.
Status PendingRequestProcessor::ProcessPendingRequest(const Item& item, MutateItemRequest* request,
                                                      OperationQueue* queue,
                                                      TaskContext* task_context, bool* executed,
                                                      SwapResult* result,
                                                      ExecutionContext* context) {
  *executed = false;
  if (request->type() != MutateItemRequest::UPDATE) return Status::SUCCESS;
  // Trashing vacates a place but takes none, so the item is only recorded and no partner is
  // sought.
  if (!item.trashed() && request->has_trashed() && request->trashed()) {
    RememberVacatedItem(item);
    return Status::SUCCESS;
  }
  const std::string original_title = GetLocalTitle(item);
  if (original_title.empty()) STORE_REPORT_ASSERTION(services_.hooks, "!original_title.empty()");

  const ParentStableIdSet old_parents = ParentsOf(item);
  ParentStableIdSet new_parents = old_parents;
  // A removal of a parent the item does not have ends the swap attempt only. The request and the
  // card are unchanged, and the caller goes on with the request as it stands.
  if (ApplyParentChanges(*request, &new_parents) != Status::SUCCESS) return Status::SUCCESS;
  const bool renamed = request->has_title() && request->title() != original_title;
  const std::string new_title = renamed ? request->title() : original_title;
  // Without a new title or a new parent set the item neither leaves nor takes a place, so the card
  // is not touched.
  if (!renamed && new_parents == old_parents) return Status::SUCCESS;

  int64_t partner = 0;
  ParentStableIdSet partner_parents;
  const bool found = dance_card_->Find(new_title, new_parents, &partner, &partner_parents);

  // The request as the client sent it, restored when the swap falls back.
  MutateItemRequest original_request;
  // A partner in several folders must be replaced in all of them. If the partner was in {3,9} and
  // the request moves the item to 3 alone, the request is rewritten to name both 3 and 9.
  const bool rewrite = found && partner_parents.size() > 1;
  if (rewrite) {
    StableIdList ids(partner_parents.begin(), partner_parents.end());
    StableIdToItemIdMap item_id_map;
    const Status lookup = AwaitOnExecutionContext(services_.local_store,
                                                  &SyncLocalStore::GetItemIds, context,
                                                  &item_id_map, ids);
    if (lookup == Status::INTERRUPTED) return lookup;
    // Returned before the request or the card has been changed, so there is nothing to undo here.
    if (lookup != Status::SUCCESS) return Status::UNAVAILABLE_RESOURCE;
    original_request = *request;
    // All six lists are cleared, not just the replacement ones. An add or remove left over from
    // the client would otherwise be applied on top of the partner's full parent list.
    request->clear_parents();
    request->clear_add_parents();
    request->clear_remove_parents();
    request->clear_parent_stable_ids();
    request->clear_add_parent_stable_ids();
    request->clear_remove_parent_stable_ids();
    for (int64_t parent : partner_parents) {  // ascending: the set is ordered
      auto found_id = item_id_map.find(parent);
      if (found_id == item_id_map.end()) {
        STORE_REPORT_ASSERTION(services_.hooks, "item_id_map.count(parent)");
      }
      request->add_parent_stable_ids(parent);
      // An id that was not found is still added, as an empty string, so that the two lists keep
      // equal length and matching positions.
      request->add_parents(found_id != item_id_map.end() ? found_id->second : std::string());
    }
  }

  // The place the item leaves becomes a partner for later requests.
  dance_card_->Remove(item.stable_id());
  // Runs after the search above, so the place being left now cannot be found by this same request.
  // The old card entry is removed first because RememberVacatedItem returns early for an item that
  // is still fresh, which would keep the earlier title and parents.
  RememberVacatedItem(item);

  const Status status = MaybeExecuteSwap(item, found ? partner : 0, queue, task_context,
                                         executed, result, context);
  if (status == Status::UNAVAILABLE_RESOURCE) {
    // The partner vanished before anything was written: the request goes on as an
    // ordinary update of this item.
    *executed = false;
    result->partner_stable_id = 0;
    // Undoes the rewrite, so the ordinary update uses the parents the client asked for and not the
    // partner's.
    if (rewrite) *request = std::move(original_request);
    return Status::SUCCESS;
  }
  // MaybeExecuteSwap leaves -1 as a mark that the swap ran, and it is replaced here by the
  // partner's real id.
  if (status == Status::SUCCESS && result->partner_stable_id == -1) {
    result->partner_stable_id = partner;
  }
  return status;
}

// The created counterpart of ProcessPendingRequest. A new item leaves no place behind, so nothing
// is added to the card, and the request is read-only here, so its parents are not rewritten.
Status PendingRequestProcessor::ProcessCreatedItem(const Item& item,
                                                   const MutateItemRequest& request,
                                                   OperationQueue* queue,
                                                   TaskContext* task_context, bool* executed,
                                                   SwapResult* result,
                                                   ExecutionContext* context) {
  *executed = false;
  if (request.type() != MutateItemRequest::CREATE) return Status::SUCCESS;
  int64_t partner = 0;
  ParentStableIdSet parents = ParentsOf(item);
  if (!dance_card_->Find(GetLocalTitle(item), parents, &partner, &parents)) partner = 0;
  const Status status =
      MaybeExecuteSwap(item, partner, queue, task_context, executed, result, context);
  if (status == Status::UNAVAILABLE_RESOURCE) {
    // As for an update: a vanished partner leaves an ordinary create.
    *executed = false;
    result->partner_stable_id = 0;
    return Status::SUCCESS;
  }
  return status;
}

// Claims the partner from the card and runs the swap flow. SUCCESS with `*executed` false means no
// swap was tried; UNAVAILABLE_RESOURCE tells both callers to fall back to an ordinary request.
Status PendingRequestProcessor::MaybeExecuteSwap(const Item& item, int64_t partner,
                                                 OperationQueue* queue,
                                                 TaskContext* task_context, bool* executed,
                                                 SwapResult* result, ExecutionContext* context) {
  *executed = false;
  // Zero stands for no partner. The item can also meet its own card entry: after a rename from A
  // to B and back to A, the place it left under A may still be recorded, and an item must not be
  // swapped with itself.
  if (partner == 0 || partner == item.stable_id()) return Status::SUCCESS;
  if (IsFolder(item)) return Status::SUCCESS;
  // The partner is claimed before any work starts. If it can no longer be taken, the request
  // continues without a swap. From here on `*executed` is true even if the flow fails, and the
  // callers reset it only for UNAVAILABLE_RESOURCE.
  if (dance_card_->Take(partner) != Status::SUCCESS) return Status::SUCCESS;
  *executed = true;

  std::shared_ptr<TraceSpan> span;
  if (services_.tracer != nullptr && services_.tracer->enabled()) {
    span = services_.tracer->StartSpan(VASKO_TRACE_SITE("SwapFlow"), "MaybeExecuteSwap", {});
  }
  const Status status =
      RunSwapFlow(item.stable_id(), partner, append_settings_, task_context, services_.hooks,
                  services_.local_store, services_.content_cache, services_.thumbnails,
                  services_.content_contexts, queue, result, /*full=*/true, context);
  TraceSpan::End(span);

  // Failed swaps are logged as well, with their status, so an entry of this type does not by
  // itself mean that content was exchanged.
  if (services_.structured_logger != nullptr) {
    StructuredLogEntry entry;
    entry.set_event_type(StructuredLogEntry::CONTENT_SWAPPED);
    entry.set_status(static_cast<int64_t>(status));
    entry.set_stable_id(item.stable_id());
    entry.set_partner_stable_id(partner);
    services_.structured_logger->LogLevel(kSwapLogLevel, entry);
  }
  if (status == Status::SUCCESS || status == Status::UNAVAILABLE_RESOURCE) {
    result->partner_stable_id = -1;
  }
  return status;
}

// --- Push path ----------------------------------------------------------------------------

LookupFailureHandler::LookupFailureHandler(const FileDanceServices& services)
    : services_(services) {
  pending_downloads_.max_load_factor(1.0f);
}

// Clears the flag as well as letting the token go, so a late download callback is turned away even
// if something else still holds the token.
LookupFailureHandler::~LookupFailureHandler() { *alive_ = false; }

// Holds an upload back only while a source download for exactly this entry and revision is
// running. A failed download counts as finished too: the upload may proceed, and a cache lookup
// that then fails is settled by ProcessFailedContentCacheLookup.
bool LookupFailureHandler::CanUploadContent(const Item& item, const LocalContentEntry& entry) {
  if (!HasLocalProperty("swap-stable-id", item)) return true;
  if (!entry.has_revision_id() || entry.revision_id().empty()) return true;
  auto record = pending_downloads_.find(MakeKey(entry));
  if (record == pending_downloads_.end()) return true;
  return record->second.finished;
}

// Serves first attempts and retries. The failure count is deliberately not reset here, since the
// back-off has to grow from one retry to the next.
void LookupFailureHandler::StartDownload(const Item& item, const LocalContentEntry& entry,
                                         DownloadRecord* record) {
  record->finished = false;
  record->status = Status::SUCCESS;
  std::weak_ptr<bool> alive = alive_;
  // The callback captures a copy of the entry and not the record, because the record is looked up
  // again by key on completion and the caller's entry may be gone by then.
  services_.engine->OpenForSwap(item.stable_id(), entry, [this, alive, entry](Status status) {
    const std::shared_ptr<bool> token = alive.lock();
    if (token == nullptr || !*token) return;
    OnSourceContentDownloaded(entry, status);
  });
}

// Steps a small state machine kept per key. No record starts a download, a running one is waited
// for, and a finished one is either dropped or retried. `*handled` is true when content was
// recreated or a download is running or due; false leaves the failed lookup to the caller, even
// though the status is SUCCESS.
Status LookupFailureHandler::ProcessFailedContentCacheLookup(const Item& item,
                                                             const LocalContentEntry& entry,
                                                             bool* handled,
                                                             ExecutionContext* context) {
  *handled = false;
  if (!HasLocalProperty("swap-stable-id", item)) {
    VASKO_LOG_INFO("Ignoring item %lld with missing swap source stable ID",
                   static_cast<long long>(item.stable_id()));
    return Status::SUCCESS;
  }
  ContentCache* cache = services_.content_cache;
  if (!entry.has_revision_id() || entry.revision_id().empty()) {
    // Only empty content may lack a revision id. A nonzero size without one gives nothing to
    // download by, so the lookup is left unhandled.
    if (entry.revision_size() != 0) {
      VASKO_LOG_ERROR("Revision id is empty for local content entry.");
      STORE_REPORT_ASSERTION(services_.hooks, "false");
      return Status::SUCCESS;
    }
    // Empty content: recreate the empty cache entry instead of downloading anything.
    ContentCache::Handle handle = nullptr;
    // Opening for write and closing without writing a byte is enough to produce the empty entry.
    Status status = AwaitOnExecutionContext(cache, &ContentCache::OpenEntryForWrite, context,
                                            &handle, entry.id());
    if (status != Status::SUCCESS) {
      VASKO_LOG_ERROR("Could not recreate content cache entry with status %s.",
                      vasko::Status_Name(status).c_str());
      return status;
    }
    status = AwaitOnExecutionContext(cache, &ContentCache::CloseEntry, context, kNoOutSlot,
                                     handle);
    if (status != Status::SUCCESS) {
      VASKO_LOG_ERROR("Could not close content cache entry with status %s.",
                      vasko::Status_Name(status).c_str());
      return status;
    }
    *handled = true;
    return Status::SUCCESS;
  }

  const std::string key = MakeKey(entry);
  auto found = pending_downloads_.find(key);
  if (found == pending_downloads_.end()) {
    const int64_t content_cache_id = entry.id();
    // Expected of an entry whose source is about to be downloaded: a positive id, a dirty count,
    // and protection from eviction. An evictable entry could lose its content again before the
    // push has read it.
    if (!(content_cache_id > 0)) STORE_REPORT_ASSERTION(services_.hooks, "content_cache_id > 0");
    if (!cache->HasDirtyCount(content_cache_id)) {
      STORE_REPORT_ASSERTION(services_.hooks, "content_cache_->HasDirtyCount(content_cache_id)");
    }
    if (cache->CanEvict(content_cache_id)) {
      STORE_REPORT_ASSERTION(services_.hooks, "!content_cache_->CanEvict(content_cache_id)");
    }
    DownloadRecord* record = &pending_downloads_[key];
    StartDownload(item, entry, record);
    *handled = true;
    return Status::SUCCESS;
  }
  DownloadRecord& record = found->second;
  if (!record.finished) {
    *handled = true;  // the download still runs
    return Status::SUCCESS;
  }
  if (record.status == Status::SUCCESS) {
    VASKO_LOG_ERROR("Unexpected content cache lookup failure after successful download");
    // The content was fetched, yet the lookup failed again. Dropping the record avoids answering
    // from stale state: the next failed lookup of this key starts a new download.
    pending_downloads_.erase(found);
    return Status::SUCCESS;
  }
  VASKO_LOG_ERROR("Download of content for failed content cache lookup failed with status: %s",
                  vasko::Status_Name(record.status).c_str());
  // A permanent failure is left to the caller with `*handled` false. The record goes too, so a
  // later lookup failure begins afresh with no back-off.
  if (!IsRetriableStatus(record.status)) {
    pending_downloads_.erase(found);
    return Status::SUCCESS;
  }
  // A retriable failure: wait out the back-off, then download again.
  if (MonotonicMillis(services_.clock) >= record.retry_at_ms) StartDownload(item, entry, &record);
  *handled = true;
  return Status::SUCCESS;
}

// Records the outcome of a download. Success asks the engine for a push run, so the waiting upload
// is picked up; a failure only stores when a retry is allowed, and the retry itself starts in a
// later ProcessFailedContentCacheLookup.
void LookupFailureHandler::OnSourceContentDownloaded(const LocalContentEntry& entry,
                                                     Status status) {
  const std::string key = MakeKey(entry);
  if (pending_downloads_.count(key) == 0) {
    STORE_REPORT_ASSERTION(services_.hooks, "pending_downloads_.count(MakeKey(content_entry))");
  }
  DownloadRecord& record = pending_downloads_[key];
  record.finished = true;
  record.status = status;
  if (status == Status::SUCCESS) {
    record.failures = 0;
    services_.engine->RunPushTask();
    return;
  }
  if (IsRetriableStatus(status)) {
    int64_t delay = kFirstRetryDelayMillis;
    // Doubles once per earlier failure and stops at the cap, so a long run of failures cannot
    // overflow. With a first delay of 1000 ms and a cap of 5000, for example, the waits would be
    // 1000, 2000, 4000, then 5000, where 8000 is cut by the minimum below. The count is raised
    // afterwards, so the first failure waits the plain first delay.
    for (int32_t i = 0; i < record.failures && delay < kLongestRetryDelayMillis; ++i) delay *= 2;
    record.retry_at_ms = MonotonicMillis(services_.clock) + std::min(delay, kLongestRetryDelayMillis);
    ++record.failures;
  }
  if (services_.hooks != nullptr) services_.hooks->OnSourceDownloadFailed(status);
}

// A record whose download is still running is kept, because its completion expects to find it and
// CanUploadContent relies on it to hold the upload back.
void LookupFailureHandler::ForgetFinishedDownload(const Item& item,
                                                  const LocalContentEntry& entry) {
  if (!HasLocalProperty("swap-stable-id", item)) return;
  auto found = pending_downloads_.find(MakeKey(entry));
  if (found != pending_downloads_.end() && found->second.finished) pending_downloads_.erase(found);
}

// --- The manager --------------------------------------------------------------------------

FileDanceManagerImpl::FileDanceManagerImpl(const FileDanceServices& services)
    : services_(services),
      dance_card_(MakeDanceCardManager(services.executor, services.clock)),
      lookups_(services),
      pending_(services, dance_card_.get()) {
  if (services.hooks != nullptr) {
    services.hooks->RecordLocation(VASKO_TRACE_SITE("FileDanceManager"));
  }
}

// `value` is a window in milliseconds. The settings are replaced as a whole, so the clock set by
// the processor's constructor has to be supplied again.
void FileDanceManagerImpl::SetOptions(int64_t value) {
  AppendOrMergeOptions settings;
  settings.create_trash_window_ms = value;
  settings.clock = services_.clock;
  pending_.set_append_settings(settings);
}

}  // namespace vasko
