// Vasko: the client API of the file-sync core. One abstract class whose operations are
// everything a client can ask of the core: start and stop it, query items, mutate items
// and workspaces, read and write file content, and watch for changes and activity.
//
// Two classes implement it: VaskoImpl (the implementation proper) and the threaded
// adapter, which runs every operation of a wrapped VaskoImpl on the core's API thread.
// The Java binding holds a Vasko and never knows which of the two it holds.
//
// Conventions of every operation:
//   - Requests are passed by const reference; the callee copies what it keeps.
//   - Every callback is a copyable function object taken by value and called at most
//     once (observers once per notification), possibly before the operation returns.
//   - A message passed to a callback by const reference is lent for the call only; an
//     owned pointer hands the message to the client.
//   - Failures travel as the callback's Status argument or as the response's own status
//     field; nothing throws.
//
// Threads: the interface promises nothing. VaskoImpl must be called on the one thread
// that owns it; the threaded adapter may be called from the client's thread.
#ifndef FILESYNC_API_VASKO_H_
#define FILESYNC_API_VASKO_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filesync/base/client/base/byte_buffer.h"
#include "filesync/proto/enum_names.h"
#include "filesync/sync/client/sync/fetch_completion.h"
#include "torvy/dataservice/proto/core_portable.pb.h"
#include "vasko/client/proto/cached_corpus_type_proto_portable.pb.h"
#include "vasko/client/proto/options_proto_portable.pb.h"
#include "vasko/client/proto/sync_engine_activity_state_proto_portable.pb.h"

namespace vasko {

class ContentContextImpl;
// The page of a paged query; declared with its implementations.
class QueryPage;
struct VaskoFactoryOptions;

// The content handle that Open hands out and the content operations take back: the sync
// engine's open-content context.
using ContentHandle = std::shared_ptr<ContentContextImpl>;
// The sync engine's answer to a poll for changes: the change count first.
using PollForChangesResult = PollSummary;

class Vasko {
 public:
  // The callback types (nested: the stores have callback types of the same names).
  using InitializeCallback = std::function<void(Status)>;
  using StatusCallback = std::function<void(Status)>;
  using ResetCacheCallback = std::function<void(Status, const std::string& message)>;
  using GetAccountCallback = std::function<void(Status, const torvy::ds::Account&)>;
  using GetAppListCallback = std::function<void(const torvy::ds::AppSettingsResponse&)>;
  using AppliedCategoryQueryCallback =
      std::function<void(const torvy::ds::AppliedCategoriesResponse&)>;
  using GetAccountSettingsCallback = std::function<void(Status, const torvy::ds::UserPrefList&)>;
  // Receives the page with its first page loaded.
  using QueryPageCallback = std::function<void(std::shared_ptr<QueryPage>)>;
  using ItemQueryCallback = std::function<void(const torvy::ds::ItemQueryResponse&)>;
  using OwnedItemQueryCallback = std::function<void(std::unique_ptr<torvy::ds::ItemQueryResponse>)>;
  using WorkspaceQueryCallback =
      std::function<void(std::unique_ptr<torvy::ds::WorkspaceQueryResponse>)>;
  using WorkspaceFindByIdsCallback =
      std::function<void(std::unique_ptr<torvy::ds::WorkspaceFindByIdsResponse>)>;
  // The value is a stable id, or the corpus size for GetLocalCorpusSize.
  using StableIdCallback = std::function<void(Status, int64_t)>;
  using RootIdCallback = std::function<void(const std::string& root_id)>;
  using ItemIdCallback = std::function<void(Status, const std::string& item_id)>;
  using ListRevisionsCallback = std::function<void(const torvy::ds::ListRevisionsResponse&)>;
  using ListChangesCallback = std::function<void(const torvy::ds::ListChangesResponse&)>;
  using PollForChangesCallback = std::function<void(Status, const PollForChangesResult&)>;
  using MutateItemCallback = std::function<void(const torvy::ds::MutateItemResponse&)>;
  using MutateWorkspaceCallback = std::function<void(const torvy::ds::MutateWorkspaceResponse&)>;
  using OpenCallback = std::function<void(Status, ContentHandle)>;
  using ContentCallback = std::function<void(Status, ByteBuffer)>;
  using GetStateCallback = std::function<void(Status, const SyncEngineActivityState&)>;
  using ActivityChangeCallback = std::function<void(const SyncEngineActivityNotification&)>;
  using LocalFSQueryCallback =
      std::function<void(Status, const std::vector<torvy::ds::Item>& items)>;

  virtual ~Vasko() = default;

  // Makes the client API over the components `options` names, to be called on the thread
  // that will own it: the threaded client adapter when `use_background_thread` is set (it
  // builds its VaskoImpl on "vasko_thread"), else a VaskoImpl. Defined beside the adapter
  // (filesync_client_adapter).
  static std::shared_ptr<Vasko> Create(const VaskoFactoryOptions& options);

  // Start and stop. Expected order: Initialize once, any operations, Shutdown once.
  virtual void Initialize(const options::InitializeOptions& options,
                          InitializeCallback callback) = 0;
  // The options Initialize copied (the default instance before).
  virtual const options::InitializeOptions& GetInitializeOptions() = 0;
  virtual void Shutdown() = 0;
  // True once Shutdown has run.
  virtual bool HasShutdown() = 0;

  virtual void ResetCache(ResetCacheCallback callback) = 0;
  virtual void GetAccount(GetAccountCallback callback) = 0;
  virtual void GetAppList(GetAppListCallback callback) = 0;
  virtual void GetAppliedCategories(const torvy::ds::AppliedCategoriesRequest& request,
                                    AppliedCategoryQueryCallback callback) = 0;
  virtual void GetAccountSettings(GetAccountSettingsCallback callback) = 0;

  // Queries.
  virtual void QueryPaged(const torvy::ds::ItemQueryRequest& query,
                          const torvy::ds::QueryOptions& options, QueryPageCallback callback) = 0;
  // As the form with options, given default options whose field 2 is set to false.
  virtual void QueryAll(const torvy::ds::ItemQueryRequest& query, ItemQueryCallback callback) = 0;
  virtual void QueryAll(const torvy::ds::ItemQueryRequest& query,
                        const torvy::ds::QueryOptions& options, ItemQueryCallback callback) = 0;
  virtual void QueryByIds(const torvy::ds::FindByIdsRequest& request,
                          OwnedItemQueryCallback callback) = 0;
  virtual void ListTeamTorvys(const torvy::ds::TeamTorvyQueryRequest& request,
                              OwnedItemQueryCallback callback) = 0;
  virtual void ListWorkspaces(const torvy::ds::WorkspaceQueryRequest& request,
                              WorkspaceQueryCallback callback) = 0;
  virtual void ListWorkspacesByIds(const torvy::ds::WorkspaceFindByIdsRequest& request,
                                   WorkspaceFindByIdsCallback callback) = 0;

  // Ids.
  virtual void GetRootStableId(StableIdCallback callback) = 0;
  virtual void GetRootId(RootIdCallback callback) = 0;
  virtual void GetStableId(const std::string& item_id, StableIdCallback callback) = 0;
  virtual void GetItemId(int64_t stable_id, ItemIdCallback callback) = 0;
  virtual void GetLocalCorpusSize(StableIdCallback callback) = 0;
  virtual void ListRevisions(const torvy::ds::ListRevisionsRequest& request,
                             ListRevisionsCallback callback) = 0;

  // Change observers: the handle means nothing to activity observers; an unknown handle
  // is ignored.
  virtual int64_t RegisterChangeNotifyObserver(ListChangesCallback callback) = 0;
  virtual void UnregisterChangeNotifyObserver(int64_t handle) = 0;
  // As PollForChangesWithOptions with default options.
  virtual void PollForChanges(PollForChangesCallback callback) = 0;
  virtual void PollForChangesWithOptions(const torvy::ds::PollForChangesOptions& options,
                                         PollForChangesCallback callback) = 0;

  // Item and workspace mutations.
  virtual void Update(const torvy::ds::UpdateItemRequest& request, MutateItemCallback callback) = 0;
  virtual void UpdateTeamTorvy(const torvy::ds::UpdateTeamTorvyRequest& request,
                               MutateItemCallback callback) = 0;
  virtual void UpdateWorkspace(const torvy::ds::UpdateWorkspaceRequest& request,
                               MutateWorkspaceCallback callback) = 0;
  virtual void Create(const torvy::ds::CreateItemRequest& request, MutateItemCallback callback) = 0;
  virtual void CreateTeamTorvy(const torvy::ds::CreateTeamTorvyRequest& request,
                               MutateItemCallback callback) = 0;
  virtual void CreateWorkspace(const torvy::ds::CreateWorkspaceRequest& request,
                               MutateWorkspaceCallback callback) = 0;
  virtual void DeleteTeamTorvy(const torvy::ds::DeleteTeamTorvyRequest& request,
                               MutateItemCallback callback) = 0;
  virtual void DeleteWorkspace(const torvy::ds::DeleteWorkspaceRequest& request,
                               MutateWorkspaceCallback callback) = 0;
  virtual void Copy(const torvy::ds::CopyItemRequest& request, MutateItemCallback callback) = 0;
  virtual void Remove(const torvy::ds::RemoveItemRequest& request, MutateItemCallback callback) = 0;
  virtual void Delete(const torvy::ds::DeleteItemRequest& request, MutateItemCallback callback) = 0;
  virtual void EmptyTrash(const torvy::ds::EmptyTrashRequest& request,
                          MutateItemCallback callback) = 0;
  virtual void MigrateItems(std::vector<std::unique_ptr<torvy::ds::Item>> items,
                            StatusCallback callback) = 0;

  // File content.
  virtual void Open(int64_t stable_id, OpenCallback callback) = 0;
  virtual void GetThumbnail(int64_t stable_id, ContentCallback callback) = 0;
  virtual void Precache(int64_t stable_id, StatusCallback callback) = 0;
  virtual void Read(ContentHandle handle, int64_t offset, int64_t length,
                    ContentCallback callback) = 0;
  virtual void PrefetchForRead(ContentHandle handle, int64_t offset, int64_t length,
                               StatusCallback callback) = 0;
  virtual void Write(ContentHandle handle, int64_t offset, ByteBuffer data,
                     StatusCallback callback) = 0;
  virtual void Truncate(ContentHandle handle, int64_t size, StatusCallback callback) = 0;
  virtual void Flush(ContentHandle handle, StatusCallback callback) = 0;
  virtual void Close(ContentHandle handle, StatusCallback callback) = 0;

  // Engine activity.
  virtual void GetState(GetStateCallback callback) = 0;
  virtual int64_t RegisterActivityObserver(ActivityChangeCallback callback) = 0;
  virtual void UnregisterActivityObserver(int64_t handle) = 0;
  // Synchronous: the content's size as the engine sees it.
  virtual int64_t GetContentSize(ContentHandle handle) = 0;
  virtual void RunLocalFSQuery(const torvy::ds::TorvyFSQuery& query,
                               LocalFSQueryCallback callback) = 0;

  // Tests only (the binding's setFullCacheCorpusForTest): sets the local store's cached
  // corpus type on the thread that owns the store's SQLite connection. This default
  // answers UNSUPPORTED.
  virtual void SetCacheTypeForTest(CachedCorpusType cache_type, StatusCallback callback) {
    (void)cache_type;
    callback(Status::UNSUPPORTED);
  }
};

}  // namespace vasko

#endif  // FILESYNC_API_VASKO_H_
