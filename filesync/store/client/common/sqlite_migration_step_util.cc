// The routines the migration steps share, and the step table.

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "filesync/store/client/common/sqlite_migration_steps.h"
#include "filesync/store/client/common/sqlite_schema.h"
#include "filesync/store/client/common/sqlite_util.h"
#include "filesync/store/client/common/store_log.h"

namespace vasko {

// Lists the schema steps in the order they must run and gives them common ways to read and rewrite
// rows, so that a step holds little more than its own change. Walks over many rows go through
// ForEachRow, either directly or through loaders that collect whole messages before the caller
// writes. RewriteOperations puts LoadOperations and WriteOperation around a callback that edits
// one operation. A database error ends a routine at once and goes up as its Status, with earlier
// writes left for the caller's transaction to undo.
MigrationStepTable MigrationStepsFrom80() {
  // The position carries the meaning: entry i takes a file from version 80 + i to 81 + i, so index
  // 3 is MigrateToSchemaV84 for stored version 83. The casts for 93 and 102 pick the overload that
  // takes just the MigrationInputs, since both names have a second one with other parameters.
  return {&MigrateToSchemaV81,
          &MigrateToSchemaV82,
          &MigrateToSchemaV83,
          &MigrateToSchemaV84,
          &MigrateToSchemaV85,
          &MigrateToSchemaV86,
          &MigrateToSchemaV87,
          &MigrateToSchemaV88,
          &MigrateToSchemaV89,
          &MigrateToSchemaV90,
          &MigrateToSchemaV91,
          &MigrateToSchemaV92,
          static_cast<MigrationStep>(&MigrateToSchemaV93),
          &MigrateToSchemaV94,
          &MigrateToSchemaV95,
          &MigrateToSchemaV96,
          &MigrateToSchemaV97,
          &MigrateToSchemaV98,
          &MigrateToSchemaV99,
          &MigrateToSchemaV100,
          &MigrateToSchemaV101,
          static_cast<MigrationStep>(&MigrateToSchemaV102),
          &MigrateToSchemaV103};
}

// The counter is treated as the last number handed out, not the next free one: with 120 stored,
// 121 is written back, recorded for `cloud_id` and returned. `*stable_id` is set only once both
// writes have succeeded.
Status AllocateLocalStableId(const std::string& cloud_id, SqliteDatabase* database,
                             int64_t* stable_id) {
  int64_t counter = 0;
  {
    // The block ends this select before `properties`, the table it reads, is written below.
    SelectStatement select =
        database->CreateSelectStatement("SELECT value FROM properties WHERE property = ?");
    if (StatusIsError(select.status())) return select.status();
    if (!select.BindTextParam(kLocalCounterKey, 1)) return select.status();
    SelectResult result = select.Execute();
    // Tested before `empty()`, so that a failed read is returned as itself and not as a missing
    // counter row.
    if (StatusIsError(result.status())) return result.status();
    if (result.empty()) return Status::UNAVAILABLE_RESOURCE;
    counter = result.begin()->GetInt64(0);
  }
  const int64_t next = counter + 1;
  UpdateStatement write_counter = database->CreateUpdateStatement(
      "INSERT OR REPLACE INTO properties (property, value) VALUES (?,?)");
  if (StatusIsError(write_counter.status())) return write_counter.status();
  if (!write_counter.BindTextParam(kLocalCounterKey, 1) || !write_counter.BindInt64Param(next, 2) ||
      !write_counter.Execute()) {
    return write_counter.status();
  }
  UpdateStatement record = database->CreateUpdateStatement(
      "INSERT OR REPLACE INTO stable_ids (stable_id, cloud_id) VALUES (?,?)");
  if (StatusIsError(record.status())) return record.status();
  if (!record.BindInt64Param(next, 1) || !record.BindTextParam(cloud_id, 2) || !record.Execute()) {
    return record.status();
  }
  *stable_id = next;
  return Status::SUCCESS;
}

// `sql` is used as it stands and must hold a single `?`. In SQLite a delete that matches no row is
// not an error.
Status DeleteByStableId(const char* sql, SqliteDatabase* database, int64_t stable_id) {
  UpdateStatement statement = database->CreateUpdateStatement(sql);
  if (StatusIsError(statement.status())) return statement.status();
  if (!statement.BindInt64Param(stable_id, 1) || !statement.Execute()) {
    return statement.status();
  }
  return Status::SUCCESS;
}

// "local-42" gives 42; "local-" fails on its length and "local-4x" because parsing stops at the x.
// `*value` is written only on success.
bool ParseLocalIdNumber(std::string_view item_id, int64_t* value) {
  constexpr size_t kPrefixLength = sizeof(kLocalIdPrefix) - 1;
  if (!IsLocalId(item_id) || item_id.size() == kPrefixLength) return false;
  // strtoll needs a terminated string, which a string_view does not promise.
  const std::string digits(item_id.substr(kPrefixLength));
  // strtoll sets errno on overflow but does not clear it on success, so an ERANGE left from
  // earlier would reject a good number.
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(digits.c_str(), &end, 10);
  // An out-of-range number (either sign) is no id: strtoll's clamped value would name an
  // unrelated stable id.
  if (end == digits.c_str() || *end != '\0' || errno == ERANGE ||
      parsed == std::numeric_limits<long long>::max()) {
    return false;
  }
  *value = static_cast<int64_t>(parsed);
  return true;
}

// The select stays open while `visit` runs, so `visit` may write only to other tables, as
// MigrateToSchemaV86 does when it fills `teamtorvys2` from `teamtorvys`.
Status ForEachRow(SqliteDatabase* database, const std::string& select_sql,
                  const std::function<Status(const Row&)>& visit) {
  SelectStatement select = database->CreateSelectStatement(select_sql);
  if (StatusIsError(select.status())) return select.status();
  SelectResult result = select.Execute();
  for (const Row& row : result) {
    Status status = visit(row);
    if (StatusIsError(status)) return status;
  }
  // The loop can end after the last row or on a failed read; only the status taken afterwards
  // tells the two apart.
  return result.status();
}

namespace {

void AddStableIdRow(const Row& row, MetricsDelegate* metrics, bool local_ids_for_empty,
                    std::unordered_map<std::string, int64_t>* ids) {
  const int64_t stable_id = row.GetInt64(0);
  STORE_CHECK(metrics, stable_id > 0);
  // Copied into a string of its own, because the map outlives the row.
  std::string key(row.GetBlob(1));
  // Without the flag, rows with an empty cloud id all share the empty key and only the last one
  // read stays.
  if (key.empty() && local_ids_for_empty) key = MakeLocalId(stable_id);
  (*ids)[std::move(key)] = stable_id;
}

// Every message of column 0 of `sql`; rows that do not parse are skipped.
template <typename Message>
Status LoadMessages(const std::string& sql, SqliteDatabase* database,
                    std::vector<Message>* messages) {
  // The callback returns success even for a row it skips, so a damaged message never ends the
  // walk; a database error still does.
  return ForEachRow(database, sql, [messages](const Row& row) {
    std::unique_ptr<Message> message = ParseProtoStringFromColumn<Message>(row, 0);
    if (message != nullptr) messages->push_back(std::move(*message));
    return Status::SUCCESS;
  });
}

}  // namespace

Status LoadStableIdMap(SqliteDatabase* database, MetricsDelegate* metrics, bool local_ids_for_empty,
                       std::unordered_map<std::string, int64_t>* ids) {
  return ForEachRow(database, "SELECT stable_id, cloud_id FROM stable_ids", [&](const Row& row) {
    AddStableIdRow(row, metrics, local_ids_for_empty, ids);
    return Status::SUCCESS;
  });
}

Status LoadOperations(SqliteDatabase* database, std::vector<Operation>* operations) {
  return LoadMessages("SELECT proto FROM operations", database, operations);
}

Status LoadItems(const char* sql, SqliteDatabase* database, std::vector<torvy::ds::Item>* items) {
  return LoadMessages(sql, database, items);
}

// The row is found by the stable id inside the proto, so that field has to agree with the row's
// `stable_id` column.
Status UpdateItemProto(const char* sql, const torvy::ds::Item& item, SqliteDatabase* database) {
  UpdateStatement update = database->CreateUpdateStatement(sql);
  if (StatusIsError(update.status())) return update.status();
  if (!update.BindBlobParam(item.SerializePartialAsString(), 1) ||
      !update.BindInt64Param(item.stable_id(), 2) || !update.Execute()) {
    return update.status();
  }
  return Status::SUCCESS;
}

// The loader has finished its select before the first write to `operations`. Edits made by
// `change` without setting `*rewrite` are lost with the local vector.
Status RewriteOperations(SqliteDatabase* database,
                         const std::function<Status(Operation*, bool* rewrite)>& change) {
  std::vector<Operation> operations;
  Status status = LoadOperations(database, &operations);
  if (StatusIsError(status)) return status;
  for (Operation& operation : operations) {
    bool rewrite = false;
    status = change(&operation, &rewrite);
    if (StatusIsError(status)) return status;
    if (!rewrite) continue;
    status = WriteOperation(operation, database);
    if (StatusIsError(status)) return status;
  }
  return Status::SUCCESS;
}

// The row's id comes from the message itself, so a callback of RewriteOperations must leave `id`
// unchanged for the write to land on the row that was read.
Status WriteOperation(const Operation& operation, SqliteDatabase* database) {
  UpdateStatement statement =
      database->CreateUpdateStatement("INSERT OR REPLACE INTO operations (id, proto) VALUES (?,?)");
  if (StatusIsError(statement.status())) return statement.status();
  if (!statement.BindInt64Param(operation.id(), 1) ||
      !statement.BindBlobParam(operation.SerializePartialAsString(), 2) || !statement.Execute()) {
    return statement.status();
  }
  return Status::SUCCESS;
}

}  // namespace vasko
