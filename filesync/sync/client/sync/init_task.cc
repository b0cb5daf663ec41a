/*
 * Runs the engine's start-up as one sequence of steps in an execution context; a step is entered
 * only when the one before it succeeded. The stored operation queue is loaded into queue_ first,
 * and later steps consult and edit that in-memory copy until InstallQueue hands it over. In
 * between, the flow checks the schema version, fetches the first cloud state when it is needed,
 * deletes leftover items and repairs items whose handles were open at shutdown. Pinning and cache
 * clean-up come last, after the queued uploads are counted in the content cache. Steps wait on the
 * stores through AwaitOnExecutionContext or AwaitStatus, and an INTERRUPTED status ends the run.
 */
#include "filesync/sync/client/sync/init_task.h"

#include <set>
#include <string>
#include <utility>

#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/common/item_constants.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/base/client/base/await_on_execution_context.h"
#include "filesync/sync/client/sync/cloud_store.h"
#include "filesync/sync/client/sync/content_cache.h"
#include "filesync/sync/client/sync/content_pinning.h"
#include "filesync/sync/client/sync/local_store.h"
#include "filesync/sync/client/sync/pinned_content_downloader.h"
#include "filesync/sync/client/sync/sync_engine_activity_tracker.h"
#include "filesync/sync/client/sync/write_content_flow.h"
#include "filesync/base/client/common/local_property.h"

namespace vasko {
namespace {

// The task's locations name its source file as the metrics collector knows it.
constexpr char kInitTaskSourceFile[] = "apps/torvy/vasko/client/sync/init_task";
// The lambda gives each place of use its own static site, built once on first use, so the returned
// reference stays valid after the call. __LINE__ is the line where the macro is used.
#define INIT_TASK_SITE(label)                                                          \
  ([]() -> const ::vasko::TraceSite& {                                                 \
    static const ::vasko::TraceSite init_task_site_(label, kInitTaskSourceFile, __LINE__); \
    return init_task_site_;                                                            \
  }())

using torvy::ds::Item;
using torvy::ds::ListChangesRequest;

// Removes every local-only property of `item` whose key is `key`, keeping the order of
// the others.
void RemoveAllLocalProperties(const char* key, Item* item) {
  // Walks from the back because DeleteSubrange shifts later elements down: with keys k, a, k the
  // removals hit index 2, then 0, and no index still to visit has moved.
  auto* properties = item->mutable_property();
  for (int i = properties->size() - 1; i >= 0; --i) {
    if (properties->Get(i).key() == key) properties->DeleteSubrange(i, 1);
  }
}

MutateItemRequest DeleteRequest(int64_t stable_id) {
  MutateItemRequest request;
  request.set_type(MutateItemRequest::DELETE);
  request.set_stable_id(stable_id);
  return request;
}

}  // namespace

// The pointers are kept as given, not owned. `cloud_store` may be null, in which case cloud()
// falls back to the environment's store.
InitTaskImpl::InitTaskImpl(TaskKey key, const TaskEnvironment& environment,
                           options::InitializeOptions* options, const Clock* clock,
                           CloudStore* cloud_store)
    : key_(std::move(key)),
      environment_(environment),
      options_(options),
      clock_(clock),
      cloud_store_(cloud_store) {
  if (environment_.metrics != nullptr) {
    environment_.metrics->ReportComponentCreated(INIT_TASK_SITE("InitTaskImpl"));
  }
}

// The copy gets the constructor arguments only. Queue, timings and stopwatch belong to a single
// run and are set up again by RunInternal, while `options_` is shared, so a backfill flag set by
// one run is seen by the clone.
std::unique_ptr<SyncEngineTask> InitTaskImpl::Clone() const {
  return std::make_unique<InitTaskImpl>(key_, environment_, options_, clock_, cloud_store_);
}

CloudStore* InitTaskImpl::cloud() const {
  return cloud_store_ != nullptr ? cloud_store_ : environment_.cloud_store;
}

// Reports and logs a broken expectation but does not stop the flow, so callers must still bound
// their loops or return by themselves. The reported site is the same for all callers; only the
// logged text tells them apart.
void InitTaskImpl::Check(bool condition, const char* text) {
  if (condition) return;
  if (environment_.metrics != nullptr) {
    environment_.metrics->ReportAssertionFailure(INIT_TASK_SITE("RunInternal"));
  }
  VASKO_LOG_ERROR("Assertion failed: (%s)", text);
}

// Returns the whole milliseconds since the last restart and starts the next lap, so 1999
// microseconds count as 1. Needs the stopwatch that RunInternal creates.
int64_t InitTaskImpl::Lap() {
  const int64_t millis = stopwatch_->ElapsedMicros() / 1000;
  stopwatch_->Restart();
  return millis;
}

void InitTaskImpl::Run(TaskCompletion done) {
  // The flow works on this object through a plain `this`, so the task has to stay alive until
  // `done` is called.
  environment_.context_pool->Run([this, done = std::move(done)](ExecutionContext* context) {
    const Status status = RunInternal(context);
    // Answer once the flow has left the context: the completion may destroy this task.
    context->SetOnFinished([done, status] { done(CloudResult(status)); });
  });
}

// A full run records seven laps in a fixed order: queue load with cloud state, trashed local-only
// items, items to delete at start, counter, unclosed handles, pinning, cache clean-up. A new step
// that calls Lap() shifts the positions that ReportInitTimings receives.
Status InitTaskImpl::RunInternal(ExecutionContext* context) {
  stopwatch_ = std::make_unique<Stopwatch>(clock_);
  timings_.clear();
  queue_.reset();
  Status status = LoadAndRepairQueue(context);
  // With backfill enabled the schema version is neither read nor written and no cloud state is
  // fetched. UpgradeFromVersion1 can switch this on in the shared options, which then also holds
  // for a later run with the same options.
  if (status == Status::SUCCESS && !options_->backfill_options().backfill_enabled()) {
    status = MaybeFetchInitialCloudState(context);
  }
  if (status == Status::SUCCESS) {
    timings_.push_back(Lap());
    // Goes by the trashed flag alone: an item with queued operations is deleted too.
    status = DeleteByProperty(kDoNotUploadProperty, /*require_trashed=*/true,
                              /*skip_queued=*/false, "Failed to delete trashed local only items: %s",
                              context);
  }
  if (status == Status::SUCCESS) {
    timings_.push_back(Lap());
    // Here the trashed flag does not matter, but an item that still has an operation in the queue
    // is kept for a later start.
    status = DeleteByProperty(kDeleteItemOnStartupProperty, false, true,
                              "Failed to delete stale items: %s", context);
  }
  if (status == Status::SUCCESS) {
    timings_.push_back(Lap());
    status = MaybeAdjustLocalCounterToMaxContentCacheId(context);
  }
  if (status == Status::SUCCESS) {
    timings_.push_back(Lap());
    status = HandleItemsWithUnclosedHandlesOnShutdown(context);
  }
  if (status == Status::SUCCESS) {
    timings_.push_back(Lap());
    status = InstallQueue(context);
  }
  if (status == Status::SUCCESS) {
    // Restarting without recording a lap leaves the time spent in InstallQueue out of the timings.
    stopwatch_->Restart();
    status = LockLocalOnlyAndPinnedContent(context);
  }
  if (status == Status::SUCCESS) {
    timings_.push_back(Lap());
    status = DeleteStaleContentCacheEntries(context);
  }
  // A queue that was not installed is dropped; the next load rereads the rows.
  queue_.reset();
  // A failed run reports no timings, so the delegate never gets a shorter list from here.
  if (status != Status::SUCCESS) return status;
  timings_.push_back(Lap());
  if (environment_.metrics != nullptr) environment_.metrics->ReportInitTimings(timings_);
  return Status::SUCCESS;
}

// Fills queue_, which the later steps read, so it has to run before them. An operation that was
// PROCESSING when the engine last stopped has nobody working on it now and goes back to QUEUED.
Status InitTaskImpl::LoadAndRepairQueue(ExecutionContext* context) {
  Status status = TakeOperationQueue(environment_.sync_store, environment_.activity_tracker,
                                     environment_.metrics, context, &queue_);
  if (status != Status::SUCCESS) return status;
  for (auto it = queue_->begin(); it != queue_->end(); ++it) {
    if (it->state() == Operation::PROCESSING) {
      // The delta names the operation and its new state only; the other fields are left unset.
      Operation delta;
      delta.set_id(it->id());
      delta.set_state(Operation::QUEUED);
      status = queue_->ApplyDelta(it, std::move(delta));
      if (status != Status::SUCCESS) return status;
    } else if (it->state() == Operation::QUEUED && environment_.activity_tracker != nullptr) {
      // Reached only by operations that were loaded as QUEUED; those put back by the branch above
      // are not recorded here.
      environment_.activity_tracker->RecordOperationQueued(
          *it, static_cast<uint32_t>(queue_->size()),
          static_cast<uint32_t>(queue_->StableIdCount()));
    }
  }
  return Status::SUCCESS;
}

// Writing the version is what marks the local state as complete, so FetchInitialCloudState does it
// last. A run that ends earlier leaves the old value, and the next start tries again.
Status InitTaskImpl::PersistCorpusSchemaVersion(ExecutionContext* context) {
  torvy::ds::LocalOnlyProperty property;
  property.set_key(kSchemaVersionProperty);
  property.set_int_value(kSyncEngineSchemaVersion);
  return AwaitOnExecutionContext(environment_.sync_store->local_store(),
                                 &LocalStore::PersistCorpusLocalProperty, context, kNoOutSlot,
                                 property);
}

// Chooses by the stored version: the current one needs nothing, 1 goes to the upgrade, 3 or more
// is refused, and the rest, including no stored version (read as 0), fetch the cloud state from
// the beginning.
Status InitTaskImpl::MaybeFetchInitialCloudState(ExecutionContext* context) {
  LocalStore* local = environment_.sync_store->local_store();
  torvy::ds::LocalOnlyProperty property;
  Status status = AwaitOnExecutionContext(local, &LocalStore::GetCorpusLocalProperty, context,
                                          &property, std::string(kSchemaVersionProperty));
  int64_t version = 0;
  const bool found = status == Status::SUCCESS;
  if (found) {
    version = property.int_value();
  } else if (status != Status::UNAVAILABLE_RESOURCE) {
    return status;
  }
  if (version >= 3) {
    VASKO_LOG_ERROR("Schema downgrades are not supported");
    Check(false, "false");
    return Status::UNSUPPORTED_SCHEMA_DOWNGRADE;
  }
  if (found && environment_.metrics != nullptr) {
    environment_.metrics->ReportSchemaVersion(static_cast<int32_t>(version));
  }
  if (version == kSyncEngineSchemaVersion) return Status::SUCCESS;
  if (version == 1) return UpgradeFromVersion1(context);
  return FetchInitialCloudState(context);
}

// Has three outcomes. If the local state already holds what the current version needs, only the
// version is written. If not, the store is reset and fetched again, provided nothing local would
// be lost. Otherwise version 1 stays and backfill is turned on.
Status InitTaskImpl::UpgradeFromVersion1(ExecutionContext* context) {
  LocalStore* local = environment_.sync_store->local_store();
  std::string root_id;
  Status status = AwaitOnExecutionContext(local, &LocalStore::GetRootId, context, &root_id);
  bool upgradable = true;
  if (status == Status::UNAVAILABLE_RESOURCE) {
    upgradable = false;
  } else if (status != Status::SUCCESS) {
    return status;
  }
  int64_t largest = -1;
  status = AwaitOnExecutionContext(local, &LocalStore::GetLargestChangeId, context, &largest);
  if (status != Status::SUCCESS) return status;
  // The upgrade needs a positive change id; the -1 set above also fails this test if the call
  // leaves it untouched.
  if (largest <= 0) upgradable = false;
  int32_t cache_state = 0;
  status = AwaitOnExecutionContext(local, &LocalStore::GetTeamTorvyCacheState, context,
                                   &cache_state);
  if (status != Status::SUCCESS) return status;
  if (cache_state == 0) upgradable = false;
  std::vector<OwnedItem> roots;
  status = AwaitOnExecutionContext(environment_.sync_store, &SyncLocalStore::GetAllTeamTorvys,
                                   context, &roots);
  if (status != Status::SUCCESS) return status;
  for (const OwnedItem& root : roots) {
    const torvy::ds::LocalOnlyProperty* change_id =
        FindLocalProperty(kTeamTorvyChangeIdProperty, *root);
    // One root without a positive change id is enough to rule out the plain upgrade: with stored
    // ids 12 and 0 the second root decides.
    if (change_id == nullptr || change_id->int_value() <= 0) upgradable = false;
  }
  if (upgradable) return PersistCorpusSchemaVersion(context);
  // Items that are kept only here ("do-not-upload") would be lost by a reset, as would
  // queued operations: keep version 1 and backfill, in memory only, until both are gone.
  std::vector<std::unique_ptr<Item>> local_only;
  status = AwaitOnExecutionContext(local, &LocalStore::GetItemsByLocalPropertyKey, context,
                                   &local_only, std::string(kDoNotUploadProperty));
  if (status != Status::SUCCESS) return status;
  // Relies on the queue loaded by LoadAndRepairQueue. One queued operation or one local-only item
  // is enough to prevent the reset.
  if (queue_->size() == 0 && local_only.empty()) {
    ResetOptions reset;
    reset.delete_all_items = true;
    status = AwaitOnExecutionContext(environment_.sync_store, &SyncLocalStore::Reset, context,
                                     kNoOutSlot, reset);
    if (status != Status::SUCCESS) return status;
    return FetchInitialCloudState(context);
  }
  // The stored version remains 1, so a later start without the flag goes through these checks
  // again. SUCCESS lets the remaining start-up steps run.
  options_->mutable_backfill_options()->set_backfill_enabled(true);
  return Status::SUCCESS;
}

// Stores items and reduces the answer to one status: the first item failure that counts, else the
// status of the whole call. For team roots each item failure counts; for other items
// DELETED_RESOURCE is logged and passed over, since an item deleted meanwhile needs no repair.
Status InitTaskImpl::Persist(std::vector<Item> items, bool team_torvy_roots,
                             const TraceSite& site, ExecutionContext* context) {
  MetricsDelegate* metrics = environment_.sync_store->metrics_delegate();
  metrics->ReportComponentCreated(site);
  PersistItemsOptions options;
  options.assign_local_titles = true;
  if (team_torvy_roots) {
    options.team_torvy_list_complete = true;
  } else {
    options.skip_folder_parent_map = true;
  }
  // The view answers on the engine thread; the shared record outlives an interrupted wait.
  struct Reply {
    // Starts as INTERRUPTED so that a wait that ends without an answer is not read as success.
    Status status = Status::INTERRUPTED;
    std::vector<Status> statuses;
  };
  auto reply = std::make_shared<Reply>();
  SyncLocalStore* view = environment_.sync_store;
  auto shared_items = std::make_shared<std::vector<Item>>(std::move(items));
  // The lambda moves the items out of the shared vector, so it can be run only once.
  const Status waited = AwaitStatus(context, [&](std::function<void(Status)> done) {
    view->PersistItems(std::move(*shared_items), options, site,
                       [reply, done](Status status, std::vector<Status> statuses,
                                     std::vector<OwnedItem>) {
                         reply->status = status;
                         reply->statuses = std::move(statuses);
                         done(status);
                       });
  });
  if (waited == Status::INTERRUPTED || reply->status == Status::INTERRUPTED) {
    return Status::INTERRUPTED;
  }
  if (reply->status == Status::ITEM_WITHOUT_LOCAL_TITLE_ERROR) metrics->ReportAssertionFailure(site);
  for (Status item_status : reply->statuses) {
    if (item_status == Status::ITEM_WITHOUT_LOCAL_TITLE_ERROR) {
      metrics->ReportAssertionFailure(site);
    }
  }
  // With item statuses SUCCESS, DELETED_RESOURCE and a third failure, a call for ordinary items
  // returns the third one, while a call for team roots returns DELETED_RESOURCE.
  for (Status item_status : reply->statuses) {
    if (item_status == Status::SUCCESS) continue;
    if (!team_torvy_roots) {
      VASKO_LOG_ERROR("Failed to persist item: %s", vasko::Status_Name(item_status).c_str());
      if (item_status == Status::DELETED_RESOURCE) continue;
    }
    return item_status;
  }
  return reply->status;
}

// Stores the root id, the largest change id, and then the team roots with their own change ids;
// the schema version comes last. An early return, even one with SUCCESS, therefore leaves the
// version unwritten, and the next start fetches again.
Status InitTaskImpl::FetchInitialCloudState(ExecutionContext* context) {
  LocalStore* local = environment_.sync_store->local_store();
  CloudStore* store = cloud();
  // Shared with the callback, which may still write the id after an interrupted wait has left this
  // function.
  auto root_id = std::make_shared<std::string>();
  Status status = AwaitStatus(context, [store, root_id](std::function<void(Status)> done) {
    store->GetRootId([root_id, done](const std::string& id) {
      *root_id = id;
      done(Status::SUCCESS);
    });
  });
  if (status != Status::SUCCESS) return status;
  if (root_id->empty()) return Status::CLOUD_DATA_SOURCE_ERROR;
  status = AwaitOnExecutionContext(local, &LocalStore::SetRootId, context, kNoOutSlot, *root_id);
  if (status != Status::SUCCESS) return status;

  // One result is enough, because only the response's largest_change_id is used and not the listed
  // changes.
  ListChangesRequest probe;
  probe.set_start_change_id(1);
  probe.set_max_results(1);
  CloudStore::ChangeList responses;
  status = AwaitOnExecutionContext(store, &CloudStore::ListChanges, context, &responses,
                                   std::vector<ListChangesRequest>{probe});
  if (status != Status::SUCCESS) return status;
  Check(responses.size() == 1, "change_responses.size() == 1");
  for (const auto& response : responses) {
    // A failed answer within a successful call does not fail the start: the steps after this one
    // still run, and the version stays unwritten.
    if (response == nullptr || response->status() != Status::SUCCESS) return Status::SUCCESS;
    const int64_t cloud_change_id = response->largest_change_id();
    Check(cloud_change_id > 0, "cloud_change_id > 0");
    status = AwaitOnExecutionContext(local, &LocalStore::SetLargestChangeId, context,
                                     kNoOutSlot, cloud_change_id);
    if (status != Status::SUCCESS) return status;
    VASKO_LOG_INFO("Largest Cloud change-id for My Torvy fetched at startup: %lld",
                   static_cast<long long>(cloud_change_id));
  }

  std::unique_ptr<torvy::ds::ItemQueryResponse> team_torvys;
  status = AwaitOnExecutionContext(store, &CloudStore::ListTeamTorvys, context, &team_torvys,
                                   torvy::ds::TeamTorvyQueryRequest());
  if (status != Status::SUCCESS) return status;
  std::vector<ListChangesRequest> requests;
  // One request per team root, in the order of the list. The loop below pairs responses and
  // requests by index, so this order must be kept.
  for (const Item& item : team_torvys->item()) {
    ListChangesRequest request = probe;
    request.set_team_torvy_id(item.id());
    requests.push_back(request);
  }
  responses.clear();
  status = AwaitOnExecutionContext(store, &CloudStore::ListChanges, context, &responses,
                                   requests);
  if (status != Status::SUCCESS) return status;
  Check(responses.size() == static_cast<size_t>(team_torvys->item_size()),
        "change_responses.size() == static_cast<size_t>(tt_response->item_size())");
  std::map<std::string, int64_t> change_ids;
  std::vector<std::string> ids;
  // Bounded by both sizes because the Check above does not stop on a mismatch.
  for (size_t i = 0; i < responses.size() && i < requests.size(); ++i) {
    if (responses[i] == nullptr || responses[i]->status() != Status::SUCCESS) {
      return Status::SUCCESS;
    }
    const int64_t cloud_change_id = responses[i]->largest_change_id();
    Check(cloud_change_id > 0, "cloud_change_id > 0");
    VASKO_LOG_INFO("Largest change id fetched for TeamTorvy %s at start-up : %lld",
                   requests[i].team_torvy_id().c_str(), static_cast<long long>(cloud_change_id));
    change_ids[requests[i].team_torvy_id()] = cloud_change_id;
    ids.push_back(requests[i].team_torvy_id());
  }
  // The answer is matched by index to the team list, which works because `ids` was filled in the
  // same order.
  StableIdList stable_ids;
  status = AwaitOnExecutionContext(local, &LocalStore::MergeStableIds, context, &stable_ids, ids);
  if (status != Status::SUCCESS) return status;
  Check(stable_ids.size() == static_cast<size_t>(team_torvys->item_size()),
        "tt_stable_ids.size() == static_cast<size_t>(tt_response->item_size())");
  std::vector<Item> roots;
  for (int i = 0; i < team_torvys->item_size() && static_cast<size_t>(i) < stable_ids.size();
       ++i) {
    Item root = team_torvys->item(i);
    Check(change_ids.count(root.id()) != 0, "tt_change_ids.count(tt_item.id())");
    root.set_stable_id(stable_ids[i]);
    // A team root belongs to itself: with stable id 57, both fields are 57.
    root.set_team_torvy_stable_id(stable_ids[i]);
    // UpgradeFromVersion1 looks for this property on each root and wants it above zero.
    SetInt64LocalProperty(kTeamTorvyChangeIdProperty, change_ids[root.id()], &root);
    SetBoolLocalProperty(kTeamTorvyActiveProperty, true, &root);
    roots.push_back(std::move(root));
  }
  status = Persist(std::move(roots), /*team_torvy_roots=*/true,
                   INIT_TASK_SITE("MaybeFetchInitialCloudState"), context);
  if (status != Status::SUCCESS) return status;
  return PersistCorpusSchemaVersion(context);
}

// Deletes the items that carry `key`, minus those the two flags filter out. `failure` is a printf
// format with exactly one %s for the status name.
Status InitTaskImpl::DeleteByProperty(const char* key, bool require_trashed, bool skip_queued,
                                      const char* failure, ExecutionContext* context) {
  std::vector<std::unique_ptr<Item>> items;
  Status status = AwaitOnExecutionContext(environment_.sync_store->local_store(),
                                          &LocalStore::GetItemsByLocalPropertyKey, context,
                                          &items, std::string(key));
  if (status == Status::SUCCESS) {
    std::vector<MutateItemRequest> requests;
    for (const auto& item : items) {
      if (require_trashed && !item->trashed()) continue;
      // Uses the in-memory queue, so this must run before InstallQueue gives it away.
      if (skip_queued && queue_->ContainsStableId(item->stable_id())) continue;
      requests.push_back(DeleteRequest(item->stable_id()));
    }
    if (!requests.empty()) {
      SyncLocalStore* view = environment_.sync_store;
      status = AwaitStatus(context, [&](std::function<void(Status)> done) {
        view->DeleteItems(requests, /*notify=*/false, std::move(done));
      });
    }
  }
  // An interruption is passed up without a log line, as it is not a failure of the deletion.
  if (status != Status::SUCCESS && status != Status::INTERRUPTED) {
    VASKO_LOG_ERROR(failure, vasko::Status_Name(status).c_str());
  }
  return status;
}

// Lifts the local counter to the highest content cache entry id when the counter looks freshly
// started. With counter 1 and highest id 40 it adds 39 and ends at 40; with highest id 0 nothing
// changes.
Status InitTaskImpl::MaybeAdjustLocalCounterToMaxContentCacheId(ExecutionContext* context) {
  LocalStore* local = environment_.sync_store->local_store();
  int64_t counter = 0;
  // Incrementing by zero reads the counter without changing it.
  Status status = AwaitOnExecutionContext(local, &LocalStore::IncrementLocalCounter, context,
                                          &counter, int64_t{0});
  if (status != Status::SUCCESS) return status;
  Check(counter >= 0, "counter >= 0");
  // Only a counter of 0 or 1 is compared with the cache; from 2 on the cache is not asked.
  if (counter >= 2) return Status::SUCCESS;
  int64_t max_id = -1;
  status = AwaitOnExecutionContext(environment_.content_cache, &ContentCache::GetMaxEntryId,
                                   context, &max_id);
  if (status != Status::SUCCESS) return status;
  Check(max_id >= 0, "content_cache_max_id >= 0");
  if (counter >= max_id) return Status::SUCCESS;
  VASKO_LOG_INFO(
      "Detected local store vs. content cache ID mismatch, resetting local store counter to "
      "%lld",
      static_cast<long long>(max_id));
  int64_t raised = 0;
  return AwaitOnExecutionContext(local, &LocalStore::IncrementLocalCounter, context, &raised,
                                 max_id - counter);
}

// Repairs items still marked as having an open handle. Those with a lost write give up their
// entry; the others get their recorded size matched to the cache. Queue edits stay in memory until
// InstallQueue, so that step must come after this one.
Status InitTaskImpl::HandleItemsWithUnclosedHandlesOnShutdown(ExecutionContext* context) {
  std::vector<std::unique_ptr<Item>> items;
  Status status = AwaitOnExecutionContext(environment_.sync_store->local_store(),
                                          &LocalStore::GetItemsByLocalPropertyKey, context,
                                          &items, std::string(kDirtyHandleProperty));
  if (status != Status::SUCCESS) return status;
  std::vector<Item> repaired;
  std::set<int64_t> lost_entries;
  for (auto& owned : items) {
    Item& item = *owned;
    // Once the item is persisted without the marker, the next start no longer picks it up here.
    RemoveAllLocalProperties(kDirtyHandleProperty, &item);
    LocalContentEntry entry;
    const bool has_entry = LoadContentEntry(item, &entry) && entry.id() > 0;
    if (HasLocalProperty(kLostWriteProperty, item)) {
      // A write of the handle failed over the entry's last version: the entry holds no
      // whole version. It is dropped, never uploaded: its queued uploads go, the item
      // keeps no local size, and the next read fetches the cloud revision again.
      ForgetLostWrite(&item);
      if (has_entry) {
        for (auto it : queue_->FindByStableId(item.stable_id())) {
          // Compares the entry id as well, so an upload of the same item that refers to another
          // entry stays queued.
          if (GetOperationType(*it) == OpType::CONTENT_UPDATE &&
              it->content_upload().content_entry().id() == entry.id()) {
            queue_->Erase(it);
          }
        }
        lost_entries.insert(entry.id());
      }
      repaired.push_back(std::move(item));
      continue;
    }
    if (has_entry) {
      int64_t size = 0;
      status = AwaitOnExecutionContext(environment_.content_cache, &ContentCache::GetSize, context,
                                       &size, entry.id());
      // An entry the cache does not know counts as empty rather than as an error.
      if (status == Status::UNAVAILABLE_RESOURCE) {
        size = 0;
      } else if (status != Status::SUCCESS) {
        return status;
      }
      // If the item records 100 bytes and the cache holds 140, the record becomes 140 and the
      // upload is queued anew; equal sizes leave the queue alone.
      if (GetDirtyContentSize(item) != size) {
        VASKO_LOG_ERROR("Detected local store metadata vs. content cache metadata mismatch for item %s",
                        item.id().c_str());
        SetDirtyContentSize(size, &item);
        // Items due for deletion at start or kept from upload get the corrected size but no new
        // upload.
        if (!IsDeleteItemOnStartup(item) && !IsDoNotUploadItem(item)) {
          // Drops the item's earlier content uploads whatever their entry, so that the one added
          // below is the only one left.
          for (auto it : queue_->FindByStableId(item.stable_id())) {
            if (GetOperationType(*it) == OpType::CONTENT_UPDATE) queue_->Erase(it);
          }
          Operation upload;
          upload.set_stable_id(item.stable_id());
          upload.mutable_content_upload()->set_local_title(GetLocalTitle(item));
          *upload.mutable_content_upload()->mutable_content_entry() = entry;
          // Passing end() with a delta that has no id adds a new operation instead of changing an
          // existing one.
          status = queue_->ApplyDelta(queue_->end(), std::move(upload));
          if (status != Status::SUCCESS) return status;
        }
      }
    }
    repaired.push_back(std::move(item));
  }
  // Nothing is lost by leaving here: an item that adds to `lost_entries` is also added to
  // `repaired`.
  if (repaired.empty()) return Status::SUCCESS;
  status = Persist(std::move(repaired), /*team_torvy_roots=*/false,
                   INIT_TASK_SITE("HandleItemsWithUnclosedHandlesOnShutdown"), context);
  // Once no item refers to them as content, the entries of lost writes go; one that a
  // queued upload of another item still holds stays for it.
  for (auto it = queue_->begin(); it != queue_->end() && !lost_entries.empty(); ++it) {
    // With lost entries 7 and 9 and a queued upload that holds 9, only 7 is removed.
    if (GetOperationType(*it) == OpType::CONTENT_UPDATE) {
      lost_entries.erase(it->content_upload().content_entry().id());
    }
  }
  // If persisting failed, stored items may still refer to these entries, so they are left in the
  // cache.
  if (status == Status::SUCCESS && !lost_entries.empty()) {
    environment_.content_cache->RemoveEntries(lost_entries);
  }
  return status;
}

// Counts each queued upload on its content entry, then gives the queue to the store. It runs after
// the repairs so that erased uploads are not counted and added ones are. queue_ is null
// afterwards, so no later step may use it.
Status InitTaskImpl::InstallQueue(ExecutionContext* context) {
  for (auto it = queue_->begin(); it != queue_->end(); ++it) {
    if (GetOperationType(*it) != OpType::CONTENT_UPDATE) continue;
    Check(it->content_upload().content_entry().has_id(),
          "operation.content_upload().content_entry().has_id()");
    // Counted per operation: two queued uploads of one entry raise its count by two.
    environment_.content_cache->IncrementDirtyCount(it->content_upload().content_entry().id());
  }
  return CommitOperationQueue(std::move(queue_), environment_.sync_store, context);
}

// Pins the cache entries of local-only items and queues a download for pinned items whose head
// revision is not completely cached.
Status InitTaskImpl::LockLocalOnlyAndPinnedContent(ExecutionContext* context) {
  LocalStore* local = environment_.sync_store->local_store();
  ContentCache* cache = environment_.content_cache;
  std::vector<std::unique_ptr<Item>> local_only;
  Status status = AwaitOnExecutionContext(local, &LocalStore::GetItemsByLocalPropertyKey, context,
                                          &local_only, std::string(kDoNotUploadProperty));
  if (status != Status::SUCCESS) return status;
  // A negative content id is passed on as 0.
  for (const auto& item : local_only) cache->PinEntry(std::max<int64_t>(0, GetContentCacheId(*item)));
  std::vector<std::unique_ptr<Item>> pinned;
  status = AwaitOnExecutionContext(local, &LocalStore::GetItemsByLocalPropertyKey, context,
                                   &pinned, std::string(kPinnedProperty));
  if (status != Status::SUCCESS) return status;
  for (const auto& owned : pinned) {
    const Item& item = *owned;
    // The store looked up the items by property key alone; whether the item is pinned is decided
    // here.
    if (!IsPinned(item)) continue;
    CheckPinnedState(item, cache);
    // Without a head revision there is nothing to download, and an item with a dirty size has
    // local content that the head revision does not describe.
    if (item.head_revision_id().empty() || HasDirtyContentSize(item)) continue;
    // Complete means that the cached size equals the revision size: 4096 stored bytes of 10000
    // give false. A missing entry is incomplete, while other lookup failures count as complete, so
    // that an unclear answer starts no download.
    auto complete = [&](const LocalContentEntry& entry, bool* done) {
      int64_t stored = 0;
      const Status lookup = AwaitOnExecutionContext(cache, &ContentCache::GetCachedSize, context,
                                                    &stored, entry.id());
      if (lookup == Status::SUCCESS) {
        *done = stored == entry.revision_size();
      } else {
        *done = lookup != Status::UNAVAILABLE_RESOURCE;
      }
      return lookup;
    };
    bool is_complete = false;
    LocalContentEntry active;
    if (LoadContentEntry(item, &active) && active.id() > 0 &&
        active.revision_id() == item.head_revision_id()) {
      if (complete(active, &is_complete) == Status::INTERRUPTED) return Status::INTERRUPTED;
    }
    if (!is_complete) {
      // The head revision may be held by an entry that is not the active one, so these are tried
      // before a download is requested.
      for (const LocalContentEntry& inactive : GetInactiveContentEntries(item)) {
        if (inactive.id() <= 0 || inactive.revision_id() != item.head_revision_id()) continue;
        if (complete(inactive, &is_complete) == Status::INTERRUPTED) return Status::INTERRUPTED;
        // Stopping here matters, because the next call would overwrite `is_complete`.
        if (is_complete) break;
      }
    }
    if (!is_complete && environment_.pinned_content_downloader != nullptr) {
      environment_.pinned_content_downloader->AddItem(item);
    }
  }
  return Status::SUCCESS;
}

// Collects the cache entries of permanently deleted items and of items whose content is still the
// revision marked stale, then removes them together. The set keeps an id that turns up twice from
// being listed twice.
Status InitTaskImpl::DeleteStaleContentCacheEntries(ExecutionContext* context) {
  LocalStore* local = environment_.sync_store->local_store();
  std::vector<std::unique_ptr<Item>> deleted;
  Status status = AwaitOnExecutionContext(local, &LocalStore::TakePermanentlyDeletedItems,
                                          context, &deleted);
  if (status != Status::SUCCESS) return status;
  std::vector<std::unique_ptr<Item>> stale;
  status = AwaitOnExecutionContext(local, &LocalStore::GetItemsByLocalPropertyKey, context,
                                   &stale, std::string(kStaleRevisionIdProperty));
  if (status != Status::SUCCESS) return status;
  std::set<int64_t> entries;
  for (const auto& item : deleted) {
    // Only positive ids name a cache entry; deleted items without content are passed over.
    const int64_t id = GetContentCacheId(*item);
    if (id > 0) entries.insert(id);
  }
  for (const auto& item : stale) {
    std::string revision_id;
    if (!GetContentEntryRevisionId(*item, &revision_id)) continue;
    Check(GetContentCacheId(*item) > 0, "GetContentCacheId(*item) > 0");
    const torvy::ds::LocalOnlyProperty* property =
        FindLocalProperty(kStaleRevisionIdProperty, *item);
    // If the marked revision is r5 and the item's content is r5, the entry goes. If the content
    // has moved on to r6, the mark no longer applies and the entry stays.
    if (property != nullptr && property->string_value() == revision_id) {
      entries.insert(GetContentCacheId(*item));
    }
  }
  if (!entries.empty()) environment_.content_cache->RemoveEntries(entries);
  return Status::SUCCESS;
}

}  // namespace vasko

#undef INIT_TASK_SITE
