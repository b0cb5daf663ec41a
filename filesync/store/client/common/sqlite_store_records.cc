/*
 * Keeps the SQLite store's small tables of ids and deleted items, and ties cloud changes and the
 * full reset to the other store operations. Work goes through the context's main connection, and
 * the Take methods fill the caller's output only after both the read and the delete worked. A
 * batch of cloud changes first gets its local-to-cloud id mappings stored, then one merge resolves
 * its ids and the stable ids are written back into the changes. The reset reads the items to keep
 * before it deletes, recreates the query tables before it resets the team torvys, and writes the
 * kept items back last.
 */
#include "filesync/store/client/common/sqlite_store_records.h"

#include <string_view>
#include <unordered_map>
#include <utility>

#include "filesync/base/client/base/logger.h"
#include "filesync/store/client/common/sqlite_item_reads.h"
#include "filesync/store/client/common/sqlite_item_writer.h"
#include "filesync/store/client/common/sqlite_team_torvys.h"
#include "filesync/store/client/common/sqlite_util.h"
#include "filesync/store/client/common/store_log.h"

namespace vasko {
namespace {

using torvy::ds::Item;
using torvy::ds::ItemChange;

// For statements without parameters: a failure to prepare and a failure to run both come back as
// the statement's own status.
Status RunUpdate(SqliteDatabase* database, const char* sql) {
  UpdateStatement statement = database->CreateUpdateStatement(sql);
  if (StatusIsError(statement.status())) return statement.status();
  if (!statement.Execute()) return statement.status();
  return Status::SUCCESS;
}

// A change of an item created on this device that came back under its cloud id.
bool IsCreatedItemReturn(const ItemChange& change) {
  // The returned item must already carry a cloud id, while the change around it still names a
  // local one, either as its item id or as its team torvy id.
  if (!change.has_item() || IsLocalId(change.item().id())) return false;
  if (change.has_item_id() && IsLocalId(change.item_id())) return true;
  return change.has_team_torvy_id() && IsLocalId(change.team_torvy_id());
}

}  // namespace

// The outer join keeps property rows without a matching item, and `items.id IS NULL` then selects
// just those. The strings returned are stable ids read as text, not item ids. An item with both
// keys yields two rows but one entry in the set.
Status SqliteStoreRecords::GetMissingPinnedItemIds(std::set<std::string>* ids) {
  ids->clear();
  SelectStatement statement = context_.db()->CreateSelectStatement(
      "SELECT item_stable_id FROM item_properties LEFT OUTER JOIN items ON "
      "item_properties.item_stable_id = items.stable_id WHERE items.id IS NULL AND (key = "
      "'offlineStatus' OR key = ?)");
  if (StatusIsError(statement.status())) return statement.status();
  if (!statement.BindTextParam("pinned", 1)) return statement.status();
  SelectResult result = statement.Execute();
  for (RowIterator row = result.begin(); row != result.end(); ++row) {
    ids->insert(row->GetString(0));
  }
  // Rows are inserted while the walk runs, so a walk that ends in an error has to empty the set
  // again; the caller never gets a partial answer.
  if (StatusIsError(result.status())) {
    ids->clear();
    return result.status();
  }
  return Status::SUCCESS;
}

// Hands over the whole table and empties it. Items are parsed into a local list first, so one
// unreadable row returns before the DELETE: the table keeps its rows and `items` stays empty.
Status SqliteStoreRecords::TakePermanentlyDeletedItems(OwnedItemList* items) {
  items->clear();
  SelectStatement statement =
      context_.db()->CreateSelectStatement("SELECT proto FROM deleted_items");
  if (StatusIsError(statement.status())) return statement.status();
  SelectResult result = statement.Execute();
  OwnedItemList parsed;
  for (RowIterator row = result.begin(); row != result.end(); ++row) {
    std::unique_ptr<Item> item = ReadItemFromColumn(*row, 0);
    if (item == nullptr) return Status::PROTO_DESERIALZIATION_ERROR;
    parsed.push_back(std::move(item));
  }
  if (StatusIsError(result.status())) return result.status();
  Status status = RunUpdate(context_.db(), "DELETE FROM deleted_items");
  if (StatusIsError(status)) return status;
  *items = std::move(parsed);
  return Status::SUCCESS;
}

// Both statements take the stable id as their single parameter, so one bind serves either case.
// Clearing a mark that does not exist deletes no row.
Status SqliteStoreRecords::MarkStableIdAsLocal(int64_t stable_id, bool is_local) {
  UpdateStatement statement = context_.db()->CreateUpdateStatement(
      is_local ? "INSERT OR REPLACE INTO local_stable_ids (stable_id) VALUES (?)"
               : "DELETE FROM local_stable_ids WHERE stable_id = ?");
  if (StatusIsError(statement.status())) return statement.status();
  if (!statement.BindInt64Param(stable_id, 1) || !statement.Execute()) return statement.status();
  return Status::SUCCESS;
}

// Counts every row of `items`, team torvy roots included.
Status SqliteStoreRecords::GetLocalCorpusSize(int64_t* count) {
  *count = 0;
  SelectStatement statement = context_.db()->CreateSelectStatement("SELECT COUNT(*) FROM items");
  if (StatusIsError(statement.status())) return statement.status();
  SelectResult result = statement.Execute();
  if (StatusIsError(result.status())) return result.status();
  // Read as 64 bits: a count is never truncated.
  if (!result.empty()) *count = result.begin()->GetInt64(0);
  return Status::SUCCESS;
}

Status SqliteStoreRecords::TakePrefetchedCloudIds(uint32_t count, std::vector<std::string>* ids) {
  ids->clear();
  SelectStatement select = context_.db()->CreateSelectStatement(
      "SELECT prefetched_cloud_id FROM prefetched_cloud_ids ORDER BY prefetched_cloud_id "
      "LIMIT ?");
  if (StatusIsError(select.status())) return select.status();
  // The unsigned count is widened before binding. SQLite reads a negative LIMIT as no limit, so a
  // large count must not turn negative on the way.
  if (!select.BindInt64Param(static_cast<int64_t>(count), 1)) return select.status();
  SelectResult result = select.Execute();
  if (StatusIsError(result.status())) return result.status();
  if (result.empty()) return Status::SUCCESS;
  std::vector<std::string> taken;
  for (RowIterator row = result.begin(); row != result.end(); ++row) {
    taken.push_back(row->GetString(0));
  }
  // A walk cut short by an error hands out nothing and deletes nothing.
  if (StatusIsError(result.status())) return result.status();
  // Deletes by the same order and by the number of rows really read, so the rows removed are the
  // rows taken. With a pool of a, b, c and a count of 2, it takes a and b and deletes the first
  // two; with a count of 10, it takes and deletes three.
  UpdateStatement remove = context_.db()->CreateUpdateStatement(
      "DELETE FROM prefetched_cloud_ids WHERE prefetched_cloud_id IN (SELECT "
      "prefetched_cloud_id FROM prefetched_cloud_ids ORDER BY prefetched_cloud_id LIMIT ?)");
  if (StatusIsError(remove.status())) return remove.status();
  if (!remove.BindInt64Param(static_cast<int64_t>(taken.size()), 1) || !remove.Execute()) {
    return remove.status();
  }
  *ids = std::move(taken);
  return Status::SUCCESS;
}

Status SqliteStoreRecords::PersistPrefetchedCloudIds(const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    int64_t stable_id = 0;
    // An id that already has a stable id belongs to a known item and must not be handed out for a
    // new one, so it is logged and left out of the pool while the rest of the list goes on.
    if (context_.store->GetStableId(id, &stable_id) == Status::SUCCESS && stable_id != 0) {
      VASKO_LOG_ERROR("Prefetched an existing cloud id");
      RecordStoreFieldEvent(context_.tracer(), VASKO_TRACE_SITE("PersistPrefetchedCloudIds"),
                            FieldEvent::PREFETCHED_EXISTING_CLOUD_ID);
      continue;
    }
    UpdateStatement statement = context_.db()->CreateUpdateStatement(
        "INSERT OR REPLACE INTO prefetched_cloud_ids (prefetched_cloud_id) VALUES (?)");
    if (StatusIsError(statement.status())) return statement.status();
    if (!statement.BindTextParam(id, 1) || !statement.Execute()) return statement.status();
  }
  return Status::SUCCESS;
}

// Links the stable id behind each local id to the cloud id that came back. It may also rewrite the
// id fields of the changes, which is why it takes the batch as mutable.
Status SqliteStoreRecords::PersistLocalToCloudIdMappings(CloudChangeBatch* batch) {
  StableIdToItemIdMap mappings;
  for (std::unique_ptr<ItemChange>& change : *batch) {
    if (!IsCreatedItemReturn(*change)) continue;
    const std::string cloud_id = change->item().id();
    int64_t existing = 0;
    Status status = GetStableIdByItemIdInternal(cloud_id, context_.db(), &existing);
    if (StatusIsError(status)) return status;
    // The team torvy field supplies the local id only when the change has no item id; otherwise
    // the item id does.
    const bool team_torvy_field = change->has_team_torvy_id() && !change->has_item_id();
    const std::string& local_id = team_torvy_field ? change->team_torvy_id() : change->item_id();
    const int64_t stable_id = LocalIdToStableId(local_id);
    // A cloud id that already has this stable id needs no new mapping. If it has another one, say
    // 40 while the local id stands for 12, the existing row wins: the change is pointed at the
    // cloud id, so it later resolves to 40, and no mapping from 12 is stored.
    if (existing != 0) {
      if (existing == stable_id) continue;
      VASKO_LOG_ERROR("Found race from copy request %s", cloud_id.c_str());
      if (team_torvy_field) {
        change->set_team_torvy_id(cloud_id);
      } else {
        change->set_item_id(cloud_id);
      }
      continue;
    }
    STORE_CHECK(context_.metrics(), stable_id > 0);
    mappings[stable_id] = cloud_id;
    if (team_torvy_field) change->set_team_torvy_id(cloud_id);
  }
  return context_.store->PersistStableIdToItemIdMappingsInternal(mappings);
}

Status SqliteStoreRecords::MergeStableIdsIntoCloudChanges(CloudChangeBatch* batch) {
  // Must come before the ids are collected below, because it can replace the item id or team torvy
  // id that the loop reads.
  Status status = PersistLocalToCloudIdMappings(batch);
  if (StatusIsError(status)) return status;

  std::vector<std::string> ids;
  // Three per change is only a first guess at the size; items with several parents make the list
  // grow.
  ids.reserve(batch->size() * 3);
  for (const std::unique_ptr<ItemChange>& change : *batch) {
    if (change->has_item()) {
      const Item& item = change->item();
      ids.push_back(item.id());
      for (const std::string& parent : item.parent()) ids.push_back(parent);
      if (item.has_team_torvy_id()) ids.push_back(item.team_torvy_id());
    }
    if (change->has_item_id()) ids.push_back(change->item_id());
    if (change->has_team_torvy_id()) {
      STORE_CHECK(context_.metrics(), !change->team_torvy_id().empty());
      ids.push_back(change->team_torvy_id());
    }
  }
  // The ids are resolved in place, the root alias to the root's id: its stable id is kept
  // under the alias too, for the items that name their parent by it.
  size_t alias = ids.size();
  // `alias` equal to `ids.size()` means that no alias was found, and the loop stops at the first
  // match. The position has to be noted now, since the merge overwrites the alias text with the
  // root's real id.
  for (size_t i = 0; i < ids.size() && alias == ids.size(); ++i) {
    if (ids[i] == kRootSpecialName) alias = i;
  }
  StableIdList stable_ids;
  status = context_.store->MergeStableIdsInternal(&ids, &stable_ids);
  if (StatusIsError(status)) return status;

  // The keys are views into the strings of `ids`, so that vector must not be changed while the map
  // is in use. A repeated id keeps its first entry.
  std::unordered_map<std::string_view, int64_t> by_id;
  by_id.reserve(ids.size() + 1);
  // If the alias stood at index 1, `stable_ids[1]` is now filed under the alias here and under the
  // root's real id in the loop below, so parents named either way get the same number.
  if (alias < stable_ids.size()) by_id.emplace(kRootSpecialName, stable_ids[alias]);
  for (size_t i = 0; i < ids.size() && i < stable_ids.size(); ++i)
    by_id.emplace(ids[i], stable_ids[i]);
  // An id that the merge did not resolve gives 0, which the checks on team torvy stable ids below
  // treat as invalid.
  auto stable_id_of = [&by_id](const std::string& id) {
    auto found = by_id.find(id);
    return found != by_id.end() ? found->second : 0;
  };
  for (std::unique_ptr<ItemChange>& change : *batch) {
    if (change->has_item()) {
      Item* item = change->mutable_item();
      item->set_stable_id(stable_id_of(item->id()));
      // Old values are dropped first so that the list ends up parallel to `parent()`: entry i is
      // the stable id of parent i.
      item->clear_parent_stable_id();
      for (const std::string& parent : item->parent()) {
        item->add_parent_stable_id(stable_id_of(parent));
      }
      if (item->has_team_torvy_id()) {
        item->set_team_torvy_stable_id(stable_id_of(item->team_torvy_id()));
        STORE_CHECK(context_.metrics(), item->team_torvy_stable_id() > 0);
      }
    }
    if (change->has_item_id()) change->set_stable_id(stable_id_of(change->item_id()));
    if (change->has_team_torvy_id()) {
      change->set_team_torvy_stable_id(stable_id_of(change->team_torvy_id()));
    }
  }
  return Status::SUCCESS;
}

Status SqliteStoreRecords::ResetAllTeamTorvys() {
  std::unique_ptr<torvy::ds::ItemQueryResponse> listed =
      ListTeamTorvysInternal(false, context_.db());
  // `PARTIAL_RESULTS` is the expected answer during a reset: the cache state has just been set to
  // 0, and the listing reports anything but 1 as partial.
  if (listed->status() != Status::SUCCESS && listed->status() != Status::PARTIAL_RESULTS) {
    VASKO_LOG_ERROR("Error getting TTs: %s", "<DebugString unimplemented>");
    return listed->status();
  }
  std::unordered_set<int64_t> team_torvy_ids;
  for (const Item& root : listed->item()) team_torvy_ids.insert(root.stable_id());
  OwnedItemList unused;
  // Nothing is collected or preserved here, because `Reset` holds the preserved items itself. With
  // collecting off, the call also goes on to reset the properties of the roots.
  return SqliteTeamTorvys(context_).ResetTeamTorvys(team_torvy_ids, false, {}, &unused);
}

Status SqliteStoreRecords::Reset(const ResetOptions& options) {
  StoreTraceSpan span(context_.tracer(), VASKO_TRACE_SITE("Reset"), "Reset");
  SqliteStoreImpl* store = context_.store;
  // A reset whose first writes failed is no reset: reporting it done would leave the cache
  // type, the change id or the team torvy state of the emptied corpus behind.
  Status status = Status::UNKNOWN_STATUS;
  // The callback writes to a local that is read on the next line, so this call and the next one
  // must report their result before they return.
  store->SetCacheType(CachedCorpusType::FENCE_ONLY, [&](Status s) { status = s; });
  if (StatusIsError(status)) return status;
  store->SetLargestChangeId(0, [&](Status s) { status = s; });
  if (StatusIsError(status)) return status;
  SqliteTeamTorvys team_torvys(context_);
  status = team_torvys.SetTeamTorvysCacheState(0);
  if (StatusIsError(status)) return status;

  OwnedItemList preserved;
  // Has to happen before the DELETE below, which may remove the rows of these items.
  status = GetItemsByStableIds(context_.db(), options.preserved_stable_ids, &preserved);
  if (StatusIsError(status)) return status;
  // Leaves only team torvy roots, whose two stable ids are equal. The null test is needed because
  // in SQL a comparison with NULL is not true, so items outside any team torvy would otherwise
  // stay.
  for (const char* sql :
       {"DROP TABLE IF EXISTS teamtorvy_query", "DROP TABLE IF EXISTS queries",
        "DELETE FROM items WHERE team_torvy_stable_id is null OR team_torvy_stable_id != "
        "stable_id"}) {
    Status status = context_.db()->ExecuteQuery(sql);
    if (StatusIsError(status)) return status;
  }
  // The tables are picked by position, so a change in the order of the create statements must be
  // matched in the indexes used here.
  const std::vector<std::string> creates = CreateTableStatements(store->schema_group());
  // The `queries` and `teamtorvy_query` tables, third and fourth in creation order.
  for (size_t index : {size_t{2}, size_t{3}}) {
    Status status = context_.db()->ExecuteQuery(creates[index]);
    if (StatusIsError(status)) return status;
  }

  // Needs the tables just recreated: resetting team torvys reads `teamtorvy_query` and deletes
  // from `queries`.
  status = ResetAllTeamTorvys();
  if (StatusIsError(status)) return status;

  for (const std::unique_ptr<Item>& item : preserved) {
    status = SqliteItemWriter(context_).PersistLocalItem(*item, AllPersistFlags());
    if (StatusIsError(status)) return status;
  }
  // Runs after the preserved items are written back, so any such property rows added by that step
  // are removed too.
  if (context_.is_fs()) {
    status = context_.db()->ExecuteQuery(std::string("DELETE FROM item_properties WHERE key = '") +
                                         "folder_queried" + "'");
    if (StatusIsError(status)) return status;
  }
  // Preserved items take precedence: if there are any, the table is not emptied even when
  // `delete_all_items` is set. Without them, that option removes the team torvy roots as well.
  if (!options.preserved_stable_ids.empty()) {
    STORE_CHECK(context_.metrics(), !options.delete_all_items);
  } else if (options.delete_all_items) {
    status = context_.db()->ExecuteQuery("DELETE from items");
    if (StatusIsError(status)) return status;
  }
  // SQLite drops a table's indexes together with the table, so those of the two recreated tables
  // have to be made again.
  CreateIndexesInternal(store->schema_group(), context_.tracer(), context_.db());
  return Status::SUCCESS;
}

}  // namespace vasko
