// The swap flow over the real SQLite store, one transaction per run: the full swap of a
// file dance and the content-only swap of a content-swap update, their persists, queue
// changes, change records and content contexts.
#include "filesync/sync/client/sync/swap_flow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filesync/base/client/common/remove_local_property.h"
#include "filesync/sync/testing/commit_flow_fixture.h"

namespace vasko {
namespace {

using namespace commit_flow_fixture;  // NOLINT: the fixture's helpers

constexpr int64_t kOld = 80;     // the cloud file an editor replaces, trashed
constexpr int64_t kNew = 81;     // the freshly written local file
constexpr int64_t kOther = 82;   // a folder beside 60
// Content cache ids. They differ from each other and from the stable ids, so a check on an item's
// entry tells whose content it holds after a swap.
constexpr int64_t kOldEntry = 21;
constexpr int64_t kNewEntry = 22;

// Stores a pair of files that differ in nearly every exchanged field, runs the flow on them
// through Swap, and lets each test read the result back with Stored, QueuedFor and result_.
class SwapFlowTest : public CommitFlowFixture {
 protected:
  void SetUp() override {
    CommitFlowFixture::SetUp();
    // This file carries what the new one lacks: trash flags, star, description, checksum, modified
    // date, etag and version. After a full swap those absences must turn up on this item, which is
    // how the tests tell an exchange from a one-way copy.
    Item old_file = MakeItem(kOld, "report.txt", {60});
    old_file.set_trashed(true);
    old_file.set_explicitly_trashed(true);
    old_file.set_starred(true);
    old_file.set_description("quarterly");
    old_file.set_md5_checksum("md5-old");
    old_file.set_file_size(100);
    old_file.set_modified_date_millis(1000);
    old_file.set_head_revision_id("rev-1");
    old_file.set_etag("etag-80");
    old_file.set_version(5);
    SetContentCacheId(kOldEntry, &old_file);
    SetContentEntryItemAndRevisionId("cloud-80", "rev-1", &old_file);
    SetContentEntryRevisionSize(100, &old_file);
    // Only this file has the property, and the two variants treat it differently: the full swap
    // moves it to the other item, the content-only swap leaves it here.
    SetInt64LocalProperty("modified-date", 111, &old_file);

    // The new file in turn holds the local state the old one lacks: a dirty size of 50, a local
    // content date of 2222 and the "dirty-handle" flag. Its parent differs too, so a move between
    // folders is visible.
    Item new_file = MakeItem(kNew, "~report.tmp", {kOther});
    new_file.set_id("local-81");
    SetContentCacheId(kNewEntry, &new_file);
    SetDirtyContentSize(50, &new_file);
    SetLocalContentModifiedDate(2222, &new_file);
    SetBoolLocalProperty("dirty-handle", true, &new_file);
    ASSERT_EQ(Persist({MakeItem(kOther, "other", {root_stable_id_}, true),
                       WithLocalTitle(old_file), WithLocalTitle(new_file)},
                      {/*assign_local_titles=*/true})
                  .status,
              Status::SUCCESS);
  }

  // kCommit keeps the writes of a failed flow, so a test can see how far it got. kRollback undoes
  // a successful one, so a test can run again from the same stored items. A rollback covers the
  // store only: queue_ and result_ keep what the flow put there.
  enum class Finish { kByStatus, kCommit, kRollback };
  // Runs the swap in one transaction, committed on SUCCESS (or as `finish` says).
  Status Swap(int64_t first, int64_t second, bool full, Finish finish = Finish::kByStatus) {
    // A failed ASSERT inside the lambda returns from the lambda alone. The status then stays
    // UNKNOWN_STATUS, so a caller that expects SUCCESS or a particular error does not pass by
    // accident.
    Status status = Status::UNKNOWN_STATUS;
    RunTask([&](ExecutionContext* context) {
      TaskContext task(sync_.get());
      ItemChangeBatch changes(0, nullptr, false);
      ASSERT_EQ(task.BeginTransaction(&changes, context), Status::SUCCESS);
      status = RunSwapFlow(first, second, settings_, &task, &hooks_, sync_.get(), &cache_,
                           &thumbnails_, &contexts_, &queue_, &result_, full, context);
      // The end status steers the transaction only, and the caller still gets the flow's own
      // answer. With kCommit, a flow that fails with FILE_IO_ERROR finishes its transaction as
      // SUCCESS, and Swap returns FILE_IO_ERROR.
      const Status end = finish == Finish::kCommit     ? Status::SUCCESS
                         : finish == Finish::kRollback ? Status::COMMIT_FLOW_ERROR
                                                       : status;
      task.FinishTransaction(end, context);
    });
    return status;
  }
  static std::string StringProperty(const Item& item, const std::string& key) {
    // The marker keeps a missing property apart from one that holds an empty string.
    const torvy::ds::LocalOnlyProperty* property = FindLocalProperty(key, item);
    return property != nullptr ? property->string_value() : "<absent>";
  }
  void Update(int64_t stable_id, const std::function<void(Item*)>& change) {
    // The change is applied to the full stored item, so the fields it does not touch are written
    // back as they were.
    Item item = Stored(stable_id);
    change(&item);
    ASSERT_EQ(Persist({item}, {/*assign_local_titles=*/true}).status, Status::SUCCESS);
  }

  RecordingContentCache thumbnails_;
  // Swap does not reset this between runs, so a test that runs the flow repeatedly and counts
  // changes has to clear item_changes itself.
  SwapResult result_;
};

// Cases that hold for both variants; the parameter is `full`.
class SwapFlowBothTest : public SwapFlowTest, public ::testing::WithParamInterface<bool> {};

TEST_F(SwapFlowTest, TheFullSwapExchangesNamePlaceFlagsAndContent) {
  ASSERT_EQ(Swap(kNew, kOld, /*full=*/true), Status::SUCCESS);
  const Item now_old = Stored(kOld);  // takes the new file's state
  const Item now_new = Stored(kNew);  // takes the replaced file's state

  // The cloud ids are not exchanged. Stable id 80 stays "cloud-80" and takes over the new file's
  // state, so the existing cloud file is the one that receives the new content.
  EXPECT_EQ(now_new.id(), "local-81");
  EXPECT_EQ(now_old.id(), "cloud-80");
  EXPECT_EQ(now_new.title(), "report.txt");
  EXPECT_EQ(now_old.title(), "~report.tmp");
  EXPECT_THAT(now_new.parent_stable_id(), ::testing::ElementsAre(60));
  EXPECT_THAT(now_old.parent_stable_id(), ::testing::ElementsAre(kOther));
  EXPECT_TRUE(now_new.trashed());
  EXPECT_TRUE(now_new.explicitly_trashed());
  EXPECT_TRUE(now_new.starred());
  EXPECT_EQ(now_new.description(), "quarterly");
  EXPECT_EQ(now_new.md5_checksum(), "md5-old");
  EXPECT_EQ(now_new.modified_date_millis(), 1000);
  EXPECT_EQ(now_new.file_size(), 100);
  // Exchanged with presence: what the new file lacked is absent on the old one, never a
  // copied default; only the file size is always present.
  EXPECT_FALSE(now_old.has_trashed());
  EXPECT_FALSE(now_old.has_explicitly_trashed());
  EXPECT_FALSE(now_old.has_starred());
  EXPECT_FALSE(now_old.has_description());
  EXPECT_FALSE(now_old.has_md5_checksum());
  EXPECT_FALSE(now_old.has_modified_date_millis());
  // Presence is asserted on its own because file_size() also reads 0 when the field is absent.
  ASSERT_TRUE(now_old.has_file_size());
  EXPECT_EQ(now_old.file_size(), 0);

  EXPECT_EQ(GetContentCacheId(now_old), kNewEntry);
  EXPECT_EQ(GetContentCacheId(now_new), kOldEntry);
  EXPECT_EQ(GetDirtyContentSize(now_old), 50);
  EXPECT_EQ(GetDirtyContentSize(now_new), 100);  // filled from its entry's size
  EXPECT_EQ(GetLocalContentModifiedDate(now_old), 2222);
  EXPECT_FALSE(HasLocalContentModifiedDate(now_new));
  EXPECT_EQ(StringProperty(now_new, "local-title"), "report.txt");
  EXPECT_EQ(StringProperty(now_old, "local-title"), "~report.tmp");
  EXPECT_EQ(IntProperty(now_new, "modified-date"), 111);
  // The new file was stored without "modified-date", so -1 here means that the property is absent.
  EXPECT_EQ(IntProperty(now_old, "modified-date"), -1);
  EXPECT_NE(FindLocalProperty("dirty-handle", now_old), nullptr);
  EXPECT_EQ(FindLocalProperty("dirty-handle", now_new), nullptr);
  // Each item's property names its partner, not itself: 81 records 80 and 80 records 81.
  EXPECT_EQ(IntProperty(now_new, "swap-stable-id"), kOld);
  EXPECT_EQ(IntProperty(now_old, "swap-stable-id"), kNew);
  // Thumbnails are removed by stable id. Both ids now stand for other content, so a thumbnail kept
  // under either would show the former file.
  EXPECT_THAT(thumbnails_.removed, ::testing::UnorderedElementsAre(kOld, kNew));
  EXPECT_THAT(hooks_.assertion_sites, ::testing::IsEmpty());
}

TEST_F(SwapFlowTest, TheFullSwapRecordsBothChangesSecondItemFirst) {
  result_.dropped_stable_id = 0;
  ASSERT_EQ(Swap(kNew, kOld, /*full=*/true), Status::SUCCESS);
  ASSERT_EQ(result_.item_changes.size(), 2u);
  // The flow was called with kNew first and kOld second, yet the records come in the reverse
  // order, so index 0 belongs to kOld.
  const torvy::ds::ItemChange& second = *result_.item_changes[0];
  const torvy::ds::ItemChange& first = *result_.item_changes[1];
  EXPECT_EQ(second.stable_id(), kOld);
  EXPECT_EQ(second.item_id(), "cloud-80");
  EXPECT_EQ(second.item().title(), "~report.tmp");
  EXPECT_FALSE(second.has_swap_stable_id());
  EXPECT_FALSE(second.has_swap_partner_stable_id());
  EXPECT_EQ(first.stable_id(), kNew);
  EXPECT_EQ(first.item_id(), "local-81");
  EXPECT_EQ(first.item().title(), "report.txt");
  // Only the first item's record carries the pair. Its swap_stable_id is the item's own id, 81,
  // and the partner field holds 80, unlike the "swap-stable-id" local property, which holds the
  // partner's id.
  EXPECT_EQ(first.swap_stable_id(), kNew);
  EXPECT_EQ(first.swap_partner_stable_id(), kOld);
  EXPECT_EQ(result_.partner_stable_id, 0);  // the file dance's to write
}

TEST_F(SwapFlowTest, TheFullSwapQueuesEachItemsUploadAndAnUpdateFromItsFormerState) {
  ASSERT_EQ(Swap(kNew, kOld, /*full=*/true), Status::SUCCESS);
  for (int64_t stable_id : {kNew, kOld}) {
    SCOPED_TRACE(stable_id);
    const std::vector<Operation> queued = QueuedFor(stable_id);
    int uploads = 0;
    for (const Operation& operation : queued) {
      if (GetOperationType(operation) == OpType::CONTENT_UPDATE) {
        ++uploads;
        // An upload names the entry its item holds after the swap: stable id 80 uploads entry 22
        // as "~report.tmp", and 81 uploads entry 21 as "report.txt".
        EXPECT_EQ(operation.content_upload().content_entry().id(),
                  stable_id == kOld ? kNewEntry : kOldEntry);
        EXPECT_EQ(operation.content_upload().local_title(),
                  stable_id == kOld ? "~report.tmp" : "report.txt");
      }
    }
    EXPECT_EQ(uploads, 1);
  }
  // The cloud item's update goes from its former state to the new file's, with its own
  // etag and version, and carries no ids or local properties.
  const Operation* update = nullptr;
  // The pointer refers into queue_ itself, so nothing may change the queue between this search and
  // the last check on update.
  for (const Operation& operation : queue_) {
    if (operation.stable_id() == kOld && GetOperationType(operation) == OpType::METADATA_UPDATE) {
      update = &operation;
    }
  }
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update->initial_item().stable_id(), kOld);
  EXPECT_EQ(update->initial_item().title(), "report.txt");
  EXPECT_TRUE(update->initial_item().trashed());
  EXPECT_EQ(update->initial_item().etag(), "etag-80");
  EXPECT_EQ(update->initial_item().version(), 5);
  EXPECT_EQ(update->final_item().title(), "~report.tmp");
  EXPECT_FALSE(update->final_item().has_trashed());
  EXPECT_TRUE(update->item_id().empty());
  EXPECT_EQ(update->final_item().property_size(), 0);
  EXPECT_EQ(update->final_item().parent_size(), 0);
}

TEST_F(SwapFlowTest, AHeldBackItemIsSwappedButQueuesNothing) {
  for (const char* key : {"do-not-upload", "delete-item-on-startup"}) {
    SCOPED_TRACE(key);
    // Each key is tested alone. This write is made outside the swap's transaction, so the rollback
    // does not undo it and the key has to be removed at the end of the round.
    Update(kNew, [key](Item* item) { SetBoolLocalProperty(key, true, item); });
    result_.item_changes.clear();
    ASSERT_EQ(Swap(kNew, kOld, /*full=*/true, Finish::kRollback), Status::SUCCESS);
    // Holding an item back affects its queue operations only. Both change records are still made,
    // and they outlive the rollback because result_ is not part of the store.
    ASSERT_EQ(result_.item_changes.size(), 2u);
    EXPECT_EQ(result_.item_changes[1]->item().title(), "report.txt");  // kNew, persisted
    EXPECT_TRUE(QueuedFor(kNew).empty());
    // The hold applies to one item at a time: the partner, which has no such key, still queues its
    // operations.
    EXPECT_FALSE(QueuedFor(kOld).empty());
    ClearQueue();
    Update(kNew, [key](Item* item) { RemoveLocalProperty(key, item); });
  }
}

TEST_F(SwapFlowTest, ATitleAbsentOnOneSideIsClearedOnTheOther) {
  // Both items are held back, so that no update of an untitled item is queued.
  for (int64_t stable_id : {kOld, kNew}) {
    Update(stable_id, [](Item* item) { SetBoolLocalProperty("do-not-upload", true, item); });
  }
  Update(kNew, [](Item* item) { item->clear_title(); });
  ASSERT_FALSE(Stored(kNew).has_title()) << "the store kept the title the update cleared";
  ASSERT_EQ(Swap(kNew, kOld, /*full=*/true), Status::SUCCESS);
  // The absence travels like a value: kOld must lose "report.txt" rather than keep it because
  // there was nothing to copy.
  EXPECT_FALSE(Stored(kOld).has_title());
  EXPECT_EQ(Stored(kNew).title(), "report.txt");
  EXPECT_EQ(queue_.size(), 0);
}

TEST_F(SwapFlowTest, AFailedUpdateAppendFailsTheSwapAndNothingStays) {
  // Item 2 ends untitled, so its update operation is refused by the queue.
  Update(kNew, [](Item* item) { item->clear_title(); });
  ASSERT_FALSE(Stored(kNew).has_title()) << "the store kept the title the update cleared";
  // Item 2 is the second argument, kOld, which takes over the missing title. Finishing by status
  // rolls the transaction back on the error, so the checks below find the title, the trash flag
  // and entry 21 as they were stored.
  const Status status = Swap(kNew, kOld, /*full=*/true);
  EXPECT_NE(status, Status::SUCCESS);
  EXPECT_EQ(Stored(kOld).title(), "report.txt");
  EXPECT_TRUE(Stored(kOld).trashed());
  EXPECT_EQ(GetContentCacheId(Stored(kOld)), kOldEntry);
}

TEST_F(SwapFlowTest, QueuedUploadsAreReplacedAndReleasedAfterTheCommit) {
  Operation waiting;
  waiting.set_stable_id(kNew);
  waiting.mutable_content_upload()->mutable_content_entry()->set_id(kNewEntry);
  waiting.mutable_content_upload()->set_local_title("~report.tmp");
  Queue(waiting);
  // Queueing an upload marks its entry dirty. The count compared at the end depends on this, so it
  // is checked before the swap runs.
  ASSERT_TRUE(cache_.HasDirtyCount(kNewEntry));
  Operation sending = waiting;
  sending.set_stable_id(kOld);
  sending.mutable_content_upload()->mutable_content_entry()->set_id(kOldEntry);
  Queue(sending);
  // The state is changed in the queue after the append, which turns kOld's upload into one that is
  // already being sent while kNew's still waits.
  for (Operation& operation : queue_) {
    if (operation.stable_id() == kOld) operation.set_state(Operation::PROCESSING);
  }
  // Entry 22 loses the mark of kNew's waiting upload and gains one from kOld's new upload, which
  // now names 22. The count must therefore end where it started: a missed release would leave it
  // one higher, a missed mark one lower.
  const int32_t dirty_before = cache_.DirtyCount(kNewEntry);

  ASSERT_EQ(Swap(kNew, kOld, /*full=*/true), Status::SUCCESS);
  // kNew's waiting upload is gone; its new upload names the entry it took over.
  int new_uploads = 0;
  for (const Operation& operation : QueuedFor(kNew)) {
    if (GetOperationType(operation) != OpType::CONTENT_UPDATE) continue;
    ++new_uploads;
    EXPECT_EQ(operation.content_upload().content_entry().id(), kOldEntry);
  }
  EXPECT_EQ(new_uploads, 1);
  EXPECT_EQ(cache_.DirtyCount(kNewEntry), dirty_before);  // released once, marked once anew
  // The upload in flight stays beside the new one.
  int processing = 0;
  for (const Operation& operation : QueuedFor(kOld)) {
    if (operation.state() == Operation::PROCESSING) ++processing;
  }
  EXPECT_EQ(processing, 1);
}

TEST_F(SwapFlowTest, TheContentOnlySwapExchangesContentAlone) {
  // An arbitrary value that must survive: the content-only swap leaves this field and item_changes
  // alone, whereas the full swap records two changes.
  result_.dropped_stable_id = 77;
  ASSERT_EQ(Swap(kNew, kOld, /*full=*/false), Status::SUCCESS);
  const Item now_old = Stored(kOld);
  const Item now_new = Stored(kNew);
  EXPECT_EQ(now_old.title(), "report.txt");
  EXPECT_TRUE(now_old.trashed());
  EXPECT_EQ(now_new.title(), "~report.tmp");
  EXPECT_THAT(now_new.parent_stable_id(), ::testing::ElementsAre(kOther));
  EXPECT_EQ(GetContentCacheId(now_old), kNewEntry);
  EXPECT_EQ(GetContentCacheId(now_new), kOldEntry);
  EXPECT_EQ(GetDirtyContentSize(now_old), 50);
  EXPECT_EQ(GetDirtyContentSize(now_new), 100);
  EXPECT_EQ(GetLocalContentModifiedDate(now_old), 2222);
  EXPECT_EQ(IntProperty(now_new, "modified-date"), -1);  // not exchanged
  // The flag stays with kNew here, although its entry, dirty size and content date move to kOld.
  // In the full swap the flag moves as well.
  EXPECT_NE(FindLocalProperty("dirty-handle", now_new), nullptr);
  EXPECT_EQ(IntProperty(now_new, "swap-stable-id"), kOld);
  EXPECT_EQ(IntProperty(now_old, "swap-stable-id"), kNew);
  EXPECT_EQ(thumbnails_.remove_calls, 1);
  EXPECT_TRUE(result_.item_changes.empty());
  EXPECT_EQ(result_.dropped_stable_id, 77);
  // Titles, parents and flags stay where they were, so there is no metadata update to send, only
  // one upload for each item.
  for (const Operation& operation : queue_) {
    EXPECT_EQ(GetOperationType(operation), OpType::CONTENT_UPDATE);
  }
  EXPECT_EQ(QueuedFor(kNew).size(), 1u);
  EXPECT_EQ(QueuedFor(kOld).size(), 1u);
}

TEST_P(SwapFlowBothTest, AnItemWithoutContentCacheIdGetsOneAndARevisionFromItsHead) {
  // Dropping the property leaves kOld with no entry to hand over, so the flow has to make one
  // first. The new head revision and size differ from those in SetUp, which shows that the entry
  // is filled from the item's current fields: "rev-7" and 321, not "rev-1" and 100.
  Update(kOld, [](Item* item) {
    RemoveLocalProperty("content-entry", item);
    item->set_head_revision_id("rev-7");
    item->set_file_size(321);
  });
  ASSERT_FALSE(HasContentCacheId(Stored(kOld)));
  ASSERT_EQ(Swap(kNew, kOld, GetParam()), Status::SUCCESS);
  // kNew took kOld's content entry, which was made during the swap.
  LocalContentEntry entry;
  ASSERT_TRUE(LoadContentEntry(Stored(kNew), &entry));
  EXPECT_GT(entry.id(), 0);
  EXPECT_NE(entry.id(), kNewEntry);
  EXPECT_NE(entry.id(), kOldEntry);
  EXPECT_EQ(entry.revision_id(), "rev-7");
  // The entry keeps naming the cloud item whose revision it describes, even though kNew, whose own
  // id is "local-81", now holds it.
  EXPECT_EQ(entry.item_id(), "cloud-80");
  EXPECT_EQ(entry.revision_size(), 321);
}

TEST_F(SwapFlowTest, AFolderOrInvalidItemIsStillSwappedWithAReport) {
  struct Case {
    const char* text;
    int64_t stable_id;
    std::function<Item()> make;
  };
  // Each case pairs an expected log text with an item that breaks that one condition. Both items
  // have a content cache id, so the flow has an entry to exchange.
  const Case cases[] = {
      {"Assertion failed: (!IsFolder(*pair.second))", 83,
       [this] {
         Item folder = MakeItem(83, "folder with content", {60}, /*folder=*/true);
         SetContentCacheId(31, &folder);
         return WithLocalTitle(folder);
       }},
      {"Assertion failed: (ValidateItem(*pair.second))", 84,
       [this] {
         Item untyped = MakeItem(84, "untyped", {60});
         untyped.set_etag("etag-84");  // a cloud item without a mime type
         untyped.clear_mime_type();
         SetContentCacheId(31, &untyped);
         return WithLocalTitle(untyped);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(Persist({c.make()}, {/*assign_local_titles=*/true}).status, Status::SUCCESS);
    hooks_.assertion_sites.clear();
    // The failed condition is only reported, and the flow still answers SUCCESS. The rollback
    // gives kNew its own content back before the next case uses it as the partner.
    ASSERT_EQ(Swap(c.stable_id, kNew, /*full=*/false, Finish::kRollback), Status::SUCCESS);
    EXPECT_THAT(hooks_.assertion_sites, ::testing::Contains("RunSwapFlow"));
    EXPECT_TRUE(sink_->Contains(c.text));
    ClearQueue();
  }
}

TEST_P(SwapFlowBothTest, AFailedPersistOfItemTwoStopsTheFlowAndTheContextsKeepTheirOwners) {
  const auto open = std::make_shared<ContentContextImpl>(
      OpenMode::OPEN_FOR_READ, kNew, "local-81", kNewEntry, "", 0, 0, /*writable=*/true,
      /*has_local_content=*/true, /*downloadable=*/false, /*has_swap_stable_id=*/false, "tmp",
      /*in_team_torvy=*/false, "~report.tmp", &hooks_);
  contexts_.Insert(open);
  // The count is taken as a difference, so persists made before this point do not matter.
  const int before = counting_->calls("PersistItem");
  counting_->FailNext("PersistItem", Status::FILE_IO_ERROR);
  // Committing in spite of the error means that no rollback can hide a stray write: the entries
  // checked below are unchanged because the flow wrote nothing. The single PersistItem call shows
  // that item 1 was not tried after item 2 failed.
  EXPECT_EQ(Swap(kNew, kOld, GetParam(), Finish::kCommit), Status::FILE_IO_ERROR);
  EXPECT_EQ(counting_->calls("PersistItem") - before, 1);
  EXPECT_EQ(GetContentCacheId(Stored(kOld)), kOldEntry);
  EXPECT_EQ(GetContentCacheId(Stored(kNew)), kNewEntry);
  EXPECT_EQ(contexts_.Lookup(kNew), open.get());
  EXPECT_EQ(open->stable_id(), kNew);
  EXPECT_EQ(contexts_.Lookup(kOld), nullptr);
  EXPECT_EQ(queue_.size(), 0);
}

TEST_F(SwapFlowTest, SuccessMovesTheOpenContentContextWithItsContent) {
  const auto open = std::make_shared<ContentContextImpl>(
      OpenMode::OPEN_FOR_READ, kNew, "local-81", kNewEntry, "", 0, 0, /*writable=*/true,
      /*has_local_content=*/true, /*downloadable=*/false, /*has_swap_stable_id=*/false, "tmp",
      /*in_team_torvy=*/false, "~report.tmp", &hooks_);
  contexts_.Insert(open);
  ASSERT_EQ(Swap(kNew, kOld, /*full=*/true), Status::SUCCESS);
  EXPECT_EQ(contexts_.Lookup(kNew), nullptr);
  // Entry 22 went from kNew to kOld, and the open context follows it. It is the same object under
  // a new key, so whoever holds the pointer keeps a working context that now reports stable id 80.
  ASSERT_EQ(contexts_.Lookup(kOld), open.get());
  EXPECT_EQ(open->stable_id(), kOld);
}

TEST_P(SwapFlowBothTest, ItemTwoIsPersistedBeforeItemOne) {
  // A dry run counts the store calls that can fail; the last of them is item 1's persist.
  counting_->FailNthCall(0, Status::SUCCESS);
  // The rollback restores the stored items, so the second run makes the same calls and the counted
  // number points at the same one.
  ASSERT_EQ(Swap(kNew, kOld, GetParam(), Finish::kRollback), Status::SUCCESS);
  const int failable = counting_->failable_calls();
  ASSERT_GT(failable, 1);
  // The dry run's operations are still in the queue after the rollback and would change what the
  // second run finds there.
  ClearQueue();
  counting_->FailNthCall(failable, Status::FILE_IO_ERROR);
  EXPECT_EQ(Swap(kNew, kOld, GetParam(), Finish::kCommit), Status::FILE_IO_ERROR);
  counting_->FailNthCall(0, Status::SUCCESS);
  // Committing the half-done swap leaves both items on entry 22: kOld has already received it, and
  // kNew has not yet been given 21. With the opposite order of persists, both would hold 21.
  EXPECT_EQ(GetContentCacheId(Stored(kOld)), kNewEntry);  // item 2 written
  EXPECT_EQ(GetContentCacheId(Stored(kNew)), kNewEntry);  // item 1 not
}

TEST_F(SwapFlowTest, AMissingItemEndsTheFlowBeforeAnyWrite) {
  const int before = counting_->calls("PersistItem");
  // The missing item is tried in both positions and in both variants. A flow that loaded one item
  // and wrote it before looking for the other would show up in the persist count.
  for (bool full : {false, true}) {
    EXPECT_EQ(Swap(kNew, 999, full), Status::UNAVAILABLE_RESOURCE);
    EXPECT_EQ(Swap(999, kOld, full), Status::UNAVAILABLE_RESOURCE);
  }
  EXPECT_EQ(counting_->calls("PersistItem"), before);
  EXPECT_EQ(queue_.size(), 0);
  EXPECT_TRUE(thumbnails_.removed.empty());
}

TEST_F(SwapFlowTest, AnUnreadableContentEntryQueuesNoUploadAndIsASwapFlowError) {
  Item item = Stored(kNew);
  // The property stays present while its bytes no longer parse, which is a different case from an
  // item without an entry. Only this copy is damaged, and it goes straight to
  // MaybeAddContentUpload, so the stored item is unaffected.
  FindMutableLocalProperty("content-entry", &item)->set_bytes_value(std::string("\xff\xff", 2));
  EXPECT_EQ(MaybeAddContentUpload(settings_, item, &cache_, &queue_, nullptr, &hooks_),
            Status::SWAP_FLOW_ERROR);
  EXPECT_EQ(queue_.size(), 0);
}

// Bool() yields false and true, and the names become the suffix of each test, as in
// Variants/SwapFlowBothTest.ItemTwoIsPersistedBeforeItemOne/Full. GoogleTest requires them to be
// unique and without spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Variants, SwapFlowBothTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Full" : "ContentOnly";
                         });

}  // namespace
}  // namespace vasko
