// TaskManager: the sync engine's scheduler. It holds every unfinished task in one ordered
// queue, decides from the rule table which earlier tasks a task must wait for, lets a
// queued task absorb a redundant new one, starts each task as soon as nothing it waits
// for holds it back (several tasks may run at once), fans the result out to every
// interested callback (absorbed requests get CANCELLED, or the task's own status when the
// task says its run does their work too), traces each task and logs tasks alive ten
// minutes or more.
//
// Every accepted task answers exactly once. `Shutdown` (and destruction, when no shutdown
// came first) answers every caller still waiting with CANCELLED, pending and running tasks
// alike, in queue order; a completion or unblock that arrives later, or after its entry or
// the manager is gone, does nothing, and a task added after shutdown is answered CANCELLED
// at once and never runs.
//
// Single-threaded: AddTask, GetTasks, task completions, unblock callbacks and the report
// all run on the engine executor's thread. Callbacks may add tasks, and may even destroy
// the manager.
//
// A task without a rule row, or added with a mode outside AddMode, is a programming
// error: the manager reports the failed assertion and answers SYNC_ENGINE_ERROR at once.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_TASK_MANAGER_H_
#define FILESYNC_SYNC_CLIENT_SYNC_TASK_MANAGER_H_

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "filesync/base/client/base/clock.h"
#include "filesync/base/client/base/executor.h"
#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/base/runners.h"
#include "filesync/base/client/base/tracing.h"
#include "filesync/sync/client/sync/sync_engine_task.h"
#include "filesync/sync/client/sync/task_rules.h"

namespace vasko {

enum class AddMode : int32_t { kAfterSameType = 0, kAtEnd = 1, kMergeAnywhere = 2 };

enum class TaskState : int32_t { kPending = 0, kRunning = 1, kFinished = 2 };

class TaskManager {
 public:
  virtual ~TaskManager() = default;
  // Takes `task`; `done` is called once with its result (when absorbed: CANCELLED, or the
  // absorbing task's status when it shares it; CANCELLED at shutdown).
  virtual void AddTask(AddMode mode, std::unique_ptr<SyncEngineTask> task,
                       TaskCompletion done) = 0;
  // The queued tasks whose key is `key`, in queue order (any state).
  virtual std::vector<SyncEngineTask*> GetTasks(const TaskKey& key) const = 0;
};

class TaskManagerImpl : public TaskManager {
 public:
  // Starts the long-lived report on `executor` (at once, then every ten minutes).
  // `tracer` and `metrics` may be null.
  TaskManagerImpl(TaskRuleTable rules, Executor* executor, Tracer* tracer,
                  MetricsDelegate* metrics = nullptr, const Clock* clock = Clock::Real());
  ~TaskManagerImpl() override;
  TaskManagerImpl(const TaskManagerImpl&) = delete;
  TaskManagerImpl& operator=(const TaskManagerImpl&) = delete;

  void AddTask(AddMode mode, std::unique_ptr<SyncEngineTask> task,
               TaskCompletion done) override;
  std::vector<SyncEngineTask*> GetTasks(const TaskKey& key) const override;

  // Answers every waiting caller with CANCELLED and refuses further tasks. The queued tasks
  // stay until destruction (a running one may still be winding down) but never start or
  // answer again. Harmless when repeated.
  void Shutdown();

  // Logs every entry alive ten minutes or more.
  void LogLongLivedTasks() const;

  size_t queue_size() const { return queue_.size(); }
  int64_t last_task_id() const { return next_task_id_; }

 private:
  struct TaskEntry;
  using Queue = std::list<std::shared_ptr<TaskEntry>>;
  using EntryList = std::list<TaskEntry*>;

  // Insertion-ordered set of entries with a hash index for constant-time removal.
  class EntrySet {
   public:
    void Insert(TaskEntry* entry);
    void Erase(TaskEntry* entry);
    const std::list<TaskEntry*>& items() const { return items_; }

   private:
    std::list<TaskEntry*> items_;
    std::unordered_map<TaskEntry*, std::list<TaskEntry*>::iterator> index_;
  };

  // One per rule row, in the table's order: the queued entries of the row's type, in queue
  // order, and the rows of the types the row lists. Placement, waits and GetTasks look only
  // at the types that matter to them, so their cost does not grow with the queued tasks of
  // other types.
  struct RowIndex {
    EntryList entries;
    std::vector<size_t> listed_rows;
  };

  const TaskRule* FindRule(const TaskKey& key) const;
  size_t RowOf(const TaskRule* rule) const { return static_cast<size_t>(rule - rules_.data()); }
  static bool Absorbs(TaskEntry* queued, SyncEngineTask* task);
  static void Link(TaskEntry* waiter, TaskEntry* blocker);
  static bool CanStart(const TaskEntry& entry);
  void CreateTracers(TaskEntry* entry);
  void RunNextSyncEngineTask(const std::shared_ptr<TaskEntry>& entry);
  void OnTaskUnblocked(const std::shared_ptr<TaskEntry>& entry);
  void OnTaskComplete(const std::shared_ptr<TaskEntry>& entry, CloudResult&& result);
  // Starts the pending dependents of `entry` that nothing holds back any more. False when
  // the manager was destroyed meanwhile.
  bool StartFreedDependents(const std::shared_ptr<TaskEntry>& entry);

  const TaskRuleTable rules_;
  std::vector<RowIndex> rows_;
  Queue queue_;
  int64_t next_task_id_ = 0;
  Tracer* const tracer_;
  MetricsDelegate* const metrics_;
  const Clock* const clock_;
  bool shut_down_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  ThrottledRunner report_runner_;
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_TASK_MANAGER_H_
