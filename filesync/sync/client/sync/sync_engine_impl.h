// SyncEngineImpl: the sync engine object. It owns what every engine operation shares (the
// local store view, the throttled cloud store, the task manager with the rule table, the
// pool of execution contexts, the push runners and the rate limiter of cloud requests)
// and runs the engine's roads over them:
//   - start-up: Initialize queues the start-up task; once it succeeds the repeating push
//     timer starts and the start-up fetch is queued;
//   - mutations: ProcessMutateRequest validates a request, commits it locally through a
//     commit task, answers the caller and schedules a push;
//   - pushes: at once, soon (coalesced behind the push delay) or again as a push result
//     asks, each retried under its RetryState;
//   - fetches: RunFetchTask queues a retrying fetch task, runs the further polls it asks
//     for and answers once with the combined summary;
//   - content: opens, whole-revision and range fetches under their retry states, reads
//     (a read that comes back short inside the cloud revision fetches and reads the rest
//     and answers once with both parts), thumbnails, writes, flushes and closes; pinned
//     items are downloaded in the background, at most a few at a time.
//
// Created once by the client API implementation on the core's API thread; every entry and
// every completion runs on that thread (the executor posts there). Nothing is locked.
// Closures the engine posts do nothing once it is destroyed.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_SYNC_ENGINE_IMPL_H_
#define FILESYNC_SYNC_CLIENT_SYNC_SYNC_ENGINE_IMPL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filesync/base/client/base/clock.h"
#include "filesync/base/client/base/disk_io_executor_holder.h"
#include "filesync/base/client/base/execution_context.h"
#include "filesync/base/client/base/executor.h"
#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/base/runners.h"
#include "filesync/base/client/base/tracing.h"
#include "filesync/base/client/common/network_change_notifier.h"
#include "filesync/base/client/common/structured_logger.h"
#include "filesync/base/client/common/token_bucket.h"
#include "filesync/sync/client/sync/cloud_result_merger.h"
#include "filesync/sync/client/sync/cloud_store.h"
#include "filesync/sync/client/sync/content_context_impl.h"
#include "filesync/sync/client/sync/content_write_generations.h"
#include "filesync/sync/client/sync/engine_task_factory.h"
#include "filesync/sync/client/sync/engine_task_factory_impl.h"
#include "filesync/sync/client/sync/engine_task_kinds.h"
#include "filesync/sync/client/sync/fetch_completion.h"
#include "filesync/sync/client/sync/file_dance_manager.h"
#include "filesync/sync/client/sync/local_store.h"
#include "filesync/sync/client/sync/merged_item_collector.h"
#include "filesync/sync/client/sync/pinned_content_downloader.h"
#include "filesync/sync/client/sync/retry_state.h"
#include "filesync/sync/client/sync/retryable_completion.h"
#include "filesync/sync/client/sync/sync_engine.h"
#include "filesync/sync/client/sync/sync_engine_delegate.h"
#include "filesync/sync/client/sync/task_environment.h"
#include "filesync/sync/client/sync/task_manager.h"
#include "filesync/sync/client/sync/throttled_item_queue.h"

namespace vasko {

class ContentCache;
class SyncEngineActivityTracker;

class SyncEngineImpl : public SyncEngine,
                       public ContentOpener,
                       public DivergentItemFetcher,
                       public CloudResultMerger {
 public:
  // Builds the engine's throttled cloud store over the REST cloud store, with the
  // engine's local store view, context pool and metrics delegate.
  using CloudStoreBuilder = std::function<std::unique_ptr<ThrottledCloudStore>(
      SyncLocalStore* sync_store, ExecutionContextPool* context_pool, MetricsDelegate* metrics)>;

  // What the engine is given; none of it is owned. `metrics`, `structured_logger` and
  // `tracer` may be null (a null metrics delegate reports nowhere); the two content
  // caches may not (the client API gives a null content cache for a missing one).
  struct Inputs {
    LocalStore* local_store = nullptr;
    CloudStoreBuilder build_cloud_store;
    NetworkChangeNotifier* network = nullptr;
    Executor* executor = nullptr;
    ContentCache* content_cache = nullptr;
    ContentCache* thumbnails_cache = nullptr;
    MetricsDelegate* metrics = nullptr;
    SyncEngineDelegate* listener = nullptr;
    DiskIoExecutorHolder* platform = nullptr;
    StructuredLogger* structured_logger = nullptr;
    Tracer* tracer = nullptr;
    // The builders of the task classes owned by the fetch, merge and transfer code; when
    // null the engine builds the real tasks itself (EngineTaskFactoryImpl, on `clock`).
    EngineTaskFactory* tasks = nullptr;
    // When null the engine keeps its own SyncEngineActivityTrackerImpl, which reports to
    // `listener`.
    SyncEngineActivityTracker* activity_tracker = nullptr;
    FileDanceManager* file_dance_manager = nullptr;
    // When null the engine keeps its own task manager over BuildTaskRuleTable. A given one
    // serves as the engine's own (the engine shuts it down) and outlives the engine.
    TaskManagerImpl* task_manager = nullptr;
    const Clock* clock = Clock::Real();
  };

  explicit SyncEngineImpl(const Inputs& inputs);
  ~SyncEngineImpl() override;
  SyncEngineImpl(const SyncEngineImpl&) = delete;
  SyncEngineImpl& operator=(const SyncEngineImpl&) = delete;

  // Asynchronous; `callback` runs once, on the executor's thread.
  void Initialize(const options::InitializeOptions& options,
                  std::function<void(Status)> callback) override;
  // Frees the pooled execution contexts and marks the local store view as shutting down.
  // Twice, or the destructor after it, is harmless.
  void Shutdown() override;

  // The mutation road: answers `done` exactly once.
  void ProcessMutateRequest(const MutateItemRequest& request, MutateCallback done);

  // Client API entries. Each answers its callback exactly once; conversion failures and
  // refusals are answered without a task.
  void PollForChangesWithOptions(const torvy::ds::PollForChangesOptions& options,
                                 PollCallback done) override;
  // Resets the local store through a merge of an empty, resetting fetch result.
  void ResetCache(std::function<void(Status)> done) override;
  void Create(const torvy::ds::CreateItemRequest& request, MutateCallback done) override;
  void Update(const torvy::ds::UpdateItemRequest& request, MutateCallback done) override;
  void Copy(const torvy::ds::CopyItemRequest& request, MutateCallback done) override;
  void Delete(const torvy::ds::DeleteItemRequest& request, MutateCallback done) override;
  // `item` is the stored item the request addresses.
  void Remove(const torvy::ds::RemoveItemRequest& request, const torvy::ds::Item& item,
              MutateCallback done) override;
  void CreateTeamTorvy(const torvy::ds::CreateTeamTorvyRequest& request, MutateCallback done) override;
  void UpdateTeamTorvy(const torvy::ds::UpdateTeamTorvyRequest& request, MutateCallback done) override;
  void DeleteTeamTorvy(const torvy::ds::DeleteTeamTorvyRequest& request, MutateCallback done) override;
  void CreateWorkspace(const torvy::ds::CreateWorkspaceRequest& request, WorkspaceCallback done) override;
  void UpdateWorkspace(const torvy::ds::UpdateWorkspaceRequest& request, WorkspaceCallback done) override;
  void DeleteWorkspace(const torvy::ds::DeleteWorkspaceRequest& request, WorkspaceCallback done) override;

  // Merges `items` as changes on top of `base`; `done` gets the merge status and the
  // merged copies of those items. With `forward` clear the listener does not see the batch.
  void MergeItemsIntoLocalStore(CloudFetchResult base, std::vector<torvy::ds::Item> items,
                                bool forward, MergedItemsCallback done);

  // Pushes: at once, or after the push delay (calls while one is pending coalesce).
  void RunPushTask() override;
  void RunPushTaskSoon();

  // Queues a retrying fetch task; `done` gets the (combined) answer once.
  void RunFetchTask(const torvy::ds::PollForChangesOptions& poll_options, bool is_startup,
                    std::vector<std::string> item_ids, const TaskKey& key, PollCallback done);

  // CloudResultMerger: merges `result` through a merge task; `done` gets its status.
  void MergeCloudFetchResult(CloudFetchResult result, std::function<void(Status)> done) override;
  // DivergentItemFetcher.
  void FetchDivergentItems(std::vector<std::string> item_ids) override;

  // Query results: merged as changes; the query, when given, is queued beside them.
  void MergeQueryResults(std::unique_ptr<torvy::ds::ItemQueryRequest> query,
                         QueryCompanion companion, std::vector<torvy::ds::Item> items,
                         MergedItemsCallback done) override;
  // Merges items that replace the stored TeamTorvy roots; answers a query response.
  void MergeItems(std::vector<torvy::ds::Item> items, QueryResponseCallback done) override;
  void GetState(StateCallback done) override;

  // Content entries.
  void GetThumbnail(int64_t stable_id, BufferCallback done) override;
  void Precache(int64_t stable_id, StatusCallback done) override;
  void Open(int64_t stable_id, OpenCallback done) override;
  void Read(std::shared_ptr<ContentContextImpl> context, int64_t offset, int64_t size,
            BufferCallback done) override;
  void PrefetchForRead(std::shared_ptr<ContentContextImpl> context, int64_t offset,
                       int64_t length, StatusCallback done) override;
  void Write(std::shared_ptr<ContentContextImpl> context, int64_t offset, ByteBuffer data,
             StatusCallback done) override;
  void Truncate(std::shared_ptr<ContentContextImpl> context, int64_t size,
                StatusCallback done) override;
  void Flush(std::shared_ptr<ContentContextImpl> context, StatusCallback done) override;
  void Close(std::shared_ptr<ContentContextImpl> context, StatusCallback done) override;
  int64_t GetContentSize(const torvy::ds::Item& item) override;
  // Also the ContentOpener face's open.
  void OpenForSwap(int64_t stable_id, const LocalContentEntry& entry,
                   StatusCallback done) override;

  // The content steps that the entries share.
  void OpenContent(OpenMode mode, int64_t stable_id, const LocalContentEntry& entry,
                   OpenCallback done);
  // Opens, fetches the whole revision, closes; answers the fetch's failure, else the
  // close's status.
  void OpenForFetch(OpenMode mode, FetchContentMode fetch_mode, int64_t stable_id,
                    uint64_t request_id, const LocalContentEntry& entry, StatusCallback done);
  void RunContentFetch(std::shared_ptr<ContentContextImpl> context, FetchContentMode mode,
                       int64_t offset, int64_t length, uint64_t request_id,
                       std::function<void(Status)> unblock, StatusCallback done);

  TaskManagerImpl* task_manager() { return task_manager_; }
  ContentContextCache* content_contexts() { return &content_contexts_; }
  PinnedContentDownloader* pinned_content_downloader() { return &pinned_downloader_; }
  ThrottledItemQueue* thumbnail_queue() { return &thumbnail_queue_; }
  SyncLocalStore* sync_store() { return &sync_store_; }
  const TaskEnvironment& task_environment() const { return task_environment_; }
  uint64_t request_id() const { return next_request_id_; }
  ThumbnailTaskCreator* thumbnail_task_creator() { return &thumbnail_task_creator_; }

 private:
  void OnInitializeComplete(const std::function<void(Status)>& callback, Status status);
  void OnStartupFetchComplete(Status status, const PollSummary& summary);
  void OnCommitTaskComplete(const MutateItemRequest& request,
                            const std::function<void(torvy::ds::MutateItemResponse)>& done,
                            CloudResult result);
  void RunPushTaskWithRetry(RetryState retry_state);
  void OnPushTaskComplete(CloudResult result);
  void OnPushFollowUpFetchComplete(Status status, const PollSummary& summary);
  void RunPessimisticTask(const MutateItemRequest& request,
                          std::function<void(torvy::ds::MutateItemResponse)> done,
                          RetryState retry_state);
  void OnPessimisticTaskComplete(const std::function<void(torvy::ds::MutateItemResponse)>& done,
                                 CloudResult result);
  void OnPessimisticResultsMerged(const torvy::ds::MutateItemResponse* mutate_response,
                                  const MergedItemCollector& collector,
                                  const std::function<void(torvy::ds::MutateItemResponse)>& done,
                                  Status merge_status);
  // Merges through a merge task whose environment carries `listener` in place of the
  // engine's own listener.
  void MergeCloudFetchResult(CloudFetchResult result, SyncEngineDelegate* listener,
                         std::function<void(Status)> done);
  // Answers a failed conversion, else sends `mutate` down the mutation road.
  void ProcessIfConverted(Status conversion, const MutateItemRequest& mutate, MutateCallback done);
  // A completion for MergeItemsIntoLocalStore that answers `done` with one query response.
  static MergedItemsCallback MakeQueryResponse(QueryResponseCallback done);
  void ResubscribePinnedTeamTorvyItem(const torvy::ds::Item& item);
  void OnLocalCreateParentFetched(torvy::ds::Item item, const MutateCallback& done,
                                  Status status, const torvy::ds::Item* parent);
  // Fills the item's empty generated link fields from the options' cloud settings.
  void FillGeneratedUrls(torvy::ds::Item* item) const;
  // The task-manager completion that passes each result through the retry decision.
  TaskCompletion MakeRetryingCompletion(RetryState retry_state,
                                        RetryableCompletion::RerunFactory rerun,
                                        TaskCompletion done);
  RetryState MakeRetryState(bool wait_and_merge) const;
  // Wraps `action` so that it does nothing once the engine is gone.
  Task Guarded(std::function<void(SyncEngineImpl*)> action);
  // Adds `task` to the task manager in the mode of its kind (kEngineTaskKinds).
  void QueueTask(std::unique_ptr<SyncEngineTask> task, TaskCompletion done);

  struct ReadRequest;
  struct ShortReadRecovery;
  void OnOpenedForFetch(OpenMode mode, FetchContentMode fetch_mode, uint64_t request_id,
                        const StatusCallback& done, Status status,
                        std::shared_ptr<ContentContextImpl> context);
  void RunContentFetchWithRetry(std::shared_ptr<ContentContextImpl> context,
                                FetchContentMode mode, int64_t offset, int64_t length,
                                uint64_t request_id, std::function<void(Status)> unblock,
                                StatusCallback done, RetryState retry_state);
  void RunReadContentTask(std::shared_ptr<ContentContextImpl> context, int64_t offset,
                          int64_t size, BufferCallback done);
  void OnReadContentTaskComplete(const std::shared_ptr<ReadRequest>& request, Status status,
                                 ByteBuffer data);
  void OnRangeFetched(const std::shared_ptr<ShortReadRecovery>& recovery, Status status);
  void OnRemainderRead(const std::shared_ptr<ShortReadRecovery>& recovery, Status status,
                       ByteBuffer data);
  void OnRangeFetchFinished(const std::shared_ptr<ShortReadRecovery>& recovery, Status status);
  void OnThumbnailQueryComplete(int64_t stable_id, const BufferCallback& done, Status status,
                                bool fetch_now);
  void RunWriteContentTask(std::shared_ptr<ContentContextImpl> context, WriteKind kind,
                           int64_t value, ByteBuffer data, StatusCallback done);
  void OnCloseTaskComplete(const StatusCallback& done, CloudResult result);
  // The local store's report that an item's pinned state changed.
  void OnItemPinChanged(const torvy::ds::Item& item, bool pinned);
  // Cancels the flow of every queued fetch-content task whose context `matches`.
  void CancelFetchFlows(const std::function<bool(const ContentContextImpl&)>& matches);
  RetryState MakeContentRetryState(int64_t max_attempts, bool wait_for_network) const;

  Tracer* const tracer_;
  StructuredLogger* const structured_logger_;
  options::InitializeOptions options_;
  const Clock* const clock_;
  SyncLocalStore sync_store_;
  uint64_t next_request_id_ = 0;
  ExecutionContextPool context_pool_;
  MetricsDelegate* const metrics_;
  std::unique_ptr<ThrottledCloudStore> cloud_store_;
  NetworkChangeNotifier* const network_;
  Executor* const executor_;
  ContentCache* const content_cache_;
  ContentCache* const thumbnails_cache_;
  SyncEngineDelegate* const listener_;
  DiskIoExecutorHolder* const platform_;
  const std::unique_ptr<EngineTaskFactory> own_tasks_;  // when no factory was given
  EngineTaskFactory* const tasks_;
  // When no tracker was given; built over the members above.
  const std::unique_ptr<SyncEngineActivityTracker> own_activity_tracker_;
  SyncEngineActivityTracker* const activity_tracker_;
  // The given manager, else the engine's own (built at construction).
  FileDanceManager* file_dance_manager_;
  const std::unique_ptr<TaskManagerImpl> own_task_manager_;  // when none was given
  TaskManagerImpl* const task_manager_;
  ContentContextCache content_contexts_;
  // Before the task environment, which points at it.
  ContentWriteGenerations content_generations_;
  PinnedContentDownloader pinned_downloader_;
  DelayedRunner push_soon_runner_;
  ThrottledRunner push_timer_;
  TaskEnvironment task_environment_;
  ThumbnailTaskCreator thumbnail_task_creator_;
  ThrottledItemQueue thumbnail_queue_;
  RetryableCompletion retryable_completion_;
  options::InitializeOptions merge_options_;
  Stopwatch uptime_;
  std::unique_ptr<TokenBucket> token_bucket_;
  bool shut_down_ = false;
  const std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Last, so that it goes first: it borrows the members above.
  std::unique_ptr<FileDanceManager> own_file_dance_manager_;
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_SYNC_ENGINE_IMPL_H_
