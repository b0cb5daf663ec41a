#include "filesync/store/client/common/sqlite_item_properties.h"

#include <sqlite3.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/store/client/common/sqlite_item_reads.h"
#include "filesync/store/client/common/sqlite_util.h"
#include "filesync/store/client/common/store_log.h"

namespace vasko {
namespace {

using torvy::ds::Item;
using torvy::ds::LocalOnlyProperty;

enum ValueType { kBool = 1, kInt64 = 2, kString = 3, kBytes = 4 };

// Decodes one (key, value, value_type) row; false for an unknown value type.
bool DecodePropertyRow(const Row& row, LocalOnlyProperty* property) {
  property->Clear();
  property->set_key(row.GetString(0));
  switch (row.GetInt(2)) {
    case kBool: property->set_bool_value(row.GetInt64(1) != 0); return true;
    case kInt64: property->set_int_value(row.GetInt64(1)); return true;
    case kString: property->set_string_value(row.GetString(1)); return true;
    case kBytes: {
      std::string_view bytes = row.GetBlob(1);
      property->set_bytes_value(bytes.data(), bytes.size());
      return true;
    }
    default: return false;
  }
}

}  // namespace

Status ExecuteWithStableId(SqliteDatabase* database, int64_t stable_id, const char* sql) {
  UpdateStatement statement = database->CreateUpdateStatement(sql);
  if (StatusIsError(statement.status())) return statement.status();
  if (!statement.BindInt64Param(stable_id, 1) || !statement.Execute()) return statement.status();
  return Status::SUCCESS;
}

namespace {

bool HasValue(const LocalOnlyProperty& property) {
  return property.has_bool_value() || property.has_int_value() || property.has_string_value() ||
         property.has_bytes_value();
}

// Binds the value and its type (parameters 3 and 4) without copies: `property` outlives the
// statement.
bool BindPropertyValue(const LocalOnlyProperty& property, Statement* statement) {
  if (property.has_bool_value()) {
    return statement->BindBoolParam(property.bool_value(), 3) && statement->BindIntParam(kBool, 4);
  }
  if (property.has_int_value()) {
    return statement->BindInt64Param(property.int_value(), 3) &&
           statement->BindIntParam(kInt64, 4);
  }
  if (property.has_string_value()) {
    return statement->BindTextParamUnowned(property.string_value(), 3) &&
           statement->BindIntParam(kString, 4);
  }
  return statement->BindBlobParamUnowned(property.bytes_value(), 3) &&
         statement->BindIntParam(kBytes, 4);
}

constexpr const char kInsertPropertySql[] =
    "INSERT OR REPLACE INTO item_properties (item_stable_id, key, value, value_type) "
    "VALUES (?,?,?,?)";

// Both layouts key the table by (item_stable_id, key), in one order or the other; an existing
// row is updated in place, so neither index of the table changes.
constexpr const char kUpsertPropertySql[] =
    "INSERT INTO item_properties (item_stable_id, key, value, value_type) VALUES (?,?,?,?) "
    "ON CONFLICT (key, item_stable_id) DO UPDATE SET value = excluded.value, "
    "value_type = excluded.value_type";

// The statements of the in-place write: the item's stored keys, or its stored rows with their
// values, a stored row's new value (the parameters are numbered as the upsert's value and
// type), and a row's removal.
constexpr const char kSelectPropertyKeysSql[] =
    "SELECT rowid, key FROM item_properties WHERE item_stable_id = ?";
constexpr const char kSelectPropertyRowsSql[] =
    "SELECT rowid, key, value, value_type FROM item_properties WHERE item_stable_id = ?";
constexpr const char kUpdatePropertyValueSql[] =
    "UPDATE item_properties SET value = ?3, value_type = ?4 WHERE rowid = ?1";
constexpr const char kDeletePropertyRowSql[] = "DELETE FROM item_properties WHERE rowid = ?";

// One stored row of the item being written; `kept` once a property of its key is written.
// `holds_last` when the row already holds what the key's last property would write, which
// is what the row holds once every property is written: the row is then left as it is.
struct StoredPropertyRow {
  int64_t rowid = 0;
  std::string key;
  bool kept = false;
  bool holds_last = false;
};

// True when `row` (a row of kSelectPropertyRowsSql) holds exactly what BindPropertyValue
// binds for `property`: the same type, and the value in the same storage class with the
// same bytes (bools are bound as the integers 0 and 1).
bool RowHoldsValue(const Row& row, const LocalOnlyProperty& property) {
  if (row.GetType(3) != SQLITE_INTEGER) return false;
  const int64_t type = row.GetInt64(3);
  if (property.has_bool_value()) {
    return type == kBool && row.GetType(2) == SQLITE_INTEGER &&
           row.GetInt64(2) == (property.bool_value() ? 1 : 0);
  }
  if (property.has_int_value()) {
    return type == kInt64 && row.GetType(2) == SQLITE_INTEGER &&
           row.GetInt64(2) == property.int_value();
  }
  if (property.has_string_value()) {
    return type == kString && row.GetType(2) == SQLITE_TEXT &&
           row.GetBlob(2) == property.string_value();
  }
  return type == kBytes && row.GetType(2) == SQLITE_BLOB &&
         row.GetBlob(2) == property.bytes_value();
}

// The last property of `key` in `item`, or null.
const LocalOnlyProperty* LastPropertyOfKey(const Item& item, std::string_view key) {
  const LocalOnlyProperty* last = nullptr;
  for (const LocalOnlyProperty& property : item.property()) {
    if (property.key() == key) last = &property;
  }
  return last;
}

// Beyond this many keys the rows are rewritten whole: the statement that keeps the listed
// keys is prepared (and cached) per count.
constexpr int kMaxUpsertedProperties = 32;

// The rewrite: every row of the item deleted, then each property inserted in order. A
// property without a value ends it with INVALID_ARGUMENT, the ones before it written.
Status RewriteLocalOnlyProperties(const Item& item, MetricsDelegate* metrics,
                                  SqliteDatabase* database) {
  Status status = ExecuteWithStableId(database, item.stable_id(),
                                      "DELETE FROM item_properties WHERE item_stable_id = ?");
  if (StatusIsError(status)) return status;
  for (const LocalOnlyProperty& property : item.property()) {
    UpdateStatement statement = database->CreateUpdateStatement(kInsertPropertySql);
    if (StatusIsError(statement.status())) return statement.status();
    if (!HasValue(property)) {
      STORE_REPORT_ASSERTION(metrics, "false");
      return Status::INVALID_ARGUMENT;
    }
    if (!statement.BindInt64Param(item.stable_id(), 1) ||
        !statement.BindTextParamUnowned(property.key(), 2) ||
        !BindPropertyValue(property, &statement) || !statement.Execute()) {
      return statement.status();
    }
  }
  return Status::SUCCESS;
}

}  // namespace

namespace {

Status WriteLocalOnlyPropertyRows(const Item& item, MetricsDelegate* metrics,
                                  SqliteDatabase* database) {
  // Rows keyed by a missing or invalid stable id would belong to no item.
  if (item.stable_id() <= 0) {
    STORE_REPORT_ASSERTION(metrics, "item.stable_id() > 0");
    return Status::MISSING_STABLE_ID;
  }
  // The same rows as the rewrite, with fewer changes to the table: the item's stored rows are
  // read once; each property then updates its key's row in place, or is upserted when its key
  // has none (the last of a repeated key wins, as with the rewrite); a row that already holds
  // its key's last value is not written; last the rows of keys the item no longer has are
  // deleted. A property without a value, or many keys, take the rewrite, which also keeps
  // its outcome on refusal.
  const int count = item.property_size();
  bool upsert = count <= kMaxUpsertedProperties;
  for (int i = 0; upsert && i < count; ++i) upsert = HasValue(item.property(i));
  if (!upsert) return RewriteLocalOnlyProperties(item, metrics, database);

  if (count == 0) {
    return ExecuteWithStableId(database, item.stable_id(),
                               "DELETE FROM item_properties WHERE item_stable_id = ?");
  }
  {
    // A table without the key the upsert names (nothing is written yet): the rewrite.
    UpdateStatement probe = database->CreateUpdateStatement(kUpsertPropertySql);
    if (StatusIsError(probe.status())) return RewriteLocalOnlyProperties(item, metrics, database);
  }
  // The item's stored rows by key. The upsert's key makes each key appear once.
  std::vector<StoredPropertyRow> stored;
  SqliteRowAnswers* answers = database->UsableRowAnswers();
  if (answers == nullptr || !answers->KnownWithoutProperties(item.stable_id())) {
    // With one property the values are not read (its row is written as before): the sync
    // layer raises the item's version counter on every write, so a lone property is most
    // often that counter, whose row then always changes.
    const bool compare = count > 1;
    SelectStatement select =
        database->CreateSelectStatement(compare ? kSelectPropertyRowsSql : kSelectPropertyKeysSql);
    if (StatusIsError(select.status())) return select.status();
    if (!select.BindInt64Param(item.stable_id(), 1)) return select.status();
    SelectResult result = select.Execute();
    for (RowIterator row = result.begin(); row != result.end(); ++row) {
      StoredPropertyRow entry{row->GetInt64(0), row->GetString(1), false, false};
      if (compare) {
        const LocalOnlyProperty* last = LastPropertyOfKey(item, entry.key);
        entry.holds_last = last != nullptr && RowHoldsValue(*row, *last);
      }
      stored.push_back(std::move(entry));
    }
    if (StatusIsError(result.status())) return result.status();
  }
  for (const LocalOnlyProperty& property : item.property()) {
    StoredPropertyRow* row = nullptr;
    for (StoredPropertyRow& candidate : stored) {
      if (candidate.key == property.key()) row = &candidate;
    }
    if (row != nullptr) {
      row->kept = true;
      // A row that already holds its key's last value would be written back as it is.
      if (row->holds_last) continue;
      // The stored row of the key takes the value in place, as the upsert's update would.
      UpdateStatement update = database->CreateUpdateStatement(kUpdatePropertyValueSql);
      if (StatusIsError(update.status())) return update.status();
      if (!update.BindInt64Param(row->rowid, 1) || !BindPropertyValue(property, &update) ||
          !update.Execute()) {
        return update.status();
      }
      if (database->LastChangedRowCount() == 1) continue;
    }
    UpdateStatement statement = database->CreateUpdateStatement(kUpsertPropertySql);
    if (StatusIsError(statement.status())) return statement.status();
    if (!statement.BindInt64Param(item.stable_id(), 1) ||
        !statement.BindTextParamUnowned(property.key(), 2) ||
        !BindPropertyValue(property, &statement) || !statement.Execute()) {
      return statement.status();
    }
  }
  // The rows of keys the item no longer has.
  for (const StoredPropertyRow& row : stored) {
    if (row.kept) continue;
    UpdateStatement remove = database->CreateUpdateStatement(kDeletePropertyRowSql);
    if (StatusIsError(remove.status())) return remove.status();
    if (!remove.BindInt64Param(row.rowid, 1) || !remove.Execute()) return remove.status();
  }
  return Status::SUCCESS;
}

}  // namespace

Status PersistLocalOnlyProperties(const Item& item, MetricsDelegate* metrics,
                                  SqliteDatabase* database) {
  // Every row the statements write or delete is the item's.
  database->AnnouncePropertyWrites(item.stable_id());
  const Status status = WriteLocalOnlyPropertyRows(item, metrics, database);
  database->EndAnnouncedWrites();
  return status;
}

Status MergeLocalProperties(Item* item, MetricsDelegate* metrics, SqliteDatabase* database) {
  if (!item->has_stable_id()) {
    STORE_REPORT_ASSERTION(metrics, "false");
    return Status::MISSING_STABLE_ID;
  }
  std::map<std::string, LocalOnlyProperty> merged;
  // An item this transaction has already found without property rows, with none added
  // since, still has none.
  SqliteRowAnswers* answers = database->UsableRowAnswers();
  if (answers == nullptr || !answers->KnownWithoutProperties(item->stable_id())) {
    SelectStatement statement = database->CreateSelectStatement(
        "SELECT key, value, value_type FROM item_properties WHERE item_stable_id = ?");
    if (StatusIsError(statement.status())) return statement.status();
    if (!statement.BindInt64Param(item->stable_id(), 1)) return statement.status();
    SelectResult result = statement.Execute();
    if (StatusIsError(result.status())) return result.status();
    for (RowIterator row = result.begin(); row != result.end(); ++row) {
      LocalOnlyProperty property;
      if (!DecodePropertyRow(*row, &property)) {
        VASKO_LOG_ERROR("Unsupported property value type");
        STORE_REPORT_ASSERTION(metrics,
                               "false && \"The item should be validated upon insertion.\"");
        return Status::INVALID_ARGUMENT;
      }
      std::string key = property.key();
      merged[std::move(key)] = std::move(property);
    }
    if (StatusIsError(result.status())) return result.status();
    if (merged.empty()) {
      if (SqliteRowAnswers* usable = database->UsableRowAnswers()) {
        usable->RememberWithoutProperties(item->stable_id());
      }
    }
  }
  for (const LocalOnlyProperty& property : item->property()) merged[property.key()] = property;
  item->clear_property();
  for (auto& entry : merged) {
    if (entry.first == "pinned") {
      const bool pinned = entry.second.has_bool_value() && entry.second.bool_value();
      item->mutable_offline_data()->set_pinned_for_offline(pinned);
      item->mutable_offline_data()->set_pinned(pinned);
    }
    *item->add_property() = std::move(entry.second);
  }
  return Status::SUCCESS;
}

Status GetLocalProperty(SqliteDatabase* database, MetricsDelegate* metrics, int64_t stable_id,
                        const std::string& key, LocalOnlyProperty* property) {
  SelectStatement statement = database->CreateSelectStatement(
      "SELECT key, value, value_type FROM item_properties WHERE item_stable_id = ? AND key = ?");
  if (StatusIsError(statement.status())) return statement.status();
  if (!statement.BindInt64Param(stable_id, 1) || !statement.BindTextParam(key, 2)) {
    return statement.status();
  }
  SelectResult result = statement.Execute();
  if (StatusIsError(result.status())) return result.status();
  if (result.empty()) return Status::UNAVAILABLE_RESOURCE;
  if (!DecodePropertyRow(*result.begin(), property)) {
    STORE_REPORT_ASSERTION(metrics, "false && \"Bad property type.\"");
    return Status::PROTO_DESERIALZIATION_ERROR;
  }
  return Status::SUCCESS;
}

Status GetItemsByLocalPropertyInternal(const LocalOnlyProperty& pattern, SqliteDatabase* database,
                                       MetricsDelegate* metrics, Tracer* tracer,
                                       const std::function<void(std::unique_ptr<Item>)>& sink) {
  std::shared_ptr<TraceSpan> span;
  if (tracer != nullptr && tracer->enabled()) {
    span = tracer->StartSpan(VASKO_TRACE_SITE("GetItemsByLocalPropertyInternal"),
                             "GetItemsByLocalPropertyInternal", {{"property", pattern.key()}});
  }
  std::string sql = "SELECT item_stable_id FROM item_properties WHERE key = ?";
  if (pattern.has_bytes_value() && !pattern.has_bool_value() && !pattern.has_int_value() &&
      !pattern.has_string_value()) {
    STORE_REPORT_ASSERTION(metrics, "false");
    return Status::INVALID_ARGUMENT;
  }
  const bool has_value =
      pattern.has_bool_value() || pattern.has_int_value() || pattern.has_string_value();
  if (has_value) sql += " AND value = ?";
  SelectStatement statement = database->CreateSelectStatement(std::move(sql));
  if (StatusIsError(statement.status())) return statement.status();
  bool bound = statement.BindTextParam(pattern.key(), 1);
  if (bound && pattern.has_bool_value()) {
    bound = statement.BindBoolParam(pattern.bool_value(), 2);
  } else if (bound && pattern.has_int_value()) {
    bound = statement.BindInt64Param(pattern.int_value(), 2);
  } else if (bound && pattern.has_string_value()) {
    bound = statement.BindTextParam(pattern.string_value(), 2);
  }
  if (!bound) return statement.status();
  SelectResult result = statement.Execute();
  for (RowIterator row = result.begin(); row != result.end(); ++row) {
    const int64_t stable_id = row->GetInt64(0);
    if (stable_id <= 0) {
      STORE_REPORT_ASSERTION(metrics, "stable_id > 0");
      continue;
    }
    auto item = std::make_unique<Item>();
    Status status = GetItemByStableIdInternal(stable_id, database, item.get());
    if (status == Status::UNAVAILABLE_RESOURCE) continue;
    if (StatusIsError(status)) return status;
    sink(std::move(item));
  }
  return result.status();
}

Status GetCorpusLocalProperty(SqliteDatabase* database, const std::string& key,
                              LocalOnlyProperty* property) {
  property->Clear();
  SelectStatement statement =
      database->CreateSelectStatement("SELECT * FROM properties WHERE property = ?");
  if (StatusIsError(statement.status())) return statement.status();
  if (!statement.BindTextParam(key, 1)) return statement.status();
  SelectResult result = statement.Execute();
  if (StatusIsError(result.status())) return result.status();
  if (result.empty()) return Status::UNAVAILABLE_RESOURCE;
  std::string_view bytes = result.begin()->GetBlob(1);
  if (!property->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    VASKO_LOG_ERROR("Malformed corpus local property");
    property->Clear();
    return Status::PROTO_DESERIALZIATION_ERROR;
  }
  return Status::SUCCESS;
}

Status PersistCorpusLocalProperty(SqliteDatabase* database, const LocalOnlyProperty& property) {
  return PersistProperty(property.key(), property.SerializePartialAsString(), database);
}

bool SetLocalPropertyValue(const LocalOnlyProperty& value, Item* item) {
  if (!value.has_bool_value() && !value.has_int_value() && !value.has_string_value()) {
    return false;
  }
  LocalOnlyProperty* stored = FindMutableLocalProperty(value.key(), item);
  if (stored == nullptr) {
    stored = item->add_property();
    stored->set_key(value.key());
  }
  const std::string before = stored->SerializePartialAsString();
  LocalOnlyProperty updated;
  updated.set_key(value.key());
  if (value.has_bool_value()) {
    updated.set_bool_value(value.bool_value());
  } else if (value.has_int_value()) {
    updated.set_int_value(value.int_value());
  } else {
    updated.set_string_value(value.string_value());
  }
  *stored = std::move(updated);
  return stored->SerializePartialAsString() != before;
}

}  // namespace vasko
