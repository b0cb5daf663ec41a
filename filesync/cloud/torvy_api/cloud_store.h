// CloudStore: the interface through which the file-sync core reaches the storage
// service: account and settings reads, item queries and lookups, change lists, item and
// workspace mutations, batches, generated ids, revisions, content download and upload.
//
// Two classes implement it: the REST store (TorvyV2CloudStore) over the generated REST
// client, and the sync engine's ThrottledCloudStore, which forwards every call to another
// CloudStore after one shared back-off delay. The operations below are in slot order,
// shared by both.
//
// Contract of every implementation:
//   - Initialize is called once, before anything but SetMetricsDelegate; Shutdown once,
//     last. SetMetricsDelegate and Shutdown are the only synchronous operations.
//   - Every other operation calls its callback exactly once, also on failure, except that
//     an operation started after Shutdown, or answered after it, never calls back.
//   - Operations are called on the engine's thread. Failures are statuses, never
//     exceptions. Callbacks receive results by const reference (copy what you keep),
//     except the owned results, which they take over.
#ifndef FILESYNC_CLOUD_TORVY_API_CLOUD_STORE_H_
#define FILESYNC_CLOUD_TORVY_API_CLOUD_STORE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "filesync/base/client/base/byte_buffer.h"
#include "filesync/base/client/base/executor.h"
#include "filesync/base/client/common/cloud_item_query_request.h"
#include "filesync/proto/enum_names.h"
#include "filesync/store/client/common/internal_query_page.h"
#include "torvy/dataservice/proto/core_portable.pb.h"
#include "vasko/client/proto/options_proto_portable.pb.h"
#include "vasko/client/proto/vasko_proto_portable.pb.h"

namespace vasko {

class MetricsDelegate;
class PlatformDelegate;
// The engine object through which uploads size and read their content.
class ContentSource;
// The engine's handle of one content to upload; never dereferenced by a cloud store.
using ContentInput = const void*;

// One mutation of a batch upload.
struct BatchContext {
  std::unique_ptr<MutateItemRequest> metadata_request;
  std::unique_ptr<torvy::ds::Item> item_for_content_upload;
  ContentInput content_input = nullptr;
  std::string resumable_upload_url;
  int64_t offset = 0;
  int64_t entry_size = 0;
  int64_t upload_key = 0;
};

class CloudStore {
 public:
  using StatusCallback = std::function<void(Status)>;
  using AccountSettingsCallback = std::function<void(Status, const torvy::ds::UserPrefList&)>;
  using AccountCallback = std::function<void(Status, const torvy::ds::Account&)>;
  using AppListCallback = std::function<void(const torvy::ds::AppSettingsResponse&)>;
  using AppliedCategoriesCallback =
      std::function<void(const torvy::ds::AppliedCategoriesResponse&)>;
  using QueryCallback = std::function<void(std::shared_ptr<InternalQueryPage>)>;
  using OwnedQueryCallback = std::function<void(std::unique_ptr<torvy::ds::ItemQueryResponse>)>;
  using ChangeList = std::vector<std::unique_ptr<torvy::ds::ListChangesResponse>>;
  using ListChangesCallback = std::function<void(Status, ChangeList)>;
  using MutateCallback = std::function<void(const torvy::ds::MutateItemResponse&)>;
  using BatchMutateCallback =
      std::function<void(const std::vector<torvy::ds::MutateItemResponse>&)>;
  using DumpStatsCallback = std::function<void(Status, const torvy::ds::QuibraStats&)>;
  using WorkspaceQueryCallback =
      std::function<void(std::unique_ptr<torvy::ds::WorkspaceQueryResponse>)>;
  using WorkspaceFindCallback =
      std::function<void(std::unique_ptr<torvy::ds::WorkspaceFindByIdsResponse>)>;
  using MutateWorkspaceCallback = std::function<void(const torvy::ds::MutateWorkspaceResponse&)>;
  using CloudIdsCallback = std::function<void(Status, const std::vector<std::string>&)>;
  using RevisionsCallback = std::function<void(const torvy::ds::ListRevisionsResponse&)>;
  using ChunkCallback = std::function<Status(ByteBuffer)>;
  using RootIdCallback = std::function<void(const std::string&)>;
  using UploadUrlCallback = std::function<void(Status, const std::string&)>;
  using UploadStatusCallback = std::function<void(Status, int64_t)>;

  virtual ~CloudStore() = default;

  // 1. `transport_executor` may be null. `platform` is not owned.
  virtual void Initialize(const options::InitializeOptions& options,
                          const std::set<int32_t>& requested_item_fields, bool glimra_space,
                          PlatformDelegate* platform, std::shared_ptr<Executor> task_executor,
                          std::shared_ptr<Executor> transport_executor,
                          StatusCallback callback) = 0;
  // 2. The delegate is not owned and must outlive the store.
  virtual void SetMetricsDelegate(MetricsDelegate* delegate) = 0;
  // 3.
  virtual void Shutdown() = 0;
  // 4 to 7.
  virtual void GetAccountSettings(AccountSettingsCallback callback) = 0;
  virtual void GetAccount(AccountCallback callback) = 0;
  virtual void GetAppList(AppListCallback callback) = 0;
  virtual void GetAppliedCategories(const torvy::ds::AppliedCategoriesRequest& request,
                                    AppliedCategoriesCallback callback) = 0;
  // 8. The callback receives a page whose first response is ready.
  // The request carries the root-ancestor flag, which never goes on the wire.
  virtual void Query(int32_t page_size, const CloudItemQueryRequest& request,
                     QueryCallback callback) = 0;
  // 9.
  virtual void QueryByIds(const torvy::ds::FindByIdsRequest& request,
                          OwnedQueryCallback callback) = 0;
  // 10. One response per request, in request order.
  virtual void ListChanges(const std::vector<torvy::ds::ListChangesRequest>& requests,
                           ListChangesCallback callback) = 0;
  // 11 to 15.
  virtual void Create(const MutateItemRequest& request, MutateCallback callback) = 0;
  virtual void Copy(const MutateItemRequest& request, MutateCallback callback) = 0;
  virtual void Update(const MutateItemRequest& request, MutateCallback callback) = 0;
  virtual void Delete(const MutateItemRequest& request, MutateCallback callback) = 0;
  virtual void Remove(const MutateItemRequest& request, MutateCallback callback) = 0;
  // 16. `source` is not owned; the contexts' content inputs outlive the call.
  virtual void BatchMutate(const std::vector<const BatchContext*>& contexts, ContentSource* source,
                           BatchMutateCallback callback) = 0;
  // 17, 18.
  virtual void GetDumpStats(DumpStatsCallback callback) = 0;
  virtual void ListTeamTorvys(const torvy::ds::TeamTorvyQueryRequest& request,
                              OwnedQueryCallback callback) = 0;
  // 19 to 23.
  virtual void ListWorkspaces(const torvy::ds::WorkspaceQueryRequest& request,
                              WorkspaceQueryCallback callback) = 0;
  virtual void ListWorkspacesByIds(const torvy::ds::WorkspaceFindByIdsRequest& request,
                                   WorkspaceFindCallback callback) = 0;
  virtual void CreateWorkspace(const torvy::ds::CreateWorkspaceRequest& request,
                               MutateWorkspaceCallback callback) = 0;
  virtual void UpdateWorkspace(const torvy::ds::UpdateWorkspaceRequest& request,
                               MutateWorkspaceCallback callback) = 0;
  virtual void DeleteWorkspace(const torvy::ds::DeleteWorkspaceRequest& request,
                               MutateWorkspaceCallback callback) = 0;
  // 24, 25.
  virtual void FetchCloudIds(CloudIdsCallback callback) = 0;
  virtual void ListRevisions(const torvy::ds::ListRevisionsRequest& request,
                             RevisionsCallback callback) = 0;
  // 26. `executor` may be null. TORVY_CLOUD_STORE_ERROR: an answer the store could not
  // use; the chunks it delivered before (if any) are not the revision's bytes.
  virtual void DownloadContent(const std::string& item_id, const std::string& revision_id,
                               int64_t offset, int64_t length, int64_t expected_size,
                               bool request_flag, Executor* executor, ChunkCallback on_chunk,
                               StatusCallback done) = 0;
  // 27, 28.
  virtual void DownloadThumbnail(const std::string& item_id, ChunkCallback on_chunk,
                                 StatusCallback done) = 0;
  virtual void GetRootId(RootIdCallback callback) = 0;
  // 29 to 31.
  virtual void GetResumableUploadUrl(const torvy::ds::Item& item, const MutateItemRequest& request,
                                     UploadUrlCallback callback) = 0;
  virtual void GetResumableUploadStatus(const std::string& upload_url,
                                        UploadStatusCallback callback) = 0;
  virtual void ResumableUpload(const std::string& upload_url, const torvy::ds::Item& item,
                               int64_t offset, int64_t length, ContentInput input,
                               ContentSource* source, MutateCallback callback) = 0;
};

}  // namespace vasko

#endif  // FILESYNC_CLOUD_TORVY_API_CLOUD_STORE_H_
