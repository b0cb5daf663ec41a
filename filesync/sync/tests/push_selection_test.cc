// Push operation selection over a real queue: the recursive classification, the two trash
// holds on a fixed clock, the walk's order rules (deferred operations, recursive stops,
// the first-operation report), the age gate with open content contexts, create and upload
// pairs, the content budget and the content cache's size answers.
#include "filesync/sync/client/sync/push_selection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "filesync/base/client/base/execution_context.h"
#include "filesync/base/client/base/fake_clock.h"
#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/sync/client/sync/content_context_impl.h"
#include "filesync/sync/testing/operation_builders.h"
#include "filesync/sync/testing/recording_content_cache.h"
#include "filesync/sync/testing/scripted_task.h"

namespace vasko {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing_support::CountingIdSource;
using testing_support::CreateOp;
using testing_support::DeleteOp;
using testing_support::MoveOp;
using testing_support::QueueItem;
using testing_support::RecordingMetrics;
using testing_support::RenameOp;
using testing_support::TrashOp;
using testing_support::UploadOp;

// Answers GetSize from a table; keys outside it answer UNAVAILABLE_RESOURCE.
class SizedContentCache : public testing_support::RecordingContentCache {
 public:
  // Each key is recorded before any answer, so a failed or unknown lookup still shows in
  // size_requests. A failure other than SUCCESS wins over the table, and the callback runs inside
  // the call, so nothing needs pumping.
  void GetSize(int64_t key, Int64Callback callback) override {
    size_requests.push_back(key);
    if (failure != Status::SUCCESS) return callback(failure, 0);
    auto found = sizes.find(key);
    if (found == sizes.end()) return callback(Status::UNAVAILABLE_RESOURCE, 0);
    callback(Status::SUCCESS, found->second);
  }
  std::map<int64_t, int64_t> sizes;
  std::vector<int64_t> size_requests;
  Status failure = Status::SUCCESS;
};

// Fixture holding one queue and what the selection reads beside it. Tests append operations with a
// chosen age, adjust settings_ or the cache, call Select and then check ids, states and hint_.
// Time moves only when a test advances clock_.
class PushSelectionTest : public ::testing::Test {
 protected:
  // The queue takes pointers to ids_ and metrics_, so both are declared before queue_ and outlive
  // it. The services are pointers to members too, so a change a test makes to the cache or clock
  // is seen by the next selection.
  PushSelectionTest() : queue_(&ids_, nullptr, &metrics_, {}, nullptr) {
    services_.content_cache = &cache_;
    services_.content_contexts = &contexts_;
    services_.hooks = &metrics_;
    services_.clock = &clock_;
  }

  int64_t Now() { return NowMillis(&clock_); }

  // Appends `operation` changed `age_ms` ago and answers its id.
  int64_t Append(Operation operation, int64_t age_ms = 60000) {
    // The age is turned into an absolute time on the fake clock. The default of one minute is well
    // past the 1000 ms gate some tests set, so only tests that pass an age are concerned with it.
    operation.set_enqueue_time_ms(Now() - age_ms);
    // Applying at end() adds a new operation, which is why back() is the one whose id is returned.
    // The queue also links predecessors here, such as an upload to the queued create of its item.
    EXPECT_EQ(queue_.ApplyDelta(queue_.end(), std::move(operation)), Status::SUCCESS);
    return queue_.back().id();
  }

  // Runs the selection with the holds released and answers the selected ids.
  std::vector<int64_t> Select(int32_t max_batch = 64, bool shared_hold = false,
                              bool folder_hold = false, Status* status_out = nullptr) {
    std::vector<OperationQueue::Iterator> selected;
    // Starts as a status that is not SUCCESS, so a selection that never reports back fails the
    // check below instead of passing unnoticed.
    Status status = Status::INTERRUPTED;
    pool_.Run([&](ExecutionContext* context) {
      status = SelectOperationsToProcess(settings_, services_, max_batch, shared_hold,
                                         folder_hold, &queue_, &hint_, &selected, context);
    });
    // Without status_out the helper itself demands SUCCESS. Tests that expect an empty selection
    // therefore also check that selecting nothing is not an error.
    if (status_out != nullptr) {
      *status_out = status;
    } else {
      EXPECT_EQ(status, Status::SUCCESS);
    }
    std::vector<int64_t> ids;
    // Iterators are turned into ids at once, because ids stay comparable after later calls change
    // the queue.
    for (auto position : selected) ids.push_back(position->id());
    return ids;
  }

  // The result of FindById is dereferenced unchecked, so the id must still be in the queue.
  Operation::State StateOf(int64_t id) { return queue_.FindById(id)->state(); }

  FakeClock clock_;
  RecordingMetrics metrics_;
  CountingIdSource ids_;
  OperationQueue queue_;
  SizedContentCache cache_;
  ContentContextCache contexts_{nullptr};
  ExecutionContextPool pool_;
  PushSelectionSettings settings_;
  PushSelectionServices services_;
  // Carried over between Select calls within one test, which lets a test see whether a later run
  // overwrites an earlier hint.
  int32_t hint_ = 0;
};

TEST(PushClassificationTest, RecursiveOperations) {
  torvy::ds::Item folder = QueueItem(5, {1}, "f", /*folder=*/true);
  torvy::ds::Item trashed_folder = folder;
  trashed_folder.set_trashed(true);
  // Built by hand with an initial item that is a folder and no final item, which the
  // classification takes as a deletion. The file deletion in the table differs in not being a
  // folder.
  Operation folder_delete;
  folder_delete.set_stable_id(5);
  *folder_delete.mutable_initial_item() = folder;
  struct Case {
    const char* name;
    Operation operation;
    bool recursive;
  };
  // What counts for a folder is a deletion, a trash or a change of its parents. Going from {1} to
  // {1, 2} changes the parents and is recursive although the old parent stays; a rename or a
  // create is not, and neither is any file operation here.
  const Case cases[] = {
      {"folder deletion", folder_delete, true},
      {"file deletion", DeleteOp(6, {1}), false},
      {"folder move", MoveOp(5, {1}, {2}, /*folder=*/true), true},
      {"folder trash", testing_support::UpdateOp(folder, trashed_folder), true},
      {"folder rename", RenameOp(5, {1}, "a", "b"), false},
      {"file move", MoveOp(6, {1}, {2}), false},
      {"folder create", CreateOp(5, {1}, /*folder=*/true), false},
      {"folder with an added parent", MoveOp(5, {1}, {1, 2}, /*folder=*/true), true},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(IsRecursiveOperation(test.operation), test.recursive) << test.name;
  }
}

TEST_F(PushSelectionTest, SelectsReadyOperationsInQueueOrderAndMarksThemProcessing) {
  const int64_t a = Append(RenameOp(10, {1}, "a", "b"));
  const int64_t b = Append(RenameOp(11, {1}, "a", "b"));
  EXPECT_THAT(Select(), ElementsAre(a, b));
  EXPECT_EQ(StateOf(a), Operation::PROCESSING);
  EXPECT_EQ(StateOf(b), Operation::PROCESSING);
  // Nothing was held back by age, so the hint keeps its starting value.
  EXPECT_EQ(hint_, 0);
  // Already PROCESSING: a second run has nothing to send.
  EXPECT_THAT(Select(), IsEmpty());
}

TEST_F(PushSelectionTest, BatchSizeBoundsTheSteps) {
  std::vector<int64_t> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(Append(RenameOp(10 + i, {1}, "a", "b")));
  EXPECT_THAT(Select(/*max_batch=*/3), ElementsAre(ids[0], ids[1], ids[2]));
  EXPECT_EQ(StateOf(ids[3]), Operation::QUEUED);
}

TEST_F(PushSelectionTest, NonPositiveBatchSizeIsReportedAndSelectsNothing) {
  Append(RenameOp(10, {1}, "a", "b"));
  auto log = CapturingLogSink::Install();
  // The bad size is reported through the log and the metrics, yet the status stays SUCCESS, which
  // Select checks here.
  EXPECT_THAT(Select(/*max_batch=*/0), IsEmpty());
  EXPECT_TRUE(log->Contains("Assertion failed: (max_batch_size > 0)"));
  EXPECT_THAT(metrics_.assertion_sites, ElementsAre("SelectOperationsToProcess"));
}

TEST_F(PushSelectionTest, FirstOperationNotQueuedIsReportedAndTheRestStillGoes) {
  const int64_t stuck = Append(RenameOp(10, {1}, "a", "b"));
  Operation processing;
  processing.set_state(Operation::PROCESSING);
  // A delta carrying only a state, applied at an existing position, changes that operation instead
  // of appending one. It puts an operation into the state an earlier push would have left.
  ASSERT_EQ(queue_.ApplyDelta(queue_.FindById(stuck), processing), Status::SUCCESS);
  const int64_t ready = Append(RenameOp(11, {1}, "a", "b"));
  auto log = CapturingLogSink::Install();
  EXPECT_THAT(Select(), ElementsAre(ready));
  EXPECT_TRUE(log->Contains(
      "First operation in operation queue is not in QUEUED state or has predecessors:\n "
      "state: 2\n # predecessors: 0\n is recursive operation: no\n is item trash: no\n is "
      "shared item trash: no\n operation type: 2\n"));
  // The report is made once for the run, and the ready rename behind the stuck operation was still
  // selected above.
  EXPECT_EQ(metrics_.assertion_sites.size(), 1u);
}

TEST_F(PushSelectionTest, RecursiveOperationNeverPassesADeferredOne) {
  // The folder's create waits for its parent's create, which is PROCESSING.
  const int64_t parent = Append(CreateOp(20, {1}, /*folder=*/true));
  Operation processing;
  processing.set_state(Operation::PROCESSING);
  ASSERT_EQ(queue_.ApplyDelta(queue_.FindById(parent), processing), Status::SUCCESS);
  const int64_t child = Append(CreateOp(21, {20}));
  // The queue made this link itself: item 21 is created inside folder 20, whose own create is
  // still queued ahead of it.
  ASSERT_EQ(queue_.FindById(child)->predecessor_size(), 1);
  const int64_t file = Append(RenameOp(30, {1}, "a", "b"));
  Append(MoveOp(40, {1}, {2}, /*folder=*/true));
  const int64_t after = Append(RenameOp(50, {1}, "a", "b"));
  // parent: not QUEUED, deferred; child: has a predecessor, deferred; the rename goes; the
  // folder move stops the walk, so the last rename waits.
  EXPECT_THAT(Select(), ElementsAre(file));
  EXPECT_EQ(StateOf(after), Operation::QUEUED);
}

// Unlike a deferred rename or create, an unready folder move is not stepped over. The rename
// behind it is ready, on another item, and still has to wait.
TEST_F(PushSelectionTest, RecursiveOperationThatIsNotReadyStopsTheWalk) {
  const int64_t move = Append(MoveOp(40, {1}, {2}, /*folder=*/true));
  Operation processing;
  processing.set_state(Operation::PROCESSING);
  ASSERT_EQ(queue_.ApplyDelta(queue_.FindById(move), processing), Status::SUCCESS);
  Append(RenameOp(50, {1}, "a", "b"));
  EXPECT_THAT(Select(), IsEmpty());
}

TEST_F(PushSelectionTest, CreateAndItsUploadGoTogetherAndCountOnce) {
  cache_.sizes = {{100, 10}};
  const int64_t create = Append(CreateOp(10, {1}));
  const int64_t upload = Append(UploadOp(10, 100, {1}));
  // Without this link the two would be unrelated operations, and the upload would take a step of
  // its own.
  ASSERT_EQ(queue_.FindById(upload)->predecessor_size(), 1);
  const int64_t rename = Append(RenameOp(11, {1}, "a", "b"));
  // One step for the pair, one for the rename.
  EXPECT_THAT(Select(/*max_batch=*/2), ElementsAre(create, upload, rename));
  EXPECT_EQ(StateOf(upload), Operation::PROCESSING);
  // Only the upload carries content, so its key is the only one looked up, and only once.
  EXPECT_THAT(cache_.size_requests, ElementsAre(100));
}

// The walk meets the pair's upload again after the pair was selected: no longer QUEUED
// and with a predecessor, it counts as waiting, so a folder move behind it waits too.
TEST_F(PushSelectionTest, APairsUploadMetAgainHoldsBackARecursiveOperation) {
  const int64_t create = Append(CreateOp(10, {1}));
  const int64_t rename = Append(RenameOp(11, {1}, "a", "b"));
  const int64_t upload = Append(UploadOp(10, 100, {1}));
  ASSERT_EQ(queue_.FindById(upload)->predecessor_size(), 1);
  const int64_t move = Append(MoveOp(40, {1}, {2}, /*folder=*/true));
  // The upload is selected next to its create, ahead of the rename that was queued before it. Its
  // size is not in the table; the unavailable answer does not stop the selection.
  EXPECT_THAT(Select(), ElementsAre(create, upload, rename));
  EXPECT_EQ(StateOf(move), Operation::QUEUED);
}

TEST_F(PushSelectionTest, SixtyFourPairsFitABatchOfSixtyFour) {
  // One pair more than the batch holds, so the limit is what ends the walk: 64 steps of two
  // operations give 128, and the 65th pair stays behind.
  for (int i = 0; i < 65; ++i) {
    Append(CreateOp(100 + i, {1}));
    Append(UploadOp(100 + i, 1000 + i, {1}));
  }
  EXPECT_EQ(Select(/*max_batch=*/64).size(), 128u);
}

TEST_F(PushSelectionTest, AgeGateDefersYoungOperationsAndHintsLater) {
  settings_.minimum_operation_age_ms = 1000;
  const int64_t young = Append(RenameOp(10, {1}, "a", "b"), /*age_ms=*/400);
  // An age equal to the minimum passes: 1000 ms is enough, 400 ms is not.
  const int64_t old = Append(RenameOp(11, {1}, "a", "b"), /*age_ms=*/1000);
  EXPECT_THAT(Select(), ElementsAre(old));
  EXPECT_EQ(StateOf(young), Operation::QUEUED);
  EXPECT_EQ(hint_, 2);
  // A hint of 1 (something accepted) is never replaced by 2.
  hint_ = 1;
  EXPECT_THAT(Select(), IsEmpty());
  EXPECT_EQ(hint_, 1);
  // The young rename was 400 ms old, so 600 ms more bring it to exactly the minimum. The older one
  // is already PROCESSING and does not come back.
  clock_.AdvanceMillis(600);
  EXPECT_THAT(Select(), ElementsAre(young));
}

// A context whose write was lost holds its item's create and upload back whatever their
// age, with or without a minimum age: its entry holds new bytes over the older ones until
// the last close drops it.
TEST_F(PushSelectionTest, AgeGateWithAnOpenContentContext) {
  struct Case {
    const char* name;
    int64_t age_ms;
    bool unflushed;
    int64_t entry_size;
    bool upload;  // a content update instead of a create
    bool selected;
    Status write_status = Status::SUCCESS;
    int64_t minimum_age_ms = 1000;
  };
  // With a 1000 ms minimum, a create whose open entry is still empty must reach ten times that:
  // 9999 is held and 10000 goes. A size above 0, or an upload, needs only the plain minimum.
  // Unflushed writes or a failed write status hold the operation at any age, even when the minimum
  // is 0.
  const Case cases[] = {
      {"create with unflushed writes", 20000, true, 5, false, false},
      {"create, written, entry size above 0", 1000, false, 5, false, true},
      {"create, written, empty entry, young", 9999, false, 0, false, false},
      {"create, written, empty entry, ten ages old", 10000, false, 0, false, true},
      {"upload, written", 1000, false, 0, true, true},
      {"upload with unflushed writes", 20000, true, 5, true, false},
      {"upload after a lost write", 20000, false, 5, true, false, Status::DISK_FULL},
      {"create after a lost write", 20000, false, 5, false, false, Status::FILE_IO_ERROR},
      {"upload after a lost write, no minimum age", 0, false, 5, true, false,
       Status::FILE_IO_ERROR, 0},
      {"upload, written, no minimum age", 0, false, 5, true, true, Status::SUCCESS, 0},
  };
  for (const Case& test : cases) {
    settings_.minimum_operation_age_ms = test.minimum_age_ms;
    // A queue per case keeps operations selected or held by earlier rows out of the count.
    OperationQueue queue(&ids_, nullptr, &metrics_, {}, nullptr);
    Operation operation = test.upload ? UploadOp(10, 100, {1}) : CreateOp(10, {1});
    operation.set_enqueue_time_ms(Now() - test.age_ms);
    ASSERT_EQ(queue.ApplyDelta(queue.end(), operation), Status::SUCCESS);
    ContentContextCache contexts(nullptr);
    // The context is opened for item 10, the same item the operation above concerns; that match is
    // what brings the context into the decision.
    auto open = std::make_shared<ContentContextImpl>(
        OpenMode::OPEN_FOR_READ, 10, "local-1", 7, "", -1, test.entry_size, true, true, false,
        false, "txt", false, "a.txt", &metrics_);
    open->has_unflushed_writes = test.unflushed;
    open->write_status = test.write_status;
    contexts.Insert(open);
    services_.content_contexts = &contexts;
    std::vector<OperationQueue::Iterator> selected;
    int32_t hint = 0;
    pool_.Run([&](ExecutionContext* context) {
      EXPECT_EQ(SelectOperationsToProcess(settings_, services_, 64, false, false, &queue, &hint,
                                          &selected, context),
                Status::SUCCESS);
    });
    EXPECT_EQ(selected.size(), test.selected ? 1u : 0u) << test.name;
    // An operation held by its context gives the same hint of 2 as one that is merely too young.
    EXPECT_EQ(hint, test.selected ? 0 : 2) << test.name;
  }
}

TEST_F(PushSelectionTest, YoungUploadHoldsBackItsCreate) {
  settings_.minimum_operation_age_ms = 1000;
  // The create alone is old enough at 5000 ms. Its upload, at 100 ms, is not, and since the pair
  // goes together neither is selected.
  Append(CreateOp(10, {1}), /*age_ms=*/5000);
  Append(UploadOp(10, 100, {1}), /*age_ms=*/100);
  EXPECT_THAT(Select(), IsEmpty());
  EXPECT_EQ(hint_, 2);
}

TEST_F(PushSelectionTest, ContentBudgetIsTestedBeforeEachOperation) {
  settings_.content_budget_bytes = 100;
  cache_.sizes = {{1, 500}, {2, 10}};
  // The first upload is larger than the budget and still goes; the second waits.
  const int64_t big = Append(UploadOp(10, 1, {1}));
  Append(UploadOp(11, 2, {1}));
  EXPECT_THAT(Select(), ElementsAre(big));
}

TEST_F(PushSelectionTest, MissingContentEntryAddsNothing) {
  settings_.content_budget_bytes = 100;
  // Key 1 is unknown and counts as 0 bytes. Key 2 brings the total to 99, still below 100, so the
  // rename passes the budget test as well.
  cache_.sizes = {{2, 99}};
  const int64_t missing = Append(UploadOp(10, 1, {1}));
  const int64_t present = Append(UploadOp(11, 2, {1}));
  const int64_t rename = Append(RenameOp(12, {1}, "a", "b"));
  EXPECT_THAT(Select(), ElementsAre(missing, present, rename));
}

TEST_F(PushSelectionTest, ZeroBudgetSelectsNothingAndIsReported) {
  // With no budget the test before the first operation already fails, so even a rename, which
  // carries no content, is not selected.
  settings_.content_budget_bytes = 0;
  Append(RenameOp(10, {1}, "a", "b"));
  auto log = CapturingLogSink::Install();
  EXPECT_THAT(Select(), IsEmpty());
  EXPECT_TRUE(log->Contains("Assertion failed: (operation_count > 0)"));
}

TEST_F(PushSelectionTest, SizeLookupFailureEndsTheSelection) {
  // Both statuses come back unchanged from the selection, in contrast to UNAVAILABLE_RESOURCE,
  // which only counts as no content.
  for (Status failure : {Status::GENERIC_ERROR, Status::INTERRUPTED}) {
    cache_.failure = failure;
    OperationQueue queue(&ids_, nullptr, &metrics_, {}, nullptr);
    Operation upload = UploadOp(10, 1, {1});
    ASSERT_EQ(queue.ApplyDelta(queue.end(), upload), Status::SUCCESS);
    std::vector<OperationQueue::Iterator> selected;
    Status status = Status::SUCCESS;
    pool_.Run([&](ExecutionContext* context) {
      status = SelectOperationsToProcess(settings_, services_, 64, false, false, &queue, &hint_,
                                         &selected, context);
    });
    EXPECT_EQ(status, failure);
  }
}

TEST_F(PushSelectionTest, HeldTrashOperationsAreDeferred) {
  Operation shared = TrashOp(10, {1});
  // Naming the item itself as trash root makes this a shared trash; the second trash names no
  // root. That way each of the two holds has an operation to act on.
  shared.set_trash_root_stable_id(10);
  const int64_t shared_id = Append(shared);
  const int64_t trash = Append(TrashOp(11, {1}));
  const int64_t rename = Append(RenameOp(12, {1}, "a", "b"));
  auto log = CapturingLogSink::Install();
  // Held trashes are stepped over rather than ending the walk, so the rename behind them still
  // goes.
  EXPECT_THAT(Select(64, /*shared_hold=*/true, /*folder_hold=*/true), ElementsAre(rename));
  EXPECT_TRUE(log->Contains("Skipping item trash operation."));
  EXPECT_THAT(Select(64, /*shared_hold=*/false, /*folder_hold=*/false), ElementsAre(shared_id, trash));
}

TEST_F(PushSelectionTest, SharedTrashHoldReleasesToTheRoot) {
  settings_.trash_hold_ms = 5000;
  Operation root = TrashOp(10, {1});
  root.set_trash_root_stable_id(10);
  const int64_t root_id = Append(root, /*age_ms=*/20000);
  std::vector<int64_t> children;
  for (int i = 0; i < 10; ++i) {
    Operation child = TrashOp(100 + i, {10});
    child.set_trash_root_stable_id(10);
    // The last child was trashed 3000 ms ago and the others 8000 ms ago. One trash younger than
    // the 5000 ms hold keeps the whole group held, although the root is 20000 ms old.
    children.push_back(Append(child, /*age_ms=*/i == 9 ? 3000 : 8000));
  }
  EXPECT_TRUE(ApplySharedTrashHold(Now(), settings_.trash_hold_ms, &queue_));
  EXPECT_THAT(Select(64, /*shared_hold=*/true), IsEmpty());
  EXPECT_EQ(queue_.size(), 11);

  // The youngest trash is now 9000 ms old, past the hold. The child trashes leave the queue and
  // the root's operation stays under its own id, rewritten.
  clock_.AdvanceMillis(6000);
  EXPECT_FALSE(ApplySharedTrashHold(Now(), settings_.trash_hold_ms, &queue_));
  EXPECT_EQ(queue_.size(), 1);
  const Operation& rewritten = *queue_.FindById(root_id);
  // The flags must be present and false, not merely absent: the has_ checks tell an explicit false
  // from a field nobody set. With them false the operation no longer counts as a trash.
  EXPECT_TRUE(rewritten.final_item().has_trashed());
  EXPECT_FALSE(rewritten.final_item().trashed());
  EXPECT_TRUE(rewritten.final_item().has_explicitly_trashed());
  EXPECT_FALSE(rewritten.final_item().explicitly_trashed());
  EXPECT_FALSE(IsItemTrashOperation(rewritten));
  EXPECT_THAT(Select(64, /*shared_hold=*/false), ElementsAre(root_id));
}

TEST_F(PushSelectionTest, SharedTrashHoldStaysWithoutTimesOrWhenNothingIsShared) {
  // An empty queue has nothing shared to release, and the answer is still that the hold is in
  // force.
  EXPECT_TRUE(ApplySharedTrashHold(Now(), 5000, &queue_));
  Operation root = TrashOp(10, {1});
  root.set_trash_root_stable_id(10);
  // A change time of 0 (never stamped) keeps the hold in force however old the trash is.
  root.set_enqueue_time_ms(0);
  ASSERT_EQ(queue_.ApplyDelta(queue_.end(), root), Status::SUCCESS);
  EXPECT_TRUE(ApplySharedTrashHold(Now(), 5000, &queue_));
  EXPECT_EQ(queue_.size(), 1);
}

TEST_F(PushSelectionTest, FolderTrashHoldDropsTrashesInsideATrashedFolder) {
  torvy::ds::Item folder = QueueItem(20, {1}, "f", /*folder=*/true);
  torvy::ds::Item trashed_folder = folder;
  trashed_folder.set_trashed(true);
  const int64_t folder_trash =
      Append(testing_support::UpdateOp(folder, trashed_folder), /*age_ms=*/6000);
  Append(TrashOp(21, {20}), /*age_ms=*/7000);
  const int64_t outside = Append(TrashOp(22, {1}), /*age_ms=*/7000);
  // Seen from 2000 ms earlier, the folder's trash is only 4000 ms old, under the 5000 ms hold, so
  // nothing is dropped yet even though the other two have just reached 5000.
  EXPECT_TRUE(ApplyFolderTrashHold(Now() - 2000, 5000, &queue_));
  EXPECT_EQ(queue_.size(), 3);
  // At the present time the ages are 6000, 7000 and 7000 ms, so the hold ends. The trash of item
  // 21 goes because its parent, folder 20, is trashed by a queued operation; item 22 lies in
  // folder 1 and keeps its own.
  EXPECT_FALSE(ApplyFolderTrashHold(Now(), 5000, &queue_));
  std::vector<int64_t> left;
  for (const Operation& operation : queue_) left.push_back(operation.id());
  EXPECT_THAT(left, ElementsAre(folder_trash, outside));
}

}  // namespace
}  // namespace vasko
