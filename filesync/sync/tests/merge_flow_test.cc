// The merge flow over the real SQLite store and queue: cloud deletions against queued
// operations, cloud versions merged with queued creates, updates (the rebase chain),
// removals and content updates, optimistic creates moving their children, and the
// refusals of the flow.
#include "filesync/sync/client/sync/merge_flow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "filesync/sync/testing/commit_flow_fixture.h"

namespace vasko {
namespace {

using commit_flow_fixture::kEntry;
using testing_support::QueueItem;
using torvy::ds::Item;
using torvy::ds::ItemChange;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A case queues operations or persists items, passes one cloud change through Merge, then checks
// the stored item, the operations left in queue_ and the notices in changes_. The store and the
// queue must agree after the flow, so several cases read both.
class MergeFlowTest : public commit_flow_fixture::CommitFlowFixture {
 protected:
  // Runs the flow for `change` in one committed transaction; the notifications are kept.
  Status Merge(const ItemChange& change) {
    // An ASSERT inside the lambda leaves only the lambda. If the transaction does not begin, this
    // value is what Merge returns, so a caller expecting SUCCESS or a refusal still fails.
    Status status = Status::UNKNOWN_STATUS;
    // Without this, a case that merges twice would see the notices of both merges.
    changes_.clear();
    RunTask([&](ExecutionContext* context) {
      TaskContext task(sync_.get());
      ItemChangeBatch batch(0, nullptr, false);
      ASSERT_EQ(task.BeginTransaction(&batch, context), Status::SUCCESS);
      // The flow takes ownership of a copy, so the caller's change stays as it was and can be used
      // again.
      status = RunMergeFlow(std::make_unique<ItemChange>(change), &queue_, &batch, sync_.get(),
                            &hooks_, context);
      // The batch ends with the lambda, so its changes are copied out, in the order the flow added
      // them.
      for (const auto& added : batch.changes()) changes_.push_back(*added);
      task.FinishTransaction(status, context);
    });
    return status;
  }
  // The cloud's version of stored item `stable_id`, retitled.
  ItemChange CloudVersion(int64_t stable_id, const std::string& title,
                          const std::vector<int64_t>& parents = {60}) {
    ItemChange change;
    change.set_stable_id(stable_id);
    // This id has to match the id inside the item, because a mismatch would make the change read
    // as an optimistic create.
    change.set_item_id("cloud-" + std::to_string(stable_id));
    *change.mutable_item() = WithLocalTitle(MakeItem(stable_id, title, parents));
    return change;
  }
  // A deletion carries ids and the flag but no item, so the flow gets no title or parents from it.
  static ItemChange CloudDeletion(int64_t stable_id) {
    ItemChange change;
    change.set_stable_id(stable_id);
    change.set_item_id("cloud-" + std::to_string(stable_id));
    change.set_deleted(true);
    return change;
  }
  // Plain ints are returned rather than queue iterators, so the result can be held across a merge
  // that rewrites the queue. An empty vector means that no operation is queued for the item.
  std::vector<int> QueuedTypes(int64_t stable_id) {
    std::vector<int> types;
    for (auto position : queue_.FindByStableId(stable_id)) {
      types.push_back(static_cast<int>(GetOperationType(*position)));
    }
    return types;
  }

  std::vector<ItemChange> changes_;
};

// A change is optimistic when it carries an item and names it by another id: "local-1" against
// "cloud-1" is, "cloud-1" against "cloud-1" is not. With an empty item id the team torvy ids
// decide, which is why "cloud-9" on both sides gives false although the change's item id is empty.
// With both ids of the change empty, an item that has an id still counts.
TEST(OptimisticCreateChangeTest, NamesTheItemByAnotherId) {
  struct Case {
    const char* name;
    const char* change_item_id;
    const char* change_team_torvy_id;
    const char* item_id;
    const char* item_team_torvy_id;
    bool has_item;
    bool optimistic;
  };
  const Case cases[] = {
      {"same id", "cloud-1", "", "cloud-1", "", true, false},
      {"local id, cloud item", "local-1", "", "cloud-1", "", true, true},
      {"no item", "local-1", "", "", "", false, false},
      {"team torvy by its local id", "", "local-9", "cloud-9", "cloud-9", true, true},
      {"team torvy by its own id", "", "cloud-9", "cloud-9", "cloud-9", true, false},
      {"no ids, item with id", "", "", "cloud-1", "", true, true},
      {"no ids, item without id", "", "", "", "", true, false},
  };
  for (const Case& test : cases) {
    ItemChange change;
    change.set_item_id(test.change_item_id);
    change.set_team_torvy_id(test.change_team_torvy_id);
    // Calling mutable_item() creates the item even when only empty strings are set, so the row
    // without an item must not reach it.
    if (test.has_item) {
      change.mutable_item()->set_id(test.item_id);
      change.mutable_item()->set_team_torvy_id(test.item_team_torvy_id);
    }
    EXPECT_EQ(IsOptimisticCreateChange(change), test.optimistic) << test.name;
  }
}

TEST_F(MergeFlowTest, NonPositiveStableIdIsRefusedAndTouchesNothing) {
  for (int64_t stable_id : {0, -1}) {
    // Only the change's own stable id is made invalid below. The change still names "cloud-61", so
    // an unchanged title shows that the flow does not find the item by another route.
    ItemChange change = CloudVersion(61, "cloud title");
    change.set_stable_id(stable_id);
    EXPECT_EQ(Merge(change), Status::INVALID_STABLE_ID);
  }
  EXPECT_EQ(Stored(61).title(), "file");
  // One report for each refused id, 0 and -1.
  EXPECT_EQ(hooks_.assertion_sites.size(), 2u);
}

TEST_F(MergeFlowTest, DeletionOfAnItemNotInTheMirrorIsNothing) {
  // An unrelated queued rename, there to show that deleting the unknown item 999 drops nothing
  // else.
  Queue(testing_support::RenameOp(61, {60}, "file", "renamed"));
  EXPECT_EQ(Merge(CloudDeletion(999)), Status::SUCCESS);
  EXPECT_EQ(queue_.size(), 1);
}

TEST_F(MergeFlowTest, CloudDeletionBeatsAQueuedUpdateButKeepsTheContentUpdate) {
  Queue(testing_support::RenameOp(62, {60}, "with entry", "renamed"));
  Queue(testing_support::UploadOp(62, kEntry, {60}));
  // Both operations must be queued separately, or finding a lone content update afterwards would
  // not show that the rename was dropped.
  ASSERT_EQ(QueuedTypes(62).size(), 2u);
  auto log = CapturingLogSink::Install();
  EXPECT_EQ(Merge(CloudDeletion(62)), Status::SUCCESS);
  EXPECT_THAT(QueuedTypes(62), ElementsAre(static_cast<int>(OpType::CONTENT_UPDATE)));
  EXPECT_TRUE(log->Contains("Cloud delete passed to MergeFlow while a content upload"));
  Item stored;
  const Status read = sqlite_->GetItemByStableId(62, &stored);
  // Either outcome counts as deleted: the row is gone, or it remains as a tombstone. The item is
  // looked at only when the read succeeded.
  EXPECT_TRUE(read != Status::SUCCESS || stored.is_tombstone()) << vasko::Status_Name(read);
}

TEST_F(MergeFlowTest, NoQueuedOperationStoresTheCloudVersion) {
  EXPECT_EQ(Merge(CloudVersion(61, "cloud title")), Status::SUCCESS);
  EXPECT_EQ(Stored(61).title(), "cloud title");
  ASSERT_EQ(changes_.size(), 1u);
  EXPECT_EQ(changes_[0].stable_id(), 61);
  EXPECT_EQ(changes_[0].item_id(), "cloud-61");
  EXPECT_EQ(changes_[0].item().title(), "cloud title");
}

// The store answering that the item was deleted meanwhile ends the merge of that change
// as done, with no notice of a change.
TEST_F(MergeFlowTest, APersistAnsweringDeletedResourceSucceedsWithoutANotice) {
  // Persist calls may have been counted before this point, so the check is on the difference.
  // Exactly one more call also shows that the flow does not retry.
  const int persists_before = counting_->calls("PersistItem");
  counting_->FailNext("PersistItem", Status::DELETED_RESOURCE);
  EXPECT_EQ(Merge(CloudVersion(61, "cloud title")), Status::SUCCESS);
  EXPECT_EQ(counting_->calls("PersistItem"), persists_before + 1);
  EXPECT_THAT(changes_, IsEmpty());
}

// An upload does not compete with the cloud's title, so the cloud version is stored and the upload
// stays queued.
TEST_F(MergeFlowTest, OnlyContentUpdatesLetTheCloudVersionThrough) {
  Queue(testing_support::UploadOp(62, kEntry, {60}));
  EXPECT_EQ(Merge(CloudVersion(62, "cloud title")), Status::SUCCESS);
  EXPECT_EQ(Stored(62).title(), "cloud title");
  EXPECT_THAT(QueuedTypes(62), ElementsAre(static_cast<int>(OpType::CONTENT_UPDATE)));
}

TEST_F(MergeFlowTest, QueuedUpdateIsRebasedOnTheCloudVersion) {
  // The user renamed the file; the cloud moved it meanwhile.
  Queue(testing_support::RenameOp(61, {60}, "file", "renamed"));
  ASSERT_EQ(Persist({MakeItem(64, "other folder", {root_stable_id_}, true)}, {true}).status,
            Status::SUCCESS);
  ItemChange moved = CloudVersion(61, "file", {64});
  // Each side changed a different field: the title went from "file" to "renamed" here, the parent
  // from 60 to 64 in the cloud. The merged item keeps both changes.
  EXPECT_EQ(Merge(moved), Status::SUCCESS);
  const Item stored = Stored(61);
  EXPECT_EQ(stored.title(), "renamed");
  EXPECT_THAT(std::vector<int64_t>(stored.parent_stable_id().begin(),
                                   stored.parent_stable_id().end()),
              ElementsAre(64));
  const auto updates = queue_.FindByStableId(61);
  ASSERT_FALSE(updates.empty());
  const Operation& update = *updates[0];
  // The operation is rewritten as well: its initial item becomes the cloud version, and its final
  // item is that version with the rename applied.
  EXPECT_EQ(update.initial_item().title(), "file");
  EXPECT_EQ(update.initial_item().parent_stable_id(0), 64);
  EXPECT_EQ(update.final_item().title(), "renamed");
  // The queue keeps no cloud ids.
  EXPECT_TRUE(update.final_item().id().empty());
}

TEST_F(MergeFlowTest, TwoQueuedUpdatesFormAChain) {
  // Appended as two operations (the commit path would fold them into one).
  ASSERT_EQ(queue_.ApplyDelta(queue_.end(), testing_support::RenameOp(61, {60}, "file", "first")),
            Status::SUCCESS);
  // The second update starts from the title the first one leaves, so starring is its only change.
  Item starred = QueueItem(61, {60}, "first");
  Item after = starred;
  after.set_starred(true);
  ASSERT_EQ(queue_.ApplyDelta(queue_.end(), testing_support::UpdateOp(starred, after)),
            Status::SUCCESS);
  ASSERT_EQ(queue_.FindByStableId(61).size(), 2u);
  EXPECT_EQ(Merge(CloudVersion(61, "cloud title")), Status::SUCCESS);
  const std::vector<OperationQueue::Iterator> rewritten = queue_.FindByStableId(61);
  ASSERT_EQ(rewritten.size(), 2u);
  EXPECT_EQ(rewritten[0]->initial_item().title(), "cloud title");
  // Only the first update starts from the cloud's title. It still ends at "first", and the second
  // update starts from that result, so the rename is not undone.
  EXPECT_EQ(rewritten[1]->initial_item().title(), "first");
  EXPECT_EQ(Stored(61).title(), "first");
  EXPECT_TRUE(Stored(61).starred());
}

TEST_F(MergeFlowTest, QueuedRemovalKeepsTheCloudVersionOut) {
  Queue(testing_support::DeleteOp(63, {60}));
  ASSERT_EQ(QueuedTypes(63).size(), 1u);
  EXPECT_EQ(Merge(CloudVersion(63, "cloud title")), Status::SUCCESS);
  EXPECT_THAT(changes_, IsEmpty());
  // The waiting removal still has its initial item brought up to the cloud version, though no
  // change is announced.
  EXPECT_EQ(queue_.FindByStableId(63)[0]->initial_item().title(), "cloud title");
}

TEST_F(MergeFlowTest, QueuedCreateTakesTheCloudVersion) {
  Queue(testing_support::CreateOp(61, {60}));
  ItemChange change = CloudVersion(61, "cloud title");
  EXPECT_EQ(Merge(change), Status::SUCCESS);
  // Unlike a queued update, a create is not rebased: its final item takes the cloud's title.
  EXPECT_EQ(queue_.FindByStableId(61)[0]->final_item().title(), "cloud title");
  EXPECT_EQ(Stored(61).title(), "cloud title");
}

TEST_F(MergeFlowTest, OptimisticCreateMovesItsChildrenToTheCloudId) {
  // A folder created on the device, with a child, now known to the cloud as "cloud-new".
  Item folder = MakeItem(70, "new folder", {60}, true);
  folder.set_id("local-70");
  Item child = MakeItem(71, "child", {});
  // The child names its parent twice, by id and by stable id. The id has to be rewritten once the
  // cloud id is known, while stable id 70 stays the same.
  child.add_parent("local-70");
  child.add_parent_stable_id(70);
  ASSERT_EQ(Persist({folder, child}, {true}).status, Status::SUCCESS);
  ItemChange change;
  change.set_stable_id(70);
  change.set_item_id("local-70");
  *change.mutable_item() = WithLocalTitle(MakeItem(70, "new folder", {60}, true));
  // The change says "local-70" and its item says "cloud-new"; this mismatch marks the change as an
  // optimistic create.
  change.mutable_item()->set_id("cloud-new");
  EXPECT_EQ(Merge(change), Status::SUCCESS);
  EXPECT_EQ(Stored(70).id(), "cloud-new");
  EXPECT_EQ(Stored(71).parent(0), "cloud-new");
  // This guards the indexed reads below: the folder's notice comes first, then the moved child's.
  ASSERT_GE(changes_.size(), 2u);
  // The item's notification names it by the id the device gave it.
  EXPECT_EQ(changes_[0].stable_id(), 70);
  EXPECT_EQ(changes_[0].item_id(), "local-70");
  EXPECT_EQ(changes_[0].item().id(), "cloud-new");
  EXPECT_EQ(changes_[1].stable_id(), 71);
}

TEST_F(MergeFlowTest, ChangeWithoutAnItemIsReported) {
  ItemChange change;
  change.set_stable_id(61);
  change.set_item_id("cloud-61");
  auto log = CapturingLogSink::Install();
  // The change is neither a deletion nor carries an item. The status is ignored because only the
  // reports are checked.
  Merge(change);
  EXPECT_TRUE(log->Contains("Assertion failed: (cloud_change->has_item())"));
  // The second report shows that the flow carries on after the first failed assertion, with an
  // item that has no stable id.
  EXPECT_TRUE(log->Contains("Assertion failed: (cloud_item.has_stable_id())"));
}

}  // namespace
}  // namespace vasko
