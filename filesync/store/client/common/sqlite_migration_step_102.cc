// The migration step to version 102: `items` and `teamtorvy_query` refer to a team torvy by its
// stable id instead of its item id. Both tables are renamed, created anew and copied row by row,
// mapping item ids to stable ids through `stable_ids`; the old tables are dropped only after every
// row was read to the end.

#include <memory>
#include <string>
#include <unordered_map>

#include "filesync/store/client/common/sqlite_item_writer.h"
#include "filesync/store/client/common/sqlite_migration_steps.h"
#include "filesync/store/client/common/sqlite_schema.h"
#include "filesync/store/client/common/sqlite_util.h"
#include "filesync/store/client/common/store_log.h"

namespace vasko {
namespace {

using torvy::ds::Item;
using IdMap = std::unordered_map<std::string, int64_t>;

constexpr const char kCreateItemsFsSql[] =
    "CREATE TABLE items (stable_id INTEGER PRIMARY KEY NOT NULL, id TEXT UNIQUE NOT NULL, proto "
    "BLOB, trashed BOOLEAN NOT NULL, is_owner BOOLEAN NOT NULL, is_folder BOOLEAN NOT NULL, "
    "is_tombstone BOOLEAN NOT NULL, local_title TEXT, subscribed BOOLEAN NOT NULL, "
    "team_torvy_stable_id INTEGER)";
// The copies name `stable_id` first; the columns are derived as the store derives them.
constexpr const char kInsertItemFsStableIdFirstSql[] =
    "INSERT OR REPLACE INTO items (stable_id, id, proto, trashed, is_owner, is_folder, "
    "is_tombstone, local_title, subscribed, team_torvy_stable_id) VALUES (?,?,?,?,?,?,?,?,?,?)";
constexpr const char kInsertItemFullStableIdFirstSql[] =
    "INSERT OR REPLACE INTO items (stable_id, id, proto, trashed, starred, is_owner, mime_type,  "
    "is_folder, title, explicitly_trashed, hidden, created_date,  modified_date, "
    "modified_by_me_date, shared_with_me_date,  viewed_by_me_date, quota_bytes, recency_date, "
    "torvy_space,  app_data_folder_space, glimra_space, android_backup_space,  is_tombstone, "
    "machine_root_folder, arbitrary_sync_folder,  subscribed, team_torvy_stable_id) VALUES "
    "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
constexpr const char kCreateTeamTorvyQuerySql[] =
    "CREATE TABLE teamtorvy_query(team_torvy_stable_id INTEGER NOT NULL, query_hash INTEGER NOT "
    "NULL, FOREIGN KEY(query_hash) REFERENCES queries(hash) ON DELETE CASCADE)";

Status ExecuteAll(std::initializer_list<const char*> statements, SqliteDatabase* database) {
  for (const char* sql : statements) {
    Status status = database->ExecuteQuery(sql);
    if (StatusIsError(status)) return status;
  }
  return Status::SUCCESS;
}

// The stable id of a local team torvy id; 0 (after the log line and a failed check) when its number
// does not read.
int64_t StableIdOfLocalTeamTorvyId(const std::string& id, MetricsDelegate* metrics) {
  int64_t value = 0;
  if (!ParseLocalIdNumber(id, &value)) {
    STORE_REPORT_ASSERTION(metrics, "false");
    VASKO_LOG_ERROR("Failed to get stable ID from local team torvy item ID %s", id.c_str());
    value = 0;
  }
  return value;
}

// Fills in the team torvy stable id of an item that names its team torvy only by item id.
void AddTeamTorvyStableId(const IdMap& ids, MetricsDelegate* metrics, Item* item) {
  if (!item->has_team_torvy_id() || item->has_team_torvy_stable_id()) return;
  const std::string& id = item->team_torvy_id();
  auto found = ids.find(id);
  if (found != ids.end()) {
    item->set_team_torvy_stable_id(found->second);
    return;
  }
  if (!IsLocalId(id)) {
    STORE_REPORT_ASSERTION(metrics, "false");
    VASKO_LOG_ERROR("Could not map team torvy item id %s to stable id", id.c_str());
    return;
  }
  const int64_t stable_id = StableIdOfLocalTeamTorvyId(id, metrics);
  STORE_CHECK(metrics, stable_id > 0);
  item->set_team_torvy_stable_id(stable_id);
}

// Copies one `items_temp` row into the new `items`.
Status CopyItem(const Row& row, bool fs, const IdMap& ids, SqliteDatabase* database,
                MetricsDelegate* metrics) {
  std::unique_ptr<Item> item = ParseProtoStringFromColumn<Item>(row, 0);
  if (item == nullptr) {
    STORE_REPORT_ASSERTION(metrics, "false");
    return Status::SUCCESS;  // the item is not carried over
  }
  AddTeamTorvyStableId(ids, metrics, item.get());
  UpdateStatement insert = database->CreateUpdateStatement(
      fs ? kInsertItemFsStableIdFirstSql : kInsertItemFullStableIdFirstSql);
  if (StatusIsError(insert.status())) return insert.status();
  if (!SqliteItemWriter::BindItemColumns(*item, fs, &insert, /*stable_id_first=*/true) ||
      !insert.Execute()) {
    return insert.status();
  }
  return Status::SUCCESS;
}

// Copies one `teamtorvy_query_temp` row into the new `teamtorvy_query`; a link whose team
// torvy cannot be mapped is dropped.
Status CopyQueryLink(const Row& row, const IdMap& ids, SqliteDatabase* database,
                     MetricsDelegate* metrics) {
  const int64_t query_hash = row.GetInt64(1);
  const std::string id = row.GetString(0);
  int64_t team_torvy_stable_id = 0;
  auto found = ids.find(id);
  if (found != ids.end()) {
    team_torvy_stable_id = found->second;
  } else if (!ParseLocalIdNumber(id, &team_torvy_stable_id)) {
    STORE_REPORT_ASSERTION(metrics, "false");
    if (IsLocalId(id)) {
      VASKO_LOG_ERROR("Failed to get stable ID from local team torvy item ID %s", id.c_str());
    } else {
      VASKO_LOG_ERROR("Failed to get stable ID from team torvy item ID %s", id.c_str());
    }
    return Status::SUCCESS;
  }
  STORE_CHECK(metrics, team_torvy_stable_id > 0);
  UpdateStatement insert = database->CreateUpdateStatement(
      "INSERT OR REPLACE INTO teamtorvy_query (team_torvy_stable_id, query_hash) VALUES (?,?)");
  if (StatusIsError(insert.status())) return insert.status();
  if (!insert.BindInt64Param(team_torvy_stable_id, 1) || !insert.BindInt64Param(query_hash, 2) ||
      !insert.Execute()) {
    return insert.status();
  }
  return Status::SUCCESS;
}

}  // namespace
Status MigrateToSchemaV102(int32_t schema_group, SqliteDatabase* database,
                           MetricsDelegate* metrics) {
  // The wide layout's `items` of version 102 is the current schema's first table; the
  // narrow layout's text of version 102 is the step's own.
  const std::string create_items = schema_group == kSchemaGroupFs
                                       ? std::string(kCreateItemsFsSql)
                                       : CreateTableStatements(schema_group)[0];
  Status status = ExecuteAll({"ALTER TABLE items RENAME TO items_temp",
                              "ALTER TABLE teamtorvy_query RENAME TO teamtorvy_query_temp",
                              create_items.c_str(), kCreateTeamTorvyQuerySql},
                             database);
  if (StatusIsError(status)) return status;
  IdMap ids;
  status = LoadStableIdMap(database, metrics, /*local_ids_for_empty=*/true, &ids);
  if (StatusIsError(status)) return status;
  // A copy that ends early fails the step before anything old is dropped.
  const bool fs = schema_group == kSchemaGroupFs;
  status = ForEachRow(database, "SELECT proto FROM items_temp",
                      [&](const Row& row) { return CopyItem(row, fs, ids, database, metrics); });
  if (StatusIsError(status)) return status;
  status = ForEachRow(database, "SELECT team_torvy_id, query_hash FROM teamtorvy_query_temp",
                      [&](const Row& row) { return CopyQueryLink(row, ids, database, metrics); });
  if (StatusIsError(status)) return status;
  // The foreign-key pragmas are no-ops inside the start-up transaction; nothing here depends on
  // them (dropping the referencing table cannot break a key).
  return ExecuteAll({"DROP INDEX IF EXISTS tt_root_idx", "DROP INDEX IF EXISTS teamtorvy_query_idx",
                     "DROP TABLE items_temp", "PRAGMA foreign_keys = OFF;",
                     "DROP TABLE teamtorvy_query_temp", "PRAGMA foreign_keys = ON;"},
                    database);
}

Status MigrateToSchemaV102(const MigrationInputs& inputs) {
  return MigrateToSchemaV102(inputs.schema_group, inputs.database, inputs.metrics);
}

}  // namespace vasko
