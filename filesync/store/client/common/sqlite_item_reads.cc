/*
 * Reads single items, hierarchy links and local titles out of the `items` and `stable_parents`
 * tables, and answers whether a local title is already taken. Each query follows the same path:
 * prepare, bind where there are parameters, execute, walk the rows, with the status looked at
 * before an answer is reported as a success. Blobs from the `proto` column go through one parsing
 * gate, so an item with bad content entries counts as unreadable everywhere. A lookup by item id
 * is first turned into a stable id and then shares the stable-id path, including its record of ids
 * known to have no row.
 */
#include "filesync/store/client/common/sqlite_item_reads.h"

#include <unordered_map>
#include <utility>
#include <vector>

#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/store/client/common/sqlite_select_statement_builder.h"
#include "filesync/store/client/common/sqlite_util.h"
#include "filesync/store/client/common/store_log.h"

namespace vasko {
namespace {

using torvy::ds::Item;

// The join drops links whose child has no row in `items`; such a child is not reported at all.
constexpr char kChildrenSql[] =
    "SELECT proto FROM items JOIN stable_parents ON items.stable_id = "
    "stable_parents.item_stable_id WHERE stable_parents.parent_stable_id = ?";
// Joined to `items` although the link table alone holds the ids, so that a link to a child without
// a row yields no id, in step with the children query.
constexpr char kChildStableIdsSql[] =
    "SELECT stable_id FROM items JOIN stable_parents ON items.stable_id = "
    "stable_parents.item_stable_id WHERE stable_parents.parent_stable_id = ?";

// Runs a one-parameter select of 64-bit ids and replaces `ids` with column 0 of its rows.
Status SelectStableIds(SqliteDatabase* database, const char* sql, int64_t stable_id,
                       StableIdList* ids) {
  SelectStatement statement = database->CreateSelectStatement(sql);
  if (StatusIsError(statement.status())) return statement.status();
  if (!statement.BindInt64Param(stable_id, 1)) return statement.status();
  SelectResult result = statement.Execute();
  // Rows are gathered in a local list, so `ids` keeps its old content on every error return and is
  // replaced as a whole on success.
  StableIdList found;
  for (RowIterator row = result.begin(); row != result.end(); ++row) {
    found.push_back(row->GetInt64(0));
  }
  // The loop itself cannot tell the end of the rows from a failed step. Without this check a list
  // cut short would be returned as complete.
  if (StatusIsError(result.status())) return result.status();
  *ids = std::move(found);
  return Status::SUCCESS;
}

}  // namespace

bool BelongsToTeamTorvy(const Item& item) {
  return item.team_torvy_stable_id() > 0 || !item.team_torvy_id().empty();
}

std::unique_ptr<Item> ReadItemFromColumn(const Row& row, int column) {
  std::unique_ptr<Item> item = ParseProtoStringFromColumn<Item>(row, column);
  // Parsing alone is not enough: the content entries are checked too, and both failures give the
  // same null, so callers cannot tell them apart.
  if (item == nullptr || !AreContentEntriesValid(*item)) return nullptr;
  return item;
}

void ApplyStableIdReadRules(Item* item) {
  // The root is exempt, as are non-folders. Only the item in memory changes; the stored blob keeps
  // its own value.
  if (BelongsToTeamTorvy(*item) && !IsTeamTorvyRoot(*item) &&
      item->mime_type() == kFolderMimeType) {
    item->mutable_capabilities()->set_can_share(false);
  }
}

Status GetItemByStableIdInternal(int64_t stable_id, SqliteDatabase* database, Item* item) {
  // A stable id this transaction has already found without a row, and whose row nothing has
  // written since, still has none.
  SqliteRowAnswers* answers = database->UsableRowAnswers();
  if (answers != nullptr && answers->KnownAbsentItem(stable_id)) {
    return Status::UNAVAILABLE_RESOURCE;
  }
  SelectStatement statement =
      database->CreateSelectStatement("SELECT proto FROM items WHERE stable_id = ?");
  if (StatusIsError(statement.status())) return statement.status();
  if (!statement.BindInt64Param(stable_id, 1)) return statement.status();
  SelectResult result = statement.Execute();
  // Must come before the empty test: a failed select may also show no rows, and would then be
  // remembered as proof that the item is absent.
  if (StatusIsError(result.status())) return result.status();
  if (result.empty()) {
    // The answers are asked for again after the select instead of reusing the earlier pointer.
    // When null, nothing is remembered and the next read simply runs the select again.
    if (SqliteRowAnswers* usable = database->UsableRowAnswers()) {
      usable->RememberAbsentItem(stable_id);
    }
    return Status::UNAVAILABLE_RESOURCE;
  }
  std::unique_ptr<Item> parsed = ReadItemFromColumn(*result.begin(), 0);
  if (parsed == nullptr) return Status::PROTO_DESERIALZIATION_ERROR;
  *item = std::move(*parsed);
  ApplyStableIdReadRules(item);
  return Status::SUCCESS;
}

Status GetItemByItemIdInternal(const std::string& item_id, SqliteDatabase* database, Item* item) {
  int64_t stable_id = 0;
  Status status = GetStableIdByItemIdInternal(item_id, database, &stable_id);
  if (StatusIsError(status)) return status;
  // A successful lookup can still leave 0, which here means that the item id has no stable id, so
  // no item select is made.
  if (stable_id == 0) return Status::UNAVAILABLE_RESOURCE;
  return GetItemByStableIdInternal(stable_id, database, item);
}

// Unlike a read of one item, an unreadable child is skipped and the call still succeeds, so the
// list can be shorter than the list of child ids. The stable-id read rules are not applied to
// these items either. On any error the list is left empty.
Status GetChildren(SqliteDatabase* database, int64_t parent_stable_id, ItemList* children) {
  children->clear();
  SelectStatement statement = database->CreateSelectStatement(kChildrenSql);
  if (StatusIsError(statement.status())) return statement.status();
  if (!statement.BindInt64Param(parent_stable_id, 1)) return statement.status();
  SelectResult result = statement.Execute();
  for (RowIterator row = result.begin(); row != result.end(); ++row) {
    std::unique_ptr<Item> item = ReadItemFromColumn(*row, 0);
    if (item != nullptr) children->push_back(std::move(*item));
  }
  if (StatusIsError(result.status())) {
    children->clear();
    return result.status();
  }
  return Status::SUCCESS;
}

Status GetChildStableIds(SqliteDatabase* database, int64_t stable_id, StableIdList* ids) {
  return SelectStableIds(database, kChildStableIdsSql, stable_id, ids);
}

// No join to `items` here: a parent is listed even when it has no row of its own.
Status GetParentStableIds(SqliteDatabase* database, int64_t stable_id, StableIdList* ids) {
  return SelectStableIds(database,
                         "SELECT parent_stable_id FROM stable_parents WHERE item_stable_id = ?",
                         stable_id, ids);
}

// Adds to the map without clearing it, so a map that already has entries keeps them and may gain
// repeated parents. Folders without a parent link get no entry, and after an error the rows read
// so far remain.
Status GetFolderParentMap(SqliteDatabase* database, FolderParentMap* folder_parents) {
  SelectStatement statement = database->CreateSelectStatement(
      "SELECT item_stable_id, parent_stable_id FROM stable_parents JOIN items ON "
      "stable_parents.item_stable_id = items.stable_id WHERE items.is_folder = 1");
  if (StatusIsError(statement.status())) return statement.status();
  SelectResult result = statement.Execute();
  for (RowIterator row = result.begin(); row != result.end(); ++row) {
    (*folder_parents)[row->GetInt64(0)].push_back(row->GetInt64(1));
  }
  return result.status();
}

// Works in two passes: first the parents of each linked item, then each item's title filed under
// all of them. With links 7 to 1 and 7 to 2 and the title "a" for item 7, "a" ends up under both 1
// and 2. The output is added to, not cleared.
Status GetAllLocalTitlesByParent(SqliteDatabase* database, LocalTitlesByParent* titles) {
  std::unordered_map<int64_t, std::vector<int64_t>> parents;
  {
    SelectStatement statement = database->CreateSelectStatement(
        "SELECT item_stable_id, parent_stable_id FROM stable_parents");
    if (StatusIsError(statement.status())) return statement.status();
    SelectResult result = statement.Execute();
    for (RowIterator row = result.begin(); row != result.end(); ++row) {
      parents[row->GetInt64(0)].push_back(row->GetInt64(1));
    }
    if (StatusIsError(result.status())) return result.status();
  }
  SelectStatement statement =
      database->CreateSelectStatement("SELECT stable_id, local_title FROM items");
  if (StatusIsError(statement.status())) return statement.status();
  SelectResult result = statement.Execute();
  for (RowIterator row = result.begin(); row != result.end(); ++row) {
    auto found = parents.find(row->GetInt64(0));
    // An item without any parent link has no folder to file its title under.
    if (found == parents.end()) continue;
    const std::string title = row->GetString(1);
    for (int64_t parent : found->second) (*titles)[parent].insert(title);
  }
  return result.status();
}

Status CheckLocalFileNameExists(const SqliteStoreContext& context, int64_t stable_id,
                                const std::string& local_title,
                                const StableIdList& parent_stable_ids, bool* exists) {
  if (!context.is_fs()) return Status::UNSUPPORTED;
  // The hash is bound as a signed 64-bit integer, so values from 2^63 up become negative.
  // `local_title_hash` has to be written with the same hash and conversion, or existing titles
  // would not be found.
  const int64_t hash = static_cast<int64_t>(context.titles->HashLocalTitle(local_title));
  // The two texts of the check, fixed per platform; built once, not per call. Both count the
  // live items of the title linked to the parent under the title's hash, the item itself
  // left out. The case-sensitive one starts from the items of the title (item_local_title_idx)
  // and looks up each one's link: starting from the parent's links under the hash would read
  // the whole folder when every title hashes alike. Case-insensitive titles cannot use that
  // index, and while a bulk write has dropped it the items of a title would be a table scan,
  // so those start from the links.
  static constexpr char kCaseSensitiveSql[] =
      "SELECT COUNT(*) FROM items WHERE local_title = ?4 AND trashed = 0 AND is_tombstone = 0 "
      "AND stable_id != ?3 AND EXISTS (SELECT 1 FROM stable_parents WHERE item_stable_id = "
      "items.stable_id AND parent_stable_id = ?1 AND local_title_hash = ?2)";
  static constexpr char kFromLinksSql[] =
      "SELECT COUNT(*) FROM items WHERE stable_id IN (  SELECT item_stable_id FROM "
      "stable_parents   WHERE parent_stable_id = ? AND local_title_hash = ?         AND "
      "item_stable_id != ?) AND local_title = ? AND trashed = 0 AND is_tombstone = 0";
  static constexpr char kCaseInsensitiveSql[] =
      "SELECT COUNT(*) FROM items WHERE stable_id IN (  SELECT item_stable_id FROM "
      "stable_parents   WHERE parent_stable_id = ? AND local_title_hash = ?         AND "
      "item_stable_id != ?) AND local_title = ? COLLATE CASEINSENSITIVE AND trashed = 0 AND "
      "is_tombstone = 0";
  // Case sensitivity is tested first, so dropped indexes only matter for case-sensitive titles.
  const char* const sql = !context.titles->AreLocalTitlesCaseSensitive() ? kCaseInsensitiveSql
                          : context.store->indexes_dropped()            ? kFromLinksSql
                                                                         : kCaseSensitiveSql;
  // Stops at the first parent holding the title. An empty parent list runs no query and gives
  // false.
  for (int64_t parent : parent_stable_ids) {
    SelectStatement statement = context.db()->CreateSelectStatement(sql);
    if (StatusIsError(statement.status())) return statement.status();
    // One bind order serves all three texts: the plain `?` marks take parent, hash, item and title
    // in turn, and the numbered ones name the same positions although ?4 appears first.
    if (!statement.BindInt64Param(parent, 1) || !statement.BindInt64Param(hash, 2) ||
        !statement.BindInt64Param(stable_id, 3) ||
        !statement.BindTextParamUnowned(local_title, 4)) {
      return statement.status();
    }
    SelectResult result = statement.Execute();
    if (StatusIsError(result.status())) return result.status();
    // COUNT(*) without grouping gives one row even for no matches, so an empty result is an error
    // and not a count of zero.
    if (result.empty()) return Status::UNEXPECTED_EMPTY_RESULT;
    const int64_t count = result.begin()->GetInt64(0);
    // Two or more matches are reported but do not fail the check: a count of 2 still answers true,
    // just as 1 does.
    if (count >= 2) STORE_REPORT_ASSERTION(context.metrics(), "file_name_count <= 1");
    if (count >= 1) {
      *exists = true;
      return Status::SUCCESS;
    }
  }
  *exists = false;
  return Status::SUCCESS;
}

// Candidates are rows whose stable id equals their own team torvy stable id; parents play no part.
// Outside the file-system schema group this reports an assertion and goes on, where the file name
// check returns UNSUPPORTED. `exists` is written only on success.
Status CheckLocalTeamTorvyNameExists(const SqliteStoreContext& context, int64_t stable_id,
                                     const std::string& local_title, bool case_sensitive,
                                     bool* exists) {
  if (!context.is_fs()) {
    STORE_REPORT_ASSERTION(context.metrics(), "schema_group_ == SchemaGroup::FS");
  }
  std::string sql =
      "SELECT stable_id, proto, local_title FROM items WHERE stable_id = "
      "team_torvy_stable_id AND local_title = ?";
  // The collation only widens the set of candidate rows; `MatchLocalTitle` below has the final say
  // on each.
  if (!case_sensitive) sql += " COLLATE CASEINSENSITIVE ";
  SelectStatement statement = context.db()->CreateSelectStatement(std::move(sql));
  if (StatusIsError(statement.status())) return statement.status();
  if (!statement.BindTextParam(local_title, 1)) return statement.status();
  SelectResult result = statement.Execute();
  if (StatusIsError(result.status())) return result.status();
  for (RowIterator row = result.begin(); row != result.end(); ++row) {
    // Unreadable as for every item read: the blob must parse and so must its content
    // entries.
    if (ReadItemFromColumn(*row, 1) == nullptr) return Status::PROTO_DESERIALZIATION_ERROR;
    // The item's own row is passed over only after its blob was read, so an unreadable row of its
    // own also fails the check.
    if (row->GetInt64(0) == stable_id) continue;
    if (context.titles->MatchLocalTitle(row->GetString(2), local_title)) {
      *exists = true;
      return Status::SUCCESS;
    }
  }
  // False may be answered only once all rows were seen; a walk ended by an error proves nothing
  // about the rest.
  if (StatusIsError(result.status())) return result.status();
  *exists = false;
  return Status::SUCCESS;
}

}  // namespace vasko
