// SyncEngineTask: one unit of sync engine work (start-up, fetch, merge, commit, push,
// pessimistic mutation, content open, close, read, write and fetch, thumbnail fetch).
// The task manager queues and starts tasks through this interface.
//
// Everything runs on the engine thread: `Run`'s completion and the unblock callback must
// be called there. `Run` is called at most once per task object; its completion exactly
// once, possibly before `Run` returns.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_SYNC_ENGINE_TASK_H_
#define FILESYNC_SYNC_CLIENT_SYNC_SYNC_ENGINE_TASK_H_

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filesync/sync/client/sync/cloud_store.h"
#include "filesync/sync/client/sync/content_context.h"
#include "filesync/sync/client/sync/task_key.h"

namespace vasko {

using TaskCompletion = std::function<void(CloudResult)>;
using TaskAttributes = std::vector<std::pair<std::string, std::string>>;

class SyncEngineTask {
 public:
  virtual ~SyncEngineTask() = default;

  // A fresh, not yet run copy of the task; null for tasks that cannot be copied.
  virtual std::unique_ptr<SyncEngineTask> Clone() const { return nullptr; }
  virtual bool IsRetryingTask() const { return false; }
  // Called whenever tasks that wait for this running task may have become free to start.
  virtual void SetUnblockCallback(std::function<void()> /*unblock*/) {}
  virtual void Run(TaskCompletion done) = 0;
  virtual const TaskKey& GetTaskKey() const = 0;
  // Asked of a pending task only: takes over `other`'s work and answers true, or leaves
  // both unchanged and answers false. Both this and Covers answer false for a task of
  // another type (another TaskKey); the task manager relies on that and, when it looks
  // for an absorbing task anywhere in its queue, asks only the tasks of the new one's type.
  virtual bool MergeFrom(SyncEngineTask* /*other*/) { return false; }
  // True when this unfinished task makes `other` redundant.
  virtual bool Covers(const SyncEngineTask& /*other*/) const { return false; }
  // True when this task may start although `other`, which it waits for by the rule
  // table, has not finished.
  virtual bool CanRunAlongside(const SyncEngineTask& /*other*/) const { return false; }
  virtual std::shared_ptr<ContentContextImpl> GetContentContext() const { return nullptr; }
  // True when the callers whose requests this task absorbed are answered with this task's
  // own status, because its run does their work too (a content fetch that took over
  // another range). False keeps the default: absorbed callers get CANCELLED, which is
  // right where the result carries work that must be handled once (push, change fetch).
  virtual bool SharesStatusWithAbsorbed() const { return false; }
  // The push task's two flags.
  virtual bool FirstPushFlag() const { return false; }
  virtual bool SecondPushFlag() const { return false; }
  // Appends the task's own (key, value) pairs for tracing.
  virtual void AddTraceAttributes(TaskAttributes* /*attributes*/) const {}
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_SYNC_ENGINE_TASK_H_
