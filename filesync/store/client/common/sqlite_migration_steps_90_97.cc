// Migration steps to versions 90-97: pending operations without cloud ids, the local counter in its
// own file, the title hash of parent links, failure sources, team torvy state as item properties,
// queried local folders and the sync engine's schema version.

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filesync/store/client/common/sqlite_migration_steps.h"
#include "filesync/store/client/common/sqlite_schema.h"
#include "filesync/store/client/common/sqlite_util.h"
#include "filesync/store/client/common/store_log.h"

namespace vasko {
namespace {

using torvy::ds::Item;
using torvy::ds::LocalOnlyProperty;

constexpr const char kSyncEngineSchemaVersionKey[] = "sync_engine_schema_version";
constexpr const char kFolderQueriedKey[] = "folder_queried";

void ClearCloudIds(Item* item) {
  item->set_id("");
  item->clear_parent();
  item->clear_team_torvy_id();
}

// Writes `counter` into the local counter database beside the main file. The file lives outside the
// main transaction, so it is never lowered: a migration that is rolled back and run again, or a
// file left by an earlier attempt, keeps the largest value it held, and ids handed out from it are
// never handed out again.
Status WriteLocalCounterFile(int64_t counter, const MigrationInputs& inputs) {
  // Default options, synchronous writes included even when the main file runs without them:
  // this one write outlives the main transaction, and a lost counter would hand ids out twice.
  SqliteDatabase counter_database(inputs.database->path() + kLocalCounterPathSuffix,
                                  SqliteDatabaseOptions{}, inputs.on_disk_full,
                                  inputs.on_corruption, inputs.tracer);
  Status status = counter_database.Initialize(nullptr);
  if (StatusIsError(status)) {
    VASKO_LOG_ERROR("Failed to initialize local counter database");
    return status;
  }
  Transaction transaction = counter_database.StartTransaction();
  if (StatusIsError(transaction.status())) return transaction.status();
  status = counter_database.ExecuteQuery(kCreatePropertiesTableSql);
  if (StatusIsError(status)) return status;
  {
    SelectStatement select =
        counter_database.CreateSelectStatement("SELECT value FROM properties WHERE property = ?");
    if (StatusIsError(select.status())) return select.status();
    if (!select.BindTextParam(kLocalCounterKey, 1)) return select.status();
    SelectResult result = select.Execute();
    if (!result.empty()) counter = std::max(counter, result.begin()->GetInt64(0));
    if (StatusIsError(result.status())) return result.status();
  }
  {
    UpdateStatement insert = counter_database.CreateUpdateStatement(
        "INSERT OR REPLACE INTO properties (property, value) VALUES (?,?)");
    if (StatusIsError(insert.status())) return insert.status();
    if (!insert.BindTextParam(kLocalCounterKey, 1) || !insert.BindInt64Param(counter, 2) ||
        !insert.Execute()) {
      return insert.status();
    }
  }
  if (!transaction.Commit()) return counter_database.last_status();
  counter_database.Close();
  return Status::SUCCESS;
}

// Binds the value of the first kind `property` holds (bool, int64, string, bytes) to parameter
// `index` and its type to `index + 1`; false when it holds none or a bind fails (`*has_value` tells
// the two apart).
bool BindPropertyValue(const LocalOnlyProperty& property, int index, Statement* statement,
                       bool* has_value) {
  *has_value = true;
  if (property.has_bool_value()) {
    return statement->BindBoolParam(property.bool_value(), index) &&
           statement->BindIntParam(1, index + 1);
  }
  if (property.has_int_value()) {
    return statement->BindInt64Param(property.int_value(), index) &&
           statement->BindIntParam(2, index + 1);
  }
  if (property.has_string_value()) {
    return statement->BindTextParam(property.string_value(), index) &&
           statement->BindIntParam(3, index + 1);
  }
  if (property.has_bytes_value()) {
    return statement->BindBlobParam(property.bytes_value(), index) &&
           statement->BindIntParam(4, index + 1);
  }
  *has_value = false;
  return false;
}

// Copies one team torvy row into `teamtorvys1` and its state columns (and the root's own local-only
// properties) into `item_properties`.
Status MoveTeamTorvyStateToProperties(const Row& row, const Item& root, SqliteDatabase* database) {
  {
    UpdateStatement insert = database->CreateUpdateStatement(
        "INSERT INTO teamtorvys1 (stable_id, id, local_title, proto) VALUES (?,?,?,?)");
    if (StatusIsError(insert.status())) return insert.status();
    if (!insert.BindInt64Param(root.stable_id(), 1) || !insert.BindTextParam(root.id(), 2) ||
        !insert.BindTextParam(row.GetString(2), 3) ||
        !insert.BindBlobParam(root.SerializePartialAsString(), 4) || !insert.Execute()) {
      return insert.status();
    }
  }
  // The table's columns win over properties of the same key in the root item.
  std::map<std::string, LocalOnlyProperty> properties;
  auto add = [&properties](const std::string& key) -> LocalOnlyProperty* {
    auto [it, inserted] = properties.try_emplace(key);
    if (!inserted) return nullptr;
    it->second.set_key(key);
    return &it->second;
  };
  add("tt-active")->set_bool_value(row.GetBool(4));
  add("tt-change-id")->set_int_value(row.GetInt64(5));
  add("tt-cache-type")->set_int_value(row.GetInt(6));
  add("tt-last-used")->set_int_value(row.GetInt64(7));
  for (const LocalOnlyProperty& own : root.property()) {
    if (LocalOnlyProperty* copy = add(own.key())) *copy = own;
  }
  for (const auto& [key, property] : properties) {
    // OR REPLACE: the root's properties may already have rows of their own; a conflict would fail
    // every start-up.
    UpdateStatement insert = database->CreateUpdateStatement(
        "INSERT OR REPLACE INTO item_properties (item_id, key, value, value_type) VALUES "
        "(?,?,?,?)");
    if (StatusIsError(insert.status())) return insert.status();
    bool has_value = true;
    if (!insert.BindTextParam(root.id(), 1) || !insert.BindTextParam(key, 2) ||
        !BindPropertyValue(property, 3, &insert, &has_value)) {
      if (!has_value) {
        // A property without a value has nothing to keep; failing here would block every start-up
        // for good.
        VASKO_LOG_ERROR("Invalid local-only property for item %s", root.id().c_str());
        continue;
      }
      return insert.status();
    }
    if (!insert.Execute()) return insert.status();
  }
  return Status::SUCCESS;
}

// The failure source of a failed operation: the cloud for a refused permission or a missing
// resource, else the device.
void AddFailureSource(Operation* operation, MetricsDelegate* metrics) {
  if (!(operation->failed_status() != Status::SUCCESS)) {
    STORE_REPORT_ASSERTION(metrics, "operation->failed_status() != Status::SUCCESS");
  }
  if (operation->has_failure_source()) {
    STORE_REPORT_ASSERTION(metrics, "!operation->has_failure_source()");
  }
  const bool cloud = operation->failed_status() == Status::PERMISSION_DENIED ||
                     operation->failed_status() == Status::UNAVAILABLE_RESOURCE;
  operation->set_failure_source(cloud ? Operation::CLOUD : Operation::DEVICE);
}

}  // namespace

Status MigrateToSchemaV90(const MigrationInputs& inputs) {
  return RewriteOperations(inputs.database, [](Operation* operation, bool* rewrite) {
    operation->clear_item_id();
    operation->clear_source_item_id();
    if (operation->has_initial_item()) ClearCloudIds(operation->mutable_initial_item());
    if (operation->has_final_item()) ClearCloudIds(operation->mutable_final_item());
    *rewrite = true;
    return Status::SUCCESS;
  });
}

Status MigrateToSchemaV91(const MigrationInputs& inputs) {
  return inputs.database->ExecuteQuery("DROP INDEX IF EXISTS items_item_id_idx");
}

Status MigrateToSchemaV92(const MigrationInputs& inputs) {
  int64_t current_counter = 0;
  {
    SelectStatement select =
        inputs.database->CreateSelectStatement("SELECT * FROM properties WHERE property = ?");
    if (StatusIsError(select.status())) return select.status();
    if (!select.BindTextParam(kLocalCounterKey, 1)) return select.status();
    SelectResult result = select.Execute();
    if (StatusIsError(result.status())) return result.status();
    if (result.empty()) return Status::UNAVAILABLE_RESOURCE;
    current_counter = result.begin()->GetInt64(1);
  }
  STORE_CHECK(inputs.metrics, current_counter >= 100);
  return WriteLocalCounterFile(current_counter, inputs);
}

Status MigrateToSchemaV93(const MigrationInputs& inputs, const LocalTitleRules& titles) {
  SqliteDatabase* database = inputs.database;
  Status status = database->ExecuteQuery("DROP INDEX IF EXISTS title_idx");
  if (StatusIsError(status) || inputs.schema_group != kSchemaGroupFs) return status;

  std::vector<std::pair<int64_t, int64_t>> links;  // (parent, item)
  // The table is dropped next: a list cut short by a read error must not replace it.
  status = ForEachRow(database, "SELECT parent_stable_id, item_stable_id FROM stable_parents",
                      [&links](const Row& row) {
                        links.emplace_back(row.GetInt64(0), row.GetInt64(1));
                        return Status::SUCCESS;
                      });
  if (StatusIsError(status)) return status;
  status = database->ExecuteQuery("DROP TABLE IF EXISTS stable_parents");
  if (StatusIsError(status)) return status;
  status = database->ExecuteQuery(
      "CREATE TABLE IF NOT EXISTS stable_parents (item_stable_id INTEGER NOT NULL, "
      "parent_stable_id INTEGER NOT NULL, local_title_hash INTEGER NOT NULL, PRIMARY "
      "KEY(item_stable_id, parent_stable_id))");
  if (StatusIsError(status)) return status;

  for (const auto& [parent, item] : links) {
    std::string local_title;
    {
      SelectStatement select =
          database->CreateSelectStatement("SELECT local_title FROM items where stable_id = ?");
      if (StatusIsError(select.status())) return select.status();
      if (!select.BindInt64Param(item, 1)) return select.status();
      SelectResult result = select.Execute();
      if (StatusIsError(result.status())) return result.status();
      if (result.empty()) continue;  // the link of a missing item is dropped
      local_title = result.begin()->GetString(0);
    }
    // The same value the store binds when it writes and looks up links: the 32-bit hash,
    // zero-extended.
    const int64_t hash = static_cast<int64_t>(titles.HashLocalTitle(local_title));
    UpdateStatement insert = database->CreateUpdateStatement(
        "INSERT OR REPLACE INTO stable_parents (item_stable_id, parent_stable_id, "
        "local_title_hash) VALUES (?,?,?)");
    if (StatusIsError(insert.status())) return insert.status();
    if (!insert.BindInt64Param(item, 1) || !insert.BindInt64Param(parent, 2) ||
        !insert.BindInt64Param(hash, 3) || !insert.Execute()) {
      return insert.status();
    }
  }
  return database->ExecuteQuery("DROP INDEX IF EXISTS local_title_idx");
}

Status MigrateToSchemaV93(const MigrationInputs& inputs) {
  PlatformLocalTitleRules rules;
  rules.set_platform(inputs.platform);
  return MigrateToSchemaV93(inputs, rules);
}

Status MigrateToSchemaV94(const MigrationInputs& inputs) {
  return RewriteOperations(inputs.database, [&inputs](Operation* operation, bool* rewrite) {
    if (!operation->has_failed_status()) return Status::SUCCESS;
    AddFailureSource(operation, inputs.metrics);
    *rewrite = true;
    return Status::SUCCESS;
  });
}

Status MigrateToSchemaV95(const MigrationInputs& inputs) {
  SqliteDatabase* database = inputs.database;
  Status status = database->ExecuteQuery(
      "CREATE TABLE IF NOT EXISTS teamtorvys1 (stable_id INTEGER PRIMARY KEY NOT NULL, id TEXT "
      "UNIQUE NOT NULL, local_title TEXT NOT NULL, proto BLOB)");
  if (StatusIsError(status)) return status;
  // The old table is dropped only after every row was copied.
  status = ForEachRow(database, "SELECT * FROM teamtorvys", [database](const Row& row) {
    std::unique_ptr<Item> root = ParseProtoStringFromColumn<Item>(row, 3);
    if (root == nullptr) return Status::SUCCESS;
    return MoveTeamTorvyStateToProperties(row, *root, database);
  });
  if (StatusIsError(status)) return status;
  status = database->ExecuteQuery("DROP TABLE teamtorvys");
  if (StatusIsError(status)) return status;
  return database->ExecuteQuery("ALTER TABLE teamtorvys1 RENAME TO teamtorvys");
}

Status MigrateToSchemaV96(const MigrationInputs& inputs) {
  SqliteDatabase* database = inputs.database;
  std::vector<Item> folders;
  Status status = LoadItems(
      "SELECT proto FROM items WHERE mime_type = 'application/vnd.zarnex-apps.folder' AND id LIKE "
      "'local-%'",
      database, &folders);
  if (StatusIsError(status)) return status;
  for (Item& folder : folders) {
    LocalOnlyProperty* property = folder.add_property();
    property->set_key(kFolderQueriedKey);
    property->set_bool_value(true);
    status = UpdateItemProto("UPDATE items SET proto = ? WHERE stable_id = ?", folder, database);
    if (StatusIsError(status)) return status;
    UpdateStatement insert = database->CreateUpdateStatement(
        "INSERT OR REPLACE INTO item_properties (item_id, key, value, value_type) VALUES "
        "(?,?,?,?)");
    if (StatusIsError(insert.status())) return insert.status();
    if (!insert.BindTextParam(folder.id(), 1) || !insert.BindTextParam(kFolderQueriedKey, 2) ||
        !insert.BindIntParam(1, 3) || !insert.BindIntParam(1, 4) || !insert.Execute()) {
      return insert.status();
    }
  }
  return Status::SUCCESS;
}

Status MigrateToSchemaV97(const MigrationInputs& inputs) {
  SqliteDatabase* database = inputs.database;
  {
    SelectStatement select = database->CreateSelectStatement(
        std::string("SELECT value FROM properties WHERE property = '") +
        kSyncEngineSchemaVersionKey + "'");
    if (StatusIsError(select.status())) return select.status();
    SelectResult result = select.Execute();
    if (StatusIsError(result.status())) return result.status();
    if (!result.empty()) return Status::SUCCESS;
  }
  LocalOnlyProperty version;
  version.set_key(kSyncEngineSchemaVersionKey);
  version.set_int_value(1);
  UpdateStatement insert = database->CreateUpdateStatement(
      "INSERT OR REPLACE INTO properties (property, value) VALUES (?,?)");
  if (StatusIsError(insert.status())) return insert.status();
  if (!insert.BindTextParam(kSyncEngineSchemaVersionKey, 1) ||
      !insert.BindTextParam(version.SerializePartialAsString(), 2) || !insert.Execute()) {
    return insert.status();
  }
  return Status::SUCCESS;
}

}  // namespace vasko
