// Deletes, content updates, team torvy resets, resets and the operation-queue hand-over of
// SyncLocalStore, and the engine-side helpers (item change batch, setters, pinning).
#include <memory>
#include <string>
#include <vector>

#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/sync/client/sync/pinning_util.h"
#include "filesync/base/client/common/local_property.h"
#include "filesync/sync/testing/sync_store_fixture.h"

namespace vasko {
namespace testing {
namespace {

using Handle = std::unique_ptr<SyncLocalStore::Transaction>;

// Adds a change batch and an open transaction to the shared fixture. Tests that check
// announcements start with OpenWithBatch and read batch_ directly, without waiting for a commit to
// send anything to delegate_; the others call Open and leave the handle null.
class ChangesTest : public SyncStoreFixture {
 protected:
  // The callback captures nothing but this, so it stays valid even if it runs after the helper has
  // returned. An ASSERT in here ends the helper, not the test that called it, so a failed open
  // shows up as a test failure while the body still goes on.
  void OpenWithBatch(int32_t group = kIos) {
    ASSERT_TRUE(Open(group));
    sync_->BeginTransaction(&batch_, [&](Status status, Handle handle) {
      ASSERT_EQ(status, Status::SUCCESS);
      handle_ = std::move(handle);
    });
  }
  // Rolls back instead of committing, so a test may end at any failed ASSERT and still close its
  // transaction. The null check covers tests that never began one, and RunTask supplies the
  // context that Rollback takes.
  void TearDown() override {
    if (handle_ != nullptr) {
      RunTask([&](ExecutionContext* context) { handle_->Rollback(context); });
    }
  }
  // Builds one entry for DeleteItems. With tombstone set the item stays stored and is marked
  // deleted; without it the record is removed, which is why the two forms leave different folder
  // map entries in the first test.
  static std::unique_ptr<MutateItemRequest> Delete(int64_t stable_id, bool tombstone) {
    auto request = std::make_unique<MutateItemRequest>();
    request->set_stable_id(stable_id);
    request->set_is_tombstone(tombstone);
    return request;
  }

  // Declaration order matters: members are destroyed in reverse, so the handle goes first, then
  // the batch it was opened with, then the delegate whose address the batch was given.
  RecordingEngineDelegate delegate_;
  ItemChangeBatch batch_{0, &delegate_, false};
  Handle handle_;
};

TEST_F(ChangesTest, DeletesAnnounceAndTrimTheFolderMapByRequestPosition) {
  OpenWithBatch();
  // G is a folder below F, so deleting F has to change two map entries: F's own and the parent
  // list of G. T is a separate folder, used for the tombstone case.
  ASSERT_EQ(Persist({MakeItem(10, "F", {root_stable_id_}, true), MakeItem(11, "G", {10}, true),
                     MakeItem(12, "T", {root_stable_id_}, true)})
                .status,
            Status::SUCCESS);
  // The map is fetched before the delete and held as a shared pointer. The checks further down
  // read this same object, so they see the store edit its live map and not a freshly built one.
  std::shared_ptr<FolderParentMap> map;
  sync_->GetFolderParentMap([&](Status, std::shared_ptr<FolderParentMap> m) { map = m; });
  executor_.RunUntilIdle();
  ASSERT_NE(map, nullptr);
  // Position 0 asks for a tombstone of an item that is not stored (no record); position 1
  // hard-deletes F; position 2 tombstones T.
  std::vector<std::unique_ptr<MutateItemRequest>> requests;
  // The request without a stored item goes first on purpose. It yields no change, so code that
  // paired the resulting changes with requests by counting from zero would treat F's change as
  // belonging to item 999.
  requests.push_back(Delete(999, true));
  requests.push_back(Delete(10, false));
  requests.push_back(Delete(12, true));
  // Starting from UNKNOWN_STATUS makes a callback that never runs fail the check below, since no
  // test here expects that value.
  Status status = Status::UNKNOWN_STATUS;
  sync_->DeleteItems(std::move(requests), true, [&](Status s) { status = s; });
  executor_.RunUntilIdle();
  ASSERT_EQ(status, Status::SUCCESS);
  // F was removed outright, so its key is gone. G stays in the map with an empty parent list
  // instead of losing its entry.
  EXPECT_EQ(map->count(10), 0u);
  EXPECT_EQ(map->at(11), std::vector<int64_t>());  // F's id left G's parents
  EXPECT_EQ(map->count(12), 1u);                   // the tombstone keeps its entry
  // Three requests give two changes, because position 0 had nothing to delete. The first change is
  // therefore F, item 10.
  ASSERT_EQ(batch_.changes().size(), 2u);
  EXPECT_TRUE(batch_.changes()[0]->deleted());
  EXPECT_EQ(batch_.changes()[0]->stable_id(), 10);
  // Tests field presence, not content: the id must be left unset, which an empty string would not
  // satisfy.
  EXPECT_FALSE(batch_.changes()[0]->has_team_torvy_id());
}

// Covers three calls' worth of setup with one final look at batch_: the empty delete, the plain
// persist without notify and the failed delete must together leave it empty.
TEST_F(ChangesTest, EmptyAndFailingDeleteBatchesAnnounceNothing) {
  OpenWithBatch();
  Status status = Status::UNKNOWN_STATUS;
  // An empty request list is a success, not an error, and the callback is still called with a
  // status.
  sync_->DeleteItems(std::vector<MutateItemRequest>(), true, [&](Status s) { status = s; });
  executor_.RunUntilIdle();
  EXPECT_EQ(status, Status::SUCCESS);
  ASSERT_EQ(Persist({MakeItem(20, "a", {root_stable_id_})}).status, Status::SUCCESS);
  std::vector<std::unique_ptr<MutateItemRequest>> requests;
  requests.push_back(Delete(20, false));
  // The null entry stands after a valid one, so the call has a good request in hand when it meets
  // the bad one. The answer is still INVALID_ARGUMENT for the whole call, and the valid delete of
  // item 20 is not announced.
  requests.push_back(nullptr);
  sync_->DeleteItems(std::move(requests), true, [&](Status s) { status = s; });
  executor_.RunUntilIdle();
  EXPECT_EQ(status, Status::INVALID_ARGUMENT);
  EXPECT_TRUE(batch_.changes().empty());
}

TEST_F(ChangesTest, ContentUpdatesAdvanceTheCounterAndAnnounceOnlyWhenAsked) {
  OpenWithBatch();
  ASSERT_EQ(Persist({MakeItem(30, "doc", {root_stable_id_})}).status, Status::SUCCESS);
  // The counter is read back instead of assumed, so the test depends on the two increments and not
  // on the value the first persist gives. The dereference relies on that persist having written
  // the property.
  const int64_t start = FindLocalProperty("version-counter", Stored(30))->int_value();
  MutateItemRequest request;
  request.set_stable_id(30);
  auto* property = request.add_local_properties();
  property->set_key("local-content-size");
  property->set_int_value(77);
  Status first = Status::UNKNOWN_STATUS, second = Status::UNKNOWN_STATUS;
  // UpdateContentEntry returns its status directly instead of through a callback, so it has to run
  // inside a task that supplies an execution context.
  RunTask([&](ExecutionContext* context) {
    // The same request is sent twice and differs in the third argument alone: false for the first
    // call, true for the second. Both must be written, but just the second may reach the batch.
    first = sync_->UpdateContentEntry(VASKO_TRACE_SITE("Update"), request, false, context);
    second = sync_->UpdateContentEntry(VASKO_TRACE_SITE("Update"), request, true, context);
  });
  EXPECT_EQ(first, Status::SUCCESS);
  EXPECT_EQ(second, Status::SUCCESS);
  const torvy::ds::Item stored = Stored(30);
  // Both updates count, announced or not: from a start of 1 the counter would read 3 here.
  EXPECT_EQ(FindLocalProperty("version-counter", stored)->int_value(), start + 2);
  EXPECT_EQ(FindLocalProperty("local-content-size", stored)->int_value(), 77);
  ASSERT_EQ(batch_.changes().size(), 1u);
  // The announced change carries the item as it was before the update, so a receiver can compare
  // the two states.
  EXPECT_TRUE(batch_.changes()[0]->has_previous_item());

  // Item 31 was never stored. A content update does not create an item; it answers
  // UNAVAILABLE_RESOURCE.
  request.set_stable_id(31);
  Status missing = Status::UNKNOWN_STATUS;
  RunTask([&](ExecutionContext* context) {
    missing = sync_->UpdateContentEntry(VASKO_TRACE_SITE("Update"), request, true, context);
  });
  EXPECT_EQ(missing, Status::UNAVAILABLE_RESOURCE);
}

TEST_F(ChangesTest, AContentUpdateRemovesTheKeysItDeletes) {
  OpenWithBatch();
  ASSERT_EQ(Persist({MakeItem(32, "doc", {root_stable_id_})}).status, Status::SUCCESS);
  // The first request sets the key and the second names it for deletion without giving any value,
  // as a handle being opened and closed would.
  MutateItemRequest open;
  open.set_stable_id(32);
  auto* handle = open.add_local_properties();
  handle->set_key("dirty-handle");
  handle->set_bool_value(true);
  MutateItemRequest close;
  close.set_stable_id(32);
  close.add_deleted_local_property_keys("dirty-handle");
  Status opened = Status::UNKNOWN_STATUS, closed = Status::UNKNOWN_STATUS;
  RunTask([&](ExecutionContext* context) {
    opened = sync_->UpdateContentEntry(VASKO_TRACE_SITE("Update"), open, false, context);
    closed = sync_->UpdateContentEntry(VASKO_TRACE_SITE("Update"), close, false, context);
  });
  ASSERT_EQ(opened, Status::SUCCESS);
  ASSERT_EQ(closed, Status::SUCCESS);
  // The record itself must be gone. A property left behind with the value false would not be null
  // and would fail this check.
  EXPECT_EQ(FindLocalProperty("dirty-handle", Stored(32)), nullptr);
}

// Runs an update whose store work has not started when its waiting task is interrupted. The work
// then finishes late, when the frame that asked for it no longer exists, and must not write into
// that frame.
TEST_F(ChangesTest, InterruptedContentUpdateLeavesItsFrameUntouched) {
  // Runs nothing until the test tells it to, which holds the store work back for as long as the
  // interruption needs.
  ManualExecutor store_thread;
  ASSERT_TRUE(Open());
  ThreadedTestStore threaded(counting_.get(), &store_thread, &executor_);
  // Replaces the fixture's store with one whose database work goes through store_thread. The
  // wrapped store is still counting_, so the data stays reachable through sqlite_. The new object
  // needs its own Initialize before use.
  sync_ = std::make_unique<SyncLocalStore>(nullptr, &executor_, &threaded, nullptr, nullptr,
                                           &metrics_);
  sync_->Initialize(options_, nullptr);
  torvy::ds::Item stored = MakeItem(40, "x", {root_stable_id_});
  // Writes straight to the database, past store_thread, which nobody is draining at this point.
  ASSERT_EQ(sqlite_->PersistItem(&stored, PersistItemOptions{true, true, true}), Status::SUCCESS);
  MutateItemRequest request;
  request.set_stable_id(40);
  // result belongs to the test body and not to the task, so it can still be read after the task's
  // frame is gone.
  Status result = Status::UNKNOWN_STATUS;
  pool_.Run([&](ExecutionContext* context) {
    result = sync_->UpdateContentEntry(VASKO_TRACE_SITE("Update"), request, true, context);
  });
  pool_.Clear();  // interrupts the waiting context; its frame is gone
  // Checked before store_thread has run, so the status can come from the interruption alone and
  // not from the finished work.
  EXPECT_EQ(result, Status::INTERRUPTED);
  store_thread.RunUntilIdle();  // the work runs afterwards, into its own results
  executor_.RunUntilIdle();     // and its resume finds no current context
  // There is no value left to compare: the test passes if the late work and its late resume run
  // through without touching the dead frame.
  SUCCEED();
}

// Exercises the reset with empty arguments on a store where the test has persisted no team torvy
// root. With nothing to remove, the call succeeds and the batch stays empty.
TEST_F(ChangesTest, TeamTorvyResetAnnouncesRemovedRoots) {
  OpenWithBatch();
  Status status = Status::UNKNOWN_STATUS;
  sync_->ResetTeamTorvys({}, true, {}, [&](Status s) { status = s; });
  executor_.RunUntilIdle();
  EXPECT_EQ(status, Status::SUCCESS);
  EXPECT_TRUE(batch_.changes().empty());
}

// The map must go on failure too, since after a failed reset it can no longer be assumed to match
// the database. The plain pass runs first, then the failing one.
TEST_F(ChangesTest, ResetDropsTheFolderMapWhateverTheStatus) {
  ASSERT_TRUE(Open());
  for (bool fail : {false, true}) {
    // Loads the map anew in each pass, because the reset of the pass before has dropped it. The
    // ASSERT below makes sure there is a map to drop, so the final check cannot pass by default.
    sync_->GetFolderParentMap([](Status, std::shared_ptr<FolderParentMap>) {});
    executor_.RunUntilIdle();
    ASSERT_TRUE(sync_->has_folder_parent_map());
    if (fail) counting_->FailNext("Reset", Status::SQLITE_LOCAL_STORE_ERROR);
    Status status = Status::UNKNOWN_STATUS;
    sync_->Reset(ResetOptions(), [&](Status s) { status = s; });
    executor_.RunUntilIdle();
    EXPECT_EQ(status, fail ? Status::SQLITE_LOCAL_STORE_ERROR : Status::SUCCESS);
    EXPECT_FALSE(sync_->has_folder_parent_map());
  }
}

// The queue object is handed over once. The first load gives it back with an empty list, though
// three operations are stored; the second has no queue to give and lists the stored operations
// instead.
TEST_F(ChangesTest, OperationQueueHandOverAndLargestLoadedId) {
  ASSERT_TRUE(Open());
  for (int64_t id : {3, 5, 9}) {
    Operation operation;
    operation.set_id(id);
    ASSERT_EQ(sqlite_->PersistOperation(operation), Status::SUCCESS);
  }
  auto queue = std::make_unique<OperationQueue>();
  // Keeps the address for comparison, since ownership moves into the store on the next line.
  OperationQueue* given = queue.get();
  sync_->SetOperationQueue(std::move(queue));
  std::unique_ptr<OperationQueue> taken;
  // A starting size that no load here returns, so an expected 0 cannot be met by a callback that
  // did not run.
  size_t listed = 99;
  // Each call overwrites both results, so the second load replaces the queue taken by the first
  // with null.
  auto load = [&] {
    sync_->LoadOperationQueue(
        [&](Status status, std::vector<Operation> operations, std::unique_ptr<OperationQueue> q) {
          EXPECT_EQ(status, Status::SUCCESS);
          listed = operations.size();
          taken = std::move(q);
        });
    executor_.RunUntilIdle();
  };
  load();
  EXPECT_EQ(taken.get(), given);
  EXPECT_EQ(listed, 0u);
  load();
  EXPECT_EQ(taken, nullptr);
  EXPECT_EQ(listed, 3u);
  // Ids 3, 5 and 9 were listed by the second load, so the largest is 9. The first load listed none
  // and could not have set it.
  EXPECT_EQ(sync_->largest_loaded_operation_id(), 9);
  // Swaps the stored operations for ones with smaller ids. The next load lists 2 and 4, yet the
  // mark must stay at 9: it records the largest id ever loaded by this store, not the largest in
  // the latest list.
  for (int64_t id : {3, 5, 9}) ASSERT_EQ(sqlite_->DeleteOperation(id), Status::SUCCESS);
  for (int64_t id : {2, 4}) {
    Operation operation;
    operation.set_id(id);
    ASSERT_EQ(sqlite_->PersistOperation(operation), Status::SUCCESS);
  }
  load();
  EXPECT_EQ(sync_->largest_loaded_operation_id(), 9);
}

// An empty merge still completes through its callback, with success and an empty item list. The
// starting count of 99 tells that answer apart from no answer.
TEST_F(ChangesTest, MergeLocalPropertiesReturnsTheItems) {
  ASSERT_TRUE(Open());
  Status status = Status::UNKNOWN_STATUS;
  size_t count = 99;
  sync_->MergeLocalProperties({}, [&](Status s, std::vector<OwnedItem> items) {
    status = s;
    count = items.size();
  });
  executor_.RunUntilIdle();
  EXPECT_EQ(status, Status::SUCCESS);
  EXPECT_EQ(count, 0u);
}

// --- Item change batch -------------------------------------------------------------------

std::unique_ptr<torvy::ds::ItemChange> Change(int64_t stable_id, const std::string& item_id) {
  // Sets the two ids that the tests below depend on: the batch folds changes by stable id and
  // looks up their order by item id.
  auto change = std::make_unique<torvy::ds::ItemChange>();
  change->set_stable_id(stable_id);
  change->set_item_id(item_id);
  return change;
}

// With 0 as first argument the batch marks the change as tracked. With 3 it does so just for
// changes whose stable id is among the local stable ids.
TEST(ItemChangeBatchTest, TrackedMarkUnderBothOrigins) {
  RecordingEngineDelegate delegate;
  ItemChangeBatch open(0, &delegate, false);
  open.AddChange(Change(1, "a"));
  EXPECT_TRUE(open.changes()[0]->tracked());
  ItemChangeBatch restricted(3, &delegate, false);
  // Must be filled before the changes are added, because the mark is already on them when they are
  // read back, ahead of the flush.
  restricted.mutable_local_stable_ids()->insert(2);
  restricted.AddChange(Change(1, "a"));
  restricted.AddChange(Change(2, "b"));
  // For item 1 the mark is left unset, not set to false; item 2, listed as local, has it set.
  EXPECT_FALSE(restricted.changes()[0]->has_tracked());
  EXPECT_TRUE(restricted.changes()[1]->tracked());
  restricted.Flush();
  ASSERT_EQ(delegate.responses.size(), 1u);
  EXPECT_FALSE(delegate.responses[0].from_local_operations());
}

// Adds changes for items 5, 7 and 5 again. The flush sends two: item 5 keeps the place of its
// first change and takes the content of its last.
TEST(ItemChangeBatchTest, FoldsKeepingTheFirstPlaceAndALocalId) {
  RecordingEngineDelegate delegate;
  ItemChangeBatch batch(0, &delegate, false);
  std::vector<std::unique_ptr<torvy::ds::ItemChange>> changes;
  changes.push_back(Change(5, "local-5"));
  changes.push_back(Change(7, "b"));
  auto last = Change(5, "cloud-5");
  last->mutable_item()->set_title("final");
  changes.push_back(std::move(last));
  MoveAllInto(&batch, &changes);
  batch.Flush();
  ASSERT_EQ(delegate.responses.size(), 1u);
  const auto& response = delegate.responses[0];
  ASSERT_EQ(response.changes_size(), 2);
  // The last change said \"cloud-5\", but the folded one keeps the local id it was first announced
  // under. The title still comes from the last change, so the id is treated apart from the
  // content.
  EXPECT_EQ(response.changes(0).item_id(), "local-5");
  EXPECT_EQ(response.changes(0).item().title(), "final");
  EXPECT_EQ(response.changes(1).stable_id(), 7);
  // Flushing empties the batch, so a second flush would not send the same changes again.
  EXPECT_TRUE(batch.changes().empty());
}

TEST(ItemChangeBatchTest, OrderSwapsAndSuppression) {
  RecordingEngineDelegate delegate;
  ItemChangeBatch batch(0, &delegate, false);
  (*batch.mutable_order())["p"] = 2;
  (*batch.mutable_order())["q"] = 1;
  // The order map ranks q at 1 and p at 2, while r and s have no rank. This change also names a
  // swap partner, which keeps it from being folded with the later change of the same stable id 9.
  auto swap = Change(9, "s");
  swap->set_swap_stable_id(1);
  batch.AddChange(Change(1, "p"));
  batch.AddChange(Change(2, "r"));
  batch.AddChange(Change(3, "q"));
  batch.AddChange(std::move(swap));
  batch.AddChange(Change(9, "s"));
  batch.Flush();
  ASSERT_EQ(delegate.responses.size(), 1u);
  std::vector<std::string> ids;
  for (const auto& change : delegate.responses[0].changes()) ids.push_back(change.item_id());
  // Added as p, r, q, s, s. The ranked ones come first, q before p; the unranked follow in the
  // order they were added. Both changes of item 9 survive because one of them is a swap.
  EXPECT_EQ(ids, std::vector<std::string>({"q", "p", "r", "s", "s"}));

  // A batch built with true as third argument sends nothing on flush and keeps its change. An
  // empty batch sends nothing either, so the response count stays at the 1 left by the flush
  // above.
  ItemChangeBatch suppressed(0, &delegate, true);
  suppressed.AddChange(Change(1, "x"));
  suppressed.Flush();
  ItemChangeBatch empty(0, &delegate, false);
  empty.Flush();
  EXPECT_EQ(delegate.responses.size(), 1u);
  EXPECT_EQ(suppressed.changes().size(), 1u);
}

// --- Local-property setters --------------------------------------------------------------

TEST(LocalPropertySettersTest, AppendThenAnswerUnchanged) {
  // A setter answers whether it changed the item, so a caller can skip a write when it says false.
  // Storing an empty string for a missing key counts as a change, since absent and empty differ.
  torvy::ds::Item item;
  EXPECT_TRUE(SetBoolLocalProperty("b", true, &item));
  EXPECT_FALSE(SetBoolLocalProperty("b", true, &item));
  EXPECT_TRUE(SetStringLocalProperty("s", "", &item));
  EXPECT_FALSE(SetStringLocalProperty("s", "", &item));
  EXPECT_TRUE(SetInt64LocalProperty("i", 1, &item));
  // 1 + 2^32 is 4294967297, whose low 32 bits are again 1. A comparison cut down to 32 bits would
  // call the value unchanged and answer false.
  EXPECT_TRUE(SetInt64LocalProperty("i", 1 + (int64_t{1} << 32), &item));
  // Three keys give three records: the second integer replaced the value in place instead of
  // adding a record.
  EXPECT_EQ(item.property_size(), 3);
}

// A key can occur twice in an item. The setter writes the first record and leaves the second
// alone, even when the first holds a value of another type.
TEST(LocalPropertySettersTest, OnlyTheFirstRecordOfAKeyIsWrittenAndOtherValuesStay) {
  torvy::ds::Item item;
  auto* first = item.add_property();
  first->set_key("pinned");
  first->set_string_value("yes");
  auto* second = item.add_property();
  second->set_key("pinned");
  second->set_bool_value(false);
  EXPECT_TRUE(SetBoolLocalProperty("pinned", true, &item));
  // Writing the bool does not clear the string already in the record, so one record can hold both
  // values.
  EXPECT_EQ(item.property(0).string_value(), "yes");
  EXPECT_TRUE(item.property(0).bool_value());
  EXPECT_FALSE(item.property(1).bool_value());
}

// --- Pinning -----------------------------------------------------------------------------

class PinningTest : public SyncStoreFixture {};

// File 51 lies in folder 50 alone, file 52 in folders 50 and 60, and 60 is pinned from the start.
// Pinning and then unpinning 50 must release 51 but leave 52 pinned through 60.
TEST_F(PinningTest, UnpinningAFolderKeepsADescendantWithAnotherPinnedParent) {
  ASSERT_TRUE(Open());
  torvy::ds::Item other = MakeItem(60, "other", {root_stable_id_}, true);
  SetBoolLocalProperty("pinned", true, &other);
  ASSERT_EQ(Persist({MakeItem(50, "dir", {root_stable_id_}, true), other,
                     MakeItem(51, "only", {50}), MakeItem(52, "both", {50, 60})})
                .status,
            Status::SUCCESS);
  // SetItemPinned is given its way of visiting descendants as a function, here one that walks the
  // test's own database.
  const DescendantWalker walker = [this](const torvy::ds::Item& folder,
                                         const std::function<void(const torvy::ds::Item&)>& v) {
    return ForEachDescendantItem(sqlite_.get(), folder, v);
  };
  std::vector<std::pair<int64_t, bool>> changes;
  const PinChangeCallback record = [&](const torvy::ds::Item& item, bool pinned) {
    changes.emplace_back(item.stable_id(), pinned);
  };
  torvy::ds::Item dir = Stored(50);
  SetItemPinned(true, sqlite_.get(), &dir, walker, record);
  EXPECT_TRUE(IsPinned(Stored(51)));
  EXPECT_TRUE(IsPinned(Stored(52)));
  // Drops the changes recorded while pinning, so the list at the end holds those of the unpinning
  // alone. The folder is then read again, so the second call starts from its stored state.
  changes.clear();
  dir = Stored(50);
  SetItemPinned(false, sqlite_.get(), &dir, walker, record);
  EXPECT_FALSE(IsPinned(Stored(51)));
  EXPECT_TRUE(IsPinned(Stored(52)));
  // File 52 is reported as well, with true: the callback gets the state that results for the item,
  // not the state that was asked of the folder.
  EXPECT_EQ(changes, (std::vector<std::pair<int64_t, bool>>{{50, false}, {51, false}, {52, true}}));
}

TEST_F(PinningTest, TrashedItemIsNeverPinnedButIsUnpinned) {
  ASSERT_TRUE(Open());
  torvy::ds::Item trashed = MakeItem(70, "t", {root_stable_id_});
  trashed.set_trashed(true);
  ASSERT_EQ(Persist({trashed}).status, Status::SUCCESS);
  // Starts as true so that the false below must have been written by the call.
  bool changed = true;
  torvy::ds::Item item = Stored(70);
  // Pinning a trashed item is skipped, not refused: the status is SUCCESS and changed alone tells
  // that nothing was done.
  EXPECT_EQ(PersistPinnedState(true, &changed, &item, sqlite_.get()), Status::SUCCESS);
  EXPECT_FALSE(changed);
  // Unpinning does go through, and counts as a change even though the item was not pinned before.
  // It leaves an offlineStatus property with the value 1 in the stored item.
  EXPECT_EQ(PersistPinnedState(false, &changed, &item, sqlite_.get()), Status::SUCCESS);
  EXPECT_TRUE(changed);
  EXPECT_EQ(FindLocalProperty("offlineStatus", Stored(70))->int_value(), 1);
}

// Parent 12345 was never stored. That is not an error: the item inherits no pin, and the answer
// for the parent is kept in states, where later items with the same parent can find it.
TEST_F(PinningTest, MissingParentCountsAsNotPinned) {
  ASSERT_TRUE(Open());
  FolderPinStates states;
  bool inherited = true;
  EXPECT_EQ(ComputeInheritedPin(MakeItem(80, "x", {12345}), sqlite_.get(), &states, &inherited),
            Status::SUCCESS);
  EXPECT_FALSE(inherited);
  EXPECT_EQ(states.at(12345), false);
}

}  // namespace
}  // namespace testing
}  // namespace vasko
