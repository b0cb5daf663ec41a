// The steps of the schema migration of the local item database, from stored version 80 to 103, and
// the routines they share. Each step turns a file at stored version v into one at v + 1 and is
// named after the version it produces (`MigrateToSchemaV83` runs for stored version 82).
// `MigrationStepsFrom80` puts them in the order `RunMigrationLoop` expects.
//
// Every step runs on the open main database inside the store's start-up transaction and returns the
// status of the first statement that fails; it never opens or ends a transaction itself, so a
// failure anywhere leaves the caller's transaction to roll the whole chain back. No step writes to
// a table while a select over that table is still being stepped: rows are read first, then written.
// Failed checks are reported to the metrics delegate and logged ("Assertion failed: (...)") and the
// step goes on.
//
// Called only by the migration loop (and tests), on the thread that initializes the store.

#ifndef FILESYNC_STORE_CLIENT_COMMON_SQLITE_MIGRATION_STEPS_H_
#define FILESYNC_STORE_CLIENT_COMMON_SQLITE_MIGRATION_STEPS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "filesync/store/client/common/local_title_rules.h"
#include "filesync/store/client/common/sqlite_api.h"
#include "filesync/store/client/common/sqlite_schema_migration.h"
#include "vasko/client/proto/vasko_proto_portable.pb.h"

namespace vasko {

// The full step table, stored versions 80 .. 102.
MigrationStepTable MigrationStepsFrom80();

// ---- Routines shared by the steps
// ----------------------------------------------------

// Takes the next local stable id from the "local_counter" row of `properties`, records it in
// `stable_ids` for `cloud_id` and returns it. UNAVAILABLE_RESOURCE without the row.
Status AllocateLocalStableId(const std::string& cloud_id, SqliteDatabase* database,
                             int64_t* stable_id);

// Runs `sql` with `stable_id` bound to its only parameter.
Status DeleteByStableId(const char* sql, SqliteDatabase* database, int64_t stable_id);

// The number after "local-" in a local id: true when the rest is a non-empty decimal integer that
// uses up the whole rest and is not the largest 64-bit value.
bool ParseLocalIdNumber(std::string_view item_id, int64_t* value);

// Runs `select_sql` and calls `visit` for each row, in row order. The first error `visit` returns
// ends the walk with it; an error met while stepping to a row ends it with that error, so a walk
// cut short never reads as a complete one.
Status ForEachRow(SqliteDatabase* database, const std::string& select_sql,
                  const std::function<Status(const Row&)>& visit);

// The map from cloud id to stable id of "SELECT stable_id, cloud_id FROM stable_ids" (a later
// row wins); a stable id not above 0 fails the check "stable_id > 0" and is entered anyway. With
// `local_ids_for_empty`, a row without a cloud id is entered under its local id.
Status LoadStableIdMap(SqliteDatabase* database, MetricsDelegate* metrics, bool local_ids_for_empty,
                       std::unordered_map<std::string, int64_t>* ids);

// Every operation of "SELECT proto FROM operations", in row order; rows that do not parse are
// skipped after the parse routine has logged them.
Status LoadOperations(SqliteDatabase* database, std::vector<Operation>* operations);

// Every item of `sql` (a select of one column, the proto), in row order, read to the end before the
// caller writes anything back; rows that do not parse are skipped.
Status LoadItems(const char* sql, SqliteDatabase* database, std::vector<torvy::ds::Item>* items);

// Runs `sql` ("UPDATE <table> SET proto = ? WHERE stable_id = ?") for `item`.
Status UpdateItemProto(const char* sql, const torvy::ds::Item& item, SqliteDatabase* database);

// Loads every operation (`LoadOperations`), then calls `change` on each, in row order, and
// writes back (`WriteOperation`) those it sets `*rewrite` for. The first error ends it.
Status RewriteOperations(SqliteDatabase* database,
                         const std::function<Status(Operation*, bool* rewrite)>& change);

// "INSERT OR REPLACE INTO operations (id, proto) VALUES (?,?)".
Status WriteOperation(const Operation& operation, SqliteDatabase* database);

// ---- Steps to versions 81-89
// ----------------------------------------------------------

Status MigrateToSchemaV81(const MigrationInputs& inputs);  // nothing to change
Status MigrateToSchemaV82(const MigrationInputs& inputs);  // drops `parents`
Status MigrateToSchemaV83(const MigrationInputs& inputs);  // one content entry per item
Status MigrateToSchemaV84(const MigrationInputs& inputs);  // drops `notifications`
Status MigrateToSchemaV85(const MigrationInputs& inputs);  // uploads carry their entry
Status MigrateToSchemaV86(const MigrationInputs& inputs);  // `teamtorvys` state columns
Status MigrateToSchemaV87(const MigrationInputs& inputs);  // team torvy stable ids
Status MigrateToSchemaV88(const MigrationInputs& inputs);  // `local_stable_ids`
Status MigrateToSchemaV89(const MigrationInputs& inputs);  // stable ids in operations

// ---- Steps to versions 90-97
// ----------------------------------------------------------

Status MigrateToSchemaV90(const MigrationInputs& inputs);  // no cloud ids in operations
Status MigrateToSchemaV91(const MigrationInputs& inputs);  // drops `items_item_id_idx`
Status MigrateToSchemaV92(const MigrationInputs& inputs);  // local counter file
// Drops `title_idx`; for `FS` rebuilds `stable_parents` with the local title hash that `titles`
// gives (the store's own rules, so that look-ups by title find the rows).
Status MigrateToSchemaV93(const MigrationInputs& inputs, const LocalTitleRules& titles);
Status MigrateToSchemaV93(const MigrationInputs& inputs);  // with the store's default rules
Status MigrateToSchemaV94(const MigrationInputs& inputs);  // failure sources
Status MigrateToSchemaV95(const MigrationInputs& inputs);  // team torvy state properties
Status MigrateToSchemaV96(const MigrationInputs& inputs);  // local folders queried
Status MigrateToSchemaV97(const MigrationInputs& inputs);  // sync engine schema version

// ---- Steps to versions 98-103
// ---------------------------------------------------------

Status MigrateToSchemaV98(const MigrationInputs& inputs);   // team torvy roots in `items`
Status MigrateToSchemaV99(const MigrationInputs& inputs);   // drops `tt_root_idx`
Status MigrateToSchemaV100(const MigrationInputs& inputs);  // `FS`: narrow `items`
Status MigrateToSchemaV101(const MigrationInputs& inputs);  // properties by stable id
// Team torvys referred to by stable id in `items` and `teamtorvy_query`.
Status MigrateToSchemaV102(int32_t schema_group, SqliteDatabase* database,
                           MetricsDelegate* metrics);
Status MigrateToSchemaV102(const MigrationInputs& inputs);
Status MigrateToSchemaV103(const MigrationInputs& inputs);  // untitled orphans removed

}  // namespace vasko

#endif  // FILESYNC_STORE_CLIENT_COMMON_SQLITE_MIGRATION_STEPS_H_
