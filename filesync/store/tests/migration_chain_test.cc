// The whole migration chain on fixture databases of every covered old version and both schema
// groups, run the way the store's start-up runs it: one transaction holding the migration, the
// table and index creation and the commit.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/store/client/common/sqlite_migration_steps.h"
#include "filesync/store/client/common/sqlite_schema.h"
#include "filesync/store/tests/fault_injecting_vfs.h"
#include "filesync/store/tests/migration_fixtures.h"
#include "filesync/store/tests/store_test_util.h"

namespace vasko {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::RawDb;
using testing::TempDir;

// Keeps the reported targets in order, so a test can tell one report for the whole chain from one
// report per step.
class MigrationStartMetrics : public MetricsDelegate {
 public:
  void ReportAssertionFailure(const TraceSite&) override { ++assertions; }
  void OnMigrationStarted(int32_t target) override { started.push_back(target); }
  int assertions = 0;
  std::vector<int32_t> started;
};

// The store's start-up around the migration: SUCCESS only when everything committed.
Status MigrateAtStartUp(const std::string& path, int32_t group, const MigrationStepTable& steps,
                        MetricsDelegate* metrics = nullptr,
                        const std::function<void(sqlite3*)>& prepare = nullptr) {
  // Declared before the transaction and so destroyed after it: an early return below rolls back
  // while the connection is still open.
  SqliteDatabase database(path, SqliteDatabaseOptions{}, nullptr, nullptr, nullptr);
  Status status = database.Initialize(nullptr);
  if (status != Status::SUCCESS) return status;
  // The hook runs on the open connection before the transaction starts, so a progress handler
  // installed here sees the statements of the whole migration.
  if (prepare) prepare(database.handle());
  Transaction transaction = database.StartTransaction();
  if (transaction.status() != Status::SUCCESS) return transaction.status();
  MigrationInputs inputs;
  inputs.schema_group = group;
  inputs.database = &database;
  inputs.metrics = metrics;
  // The steps come first because they work on the old layout. CreateTables then adds what is
  // absent, which for a new file is every table, and the indexes come last because they need their
  // tables.
  status = MigrateSchema(kCurrentSchemaVersion, inputs, steps);
  if (status != Status::SUCCESS) return status;  // rolled back as the transaction ends
  status = CreateTables(group, &database);
  if (status != Status::SUCCESS) return status;
  status = CreateIndexesInternal(group, nullptr, &database);
  if (status != Status::SUCCESS) return status;
  return transaction.Commit() ? Status::SUCCESS : database.last_status();
}

// Serves only as the ending of parameterized test names; a group other than kSchemaGroupFs reads
// as Ios.
std::string GroupName(int32_t group) { return group == kSchemaGroupFs ? "Fs" : "Ios"; }

// The parameter pairs the schema version a fixture starts from with its schema group.
// BuildReference fills the two expectations, rows and schema, that the migrated file is compared
// with.
class MigrationChainTest : public ::testing::TestWithParam<std::tuple<int, int32_t>> {
 protected:
  int version() const { return std::get<0>(GetParam()); }
  int32_t group() const { return std::get<1>(GetParam()); }
  bool fs() const { return group() == kSchemaGroupFs; }

  // The database the chain must reach: the data set written directly at 103.
  void BuildReference() {
    testing::BuildMigrationFixture(dir_.File("reference"), kCurrentSchemaVersion, group());
    // No step runs on a file that is already current, but the table and index creation does, so
    // the reference goes through the same start-up as the migrated file.
    ASSERT_EQ(MigrateAtStartUp(dir_.File("reference"), group(), MigrationStepsFrom80()),
              Status::SUCCESS);
    RawDb reference(dir_.File("reference"));
    reference_dump_ = testing::DumpDatabase(&reference);
    // A second reference, for the schema alone, starts from a database without tables. The query
    // creates none, so its layout comes entirely from the creation code and not from the fixture
    // builder.
    RawDb fresh_file(dir_.File("fresh"));
    fresh_file.Exec("SELECT 1");
    ASSERT_EQ(MigrateAtStartUp(dir_.File("fresh"), group(), MigrationStepsFrom80()),
              Status::SUCCESS);
    RawDb fresh(dir_.File("fresh"));
    fresh_schema_ = testing::NormalizedSchema(&fresh);
  }

  TempDir dir_;
  std::vector<std::string> reference_dump_;
  std::vector<std::string> fresh_schema_;
  std::shared_ptr<CapturingLogSink> log_ = CapturingLogSink::Install();
};

TEST_P(MigrationChainTest, EndsInTheDatabaseOfTheCurrentVersion) {
  BuildReference();
  const std::string path = dir_.File("db");
  testing::BuildMigrationFixture(path, version(), group());
  MigrationStartMetrics metrics;
  ASSERT_EQ(MigrateAtStartUp(path, group(), MigrationStepsFrom80(), &metrics), Status::SUCCESS);
  // The start is reported once with the final target, not once for each step: a chain from 80 to
  // 103 has 23 steps and still gives a single entry.
  EXPECT_THAT(metrics.started, ElementsAre(kCurrentSchemaVersion));

  RawDb db(path);
  EXPECT_EQ(db.Int("PRAGMA user_version"), kCurrentSchemaVersion);
  EXPECT_THAT(db.Rows("PRAGMA quick_check"), ElementsAre("ok"));
  // Equality with a new database's schema catches leftovers of old layouts as well as absent
  // tables and indexes; the dump on the next line does the same for rows.
  EXPECT_EQ(testing::NormalizedSchema(&db), fresh_schema_);
  EXPECT_EQ(testing::DumpDatabase(&db), reference_dump_);

  // The values the steps derive, spelled out.
  EXPECT_THAT(db.Rows("SELECT stable_id, team_torvy_stable_id FROM items WHERE "
                      "team_torvy_stable_id IS NOT NULL ORDER BY stable_id"),
              ElementsAre("200|200", "201|200", "202|1001", "203|300"));
  EXPECT_THAT(db.Rows("SELECT team_torvy_stable_id, query_hash FROM teamtorvy_query"),
              ElementsAre("200|77"));
  // Of the two items only 401 may survive, and the local_stable_ids check further down expects
  // that same id as its only row.
  EXPECT_THAT(db.Rows("SELECT stable_id FROM items WHERE stable_id IN (400, 401)"),
              ElementsAre("401"));
  EXPECT_THAT(db.Rows("SELECT key FROM item_properties WHERE item_stable_id = 102 ORDER BY key"),
              ElementsAre("content-entry", "pinned"));
  // The state of team 200 ends up as properties of the item with that stable id. Its tt-change-id
  // is the same 77 that teamtorvy_query holds as query_hash above.
  EXPECT_THAT(
      db.Rows("SELECT key, value, value_type FROM item_properties WHERE item_stable_id = 200 AND "
              "key LIKE 'tt-%' ORDER BY key"),
      ElementsAre("tt-active|1|1", "tt-cache-type|2|2", "tt-change-id|77|2", "tt-last-used|5|2"));
  EXPECT_THAT(db.Rows("SELECT item_stable_id FROM item_properties WHERE key = 'folder_queried'"),
              ElementsAre("103"));
  // The three ids are the items whose properties are checked above, so a row for another item
  // would be a leftover the steps should have dropped or never written.
  EXPECT_EQ(
      db.Int("SELECT COUNT(*) FROM item_properties WHERE item_stable_id NOT IN (102, 103, 200)"),
      0);
  EXPECT_THAT(db.Rows("SELECT stable_id FROM local_stable_ids"), ElementsAre("401"));
  // This is the 1001 that item 202 carries above as its team_torvy_stable_id. A counter left
  // behind that value could hand the same id out a second time.
  EXPECT_EQ(db.Int("SELECT value FROM properties WHERE property = 'local_counter'"), 1001);
  EXPECT_EQ(db.Int("SELECT COUNT(*) FROM properties WHERE property = 'sync_engine_schema_version'"),
            1);
  // The groups keep different columns, so each branch reads only what its layout has: the title
  // hash and local_title for Fs, the flag and size columns for the other.
  if (fs()) {
    EXPECT_THAT(db.Rows("SELECT item_stable_id, parent_stable_id, local_title_hash FROM "
                        "stable_parents ORDER BY item_stable_id"),
                ElementsAre("101|1|0", "102|101|0", "103|101|0", "201|200|0"));
    EXPECT_THAT(
        db.Rows("SELECT local_title FROM items WHERE stable_id IN (102, 200) ORDER BY stable_id"),
        ElementsAre("Report.txt", "Team A"));
  } else {
    // Unlike the Fs result, this one keeps a row for 999. The ids are compared as text, and ORDER
    // BY on the numeric column fixes their order.
    EXPECT_THAT(db.Rows("SELECT item_stable_id FROM stable_parents ORDER BY item_stable_id"),
                ElementsAre("101", "102", "103", "201", "999"));
    EXPECT_THAT(
        db.Rows(
            "SELECT starred, torvy_space, app_data_folder_space, glimra_space, "
            "android_backup_space, modified_date, quota_bytes FROM items WHERE stable_id = 102"),
        ElementsAre("1|1|0|1|0|1234|99"));
    EXPECT_THAT(db.Rows("SELECT machine_root_folder, is_folder FROM items WHERE stable_id = 1"),
                ElementsAre("1|1"));
  }

  // The counter is also kept in a database file of its own next to the main one, and after a
  // successful chain the two must agree.
  RawDb counter(path + kLocalCounterPathSuffix);
  EXPECT_EQ(counter.Int("SELECT value FROM properties WHERE property = 'local_counter'"), 1001);
}

INSTANTIATE_TEST_SUITE_P(FixtureVersions, MigrationChainTest,
                         ::testing::Combine(::testing::ValuesIn(testing::kFixtureVersions),
                                            ::testing::Values(kSchemaGroupIos, kSchemaGroupFs)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int32_t>>& info) {
                           // A test name suffix may hold only letters, digits and underscores and
                           // must be unique. Version 80 with the Fs group gives V80Fs.
                           return "V" + std::to_string(std::get<0>(info.param)) +
                                  GroupName(std::get<1>(info.param));
                         });

// Fails without touching the database. In one slot of the table it breaks the chain at a known
// step; in all slots it proves that no step ran, since a single call would fail the migration.
Status FailingStep(const MigrationInputs&) { return Status::DATABASE_IO_ERROR; }

class MigrationRollbackTest : public ::testing::TestWithParam<std::tuple<int, int32_t>> {
 protected:
  TempDir dir_;
  std::shared_ptr<CapturingLogSink> log_ = CapturingLogSink::Install();
};

// Puts a failing step in the middle of the chain, so that the steps before it have already changed
// the file inside the transaction when it is rolled back.
TEST_P(MigrationRollbackTest, FailureAtNinetyFiveLeavesEveryRowAsItWas) {
  const auto [version, group] = GetParam();
  const std::string path = dir_.File("db");
  testing::BuildMigrationFixture(path, version, group);
  std::vector<std::string> before;
  {
    RawDb db(path);
    before = testing::DumpDatabase(&db);
  }
  MigrationStepTable steps = MigrationStepsFrom80();
  // The table is indexed by the version a step starts from, less the oldest one: with 80 as the
  // oldest, v95 to v96 is entry 15. A fixture at 80 has then run 15 steps, one at 90 has run 5.
  steps[95 - kOldestMigratableSchemaVersion] = &FailingStep;
  EXPECT_EQ(MigrateAtStartUp(path, group, steps), Status::DATABASE_IO_ERROR);
  EXPECT_TRUE(log_->Contains("Failed to migrate from schema v95 to v96: DATABASE_IO_ERROR"));

  RawDb db(path);
  // SQLite keeps user_version in the database header, so a rollback restores it with the rows. A
  // version left ahead of the data would make the next start-up skip steps.
  EXPECT_EQ(db.Int("PRAGMA user_version"), version);
  EXPECT_EQ(testing::DumpDatabase(&db), before);
  // The counter file, written outside the transaction, is never behind the main file's counter (it
  // may be ahead: an id allocated by a rolled-back step is simply not reused).
  RawDb counter(path + kLocalCounterPathSuffix);
  EXPECT_GE(counter.Int("SELECT value FROM properties WHERE property = 'local_counter'"),
            db.Int("SELECT value FROM properties WHERE property = 'local_counter'"));

  // The next start-up runs the whole chain again and succeeds.
  EXPECT_EQ(MigrateAtStartUp(path, group, MigrationStepsFrom80()), Status::SUCCESS);
  // The failed run must not have spent an id: the retry ends at the same 1001 as an uninterrupted
  // chain.
  EXPECT_EQ(counter.Int("SELECT value FROM properties WHERE property = 'local_counter'"), 1001);
}

// Both start versions lie below 95, otherwise the replaced step would not be reached.
INSTANTIATE_TEST_SUITE_P(StartVersions, MigrationRollbackTest,
                         ::testing::Combine(::testing::Values(80, 90),
                                            ::testing::Values(kSchemaGroupIos, kSchemaGroupFs)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int32_t>>& info) {
                           return "V" + std::to_string(std::get<0>(info.param)) +
                                  GroupName(std::get<1>(info.param));
                         });

class MigrationBoundaryTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::shared_ptr<CapturingLogSink> log_ = CapturingLogSink::Install();
};

TEST_F(MigrationBoundaryTest, NewFileGetsTheCurrentVersionWithoutSteps) {
  MigrationStepTable failing;
  failing.fill(&FailingStep);
  const std::string path = dir_.File("db");
  EXPECT_EQ(MigrateAtStartUp(path, kSchemaGroupFs, failing), Status::SUCCESS);
  RawDb db(path);
  EXPECT_EQ(db.Int("PRAGMA user_version"), kCurrentSchemaVersion);
  // Every table here comes from CreateTables, as no step could run. The number has to follow when
  // a table is added to or removed from the Fs layout.
  EXPECT_EQ(db.Int("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), 11);
}

TEST_F(MigrationBoundaryTest, Version79IsWipedAndRecreated) {
  const std::string path = dir_.File("db");
  testing::BuildMigrationFixture(path, 80, kSchemaGroupIos);
  {
    RawDb db(path);
    // The file keeps the layout and rows of version 80 and only its number is lowered, which puts
    // it just below the oldest version the steps can take.
    db.Exec("PRAGMA user_version = 79");
    db.Exec("CREATE TABLE spaces (id INTEGER)");
  }
  EXPECT_EQ(MigrateAtStartUp(path, kSchemaGroupIos, MigrationStepsFrom80()), Status::SUCCESS);
  RawDb db(path);
  EXPECT_EQ(db.Int("PRAGMA user_version"), kCurrentSchemaVersion);
  // Reading each table shows two things at once: the query needs the table to exist again, and the
  // zero shows that no old row came through the wipe.
  for (const char* table :
       {"items", "item_properties", "operations", "stable_ids", "properties", "queries",
        "teamtorvy_query", "stable_parents", "deleted_items", "prefetched_cloud_ids"}) {
    EXPECT_EQ(db.Int(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
  // The added spaces table and the old names must be gone too, so the wipe has to drop tables that
  // the current layout does not know.
  EXPECT_EQ(db.Int("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('spaces', 'teamtorvys', "
                   "'parents', 'notifications')"),
            0);
}

TEST_F(MigrationBoundaryTest, CurrentAndNewerFilesAreLeftUntouched) {
  // 103 is the current version and 104 the first one too new. The file is built at 103 both times,
  // because only the number decides.
  for (int version : {103, 104}) {
    const std::string path = dir_.File("db" + std::to_string(version));
    testing::BuildMigrationFixture(path, 103, kSchemaGroupFs);
    std::vector<std::string> before;
    {
      RawDb db(path);
      db.Exec("PRAGMA user_version = " + std::to_string(version));
      before = testing::DumpDatabase(&db);
    }
    MigrationStepTable failing;
    failing.fill(&FailingStep);
    SqliteDatabase database(path, SqliteDatabaseOptions{}, nullptr, nullptr, nullptr);
    ASSERT_EQ(database.Initialize(nullptr), Status::SUCCESS);
    MigrationInputs inputs;
    inputs.schema_group = kSchemaGroupFs;
    inputs.database = &database;
    // MigrateSchema is called directly, without the table and index creation around it, so a
    // change in the dump could come only from the migration itself. With failing steps, SUCCESS at
    // 103 also means that none ran.
    EXPECT_EQ(MigrateSchema(kCurrentSchemaVersion, inputs, failing),
              version == 103 ? Status::SUCCESS : Status::UNSUPPORTED_SCHEMA_DOWNGRADE);
    // The connection is closed before the file is read again, so the comparison sees what is on
    // disk and not the state of an open connection.
    database.Close();
    RawDb db(path);
    EXPECT_EQ(db.Int("PRAGMA user_version"), version);
    EXPECT_EQ(testing::DumpDatabase(&db), before);
  }
}

// A read error somewhere in the chain fails the migration and the rollback restores every row.
TEST_F(MigrationBoundaryTest, ReadErrorDuringTheChainLosesNothing) {
  const std::string path = dir_.File("db");
  // The extra rows make the migration read many pages, which the check of `reads` below depends
  // on, so that the middle read falls well inside the work.
  testing::BuildMigrationFixture(path, 101, kSchemaGroupFs,
                                 /*bulk_items=*/3000);
  std::vector<std::string> before;
  {
    RawDb db(path);
    before = testing::DumpDatabase(&db);
  }
  int reads = 0;
  {
    // Count the reads of a successful run on a copy.
    const std::string copy = dir_.File("copy");
    testing::WriteFileBytes(copy, testing::ReadFileBytes(path));
    // The instance lives only in this block, because just one may exist at a time and the next
    // block needs another with its own plan.
    testing::FaultInjectingVfs vfs;
    // The call number 1 << 30, about a billion, is never reached, so this plan only counts. The
    // suffix leaves out side files such as copy-wal.
    vfs.FailAt(testing::FaultInjectingVfs::Operation::kRead, 1 << 30, SQLITE_IOERR,
               /*sticky=*/false, "/copy");
    ASSERT_EQ(MigrateAtStartUp(copy, kSchemaGroupFs, MigrationStepsFrom80()), Status::SUCCESS);
    reads = vfs.calls(testing::FaultInjectingVfs::Operation::kRead);
  }
  ASSERT_GT(reads, 20);
  {
    testing::FaultInjectingVfs vfs;
    // The copy had the same bytes, so the read count carries over: with 40 reads the 20th fails.
    // Only that one does, so the rollback can read the file again.
    vfs.FailAt(testing::FaultInjectingVfs::Operation::kRead, reads / 2, SQLITE_IOERR,
               /*sticky=*/false, "/db");
    EXPECT_NE(MigrateAtStartUp(path, kSchemaGroupFs, MigrationStepsFrom80()), Status::SUCCESS);
    // Exactly one failure shows that the planned read was reached and that the migration did not
    // fail for some other reason.
    EXPECT_EQ(vfs.failures(), 1);
  }
  EXPECT_TRUE(log_->Contains("Failed to migrate from schema v101 to v102"));
  RawDb db(path);
  EXPECT_EQ(db.Int("PRAGMA user_version"), 101);
  EXPECT_EQ(testing::DumpDatabase(&db), before);
}

// Interrupts the chain in the middle of one select's walk. The progress handler runs every few
// virtual-machine instructions of whichever statement is running; SQLite adds a statement's
// instructions to its counter when a step returns, so a call that finds only the walk's counter
// moved comes right after the walk handed out a row. The chosen such call interrupts: the walk's
// next step fails, or, where the step runs statements for each row, the first of those (SQLite
// keeps the interrupt until the walk ends).
class WalkInterrupter {
 public:
  // Matching calls are numbered from 1, so an `interrupt_at` of -1 never matches and the object
  // only counts them.
  WalkInterrupter(std::string sql, int interrupt_at) : sql_(std::move(sql)), at_(interrupt_at) {}

  void Install(sqlite3* db) {
    db_ = db;
    // SQLite keeps the bare pointer to this object, so it must outlive the connection. An interval
    // of 1 asks for the most frequent calls, which keeps a row from passing unnoticed between two
    // of them.
    sqlite3_progress_handler(db, 1, &WalkInterrupter::OnProgress, this);
  }
  int calls() const { return calls_; }
  bool interrupted() const { return interrupted_; }

 private:
  static int OnProgress(void* self) { return static_cast<WalkInterrupter*>(self)->Check(); }
  int Check() {
    bool walk_moved = false;
    bool other_moved = false;
    for (sqlite3_stmt* statement = sqlite3_next_stmt(db_, nullptr); statement != nullptr;
         statement = sqlite3_next_stmt(db_, statement)) {
      // The last argument 0 leaves SQLite's counter running; resetting it would break the
      // comparison with the remembered value.
      const int steps = sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_VM_STEP, 0);
      // A statement seen for the first time is stored with its present count and treated as moved.
      // For a known one try_emplace changes nothing, so the old count is still there to compare.
      auto [it, inserted] = last_steps_.try_emplace(statement, steps);
      const bool moved = inserted || it->second != steps;
      it->second = steps;
      if (!moved) continue;
      const char* sql = sqlite3_sql(statement);  // null for SQLite's internal statements
      // The whole text must match, so the walk has to be spelled exactly as the step prepares it;
      // a different space or column order would give no matching calls.
      if (sql != nullptr && sql_ == sql) {
        walk_moved = true;
      } else {
        other_moved = true;
      }
    }
    // If the walk went from 50 to 58 while an insert stayed at 30, the call counts; if the insert
    // went to 41 as well, or nothing moved, it does not.
    if (!walk_moved || other_moved) return 0;
    // Counting goes on after the chosen call, but equality holds only once, so there is a single
    // interrupt. The nonzero result below is what makes SQLite stop the running statement with an
    // error.
    if (++calls_ != at_) return 0;
    interrupted_ = true;
    return 1;
  }

  std::string sql_;
  int at_;
  sqlite3* db_ = nullptr;
  std::map<sqlite3_stmt*, int> last_steps_;
  int calls_ = 0;
  bool interrupted_ = false;
};

// One copy loop to cut short: the fixture's start version and group, the exact SQL of the select
// that walks the rows, and the log text naming the step that must fail.
struct WalkCase {
  int version;
  int32_t group;
  const char* walk;
  const char* failed_step;
};

class InterruptedWalkTest : public ::testing::TestWithParam<WalkCase> {
 protected:
  TempDir dir_;
  std::shared_ptr<CapturingLogSink> log_ = CapturingLogSink::Install();
};

// An error met while walking the rows of a table being copied ends the step with that error: the
// old table is never dropped after a copy cut short, and the rollback leaves every row where it
// was.
TEST_P(InterruptedWalkTest, CopyCutShortFailsAndLosesNothing) {
  const WalkCase& walk = GetParam();
  const std::string path = dir_.File("db");
  testing::BuildMigrationFixture(path, walk.version, walk.group,
                                 /*bulk_items=*/500);
  const std::string copy = dir_.File("copy");
  // Two files with equal bytes let the first run count the calls and the second be interrupted at
  // a chosen one, as the same data takes the same path.
  testing::WriteFileBytes(copy, testing::ReadFileBytes(path));
  std::vector<std::string> before;
  {
    RawDb db(path);
    before = testing::DumpDatabase(&db);
  }
  WalkInterrupter counter(walk.walk, -1);
  ASSERT_EQ(MigrateAtStartUp(copy, walk.group, MigrationStepsFrom80(), nullptr,
                             [&counter](sqlite3* db) { counter.Install(db); }),
            Status::SUCCESS);
  // Guards against a walk text that matches no statement: it would give zero calls, and half of
  // zero would never interrupt.
  ASSERT_GT(counter.calls(), 100) << walk.walk;

  // Half of the calls puts the interrupt in the middle of the copy: with 500 calls it comes at the
  // 250th, when some rows are already in the new table and others are not.
  WalkInterrupter interrupter(walk.walk, counter.calls() / 2);
  EXPECT_NE(MigrateAtStartUp(path, walk.group, MigrationStepsFrom80(), nullptr,
                             [&interrupter](sqlite3* db) { interrupter.Install(db); }),
            Status::SUCCESS);
  // Together with the log check this ties the failure to the chosen walk; a migration that failed
  // elsewhere would also have returned an error.
  EXPECT_TRUE(interrupter.interrupted());
  EXPECT_TRUE(log_->Contains(walk.failed_step)) << walk.failed_step;
  RawDb db(path);
  EXPECT_EQ(db.Int("PRAGMA user_version"), walk.version);
  EXPECT_EQ(testing::DumpDatabase(&db), before);
}

// Each case starts at the version whose own step contains the walk, so the first step of the chain
// is the one that must fail, as in 92 with v92 to v93.
INSTANTIATE_TEST_SUITE_P(
    Copies, InterruptedWalkTest,
    ::testing::Values(WalkCase{92, kSchemaGroupFs,
                               "SELECT parent_stable_id, item_stable_id FROM stable_parents",
                               "Failed to migrate from schema v92 to v93"},
                      WalkCase{100, kSchemaGroupIos,
                               "SELECT item_id, key, value, value_type FROM item_properties_temp",
                               "Failed to migrate from schema v100 to v101"},
                      WalkCase{101, kSchemaGroupFs, "SELECT proto FROM items_temp",
                               "Failed to migrate from schema v101 to v102"},
                      WalkCase{101, kSchemaGroupIos, "SELECT stable_id, cloud_id FROM stable_ids",
                               "Failed to migrate from schema v101 to v102"},
                      WalkCase{102, kSchemaGroupIos, "SELECT proto FROM items",
                               "Failed to migrate from schema v102 to v103"}));

}  // namespace
}  // namespace vasko
