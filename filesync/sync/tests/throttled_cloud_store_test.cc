// The throttled cloud store on a manual executor and its fake clock: every call runs
// later from the executor's queue, after the shared back-off delay; the delay's growth,
// damping, cap and reset; validation and the quota gate answering at once; the push batch
// size; shutdown, destruction and completions on a foreign thread.
#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/base/client/base/testing/manual_executor.h"
#include "filesync/sync/client/sync/cloud_store.h"
#include "filesync/sync/testing/recording_cloud_store.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using testing_support::RecordingCloudStore;

class CountingMetrics : public MetricsDelegate {
 public:
  void ReportComponentCreated(const TraceSite& location) override {
    created.push_back(location.function);
    files.push_back(location.file);
  }
  void ReportAssertionFailure(const TraceSite& location) override {
    assertions.push_back(location.function);
  }
  std::vector<std::string> created;
  std::vector<std::string> files;
  std::vector<std::string> assertions;
};

class ThrottledCloudStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = CapturingLogSink::Install();
    store_ = ThrottledCloudStore::Create(&wrapped_, nullptr, nullptr, &metrics_, executor_->clock());
    Initialize(options_);
  }
  void Initialize(const options::InitializeOptions& options) {
    Status status = Status::UNKNOWN_STATUS;
    store_->Initialize(options, {}, false, nullptr, executor_, nullptr,
                       [&status](Status s) { status = s; });
    ASSERT_EQ(status, Status::SUCCESS);
  }
  std::shared_ptr<ManualExecutor> executor_ = std::make_shared<ManualExecutor>();
  RecordingCloudStore wrapped_;
  CountingMetrics metrics_;
  options::InitializeOptions options_;
  std::unique_ptr<ThrottledCloudStore> store_;
  std::shared_ptr<CapturingLogSink> sink_;
};

TEST_F(ThrottledCloudStoreTest, AnnouncesItselfOnce) {
  EXPECT_EQ(metrics_.created, std::vector<std::string>{"CloudStoreImpl"});
  EXPECT_EQ(metrics_.files, std::vector<std::string>{"apps/torvy/vasko/client/sync/cloud_store"});
}

TEST_F(ThrottledCloudStoreTest, CallsRunLaterFromTheQueueNeverInsideTheCall) {
  int answered = 0;
  Status got = Status::UNKNOWN_STATUS;
  store_->GetAccount([&](Status status, const torvy::ds::Account&) {
    ++answered;
    got = status;
  });
  EXPECT_TRUE(wrapped_.calls.empty());
  EXPECT_EQ(executor_->posted_delays(), std::vector<int64_t>{0});
  executor_->RunUntilIdle();
  EXPECT_EQ(wrapped_.calls, std::vector<std::string>{"GetAccount"});
  EXPECT_EQ(answered, 0);
  wrapped_.AnswerNext();
  EXPECT_EQ(answered, 1);
  EXPECT_EQ(got, Status::SUCCESS);
}

// Runs one call that the wrapped store answers with `status`, `gap_ms` after the previous
// answer; returns the delay the next call is posted with.
class BackoffSequence {
 public:
  BackoffSequence(ThrottledCloudStore* store, RecordingCloudStore* wrapped,
                  ManualExecutor* executor)
      : store_(store), wrapped_(wrapped), executor_(executor) {}
  void Answer(Status status, int64_t gap_ms) {
    wrapped_->next_status = status;
    store_->GetAccount([](Status, const torvy::ds::Account&) {});
    executor_->AdvanceMillis(gap_ms);
    executor_->AdvanceMillis(std::max<int64_t>(0, executor_->next_due_ms() - executor_->now_ms()));
    ASSERT_TRUE(wrapped_->AnswerNext());
  }

 private:
  ThrottledCloudStore* store_;
  RecordingCloudStore* wrapped_;
  ManualExecutor* executor_;
};

TEST_F(ThrottledCloudStoreTest, TemporarilyUnavailableGrowsTheDelayOthersReset) {
  BackoffSequence sequence(store_.get(), &wrapped_, executor_.get());
  sequence.Answer(Status::TEMPORARILY_UNAVAILABLE, 0);
  EXPECT_EQ(store_->current_delay_ms(), 200);
  sequence.Answer(Status::TEMPORARILY_UNAVAILABLE, 1000);
  EXPECT_EQ(store_->current_delay_ms(), 400);
  sequence.Answer(Status::TEMPORARILY_UNAVAILABLE, 1000);
  EXPECT_EQ(store_->current_delay_ms(), 800);
  // The next call is posted with the current delay.
  store_->GetAppList([](const torvy::ds::AppSettingsResponse&) {});
  EXPECT_EQ(executor_->posted_delays().back(), 800);
  executor_->AdvanceMillis(799);
  EXPECT_NE(wrapped_.calls.back(), "GetAppList");
  executor_->AdvanceMillis(1);
  EXPECT_EQ(wrapped_.calls.back(), "GetAppList");
}

TEST_F(ThrottledCloudStoreTest, AnyOtherAnswerResetsTheDelay) {
  for (Status other : {Status::SUCCESS, Status::AUTH_ERROR, Status::QUOTA_EXCEEDED}) {
    BackoffSequence sequence(store_.get(), &wrapped_, executor_.get());
    sequence.Answer(Status::TEMPORARILY_UNAVAILABLE, 1000);
    ASSERT_GT(store_->current_delay_ms(), 0);
    sequence.Answer(other, 1000);
    EXPECT_EQ(store_->current_delay_ms(), 0) << other;
  }
}

TEST_F(ThrottledCloudStoreTest, AnswersInABurstGrowTheDelaySlowly) {
  // Two calls in flight, answered 100 ms apart: (2 - 1) x 200 / max(1000 / 100, 2) = 20.
  wrapped_.next_status = Status::TEMPORARILY_UNAVAILABLE;
  store_->GetAccount([](Status, const torvy::ds::Account&) {});
  store_->GetAccount([](Status, const torvy::ds::Account&) {});
  executor_->RunUntilIdle();
  ASSERT_TRUE(wrapped_.AnswerNext());
  ASSERT_EQ(store_->current_delay_ms(), 200);
  executor_->AdvanceMillis(100);
  ASSERT_TRUE(wrapped_.AnswerNext());
  EXPECT_EQ(store_->current_delay_ms(), 220);
}

TEST_F(ThrottledCloudStoreTest, TheDelayNeverPassesTheMaximum) {
  options_.mutable_retry_backoff()->set_max_delay_ms(1500);
  Initialize(options_);
  BackoffSequence sequence(store_.get(), &wrapped_, executor_.get());
  for (int i = 0; i < 6; ++i) sequence.Answer(Status::TEMPORARILY_UNAVAILABLE, 2000);
  EXPECT_EQ(store_->current_delay_ms(), 1500);
}

TEST_F(ThrottledCloudStoreTest, AQueryWithoutAPageResetsAndStillDelivers) {
  BackoffSequence sequence(store_.get(), &wrapped_, executor_.get());
  sequence.Answer(Status::TEMPORARILY_UNAVAILABLE, 0);
  ASSERT_EQ(store_->current_delay_ms(), 200);
  bool delivered = false;
  store_->Query(10, torvy::ds::ItemQueryRequest(),
                [&](std::shared_ptr<InternalQueryPage> page) {
                  delivered = true;
                  EXPECT_EQ(page, nullptr);
                });
  executor_->AdvanceMillis(200);
  wrapped_.AnswerNext();
  EXPECT_TRUE(delivered);
  // No page counts as SYNC_CLOUD_STORE_ERROR, which is not TEMPORARILY_UNAVAILABLE.
  EXPECT_EQ(store_->current_delay_ms(), 0);
}

TEST_F(ThrottledCloudStoreTest, GetRootIdAlwaysResets) {
  BackoffSequence sequence(store_.get(), &wrapped_, executor_.get());
  sequence.Answer(Status::TEMPORARILY_UNAVAILABLE, 0);
  std::string root;
  wrapped_.next_status = Status::TEMPORARILY_UNAVAILABLE;
  store_->GetRootId([&](const std::string& id) { root = id; });
  executor_->AdvanceMillis(200);
  wrapped_.AnswerNext();
  EXPECT_EQ(root, "root");
  EXPECT_EQ(store_->current_delay_ms(), 0);
}

TEST_F(ThrottledCloudStoreTest, InvalidRequestsAnswerAtOnceAndLeaveTheBackoffAlone) {
  BackoffSequence sequence(store_.get(), &wrapped_, executor_.get());
  sequence.Answer(Status::TEMPORARILY_UNAVAILABLE, 0);
  const size_t posted = executor_->posted_delays().size();
  const size_t calls = wrapped_.calls.size();

  MutateItemRequest create;
  create.set_type(MutateItemRequest::CREATE);
  Status create_status = Status::UNKNOWN_STATUS;
  store_->Create(create, [&](const torvy::ds::MutateItemResponse& r) { create_status = r.status(); });
  EXPECT_EQ(create_status, Status::OPERATION_VALIDATION_ERROR);

  torvy::ds::DeleteWorkspaceRequest remove;
  Status workspace_status = Status::UNKNOWN_STATUS;
  store_->DeleteWorkspace(remove, [&](const torvy::ds::MutateWorkspaceResponse& r) {
    workspace_status = r.status();
  });
  EXPECT_EQ(workspace_status, Status::OPERATION_VALIDATION_ERROR);
  EXPECT_TRUE(sink_->Contains("Delete requests must specify a workspace ID."));

  EXPECT_EQ(executor_->posted_delays().size(), posted);
  EXPECT_EQ(wrapped_.calls.size(), calls);
  EXPECT_EQ(store_->current_delay_ms(), 200);
}

TEST_F(ThrottledCloudStoreTest, QuotaGateHoldsUploadsForTheWindow) {
  store_->MarkQuotaExceeded();
  struct Case {
    int64_t advance_ms;
    bool forwarded;
  };
  const Case cases[] = {{119000, false}, {2000, true}};
  for (const Case& c : cases) {
    executor_->AdvanceMillis(c.advance_ms);
    Status status = Status::UNKNOWN_STATUS;
    wrapped_.calls.clear();
    store_->ResumableUpload("url", torvy::ds::Item(), 0, 1, nullptr, nullptr,
                            [&](const torvy::ds::MutateItemResponse& r) { status = r.status(); });
    executor_->RunUntilIdle();
    if (c.forwarded) {
      EXPECT_EQ(wrapped_.calls, std::vector<std::string>{"ResumableUpload"});
      wrapped_.AnswerNext();
      EXPECT_EQ(status, Status::SUCCESS);
    } else {
      EXPECT_TRUE(wrapped_.calls.empty());
      EXPECT_EQ(status, Status::QUOTA_EXCEEDED);
      EXPECT_TRUE(sink_->Contains("Quota was exceeded recently, skipping resumable upload."));
    }
  }
}

TEST_F(ThrottledCloudStoreTest, PushBatchSizeHalvesDownToOneThenRefuses) {
  EXPECT_EQ(store_->GetPushMaxBatchSize(), 64);
  std::vector<int32_t> sizes;
  for (int i = 0; i < 7; ++i) {
    executor_->AdvanceMillis(5001);
    const bool lowered = store_->MaybeDecreasePushMaxBatchSize();
    if (lowered) sizes.push_back(store_->GetPushMaxBatchSize());
  }
  EXPECT_EQ(sizes, (std::vector<int32_t>{32, 16, 8, 4, 2, 1}));
  executor_->AdvanceMillis(5001);
  EXPECT_FALSE(store_->MaybeDecreasePushMaxBatchSize());
  // Within 5 s of a change nothing is lowered.
  Initialize(options_);
  executor_->AdvanceMillis(5001);
  ASSERT_TRUE(store_->MaybeDecreasePushMaxBatchSize());
  executor_->AdvanceMillis(4999);
  EXPECT_FALSE(store_->MaybeDecreasePushMaxBatchSize());
}

TEST_F(ThrottledCloudStoreTest, PushBatchSizeGrowsAfterFiveFullBatchesAndTenSeconds) {
  executor_->AdvanceMillis(5001);
  ASSERT_TRUE(store_->MaybeDecreasePushMaxBatchSize());  // 32
  // Four full batches: not yet, however long ago.
  executor_->AdvanceMillis(20000);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(store_->MaybeIncreasePushMaxBatchSize(32));
  // A smaller batch does not count.
  EXPECT_FALSE(store_->MaybeIncreasePushMaxBatchSize(31));
  EXPECT_TRUE(store_->MaybeIncreasePushMaxBatchSize(32));
  EXPECT_EQ(store_->GetPushMaxBatchSize(), 35);  // step 64 / 20 = 3
  // Five more full batches within 10 s of the change: no growth.
  executor_->AdvanceMillis(9000);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(store_->MaybeIncreasePushMaxBatchSize(35));
  executor_->AdvanceMillis(1001);
  EXPECT_TRUE(store_->MaybeIncreasePushMaxBatchSize(35));
  EXPECT_EQ(store_->GetPushMaxBatchSize(), 38);
}

TEST_F(ThrottledCloudStoreTest, PushBatchSizeStopsAtTheCeilingAndStepsByAtLeastOne) {
  options_.set_max_push_batch_size(10);
  Initialize(options_);
  executor_->AdvanceMillis(5001);
  ASSERT_TRUE(store_->MaybeDecreasePushMaxBatchSize());  // 5
  std::vector<int32_t> sizes;
  for (int round = 0; round < 8; ++round) {
    executor_->AdvanceMillis(10001);
    for (int i = 0; i < 5; ++i) store_->MaybeIncreasePushMaxBatchSize(100);
    sizes.push_back(store_->GetPushMaxBatchSize());
  }
  EXPECT_EQ(sizes, (std::vector<int32_t>{6, 7, 8, 9, 10, 10, 10, 10}));
}

TEST_F(ThrottledCloudStoreTest, AfterShutdownCompletionsNeverCallBack) {
  int answered = 0;
  store_->GetAccount([&](Status, const torvy::ds::Account&) { ++answered; });
  executor_->RunUntilIdle();
  store_->Shutdown();
  EXPECT_EQ(wrapped_.calls.back(), "Shutdown");
  wrapped_.AnswerNext();
  EXPECT_EQ(answered, 0);
  // An answer that never reaches the wrapped store is still delivered.
  Status status = Status::UNKNOWN_STATUS;
  MutateItemRequest untitled;
  untitled.set_type(MutateItemRequest::CREATE);
  store_->Create(untitled, [&](const torvy::ds::MutateItemResponse& r) { status = r.status(); });
  EXPECT_EQ(status, Status::OPERATION_VALIDATION_ERROR);
}

TEST_F(ThrottledCloudStoreTest, ADestroyedStoreLeavesPostedCallsAndCompletionsInert) {
  int answered = 0;
  store_->GetAccount([&](Status, const torvy::ds::Account&) { ++answered; });
  store_->GetAppList([&](const torvy::ds::AppSettingsResponse&) { ++answered; });
  executor_->RunUntilIdle();  // both reach the wrapped store
  store_->GetDumpStats([&](Status, const torvy::ds::QuibraStats&) { ++answered; });
  store_.reset();
  executor_->RunUntilIdle();
  EXPECT_EQ(wrapped_.calls.size(), 2u);  // the third never ran
  while (wrapped_.AnswerNext()) {
  }
  EXPECT_EQ(answered, 0);
}

TEST_F(ThrottledCloudStoreTest, AForeignThreadCompletionIsDeliveredOnTheExecutor) {
  Status got = Status::UNKNOWN_STATUS;
  std::thread::id delivered_on;
  store_->GetAccount([&](Status status, const torvy::ds::Account&) {
    got = status;
    delivered_on = std::this_thread::get_id();
  });
  wrapped_.next_status = Status::TEMPORARILY_UNAVAILABLE;
  executor_->RunUntilIdle();
  std::thread foreign([this] { wrapped_.AnswerNext(); });
  foreign.join();
  // Nothing was touched on the foreign thread: neither the back-off nor the caller.
  EXPECT_EQ(got, Status::UNKNOWN_STATUS);
  EXPECT_EQ(store_->current_delay_ms(), 0);
  executor_->RunUntilIdle();
  EXPECT_EQ(got, Status::TEMPORARILY_UNAVAILABLE);
  EXPECT_EQ(store_->current_delay_ms(), 200);
  EXPECT_EQ(delivered_on, std::this_thread::get_id());
}

TEST_F(ThrottledCloudStoreTest, BeforeInitializeCallsFailAsStoreErrors) {
  auto fresh = ThrottledCloudStore::Create(&wrapped_, nullptr, nullptr, nullptr, executor_->clock());
  Status status = Status::UNKNOWN_STATUS;
  fresh->GetAccount([&](Status s, const torvy::ds::Account&) { status = s; });
  EXPECT_EQ(status, Status::SYNC_CLOUD_STORE_ERROR);
  std::unique_ptr<torvy::ds::ItemQueryResponse> response;
  fresh->QueryByIds(torvy::ds::FindByIdsRequest(),
                    [&](std::unique_ptr<torvy::ds::ItemQueryResponse> r) { response = std::move(r); });
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->status(), Status::SYNC_CLOUD_STORE_ERROR);
}

TEST_F(ThrottledCloudStoreTest, RevisionsAndBatchesReportAnAssertionAndStillWork) {
  store_->ListRevisions(torvy::ds::ListRevisionsRequest(),
                        [](const torvy::ds::ListRevisionsResponse&) {});
  EXPECT_EQ(wrapped_.calls.back(), "ListRevisions");  // passed straight on
  size_t answers = 99;
  BatchContext context;
  store_->BatchMutate({&context}, nullptr,
                      [&](const std::vector<torvy::ds::MutateItemResponse>& r) {
                        answers = r.size();
                        EXPECT_EQ(r[0].status(), Status::SUCCESS);
                      });
  executor_->RunUntilIdle();
  ASSERT_TRUE(wrapped_.AnswerNext());  // ListRevisions
  ASSERT_TRUE(wrapped_.AnswerNext());  // the listener batch's metadata part
  EXPECT_EQ(wrapped_.calls.back(), "BatchMutate");
  EXPECT_EQ(answers, 1u);
  EXPECT_EQ(metrics_.assertions, (std::vector<std::string>{"ListRevisions", "BatchMutate"}));
  size_t lines = 0;
  for (const std::string& message : sink_->Messages()) lines += message == "Assertion failed: (false)";
  EXPECT_EQ(lines, 2u);
}

}  // namespace
}  // namespace vasko
