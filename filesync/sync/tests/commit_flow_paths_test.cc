// The commit flow's copy and delete paths and its common ending (queueing, commit
// callbacks, the response), over the real SQLite store in one transaction per run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/base/fake_clock.h"
#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/base/client/base/platform_delegate.h"
#include "filesync/sync/client/sync/commit_flow.h"
#include "filesync/sync/client/sync/stub_content_cache.h"
#include "filesync/sync/client/sync/content_context_impl.h"
#include "filesync/sync/client/sync/item_change_batch.h"
#include "filesync/sync/client/sync/task_context.h"
#include "filesync/base/client/common/local_property.h"
#include "filesync/sync/testing/operation_builders.h"
#include "filesync/sync/testing/recording_content_cache.h"
#include "filesync/sync/testing/scripted_file_dance.h"
#include "filesync/sync/testing/scripted_task.h"
#include "filesync/sync/testing/sync_store_fixture.h"
#include "filesync/sync/testing/commit_flow_fixture.h"

namespace vasko {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing_support::CountingIdSource;
using testing_support::CreateOp;
using testing_support::DeleteOp;
using testing_support::RecordingContentCache;
using testing_support::RecordingMetrics;
using torvy::ds::Item;
using torvy::ds::MutateItemResponse;

using namespace commit_flow_fixture;  // NOLINT: the fixture's helpers

// Adds nothing to the fixture. It gives the copy, delete and ending tests their suite name and
// serves as base of the create suite, whose extra items 64 to 67 those tests do not get.
class CommitFlowPathsTest : public CommitFlowFixture {};

// --- Create ----------------------------------------------------------------------------------

class CommitFlowCreateTest : public CommitFlowPathsTest {
 protected:
  // The base SetUp runs first, because the store and the root id are used right after it. Item 64
  // carries the do-not-upload bit, 65 accepts no children, 66 is a TeamTorvy root (its team id is
  // its own stable id) and 67 is a folder inside it. If the persist fails, the ASSERT makes gtest
  // skip the test body.
  void SetUp() override {
    CommitFlowPathsTest::SetUp();
    Item held_back = MakeItem(64, "held back", {root_stable_id_}, true);
    SetBoolLocalProperty("do-not-upload", true, &held_back);
    Item closed = MakeItem(65, "closed", {root_stable_id_}, true);
    closed.mutable_capabilities()->set_can_add_children(false);
    Item team = MakeItem(66, "team", {root_stable_id_}, true);
    team.set_team_torvy_id("cloud-66");
    team.set_team_torvy_stable_id(66);
    Item in_team = MakeItem(67, "in team", {66}, true);
    in_team.set_team_torvy_id("cloud-66");
    in_team.set_team_torvy_stable_id(66);
    ASSERT_EQ(Persist({held_back, closed, team, in_team}, {/*assign_local_titles=*/true}).status,
              Status::SUCCESS);
  }
  // Fills the two parent lists in step, so that the same index names the same parent in both:
  // parent 60 becomes "cloud-60" and 60. An empty title is passed through as it is, which the
  // failure test relies on.
  static MutateItemRequest Create(const std::string& title, const std::vector<int64_t>& parents,
                                  bool folder = false) {
    MutateItemRequest request;
    request.set_type(MutateItemRequest::CREATE);
    request.set_title(title);
    request.set_mime_type(folder ? "application/vnd.zarnex-apps.folder" : "text/plain");
    for (int64_t parent : parents) {
      request.add_parents("cloud-" + std::to_string(parent));
      request.add_parent_stable_ids(parent);  // field 41
    }
    return request;
  }
  static Status CreatePath(CommitFlow* flow, ExecutionContext* context) {
    return ProcessCreateRequest(flow, context);
  }
  // Reads the counter without using up a value, by incrementing it by 0. The result arrives in a
  // callback, so the executor has to run before value is returned; if the callback never ran, the
  // answer would be -1.
  int64_t Counter() {
    int64_t value = -1;
    sqlite_->IncrementLocalCounter(0, [&value](Status status, int64_t counter) {
      EXPECT_EQ(status, Status::SUCCESS);
      value = counter;
    });
    executor_.RunUntilIdle();
    return value;
  }
};

// A create takes two consecutive counter values, first the content cache entry's id and then the
// item's stable id. With the counter at 10, the entry gets 11, the item gets 12 and the id
// "local-12", and the counter ends at 12.
TEST_F(CommitFlowCreateTest, ACreateDrawsItsIdsFromOneCounterAndIsQueued) {
  // Lets the cache hand out an entry, so that the open and close calls checked below take place.
  cache_.answer = Status::SUCCESS;
  const int64_t before = Counter();
  ASSERT_GT(before, 0);
  ASSERT_EQ(Run(Create("new.txt", {60}), CreatePath), Status::SUCCESS);
  const int64_t n = before + 2;
  EXPECT_EQ(Counter(), n);
  EXPECT_EQ(response_.stable_id(), n);
  EXPECT_EQ(response_.item_id(), "local-" + std::to_string(n));
  const Item stored = Stored(n);
  EXPECT_EQ(stored.id(), "local-" + std::to_string(n));
  EXPECT_EQ(GetContentCacheId(stored), n - 1);
  EXPECT_TRUE(stored.offline_data().created_on_device());
  EXPECT_THAT(stored.parent_stable_id(), ElementsAre(60));
  EXPECT_EQ(IntProperty(stored, "local-content-size"), 0);
  // The clock counts microseconds and the property holds milliseconds, hence the division by 1000.
  EXPECT_EQ(IntProperty(stored, "modified-date"), clock_.WallMicros() / 1000);
  EXPECT_FALSE(IsDoNotUploadItem(stored));
  // The empty entry was created and closed at once.
  EXPECT_THAT(cache_.calls, ElementsAre("OpenEntryForWrite", "CloseEntry"));
  // The parent is stamped with the time of the create. A copy, tested further down, does not do
  // this.
  EXPECT_EQ(IntProperty(Stored(60), "local-content-modified-date"), clock_.WallMicros() / 1000);
  ASSERT_EQ(queue_.size(), 1);
  EXPECT_EQ(GetOperationType(*queue_.begin()), OpType::METADATA_CREATE_OR_COPY);
  EXPECT_EQ(queue_.begin()->stable_id(), n);
  EXPECT_TRUE(counting_->stored_queries().empty());  // not a folder
}

// For a file, either a platform refusal or an inherited bit is enough to hold it back. For a
// folder, both count only when the inherit option is on: with the platform refusing, a folder
// under 60 is held back with the option and uploaded without it. A TeamTorvy root is never held
// back, even when its parent, the option and the platform all speak for it.
TEST_F(CommitFlowCreateTest, TheDoNotUploadBitFollowsThePlatformTheParentAndTheOption) {
  struct Case {
    const char* name;
    bool folder;
    bool inherit;        // options field 67
    bool should_upload;  // the platform's answer
    bool team_torvy_root;
    int64_t parent;
    bool expected;
  };
  const Case cases[] = {
      {"file in a held-back folder, inheriting", false, true, true, false, 64, true},
      {"file in a held-back folder, not inheriting", false, false, true, false, 64, false},
      {"folder in a held-back folder, inheriting", true, true, true, false, 64, true},
      {"folder in a held-back folder, not inheriting", true, false, true, false, 64, false},
      {"file the platform holds back", false, false, false, false, 60, true},
      {"folder the platform holds back", true, false, false, false, 60, false},
      {"folder the platform holds back, inheriting", true, true, false, false, 60, true},
      {"TeamTorvy root the platform holds back", false, true, false, true, 64, false},
  };
  for (const Case& c : cases) {
    // Locks and queued operations from the previous case would otherwise be counted in this one.
    cache_ = RecordingContentCache();
    ClearQueue();
    flow_options_.set_field_67(c.inherit);
    platform_.should_upload = c.should_upload;
    MutateItemRequest request = Create(c.name, {c.parent}, c.folder);
    request.set_is_team_torvy(c.team_torvy_root);
    ASSERT_EQ(Run(request, CreatePath), Status::SUCCESS) << c.name;
    const Item stored = Stored(response_.stable_id());
    EXPECT_EQ(IsDoNotUploadItem(stored), c.expected) << c.name;
    // A do-not-upload item is not queued, and its entry is pinned after the commit.
    EXPECT_EQ(queue_.size(), c.expected ? 0 : 1) << c.name;
    EXPECT_EQ(cache_.IsLocked(GetContentCacheId(stored)), c.expected) << c.name;
    // A new TeamTorvy root belongs to itself, so its team id has to be the stable id it was just
    // given, like item 66 in SetUp.
    if (c.team_torvy_root) {
      EXPECT_EQ(stored.team_torvy_stable_id(), stored.stable_id()) << c.name;
    }
  }
}

// The number of parents decides whether the parent is looked at. Folder 65 alone refuses the
// create with PERMISSION_DENIED, but 65 together with 60 is accepted, and 67 together with 60
// passes on no team. A single parent that is not in the store, 999, does not stop the create
// either.
TEST_F(CommitFlowCreateTest, OnlyASingleParentIsCheckedAndPassesOnItsTeamTorvy) {
  struct Case {
    const char* name;
    std::vector<int64_t> parents;
    Status expected;
    std::string team_torvy_id;
    int64_t team_torvy_stable_id;
  };
  const Case cases[] = {
      {"in a TeamTorvy folder", {67}, Status::SUCCESS, "cloud-66", 66},
      {"two parents inherit nothing", {67, 60}, Status::SUCCESS, "", 0},
      {"a closed parent", {65}, Status::PERMISSION_DENIED, "", 0},
      {"a closed parent among two", {65, 60}, Status::SUCCESS, "", 0},
      {"an absent parent", {999}, Status::SUCCESS, "", 0},
  };
  for (const Case& c : cases) {
    ClearQueue();
    ASSERT_EQ(Run(Create(c.name, c.parents), CreatePath), c.expected) << c.name;
    // A refused create leaves no item to read, so the case ends once the queue is known to be
    // empty.
    if (c.expected != Status::SUCCESS) {
      EXPECT_EQ(queue_.size(), 0) << c.name;
      continue;
    }
    const Item stored = Stored(response_.stable_id());
    EXPECT_EQ(stored.team_torvy_id(), c.team_torvy_id) << c.name;
    EXPECT_EQ(stored.team_torvy_stable_id(), c.team_torvy_stable_id) << c.name;
  }
}

// Two queries are stored for the new folder, one naming it by stable id and one by its local item
// id, so a listing made by either key has a stored query to match.
TEST_F(CommitFlowCreateTest, ANewFolderIsListedLocallyAsEmpty) {
  ASSERT_EQ(Run(Create("new folder", {60}, /*folder=*/true), CreatePath), Status::SUCCESS);
  const std::vector<torvy::ds::ItemQueryRequest> queries = counting_->stored_queries();
  ASSERT_EQ(queries.size(), 2u);
  for (const torvy::ds::ItemQueryRequest& query : queries) {
    // An unset trashed field would also read as false, so its presence is checked separately from
    // its value.
    EXPECT_TRUE(query.has_trashed());
    EXPECT_FALSE(query.trashed());
    ASSERT_EQ(query.parent_specs_size(), 1);
  }
  EXPECT_EQ(queries[0].parent_specs(0).stable_id(), response_.stable_id());
  EXPECT_EQ(queries[1].parent_specs(0).id(), response_.item_id());
}

// Each case makes one store call fail and expects the same status back, with nothing queued and no
// item left in the store. The creates are folders because a plain file stores no query and would
// never reach the StoreQuery failure.
TEST_F(CommitFlowCreateTest, FailuresEndTheCreateWithTheirStatus) {
  struct Case {
    const char* name;
    const char* failing_call;
    Status failure;
    Status expected;
  };
  const Case cases[] = {
      {"the persist", "PersistItem", Status::SQLITE_LOCAL_STORE_ERROR,
       Status::SQLITE_LOCAL_STORE_ERROR},
      {"the parent ids", "MergeStableIds", Status::SQLITE_LOCAL_STORE_ERROR,
       Status::SQLITE_LOCAL_STORE_ERROR},
      {"the single parent's read", "GetItemByStableId", Status::SQLITE_LOCAL_STORE_ERROR,
       Status::SQLITE_LOCAL_STORE_ERROR},
      {"the folder's stored query", "StoreQuery", Status::SQLITE_LOCAL_STORE_ERROR,
       Status::SQLITE_LOCAL_STORE_ERROR},
  };
  for (const Case& c : cases) {
    ClearQueue();
    // Taken anew for each case, since every failed create still uses up two values. With the
    // counter at 20, the failed item would have been 22, and the next create starts from 22 rather
    // than 20.
    const int64_t before = Counter();
    counting_->FailNext(c.failing_call, c.failure);
    EXPECT_EQ(Run(Create(c.name, {60}, /*folder=*/true), CreatePath), c.expected) << c.name;
    EXPECT_EQ(queue_.size(), 0) << c.name;
    EXPECT_FALSE(StoredExists(before + 2)) << c.name;
    // The counter keeps its own file and is not rolled back: ids are never reused.
    EXPECT_EQ(Counter(), before + 2) << c.name;
  }
  // An entry the cache cannot create.
  cache_.answer = Status::DISK_FULL;
  EXPECT_EQ(Run(Create("full", {60}), CreatePath), Status::DISK_FULL);
  EXPECT_EQ(queue_.size(), 0);
  // Put back so that DISK_FULL cannot decide the outcome of the untitled create that follows.
  cache_.answer = Status::UNSUPPORTED;
  // A request without a title cannot be built.
  sink_->Clear();
  EXPECT_EQ(Run(Create("", {60}), CreatePath), Status::COMMIT_FLOW_ERROR);
  EXPECT_THAT(sink_->Messages(), Contains("Assertion failed: (false)"));
}

// An id in the request is reported as a failed assertion but does not end the create. The item
// still gets its id from the counter, and "client-id" does not appear in the answer.
TEST_F(CommitFlowCreateTest, ACacheWithoutEntriesAndACreateCarryingAnIdStillCreate) {
  std::shared_ptr<StubContentCache> stub = StubContentCache::Create();
  // The flow gets a raw pointer, so the local shared_ptr has to keep the stub alive for the whole
  // run.
  content_cache_ = stub.get();
  MutateItemRequest request = Create("carried.txt", {60});
  request.set_id("client-id");
  ASSERT_EQ(Run(request, CreatePath), Status::SUCCESS);
  EXPECT_EQ(response_.item_id(), "local-" + std::to_string(response_.stable_id()));
  EXPECT_THAT(sink_->Messages(), Contains("Assertion failed: (!request_->has_id())"));
  EXPECT_TRUE(StoredExists(response_.stable_id()));
}

// When the dance reports that it has executed a swap, the response is built from its change
// records instead of the new item. The record whose item is not trashed supplies the answer: 61 is
// trashed, so 62 is returned with its title and its swap ids.
TEST_F(CommitFlowCreateTest, ACreateTheFileDanceSwapsIsAnsweredWithTheItemThatStays) {
  testing_support::ScriptedFileDanceCommitSide dance;
  file_dance_ = &dance;
  torvy::ds::ItemChange gone;
  gone.set_item_id("cloud-61");
  gone.set_stable_id(61);
  gone.mutable_item()->set_trashed(true);
  torvy::ds::ItemChange stays;
  stays.set_item_id("cloud-62");
  stays.set_stable_id(62);
  stays.mutable_item()->set_title("stays");
  stays.set_swap_stable_id(62);
  stays.set_swap_partner_stable_id(61);
  dance.created.executed = true;
  dance.created.item_changes = {gone, stays};

  size_t handed_over = 0;
  // Wraps the create path to count the transaction's changes while the flow is still at hand,
  // because Run returns only a status.
  const Path create_and_count = [&handed_over](CommitFlow* flow, ExecutionContext* context) {
    const Status status = ProcessCreateRequest(flow, context);
    handed_over = flow->transaction->changes().size();
    return status;
  };
  ASSERT_EQ(Run(Create("new.txt", {60}), create_and_count), Status::SUCCESS);
  ASSERT_EQ(dance.calls.size(), 1u);
  EXPECT_EQ(response_.item_id(), "cloud-62");
  EXPECT_EQ(response_.stable_id(), 62);
  EXPECT_EQ(response_.item().title(), "stays");
  EXPECT_EQ(response_.field_19(), 62);
  EXPECT_EQ(response_.field_20(), 61);
  EXPECT_GE(handed_over, 2u);  // the swap's records joined the transaction's changes

  // Every record trashed: no answer is made up. A failing dance fails the create.
  dance.created.item_changes = {gone};
  // The run still succeeds and only the response stays empty. Callers therefore cannot take
  // SUCCESS to mean that the response has been filled.
  ASSERT_EQ(Run(Create("second.txt", {60}), CreatePath), Status::SUCCESS);
  EXPECT_FALSE(response_.has_status());
  dance.created = {};
  dance.created.status = Status::SQLITE_LOCAL_STORE_ERROR;
  EXPECT_EQ(Run(Create("third.txt", {60}), CreatePath), Status::SQLITE_LOCAL_STORE_ERROR);

  // Without a swap the create is answered as usual.
  dance.created = {};
  ASSERT_EQ(Run(Create("fourth.txt", {60}), CreatePath), Status::SUCCESS);
  EXPECT_EQ(response_.item_id(), "local-" + std::to_string(response_.stable_id()));
}

// --- Copy ----------------------------------------------------------------------------------

TEST_F(CommitFlowPathsTest, ACopyBecomesANewLocalItemAndIsQueued) {
  // The copy takes its type from source item 61 and its title from the request. The queued
  // operation names the source by stable id and carries no initial item, so it is source_stable_id
  // that ties it to 61.
  ASSERT_EQ(Run(Copy("copy"), CopyOf(61)), Status::SUCCESS);
  const int64_t first = response_.stable_id();
  ASSERT_GT(first, 0);
  EXPECT_EQ(response_.status(), Status::SUCCESS);
  EXPECT_EQ(response_.item_id(), "local-" + std::to_string(first));
  EXPECT_EQ(response_.item().title(), "copy");
  EXPECT_EQ(response_.item().mime_type(), "text/plain");  // the source's

  const Item stored = Stored(first);
  EXPECT_EQ(stored.id(), "local-" + std::to_string(first));
  EXPECT_THAT(stored.parent_stable_id(), ElementsAre(60));
  ASSERT_EQ(queue_.size(), 1);
  const Operation& queued = *queue_.begin();
  EXPECT_EQ(queued.stable_id(), first);
  EXPECT_EQ(queued.source_stable_id(), 61);
  EXPECT_FALSE(queued.has_initial_item());
  // A copy leaves the parents' modification time alone.
  EXPECT_EQ(FindLocalProperty("local-content-modified-date", Stored(60)), nullptr);

  // Each copy takes the next counter value.
  ASSERT_EQ(Run(Copy("second"), CopyOf(61)), Status::SUCCESS);
  // A copy moves the counter by one, whereas a create moves it by two because it also draws an id
  // for its cache entry.
  EXPECT_EQ(response_.stable_id(), first + 1);
  EXPECT_EQ(response_.item_id(), "local-" + std::to_string(first + 1));
}

// Covers a copy that cannot be built and two that fail in the store. In all three the response
// stays unset, unlike a successful copy, which fills in status, ids and item.
TEST_F(CommitFlowPathsTest, AFailedCopyStoresAndQueuesNothing) {
  struct Case {
    const char* name;
    const char* failing_call;  // null: the copy cannot be built
    Status expected;
  };
  const Case cases[] = {
      {"no title", nullptr, Status::COMMIT_FLOW_ERROR},
      {"persist fails", "PersistItem", Status::SQLITE_LOCAL_STORE_ERROR},
      {"parent ids fail", "MergeStableIds", Status::SQLITE_LOCAL_STORE_ERROR},
  };
  for (const Case& c : cases) {
    sink_->Clear();
    if (c.failing_call != nullptr) counting_->FailNext(c.failing_call, c.expected);
    // Remembered so that the untitled case can show that PersistItem was not called at all, which
    // tells a copy that was never built from one that was written and then undone.
    const int persists = counting_->calls("PersistItem");
    EXPECT_EQ(Run(Copy(c.failing_call != nullptr ? "copy" : ""), CopyOf(61)), c.expected)
        << c.name;
    EXPECT_EQ(queue_.size(), 0) << c.name;
    EXPECT_FALSE(response_.has_status()) << c.name;
    if (c.failing_call == nullptr) {
      EXPECT_THAT(sink_->Messages(), Contains("Assertion failed: (false)")) << c.name;
      EXPECT_EQ(counting_->calls("PersistItem"), persists) << c.name;
    }
  }
}

// --- Delete --------------------------------------------------------------------------------

TEST_F(CommitFlowPathsTest, ADeleteRemovesTheItemStampsItsParentAndIsQueued) {
  // The item is gone from the store as soon as the run ends, while the queued operation still
  // carries its stable id. The response names the deleted item by both ids but holds no item.
  ASSERT_EQ(Run(Delete(61), DeleteOf(61)), Status::SUCCESS);
  EXPECT_FALSE(StoredExists(61));
  EXPECT_EQ(IntProperty(Stored(60), "local-content-modified-date"), clock_.WallMicros() / 1000);
  ASSERT_EQ(queue_.size(), 1);
  EXPECT_EQ(GetOperationType(*queue_.begin()), OpType::METADATA_DELETE);
  EXPECT_EQ(queue_.begin()->stable_id(), 61);
  EXPECT_EQ(response_.status(), Status::SUCCESS);
  EXPECT_EQ(response_.item_id(), "cloud-61");
  EXPECT_EQ(response_.stable_id(), 61);
  EXPECT_FALSE(response_.has_item());
}

// A refusal for lack of permission is an ordinary outcome: the item stays, nothing is queued and
// nothing is logged.
TEST_F(CommitFlowPathsTest, AnUndeletableItemIsRefusedWithoutAWrite) {
  EXPECT_EQ(Run(Delete(63), DeleteOf(63)), Status::PERMISSION_DENIED);
  EXPECT_TRUE(StoredExists(63));
  EXPECT_EQ(queue_.size(), 0);
  EXPECT_THAT(sink_->Messages(), IsEmpty());
}

// The store still holds 61 while the queue already has a delete for it, so the conflict only shows
// when the second delete is merged into the queue. By then the item has been removed within the
// transaction, and the failed merge has to take that removal back.
TEST_F(CommitFlowPathsTest, ADeleteAfterAQueuedDeleteIsRefusedAndRolledBack) {
  Queue(DeleteOp(61));
  // Drops anything logged while the first delete was queued, because the messages below are
  // compared as a complete, ordered list.
  sink_->Clear();
  EXPECT_EQ(Run(Delete(61), DeleteOf(61)), Status::COMMIT_OPERATION_VALIDATION_ERROR);
  EXPECT_THAT(sink_->Messages(),
              ElementsAre("Cannot mutate an item that has been deleted",
                          "Could not merge local operation into operation queue: "
                          "COMMIT_OPERATION_VALIDATION_ERROR"));
  EXPECT_TRUE(StoredExists(61));  // the rollback undid the delete
  EXPECT_EQ(queue_.size(), 1);
}

// --- The common ending -----------------------------------------------------------------------

TEST_F(CommitFlowPathsTest, PinsFollowTheItemOnlyAfterTheCommit) {
  // Trashing unpins the content entry, and an item with the do-not-upload bit gets its entry
  // pinned. Neither may happen when the commit is rolled back, since the cache is not part of the
  // SQLite transaction and would not be restored with it. A plain rename touches no pin.
  struct Case {
    const char* name;
    bool trashes;
    bool do_not_upload;
    bool commit;
    std::vector<int64_t> unpinned;
    bool pinned;
  };
  const Case cases[] = {
      {"trash", true, false, true, {kEntry}, false},
      {"trash rolled back", true, false, false, {}, false},
      {"do-not-upload stays", false, true, true, {}, true},
      {"do-not-upload rolled back", false, true, false, {}, false},
      {"plain rename", false, false, true, {}, false},
  };
  for (const Case& c : cases) {
    cache_ = RecordingContentCache();
    ClearQueue();
    Item after = Stored(62);
    after.set_title("renamed");
    MutateItemRequest request = Update(62);
    request.set_title("renamed");
    if (c.trashes) {
      after.set_trashed(true);
      request.set_trashed(true);
    }
    if (c.do_not_upload) SetBoolLocalProperty("do-not-upload", true, &after);
    // A rolled-back case still expects SUCCESS: the status is that of the path, and c.commit only
    // sets how the transaction ends afterwards.
    EXPECT_EQ(Run(request, Ending(&after), c.commit, UpdateOperation(after)), Status::SUCCESS)
        << c.name;
    EXPECT_EQ(cache_.unpinned, c.unpinned) << c.name;
    EXPECT_EQ(cache_.IsLocked(kEntry), c.pinned) << c.name;
    // A do-not-upload item never enters the queue but is answered with. (A rolled-back
    // commit task drops its queue copy; this one is the flow's own.)
    EXPECT_EQ(queue_.size(), c.do_not_upload ? 0 : 1) << c.name;
    EXPECT_EQ(response_.item().title(), "renamed") << c.name;
    EXPECT_EQ(response_.stable_id(), 62) << c.name;
  }
}

// The item's create is still waiting in the queue, so new times are written into that create's
// final item and no second operation is added. The open content context receives the content time
// as well.
TEST_F(CommitFlowPathsTest, ALocalOnlyUpdateHandsItsTimesToTheQueuedCreate) {
  struct Case {
    const char* name;
    int64_t creation_time;  // -1: none
    int64_t content_time;   // -1: none
    int64_t expected_creation;
    int64_t expected_modified;
  };
  // The queued create starts with 5 as creation time and 6 as modified time, so a 5 or 6 in the
  // result means the value was left alone. In the second case the creation time is ignored and
  // stays 5, while the content time 2000 is still applied.
  const Case cases[] = {
      {"both", 1000, 2000, 1000, 2000},
      {"the creation-time sentinel", 443779200000, 2000, 5, 2000},
      {"creation time only", 3000, -1, 3000, 6},
  };
  for (const Case& c : cases) {
    ClearQueue();
    Operation create = CreateOp(80);
    create.set_state(Operation::QUEUED);
    create.mutable_final_item()->set_create_date_millis(5);
    create.mutable_final_item()->set_modified_date_millis(6);
    Queue(create);
    const auto open = std::make_shared<ContentContextImpl>(
        OpenMode::OPEN_FOR_READ, 80, "local-80", kEntry, "", 0, 0, /*writable=*/true,
        /*has_local_content=*/true, /*downloadable=*/false, /*has_swap_stable_id=*/false, "txt",
        /*in_team_torvy=*/false, "a.txt", &hooks_);
    contexts_.Insert(open);
    auto context = contexts_.Acquire(80);  // the open handle
    ASSERT_NE(context, nullptr);

    MutateItemRequest request = Update(80);
    request.set_id("local-80");
    Item after;
    after.set_id("local-80");
    after.set_stable_id(80);
    after.set_title("a.txt");
    // Each time is set on the request and on the finished item alike; -1 sets it on neither.
    if (c.creation_time >= 0) {
      SetIntProperty("crtime", c.creation_time, &request);
      SetInt64LocalProperty("crtime", c.creation_time, &after);
    }
    if (c.content_time >= 0) {
      SetIntProperty("local-content-modified-date", c.content_time, &request);
      SetInt64LocalProperty("local-content-modified-date", c.content_time, &after);
    }
    Operation operation;
    operation.set_item_id("local-80");
    operation.set_stable_id(80);
    *operation.mutable_final_item() = after;
    ASSERT_EQ(Run(request, Ending(&after), true, operation), Status::SUCCESS) << c.name;

    ASSERT_EQ(queue_.size(), 1) << c.name;  // nothing new queued
    EXPECT_EQ(queue_.begin()->final_item().create_date_millis(), c.expected_creation) << c.name;
    EXPECT_EQ(queue_.begin()->final_item().modified_date_millis(), c.expected_modified)
        << c.name;
    // Without a content time the context keeps the 0 it was opened with, even if a creation time
    // was handed over.
    EXPECT_EQ(context->local_modified_time_ms, c.content_time >= 0 ? c.content_time : 0)
        << c.name;
    EXPECT_EQ(response_.item_id(), "local-80") << c.name;
    EXPECT_EQ(response_.stable_id(), 80) << c.name;
    EXPECT_EQ(response_.item().title(), "a.txt") << c.name;
    // Two releases, one for the Insert and one for the Acquire, because the next case inserts
    // stable id 80 again.
    contexts_.Release(80);
    contexts_.Release(80);
  }
}

// The item holds nothing but its two ids, so the response repeats the ids and leaves the item out.
// In the test above a title is set, and there the item is returned.
TEST_F(CommitFlowPathsTest, ALocalOnlyUpdateOfABareItemAnswersWithoutAnItem) {
  Item bare;
  bare.set_id("cloud-61");
  bare.set_stable_id(61);
  Operation operation;
  operation.set_item_id("cloud-61");
  operation.set_stable_id(61);
  *operation.mutable_final_item() = bare;
  ASSERT_EQ(Run(Update(61), Ending(&bare), true, operation), Status::SUCCESS);
  EXPECT_EQ(response_.item_id(), "cloud-61");
  EXPECT_EQ(response_.stable_id(), 61);
  EXPECT_FALSE(response_.has_item());
  EXPECT_EQ(queue_.size(), 0);
}

// Trashing an item whose create is still queued removes that create instead of adding an
// operation. The item is not deleted from the store right away: it stays there trashed, barred
// from upload and marked for deletion at startup.
TEST_F(CommitFlowPathsTest, AnUpdateThatCancelsTheQueuedCreateKeepsTheItemAsATrashedLocalOne) {
  testing_support::ScriptedFileDanceCommitSide dance;
  file_dance_ = &dance;
  Item created = MakeItem(81, "fresh", {60});
  // Gives the item the id form of a local create, matching the id set on the request below.
  created.set_id("local-81");
  ASSERT_EQ(Persist({created}, {/*assign_local_titles=*/true}).status, Status::SUCCESS);
  Queue(CreateOp(81, {60}));

  Item after = Stored(81);
  after.set_trashed(true);
  MutateItemRequest request = Update(81);
  request.set_id("local-81");
  request.set_trashed(true);
  ASSERT_EQ(Run(request, Ending(&after), true, UpdateOperation(after)), Status::SUCCESS);

  EXPECT_FALSE(queue_.ContainsStableId(81));
  EXPECT_THAT(dance.forgotten, ElementsAre(81));  // off the dance card first
  EXPECT_TRUE(dance.calls.empty());
  EXPECT_EQ(response_.item_id(), "local-81");
  EXPECT_EQ(response_.stable_id(), 81);
  // The response and the store have to agree on all the marks. The braced list holds copies that
  // live until the loop ends, so the property pointer taken from item stays valid within each
  // pass.
  for (const Item& item : {response_.item(), Stored(81)}) {
    EXPECT_TRUE(item.trashed());
    EXPECT_TRUE(IsDoNotUploadItem(item));
    const torvy::ds::LocalOnlyProperty* on_startup =
        FindLocalProperty("delete-item-on-startup", item);
    ASSERT_NE(on_startup, nullptr);
    EXPECT_TRUE(on_startup->bool_value());
  }
}

}  // namespace
}  // namespace vasko
