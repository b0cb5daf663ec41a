// A commit-flow fixture over the real SQLite store: a folder (60) with a file (61), a
// file with content entry 7 (62) and an undeletable file (63); `Run` runs one flow path in
// one transaction on the ManualExecutor with a FakeClock.
//
// Tests only.
#ifndef FILESYNC_SYNC_TESTING_COMMIT_FLOW_FIXTURE_H_
#define FILESYNC_SYNC_TESTING_COMMIT_FLOW_FIXTURE_H_

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/base/platform_delegate.h"
#include "filesync/base/client/base/fake_clock.h"
#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/sync/client/sync/commit_flow.h"
#include "filesync/sync/client/sync/content_context_impl.h"
#include "filesync/sync/client/sync/item_change_batch.h"
#include "filesync/sync/client/sync/task_context.h"
#include "filesync/base/client/common/local_property.h"
#include "filesync/sync/testing/operation_builders.h"
#include "filesync/sync/testing/recording_content_cache.h"
#include "filesync/sync/testing/scripted_file_dance.h"
#include "filesync/sync/testing/scripted_task.h"
#include "filesync/sync/testing/sync_store_fixture.h"

namespace vasko {
namespace commit_flow_fixture {

using testing_support::CountingIdSource;
using testing_support::RecordingContentCache;
using testing_support::RecordingMetrics;
using torvy::ds::Item;
using torvy::ds::MutateItemResponse;

// Answers ShouldUpload by a switch.
class SwitchedPlatform : public PlatformDelegate {
 public:
  void Initialize(const options::InitializeOptions&) override {}
  bool ShouldUpload(const std::string&, const std::string&) override { return should_upload; }
  bool should_upload = true;
};

using Path = std::function<Status(CommitFlow*, ExecutionContext*)>;

// The content entry that `SetUp` ties to item 62; no other stored item gets one.
inline constexpr int64_t kEntry = 7;

// Answers -1 when the property is absent, so a stored -1 looks the same as none. A property that
// is present without an integer value reads as 0, the protobuf default.
inline int64_t IntProperty(const Item& item, const std::string& key) {
  const torvy::ds::LocalOnlyProperty* property = FindLocalProperty(key, item);
  return property != nullptr ? property->int_value() : -1;
}

// Appends without looking for `key` first: calling it twice with one key leaves two entries in the
// request.
inline void SetIntProperty(const std::string& key, int64_t value, MutateItemRequest* request) {
  auto* property = request->add_local_properties();
  property->set_key(key);
  property->set_int_value(value);
}

// One test may call `Run` several times: the store, `queue_`, `cache_` and `contexts_` carry over
// from call to call, while `response_` starts empty each time. A test normally builds a request
// with `Copy`, `Delete` or `Update`, pairs it with a path from `CopyOf`, `DeleteOf` or `Ending`,
// and then inspects `response_`, `QueuedFor` and `StoredExists`.
class CommitFlowFixture : public testing::SyncStoreFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Open());
    // The same clock goes to the flow in `Run`, so moving `clock_` moves time for the append
    // settings and the flow together.
    settings_.clock = &clock_;
    settings_.create_trash_window_ms = 60000;
    Item with_entry = MakeItem(62, "with entry", {60});
    SetContentCacheId(kEntry, &with_entry);
    Item undeletable = MakeItem(63, "undeletable", {60});
    undeletable.mutable_capabilities()->set_can_delete(false);
    // The folder comes first in the list, ahead of the three items that name 60 as their parent.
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
    // An ASSERT inside the lambda leaves only the lambda. If the transaction can't begin, the path
    // never runs and the caller gets UNKNOWN_STATUS, not a false SUCCESS.
    Status status = Status::UNKNOWN_STATUS;
    response_.Clear();
    RunTask([&](ExecutionContext* context) {
      TaskContext task(sync_.get());
      ItemChangeBatch changes(0, nullptr, false);
      ASSERT_EQ(task.BeginTransaction(&changes, context), Status::SUCCESS);
      CommitFlow flow;
      flow.options = flow_options_;
      flow.platform = &platform_;
      flow.append_settings = settings_;
      flow.transaction_helper = &task;
      flow.hooks = &hooks_;
      flow.local_store = sync_.get();
      // Read on each run, so a test can set `content_cache_` between two calls and affect only the
      // later one.
      flow.content_cache = content_cache_ != nullptr ? content_cache_ : &cache_;
      flow.content_contexts = &contexts_;
      flow.queue = &queue_;
      flow.file_dance = file_dance_;
      flow.transaction = &changes;
      flow.local_operation = std::move(operation);
      // The flow owns a copy, so whatever a path does to its request leaves the caller's untouched
      // and reusable.
      flow.request = std::make_unique<MutateItemRequest>(request);
      flow.response = &response_;
      flow.clock = &clock_;
      status = path(&flow, context);
      // With `commit` false an error status is what makes FinishTransaction roll back. `status`
      // itself isn't changed: a path that succeeded still answers SUCCESS from `Run`, though its
      // transaction was not committed.
      const Status finish = commit ? status : Status::COMMIT_FLOW_ERROR;
      task.FinishTransaction(finish, context);
    });
    return status;
  }
  // Starts again on an empty file-system store (local titles numbered by `titles`) in
  // the local-title mode, with the folder (60) and its file (61) titled by the store.
  void ReopenWithLocalTitles(PlatformDelegate* titles) {
    // The store has to let go of its files before they are deleted. Only the directory's contents
    // are removed, since `Open` uses the directory again. Items 62 and 63 are not stored anew, and
    // `queue_`, `cache_` and `contexts_` keep what they held.
    CloseStore();
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      std::filesystem::remove_all(entry.path());
    }
    ASSERT_TRUE(Open(testing::kFs, titles));
    // Keeps the options handed to later flows in step with the file-system store just opened.
    flow_options_.set_schema_group(options::FS);
    PersistItemsOptions assign;
    assign.assign_local_titles = true;
    ASSERT_EQ(Persist({MakeItem(60, "folder", {root_stable_id_}, true), MakeItem(61, "file", {60})},
                      assign)
                  .status,
              Status::SUCCESS);
  }
  // Queues `operation` as an earlier committed change would have.
  void Queue(const Operation& operation) {
    RunTask([&](ExecutionContext* context) {
      TaskContext task(sync_.get());
      ASSERT_EQ(task.BeginTransaction(nullptr, context), Status::SUCCESS);
      bool dropped = false;
      // An EXPECT rather than an ASSERT, so that a failed insert is reported but the transaction
      // still reaches its commit below. This call is given `cache_` directly; `content_cache_`
      // replaces it only in `Run`.
      EXPECT_EQ(InsertLocalOperation(settings_, operation, &queue_, &cache_, &task, &hooks_,
                                     &dropped),
                Status::SUCCESS);
      ASSERT_EQ(task.CommitTransaction(context), Status::SUCCESS);
    });
  }
  // The queued operations of `stable_id`, in queue order.
  std::vector<Operation> QueuedFor(int64_t stable_id) {
    // Holds copies, so the result stays usable after the queue changes or is cleared.
    std::vector<Operation> found;
    for (const Operation& operation : queue_) {
      if (operation.stable_id() == stable_id) found.push_back(operation);
    }
    return found;
  }
  // Takes the front afresh on each pass, because erasing invalidates the iterator used. No store
  // transaction is opened here.
  void ClearQueue() {
    while (queue_.size() > 0) queue_.Erase(queue_.begin());
  }
  // Runs the ending alone, without a copy or delete path before it. Only the pointer is captured,
  // so `item` must outlive the `Run` call that uses the path.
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
    // An empty `title` leaves the field unset instead of setting it to an empty string.
    if (!title.empty()) request.set_title(title);
    request.add_parents("cloud-60");
    request.add_parent_stable_ids(int64_t{60});  // field 41
    return request;
  }
  // Names the item by both ids: `Delete(63)` carries "cloud-63" and 63.
  static MutateItemRequest Delete(int64_t stable_id) {
    MutateItemRequest request;
    request.set_type(MutateItemRequest::DELETE);
    request.set_id("cloud-" + std::to_string(stable_id));
    request.set_stable_id(stable_id);
    return request;
  }
  // Identifies the item but asks for no change yet; the test adds the fields, for instance with
  // `SetIntProperty`.
  static MutateItemRequest Update(int64_t stable_id) {
    MutateItemRequest request;
    request.set_type(MutateItemRequest::UPDATE);
    request.set_id("cloud-" + std::to_string(stable_id));
    request.set_stable_id(stable_id);
    return request;
  }
  // The operation an update path hands to the ending: from the stored item to `after`.
  Operation UpdateOperation(const Item& after) {
    // The initial item is read from the store at the time of this call, so build the operation
    // before `after` is persisted; otherwise both sides would show the new state. The result is
    // meant for the `operation` argument of `Run`.
    Operation operation;
    operation.set_item_id(after.id());
    operation.set_stable_id(after.stable_id());
    *operation.mutable_initial_item() = Stored(after.stable_id());
    *operation.mutable_final_item() = after;
    return operation;
  }
  Path CopyOf(int64_t source) {
    // `Stored` is called when the path runs, inside the transaction of `Run`, not when the path is
    // built. `Copy` always names 61 as its source, so another `source` here needs a request
    // changed to match.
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
    // A row that remains as a tombstone counts as gone, so a deletion is seen whether the row was
    // removed or only marked.
    return sqlite_->GetItemByStableId(stable_id, &item) == Status::SUCCESS && !item.is_tombstone();
  }

  std::shared_ptr<CapturingLogSink> sink_ = CapturingLogSink::Install();
  FakeClock clock_;
  options::InitializeOptions flow_options_;
  SwitchedPlatform platform_;
  AppendOrMergeOptions settings_;
  // `ids_` and `hooks_` must stay declared above `contexts_` and `queue_`, which take their
  // addresses on construction; members are built in this order and destroyed in reverse.
  CountingIdSource ids_;
  RecordingMetrics hooks_;
  RecordingContentCache cache_;
  ContentCache* content_cache_ = nullptr;  // instead of `cache_` when set
  // Not owned; unless a test sets it, the flow gets a null file dance.
  testing_support::ScriptedFileDanceCommitSide* file_dance_ = nullptr;
  ContentContextCache contexts_{&hooks_};
  OperationQueue queue_{&ids_, nullptr, &hooks_, {}, nullptr};
  MutateItemResponse response_;
};

}  // namespace commit_flow_fixture
}  // namespace vasko

#endif  // FILESYNC_SYNC_TESTING_COMMIT_FLOW_FIXTURE_H_
