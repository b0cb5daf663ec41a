// The functions that engine flows (commit, merge, push, revert, swap, write content) use
// around the OperationQueue: stripping cloud ids from an operation before it enters the
// queue and filling them back in from stable ids before it is sent; validating a queued
// operation and turning it into a `vasko.MutateItemRequest`; finding the item state an
// operation was made against; erasing an operation with its content-cache mark; and
// `AppendOrMergeOperation`, which appends a new local change or folds it into a change
// that is still queued.
//
// All run on the engine thread, inside the task that owns the queue. After any failure
// of `AppendOrMergeOperation` the caller drops the queue without persisting it.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_OPERATION_UTIL_H_
#define FILESYNC_SYNC_CLIENT_SYNC_OPERATION_UTIL_H_

#include <cstdint>

#include "filesync/base/client/base/clock.h"
#include "filesync/proto/enum_names.h"
#include "filesync/sync/client/sync/operation_queue.h"
#include "vasko/client/proto/vasko_proto_portable.pb.h"

namespace vasko {

class ContentCache;
class ExecutionContext;
class MetricsDelegate;
class SyncLocalStore;
class TaskContext;

struct AppendOrMergeOptions {
  // How long after its create a trashed item may still be dropped from the queue.
  int64_t create_trash_window_ms = 0;
  // Choose the merge candidate as if the item's parents had not changed.
  bool ignore_parent_changes = false;
  // The commit flow persists a created or updated item with local titles assigned (the
  // first persist flag); clear in the commit task.
  bool persist_assigns_local_titles = false;
  // The wall clock of `enqueue_time_ms`.
  const Clock* clock = Clock::Real();
};

// All settings zero, with operations stamped on `clock`: the queue compares the enqueue
// times it writes with times read on the engine's clock, so every writer uses that one.
inline AppendOrMergeOptions StampedOn(const Clock* clock) {
  AppendOrMergeOptions options;
  options.clock = clock;
  return options;
}

// Removes local-only properties, item ids, parent item ids and team torvy ids from the
// operation's items, and its own item id and source item id.
void ClearItemIdsFromOperation(Operation* operation);

// Fills the cloud ids back in from the stable ids (items, parents, team torvys, the
// operation's own and its source's), waiting in `context` for the store's answer. A
// missing id is ITEM_ID_LOOKUP_ERROR; on any failure the operation is left unchanged.
Status MergeItemIdsIntoOperation(SyncLocalStore* view, Operation* operation,
                                 ExecutionContext* context);

// OPERATION_VALIDATION_ERROR with the first failing check's message, else SUCCESS.
Status ValidateOperation(const Operation& operation, MetricsDelegate* metrics);

// Validates the operation and writes the request that sends it; the request is left
// unchanged when validation fails.
Status FillMutateRequestFromOperation(const Operation& operation, MetricsDelegate* metrics,
                                      MutateItemRequest* request);

// The item state `operation` was made against: the final item of the latest earlier
// non-content operation of the item, else `fallback` (the cloud's version).
void GetBaseItemForOperation(const Operation& operation, const torvy::ds::Item& fallback,
                             const OperationQueue& queue, torvy::ds::Item* result);

bool HasQueuedContentUpload(int64_t stable_id, int64_t content_entry_id,
                            const OperationQueue& queue);

// Erases the operation; a content upload's entry loses its dirty mark once the task's
// transaction commits.
void EraseOperation(OperationQueue::Iterator position, OperationQueue* queue,
                    ContentCache* content_cache, TaskContext* task_context);

// A folder operation one of whose successors moves an item into that folder.
bool IsFolderParentOfSuccessor(const Operation& operation, OperationQueue* queue);

// Appends `operation` or merges it into the item's queued change. `item_removed`, when
// given, becomes true when a create and its trash cancelled out and the item left the
// queue.
Status AppendOrMergeOperation(const AppendOrMergeOptions& options, Operation operation,
                              OperationQueue* queue, ContentCache* content_cache,
                              TaskContext* task_context, MetricsDelegate* metrics,
                              bool* item_removed);

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_OPERATION_UTIL_H_
