// The revert flow: settles the operations of the persistent queue that the cloud refused
// (state FAILED), inside the merge task's first store transaction. Each refused operation
// is either transformed into something the cloud can accept (a refused create or copy
// moves into the user's root folder and is queued again; the dirty content of a refused
// upload becomes the content of a new item beside the old one, or in the root folder) or
// reverted together with every queued operation that depends on it: a metadata change is
// undone by restoring the item as it was, a create by deleting the item locally, and a
// content upload's dirty content is saved in the lost-and-found directory first (when
// one is configured). While that copy fails (reported to the hooks), the upload and what
// it depends on stay refused in the queue, holding the cache entry, for the next merge;
// only the bytes of a re-homed upload, still queued in the new item, are let go without
// a copy. A queued deletion of an item the cloud holds is not undone with
// them: it stays queued, the item stays deleted locally, and what the deletion would
// restore becomes the item as the revert left it. One `OperationModificationEvent` per
// settled operation reaches the activity tracker once the caller's transaction commits.
//
// The flow neither commits nor rolls back; a failure makes the caller roll its
// transaction back (lost-and-found files stay). Runs on the engine thread in `context`;
// every store and cache call suspends it, and the lost-and-found file work runs on the
// "Blocking Disk IO" executor.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_REVERT_FLOW_H_
#define FILESYNC_SYNC_CLIENT_SYNC_REVERT_FLOW_H_

#include <vector>

#include "filesync/base/client/base/clock.h"
#include "filesync/proto/enum_names.h"
#include "filesync/sync/client/sync/operation_queue.h"
#include "vasko/client/proto/options_proto_portable.pb.h"

namespace vasko {

class ContentCache;
class ContentContextCache;
class DiskIoExecutorHolder;
class ExecutionContext;
class Executor;
class MetricsDelegate;
class SyncEngineActivityTracker;
class SyncLocalStore;
class TaskContext;

// All pointers are borrowed; `hooks` and `tracker` may be null. `clock` stamps the
// lost-and-found names and what the commit flow writes.
Status RunRevertFlow(const options::InitializeOptions& options, SyncLocalStore* local_store,
                     DiskIoExecutorHolder* disk_executor, Executor* engine_executor,
                     SyncEngineActivityTracker* tracker, MetricsDelegate* hooks,
                     ContentCache* content_cache, ContentContextCache* content_contexts,
                     ContentCache* thumbnails, TaskContext* task_context,
                     ExecutionContext* context, const Clock* clock = Clock::Real());

// What the flow does with a refused operation, first matching rule: revert after more
// than 3 failures, a failure not from the cloud, or a status other than
// UNAVAILABLE_RESOURCE, PERMISSION_DENIED and TT_FILE_LIMIT_EXCEEDED; re-home a content
// upload; revert a metadata update or deletion, and the create of a TeamTorvy root;
// move any other create or copy into the root folder.
enum class RefusedOperationRemedy { kRevert, kRehomeContent, kMoveToRoot };
RefusedOperationRemedy ChooseRefusedOperationRemedy(const Operation& operation);

// True when `item` has a title, a MIME type and a parent id; otherwise logs which one is
// missing and reports an assertion to `hooks` (may be null).
bool ValidateItemForRevert(const torvy::ds::Item& item, MetricsDelegate* hooks);

// The operations a revert of `failed` takes along: `failed` first, then every operation
// reachable over successor links (never through a PROCESSING one), each once, ordered so
// that every operation comes before the operations that depend on it. Reverting from the
// back therefore settles every dependant before what it depends on, `failed` last.
std::vector<OperationQueue::Iterator> GetOperationsInPostOrder(OperationQueue* queue,
                                                               OperationQueue::Iterator failed,
                                                               MetricsDelegate* hooks);

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_REVERT_FLOW_H_
