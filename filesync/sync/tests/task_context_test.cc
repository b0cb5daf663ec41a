/*
 * Runs TaskContext inside pool tasks and checks what a commit, a rollback or an interruption does
 * to the stored items, the change batch and the registered callbacks. The flows write through
 * PersistIn and keep their results in locals, which the test reads once the task has ended.
 * Delivered responses land in the delegate, and callbacks leave their names in calls_. The
 * counting_ member tells how often the store was asked.
 */
#include "filesync/sync/client/sync/task_context.h"

#include <memory>
#include <string>
#include <vector>

#include "filesync/store/tests/fault_injecting_vfs.h"
#include "filesync/sync/testing/sync_store_fixture.h"

namespace vasko {
namespace {

using testing::FaultInjectingVfs;
using testing::RecordingEngineDelegate;

// TaskContext over a real SyncLocalStore on a SQLite file in a temporary directory.
class TaskContextTest : public testing::SyncStoreFixture {
 protected:
  // Persists one item with notifications, waiting in `context`.
  Status PersistIn(ExecutionContext* context, int64_t stable_id) {
    PersistItemsOptions notify;
    // Asks for change notifications, so that a commit has something to deliver and an empty
    // delegate after a rollback means that the batch was dropped.
    notify.notify = true;
    std::vector<torvy::ds::Item> items = {MakeItem(stable_id, "a", {root_stable_id_})};
    return Await(context, [&](std::function<void(Status)> done) {
      sync_->PersistItems(std::move(items), notify, VASKO_TRACE_SITE("PersistIn"),
                          [done](Status status, std::vector<Status>, std::vector<OwnedItem>) {
                            done(status);
                          });
    });
  }

  // Registers one callback of each kind, so calls_ shows which of the two lists ran. Tests compare
  // the whole vector, so a callback that runs twice fails as well as a missing one.
  void AddRecordingCallbacks(TaskContext* task_context) {
    task_context->AddCommitCallback([this] { calls_.push_back("commit"); });
    task_context->AddRollbackCallback([this] { calls_.push_back("rollback"); });
  }

  std::vector<std::string> calls_;
};

TEST_F(TaskContextTest, ACommitDeliversTheBatchOnceBeforeTheFlowResumes) {
  ASSERT_TRUE(Open());
  RecordingEngineDelegate delegate;
  ItemChangeBatch batch(0, &delegate, false);
  TaskContext task_context(sync_.get());
  AddRecordingCallbacks(&task_context);  // registered before any transaction
  Status begun = Status::UNKNOWN_STATUS, committed = Status::UNKNOWN_STATUS;
  // Neither 0 nor 1, so a flow that never reaches its last line cannot pass the check for one
  // response.
  size_t delivered_at_resume = 99;
  RunTask([&](ExecutionContext* context) {
    begun = task_context.BeginTransaction(&batch, context);
    EXPECT_EQ(PersistIn(context, 500), Status::SUCCESS);
    committed = task_context.CommitTransaction(context);
    // Read inside the flow, straight after the commit returns. A count taken only after RunTask
    // would also accept a later delivery; the second check outside rules out a repeated one.
    delivered_at_resume = delegate.responses.size();
  });
  EXPECT_EQ(begun, Status::SUCCESS);
  EXPECT_EQ(committed, Status::SUCCESS);
  EXPECT_EQ(delivered_at_resume, 1u);
  EXPECT_EQ(delegate.responses.size(), 1u);
  EXPECT_EQ(calls_, std::vector<std::string>{"commit"});
  EXPECT_FALSE(task_context.has_transaction());
  EXPECT_EQ(Stored(500).title(), "a");
  CloseStore();
}

TEST_F(TaskContextTest, AFailingFlowRollsBackAndAnswersItsOwnStatus) {
  ASSERT_TRUE(Open());
  RecordingEngineDelegate delegate;
  ItemChangeBatch batch(0, &delegate, false);
  TaskContext task_context(sync_.get());
  Status result = Status::UNKNOWN_STATUS;
  RunTask([&](ExecutionContext* context) {
    result = task_context.RunInTransaction(&batch, context, [&](ExecutionContext* inner) {
      AddRecordingCallbacks(&task_context);
      EXPECT_EQ(PersistIn(inner, 501), Status::SUCCESS);
      // The persist above succeeded, so this status alone causes the rollback, and
      // RunInTransaction hands it back unchanged.
      return Status::PRECONDITION_FAILED;
    });
  });
  EXPECT_EQ(result, Status::PRECONDITION_FAILED);
  EXPECT_EQ(calls_, std::vector<std::string>{"rollback"});
  EXPECT_TRUE(delegate.responses.empty());
  torvy::ds::Item item;
  // The item was written inside the transaction, so its absence shows that the database write was
  // undone, not just the notification.
  EXPECT_EQ(sqlite_->GetItemByStableId(501, &item), Status::UNAVAILABLE_RESOURCE);
  CloseStore();
}

TEST_F(TaskContextTest, AFlowThatCommitsItselfIsNotCommittedTwice) {
  ASSERT_TRUE(Open());
  TaskContext task_context(sync_.get());
  Status result = Status::UNKNOWN_STATUS;
  RunTask([&](ExecutionContext* context) {
    result = task_context.RunInTransaction(nullptr, context, [&](ExecutionContext* inner) {
      return task_context.CommitTransaction(inner);
    });
  });
  EXPECT_EQ(result, Status::SUCCESS);
  // RunInTransaction gets SUCCESS from the flow with the transaction already closed, and must not
  // ask the store for a second commit.
  EXPECT_EQ(counting_->calls("CommitTransaction"), 1);
  CloseStore();
}

TEST_F(TaskContextTest, AFailedCommitRunsOnlyTheRollbackCallbacks) {
  FaultInjectingVfs vfs;
  ASSERT_TRUE(Open());
  RecordingEngineDelegate delegate;
  ItemChangeBatch batch(0, &delegate, false);
  TaskContext task_context(sync_.get());
  Status result = Status::UNKNOWN_STATUS;
  RunTask([&](ExecutionContext* context) {
    result = task_context.RunInTransaction(&batch, context, [&](ExecutionContext* inner) {
      AddRecordingCallbacks(&task_context);
      EXPECT_EQ(PersistIn(inner, 502), Status::SUCCESS);
      // Armed last, after the persist has succeeded, so the failure falls on the write that the
      // commit makes to the write-ahead log. Sticky keeps later writes to that file failing too,
      // so Clear has to come before CloseStore.
      vfs.FailAt(FaultInjectingVfs::Operation::kWrite, 1, SQLITE_IOERR, /*sticky=*/true, "-wal");
      return Status::SUCCESS;
    });
  });
  vfs.Clear();
  EXPECT_EQ(result, Status::DATABASE_IO_ERROR);  // the commit's own failure, passed up as it is
  EXPECT_EQ(calls_, std::vector<std::string>{"rollback"});
  EXPECT_TRUE(delegate.responses.empty());
  EXPECT_FALSE(task_context.has_transaction());
  CloseStore();
}

TEST_F(TaskContextTest, AnInterruptedContextAsksNothingAndRunsNoFlow) {
  ASSERT_TRUE(Open());
  TaskContext task_context(sync_.get());
  Status begun = Status::UNKNOWN_STATUS, ran = Status::UNKNOWN_STATUS;
  bool flow_ran = false;
  // Uses pool_.Run because the flow parks itself for good and the test must regain control to call
  // Clear.
  pool_.Run([&](ExecutionContext* context) {
    ResumeToken never;
    context->Yield(&never, nullptr);  // only the pool's Clear ends this wait
    begun = task_context.BeginTransaction(nullptr, context);
    ran = task_context.RunInTransaction(nullptr, context, [&](ExecutionContext*) {
      flow_ran = true;
      return Status::SUCCESS;
    });
  });
  pool_.Clear();
  EXPECT_EQ(begun, Status::INTERRUPTED);
  EXPECT_EQ(ran, Status::INTERRUPTED);
  EXPECT_FALSE(flow_ran);
  EXPECT_EQ(counting_->calls("BeginTransaction"), 0);
  CloseStore();
}

TEST_F(TaskContextTest, InterruptedFinishLeavesTheTransactionAndCallbacksAlone) {
  ASSERT_TRUE(Open());
  TaskContext task_context(sync_.get());
  Status finished = Status::UNKNOWN_STATUS;
  bool committed_later = false;
  RunTask([&](ExecutionContext* context) {
    // ASSERT leaves only the lambda here; finished would keep UNKNOWN_STATUS and the checks below
    // would still fail.
    ASSERT_EQ(task_context.BeginTransaction(nullptr, context), Status::SUCCESS);
    AddRecordingCallbacks(&task_context);
    // INTERRUPTED is passed back without a commit or a rollback, so the next call can still finish
    // the same transaction, and it then runs the callback registered earlier.
    finished = task_context.FinishTransaction(Status::INTERRUPTED, context);
    EXPECT_TRUE(task_context.has_transaction());
    EXPECT_TRUE(calls_.empty());
    committed_later = task_context.FinishTransaction(Status::SUCCESS, context) == Status::SUCCESS;
  });
  EXPECT_EQ(finished, Status::INTERRUPTED);
  EXPECT_TRUE(committed_later);
  EXPECT_EQ(calls_, std::vector<std::string>{"commit"});
  CloseStore();
}

TEST_F(TaskContextTest, AnInterruptedCommitLeavesTransactionAndListsUntouched) {
  ASSERT_TRUE(Open());
  TaskContext task_context(sync_.get());
  Status commit = Status::UNKNOWN_STATUS;
  pool_.Run([&](ExecutionContext* context) {
    EXPECT_EQ(task_context.BeginTransaction(nullptr, context), Status::SUCCESS);
    AddRecordingCallbacks(&task_context);
    ResumeToken never;
    context->Yield(&never, nullptr);
    commit = task_context.CommitTransaction(context);
  });
  // Lets the begin get its answer and the flow reach the Yield. If Clear came sooner, the
  // interruption could hit BeginTransaction and there would be no open transaction to check.
  executor_.RunUntilIdle();
  pool_.Clear();
  EXPECT_EQ(commit, Status::INTERRUPTED);
  EXPECT_TRUE(task_context.has_transaction());
  EXPECT_TRUE(calls_.empty());
  sync_->Shutdown();  // the open transaction may now be dropped
  CloseStore();
}

using TaskContextDeathTest = TaskContextTest;

// Each EXPECT_DEATH statement runs in a child process, so the transaction opened by the third one
// does not exist in this process when CloseStore runs. The empty pattern accepts any error output.
TEST_F(TaskContextDeathTest, MisuseStopsTheProcess) {
  ASSERT_TRUE(Open());
  TaskContext task_context(sync_.get());
  EXPECT_DEATH(RunTask([&](ExecutionContext* context) {
                 task_context.CommitTransaction(context);
               }),
               "");
  EXPECT_DEATH(RunTask([&](ExecutionContext* context) {
                 task_context.RollbackTransaction(context);
               }),
               "");
  EXPECT_DEATH(RunTask([&](ExecutionContext* context) {
                 task_context.BeginTransaction(nullptr, context);
                 task_context.BeginTransaction(nullptr, context);
               }),
               "");
  CloseStore();
}

}  // namespace
}  // namespace vasko
