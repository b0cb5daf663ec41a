/*
 * Decides the limit for an item query against the local store: no limit, 0, or the size kept in a
 * `queries` row. `DetermineQueryLimit` goes from cheap request checks to cache types, then to the
 * team torvy's own cache type, and last to stored queries found by hash. The helpers above it
 * classify the parents by stable id through reads of stored items, and they leave the request as
 * it is. `DetermineQueryLimit` itself rewrites the request, so the order of its steps decides what
 * gets hashed.
 */
#include "filesync/store/client/common/sqlite_query_limit.h"

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/common/item_constants.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/store/client/common/sqlite_item_reads.h"
#include "filesync/store/client/common/sqlite_query_hash.h"
#include "filesync/store/client/common/sqlite_select_statement_builder.h"

namespace vasko {
namespace {

using torvy::ds::Item;
using torvy::ds::ItemQueryRequest;

// Exactly one mime type spec counts: folders plus a second type, or a negated folder spec, gives
// false.
bool IsFoldersOnly(const ItemQueryRequest& request) {
  return request.mime_type_specs_size() == 1 && !request.mime_type_specs(0).negate() &&
         request.mime_type_specs(0).mime_type() == kFolderMimeType;
}

// Both forms of the id must be unset; a stable id of 0 or below counts as unset.
bool OutsideTeamTorvys(const Item& item) {
  return item.team_torvy_stable_id() <= 0 && item.team_torvy_id().empty();
}

// Every parent passes: not negated, not the root, stored and live, not (subscribed and not
// passively subscribed), outside team torvys or a team torvy root.
bool HasOnlyUnsubscribedParents(const ItemQueryRequest& request, int64_t root_stable_id,
                                SqliteDatabase* database) {
  // Without this test a query with no parents would pass the loop and be treated as one for
  // unsubscribed folders.
  if (request.parent_specs_size() == 0) return false;
  for (const torvy::ds::ParentSpec& parent : request.parent_specs()) {
    if (parent.negate() || parent.stable_id() == root_stable_id) return false;
    Item item;
    if (StatusIsError(GetItemByStableIdInternal(parent.stable_id(), database, &item)) ||
        item.is_tombstone()) {
      return false;
    }
    if (item.subscribed() && !item.passively_subscribed()) return false;
    if (!OutsideTeamTorvys(item) && !IsTeamTorvyRoot(item)) return false;
  }
  return true;
}

// Walks the parents up to the first negated one: false when one of them contains
// unsubscribed children (then the cache type cannot vouch for the listing).
bool ParentsAllowCacheShortcut(const ItemQueryRequest& request, SqliteDatabase* database) {
  for (const torvy::ds::ParentSpec& parent : request.parent_specs()) {
    if (parent.negate()) break;
    Item item;
    if (StatusIsError(GetItemByStableIdInternal(parent.stable_id(), database, &item)) ||
        item.is_tombstone()) {
      // A parent that cannot be read or is a tombstone also ends the walk, with the result true.
      break;
    }
    if (item.contains_unsubscribed_children()) return false;
  }
  return true;
}

}  // namespace

// `is_local` is written only on success, so a caller must not rely on it after an error status.
Status IsLocalStableId(int64_t stable_id, SqliteDatabase* database, bool* is_local) {
  SelectStatement statement = database->CreateSelectStatement(
      "SELECT COUNT(stable_id) from local_stable_ids WHERE stable_id = ?");
  if (StatusIsError(statement.status())) return statement.status();
  if (!statement.BindInt64Param(stable_id, 1)) return statement.status();
  SelectResult result = statement.Execute();
  if (StatusIsError(result.status())) return result.status();
  *is_local = !result.empty() && result.begin()->GetInt64(0) == 1;
  return Status::SUCCESS;
}

// Adds to `ids` without clearing it. A parent that cannot be read is logged and skipped, so the
// status is SUCCESS even then. A team torvy root gives its own id, an item inside one the id it
// carries.
Status TeamTorvysInQuery(const ItemQueryRequest& request, std::set<int64_t>* ids,
                         SqliteDatabase* database) {
  for (int64_t id : request.team_torvy_stable_ids()) ids->insert(id);
  for (const torvy::ds::ParentSpec& parent : request.parent_specs()) {
    if (parent.negate()) continue;
    Item item;
    Status status = GetItemByStableIdInternal(parent.stable_id(), database, &item);
    if (StatusIsError(status)) {
      VASKO_LOG_ERROR("Failed to get item by stable id with status: %s",
                      vasko::Status_Name(status).c_str());
      continue;
    }
    if (IsTeamTorvyRoot(item)) {
      ids->insert(parent.stable_id());
    } else if (item.has_team_torvy_stable_id() && !item.is_tombstone()) {
      ids->insert(item.team_torvy_stable_id());
    }
  }
  return Status::SUCCESS;
}

// True as soon as one candidate, the queried item or a parent that is not negated, is the root or
// a synced item. The root is matched by id alone, before any read.
bool IsQueryForSyncedFolder(const ItemQueryRequest& request, int64_t root_stable_id,
                            SqliteDatabase* database) {
  std::vector<int64_t> candidates;
  if (request.has_stable_id()) candidates.push_back(request.stable_id());
  for (const torvy::ds::ParentSpec& parent : request.parent_specs()) {
    if (!parent.negate()) candidates.push_back(parent.stable_id());
  }
  for (int64_t candidate : candidates) {
    if (candidate == root_stable_id) return true;
    Item item;
    if (StatusIsError(GetItemByStableIdInternal(candidate, database, &item)) ||
        item.is_tombstone()) {
      continue;
    }
    // Passive subscription is enough for the item the request names itself, but not for a parent.
    if (!item.primary_sync_parent().empty() && item.subscribed() &&
        (item.stable_id() == request.stable_id() || !item.passively_subscribed())) {
      return true;
    }
  }
  return false;
}

// `team_torvy_stable_id` is written only when a team torvy is found, so the caller must initialise
// it. On return `request` may have gained a team torvy id, been normalised by `ComputeQueryHash`,
// and lost its sort or title specs; a caller that needs the original must keep a copy.
int32_t DetermineQueryLimit(ItemQueryRequest* request, const QueryLimitInputs& inputs,
                            int64_t* team_torvy_stable_id) {
  SqliteDatabase* database = inputs.database;
  bool local_parent = false;
  for (const torvy::ds::ParentSpec& parent : request->parent_specs()) {
    if (parent.negate()) continue;
    bool is_local = false;
    Status status = IsLocalStableId(parent.stable_id(), database, &is_local);
    if (StatusIsError(status)) {
      VASKO_LOG_ERROR("Failed to detect if item is local: %s", vasko::Status_Name(status).c_str());
      is_local = false;
    }
    if (is_local) {
      local_parent = true;
      break;
    }
  }
  // Presence decides here, not the value: `pinned` set to false also lifts the limit.
  if (request->has_pinned()) return kNoQueryLimit;
  if (request->has_local_property_key() || local_parent) return kNoQueryLimit;

  // Kept in a variable because it is needed twice: it blocks the type 3 shortcut here and selects
  // the freshness check after hashing.
  const bool unsubscribed_parents =
      HasOnlyUnsubscribedParents(*request, inputs.root_stable_id, database);
  const bool cache_shortcuts =
      !inputs.check_unsubscribed_children || ParentsAllowCacheShortcut(*request, database);
  if (cache_shortcuts) {
    if (inputs.cache_type == 3 && !unsubscribed_parents) {
      std::set<int64_t> team_torvys;
      TeamTorvysInQuery(*request, &team_torvys, database);
      if (team_torvys.empty()) return kNoQueryLimit;
      *team_torvy_stable_id = *team_torvys.begin();
    }
    const bool synced = IsQueryForSyncedFolder(*request, inputs.root_stable_id, database);
    if (inputs.cache_type == 2 && synced) return kNoQueryLimit;
    if (inputs.cache_type == 1 && synced && IsFoldersOnly(*request)) return kNoQueryLimit;
  }

  std::set<int64_t> team_torvys;
  TeamTorvysInQuery(*request, &team_torvys, database);
  if (!team_torvys.empty()) {
    const int64_t first = *team_torvys.begin();
    *team_torvy_stable_id = first;
    // Must come before hashing, since the added id becomes part of the hashed bytes. The set is
    // ordered, so with ids 42 and 7 the id added is 7.
    if (request->team_torvy_stable_ids_size() == 0) request->add_team_torvy_stable_ids(first);
    Item root;
    if (GetItemByStableIdInternal(first, database, &root) == Status::SUCCESS) {
      const torvy::ds::LocalOnlyProperty* property =
          FindLocalProperty(kTeamTorvyCacheTypeProperty, root);
      const int64_t type = property != nullptr ? property->int_value() : 0;
      if (type == 2 || type == 3) return kNoQueryLimit;
      if (type == 1 && IsFoldersOnly(*request)) return kNoQueryLimit;
    }
  }

  // Taken before the sort or title specs are cleared, so it identifies the query as asked.
  const int64_t hash1 = ComputeQueryHash(request);
  if (unsubscribed_parents && team_torvys.empty()) {
    if (!inputs.fs_schema) return 0;
    if (request->title_specs_size() == 0) {
      const int64_t stored = inputs.cache->QueryStoreTime(hash1).value_or(0);
      // With a stored time of 100000, a query at 115000 goes on to the lookup and one at 115001
      // returns 0. A query with no stored time counts as stored at 0, which is far too old.
      if (inputs.now_millis - stored >= 15001) {
        VASKO_LOG_INFO("Query is for an unsubscribed folder.");
        return 0;
      }
    }
  }

  // `hash2` stands for the broader query without sort order or, in the fs schema, without title
  // specs under a parent. If neither applies, both hashes are equal and the lookup is for one key.
  int64_t hash2 = hash1;
  if (request->has_sort_spec()) {
    request->clear_sort_spec();
    hash2 = ComputeQueryHash(request);
  } else if (inputs.fs_schema && request->parent_specs_size() > 0 &&
             request->title_specs_size() > 0) {
    request->clear_title_specs();
    hash2 = ComputeQueryHash(request);
  }

  SelectStatement statement =
      database->CreateSelectStatement("SELECT * FROM queries WHERE hash = ? OR hash = ?");
  // Failures from here on give 0, the same as finding no stored query, and never lift the limit.
  if (StatusIsError(statement.status())) return 0;
  if (!statement.BindInt64Param(hash1, 1) || !statement.BindInt64Param(hash2, 2)) return 0;
  SelectResult result = statement.Execute();
  if (StatusIsError(result.status()) || result.empty()) return 0;
  RowIterator row = result.begin();
  // A true flag lifts the limit whichever hash the row has, so the broader query can answer for
  // the narrower one.
  if (row->GetBool(2)) return kNoQueryLimit;
  // Read before `++row`, which moves the iterator off this row.
  const int64_t first_hash = row->GetInt64(0);
  const int32_t first_size = row->GetInt(3);
  ++row;
  // A size counts only from the `hash1` row. If the sole row is for `hash2` with size 50, the
  // result is 0, not 50.
  if (row == result.end()) return first_hash == hash1 ? first_size : 0;
  if (row->GetBool(2)) return kNoQueryLimit;
  // The SELECT has no ORDER BY, so either row may come first. With `hash2` at size 50 first and
  // `hash1` at size 20 second, the result is 20.
  return first_hash == hash1 ? first_size : row->GetInt(3);
}

}  // namespace vasko
