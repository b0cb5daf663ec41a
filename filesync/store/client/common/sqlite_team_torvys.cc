/*
 * Lists, stores and resets team torvy roots, which are the rows of `items` whose stable id equals
 * their team torvy stable id. Property changes read the roots, edit the copies and write them
 * through one persist step that fills in missing properties. A recency list in the store's shared
 * cache is built from the roots on demand, and writing or resetting them empties it so that the
 * next use reads the table again. Resetting removes linked stored queries and unsubscribed items,
 * then puts preserved items back and, unless deleted items are being collected, clears the state
 * kept on the roots.
 */
#include "filesync/store/client/common/sqlite_team_torvys.h"

#include <algorithm>
#include <string>
#include <utility>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/store/client/common/sqlite_item_properties.h"
#include "filesync/store/client/common/sqlite_item_reads.h"
#include "filesync/store/client/common/sqlite_item_writer.h"
#include "filesync/store/client/common/sqlite_util.h"
#include "filesync/store/client/common/store_log.h"

namespace vasko {
namespace {

using torvy::ds::Item;
using torvy::ds::ItemQueryResponse;
using torvy::ds::LocalOnlyProperty;

// SQLite's smallest limit on the number of parameters of one statement is 999; IN lists
// of stable ids are bound in chunks below it.
constexpr size_t kMaxParametersPerStatement = 500;

// Lets the listing report failure through its return value: the response has a status and a
// message but no items.
std::unique_ptr<ItemQueryResponse> ErrorResponse(Status status, const char* message) {
  auto response = std::make_unique<ItemQueryResponse>();
  response->set_status(status);
  response->set_status_message(message);
  return response;
}

LocalOnlyProperty Int64Property(const char* key, int64_t value) {
  LocalOnlyProperty property;
  property.set_key(key);
  property.set_int_value(value);
  return property;
}

// `prefix` followed by "?," per id, the last comma replaced by ")".
std::string InList(const char* prefix, size_t count) {
  // `count` must be at least 1. With 0 there is no trailing comma, and the last character of the
  // prefix, its opening bracket, would be overwritten. The chunk loop below runs only while ids
  // are left, so it never passes 0.
  std::string sql = prefix;
  for (size_t i = 0; i < count; ++i) sql += "?,";
  sql.back() = ')';
  return sql;
}

}  // namespace

// Returns a response in every case; callers must look at its status. `PARTIAL_RESULTS` still
// carries every root found and only says that the cache state is not 1, so callers accept it along
// with `SUCCESS`.
std::unique_ptr<ItemQueryResponse> ListTeamTorvysInternal(bool active_only,
                                                          SqliteDatabase* database) {
  std::string sql = "SELECT proto FROM items WHERE stable_id = team_torvy_stable_id";
  if (active_only) {
    sql +=
        " AND stable_id IN (SELECT item_stable_id FROM item_properties WHERE key = 'tt-active' "
        "AND value = 1)";
  }
  SelectStatement statement = database->CreateSelectStatement(std::move(sql));
  if (StatusIsError(statement.status())) {
    return ErrorResponse(statement.status(), "Can't create TT list query.");
  }
  SelectResult result = statement.Execute();
  if (StatusIsError(result.status())) {
    return ErrorResponse(result.status(), "Error running Team Torvys select query.");
  }
  auto response = std::make_unique<ItemQueryResponse>();
  response->set_status(Status::SUCCESS);
  for (RowIterator row = result.begin(); row != result.end(); ++row) {
    std::unique_ptr<Item> item = ReadItemFromColumn(*row, 0);
    // One unreadable root fails the whole listing instead of being left out.
    if (item == nullptr)
      return ErrorResponse(Status::PROTO_DESERIALZIATION_ERROR, "Error parsing TT");
    *response->add_item() = std::move(*item);
  }
  // Checked a second time because an error can also end the walk over the rows; without this, a
  // shortened list would pass as complete.
  if (StatusIsError(result.status())) {
    return ErrorResponse(result.status(), "Error running Team Torvys select query.");
  }
  int32_t state = 0;
  Status status = GetTeamTorvyCacheStateInternal(database, &state);
  if (StatusIsError(status)) return ErrorResponse(status, "Error retrieving TT cache state.");
  if (state != 1) response->set_status(Status::PARTIAL_RESULTS);
  return response;
}

// A missing row counts as state 0, so a new store reports its list as partial. The value is read
// by position, as column 1 of `SELECT *`, and so depends on the column order of the table.
Status GetTeamTorvyCacheStateInternal(SqliteDatabase* database, int32_t* state) {
  SelectStatement statement =
      database->CreateSelectStatement("SELECT * FROM properties WHERE property = ?");
  if (StatusIsError(statement.status())) return statement.status();
  if (!statement.BindTextParam("teamtorvy_cache", 1)) return statement.status();
  SelectResult result = statement.Execute();
  if (StatusIsError(result.status())) return result.status();
  *state = result.empty() ? 0 : result.begin()->GetInt(1);
  return Status::SUCCESS;
}

// Appends to `items` without clearing it, in the set's unspecified order. Ids without a row are
// skipped, so the result can be shorter than the set.
Status GetItemsByStableIds(SqliteDatabase* database,
                           const std::unordered_set<int64_t>& stable_ids, OwnedItemList* items) {
  items->reserve(stable_ids.size());
  for (int64_t stable_id : stable_ids) {
    auto item = std::make_unique<Item>();
    Status status = GetItemByStableIdInternal(stable_id, database, item.get());
    if (status == Status::UNAVAILABLE_RESOURCE) continue;
    // Any other failure is returned, not skipped: the callers delete rows and then write
    // back what was read here, so an item skipped on a read error would be lost.
    if (status != Status::SUCCESS) return status;
    items->push_back(std::move(item));
  }
  return Status::SUCCESS;
}

// Copies the roots onto the end of the caller's list, and a partial listing counts as success. It
// reads the query connection, while the recency and property methods below read the main one.
Status SqliteTeamTorvys::GetAllTeamTorvys(OwnedItemList* team_torvys) {
  std::unique_ptr<ItemQueryResponse> response = ListTeamTorvysInternal(false, context_.query_db());
  if (response->status() != Status::SUCCESS && response->status() != Status::PARTIAL_RESULTS) {
    return response->status();
  }
  for (const Item& item : response->item()) team_torvys->push_back(std::make_unique<Item>(item));
  return Status::SUCCESS;
}

std::unique_ptr<ItemQueryResponse> SqliteTeamTorvys::ListTeamTorvys() {
  return ListTeamTorvysInternal(false, context_.query_db());
}

Status SqliteTeamTorvys::GetTeamTorvyCacheState(int32_t* state) {
  *state = 0;
  // The output was set to 0 first, so a failed read leaves a defined value.
  return GetTeamTorvyCacheStateInternal(context_.query_db(), state);
}

// A state of 1 makes later listings report `SUCCESS`; any other value makes them report
// `PARTIAL_RESULTS`. Replacing the row keeps one state in the table.
Status SqliteTeamTorvys::SetTeamTorvysCacheState(int32_t state) {
  UpdateStatement statement = context_.db()->CreateUpdateStatement(
      "INSERT OR REPLACE INTO properties (property, value) VALUES (?,?)");
  if (StatusIsError(statement.status())) return statement.status();
  if (!statement.BindTextParam("teamtorvy_cache", 1) || !statement.BindIntParam(state, 2) ||
      !statement.Execute()) {
    return statement.status();
  }
  return Status::SUCCESS;
}

Status SqliteTeamTorvys::CacheTeamTorvysByLastUsed() {
  // An empty list means "not built yet". A store without team torvys therefore runs the query
  // again on each call.
  if (!context_.store->cache()->recency_list().empty()) return Status::SUCCESS;
  std::unique_ptr<ItemQueryResponse> response = ListTeamTorvysInternal(false, context_.db());
  if (response->status() != Status::SUCCESS && response->status() != Status::PARTIAL_RESULTS) {
    VASKO_LOG_ERROR("Error getting TTs: %s", "<DebugString unimplemented>");
    return response->status();
  }
  SqliteStoreCache::RecencyList list;
  for (const Item& root : response->item()) {
    const LocalOnlyProperty* last_used = FindLocalProperty(kTeamTorvyLastUsedProperty, root);
    const LocalOnlyProperty* active = FindLocalProperty(kTeamTorvyActiveProperty, root);
    TeamTorvyRecencyEntry entry;
    entry.team_torvy_id = root.id();
    entry.stable_id = root.stable_id();
    // A root without the property counts as inactive, just as one without a last-used value gets
    // counter 0 in the key below.
    entry.active = active != nullptr && active->bool_value();
    list.emplace(SqliteStoreCache::RecencyKey(last_used != nullptr ? last_used->int_value() : 0,
                                              root.title()),
                 std::move(entry));
  }
  context_.store->cache()->set_recency_list(std::move(list));
  return Status::SUCCESS;
}

// Builds the list when needed, then copies entries from its front. With three entries and a
// maximum of 2, the first two are returned; a maximum of 0 or less returns none.
Status SqliteTeamTorvys::ListTeamTorvyIdsByMostRecentlyUsed(
    int32_t maximum_count, std::vector<TeamTorvyRecencyEntry>* entries) {
  entries->clear();
  Status status = CacheTeamTorvysByLastUsed();
  if (StatusIsError(status)) return status;
  SqliteStoreCache::RecencyList list = context_.store->cache()->recency_list();
  for (const auto& entry : list) {
    if (static_cast<int64_t>(entries->size()) >= maximum_count) break;
    entries->push_back(entry.second);
  }
  return status;
}

// Changes only the cached list and hands the new counter to the caller; nothing is written to the
// database here.
bool SqliteTeamTorvys::MarkTeamTorvyUsed(int64_t stable_id, int64_t* new_counter) {
  return context_.store->cache()->UpdateRecencyList(
      [stable_id, new_counter](SqliteStoreCache::RecencyList* list) {
        // An empty list, or a team torvy already at the front, needs no change, and `new_counter`
        // is then left untouched.
        if (list->empty() || list->begin()->second.stable_id == stable_id) return false;
        *new_counter = list->begin()->first.first + 1;
        // The counter is part of the key, so the entry is removed and inserted again under a new
        // one. With counters 7, 5 and 3, using the last gives it 8, one above the front. The key
        // and the entry are copied before `erase`, which invalidates the iterator, and the loop
        // must stop right after.
        for (auto entry = list->begin(); entry != list->end(); ++entry) {
          if (entry->second.stable_id != stable_id) continue;
          SqliteStoreCache::RecencyKey key(*new_counter, entry->first.second);
          TeamTorvyRecencyEntry moved = entry->second;
          list->erase(entry);
          list->emplace(std::move(key), std::move(moved));
          break;
        }
        return true;
      });
}

Status SqliteTeamTorvys::PersistTeamTorvys(const OwnedItemList& roots) {
  // Emptied before the first write, so even a run that fails halfway cannot leave the cached order
  // of the old rows behind.
  context_.store->cache()->set_recency_list({});
  for (const std::unique_ptr<Item>& original : roots) {
    // A copy is edited, since default properties may be added and the caller's items stay as they
    // are.
    Item root(*original);
    // The checks keep the texts under which these reports are known ("torvy" is the root).
    if (!root.has_team_torvy_id()) {
      STORE_REPORT_ASSERTION(context_.metrics(), "torvy->has_team_torvy_id()");
    }
    if (!root.has_team_torvy_stable_id()) {
      STORE_REPORT_ASSERTION(context_.metrics(), "torvy->has_team_torvy_stable_id()");
    }
    if (root.property_size() == 0) {
      STORE_REPORT_ASSERTION(context_.metrics(), "torvy->property_size() > 0");
    }
    for (const char* key : {kTeamTorvyChangeIdProperty, kTeamTorvyCacheTypeProperty,
                            kTeamTorvyLastUsedProperty, kTeamTorvyActiveProperty}) {
      // Only a missing property is added, with the value 0; one that is present keeps its value. A
      // root that has just a change id thus gains the other three.
      if (FindLocalProperty(key, root) == nullptr) *root.add_property() = Int64Property(key, 0);
    }
    Status status = SqliteItemWriter(context_).PersistLocalItem(root, AllPersistFlags());
    if (StatusIsError(status)) {
      VASKO_LOG_ERROR("Error while persisting team torvy with id %s", root.id().c_str());
      return status;
    }
  }
  return Status::SUCCESS;
}

// While the target is alive it takes over both the update and the callback, and the shared pointer
// keeps it alive during the call. Otherwise the update is applied here and the callback runs
// before this method returns.
void SqliteTeamTorvys::UpdateTeamTorvyProperties(
    const std::unordered_set<int64_t>& team_torvy_stable_ids,
    const std::vector<LocalOnlyProperty>& properties, StatusCallback callback) {
  if (std::shared_ptr<LocalStore> target = context_.property_update_target.lock()) {
    target->UpdateTeamTorvyProperties(team_torvy_stable_ids, properties, std::move(callback));
    return;
  }
  callback(ApplyTeamTorvyProperties(team_torvy_stable_ids, properties));
}

// Reads and edits all the items first and writes them at the end, so a failed read returns before
// anything has been stored.
Status SqliteTeamTorvys::ApplyTeamTorvyProperties(
    const std::unordered_set<int64_t>& team_torvy_stable_ids,
    const std::vector<LocalOnlyProperty>& properties) {
  OwnedItemList changed;
  for (int64_t stable_id : team_torvy_stable_ids) {
    auto item = std::make_unique<Item>();
    Status status = GetItemByStableIdInternal(stable_id, context_.db(), item.get());
    if (StatusIsError(status)) return status;
    bool any = false;
    for (const LocalOnlyProperty& property : properties) {
      // The setter is called for each property even after one has reported a change, because the
      // call itself does the edit.
      if (SetLocalPropertyValue(property, item.get())) any = true;
    }
    // Items that no property changed are left out and not written again.
    if (any) {
      changed.push_back(std::move(item));
      context_.store->cache()->set_recency_list({});
    }
  }
  // Also called with an empty list; it then writes nothing but still empties the recency list.
  return PersistTeamTorvys(changed);
}

// Removes the items inside the given team torvys that are not subscribed. The roots stay, because
// their two stable ids are equal, and so do subscribed items. Preserved items get no exemption
// from the DELETE: they are only kept out of `deleted`, and the caller has to write them back.
Status SqliteTeamTorvys::DeleteUnsubscribedItems(
    const std::vector<int64_t>& ids, bool collect_deleted,
    const std::unordered_set<int64_t>& preserved_stable_ids, OwnedItemList* deleted) {
  // With 1200 ids the chunks hold 500, 500 and 200, the last one cut by `std::min`.
  for (size_t start = 0; start < ids.size(); start += kMaxParametersPerStatement) {
    const size_t count = std::min(kMaxParametersPerStatement, ids.size() - start);
    if (collect_deleted) {
      // Must run before the DELETE of the same chunk and with the same conditions, since
      // afterwards the rows are gone.
      SelectStatement select = context_.db()->CreateSelectStatement(
          InList("SELECT proto FROM items WHERE subscribed = 0 AND team_torvy_stable_id != "
                 "stable_id AND team_torvy_stable_id IN(",
                 count));
      if (StatusIsError(select.status())) return select.status();
      for (size_t i = 0; i < count; ++i) {
        // SQLite numbers parameters from 1, while `i` counts from 0 within the chunk.
        if (!select.BindInt64Param(ids[start + i], static_cast<int>(i + 1))) {
          return select.status();
        }
      }
      SelectResult result = select.Execute();
      for (RowIterator row = result.begin(); row != result.end(); ++row) {
        std::unique_ptr<Item> item = ParseProtoStringFromColumn<Item>(*row, 0);
        if (item != nullptr && preserved_stable_ids.count(item->stable_id()) == 0) {
          deleted->push_back(std::move(item));
        }
      }
      // A failed read returns before this chunk is deleted, but chunks already handled have lost
      // their rows.
      if (StatusIsError(result.status())) return result.status();
    }
    UpdateStatement remove = context_.db()->CreateUpdateStatement(
        InList("DELETE FROM items WHERE subscribed = 0 AND team_torvy_stable_id != stable_id "
               "AND team_torvy_stable_id IN (",
               count),
        "Deleting team torvy items.");
    if (StatusIsError(remove.status())) return remove.status();
    for (size_t i = 0; i < count; ++i) {
      if (!remove.BindInt64Param(ids[start + i], static_cast<int>(i + 1))) return remove.status();
    }
    if (!remove.Execute("Deleting team torvy items.")) return remove.status();
  }
  return Status::SUCCESS;
}

Status SqliteTeamTorvys::ResetTeamTorvys(const std::unordered_set<int64_t>& team_torvy_stable_ids,
                                         bool collect_deleted,
                                         const std::unordered_set<int64_t>& preserved_stable_ids,
                                         OwnedItemList* deleted) {
  deleted->clear();
  context_.store->cache()->set_recency_list({});
  // An empty set still clears the output and the recency list, but leaves the database alone.
  if (team_torvy_stable_ids.empty()) return Status::SUCCESS;
  std::vector<int64_t> ids(team_torvy_stable_ids.begin(), team_torvy_stable_ids.end());
  for (int64_t id : ids) {
    // Stored queries are found through the links that `LinkQueryToTeamTorvys` writes. They go
    // because their results may name items that are about to be deleted. The link rows themselves
    // are not removed here.
    UpdateStatement statement = context_.db()->CreateUpdateStatement(
        "DELETE FROM queries WHERE hash IN  (SELECT query_hash FROM teamtorvy_query WHERE "
        "team_torvy_stable_id = ?)");
    if (StatusIsError(statement.status())) return statement.status();
    if (!statement.BindInt64Param(id, 1) || !statement.Execute()) return statement.status();
  }
  OwnedItemList preserved;
  // The preserved items are held in memory across the deletion, so this read has to come first,
  // and a failure here stops the reset before any item is deleted.
  Status status = GetItemsByStableIds(context_.db(), preserved_stable_ids, &preserved);
  if (StatusIsError(status)) return status;
  status = DeleteUnsubscribedItems(ids, collect_deleted, preserved_stable_ids, deleted);
  if (StatusIsError(status)) return status;
  for (const std::unique_ptr<Item>& item : preserved) {
    status = SqliteItemWriter(context_).PersistLocalItem(*item, AllPersistFlags());
    if (StatusIsError(status)) return status;
  }
  // When the deleted items are collected, the roots keep their active flag, change id and cache
  // type; the steps below apply only to a reset without collecting.
  if (collect_deleted) return Status::SUCCESS;
  LocalOnlyProperty inactive;
  inactive.set_key(kTeamTorvyActiveProperty);
  inactive.set_bool_value(false);
  // Applied directly and not through `UpdateTeamTorvyProperties`, so the result is known here and
  // is not forwarded to the update target. The last-used counter is not in the list and keeps its
  // value.
  return ApplyTeamTorvyProperties(team_torvy_stable_ids,
                                  {inactive, Int64Property(kTeamTorvyChangeIdProperty, 0),
                                   Int64Property(kTeamTorvyCacheTypeProperty, 0)});
}

// Writes one row per team torvy, so resetting any one of them finds and deletes the query. An
// empty set writes nothing, and a failure stops the loop with the earlier links already written.
Status SqliteTeamTorvys::LinkQueryToTeamTorvys(
    int64_t query_hash, const std::unordered_set<int64_t>& team_torvy_stable_ids) {
  for (int64_t stable_id : team_torvy_stable_ids) {
    UpdateStatement statement = context_.db()->CreateUpdateStatement(
        "INSERT OR REPLACE INTO teamtorvy_query (team_torvy_stable_id, query_hash) VALUES (?, ?)");
    if (StatusIsError(statement.status())) return statement.status();
    if (!statement.BindInt64Param(stable_id, 1) || !statement.BindInt64Param(query_hash, 2) ||
        !statement.Execute()) {
      return statement.status();
    }
  }
  return Status::SUCCESS;
}

}  // namespace vasko
