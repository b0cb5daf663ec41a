// The init task over a real SQLite store and a scripted cloud: the initial cloud state of
// a fresh database, schema refusal and upgrades, start-up deletions, the local counter,
// unclosed-handle repair and the queue installation.
#include "filesync/sync/client/sync/init_task.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/common/item_constants.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/sync/client/sync/local_store.h"
#include "filesync/base/client/common/local_property.h"
#include "filesync/sync/testing/forwarding_local_store.h"
#include "filesync/sync/testing/recording_activity_tracker.h"
#include "filesync/sync/testing/recording_cloud_store.h"
#include "filesync/sync/testing/recording_content_cache.h"
#include "filesync/sync/testing/scripted_task.h"
#include "filesync/sync/testing/sync_store_fixture.h"

namespace vasko {
namespace {

using torvy::ds::Item;
using torvy::ds::ListChangesResponse;

// Each override runs its callback before it returns, with values read from the public fields. A
// test therefore scripts the cloud by setting a field before RunInit, and the calls list keeps the
// order in which the task asked.
class InitCloudStore : public testing_support::RecordingCloudStore {
 public:
  void GetRootId(RootIdCallback callback) override {
    calls.push_back("GetRootId");
    callback(root_id);
  }
  void ListChanges(const std::vector<torvy::ds::ListChangesRequest>& requests,
                   ListChangesCallback callback) override {
    calls.push_back("ListChanges");
    // Indexed by call first and by request second: change_requests[1][0] is the first request of
    // the second ListChanges call. An empty request list is recorded too, as an empty inner
    // vector.
    change_requests.push_back(requests);
    ChangeList responses;
    for (const auto& request : requests) {
      auto response = std::make_unique<ListChangesResponse>();
      // Team requests answer 70 and the others 500, so a test can tell from a stored change id
      // which of the two answers it came from.
      const bool team = request.has_team_torvy_id();
      response->set_status(team ? team_status : Status::SUCCESS);
      response->set_largest_change_id(team ? 70 : 500);
      responses.push_back(std::move(response));
    }
    // The outer status is SUCCESS even when team_status is an error. A failed team list shows only
    // in the status of its own response, so a caller that looked at the outer status alone would
    // miss it.
    callback(Status::SUCCESS, std::move(responses));
  }
  void ListTeamTorvys(const torvy::ds::TeamTorvyQueryRequest&, OwnedQueryCallback c) override {
    calls.push_back("ListTeamTorvys");
    auto response = std::make_unique<torvy::ds::ItemQueryResponse>();
    for (const std::string& id : team_torvy_ids) {
      Item* item = response->add_item();
      item->set_id(id);
      item->set_title("Team " + id);
      item->set_mime_type("application/vnd.zarnex-apps.folder");
    }
    c(std::move(response));
  }
  std::string root_id = "cloud-root";
  std::vector<std::string> team_torvy_ids = {"tt-1"};
  Status team_status = Status::SUCCESS;
  std::vector<std::vector<torvy::ds::ListChangesRequest>> change_requests;
};

// Reports the same size for any entry id, so whether an item's recorded size matches the cache
// depends only on the number the test stored in the item.
class SizedContentCache : public testing_support::RecordingContentCache {
 public:
  void GetSize(int64_t, Int64Callback callback) override { callback(Status::SUCCESS, size); }
  void GetMaxEntryId(Int64Callback callback) override { callback(Status::SUCCESS, max_id); }
  void IncrementDirtyCount(int64_t key) override { ++dirty[key]; }
  // Assigns instead of merging, so removed holds the keys of the last call only.
  void RemoveEntries(const std::set<int64_t>& keys) override { removed = keys; }
  int64_t size = 9;
  int64_t max_id = 1;
  std::set<int64_t> removed;
};

class InitTaskTest : public testing::SyncStoreFixture {
 protected:
  void SetUp() override {
    // The store has to be open before the next line copies sync_.get() into the environment as a
    // raw pointer. A failed assertion here ends SetUp, and gtest then skips the test body.
    ASSERT_TRUE(Open());
    environment_.sync_store = sync_.get();
    environment_.context_pool = &pool_;
    environment_.executor = &executor_;
    environment_.metrics = &recording_metrics_;
    environment_.activity_tracker = &tracker_;
    environment_.content_cache = &cache_;
    // Backfill is on by default, and then the schema check and the initial fetch are
    // skipped.
    options_.mutable_backfill_options()->set_backfill_enabled(false);
  }
  void TearDown() override { CloseStore(); }

  // Builds a new task on every call over the same store, environment and options, so one test can
  // play several start-ups in a row. The options go in by pointer, which lets a test see what the
  // task changed in them.
  Status RunInit() {
    InitTaskImpl task(TaskKey("InitTask"), environment_, &options_, executor_.clock(), &cloud_);
    Status status = Status::UNKNOWN_STATUS;
    bool answered = false;
    task.Run([&](CloudResult result) {
      status = result.status;
      answered = true;
    });
    // The callback captures status and answered by reference, so the posted work has to be drained
    // while both are still in scope. UNKNOWN_STATUS as the start value keeps an unanswered run
    // from looking like a success.
    executor_.RunUntilIdle();
    EXPECT_TRUE(answered);
    return status;
  }
  // Writes through sqlite_ directly and overwrites the version left by an earlier run. The ASSERT
  // returns from this helper only; the calling test goes on.
  void SetSchemaVersion(int64_t version) {
    torvy::ds::LocalOnlyProperty property;
    property.set_key(kSchemaVersionProperty);
    property.set_int_value(version);
    Status status = Status::UNKNOWN_STATUS;
    sqlite_->PersistCorpusLocalProperty(property, [&](Status s) { status = s; });
    ASSERT_EQ(status, Status::SUCCESS);
  }
  // The stored schema version; -1 when the property is absent.
  int64_t SchemaVersion() {
    int64_t version = -1;
    sqlite_->GetCorpusLocalProperty(kSchemaVersionProperty,
                                    [&](Status s, const torvy::ds::LocalOnlyProperty& p) {
                                      if (s == Status::SUCCESS) version = p.int_value();
                                    });
    return version;
  }
  int64_t Counter() {
    int64_t counter = -1;
    sqlite_->IncrementLocalCounter(0, [&](Status, int64_t value) { counter = value; });
    return counter;
  }
  int64_t LargestChangeId() {
    // Starts at -9, so a callback that never ran is not mistaken for an id such as 0 or 500.
    int64_t id = -9;
    sqlite_->GetLargestChangeId([&](Status, int64_t value) { id = value; });
    return id;
  }
  void Store(Item item) { ASSERT_EQ(Persist({std::move(item)}).status, Status::SUCCESS); }
  // Any status other than SUCCESS counts as absent, including a read error.
  bool Exists(int64_t stable_id) {
    Item item;
    return sqlite_->GetItemByStableId(stable_id, &item) == Status::SUCCESS;
  }

  testing_support::RecordingMetrics recording_metrics_;
  testing_support::RecordingActivityTracker tracker_;
  SizedContentCache cache_;
  InitCloudStore cloud_;
  // Holds raw pointers to the doubles above. It is declared after them and so is destroyed before
  // them.
  TaskEnvironment environment_;
};

TEST_F(InitTaskTest, AFreshDatabaseFetchesItsInitialCloudState) {
  ASSERT_EQ(SchemaVersion(), -1);
  EXPECT_EQ(RunInit(), Status::SUCCESS);
  EXPECT_EQ(SchemaVersion(), 2);
  std::string root;
  ASSERT_EQ(sqlite_->GetRootIdSync(&root), Status::SUCCESS);
  EXPECT_EQ(root, "cloud-root");
  EXPECT_EQ(LargestChangeId(), 500);
  ASSERT_EQ(cloud_.change_requests.size(), 2u);
  // The first list has the account-wide request, limited to one result; its answer supplies the
  // 500 checked above. The second list asks for tt-1 by id, and its 70 ends up on the item as
  // tt-change-id.
  EXPECT_EQ(cloud_.change_requests[0][0].max_results(), 1);
  EXPECT_EQ(cloud_.change_requests[1][0].team_torvy_id(), "tt-1");
  Item stored;
  ASSERT_EQ(sqlite_->GetItem("tt-1", &stored), Status::SUCCESS);
  // A team torvy is the root of its own tree, so its team id is its own stable id.
  EXPECT_EQ(stored.team_torvy_stable_id(), stored.stable_id());
  const torvy::ds::LocalOnlyProperty* change_id = FindLocalProperty("tt-change-id", stored);
  ASSERT_NE(change_id, nullptr);
  EXPECT_EQ(change_id->int_value(), 70);
  EXPECT_NE(FindLocalProperty("tt-active", stored), nullptr);
  EXPECT_EQ(recording_metrics_.created_components.front(), "InitTaskImpl");
  EXPECT_TRUE(sync_->has_operation_queue());
}

// The run still reports SUCCESS, but neither the team item nor the version is stored. With the
// version still absent, the next start is in the same position as a fresh database and fetches
// again.
TEST_F(InitTaskTest, AFailingTeamTorvyChangeListStopsTheFetchWithoutWritingTheVersion) {
  cloud_.team_status = Status::TEMPORARILY_UNAVAILABLE;
  EXPECT_EQ(RunInit(), Status::SUCCESS);
  EXPECT_EQ(SchemaVersion(), -1);
  Item stored;
  EXPECT_NE(sqlite_->GetItem("tt-1", &stored), Status::SUCCESS);
  EXPECT_TRUE(sync_->has_operation_queue());  // the run went on
}

TEST_F(InitTaskTest, AnAccountWithoutTeamTorvysSendsAnEmptySecondListAndWritesVersion2) {
  cloud_.team_torvy_ids.clear();
  EXPECT_EQ(RunInit(), Status::SUCCESS);
  ASSERT_EQ(cloud_.change_requests.size(), 2u);
  // The second ListChanges call is made even with nothing to ask, so the call count stays 2 and
  // only the inner list is empty.
  EXPECT_TRUE(cloud_.change_requests[1].empty());
  EXPECT_EQ(SchemaVersion(), 2);
}

// Version 2 is the current one. Anything above it (3, 7) is refused and left as stored, 2 starts
// without touching the cloud, and 0 is treated like a missing version: it fetches and ends at 2.
TEST_F(InitTaskTest, SchemaVersionsDecideTheStartUp) {
  struct Case {
    int64_t version;
    Status status;
    bool fetches;
  };
  for (const Case& c : {Case{3, Status::UNSUPPORTED_SCHEMA_DOWNGRADE, false},
                        Case{7, Status::UNSUPPORTED_SCHEMA_DOWNGRADE, false},
                        Case{2, Status::SUCCESS, false}, Case{0, Status::SUCCESS, true}}) {
    SCOPED_TRACE(c.version);
    // The cases share one cloud double, so calls from an earlier case would otherwise count as a
    // fetch in this one.
    cloud_.calls.clear();
    SetSchemaVersion(c.version);
    EXPECT_EQ(RunInit(), c.status);
    EXPECT_EQ(!cloud_.calls.empty(), c.fetches);
    EXPECT_EQ(SchemaVersion(), c.fetches ? 2 : c.version);
  }
  // Backfill on skips the check altogether.
  SetSchemaVersion(5);
  // With the check on, 5 would be refused like 3 and 7, so SUCCESS here shows that the check did
  // not run.
  options_.mutable_backfill_options()->set_backfill_enabled(true);
  EXPECT_EQ(RunInit(), Status::SUCCESS);
}

// The metrics collector knows the task's locations under the task's own source file.
TEST_F(InitTaskTest, ItsReportedLocationsNameTheTasksSourceFile) {
  SetSchemaVersion(3);  // a refused downgrade reports a failed check
  EXPECT_EQ(RunInit(), Status::UNSUPPORTED_SCHEMA_DOWNGRADE);
  // Without these two checks an empty list would let the loop below pass without comparing
  // anything.
  ASSERT_FALSE(recording_metrics_.assertion_sites.empty());
  ASSERT_FALSE(recording_metrics_.site_files.empty());
  for (const std::string& file : recording_metrics_.site_files) {
    EXPECT_EQ(file, "apps/torvy/vasko/client/sync/init_task");
  }
}

TEST_F(InitTaskTest, UpgradeFromVersion1) {
  // Never synced (change id unset): not upgradable. With nothing local to lose the store
  // is reset and fetched again.
  SetSchemaVersion(1);
  EXPECT_EQ(RunInit(), Status::SUCCESS);
  EXPECT_EQ(SchemaVersion(), 2);
  // Backfill still off shows that version 2 was reached by the reset and fetch, not by the
  // fallback tested below.
  EXPECT_FALSE(options_.backfill_options().backfill_enabled());

  // A local-only item would be lost by the reset: backfill is switched on in memory and
  // version 1 is kept.
  SetSchemaVersion(1);
  Status status = Status::UNKNOWN_STATUS;
  // The fetch above stored change id 500. Writing 0 puts the store back into the never-synced
  // state, so the second run again finds version 1 not upgradable.
  sqlite_->SetLargestChangeId(0, [&](Status s) { status = s; });
  Item local = MakeItem(900, "keep me", {root_stable_id_});
  // This property marks the item as local-only: no cloud copy exists from which a fetch could
  // restore it.
  SetBoolLocalProperty("do-not-upload", true, &local);
  Store(local);
  EXPECT_EQ(RunInit(), Status::SUCCESS);
  EXPECT_EQ(SchemaVersion(), 1);
  EXPECT_TRUE(options_.backfill_options().backfill_enabled());
  EXPECT_TRUE(Exists(900));
}

TEST_F(InitTaskTest, StartUpDeletions) {
  Item trashed_local = MakeItem(901, "a", {root_stable_id_});
  trashed_local.set_trashed(true);
  SetBoolLocalProperty("do-not-upload", true, &trashed_local);
  Item trashed_cloud = MakeItem(902, "b", {root_stable_id_});
  trashed_cloud.set_trashed(true);
  Item stale = MakeItem(903, "c", {root_stable_id_});
  SetBoolLocalProperty("delete-item-on-startup", true, &stale);
  for (Item item : {trashed_local, trashed_cloud, stale}) Store(item);
  // At the current version the run neither resets nor fetches, so an item that is gone afterwards
  // was removed by the start-up deletions.
  SetSchemaVersion(2);
  EXPECT_EQ(RunInit(), Status::SUCCESS);
  EXPECT_FALSE(Exists(901));
  EXPECT_TRUE(Exists(902));  // trashed but not local-only
  EXPECT_FALSE(Exists(903));
}

// The store's counter is also its stable-id source, so a fresh one is scripted here.
class CounterStore : public testing::ForwardingLocalStore {
 public:
  using ForwardingLocalStore::ForwardingLocalStore;
  // Returns the value after the addition, so a delta of 0 reads the counter without changing it.
  void IncrementLocalCounter(int64_t delta,
                             std::function<void(Status, int64_t)> callback) override {
    increments.push_back(delta);
    counter += delta;
    callback(Status::SUCCESS, counter);
  }
  int64_t counter = 0;
  std::vector<int64_t> increments;
};

// Counters 0 and 1 both count as fresh. From 1 with a largest id of 57 the result is 57, so the
// step is 56 and not 57. A largest id of 0 never lowers the counter, and a counter of 2 is already
// in use, so 500 is ignored.
TEST_F(InitTaskTest, AFreshLocalCounterRisesToTheLargestContentCacheId) {
  SetSchemaVersion(2);
  CounterStore store(counting_.get());
  SyncLocalStore view(nullptr, &executor_, &store, nullptr, nullptr, &recording_metrics_);
  environment_.sync_store = &view;
  struct Case {
    int64_t counter;
    int64_t max_id;
    int64_t after;
  };
  for (const Case& c : {Case{0, 57, 57}, Case{1, 57, 57}, Case{1, 0, 1}, Case{2, 500, 2}}) {
    // Packs both inputs into one number for the failure message: {1, 57} gives 1057 and {2, 500}
    // gives 2500.
    SCOPED_TRACE(c.counter * 1000 + c.max_id);
    store.counter = c.counter;
    cache_.max_id = c.max_id;
    EXPECT_EQ(RunInit(), Status::SUCCESS);
    EXPECT_EQ(store.counter, c.after);
  }
  // The view belongs to this test, so it is shut down here while the store and executor it points
  // to still exist.
  view.Shutdown();
}

TEST_F(InitTaskTest, UnclosedHandlesAreRepairedAndTheirContentQueued) {
  SetSchemaVersion(2);
  // The entry id is the stable id plus 1000, so item 912 owns entry 1912 and the checks can tell
  // items from entries.
  auto dirty_item = [&](int64_t stable_id, int64_t recorded_size, bool local_only) {
    Item item = MakeItem(stable_id, "f" + std::to_string(stable_id), {root_stable_id_});
    SetBoolLocalProperty("dirty-handle", true, &item);
    SetStringLocalProperty("local-title", item.title(), &item);
    LocalContentEntry entry;
    entry.set_id(stable_id + 1000);
    StoreContentEntry(entry, &item);
    SetDirtyContentSize(recorded_size, &item);
    if (local_only) SetBoolLocalProperty("do-not-upload", true, &item);
    return item;
  };
  Store(dirty_item(911, 9, false));   // size matches the cache
  Store(dirty_item(912, 3, false));   // mismatch: corrected and queued
  Store(dirty_item(913, 3, true));    // local-only: corrected, not queued
  EXPECT_EQ(RunInit(), Status::SUCCESS);
  for (int64_t id : {911, 912, 913}) {
    SCOPED_TRACE(id);
    Item stored;
    ASSERT_EQ(sqlite_->GetItemByStableId(id, &stored), Status::SUCCESS);
    EXPECT_FALSE(HasLocalProperty("dirty-handle", stored));
    // All three end at 9, the size the cache reports: 911 already had it, while 912 and 913 were
    // corrected from 3.
    EXPECT_EQ(GetDirtyContentSize(stored), 9);
  }
  ASSERT_TRUE(sync_->has_operation_queue());
  std::unique_ptr<OperationQueue> queue;
  RunTask([&](ExecutionContext* context) {
    // Taking the queue moves it out of the store to the caller, which is how the test inspects
    // what the run installed.
    ASSERT_EQ(TakeOperationQueue(sync_.get(), nullptr, nullptr, context, &queue), Status::SUCCESS);
  });
  ASSERT_NE(queue, nullptr);
  ASSERT_EQ(queue->size(), 1);
  EXPECT_EQ(queue->begin()->stable_id(), 912);
  EXPECT_EQ(queue->begin()->content_upload().content_entry().id(), 1912);
  EXPECT_EQ(queue->begin()->content_upload().local_title(), "f912");
  // The queued upload's dirty count was raised before the queue was installed.
  EXPECT_EQ(cache_.DirtyCount(1912), 1);
}

// An unclosed handle whose write was lost left the entry holding part of the new bytes
// over the older ones: the start drops the entry instead of uploading it. Its queued
// upload goes, the item keeps no local size (its next read fetches the cloud revision
// again) and the cache is asked to remove the entry.
TEST_F(InitTaskTest, AnUnclosedHandleWhoseWriteWasLostIsDroppedNotUploaded) {
  SetSchemaVersion(2);
  Item item = MakeItem(914, "f914", {root_stable_id_});
  SetBoolLocalProperty(kDirtyHandleProperty, true, &item);
  SetBoolLocalProperty(kLostWriteProperty, true, &item);
  SetStringLocalProperty("local-title", item.title(), &item);
  LocalContentEntry entry;
  entry.set_id(1914);
  StoreContentEntry(entry, &item);
  // 3 against 9 is the mismatch that gets an ordinary dirty item corrected and queued in the test
  // above. Here the lost-write mark has to win over it.
  SetDirtyContentSize(3, &item);  // an earlier flush; the cache answers 9
  Store(item);
  // A second such item whose entry a re-homed upload of another item (915) still holds.
  Item shared = item;
  shared.set_stable_id(916);
  shared.set_id("cloud-916");
  entry.set_id(1916);
  StoreContentEntry(entry, &shared);
  Store(shared);
  RunTask([&](ExecutionContext* context) {
    std::unique_ptr<OperationQueue> queue;
    ASSERT_EQ(TakeOperationQueue(sync_.get(), nullptr, nullptr, context, &queue), Status::SUCCESS);
    // Items 914 and 916 each have an upload of their own entry, and 915 has one that also uses
    // 1916. The queue is committed before the run, so the task finds all three at start.
    for (const auto& [stable_id, entry_id] : {std::pair<int64_t, int64_t>{914, 1914},
                                              {916, 1916}, {915, 1916}}) {
      Operation upload;
      upload.set_stable_id(stable_id);
      upload.mutable_content_upload()->mutable_content_entry()->set_id(entry_id);
      ASSERT_EQ(queue->ApplyDelta(queue->end(), std::move(upload)), Status::SUCCESS);
    }
    ASSERT_EQ(CommitOperationQueue(std::move(queue), sync_.get(), context), Status::SUCCESS);
  });
  EXPECT_EQ(RunInit(), Status::SUCCESS);
  Item stored;
  ASSERT_EQ(sqlite_->GetItemByStableId(914, &stored), Status::SUCCESS);
  EXPECT_FALSE(HasLocalProperty(kDirtyHandleProperty, stored));
  EXPECT_FALSE(HasLocalProperty(kLostWriteProperty, stored));
  EXPECT_FALSE(HasDirtyContentSize(stored));
  std::unique_ptr<OperationQueue> queue;
  RunTask([&](ExecutionContext* context) {
    ASSERT_EQ(TakeOperationQueue(sync_.get(), nullptr, nullptr, context, &queue), Status::SUCCESS);
  });
  ASSERT_NE(queue, nullptr);
  ASSERT_EQ(queue->size(), 1);
  // The uploads of 914 and 916 are dropped by item. The one for 915 stays although it names an
  // entry of a damaged item.
  EXPECT_EQ(queue->begin()->stable_id(), 915);
  EXPECT_EQ(cache_.DirtyCount(1914), 0);
  // The test hands cache_ to the task only, so this count was raised during the run, for the one
  // upload still queued.
  EXPECT_EQ(cache_.DirtyCount(1916), 1);
  // 1916 is not in the set because the upload of 915 still needs its content; only the entry
  // without a remaining user is removed.
  EXPECT_EQ(cache_.removed, std::set<int64_t>{1914});
}

}  // namespace
}  // namespace vasko
