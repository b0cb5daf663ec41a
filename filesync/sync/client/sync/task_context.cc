/*
 * Opens, ends and abandons a flow's single store transaction, turning the store's asynchronous
 * begin into a call that waits through the execution context. A begin parks the transaction in a
 * member; commit, rollback or abandonment releases it and runs the callback list that fits the
 * outcome. RunInTransaction chains these steps and passes INTERRUPTED straight out, leaving an
 * open transaction to AbandonTransaction.
 */
#include "filesync/sync/client/sync/task_context.h"

#include <cstdlib>
#include <utility>

#include "filesync/base/client/base/logger.h"

namespace vasko {
namespace {

// A misuse of the context by its flow: stop, as for any broken invariant.
[[noreturn]] void DieOnMisuse(const char* what) {
  VASKO_LOG_ERROR("Check failed: %s", what);
  std::abort();
}

void RunAll(const std::vector<std::function<void()>>& callbacks) {
  for (const std::function<void()>& callback : callbacks) {
    if (callback) callback();
  }
}

}  // namespace

Status TaskContext::AwaitBegin(ItemChangeBatch* batch, ExecutionContext* context) {
  // The weak handle expires with the TaskContext, so a late answer can test it before touching a
  // member through this.
  std::weak_ptr<bool> alive = alive_;
  return Await(context, [this, alive, batch](std::function<void(Status)> done) {
    store_->BeginTransaction(
        batch, [this, alive, done](Status status,
                                   std::unique_ptr<SyncLocalStore::Transaction> transaction) {
          if (alive.expired()) {
            // The flow was interrupted while it waited and is gone: end what it asked for.
            if (transaction != nullptr) transaction->RollbackWithoutWaiting();
            return;
          }
          // Stored before done is called, because done may resume the flow, which expects to find
          // the transaction open.
          transaction_ = std::move(transaction);
          done(status);
        });
  });
}

Status TaskContext::BeginTransaction(ItemChangeBatch* batch, ExecutionContext* context) {
  if (transaction_ != nullptr) DieOnMisuse("no transaction is open when beginning one");
  return AwaitBegin(batch, context);
}

Status TaskContext::CommitTransaction(ExecutionContext* context) {
  if (transaction_ == nullptr) DieOnMisuse("a transaction is open when committing");
  const Status status = transaction_->Commit(context);
  // The transaction and both callback lists stay in place here, so AbandonTransaction can still
  // roll back.
  if (status == Status::INTERRUPTED) return status;
  // Moved out first, so that a callback registering another adds it to the emptied member list,
  // for the next transaction, and not to the list being walked.
  std::vector<std::function<void()>> commits = std::move(commit_callbacks_);
  std::vector<std::function<void()>> rollbacks = std::move(rollback_callbacks_);
  commit_callbacks_.clear();
  rollback_callbacks_.clear();
  RunAll(status == Status::SUCCESS ? commits : rollbacks);
  // Released only after the callbacks, so has_transaction is still true while they run.
  transaction_.reset();
  return status;
}

Status TaskContext::RollbackTransaction(ExecutionContext* context) {
  if (transaction_ == nullptr) DieOnMisuse("a transaction is open when rolling back");
  const Status status = transaction_->Rollback(context);
  if (status == Status::INTERRUPTED) return status;
  commit_callbacks_.clear();
  std::vector<std::function<void()>> rollbacks = std::move(rollback_callbacks_);
  rollback_callbacks_.clear();
  RunAll(rollbacks);
  transaction_.reset();
  return status;
}

void TaskContext::AbandonTransaction() {
  if (transaction_ == nullptr) return;
  transaction_->RollbackWithoutWaiting();
  transaction_.reset();
  commit_callbacks_.clear();
  std::vector<std::function<void()>> rollbacks = std::move(rollback_callbacks_);
  rollback_callbacks_.clear();
  RunAll(rollbacks);
}

Status TaskContext::FinishTransaction(Status flow_status, ExecutionContext* context) {
  if (flow_status == Status::INTERRUPTED) return Status::INTERRUPTED;
  if (transaction_ == nullptr) return flow_status;
  if (flow_status == Status::SUCCESS) return CommitTransaction(context);
  // Any other rollback failure is dropped: if the flow answers SYNC_ENGINE_ERROR, the caller sees
  // SYNC_ENGINE_ERROR however the rollback ended.
  if (RollbackTransaction(context) == Status::INTERRUPTED) return Status::INTERRUPTED;
  return flow_status;
}

Status TaskContext::RunInTransaction(ItemChangeBatch* batch, ExecutionContext* context,
                                     const Flow& flow) {
  if (transaction_ != nullptr) DieOnMisuse("no transaction is open when running one");
  const Status begun = AwaitBegin(batch, context);
  if (begun != Status::SUCCESS) return begun;
  return FinishTransaction(flow(context), context);
}

}  // namespace vasko
