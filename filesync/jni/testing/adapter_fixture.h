// The store adapter's test fixture: a real SQLite store on a file in a private temporary
// directory, seen through a RecordingStore, wrapped by an AsyncLocalStore whose owner is
// a real ThreadExecutor ("owner") and whose start-up runs in a real execution-context
// pool on that thread. Threads are recorded through a tracer.
#ifndef FILESYNC_JNI_TESTING_ADAPTER_FIXTURE_H_
#define FILESYNC_JNI_TESTING_ADAPTER_FIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/base/platform_delegate.h"
#include "filesync/base/client/base/execution_context.h"
#include "filesync/base/client/base/testing/recording_trace_recorder.h"
#include "filesync/base/client/base/testing/run_and_wait.h"
#include "filesync/base/client/base/testing/temp_dir.h"
#include "filesync/base/client/base/thread_executor.h"
#include "filesync/base/client/base/tracing.h"
#include "filesync/store/client/common/async_local_store.h"
#include "filesync/jni/testing/recording_store.h"
#include "filesync/store/client/common/sqlite_local_store.h"
#include "testing/hang_guard.h"

namespace vasko {
namespace testing {

constexpr int32_t kIosGroup = 2;
constexpr int32_t kFsGroup = 4;

// The Java-backed platform's answers (title hash 0, exact title match).
class JavaLikePlatform : public PlatformDelegate {
 public:
  void Initialize(const options::InitializeOptions&) override {}
};

class AdapterFixture : public ::testing::Test {
 protected:
  static constexpr const char* kRootId = "root-cloud-id";

  AdapterFixture()
      : recorder_(std::make_shared<RecordingTraceRecorder>()),
        tracer_(recorder_),
        owner_(MakeThreadExecutor("owner", nullptr)),
        log_(std::make_shared<RecordingStore::Log>()) {
    owner_thread_ = OnOwner([] { return CurrentKernelThreadId(); });
    OnOwner([this] { pool_ = std::make_unique<ExecutionContextPool>(); });
  }

  ~AdapterFixture() override {
    OnOwner([this] {
      if (adapter_ != nullptr) adapter_->Shutdown();
      adapter_.reset();
      pool_->Clear();
      pool_.reset();
    });
    owner_->Shutdown();
  }

  // Runs `work` on the owner thread and waits for its result.
  template <typename Work>
  auto OnOwner(Work work) -> decltype(work()) {
    return testing_support::RunAndWait(owner_.get(), VASKO_TRACE_SITE("OnOwner"),
                                       std::move(work));
  }

  // Waits until the store thread has run everything posted so far and the owner thread
  // every delivery that resulted.
  void Drain() {
    OnOwner([this] {
      adapter_->ScheduleWork("drain", VASKO_TRACE_SITE("Drain"), [] {});
    });
    std::promise<void> done;
    OnOwner([this, &done] {
      std::shared_ptr<Executor> owner = owner_->GetSharedExecutor();
      adapter_->ScheduleWork("drain", VASKO_TRACE_SITE("Drain"), [owner, &done] {
        owner->Post(0, [&done] { done.set_value(); });
      });
    });
    hang_guard::AwaitReady(done.get_future(), "done");
  }

  // Waits for two full passes of the owner thread's queue.
  void DrainOwner() {
    OnOwner([] {});
    OnOwner([] {});
  }

  options::InitializeOptions Options(int32_t schema_group) const {
    options::InitializeOptions options;
    options.set_schema_group(static_cast<options::SchemaGroup>(schema_group));
    options.set_database_path(dir_.File("db"));
    return options;
  }

  // Makes the adapter over a fresh store and starts it. With `wait`, returns
  // Initialize's status once it has answered; otherwise returns after the store thread
  // and the owner have run what the start-up posted (UNKNOWN_STATUS while unanswered).
  Status Start(int32_t schema_group, bool wait = true) {
    sqlite_ = SqliteStoreImpl::Create(dir_.File("db"), nullptr, nullptr, &metrics_);
    recording_ = std::make_shared<RecordingStore>(sqlite_, log_);
    OnOwner([&] {
      adapter_ = AsyncLocalStore::Create(owner_->GetSharedExecutor(), recording_, &metrics_,
                                         pool_.get(), &tracer_);
    });
    return Initialize(schema_group, wait);
  }

  // (Re)runs the adapter's Initialize; see Start.
  Status Initialize(int32_t schema_group, bool wait = true) {
    auto result = std::make_shared<Status>(Status::UNKNOWN_STATUS);
    auto answered = std::make_shared<std::promise<void>>();
    init_result_ = result;
    OnOwner([&] {
      adapter_->Initialize(Options(schema_group), Fields(), &platform_, 0,
                           [result, answered](Status status) {
                             *result = status;
                             answered->set_value();
                           });
    });
    if (wait) {
      EXPECT_EQ(answered->get_future().wait_for(std::chrono::seconds(60)),
                std::future_status::ready);
    } else {
      Drain();
    }
    return OnOwner([result] { return *result; });
  }

  static std::set<int32_t> Fields() {
    std::set<int32_t> fields;
    for (int32_t field = 0; field < 200; ++field) fields.insert(field);
    return fields;
  }

  // The recorded calls of `name`.
  std::vector<RecordingStore::Call> CallsOf(const std::string& name) {
    std::vector<RecordingStore::Call> found;
    for (const RecordingStore::Call& call : log_->Calls()) {
      if (call.name == name) found.push_back(call);
    }
    return found;
  }

  // The kernel ids of the threads the tracer saw start under `name`.
  std::vector<int64_t> ThreadsNamed(const std::string& name) const {
    std::vector<int64_t> ids;
    for (const TraceEvent& event : recorder_->events()) {
      if (event.name() == name && event.thread_id() != 0) ids.push_back(event.thread_id());
    }
    return ids;
  }

  torvy::ds::Item MakeItem(int64_t stable_id, const std::string& title, int64_t parent,
                           const std::string& parent_id) const {
    torvy::ds::Item item;
    item.set_id("cloud-" + std::to_string(stable_id));
    item.set_stable_id(stable_id);
    item.set_title(title);
    item.set_mime_type("text/plain");
    item.add_parent(parent_id);
    item.add_parent_stable_id(parent);
    torvy::ds::LocalOnlyProperty* local_title = item.add_property();
    local_title->set_key("local-title");
    local_title->set_string_value(title);
    return item;
  }

  // Sets the root and writes `count` children of it, on the store thread.
  int64_t SeedChildren(int count) {
    std::promise<int64_t> root;
    OnOwner([&] {
      adapter_->SetRootId(kRootId, [](Status) {});
      adapter_->ScheduleWork("seed", VASKO_TRACE_SITE("Seed"), [&, store = adapter_] {
        int64_t root_stable_id = 0;
        EXPECT_EQ(store->GetStableId(kRootId, &root_stable_id), Status::SUCCESS);
        for (int i = 0; i < count; ++i) {
          torvy::ds::Item item = MakeItem(1000 + i, "file-" + std::to_string(i), root_stable_id,
                                          kRootId);
          PersistItemOptions options;
          options.parents_changed = true;
          options.local_properties_changed = true;
          options.local_title_changed = true;
          EXPECT_EQ(store->PersistItem(&item, options), Status::SUCCESS);
        }
        root.set_value(root_stable_id);
      });
    });
    return hang_guard::AwaitValue(root.get_future(), "root");
  }

  TempDir dir_;
  std::shared_ptr<RecordingTraceRecorder> recorder_;
  Tracer tracer_;
  std::unique_ptr<ThreadExecutor> owner_;
  int64_t owner_thread_ = 0;
  std::unique_ptr<ExecutionContextPool> pool_;
  MetricsDelegate metrics_;
  JavaLikePlatform platform_;
  std::shared_ptr<RecordingStore::Log> log_;
  std::shared_ptr<ExtendedLocalStore> sqlite_;
  std::shared_ptr<RecordingStore> recording_;
  std::shared_ptr<AsyncLocalStore> adapter_;
  std::shared_ptr<Status> init_result_;
};

}  // namespace testing
}  // namespace vasko

#endif  // FILESYNC_JNI_TESTING_ADAPTER_FIXTURE_H_
