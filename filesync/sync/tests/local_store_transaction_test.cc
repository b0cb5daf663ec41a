// The transaction protocol of SyncLocalStore over a real SQLite store.
#include <memory>
#include <string>
#include <vector>

#include "filesync/store/tests/fault_injecting_vfs.h"
#include "filesync/sync/testing/sync_store_fixture.h"

namespace vasko {
namespace testing {
namespace {

using Handle = std::unique_ptr<SyncLocalStore::Transaction>;

// Drives SyncLocalStore's begin, commit and rollback and checks who runs when, what reaches the
// change batch's delegate and which cached state survives. One transaction is open at a time: a
// begin made meanwhile waits, and starts from a posted task after the open one ends. Commit and
// rollback need an execution context, so the tests run them in pool tasks and then drain the
// executor. Failures are injected at the counting store or in SQLite's file layer. A handle must
// be ended before it is dropped, unless the store is shutting down.
class TransactionTest : public SyncStoreFixture {
 protected:
  // Begins a transaction; the handle lands in `*slot` when the callback runs.
  void Begin(ItemChangeBatch* batch, Handle* slot, std::vector<int>* order, int tag,
             Status* status = nullptr) {
    // With no transaction open the callback runs inside this call; otherwise it runs later from a
    // posted task. The captured pointers must therefore outlive the wait.
    sync_->BeginTransaction(batch, [slot, order, tag, status](Status result, Handle handle) {
      if (status != nullptr) *status = result;
      order->push_back(tag);
      *slot = std::move(handle);
    });
  }
  // UNKNOWN_STATUS is left in place if the task never reaches the commit. Callers rely on queued
  // begins having started by the time this returns.
  Status CommitInTask(Handle* handle) {
    Status result = Status::UNKNOWN_STATUS;
    RunTask([&](ExecutionContext* context) { result = (*handle)->Commit(context); });
    return result;
  }
  Status RollbackInTask(Handle* handle) {
    Status result = Status::UNKNOWN_STATUS;
    RunTask([&](ExecutionContext* context) { result = (*handle)->Rollback(context); });
    return result;
  }
};

struct QueueCase {
  const char* name;
  int waiting;          // begins made while the first is open
  bool first_rollback;  // end the first with a rollback instead of a commit
};

class WaitingBeginsTest : public TransactionTest,
                          public ::testing::WithParamInterface<QueueCase> {};

// With two waiting, begin 0 starts at once and 1 and 2 queue. Ending 0 still shows one start
// inside the task and two after the drain; ending 1 brings the third.
TEST_P(WaitingBeginsTest, StartInArrivalOrderFromThePostedTask) {
  ASSERT_TRUE(Open());
  std::vector<int> order;
  // Sized up front because Begin keeps pointers to the elements, and growing the vector later
  // would move them.
  std::vector<Handle> handles(GetParam().waiting + 1);
  Begin(nullptr, &handles[0], &order, 0);
  ASSERT_EQ(order, std::vector<int>({0}));
  for (int i = 1; i <= GetParam().waiting; ++i) Begin(nullptr, &handles[i], &order, i);
  EXPECT_EQ(sync_->waiting_transaction_count(), static_cast<size_t>(GetParam().waiting));

  for (int i = 0; i <= GetParam().waiting; ++i) {
    Status result = Status::UNKNOWN_STATUS;
    size_t started_inside = 0;
    // Uses the pool directly instead of CommitInTask, so that the number of starts can be sampled
    // before the executor is drained.
    pool_.Run([&](ExecutionContext* context) {
      result = (GetParam().first_rollback && i == 0) ? handles[i]->Rollback(context)
                                                     : handles[i]->Commit(context);
      started_inside = order.size();
    });
    executor_.RunUntilIdle();
    EXPECT_EQ(result, Status::SUCCESS);
    // The next begin never runs inside the ending task: only from the posted start.
    EXPECT_EQ(started_inside, static_cast<size_t>(i + 1));
    // For two waiting begins the expected sizes are 2, 3 and 3: the last ending has nobody left to
    // start. It is an assert because the next round dereferences the handle that this start
    // delivered.
    ASSERT_EQ(order.size(), static_cast<size_t>(std::min(i + 2, GetParam().waiting + 1)));
  }
  for (int i = 0; i <= GetParam().waiting; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(sync_->transaction_active());
}

INSTANTIATE_TEST_SUITE_P(Table, WaitingBeginsTest,
                         ::testing::Values(QueueCase{"TwoInOrder", 1, false},
                                           QueueCase{"ThreeInOrder", 2, false},
                                           QueueCase{"AfterRollback", 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransactionTest, FailedBeginPassesTheTurnAndDropsTheCaches) {
  ASSERT_TRUE(Open());
  std::vector<int> order;
  Handle first, second, third;
  Begin(nullptr, &first, &order, 0);
  // Armed after the first begin has gone through, so it hits the second one, whose store call is
  // made once the first has ended. The third begin then meets no fault.
  counting_->FailNext("BeginTransaction", Status::SQLITE_LOCAL_STORE_ERROR);
  Status second_status = Status::UNKNOWN_STATUS;
  Begin(nullptr, &second, &order, 1, &second_status);
  Begin(nullptr, &third, &order, 2);
  sync_->SetOperationQueue(std::make_unique<OperationQueue>());
  ASSERT_EQ(CommitInTask(&first), Status::SUCCESS);
  EXPECT_EQ(second_status, Status::SQLITE_LOCAL_STORE_ERROR);
  // A failed begin still gets its callback, in its turn, but with a null handle, so there is
  // nothing to end.
  EXPECT_EQ(second, nullptr);
  EXPECT_FALSE(sync_->has_operation_queue());
  ASSERT_EQ(order, std::vector<int>({0, 1, 2}));
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(CommitInTask(&third), Status::SUCCESS);
}

TEST_F(TransactionTest, CommitDeliversOnceBeforeReturning) {
  ASSERT_TRUE(Open());
  RecordingEngineDelegate delegate;
  ItemChangeBatch batch(0, &delegate, false);
  std::vector<int> order;
  Handle handle;
  Begin(&batch, &handle, &order, 0);
  PersistItemsOptions notify;
  notify.notify = true;
  ASSERT_EQ(Persist({MakeItem(500, "a", {root_stable_id_})}, notify).status, Status::SUCCESS);
  EXPECT_EQ(batch.changes().size(), 1u);
  // A value that neither zero nor one delivery could produce, so a task that never ran cannot
  // pass.
  size_t delivered_at_return = 99;
  Status result = Status::UNKNOWN_STATUS;
  pool_.Run([&](ExecutionContext* context) {
    result = handle->Commit(context);
    // Sampled before the executor is drained, which proves the delivery happened within Commit and
    // not in a posted task.
    delivered_at_return = delegate.responses.size();
  });
  executor_.RunUntilIdle();
  EXPECT_EQ(result, Status::SUCCESS);
  EXPECT_EQ(delivered_at_return, 1u);
  // Still one after the drain, so nothing posted by the commit delivers a second time.
  ASSERT_EQ(delegate.responses.size(), 1u);
  EXPECT_EQ(delegate.responses[0].changes_size(), 1);
  EXPECT_TRUE(delegate.responses[0].from_local_operations());
  EXPECT_TRUE(batch.changes().empty());
}

TEST_F(TransactionTest, CommitWithoutBatchStillSucceeds) {
  ASSERT_TRUE(Open());
  std::vector<int> order;
  Handle handle;
  Begin(nullptr, &handle, &order, 0);
  EXPECT_EQ(CommitInTask(&handle), Status::SUCCESS);
  EXPECT_FALSE(sync_->transaction_active());
}

TEST_F(TransactionTest, RollbackNeverDeliversAndDropsBothCaches) {
  ASSERT_TRUE(Open());
  RecordingEngineDelegate delegate;
  ItemChangeBatch batch(0, &delegate, false);
  std::vector<int> order;
  Handle handle;
  Begin(&batch, &handle, &order, 0);
  sync_->SetOperationQueue(std::make_unique<OperationQueue>());
  // Called to fill the folder parent map cache; the answer itself is not needed. The assert below
  // makes sure there is something for the rollback to drop.
  sync_->GetFolderParentMap([](Status, std::shared_ptr<FolderParentMap>) {});
  executor_.RunUntilIdle();
  ASSERT_TRUE(sync_->has_folder_parent_map());
  PersistItemsOptions notify;
  notify.notify = true;
  ASSERT_EQ(Persist({MakeItem(500, "a", {root_stable_id_})}, notify).status, Status::SUCCESS);
  EXPECT_EQ(RollbackInTask(&handle), Status::SUCCESS);
  EXPECT_TRUE(delegate.responses.empty());
  EXPECT_EQ(batch.changes().size(), 1u);  // kept for a later commit with the same batch
  EXPECT_FALSE(sync_->has_operation_queue());
  EXPECT_FALSE(sync_->has_folder_parent_map());
  torvy::ds::Item item;
  // Reads from the SQLite store directly, so the answer does not depend on anything the sync layer
  // may hold.
  EXPECT_EQ(sqlite_->GetItemByStableId(500, &item), Status::UNAVAILABLE_RESOURCE);
}

TEST_F(TransactionTest, FailedCommitDropsCachesAndDeliversNothing) {
  // Made before the store opens, because SQLite binds a connection to its VFS at open time.
  FaultInjectingVfs vfs;
  ASSERT_TRUE(Open());
  RecordingEngineDelegate delegate;
  ItemChangeBatch batch(0, &delegate, false);
  std::vector<int> order;
  Handle handle;
  Begin(&batch, &handle, &order, 0);
  PersistItemsOptions notify;
  notify.notify = true;
  ASSERT_EQ(Persist({MakeItem(500, "a", {root_stable_id_})}, notify).status, Status::SUCCESS);
  sync_->SetOperationQueue(std::make_unique<OperationQueue>());
  // Armed after the persist has succeeded, so the failure falls on the commit, which has to write
  // to the write-ahead log. Being sticky, it also defeats a repeated write.
  vfs.FailAt(FaultInjectingVfs::Operation::kWrite, 1, SQLITE_IOERR, /*sticky=*/true, "-wal");
  const Status result = CommitInTask(&handle);
  vfs.Clear();
  EXPECT_NE(result, Status::SUCCESS);
  // INTERRUPTED would mean that the commit never got as far as the store, which is a different
  // path.
  EXPECT_NE(result, Status::INTERRUPTED);
  EXPECT_TRUE(delegate.responses.empty());
  EXPECT_FALSE(sync_->has_operation_queue());
  EXPECT_FALSE(sync_->transaction_active());
  // The connection still refers to the local VFS, so it has to close before that object leaves
  // scope.
  CloseStore();
}

TEST_F(TransactionTest, InterruptedContextMakesNoStoreCall) {
  ASSERT_TRUE(Open());
  std::vector<int> order;
  Handle handle;
  Begin(nullptr, &handle, &order, 0);
  Status commit = Status::UNKNOWN_STATUS;
  Status rollback = Status::UNKNOWN_STATUS;
  pool_.Run([&](ExecutionContext* context) {
    ResumeToken never;
    context->Yield(&never, nullptr);  // nobody resumes: only the interruption ends this
    commit = handle->Commit(context);
    rollback = handle->Rollback(context);
  });
  // Clearing the pool interrupts the yield, and the body then runs on with an interrupted context
  // through both calls.
  pool_.Clear();
  EXPECT_EQ(commit, Status::INTERRUPTED);
  EXPECT_EQ(rollback, Status::INTERRUPTED);
  EXPECT_EQ(counting_->calls("CommitTransaction"), 0);
  EXPECT_EQ(counting_->calls("RollbackTransaction"), 0);
  // The transaction stays open: later begins wait.
  EXPECT_TRUE(sync_->transaction_active());
  // Neither call ended the transaction, so shutdown must come before the handle is dropped, which
  // would otherwise be fatal. The SQLite transaction is still open as well and is rolled back
  // directly by its id.
  sync_->Shutdown();
  sqlite_->RollbackTransaction(handle->id(), [](Status) {});
}

TEST_F(TransactionTest, HandleDroppedUnendedIsFatalUnlessShuttingDown) {
  ASSERT_TRUE(Open());
  // The statement runs in a child process, so the begin made there leaves this process's store
  // without an open transaction.
  EXPECT_DEATH(
      {
        std::vector<int> order;
        Handle handle;
        Begin(nullptr, &handle, &order, 0);
        handle.reset();
      },
      "");
  std::vector<int> order;
  Handle handle;
  Begin(nullptr, &handle, &order, 0);
  sync_->Shutdown();
  handle.reset();  // passes silently
  SUCCEED();
}

TEST_F(TransactionTest, ShutdownDestroysWaitingBeginsUncalled) {
  ASSERT_TRUE(Open());
  std::vector<int> order;
  Handle first, second;
  Begin(nullptr, &first, &order, 0);
  Begin(nullptr, &second, &order, 1);
  sync_->Shutdown();
  EXPECT_EQ(sync_->waiting_transaction_count(), 0u);
  // A transaction that was already open can still be committed after shutdown. The waiting one's
  // tag never appears in the order.
  EXPECT_EQ(CommitInTask(&first), Status::SUCCESS);
  EXPECT_EQ(order, std::vector<int>({0}));
}

TEST_F(TransactionTest, OverTheThreadedStoreOrderHoldsAndNoCallbackRunsOnTheStoreThread) {
  // Stands in for the store thread but is run by the test itself, so thread ids would tell
  // nothing; OnStoreThread() makes the distinction.
  ManualExecutor store_thread;
  options::InitializeOptions unused;
  (void)unused;
  std::unique_ptr<ThreadedTestStore> threaded;
  // The threaded store wraps the counting store the fixture makes.
  ASSERT_TRUE(Open());
  threaded = std::make_unique<ThreadedTestStore>(counting_.get(), &store_thread, &executor_);
  sync_ = std::make_unique<SyncLocalStore>(nullptr, &executor_, threaded.get(), nullptr, nullptr,
                                           &metrics_);
  sync_->Initialize(options_, nullptr);
  auto drain = [&] {
    // Work on one executor can post to the other, so they are drained in turn until both are
    // empty. The limit of 20 rounds turns an endless exchange into a failed check instead of a
    // hang.
    for (int i = 0; i < 20 && (store_thread.pending_count() + executor_.pending_count()) > 0; ++i) {
      store_thread.RunUntilIdle();
      executor_.RunUntilIdle();
    }
  };
  std::vector<int> order;
  std::vector<bool> on_store;
  Handle first, second;
  auto begin = [&](Handle* slot, int tag) {
    sync_->BeginTransaction(nullptr, [&, slot, tag](Status status, Handle handle) {
      EXPECT_EQ(status, Status::SUCCESS);
      on_store.push_back(ThreadedTestStore::OnStoreThread());
      order.push_back(tag);
      *slot = std::move(handle);
    });
  };
  begin(&first, 0);
  begin(&second, 1);
  drain();
  ASSERT_EQ(order, std::vector<int>({0}));
  // Starts as true so that a callback which never runs fails the check too.
  bool item_callback_on_store = true;
  sync_->GetItemByStableId(root_stable_id_, [&](Status, OwnedItem) {
    item_callback_on_store = ThreadedTestStore::OnStoreThread();
  });
  Status result = Status::UNKNOWN_STATUS;
  pool_.Run([&](ExecutionContext* context) { result = first->Commit(context); });
  // The commit's answer has to cross both executors, so the result is read after draining them.
  drain();
  EXPECT_EQ(result, Status::SUCCESS);
  EXPECT_FALSE(item_callback_on_store);
  ASSERT_EQ(order, std::vector<int>({0, 1}));
  pool_.Run([&](ExecutionContext* context) { result = second->Commit(context); });
  drain();
  EXPECT_EQ(result, Status::SUCCESS);
  EXPECT_EQ(on_store, std::vector<bool>({false, false}));
  EXPECT_EQ(threaded->off_thread_calls(), 0);
}

// The comparison goes by position: the same two strings in another order are unequal, as are lists
// of different length, while two empty lists are equal.
TEST(RepeatedStringFieldsEqualTest, OrderAndLengthMatter) {
  ::google::protobuf::RepeatedPtrField<std::string> ab, ba, empty1, empty2;
  *ab.Add() = "a";
  *ab.Add() = "b";
  *ba.Add() = "b";
  *ba.Add() = "a";
  EXPECT_FALSE(SyncLocalStore::RepeatedStringFieldsEqual(ab, ba));
  EXPECT_TRUE(SyncLocalStore::RepeatedStringFieldsEqual(ab, ab));
  EXPECT_TRUE(SyncLocalStore::RepeatedStringFieldsEqual(empty1, empty2));
  EXPECT_FALSE(SyncLocalStore::RepeatedStringFieldsEqual(ab, empty1));
}

}  // namespace
}  // namespace testing
}  // namespace vasko
