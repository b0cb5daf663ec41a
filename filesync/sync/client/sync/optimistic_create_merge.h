// UpdateChildren: after an item created on the device got its cloud id, re-points its
// children from the old (local) id to the new one, stores them again, appends one change
// per child stored, and clears the item's mark as a stable id that exists only on the
// device.
//
// Runs inside the merge flow's execution context on the engine thread; it waits three
// times for the store and returns INTERRUPTED at once when the context is interrupted.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_OPTIMISTIC_CREATE_MERGE_H_
#define FILESYNC_SYNC_CLIENT_SYNC_OPTIMISTIC_CREATE_MERGE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filesync/base/client/base/execution_context.h"
#include "filesync/proto/enum_names.h"
#include "filesync/sync/client/sync/local_store.h"
#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

Status UpdateChildren(int64_t stable_id, const std::string& old_id, const std::string& new_id,
                      std::vector<std::unique_ptr<torvy::ds::ItemChange>>* changes,
                      SyncLocalStore* store, ExecutionContext* context);

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_OPTIMISTIC_CREATE_MERGE_H_
