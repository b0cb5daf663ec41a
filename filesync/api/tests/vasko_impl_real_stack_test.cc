// VaskoImpl over the real stack on a real "vasko_thread": the SQLite store on a file in a
// private directory (directly, and behind the store adapter with option 8), the real
// SyncEngineImpl with a recording task factory whose tasks answer SUCCESS, and a scripted
// cloud store. The platform delegate posts ScheduleWork to "vasko_thread" (never inline,
// in order) and records the thread of every call.
//
// The test thread posts each call to "vasko_thread" and waits for its answer (a bounded
// wait that only guards against a hang).
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "filesync/api/testing/real_engine.h"
#include "filesync/api/testing/vasko_impl_fakes.h"
#include "filesync/base/client/base/testing/temp_dir.h"
#include "filesync/base/client/base/thread_executor.h"
#include "filesync/store/client/common/sqlite_local_store.h"
#include "filesync/sync/client/sync/engine_task_kinds.h"
#include "filesync/sync/testing/database_file_reader.h"
#include "filesync/sync/testing/forwarding_local_store.h"
#include "filesync/sync/testing/recording_activity_tracker.h"
#include "filesync/sync/testing/recording_task_factory.h"
#include "gtest/gtest.h"

namespace vasko {
namespace api_testing {
namespace {

// Posts every task to the given executor and records the threads of its calls and of the
// tasks it runs. ScheduleWork may be called from any thread (the store adapter hands its
// completions over from its own); everything else, and every task, must be on the API
// thread.
class PostingPlatform : public PlatformDelegate {
 public:
  explicit PostingPlatform(std::shared_ptr<Executor> executor) : executor_(std::move(executor)) {}

  void Initialize(const options::InitializeOptions&) override { Record(); }
  void ScheduleWork(uint32_t delay_ms, std::function<void()> task) override {
    executor_->Post(delay_ms, [this, task = std::move(task)] {
      Record();
      task();
    });
  }
  bool IsOnline() override {
    Record();
    return true;
  }
  void ListenForNetworkStatusChange(std::function<void(bool)>) override { Record(); }

  std::vector<int64_t> threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }

 private:
  void Record() {
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.push_back(CurrentKernelThreadId());
  }

  const std::shared_ptr<Executor> executor_;
  std::mutex mutex_;
  std::vector<int64_t> threads_;
};

// The SQLite store, with the threads of its Initialize and SetCacheType calls recorded.
class ThreadRecordingStore : public testing::ForwardingLocalStore {
 public:
  explicit ThreadRecordingStore(std::shared_ptr<LocalStore> inner)
      : ForwardingLocalStore(inner.get()), inner_(std::move(inner)) {}

  void Initialize(const options::InitializeOptions& options, const std::set<int32_t>& fields,
                  PlatformDelegate* platform, int64_t minimum_local_counter,
                  StatusCallback callback) override {
    initialize_thread = CurrentKernelThreadId();
    ForwardingLocalStore::Initialize(options, fields, platform, minimum_local_counter,
                                     std::move(callback));
  }
  void SetCacheType(CachedCorpusType cache_type, StatusCallback callback) override {
    set_cache_type_thread = CurrentKernelThreadId();
    ForwardingLocalStore::SetCacheType(cache_type, std::move(callback));
  }

  std::atomic<int64_t> initialize_thread{0};
  std::atomic<int64_t> set_cache_type_thread{0};

 private:
  std::shared_ptr<LocalStore> inner_;
};

// Parameters: the store adapter (option 8) on or off, and the schema group.
class VaskoImplRealStackTest
    : public ::testing::TestWithParam<std::tuple<bool, options::SchemaGroup>> {
 protected:
  void SetUp() override {
    platform_ = std::make_shared<PostingPlatform>(thread_.executor());
    for (const char* key : {task_names::kInit, task_names::kStartupFetch, task_names::kCommit,
                            task_names::kMerge, task_names::kPush, task_names::kPollFetch}) {
      tasks_.Script(key).otherwise = [] { return CloudResult(Status::SUCCESS); };
    }
    OnThread([this] {
      thread_id_ = CurrentKernelThreadId();
      VaskoFactoryOptions options;
      options.platform_delegate = platform_;
      store_ = std::make_shared<ThreadRecordingStore>(
          SqliteStoreImpl::Create(dir_.File("db"), nullptr, nullptr, nullptr));
      options.local_store = store_;
      options.cloud_store = cloud_;
      // The store's real process-wide switch: when earlier tests of this binary have
      // started SQLite already, the FS start goes on over its serialized connections.
      options.engine_factory = RealEngineFactory(&tasks_, &tracker_);
      vasko_ = VaskoImpl::MakeShared<ScriptedQueryVasko>(options);
      return 0;
    });
  }
  void TearDown() override { thread_.Release(&vasko_); }

  template <typename Work>
  auto OnThread(Work work) -> decltype(work()) {
    return thread_.OnThread(std::move(work));
  }

  options::InitializeOptions Options() const {
    options::InitializeOptions options;
    options.set_schema_group(std::get<1>(GetParam()));
    options.set_database_path(dir_.File("db"));
    options.set_use_async_local_store(std::get<0>(GetParam()));
    options.mutable_backfill_options()->set_backfill_enabled(false);
    return options;
  }

  Status Initialize() { return thread_.Initialize(vasko_.get(), Options()); }

  std::string RootId() {
    auto done = std::make_shared<std::promise<std::string>>();
    OnThread([this, done] {
      vasko_->GetRootId([done](const std::string& id) { done->set_value(id); });
      return 0;
    });
    return ApiThread::Wait(done->get_future());
  }

  TempDir dir_;
  ApiThread thread_;
  std::shared_ptr<PostingPlatform> platform_;
  EventLog log_;
  std::shared_ptr<ScriptedCloud> cloud_ = std::make_shared<ScriptedCloud>(&log_);
  testing_support::RecordingTaskFactory tasks_;
  testing_support::RecordingActivityTracker tracker_;
  std::shared_ptr<ThreadRecordingStore> store_;
  std::shared_ptr<ScriptedQueryVasko> vasko_;
  int64_t thread_id_ = 0;
};

TEST_P(VaskoImplRealStackTest, StartsOnAFreshDatabaseAndKeepsTheRootId) {
  ASSERT_EQ(Initialize(), Status::SUCCESS);
  // Every platform call and every scheduled task ran on "vasko_thread".
  ASSERT_FALSE(platform_->threads().empty());
  for (int64_t thread : platform_->threads()) EXPECT_EQ(thread, thread_id_);

  // No stored root yet: the cloud's is fetched and stored, then answered locally.
  cloud_->root_id = "root-1";
  EXPECT_EQ(RootId(), "root-1");
  cloud_->root_id = "changed";
  EXPECT_EQ(RootId(), "root-1");
  EXPECT_EQ(OnThread([this] { return log_.Count("cloud.GetRootId"); }), 1u);
}

TEST_P(VaskoImplRealStackTest, StableIdLookupsAndTheCorpusSizeComeFromTheStore) {
  ASSERT_EQ(Initialize(), Status::SUCCESS);
  auto stable = std::make_shared<std::promise<Status>>();
  auto corpus = std::make_shared<std::promise<Status>>();
  OnThread([this, stable, corpus] {
    vasko_->GetStableId("unknown", [stable](Status status, int64_t) { stable->set_value(status); });
    vasko_->GetLocalCorpusSize([corpus](Status status, int64_t) { corpus->set_value(status); });
    return 0;
  });
  EXPECT_NE(ApiThread::Wait(stable->get_future()), Status::SUCCESS);  // no such item
  EXPECT_EQ(ApiThread::Wait(corpus->get_future()), Status::SUCCESS);
}

TEST_P(VaskoImplRealStackTest, ACreateGoesDownTheEnginesMutationRoad) {
  ASSERT_EQ(Initialize(), Status::SUCCESS);
  auto done = std::make_shared<std::promise<torvy::ds::MutateItemResponse>>();
  OnThread([this, done] {
    torvy::ds::CreateItemRequest request;
    request.set_title("notes.txt");
    vasko_->Create(request, [done](const torvy::ds::MutateItemResponse& response) {
      done->set_value(response);
    });
    return 0;
  });
  const torvy::ds::MutateItemResponse response = ApiThread::Wait(done->get_future());
  // The recording factory's commit task answers SUCCESS without touching the store.
  EXPECT_EQ(response.status(), Status::SUCCESS) << response.error_message();
  EXPECT_GE(OnThread([this] { return tasks_.built.size(); }), 2u);  // start-up and commit
}

// The hook behind the binding's setFullCacheCorpusForTest: the setter runs on the thread
// that owns the SQLite connection (the store adapter's when there is one, never
// "vasko_thread" then) and the corpus type lands in the file.
TEST_P(VaskoImplRealStackTest, TheCacheTypeIsSetOnTheThreadOwningTheConnection) {
  ASSERT_EQ(Initialize(), Status::SUCCESS);
  auto done = std::make_shared<std::promise<Status>>();
  OnThread([this, done] {
    vasko_->SetCacheTypeForTest(CachedCorpusType::FULL,
                                [done](Status status) { done->set_value(status); });
    return 0;
  });
  EXPECT_EQ(ApiThread::Wait(done->get_future()), Status::SUCCESS);
  EXPECT_EQ(store_->set_cache_type_thread.load(), store_->initialize_thread.load());
  if (std::get<0>(GetParam())) {
    EXPECT_NE(store_->set_cache_type_thread.load(), thread_id_);
  } else {
    EXPECT_EQ(store_->set_cache_type_thread.load(), thread_id_);
  }
  EXPECT_EQ(testing_support::DatabaseFileReader(dir_.File("db"))
                .Rows("SELECT value FROM properties WHERE property = 'cache_type'"),
            std::vector<std::string>{"3"});
}

TEST_P(VaskoImplRealStackTest, TheCacheTypeHookRefusesBeforeInitialize) {
  auto done = std::make_shared<std::promise<Status>>();
  OnThread([this, done] {
    vasko_->SetCacheTypeForTest(CachedCorpusType::FULL,
                                [done](Status status) { done->set_value(status); });
    return 0;
  });
  EXPECT_EQ(ApiThread::Wait(done->get_future()), Status::GENERIC_ERROR);
  EXPECT_EQ(store_->set_cache_type_thread.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    StoreAdapterAndSchema, VaskoImplRealStackTest,
    ::testing::Combine(::testing::Bool(),
                       ::testing::Values(options::SchemaGroup::IOS, options::SchemaGroup::FS)),
    [](const ::testing::TestParamInfo<std::tuple<bool, options::SchemaGroup>>& info) {
      return std::string(std::get<0>(info.param) ? "Adapter" : "Direct") +
             (std::get<1>(info.param) == options::SchemaGroup::FS ? "Fs" : "Ios");
    });

}  // namespace
}  // namespace api_testing
}  // namespace vasko
