// CloseTaskImpl ("CloseTask"): ends one client handle of a content context. It flushes
// writes accepted but not yet flushed; when the handle was the context's last reference it
// removes the "dirty-handle" marker, turns a completed prefetch into an inactive content
// entry of the item (releasing entries of other revisions) or drops a partial one, stamps
// the parent folders after content was modified through a read context, and closes the
// cache streams and marks the context closed. The write stream is closed before the
// marker goes, and a failed close of it leaves the marker. After a lost write (a failed
// write task, or a flush of this close that was not committed) the last close answers
// that failure and drops the entry, which holds no whole version. The result carries
// whether the content was modified (the engine then asks for a push).
//
// Engine thread only; the body runs in an execution context of the pool.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_CLOSE_TASK_H_
#define FILESYNC_SYNC_CLIENT_SYNC_CLOSE_TASK_H_

#include <memory>

#include "filesync/base/client/base/clock.h"
#include "filesync/sync/client/sync/content_context_impl.h"
#include "filesync/sync/client/sync/sync_engine_task.h"
#include "filesync/sync/client/sync/task_environment.h"
#include "torvy/dataservice/proto/core_portable.pb.h"
#include "vasko/client/proto/vasko_proto_portable.pb.h"

namespace vasko {

class ExecutionContext;
class ItemChangeBatch;
class TaskContext;

class CloseTaskImpl : public SyncEngineTask {
 public:
  CloseTaskImpl(std::shared_ptr<ContentContextImpl> context, const TaskEnvironment& environment,
                const Clock* clock = Clock::Real());
  CloseTaskImpl(const CloseTaskImpl&) = delete;
  CloseTaskImpl& operator=(const CloseTaskImpl&) = delete;

  void Run(TaskCompletion done) override;
  const TaskKey& GetTaskKey() const override { return key_; }
  // Beside tasks of other entries, and beside those of its own while it is not the last
  // close.
  bool CanRunAlongside(const SyncEngineTask& other) const override;
  std::shared_ptr<ContentContextImpl> GetContentContext() const override { return context_; }

 private:
  Status CloseStreams(ExecutionContext* execution);
  // After a lost write, once the streams are closed: removes the item's "dirty-handle",
  // "lost-write" and local size and the entry's queued uploads in one transaction, then
  // the entry from the cache, so that the next read fetches the cloud revision again.
  Status DropLostEntry(ExecutionContext* execution);
  Status UpdateMetadata(TaskContext* task_context, ItemChangeBatch* transaction,
                        ExecutionContext* execution);
  // A completed prefetch: files the context's entry among the item's inactive entries,
  // drops the entries of other revisions and copies the item's local properties into
  // `request`.
  void UpdateContentEntries(torvy::ds::Item* item, MutateItemRequest* request);

  const TaskKey key_;
  const std::shared_ptr<ContentContextImpl> context_;
  const TaskEnvironment environment_;
  const Clock* const clock_;
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_CLOSE_TASK_H_
