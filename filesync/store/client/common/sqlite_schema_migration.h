// Schema version migration of the local item database: reads the version a file carries
// ("PRAGMA user_version"), wipes files too old to migrate, refuses files that are newer,
// and brings files from version 80 up to the current version one step per version.
//
// Runs on the thread that initializes the store, inside the store's start-up transaction:
// the steps, the final version write and the table creation that follows form one
// transaction, so a file is either fully migrated or unchanged.

#ifndef FILESYNC_STORE_CLIENT_COMMON_SQLITE_SCHEMA_MIGRATION_H_
#define FILESYNC_STORE_CLIENT_COMMON_SQLITE_SCHEMA_MIGRATION_H_

#include <array>
#include <cstdint>
#include <functional>

#include "filesync/store/client/common/sqlite_api.h"

namespace vasko {

class MetricsDelegate;
class PlatformDelegate;

// The oldest stored version that is migrated; older files are wiped.
constexpr int32_t kOldestMigratableSchemaVersion = 80;

// What the store lends to the migration and its steps; nothing is owned.
struct MigrationInputs {
  int32_t schema_group = 0;
  PlatformDelegate* platform = nullptr;
  SqliteDatabase* database = nullptr;
  Tracer* tracer = nullptr;
  MetricsDelegate* metrics = nullptr;
  std::function<void()> on_disk_full;
  std::function<void()> on_corruption;
};

// One step: turns a file at stored version v into one at v + 1.
using MigrationStep = Status (*)(const MigrationInputs& inputs);

// The steps indexed by stored version minus 80 (80 .. 102). An empty entry is a step this
// build cannot run; it fails the migration with UNSUPPORTED.
using MigrationStepTable = std::array<MigrationStep, 23>;
const MigrationStepTable& DefaultMigrationSteps();

// Brings the file to `target_version`; SUCCESS when it is there afterwards.
Status MigrateSchema(int32_t target_version, const MigrationInputs& inputs,
                     const MigrationStepTable& steps = DefaultMigrationSteps());

// Applies the steps for `from_version` up to `to_version` - 1, in ascending order.
Status RunMigrationLoop(int32_t from_version, int32_t to_version, const MigrationInputs& inputs,
                        const MigrationStepTable& steps = DefaultMigrationSteps());

// Runs "PRAGMA user_version = <version>".
Status SetUserVersion(int32_t version, SqliteDatabase* database);

// The stored version: 0 for a new file.
Status GetUserVersion(SqliteDatabase* database, int32_t* version);

}  // namespace vasko

#endif  // FILESYNC_STORE_CLIENT_COMMON_SQLITE_SCHEMA_MIGRATION_H_
