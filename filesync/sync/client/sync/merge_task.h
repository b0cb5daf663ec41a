// The merge task's steps that write its collected local items back to the store.
//
// LocalItemMap: while the merge task's second transaction applies cloud changes, it
// collects the local items it changed (an entry with an item: store it) and the items it
// wants deleted (an entry without one). `ProcessLocalItemMap` writes the map: the stored
// local-only properties join each item, the items are stored (TeamTorvy roots are left to
// the TeamTorvy root merge), then the empty entries' items are deleted.
//
// A refusal of one item (no local title, a title that exists or is invalid) must not roll
// back every merge for ever: the item is reported with its stable id and status and
// skipped, and a partial result made only of such refusals counts as success. A failure of
// the store itself, and INTERRUPTED, end the step with their status so that the
// transaction rolls back.
//
// Runs in the merge task's execution context on the engine thread, inside its open store
// transaction; each store call is awaited.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_MERGE_TASK_H_
#define FILESYNC_SYNC_CLIENT_SYNC_MERGE_TASK_H_

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "filesync/proto/enum_names.h"
#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

class ExecutionContext;
class MetricsDelegate;
class SyncLocalStore;

using LocalItemMap = std::unordered_map<int64_t, std::unique_ptr<torvy::ds::Item>>;

// True for the per-item refusals that are reported and skipped instead of failing a merge.
bool IsPerItemMergeRefusal(Status status);

// Writes `map` (its items are taken out) to `store`; `hooks` may be null.
Status ProcessLocalItemMap(LocalItemMap* map, SyncLocalStore* store, MetricsDelegate* hooks,
                           ExecutionContext* context);

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_MERGE_TASK_H_
