/*
 * Finds the mode in which a task joins the queue, and turns thumbnail requests into queued tasks.
 * A thumbnail result travels back through a completion that reaches the engine's counter and
 * tracker only by way of a shared record, which the creator blanks when it is destroyed.
 */
#include "filesync/sync/client/sync/engine_task_kinds.h"

#include <string>
#include <utility>

#include "filesync/sync/client/sync/sync_engine_activity_tracker.h"

namespace vasko {

// Compares by name, row by row. On false `*mode` is left untouched, so check the answer before
// using it.
bool FindEngineTaskMode(const TaskKey& key, AddMode* mode) {
  for (const EngineTaskKind& kind : kEngineTaskKinds) {
    if (key.name() == kind.name) {
      *mode = kind.mode;
      return true;
    }
  }
  return false;
}

// What a pending completion may still reach: cleared when the creator goes away, so that a
// late result neither advances a dead counter nor records into a dead tracker.
struct ThumbnailTaskCreator::Shared {
  uint64_t* request_id;
  SyncEngineActivityTracker* activity_tracker;
};

// The tracker is read from the environment once, here; a later change to that field is not
// noticed.
ThumbnailTaskCreator::ThumbnailTaskCreator(TaskManager* task_manager,
                                           const TaskEnvironment* environment,
                                           uint64_t* request_id,
                                           ThumbnailTaskBuilder build_task)
    : task_manager_(task_manager),
      environment_(environment),
      build_task_(std::move(build_task)),
      shared_(std::make_shared<Shared>(Shared{request_id, environment->activity_tracker})) {}

ThumbnailTaskCreator::~ThumbnailTaskCreator() {
  shared_->request_id = nullptr;
  shared_->activity_tracker = nullptr;
}

void ThumbnailTaskCreator::Fetch(int64_t stable_id, std::function<void(Status)> callback) {
  std::unique_ptr<SyncEngineTask> task =
      build_task_(TaskKey(task_names::kFetchThumbnail), stable_id, /*flag=*/1, *environment_);
  // The completion captures this pointer and not `this`, which may be gone when the result
  // arrives.
  std::shared_ptr<Shared> shared = shared_;
  task_manager_->AddTask(
      AddMode::kAtEnd, std::move(task),
      [shared, stable_id, callback = std::move(callback)](CloudResult result) {
        const Status status = result.status;
        if (shared->request_id != nullptr) {
          // The counter advances even without a tracker: at 7, this result becomes 8.
          const uint64_t request_id = ++*shared->request_id;
          if (shared->activity_tracker != nullptr) {
            shared->activity_tracker->RecordThumbnailFetchResult(
                status, stable_id, static_cast<int64_t>(request_id));
          }
        }
        if (callback) callback(status);
      });
}

}  // namespace vasko
