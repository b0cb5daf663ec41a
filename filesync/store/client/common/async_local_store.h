// AsyncLocalStore: the store adapter. It implements `LocalStore` over a wrapped store
// (the SQLite store) and runs the wrapped store's asynchronous operations on an executor
// of its own, "AsyncLocalStore", so that its owner thread never waits on the database;
// every result is delivered back on the owner executor, at most once, and only while the
// adapter exists. In the FS schema group it adds the query executor
// "AsyncLocalStore Query" and two clones of the wrapped store: clone A answers point
// file-system queries on the owner thread, clone B serves listings on the query thread,
// and the FS-query cache answers repeated queries without a store.
//
// Threads: construction, Initialize, Shutdown, ScheduleWork and the asynchronous
// operations belong to the owner (construction) thread; UpdateTeamTorvyProperties may be
// called on any thread (clones forward it here). The synchronous operations run the
// wrapped store on the calling thread, which must not be the owner thread (in practice
// the store thread, inside ScheduleWork tasks). Wrong threads are logged, not refused.
//
// Before Initialize and after Shutdown asynchronous calls are dropped (as on a stopped
// executor: no callback); synchronous calls without a wrapped store answer
// SQLITE_API_ERROR. Always owned through shared pointers (Create).
#ifndef FILESYNC_STORE_CLIENT_COMMON_ASYNC_LOCAL_STORE_H_
#define FILESYNC_STORE_CLIENT_COMMON_ASYNC_LOCAL_STORE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "filesync/base/client/base/executor.h"
#include "filesync/base/client/base/safe_callback_factory.h"
#include "filesync/base/client/base/thread_checker.h"
#include "filesync/base/client/base/thread_executor.h"
#include "filesync/store/client/common/coalesced_read.h"
#include "filesync/store/client/common/fs_query_cache.h"
#include "filesync/store/client/common/local_store.h"

namespace vasko {

class ExecutionContext;
class ExecutionContextPool;
class MetricsDelegate;
class Tracer;

class AsyncLocalStore : public LocalStore, public std::enable_shared_from_this<AsyncLocalStore> {
 public:
  static constexpr char kStoreThreadName[] = "AsyncLocalStore";
  static constexpr char kQueryThreadName[] = "AsyncLocalStore Query";

  // `metrics`, `pool` and `tracer` are borrowed and must outlive the adapter (`tracer`
  // may be null). Creates no thread.
  static std::shared_ptr<AsyncLocalStore> Create(std::shared_ptr<Executor> owner_executor,
                                                 std::shared_ptr<LocalStore> wrapped_store,
                                                 MetricsDelegate* metrics,
                                                 ExecutionContextPool* pool, Tracer* tracer);

  // Silences every callback still on its way, releases the callback factory on the owner
  // executor, and stops and joins the executors (their queued tasks still run). Does not
  // shut the wrapped store down.
  ~AsyncLocalStore() override;

  // --- Lifecycle ------------------------------------------------------------------------
  void Initialize(const options::InitializeOptions& options,
                  const std::set<int32_t>& initialization_set, PlatformDelegate* platform,
                  int64_t minimum_local_counter, StatusCallback callback) override;
  const std::set<int32_t>& GetInitializationSet() const override;
  void SetPropertyUpdateTarget(std::weak_ptr<LocalStore> target) override;  // no effect
  void Shutdown() override;
  std::shared_ptr<LocalStore> Clone() override;  // the adapter cannot be cloned: null

  // --- Asynchronous operations ------------------------------------------------------------
  void GetAccountSettings(
      std::function<void(Status, const torvy::ds::UserPrefList&)> callback) override;
  void SetAccountSettings(const torvy::ds::UserPrefList& settings,
                          StatusCallback callback) override;
  void GetAccount(std::function<void(Status, const torvy::ds::Account&)> callback) override;
  void SetAccount(const torvy::ds::Account& account, StatusCallback callback) override;
  void GetAppList(
      std::function<void(Status, const torvy::ds::AppSettingsResponse&)> callback) override;
  void SetAppList(const torvy::ds::AppSettingsResponse& app_list,
                  StatusCallback callback) override;
  void BeginTransaction(std::function<void(Status, int64_t)> callback) override;
  void CommitTransaction(int64_t transaction_id, StatusCallback callback) override;
  void RollbackTransaction(int64_t transaction_id, StatusCallback callback) override;
  void Query(int32_t page_size, torvy::ds::ItemQueryRequest* request,
             QueryPageCallback callback) override;
  void QueryByIds(const torvy::ds::FindByIdsRequest& request,
                  QueryResponseCallback callback) override;
  void GetChildren(int64_t parent_stable_id,
                   std::function<void(Status, ItemList)> callback) override;
  void ListTeamTorvys(const torvy::ds::TeamTorvyQueryRequest& request,
                      QueryResponseCallback callback) override;
  void ListTeamTorvyIdsByMostRecentlyUsed(
      int32_t maximum_count,
      std::function<void(Status, std::vector<TeamTorvyRecencyEntry>)> callback) override;
  void GetTeamTorvyCacheState(std::function<void(Status, int32_t)> callback) override;
  void ResetTeamTorvys(const std::unordered_set<int64_t>& team_torvy_stable_ids,
                       bool collect_deleted,
                       const std::unordered_set<int64_t>& preserved_stable_ids,
                       std::function<void(Status, OwnedItemList)> callback) override;
  // Any thread: hops to the owner executor first, so a later call may overtake it.
  void UpdateTeamTorvyProperties(const std::unordered_set<int64_t>& team_torvy_stable_ids,
                                 const std::vector<torvy::ds::LocalOnlyProperty>& properties,
                                 StatusCallback callback) override;
  void SetLargestChangeId(int64_t change_id, StatusCallback callback) override;
  void GetLargestChangeId(std::function<void(Status, int64_t)> callback) override;
  void IncrementLocalCounter(int64_t delta,
                             std::function<void(Status, int64_t)> callback) override;
  void Reset(const ResetOptions& options, StatusCallback callback) override;
  void ResetFence(StatusCallback callback) override;
  void CreateIndexes(StatusCallback callback) override;
  void DropIndexes(StatusCallback callback) override;
  void StoreQuery(const torvy::ds::ItemQueryRequest& request, bool complete, int32_t size,
                  StatusCallback callback) override;
  void SetRootId(const std::string& root_id, StatusCallback callback) override;
  void PersistPrefetchedCloudIds(std::vector<std::string> ids,
                                 StatusCallback callback) override;
  void PersistStableIdToItemIdMappings(StableIdToItemIdMap mappings,
                                       StatusCallback callback) override;
  void MergeStableIdsIntoCloudChanges(
      CloudChangeBatch batch, std::function<void(Status, CloudChangeBatch)> callback) override;
  void MergeStableIds(std::vector<std::string> item_ids,
                      std::function<void(Status, StableIdList)> callback) override;
  void SetCacheType(CachedCorpusType cache_type, StatusCallback callback) override;
  void LoadOperationQueue(
      std::function<void(Status, std::vector<Operation>)> callback) override;
  void GetRootStableId(std::function<void(Status, int64_t)> callback) override;
  void GetRootId(std::function<void(Status, const std::string&)> callback) override;
  void TakePrefetchedCloudIds(
      uint32_t count, std::function<void(Status, std::vector<std::string>)> callback) override;
  void GetMissingPinnedItemIds(
      std::function<void(Status, std::set<std::string>)> callback) override;
  void TakePermanentlyDeletedItems(std::function<void(Status, OwnedItemList)> callback) override;
  void MarkStableIdAsLocal(int64_t stable_id, bool is_local, StatusCallback callback) override;
  void GetCorpusLocalProperty(
      const std::string& key,
      std::function<void(Status, const torvy::ds::LocalOnlyProperty&)> callback) override;
  void PersistCorpusLocalProperty(const torvy::ds::LocalOnlyProperty& property,
                                  StatusCallback callback) override;
  // May answer before it returns (cache hit, point query on clone A).
  void RunLocalFSQuery(const torvy::ds::TorvyFSQuery& query,
                       std::function<void(Status, std::shared_ptr<ItemList>)> callback) override;
  void ScheduleWork(const char* work_name, const TraceSite& location,
                    std::function<void()> work) override;
  void GetLocalCorpusSize(std::function<void(Status, int64_t)> callback) override;
  void GetItemIds(StableIdList stable_ids,
                  std::function<void(Status, StableIdToItemIdMap)> callback) override;
  void GetItemsByLocalPropertyKey(const std::string& key,
                                  std::function<void(Status, OwnedItemList)> callback) override;

  // --- Synchronous operations (not on the owner thread) ------------------------------------
  Status GetItem(const std::string& item_id, torvy::ds::Item* item) override;
  Status GetItemByStableId(int64_t stable_id, torvy::ds::Item* item) override;
  StoreWriteMark CurrentWriteMark() override;
  void ApplyStableIdReadRules(torvy::ds::Item* item) override;
  Status HasDeletedItemRecords(bool* any) override;
  Status GetRootIdSync(std::string* root_id) override;
  Status SetTeamTorvysCacheState(int32_t state) override;
  Status GetStableId(const std::string& item_id, int64_t* stable_id) override;
  Status GetChildStableIds(int64_t stable_id, StableIdList* child_stable_ids) override;
  Status GetParentStableIds(int64_t stable_id, StableIdList* parent_stable_ids) override;
  Status GetFolderParentMap(FolderParentMap* folder_parents) override;
  Status MergeLocalProperties(torvy::ds::Item* item) override;
  Status GetLocalProperty(int64_t stable_id, const std::string& key,
                          torvy::ds::LocalOnlyProperty* property) override;
  Status PersistItem(torvy::ds::Item* item, PersistItemOptions options) override;
  torvy::ds::MutateItemResponse DeleteItem(const MutateItemRequest& request) override;
  Status PersistOperation(const Operation& operation) override;
  Status DeleteOperation(int64_t operation_id) override;
  Status ApplyOperationRowChanges(const std::vector<OperationRowChange>& changes) override;
  Status ReadInOneTransaction(const std::function<Status()>& reads) override;
  Status CheckLocalFileNameExists(int64_t stable_id, const std::string& local_title,
                                  const StableIdList& parent_stable_ids, bool* exists) override;
  Status GetAllLocalTitlesByParent(LocalTitlesByParent* titles) override;
  Status GetAllTeamTorvys(OwnedItemList* team_torvys) override;
  Status CheckLocalTeamTorvyNameExists(int64_t stable_id, const std::string& local_title,
                                       bool case_sensitive, bool* exists) override;

  // For tests: the FS-query cache (null before Initialize).
  FSQueryCache* fs_query_cache() const { return fs_query_cache_.get(); }

 private:
  struct PrivateKey {};

 public:
  AsyncLocalStore(PrivateKey, std::shared_ptr<Executor> owner_executor,
                  std::shared_ptr<LocalStore> wrapped_store, MetricsDelegate* metrics,
                  ExecutionContextPool* pool, Tracer* tracer);

 private:
  // The start-up sequence, run inside an execution context; holds the adapter weakly.
  static Status RunStartUp(const std::weak_ptr<AsyncLocalStore>& weak_self,
                           ExecutionContext* context, PlatformDelegate* platform,
                           int64_t minimum_local_counter);
  void MakeClonesAndExecutors();
  // Query's page handler, on the owner thread: wraps the store's page for `callback`.
  static void OnWrappedQueryPage(std::shared_ptr<Executor> owner_executor,
                                 std::shared_ptr<Executor> store_executor,
                                 QueryPageCallback callback,
                                 std::shared_ptr<InternalQueryPage> page);
  // Posts `store`'s Initialize to `executor`; `done` runs on the owner thread, once.
  void InitializeAsync(const std::shared_ptr<LocalStore>& store, Executor* executor,
                       PlatformDelegate* platform, int64_t minimum_local_counter,
                       std::function<void(Status)> done);

  // The common route: registers `callback` (one-shot), then posts `call` against the
  // wrapped store to the store executor. Dropped before Initialize and after Shutdown.
  template <typename... Results, typename Call>
  void PostToStore(const TraceSite& site, std::function<void(Results...)> callback, Call call);
  // As PostToStore, against `target` on `executor`.
  template <typename... Results, typename Call>
  void PostStoreCall(const TraceSite& site, ThreadExecutor* executor,
                     std::shared_ptr<LocalStore> target,
                     std::function<void(Results...)> callback, Call call);
  // `callback` preceded by a cache Clear on the owner thread (when there is a cache).
  StatusCallback ClearingCacheFirst(StatusCallback callback);
  template <typename... Results>
  std::function<void(Status, Results...)> ClearingCacheFirst(
      std::function<void(Status, Results...)> callback);
  void ClearCache();
  // The wrapped store, read safely from any thread.
  std::shared_ptr<LocalStore> WrappedStore() const;

  const std::shared_ptr<Executor> owner_executor_;
  std::shared_ptr<LocalStore> wrapped_store_;  // atomic access: read off the owner thread
  const ThreadChecker thread_checker_;
  options::InitializeOptions options_;
  std::set<int32_t> initialization_set_;
  std::unique_ptr<FSQueryCache> fs_query_cache_;
  std::unique_ptr<ThreadExecutor> store_executor_;
  std::unique_ptr<ThreadExecutor> query_executor_;
  std::shared_ptr<LocalStore> clone_a_;
  std::shared_ptr<LocalStore> clone_b_;
  MetricsDelegate* const metrics_;
  ExecutionContextPool* const pool_;
  Tracer* const tracer_;
  // Shared so that the destructor can hand its release to the owner executor.
  std::shared_ptr<SafeCallbackFactory> callback_factory_;
  // GetAccountSettings calls queued one right after another on the store executor share
  // one read of the wrapped store (owner thread).
  CoalescedRead<torvy::ds::UserPrefList> settings_reads_{&LocalStore::GetAccountSettings};
};

}  // namespace vasko

#endif  // FILESYNC_STORE_CLIENT_COMMON_ASYNC_LOCAL_STORE_H_
