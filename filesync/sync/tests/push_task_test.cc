// The push task over the real SQLite store and queue, with a scripted cloud store: the run's
// steps from selection to responses, pre-allocated ids, content streams, the response
// rules (status to delta, retries, preconditions), the overall status, the adaptive batch
// size, resumable session URLs, and what a stop before or after sending leaves behind.
#include "filesync/sync/client/sync/push_task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "filesync/base/client/base/disk_io_executor_holder.h"
#include "filesync/base/client/base/testing/manual_executor.h"
#include "filesync/base/client/common/structured_logger.h"
#include "filesync/base/client/base/await_on_execution_context.h"
#include "filesync/sync/client/sync/commit_task.h"
#include "filesync/sync/client/sync/content_write_generations.h"
#include "filesync/sync/client/sync/local_store.h"
#include "filesync/sync/client/sync/revert_flow.h"
#include "filesync/sync/testing/commit_flow_fixture.h"
#include "filesync/store/tests/store_test_util.h"
#include "filesync/sync/testing/recording_activity_tracker.h"
#include "filesync/sync/testing/scripted_push_cloud_store.h"
#include "filesync/sync/testing/stepping_executor.h"
#include "filesync/sync/testing/structured_log_file.h"

namespace vasko {
namespace {

using commit_flow_fixture::kEntry;
using testing::RawDb;
using testing_support::RecordingContentCache;
using testing_support::ScriptedPushCloudStore;
using torvy::ds::MutateItemResponse;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class PushPlatform : public commit_flow_fixture::SwitchedPlatform {
 public:
  bool IsBackgroundSyncingEnabled() override { return background_sync; }
  bool background_sync = true;
};

// A content cache whose reads open: a fixed handle per key, recorded closes.
class OpeningContentCache : public RecordingContentCache {
 public:
  void OpenEntryForRead(int64_t key, bool, HandleCallback callback) override {
    opened.push_back(key);
    if (open_status != Status::SUCCESS) return callback(open_status, nullptr);
    callback(Status::SUCCESS, reinterpret_cast<Handle>(&tokens_[key % 4]));
  }
  void CloseEntry(Handle handle, StatusCallback callback) override {
    closed.push_back(handle);
    callback(Status::SUCCESS);
  }
  void GetSize(int64_t, Int64Callback callback) override { callback(Status::SUCCESS, 12); }
  // Answers `count` bytes of 'c' at once.
  void Read(int64_t, int64_t count, bool, Handle, BufferCallback callback) override {
    const std::string bytes(static_cast<size_t>(count), 'c');
    callback(Status::SUCCESS, ByteBuffer(bytes.data(), count));
  }
  void SetProgressListener(Handle, std::function<void(int64_t)> listener) override {
    progress = std::move(listener);
  }
  int32_t GetEntryState(int64_t) override { return entry_state; }
  Handle HandleOf(int64_t key) { return reinterpret_cast<Handle>(&tokens_[key % 4]); }

  Status open_status = Status::SUCCESS;
  int32_t entry_state = 7;
  std::function<void(int64_t)> progress;
  std::vector<int64_t> opened;
  std::vector<Handle> closed;

 private:
  int tokens_[4] = {};
};

class PushTaskTest : public commit_flow_fixture::CommitFlowFixture {
 protected:
  PushTaskTest() { engine_executor_ = &stepper_; }
  void SetUp() override {
    CommitFlowFixture::SetUp();
    content_cache_ = &opening_;
  }
  // Closes the stores and starts again on an empty directory, as SetUp left it.
  void StartAfresh() {
    CloseStore();
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      std::filesystem::remove_all(entry.path());
    }
    cloud_.batches.clear();
    cloud_.ids_handed_out = 0;
    opening_.closed.clear();
    opening_.opened.clear();
    SetUp();
  }
  // A create, a rename and a content upload, all queued.
  void QueueScenario() {
    CreateFile("new.txt");
    Rename(61, "renamed");
    QueueUpload();
  }
  // What a stop may leave: every operation QUEUED (nothing committed) or every one
  // PROCESSING (the selection committed), a pre-allocated id stored with its mapping or
  // not at all, and no batch unless the operations were marked.
  void ExpectWholeTransactions(bool uniform = true) {
    CloseStore();
    std::set<int> states;
    for (const Operation& operation : StoredOperations()) {
      states.insert(operation.state());
      if (GetOperationType(operation) == OpType::METADATA_CREATE_OR_COPY) {
        const int64_t mapped = RawDb(dir_.File("db")).Int(
            "SELECT count(*) FROM stable_ids WHERE cloud_id = 'cloud-new-1'");
        EXPECT_EQ(mapped, operation.has_prefetched_id() ? 1 : 0);
      }
    }
    EXPECT_EQ(StoredOperations().size(), 3u);
    if (uniform) {
      EXPECT_EQ(states.size(), 1u);
    }
    EXPECT_EQ(states.count(Operation::FAILED), 0u);
    if (uniform && states.count(Operation::QUEUED) > 0) {
      EXPECT_THAT(cloud_.batches, IsEmpty());
    }
  }

  TaskEnvironment Environment() {
    TaskEnvironment environment;
    environment.listener = &listener_;
    environment.sync_store = sync_.get();
    environment.cloud_store = &cloud_;
    environment.context_pool = &pool_;
    environment.activity_tracker = &tracker_;
    environment.metrics = &hooks_;
    environment.content_cache = &opening_;
    environment.thumbnails_cache = &thumbnails_;
    environment.content_contexts = &contexts_;
    environment.platform = &holder_;
    environment.content_generations = &generations_;
    environment.options = flow_options_;
    return environment;
  }

  // Commits a client mutation through the real commit task.
  void Commit(const MutateItemRequest& request) {
    CommitTaskImpl task(TaskKey("CommitTask"), settings_, Environment(), nullptr,
                        std::make_unique<MutateItemRequest>(request), &clock_);
    Status status = Status::UNKNOWN_STATUS;
    task.Run([&](CloudResult result) { status = result.status; });
    executor_.RunUntilIdle();
    ASSERT_EQ(status, Status::SUCCESS);
  }
  void Rename(int64_t stable_id, const std::string& title) {
    MutateItemRequest request = Update(stable_id);
    request.set_title(title);
    Commit(request);
  }
  void CreateFile(const std::string& title) {
    MutateItemRequest request;
    request.set_type(MutateItemRequest::CREATE);
    request.set_title(title);
    request.set_mime_type("text/plain");
    request.add_parents("cloud-60");
    Commit(request);
  }
  // Queues a content upload of item 62's entry as the content write would.
  void QueueUpload() { QueueDirect({testing_support::UploadOp(62, kEntry, {60})}); }
  // Appends `operations` to the stored queue as they are.
  void QueueDirect(const std::vector<Operation>& operations) {
    RunTask([&](ExecutionContext* context) {
      std::unique_ptr<OperationQueue> queue;
      ASSERT_EQ(TakeOperationQueue(sync_.get(), nullptr, nullptr, context, &queue),
                Status::SUCCESS);
      for (Operation operation : operations) {
        operation.set_enqueue_time_ms(NowMillis(&clock_));
        ASSERT_EQ(queue->ApplyDelta(queue->end(), operation), Status::SUCCESS);
      }
      TaskContext task(sync_.get());
      ASSERT_EQ(task.BeginTransaction(nullptr, context), Status::SUCCESS);
      ASSERT_EQ(CommitOperationQueue(std::move(queue), sync_.get(), context), Status::SUCCESS);
      ASSERT_EQ(task.CommitTransaction(context), Status::SUCCESS);
    });
    opening_.IncrementDirtyCount(kEntry);
  }

  struct Outcome {
    bool called = false;
    CloudResult result;
  };
  std::unique_ptr<PushTaskImpl> MakeTask(FileDancePushSide* file_dance = nullptr) {
    return std::make_unique<PushTaskImpl>(TaskKey("PushTask"), push_options_, flow_options_,
                                          file_dance, Environment(), nullptr, &clock_);
  }
  // Runs `task` until it waits or ends; `outcome` receives its result.
  void Start(PushTaskImpl* task, Outcome* outcome) {
    task->Run([outcome](CloudResult result) {
      outcome->called = true;
      outcome->result = std::move(result);
    });
    executor_.RunUntilIdle();
  }
  // The cloud store answers `status` for every entry of every batch.
  void AnswerEveryEntryWith(Status status) {
    cloud_.script = [status](const std::vector<ScriptedPushCloudStore::SentEntry>& sent) {
      std::vector<MutateItemResponse> answers(sent.size());
      for (auto& answer : answers) answer.set_status(status);
      return answers;
    };
  }
  // Queues an upload of item 62 and starts a push whose batch is held, to be answered
  // TEMPORARILY_UNAVAILABLE; the cloud store reports the session it opened for the upload.
  std::unique_ptr<PushTaskImpl> StartAHeldUploadWithASession(Outcome* outcome) {
    QueueUpload();
    AnswerEveryEntryWith(Status::TEMPORARILY_UNAVAILABLE);
    cloud_.hold_batch = true;
    auto task = MakeTask();
    Start(task.get(), outcome);
    if (cloud_.batches.size() != 1u || !cloud_.last_listener) {
      ADD_FAILURE() << "the push sent no batch";
      return task;
    }
    const int64_t id = cloud_.batches[0][0].upload_key;
    RunTask([&](ExecutionContext* context) {
      EXPECT_EQ(cloud_.last_listener(id, "https://upload.example/session-1", context),
                Status::SUCCESS);
    });
    return task;
  }
  Outcome Push(FileDancePushSide* file_dance = nullptr) {
    Outcome outcome;
    auto task = MakeTask(file_dance);
    Start(task.get(), &outcome);
    return outcome;
  }
  // Runs one push with a structured logger that keeps levels up to 3, writing to
  // `path`; the logger is gone (its entries written) when this returns.
  Outcome PushWithStructuredLog(const std::string& path) {
    auto flusher = std::make_shared<ManualExecutor>();
    auto logger = std::make_unique<StructuredLogger>(3, path, 0, StructuredLogEntry(), flusher,
                                                     &clock_);
    PushTaskImpl task(TaskKey("PushTask"), push_options_, flow_options_, nullptr, Environment(),
                      logger.get(), &clock_);
    Outcome outcome;
    Start(&task, &outcome);
    logger.reset();  // writes what is queued
    return outcome;
  }

  std::vector<Operation> StoredOperations() {
    std::vector<Operation> operations;
    RawDb db(dir_.File("db"));
    for (const std::string& hex : db.Rows("SELECT hex(proto) FROM operations ORDER BY id")) {
      std::string bytes;
      for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      }
      Operation operation;
      EXPECT_TRUE(operation.ParseFromString(bytes));
      operations.push_back(operation);
    }
    return operations;
  }
  std::vector<int> States() {
    std::vector<int> states;
    for (const Operation& operation : StoredOperations()) states.push_back(operation.state());
    return states;
  }

  PushPlatform push_platform_;
  DiskIoExecutorHolder holder_{
      std::shared_ptr<PlatformDelegate>(std::shared_ptr<void>(), &push_platform_), nullptr};
  testing::RecordingEngineDelegate listener_;
  RecordingContentCache thumbnails_;
  OpeningContentCache opening_;
  testing_support::RecordingActivityTracker tracker_;
  testing_support::SteppingExecutor stepper_{&executor_};
  ScriptedPushCloudStore cloud_{&clock_};
  PushTaskOptions push_options_;
  ContentWriteGenerations generations_;
};

TEST(PushStatusRulesTest, RetriableStatuses) {
  const std::set<Status> retriable = {
      Status::UNAVAILABLE_WHILE_OFFLINE, Status::AUTH_ERROR,  Status::TEMPORARILY_UNAVAILABLE,
      Status::TOO_MANY_OPEN_FILES,       Status::PRECONDITION_FAILED, Status::QUOTA_EXCEEDED,
      Status::FILE_IO_ERROR,             Status::DISK_FULL, Status::DISK_FREE_SPACE_TOO_LOW};
  for (int value = 1; value <= 92; ++value) {
    if (!torvy::ds::Status_IsValid(value)) continue;
    const Status status = static_cast<Status>(value);
    EXPECT_EQ(IsRetriableStatus(status), retriable.count(status) > 0) << value;
  }
}

TEST(PushStatusRulesTest, OverallStatusFolding) {
  struct Case {
    std::vector<Status> statuses;
    Status overall;
  };
  const Case cases[] = {
      {{Status::SUCCESS, Status::QUOTA_EXCEEDED}, Status::QUOTA_EXCEEDED},
      {{Status::DISK_FULL, Status::AUTH_ERROR}, Status::AUTH_ERROR},
      {{Status::GENERIC_ERROR, Status::AUTH_ERROR}, Status::GENERIC_ERROR},
      {{Status::AUTH_ERROR, Status::SUCCESS}, Status::AUTH_ERROR},
      {{Status::AUTH_ERROR, Status::DISK_FULL}, Status::DISK_FULL},
      {{Status::GENERIC_ERROR, Status::UNAVAILABLE_RESOURCE}, Status::UNAVAILABLE_RESOURCE},
      {{Status::UNKNOWN_STATUS}, Status::SUCCESS},
  };
  for (const Case& test : cases) {
    testing_support::RecordingMetrics hooks;
    Status overall = Status::SUCCESS;
    for (Status status : test.statuses) UpdateOverallStatus(&overall, status, &hooks);
    EXPECT_EQ(overall, test.overall) << vasko::Status_Name(test.statuses[0]);
  }
  testing_support::RecordingMetrics hooks;
  Status overall = Status::SUCCESS;
  UpdateOverallStatus(&overall, Status::UNKNOWN_STATUS, &hooks);
  EXPECT_THAT(hooks.assertion_sites, ElementsAre("UpdateOverallStatus"));
}

TEST_F(PushTaskTest, EmptyQueueSucceedsWithoutTheCloud) {
  const Outcome outcome = Push();
  ASSERT_TRUE(outcome.called);
  EXPECT_EQ(outcome.result.status, Status::SUCCESS);
  EXPECT_THAT(cloud_.batches, IsEmpty());
  EXPECT_THAT(cloud_.id_requests, IsEmpty());
}

TEST_F(PushTaskTest, DisabledBackgroundSyncCancelsBeforeTheQueue) {
  Rename(61, "renamed");
  push_platform_.background_sync = false;
  const Outcome outcome = Push();
  EXPECT_EQ(outcome.result.status, Status::CANCELLED);
  EXPECT_THAT(cloud_.batches, IsEmpty());
  EXPECT_THAT(States(), ElementsAre(Operation::QUEUED));
}

TEST_F(PushTaskTest, AQueueWithNothingReadyIsSavedAndSendsNothing) {
  Rename(61, "renamed");
  push_options_.first_value = 60000;  // the rename is younger than a minute
  auto log = CapturingLogSink::Install();
  const int commits = counting_->calls("CommitTransaction");
  const Outcome outcome = Push();
  ASSERT_TRUE(outcome.called);
  EXPECT_EQ(outcome.result.status, Status::SUCCESS);
  EXPECT_TRUE(log->Contains(
      "Operation queue is non-empty but SelectOperationsToProcess returned zero operations."));
  EXPECT_THAT(cloud_.batches, IsEmpty());
  EXPECT_THAT(cloud_.id_requests, IsEmpty());
  EXPECT_THAT(States(), ElementsAre(Operation::QUEUED));
  EXPECT_EQ(counting_->calls("CommitTransaction"), commits + 1);
}

TEST_F(PushTaskTest, CreateIsSentWithAPreallocatedIdAndRenameWithItsCloudId) {
  CreateFile("new.txt");
  Rename(61, "renamed");
  const Outcome outcome = Push();
  ASSERT_EQ(outcome.result.status, Status::SUCCESS);
  EXPECT_THAT(cloud_.id_requests, ElementsAre(1u));
  ASSERT_EQ(cloud_.batches.size(), 1u);
  const auto& batch = cloud_.batches[0];
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0].request.existing_item_id(), "cloud-new-1");
  EXPECT_EQ(batch[1].request.id(), "cloud-61");
  EXPECT_EQ(batch[1].request.title(), "renamed");
  // Both accepted: listed, still PROCESSING for the merge to erase, a push again at once.
  const std::vector<Operation> stored = StoredOperations();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_THAT(outcome.result.first_id_list, ElementsAre(stored[0].id(), stored[1].id()));
  EXPECT_THAT(States(), ElementsAre(Operation::PROCESSING, Operation::PROCESSING));
  EXPECT_EQ(stored[0].prefetched_id(), "cloud-new-1");
  EXPECT_EQ(outcome.result.follow_up_request, CloudResult::kPushNow);
  EXPECT_EQ(outcome.result.changes.size(), 2u);
  // The new item's cloud id is stored before sending.
  EXPECT_EQ(RawDb(dir_.File("db")).Int(
                "SELECT count(*) FROM stable_ids WHERE cloud_id = 'cloud-new-1'"),
            1);
}

TEST_F(PushTaskTest, FailedIdPreallocationHoldsBackOnlyTheCreates) {
  CreateFile("new.txt");
  Rename(61, "renamed");
  cloud_.id_status = Status::TEMPORARILY_UNAVAILABLE;
  const Outcome outcome = Push();
  ASSERT_EQ(cloud_.batches.size(), 1u);
  ASSERT_EQ(cloud_.batches[0].size(), 1u);
  EXPECT_EQ(cloud_.batches[0][0].request.id(), "cloud-61");
  // The create's made-up answer queues it again; a transient local refusal is no failure.
  EXPECT_THAT(States(), ElementsAre(Operation::QUEUED, Operation::PROCESSING));
  EXPECT_EQ(outcome.result.status, Status::SUCCESS);
}

TEST_F(PushTaskTest, FewerPreallocatedIdsThanCreates) {
  CreateFile("a.txt");
  CreateFile("b.txt");
  cloud_.id_status = Status::PARTIAL_RESULTS;
  cloud_.id_limit = 1;
  auto log = CapturingLogSink::Install();
  Push();
  EXPECT_TRUE(log->Contains("Assertion failed: (operations_to_patch.size() == cloud_ids.size())"));
  ASSERT_EQ(cloud_.batches.size(), 1u);
  ASSERT_EQ(cloud_.batches[0].size(), 1u);
  EXPECT_EQ(cloud_.batches[0][0].request.existing_item_id(), "cloud-new-1");
  EXPECT_THAT(States(), ElementsAre(Operation::PROCESSING, Operation::QUEUED));
}

TEST_F(PushTaskTest, ResponseStatusDecidesTheOperationsFate) {
  struct Case {
    Status status;
    int state;
    int64_t failure_count;
    int failure_source;
  };
  const Case cases[] = {
      {Status::TEMPORARILY_UNAVAILABLE, Operation::QUEUED, 0, 0},
      {Status::AUTH_ERROR, Operation::QUEUED, 0, 0},
      {Status::QUOTA_EXCEEDED, Operation::QUEUED, 0, 0},
      {Status::GENERIC_ERROR, Operation::FAILED, 1, Operation::CLOUD},
      {Status::UNAVAILABLE_RESOURCE, Operation::FAILED, 1, Operation::CLOUD},
  };
  int64_t stable_id = 80;
  for (const Case& test : cases) {
    // Each case renames an item of its own; earlier cases' operations may go again.
    ++stable_id;
    ASSERT_EQ(Persist({MakeItem(stable_id, "item", {60})}, {true}).status, Status::SUCCESS);
    Rename(stable_id, "renamed");
    cloud_.script = [&](const std::vector<ScriptedPushCloudStore::SentEntry>& sent) {
      std::vector<MutateItemResponse> answers(sent.size());
      for (auto& answer : answers) answer.set_status(test.status);
      return answers;
    };
    const Outcome outcome = Push();
    Operation stored;
    for (const Operation& operation : StoredOperations()) {
      if (operation.stable_id() == stable_id) stored = operation;
    }
    EXPECT_EQ(stored.state(), test.state) << vasko::Status_Name(test.status);
    EXPECT_EQ(stored.failure_count(), test.failure_count) << vasko::Status_Name(test.status);
    EXPECT_EQ(static_cast<int>(stored.failure_source()), test.failure_source);
    if (test.state == Operation::FAILED) {
      EXPECT_EQ(stored.failed_status(), test.status);
    }
    EXPECT_EQ(outcome.result.status, test.status);
    EXPECT_THAT(outcome.result.first_id_list, IsEmpty());
  }
}

TEST_F(PushTaskTest, PreconditionFailuresCountAndAreReportedEachTime) {
  Rename(61, "renamed");
  cloud_.script = [](const std::vector<ScriptedPushCloudStore::SentEntry>& sent) {
    std::vector<MutateItemResponse> answers(sent.size());
    for (auto& answer : answers) answer.set_status(Status::PRECONDITION_FAILED);
    return answers;
  };
  for (int run = 1; run <= 3; ++run) {
    const Outcome outcome = Push();
    EXPECT_EQ(outcome.result.status, Status::PRECONDITION_FAILED);
    EXPECT_THAT(outcome.result.refetch_item_ids, ElementsAre("cloud-61"));
    const std::vector<Operation> stored = StoredOperations();
    EXPECT_EQ(stored[0].precondition_failure_count(), run);
    EXPECT_EQ(stored[0].state(), Operation::QUEUED);
  }
}

TEST_F(PushTaskTest, NativeDocumentsAreRetriedFiftyTimes) {
  torvy::ds::Item document = MakeItem(70, "doc", {60});
  document.set_mime_type("application/vnd.zarnex-apps.document");
  ASSERT_EQ(Persist({document}, {true}).status, Status::SUCCESS);
  Rename(70, "renamed doc");
  cloud_.script = [](const std::vector<ScriptedPushCloudStore::SentEntry>& sent) {
    std::vector<MutateItemResponse> answers(sent.size());
    for (auto& answer : answers) answer.set_status(Status::UNAVAILABLE_RESOURCE);
    return answers;
  };
  for (int run = 0; run < 50; ++run) {
    const Outcome outcome = Push();
    ASSERT_EQ(StoredOperations()[0].state(), Operation::QUEUED) << run;
    ASSERT_EQ(StoredOperations()[0].failure_count(), run + 1);
    ASSERT_EQ(outcome.result.follow_up_request, CloudResult::kPushSoon);
  }
  Push();
  EXPECT_EQ(StoredOperations()[0].state(), Operation::FAILED);
  EXPECT_EQ(StoredOperations()[0].failure_count(), 51);
}

TEST_F(PushTaskTest, RefusalHalvesTheBatchSizeAtMostOncePerFiveSeconds) {
  cloud_.script = [](const std::vector<ScriptedPushCloudStore::SentEntry>& sent) {
    std::vector<MutateItemResponse> answers(sent.size());
    for (auto& answer : answers) answer.set_status(Status::TEMPORARILY_UNAVAILABLE);
    return answers;
  };
  Rename(61, "renamed");
  clock_.AdvanceMillis(5001);
  auto log = CapturingLogSink::Install();
  Push();
  EXPECT_TRUE(log->Contains("Push max batch size decreased to 32"));
  EXPECT_EQ(cloud_.GetPushMaxBatchSize(), 32);
  Push();
  EXPECT_EQ(cloud_.GetPushMaxBatchSize(), 32);
}

TEST_F(PushTaskTest, BatchSizeHalvesThenGrowsAfterFiveFullBatches) {
  std::vector<torvy::ds::Item> items;
  for (int i = 0; i < 40; ++i) items.push_back(MakeItem(200 + i, "item", {60}));
  ASSERT_EQ(Persist(items, {true}).status, Status::SUCCESS);
  auto queue_renames = [&](int run) {
    // The merge of the previous run erases what the cloud accepted.
    RunTask([&](ExecutionContext* context) {
      std::unique_ptr<OperationQueue> queue;
      ASSERT_EQ(TakeOperationQueue(sync_.get(), nullptr, nullptr, context, &queue),
                Status::SUCCESS);
      while (queue->size() > 0) queue->Erase(queue->begin());
      TaskContext task(sync_.get());
      ASSERT_EQ(task.BeginTransaction(nullptr, context), Status::SUCCESS);
      ASSERT_EQ(CommitOperationQueue(std::move(queue), sync_.get(), context), Status::SUCCESS);
      ASSERT_EQ(task.CommitTransaction(context), Status::SUCCESS);
    });
    std::vector<Operation> renames;
    for (int i = 0; i < 40; ++i) {
      renames.push_back(testing_support::RenameOp(200 + i, {60}, "item",
                                                  "run " + std::to_string(run)));
    }
    QueueDirect(renames);
  };
  // Full batches at the maximum leave it there.
  queue_renames(0);
  Push();
  EXPECT_EQ(cloud_.GetPushMaxBatchSize(), 64);
  // A refusal more than 5 s after the last change halves it.
  clock_.AdvanceMillis(5001);
  cloud_.script = [](const std::vector<ScriptedPushCloudStore::SentEntry>& sent) {
    std::vector<MutateItemResponse> answers = ScriptedPushCloudStore::AcceptAll(sent);
    answers[0].set_status(Status::TEMPORARILY_UNAVAILABLE);
    return answers;
  };
  queue_renames(1);
  Push();
  EXPECT_EQ(cloud_.GetPushMaxBatchSize(), 32);
  cloud_.script = nullptr;
  // Five full batches of 32, the last more than 10 s after the change, add a twentieth.
  auto log = CapturingLogSink::Install();
  for (int run = 2; run < 7; ++run) {
    if (run == 6) clock_.AdvanceMillis(10001);
    queue_renames(run);
    Push();
    ASSERT_EQ(cloud_.batches.back().size(), 32u) << run;
    EXPECT_EQ(cloud_.GetPushMaxBatchSize(), run < 6 ? 32 : 35) << run;
  }
  EXPECT_TRUE(log->Contains("Push max batch size increased to 35"));
}

TEST_F(PushTaskTest, RefusedConversionIsLoggedWithoutTheSessionUrl) {
  // A folder that exists only on the device, and an update of an item below it that also
  // carries a session URL: the request cannot be sent yet.
  torvy::ds::Item folder = MakeItem(70, "device folder", {60}, true);
  folder.set_id("local-70");
  torvy::ds::Item child = MakeItem(71, "child", {});
  child.add_parent("local-70");
  child.add_parent_stable_id(70);
  ASSERT_EQ(Persist({folder, child}, {true}).status, Status::SUCCESS);
  Operation rename = testing_support::RenameOp(71, {70}, "child", "renamed");
  rename.mutable_content_upload()->set_resumable_upload_url("https://upload.example/secret-77");
  QueueDirect({rename});

  const std::string path = dir_.File("structured.log");
  const Outcome outcome = PushWithStructuredLog(path);
  ASSERT_TRUE(outcome.called);
  EXPECT_EQ(outcome.result.status, Status::PUSH_OPERATION_VALIDATION_ERROR);
  EXPECT_THAT(cloud_.batches, IsEmpty());

  EXPECT_EQ(testing_support::ReadFileBytes(path).find("secret-77"), std::string::npos);
  bool found = false;
  bool intact = false;
  for (const StructuredLogEntry& entry : testing_support::ReadStructuredLogFile(path, &intact)) {
    if (entry.event_type() != StructuredLogEntry::OPERATION_PUSHED) continue;
    found = true;
    EXPECT_EQ(entry.status(), static_cast<int64_t>(Status::PUSH_OPERATION_VALIDATION_ERROR));
    EXPECT_EQ(entry.stable_id(), 71);
    EXPECT_EQ(entry.operation().stable_id(), 71);
    EXPECT_FALSE(entry.operation().content_upload().has_resumable_upload_url());
  }
  EXPECT_TRUE(intact);
  EXPECT_TRUE(found);
}

// Each sent entry is logged once the batch is answered: a request with its answer's
// status, a content upload with its size, item and entry; both at the batch's time.
TEST_F(PushTaskTest, SentEntriesAreLoggedWithTheirAnswers) {
  Rename(61, "renamed");
  QueueUpload();
  AnswerEveryEntryWith(Status::QUOTA_EXCEEDED);
  clock_.SetWallMicros(123456789);
  const std::string path = dir_.File("structured.log");
  ASSERT_TRUE(PushWithStructuredLog(path).called);
  ASSERT_EQ(cloud_.batches.size(), 1u);
  ASSERT_EQ(cloud_.batches[0].size(), 2u);

  bool intact = false;
  std::vector<StructuredLogEntry> sent;
  for (const StructuredLogEntry& entry : testing_support::ReadStructuredLogFile(path, &intact)) {
    if (entry.event_type() == StructuredLogEntry::REQUEST ||
        entry.event_type() == StructuredLogEntry::CONTENT_UPLOAD) {
      sent.push_back(entry);
    }
  }
  EXPECT_TRUE(intact);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].event_type(), StructuredLogEntry::REQUEST);
  EXPECT_EQ(sent[0].mutate_request().id(), "cloud-61");
  EXPECT_EQ(sent[0].mutate_request().title(), "renamed");
  EXPECT_EQ(sent[0].status(), static_cast<int64_t>(Status::QUOTA_EXCEEDED));
  EXPECT_EQ(sent[0].field_31(), 123456789);
  EXPECT_EQ(sent[1].event_type(), StructuredLogEntry::CONTENT_UPLOAD);
  EXPECT_FALSE(sent[1].has_status());
  EXPECT_EQ(sent[1].field_13(), 0);
  EXPECT_EQ(sent[1].field_14(), 12);
  EXPECT_EQ(sent[1].stable_id(), 62);
  EXPECT_EQ(sent[1].content_id(), kEntry);
  EXPECT_EQ(sent[1].item_id(), "cloud-62");
  EXPECT_EQ(sent[1].field_31(), 123456789);
}

TEST_F(PushTaskTest, ContentUploadIsSentWithItsStreamAndTheStreamIsClosed) {
  QueueUpload();
  const Outcome outcome = Push();
  ASSERT_EQ(outcome.result.status, Status::SUCCESS);
  ASSERT_EQ(cloud_.batches.size(), 1u);
  ASSERT_EQ(cloud_.batches[0].size(), 1u);
  const auto& entry = cloud_.batches[0][0];
  EXPECT_FALSE(entry.has_request);
  EXPECT_TRUE(entry.has_upload);
  EXPECT_EQ(entry.stable_id, 62);
  EXPECT_EQ(entry.input, opening_.HandleOf(kEntry));
  EXPECT_THAT(opening_.opened, ElementsAre(kEntry));
  EXPECT_THAT(opening_.closed, ElementsAre(opening_.HandleOf(kEntry)));
  EXPECT_THAT(outcome.result.second_id_list, ElementsAre(StoredOperations()[0].id()));
  EXPECT_THAT(outcome.result.first_id_list, IsEmpty());
}

// A create answered while a deletion of its item waited: the merge writes back no item a
// queued deletion removes, so the stored row keeps its local id while the stable-id map
// holds the cloud id the create took. The upload queued behind the create names the file
// by that cloud id; under the local id the service knows no such file.
TEST_F(PushTaskTest, AnUploadNamesTheCloudIdItsCreateTookWhileTheRowKeepsTheLocalId) {
  CreateFile("new.txt");
  ASSERT_EQ(Push().result.status, Status::SUCCESS);
  const std::vector<Operation> created = StoredOperations();
  ASSERT_EQ(created.size(), 1u);
  const int64_t stable_id = created[0].stable_id();
  // The merge of the answer retires the create and ends the item's local mark (the
  // stable-id map then answers the cloud id), and leaves the row as it is.
  RunTask([&](ExecutionContext* context) {
    std::unique_ptr<OperationQueue> queue;
    ASSERT_EQ(TakeOperationQueue(sync_.get(), nullptr, nullptr, context, &queue),
              Status::SUCCESS);
    queue->Erase(queue->begin());
    TaskContext task(sync_.get());
    ASSERT_EQ(task.BeginTransaction(nullptr, context), Status::SUCCESS);
    ASSERT_EQ(AwaitOnExecutionContext(sync_->local_store(), &LocalStore::MarkStableIdAsLocal,
                                      context, kNoOutSlot, stable_id, false),
              Status::SUCCESS);
    ASSERT_EQ(CommitOperationQueue(std::move(queue), sync_.get(), context), Status::SUCCESS);
    ASSERT_EQ(task.CommitTransaction(context), Status::SUCCESS);
  });
  QueueDirect({testing_support::UploadOp(stable_id, kEntry, {60})});
  MutateItemRequest deletion;
  deletion.set_type(MutateItemRequest::DELETE);
  deletion.set_id("local-" + std::to_string(stable_id));
  deletion.set_stable_id(stable_id);
  Commit(deletion);

  ASSERT_EQ(Push().result.status, Status::SUCCESS);
  ASSERT_EQ(cloud_.batches.size(), 2u);
  ASSERT_FALSE(cloud_.batches[1].empty());
  EXPECT_TRUE(cloud_.batches[1][0].has_upload);
  EXPECT_EQ(cloud_.batches[1][0].stable_id, stable_id);
  EXPECT_EQ(cloud_.batches[1][0].item_id, "cloud-new-1");
}

TEST_F(PushTaskTest, LostDirtyEntryWithoutAFileDanceFailsTheUpload) {
  QueueUpload();
  opening_.open_status = Status::UNAVAILABLE_RESOURCE;
  const Outcome outcome = Push();
  EXPECT_THAT(cloud_.batches, IsEmpty());
  const std::vector<Operation> stored = StoredOperations();
  EXPECT_EQ(stored[0].state(), Operation::FAILED);
  EXPECT_EQ(stored[0].failed_status(), Status::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(stored[0].failure_source(), Operation::DEVICE);
  EXPECT_EQ(outcome.result.status, Status::UNAVAILABLE_RESOURCE);
}

// A context that fails on the device is not sent; its made-up answer takes its place, so
// every context is answered in order.
TEST_F(PushTaskTest, AContextFailedOnTheDeviceGetsAMadeUpAnswerInItsPlace) {
  Rename(61, "first");
  QueueUpload();
  Rename(63, "third");
  opening_.open_status = Status::UNAVAILABLE_RESOURCE;
  tracker_.calls.clear();
  const Outcome outcome = Push();
  ASSERT_EQ(cloud_.batches.size(), 1u);
  ASSERT_EQ(cloud_.batches[0].size(), 2u);
  EXPECT_EQ(cloud_.batches[0][0].request.id(), "cloud-61");
  EXPECT_EQ(cloud_.batches[0][1].request.id(), "cloud-63");
  std::vector<std::pair<int64_t, int64_t>> results;  // stable id, status
  for (const auto& call : tracker_.calls) {
    if (call.name == "RecordPushResult") results.emplace_back(call.operation.stable_id(), call.first);
  }
  EXPECT_THAT(results,
              ElementsAre(std::make_pair(int64_t{61}, int64_t{Status::SUCCESS}),
                          std::make_pair(int64_t{62}, int64_t{Status::UNAVAILABLE_RESOURCE}),
                          std::make_pair(int64_t{63}, int64_t{Status::SUCCESS})));
  const std::vector<Operation> stored = StoredOperations();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_THAT(States(), ElementsAre(Operation::PROCESSING, Operation::FAILED,
                                    Operation::PROCESSING));
  EXPECT_EQ(stored[1].failure_source(), Operation::DEVICE);
  EXPECT_THAT(outcome.result.first_id_list, ElementsAre(stored[0].id(), stored[2].id()));
  EXPECT_EQ(outcome.result.status, Status::UNAVAILABLE_RESOURCE);
}

// The cloud store owes one answer per sent entry: a missing one counts as a transient
// refusal of its entry, extra ones are dropped.
TEST_F(PushTaskTest, AnswersThatDoNotMatchTheBatchAreEvenedOut) {
  Rename(61, "first");
  Rename(63, "second");
  cloud_.script = [](const std::vector<ScriptedPushCloudStore::SentEntry>&) {
    std::vector<MutateItemResponse> answers(1);
    answers[0].set_status(Status::SUCCESS);
    return answers;
  };
  Outcome outcome = Push();
  ASSERT_EQ(cloud_.batches.size(), 1u);
  ASSERT_EQ(cloud_.batches[0].size(), 2u);
  EXPECT_THAT(States(), ElementsAre(Operation::PROCESSING, Operation::QUEUED));
  EXPECT_EQ(outcome.result.status, Status::TEMPORARILY_UNAVAILABLE);

  cloud_.script = [](const std::vector<ScriptedPushCloudStore::SentEntry>&) {
    std::vector<MutateItemResponse> answers(3);
    for (auto& answer : answers) answer.set_status(Status::SUCCESS);
    return answers;
  };
  auto log = CapturingLogSink::Install();
  outcome = Push();
  ASSERT_EQ(cloud_.batches.size(), 2u);
  ASSERT_EQ(cloud_.batches[1].size(), 1u);
  EXPECT_TRUE(log->Contains(
      "The cloud store answered 3 responses for 1 requests; the extra ones are ignored."));
  EXPECT_THAT(States(), ElementsAre(Operation::PROCESSING, Operation::PROCESSING));
  EXPECT_EQ(outcome.result.status, Status::SUCCESS);
}

TEST_F(PushTaskTest, SessionUrlIsStoredAndHandedBackNextRun) {
  // The upload is refused this time; the next run resumes the session.
  Outcome outcome;
  auto task = StartAHeldUploadWithASession(&outcome);
  ASSERT_EQ(cloud_.batches.size(), 1u);
  EXPECT_EQ(StoredOperations()[0].content_upload().resumable_upload_url(),
            "https://upload.example/session-1");
  cloud_.hold_batch = false;
  cloud_.pending_batch();
  executor_.RunUntilIdle();
  ASSERT_TRUE(outcome.called);
  EXPECT_EQ(outcome.result.status, Status::TEMPORARILY_UNAVAILABLE);
  EXPECT_THAT(States(), ElementsAre(Operation::QUEUED));
  cloud_.script = nullptr;
  const Outcome second = Push();
  EXPECT_EQ(second.result.status, Status::SUCCESS);
  ASSERT_EQ(cloud_.batches.size(), 2u);
  EXPECT_EQ(cloud_.batches[1][0].upload_url, "https://upload.example/session-1");
}

// A write reaches an entry while its upload is out (the push waits for the batch, and the
// write tasks run beside it). The upload's reads after the write fail instead of handing the
// service the newer bytes after the older ones' beginning, and its answer puts the upload
// back without its session, whose bytes are the older content's. With a newer upload of the
// entry queued behind it (the write's flush), the older one leaves the queue and releases
// its hold on the entry; alone (the write not flushed yet), it waits for the next push.
TEST_F(PushTaskTest, AnEntryWrittenWhileItsUploadIsOutIsSentAgainFromANewSession) {
  for (const bool queued_behind : {false, true}) {
    SCOPED_TRACE(queued_behind ? "a newer upload queued behind" : "no upload queued behind");
    StartAfresh();
    const int32_t dirty_before = opening_.DirtyCount(kEntry);
    // The cloud store answers with its failed read, as the REST store does.
    Outcome outcome;
    auto task = StartAHeldUploadWithASession(&outcome);
    ASSERT_EQ(cloud_.batches.size(), 1u);
    ASSERT_NE(cloud_.last_source, nullptr);
    const ContentInput input = cloud_.batches[0][0].input;
    const int64_t upload_id = cloud_.batches[0][0].upload_key;
    auto read = [&](int64_t offset) {
      std::pair<Status, int64_t> answer{Status::UNKNOWN_STATUS, -1};
      cloud_.last_source->Read(offset, 5, 1, input, [&answer](Status status, ByteBuffer bytes) {
        answer = {status, bytes.size()};
      });
      return answer;
    };
    EXPECT_EQ(read(0), std::make_pair(Status::SUCCESS, int64_t{5}));
    generations_.NoteChange(kEntry + 1);  // another entry's write changes nothing here
    EXPECT_EQ(read(5), std::make_pair(Status::SUCCESS, int64_t{5}));
    generations_.NoteChange(kEntry);
    if (queued_behind) QueueDirect({testing_support::UploadOp(62, kEntry, {60})});
    const auto [status, size] = read(10);
    EXPECT_NE(status, Status::SUCCESS);
    EXPECT_EQ(size, 0);

    cloud_.hold_batch = false;
    cloud_.pending_batch();
    executor_.RunUntilIdle();
    ASSERT_TRUE(outcome.called);
    // Nothing failed for good: the entry's newer content is sent by the next push.
    EXPECT_EQ(outcome.result.status, Status::SUCCESS);
    EXPECT_EQ(outcome.result.follow_up_request, CloudResult::kPushNow);
    const std::vector<Operation> stored = StoredOperations();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].id() == upload_id, !queued_behind);
    EXPECT_EQ(stored[0].state(), Operation::QUEUED);
    EXPECT_EQ(stored[0].failure_count(), 0);
    EXPECT_FALSE(stored[0].content_upload().has_resumable_upload_url() &&
                 !stored[0].content_upload().resumable_upload_url().empty());
    EXPECT_EQ(opening_.DirtyCount(kEntry), dirty_before + 1);

    // The next push sends it from a new session.
    cloud_.script = nullptr;
    EXPECT_EQ(Push().result.status, Status::SUCCESS);
    ASSERT_EQ(cloud_.batches.size(), 2u);
    ASSERT_EQ(cloud_.batches[1].size(), 1u);
    EXPECT_EQ(cloud_.batches[1][0].upload_url, "");
  }
}

TEST_F(PushTaskTest, InterruptWhileTheBatchIsOutLeavesProcessingAndReleasesStreams) {
  QueueUpload();
  Rename(61, "renamed");
  cloud_.hold_batch = true;
  Outcome outcome;
  auto task = MakeTask();
  Start(task.get(), &outcome);
  ASSERT_EQ(cloud_.batches.size(), 1u);
  pool_.Clear();  // the engine shuts down
  executor_.RunUntilIdle();
  EXPECT_FALSE(outcome.called && outcome.result.status != Status::INTERRUPTED);
  EXPECT_THAT(opening_.closed, ElementsAre(opening_.HandleOf(kEntry)));
  // The cloud may have applied them: the start-up reset returns them later.
  EXPECT_THAT(States(), ElementsAre(Operation::PROCESSING, Operation::PROCESSING));
}

TEST_F(PushTaskTest, FailureBeforeSendingReturnsTheOperationsToTheQueue) {
  CreateFile("new.txt");
  // The pre-allocated id already names another item: storing the mapping fails.
  cloud_.id_status = Status::SUCCESS;
  cloud_.ids_handed_out = 0;
  cloud_.script = nullptr;
  struct Rigged : ScriptedPushCloudStore {
    using ScriptedPushCloudStore::ScriptedPushCloudStore;
    Status FetchFromCloudAndLocalStoreSync(uint32_t, bool, std::vector<std::string>* ids,
                                           ExecutionContext*) override {
      ids->assign({"cloud-61"});
      return Status::SUCCESS;
    }
  };
  Rigged rigged(&clock_);
  TaskEnvironment environment = Environment();
  environment.cloud_store = &rigged;
  PushTaskImpl task(TaskKey("PushTask"), push_options_, flow_options_, nullptr, environment,
                    nullptr, &clock_);
  Status status = Status::UNKNOWN_STATUS;
  task.Run([&](CloudResult result) { status = result.status; });
  executor_.RunUntilIdle();
  EXPECT_NE(status, Status::SUCCESS);
  EXPECT_THAT(rigged.batches, IsEmpty());
  EXPECT_THAT(States(), ElementsAre(Operation::QUEUED));
  EXPECT_FALSE(StoredOperations()[0].has_prefetched_id());
}

TEST_F(PushTaskTest, PushRequestsFoldIntoAPendingPushAndFlagsFollowTheBatch) {
  auto first = MakeTask();
  auto second = MakeTask();
  EXPECT_TRUE(first->MergeFrom(second.get()));
  CommitTaskImpl other(TaskKey("CommitTask"), settings_, Environment(), nullptr,
                       std::make_unique<MutateItemRequest>(), &clock_);
  EXPECT_FALSE(first->MergeFrom(&other));
  EXPECT_FALSE(first->FirstPushFlag());
  EXPECT_FALSE(first->SecondPushFlag());
}

TEST_F(PushTaskTest, LostOrWaitingContentWithAFileDance) {
  struct Case {
    const char* name;
    Status open_status;
    bool can_upload;
    bool handles;
    Status lookup_status;
    int state;
    Status failed_status;
    const char* logged;
  };
  const Case cases[] = {
      {"download still running", Status::SUCCESS, false, false, Status::SUCCESS,
       Operation::QUEUED, Status::SUCCESS, nullptr},
      {"lookup handled", Status::UNAVAILABLE_RESOURCE, true, true, Status::SUCCESS,
       Operation::QUEUED, Status::SUCCESS, nullptr},
      {"lookup not handled", Status::UNAVAILABLE_RESOURCE, true, false, Status::SUCCESS,
       Operation::FAILED, Status::DIRTY_CONTENT_CACHE_ENTRY_LOST,
       "Failed to grab content to upload from the content cache: SUCCESS"},
      {"lookup failed, retriable", Status::UNAVAILABLE_RESOURCE, true, false,
       Status::TEMPORARILY_UNAVAILABLE, Operation::FAILED, Status::UNAVAILABLE_RESOURCE,
       "Failed to grab content to upload from the content cache: TEMPORARILY_UNAVAILABLE"},
      {"uploaded", Status::SUCCESS, true, false, Status::SUCCESS, Operation::PROCESSING,
       Status::SUCCESS, nullptr},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    StartAfresh();
    QueueUpload();
    opening_.open_status = test.open_status;
    testing_support::ScriptedFileDancePushSide dance;
    dance.can_upload = test.can_upload;
    dance.lookup_handles = test.handles;
    dance.lookup_status = test.lookup_status;
    auto log = CapturingLogSink::Install();
    Push(&dance);
    const Operation stored = StoredOperations()[0];
    EXPECT_EQ(stored.state(), test.state);
    if (test.state == Operation::FAILED) {
      EXPECT_EQ(stored.failed_status(), test.failed_status);
      EXPECT_EQ(stored.failure_source(), Operation::DEVICE);
    }
    if (test.logged != nullptr) {
      EXPECT_TRUE(log->Contains(test.logged));
    }
    EXPECT_EQ(dance.lookups.size(), test.open_status == Status::SUCCESS ? 0u : 1u);
    EXPECT_EQ(dance.forgotten.size(), test.state == Operation::PROCESSING ? 1u : 0u);
    EXPECT_EQ(cloud_.batches.size(), test.state == Operation::PROCESSING ? 1u : 0u);
    // A failed read is reported with its status; the entry's state only when the lost
    // entry was not taken over by the file dance.
    const std::vector<Status> read_failures = hooks_.read_failures;
    const std::vector<int32_t> lost_states = hooks_.lost_entry_states;
    hooks_.read_failures.clear();
    hooks_.lost_entry_states.clear();
    if (test.open_status == Status::SUCCESS) {
      EXPECT_THAT(read_failures, IsEmpty());
    } else {
      EXPECT_THAT(read_failures, ElementsAre(test.open_status));
    }
    if (test.open_status != Status::SUCCESS && !test.handles) {
      EXPECT_THAT(lost_states, ElementsAre(7));
    } else {
      EXPECT_THAT(lost_states, IsEmpty());
    }
  }
  opening_.open_status = Status::SUCCESS;
}

TEST_F(PushTaskTest, UploadProgressReportsTheBytesSentSinceTheLastReport) {
  // The progress names the item as its queued upload does: by its local title.
  torvy::ds::Item titled = Stored(62);
  SetStringLocalProperty("local-title", "draft.txt", &titled);
  ASSERT_EQ(Persist({titled}, {true}).status, Status::SUCCESS);
  QueueUpload();
  testing_support::ScriptedFileDancePushSide dance;
  dance.can_upload = true;
  Push(&dance);
  ASSERT_TRUE(opening_.progress);
  tracker_.calls.clear();
  opening_.progress(5);
  opening_.progress(12);
  opening_.progress(12);
  opening_.progress(20);  // more than the entry's 12 bytes: the tracker is held at the size
  EXPECT_THAT(hooks_.uploaded_bytes, ElementsAre(5, 7, 8));
  std::vector<int64_t> sent;
  for (const auto& call : tracker_.calls) {
    if (call.name == "RecordUploadProgress") {
      EXPECT_EQ(call.third, 12);
      sent.push_back(call.second);
    }
  }
  EXPECT_THAT(sent, ElementsAre(5, 12, 12, 12));
  EXPECT_THAT(tracker_.upload_progress_titles, Each(std::string("draft.txt")));
}

// The cloud store chooses a multipart or a resumable upload by the entry's size, so the
// size goes with the upload whether or not a file dance manager takes part; the progress
// listener does not.
TEST_F(PushTaskTest, AnUploadCarriesItsEntrySizeWithOrWithoutAFileDance) {
  for (const bool with_dance : {false, true}) {
    SCOPED_TRACE(with_dance);
    StartAfresh();
    opening_.progress = nullptr;
    QueueUpload();
    testing_support::ScriptedFileDancePushSide dance;
    Push(with_dance ? &dance : nullptr);
    ASSERT_EQ(cloud_.batches.size(), 1u);
    ASSERT_EQ(cloud_.batches[0].size(), 1u);
    EXPECT_TRUE(cloud_.batches[0][0].has_upload);
    EXPECT_EQ(cloud_.batches[0][0].entry_size, 12);
    // Upload progress is followed only together with the file dance.
    EXPECT_EQ(static_cast<bool>(opening_.progress), with_dance);
  }
}

// The batch's content budget is set in KiB: one KiB holds two uploads of 12 bytes each.
TEST_F(PushTaskTest, TheContentBudgetIsCountedInKibibytes) {
  flow_options_.set_push_batch_content_budget_kb(1);
  QueueDirect({testing_support::UploadOp(61, kEntry + 1, {60}),
               testing_support::UploadOp(62, kEntry, {60})});
  Push();
  ASSERT_FALSE(cloud_.batches.empty());
  EXPECT_EQ(cloud_.batches[0].size(), 2u);
}

TEST_F(PushTaskTest, CreateAndItsUploadAreOneEntryWithTheItemReadOnce) {
  Operation create = testing_support::CreateOp(61, {60});
  Operation upload = testing_support::UploadOp(61, kEntry, {60});
  QueueDirect({create, upload});
  opening_.IncrementDirtyCount(kEntry);
  const int reads = counting_->calls("GetItemByStableId");
  const Outcome outcome = Push();
  ASSERT_EQ(cloud_.batches.size(), 1u);
  ASSERT_EQ(cloud_.batches[0].size(), 1u);
  const auto& entry = cloud_.batches[0][0];
  EXPECT_TRUE(entry.has_request);
  EXPECT_TRUE(entry.has_upload);
  EXPECT_EQ(entry.stable_id, 61);
  EXPECT_EQ(entry.request.existing_item_id(), "cloud-new-1");
  EXPECT_THAT(opening_.opened, ElementsAre(kEntry));
  // One read for the pair's item.
  EXPECT_EQ(counting_->calls("GetItemByStableId") - reads, 1);
  const std::vector<Operation> stored = StoredOperations();
  EXPECT_THAT(outcome.result.first_id_list, ElementsAre(stored[0].id()));
  EXPECT_THAT(outcome.result.second_id_list, ElementsAre(stored[1].id()));
}

// Stops the run after each of its store awaits in turn (the engine shuts down): every
// transaction the run began is whole or absent, and the operations are never left half
// marked.
TEST_F(PushTaskTest, AnInterruptAfterAnyAwaitLeavesWholeTransactions) {
  bool finished = false;
  int interrupted_runs = 0;
  for (int k = 0; !finished && k < 300; ++k) {
    SCOPED_TRACE(k);
    StartAfresh();
    QueueScenario();
    Outcome outcome;
    auto task = MakeTask();
    stepper_.set_holding(true);
    Start(task.get(), &outcome);
    for (int step = 0; step < k && stepper_.RunOne();) ++step;
    finished = outcome.called;
    if (finished) {
      EXPECT_EQ(outcome.result.status, Status::SUCCESS);
      EXPECT_EQ(outcome.result.first_id_list.size(), 2u);
      EXPECT_EQ(outcome.result.second_id_list.size(), 1u);
    }
    pool_.Clear();  // the engine shuts down
    stepper_.DropHeld();
    stepper_.set_holding(false);
    ExpectWholeTransactions();  // closes the stores first, as a shutdown does
    task.reset();
    if (!finished) ++interrupted_runs;
    // Every stream opened was released, on every way out.
    EXPECT_EQ(opening_.closed.size(), opening_.opened.size());
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(interrupted_runs, 5);
  RecordProperty("interrupted_runs", interrupted_runs);
}

// Fails each store call of the run in turn: before the batch is sent the operations are
// QUEUED again, after it they stay PROCESSING; nothing committed is lost.
TEST_F(PushTaskTest, AFailureOfAnyStoreCallKeepsTheQueueWhole) {
  bool clean_run = false;
  int refused = 0;
  for (int k = 1; !clean_run && k < 300; ++k) {
    SCOPED_TRACE(k);
    StartAfresh();
    QueueScenario();
    counting_->FailNthCall(k, Status::FILE_IO_ERROR);
    const Outcome outcome = Push();
    clean_run = counting_->failable_calls() < k;
    counting_->FailNthCall(0, Status::SUCCESS);
    ASSERT_TRUE(outcome.called);
    if (clean_run) {
      EXPECT_EQ(outcome.result.status, Status::SUCCESS);
      break;
    }
    if (outcome.result.status != Status::SUCCESS) ++refused;
    const std::vector<Operation> stored = StoredOperations();
    ASSERT_EQ(stored.size(), 3u);
    // Not sent: all QUEUED again. Sent: the batch's operations stay PROCESSING; one whose
    // own item read failed went back to QUEUED through its made-up answer.
    size_t processing = 0;
    for (const Operation& operation : stored) {
      if (operation.state() == Operation::PROCESSING) ++processing;
    }
    if (cloud_.batches.empty()) {
      EXPECT_EQ(processing, 0u);
    } else {
      EXPECT_EQ(processing, cloud_.batches[0].size());
    }
    ExpectWholeTransactions(/*uniform=*/false);
  }
  EXPECT_TRUE(clean_run);
  EXPECT_GT(refused, 3);
  RecordProperty("refused_runs", refused);
}

// The revert flow over what a push left in the queue: a refused operation (here one the
// device refused, so it is reverted rather than transformed) leaves the queue with what
// depends on it, every other row stays as it was, and a second run changes nothing.
class RevertFlowTest : public PushTaskTest {
 protected:
  Status Revert() {
    Status status = Status::UNKNOWN_STATUS;
    RunTask([&](ExecutionContext* context) {
      TaskContext task(sync_.get());
      ASSERT_EQ(task.BeginTransaction(nullptr, context), Status::SUCCESS);
      status = RunRevertFlow(flow_options_, sync_.get(), &holder_, &executor_, &tracker_,
                             &hooks_, &opening_, &contexts_, &thumbnails_, &task, context);
      task.FinishTransaction(status, context);
    });
    return status;
  }
};

TEST_F(RevertFlowTest, RefusedOperationsLeaveTheQueueAndTheRestStays) {
  struct Case {
    const char* name;
    std::vector<int> states;
  };
  const Case cases[] = {
      {"empty queue", {}},
      {"nothing refused", {Operation::QUEUED, Operation::PROCESSING}},
      {"one refused", {Operation::QUEUED, Operation::FAILED}},
      {"refused first", {Operation::FAILED, Operation::QUEUED}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    StartAfresh();
    std::vector<Operation> operations;
    for (size_t i = 0; i < test.states.size(); ++i) {
      Operation operation = testing_support::UploadOp(62, kEntry, {60});
      operation.set_state(static_cast<Operation::State>(test.states[i]));
      if (test.states[i] == Operation::FAILED) {
        operation.set_failed_status(Status::PERMISSION_DENIED);
        operation.set_failure_source(Operation::DEVICE);
      }
      operations.push_back(operation);
    }
    QueueDirect(operations);
    const std::vector<Operation> before = StoredOperations();
    ASSERT_EQ(before.size(), test.states.size());
    EXPECT_EQ(Revert(), Status::SUCCESS);
    const std::vector<Operation> after = StoredOperations();
    // What stays is unchanged but for links to what left, and nothing refused stays.
    auto unlinked = [](Operation operation) {
      operation.clear_predecessor();
      operation.clear_successor();
      return operation.SerializeAsString();
    };
    for (const Operation& operation : after) {
      EXPECT_NE(operation.state(), Operation::FAILED);
      EXPECT_TRUE(std::any_of(before.begin(), before.end(), [&](const Operation& earlier) {
        return unlinked(earlier) == unlinked(operation);
      }));
    }
    const size_t refused = std::count(test.states.begin(), test.states.end(), Operation::FAILED);
    EXPECT_LE(after.size(), before.size() - refused);
    EXPECT_EQ(Revert(), Status::SUCCESS);
    const std::vector<Operation> again = StoredOperations();
    ASSERT_EQ(again.size(), after.size());
    for (size_t i = 0; i < again.size(); ++i) {
      EXPECT_EQ(again[i].SerializeAsString(), after[i].SerializeAsString());
    }
  }
}

}  // namespace
}  // namespace vasko
