// Query support rules: whether the local item database or the cloud query back end can
// answer an ItemQueryRequest, plus the small query helpers the same callers use.
//
// Pure functions of their arguments; each refusal writes one line through the core
// logger (for diagnosis only) and the result is the same whether or not it is written.
// Callable from any thread.
#ifndef FILESYNC_BASE_CLIENT_COMMON_QUERY_SUPPORT_H_
#define FILESYNC_BASE_CLIENT_COMMON_QUERY_SUPPORT_H_

#include <string>

#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

// True when the local item database can answer `query`.
bool IsQuerySupported(const torvy::ds::ItemQueryRequest& query);

// True when the cloud query back end can answer `query`.
bool IsQuerySupportedBySorvik(const torvy::ds::ItemQueryRequest& query);

// `root_id` when `id` is the alias "root" and the root id is known (non-null), else `id`.
// Asking for "root" without a root id is a caller error: it is logged and "root" returned.
std::string IdOrRoot(const std::string& id, const std::string* root_id);

// True when `item_id` is present and "root", or any parent spec's id is "root".
bool QueryReferencesRoot(const torvy::ds::ItemQueryRequest& query);

// True when every owner spec names the user "me" (true for no owner specs).
bool OwnersAreAllMe(const torvy::ds::ItemQueryRequest& query);

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_COMMON_QUERY_SUPPORT_H_
