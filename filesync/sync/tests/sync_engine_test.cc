// Engine scenarios: SyncEngineImpl over a real SQLite store, in real execution contexts,
// on a ManualExecutor, with a scripted throttled cloud store and recorded task builders.
#include "filesync/sync/client/sync/sync_engine_impl.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filesync/sync/testing/sync_engine_fixture.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using namespace testing_support;  // NOLINT: the fixture's names

// The cloud store exists as soon as the engine is constructed, yet it has not been initialized:
// that waits for Initialize, as does the building of tasks. The executor is run first, so work
// posted by the constructor would show up in the checks below.
TEST_F(SyncEngineTest, ConstructionReportsItselfAndStartsNothing) {
  MakeEngine();
  executor_.RunUntilIdle();
  EXPECT_EQ(engine_metrics_.created_components, std::vector<std::string>{"SyncEngineImpl"});
  EXPECT_TRUE(tasks_.built.empty());
  EXPECT_EQ(engine_->task_manager()->queue_size(), 0u);
  ASSERT_NE(cloud_, nullptr);
  EXPECT_EQ(cloud_->initializations, 0);
  // These checks compare addresses, because tasks receive this same environment object by pointer
  // (see fetch.environment in the start-up test). An environment holding copies would cut tasks
  // off from the listener, tracker and stores the engine uses.
  const TaskEnvironment& environment = engine_->task_environment();
  EXPECT_EQ(environment.listener, &listener_);
  EXPECT_EQ(environment.sync_store, engine_->sync_store());
  EXPECT_EQ(environment.cloud_store, cloud_);
  EXPECT_EQ(environment.activity_tracker, &tracker_);
  EXPECT_EQ(environment.metrics, &engine_metrics_);
  EXPECT_EQ(environment.executor, &executor_);
  EXPECT_EQ(environment.platform, &holder_);
}

// Runs the engine twice, once with the option left unset, where the interval falls back to 30000
// ms, and once with an explicit 5000 ms.
TEST_F(SyncEngineTest, PushTimerIntervalComesFromTheOptions) {
  struct Case {
    bool set;
    int64_t interval;
  };
  for (const Case& c : {Case{false, 30000}, Case{true, 5000}}) {
    // The push counts below are absolute, so each pass needs a fresh factory. Replacing it also
    // drops the scripts it held, which is why the default answers are set up again before the
    // engine starts.
    tasks_ = RecordingTaskFactory();
    SettleByDefault();
    // Without clearing the sink, a log line from the first pass could satisfy a check in the
    // second.
    sink_->Clear();
    options::InitializeOptions options;
    if (c.set) options.set_push_timer_interval_ms(c.interval);
    StartEngine(options);
    ASSERT_EQ(init_answers_.back(), Status::SUCCESS);
    EXPECT_TRUE(sink_->Contains("Starting repeating push task timer with interval " +
                                std::to_string(c.interval) + "ms"))
        << c.interval;
    // The timer's first tick runs at once (the start-up fetch's push comes beside it);
    // the next one after exactly one interval.
    const int pushes = tasks_.Count(kPush);
    // Two pushes are expected with either interval: the timer's immediate tick and the push that
    // follows the start-up fetch.
    EXPECT_EQ(pushes, 2) << c.interval;
    // Stops one millisecond short to pin the boundary. With 5000 the count is still 2 at 4999 ms
    // and becomes 3 at 5000 ms.
    executor_.AdvanceMillis(c.interval - 1);
    EXPECT_EQ(tasks_.Count(kPush), pushes) << c.interval;
    executor_.AdvanceMillis(1);
    EXPECT_EQ(tasks_.Count(kPush), pushes + 1) << c.interval;
    // Ends this engine inside its own pass, so its repeating timer cannot add pushes to the counts
    // of the next one.
    engine_.reset();
  }
}

// When the cloud store refuses to initialize, Initialize hands that status to its callback and
// stops before the start-up task, the timer and the hand-over of options to the file dance
// manager.
TEST_F(SyncEngineTest, AFailingCloudStoreAnswersAtOnceAndQueuesNothing) {
  cloud_init_status_ = Status::AUTH_ERROR;
  MakeEngine();
  engine_->Initialize({}, [this](Status status) { init_answers_.push_back(status); });
  // Checked before the executor has run, which shows that this failure is answered inside the
  // Initialize call itself and not through a posted task.
  EXPECT_EQ(init_answers_, std::vector<Status>{Status::AUTH_ERROR});
  executor_.RunUntilIdle();
  // 60000 ms covers two of the default 30000 ms timer intervals, so a timer started by mistake
  // would have built a push by now.
  executor_.AdvanceMillis(60000);
  EXPECT_TRUE(tasks_.built.empty());
  EXPECT_EQ(engine_->task_manager()->queue_size(), 0u);
  EXPECT_TRUE(file_dance_.options_values.empty());
  EXPECT_EQ(engine_metrics_.assertion_sites, std::vector<std::string>{"Initialize"});
  EXPECT_TRUE(sink_->Contains("Assertion failed: (false)"));
}

// UNAVAILABLE_WHILE_OFFLINE counts as temporary, so the start-up task is retried, and the caller
// hears nothing until the retries are used up: 1 run + 3 retries = 4 runs, then one answer.
TEST_F(SyncEngineTest, AFailingStartUpTaskRunsOnceAndThreeTimesMore) {
  MakeEngine();
  // `otherwise` answers every run that has no answer queued for it, so the retries fail in the
  // same way as the first run. AnswerNext would cover one run and leave the retries to some other
  // answer.
  tasks_.Script(kInit).otherwise = [] { return CloudResult(Status::UNAVAILABLE_WHILE_OFFLINE); };
  engine_->Initialize({}, [this](Status status) { init_answers_.push_back(status); });
  // Runs what is due without moving the clock. The retries are delayed, so one run has happened
  // and the callback is still waiting.
  executor_.RunUntilIdle();
  EXPECT_EQ(tasks_.Script(kInit).runs, 1);
  EXPECT_TRUE(init_answers_.empty());
  // An hour of manual time is long enough for the three delayed retries to come due.
  executor_.AdvanceMillis(3600000);
  EXPECT_EQ(tasks_.Script(kInit).runs, 4);
  EXPECT_EQ(init_answers_, std::vector<Status>{Status::UNAVAILABLE_WHILE_OFFLINE});
  // No timer, no start-up fetch, no push.
  executor_.AdvanceMillis(120000);
  // The two minutes just advanced would hold four ticks of the default timer. The single kInit
  // entry also shows that retrying reruns the task already built: four runs, one build.
  EXPECT_EQ(tasks_.Keys(), std::vector<std::string>{kInit});
}

// Clients may rely on being told about success before the engine starts background work, so the
// order of the steps after the start-up task matters here, not merely that they happen.
TEST_F(SyncEngineTest, TheCallbackRunsBeforeTheTimerAndTheStartUpFetch) {
  MakeEngine();
  tasks_.Script(kInit).AnswerNext(Status::SUCCESS);
  std::vector<std::string> built_at_answer;
  options::InitializeOptions options;
  options.set_operation_append_settings(77);
  engine_->Initialize(options, [&](Status status) {
    init_answers_.push_back(status);
    // Takes a snapshot of the built tasks from inside the callback. Reading the list after
    // RunUntilIdle would show the final state and say nothing about the order.
    built_at_answer = tasks_.Keys();
  });
  executor_.RunUntilIdle();
  EXPECT_EQ(init_answers_, std::vector<Status>{Status::SUCCESS});
  EXPECT_EQ(built_at_answer, std::vector<std::string>{kInit});
  EXPECT_EQ(file_dance_.options_values, std::vector<int64_t>{77});
  ASSERT_GE(tasks_.built.size(), 2u);
  // Index 0 is the start-up task, so the fetch is the next task built, ahead of the timer's first
  // push. It names no items and carries the start-up key, which keeps it distinct from the polls
  // built under kPoll.
  const RecordingTaskFactory::Built& fetch = tasks_.built[1];
  EXPECT_EQ(fetch.kind, "FetchTaskImpl");
  EXPECT_EQ(fetch.key, kStartup);
  EXPECT_TRUE(fetch.is_startup);
  EXPECT_TRUE(fetch.item_ids.empty());
  EXPECT_EQ(fetch.poll_options.change_id(), -1);
  EXPECT_NE(fetch.token_bucket, nullptr);
  EXPECT_NE(fetch.uptime, nullptr);
  // The engine passes itself as the merger, which is how fetched changes come back to it to be
  // merged.
  EXPECT_EQ(fetch.merger, engine_.get());
  EXPECT_EQ(fetch.environment, &engine_->task_environment());
}

TEST_F(SyncEngineTest, AFailedStartUpFetchIsLoggedAndStillMergesAndPushes) {
  // Must be scripted before StartEngine, since the fetch runs during start-up. AUTH_ERROR is not
  // retried, so the failure reaches the engine after a single run.
  tasks_.Script(kStartup).AnswerNext(Status::AUTH_ERROR);
  StartEngine();
  EXPECT_TRUE(sink_->Contains("operator() Fetch task failed"));  // logged by the fetch's answer
  // The empty merge and the push started after the fetch.
  std::vector<std::string> keys = tasks_.Keys();
  ASSERT_GE(keys.size(), 4u);
  EXPECT_EQ(keys[0], kInit);
  EXPECT_EQ(keys[1], kStartup);
  EXPECT_EQ(keys[2], kMerge);
  EXPECT_EQ(keys[3], kPush);
  // The start-up merge goes ahead with zero changes after a failed fetch. It also names the push
  // key as its second key and gets the engine as the receiver of divergent items, which leads to
  // FetchDivergentItems.
  const RecordingTaskFactory::Built& merge = tasks_.built[2];
  EXPECT_EQ(merge.second_key, kPush);
  EXPECT_EQ(merge.merged_changes, 0u);
  EXPECT_EQ(merge.divergent_items, engine_.get());
}

// Validation comes before any task is built. An empty title is answered with the validator's own
// message, which is also logged, and the number of built tasks stays as it was.
TEST_F(SyncEngineTest, ARequestThatFailsValidationIsAnsweredWithoutATask) {
  StartEngine();
  const size_t built = tasks_.built.size();
  Mutate(CreateRequest(""));
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].status(), Status::OPERATION_VALIDATION_ERROR);
  EXPECT_EQ(answers_[0].error_message(), "Create requests must specify a non-empty item title.");
  EXPECT_TRUE(sink_->Contains("Create requests must specify a non-empty item title."));
  EXPECT_EQ(tasks_.built.size(), built);
}

// With no manager in the inputs the engine uses one of its own, and the option decides whether
// commits see it: null when false, non-null when true.
TEST_F(SyncEngineTest, WithoutAGivenManagerTheEngineCommitsThroughItsOwnFileDance) {
  for (bool dance_on : {false, true}) {
    SCOPED_TRACE(dance_on);
    tasks_.built.clear();
    // The engine is put together by hand because the inputs need a null manager. That also means
    // doing what StartEngine would otherwise do: scripting the start-up answer, initializing and
    // running the executor.
    SyncEngineImpl::Inputs inputs = Inputs();
    inputs.file_dance_manager = nullptr;
    engine_ = std::make_unique<SyncEngineImpl>(inputs);
    options::InitializeOptions options;
    options.set_use_file_dance_manager(dance_on);
    tasks_.Script(kInit).AnswerNext(Status::SUCCESS);
    engine_->Initialize(options, [this](Status status) { init_answers_.push_back(status); });
    executor_.RunUntilIdle();
    tasks_.Script(kCommit).immediate.push_back([] { return WithResponse(Status::SUCCESS, "c-1"); });
    Mutate(CreateRequest("title"));
    const RecordingTaskFactory::Built* commit = nullptr;
    for (const RecordingTaskFactory::Built& b : tasks_.built) {
      // There is no break, so the last commit built wins. The pointer refers into tasks_.built and
      // must be used before more tasks are recorded.
      if (b.key == kCommit) commit = &b;
    }
    ASSERT_NE(commit, nullptr);
    EXPECT_EQ(commit->file_dance != nullptr, dance_on);
    // This has force when the option is on: the commit then gets a face that is not the fixture's.
    // With the option off the pointer is null and the line holds trivially. The empty
    // options_values below shows that the fixture's manager was left out altogether.
    EXPECT_NE(commit->file_dance, &file_dance_.commit);
    EXPECT_TRUE(file_dance_.options_values.empty());
    engine_.reset();
  }
}

// Follows one mutation in both directions: options and request go into the commit task, and the
// response the task returns comes back as the caller's answer, including the item id "c-1".
TEST_F(SyncEngineTest, ACommitIsBuiltWithItsArgumentsAndAnsweredWithItsResponse) {
  options::InitializeOptions options;
  options.set_operation_append_settings(9);
  options.set_use_file_dance_manager(true);
  StartEngine(options);
  tasks_.Script(kCommit).immediate.push_back([] { return WithResponse(Status::SUCCESS, "c-1"); });
  Mutate(CreateRequest("title"));
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].status(), Status::SUCCESS);
  EXPECT_EQ(answers_[0].item().id(), "c-1");
  const RecordingTaskFactory::Built* commit = nullptr;
  for (const RecordingTaskFactory::Built& b : tasks_.built) {
    if (b.key == kCommit) commit = &b;
  }
  ASSERT_NE(commit, nullptr);
  EXPECT_EQ(commit->kind, "CommitTaskImpl");
  // The 9 set through operation_append_settings arrives as the first value. The other two stay 0
  // because nothing set them, so a value landing in the wrong slot would be noticed.
  EXPECT_EQ(commit->values[0], 9);
  EXPECT_EQ(commit->values[1], 0);
  EXPECT_EQ(commit->values[2], 0);
  EXPECT_EQ(commit->file_dance, &file_dance_.commit);
  EXPECT_EQ(commit->request.title(), "title");
}

// The engine fills in the open and download links after a commit. An id such as "local-7" gets
// neither, while "c-7" gets both.
TEST_F(SyncEngineTest, ACommittedItemGetsItsLinksUnlessItsIdIsLocal) {
  StartEngine();
  struct Case {
    const char* id;
    bool has_links;
  };
  for (const Case& c : {Case{"c-7", true}, Case{"local-7", false}}) {
    SCOPED_TRACE(c.id);
    const std::string id = c.id;
    tasks_.Script(kCommit).immediate.push_back([id] {
      CloudResult result = WithResponse(Status::SUCCESS, id);
      // The scripted item has a mime type and no links, so links found in the answer were added by
      // the engine.
      result.mutate_response->mutable_item()->set_mime_type("text/plain");
      return result;
    });
    const size_t before = answers_.size();
    Mutate(CreateRequest("title"));
    ASSERT_EQ(answers_.size(), before + 1);
    const torvy::ds::Item& item = answers_.back().item();
    EXPECT_EQ(item.id(), id);
    EXPECT_EQ(!item.open_url().empty(), c.has_links);
    EXPECT_EQ(!item.download_url().empty(), c.has_links);
  }
}

// With the fallback turned off, UNAVAILABLE_RESOURCE goes straight back to the caller and the
// cloud store is not asked.
TEST_F(SyncEngineTest, UnavailableResourceWithoutTheFallbackAnswersTheCommitResult) {
  options::InitializeOptions options;
  options.set_retry_commit_on_unavailable_resource(false);
  StartEngine(options);
  tasks_.Script(kCommit).immediate.push_back(
      [] { return WithResponse(Status::UNAVAILABLE_RESOURCE, "c-2"); });
  // Answers are used in the order they were queued: "a" gets the one with a response and item
  // "c-2", "b" gets this bare status. The second raises an assertion, but the caller is still
  // answered, with the status and no item.
  tasks_.Script(kCommit).AnswerNext(Status::UNAVAILABLE_RESOURCE);  // no mutate response
  Mutate(CreateRequest("a"));
  Mutate(CreateRequest("b"));
  ASSERT_EQ(answers_.size(), 2u);
  EXPECT_EQ(answers_[0].status(), Status::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(answers_[0].item().id(), "c-2");
  EXPECT_EQ(answers_[1].status(), Status::UNAVAILABLE_RESOURCE);
  EXPECT_FALSE(answers_[1].has_item());
  EXPECT_EQ(engine_metrics_.assertion_sites,
            std::vector<std::string>{"OnCommitTaskComplete"});
  EXPECT_TRUE(sink_->Contains("Assertion failed: (result.mutate_response)"));
  EXPECT_EQ(cloud_->calls.size(), 0u);
}

// Leaving the option unset keeps the fallback on. A commit that reports UNAVAILABLE_RESOURCE is
// then sent to the cloud store, and the caller gets the cloud's outcome in place of the commit's.
TEST_F(SyncEngineTest, UnavailableResourceWithTheFallbackTakesThePessimisticRoad) {
  StartEngine();
  // Makes the cloud store keep its callback in `pending`, so the test can look at the time between
  // the cloud call and its answer. During that time the caller must not have been answered.
  cloud_->answer_later = true;
  tasks_.Script(kCommit).AnswerNext(Status::UNAVAILABLE_RESOURCE);
  Mutate(CreateRequest("a"));
  EXPECT_TRUE(sink_->Contains("Commit task returned UNAVAILABLE_RESOURCE"));
  EXPECT_TRUE(answers_.empty());
  ASSERT_EQ(cloud_->calls, std::vector<std::string>{"Create"});
  torvy::ds::MutateItemResponse cloud_answer;
  cloud_answer.set_status(Status::GENERIC_ERROR);
  cloud_->pending[0](cloud_answer);
  executor_.RunUntilIdle();
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].status(), Status::GENERIC_ERROR);
}

// The pessimistic road's merge: the merge task reports `titles` as merged items named
// "c-9" to the listener it was given, then answers `merge_status`.
class PessimisticRoadTest : public SyncEngineTest {
 protected:
  // The engine is started first, so the scripted commit failure is left for the test's own
  // mutation. It serves one commit, so one Mutate per test takes this road. The cloud's title is
  // chosen to tell its item apart from a merged one.
  void SetUp() override {
    SyncEngineTest::SetUp();
    StartEngine();
    tasks_.Script(kCommit).AnswerNext(Status::UNAVAILABLE_RESOURCE);
    torvy::ds::MutateItemResponse cloud_answer;
    cloud_answer.set_status(Status::SUCCESS);
    cloud_answer.mutable_item()->set_id("c-9");
    cloud_answer.mutable_item()->set_title("as the cloud returned it");
    cloud_->response = cloud_answer;
  }
  // Besides the titles, the batch holds two changes the engine has to pass over: one for another
  // item and one deletion of "c-9" itself. With {"merged"} that makes three changes, of which one
  // counts.
  void MergeReports(std::vector<std::string> titles, Status merge_status) {
    tasks_.Script(kMerge).immediate.push_back([this, titles, merge_status] {
      torvy::ds::ListChangesResponse batch;
      for (const std::string& title : titles) {
        torvy::ds::ItemChange* change = batch.add_changes();
        change->mutable_item()->set_id("c-9");
        change->mutable_item()->set_title(title);
      }
      torvy::ds::ItemChange* other = batch.add_changes();
      other->mutable_item()->set_id("not-wanted");
      torvy::ds::ItemChange* deleted = batch.add_changes();
      deleted->set_deleted(true);
      deleted->mutable_item()->set_id("c-9");
      deleted->mutable_item()->set_title("deleted");
      // Runs when the merge task runs, at which point the last task built is that merge. Its
      // listener is the one the engine supplied for this merge, so the batch takes the path by
      // which the engine collects merged items.
      tasks_.built.back().listener->NotifyChangeObservers(batch);
      return CloudResult(merge_status);
    });
  }
};

// After the cloud succeeds, its item is merged into the local store, and the caller gets the
// merged copy and not the cloud's.
TEST_F(PessimisticRoadTest, TheMergedItemReplacesTheCloudsAnswer) {
  MergeReports({"merged"}, Status::SUCCESS);
  const size_t notified = listener_.responses.size();
  Mutate(CreateRequest("a"));
  ASSERT_EQ(cloud_->calls, std::vector<std::string>{"Create"});
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].status(), Status::SUCCESS);
  EXPECT_EQ(answers_[0].item().title(), "merged");
  // The commit result carried no mutate response, which is an assertion when the fallback is off.
  // On this road it is not needed, so none is recorded.
  EXPECT_TRUE(engine_metrics_.assertion_sites.empty());
  // The batch also reached the engine's listener.
  EXPECT_EQ(listener_.responses.size(), notified + 1);
  // The merge had a listener of the engine's own, which gathers the wanted items and passes the
  // batch on. Handing the task listener_ directly would deliver the batch but leave the engine
  // without the merged item.
  EXPECT_NE(tasks_.built.back().listener, &listener_);
}

// Two live changes for "c-9" break the expectation of exactly one. The engine records the
// assertion and carries on, answering with "first".
TEST_F(PessimisticRoadTest, MoreThanOneMergedItemIsAnAssertionAndTheFirstIsUsed) {
  MergeReports({"first", "second"}, Status::SUCCESS);
  Mutate(CreateRequest("a"));
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].item().title(), "first");
  EXPECT_EQ(engine_metrics_.assertion_sites,
            std::vector<std::string>{"OnPessimisticResultsMerged"});
  EXPECT_TRUE(sink_->Contains("Assertion failed: (items.size() == 1)"));
}

// The batch holds just the two changes to be passed over, so the item falls back to the cloud's.
// The status does not: the cloud said SUCCESS, but the failed merge's DATABASE_ERROR is what the
// caller sees.
TEST_F(PessimisticRoadTest, NoMergedItemKeepsTheCloudsItemAndTheMergeStatusWins) {
  MergeReports({}, Status::DATABASE_ERROR);
  Mutate(CreateRequest("a"));
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].status(), Status::DATABASE_ERROR);
  EXPECT_EQ(answers_[0].item().title(), "as the cloud returned it");
}

// Local properties stay on this device, so an update with nothing else in it has nothing to push.
// The baseline is taken after start-up, whose own pushes would otherwise be counted.
TEST_F(SyncEngineTest, OnlyChangesBeyondLocalPropertiesSchedulePushes) {
  StartEngine();
  tasks_.Script(kCommit).otherwise = [] { return WithResponse(Status::SUCCESS); };
  tasks_.Script(kPush).otherwise = [] { return CloudResult(Status::SUCCESS); };
  const int pushes = tasks_.Count(kPush);

  MutateItemRequest local_only;
  local_only.set_type(MutateItemRequest::UPDATE);
  local_only.set_id("i");
  auto* property = local_only.add_local_properties();
  property->set_key("k");
  property->set_int_value(1);
  Mutate(local_only);
  EXPECT_EQ(tasks_.Count(kPush), pushes);

  Mutate(CreateRequest("t"));
  EXPECT_EQ(tasks_.Count(kPush), pushes + 1);

  // A failed commit pushes nothing.
  tasks_.Script(kCommit).AnswerNext(Status::GENERIC_ERROR);
  // The failure queued with AnswerNext is used ahead of `otherwise`, so this commit fails although
  // commits succeed by default here.
  Mutate(CreateRequest("u"));
  EXPECT_EQ(answers_.back().status(), Status::GENERIC_ERROR);
  EXPECT_EQ(tasks_.Count(kPush), pushes + 1);
}

// Requests made while a delayed push is pending join it. Once that push has started, a new request
// schedules another, so five calls and then one more give two pushes.
TEST_F(SyncEngineTest, FivePushRequestsBeforeTheDelayGiveOnePush) {
  StartEngine();
  tasks_.Script(kPush).otherwise = [] { return CloudResult(Status::SUCCESS); };
  const int pushes = tasks_.Count(kPush);
  for (int i = 0; i < 5; ++i) engine_->RunPushTaskSoon();
  // The delay is 0 by default, yet nothing has been built: the push is posted to the executor and
  // does not start inside RunPushTaskSoon. That is what lets the calls in the loop collapse into
  // one.
  EXPECT_EQ(tasks_.Count(kPush), pushes);
  executor_.RunUntilIdle();
  EXPECT_EQ(tasks_.Count(kPush), pushes + 1);
  engine_->RunPushTaskSoon();
  executor_.RunUntilIdle();
  EXPECT_EQ(tasks_.Count(kPush), pushes + 2);
}

TEST_F(SyncEngineTest, PushOptionsAndFileDanceFaceComeFromTheOptions) {
  options::InitializeOptions options;
  options.set_push_delay_ms(40);
  options.set_field_33(true);
  options.set_use_file_dance_manager(true);
  StartEngine(options);
  // Lets the 40 ms push delay run out, so that pushes held back by it are built too.
  executor_.AdvanceMillis(40);
  ASSERT_GE(tasks_.Count(kPush), 1);
  const RecordingTaskFactory::Built* push = nullptr;
  for (const RecordingTaskFactory::Built& b : tasks_.built) {
    if (b.key == kPush) push = &b;
  }
  ASSERT_NE(push, nullptr);
  EXPECT_EQ(push->push_options.first_value, 40);
  // trash_hold_ms was left unset, so the second value is its default of 5000.
  EXPECT_EQ(push->push_options.second_value, 5000);
  EXPECT_TRUE(push->push_options.first_flag);
  EXPECT_FALSE(push->push_options.second_flag);
  EXPECT_EQ(push->file_dance, &file_dance_.push);

  // Sets the opposite pair of options. Above, the delay and the first flag were given; here it is
  // the hold time and the second flag. Two fields swapped in PushTaskOptionsFrom would pass
  // unnoticed if they were set together.
  options::InitializeOptions set;
  set.set_trash_hold_ms(7);
  set.set_coalesce_folder_trash(true);
  const PushTaskOptions from_set = PushTaskOptionsFrom(set);
  EXPECT_EQ(from_set.first_value, 0);
  EXPECT_EQ(from_set.second_value, 7);
  EXPECT_FALSE(from_set.first_flag);
  EXPECT_TRUE(from_set.second_flag);
}

// Push follow-ups: what a finished push asks for and what the engine then starts.
class PushFollowUpTest : public SyncEngineTest {
 protected:
  // Start-up needs its pushes answered, so the default answer is removed only afterwards. From
  // then on an unscripted push stays open, which lets a test see that it started and decide when
  // and how it ends.
  void SetUp() override {
    SyncEngineTest::SetUp();
    StartEngine();
    // From now on pushes wait unless scripted.
    tasks_.Script(kPush).otherwise = nullptr;
    pushes_ = tasks_.Count(kPush);
    polls_ = tasks_.Count(kPoll);
  }
  // Runs one push that answers `result`.
  void PushAnswering(std::function<CloudResult()> result) {
    // The answer has to be queued before RunPushTask, or the push would find none and wait.
    // RunUntilIdle then also runs the follow-up work that the answer asks for.
    tasks_.Script(kPush).immediate.push_back(std::move(result));
    engine_->RunPushTask();
    executor_.RunUntilIdle();
  }
  int pushes_ = 0;
  int polls_ = 0;
};

// Counts are relative to the end of SetUp: the scripted push plus its follow-up make 2. The same
// again with kPushSoon makes 4, since the default delay of 0 lets the delayed push start within
// RunUntilIdle.
TEST_F(PushFollowUpTest, FollowUpRequestsStartTheNextPush) {
  PushAnswering([] {
    CloudResult result(Status::SUCCESS);
    result.follow_up_request = CloudResult::kPushNow;
    return result;
  });
  // The follow-up push starts at once and waits for its answer.
  EXPECT_EQ(tasks_.Count(kPush), pushes_ + 2);
  // The follow-up is finished with a plain SUCCESS that asks for nothing more, so the chain ends
  // and the count stays at 2.
  ASSERT_TRUE(tasks_.Script(kPush).Complete(Status::SUCCESS));
  executor_.RunUntilIdle();
  EXPECT_EQ(tasks_.Count(kPush), pushes_ + 2);

  PushAnswering([] {
    CloudResult result(Status::SUCCESS);
    result.follow_up_request = CloudResult::kPushSoon;
    return result;
  });
  EXPECT_EQ(tasks_.Count(kPush), pushes_ + 4);
  EXPECT_EQ(tasks_.Count(kPoll), polls_);
}

// Items to refetch take precedence over the follow-up request: a poll for those ids runs first,
// and a push follows if the poll succeeded and brought changes. Two changes give one extra push,
// none give no push, and a failed poll gives none even with 3 changes reported.
TEST_F(PushFollowUpTest, ItemsToFetchAgainRunAPollThenPushOnlyOnChanges) {
  struct Case {
    Status status;
    int32_t changes;
    int extra_pushes;
  };
  for (const Case& c : {Case{Status::SUCCESS, 2, 1}, Case{Status::SUCCESS, 0, 0},
                        Case{Status::GENERIC_ERROR, 3, 0}}) {
    const int pushes = tasks_.Count(kPush);
    const int polls = tasks_.Count(kPoll);
    PushAnswering([] {
      CloudResult result(Status::SUCCESS);
      result.refetch_item_ids = {"a", "b"};
      result.follow_up_request = CloudResult::kPushNow;  // not looked at with items
      return result;
    });
    ASSERT_EQ(tasks_.Count(kPoll), polls + 1);
    EXPECT_EQ(tasks_.built.back().item_ids, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(tasks_.built.back().is_startup);
    // Still the one scripted push: the kPushNow in the same result has been set aside in favour of
    // the poll.
    EXPECT_EQ(tasks_.Count(kPush), pushes + 1);
    CloudResult poll(c.status);
    poll.change_count = c.changes;
    ASSERT_TRUE(tasks_.Script(kPoll).Complete(std::move(poll)));
    executor_.RunUntilIdle();
    EXPECT_EQ(tasks_.Count(kPush), pushes + 1 + c.extra_pushes) << c.changes;
    // The extra push has no scripted answer and would stay open into the next pass, so it is
    // completed here.
    if (c.extra_pushes > 0) {
      ASSERT_TRUE(tasks_.Script(kPush).Complete(Status::SUCCESS));
      executor_.RunUntilIdle();
    }
  }
}

// One fetch can ask for further polls, and the caller's callback waits for the whole group. Three
// tasks run in total, the first poll and the two it asked for.
TEST_F(SyncEngineTest, AFetchWithFurtherPollsAnswersOnceWithTheCombination) {
  StartEngine();
  std::vector<std::pair<Status, PollSummary>> answers;
  tasks_.Script(kPoll).immediate.push_back([] {
    CloudResult result(Status::SUCCESS);
    result.change_count = 1;
    result.largest_change_id = 5;
    result.further_polls.resize(2);
    // Marks the second further poll, so the last task built can be recognized by its change id of
    // 9.
    result.further_polls[1].set_change_id(9);
    return result;
  });
  engine_->RunFetchTask(torvy::ds::PollForChangesOptions(), false, {}, TaskKey(kPoll),
                        [&](Status status, PollSummary summary) {
                          answers.emplace_back(status, std::move(summary));
                        });
  executor_.RunUntilIdle();
  // Both further polls are already built while neither has answered, so they do not wait for one
  // another.
  EXPECT_EQ(tasks_.Count(kPoll), 3);
  EXPECT_EQ(tasks_.built.back().poll_options.change_id(), 9);
  EXPECT_TRUE(answers.empty());
  // Non-retryable answers: the retrying wrapper would try a temporary failure again.
  CloudResult second(Status::AUTH_ERROR);
  second.change_count = 2;
  ASSERT_TRUE(tasks_.Script(kPoll).Complete(std::move(second)));
  EXPECT_TRUE(answers.empty());
  ASSERT_TRUE(tasks_.Script(kPoll).Complete(Status::GENERIC_ERROR));
  executor_.RunUntilIdle();
  ASSERT_EQ(answers.size(), 1u);
  // Change counts add up to 1 + 2 + 0 = 3, and the largest change id, 5, survives from the first
  // poll. Of the two failures, the later GENERIC_ERROR is reported here and not the earlier
  // AUTH_ERROR.
  EXPECT_EQ(answers[0].first, Status::GENERIC_ERROR);
  EXPECT_EQ(answers[0].second.change_count, 3);
  EXPECT_EQ(answers[0].second.largest_change_id, 5);
}

// An empty list trips an assertion, but the engine goes on and builds the poll. This call has no
// callback, so a failed poll shows up in the log alone.
TEST_F(SyncEngineTest, DivergentItemsAreFetchedAlsoFromAnEmptyList) {
  StartEngine();
  const int polls = tasks_.Count(kPoll);
  engine_->FetchDivergentItems({});
  executor_.RunUntilIdle();
  EXPECT_EQ(tasks_.Count(kPoll), polls + 1);
  EXPECT_EQ(engine_metrics_.assertion_sites, std::vector<std::string>{"FetchDivergentItems"});
  EXPECT_TRUE(sink_->Contains("Assertion failed: (items_to_fetch.size() > 0)"));
  tasks_.Script(kPoll).Complete(Status::AUTH_ERROR);
  executor_.RunUntilIdle();
  EXPECT_TRUE(sink_->Contains("Error updating capabilities for divergent items"));
}

TEST_F(SyncEngineTest, FilesWithoutARevisionAreSkippedWhenTheOptionAsks) {
  options::InitializeOptions options;
  // Having this field among the default fields is what switches the filter on.
  options.add_default_fields(static_cast<torvy::ds::ItemField>(72));
  StartEngine(options);
  CloudFetchResult result;
  auto add = [&](const std::string& id, bool sized, bool revision) {
    auto change = std::make_unique<torvy::ds::ItemChange>();
    change->mutable_item()->set_id(id);
    if (sized) change->mutable_item()->set_file_size(3);
    if (revision) change->mutable_item()->set_head_revision_id("r");
    result.changes.push_back(std::move(change));
  };
  // An item is dropped when it has a file size and no head revision. The folder has neither and
  // stays, "skipped" has a size alone and goes, "kept-file" has both and stays: 3 changes in, 2
  // merged.
  add("kept-folder", false, false);
  add("skipped", true, false);
  add("kept-file", true, true);
  std::vector<Status> merged;
  engine_->MergeCloudFetchResult(std::move(result), [&](Status s) { merged.push_back(s); });
  executor_.RunUntilIdle();
  // The line comes from the filter's predicate.
  EXPECT_TRUE(sink_->Contains("operator() Skipping file without a revision id: skipped"));
  // The prefix "kept" covers both remaining ids in one check.
  EXPECT_FALSE(sink_->Contains("Skipping file without a revision id: kept"));
  ASSERT_EQ(tasks_.built.back().key, kMerge);
  EXPECT_EQ(tasks_.built.back().merged_changes, 2u);
  EXPECT_EQ(merged, std::vector<Status>{Status::SUCCESS});
}

// Client API entries that reach the mutation road, the cloud store or a merge.
class EngineEntryTest : public SyncEngineTest {
 protected:
  // The default commit answer is set after start-up, so commits here succeed with a response
  // unless a test queues something else.
  void SetUp() override {
    SyncEngineTest::SetUp();
    StartEngine();
    tasks_.Script(kCommit).otherwise = [] { return WithResponse(Status::SUCCESS); };
  }
  SyncEngineImpl::MutateCallback Collect() {
    return [this](torvy::ds::MutateItemResponse response) {
      answers_.push_back(std::move(response));
    };
  }
  // The request of the last commit task built.
  const MutateItemRequest& LastCommit() {
    const RecordingTaskFactory::Built* commit = nullptr;
    for (const RecordingTaskFactory::Built& b : tasks_.built) {
      if (b.key == kCommit) commit = &b;
    }
    // EXPECT is used because gtest's ASSERT macros need a function returning void. The static
    // empty request gives the caller something valid to read after the failure is recorded.
    EXPECT_NE(commit, nullptr);
    static const MutateItemRequest kNone;
    return commit == nullptr ? kNone : commit->request;
  }
  // Makes the next merge report one merged copy of each item id in `ids`.
  void MergeReports(std::vector<std::string> ids, Status status = Status::SUCCESS) {
    tasks_.Script(kMerge).immediate.push_back([this, ids, status] {
      torvy::ds::ListChangesResponse batch;
      for (const std::string& id : ids) {
        torvy::ds::Item* item = batch.add_changes()->mutable_item();
        item->set_id(id);
        item->set_title("merged " + id);
      }
      tasks_.built.back().listener->NotifyChangeObservers(batch);
      return CloudResult(status);
    });
  }
};

// Parents may be given as ids or as stable ids, but not as both in one request. The conflict is
// found while converting the request, before a task exists.
TEST_F(EngineEntryTest, ACreateWithParentsGivenBothWaysIsRefused) {
  torvy::ds::CreateItemRequest request;
  request.set_mime_type("text/plain");
  request.set_title("t");
  request.add_parent("p");
  request.add_parent_stable_id(4);
  const size_t built = tasks_.built.size();
  engine_->Create(request, Collect());
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].status(), Status::INVALID_ARGUMENT);
  EXPECT_TRUE(sink_->Contains(
      "Mixed use of both parent stable IDs and parent IDs for Create is not supported."));
  EXPECT_EQ(tasks_.built.size(), built);
}

// An existing item id with the local form sends the create through a merge and not through a
// commit. The caller is answered with the item the merge reported.
TEST_F(EngineEntryTest, ALocalCreateIsMergedAndAnsweredWithTheMergedItem) {
  torvy::ds::CreateItemRequest request;
  request.set_mime_type("text/plain");
  request.set_title("t");
  request.add_parent("cloud-missing-parent");
  request.set_existing_item_id("local-000001");
  MergeReports({"local-000001"});
  engine_->Create(request, Collect());
  executor_.RunUntilIdle();
  // The parent cannot be read: logged, and the create goes on without it.
  // The line comes from the parent read's answer.
  EXPECT_TRUE(sink_->Contains("operator() Can't get parent cloud-missing-parent"));
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].status(), Status::SUCCESS);
  EXPECT_EQ(answers_[0].item_id(), "local-000001");
  EXPECT_EQ(answers_[0].item().title(), "merged local-000001");
  EXPECT_EQ(tasks_.built.back().key, kMerge);
  EXPECT_EQ(tasks_.built.back().merged_changes, 1u);
  EXPECT_EQ(tasks_.Count(kCommit), 0);
}

// A merge that succeeds without reporting the new item leaves nothing to answer with. That becomes
// SYNC_ENGINE_ERROR, although the merge status was SUCCESS, and the item id is still filled in.
TEST_F(EngineEntryTest, ALocalCreateThatMergesNoItemIsAnEngineError) {
  torvy::ds::CreateItemRequest request;
  request.set_mime_type("text/plain");
  request.set_title("t");
  request.set_existing_item_id("local-000002");  // no parent: merged directly
  MergeReports({});
  engine_->Create(request, Collect());
  executor_.RunUntilIdle();
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].status(), Status::SYNC_ENGINE_ERROR);
  EXPECT_EQ(answers_[0].item_id(), "local-000002");
}

// Remove has three outcomes, decided by the item's capabilities and the request's parent: refused,
// turned into a trashing update, or turned into an update that takes the item out of its parent.
TEST_F(EngineEntryTest, RemoveBuildsTheUpdateFromTheRequestAndTheItem) {
  torvy::ds::Item denied;
  denied.mutable_capabilities()->set_can_trash(false);
  torvy::ds::RemoveItemRequest request;
  request.set_item_id("cloud-1");
  engine_->Remove(request, denied, Collect());
  // The refusal is given inside the call, before the executor runs. Trashing is denied here and
  // the request names no parent to remove instead.
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].status(), Status::PERMISSION_DENIED);
  EXPECT_EQ(tasks_.Count(kCommit), 0);

  torvy::ds::Item trashable;
  trashable.mutable_capabilities()->set_can_trash(true);
  engine_->Remove(request, trashable, Collect());
  executor_.RunUntilIdle();
  ASSERT_EQ(tasks_.Count(kCommit), 1);
  EXPECT_EQ(LastCommit().id(), "cloud-1");
  EXPECT_TRUE(LastCommit().trashed());

  // No capabilities: the default ones do not allow trashing, so the parent is removed.
  request.set_parent_id("cloud-parent");
  engine_->Remove(request, torvy::ds::Item(), Collect());
  executor_.RunUntilIdle();
  ASSERT_EQ(tasks_.Count(kCommit), 2);
  EXPECT_FALSE(LastCommit().trashed());
  ASSERT_EQ(LastCommit().remove_parents_size(), 1);
  EXPECT_EQ(LastCommit().remove_parents(0), "cloud-parent");
}

// Drives the entries through one table: each has to produce exactly one commit of the matching
// type and exactly one answer. The name goes into the failure message, since the loop alone would
// not show which entry broke.
TEST_F(EngineEntryTest, EachMutationEntryCommitsItsConvertedRequest) {
  struct Case {
    const char* name;
    // Takes the engine as an argument, so the lambdas in the table capture nothing.
    std::function<void(SyncEngineImpl*, SyncEngineImpl::MutateCallback)> call;
    MutateItemRequest::Type type;
  };
  const Case cases[] = {
      {"Update",
       [](SyncEngineImpl* e, SyncEngineImpl::MutateCallback d) {
         torvy::ds::UpdateItemRequest r;
         r.set_item_id("cloud-1");
         r.set_starred(true);
         e->Update(r, std::move(d));
       },
       MutateItemRequest::UPDATE},
      {"Copy",
       [](SyncEngineImpl* e, SyncEngineImpl::MutateCallback d) {
         torvy::ds::CopyItemRequest r;
         r.set_source_id("cloud-1");
         e->Copy(r, std::move(d));
       },
       MutateItemRequest::COPY},
      {"Delete",
       [](SyncEngineImpl* e, SyncEngineImpl::MutateCallback d) {
         torvy::ds::DeleteItemRequest r;
         r.set_item_id("cloud-1");
         e->Delete(r, std::move(d));
       },
       MutateItemRequest::DELETE},
      {"Create",
       [](SyncEngineImpl* e, SyncEngineImpl::MutateCallback d) {
         torvy::ds::CreateItemRequest r;
         r.set_mime_type("text/plain");
         r.set_title("t");
         e->Create(r, std::move(d));
       },
       MutateItemRequest::CREATE},
  };
  for (const Case& c : cases) {
    const int commits = tasks_.Count(kCommit);
    const size_t answered = answers_.size();
    c.call(engine_.get(), Collect());
    executor_.RunUntilIdle();
    ASSERT_EQ(tasks_.Count(kCommit), commits + 1) << c.name;
    EXPECT_EQ(LastCommit().type(), c.type) << c.name;
    EXPECT_EQ(answers_.size(), answered + 1) << c.name;
  }
  for (const char* entry : {"CreateTeamTorvy", "UpdateTeamTorvy", "DeleteTeamTorvy"}) {
    const int commits = tasks_.Count(kCommit);
    // The entry is turned into a std::string because comparing two const char* values with ==
    // compares addresses, not text.
    if (std::string(entry) == "CreateTeamTorvy") {
      torvy::ds::CreateTeamTorvyRequest r;
      r.set_name("team");
      engine_->CreateTeamTorvy(r, Collect());
    } else if (std::string(entry) == "UpdateTeamTorvy") {
      torvy::ds::UpdateTeamTorvyRequest r;
      r.set_team_torvy_id("tt");
      engine_->UpdateTeamTorvy(r, Collect());
    } else {
      torvy::ds::DeleteTeamTorvyRequest r;
      r.set_team_torvy_id("tt");
      engine_->DeleteTeamTorvy(r, Collect());
    }
    executor_.RunUntilIdle();
    EXPECT_EQ(tasks_.Count(kCommit), commits + 1) << entry;
  }
}

// Both requests mix parent ids with parent stable ids. The answers are there without running the
// executor, so the refusal happens within Update and Copy.
TEST_F(EngineEntryTest, ConversionFailuresAreAnsweredWithoutATask) {
  torvy::ds::UpdateItemRequest update;
  update.set_item_id("cloud-1");
  update.add_parent("p");
  update.add_parent_stable_id(int64_t{3});
  engine_->Update(update, Collect());
  torvy::ds::CopyItemRequest copy;
  copy.set_source_id("cloud-1");
  copy.add_parent("p");
  copy.add_parent_stable_id(int64_t{3});
  engine_->Copy(copy, Collect());
  ASSERT_EQ(answers_.size(), 2u);
  EXPECT_EQ(answers_[0].status(), Status::INVALID_ARGUMENT);
  EXPECT_EQ(answers_[1].status(), Status::INVALID_ARGUMENT);
  EXPECT_EQ(tasks_.Count(kCommit), 0);
}

// Workspace calls bypass the task machinery: each goes to the cloud store at once, in call order,
// and the three answers have arrived before the executor runs.
TEST_F(EngineEntryTest, WorkspaceRequestsGoToTheCloudStore) {
  int answered = 0;
  engine_->CreateWorkspace({}, [&](torvy::ds::MutateWorkspaceResponse) { ++answered; });
  engine_->UpdateWorkspace({}, [&](torvy::ds::MutateWorkspaceResponse) { ++answered; });
  engine_->DeleteWorkspace({}, [&](torvy::ds::MutateWorkspaceResponse) { ++answered; });
  EXPECT_EQ(answered, 3);
  EXPECT_EQ(cloud_->calls,
            (std::vector<std::string>{"CreateWorkspace", "UpdateWorkspace", "DeleteWorkspace"}));
}

TEST_F(EngineEntryTest, ResetCacheMergesAnEmptyResettingResult) {
  std::vector<Status> answers;
  // ResetCache uses a merge key of its own, so an answer queued under kMerge would not reach it.
  tasks_.Script("ResetCache-MergeTask").AnswerNext(Status::DATABASE_ERROR);
  engine_->ResetCache([&](Status status) { answers.push_back(status); });
  executor_.RunUntilIdle();
  EXPECT_EQ(answers, std::vector<Status>{Status::DATABASE_ERROR});
  // The reset is expressed by the flag on a merge that carries no changes. That this is still the
  // last task built also shows that nothing was started after the failed reset.
  const RecordingTaskFactory::Built& reset = tasks_.built.back();
  EXPECT_EQ(reset.key, "ResetCache-MergeTask");
  EXPECT_EQ(reset.second_key, kPush);
  EXPECT_TRUE(reset.reset);
  EXPECT_EQ(reset.merged_changes, 0u);
}

// Turning forwarding off keeps the batch from the engine's listener, while the items are still
// gathered for the callback. The title proves the item came from the merge and not from the
// argument.
TEST_F(EngineEntryTest, MergingWithoutForwardingStillCollectsTheItems) {
  MergeReports({"cloud-5"});
  const size_t notified = listener_.responses.size();
  std::vector<torvy::ds::Item> merged;
  torvy::ds::Item item;
  item.set_id("cloud-5");
  engine_->MergeItemsIntoLocalStore(CloudFetchResult(), {item}, /*forward=*/false,
                                    [&](Status, std::vector<torvy::ds::Item> items) {
                                      merged = std::move(items);
                                    });
  executor_.RunUntilIdle();
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].title(), "merged cloud-5");
  EXPECT_EQ(listener_.responses.size(), notified);
}

// A merged item leads to a subscribing commit when it is pinned, belongs to a TeamTorvy, is not
// that TeamTorvy's root and is not yet subscribed. The rows after the first each break one of
// these conditions.
TEST_F(EngineEntryTest, OnlyPinnedTeamTorvyItemsAreResubscribed) {
  struct Case {
    const char* name;
    std::function<void(torvy::ds::Item*)> build;
    bool resubscribed;
  };
  // An unpinned item still gets the property, with the value false, so that row tests the value
  // and not merely the presence of the key.
  auto pin = [](torvy::ds::Item* item, bool pinned) {
    auto* property = item->add_property();
    property->set_key("pinned");
    property->set_bool_value(pinned);
  };
  const Case cases[] = {
      {"pinned in a TeamTorvy", [&](torvy::ds::Item* i) { i->set_team_torvy_id("tt"); pin(i, true); },
       true},
      {"not pinned", [&](torvy::ds::Item* i) { i->set_team_torvy_id("tt"); pin(i, false); }, false},
      {"the TeamTorvy root itself",
       [&](torvy::ds::Item* i) { i->set_team_torvy_id("cloud-7"); pin(i, true); }, false},
      {"already subscribed",
       [&](torvy::ds::Item* i) { i->set_team_torvy_id("tt"); i->set_subscribed(true); pin(i, true); },
       false},
      {"outside any TeamTorvy", [&](torvy::ds::Item* i) { pin(i, true); }, false},
  };
  for (const Case& c : cases) {
    const int commits = tasks_.Count(kCommit);
    torvy::ds::Item item;
    // The root row sets its TeamTorvy id to this same "cloud-7", which is how an item is
    // recognized as the root.
    item.set_id("cloud-7");
    c.build(&item);
    // The item is captured by value because the lambda runs later, inside the merge task. It
    // reports the item unchanged, so the engine decides on exactly the properties built for the
    // row.
    tasks_.Script(kMerge).immediate.push_back([this, item] {
      torvy::ds::ListChangesResponse batch;
      *batch.add_changes()->mutable_item() = item;
      tasks_.built.back().listener->NotifyChangeObservers(batch);
      return CloudResult(Status::SUCCESS);
    });
    engine_->MergeItemsIntoLocalStore(CloudFetchResult(), {item}, true,
                                      [](Status, std::vector<torvy::ds::Item>) {});
    executor_.RunUntilIdle();
    EXPECT_EQ(tasks_.Count(kCommit), commits + (c.resubscribed ? 1 : 0)) << c.name;
    if (c.resubscribed) {
      EXPECT_EQ(LastCommit().id(), "cloud-7") << c.name;
      EXPECT_TRUE(LastCommit().subscribed()) << c.name;
    }
  }
}

// Shutdown may be called more than once, and the destructor may follow it. The task count is taken
// after shutdown, and 120000 ms spans four default timer intervals.
TEST_F(SyncEngineTest, ShutdownTwiceAndTheDestructorAfterItAreHarmless) {
  StartEngine();
  engine_->Shutdown();
  engine_->Shutdown();
  const size_t built = tasks_.built.size();
  engine_.reset();
  // Timer ticks and delayed pushes that were already posted find no engine.
  executor_.AdvanceMillis(120000);
  EXPECT_EQ(tasks_.built.size(), built);
}

TEST_F(SyncEngineTest, ADestroyedEngineIgnoresItsPendingDelayedPush) {
  options::InitializeOptions options;
  options.set_push_delay_ms(1000);
  StartEngine(options);
  const int pushes = tasks_.Count(kPush);
  engine_->RunPushTaskSoon();
  engine_.reset();
  // 5000 ms passes the pending 1000 ms delay but stays below the 30000 ms timer interval, so an
  // extra push here would point to the delayed one.
  executor_.AdvanceMillis(5000);
  EXPECT_EQ(tasks_.Count(kPush), pushes);
}

}  // namespace
}  // namespace vasko
