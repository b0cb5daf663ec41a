// The revert flow: settles the operations of the persistent queue that the cloud refused
// (state FAILED) inside the merge task's first store transaction. It neither commits nor
// rolls back; a failure makes the caller roll its transaction back.
//
// This body is interim: it does not yet transform or revert refused operations. When the
// queue holds a FAILED operation it answers UNSUPPORTED and writes nothing, so the merge
// rolls back and the refused operation stays queued for the full flow; it never skips one.
// Otherwise it saves the queue (handing it back to the store for the next task) and
// answers the save's status.
//
// Runs on the engine thread in `context`; every store call suspends it.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_REVERT_FLOW_H_
#define FILESYNC_SYNC_CLIENT_SYNC_REVERT_FLOW_H_

#include "filesync/proto/enum_names.h"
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

// All pointers are borrowed; `hooks` and `tracker` may be null.
Status RunRevertFlow(const options::InitializeOptions& options, SyncLocalStore* local_store,
                     DiskIoExecutorHolder* disk_executor, Executor* engine_executor,
                     SyncEngineActivityTracker* tracker, MetricsDelegate* hooks,
                     ContentCache* content_cache, ContentContextCache* content_contexts,
                     ContentCache* thumbnails, TaskContext* task_context,
                     ExecutionContext* context);

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_REVERT_FLOW_H_
