// Query combination and builders: merging one item query into another, the local
// rewrite of a full-text query, replacing an item id inside a query, and the fixed cloud
// queries of the backfill.
//
// Pure functions over caller-owned messages; callable from any thread.
#ifndef FILESYNC_BASE_CLIENT_COMMON_QUERY_UTIL_H_
#define FILESYNC_BASE_CLIENT_COMMON_QUERY_UTIL_H_

#include <string>

#include "filesync/base/client/common/cloud_item_query_request.h"
#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

// Merges `other` into `*target`: MIME-type specs by meaning (the permitted types of both
// intersect, the excluded types of both are united), every other field by message merge.
// False, with a log line, when the combination can match nothing; `*target` is then
// partly changed and must be discarded.
bool CombineQueries(const torvy::ds::ItemQueryRequest& other, torvy::ds::ItemQueryRequest* target);

// Every parent spec whose id is `old_id`, and `item_id` when it equals `old_id` (absent
// reads as empty), get `new_id`.
void ReplaceIdInQuery(const std::string& old_id, const std::string& new_id,
                      torvy::ds::ItemQueryRequest* query);

bool HasFullTextTerms(const torvy::ds::ItemQueryRequest& query);

// A copy of `query` the local store can run in place of a failed full-text cloud query:
// the full-text terms become title-contains terms (unless title specs exist already), the
// sort is by title ascending, and the full-text specs are gone.
torvy::ds::ItemQueryRequest MakeLocalFullTextFallback(const torvy::ds::ItemQueryRequest& query);

// The backfill's cloud queries. `include_glimra` 1 adds the "glimra" space; a false
// `subscribed_only` asks for items of unsubscribed TeamTorvys too.
CloudItemQueryRequest MakeSpacesQuery(int include_glimra, bool subscribed_only);
CloudItemQueryRequest MakeRootSpacesQuery(int include_glimra, bool subscribed_only);
CloudItemQueryRequest MakeRootFolderQuery(bool subscribed_only);
CloudItemQueryRequest MakeRootItemQuery();
CloudItemQueryRequest MakeTeamTorvyQuery(const std::string& team_torvy_id);
CloudItemQueryRequest MakeTeamTorvyFolderQuery(const std::string& team_torvy_id);

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_COMMON_QUERY_UTIL_H_
