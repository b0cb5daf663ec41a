// The fetch task over a real SQLite store: the merge rule, the throttle wait, the
// descriptor's openTorvy flag, skip-startup, the root-id paths, background sync off,
// fetches of given items, the fetch-result handler and an engine stopped mid-run. The
// poll is a recording fake.
#include "filesync/sync/client/sync/fetch_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/base/await_on_execution_context.h"
#include "filesync/base/client/base/disk_io_executor_holder.h"
#include "filesync/base/client/base/testing/recording_trace_recorder.h"
#include "filesync/sync/client/sync/cloud_fetch_result.h"
#include "filesync/sync/testing/forwarding_local_store.h"
#include "filesync/sync/testing/recording_cloud_store.h"
#include "filesync/sync/testing/scripted_task.h"
#include "filesync/sync/testing/sync_store_fixture.h"

namespace vasko {
namespace {

using torvy::ds::PollForChangesOptions;

// The root id can be made unreadable; SetRootId calls are recorded.
class RootIdStore : public testing::ForwardingLocalStore {
 public:
  using ForwardingLocalStore::ForwardingLocalStore;
  void GetRootId(std::function<void(Status, const std::string&)> callback) override {
    if (root_status != Status::SUCCESS || answer_empty) {
      callback(root_status, "");
      return;
    }
    ForwardingLocalStore::GetRootId(std::move(callback));
  }
  void SetRootId(const std::string& root_id, StatusCallback callback) override {
    set_root_ids.push_back(root_id);
    if (set_root_status != Status::SUCCESS) {
      callback(set_root_status);
      return;
    }
    ForwardingLocalStore::SetRootId(root_id, std::move(callback));
  }
  Status root_status = Status::SUCCESS;
  Status set_root_status = Status::SUCCESS;  // answered instead of storing the id
  bool answer_empty = false;  // SUCCESS without an id
  std::vector<std::string> set_root_ids;
};

class FetchCloudStore : public testing_support::RecordingCloudStore {
 public:
  void QueryByIds(const torvy::ds::FindByIdsRequest& request,
                  OwnedQueryCallback callback) override {
    by_id_requests.push_back(request);
    auto response = std::make_unique<torvy::ds::ItemQueryResponse>();
    response->set_status(by_id_status);
    for (const std::string& id : request.id()) {
      if (id != "missing") response->add_item()->set_id(id);
    }
    callback(std::move(response));
  }
  void GetRootId(RootIdCallback callback) override {
    calls.push_back("GetRootId");
    callback(cloud_root_id);
  }
  std::vector<torvy::ds::FindByIdsRequest> by_id_requests;
  Status by_id_status = Status::SUCCESS;
  std::string cloud_root_id = "cloud-root";
};

class FakePoller : public ChangePoller {
 public:
  ChangePollOutcome Poll(const ChangePollRequest& request, CloudResult* result,
                         ExecutionContext* context) override {
    change_ids.push_back(request.my_torvy_change_id);
    hints.push_back(*request.poll_requests);
    auto change = std::make_unique<torvy::ds::ItemChange>();
    change->set_change_id(7);
    result->changes.push_back(std::move(change));
    result->largest_change_id = 7;
    ChangePollOutcome outcome;
    outcome.status = status;
    if (hold) {
      // Waits as a cloud call of the poll would, until `held` answers or the context is
      // torn down.
      outcome.status = AwaitStatus(
          context, [this](std::function<void(Status)> done) { held = std::move(done); });
    }
    outcome.backfilled = backfilled;
    outcome.follow_up_polls = follow_ups;
    return outcome;
  }
  Status status = Status::SUCCESS;
  bool hold = false;  // wait for `held` instead of answering `status`
  std::function<void(Status)> held;
  bool backfilled = false;
  std::vector<PollForChangesOptions> follow_ups;
  std::vector<int64_t> change_ids;
  std::vector<std::vector<PollForChangesOptions>> hints;
};

class RecordingMerger : public CloudResultMerger {
 public:
  void MergeCloudFetchResult(CloudFetchResult result, std::function<void(Status)> done) override {
    results.push_back(std::make_unique<CloudFetchResult>(std::move(result)));
    if (hold) {
      held = std::move(done);
      return;
    }
    done(answer);
  }
  Status answer = Status::SUCCESS;
  bool hold = false;                  // keep the completion in `held` instead of answering
  std::function<void(Status)> held;
  std::vector<std::unique_ptr<CloudFetchResult>> results;
};

PollForChangesOptions Hint(int64_t change_id, const std::string& team_torvy = "") {
  PollForChangesOptions hint;
  hint.set_change_id(change_id);
  if (!team_torvy.empty()) hint.set_team_torvy_id(team_torvy);
  return hint;
}

class FetchTaskTest : public testing::SyncStoreFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Open());
    FetchTaskImpl::ResetFirstRunForTesting();
    root_store_ = std::make_unique<RootIdStore>(counting_.get());
    view_ = std::make_unique<SyncLocalStore>(nullptr, &executor_, root_store_.get(), nullptr,
                                             nullptr, &recording_metrics_);
    platform_ = std::make_shared<testing_support::ScriptedPlatform>();
    holder_ = std::make_unique<DiskIoExecutorHolder>(platform_, nullptr);
    environment_.sync_store = view_.get();
    environment_.context_pool = &pool_;
    environment_.executor = &executor_;
    environment_.metrics = &recording_metrics_;
    environment_.platform = holder_.get();
    bucket_ = TokenBucket::Create(&executor_, options::TokenBucketOptions(), executor_.clock());
    stopwatch_ = std::make_unique<Stopwatch>(executor_.clock());
    executor_.AdvanceMillis(100000);  // long past any throttle
  }
  void TearDown() override {
    pool_.Clear();
    view_.reset();
  }

  std::unique_ptr<FetchTaskImpl> Make(const std::string& name = "poll-FetchTask",
                                      PollForChangesOptions hint = PollForChangesOptions(),
                                      bool startup = false,
                                      std::vector<std::string> items = {}) {
    return std::make_unique<FetchTaskImpl>(TaskKey(name), hint, options_, startup,
                                           std::move(items), environment_, stopwatch_.get(),
                                           bucket_.get(), &merger_, &poller_, &cloud_);
  }
  // Runs the task to its end; empty when it never answered.
  std::optional<CloudResult> Run(FetchTaskImpl* task) {
    std::optional<CloudResult> answer;
    task->Run([&answer](CloudResult result) { answer.emplace(std::move(result)); });
    executor_.RunUntilIdle();
    return answer;
  }

  testing_support::RecordingMetrics recording_metrics_;
  std::unique_ptr<RootIdStore> root_store_;
  std::unique_ptr<SyncLocalStore> view_;
  std::shared_ptr<testing_support::ScriptedPlatform> platform_;
  std::unique_ptr<DiskIoExecutorHolder> holder_;
  TaskEnvironment environment_;
  std::unique_ptr<TokenBucket> bucket_;
  std::unique_ptr<Stopwatch> stopwatch_;
  FetchCloudStore cloud_;
  FakePoller poller_;
  RecordingMerger merger_;
};

TEST_F(FetchTaskTest, QueuedPollsOfOneNameMergeInOrder) {
  auto first = Make("poll-FetchTask", Hint(5));
  auto second = Make("poll-FetchTask", Hint(9, "tt"));
  EXPECT_TRUE(first->MergeFrom(second.get()));
  ASSERT_EQ(first->poll_requests().size(), 2u);
  EXPECT_EQ(first->poll_requests()[0].change_id(), 5);
  EXPECT_EQ(first->poll_requests()[1].team_torvy_id(), "tt");

  auto startup = Make("startup-FetchTask");
  EXPECT_FALSE(first->MergeFrom(startup.get()));
  auto items = Make("poll-FetchTask", PollForChangesOptions(), false, {"a"});
  EXPECT_FALSE(first->MergeFrom(items.get()));
  EXPECT_FALSE(items->MergeFrom(first.get()));
  EXPECT_EQ(first->poll_requests().size(), 2u);
  EXPECT_EQ(recording_metrics_.created_components,
            (std::vector<std::string>(4, "FetchTaskImpl")));
  // A clone carries the merged requests.
  auto clone = first->Clone();
  EXPECT_EQ(static_cast<FetchTaskImpl*>(clone.get())->poll_requests().size(), 2u);
}

TEST_F(FetchTaskTest, APollRunHandsItsResultToTheHandlerWithTheFollowUps) {
  poller_.follow_ups = {Hint(4611686018427387903LL)};
  auto task = Make();
  std::optional<CloudResult> result = Run(task.get());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, Status::SUCCESS);
  ASSERT_EQ(result->further_polls.size(), 1u);
  ASSERT_EQ(merger_.results.size(), 1u);
  EXPECT_EQ(merger_.results[0]->changes.size(), 1u);
  EXPECT_EQ(merger_.results[0]->main_largest_change_id, 7);
  // A new database answers 0 for the main corpus's change id.
  EXPECT_EQ(poller_.change_ids, (std::vector<int64_t>{0}));
  EXPECT_EQ(task->descriptor().reason(), torvy::ds::DataserviceRequestDescriptor::REASON_301);
  EXPECT_EQ(task->descriptor().sync_type(), torvy::ds::DataserviceRequestDescriptor::SYNC_TYPE_2);
  EXPECT_FALSE(task->descriptor().has_error_recovery());
}

// A traced run opens two spans, both failed at first: the first (kind 18) ends well
// after a successful run without items to fetch, the second (kind 33) after a successful
// run that needed no backfill.
TEST_F(FetchTaskTest, ARunsTwoSpansEndWellOnlyForWhatTheRunDidNotNeed) {
  struct Case {
    const char* name;
    std::vector<std::string> items;
    bool backfilled;
    Status poll_status;
    const char* first;
    const char* second;
  };
  const Case cases[] = {
      {"poll", {}, false, Status::SUCCESS, "ok", "ok"},
      {"poll with backfill", {}, true, Status::SUCCESS, "ok", "failed"},
      {"items", {"a"}, false, Status::SUCCESS, "failed", "ok"},
      {"failed poll", {}, false, Status::GENERIC_ERROR, "failed", "failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto recorder = std::make_shared<RecordingTraceRecorder>();
    Tracer tracer(recorder, executor_.clock());
    tracer.Enable();
    tracer.EnableFieldEvents(true);
    environment_.tracer = &tracer;
    poller_.backfilled = c.backfilled;
    poller_.status = c.poll_status;
    auto task = Make("poll-FetchTask", PollForChangesOptions(), false, c.items);
    ASSERT_TRUE(Run(task.get()).has_value());
    task.reset();
    std::vector<std::string> ends;
    for (const std::string& call : recorder->field_calls()) {
      if (call.rfind("end ", 0) == 0) ends.push_back(call.substr(0, call.rfind(' ')));
    }
    std::sort(ends.begin(), ends.end());
    EXPECT_EQ(ends, (std::vector<std::string>{std::string("end 18 ") + c.first,
                                              std::string("end 33 ") + c.second}));
    environment_.tracer = nullptr;
  }
}

TEST_F(FetchTaskTest, OnlyTheFirstRunInTheProcessOpensTorvy) {
  auto first = Make();
  ASSERT_TRUE(Run(first.get()).has_value());
  EXPECT_TRUE(first->descriptor().open_torvy());
  auto second = Make();
  ASSERT_TRUE(Run(second.get()).has_value());
  EXPECT_FALSE(second->descriptor().open_torvy());
  EXPECT_TRUE(FetchTaskImpl::first_run_done());
}

TEST_F(FetchTaskTest, ARunWaitsOutTheThrottleAfterThePreviousRun) {
  options_.set_fetch_task_throttle_time_ms(1000);
  auto first = Make();
  ASSERT_TRUE(Run(first.get()).has_value());  // long after the stopwatch started
  executor_.AdvanceMillis(300);
  auto second = Make();
  std::optional<CloudResult> answer;
  second->Run([&answer](CloudResult result) { answer.emplace(std::move(result)); });
  executor_.AdvanceMillis(699);
  EXPECT_FALSE(answer.has_value());
  EXPECT_EQ(poller_.change_ids.size(), 1u);
  executor_.AdvanceMillis(1);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(poller_.change_ids.size(), 2u);
  EXPECT_TRUE(recording_metrics_.assertion_sites.empty());
}

TEST_F(FetchTaskTest, SkipStartupEnsuresTheRootIdAndPollsNothing) {
  options_.set_field_1(true);
  auto startup = Make("startup-FetchTask", PollForChangesOptions(), /*startup=*/true);
  std::optional<CloudResult> result = Run(startup.get());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, Status::SUCCESS);
  EXPECT_TRUE(poller_.change_ids.empty());
  ASSERT_EQ(merger_.results.size(), 1u);
  EXPECT_TRUE(merger_.results[0]->changes.empty());
  EXPECT_EQ(merger_.results[0]->main_largest_change_id, -1);
  // The option only skips the start-up fetch.
  auto poll = Make();
  ASSERT_TRUE(Run(poll.get()).has_value());
  EXPECT_EQ(poller_.change_ids.size(), 1u);
}

TEST_F(FetchTaskTest, RootIdPaths) {
  struct Case {
    const char* name;
    Status local_status;
    std::string cloud_root;
    Status expected;
    std::vector<std::string> stored;
  };
  const std::vector<Case> cases = {
      {"known locally", Status::SUCCESS, "x", Status::SUCCESS, {}},
      {"unreadable, cloud empty", Status::GENERIC_ERROR, "", Status::CLOUD_DATA_SOURCE_ERROR, {}},
      {"unreadable, cloud answers", Status::GENERIC_ERROR, "cloud-root", Status::SUCCESS,
       {"cloud-root"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    root_store_->root_status = c.local_status;
    root_store_->set_root_ids.clear();
    cloud_.cloud_root_id = c.cloud_root;
    merger_.results.clear();
    auto task = Make();
    std::optional<CloudResult> result = Run(task.get());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, c.expected);
    EXPECT_EQ(root_store_->set_root_ids, c.stored);
    // Failed runs still reach the handler, which sees no polled changes.
    ASSERT_EQ(merger_.results.size(), 1u);
    EXPECT_EQ(merger_.results[0]->changes.empty(), c.expected != Status::SUCCESS);
  }
  std::string stored;
  ASSERT_EQ(sqlite_->GetRootIdSync(&stored), Status::SUCCESS);
  EXPECT_EQ(stored, "cloud-root");
}

TEST_F(FetchTaskTest, AnEmptyLocalRootIdIsReportedAndTheRunGoesOn) {
  root_store_->answer_empty = true;
  auto task = Make();
  std::optional<CloudResult> result = Run(task.get());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, Status::SUCCESS);
  EXPECT_EQ(recording_metrics_.assertion_sites, (std::vector<std::string>{"EnsureRootIdSet"}));
  EXPECT_EQ(poller_.change_ids.size(), 1u);
}

TEST_F(FetchTaskTest, BackgroundSyncOffCancelsEveryPollingRun) {
  platform_->background_syncing = false;
  auto task = Make();
  std::optional<CloudResult> result = Run(task.get());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, Status::CANCELLED);
  EXPECT_TRUE(poller_.change_ids.empty());
  ASSERT_EQ(merger_.results.size(), 1u);
}

TEST_F(FetchTaskTest, AFetchOfGivenItemsReadsThemByIdAndMergesWhatCameBack) {
  for (Status status : {Status::SUCCESS, Status::PARTIAL_RESULTS, Status::GENERIC_ERROR}) {
    SCOPED_TRACE(vasko::Status_Name(status));
    cloud_.by_id_requests.clear();
    cloud_.by_id_status = status;
    merger_.results.clear();
    auto task = Make("poll-FetchTask", PollForChangesOptions(), false, {"b", "missing", "a"});
    std::optional<CloudResult> result = Run(task.get());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, status);
    ASSERT_EQ(cloud_.by_id_requests.size(), 1u);
    EXPECT_EQ(cloud_.by_id_requests[0].id_size(), 3);
    EXPECT_EQ(cloud_.by_id_requests[0].id(0), "b");
    EXPECT_TRUE(cloud_.by_id_requests[0].has_request_descriptor());
    ASSERT_EQ(merger_.results.size(), 1u);
    const auto& changes = merger_.results[0]->changes;
    if (status == Status::GENERIC_ERROR) {
      EXPECT_TRUE(changes.empty());
    } else {
      ASSERT_EQ(changes.size(), 2u);
      EXPECT_EQ(changes[0]->item().id(), "b");
      EXPECT_EQ(changes[1]->item().id(), "a");
    }
  }
  EXPECT_TRUE(poller_.change_ids.empty());
}

TEST_F(FetchTaskTest, TheHandlersFailureIsTheRunsStatusAndDropsTheFollowUps) {
  poller_.follow_ups = {Hint(1)};
  merger_.answer = Status::SYNC_LOCAL_STORE_ERROR;
  auto task = Make();
  std::optional<CloudResult> result = Run(task.get());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, Status::SYNC_LOCAL_STORE_ERROR);
  EXPECT_TRUE(result->further_polls.empty());

  // The poll's own failure goes to the handler and stays the status.
  merger_.answer = Status::SUCCESS;
  poller_.status = Status::TEMPORARILY_UNAVAILABLE;
  auto failing = Make();
  result = Run(failing.get());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, Status::TEMPORARILY_UNAVAILABLE);
  EXPECT_EQ(merger_.results.size(), 2u);
}

// The handler may itself answer INTERRUPTED (the merge it queued was interrupted), at once
// or later. That ends the run like any other failure of the handler: the task answers
// INTERRUPTED and keeps no follow-up polls, so the engine's task manager is never left
// waiting for a task that will not answer.
TEST_F(FetchTaskTest, AHandlerAnsweringInterruptedEndsTheRunWithInterrupted) {
  poller_.follow_ups = {Hint(1)};
  merger_.answer = Status::INTERRUPTED;
  for (bool later : {false, true}) {
    SCOPED_TRACE(later ? "answered later" : "answered at once");
    merger_.results.clear();
    merger_.hold = later;
    auto task = Make();
    std::optional<CloudResult> answer;
    task->Run([&answer](CloudResult result) { answer.emplace(std::move(result)); });
    executor_.RunUntilIdle();
    ASSERT_EQ(merger_.results.size(), 1u);
    if (later) {
      EXPECT_FALSE(answer.has_value());
      ASSERT_TRUE(merger_.held);
      std::exchange(merger_.held, nullptr)(Status::INTERRUPTED);
      executor_.RunUntilIdle();
    }
    ASSERT_TRUE(answer.has_value()) << "the task never answered";
    EXPECT_EQ(answer->status, Status::INTERRUPTED);
    EXPECT_TRUE(answer->further_polls.empty());
  }
}

// An engine that stops while the handler still holds its completion destroys the waiting
// context: the run ends there without answering (a destroyed context runs no callback), and
// the handler's late answer touches nothing. A task destroyed while the handler waits has no
// one to answer either, even when the handler then answers on the live context.
TEST_F(FetchTaskTest, AnEngineStoppedWhileTheHandlerWaitsNeverAnswers) {
  enum Stop { kContextDestroyed, kTaskDestroyed };
  for (Stop stop : {kContextDestroyed, kTaskDestroyed}) {
    SCOPED_TRACE(stop == kContextDestroyed ? "context destroyed" : "task destroyed");
    merger_.results.clear();
    merger_.hold = true;
    auto task = Make();
    bool answered = false;
    task->Run([&answered](CloudResult) { answered = true; });
    executor_.RunUntilIdle();
    ASSERT_TRUE(merger_.held);
    if (stop == kContextDestroyed) pool_.Clear();
    if (stop == kTaskDestroyed) task.reset();
    std::exchange(merger_.held, nullptr)(Status::SUCCESS);
    executor_.RunUntilIdle();
    EXPECT_FALSE(answered);
    EXPECT_EQ(merger_.results.size(), 1u);
  }
}

// A wait of the run that answers INTERRUPTED on a context that is still alive (a store call
// or a cloud call of the poll was interrupted on its own side) ends the run like the
// throttle and the token do: the task answers INTERRUPTED, hands nothing to the
// fetch-result handler and keeps no follow-up polls, so the task manager is never left
// waiting for it.
TEST_F(FetchTaskTest, AWaitAnsweringInterruptedEndsTheRunWithInterrupted) {
  struct Case {
    const char* name;
    std::function<void()> interrupt;
    std::vector<std::string> items;
  };
  const std::vector<Case> cases = {
      {"largest change id",
       [this] { counting_->FailNext("GetLargestChangeId", Status::INTERRUPTED); },
       {}},
      {"local root id", [this] { root_store_->root_status = Status::INTERRUPTED; }, {}},
      {"storing the cloud root id",
       [this] {
         root_store_->root_status = Status::GENERIC_ERROR;
         root_store_->set_root_status = Status::INTERRUPTED;
       },
       {}},
      {"poll answering at once", [this] { poller_.status = Status::INTERRUPTED; }, {}},
      {"poll answering later",
       [this] { poller_.hold = true; },
       {}},
      {"fetch of given items", [this] { cloud_.by_id_status = Status::INTERRUPTED; }, {"a"}},
  };
  poller_.follow_ups = {Hint(1)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    root_store_->root_status = Status::SUCCESS;
    root_store_->set_root_status = Status::SUCCESS;
    poller_.status = Status::SUCCESS;
    poller_.hold = false;
    cloud_.by_id_status = Status::SUCCESS;
    merger_.results.clear();
    c.interrupt();
    auto task = Make("poll-FetchTask", PollForChangesOptions(), false, c.items);
    std::optional<CloudResult> answer;
    task->Run([&answer](CloudResult result) { answer.emplace(std::move(result)); });
    executor_.RunUntilIdle();
    if (poller_.hold) {
      EXPECT_FALSE(answer.has_value());
      ASSERT_TRUE(poller_.held);
      std::exchange(poller_.held, nullptr)(Status::INTERRUPTED);
      executor_.RunUntilIdle();
    }
    EXPECT_TRUE(answer.has_value()) << "the task never answered";
    if (!answer.has_value()) continue;
    EXPECT_EQ(answer->status, Status::INTERRUPTED);
    EXPECT_TRUE(answer->changes.empty());
    EXPECT_TRUE(answer->further_polls.empty());
    EXPECT_TRUE(merger_.results.empty());
  }
}

// An engine that stops while the poll waits tears the context down: the poll's wait ends
// with INTERRUPTED there too, but a torn-down context runs no finishing callback, so the
// run answers nobody and hands nothing on; neither does a task destroyed while the poll
// waits, even when the poll then answers on the live context.
TEST_F(FetchTaskTest, AnEngineStoppedWhileThePollWaitsNeverAnswers) {
  enum Stop { kContextDestroyed, kTaskDestroyed };
  poller_.hold = true;
  for (Stop stop : {kContextDestroyed, kTaskDestroyed}) {
    SCOPED_TRACE(stop == kContextDestroyed ? "context destroyed" : "task destroyed");
    auto task = Make();
    bool answered = false;
    task->Run([&answered](CloudResult) { answered = true; });
    executor_.RunUntilIdle();
    ASSERT_TRUE(poller_.held);
    if (stop == kContextDestroyed) pool_.Clear();
    if (stop == kTaskDestroyed) task.reset();
    if (poller_.held) std::exchange(poller_.held, nullptr)(Status::SUCCESS);
    executor_.RunUntilIdle();
    EXPECT_FALSE(answered);
    EXPECT_TRUE(merger_.results.empty());
  }
}

TEST_F(FetchTaskTest, AnEngineStoppedDuringTheThrottleNeverAnswersOrPolls) {
  options_.set_fetch_task_throttle_time_ms(1000);
  stopwatch_->Restart();
  auto task = Make();
  bool answered = false;
  task->Run([&answered](CloudResult) { answered = true; });
  task.reset();
  pool_.Clear();
  executor_.AdvanceMillis(5000);
  EXPECT_FALSE(answered);
  EXPECT_TRUE(poller_.change_ids.empty());
  EXPECT_TRUE(merger_.results.empty());
}

}  // namespace
}  // namespace vasko
