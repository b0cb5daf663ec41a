// Loading and persisting the operation queue through the real sync-level store over a real
// SQLite file: the rows written are exactly the logged ones (read back with raw sqlite3 and
// parsed as `vasko.Operation`), a committed queue is handed to the next task, a failed
// write leaves the queue uninstalled so the next load rebuilds it from the rows, a failed
// folder-map read gives an empty queue, and an interrupted task writes nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "filesync/store/tests/fault_injecting_vfs.h"
#include "filesync/sync/client/sync/local_store.h"
#include "filesync/sync/client/sync/operation_queue.h"
#include "filesync/sync/testing/operation_builders.h"
#include "filesync/sync/testing/recording_activity_tracker.h"
#include "filesync/sync/testing/sync_store_fixture.h"

namespace vasko {
namespace {

using testing::FaultInjectingVfs;
using testing_support::CreateOp;
using testing_support::Ids;
using testing_support::MoveOp;
using testing_support::RenameOp;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class OperationQueuePersistTest : public testing::SyncStoreFixture {
 protected:
  // The rows of table `operations`, parsed.
  std::map<int64_t, Operation> Rows() {
    std::map<int64_t, Operation> rows;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(dir_.File("db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT id, proto FROM operations ORDER BY id", -1,
                                 &statement, nullptr),
              SQLITE_OK);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      Operation operation;
      const void* blob = sqlite3_column_blob(statement, 1);
      EXPECT_TRUE(operation.ParseFromArray(blob, sqlite3_column_bytes(statement, 1)));
      rows[sqlite3_column_int64(statement, 0)] = operation;
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
  }

  Status Take(std::unique_ptr<OperationQueue>* queue) {
    Status status = Status::UNKNOWN_STATUS;
    RunTask([&](ExecutionContext* context) {
      status = TakeOperationQueue(sync_.get(), &tracker_, &metrics_, context, queue);
    });
    return status;
  }
  Status Commit(std::unique_ptr<OperationQueue> queue) {
    Status status = Status::UNKNOWN_STATUS;
    RunTask([&](ExecutionContext* context) {
      status = CommitOperationQueue(std::move(queue), sync_.get(), context);
    });
    return status;
  }
  // Takes the queue, runs `change` on it and commits it.
  Status Change(const std::function<void(OperationQueue*)>& change) {
    std::unique_ptr<OperationQueue> queue;
    const Status taken = Take(&queue);
    if (taken != Status::SUCCESS) return taken;
    change(queue.get());
    return Commit(std::move(queue));
  }
  static void Append(OperationQueue* queue, Operation operation) {
    ASSERT_EQ(queue->ApplyDelta(queue->end(), std::move(operation)), Status::SUCCESS);
  }

  // Each operation's links are matched by the linked operation's own lists.
  static void ExpectLinksAgree(const std::map<int64_t, Operation>& rows) {
    for (const auto& [id, operation] : rows) {
      for (int64_t predecessor : operation.predecessor()) {
        ASSERT_EQ(rows.count(predecessor), 1u) << id << " waits for a missing row " << predecessor;
        EXPECT_THAT(Ids(rows.at(predecessor).successor()), ::testing::Contains(id));
      }
      for (int64_t successor : operation.successor()) {
        ASSERT_EQ(rows.count(successor), 1u) << id << " holds back a missing row " << successor;
        EXPECT_THAT(Ids(rows.at(successor).predecessor()), ::testing::Contains(id));
      }
    }
  }

  testing_support::RecordingActivityTracker tracker_;
};

TEST_F(OperationQueuePersistTest, CommitWritesExactlyTheLoggedRowsAndHandsTheQueueOn) {
  ASSERT_TRUE(Open());
  OperationQueue* committed = nullptr;
  ASSERT_EQ(Change([&](OperationQueue* queue) {
              Append(queue, CreateOp(10, {}, true));
              Append(queue, CreateOp(11, {10}));
              committed = queue;
            }),
            Status::SUCCESS);
  std::map<int64_t, Operation> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].stable_id(), 10);
  EXPECT_THAT(Ids(rows[1].successor()), ElementsAre(2));
  EXPECT_THAT(Ids(rows[2].predecessor()), ElementsAre(1));
  EXPECT_TRUE(sync_->has_operation_queue());

  std::unique_ptr<OperationQueue> queue;
  ASSERT_EQ(Take(&queue), Status::SUCCESS);
  EXPECT_EQ(queue.get(), committed);
  EXPECT_FALSE(sync_->has_operation_queue());
  EXPECT_TRUE(queue->PendingLog().empty());
  // Erasing the child rewrites the folder's row and deletes the child's.
  queue->Erase(queue->FindById(2));
  ASSERT_EQ(Commit(std::move(queue)), Status::SUCCESS);
  rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_THAT(Ids(rows[1].successor()), IsEmpty());
}

TEST_F(OperationQueuePersistTest, ALoadRebuildsTheQueueFromTheRows) {
  ASSERT_TRUE(Open());
  ASSERT_EQ(Change([&](OperationQueue* queue) {
              Append(queue, CreateOp(20, {}, true));
              Append(queue, CreateOp(21, {20}));
              Append(queue, RenameOp(21, {20}, "item-21", "renamed"));
            }),
            Status::SUCCESS);
  sync_->SetOperationQueue(nullptr);  // as after a failure: the next load reads the rows
  tracker_.calls.clear();
  std::unique_ptr<OperationQueue> queue;
  ASSERT_EQ(Take(&queue), Status::SUCCESS);
  ASSERT_EQ(queue->size(), 3);
  EXPECT_EQ(queue->StableIdCount(), 2);
  EXPECT_THAT(Ids(queue->FindById(3)->predecessor()), ElementsAre(1, 2));
  ASSERT_EQ(tracker_.calls.size(), 1u);
  EXPECT_EQ(tracker_.calls[0].name, "SetOperationQueueCounts");
  EXPECT_EQ(tracker_.calls[0].first, 3);
  // New operations go on from the largest stored id.
  Append(queue.get(), CreateOp(22, {20}));
  EXPECT_EQ(queue->back().id(), 4);
  EXPECT_THAT(Ids(queue->back().predecessor()), ElementsAre(1));
  ASSERT_EQ(Commit(std::move(queue)), Status::SUCCESS);
  EXPECT_EQ(Rows().size(), 4u);
}

// A delta that names another operation id than the queued operation's: the failed check is
// reported and the change is merged under the queued id, which keys the row, the id index
// and the neighbours' links. The merged change is in the row and in the queue that a later
// load rebuilds from the rows, whether the merge keeps the item's folder or moves it (and
// so relinks the operation), with or without a later operation waiting for it.
struct OtherIdDelta {
  const char* name;
  std::vector<int64_t> final_parents;  // {70} keeps the folder, {71} moves the item
  bool later_operation;                // a second operation of the item waits for it
};

class OperationQueueOtherIdDeltaTest : public OperationQueuePersistTest,
                                       public ::testing::WithParamInterface<OtherIdDelta> {};

TEST_P(OperationQueueOtherIdDeltaTest, TheChangeIsMergedUnderTheQueuedIdAndSurvivesAReload) {
  const OtherIdDelta& param = GetParam();
  ASSERT_TRUE(Open());
  ASSERT_EQ(Change([&](OperationQueue* queue) {
              Append(queue, CreateOp(70, {}, true));
              Append(queue, CreateOp(71, {}, true));
              Append(queue, MoveOp(72, {}, {70}));
              if (param.later_operation) Append(queue, RenameOp(72, {70}, "item-72", "second"));
            }),
            Status::SUCCESS);
  const int assertions_before = metrics_.assertions;
  ASSERT_EQ(Change([&](OperationQueue* queue) {
              Operation delta;
              delta.set_id(77);
              *delta.mutable_initial_item() = testing_support::QueueItem(72);
              *delta.mutable_final_item() =
                  testing_support::QueueItem(72, param.final_parents, "merged");
              ASSERT_EQ(queue->ApplyDelta(queue->FindById(3), std::move(delta)),
                        Status::SUCCESS);
              EXPECT_EQ(queue->FindById(77), queue->end());
              ASSERT_NE(queue->FindById(3), queue->end());
              EXPECT_EQ(queue->FindById(3)->final_item().title(), "merged");
            }),
            Status::SUCCESS);
  EXPECT_EQ(metrics_.assertions - assertions_before, 1);

  std::map<int64_t, Operation> rows = Rows();
  std::vector<int64_t> ids;
  for (const auto& row : rows) ids.push_back(row.first);
  EXPECT_EQ(ids, param.later_operation ? std::vector<int64_t>({1, 2, 3, 4})
                                       : std::vector<int64_t>({1, 2, 3}));
  ASSERT_EQ(rows.count(3), 1u);
  EXPECT_EQ(rows[3].id(), 3);
  EXPECT_EQ(rows[3].final_item().title(), "merged");
  EXPECT_EQ(Ids(rows[3].final_item().parent_stable_id()), param.final_parents);
  // The operation waits for the create of the folder it ends in.
  EXPECT_THAT(Ids(rows[3].predecessor()), ElementsAre(param.final_parents[0] == 70 ? 1 : 2));
  if (param.later_operation) {
    EXPECT_THAT(Ids(rows[3].successor()), ElementsAre(4));
  }
  ExpectLinksAgree(rows);

  sync_->SetOperationQueue(nullptr);  // the next load reads the rows
  std::unique_ptr<OperationQueue> queue;
  ASSERT_EQ(Take(&queue), Status::SUCCESS);
  EXPECT_EQ(queue->size(), param.later_operation ? 4 : 3);
  EXPECT_EQ(queue->FindById(77), queue->end());
  ASSERT_NE(queue->FindById(3), queue->end());
  EXPECT_EQ(queue->FindById(3)->final_item().title(), "merged");
  EXPECT_EQ(queue->FindByStableId(72).size(), param.later_operation ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Merges, OperationQueueOtherIdDeltaTest,
    ::testing::Values(OtherIdDelta{"Rename", {70}, false}, OtherIdDelta{"Move", {71}, false},
                      OtherIdDelta{"RenameWithALaterOperation", {70}, true},
                      OtherIdDelta{"MoveWithALaterOperation", {71}, true}),
    [](const ::testing::TestParamInfo<OtherIdDelta>& info) {
      return std::string(info.param.name);
    });

// An update that names another operation id than the queued operation's: the failed check
// is reported and the operation is stored under the queued id, which keys its row, the id
// index and the neighbours' links. The change is in the row and in the queue that a later
// load rebuilds from the rows, with or without a later operation linked behind it.
struct OtherIdUpdate {
  const char* name;
  bool later_operation;  // a rename of the item waits for the updated create
  int64_t other_id;
};

class OperationQueueOtherIdUpdateTest : public OperationQueuePersistTest,
                                        public ::testing::WithParamInterface<OtherIdUpdate> {};

TEST_P(OperationQueueOtherIdUpdateTest, TheChangeIsStoredUnderTheQueuedIdAndSurvivesAReload) {
  const OtherIdUpdate& param = GetParam();
  ASSERT_TRUE(Open());
  ASSERT_EQ(Change([&](OperationQueue* queue) {
              Append(queue, CreateOp(80, {}, true));
              Append(queue, CreateOp(81, {80}));
              if (param.later_operation) Append(queue, RenameOp(81, {80}, "item-81", "later"));
            }),
            Status::SUCCESS);
  const int assertions_before = metrics_.assertions;
  ASSERT_EQ(Change([&](OperationQueue* queue) {
              Operation updated = *queue->FindById(2);
              updated.set_id(param.other_id);
              updated.mutable_final_item()->set_title("updated");
              ASSERT_EQ(queue->Update(queue->FindById(2), updated), Status::SUCCESS);
              EXPECT_EQ(queue->FindById(param.other_id), queue->end());
              ASSERT_NE(queue->FindById(2), queue->end());
              EXPECT_EQ(queue->FindById(2)->id(), 2);
              EXPECT_EQ(queue->FindById(2)->final_item().title(), "updated");
            }),
            Status::SUCCESS);
  EXPECT_EQ(metrics_.assertions - assertions_before, 1);

  std::map<int64_t, Operation> rows = Rows();
  std::vector<int64_t> ids;
  for (const auto& row : rows) ids.push_back(row.first);
  EXPECT_EQ(ids, param.later_operation ? std::vector<int64_t>({1, 2, 3})
                                       : std::vector<int64_t>({1, 2}));
  ASSERT_EQ(rows.count(2), 1u);
  EXPECT_EQ(rows[2].id(), 2);
  EXPECT_EQ(rows[2].final_item().title(), "updated");
  ExpectLinksAgree(rows);

  sync_->SetOperationQueue(nullptr);  // the next load reads the rows
  std::unique_ptr<OperationQueue> queue;
  ASSERT_EQ(Take(&queue), Status::SUCCESS);
  EXPECT_EQ(queue->size(), param.later_operation ? 3 : 2);
  EXPECT_EQ(queue->FindById(param.other_id), queue->end());
  ASSERT_NE(queue->FindById(2), queue->end());
  EXPECT_EQ(queue->FindById(2)->final_item().title(), "updated");
  EXPECT_EQ(queue->FindByStableId(81).size(), param.later_operation ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Updates, OperationQueueOtherIdUpdateTest,
    ::testing::Values(OtherIdUpdate{"AHigherId", false, 9},
                      OtherIdUpdate{"AHigherIdWithALaterOperation", true, 9},
                      OtherIdUpdate{"ALowerIdWithALaterOperation", true, 0}),
    [](const ::testing::TestParamInfo<OtherIdUpdate>& info) {
      return std::string(info.param.name);
    });

struct WriteFailure {
  const char* name;
  bool disk;  // a failing write of the database file, else a refused row
};

class OperationQueueWriteFailureTest : public OperationQueuePersistTest,
                                       public ::testing::WithParamInterface<WriteFailure> {};

TEST_P(OperationQueueWriteFailureTest, AFailedWriteLeavesTheQueueUninstalled) {
  FaultInjectingVfs vfs;
  ASSERT_TRUE(Open());
  ASSERT_EQ(Change([&](OperationQueue* queue) { Append(queue, CreateOp(30, {}, true)); }),
            Status::SUCCESS);
  std::unique_ptr<OperationQueue> queue;
  ASSERT_EQ(Take(&queue), Status::SUCCESS);
  Append(queue.get(), CreateOp(31, {30}));
  if (GetParam().disk) {
    vfs.FailAt(FaultInjectingVfs::Operation::kWrite, 1, SQLITE_IOERR, /*sticky=*/true, "-wal");
  } else {
    counting_->FailNext("PersistOperation", Status::SQLITE_LOCAL_STORE_ERROR, 2);
  }
  EXPECT_NE(Commit(std::move(queue)), Status::SUCCESS);
  vfs.Clear();
  EXPECT_FALSE(sync_->has_operation_queue());
  if (GetParam().disk) {
    // The connection may need a fresh start after a disk failure, as after a crash.
    CloseStore();
    ASSERT_TRUE(Open());
  }
  ASSERT_EQ(Take(&queue), Status::SUCCESS);
  ASSERT_EQ(queue->size(), 1);
  EXPECT_THAT(Ids(queue->begin()->successor()), IsEmpty());
  EXPECT_EQ(Rows().size(), 1u);
  CloseStore();
}

INSTANTIATE_TEST_SUITE_P(Failures, OperationQueueWriteFailureTest,
                         ::testing::Values(WriteFailure{"RefusedRow", false},
                                           WriteFailure{"DiskWrite", true}),
                         [](const ::testing::TestParamInfo<WriteFailure>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(OperationQueuePersistTest, AFailedFolderMapReadGivesAnEmptyQueue) {
  ASSERT_TRUE(Open());
  ASSERT_EQ(Change([&](OperationQueue* queue) { Append(queue, CreateOp(40)); }), Status::SUCCESS);
  CloseStore();
  ASSERT_TRUE(Open());
  counting_->FailNext("GetFolderParentMap", Status::SQLITE_LOCAL_STORE_ERROR);
  std::unique_ptr<OperationQueue> queue;
  EXPECT_EQ(Take(&queue), Status::SQLITE_LOCAL_STORE_ERROR);
  ASSERT_NE(queue, nullptr);
  EXPECT_EQ(queue->size(), 0);
  // The rows are still there for the next load.
  ASSERT_EQ(Take(&queue), Status::SUCCESS);
  EXPECT_EQ(queue->size(), 1);
}

TEST_F(OperationQueuePersistTest, AnInterruptedTaskNeitherLoadsNorWrites) {
  ASSERT_TRUE(Open());
  std::unique_ptr<OperationQueue> prepared;
  ASSERT_EQ(Take(&prepared), Status::SUCCESS);
  Append(prepared.get(), CreateOp(50));
  Status take = Status::UNKNOWN_STATUS;
  Status commit = Status::UNKNOWN_STATUS;
  std::unique_ptr<OperationQueue> taken;
  std::function<void(Status)> never_called;
  pool_.Run([&](ExecutionContext* context) {
    // Waits for an answer that never comes, until the pool interrupts the context.
    Await(context, [&](std::function<void(Status)> done) { never_called = std::move(done); });
    take = TakeOperationQueue(sync_.get(), &tracker_, &metrics_, context, &taken);
    commit = CommitOperationQueue(std::move(prepared), sync_.get(), context);
  });
  pool_.Clear();
  executor_.RunUntilIdle();
  EXPECT_EQ(take, Status::INTERRUPTED);
  EXPECT_EQ(commit, Status::INTERRUPTED);
  EXPECT_TRUE(Rows().empty());
  EXPECT_FALSE(sync_->has_operation_queue());
}

// Holds store work until the test runs it, as a busy store thread would.
class DeferringStore : public testing::ForwardingLocalStore {
 public:
  using ForwardingLocalStore::ForwardingLocalStore;
  void ScheduleWork(const char* name, const TraceSite& location,
                    std::function<void()> work) override {
    if (!defer) return ForwardingLocalStore::ScheduleWork(name, location, std::move(work));
    held.push_back(std::move(work));
  }
  bool defer = false;
  std::vector<std::function<void()>> held;
};

TEST_F(OperationQueuePersistTest, WritesFinishedAfterAnInterruptedCommitReadALiveQueue) {
  ASSERT_TRUE(Open());
  DeferringStore deferring(counting_.get());
  sync_ = std::make_unique<SyncLocalStore>(nullptr, &executor_, &deferring, nullptr, nullptr,
                                           &metrics_);
  sync_->Initialize(options_, nullptr);
  std::unique_ptr<OperationQueue> queue;
  ASSERT_EQ(Take(&queue), Status::SUCCESS);
  Append(queue.get(), CreateOp(60, {}, true));
  Append(queue.get(), CreateOp(61, {60}));
  deferring.defer = true;
  Status commit = Status::UNKNOWN_STATUS;
  pool_.Run([&](ExecutionContext* context) {
    commit = CommitOperationQueue(std::move(queue), sync_.get(), context);
  });
  pool_.Clear();  // the engine shuts down while the writes wait
  EXPECT_EQ(commit, Status::INTERRUPTED);
  ASSERT_EQ(deferring.held.size(), 1u);
  deferring.held[0]();  // the writes read the queue's operations now
  executor_.RunUntilIdle();
  EXPECT_FALSE(sync_->has_operation_queue());
  std::map<int64_t, Operation> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[2].final_item().parent_stable_id(0), 60);
  CloseStore();
}

}  // namespace
}  // namespace vasko
