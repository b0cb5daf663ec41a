// The swap flow's entry and its result record, as the commit flow and the file dance
// manager call it: two items exchange their content (and, for the full swap, their
// identities), inside the caller's store transaction and private queue copy.
//
// The content-only swap (a content-swap update) exchanges the two items' content entries,
// dirty sizes and content dates, persists item 2 then item 1 and queues a content upload
// for each. The full swap (a file dance) also exchanges name, place, flags, checksum,
// size, dates, local title and handle state, so that the item with the cloud identity
// takes the new name, place and content; it records one change per item (item 2 first;
// item 1's names the pair) and queues each item's upload and update. A failed append of an
// update fails the swap, so the caller's transaction rolls back and no rename the cloud
// would never hear of is answered SUCCESS. Open content contexts change owners only after
// a successful swap. Items marked "do-not-upload" or "delete-item-on-startup" are swapped
// and persisted but queue nothing.
//
// Runs on the engine thread inside a task's cooperative execution context; every store
// call waits there and answers INTERRUPTED when the context is being shut down.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_SWAP_FLOW_H_
#define FILESYNC_SYNC_CLIENT_SYNC_SWAP_FLOW_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "filesync/sync/client/sync/operation_util.h"
#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

class ContentCache;
class ContentContextCache;
class ExecutionContext;
class MetricsDelegate;
class OperationQueue;
class SyncLocalStore;
class TaskContext;

// Owned by the caller; filled by the swap flow and the file dance manager.
struct SwapResult {
  // Written by the file dance manager only: the item a request is redirected to.
  int64_t partner_stable_id = 0;
  // One record per swapped item, the second item first.
  std::vector<std::unique_ptr<torvy::ds::ItemChange>> item_changes;
  // The item whose queued operations vanished when its update was merged (full swap only).
  int64_t dropped_stable_id = 0;
};

// Swaps the items of `stable_id_1` and `stable_id_2`: the full swap when `full`, else the
// content only. `thumbnails` is the thumbnails cache, keyed by stable id.
Status RunSwapFlow(int64_t stable_id_1, int64_t stable_id_2,
                   const AppendOrMergeOptions& append_settings, TaskContext* task_context,
                   MetricsDelegate* hooks, SyncLocalStore* local_store,
                   ContentCache* content_cache, ContentCache* thumbnails,
                   ContentContextCache* content_contexts, OperationQueue* queue,
                   SwapResult* result, bool full, ExecutionContext* context);

// The steps of the flow, for its tests and for the file dance.

// Gives an item without a content cache id a new one from the store's local counter and,
// when its entry has no revision, the item's head revision, id and file size.
Status EnsureContentEntry(torvy::ds::Item* item, SyncLocalStore* local_store,
                          ExecutionContext* context);

// The content-only branch over the two loaded items.
Status RunSwapContentOnly(const AppendOrMergeOptions& append_settings, TaskContext* task_context,
                          MetricsDelegate* hooks, SyncLocalStore* local_store,
                          ContentCache* content_cache, ContentCache* thumbnails,
                          OperationQueue* queue, torvy::ds::Item* item_1,
                          torvy::ds::Item* item_2, ExecutionContext* context);

// Replaces the item's queued, not yet started content uploads by one upload of its active
// content entry. SWAP_FLOW_ERROR when the stored entry does not parse.
Status MaybeAddContentUpload(const AppendOrMergeOptions& append_settings,
                             const torvy::ds::Item& item, ContentCache* content_cache,
                             OperationQueue* queue, TaskContext* task_context,
                             MetricsDelegate* hooks);

// Queues the update from `base_item` to `item` (with `item`'s stable id, etag and
// version); `dropped` tells whether the item's queued operations cancelled out. The
// append's status is the answer.
Status AppendSwapUpdateOperation(const AppendOrMergeOptions& append_settings,
                                 const torvy::ds::Item& item, const torvy::ds::Item& base_item,
                                 OperationQueue* queue, ContentCache* content_cache,
                                 TaskContext* task_context, MetricsDelegate* hooks,
                                 bool* dropped);

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_SWAP_FLOW_H_
