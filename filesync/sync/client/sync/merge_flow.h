// The merge flow: folds one cloud change into the local mirror. A cloud deletion erases
// the item's queued operations (a content update stays) and deletes the item locally; a
// cloud version is merged with the item's queued operations, each rewritten against the
// new version (a create takes it as its result, a removal takes it as its base and keeps
// the cloud version out, an update re-applies the user's change on top of it, a content
// update is left alone), and the result is stored with one change notification in the
// running store transaction. The change of an optimistic create first moves the item's
// children to the cloud id.
//
// Runs in the merge task's execution context on the engine thread, inside the store
// transaction the task opened; each store call suspends it. It neither commits nor rolls
// back.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_MERGE_FLOW_H_
#define FILESYNC_SYNC_CLIENT_SYNC_MERGE_FLOW_H_

#include <cstdint>
#include <memory>

#include "filesync/sync/client/sync/operation_queue.h"
#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

class ExecutionContext;
class ItemChangeBatch;
class MetricsDelegate;
class SyncLocalStore;

// True when the change has an item and names it by another id than the item's own: its
// TeamTorvy id against the item's when the change has no item id, else its item id
// against the item's id.
bool IsOptimisticCreateChange(const torvy::ds::ItemChange& change);

// Applies `change` to the queue and the store; notifications go to `transaction`.
// `hooks` may be null.
Status RunMergeFlow(std::unique_ptr<torvy::ds::ItemChange> change, OperationQueue* queue,
                    ItemChangeBatch* transaction, SyncLocalStore* store, MetricsDelegate* hooks,
                    ExecutionContext* context);

// Applies a cloud deletion of the item `stable_id` that the store holds: its queued
// operations leave `queue` (a content update stays, reported: the merge task holds such a
// deletion back) and the item leaves the store. The revert flow calls it too, for a
// deletion held back until the item's queued operations were settled.
Status ApplyCloudDeletion(int64_t stable_id, OperationQueue* queue, SyncLocalStore* store,
                          MetricsDelegate* hooks, ExecutionContext* context);

// Rewrites the item's queued operations against `cloud_item` and gives the item as the
// user now sees it in `merged` (left empty while a removal is queued).
Status MergeCloudItem(torvy::ds::Item cloud_item, OperationQueue* queue, SyncLocalStore* store,
                      torvy::ds::Item* merged, MetricsDelegate* hooks, ExecutionContext* context);

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_MERGE_FLOW_H_
