// Backfill: fills the local mirror with a corpus the engine does not hold yet (or holds too
// far behind) by reading it with item queries instead of the change feed. The change poll
// starts one for the main corpus (StartBackfill), one for a set of TeamTorvys
// (StartTeamTorvyBackfill), or both, and folds their results with CombineBackfillResults.
//
// A backfill chooses how much of its corpus to cache (a CachedCorpusType), queues the
// queries of that choice, reads them one at a time through the cloud store, page by page,
// and hands back every item read (as ItemChanges), their ids, the queries recorded as
// cached and, for TeamTorvys, which ones were backfilled. Pages that fail for a passing
// reason (offline, temporarily unavailable, paused) are read again after the back-off,
// at most kMaxPageAttempts times in a row; then the query counts as failed.
//
// Start on the engine thread; the retries run on the given executor (the engine's), the
// query completions as the cloud store delivers them. A backfill has at most one request
// or retry outstanding and lives until its completion and its last callback have run; the
// completion is called at most once (never when the cloud store drops the answer).
#ifndef FILESYNC_SYNC_CLIENT_SYNC_BACKFILL_H_
#define FILESYNC_SYNC_CLIENT_SYNC_BACKFILL_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/base/clock.h"
#include "filesync/base/client/base/executor.h"
#include "filesync/cloud/torvy_api/cloud_store.h"
#include "filesync/sync/client/sync/backfill_query.h"
#include "vasko/client/proto/cached_corpus_type_proto_portable.pb.h"
#include "vasko/client/proto/options_proto_portable.pb.h"

namespace vasko {

// Which corpus a result covers.
enum BackfillCorpus : int32_t { kBackfillMyTorvy = 0, kBackfillTeamTorvys = 1, kBackfillBoth = 2 };

struct BackfillResult {
  BackfillResult() = default;
  BackfillResult(BackfillResult&&) = default;
  BackfillResult& operator=(BackfillResult&&) = default;
  BackfillResult(const BackfillResult&) = delete;
  BackfillResult& operator=(const BackfillResult&) = delete;

  int32_t corpus = kBackfillMyTorvy;
  Status my_torvy_status = Status::GENERIC_ERROR;
  Status team_torvy_status = Status::GENERIC_ERROR;
  // Set by a main-corpus backfill that ended with SUCCESS or PARTIAL_RESULTS.
  NullableCachedCorpusType cache_type;
  bool has_cache_type = false;
  // The TeamTorvys whose queries did not fail, with their cache types.
  std::map<std::string, CachedCorpusType> backfilled_team_torvys;
  std::deque<std::unique_ptr<torvy::ds::ItemChange>> changes;
  std::set<std::string> ids;
  std::deque<BackfillQuery> cached_queries;
};

using BackfillCompletion = std::function<void(BackfillResult)>;

// Consecutive failed reads of one page (with more to read) before the query counts as
// failed; the next poll starts over. Without a cap a backfill that stays offline would hold
// the fetch task, and with it every queued engine task, for as long as the outage lasts.
inline constexpr int32_t kMaxPageAttempts = 10;

// TeamTorvy id -> (recursive file count, recursive folder count) of the TeamTorvy item.
using TeamTorvyRootCounts = std::map<std::string, std::pair<int64_t, int64_t>>;

// `cloud_store` and `executor` must outlive the backfill; `clock` paces the back-off.
void StartBackfill(const options::InitializeOptions& options, bool reset,
                   CloudStore* cloud_store, Executor* executor,
                   const torvy::ds::DataserviceRequestDescriptor& descriptor,
                   BackfillCompletion completion, const Clock* clock = Clock::Real());
void StartTeamTorvyBackfill(const TeamTorvyRootCounts& roots,
                            const options::InitializeOptions& options,
                            CloudStore* cloud_store, Executor* executor,
                            const torvy::ds::DataserviceRequestDescriptor& descriptor,
                            BackfillCompletion completion, const Clock* clock = Clock::Real());

// One result from the one or two that the started backfills delivered.
BackfillResult CombineBackfillResults(std::vector<BackfillResult> results);

// The cache type of one TeamTorvy from its counts (before any override).
CachedCorpusType TeamTorvyCacheType(int64_t recursive_file_count,
                                    int64_t recursive_folder_count);

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_BACKFILL_H_
