// SyncEngine: the interface through which the client API implementation works the sync
// engine. Each operation answers at once, forwards to the cloud store, runs the mutation
// road, merges items, starts a fetch, or reaches the content operations; SyncEngineImpl
// implements it. The operations keep the interface's order.
//
// ContentOpener: the engine's face for the file-dance manager: an open for swap and a push
// at once.
//
// All operations are called on the core's API thread; every callback is called exactly
// once, on that thread.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_SYNC_ENGINE_H_
#define FILESYNC_SYNC_CLIENT_SYNC_SYNC_ENGINE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filesync/base/client/base/byte_buffer.h"
#include "filesync/sync/client/sync/cloud_fetch_result.h"
#include "filesync/sync/client/sync/cloud_store.h"
#include "filesync/sync/client/sync/content_context_impl.h"
#include "filesync/sync/client/sync/fetch_completion.h"
#include "torvy/dataservice/proto/core_portable.pb.h"
#include "vasko/client/proto/options_proto_portable.pb.h"
#include "vasko/client/proto/sync_engine_activity_state_proto_portable.pb.h"

namespace vasko {

// The value the client API keeps beside a query whose results it merges; the engine
// stores it with the query as the queued query's complete flag and limit.
struct QueryCompanion {
  bool flag = false;
  int32_t value = 0;
};

class SyncEngine {
 public:
  using StatusCallback = std::function<void(Status)>;
  using MutateCallback = std::function<void(torvy::ds::MutateItemResponse)>;
  using WorkspaceCallback = ThrottledCloudStore::WorkspaceCallback;
  using MergedItemsCallback = std::function<void(Status, std::vector<torvy::ds::Item>)>;
  using QueryResponseCallback = std::function<void(torvy::ds::ItemQueryResponse)>;
  using BufferCallback = std::function<void(Status, ByteBuffer)>;
  using OpenCallback = std::function<void(Status, std::shared_ptr<ContentContextImpl>)>;
  using StateCallback = std::function<void(Status, SyncEngineActivityState)>;

  virtual ~SyncEngine() = default;

  virtual void Initialize(const options::InitializeOptions& options, StatusCallback done) = 0;
  virtual void PollForChangesWithOptions(const torvy::ds::PollForChangesOptions& options,
                                         PollCallback done) = 0;
  virtual void ResetCache(StatusCallback done) = 0;
  virtual void UpdateTeamTorvy(const torvy::ds::UpdateTeamTorvyRequest& request,
                               MutateCallback done) = 0;
  virtual void UpdateWorkspace(const torvy::ds::UpdateWorkspaceRequest& request,
                               WorkspaceCallback done) = 0;
  virtual void Update(const torvy::ds::UpdateItemRequest& request, MutateCallback done) = 0;
  virtual void CreateTeamTorvy(const torvy::ds::CreateTeamTorvyRequest& request,
                               MutateCallback done) = 0;
  virtual void CreateWorkspace(const torvy::ds::CreateWorkspaceRequest& request,
                               WorkspaceCallback done) = 0;
  virtual void DeleteTeamTorvy(const torvy::ds::DeleteTeamTorvyRequest& request,
                               MutateCallback done) = 0;
  virtual void DeleteWorkspace(const torvy::ds::DeleteWorkspaceRequest& request,
                               WorkspaceCallback done) = 0;
  virtual void Create(const torvy::ds::CreateItemRequest& request, MutateCallback done) = 0;
  virtual void Delete(const torvy::ds::DeleteItemRequest& request, MutateCallback done) = 0;
  // `item` is the stored item the request addresses.
  virtual void Remove(const torvy::ds::RemoveItemRequest& request, const torvy::ds::Item& item,
                      MutateCallback done) = 0;
  virtual void Copy(const torvy::ds::CopyItemRequest& request, MutateCallback done) = 0;
  virtual void GetThumbnail(int64_t stable_id, BufferCallback done) = 0;
  // `query` may be null.
  virtual void MergeQueryResults(std::unique_ptr<torvy::ds::ItemQueryRequest> query,
                                 QueryCompanion companion, std::vector<torvy::ds::Item> items,
                                 MergedItemsCallback done) = 0;
  virtual void MergeItems(std::vector<torvy::ds::Item> items, QueryResponseCallback done) = 0;
  virtual void Precache(int64_t stable_id, StatusCallback done) = 0;
  virtual void Open(int64_t stable_id, OpenCallback done) = 0;
  virtual void Read(std::shared_ptr<ContentContextImpl> context, int64_t offset, int64_t size,
                    BufferCallback done) = 0;
  virtual void PrefetchForRead(std::shared_ptr<ContentContextImpl> context, int64_t offset,
                               int64_t length, StatusCallback done) = 0;
  virtual void Write(std::shared_ptr<ContentContextImpl> context, int64_t offset,
                     ByteBuffer data, StatusCallback done) = 0;
  virtual void Truncate(std::shared_ptr<ContentContextImpl> context, int64_t size,
                        StatusCallback done) = 0;
  virtual void Flush(std::shared_ptr<ContentContextImpl> context, StatusCallback done) = 0;
  virtual void Close(std::shared_ptr<ContentContextImpl> context, StatusCallback done) = 0;
  virtual void GetState(StateCallback done) = 0;
  // Synchronous: the item's content size as the app sees it, -1 when unknown.
  virtual int64_t GetContentSize(const torvy::ds::Item& item) = 0;
  virtual void Shutdown() = 0;
  virtual void MergeCloudFetchResult(CloudFetchResult result, StatusCallback done) = 0;
  virtual void FetchDivergentItems(std::vector<std::string> item_ids) = 0;
  virtual void OpenForSwap(int64_t stable_id, const LocalContentEntry& entry,
                           StatusCallback done) = 0;
  virtual void RunPushTask() = 0;
};

class ContentOpener {
 public:
  virtual ~ContentOpener() = default;
  // An open in swap mode followed by a whole-file fetch, then a close.
  virtual void OpenForSwap(int64_t stable_id, const LocalContentEntry& entry,
                           std::function<void(Status)> done) = 0;
  virtual void RunPushTask() = 0;
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_SYNC_ENGINE_H_
