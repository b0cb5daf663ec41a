#include "filesync/sync/client/sync/revert_flow.h"

#include <memory>
#include <utility>

#include "filesync/sync/client/sync/operation_queue.h"

namespace vasko {

Status RunRevertFlow(const options::InitializeOptions& /*options*/, SyncLocalStore* local_store,
                     DiskIoExecutorHolder* /*disk_executor*/, Executor* /*engine_executor*/,
                     SyncEngineActivityTracker* tracker, MetricsDelegate* hooks,
                     ContentCache* /*content_cache*/, ContentContextCache* /*content_contexts*/,
                     ContentCache* /*thumbnails*/, TaskContext* /*task_context*/,
                     ExecutionContext* context) {
  std::unique_ptr<OperationQueue> queue;
  const Status loaded = TakeOperationQueue(local_store, tracker, hooks, context, &queue);
  if (loaded != Status::SUCCESS) return loaded;
  for (auto it = queue->begin(); it != queue->end(); ++it) {
    // Dropping the queue unsaved leaves the stored rows as they are; the next load
    // rereads them.
    if (it->state() == Operation::FAILED) return Status::UNSUPPORTED;
  }
  return CommitOperationQueue(std::move(queue), local_store, context);
}

}  // namespace vasko
