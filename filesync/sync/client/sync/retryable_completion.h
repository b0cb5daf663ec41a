// RetryableCompletion: the completion of tasks that are retried by ending them and adding
// a new task later (pushes, pessimistic mutations, content fetches). It hands the final
// completion the first result that is final: a success, a non-retryable failure, a
// CANCELLED, a result that asks for a follow-up push, or the last allowed attempt.
// Otherwise it advances the RetryState and hands a re-run closure to the back-off, to the
// network notifier (offline with `wait_for_network`), or to the platform (DOWNLOAD_PAUSED
// while background syncing is off); waiting resets the attempts. With
// `merge_results_first` the result's returned items are merged first; a failed merge is
// final with the merge status.
//
// The engine owns one and wires it; the four collaborators must outlive it. A merge that
// answers after the component is gone does nothing. Engine thread only.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_RETRYABLE_COMPLETION_H_
#define FILESYNC_SYNC_CLIENT_SYNC_RETRYABLE_COMPLETION_H_

#include <functional>
#include <memory>

#include "filesync/base/client/base/platform_delegate.h"
#include "filesync/base/client/base/executor.h"
#include "filesync/base/client/common/network_change_notifier.h"
#include "filesync/sync/client/sync/cloud_store.h"
#include "filesync/sync/client/sync/cloud_result_merger.h"
#include "filesync/sync/client/sync/retry_state.h"
#include "filesync/sync/client/sync/sync_engine_task.h"

namespace vasko {

class RetryableCompletion {
 public:
  // Rebuilds the task with the given state and returns the closure that adds it again.
  using RerunFactory = std::function<Task(RetryState)>;

  RetryableCompletion(NetworkChangeNotifier* network, PlatformDelegate* platform,
                      Executor* executor, CloudResultMerger* merger);
  RetryableCompletion(const RetryableCompletion&) = delete;
  RetryableCompletion& operator=(const RetryableCompletion&) = delete;

  void OnRetryableTaskComplete(RetryState state, RerunFactory rerun, TaskCompletion done,
                               CloudResult result);
  void ContinueOnRetryableTaskComplete(RetryState state, const RerunFactory& rerun,
                                       const TaskCompletion& done, CloudResult result,
                                       Status merge_status);

 private:
  NetworkChangeNotifier* const network_;
  PlatformDelegate* const platform_;
  Executor* const executor_;
  CloudResultMerger* const merger_;
  const std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_RETRYABLE_COMPLETION_H_
