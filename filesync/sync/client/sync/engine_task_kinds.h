// The sync engine's task kinds: the fourteen task type names, the mode in which each kind
// enters the task manager (the engine adds every task in its kind's mode, found with
// FindEngineTaskMode), and the creator of thumbnail tasks that the engine's thumbnail item
// set calls.
//
// The names are the keys of the task manager's rule table (BuildTaskRuleTable lists its
// rows in the order of kEngineTaskKinds). Builders make their keys afresh from these
// names; keys made from one name compare equal wherever they were made.
//
// Engine thread only.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_ENGINE_TASK_KINDS_H_
#define FILESYNC_SYNC_CLIENT_SYNC_ENGINE_TASK_KINDS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "filesync/proto/enum_names.h"
#include "filesync/sync/client/sync/sync_engine_task.h"
#include "filesync/sync/client/sync/task_environment.h"
#include "filesync/sync/client/sync/task_key.h"
#include "filesync/sync/client/sync/task_manager.h"

namespace vasko {

namespace task_names {
inline constexpr char kInit[] = "InitTask";
inline constexpr char kStartupFetch[] = "startup-FetchTask";
inline constexpr char kCommit[] = "CommitTask";
inline constexpr char kMerge[] = "MergeTask";
inline constexpr char kResetCacheMerge[] = "ResetCache-MergeTask";
inline constexpr char kPessimistic[] = "PessimisticTask";
inline constexpr char kPush[] = "PushTask";
inline constexpr char kPollFetch[] = "poll-FetchTask";
inline constexpr char kOpen[] = "OpenTask";
inline constexpr char kFetchThumbnail[] = "FetchThumbnailTask";
inline constexpr char kClose[] = "CloseTask";
inline constexpr char kReadContent[] = "ReadContentTask";
inline constexpr char kWriteContent[] = "WriteContentTask";
inline constexpr char kFetchContent[] = "FetchContentTask";
}  // namespace task_names

struct EngineTaskKind {
  const char* name;
  AddMode mode;  // how the engine adds tasks of this kind
};

// In the order of the rule table's rows.
inline constexpr EngineTaskKind kEngineTaskKinds[] = {
    {task_names::kInit, AddMode::kAtEnd},
    {task_names::kStartupFetch, AddMode::kMergeAnywhere},
    {task_names::kCommit, AddMode::kAtEnd},
    {task_names::kMerge, AddMode::kAfterSameType},
    {task_names::kResetCacheMerge, AddMode::kAfterSameType},
    {task_names::kPessimistic, AddMode::kAfterSameType},
    {task_names::kPush, AddMode::kMergeAnywhere},
    {task_names::kPollFetch, AddMode::kMergeAnywhere},
    {task_names::kOpen, AddMode::kAtEnd},
    {task_names::kFetchThumbnail, AddMode::kAtEnd},
    {task_names::kClose, AddMode::kAtEnd},
    {task_names::kReadContent, AddMode::kAtEnd},
    {task_names::kWriteContent, AddMode::kAtEnd},
    {task_names::kFetchContent, AddMode::kMergeAnywhere},
};
inline constexpr size_t kEngineTaskKindCount =
    sizeof(kEngineTaskKinds) / sizeof(kEngineTaskKinds[0]);

// The mode of the kind named `key`; false when no kind has that name.
bool FindEngineTaskMode(const TaskKey& key, AddMode* mode);

// Builds the thumbnail fetch task: (key, stable id, flag, task environment). Flag 1 makes
// the task skip reading the item from the local store and go straight to the download;
// flag 0 reads it first.
using ThumbnailTaskBuilder = std::function<std::unique_ptr<SyncEngineTask>(
    TaskKey key, int64_t stable_id, int32_t flag, const TaskEnvironment& environment)>;

// The fetch function of the engine's thumbnail item set. Each call builds a thumbnail task
// (flag 1) and adds it to the task manager at the end of the queue. When the task's result
// arrives, whatever its status, the creator advances the engine's request id, records the
// end of the thumbnail transfer in the activity tracker with the status, the stable id and
// the new request id, and only then calls the caller's callback with the status.
//
// Borrows everything it is given; the owner (the engine) outlives it. A result arriving
// after the creator is destroyed is still answered to the caller but touches nothing else.
class ThumbnailTaskCreator {
 public:
  ThumbnailTaskCreator(TaskManager* task_manager, const TaskEnvironment* environment,
                       uint64_t* request_id, ThumbnailTaskBuilder build_task);
  ~ThumbnailTaskCreator();
  ThumbnailTaskCreator(const ThumbnailTaskCreator&) = delete;
  ThumbnailTaskCreator& operator=(const ThumbnailTaskCreator&) = delete;

  void Fetch(int64_t stable_id, std::function<void(Status)> callback);

 private:
  struct Shared;

  TaskManager* const task_manager_;
  const TaskEnvironment* const environment_;
  const ThumbnailTaskBuilder build_task_;
  const std::shared_ptr<Shared> shared_;
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_ENGINE_TASK_KINDS_H_
