/*
 * Takes one cloud change from loading the stored item, through rewriting its queued operations, to
 * storing the outcome and collecting its notifications. RunMergeFlow drives this and branches
 * early for deletions. MergeCloudItem turns the queue and the cloud version into the item to
 * store, and a result without a stable id tells RunMergeFlow to write nothing. Queue edits are
 * made in place, so a failure partway leaves the earlier ones in `queue`, which the caller must
 * then not commit.
 */
#include "filesync/sync/client/sync/merge_flow.h"

#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/base/await_on_execution_context.h"
#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/common/item_util.h"
#include "filesync/sync/client/sync/commit_flow.h"
#include "filesync/sync/client/sync/item_change_batch.h"
#include "filesync/sync/client/sync/local_store.h"
#include "filesync/sync/client/sync/mutation_util.h"
#include "filesync/sync/client/sync/operation_util.h"
#include "filesync/sync/client/sync/optimistic_create_merge.h"

namespace vasko {
namespace {

using torvy::ds::Item;
using torvy::ds::ItemChange;

// Reports and logs, but leaves control flow to the caller: some callers return an error after it,
// others carry on. The log line is written even when `hooks` is null.
void Report(MetricsDelegate* hooks, const TraceSite& site, const char* text) {
  if (hooks != nullptr) hooks->ReportAssertionFailure(site);
  VASKO_LOG_ERROR("Assertion failed: (%s)", text);
}

// The delta of a queued update: the user's change re-applied on the operation's new base.
Status UpdateLocalOperation(const Operation& queued, const Item& cloud_item,
                            const OperationQueue& queue, SyncLocalStore* store,
                            MetricsDelegate* hooks, Operation* delta, ExecutionContext* context) {
  // The ids go into a copy because `queued` still sits in the queue, which gets its new state
  // through ApplyDelta in MergeCloudItem.
  Operation copy = queued;
  Status status = MergeItemIdsIntoOperation(store, &copy, context);
  if (status != Status::SUCCESS) return status;
  MutateItemRequest request;
  status = FillMutateRequestFromOperation(copy, hooks, &request);
  if (status == Status::OPERATION_VALIDATION_ERROR) {
    Report(hooks, VASKO_TRACE_SITE("UpdateLocalOperation"),
           "status != Status::OPERATION_VALIDATION_ERROR");
    return status;
  }
  if (status != Status::SUCCESS) return status;
  // The final item starts as a copy of the new base, so fields the user did not touch take the
  // base's values. If the user renamed "a" to "b" and the base brings a new description, the final
  // item has title "b" and that description.
  GetBaseItemForOperation(copy, cloud_item, queue, delta->mutable_initial_item());
  *delta->mutable_final_item() = delta->initial_item();
  delta->set_stable_id(delta->final_item().stable_id());
  if (!ApplyMutationToItem(request, delta->mutable_final_item())) {
    return Status::SYNC_OPERATION_ERROR;
  }
  return Status::SUCCESS;
}

// Persists the merged item; the stored item replaces it.
Status PersistMerged(Item* merged, SyncLocalStore* store, ExecutionContext* context) {
  PersistItemsOptions options;
  options.assign_local_titles = true;
  const TraceSite& site = VASKO_TRACE_SITE("RunMergeFlow");
  if (store->metrics_delegate() != nullptr) store->metrics_delegate()->RecordLocation(site);
  OwnedItem stored;
  // The await passes its trailing arguments and a completion callback to a method, so this adapter
  // supplies the trace site that PersistItem expects between them.
  struct Persist {
    SyncLocalStore* store;
    const TraceSite* site;
    void Run(const Item& item, PersistItemsOptions options,
             std::function<void(Status, OwnedItem)> done) {
      store->PersistItem(item, options, *site, std::move(done));
    }
  };
  Persist persist{store, &site};
  const Status status =
      AwaitOnExecutionContext(&persist, &Persist::Run, context, &stored, *merged, options);
  // The stored item carries what the store settled while writing, such as a local title. Without
  // one, `merged` keeps the values that were sent.
  if (stored != nullptr) *merged = std::move(*stored);
  if (status == Status::ITEM_WITHOUT_LOCAL_TITLE_ERROR && store->metrics_delegate() != nullptr) {
    store->metrics_delegate()->ReportAssertionFailure(site);
  }
  return status;
}

// `local_id` is the id the item had locally before this merge, so a listener that knows the item
// by that id can match the change to it.
void AddStoredItemChange(Item stored, const std::string& local_id, ItemChangeBatch* transaction) {
  if (stored.is_tombstone()) return;
  transaction->AddChange(std::make_unique<ItemChange>(MakeItemChangeWithId(&stored, local_id)));
}

}  // namespace

bool IsOptimisticCreateChange(const ItemChange& change) {
  if (!change.has_item()) return false;
  // A change named "local-1" whose item has id "X" answers true; "X" against "X" answers false.
  // With both ids of the change empty, the last comparison sets an empty id against the item's, so
  // an item with an id answers true.
  if (change.item_id().empty() && !change.team_torvy_id().empty()) {
    return change.team_torvy_id() != change.item().team_torvy_id();
  }
  return change.item_id() != change.item().id();
}

Status MergeCloudItem(Item cloud_item, OperationQueue* queue, SyncLocalStore* store, Item* merged,
                      MetricsDelegate* hooks, ExecutionContext* context) {
  if (!cloud_item.has_stable_id()) {
    Report(hooks, VASKO_TRACE_SITE("MergeCloudItem"), "cloud_item.has_stable_id()");
  }
  const std::vector<OperationQueue::Iterator> operations =
      queue->FindByStableId(cloud_item.stable_id());
  // `last` ends on the last rewritten operation, whose final item is what the user sees. Content
  // updates do not move it, so an item with nothing but uploads queued takes the cloud version as
  // it is.
  OperationQueue::Iterator last = queue->end();
  for (OperationQueue::Iterator position : operations) {
    const OpType type = GetOperationType(*position);
    if (type == OpType::CONTENT_UPDATE) continue;
    Operation delta;
    delta.set_stable_id(cloud_item.stable_id());
    Status status = Status::SUCCESS;
    switch (type) {
      case OpType::METADATA_CREATE_OR_COPY:
        *delta.mutable_final_item() = cloud_item;
        break;
      case OpType::METADATA_DELETE:
        GetBaseItemForOperation(*position, cloud_item, *queue, delta.mutable_initial_item());
        break;
      default:
        status = UpdateLocalOperation(*position, cloud_item, *queue, store, hooks, &delta, context);
        break;
    }
    if (status == Status::SUCCESS) {
      // Item ids are stripped before the delta enters the queue, and the code that needs them
      // merges them back in from the store. The delta is applied before the next operation is
      // looked at, so that one's base is computed from a queue that already holds this rewrite.
      ClearItemIdsFromOperation(&delta);
      status = queue->ApplyDelta(position, std::move(delta));
    }
    if (status != Status::SUCCESS) {
      VASKO_LOG_ERROR("Failed to update non-content update operation: %s",
                      vasko::Status_Name(status).c_str());
      return status;
    }
    // An item that a queued operation removes is not written back from the cloud.
    if (type == OpType::METADATA_DELETE) return Status::SUCCESS;
    last = position;
  }
  if (last == queue->end()) {
    *merged = std::move(cloud_item);
    return Status::SUCCESS;
  }
  Operation scratch;
  *scratch.mutable_final_item() = last->final_item();
  // Properties come from the cloud version, not from the queued operation's copy. The swap empties
  // them out of `cloud_item`, which is not read after this.
  scratch.mutable_final_item()->mutable_property()->Swap(cloud_item.mutable_property());
  const Status status = MergeItemIdsIntoOperation(store, &scratch, context);
  *merged = std::move(*scratch.mutable_final_item());
  return status;
}

Status ApplyCloudDeletion(int64_t stable_id, OperationQueue* queue, SyncLocalStore* store,
                          MetricsDelegate* hooks, ExecutionContext* context) {
  // The positions are collected before the loop, so erasing does not disturb the iteration itself.
  // It does rely on Erase leaving iterators to the other operations valid.
  for (OperationQueue::Iterator position : queue->FindByStableId(stable_id)) {
    if (GetOperationType(*position) == OpType::CONTENT_UPDATE) {
      VASKO_LOG_ERROR(
          "Cloud delete passed to MergeFlow while a content upload for the item exists in the "
          "operation queue. These cloud deletes should have been filtered out by MergeTask.");
      Report(hooks, VASKO_TRACE_SITE("RunMergeFlow"), "false");
      continue;
    }
    queue->Erase(position);
  }
  auto request = std::make_unique<MutateItemRequest>();
  request->set_type(MutateItemRequest::DELETE);
  request->set_stable_id(stable_id);
  return DeleteItemFromStore(store, std::move(request), /*notify=*/true, context);
}

Status RunMergeFlow(std::unique_ptr<ItemChange> change, OperationQueue* queue,
                    ItemChangeBatch* transaction, SyncLocalStore* store, MetricsDelegate* hooks,
                    ExecutionContext* context) {
  if (hooks != nullptr) hooks->RecordLocation(VASKO_TRACE_SITE("RunMergeFlow"));
  const int64_t stable_id = change->stable_id();
  if (stable_id <= 0) {
    Report(hooks, VASKO_TRACE_SITE("RunMergeFlow"), "false");
    return Status::INVALID_STABLE_ID;
  }
  OwnedItem local;
  const Status loaded =
      AwaitOnExecutionContext(store, &SyncLocalStore::GetItemByStableId, context, &local,
                              stable_id);
  // The stored id wins over the one in the change, which serves as the fallback when the item is
  // not stored or has no id. Both UpdateChildren and the notification use the result as the old
  // id.
  std::string local_id = change->item_id();
  if (loaded == Status::SUCCESS && local != nullptr && !local->id().empty()) local_id = local->id();
  if (loaded == Status::INTERRUPTED) return loaded;
  // UNAVAILABLE_RESOURCE means the item is not stored: a deletion then has nothing to do, while a
  // cloud version goes on and is stored as a new item.
  if (loaded == Status::UNAVAILABLE_RESOURCE && change->deleted()) return Status::SUCCESS;
  if (loaded != Status::SUCCESS && loaded != Status::UNAVAILABLE_RESOURCE) {
    VASKO_LOG_ERROR("Failed to load local item for applying cloud changes: %s",
                    vasko::Status_Name(loaded).c_str());
    return loaded;
  }

  if (loaded == Status::SUCCESS && change->deleted()) {
    return ApplyCloudDeletion(stable_id, queue, store, hooks, context);
  }

  if (!change->has_item()) {
    Report(hooks, VASKO_TRACE_SITE("RunMergeFlow"), "cloud_change->has_item()");
  }
  Item cloud_item = change->item();
  std::vector<std::unique_ptr<ItemChange>> child_changes;
  const bool optimistic = IsOptimisticCreateChange(*change);
  if (optimistic) {
    const Status status =
        UpdateChildren(stable_id, local_id, cloud_item.id(), &child_changes, store, context);
    if (status != Status::SUCCESS) {
      VASKO_LOG_ERROR("Failed to merge optimistic create: %s", vasko::Status_Name(status).c_str());
      return status;
    }
  }
  Item merged;
  Status status = MergeCloudItem(std::move(cloud_item), queue, store, &merged, hooks, context);
  if (status != Status::SUCCESS) {
    VASKO_LOG_ERROR("Failed to merge cloud item into operation queue: %s",
                    vasko::Status_Name(status).c_str());
    return status;
  }
  // A queued removal keeps the item itself from being written, yet the changes that UpdateChildren
  // made for its children are still announced.
  if (!merged.has_stable_id()) {
    for (auto& child : child_changes) transaction->AddChange(std::move(child));
    return Status::SUCCESS;
  }
  status = PersistMerged(&merged, store, context);
  if (status == Status::DELETED_RESOURCE) return Status::SUCCESS;
  if (status != Status::SUCCESS) {
    if (optimistic) {
      VASKO_LOG_ERROR("Failed to update local item for an optimistic create: %s",
                      vasko::Status_Name(status).c_str());
    }
    return status;
  }
  // The item's own change goes in ahead of its children's, which were held back in `child_changes`
  // until the item was stored.
  AddStoredItemChange(std::move(merged), local_id, transaction);
  for (auto& child : child_changes) transaction->AddChange(std::move(child));
  return Status::SUCCESS;
}

}  // namespace vasko
