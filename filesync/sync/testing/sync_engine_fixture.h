// Test support for the engine scenarios: SyncEngineImpl over a real SQLite store (from
// SyncStoreFixture), in real execution contexts on a ManualExecutor, with a scripted
// throttled cloud store, recorded task builders, a recording activity tracker and
// file-dance manager, and content caches that record what they are asked.
#ifndef FILESYNC_SYNC_TESTING_SYNC_ENGINE_FIXTURE_H_
#define FILESYNC_SYNC_TESTING_SYNC_ENGINE_FIXTURE_H_

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/sync/client/sync/sync_engine_impl.h"
#include "filesync/sync/testing/recording_activity_tracker.h"
#include "filesync/sync/testing/recording_content_cache.h"
#include "filesync/sync/testing/recording_task_factory.h"
#include "filesync/sync/testing/scripted_cloud_store.h"
#include "filesync/sync/testing/scripted_task.h"
#include "filesync/sync/testing/sync_store_fixture.h"

namespace vasko {
namespace testing_support {

inline constexpr char kInit[] = "InitTask";
inline constexpr char kStartup[] = "startup-FetchTask";
inline constexpr char kPoll[] = "poll-FetchTask";
inline constexpr char kCommit[] = "CommitTask";
inline constexpr char kPush[] = "PushTask";
inline constexpr char kMerge[] = "MergeTask";
inline constexpr char kPessimistic[] = "PessimisticTask";

// A scripted cloud store whose initialization answers a chosen status.
class InitScriptedCloudStore : public ScriptedCloudStore {
 public:
  void Initialize(const options::InitializeOptions&, const std::set<int32_t>&, bool,
                  PlatformDelegate*, std::shared_ptr<Executor>, std::shared_ptr<Executor>,
                  StatusCallback callback) override {
    ++initializations;
    callback(init_status);
  }
  Status init_status = Status::SUCCESS;
  int initializations = 0;
};

inline CloudResult WithResponse(Status status, const std::string& item_id = "") {
  CloudResult result(status);
  result.mutate_response = std::make_unique<torvy::ds::MutateItemResponse>();
  result.mutate_response->set_status(status);
  if (!item_id.empty()) result.mutate_response->mutable_item()->set_id(item_id);
  return result;
}

inline MutateItemRequest CreateRequest(const std::string& title) {
  MutateItemRequest request;
  request.set_type(MutateItemRequest::CREATE);
  request.set_title(title);
  return request;
}

class SyncEngineTest : public ::vasko::testing::SyncStoreFixture {
 protected:
  SyncEngineTest() : holder_(platform_, nullptr) {}

  void SetUp() override {
    ASSERT_TRUE(Open());
    SettleByDefault();
  }
  // Merges, the start-up fetch and pushes succeed at once unless a test says otherwise, so
  // that a started engine leaves an empty queue.
  void SettleByDefault() {
    for (const char* key : {kMerge, kStartup, kPush}) {
      tasks_.Script(key).otherwise = [] { return CloudResult(Status::SUCCESS); };
    }
  }
  void TearDown() override { engine_.reset(); }

  SyncEngineImpl::Inputs Inputs() {
    SyncEngineImpl::Inputs inputs;
    inputs.local_store = counting_.get();
    inputs.build_cloud_store = [this](SyncLocalStore*, ExecutionContextPool*, MetricsDelegate*) {
      auto store = std::make_unique<InitScriptedCloudStore>();
      cloud_ = store.get();
      cloud_->init_status = cloud_init_status_;
      return store;
    };
    inputs.network = &network_;
    inputs.executor = &executor_;
    inputs.content_cache = &content_cache_;
    inputs.thumbnails_cache = &thumbnails_cache_;
    inputs.metrics = &engine_metrics_;
    inputs.listener = &listener_;
    inputs.platform = &holder_;
    inputs.tasks = &tasks_;
    inputs.activity_tracker = &tracker_;
    inputs.file_dance_manager = &file_dance_;
    inputs.task_manager = given_task_manager_;
    inputs.clock = executor_.clock();
    return inputs;
  }

  void MakeEngine() { engine_ = std::make_unique<SyncEngineImpl>(Inputs()); }

  // Builds the engine and initializes it; the start-up task answers `init_status` at once.
  void StartEngine(options::InitializeOptions options = {}, Status init_status = Status::SUCCESS) {
    MakeEngine();
    tasks_.Script(kInit).AnswerNext(init_status);
    engine_->Initialize(options, [this](Status status) { init_answers_.push_back(status); });
    executor_.RunUntilIdle();
  }

  // Runs the mutation road and collects the answers.
  void Mutate(const MutateItemRequest& request) {
    engine_->ProcessMutateRequest(request, [this](torvy::ds::MutateItemResponse response) {
      answers_.push_back(std::move(response));
    });
    executor_.RunUntilIdle();
  }

  std::shared_ptr<CapturingLogSink> sink_ = CapturingLogSink::Install();
  std::shared_ptr<ScriptedPlatform> platform_ = std::make_shared<ScriptedPlatform>();
  DiskIoExecutorHolder holder_;
  NetworkChangeNotifier network_;
  RecordingMetrics engine_metrics_;
  testing::RecordingEngineDelegate listener_;
  RecordingTaskFactory tasks_;
  RecordingActivityTracker tracker_;
  RecordingFileDanceManager file_dance_;
  RecordingContentCache content_cache_;
  RecordingContentCache thumbnails_cache_;
  // When set, the engine's task manager (else it builds its own); it must outlive engine_.
  TaskManagerImpl* given_task_manager_ = nullptr;
  Status cloud_init_status_ = Status::SUCCESS;
  InitScriptedCloudStore* cloud_ = nullptr;
  std::unique_ptr<SyncEngineImpl> engine_;
  std::vector<Status> init_answers_;
  std::vector<torvy::ds::MutateItemResponse> answers_;
};

}  // namespace testing_support
}  // namespace vasko

#endif  // FILESYNC_SYNC_TESTING_SYNC_ENGINE_FIXTURE_H_
