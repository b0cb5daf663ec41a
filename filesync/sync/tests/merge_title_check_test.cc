// The local titles a large merge gives in the file-system schema group: the merge lets the
// store preload its title cache, and a preloaded title counts as taken only when the
// store's check, which ignores the item itself and trashed or tombstoned siblings, says so.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/sync/client/sync/merge_task.h"
#include "filesync/sync/testing/numbering_title_platform.h"
#include "filesync/sync/testing/sync_store_fixture.h"

namespace vasko {
namespace {

using torvy::ds::Item;
using torvy::ds::ItemChange;

class MergeTitleCheckTest : public testing::SyncStoreFixture {
 protected:
  // More changes than the batch size from which a preload of titles would be made.
  static constexpr int kChanges = 1100;

  void SetUp() override { ASSERT_TRUE(Open(testing::kFs, &platform_)); }

  Item Trashed(int64_t stable_id, const std::string& title) {
    Item item = MakeItem(stable_id, title, {root_stable_id_});
    item.set_trashed(true);
    item.set_version(1);
    return item;
  }
  static std::unique_ptr<ItemChange> ChangeOf(Item item) {
    item.set_version(2);
    item.clear_stable_id();
    item.clear_property();
    auto change = std::make_unique<ItemChange>();
    change->set_item_id(item.id());
    *change->mutable_item() = std::move(item);
    return change;
  }
  Status Merge(CloudFetchResult result) {
    TaskEnvironment environment;
    environment.sync_store = sync_.get();
    environment.context_pool = &pool_;
    environment.executor = &executor_;
    MergeTaskImpl task(TaskKey("MergeTask"), TaskKey("PushTask"), environment, nullptr,
                       std::move(result));
    Status status = Status::UNKNOWN_STATUS;
    task.Run([&status](CloudResult merged) { status = merged.status; });
    executor_.RunUntilIdle();
    return status;
  }
  std::string LocalTitleOf(int64_t stable_id) { return GetLocalTitle(Stored(stable_id)); }

  testing_support::NumberingTitlePlatform platform_;
};

TEST_F(MergeTitleCheckTest, LargeMergeIgnoresTheItemItselfAndTrashedSiblings) {
  PersistItemsOptions persist;
  persist.assign_local_titles = true;
  ASSERT_EQ(Persist({Trashed(50, "restored"), Trashed(51, "held by trash")}, persist).status,
            Status::SUCCESS);
  ASSERT_EQ(LocalTitleOf(50), "restored");
  ASSERT_EQ(LocalTitleOf(51), "held by trash");

  CloudFetchResult result;
  Item restored = Stored(50);
  restored.set_trashed(false);  // untrashed: its title is tested again
  result.changes.push_back(ChangeOf(restored));
  result.changes.push_back(ChangeOf(MakeItem(52, "held by trash", {root_stable_id_})));
  for (int i = 0; i < kChanges; ++i) {
    result.changes.push_back(
        ChangeOf(MakeItem(1000 + i, "t" + std::to_string(i), {root_stable_id_})));
  }
  result.main_largest_change_id = 10;
  ASSERT_TRUE(sync_->preload_inhibited());
  const int preloads = counting_->calls("GetAllLocalTitlesByParent");
  ASSERT_EQ(Merge(std::move(result)), Status::SUCCESS);
  EXPECT_GT(counting_->calls("GetAllLocalTitlesByParent"), preloads);
  EXPECT_TRUE(sync_->preload_inhibited()) << "set again after the merge";

  EXPECT_FALSE(Stored(50).trashed());
  EXPECT_EQ(LocalTitleOf(50), "restored");
  int64_t newcomer = 0;
  ASSERT_EQ(sqlite_->GetStableId("cloud-52", &newcomer), Status::SUCCESS);
  EXPECT_EQ(LocalTitleOf(newcomer), "held by trash");
  EXPECT_EQ(LocalTitleOf(51), "held by trash");
}

}  // namespace
}  // namespace vasko
