#include "filesync/sync/client/sync/engine_task_kinds.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/base/testing/manual_executor.h"
#include "filesync/sync/client/sync/task_rules.h"
#include "filesync/sync/testing/recording_activity_tracker.h"
#include "filesync/sync/testing/scripted_task.h"
#include "filesync/sync/testing/sync_engine_fixture.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using testing_support::RecordingActivityTracker;
using testing_support::ScriptedTask;
using testing_support::TaskScript;

TEST(EngineTaskKindsTest, KindsFollowTheRuleTableRows) {
  const TaskRuleTable table = BuildTaskRuleTable();
  ASSERT_EQ(table.size(), kEngineTaskKindCount);
  for (size_t i = 0; i < kEngineTaskKindCount; ++i) {
    EXPECT_EQ(table[i].key, TaskKey(kEngineTaskKinds[i].name)) << i;
  }
}

// The mode in which each kind must enter the task manager, written out apart from the
// kinds' table that the engine takes its modes from.
struct KindMode {
  const char* name;
  AddMode mode;
};
constexpr KindMode kKindModes[] = {
    {"InitTask", AddMode::kAtEnd},
    {"startup-FetchTask", AddMode::kMergeAnywhere},
    {"poll-FetchTask", AddMode::kMergeAnywhere},
    {"CommitTask", AddMode::kAtEnd},
    {"MergeTask", AddMode::kAfterSameType},
    {"ResetCache-MergeTask", AddMode::kAfterSameType},
    {"PessimisticTask", AddMode::kAfterSameType},
    {"PushTask", AddMode::kMergeAnywhere},
    {"OpenTask", AddMode::kAtEnd},
    {"FetchThumbnailTask", AddMode::kAtEnd},
    {"CloseTask", AddMode::kAtEnd},
    {"ReadContentTask", AddMode::kAtEnd},
    {"WriteContentTask", AddMode::kAtEnd},
    {"FetchContentTask", AddMode::kMergeAnywhere},
};

std::string AddModeName(AddMode mode) {
  switch (mode) {
    case AddMode::kAfterSameType:
      return "kAfterSameType";
    case AddMode::kAtEnd:
      return "kAtEnd";
    case AddMode::kMergeAnywhere:
      return "kMergeAnywhere";
  }
  return "AddMode " + std::to_string(static_cast<int>(mode));
}

TEST(EngineTaskKindsTest, EachKindEntersTheManagerInItsMode) {
  ASSERT_EQ(std::size(kKindModes), kEngineTaskKindCount);
  for (const KindMode& c : kKindModes) {
    AddMode mode = AddMode::kAtEnd;
    ASSERT_TRUE(FindEngineTaskMode(TaskKey(c.name), &mode)) << c.name;
    EXPECT_EQ(AddModeName(mode), AddModeName(c.mode)) << c.name;
  }
  AddMode untouched = AddMode::kAfterSameType;
  EXPECT_FALSE(FindEngineTaskMode(TaskKey("FetchTask"), &untouched));
  EXPECT_FALSE(FindEngineTaskMode(TaskKey("inittask"), &untouched));
  EXPECT_EQ(untouched, AddMode::kAfterSameType);
}

TEST(EngineTaskKindsTest, KeysMadeApartFromOneNameCompareEqual) {
  for (const EngineTaskKind& kind : kEngineTaskKinds) {
    const std::string copy(kind.name);
    const TaskKey first(kind.name);
    const TaskKey second(copy.c_str());
    EXPECT_EQ(first, second) << kind.name;
    EXPECT_EQ(first.hash(), second.hash()) << kind.name;
  }
  EXPECT_NE(TaskKey(task_names::kMerge), TaskKey(task_names::kResetCacheMerge));
  EXPECT_NE(TaskKey(task_names::kStartupFetch), TaskKey(task_names::kPollFetch));
}

// The engine's real task manager, which also notes the modes that each kind was added in.
class ModeNotingTaskManager : public TaskManagerImpl {
 public:
  using TaskManagerImpl::TaskManagerImpl;
  void AddTask(AddMode mode, std::unique_ptr<SyncEngineTask> task,
               TaskCompletion done) override {
    if (task != nullptr) modes[task->GetTaskKey().name()].insert(AddModeName(mode));
    TaskManagerImpl::AddTask(mode, std::move(task), std::move(done));
  }
  std::map<std::string, std::set<std::string>> modes;
};

class EngineTaskModesTest : public testing_support::SyncEngineTest {
 protected:
  EngineTaskModesTest() { given_task_manager_ = &manager_; }
  ~EngineTaskModesTest() override { engine_.reset(); }  // before the manager it uses

  ModeNotingTaskManager manager_{BuildTaskRuleTable(), &executor_, nullptr, nullptr,
                                 executor_.clock()};
};

// Every road of the engine that queues a task, once: each kind reaches the task manager
// in its mode, and in no other.
TEST_F(EngineTaskModesTest, TheEngineAddsEachKindInItsMode) {
  using testing_support::CreateRequest;
  // Start-up: the start-up task, then the start-up fetch, its merge and the pushes.
  StartEngine();
  ASSERT_EQ(init_answers_, std::vector<Status>{Status::SUCCESS});
  engine_->PollForChangesWithOptions(torvy::ds::PollForChangesOptions(),
                                     [](Status, PollSummary) {});
  // A commit that finds the resource unavailable takes the pessimistic road.
  tasks_.Script(testing_support::kCommit).AnswerNext(Status::UNAVAILABLE_RESOURCE);
  Mutate(CreateRequest("a"));
  engine_->ResetCache([](Status) {});
  executor_.RunUntilIdle();

  // Content: an open, a read, a prefetch, a write and a close of an open context, and a
  // thumbnail fetched now (in the cache) and one fetched later (not yet in it).
  engine_->Open(9, [](Status, std::shared_ptr<ContentContextImpl>) {});
  auto context = std::make_shared<ContentContextImpl>(
      OpenMode::OPEN_FOR_READ, 5, "cloud-5", /*content_cache_id=*/105, "rev", 10,
      /*content_cache_entry_size=*/0, true, false, true, false, "txt", false, "t.txt",
      &engine_metrics_);
  engine_->Read(context, 0, 4, [](Status, ByteBuffer) {});
  engine_->PrefetchForRead(context, 0, 4, [](Status) {});
  engine_->Write(context, 0, ByteBuffer("x", 1), [](Status) {});
  engine_->Close(context, [](Status) {});
  thumbnails_cache_.answer = Status::SUCCESS;
  thumbnails_cache_.has_entry = true;
  engine_->GetThumbnail(8, [](Status, ByteBuffer) {});
  executor_.RunUntilIdle();
  thumbnails_cache_.has_entry = false;
  engine_->GetThumbnail(9, [](Status, ByteBuffer) {});
  executor_.RunUntilIdle();

  for (const KindMode& kind : kKindModes) {
    EXPECT_EQ(manager_.modes[kind.name], std::set<std::string>{AddModeName(kind.mode)})
        << kind.name;
  }
  EXPECT_EQ(manager_.modes.size(), std::size(kKindModes));
}

// A factory that builds the start-up task under a name that no kind has.
class MisnamingTaskFactory : public testing_support::RecordingTaskFactory {
 public:
  std::unique_ptr<SyncEngineTask> MakeInitTask(TaskKey, const TaskEnvironment& environment,
                                               const options::InitializeOptions& options) override {
    return RecordingTaskFactory::MakeInitTask(TaskKey("NoSuchTask"), environment, options);
  }
};

using EngineTaskModesDeathTest = testing_support::SyncEngineTest;

// A task whose key names no kind has no mode to enter the manager in: the engine stops at
// once rather than queue it in a guessed mode.
TEST_F(EngineTaskModesDeathTest, ATaskOfAnUnknownKindIsAFailedCheck) {
  MisnamingTaskFactory misnaming;
  SyncEngineImpl::Inputs inputs = Inputs();
  inputs.tasks = &misnaming;
  engine_ = std::make_unique<SyncEngineImpl>(inputs);
  EXPECT_DEATH(
      {
        engine_->Initialize(options::InitializeOptions(), [](Status) {});
        executor_.RunUntilIdle();
      },
      "Check failed: .*no engine task kind is named \"NoSuchTask\"");
  engine_.reset();  // before the factory it was given
}

// A task manager that keeps what it was given, so the test decides when tasks finish.
class HoldingTaskManager : public TaskManager {
 public:
  struct Added {
    AddMode mode;
    std::unique_ptr<SyncEngineTask> task;
    TaskCompletion done;
  };
  void AddTask(AddMode mode, std::unique_ptr<SyncEngineTask> task,
               TaskCompletion done) override {
    added.push_back({mode, std::move(task), std::move(done)});
  }
  std::vector<SyncEngineTask*> GetTasks(const TaskKey&) const override { return {}; }
  std::vector<Added> added;
};

// What the thumbnail task builder was handed.
struct BuiltTask {
  std::string key;
  int64_t stable_id;
  int32_t flag;
  const TaskEnvironment* environment;
};

class ThumbnailTaskCreatorTest : public ::testing::Test {
 protected:
  ThumbnailTaskCreatorTest() { environment_.activity_tracker = &tracker_; }

  ThumbnailTaskBuilder Builder() {
    return [this](TaskKey key, int64_t stable_id, int32_t flag,
                  const TaskEnvironment& environment) -> std::unique_ptr<SyncEngineTask> {
      built_.push_back({key.name(), stable_id, flag, &environment});
      return std::make_unique<ScriptedTask>(key.name(), script_);
    };
  }

  // A callback that records the status and how many tracker calls preceded it.
  std::function<void(Status)> Answer() {
    return [this](Status status) {
      answers_.push_back(status);
      tracker_calls_at_answer_.push_back(tracker_.calls.size());
    };
  }

  RecordingActivityTracker tracker_;
  TaskEnvironment environment_;
  uint64_t request_id_ = 7;
  std::shared_ptr<TaskScript> script_ = std::make_shared<TaskScript>();
  std::vector<BuiltTask> built_;
  std::vector<Status> answers_;
  std::vector<size_t> tracker_calls_at_answer_;
};

TEST_F(ThumbnailTaskCreatorTest, BuildsTheTaskWithFlagOneAndAddsItAtTheEnd) {
  HoldingTaskManager manager;
  ThumbnailTaskCreator creator(&manager, &environment_, &request_id_, Builder());
  creator.Fetch(42, Answer());

  ASSERT_EQ(built_.size(), 1u);
  EXPECT_EQ(built_[0].key, "FetchThumbnailTask");
  EXPECT_EQ(built_[0].stable_id, 42);
  EXPECT_EQ(built_[0].flag, 1);
  EXPECT_EQ(built_[0].environment, &environment_);
  ASSERT_EQ(manager.added.size(), 1u);
  EXPECT_EQ(manager.added[0].mode, AddMode::kAtEnd);
  EXPECT_EQ(manager.added[0].task->GetTaskKey(), TaskKey(task_names::kFetchThumbnail));
  // Nothing is answered or counted before the task's result.
  EXPECT_TRUE(answers_.empty());
  EXPECT_EQ(request_id_, 7u);
  EXPECT_TRUE(tracker_.calls.empty());
}

TEST_F(ThumbnailTaskCreatorTest, EveryResultAdvancesTheRequestIdAndIsRecordedBeforeTheAnswer) {
  HoldingTaskManager manager;
  ThumbnailTaskCreator creator(&manager, &environment_, &request_id_, Builder());
  creator.Fetch(42, Answer());
  creator.Fetch(43, Answer());
  creator.Fetch(44, Answer());
  ASSERT_EQ(manager.added.size(), 3u);

  // Finished out of order; the failures count like the success.
  manager.added[1].done(CloudResult(Status::SUCCESS));
  manager.added[0].done(CloudResult(Status::GENERIC_ERROR));
  manager.added[2].done(CloudResult(Status::CANCELLED));

  EXPECT_EQ(request_id_, 10u);
  ASSERT_EQ(tracker_.calls.size(), 3u);
  const int64_t expected[][3] = {
      {static_cast<int64_t>(Status::SUCCESS), 43, 8},
      {static_cast<int64_t>(Status::GENERIC_ERROR), 42, 9},
      {static_cast<int64_t>(Status::CANCELLED), 44, 10},
  };
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(tracker_.calls[i].name, "RecordThumbnailFetchResult");
    EXPECT_EQ(tracker_.calls[i].first, expected[i][0]) << i;
    EXPECT_EQ(tracker_.calls[i].second, expected[i][1]) << i;
    EXPECT_EQ(tracker_.calls[i].third, expected[i][2]) << i;
  }
  EXPECT_EQ(answers_,
            (std::vector<Status>{Status::SUCCESS, Status::GENERIC_ERROR, Status::CANCELLED}));
  EXPECT_EQ(tracker_calls_at_answer_, (std::vector<size_t>{1, 2, 3}));
}

TEST_F(ThumbnailTaskCreatorTest, ThumbnailTasksRunOneAfterAnotherInTheRealManager) {
  ManualExecutor executor;
  TaskManagerImpl manager(BuildTaskRuleTable(), &executor, nullptr, nullptr, executor.clock());
  ThumbnailTaskCreator creator(&manager, &environment_, &request_id_, Builder());
  creator.Fetch(1, Answer());
  creator.Fetch(2, Answer());
  // The rule table makes the second thumbnail task wait for the first.
  EXPECT_EQ(script_->runs, 1);
  ASSERT_TRUE(script_->Complete(Status::TEMPORARILY_UNAVAILABLE));
  EXPECT_EQ(script_->runs, 2);
  ASSERT_TRUE(script_->Complete(Status::SUCCESS));
  EXPECT_EQ(answers_, (std::vector<Status>{Status::TEMPORARILY_UNAVAILABLE, Status::SUCCESS}));
  EXPECT_EQ(request_id_, 9u);
}

TEST_F(ThumbnailTaskCreatorTest, AResultAfterTheCreatorIsGoneOnlyAnswersTheCaller) {
  HoldingTaskManager manager;
  {
    ThumbnailTaskCreator creator(&manager, &environment_, &request_id_, Builder());
    creator.Fetch(42, Answer());
  }
  ASSERT_EQ(manager.added.size(), 1u);
  manager.added[0].done(CloudResult(Status::SUCCESS));
  EXPECT_EQ(answers_, std::vector<Status>{Status::SUCCESS});
  EXPECT_EQ(request_id_, 7u);
  EXPECT_TRUE(tracker_.calls.empty());
}

}  // namespace
}  // namespace vasko
