// TorvyV2CloudStore: the CloudStore over the storage service's REST API.
//
// The store owns its generated client (made at Initialize over the given transport, or
// over a cross-thread decorator when a transport executor is given), its credential and
// three rate limiters (reads, writes, thumbnails). Every request takes a token of one of
// them, runs with a completion guarded by the store's shutdown flag and ends in one
// callback. Reads are built here: account, settings, apps, applied categories, root id,
// dump statistics, queries and lookups by id, TeamTorvy listing, change lists, generated
// ids and revisions; the five single-item mutations, batches, uploads, downloads,
// thumbnails and workspaces.
//
// Threads: operations, Initialize and Shutdown run on the engine's thread (the thread of
// Initialize); completions run where the REST client completes requests (with a
// transport executor, on the task executor). Download chunks reach their callback on the
// executor given to DownloadContent (thumbnails: on the task executor), in order, and
// the done callback follows them there; without an executor, where the body is written.
// Upload bodies that a transport of its own thread reads ask the content source on the
// task executor. Shutdown may be called on another thread: it sets the flag at once and
// posts the rest to the task executor. After Shutdown no callback is called. Always
// owned through a shared pointer (Create).
//
// TraceParameterRule / AddTraceParameters: the request-trace decoration that the
// platform transport applies to every outgoing request; the rule is compiled once, when
// the store is created, and the transport reaches it through the options holder.
#ifndef FILESYNC_CLOUD_TORVY_API_TORVY_V2_CLOUD_STORE_H_
#define FILESYNC_CLOUD_TORVY_API_TORVY_V2_CLOUD_STORE_H_

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <json/value.h>

#include "filesync/base/client/base/execution_context.h"
#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/base/tracing.h"
#include "filesync/base/client/common/token_bucket.h"
#include "filesync/base/client/common/url_util.h"
#include "filesync/cloud/auth/basic_oauth2_authorization.h"
#include "filesync/cloud/data/async_data_reader.h"
#include "filesync/cloud/data/staged_body.h"
#include "filesync/cloud/service/torvy_service.h"
#include "filesync/cloud/torvy_api/chunk_writer.h"
#include "filesync/cloud/torvy_api/cloud_store.h"
#include "filesync/cloud/transport/http_transport.h"
#include "vasko/client/torvy_api/options_portable.pb.h"

namespace vasko {
namespace cloud {

// The longest URL the trace pattern is matched against; longer URLs stay undecorated.
inline constexpr size_t kMaxTracedUrlLength = 2048;

class TraceParameterRule {
 public:
  // Compiles the options' trace URL pattern (ECMAScript); an empty or invalid pattern, or
  // no trace token nor e-mail, makes a rule that changes nothing.
  explicit TraceParameterRule(const torvy_api::TorvyOptions& options);

  // The URL with the trace parameters when the whole of `url` matches, else `url`.
  std::string Decorate(const std::string& url) const;
  bool active() const { return pattern_.has_value(); }

 private:
  std::optional<std::regex> pattern_;
  std::string parameters_;  // "trace=...&trace.deb=..."
};

// What the platform transport holds to reach the store's trace rule.
struct TorvyOptionsHolder {
  const TraceParameterRule* trace_rule = nullptr;
};

// Rewrites the request's URL by the holder's rule; nothing without a rule.
void AddTraceParameters(const TorvyOptionsHolder* holder, HttpRequest* request);

// A mutation's built method, or the status (and text) that refuses its request: then
// nothing is sent.
struct BuiltMethod {
  Status status = Status::SUCCESS;
  std::string error;
  std::unique_ptr<ClientServiceRequest> method;
};

class TorvyV2CloudStore : public CloudStore,
                          public std::enable_shared_from_this<TorvyV2CloudStore> {
 public:
  // Writes the address of the store's trace rule into `holder` (may be null). `tracer`
  // may be null; `endpoints` give the environment hosts.
  static std::shared_ptr<TorvyV2CloudStore> Create(
      const torvy_api::TorvyOptions& options, std::unique_ptr<TransportLayerConfig> config,
      std::unique_ptr<HttpTransport> transport, std::unique_ptr<OAuth2Credential> credential,
      TorvyOptionsHolder* holder, Tracer* tracer,
      const ServiceEndpoints& endpoints = ServiceEndpoints::Placeholders());
  ~TorvyV2CloudStore() override;

  void Initialize(const options::InitializeOptions& options,
                  const std::set<int32_t>& requested_item_fields, bool glimra_space,
                  PlatformDelegate* platform, std::shared_ptr<Executor> task_executor,
                  std::shared_ptr<Executor> transport_executor, StatusCallback callback) override;
  void SetMetricsDelegate(MetricsDelegate* delegate) override;
  void Shutdown() override;
  void GetAccountSettings(AccountSettingsCallback callback) override;
  void GetAccount(AccountCallback callback) override;
  void GetAppList(AppListCallback callback) override;
  void GetAppliedCategories(const torvy::ds::AppliedCategoriesRequest& request,
                            AppliedCategoriesCallback callback) override;
  void Query(int32_t page_size, const CloudItemQueryRequest& request,
             QueryCallback callback) override;
  void QueryByIds(const torvy::ds::FindByIdsRequest& request,
                  OwnedQueryCallback callback) override;
  void ListChanges(const std::vector<torvy::ds::ListChangesRequest>& requests,
                   ListChangesCallback callback) override;
  void Create(const MutateItemRequest& request, MutateCallback callback) override;
  void Copy(const MutateItemRequest& request, MutateCallback callback) override;
  void Update(const MutateItemRequest& request, MutateCallback callback) override;
  void Delete(const MutateItemRequest& request, MutateCallback callback) override;
  void Remove(const MutateItemRequest& request, MutateCallback callback) override;
  void BatchMutate(const std::vector<const BatchContext*>& contexts, ContentSource* source,
                   BatchMutateCallback callback) override;
  void GetDumpStats(DumpStatsCallback callback) override;
  void ListTeamTorvys(const torvy::ds::TeamTorvyQueryRequest& request,
                      OwnedQueryCallback callback) override;
  void ListWorkspaces(const torvy::ds::WorkspaceQueryRequest& request,
                      WorkspaceQueryCallback callback) override;
  void ListWorkspacesByIds(const torvy::ds::WorkspaceFindByIdsRequest& request,
                           WorkspaceFindCallback callback) override;
  void CreateWorkspace(const torvy::ds::CreateWorkspaceRequest& request,
                       MutateWorkspaceCallback callback) override;
  void UpdateWorkspace(const torvy::ds::UpdateWorkspaceRequest& request,
                       MutateWorkspaceCallback callback) override;
  void DeleteWorkspace(const torvy::ds::DeleteWorkspaceRequest& request,
                       MutateWorkspaceCallback callback) override;
  void FetchCloudIds(CloudIdsCallback callback) override;
  void ListRevisions(const torvy::ds::ListRevisionsRequest& request,
                     RevisionsCallback callback) override;
  void DownloadContent(const std::string& item_id, const std::string& revision_id,
                       int64_t offset, int64_t length, int64_t expected_size, bool request_flag,
                       Executor* executor, ChunkCallback on_chunk, StatusCallback done) override;
  void DownloadThumbnail(const std::string& item_id, ChunkCallback on_chunk,
                         StatusCallback done) override;
  void GetRootId(RootIdCallback callback) override;
  void GetResumableUploadUrl(const torvy::ds::Item& item, const MutateItemRequest& request,
                             UploadUrlCallback callback) override;
  void GetResumableUploadStatus(const std::string& upload_url,
                                UploadStatusCallback callback) override;
  void ResumableUpload(const std::string& upload_url, const torvy::ds::Item& item, int64_t offset,
                       int64_t length, ContentInput input, ContentSource* source,
                       MutateCallback callback) override;

  // The store's second interface: one authorized request to the configured service.
  // `method` 2 sends a POST carrying `body`, any other value a GET without a body. A URL
  // on another scheme, host or port answers TORVY_CLOUD_STORE_ERROR: the credential is
  // sent only to the configured service.
  using AuthorizedRequestCallback = std::function<void(Status, const std::string&)>;
  void ExecuteAuthorizedRequest(std::string body, const std::string& url,
                                const std::string& content_type, int32_t method,
                                AuthorizedRequestCallback callback);

  // The store's own operations, after the interface's.
  OAuth2Credential* GetCredential() const { return credential_.get(); }
  void SetShutdownCallback(std::function<void()> callback);
  void AddShutdownCallback(std::function<void()> callback);

  // What Initialize set up, for the store's own tests.
  const std::vector<std::string>& settings_namespaces() const { return settings_namespaces_; }
  int32_t max_change_page_size() const { return max_change_page_size_; }
  torvy_rest::TorvyService* service() const { return service_.get(); }
  bool is_shut_down() const { return shutdown_flag_->load(); }
  // The clock of the rate limiters and the change list's back-off (tests pass their
  // executor's fake clock); set it before Initialize.
  void SetClock(const Clock* clock) { clock_ = clock; }
  // The most bytes of one resumable upload piece (kMaxUploadPieceBytes unless a test of
  // the piece protocol makes it smaller); at most kMaxUploadPieceBytes.
  void SetUploadPieceBytes(int64_t bytes) {
    upload_piece_bytes_ = std::max<int64_t>(1, std::min(bytes, kMaxUploadPieceBytes));
  }
  // The most bytes of one ranged download request (kMaxDownloadPieceBytes unless a test
  // of the pieces makes it smaller); at most kMaxDownloadPieceBytes.
  void SetDownloadPieceBytes(int64_t bytes) {
    download_piece_bytes_ = std::max<int64_t>(1, std::min(bytes, kMaxDownloadPieceBytes));
  }

 private:
  struct ChangePass;
  struct IdLookup;
  struct TeamListing;

  TorvyV2CloudStore(const torvy_api::TorvyOptions& options,
                    std::unique_ptr<TransportLayerConfig> config,
                    std::unique_ptr<HttpTransport> transport,
                    std::unique_ptr<OAuth2Credential> credential, Tracer* tracer,
                    const ServiceEndpoints& endpoints);

  // Starts `method` through `bucket` (see execute_with_token.h); `completion` holds a
  // share of the store and is dropped after Shutdown.
  void ExecuteMethodWithToken(TokenBucket* bucket, std::unique_ptr<ClientServiceRequest> method,
                              std::function<void(HttpRequest*)> completion);
  // Sends a method at once, guarded by the shutdown flag only (later pages).
  void SendGuarded(std::unique_ptr<ClientServiceRequest> method,
                   std::function<void(HttpRequest*)> completion);
  // The parts of one logical batch: one token of `bucket` for all, then every part in
  // one multipart batch to the configured API host. Each part's completion is guarded by
  // the shutdown flag, and the batch fires none once the flag is set.
  using Part = std::pair<std::unique_ptr<ClientServiceRequest>, std::function<void(HttpRequest*)>>;
  // `on_batch` (may be empty) runs with the batch request once the batch is done, after
  // the parts' completions. With `refusal_reaches_parts`, a batch refused with an HTTP
  // error gives each part that answer instead of clearing it (the change list's passes).
  void SendPartsWithToken(TokenBucket* bucket, std::vector<Part> parts,
                          std::function<void(HttpRequest*)> on_batch = nullptr,
                          bool refusal_reaches_parts = false);
  // Sends `parts` at once as one multipart batch, guarded as above.
  void SendBatch(std::vector<Part> parts, std::function<void(HttpRequest*)> on_batch = nullptr,
                 bool refusal_reaches_parts = false);
  // Posts `task` to the task executor (runs it at once without one): later pages start
  // once the previous page's exchange has unwound.
  void RunFromFreshTask(const TraceSite& location, Task task);
  // A span when tracing is on, else null.
  std::shared_ptr<TraceSpan> MakeTracedRequestCallback(
      const TraceSite& location, int32_t field_event,
      std::vector<std::pair<std::string, std::string>> arguments);

  // The settings read, for GetAccountSettings and GetDumpStats.
  void ReadSettings(const std::vector<std::string>& namespaces, AccountSettingsCallback callback);
  // The one-id road of Query and the lookups of QueryByIds.
  std::unique_ptr<torvy_rest::FilesGetMethod> MakeGetMethod(
      const std::string& item_id, const torvy::ds::DataserviceRequestDescriptor* descriptor);
  void HandleFileResponse(const std::shared_ptr<IdLookup>& lookup, HttpRequest* request);
  void GetTeamTorvy(const std::string& id,
                    const torvy::ds::DataserviceRequestDescriptor* descriptor,
                    std::function<void(const torvy::ds::ExtendedStatus&, torvy::ds::Item)> done);
  void OnListTeamTorvysComplete(const std::shared_ptr<TeamListing>& listing, HttpRequest* request);
  // The change list, inside an execution context of the store's pool.
  Status ListChangesSync(ExecutionContext* context,
                         const std::vector<torvy::ds::ListChangesRequest>& requests,
                         ChangeList* responses);
  std::unique_ptr<torvy_rest::ChangesListMethod> MakeChangesMethod(
      const torvy::ds::ListChangesRequest& request, const std::string& page_token) const;
  void RunRestOfShutdown();

  // ---- Uploads (torvy_v2_cloud_store_uploads.cc), shared with BatchMutate.
  // The upload endpoint of `item_id` (the collection when empty).
  std::string UploadUrl(const std::string& item_id, bool resumable) const;
  // A PUT of `reader` to `url` with the item's MIME type and, resumable, the lengths.
  std::unique_ptr<HttpRequest> MakeHttpRequestForUpload(const std::string& url,
                                                        const torvy::ds::Item& item, int64_t offset,
                                                        int64_t length, bool resumable,
                                                        std::unique_ptr<AsyncDataReader> reader);
  // One piece of a resumable upload: `length` bytes from `offset` of a content of `total`
  // bytes; "Content-Range" names them unless the piece is the whole content.
  std::unique_ptr<HttpRequest> MakeUploadPieceRequest(const std::string& url,
                                                      const torvy::ds::Item& item, int64_t offset,
                                                      int64_t length, int64_t total,
                                                      std::unique_ptr<AsyncDataReader> reader);
  // Sends the piece of `upload` that starts at `offset`, and the rest after it.
  struct PiecedUpload;
  void SendUploadPiece(std::shared_ptr<PiecedUpload> upload, int64_t offset);
  // True when `url` has the configured service's scheme, host and port.
  bool IsServiceUrl(const std::string& url) const;
  // ExecuteMethodWithToken for a bare HTTP request; `on_token`, when set, runs when the
  // token has come, right before the request is sent.
  void ExecuteRequestWithToken(TokenBucket* bucket, std::unique_ptr<HttpRequest> request,
                               std::function<void(HttpRequest*)> completion,
                               std::function<void()> on_token = nullptr);

  // ---- Workspaces (torvy_v2_cloud_store_workspaces.cc).
  struct WorkspaceListing;
  void OnListWorkspacesComplete(const std::shared_ptr<WorkspaceListing>& listing,
                                HttpRequest* request);
  void OnMutateWorkspaceComplete(std::shared_ptr<TraceSpan> span, HttpRequest* finished,
                                 const MutateWorkspaceCallback& callback);

  // ---- Downloads (torvy_v2_cloud_store_downloads.cc).
  struct DownloadParameters {
    std::string item_id;
    int64_t offset = 0;
    int64_t length = 0;
    // How many bytes a 200 (the whole content: the service ignored the range) may pass
    // on from `offset`: the rest of the download, not only this piece. 0: `length`.
    int64_t whole_answer_length = 0;
    bool request_flag = false;
    Executor* executor = nullptr;
    ChunkCallback on_chunk;
    // The download's first-byte clock, shared by its pieces (see DownloadContentInternal);
    // null: one of this request alone. Set by the piece when the answer is a 200.
    std::shared_ptr<std::atomic<int64_t>> start_micros;
    std::shared_ptr<std::atomic<bool>> whole_answer;
  };
  // One range download asked for in pieces of at most download_piece_bytes_.
  struct PieceDownload;
  void DownloadNextPiece(const std::shared_ptr<PieceDownload>& download);
  // After one piece ended with `status` having passed `delivered` bytes on.
  void OnPieceDownloaded(const std::shared_ptr<PieceDownload>& download, int64_t length,
                         int64_t delivered, bool whole_answer, Status status);
  // One range request of `revision_id` (none when empty).
  void DownloadContentInternal(const DownloadParameters& parameters,
                               const std::string& revision_id, StatusCallback done);
  // The end of both downloads: one status for `done` (not called after Shutdown), which
  // runs where the chunks went, after the last of them.
  void OnContentChunkDownloaded(const StatusCallback& done, std::shared_ptr<TraceSpan> span,
                                TokenBucket* bucket, ChunkWriter* writer, HttpRequest* request);
  // The outcome of a download whose chunks were all taken: the HTTP answer's (logged when
  // it failed).
  Status DownloadHttpOutcome(TokenBucket* bucket, const ChunkWriter& writer,
                             HttpRequest* request);
  // A 416 answer: another revision of `expected_size` to go on with, found once per
  // download; `found` gets it, or the status that ends the download.
  void FindRecoveryRevision(const std::string& item_id, const std::string& revision_id,
                            int64_t expected_size,
                            std::function<void(Status, const std::string&)> found);

  // ---- Batches (torvy_v2_cloud_store_batch.cc).
  struct BatchMutateJoin;
  // Part `index` of a batch through the create/update/remove handler; `done` counts it.
  void CompleteBatchPart(const std::shared_ptr<BatchMutateJoin>& join, size_t index,
                         const MutateItemRequest& request, HttpRequest* finished,
                         std::function<void()> done);
  // A 404 on the update or upload of item `item_id` may name another resource (a parent
  // another client deleted): when `response` holds UNAVAILABLE_RESOURCE, the item itself
  // is read. Only when it is unknown too does the response stay UNAVAILABLE_RESOURCE (the
  // item was deleted elsewhere); an item that is still there gives
  // TORVY_CLOUD_STORE_ERROR, and a read that fails otherwise gives that read's status.
  // Then `done` runs. `response` must live until then.
  void ConfirmItemGone(const std::string& item_id, torvy::ds::MutateItemResponse* response,
                       std::function<void()> done);
  // Sends the content of batch part `index` (`size` bytes; with the creation `metadata`
  // when it is a create) through a resumable session of its own, in pieces, and answers
  // the part from it: a batch body holds at most kMaxUploadPieceBytes of content.
  void UploadBatchPartResumably(const std::shared_ptr<BatchMutateJoin>& join, size_t index,
                                const BatchContext& context, ContentSource* source, int64_t size);
  // Checks every response against the id its request named, then calls back.
  void FinishBatch(std::vector<torvy::ds::MutateItemResponse> responses,
                   const std::vector<std::string>& expected_ids, BatchMutateCallback callback);

  // ---- Item mutations (torvy_v2_cloud_store_mutations.cc), shared with BatchMutate.
  BuiltMethod MakeCreateMethod(const MutateItemRequest& request);
  BuiltMethod MakeTeamTorvyCreateMethod(const MutateItemRequest& request);
  BuiltMethod MakeUpdateMethod(const MutateItemRequest& request);
  BuiltMethod MakeTeamTorvyUpdateMethod(const MutateItemRequest& request);
  BuiltMethod MakeCopyMethod(const MutateItemRequest& request);
  BuiltMethod MakeRemoveMethod(const MutateItemRequest& request);
  BuiltMethod MakeDeleteMethod(const MutateItemRequest& request);
  BuiltMethod MakeTeamTorvyDeleteMethod(const MutateItemRequest& request);
  // The "fields" of file methods: the requested item fields' names, or empty.
  std::string RequestedFields() const;
  // The File body of a create, update or copy.
  void FillFileFromMutateRequest(const MutateItemRequest& request, Json::Value* file) const;
  // Response fields 1 and 3 from the finished request (null: not sent); returns the
  // classification.
  torvy::ds::ExtendedStatus SetMutateStatusFromHttp(HttpRequest* request,
                                                    torvy::ds::MutateItemResponse* response,
                                                    TokenBucket* bucket) const;
  // Response fields 1, 2, 3 and 5 from a File or TeamTorvy body.
  void ParseMutateResponse(HttpRequest* request, torvy::ds::MutateItemResponse* response,
                           bool log_parse_failure) const;
  void ParseTeamTorvyMutateResponse(HttpRequest* request,
                                    torvy::ds::MutateItemResponse* response) const;
  // Answers a creation that the service refused with HTTP 409.
  void HandleCreateConflict(const MutateItemRequest& request, MutateCallback callback);
  // The completion of one mutation kind, given the finished request (null: not sent).
  enum class MutationKind { kCreate, kCopy, kUpdate, kDelete, kRemove };
  void CompleteMutation(MutationKind kind, const MutateItemRequest& request,
                        const std::shared_ptr<TraceSpan>& span, HttpRequest* finished,
                        MutateCallback callback);
  // Builds, traces and sends one single-item mutation.
  void RunMutation(MutationKind kind, const MutateItemRequest& request, MutateCallback callback);

  std::optional<std::string> alt_root_url_;
  std::optional<std::string> alt_service_path_;
  std::unique_ptr<TransportLayerConfig> transport_config_;
  std::shared_ptr<OAuth2Credential> credential_;
  std::unique_ptr<HttpTransport> transport_;
  std::shared_ptr<torvy_rest::TorvyService> service_;
  const torvy_api::TorvyOptions torvy_options_;
  const ServiceEndpoints endpoints_;
  const TraceParameterRule trace_rule_;
  bool glimra_space_ = false;
  std::set<int32_t> requested_item_fields_;
  const std::shared_ptr<std::atomic<bool>> shutdown_flag_ =
      std::make_shared<std::atomic<bool>>(false);
  options::InitializeOptions initialize_options_;
  std::function<void()> shutdown_callback_;
  std::vector<std::function<void()>> shutdown_callbacks_;
  std::vector<std::string> settings_namespaces_;
  std::unique_ptr<TokenBucket> read_bucket_;
  std::unique_ptr<TokenBucket> write_bucket_;
  std::unique_ptr<TokenBucket> thumbnail_bucket_;
  std::shared_ptr<Executor> task_executor_;
  // The task executor when the transport runs on a thread of its own (a transport
  // executor was given): upload bodies read the engine's content there. Null otherwise:
  // the transport reads on the engine's thread.
  Executor* content_read_executor_ = nullptr;
  int64_t upload_piece_bytes_ = kMaxUploadPieceBytes;
  int64_t download_piece_bytes_ = kMaxDownloadPieceBytes;
  // Where download body writers keep what waits for the task executor beyond their
  // memory bound: the store's one spill directory, set at Initialize and handed to the
  // transport with its options.
  std::string spill_dir_;
  Tracer* const tracer_;
  std::thread::id initialization_thread_;
  int32_t max_change_page_size_ = 1000;
  std::unique_ptr<ExecutionContextPool> context_pool_;
  const Clock* clock_ = Clock::Real();
  MetricsDelegate null_metrics_;
  MetricsDelegate* metrics_ = &null_metrics_;
  PlatformDelegate* platform_ = nullptr;
  // TeamTorvy creations of a stable id that met HTTP 409; only grows (task executor).
  std::unordered_map<int64_t, int> team_torvy_create_attempts_;
  // "<revision id>:<expected size>" of a refused range to the revision that replaced it;
  // only grows (task executor).
  std::unordered_map<std::string, std::string> range_recovery_revisions_;
};

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_TORVY_API_TORVY_V2_CLOUD_STORE_H_
