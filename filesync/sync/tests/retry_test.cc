#include <memory>
#include <string>
#include <vector>

#include "filesync/base/client/base/execution_context.h"
#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/base/client/base/testing/manual_executor.h"
#include "filesync/base/client/common/network_change_notifier.h"
#include "filesync/sync/client/sync/retryable_completion.h"
#include "filesync/sync/client/sync/retrying_task.h"
#include "filesync/sync/client/sync/task_manager.h"
#include "filesync/sync/testing/scripted_task.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using testing_support::ScriptedMerger;
using testing_support::ScriptedPlatform;
using testing_support::ScriptedTask;
using testing_support::TaskScript;

TEST(RetryableStatusTest, ExactlyTwoTenAndSixtySeven) {
  for (int value = 1; value <= 100; ++value) {
    if (!Status_IsValid(value)) continue;
    const auto status = static_cast<Status>(value);
    EXPECT_EQ(IsRetryableStatus(status), value == 2 || value == 10 || value == 67) << value;
  }
}

class RetryingTaskTest : public ::testing::Test {
 protected:
  std::unique_ptr<RetryingTask> Make(int32_t max_retries, bool wait_for_network) {
    RetryingTask::Options options;
    options.max_retries = max_retries;
    options.wait_for_network = wait_for_network;
    return std::make_unique<RetryingTask>(
        options, &network_, &executor_, &pool_,
        std::make_unique<ScriptedTask>("InitTask", script_), executor_.clock());
  }

  void RunTask(RetryingTask* task) {
    task->Run([this](CloudResult result) { answers_.push_back(result.status); });
  }

  ManualExecutor executor_;
  NetworkChangeNotifier network_;
  ExecutionContextPool pool_;
  std::shared_ptr<TaskScript> script_ = std::make_shared<TaskScript>();
  std::vector<Status> answers_;
};

TEST_F(RetryingTaskTest, OneRunAndThreeRetriesThenTheLastStatus) {
  auto sink = CapturingLogSink::Install();
  script_->immediate.assign(5, Status::UNAVAILABLE_WHILE_OFFLINE);
  auto task = Make(3, false);
  RunTask(task.get());
  EXPECT_EQ(script_->runs, 1);
  executor_.AdvanceMillis(3600000);
  EXPECT_EQ(script_->runs, 4);
  EXPECT_EQ(answers_, std::vector<Status>{Status::UNAVAILABLE_WHILE_OFFLINE});
  EXPECT_TRUE(sink->Contains("Retrying InitTask in 200 ms"));
  EXPECT_EQ(executor_.posted_delays().front(), 200);
  Logger::SetSink(nullptr);
}

TEST_F(RetryingTaskTest, AFinalStatusEndsAtOnceAndSuccessAfterARetryIsReported) {
  script_->immediate = {Status::TEMPORARILY_UNAVAILABLE, Status::SUCCESS};
  auto task = Make(3, false);
  RunTask(task.get());
  executor_.AdvanceMillis(1000);
  EXPECT_EQ(script_->runs, 2);
  EXPECT_EQ(answers_, std::vector<Status>{Status::SUCCESS});

  answers_.clear();
  script_->runs = 0;
  script_->immediate = {Status::GENERIC_ERROR};
  auto second = Make(3, false);
  RunTask(second.get());
  EXPECT_EQ(script_->runs, 1);
  EXPECT_EQ(answers_, std::vector<Status>{Status::GENERIC_ERROR});
}

TEST_F(RetryingTaskTest, OfflineWaitsForTheNetworkAndRestartsTheAttempts) {
  auto sink = CapturingLogSink::Install();
  network_.SetOnline(false);
  // With two retries and no reset, the fifth run's failure would be final; the offline
  // wait before the fourth run restarts the count, so a sixth run happens.
  script_->immediate = {Status::UNAVAILABLE_WHILE_OFFLINE, Status::TEMPORARILY_UNAVAILABLE,
                        Status::UNAVAILABLE_WHILE_OFFLINE, Status::TEMPORARILY_UNAVAILABLE,
                        Status::TEMPORARILY_UNAVAILABLE,   Status::GENERIC_ERROR};
  auto task = Make(2, true);
  RunTask(task.get());
  EXPECT_EQ(script_->runs, 1);
  EXPECT_TRUE(sink->Contains("Retrying InitTask when online"));
  executor_.AdvanceMillis(3600000);
  EXPECT_EQ(script_->runs, 1);  // no back-off while offline
  network_.SetOnline(true);
  EXPECT_EQ(script_->runs, 2);
  network_.SetOnline(false);
  executor_.AdvanceMillis(1000);
  EXPECT_EQ(script_->runs, 3);
  network_.SetOnline(true);
  EXPECT_EQ(script_->runs, 4);
  executor_.AdvanceMillis(3600000);
  EXPECT_EQ(script_->runs, 6);
  EXPECT_EQ(answers_, std::vector<Status>{Status::GENERIC_ERROR});
  Logger::SetSink(nullptr);
}

TEST_F(RetryingTaskTest, ClearingThePoolEndsTheWaitAndDestroyingTheTaskIsSafe) {
  script_->immediate = {Status::TEMPORARILY_UNAVAILABLE};
  auto task = Make(3, false);
  RunTask(task.get());
  task.reset();  // the context keeps the shared run state
  pool_.Clear();
  executor_.AdvanceMillis(3600000);
  EXPECT_EQ(script_->runs, 1);
  EXPECT_TRUE(answers_.empty());  // a destroyed context answers nothing
}

TEST_F(RetryingTaskTest, StaysRunningInTheManagerWhileItRetries) {
  TaskManagerImpl manager(BuildTaskRuleTable(), &executor_, nullptr, nullptr,
                          executor_.clock());
  script_->immediate = {Status::TEMPORARILY_UNAVAILABLE, Status::SUCCESS};
  std::vector<Status> init_answers;
  manager.AddTask(AddMode::kAtEnd, Make(3, false),
                  [&](CloudResult result) { init_answers.push_back(result.status); });
  auto commit_script = std::make_shared<TaskScript>();
  manager.AddTask(AddMode::kAtEnd, std::make_unique<ScriptedTask>("CommitTask", commit_script),
                  [](CloudResult) {});
  EXPECT_EQ(script_->runs, 1);
  EXPECT_EQ(commit_script->runs, 0);  // the start-up task is still running: it retries
  executor_.AdvanceMillis(3600000);
  EXPECT_EQ(script_->runs, 2);
  EXPECT_EQ(init_answers, std::vector<Status>{Status::SUCCESS});
  EXPECT_EQ(commit_script->runs, 1);
}

TEST_F(RetryingTaskTest, ForwardsAndCannotBeCloned) {
  auto task = Make(3, false);
  EXPECT_TRUE(task->IsRetryingTask());
  EXPECT_EQ(task->Clone(), nullptr);
  EXPECT_EQ(task->GetTaskKey().name(), "InitTask");
  auto other = Make(3, false);
  static_cast<ScriptedTask*>(task->inner())->merges = true;
  EXPECT_TRUE(task->MergeFrom(other.get()));  // given the other's inner task
  EXPECT_EQ(static_cast<ScriptedTask*>(task->inner())->merged, 1);
}

TEST_F(RetryingTaskTest, AnInnerTaskThatCannotBeClonedRunsOnce) {
  auto inner = std::make_unique<ScriptedTask>("InitTask", script_);
  inner->cloneable = false;
  script_->immediate = {Status::TEMPORARILY_UNAVAILABLE, Status::SUCCESS};
  RetryingTask task(RetryingTask::Options{false, 3, 2, 200, 3600000}, &network_, &executor_,
                    &pool_, std::move(inner), executor_.clock());
  RunTask(&task);
  executor_.AdvanceMillis(3600000);
  EXPECT_EQ(script_->runs, 1);
  EXPECT_EQ(answers_, std::vector<Status>{Status::TEMPORARILY_UNAVAILABLE});
}

// ---- The retryable completion ----

class RetryableCompletionTest : public ::testing::Test {
 protected:
  RetryState State(int64_t max_attempts, bool wait_for_network, bool merge_first) {
    RetryState state;
    state.max_attempts = max_attempts;
    state.wait_for_network = wait_for_network;
    state.merge_results_first = merge_first;
    state.backoff = std::make_shared<ExponentialBackoff>(200, 3600000, 2, &executor_,
                                                          executor_.clock());
    return state;
  }

  // Runs one attempt answering `statuses[attempt]`; re-runs through the factory.
  void Attempt(RetryState state) {
    const size_t index = attempt_states_.size();
    attempt_states_.push_back(state.attempt_count);
    CloudResult result(index < statuses_.size() ? statuses_[index] : Status::SUCCESS);
    result.follow_up_request = follow_up_;
    result.changes.push_back(std::make_unique<torvy::ds::ItemChange>());
    completion_.OnRetryableTaskComplete(
        std::move(state),
        [this](RetryState next) {
          auto shared = std::make_shared<RetryState>(std::move(next));
          return Task([this, shared] { Attempt(std::move(*shared)); });
        },
        [this](CloudResult final_result) { answers_.push_back(final_result.status); },
        std::move(result));
  }

  ManualExecutor executor_;
  NetworkChangeNotifier network_;
  ScriptedPlatform platform_;
  ScriptedMerger merger_;
  RetryableCompletion completion_{&network_, &platform_, &executor_, &merger_};
  std::vector<Status> statuses_;
  int32_t follow_up_ = CloudResult::kNoFollowUp;
  std::vector<int64_t> attempt_states_;
  std::vector<Status> answers_;
};

TEST_F(RetryableCompletionTest, RetriesUpToMaxAttemptsThenReportsTheLastFailure) {
  statuses_.assign(10, Status::TEMPORARILY_UNAVAILABLE);
  Attempt(State(3, false, false));
  executor_.AdvanceMillis(3600000);
  EXPECT_EQ(attempt_states_, (std::vector<int64_t>{0, 1, 2, 3}));
  EXPECT_EQ(answers_, std::vector<Status>{Status::TEMPORARILY_UNAVAILABLE});
}

TEST_F(RetryableCompletionTest, FinalResultsPassAtOnce) {
  const struct {
    Status status;
    int32_t follow_up;
    bool merge_first;
  } kCases[] = {
      {Status::SUCCESS, CloudResult::kNoFollowUp, false},
      {Status::GENERIC_ERROR, CloudResult::kNoFollowUp, false},
      {Status::CANCELLED, CloudResult::kNoFollowUp, true},
      {Status::TEMPORARILY_UNAVAILABLE, CloudResult::kPushNow, false},
      {Status::UNAVAILABLE_WHILE_OFFLINE, CloudResult::kPushSoon, false},
  };
  for (const auto& c : kCases) {
    answers_.clear();
    attempt_states_.clear();
    merger_.merged_change_counts.clear();
    statuses_ = {c.status};
    follow_up_ = c.follow_up;
    Attempt(State(3, false, c.merge_first));
    EXPECT_EQ(answers_, std::vector<Status>{c.status}) << static_cast<int>(c.status);
    EXPECT_EQ(executor_.pending_count(), 0u);
    EXPECT_TRUE(merger_.merged_change_counts.empty());  // CANCELLED skips the merge
  }
}

TEST_F(RetryableCompletionTest, MergeFirstAndAFailedMergeIsFinal) {
  statuses_ = {Status::TEMPORARILY_UNAVAILABLE};
  merger_.answer = Status::DATABASE_ERROR;
  Attempt(State(3, false, true));
  EXPECT_EQ(merger_.merged_change_counts, std::vector<size_t>{1});
  EXPECT_EQ(answers_, std::vector<Status>{Status::DATABASE_ERROR});
}

TEST_F(RetryableCompletionTest, AMergeAnsweringAfterTheComponentIsGoneDoesNothing) {
  auto completion =
      std::make_unique<RetryableCompletion>(&network_, &platform_, &executor_, &merger_);
  merger_.answer_later = true;
  bool answered = false;
  RetryState state = State(3, false, true);
  completion->OnRetryableTaskComplete(
      std::move(state), [](RetryState) { return Task([] {}); },
      [&](CloudResult) { answered = true; }, CloudResult(Status::SUCCESS));
  completion.reset();
  ASSERT_EQ(merger_.pending.size(), 1u);
  merger_.pending.front()(Status::SUCCESS);
  EXPECT_FALSE(answered);
}

TEST_F(RetryableCompletionTest, OfflineWaitsForTheNetworkWithTheAttemptsReset) {
  network_.SetOnline(false);
  statuses_ = {Status::UNAVAILABLE_WHILE_OFFLINE, Status::SUCCESS};
  Attempt(State(3, true, false));
  executor_.AdvanceMillis(3600000);
  EXPECT_EQ(attempt_states_.size(), 1u);
  network_.SetOnline(true);
  EXPECT_EQ(attempt_states_, (std::vector<int64_t>{0, 0}));
  EXPECT_EQ(answers_, std::vector<Status>{Status::SUCCESS});
}

TEST_F(RetryableCompletionTest, DownloadPausedWaitsForBackgroundSyncing) {
  platform_.background_syncing = false;
  statuses_ = {Status::DOWNLOAD_PAUSED, Status::SUCCESS};
  Attempt(State(3, false, false));
  executor_.AdvanceMillis(3600000);
  EXPECT_EQ(attempt_states_.size(), 1u);
  ASSERT_EQ(platform_.waiting_for_background.size(), 1u);
  platform_.waiting_for_background.front()();
  EXPECT_EQ(attempt_states_, (std::vector<int64_t>{0, 0}));
  EXPECT_EQ(answers_, std::vector<Status>{Status::SUCCESS});
}

TEST_F(RetryableCompletionTest, AStateWithoutABackoffGetsTheDefault) {
  statuses_ = {Status::TEMPORARILY_UNAVAILABLE, Status::SUCCESS};
  RetryState state;
  state.max_attempts = 1;
  Attempt(std::move(state));
  EXPECT_EQ(executor_.posted_delays().back(), 200);
  executor_.AdvanceMillis(200);
  EXPECT_EQ(answers_, std::vector<Status>{Status::SUCCESS});
}

}  // namespace
}  // namespace vasko
