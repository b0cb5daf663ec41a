// The answer of a change fetch: the poll summary handed back to whoever asked for the
// fetch, the aggregator that gathers the answers of a fetch and the further polls it asked
// for, and the fold that combines those answers into one.
//
// A fetch task may ask for further polls. The engine then runs one more fetch per further
// poll and answers the caller once, after all of them, with a combined status and summary.
// OnFetchTaskComplete is that completion step; the engine supplies how a further poll is run.
//
// Engine thread only: completions and the final callback run there, in any order.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_FETCH_COMPLETION_H_
#define FILESYNC_SYNC_CLIENT_SYNC_FETCH_COMPLETION_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "filesync/proto/enum_names.h"
#include "filesync/sync/client/sync/cloud_store.h"
#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

struct PollSummary {
  int32_t change_count = 0;         // summed when summaries combine
  int64_t largest_change_id = -1;   // the maximum survives when summaries combine
  std::unordered_set<std::string> ids;  // united when summaries combine
};

using PollCallback = std::function<void(Status, PollSummary)>;
using PollResult = std::pair<Status, PollSummary>;

// The summary of one fetch task's result: its change count, largest change id and ids.
PollSummary SummaryFromFetchResult(const CloudResult& result);

// Folds `results` in index order into one answer for `done`. Entries answering CANCELLED
// are skipped. Counts add up, the largest change id is the maximum (from 0), ids unite.
// The status is the last unavailability (offline, temporarily unavailable, download
// paused) when there was one, else the last other failure, else SUCCESS.
void CombinePollSummaries(std::vector<PollResult> results, const PollCallback& done);

// Gathers the answers of several fetches by index and hands them, in index order, to one
// final callback once every registered completion has reported and the final callback is
// set, whichever comes last. It fires once. Shared by its completions and freed with the
// last of them.
class FetchAggregator : public std::enable_shared_from_this<FetchAggregator> {
 public:
  using FinalCallback = std::function<void(std::vector<PollResult>)>;

  static std::shared_ptr<FetchAggregator> Create();

  // A completion for the next index. It reports once; a second call is dropped.
  PollCallback Register();
  void SetFinal(FinalCallback final);

  int32_t expected() const { return expected_; }
  int32_t completed() const { return completed_; }

 private:
  FetchAggregator() = default;
  void Report(size_t index, Status status, PollSummary summary);
  void Finish();

  int32_t expected_ = 0;
  int32_t completed_ = 0;
  std::vector<PollResult> results_;
  FinalCallback final_;
};

// Runs one further poll with `options` and answers `done` once.
using FurtherPollRunner =
    std::function<void(const torvy::ds::PollForChangesOptions& options, PollCallback done)>;

// The completion of every fetch task: without further polls, `done` gets the result's
// status and summary. Otherwise the result becomes entry 0 of an aggregator, each further
// poll runs through `run_poll` as the next entry, and `done` gets the combined answer.
void OnFetchTaskComplete(CloudResult result, const FurtherPollRunner& run_poll, PollCallback done);

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_FETCH_COMPLETION_H_
