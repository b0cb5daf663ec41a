// The merge task over the real SQLite store and queue: its two transactions, the failure
// hooks, the push results it retires, the item upkeep before the changes are applied, the
// bulk and merge roads, the change ids and the TeamTorvy roots.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "filesync/base/client/base/disk_io_executor_holder.h"
#include "filesync/base/client/common/item_constants.h"
#include "filesync/sync/client/sync/commit_task.h"
#include "filesync/sync/client/sync/local_store.h"
#include "filesync/sync/client/sync/merge_task.h"
#include "filesync/sync/client/sync/pinned_content_downloader.h"
#include "filesync/sync/client/sync/refused_item_list.h"
#include "filesync/base/client/common/remove_local_property.h"
#include "filesync/sync/testing/commit_flow_fixture.h"
#include "filesync/sync/testing/recording_activity_tracker.h"
#include "filesync/sync/testing/stepping_executor.h"
#include "filesync/store/tests/fault_injecting_vfs.h"
#include "filesync/store/tests/store_test_util.h"

namespace vasko {
namespace {

using commit_flow_fixture::IntProperty;
using commit_flow_fixture::kEntry;
using testing::RawDb;
using torvy::ds::Item;
using torvy::ds::ItemChange;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A task with a key and the push task's two flags.
class FlaggedTask : public SyncEngineTask {
 public:
  FlaggedTask(const std::string& name, bool first, bool second)
      : key_(name), first_(first), second_(second) {}
  void Run(TaskCompletion) override {}
  const TaskKey& GetTaskKey() const override { return key_; }
  bool FirstPushFlag() const override { return first_; }
  bool SecondPushFlag() const override { return second_; }

 private:
  const TaskKey key_;
  const bool first_;
  const bool second_;
};

std::unique_ptr<ItemChange> ChangeOf(const Item& item) {
  auto change = std::make_unique<ItemChange>();
  change->set_item_id(item.id());
  *change->mutable_item() = item;
  return change;
}

std::unique_ptr<ItemChange> DeletionOf(int64_t stable_id) {
  auto change = std::make_unique<ItemChange>();
  change->set_item_id("cloud-" + std::to_string(stable_id));
  change->set_deleted(true);
  return change;
}

class RecordingFetcher : public DivergentItemFetcher {
 public:
  void FetchDivergentItems(std::vector<std::string> ids) override {
    fetched.push_back(std::move(ids));
  }
  std::vector<std::vector<std::string>> fetched;
};

class MergeTaskTest : public commit_flow_fixture::CommitFlowFixture {
 protected:
  void SetUp() override {
    CommitFlowFixture::SetUp();
    content_cache_ = &cache_;
  }

  // Closes the stores and starts again on an empty directory, as SetUp left it.
  void StartAfresh() {
    CloseStore();
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      std::filesystem::remove_all(entry.path());
    }
    cache_ = {};
    thumbnails_ = {};
    tracker_.calls.clear();
    hooks_ = {};
    SetUp();
  }

  TaskEnvironment Environment() {
    TaskEnvironment environment;
    environment.listener = &listener_;
    environment.sync_store = sync_.get();
    environment.context_pool = &pool_;
    environment.activity_tracker = &tracker_;
    environment.metrics = &hooks_;
    environment.content_cache = &cache_;
    environment.thumbnails_cache = &thumbnails_;
    environment.executor = &executor_;
    environment.pinned_content_downloader = &downloader_;
    environment.content_contexts = &contexts_;
    environment.platform = &holder_;
    environment.options = flow_options_;
    return environment;
  }

  struct Outcome {
    int calls = 0;
    Status status = Status::UNKNOWN_STATUS;
  };
  std::unique_ptr<MergeTaskImpl> MakeTask(CloudFetchResult result,
                                          const std::string& name = "MergeTask") {
    return std::make_unique<MergeTaskImpl>(TaskKey(name), TaskKey("PushTask"), Environment(),
                                           &fetcher_, std::move(result));
  }
  Outcome Run(MergeTaskImpl* task) {
    Outcome outcome;
    task->Run([&outcome](CloudResult result) {
      ++outcome.calls;
      outcome.status = result.status;
    });
    executor_.RunUntilIdle();
    return outcome;
  }
  Outcome Merge(CloudFetchResult result) {
    auto task = MakeTask(std::move(result));
    return Run(task.get());
  }
  static CloudFetchResult WithChanges(std::vector<std::unique_ptr<ItemChange>> changes,
                                      int64_t change_id = 100) {
    CloudFetchResult result;
    for (auto& change : changes) result.changes.push_back(std::move(change));
    result.main_largest_change_id = change_id;
    return result;
  }
  static std::vector<std::unique_ptr<ItemChange>> One(std::unique_ptr<ItemChange> change) {
    std::vector<std::unique_ptr<ItemChange>> changes;
    changes.push_back(std::move(change));
    return changes;
  }
  // A cloud version of stored item `stable_id` with a new title.
  Item Retitled(int64_t stable_id, const std::string& title) {
    Item item = Stored(stable_id);
    item.clear_property();
    item.set_title(title);
    return item;
  }

  // Rewrites the stored queue: emptied first when `clear`, then `operations` appended.
  void RewriteQueue(const std::vector<Operation>& operations, bool clear) {
    RunTask([&](ExecutionContext* context) {
      std::unique_ptr<OperationQueue> queue;
      ASSERT_EQ(TakeOperationQueue(sync_.get(), nullptr, nullptr, context, &queue),
                Status::SUCCESS);
      while (clear && queue->size() > 0) queue->Erase(queue->begin());
      for (const Operation& operation : operations) {
        ASSERT_EQ(queue->ApplyDelta(queue->end(), operation), Status::SUCCESS);
      }
      TaskContext task(sync_.get());
      ASSERT_EQ(task.BeginTransaction(nullptr, context), Status::SUCCESS);
      ASSERT_EQ(CommitOperationQueue(std::move(queue), sync_.get(), context), Status::SUCCESS);
      ASSERT_EQ(task.CommitTransaction(context), Status::SUCCESS);
    });
  }
  void QueueDirect(const std::vector<Operation>& operations) { RewriteQueue(operations, false); }
  void ClearStoredQueue() { RewriteQueue({}, true); }
  std::vector<Operation> QueuedOperations() {
    std::vector<Operation> operations;
    RunTask([&](ExecutionContext* context) {
      std::unique_ptr<OperationQueue> queue;
      ASSERT_EQ(TakeOperationQueue(sync_.get(), nullptr, nullptr, context, &queue),
                Status::SUCCESS);
      for (const Operation& operation : *queue) operations.push_back(operation);
      sync_->SetOperationQueue(std::move(queue));
    });
    return operations;
  }
  Operation UploadOf(int64_t stable_id, Operation::State state = Operation::QUEUED) {
    Operation operation = testing_support::UploadOp(stable_id, kEntry, {60});
    operation.set_state(state);
    return operation;
  }
  Operation RenameOf(int64_t stable_id, const std::string& title,
                     Operation::State state = Operation::QUEUED) {
    Operation operation =
        testing_support::RenameOp(stable_id, {60}, Stored(stable_id).title(), title);
    operation.set_state(state);
    return operation;
  }
  int64_t LargestChangeId() {
    int64_t id = -5;
    sqlite_->GetLargestChangeId([&](Status status, int64_t value) {
      EXPECT_EQ(status, Status::SUCCESS);
      id = value;
    });
    return id;
  }
  void SetLargestChangeId(int64_t id) {
    sqlite_->SetLargestChangeId(id, [](Status status) { EXPECT_EQ(status, Status::SUCCESS); });
  }
  int Assertions(const std::string& site) const {
    int count = 0;
    for (const std::string& reported : hooks_.assertion_sites) count += reported == site;
    return count;
  }
  bool TrackerCalled(const std::string& name) const {
    for (const auto& call : tracker_.calls) {
      if (call.name == name) return true;
    }
    return false;
  }

  commit_flow_fixture::SwitchedPlatform merge_platform_;
  DiskIoExecutorHolder holder_{
      std::shared_ptr<PlatformDelegate>(std::shared_ptr<void>(), &merge_platform_), nullptr};
  testing::RecordingEngineDelegate listener_;
  testing_support::RecordingContentCache thumbnails_;
  testing_support::RecordingActivityTracker tracker_;
  RecordingFetcher fetcher_;
  std::vector<int64_t> downloads_;
  PinnedContentDownloader downloader_{
      &tracker_, nullptr,
      [this](int64_t stable_id, int64_t, std::function<void(Status)>) {
        downloads_.push_back(stable_id);
      },
      &clock_};
};

// --- The task frame ----------------------------------------------------------------------

TEST_F(MergeTaskTest, RunsAlongsideOnlyAPushWhoseBatchHasNeitherFlag) {
  auto task = MakeTask(CloudFetchResult());
  struct Case {
    const char* name;
    bool first;
    bool second;
    bool expected;
  } cases[] = {
      {"PushTask", false, false, true},  {"PushTask", true, false, false},
      {"PushTask", false, true, false},  {"PushTask", true, true, false},
      {"FetchTask", false, false, false}, {"CommitTask", false, false, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.name) + (test.first ? " first" : "") +
                 (test.second ? " second" : ""));
    EXPECT_EQ(task->CanRunAlongside(FlaggedTask(test.name, test.first, test.second)),
              test.expected);
  }
}

TEST_F(MergeTaskTest, ChangesLandAndTheChangeIdIsStoredInOneCall) {
  Item created = MakeItem(0, "from the cloud", {60});
  created.clear_stable_id();
  created.set_id("cloud-new");
  std::vector<std::unique_ptr<ItemChange>> changes;
  changes.push_back(ChangeOf(Retitled(61, "renamed in the cloud")));
  changes.push_back(ChangeOf(created));
  changes.push_back(DeletionOf(63));
  const Outcome outcome = Merge(WithChanges(std::move(changes), 120));
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.status, Status::SUCCESS);
  EXPECT_EQ(Stored(61).title(), "renamed in the cloud");
  EXPECT_FALSE(StoredExists(63));
  int64_t new_stable_id = 0;
  ASSERT_EQ(sqlite_->GetStableId("cloud-new", &new_stable_id), Status::SUCCESS);
  EXPECT_EQ(Stored(new_stable_id).title(), "from the cloud");
  EXPECT_EQ(LargestChangeId(), 120);
  EXPECT_TRUE(TrackerCalled("RefreshCaughtUp"));
  EXPECT_THAT(hooks_.failed_merges, IsEmpty());
  EXPECT_FALSE(listener_.responses.empty());
}

// A change that is neither a deletion nor carries an item is reported, and it never reads as a
// deletion: the stored item stays.
TEST_F(MergeTaskTest, AChangeWithoutItemOrDeletionDeletesNothing) {
  auto change = std::make_unique<ItemChange>();
  change->set_item_id("cloud-61");
  change->set_stable_id(61);
  std::vector<std::unique_ptr<ItemChange>> changes;
  changes.push_back(std::move(change));
  const Outcome outcome = Merge(WithChanges(std::move(changes), 120));
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_TRUE(StoredExists(61));
}

// A revert flow that fails (its read of the refused operation's item fails) ends the merge
// after the first transaction, logs once, and tells the hooks.
TEST_F(MergeTaskTest, FailedRevertEndsTheMergeAndTellsTheHooks) {
  // No push results, processed operation ids, processed upload ids.
  for (int push_results : {0, 1, 2}) {
    SCOPED_TRACE(push_results);
    const bool with_push_results = push_results != 0;
    hooks_ = {};
    Operation refused = RenameOf(61, "refused");
    refused.set_state(Operation::FAILED);
    refused.set_failed_status(Status::PERMISSION_DENIED);
    refused.set_failure_source(Operation::CLOUD);
    QueueDirect({refused});
    CloudFetchResult result = WithChanges(One(ChangeOf(Retitled(62, "not applied"))));
    if (push_results == 1) result.first_id_list.push_back(12345);
    if (push_results == 2) result.second_id_list.push_back(12346);
    auto log = CapturingLogSink::Install();
    counting_->FailNext("GetItemByStableId", Status::FILE_IO_ERROR);
    const Outcome outcome = Merge(std::move(result));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.status, Status::FILE_IO_ERROR);
    EXPECT_TRUE(log->Contains("Revert flow failed with status: FILE_IO_ERROR"));
    EXPECT_TRUE(log->Contains("MergeTask failed with status: FILE_IO_ERROR"));
    EXPECT_THAT(hooks_.failed_reverts, ElementsAre(Status::FILE_IO_ERROR));
    EXPECT_THAT(hooks_.failed_merges, ElementsAre(Status::FILE_IO_ERROR));
    EXPECT_EQ(hooks_.failed_merges_with_push_results.size(), with_push_results ? 1u : 0u);
    EXPECT_EQ(Stored(62).title(), "with entry");
    EXPECT_NE(LargestChangeId(), 100);
    ClearStoredQueue();
  }
}

TEST_F(MergeTaskTest, OnlyATeamTorvyChangeWithoutItemIdWhoseItemDisagreesIsCorrected) {
  struct Case {
    const char* name;
    std::string item_id;
    bool has_item;
    std::string item_team_torvy;
    bool corrected;
  } cases[] = {
      {"disagrees", "", true, "local-9", true},
      {"has an item id", "cloud-tt", true, "local-9", false},
      {"agrees", "", true, "tt-1", false},
      {"no item", "", false, "", false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto change = std::make_unique<ItemChange>();
    change->set_team_torvy_id("tt-1");
    change->set_item_id(test.item_id);
    if (test.has_item) {
      change->mutable_item()->set_id("tt-1");
      change->mutable_item()->set_team_torvy_id(test.item_team_torvy);
    }
    auto task = MakeTask(WithChanges(One(std::move(change))));
    Run(task.get());
    if (test.corrected) {
      ASSERT_EQ(task->corrected_team_torvy_ids().count("local-9"), 1u);
      EXPECT_EQ(task->corrected_team_torvy_ids().at("local-9"), "tt-1");
    } else {
      EXPECT_THAT(task->corrected_team_torvy_ids(), IsEmpty());
    }
  }
}

TEST_F(MergeTaskTest, ResetCacheKeepsQueuedItemsAndTheirAncestors) {
  QueueDirect({RenameOf(61, "queued rename")});
  CloudFetchResult reset;
  reset.main_corpus_reset = true;
  auto task = MakeTask(std::move(reset), "ResetCache-MergeTask");
  const Outcome outcome = Run(task.get());
  EXPECT_EQ(outcome.status, Status::SUCCESS);
  EXPECT_TRUE(StoredExists(61));
  EXPECT_TRUE(StoredExists(60));
  EXPECT_FALSE(StoredExists(62));
  // The merge itself never writes a change id without one from the cloud.
  EXPECT_EQ(counting_->calls("SetLargestChangeId"), 0);
  ASSERT_EQ(QueuedOperations().size(), 1u);
}

// The second transaction's descriptor carries the fetch result's reset-cache flag; the
// first never resets. Both keep their kinds (2, then 1) through a run.
TEST_F(MergeTaskTest, SecondTransactionCarriesTheResetCacheFlag) {
  for (const bool reset_cache : {false, true}) {
    SCOPED_TRACE(reset_cache);
    CloudFetchResult result;
    result.main_corpus_reset = reset_cache;
    auto task = MakeTask(std::move(result),
                         reset_cache ? "ResetCache-MergeTask" : "MergeTask");
    EXPECT_EQ(Run(task.get()).status, Status::SUCCESS);
    EXPECT_EQ(task->first_transaction().origin(), 2);
    EXPECT_FALSE(task->first_transaction().reset());
    EXPECT_EQ(task->second_transaction().origin(), 1);
    EXPECT_EQ(task->second_transaction().reset(), reset_cache);
  }
}

TEST_F(MergeTaskTest, ResetCacheFailureCallsOnlyTheMergeFailureHook) {
  counting_->FailNext("Reset", Status::FILE_IO_ERROR);
  CloudFetchResult reset;
  reset.main_corpus_reset = true;
  const Outcome outcome = Merge(std::move(reset));
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.status, Status::FILE_IO_ERROR);
  EXPECT_THAT(hooks_.failed_merges, ElementsAre(Status::FILE_IO_ERROR));
  EXPECT_THAT(hooks_.failed_merges_with_push_results, IsEmpty());
  EXPECT_TRUE(StoredExists(62));
}

// --- Push results ------------------------------------------------------------------------

TEST_F(MergeTaskTest, ProcessedOperationsLeaveTheQueueAndAMissingOneIsReported) {
  QueueDirect({RenameOf(61, "sent", Operation::PROCESSING), RenameOf(63, "not sent")});
  const std::vector<Operation> queued = QueuedOperations();
  ASSERT_EQ(queued.size(), 2u);
  CloudFetchResult result = WithChanges({});
  result.first_id_list = {999999, queued[0].id()};
  auto log = CapturingLogSink::Install();
  EXPECT_EQ(Merge(std::move(result)).status, Status::SUCCESS);
  EXPECT_TRUE(log->Contains("Failed to find operation in operation queue for processed operation id."));
  EXPECT_EQ(Assertions("RetireProcessedOperations"), 1);
  const std::vector<Operation> left = QueuedOperations();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id(), queued[1].id());
}

TEST_F(MergeTaskTest, FinishedUploadUpdatesTheItemUnlessANewerUploadWaits) {
  for (bool newer_upload : {false, true}) {
    SCOPED_TRACE(newer_upload);
    Item with_size = Stored(62);
    SetDirtyContentSize(5, &with_size);
    SetInt64LocalProperty(kSwapStableIdProperty, 77, &with_size);
    ASSERT_EQ(Persist({with_size}).status, Status::SUCCESS);
    std::vector<Operation> uploads = {UploadOf(62, Operation::PROCESSING)};
    if (newer_upload) uploads.push_back(UploadOf(62));
    QueueDirect(uploads);
    const int64_t sent = QueuedOperations()[0].id();
    Item cloud = Retitled(62, "uploaded");
    cloud.set_head_revision_id("rev-new");
    cloud.set_file_size(5);
    CloudFetchResult result = WithChanges(One(ChangeOf(cloud)));
    result.second_id_list = {sent};
    EXPECT_EQ(Merge(std::move(result)).status, Status::SUCCESS);
    const Item stored = Stored(62);
    EXPECT_EQ(HasDirtyContentSize(stored), newer_upload);
    if (!newer_upload) {
      std::string revision;
      GetContentEntryRevisionId(stored, &revision);
      EXPECT_EQ(revision, "rev-new");
    }
    EXPECT_EQ(QueuedOperations().size(), newer_upload ? 1u : 0u);
    ClearStoredQueue();
  }
}

// --- Item upkeep -------------------------------------------------------------------------

TEST_F(MergeTaskTest, DeletedItemWithDirtyContentOrAQueuedUploadStaysTrashed) {
  for (bool queued_upload : {false, true}) {
    SCOPED_TRACE(queued_upload);
    if (queued_upload) {
      QueueDirect({UploadOf(62)});
    } else {
      cache_.IncrementDirtyCount(kEntry);
    }
    EXPECT_EQ(Merge(WithChanges(One(DeletionOf(62)))).status, Status::SUCCESS);
    ASSERT_TRUE(StoredExists(62));
    const Item stored = Stored(62);
    EXPECT_TRUE(stored.trashed());
    const torvy::ds::LocalOnlyProperty* mark = FindLocalProperty("delete-item-on-startup", stored);
    ASSERT_NE(mark, nullptr);
    EXPECT_TRUE(mark->bool_value());
    if (!queued_upload) cache_.DecrementDirtyCount(kEntry);
  }
}

TEST_F(MergeTaskTest, DeletionNamingAnotherTeamTorvyThanTheItemIsDropped) {
  Item moved = Stored(61);
  moved.set_team_torvy_id("tt-other");
  ASSERT_EQ(Persist({moved}).status, Status::SUCCESS);
  auto deletion = DeletionOf(61);
  deletion->set_team_torvy_id("tt-old");
  EXPECT_EQ(Merge(WithChanges(One(std::move(deletion)))).status, Status::SUCCESS);
  EXPECT_TRUE(StoredExists(61));
}

TEST_F(MergeTaskTest, StaleContentTable) {
  struct Case {
    const char* name;
    int64_t local_version, cloud_version;
    bool local_download, cloud_download;
    bool same_revision;
    bool all_fields;
    bool pinned;
    bool stale;
    bool dirty = false;
  } cases[] = {
      {"newer cloud version, new revision", 1, 2, true, true, false, true, false, true},
      {"newer cloud version, same revision", 1, 2, true, true, true, true, false, false},
      {"local version newer", 3, 2, true, true, false, true, false, false},
      {"equal versions", 2, 2, true, true, false, true, false, false},
      {"lost download, pinned", 3, 2, true, false, true, true, true, true},
      {"missing fields", 1, 2, true, true, false, false, false, false},
      // Stale, but its entry holds unsent writes: the entry stays in the cache.
      {"stale with a dirty entry", 1, 2, true, true, false, true, false, true, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    StartAfresh();
    if (test.dirty) cache_.IncrementDirtyCount(kEntry);
    Item local = Stored(62);
    local.set_version(test.local_version);
    local.set_head_revision_id("rev-1");
    if (test.all_fields) local.set_file_size(10);
    local.mutable_capabilities()->set_can_download(test.local_download);
    SetContentEntryItemAndRevisionId("cloud-62", "rev-1", &local);
    if (test.pinned) SetBoolLocalProperty(kPinnedProperty, true, &local);
    ASSERT_EQ(Persist({local}).status, Status::SUCCESS);
    Item cloud = Retitled(62, "with entry");
    cloud.set_version(test.cloud_version);
    cloud.set_head_revision_id(test.same_revision ? "rev-1" : "rev-2");
    cloud.set_file_size(10);
    cloud.mutable_capabilities()->set_can_download(test.cloud_download);
    EXPECT_EQ(Merge(WithChanges(One(ChangeOf(cloud)))).status, Status::SUCCESS);
    // Both caches are asked once, with or without entries.
    EXPECT_EQ(cache_.remove_calls, 1);
    EXPECT_EQ(thumbnails_.remove_calls, 1);
    EXPECT_EQ(!cache_.removed.empty(), test.stale && !test.dirty);
    EXPECT_EQ(!thumbnails_.removed.empty(), test.stale);
    EXPECT_EQ(TrackerCalled("RecordMergeEvent"), test.stale);
    const Item stored = Stored(62);
    EXPECT_EQ(HasLocalProperty("stale-revision-id", stored), test.stale);
    if (test.pinned) {
      EXPECT_FALSE(IsPinned(stored));
    }
  }
}

// --- Change ids --------------------------------------------------------------------------

TEST_F(MergeTaskTest, SmallerCloudChangeIdIsReportedAndStoredAnyway) {
  struct Case {
    int64_t cloud;
    int reports;
  } cases[] = {{60, 0}, {50, 0}, {40, 1}, {0, 3}, {-2, 3}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.cloud);
    SetLargestChangeId(50);
    hooks_ = {};
    auto log = CapturingLogSink::Install();
    EXPECT_EQ(Merge(WithChanges({}, test.cloud)).status, Status::SUCCESS);
    EXPECT_EQ(Assertions("SetLargestChangeId"), test.reports);
    EXPECT_EQ(log->Contains("is less than local change id 50"), test.reports > 0);
    EXPECT_EQ(LargestChangeId(), test.cloud);
  }
}

// --- Change application ------------------------------------------------------------------

TEST_F(MergeTaskTest, QueuedRenameIsRebasedOnTheCloudVersion) {
  QueueDirect({RenameOf(61, "renamed here")});
  std::vector<std::unique_ptr<ItemChange>> changes;
  changes.push_back(ChangeOf(Retitled(63, "bulk before")));
  Item cloud = Retitled(61, "renamed there");
  cloud.set_description("described there");
  changes.push_back(ChangeOf(cloud));
  EXPECT_EQ(Merge(WithChanges(std::move(changes))).status, Status::SUCCESS);
  EXPECT_EQ(Stored(63).title(), "bulk before");
  EXPECT_EQ(Stored(61).title(), "renamed here");
  EXPECT_EQ(Stored(61).description(), "described there");
  ASSERT_EQ(QueuedOperations().size(), 1u);
}

TEST_F(MergeTaskTest, IndexesAreRebuiltForTheFirstSyncOnlyWhenChangesCame) {
  for (bool with_changes : {false, true}) {
    SCOPED_TRACE(with_changes);
    SetLargestChangeId(0);
    const int dropped = counting_->calls("DropIndexes");
    const int created = counting_->calls("CreateIndexes");
    std::vector<std::unique_ptr<ItemChange>> changes;
    if (with_changes) changes.push_back(ChangeOf(Retitled(61, "first sync")));
    EXPECT_EQ(Merge(WithChanges(std::move(changes), 10)).status, Status::SUCCESS);
    EXPECT_EQ(counting_->calls("DropIndexes") - dropped, with_changes ? 1 : 0);
    EXPECT_EQ(counting_->calls("CreateIndexes") - created, with_changes ? 1 : 0);
  }
}

// A refused item must not hold every later merge back: merged twice, the rest lands both
// times and the change id advances.
TEST_F(MergeTaskTest, PerItemRefusalIsSkippedOnBothRoads) {
  QueueDirect({RenameOf(61, "queued")});
  for (int64_t change_id : {200, 300}) {
    SCOPED_TRACE(change_id);
    counting_->FailNext("PersistItem", Status::FILE_EXISTS);
    std::vector<std::unique_ptr<ItemChange>> changes;
    changes.push_back(ChangeOf(Retitled(61, "merge road")));
    changes.push_back(ChangeOf(Retitled(63, "bulk road " + std::to_string(change_id))));
    EXPECT_EQ(Merge(WithChanges(std::move(changes), change_id)).status, Status::SUCCESS);
    EXPECT_EQ(LargestChangeId(), change_id);
  }
  EXPECT_EQ(Stored(63).title(), "bulk road 300");
}

// What the user sees of a refused change: the item stays as it was stored, its queued
// local change stays queued (it is still pushed), the refusal is logged with the item, and
// the change id moves past the refused change, so the item shows the cloud's version only
// from its next cloud change on.
TEST_F(MergeTaskTest, ARefusedChangeLeavesTheStoredItemAndItsQueuedChangeAsTheyWere) {
  QueueDirect({RenameOf(61, "queued")});
  const Item before = Stored(61);
  counting_->FailNext("PersistItem", Status::FILE_EXISTS);
  std::vector<std::unique_ptr<ItemChange>> changes;
  Item cloud = Retitled(61, "cloud title");
  cloud.set_description("cloud description");
  changes.push_back(ChangeOf(cloud));
  auto log = CapturingLogSink::Install();
  EXPECT_EQ(Merge(WithChanges(std::move(changes), 500)).status, Status::SUCCESS);
  EXPECT_TRUE(log->Contains("Skipping cloud change of item 61 that the store refused: FILE_EXISTS"));
  const Item after = Stored(61);
  EXPECT_EQ(after.title(), before.title());
  EXPECT_EQ(after.description(), before.description());
  EXPECT_EQ(QueuedOperations().size(), 1u);
  EXPECT_EQ(LargestChangeId(), 500);
  EXPECT_TRUE(hooks_.failed_merges.empty());
}

// The change id moves past a refused change, so the refused item is fetched again by its
// id once the merge committed (a refusal for a title that a later change of the same batch
// frees then lands), on either road. The merge of such a fetch, which moves no change id,
// fetches nothing again, so a lasting refusal never loops; nor does a merge that rolled
// back, which fetches the same changes again anyway.
TEST_F(MergeTaskTest, ARefusedChangeIsFetchedAgainByIdAfterTheCommit) {
  QueueDirect({RenameOf(61, "queued")});
  struct Case {
    const char* name;
    int64_t stable_id;  // 61 has a queued operation (merge road), 63 none (bulk road)
    int64_t change_id;
    Status refusal;
    bool fetched_again;
  };
  const Case cases[] = {
      {"merge road", 61, 200, Status::FILE_EXISTS, true},
      {"bulk road", 63, 300, Status::INVALID_LOCAL_TITLE, true},
      {"merge of a fetch by id", 63, kChangeIdUnspecified, Status::FILE_EXISTS, false},
      {"store failure", 63, 400, Status::FILE_IO_ERROR, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fetcher_.fetched.clear();
    counting_->FailNext("PersistItem", c.refusal);
    std::vector<std::unique_ptr<ItemChange>> changes;
    changes.push_back(ChangeOf(Retitled(c.stable_id, std::string("refused ") + c.name)));
    // The other road's item, merged after the refused one.
    const int64_t other = c.stable_id == 61 ? 63 : 61;
    Item landed = Retitled(other, std::string("landed ") + c.name);
    landed.set_description(std::string("landed ") + c.name);
    changes.push_back(ChangeOf(landed));
    const Outcome outcome = Merge(WithChanges(std::move(changes), c.change_id));
    EXPECT_EQ(outcome.status == Status::SUCCESS, c.refusal != Status::FILE_IO_ERROR);
    EXPECT_NE(Stored(c.stable_id).title(), std::string("refused ") + c.name);
    if (c.fetched_again) {
      EXPECT_EQ(fetcher_.fetched,
                std::vector<std::vector<std::string>>{{Stored(c.stable_id).id()}});
      EXPECT_EQ(Stored(other).description(), std::string("landed ") + c.name);
    } else {
      EXPECT_TRUE(fetcher_.fetched.empty());
    }
  }
}

// The refused items of a merge are kept in its commit: a kill before the fetch (the engine
// starts again over the same file) or a fetch that fails offline (no merge comes of it)
// leaves them on record, and each later merge that moves a change id fetches them again,
// until one lands; then nothing is fetched any more.
TEST_F(MergeTaskTest, ARefusedItemIsFetchedAgainAfterAKillOrAFailedFetchUntilItLands) {
  const std::vector<std::vector<std::string>> the_refused_one = {{"cloud-63"}};
  counting_->FailNext("PersistItem", Status::INVALID_LOCAL_TITLE);
  ASSERT_EQ(Merge(WithChanges(One(ChangeOf(Retitled(63, "refused"))), 200)).status,
            Status::SUCCESS);
  EXPECT_EQ(fetcher_.fetched, the_refused_one);

  // Killed before the fetch ran.
  CloseStore();
  ASSERT_TRUE(Open());
  fetcher_.fetched.clear();
  ASSERT_EQ(Merge(WithChanges(One(ChangeOf(Retitled(61, "elsewhere"))), 201)).status,
            Status::SUCCESS);
  EXPECT_EQ(fetcher_.fetched, the_refused_one);

  // That fetch failed offline: the next poll's merge, with no changes, fetches it again.
  fetcher_.fetched.clear();
  ASSERT_EQ(Merge(WithChanges({}, 202)).status, Status::SUCCESS);
  EXPECT_EQ(fetcher_.fetched, the_refused_one);

  // The fetch by id lands it; no merge fetches it again.
  fetcher_.fetched.clear();
  ASSERT_EQ(Merge(WithChanges(One(ChangeOf(Retitled(63, "landed"))), kChangeIdUnspecified))
                .status,
            Status::SUCCESS);
  EXPECT_EQ(Stored(63).title(), "landed");
  ASSERT_EQ(Merge(WithChanges({}, 203)).status, Status::SUCCESS);
  EXPECT_TRUE(fetcher_.fetched.empty());
}

// A refusal that lasts: the merge of each fetch by id refuses the item again and fetches
// nothing itself; the merges of the change feed fetch it again a bounded number of times,
// then it is given up and reported. A new version from the feed counts afresh.
TEST_F(MergeTaskTest, ALastingRefusalIsFetchedABoundedNumberOfTimesAndReported) {
  auto log = CapturingLogSink::Install();
  int64_t change_id = 300;
  auto refused_merge = [&](int64_t id, const std::string& title) {
    counting_->FailNext("PersistItem", Status::FILE_EXISTS);
    return Merge(WithChanges(One(ChangeOf(Retitled(63, title))), id)).status;
  };
  ASSERT_EQ(refused_merge(change_id, "from the feed"), Status::SUCCESS);
  int fetches = static_cast<int>(fetcher_.fetched.size());
  for (int round = 0; round < 2 * RefusedItemList::kMaxFetches; ++round) {
    SCOPED_TRACE(round);
    const size_t before = fetcher_.fetched.size();
    ASSERT_EQ(refused_merge(kChangeIdUnspecified, "by id"), Status::SUCCESS);
    EXPECT_EQ(fetcher_.fetched.size(), before) << "the fetch's own merge fetched again";
    ASSERT_EQ(Merge(WithChanges({}, ++change_id)).status, Status::SUCCESS);
    fetches += static_cast<int>(fetcher_.fetched.size() - before);
  }
  EXPECT_EQ(fetches, RefusedItemList::kMaxFetches);
  EXPECT_TRUE(log->Contains("Giving up fetching item cloud-63 again"));
  EXPECT_NE(Stored(63).title(), "by id");

  fetcher_.fetched.clear();
  ASSERT_EQ(refused_merge(++change_id, "new from the feed"), Status::SUCCESS);
  EXPECT_EQ(fetcher_.fetched, (std::vector<std::vector<std::string>>{{"cloud-63"}}));
}

TEST_F(MergeTaskTest, StoreFailureOnTheMergeRoadRollsBackAndTellsTheHooks) {
  QueueDirect({RenameOf(61, "queued")});
  counting_->FailNext("PersistItem", Status::FILE_IO_ERROR);
  std::vector<std::unique_ptr<ItemChange>> changes;
  changes.push_back(ChangeOf(Retitled(63, "bulk first")));
  changes.push_back(ChangeOf(Retitled(61, "merge road")));
  auto log = CapturingLogSink::Install();
  const Outcome outcome = Merge(WithChanges(std::move(changes), 400));
  EXPECT_NE(outcome.status, Status::SUCCESS);
  EXPECT_EQ(Stored(63).title(), "undeletable");
  EXPECT_NE(LargestChangeId(), 400);
  EXPECT_THAT(hooks_.failed_merges, ElementsAre(outcome.status));
}

// A full disk when the second transaction commits: the store closes its database, the
// transaction is lost whole (after a restart the change id and the items are as before),
// and the next merge of the same changes applies them once. The changes name stored
// items, so the first transaction writes nothing and the first write-ahead-log write is
// the second commit's.
TEST_F(MergeTaskTest, FullDiskAtTheSecondCommitRollsBackAndTheNextMergeAppliesIt) {
  CloseStore();
  testing::FaultInjectingVfs vfs;
  StartAfresh();
  SetLargestChangeId(90);
  auto changes = [this] {
    std::vector<std::unique_ptr<ItemChange>> list;
    list.push_back(ChangeOf(Retitled(61, "renamed in the cloud")));
    list.push_back(ChangeOf(Retitled(63, "also renamed")));
    return list;
  };
  vfs.FailAt(testing::FaultInjectingVfs::Operation::kWrite, 1, SQLITE_FULL, /*sticky=*/true,
             "-wal");
  const Outcome failed = Merge(WithChanges(changes(), 100));
  vfs.Clear();
  EXPECT_EQ(failed.calls, 1);
  EXPECT_NE(failed.status, Status::SUCCESS);
  // The first transaction committed; the second's commit met the full disk.
  EXPECT_EQ(counting_->calls("CommitTransaction"), 2);
  CloseStore();  // the engine starts again over the same file
  ASSERT_TRUE(Open());
  EXPECT_EQ(LargestChangeId(), 90);
  EXPECT_EQ(Stored(61).title(), "file");
  EXPECT_THAT(hooks_.failed_merges, ElementsAre(failed.status));
  EXPECT_FALSE(TrackerCalled("RefreshCaughtUp"));

  EXPECT_EQ(Merge(WithChanges(changes(), 100)).status, Status::SUCCESS);
  EXPECT_EQ(LargestChangeId(), 100);
  EXPECT_EQ(Stored(61).title(), "renamed in the cloud");
  EXPECT_EQ(Stored(63).title(), "also renamed");
  EXPECT_TRUE(QueuedOperations().empty());
  CloseStore();
}

// --- TeamTorvy roots ---------------------------------------------------------------------

TEST_F(MergeTaskTest, TeamTorvyRootComesBackWithItsStableIdAndProperties) {
  Item root;
  root.set_id("tt-1");
  root.set_title("Team");
  root.set_team_torvy_id("tt-1");
  root.set_mime_type(kFolderMimeType);
  root.set_version(3);
  auto first = std::make_unique<ItemChange>();
  first->set_team_torvy_id("tt-1");
  first->set_team_torvy_stable_id(0);
  *first->mutable_item() = root;
  auto second = std::make_unique<ItemChange>(*first);
  std::vector<std::unique_ptr<ItemChange>> changes;
  changes.push_back(std::move(first));
  changes.push_back(std::move(second));
  CloudFetchResult result = WithChanges(std::move(changes));
  result.team_torvy_change_ids["tt-1"] = 33;
  result.backfilled_team_torvys["tt-1"] = 2;
  EXPECT_EQ(Merge(std::move(result)).status, Status::SUCCESS);
  int64_t stable_id = 0;
  ASSERT_EQ(sqlite_->GetStableId("tt-1", &stable_id), Status::SUCCESS);
  const Item stored = Stored(stable_id);
  EXPECT_EQ(IntProperty(stored, kTeamTorvyChangeIdProperty), 33);
  EXPECT_EQ(IntProperty(stored, kTeamTorvyCacheTypeProperty), 2);
  const torvy::ds::LocalOnlyProperty* active = FindLocalProperty(kTeamTorvyActiveProperty, stored);
  ASSERT_NE(active, nullptr);
  EXPECT_TRUE(active->bool_value());
}

TEST_F(MergeTaskTest, TeamTorvyChangeIdBelowTheStoredOneIsReportedAndStored) {
  struct Case {
    int64_t stored;
    int64_t fetched;
    int reports;
  } cases[] = {{40, 50, 0}, {40, 30, 1}, {40, -1, 3}, {-3, 0, 0}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.fetched);
    Item root = Stored(60);
    root.set_team_torvy_id(root.id());
    SetInt64LocalProperty(kTeamTorvyChangeIdProperty, test.stored, &root);
    if (test.stored < 0) RemoveLocalProperty(kTeamTorvyChangeIdProperty, &root);
    ASSERT_EQ(Persist({root}).status, Status::SUCCESS);
    hooks_ = {};
    CloudFetchResult result = WithChanges({});
    result.team_torvy_change_ids[root.id()] = test.fetched;
    EXPECT_EQ(Merge(std::move(result)).status, Status::SUCCESS);
    EXPECT_EQ(Assertions("UpdateTeamTorvyRootProperties"), test.reports);
    EXPECT_EQ(IntProperty(Stored(60), kTeamTorvyChangeIdProperty), test.fetched);
  }
}

// --- Interrupts and store failures -------------------------------------------------------

// One merge of every kind of change: a bulk rename, a rebased rename and a new item.
class MergeSweepTest : public MergeTaskTest {
 protected:
  MergeSweepTest() { engine_executor_ = &stepper_; }

  // The queue and the result of the scenario; the queue is written once per store.
  CloudFetchResult Scenario() {
    Item cloud = Retitled(61, "renamed there");
    cloud.set_description("described there");
    Item created = MakeItem(0, "from the cloud", {60});
    created.clear_stable_id();
    created.set_id("cloud-new");
    std::vector<std::unique_ptr<ItemChange>> changes;
    changes.push_back(ChangeOf(Retitled(63, "bulk")));
    changes.push_back(ChangeOf(cloud));
    changes.push_back(ChangeOf(created));
    return WithChanges(std::move(changes), 100);
  }
  // What the second transaction wrote, read from a store opened afresh on the file.
  struct Applied {
    bool bulk = false;
    bool rebased = false;
    bool change_id = false;
    size_t operations = 0;
  };
  Applied ReadBack() {
    CloseStore();
    auto store = SqliteStoreImpl::Create(dir_.File("db"), nullptr, nullptr, &metrics_);
    std::set<int32_t> fields;
    for (int32_t field = 0; field < 200; ++field) fields.insert(field);
    Status opened = Status::UNKNOWN_STATUS;
    store->Initialize(options_, fields, nullptr, 0, [&](Status status) { opened = status; });
    EXPECT_EQ(opened, Status::SUCCESS);
    Applied applied;
    Item item;
    EXPECT_EQ(store->GetItemByStableId(63, &item), Status::SUCCESS);
    applied.bulk = item.title() == "bulk";
    EXPECT_EQ(store->GetItemByStableId(61, &item), Status::SUCCESS);
    // The cloud's description with the user's queued rename on top.
    applied.rebased = item.description() == "described there" && item.title() == "renamed here";
    store->GetLargestChangeId([&](Status, int64_t id) { applied.change_id = id == 100; });
    store->LoadOperationQueue([&](Status, std::vector<Operation> operations) {
      applied.operations = operations.size();
    });
    store->Shutdown();
    return applied;
  }
  static void ExpectWhole(const Applied& applied) {
    EXPECT_EQ(applied.bulk, applied.rebased);
    EXPECT_EQ(applied.bulk, applied.change_id);
    EXPECT_EQ(applied.operations, 1u);
  }

  testing_support::SteppingExecutor stepper_{&executor_};
};

TEST_F(MergeSweepTest, AnInterruptAfterAnyAwaitLeavesWholeTransactions) {
  bool finished = false;
  int interrupted_runs = 0;
  for (int k = 0; !finished && k < 400; ++k) {
    SCOPED_TRACE(k);
    StartAfresh();
    QueueDirect({RenameOf(61, "renamed here")});
    auto task = MakeTask(Scenario());
    Outcome outcome;
    stepper_.set_holding(true);
    task->Run([&outcome](CloudResult result) {
      ++outcome.calls;
      outcome.status = result.status;
    });
    for (int step = 0; step < k && stepper_.RunOne();) ++step;
    finished = outcome.calls > 0 && outcome.status == Status::SUCCESS;
    pool_.Clear();  // the engine shuts down
    stepper_.DropHeld();
    stepper_.set_holding(false);
    EXPECT_LE(outcome.calls, 1);
    const Applied applied = ReadBack();
    ExpectWhole(applied);
    if (finished) {
      EXPECT_TRUE(applied.bulk);
    } else {
      ++interrupted_runs;
    }
    task.reset();
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(interrupted_runs, 5);
  RecordProperty("interrupted_runs", interrupted_runs);
}

// Fails each store call of the merge in turn: the transaction hit rolls back whole, and
// the next merge of the same result applies it once.
TEST_F(MergeSweepTest, AFailureOfAnyStoreCallRollsBackAndTheNextMergeAppliesIt) {
  bool clean_run = false;
  int refused = 0;
  for (int k = 1; !clean_run && k < 400; ++k) {
    SCOPED_TRACE(k);
    StartAfresh();
    QueueDirect({RenameOf(61, "renamed here")});
    counting_->FailNthCall(k, Status::FILE_IO_ERROR);
    const Outcome failed = Merge(Scenario());
    clean_run = counting_->failable_calls() < k;
    counting_->FailNthCall(0, Status::SUCCESS);
    ASSERT_EQ(failed.calls, 1);
    if (clean_run) {
      EXPECT_EQ(failed.status, Status::SUCCESS);
      break;
    }
    if (failed.status != Status::SUCCESS) {
      ++refused;
      EXPECT_THAT(hooks_.failed_merges, ElementsAre(failed.status));
      EXPECT_NE(LargestChangeId(), 100);
      EXPECT_NE(Stored(63).title(), "bulk");
    }
    const Outcome again = Merge(Scenario());
    EXPECT_EQ(again.status, Status::SUCCESS);
    const Applied applied = ReadBack();
    ExpectWhole(applied);
    EXPECT_TRUE(applied.bulk);
  }
  EXPECT_TRUE(clean_run);
  EXPECT_GT(refused, 5);
  RecordProperty("refused_runs", refused);
}

// Fails each file call of a merge in turn (once, for good, a full disk, a write cut short)
// over items that hold an older version, with one change the store refuses (of an item
// with a queued rename) and one new item, then starts the store again twice. Each start finds the batch's transaction whole
// or gone: the landed item new with the change id and the refused item on record, or all
// of them as before; never a half. A merge answered SUCCESS is there whole. The counter
// lies above every stable id in use, and the refused item is fetched again by the first
// merge that moves a change id after the starts.
TEST_F(MergeSweepTest, AFailureOfAnyFileCallLeavesTheBatchWholeOrGoneAcrossTwoStarts) {
  using Op = testing::FaultInjectingVfs::Operation;
  CloseStore();
  testing::FaultInjectingVfs vfs;
  auto scenario = [this] {
    Item created = MakeItem(0, "from the cloud", {60});
    created.clear_stable_id();
    created.set_id("cloud-new");
    std::vector<std::unique_ptr<ItemChange>> changes;
    changes.push_back(ChangeOf(Retitled(61, "refused")));
    changes.push_back(ChangeOf(Retitled(63, "bulk")));
    changes.push_back(ChangeOf(created));
    counting_->FailNext("PersistItem", Status::FILE_EXISTS);
    return WithChanges(std::move(changes), 100);
  };
  // The refused item takes the merge road first, so the store's first item write is its.
  // The batch as a start finds it; false when some of it is there and some is not.
  auto whole_or_gone = [this](bool* applied) -> std::string {
    const bool change_id = LargestChangeId() == 100;
    const bool landed = Stored(63).title() == "bulk";
    torvy::ds::LocalOnlyProperty record;
    sqlite_->GetCorpusLocalProperty(kRefusedItemIdsProperty,
                                    [&](Status, const torvy::ds::LocalOnlyProperty& stored) {
                                      record = stored;
                                    });
    const bool on_record =
        RefusedItemList::Parse(record.string_value()).fetches("cloud-61") >= 0;
    // Its stable id may come from the first transaction, which commits on its own.
    int64_t created = 0;
    Item created_item;
    const bool has_created =
        sqlite_->GetStableId("cloud-new", &created) == Status::SUCCESS &&
        sqlite_->GetItemByStableId(created, &created_item) == Status::SUCCESS;
    *applied = change_id;
    EXPECT_EQ(Stored(61).title(), "file");
    if (change_id == landed && change_id == on_record && change_id == has_created) return "";
    return std::string("change id ") + (change_id ? "new" : "old") + ", item " +
           (landed ? "new" : "old") + ", refused item " + (on_record ? "" : "not ") +
           "on record, new item " + (has_created ? "there" : "missing");
  };
  auto counter_above_ids_in_use = [this] {
    const int64_t counter = RawDb(dir_.File("db") + "_local_counter")
                                .Int("SELECT value FROM properties WHERE property = "
                                     "'local_counter'");
    RawDb raw(dir_.File("db"));
    return counter >= raw.Int("SELECT MAX(stable_id) FROM stable_ids") &&
           counter >= raw.Int("SELECT MAX(stable_id) FROM items");
  };

  StartAfresh();
  SetLargestChangeId(90);
  QueueDirect({RenameOf(61, "renamed here")});
  vfs.CountCalls();
  ASSERT_EQ(Merge(scenario()).status, Status::SUCCESS);
  const int calls = vfs.calls(Op::kAny);
  const int writes = vfs.calls(Op::kWrite);
  vfs.Clear();
  ASSERT_GT(writes, 5);
  RecordProperty("calls", calls);

  const testing::FaultInjectingVfs::Operation any = Op::kAny;
  struct Plan {
    const char* name;
    Op operation;
    int code;
    bool sticky;
    bool tear;
  };
  const Plan plans[] = {
      {"once", any, testing::FaultInjectingVfs::kIoErrorOfKind, false, false},
      {"sticky", any, testing::FaultInjectingVfs::kIoErrorOfKind, true, false},
      {"disk full", Op::kWrite, SQLITE_FULL, true, false},
      {"short write", Op::kWrite, SQLITE_FULL, false, true},
  };
  int failed_merges = 0;
  for (const Plan& plan : plans) {
    const int numbered = plan.operation == Op::kAny ? calls : writes;
    for (int k = 1; k <= numbered; ++k) {
      SCOPED_TRACE(std::string(plan.name) + " at call " + std::to_string(k));
      StartAfresh();
      SetLargestChangeId(90);
      QueueDirect({RenameOf(61, "renamed here")});
      fetcher_.fetched.clear();
      CloudFetchResult batch = scenario();
      vfs.FailAt(plan.operation, k, plan.code, plan.sticky);
      vfs.TearFailedWrites(plan.tear);
      const Outcome outcome = Merge(std::move(batch));
      vfs.Clear();
      ASSERT_EQ(outcome.calls, 1);
      if (outcome.status != Status::SUCCESS) ++failed_merges;

      for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        CloseStore();
        ASSERT_TRUE(Open());
        bool applied = false;
        EXPECT_EQ(whole_or_gone(&applied), "");
        if (outcome.status == Status::SUCCESS) {
          EXPECT_TRUE(applied);
        }
        EXPECT_TRUE(counter_above_ids_in_use());
        // The engine fetches the same changes again when they did not land.
        if (start == 1 && !applied) {
          ASSERT_EQ(Merge(scenario()).status, Status::SUCCESS);
        }
      }
      fetcher_.fetched.clear();
      ASSERT_EQ(Merge(WithChanges({}, 101)).status, Status::SUCCESS);
      EXPECT_EQ(fetcher_.fetched, (std::vector<std::vector<std::string>>{{"cloud-61"}}));
    }
  }
  EXPECT_GT(failed_merges, 10);
  RecordProperty("failed_merges", failed_merges);
  CloseStore();
}

}  // namespace
}  // namespace vasko
