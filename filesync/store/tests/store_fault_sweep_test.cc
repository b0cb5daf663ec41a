// The fault sweep in its bounded CI form: every workload, both schema groups, each sampled
// call failing once and failing sticky, and each sampled write meeting a full disk or cut
// short; a fixed
// seed, and the first and last call of every kind always among the sampled ones. The full
// sweep is the program filesync_store_fault_sweep.

#include "filesync/store/tests/store_fault_sweep.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/store/client/common/sqlite_item_writer.h"
#include "filesync/store/client/common/sqlite_schema.h"

namespace vasko {
namespace {

using testing::FaultInjectingVfs;
using testing::StoreSetup;
using testing::SweepFigures;

constexpr int kSampledCalls = 40;
constexpr uint64_t kSeed = 20261227;

std::string WorkloadName(int index) { return testing::AllStoreWorkloads()[index]->name(); }

// The plans of the sweep: 0 once, 1 sticky, 2 disk full, 3 short write.
testing::FaultPlan PlanOf(int index) {
  if (index == 0) return testing::FaultPlan::Once();
  if (index == 1) return testing::FaultPlan::Sticky();
  if (index == 2) return testing::FaultPlan::DiskFull();
  return testing::FaultPlan::ShortWrite();
}

class StoreFaultSweepTest : public ::testing::TestWithParam<std::tuple<int, int32_t, int>> {
 protected:
  std::shared_ptr<CapturingLogSink> log_ = CapturingLogSink::Install();
  FaultInjectingVfs vfs_;
};

TEST_P(StoreFaultSweepTest, EveryCommittedTransactionSurvivesAndNoneIsPartial) {
  auto workloads = testing::AllStoreWorkloads();
  testing::StoreWorkload* workload = workloads[std::get<0>(GetParam())].get();
  StoreSetup setup;
  setup.schema_group = std::get<1>(GetParam());
  const testing::FaultPlan plan = PlanOf(std::get<2>(GetParam()));
  SweepFigures figures = testing::SweepWorkload(workload, setup, plan, kSampledCalls, kSeed, &vfs_);
  EXPECT_GT(figures.calls, 0);
  EXPECT_EQ(figures.swept, std::min(kSampledCalls, figures.calls));
  EXPECT_GT(figures.failed, 0) << "no sampled fault made a transaction fail";
  std::string problems;
  for (const std::string& problem : figures.problems) problems += problem + "\n";
  EXPECT_EQ(figures.failing_runs, 0) << problems;
  EXPECT_TRUE(figures.problems.empty()) << problems;
}

std::string SweepName(const ::testing::TestParamInfo<std::tuple<int, int32_t, int>>& info) {
  std::string name = WorkloadName(std::get<0>(info.param));
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  static const char* const kPlans[] = {"_Once", "_Sticky", "_DiskFull", "_ShortWrite"};
  return name + (std::get<1>(info.param) == kSchemaGroupFs ? "_Fs" : "_Ios") +
         kPlans[std::get<2>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Workloads, StoreFaultSweepTest,
                         ::testing::Combine(::testing::Range(0, 7),
                                            ::testing::Values(kSchemaGroupIos, kSchemaGroupFs),
                                            ::testing::Range(0, 4)),
                         SweepName);

}  // namespace
}  // namespace vasko

namespace vasko {
namespace {

using testing::RawDb;
using testing::TempDir;

// --- Faults the sweep found, each pinned down --------------------------------------------

class StoreFaultRegressionTest : public ::testing::Test {
 protected:
  std::shared_ptr<SqliteStoreImpl> Open() {
    Status status = Status::UNKNOWN_STATUS;
    auto store = testing::OpenSweepStore(dir_.File("db"), setup_, &status);
    EXPECT_EQ(status, Status::SUCCESS);
    return store;
  }
  static int64_t Begin(SqliteStoreImpl* store) {
    int64_t id = 0;
    store->BeginTransaction([&](Status status, int64_t transaction) {
      EXPECT_EQ(status, Status::SUCCESS);
      id = transaction;
    });
    return id;
  }
  static Status Commit(SqliteStoreImpl* store, int64_t id) {
    Status result = Status::UNKNOWN_STATUS;
    store->CommitTransaction(id, [&](Status status) { result = status; });
    return result;
  }
  static Status Reset(SqliteStoreImpl* store, const ResetOptions& options) {
    Status result = Status::UNKNOWN_STATUS;
    store->Reset(options, [&](Status status) { result = status; });
    return result;
  }
  static torvy::ds::Item Item(int64_t stable_id) {
    torvy::ds::Item item;
    item.set_id("cloud-" + std::to_string(stable_id));
    item.set_stable_id(stable_id);
    item.set_title("t" + std::to_string(stable_id));
    item.set_mime_type("text/plain");
    item.set_subscribed(true);
    return item;
  }

  std::shared_ptr<CapturingLogSink> log_ = CapturingLogSink::Install();
  FaultInjectingVfs vfs_;
  TempDir dir_;
  StoreSetup setup_;
};

// An I/O error on the write lock of the first write makes SQLite roll the whole transaction
// back by itself. The statements after it used to run outside any transaction, each committing
// on its own, while the store reported the transaction failed: part of it stayed in the file.
TEST_F(StoreFaultRegressionTest, StatementsAfterSqliteRolledBackTheTransactionAreRefused) {
  SqliteDatabase db(dir_.File("raw"), SqliteDatabaseOptions{}, nullptr, nullptr, nullptr);
  ASSERT_EQ(db.Initialize(nullptr), Status::SUCCESS);
  ASSERT_EQ(db.ExecuteQuery("CREATE TABLE t (x)"), Status::SUCCESS);
  {
    Transaction transaction = db.StartTransaction();
    ASSERT_EQ(transaction.status(), Status::SUCCESS);
    vfs_.FailAt(FaultInjectingVfs::Operation::kShmLock, 1, SQLITE_IOERR_SHMLOCK);
    EXPECT_EQ(db.ExecuteQuery("INSERT INTO t VALUES (1)"), Status::DATABASE_IO_ERROR);
    vfs_.Clear();
    ASSERT_TRUE(db.TransactionLost());
    EXPECT_EQ(db.ExecuteQuery("INSERT INTO t VALUES (2)"), Status::DATABASE_OPERATION_INTERRUPTED);
    EXPECT_FALSE(transaction.Commit());
    EXPECT_EQ(transaction.status(), Status::DATABASE_OPERATION_INTERRUPTED);
  }
  EXPECT_FALSE(db.TransactionLost());
  EXPECT_EQ(db.ExecuteQuery("INSERT INTO t VALUES (3)"), Status::SUCCESS);
  RawDb raw(dir_.File("raw"));
  EXPECT_EQ(raw.Rows("SELECT x FROM t"), std::vector<std::string>{"3"});
}

TEST_F(StoreFaultRegressionTest, RollbackOfATransactionSqliteRolledBackSucceeds) {
  auto store = Open();
  int64_t id = Begin(store.get());
  vfs_.FailAt(FaultInjectingVfs::Operation::kShmLock, 1, SQLITE_IOERR_SHMLOCK);
  EXPECT_NE(store->PersistOperation(Operation()), Status::SUCCESS);
  vfs_.Clear();
  Status rolled_back = Status::UNKNOWN_STATUS;
  store->RollbackTransaction(id, [&](Status status) { rolled_back = status; });
  EXPECT_EQ(rolled_back, Status::SUCCESS);
  id = Begin(store.get());
  Operation operation;
  operation.set_id(5);
  EXPECT_EQ(store->PersistOperation(operation), Status::SUCCESS);
  EXPECT_EQ(Commit(store.get(), id), Status::SUCCESS);
}

// Reset ignored a failed write of the cache type, the change id or the team torvy state and
// reported success, leaving the emptied corpus marked as full.
TEST_F(StoreFaultRegressionTest, ResetFailsWhenItsFirstWritesFail) {
  auto store = Open();
  store->SetCacheType(CachedCorpusType::FULL, [](Status status) {
    EXPECT_EQ(status, Status::SUCCESS);
  });
  RawDb(dir_.File("db")).Exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON properties WHEN NEW.property = 'cache_type' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  int64_t id = Begin(store.get());
  EXPECT_NE(Reset(store.get(), ResetOptions()), Status::SUCCESS);
  store->RollbackTransaction(id, [](Status) {});
}

// Reset read the preserved items skipping any it could not read, then deleted them: an item
// whose read failed was lost while the reset reported success.
TEST_F(StoreFaultRegressionTest, ResetFailsWhenAPreservedItemCannotBeRead) {
  auto store = Open();
  torvy::ds::Item item = Item(700);
  ASSERT_EQ(store->PersistItem(&item, AllPersistFlags()), Status::SUCCESS);
  RawDb(dir_.File("db")).Exec("UPDATE items SET proto = x'ff' WHERE stable_id = 700");
  ResetOptions options;
  options.preserved_stable_ids = {700};
  int64_t id = Begin(store.get());
  EXPECT_NE(Reset(store.get(), options), Status::SUCCESS);
  store->RollbackTransaction(id, [](Status) {});
  RawDb raw(dir_.File("db"));
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM items WHERE stable_id = 700"), 1);
}

// Disk full in the middle of a transaction, then space again: the connection that met it
// closes (the store reports DATABASE_MEMORY_ERROR and calls its disk-full callback), nothing
// committed before is lost, nothing of the failed transaction is kept, and once the store is
// started again the next transaction commits.
TEST_F(StoreFaultRegressionTest, DiskFullMidTransactionThenSpaceAgain) {
  int disk_full = 0;
  {
    Status status = Status::UNKNOWN_STATUS;
    auto store = std::make_shared<SqliteStoreImpl>(dir_.File("db"),
                                                   std::make_shared<SqliteStoreCache>(), nullptr,
                                                   nullptr, nullptr);
    store->SetDiskFullCallback([&] { ++disk_full; });
    options::InitializeOptions options;
    options.set_schema_group(options::SchemaGroup::IOS);
    store->Initialize(options, {1}, nullptr, 0, [&](Status s) { status = s; });
    ASSERT_EQ(status, Status::SUCCESS);
    int64_t id = Begin(store.get());
    Operation committed;
    committed.set_id(1);
    ASSERT_EQ(store->PersistOperation(committed), Status::SUCCESS);
    ASSERT_EQ(Commit(store.get(), id), Status::SUCCESS);

    id = Begin(store.get());
    Operation first;
    first.set_id(2);
    first.set_item_id(std::string(20000, 'x'));
    ASSERT_EQ(store->PersistOperation(first), Status::SUCCESS);
    // The disk fills while the transaction spills pages.
    vfs_.FailAt(FaultInjectingVfs::Operation::kWrite, 1, SQLITE_FULL, /*sticky=*/true);
    Operation second = first;
    second.set_id(3);
    for (int i = 0; i < 200 && store->PersistOperation(second) == Status::SUCCESS; ++i) {
      second.set_id(second.id() + 1);
    }
    EXPECT_EQ(Commit(store.get(), id), Status::DATABASE_MEMORY_ERROR);
    EXPECT_EQ(disk_full, 1);
    vfs_.Clear();  // space again
    // This connection stays closed until the store starts again.
    EXPECT_EQ(store->PersistOperation(committed), Status::DATABASE_MEMORY_ERROR);
    store->Shutdown();
  }
  auto store = Open();
  int64_t id = Begin(store.get());
  Operation next;
  next.set_id(100);
  EXPECT_EQ(store->PersistOperation(next), Status::SUCCESS);
  EXPECT_EQ(Commit(store.get(), id), Status::SUCCESS);
  std::vector<int64_t> ids;
  store->LoadOperationQueue([&](Status status, std::vector<Operation> queue) {
    EXPECT_EQ(status, Status::SUCCESS);
    for (const Operation& operation : queue) ids.push_back(operation.id());
  });
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 100}));
  store->Shutdown();
  RawDb raw(dir_.File("db"));
  EXPECT_EQ(raw.Rows("PRAGMA quick_check"), std::vector<std::string>{"ok"});
}

}  // namespace
}  // namespace vasko
