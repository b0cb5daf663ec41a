/*
 * Drives TaskManagerImpl with scripted tasks and checks which tasks start, wait or are absorbed
 * and which status each caller hears. In the fixture tests, Add hands over a task and keeps its
 * script and answers, and a test moves the queue on by completing scripts or by calling the
 * unblock callbacks they collected. The last part plays random adds and completions against the
 * manager and against Model, a small second implementation of the queue, and SchedulingOracle
 * compares the two after each step. Both read BuildTaskRuleTable, so the random test checks how
 * the rules are applied, not what the table says.
 */
#include "filesync/sync/client/sync/task_manager.h"

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/base/client/base/testing/manual_executor.h"
#include "filesync/base/client/base/testing/recording_trace_recorder.h"
#include "filesync/sync/client/sync/task_rules.h"
#include "filesync/sync/testing/scripted_task.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using testing_support::RecordingMetrics;
using testing_support::ScriptedTask;
using testing_support::TaskScript;

// One added task: its script and the statuses its callback received.
struct Added {
  // Shared with the task, so runs and destroyed can still be read after the manager has destroyed
  // the task.
  std::shared_ptr<TaskScript> script = std::make_shared<TaskScript>();
  // Not owned: the manager holds the task. The pointer is valid only until the task is absorbed,
  // finished or destroyed with the manager.
  ScriptedTask* task = nullptr;
  std::vector<Status> answers;
  bool started() const { return script->runs > 0; }
};

class TaskManagerTest : public ::testing::Test {
 protected:
  TaskManagerTest() { manager_ = Make(nullptr); }

  std::unique_ptr<TaskManagerImpl> Make(Tracer* tracer) {
    return std::make_unique<TaskManagerImpl>(BuildTaskRuleTable(), &executor_, tracer,
                                             &metrics_, executor_.clock());
  }

  // Adds a task of type `name`; `setup` may adjust it before it is handed over.
  std::shared_ptr<Added> Add(AddMode mode, const std::string& name,
                             const std::function<void(ScriptedTask*)>& setup = nullptr) {
    auto added = std::make_shared<Added>();
    auto task = std::make_unique<ScriptedTask>(name, added->script);
    added->task = task.get();
    // Flags must be set before AddTask, which may start the task or test it for absorbing at once.
    if (setup) setup(task.get());
    // The manager may answer after the test has dropped its handle, as when the fixture destroys
    // it; the answer is then ignored.
    std::weak_ptr<Added> weak = added;
    manager_->AddTask(mode, std::move(task), [weak](CloudResult result) {
      if (auto live = weak.lock()) live->answers.push_back(result.status);
    });
    return added;
  }

  ManualExecutor executor_;
  RecordingMetrics metrics_;
  // Declared last, so it is destroyed before the executor and the metrics it points to.
  std::unique_ptr<TaskManagerImpl> manager_;
};

TEST_F(TaskManagerTest, InitStartsAtOnceAndACommitWaitsForIt) {
  auto init = Add(AddMode::kAtEnd, "InitTask");
  EXPECT_TRUE(init->started());
  auto commit = Add(AddMode::kAtEnd, "CommitTask");
  EXPECT_FALSE(commit->started());
  ASSERT_TRUE(init->script->Complete(Status::SUCCESS));
  EXPECT_EQ(init->answers, std::vector<Status>{Status::SUCCESS});
  EXPECT_TRUE(commit->started());
  // The finished init has left the queue, while the running commit still counts.
  EXPECT_EQ(manager_->queue_size(), 1u);
}

TEST_F(TaskManagerTest, CloseDoesNotWaitForInit) {
  auto init = Add(AddMode::kAtEnd, "InitTask");
  auto close = Add(AddMode::kAtEnd, "CloseTask");
  EXPECT_TRUE(close->started());
}

TEST_F(TaskManagerTest, PendingPushAbsorbsASecondPushWhichGetsCancelled) {
  // Keeps push1 pending, since a merge needs an entry that has not started.
  auto commit = Add(AddMode::kAtEnd, "CommitTask");
  auto set_merges = [](ScriptedTask* task) { task->merges = true; };
  auto push1 = Add(AddMode::kMergeAnywhere, "PushTask", set_merges);
  auto push2 = Add(AddMode::kMergeAnywhere, "PushTask", set_merges);
  EXPECT_FALSE(push1->started());
  EXPECT_EQ(push1->task->merged, 1);
  EXPECT_EQ(push2->script->destroyed, 1);
  EXPECT_EQ(manager_->GetTasks(TaskKey("PushTask")).size(), 1u);
  ASSERT_TRUE(commit->script->Complete(Status::SUCCESS));
  EXPECT_TRUE(push1->started());
  EXPECT_FALSE(push2->started());
  ASSERT_TRUE(push1->script->Complete(Status::GENERIC_ERROR));
  EXPECT_EQ(push1->answers, std::vector<Status>{Status::GENERIC_ERROR});
  EXPECT_EQ(push2->answers, std::vector<Status>{Status::CANCELLED});
  // An absorbed task uses up an id as well: commit 1, push1 2, push2 3.
  EXPECT_EQ(manager_->last_task_id(), 3);
}

TEST_F(TaskManagerTest, RunningTaskThatCoversAbsorbsAndTheCallerIsCancelled) {
  auto fetch1 = Add(AddMode::kMergeAnywhere, "poll-FetchTask",
                    [](ScriptedTask* task) { task->covers = true; });
  ASSERT_TRUE(fetch1->started());
  auto fetch2 = Add(AddMode::kMergeAnywhere, "poll-FetchTask");
  EXPECT_EQ(fetch2->script->destroyed, 1);
  ASSERT_TRUE(fetch1->script->Complete(Status::SUCCESS));
  EXPECT_EQ(fetch2->answers, std::vector<Status>{Status::CANCELLED});
}

TEST_F(TaskManagerTest, AfterSameTypeLinksBetweenTheRunningTaskAndTheNextOne) {
  auto commit = Add(AddMode::kAtEnd, "CommitTask");
  auto push = Add(AddMode::kMergeAnywhere, "PushTask");
  // No pessimistic task is queued yet, so the search starts at the head and passes the running
  // commit. The queue becomes commit, pessimistic, push, and the push gains a blocker although it
  // was added earlier.
  auto pessimistic = Add(AddMode::kAfterSameType, "PessimisticTask");
  EXPECT_FALSE(pessimistic->started());
  ASSERT_TRUE(commit->script->Complete(Status::SUCCESS));
  // The push now waits for the pessimistic task, which was linked in front of it.
  EXPECT_TRUE(pessimistic->started());
  EXPECT_FALSE(push->started());
  ASSERT_TRUE(pessimistic->script->Complete(Status::SUCCESS));
  EXPECT_TRUE(push->started());
}

TEST_F(TaskManagerTest, AfterSameTypeAppendsWithoutAbsorbTestPastRunningEntries) {
  auto first = Add(AddMode::kAfterSameType, "PessimisticTask",
                   [](ScriptedTask* task) { task->covers = true; });
  ASSERT_TRUE(first->started());
  // Every entry from the start point on is running: appended, never absorbed.
  auto second = Add(AddMode::kAfterSameType, "PessimisticTask");
  EXPECT_EQ(second->script->destroyed, 0);
  EXPECT_EQ(manager_->GetTasks(TaskKey("PessimisticTask")).size(), 2u);
  EXPECT_FALSE(second->started());
  ASSERT_TRUE(first->script->Complete(Status::SUCCESS));
  EXPECT_TRUE(second->started());
}

// Tasks of other types queued in between change neither which entry absorbs, nor where
// kAfterSameType links, nor what GetTasks answers, and a finished entry leaves its type.
TEST_F(TaskManagerTest, OtherTypesInBetweenChangeNoPlacementAbsorbOrLookup) {
  auto commit = Add(AddMode::kAtEnd, "CommitTask");
  auto merges = [](ScriptedTask* task) { task->merges = true; };
  auto push = Add(AddMode::kMergeAnywhere, "PushTask", merges);
  auto pessimistic1 = Add(AddMode::kAfterSameType, "PessimisticTask");
  std::vector<std::shared_ptr<Added>> thumbnails;
  for (int i = 0; i < 20; ++i) thumbnails.push_back(Add(AddMode::kAtEnd, "FetchThumbnailTask"));
  // Absorbed by the push far ahead of the end.
  auto push2 = Add(AddMode::kMergeAnywhere, "PushTask", merges);
  EXPECT_EQ(push2->script->destroyed, 1);
  EXPECT_EQ(push->task->merged, 1);
  // Linked directly behind the first pessimistic task, in front of the thumbnails.
  auto pessimistic2 = Add(AddMode::kAfterSameType, "PessimisticTask");
  // The queue is now commit, pessimistic1, pessimistic2, push, then the thumbnails; GetTasks
  // answers in that order.
  EXPECT_EQ(manager_->GetTasks(TaskKey("PessimisticTask")),
            (std::vector<SyncEngineTask*>{pessimistic1->task, pessimistic2->task}));
  EXPECT_EQ(manager_->GetTasks(TaskKey("FetchThumbnailTask")).size(), 20u);
  EXPECT_EQ(manager_->GetTasks(TaskKey("FetchThumbnailTask")).front(), thumbnails[0]->task);

  ASSERT_TRUE(commit->script->Complete(Status::SUCCESS));
  // The pessimistic tasks went in front of the push, which waits for both; each thumbnail
  // waits for the one ahead of it.
  EXPECT_TRUE(pessimistic1->started());
  EXPECT_FALSE(pessimistic2->started());
  EXPECT_TRUE(thumbnails[0]->started());
  EXPECT_FALSE(thumbnails[1]->started());
  ASSERT_TRUE(pessimistic1->script->Complete(Status::SUCCESS));
  EXPECT_TRUE(pessimistic2->started());
  EXPECT_FALSE(push->started());
  EXPECT_EQ(manager_->GetTasks(TaskKey("PessimisticTask")),
            std::vector<SyncEngineTask*>{pessimistic2->task});
  // A third pessimistic task goes behind the running one: in front of the pending push.
  auto pessimistic3 = Add(AddMode::kAfterSameType, "PessimisticTask");
  ASSERT_TRUE(pessimistic2->script->Complete(Status::SUCCESS));
  EXPECT_TRUE(pessimistic3->started());
  EXPECT_FALSE(push->started());
  ASSERT_TRUE(pessimistic3->script->Complete(Status::SUCCESS));
  EXPECT_TRUE(push->started());
  ASSERT_TRUE(push->script->Complete(Status::SUCCESS));
  EXPECT_EQ(push2->answers, std::vector<Status>{Status::CANCELLED});
  EXPECT_TRUE(manager_->GetTasks(TaskKey("PushTask")).empty());
  EXPECT_TRUE(manager_->GetTasks(TaskKey("PessimisticTask")).empty());
  ASSERT_TRUE(thumbnails[0]->script->Complete(Status::SUCCESS));
  EXPECT_TRUE(thumbnails[1]->started());
  // Twenty were added and one has finished; the running one still counts.
  EXPECT_EQ(manager_->GetTasks(TaskKey("FetchThumbnailTask")).size(), 19u);
}

TEST_F(TaskManagerTest, CanRunAlongsideAndUnblockStartFreeDependents) {
  auto commit = Add(AddMode::kAtEnd, "CommitTask");
  // Accepts a running CommitTask as a blocker, so it starts beside it.
  auto open = Add(AddMode::kAtEnd, "OpenTask",
                  [](ScriptedTask* task) { task->alongside = {"CommitTask"}; });
  EXPECT_TRUE(open->started());
  auto read = Add(AddMode::kAtEnd, "ReadContentTask", [](ScriptedTask* task) {
    task->alongside = {"CommitTask"};
  });
  EXPECT_FALSE(read->started());  // the open task holds it back
  auto read2 = Add(AddMode::kAtEnd, "ReadContentTask");
  // The open task says that its dependents may be free: still held back by it.
  ASSERT_FALSE(open->script->unblocks.empty());
  // An unblock only makes the manager ask the dependents again. The read accepts the commit but
  // not the open task, so the answer has not changed.
  open->script->unblocks.back()();
  EXPECT_FALSE(read->started());
  ASSERT_TRUE(open->script->Complete(Status::SUCCESS));
  EXPECT_TRUE(read->started());
  EXPECT_FALSE(read2->started());
  // A late unblock from a finished entry does nothing.
  open->script->unblocks.back()();
  EXPECT_FALSE(read2->started());
}

TEST_F(TaskManagerTest, UnblockCallbackStartsADependentThatNowAcceptsItsBlocker) {
  auto write = Add(AddMode::kAtEnd, "WriteContentTask");
  auto read = Add(AddMode::kAtEnd, "ReadContentTask");
  EXPECT_FALSE(read->started());
  // Changing the list starts nothing by itself; the unblock call below makes the manager look at
  // it again. The write stays running.
  read->task->alongside = {"WriteContentTask"};
  write->script->unblocks.back()();
  EXPECT_TRUE(read->started());
}

// One unblock call starts every dependent that it frees, in the order they wait, and passes
// over those that another dependent still holds back; a dependent that finishes at once within
// its start frees its own dependents.
TEST_F(TaskManagerTest, UnblockStartsEveryFreedDependentAndPassesOverTheHeldBack) {
  auto write = Add(AddMode::kAtEnd, "WriteContentTask");
  auto read = Add(AddMode::kAtEnd, "ReadContentTask");  // waits for the write
  auto commit = Add(AddMode::kAtEnd, "CommitTask");     // waits for the write
  // Waits for the write, the read and the commit; accepts only the running write.
  auto fetch = Add(AddMode::kAtEnd, "FetchContentTask");
  EXPECT_FALSE(read->started());
  EXPECT_FALSE(commit->started());
  read->task->alongside = {"WriteContentTask"};
  commit->task->alongside = {"WriteContentTask"};
  fetch->task->alongside = {"WriteContentTask"};
  // Makes the commit finish inside its own Run, while the unblock call is still going through the
  // dependents.
  commit->script->immediate.push_back(Status::SUCCESS);
  write->script->unblocks.back()();
  EXPECT_TRUE(read->started());
  EXPECT_TRUE(commit->started());
  EXPECT_EQ(commit->answers, std::vector<Status>{Status::SUCCESS});
  EXPECT_FALSE(fetch->started());  // the running read still holds it back
  // The fetch had three blockers: it accepts the write, the commit has finished, and this removes
  // the last one.
  ASSERT_TRUE(read->script->Complete(Status::SUCCESS));
  EXPECT_TRUE(fetch->started());
}

TEST_F(TaskManagerTest, SpansWithTracerAndIdsWithout) {
  auto recorder = std::make_shared<RecordingTraceRecorder>();
  Tracer tracer(recorder, executor_.clock());
  tracer.Enable();
  manager_ = Make(&tracer);
  auto commit = Add(AddMode::kAtEnd, "CommitTask");
  ASSERT_TRUE(commit->script->Complete(Status::SUCCESS));
  std::vector<std::string> names;
  for (const TraceEvent& event : recorder->events()) {
    if (event.has_name() && !event.name().empty()) names.push_back(event.name());
  }
  EXPECT_NE(std::find(names.begin(), names.end(), "CommitTask"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Idle CommitTask"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Run CommitTask"), names.end());

  Tracer disabled(recorder, executor_.clock());
  manager_ = Make(&disabled);
  // Sampled after the swap, so events from the destruction of the previous manager are not
  // counted.
  const size_t before = recorder->events().size();
  Add(AddMode::kAtEnd, "CommitTask");
  Add(AddMode::kAtEnd, "CommitTask");
  EXPECT_EQ(recorder->events().size(), before);
  EXPECT_EQ(manager_->last_task_id(), 2);
}

TEST_F(TaskManagerTest, LongLivedTasksAreReportedInWholeMinutes) {
  auto sink = CapturingLogSink::Install();
  auto init = Add(AddMode::kAtEnd, "InitTask");
  executor_.AdvanceMillis(599000);  // 9 min 59 s: nothing
  EXPECT_FALSE(sink->Contains("Long-lived sync engine task"));
  executor_.AdvanceMillis(1000);  // the ten-minute report
  EXPECT_TRUE(sink->Contains("task id: 1, task name: InitTask, task state enum value: 1, "
                             "task lifetime: 10 minutes"));
  // 10 min and another 15 min 30 s give 25 min 30 s, and the report drops the half minute.
  executor_.AdvanceMillis(15 * 60000 + 30000);  // 25 min 30 s
  manager_->LogLongLivedTasks();
  EXPECT_TRUE(sink->Contains("task lifetime: 25 minutes"));
  Logger::SetSink(nullptr);
}

TEST_F(TaskManagerTest, GetTasksIsEmptyForAnAbsentKey) {
  Add(AddMode::kAtEnd, "CommitTask");
  EXPECT_TRUE(manager_->GetTasks(TaskKey("FetchContentTask")).empty());
}

// Every accepted task answers once at shutdown or destruction: running, pending and
// absorbed callers alike hear CANCELLED, and a completion that arrives afterwards does nothing.
TEST_F(TaskManagerTest, ShutdownAndDestructionAnswerEveryWaitingCallerCancelledOnce) {
  for (const bool explicit_shutdown : {false, true}) {
    SCOPED_TRACE(explicit_shutdown ? "Shutdown, then destruction" : "destruction alone");
    manager_ = Make(nullptr);
    auto init = Add(AddMode::kAtEnd, "InitTask");
    auto commit = Add(AddMode::kAtEnd, "CommitTask");
    auto set_merges = [](ScriptedTask* task) { task->merges = true; };
    auto push1 = Add(AddMode::kMergeAnywhere, "PushTask", set_merges);
    auto push2 = Add(AddMode::kMergeAnywhere, "PushTask", set_merges);
    ASSERT_TRUE(init->started());
    ASSERT_FALSE(commit->started());
    // A copy that outlives the entry and the manager; calling it later must reach neither.
    TaskCompletion late = init->script->waiting.front();
    if (explicit_shutdown) {
      manager_->Shutdown();
      manager_->Shutdown();  // harmless when repeated
      EXPECT_EQ(commit->script->destroyed, 0) << "tasks stay until destruction";
      late(CloudResult(Status::SUCCESS));
      for (const auto& unblock : init->script->unblocks) unblock();
      EXPECT_FALSE(commit->started()) << "nothing starts after shutdown";
    }
    manager_.reset();
    // In one pass of the loop Shutdown has already answered these, so a second answer from the
    // destructor would show as two elements.
    for (const auto* added : {&init, &commit, &push1}) {
      EXPECT_EQ((*added)->answers, std::vector<Status>{Status::CANCELLED});
    }
    EXPECT_EQ(push2->answers, std::vector<Status>{Status::CANCELLED});
    EXPECT_EQ(commit->script->destroyed, 1);
    EXPECT_FALSE(commit->started());
    late(CloudResult(Status::SUCCESS));  // the entry and manager are gone
    EXPECT_EQ(init->answers, std::vector<Status>{Status::CANCELLED});
  }
}

// A caller that adds a task from its shutdown answer, or any caller after shutdown, is
// answered CANCELLED at once; the task never runs.
TEST_F(TaskManagerTest, TasksAddedDuringOrAfterShutdownAreAnsweredCancelledAtOnce) {
  std::shared_ptr<Added> from_answer;
  auto script = std::make_shared<TaskScript>();
  manager_->AddTask(AddMode::kAtEnd, std::make_unique<ScriptedTask>("InitTask", script),
                    [&](CloudResult) { from_answer = Add(AddMode::kAtEnd, "CommitTask"); });
  manager_->Shutdown();
  ASSERT_NE(from_answer, nullptr);
  EXPECT_EQ(from_answer->answers, std::vector<Status>{Status::CANCELLED});
  EXPECT_FALSE(from_answer->started());
  auto after = Add(AddMode::kAtEnd, "CloseTask");
  EXPECT_EQ(after->answers, std::vector<Status>{Status::CANCELLED});
  EXPECT_FALSE(after->started());
  // Only InitTask is counted, which stays until destruction; the two refused tasks never entered
  // the queue.
  EXPECT_EQ(manager_->queue_size(), 1u);
}

// A caller may destroy the manager from its shutdown answer; the callers behind it are
// still answered.
TEST_F(TaskManagerTest, DestroyingTheManagerFromAShutdownAnswerStillAnswersTheRest) {
  auto script = std::make_shared<TaskScript>();
  manager_->AddTask(AddMode::kAtEnd, std::make_unique<ScriptedTask>("InitTask", script),
                    [&](CloudResult) { manager_.reset(); });
  auto commit = Add(AddMode::kAtEnd, "CommitTask");
  // The first answer destroys the manager while Shutdown is still on the stack, so the remaining
  // answers must not depend on its members.
  manager_->Shutdown();
  EXPECT_EQ(manager_, nullptr);
  EXPECT_EQ(commit->answers, std::vector<Status>{Status::CANCELLED});
}

// Absorbed callers hear CANCELLED, unless the absorbing task's run does their work too
// (a content fetch that took over their range): then they hear its status.
TEST_F(TaskManagerTest, AbsorbedCallersHearTheAcceptingStatusOnlyWhenTheTaskSharesIt) {
  struct Case {
    const char* name;
    bool shares;
    bool running;  // absorbed through Covers by the running task, else merged while pending
    Status result;
    Status absorbed;
  };
  const Case cases[] = {
      {"pending, not shared", false, false, Status::SUCCESS, Status::CANCELLED},
      {"running, not shared", false, true, Status::GENERIC_ERROR, Status::CANCELLED},
      {"pending, shared", true, false, Status::SUCCESS, Status::SUCCESS},
      {"running, shared", true, true, Status::TEMPORARILY_UNAVAILABLE,
       Status::TEMPORARILY_UNAVAILABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager_ = Make(nullptr);
    std::shared_ptr<Added> commit;
    // A running commit keeps the first fetch pending; without it the fetch starts at once.
    if (!c.running) commit = Add(AddMode::kAtEnd, "CommitTask");
    auto setup = [&c](ScriptedTask* task) {
      task->shares_status = c.shares;
      // Exactly one of merges and covers is set, so each case takes one way of absorbing. In the
      // second case, for example, the running fetch covers the other two, ends with GENERIC_ERROR,
      // and they hear CANCELLED.
      task->merges = !c.running;
      task->covers = c.running;
    };
    auto first = Add(AddMode::kMergeAnywhere, "FetchContentTask", setup);
    auto second = Add(AddMode::kMergeAnywhere, "FetchContentTask", setup);
    auto third = Add(AddMode::kMergeAnywhere, "FetchContentTask", setup);
    EXPECT_EQ(first->started(), c.running);
    EXPECT_EQ(second->script->destroyed, 1);
    if (commit != nullptr) {
      ASSERT_TRUE(commit->script->Complete(Status::SUCCESS));
    }
    ASSERT_TRUE(first->started());
    ASSERT_TRUE(first->script->Complete(c.result));
    EXPECT_EQ(first->answers, std::vector<Status>{c.result});
    EXPECT_EQ(second->answers, std::vector<Status>{c.absorbed});
    EXPECT_EQ(third->answers, std::vector<Status>{c.absorbed});
    EXPECT_FALSE(second->started());
  }
}

TEST_F(TaskManagerTest, ACompletionCalledTwiceAnswersOnce) {
  auto init = Add(AddMode::kAtEnd, "InitTask");
  TaskCompletion done = init->script->waiting.front();
  done(CloudResult(Status::SUCCESS));
  done(CloudResult(Status::GENERIC_ERROR));
  EXPECT_EQ(init->answers, std::vector<Status>{Status::SUCCESS});
}

TEST_F(TaskManagerTest, BadRowOrModeAnswersSyncEngineErrorWithAnAssertion) {
  auto sink = CapturingLogSink::Install();
  // Each call breaks one rule only: here the name has no row in the table, below the mode is not a
  // valid one. Both are answered inside AddTask and leave nothing queued.
  auto unknown = Add(AddMode::kAtEnd, "NoSuchTask");
  EXPECT_EQ(unknown->answers, std::vector<Status>{Status::SYNC_ENGINE_ERROR});
  auto bad_mode = Add(static_cast<AddMode>(7), "CommitTask");
  EXPECT_EQ(bad_mode->answers, std::vector<Status>{Status::SYNC_ENGINE_ERROR});
  EXPECT_EQ(metrics_.assertion_sites.size(), 2u);
  EXPECT_TRUE(sink->Contains("Assertion failed: (rule)"));
  EXPECT_TRUE(sink->Contains("Assertion failed: (valid mode)"));
  EXPECT_EQ(manager_->queue_size(), 0u);
  Logger::SetSink(nullptr);
}

TEST_F(TaskManagerTest, ATaskAddedFromACompletionDoesNotWaitForTheFinishedEntry) {
  std::shared_ptr<Added> follow;
  auto script = std::make_shared<TaskScript>();
  manager_->AddTask(AddMode::kAtEnd, std::make_unique<ScriptedTask>("CommitTask", script),
                    [&](CloudResult) { follow = Add(AddMode::kAtEnd, "CommitTask"); });
  // The answer is given while the finished commit can still be in the queue. A finished entry is
  // no blocker, so the follow-up starts without waiting for it.
  ASSERT_TRUE(script->Complete(Status::SUCCESS));
  ASSERT_NE(follow, nullptr);
  EXPECT_TRUE(follow->started());
}

TEST_F(TaskManagerTest, AnAnswerGivenInsideRunIsSafe) {
  auto init = Add(AddMode::kAtEnd, "InitTask",
                  [](ScriptedTask* task) { (void)task; });
  ASSERT_TRUE(init->script->Complete(Status::SUCCESS));
  auto commit = Add(AddMode::kAtEnd, "CommitTask");
  auto push = std::make_shared<Added>();
  // Makes the push answer from within its Run, which the manager starts while it is still handling
  // the commit's completion. The push entry must survive until that Run has returned.
  push->script->immediate = {Status::SUCCESS};
  manager_->AddTask(AddMode::kMergeAnywhere,
                    std::make_unique<ScriptedTask>("PushTask", push->script),
                    [push](CloudResult result) { push->answers.push_back(result.status); });
  EXPECT_EQ(push->script->runs, 0);
  // The push starts from the commit's completion and answers inside its Run.
  ASSERT_TRUE(commit->script->Complete(Status::SUCCESS));
  EXPECT_EQ(push->answers, std::vector<Status>{Status::SUCCESS});
  EXPECT_EQ(push->script->destroyed, 1);
  EXPECT_EQ(manager_->queue_size(), 0u);
}

// ---- Randomized check against an independent model of the rule table ----

struct ModelEntry {
  // Given out by SchedulingOracle in order of adding, from 0. It names entries in place of
  // pointers, which inserts into the queue would invalidate.
  int oracle_id;
  std::string key;
  TaskState state = TaskState::kPending;
  // Ids of queued entries that this one waits for. An accepted blocker stays in the set until it
  // is retired.
  std::set<int> blockers;
  std::vector<std::string> alongside;
  bool covers = false;
  bool merges = false;
  std::vector<int> merged_callers;
};

// Holds the queue in waiting order and repeats the manager's decisions in a plain form. Each id in
// an entry's blockers belongs to an entry in the queue, since Retire removes an id from both
// together.
class Model {
 public:
  explicit Model(const TaskRuleTable& rules) {
    for (const TaskRule& rule : rules) {
      std::set<std::string>& row = rows_[rule.key.name()];
      for (const TaskKey& wait : rule.waits_for) row.insert(wait.name());
    }
  }
  // True if tasks of type row wait for tasks of type key; the reverse need not hold. The at() call
  // throws for a name without a row.
  bool Lists(const std::string& row, const std::string& key) const {
    return rows_.at(row).count(key) != 0;
  }
  // The flags of the queued entry decide, not those of the added one. Covers holds for pending and
  // running entries, merges only for pending ones, and a finished entry absorbs nothing.
  static bool Absorbs(const ModelEntry& queued, const ModelEntry& added) {
    if (queued.state == TaskState::kFinished) return false;
    if (queued.covers && queued.key == added.key) return true;
    return queued.state == TaskState::kPending && queued.merges && queued.key == added.key;
  }
  // A finished blocker no longer holds anything back; a pending or running one does unless its
  // type is in alongside. The id must still be in the queue, because the result of Find is used
  // unchecked.
  bool Accepts(const ModelEntry& entry, int blocker_id) const {
    const ModelEntry& blocker = *Find(blocker_id);
    if (blocker.state == TaskState::kFinished) return true;
    return std::find(entry.alongside.begin(), entry.alongside.end(), blocker.key) !=
           entry.alongside.end();
  }
  bool CanStart(const ModelEntry& entry) const {
    for (int blocker : entry.blockers) {
      if (!Accepts(entry, blocker)) return false;
    }
    return true;
  }
  const ModelEntry* Find(int id) const {
    for (const ModelEntry& entry : queue_) {
      if (entry.oracle_id == id) return &entry;
    }
    return nullptr;
  }
  ModelEntry* Find(int id) { return const_cast<ModelEntry*>(std::as_const(*this).Find(id)); }

  // Returns the oracle id of the absorbing entry, or -1 when `added` was queued.
  int Add(AddMode mode, ModelEntry added) {
    size_t insert = queue_.size();
    int absorber = -1;
    if (mode == AddMode::kAfterSameType) {
      // The start point is one past the last entry of the same type, or the head, and then past
      // running entries. With a running commit and a pending push, a pessimistic task gets start
      // 0, moves to 1 and lands between them.
      size_t start = 0;
      for (size_t i = 0; i < queue_.size(); ++i) {
        if (queue_[i].key == added.key) start = i + 1;
      }
      while (start < queue_.size() && queue_[start].state == TaskState::kRunning) ++start;
      insert = start;
      // Only the entry directly in front of the start point may absorb, and only if something is
      // queued behind that point. A start at the very end means a plain append.
      if (start < queue_.size() && start > 0 && Absorbs(queue_[start - 1], added)) {
        absorber = queue_[start - 1].oracle_id;
      }
    } else {
      if (mode == AddMode::kMergeAnywhere) {
        // Goes from the back, so the latest entry that can absorb wins.
        for (size_t i = queue_.size(); i-- > 0 && absorber < 0;) {
          if (Absorbs(queue_[i], added)) absorber = queue_[i].oracle_id;
        }
      }
      // This is the only test for kAtEnd. After kMergeAnywhere it changes nothing, as the loop has
      // already tried the last entry.
      if (absorber < 0 && !queue_.empty() && Absorbs(queue_.back(), added)) {
        absorber = queue_.back().oracle_id;
      }
    }
    if (absorber >= 0) {
      Find(absorber)->merged_callers.push_back(added.oracle_id);
      return absorber;
    }
    queue_.insert(queue_.begin() + static_cast<std::ptrdiff_t>(insert), added);
    ModelEntry& entry = queue_[insert];
    // Entries ahead block the new one if its row lists them; finished ones are passed over, which
    // matters for tasks added from a completion callback.
    for (size_t i = 0; i < insert; ++i) {
      if (queue_[i].state != TaskState::kFinished && Lists(entry.key, queue_[i].key)) {
        entry.blockers.insert(queue_[i].oracle_id);
      }
    }
    // There are entries behind only after a kAfterSameType insert. Those whose row lists the new
    // task now wait for it, though they were queued first.
    for (size_t i = insert + 1; i < queue_.size(); ++i) {
      if (Lists(queue_[i].key, entry.key)) queue_[i].blockers.insert(entry.oracle_id);
      // A task already running behind the insert point blocks too: with a pending entry of another
      // type at the head and a running one after it, start stays 0 and the running one ends up
      // behind.
      if (mode == AddMode::kAfterSameType && queue_[i].state == TaskState::kRunning &&
          Lists(entry.key, queue_[i].key)) {
        entry.blockers.insert(queue_[i].oracle_id);
      }
    }
    if (CanStart(entry)) entry.state = TaskState::kRunning;
    return -1;
  }

  // Kept apart from Retire because the callbacks run in between: a task added from one still finds
  // the entry in the queue but is not blocked or absorbed by it.
  void MarkFinished(int id) { Find(id)->state = TaskState::kFinished; }

  // After the finished entry's callbacks: start what it freed, then drop it.
  void Retire(int id) {
    bool started = true;
    while (started) {
      started = false;
      for (ModelEntry& entry : queue_) {
        // Only entries blocked by this id can have been freed, so the set must still hold it here;
        // it is erased after the loop.
        if (entry.state == TaskState::kPending && entry.blockers.count(id) != 0 &&
            CanStart(entry)) {
          entry.state = TaskState::kRunning;
          started = true;
        }
      }
    }
    // Must go together with the entry below, or Accepts would look up an id that is no longer in
    // the queue.
    for (ModelEntry& entry : queue_) entry.blockers.erase(id);
    queue_.erase(std::remove_if(queue_.begin(), queue_.end(),
                                [id](const ModelEntry& e) { return e.oracle_id == id; }),
                 queue_.end());
  }

  std::vector<ModelEntry>& queue() { return queue_; }

 private:
  std::map<std::string, std::set<std::string>> rows_;
  std::vector<ModelEntry> queue_;
};

// Plays the same random operations on manager and model and records what the callers hear. The
// operations follow from the seed, so a failing seed can be run again.
class SchedulingOracle {
 public:
  SchedulingOracle(uint32_t seed, ManualExecutor* executor)
      : random_(seed),
        manager_(BuildTaskRuleTable(), executor, nullptr, nullptr, executor->clock()),
        model_(BuildTaskRuleTable()) {}

  // Draws 0 to 9: 0 to 5 adds a task and 6 to 9 completes one, so about 60 % are adds. When
  // nothing runs it adds in any case, since there is nothing to complete.
  void Step() {
    std::uniform_int_distribution<int> choice(0, 9);
    if (choice(random_) < 6 || running_ids().empty()) {
      AddRandom(/*depth=*/0);
    } else {
      CompleteRandomRunning();
    }
    Check();
  }

  // Tasks added from callbacks go one level deep only, so the queue does run empty. A queue that
  // is not empty but runs nothing could never move again, and the assertion reports that.
  void Drain() {
    while (!model_.queue().empty()) {
      ASSERT_FALSE(running_ids().empty()) << "queued tasks but none running: a hang";
      CompleteRandomRunning();
      Check();
    }
  }

  // Meant for a drained queue. No task here is told to share its status, so an absorbed caller
  // hears CANCELLED even though the task that took it in ends with SUCCESS.
  void CheckAnswers() const {
    for (const auto& [id, answers] : answers_) {
      ASSERT_EQ(answers.size(), 1u) << "task " << id;
      if (merged_.count(id) != 0) EXPECT_EQ(answers[0], Status::CANCELLED) << "task " << id;
      else EXPECT_EQ(answers[0], Status::SUCCESS) << "task " << id;
    }
    EXPECT_EQ(answers_.size(), static_cast<size_t>(next_id_));
  }

 private:
  // Each name must have a row in the rule table, because Lists looks it up with at().
  static const std::vector<std::string>& Names() {
    static const std::vector<std::string> names = {
        "InitTask",        "startup-FetchTask", "CommitTask",       "MergeTask",
        "ResetCache-MergeTask", "PessimisticTask", "PushTask",       "poll-FetchTask",
        "OpenTask",        "FetchThumbnailTask", "CloseTask",       "ReadContentTask",
        "WriteContentTask", "FetchContentTask"};
    return names;
  }

  std::vector<int> running_ids() {
    std::vector<int> ids;
    for (const ModelEntry& entry : model_.queue()) {
      if (entry.state == TaskState::kRunning) ids.push_back(entry.oracle_id);
    }
    return ids;
  }

  void AddRandom(int depth) {
    const std::vector<std::string>& names = Names();
    std::uniform_int_distribution<size_t> pick(0, names.size() - 1);
    // Zero comes up once in four draws, so each flag has a chance of 25 %.
    std::uniform_int_distribution<int> coin(0, 3);
    ModelEntry entry;
    entry.oracle_id = next_id_++;
    entry.key = names[pick(random_)];
    entry.covers = coin(random_) == 0;
    entry.merges = coin(random_) == 0;
    if (coin(random_) == 0) entry.alongside.push_back(names[pick(random_)]);
    const AddMode mode = static_cast<AddMode>(std::uniform_int_distribution<int>(0, 2)(random_));
    // Only a task added from Step may add another from its callback, which keeps the chain finite.
    const bool reenter = depth == 0 && coin(random_) == 0;

    auto script = std::make_shared<TaskScript>();
    scripts_[entry.oracle_id] = script;
    auto task = std::make_unique<ScriptedTask>(entry.key, script, entry.oracle_id);
    task->covers = entry.covers;
    task->merges = entry.merges;
    task->alongside = entry.alongside;
    const int id = entry.oracle_id;
    // Creates an empty list, so a caller that never hears anything shows up in CheckAnswers with
    // size 0 instead of being absent.
    answers_[id];
    const int absorber = model_.Add(mode, entry);
    if (absorber >= 0) merged_.insert(id);
    manager_.AddTask(mode, std::move(task), [this, id, reenter](CloudResult result) {
      answers_[id].push_back(result.status);
      if (reenter) AddRandom(1);
    });
  }

  void CompleteRandomRunning() {
    std::vector<int> running = running_ids();
    // The list must not be empty, or size() - 1 would wrap around; Step and Drain check that
    // first.
    const int id = running[std::uniform_int_distribution<size_t>(0, running.size() - 1)(random_)];
    // The order matters because Complete runs callbacks that may add tasks: the model must already
    // see the entry as finished, but must drop it and start its dependents only afterwards.
    model_.MarkFinished(id);
    ASSERT_TRUE(scripts_[id]->Complete(Status::SUCCESS)) << "model runs " << id;
    model_.Retire(id);
  }

  // Outside a callback the model's queue holds pending and running entries only, so a task must
  // have started exactly when its entry is not pending.
  void Check() {
    for (const ModelEntry& entry : model_.queue()) {
      const bool started = scripts_[entry.oracle_id]->runs > 0;
      ASSERT_EQ(started, entry.state != TaskState::kPending)
          << "task " << entry.oracle_id << " " << entry.key;
      ASSERT_LE(scripts_[entry.oracle_id]->runs, 1);
    }
    for (const int id : merged_) ASSERT_EQ(scripts_[id]->runs, 0);
    ASSERT_EQ(manager_.queue_size(), model_.queue().size());
  }

  std::mt19937 random_;
  TaskManagerImpl manager_;
  Model model_;
  int next_id_ = 0;
  std::map<int, std::shared_ptr<TaskScript>> scripts_;
  std::map<int, std::vector<Status>> answers_;
  std::set<int> merged_;
};

TEST(TaskManagerOracleTest, RandomAddsCompletionsAndReentrantAddsMatchTheRuleTable) {
  // Each of the 40 seeds gets its own executor, manager and model and takes 150 steps, 6000 in
  // all.
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    ManualExecutor executor;
    SchedulingOracle oracle(seed, &executor);
    for (int step = 0; step < 150; ++step) {
      oracle.Step();
      // An ASSERT in a helper leaves only that helper, so the test has to stop itself.
      if (::testing::Test::HasFatalFailure()) return;
    }
    oracle.Drain();
    if (::testing::Test::HasFatalFailure()) return;
    oracle.CheckAnswers();
  }
}

}  // namespace
}  // namespace vasko
