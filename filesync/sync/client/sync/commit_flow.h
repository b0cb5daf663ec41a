// The commit flow's identifier completion, its checks of an update against the stored
// item, and the two store helpers that the merge and revert flows call as well.
//
// `MergeIdsIntoRequest` gives every item id of a client mutation its stable id and every
// stable id its current item id, so that the rest of the flow sees both forms.
// `CheckCapabilitiesForUpdate` and `CheckUpdateRequest` refuse updates that the item's
// capabilities, its TeamTorvy or a new parent forbid, each with its status and one log
// line. `UpdateModificationTime` stamps parents with "local-content-modified-date";
// `DeleteItemFromStore` hands one delete to the store. `InsertLocalOperation` puts a
// committed change into the task's private copy of the operation queue.
//
// `CommitFlow` is the state of one run; its copy and delete paths write the change and end
// in `OnItemPersistedToStorage`, which queues the operation, registers the content-cache
// follow-ups as commit callbacks and fills the client's response.
//
// All run on the engine thread inside a task's cooperative execution context and wait
// there for the store; an interrupted context answers INTERRUPTED. Failed internal checks
// are reported to the MetricsDelegate (which may be null) and logged, and never stop the
// flow.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_COMMIT_FLOW_H_
#define FILESYNC_SYNC_CLIENT_SYNC_COMMIT_FLOW_H_

#include <memory>

#include "filesync/base/client/base/clock.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/proto/enum_names.h"
#include "filesync/sync/client/sync/local_store.h"
#include "filesync/sync/client/sync/operation_queue.h"
#include "filesync/sync/client/sync/operation_util.h"
#include "torvy/dataservice/proto/core_portable.pb.h"
#include "vasko/client/proto/vasko_proto_portable.pb.h"

namespace vasko {

class ContentCache;
class ContentContextCache;
class ExecutionContext;
class FileDanceCommitSide;
class ItemChangeBatch;
class MetricsDelegate;
class PlatformDelegate;
struct SwapResult;
class TaskContext;

// The state of one commit-flow run. The pointers are borrowed from the commit task and
// outlive the run; `hooks` may be null.
struct CommitFlow {
  options::InitializeOptions options;
  AppendOrMergeOptions append_settings;
  TaskContext* transaction_helper = nullptr;
  MetricsDelegate* hooks = nullptr;
  SyncLocalStore* local_store = nullptr;
  // Asked whether a new item may be uploaded; null answers yes.
  PlatformDelegate* platform = nullptr;
  ContentCache* content_cache = nullptr;
  // The thumbnails cache; only the content swap uses it.
  ContentCache* thumbnails = nullptr;
  ContentContextCache* content_contexts = nullptr;
  OperationQueue* queue = nullptr;
  // The file dance hook; null when the engine's file dance is off.
  FileDanceCommitSide* file_dance = nullptr;
  // The task transaction's change collector; the file dance's item changes go there.
  ItemChangeBatch* transaction = nullptr;
  // The operation being built; the queue receives a stripped copy of it.
  Operation local_operation;
  std::unique_ptr<MutateItemRequest> request;
  torvy::ds::MutateItemResponse* response = nullptr;
  // Set when an update of an absent item goes on as a local-only update.
  bool item_missing = false;
  // The wall clock of the parents' "local-content-modified-date".
  const Clock* clock = Clock::Real();
};

// Commits one client mutation inside the task's open transaction: completes the request's
// ids, reads its item (a local-only change of an absent item goes on with a placeholder),
// checks an update, lets the file dance redirect it, then runs the create, update, copy or
// delete path. A stable id of 0 or below is INVALID_ARGUMENT ("Missing stable id on
// request."); a request of another type is COMMIT_FLOW_ERROR. The request is consumed.
// `file_dance` is null when the engine's file dance is off; `hooks` may be null.
Status RunCommitFlow(const options::InitializeOptions& options,
                     std::unique_ptr<MutateItemRequest> request,
                     const AppendOrMergeOptions& append_settings, TaskContext* task_context,
                     MetricsDelegate* hooks, ItemChangeBatch* transaction,
                     SyncLocalStore* local_store, PlatformDelegate* platform,
                     ContentCache* content_cache, ContentContextCache* content_contexts,
                     ContentCache* thumbnails, FileDanceCommitSide* file_dance,
                     OperationQueue* queue, torvy::ds::MutateItemResponse* response,
                     ExecutionContext* context, const Clock* clock = Clock::Real());

// Completes the request's ids through the store's stable-id map (`MergeStableIds`, which
// gives unknown item ids new stable ids) and its item-id lookup (`GetItemIds`). Fields 2
// and 15 get their stable ids (39, 46) when they lack them, parents in fields 9, 10 and 11
// are appended to 41, 42 and 43; then the item ids of 2, 15, 9, 10 and 11 are replaced by
// the store's current ones. A stable id without an item id yields "". A failed store call
// ends it with that status; the request is then partly completed.
Status MergeIdsIntoRequest(SyncLocalStore* store, MutateItemRequest* request,
                           MetricsDelegate* hooks, ExecutionContext* context);

// PERMISSION_DENIED when a present-and-false capability of `item` forbids the update
// (trash, title; for a TeamTorvy root: rename and the four restriction changes).
Status CheckCapabilitiesForUpdate(const MutateItemRequest& request, const torvy::ds::Item& item);

// Checks each parent to add (field 42) that exists locally: moving a cloud folder or an
// unowned item without capability 20 into a TeamTorvy, and parents that take no
// children, are refused. A store failure other than UNAVAILABLE_RESOURCE is passed on.
Status CheckUpdateRequest(SyncLocalStore* store, const MutateItemRequest& request,
                          const torvy::ds::Item& item, ExecutionContext* context);

// Sets "local-content-modified-date" to the current time on every parent that still
// exists; SUCCESS also for an empty set.
Status UpdateModificationTime(const StableIdSet& parent_stable_ids, SyncLocalStore* store,
                              ExecutionContext* context, const Clock* clock = Clock::Real());

// Deletes the request's item from the store, notifying listeners when `notify` is set.
Status DeleteItemFromStore(SyncLocalStore* store, std::unique_ptr<MutateItemRequest> request,
                           bool notify, ExecutionContext* context);

// Queues a committed local change. Refused with COMMIT_OPERATION_VALIDATION_ERROR (queue
// untouched) when the item's delete is already queued, or when a create or copy meets
// queued operations of its stable id. Otherwise a copy stripped of item ids and local-only
// properties goes to `AppendOrMergeOperation`, whose status is the answer; `dropped`
// tells whether the item's queued operations cancelled out. `operation` keeps its items.
Status InsertLocalOperation(const AppendOrMergeOptions& settings, const Operation& operation,
                            OperationQueue* queue, ContentCache* content_cache,
                            TaskContext* task_context, MetricsDelegate* hooks, bool* dropped);

// Creates the request's item as a new local item: stable id N from the local counter
// (advanced by 2), item id "local-N", content entry N-1 (created empty), the do-not-upload
// bit, the TeamTorvy of a single parent; persisted, marked local, a new folder listed as
// empty, the parents stamped, then queued.
Status ProcessCreateRequest(CommitFlow* flow, ExecutionContext* context);

// Copies `source` (the item the request's field 46 names) as a new local item: stable id
// from the local counter, item id "local-N", persisted and marked local, then queued.
Status ProcessCopyRequest(CommitFlow* flow, const torvy::ds::Item& source,
                          ExecutionContext* context);

// Deletes `item` from the store (a TeamTorvy root's delete says so), stamps its parents'
// modification time (a failure there is logged, only INTERRUPTED fails the delete) and
// queues the delete. PERMISSION_DENIED, without a write, when the item cannot be deleted.
Status ProcessDeleteRequest(CommitFlow* flow, const torvy::ds::Item& item,
                            ExecutionContext* context);

// The common ending of every request path, after the local write. `item` is the persisted
// item, null for a delete. A do-not-upload item and a local-only update queue nothing (a
// local-only update hands "crtime" and "local-content-modified-date" to the item's queued
// create); everything else goes through `InsertLocalOperation`. Pins, unpins and the open
// content context's time are commit callbacks. Fills the response on SUCCESS.
Status OnItemPersistedToStorage(CommitFlow* flow, const torvy::ds::Item* item,
                                ExecutionContext* context);

// Applies an update to `stored` (the item as the store holds it, or the placeholder of a
// missing item): rename, trash, moves (the removed parents must allow it; the item takes
// the TeamTorvy of the parent it moves into, and a TeamTorvy move takes one parent only),
// properties and local-only properties. The do-not-upload state of the item and its
// descendants follows the new place and title: leaving it queues their creates, entering
// it is allowed only while the item's create still waits in the queue. A content swap
// (field 55) runs the swap flow alone and queues no update. Persisted, the parents
// stamped unless local-only, then queued.
Status ProcessUpdateRequest(CommitFlow* flow, const torvy::ds::Item& stored,
                            ExecutionContext* context);

// The flow's persist: tells the hooks `site`, persists `item` with `options` and replaces
// it by the stored item handed back; ITEM_WITHOUT_LOCAL_TITLE_ERROR is reported.
Status PersistFlowItem(CommitFlow* flow, const TraceSite& site, torvy::ds::Item* item,
                       ExecutionContext* context, const PersistItemsOptions& options);

// Moves the file dance's change records, in order, into the transaction's batch, where
// they are reported when it commits; without a batch this is reported as an assertion.
void MoveChangesIntoTransaction(CommitFlow* flow, SwapResult* result);

// When the file dance's swap cancelled an item's queued operations (the swap trashed an
// item whose create was not sent yet, and its update merged into that create), keeps the
// item as a trashed local item that is never uploaded and is removed at the next start,
// as ProcessItemDeletedFromOperationQueue does, in its change record in `result` too.
Status MarkItemDroppedBySwap(CommitFlow* flow, SwapResult* result, ExecutionContext* context);

// Replaces the item's parent stable ids by those of its parent item ids, in order.
Status FillParentStableIds(CommitFlow* flow, torvy::ds::Item* item, ExecutionContext* context);

// Keeps an item whose queued operations cancelled out visible as a trashed local item
// that is never uploaded and is removed at the next start; answers the persist status.
Status ProcessItemDeletedFromOperationQueue(CommitFlow* flow, torvy::ds::Item* item,
                                            ExecutionContext* context);

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_COMMIT_FLOW_H_
