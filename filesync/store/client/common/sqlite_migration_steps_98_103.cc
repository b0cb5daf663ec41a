// Migration steps to versions 98-101 and 103: team torvy roots folded into `items`, the narrow
// `items` of the file-system layout, item properties keyed by stable id, and the removal of
// untitled items that nothing refers to. (The step to 102 has a file of its own.)

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/store/client/common/sqlite_item_writer.h"
#include "filesync/store/client/common/sqlite_migration_steps.h"
#include "filesync/store/client/common/sqlite_schema.h"
#include "filesync/store/client/common/sqlite_util.h"
#include "filesync/store/client/common/store_log.h"

namespace vasko {
namespace {

using torvy::ds::Item;

constexpr const char kInsertTeamTorvyRootFsSql[] =
    "INSERT OR REPLACE INTO items   (id, stable_id, proto, trashed, starred, is_owner, mime_type,  "
    " is_folder, title, explicitly_trashed, hidden, created_date,   modified_date, "
    "modified_by_me_date, shared_with_me_date,   viewed_by_me_date, quota_bytes, recency_date, "
    "torvy_space,   app_data_folder_space, glimra_space, android_backup_space,   is_tombstone, "
    "machine_root_folder, arbitrary_sync_folder,   subscribed, local_title, team_torvy_id) VALUES "
    "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
constexpr const char kInsertTeamTorvyRootSql[] =
    "INSERT OR REPLACE INTO items   (id, stable_id, proto, trashed, starred, is_owner, mime_type,  "
    " is_folder, title, explicitly_trashed, hidden, created_date,   modified_date, "
    "modified_by_me_date, shared_with_me_date,   viewed_by_me_date, quota_bytes, recency_date, "
    "torvy_space,   app_data_folder_space, glimra_space, android_backup_space,   is_tombstone, "
    "machine_root_folder, arbitrary_sync_folder,   subscribed, team_torvy_id) VALUES "
    "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
// The 26 columns both texts share, from `id` to `subscribed`.
constexpr int kSharedRootColumns = 26;

constexpr const char kCreateItemPropertiesHead[] =
    "CREATE TABLE IF NOT EXISTS item_properties (item_stable_id INTEGER NOT NULL, key TEXT NOT "
    "NULL, value BLOB NOT NULL, value_type INTEGER NOT NULL,";

// Writes one team torvy root as a row of the wide `items` layout of version 97.
Status InsertTeamTorvyRoot(const Item& root, bool fs, SqliteDatabase* database) {
  UpdateStatement insert =
      database->CreateUpdateStatement(fs ? kInsertTeamTorvyRootFsSql : kInsertTeamTorvyRootSql);
  if (StatusIsError(insert.status())) return insert.status();
  // The shared columns are the ones the store derives for its full layout. Their binder also binds
  // the team torvy stable id after them when the item has one, which this layout does not have, so
  // it is given a copy without it; the proto column then gets the root as it is.
  Item columns = root;
  columns.clear_team_torvy_stable_id();
  if (!SqliteItemWriter::BindItemColumns(columns, /*fs_layout=*/false, &insert) ||
      !insert.BindBlobParam(root.SerializePartialAsString(), 3)) {
    return insert.status();
  }
  int next = kSharedRootColumns + 1;
  if (fs && !insert.BindTextParam(GetLocalTitle(root), next++)) return insert.status();
  if (root.has_team_torvy_id() && !insert.BindTextParam(root.team_torvy_id(), next)) {
    return insert.status();
  }
  if (!insert.Execute()) return insert.status();
  return Status::SUCCESS;
}

// Writes one old `item_properties_temp` row under the stable id of its item.
Status CopyItemProperty(const Row& row, const std::unordered_map<std::string, int64_t>& ids,
                        const MigrationInputs& inputs) {
  const std::string item_id = row.GetString(0);
  int64_t stable_id = 0;
  if (IsLocalId(item_id)) {
    if (!ParseLocalIdNumber(item_id, &stable_id)) {
      VASKO_LOG_ERROR("Failed to get stable ID from item ID %s", item_id.c_str());
      return Status::SUCCESS;
    }
  } else {
    auto found = ids.find(item_id);
    if (found == ids.end()) {
      VASKO_LOG_ERROR("Could not find stable ID for item %s", item_id.c_str());
      return Status::SUCCESS;
    }
    stable_id = found->second;
  }
  STORE_CHECK(inputs.metrics, stable_id > 0);
  const int value_type = row.GetInt(3);
  if (value_type <= 0) {
    VASKO_LOG_ERROR("Invalid local-only property for item %s", item_id.c_str());
    STORE_REPORT_ASSERTION(inputs.metrics, "false");
    return Status::SUCCESS;
  }
  if (value_type > 4) {
    VASKO_LOG_ERROR("Unknown value type %d", value_type);
    STORE_REPORT_ASSERTION(inputs.metrics, "false");
    return Status::SUCCESS;
  }
  UpdateStatement insert = inputs.database->CreateUpdateStatement(
      "INSERT OR REPLACE INTO item_properties (item_stable_id, key, value, value_type) VALUES (?, "
      "?, ?, ?)");
  if (StatusIsError(insert.status())) return insert.status();
  bool bound = insert.BindInt64Param(stable_id, 1) && insert.BindTextParam(row.GetString(1), 2);
  switch (value_type) {
    case 1:
      bound = bound && insert.BindBoolParam(row.GetBool(2), 3);
      break;
    case 2:
      bound = bound && insert.BindInt64Param(row.GetInt64(2), 3);
      break;
    case 3:
      bound = bound && insert.BindTextParam(row.GetString(2), 3);
      break;
    default:
      bound = bound && insert.BindBlobParam(row.GetBlob(2), 3);
      break;
  }
  if (!bound || !insert.BindIntParam(value_type, 4) || !insert.Execute()) return insert.status();
  return Status::SUCCESS;
}

}  // namespace

Status MigrateToSchemaV98(const MigrationInputs& inputs) {
  SqliteDatabase* database = inputs.database;
  const bool fs = inputs.schema_group == kSchemaGroupFs;
  // The old table is dropped only after every row was copied.
  Status status = ForEachRow(database, "SELECT * FROM teamtorvys", [database, fs](const Row& row) {
    std::unique_ptr<Item> root = ParseProtoStringFromColumn<Item>(row, 3);
    if (root == nullptr) return Status::SUCCESS;
    return InsertTeamTorvyRoot(*root, fs, database);
  });
  if (StatusIsError(status)) return status;
  return database->ExecuteQuery("DROP TABLE teamtorvys");
}

Status MigrateToSchemaV99(const MigrationInputs& inputs) {
  return inputs.database->ExecuteQuery("DROP INDEX IF EXISTS tt_root_idx");
}

Status MigrateToSchemaV100(const MigrationInputs& inputs) {
  if (inputs.schema_group != kSchemaGroupFs) return Status::SUCCESS;
  for (const char* sql :
       {"ALTER TABLE items RENAME TO items_temp",
        "CREATE TABLE items (stable_id INTEGER PRIMARY KEY NOT NULL, id TEXT UNIQUE NOT NULL, "
        "proto BLOB, trashed BOOLEAN NOT NULL, is_owner BOOLEAN NOT NULL, is_folder BOOLEAN NOT "
        "NULL, is_tombstone BOOLEAN NOT NULL, local_title TEXT, subscribed BOOLEAN NOT NULL, "
        "team_torvy_id TEXT)",
        "INSERT INTO items SELECT stable_id, id, proto, trashed, is_owner, is_folder,   "
        "is_tombstone, local_title, subscribed, team_torvy_id FROM items_temp",
        "DROP TABLE items_temp"}) {
    Status status = inputs.database->ExecuteQuery(sql);
    if (StatusIsError(status)) return status;
  }
  return Status::SUCCESS;
}

Status MigrateToSchemaV101(const MigrationInputs& inputs) {
  SqliteDatabase* database = inputs.database;
  Status status =
      database->ExecuteQuery("ALTER TABLE item_properties RENAME TO item_properties_temp");
  if (StatusIsError(status)) return status;
  std::string create = kCreateItemPropertiesHead;
  if ((inputs.schema_group & kSchemaGroupIos) != 0) {
    create += "PRIMARY KEY(key, item_stable_id))";
  } else if ((inputs.schema_group & kSchemaGroupFs) != 0) {
    create += "PRIMARY KEY(item_stable_id, key))";
  }
  status = database->ExecuteQuery(create);
  if (StatusIsError(status)) return status;

  std::unordered_map<std::string, int64_t> ids;
  status = LoadStableIdMap(database, inputs.metrics, /*local_ids_for_empty=*/false, &ids);
  if (StatusIsError(status)) return status;
  // The old table is dropped only after every row was copied.
  status =
      ForEachRow(database, "SELECT item_id, key, value, value_type FROM item_properties_temp",
                 [&ids, &inputs](const Row& row) { return CopyItemProperty(row, ids, inputs); });
  if (StatusIsError(status)) return status;
  return database->ExecuteQuery("DROP TABLE item_properties_temp");
}

Status MigrateToSchemaV103(const MigrationInputs& inputs) {
  SqliteDatabase* database = inputs.database;
  std::unordered_set<int64_t> referenced;
  std::vector<Operation> operations;
  Status status = LoadOperations(database, &operations);
  if (StatusIsError(status)) return status;
  for (const Operation& operation : operations) {
    if (operation.has_stable_id()) referenced.insert(operation.stable_id());
    if (operation.has_initial_item()) referenced.insert(operation.initial_item().stable_id());
    if (operation.has_final_item()) referenced.insert(operation.final_item().stable_id());
  }

  std::vector<int64_t> untitled;
  {
    SelectStatement select = database->CreateSelectStatement("SELECT proto FROM items");
    if (StatusIsError(select.status())) return select.status();
    SelectResult result = select.Execute();
    for (const Row& row : result) {
      std::unique_ptr<Item> item = ParseProtoStringFromColumn<Item>(row, 0);
      if (item == nullptr) continue;
      if (item->mime_type().empty()) {
        STORE_REPORT_ASSERTION(inputs.metrics, "!item->mime_type().empty()");
      }
      if (!item->title().empty()) {
        if (GetLocalTitle(*item).empty()) {
          STORE_REPORT_ASSERTION(inputs.metrics, "!GetLocalTitle(*item).empty()");
        }
        continue;
      }
      STORE_REPORT_ASSERTION(inputs.metrics, "false");
      if (referenced.count(item->stable_id()) == 0) untitled.push_back(item->stable_id());
    }
    // Deleting from a list cut short by a read error would be harmless, but the step must not
    // report success for a walk it did not finish.
    if (StatusIsError(result.status())) return result.status();
  }
  for (int64_t stable_id : untitled) {
    for (const char* sql : {"DELETE FROM stable_parents WHERE item_stable_id = ?",
                            "DELETE FROM item_properties WHERE item_stable_id = ?",
                            "DELETE FROM items WHERE stable_id = ?"}) {
      status = DeleteByStableId(sql, database, stable_id);
      if (StatusIsError(status)) return status;
    }
  }
  return Status::SUCCESS;
}

}  // namespace vasko
