/*
 * Runs MigrateSchema and the loop beneath it on a database file in a temporary directory. A
 * typical test stores a user version, migrates with a table of recording steps, then checks the
 * status, the version left in the file, the steps that ran and the log. The outcome turns on where
 * the stored version lies relative to 80, the oldest migratable one, and 103, the current one. The
 * recording step is a plain function, so it shares state with the fixture through two globals that
 * SetUp resets.
 */
#include "filesync/store/client/common/sqlite_schema_migration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/store/client/common/sqlite_schema.h"
#include "filesync/store/tests/store_test_util.h"

namespace vasko {
namespace {

using testing::RawDb;
using testing::TempDir;

class RecordingMetrics : public MetricsDelegate {
 public:
  Status OnAttached(const TraceSite&) override {
    ++attached;
    return Status::SUCCESS;
  }
  void ReportAssertionFailure(const TraceSite&) override { ++assertions; }
  void OnMigrationStarted(int32_t target) override { started.push_back(target); }

  int attached = 0;
  int assertions = 0;
  std::vector<int32_t> started;
};

// Steps of a test table record the stored versions they ran for.
std::vector<int32_t>* g_steps_run = nullptr;
int32_t g_failing_version = -1;

// Takes its number from the count of entries already recorded: with three present it stands for
// version 83. The entry is added before the result is chosen, so a failing step is recorded too.
Status RecordingStep(const MigrationInputs& inputs) {
  int32_t version = 0;
  GetUserVersion(inputs.database, &version);
  // The loop never writes the version between steps: every step sees the stored one.
  int32_t step = kOldestMigratableSchemaVersion + static_cast<int32_t>(g_steps_run->size());
  g_steps_run->push_back(step);
  return step == g_failing_version ? Status::DATABASE_IO_ERROR : Status::SUCCESS;
}

MigrationStepTable RecordingSteps() {
  MigrationStepTable table;
  table.fill(&RecordingStep);
  return table;
}

class MigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The global points into this fixture object, and each test gets a new one, so it must be set
    // again every time.
    g_steps_run = &steps_run_;
    g_failing_version = -1;
    db_ = std::make_unique<SqliteDatabase>(dir_.File("db"), SqliteDatabaseOptions{}, nullptr,
                                           nullptr, nullptr);
    ASSERT_EQ(db_->Initialize(nullptr), Status::SUCCESS);
    inputs_.database = db_.get();
    inputs_.metrics = &metrics_;
    inputs_.schema_group = kSchemaGroupIos;
  }

  void StoreVersion(int32_t version) { ASSERT_EQ(SetUserVersion(version, db_.get()), Status::SUCCESS); }
  int32_t StoredVersion() {
    int32_t version = -1;
    EXPECT_EQ(GetUserVersion(db_.get(), &version), Status::SUCCESS);
    return version;
  }

  // Declared before db_, so the connection is destroyed before the directory object that its file
  // lives in.
  TempDir dir_;
  std::unique_ptr<SqliteDatabase> db_;
  RecordingMetrics metrics_;
  MigrationInputs inputs_;
  std::vector<int32_t> steps_run_;
  std::shared_ptr<CapturingLogSink> log_ = CapturingLogSink::Install();
};

// SQLite reports user version 0 for a fresh file. That is also below 80, yet it counts as new
// rather than outdated.
TEST_F(MigrationTest, NewFileGetsTheCurrentVersionWithoutSteps) {
  EXPECT_EQ(MigrateSchema(kCurrentSchemaVersion, inputs_, RecordingSteps()), Status::SUCCESS);
  EXPECT_EQ(StoredVersion(), 103);
  EXPECT_TRUE(steps_run_.empty());
  EXPECT_EQ(metrics_.attached, 1);
  EXPECT_TRUE(metrics_.started.empty());
}

TEST_F(MigrationTest, CurrentFileIsLeftAlone) {
  StoreVersion(103);
  // A wipe would drop this table, as items is among the names that TooOldFileIsWiped expects to
  // go.
  ASSERT_EQ(db_->ExecuteQuery("CREATE TABLE items (x)"), Status::SUCCESS);
  EXPECT_EQ(MigrateSchema(103, inputs_, RecordingSteps()), Status::SUCCESS);
  EXPECT_TRUE(steps_run_.empty());
  RawDb raw(dir_.File("db"));
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM sqlite_master WHERE name = 'items'"), 1);
}

TEST_F(MigrationTest, NewerFileIsRefusedUntouched) {
  StoreVersion(104);
  EXPECT_EQ(MigrateSchema(103, inputs_, RecordingSteps()), Status::UNSUPPORTED_SCHEMA_DOWNGRADE);
  EXPECT_EQ(StoredVersion(), 104);
  EXPECT_EQ(metrics_.assertions, 1);
  EXPECT_TRUE(log_->Contains("Schema downgrades are not supported."));
  EXPECT_TRUE(log_->Contains("Assertion failed: (false)"));
}

TEST_F(MigrationTest, TooOldFileIsWiped) {
  StoreVersion(79);
  for (const char* table : {"properties", "queries", "parents", "stable_parents", "spaces",
                            "operations", "notifications", "prefetched_cloud_ids", "items",
                            "deleted_items", "stable_ids", "teamtorvys", "teamtorvy_query",
                            "item_properties", "unrelated"}) {
    ASSERT_EQ(db_->ExecuteQuery(std::string("CREATE TABLE ") + table + " (x)"), Status::SUCCESS);
  }
  EXPECT_EQ(MigrateSchema(103, inputs_, RecordingSteps()), Status::SUCCESS);
  EXPECT_EQ(StoredVersion(), 103);
  EXPECT_TRUE(steps_run_.empty());
  RawDb raw(dir_.File("db"));
  // Tables are dropped by name, so one outside the known set survives. The exact match also shows
  // that the wipe leaves no newly created tables behind.
  EXPECT_THAT(raw.Rows("SELECT name FROM sqlite_master WHERE type = 'table'"),
              ::testing::ElementsAre("unrelated"));
  EXPECT_TRUE(log_->Contains("Outdated schema version. Version 79 stored in sqlite file vs. "
                             "version 103 in executable"));
}

TEST_F(MigrationTest, OldestMigratableFileRunsEveryStepInOrder) {
  StoreVersion(80);
  ASSERT_EQ(db_->ExecuteQuery("CREATE TABLE keep (x)"), Status::SUCCESS);
  EXPECT_EQ(MigrateSchema(103, inputs_, RecordingSteps()), Status::SUCCESS);
  // One step for each stored version from 80 to 102, so 103 - 80 = 23.
  ASSERT_EQ(steps_run_.size(), 23u);
  EXPECT_EQ(steps_run_.front(), 80);
  EXPECT_EQ(steps_run_.back(), 102);
  // The start is reported once with the final target, not once per step.
  EXPECT_THAT(metrics_.started, ::testing::ElementsAre(103));
  EXPECT_EQ(StoredVersion(), 103);
}

TEST_F(MigrationTest, FailingStepKeepsTheStoredVersion) {
  StoreVersion(90);
  g_failing_version = 95;
  // Ten placeholders make the first real call count as 80 + 10 = 90, the stored version. The sixth
  // call is then 95, the one that fails.
  steps_run_.assign(10, 0);  // the recording step numbers its calls from 80
  EXPECT_EQ(MigrateSchema(103, inputs_, RecordingSteps()), Status::DATABASE_IO_ERROR);
  EXPECT_EQ(steps_run_.back(), 95);
  // Steps 90 to 94 succeeded, but the version is not advanced for them.
  EXPECT_EQ(StoredVersion(), 90);
  EXPECT_TRUE(log_->Contains("Failed to migrate from schema v95 to v96: DATABASE_IO_ERROR"));
}

TEST_F(MigrationTest, LoopRejectsVersionsWithoutAStep) {
  EXPECT_EQ(RunMigrationLoop(79, 81, inputs_, RecordingSteps()), Status::UNKNOWN_SCHEMA_VERSION);
  EXPECT_TRUE(log_->Contains("Unhandled schema version during migration: 79"));
  EXPECT_TRUE(log_->Contains("Failed to migrate from schema v79 to v80: UNKNOWN_SCHEMA_VERSION"));
  EXPECT_EQ(RunMigrationLoop(103, 104, inputs_, RecordingSteps()),
            Status::UNKNOWN_SCHEMA_VERSION);
  // Equal bounds leave nothing to run, so this succeeds without looking for a step.
  EXPECT_EQ(RunMigrationLoop(90, 90, inputs_, RecordingSteps()), Status::SUCCESS);
  EXPECT_TRUE(steps_run_.empty());
}

TEST_F(MigrationTest, StepFromEightyChangesNothing) {
  StoreVersion(80);
  ASSERT_EQ(db_->ExecuteQuery("CREATE TABLE keep (x)"), Status::SUCCESS);
  // With no table passed, the loop uses its default steps instead of the recording ones.
  EXPECT_EQ(RunMigrationLoop(80, 81, inputs_), Status::SUCCESS);
  RawDb raw(dir_.File("db"));
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM sqlite_master WHERE name = 'keep'"), 1);
}

TEST_F(MigrationTest, MissingStepFailsTheMigration) {
  MigrationStepTable steps = RecordingSteps();
  // Slots are indexed by version minus 80, so this empties slot 1. Step 80 still runs and is the
  // one recorded; the empty slot then ends the migration with UNSUPPORTED.
  steps[81 - kOldestMigratableSchemaVersion] = nullptr;
  StoreVersion(80);
  EXPECT_EQ(MigrateSchema(103, inputs_, steps), Status::UNSUPPORTED);
  EXPECT_EQ(StoredVersion(), 80);
  EXPECT_EQ(steps_run_.size(), 1u);
  EXPECT_TRUE(log_->Contains("Failed to migrate from schema v81 to v82: UNSUPPORTED"));
}

}  // namespace
}  // namespace vasko
