/*
 * Checks on which thread store operations run and answer, and what is still answered across
 * shutdown, destruction and commits. Calls are made on an owner thread through OnOwner; the tests
 * then drain the queues and compare the callbacks' results with RecordingStore's log. The settings
 * fixture holds the store thread so that reads queue up together. The file-system fixture seeds a
 * folder and counts store calls to tell a cached answer from one given by a clone.
 */
#include "filesync/store/client/common/async_local_store.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/base/client/base/testing/event_log.h"
#include "filesync/jni/testing/adapter_fixture.h"
#include "filesync/store/client/common/async_query_page.h"
#include "filesync/store/client/common/sqlite_schema.h"
#include "testing/hang_guard.h"

namespace vasko {
namespace testing {
namespace {

using Reply = RecordingStore::Reply;

class AsyncLocalStoreTest : public AdapterFixture {
 protected:
  // Affects operations that reach the recording store from now on. One still queued in the adapter
  // reads the mode when the store thread runs it, not when the owner made the call.
  void SetReply(Reply reply) {
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->reply = reply;
  }
};

// --- Start-up -------------------------------------------------------------------------------

TEST_F(AsyncLocalStoreTest, FsStartUpClonesTwiceAndInitializesEachStoreOnItsExecutor) {
  ASSERT_EQ(Start(kFsGroup), Status::SUCCESS);
  const std::vector<int64_t> store_threads = ThreadsNamed("AsyncLocalStore");
  const std::vector<int64_t> query_threads = ThreadsNamed("AsyncLocalStore Query");
  ASSERT_EQ(store_threads.size(), 1u);
  ASSERT_EQ(query_threads.size(), 1u);

  // The whole log is compared, so the order counts: both clones exist and have their update target
  // before the first Initialize, because the SQLite store cannot be cloned once it has opened its
  // file.
  std::vector<std::string> names;
  for (const RecordingStore::Call& call : log_->Calls()) names.push_back(call.name);
  EXPECT_EQ(names, std::vector<std::string>({"Clone", "SetPropertyUpdateTarget", "Clone",
                                             "SetPropertyUpdateTarget", "Initialize",
                                             "Initialize", "Initialize"}));
  const std::vector<RecordingStore::Call> inits = CallsOf("Initialize");
  // Each store is opened on the thread that will use it: the wrapped store on the store thread,
  // clone 1 on the owner, where point queries are answered inside the call, and clone 2 on the
  // query thread, which runs listings.
  EXPECT_EQ(inits[0].store_number, 0);
  EXPECT_EQ(inits[0].thread_id, store_threads[0]);
  EXPECT_EQ(inits[1].store_number, 1);
  EXPECT_EQ(inits[1].thread_id, owner_thread_);
  EXPECT_EQ(inits[2].store_number, 2);
  EXPECT_EQ(inits[2].thread_id, query_threads[0]);
  EXPECT_EQ(OnOwner([this] { return adapter_->GetInitializationSet(); }), Fields());
}

TEST_F(AsyncLocalStoreTest, OtherGroupsRunOnlyTheStoreExecutor) {
  ASSERT_EQ(Start(kIosGroup), Status::SUCCESS);
  EXPECT_EQ(ThreadsNamed("AsyncLocalStore").size(), 1u);
  EXPECT_TRUE(ThreadsNamed("AsyncLocalStore Query").empty());
  // With no clones in this group, all recorded calls belong to store 0, which later tests that
  // start it rely on.
  EXPECT_TRUE(CallsOf("Clone").empty());
  ASSERT_EQ(CallsOf("Initialize").size(), 1u);
}

TEST_F(AsyncLocalStoreTest, DatabaseErrorStopsTheSequence) {
  // Set before Start, because the recording store reads it when Initialize is called.
  log_->initialize_status = Status::DATABASE_ERROR;
  EXPECT_EQ(Start(kFsGroup), Status::DATABASE_ERROR);
  EXPECT_EQ(CallsOf("Initialize").size(), 1u);  // the clones are never initialized
}

TEST_F(AsyncLocalStoreTest, InterruptedStartUpAnswersInterrupted) {
  // The store is initialized but its answer is dropped, so start-up stays pending. Start must not
  // wait here, and UNKNOWN_STATUS is what the result holds while no answer has come.
  SetReply(Reply::kNever);
  EXPECT_EQ(Start(kIosGroup, /*wait=*/false), Status::UNKNOWN_STATUS);
  // Clearing the pool answers the pending start-up within this owner task, so the result can be
  // read straight after.
  OnOwner([this] { pool_->Clear(); });
  EXPECT_EQ(*init_result_, Status::INTERRUPTED);
}

TEST_F(AsyncLocalStoreTest, DestroyedMidStartThenPoolClearedTouchesNothing) {
  SetReply(Reply::kLater);
  EXPECT_EQ(Start(kIosGroup, /*wait=*/false), Status::UNKNOWN_STATUS);
  OnOwner([this] { adapter_.reset(); });
  log_->ReleaseLater();  // the store's answer arrives after the adapter is gone
  // Runs whatever the release posted to the owner, so the unchanged result below means that the
  // late answer was ignored and not merely still queued.
  DrainOwner();
  EXPECT_EQ(*init_result_, Status::UNKNOWN_STATUS);
  // The pool outlives the adapter and still holds the start-up callback, so the caller gets
  // INTERRUPTED even though the adapter is gone.
  OnOwner([this] { pool_->Clear(); });
  EXPECT_EQ(*init_result_, Status::INTERRUPTED);
}

// (In the IOS group: the SQLite store can be cloned only before it has opened its file.)
TEST_F(AsyncLocalStoreTest, SecondInitializeReplacesTheExecutors) {
  ASSERT_EQ(Start(kIosGroup), Status::SUCCESS);
  EXPECT_EQ(Initialize(kIosGroup), Status::SUCCESS);
  // The first executor's thread stays in the list, so the count is 2 and index 1 is the thread
  // made by the second Initialize.
  EXPECT_EQ(ThreadsNamed("AsyncLocalStore").size(), 2u);
  // The operations use the new store thread.
  std::promise<int64_t> thread;
  // The work reports the thread it runs on, which shows where the adapter now sends its tasks.
  OnOwner([&] {
    adapter_->GetLargestChangeId([](Status, int64_t) {});
    adapter_->ScheduleWork("where", VASKO_TRACE_SITE("Where"),
                           [&thread] { thread.set_value(CurrentKernelThreadId()); });
  });
  EXPECT_EQ(hang_guard::AwaitValue(thread.get_future(), "thread"), ThreadsNamed("AsyncLocalStore")[1]);
}

// --- Shutdown and destruction -----------------------------------------------------------------

TEST_F(AsyncLocalStoreTest, QueuedOperationsReachTheStoreBeforeItsShutdown) {
  ASSERT_EQ(Start(kIosGroup), Status::SUCCESS);
  std::vector<int64_t> callback_threads;
  // Starts at a value other than the expected 0, so the check below fails if the assignment is not
  // reached.
  size_t delivered_during_shutdown = 99;
  OnOwner([&] {
    // The answers are posted to the owner, which is busy with this very task, so none can run
    // before it ends. That is also why the vector needs no lock.
    for (int i = 0; i < 100; ++i) {
      adapter_->GetLargestChangeId([&](Status status, int64_t) {
        EXPECT_EQ(status, Status::SUCCESS);
        callback_threads.push_back(CurrentKernelThreadId());
      });
    }
    adapter_->Shutdown();
    // Read inside the same owner task, which shows that Shutdown does not deliver answers while it
    // runs.
    delivered_during_shutdown = callback_threads.size();
  });
  EXPECT_EQ(delivered_during_shutdown, 0u);
  DrainOwner();
  ASSERT_EQ(callback_threads.size(), 100u);
  for (int64_t thread : callback_threads) EXPECT_EQ(thread, owner_thread_);
  std::vector<std::string> tail;
  for (const RecordingStore::Call& call : log_->Calls()) {
    if (call.store_number == 0 && call.name != "Initialize") tail.push_back(call.name);
  }
  // 100 reads and one Shutdown, with Initialize filtered out. Shutdown being last shows that the
  // queue was worked off before the store was closed.
  ASSERT_EQ(tail.size(), 101u);
  EXPECT_EQ(tail.back(), "Shutdown");

  // Later calls reach nothing and call nothing.
  bool called = false;
  OnOwner([&] {
    adapter_->GetLargestChangeId([&](Status, int64_t) { called = true; });
    adapter_->RunLocalFSQuery(torvy::ds::TorvyFSQuery(), [&](Status, std::shared_ptr<ItemList>) {
      called = true;
    });
    torvy::ds::ItemQueryRequest request;
    adapter_->Query(10, &request, [&](std::shared_ptr<InternalQueryPage>) { called = true; });
  });
  DrainOwner();
  EXPECT_FALSE(called);
  // Still 100: the read made after Shutdown did not get as far as the store.
  EXPECT_EQ(CallsOf("GetLargestChangeId").size(), 100u);
}

TEST_F(AsyncLocalStoreTest, DestructionWithoutShutdownJoinsAndCallsNothing) {
  ASSERT_EQ(Start(kFsGroup), Status::SUCCESS);
  int called = 0;
  OnOwner([&] {
    for (int i = 0; i < 10; ++i) adapter_->GetLocalCorpusSize([&](Status, int64_t) { ++called; });
    adapter_.reset();  // joins the store thread, which still runs the ten
  });
  DrainOwner();
  // The store carried out all ten reads, but their answers reached the owner after the adapter was
  // gone and were dropped.
  EXPECT_EQ(called, 0);
  EXPECT_EQ(CallsOf("GetLocalCorpusSize").size(), 10u);
  // Destroying the adapter does not call the store's Shutdown; a caller who wants it must ask for
  // it.
  EXPECT_TRUE(CallsOf("Shutdown").empty());
}

TEST_F(AsyncLocalStoreTest, DestructionMidReplyCallsNothing) {
  ASSERT_EQ(Start(kIosGroup), Status::SUCCESS);
  SetReply(Reply::kLater);
  bool called = false;
  OnOwner([&] { adapter_->GetRootId([&](Status, const std::string&) { called = true; }); });
  // After this the store has made its answer and the log holds it back, so the adapter is
  // destroyed with a reply outstanding.
  Drain();
  OnOwner([this] { adapter_.reset(); });
  log_->ReleaseLater();
  DrainOwner();
  EXPECT_FALSE(called);
}

TEST_F(AsyncLocalStoreTest, CallsBeforeInitializeAreDropped) {
  // The adapter is built by hand because Start would also initialize it. The SQLite store is used
  // without a recorder, so the flag is what shows that nothing ran.
  sqlite_ = SqliteStoreImpl::Create(dir_.File("db"), nullptr, nullptr, &metrics_);
  bool called = false;
  OnOwner([&] {
    adapter_ = AsyncLocalStore::Create(owner_->GetSharedExecutor(), sqlite_, &metrics_,
                                       pool_.get(), &tracer_);
    // Without Initialize there is no executor to run anything: the read is not answered, the
    // scheduled work is dropped, and Clone returns null.
    adapter_->GetRootId([&](Status, const std::string&) { called = true; });
    adapter_->ScheduleWork("early", VASKO_TRACE_SITE("Early"), [&] { called = true; });
    EXPECT_EQ(adapter_->Clone(), nullptr);
  });
  DrainOwner();
  EXPECT_FALSE(called);
}

// --- Routes -----------------------------------------------------------------------------------

// One row per asynchronous operation: how to call it, and what its callback reports.
struct Route {
  // Must equal the name that RecordingStore records, since the route test looks up the store's
  // calls by it.
  std::string name;
  // Starts the operation and hands the given function the status of its answer. It returns before
  // the answer comes, so nothing local to a row may be needed afterwards.
  std::function<void(AsyncLocalStore*, std::function<void(Status)>)> call;
};

// Fits a status-only function to a callback with further arguments, which it ignores. Rest cannot
// be deduced from done, so each row spells it out: Reporting<int64_t>(d) gives a
// std::function<void(Status, int64_t)>.
template <typename... Rest>
std::function<void(Status, Rest...)> Reporting(std::function<void(Status)> done) {
  return [done](Status status, Rest...) { done(status); };
}

std::vector<Route> AllRoutes() {
  using torvy::ds::ItemQueryResponse;
  // These callbacks carry no Status of their own, so it is taken from the response; a null
  // response counts as UNKNOWN_STATUS.
  auto response_status = [](std::function<void(Status)> done) {
    return [done](std::unique_ptr<ItemQueryResponse> response) {
      done(response != nullptr ? response->status() : Status::UNKNOWN_STATUS);
    };
  };
  // The rows run in this order on one store, so earlier ones shape later answers:
  // GetAccountSettings comes before SetAccountSettings and finds nothing stored. BeginTransaction
  // rolls back what it opened, so later rows do not run inside its transaction. The fixed id 12345
  // did not come from BeginTransaction, and the status of those two rows is not checked. Query
  // reports success only if the page is an AsyncQueryPage.
  return {
      {"GetAccountSettings", [](AsyncLocalStore* s, auto d) { s->GetAccountSettings(Reporting<const torvy::ds::UserPrefList&>(d)); }},
      {"SetAccountSettings", [](AsyncLocalStore* s, auto d) { s->SetAccountSettings(torvy::ds::UserPrefList(), d); }},
      {"GetAccount", [](AsyncLocalStore* s, auto d) { s->GetAccount(Reporting<const torvy::ds::Account&>(d)); }},
      {"SetAccount", [](AsyncLocalStore* s, auto d) { s->SetAccount(torvy::ds::Account(), d); }},
      {"GetAppList", [](AsyncLocalStore* s, auto d) { s->GetAppList(Reporting<const torvy::ds::AppSettingsResponse&>(d)); }},
      {"SetAppList", [](AsyncLocalStore* s, auto d) { s->SetAppList(torvy::ds::AppSettingsResponse(), d); }},
      {"BeginTransaction", [](AsyncLocalStore* s, auto d) { s->BeginTransaction([s, d](Status status, int64_t id) { s->RollbackTransaction(id, [](Status) {}); d(status); }); }},
      {"CommitTransaction", [](AsyncLocalStore* s, auto d) { s->CommitTransaction(12345, d); }},
      {"RollbackTransaction", [](AsyncLocalStore* s, auto d) { s->RollbackTransaction(12345, d); }},
      {"Query", [](AsyncLocalStore* s, auto d) { torvy::ds::ItemQueryRequest request; s->Query(10, &request, [d](std::shared_ptr<InternalQueryPage> page) { d(dynamic_cast<AsyncQueryPage*>(page.get()) != nullptr ? Status::SUCCESS : Status::UNKNOWN_STATUS); }); }},
      {"QueryByIds", [response_status](AsyncLocalStore* s, auto d) { s->QueryByIds(torvy::ds::FindByIdsRequest(), response_status(d)); }},
      {"GetChildren", [](AsyncLocalStore* s, auto d) { s->GetChildren(1, Reporting<ItemList>(d)); }},
      {"ListTeamTorvys", [response_status](AsyncLocalStore* s, auto d) { s->ListTeamTorvys(torvy::ds::TeamTorvyQueryRequest(), response_status(d)); }},
      {"ListTeamTorvyIdsByMostRecentlyUsed", [](AsyncLocalStore* s, auto d) { s->ListTeamTorvyIdsByMostRecentlyUsed(3, Reporting<std::vector<TeamTorvyRecencyEntry>>(d)); }},
      {"GetTeamTorvyCacheState", [](AsyncLocalStore* s, auto d) { s->GetTeamTorvyCacheState(Reporting<int32_t>(d)); }},
      {"ResetTeamTorvys", [](AsyncLocalStore* s, auto d) { s->ResetTeamTorvys({}, false, {}, Reporting<OwnedItemList>(d)); }},
      {"UpdateTeamTorvyProperties", [](AsyncLocalStore* s, auto d) { s->UpdateTeamTorvyProperties({}, {}, d); }},
      {"SetLargestChangeId", [](AsyncLocalStore* s, auto d) { s->SetLargestChangeId(7, d); }},
      {"GetLargestChangeId", [](AsyncLocalStore* s, auto d) { s->GetLargestChangeId(Reporting<int64_t>(d)); }},
      {"IncrementLocalCounter", [](AsyncLocalStore* s, auto d) { s->IncrementLocalCounter(2, Reporting<int64_t>(d)); }},
      {"Reset", [](AsyncLocalStore* s, auto d) { s->Reset(ResetOptions(), d); }},
      {"ResetFence", [](AsyncLocalStore* s, auto d) { s->ResetFence(d); }},
      {"CreateIndexes", [](AsyncLocalStore* s, auto d) { s->CreateIndexes(d); }},
      {"DropIndexes", [](AsyncLocalStore* s, auto d) { s->DropIndexes(d); }},
      {"StoreQuery", [](AsyncLocalStore* s, auto d) { s->StoreQuery(torvy::ds::ItemQueryRequest(), true, 3, d); }},
      {"SetRootId", [](AsyncLocalStore* s, auto d) { s->SetRootId("root-cloud-id", d); }},
      {"PersistPrefetchedCloudIds", [](AsyncLocalStore* s, auto d) { s->PersistPrefetchedCloudIds({"a", "b"}, d); }},
      {"PersistStableIdToItemIdMappings", [](AsyncLocalStore* s, auto d) { s->PersistStableIdToItemIdMappings({{5, "five"}}, d); }},
      {"MergeStableIdsIntoCloudChanges", [](AsyncLocalStore* s, auto d) { s->MergeStableIdsIntoCloudChanges(CloudChangeBatch(), Reporting<CloudChangeBatch>(d)); }},
      {"MergeStableIds", [](AsyncLocalStore* s, auto d) { s->MergeStableIds({"x"}, Reporting<StableIdList>(d)); }},
      {"SetCacheType", [](AsyncLocalStore* s, auto d) { s->SetCacheType(CachedCorpusType(), d); }},
      {"LoadOperationQueue", [](AsyncLocalStore* s, auto d) { s->LoadOperationQueue(Reporting<std::vector<Operation>>(d)); }},
      {"GetRootStableId", [](AsyncLocalStore* s, auto d) { s->GetRootStableId(Reporting<int64_t>(d)); }},
      {"GetRootId", [](AsyncLocalStore* s, auto d) { s->GetRootId(Reporting<const std::string&>(d)); }},
      {"TakePrefetchedCloudIds", [](AsyncLocalStore* s, auto d) { s->TakePrefetchedCloudIds(2, Reporting<std::vector<std::string>>(d)); }},
      {"GetMissingPinnedItemIds", [](AsyncLocalStore* s, auto d) { s->GetMissingPinnedItemIds(Reporting<std::set<std::string>>(d)); }},
      {"TakePermanentlyDeletedItems", [](AsyncLocalStore* s, auto d) { s->TakePermanentlyDeletedItems(Reporting<OwnedItemList>(d)); }},
      {"MarkStableIdAsLocal", [](AsyncLocalStore* s, auto d) { s->MarkStableIdAsLocal(1, true, d); }},
      {"GetCorpusLocalProperty", [](AsyncLocalStore* s, auto d) { s->GetCorpusLocalProperty("key", Reporting<const torvy::ds::LocalOnlyProperty&>(d)); }},
      {"PersistCorpusLocalProperty", [](AsyncLocalStore* s, auto d) { torvy::ds::LocalOnlyProperty p; p.set_key("key"); p.set_int_value(3); s->PersistCorpusLocalProperty(p, d); }},
      {"RunLocalFSQuery", [](AsyncLocalStore* s, auto d) { torvy::ds::TorvyFSQuery q; q.set_parent_stable_id(1); s->RunLocalFSQuery(q, Reporting<std::shared_ptr<ItemList>>(d)); }},
      {"GetLocalCorpusSize", [](AsyncLocalStore* s, auto d) { s->GetLocalCorpusSize(Reporting<int64_t>(d)); }},
      {"GetItemIds", [](AsyncLocalStore* s, auto d) { s->GetItemIds({1, 2}, Reporting<StableIdToItemIdMap>(d)); }},
      {"GetItemsByLocalPropertyKey", [](AsyncLocalStore* s, auto d) { s->GetItemsByLocalPropertyKey("key", Reporting<OwnedItemList>(d)); }},
  };
}

TEST_F(AsyncLocalStoreTest, EveryAsynchronousOperationRunsOnTheStoreThreadAndAnswersOnTheOwner) {
  ASSERT_EQ(Start(kIosGroup), Status::SUCCESS);
  const int64_t store_thread = ThreadsNamed("AsyncLocalStore")[0];
  const std::vector<Route> routes = AllRoutes();
  // Catches an operation added to the recorder's list but not to the table, or the other way
  // round. Only the sizes are compared; a misspelt name shows up later as a route without recorded
  // calls.
  EXPECT_EQ(routes.size(), RecordingStore::AsynchronousOperationNames().size());
  struct Outcome {
    bool returned_first = false;
    int calls = 0;
    int64_t thread = 0;
    Status status = Status::UNKNOWN_STATUS;
  };
  // A std::map does not move its elements when others are inserted, so the pointer each callback
  // holds stays valid while later routes add their outcomes.
  std::map<std::string, Outcome> outcomes;
  for (const Route& route : routes) {
    OnOwner([&] {
      Outcome* outcome = &outcomes[route.name];
      // Shared with the callback, which normally runs after this owner task and its locals have
      // ended.
      auto returned = std::make_shared<bool>(false);
      route.call(adapter_.get(), [outcome, returned](Status status) {
        outcome->returned_first = *returned;
        ++outcome->calls;
        outcome->thread = CurrentKernelThreadId();
        outcome->status = status;
      });
      *returned = true;  // a callback run inside the call would see false
    });
    // Each route is finished before the next begins, so its answer cannot be mixed up with
    // another's.
    Drain();
    DrainOwner();
  }
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    const Outcome& outcome = outcomes[route.name];
    // Exactly one answer: 0 would be a lost reply and 2 a repeated one.
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.returned_first);
    EXPECT_EQ(outcome.thread, owner_thread_);
    const std::vector<RecordingStore::Call> calls = CallsOf(route.name);
    // Guards the index below when the store was not asked at all.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].thread_id, store_thread);
    EXPECT_EQ(calls[0].store_number, 0);
  }
  // Statuses pass through unchanged (a few that the SQLite store answers distinctly).
  EXPECT_EQ(outcomes["GetAccountSettings"].status, Status::UNAVAILABLE_RESOURCE);  // none stored
  EXPECT_EQ(outcomes["SetAccountSettings"].status, Status::SUCCESS);
  EXPECT_EQ(outcomes["SetRootId"].status, Status::SUCCESS);
  EXPECT_EQ(outcomes["Query"].status, Status::SUCCESS);  // an AsyncQueryPage arrived
}

TEST_F(AsyncLocalStoreTest, RepliesTwiceOrFromAForeignThreadReachTheCallerOnceOnTheOwner) {
  ASSERT_EQ(Start(kIosGroup), Status::SUCCESS);
  for (Reply reply : {Reply::kTwice, Reply::kFromForeignThread}) {
    // If the adapter passed replies straight on, kTwice would make calls 2, and kFromForeignThread
    // would record the id of the helper thread.
    SetReply(reply);
    int calls = 0;
    int64_t thread = 0;
    OnOwner([&] {
      adapter_->GetLocalCorpusSize([&](Status, int64_t) {
        ++calls;
        thread = CurrentKernelThreadId();
      });
    });
    // The callback refers to locals of this loop pass, so its answer has to arrive before the pass
    // ends.
    Drain();
    DrainOwner();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(thread, owner_thread_);
  }
}

TEST_F(AsyncLocalStoreTest, OwnedContainersAreMovedIntoTheTask) {
  ASSERT_EQ(Start(kIosGroup), Status::SUCCESS);
  OnOwner([&] {
    StableIdList ids = {1, 2, 3};
    std::vector<std::string> item_ids = {"a"};
    StableIdToItemIdMap mappings = {{4, "four"}};
    adapter_->GetItemIds(std::move(ids), [](Status, StableIdToItemIdMap) {});
    adapter_->MergeStableIds(std::move(item_ids), [](Status, StableIdList) {});
    adapter_->PersistStableIdToItemIdMappings(std::move(mappings), [](Status) {});
    // A source left empty shows that its contents were moved into the call and not copied.
    EXPECT_TRUE(ids.empty());  // NOLINT(bugprone-use-after-move): the point of the test
    EXPECT_TRUE(item_ids.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(mappings.empty());  // NOLINT(bugprone-use-after-move)
  });
  Drain();
}

TEST_F(AsyncLocalStoreTest, UpdateTeamTorvyPropertiesHopsToTheOwnerFirst) {
  ASSERT_EQ(Start(kFsGroup), Status::SUCCESS);
  const int64_t store_thread = ThreadsNamed("AsyncLocalStore")[0];
  // Both calls are made in one owner task. The update's extra pass over the owner cannot run until
  // this task ends, and by then the read is already queued on the store thread.
  OnOwner([&] {
    adapter_->UpdateTeamTorvyProperties({}, {}, [](Status) {});
    adapter_->GetLargestChangeId([](Status, int64_t) {});
  });
  Drain();
  std::vector<std::string> order;
  for (const RecordingStore::Call& call : log_->Calls()) {
    if (call.name == "UpdateTeamTorvyProperties" || call.name == "GetLargestChangeId") {
      order.push_back(call.name);
    }
  }
  // Overtaken: it reaches the store one owner pass later.
  EXPECT_EQ(order, std::vector<std::string>({"GetLargestChangeId", "UpdateTeamTorvyProperties"}));

  // From another thread (a clone forwarding on the query thread).
  int64_t callback_thread = 0;
  // The join waits for the call to return, not for its answer, so callback_thread is read only
  // after the queues are drained.
  std::thread([&] {
    adapter_->UpdateTeamTorvyProperties({}, {}, [&](Status) {
      callback_thread = CurrentKernelThreadId();
    });
  }).join();
  // The owner goes first because the update has to pass through it before there is anything for
  // the store thread to do.
  DrainOwner();
  Drain();
  EXPECT_EQ(callback_thread, owner_thread_);
  // The log already holds the update from the first half of the test, so the latest entry is the
  // one to look at.
  EXPECT_EQ(CallsOf("UpdateTeamTorvyProperties").back().thread_id, store_thread);

  // A clone holds the adapter weakly: once it is gone, a forwarded call reaches nothing.
  std::shared_ptr<LocalStore> target = recording_->property_update_target.lock();
  EXPECT_EQ(target, nullptr);  // the wrapped store itself is never given a target
}

TEST_F(AsyncLocalStoreTest, SynchronousOperationsRunOnTheCallerAndAnswerNotOpenWithoutAStore) {
  ASSERT_EQ(Start(kIosGroup), Status::SUCCESS);
  auto sink = CapturingLogSink::Install();
  // Off the owner thread: the store's own answer, nothing logged.
  int64_t stable_id = 0;
  // Called straight from the test thread, which is not the owner, so no warning is expected.
  // UNAVAILABLE_RESOURCE is the store's own answer for an unknown id.
  EXPECT_EQ(adapter_->GetStableId("missing", &stable_id), Status::UNAVAILABLE_RESOURCE);
  EXPECT_FALSE(sink->Contains("Running on construction thread"));
  // On the owner thread: logged, and answered all the same.
  const Status on_owner = OnOwner([&] { return adapter_->GetStableId("missing", &stable_id); });
  EXPECT_EQ(on_owner, Status::UNAVAILABLE_RESOURCE);
  EXPECT_TRUE(sink->Contains("Running on construction thread (ID: " +
                             std::to_string(owner_thread_) + ")"));
  // After Shutdown there is no store.
  OnOwner([this] { adapter_->Shutdown(); });
  // The same lookup now gives a different status, so a closed adapter can be told from a missing
  // item.
  EXPECT_EQ(adapter_->GetStableId("missing", &stable_id), Status::SQLITE_API_ERROR);
  torvy::ds::Item item;
  EXPECT_EQ(adapter_->GetItemByStableId(1, &item), Status::SQLITE_API_ERROR);
  EXPECT_EQ(adapter_->DeleteItem(MutateItemRequest()).status(), Status::SQLITE_API_ERROR);
}

TEST_F(AsyncLocalStoreTest, ScheduleWorkAndShutdownCheckTheirThread) {
  ASSERT_EQ(Start(kIosGroup), Status::SUCCESS);
  auto sink = CapturingLogSink::Install();
  std::promise<int64_t> ran_on;
  // Called from the test thread and not the owner. The wrong thread is logged, yet the work still
  // runs on the store thread.
  adapter_->ScheduleWork("foreign", VASKO_TRACE_SITE("Foreign"),
                         [&] { ran_on.set_value(CurrentKernelThreadId()); });
  EXPECT_EQ(hang_guard::AwaitValue(ran_on.get_future(), "ran_on"), ThreadsNamed("AsyncLocalStore")[0]);
  EXPECT_TRUE(sink->Contains(" vs construction thread-ID: " + std::to_string(owner_thread_)));
  // Without this, the message left by ScheduleWork would satisfy the next check even if Shutdown
  // logged nothing.
  sink->Clear();
  adapter_->Shutdown();  // from the test thread: logged, and done
  EXPECT_TRUE(sink->Contains(" vs construction thread-ID: "));
  EXPECT_EQ(CallsOf("Shutdown").size(), 1u);
}


// --- Account settings reads queued together -----------------------------------------------------

// GetAccountSettings calls queued right behind one another share one read of the store;
// any task queued between them ends the sharing, and every caller is answered on its own.
class AsyncLocalStoreSettingsTest : public AsyncLocalStoreTest {
 protected:
  struct Answer {
    // The number passed to Read; it ties an answer to its call when answers come out of order.
    int caller;
    Status status;
    std::string value;  // the first pref's value, "" when there is none
    int64_t thread;
  };

  // Builds settings with a single pref whose value marks the version, so a test can tell which
  // write a read has seen.
  static torvy::ds::UserPrefList Settings(const std::string& value) {
    torvy::ds::UserPrefList settings;
    torvy::ds::UserPref* pref = settings.add_pref();
    pref->mutable_key()->set_key("theme");
    pref->set_value(value);
    return settings;
  }

  void SetUp() override {
    ASSERT_EQ(Start(kIosGroup), Status::SUCCESS);
    OnOwner([this] {
      // Each test begins with "old" stored. The write is drained before the test body, so it
      // cannot mix with the reads counted there.
      adapter_->SetAccountSettings(Settings("old"),
                                   [](Status status) { EXPECT_EQ(status, Status::SUCCESS); });
    });
    Drain();
  }

  // Holds the store thread inside a task until the returned gate opens, so that what the
  // owner calls meanwhile is queued together.
  std::shared_ptr<Gate> HoldStoreThread() {
    // Gate and promise are shared with the task because it stays on the store thread after this
    // function has returned.
    auto gate = std::make_shared<Gate>();
    auto entered = std::make_shared<std::promise<void>>();
    std::future<void> inside = entered->get_future();
    OnOwner([&] {
      adapter_->ScheduleWork("hold", VASKO_TRACE_SITE("Hold"), [gate, entered] {
        entered->set_value();
        gate->Wait();
      });
    });
    // Returns once the task is running, so later calls queue up behind it. The caller has to open
    // the gate before draining, or the store thread stays blocked and the drain cannot finish.
    hang_guard::AwaitReady(inside, "inside");
    return gate;
  }

  // On the owner thread: GetAccountSettings for caller `caller`, its answer kept in
  // answers_ (owner thread only).
  void Read(int caller) {
    adapter_->GetAccountSettings([this, caller](Status status,
                                                const torvy::ds::UserPrefList& settings) {
      // A failed read carries no prefs in these tests, so its value is recorded as "".
      answers_.push_back({caller, status, settings.pref_size() > 0 ? settings.pref(0).value() : "",
                          CurrentKernelThreadId()});
    });
  }

  // The answers so far, read on the owner thread.
  std::vector<Answer> Answers() {
    // Copies the vector on the owner thread, so the test thread does not read it while a callback
    // appends to it.
    return OnOwner([this] { return answers_; });
  }

  // Writes the settings row through a connection of its own, as another process would.
  void WriteRowElsewhere(const std::string& bytes) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir_.File("db").c_str(), &db), SQLITE_OK);
    // Waits up to 5000 ms for a lock held by the adapter's connection instead of failing at once
    // with SQLITE_BUSY.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* write = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO properties (property, value) "
                                     "VALUES (?, ?)", -1, &write, nullptr),
              SQLITE_OK);
    // SQLITE_STATIC promises that the key outlives the statement. The value below uses
    // SQLITE_TRANSIENT, which makes SQLite take its own copy of the bytes.
    sqlite3_bind_text(write, 1, kAccountSettingsKey, -1, SQLITE_STATIC);
    sqlite3_bind_blob(write, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    // No transaction is open on this connection, so the row is committed when the step finishes
    // and other connections can read it from then on.
    EXPECT_EQ(sqlite3_step(write), SQLITE_DONE);
    sqlite3_finalize(write);
    sqlite3_close(db);
  }

  // The log keeps growing from SetUp on, so tests compare this count with one taken beforehand.
  size_t StoreReads() { return CallsOf("GetAccountSettings").size(); }

  // Expects callers numbered from 0 in the order of their calls. A test whose answers may arrive
  // in another order has to sort them first.
  void ExpectAnswers(const std::vector<Answer>& answers,
                     const std::vector<std::pair<Status, std::string>>& expected) {
    ASSERT_EQ(answers.size(), expected.size());
    for (size_t i = 0; i < answers.size(); ++i) {
      SCOPED_TRACE("caller " + std::to_string(i));
      EXPECT_EQ(answers[i].caller, static_cast<int>(i)) << "answered in the order of the calls";
      EXPECT_EQ(answers[i].status, expected[i].first);
      EXPECT_EQ(answers[i].value, expected[i].second);
      EXPECT_EQ(answers[i].thread, owner_thread_);
    }
  }

  // Touched on the owner thread only, which is why it has no lock.
  std::vector<Answer> answers_;
};

TEST_F(AsyncLocalStoreSettingsTest, AWriteQueuedBetweenTwoReadsIsSeenByTheSecond) {
  struct Writer {
    std::string name;
    std::function<void()> write;  // on the owner thread
  };
  const std::vector<Writer> writers = {
      {"set through the adapter",
       [this] { adapter_->SetAccountSettings(Settings("new"), [](Status) {}); }},
      {"written by a task of the store thread",
       [this] {
         // Writes to sqlite_ directly from a task, so the adapter sees only some work being queued
         // and not a settings write. The sharing must end all the same.
         adapter_->ScheduleWork("write", VASKO_TRACE_SITE("Write"), [store = sqlite_] {
           store->SetAccountSettings(Settings("new"), [](Status status) {
             EXPECT_EQ(status, Status::SUCCESS);
           });
         });
       }},
  };
  for (const Writer& writer : writers) {
    SCOPED_TRACE(writer.name);
    // The previous writer left "new" in the store and its answers in the list, so both are put
    // back before the next round.
    OnOwner([this] {
      answers_.clear();
      adapter_->SetAccountSettings(Settings("old"), [](Status) {});
    });
    Drain();
    const size_t reads_before = StoreReads();
    std::shared_ptr<Gate> gate = HoldStoreThread();
    OnOwner([&] {
      // The queue behind the gate becomes read 0, write, reads 1 and 2. Caller 0 gets "old" from a
      // read of its own; callers 1 and 2 share one made after the write and get "new". That makes
      // two store reads for three calls.
      Read(0);
      writer.write();
      Read(1);
      Read(2);
    });
    gate->Open();
    Drain();
    ExpectAnswers(Answers(), {{Status::SUCCESS, "old"},
                              {Status::SUCCESS, "new"},
                              {Status::SUCCESS, "new"}});
    EXPECT_EQ(StoreReads() - reads_before, 2u) << "the first read alone, the other two shared";
  }
}

TEST_F(AsyncLocalStoreSettingsTest, ASharedReadSeesWhatAnotherConnectionCommittedBeforeItRan) {
  const size_t reads_before = StoreReads();
  std::shared_ptr<Gate> gate = HoldStoreThread();
  // Caller 0 asks before the row changes, but its read waits behind the gate and so finds the new
  // row. The outside write is no task in the queue, so it does not stop caller 1 from joining the
  // same read.
  OnOwner([this] { Read(0); });
  WriteRowElsewhere(Settings("elsewhere").SerializeAsString());
  OnOwner([this] { Read(1); });
  gate->Open();
  Drain();
  ExpectAnswers(Answers(), {{Status::SUCCESS, "elsewhere"}, {Status::SUCCESS, "elsewhere"}});
  EXPECT_EQ(StoreReads() - reads_before, 1u);
}

TEST_F(AsyncLocalStoreSettingsTest, AReadThatHasStartedTakesNoLaterCaller) {
  // The first read is made and its answer held back; nothing else is queued before the
  // second call, but the row changed after the first read, so it must read again.
  const size_t reads_before = StoreReads();
  // Keeps back the first answer after the store has made its read, which holds that read in the
  // state "started but not answered".
  SetReply(Reply::kLater);
  OnOwner([this] { Read(0); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // A kept-back answer shows that the store has already read the row, so the write below is
  // certain to come after that read.
  while (log_->LaterCount() == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the first read never ran";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Affects the second read alone; the first chose kLater when it was called, and its answer stays
  // in the log until released.
  SetReply(Reply::kAtOnce);
  WriteRowElsewhere(Settings("elsewhere").SerializeAsString());
  OnOwner([this] { Read(1); });
  log_->ReleaseLater();
  Drain();
  std::vector<Answer> answers = Answers();
  // The second read may be answered before or after the released first one, so the answers are put
  // in caller order for the comparison.
  std::sort(answers.begin(), answers.end(),
            [](const Answer& a, const Answer& b) { return a.caller < b.caller; });
  ExpectAnswers(answers, {{Status::SUCCESS, "old"}, {Status::SUCCESS, "elsewhere"}});
  EXPECT_EQ(StoreReads() - reads_before, 2u);
}

TEST_F(AsyncLocalStoreSettingsTest, AFailedSharedReadFailsEveryCallerWithItsStatus) {
  struct Failure {
    std::string name;
    std::function<void()> cause;  // while the store thread is held
    Status status;
  };
  // The order matters: closing the store cannot be undone within the test, so that case comes
  // last.
  const std::vector<Failure> failures = {
      {"a row that does not parse",
       [this] { WriteRowElsewhere(std::string("\x0a\x05" "ab", 4)); },
       Status::PROTO_DESERIALZIATION_ERROR},
      {"the store closed by a task before the reads",
       [this] {
         // Queued ahead of the reads, so the store is already closed when the shared read runs.
         OnOwner([this] {
           adapter_->ScheduleWork("close", VASKO_TRACE_SITE("Close"),
                                  [store = sqlite_] { store->Shutdown(); });
         });
       },
       Status::SQLITE_API_ERROR},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.name);
    OnOwner([this] { answers_.clear(); });
    const size_t reads_before = StoreReads();
    std::shared_ptr<Gate> gate = HoldStoreThread();
    // The store thread is held at this point, so the cause is in place before the reads are queued
    // and run.
    failure.cause();
    OnOwner([this] {
      for (int caller = 0; caller < 3; ++caller) Read(caller);
    });
    gate->Open();
    Drain();
    // One failed read answers all three callers: the same status for each, with an empty value.
    ExpectAnswers(Answers(), {{failure.status, ""}, {failure.status, ""}, {failure.status, ""}});
    EXPECT_EQ(StoreReads() - reads_before, 1u);
  }
}

TEST_F(AsyncLocalStoreSettingsTest, SharedReadsCallNothingOnceTheAdapterIsGone) {
  std::shared_ptr<Gate> gate = HoldStoreThread();
  OnOwner([this] {
    for (int caller = 0; caller < 3; ++caller) Read(caller);
  });
  // The gate opens inside the owner's task that destroys the adapter, so whatever the store
  // thread's read posts to the owner runs after the adapter is gone. (Opened from another
  // thread, the read could finish and be answered before the owner took the task.)
  OnOwner([this, gate] {
    gate->Open();
    adapter_.reset();  // joins the store thread, which may still be reading
  });
  DrainOwner();
  EXPECT_TRUE(Answers().empty());
  // The three calls still led to one shared read, finished before the reset returned because the
  // reset joins the store thread.
  EXPECT_EQ(StoreReads(), 1u);
}


// --- File-system queries (FS group) ------------------------------------------------------------

class AsyncLocalStoreFsTest : public AsyncLocalStoreTest {
 protected:
  void SetUp() override {
    // The FS group is needed for both clones and the query cache. root_ is the parent of the three
    // seeded children.
    ASSERT_EQ(Start(kFsGroup), Status::SUCCESS);
    root_ = SeedChildren(3);
  }

  struct Answer {
    // True when the callback ran before RunLocalFSQuery returned, as it does for cached answers
    // and for point queries.
    bool inside_call = false;
    bool answered = false;
    Status status = Status::UNKNOWN_STATUS;
    size_t count = 0;
  };

  // Runs the query on the owner thread and waits for its answer.
  Answer Run(const torvy::ds::TorvyFSQuery& query) {
    // Shared with the callback, so these objects outlive the owner task even when the answer comes
    // later from the query thread.
    auto answer = std::make_shared<Answer>();
    auto done = std::make_shared<std::promise<void>>();
    OnOwner([&] {
      auto returned = std::make_shared<bool>(false);
      adapter_->RunLocalFSQuery(query, [answer, returned, done](Status status,
                                                                std::shared_ptr<ItemList> items) {
        answer->inside_call = !*returned;
        answer->answered = true;
        answer->status = status;
        // A null list counts as no items.
        answer->count = items != nullptr ? items->size() : 0;
        done->set_value();
      });
      *returned = true;
    });
    EXPECT_EQ(done->get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return *answer;
  }

  // A parent without a title asks for all the children, which is what sends the query to clone B.
  torvy::ds::TorvyFSQuery Listing() const {
    torvy::ds::TorvyFSQuery query;
    query.set_parent_stable_id(root_);
    return query;
  }

  // Adding a title turns the listing into a point query for one child, which clone A answers on
  // the owner thread.
  torvy::ds::TorvyFSQuery Child(const std::string& title) const {
    torvy::ds::TorvyFSQuery query = Listing();
    query.set_child_local_title(title);
    return query;
  }

  // Tells the clones apart by number: 1 is clone A and 2 is clone B. A query answered from the
  // cache adds to neither.
  size_t StoreCalls(int store_number) {
    size_t count = 0;
    for (const RecordingStore::Call& call : CallsOf("RunLocalFSQuery")) {
      if (call.store_number == store_number) ++count;
    }
    return count;
  }

  // Commits a transaction in which nothing was written, so any effect on the cache comes from the
  // commit itself. It returns after the commit has been answered, which is when the cache is
  // expected to be empty.
  void Commit() {
    std::promise<void> committed;
    OnOwner([&] {
      adapter_->BeginTransaction([&, store = adapter_.get()](Status status, int64_t id) {
        EXPECT_EQ(status, Status::SUCCESS);
        store->CommitTransaction(id, [&](Status commit_status) {
          EXPECT_EQ(commit_status, Status::SUCCESS);
          committed.set_value();
        });
      });
    });
    hang_guard::AwaitReady(committed.get_future(), "committed");
  }

  int64_t root_ = 0;
};

TEST_F(AsyncLocalStoreFsTest, PointQueriesAnswerInsideTheCallOnCloneA) {
  const Answer answer = Run(Child("file-1"));
  EXPECT_TRUE(answer.inside_call);
  EXPECT_EQ(answer.status, Status::SUCCESS);
  // One of the three seeded children has this title.
  EXPECT_EQ(answer.count, 1u);
  ASSERT_EQ(StoreCalls(1), 1u);
  // The query ran on the owner thread itself, which is how its answer could come inside the call.
  EXPECT_EQ(CallsOf("RunLocalFSQuery")[0].thread_id, owner_thread_);
  // Asked again: the cache answers; no store is asked.
  EXPECT_TRUE(Run(Child("file-1")).inside_call);
  EXPECT_EQ(CallsOf("RunLocalFSQuery").size(), 1u);
}

TEST_F(AsyncLocalStoreFsTest, ListingsRunOnCloneBAndFeedTheTitleIndex) {
  const Answer listing = Run(Listing());
  // A listing that the cache lacks goes to the query thread, so the call returns before the answer
  // comes.
  EXPECT_FALSE(listing.inside_call);
  ASSERT_TRUE(listing.answered);
  EXPECT_EQ(listing.count, 3u);
  ASSERT_EQ(StoreCalls(2), 1u);
  EXPECT_EQ(CallsOf("RunLocalFSQuery")[0].thread_id, ThreadsNamed("AsyncLocalStore Query")[0]);
  // Repeated, and a child of the listed folder: both from the cache.
  EXPECT_TRUE(Run(Listing()).inside_call);
  // "file-2" has not been asked for by title before. It is found because the listing also filled
  // the title index, and the number of store calls stays at 1.
  const Answer child = Run(Child("file-2"));
  EXPECT_TRUE(child.inside_call);
  EXPECT_EQ(child.count, 1u);
  EXPECT_EQ(CallsOf("RunLocalFSQuery").size(), 1u);
}

TEST_F(AsyncLocalStoreFsTest, CommitEmptiesTheCache) {
  Run(Child("file-1"));
  Commit();
  // Looks into the cache on the owner thread without running a query, since a query would fill it
  // again.
  EXPECT_FALSE(OnOwner([this] {
    return adapter_->fs_query_cache()->Get(Child("file-1")).outcome ==
           FSQueryCache::Outcome::kFound;
  }));
  Run(Child("file-1"));
  // One call from before the commit and one after it.
  EXPECT_EQ(StoreCalls(1), 2u);
}

TEST_F(AsyncLocalStoreFsTest, ListingInFlightAcrossACommitIsNotCached) {
  // Keeps back clone B's answer so that a commit can take place between the read and its delivery.
  SetReply(Reply::kLater);
  auto answered = std::make_shared<std::promise<void>>();
  OnOwner([&] {
    adapter_->RunLocalFSQuery(Listing(), [answered](Status, std::shared_ptr<ItemList>) {
      answered->set_value();
    });
  });
  // Wait until clone B has answered (the answer is kept back).
  hang_guard::AwaitTrue(
      [&] {
        DrainOwner();
        return log_->LaterCount() > 0;
      },
      "clone B's listing answer, kept back");
  // Must come before Commit: under kLater the answers to begin and commit would be kept back too,
  // and Commit would wait for them in vain.
  SetReply(Reply::kAtOnce);
  Commit();
  log_->ReleaseLater();  // the listing read before the commit arrives after it
  hang_guard::AwaitReady(answered->get_future(), "answered");
  Run(Listing());
  // The listing in flight and the new one. A count of 1 would mean that the outdated listing had
  // been cached.
  EXPECT_EQ(StoreCalls(2), 2u);  // not answered from a stale cache
}

// The writes that change items outside a transaction empty the cache when they answer,
// as a commit does: a cached answer read before them would be stale.
TEST_F(AsyncLocalStoreFsTest, WritesOutsideATransactionClearTheCacheWhenTheyAnswer) {
  using Write = std::function<void(AsyncLocalStore*, std::function<void()>)>;
  // The last two writes are given empty sets, so the cache has to be emptied by the answer as such
  // and not because some item was named.
  const std::pair<const char*, Write> writes[] = {
      {"Reset",
       [](AsyncLocalStore* s, std::function<void()> done) {
         s->Reset(ResetOptions(), [done](Status) { done(); });
       }},
      {"ResetTeamTorvys",
       [](AsyncLocalStore* s, std::function<void()> done) {
         s->ResetTeamTorvys({}, false, {}, [done](Status, OwnedItemList) { done(); });
       }},
      {"UpdateTeamTorvyProperties",
       [](AsyncLocalStore* s, std::function<void()> done) {
         s->UpdateTeamTorvyProperties({}, {}, [done](Status) { done(); });
       }},
  };
  Run(Child("file-1"));
  Run(Child("file-1"));  // from the cache
  // The first query went to clone A and the second to the cache, so the count starts at 1. Each of
  // the three writes then adds one, ending at 4.
  size_t expected_calls = 1;
  ASSERT_EQ(StoreCalls(1), expected_calls);
  for (const auto& [name, write_call] : writes) {
    SCOPED_TRACE(name);
    auto written = std::make_shared<std::promise<void>>();
    // A structured binding cannot be captured by a lambda in C++17, so it gets an ordinary
    // reference.
    const auto& write = write_call;
    OnOwner([&] { write(adapter_.get(), [written] { written->set_value(); }); });
    // The cache is emptied when the write answers, so the query below must not be made before
    // that. Only store calls are counted, so it does not matter which items Reset leaves behind.
    hang_guard::AwaitReady(written->get_future(), name);
    Run(Child("file-1"));  // asked of clone A again, not of the cache (which it refills)
    ++expected_calls;
    EXPECT_EQ(StoreCalls(1), expected_calls);
  }
}

}  // namespace
}  // namespace testing
}  // namespace vasko
