/*
 * Applies one cloud fetch result to the local store in two transactions run one after the other.
 * The first gives the changes their stable ids and runs the revert flow. The second takes the
 * operation queue, retires finished operations and uploads, resets the store if asked, merges the
 * changes and commits the queue last. Helpers hand data on through members such as `queue_`,
 * `changes_` and `skipped_item_ids_`, so the order of calls in ProcessSecondTransaction matters.
 * Items the store refuses are recorded instead of failing the merge, and EndTask requests their
 * refetch.
 */
#include "filesync/sync/client/sync/merge_task.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/base/await_on_execution_context.h"
#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/base/client/common/item_util.h"
#include "filesync/sync/client/sync/content_cache.h"
#include "filesync/sync/client/sync/local_store.h"
#include "filesync/sync/client/sync/merge_flow.h"
#include "filesync/sync/client/sync/operation_util.h"
#include "filesync/sync/client/sync/refused_item_list.h"
#include "filesync/sync/client/sync/revert_flow.h"
#include "filesync/sync/client/sync/sync_engine_activity_tracker.h"

namespace vasko {
namespace {

// The kinds of the two transactions, as the store view reads them.
constexpr uint8_t kFirstTransactionKind = 2;
constexpr uint8_t kSecondTransactionKind = 1;

// The store calls of the merge, in the forms the awaits take.
struct MergeStoreCalls {
  // Each method takes its arguments by value and ends with a completion callback, so that
  // AwaitOnExecutionContext can call it and suspend the flow until the callback comes. The options
  // and flags that are the same for each merge are filled in here.
  SyncLocalStore* store;
  void MergeProperties(std::vector<OwnedItem> items,
                       std::function<void(Status, std::vector<OwnedItem>)> done) {
    store->MergeLocalProperties(std::move(items), std::move(done));
  }
  static PersistItemsOptions PersistOptions(bool team_torvy_list_complete) {
    PersistItemsOptions options;
    options.assign_local_titles = true;
    options.notify = true;
    options.team_torvy_list_complete = team_torvy_list_complete;
    options.return_items = false;  // the merge reads only the statuses
    return options;
  }
  void Persist(std::vector<torvy::ds::Item> items, bool team_torvy_list_complete,
               const TraceSite* site,
               std::function<void(Status, std::vector<Status>, std::vector<OwnedItem>)> done) {
    store->PersistItems(std::move(items), PersistOptions(team_torvy_list_complete), *site,
                        std::move(done));
  }
  void PersistOwned(std::vector<OwnedItem> items, const TraceSite* site,
                    std::function<void(Status, std::vector<Status>, std::vector<OwnedItem>)> done) {
    store->PersistOwnedItems(std::move(items), PersistOptions(false), *site, std::move(done));
  }
  void Delete(std::vector<std::unique_ptr<MutateItemRequest>> requests,
              std::function<void(Status)> done) {
    store->DeleteItems(std::move(requests), /*notify=*/true, std::move(done));
  }
  void Ancestors(StableIdSet ids, std::function<void(Status, StableIdSet, StableIdSet)> done) {
    store->GetAncestorSet(&ids, std::move(done));
  }
  void Reset(StableIdSet keep, std::function<void(Status)> done) {
    ResetOptions options;
    options.preserved_stable_ids = std::move(keep);
    store->Reset(std::move(options), std::move(done));
  }
};

// Statuses come back by position, so the ids must be taken in list order and before the items are
// moved into the store call. Null entries must be gone by then, since each one is dereferenced.
MergedItemIds IdsOf(const std::vector<OwnedItem>& items) {
  MergedItemIds ids;
  for (const OwnedItem& item : items) {
    ids.stable_ids.push_back(item->stable_id());
    ids.item_ids.push_back(item->id());
  }
  return ids;
}

MergedItemIds IdsOf(const std::vector<torvy::ds::Item>& items) {
  MergedItemIds ids;
  for (const torvy::ds::Item& item : items) {
    ids.stable_ids.push_back(item.stable_id());
    ids.item_ids.push_back(item.id());
  }
  return ids;
}

// Notes a skipped item for a fetch by id; an item the cloud does not know yet has none.
void NoteSkipped(const std::string& item_id, std::vector<std::string>* skipped) {
  if (skipped != nullptr && !item_id.empty() && !IsLocalId(item_id)) skipped->push_back(item_id);
}

}  // namespace

// These refusals concern one item's name and leave the rest of the batch usable. Any other failure
// ends the merge, so adding a status here turns it from a fatal error into a skipped item.
bool IsPerItemMergeRefusal(Status status) {
  return status == Status::ITEM_WITHOUT_LOCAL_TITLE_ERROR || status == Status::FILE_EXISTS ||
         status == Status::INVALID_LOCAL_TITLE;
}

// Turns a batch write's answers into one decision: SUCCESS means the merge goes on, perhaps
// without some items. With PARTIAL_RESULTS and the statuses {SUCCESS, FILE_EXISTS}, the second
// item is noted in `skipped` and the answer is SUCCESS. `skipped` may be null, in which case
// refusals are just logged.
Status SettleMergePersist(Status overall, const std::vector<Status>& per_item,
                          const MergedItemIds& items, MetricsDelegate* hooks,
                          const TraceSite& site, std::vector<std::string>* skipped) {
  const std::vector<int64_t>& stable_ids = items.stable_ids;
  // An interrupt is returned before anything is reported or skipped, since it says nothing about
  // the items.
  if (overall == Status::INTERRUPTED) return overall;
  if (hooks != nullptr) {
    if (overall == Status::ITEM_WITHOUT_LOCAL_TITLE_ERROR) hooks->ReportAssertionFailure(site);
    for (Status status : per_item) {
      if (status == Status::ITEM_WITHOUT_LOCAL_TITLE_ERROR) hooks->ReportAssertionFailure(site);
    }
  }
  // One refused item of a single-item list answers as the whole call did.
  const bool per_item_answer = overall == Status::SUCCESS || overall == Status::PARTIAL_RESULTS ||
                               IsPerItemMergeRefusal(overall);
  if (!per_item_answer) return overall;
  for (size_t i = 0; i < per_item.size(); ++i) {
    const Status refused = per_item[i];
    if (refused == Status::SUCCESS) continue;
    // A status outside the per-item refusals fails the merge. The overall status is the answer
    // unless it is SUCCESS, which would hide the failure: overall SUCCESS with an item's
    // INTERRUPTED returns INTERRUPTED, while PARTIAL_RESULTS is returned as it stands.
    if (!IsPerItemMergeRefusal(refused)) return overall == Status::SUCCESS ? refused : overall;
    VASKO_LOG_ERROR("Skipping local item %lld that the store refused: %s",
                    static_cast<long long>(i < stable_ids.size() ? stable_ids[i] : 0),
                    vasko::Status_Name(refused).c_str());
    if (i < items.item_ids.size()) NoteSkipped(items.item_ids[i], skipped);
  }
  // Only a per-item refusal can reach this point as a failing overall status. Without a status for
  // each item there is no telling which one was refused, so the whole list is noted as skipped.
  if (per_item.empty() && overall != Status::SUCCESS && overall != Status::PARTIAL_RESULTS) {
    VASKO_LOG_ERROR("Skipping local items that the store refused: %s",
                    vasko::Status_Name(overall).c_str());
    for (const std::string& item_id : items.item_ids) NoteSkipped(item_id, skipped);
  }
  return Status::SUCCESS;
}

// A null item in the map asks for the deletion of its stable id, and a team torvy root is left out
// of both lists. Writes come first, and a failure there returns before any deletion is requested.
Status ProcessLocalItemMap(LocalItemMap* map, SyncLocalStore* store, MetricsDelegate* hooks,
                           ExecutionContext* context, std::vector<std::string>* skipped) {
  const TraceSite& site = VASKO_TRACE_SITE("ProcessLocalItemMap");
  std::vector<int64_t> to_delete;
  std::vector<OwnedItem> to_store;
  for (auto& [stable_id, item] : *map) {
    if (item == nullptr) {
      to_delete.push_back(stable_id);
    } else if (!IsTeamTorvyRoot(*item)) {
      to_store.push_back(std::move(item));
    }
  }
  // The items have been moved out, so the map is emptied at once and comes back empty even when a
  // later step fails.
  map->clear();

  MergeStoreCalls calls{store};
  std::vector<OwnedItem> merged;
  Status status = AwaitOnExecutionContext(&calls, &MergeStoreCalls::MergeProperties, context,
                                          &merged, std::move(to_store));
  if (status != Status::SUCCESS) return status;

  // The merged items are written as they are, without moving them into new messages.
  merged.erase(std::remove(merged.begin(), merged.end(), nullptr), merged.end());
  if (!merged.empty()) {
    // The ids are read here because the next await moves `merged` away, while SettleMergePersist
    // needs them afterwards to name the refused items.
    const MergedItemIds ids = IdsOf(merged);
    if (hooks != nullptr) hooks->RecordLocation(site);
    std::pair<std::vector<Status>, std::vector<OwnedItem>> persisted;
    status = AwaitOnExecutionContext(&calls, &MergeStoreCalls::PersistOwned, context, &persisted,
                                     std::move(merged), &site);
    status = SettleMergePersist(status, persisted.first, ids, hooks, site, skipped);
    if (status != Status::SUCCESS) return status;
  }
  if (to_delete.empty()) return Status::SUCCESS;

  std::vector<std::unique_ptr<MutateItemRequest>> requests;
  for (int64_t stable_id : to_delete) {
    auto request = std::make_unique<MutateItemRequest>();
    request->set_type(MutateItemRequest::DELETE);
    request->set_stable_id(stable_id);
    requests.push_back(std::move(request));
  }
  return AwaitOnExecutionContext(&calls, &MergeStoreCalls::Delete, context, kNoOutSlot,
                                 std::move(requests));
}

// --- The task ----------------------------------------------------------------------------

MergeTaskImpl::MergeTaskImpl(TaskKey key, TaskKey blocking_key,
                             const TaskEnvironment& environment, DivergentItemFetcher* engine,
                             CloudFetchResult fetch_result, const Clock* clock)
    : key_(std::move(key)),
      blocking_key_(std::move(blocking_key)),
      environment_(environment),
      clock_(clock),
      engine_(engine),
      task_context_(environment.sync_store),
      first_transaction_(kFirstTransactionKind, environment.listener, /*suppressed=*/false),
      second_transaction_(kSecondTransactionKind, environment.listener, /*suppressed=*/false,
                          /*reset=*/fetch_result.main_corpus_reset),
      cloud_change_id_(fetch_result.main_largest_change_id),
      team_torvy_change_ids_(std::move(fetch_result.team_torvy_change_ids)),
      team_torvys_to_reset_(std::move(fetch_result.team_torvys_to_reset)),
      replace_team_torvys_(fetch_result.team_torvy_roots_refreshed),
      team_torvy_cache_types_(std::move(fetch_result.backfilled_team_torvys)),
      changes_(std::move(fetch_result.changes)),
      fence_queries_(std::move(fetch_result.queued_item_queries)),
      reset_cache_(fetch_result.main_corpus_reset),
      cache_type_(fetch_result.cache_type),
      processed_upload_ids_(fetch_result.second_id_list.begin(),
                            fetch_result.second_id_list.end()),
      processed_operation_ids_(std::move(fetch_result.first_id_list)) {
  if (environment_.metrics != nullptr) {
    environment_.metrics->RecordLocation(VASKO_TRACE_SITE("MergeTaskImpl"));
  }
}

// The one task allowed alongside is the holder of `blocking_key_`, and only while neither of its
// push flags is set.
bool MergeTaskImpl::CanRunAlongside(const SyncEngineTask& other) const {
  return other.GetTaskKey() == blocking_key_ && !other.FirstPushFlag() &&
         !other.SecondPushFlag();
}

void MergeTaskImpl::ReportAssertion(const TraceSite& site, const char* text) {
  if (environment_.metrics != nullptr) environment_.metrics->ReportAssertionFailure(site);
  VASKO_LOG_ERROR("Assertion failed: (%s)", text);
}

// `done` is kept in a member until EndTask, and the context body captures `this`, so the task
// object must outlive the whole run. The second transaction starts only after the first has
// succeeded, and a failure in the second does not run the first again.
void MergeTaskImpl::Run(TaskCompletion done) {
  done_ = std::move(done);
  environment_.context_pool->Run([this](ExecutionContext* context) {
    Status status = task_context_.RunInTransaction(
        &first_transaction_, context,
        [this](ExecutionContext* inner) { return ProcessFirstTransaction(inner); });
    if (status == Status::SUCCESS) {
      // The change application writes its items in bulk: a large batch may fill the
      // title cache in one read. Other writers keep the flag as they found it.
      environment_.sync_store->set_preload_inhibited(false);
      status = task_context_.RunInTransaction(
          &second_transaction_, context, [this](ExecutionContext* inner) {
            return ProcessSecondTransaction(&second_transaction_, inner);
          });
      // The flag goes back to true whether or not the second transaction succeeded, so a failed
      // merge does not leave preloading enabled for other writers.
      environment_.sync_store->set_preload_inhibited(true);
      if (status == Status::SUCCESS && environment_.activity_tracker != nullptr) {
        environment_.activity_tracker->RefreshCaughtUp(context);
      }
    }
    // Answered once the body has left the context: the callback may destroy this task.
    context->SetOnFinished([this, status] { EndTask(status); });
  });
}

void MergeTaskImpl::EndTask(Status status) {
  // The refused items on record were counted as fetched in the commit: a kill before this
  // point, or a fetch that fails, leaves them to the next merge that moves a change id.
  if (status == Status::SUCCESS && !refetch_item_ids_.empty() && engine_ != nullptr) {
    engine_->FetchDivergentItems(std::move(refetch_item_ids_));
  }
  refetch_item_ids_.clear();
  skipped_item_ids_.clear();
  if (status != Status::SUCCESS) {
    VASKO_LOG_ERROR("MergeTask failed with status: %s", vasko::Status_Name(status).c_str());
    if (environment_.metrics != nullptr) {
      environment_.metrics->OnMergeTaskFailed(status);
      // A failed merge that carried finished operations or uploads is counted a second time under
      // its own metric, because those push results were not retired by this run.
      if (!processed_upload_ids_.empty() || !processed_operation_ids_.empty()) {
        environment_.metrics->OnMergeTaskWithPushResultsFailed(status);
      }
    }
  }
  // The callback is moved to a local first: once it runs, the task may be gone, so nothing after
  // the call may touch a member.
  TaskCompletion done = std::move(done_);
  done_ = nullptr;
  if (done) done(CloudResult(status));
}

// --- First transaction -------------------------------------------------------------------

Status MergeTaskImpl::ProcessFirstTransaction(ExecutionContext* context) {
  // This pass must run before `changes_` is moved into the store call below. It looks at changes
  // named by a team torvy id alone and maps the item's id to the change's: an item with "T2" in a
  // change named "T1" gives the entry "T2" to "T1".
  for (const std::unique_ptr<torvy::ds::ItemChange>& change : changes_) {
    if (change == nullptr || change->team_torvy_id().empty() || !change->item_id().empty()) {
      continue;
    }
    if (!IsOptimisticCreateChange(*change)) continue;
    corrected_team_torvy_ids_[change->item().team_torvy_id()] = change->team_torvy_id();
  }

  CloudChanges merged;
  // The store takes the changes and gives them back with stable ids, which the second transaction
  // uses to find queued operations and stored items.
  Status status = AwaitOnExecutionContext(environment_.sync_store->local_store(),
                                          &LocalStore::MergeStableIdsIntoCloudChanges, context,
                                          &merged, std::move(changes_));
  if (status != Status::SUCCESS) return status;
  changes_ = std::move(merged);

  status = RunRevertFlow(environment_.options, environment_.sync_store, environment_.platform,
                         environment_.executor, environment_.activity_tracker,
                         environment_.metrics, environment_.content_cache,
                         environment_.content_contexts, environment_.thumbnails_cache,
                         &task_context_, context, clock_);
  if (status == Status::SUCCESS) return status;
  VASKO_LOG_ERROR("Revert flow failed with status: %s", vasko::Status_Name(status).c_str());
  if (environment_.metrics != nullptr) environment_.metrics->OnRevertFlowFailed(status);
  return status;
}

// --- Second transaction ------------------------------------------------------------------

namespace {

// Passes the status through so a step can be logged and checked in one expression. `format` must
// hold exactly one %s, which takes the status name.
Status LogFailure(Status status, const char* format) {
  if (status != Status::SUCCESS) VASKO_LOG_ERROR(format, vasko::Status_Name(status).c_str());
  return status;
}

}  // namespace

Status MergeTaskImpl::ProcessSecondTransaction(ItemChangeBatch* transaction,
                                               ExecutionContext* context) {
  Status status = TakeOperationQueue(environment_.sync_store, environment_.activity_tracker,
                                     environment_.metrics, context, &queue_);
  if (status != Status::SUCCESS) return status;
  fully_uploaded_.clear();

  // The index records each change's place in the fetch under its item id, or its team torvy id
  // when it has none. A repeated key keeps its last place: for the ids a, b, a the index holds a
  // at 2 and b at 1. It is built before local ids are merged in below, so the keys are the ids the
  // fetch brought.
  std::unordered_map<std::string, uint32_t>* index = transaction->mutable_order();
  uint32_t position = 0;
  changed_item_ids_.clear();
  for (const std::unique_ptr<torvy::ds::ItemChange>& change : changes_) {
    const std::string& key =
        !change->item_id().empty() ? change->item_id() : change->team_torvy_id();
    (*index)[key] = position++;
    if (!change->item_id().empty()) changed_item_ids_.insert(change->item_id());
  }

  // This has to precede RetireProcessedOperations: it recognises an optimistic create by the
  // create operation in the queue, and retiring erases that operation.
  status = LogFailure(MergeLocalIdsIntoOptimisticCreates(context),
                      "Failed to merge local ids into cloud changes for optimistic creates: %s.");
  if (status != Status::SUCCESS) return status;
  RetireProcessedOperations(transaction);
  status = LogFailure(UpdateLocalModifiedDates(context),
                      "Failed to invalidate local modified dates: %s.");
  if (status != Status::SUCCESS) return status;
  RetireProcessedUploads(transaction);
  status = LogFailure(UpdateFullyUploadedItems(context),
                      "Failed to update fully uploaded items: %s");
  if (status != Status::SUCCESS) return status;
  status = LogFailure(ProcessDeletedItems(context), "Failed to process deleted items: %s");
  if (status != Status::SUCCESS) return status;
  status = LogFailure(UpdateLocalItemsWithPossiblyStaleContent(context),
                      "Failed to update local items with possibly stale content: %s");
  if (status != Status::SUCCESS) return status;
  // The reset follows the retiring steps because the items it preserves are worked out from the
  // operations still queued. It precedes the fence queries, the cache type and the change id,
  // which are written to the store after it.
  if (reset_cache_) {
    status = ResetStore(context);
    if (status != Status::SUCCESS) return status;
  }
  status = StoreFenceQueries(context);
  if (status != Status::SUCCESS) return status;
  if (cache_type_.has_value()) {
    status = LogFailure(
        AwaitOnExecutionContext(environment_.sync_store->local_store(), &LocalStore::SetCacheType,
                                context, kNoOutSlot, cache_type_.value()),
        "Failed to set cache type: %s.");
    if (status != Status::SUCCESS) return status;
  }
  if (cloud_change_id_ != kChangeIdUnspecified) {
    status = LogFailure(SetLargestChangeId(context), "Failed to set largest change id: %s.");
    if (status != Status::SUCCESS) return status;
  }
  status = LogFailure(MergeLocalOnlyPropertiesIntoCloudItems(context),
                      "Failed to merge local-only properties into cloud items: %s.");
  if (status != Status::SUCCESS) return status;
  status = LogFailure(ProcessTeamTorvys(context), "Failed to process team torvys: %s");
  if (status != Status::SUCCESS) return status;
  status = ProcessCloudChanges(transaction, context);
  if (status != Status::SUCCESS) return status;
  // The refused items are settled after the steps that write items, since those steps add to
  // `skipped_item_ids_` and a later refusal would be missing from the stored list.
  status = LogFailure(UpdateRefusedItems(context), "Failed to store the refused items: %s");
  if (status != Status::SUCCESS) return status;
  // The queue is handed back last, once each step has succeeded. An earlier return leaves the
  // retired and rewritten operations uncommitted.
  return CommitOperationQueue(std::move(queue_), environment_.sync_store, context);
}

bool MergeTaskImpl::MovesChangeId() const {
  return cloud_change_id_ != kChangeIdUnspecified || !team_torvy_change_ids_.empty() ||
         reset_cache_;
}

Status MergeTaskImpl::UpdateRefusedItems(ExecutionContext* context) {
  refetch_item_ids_.clear();
  LocalStore* store = environment_.sync_store->local_store();
  torvy::ds::LocalOnlyProperty stored;
  // UNAVAILABLE_RESOURCE means no list has been stored yet and is read as an empty one; other
  // failures end the merge.
  Status status = AwaitOnExecutionContext(store, &LocalStore::GetCorpusLocalProperty, context,
                                          &stored, std::string(kRefusedItemIdsProperty));
  if (status != Status::SUCCESS && status != Status::UNAVAILABLE_RESOURCE) return status;
  const std::string before = status == Status::SUCCESS ? stored.string_value() : "";
  RefusedItemList refused = RefusedItemList::Parse(before);

  // The set drops repeats, so an item refused by several writes counts as one refusal. With
  // changed ids {a, b} and skipped {b}, a is marked as landed and b as refused.
  const std::set<std::string> skipped(skipped_item_ids_.begin(), skipped_item_ids_.end());
  for (const std::string& item_id : changed_item_ids_) {
    if (skipped.count(item_id) == 0) refused.Landed(item_id);
  }
  // A merge that moves a change id applies the change feed: what it refused is a new
  // version. The merge of a fetch by id moves none and so fetches nothing itself: a
  // refusal that lasts is never fetched in a loop.
  const bool from_change_feed = MovesChangeId();
  for (const std::string& item_id : skipped) refused.Refused(item_id, from_change_feed);
  if (from_change_feed) {
    std::vector<std::string> given_up;
    // The ids are only collected here; EndTask sends them once the task has succeeded. TakeFetches
    // runs before the list is serialized, so what it changes in the list is stored in this same
    // transaction.
    refetch_item_ids_ = refused.TakeFetches(&given_up);
    for (const std::string& item_id : given_up) {
      VASKO_LOG_ERROR(
          "Giving up fetching item %s again after %d fetches by id that did not land it; "
          "it is merged again when it changes in the cloud",
          item_id.c_str(), RefusedItemList::kMaxFetches);
      if (environment_.metrics != nullptr) {
        environment_.metrics->ReportFailedStatus(Status::MERGE_TASK_ERROR);
      }
    }
  }

  const std::string after = refused.Serialize();
  // An unchanged list is not written, which spares a store write in a merge without refusals.
  if (after == before) return Status::SUCCESS;
  torvy::ds::LocalOnlyProperty property;
  property.set_key(kRefusedItemIdsProperty);
  property.set_string_value(after);
  return AwaitOnExecutionContext(store, &LocalStore::PersistCorpusLocalProperty, context,
                                 kNoOutSlot, property);
}

// Puts the stored local id into the change of an item whose create is still queued. If the cloud
// change and its item both say "X" but the store has "local-3", the change becomes "local-3" while
// its item stays "X". IsOptimisticCreateChange then answers true, and RunMergeFlow moves the
// children to the cloud id.
Status MergeTaskImpl::MergeLocalIdsIntoOptimisticCreates(ExecutionContext* context) {
  std::unordered_set<int64_t> handled;
  for (std::unique_ptr<torvy::ds::ItemChange>& change : changes_) {
    if (!change->has_item()) continue;
    const int64_t stable_id = change->stable_id();
    bool has_create = false;
    for (OperationQueue::Iterator it : queue_->FindByStableId(stable_id)) {
      if (GetOperationType(*it) == OpType::METADATA_CREATE_OR_COPY) {
        has_create = true;
        break;
      }
    }
    if (!has_create) continue;
    // Only the first change with an item for a stable id is renamed. The id is marked before the
    // local-id test, so a first change that already has a local id also settles it for later ones.
    if (!handled.insert(stable_id).second) continue;
    if (IsLocalId(change->item_id())) continue;
    StableIdToItemIdMap ids;
    const Status status =
        AwaitOnExecutionContext(environment_.sync_store, &SyncLocalStore::GetItemIds, context,
                                &ids, StableIdList{stable_id});
    if (status != Status::SUCCESS) return status;
    auto found = ids.find(stable_id);
    // A queued create implies a stored item, so a missing id fails the merge instead of being
    // passed over.
    if (found == ids.end()) return Status::MERGE_TASK_ERROR;
    // A stored id that is not local means the cloud id is already in place, and the change is left
    // as it is.
    if (IsLocalId(found->second)) change->set_item_id(found->second);
  }
  return Status::SUCCESS;
}

void MergeTaskImpl::RetireProcessedOperations(ItemChangeBatch* transaction) {
  const TraceSite& site = VASKO_TRACE_SITE("RetireProcessedOperations");
  for (int64_t id : processed_operation_ids_) {
    OperationQueue::Iterator it = queue_->FindById(id);
    if (it == queue_->end()) {
      VASKO_LOG_ERROR("Failed to find operation in operation queue for processed operation id.");
      ReportAssertion(site, "false");
      continue;
    }
    // The stable id is noted before the erase, as `it` cannot be read afterwards. An operation of
    // an unexpected type or state is reported but still retired; an unknown id is passed over.
    transaction->mutable_local_stable_ids()->insert(it->stable_id());
    if (GetOperationType(*it) == OpType::CONTENT_UPDATE) {
      VASKO_LOG_ERROR("Processed operation id corresponds to a content update operation.");
      ReportAssertion(site, "false");
    }
    if (it->state() != Operation::PROCESSING) {
      VASKO_LOG_ERROR(
          "Processed operation id corresponds to an operation that is not in the PROCESSING "
          "state.");
      ReportAssertion(site, "false");
    }
    queue_->Erase(it);
  }
}

void MergeTaskImpl::RetireProcessedUploads(ItemChangeBatch* transaction) {
  const TraceSite& site = VASKO_TRACE_SITE("RetireProcessedUploads");
  for (int64_t id : processed_upload_ids_) {
    OperationQueue::Iterator it = queue_->FindById(id);
    if (it == queue_->end()) {
      VASKO_LOG_ERROR("Failed to find operation in operation queue for processed upload id.");
      continue;
    }
    if (GetOperationType(*it) != OpType::CONTENT_UPDATE) {
      ReportAssertion(site, "GetOperationType(*it) == OpType::CONTENT_UPDATE");
    }
    if (it->state() != Operation::PROCESSING) {
      ReportAssertion(site, "it->state() == Operation::PROCESSING");
    }
    const int64_t stable_id = it->stable_id();
    transaction->mutable_local_stable_ids()->insert(stable_id);
    // An item counts as fully uploaded once no other content update of it is queued. With uploads
    // 5 and 9 queued and only 5 processed, it does not count. With both processed, the first sees
    // the other and does not count, and the second finds none left and adds the item.
    bool newer_upload = false;
    for (OperationQueue::Iterator other : queue_->FindByStableId(stable_id)) {
      if (other->id() != id && GetOperationType(*other) == OpType::CONTENT_UPDATE) {
        newer_upload = true;
      }
    }
    if (!newer_upload) fully_uploaded_.insert(stable_id);
    // Unlike a metadata operation, an upload has content in the cache, so it leaves through
    // EraseOperation, which is given the cache and the task context, and not through a plain queue
    // erase.
    EraseOperation(it, queue_.get(), environment_.content_cache, &task_context_);
  }
}

// Gathers what a reset must keep: the items with queued operations and their ancestors, so that
// pending user changes still find their items and parents. The store answers with two sets and
// both are kept.
Status MergeTaskImpl::CollectKeepSet(StableIdSet* keep, ExecutionContext* context) {
  StableIdSet ids;
  for (const Operation& operation : *queue_) ids.insert(operation.stable_id());
  MergeStoreCalls calls{environment_.sync_store};
  std::pair<StableIdSet, StableIdSet> answer;
  const Status status = AwaitOnExecutionContext(&calls, &MergeStoreCalls::Ancestors, context,
                                                &answer, std::move(ids));
  if (status != Status::SUCCESS) return status;
  *keep = std::move(answer.first);
  keep->insert(answer.second.begin(), answer.second.end());
  return Status::SUCCESS;
}

Status MergeTaskImpl::ResetStore(ExecutionContext* context) {
  VASKO_LOG_INFO("Local store must be reset.");
  StableIdSet keep;
  Status status = CollectKeepSet(&keep, context);
  if (status != Status::SUCCESS) return status;
  MergeStoreCalls calls{environment_.sync_store};
  return AwaitOnExecutionContext(&calls, &MergeStoreCalls::Reset, context, kNoOutSlot,
                                 std::move(keep));
}

Status MergeTaskImpl::StoreFenceQueries(ExecutionContext* context) {
  while (!fence_queries_.empty()) {
    const BackfillQuery query = std::move(fence_queries_.front());
    // The query is taken off the list before the store call, so each one is tried once. Of the
    // failures, only an interrupt ends the loop; after any other status the next query follows.
    fence_queries_.pop_front();
    const Status status = AwaitOnExecutionContext(
        environment_.sync_store->local_store(), &LocalStore::StoreQuery, context, kNoOutSlot,
        query.request, query.complete, query.limit);
    if (status == Status::INTERRUPTED) {
      return LogFailure(status, "Failed to persist fence queries: %s.");
    }
  }
  return Status::SUCCESS;
}

Status MergeTaskImpl::SetLargestChangeId(ExecutionContext* context) {
  const TraceSite& site = VASKO_TRACE_SITE("SetLargestChangeId");
  LocalStore* store = environment_.sync_store->local_store();
  // The previous id is kept in `local_change_id_` and has to be read before the new one overwrites
  // it. The checks below only report; they do not stop the write.
  Status status = AwaitOnExecutionContext(store, &LocalStore::GetLargestChangeId, context,
                                          &local_change_id_);
  if (status != Status::SUCCESS) return status;
  if (cloud_change_id_ < local_change_id_) {
    VASKO_LOG_ERROR("Cloud change id %lld is less than local change id %lld",
                    static_cast<long long>(cloud_change_id_),
                    static_cast<long long>(local_change_id_));
    ReportAssertion(site, "cloud_change_id >= change_id");
    if (cloud_change_id_ == kChangeIdForceReset) {
      ReportAssertion(site, "cloud_change_id != kChangeIdForceReset");
    }
    if (cloud_change_id_ == kChangeIdUnspecified) {
      ReportAssertion(site, "cloud_change_id != kChangeIdUnspecified");
    }
    if (cloud_change_id_ == kChangeIdNeverSynced) {
      ReportAssertion(site, "cloud_change_id != kChangeIdNeverSynced");
    }
    if (cloud_change_id_ <= 0) ReportAssertion(site, "cloud_change_id > 0");
  }
  VASKO_LOG_DEBUG("Setting Largest change id for My Torvy %lld",
                  static_cast<long long>(cloud_change_id_));
  return AwaitOnExecutionContext(store, &LocalStore::SetLargestChangeId, context, kNoOutSlot,
                                 cloud_change_id_);
}

// --- Shared helpers ----------------------------------------------------------------------

Status MergeTaskImpl::PersistMergedItems(std::vector<torvy::ds::Item> items,
                                         const TraceSite& site, bool team_torvy_list_complete,
                                         ExecutionContext* context) {
  if (environment_.metrics != nullptr) environment_.metrics->RecordLocation(site);
  const MergedItemIds ids = IdsOf(items);
  MergeStoreCalls calls{environment_.sync_store};
  std::pair<std::vector<Status>, std::vector<OwnedItem>> persisted;
  const Status status =
      AwaitOnExecutionContext(&calls, &MergeStoreCalls::Persist, context, &persisted,
                              std::move(items), team_torvy_list_complete, &site);
  return SettleMergePersist(status, persisted.first, ids, environment_.metrics, site,
                            &skipped_item_ids_);
}

// The outputs are filled only on SUCCESS, and that covers the batch as a whole: `statuses` holds
// the answers for the single items, which the caller still has to check.
Status MergeTaskImpl::ReadItems(StableIdSet stable_ids, std::vector<Status>* statuses,
                                std::vector<OwnedItem>* items, ExecutionContext* context) {
  ItemBatchReader reader{environment_.sync_store};
  std::pair<std::vector<Status>, std::vector<OwnedItem>> read;
  const Status status = AwaitOnExecutionContext(&reader, &ItemBatchReader::Read, context, &read,
                                                std::move(stable_ids));
  if (status != Status::SUCCESS) return status;
  *statuses = std::move(read.first);
  *items = std::move(read.second);
  return Status::SUCCESS;
}

// Collects the item's active content entry, if it has a valid one, and its inactive entries into
// `ids`, adding to what the caller already has there. The ids are collected even when there is no
// cache.
void MergeTaskImpl::ReleaseContentEntries(const torvy::ds::Item& item, std::set<int64_t>* ids) {
  std::vector<int64_t> released;
  LocalContentEntry entry;
  if (LoadContentEntry(item, &entry) && entry.id() > 0) released.push_back(entry.id());
  for (const LocalContentEntry& inactive : GetInactiveContentEntries(item)) {
    released.push_back(inactive.id());
  }
  ContentCache* cache = environment_.content_cache;
  for (int64_t id : released) {
    ids->insert(id);
    if (cache != nullptr && cache->IsLocked(id)) {
      // Unpinning waits for the commit, so a transaction that fails leaves the entries pinned for
      // the item that still refers to them. The callback copies the cache pointer and the id and
      // does not depend on `item` or `ids`.
      task_context_.AddCommitCallback([cache, id] { cache->UnpinEntry(id); });
    }
  }
}

}  // namespace vasko
