/*
 * Decides what follows one attempt of a task: its result goes to the final completion, or the
 * advanced retry state goes to the rerun factory, whose closure one of three waiters runs later.
 * OnRetryableTaskComplete filters out cancellations and, when asked, merges the result first.
 * ContinueOnRetryableTaskComplete then makes the decision, either directly or from the merge
 * callback. The RetryState moves along this path, so it must be fully updated before the factory
 * takes it.
 */
#include "filesync/sync/client/sync/retryable_completion.h"

#include <utility>

#include "filesync/base/client/base/trace_site.h"
#include "filesync/sync/client/sync/retrying_task.h"

namespace vasko {

RetryableCompletion::RetryableCompletion(NetworkChangeNotifier* network,
                                         PlatformDelegate* platform, Executor* executor,
                                         CloudResultMerger* merger)
    : network_(network), platform_(platform), executor_(executor), merger_(merger) {}

void RetryableCompletion::OnRetryableTaskComplete(RetryState state, RerunFactory rerun,
                                                  TaskCompletion done, CloudResult result) {
  if (result.status == Status::CANCELLED) {
    done(std::move(result));
    return;
  }
  if (!state.merge_results_first) {
    ContinueOnRetryableTaskComplete(std::move(state), rerun, done, std::move(result),
                                    Status::SUCCESS);
    return;
  }
  // Built from a pointer to the result, so this must come before the result is moved into the
  // record below.
  CloudFetchResult fetch_result(&result);
  // The merge owns the rest of the work; the pieces it needs travel in one shared record.
  struct Pending {
    RetryState state;
    RerunFactory rerun;
    TaskCompletion done;
    CloudResult result;
  };
  auto pending = std::make_shared<Pending>(
      Pending{std::move(state), std::move(rerun), std::move(done), std::move(result)});
  // The callback captures this, which may be gone when the merge answers. The flag expires with
  // the component and is checked before any member is touched.
  std::weak_ptr<bool> alive = alive_;
  merger_->MergeCloudFetchResult(std::move(fetch_result), [this, alive, pending](
                                                              Status merge_status) {
    if (alive.expired()) return;
    ContinueOnRetryableTaskComplete(std::move(pending->state), pending->rerun, pending->done,
                                    std::move(pending->result), merge_status);
  });
}

void RetryableCompletion::ContinueOnRetryableTaskComplete(RetryState state,
                                                          const RerunFactory& rerun,
                                                          const TaskCompletion& done,
                                                          CloudResult result,
                                                          Status merge_status) {
  if (merge_status != Status::SUCCESS) {
    result.status = merge_status;
    done(std::move(result));
    return;
  }
  const Status status = result.status;
  // With max_attempts 2 and a count starting at 0, two failures are retried and the third result
  // is final, so the task runs three times.
  if (status == Status::SUCCESS || state.attempt_count >= state.max_attempts ||
      result.follow_up_request != CloudResult::kNoFollowUp || !IsRetryableStatus(status)) {
    done(std::move(result));
    return;
  }
  if (state.backoff == nullptr) {
    state.backoff = ExponentialBackoff::FromOptions(options::ExponentialBackoffOptions(),
                                                    executor_);
  }
  ++state.attempt_count;
  state.backoff->NextDelay();
  if (status == Status::DOWNLOAD_PAUSED && !platform_->IsBackgroundSyncingEnabled()) {
    state.attempt_count = 0;
    state.backoff->Reset();
    platform_->NotifyWhenBackgroundSyncingEnabled(rerun(std::move(state)));
    return;
  }
  if (state.wait_for_network && status == Status::UNAVAILABLE_WHILE_OFFLINE &&
      network_->state() == NetworkChangeNotifier::kOffline) {
    state.attempt_count = 0;
    state.backoff->Reset();
    network_->RunWhenOnline(rerun(std::move(state)));
    return;
  }
  // Copied out first because the call below moves state, and the back-off pointer with it.
  const std::shared_ptr<ExponentialBackoff> backoff = state.backoff;
  backoff->ScheduleRetry(VASKO_TRACE_SITE("ContinueOnRetryableTaskComplete"),
                         rerun(std::move(state)));
}

}  // namespace vasko
