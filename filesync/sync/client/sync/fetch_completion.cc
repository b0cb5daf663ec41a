/*
 * Turns the result of a fetch into one call of the poll callback. When the result asks for further
 * polls, an aggregator gives each answer a numbered slot, and once all have reported the slots are
 * folded into one summary and one status.
 */
#include "filesync/sync/client/sync/fetch_completion.h"

#include <algorithm>

namespace vasko {
namespace {

// These statuses take precedence over other failures in CombinePollSummaries.
bool IsUnavailability(Status status) {
  return status == Status::UNAVAILABLE_WHILE_OFFLINE ||
         status == Status::TEMPORARILY_UNAVAILABLE || status == Status::DOWNLOAD_PAUSED;
}

}  // namespace

PollSummary SummaryFromFetchResult(const CloudResult& result) {
  PollSummary summary;
  summary.change_count = result.change_count;
  summary.largest_change_id = result.largest_change_id;
  summary.ids.insert(result.ids.begin(), result.ids.end());
  return summary;
}

void CombinePollSummaries(std::vector<PollResult> results, const PollCallback& done) {
  PollSummary combined;
  combined.largest_change_id = 0;
  bool failed = false;
  bool unavailable = false;
  Status last_failure = Status::SUCCESS;
  Status last_unavailability = Status::SUCCESS;
  for (PollResult& entry : results) {
    const Status status = entry.first;
    // A cancelled poll adds neither changes nor a failure, so if all were cancelled the status is
    // SUCCESS. Other failed polls still contribute their changes.
    if (status == Status::CANCELLED) continue;
    PollSummary& summary = entry.second;
    combined.change_count += summary.change_count;
    combined.largest_change_id = std::max(combined.largest_change_id, summary.largest_change_id);
    combined.ids.merge(summary.ids);
    if (status != Status::SUCCESS) {
      failed = true;
      last_failure = status;
    }
    if (IsUnavailability(status)) {
      unavailable = true;
      last_unavailability = status;
    }
  }
  // Within each group the last slot wins, but unavailability beats a later failure of another
  // kind: DOWNLOAD_PAUSED in slot 1 prevails over an ordinary failure in slot 2.
  const Status status =
      unavailable ? last_unavailability : (failed ? last_failure : Status::SUCCESS);
  done(status, std::move(combined));
}

std::shared_ptr<FetchAggregator> FetchAggregator::Create() {
  return std::shared_ptr<FetchAggregator>(new FetchAggregator());
}

PollCallback FetchAggregator::Register() {
  const size_t index = static_cast<size_t>(expected_);
  ++expected_;
  std::shared_ptr<FetchAggregator> self = shared_from_this();
  // A repeated call must not count twice, or `completed_` could reach `expected_` while another
  // poll is still running.
  auto reported = std::make_shared<bool>(false);
  return [self, index, reported](Status status, PollSummary summary) {
    if (*reported) return;
    *reported = true;
    self->Report(index, status, std::move(summary));
  };
}

void FetchAggregator::Report(size_t index, Status status, PollSummary summary) {
  ++completed_;
  // Answers may come in any order: if slot 2 reports first, the vector grows to three and slots 0
  // and 1 wait.
  if (results_.size() < index + 1) results_.resize(index + 1);
  results_[index] = PollResult(status, std::move(summary));
  Finish();
}

void FetchAggregator::SetFinal(FinalCallback final) {
  final_ = std::move(final);
  if (results_.size() < static_cast<size_t>(expected_)) results_.resize(expected_);
  Finish();
}

// Called after every report and from SetFinal, so whichever comes last triggers the end. The
// callback is moved out before it runs, so it cannot run twice.
void FetchAggregator::Finish() {
  if (completed_ != expected_ || !final_) return;
  std::vector<PollResult> results = std::move(results_);
  results_.clear();
  FinalCallback final = std::move(final_);
  final_ = nullptr;
  final(std::move(results));
}

void OnFetchTaskComplete(CloudResult result, const FurtherPollRunner& run_poll, PollCallback done) {
  PollSummary first = SummaryFromFetchResult(result);
  if (result.further_polls.empty()) {
    // This path hands on the status unchanged, CANCELLED included.
    done(result.status, std::move(first));
    return;
  }
  std::shared_ptr<FetchAggregator> aggregator = FetchAggregator::Create();
  // The fetch's own result takes slot 0. With two further polls three reports are expected, and a
  // poll that never answers keeps `done` from being called.
  aggregator->Register()(result.status, std::move(first));
  for (const torvy::ds::PollForChangesOptions& options : result.further_polls) {
    run_poll(options, aggregator->Register());
  }
  // Set only after every poll is registered: a poll answering at once inside `run_poll` would
  // otherwise finish the round before the remaining ones had joined.
  aggregator->SetFinal([done = std::move(done)](std::vector<PollResult> results) {
    CombinePollSummaries(std::move(results), done);
  });
}

}  // namespace vasko
