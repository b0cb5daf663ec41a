// The functions around the operation queue: id clearing and merging (over the real store),
// validation, filling mutate requests (as tables), the base item, queued uploads, and
// AppendOrMergeOperation's merges, uploads with their dirty counts across commit and
// rollback, the create-then-trash window and the erase of undone changes.
#include "filesync/sync/client/sync/operation_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filesync/base/client/base/fake_clock.h"
#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/sync/client/sync/task_context.h"
#include "filesync/sync/testing/operation_builders.h"
#include "filesync/sync/testing/recording_content_cache.h"
#include "filesync/sync/testing/scripted_task.h"
#include "filesync/sync/testing/sync_store_fixture.h"

namespace vasko {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using testing_support::CountingIdSource;
using testing_support::CreateOp;
using testing_support::DeleteOp;
using testing_support::QueueItem;
using testing_support::RecordingContentCache;
using testing_support::RecordingMetrics;
using testing_support::RenameOp;
using testing_support::TrashOp;
using testing_support::UploadOp;

// An operation as the push sends it: cloud ids filled in.
Operation WithCloudIds(Operation operation) {
  // An item id is derived as "cloud-" plus the stable id, so 5 gives "cloud-5". The request tests
  // below rely on this to write expected ids and parents as literals.
  operation.set_item_id("cloud-" + std::to_string(operation.stable_id()));
  // Each side is asked for with has_ first, because mutable_ on an absent item would create it and
  // turn a create or a delete into an update. An absent side becomes a null pointer, which the
  // loop skips.
  for (torvy::ds::Item* item :
       {operation.has_initial_item() ? operation.mutable_initial_item() : nullptr,
        operation.has_final_item() ? operation.mutable_final_item() : nullptr}) {
    if (item == nullptr) continue;
    item->set_id("cloud-" + std::to_string(item->stable_id()));
    for (int64_t parent : item->parent_stable_id()) {
      item->add_parent("cloud-" + std::to_string(parent));
    }
  }
  return operation;
}
// Drops the final item so that the operation describes just the state before the change, which is
// the shape the delete cases below need.
Operation InitialOnly(Operation operation) {
  operation.clear_final_item();
  return operation;
}

// Cloud ids are put on first, so that each field expected to be empty afterwards really held
// something: the parents, a property, a team id and a source id.
TEST(OperationIdsTest, ClearingRemovesEveryCloudIdAndLocalProperty) {
  Operation operation = WithCloudIds(RenameOp(5, {4}, "a", "b"));
  operation.mutable_final_item()->add_property()->set_key("local-title");
  operation.mutable_initial_item()->set_team_torvy_id("tt");
  operation.set_source_item_id("source");
  ClearItemIdsFromOperation(&operation);
  for (const torvy::ds::Item* item : {&operation.initial_item(), &operation.final_item()}) {
    // The item's id stays present but empty, while the team id and the operation's own ids lose
    // their presence altogether. A caller that tests has_id() still gets true here.
    EXPECT_TRUE(item->has_id());
    EXPECT_EQ(item->id(), "");
    EXPECT_EQ(item->parent_size(), 0);
    EXPECT_EQ(item->property_size(), 0);
    EXPECT_FALSE(item->has_team_torvy_id());
    // Stable ids have to survive the clearing, since MergeItemIdsIntoOperation later looks the
    // cloud ids up from them.
    EXPECT_EQ(item->parent_stable_id_size(), 1);
  }
  EXPECT_FALSE(operation.has_item_id());
  EXPECT_FALSE(operation.has_source_item_id());
  // With one side absent, clearing must not bring the other into being through a mutable_ call.
  Operation delete_only = InitialOnly(WithCloudIds(DeleteOp(6, {4})));
  ClearItemIdsFromOperation(&delete_only);
  EXPECT_FALSE(delete_only.has_final_item());
}

// One way to break a valid operation, with the exact log line expected for it. `spoil` gets a
// fresh copy of the valid operation, so the cases don't affect one another.
struct ValidationCase {
  const char* message;
  std::function<void(Operation*)> spoil;
};

// Several cases break more than one rule, so they also pin the order of the checks. Clearing the
// operation's stable id makes it differ from the items' 7 as well, yet the message about the
// missing id is the one expected. An id set to "" counts as missing, just like a cleared one.
TEST(ValidateOperationTest, EachCheckNamesItsFault) {
  const std::vector<ValidationCase> cases = {
      {"Operation has neither an initial item state nor a final item state.",
       [](Operation* op) {
         op->clear_initial_item();
         op->clear_final_item();
       }},
      {"Mime type unspecified for a create operation.",
       [](Operation* op) {
         op->clear_initial_item();
         op->mutable_final_item()->clear_mime_type();
       }},
      {"Operation missing stable id.", [](Operation* op) { op->clear_stable_id(); }},
      {"Operation missing item id.", [](Operation* op) { op->clear_item_id(); }},
      {"Operation initial item missing item id.",
       [](Operation* op) { op->mutable_initial_item()->set_id(""); }},
      {"Operation initial item missing stable id.",
       [](Operation* op) { op->mutable_initial_item()->clear_stable_id(); }},
      {"Operation final item missing item id.",
       [](Operation* op) { op->mutable_final_item()->set_id(""); }},
      {"Operation final item missing stable id.",
       [](Operation* op) { op->mutable_final_item()->clear_stable_id(); }},
      {"Operation's initial item and final item have different stable ids.",
       [](Operation* op) { op->mutable_final_item()->set_stable_id(99); }},
      {"Stable id on operation does not match id from item.",
       [](Operation* op) { op->set_stable_id(98); }},
  };
  RecordingMetrics metrics;
  // A rename has both an initial and a final item, so a single valid operation can be spoiled on
  // either side.
  const Operation good = WithCloudIds(RenameOp(7, {}, "a", "b"));
  EXPECT_EQ(ValidateOperation(good, &metrics), Status::SUCCESS);
  for (const ValidationCase& bad : cases) {
    SCOPED_TRACE(bad.message);
    auto sink = CapturingLogSink::Install();
    // The metrics object is shared by all cases and collects sites as it goes, so it is emptied
    // before each one; otherwise ElementsAre would also see the sites of earlier cases.
    metrics.assertion_sites.clear();
    Operation operation = good;
    bad.spoil(&operation);
    EXPECT_EQ(ValidateOperation(operation, &metrics), Status::OPERATION_VALIDATION_ERROR);
    // ElementsAre allows exactly these two lines in this order: the fault, then the failed
    // assertion. Validation therefore has to stop at the first fault it finds.
    EXPECT_THAT(sink->Messages(), ElementsAre(bad.message, "Assertion failed: (false)"));
    EXPECT_THAT(metrics.assertion_sites, ElementsAre("ValidateOperation"));
  }
  // A content upload needs no mime type.
  Operation upload = WithCloudIds(UploadOp(7, 3));
  // Without an initial item and a mime type, this has the shape that fails as a create in the
  // table above. The content upload is what makes it pass.
  upload.clear_initial_item();
  upload.mutable_final_item()->clear_mime_type();
  EXPECT_EQ(ValidateOperation(upload, &metrics), Status::SUCCESS);
}

// One operation and the request it must turn into. `expect` receives a request that already has
// the stable id, and adds the rest; `assertions` is the number of failed assertions reported along
// the way, normally none.
struct RequestCase {
  const char* name;
  Operation operation;
  std::function<void(MutateItemRequest*)> expect;  // fills the expected request
  int assertions = 0;
};

// Expected requests are written out in full and compared as bytes, so a field that is sent without
// being listed fails the case just as a missing one does.
TEST(FillMutateRequestTest, RequestsFollowTheOperation) {
  // The parents go from {1, 2} to {2, 3}: 3 is added, 1 is removed, and 2, being on both sides, is
  // not mentioned in the request. The version is equal on both sides and isn't sent either.
  torvy::ds::Item before = QueueItem(8, {1, 2}, "old");
  before.set_version(4);
  torvy::ds::Item after = QueueItem(8, {2, 3}, "new");
  after.set_version(4);
  after.set_starred(true);
  after.set_description("text");
  after.mutable_team_torvy_root_data()->set_background_image_id("image");
  after.mutable_restrictions()->set_domain_users_only(true);
  after.add_space()->set_space(torvy::ds::TORVY);
  Operation moved = WithCloudIds(testing_support::UpdateOp(before, after));
  moved.set_updates_modified_time(true);
  moved.set_field_24(true);
  moved.mutable_request_descriptor();

  Operation copy = WithCloudIds(CreateOp(9, {1, 1}));
  // The copy has a source stable id but no source item id. That is reported as one assertion, yet
  // the request is still filled, with an empty source id.
  copy.set_source_stable_id(4);
  Operation team_root_delete = WithCloudIds(InitialOnly(DeleteOp(10)));
  // The team id equals the item's own id, "cloud-10", which marks the item as the root. The next
  // operation has the same team id on item "cloud-11", so it is an ordinary delete.
  team_root_delete.mutable_initial_item()->set_team_torvy_id("cloud-10");
  Operation team_child_delete = WithCloudIds(InitialOnly(DeleteOp(11)));
  team_child_delete.mutable_initial_item()->set_team_torvy_id("cloud-10");
  Operation upload = WithCloudIds(UploadOp(12, 6, {1}));

  torvy::ds::Item restricted_before = QueueItem(13);
  // The restriction goes from true to false, so lifting it has to be sent as an explicit false.
  // OnlyFinalRestrictionsThatAreTrueAreSent covers the case where the initial item has no
  // restrictions.
  restricted_before.mutable_restrictions()->set_copy_requires_writer_permission(true);
  torvy::ds::Item restricted_after = QueueItem(13);
  restricted_after.mutable_restrictions()->set_copy_requires_writer_permission(false);
  restricted_after.mutable_restrictions()->set_team_members_only(true);

  const std::vector<RequestCase> cases = {
      {"create", WithCloudIds(CreateOp(14, {1, 2, 1})),
       [](MutateItemRequest* r) {
         r->set_type(MutateItemRequest::CREATE);
         r->set_id("cloud-14");
         r->set_existing_item_id("cloud-14");
         r->add_parents("cloud-1");
         r->add_parents("cloud-2");
         r->add_parent_stable_ids(int64_t{1});
         r->add_parent_stable_ids(int64_t{2});
         r->set_title("item-14");
         r->set_mime_type("text/plain");
       }},
      {"copy without source item id", copy,
       [](MutateItemRequest* r) {
         r->set_type(MutateItemRequest::COPY);
         r->set_source_stable_id(4);
         r->set_source_id("");
         r->add_parents("cloud-1");
         r->add_parent_stable_ids(int64_t{1});
         r->set_title("item-9");
         r->set_mime_type("text/plain");
       },
       1},
      {"update that moves", moved,
       [](MutateItemRequest* r) {
         r->set_type(MutateItemRequest::UPDATE);
         r->set_id("cloud-8");
         r->add_add_parents("cloud-3");
         r->add_remove_parents("cloud-1");
         r->add_add_parent_stable_ids(int64_t{3});
         r->add_remove_parent_stable_ids(int64_t{1});
         r->set_title("new");
         r->set_description("text");
         r->set_starred(true);
         r->set_background_image_id("image");
         r->set_domain_users_only(true);
         r->add_spaces()->set_space(torvy::ds::TORVY);
         // This flag and `confirmed` below are expected in no other case; they follow from the two
         // booleans set on the moved operation. The empty descriptor counts by its presence alone.
         r->set_update_viewed_date(true);
         r->mutable_request_descriptor();
         r->set_confirmed(true);
       }},
      {"delete of a team torvy root", team_root_delete,
       [](MutateItemRequest* r) {
         r->set_type(MutateItemRequest::DELETE);
         r->set_id("cloud-10");
         r->set_is_team_torvy(true);
       }},
      {"delete inside a team torvy", team_child_delete,
       [](MutateItemRequest* r) {
         r->set_type(MutateItemRequest::DELETE);
         r->set_id("cloud-11");
       }},
      {"content upload", upload, [](MutateItemRequest* r) { r->set_id("cloud-12"); }},
      {"restrictions on both sides",
       WithCloudIds(testing_support::UpdateOp(restricted_before, restricted_after)),
       [](MutateItemRequest* r) {
         r->set_type(MutateItemRequest::UPDATE);
         r->set_id("cloud-13");
         r->set_copy_requires_writer_permission(false);
         r->set_team_members_only(true);
       }},
  };
  for (const RequestCase& test : cases) {
    SCOPED_TRACE(test.name);
    RecordingMetrics metrics;
    MutateItemRequest expected;
    expected.set_stable_id(test.operation.stable_id());
    test.expect(&expected);
    MutateItemRequest request;
    // A stale title has to disappear, which shows that filling starts from an empty request. The
    // upload case depends on this, as it expects no title at all.
    request.set_title("left over");
    ASSERT_EQ(FillMutateRequestFromOperation(test.operation, &metrics, &request), Status::SUCCESS);
    if (test.operation.content_upload().has_content_entry()) {
      EXPECT_FALSE(request.has_type());
    }
    // Serialized bytes also tell an unset field from one set to its default, such as the empty
    // source id of the copy. The partial form does not insist on required fields being set.
    EXPECT_EQ(request.SerializePartialAsString(), expected.SerializePartialAsString())
        << request.ShortDebugString() << "\n vs " << expected.ShortDebugString();
    EXPECT_EQ(static_cast<int>(metrics.assertion_sites.size()), test.assertions);
  }
}

// The initial item has no restrictions here, so a false in the final item changes nothing and is
// left out. Null metrics are accepted.
TEST(FillMutateRequestTest, OnlyFinalRestrictionsThatAreTrueAreSent) {
  torvy::ds::Item after = QueueItem(15);
  after.mutable_restrictions()->set_domain_users_only(true);
  after.mutable_restrictions()->set_team_members_only(false);
  MutateItemRequest request;
  ASSERT_EQ(FillMutateRequestFromOperation(
                WithCloudIds(testing_support::UpdateOp(QueueItem(15), after)), nullptr, &request),
            Status::SUCCESS);
  EXPECT_TRUE(request.has_domain_users_only());
  EXPECT_FALSE(request.has_team_members_only());
  EXPECT_FALSE(request.has_copy_requires_writer_permission());
}

// Validation comes before the request is touched, so the old title survives, unlike after a
// successful fill. The failure is reported twice, first by the validation and then by its caller.
TEST(FillMutateRequestTest, AFailedValidationLeavesTheRequestAlone) {
  RecordingMetrics metrics;
  MutateItemRequest request;
  request.set_title("kept");
  Operation unsent = RenameOp(16, {}, "a", "b");  // no cloud ids
  EXPECT_EQ(FillMutateRequestFromOperation(unsent, &metrics, &request),
            Status::OPERATION_VALIDATION_ERROR);
  EXPECT_EQ(request.title(), "kept");
  EXPECT_THAT(metrics.assertion_sites,
              ElementsAre("ValidateOperation", "FillMutateRequestFromOperation"));
}

class QueueFunctionsTest : public ::testing::Test {
 protected:
  int64_t Append(Operation operation) {
    // A position of end() appends the operation as a new entry; an existing position applies the
    // delta to the entry there, as the state changes below do.
    EXPECT_EQ(queue_.ApplyDelta(queue_.end(), std::move(operation)), Status::SUCCESS);
    return queue_.back().id();
  }
  // The queue takes the addresses of the id source and the metrics, so both are declared before
  // it: members are built in declaration order and destroyed in reverse.
  CountingIdSource ids_;
  RecordingMetrics metrics_;
  OperationQueue queue_{&ids_, nullptr, &metrics_, {}, nullptr};
};

TEST_F(QueueFunctionsTest, TheBaseItemIsTheLatestEarlierNonContentFinalItem) {
  torvy::ds::Item cloud = QueueItem(20, {}, "cloud");
  const int64_t rename = Append(RenameOp(20, {}, "cloud", "first"));
  const int64_t upload = Append(UploadOp(20, 1));
  Operation later = RenameOp(20, {}, "first", "second");
  torvy::ds::Item base;
  // The operation asked about is the upload at the back, and the rename before it supplies the
  // title.
  GetBaseItemForOperation(queue_.back(), cloud, queue_, &base);
  EXPECT_EQ(base.title(), "first");  // the upload is passed over
  // An operation's own final item doesn't count as its base: the rename ends in "first", but with
  // nothing before it the cloud item is used.
  GetBaseItemForOperation(*queue_.FindById(rename), cloud, queue_, &base);
  EXPECT_EQ(base.title(), "cloud");  // nothing earlier
  const int64_t removed = Append(DeleteOp(20));
  Operation after_delete = CreateOp(20);
  // This operation is never added to the queue; an id one above the delete's is enough to place it
  // after the delete.
  after_delete.set_id(removed + 1);
  GetBaseItemForOperation(after_delete, cloud, queue_, &base);
  // The title is "cloud" again and not "first", so the search must not go back past the delete to
  // the older rename.
  EXPECT_EQ(base.title(), "cloud");  // a delete has no final item
  EXPECT_GT(upload, rename);
}

TEST_F(QueueFunctionsTest, QueuedUploadsAreFoundByEntryAndState) {
  const int64_t upload = Append(UploadOp(21, 7));
  EXPECT_TRUE(HasQueuedContentUpload(21, 7, queue_));
  EXPECT_FALSE(HasQueuedContentUpload(21, 8, queue_));
  EXPECT_FALSE(HasQueuedContentUpload(22, 7, queue_));
  // A delta holding just a state moves the upload to PROCESSING and leaves its entry as it was.
  // From then on it no longer counts as queued, even though it is still in the queue.
  Operation processing;
  processing.set_state(Operation::PROCESSING);
  ASSERT_EQ(queue_.ApplyDelta(queue_.FindById(upload), processing), Status::SUCCESS);
  EXPECT_FALSE(HasQueuedContentUpload(21, 7, queue_));
}

TEST_F(QueueFunctionsTest, AFolderIsParentOfASuccessorMovedIntoIt) {
  const int64_t folder = Append(CreateOp(23, {}, true));
  const int64_t elsewhere = Append(CreateOp(24, {}, true));
  EXPECT_FALSE(IsFolderParentOfSuccessor(*queue_.FindById(folder), &queue_));
  // No successor is set by hand: appending a create with parent 23 makes the queue link it to the
  // folder's create. The folder 24 gains no such link, so it stays a parent of nothing.
  Append(CreateOp(25, {23}));
  EXPECT_TRUE(IsFolderParentOfSuccessor(*queue_.FindById(folder), &queue_));
  EXPECT_FALSE(IsFolderParentOfSuccessor(*queue_.FindById(elsewhere), &queue_));
  Operation file = CreateOp(26);
  file.add_successor(999);  // not in the queue: skipped
  EXPECT_FALSE(IsFolderParentOfSuccessor(file, &queue_));
}

// AppendOrMergeOperation over the real store, inside real transactions.
class AppendOrMergeTest : public testing::SyncStoreFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Open());
    options_.clock = &clock_;
    options_.create_trash_window_ms = 60000;
  }

  // Runs `body` in a transaction that is committed (or rolled back) afterwards.
  void InTransaction(bool commit, const std::function<void(TaskContext*)>& body) {
    // A failed ASSERT inside `body` returns from `body` alone, so the transaction is still
    // committed or rolled back. If beginning the transaction fails, `body` is not run.
    RunTask([&](ExecutionContext* context) {
      TaskContext task(sync_.get());
      ASSERT_EQ(task.BeginTransaction(nullptr, context), Status::SUCCESS);
      body(&task);
      ASSERT_EQ(commit ? task.CommitTransaction(context) : task.RollbackTransaction(context),
                Status::SUCCESS);
    });
  }
  // `removed` is the optional output of the create-then-trash shortcut. Left null, it turns the
  // shortcut off, and a trash is handled like other updates.
  Status Add(TaskContext* task, Operation operation, bool* removed = nullptr) {
    return AppendOrMergeOperation(options_, std::move(operation), &queue_, &cache_, task,
                                  &recording_, removed);
  }
  std::vector<int64_t> ItemOperations(int64_t stable_id) {
    std::vector<int64_t> ids;
    for (auto position : queue_.FindByStableId(stable_id)) ids.push_back(position->id());
    return ids;
  }

  FakeClock clock_;
  AppendOrMergeOptions options_;
  CountingIdSource ids_;
  RecordingMetrics recording_;
  RecordingContentCache cache_;
  OperationQueue queue_{&ids_, nullptr, &recording_, {}, nullptr};
};

TEST_F(AppendOrMergeTest, AnUpdateMergesIntoTheQueuedCreate) {
  InTransaction(true, [&](TaskContext* task) {
    ASSERT_EQ(Add(task, CreateOp(30)), Status::SUCCESS);
    // 5000 microseconds are 5 ms. The merged operation must keep the create's enqueue time, hence
    // "now minus 5" below, and must still lack an initial item so that it remains a create.
    clock_.AdvanceMicros(5000);
    ASSERT_EQ(Add(task, RenameOp(30, {}, "item-30", "renamed")), Status::SUCCESS);
  });
  ASSERT_EQ(queue_.size(), 1);
  EXPECT_FALSE(queue_.begin()->has_initial_item());
  EXPECT_EQ(queue_.begin()->final_item().title(), "renamed");
  EXPECT_EQ(queue_.begin()->enqueue_time_ms(), NowMillis(&clock_) - 5);
}

TEST_F(AppendOrMergeTest, AChangeUndoneBeforeItWasSentLeavesNoOperation) {
  InTransaction(true, [&](TaskContext* task) {
    ASSERT_EQ(Add(task, RenameOp(31, {}, "a", "b")), Status::SUCCESS);
    // Merging a to b with b to a gives a to a, which changes nothing, so the queued operation is
    // erased and not kept as an empty update.
    ASSERT_EQ(Add(task, RenameOp(31, {}, "b", "a")), Status::SUCCESS);
  });
  EXPECT_EQ(queue_.size(), 0);
  EXPECT_FALSE(queue_.ContainsStableId(31));
}

TEST_F(AppendOrMergeTest, AMoveMergesIntoItsLatestPredecessor) {
  InTransaction(true, [&](TaskContext* task) {
    ASSERT_EQ(Add(task, CreateOp(32, {}, true)), Status::SUCCESS);
    ASSERT_EQ(Add(task, CreateOp(33, {})), Status::SUCCESS);
    // The move's latest predecessor is the file's own create: merged into it.
    ASSERT_EQ(Add(task, testing_support::MoveOp(33, {}, {32})), Status::SUCCESS);
  });
  ASSERT_EQ(queue_.size(), 2);
  // The id source counts from 1: the folder's create is 1 and the file's create is 2. The move
  // ends up inside 2, which now has parent 32 and so must also gain 1 as a predecessor, or the
  // file could go out before its folder.
  EXPECT_THAT(ItemOperations(33), ElementsAre(2));
  EXPECT_EQ(queue_.FindById(2)->final_item().parent_stable_id(0), 32);
  EXPECT_THAT(testing_support::Ids(queue_.FindById(2)->predecessor()), ElementsAre(1));
}

TEST_F(AppendOrMergeTest, ASentOperationIsNotMergedInto) {
  InTransaction(true, [&](TaskContext* task) {
    ASSERT_EQ(Add(task, RenameOp(34, {}, "a", "b")), Status::SUCCESS);
    // Once an operation is being processed, its content may already be on its way, so the second
    // rename has to wait as an operation of its own.
    Operation processing;
    processing.set_state(Operation::PROCESSING);
    ASSERT_EQ(queue_.ApplyDelta(queue_.begin(), processing), Status::SUCCESS);
    ASSERT_EQ(Add(task, RenameOp(34, {}, "b", "c")), Status::SUCCESS);
  });
  EXPECT_EQ(queue_.size(), 2);
}

TEST_F(AppendOrMergeTest, RepeatedUploadsOfOneEntryGiveOneOperationAndOneDirtyMark) {
  InTransaction(true, [&](TaskContext* task) {
    ASSERT_EQ(Add(task, UploadOp(40, 9)), Status::SUCCESS);
    // The second upload merges into the first and must not raise the count again, since the single
    // remaining operation will lower it once when it is erased.
    ASSERT_EQ(Add(task, UploadOp(40, 9)), Status::SUCCESS);
  });
  EXPECT_EQ(queue_.size(), 1);
  EXPECT_EQ(cache_.DirtyCount(9), 1);
  EXPECT_TRUE(recording_.assertion_sites.empty());
  // Erasing it lowers the mark once the erasing transaction commits.
  InTransaction(true, [&](TaskContext* task) {
    EraseOperation(queue_.begin(), &queue_, &cache_, task);
    // The erase defers lowering the mark to the commit. If it were lowered at once, a rollback
    // would leave the content unmarked while its upload is still wanted.
    EXPECT_EQ(cache_.DirtyCount(9), 1);
  });
  EXPECT_EQ(cache_.DirtyCount(9), 0);
  EXPECT_EQ(queue_.size(), 0);
}

TEST_F(AppendOrMergeTest, ARolledBackUploadLowersTheDirtyMarkAgain) {
  InTransaction(false, [&](TaskContext* task) {
    ASSERT_EQ(Add(task, UploadOp(41, 10)), Status::SUCCESS);
    // Raising works the other way round from lowering: the mark is set at once, inside the
    // transaction, and the rollback takes it back.
    EXPECT_EQ(cache_.DirtyCount(10), 1);
  });
  EXPECT_EQ(cache_.DirtyCount(10), 0);
  // An erase whose transaction rolls back keeps the mark.
  InTransaction(
      true, [&](TaskContext* task) { ASSERT_EQ(Add(task, UploadOp(41, 11)), Status::SUCCESS); });
  InTransaction(false, [&](TaskContext* task) {
    // The upload of entry 11 was added last, so it is taken from the end of the queue.
    EraseOperation(std::prev(queue_.end()), &queue_, &cache_, task);
  });
  EXPECT_EQ(cache_.DirtyCount(11), 1);
}

TEST_F(AppendOrMergeTest, AMergedUploadWithoutADirtyMarkIsReported) {
  InTransaction(
      true, [&](TaskContext* task) { ASSERT_EQ(Add(task, UploadOp(42, 12)), Status::SUCCESS); });
  // Removes the mark behind the queue's back. The next upload of the same entry then merges into
  // an operation that should have a mark but doesn't; this is reported as an assertion, and the
  // add still succeeds.
  cache_.dirty.clear();
  InTransaction(
      true, [&](TaskContext* task) { ASSERT_EQ(Add(task, UploadOp(42, 12)), Status::SUCCESS); });
  EXPECT_THAT(recording_.assertion_sites, ElementsAre("AppendOrMergeOperation"));
}

// One create followed by a trash `elapsed_ms` later, with `removed` as the expected outcome. A
// child in the folder or a copy source each rule out the removal, even inside the window.
struct TrashCase {
  const char* name;
  int64_t elapsed_ms;
  bool folder_with_child;
  bool copy;
  bool removed;
};

class CreateThenTrashTest : public AppendOrMergeTest,
                            public ::testing::WithParamInterface<TrashCase> {};

TEST_P(CreateThenTrashTest, TheWindowDecidesWhetherTheItemLeavesTheQueue) {
  const TrashCase& test = GetParam();
  bool removed = false;
  InTransaction(true, [&](TaskContext* task) {
    Operation create = CreateOp(50, {}, test.folder_with_child);
    if (test.copy) create.set_source_stable_id(49);
    ASSERT_EQ(Add(task, create), Status::SUCCESS);
    // The upload sits between create and trash so that its dirty mark shows whether the whole
    // chain of operations went away or stayed.
    ASSERT_EQ(Add(task, UploadOp(50, 13)), Status::SUCCESS);
    if (test.folder_with_child) {
      ASSERT_EQ(Add(task, CreateOp(51, {50})), Status::SUCCESS);
    }
    // The clock takes microseconds, so 59999 ms becomes 59,999,000. The create was queued before
    // this step, which makes the whole step count as its age.
    clock_.AdvanceMicros(test.elapsed_ms * 1000);
    ASSERT_EQ(Add(task, TrashOp(50, {}), &removed), Status::SUCCESS);
  });
  EXPECT_EQ(removed, test.removed);
  // The time from create to trash is recorded whether or not the item is removed, so all four
  // cases expect it.
  EXPECT_THAT(recording_.create_to_trash_ms, ElementsAre(test.elapsed_ms));
  if (test.removed) {
    EXPECT_FALSE(queue_.ContainsStableId(50));
    EXPECT_EQ(cache_.DirtyCount(13), 0);  // the upload's mark went with it at commit
  } else {
    EXPECT_TRUE(queue_.ContainsStableId(50));
    // The trash stays queued, appended or merged into the create.
    bool trashed = false;
    for (auto position : queue_.FindByStableId(50)) trashed |= position->final_item().trashed();
    EXPECT_TRUE(trashed);
    EXPECT_EQ(cache_.DirtyCount(13), 1);
  }
}

// The window is exclusive at its end: with 60000 ms configured, 59999 still removes the item and
// 60000 doesn't. The last two cases use 10 ms, so that time can't be what keeps them queued. The
// names become part of the test names and must therefore be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Window, CreateThenTrashTest,
    ::testing::Values(TrashCase{"WithinTheWindow", 59999, false, false, true},
                      TrashCase{"AtTheWindow", 60000, false, false, false},
                      TrashCase{"FolderWithAChildInside", 10, true, false, false},
                      TrashCase{"Copy", 10, false, true, false}),
    [](const ::testing::TestParamInfo<TrashCase>& info) { return std::string(info.param.name); });

TEST_F(AppendOrMergeTest, WithoutTheOutputTheTrashIsMergedLikeAnyUpdate) {
  InTransaction(true, [&](TaskContext* task) {
    ASSERT_EQ(Add(task, CreateOp(52)), Status::SUCCESS);
    ASSERT_EQ(Add(task, TrashOp(52, {})), Status::SUCCESS);
  });
  ASSERT_EQ(queue_.size(), 1);
  EXPECT_TRUE(queue_.begin()->final_item().trashed());
  // Without the output no time is recorded either, which shows that the shortcut was not tried at
  // all.
  EXPECT_TRUE(recording_.create_to_trash_ms.empty());
}

// MergeItemIdsIntoOperation reads the ids from the real store.
class MergeItemIdsTest : public testing::SyncStoreFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Open());
    ASSERT_EQ(Persist({MakeItem(60, "folder", {root_stable_id_}, true), MakeItem(61, "file", {60}),
                       MakeItem(62, "team", {root_stable_id_})})
                  .status,
              Status::SUCCESS);
  }
  Status Merge(Operation* operation) {
    // The starting value is not SUCCESS, so a task that never ran can't pass for a merge that
    // worked.
    Status status = Status::UNKNOWN_STATUS;
    RunTask([&](ExecutionContext* context) {
      status = MergeItemIdsIntoOperation(sync_.get(), operation, context);
    });
    return status;
  }
};

TEST_F(MergeItemIdsTest, FillsTheIdsFromTheStableIds) {
  Operation operation = RenameOp(61, {60}, "a", "b");
  // The team id is set on the final item alone, so the initial item must end up without one: ids
  // are filled in just where a stable id asks for them.
  operation.mutable_final_item()->set_team_torvy_stable_id(62);
  operation.set_source_stable_id(60);
  ASSERT_EQ(Merge(&operation), Status::SUCCESS);
  EXPECT_EQ(operation.item_id(), "cloud-61");
  EXPECT_EQ(operation.source_item_id(), "cloud-60");
  EXPECT_EQ(operation.initial_item().id(), "cloud-61");
  EXPECT_THAT(operation.final_item().parent(), ElementsAre("cloud-60"));
  EXPECT_EQ(operation.final_item().team_torvy_id(), "cloud-62");
  EXPECT_FALSE(operation.initial_item().has_team_torvy_id());
}

TEST_F(MergeItemIdsTest, AMissingIdLeavesTheOperationUnchanged) {
  auto sink = CapturingLogSink::Install();
  // The lookup itself succeeds but has no answer for 60, the parent. Since 61 was resolved,
  // comparing the whole operation shows that no id is written until all of them are known.
  counting_->unanswered_stable_ids = {60};
  Operation operation = RenameOp(61, {60}, "a", "b");
  const Operation before = operation;
  EXPECT_EQ(Merge(&operation), Status::ITEM_ID_LOOKUP_ERROR);
  EXPECT_EQ(operation.SerializePartialAsString(), before.SerializePartialAsString());
  EXPECT_THAT(sink->Messages(), ElementsAre("Failed to lookup item ID for stable ID 60"));
}

TEST_F(MergeItemIdsTest, AFailedLookupPassesItsStatusThrough) {
  // Here the lookup as a whole fails. Its status reaches the caller as it is, and is not turned
  // into ITEM_ID_LOOKUP_ERROR.
  counting_->FailNext("GetItemIds", Status::SQLITE_LOCAL_STORE_ERROR);
  Operation operation = RenameOp(61, {60}, "a", "b");
  EXPECT_EQ(Merge(&operation), Status::SQLITE_LOCAL_STORE_ERROR);
  EXPECT_FALSE(operation.has_item_id());
}

}  // namespace
}  // namespace vasko
