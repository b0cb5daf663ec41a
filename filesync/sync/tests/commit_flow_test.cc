// The commit flow's identifier completion, its update checks and its two store helpers,
// over the real SQLite store in real execution contexts on the ManualExecutor.
#include "filesync/sync/client/sync/commit_flow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/base/fake_clock.h"
#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/sync/client/sync/task_context.h"
#include "filesync/sync/testing/operation_builders.h"
#include "filesync/sync/testing/recording_content_cache.h"
#include "filesync/sync/testing/scripted_task.h"
#include "filesync/sync/testing/sync_store_fixture.h"

namespace vasko {
namespace {

using ::testing::ElementsAre;
using testing_support::CopyOp;
using testing_support::CountingIdSource;
using testing_support::CreateOp;
using testing_support::DeleteOp;
using testing_support::RecordingContentCache;
using testing_support::RenameOp;
using testing_support::TrashOp;
using testing_support::RecordingMetrics;
using torvy::ds::Item;

// Checks identifier completion, the refusals of an update, parent time stamps and the delete
// helper against a store seeded with folder 60, file 61 inside it, team 62 and folder 63 inside
// that team. Merge and CheckUpdate run one flow function inside a task's execution context and
// carry its status out through a local variable. A second fixture further down drives
// InsertLocalOperation over a queue of its own, inside a transaction that is then committed.
// Failures are injected by naming the next store call that should fail, and refusals are matched
// by status and by logged line, so the log sink is cleared before a case that counts lines.
class CommitFlowTest : public testing::SyncStoreFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Open());
    Item team = MakeItem(62, "team", {root_stable_id_}, true);
    // The team carries its own stable id as its team id, and folder 63 carries the same 62. The
    // move cases depend on this: 63 counts as inside a team although it is not the team itself.
    team.set_team_torvy_stable_id(62);
    Item team_folder = MakeItem(63, "in team", {62}, true);
    team_folder.set_team_torvy_stable_id(62);
    ASSERT_EQ(Persist({MakeItem(60, "folder", {root_stable_id_}, true), MakeItem(61, "file", {60}),
                       team, team_folder})
                  .status,
              Status::SUCCESS);
  }
  // Completes the request in place, so the caller inspects the object it passed in. The status
  // starts as UNKNOWN_STATUS, so a task body that did not run cannot pass for a success.
  Status Merge(MutateItemRequest* request) {
    Status status = Status::UNKNOWN_STATUS;
    RunTask([&](ExecutionContext* context) {
      status = MergeIdsIntoRequest(sync_.get(), request, &hooks_, context);
    });
    return status;
  }
  // The item comes from the caller and not from the store, so a case can vary ownership, id or
  // team without persisting anything. The parents are the part that is looked up in the store.
  Status CheckUpdate(const MutateItemRequest& request, const Item& item) {
    Status status = Status::UNKNOWN_STATUS;
    RunTask([&](ExecutionContext* context) {
      status = CheckUpdateRequest(sync_.get(), request, item, context);
    });
    return status;
  }
  // Sets no identifier: each test chooses whether the item is named by item id, by stable id or by
  // neither.
  static MutateItemRequest Update() {
    MutateItemRequest request;
    request.set_type(MutateItemRequest::UPDATE);
    return request;
  }

  // Collects lines over a whole test, across table cases too, until Clear is called.
  std::shared_ptr<CapturingLogSink> sink_ = CapturingLogSink::Install();
  RecordingMetrics hooks_;
};

TEST_F(CommitFlowTest, AnItemNamedByItemIdGetsItsStableIdAndParentsGetTheirs) {
  MutateItemRequest request = Update();
  request.set_id("cloud-61");
  request.add_add_parents("cloud-62");
  request.add_add_parents("cloud-63");
  request.add_remove_parents("cloud-60");
  ASSERT_EQ(Merge(&request), Status::SUCCESS);
  EXPECT_EQ(request.stable_id(), 61);
  // The identifier the caller gave survives the completion; the missing half of the pair is added
  // beside it.
  EXPECT_EQ(request.id(), "cloud-61");
  EXPECT_THAT(std::as_const(request).add_parent_stable_ids(), ElementsAre(62, 63));  // in the given order
  EXPECT_THAT(request.remove_parent_stable_ids(), ElementsAre(60));
  // The const view is needed because two fields share this name: on a mutable request add_parents
  // is also the call that appends to the parents field, as the copy test uses it. Through the
  // const view it can only read the add_parents list.
  EXPECT_THAT(std::as_const(request).add_parents(), ElementsAre("cloud-62", "cloud-63"));
  EXPECT_TRUE(hooks_.assertion_sites.empty());
}

TEST_F(CommitFlowTest, AnItemNamedByStableIdGetsItsItemIdAndParentsTheirs) {
  MutateItemRequest request = Update();
  request.set_stable_id(61);
  request.add_add_parent_stable_ids(63);
  // Given as 63 and then 62, against numeric order, so a completion that sorted the parents would
  // fail the checks below.
  request.add_add_parent_stable_ids(62);
  request.add_remove_parent_stable_ids(60);
  request.add_remove_parent_stable_ids(999);
  counting_->unanswered_stable_ids = {999};  // the store's map lacks it
  ASSERT_EQ(Merge(&request), Status::SUCCESS);
  EXPECT_EQ(request.id(), "cloud-61");
  EXPECT_THAT(std::as_const(request).add_parents(), ElementsAre("cloud-63", "cloud-62"));
  // The id without an answer becomes an empty string and is not skipped. Position 1 here still
  // belongs to 999 at position 1 of the stable ids, so the two lists stay aligned, and the merge
  // as a whole succeeds.
  EXPECT_THAT(request.remove_parents(), ElementsAre("cloud-60", ""));
  EXPECT_THAT(std::as_const(request).add_parent_stable_ids(), ElementsAre(63, 62));  // nothing appended
}

TEST_F(CommitFlowTest, ACopyGetsItsSourceAndParentsCompleted) {
  MutateItemRequest request;
  request.set_type(MutateItemRequest::COPY);
  request.set_source_id("cloud-61");
  request.add_parents("cloud-63");
  ASSERT_EQ(Merge(&request), Status::SUCCESS);
  // For a copy the completed pair is the source's: cloud-61 gives 61.
  EXPECT_EQ(request.source_stable_id(), 61);
  EXPECT_EQ(request.source_id(), "cloud-61");
  EXPECT_THAT(request.parent_stable_ids(), ElementsAre(63));
  EXPECT_THAT(request.parents(), ElementsAre("cloud-63"));
  // The item's own pair stays unset, since the request names a source and not an existing item to
  // change.
  EXPECT_FALSE(request.has_id());
  EXPECT_FALSE(request.has_stable_id());
}

TEST_F(CommitFlowTest, AnItemIdNewToTheStoreGetsANewStableId) {
  MutateItemRequest request = Update();
  request.set_id("cloud-new");
  ASSERT_EQ(Merge(&request), Status::SUCCESS);
  // 63 is the highest stable id that SetUp assigns, so a larger one shows a fresh number and not
  // the reuse of a seeded item's.
  EXPECT_GT(request.stable_id(), 63);
  EXPECT_EQ(request.id(), "cloud-new");
}

TEST_F(CommitFlowTest, AFailedStoreCallEndsTheCompletionWithItsStatus) {
  for (const char* call : {"MergeStableIds", "GetItemIds"}) {
    // Arms one failure for the next call of this name. The second round shows that GetItemIds is
    // reached even though the request already carries its item id.
    counting_->FailNext(call, Status::SQLITE_LOCAL_STORE_ERROR);
    MutateItemRequest request = Update();
    request.set_id("cloud-61");
    EXPECT_EQ(Merge(&request), Status::SQLITE_LOCAL_STORE_ERROR) << call;
  }
}

TEST_F(CommitFlowTest, CapabilityRefusalsAnswerWithTheirStatusAndLine) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas below capture nothing and work only on the request
    // and the capabilities handed to them.
    void (*shape)(MutateItemRequest*, torvy::ds::Capabilities*);
    Status expected;
    const char* line;  // "" when nothing is logged
  };
  const Case cases[] = {
      {"trash without can_trash",
       [](MutateItemRequest* r, torvy::ds::Capabilities* c) {
         r->set_trashed(true);
         // An explicit false is what refuses. The later case that leaves can_trash unset goes
         // through.
         c->set_can_trash(false);
       },
       Status::PERMISSION_DENIED, "can_trash capability missing on cloud-61"},
      {"trash caused by a parent's trash",
       [](MutateItemRequest* r, torvy::ds::Capabilities* c) {
         r->set_trashed(true);
         // The one difference from the first case: with field 48 naming folder 60, the same false
         // can_trash no longer refuses the trash.
         r->set_field_48(60);
         c->set_can_trash(false);
       },
       Status::SUCCESS, ""},
      {"trash with can_trash absent",
       [](MutateItemRequest* r, torvy::ds::Capabilities*) { r->set_trashed(true); },
       Status::SUCCESS, ""},
      {"untrash without can_trash",
       [](MutateItemRequest* r, torvy::ds::Capabilities* c) {
         // The field is present but false. The trash check goes by its value, so taking an item
         // out of the trash does not need can_trash.
         r->set_trashed(false);
         c->set_can_trash(false);
       },
       Status::SUCCESS, ""},
      {"title of a non-editable item",
       [](MutateItemRequest* r, torvy::ds::Capabilities* c) {
         // Without the team flag a title change is decided by can_edit; the team cases below show
         // can_rename taking its place.
         r->set_title("b");
         c->set_can_edit(false);
       },
       Status::PERMISSION_DENIED, "Request to update title of non-editable item denied."},
      {"team torvy rename",
       [](MutateItemRequest* r, torvy::ds::Capabilities* c) {
         r->set_is_team_torvy(true);
         r->set_title("b");
         c->set_can_rename(false);
         // Editing is allowed on purpose, so the refusal can come from can_rename alone.
         c->set_can_edit(true);
       },
       Status::PERMISSION_DENIED, "can_rename capability missing on cloud-61"},
      {"team torvy title needs no can_edit",
       [](MutateItemRequest* r, torvy::ds::Capabilities* c) {
         r->set_is_team_torvy(true);
         r->set_title("b");
         // The mirror of the case above: can_edit is false and can_rename is unset, and the title
         // is still accepted.
         c->set_can_edit(false);
       },
       Status::SUCCESS, ""},
      {"copy restriction",
       [](MutateItemRequest* r, torvy::ds::Capabilities* c) {
         r->set_is_team_torvy(true);
         r->set_copy_requires_writer_permission(true);
         c->set_can_change_copy_requires_writer_permission_restriction(false);
       },
       Status::PERMISSION_DENIED,
       "can_change_copy_requires_writer_permission_restriction capability missing on cloud-61"},
      {"file stream restriction",
       [](MutateItemRequest* r, torvy::ds::Capabilities* c) {
         r->set_is_team_torvy(true);
         // Clearing the restriction is refused just like setting it. Here the presence of the
         // field triggers the check, unlike trashed, where the value counts.
         r->set_disallow_torvy_file_stream(false);
         c->set_can_change_disallow_torvy_file_stream_restriction(false);
       },
       Status::PERMISSION_DENIED,
       "can_change_disallow_torvy_file_stream_restriction capability missing on cloud-61"},
      {"domain restriction",
       [](MutateItemRequest* r, torvy::ds::Capabilities* c) {
         r->set_is_team_torvy(true);
         r->set_domain_users_only(true);
         c->set_can_change_domain_users_only_restriction(false);
       },
       Status::PERMISSION_DENIED,
       "can_change_domain_users_only_restriction capability missing on cloud-61"},
      {"members restriction",
       [](MutateItemRequest* r, torvy::ds::Capabilities* c) {
         r->set_is_team_torvy(true);
         r->set_team_members_only(true);
         c->set_can_change_team_members_only_restriction(false);
       },
       Status::PERMISSION_DENIED,
       "can_change_team_members_only_restriction capability missing on cloud-61"},
      {"members restriction allowed",
       [](MutateItemRequest* r, torvy::ds::Capabilities* c) {
         r->set_is_team_torvy(true);
         r->set_team_members_only(true);
         // Same request as the case above with the capability granted, which ties that refusal to
         // this one flag.
         c->set_can_change_team_members_only_restriction(true);
       },
       Status::SUCCESS, ""},
  };
  for (const Case& c : cases) {
    sink_->Clear();
    MutateItemRequest request = Update();
    Item item = MakeItem(61, "file", {60});
    // Request and item are built anew for each case, so a capability set by one shape cannot leak
    // into the next.
    c.shape(&request, item.mutable_capabilities());
    // Called without a task: this check takes neither the store nor an execution context and
    // decides from the request and the item's capabilities.
    EXPECT_EQ(CheckCapabilitiesForUpdate(request, item), c.expected) << c.name;
    if (*c.line == '\0') {
      EXPECT_TRUE(sink_->lines().empty()) << c.name;
    } else {
      EXPECT_THAT(sink_->Messages(), ElementsAre(c.line)) << c.name;
      // The matcher above is an EXPECT and does not stop the test, so the size is asserted before
      // lines()[0] is read.
      ASSERT_EQ(sink_->lines().size(), 1u) << c.name;
      EXPECT_EQ(sink_->lines()[0].severity, kLogError) << c.name;
    }
  }
}

TEST_F(CommitFlowTest, MovesIntoATeamTorvyAndParentsThatRefuseChildren) {
  Item refusing = MakeItem(64, "closed", {root_stable_id_}, true);
  // This parent has to be persisted, because the check reads a new parent's capabilities from the
  // store. The items in the table can stay in memory.
  refusing.mutable_capabilities()->set_can_add_children(false);
  ASSERT_EQ(Persist({refusing}).status, Status::SUCCESS);
  struct Case {
    const char* name;
    Item item;
    int64_t new_parent;
    Status expected;
    const char* line;
  };
  Item cloud_folder = MakeItem(60, "folder", {root_stable_id_}, true);
  Item local_folder = cloud_folder;
  local_folder.set_id("local-60");
  // Ownership is set along with the local id, so the check that stops the unowned file has no
  // ground to refuse this folder.
  local_folder.set_owned_by_me(true);
  Item unowned_file = MakeItem(61, "file", {60});
  Item unowned_capable = unowned_file;
  // Lifts the refusal for an item that is not owned; the owned file passes without it.
  unowned_capable.mutable_capabilities()->set_can_move_item_into_team_torvy(true);
  Item owned_file = unowned_file;
  owned_file.set_owned_by_me(true);
  Item in_team = unowned_file;
  // The item already belongs to team 62, the team of parent 63, so this is not a move into a team.
  // It passes although the item is neither owned nor given capability 20.
  in_team.set_team_torvy_stable_id(62);
  const Case cases[] = {
      {"cloud folder into a team torvy", cloud_folder, 63, Status::CANT_MOVE_FOLDER_INTO_TT,
       "Can't move folder cloud-60 into TT."},
      {"local folder into a team torvy", local_folder, 63, Status::SUCCESS, ""},
      // Capability 20 absent counts as false.
      {"unowned file into a team torvy", unowned_file, 63, Status::CANT_MOVE_UNOWNED_ITEM_INTO_TT,
       "Can't move unowned item cloud-61 into TT."},
      {"unowned file with capability 20", unowned_capable, 63, Status::SUCCESS, ""},
      {"owned file into a team torvy", owned_file, 63, Status::SUCCESS, ""},
      {"within a team torvy", in_team, 63, Status::SUCCESS, ""},
      {"parent refusing children", owned_file, 64, Status::PERMISSION_DENIED,
       "Can't add children to cloud-64."},
      {"parent not stored", unowned_file, 999, Status::SUCCESS, ""},
  };
  for (const Case& c : cases) {
    sink_->Clear();
    MutateItemRequest request = Update();
    // A stable id is enough here, as parents are looked up by it. For 999 the lookup finds no
    // item, and the move is allowed rather than refused.
    request.add_add_parent_stable_ids(c.new_parent);
    EXPECT_EQ(CheckUpdate(request, c.item), c.expected) << c.name;
    if (*c.line == '\0') {
      EXPECT_TRUE(sink_->lines().empty()) << c.name;
    } else {
      EXPECT_THAT(sink_->Messages(), ElementsAre(c.line)) << c.name;
      ASSERT_EQ(sink_->lines().size(), 1u) << c.name;
      // Move refusals are logged as info, while the capability refusals above are logged as
      // errors.
      EXPECT_EQ(sink_->lines()[0].severity, kLogInfo) << c.name;
    }
  }
  // The same owned file moves into 63 with success in the table, so the error below stems from the
  // failed lookup. A store error is passed on and not taken for an absent parent.
  counting_->FailNext("GetItemByStableId", Status::SQLITE_LOCAL_STORE_ERROR);
  MutateItemRequest request = Update();
  request.add_add_parent_stable_ids(63);
  EXPECT_EQ(CheckUpdate(request, owned_file), Status::SQLITE_LOCAL_STORE_ERROR);
}

TEST_F(CommitFlowTest, ModificationTimesStampExistingParentsOnly) {
  FakeClock clock;
  Status status = Status::UNKNOWN_STATUS;
  // SetUp has already persisted items, so the count is compared with this starting value and not
  // with zero.
  const int updates_before = counting_->calls("PersistItem");
  RunTask([&](ExecutionContext* context) {
    status = UpdateModificationTime({}, sync_.get(), context, &clock);
  });
  EXPECT_EQ(status, Status::SUCCESS);
  EXPECT_EQ(counting_->calls("PersistItem"), updates_before);  // no store call

  RunTask([&](ExecutionContext* context) {
    // 999 is not in the store: it is passed over without an error, and 60 still gets its stamp.
    status = UpdateModificationTime({60, 999}, sync_.get(), context, &clock);
  });
  EXPECT_EQ(status, Status::SUCCESS);
  const Item parent = Stored(60);
  const torvy::ds::LocalOnlyProperty* stamped =
      FindLocalProperty("local-content-modified-date", parent);
  ASSERT_NE(stamped, nullptr);
  // The clock counts microseconds and the property holds milliseconds, so a reading of 5000000
  // would be stored as 5000.
  EXPECT_EQ(stamped->int_value(), clock.WallMicros() / 1000);

  counting_->FailNext("PersistItem", Status::SQLITE_LOCAL_STORE_ERROR);
  RunTask([&](ExecutionContext* context) {
    status = UpdateModificationTime({61}, sync_.get(), context, &clock);
  });
  EXPECT_EQ(status, Status::SQLITE_LOCAL_STORE_ERROR);
}

TEST_F(CommitFlowTest, DeleteItemFromStoreHandsTheStoreOneDelete) {
  // The commit flow's delete marks the request (field 20): the store keeps a tombstone.
  for (bool tombstone : {true, false}) {
    // Each round deletes a different item, because the first leaves 61 behind as a tombstone. The
    // file goes before 60, the folder that holds it.
    const int64_t stable_id = tombstone ? 61 : 60;
    auto request = std::make_unique<MutateItemRequest>();
    request->set_type(MutateItemRequest::DELETE);
    request->set_id("cloud-" + std::to_string(stable_id));
    request->set_stable_id(stable_id);
    request->set_is_tombstone(tombstone);
    Status status = Status::UNKNOWN_STATUS;
    RunTask([&](ExecutionContext* context) {
      // The request's ownership moves into the helper, so each round builds a new one.
      status = DeleteItemFromStore(sync_.get(), std::move(request), /*notify=*/true, context);
    });
    EXPECT_EQ(status, Status::SUCCESS) << tombstone;
    Item stored;
    // Reads the SQLite store directly, outside a task. A tombstone is still a readable row with
    // its flag set, while a plain delete leaves nothing to find.
    const Status read = sqlite_->GetItemByStableId(stable_id, &stored);
    if (tombstone) {
      ASSERT_EQ(read, Status::SUCCESS);
      EXPECT_TRUE(stored.is_tombstone());
    } else {
      EXPECT_EQ(read, Status::UNAVAILABLE_RESOURCE);
    }
  }
}

// InsertLocalOperation over a private queue, in a committed transaction.
class InsertLocalOperationTest : public testing::SyncStoreFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Open());
    // settings_ keeps a pointer to clock_, so the clock has to live as long as the settings; both
    // are members of this fixture.
    settings_.clock = &clock_;
    settings_.create_trash_window_ms = 60000;
  }
  // Commits whatever InsertLocalOperation answered. An unchanged queue after a refusal is
  // therefore the function's own doing and not the effect of a rollback.
  Status Insert(const Operation& operation, bool* dropped) {
    Status status = Status::UNKNOWN_STATUS;
    RunTask([&](ExecutionContext* context) {
      TaskContext task(sync_.get());
      // A failed ASSERT leaves just this lambda, so the caller would then see UNKNOWN_STATUS.
      ASSERT_EQ(task.BeginTransaction(nullptr, context), Status::SUCCESS);
      status = InsertLocalOperation(settings_, operation, &queue_, &cache_, &task, &hooks_,
                                    dropped);
      ASSERT_EQ(task.CommitTransaction(context), Status::SUCCESS);
    });
    return status;
  }
  std::string QueueImage() {
    std::string image;
    // Joins the serialized operations in queue order, so a changed field, a reordering, an
    // addition or a removal all show up when two images are compared.
    for (const Operation& queued : queue_) image += queued.SerializePartialAsString() + "|";
    return image;
  }

  std::shared_ptr<CapturingLogSink> sink_ = CapturingLogSink::Install();
  FakeClock clock_;
  AppendOrMergeOptions settings_;
  CountingIdSource ids_;
  RecordingMetrics hooks_;
  RecordingContentCache cache_;
  // Takes the addresses of ids_ and hooks_, which have to stay declared above it: members are
  // constructed in declaration order and destroyed in reverse.
  OperationQueue queue_{&ids_, nullptr, &hooks_, {}, nullptr};
};

TEST_F(InsertLocalOperationTest, ContradictionsWithTheQueueAreRefusedAndChangeNothing) {
  bool dropped = false;
  // Item 40 gets a waiting create and item 41 a waiting delete; the refused operations below each
  // contradict one of these two.
  ASSERT_EQ(Insert(CreateOp(40), &dropped), Status::SUCCESS);
  ASSERT_EQ(Insert(DeleteOp(41), &dropped), Status::SUCCESS);
  const std::string before = QueueImage();
  struct Case {
    const char* name;
    Operation operation;
    const char* line;
  };
  const Case cases[] = {
      {"a second create", CreateOp(40), "Cannot create an item twice"},
      {"a copy onto a queued item", CopyOp(40, 41, {}), "Cannot create an item twice"},
      {"an update after a queued delete", RenameOp(41, {}, "a", "b"),
       "Cannot mutate an item that has been deleted"},
  };
  for (const Case& c : cases) {
    sink_->Clear();
    EXPECT_EQ(Insert(c.operation, &dropped), Status::COMMIT_OPERATION_VALIDATION_ERROR) << c.name;
    EXPECT_THAT(sink_->Messages(), ElementsAre(c.line)) << c.name;
    // Compared after each case, so a refusal that left a partial change behind is pinned to the
    // case that caused it.
    EXPECT_EQ(QueueImage(), before) << c.name;
  }
}

TEST_F(InsertLocalOperationTest, TheQueueGetsAStrippedCopyAndTheCallerKeepsItsItems) {
  Operation create = CreateOp(42);
  create.set_item_id("local-42");
  create.mutable_final_item()->set_id("local-42");
  create.mutable_final_item()->add_parent("cloud-1");
  auto* property = create.mutable_final_item()->add_property();
  property->set_key("local-title");
  property->set_string_value("t");
  bool dropped = false;
  ASSERT_EQ(Insert(create, &dropped), Status::SUCCESS);
  EXPECT_FALSE(dropped);
  ASSERT_EQ(queue_.size(), 1);
  const Operation& queued = *queue_.begin();
  // The item id, the final item's id, its parents and its local-title property are all gone from
  // the queued copy. The queue can still find the item by stable id, as ContainsStableId does.
  EXPECT_FALSE(queued.has_item_id());
  EXPECT_EQ(queued.final_item().id(), "");
  EXPECT_EQ(queued.final_item().parent_size(), 0);
  EXPECT_EQ(queued.final_item().property_size(), 0);
  // The operation is passed by const reference and the stripping happens on the copy, so the
  // caller can go on using its ids and properties.
  EXPECT_EQ(create.final_item().property_size(), 1);
  EXPECT_EQ(create.item_id(), "local-42");
}

TEST_F(InsertLocalOperationTest, ATrashThatCancelsAQueuedCreateReportsTheItemDropped) {
  bool dropped = false;
  ASSERT_EQ(Insert(CreateOp(43), &dropped), Status::SUCCESS);
  ASSERT_EQ(Insert(TrashOp(43, {}), &dropped), Status::SUCCESS);
  // The trash meets a create that is still queued: neither stays in the queue, and this flag is
  // how the caller learns that the item was dropped.
  EXPECT_TRUE(dropped);
  EXPECT_FALSE(queue_.ContainsStableId(43));
}

}  // namespace
}  // namespace vasko
