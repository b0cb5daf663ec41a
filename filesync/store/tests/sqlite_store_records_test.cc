/*
 * Runs SqliteStoreRecords against a database on disk, covering missing pins, deleted items, local
 * and prefetched ids, the merging of stable ids into cloud changes, and resets. Tests prepare
 * state through the fixture or by raw SQL on the same file, call the records object, then check
 * both its answer and the rows left behind. The store has to be open before a records object is
 * made, because that object is built from the fixture's context. The Take methods remove what they
 * return, so the order of calls within a test matters.
 */
#include "filesync/store/client/common/sqlite_store_records.h"

#include <gtest/gtest.h>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/store/client/common/sqlite_item_properties.h"
#include "filesync/store/client/common/sqlite_item_writer.h"
#include "filesync/store/client/common/sqlite_team_torvys.h"
#include "filesync/store/tests/item_store_fixture.h"

namespace vasko {
namespace {

using testing::ItemStoreFixture;
using testing::RawDb;
using torvy::ds::Item;
using torvy::ds::ItemChange;

class SqliteStoreRecordsTest : public ItemStoreFixture {
 protected:
  void SetUp() override { OpenStore(); }
  // Builds a new object per call, so whatever one call leaves for the next has to live outside the
  // object.
  SqliteStoreRecords records() { return SqliteStoreRecords(context_); }
  std::vector<std::string> Rows(const std::string& sql) { return RawDb(dir_.File("db")).Rows(sql); }
  // Current value of the local id counter; the next newly assigned stable id is expected to be one
  // higher.
  int64_t Counter() {
    int64_t counter = 0;
    EXPECT_EQ(store_->GetLocalCounter(&counter), Status::SUCCESS);
    return counter;
  }
};

TEST_F(SqliteStoreRecordsTest, MissingPinnedItems) {
  ASSERT_EQ(Persist(MakeItem(500, "live")), Status::SUCCESS);
  RawDb raw(dir_.File("db"));
  raw.Exec("INSERT INTO item_properties VALUES (500, 'pinned', 1, 1)");
  // Raw SQL creates pins for 600 and 70 with no item behind them; 500 has an item and must not be
  // reported.
  raw.Exec("INSERT INTO item_properties VALUES (600, 'pinned', 1, 1)");
  raw.Exec("INSERT INTO item_properties VALUES (600, 'offlineStatus', 1, 1)");
  raw.Exec("INSERT INTO item_properties VALUES (70, 'pinned', 1, 1)");
  std::set<std::string> ids;
  ASSERT_EQ(records().GetMissingPinnedItemIds(&ids), Status::SUCCESS);
  // The ids come back as strings and sort as text, hence "600" before "70".
  EXPECT_EQ(ids, (std::set<std::string>{"600", "70"}));
}

TEST_F(SqliteStoreRecordsTest, PermanentlyDeletedItemsAreHandedOutOnce) {
  ASSERT_EQ(Persist(MakeItem(500, "a")), Status::SUCCESS);
  MutateItemRequest remove;
  remove.set_stable_id(500);
  SqliteItemWriter(context_).DeleteItem(remove);
  OwnedItemList items;
  ASSERT_EQ(records().TakePermanentlyDeletedItems(&items), Status::SUCCESS);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->stable_id(), 500);
  // The list still holds the item from the first call, so an empty result also shows that the
  // output is cleared.
  ASSERT_EQ(records().TakePermanentlyDeletedItems(&items), Status::SUCCESS);
  EXPECT_TRUE(items.empty());
  // Now the stable id can be persisted again without a version test.
  EXPECT_EQ(Persist(MakeItem(500, "a")), Status::SUCCESS);

  // The stored bytes do not parse as an item. The call fails and the row stays, so a failed take
  // does not lose the record.
  RawDb(dir_.File("db")).Exec("INSERT INTO deleted_items VALUES (7, x'ff')");
  EXPECT_EQ(records().TakePermanentlyDeletedItems(&items), Status::PROTO_DESERIALZIATION_ERROR);
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM deleted_items"), std::vector<std::string>{"1"});
}

TEST_F(SqliteStoreRecordsTest, LocalStableIdsAndCorpusSize) {
  EXPECT_EQ(records().MarkStableIdAsLocal(5, true), Status::SUCCESS);
  // Marking the same id twice succeeds and leaves one row.
  EXPECT_EQ(records().MarkStableIdAsLocal(5, true), Status::SUCCESS);
  // With false the call succeeds without adding a row, even for an id that was never marked.
  EXPECT_EQ(records().MarkStableIdAsLocal(6, false), Status::SUCCESS);
  EXPECT_EQ(Rows("SELECT * FROM local_stable_ids"), std::vector<std::string>{"5"});
  ASSERT_EQ(Persist(MakeItem(500, "a")), Status::SUCCESS);
  Item tombstone = MakeItem(501, "b");
  tombstone.set_is_tombstone(true);
  ASSERT_EQ(Persist(tombstone), Status::SUCCESS);
  int64_t count = 0;
  ASSERT_EQ(records().GetLocalCorpusSize(&count), Status::SUCCESS);
  // The tombstone is counted along with the live item.
  EXPECT_EQ(count, 2);
}

TEST_F(SqliteStoreRecordsTest, PrefetchedCloudIds) {
  // The repeated "a" is stored once. Ids are later handed out in ascending order, not in the order
  // given here.
  ASSERT_EQ(records().PersistPrefetchedCloudIds({"b", "a", "c", "a"}), Status::SUCCESS);
  std::vector<std::string> ids;
  // A limit of 0 returns nothing and also removes nothing, as the next call still gets "a".
  ASSERT_EQ(records().TakePrefetchedCloudIds(0, &ids), Status::SUCCESS);
  EXPECT_TRUE(ids.empty());
  ASSERT_EQ(records().TakePrefetchedCloudIds(2, &ids), Status::SUCCESS);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
  // Asking for more than is left returns the remainder without an error.
  ASSERT_EQ(records().TakePrefetchedCloudIds(5, &ids), Status::SUCCESS);
  EXPECT_EQ(ids, (std::vector<std::string>{"c"}));
  ASSERT_EQ(records().TakePrefetchedCloudIds(5, &ids), Status::SUCCESS);
  EXPECT_TRUE(ids.empty());

  auto sink = CapturingLogSink::Install();
  // The root's cloud id is already known to the store, so it is logged and skipped, while the rest
  // of the batch is still stored.
  ASSERT_EQ(records().PersistPrefetchedCloudIds({kRootId, "fresh"}), Status::SUCCESS);
  EXPECT_TRUE(sink->Contains("Prefetched an existing cloud id"));
  EXPECT_EQ(Rows("SELECT * FROM prefetched_cloud_ids"), std::vector<std::string>{"fresh"});
}

std::unique_ptr<ItemChange> Change(const std::string& item_id, const std::string& cloud_id) {
  auto change = std::make_unique<ItemChange>();
  change->set_item_id(item_id);
  // With an empty cloud id the change carries no item, only the id it refers to.
  if (!cloud_id.empty()) change->mutable_item()->set_id(cloud_id);
  return change;
}

TEST_F(SqliteStoreRecordsTest, CreatedItemReturnMapsItsLocalId) {
  CloudChangeBatch batch;
  // The number inside the local id is the stable id: "local-57" comes back from the cloud as "c",
  // so "c" must map to 57 and keep pointing at the same item.
  batch.push_back(Change("local-57", "c"));
  batch.back()->mutable_item()->add_parent("root");
  ASSERT_EQ(records().MergeStableIdsIntoCloudChanges(&batch), Status::SUCCESS);
  EXPECT_EQ(batch[0]->item_id(), "local-57");
  EXPECT_EQ(batch[0]->stable_id(), 57);
  EXPECT_EQ(batch[0]->item().stable_id(), 57);
  ASSERT_EQ(batch[0]->item().parent_stable_id_size(), 1);
  // The parent's stable id is filled in beside its cloud id, which stays as it was.
  EXPECT_EQ(batch[0]->item().parent_stable_id(0), root_stable_id_);
  EXPECT_EQ(batch[0]->item().parent(0), "root");
  EXPECT_EQ(Rows("SELECT stable_id FROM stable_ids WHERE cloud_id = 'c'"),
            std::vector<std::string>{"57"});
}

TEST_F(SqliteStoreRecordsTest, RaceFromCopyRequestRedirectsTheChange) {
  // Cloud id "c" belongs to 80 before the change for local-57 arrives. The existing mapping wins
  // and the change is rewritten to it; otherwise one cloud id would stand for two stable ids.
  StableIdToItemIdMap mapping{{80, "c"}};
  ASSERT_EQ(store_->PersistStableIdToItemIdMappingsInternal(mapping), Status::SUCCESS);
  CloudChangeBatch batch;
  batch.push_back(Change("local-57", "c"));
  auto sink = CapturingLogSink::Install();
  ASSERT_EQ(records().MergeStableIdsIntoCloudChanges(&batch), Status::SUCCESS);
  EXPECT_TRUE(sink->Contains("Found race from copy request c"));
  EXPECT_EQ(batch[0]->item_id(), "c");
  EXPECT_EQ(batch[0]->stable_id(), 80);
  EXPECT_EQ(batch[0]->item().stable_id(), 80);
  // No mapping may be left for the losing id 57.
  EXPECT_TRUE(Rows("SELECT * FROM stable_ids WHERE stable_id = 57").empty());
}

TEST_F(SqliteStoreRecordsTest, AMalformedLocalIdIsReportedByItsStableIdCheck) {
  CloudChangeBatch batch;
  // The text after the prefix is not a number, so no positive stable id results and the assertion
  // is logged and counted.
  batch.push_back(Change("local-x", "c"));
  auto sink = CapturingLogSink::Install();
  const int before = metrics_.assertions;
  records().MergeStableIdsIntoCloudChanges(&batch);
  EXPECT_TRUE(sink->Contains("Assertion failed: (stable_id > 0)"));
  EXPECT_GT(metrics_.assertions, before);
}

TEST_F(SqliteStoreRecordsTest, TeamTorvyReturnAndNewIds) {
  // Read before the merge, since the merge itself advances the counter.
  const int64_t counter = Counter();
  CloudChangeBatch batch;
  auto team_torvy = std::make_unique<ItemChange>();
  team_torvy->set_team_torvy_id("local-60");
  team_torvy->mutable_item()->set_id("t");
  team_torvy->mutable_item()->set_team_torvy_id("t");
  batch.push_back(std::move(team_torvy));
  batch.push_back(Change("never-seen", ""));
  // The same unknown id twice in one batch must share one new stable id, not use up two.
  batch.push_back(Change("never-seen", ""));
  ASSERT_EQ(records().MergeStableIdsIntoCloudChanges(&batch), Status::SUCCESS);
  // The local team torvy id is replaced by the cloud id, whereas an ordinary created item keeps
  // its local item_id.
  EXPECT_EQ(batch[0]->team_torvy_id(), "t");
  EXPECT_EQ(batch[0]->team_torvy_stable_id(), 60);
  EXPECT_EQ(batch[0]->item().stable_id(), 60);
  EXPECT_EQ(batch[0]->item().team_torvy_stable_id(), 60);
  EXPECT_EQ(batch[1]->stable_id(), counter + 1);
  EXPECT_EQ(batch[2]->stable_id(), counter + 1);

  CloudChangeBatch empty;
  EXPECT_EQ(records().MergeStableIdsIntoCloudChanges(&empty), Status::SUCCESS);
  CloudChangeBatch bad;
  // A change that names neither an item nor a team torvy is refused, while an empty batch
  // succeeds.
  bad.push_back(Change("", ""));
  EXPECT_EQ(records().MergeStableIdsIntoCloudChanges(&bad), Status::INVALID_ARGUMENT);
}

TEST_F(SqliteStoreRecordsTest, ResetKeepsTeamTorvyRootsAndPreservedItems) {
  Item root = MakeItem(800, "space");
  // An item is a team torvy root when its team torvy ids are its own ids; that is what keeps 800
  // through the first reset.
  root.set_team_torvy_id(root.id());
  root.set_team_torvy_stable_id(800);
  ASSERT_EQ(Persist(root), Status::SUCCESS);
  ASSERT_EQ(Persist(MakeItem(12, "keep", {root_stable_id_})), Status::SUCCESS);
  // Same shape as item 12 but not in the preserved set, so it shows that only the listing saves an
  // item.
  ASSERT_EQ(Persist(MakeItem(13, "drop", {root_stable_id_})), Status::SUCCESS);
  torvy::ds::ItemQueryRequest query;
  query.add_parent_specs()->set_id(kRootId);
  RawDb(dir_.File("db")).Exec("INSERT INTO queries VALUES (1, x'', 1, 1)");
  store_->SetLargestChangeId(77, [](Status) {});
  ResetOptions options;
  options.preserved_stable_ids = {12};
  ASSERT_EQ(records().Reset(options), Status::SUCCESS);
  EXPECT_EQ(Rows("SELECT stable_id FROM items ORDER BY stable_id"),
            (std::vector<std::string>{"12", "800"}));
  EXPECT_TRUE(Rows("SELECT * FROM queries").empty());
  // Starts at -1 so that a callback that never runs cannot pass for the expected 0.
  int64_t change_id = -1;
  store_->GetLargestChangeId([&](Status, int64_t value) { change_id = value; });
  EXPECT_EQ(change_id, 0);
  EXPECT_EQ(store_->GetCacheType(store_->main_database()), CachedCorpusType::FENCE_ONLY);

  options.preserved_stable_ids.clear();
  // This also removes the team torvy root and item 12, which survived the first reset.
  options.delete_all_items = true;
  ASSERT_EQ(records().Reset(options), Status::SUCCESS);
  EXPECT_TRUE(Rows("SELECT * FROM items").empty());
}

TEST_F(SqliteStoreRecordsTest, ResetEndsWhenTheTeamTorvysCannotBeListed) {
  std::shared_ptr<CapturingLogSink> sink = CapturingLogSink::Install();
  // A team torvy root whose stored record does not parse.
  RawDb(dir_.File("db")).Exec(
      "INSERT INTO items (stable_id, id, proto, trashed, starred, is_owner, mime_type, "
      "is_folder, title, explicitly_trashed, hidden, quota_bytes, torvy_space, "
      "app_data_folder_space, glimra_space, android_backup_space, is_tombstone, "
      "machine_root_folder, arbitrary_sync_folder, subscribed, team_torvy_stable_id) VALUES "
      "(900, 'tt', x'ff', 0, 0, 0, '', 1, 't', 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 900)");
  // The error from listing the team torvys is returned from Reset rather than swallowed.
  EXPECT_EQ(records().Reset(ResetOptions()), Status::PROTO_DESERIALZIATION_ERROR);
  // The team torvy part of the reset names its own step in the line.
  EXPECT_TRUE(sink->Contains(":ResetAllTeamTorvys Error getting TTs: <DebugString unimplemented>"))
      << "log lines: " << ::testing::PrintToString(sink->Messages());
}

class SqliteStoreRecordsFsTest : public ItemStoreFixture {
 protected:
  // Opens the store with 4 in place of the default argument used by the other fixture.
  void SetUp() override { OpenStore(4); }
};

TEST_F(SqliteStoreRecordsFsTest, ResetRemovesFolderQueriedMarks) {
  RawDb(dir_.File("db")).Exec("INSERT INTO item_properties VALUES (5, 'folder_queried', 1, 1)");
  // Shares the stable id of the first row, so the reset must select by key and not by item.
  RawDb(dir_.File("db")).Exec("INSERT INTO item_properties VALUES (5, 'other', 1, 1)");
  ASSERT_EQ(SqliteStoreRecords(context_).Reset(ResetOptions()), Status::SUCCESS);
  EXPECT_EQ(RawDb(dir_.File("db")).Rows("SELECT key FROM item_properties"),
            std::vector<std::string>{"other"});
}

}  // namespace
}  // namespace vasko
