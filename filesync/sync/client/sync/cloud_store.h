// The cloud store as the sync engine sees it: the task result record and the throttled
// cloud store's operations that engine tasks call.
//
// CloudResult: the record in which a sync engine task reports its outcome, the status
// plus whatever the task produced. The task runner starts every record at INTERRUPTED,
// the task fills it, and the task manager hands it to the completion callbacks.
//
// Records are moved, never copied. A moved-from record keeps its scalars, has every
// container, the owned response, the shared content context and the byte buffer empty,
// and its cache type back at the default; it can be reused or destroyed.
//
// Member roles, by what the engine reads:
//   changes             the owned objects: a fetch's collected ItemChanges, the returned
//                       items of pessimistic and fetch results;
//   change_count        the int32 value;          further_polls  the message list;
//   largest_change_id   the int64 value (-1);     refetch_item_ids  the text list;
//   follow_up_request   the second int32 value (0 none, 1 push again at once, 2 soon);
//   content_context     the shared result;        push_requested the final flag;
//   ids                 the ordered set of id strings that the fetch task reports.
//
// Plain data; one owner at a time, on the engine thread.
//
// ThrottledCloudStore: the cloud store the sync engine talks to. It forwards every
// CloudStore operation to the wrapped store (the REST store) after one shared exponential
// back-off delay, posted to the task executor given to Initialize; the wrapped store is
// never called on the caller's stack. A TEMPORARILY_UNAVAILABLE answer grows the delay
// for later calls, any other answer resets it; the failed call is not retried. Create and
// the workspace mutations are validated first, ResumableUpload waits out a quota window,
// and the adaptive push batch size lives here.
//
// Threads: called on the engine's executor, which also runs the delayed calls; a
// completion that arrives on another thread is re-posted to that executor before it
// touches the back-off. Posted calls and completions hold a share of the store's alive
// flag, not the store: once the store is gone or shut down they do nothing (a completion
// then drops its result without calling back). The wrapped store must outlive every call
// posted to it.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_CLOUD_STORE_H_
#define FILESYNC_SYNC_CLIENT_SYNC_CLOUD_STORE_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "filesync/base/client/base/byte_buffer.h"
#include "filesync/base/client/base/clock.h"
#include "filesync/base/client/base/execution_context.h"
#include "filesync/base/client/base/runners.h"
#include "filesync/base/client/common/token_bucket.h"
#include "filesync/cloud/torvy_api/cloud_store.h"
#include "filesync/proto/enum_names.h"
#include "filesync/sync/client/sync/backfill_query.h"
#include "filesync/sync/client/sync/content_context.h"
#include "torvy/dataservice/proto/core_portable.pb.h"
#include "vasko/client/proto/cached_corpus_type_proto_portable.pb.h"
#include "vasko/client/proto/options_proto_portable.pb.h"
#include "vasko/client/proto/vasko_proto_portable.pb.h"

namespace vasko {

// Moves `from` into `to` and leaves `from` empty, whatever the container's own move
// guarantees. For the records' move operations.
template <typename Container>
void MoveContainerAndClear(Container& to, Container& from) {
  to = std::move(from);
  from.clear();
}

struct CloudResult {
  // Follow-up requests of a push result.
  enum FollowUp : int32_t { kNoFollowUp = 0, kPushNow = 1, kPushSoon = 2 };

  explicit CloudResult(Status status = Status::INTERRUPTED) : status(status) {}
  CloudResult(CloudResult&& other) noexcept;
  CloudResult& operator=(CloudResult&& other) noexcept;
  CloudResult(const CloudResult&) = delete;
  CloudResult& operator=(const CloudResult&) = delete;
  ~CloudResult() = default;

  Status status;
  std::unique_ptr<torvy::ds::MutateItemResponse> mutate_response;
  std::deque<std::unique_ptr<torvy::ds::ItemChange>> changes;
  int32_t change_count = 0;
  std::vector<torvy::ds::PollForChangesOptions> further_polls;
  std::vector<int64_t> first_id_list;
  std::vector<int64_t> second_id_list;
  std::vector<std::string> refetch_item_ids;
  std::deque<BackfillQuery> backfill_queries;
  int64_t largest_change_id = -1;
  std::map<std::string, int64_t> team_torvy_change_ids;
  bool main_corpus_reset = false;
  bool team_torvy_roots_refreshed = false;
  std::unordered_set<std::string> team_torvys_to_reset;
  NullableCachedCorpusType cache_type;
  std::map<std::string, int32_t> backfilled_team_torvys;
  int32_t follow_up_request = kNoFollowUp;
  std::shared_ptr<ContentContextImpl> content_context;
  ByteBuffer content;
  bool push_requested = false;
  std::set<std::string> ids;
};

class SyncLocalStore;

// The additive-increase, halving-decrease limit of the push batch size.
class PushBatchSizeLimiter {
 public:
  // Ceiling and start are `max_batch_size`; the step is a twentieth of it, at least 1.
  PushBatchSizeLimiter(int32_t max_batch_size, const Clock* clock);

  int32_t current() const { return current_; }
  int32_t ceiling() const { return ceiling_; }
  int32_t step() const { return step_; }
  // A full batch (current <= batch_size) counts a success; after five and more than
  // 10 s since the last change the limit grows by the step, up to the ceiling.
  bool MaybeIncrease(int32_t batch_size);
  // Halves the limit (at least 1) when more than 5 s passed since the last change.
  bool MaybeDecrease();

 private:
  std::unique_ptr<BucketFiller> adjuster_;
  int32_t current_;
  const int32_t ceiling_;
  int32_t full_batches_ = 0;
  const int32_t step_;
};

class ThrottledCloudStore : public CloudStore {
 public:
  using MutateCallback = CloudStore::MutateCallback;
  using WorkspaceCallback = CloudStore::MutateWorkspaceCallback;
  // The listener of the sequential content-update path: told each resumable upload's
  // key and session URL, on the upload's execution context, before any content is sent;
  // a status other than SUCCESS ends that upload with it.
  using UploadListener = std::function<Status(int64_t upload_key, const std::string& upload_url,
                                              ExecutionContext* context)>;
  // The answers of the four parts of a listener batch, in part order.
  using PartAnswers = std::vector<std::vector<torvy::ds::MutateItemResponse>>;
  using PositionLists = std::vector<std::vector<size_t>>;

  // The quota window opened by a QUOTA_EXCEEDED answer.
  static constexpr int64_t kQuotaWindowMs = 120000;

  // None of the pointers is owned; `metrics` receives ReportComponentCreated
  // ("CloudStoreImpl") now. `clock` drives the back-off, the quota window and the push
  // batch size.
  static std::unique_ptr<ThrottledCloudStore> Create(CloudStore* wrapped,
                                                     SyncLocalStore* local_store,
                                                     ExecutionContextPool* pool,
                                                     MetricsDelegate* metrics,
                                                     const Clock* clock = Clock::Real());
  ~ThrottledCloudStore() override;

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

  // The engine's additions.
  virtual int32_t GetPushMaxBatchSize();
  virtual bool MaybeIncreasePushMaxBatchSize(int32_t batch_size);
  virtual bool MaybeDecreasePushMaxBatchSize();
  // Splits the mutations into invalid ones, metadata-only ones, metadata with small
  // content (both as batches) and content updates (one at a time, large content by the
  // resumable protocol), and answers one response per context in input order.
  virtual void BatchMutateWithListener(std::vector<BatchContext> contexts, ContentSource* source,
                                       UploadListener listener, BatchMutateCallback callback);
  // `count` new cloud ids: first from the local store's prefetched ids, the rest from
  // the service, the surplus kept in the local store. Runs inside `context`, on the
  // engine's executor; `ids` is replaced only on SUCCESS.
  virtual Status FetchFromCloudAndLocalStoreSync(uint32_t count, bool in_transaction,
                                                 std::vector<std::string>* ids,
                                                 ExecutionContext* context);

  // The pipeline's steps, for the engine's tests: a batch through the quota gate and the
  // back-off, and the placing of the four parts' answers.
  void BatchMutateInternal(std::vector<BatchContext> contexts, ContentSource* source,
                           BatchMutateCallback callback);
  // `skipped` holds, per part, how many of its QUOTA_EXCEEDED answers the store made up
  // itself while the quota window was open; only the others, which came from the service,
  // open the window again (a missing count is zero).
  void OnBatchMutateCompleted(const PositionLists& positions, const BatchMutateCallback& callback,
                              const PartAnswers& answers, const std::vector<size_t>& skipped = {});

  // Opens the quota window: uploads are refused with QUOTA_EXCEEDED for kQuotaWindowMs.
  void MarkQuotaExceeded();
  int64_t current_delay_ms() const { return backoff_ != nullptr ? backoff_->current_delay_ms() : 0; }
  int64_t resumable_upload_minimum_size_bytes() const {
    return resumable_upload_minimum_size_bytes_;
  }

 protected:
  // For test doubles that override the operations they script.
  ThrottledCloudStore(CloudStore* wrapped, SyncLocalStore* local_store, ExecutionContextPool* pool,
                      MetricsDelegate* metrics, const Clock* clock);

 private:
  // The throttled path: posts `call` (which starts the wrapped operation with the
  // completion it is given) through the back-off under `location`. The completion reads
  // the back-off status with `status_of`, adjusts the back-off and calls `callback`.
  // Before Initialize there is no back-off: `fail` answers `callback` at once.
  template <typename... Results, typename Call, typename StatusOf, typename Fail>
  void Forward(const TraceSite& location, Call call, std::function<void(Results...)> callback,
               StatusOf status_of, Fail fail);
  // Receives a part's answers and how many of them are QUOTA_EXCEEDED answers the store
  // made up itself because the quota window was open.
  using PartCallback =
      std::function<void(const std::vector<torvy::ds::MutateItemResponse>&, size_t skipped)>;
  // BatchMutateInternal, telling its callback whether the quota gate answered.
  void GatedBatchMutate(std::vector<BatchContext> contexts, ContentSource* source,
                        PartCallback callback);
  // The content updates of one listener batch, worked through one at a time.
  struct SequentialUploadState {
    std::deque<BatchContext> pending;
    std::vector<torvy::ds::MutateItemResponse> results;
    UploadListener listener;
    PartCallback callback;
    size_t skipped = 0;  // results the quota gates made up
  };
  void SequentialBatchMutateInternal(std::shared_ptr<SequentialUploadState> state,
                                     ContentSource* source);
  void OnSingleUploadComplete(std::shared_ptr<SequentialUploadState> state, ContentSource* source,
                              const std::vector<torvy::ds::MutateItemResponse>& responses,
                              size_t skipped);
  // Inside `context` of the pool: one resumable upload, then the next context is posted.
  void ResumableUploadInternal(ExecutionContext* context,
                               std::shared_ptr<SequentialUploadState> state,
                               ContentSource* source, BatchContext upload);
  // The rest of ResumableUploadInternal: the status the upload's response ends with;
  // `skipped` is set when a quota gate refused the upload without asking the service.
  Status RunResumableUpload(ExecutionContext* context, const SequentialUploadState& state,
                            ContentSource* source, BatchContext* upload,
                            torvy::ds::MutateItemResponse* response, bool* skipped);
  // A create session the service reports complete while the item still has its local id
  // (the final answer was lost): looks up the file under the creation's `existing_item_id`
  // and fills `response` with it. SUCCESS when found, INTERRUPTED, else
  // TEMPORARILY_UNAVAILABLE (no creation id, or the service does not answer with the file).
  Status FetchCreatedItem(ExecutionContext* context,
                          const MutateItemRequest* creation,
                          torvy::ds::MutateItemResponse* response);
  // True while the quota window is open; a window that has passed is closed here.
  bool QuotaWindowOpen();
  // Runs `task` now on the executor's thread, else posts it there (dropped once the
  // store is gone).
  void RunOnExecutorThread(std::function<void()> task);
  // Reports a failed check `expression` of `operation`.
  void ReportCheck(const char* operation, const char* expression);
  // Grows or resets the back-off after an answer (TEMPORARILY_UNAVAILABLE grows).
  void AdjustBackoff(Status status);
  void ReportAssertion(const char* operation);

  CloudStore* const wrapped_;
  SyncLocalStore* const local_store_;
  ExecutionContextPool* const pool_;
  MetricsDelegate* const metrics_;
  const Clock* const clock_;
  std::unique_ptr<PushBatchSizeLimiter> push_limiter_;
  std::unique_ptr<ExponentialBackoff> backoff_;
  std::shared_ptr<Executor> task_executor_;
  std::thread::id executor_thread_;
  bool quota_exceeded_ = false;
  int64_t quota_window_ms_ = 0;
  Stopwatch quota_stopwatch_;
  bool shut_down_ = false;
  int64_t resumable_upload_minimum_size_bytes_ = 104857600;
  // Shared with every posted call and completion: false once the store is gone.
  const std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_CLOUD_STORE_H_
