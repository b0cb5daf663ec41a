/*
 * Carries one request to the cloud store and turns the answer into a `CloudResult`. Run keeps the
 * completion in `done_` and picks the store call by request type; the answer comes back through
 * ProcessCloudResponse. Once Run has started, a non-empty `done_` marks the task as still
 * unanswered, and both places that finish the task empty it before calling out.
 */
#include "filesync/sync/client/sync/pessimistic_task.h"

#include <utility>

#include "filesync/base/client/base/logger.h"
#include "filesync/sync/client/sync/mutation_util.h"

namespace vasko {

std::unique_ptr<PessimisticTask> PessimisticTask::Create(ThrottledCloudStore* cloud_store,
                                                         const TaskKey& key,
                                                         const MutateItemRequest& request) {
  return std::make_unique<PessimisticTask>(cloud_store, key, request);
}

PessimisticTask::PessimisticTask(ThrottledCloudStore* cloud_store, const TaskKey& key,
                                 const MutateItemRequest& request)
    : request_(request), cloud_store_(cloud_store), key_(key) {}

void PessimisticTask::Run(TaskCompletion done) {
  // Stored before the store is called, so that an answer delivered during that call already finds
  // it.
  done_ = std::move(done);
  std::weak_ptr<bool> alive = alive_;
  ThrottledCloudStore::MutateCallback on_response =
      [this, alive](torvy::ds::MutateItemResponse response) {
        if (alive.expired()) return;
        ProcessCloudResponse(response);
      };
  switch (request_.type()) {
    case MutateItemRequest::COPY:
      return cloud_store_->Copy(request_, std::move(on_response));
    case MutateItemRequest::CREATE:
      return cloud_store_->Create(request_, std::move(on_response));
    case MutateItemRequest::DELETE:
      return cloud_store_->Delete(request_, std::move(on_response));
    case MutateItemRequest::UPDATE:
      return cloud_store_->Update(request_, std::move(on_response));
    case MutateItemRequest::REMOVE:
      return cloud_store_->Remove(request_, std::move(on_response));
  }
  // Reached only for a request type without a case above.
  TaskCompletion finish = std::move(done_);
  done_ = nullptr;
  finish(CloudResult(Status::PESSIMISTIC_TASK_ERROR));
}

void PessimisticTask::ProcessCloudResponse(const torvy::ds::MutateItemResponse& response) {
  if (!done_) return;  // answered already
  Status status = response.status();
  auto change = std::make_unique<torvy::ds::ItemChange>();
  CloudResult result(status);
  if (!GenerateItemChange(response, change.get())) {
    VASKO_LOG_ERROR("Failed to generate item change from mutation response");
    // A failure from the cloud keeps its own status; only a SUCCESS that yields no change is
    // replaced.
    if (status == Status::SUCCESS) result.status = Status::PESSIMISTIC_TASK_ERROR;
  } else {
    result.changes.push_back(std::move(change));
  }
  result.mutate_response = std::make_unique<torvy::ds::MutateItemResponse>(response);
  // A moved-from std::function has no guaranteed state, so `done_` is set to null explicitly; the
  // check at the top relies on that.
  TaskCompletion finish = std::move(done_);
  done_ = nullptr;
  finish(std::move(result));  // may destroy this task: nothing after
}

}  // namespace vasko
