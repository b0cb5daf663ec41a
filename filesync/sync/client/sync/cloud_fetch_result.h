// CloudFetchResult: cloud state on its way from a fetch to a merge, the changed and
// fetched items, the corpora's new largest change ids, and what a backfill decided about
// the local cache. One owner at a time; moved, never copied. Built from a fetch task's
// CloudResult or by the engine for its own merges. Used on the engine thread.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_CLOUD_FETCH_RESULT_H_
#define FILESYNC_SYNC_CLIENT_SYNC_CLOUD_FETCH_RESULT_H_

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "filesync/sync/client/sync/backfill_query.h"
#include "filesync/sync/client/sync/cloud_store.h"
#include "torvy/dataservice/proto/core_portable.pb.h"
#include "vasko/client/proto/cached_corpus_type_proto_portable.pb.h"

namespace vasko {

struct CloudFetchResult {
  CloudFetchResult() = default;
  CloudFetchResult(CloudFetchResult&& other) noexcept;
  // Moves the record's changes, id lists, queries, TeamTorvys to reset and backfilled
  // TeamTorvys out of `result` (leaving them empty there) and copies its main change id,
  // per-TeamTorvy change ids, both flags and cache type, which `result` keeps.
  explicit CloudFetchResult(CloudResult* result);
  CloudFetchResult(const CloudFetchResult&) = delete;
  CloudFetchResult& operator=(const CloudFetchResult&) = delete;
  CloudFetchResult& operator=(CloudFetchResult&&) = delete;

  int64_t main_largest_change_id = -1;
  std::map<std::string, int64_t> team_torvy_change_ids;
  std::deque<std::unique_ptr<torvy::ds::ItemChange>> changes;
  std::vector<int64_t> first_id_list;
  std::vector<int64_t> second_id_list;
  std::deque<BackfillQuery> queued_item_queries;
  bool main_corpus_reset = false;
  std::unordered_set<std::string> team_torvys_to_reset;
  bool team_torvy_roots_refreshed = false;
  NullableCachedCorpusType cache_type;
  std::map<std::string, int32_t> backfilled_team_torvys;
  bool extra_flag = false;
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_CLOUD_FETCH_RESULT_H_
