/*
 * Runs one mutate request as a task inside a single store transaction. Run hands the work to the
 * context pool, where RunInternal takes the operation queue, passes it through the commit flow and
 * saves it again as its last step. The item changes, the queue and the cache callbacks therefore
 * stand or fall with that transaction. The completion is called after the body has left its
 * context, with the response on success or just the status on failure. The request is moved out
 * during the run, so a task object serves for one run.
 */
#include "filesync/sync/client/sync/commit_task.h"

#include <set>
#include <utility>

#include "filesync/base/client/base/disk_io_executor_holder.h"
#include "filesync/base/client/base/execution_context.h"
#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/base/tracing.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/sync/client/sync/commit_flow.h"
#include "filesync/sync/client/sync/content_cache.h"
#include "filesync/sync/client/sync/disk_io_platform.h"
#include "filesync/sync/client/sync/local_store.h"
#include "filesync/sync/client/sync/operation_queue.h"

namespace vasko {
// The second and third values act as flags, where anything but zero is true: (5000, 0, 1) gives a
// window of 5000 ms, keeps parent changes in play and assigns local titles on persist.
AppendOrMergeOptions CommitAppendSettings(int64_t first, int64_t second, int64_t third,
                                          const Clock* clock) {
  AppendOrMergeOptions settings;
  settings.create_trash_window_ms = first;
  settings.ignore_parent_changes = second != 0;
  settings.persist_assigns_local_titles = third != 0;
  settings.clock = clock;
  return settings;
}

CommitTaskImpl::CommitTaskImpl(TaskKey key, const AppendOrMergeOptions& append_settings,
                               const TaskEnvironment& environment,
                               FileDanceCommitSide* file_dance,
                               std::unique_ptr<MutateItemRequest> request, const Clock* clock)
    : key_(std::move(key)),
      append_settings_(append_settings),
      environment_(environment),
      file_dance_(file_dance),
      request_(std::move(request)),
      clock_(clock),
      task_context_(environment.sync_store),
      transaction_(/*origin=*/0, environment.listener, /*suppressed=*/false) {
  if (environment_.metrics != nullptr) {
    environment_.metrics->RecordLocation(VASKO_TRACE_SITE("CommitTaskImpl"));
  }
}

void CommitTaskImpl::Run(TaskCompletion done) {
  // The lambda holds a bare pointer to the task, so the task must stay alive until the completion
  // is called.
  environment_.context_pool->Run([this, done = std::move(done)](ExecutionContext* context) {
    torvy::ds::MutateItemResponse response;
    const Status status = task_context_.RunInTransaction(
        &transaction_, context,
        [this, &response](ExecutionContext* inner) {
          return RunInternal(&transaction_, &response, inner);
        });
    // Answer once the body has left the context: the completion may destroy this task.
    MetricsDelegate* hooks = environment_.metrics;
    // The response moves to shared storage because it outlives this lambda's frame. The finishing
    // callback captures that, the status and the hooks by value and does not touch the task.
    auto answer = std::make_shared<torvy::ds::MutateItemResponse>(std::move(response));
    context->SetOnFinished([done, status, answer, hooks] {
      CloudResult result(status);
      if (status == Status::SUCCESS) {
        result.mutate_response = std::make_unique<torvy::ds::MutateItemResponse>(*answer);
      } else if (hooks != nullptr) {
        hooks->OnCommitTaskFailed(status);
      }
      done(std::move(result));
    });
  });
}

Status CommitTaskImpl::RunInternal(ItemChangeBatch* transaction,
                                   torvy::ds::MutateItemResponse* response,
                                   ExecutionContext* context) {
  std::unique_ptr<OperationQueue> queue;
  Status status = TakeOperationQueue(environment_.sync_store, environment_.activity_tracker,
                                     environment_.metrics, context, &queue);
  // This return comes before the request is moved, so a failure to take the queue leaves the
  // request with the task.
  if (status != Status::SUCCESS) return status;

  std::shared_ptr<TraceSpan> span;
  if (environment_.tracer != nullptr && environment_.tracer->enabled()) {
    span = environment_.tracer->StartSpan(VASKO_TRACE_SITE("RunInternal"), "CommitFlow", {});
  }

  // The flow works on the queue taken above through a raw pointer, while ownership stays here for
  // the save at the end.
  status = RunCommitFlow(environment_.options, std::move(request_), append_settings_,
                         &task_context_, environment_.metrics, transaction,
                         environment_.sync_store, PlatformOf(environment_.platform),
                         environment_.content_cache, environment_.content_contexts,
                         environment_.thumbnails_cache, file_dance_, queue.get(), response,
                         context, clock_);
  // On failure the private queue is dropped unsaved and the transaction rolls back.
  if (status != Status::SUCCESS) return status;

  // Cached content of a trashed item is dropped, but not before the commit: a rollback would
  // otherwise leave an untrashed item without its content. Items without a content entry id are
  // passed over.
  if (response->has_item() && response->item().trashed()) {
    LocalContentEntry entry;
    ContentCache* cache = environment_.content_cache;
    if (LoadContentEntry(response->item(), &entry) && entry.has_id() &&
        cache != nullptr) {
      const int64_t id = entry.id();
      task_context_.AddCommitCallback([cache, id] { cache->RemoveEntries(std::set<int64_t>{id}); });
    }
  }
  // Saving comes last and inside the transaction, so a failed save also fails the body and the
  // item changes are not committed without their queued operations.
  return CommitOperationQueue(std::move(queue), environment_.sync_store, context);
}

}  // namespace vasko
