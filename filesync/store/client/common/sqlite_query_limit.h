// The query limit decision: before a local query runs, `DetermineQueryLimit` decides how
// many of its results, in sort order, the local data can vouch for: all (kNoQueryLimit),
// none (0) or the size recorded when the same query was last stored. It also finds the team
// torvy a query belongs to. Database errors never fail a query here: they lead to a smaller
// limit, so the results come as PARTIAL_RESULTS and the cloud is asked.
//
// Called on the thread that owns the connection passed in.

#ifndef FILESYNC_STORE_CLIENT_COMMON_SQLITE_QUERY_LIMIT_H_
#define FILESYNC_STORE_CLIENT_COMMON_SQLITE_QUERY_LIMIT_H_

#include <cstdint>
#include <set>

#include "filesync/store/client/common/sqlite_api.h"
#include "filesync/store/client/common/sqlite_local_store.h"

namespace vasko {

// A page size or limit of this value means "no limit".
constexpr int32_t kNoQueryLimit = 2147483647;

struct QueryLimitInputs {
  int32_t cache_type = 0;  // CachedCorpusType
  // InitializeOptions field 66: a parent that contains unsubscribed children cannot
  // vouch for its listing through the cache type.
  bool check_unsubscribed_children = false;
  bool fs_schema = false;
  int64_t root_stable_id = 0;
  SqliteStoreCache* cache = nullptr;
  SqliteDatabase* database = nullptr;
  int64_t now_millis = 0;  // current wall-clock time
};

// `request` is a copy that comes back normalised (and possibly without its sort spec or
// title specs, or with a team torvy stable id added). `team_torvy_stable_id` receives the
// team torvy of the query, or keeps its value when there is none.
int32_t DetermineQueryLimit(torvy::ds::ItemQueryRequest* request, const QueryLimitInputs& inputs,
                            int64_t* team_torvy_stable_id);

// The team torvys of the request: its team torvy stable ids and those of its parents.
// Ordered, so that the first element is well defined. Always SUCCESS.
Status TeamTorvysInQuery(const torvy::ds::ItemQueryRequest& request, std::set<int64_t>* ids,
                         SqliteDatabase* database);
bool IsQueryForSyncedFolder(const torvy::ds::ItemQueryRequest& request, int64_t root_stable_id,
                            SqliteDatabase* database);
Status IsLocalStableId(int64_t stable_id, SqliteDatabase* database, bool* is_local);

}  // namespace vasko

#endif  // FILESYNC_STORE_CLIENT_COMMON_SQLITE_QUERY_LIMIT_H_
