/*
 * Runs one poll for changes over the main corpus and a set of TeamTorvys, in fixed steps that
 * share the cursors kept in one PollRun object. Local state gives the known change ids, the poll
 * hints narrow the corpora, and a one-result request per corpus reads its largest cloud id. Where
 * backfill is enabled, a corpus without a usable cursor or too far behind is reset or backfilled,
 * and those cursors jump forward before change logs are requested. The change logs then supply the
 * remaining changes, and the final step copies cursors, resets and backfilled data into the
 * caller's CloudResult. Each step relies on the state left by the ones before it, so their order
 * matters.
 */
#include "filesync/sync/client/sync/change_poll.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/sync/client/sync/sync_engine_delegate.h"
#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/runners.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/common/item_constants.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/base/client/common/item_matcher.h"
#include "filesync/base/client/common/item_util.h"
#include "filesync/base/client/base/executor_task.h"
#include "filesync/base/client/base/await_on_execution_context.h"
#include "filesync/sync/client/sync/backfill.h"
#include "filesync/sync/client/sync/local_store.h"
#include "filesync/sync/client/sync/status_checks.h"
#include "filesync/sync/client/sync/sync_engine_activity_tracker_impl.h"
#include "filesync/base/client/base/wait_in_task_context.h"

namespace vasko {
namespace {

using torvy::ds::Item;
using torvy::ds::ItemChange;
using torvy::ds::ListChangesRequest;
using torvy::ds::ListChangesResponse;
using ChangeList = CloudStore::ChangeList;

constexpr char kUnprintable[] = "<DebugString unimplemented>";
// The event kind under which the backfill span reaches field-event observers.
constexpr FieldEvent kBackfillFieldEvent = static_cast<FieldEvent>(27);

// Gives -1 when the property is absent or holds no integer, which later steps treat as having no
// usable cursor.
int64_t TeamTorvyChangeId(const Item& item) {
  const torvy::ds::LocalOnlyProperty* property =
      FindLocalProperty(kTeamTorvyChangeIdProperty, item);
  return property != nullptr && property->has_int_value() ? property->int_value() : -1;
}
// The flag counts as set in either form, a true boolean or the integer 1; an absent property means
// inactive.
bool IsActiveTeamTorvy(const Item& item) {
  const torvy::ds::LocalOnlyProperty* property =
      FindLocalProperty(kTeamTorvyActiveProperty, item);
  return property != nullptr && (property->bool_value() || property->int_value() == 1);
}

// The cursor pair of one corpus: local is how far this client has processed, cloud is what the
// probe found, and -1 means unknown. Two other local values carry orders: 0 on a TeamTorvy asks
// for a root backfill, and -2 on the main corpus asks for a fence reset before its full backfill.
struct ChangeIds {
  int64_t local = -1;
  int64_t cloud = -1;
};

// Where the started backfills report; resumes the waiting poll once, when all answered.
struct BackfillBatch {
  // Must be set before a backfill starts, because completions compare arrived with it.
  size_t expected = 0;
  size_t arrived = 0;
  std::vector<std::optional<BackfillResult>> results;
  std::function<void(Status)> waiter;

  // The callback holds a shared pointer to the batch, so an answer that comes after an interrupted
  // poll has returned still writes to live memory. The index fixes the slot, which keeps results
  // in start order whatever order they arrive in.
  BackfillCompletion CompletionFor(size_t index, const std::shared_ptr<BackfillBatch>& self) {
    return [self, index](BackfillResult result) {
      if (self->results.size() <= index) self->results.resize(index + 1);
      if (self->results[index].has_value()) return;  // a second answer of one backfill
      self->results[index] = std::move(result);
      ++self->arrived;
      if (self->arrived == self->expected && self->waiter) {
        // Moved out and cleared before the call, so the batch no longer holds the waiter while it
        // runs and cannot call it again.
        std::function<void(Status)> waiter = std::move(self->waiter);
        self->waiter = nullptr;
        waiter(Status::SUCCESS);
      }
    };
  }
};

// State of a single poll. The sets and maps only make sense for one pass through RunSteps, so an
// instance is not reusable. It keeps references into the request, which must outlive it.
class PollRun {
 public:
  // The options, environment and sync store pointers are dereferenced here without a check, so
  // they must be set. Members initialize in declaration order, so options_ and env_ have to stay
  // declared ahead of local_ and backfill_on_, which read them.
  PollRun(const ChangePollRequest& request, CloudResult* result, ExecutionContext* context,
          const Clock* clock)
      : request_(request),
        options_(*request.options),
        env_(*request.environment),
        result_(result),
        context_(context),
        clock_(clock),
        local_(env_.sync_store->local_store()),
        cloud_(request.cloud_store),
        backfill_on_(options_.backfill_options().backfill_enabled()) {
    my_.local = request.my_torvy_change_id;
  }

  ChangePollOutcome Run() {
    ChangePollOutcome outcome;
    outcome.status = RunSteps(&outcome);
    return outcome;
  }

 private:
  // Reports and logs but does not stop anything; the caller goes on and has to cope with the
  // broken expectation itself.
  void Assert(const TraceSite& site, const char* text) {
    if (env_.metrics != nullptr) env_.metrics->ReportAssertionFailure(site);
    VASKO_LOG_ERROR("Assertion failed: (%s)", text);
  }

  // Runs the steps in order and stops at the first failure. A failure before the change log step
  // returns without FillResult, so no cursors reach the result.
  Status RunSteps(ChangePollOutcome* outcome) {
    Status status = ListLocalTeamTorvys();
    if (status != Status::SUCCESS) return status;
    if (backfill_on_) {
      status = ReadRecentlyUsed();
      if (status != Status::SUCCESS) return status;
    }
    // Nothing to poll counts as success, and the result is left as the caller passed it.
    if (!ChooseCorpora()) return Status::SUCCESS;
    ChangeList probes;
    status = FetchCloudChangeIds(&probes);
    if (status != Status::SUCCESS) return status;
    // Comes before ApplyProbes because that step may end the poll on a failed probe, and the
    // activity tracker should hear of the probes either way.
    ReportLatestCloudChangeIds(probes);
    status = ApplyProbes(probes);
    if (status != Status::SUCCESS) return status;
    if (backfill_on_) {
      status = PerformBackfill(outcome);
      if (status != Status::SUCCESS) return status;
      status = GetPinnedItems();
      if (status != Status::SUCCESS) return status;
      status = BackfillTeamTorvyRoots();
      if (status != Status::SUCCESS) return status;
    }
    status = MaybeFetchChangeLog(outcome);
    // Other failures of the change log step still fill the result, since backfilled data and the
    // cursors of corpora that did succeed remain valid. Only an interruption skips it.
    if (status == Status::INTERRUPTED) return status;
    FillResult();
    return status;
  }

  // Step A.
  Status ListLocalTeamTorvys() {
    std::unique_ptr<torvy::ds::ItemQueryResponse> response;
    const Status status = AwaitOnExecutionContext(local_, &LocalStore::ListTeamTorvys,
                                                  context_, &response,
                                                  torvy::ds::TeamTorvyQueryRequest());
    if (!Succeeded(status)) return status;
    for (const Item& item : response->item()) {
      // Ids that IsLocalId accepts stay out of the poll set, so no cloud request is built for
      // them.
      if (IsLocalId(item.id())) continue;
      // The activity filter applies only with backfill on; without it, inactive TeamTorvys are
      // polled like the others.
      if (backfill_on_ && !IsActiveTeamTorvy(item)) continue;
      team_torvys_.insert(item.id());
      info_[item.id()] = {item.recursive_file_count(), item.recursive_folder_count()};
      change_ids_[item.id()].local = TeamTorvyChangeId(item);
    }
    return Status::SUCCESS;
  }

  // Step B.
  Status ReadRecentlyUsed() {
    std::vector<TeamTorvyRecencyEntry> entries;
    Status status =
        AwaitOnExecutionContext(local_, &LocalStore::ListTeamTorvyIdsByMostRecentlyUsed,
                                context_, &entries,
                                static_cast<int32_t>(options_.recent_team_torvy_count()));
    if (!Succeeded(status)) return status;
    for (const TeamTorvyRecencyEntry& entry : entries) {
      OwnedItem item;
      status = AwaitOnExecutionContext(env_.sync_store, &SyncLocalStore::GetItemByStableId,
                                       context_, &item, entry.stable_id);
      if (!Succeeded(status)) return status;
      // The lookup can succeed without finding an item, hence the null test before the id is read.
      if (item == nullptr || IsLocalId(item->id())) continue;
      // An entry not marked active joins the poll set here. If it has no change_ids_ entry yet,
      // ChooseCorpora reads its cursor as -1 and keeps it, and PerformBackfill later picks it as a
      // root.
      if (!entry.active) team_torvys_.insert(item->id());
      // emplace leaves counts already recorded by ListLocalTeamTorvys untouched.
      info_.emplace(item->id(),
                    std::make_pair(item->recursive_file_count(), item->recursive_folder_count()));
      recently_used_.push_back(entry);
      recently_used_ids_[entry.stable_id] = item->id();
    }
    return Status::SUCCESS;
  }

  // Step C; false when there is nothing to poll.
  bool ChooseCorpora() {
    const auto& hints = *request_.poll_requests;
    // One hint without a change id is enough to poll all corpora. An empty hint list does not
    // count as such: it leaves the main corpus out and keeps only TeamTorvys without a positive
    // cursor.
    const bool everything = std::any_of(hints.begin(), hints.end(), [](const auto& hint) {
      return !hint.has_change_id();
    });
    if (everything) {
      poll_my_torvy_ = true;
    } else {
      std::set<std::string> marked;
      for (const torvy::ds::PollForChangesOptions& hint : hints) {
        if (!hint.has_team_torvy_id()) {
          // A hint matters only if it is ahead of the local cursor. With a local id of 100, a hint
          // of 120 triggers a poll and a hint of 100 does not. A cursor of 0 or less is polled on
          // any hint.
          if (my_.local <= 0 || my_.local < hint.change_id()) poll_my_torvy_ = true;
          continue;
        }
        auto entry = change_ids_.find(hint.team_torvy_id());
        if (entry == change_ids_.end() || entry->second.local <= 0 ||
            entry->second.local < hint.change_id()) {
          marked.insert(hint.team_torvy_id());
        }
      }
      // Hints only narrow the set: a marked id that is not in team_torvys_ is not added.
      // TeamTorvys with no positive cursor stay even unmarked, because they still need their first
      // backfill. The pruned ones keep their change_ids_ entry, so their cursor is still reported
      // at the end.
      for (auto it = team_torvys_.begin(); it != team_torvys_.end();) {
        auto entry = change_ids_.find(*it);
        const int64_t local = entry != change_ids_.end() ? entry->second.local : -1;
        if (marked.count(*it) == 0 && local > 0) {
          it = team_torvys_.erase(it);
        } else {
          ++it;
        }
      }
    }
    return poll_my_torvy_ || !team_torvys_.empty();
  }

  ListChangesRequest BaseRequest() const {
    ListChangesRequest request;
    *request.mutable_request_descriptor() = *request_.descriptor;
    return request;
  }

  // Step D.
  Status FetchCloudChangeIds(ChangeList* responses) {
    // Asks each chosen corpus for a single change starting at id 1. The change itself is not used;
    // only the status and largest_change_id of the answer are read.
    static const TraceSite& kSite = VASKO_TRACE_SITE("FetchCloudChangeIds");
    std::vector<ListChangesRequest> requests;
    // The main corpus has to be the first request, because CorpusOf takes index 0 for it whenever
    // it is polled.
    if (poll_my_torvy_) {
      ListChangesRequest request = BaseRequest();
      request.set_start_change_id(1);
      request.set_max_results(1);
      requests.push_back(request);
    }
    for (const std::string& id : team_torvys_) {
      ListChangesRequest request = BaseRequest();
      request.set_start_change_id(1);
      request.set_max_results(1);
      request.set_team_torvy_id(id);
      // Recorded before the push, while requests.size() is still the index this request will get.
      // With the main corpus polled, the first TeamTorvy gets index 1, otherwise 0.
      response_team_torvys_[requests.size()] = id;
      requests.push_back(request);
    }
    std::shared_ptr<TraceSpan> event =
        StartTraceEvent(env_.tracer, kSite, "Get cloud store change IDs", {});
    const Status status = AwaitOnExecutionContext(cloud_, &CloudStore::ListChanges, context_,
                                                  responses, requests);
    TraceSpan::End(event);
    if (!Succeeded(status)) return status;
    // A wrong count is reported but tolerated; the later loops skip indexes that match no corpus.
    if (responses->size() != team_torvys_.size() + (poll_my_torvy_ ? 1 : 0)) {
      Assert(kSite,
             "responses.size() == tt_ids->size() + (should_poll_my_torvy ? 1 : 0)");
    }
    return Status::SUCCESS;
  }

  // The TeamTorvy of response `index`, or null for the main corpus's; `known` is false
  // for an index with no corpus.
  const std::string* CorpusOf(size_t index, bool* known) const {
    *known = true;
    // Null with known still true means the main corpus, so callers must test known before they
    // interpret the pointer.
    if (poll_my_torvy_ && index == 0) return nullptr;
    auto found = response_team_torvys_.find(index);
    if (found == response_team_torvys_.end()) {
      *known = false;
      return nullptr;
    }
    return &found->second;
  }

  // Step E.
  void ReportLatestCloudChangeIds(const ChangeList& responses) {
    static const TraceSite& kSite = VASKO_TRACE_SITE("WillProcessCloudChanges");
    std::unordered_map<std::string, int64_t> latest;
    for (size_t i = 0; i < responses.size(); ++i) {
      bool known = false;
      const std::string* team_torvy = CorpusOf(i, &known);
      if (!known) {
        Assert(kSite, "it != response_idx_to_tt_id.end()");
        continue;
      }
      const ListChangesResponse* response = responses[i].get();
      // A failed or absent answer is published as -1 rather than left out, so the tracker gets an
      // entry for each corpus that was answered.
      const int64_t value = response != nullptr && response->status() == Status::SUCCESS
                                ? response->largest_change_id()
                                : -1;
      latest[team_torvy != nullptr ? *team_torvy : std::string(kMainCorpusKey)] = value;
    }
    if (env_.activity_tracker != nullptr) {
      env_.activity_tracker->UpdateLatestCloudChangeIds(latest, context_);
    }
  }

  // Removes the TeamTorvy from polling, from the reported cursors and from the backfill
  // candidates. response_team_torvys_ is left alone on purpose of the loop in ApplyProbes, which
  // still resolves later indexes through it.
  void DropTeamTorvy(const std::string& id) {
    team_torvys_.erase(id);
    change_ids_.erase(id);
    recently_used_.erase(std::remove_if(recently_used_.begin(), recently_used_.end(),
                                        [&](const TeamTorvyRecencyEntry& entry) {
                                          return recently_used_ids_[entry.stable_id] == id;
                                        }),
                         recently_used_.end());
  }

  // Step F.
  Status ApplyProbes(const ChangeList& responses) {
    for (size_t i = 0; i < responses.size(); ++i) {
      bool known = false;
      const std::string* team_torvy = CorpusOf(i, &known);
      if (!known) continue;
      const ListChangesResponse* response = responses[i].get();
      const Status status = response != nullptr ? response->status() : Status::GENERIC_ERROR;
      if (status == Status::SUCCESS) {
        // For a TeamTorvy known only from the recently used list, this lookup creates the entry,
        // with local at -1.
        ChangeIds& entry = team_torvy == nullptr ? my_ : change_ids_[*team_torvy];
        if (response->largest_change_id() < entry.local) {
          VASKO_LOG_ERROR(
              "Largest cloud change id is less than the local change id - LocalID: %lld, "
              "CloudID: %lld",
              static_cast<long long>(entry.local),
              static_cast<long long>(response->largest_change_id()));
        }
        // Clamped so that cloud minus local is not negative for a probed corpus. A local id of 90
        // and a reported 80 give a cloud value of 90, which reads as nothing new.
        entry.cloud = std::max(response->largest_change_id(), entry.local);
        continue;
      }
      VASKO_LOG_ERROR("Can't get largest change id: %s", vasko::Status_Name(status).c_str());
      // A failed main corpus ends the poll, and so does a passing outage on a TeamTorvy, since a
      // later poll may succeed. Any other TeamTorvy failure costs only that TeamTorvy its place in
      // this poll.
      if (team_torvy == nullptr || IsPassingUnavailability(status)) return status;
      const std::string id = *team_torvy;
      if (status == Status::UNAVAILABLE_RESOURCE) {
        VASKO_LOG_INFO("Ignoring changelog 404 for team torvy %s", id.c_str());
      } else {
        VASKO_LOG_ERROR("Can't get changelog for team torvy %s. Skipping sync!", id.c_str());
      }
      DropTeamTorvy(id);
    }
    return Status::SUCCESS;
  }

  // True without a positive cursor, or with a gap above the limit. With a limit of 1000, local 500
  // and cloud 1600 need a backfill, while cloud 1500 is still covered by the change log.
  bool MyTorvyNeedsFullBackfill() const {
    return my_.local <= 0 || my_.cloud - my_.local > options_.max_change_id_gap();
  }

  // Step G.1: the fence reset of a main corpus that is reset or too far behind.
  Status ResetMainCorpus() {
    // The store is reset and marked FENCE_ONLY before observers are told, and a failure of either
    // call returns before the notice goes out.
    Status status = AwaitOnExecutionContext(local_, &LocalStore::ResetFence, context_,
                                            kNoOutSlot);
    if (status != Status::SUCCESS) return status;
    status = AwaitOnExecutionContext(local_, &LocalStore::SetCacheType, context_, kNoOutSlot,
                                     FENCE_ONLY);
    if (status != Status::SUCCESS) return status;
    // The observers hear of the reset from outside the context.
    SyncEngineDelegate* listener = env_.listener;
    Executor* executor = env_.executor;
    return AwaitStatus(context_, [listener, executor](std::function<void(Status)> done) {
      executor->Post(0, [listener, done] {
        if (listener != nullptr) {
          ListChangesResponse notice;
          notice.set_status(Status::SUCCESS);
          notice.set_notification_kind(ListChangesResponse::RESET);
          listener->NotifyChangeObservers(notice);
        }
        // Called even without a listener; the poll waits on it and would not resume otherwise.
        done(Status::SUCCESS);
      });
    });
  }

  // Steps G.1 to G.4.
  Status PerformBackfill(ChangePollOutcome* outcome) {
    // Taken once, before the cursors move below, so that starting the backfill and handling its
    // result use the same decision.
    const bool full = MyTorvyNeedsFullBackfill();
    // Narrower than the full backfill test: a main corpus at 0 or -1 is backfilled without a fence
    // reset, whereas -2 or an overly large gap resets it first.
    if (my_.local == -2 ||
        (my_.local > 0 && my_.cloud - my_.local > options_.max_change_id_gap())) {
      const Status status = ResetMainCorpus();
      if (status != Status::SUCCESS) return status;
      main_corpus_reset_ = true;
    }
    // Roots to backfill, with the file and folder counts from info_, or zeros where none are
    // known.
    TeamTorvyRootCounts roots;
    auto add_root = [&](const std::string& id) {
      auto found = info_.find(id);
      roots[id] = found != info_.end() ? found->second : std::make_pair<int64_t, int64_t>(0, 0);
    };
    // A TeamTorvy at 0 is backfilled directly. One that is too far behind is marked for reset, and
    // is backfilled only if the recently used list below also names it. Entries left unprobed have
    // cloud at -1, so their gap is negative and does not mark them.
    for (const auto& entry : change_ids_) {
      if (entry.second.local == 0) {
        add_root(entry.first);
      } else if (entry.second.local > 0 &&
                 entry.second.cloud - entry.second.local >
                     options_.max_team_torvy_change_id_gap()) {
        team_torvys_to_reset_.insert(entry.first);
      }
    }
    for (const TeamTorvyRecencyEntry& entry : recently_used_) {
      const std::string& id = recently_used_ids_[entry.stable_id];
      auto ids = change_ids_.find(id);
      // Recently used TeamTorvys are backfilled again after a main corpus reset, after their own
      // reset, or when they are not active. An id already added is just written again with the
      // same counts.
      if (main_corpus_reset_ || team_torvys_to_reset_.count(id) != 0 || !entry.active ||
          (ids != change_ids_.end() && ids->second.local == 0)) {
        add_root(id);
      }
    }
    // Marked failed until the main corpus's backfill succeeds; ends with this step.
    std::shared_ptr<TraceSpan> span;
    if (env_.tracer != nullptr) {
      span = env_.tracer->StartFieldEventSpan(VASKO_TRACE_SITE("PerformBackfill"),
                                              "PerformBackfill",
                                              kBackfillFieldEvent, {});
      TraceSpan::SetFailed(span, true);
    }
    VASKO_LOG(my_.local != my_.cloud ? kLogInfo : kLogDebug,
              "%serforming backfill for My Torvy. Local change %lld. Cloud change %lld",
              full ? "P" : "Not p", static_cast<long long>(my_.local),
              static_cast<long long>(my_.cloud));

    auto batch = std::make_shared<BackfillBatch>();
    batch->expected = (full ? 1 : 0) + (roots.empty() ? 0 : 1);
    // No backfill started leaves combined_ empty, which GetPinnedItems and FillResult both check
    // for.
    if (batch->expected == 0) return Status::SUCCESS;
    size_t next = 0;
    if (full) {
      // The main corpus goes first and so takes slot 0; with only roots to fetch, they take slot 0
      // instead.
      StartBackfill(options_, my_.local == -2, cloud_, env_.executor, *request_.descriptor,
                    batch->CompletionFor(next++, batch), clock_);
    }
    if (!roots.empty()) {
      StartTeamTorvyBackfill(roots, options_, cloud_, env_.executor, *request_.descriptor,
                             batch->CompletionFor(next++, batch), clock_);
    }
    if (env_.activity_tracker != nullptr) env_.activity_tracker->SetFetchingFlag(true);
    const Status status = AwaitStatus(context_, [batch](std::function<void(Status)> done) {
      // The backfills may all have answered before the wait begins. No completion would then be
      // left to call the waiter, so the wait ends at once.
      if (batch->arrived == batch->expected) {
        done(Status::SUCCESS);
        return;
      }
      batch->waiter = std::move(done);
    });
    // Cleared whatever ended the wait: an interrupted poll must not leave the engine
    // reporting a fetch that nobody runs any more.
    if (env_.activity_tracker != nullptr) env_.activity_tracker->SetFetchingFlag(false);
    if (status != Status::SUCCESS) return status;
    outcome->backfilled = true;
    std::vector<BackfillResult> results;
    for (auto& slot : batch->results) {
      if (slot.has_value()) results.push_back(std::move(*slot));
    }
    combined_ = CombineBackfillResults(std::move(results));
    if (full) {
      my_backfill_status_ = combined_->my_torvy_status;
      const Status mine = combined_->my_torvy_status;
      // After a passing outage the cursor stays put. It is then still at 0 or less or beyond the
      // gap limit, which keeps MaybeFetchChangeLog from reading the main change log.
      if (IsPassingUnavailability(mine)) {
        main_corpus_reset_ = false;
      } else {
        // The backfill stands for everything up to the probed id, so the change log continues from
        // there. Other failures also move the cursor, but they mark the corpus as reset, and with
        // local equal to cloud no change log is requested for it.
        my_.local = my_.cloud;
        if (!Succeeded(mine)) main_corpus_reset_ = true;
        if (mine == Status::SUCCESS) TraceSpan::SetFailed(span, false);
      }
    }
    for (const auto& root : roots) {
      if (combined_->backfilled_team_torvys.count(root.first) != 0) {
        auto entry = change_ids_.find(root.first);
        if (entry == change_ids_.end()) {
          VASKO_LOG_ERROR(
              "Can't find team torvy ID in largest change ID map for successfully backfilled "
              "team torvy.");
        } else {
          entry->second.local = entry->second.cloud;
          // local now equals cloud, so the ordinary comparison would skip this TeamTorvy. The set
          // makes MaybeFetchChangeLog ask anyway, picking up changes that arrived after the probe.
          backfilled_in_poll_.insert(root.first);
        }
      } else {
        // Its change log is not read in this poll; the other corpora's still are.
        change_ids_.erase(root.first);
        team_torvys_.erase(root.first);
      }
    }
    VASKO_LOG_INFO("Backfill complete for My Torvy; type=%s; Team torvy count: %u",
                   combined_->has_cache_type
                       ? CachedCorpusType_Name(combined_->cache_type.value()).c_str()
                       : "",
                   static_cast<unsigned>(combined_->backfilled_team_torvys.size()));
    return Status::SUCCESS;
  }

  // Sends all ids in one request and appends the returned items as changes. On failure nothing is
  // appended and the status goes to the caller.
  Status QueryByIds(const std::vector<std::string>& ids) {
    torvy::ds::FindByIdsRequest request;
    *request.mutable_request_descriptor() = *request_.descriptor;
    for (const std::string& id : ids) request.add_id(id);
    std::unique_ptr<torvy::ds::ItemQueryResponse> response;
    const Status status =
        AwaitOnExecutionContext(cloud_, &CloudStore::QueryByIds, context_, &response, request);
    if (Succeeded(status)) {
      for (Item& item : *response->mutable_item()) {
        result_->changes.push_back(std::make_unique<ItemChange>(ItemChangeFromItem(&item)));
      }
    }
    return status;
  }

  // Step H.1.
  Status GetPinnedItems() {
    std::set<std::string> missing;
    const Status status = AwaitOnExecutionContext(local_, &LocalStore::GetMissingPinnedItemIds,
                                                  context_, &missing);
    if (status == Status::INTERRUPTED) return status;
    if (status != Status::SUCCESS) return Status::SUCCESS;
    std::vector<std::string> ids;
    for (const std::string& id : missing) {
      // Items the backfill already brought are left out, so they are not fetched twice.
      if (!combined_.has_value() || combined_->ids.count(id) == 0) ids.push_back(id);
    }
    if (ids.empty()) return Status::SUCCESS;
    VASKO_LOG_INFO("Got %zu total (%d after backfill) orphan local properties.", missing.size(),
                   static_cast<int>(ids.size()));
    return QueryByIds(ids) == Status::INTERRUPTED ? Status::INTERRUPTED : Status::SUCCESS;
  }

  // Steps H.2 and H.3.
  Status BackfillTeamTorvyRoots() {
    static const TraceSite& kSite = VASKO_TRACE_SITE("BackfillTeamTorvyRoots");
    int32_t cache_state = 0;
    Status status = AwaitOnExecutionContext(local_, &LocalStore::GetTeamTorvyCacheState,
                                            context_, &cache_state);
    if (status != Status::SUCCESS) return status;
    // The list is fetched again if the main corpus was reset, even when the cache state alone
    // would allow skipping it.
    if (!main_corpus_reset_ && cache_state == 1) return Status::SUCCESS;
    std::unique_ptr<ExponentialBackoff> backoff =
        ExponentialBackoff::FromOptions(options_.retry_backoff(), env_.executor, clock_);
    // Only passing outages are retried, with a backoff wait between attempts. Were the limit 3,
    // there would be three calls and two waits, and the third failure would be returned and end
    // the poll.
    for (int32_t attempt = 1;; ++attempt) {
      std::unique_ptr<torvy::ds::ItemQueryResponse> response;
      status = AwaitOnExecutionContext(cloud_, &CloudStore::ListTeamTorvys, context_, &response,
                                       torvy::ds::TeamTorvyQueryRequest());
      if (Succeeded(status)) {
        for (Item& item : *response->mutable_item()) {
          result_->changes.push_back(std::make_unique<ItemChange>(ItemChangeFromItem(&item)));
        }
        team_torvy_roots_refreshed_ = true;
        return Status::SUCCESS;
      }
      if (!IsPassingUnavailability(status)) return status;
      if (attempt >= kTeamTorvyListAttempts) {
        VASKO_LOG_INFO("Exeeding max retries. Status is: %s", vasko::Status_Name(status).c_str());
        return status;
      }
      backoff->NextDelay();
      const Status waited = WaitInTaskContext(backoff.get(), kSite, context_);
      if (waited != Status::SUCCESS) return waited;
    }
  }

  // Step I.
  Status MaybeFetchChangeLog(ChangePollOutcome* outcome) {
    static const TraceSite& kSite = VASKO_TRACE_SITE("MaybeFetchChangeLog");
    ListChangesRequest base = BaseRequest();
    base.set_max_results(options_.has_field_63()
                             ? static_cast<int32_t>(options_.field_63())
                             : std::numeric_limits<int32_t>::max());
    for (int32_t field : options_.default_fields()) {
      base.add_requested_fields(static_cast<torvy::ds::ItemField>(field));
    }
    std::vector<ListChangesRequest> requests;
    std::vector<const std::string*> corpora;  // null: the main corpus
    const bool my_backfilled = my_backfill_status_ == Status::SUCCESS;
    // A main corpus backfilled successfully in this poll is asked even though local equals cloud,
    // to catch changes newer than the probe. With backfill on, the cursor must also be positive
    // and within the gap limit; with it off, the log is read whatever the gap.
    if ((my_.local < my_.cloud || my_backfilled) &&
        (!backfill_on_ ||
         (my_.local > 0 && my_.cloud - my_.local <= options_.max_change_id_gap()))) {
      ListChangesRequest request = base;
      // The start id is inclusive, so a cursor of 40 asks from 41.
      request.set_start_change_id(my_.local + 1);
      requests.push_back(request);
      corpora.push_back(nullptr);
    }
    for (const std::string& id : team_torvys_) {
      auto entry = change_ids_.find(id);
      // Steps that drop a TeamTorvy have to remove it from team_torvys_ and change_ids_ together,
      // or the poll ends here with an assertion error.
      if (entry == change_ids_.end()) {
        Assert(kSite, "false");
        return Status::FETCH_TASK_ASSERTION_ERROR;
      }
      const ChangeIds& ids = entry->second;
      if ((backfilled_in_poll_.count(id) != 0 || ids.local < ids.cloud) &&
          (!backfill_on_ ||
           (ids.local > 0 && ids.cloud - ids.local <= options_.max_team_torvy_change_id_gap()))) {
        ListChangesRequest request = base;
        request.set_team_torvy_id(id);
        request.set_start_change_id(ids.local + 1);
        requests.push_back(request);
        // Points into team_torvys_, so that set must not lose elements until ProcessChangeLogs
        // returns.
        corpora.push_back(&id);
      }
    }
    if (requests.empty()) return Status::SUCCESS;
    // Held until the change logs are processed.
    const std::shared_ptr<TraceSpan> span = StartTraceEvent(
        env_.tracer, kSite, "Download & Process Changelog",
        {{"my_torvy_change_id", std::to_string(my_.local + 1)}});
    ChangeList changelogs;
    Status status = AwaitOnExecutionContext(cloud_, &CloudStore::ListChanges, context_,
                                            &changelogs, requests);
    if (!Succeeded(status)) return status;
    if (changelogs.size() != requests.size()) {
      Assert(kSite, "changelogs.size() == requests.size()");
    }
    return ProcessChangeLogs(&changelogs, corpora, outcome);
  }

  // Handles each corpus on its own: a failed one is skipped with its cursor unchanged, while the
  // others still deliver changes and advance.
  Status ProcessChangeLogs(ChangeList* changelogs, const std::vector<const std::string*>& corpora,
                           ChangePollOutcome* outcome) {
    static const TraceSite& kSite = VASKO_TRACE_SITE("ProcessChangeLog");
    std::unique_ptr<ItemMatcher> matcher;
    if (options_.has_base_query()) {
      // A filter the matcher cannot evaluate filters nothing.
      CreateItemMatcher(options_.base_query(), nullptr, &matcher);
    }
    Status remembered = Status::SUCCESS;
    Status last_failed = Status::SUCCESS;
    // The smaller count guards both lookups when the number of answers differs from the number of
    // requests.
    const size_t count = std::min(changelogs->size(), corpora.size());
    for (size_t i = 0; i < count; ++i) {
      ListChangesResponse* response = (*changelogs)[i].get();
      const std::string* team_torvy = corpora[i];
      const char* corpus = team_torvy != nullptr ? team_torvy->c_str() : "My Torvy";
      const Status status = response != nullptr ? response->status() : Status::GENERIC_ERROR;
      if (status != Status::SUCCESS) {
        VASKO_LOG_INFO("Error getting change log for [%s]: %s", corpus,
                       vasko::Status_Name(status).c_str());
        if (IsPassingUnavailability(status)) remembered = status;
        last_failed = status;
        continue;
      }
      VASKO_LOG_DEBUG("Change log fetched %s ", kUnprintable);
      const int32_t held = response->changes_size();
      int64_t largest_in_page = -1;
      for (ItemChange& change : *response->mutable_changes()) {
        // Taken before any filtering, so a dropped change still counts towards the cursor and is
        // not fetched again.
        largest_in_page = std::max(largest_in_page, change.change_id());
        bool keep;
        // A change without an item has nothing to check or match, so it is passed on.
        if (!change.has_item()) {
          keep = true;
        } else if (change.item().title().empty()) {
          VASKO_LOG_ERROR("Item from change log is missing title: %s", kUnprintable);
          keep = false;
        } else if (change.item().id().empty()) {
          VASKO_LOG_ERROR("Item from change log is missing id: %s", kUnprintable);
          if (env_.metrics != nullptr) env_.metrics->ReportAssertionFailure(kSite);
          VASKO_LOG_ERROR("Assertion failed: (false)");
          keep = false;
        } else {
          // A change that names a TeamTorvy but no item id bypasses the query filter.
          keep = matcher == nullptr || matcher->Matches(change.item()) ||
                 (change.has_team_torvy_id() && !change.has_item_id());
        }
        if (keep) result_->changes.push_back(std::make_unique<ItemChange>(std::move(change)));
      }
      int64_t new_change_id;
      // A page holding as many changes as were asked for may not be the last. With a page limit of
      // 50, changes 101 to 150 and a reported largest id of 400, the cursor moves to 150 and a
      // follow-up poll is requested; taking 400 would skip 151 onwards.
      if (options_.has_field_63() && held >= options_.field_63() && held > 0) {
        // A full page moves its own corpus's cursor to the largest id on that page: change
        // ids count per corpus, so the largest id collected over every corpus so far would
        // skip a TeamTorvy's changes that are not read yet.
        new_change_id = largest_in_page;
        torvy::ds::PollForChangesOptions follow_up;
        follow_up.set_change_id(kFollowUpChangeId);
        if (team_torvy != nullptr) follow_up.set_team_torvy_id(*team_torvy);
        outcome->follow_up_polls.push_back(follow_up);
      } else {
        new_change_id = response->largest_change_id();
      }
      ChangeIds& entry = team_torvy == nullptr ? my_ : change_ids_[*team_torvy];
      if (new_change_id < entry.local) {
        VASKO_LOG_ERROR(
            "Change log for %s has wrong changeID - Latest processed local change ID: %lld - "
            "ChangeLogID: %lld",
            corpus, static_cast<long long>(entry.local), static_cast<long long>(new_change_id));
      }
      // The cursor does not move backwards, even when the cloud reports a smaller id.
      entry.local = std::max(entry.local, new_change_id);
      if (env_.metrics != nullptr) env_.metrics->ReportChangeLogSize(held);
    }
    // A passing outage takes precedence over other failures, even one that came later in the loop.
    if (remembered != Status::SUCCESS) return remembered;
    return last_failed;
  }

  // Step J.
  void FillResult() {
    if (combined_.has_value() &&
        (combined_->has_cache_type || !combined_->backfilled_team_torvys.empty())) {
      result_->cache_type = combined_->cache_type;
      for (const auto& entry : combined_->backfilled_team_torvys) {
        result_->backfilled_team_torvys[entry.first] = entry.second;
      }
      for (BackfillQuery& query : combined_->cached_queries) {
        result_->backfill_queries.push_back(std::move(query));
      }
      // Walks backwards while pushing to the front, which keeps the backfill's own order and puts
      // it ahead of newer changes. Backfilled a, b before a logged x ends as a, b, x.
      for (auto it = combined_->changes.rbegin(); it != combined_->changes.rend(); ++it) {
        result_->changes.push_front(std::move(*it));
      }
      combined_->changes.clear();
    }
    result_->main_corpus_reset = main_corpus_reset_;
    result_->team_torvy_roots_refreshed = team_torvy_roots_refreshed_;
    // A main corpus reset replaces the individual ones, so the list is emptied before it is
    // copied.
    if (main_corpus_reset_) team_torvys_to_reset_.clear();
    result_->team_torvys_to_reset.insert(team_torvys_to_reset_.begin(),
                                         team_torvys_to_reset_.end());
    result_->largest_change_id = my_.local;
    // Includes TeamTorvys that were not polled, with their old cursor. Those dropped after a
    // failed probe or backfill are absent.
    for (const auto& entry : change_ids_) {
      result_->team_torvy_change_ids[entry.first] = entry.second.local;
    }
    // Counted last, so that the backfilled changes added above are included.
    result_->change_count = static_cast<int32_t>(result_->changes.size());
  }

  const ChangePollRequest& request_;
  const options::InitializeOptions& options_;
  const TaskEnvironment& env_;
  CloudResult* const result_;
  ExecutionContext* const context_;
  const Clock* const clock_;
  LocalStore* const local_;
  CloudStore* const cloud_;
  const bool backfill_on_;

  ChangeIds my_;
  // TeamTorvys still taking part in this poll; it shrinks as hints, failed probes and failed
  // backfills rule some out.
  std::set<std::string> team_torvys_;
  // File count and folder count by TeamTorvy id, used as input for the root backfill.
  std::map<std::string, std::pair<int64_t, int64_t>> info_;
  std::map<std::string, ChangeIds> change_ids_;
  std::vector<TeamTorvyRecencyEntry> recently_used_;
  // Maps a stable id to the item id, because recency entries carry the former and the other
  // collections use the latter.
  std::map<int64_t, std::string> recently_used_ids_;
  std::map<size_t, std::string> response_team_torvys_;
  bool poll_my_torvy_ = false;
  bool main_corpus_reset_ = false;
  bool team_torvy_roots_refreshed_ = false;
  std::set<std::string> team_torvys_to_reset_;
  std::set<std::string> backfilled_in_poll_;
  std::optional<BackfillResult> combined_;
  // Starts as an error so that a poll without a main corpus backfill is not taken for a successful
  // one.
  Status my_backfill_status_ = Status::GENERIC_ERROR;
};

}  // namespace

ChangePollOutcome ChangePoll::Poll(const ChangePollRequest& request, CloudResult* result,
                                   ExecutionContext* context) {
  // Each call gets a fresh PollRun, so nothing collected in one poll carries over to the next.
  return PollRun(request, result, context, clock_).Run();
}

}  // namespace vasko
