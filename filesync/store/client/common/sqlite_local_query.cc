/*
 * Answers item queries from the local SQLite database and records which queries have been stored
 * there. A paged query goes through a fixed sequence: item ids are turned into stable ids, the
 * request is checked against what the stored rows can answer, a limit is worked out, and a page
 * object is created that delivers results to the callback. Storing a query repeats the id step on
 * its own copy, then writes a row keyed by the query's hash and links it to team torvys. Lookups
 * by id and file-system style lookups skip hashing and paging and read item rows directly. State
 * shared between calls sits in the store context: the connections, the cached root stable id, the
 * recency list and the query store times.
 */
#include "filesync/store/client/common/sqlite_local_query.h"

#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/common/item_field_selection.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/base/client/common/query_support.h"
#include "filesync/store/client/common/fixed_response_query_page.h"
#include "filesync/store/client/common/sqlite_item_properties.h"
#include "filesync/store/client/common/sqlite_item_reads.h"
#include "filesync/store/client/common/sqlite_query_hash.h"
#include "filesync/store/client/common/sqlite_query_limit.h"
#include "filesync/store/client/common/sqlite_query_page.h"
#include "filesync/store/client/common/sqlite_team_torvys.h"
#include "filesync/store/client/common/sqlite_util.h"
#include "filesync/store/client/common/store_log.h"

namespace vasko {
namespace {

using torvy::ds::Item;
using torvy::ds::ItemQueryRequest;
using torvy::ds::ItemQueryResponse;

// A null clock falls back to the default time source, so callers can pass the context's clock
// without checking it.
int64_t Now(const Clock* clock) { return clock != nullptr ? NowMillis(clock) : NowMillis(); }

}  // namespace

// Field numbers a query may use and still be answered here; UnsupportedReason rejects a query
// using any other. The set is built on first use and never destroyed, so the returned reference
// stays valid for the life of the process.
const std::set<int32_t>& ItemsTableFieldSet() {
  static const std::set<int32_t>* const fields =
      new std::set<int32_t>{1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 14, 21, 25, 28, 32, 49, 55, 58, 67};
  return *fields;
}

// Returns null when the query can be answered, otherwise a string literal that needs no freeing
// and that Query passes on as the response message. The checks run in order and the first failure
// decides the reason.
const char* SqliteLocalQuery::UnsupportedReason(const ItemQueryRequest& request) const {
  if (!::vasko::IsQuerySupported(request)) return "unsupported query field";
  // An empty set of default fields permits every query.
  if (!QueryFieldsWithin(request, context_.store->GetInitializationSet(), true)) {
    return "fields not in default fields";
  }
  // The row's only ownership column is the `is_owner` flag, so it cannot tell other owners apart.
  if (!OwnersAreAllMe(request)) return "fields not in items table";
  for (int32_t field : GetQueryFieldSet(request, false)) {
    if (ItemsTableFieldSet().count(field) == 0) return "fields not in items table";
  }
  return nullptr;
}

bool SqliteLocalQuery::IsQuerySupported(const ItemQueryRequest& request,
                                        const char** reason) const {
  *reason = UnsupportedReason(request);
  if (*reason == nullptr) return true;
  VASKO_LOG_ERROR("Query not supported due to %s:\n%s", *reason, "<DebugString unimplemented>");
  return false;
}

// Delivers exactly one early failure response or hands the callback to the page. `request` is
// changed in place: stable ids are filled in, and a team torvy found while the limit is determined
// may be added.
void SqliteLocalQuery::Query(int32_t page_size, ItemQueryRequest* request,
                             QueryPageCallback callback) {
  std::string root_id;
  // A failed root lookup does not stop the query. After a successful one the cached root stable id
  // should be positive, because it is passed below to both the limit calculation and the page.
  if (context_.store->GetRootIdSync(&root_id) == Status::SUCCESS) {
    STORE_CHECK(context_.metrics(), !root_id.empty());
    if (context_.store->cached_root_stable_id() <= 0) {
      STORE_REPORT_ASSERTION(context_.metrics(), "cached_root_stable_id_ > 0");
    }
  }
  // Must precede the support check and the page creation, which both work on the filled request.
  Status status = FillStableIdsForQuery(request);
  if (StatusIsError(status)) {
    FixedResponseQueryPage::Deliver(status, true, "Failed to fill stable ids in for query.",
                                    callback);
    return;
  }
  const char* reason = nullptr;
  if (!IsQuerySupported(*request, &reason)) {
    FixedResponseQueryPage::Deliver(Status::UNSUPPORTED, false, reason, callback);
    return;
  }
  // The cache type and the limit are read where the pages read (see SqliteStoreContext).
  const std::shared_ptr<SqliteDatabase> reads = context_.query_connection.lock();
  // The locked pointer keeps the query connection alive for the rest of this call; when it has
  // gone, the context's own query database is used instead.
  SqliteDatabase* query_db = reads != nullptr ? reads.get() : context_.query_db();
  const CachedCorpusType cache_type = context_.store->GetCacheType(query_db);
  // DetermineQueryLimit receives a mutable request, so it works on a copy. The page is built from
  // the caller's request, and the team torvy id is the one result carried back into it besides the
  // limit.
  ItemQueryRequest copy = *request;
  QueryLimitInputs inputs;
  inputs.cache_type = cache_type;
  inputs.check_unsubscribed_children = context_.check_unsubscribed_children;
  inputs.fs_schema = context_.is_fs();
  inputs.root_stable_id = context_.store->cached_root_stable_id();
  inputs.cache = context_.store->cache().get();
  inputs.database = query_db;
  inputs.now_millis = Now(context_.clock);
  int64_t team_torvy_stable_id = 0;
  const int32_t limit = DetermineQueryLimit(&copy, inputs, &team_torvy_stable_id);
  // Added only when the request names no team torvy, so an explicit choice by the caller is kept.
  if (team_torvy_stable_id > 0 && request->team_torvy_stable_ids_size() == 0) {
    request->add_team_torvy_stable_ids(team_torvy_stable_id);
  }
  SqliteQueryPageOptions options;
  options.page_size = page_size;
  options.schema_group = context_.store->schema_group();
  options.root_stable_id = context_.store->cached_root_stable_id();
  options.cache_type = cache_type;
  options.use_local_title = context_.is_fs();
  options.limit = limit;
  std::shared_ptr<SqliteQueryPage> page = SqliteQueryPage::Create(
      *request, options, context_.query_connection, context_.tracer(), context_.titles);
  // Runs whether or not the id was added to the request above. It returns nothing, so a failure to
  // record the use cannot change the query's answer.
  if (team_torvy_stable_id > 0) MarkTeamTorvyUsed(team_torvy_stable_id);
  page->GetNextInternalQueryPage(callback);
}

// Loads the recency list first, since the counter is drawn from it, and then stores that counter
// as a property of the team torvy.
void SqliteLocalQuery::MarkTeamTorvyUsed(int64_t team_torvy_stable_id) {
  SqliteTeamTorvys team_torvys(context_);
  if (team_torvys.CacheTeamTorvysByLastUsed() != Status::SUCCESS) {
    VASKO_LOG_ERROR("Error setting MRU TT %s.", "UNAVAILABLE_RESOURCE");
    return;
  }
  int64_t counter = 0;
  if (!team_torvys.MarkTeamTorvyUsed(team_torvy_stable_id, &counter)) return;
  torvy::ds::LocalOnlyProperty last_used;
  last_used.set_key(kTeamTorvyLastUsedProperty);
  last_used.set_int_value(counter);
  // The recency bump is a write made on behalf of a read: its failure (the main connection
  // may be busy with a transaction) is logged, and the recency list is dropped so that it
  // is rebuilt from what is stored instead of keeping an order the database never saw.
  std::shared_ptr<SqliteStoreCache> cache = context_.store->cache();
  // The callback holds its own reference to the cache, so it does not depend on this object still
  // existing. A partial result counts as success and keeps the list.
  team_torvys.UpdateTeamTorvyProperties(
      {team_torvy_stable_id}, {last_used}, [cache](Status status) {
        if (status == Status::SUCCESS || status == Status::PARTIAL_RESULTS) {
          return;
        }
        VASKO_LOG_ERROR("Error setting MRU TT %s.", vasko::Status_Name(status).c_str());
        cache->set_recency_list({});
      });
}

// Fills in only what is missing, so a second call on a filled request looks nothing up again for
// those ids. The first failed lookup ends the call, and ids filled in before it remain in the
// request.
Status SqliteLocalQuery::FillStableIdsForQuery(ItemQueryRequest* request) {
  LocalStore* store = context_.store;
  // The team torvy list is treated as a whole: one stable id already present skips the lookup for
  // all of them. Otherwise, ids {A, kAllTeamTorvys, B} add two stable ids, as the special value
  // stands for no single item.
  if (request->team_torvy_stable_ids_size() == 0) {
    for (const std::string& id : request->team_torvy_ids()) {
      if (id == kAllTeamTorvys) continue;
      int64_t stable_id = 0;
      Status status = store->GetStableId(id, &stable_id);
      if (StatusIsError(status)) {
        VASKO_LOG_ERROR("Failed to look up stable id from team torvy item id: %s", id.c_str());
        return status;
      }
      request->add_team_torvy_stable_ids(stable_id);
    }
  }
  if (!request->item_id().empty() && !request->has_stable_id()) {
    int64_t stable_id = 0;
    Status status = store->GetStableId(request->item_id(), &stable_id);
    if (StatusIsError(status)) {
      VASKO_LOG_ERROR("Failed to look up stable id from item id: %s", request->item_id().c_str());
      return status;
    }
    request->set_stable_id(stable_id);
  }
  for (torvy::ds::ParentSpec& parent : *request->mutable_parent_specs()) {
    if (parent.has_stable_id()) continue;
    int64_t stable_id = 0;
    Status status = store->GetStableId(parent.id(), &stable_id);
    if (StatusIsError(status)) {
      VASKO_LOG_ERROR("Failed to look up parent stable id from item id: %s", parent.id().c_str());
      return status;
    }
    parent.set_stable_id(stable_id);
  }
  for (torvy::ds::AncestorSpec& ancestor : *request->mutable_ancestor_specs()) {
    if (ancestor.has_stable_id()) continue;
    int64_t stable_id = 0;
    Status status = store->GetStableId(ancestor.id(), &stable_id);
    if (StatusIsError(status)) {
      VASKO_LOG_ERROR("Failed to look up ancestor stable id from item id: %s",
                      ancestor.id().c_str());
      return status;
    }
    ancestor.set_stable_id(stable_id);
  }
  return Status::SUCCESS;
}

// Items come back in request order, but ids that are not found are left out, so positions in the
// response need not match the request. An empty request succeeds with no items.
std::unique_ptr<ItemQueryResponse> SqliteLocalQuery::QueryByIds(
    const torvy::ds::FindByIdsRequest& request) {
  auto response = std::make_unique<ItemQueryResponse>();
  if (request.id_size() > 0 && request.stable_id_size() > 0) {
    response->set_status(Status::INVALID_ARGUMENT);
    response->set_status_message(
        "Cannot specify both item ids and stable ids in FindByIdsRequest.");
    return response;
  }
  // Set in advance so that the early return in the loop carries an error; the line after the loop
  // replaces it. Items read before such a failure stay in the response.
  response->set_status(Status::SQLITE_LOCAL_STORE_ERROR);
  const bool by_item_id = request.id_size() > 0;
  const int n = by_item_id ? request.id_size() : request.stable_id_size();
  for (int i = 0; i < n; ++i) {
    Item item;
    Status status;
    std::string shown;
    if (by_item_id) {
      std::string id = request.id(i);
      if (id == kRootSpecialName) context_.store->GetRootIdSync(&id);
      shown = id;
      status = GetItemByItemIdInternal(id, context_.query_db(), &item);
    } else {
      shown = std::to_string(request.stable_id(i));
      status = GetItemByStableIdInternal(request.stable_id(i), context_.db(), &item);
    }
    if (status == Status::UNAVAILABLE_RESOURCE || status == Status::DELETED_RESOURCE) continue;
    if (status != Status::SUCCESS) {
      response->set_status_message("Failed to retrieve item " + shown);
      return response;
    }
    *response->add_item() = std::move(item);
  }
  // With three ids of which one is deleted, two items are returned and the status is
  // PARTIAL_RESULTS.
  response->set_status(response->item_size() == n ? Status::SUCCESS : Status::PARTIAL_RESULTS);
  return response;
}

// A failed write of the query takes precedence in the returned status; otherwise the outcome of
// the property update is returned. That update failing does not keep the query from being stored.
Status SqliteLocalQuery::StoreQuery(const ItemQueryRequest& request, bool complete, int32_t size) {
  ItemQueryRequest filled = request;
  Status status = FillStableIdsForQuery(&filled);
  if (StatusIsError(status)) return status;
  std::set<int64_t> team_torvys;
  TeamTorvysInQuery(filled, &team_torvys, context_.db());
  // More than one team torvy is reported but not refused: the query is still stored and linked to
  // each, while the active property is set only when there is exactly one.
  if (team_torvys.size() > 1) {
    STORE_REPORT_ASSERTION(context_.metrics(), "team_torvy_ids.size() <= 1");
  }
  Status result = Status::SUCCESS;
  if (team_torvys.size() == 1) {
    torvy::ds::LocalOnlyProperty active;
    active.set_key(kTeamTorvyActiveProperty);
    active.set_bool_value(true);
    // The callback writes to a local variable, so it has to run before StoreQuery returns.
    SqliteTeamTorvys(context_).UpdateTeamTorvyProperties(
        {*team_torvys.begin()}, {active}, [&result](Status update) { result = update; });
  }
  ItemQueryRequest copy = filled;
  int64_t hash1 = 0;
  Status write = WriteStoredQuery(&copy, complete, size, team_torvys, &hash1);
  if (write != Status::SUCCESS && write != Status::PARTIAL_RESULTS) {
    VASKO_LOG_ERROR("Failed to save query  %s.", "<DebugString unimplemented>");
    return write;
  }
  return result;
}

// `copy` is modified, and `hash1` receives the hash of the query as it was asked, sort order
// included.
Status SqliteLocalQuery::WriteStoredQuery(ItemQueryRequest* copy, bool complete, int32_t size,
                                          const std::set<int64_t>& team_torvys, int64_t* hash1) {
  std::string serialized;
  *hash1 = ComputeQueryHash(copy, &serialized);
  int64_t hash = *hash1;
  SqliteDatabase* db = context_.db();
  // A complete result does not depend on sort order, so it is stored under the hash of the
  // unsorted query. If the sorted query hashes to 10 and the unsorted one to 20, row 10 is deleted
  // and row 20 written; any earlier row for that sorted query is thereby removed.
  if (complete) {
    UpdateStatement remove = db->CreateUpdateStatement("DELETE FROM queries WHERE hash = ?");
    if (StatusIsError(remove.status())) return remove.status();
    if (!remove.BindInt64Param(hash, 1) || !remove.Execute()) return remove.status();
    copy->clear_sort_spec();
    hash = ComputeQueryHash(copy, &serialized);
  }
  UpdateStatement insert = db->CreateUpdateStatement(
      "INSERT OR REPLACE INTO queries (hash, proto, complete, size) VALUES (?,?,?,?)");
  if (StatusIsError(insert.status())) return insert.status();
  if (!insert.BindInt64Param(hash, 1) || !insert.BindBlobParam(serialized, 2) ||
      !insert.BindIntParam(complete ? 1 : 0, 3) || !insert.BindIntParam(size, 4) ||
      !insert.Execute()) {
    return insert.status();
  }
  std::unordered_set<int64_t> links(team_torvys.begin(), team_torvys.end());
  Status status = SqliteTeamTorvys(context_).LinkQueryToTeamTorvys(hash, links);
  if (status == Status::SUCCESS) {
    // The time is kept under the hash of the query as asked, which for a complete query can differ
    // from the hash of the row. It is recorded only after full success, not for PARTIAL_RESULTS.
    context_.store->cache()->SetQueryStoreTime(*hash1, Now(context_.clock));
  }
  return status;
}

// The first field present picks the lookup: stable id, local property, parent (with or without a
// title), then title alone. Results are appended to `items`, which is not cleared.
Status SqliteLocalQuery::RunLocalFSQueryInternal(const torvy::ds::TorvyFSQuery& query,
                                                ItemList* items) {
  SqliteDatabase* db = context_.query_db();
  MetricsDelegate* metrics = context_.metrics();
  const LocalTitleRules* titles = context_.titles;
  if (query.has_stable_id()) {
    STORE_CHECK(metrics, !query.has_parent_stable_id());
    STORE_CHECK(metrics, !query.has_child_local_title());
    Item item;
    Status status = GetItemByStableIdInternal(query.stable_id(), db, &item);
    if (StatusIsError(status)) return status;
    // A tombstone still has a row, but is answered as if the item did not exist.
    if (item.is_tombstone()) return Status::UNAVAILABLE_RESOURCE;
    items->push_back(std::move(item));
    return Status::SUCCESS;
  }
  if (query.has_local_property()) {
    return GetItemsByLocalPropertyInternal(
        query.local_property(), db, metrics, context_.tracer(), [&](std::unique_ptr<Item> item) {
          if (item->is_tombstone()) return;
          if (query.has_child_local_title() &&
              !titles->MatchLocalTitle(GetLocalTitle(*item), query.child_local_title())) {
            return;
          }
          items->push_back(std::move(*item));
        });
  }
  if (query.has_parent_stable_id()) {
    STORE_CHECK(metrics, query.parent_stable_id() > 0);
    // The hash narrows the children inside SQL using the value WriteParentLinks stored, so both
    // sides must hash titles the same way. Different titles can share a hash, which is why the
    // loop compares the real titles too.
    const bool by_title = query.has_child_local_title();
    SelectStatement statement = db->CreateSelectStatement(
        by_title ? "SELECT proto FROM items WHERE stable_id IN (SELECT item_stable_id FROM "
                   "stable_parents WHERE parent_stable_id = ? AND local_title_hash = ?)"
                 : "SELECT proto FROM items WHERE stable_id IN (SELECT item_stable_id FROM "
                   "stable_parents WHERE parent_stable_id = ?)");
    if (StatusIsError(statement.status())) return statement.status();
    // The second parameter is bound only for the statement that has one.
    if (!statement.BindInt64Param(query.parent_stable_id(), 1) ||
        (by_title &&
         !statement.BindInt64Param(
             static_cast<int64_t>(titles->HashLocalTitle(query.child_local_title())), 2))) {
      return statement.status();
    }
    SelectResult result = statement.Execute();
    if (StatusIsError(result.status())) return result.status();
    for (RowIterator row = result.begin(); row != result.end(); ++row) {
      std::unique_ptr<Item> item = ReadItemFromColumn(*row, 0);
      // An unreadable row is reported and skipped, so the remaining children are still returned.
      if (item == nullptr) {
        STORE_REPORT_ASSERTION(metrics, "false");
        continue;
      }
      if (item->is_tombstone() || (item->trashed() && !query.include_trashed())) continue;
      if (!by_title) {
        items->push_back(std::move(*item));
        continue;
      }
      // A title lookup yields at most one child: the first match ends the scan.
      if (titles->MatchLocalTitle(GetLocalTitle(*item), query.child_local_title())) {
        items->push_back(std::move(*item));
        return result.status();
      }
    }
    // The loop also ends when stepping through rows fails, so this check keeps a broken read from
    // passing as a missing child or a complete listing.
    if (StatusIsError(result.status())) return result.status();
    // No match for a title is an error, while a parent without children is a valid empty listing.
    return by_title ? Status::UNAVAILABLE_RESOURCE : Status::SUCCESS;
  }
  STORE_CHECK(metrics, query.has_child_local_title());
  // Selects rows whose own stable id equals their team torvy's, so ordinary items inside a team
  // torvy do not match.
  std::string sql =
      "SELECT proto FROM items WHERE stable_id = team_torvy_stable_id AND local_title = ?";
  if (!titles->AreLocalTitlesCaseSensitive()) sql += " COLLATE CASEINSENSITIVE ";
  SelectStatement statement = db->CreateSelectStatement(std::move(sql));
  if (StatusIsError(statement.status())) return statement.status();
  if (!statement.BindTextParam(query.child_local_title(), 1)) return statement.status();
  SelectResult result = statement.Execute();
  if (StatusIsError(result.status())) return result.status();
  size_t taken = 0;
  for (RowIterator row = result.begin(); row != result.end(); ++row) {
    std::unique_ptr<Item> item = ReadItemFromColumn(*row, 0);
    if (item == nullptr) {
      STORE_REPORT_ASSERTION(metrics, "false");
      continue;
    }
    // A mismatch between SQL and the title rules is only reported; the row still counts and can be
    // the one returned.
    if (!titles->MatchLocalTitle(GetLocalTitle(*item), query.child_local_title())) {
      STORE_REPORT_ASSERTION(
          metrics, "platform_->MatchLocalTitle(GetLocalTitle(*item), query.child_local_title())");
    }
    ++taken;
    // Later matches are counted but not returned: two rows give one item, a logged error and
    // SUCCESS.
    if (taken == 1) items->push_back(std::move(*item));
  }
  if (StatusIsError(result.status())) return result.status();
  if (taken > 1) {
    VASKO_LOG_ERROR("Multiple items found for same local title");
    STORE_REPORT_ASSERTION(metrics, "false");
  }
  return taken == 0 ? Status::UNAVAILABLE_RESOURCE : Status::SUCCESS;
}

}  // namespace vasko
