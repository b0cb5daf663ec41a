/*
 * Reads a corpus through the cloud store, one queued query after another, and hands what it
 * gathered to a completion. The shared base drives the loop: RunNextQuery sends the front query,
 * OnQueryPage collects items, asks for more pages, retries or gives up, and an empty queue leads
 * to Finish. The two subclasses differ in how they pick a cache type, which queries that type
 * queues and what a failed query means. Results of two runs can then be merged into one.
 */
#include "filesync/sync/client/sync/backfill.h"

#include <algorithm>
#include <limits>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/runners.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/common/item_constants.h"
#include "filesync/base/client/common/item_util.h"
#include "filesync/base/client/common/query_util.h"
#include "filesync/proto/enum_names.h"
#include "filesync/sync/client/sync/status_checks.h"

namespace vasko {
namespace {

using torvy::ds::ItemQueryRequest;
using torvy::ds::ItemQueryResponse;

constexpr char kUnprintableQuery[] = "<DebugString unimplemented>";
constexpr int64_t kTeamTorvyCountLimit = 1000;

// Only the inner request is moved out, so restrict_to_root can still be read afterwards; complete
// and limit keep their defaults until OnQueryPage records the query.
BackfillQuery MakeQuery(CloudItemQueryRequest cloud_request, bool record) {
  BackfillQuery query;
  query.request = std::move(*cloud_request.mutable_request());
  query.under_root_only = cloud_request.restrict_to_root();
  query.record = record;
  return query;
}

// The root special item, by id or as a parent filter.
bool NamesRoot(const ItemQueryRequest& request) {
  if (request.has_item_id() && request.item_id() == kRootSpecialName) return true;
  for (const torvy::ds::ParentSpec& parent : request.parent_specs()) {
    if (parent.id() == kRootSpecialName) return true;
  }
  return false;
}

// What both kinds share: the query queue, reading with retries, the collected results.
class Backfill : public std::enable_shared_from_this<Backfill> {
 public:
  Backfill(const options::InitializeOptions& options, CloudStore* cloud_store,
           Executor* executor, const torvy::ds::DataserviceRequestDescriptor& descriptor,
           BackfillCompletion completion, const Clock* clock)
      : cloud_store_(cloud_store),
        descriptor_(descriptor),
        completion_(std::move(completion)),
        backoff_(ExponentialBackoff::FromOptions(options.retry_backoff(), executor, clock)) {}
  virtual ~Backfill() = default;

 protected:
  // Sends the front query and leaves it queued while its pages are read; OnQueryPage pops it. The
  // run ends with SUCCESS once the queue is empty, even if OnQueryFailed skipped some queries on
  // the way.
  void RunNextQuery() {
    if (queue_.empty()) {
      Finish(Status::SUCCESS);
      return;
    }
    BackfillQuery& front = queue_.front();
    *front.request.mutable_request_descriptor() = descriptor_;
    const int32_t limit = front.request.has_max_results() ? front.request.max_results()
                                                          : std::numeric_limits<int32_t>::max();
    // The callback's strong reference keeps the backfill alive while it waits; the functions that
    // start one drop theirs on return.
    auto self = shared_from_this();
    CloudItemQueryRequest cloud_request(front.request);
    cloud_request.set_restrict_to_root(front.under_root_only);
    cloud_store_->Query(limit, cloud_request,
                        [self, limit](std::shared_ptr<InternalQueryPage> page) {
                          self->OnQueryPage(limit, std::move(page));
                        });
  }

  // `remaining` is how many items the query may still deliver. With a limit of 250 and pages of
  // 100, 100 and 50 items it goes 150, 50, 0, and reading stops there even if has_more is set.
  void OnQueryPage(int64_t remaining, std::shared_ptr<InternalQueryPage> page) {
    std::unique_ptr<ItemQueryResponse> response =
        page != nullptr ? page->ReleaseResponsePtr() : nullptr;
    if (response == nullptr) {
      // A page without an answer ends the query as a failed read.
      response = std::make_unique<ItemQueryResponse>();
      response->set_status(Status::GENERIC_ERROR);
      // Must be false: the retry branch below calls into the page, which may be null here.
      response->set_has_more(false);
    }
    const Status status = response->status();
    if (Succeeded(status)) {
      backoff_->Reset();
      failed_attempts_ = 0;
      for (torvy::ds::Item& item : *response->mutable_item()) {
        // The id is taken before ItemChangeFromItem gets a mutable pointer to the item. An item
        // delivered by two queries leaves one entry in ids_ but two in changes_.
        ids_.insert(item.id());
        changes_.push_back(std::make_unique<torvy::ds::ItemChange>(ItemChangeFromItem(&item)));
      }
      remaining -= response->item_size();
      if (remaining >= 1 && response->has_more()) {
        auto self = shared_from_this();
        page->GetNextInternalQueryPage([self, remaining](std::shared_ptr<InternalQueryPage> next) {
          self->OnQueryPage(remaining, std::move(next));
        });
        return;
      }
      BackfillQuery done = std::move(queue_.front());
      queue_.pop_front();
      if (done.record) {
        // False when the item limit stopped the reading while the service still had more to give.
        done.complete = !response->has_more();
        done.limit = done.request.max_results();
        cached_queries_.push_back(std::move(done));
      }
      RunNextQuery();
      return;
    }
    // With kMaxPageAttempts at 10, failures one to nine in a row schedule another read and the
    // tenth falls through to the error path. A failure without has_more is not retried at all.
    if (IsPassingUnavailability(status) && response->has_more() &&
        ++failed_attempts_ < kMaxPageAttempts) {
      VASKO_LOG_INFO("Retrying a page with status %s:\n%s", vasko::Status_Name(status).c_str(),
                     kUnprintableQuery);
      backoff_->NextDelay();
      auto self = shared_from_this();
      backoff_->ScheduleRetry(VASKO_TRACE_SITE("OnQueryPage"), [self, remaining, page] {
        page->GetNextInternalQueryPage([self, remaining](std::shared_ptr<InternalQueryPage> next) {
          self->OnQueryPage(remaining, std::move(next));
        });
      });
      return;
    }
    failed_attempts_ = 0;
    // Popped before the hook runs, because OnQueryFailed may call RunNextQuery, which would send
    // this query again.
    BackfillQuery failed = std::move(queue_.front());
    queue_.pop_front();
    VASKO_LOG_ERROR("Error %s(%s) encountered prefetching query %s.", vasko::Status_Name(status).c_str(),
                    response->status_message().c_str(), kUnprintableQuery);
    OnQueryFailed(failed, status);
  }

  // An override has to go on with RunNextQuery or end with Finish; if it did neither, the
  // completion would not be called.
  virtual void OnQueryFailed(const BackfillQuery& query, Status status) = 0;
  virtual void Finish(Status status) = 0;

  // Moves the collected results into `result` and calls the completion once.
  void Complete(BackfillResult result) {
    // Items read before a failure are handed over too, as the status is not looked at here.
    result.changes = std::move(changes_);
    result.ids = std::move(ids_);
    result.cached_queries = std::move(cached_queries_);
    changes_.clear();
    ids_.clear();
    cached_queries_.clear();
    if (!completion_) return;
    // The member is cleared before the call, so a nested or later Complete finds it null and
    // returns.
    BackfillCompletion completion = std::move(completion_);
    completion_ = nullptr;
    completion(std::move(result));
  }

  std::deque<BackfillQuery> queue_;

 private:
  CloudStore* const cloud_store_;
  const torvy::ds::DataserviceRequestDescriptor descriptor_;
  BackfillCompletion completion_;
  std::unique_ptr<ExponentialBackoff> backoff_;
  std::deque<std::unique_ptr<torvy::ds::ItemChange>> changes_;
  std::set<std::string> ids_;
  std::deque<BackfillQuery> cached_queries_;
  int32_t failed_attempts_ = 0;
};

class MyTorvyBackfill : public Backfill {
 public:
  MyTorvyBackfill(const options::InitializeOptions& options, CloudStore* cloud_store,
                  Executor* executor, const torvy::ds::DataserviceRequestDescriptor& descriptor,
                  BackfillCompletion completion, const Clock* clock)
      : Backfill(options, cloud_store, executor, descriptor, std::move(completion), clock),
        cloud_store_(cloud_store),
        glimra_space_(options.field_28()),
        subscribed_only_(options.field_66()) {}

  // Queues the configured queries, then settles the cache type. field_6 forces measuring;
  // otherwise a configured type is taken as it is; otherwise the corpus is measured only if there
  // are backfill queries and no base query, and FENCE_ONLY is used if not.
  void Start(const options::InitializeOptions& options, bool reset) {
    const options::BackfillOptions& backfill = options.backfill_options();
    for (const ItemQueryRequest& request : backfill.backfill_queries()) {
      queue_.push_back(MakeQuery(CloudItemQueryRequest(request), /*record=*/true));
    }
    if (reset && backfill.has_additional_query()) {
      queue_.push_front(MakeQuery(CloudItemQueryRequest(backfill.additional_query()), true));
    }
    bool measure;
    if (backfill.field_6()) {
      measure = true;
    } else if (backfill.has_team_torvy_cache_type()) {
      cache_type_ = backfill.team_torvy_cache_type();
      measure = false;
    } else {
      measure = backfill.backfill_queries_size() > 0 && !options.has_base_query();
      if (!measure) cache_type_ = FENCE_ONLY;
    }
    if (!measure) {
      QueueCacheQueries();
      return;
    }
    // The limit is copied out because `options` is only a reference and the statistics arrive in a
    // callback.
    auto self = std::static_pointer_cast<MyTorvyBackfill>(shared_from_this());
    const int64_t limit = backfill.field_5();
    cloud_store_->GetDumpStats([self, limit](Status status, const torvy::ds::QuibraStats& stats) {
      self->OnStatsRetrieved(limit, status, stats);
    });
  }

 private:
  // Takes the first type whose count is strictly below the limit, trying the whole corpus first.
  // With a limit of 10000, a corpus of 25000 and 8000 linked items, the result is LINKED_ITEMS.
  void OnStatsRetrieved(int64_t limit, Status status, const torvy::ds::QuibraStats& stats) {
    if (status != Status::SUCCESS) {
      cache_type_ = FENCE_ONLY;
      VASKO_LOG_ERROR(
          "Couldn't retrieve user stats (%s). Falling back on caching only "
          "'backfill_queries.'",
          vasko::Status_Name(status).c_str());
    } else {
      // A count the service left out becomes limit + 1 and so fails the tests below: unknown is
      // treated as too large, not as zero.
      const int64_t corpus_size = stats.has_corpus_size() ? stats.corpus_size() : limit + 1;
      const int64_t linked_items = stats.has_linked_items() ? stats.linked_items() : limit + 1;
      const int64_t linked_folders =
          stats.has_linked_folders() ? stats.linked_folders() : limit + 1;
      if (corpus_size < limit) {
        cache_type_ = FULL;
      } else if (linked_items < limit) {
        cache_type_ = LINKED_ITEMS;
      } else if (linked_folders < limit) {
        cache_type_ = LINKED_FOLDERS;
      } else {
        cache_type_ = FENCE_ONLY;
      }
      VASKO_LOG_INFO("Using cache type: %s", CachedCorpusType_Name(cache_type_).c_str());
    }
    QueueCacheQueries();
  }

  void QueueCacheQueries() {
    const int include_glimra = glimra_space_ ? 1 : 0;
    switch (cache_type_) {
      case FENCE_ONLY:
        break;
      case LINKED_FOLDERS:
        queue_.push_back(MakeQuery(MakeRootFolderQuery(subscribed_only_), false));
        break;
      case LINKED_ITEMS:
        // Configured queries that name the root are dropped unread, so they are not recorded as
        // cached either. The root item is still read, by the query added after the switch.
        queue_.erase(std::remove_if(queue_.begin(), queue_.end(),
                                    [](const BackfillQuery& query) {
                                      return NamesRoot(query.request);
                                    }),
                     queue_.end());
        queue_.push_front(MakeQuery(MakeRootSpacesQuery(include_glimra, subscribed_only_), false));
        break;
      case FULL:
        // Drops the configured queries too, so a FULL run records only the root item query.
        queue_.clear();
        queue_.push_back(MakeQuery(MakeSpacesQuery(include_glimra, subscribed_only_), false));
        break;
    }
    // Pushed last and to the front, so the root item is read first with every cache type.
    queue_.push_front(MakeQuery(MakeRootItemQuery(), /*record=*/true));
    RunNextQuery();
  }

  // With FENCE_ONLY a failed query is skipped and the run can still succeed. With the other types
  // the first failure ends the run and leaves the rest of the queue unread.
  void OnQueryFailed(const BackfillQuery&, Status status) override {
    if (cache_type_ == FENCE_ONLY) {
      RunNextQuery();
      return;
    }
    Finish(status);
  }

  void Finish(Status status) override {
    BackfillResult result;
    result.corpus = kBackfillMyTorvy;
    result.my_torvy_status = status;
    result.team_torvy_status = Status::GENERIC_ERROR;
    if (Succeeded(status)) {
      result.cache_type.set_value(cache_type_);
      result.has_cache_type = true;
    }
    Complete(std::move(result));
  }

  CloudStore* const cloud_store_;
  const bool glimra_space_;
  const bool subscribed_only_;
  CachedCorpusType cache_type_ = FENCE_ONLY;
};

// Gives each TeamTorvy its own cache type and at most one query. A failed query removes its
// TeamTorvy from the map and the run goes on to SUCCESS, so that absence is the only sign of the
// failure in the result.
class TeamTorvyBackfill : public Backfill {
 public:
  using Backfill::Backfill;

  void Start(const TeamTorvyRootCounts& roots, const options::InitializeOptions& options) {
    const options::BackfillOptions& backfill = options.backfill_options();
    for (const auto& root : roots) {
      CachedCorpusType type = TeamTorvyCacheType(root.second.first, root.second.second);
      // A configured type overrides the counts of every TeamTorvy. FULL becomes LINKED_ITEMS,
      // since the loop below queues nothing for FULL.
      if (backfill.has_team_torvy_cache_type()) {
        type = backfill.team_torvy_cache_type() == FULL ? LINKED_ITEMS
                                                        : backfill.team_torvy_cache_type();
      } else if (options.has_base_query()) {
        type = FENCE_ONLY;
      }
      team_torvys_[root.first] = type;
    }
    // A FENCE_ONLY TeamTorvy gets no query but is still reported as backfilled. If no query is
    // queued at all, the completion runs before Start returns.
    for (const auto& entry : team_torvys_) {
      VASKO_LOG_INFO("Backfill Team Torvy %s using cache type: %s", entry.first.c_str(),
                     CachedCorpusType_Name(entry.second).c_str());
      if (entry.second == LINKED_FOLDERS) {
        queue_.push_back(MakeQuery(MakeTeamTorvyFolderQuery(entry.first), false));
      } else if (entry.second == LINKED_ITEMS) {
        queue_.push_back(MakeQuery(MakeTeamTorvyQuery(entry.first), false));
      }
    }
    RunNextQuery();
  }

 private:
  void OnQueryFailed(const BackfillQuery& query, Status) override {
    if (query.request.team_torvy_ids_size() > 0) {
      team_torvys_.erase(query.request.team_torvy_ids(0));
    }
    RunNextQuery();
  }

  void Finish(Status status) override {
    BackfillResult result;
    result.corpus = kBackfillTeamTorvys;
    result.my_torvy_status = Status::GENERIC_ERROR;
    result.team_torvy_status = status;
    result.backfilled_team_torvys = team_torvys_;
    Complete(std::move(result));
  }

  std::map<std::string, CachedCorpusType> team_torvys_;
};

}  // namespace

// The folder limit is checked first. 1000 files and 1000 folders give LINKED_ITEMS, 1001 files and
// 1000 folders LINKED_FOLDERS, and 5 files with 1001 folders FENCE_ONLY.
CachedCorpusType TeamTorvyCacheType(int64_t recursive_file_count,
                                    int64_t recursive_folder_count) {
  if (recursive_folder_count > kTeamTorvyCountLimit) return FENCE_ONLY;
  if (recursive_file_count > kTeamTorvyCountLimit) return LINKED_FOLDERS;
  return LINKED_ITEMS;
}

void StartBackfill(const options::InitializeOptions& options, bool reset,
                   CloudStore* cloud_store, Executor* executor,
                   const torvy::ds::DataserviceRequestDescriptor& descriptor,
                   BackfillCompletion completion, const Clock* clock) {
  // Start calls shared_from_this, so the object has to be owned by a shared_ptr before it runs.
  auto backfill = std::make_shared<MyTorvyBackfill>(options, cloud_store, executor, descriptor,
                                                    std::move(completion), clock);
  backfill->Start(options, reset);
}

void StartTeamTorvyBackfill(const TeamTorvyRootCounts& roots,
                            const options::InitializeOptions& options,
                            CloudStore* cloud_store, Executor* executor,
                            const torvy::ds::DataserviceRequestDescriptor& descriptor,
                            BackfillCompletion completion, const Clock* clock) {
  auto backfill = std::make_shared<TeamTorvyBackfill>(options, cloud_store, executor,
                                                      descriptor, std::move(completion), clock);
  backfill->Start(roots, options);
}

BackfillResult CombineBackfillResults(std::vector<BackfillResult> results) {
  if (results.size() == 1) return std::move(results[0]);
  if (results.empty()) return BackfillResult();
  BackfillResult* mine = &results[0];
  BackfillResult* team = &results[1];
  if (mine->corpus == kBackfillTeamTorvys) std::swap(mine, team);
  // Each run left the other corpus at GENERIC_ERROR. After this exchange either result can be
  // returned alone and still tell how both runs went.
  mine->team_torvy_status = team->team_torvy_status;
  team->my_torvy_status = mine->my_torvy_status;
  const bool mine_ok = Succeeded(mine->my_torvy_status);
  const bool team_ok = Succeeded(team->team_torvy_status);
  if (!mine_ok && team_ok) {
    VASKO_LOG_ERROR("Error backfilling My Torvy: %s", vasko::Status_Name(mine->my_torvy_status).c_str());
    // The explicit move is needed: BackfillResult cannot be copied, and a dereferenced pointer is
    // not moved implicitly on return.
    return std::move(*team);
  }
  if (mine_ok && !team_ok) {
    VASKO_LOG_ERROR("Error backfilling Team Torvys: %s",
                    vasko::Status_Name(team->team_torvy_status).c_str());
    return std::move(*mine);
  }
  // Reached when both runs succeeded or both failed. The main corpus's changes and cached queries
  // come first, and its cache_type is the one kept.
  mine->corpus = kBackfillBoth;
  for (auto& change : team->changes) mine->changes.push_back(std::move(change));
  mine->ids.insert(team->ids.begin(), team->ids.end());
  for (auto& query : team->cached_queries) mine->cached_queries.push_back(std::move(query));
  mine->backfilled_team_torvys = std::move(team->backfilled_team_torvys);
  return std::move(*mine);
}

}  // namespace vasko
