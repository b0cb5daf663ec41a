/*
 * Runs the calls of a wrapped LocalStore on a store thread of its own and brings their answers
 * back to the owner executor. Initialize must come first: it makes the threads and, in the FS
 * schema group, two clones, then starts each store where it will be used. Asynchronous calls are
 * posted with callbacks that the callback factory can silence, while synchronous ones run on the
 * caller's thread. Local FS queries can be answered from a cache or a clone; commits, resets and
 * team property updates clear that cache. Shutdown drains the threads and drops the stores.
 */
#include "filesync/store/client/common/async_local_store.h"

#include <utility>

#include "filesync/base/client/base/execution_context.h"
#include "filesync/base/client/base/executor_task.h"
#include "filesync/store/client/common/async_query_page.h"
#include "filesync/store/client/common/store_call_task.h"

namespace vasko {
namespace {

constexpr Status kNoStore = Status::SQLITE_API_ERROR;  // the store's not-open answer

// Calling an empty std::function throws, so an absent callback is replaced by one that ignores its
// arguments. Code further on can then call it without a check.
template <typename... Results>
std::function<void(Results...)> OrNothing(std::function<void(Results...)> callback) {
  if (callback) return callback;
  return [](Results...) {};
}

}  // namespace

constexpr char AsyncLocalStore::kStoreThreadName[];
constexpr char AsyncLocalStore::kQueryThreadName[];

// The adapter has to be owned by a shared_ptr: Initialize, Query, RunLocalFSQuery and the
// cache-clearing callbacks take weak_from_this(), which would be empty for an object made any
// other way.
std::shared_ptr<AsyncLocalStore> AsyncLocalStore::Create(
    std::shared_ptr<Executor> owner_executor, std::shared_ptr<LocalStore> wrapped_store,
    MetricsDelegate* metrics, ExecutionContextPool* pool, Tracer* tracer) {
  return std::make_shared<AsyncLocalStore>(PrivateKey{}, std::move(owner_executor),
                                           std::move(wrapped_store), metrics, pool, tracer);
}

// Starts nothing. The executors, the clones and the query cache appear only with Initialize, which
// is why the methods below check for null before using them.
AsyncLocalStore::AsyncLocalStore(PrivateKey, std::shared_ptr<Executor> owner_executor,
                                 std::shared_ptr<LocalStore> wrapped_store,
                                 MetricsDelegate* metrics, ExecutionContextPool* pool,
                                 Tracer* tracer)
    : owner_executor_(std::move(owner_executor)),
      wrapped_store_(std::move(wrapped_store)),
      metrics_(metrics),
      pool_(pool),
      tracer_(tracer),
      callback_factory_(std::make_shared<SafeCallbackFactory>()) {}

AsyncLocalStore::~AsyncLocalStore() {
  // Silence every delivery at once (from whatever thread destroys the adapter), then let
  // the owner thread, where deliveries run, destroy the registered callbacks. If the owner
  // executor has stopped, the task is dropped and the factory goes with it here.
  callback_factory_->Disable();
  // The task below shares ownership of the factory, so the factory outlives the adapter until the
  // owner thread has shut it down.
  std::shared_ptr<SafeCallbackFactory> factory = std::move(callback_factory_);
  PostToExecutor(owner_executor_.get(), VASKO_TRACE_SITE("~AsyncLocalStore"),
                 [factory] { factory->Shutdown(); });
  // Only the adapter's own references to the clones go here. Tasks still queued were given a
  // reference to their store when posted, so they can finish while the executors below are being
  // joined.
  clone_b_.reset();
  clone_a_.reset();
  query_executor_.reset();  // stops and joins; queued tasks still run
  store_executor_.reset();
}

// --- Lifecycle --------------------------------------------------------------------------

void AsyncLocalStore::Initialize(const options::InitializeOptions& options,
                                 const std::set<int32_t>& initialization_set,
                                 PlatformDelegate* platform, int64_t minimum_local_counter,
                                 StatusCallback callback) {
  // If the argument were options_ itself, Clear would empty it before MergeFrom could read it, and
  // the settings would be lost.
  if (&options != &options_) {
    options_.Clear();
    options_.MergeFrom(options);
  }
  // GetInitializationSet hands out a reference to this very member, so a caller can pass it
  // straight back in.
  if (&initialization_set != &initialization_set_) initialization_set_ = initialization_set;
  // A repeated Initialize begins with a new cache, so answers kept from the earlier start are not
  // served again.
  fs_query_cache_ = std::make_unique<FSQueryCache>(platform, metrics_);
  callback = OrNothing(std::move(callback));
  // Start-up can take long, and a strong reference held by the pooled task would keep the adapter
  // alive until it ended.
  std::weak_ptr<AsyncLocalStore> weak_self = weak_from_this();
  // Start-up waits for each store in turn, and the stores' replies are delivered through the owner
  // executor. Waiting on the owner thread would block the very thread that has to deliver them, so
  // the waiting is done on a pool context.
  pool_->Run([weak_self, platform, minimum_local_counter, callback](ExecutionContext* context) {
    const Status result = RunStartUp(weak_self, context, platform, minimum_local_counter);
    if (context->interrupted()) {
      // The pool is being cleared: the context is destroyed, not recycled, and would drop
      // a finishing callback; the caller still hears that the start-up was cut short.
      callback(result);
      return;
    }
    // On a normal end the answer is left with the context as its finishing callback and is not
    // called from inside this body.
    context->SetOnFinished([callback, result] { callback(result); });
  });
}

// Takes a weak pointer instead of running as a member on a live adapter, so the adapter may be
// destroyed between steps; the next lock then fails and the result is INTERRUPTED. Steps run
// strictly one after the other and the first status other than SUCCESS ends the start-up. If the
// wrapped store fails, for example, neither clone is initialized.
Status AsyncLocalStore::RunStartUp(const std::weak_ptr<AsyncLocalStore>& weak_self,
                                   ExecutionContext* context, PlatformDelegate* platform,
                                   int64_t minimum_local_counter) {
  {
    // The inner scope drops this reference before the first wait begins.
    std::shared_ptr<AsyncLocalStore> self = weak_self.lock();
    if (self == nullptr) return Status::INTERRUPTED;
    self->MakeClonesAndExecutors();
  }
  // Wrapped store on the store executor, clone A on the owner executor, clone B on the
  // query executor; a missing clone is skipped. The adapter is held only while a step is
  // being started, never across a wait.
  enum Step { kWrapped, kCloneA, kCloneB };
  for (Step step : {kWrapped, kCloneA, kCloneB}) {
    // Await returns the status given to done, so each path through this lambda has to see that
    // done gets called. A path that forgot it would leave the start-up waiting.
    const Status status = Await(context, [&](std::function<void(Status)> done) {
      std::shared_ptr<AsyncLocalStore> self = weak_self.lock();
      if (self == nullptr) {
        done(Status::INTERRUPTED);
        return;
      }
      std::shared_ptr<LocalStore> store;
      Executor* executor = nullptr;
      switch (step) {
        case kWrapped:
          store = self->wrapped_store_;
          executor = self->store_executor_->GetSharedExecutor().get();
          break;
        // Started on the owner thread because RunLocalFSQuery later calls this clone directly
        // there for point queries.
        case kCloneA:
          store = self->clone_a_;
          executor = self->owner_executor_.get();
          break;
        // Started on the query thread, where RunLocalFSQuery posts the queries that are not point
        // queries. The executor exists only in the FS group, hence the check before it is used.
        case kCloneB:
          store = self->clone_b_;
          if (self->query_executor_) executor = self->query_executor_->GetSharedExecutor().get();
          break;
      }
      // Outside the FS group both clones are null, so steps two and three come through here and
      // report SUCCESS with nothing posted.
      if (store == nullptr || executor == nullptr) {
        done(Status::SUCCESS);
        return;
      }
      self->InitializeAsync(store, executor, platform, minimum_local_counter, std::move(done));
    });
    if (status != Status::SUCCESS) return status;
  }
  return Status::SUCCESS;
}

// Runs on the pool context, before any store is initialized. A later Initialize comes through here
// again, so it replaces clones and executors that may still exist from the previous start.
void AsyncLocalStore::MakeClonesAndExecutors() {
  std::shared_ptr<LocalStore> wrapped = wrapped_store_;
  if (options_.schema_group() == options::SchemaGroup::FS && wrapped != nullptr) {
    clone_a_ = wrapped->Clone();
    // The clones pass property updates on to the adapter, whose UpdateTeamTorvyProperties brings
    // them to the wrapped store. The target is weak because the adapter owns the clones; a strong
    // one would form a cycle and neither would be freed.
    if (clone_a_) clone_a_->SetPropertyUpdateTarget(weak_from_this());
    clone_b_ = wrapped->Clone();
    if (clone_b_) clone_b_->SetPropertyUpdateTarget(weak_from_this());
    query_executor_.reset();  // the previous one is stopped and joined first
    query_executor_ = MakeThreadExecutor(kQueryThreadName, tracer_);
  }
  // GetAccountSettings hands settings_reads_ a plain pointer to the store executor, so its state
  // is cleared before that executor is destroyed.
  settings_reads_.Reset();
  // Reset first, then assigned: a plain assignment would start the new thread while the old one
  // was still running, and for a moment both could work on the store.
  store_executor_.reset();
  store_executor_ = MakeThreadExecutor(kStoreThreadName, tracer_);
}

void AsyncLocalStore::InitializeAsync(const std::shared_ptr<LocalStore>& store,
                                      Executor* executor, PlatformDelegate* platform,
                                      int64_t minimum_local_counter,
                                      std::function<void(Status)> done) {
  const TraceSite& site = VASKO_TRACE_SITE("InitializeAsync");
  uint64_t id = 0;
  // Two layers. The inner one lets done run once at most and ties it to the callback factory; the
  // outer one moves the reply to the owner executor, whichever thread the store answers on.
  StatusCallback reply = BindToClientExecutor<Status>(
      site, owner_executor_,
      callback_factory_->MakeSafeCallback<Status>(site, std::move(done),
                                                  SafeCallbackFactory::kOnce, &id));
  // The options and the set are copied into the task because it runs later, on another thread,
  // when the members may already have been changed by a new Initialize.
  PostToExecutor(executor, site,
                 [store, options = options_, initialization_set = initialization_set_,
                  platform, minimum_local_counter, reply] {
                   store->Initialize(options, initialization_set, platform,
                                     minimum_local_counter, reply);
                 });
}

const std::set<int32_t>& AsyncLocalStore::GetInitializationSet() const {
  return initialization_set_;
}

// Ignored on purpose of the design shown here: the adapter is itself the target its clones report
// to, and it sends updates to its wrapped store directly.
void AsyncLocalStore::SetPropertyUpdateTarget(std::weak_ptr<LocalStore> /*target*/) {}

// Must run on the thread that constructed the adapter. The order is store thread, query thread,
// then clone A. The callback factory stays enabled, so answers to calls drained here can still be
// delivered afterwards; it is the destructor that silences them.
void AsyncLocalStore::Shutdown() {
  const TraceSite& site = VASKO_TRACE_SITE("Shutdown");
  thread_checker_.AssertCalledOnConstructionThread(site);
  if (store_executor_) {
    if (std::shared_ptr<LocalStore> store = wrapped_store_) {
      // Queued behind the calls already posted, so those still find the store open. On a second
      // Shutdown wrapped_store_ is null and no further task is queued.
      store_executor_->PostTask(site, MakeStoreShutdownTask(store));
    }
    store_executor_->Shutdown();  // runs everything queued, the store's Shutdown last
  }
  settings_reads_.Reset();
  // Written atomically because synchronous methods read this pointer from other threads through
  // WrappedStore(). A call that has already loaded it keeps its own reference and can finish. The
  // executors stay in place, so it is this null that makes PostStoreCall turn later calls away.
  std::atomic_store(&wrapped_store_, std::shared_ptr<LocalStore>());
  if (query_executor_) {
    if (std::shared_ptr<LocalStore> clone = clone_b_) {
      // Clone B is shut down on the query thread, the one it was initialized and queried on.
      query_executor_->PostTask(site, MakeStoreShutdownTask(clone));
    }
    query_executor_->Shutdown();
  }
  clone_b_.reset();
  if (clone_a_) {
    // Clone A was used on the owner thread, so it is shut down here directly, with no task to
    // post.
    clone_a_->Shutdown();
    clone_a_.reset();
  }
}

// A null clone means that cloning is not offered. MakeClonesAndExecutors accepts that answer from
// its wrapped store, so an adapter wrapped in another adapter would simply run without clones.
std::shared_ptr<LocalStore> AsyncLocalStore::Clone() { return nullptr; }

// --- Routes -------------------------------------------------------------------------------

template <typename... Results, typename Call>
void AsyncLocalStore::PostStoreCall(const TraceSite& site, ThreadExecutor* executor,
                                    std::shared_ptr<LocalStore> target,
                                    std::function<void(Results...)> callback, Call call) {
  // A call turned away here gets no answer: its callback is dropped without being run, so the
  // caller must not wait for one.
  if (executor == nullptr || target == nullptr) return;  // before Initialize, after Shutdown
  uint64_t id = 0;
  std::function<void(Results...)> safe = callback_factory_->MakeSafeCallback<Results...>(
      site, OrNothing(std::move(callback)), SafeCallbackFactory::kOnce, &id);
  // The call runs on the given executor against the given store, and its results travel back
  // through owner_executor_ to the safe callback. The task takes its own reference to the store,
  // so clearing wrapped_store_ does not pull the store from under it.
  PostToExecutor(executor->GetSharedExecutor().get(), site,
                 MakeStoreCallTask<Results...>(std::move(target), std::move(call), site,
                                               owner_executor_, std::move(safe)));
}

// The route to the wrapped store on the store thread. It reads wrapped_store_ without an atomic
// load, so it belongs on the owner thread, where Shutdown writes that pointer; other threads go
// through WrappedStore().
template <typename... Results, typename Call>
void AsyncLocalStore::PostToStore(const TraceSite& site, std::function<void(Results...)> callback,
                                  Call call) {
  PostStoreCall<Results...>(site, store_executor_.get(), wrapped_store_, std::move(callback),
                            std::move(call));
}

// The cache exists only from Initialize on, and clearing before that has to be harmless.
void AsyncLocalStore::ClearCache() {
  if (fs_query_cache_) fs_query_cache_->Clear();
}

// Wraps a callback so that the cache is emptied just before the caller hears the answer. A query
// made from inside the callback therefore cannot be given an answer from before the change. If the
// adapter is gone, there is no cache to clear but the callback still runs.
template <typename... Results>
std::function<void(Status, Results...)> AsyncLocalStore::ClearingCacheFirst(
    std::function<void(Status, Results...)> callback) {
  callback = OrNothing(std::move(callback));
  std::weak_ptr<AsyncLocalStore> weak_self = weak_from_this();
  return [weak_self, callback](Status status, Results... results) {
    if (std::shared_ptr<AsyncLocalStore> self = weak_self.lock()) self->ClearCache();
    callback(status, std::forward<Results>(results)...);
  };
}

// The empty angle brackets matter: they select the template above. Without them overload
// resolution would prefer this plain function, which would then call itself without end.
StatusCallback AsyncLocalStore::ClearingCacheFirst(StatusCallback callback) {
  return ClearingCacheFirst<>(std::move(callback));
}

// The atomic load pairs with the atomic store in Shutdown. The returned reference keeps the store
// alive for as long as the caller holds it.
std::shared_ptr<LocalStore> AsyncLocalStore::WrappedStore() const {
  return std::atomic_load(&wrapped_store_);
}

// --- Asynchronous operations ---------------------------------------------------------------

void AsyncLocalStore::GetAccountSettings(
    std::function<void(Status, const torvy::ds::UserPrefList&)> callback) {
  // The common route, except that a call queued right behind another one, with nothing
  // posted to the store executor between them, is answered by that one's read.
  // The reads so answered share one registration with the callback factory.
  const TraceSite& site = VASKO_TRACE_SITE("GetAccountSettings");
  if (!store_executor_ || wrapped_store_ == nullptr) return;  // before Initialize, after Shutdown
  // With Get, Set, Get called in a row, the posted SetAccountSettings separates the two reads, so
  // the second one is not answered by the first and sees the new settings.
  settings_reads_.Add(site, callback_factory_.get(), store_executor_.get(), wrapped_store_,
                      owner_executor_, OrNothing(std::move(callback)));
}

void AsyncLocalStore::SetAccountSettings(const torvy::ds::UserPrefList& settings,
                                         StatusCallback callback) {
  // The settings are captured by value because the task runs after this method has returned, when
  // the caller's reference may no longer be valid. The other calls below that take a reference
  // copy it for the same reason.
  PostToStore(VASKO_TRACE_SITE("SetAccountSettings"), std::move(callback),
              [settings](LocalStore& store, auto reply) {
                store.SetAccountSettings(settings, std::move(reply));
              });
}

void AsyncLocalStore::GetAccount(std::function<void(Status, const torvy::ds::Account&)> callback) {
  PostToStore(VASKO_TRACE_SITE("GetAccount"), std::move(callback),
              [](LocalStore& store, auto reply) { store.GetAccount(std::move(reply)); });
}

void AsyncLocalStore::SetAccount(const torvy::ds::Account& account, StatusCallback callback) {
  PostToStore(VASKO_TRACE_SITE("SetAccount"), std::move(callback),
              [account](LocalStore& store, auto reply) {
                store.SetAccount(account, std::move(reply));
              });
}

void AsyncLocalStore::GetAppList(
    std::function<void(Status, const torvy::ds::AppSettingsResponse&)> callback) {
  PostToStore(VASKO_TRACE_SITE("GetAppList"), std::move(callback),
              [](LocalStore& store, auto reply) { store.GetAppList(std::move(reply)); });
}

void AsyncLocalStore::SetAppList(const torvy::ds::AppSettingsResponse& app_list,
                                 StatusCallback callback) {
  PostToStore(VASKO_TRACE_SITE("SetAppList"), std::move(callback),
              [app_list](LocalStore& store, auto reply) {
                store.SetAppList(app_list, std::move(reply));
              });
}

void AsyncLocalStore::BeginTransaction(std::function<void(Status, int64_t)> callback) {
  PostToStore(VASKO_TRACE_SITE("BeginTransaction"), std::move(callback),
              [](LocalStore& store, auto reply) { store.BeginTransaction(std::move(reply)); });
}

void AsyncLocalStore::CommitTransaction(int64_t transaction_id, StatusCallback callback) {
  // Cleared before the commit is posted and again right before the caller hears of it,
  // so no answer read before the commit survives it.
  ClearCache();
  PostToStore(VASKO_TRACE_SITE("CommitTransaction"), ClearingCacheFirst(std::move(callback)),
              [transaction_id](LocalStore& store, auto reply) {
                store.CommitTransaction(transaction_id, std::move(reply));
              });
}

// Leaves the query cache alone, unlike a commit: a rollback undoes the transaction's writes, so
// answers cached earlier have not become outdated.
void AsyncLocalStore::RollbackTransaction(int64_t transaction_id, StatusCallback callback) {
  PostToStore(VASKO_TRACE_SITE("RollbackTransaction"), std::move(callback),
              [transaction_id](LocalStore& store, auto reply) {
                store.RollbackTransaction(transaction_id, std::move(reply));
              });
}

void AsyncLocalStore::Query(int32_t page_size, torvy::ds::ItemQueryRequest* request,
                            QueryPageCallback callback) {
  const TraceSite& site = VASKO_TRACE_SITE("Query");
  // One reference is taken here, checked, and later moved into the task, so the check and the call
  // concern the same store.
  std::shared_ptr<LocalStore> target = wrapped_store_;
  if (!store_executor_ || target == nullptr) return;
  uint64_t id = 0;
  // The caller's callback is wrapped separately from the page handler, because it is answered in a
  // second stage, after the store's page has been turned into an asynchronous one.
  QueryPageCallback safe = callback_factory_->MakeSafeCallback<std::shared_ptr<InternalQueryPage>>(
      site, OrNothing(std::move(callback)), SafeCallbackFactory::kOnce, &id);
  // The page handler: on the owner thread, wraps the store's page for the caller unless
  // the adapter has gone meanwhile.
  std::weak_ptr<AsyncLocalStore> weak_self = weak_from_this();
  // The handler carries its own references to both executors, so it needs nothing from the
  // adapter's members when it runs. The store executor goes along because the wrapped page is
  // handed over together with it.
  std::shared_ptr<Executor> owner = owner_executor_;
  std::shared_ptr<Executor> store_executor = store_executor_->GetSharedExecutor();
  QueryPageCallback on_wrapped_page = [weak_self, owner, store_executor,
                                       safe](std::shared_ptr<InternalQueryPage> page) {
    // Only a check that the adapter still exists; when it does not, the page is dropped and the
    // caller is not called.
    if (weak_self.lock() == nullptr) return;
    OnWrappedQueryPage(owner, store_executor, safe, std::move(page));
  };
  // A null request becomes a default one, so the store is always given a valid pointer.
  torvy::ds::ItemQueryRequest copy;
  if (request != nullptr) copy = *request;
  store_executor_->PostTask(
      site, MakeStoreCallTask<std::shared_ptr<InternalQueryPage>>(
                std::move(target),
                [page_size, copy](LocalStore& store, auto reply) {
                  // Query takes a pointer it can write through, while the captured copy is const
                  // inside the lambda. The local copy can be changed without affecting the
                  // caller's request.
                  torvy::ds::ItemQueryRequest fresh = copy;
                  store.Query(page_size, &fresh, std::move(reply));
                },
                site, owner_executor_, std::move(on_wrapped_page)));
}

// Needs no adapter, only the executors, the callback and the page. The result of Create is not
// used here; the asynchronous page reaches the caller through the callback.
void AsyncLocalStore::OnWrappedQueryPage(std::shared_ptr<Executor> owner_executor,
                                         std::shared_ptr<Executor> store_executor,
                                         QueryPageCallback callback,
                                         std::shared_ptr<InternalQueryPage> page) {
  AsyncQueryPage::Create(std::move(owner_executor), std::move(store_executor), std::move(page),
                         std::move(callback));
}

void AsyncLocalStore::QueryByIds(const torvy::ds::FindByIdsRequest& request,
                                 QueryResponseCallback callback) {
  PostToStore(VASKO_TRACE_SITE("QueryByIds"), std::move(callback),
              [request](LocalStore& store, auto reply) {
                store.QueryByIds(request, std::move(reply));
              });
}

void AsyncLocalStore::GetChildren(int64_t parent_stable_id,
                                  std::function<void(Status, ItemList)> callback) {
  PostToStore(VASKO_TRACE_SITE("GetChildren"), std::move(callback),
              [parent_stable_id](LocalStore& store, auto reply) {
                store.GetChildren(parent_stable_id, std::move(reply));
              });
}

void AsyncLocalStore::ListTeamTorvys(const torvy::ds::TeamTorvyQueryRequest& request,
                                     QueryResponseCallback callback) {
  PostToStore(VASKO_TRACE_SITE("ListTeamTorvys"), std::move(callback),
              [request](LocalStore& store, auto reply) {
                store.ListTeamTorvys(request, std::move(reply));
              });
}

void AsyncLocalStore::ListTeamTorvyIdsByMostRecentlyUsed(
    int32_t maximum_count,
    std::function<void(Status, std::vector<TeamTorvyRecencyEntry>)> callback) {
  PostToStore(VASKO_TRACE_SITE("ListTeamTorvyIdsByMostRecentlyUsed"), std::move(callback),
              [maximum_count](LocalStore& store, auto reply) {
                store.ListTeamTorvyIdsByMostRecentlyUsed(maximum_count, std::move(reply));
              });
}

void AsyncLocalStore::GetTeamTorvyCacheState(std::function<void(Status, int32_t)> callback) {
  PostToStore(VASKO_TRACE_SITE("GetTeamTorvyCacheState"), std::move(callback),
              [](LocalStore& store, auto reply) { store.GetTeamTorvyCacheState(std::move(reply)); });
}

void AsyncLocalStore::ResetTeamTorvys(const std::unordered_set<int64_t>& team_torvy_stable_ids,
                                      bool collect_deleted,
                                      const std::unordered_set<int64_t>& preserved_stable_ids,
                                      std::function<void(Status, OwnedItemList)> callback) {
  // Changes items outside a transaction: the cache is cleared when it answers.
  PostToStore(VASKO_TRACE_SITE("ResetTeamTorvys"), ClearingCacheFirst(std::move(callback)),
              [team_torvy_stable_ids, collect_deleted, preserved_stable_ids](LocalStore& store,
                                                                              auto reply) {
                store.ResetTeamTorvys(team_torvy_stable_ids, collect_deleted,
                                      preserved_stable_ids, std::move(reply));
              });
}

void AsyncLocalStore::UpdateTeamTorvyProperties(
    const std::unordered_set<int64_t>& team_torvy_stable_ids,
    const std::vector<torvy::ds::LocalOnlyProperty>& properties, StatusCallback callback) {
  // May arrive on the query thread (a clone forwarding its own call): the rest runs on
  // the owner thread, and only while the adapter exists.
  std::weak_ptr<AsyncLocalStore> weak_self = weak_from_this();
  PostToExecutor(
      owner_executor_.get(), VASKO_TRACE_SITE("UpdateTeamTorvyProperties"),
      [weak_self, team_torvy_stable_ids, properties, callback] {
        // Once the adapter is gone the update is dropped together with its callback. Otherwise
        // this strong reference keeps it alive until the store call is posted.
        std::shared_ptr<AsyncLocalStore> self = weak_self.lock();
        if (self == nullptr) return;
        self->PostToStore(VASKO_TRACE_SITE("operator()"),
                          self->ClearingCacheFirst(callback),
                          [team_torvy_stable_ids, properties](LocalStore& store, auto reply) {
                            store.UpdateTeamTorvyProperties(team_torvy_stable_ids, properties,
                                                            std::move(reply));
                          });
      });
}

void AsyncLocalStore::SetLargestChangeId(int64_t change_id, StatusCallback callback) {
  PostToStore(VASKO_TRACE_SITE("SetLargestChangeId"), std::move(callback),
              [change_id](LocalStore& store, auto reply) {
                store.SetLargestChangeId(change_id, std::move(reply));
              });
}

// Goes through the same executor as SetLargestChangeId, so a read asked for after a write is
// queued behind it.
void AsyncLocalStore::GetLargestChangeId(std::function<void(Status, int64_t)> callback) {
  PostToStore(VASKO_TRACE_SITE("GetLargestChangeId"), std::move(callback),
              [](LocalStore& store, auto reply) { store.GetLargestChangeId(std::move(reply)); });
}

void AsyncLocalStore::IncrementLocalCounter(int64_t delta,
                                            std::function<void(Status, int64_t)> callback) {
  PostToStore(VASKO_TRACE_SITE("IncrementLocalCounter"), std::move(callback),
              [delta](LocalStore& store, auto reply) {
                store.IncrementLocalCounter(delta, std::move(reply));
              });
}

void AsyncLocalStore::Reset(const ResetOptions& options, StatusCallback callback) {
  // Changes items outside a transaction: the cache is cleared when it answers.
  PostToStore(VASKO_TRACE_SITE("Reset"), ClearingCacheFirst(std::move(callback)),
              [options](LocalStore& store, auto reply) {
                const ResetOptions fresh = options;
                store.Reset(fresh, std::move(reply));
              });
}

void AsyncLocalStore::ResetFence(StatusCallback callback) {
  PostToStore(VASKO_TRACE_SITE("ResetFence"), std::move(callback),
              [](LocalStore& store, auto reply) { store.ResetFence(std::move(reply)); });
}

void AsyncLocalStore::CreateIndexes(StatusCallback callback) {
  PostToStore(VASKO_TRACE_SITE("CreateIndexes"), std::move(callback),
              [](LocalStore& store, auto reply) { store.CreateIndexes(std::move(reply)); });
}

void AsyncLocalStore::DropIndexes(StatusCallback callback) {
  PostToStore(VASKO_TRACE_SITE("DropIndexes"), std::move(callback),
              [](LocalStore& store, auto reply) { store.DropIndexes(std::move(reply)); });
}

void AsyncLocalStore::StoreQuery(const torvy::ds::ItemQueryRequest& request, bool complete,
                                 int32_t size, StatusCallback callback) {
  PostToStore(VASKO_TRACE_SITE("StoreQuery"), std::move(callback),
              [request, complete, size](LocalStore& store, auto reply) {
                store.StoreQuery(request, complete, size, std::move(reply));
              });
}

void AsyncLocalStore::SetRootId(const std::string& root_id, StatusCallback callback) {
  PostToStore(VASKO_TRACE_SITE("SetRootId"), std::move(callback),
              [root_id](LocalStore& store, auto reply) {
                store.SetRootId(root_id, std::move(reply));
              });
}

void AsyncLocalStore::PersistPrefetchedCloudIds(std::vector<std::string> ids,
                                                StatusCallback callback) {
  // The list is moved into the task and from there into the store. The lambda is mutable so that
  // it can give its capture away, which also means that it can be run only once with the list
  // intact. The calls below that take their argument by value work the same way.
  PostToStore(VASKO_TRACE_SITE("PersistPrefetchedCloudIds"), std::move(callback),
              [ids = std::move(ids)](LocalStore& store, auto reply) mutable {
                store.PersistPrefetchedCloudIds(std::move(ids), std::move(reply));
              });
}

void AsyncLocalStore::PersistStableIdToItemIdMappings(StableIdToItemIdMap mappings,
                                                      StatusCallback callback) {
  PostToStore(VASKO_TRACE_SITE("PersistStableIdToItemIdMappings"), std::move(callback),
              [mappings = std::move(mappings)](LocalStore& store, auto reply) mutable {
                store.PersistStableIdToItemIdMappings(std::move(mappings), std::move(reply));
              });
}

void AsyncLocalStore::MergeStableIdsIntoCloudChanges(
    CloudChangeBatch batch, std::function<void(Status, CloudChangeBatch)> callback) {
  // The batch is given away to the store, and the caller gets a batch back only through the
  // callback, so it must go on with that one.
  PostToStore(VASKO_TRACE_SITE("MergeStableIdsIntoCloudChanges"), std::move(callback),
              [batch = std::move(batch)](LocalStore& store, auto reply) mutable {
                store.MergeStableIdsIntoCloudChanges(std::move(batch), std::move(reply));
              });
}

void AsyncLocalStore::MergeStableIds(std::vector<std::string> item_ids,
                                     std::function<void(Status, StableIdList)> callback) {
  PostToStore(VASKO_TRACE_SITE("MergeStableIds"), std::move(callback),
              [item_ids = std::move(item_ids)](LocalStore& store, auto reply) mutable {
                store.MergeStableIds(std::move(item_ids), std::move(reply));
              });
}

void AsyncLocalStore::SetCacheType(CachedCorpusType cache_type, StatusCallback callback) {
  PostToStore(VASKO_TRACE_SITE("SetCacheType"), std::move(callback),
              [cache_type](LocalStore& store, auto reply) {
                store.SetCacheType(cache_type, std::move(reply));
              });
}

void AsyncLocalStore::LoadOperationQueue(
    std::function<void(Status, std::vector<Operation>)> callback) {
  PostToStore(VASKO_TRACE_SITE("LoadOperationQueue"), std::move(callback),
              [](LocalStore& store, auto reply) { store.LoadOperationQueue(std::move(reply)); });
}

void AsyncLocalStore::GetRootStableId(std::function<void(Status, int64_t)> callback) {
  PostToStore(VASKO_TRACE_SITE("GetRootStableId"), std::move(callback),
              [](LocalStore& store, auto reply) { store.GetRootStableId(std::move(reply)); });
}

void AsyncLocalStore::GetRootId(std::function<void(Status, const std::string&)> callback) {
  PostToStore(VASKO_TRACE_SITE("GetRootId"), std::move(callback),
              [](LocalStore& store, auto reply) { store.GetRootId(std::move(reply)); });
}

void AsyncLocalStore::TakePrefetchedCloudIds(
    uint32_t count, std::function<void(Status, std::vector<std::string>)> callback) {
  PostToStore(VASKO_TRACE_SITE("TakePrefetchedCloudIds"), std::move(callback),
              [count](LocalStore& store, auto reply) {
                store.TakePrefetchedCloudIds(count, std::move(reply));
              });
}

void AsyncLocalStore::GetMissingPinnedItemIds(
    std::function<void(Status, std::set<std::string>)> callback) {
  PostToStore(VASKO_TRACE_SITE("GetMissingPinnedItemIds"), std::move(callback),
              [](LocalStore& store, auto reply) { store.GetMissingPinnedItemIds(std::move(reply)); });
}

void AsyncLocalStore::TakePermanentlyDeletedItems(
    std::function<void(Status, OwnedItemList)> callback) {
  PostToStore(VASKO_TRACE_SITE("TakePermanentlyDeletedItems"), std::move(callback),
              [](LocalStore& store, auto reply) {
                store.TakePermanentlyDeletedItems(std::move(reply));
              });
}

void AsyncLocalStore::MarkStableIdAsLocal(int64_t stable_id, bool is_local,
                                          StatusCallback callback) {
  PostToStore(VASKO_TRACE_SITE("MarkStableIdAsLocal"), std::move(callback),
              [stable_id, is_local](LocalStore& store, auto reply) {
                store.MarkStableIdAsLocal(stable_id, is_local, std::move(reply));
              });
}

void AsyncLocalStore::GetCorpusLocalProperty(
    const std::string& key,
    std::function<void(Status, const torvy::ds::LocalOnlyProperty&)> callback) {
  PostToStore(VASKO_TRACE_SITE("GetCorpusLocalProperty"), std::move(callback),
              [key](LocalStore& store, auto reply) {
                store.GetCorpusLocalProperty(key, std::move(reply));
              });
}

void AsyncLocalStore::PersistCorpusLocalProperty(const torvy::ds::LocalOnlyProperty& property,
                                                 StatusCallback callback) {
  PostToStore(VASKO_TRACE_SITE("PersistCorpusLocalProperty"), std::move(callback),
              [property](LocalStore& store, auto reply) {
                store.PersistCorpusLocalProperty(property, std::move(reply));
              });
}

void AsyncLocalStore::RunLocalFSQuery(
    const torvy::ds::TorvyFSQuery& query,
    std::function<void(Status, std::shared_ptr<ItemList>)> callback) {
  const TraceSite& site = VASKO_TRACE_SITE("RunLocalFSQuery");
  // Generic in the type of the reply, so that one lambda serves both the common route and the
  // query thread.
  auto run_query = [query](LocalStore& store, auto reply) {
    store.RunLocalFSQuery(query, std::move(reply));
  };
  if (clone_a_ == nullptr || fs_query_cache_ == nullptr) {
    // Outside the FS group (or after Shutdown) there is no clone: the common route.
    PostToStore(site, std::move(callback), run_query);
    return;
  }
  callback = OrNothing(std::move(callback));
  // Looked up before any store is involved. A hit or a remembered unavailability is answered
  // before this method returns, so the caller has to be prepared for its callback to run inside
  // the call.
  const FSQueryCache::Answer answer = fs_query_cache_->Get(query);
  if (answer.outcome == FSQueryCache::Outcome::kFound) {
    callback(Status::SUCCESS, answer.items);
    return;
  }
  if (answer.outcome == FSQueryCache::Outcome::kUnavailable) {
    // The list is null here, so a callback must look at the status before it uses the items.
    callback(Status::UNAVAILABLE_RESOURCE, nullptr);
    return;
  }
  // The filler answers the caller first, then keeps the answer, unless the cache was
  // cleared (a commit) since the question was asked.
  std::weak_ptr<AsyncLocalStore> weak_self = weak_from_this();
  // Read before the query starts. If it is 4 now and a commit clears the cache while the query is
  // running, the filler still passes 4, and the late answer is not kept.
  const uint64_t generation = fs_query_cache_->generation();
  std::function<void(Status, std::shared_ptr<ItemList>)> filler =
      [weak_self, callback, query, generation](Status status, std::shared_ptr<ItemList> items) {
        callback(status, items);
        // Locked only after the callback has run, since the callback may itself have released the
        // last reference to the adapter.
        std::shared_ptr<AsyncLocalStore> self = weak_self.lock();
        if (self != nullptr && self->fs_query_cache_ != nullptr) {
          self->fs_query_cache_->Store(query, status, std::move(items), generation);
        }
      };
  // A point query is answered by clone A without changing threads, so it does not wait behind work
  // queued on the store or query executor.
  if (FSQueryCache::IsPointQuery(query)) {
    clone_a_->RunLocalFSQuery(query, std::move(filler));  // answers on this thread
    return;
  }
  // Other queries go to clone B on the query thread and so do not queue behind writes on the store
  // executor. PostStoreCall brings the filler back to the owner thread, which keeps the cache from
  // being touched on the query thread.
  PostStoreCall(site, query_executor_.get(), clone_b_, std::move(filler), run_query);
}

void AsyncLocalStore::ScheduleWork(const char* /*work_name*/, const TraceSite& location,
                                   std::function<void()> work) {
  thread_checker_.AssertCalledOnConstructionThread(VASKO_TRACE_SITE("ScheduleWork"));
  // Work is queued among the store calls on the store thread. An empty function is refused here,
  // as running it there would throw.
  if (!store_executor_ || !work) return;
  // Traced under the caller's location, whereas the thread check above reports this method.
  store_executor_->PostTask(location, std::move(work));
}

void AsyncLocalStore::GetLocalCorpusSize(std::function<void(Status, int64_t)> callback) {
  // Answered by the wrapped store even in the FS group; among the asynchronous reads here only
  // RunLocalFSQuery turns to the clones.
  PostToStore(VASKO_TRACE_SITE("GetLocalCorpusSize"), std::move(callback),
              [](LocalStore& store, auto reply) { store.GetLocalCorpusSize(std::move(reply)); });
}

void AsyncLocalStore::GetItemIds(StableIdList stable_ids,
                                 std::function<void(Status, StableIdToItemIdMap)> callback) {
  PostToStore(VASKO_TRACE_SITE("GetItemIds"), std::move(callback),
              [stable_ids = std::move(stable_ids)](LocalStore& store, auto reply) mutable {
                store.GetItemIds(std::move(stable_ids), std::move(reply));
              });
}

void AsyncLocalStore::GetItemsByLocalPropertyKey(
    const std::string& key, std::function<void(Status, OwnedItemList)> callback) {
  PostToStore(VASKO_TRACE_SITE("GetItemsByLocalPropertyKey"), std::move(callback),
              [key](LocalStore& store, auto reply) {
                store.GetItemsByLocalPropertyKey(key, std::move(reply));
              });
}

// --- Synchronous operations ------------------------------------------------------------------
// Each checks that it is off the owner thread (logged only) and calls the wrapped store
// on the calling thread; without a wrapped store it answers the store's not-open status.

#define VASKO_SYNC_STORE_CALL(name, call)                                              \
  thread_checker_.AssertNotCalledOnConstructionThread(VASKO_TRACE_SITE(name));        \
  std::shared_ptr<LocalStore> store = WrappedStore();                                 \
  if (store == nullptr) return kNoStore;                                              \
  return store->call

// The macro declares a local named store and ends in a return, so it has to be the whole body of
// the method. That local keeps the store alive until the call is done, even if Shutdown drops the
// adapter's reference meanwhile.
Status AsyncLocalStore::GetItem(const std::string& item_id, torvy::ds::Item* item) {
  VASKO_SYNC_STORE_CALL("GetItem", GetItem(item_id, item));
}

Status AsyncLocalStore::GetItemByStableId(int64_t stable_id, torvy::ds::Item* item) {
  VASKO_SYNC_STORE_CALL("GetItemByStableId", GetItemByStableId(stable_id, item));
}

StoreWriteMark AsyncLocalStore::CurrentWriteMark() {
  // Written out because the macro returns a Status. With no wrapped store the answer is a default
  // mark.
  thread_checker_.AssertNotCalledOnConstructionThread(VASKO_TRACE_SITE("CurrentWriteMark"));
  std::shared_ptr<LocalStore> store = WrappedStore();
  return store != nullptr ? store->CurrentWriteMark() : StoreWriteMark();
}

void AsyncLocalStore::ApplyStableIdReadRules(torvy::ds::Item* item) {
  thread_checker_.AssertNotCalledOnConstructionThread(VASKO_TRACE_SITE("ApplyStableIdReadRules"));
  // There is no status to report here: without a wrapped store the item is left as it was, and the
  // caller is not told.
  if (std::shared_ptr<LocalStore> store = WrappedStore()) store->ApplyStableIdReadRules(item);
}

Status AsyncLocalStore::HasDeletedItemRecords(bool* any) {
  // When the not-open status comes back, the output has not been written. The same holds for the
  // other methods here with output parameters, so the status has to be looked at first.
  VASKO_SYNC_STORE_CALL("HasDeletedItemRecords", HasDeletedItemRecords(any));
}

Status AsyncLocalStore::GetRootIdSync(std::string* root_id) {
  VASKO_SYNC_STORE_CALL("GetRootIdSync", GetRootIdSync(root_id));
}

Status AsyncLocalStore::SetTeamTorvysCacheState(int32_t state) {
  // Runs at once on the calling thread and does not pass through the store executor's queue. A
  // GetTeamTorvyCacheState that was queued earlier but has not run yet may therefore already see
  // the new state.
  VASKO_SYNC_STORE_CALL("SetTeamTorvysCacheState", SetTeamTorvysCacheState(state));
}

Status AsyncLocalStore::GetStableId(const std::string& item_id, int64_t* stable_id) {
  VASKO_SYNC_STORE_CALL("GetStableId", GetStableId(item_id, stable_id));
}

Status AsyncLocalStore::GetChildStableIds(int64_t stable_id, StableIdList* child_stable_ids) {
  VASKO_SYNC_STORE_CALL("GetChildStableIds", GetChildStableIds(stable_id, child_stable_ids));
}

Status AsyncLocalStore::GetParentStableIds(int64_t stable_id, StableIdList* parent_stable_ids) {
  VASKO_SYNC_STORE_CALL("GetParentStableIds", GetParentStableIds(stable_id, parent_stable_ids));
}

Status AsyncLocalStore::GetFolderParentMap(FolderParentMap* folder_parents) {
  VASKO_SYNC_STORE_CALL("GetFolderParentMap", GetFolderParentMap(folder_parents));
}

Status AsyncLocalStore::MergeLocalProperties(torvy::ds::Item* item) {
  VASKO_SYNC_STORE_CALL("MergeLocalProperties", MergeLocalProperties(item));
}

Status AsyncLocalStore::GetLocalProperty(int64_t stable_id, const std::string& key,
                                         torvy::ds::LocalOnlyProperty* property) {
  VASKO_SYNC_STORE_CALL("GetLocalProperty", GetLocalProperty(stable_id, key, property));
}

Status AsyncLocalStore::PersistItem(torvy::ds::Item* item, PersistItemOptions options) {
  // Goes straight to the store without clearing the query cache, as do the other synchronous
  // writes. Cached answers are dropped by CommitTransaction, so a change made here is not
  // reflected in them until then.
  VASKO_SYNC_STORE_CALL("PersistItem", PersistItem(item, options));
}

torvy::ds::MutateItemResponse AsyncLocalStore::DeleteItem(const MutateItemRequest& request) {
  thread_checker_.AssertNotCalledOnConstructionThread(VASKO_TRACE_SITE("DeleteItem"));
  std::shared_ptr<LocalStore> store = WrappedStore();
  // The result is a whole response message, so the not-open status is placed inside it, where the
  // caller looks for the outcome of the deletion.
  if (store == nullptr) {
    torvy::ds::MutateItemResponse response;
    response.set_status(kNoStore);
    return response;
  }
  return store->DeleteItem(request);
}

Status AsyncLocalStore::PersistOperation(const Operation& operation) {
  VASKO_SYNC_STORE_CALL("PersistOperation", PersistOperation(operation));
}

Status AsyncLocalStore::DeleteOperation(int64_t operation_id) {
  VASKO_SYNC_STORE_CALL("DeleteOperation", DeleteOperation(operation_id));
}

Status AsyncLocalStore::ApplyOperationRowChanges(
    const std::vector<OperationRowChange>& changes) {
  // The changes are passed on by reference and not copied, which a posted call could not do: the
  // caller's vector is sure to outlive a call that runs on its own thread.
  VASKO_SYNC_STORE_CALL("ApplyOperationRowChanges", ApplyOperationRowChanges(changes));
}

Status AsyncLocalStore::ReadInOneTransaction(const std::function<Status()>& reads) {
  // The function is handed to the wrapped store on this thread, so what it captures by reference
  // stays valid as long as the caller is waiting here.
  VASKO_SYNC_STORE_CALL("ReadInOneTransaction", ReadInOneTransaction(reads));
}

Status AsyncLocalStore::CheckLocalFileNameExists(int64_t stable_id,
                                                 const std::string& local_title,
                                                 const StableIdList& parent_stable_ids,
                                                 bool* exists) {
  // A false in exists means something only together with SUCCESS; on the not-open path the
  // variable keeps whatever the caller put there.
  VASKO_SYNC_STORE_CALL("CheckLocalFileNameExists",
                        CheckLocalFileNameExists(stable_id, local_title, parent_stable_ids,
                                                 exists));
}

Status AsyncLocalStore::GetAllLocalTitlesByParent(LocalTitlesByParent* titles) {
  VASKO_SYNC_STORE_CALL("GetAllLocalTitlesByParent", GetAllLocalTitlesByParent(titles));
}

Status AsyncLocalStore::GetAllTeamTorvys(OwnedItemList* team_torvys) {
  VASKO_SYNC_STORE_CALL("GetAllTeamTorvys", GetAllTeamTorvys(team_torvys));
}

Status AsyncLocalStore::CheckLocalTeamTorvyNameExists(int64_t stable_id,
                                                      const std::string& local_title,
                                                      bool case_sensitive, bool* exists) {
  VASKO_SYNC_STORE_CALL("CheckLocalTeamTorvyNameExists",
                        CheckLocalTeamTorvyNameExists(stable_id, local_title, case_sensitive,
                                                      exists));
}

#undef VASKO_SYNC_STORE_CALL

}  // namespace vasko
