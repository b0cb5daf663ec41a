// CommitTaskImpl: the sync-engine task ("CommitTask") that applies one client mutation to
// the local store. It opens one local-store transaction, takes a private copy of the
// operation queue, runs the commit flow inside the transaction, saves the queue and
// commits; then it hands its done callback a CloudResult with the status and, on SUCCESS,
// the flow's MutateItemResponse. The answer reflects the local commit only: the queued
// operation reaches the cloud later, through the push task.
//
// Everything the flow writes lands in the one transaction, together with the queue, or
// nothing does. Content-cache pins, unpins, entry removals and content-context updates are
// commit callbacks and run only after the commit. A failed commit tells the engine's
// MetricsDelegate (`OnCommitTaskFailed`) and its result carries no response.
//
// The engine builds one task per valid request (SyncEngineImpl::ProcessMutateRequest) and
// its task manager runs it once. It owns no thread: `Run` starts the body on a context of
// the engine's pool on the engine thread and returns at once; the body waits there for the
// store. The environment's objects must outlive the task.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_COMMIT_TASK_H_
#define FILESYNC_SYNC_CLIENT_SYNC_COMMIT_TASK_H_

#include <cstdint>
#include <memory>

#include "filesync/base/client/base/clock.h"
#include "filesync/sync/client/sync/item_change_batch.h"
#include "filesync/sync/client/sync/operation_util.h"
#include "filesync/sync/client/sync/sync_engine_task.h"
#include "filesync/sync/client/sync/task_context.h"
#include "filesync/sync/client/sync/task_environment.h"
#include "filesync/sync/client/sync/task_key.h"
#include "torvy/dataservice/proto/core_portable.pb.h"
#include "vasko/client/proto/vasko_proto_portable.pb.h"

namespace vasko {

class FileDanceCommitSide;

// The commit task's append settings from its three 64-bit arguments: the create-to-trash
// window, the ignore-parent-changes switch and the persist flag (nonzero sets them).
AppendOrMergeOptions CommitAppendSettings(int64_t first, int64_t second, int64_t third,
                                          const Clock* clock = Clock::Real());

class CommitTaskImpl : public SyncEngineTask {
 public:
  // Copies the options out of `environment`; `file_dance` is null when the engine's file
  // dance is off. `clock` stamps modification times (tests pass a FakeClock).
  CommitTaskImpl(TaskKey key, const AppendOrMergeOptions& append_settings,
                 const TaskEnvironment& environment, FileDanceCommitSide* file_dance,
                 std::unique_ptr<MutateItemRequest> request, const Clock* clock = Clock::Real());
  CommitTaskImpl(const CommitTaskImpl&) = delete;
  CommitTaskImpl& operator=(const CommitTaskImpl&) = delete;

  void Run(TaskCompletion done) override;
  const TaskKey& GetTaskKey() const override { return key_; }

  // The body inside the open transaction: loads the private queue, runs the flow (traced
  // as "CommitFlow" when the tracer records), removes a trashed item's content entry after
  // the commit, and saves the queue. Consumes the request.
  Status RunInternal(ItemChangeBatch* transaction, torvy::ds::MutateItemResponse* response,
                     ExecutionContext* context);

 private:
  const TaskKey key_;
  const AppendOrMergeOptions append_settings_;
  const TaskEnvironment environment_;
  FileDanceCommitSide* const file_dance_;
  std::unique_ptr<MutateItemRequest> request_;
  const Clock* const clock_;
  TaskContext task_context_;
  // The transaction's change collector; it outlives the body's frame, since the store
  // keeps a pointer to it while the transaction is open.
  ItemChangeBatch transaction_;
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_COMMIT_TASK_H_
