// The operation queue on its own: delta validation, ids, dependency links (parents,
// copies, updates of ancestors, reachability), merges with versions and relinking, erase,
// lookups, cycles, consistency checks, construction from stored rows and the activity
// notifications.
#include "filesync/sync/client/sync/operation_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/sync/testing/operation_builders.h"
#include "filesync/sync/testing/recording_activity_tracker.h"
#include "filesync/sync/testing/scripted_task.h"

namespace vasko {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using testing_support::CopyOp;
using testing_support::CountingIdSource;
using testing_support::CreateOp;
using testing_support::DeleteOp;
using testing_support::Ids;
using testing_support::MoveOp;
using testing_support::QueueItem;
using testing_support::RecordingActivityTracker;
using testing_support::RecordingMetrics;
using testing_support::RenameOp;
using testing_support::TrashOp;
using testing_support::UploadOp;

// Fixture that runs a real OperationQueue against in-memory helpers: a counter for ids, a
// recording tracker, recording metrics and a captured log. Stable ids name items and operation ids
// name queue entries; the tests pass the former to the builders and get the latter back from
// Append.
class OperationQueueTest : public ::testing::Test {
 protected:
  OperationQueueTest() { Rebuild({}); }

  // Replaces the queue but not its helpers, so the id counter runs on and the tracker's calls pile
  // up, starting with the SetOperationQueueCounts that construction itself sends. Tests that fill
  // base_ call this again so that the queue is built with the filled map.
  void Rebuild(std::vector<Operation> stored) {
    queue_ =
        std::make_unique<OperationQueue>(&ids_, &tracker_, &metrics_, std::move(stored), base_);
  }

  // Appends and answers the new operation's id (-1 on failure).
  int64_t Append(Operation operation) {
    // ApplyDelta with the end position appends; with the position of a queued operation it merges
    // the delta into that one.
    const Status status = queue_->ApplyDelta(queue_->end(), std::move(operation));
    EXPECT_EQ(status, Status::SUCCESS);
    // The list keeps insertion order, so back() is the operation just added even when its id is
    // smaller than those before it.
    return status == Status::SUCCESS ? queue_->back().id() : -1;
  }
  // The id must belong to a queued operation, because the position found is dereferenced either
  // way. The reference is to the queued operation itself, so a test that wants to spoil it has to
  // copy it first.
  const Operation& Get(int64_t id) {
    auto position = queue_->FindById(id);
    EXPECT_NE(position, queue_->end()) << id;
    return *position;
  }
  std::vector<int64_t> Predecessors(int64_t id) { return Ids(Get(id).predecessor()); }
  std::vector<int64_t> Successors(int64_t id) { return Ids(Get(id).successor()); }
  // Compares whole messages, so the tests pin the exact wording of the log.
  bool Logged(const std::string& message) const {
    const std::vector<std::string> messages = sink_->Messages();
    return std::find(messages.begin(), messages.end(), message) != messages.end();
  }

  // Installed by a member initializer, hence before the constructor body calls Rebuild, so
  // messages logged while the first queue is built are captured too.
  std::shared_ptr<CapturingLogSink> sink_ = CapturingLogSink::Install();
  // The first id drawn from the counter is 101, which keeps drawn ids apart from the small ones
  // that tests set by hand on stored rows.
  CountingIdSource ids_{100};
  RecordingActivityTracker tracker_;
  RecordingMetrics metrics_;
  std::shared_ptr<ItemParentMap> base_ = std::make_shared<ItemParentMap>();
  // Declared last so that it is destroyed first: the queue was given the addresses of ids_,
  // tracker_ and metrics_, which must outlive it.
  std::unique_ptr<OperationQueue> queue_;
};

// One way to make a valid rename delta unacceptable, with the messages that have to appear in the
// log for it.
struct BadDelta {
  const char* name;
  std::function<void(Operation*)> spoil;
  std::vector<std::string> messages;
};

TEST_F(OperationQueueTest, RefusesDeltasCarryingCloudIdsLinksOrLocalProperties) {
  const std::string kPrefix = "Operation delta validation failed: ";
  const std::vector<BadDelta> cases = {
      {"local properties",
       [](Operation* op) {
         // Both items are spoiled at once and both messages are expected, which shows that
         // validation goes on after its first finding instead of stopping there.
         op->mutable_initial_item()->add_property()->set_key("a");
         op->mutable_final_item()->add_property()->set_key("b");
       },
       {kPrefix + "initial item has local properties.",
        kPrefix + "final item has local properties."}},
      {"parent ids",
       [](Operation* op) {
         op->mutable_initial_item()->add_parent("p");
         op->mutable_final_item()->add_parent("p");
       },
       {kPrefix + "initial item has parent item ids.",
        kPrefix + "final item has parent item ids."}},
      {"links",
       [](Operation* op) {
         // Links are worked out by the queue when it places an operation, so a delta that brings
         // its own is refused.
         op->add_predecessor(1);
         op->add_successor(900);
       },
       {kPrefix + "predecessor links found.", kPrefix + "successor links found."}},
      {"cloud ids",
       [](Operation* op) {
         op->set_item_id("cloud");
         op->set_source_item_id("source");
       },
       {kPrefix + "item id set on operation.", kPrefix + "source item id set on operation."}},
      {"stable ids and titles",
       [](Operation* op) {
         // The initial title is missing while the final one is set but empty; both must count as
         // an empty title.
         op->mutable_initial_item()->clear_stable_id();
         op->mutable_initial_item()->clear_title();
         op->mutable_final_item()->clear_stable_id();
         op->mutable_final_item()->set_title("");
       },
       {kPrefix + "initial item has no stable id.", kPrefix + "initial item title is empty.",
        kPrefix + "final item has no stable id.", kPrefix + "final item title is empty."}},
      {"failed status alone",
       [](Operation* op) { op->set_failed_status(Status::GENERIC_ERROR); },
       {kPrefix + "failed status is set but not failure source."}},
      {"failure source alone",
       [](Operation* op) { op->set_failure_source(Operation::CLOUD); },
       {kPrefix + "failure source is set but not failed status."}},
  };
  for (const BadDelta& bad : cases) {
    SCOPED_TRACE(bad.name);
    // Messages and assertion sites are reset for each case, otherwise those of an earlier case
    // could satisfy the checks of a later one.
    sink_->Clear();
    metrics_.assertion_sites.clear();
    Operation delta = RenameOp(7, {}, "a", "b");
    bad.spoil(&delta);
    EXPECT_EQ(queue_->ApplyDelta(queue_->end(), delta), Status::INVALID_ARGUMENT);
    // A refused delta leaves no trace: neither an entry in the queue nor a row waiting to be
    // written.
    EXPECT_EQ(queue_->size(), 0);
    EXPECT_THAT(queue_->PendingLog(), IsEmpty());
    for (const std::string& message : bad.messages) EXPECT_TRUE(Logged(message)) << message;
    EXPECT_TRUE(Logged("Assertion failed: (false)"));
    // One assertion per refused delta, however many messages it caused: the case with four
    // messages about stable ids and titles still yields a single site.
    EXPECT_THAT(metrics_.assertion_sites, ElementsAre("ApplyDelta"));
  }
}

TEST_F(OperationQueueTest, NewOperationsTakeTheNextCounterValueUnlessTheyHaveAnId) {
  EXPECT_EQ(Append(CreateOp(1)), 101);
  Operation with_id = CreateOp(2);
  with_id.set_id(500);
  EXPECT_EQ(Append(with_id), 500);
  // The counter stands at 101 after the second append, so an operation that brings its id 500 does
  // not use up a counter value.
  EXPECT_EQ(ids_.last(), 101);
  ASSERT_EQ(queue_->PendingLog().size(), 2u);
  EXPECT_EQ(queue_->PendingLog()[1].kind, LoggedOperation::kPersist);
  EXPECT_EQ(queue_->PendingLog()[1].id, 500);
  EXPECT_EQ(queue_->PendingLog()[1].operation->stable_id(), 2);
}

TEST_F(OperationQueueTest, CreatesOfTheItemAndOfItsFoldersHoldBackLaterOperations) {
  // Ids are drawn in order here: the folder's create gets 101, the file's 102 and the rename 103,
  // so the rename ends up waiting for 101 and 102.
  const int64_t folder = Append(CreateOp(10, {}, /*folder=*/true));
  const int64_t file = Append(CreateOp(11, {10}));
  EXPECT_THAT(Predecessors(file), ElementsAre(folder));
  EXPECT_THAT(Successors(folder), ElementsAre(file));
  // Ancestors come first: the folder's create is linked before the file's own.
  const int64_t rename = Append(RenameOp(11, {10}, "item-11", "renamed"));
  EXPECT_THAT(Predecessors(rename), ElementsAre(folder, file));
}

// Links are kept minimal: with the creates numbered 101, 102 and 103 from the top down, 103 lists
// only 102, because 102 already waits for 101.
TEST_F(OperationQueueTest, NoLinkToAnOperationAlreadyReachable) {
  const int64_t top = Append(CreateOp(12, {}, true));
  const int64_t sub = Append(CreateOp(13, {12}, true));
  const int64_t file = Append(CreateOp(14, {13}));
  EXPECT_THAT(Predecessors(sub), ElementsAre(top));
  // The sub folder's create is linked first; the top folder's is reachable through it.
  EXPECT_THAT(Predecessors(file), ElementsAre(sub));
  // The skipped link must be missing on the other side as well, since links are stored on both
  // operations.
  EXPECT_THAT(Successors(top), ElementsAre(sub));
}

TEST_F(OperationQueueTest, UpdatesOfAnAncestorDoNotHoldBackItsDescendants) {
  // Item 21 lies in folder 20 according to the base map, before any operation is queued.
  base_->emplace(21, std::vector<int64_t>{20});
  Rebuild({});
  const int64_t folder_rename = Append(RenameOp(20, {}, "old", "new"));
  const int64_t folder_upload = Append(UploadOp(20, 5));
  const int64_t child = Append(RenameOp(21, {20}, "a", "b"));
  EXPECT_THAT(Predecessors(child), IsEmpty());
  // The folder's own later operation waits for both.
  const int64_t folder_trash = Append(TrashOp(20, {}));
  // Being a change of an ancestor is what exempts the rename and the upload above; for operations
  // of the same item the earlier ones do hold back the later.
  EXPECT_THAT(Predecessors(folder_trash), UnorderedElementsAre(folder_rename, folder_upload));
  // A delete of the folder holds back the child's later operation.
  const int64_t folder_delete = Append(DeleteOp(20));
  const int64_t child_again = Append(RenameOp(21, {20}, "b", "c"));
  // With ids from 101 on, the list is 103, the child's own earlier rename, and 105, the delete.
  // The folder's rename, upload and trash (101, 102 and 104) are not in it.
  EXPECT_THAT(Predecessors(child_again), UnorderedElementsAre(child, folder_delete));
}

TEST_F(OperationQueueTest, CopiesDependOnTheirSourceAndItsAncestors) {
  const int64_t folder = Append(CreateOp(30, {}, true));
  const int64_t source = Append(CreateOp(31, {30}));
  const int64_t target_folder = Append(CreateOp(40, {}, true));
  const int64_t copy = Append(CopyOp(32, 31, {40}));
  // The copy's start item is its source; the target folder is not walked.
  EXPECT_THAT(Predecessors(copy), ElementsAre(folder, source));
  EXPECT_THAT(Successors(folder), ElementsAre(source, copy));
  EXPECT_THAT(Successors(target_folder), IsEmpty());
}

// The folder's create has id 900 and the child's 800. The child is appended later and lies in the
// folder, yet gets no link, because a predecessor must have the smaller id. That rule also keeps
// the links free of cycles.
TEST_F(OperationQueueTest, LinksGoOnlyFromSmallerToLargerIds) {
  Operation late = CreateOp(50, {}, true);
  late.set_id(900);
  Append(late);
  Operation early_child = CreateOp(51, {50});
  early_child.set_id(800);
  const int64_t child = Append(early_child);
  EXPECT_THAT(Predecessors(child), IsEmpty());
  EXPECT_THAT(Successors(900), IsEmpty());
}

TEST_F(OperationQueueTest, AnOlderVersionInADeltaKeepsTheQueuedItem) {
  torvy::ds::Item before = QueueItem(60);
  // The version is set before the item is copied, so initial and final item agree on 5; a version
  // on the final item alone fails the consistency check.
  before.set_version(5);
  torvy::ds::Item after = before;
  after.set_title("v5");
  const int64_t id = Append(testing_support::UpdateOp(before, after));
  Operation older;
  *older.mutable_final_item() = after;
  older.mutable_final_item()->set_version(4);
  older.mutable_final_item()->set_title("v4");
  // Version 4 is below the queued 5, so the delta's item is passed over, but the merge as such
  // still reports success.
  ASSERT_EQ(queue_->ApplyDelta(queue_->FindById(id), older), Status::SUCCESS);
  EXPECT_EQ(Get(id).final_item().title(), "v5");
  Operation newer;
  *newer.mutable_final_item() = after;
  // This delta keeps version 5: an equal version is enough to replace the queued item, only a
  // smaller one is not.
  newer.mutable_final_item()->set_title("v5b");
  ASSERT_EQ(queue_->ApplyDelta(queue_->FindById(id), newer), Status::SUCCESS);
  EXPECT_EQ(Get(id).final_item().title(), "v5b");
}

TEST_F(OperationQueueTest, MergeCopiesTheDeltasFieldsIntoTheQueuedOperation) {
  const int64_t id = Append(UploadOp(61, 3));
  Operation delta;
  delta.set_state(Operation::PROCESSING);
  delta.set_enqueue_time_ms(1234);
  // Status and source have to be set together, since a delta with just one of them is refused.
  delta.set_failed_status(Status::QUOTA_EXCEEDED);
  delta.set_failure_source(Operation::CLOUD);
  delta.set_failure_count(2);
  delta.set_precondition_failure_count(3);
  delta.set_prefetched_id("prefetched");
  // The trash root alone puts the operation into the shared trash index, even though it is an
  // upload.
  delta.set_trash_root_stable_id(61);
  // The delta's upload part has no content entry. The entry with id 3 must survive, so this
  // message is merged field by field and not replaced as a whole.
  delta.mutable_content_upload()->set_resumable_upload_url("url");
  delta.mutable_content_upload()->set_local_title("local");
  ASSERT_EQ(queue_->ApplyDelta(queue_->FindById(id), delta), Status::SUCCESS);
  const Operation& merged = Get(id);
  EXPECT_EQ(merged.state(), Operation::PROCESSING);
  EXPECT_EQ(merged.enqueue_time_ms(), 1234);
  EXPECT_EQ(merged.failed_status(), Status::QUOTA_EXCEEDED);
  EXPECT_EQ(merged.failure_source(), Operation::CLOUD);
  EXPECT_EQ(merged.failure_count(), 2);
  EXPECT_EQ(merged.precondition_failure_count(), 3);
  EXPECT_EQ(merged.prefetched_id(), "prefetched");
  EXPECT_EQ(merged.content_upload().content_entry().id(), 3);
  EXPECT_EQ(merged.content_upload().resumable_upload_url(), "url");
  EXPECT_EQ(merged.content_upload().local_title(), "local");
  ASSERT_EQ(queue_->GetSharedTrashOperations().size(), 1u);
  EXPECT_EQ(queue_->GetSharedTrashOperations()[0]->id(), id);
  // The merge logs the operation again, and the newest log entry shows the merged state.
  EXPECT_EQ(queue_->PendingLog().back().operation->state(), Operation::PROCESSING);
  // The calls come from the fixture's construction, the append and the merge, in that order. For
  // this upload the merge is reported as a state change and not as RecordOperationUpdated.
  EXPECT_THAT(tracker_.Names(), ElementsAre("SetOperationQueueCounts", "RecordOperationQueued",
                                            "RecordUploadStateChange"));
  // The tracker is given the operation as it was before the merge, still QUEUED, next to the
  // update that makes it PROCESSING.
  EXPECT_EQ(tracker_.calls[2].operation.state(), Operation::QUEUED);
  EXPECT_EQ(tracker_.calls[2].update.state(), Operation::PROCESSING);
}

TEST_F(OperationQueueTest, AMergeThatMovesTheItemRelinksIt) {
  const int64_t folder_a = Append(CreateOp(70, {}, true));
  const int64_t folder_b = Append(CreateOp(71, {}, true));
  const int64_t move = Append(MoveOp(72, {}, {70}));
  // Item 73 lies in 72, which the queued move puts into 70. The walk upwards has to follow that
  // queued move to find the create of 70.
  const int64_t child = Append(CreateOp(73, {72}));
  EXPECT_THAT(Predecessors(move), ElementsAre(folder_a));
  // The moved item's update holds nothing back; the create of its folder does.
  EXPECT_THAT(Predecessors(child), ElementsAre(folder_a));

  // A later change of the item's own operation: its target folder becomes B.
  Operation delta;
  *delta.mutable_initial_item() = QueueItem(72, {});
  *delta.mutable_final_item() = QueueItem(72, {71});
  // Ids are 101 and 102 for the folders, 103 for the move and 104 for the child. The merge turns
  // the link 101 to 103 into 102 to 103. The child keeps waiting for 101, since only the merged
  // operation is relinked.
  ASSERT_EQ(queue_->ApplyDelta(queue_->FindById(move), delta), Status::SUCCESS);
  EXPECT_THAT(Predecessors(move), ElementsAre(folder_b));
  EXPECT_THAT(Successors(folder_a), ElementsAre(child));
  EXPECT_THAT(Successors(folder_b), ElementsAre(move));
  EXPECT_EQ(tracker_.calls.back().name, "RecordOperationUpdated");
  EXPECT_EQ(tracker_.calls.back().operation.id(), move);
  // The item's old folder left the overlay: a new operation of the item waits for B only.
  const int64_t again = Append(RenameOp(72, {71}, "item-72", "x"));
  EXPECT_THAT(Predecessors(again), ElementsAre(folder_b, move));
  EXPECT_THAT(Successors(folder_a), ElementsAre(child));
}

// Changing the folder's parent makes the queue relink its create, which first takes it out of its
// neighbours' lists. The child's create must be back behind it afterwards, or it could run before
// its folder exists.
TEST_F(OperationQueueTest, RelinkingKeepsTheOldSuccessorsWhereTheRulesAllow) {
  const int64_t create = Append(CreateOp(80, {}, true));
  const int64_t child = Append(CreateOp(81, {80}));
  EXPECT_THAT(Successors(create), ElementsAre(child));
  Operation delta;
  *delta.mutable_final_item() = QueueItem(80, {5}, "", true);
  // No operation is queued for folder 5, so the new parent adds no predecessor.
  ASSERT_EQ(queue_->ApplyDelta(queue_->FindById(create), delta), Status::SUCCESS);
  EXPECT_THAT(Successors(create), ElementsAre(child));
  EXPECT_THAT(Predecessors(child), ElementsAre(create));
  EXPECT_EQ(Get(create).final_item().parent_stable_id(0), 5);
}

TEST_F(OperationQueueTest, EraseUnlinksTheNeighboursAndLogsTheDelete) {
  const int64_t folder = Append(CreateOp(90, {}, true));
  const int64_t middle = Append(CreateOp(91, {90}, true));
  const int64_t leaf = Append(CreateOp(92, {91}));
  // Drops the entries of the three appends, so that the log taken below holds only what the erase
  // adds.
  queue_->TakeLog();
  auto next = queue_->Erase(queue_->FindById(middle));
  EXPECT_EQ(next->id(), leaf);
  // The neighbours are not joined to each other: with 102 gone, 103 waits for nothing, not for
  // 101.
  EXPECT_THAT(Successors(folder), IsEmpty());
  EXPECT_THAT(Predecessors(leaf), IsEmpty());
  EXPECT_FALSE(queue_->ContainsStableId(91));
  EXPECT_EQ(queue_->FindById(middle), queue_->end());
  EXPECT_EQ(queue_->size(), 2);
  EXPECT_EQ(queue_->StableIdCount(), 2);
  const OperationLog log = queue_->TakeLog();
  ASSERT_EQ(log.size(), 3u);  // both neighbours rewritten, then the row deleted
  EXPECT_EQ(log[2].kind, LoggedOperation::kDelete);
  EXPECT_EQ(log[2].id, middle);
  // A delete entry names its row by id alone, as the operation has left the queue by then.
  EXPECT_EQ(log[2].operation, nullptr);
  EXPECT_EQ(tracker_.calls.back().name, "RecordOperationErased");
  // The counts in the notification are those after the erase, 2 and not 3.
  EXPECT_EQ(tracker_.calls.back().first, 2);
  EXPECT_EQ(tracker_.calls.back().second, 2);
  EXPECT_TRUE(queue_->PendingLog().empty());
}

TEST_F(OperationQueueTest, FindByStableIdSortsByIdWhateverTheInsertionOrder) {
  for (int64_t id : {30, 10, 20}) {
    Operation operation = RenameOp(95, {}, "a", "b" + std::to_string(id));
    // The ids are set by hand to make insertion order differ from id order; drawn from the
    // counter, the two would agree.
    operation.set_id(id);
    Append(operation);
  }
  std::vector<int64_t> found;
  for (auto position : queue_->FindByStableId(95)) found.push_back(position->id());
  EXPECT_THAT(found, ElementsAre(10, 20, 30));
  EXPECT_THAT(queue_->FindByStableId(96), IsEmpty());
  EXPECT_EQ(queue_->begin()->id(), 30);  // the list keeps insertion order
}

// The walk from item 1 goes to 2 and comes back to 1, the item it began with. Unlike a loop
// further up, this makes the queue refuse the operation.
TEST_F(OperationQueueTest, ParentsFormingACycleThroughTheStartItemAreRefused) {
  base_->emplace(1, std::vector<int64_t>{2});
  base_->emplace(2, std::vector<int64_t>{1});
  Rebuild({});
  EXPECT_EQ(queue_->ApplyDelta(queue_->end(), RenameOp(1, {2}, "a", "b")), Status::CYCLE_DETECTED);
  EXPECT_TRUE(Logged("Cycle detected when visiting item 1"));
  EXPECT_EQ(queue_->size(), 0);
  // The failed append still reaches the tracker as RecordOperationQueued, with a count that stays
  // at 0.
  EXPECT_EQ(tracker_.calls.back().name, "RecordOperationQueued");
  EXPECT_EQ(tracker_.calls.back().first, 0);
}

TEST_F(OperationQueueTest, ACycleAboveTheStartItemEnds) {
  // 3 -> 2 -> 1 -> 2: the walk from 3 meets the loop of 1 and 2 but not 3 again.
  base_->emplace(3, std::vector<int64_t>{2});
  base_->emplace(2, std::vector<int64_t>{1});
  base_->emplace(1, std::vector<int64_t>{2});
  // The stored create of item 1 serves as a marker: a link to it proves that the walk got past 2
  // and into the loop before it ended.
  Operation stored = CreateOp(1, {}, true);
  stored.set_id(1);
  Rebuild({stored});
  const int64_t id = Append(RenameOp(3, {2}, "a", "b"));
  EXPECT_THAT(Predecessors(id), ElementsAre(1));
  EXPECT_FALSE(sink_->Contains("Cycle detected"));
}

TEST_F(OperationQueueTest, ConsistencyChecksNameTheFirstBrokenInvariant) {
  struct Case {
    const char* message;
    std::function<void(Operation*)> spoil;
  };
  // The spoiled operation has id 10, so each case breaks one rule only. Successor 20 and
  // predecessor 2 lie on the proper sides and are wrong just by being doubled, while predecessor
  // 10 equals the own id and successor 9 is below it.
  const std::vector<Case> cases = {
      {"Missing ID on operation: %s", [](Operation* op) { op->clear_id(); }},
      {"Found duplicates in successor: %s",
       [](Operation* op) {
         op->add_successor(20);
         op->add_successor(20);
       }},
      {"Found duplicates in predecessor: %s",
       [](Operation* op) {
         op->add_predecessor(2);
         op->add_predecessor(2);
       }},
      {"Invalid predecessor in operation: %s", [](Operation* op) { op->add_predecessor(10); }},
      {"Invalid successor in operation: %s", [](Operation* op) { op->add_successor(9); }},
      {"Invalid Etag fields in operation: %s",
       [](Operation* op) { op->mutable_initial_item()->set_etag("e"); }},
      {"Invalid version fields in operation: %s",
       [](Operation* op) { op->mutable_final_item()->set_version(3); }},
  };
  Operation good = RenameOp(1, {}, "a", "b");
  good.set_id(10);
  EXPECT_TRUE(CheckOperationConsistency(good));
  for (const Case& bad : cases) {
    SCOPED_TRACE(bad.message);
    sink_->Clear();
    Operation operation = good;
    bad.spoil(&operation);
    EXPECT_FALSE(CheckOperationConsistency(operation));
    std::string expected = bad.message;
    expected.replace(expected.find("%s"), 2, "<DebugString unimplemented>");
    // Exactly one message is expected, because the check ends at the first broken invariant.
    EXPECT_THAT(sink_->Messages(), ElementsAre(expected));
  }
  // Equal versions do not excuse a missing etag.
  Operation etags = good;
  etags.mutable_initial_item()->set_etag("e");
  etags.mutable_initial_item()->set_version(1);
  etags.mutable_final_item()->set_version(1);
  sink_->Clear();
  EXPECT_FALSE(CheckOperationConsistency(etags));
  EXPECT_THAT(sink_->Messages(),
              ElementsAre("Invalid Etag fields in operation: <DebugString unimplemented>"));
}

TEST_F(OperationQueueTest, AnInconsistentOperationIsNeverStored) {
  Operation broken = RenameOp(5, {}, "a", "b");
  // Initial and final item carry different etags, which the consistency check refuses. The delta
  // validation alone would not stop this operation.
  broken.mutable_initial_item()->set_etag("old");
  broken.mutable_final_item()->set_etag("new");
  EXPECT_EQ(queue_->ApplyDelta(queue_->end(), broken), Status::INVALID_ARGUMENT);
  EXPECT_EQ(queue_->size(), 0);
  EXPECT_TRUE(queue_->PendingLog().empty());
  EXPECT_FALSE(metrics_.assertion_sites.empty());

  // The same rule on a merge: the queued operation is fine and the delta sets an etag on the final
  // item only, so the merged result would be inconsistent.
  const int64_t id = Append(RenameOp(6, {}, "a", "b"));
  queue_->TakeLog();
  Operation etag_change;
  etag_change.mutable_final_item()->CopyFrom(QueueItem(6));
  etag_change.mutable_final_item()->set_etag("changed");
  EXPECT_EQ(queue_->ApplyDelta(queue_->FindById(id), etag_change), Status::INVALID_ARGUMENT);
  // The queued operation is as it was before, so a failed merge must not leave half of the change
  // behind.
  EXPECT_FALSE(Get(id).final_item().has_etag());
  EXPECT_TRUE(queue_->PendingLog().empty());

  Operation self_linked = Get(id);
  // An operation cannot wait for itself: a predecessor's id has to be smaller than the own one.
  // Update applies the same check as ApplyDelta.
  self_linked.add_predecessor(id);
  EXPECT_EQ(queue_->Update(queue_->FindById(id), self_linked), Status::INVALID_ARGUMENT);
  EXPECT_THAT(Predecessors(id), IsEmpty());
  EXPECT_TRUE(queue_->PendingLog().empty());
}

TEST_F(OperationQueueTest, ConstructionKeepsStoredLinksAndLeavesOutBrokenRows) {
  Operation folder = CreateOp(1, {}, true);
  folder.set_id(1);
  // Operation 1 and operation 3 name each other, as a pair of rows written together would. Note
  // that the child's stable id is 4 while its operation id is 3.
  folder.add_successor(3);
  Operation broken = RenameOp(2, {}, "a", "b");
  broken.set_id(2);
  // Waiting for itself makes this row inconsistent, so it is the one left out below.
  broken.add_predecessor(2);
  Operation child = CreateOp(4, {1});
  child.set_id(3);
  child.add_predecessor(1);
  Operation shared_trash = TrashOp(5, {});
  shared_trash.set_id(4);
  // A trash operation with a trash root belongs to both indexes, the item one and the shared one.
  shared_trash.set_trash_root_stable_id(9);
  Rebuild({folder, broken, child, shared_trash});
  EXPECT_EQ(queue_->size(), 3);
  EXPECT_EQ(queue_->StableIdCount(), 3);
  EXPECT_EQ(queue_->FindById(2), queue_->end());
  EXPECT_THAT(Predecessors(3), ElementsAre(1));
  EXPECT_THAT(Successors(1), ElementsAre(3));
  ASSERT_EQ(queue_->GetItemTrashOperations().size(), 1u);
  EXPECT_EQ(queue_->GetItemTrashOperations()[0]->id(), 4);
  ASSERT_EQ(queue_->GetSharedTrashOperations().size(), 1u);
  // Building from rows logs nothing, not even a delete for the row that was left out.
  EXPECT_TRUE(queue_->PendingLog().empty());
  ASSERT_FALSE(tracker_.calls.empty());
  EXPECT_EQ(tracker_.calls.back().name, "SetOperationQueueCounts");
  EXPECT_EQ(tracker_.calls.back().first, 3);
  EXPECT_EQ(tracker_.calls.back().second, 3);
  EXPECT_FALSE(metrics_.assertion_sites.empty());
}

// Links to 2 and 8 are on the proper sides of id 5, so the row passes the consistency check, which
// looks at one operation by itself. That neither neighbour is queued shows only when the erase
// looks them up; each is logged and skipped, and the erase completes.
TEST_F(OperationQueueTest, DetachingSkipsUnknownNeighbours) {
  Operation lonely = RenameOp(1, {}, "a", "b");
  lonely.set_id(5);
  lonely.add_predecessor(2);
  lonely.add_successor(8);
  Rebuild({lonely});
  queue_->Erase(queue_->begin());
  EXPECT_TRUE(Logged("Cannot find predecessor 2 in operation map."));
  EXPECT_TRUE(Logged("Cannot find successor 8 in operation map."));
  EXPECT_EQ(queue_->size(), 0);
}

TEST_F(OperationQueueTest, BackOfAnEmptyQueueReportsAnAssertion) {
  // The result is ignored on purpose: an empty queue has no last operation, so only the report is
  // checked.
  queue_->back();
  EXPECT_TRUE(Logged("Assertion failed: (logged_operation_list_.size() > 0)"));
  EXPECT_THAT(metrics_.assertion_sites, ElementsAre("back"));
}

TEST_F(OperationQueueTest, TrashOperationsAreIndexedAndForgottenOnErase) {
  const int64_t trash = Append(TrashOp(7, {}));
  ASSERT_EQ(queue_->GetItemTrashOperations().size(), 1u);
  EXPECT_EQ(queue_->GetItemTrashOperations()[0]->id(), trash);
  // The index refers to operations held by the queue, so an entry left behind after the erase
  // would refer to one that is gone.
  queue_->Erase(queue_->FindById(trash));
  EXPECT_THAT(queue_->GetItemTrashOperations(), IsEmpty());
}

}  // namespace
}  // namespace vasko
