// The operations of `SqliteStoreImpl` on items, local-only properties, team torvys, store
// records and local queries. Each makes the store's context and hands the work to the class
// that holds it (SqliteItemWriter, SqliteTeamTorvys, SqliteStoreRecords, SqliteLocalQuery,
// and the functions of sqlite_item_reads and sqlite_item_properties). An operation called
// while the store has no open connection answers SQLITE_API_ERROR.

#include <memory>
#include <utility>

#include "filesync/store/client/common/fixed_response_query_page.h"
#include "filesync/store/client/common/sqlite_item_properties.h"
#include "filesync/store/client/common/sqlite_item_reads.h"
#include "filesync/store/client/common/sqlite_item_writer.h"
#include "filesync/store/client/common/sqlite_local_query.h"
#include "filesync/store/client/common/sqlite_local_store.h"
#include "filesync/store/client/common/sqlite_store_records.h"
#include "filesync/store/client/common/sqlite_team_torvys.h"
#include "filesync/store/client/common/store_log.h"

namespace vasko {
namespace {

using torvy::ds::Item;
using torvy::ds::ItemQueryResponse;

// Stands in for the plain status in QueryByIds and ListTeamTorvys, whose callbacks take a response
// object. Only the status is set, so a receiver must read it before it takes the lack of items for
// an empty result. The callback takes ownership, hence a new object per call.
std::unique_ptr<ItemQueryResponse> NotOpenResponse() {
  auto response = std::make_unique<ItemQueryResponse>();
  response->set_status(kNotOpen);
  return response;
}

}  // namespace

// Built anew for each operation and not kept, because the choice of query connection holds only
// while the transaction state stays as it was at the call. The context points back at this store
// and at its title rules, so it must not outlive the store. Nothing here checks that a connection
// is open; the callers do that first.
SqliteStoreContext SqliteStoreImpl::Context() {
  SqliteStoreContext context;
  context.store = this;
  context.titles = &local_title_rules_;
  context.property_update_target = property_update_target_;
  context.check_unsubscribed_children = options_.field_66();
  // While this store's own write transaction is open, a local query reads through the main
  // connection, as the transaction's other reads do: the query connection sees only what is
  // committed, and an item the transaction has written would come back at its older
  // version (a capability change made from it would be lost, or write the older item over
  // the newer). Every call into this store comes from one thread at a time, so the main
  // connection is never used by two threads at once; clones have their own connections and
  // transactions.
  context.query_connection = db_transaction_ != nullptr ? db_ : query_db_;
  return context;
}

// Both connections are required because Context() picks one or the other by transaction state;
// with both open, the pick is non-null either way. The refusal also goes out as a page, since this
// callback takes pages and not a status.
void SqliteStoreImpl::Query(int32_t page_size, torvy::ds::ItemQueryRequest* request,
                            QueryPageCallback callback) {
  if (!db_ || !query_db_) {
    FixedResponseQueryPage::Deliver(kNotOpen, false, std::string(), callback);
    return;
  }
  SqliteStoreContext context = Context();
  // The callback is moved away, so it must not be used after this line. The context and the query
  // object both end when this method returns; whatever serves later pages has to hold its own
  // copies of what it needs.
  SqliteLocalQuery(context).Query(page_size, request, std::move(callback));
}

// Answers before it returns: QueryByIds of the query class hands back the finished response and
// the callback runs on the caller's stack.
void SqliteStoreImpl::QueryByIds(const torvy::ds::FindByIdsRequest& request,
                                 QueryResponseCallback callback) {
  if (!db_ || !query_db_) {
    callback(NotOpenResponse());
    return;
  }
  SqliteStoreContext context = Context();
  callback(SqliteLocalQuery(context).QueryByIds(request));
}

void SqliteStoreImpl::GetChildren(int64_t parent_stable_id,
                                  std::function<void(Status, ItemList)> callback) {
  ItemList children;
  // The `vasko::` is needed: inside the class, the member of the same name hides the free
  // function, and an unqualified call would look only at the member. The same holds for the other
  // qualified calls below.
  Status status = db_ ? vasko::GetChildren(db_.get(), parent_stable_id, &children) : kNotOpen;
  callback(status, std::move(children));
}

// The request is not looked at, so two calls with different requests run the same listing. Only
// the query connection is tested here, as in GetTeamTorvyCacheState and GetAllTeamTorvys.
void SqliteStoreImpl::ListTeamTorvys(const torvy::ds::TeamTorvyQueryRequest&,
                                     QueryResponseCallback callback) {
  if (!query_db_) {
    callback(NotOpenResponse());
    return;
  }
  SqliteStoreContext context = Context();
  callback(SqliteTeamTorvys(context).ListTeamTorvys());
}

void SqliteStoreImpl::ListTeamTorvyIdsByMostRecentlyUsed(
    int32_t maximum_count,
    std::function<void(Status, std::vector<TeamTorvyRecencyEntry>)> callback) {
  std::vector<TeamTorvyRecencyEntry> entries;
  // Starts as the refusal and is overwritten only when a connection is there. That leaves a single
  // exit, where the callback runs exactly once with either the real result or kNotOpen and an
  // empty list. Later methods use the same shape.
  Status status = kNotOpen;
  if (db_) {
    SqliteStoreContext context = Context();
    status = SqliteTeamTorvys(context).ListTeamTorvyIdsByMostRecentlyUsed(maximum_count, &entries);
  }
  callback(status, std::move(entries));
}

// A state of 0 is also what a closed store hands over, so the number means something only after
// the status was checked.
void SqliteStoreImpl::GetTeamTorvyCacheState(std::function<void(Status, int32_t)> callback) {
  int32_t state = 0;
  Status status = kNotOpen;
  if (query_db_) {
    SqliteStoreContext context = Context();
    status = SqliteTeamTorvys(context).GetTeamTorvyCacheState(&state);
  }
  callback(status, state);
}

void SqliteStoreImpl::ResetTeamTorvys(const std::unordered_set<int64_t>& team_torvy_stable_ids,
                                      bool collect_deleted,
                                      const std::unordered_set<int64_t>& preserved_stable_ids,
                                      std::function<void(Status, OwnedItemList)> callback) {
  // Holds owning pointers, so the list can only be moved to the callback, which then owns the
  // items. It is passed down whatever `collect_deleted` says, and stays empty when the store is
  // not open.
  OwnedItemList deleted;
  Status status = kNotOpen;
  if (db_) {
    SqliteStoreContext context = Context();
    status = SqliteTeamTorvys(context).ResetTeamTorvys(team_torvy_stable_ids, collect_deleted,
                                                       preserved_stable_ids, &deleted);
  }
  callback(status, std::move(deleted));
}

void SqliteStoreImpl::UpdateTeamTorvyProperties(
    const std::unordered_set<int64_t>& team_torvy_stable_ids,
    const std::vector<torvy::ds::LocalOnlyProperty>& properties, StatusCallback callback) {
  // Unlike the other guards, this one refuses only when both ways out are gone: no connection, and
  // no live update target. With `db_` null and the target alive the call goes on, so the code
  // below can be reached without a connection. The test does not keep the target alive; it may
  // expire later.
  if (!db_ && property_update_target_.expired()) {
    callback(kNotOpen);
    return;
  }
  SqliteStoreContext context = Context();
  SqliteTeamTorvys(context).UpdateTeamTorvyProperties(team_torvy_stable_ids, properties,
                                                      std::move(callback));
}

void SqliteStoreImpl::Reset(const ResetOptions& options, StatusCallback callback) {
  if (!db_) {
    callback(kNotOpen);
    return;
  }
  SqliteStoreContext context = Context();
  callback(SqliteStoreRecords(context).Reset(options));
}

void SqliteStoreImpl::StoreQuery(const torvy::ds::ItemQueryRequest& request, bool complete,
                                 int32_t size, StatusCallback callback) {
  if (!db_ || !query_db_) {
    callback(kNotOpen);
    return;
  }
  SqliteStoreContext context = Context();
  callback(SqliteLocalQuery(context).StoreQuery(request, complete, size));
}

void SqliteStoreImpl::PersistPrefetchedCloudIds(std::vector<std::string> ids,
                                                StatusCallback callback) {
  if (!db_) {
    callback(kNotOpen);
    return;
  }
  SqliteStoreContext context = Context();
  callback(SqliteStoreRecords(context).PersistPrefetchedCloudIds(ids));
}

// The batch is taken by value, changed in place and moved on to the callback, so the caller gets
// it back whatever the status. With no connection it comes back as it was given.
void SqliteStoreImpl::MergeStableIdsIntoCloudChanges(
    CloudChangeBatch batch, std::function<void(Status, CloudChangeBatch)> callback) {
  Status status = kNotOpen;
  if (db_) {
    SqliteStoreContext context = Context();
    status = SqliteStoreRecords(context).MergeStableIdsIntoCloudChanges(&batch);
  }
  callback(status, std::move(batch));
}

void SqliteStoreImpl::TakePrefetchedCloudIds(
    uint32_t count, std::function<void(Status, std::vector<std::string>)> callback) {
  std::vector<std::string> ids;
  Status status = kNotOpen;
  if (db_) {
    SqliteStoreContext context = Context();
    status = SqliteStoreRecords(context).TakePrefetchedCloudIds(count, &ids);
  }
  callback(status, std::move(ids));
}

// The ids travel in a set, so a duplicate is folded into one entry and the receiver sees them in
// sorted order.
void SqliteStoreImpl::GetMissingPinnedItemIds(
    std::function<void(Status, std::set<std::string>)> callback) {
  std::set<std::string> ids;
  Status status = kNotOpen;
  if (db_) {
    SqliteStoreContext context = Context();
    status = SqliteStoreRecords(context).GetMissingPinnedItemIds(&ids);
  }
  callback(status, std::move(ids));
}

void SqliteStoreImpl::TakePermanentlyDeletedItems(
    std::function<void(Status, OwnedItemList)> callback) {
  OwnedItemList items;
  Status status = kNotOpen;
  if (db_) {
    SqliteStoreContext context = Context();
    status = SqliteStoreRecords(context).TakePermanentlyDeletedItems(&items);
  }
  callback(status, std::move(items));
}

void SqliteStoreImpl::MarkStableIdAsLocal(int64_t stable_id, bool is_local,
                                          StatusCallback callback) {
  if (!db_) {
    callback(kNotOpen);
    return;
  }
  SqliteStoreContext context = Context();
  callback(SqliteStoreRecords(context).MarkStableIdAsLocal(stable_id, is_local));
}

// The callback gets a reference to a local variable, valid only until the callback returns; a
// receiver that needs the property later must copy it. With no connection it is a default property
// without a key.
void SqliteStoreImpl::GetCorpusLocalProperty(
    const std::string& key,
    std::function<void(Status, const torvy::ds::LocalOnlyProperty&)> callback) {
  torvy::ds::LocalOnlyProperty property;
  Status status = db_ ? vasko::GetCorpusLocalProperty(db_.get(), key, &property) : kNotOpen;
  callback(status, property);
}

void SqliteStoreImpl::PersistCorpusLocalProperty(const torvy::ds::LocalOnlyProperty& property,
                                                 StatusCallback callback) {
  callback(db_ ? vasko::PersistCorpusLocalProperty(db_.get(), property) : kNotOpen);
}

void SqliteStoreImpl::RunLocalFSQuery(
    const torvy::ds::TorvyFSQuery& query,
    std::function<void(Status, std::shared_ptr<ItemList>)> callback) {
  // Made before the connection is tested, so the callback gets a non-null pointer even on failure,
  // to an empty list if the store is not open. Shared ownership lets the receiver keep the list
  // after this call.
  auto items = std::make_shared<ItemList>();
  Status status = kNotOpen;
  if (query_db_) {
    SqliteStoreContext context = Context();
    // Reports a store of another schema group but does not choose another path: no return follows,
    // and the query below is what sets the status.
    if (!context.is_fs()) {
      STORE_REPORT_ASSERTION(context.metrics(), "schema_group_ == options::SchemaGroup::FS");
    }
    status = SqliteLocalQuery(context).RunLocalFSQueryInternal(query, items.get());
  }
  callback(status, std::move(items));
}

void SqliteStoreImpl::GetLocalCorpusSize(std::function<void(Status, int64_t)> callback) {
  int64_t count = 0;
  Status status = kNotOpen;
  if (db_) {
    SqliteStoreContext context = Context();
    status = SqliteStoreRecords(context).GetLocalCorpusSize(&count);
  }
  callback(status, count);
}

void SqliteStoreImpl::GetItemsByLocalPropertyKey(
    const std::string& key, std::function<void(Status, OwnedItemList)> callback) {
  OwnedItemList items;
  Status status = kNotOpen;
  if (db_) {
    // Only the key is filled in, so the pattern names no value to match.
    torvy::ds::LocalOnlyProperty pattern;
    pattern.set_key(key);
    status = GetItemsByLocalPropertyInternal(
        pattern, db_.get(), metrics_, tracer_,
        [&items](std::unique_ptr<Item> item) { items.push_back(std::move(item)); });
  }
  callback(status, std::move(items));
}

Status SqliteStoreImpl::GetItem(const std::string& item_id, Item* item) {
  return db_ ? GetItemByItemIdInternal(item_id, db_.get(), item) : kNotOpen;
}

Status SqliteStoreImpl::GetItemByStableId(int64_t stable_id, Item* item) {
  return db_ ? GetItemByStableIdInternal(stable_id, db_.get(), item) : kNotOpen;
}

// There is no status to return here, so a closed store yields a default mark, and the caller
// cannot tell from the call itself that no connection was there.
StoreWriteMark SqliteStoreImpl::CurrentWriteMark() {
  return db_ ? db_->CurrentWriteMark() : StoreWriteMark();
}

// Needs no connection, so it works on a closed store too. Without the `vasko::` this would call
// itself without end, as the member takes the same argument.
void SqliteStoreImpl::ApplyStableIdReadRules(Item* item) { vasko::ApplyStableIdReadRules(item); }

// Asks for one row at most, so the answer does not need a count of the table: no rows give false,
// and 1 or 500 rows both give true. `any` is written only on success; on an error it keeps the
// caller's value.
Status SqliteStoreImpl::HasDeletedItemRecords(bool* any) {
  if (!db_) return kNotOpen;
  SelectStatement statement = db_->CreateSelectStatement("SELECT 1 FROM deleted_items LIMIT 1");
  if (StatusIsError(statement.status())) return statement.status();
  SelectResult result = statement.Execute();
  // Must come before the test for emptiness, or a failed read could pass for a table without
  // records.
  if (StatusIsError(result.status())) return result.status();
  *any = !result.empty();
  return Status::SUCCESS;
}

// Tests the main connection, while its counterpart GetTeamTorvyCacheState tests the query
// connection.
Status SqliteStoreImpl::SetTeamTorvysCacheState(int32_t state) {
  if (!db_) return kNotOpen;
  SqliteStoreContext context = Context();
  return SqliteTeamTorvys(context).SetTeamTorvysCacheState(state);
}

Status SqliteStoreImpl::GetChildStableIds(int64_t stable_id, StableIdList* child_stable_ids) {
  return db_ ? vasko::GetChildStableIds(db_.get(), stable_id, child_stable_ids) : kNotOpen;
}

Status SqliteStoreImpl::GetParentStableIds(int64_t stable_id, StableIdList* parent_stable_ids) {
  return db_ ? vasko::GetParentStableIds(db_.get(), stable_id, parent_stable_ids) : kNotOpen;
}

Status SqliteStoreImpl::GetFolderParentMap(FolderParentMap* folder_parents) {
  return db_ ? vasko::GetFolderParentMap(db_.get(), folder_parents) : kNotOpen;
}

// The item is both input and output: the stored local properties are merged into the caller's
// object, which stays untouched when the store is not open.
Status SqliteStoreImpl::MergeLocalProperties(Item* item) {
  return db_ ? vasko::MergeLocalProperties(item, metrics_, db_.get()) : kNotOpen;
}

Status SqliteStoreImpl::GetLocalProperty(int64_t stable_id, const std::string& key,
                                         torvy::ds::LocalOnlyProperty* property) {
  return db_ ? vasko::GetLocalProperty(db_.get(), metrics_, stable_id, key, property) : kNotOpen;
}

Status SqliteStoreImpl::PersistItem(Item* item, PersistItemOptions options) {
  if (!db_) return kNotOpen;
  SqliteStoreContext context = Context();
  return SqliteItemWriter(context).PersistItem(item, options);
}

torvy::ds::MutateItemResponse SqliteStoreImpl::DeleteItem(const MutateItemRequest& request) {
  if (!db_) {
    torvy::ds::MutateItemResponse response;
    response.set_status(kNotOpen);
    // Echoes the id from the request, so a refused deletion can still be matched to the item it
    // was meant for.
    response.set_stable_id(request.stable_id());
    return response;
  }
  SqliteStoreContext context = Context();
  return SqliteItemWriter(context).DeleteItem(request);
}

// Passes the whole context and not just a connection, as does CheckLocalTeamTorvyNameExists. On
// kNotOpen `exists` is not written, so callers must check the status before they read it.
Status SqliteStoreImpl::CheckLocalFileNameExists(int64_t stable_id, const std::string& local_title,
                                                 const StableIdList& parent_stable_ids,
                                                 bool* exists) {
  if (!db_) return kNotOpen;
  SqliteStoreContext context = Context();
  return vasko::CheckLocalFileNameExists(context, stable_id, local_title, parent_stable_ids,
                                         exists);
}

Status SqliteStoreImpl::GetAllLocalTitlesByParent(LocalTitlesByParent* titles) {
  return db_ ? vasko::GetAllLocalTitlesByParent(db_.get(), titles) : kNotOpen;
}

Status SqliteStoreImpl::GetAllTeamTorvys(OwnedItemList* team_torvys) {
  if (!query_db_) return kNotOpen;
  SqliteStoreContext context = Context();
  return SqliteTeamTorvys(context).GetAllTeamTorvys(team_torvys);
}

// Here the caller decides whether case counts; CheckLocalFileNameExists takes no such choice, but
// needs the parents in which to look.
Status SqliteStoreImpl::CheckLocalTeamTorvyNameExists(int64_t stable_id,
                                                      const std::string& local_title,
                                                      bool case_sensitive, bool* exists) {
  if (!db_) return kNotOpen;
  SqliteStoreContext context = Context();
  return vasko::CheckLocalTeamTorvyNameExists(context, stable_id, local_title, case_sensitive,
                                              exists);
}

}  // namespace vasko
