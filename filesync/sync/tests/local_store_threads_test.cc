// SyncLocalStore with real threads: "vasko_thread" and the store thread are ThreadExecutors,
// tasks run in pool contexts on the engine thread; plus the trace spans and log lines the
// store writes.
#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/base/client/base/testing/recording_trace_recorder.h"
#include "filesync/base/client/base/thread_executor.h"
#include "filesync/base/client/base/tracing.h"
#include "filesync/sync/testing/sync_store_fixture.h"
#include "testing/hang_guard.h"

namespace vasko {
namespace testing {
namespace {

using Handle = std::unique_ptr<SyncLocalStore::Transaction>;

// Runs three transactions through SyncLocalStore with an engine thread and a store thread that
// really run apart, then checks the trace labels and log lines of a store driven by hand. In the
// threaded test each begin callback starts a pool context, which persists one item, yields until
// the store answers and then commits. The state those steps share is used on the engine thread
// alone until the second promise is met. The test thread blocks on two promises in turn, first for
// the last commit and then for the teardown.
class ThreadsTest : public SyncStoreFixture {};

TEST_F(ThreadsTest, TransactionsOverRealThreadsKeepOrderAndCallBackOnTheEngineThread) {
  ASSERT_TRUE(Open());
  auto engine = std::make_unique<ThreadExecutor>("vasko_thread", nullptr);
  auto store_thread = std::make_unique<ThreadExecutor>("AsyncLocalStore", nullptr);
  std::shared_ptr<Executor> engine_executor = engine->GetSharedExecutor();
  ThreadedTestStore threaded(counting_.get(), store_thread->GetSharedExecutor().get(),
                             engine_executor.get());
  RecordingEngineDelegate delegate;
  constexpr int kTasks = 3;
  std::promise<void> done;
  // Everything below lives on the engine thread, as in the engine.
  struct EngineSide {
    std::unique_ptr<SyncLocalStore> sync;
    std::unique_ptr<ExecutionContextPool> pool;
    std::vector<std::unique_ptr<ItemChangeBatch>> batches;
    std::vector<int> order;
    std::vector<Status> results;
    std::thread::id thread;
    bool callback_off_engine = false;
  } side;
  engine_executor->Post(0, [&] {
    side.thread = std::this_thread::get_id();
    side.sync = std::make_unique<SyncLocalStore>(nullptr, engine_executor.get(), &threaded, nullptr,
                                                 nullptr, &metrics_);
    side.sync->Initialize(options_, nullptr);
    side.pool = std::make_unique<ExecutionContextPool>();
    for (int i = 0; i < kTasks; ++i) {
      // Each transaction gets its own batch over one shared delegate, so three commits must give
      // three responses with one change each. The vector keeps the batches alive, because
      // BeginTransaction is handed a raw pointer.
      side.batches.push_back(std::make_unique<ItemChangeBatch>(0, &delegate, false));
      side.sync->BeginTransaction(side.batches.back().get(), [&, i](Status status, Handle h) {
        if (std::this_thread::get_id() != side.thread) side.callback_off_engine = true;
        EXPECT_EQ(status, Status::SUCCESS);
        side.order.push_back(i);
        // The handle is move-only, so a lambda holding it directly could not be copied. The shared
        // wrapper can be, and it keeps the transaction's handle alive until the context has
        // committed.
        auto handle = std::make_shared<Handle>(std::move(h));
        side.pool->Run([&, i, handle](ExecutionContext* context) {
          Status persisted = Status::UNKNOWN_STATUS;
          ResumeToken token;
          const ResumeHandle resume(context, &token);
          PersistItemsOptions notify;
          notify.notify = true;
          side.sync->PersistItems({MakeItem(500 + i, "t" + std::to_string(i), {root_stable_id_})},
                                  notify, VASKO_TRACE_SITE("Test"),
                                  [&persisted, resume](Status s, std::vector<Status>,
                                                       std::vector<OwnedItem>) {
                                    persisted = s;
                                    resume.Resume();
                                  });
          // The persist callback needs the engine thread, which this body occupies. Without giving
          // it up here, the check below would still read UNKNOWN_STATUS.
          context->Yield(&token, nullptr);
          EXPECT_EQ(persisted, Status::SUCCESS);
          side.results.push_back((*handle)->Commit(context));
          // The size grows by one per commit and so equals 3 once; a second set_value on the same
          // promise would throw.
          if (side.results.size() == kTasks) done.set_value();
        });
      });
    }
  });
  hang_guard::AwaitReady(done.get_future(), "done");
  std::promise<void> cleaned;
  engine_executor->Post(0, [&] {
    // Contexts use side.sync and hold transaction handles, so the pool is emptied before the store
    // goes. Both steps are posted because these objects belong to the engine thread.
    side.pool->Clear();
    side.sync.reset();
    cleaned.set_value();
  });
  hang_guard::AwaitReady(cleaned.get_future(), "cleaned");
  engine->Shutdown();
  store_thread->Shutdown();
  EXPECT_EQ(side.order, std::vector<int>({0, 1, 2}));
  EXPECT_EQ(side.results, std::vector<Status>(kTasks, Status::SUCCESS));
  EXPECT_FALSE(side.callback_off_engine);
  EXPECT_EQ(threaded.off_thread_calls(), 0);
  // Asserted, not just expected, since the loop indexes the vector. Response 1 must carry id 501,
  // which ties delivery order to begin order.
  ASSERT_EQ(delegate.responses.size(), 3u);
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_EQ(delegate.responses[i].changes_size(), 1);
    EXPECT_EQ(delegate.responses[i].changes(0).stable_id(), 500 + i);
  }
}

TEST_F(ThreadsTest, SpansOfPostedTasksAndWalksAndTheWriteSidesLogLines) {
  auto recorder = std::make_shared<RecordingTraceRecorder>();
  Tracer tracer(recorder);
  tracer.Enable();
  ManualExecutor traced_executor(&tracer);
  ASSERT_TRUE(Open());
  // Replaces the fixture's instance with one whose posted tasks go through the traced executor.
  sync_ = std::make_unique<SyncLocalStore>(nullptr, &traced_executor, counting_.get(), &tracer,
                                           nullptr, &metrics_);
  sync_->Initialize(options_, nullptr);
  EXPECT_GE(metrics_.attached, 1);
  StableIdSet ids = {root_stable_id_};
  // The result is ignored: the walk is started for the span labels it leaves once the executor has
  // drained.
  sync_->GetAncestorSet(&ids, [](Status, StableIdSet, StableIdSet) {});
  traced_executor.RunUntilIdle();
  const std::vector<std::string> labels = recorder->span_labels();
  EXPECT_NE(std::find(labels.begin(), labels.end(), "GetAncestorSetInternal"), labels.end());
  EXPECT_NE(std::find(labels.begin(), labels.end(), "GetAncestorSet"), labels.end());

  auto sink = CapturingLogSink::Install();
  torvy::ds::Item stored = MakeItem(20, "v", {root_stable_id_}, true);
  stored.set_version(7);
  torvy::ds::Item older = stored;
  older.set_version(5);
  torvy::ds::Item file = stored;
  file.set_version(8);
  file.set_mime_type("text/plain");
  // The order matters. Version 7 is stored first, version 5 is then older and must be kept out,
  // and version 8 is new enough to get as far as the change of type.
  for (auto& batch : {std::vector<torvy::ds::Item>{stored}, std::vector<torvy::ds::Item>{older},
                      std::vector<torvy::ds::Item>{file}}) {
    sync_->PersistItems(batch, {}, VASKO_TRACE_SITE("Test"),
                        [](Status, std::vector<Status>, std::vector<OwnedItem>) {});
    traced_executor.RunUntilIdle();
  }
  EXPECT_TRUE(sink->Contains("Keeping existing version of item cloud-20"));
  EXPECT_TRUE(sink->Contains("Item cloud-20 changed from folder to file (or the other way around)"));
  // The assertion is expected as a log line, and the process carries on after it.
  EXPECT_TRUE(sink->Contains("Assertion failed: (false)"));
}

}  // namespace
}  // namespace testing
}  // namespace vasko
