// `SqliteLocalQuery`: the query operations of the SQLite store. `Query` answers an
// `ItemQueryRequest` page by page (support check, stable-id filling, the query limit, team
// torvy scope and recency, then a `SqliteQueryPage`); `QueryByIds` answers a
// `FindByIdsRequest` at once; `StoreQuery` records that a query's results were fetched into
// the local database; `RunLocalFSQuery` answers the lookups of the file-system view.
//
// Used on the thread that calls the store (the adapter's query executor for queries).

#ifndef FILESYNC_STORE_CLIENT_COMMON_SQLITE_LOCAL_QUERY_H_
#define FILESYNC_STORE_CLIENT_COMMON_SQLITE_LOCAL_QUERY_H_

#include <cstdint>
#include <memory>

#include "filesync/store/client/common/internal_query_page.h"
#include "filesync/store/client/common/local_store.h"
#include "filesync/store/client/common/sqlite_store_context.h"

namespace vasko {

// The item fields the `items` table can filter and sort on.
const std::set<int32_t>& ItemsTableFieldSet();

class SqliteLocalQuery {
 public:
  explicit SqliteLocalQuery(const SqliteStoreContext& context) : context_(context) {}

  void Query(int32_t page_size, torvy::ds::ItemQueryRequest* request, QueryPageCallback callback);
  std::unique_ptr<torvy::ds::ItemQueryResponse> QueryByIds(
      const torvy::ds::FindByIdsRequest& request);
  Status FillStableIdsForQuery(torvy::ds::ItemQueryRequest* request);
  Status StoreQuery(const torvy::ds::ItemQueryRequest& request, bool complete, int32_t size);
  Status RunLocalFSQueryInternal(const torvy::ds::TorvyFSQuery& query, ItemList* items);

 private:
  // The reason a request cannot be answered locally, or null.
  const char* UnsupportedReason(const torvy::ds::ItemQueryRequest& request) const;
  // The support decision of Query: false, with the refusal logged and its reason in
  // `*reason`, when the local database cannot answer `request`.
  bool IsQuerySupported(const torvy::ds::ItemQueryRequest& request, const char** reason) const;
  void MarkTeamTorvyUsed(int64_t team_torvy_stable_id);
  Status WriteStoredQuery(torvy::ds::ItemQueryRequest* copy, bool complete, int32_t size,
                          const std::set<int64_t>& team_torvys, int64_t* hash1);

  const SqliteStoreContext& context_;
};

}  // namespace vasko

#endif  // FILESYNC_STORE_CLIENT_COMMON_SQLITE_LOCAL_QUERY_H_
