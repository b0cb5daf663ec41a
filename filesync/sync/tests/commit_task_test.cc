// The commit task over the real SQLite store: one client mutation per task, committed with
// the operation queue in one transaction and answered from the flow's response. A refused,
// interrupted or failed commit calls no commit callback and leaves every row as it was.
#include "filesync/sync/client/sync/commit_task.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/base/disk_io_executor_holder.h"
#include "filesync/base/client/base/testing/recording_trace_recorder.h"
#include "filesync/base/client/base/tracing.h"
#include "filesync/store/tests/fault_injecting_vfs.h"
#include "filesync/store/tests/store_test_util.h"
#include "filesync/sync/client/sync/local_store.h"
#include "filesync/sync/testing/commit_flow_fixture.h"
#include "filesync/sync/testing/file_content_cache.h"
#include "filesync/sync/testing/stepping_executor.h"

namespace vasko {
namespace {

using commit_flow_fixture::kEntry;
using testing::FaultInjectingVfs;
using testing::RawDb;
using testing::RecordingEngineDelegate;
using testing_support::RecordingContentCache;
using testing_support::SteppingExecutor;
using torvy::ds::MutateItemResponse;

// Every row of every table, as hex text, sorted per table.
std::vector<std::string> DumpRows(const std::string& path) {
  // Reads through its own raw connection, so the dump shows what the database file holds and not
  // what the store objects keep in memory. Table and column names come from the schema, so a new
  // table or column is compared without a change here.
  RawDb db(path);
  std::vector<std::string> dump;
  for (const std::string& table :
       db.Rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    std::string columns;
    for (const std::string& column :
         db.Rows("SELECT name FROM pragma_table_info('" + table + "')")) {
      // Columns id and data give "hex(id) || '|' || hex(data)". The separator cannot occur in hex
      // digits, so two different rows cannot join into the same text through shifted column
      // borders. hex() turns NULL into an empty string, which keeps one NULL column from making
      // the whole concatenation NULL.
      columns += (columns.empty() ? "" : " || '|' || ") + std::string("hex(") + column + ")";
    }
    std::vector<std::string> rows = db.Rows("SELECT " + columns + " FROM " + table);
    // The SELECT has no ORDER BY, so SQLite promises no row order; without the sort, two equal
    // tables could compare as different.
    std::sort(rows.begin(), rows.end());
    for (const std::string& row : rows) dump.push_back(table + ": " + row);
  }
  return dump;
}

class CommitTaskTest : public commit_flow_fixture::CommitFlowFixture {
 protected:
  // gtest calls SetUp only after the constructor, so the executor is already replaced when the
  // fixture sets itself up.
  CommitTaskTest() { engine_executor_ = &stepper_; }

  static MutateItemRequest Trash(int64_t stable_id) {
    MutateItemRequest request = Update(stable_id);
    request.set_trashed(true);
    return request;
  }

  static MutateItemRequest Rename(int64_t stable_id, const std::string& title) {
    MutateItemRequest request = Update(stable_id);
    request.set_title(title);
    return request;
  }

  static MutateItemRequest CreateFile(const std::string& title) {
    MutateItemRequest request;
    request.set_type(MutateItemRequest::CREATE);
    request.set_title(title);
    request.set_mime_type("text/plain");
    request.add_parents("cloud-60");
    return request;
  }

  struct Outcome {
    // Tells a callback that never ran from one that ran with a failure; status alone could not
    // show that.
    bool called = false;
    Status status = Status::UNKNOWN_STATUS;
    std::unique_ptr<MutateItemResponse> response;
  };

  // Built anew for each task, so a test that changes tracer_ or content_cache_ between two commits
  // affects the second one only.
  TaskEnvironment Environment() {
    TaskEnvironment environment;
    environment.listener = &listener_;
    environment.sync_store = sync_.get();
    environment.context_pool = &pool_;
    environment.tracer = tracer_;
    environment.metrics = &hooks_;
    // A test may point content_cache_ at its own cache; while it is null, the fixture's recording
    // cache_ is used.
    environment.content_cache = content_cache_ != nullptr ? content_cache_ : &cache_;
    environment.thumbnails_cache = &thumbnails_;
    environment.content_contexts = &contexts_;
    environment.platform = &holder_;
    environment.options = flow_options_;
    return environment;
  }
  std::unique_ptr<CommitTaskImpl> MakeTask(const MutateItemRequest& request) {
    return std::make_unique<CommitTaskImpl>(TaskKey("CommitTask"), settings_, Environment(),
                                            /*file_dance=*/nullptr,
                                            std::make_unique<MutateItemRequest>(request), &clock_);
  }
  static TaskCompletion Into(Outcome* outcome) {
    // The lambda keeps a bare pointer, so the Outcome has to outlive any moment at which the task
    // may still answer.
    return [outcome](CloudResult result) {
      outcome->called = true;
      outcome->status = result.status;
      outcome->response = std::move(result.mutate_response);
    };
  }
  Outcome Commit(const MutateItemRequest& request) {
    // Declared before the task and therefore destroyed after it, which keeps the pointer held by
    // the completion valid for the task's whole life.
    Outcome outcome;
    std::unique_ptr<CommitTaskImpl> task = MakeTask(request);
    task->Run(Into(&outcome));
    // Drains the queued work, so that callers can look at rows, hooks and caches as soon as Commit
    // returns. If the task never answers, called is still false.
    executor_.RunUntilIdle();
    return outcome;
  }
  // The queue the next task would take: the held one, or one built from the rows.
  std::vector<std::string> QueuedOperations() {
    std::vector<std::string> operations;
    RunTask([&](ExecutionContext* context) {
      std::unique_ptr<OperationQueue> queue;
      // ASSERT_EQ returns from the lambda only. On failure the test is marked failed, yet the
      // caller still gets a list, an empty one.
      ASSERT_EQ(TakeOperationQueue(sync_.get(), nullptr, nullptr, context, &queue),
                Status::SUCCESS);
      for (const Operation& operation : *queue) operations.push_back(operation.SerializeAsString());
      // Taking the queue moved it out of the store, so it is handed back here. As a side effect
      // the store holds a queue after this call even if it held none before; check
      // has_operation_queue() first where that matters.
      sync_->SetOperationQueue(std::move(queue));
    });
    return operations;
  }
  // Closes the stores and starts again on an empty directory, as SetUp left it.
  void StartAfresh() {
    // The stores have to be closed before their files are deleted, or an open connection would go
    // on using removed files.
    CloseStore();
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      std::filesystem::remove_all(entry.path());
    }
    SetUp();
  }

  SteppingExecutor stepper_{&executor_};
  RecordingEngineDelegate listener_;
  RecordingContentCache thumbnails_;
  Tracer* tracer_ = nullptr;
  // The aliasing constructor with an empty owner yields a shared_ptr that points at platform_ but
  // owns nothing, so the holder never tries to delete a fixture member.
  DiskIoExecutorHolder holder_{std::shared_ptr<PlatformDelegate>(std::shared_ptr<void>(), &platform_),
                               nullptr};
};

TEST_F(CommitTaskTest, ASuccessfulCommitAnswersTheResponseAndTheHooksHearNothing) {
  const Outcome outcome = Commit(Rename(61, "renamed"));
  ASSERT_TRUE(outcome.called);
  EXPECT_EQ(outcome.status, Status::SUCCESS);
  ASSERT_NE(outcome.response, nullptr);
  EXPECT_EQ(outcome.response->status(), Status::SUCCESS);
  EXPECT_EQ(outcome.response->stable_id(), 61);
  EXPECT_EQ(outcome.response->item().title(), "renamed");
  EXPECT_TRUE(hooks_.failed_commits.empty());
  EXPECT_TRUE(hooks_.assertion_sites.empty());
  // The task's construction is a code location told to the hooks, not a component's birth.
  EXPECT_EQ(std::count(hooks_.events.begin(), hooks_.events.end(), "CommitTaskImpl"), 1);
  EXPECT_EQ(std::count(hooks_.created_components.begin(), hooks_.created_components.end(),
                       "CommitTaskImpl"),
            0);
  EXPECT_EQ(Stored(61).title(), "renamed");
  // The queue went into the transaction and is the engine's current one.
  EXPECT_TRUE(sync_->has_operation_queue());
  EXPECT_EQ(RawDb(dir_.File("db")).Int("SELECT count(*) FROM operations"), 1);
  EXPECT_EQ(QueuedOperations().size(), 1u);
  // The committed changes (the item and its stamped parent) reached the listener at once.
  ASSERT_EQ(listener_.responses.size(), 1u);
  std::vector<int64_t> changed;
  for (const auto& change : listener_.responses[0].changes()) changed.push_back(change.stable_id());
  // The listener's order is not part of what is tested, so the ids are sorted before the
  // comparison.
  std::sort(changed.begin(), changed.end());
  EXPECT_EQ(changed, (std::vector<int64_t>{60, 61}));
}

TEST_F(CommitTaskTest, ACreateIsAnsweredWithItsLocalIdAndQueued) {
  const Outcome outcome = Commit(CreateFile("new.txt"));
  ASSERT_EQ(outcome.status, Status::SUCCESS);
  ASSERT_NE(outcome.response, nullptr);
  const int64_t stable_id = outcome.response->stable_id();
  // The item has no cloud id yet; its id is built from the stable id, so stable id 70 would give
  // "local-70".
  EXPECT_EQ(outcome.response->item_id(), "local-" + std::to_string(stable_id));
  EXPECT_EQ(Stored(stable_id).title(), "new.txt");
  EXPECT_EQ(QueuedOperations().size(), 1u);
}

TEST_F(CommitTaskTest, ARefusedCommitReportsOnceAndLeavesRowsAndQueueAsTheyWere) {
  torvy::ds::Item untrashable = Stored(63);
  untrashable.mutable_capabilities()->set_can_trash(false);
  // The capability is persisted before the snapshots are taken, so this change is already part of
  // the expected rows.
  ASSERT_EQ(Persist({untrashable}).status, Status::SUCCESS);
  // Puts one operation into the queue. With an empty queue the later check that it is unchanged
  // could not notice a lost operation.
  ASSERT_EQ(Commit(Rename(62, "queued first")).status, Status::SUCCESS);
  const std::vector<std::string> queued = QueuedOperations();
  const std::vector<std::string> rows = DumpRows(dir_.File("db"));

  const Outcome outcome = Commit(Trash(63));
  ASSERT_TRUE(outcome.called);
  EXPECT_EQ(outcome.status, Status::PERMISSION_DENIED);
  EXPECT_EQ(outcome.response, nullptr);
  EXPECT_EQ(hooks_.failed_commits, std::vector<Status>{Status::PERMISSION_DENIED});
  EXPECT_EQ(DumpRows(dir_.File("db")), rows);
  EXPECT_EQ(QueuedOperations(), queued);
  // The count covers the whole test, so it also shows that the setup commit before the refusal did
  // not roll back.
  EXPECT_EQ(counting_->calls("RollbackTransaction"), 1);
}

TEST_F(CommitTaskTest, TrashingRemovesTheContentEntryOnlyAfterTheCommit) {
  struct Case {
    int64_t stable_id;
    std::vector<int64_t> removed;
  };
  // Trashing item 62 removes its entry, while item 61 expects no removal, so the commit must not
  // ask the cache to remove anything for it.
  for (const Case& c : {Case{62, {kEntry}}, Case{61, {}}}) {
    SCOPED_TRACE(c.stable_id);
    RecordingContentCache cache;
    content_cache_ = &cache;
    const Outcome outcome = Commit(Trash(c.stable_id));
    ASSERT_EQ(outcome.status, Status::SUCCESS);
    EXPECT_TRUE(outcome.response->item().trashed());
    EXPECT_EQ(cache.removed, c.removed);
  }
}

TEST_F(CommitTaskTest, AFailedCommitRunsNoCommitCallbackAndDropsTheQueue) {
  // SQLite ties a connection to its VFS when the database is opened. The store is therefore closed
  // first and reopened by StartAfresh once the fault-injecting VFS exists.
  CloseStore();
  FaultInjectingVfs vfs;
  StartAfresh();
  const std::vector<std::string> rows = DumpRows(dir_.File("db"));
  // Nothing reaches the write-ahead log before the COMMIT writes it.
  vfs.FailAt(FaultInjectingVfs::Operation::kWrite, 1, SQLITE_IOERR, /*sticky=*/true, "-wal");
  const Outcome outcome = Commit(Trash(62));
  // The fault is lifted before the checks, which open the database again and must not run into it
  // themselves.
  vfs.Clear();
  ASSERT_TRUE(outcome.called);
  EXPECT_NE(outcome.status, Status::SUCCESS);
  EXPECT_EQ(outcome.response, nullptr);
  EXPECT_EQ(hooks_.failed_commits, std::vector<Status>{outcome.status});
  // The flow and the queue's save went through; only the COMMIT failed.
  EXPECT_EQ(counting_->calls("CommitTransaction"), 1);
  EXPECT_EQ(counting_->calls("RollbackTransaction"), 0);
  EXPECT_TRUE(cache_.removed.empty());
  EXPECT_TRUE(cache_.unpinned.empty());
  EXPECT_TRUE(listener_.responses.empty());
  // The queue in memory already contained the trash operation, which never reached the database.
  // Keeping it would let the next commit save an operation without its item change, so the next
  // task has to rebuild the queue from the rows.
  EXPECT_FALSE(sync_->has_operation_queue());
  EXPECT_EQ(DumpRows(dir_.File("db")), rows);
  EXPECT_TRUE(QueuedOperations().empty());
  // vfs is a local that dies at the end of this body, before TearDown, so the store that uses it
  // is closed here.
  CloseStore();
}

TEST_F(CommitTaskTest, TheUploadBytesOfATrashedItemSurviveWhileTheUploadHoldsTheEntry) {
  testing_support::FileContentCache files(dir_.File("content"));
  Status initialized = Status::UNKNOWN_STATUS;
  // The results of this cache are checked right after each call without running an executor, so
  // the test relies on its callbacks being called before the method returns.
  files.Initialize({}, nullptr, nullptr, nullptr, nullptr,
                   [&](Status status, int64_t) { initialized = status; });
  ASSERT_EQ(initialized, Status::SUCCESS);
  ContentCache::Handle handle = nullptr;
  const std::string bytes = "upload bytes";
  files.OpenEntryForWrite(kEntry, [&](Status status, ContentCache::Handle opened) {
    ASSERT_EQ(status, Status::SUCCESS);
    handle = opened;
  });
  files.Write(ChunkedBuffer(ByteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()))), 0,
              handle, [](Status status) { ASSERT_EQ(status, Status::SUCCESS); });
  files.CloseEntry(handle, [](Status status) { ASSERT_EQ(status, Status::SUCCESS); });
  files.IncrementDirtyCount(kEntry);  // the queued upload's hold
  content_cache_ = &files;

  // The commit succeeds although the entry stays: the dirty count taken above outweighs the
  // removal that trashing asks for.
  ASSERT_EQ(Commit(Trash(62)).status, Status::SUCCESS);
  // Starts at a value no entry can have, so a callback that never runs fails the check below,
  // which expects the 12 bytes of "upload bytes".
  int64_t size = -1;
  files.GetSize(kEntry, [&](Status status, int64_t value) {
    EXPECT_EQ(status, Status::SUCCESS);
    size = value;
  });
  EXPECT_EQ(size, 12);

  // Once the upload lets go, a removal drops the entry.
  files.DecrementDirtyCount(kEntry);
  files.RemoveEntries({kEntry});
  bool present = true;
  files.HasEntry(kEntry, [&](Status, bool has) { present = has; });
  EXPECT_FALSE(present);
}

TEST_F(CommitTaskTest, TheCommitFlowIsTracedOnlyWhenTheTracerRecords) {
  auto recorder = std::make_shared<RecordingTraceRecorder>();
  Tracer tracer(recorder, &clock_);
  tracer_ = &tracer;
  ASSERT_EQ(Commit(Rename(61, "quiet")).status, Status::SUCCESS);
  // The tracer is present but not enabled yet, so the commit must record nothing.
  EXPECT_TRUE(recorder->events().empty());

  tracer.Enable();
  ASSERT_EQ(Commit(Rename(61, "traced")).status, Status::SUCCESS);
  const std::vector<TraceEvent> events = recorder->events();
  // One BEGIN and one END: only the second commit was recorded, and the equal ids tie the two
  // events into one span.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].type(), TraceEvent::BEGIN);
  EXPECT_EQ(events[0].name(), "CommitFlow");
  EXPECT_EQ(events[1].type(), TraceEvent::END);
  EXPECT_EQ(events[1].id(), events[0].id());
  EXPECT_EQ(recorder->span_labels(), std::vector<std::string>{"RunInternal"});

  // Covers the third case, a task with no tracer at all, which must commit just the same.
  tracer_ = nullptr;
  EXPECT_EQ(Commit(Rename(61, "untraced")).status, Status::SUCCESS);
}

// Stops the trash of the item with content entry 7 after each await in turn: no commit
// callback runs, and the rows stay as they were unless the COMMIT itself was already
// handed to the store.
TEST_F(CommitTaskTest, AnInterruptAfterAnyAwaitRunsNoCommitCallback) {
  // Both reference dumps start from the state that each run below starts from. The comparison
  // works only because the same trash on a fresh directory writes identical rows every time.
  StartAfresh();
  const std::vector<std::string> before = DumpRows(dir_.File("db"));
  ASSERT_EQ(Commit(Trash(62)).status, Status::SUCCESS);
  const std::vector<std::string> committed = DumpRows(dir_.File("db"));
  ASSERT_NE(before, committed);

  bool finished = false;
  int interrupted_runs = 0;
  // k is the number of held steps that run before the shutdown: 0 stops right after Run, 3 stops
  // after three steps. The bound of 200 only ends the loop if the task never finishes.
  for (int k = 0; !finished && k < 200; ++k) {
    SCOPED_TRACE(k);
    StartAfresh();
    RecordingContentCache cache;
    content_cache_ = &cache;
    Outcome outcome;
    std::unique_ptr<CommitTaskImpl> task = MakeTask(Trash(62));
    // From here on the engine's work waits in the stepper until RunOne lets a single piece
    // through.
    stepper_.set_holding(true);
    task->Run(Into(&outcome));
    // RunOne returns false when nothing is held, so a k larger than the task needs ends the loop
    // early.
    for (int step = 0; step < k && stepper_.RunOne();) ++step;
    finished = outcome.called;
    if (finished) {
      // Enough steps for the whole task: it committed and ran its callbacks.
      EXPECT_EQ(outcome.status, Status::SUCCESS);
      EXPECT_EQ(cache.removed, std::vector<int64_t>{kEntry});
      EXPECT_EQ(cache.unpinned, std::vector<int64_t>{kEntry});
    }
    pool_.Clear();  // the engine shuts down
    // Dropped while the stepper is still holding, so that none of the remaining steps can run once
    // holding is switched off.
    stepper_.DropHeld();
    stepper_.set_holding(false);
    // Read before CloseStore. It decides which dump is expected: a COMMIT already handed over
    // takes effect even though the task never gets to run its callbacks.
    const bool commit_issued = counting_->calls("CommitTransaction") > 0;
    CloseStore();
    task.reset();
    content_cache_ = nullptr;
    if (finished) break;
    ++interrupted_runs;
    // The shutdown itself may still answer the task, but not with SUCCESS.
    EXPECT_FALSE(outcome.called && outcome.status == Status::SUCCESS);
    EXPECT_TRUE(cache.removed.empty());
    EXPECT_TRUE(cache.unpinned.empty());
    EXPECT_EQ(DumpRows(dir_.File("db")), commit_issued ? committed : before);
  }
  EXPECT_TRUE(finished);
  // Guards against a hollow pass: if the stepper stopped holding work, the run with k = 0 would
  // finish at once and nothing would have been interrupted.
  EXPECT_GT(interrupted_runs, 5);
  RecordProperty("interrupted_runs", interrupted_runs);
}

// Fails each store call of the same trash in turn: a failure that stops the commit reports
// once, calls no commit callback and leaves the rows and the queue as they were.
TEST_F(CommitTaskTest, AFailureOfAnyStoreCallLeavesRowsAndQueueUnchanged) {
  StartAfresh();
  // Leaves an operation in the queue, so that each failed run has something it could lose.
  ASSERT_EQ(Commit(Rename(61, "queued")).status, Status::SUCCESS);
  const std::vector<std::string> queued = QueuedOperations();
  const std::vector<std::string> before = DumpRows(dir_.File("db"));

  int refused = 0;
  bool clean_run = false;
  for (int k = 1; !clean_run && k < 200; ++k) {
    SCOPED_TRACE(k);
    CloseStore();
    // Reopens the same directory without wiping it. That is enough after a refused run, because
    // the checks at the end of the loop have shown its rows to be unchanged.
    ASSERT_TRUE(Open());
    RecordingContentCache cache;
    content_cache_ = &cache;
    // The hooks gather reports over all runs, so each run is measured against the count before it.
    const size_t reports = hooks_.failed_commits.size();
    counting_->FailNthCall(k, Status::FILE_IO_ERROR);
    const Outcome outcome = Commit(Trash(62));
    ASSERT_TRUE(outcome.called);
    // If the commit made fewer than k failable calls, the armed failure was never reached: with 20
    // calls, k = 21 is the first clean run. It has to be read before the checks below make store
    // calls of their own.
    clean_run = counting_->failable_calls() < k;
    // Disarms the failure, so that it cannot hit the later reads of the queue or the next setup
    // commit.
    counting_->FailNthCall(0, Status::SUCCESS);
    content_cache_ = nullptr;
    if (clean_run) {
      EXPECT_EQ(outcome.status, Status::SUCCESS);
      EXPECT_EQ(cache.removed, std::vector<int64_t>{kEntry});
      break;
    }
    if (outcome.status == Status::SUCCESS) {
      // A failure the flow tolerates: start again from the recorded state.
      StartAfresh();
      ASSERT_EQ(Commit(Rename(61, "queued")).status, Status::SUCCESS);
      // Confirms that the rebuilt state equals the recorded one, since later runs are still
      // compared with before and queued.
      ASSERT_EQ(DumpRows(dir_.File("db")), before);
      continue;
    }
    ++refused;
    EXPECT_EQ(outcome.response, nullptr);
    ASSERT_EQ(hooks_.failed_commits.size(), reports + 1);
    EXPECT_EQ(hooks_.failed_commits.back(), outcome.status);
    EXPECT_TRUE(cache.removed.empty());
    EXPECT_TRUE(cache.unpinned.empty());
    EXPECT_EQ(DumpRows(dir_.File("db")), before);
    EXPECT_EQ(QueuedOperations(), queued);
  }
  EXPECT_TRUE(clean_run);
  // At least six calls must really have stopped the commit; otherwise the loop would have tested
  // little more than tolerated failures.
  EXPECT_GT(refused, 5);
  RecordProperty("refused_runs", refused);
}

}  // namespace
}  // namespace vasko
