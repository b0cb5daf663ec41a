#include "filesync/sync/client/sync/commit_flow.h"

#include <string>
#include <utility>
#include <vector>

#include "filesync/api/metrics_delegate.h"
#include "filesync/base/client/base/execution_context.h"
#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/common/item_util.h"
#include "filesync/store/client/common/local_store.h"
#include "filesync/store/client/common/store_log.h"
#include "filesync/sync/client/sync/await_on_execution_context.h"
#include "filesync/sync/local_property.h"

namespace vasko {
namespace {

using torvy::ds::Capabilities;
using torvy::ds::Item;

// A capability forbids only when it is present and false.
bool Forbids(bool present, bool value) { return present && !value; }

// One refusal of a TeamTorvy root's update: the request field that asks for the change
// and the capability that allows it.
struct TeamTorvyCheck {
  bool (MutateItemRequest::*asks)() const;
  bool (Capabilities::*has_capability)() const;
  bool (Capabilities::*capability)() const;
  const char* message;
};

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
  for (OperationQueue::Iterator queued : queue.FindByStableId(new_operation.stable_id())) {
    if (!(queued->stable_id() == new_operation.stable_id())) {
      STORE_REPORT_ASSERTION(hooks, "queued_operation.stable_id() == new_operation.stable_id()");
    }
    if (GetOperationType(*queued) == OpType::METADATA_DELETE) {
      VASKO_LOG_ERROR("Cannot mutate an item that has been deleted");
      return Status::COMMIT_OPERATION_VALIDATION_ERROR;
    }
    if (GetOperationType(new_operation) == OpType::METADATA_CREATE_OR_COPY) {
      VASKO_LOG_ERROR("Cannot create an item twice");
      return Status::COMMIT_OPERATION_VALIDATION_ERROR;
    }
  }
  return Status::SUCCESS;
}

}  // namespace

Status MergeIdsIntoRequest(SyncLocalStore* store, MutateItemRequest* request,
                           MetricsDelegate* hooks, ExecutionContext* context) {
  // Reads go through a const view: on a mutable request `add_parents()` would add to
  // field 9 instead of reading field 10.
  const MutateItemRequest& in = *request;
  // Step 1: the item ids that still lack their stable ids, in a fixed order.
  const bool derive_stable_id = request->has_id() && !request->has_stable_id();
  const bool derive_source_stable_id = request->has_source_id() && !request->has_source_stable_id();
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
  if (request->has_stable_id() && !derive_stable_id) wanted.push_back(request->stable_id());
  if (request->has_source_stable_id() && !derive_source_stable_id) wanted.push_back(request->source_stable_id());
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

Status CheckCapabilitiesForUpdate(const MutateItemRequest& request, const Item& item) {
  const Capabilities& capabilities = item.capabilities();
  if (!request.is_team_torvy()) {
    if (request.trashed() &&
        Forbids(capabilities.has_can_trash(), capabilities.can_trash()) &&
        !request.has_field_48()) {
      VASKO_LOG_ERROR("can_trash capability missing on %s", item.id().c_str());
      return Status::PERMISSION_DENIED;
    }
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

Status CheckUpdateRequest(SyncLocalStore* store, const MutateItemRequest& request,
                          const Item& item, ExecutionContext* context) {
  for (int64_t parent_stable_id : request.add_parent_stable_ids()) {
    OwnedItem parent;
    const Status status = AwaitOnExecutionContext(store, &SyncLocalStore::GetItemByStableId,
                                                  context, &parent, parent_stable_id);
    if (status == Status::UNAVAILABLE_RESOURCE) continue;
    if (status != Status::SUCCESS) return status;
    if (parent == nullptr) continue;
    if (item.team_torvy_stable_id() <= 0 && parent->team_torvy_stable_id() > 0) {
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
  const int64_t now_ms = clock->WallMicros() / 1000;
  for (int64_t stable_id : parent_stable_ids) {
    Item stamp;
    stamp.set_stable_id(stable_id);
    SetInt64LocalProperty("local-content-modified-date", now_ms, &stamp);
    MutateItemRequest request;
    request.set_type(MutateItemRequest::UPDATE);
    request.set_stable_id(stable_id);
    *request.mutable_local_properties() = stamp.property();
    const Status status = store->UpdateContentEntry(VASKO_TRACE_SITE("UpdateModificationTime"),
                                                    request, /*notify=*/true, context);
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
  return AwaitOnExecutionContext(store, static_cast<DeleteOwned>(&SyncLocalStore::DeleteItems),
                                 context, kNoOutSlot, std::move(requests), notify);
}

Status InsertLocalOperation(const AppendOrMergeOptions& settings, const Operation& operation,
                            OperationQueue* queue, ContentCache* content_cache,
                            TaskContext* task_context, MetricsDelegate* hooks, bool* dropped) {
  if (!operation.has_stable_id()) STORE_REPORT_ASSERTION(hooks, "new_operation.has_stable_id()");
  const Status valid = ValidateOperation(operation, *queue, hooks);
  if (valid != Status::SUCCESS) return valid;
  Operation stripped = operation;
  ClearItemIdsFromOperation(&stripped);
  return AppendOrMergeOperation(settings, std::move(stripped), queue, content_cache, task_context,
                                hooks, dropped);
}

}  // namespace vasko
