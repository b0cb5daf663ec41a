/*
 * Turns a create, copy or delete into a write to the local store and, unless the change stays on
 * the device, an operation in the queue. The three request handlers fill the flow's local
 * operation, write the store, and end in OnItemPersistedToStorage, which queues the operation and
 * fills the response. They share one CommitFlow, which holds the request, the response, the queue
 * and the transaction helper. Store writes come before queueing, and effects on pins and open
 * content wait for the commit. Separate helpers complete a request's ids and check an update
 * against the capabilities of the item and its new parents.
 */
#include "filesync/sync/client/sync/commit_flow.h"

#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/base/execution_context.h"
#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/common/item_constants.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/base/client/common/item_util.h"
#include "filesync/base/client/common/items_equal.h"
#include "filesync/base/client/base/platform_delegate.h"
#include "filesync/store/client/common/local_store.h"
#include "filesync/store/client/common/store_log.h"
#include "filesync/base/client/base/await_on_execution_context.h"
#include "filesync/sync/client/sync/content_cache.h"
#include "filesync/sync/client/sync/content_context_impl.h"
#include "filesync/sync/client/sync/file_dance_manager.h"
#include "filesync/sync/client/sync/item_change_batch.h"
#include "filesync/sync/client/sync/mutate_request_conversion.h"
#include "filesync/sync/client/sync/mutation_util.h"
#include "filesync/sync/client/sync/task_context.h"
#include "filesync/base/client/common/local_property.h"

namespace vasko {
namespace {

using torvy::ds::Capabilities;
using torvy::ds::Item;

// A capability forbids only when it is present and false.
bool Forbids(bool present, bool value) { return present && !value; }

// One refusal of a TeamTorvy root's update: the request field that asks for the change
// and the capability that allows it.
struct TeamTorvyCheck {
  // Tests presence, not value: a request that sets a restriction to false asks for a change just
  // as one that sets it to true.
  bool (MutateItemRequest::*asks)() const;
  // Presence and value are read separately, because a capability that is absent does not forbid.
  bool (Capabilities::*has_capability)() const;
  bool (Capabilities::*capability)() const;
  // A format string with one %s, which CheckCapabilitiesForUpdate fills with the item id.
  const char* message;
};

// Checked from top to bottom. The first row that refuses ends the check, so only one refusal is
// logged.
const TeamTorvyCheck kTeamTorvyChecks[] = {
    {&MutateItemRequest::has_title, &Capabilities::has_can_rename, &Capabilities::can_rename,
     "can_rename capability missing on %s"},
    {&MutateItemRequest::has_copy_requires_writer_permission,
     &Capabilities::has_can_change_copy_requires_writer_permission_restriction,
     &Capabilities::can_change_copy_requires_writer_permission_restriction,
     "can_change_copy_requires_writer_permission_restriction capability missing on %s"},
    {&MutateItemRequest::has_disallow_torvy_file_stream,
     &Capabilities::has_can_change_disallow_torvy_file_stream_restriction,
     &Capabilities::can_change_disallow_torvy_file_stream_restriction,
     "can_change_disallow_torvy_file_stream_restriction capability missing on %s"},
    {&MutateItemRequest::has_domain_users_only,
     &Capabilities::has_can_change_domain_users_only_restriction,
     &Capabilities::can_change_domain_users_only_restriction,
     "can_change_domain_users_only_restriction capability missing on %s"},
    {&MutateItemRequest::has_team_members_only,
     &Capabilities::has_can_change_team_members_only_restriction,
     &Capabilities::can_change_team_members_only_restriction,
     "can_change_team_members_only_restriction capability missing on %s"},
};

// Refuses an operation that contradicts what the queue holds for its item.
Status ValidateOperation(const Operation& new_operation, const OperationQueue& queue,
                         MetricsDelegate* hooks) {
  // Looks at each queued operation on the same stable id. A new update or delete can follow queued
  // updates, but nothing can follow a queued delete.
  for (OperationQueue::Iterator queued : queue.FindByStableId(new_operation.stable_id())) {
    if (!(queued->stable_id() == new_operation.stable_id())) {
      STORE_REPORT_ASSERTION(hooks, "queued_operation.stable_id() == new_operation.stable_id()");
    }
    if (GetOperationType(*queued) == OpType::METADATA_DELETE) {
      VASKO_LOG_ERROR("Cannot mutate an item that has been deleted");
      return Status::COMMIT_OPERATION_VALIDATION_ERROR;
    }
    // Whatever is queued for this stable id already refers to an existing item, so a create is
    // refused whether the queued operation is a create or an update.
    if (GetOperationType(new_operation) == OpType::METADATA_CREATE_OR_COPY) {
      VASKO_LOG_ERROR("Cannot create an item twice");
      return Status::COMMIT_OPERATION_VALIDATION_ERROR;
    }
  }
  return Status::SUCCESS;
}

// A "crtime" of this value (1984-01-24 08:00:00 UTC) is never handed to a queued create.
constexpr int64_t kCreationTimeSentinelMs = 443779200000;

}  // namespace

Status PersistFlowItem(CommitFlow* flow, const TraceSite& site, Item* item,
                       ExecutionContext* context, const PersistItemsOptions& options) {
  if (flow->hooks != nullptr) flow->hooks->RecordLocation(site);
  OwnedItem stored;
  const Status status = AwaitOnExecutionContext(flow->local_store, &SyncLocalStore::PersistItem,
                                                context, &stored, *item, options, site);
  // The stored version may differ from the one passed in, so it replaces the caller's item. This
  // happens before the status is looked at.
  if (stored != nullptr) *item = std::move(*stored);
  // This status is reported as a broken expectation, but still goes back to the caller unchanged.
  if (status == Status::ITEM_WITHOUT_LOCAL_TITLE_ERROR) {
    if (flow->hooks != nullptr) flow->hooks->ReportAssertionFailure(site);
    VASKO_LOG_ERROR("Assertion failed: (%s)", "status != ITEM_WITHOUT_LOCAL_TITLE_ERROR");
  }
  return status;
}

// Hands ownership of the changes to the transaction and leaves the list empty. Code that still has
// to read or edit the changes must run before this, as OnItemPersistedToStorage does.
void MoveChangesIntoTransaction(CommitFlow* flow, SwapResult* result) {
  if (flow->transaction == nullptr) {
    STORE_REPORT_ASSERTION(flow->hooks, "transaction");
  } else {
    for (std::unique_ptr<torvy::ds::ItemChange>& change : result->item_changes) {
      flow->transaction->AddChange(std::move(change));
    }
  }
  // After the moves the list holds only null pointers. Without a transaction the changes are
  // discarded here.
  result->item_changes.clear();
}

Status MarkItemDroppedBySwap(CommitFlow* flow, SwapResult* result, ExecutionContext* context) {
  // Zero or less means that the swap dropped no item.
  if (result->dropped_stable_id <= 0) return Status::SUCCESS;
  for (std::unique_ptr<torvy::ds::ItemChange>& change : result->item_changes) {
    if (change->stable_id() == result->dropped_stable_id && change->has_item()) {
      // The change's own item is edited in place, so the marks travel with the change when it
      // later moves into the transaction.
      return ProcessItemDeletedFromOperationQueue(flow, change->mutable_item(), context);
    }
  }
  return Status::SUCCESS;
}

// Rebuilds the item's parent stable ids from its parent item ids. The old list is cleared only
// after the lookup succeeded, so a failure leaves the item as it was.
Status FillParentStableIds(CommitFlow* flow, Item* item, ExecutionContext* context) {
  StableIdList parent_stable_ids;
  const Status status = AwaitOnExecutionContext(
      flow->local_store->local_store(), &LocalStore::MergeStableIds, context, &parent_stable_ids,
      std::vector<std::string>(item->parent().begin(), item->parent().end()));
  if (status != Status::SUCCESS) return status;
  item->clear_parent_stable_id();
  for (int64_t parent : parent_stable_ids) item->add_parent_stable_id(parent);
  return Status::SUCCESS;
}

namespace {

// Persists `item` as a commit-flow write (local titles assigned as asked, listeners
// notified); a stored item handed back replaces it.
Status PersistFlowItem(CommitFlow* flow, const TraceSite& site, Item* item,
                       ExecutionContext* context, bool assign_local_titles = true) {
  PersistItemsOptions options;
  options.assign_local_titles = assign_local_titles;
  options.notify = true;
  // Passing the options object as the last argument selects the exported overload, so this is not
  // a call to itself.
  return PersistFlowItem(flow, site, item, context, options);
}

// Stamps the parents after a create or delete: only an interruption fails the change.
Status StampParents(CommitFlow* flow, const Item& item, ExecutionContext* context) {
  // The set removes repeated parents, so each is stamped once.
  const StableIdSet parents(item.parent_stable_id().begin(), item.parent_stable_id().end());
  const Status status = UpdateModificationTime(parents, flow->local_store, context, flow->clock);
  if (status == Status::INTERRUPTED) return status;
  // By now the item's own change is already written, so a failed stamp is logged and does not undo
  // it.
  if (status != Status::SUCCESS) {
    VASKO_LOG_ERROR("Failed to update parent metadata with status %s",
                    vasko::Status_Name(status).c_str());
  }
  return Status::SUCCESS;
}

// Records that the new folder has no children, once by stable id and once by item id, so
// that its listing is answered locally.
Status RecordEmptyFolder(CommitFlow* flow, const Item& folder, ExecutionContext* context) {
  for (bool by_stable_id : {true, false}) {
    torvy::ds::ItemQueryRequest query;
    // The recorded query covers children that are not in the trash.
    query.set_trashed(false);
    torvy::ds::ParentSpec* parent = query.add_parent_specs();
    if (by_stable_id) {
      parent->set_stable_id(folder.stable_id());
    } else {
      parent->set_id(folder.id());
    }
    const Status status = AwaitOnExecutionContext(flow->local_store->local_store(),
                                                  &LocalStore::StoreQuery, context, kNoOutSlot,
                                                  query, /*complete=*/true, int32_t{0});
    if (status != Status::SUCCESS) return status;
  }
  return Status::SUCCESS;
}

// Fills the response of a queued change from the operation.
void RespondFromOperation(const Operation& operation, torvy::ds::MutateItemResponse* response) {
  // A delete fills only the initial item of the operation, so its response carries the two ids and
  // no item.
  response->Clear();
  response->set_status(Status::SUCCESS);
  response->set_item_id(operation.item_id());
  response->set_stable_id(operation.stable_id());
  if (operation.has_final_item()) *response->mutable_item() = operation.final_item();
}

// The ending of a change that queues nothing: a do-not-upload item or a local-only
// update. A local-only update's creation and content times go to the item's create that
// is still waiting in the queue, and the content time to its open content context.
Status FinishWithoutQueueing(CommitFlow* flow) {
  const MutateItemRequest& request = *flow->request;
  Operation& operation = flow->local_operation;
  // A create that is not to be uploaded skips this block and goes straight to the response.
  if (request.type() == MutateItemRequest::UPDATE) {
    const torvy::ds::LocalOnlyProperty* creation_time =
        FindLocalProperty("crtime", operation.final_item());
    const torvy::ds::LocalOnlyProperty* content_time =
        FindLocalProperty("local-content-modified-date", operation.final_item());
    if (creation_time != nullptr || content_time != nullptr) {
      for (OperationQueue::Iterator queued :
           flow->queue->FindByStableId(operation.final_item().stable_id())) {
        // Only a create or copy that is still waiting may be changed; operations in another state
        // are passed over.
        if (queued->state() != Operation::QUEUED ||
            GetOperationType(*queued) != OpType::METADATA_CREATE_OR_COPY) {
          continue;
        }
        // The delta starts from the queued item, so fields other than the two times keep their
        // queued values.
        Operation delta;
        *delta.mutable_final_item() = queued->final_item();
        // The two times are independent: either may be missing, and a sentinel creation time does
        // not keep the content time from being applied.
        if (creation_time != nullptr && creation_time->int_value() != kCreationTimeSentinelMs) {
          delta.mutable_final_item()->set_create_date_millis(creation_time->int_value());
        }
        if (content_time != nullptr) {
          delta.mutable_final_item()->set_modified_date_millis(content_time->int_value());
        }
        // A refused delta leaves the queued create as it was; the local write stands.
        (void)flow->queue->ApplyDelta(queued, std::move(delta));
      }
    }
    if (content_time != nullptr) {
      ContentContextCache* contexts = flow->content_contexts;
      const int64_t stable_id = operation.final_item().stable_id();
      const int64_t time_ms = content_time->int_value();
      // Runs at commit, so a change that is rolled back leaves the open content context alone. It
      // captures plain values instead of the flow, which may no longer exist by then.
      flow->transaction_helper->AddCommitCallback([contexts, stable_id, time_ms] {
        if (contexts == nullptr) return;
        std::shared_ptr<ContentContextImpl> open = contexts->Acquire(stable_id);
        // When no context is open there is nothing to update, and Release is called only for one
        // that was acquired.
        if (open == nullptr) return;
        open->local_modified_time_ms = time_ms;
        contexts->Release(stable_id);
      });
    }
  }
  torvy::ds::MutateItemResponse* response = flow->response;
  response->Clear();
  response->set_status(Status::SUCCESS);
  response->set_item_id(operation.item_id());
  response->set_stable_id(operation.stable_id());
  if (!operation.has_final_item()) {
    STORE_REPORT_ASSERTION(flow->hooks, "local_operation_.has_final_item()");
  }
  // An item that holds nothing but its two ids is not worth answering with.
  Item bare;
  bare.set_id(operation.item_id());
  bare.set_stable_id(operation.final_item().stable_id());
  // The final item is moved out into the response, so the operation's copy must not be read
  // afterwards.
  if (operation.has_final_item() && !ItemsEqual(operation.final_item(), bare)) {
    *response->mutable_item() = std::move(*operation.mutable_final_item());
  }
  return Status::SUCCESS;
}

}  // namespace

// Completes a request that may name things by item id, by stable id, or both. Item ids are turned
// into stable ids, and these into the item ids the store holds now. If the client still says
// "local-42" and the store has since recorded another id for that stable id, the request ends up
// with the recorded one.
Status MergeIdsIntoRequest(SyncLocalStore* store, MutateItemRequest* request,
                           MetricsDelegate* hooks, ExecutionContext* context) {
  // Reads go through a const view: on a mutable request `add_parents()` would add to
  // field 9 instead of reading field 10.
  const MutateItemRequest& in = *request;
  // Step 1: the item ids that still lack their stable ids, in a fixed order.
  const bool derive_stable_id = request->has_id() && !request->has_stable_id();
  const bool derive_source_stable_id = request->has_source_id() && !request->has_source_stable_id();
  // The order here is id, source, parents, added parents, removed parents. The take() calls below
  // must follow the same order, because the answer is matched by position alone.
  std::vector<std::string> item_ids;
  if (derive_stable_id) item_ids.push_back(request->id());
  if (derive_source_stable_id) item_ids.push_back(request->source_id());
  item_ids.insert(item_ids.end(), in.parents().begin(), in.parents().end());
  item_ids.insert(item_ids.end(), in.add_parents().begin(), in.add_parents().end());
  item_ids.insert(item_ids.end(), in.remove_parents().begin(), in.remove_parents().end());

  StableIdList stable_ids;
  Status status = AwaitOnExecutionContext(store->local_store(), &LocalStore::MergeStableIds,
                                          context, &stable_ids, item_ids);
  if (status != Status::SUCCESS) return status;
  if (!(item_ids.size() == stable_ids.size())) {
    STORE_REPORT_ASSERTION(hooks, "item_ids.size() == stable_ids.size()");
  }

  // Step 3: each item id's stable id goes beside it. A short answer leaves the rest 0.
  size_t next = 0;
  // For an id and two parents, an answer of {5, 8, 9} gives stable id 5 to the item and 8 and 9 to
  // the parents.
  auto take = [&]() -> int64_t { return next < stable_ids.size() ? stable_ids[next++] : 0; };
  if (derive_stable_id) request->set_stable_id(take());
  if (derive_source_stable_id) request->set_source_stable_id(take());
  for (int i = 0; i < request->parents_size(); ++i) request->add_parent_stable_ids(take());
  for (int i = 0; i < request->add_parents_size(); ++i) request->add_add_parent_stable_ids(take());
  for (int i = 0; i < request->remove_parents_size(); ++i) {
    request->add_remove_parent_stable_ids(take());
  }

  // Step 4: the stable ids whose item ids are wanted.
  StableIdList wanted = stable_ids;
  // Derived ids are already in `wanted`, so only those the client supplied are added. The flags
  // from step 1 are needed because has_stable_id() is now true in both cases.
  if (request->has_stable_id() && !derive_stable_id) wanted.push_back(request->stable_id());
  if (request->has_source_stable_id() && !derive_source_stable_id) wanted.push_back(request->source_stable_id());
  // When a parent was named by item id, the stable ids derived for it are already in `wanted`.
  if (request->parents_size() == 0 && request->add_parents_size() == 0 &&
      request->remove_parents_size() == 0) {
    wanted.insert(wanted.end(), in.parent_stable_ids().begin(), in.parent_stable_ids().end());
    wanted.insert(wanted.end(), in.add_parent_stable_ids().begin(),
                  in.add_parent_stable_ids().end());
    wanted.insert(wanted.end(), in.remove_parent_stable_ids().begin(),
                  in.remove_parent_stable_ids().end());
  }

  StableIdToItemIdMap current_ids;
  status = AwaitOnExecutionContext(store, &SyncLocalStore::GetItemIds, context, &current_ids,
                                   wanted);
  if (status != Status::SUCCESS) return status;

  // Step 6: the store's current item ids replace the client's.
  auto item_id_of = [&current_ids](int64_t stable_id) -> std::string {
    // A stable id unknown to the store gives an empty string, not an error. In the parent lists it
    // still takes up a place, so item ids and stable ids keep matching by index.
    auto found = current_ids.find(stable_id);
    return found != current_ids.end() ? found->second : std::string();
  };
  // A request that names its item (or source) only by stable id gets the item id too.
  if (request->has_id() || request->has_stable_id()) {
    request->set_id(item_id_of(request->stable_id()));
  }
  if (request->has_source_id() || request->has_source_stable_id()) {
    request->set_source_id(item_id_of(request->source_stable_id()));
  }
  // The parent lists are emptied and rebuilt from the stable ids. The client's item ids are no
  // longer needed, as step 3 has already translated them.
  request->clear_parents();
  for (int64_t stable_id : in.parent_stable_ids()) request->add_parents(item_id_of(stable_id));
  request->clear_add_parents();
  for (int64_t stable_id : in.add_parent_stable_ids()) {
    request->add_add_parents(item_id_of(stable_id));
  }
  request->clear_remove_parents();
  for (int64_t stable_id : in.remove_parent_stable_ids()) {
    request->add_remove_parents(item_id_of(stable_id));
  }
  return Status::SUCCESS;
}

// Applies one of two rule sets to an update. An ordinary item is checked for trashing and
// renaming, a TeamTorvy root against the table above. Capabilities that are absent do not refuse
// anything.
Status CheckCapabilitiesForUpdate(const MutateItemRequest& request, const Item& item) {
  const Capabilities& capabilities = item.capabilities();
  if (!request.is_team_torvy()) {
    // A missing can_trash refuses the request only when field 48 is absent as well.
    if (request.trashed() &&
        Forbids(capabilities.has_can_trash(), capabilities.can_trash()) &&
        !request.has_field_48()) {
      VASKO_LOG_ERROR("can_trash capability missing on %s", item.id().c_str());
      return Status::PERMISSION_DENIED;
    }
    // Renaming an ordinary item depends on can_edit, whereas a TeamTorvy root is checked for
    // can_rename.
    if (request.has_title() && Forbids(capabilities.has_can_edit(), capabilities.can_edit())) {
      VASKO_LOG_ERROR("Request to update title of non-editable item denied.");
      return Status::PERMISSION_DENIED;
    }
    return Status::SUCCESS;
  }
  for (const TeamTorvyCheck& check : kTeamTorvyChecks) {
    if ((request.*check.asks)() &&
        Forbids((capabilities.*check.has_capability)(), (capabilities.*check.capability)())) {
      VASKO_LOG_ERROR(check.message, item.id().c_str());
      return Status::PERMISSION_DENIED;
    }
  }
  return Status::SUCCESS;
}

// Checks only the parents that the update adds, one after another, and returns the first refusal.
// Removed parents play no part.
Status CheckUpdateRequest(SyncLocalStore* store, const MutateItemRequest& request,
                          const Item& item, ExecutionContext* context) {
  for (int64_t parent_stable_id : request.add_parent_stable_ids()) {
    OwnedItem parent;
    const Status status = AwaitOnExecutionContext(store, &SyncLocalStore::GetItemByStableId,
                                                  context, &parent, parent_stable_id);
    // A parent that the local store does not know cannot be judged here, so it is passed over
    // instead of failing the update.
    if (status == Status::UNAVAILABLE_RESOURCE) continue;
    if (status != Status::SUCCESS) return status;
    if (parent == nullptr) continue;
    // These rules apply only when an item outside a TeamTorvy enters one. An item that already
    // belongs to a TeamTorvy skips them, but still meets the can_add_children check below.
    if (item.team_torvy_stable_id() <= 0 && parent->team_torvy_stable_id() > 0) {
      // A folder whose id is still local may be moved in; one with any other id may not.
      if (IsFolder(item) && !IsLocalId(item.id())) {
        VASKO_LOG_INFO("Can't move folder %s into TT.", item.id().c_str());
        return Status::CANT_MOVE_FOLDER_INTO_TT;
      }
      // Capability 20 counts as false when it is absent.
      if (!item.owned_by_me() && !item.capabilities().can_move_item_into_team_torvy()) {
        VASKO_LOG_INFO("Can't move unowned item %s into TT.", item.id().c_str());
        return Status::CANT_MOVE_UNOWNED_ITEM_INTO_TT;
      }
    }
    const Capabilities& parent_capabilities = parent->capabilities();
    if (Forbids(parent_capabilities.has_can_add_children(),
                parent_capabilities.can_add_children())) {
      VASKO_LOG_INFO("Can't add children to %s.", parent->id().c_str());
      return Status::PERMISSION_DENIED;
    }
  }
  return Status::SUCCESS;
}

Status UpdateModificationTime(const StableIdSet& parent_stable_ids, SyncLocalStore* store,
                              ExecutionContext* context, const Clock* clock) {
  // The clock is read once, so the parents share one time. The division turns microseconds into
  // milliseconds and drops the remainder: 5,123,456 becomes 5,123.
  const int64_t now_ms = clock->WallMicros() / 1000;
  for (int64_t stable_id : parent_stable_ids) {
    // This item is never stored. It only serves to build the property list that goes into the
    // request.
    Item stamp;
    stamp.set_stable_id(stable_id);
    SetInt64LocalProperty("local-content-modified-date", now_ms, &stamp);
    MutateItemRequest request;
    request.set_type(MutateItemRequest::UPDATE);
    request.set_stable_id(stable_id);
    *request.mutable_local_properties() = stamp.property();
    const Status status = store->UpdateContentEntry(VASKO_TRACE_SITE("UpdateModificationTime"),
                                                    request, /*notify=*/true, context);
    // A parent that is not in the store is skipped and the rest are still stamped. Another failure
    // stops the loop, and parents already stamped stay stamped.
    if (status != Status::SUCCESS && status != Status::UNAVAILABLE_RESOURCE) return status;
  }
  return Status::SUCCESS;
}

Status DeleteItemFromStore(SyncLocalStore* store, std::unique_ptr<MutateItemRequest> request,
                           bool notify, ExecutionContext* context) {
  std::vector<std::unique_ptr<MutateItemRequest>> requests;
  requests.push_back(std::move(request));
  using DeleteOwned = void (SyncLocalStore::*)(std::vector<std::unique_ptr<MutateItemRequest>>,
                                               bool, StatusCallback);
  // DeleteItems is overloaded, so the cast names the form that takes ownership of the requests.
  // Without it the member pointer would be ambiguous.
  return AwaitOnExecutionContext(store, static_cast<DeleteOwned>(&SyncLocalStore::DeleteItems),
                                 context, kNoOutSlot, std::move(requests), notify);
}

// Validates the operation against the queue before anything is changed, so a refused operation
// leaves the queue as it was. In that case `dropped` is not written either.
Status InsertLocalOperation(const AppendOrMergeOptions& settings, const Operation& operation,
                            OperationQueue* queue, ContentCache* content_cache,
                            TaskContext* task_context, MetricsDelegate* hooks, bool* dropped) {
  if (!operation.has_stable_id()) STORE_REPORT_ASSERTION(hooks, "new_operation.has_stable_id()");
  const Status valid = ValidateOperation(operation, *queue, hooks);
  if (valid != Status::SUCCESS) return valid;
  // The ids are cleared on a copy, because the caller still needs the item id in its own operation
  // for the response.
  Operation stripped = operation;
  ClearItemIdsFromOperation(&stripped);
  return AppendOrMergeOperation(settings, std::move(stripped), queue, content_cache, task_context,
                                hooks, dropped);
}

// Creates an item on the device. The order is ids, parents, item, empty content entry, store
// write, local mark, parent times, and finally the queue. A failed step returns at once, so the
// operation is queued only after the item has been stored.
Status ProcessCreateRequest(CommitFlow* flow, ExecutionContext* context) {
  const MutateItemRequest& request = *flow->request;
  if (request.has_id()) STORE_REPORT_ASSERTION(flow->hooks, "!request_->has_id()");

  // GenerateItemIds: one counter gives the stable id N and the content cache id N - 1.
  int64_t stable_id = 0;
  // The counter advances by two to reserve both numbers. If it answers 42, the item gets stable id
  // 42 and item id "local-42", and its content entry gets id 41.
  Status status = AwaitOnExecutionContext(flow->local_store->local_store(),
                                          &LocalStore::IncrementLocalCounter, context, &stable_id,
                                          int64_t{2});
  if (status != Status::SUCCESS) return status;
  // A stable id of at least 2 keeps the content cache id at 1 or more, which is the range in which
  // OnItemPersistedToStorage handles pins.
  if (!(stable_id > 1)) STORE_REPORT_ASSERTION(flow->hooks, "*stable_id > 1");
  const std::string item_id = "local-" + std::to_string(stable_id);
  const int64_t content_cache_id = stable_id - 1;

  const bool inherit_do_not_upload = flow->options.field_67();
  bool do_not_upload = flow->platform != nullptr &&
                       !flow->platform->ShouldUpload(request.title(), request.mime_type());
  // The read status is kept beside each parent, because a failed read matters only if the item
  // turns out to have a single parent.
  struct ParentRead {
    Status status;
    OwnedItem item;
  };
  std::vector<ParentRead> parents;
  for (int64_t parent_stable_id : request.parent_stable_ids()) {
    OwnedItem parent;
    Status read = AwaitOnExecutionContext(flow->local_store, &SyncLocalStore::GetItemByStableId,
                                          context, &parent, parent_stable_id);
    if (read == Status::INTERRUPTED) return read;
    // Success without an item is treated as an unavailable parent. This is what allows the
    // single-parent code below to use the pointer without a null check.
    if (read == Status::SUCCESS && parent == nullptr) read = Status::UNAVAILABLE_RESOURCE;
    if (read == Status::SUCCESS && parent != nullptr && inherit_do_not_upload &&
        IsDoNotUploadItem(*parent)) {
      do_not_upload = true;
    }
    parents.push_back({read, std::move(parent)});
  }
  // A TeamTorvy root is never held back from upload. A folder is held back only when the inherit
  // option is on.
  if (request.is_team_torvy()) {
    do_not_upload = false;
  } else if (!inherit_do_not_upload && request.mime_type() == kFolderMimeType) {
    do_not_upload = false;
  }

  // Only a single known parent is checked, and only its TeamTorvy is inherited.
  const Item* team_torvy_parent = nullptr;
  // An unavailable parent is passed over and the create continues. Another read failure ends it.
  // With two parents, neither is checked, whatever their status.
  if (parents.size() == 1 && parents[0].status != Status::UNAVAILABLE_RESOURCE) {
    if (parents[0].status != Status::SUCCESS) return parents[0].status;
    const Item& parent = *parents[0].item;
    if (Forbids(parent.capabilities().has_can_add_children(),
                parent.capabilities().can_add_children())) {
      return Status::PERMISSION_DENIED;
    }
    if (parent.has_team_torvy_id()) {
      if (!parent.has_team_torvy_stable_id()) {
        STORE_REPORT_ASSERTION(flow->hooks, "parent_item.has_team_torvy_stable_id()");
      }
      // Points into `parents`, which no longer grows from here on, so the pointer stays valid.
      team_torvy_parent = &parent;
    }
  }

  Item item;
  if (request.is_team_torvy()) {
    TeamTorvyRootItemFromMutateItemRequest(&item, request, item_id, flow->clock);
    if (team_torvy_parent != nullptr && team_torvy_parent->team_torvy_stable_id() != 0) {
      STORE_REPORT_ASSERTION(flow->hooks, "team_torvy_stable_id == 0");
    }
    // A TeamTorvy root belongs to itself, so its own stable id is used.
    item.set_team_torvy_stable_id(stable_id);
  } else if (!ItemFromMutateItemRequest(request, item_id, &item, flow->clock)) {
    STORE_REPORT_ASSERTION(flow->hooks, "false");
    return Status::COMMIT_FLOW_ERROR;
  }
  if (team_torvy_parent != nullptr) {
    item.set_team_torvy_id(team_torvy_parent->team_torvy_id());
    item.set_team_torvy_stable_id(team_torvy_parent->team_torvy_stable_id());
  }
  if (do_not_upload) SetBoolLocalProperty("do-not-upload", true, &item);
  item.mutable_offline_data()->set_created_on_device(true);
  item.set_stable_id(stable_id);
  SetContentCacheId(content_cache_id, &item);
  const int64_t now_ms = flow->clock->WallMicros() / 1000;
  SetInt64LocalProperty("local-content-modified-date", now_ms, &item);
  SetInt64LocalProperty("modified-date", now_ms, &item);
  // The size starts at 0 to match the content entry, which is opened and closed below without a
  // write.
  SetInt64LocalProperty("local-content-size", 0, &item);

  Operation& operation = flow->local_operation;
  // The item id is copied before the item is moved into the operation on a later line.
  operation.set_item_id(item.id());
  operation.set_stable_id(stable_id);
  *operation.mutable_final_item() = std::move(item);

  // The empty content entry; a cache that keeps no entries answers UNSUPPORTED. The entry
  // outlives a rolled-back create.
  ContentCache::Handle handle = nullptr;
  status = AwaitOnExecutionContext(flow->content_cache, &ContentCache::OpenEntryForWrite, context,
                                   &handle, content_cache_id);
  if (status == Status::SUCCESS) {
    // The entry is closed at once, as it only has to exist. A failed close is ignored unless it is
    // an interruption.
    const Status closed = AwaitOnExecutionContext(flow->content_cache, &ContentCache::CloseEntry,
                                                  context, kNoOutSlot, handle);
    if (closed == Status::INTERRUPTED) return closed;
  } else if (status != Status::UNSUPPORTED) {
    return status;
  }

  // Done before the write, because the stored item and the stamping of the parents both use the
  // parent stable ids.
  status = FillParentStableIds(flow, operation.mutable_final_item(), context);
  if (status != Status::SUCCESS) return status;

  // PersistCreatedItem.
  Item persisted = operation.final_item();
  // With the FS schema the local title starts out equal to the title.
  if (flow->options.schema_group() == options::FS) {
    SetStringLocalProperty("local-title", persisted.title(), &persisted);
  }
  status = PersistFlowItem(flow, VASKO_TRACE_SITE("PersistCreatedItem"), &persisted, context,
                           flow->append_settings.persist_assigns_local_titles);
  if (status != Status::SUCCESS) return status;
  status = AwaitOnExecutionContext(flow->local_store->local_store(),
                                   &LocalStore::MarkStableIdAsLocal, context, kNoOutSlot,
                                   persisted.stable_id(), true);
  if (status != Status::SUCCESS) return status;
  // A folder that was just created has no children yet, so both forms of the query can be recorded
  // as complete.
  if (IsFolder(persisted)) {
    status = RecordEmptyFolder(flow, persisted, context);
    if (status != Status::SUCCESS) return status;
  }
  status = StampParents(flow, persisted, context);
  if (status != Status::SUCCESS) return status;
  return OnItemPersistedToStorage(flow, &persisted, context);
}

// Creates a local item for a copy and remembers its source in the operation. It then takes the
// same path as a create: store write, local mark, queue.
Status ProcessCopyRequest(CommitFlow* flow, const Item& source, ExecutionContext* context) {
  MutateItemRequest& request = *flow->request;
  // The source decides the type, replacing whatever the request held. It must be set before the
  // item is built from the request.
  request.set_mime_type(source.mime_type());
  int64_t stable_id = 0;
  // One number is enough, because no content cache id is assigned here. An answer of 43 gives
  // stable id 43 and item id "local-43".
  Status status = AwaitOnExecutionContext(flow->local_store->local_store(),
                                          &LocalStore::IncrementLocalCounter, context, &stable_id,
                                          int64_t{1});
  if (status != Status::SUCCESS) return status;
  const std::string item_id = "local-" + std::to_string(stable_id);

  Item copy;
  if (!ItemFromMutateItemRequest(request, item_id, &copy, flow->clock)) {
    STORE_REPORT_ASSERTION(flow->hooks, "false");
    return Status::COMMIT_FLOW_ERROR;
  }
  copy.set_stable_id(stable_id);
  Operation& operation = flow->local_operation;
  *operation.mutable_final_item() = std::move(copy);
  // The source is recorded under both its item id and its stable id, separate from the ids of the
  // new copy.
  operation.set_source_item_id(request.source_id());
  operation.set_item_id(item_id);
  operation.set_source_stable_id(request.source_stable_id());
  operation.set_stable_id(stable_id);

  status = FillParentStableIds(flow, operation.mutable_final_item(), context);
  if (status != Status::SUCCESS) return status;

  Item persisted = operation.final_item();
  // Without the last argument, local titles are assigned by default.
  status = PersistFlowItem(flow, VASKO_TRACE_SITE("ProcessCopyRequest"), &persisted, context);
  if (status != Status::SUCCESS) return status;
  status = AwaitOnExecutionContext(flow->local_store->local_store(),
                                   &LocalStore::MarkStableIdAsLocal, context, kNoOutSlot,
                                   stable_id, true);
  if (status != Status::SUCCESS) return status;
  return OnItemPersistedToStorage(flow, &persisted, context);
}

// Deletes locally first and then queues the delete. The item as it was is kept as the operation's
// initial item, and no final item is set.
Status ProcessDeleteRequest(CommitFlow* flow, const Item& item, ExecutionContext* context) {
  const Capabilities& capabilities = item.capabilities();
  if (Forbids(capabilities.has_can_delete(), capabilities.can_delete())) {
    return Status::PERMISSION_DENIED;
  }
  Operation& operation = flow->local_operation;
  operation.set_item_id(item.id());
  operation.set_stable_id(item.stable_id());
  *operation.mutable_initial_item() = item;

  // The tombstone and TeamTorvy flags go on a copy, so the flow's request still holds what was
  // asked when later steps read it.
  auto delete_request = std::make_unique<MutateItemRequest>(*flow->request);
  if (!(flow->request->type() == MutateItemRequest::DELETE)) {
    STORE_REPORT_ASSERTION(flow->hooks, "request_->type() == MutateItemRequest::DELETE");
  }
  delete_request->set_type(MutateItemRequest::DELETE);
  delete_request->set_is_tombstone(true);
  if (IsTeamTorvyRoot(item)) delete_request->set_is_team_torvy(true);
  Status status = DeleteItemFromStore(flow->local_store, std::move(delete_request),
                                      /*notify=*/true, context);
  if (status != Status::SUCCESS) return status;

  // The parents come from the item as it was passed in, so they are still known after the store
  // has deleted it.
  status = StampParents(flow, item, context);
  if (status != Status::SUCCESS) return status;
  // Null tells the last step that no item remains, which skips the pins, the do-not-upload test
  // and the file dance.
  return OnItemPersistedToStorage(flow, nullptr, context);
}

// Ends the request in one of four ways: finished without queueing, dropped by the merge, replaced
// by a file dance, or simply queued. A successful ending fills the response. `item` is the stored
// item, or null for a delete.
Status OnItemPersistedToStorage(CommitFlow* flow, const Item* item, ExecutionContext* context) {
  const MutateItemRequest& request = *flow->request;
  Operation& operation = flow->local_operation;
  bool queues = true;
  if (item != nullptr) {
    *operation.mutable_final_item() = *item;
    const bool do_not_upload = IsDoNotUploadItem(*item);
    const int64_t entry = GetContentCacheId(*item);
    // An item without a content cache id of at least 1 has no entry to pin or unpin.
    if (entry >= 1) {
      // Pins follow the item's state only once the change is committed.
      ContentCache* cache = flow->content_cache;
      const bool trashes = request.trashed();
      flow->transaction_helper->AddCommitCallback([cache, entry, trashes, do_not_upload] {
        // Trashing comes first: a do-not-upload item that is being trashed is unpinned, not
        // pinned.
        if (trashes) {
          cache->UnpinEntry(entry);
        } else if (do_not_upload) {
          cache->PinEntry(entry);
        }
      });
    }
    if (do_not_upload) queues = false;
  }
  // A local-only update can concern an item that is otherwise uploaded, so the request is tested
  // as well as the item.
  if (queues && IsLocalOnlyUpdate(request)) queues = false;
  if (!queues) return FinishWithoutQueueing(flow);

  bool dropped = false;
  // `dropped` reports that the merge removed the item's operations from the queue. It is expected
  // only together with success.
  const Status status =
      InsertLocalOperation(flow->append_settings, operation, flow->queue, flow->content_cache,
                           flow->transaction_helper, flow->hooks, &dropped);
  if (status != Status::SUCCESS) {
    if (dropped) STORE_REPORT_ASSERTION(flow->hooks, "!deleted_item_from_operation_queue");
    VASKO_LOG_ERROR("Could not merge local operation into operation queue: %s",
                    vasko::Status_Name(status).c_str());
    return status;
  }
  // After the drop, the item is marked and stored once more, and the client is answered with that
  // trashed version.
  if (dropped && item != nullptr) {
    Item kept = *item;
    const Status marked = ProcessItemDeletedFromOperationQueue(flow, &kept, context);
    if (marked != Status::SUCCESS) return marked;
    flow->response->Clear();
    flow->response->set_status(Status::SUCCESS);
    flow->response->set_item_id(kept.id());
    flow->response->set_stable_id(kept.stable_id());
    *flow->response->mutable_item() = std::move(kept);
    return Status::SUCCESS;
  }
  // Only an update can cancel the item's queued operations, and it carries an item.
  if (dropped) STORE_REPORT_ASSERTION(flow->hooks, "item");
  // The file dance comes after the merge, because it works on the queue that already holds the new
  // operation.
  if (item != nullptr && flow->file_dance != nullptr) {
    bool executed = false;
    SwapResult result;
    const Status danced = flow->file_dance->ProcessCreatedItem(
        *item, request, flow->queue, flow->transaction_helper, &executed, &result, context);
    if (danced != Status::SUCCESS) return danced;
    if (executed) {
      if (!(result.item_changes.size() > 0)) {
        STORE_REPORT_ASSERTION(flow->hooks, "result.item_changes.size() > 0");
      }
      // The order is fixed: marking edits the items inside the changes, the response then copies
      // one of them, and only after that do the changes move to the transaction.
      const Status marked = MarkItemDroppedBySwap(flow, &result, context);
      if (marked != Status::SUCCESS) return marked;
      // The client is answered with the item that stays visible.
      for (const std::unique_ptr<torvy::ds::ItemChange>& change : result.item_changes) {
        // The first change that is not trashed supplies the answer. With a trashed item first and
        // a visible one second, the client gets the second.
        if (change->has_item() && change->item().trashed()) continue;
        torvy::ds::MutateItemResponse* response = flow->response;
        response->Clear();
        response->set_status(Status::SUCCESS);
        response->set_item_id(change->item_id());
        response->set_stable_id(change->stable_id());
        if (change->has_item()) *response->mutable_item() = change->item();
        if (change->has_swap_stable_id()) response->set_field_19(change->swap_stable_id());
        if (change->has_swap_partner_stable_id()) {
          response->set_field_20(change->swap_partner_stable_id());
        };
        break;
      }
      MoveChangesIntoTransaction(flow, &result);
      return Status::SUCCESS;
    }
  }
  // The ordinary ending, also reached when the file dance found nothing to do.
  RespondFromOperation(operation, flow->response);
  return Status::SUCCESS;
}

// Marks an item whose queued operations are gone: deletion at startup, no upload, and in the
// trash. It is then stored with listeners notified, and the caller's item is replaced by the
// stored version.
Status ProcessItemDeletedFromOperationQueue(CommitFlow* flow, Item* item,
                                            ExecutionContext* context) {
  // The file dance forgets the item before the marked version is written.
  if (flow->file_dance != nullptr) flow->file_dance->ForgetItem(item->stable_id());
  SetBoolLocalProperty(kDeleteItemOnStartupProperty, true, item);
  SetBoolLocalProperty("do-not-upload", true, item);
  item->set_trashed(true);
  return PersistFlowItem(flow, VASKO_TRACE_SITE("ProcessItemDeletedFromOperationQueue"), item,
                         context);
}

}  // namespace vasko
