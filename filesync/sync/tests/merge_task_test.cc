// The merge task's local item map over the real SQLite store: items stored with their
// stored local-only properties, TeamTorvy roots left alone, empty entries deleted, and
// per-item refusals skipped while store failures end the step.
#include "filesync/sync/client/sync/merge_task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "filesync/sync/testing/commit_flow_fixture.h"

namespace vasko {
namespace {

using torvy::ds::Item;

class LocalItemMapTest : public commit_flow_fixture::CommitFlowFixture {
 protected:
  Status Process(LocalItemMap* map) {
    Status status = Status::UNKNOWN_STATUS;
    RunTask([&](ExecutionContext* context) {
      TaskContext task(sync_.get());
      ItemChangeBatch batch(0, nullptr, false);
      ASSERT_EQ(task.BeginTransaction(&batch, context), Status::SUCCESS);
      status = ProcessLocalItemMap(map, sync_.get(), &hooks_, context);
      task.FinishTransaction(status, context);
    });
    return status;
  }
  bool Exists(int64_t stable_id) {
    Item item;
    return sqlite_->GetItemByStableId(stable_id, &item) == Status::SUCCESS && !item.is_tombstone();
  }
  std::unique_ptr<Item> Retitled(int64_t stable_id, const std::string& title) {
    auto item = std::make_unique<Item>(Stored(stable_id));
    item->set_title(title);
    item->clear_property();
    return item;
  }
};

TEST_F(LocalItemMapTest, EmptyMapSucceeds) {
  LocalItemMap map;
  EXPECT_EQ(Process(&map), Status::SUCCESS);
}

TEST_F(LocalItemMapTest, StoresItemsLeavesRootsAndDeletesEmptyEntries) {
  LocalItemMap map;
  map[61] = Retitled(61, "stored title");
  // A TeamTorvy root: left to the TeamTorvy root merge.
  auto root = Retitled(63, "root title");
  root->set_team_torvy_stable_id(63);
  map[63] = std::move(root);
  map[62] = nullptr;
  EXPECT_EQ(Process(&map), Status::SUCCESS);
  EXPECT_EQ(Stored(61).title(), "stored title");
  // The stored local-only properties (its local title) joined the item.
  EXPECT_FALSE(Stored(61).property().empty());
  EXPECT_EQ(Stored(63).title(), "undeletable");
  EXPECT_FALSE(Exists(62));
}

TEST_F(LocalItemMapTest, ItemNamingItselfItsTeamTorvyIsStoredWhenTheStableIdsDiffer) {
  LocalItemMap map;
  auto item = Retitled(61, "stored title");
  item->set_team_torvy_id(item->id());
  item->set_team_torvy_stable_id(999);
  map[61] = std::move(item);
  EXPECT_EQ(Process(&map), Status::SUCCESS);
  EXPECT_EQ(Stored(61).title(), "stored title");
}

TEST_F(LocalItemMapTest, PerItemRefusalIsSkippedAndTheRestLands) {
  for (Status refusal : {Status::FILE_EXISTS, Status::INVALID_LOCAL_TITLE,
                         Status::ITEM_WITHOUT_LOCAL_TITLE_ERROR}) {
    SCOPED_TRACE(vasko::Status_Name(refusal));
    LocalItemMap map;
    map[61] = Retitled(61, std::string("first ") + vasko::Status_Name(refusal));
    map[62] = nullptr;
    counting_->FailNext("PersistItem", refusal);
    auto log = CapturingLogSink::Install();
    EXPECT_EQ(Process(&map), Status::SUCCESS);
    // The store view already skips an item without local title on its own.
    if (refusal != Status::ITEM_WITHOUT_LOCAL_TITLE_ERROR) {
      EXPECT_TRUE(log->Contains("Skipping local item 61 that the store refused"));
    }
    EXPECT_NE(Stored(61).title(), std::string("first ") + vasko::Status_Name(refusal));
    EXPECT_FALSE(Exists(62));
  }
}

TEST_F(LocalItemMapTest, StoreFailureEndsTheStepAndDeletesNothing) {
  LocalItemMap map;
  map[61] = Retitled(61, "stored title");
  map[62] = nullptr;
  counting_->FailNext("PersistItem", Status::FILE_IO_ERROR);
  EXPECT_NE(Process(&map), Status::SUCCESS);
  EXPECT_EQ(Stored(61).title(), "file");
  EXPECT_TRUE(Exists(62));
}

}  // namespace
}  // namespace vasko
