/*
 * Chooses a path from the version number stored in the SQLite file and writes the target number
 * only once that path has succeeded. MigrateSchema reads the number, then returns at once,
 * refuses, drops the old tables, or hands over to RunMigrationLoop, which calls one function
 * pointer per version. A failed step or drop ends the run and returns its status, with the stored
 * number not yet rewritten. MigrationInputs is passed on to the steps unchanged, so they work on
 * the caller's database.
 */
#include "filesync/store/client/common/sqlite_schema_migration.h"

#include <string>

#include "filesync/store/client/common/store_log.h"

namespace vasko {
namespace {

// The tables a wipe drops, in this order.
constexpr const char* kResetTables[] = {
    "properties",  "queries",       "parents",          "stable_parents", "spaces",
    "operations",  "notifications", "prefetched_cloud_ids", "items",      "deleted_items",
    "stable_ids",  "teamtorvys",    "teamtorvy_query",  "item_properties"};

// With 23 entries starting at 80 this is 80 + 23 - 1 = 102, the last version that has a slot in
// the table.
constexpr int32_t kNewestStepVersion =
    kOldestMigratableSchemaVersion + static_cast<int32_t>(MigrationStepTable().size()) - 1;

// Version 80 and 81 share one layout: the step has nothing to change.
Status MigrateFrom80(const MigrationInputs& /*inputs*/) { return Status::SUCCESS; }

}  // namespace

const MigrationStepTable& DefaultMigrationSteps() {
  static const MigrationStepTable steps = [] {
    // The braces set every entry to null, so slots not assigned below count as missing steps and
    // RunMigrationLoop answers UNSUPPORTED for them.
    MigrationStepTable table{};
    table[0] = &MigrateFrom80;
    return table;
  }();
  return steps;
}

Status SetUserVersion(int32_t version, SqliteDatabase* database) {
  return database->ExecuteQuery("PRAGMA user_version = " + std::to_string(version));
}

Status GetUserVersion(SqliteDatabase* database, int32_t* version) {
  SelectStatement statement = database->CreateSelectStatement("PRAGMA user_version");
  SelectResult result = statement.Execute();
  if (StatusIsError(result.status())) return result.status();
  *version = result.empty() ? 0 : result.begin()->GetInt(0);
  return Status::SUCCESS;
}

Status RunMigrationLoop(int32_t from_version, int32_t to_version, const MigrationInputs& inputs,
                        const MigrationStepTable& steps) {
  for (int32_t version = from_version; version < to_version; ++version) {
    // The range check keeps the index below inside the table: 80 maps to entry 0 and 102 to entry
    // 22, while 103 stops here.
    if (version < kOldestMigratableSchemaVersion || version > kNewestStepVersion) {
      VASKO_LOG_ERROR("Unhandled schema version during migration: %d", version);
      VASKO_LOG_ERROR("Failed to migrate from schema v%d to v%d: %s", version, version + 1,
                      "UNKNOWN_SCHEMA_VERSION");
      return Status::UNKNOWN_SCHEMA_VERSION;
    }
    MigrationStep step = steps[version - kOldestMigratableSchemaVersion];
    Status status = Status::UNSUPPORTED;
    if (step != nullptr) {
      status = step(inputs);
    } else {
      VASKO_LOG_ERROR("No migration step from schema v%d in this build", version);
    }
    if (status != Status::SUCCESS) {
      VASKO_LOG_ERROR("Failed to migrate from schema v%d to v%d: %s", version, version + 1,
                      vasko::Status_Name(status).c_str());
      return status;
    }
  }
  return Status::SUCCESS;
}

Status MigrateSchema(int32_t target_version, const MigrationInputs& inputs,
                     const MigrationStepTable& steps) {
  if (inputs.metrics != nullptr) {
    inputs.metrics->OnAttached(VASKO_TRACE_SITE("MigrateSchema"));
  }
  int32_t stored_version = 0;
  Status status = GetUserVersion(inputs.database, &stored_version);
  if (status != Status::SUCCESS) return status;
  if (stored_version == target_version) return Status::SUCCESS;

  // 0 means a new file with nothing to convert, so control falls through to the version write.
  if (stored_version != 0) {
    VASKO_LOG_INFO(
        "Outdated schema version. Version %d stored in sqlite file vs. version %d in executable",
        stored_version, target_version);
    if (stored_version > target_version) {
      VASKO_LOG_ERROR(
          "Schema downgrades are not supported. Please delete the application data or install "
          "a new version of the app.");
      STORE_REPORT_ASSERTION(inputs.metrics, "false");
      return Status::UNSUPPORTED_SCHEMA_DOWNGRADE;
    }
    if (stored_version < kOldestMigratableSchemaVersion) {
      for (const char* table : kResetTables) {
        // IF EXISTS lets the wipe pass over tables that an old layout did not have.
        status = inputs.database->ExecuteQuery(std::string("DROP TABLE IF EXISTS ") + table);
        if (status != Status::SUCCESS) {
          VASKO_LOG_ERROR("Failed to migrate from schema v%d: %s", stored_version,
                          vasko::Status_Name(status).c_str());
          return status;
        }
      }
    } else {
      if (inputs.metrics != nullptr) inputs.metrics->OnMigrationStarted(target_version);
      status = RunMigrationLoop(stored_version, target_version, inputs, steps);
      if (status != Status::SUCCESS) return status;
    }
  }
  // Reached by new, wiped and fully stepped files alike; the step loop itself writes no version
  // number.
  return SetUserVersion(target_version, inputs.database);
}

}  // namespace vasko
