// BackgroundThreadVaskoDecoratorImpl: the threaded client adapter. A Vasko that wraps
// another (the client API implementation) and gives the client a non-blocking API with a
// fixed threading model:
//   - every call returns at once on the caller's thread (the client thread, the one
//     that built the adapter);
//   - the wrapped object is built, called and shut down only on "vasko_thread", in the
//     order the calls were made;
//   - every result and notification comes back on the client thread: through the
//     adapter's ClientExecutor ("client_executor") and the given platform delegate's
//     ScheduleWork, which must run each task once, later, in order, on the client thread.
// The wrapped object receives a PlatformDelegateWrapper in place of the given delegate,
// and the tracer (when there is one) reports field events through a TraceSinkWrapper.
//
// The adapter answers GetInitializeOptions, HasShutdown, GetContentSize (-1) and
// RunLocalFSQuery (UNSUPPORTED, at once) itself, hands out its own observer handles, and
// runs its own shutdown: on the client thread Shutdown waits until "vasko_thread" has run
// every queued operation and then the wrapped Shutdown; from another thread it is posted
// to the client thread. After it, calls are accepted and never answered.
//
// Always owned through shared pointers (Create). Releasing it without Shutdown is
// allowed: the destructor silences every result, shuts the wrapped object down on
// "vasko_thread" and joins that thread before anything else goes.
#ifndef FILESYNC_API_COMMON_BACKGROUND_THREAD_VASKO_DECORATOR_H_
#define FILESYNC_API_COMMON_BACKGROUND_THREAD_VASKO_DECORATOR_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "filesync/api/common/client_executor.h"
#include "filesync/api/common/platform_delegate_wrapper.h"
#include "filesync/api/vasko.h"
#include "filesync/api/vasko_impl.h"
#include "filesync/base/client/base/safe_callback_factory.h"
#include "filesync/base/client/base/thread_checker.h"
#include "filesync/base/client/base/thread_executor.h"

namespace vasko {

// Makes the object the adapter wraps, from options whose `use_background_thread` is
// cleared. Called once, on "vasko_thread".
using WrappedVaskoMaker = std::function<std::shared_ptr<Vasko>(const VaskoFactoryOptions&)>;

class BackgroundThreadVaskoDecoratorImpl final
    : public Vasko,
      public std::enable_shared_from_this<BackgroundThreadVaskoDecoratorImpl> {
 public:
  // Starts both threads and queues the making of the wrapped object on "vasko_thread";
  // returns before it exists. `options.platform_delegate` must be set.
  static std::shared_ptr<BackgroundThreadVaskoDecoratorImpl> Create(
      const VaskoFactoryOptions& options, WrappedVaskoMaker make_wrapped);

  ~BackgroundThreadVaskoDecoratorImpl() override;

  void Initialize(const options::InitializeOptions& options, InitializeCallback callback) override;
  // The options of the last Initialize (empty before it); the reference stays valid until
  // the next Initialize.
  const options::InitializeOptions& GetInitializeOptions() override { return *initialize_options_; }
  void Shutdown() override;
  bool HasShutdown() override { return has_shutdown_.load(); }

  void ResetCache(ResetCacheCallback callback) override;
  void GetAccount(GetAccountCallback callback) override;
  void GetAppList(GetAppListCallback callback) override;
  void GetAppliedCategories(const torvy::ds::AppliedCategoriesRequest& request,
                            AppliedCategoryQueryCallback callback) override;
  void GetAccountSettings(GetAccountSettingsCallback callback) override;

  void QueryPaged(const torvy::ds::ItemQueryRequest& query, const torvy::ds::QueryOptions& options,
                  QueryPageCallback callback) override;
  void QueryAll(const torvy::ds::ItemQueryRequest& query, ItemQueryCallback callback) override;
  void QueryAll(const torvy::ds::ItemQueryRequest& query, const torvy::ds::QueryOptions& options,
                ItemQueryCallback callback) override;
  void QueryByIds(const torvy::ds::FindByIdsRequest& request,
                  OwnedItemQueryCallback callback) override;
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

  // Handles 1, 2, ... shared by both observer kinds, handed out at once; notifications
  // reach the observer on the client thread until its unregistration has come round.
  int64_t RegisterChangeNotifyObserver(ListChangesCallback callback) override;
  void UnregisterChangeNotifyObserver(int64_t handle) override;
  void PollForChanges(PollForChangesCallback callback) override;
  void PollForChangesWithOptions(const torvy::ds::PollForChangesOptions& options,
                                 PollForChangesCallback callback) override;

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
  void EmptyTrash(const torvy::ds::EmptyTrashRequest& request, MutateItemCallback callback) override;
  // The wrapped object receives the very items passed.
  void MigrateItems(std::vector<std::unique_ptr<torvy::ds::Item>> items,
                    StatusCallback callback) override;

  void Open(int64_t stable_id, OpenCallback callback) override;
  void GetThumbnail(int64_t stable_id, ContentCallback callback) override;
  void Precache(int64_t stable_id, StatusCallback callback) override;
  void Read(ContentHandle handle, int64_t offset, int64_t length, ContentCallback callback) override;
  void PrefetchForRead(ContentHandle handle, int64_t offset, int64_t length,
                       StatusCallback callback) override;
  // The buffer crosses to "vasko_thread" without a copy of its bytes.
  void Write(ContentHandle handle, int64_t offset, ByteBuffer data, StatusCallback callback) override;
  void Truncate(ContentHandle handle, int64_t size, StatusCallback callback) override;
  void Flush(ContentHandle handle, StatusCallback callback) override;
  void Close(ContentHandle handle, StatusCallback callback) override;

  void GetState(GetStateCallback callback) override;
  int64_t RegisterActivityObserver(ActivityChangeCallback callback) override;
  void UnregisterActivityObserver(int64_t handle) override;
  // Logs "Unimplemented GetContentSize()" and returns -1.
  int64_t GetContentSize(ContentHandle handle) override;
  // Calls back at once, on the caller's thread, with UNSUPPORTED and no items.
  void RunLocalFSQuery(const torvy::ds::TorvyFSQuery& query, LocalFSQueryCallback callback) override;
  void SetCacheTypeForTest(CachedCorpusType cache_type, StatusCallback callback) override;

 private:
  struct Passkey {};

 public:
  BackgroundThreadVaskoDecoratorImpl(Passkey, const VaskoFactoryOptions& options);

 private:
  struct ObserverEntry {
    int64_t impl_id = -1;
    uint64_t callback_id = UINT64_MAX;
  };

  // The forwarding pattern: a one-shot safe callback, its delivery wrapper, and a task
  // on "vasko_thread" that hands the wrapped object the delivery wrapper through `call`.
  template <typename... Args, typename Call>
  void Forward(const TraceSite& location, std::function<void(Args...)> callback, Call call);

  template <typename Callback>
  int64_t RegisterObserver(const TraceSite& make_callback, const TraceSite& deliver,
                           const TraceSite& post, const TraceSite& registered, Callback callback,
                           int64_t (Vasko::*register_op)(Callback));
  void UnregisterObserver(const TraceSite& post, const TraceSite& looked_up,
                          const TraceSite& remove, const TraceSite& removed, int64_t handle,
                          void (Vasko::*unregister_op)(int64_t));

  void ShutdownInternal();

  VaskoFactoryOptions factory_options_;
  std::unique_ptr<ThreadExecutor> vasko_thread_;
  const ThreadChecker thread_checker_;
  std::shared_ptr<ClientExecutor> client_executor_;
  std::shared_ptr<PlatformDelegateWrapper> platform_delegate_;
  std::shared_ptr<TraceSinkWrapper> trace_sink_;
  std::shared_ptr<const options::InitializeOptions> initialize_options_ =
      std::make_shared<const options::InitializeOptions>();
  std::atomic<bool> has_shutdown_{false};
  std::shared_ptr<CloudStore> cloud_store_;
  int64_t next_observer_id_ = 0;
  std::unordered_map<int64_t, ObserverEntry> observers_;
  std::shared_ptr<Vasko> vasko_;  // written once, on "vasko_thread"
  SafeCallbackFactory callback_factory_;
};

// The client API factory's choice: the threaded adapter over `make_impl` when
// `use_background_thread` is set, else `make_impl` itself.
std::shared_ptr<Vasko> CreateVasko(const VaskoFactoryOptions& options, WrappedVaskoMaker make_impl);

}  // namespace vasko

#endif  // FILESYNC_API_COMMON_BACKGROUND_THREAD_VASKO_DECORATOR_H_
