// The end-to-end fixture of the sync engine: SyncEngineImpl on a real "vasko_thread"
// ThreadExecutor, its SyncLocalStore over the store adapter (AsyncLocalStore) over the
// SQLite store on a file in a private directory, the file-backed content cache, and the
// throttled and REST cloud stores speaking HTTP over loopback TLS to the python3 storage
// stand-in. The start-up task and the commit task are the real ones; the fetch, merge and
// push tasks are the recording factory's, answering SUCCESS at once without reaching the
// cloud. The platform refuses uploads of titles starting with "~". The thumbnails cache
// is the stub, or with `file_thumbnails_` a file-backed one kept across restarts. With
// `off_thread_transport_` the REST store runs as on the phone: its transport answers on
// threads of its own (`off_thread_`) behind the cross-thread decorator, whose wrapped
// calls run on a "transport" thread.
//
// The test thread drives everything by posting to "vasko_thread" and waiting for the
// answer (a bounded wait that only guards against a hang); after every mutation it waits
// until the engine's task manager holds no task. StopEngine and StartEngine restart the
// engine over the same files.
//
// Tests only.
#ifndef FILESYNC_SYNC_TESTING_END_TO_END_FIXTURE_H_
#define FILESYNC_SYNC_TESTING_END_TO_END_FIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "filesync/base/client/base/disk_io_executor_holder.h"
#include "filesync/base/client/base/testing/run_and_wait.h"
#include "filesync/base/client/base/testing/temp_dir.h"
#include "filesync/base/client/base/thread_executor.h"
#include "filesync/cloud/testing/storage_stand_in.h"
#include "filesync/cloud/tests/cloud_store_test_fixture.h"
#include "filesync/store/client/common/async_local_store.h"
#include "filesync/store/client/common/sqlite_local_store.h"
#include "filesync/sync/client/sync/stub_content_cache.h"
#include "filesync/sync/client/sync/sync_engine_impl.h"
#include "filesync/sync/testing/end_to_end_task_factory.h"
#include "filesync/sync/testing/file_content_cache.h"
#include "filesync/sync/testing/loopback_rest_store.h"
#include "filesync/sync/testing/recording_activity_tracker.h"
#include "filesync/sync/testing/scripted_task.h"
#include "filesync/sync/testing/sync_store_fixture.h"

namespace vasko {
namespace testing_support {

// Refuses the upload of titles starting with "~".
class TildePlatform : public PlatformDelegate {
 public:
  void Initialize(const options::InitializeOptions&) override {}
  bool ShouldUpload(const std::string& title, const std::string&) override {
    return title.empty() || title[0] != '~';
  }
};

class EndToEndFixture : public ::testing::Test {
 protected:
  static constexpr char kRootId[] = "root-1";

  void SetUp() override {
    std::string error;
    server_ = cloud::testing::StorageStandIn::Start(server_dir_.path(), &error);
    ASSERT_NE(server_, nullptr) << error;
    thread_ = std::make_unique<ThreadExecutor>("vasko_thread", nullptr, engine_clock_);
    tasks_.UseClock(engine_clock_);
  }
  void TearDown() override {
    if (engine_ != nullptr) StopEngine();
    thread_->Shutdown();
    transport_thread_.Shutdown();
  }

  // Runs `work` on "vasko_thread" and waits for it.
  template <typename Work>
  auto OnEngineThread(Work work) -> decltype(work()) {
    return RunAndWait(thread_.get(), VASKO_TRACE_SITE("OnEngineThread"), std::move(work));
  }
  template <typename T>
  static T Wait(std::future<T> future) {
    return WaitFor(std::move(future));
  }

  options::InitializeOptions Options() const {
    options::InitializeOptions options;
    options.set_schema_group(options::IOS);
    options.set_database_path(dir_.File("db"));
    options.mutable_backfill_options()->set_backfill_enabled(false);
    options.MergeFrom(extra_options_);
    return options;
  }
  static std::set<int32_t> Fields() {
    std::set<int32_t> fields;
    for (int32_t field = 0; field < 200; ++field) fields.insert(field);
    return fields;
  }

  // The stand-in's answers to a first start: the root, the change log's probe and an
  // empty TeamTorvy list.
  void ScriptFirstStart() {
    server_->Script({cloud::store_testing::Json(std::string(R"({"rootFolderId":")") + kRootId +
                                                R"("})"),
                     cloud::store_testing::Batch(
                         {cloud::store_testing::Json(R"({"largestChangeId":"500"})")}),
                     cloud::store_testing::Json(R"({"items":[]})")});
  }

  // Opens the stores and starts the engine over the files; answers Initialize's status
  // once the engine is idle.
  Status StartEngine() {
    for (const char* key : {"startup-FetchTask", "poll-FetchTask", "MergeTask", "PushTask"}) {
      OnEngineThread([this, key] {
        tasks_.Script(key).otherwise = [] { return CloudResult(Status::SUCCESS); };
      });
    }
    auto store_started = std::make_shared<std::promise<Status>>();
    OnEngineThread([this, store_started] {
      sqlite_ = SqliteStoreImpl::Create(dir_.File("db"), nullptr, nullptr, &store_metrics_);
      adapter_pool_ = std::make_unique<ExecutionContextPool>();
      adapter_ = AsyncLocalStore::Create(thread_->GetSharedExecutor(), sqlite_, &store_metrics_,
                                         adapter_pool_.get(), nullptr);
      content_cache_ = std::make_unique<FileContentCache>(dir_.File("content"));
      int64_t largest_entry = 0;
      content_cache_->Initialize(options::ContentCacheOptions(), nullptr, nullptr, nullptr,
                                 nullptr, [&largest_entry](Status, int64_t largest) {
                                   largest_entry = largest;
                                 });
      if (file_thumbnails_) OpenThumbnailsCache();
      adapter_->Initialize(Options(), Fields(), platform_.get(), largest_entry,
                           [store_started](Status status) { store_started->set_value(status); });
    });
    const Status store_status = Wait(store_started->get_future());
    if (store_status != Status::SUCCESS) return store_status;

    auto engine_started = std::make_shared<std::promise<Status>>();
    OnEngineThread([this, engine_started] {
      MakeRestStore();
      engine_ = std::make_unique<SyncEngineImpl>(Inputs());
      engine_->Initialize(Options(),
                          [engine_started](Status status) { engine_started->set_value(status); });
    });
    const Status status = Wait(engine_started->get_future());
    WaitForIdle();
    return status;
  }

  // Shuts the engine down and closes the stores, on "vasko_thread".
  void StopEngine() {
    OnEngineThread([this] {
      engine_->Shutdown();
      engine_.reset();
      rest_.reset();
      off_thread_ = nullptr;
      adapter_->Shutdown();
      adapter_.reset();
      sqlite_->Shutdown();
      sqlite_.reset();
      adapter_pool_.reset();
      content_cache_.reset();
      thumbnails_file_cache_.reset();
    });
    OnEngineThread([] {});  // what the adapter's destruction posted
  }

  // Hands `request` to the engine's mutation road and waits for its answer, then for the
  // engine to go idle.
  torvy::ds::MutateItemResponse Mutate(const MutateItemRequest& request) {
    auto answer = std::make_shared<std::promise<torvy::ds::MutateItemResponse>>();
    OnEngineThread([this, request, answer] {
      engine_->ProcessMutateRequest(request, [answer](torvy::ds::MutateItemResponse response) {
        answer->set_value(std::move(response));
      });
    });
    torvy::ds::MutateItemResponse response = Wait(answer->get_future());
    WaitForIdle();
    return response;
  }

  // Asks the engine for the thumbnail of `stable_id`; the future holds the status and
  // the bytes.
  std::future<std::pair<Status, std::string>> StartThumbnail(int64_t stable_id) {
    using Answer = std::pair<Status, std::string>;
    auto answer = std::make_shared<std::promise<Answer>>();
    OnEngineThread([this, stable_id, answer] {
      engine_->GetThumbnail(stable_id, [answer](Status status, ByteBuffer data) {
        answer->set_value({status, std::string(reinterpret_cast<const char*>(data.data()),
                                               static_cast<size_t>(data.size()))});
      });
    });
    return answer->get_future();
  }

  // Merges a fetch result as the fetch task hands it over, and waits.
  using ChangeList = std::vector<std::unique_ptr<torvy::ds::ItemChange>>;
  Status MergeFetched(ChangeList changes, int64_t change_id) {
    auto merged = std::make_shared<std::promise<Status>>();
    auto shared = std::make_shared<ChangeList>(std::move(changes));
    OnEngineThread([this, merged, shared, change_id] {
      CloudFetchResult result;
      for (auto& change : *shared) result.changes.push_back(std::move(change));
      result.main_largest_change_id = change_id;
      engine_->MergeCloudFetchResult(std::move(result),
                                     [merged](Status status) { merged->set_value(status); });
    });
    const Status status = Wait(merged->get_future());
    WaitForIdle();
    return status;
  }

  // Waits until the task manager holds no task and the engine has settled (see Look).
  // The minute only guards against a hang: a count of looks would run out early on a
  // loaded machine while a request is in flight.
  void WaitForIdle() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Look([this](bool settled) {
            return settled && engine_->task_manager()->queue_size() == 0;
          })) {
        return;
      }
    }
    ADD_FAILURE() << "the engine never went idle";
  }
  // Waits until `future` is ready, looking at the engine meanwhile (so that a fixture on a
  // fake clock moves it on while the engine waits for a back-off).
  template <typename T>
  void AwaitLooking(const std::future<T>& future) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline &&
           !Look([&future](bool) {
             return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
           })) {
    }
  }

  // One look at the engine: answers `done(settled)`, called on "vasko_thread" at the
  // look's end. The engine has settled when, from a first step on "vasko_thread" through
  // two on the store's thread to that last one, neither thread ran anything else: nothing
  // was runnable there (no task posted by the one that just answered the test, as the
  // commit answers its caller before it asks for a push; no store call or result on its
  // way; no back-off due). When `done` is false and the engine has settled, `while_settled_`
  // runs there too. Deciding both on "vasko_thread" after the engine settled makes a look
  // independent of how fast the threads ran: an empty task manager alone is no idle
  // engine, and a clock moved while work was under way would let a back-off fall before
  // or after it as the machine's load decides.
  bool Look(std::function<bool(bool settled)> done) {
    auto answer = std::make_shared<std::promise<bool>>();
    ThreadExecutor* engine_thread = thread_.get();
    const TraceSite& site = VASKO_TRACE_SITE("Look");
    engine_thread->PostTask(site, [this, answer, engine_thread, done, &site] {
      const uint64_t engine_first = engine_thread->tasks_run();
      auto last_step = [this, answer, engine_thread, done, engine_first](bool store_quiet) {
        const bool settled = store_quiet && engine_thread->tasks_run() == engine_first + 1;
        const bool finished = done(settled);
        if (!finished && settled && while_settled_) while_settled_();
        answer->set_value(finished);
      };
      if (adapter_ == nullptr) {
        engine_thread->PostTask(site, [last_step] { last_step(true); });
        return;
      }
      adapter_->ScheduleWork("Look", site, [engine_thread, last_step, &site] {
        ThreadExecutor* store_thread = CurrentExecutor();
        const uint64_t store_first = store_thread->tasks_run();
        store_thread->PostTask(site, [engine_thread, last_step, store_first, &site] {
          const bool store_quiet = CurrentExecutor()->tasks_run() == store_first + 1;
          engine_thread->PostTask(site, [last_step, store_quiet] { last_step(store_quiet); });
        });
      });
    });
    const bool finished = Wait(answer->get_future());
    if (!finished) std::this_thread::yield();
    return finished;
  }

  // The number of operations in the queue the engine holds (-1 when it holds none).
  int HeldQueueSize() {
    return OnEngineThread([this] {
      SyncLocalStore* store = engine_->sync_store();
      if (!store->has_operation_queue()) return -1;
      int size = -1;
      store->LoadOperationQueue(
          [store, &size](Status, std::vector<Operation>, std::unique_ptr<OperationQueue> queue) {
            size = queue->size();
            store->SetOperationQueue(std::move(queue));
          });
      return size;
    });
  }

  // The request methods the stand-in received, in order.
  std::vector<std::string> RequestMethods() {
    std::vector<std::string> methods;
    for (const cloud::testing::ReceivedRequest& request : server_->Requests()) {
      methods.push_back(request.method());
      for (const cloud::testing::ReceivedPart& part : request.parts) {
        methods.push_back("part " + part.request_line.substr(0, part.request_line.find(' ')));
      }
    }
    return methods;
  }

  // Merged into the engine's options at every start.
  options::InitializeOptions extra_options_;
  // Run on "vasko_thread" by a look that found the engine settled while the test still
  // waits (see Look); a fixture on a fake clock moves it on here, so that a task waiting
  // for a retry comes due. Empty: nothing.
  std::function<void()> while_settled_;
  // Set before the first start: the REST store speaks through the off-thread transport
  // (see the top of this file).
  bool off_thread_transport_ = false;
  // The off-thread transport of the running engine's REST store; null without one.
  cloud::testing::OffThreadTransport* off_thread_ = nullptr;
  // Set before the first start: every start opens a file-backed thumbnails cache over
  // the directory "thumbnails", kept across restarts as the app's is; else the stub.
  bool file_thumbnails_ = false;
  // The clock of "vasko_thread", of the engine and of the real tasks `tasks_` builds: the
  // retry back-offs and timers, and the times the tasks stamp (a queued operation's enqueue
  // time, read again by the file dance on the engine's clock). One clock, as the engine
  // and its factory share one in the app. A test fixture that drives them points it at a
  // FakeClock in its constructor (before SetUp).
  const Clock* engine_clock_ = Clock::Real();
  TempDir dir_;
  TempDir server_dir_;
  std::unique_ptr<cloud::testing::StorageStandIn> server_;
  std::unique_ptr<ThreadExecutor> thread_;
  // The transport executor of the REST store with `off_thread_transport_`.
  ThreadExecutor transport_thread_{"transport", nullptr};
  // Everything below is used on "vasko_thread" only, or by the test while the engine is
  // stopped or idle.
  std::shared_ptr<TildePlatform> platform_ = std::make_shared<TildePlatform>();
  DiskIoExecutorHolder holder_{platform_, nullptr};
  NetworkChangeNotifier network_;
  testing::CountingMetrics store_metrics_;
  RecordingMetrics engine_metrics_;
  testing::RecordingEngineDelegate listener_;
  EndToEndTaskFactory tasks_;
  RecordingActivityTracker tracker_;
  std::shared_ptr<StubContentCache> thumbnails_ = StubContentCache::Create();
  std::unique_ptr<FileContentCache> content_cache_;
  std::unique_ptr<FileContentCache> thumbnails_file_cache_;  // with `file_thumbnails_`
  std::shared_ptr<ExtendedLocalStore> sqlite_;
  std::unique_ptr<ExecutionContextPool> adapter_pool_;
  std::shared_ptr<AsyncLocalStore> adapter_;
  cloud::TestRefreshFlow flow_;
  cloud::TorvyOptionsHolder torvy_holder_;
  std::shared_ptr<cloud::TorvyV2CloudStore> rest_;
  std::unique_ptr<SyncEngineImpl> engine_;

 private:
  SyncEngineImpl::Inputs Inputs() {
    SyncEngineImpl::Inputs inputs;
    inputs.local_store = adapter_.get();
    inputs.build_cloud_store = [this](SyncLocalStore* sync_store, ExecutionContextPool* pool,
                                      MetricsDelegate* metrics) {
      return ThrottledCloudStore::Create(rest_.get(), sync_store, pool, metrics, engine_clock_);
    };
    inputs.network = &network_;
    inputs.executor = thread_->GetSharedExecutor().get();
    inputs.content_cache = content_cache_.get();
    inputs.thumbnails_cache = thumbnails_file_cache_ != nullptr
                                  ? static_cast<ContentCache*>(thumbnails_file_cache_.get())
                                  : thumbnails_.get();
    inputs.metrics = &engine_metrics_;
    inputs.listener = &listener_;
    inputs.platform = &holder_;
    inputs.tasks = &tasks_;
    inputs.activity_tracker = &tracker_;
    inputs.clock = engine_clock_;
    return inputs;
  }

  void OpenThumbnailsCache() {
    thumbnails_file_cache_ = std::make_unique<FileContentCache>(dir_.File("thumbnails"));
    thumbnails_file_cache_->Initialize(options::ContentCacheOptions(), nullptr, nullptr,
                                       nullptr, nullptr, [](Status, int64_t) {});
  }

  // The REST store times its token buckets and retries on the engine's clock, as its
  // executor ("vasko_thread") does: on the real clock a request held for a bucket's
  // window would wait for real time while a fake clock moved on, by as much as the
  // machine's pace decides.
  void MakeRestStore() {
    if (off_thread_transport_) {
      rest_ = MakeOffThreadRestStore(server_.get(), &flow_, &torvy_holder_,
                                     thread_->GetSharedExecutor(),
                                     transport_thread_.GetSharedExecutor(), engine_clock_,
                                     &off_thread_,
                                     [](Status status) { EXPECT_EQ(status, Status::SUCCESS); });
      return;
    }
    rest_ = MakeLoopbackRestStore(server_.get(), &flow_, &torvy_holder_,
                                  thread_->GetSharedExecutor(), engine_clock_,
                                  [](Status status) { EXPECT_EQ(status, Status::SUCCESS); });
  }
};

}  // namespace testing_support
}  // namespace vasko

#endif  // FILESYNC_SYNC_TESTING_END_TO_END_FIXTURE_H_
