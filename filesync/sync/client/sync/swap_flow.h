// The swap flow's entry and its result record, as the commit flow and the file dance
// manager call it: two items exchange their content (and, for the full swap, their
// identities), inside the caller's store transaction and private queue copy.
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

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_SWAP_FLOW_H_
