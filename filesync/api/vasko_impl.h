// VaskoImpl: the implementation of the client API. It owns the components of a running
// file-sync core (the local store, usually behind the store adapter; the cloud store; the
// content and thumbnails caches; the sync engine; an execution-context pool for its
// cooperative tasks; the client's observers), brings them up in a fixed order in
// Initialize, takes them down in Shutdown, follows the network state, refreshes the
// account settings every 4 hours, and carries out the operations of the interface:
// mutations, content and observers go to the engine, account data and id lookups to the
// stores, the TeamTorvy listing and the root id to the local store with a cloud top-up.
//
// Operations that need what Initialize builds answer GENERIC_ERROR (GetContentSize -1)
// before it and after Shutdown, touching nothing. A second Initialize is refused the same
// way, since a rebuild would leave the first engine running.
//
// Queries (QueryPaged, both QueryAll and QueryByIds) page through the local store and the
// cloud with VaskoQueryPage; as the pages' QueryPageDelegate it hands the cloud results
// to the engine to be stored. Made with Vasko::Create, or (subclasses) with MakeShared.
//
// Threads: single-threaded. Every call must come on the one thread that owns it (the API
// thread, "vasko_thread" under the threaded adapter); it takes no locks. Completions of
// the stores and the engine must come back on that thread. Always owned by a shared
// pointer; asynchronous completions hold it weakly unless they must finish.
#ifndef FILESYNC_API_VASKO_IMPL_H_
#define FILESYNC_API_VASKO_IMPL_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/base/platform_delegate.h"
#include "filesync/api/platform_delegate_executor.h"
#include "filesync/api/sync_engine_parts.h"
#include "filesync/sync/client/sync/sync_engine_delegate.h"
#include "filesync/api/vasko.h"
#include "filesync/api/vasko_query_page.h"
#include "filesync/base/client/base/clock.h"
#include "filesync/base/client/base/disk_io_executor_holder.h"
#include "filesync/base/client/base/execution_context.h"
#include "filesync/base/client/base/runners.h"
#include "filesync/base/client/base/thread_checker.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/common/network_change_notifier.h"
#include "filesync/cloud/torvy_api/cloud_store.h"
#include "filesync/store/client/common/local_store.h"
#include "filesync/sync/client/sync/content_cache.h"
#include "filesync/sync/client/sync/sync_engine.h"

namespace vasko {

class Tracer;

// The argument record of the client API's factory.
struct VaskoFactoryOptions {
  std::shared_ptr<PlatformDelegate> platform_delegate;
  std::shared_ptr<LocalStore> local_store;
  std::shared_ptr<CloudStore> cloud_store;
  // Null: the stub content cache.
  std::shared_ptr<ContentCache> content_cache;
  std::shared_ptr<ContentCache> thumbnails_cache;
  Tracer* tracer = nullptr;  // not owned; may be null
  // Set by the Java binding; the threaded adapter is made for it (not by VaskoImpl).
  bool use_background_thread = false;
  std::shared_ptr<Executor> transport_executor;  // may be null
  // Null: a delegate that ignores every report.
  std::shared_ptr<MetricsDelegate> metrics_delegate;
  // Observer notifications are posted through the executor instead of called directly.
  bool deliver_notifications_on_executor = false;
  void* engine_hook = nullptr;  // handed unchanged to `engine_factory`

  // Builds the sync engine in Initialize; when empty, the real engine
  // (DefaultSyncEngineFactory).
  SyncEngineFactory engine_factory;
  // The start-up timings' clock; the real clock when null.
  const Clock* clock = nullptr;
  // Switches SQLite to multi-threaded mode for the FS schema group; the store's
  // process-wide switch when empty.
  std::function<Status()> enable_multi_threaded_mode;
};

class VaskoImpl : public Vasko,
                  public SyncEngineDelegate,
                  public QueryPageDelegate,
                  public std::enable_shared_from_this<VaskoImpl> {
 public:
  // The period of the account-settings refresh: 4 hours.
  static constexpr int64_t kAccountSettingsRefreshMs = 14400000;

  // Makes a `T` (VaskoImpl or a subclass) from `options` and reports its creation.
  template <typename T = VaskoImpl>
  static std::shared_ptr<T> MakeShared(const VaskoFactoryOptions& options) {
    std::shared_ptr<T> made = std::make_shared<T>(options);
    made->ReportCreated();
    return made;
  }

  explicit VaskoImpl(const VaskoFactoryOptions& options);
  ~VaskoImpl() override;
  VaskoImpl(const VaskoImpl&) = delete;
  VaskoImpl& operator=(const VaskoImpl&) = delete;

  // --- Start and stop ---------------------------------------------------------------
  void Initialize(const options::InitializeOptions& options, InitializeCallback callback) override;
  const options::InitializeOptions& GetInitializeOptions() override { return options_; }
  void Shutdown() override;
  bool HasShutdown() override { return has_shutdown_; }

  // --- Account data --------------------------------------------------------------------
  void ResetCache(ResetCacheCallback callback) override;
  void GetAccount(GetAccountCallback callback) override;
  void GetAppList(GetAppListCallback callback) override;
  void GetAppliedCategories(const torvy::ds::AppliedCategoriesRequest& request,
                            AppliedCategoryQueryCallback callback) override;
  void GetAccountSettings(GetAccountSettingsCallback callback) override;

  // --- Queries ---------------------------------------------------------------------------
  // Every this many pages a QueryAll reports a potential endless sequence, starts counting
  // again and goes on reading.
  static constexpr int64_t kMaxQueryAllPages = 100001;

  void QueryPaged(const torvy::ds::ItemQueryRequest& query, const torvy::ds::QueryOptions& options,
                  QueryPageCallback callback) override;
  void QueryAll(const torvy::ds::ItemQueryRequest& query, ItemQueryCallback callback) override;
  void QueryAll(const torvy::ds::ItemQueryRequest& query, const torvy::ds::QueryOptions& options,
                ItemQueryCallback callback) override;
  void QueryByIds(const torvy::ds::FindByIdsRequest& request,
                  OwnedItemQueryCallback callback) override;

  // --- QueryPageDelegate -------------------------------------------------------------
  // Hands the items to the engine's merge of query results (`is_last_page` and
  // `items_seen` are stored with the query); returns without calling `callback` when not
  // running.
  void NotifyQueriedItems(std::unique_ptr<torvy::ds::ItemQueryRequest> query, bool is_last_page,
                          int32_t items_seen, OwnedItemList items,
                          NotifyCallback callback) override;

  // --- Listings and ids -------------------------------------------------------------
  void ListTeamTorvys(const torvy::ds::TeamTorvyQueryRequest& request,
                      OwnedItemQueryCallback callback) override;
  void ListWorkspaces(const torvy::ds::WorkspaceQueryRequest& request,
                      WorkspaceQueryCallback callback) override;
  void ListWorkspacesByIds(const torvy::ds::WorkspaceFindByIdsRequest& request,
                           WorkspaceFindByIdsCallback callback) override;
  void GetRootStableId(StableIdCallback callback) override;
  void GetRootId(RootIdCallback callback) override;
  void GetStableId(const std::string& item_id, StableIdCallback callback) override;
  void GetItemId(int64_t stable_id, ItemIdCallback callback) override;
  void GetLocalCorpusSize(StableIdCallback callback) override;
  void ListRevisions(const torvy::ds::ListRevisionsRequest& request,
                     ListRevisionsCallback callback) override;

  // --- Observers and polling --------------------------------------------------------
  int64_t RegisterChangeNotifyObserver(ListChangesCallback callback) override;
  void UnregisterChangeNotifyObserver(int64_t handle) override;
  void PollForChanges(PollForChangesCallback callback) override;
  void PollForChangesWithOptions(const torvy::ds::PollForChangesOptions& options,
                                 PollForChangesCallback callback) override;

  // --- Mutations ----------------------------------------------------------------------
  void Update(const torvy::ds::UpdateItemRequest& request, MutateItemCallback callback) override;
  void UpdateTeamTorvy(const torvy::ds::UpdateTeamTorvyRequest& request,
                       MutateItemCallback callback) override;
  void UpdateWorkspace(const torvy::ds::UpdateWorkspaceRequest& request,
                       MutateWorkspaceCallback callback) override;
  void Create(const torvy::ds::CreateItemRequest& request, MutateItemCallback callback) override;
  void CreateTeamTorvy(const torvy::ds::CreateTeamTorvyRequest& request,
                       MutateItemCallback callback) override;
  void CreateWorkspace(const torvy::ds::CreateWorkspaceRequest& request,
                       MutateWorkspaceCallback callback) override;
  void DeleteTeamTorvy(const torvy::ds::DeleteTeamTorvyRequest& request,
                       MutateItemCallback callback) override;
  void DeleteWorkspace(const torvy::ds::DeleteWorkspaceRequest& request,
                       MutateWorkspaceCallback callback) override;
  void Copy(const torvy::ds::CopyItemRequest& request, MutateItemCallback callback) override;
  void Remove(const torvy::ds::RemoveItemRequest& request, MutateItemCallback callback) override;
  void Delete(const torvy::ds::DeleteItemRequest& request, MutateItemCallback callback) override;
  void EmptyTrash(const torvy::ds::EmptyTrashRequest& request,
                  MutateItemCallback callback) override;
  void MigrateItems(std::vector<std::unique_ptr<torvy::ds::Item>> items,
                    StatusCallback callback) override;

  // --- Content ------------------------------------------------------------------------
  void Open(int64_t stable_id, OpenCallback callback) override;
  void GetThumbnail(int64_t stable_id, ContentCallback callback) override;
  void Precache(int64_t stable_id, StatusCallback callback) override;
  void Read(ContentHandle handle, int64_t offset, int64_t length,
            ContentCallback callback) override;
  void PrefetchForRead(ContentHandle handle, int64_t offset, int64_t length,
                       StatusCallback callback) override;
  void Write(ContentHandle handle, int64_t offset, ByteBuffer data,
             StatusCallback callback) override;
  void Truncate(ContentHandle handle, int64_t size, StatusCallback callback) override;
  void Flush(ContentHandle handle, StatusCallback callback) override;
  void Close(ContentHandle handle, StatusCallback callback) override;

  // --- Engine activity ----------------------------------------------------------------
  void GetState(GetStateCallback callback) override;
  int64_t RegisterActivityObserver(ActivityChangeCallback callback) override;
  void UnregisterActivityObserver(int64_t handle) override;
  int64_t GetContentSize(ContentHandle handle) override;
  void RunLocalFSQuery(const torvy::ds::TorvyFSQuery& query,
                       LocalFSQueryCallback callback) override;
  // Through the local store in use: the store adapter, when Initialize made one, runs the
  // setter on the thread that owns the SQLite connection.
  void SetCacheTypeForTest(CachedCorpusType cache_type, StatusCallback callback) override;

  // --- SyncEngineDelegate -------------------------------------------------------------
  // Every observer of the kind, in increasing handle order.
  void NotifyChangeObservers(const torvy::ds::ListChangesResponse& response) override;
  void NotifyActivityObservers(const SyncEngineActivityNotification& notification) override;
  // The platform delegate's answer (its operation 9), passed through.
  int64_t ForwardToPlatformDelegate(const ContentContextImpl& context, int64_t length,
                                    int64_t offset) override;

  // The platform's network report, on the engine's executor: records the new state in the
  // notifier, while it exists (the listener holds it weakly).
  static void OnNetworkStatusChanged(const std::weak_ptr<NetworkChangeNotifier>& notifier,
                                     bool online);
  // Starts the periodic account-settings refresh, once.
  void MaybeStartAccountSettingUpdateTimer();

  // What tests and the query code look at.
  const std::shared_ptr<LocalStore>& local_store() const { return local_store_; }
  const std::shared_ptr<CloudStore>& cloud_store() const { return cloud_store_; }
  SyncEngine* sync_engine() const { return sync_engine_.get(); }
  NetworkChangeNotifier* network_notifier() const { return network_notifier_.get(); }
  const std::shared_ptr<PlatformDelegateExecutor>& executor() const { return executor_; }
  bool account_settings_synced() const { return account_settings_synced_; }

 protected:
  // True between Initialize (once the engine is built) and Shutdown.
  bool IsRunning() const { return sync_engine_ != nullptr && !has_shutdown_; }
  bool IsFsSchema() const { return options_.schema_group() == options::SchemaGroup::FS; }
  // Reports a failed soft assertion to the metrics delegate and logs it.
  void ReportAssertion(const TraceSite& location, const char* expression);

 private:
  // The start-up task, inside its execution context.
  Status InitializeInternal(ExecutionContext* context);
  // Calls the metrics delegate's creation report ("VaskoImpl").
  void ReportCreated();
  // One account-settings refresh (the 4-hour task).
  void RefreshAccountSettings();
  // The body of GetAccountSettings, inside its execution context.
  Status FetchAccountSettings(ExecutionContext* context, torvy::ds::UserPrefList* settings);
  // The local listing's answer: shown when complete, else the cloud's listing is stored
  // and shown.
  void OnLocalTeamTorvysListed(const torvy::ds::TeamTorvyQueryRequest& request,
                               const OwnedItemQueryCallback& callback,
                               std::unique_ptr<torvy::ds::ItemQueryResponse> local);
  // The cloud's root id was stored (or not): the caller gets it either way.
  static void OnRootIdSet(const RootIdCallback& callback, const std::string& root_id,
                          Status status);
  // The completion of the remote TeamTorvy listing and of its storing.
  void OnTeamTorvysStored(const OwnedItemQueryCallback& callback,
                          torvy::ds::ItemQueryResponse stored);
  // The delayed refreshes a poll with changes schedules.
  void UpdateAccountSoon();
  void UpdateAppListSoon();
  // `callback` wrapped to run its calls through `executor_` under `location`.
  template <typename... Args>
  std::function<void(Args...)> PostingThroughExecutor(const TraceSite& location,
                                                      std::function<void(Args...)> callback);
  // The state of one QueryAll call, shared by its page callbacks.
  struct QueryAllState;
  // One delivered page of a QueryAll.
  static void HandlePageForQueryAll(int64_t counter, const std::shared_ptr<QueryAllState>& state,
                                    bool previous_unavailable, std::shared_ptr<QueryPage> page);
  // The steps of QueryByIds after the local answer `local`.
  void OnGetItemIds(const torvy::ds::FindByIdsRequest& request,
                    const OwnedItemQueryCallback& callback,
                    std::shared_ptr<torvy::ds::ItemQueryResponse> local, Status status,
                    const StableIdToItemIdMap& item_ids);
  void OnCloudByIdQuery(const OwnedItemQueryCallback& callback,
                        std::shared_ptr<torvy::ds::ItemQueryResponse> local,
                        std::unique_ptr<torvy::ds::ItemQueryResponse> cloud);
  // Calls the engine's Remove with the item a lookup found.
  void RemoveFoundItem(const torvy::ds::RemoveItemRequest& request, const torvy::ds::Item& item,
                       const MutateItemCallback& callback);
  // One pass of EmptyTrash: query the trash with `options`, delete what it finds.
  void EmptyTrashPass(const torvy::ds::EmptyTrashRequest& request,
                      const torvy::ds::QueryOptions& options, MutateItemCallback done);

  bool has_shutdown_ = false;
  const std::shared_ptr<DiskIoExecutorHolder> disk_io_holder_;
  const ThreadChecker thread_checker_;
  const std::shared_ptr<PlatformDelegateExecutor> executor_;
  const std::shared_ptr<Executor> transport_executor_;
  std::shared_ptr<LocalStore> local_store_;
  const std::shared_ptr<CloudStore> cloud_store_;
  const std::shared_ptr<ContentCache> content_cache_;
  const std::shared_ptr<ContentCache> thumbnails_cache_;
  const std::shared_ptr<MetricsDelegate> metrics_delegate_;
  std::unique_ptr<ExecutionContextPool> context_pool_;
  std::shared_ptr<NetworkChangeNotifier> network_notifier_;
  std::map<int64_t, ListChangesCallback> change_observers_;
  std::map<int64_t, ActivityChangeCallback> activity_observers_;
  options::InitializeOptions options_;
  std::unique_ptr<SyncEngine> sync_engine_;
  ThrottledRunner account_settings_runner_;
  DelayedRunner account_runner_;
  DelayedRunner app_list_runner_;
  bool account_settings_timer_started_ = false;
  bool account_settings_synced_ = false;
  bool initialize_called_ = false;
  const bool deliver_notifications_on_executor_;
  void* const engine_hook_;
  Tracer* const tracer_;
  const SyncEngineFactory engine_factory_;
  const Clock* const clock_;
  const std::function<Status()> enable_multi_threaded_mode_;
};

}  // namespace vasko

#endif  // FILESYNC_API_VASKO_IMPL_H_
