// The fixture of the sync-level store tests: a real SQLite store on a file in a private
// temporary directory (schema group IOS or FS), seen through a CountingLocalStore, with a
// SyncLocalStore over it on a ManualExecutor standing for "vasko_thread", a pool of
// execution contexts, and platform and engine delegates that record what they are told.
#ifndef FILESYNC_SYNC_TESTING_SYNC_STORE_FIXTURE_H_
#define FILESYNC_SYNC_TESTING_SYNC_STORE_FIXTURE_H_

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/base/testing/manual_executor.h"
#include "filesync/base/client/base/testing/temp_dir.h"
#include "filesync/store/client/common/sqlite_local_store.h"
#include "filesync/sync/client/sync/local_store.h"
#include "filesync/sync/testing/threaded_test_store.h"

namespace vasko {
namespace testing {

constexpr int32_t kIos = 2;
constexpr int32_t kFs = 4;

class CountingMetrics : public MetricsDelegate {
 public:
  void ReportAssertionFailure(const TraceSite&) override { ++assertions; }
  Status OnAttached(const TraceSite&) override {
    ++attached;
    return Status::UNSUPPORTED;
  }
  int assertions = 0;
  int attached = 0;
};

// Numbers titles as "<title> (<n>)" and compares them without regard to case.
class NumberingPlatform : public PlatformDelegate {
 public:
  void Initialize(const options::InitializeOptions&) override {}
  void GenerateLocalTitle(const torvy::ds::Item& item, int suffix, std::string* title) override {
    *title = suffix == 0 ? item.title() : item.title() + " (" + std::to_string(suffix) + ")";
  }
  bool AreLocalTitlesCaseSensitive() override { return false; }
  bool MatchLocalTitle(const std::string& stored, const std::string& given) override {
    return NormalizeLocalTitle(stored) == NormalizeLocalTitle(given);
  }
  std::string NormalizeLocalTitle(const std::string& title) override {
    std::string lower = title;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
  }
};

// The Java-backed delegate's answers, plus the natural title for suffix 0 (the Java side
// fills the title it is given; here the candidate starts empty).
class JavaLikePlatform : public PlatformDelegate {
 public:
  void Initialize(const options::InitializeOptions&) override {}
  void GenerateLocalTitle(const torvy::ds::Item& item, int suffix, std::string* title) override {
    if (suffix == 0) *title = item.title();
  }
};

class RecordingEngineDelegate : public SyncEngineDelegate {
 public:
  void NotifyChangeObservers(const torvy::ds::ListChangesResponse& response) override {
    responses.push_back(response);
  }
  void NotifyActivityObservers(const SyncEngineActivityNotification&) override {}
  std::vector<torvy::ds::ListChangesResponse> responses;
};

class SyncStoreFixture : public ::testing::Test {
 protected:
  static constexpr const char* kRootId = "root-cloud-id";

  ~SyncStoreFixture() override { CloseStore(); }

  // Ends the tasks and closes the stores (before a test's FaultInjectingVfs goes away: the
  // open files use it).
  void CloseStore() {
    pool_.Clear();
    if (sync_ != nullptr) sync_->Shutdown();
    sync_.reset();
    if (sqlite_ != nullptr) sqlite_->Shutdown();
    sqlite_.reset();
  }

  // Opens the SQLite store and the sync-level store over `store` (the counting store when
  // null). A failed step (a full disk, an unusable path) is the result, naming the step;
  // callers assert on it, so that a test never goes on with a store that is not there:
  // ASSERT_TRUE(Open()).
  [[nodiscard]] ::testing::AssertionResult Open(int32_t schema_group = kIos,
                                                PlatformDelegate* platform = nullptr,
                                                LocalStore* store = nullptr) {
    options_.set_schema_group(static_cast<options::SchemaGroup>(schema_group));
    options_.set_database_path(dir_.File("db"));
    sqlite_ = SqliteStoreImpl::Create(dir_.File("db"), nullptr, nullptr, &metrics_);
    if (sqlite_ == nullptr) return ::testing::AssertionFailure() << "no SQLite store was made";
    std::set<int32_t> fields;
    for (int32_t field = 0; field < 200; ++field) fields.insert(field);
    Status result = Status::UNKNOWN_STATUS;
    sqlite_->Initialize(options_, fields, platform, 0, [&](Status status) { result = status; });
    if (result != Status::SUCCESS) {
      return ::testing::AssertionFailure() << "Initialize answered " << ::vasko::Status_Name(result);
    }
    sqlite_->SetRootId(kRootId, [&](Status status) { result = status; });
    if (result != Status::SUCCESS) {
      return ::testing::AssertionFailure() << "SetRootId answered " << ::vasko::Status_Name(result);
    }
    result = sqlite_->GetStableId(kRootId, &root_stable_id_);
    if (result != Status::SUCCESS) {
      return ::testing::AssertionFailure() << "GetStableId answered " << ::vasko::Status_Name(result);
    }
    counting_ = std::make_unique<CountingLocalStore>(sqlite_.get());
    sync_ = std::make_unique<SyncLocalStore>(platform,
                                             engine_executor_ != nullptr ? engine_executor_
                                                                         : &executor_,
                                             store != nullptr ? store : counting_.get(), nullptr,
                                             nullptr, &metrics_);
    sync_->Initialize(options_, [this](const torvy::ds::Item& item, bool pinned) {
      pin_changes_.emplace_back(item.stable_id(), pinned);
    });
    return ::testing::AssertionSuccess();
  }

  torvy::ds::Item MakeItem(int64_t stable_id, const std::string& title,
                           const std::vector<int64_t>& parents = {}, bool folder = false) const {
    torvy::ds::Item item;
    item.set_id("cloud-" + std::to_string(stable_id));
    item.set_stable_id(stable_id);
    item.set_title(title);
    item.set_mime_type(folder ? "application/vnd.zarnex-apps.folder" : "text/plain");
    for (int64_t parent : parents) {
      item.add_parent(parent == root_stable_id_ ? std::string(kRootId)
                                                : "cloud-" + std::to_string(parent));
      item.add_parent_stable_id(parent);
    }
    return item;
  }
  static torvy::ds::Item WithLocalTitle(torvy::ds::Item item) {
    auto* property = item.add_property();
    property->set_key("local-title");
    property->set_string_value(item.title());
    return item;
  }

  struct PersistReply {
    Status status = Status::UNKNOWN_STATUS;
    std::vector<Status> statuses;
    std::vector<OwnedItem> items;
    bool called = false;
  };
  static SyncLocalStore::PersistItemsCallback RecordInto(PersistReply* reply) {
    return [reply](Status status, std::vector<Status> statuses,
                   std::vector<OwnedItem> persisted) {
      reply->status = status;
      reply->statuses = std::move(statuses);
      reply->items = std::move(persisted);
      reply->called = true;
    };
  }
  PersistReply Persist(std::vector<torvy::ds::Item> items, PersistItemsOptions options = {}) {
    PersistReply reply;
    sync_->PersistItems(std::move(items), options, VASKO_TRACE_SITE("Persist"),
                        RecordInto(&reply));
    executor_.RunUntilIdle();
    return reply;
  }
  PersistReply PersistOwned(std::vector<OwnedItem> items, PersistItemsOptions options = {}) {
    PersistReply reply;
    sync_->PersistOwnedItems(std::move(items), options, VASKO_TRACE_SITE("PersistOwned"),
                             RecordInto(&reply));
    executor_.RunUntilIdle();
    return reply;
  }
  torvy::ds::Item Stored(int64_t stable_id) {
    torvy::ds::Item item;
    EXPECT_EQ(sqlite_->GetItemByStableId(stable_id, &item), Status::SUCCESS) << stable_id;
    return item;
  }

  // Runs `task` in an execution context and then everything it posts.
  void RunTask(std::function<void(ExecutionContext*)> task) {
    pool_.Run(std::move(task));
    executor_.RunUntilIdle();
  }

  TempDir dir_;
  CountingMetrics metrics_;
  options::InitializeOptions options_;
  ManualExecutor executor_;
  // The engine executor of the sync-level store when set (before Open), else `executor_`.
  Executor* engine_executor_ = nullptr;
  ExecutionContextPool pool_;
  std::shared_ptr<ExtendedLocalStore> sqlite_;
  std::unique_ptr<CountingLocalStore> counting_;
  std::unique_ptr<SyncLocalStore> sync_;
  std::vector<std::pair<int64_t, bool>> pin_changes_;
  int64_t root_stable_id_ = 0;
};

}  // namespace testing
}  // namespace vasko

#endif  // FILESYNC_SYNC_TESTING_SYNC_STORE_FIXTURE_H_
