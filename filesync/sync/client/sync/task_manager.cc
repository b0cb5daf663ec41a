#include "filesync/sync/client/sync/task_manager.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/base/executor_task.h"
#include "filesync/store/client/common/store_log.h"
#include "filesync/sync/client/sync/span_util.h"

namespace vasko {
namespace {

constexpr int64_t kReportIntervalMs = 600000;
constexpr int64_t kLongLivedMicros = 600000000;
constexpr int64_t kMicrosPerMinute = 60000000;

}  // namespace

struct TaskManagerImpl::TaskEntry {
  TaskEntry(int64_t id, std::unique_ptr<SyncEngineTask> task, TaskCompletion done,
        const TaskRule* rule, const Clock* clock)
      : id(id), task(std::move(task)), rule(rule), lifetime(clock) {
    callbacks.push_back(std::move(done));
  }

  const int64_t id;
  TaskState state = TaskState::kPending;
  std::unique_ptr<SyncEngineTask> task;
  std::vector<TaskCompletion> callbacks;
  EntrySet blockers;
  EntrySet dependents;
  Queue::iterator position;
  // The entry's place among the queued entries of its type.
  EntryList::iterator row_position;
  std::shared_ptr<TraceSpan> task_span;
  std::shared_ptr<TraceSpan> idle_span;
  std::shared_ptr<TraceSpan> run_span;
  const TaskRule* const rule;
  Stopwatch lifetime;
  // Cleared when the manager is destroyed, for an entry that something still holds.
  TaskManagerImpl* manager = nullptr;
};

void TaskManagerImpl::EntrySet::Insert(TaskEntry* entry) {
  if (index_.count(entry) != 0) return;
  items_.push_back(entry);
  index_.emplace(entry, std::prev(items_.end()));
}

void TaskManagerImpl::EntrySet::Erase(TaskEntry* entry) {
  auto found = index_.find(entry);
  if (found == index_.end()) return;
  items_.erase(found->second);
  index_.erase(found);
}

TaskManagerImpl::TaskManagerImpl(TaskRuleTable rules, Executor* executor, Tracer* tracer,
                                 MetricsDelegate* metrics, const Clock* clock)
    : rules_(std::move(rules)),
      tracer_(tracer),
      metrics_(metrics),
      clock_(clock),
      report_runner_(executor) {
  rows_.resize(rules_.size());
  for (size_t row = 0; row < rules_.size(); ++row) {
    for (const TaskKey& wait : rules_[row].waits_for) {
      const TaskRule* listed = FindRule(wait);
      if (listed == nullptr) continue;  // no task of that type can be queued
      std::vector<size_t>& listed_rows = rows_[row].listed_rows;
      if (std::find(listed_rows.begin(), listed_rows.end(), RowOf(listed)) == listed_rows.end()) {
        listed_rows.push_back(RowOf(listed));
      }
    }
  }
  std::weak_ptr<bool> alive = alive_;
  report_runner_.Run(kReportIntervalMs, VASKO_TRACE_SITE("TaskManagerImpl"), [this, alive] {
    if (!alive.expired()) LogLongLivedTasks();
  });
}

TaskManagerImpl::~TaskManagerImpl() {
  report_runner_.Cancel();
  Shutdown();
  alive_.reset();
  for (const std::shared_ptr<TaskEntry>& entry : queue_) entry->manager = nullptr;
  for (RowIndex& row : rows_) row.entries.clear();
  while (!queue_.empty()) queue_.pop_front();
}

void TaskManagerImpl::Shutdown() {
  shut_down_ = true;
  // The callers are answered from a snapshot: a callback may add tasks (refused now) or
  // destroy the manager, and neither may keep the remaining callers from their answer.
  std::vector<std::shared_ptr<TaskEntry>> entries(queue_.begin(), queue_.end());
  std::vector<TaskCompletion> callbacks;
  for (const std::shared_ptr<TaskEntry>& entry : entries) {
    // A finished entry answers no more: late completions and unblocks are ignored.
    entry->state = TaskState::kFinished;
    for (TaskCompletion& done : entry->callbacks) callbacks.push_back(std::move(done));
    entry->callbacks.clear();
  }
  for (TaskCompletion& done : callbacks) done(CloudResult(Status::CANCELLED));
}

const TaskRule* TaskManagerImpl::FindRule(const TaskKey& key) const {
  for (const TaskRule& rule : rules_) {
    if (rule.key == key) return &rule;
  }
  return nullptr;
}

bool TaskManagerImpl::Absorbs(TaskEntry* queued, SyncEngineTask* task) {
  if (queued->state == TaskState::kFinished) return false;
  if (queued->task->Covers(*task)) return true;
  return queued->state == TaskState::kPending && queued->task->MergeFrom(task);
}

void TaskManagerImpl::Link(TaskEntry* waiter, TaskEntry* blocker) {
  blocker->dependents.Insert(waiter);
  waiter->blockers.Insert(blocker);
}

bool TaskManagerImpl::CanStart(const TaskEntry& entry) {
  for (const TaskEntry* blocker : entry.blockers.items()) {
    if (blocker->state != TaskState::kFinished &&
        !entry.task->CanRunAlongside(*blocker->task)) {
      return false;
    }
  }
  return true;
}

void TaskManagerImpl::AddTask(AddMode mode, std::unique_ptr<SyncEngineTask> task,
                              TaskCompletion done) {
  ++next_task_id_;
  if (!done) {
    STORE_REPORT_ASSERTION(metrics_, "done");
    return;
  }
  if (task == nullptr) {
    STORE_REPORT_ASSERTION(metrics_, "task");
    done(CloudResult(Status::SYNC_ENGINE_ERROR));
    return;
  }
  if (shut_down_) {
    done(CloudResult(Status::CANCELLED));
    return;
  }
  const TaskRule* rule = FindRule(task->GetTaskKey());
  if (rule == nullptr) {
    STORE_REPORT_ASSERTION(metrics_, "rule");
    done(CloudResult(Status::SYNC_ENGINE_ERROR));
    return;
  }
  if (mode != AddMode::kAfterSameType && mode != AddMode::kAtEnd &&
      mode != AddMode::kMergeAnywhere) {
    STORE_REPORT_ASSERTION(metrics_, "valid mode");
    done(CloudResult(Status::SYNC_ENGINE_ERROR));
    return;
  }
  auto entry = std::make_shared<TaskEntry>(next_task_id_, std::move(task), std::move(done), rule,
                                       clock_);
  const TaskKey& key = entry->task->GetTaskKey();
  RowIndex& same_type = rows_[RowOf(rule)];

  // Placement: `insert_before` is where the entry goes; `absorber` may take it instead.
  // Only a queued task of the same type can absorb the new one (see SyncEngineTask), so
  // the absorb tests walk the entries of that type alone.
  Queue::iterator insert_before = queue_.end();
  TaskEntry* absorber = nullptr;
  switch (mode) {
    case AddMode::kAfterSameType: {
      // Behind the last queued task of the same type, which is the last of its row.
      Queue::iterator start = same_type.entries.empty()
                                  ? queue_.begin()
                                  : std::next(same_type.entries.back()->position);
      while (start != queue_.end() && (*start)->state == TaskState::kRunning) ++start;
      insert_before = start;
      if (start != queue_.end() && start != queue_.begin()) {
        TaskEntry* in_front = std::prev(start)->get();
        if (Absorbs(in_front, entry->task.get())) absorber = in_front;
      }
      break;
    }
    case AddMode::kMergeAnywhere:
      for (auto it = same_type.entries.rbegin();
           it != same_type.entries.rend() && absorber == nullptr; ++it) {
        if (Absorbs(*it, entry->task.get())) absorber = *it;
      }
      if (absorber != nullptr) break;
      [[fallthrough]];
    case AddMode::kAtEnd:
      if (!queue_.empty() && Absorbs(queue_.back().get(), entry->task.get())) {
        absorber = queue_.back().get();
      }
      break;
  }
  if (absorber != nullptr) {
    absorber->callbacks.push_back(std::move(entry->callbacks.front()));
    return;  // the new entry and its task are destroyed here
  }

  // Waits. An entry that goes to the end waits for every unfinished entry of a listed
  // type, all of which are ahead of it; one linked in between walks the queue.
  const bool at_end = insert_before == queue_.end();
  if (at_end) {
    for (size_t listed : same_type.listed_rows) {
      for (TaskEntry* ahead : rows_[listed].entries) {
        if (ahead->state != TaskState::kFinished) Link(entry.get(), ahead);
      }
    }
  }
  entry->manager = this;
  entry->position = queue_.insert(insert_before, entry);
  // The new entry is behind every queued entry of its type in either case.
  entry->row_position = same_type.entries.insert(same_type.entries.end(), entry.get());
  entry->lifetime.Restart();
  if (tracer_ != nullptr && tracer_->enabled()) CreateTracers(entry.get());
  if (at_end) {
    if (CanStart(*entry)) RunNextSyncEngineTask(entry);
    return;
  }

  for (auto it = queue_.begin(); it != entry->position; ++it) {
    TaskEntry* ahead = it->get();
    if (ahead->state != TaskState::kFinished && rule->Lists(ahead->task->GetTaskKey())) {
      Link(entry.get(), ahead);
    }
  }
  for (auto it = std::next(entry->position); it != queue_.end(); ++it) {
    TaskEntry* behind = it->get();
    if (behind->rule->Lists(key)) Link(behind, entry.get());
    if (mode == AddMode::kAfterSameType && behind->state == TaskState::kRunning &&
        rule->Lists(behind->task->GetTaskKey())) {
      Link(entry.get(), behind);
    }
  }
  if (CanStart(*entry)) RunNextSyncEngineTask(entry);
}

void TaskManagerImpl::CreateTracers(TaskEntry* entry) {
  static const TraceSite& kLocation = VASKO_TRACE_SITE("CreateTracers");
  const std::string& name = entry->task->GetTaskKey().name();
  TaskAttributes attributes;
  entry->task->AddTraceAttributes(&attributes);
  attributes.emplace_back("task_id", std::to_string(entry->id));
  entry->task_span = StartTraceEvent(tracer_, kLocation, name, std::move(attributes));
  entry->idle_span =
      StartSpanWithIntAttribute(tracer_, kLocation, "Idle " + name, "task_id", entry->id);
}

void TaskManagerImpl::RunNextSyncEngineTask(const std::shared_ptr<TaskEntry>& entry) {
  if (tracer_ != nullptr && tracer_->enabled()) {
    TraceSpan::End(entry->idle_span);
    entry->run_span = StartSpanWithIntAttribute(
        tracer_, VASKO_TRACE_SITE("RunNextSyncEngineTask"),
        "Run " + entry->task->GetTaskKey().name(), "task_id", entry->id);
  }
  entry->state = TaskState::kRunning;
  // The callbacks hold only the entry's weak handle (small enough to need no allocation);
  // a gone entry, a gone manager or an entry no longer running makes them do nothing.
  std::weak_ptr<TaskEntry> weak_entry = entry;
  entry->task->SetUnblockCallback([weak_entry] {
    std::shared_ptr<TaskEntry> live = weak_entry.lock();
    if (live != nullptr && live->manager != nullptr && live->state == TaskState::kRunning) {
      live->manager->OnTaskUnblocked(live);
    }
  });
  // The completion may arrive before Run returns and destroy the task: nothing of the
  // entry is touched after this call.
  SyncEngineTask* task = entry->task.get();
  task->Run([weak_entry](CloudResult&& result) {
    std::shared_ptr<TaskEntry> live = weak_entry.lock();
    if (live != nullptr && live->manager != nullptr && live->state == TaskState::kRunning) {
      live->manager->OnTaskComplete(live, std::move(result));
    }
  });
}

void TaskManagerImpl::OnTaskUnblocked(const std::shared_ptr<TaskEntry>& entry) {
  StartFreedDependents(entry);
}

bool TaskManagerImpl::StartFreedDependents(const std::shared_ptr<TaskEntry>& entry) {
  std::weak_ptr<bool> alive = alive_;
  bool started = true;
  while (started) {
    started = false;
    for (TaskEntry* dependent : entry->dependents.items()) {
      if (dependent->state != TaskState::kPending || !CanStart(*dependent)) continue;
      const std::shared_ptr<TaskEntry> hold = *dependent->position;
      RunNextSyncEngineTask(hold);
      if (alive.expired()) return false;
      started = true;
      break;  // the set may have changed: walk again from the first dependent
    }
  }
  return true;
}

void TaskManagerImpl::OnTaskComplete(const std::shared_ptr<TaskEntry>& entry,
                                     CloudResult&& result) {
  TraceSpan::End(entry->run_span);
  entry->state = TaskState::kFinished;
  std::weak_ptr<bool> alive = alive_;
  std::vector<TaskCompletion> callbacks = std::move(entry->callbacks);
  entry->callbacks.clear();
  // Read before the result moves to the first caller.
  const Status absorbed_status =
      entry->task->SharesStatusWithAbsorbed() ? result.status : Status::CANCELLED;
  for (size_t i = 0; i < callbacks.size(); ++i) {
    if (i == 0) {
      callbacks[i](std::move(result));
    } else {
      callbacks[i](CloudResult(absorbed_status));
    }
    if (alive.expired()) return;
  }
  if (!StartFreedDependents(entry)) return;
  entry->manager = nullptr;
  for (TaskEntry* blocker : entry->blockers.items()) blocker->dependents.Erase(entry.get());
  for (TaskEntry* dependent : entry->dependents.items()) dependent->blockers.Erase(entry.get());
  rows_[RowOf(entry->rule)].entries.erase(entry->row_position);
  queue_.erase(entry->position);
}

std::vector<SyncEngineTask*> TaskManagerImpl::GetTasks(const TaskKey& key) const {
  std::vector<SyncEngineTask*> tasks;
  // Every queued task of type `key` was given the first row of that type.
  const TaskRule* rule = FindRule(key);
  if (rule == nullptr) return tasks;
  for (const TaskEntry* entry : rows_[RowOf(rule)].entries) tasks.push_back(entry->task.get());
  return tasks;
}

void TaskManagerImpl::LogLongLivedTasks() const {
  for (const std::shared_ptr<TaskEntry>& entry : queue_) {
    const int64_t micros = entry->lifetime.ElapsedMicros();
    if (micros < kLongLivedMicros) continue;
    VASKO_LOG_INFO(
        "Long-lived sync engine task | task addr: %p, task id: %lld, task name: %s, task "
        "state enum value: %d, task lifetime: %lld minutes",
        static_cast<const void*>(entry->task.get()), static_cast<long long>(entry->id),
        entry->task->GetTaskKey().name().c_str(), static_cast<int>(entry->state),
        static_cast<long long>(micros / kMicrosPerMinute));
  }
}

}  // namespace vasko
