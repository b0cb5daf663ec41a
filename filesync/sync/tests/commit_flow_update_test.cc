// The commit flow's update path over the real SQLite store, one transaction per run:
// renames, moves and their parent checks, the do-not-upload transitions with their queue
// and pin effects after the commit, and the content swap.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filesync/base/client/common/remove_local_property.h"
#include "filesync/sync/testing/commit_flow_fixture.h"

namespace vasko {
namespace {

using namespace commit_flow_fixture;  // NOLINT: the fixture's helpers
using testing_support::CreateOp;

// Drives ProcessUpdateRequest for one stored item at a time and then looks at the store, the
// queue, the content cache and the response. SetUp adds folders with different restrictions and a
// local file to the base fixture's folder 60 and files 61 and 62. Request and Move build requests
// that already carry both kinds of id, and UpdateOf wraps the call that Run executes in a
// transaction, committed unless a test asks otherwise. Rolled-back runs are used where a test
// needs the stored items unchanged for its next round or wants to look at the queue alone.
constexpr int64_t kHeldBack = 64;   // a do-not-upload folder
constexpr int64_t kClosed = 65;     // a folder whose children cannot be removed
constexpr int64_t kTeam = 66;       // a TeamTorvy folder
constexpr int64_t kPlain = 69;      // an ordinary folder
constexpr int64_t kInClosed = 68;   // a file in kClosed
constexpr int64_t kLocalFile = 70;  // a never-uploaded file with entry kEntry, create queued

class CommitFlowUpdateTest : public CommitFlowFixture {
 protected:
  // The base SetUp has to run first: the items below hang under its root and its folder 60.
  void SetUp() override {
    CommitFlowFixture::SetUp();
    Item held_back = MakeItem(kHeldBack, "held back", {root_stable_id_}, true);
    SetBoolLocalProperty("do-not-upload", true, &held_back);
    Item closed = MakeItem(kClosed, "closed", {root_stable_id_}, true);
    // Bars removal only. A move case below adds this folder as a parent and succeeds.
    closed.mutable_capabilities()->set_can_remove_children(false);
    Item team = MakeItem(kTeam, "team", {root_stable_id_}, true);
    // The team refers to itself by both kinds of id. A file moved into it takes over the stable
    // id, and both are cleared when the file moves out again.
    team.set_team_torvy_id("cloud-66");
    team.set_team_torvy_stable_id(kTeam);
    Item local = MakeItem(kLocalFile, "local.txt", {60});
    // The "local-" id stands for an item the cloud does not know yet, which is why this file may
    // be held back while cloud-61 may not.
    local.set_id("local-70");
    SetContentCacheId(kEntry, &local);
    ASSERT_EQ(Persist({held_back, closed, team, MakeItem(kPlain, "plain", {root_stable_id_}, true),
                       MakeItem(kInClosed, "in closed", {kClosed}), local},
                      {/*assign_local_titles=*/true})
                  .status,
              Status::SUCCESS);
  }
  // Reads the item when the flow runs, not when the path is built, so it sees the state stored at
  // that moment. The stable id is given apart from the request's, which lets a test make the two
  // disagree.
  Path UpdateOf(int64_t stable_id) {
    return [this, stable_id](CommitFlow* flow, ExecutionContext* context) {
      return ProcessUpdateRequest(flow, Stored(stable_id), context);
    };
  }
  MutateItemRequest Request(int64_t stable_id) {
    MutateItemRequest request;
    request.set_type(MutateItemRequest::UPDATE);
    // Taken from the store and not composed, so kLocalFile yields "local-70" where other items
    // have a cloud id.
    request.set_id(Stored(stable_id).id());
    request.set_stable_id(stable_id);
    return request;
  }
  // Fits the root and parents with cloud ids. A folder stored under a local id, such as local-80
  // below, would get the wrong name here.
  std::string ParentId(int64_t stable_id) const {
    return stable_id == root_stable_id_ ? std::string(kRootId) : "cloud-" + std::to_string(stable_id);
  }
  // Appends the item id and the stable id of a parent together, so the same position in both lists
  // names the same parent. An empty vector leaves its pair of lists empty.
  MutateItemRequest Move(int64_t stable_id, const std::vector<int64_t>& add,
                         const std::vector<int64_t>& remove) {
    MutateItemRequest request = Request(stable_id);
    for (int64_t parent : add) {
      request.add_add_parents(ParentId(parent));
      request.add_add_parent_stable_ids(parent);
    }
    for (int64_t parent : remove) {
      request.add_remove_parents(ParentId(parent));
      request.add_remove_parent_stable_ids(parent);
    }
    return request;
  }
};

TEST_F(CommitFlowUpdateTest, ARenameQueuesOneUpdateFromTheStoredItemAndStampsTheParent) {
  // 5000000 microseconds become 5000 milliseconds, the value expected both on the file and on its
  // parent.
  clock_.SetWallMicros(5000000);
  MutateItemRequest request = Request(61);
  request.set_title("renamed");
  request.set_confirmed(true);
  ASSERT_EQ(Run(request, UpdateOf(61)), Status::SUCCESS);

  const Item stored = Stored(61);
  EXPECT_EQ(stored.title(), "renamed");
  EXPECT_EQ(IntProperty(stored, "modified-date"), 5000);
  EXPECT_EQ(IntProperty(Stored(60), "local-content-modified-date"), 5000);
  ASSERT_EQ(queue_.size(), 1);
  const Operation& queued = *queue_.begin();
  // The initial item is the state before the request and the final item the state after it, so the
  // operation itself records the change from "file" to "renamed".
  EXPECT_EQ(queued.initial_item().title(), "file");
  EXPECT_EQ(queued.final_item().title(), "renamed");
  // Carried over from the request's confirmed flag.
  EXPECT_TRUE(queued.field_24());
  // The request did not ask for a new modification time. The local modified-date property is
  // stamped all the same, so the two must not be confused.
  EXPECT_FALSE(queued.updates_modified_time());
  EXPECT_EQ(response_.stable_id(), 61);
  EXPECT_EQ(response_.item().title(), "renamed");
}

TEST_F(CommitFlowUpdateTest, TheModificationTimeFlagStampsTheItem) {
  clock_.SetWallMicros(7000000);
  MutateItemRequest request = Request(61);
  request.set_title("touched");
  request.set_update_viewed_date(true);  // field 25
  ASSERT_EQ(Run(request, UpdateOf(61)), Status::SUCCESS);
  // 7000000 microseconds give 7000. This is the item's own field, not the local property checked
  // in the rename test.
  EXPECT_EQ(Stored(61).modified_date_millis(), 7000);
  ASSERT_EQ(queue_.size(), 1);
  EXPECT_TRUE(queue_.begin()->updates_modified_time());
}

TEST_F(CommitFlowUpdateTest, ARequestForAnotherItemIsRefusedWithoutAWrite) {
  MutateItemRequest request = Request(61);
  // The path is still handed item 61, so the request and the item disagree and the merge refuses
  // before anything is stored or queued.
  request.set_stable_id(62);
  request.set_title("wrong");
  EXPECT_EQ(Run(request, UpdateOf(61)), Status::COMMIT_FLOW_ERROR);
  EXPECT_TRUE(sink_->Contains("Could not merge mutate request into item"));
  EXPECT_EQ(Stored(61).title(), "file");
  EXPECT_EQ(queue_.size(), 0);
}

TEST_F(CommitFlowUpdateTest, MovesAreCheckedAgainstTheParentsAddedAndRemoved) {
  struct Case {
    const char* name;
    int64_t item;
    std::vector<int64_t> add;
    std::vector<int64_t> remove;
    Status status;
    const char* log;
    int64_t team_torvy_stable_id;  // after a successful move
  };
  // The cases share one store and run in this order, so the move into the team starts from the
  // parents that the successful move before it left on file 61.
  const Case cases[] = {
      {"out of a closed folder", kInClosed, {kPlain}, {kClosed}, Status::PERMISSION_DENIED,
       "Can't remove children of cloud-65.", 0},
      {"into a team and a folder", 61, {kTeam, kPlain}, {}, Status::INVALID_ARGUMENT,
       "TT Items cannot be multi-parented.", 0},
      {"into two folders", 61, {kPlain, kClosed}, {}, Status::SUCCESS, nullptr, 0},
      {"into a team", 61, {kTeam}, {60}, Status::SUCCESS, nullptr, kTeam},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, so the size checked below counts this move alone.
    ClearQueue();
    sink_->Clear();
    // Read anew for each case, as the number of parents to start from depends on the moves already
    // committed.
    const Item before = Stored(c.item);
    EXPECT_EQ(Run(Move(c.item, c.add, c.remove), UpdateOf(c.item)), c.status);
    if (c.log != nullptr) {
      EXPECT_TRUE(sink_->Contains(c.log));
    }
    const Item after = Stored(c.item);
    if (c.status != Status::SUCCESS) {
      EXPECT_EQ(after.parent_stable_id_size(), before.parent_stable_id_size());
      EXPECT_EQ(queue_.size(), 0);
      // The checks below describe a completed move and do not hold for a refused one.
      continue;
    }
    // For ordinary folders the expected 0 is what an unset field reads as.
    EXPECT_EQ(after.team_torvy_stable_id(), c.team_torvy_stable_id);
    EXPECT_EQ(queue_.size(), 1);
  }
  // Back out of the team: the membership goes with the parent.
  ClearQueue();
  ASSERT_EQ(Run(Move(61, {60}, {kTeam}), UpdateOf(61)), Status::SUCCESS);
  EXPECT_FALSE(Stored(61).has_team_torvy_stable_id());
  EXPECT_FALSE(Stored(61).has_team_torvy_id());
}

TEST_F(CommitFlowUpdateTest, AQueuedLocalFileMovedIntoAHeldBackFolderLeavesTheQueue) {
  // The rolled-back round has to come first. It leaves the file under folder 60, so the second
  // round can make the same move; after a commit the file would already be held back.
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "rolled back");
    // Starts from a fresh cache, so a lock from one round cannot satisfy the check of the next.
    cache_ = RecordingContentCache();
    ClearQueue();
    Queue(CreateOp(kLocalFile, {60}));
    ASSERT_EQ(QueuedFor(kLocalFile).size(), 1u);
    ASSERT_EQ(Run(Move(kLocalFile, {kHeldBack}, {60}), UpdateOf(kLocalFile), commit),
              Status::SUCCESS);
    // The flow's own queue copy loses the create in both cases; the commit task drops it
    // with a rolled-back transaction.
    EXPECT_TRUE(QueuedFor(kLocalFile).empty());
    // The entry is pinned after the commit and not during the flow, so a rollback leaves it
    // unlocked.
    EXPECT_EQ(cache_.IsLocked(kEntry), commit);
    if (commit) {
      EXPECT_TRUE(IsDoNotUploadItem(Stored(kLocalFile)));
    }
  }
}

TEST_F(CommitFlowUpdateTest, ACloudItemCannotBeHeldBackButMayGetATitleThatIsNotUploaded) {
  EXPECT_EQ(Run(Move(61, {kHeldBack}, {60}), UpdateOf(61)),
            Status::CANT_MOVE_CLOUD_ITEM_INTO_DO_NOT_UPLOAD_FOLDER);
  EXPECT_TRUE(sink_->Contains(
      "Can't move cloud item to do-not-upload folder, request: <DebugString unimplemented>"));
  EXPECT_EQ(Stored(61).parent_stable_id(0), 60);
  EXPECT_EQ(queue_.size(), 0);

  // The platform now answers that the title should not be uploaded. That holds back a local file
  // but not one the cloud already has: 61 gets no mark and its rename is queued as usual.
  platform_.should_upload = false;
  MutateItemRequest rename = Request(61);
  rename.set_title("private.tmp");
  ASSERT_EQ(Run(rename, UpdateOf(61)), Status::SUCCESS);
  EXPECT_FALSE(IsDoNotUploadItem(Stored(61)));
  EXPECT_EQ(queue_.size(), 1);
}

TEST_F(CommitFlowUpdateTest, AHeldBackFileRenamedToAnUploadableTitleIsQueuedWithItsContent) {
  Item held = Stored(kLocalFile);
  SetBoolLocalProperty("do-not-upload", true, &held);
  ASSERT_EQ(Persist({held}, {/*assign_local_titles=*/true}).status, Status::SUCCESS);
  // A held-back file's entry is pinned, so the starting state needs the pin as well as the mark;
  // otherwise the unpinning below would have nothing to undo.
  cache_.PinEntry(kEntry);

  MutateItemRequest rename = Request(kLocalFile);
  rename.set_title("shared.txt");
  ASSERT_EQ(Run(rename, UpdateOf(kLocalFile)), Status::SUCCESS);
  EXPECT_FALSE(IsDoNotUploadItem(Stored(kLocalFile)));
  const std::vector<Operation> queued = QueuedFor(kLocalFile);
  ASSERT_FALSE(queued.empty());
  // Looks through all queued operations, because the content upload need not be the first of them.
  EXPECT_TRUE(std::any_of(queued.begin(), queued.end(), [](const Operation& operation) {
    return operation.content_upload().content_entry().id() == kEntry;
  }));
  // The entry passes from pinned to dirty: it now waits for an upload, and the pin that kept it
  // while held back is released.
  EXPECT_TRUE(cache_.HasDirtyCount(kEntry));
  EXPECT_FALSE(cache_.IsLocked(kEntry));
  EXPECT_THAT(cache_.unpinned, ::testing::Contains(kEntry));
  EXPECT_THAT(hooks_.assertion_sites, ::testing::IsEmpty());
}

// A never-uploaded folder with its children follows the folder across the do-not-upload
// line, both ways; trashed and unparented-unsubscribed children stay held back.
TEST_F(CommitFlowUpdateTest, DescendantsFollowAFolderAcrossTheDoNotUploadLine) {
  constexpr int64_t kFolder = 80, kChild = 81, kTrashed = 82, kLoose = 83, kChildEntry = 8;
  flow_options_.set_field_67(true);  // folders take part in the do-not-upload step
  auto local = [this](int64_t stable_id, const std::string& title, int64_t parent,
                      bool folder) {
    Item item = MakeItem(stable_id, title, {parent}, folder);
    item.set_id("local-" + std::to_string(stable_id));
    // The folder itself has a local id, so the child's parent id is rewritten to match it.
    if (parent == kFolder) item.set_parent(0, "local-80");
    // All four items start out held back, so a missing mark later shows that the flow removed it.
    SetBoolLocalProperty("do-not-upload", true, &item);
    return item;
  };
  Item folder = local(kFolder, "held folder", kHeldBack, true);
  Item child = local(kChild, "child.txt", kFolder, false);
  SetContentCacheId(kChildEntry, &child);
  Item trashed = local(kTrashed, "trashed.txt", kFolder, false);
  trashed.set_trashed(true);
  Item loose = local(kLoose, "loose.txt", kFolder, false);
  loose.set_is_tombstone(true);  // field 59
  ASSERT_EQ(Persist({folder, child, trashed, loose}, {/*assign_local_titles=*/true}).status,
            Status::SUCCESS);
  cache_.PinEntry(kChildEntry);  // a held-back entry is pinned

  // Out of the held-back folder: the folder and its live child are queued as creates, the
  // child with its content; the child's pin goes after the commit.
  ASSERT_EQ(Run(Move(kFolder, {kPlain}, {kHeldBack}), UpdateOf(kFolder)), Status::SUCCESS);
  EXPECT_FALSE(IsDoNotUploadItem(Stored(kFolder)));
  EXPECT_FALSE(IsDoNotUploadItem(Stored(kChild)));
  EXPECT_TRUE(IsDoNotUploadItem(Stored(kTrashed)));
  EXPECT_TRUE(IsDoNotUploadItem(Stored(kLoose)));
  // Asserted before element 0 is read on the next line.
  ASSERT_FALSE(QueuedFor(kFolder).empty());
  EXPECT_EQ(GetOperationType(QueuedFor(kFolder)[0]), OpType::METADATA_CREATE_OR_COPY);
  const std::vector<Operation> child_ops = QueuedFor(kChild);
  ASSERT_FALSE(child_ops.empty());
  EXPECT_EQ(GetOperationType(child_ops[0]), OpType::METADATA_CREATE_OR_COPY);
  EXPECT_TRUE(std::any_of(child_ops.begin(), child_ops.end(), [](const Operation& operation) {
    return operation.content_upload().content_entry().id() == kChildEntry;
  }));
  EXPECT_TRUE(QueuedFor(kTrashed).empty());
  EXPECT_TRUE(QueuedFor(kLoose).empty());
  // Exactly one entry is unpinned: the child is the one item here that was given content.
  EXPECT_THAT(cache_.unpinned, ::testing::ElementsAre(kChildEntry));
  EXPECT_THAT(hooks_.assertion_sites, ::testing::IsEmpty());

  // Back in while the creates still wait: every queued operation of the folder and the
  // child leaves the queue, both are held back again and the child's entry is pinned.
  Item live_trashed = Stored(kTrashed);
  live_trashed.set_trashed(false);
  // The mark has to go before the way back. Left in place from the first half, it would satisfy
  // the check below even if the flow did not touch this item.
  RemoveLocalProperty("do-not-upload", &live_trashed);
  Item live_loose = Stored(kLoose);
  live_loose.set_is_tombstone(false);
  RemoveLocalProperty("do-not-upload", &live_loose);
  ASSERT_EQ(Persist({live_trashed, live_loose}, {/*assign_local_titles=*/true}).status,
            Status::SUCCESS);
  ASSERT_EQ(Run(Move(kFolder, {kHeldBack}, {kPlain}), UpdateOf(kFolder)), Status::SUCCESS);
  // The trashed and loose items are live by now, so this time all four are expected to follow the
  // folder.
  for (int64_t stable_id : {kFolder, kChild, kTrashed, kLoose}) {
    SCOPED_TRACE(stable_id);
    EXPECT_TRUE(IsDoNotUploadItem(Stored(stable_id)));
    EXPECT_TRUE(QueuedFor(stable_id).empty());
  }
  // The reverse of the way out: the child's entry is pinned again and is no longer counted as
  // waiting for upload.
  EXPECT_TRUE(cache_.IsLocked(kChildEntry));
  EXPECT_FALSE(cache_.HasDirtyCount(kChildEntry));
  EXPECT_THAT(hooks_.assertion_sites, ::testing::IsEmpty());
}

// A create trashed before it was sent leaves the queue, and the file stays here trashed,
// do-not-upload and marked for removal at the next start, its entry unpinned by the
// trash. A rename of it afterwards must not queue it again: such an item gets no upload.
TEST_F(CommitFlowUpdateTest, AFileDroppedFromTheQueueStaysHeldBackWhenRenamed) {
  // Builds the state that the cancelled create leaves behind directly, without playing the create
  // and the trash through the queue.
  Item dropped = Stored(kLocalFile);
  dropped.set_trashed(true);
  SetBoolLocalProperty("delete-item-on-startup", true, &dropped);
  SetBoolLocalProperty("do-not-upload", true, &dropped);
  ASSERT_EQ(Persist({dropped}, {/*assign_local_titles=*/true}).status, Status::SUCCESS);

  MutateItemRequest rename = Request(kLocalFile);
  // The same title gets a held-back file queued in the test further up, so the trashed state and
  // the startup mark are what make the difference here.
  rename.set_title("shared.txt");
  ASSERT_EQ(Run(rename, UpdateOf(kLocalFile)), Status::SUCCESS);
  const Item stored = Stored(kLocalFile);
  // The rename still takes effect in the store; what it must not do is bring the file back into
  // the queue.
  EXPECT_EQ(stored.title(), "shared.txt");
  EXPECT_TRUE(IsDoNotUploadItem(stored));
  const torvy::ds::LocalOnlyProperty* mark = FindLocalProperty("delete-item-on-startup", stored);
  // The lookup can answer null, so the pointer is tested before the value is read.
  EXPECT_TRUE(mark != nullptr && mark->bool_value());
  EXPECT_THAT(QueuedFor(kLocalFile), ::testing::IsEmpty());
  EXPECT_FALSE(cache_.HasDirtyCount(kEntry));
  EXPECT_THAT(hooks_.assertion_sites, ::testing::IsEmpty());
}

TEST_F(CommitFlowUpdateTest, TheFolderOptionDecidesWhetherAFolderMoveChecksDoNotUpload) {
  // A cloud folder moved into a held-back folder: only with option 67 is it refused.
  for (bool inherit : {false, true}) {
    SCOPED_TRACE(inherit ? "option 67 set" : "option 67 clear");
    ClearQueue();
    flow_options_.set_field_67(inherit);
    // Rolled back, so kPlain is still under the root when the second round makes the same move.
    const Status status = Run(Move(kPlain, {kHeldBack}, {root_stable_id_}), UpdateOf(kPlain),
                              /*commit=*/false);
    EXPECT_EQ(status, inherit ? Status::CANT_MOVE_CLOUD_ITEM_INTO_DO_NOT_UPLOAD_FOLDER
                              : Status::SUCCESS);
  }
}

TEST_F(CommitFlowUpdateTest, AContentSwapRunsTheSwapFlowAloneAndQueuesNoUpdate) {
  struct Case {
    int64_t source;  // field 55
    Status answer;
  };
  // The swap that works is committed first, and the failing one then starts from the content it
  // left behind.
  for (const Case& c : {Case{62, Status::SUCCESS}, Case{999, Status::UNAVAILABLE_RESOURCE}}) {
    SCOPED_TRACE(c.source);
    ClearQueue();
    MutateItemRequest request = Request(61);
    request.set_content_source_stable_id(c.source);
    // Sent along to show that the other fields of a swap request are not applied: the stored title
    // stays "file".
    request.set_title("ignored");
    // Taken per round, because the first swap changes the entry that the second must leave alone.
    const int64_t entry_before = GetContentCacheId(Stored(61));
    EXPECT_EQ(Run(request, UpdateOf(61)), c.answer);
    // The response carries the status and both ids on failure as well as on success.
    EXPECT_EQ(response_.status(), c.answer);
    EXPECT_EQ(response_.item_id(), "cloud-61");
    EXPECT_EQ(response_.stable_id(), 61);
    EXPECT_EQ(Stored(61).title(), "file");
    // Only the swap's content uploads are queued, never the request's update.
    for (const Operation& operation : queue_) {
      // An empty queue passes this loop unnoticed, so the counts below settle how many uploads
      // there are.
      EXPECT_EQ(GetOperationType(operation), OpType::CONTENT_UPDATE);
    }
    if (c.answer == Status::SUCCESS) {
      EXPECT_EQ(GetContentCacheId(Stored(61)), kEntry);  // 61 took 62's content
      // Both files changed content, so each gets one upload of its own.
      EXPECT_EQ(QueuedFor(61).size(), 1u);
      EXPECT_EQ(QueuedFor(62).size(), 1u);
    } else {
      EXPECT_EQ(queue_.size(), 0);
      EXPECT_EQ(GetContentCacheId(Stored(61)), entry_before);  // rolled back
    }
  }
}

TEST_F(CommitFlowUpdateTest, ALocalOnlyUpdateSkipsTheParentsAndTheQueue) {
  clock_.SetWallMicros(9000000);
  MutateItemRequest request = Request(61);
  // A property kept only on this machine: the store takes the new value, and there is nothing to
  // send.
  SetIntProperty("crtime", 1234, &request);
  ASSERT_EQ(Run(request, UpdateOf(61)), Status::SUCCESS);
  EXPECT_EQ(IntProperty(Stored(61), "crtime"), 1234);
  // 9000000 microseconds would have given 9000, so the folder was not stamped by this run.
  EXPECT_NE(IntProperty(Stored(60), "local-content-modified-date"), 9000);
  EXPECT_EQ(queue_.size(), 0);
}

TEST_F(CommitFlowUpdateTest, AnItemLeftWithoutParentsAndUnsubscribedIsMarked) {
  Item unsubscribed = Stored(61);
  unsubscribed.set_subscribed(false);
  ASSERT_EQ(Persist({unsubscribed}, {/*assign_local_titles=*/true}).status, Status::SUCCESS);
  // Removes the file's only parent and adds none. The run is rolled back because the queue alone
  // is examined, and the queue keeps the flow's operation even so.
  ASSERT_EQ(Run(Move(61, {}, {60}), UpdateOf(61), /*commit=*/false), Status::SUCCESS);
  ASSERT_EQ(queue_.size(), 1);
  // The mark is set on the item inside the queued operation, so it travels with the update.
  EXPECT_TRUE(queue_.begin()->final_item().is_tombstone());
}

}  // namespace
}  // namespace vasko
