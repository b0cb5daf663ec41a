// TaskContext: a task flow's handle on one local-store transaction at a time. A flow
// running in an execution context opens a transaction of the SyncLocalStore through it,
// waits for it without blocking the thread, ends it, and registers work that must run
// only after the transaction commits, or only after it is rolled back or fails to commit.
//
// Every waiting operation returns INTERRUPTED, changing nothing, when the context is
// interrupted (engine shutdown) before the answer arrives. Beginning while a transaction
// is open, or committing or rolling back with none open, is a programming error that
// stops the process. Callbacks registered while no transaction is open belong to the
// next one; the commit callbacks must not begin a transaction on the same context.
//
// Owned by one task and used by one flow at a time, on the engine thread. A begin that
// answers after the TaskContext is gone does not touch it.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_TASK_CONTEXT_H_
#define FILESYNC_SYNC_CLIENT_SYNC_TASK_CONTEXT_H_

#include <functional>
#include <memory>
#include <vector>

#include "filesync/base/client/base/execution_context.h"
#include "filesync/proto/enum_names.h"
#include "filesync/sync/client/sync/item_change_batch.h"
#include "filesync/sync/client/sync/local_store.h"

namespace vasko {

class TaskContext {
 public:
  using Flow = std::function<Status(ExecutionContext*)>;

  explicit TaskContext(SyncLocalStore* store) : store_(store) {}
  TaskContext(const TaskContext&) = delete;
  TaskContext& operator=(const TaskContext&) = delete;

  // Opens a transaction whose item changes go to `batch`; on SUCCESS the context holds it.
  Status BeginTransaction(ItemChangeBatch* batch, ExecutionContext* context);
  // On SUCCESS runs the commit callbacks, on another status (other than INTERRUPTED)
  // the rollback callbacks; the other list is dropped uncalled.
  Status CommitTransaction(ExecutionContext* context);
  // Runs the rollback callbacks and drops the commit callbacks.
  Status RollbackTransaction(ExecutionContext* context);
  // Commits after a SUCCESS flow, else rolls back and answers the flow's own status.
  Status FinishTransaction(Status flow_status, ExecutionContext* context);
  // Begins, runs `flow`, and finishes by the flow's status.
  Status RunInTransaction(ItemChangeBatch* batch, ExecutionContext* context, const Flow& flow);

  void AddCommitCallback(std::function<void()> callback) {
    commit_callbacks_.push_back(std::move(callback));
  }
  void AddRollbackCallback(std::function<void()> callback) {
    rollback_callbacks_.push_back(std::move(callback));
  }

  // Ends an open transaction for a flow that unwinds with INTERRUPTED and will not come
  // back to it (its TaskContext goes with the flow): rolls back without waiting and runs
  // the rollback callbacks. Nothing when no transaction is open.
  void AbandonTransaction();

  bool has_transaction() const { return transaction_ != nullptr; }

 private:
  Status AwaitBegin(ItemChangeBatch* batch, ExecutionContext* context);

  SyncLocalStore* const store_;
  std::vector<std::function<void()>> commit_callbacks_;
  std::vector<std::function<void()>> rollback_callbacks_;
  std::unique_ptr<SyncLocalStore::Transaction> transaction_;
  const std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_TASK_CONTEXT_H_
