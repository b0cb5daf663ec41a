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
#include "filesync/sync/client/sync/commit_flow.h"
#include "filesync/sync/client/sync/content_context_impl.h"
#include "filesync/sync/client/sync/item_change_batch.h"
#include "filesync/sync/client/sync/task_context.h"
#include "filesync/sync/local_property.h"
#include "filesync/sync/testing/operation_builders.h"
#include "filesync/sync/testing/recording_content_cache.h"
#include "filesync/sync/testing/scripted_task.h"
#include "filesync/sync/testing/sync_store_fixture.h"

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

using Path = std::function<Status(CommitFlow*, ExecutionContext*)>;

constexpr int64_t kEntry = 7;

int64_t IntProperty(const Item& item, const std::string& key) {
  const torvy::ds::LocalOnlyProperty* property = FindLocalProperty(key, item);
  return property != nullptr ? property->int_value() : -1;
}

void SetIntProperty(const std::string& key, int64_t value, MutateItemRequest* request) {
  auto* property = request->add_local_properties();
  property->set_key(key);
  property->set_int_value(value);
}

class CommitFlowPathsTest : public testing::SyncStoreFixture {
 protected:
  void SetUp() override {
    Open();
    settings_.clock = &clock_;
    settings_.create_trash_window_ms = 60000;
    Item with_entry = MakeItem(62, "with entry", {60});
    SetContentCacheId(kEntry, &with_entry);
    Item undeletable = MakeItem(63, "undeletable", {60});
    undeletable.mutable_capabilities()->set_can_delete(false);
    ASSERT_EQ(Persist({MakeItem(60, "folder", {root_stable_id_}, true),
                       MakeItem(61, "file", {60}), with_entry, undeletable},
                      {/*assign_local_titles=*/true})
                  .status,
              Status::SUCCESS);
  }

  // Runs `path` for `request` in one transaction, committed when the path answers SUCCESS
  // and `commit` holds, else rolled back.
  Status Run(const MutateItemRequest& request, const Path& path, bool commit = true,
             Operation operation = Operation()) {
    Status status = Status::UNKNOWN_STATUS;
    response_.Clear();
    RunTask([&](ExecutionContext* context) {
      TaskContext task(sync_.get());
      ItemChangeBatch changes(0, nullptr, false);
      ASSERT_EQ(task.BeginTransaction(&changes, context), Status::SUCCESS);
      CommitFlow flow;
      flow.append_settings = settings_;
      flow.transaction_helper = &task;
      flow.hooks = &hooks_;
      flow.local_store = sync_.get();
      flow.content_cache = &cache_;
      flow.content_contexts = &contexts_;
      flow.queue = &queue_;
      flow.local_operation = std::move(operation);
      flow.request = std::make_unique<MutateItemRequest>(request);
      flow.response = &response_;
      flow.clock = &clock_;
      status = path(&flow, context);
      const Status finish = commit ? status : Status::COMMIT_FLOW_ERROR;
      task.FinishTransaction(finish, context);
    });
    return status;
  }
  // Queues `operation` as an earlier committed change would have.
  void Queue(const Operation& operation) {
    RunTask([&](ExecutionContext* context) {
      TaskContext task(sync_.get());
      ASSERT_EQ(task.BeginTransaction(nullptr, context), Status::SUCCESS);
      bool dropped = false;
      EXPECT_EQ(InsertLocalOperation(settings_, operation, &queue_, &cache_, &task, &hooks_,
                                     &dropped),
                Status::SUCCESS);
      ASSERT_EQ(task.CommitTransaction(context), Status::SUCCESS);
    });
  }
  void ClearQueue() {
    while (queue_.size() > 0) queue_.Erase(queue_.begin());
  }
  static Path Ending(const Item* item) {
    return [item](CommitFlow* flow, ExecutionContext* context) {
      return OnItemPersistedToStorage(flow, item, context);
    };
  }
  static MutateItemRequest Copy(const std::string& title) {
    MutateItemRequest request;
    request.set_type(MutateItemRequest::COPY);
    request.set_source_id("cloud-61");
    request.set_source_stable_id(61);
    if (!title.empty()) request.set_title(title);
    request.add_parents("cloud-60");
    request.add_parent_stable_ids(int64_t{60});  // field 41
    return request;
  }
  static MutateItemRequest Delete(int64_t stable_id) {
    MutateItemRequest request;
    request.set_type(MutateItemRequest::DELETE);
    request.set_id("cloud-" + std::to_string(stable_id));
    request.set_stable_id(stable_id);
    return request;
  }
  static MutateItemRequest Update(int64_t stable_id) {
    MutateItemRequest request;
    request.set_type(MutateItemRequest::UPDATE);
    request.set_id("cloud-" + std::to_string(stable_id));
    request.set_stable_id(stable_id);
    return request;
  }
  // The operation an update path hands to the ending: from the stored item to `after`.
  Operation UpdateOperation(const Item& after) {
    Operation operation;
    operation.set_item_id(after.id());
    operation.set_stable_id(after.stable_id());
    *operation.mutable_initial_item() = Stored(after.stable_id());
    *operation.mutable_final_item() = after;
    return operation;
  }
  Path CopyOf(int64_t source) {
    return [this, source](CommitFlow* flow, ExecutionContext* context) {
      return ProcessCopyRequest(flow, Stored(source), context);
    };
  }
  Path DeleteOf(int64_t stable_id) {
    return [this, stable_id](CommitFlow* flow, ExecutionContext* context) {
      return ProcessDeleteRequest(flow, Stored(stable_id), context);
    };
  }
  bool StoredExists(int64_t stable_id) {
    Item item;
    return sqlite_->GetItemByStableId(stable_id, &item) == Status::SUCCESS && !item.is_tombstone();
  }

  std::shared_ptr<CapturingLogSink> sink_ = CapturingLogSink::Install();
  FakeClock clock_;
  AppendOrMergeOptions settings_;
  CountingIdSource ids_;
  RecordingMetrics hooks_;
  RecordingContentCache cache_;
  ContentContextCache contexts_{&hooks_};
  OperationQueue queue_{&ids_, nullptr, &hooks_, {}, nullptr};
  MutateItemResponse response_;
};

// --- Copy ----------------------------------------------------------------------------------

TEST_F(CommitFlowPathsTest, ACopyBecomesANewLocalItemAndIsQueued) {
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
  EXPECT_EQ(response_.stable_id(), first + 1);
  EXPECT_EQ(response_.item_id(), "local-" + std::to_string(first + 1));
}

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

TEST_F(CommitFlowPathsTest, AnUndeletableItemIsRefusedWithoutAWrite) {
  EXPECT_EQ(Run(Delete(63), DeleteOf(63)), Status::PERMISSION_DENIED);
  EXPECT_TRUE(StoredExists(63));
  EXPECT_EQ(queue_.size(), 0);
  EXPECT_THAT(sink_->Messages(), IsEmpty());
}

TEST_F(CommitFlowPathsTest, ADeleteAfterAQueuedDeleteIsRefusedAndRolledBack) {
  Queue(DeleteOp(61));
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

TEST_F(CommitFlowPathsTest, ALocalOnlyUpdateHandsItsTimesToTheQueuedCreate) {
  struct Case {
    const char* name;
    int64_t creation_time;  // -1: none
    int64_t content_time;   // -1: none
    int64_t expected_creation;
    int64_t expected_modified;
  };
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
    EXPECT_EQ(context->local_modified_time_ms, c.content_time >= 0 ? c.content_time : 0)
        << c.name;
    EXPECT_EQ(response_.item_id(), "local-80") << c.name;
    EXPECT_EQ(response_.stable_id(), 80) << c.name;
    EXPECT_EQ(response_.item().title(), "a.txt") << c.name;
    contexts_.Release(80);
    contexts_.Release(80);
  }
}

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

TEST_F(CommitFlowPathsTest, AnUpdateThatCancelsTheQueuedCreateKeepsTheItemAsATrashedLocalOne) {
  Item created = MakeItem(81, "fresh", {60});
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
  EXPECT_EQ(response_.item_id(), "local-81");
  EXPECT_EQ(response_.stable_id(), 81);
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
