// Migration steps to versions 81-89: serialized content entries, stable ids for team torvy items
// and stable ids inside pending operations.

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "filesync/base/client/common/remove_local_property.h"
#include "filesync/store/client/common/sqlite_migration_steps.h"
#include "filesync/store/client/common/sqlite_util.h"
#include "filesync/store/client/common/store_log.h"

namespace vasko {
namespace {

using torvy::ds::Item;

// Gathers scattered content-cache properties into one serialized entry per item, then carries
// entries and stable ids over into team torvy rows, items and pending operations. The steps build
// on each other through the database: version 83 writes the "content-entry" rows that version 85
// copies into uploads, and version 89 resolves item ids that version 90 clears from the
// operations. Changes to operations mostly run through RewriteOperations with a callback for one
// operation, while item changes load the protos first and update them one by one. Stable ids come
// from the `stable_ids` table, from the items themselves or from the number in a local id.
constexpr const char kContentIdKey[] = "cid";
// This key, "cid" and "cached-revision-size" are also spelled out in the SQL of MigrateToSchemaV83
// and StoreContentEntryOfItem; the constants and the SQL have to change together.
constexpr const char kCachedRevisionIdKey[] = "cached-revision-id";
constexpr const char kCachedRevisionSizeKey[] = "cached-revision-size";
constexpr const char kContentEntryKey[] = "content-entry";
// The content id of an entry whose stored form was missing or damaged.
constexpr int64_t kUnknownContentId = 2147483647;

// The stable id `stable_ids` holds for `cloud_id`; 0 when it has none.
Status LookUpStableIdOfCloudId(const std::string& cloud_id, SqliteDatabase* database,
                               int64_t* stable_id) {
  SelectStatement select =
      database->CreateSelectStatement("SELECT stable_id from stable_ids WHERE cloud_id = ?");
  if (StatusIsError(select.status())) return select.status();
  if (!select.BindTextParam(cloud_id, 1)) return select.status();
  SelectResult result = select.Execute();
  *stable_id = result.empty() ? 0 : result.begin()->GetInt64(0);
  // A failed read can leave `*stable_id` at 0 as well, so callers may take 0 as "none" only after
  // a success status.
  return result.status();
}

// Moves one item's content-cache properties into its "content-entry".
Status StoreContentEntryOfItem(const std::string& item_id, const LocalContentEntry& entry,
                               const MigrationInputs& inputs) {
  // The same bytes go to two places, a row of `item_properties` and a property inside the item's
  // proto, and the three old values are then taken out of both.
  SqliteDatabase* database = inputs.database;
  const std::string serialized = entry.SerializePartialAsString();
  {
    UpdateStatement insert = database->CreateUpdateStatement(
        "INSERT OR REPLACE INTO item_properties (item_id, key, value, value_type) VALUES "
        "(?,?,?,?)");
    if (StatusIsError(insert.status())) return insert.status();
    // The last value, 4, is the type code for bytes, the one BindPropertyValue also stores beside
    // a blob.
    if (!insert.BindTextParam(item_id, 1) || !insert.BindTextParam(kContentEntryKey, 2) ||
        !insert.BindBlobParam(serialized, 3) || !insert.BindIntParam(4, 4) || !insert.Execute()) {
      return insert.status();
    }
  }
  std::unique_ptr<Item> item;
  {
    SelectStatement select =
        database->CreateSelectStatement("SELECT proto FROM items WHERE id = ?");
    if (StatusIsError(select.status())) return select.status();
    if (!select.BindTextParam(item_id, 1)) return select.status();
    SelectResult result = select.Execute();
    for (const Row& row : result) {
      // One row at most is expected for an id. With more, the check is reported and the last row
      // decides which item is used.
      if (item != nullptr) STORE_REPORT_ASSERTION(inputs.metrics, "!item_ptr");
      item = ParseProtoStringFromColumn<Item>(row, 0);
      if (item == nullptr) STORE_REPORT_ASSERTION(inputs.metrics, "item_ptr");
    }
    if (StatusIsError(result.status())) return result.status();
  }
  // With no usable item there is no proto to change. The entry row written above stays, and the
  // old property rows are left in place too.
  if (item == nullptr) return Status::SUCCESS;

  // The old properties leave the proto in the same rewrite that adds the entry, so a stored item
  // does not hold both forms.
  RemoveLocalProperty(kContentIdKey, item.get());
  RemoveLocalProperty(kCachedRevisionIdKey, item.get());
  RemoveLocalProperty(kCachedRevisionSizeKey, item.get());
  torvy::ds::LocalOnlyProperty* property = item->add_property();
  property->set_key(kContentEntryKey);
  property->set_bytes_value(serialized);
  {
    UpdateStatement update =
        database->CreateUpdateStatement("UPDATE items SET proto = ? WHERE id = ?");
    if (StatusIsError(update.status())) return update.status();
    if (!update.BindBlobParam(item->SerializePartialAsString(), 1) ||
        !update.BindTextParam(item_id, 2) || !update.Execute()) {
      return update.status();
    }
  }
  // Comes last, once the entry has been stored in both places; until then these rows are the
  // source of its values.
  UpdateStatement remove = database->CreateUpdateStatement(
      "DELETE FROM item_properties WHERE item_id = ? AND key IN ('cid', 'cached-revision-id', "
      "'cached-revision-size')");
  if (StatusIsError(remove.status())) return remove.status();
  if (!remove.BindTextParam(item_id, 1) || !remove.Execute()) return remove.status();
  return Status::SUCCESS;
}

// Gives a pending upload the content entry its item has in `item_properties`; an entry that is
// missing or does not parse gets the unknown content id.
Status AttachContentEntry(Operation* operation, SqliteDatabase* database) {
  // The mutable accessors create the entry inside the operation, so the upload has one even when
  // nothing can be loaded for it below.
  LocalContentEntry* entry = operation->mutable_content_upload()->mutable_content_entry();
  bool loaded = false;
  {
    SelectStatement select = database->CreateSelectStatement(
        "SELECT value FROM item_properties WHERE item_id = ? AND key = ?");
    if (StatusIsError(select.status())) return select.status();
    if (!select.BindTextParam(operation->item_id(), 1) ||
        !select.BindTextParam(kContentEntryKey, 2)) {
      return select.status();
    }
    SelectResult result = select.Execute();
    if (!result.empty()) {
      // The bytes are parsed here, while the select that owns the row is still in scope.
      std::string_view value = result.begin()->GetBlob(0);
      loaded = entry->ParseFromArray(value.data(), static_cast<int>(value.size()));
    }
    // Returned before the fallback below, so that a failed read does not put the unknown id on an
    // upload whose entry exists.
    if (StatusIsError(result.status())) return result.status();
  }
  if (!loaded) {
    VASKO_LOG_ERROR("Error while setting local content entry on operation");
    entry->set_id(kUnknownContentId);
  }
  return Status::SUCCESS;
}

// Sets the stable ids of an operation's item ids (fields 17 and 18): from its items, from a
// local id's number, else from `stable_ids`; 0 when none is found.
Status AddStableIds(Operation* operation, const MigrationInputs& inputs) {
  // Collects the answers by item id first and sets the fields at the end, so an id used in several
  // roles is resolved once.
  std::unordered_map<std::string, int64_t> stable_ids;
  if (operation->has_initial_item()) {
    stable_ids[operation->initial_item().id()] = operation->initial_item().stable_id();
  }
  if (operation->has_final_item()) {
    // When both items have the same id, the final item's stable id replaces the initial one's.
    stable_ids[operation->final_item().id()] = operation->final_item().stable_id();
  }
  // These are pointers to the operation's own strings, so the id fields must not change before the
  // loop is done.
  std::vector<const std::string*> ids = {&operation->item_id()};
  if (operation->has_source_item_id()) ids.push_back(&operation->source_item_id());
  for (const std::string* id : ids) {
    // Skips ids answered by the operation's items, and a source id equal to the item id, without
    // another query.
    if (stable_ids.count(*id) != 0) continue;
    if (IsLocalId(*id)) {
      int64_t value = 0;
      // "local-42" gives 42 with no look-up. A local id that does not parse is logged and gets no
      // entry, which `value_of` turns into 0.
      if (ParseLocalIdNumber(*id, &value)) {
        stable_ids[*id] = value;
      } else {
        VASKO_LOG_ERROR("Unexpected local ID %s", id->c_str());
      }
      continue;
    }
    int64_t stable_id = 0;
    Status status = LookUpStableIdOfCloudId(*id, inputs.database, &stable_id);
    if (StatusIsError(status)) return status;
    // An id without a row in `stable_ids` is reported here but does not stop the step; its 0 is
    // stored.
    STORE_CHECK(inputs.metrics, stable_id > 0);
    stable_ids[*id] = stable_id;
  }
  auto value_of = [&stable_ids](const std::string& id) -> int64_t {
    auto found = stable_ids.find(id);
    return found == stable_ids.end() ? 0 : found->second;
  };
  operation->set_stable_id(value_of(operation->item_id()));
  // The source stable id is set only beside a source item id. MigrateToSchemaV89 uses the same
  // pairing to decide whether an operation is complete.
  if (operation->has_source_item_id()) {
    operation->set_source_stable_id(value_of(operation->source_item_id()));
  }
  return Status::SUCCESS;
}

}  // namespace

// Changes nothing but keeps its place in the step table, where the position of an entry stands for
// a version.
Status MigrateToSchemaV81(const MigrationInputs& /*inputs*/) { return Status::SUCCESS; }

Status MigrateToSchemaV82(const MigrationInputs& inputs) {
  // IF EXISTS lets a file that has no such table pass.
  return inputs.database->ExecuteQuery("DROP TABLE IF EXISTS parents");
}

// Up to three property rows of an item merge into one entry. Rows (A, cid, 12) and (A,
// cached-revision-size, 900) give an entry for A with id 12 and revision size 900, and its
// revision id stays unset.
Status MigrateToSchemaV83(const MigrationInputs& inputs) {
  // Ordered by item id so that the rows are written in a reproducible order.
  std::map<std::string, LocalContentEntry> entries;
  {
    SelectStatement select = inputs.database->CreateSelectStatement(
        "SELECT item_id, key, value FROM item_properties WHERE key in ('cid', "
        "'cached-revision-id', 'cached-revision-size')");
    if (StatusIsError(select.status())) return select.status();
    SelectResult result = select.Execute();
    for (const Row& row : result) {
      const std::string item_id = row.GetString(0);
      // The first row seen for an item creates its entry and later rows fill in the same one, so
      // the order of the rows does not matter.
      LocalContentEntry& entry = entries[item_id];
      if (!entry.has_item_id()) entry.set_item_id(item_id);
      const std::string key = row.GetString(1);
      if (key == kContentIdKey) {
        entry.set_id(row.GetInt64(2));
      } else if (key == kCachedRevisionSizeKey) {
        entry.set_revision_size(row.GetInt64(2));
      } else if (key == kCachedRevisionIdKey) {
        entry.set_revision_id(row.GetString(2));
      }
    }
    // Must come before any write: entries built from a read that broke off would lack values, and
    // storing them deletes the rows those values came from.
    if (StatusIsError(result.status())) return result.status();
  }
  // The select has gone out of scope by now, so `item_properties` can be written.
  for (const auto& [item_id, entry] : entries) {
    Status status = StoreContentEntryOfItem(item_id, entry, inputs);
    if (StatusIsError(status)) return status;
  }
  return Status::SUCCESS;
}

Status MigrateToSchemaV84(const MigrationInputs& inputs) {
  return inputs.database->ExecuteQuery("DROP TABLE IF EXISTS notifications");
}

Status MigrateToSchemaV85(const MigrationInputs& inputs) {
  SqliteDatabase* database = inputs.database;
  // Depends on the "content-entry" rows of MigrateToSchemaV83. Operations without an upload are
  // not written back.
  return RewriteOperations(database, [database](Operation* operation, bool* rewrite) {
    if (!operation->has_content_upload()) return Status::SUCCESS;
    *rewrite = true;
    return AttachContentEntry(operation, database);
  });
}

// Builds the new layout under a temporary name, fills it from the old table and then takes over
// the old name. The stable id, id and title columns come from each root's proto, the four state
// columns from the old row.
Status MigrateToSchemaV86(const MigrationInputs& inputs) {
  SqliteDatabase* database = inputs.database;
  Status status = database->ExecuteQuery(
      "CREATE TABLE IF NOT EXISTS teamtorvys2(stable_id INTEGER PRIMARY KEY NOT NULL, id TEXT "
      "UNIQUE NOT NULL, local_title TEXT NOT NULL, proto BLOB, active BOOLEAN NOT NULL, "
      "largest_change_id INTEGER NOT NULL, cache_type INTEGER NOT NULL, last_used INTEGER NOT "
      "NULL)");
  if (StatusIsError(status)) return status;
  // The old table is dropped only after every row was copied.
  status = ForEachRow(database, "SELECT * FROM teamtorvys", [database](const Row& row) {
    // `SELECT *` makes the indexes depend on the old column order: 2 is the proto and 3 to 6 are
    // the state columns in the order of the insert.
    std::unique_ptr<Item> root = ParseProtoStringFromColumn<Item>(row, 2);
    // A root that does not parse is not copied, so its row goes away with the old table.
    if (root == nullptr) return Status::SUCCESS;
    UpdateStatement insert = database->CreateUpdateStatement(
        "INSERT INTO teamtorvys2 (stable_id, id, local_title, proto, active, largest_change_id, "
        "cache_type, last_used) VALUES (?,?,?,?,?,?,?,?)");
    if (StatusIsError(insert.status())) return insert.status();
    // A plain INSERT: two roots with the same stable id or the same id break a key of the new
    // table and fail the step.
    if (!insert.BindInt64Param(root->stable_id(), 1) || !insert.BindTextParam(root->id(), 2) ||
        !insert.BindTextParam(root->title(), 3) ||
        !insert.BindBlobParam(root->SerializePartialAsString(), 4) ||
        !insert.BindBoolParam(row.GetBool(3), 5) || !insert.BindInt64Param(row.GetInt64(4), 6) ||
        !insert.BindIntParam(row.GetInt(5), 7) || !insert.BindIntParam(row.GetInt(6), 8) ||
        !insert.Execute()) {
      return insert.status();
    }
    return Status::SUCCESS;
  });
  if (StatusIsError(status)) return status;
  // ForEachRow has returned and its select is closed; SQLite refuses to drop a table that is still
  // being read.
  status = database->ExecuteQuery("DROP TABLE teamtorvys");
  if (StatusIsError(status)) return status;
  return database->ExecuteQuery("ALTER TABLE teamtorvys2 RENAME TO teamtorvys");
}

// Runs in two passes: each root gets its own stable id as its team torvy id, then each item gets
// the stable id of the team torvy it names.
Status MigrateToSchemaV87(const MigrationInputs& inputs) {
  SqliteDatabase* database = inputs.database;
  std::vector<Item> roots;
  Status status = LoadItems("SELECT proto FROM teamtorvys", database, &roots);
  if (StatusIsError(status)) return status;
  for (Item& root : roots) {
    // Only reported; the root is still updated with the value it has.
    if (!(root.stable_id() > 0)) STORE_REPORT_ASSERTION(inputs.metrics, "item->stable_id() > 0");
    root.set_team_torvy_stable_id(root.stable_id());
    status = UpdateItemProto("UPDATE teamtorvys SET proto = ? WHERE stable_id = ?", root, database);
    if (StatusIsError(status)) return status;
  }

  std::vector<Item> items;
  status = LoadItems("SELECT proto FROM items WHERE team_torvy_id IS NOT NULL", database, &items);
  if (StatusIsError(status)) return status;
  for (Item& item : items) {
    // The select tests the `team_torvy_id` column, but the value used is the one in the proto,
    // which can be empty.
    if (item.team_torvy_id().empty()) continue;
    int64_t stable_id = 0;
    status = LookUpStableIdOfCloudId(item.team_torvy_id(), database, &stable_id);
    if (StatusIsError(status)) return status;
    // A team torvy not yet in `stable_ids` gets a new local number, which is recorded there. With
    // the counter at 120, the first item of such a team torvy allocates 121, and the next one
    // finds 121 by look-up.
    if (stable_id == 0) {
      status = AllocateLocalStableId(item.team_torvy_id(), database, &stable_id);
      if (StatusIsError(status)) return status;
    }
    STORE_CHECK(inputs.metrics, stable_id > 0);
    item.set_team_torvy_stable_id(stable_id);
    status = UpdateItemProto("UPDATE items SET proto = ? WHERE stable_id = ?", item, database);
    if (StatusIsError(status)) return status;
  }
  return Status::SUCCESS;
}

// Fills the new table with the stable ids of items that pending operations bring into being.
Status MigrateToSchemaV88(const MigrationInputs& inputs) {
  SqliteDatabase* database = inputs.database;
  Status status = database->ExecuteQuery(
      "CREATE TABLE IF NOT EXISTS local_stable_ids (stable_id INTEGER PRIMARY KEY NOT NULL)");
  if (StatusIsError(status)) return status;
  std::vector<Operation> operations;
  status = LoadOperations(database, &operations);
  if (StatusIsError(status)) return status;
  for (const Operation& operation : operations) {
    // A final item without an initial one marks such an operation; with an initial item, the item
    // was there before.
    if (!operation.has_final_item() || operation.has_initial_item()) continue;
    // OR REPLACE lets several operations name the same stable id, which is the table's primary
    // key.
    UpdateStatement insert = database->CreateUpdateStatement(
        "INSERT OR REPLACE INTO local_stable_ids (stable_id) VALUES (?)");
    if (StatusIsError(insert.status())) return insert.status();
    if (!insert.BindInt64Param(operation.final_item().stable_id(), 1) || !insert.Execute()) {
      return insert.status();
    }
  }
  return Status::SUCCESS;
}

// Has to run before MigrateToSchemaV90, which clears the item ids that AddStableIds starts from.
Status MigrateToSchemaV89(const MigrationInputs& inputs) {
  return RewriteOperations(inputs.database, [&inputs](Operation* operation, bool* rewrite) {
    // An operation with a stable id still counts as incomplete if it names a source item without a
    // source stable id. AddStableIds then sets both fields anew.
    const bool lacks_source_stable_id =
        operation->has_source_item_id() && !operation->has_source_stable_id();
    if (operation->has_stable_id() && !lacks_source_stable_id) return Status::SUCCESS;
    *rewrite = true;
    return AddStableIds(operation, inputs);
  });
}

}  // namespace vasko
