// VaskoImpl: the operations that are not queries. Most go unchanged to one component
// (the engine, the local store or the cloud store); the composed ones (ResetCache,
// GetAccount, GetAppList, GetStableId, Remove, DeleteTeamTorvy, EmptyTrash, the polls)
// chain several calls through their completions and keep nothing in between but what the
// completions capture.
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "filesync/api/vasko_impl.h"
#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/executor_task.h"
#include "filesync/sync/client/sync/status_checks.h"

namespace vasko {
namespace {

// An empty message leaves error_message unset in the response, so a refusal that passes "" carries
// nothing but its status.
torvy::ds::MutateItemResponse MutateResponse(Status status, const std::string& message) {
  torvy::ds::MutateItemResponse response;
  response.set_status(status);
  if (!message.empty()) response.set_error_message(message);
  return response;
}

// For callbacks that take the response by reference or value. Message can be any type with a
// set_status that accepts Status.
template <typename Message>
Message WithStatus(Status status) {
  Message message;
  message.set_status(status);
  return message;
}

// The counterpart of WithStatus for callbacks that receive a std::unique_ptr, such as those of
// ListWorkspaces and ListWorkspacesByIds.
template <typename Message>
std::unique_ptr<Message> OwnedWithStatus(Status status) {
  auto message = std::make_unique<Message>();
  message->set_status(status);
  return message;
}

// Logs why an operation that needs a running core was refused.
void LogNotRunning(const char* operation) {
  VASKO_LOG_ERROR("%s refused: the client API is not initialized or has shut down", operation);
}

}  // namespace

// Wraps a callback so that calling the wrapper posts the real call to executor_ instead of making
// it in place. The argument types must be copyable, because the values are stored in a task before
// they reach the callback.
template <typename... Args>
std::function<void(Args...)> VaskoImpl::PostingThroughExecutor(
    const TraceSite& location, std::function<void(Args...)> callback) {
  // The wrapper holds its own reference to the executor and does not capture this, so it stays
  // usable after the VaskoImpl that made it has been destroyed.
  std::shared_ptr<Executor> executor = executor_;
  // Only the address is kept. The trace site must therefore outlive the wrapper and any copy of
  // it, so a temporary or a local TraceSite must not be passed.
  const TraceSite* site = &location;
  return [executor, site, callback](Args... args) {
    // The arguments are copied into a tuple of decayed types. A const reference parameter thus
    // becomes a value owned by the task, which no longer depends on the caller's object when it
    // runs.
    PostToExecutor(executor.get(), *site,
                   [callback, values = std::make_tuple(std::decay_t<Args>(args)...)] {
                     // Unpacks the tuple into separate arguments: a tuple of (Status, int64_t)
                     // becomes callback(status, id). The lambda is not mutable, so the stored
                     // values are passed as const.
                     std::apply(callback, values);
                   });
  };
}

// --- Account data ------------------------------------------------------------------------

void VaskoImpl::ResetCache(ResetCacheCallback callback) {
  if (!IsRunning()) {
    LogNotRunning("ResetCache");
    // A refusal calls the callback directly, before this method returns, so a caller must be ready
    // for its callback to run inside the call.
    callback(Status::GENERIC_ERROR, "Error resetting local store.");
    return;
  }
  // The completions hold a weak reference so that a pending reset does not keep this object alive.
  // If the object is gone when an answer arrives, the callback is dropped without being called.
  // The object must be owned by a shared_ptr: otherwise the weak reference is empty from the start
  // and no answer gets through.
  std::weak_ptr<VaskoImpl> weak_self = weak_from_this();
  sync_engine_->ResetCache([weak_self, callback](Status status) {
    const std::shared_ptr<VaskoImpl> self = weak_self.lock();
    if (self == nullptr) return;
    if (!Succeeded(status)) {
      callback(status, "Error resetting local store.");
      return;
    }
    // By this point the reset is done, so a failure here means an emptied cache that was not
    // refilled. The different message text lets the caller tell this from a failed reset, and the
    // status is the poll's own.
    self->PollForChanges([weak_self, callback](Status poll_status, const PollForChangesResult&) {
      if (weak_self.expired()) return;
      callback(poll_status, Succeeded(poll_status) ? "" : "Error performing backfill.");
    });
  });
}

// Answers from the local store when it has the account. Otherwise it fetches the account from the
// cloud store, saves it locally and then answers, so a later call can be served locally.
void VaskoImpl::GetAccount(GetAccountCallback callback) {
  if (!IsRunning()) {
    LogNotRunning("GetAccount");
    callback(Status::GENERIC_ERROR, torvy::ds::Account());
    return;
  }
  std::weak_ptr<VaskoImpl> weak_self = weak_from_this();
  local_store_->GetAccount([weak_self, callback](Status status, const torvy::ds::Account& account) {
    const std::shared_ptr<VaskoImpl> self = weak_self.lock();
    if (self == nullptr) return;
    // Any local status other than SUCCESS leads to the cloud store, not just one that means the
    // account is absent. The local error itself is not reported.
    if (status == Status::SUCCESS) {
      callback(Status::SUCCESS, account);
      return;
    }
    self->cloud_store_->GetAccount(
        [weak_self, callback](Status cloud_status, const torvy::ds::Account& fetched) {
          const std::shared_ptr<VaskoImpl> self = weak_self.lock();
          if (self == nullptr) return;
          // A failed fetch is not written to the local store. The caller gets the cloud status
          // with a default Account.
          if (cloud_status != Status::SUCCESS) {
            callback(cloud_status, torvy::ds::Account());
            return;
          }
          // The answer waits for the save and carries the save's status. If the save fails, the
          // caller sees that failure but still receives the fetched account. This last lambda
          // captures no self, so it answers even if the object is destroyed during the save.
          self->local_store_->SetAccount(
              fetched, [callback, fetched](Status set_status) { callback(set_status, fetched); });
        });
  });
}

// Follows the same path as GetAccount, local store first and then cloud store with a save, but the
// status travels inside the response instead of beside it.
void VaskoImpl::GetAppList(GetAppListCallback callback) {
  if (!IsRunning()) {
    LogNotRunning("GetAppList");
    callback(WithStatus<torvy::ds::AppSettingsResponse>(Status::GENERIC_ERROR));
    return;
  }
  std::weak_ptr<VaskoImpl> weak_self = weak_from_this();
  local_store_->GetAppList([weak_self, callback](Status,
                                                 const torvy::ds::AppSettingsResponse& local) {
    const std::shared_ptr<VaskoImpl> self = weak_self.lock();
    if (self == nullptr) return;
    // The response's own status decides.
    if (local.status() == Status::SUCCESS) {
      callback(local);
      return;
    }
    self->cloud_store_->GetAppList([weak_self,
                                    callback](const torvy::ds::AppSettingsResponse& fetched) {
      const std::shared_ptr<VaskoImpl> self = weak_self.lock();
      if (self == nullptr) return;
      // A failed response is handed on whole, with whatever else it holds, and is not saved over
      // the local list.
      if (fetched.status() != Status::SUCCESS) {
        callback(fetched);
        return;
      }
      // Unlike in GetAccount, the status of the save is ignored: the caller gets the fetched list,
      // with its SUCCESS, even if it could not be stored.
      self->local_store_->SetAppList(fetched, [callback, fetched](Status) { callback(fetched); });
    });
  });
}

// Goes straight to the cloud store. The local store is neither asked first nor updated here,
// unlike in GetAppList.
void VaskoImpl::GetAppliedCategories(const torvy::ds::AppliedCategoriesRequest& request,
                                     AppliedCategoryQueryCallback callback) {
  if (!IsRunning()) {
    LogNotRunning("GetAppliedCategories");
    callback(WithStatus<torvy::ds::AppliedCategoriesResponse>(Status::GENERIC_ERROR));
    return;
  }
  cloud_store_->GetAppliedCategories(request, std::move(callback));
}

// --- Listings and ids --------------------------------------------------------------------

void VaskoImpl::ListWorkspaces(const torvy::ds::WorkspaceQueryRequest& request,
                               WorkspaceQueryCallback callback) {
  if (!IsRunning()) {
    LogNotRunning("ListWorkspaces");
    // The callback takes ownership of its response, so even a refusal has to allocate one. A
    // caller can read the status without a null check on this path.
    callback(OwnedWithStatus<torvy::ds::WorkspaceQueryResponse>(Status::GENERIC_ERROR));
    return;
  }
  cloud_store_->ListWorkspaces(request, std::move(callback));
}

void VaskoImpl::ListWorkspacesByIds(const torvy::ds::WorkspaceFindByIdsRequest& request,
                                    WorkspaceFindByIdsCallback callback) {
  if (!IsRunning()) {
    LogNotRunning("ListWorkspacesByIds");
    callback(OwnedWithStatus<torvy::ds::WorkspaceFindByIdsResponse>(Status::GENERIC_ERROR));
    return;
  }
  cloud_store_->ListWorkspacesByIds(request, std::move(callback));
}

void VaskoImpl::GetRootStableId(StableIdCallback callback) {
  if (!IsRunning()) {
    LogNotRunning("GetRootStableId");
    // The id 0 only fills the argument. The status is what marks the refusal.
    callback(Status::GENERIC_ERROR, 0);
    return;
  }
  local_store_->GetRootStableId(std::move(callback));
}

// Turns the local store's blocking lookup, which returns a status and fills an out parameter, into
// an asynchronous one: the lookup runs as scheduled store work and its result goes to the callback
// through the executor.
void VaskoImpl::GetStableId(const std::string& item_id, StableIdCallback callback) {
  if (!IsRunning()) {
    LogNotRunning("GetStableId");
    callback(Status::GENERIC_ERROR, 0);
    return;
  }
  // The same site labels both the scheduled work and the posted answer. PostingThroughExecutor
  // keeps its address, so it has to stay valid after this method returns.
  const TraceSite& site = VASKO_TRACE_SITE("GetStableId");
  std::function<void(Status, int64_t)> deliver = PostingThroughExecutor(site, callback);
  std::shared_ptr<LocalStore> store = local_store_;
  // The work captures the store and the wrapped callback but not this object. The answer is
  // therefore delivered even if the VaskoImpl is destroyed while the work is queued, unlike in the
  // operations that check a weak reference.
  store->ScheduleWork("GetStableId", site, [store, item_id, deliver] {
    // Starts at 0 so that a lookup that fails without writing the id still delivers a defined
    // value.
    int64_t stable_id = 0;
    const Status status = store->GetStableId(item_id, &stable_id);
    deliver(status, stable_id);
  });
}

// Looks up a single id through the store's batch call and picks the one entry out of the returned
// map.
void VaskoImpl::GetItemId(int64_t stable_id, ItemIdCallback callback) {
  if (!IsRunning()) {
    LogNotRunning("GetItemId");
    callback(Status::GENERIC_ERROR, "");
    return;
  }
  local_store_->GetItemIds({stable_id},
                           [stable_id, callback](Status status, StableIdToItemIdMap ids) {
                             // An id missing from the map gives an empty string with the status
                             // left as it was. A caller that gets SUCCESS must still check for an
                             // empty item id.
                             const auto found = ids.find(stable_id);
                             callback(status, found == ids.end() ? std::string() : found->second);
                           });
}

// StableIdCallback is reused here for its shape, a status and an int64_t. The number delivered is
// a size, not an id.
void VaskoImpl::GetLocalCorpusSize(StableIdCallback callback) {
  if (!IsRunning()) {
    LogNotRunning("GetLocalCorpusSize");
    callback(Status::GENERIC_ERROR, 0);
    return;
  }
  local_store_->GetLocalCorpusSize(std::move(callback));
}

void VaskoImpl::ListRevisions(const torvy::ds::ListRevisionsRequest& request,
                              ListRevisionsCallback callback) {
  if (!IsRunning()) {
    LogNotRunning("ListRevisions");
    callback(WithStatus<torvy::ds::ListRevisionsResponse>(Status::GENERIC_ERROR));
    return;
  }
  cloud_store_->ListRevisions(request, std::move(callback));
}

// --- Observers and polling ---------------------------------------------------------------

namespace {

// Adds the callback under a handle one above the largest in use, starting at 0. With handles 0, 1
// and 2 registered the next is 3, and it is still 3 after 1 is removed. Once the largest is
// removed its number is given out again, so a handle must be dropped as soon as it has been
// unregistered.
template <typename Callback>
int64_t InsertObserver(std::map<int64_t, Callback>* observers, Callback callback) {
  const int64_t handle = observers->empty() ? 0 : observers->rbegin()->first + 1;
  observers->emplace(handle, std::move(callback));
  return handle;
}

// Calls every observer in increasing handle order. An observer may unregister itself or
// others while it runs: each handle is looked up again before its call.
template <typename Callback, typename Message>
void CallObservers(const std::map<int64_t, Callback>& observers, const Message& message) {
  // The handles are copied first because a callback may change the map, and erasing the current
  // entry would invalidate a live iterator. An observer that is added during the round under a
  // new, higher handle is first called in the next round.
  std::vector<int64_t> handles;
  handles.reserve(observers.size());
  for (const auto& entry : observers) handles.push_back(entry.first);
  for (int64_t handle : handles) {
    const auto found = observers.find(handle);
    if (found == observers.end()) continue;
    const Callback callback = found->second;  // the call may erase the entry
    callback(message);
  }
}

}  // namespace

int64_t VaskoImpl::RegisterChangeNotifyObserver(ListChangesCallback callback) {
  // How an observer is called is fixed when it registers. With the flag set, the stored callback
  // is the posting wrapper; without it, the observer runs directly inside NotifyChangeObservers.
  if (deliver_notifications_on_executor_) {
    callback = PostingThroughExecutor(VASKO_TRACE_SITE("RegisterChangeNotifyObserver"),
                                      std::move(callback));
  }
  return InsertObserver(&change_observers_, std::move(callback));
}

// Erasing an unknown handle does nothing. A notification already posted to the executor holds its
// own copy of the callback, so an observer registered that way may still be called after this
// returns.
void VaskoImpl::UnregisterChangeNotifyObserver(int64_t handle) { change_observers_.erase(handle); }

// Activity observers have their own map and their own handle sequence. Handle 0 here and handle 0
// from RegisterChangeNotifyObserver are unrelated, so each must go back to its matching Unregister
// method.
int64_t VaskoImpl::RegisterActivityObserver(ActivityChangeCallback callback) {
  if (deliver_notifications_on_executor_) {
    callback =
        PostingThroughExecutor(VASKO_TRACE_SITE("RegisterActivityObserver"), std::move(callback));
  }
  return InsertObserver(&activity_observers_, std::move(callback));
}

void VaskoImpl::UnregisterActivityObserver(int64_t handle) { activity_observers_.erase(handle); }

// With posting observers, each call copies the response into its own task, so the caller may
// release the response as soon as this returns.
void VaskoImpl::NotifyChangeObservers(const torvy::ds::ListChangesResponse& response) {
  CallObservers(change_observers_, response);
}

void VaskoImpl::NotifyActivityObservers(const SyncEngineActivityNotification& notification) {
  CallObservers(activity_observers_, notification);
}

void VaskoImpl::PollForChanges(PollForChangesCallback callback) {
  PollForChangesWithOptions(torvy::ds::PollForChangesOptions(), std::move(callback));
}

// Both poll methods end up here, which is why a refusal is logged as PollForChanges in either
// case.
void VaskoImpl::PollForChangesWithOptions(const torvy::ds::PollForChangesOptions& options,
                                          PollForChangesCallback callback) {
  if (!IsRunning()) {
    LogNotRunning("PollForChanges");
    callback(Status::GENERIC_ERROR, PollForChangesResult());
    return;
  }
  std::weak_ptr<VaskoImpl> weak_self = weak_from_this();
  sync_engine_->PollForChangesWithOptions(
      options, [weak_self, callback](Status status, PollSummary result) {
        const std::shared_ptr<VaskoImpl> self = weak_self.lock();
        if (self == nullptr) return;
        // The follow-up updates are requested only when the poll brought something. SUCCESS with a
        // change_count of 0 goes straight to the callback, while a count of 1 or more requests
        // them first.
        if (status == Status::SUCCESS && result.change_count >= 1) {
          self->UpdateAccountSoon();
          // This reads the object's own options_, not the options argument of this poll, so a
          // caller cannot turn the app list update on or off for one poll.
          if (self->options_.update_app_list()) self->UpdateAppListSoon();
        }
        callback(status, result);
      });
}

// --- Mutations ---------------------------------------------------------------------------

#define VASKO_REFUSE_MUTATION_IF_NOT_RUNNING(operation)    \
  do {                                                     \
    if (!IsRunning()) {                                    \
      LogNotRunning(operation);                            \
      callback(MutateResponse(Status::GENERIC_ERROR, "")); \
      return;                                              \
    }                                                      \
  } while (0)

// The macro relies on a local named callback, and its return leaves the method that uses it. It
// differs from the mutation macro only in the response type, which has to match
// MutateWorkspaceCallback.
#define VASKO_REFUSE_WORKSPACE_IF_NOT_RUNNING(operation)                               \
  do {                                                                                 \
    if (!IsRunning()) {                                                                \
      LogNotRunning(operation);                                                        \
      callback(WithStatus<torvy::ds::MutateWorkspaceResponse>(Status::GENERIC_ERROR)); \
      return;                                                                          \
    }                                                                                  \
  } while (0)

void VaskoImpl::Update(const torvy::ds::UpdateItemRequest& request, MutateItemCallback callback) {
  VASKO_REFUSE_MUTATION_IF_NOT_RUNNING("Update");
  // The running check must stay above this line, since the macro calls callback and a moved-from
  // one could not be relied on. The other methods that just forward keep the same order.
  sync_engine_->Update(request, std::move(callback));
}

void VaskoImpl::UpdateTeamTorvy(const torvy::ds::UpdateTeamTorvyRequest& request,
                                MutateItemCallback callback) {
  VASKO_REFUSE_MUTATION_IF_NOT_RUNNING("UpdateTeamTorvy");
  sync_engine_->UpdateTeamTorvy(request, std::move(callback));
}

void VaskoImpl::UpdateWorkspace(const torvy::ds::UpdateWorkspaceRequest& request,
                                MutateWorkspaceCallback callback) {
  VASKO_REFUSE_WORKSPACE_IF_NOT_RUNNING("UpdateWorkspace");
  sync_engine_->UpdateWorkspace(request, std::move(callback));
}

void VaskoImpl::Create(const torvy::ds::CreateItemRequest& request, MutateItemCallback callback) {
  VASKO_REFUSE_MUTATION_IF_NOT_RUNNING("Create");
  sync_engine_->Create(request, std::move(callback));
}

void VaskoImpl::CreateTeamTorvy(const torvy::ds::CreateTeamTorvyRequest& request,
                                MutateItemCallback callback) {
  VASKO_REFUSE_MUTATION_IF_NOT_RUNNING("CreateTeamTorvy");
  sync_engine_->CreateTeamTorvy(request, std::move(callback));
}

void VaskoImpl::CreateWorkspace(const torvy::ds::CreateWorkspaceRequest& request,
                                MutateWorkspaceCallback callback) {
  VASKO_REFUSE_WORKSPACE_IF_NOT_RUNNING("CreateWorkspace");
  sync_engine_->CreateWorkspace(request, std::move(callback));
}

// Refuses to delete a team torvy that still has children. It first queries for one child and sends
// the delete to the engine only when the answer holds none.
void VaskoImpl::DeleteTeamTorvy(const torvy::ds::DeleteTeamTorvyRequest& request,
                                MutateItemCallback callback) {
  VASKO_REFUSE_MUTATION_IF_NOT_RUNNING("DeleteTeamTorvy");
  torvy::ds::ItemQueryRequest children;
  children.add_parent_specs()->set_id(request.team_torvy_id());
  // Only children outside the trash are asked for, so items that are already trashed do not block
  // the delete.
  children.set_trashed(false);
  // One child is enough to refuse, so there is no need to fetch more.
  children.set_max_results(1);
  // This is a strong reference, unlike in Remove: the object stays alive until the query answers,
  // so the callback is not dropped for want of the object.
  std::shared_ptr<VaskoImpl> self = shared_from_this();
  QueryAll(children, [self, request, callback](const torvy::ds::ItemQueryResponse& response) {
    if (response.item_size() > 0) {
      callback(MutateResponse(Status::INVALID_ARGUMENT, "Non-empty team torvys cannot be deleted"));
      return;
    }
    // The reference keeps the object alive but does not keep the core running. A shutdown may have
    // happened while the query was pending, so the state is checked again before the engine is
    // used.
    if (!self->IsRunning()) {
      callback(MutateResponse(Status::GENERIC_ERROR, ""));
      return;
    }
    self->sync_engine_->DeleteTeamTorvy(request, callback);
  });
}

void VaskoImpl::DeleteWorkspace(const torvy::ds::DeleteWorkspaceRequest& request,
                                MutateWorkspaceCallback callback) {
  VASKO_REFUSE_WORKSPACE_IF_NOT_RUNNING("DeleteWorkspace");
  sync_engine_->DeleteWorkspace(request, std::move(callback));
}

void VaskoImpl::Copy(const torvy::ds::CopyItemRequest& request, MutateItemCallback callback) {
  VASKO_REFUSE_MUTATION_IF_NOT_RUNNING("Copy");
  sync_engine_->Copy(request, std::move(callback));
}

void VaskoImpl::Delete(const torvy::ds::DeleteItemRequest& request, MutateItemCallback callback) {
  VASKO_REFUSE_MUTATION_IF_NOT_RUNNING("Delete");
  sync_engine_->Delete(request, std::move(callback));
}

// The last step of each Remove path, called from a lookup's completion with the item that was
// found. It checks the running state again because that may have changed since Remove was called.
void VaskoImpl::RemoveFoundItem(const torvy::ds::RemoveItemRequest& request,
                                const torvy::ds::Item& item, const MutateItemCallback& callback) {
  if (!IsRunning()) {
    callback(MutateResponse(Status::GENERIC_ERROR, ""));
    return;
  }
  sync_engine_->Remove(request, item, callback);
}

// The engine needs the item itself as well as the request, so Remove looks the item up first.
// There are three lookups: a local FS query, a query by stable id and a query by item id.
void VaskoImpl::Remove(const torvy::ds::RemoveItemRequest& request, MutateItemCallback callback) {
  VASKO_REFUSE_MUTATION_IF_NOT_RUNNING("Remove");
  // The parent's id counts too, so a request with a stable_id and a parent_id is mixed and is
  // refused, as is one with a parent_stable_id and an item_id. Stable ids are tested by presence,
  // while item_id counts only when it is not empty.
  const bool by_stable_id = request.has_stable_id() || request.has_parent_stable_id();
  const bool by_item_id = request.has_parent_id() || !request.item_id().empty();
  if (by_stable_id && by_item_id) {
    callback(MutateResponse(Status::INVALID_ARGUMENT,
                            "Mixed use of both stable ID and item ID is not supported for "
                            "Remove."));
    return;
  }
  std::weak_ptr<VaskoImpl> weak_self = weak_from_this();

  if (IsFsSchema()) {
    // Under the FS schema the item can be named only by its stable id. A request without one is
    // reported as an assertion and answered with INVALID_STABLE_ID before any lookup.
    if (!request.has_stable_id()) {
      ReportAssertion(VASKO_TRACE_SITE("Remove"), "false");
      callback(MutateResponse(Status::INVALID_STABLE_ID, ""));
      return;
    }
    torvy::ds::TorvyFSQuery query;
    query.set_stable_id(request.stable_id());
    RunLocalFSQuery(query, [weak_self, request, callback](
                               Status status, const std::vector<torvy::ds::Item>& items) {
      const std::shared_ptr<VaskoImpl> self = weak_self.lock();
      if (self == nullptr) return;
      // A failed lookup is told apart from an empty one: the failure keeps its own status, while
      // an empty result becomes UNAVAILABLE_RESOURCE below.
      if (status != Status::SUCCESS) {
        callback(MutateResponse(status, ""));
        return;
      }
      if (items.empty()) {
        // No item to hand on: the lookup found nothing for the stable id.
        callback(MutateResponse(Status::UNAVAILABLE_RESOURCE,
                                "Couldn't get item to be remove via stable Id: "));
        return;
      }
      self->RemoveFoundItem(request, items.front(), callback);
    });
    return;
  }

  if (request.has_stable_id()) {
    torvy::ds::FindByIdsRequest lookup;
    lookup.add_stable_id(request.stable_id());
    QueryByIds(lookup, [weak_self, request,
                        callback](std::unique_ptr<torvy::ds::ItemQueryResponse> response) {
      const std::shared_ptr<VaskoImpl> self = weak_self.lock();
      if (self == nullptr) return;
      const std::string prefix = "Couldn't get item to be remove via stable Id: ";
      // The response is an owned pointer that may be null, so this test has to come before the
      // reads of its status and items.
      if (response == nullptr) {
        callback(MutateResponse(Status::UNAVAILABLE_RESOURCE, prefix));
        return;
      }
      if (response->status() != Status::SUCCESS) {
        callback(MutateResponse(response->status(), prefix + response->status_message()));
        return;
      }
      // The query succeeded but matched nothing. Passing on its SUCCESS would tell the caller that
      // the item was removed, so the answer is UNAVAILABLE_RESOURCE.
      if (response->item_size() == 0) {
        callback(MutateResponse(Status::UNAVAILABLE_RESOURCE, prefix + response->status_message()));
        return;
      }
      self->RemoveFoundItem(request, response->item(0), callback);
    });
    return;
  }

  // Reached outside the FS schema when the request has no stable id. The item is then looked up by
  // its item id through QueryAll.
  torvy::ds::ItemQueryRequest lookup;
  lookup.set_item_id(request.item_id());
  QueryAll(lookup, [weak_self, request, callback](const torvy::ds::ItemQueryResponse& response) {
    const std::shared_ptr<VaskoImpl> self = weak_self.lock();
    if (self == nullptr) return;
    if (response.item_size() > 0) {
      self->RemoveFoundItem(request, response.item(0), callback);
      return;
    }
    callback(MutateResponse(response.status(), "Couldn't get item to be removed via item Id: " +
                                                   response.status_message()));
  });
}

namespace {

// The answers of one EmptyTrash pass's deletes, collected by position.
struct TrashDeletes {
  // Sized to the number of items before the first delete, so each answer has a fixed slot whatever
  // order the answers come in.
  std::vector<torvy::ds::MutateItemResponse> answers;
  // Deletes that have not answered yet. The completion that brings it to 0 reports for the whole
  // pass.
  size_t outstanding = 0;
  // Kept so that a pass whose deletes all succeed reports the status of the query that listed the
  // items.
  Status query_status = Status::SUCCESS;
};

}  // namespace

// Runs one query for trashed items with the given options and deletes what it returns, calling
// done once. EmptyTrash uses it twice with different options.
void VaskoImpl::EmptyTrashPass(const torvy::ds::EmptyTrashRequest& request,
                               const torvy::ds::QueryOptions& options, MutateItemCallback done) {
  torvy::ds::ItemQueryRequest trash;
  trash.set_trashed(true);
  std::shared_ptr<VaskoImpl> self = shared_from_this();
  QueryAll(trash, options, [self, request, done](const torvy::ds::ItemQueryResponse& response) {
    // A failed query and an empty trash both end the pass here with the query's status, so an
    // empty trash counts as success when the query succeeded. This also covers the case of no
    // items, in which no delete completion would ever run to call done.
    if (!Succeeded(response.status()) || response.item_size() == 0) {
      done(MutateResponse(response.status(), ""));
      return;
    }
    // Shared by the completions of all the deletes, and freed when the last of them is released.
    auto deletes = std::make_shared<TrashDeletes>();
    deletes->answers.resize(response.item_size());
    // The full count must be set before the loop, because Delete can answer inside its own call,
    // as it does when the core is not running. With three items the count then goes 3, 2, 1, 0 and
    // done runs once. Counting up inside the loop would reach 0 after the first item and call done
    // too early.
    deletes->outstanding = response.item_size();
    deletes->query_status = response.status();
    for (int i = 0; i < response.item_size(); ++i) {
      torvy::ds::DeleteItemRequest delete_request;
      delete_request.set_item_id("");
      // Each item is named to Delete by its stable id, taken from the query's answer.
      delete_request.set_stable_id(response.item(i).stable_id());
      // The descriptor of the EmptyTrash request is copied to each delete, but only if it was set,
      // so its absence is carried over too.
      if (request.has_request_descriptor()) {
        *delete_request.mutable_request_descriptor() = request.request_descriptor();
      }
      const size_t position = static_cast<size_t>(i);
      self->Delete(delete_request,
                   [deletes, position, done](const torvy::ds::MutateItemResponse& answer) {
                     deletes->answers[position] = answer;
                     // The count is a plain integer without a lock, so the completions must not
                     // run at the same time as one another.
                     if (--deletes->outstanding > 0) return;
                     // One failed delete does not stop the others, and the scan starts only when
                     // all have answered. The failure reported is the first by position, not by
                     // time: if item 2 fails first and item 1 later, the caller gets the answer of
                     // item 1.
                     for (const torvy::ds::MutateItemResponse& collected : deletes->answers) {
                       if (collected.status() != Status::SUCCESS) {
                         done(collected);
                         return;
                       }
                     }
                     done(MutateResponse(deletes->query_status, ""));
                   });
    }
  });
}

// Empties the trash in two passes, the first over items found locally and the second over items
// found in the cloud.
void VaskoImpl::EmptyTrash(const torvy::ds::EmptyTrashRequest& request,
                           MutateItemCallback callback) {
  VASKO_REFUSE_MUTATION_IF_NOT_RUNNING("EmptyTrash");
  torvy::ds::QueryOptions first;
  first.set_local_only(true);
  std::shared_ptr<VaskoImpl> self = shared_from_this();
  // The second pass starts from the completion of the first, so the two do not overlap. It runs
  // even when the first failed, so a local error does not keep the cloud items from being deleted.
  EmptyTrashPass(
      request, first, [self, request, callback](const torvy::ds::MutateItemResponse& first_answer) {
        torvy::ds::QueryOptions second;
        second.set_cloud_only(true);
        self->EmptyTrashPass(
            request, second,
            [first_answer, callback](const torvy::ds::MutateItemResponse& second_answer) {
              // The first pass takes precedence when it failed. If it ended in SUCCESS and the
              // second in GENERIC_ERROR, the caller gets GENERIC_ERROR; if both failed, only the
              // first error is seen.
              callback(first_answer.status() != Status::SUCCESS ? first_answer : second_answer);
            });
      });
}

// Hands the given items to the engine as if they were the results of a query, and reports only
// whether the merge worked.
void VaskoImpl::MigrateItems(std::vector<std::unique_ptr<torvy::ds::Item>> items,
                             StatusCallback callback) {
  if (!IsRunning()) {
    LogNotRunning("MigrateItems");
    callback(Status::GENERIC_ERROR);
    return;
  }
  std::vector<torvy::ds::Item> list;
  list.reserve(items.size());
  for (std::unique_ptr<torvy::ds::Item>& item : items) {
    // Null entries are skipped without an error. The others are moved out of their pointers, so
    // the items are not copied.
    if (item != nullptr) list.push_back(std::move(*item));
  }
  // There is no query behind these items, hence the null first argument and the default
  // QueryCompanion. The merged list that comes back is dropped.
  sync_engine_->MergeQueryResults(
      nullptr, QueryCompanion(), std::move(list),
      [callback](Status status, std::vector<torvy::ds::Item>) { callback(status); });
}

// --- Content -----------------------------------------------------------------------------

void VaskoImpl::Open(int64_t stable_id, OpenCallback callback) {
  if (!IsRunning()) {
    LogNotRunning("Open");
    // A refusal passes a null handle. The content methods below test for one, so handing it on to
    // them yields an error and does not reach the engine.
    callback(Status::GENERIC_ERROR, nullptr);
    return;
  }
  sync_engine_->Open(stable_id, std::move(callback));
}

void VaskoImpl::GetThumbnail(int64_t stable_id, ContentCallback callback) {
  if (!IsRunning()) {
    LogNotRunning("GetThumbnail");
    callback(Status::GENERIC_ERROR, ByteBuffer());
    return;
  }
  sync_engine_->GetThumbnail(stable_id, std::move(callback));
}

void VaskoImpl::Precache(int64_t stable_id, StatusCallback callback) {
  if (!IsRunning()) {
    LogNotRunning("Precache");
    callback(Status::GENERIC_ERROR);
    return;
  }
  sync_engine_->Precache(stable_id, std::move(callback));
}

void VaskoImpl::Read(ContentHandle handle, int64_t offset, int64_t length,
                     ContentCallback callback) {
  // A null handle is refused in the same way as a core that is not running, so neither the log
  // line nor the GENERIC_ERROR tells the two apart.
  if (!IsRunning() || handle == nullptr) {
    LogNotRunning("Read");
    callback(Status::GENERIC_ERROR, ByteBuffer());
    return;
  }
  // Offset and length are passed on unchecked; any limits on the range are up to the engine.
  sync_engine_->Read(std::move(handle), offset, length, std::move(callback));
}

// The content operations that answer a status alone refuse alike.
#define VASKO_REFUSE_CONTENT_IF_NOT_RUNNING(operation) \
  do {                                                 \
    if (!IsRunning() || handle == nullptr) {           \
      LogNotRunning(operation);                        \
      callback(Status::GENERIC_ERROR);                 \
      return;                                          \
    }                                                  \
  } while (0)

void VaskoImpl::PrefetchForRead(ContentHandle handle, int64_t offset, int64_t length,
                                StatusCallback callback) {
  // The macro reads locals named handle and callback, so both parameters must keep these names and
  // the check must come before they are moved.
  VASKO_REFUSE_CONTENT_IF_NOT_RUNNING("PrefetchForRead");
  sync_engine_->PrefetchForRead(std::move(handle), offset, length, std::move(callback));
}

void VaskoImpl::Write(ContentHandle handle, int64_t offset, ByteBuffer data,
                      StatusCallback callback) {
  VASKO_REFUSE_CONTENT_IF_NOT_RUNNING("Write");
  // The buffer is moved along with the handle, so its bytes are not copied here.
  sync_engine_->Write(std::move(handle), offset, std::move(data), std::move(callback));
}

void VaskoImpl::Truncate(ContentHandle handle, int64_t size, StatusCallback callback) {
  VASKO_REFUSE_CONTENT_IF_NOT_RUNNING("Truncate");
  sync_engine_->Truncate(std::move(handle), size, std::move(callback));
}

void VaskoImpl::Flush(ContentHandle handle, StatusCallback callback) {
  VASKO_REFUSE_CONTENT_IF_NOT_RUNNING("Flush");
  sync_engine_->Flush(std::move(handle), std::move(callback));
}

void VaskoImpl::Close(ContentHandle handle, StatusCallback callback) {
  VASKO_REFUSE_CONTENT_IF_NOT_RUNNING("Close");
  // After a shutdown the check above refuses, so the close does not reach the engine and the
  // callback gets GENERIC_ERROR.
  sync_engine_->Close(std::move(handle), std::move(callback));
}

// --- Engine activity ---------------------------------------------------------------------

void VaskoImpl::GetState(GetStateCallback callback) {
  if (!IsRunning()) {
    LogNotRunning("GetState");
    // The state passed with a refusal is a default one and says nothing about the engine.
    callback(Status::GENERIC_ERROR, SyncEngineActivityState());
    return;
  }
  sync_engine_->GetState(std::move(callback));
}

int64_t VaskoImpl::GetContentSize(ContentHandle handle) {
  // Returns its answer directly, with no callback to carry a status, so -1 stands for a refusal; 0
  // could be a real size. Unlike the other content operations, it logs nothing.
  if (!IsRunning() || handle == nullptr) return -1;
  // The engine finds the open content by the item's stable id.
  torvy::ds::Item item;
  item.set_stable_id(handle->stable_id());
  return sync_engine_->GetContentSize(item);
}

// Runs a query against the local store alone. Remove also uses it to find its item under the FS
// schema.
void VaskoImpl::RunLocalFSQuery(const torvy::ds::TorvyFSQuery& query,
                                LocalFSQueryCallback callback) {
  if (!IsRunning()) {
    LogNotRunning("RunLocalFSQuery");
    callback(Status::GENERIC_ERROR, {});
    return;
  }
  // A query under another schema is reported as an assertion. This branch has no return or
  // callback of its own, unlike the check above it.
  if (!IsFsSchema()) {
    ReportAssertion(VASKO_TRACE_SITE("RunLocalFSQuery"),
                    "options_.schema_group() == options::SchemaGroup::FS");
  }
  local_store_->RunLocalFSQuery(query, [callback](Status status, std::shared_ptr<ItemList> items) {
    // The store may answer with a null list, which becomes an empty one here. Callers such as
    // Remove can therefore test items.empty() without a null check.
    callback(status, items != nullptr ? *items : ItemList());
  });
}

void VaskoImpl::SetCacheTypeForTest(CachedCorpusType cache_type, StatusCallback callback) {
  if (!IsRunning()) {
    LogNotRunning("SetCacheTypeForTest");
    callback(Status::GENERIC_ERROR);
    return;
  }
  local_store_->SetCacheType(cache_type, std::move(callback));
}

}  // namespace vasko

#undef VASKO_REFUSE_MUTATION_IF_NOT_RUNNING
#undef VASKO_REFUSE_WORKSPACE_IF_NOT_RUNNING
#undef VASKO_REFUSE_CONTENT_IF_NOT_RUNNING
