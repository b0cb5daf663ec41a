#include "filesync/sync/client/sync/cloud_store.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/base/executor_task.h"
#include "filesync/sync/client/sync/mutate_request_conversion.h"

namespace vasko {
CloudResult::CloudResult(CloudResult&& other) noexcept
    : status(other.status),
      mutate_response(std::move(other.mutate_response)),
      changes(std::move(other.changes)),
      change_count(other.change_count),
      further_polls(std::move(other.further_polls)),
      first_id_list(std::move(other.first_id_list)),
      second_id_list(std::move(other.second_id_list)),
      refetch_item_ids(std::move(other.refetch_item_ids)),
      backfill_queries(std::move(other.backfill_queries)),
      largest_change_id(other.largest_change_id),
      team_torvy_change_ids(std::move(other.team_torvy_change_ids)),
      main_corpus_reset(other.main_corpus_reset),
      team_torvy_roots_refreshed(other.team_torvy_roots_refreshed),
      team_torvys_to_reset(std::move(other.team_torvys_to_reset)),
      backfilled_team_torvys(std::move(other.backfilled_team_torvys)),
      follow_up_request(other.follow_up_request),
      content_context(std::move(other.content_context)),
      content(std::move(other.content)),
      push_requested(other.push_requested),
      ids(std::move(other.ids)) {
  cache_type.Swap(&other.cache_type);
  // Leave every container of the source empty, whatever its own move guarantees.
  other.changes.clear();
  other.further_polls.clear();
  other.first_id_list.clear();
  other.second_id_list.clear();
  other.refetch_item_ids.clear();
  other.backfill_queries.clear();
  other.team_torvy_change_ids.clear();
  other.team_torvys_to_reset.clear();
  other.backfilled_team_torvys.clear();
  other.ids.clear();
}

CloudResult& CloudResult::operator=(CloudResult&& other) noexcept {
  if (this == &other) return *this;
  status = other.status;
  mutate_response = std::move(other.mutate_response);
  MoveContainerAndClear(changes, other.changes);
  change_count = other.change_count;
  MoveContainerAndClear(further_polls, other.further_polls);
  MoveContainerAndClear(first_id_list, other.first_id_list);
  MoveContainerAndClear(second_id_list, other.second_id_list);
  MoveContainerAndClear(refetch_item_ids, other.refetch_item_ids);
  MoveContainerAndClear(backfill_queries, other.backfill_queries);
  largest_change_id = other.largest_change_id;
  MoveContainerAndClear(team_torvy_change_ids, other.team_torvy_change_ids);
  main_corpus_reset = other.main_corpus_reset;
  team_torvy_roots_refreshed = other.team_torvy_roots_refreshed;
  MoveContainerAndClear(team_torvys_to_reset, other.team_torvys_to_reset);
  cache_type.Clear();
  cache_type.Swap(&other.cache_type);
  MoveContainerAndClear(backfilled_team_torvys, other.backfilled_team_torvys);
  follow_up_request = other.follow_up_request;
  content_context = std::move(other.content_context);
  other.content_context.reset();
  content = std::move(other.content);
  push_requested = other.push_requested;
  MoveContainerAndClear(ids, other.ids);
  return *this;
}

// ---- ThrottledCloudStore ------------------------------------------------------------

namespace {

constexpr char kSourceFile[] = "apps/torvy/vasko/client/sync/cloud_store";

// The status of results that carry it inside.
template <typename Message>
Status StatusInside(const Message& message) {
  return message.status();
}

}  // namespace

PushBatchSizeLimiter::PushBatchSizeLimiter(int32_t max_batch_size, const Clock* clock)
    : adjuster_(BucketFiller::Create(5, 10000, 5000, clock)),
      current_(max_batch_size),
      ceiling_(max_batch_size),
      step_(std::max(1, max_batch_size / 20)) {}

bool PushBatchSizeLimiter::MaybeIncrease(int32_t batch_size) {
  if (current_ <= batch_size) ++full_batches_;
  if (!adjuster_->ShouldIncreaseCapacity(full_batches_)) return false;
  full_batches_ = 0;
  current_ = std::min(ceiling_, current_ + step_);
  adjuster_->Reset();
  return true;
}

bool PushBatchSizeLimiter::MaybeDecrease() {
  if (current_ == 1) return false;
  if (!adjuster_->ShouldDecreaseCapacity()) return false;
  full_batches_ = 0;
  current_ = std::max(current_ / 2, 1);
  adjuster_->Reset();
  return true;
}

std::unique_ptr<ThrottledCloudStore> ThrottledCloudStore::Create(CloudStore* wrapped,
                                                                 SyncLocalStore* local_store,
                                                                 ExecutionContextPool* pool,
                                                                 MetricsDelegate* metrics,
                                                                 const Clock* clock) {
  return std::unique_ptr<ThrottledCloudStore>(
      new ThrottledCloudStore(wrapped, local_store, pool, metrics, clock));
}

ThrottledCloudStore::ThrottledCloudStore(CloudStore* wrapped, SyncLocalStore* local_store,
                                         ExecutionContextPool* pool, MetricsDelegate* metrics,
                                         const Clock* clock)
    : wrapped_(wrapped),
      local_store_(local_store),
      pool_(pool),
      metrics_(metrics),
      clock_(clock),
      quota_stopwatch_(clock) {
  static const TraceSite kCreated("CloudStoreImpl", kSourceFile, __LINE__);
  if (metrics_ != nullptr) metrics_->ReportComponentCreated(kCreated);
}

ThrottledCloudStore::~ThrottledCloudStore() { *alive_ = false; }

void ThrottledCloudStore::ReportAssertion(const char* operation) {
  static const TraceSite kBatchMutate("BatchMutate", kSourceFile, __LINE__);
  static const TraceSite kListRevisions("ListRevisions", kSourceFile, __LINE__);
  static const TraceSite kOther("ThrottledCloudStore", kSourceFile, __LINE__);
  const std::string name(operation);
  const TraceSite& site =
      name == "BatchMutate" ? kBatchMutate : name == "ListRevisions" ? kListRevisions : kOther;
  if (metrics_ != nullptr) metrics_->ReportAssertionFailure(site);
  VASKO_LOG_ERROR("Assertion failed: (false)");
}

void ThrottledCloudStore::Initialize(const options::InitializeOptions& options,
                                     const std::set<int32_t>& /*requested_item_fields*/,
                                     bool /*glimra_space*/, PlatformDelegate* /*platform*/,
                                     std::shared_ptr<Executor> task_executor,
                                     std::shared_ptr<Executor> /*transport_executor*/,
                                     StatusCallback callback) {
  push_limiter_ = std::make_unique<PushBatchSizeLimiter>(options.max_push_batch_size(), clock_);
  task_executor_ = std::move(task_executor);
  executor_thread_ = std::this_thread::get_id();
  backoff_ = ExponentialBackoff::FromOptions(options.retry_backoff(), task_executor_.get(), clock_);
  resumable_upload_minimum_size_bytes_ = options.min_resumable_upload_size();
  callback(Status::SUCCESS);
}

void ThrottledCloudStore::SetMetricsDelegate(MetricsDelegate* /*delegate*/) {}

void ThrottledCloudStore::Shutdown() {
  shut_down_ = true;
  if (wrapped_ != nullptr) wrapped_->Shutdown();
}

void ThrottledCloudStore::AdjustBackoff(Status status) {
  if (backoff_ == nullptr) return;
  if (status == Status::TEMPORARILY_UNAVAILABLE) {
    backoff_->NextDelay();
  } else {
    backoff_->Reset();
  }
}

template <typename... Results, typename Call, typename StatusOf, typename Fail>
void ThrottledCloudStore::Forward(const TraceSite& location, Call call,
                                  std::function<void(Results...)> callback, StatusOf status_of,
                                  Fail fail) {
  if (backoff_ == nullptr) {
    VASKO_LOG_ERROR("Cloud call before the cloud store was initialized.");
    fail(callback);
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  ThrottledCloudStore* self = this;
  std::weak_ptr<Executor> executor = task_executor_;
  const std::thread::id home = executor_thread_;
  // Runs on the executor's thread only: it reads the store's plain fields.
  auto deliver = [alive, self, callback = std::move(callback), status_of](auto&&... results) {
    if (alive.expired() || self->shut_down_) return;
    self->AdjustBackoff(status_of(results...));
    callback(std::forward<decltype(results)>(results)...);
  };
  std::function<void(Results...)> completion = [deliver = std::move(deliver), executor,
                                                home](Results... results) {
    if (std::this_thread::get_id() == home) {
      deliver(std::forward<Results>(results)...);
      return;
    }
    std::shared_ptr<Executor> target = executor.lock();
    if (target == nullptr) return;
    auto payload = std::make_shared<std::tuple<std::decay_t<Results>...>>(
        std::forward<Results>(results)...);
    PostToExecutor(target.get(), VASKO_TRACE_SITE("ThrottledCloudStoreCompletion"),
                   [deliver, payload] {
                     std::apply([&](auto&... values) { deliver(std::move(values)...); },
                                *payload);
                   });
  };
  backoff_->ScheduleRetry(location, [alive = std::move(alive), call = std::move(call),
                                     completion = std::move(completion)] {
    if (alive.expired()) return;
    call(completion);
  });
}

namespace {

// Answers of calls made before Initialize.
template <typename Message>
Message FailedMessage() {
  Message message;
  message.set_status(Status::SYNC_CLOUD_STORE_ERROR);
  return message;
}

// The back-off status of an owned response; none counts as a store error.
template <typename Response>
Status OwnedStatus(const std::unique_ptr<Response>& response) {
  return response != nullptr ? response->status() : Status::SYNC_CLOUD_STORE_ERROR;
}

// Answers before Initialize: a failed message, owned or by reference.
template <typename Message>
auto AnswerFailedOwned() {
  return [](const auto& callback) {
    callback(std::make_unique<Message>(FailedMessage<Message>()));
  };
}
template <typename Message>
auto AnswerFailed() {
  return [](const auto& callback) { callback(FailedMessage<Message>()); };
}

}  // namespace

#define THROTTLED_STATUS_ARG [](Status status, const auto&...) { return status; }

void ThrottledCloudStore::GetAccountSettings(AccountSettingsCallback callback) {
  CloudStore* wrapped = wrapped_;
  Forward(VASKO_TRACE_SITE("GetAccountSettings"),
          [wrapped](AccountSettingsCallback done) { wrapped->GetAccountSettings(std::move(done)); },
          std::move(callback), THROTTLED_STATUS_ARG, [](const AccountSettingsCallback& cb) {
            cb(Status::SYNC_CLOUD_STORE_ERROR, torvy::ds::UserPrefList());
          });
}

void ThrottledCloudStore::GetAccount(AccountCallback callback) {
  CloudStore* wrapped = wrapped_;
  Forward(VASKO_TRACE_SITE("GetAccount"),
          [wrapped](AccountCallback done) { wrapped->GetAccount(std::move(done)); }, std::move(callback),
          THROTTLED_STATUS_ARG, [](const AccountCallback& cb) {
            cb(Status::SYNC_CLOUD_STORE_ERROR, torvy::ds::Account());
          });
}

void ThrottledCloudStore::GetAppList(AppListCallback callback) {
  CloudStore* wrapped = wrapped_;
  Forward(VASKO_TRACE_SITE("GetAppList"),
          [wrapped](AppListCallback done) { wrapped->GetAppList(std::move(done)); }, std::move(callback),
          &StatusInside<torvy::ds::AppSettingsResponse>, AnswerFailed<torvy::ds::AppSettingsResponse>());
}

void ThrottledCloudStore::GetAppliedCategories(const torvy::ds::AppliedCategoriesRequest& request,
                                               AppliedCategoriesCallback callback) {
  CloudStore* wrapped = wrapped_;
  Forward(VASKO_TRACE_SITE("GetAppliedCategories"),
          [wrapped, request](AppliedCategoriesCallback done) {
            wrapped->GetAppliedCategories(request, std::move(done));
          },
          std::move(callback), &StatusInside<torvy::ds::AppliedCategoriesResponse>,
          AnswerFailed<torvy::ds::AppliedCategoriesResponse>());
}

void ThrottledCloudStore::Query(int32_t page_size, const CloudItemQueryRequest& request,
                                QueryCallback callback) {
  CloudStore* wrapped = wrapped_;
  auto owned = std::make_shared<CloudItemQueryRequest>(request);
  Forward(VASKO_TRACE_SITE("Query"),
          [wrapped, page_size, owned](QueryCallback done) {
            wrapped->Query(page_size, *owned, std::move(done));
          },
          std::move(callback),
          [](const std::shared_ptr<InternalQueryPage>& page) {
            // No page, or a page without a response, counts as a store error.
            return page != nullptr && page->QueryResponse() != nullptr
                       ? page->QueryResponse()->status()
                       : Status::SYNC_CLOUD_STORE_ERROR;
          },
          [](const QueryCallback& cb) { cb(nullptr); });
}

void ThrottledCloudStore::QueryByIds(const torvy::ds::FindByIdsRequest& request,
                                     OwnedQueryCallback callback) {
  CloudStore* wrapped = wrapped_;
  Forward(VASKO_TRACE_SITE("QueryByIds"),
          [wrapped, request](OwnedQueryCallback done) { wrapped->QueryByIds(request, std::move(done)); },
          std::move(callback),
          &OwnedStatus<torvy::ds::ItemQueryResponse>,
          AnswerFailedOwned<torvy::ds::ItemQueryResponse>());
}

void ThrottledCloudStore::ListChanges(const std::vector<torvy::ds::ListChangesRequest>& requests,
                                      ListChangesCallback callback) {
  CloudStore* wrapped = wrapped_;
  Forward(VASKO_TRACE_SITE("ListChanges"),
          [wrapped, requests](ListChangesCallback done) { wrapped->ListChanges(requests, std::move(done)); },
          std::move(callback), THROTTLED_STATUS_ARG,
          [](const ListChangesCallback& cb) { cb(Status::SYNC_CLOUD_STORE_ERROR, ChangeList()); });
}

#define THROTTLED_MUTATION(Name)                                                            \
  void ThrottledCloudStore::Name(const MutateItemRequest& request, MutateCallback callback) { \
    CloudStore* wrapped = wrapped_;                                                         \
    Forward(VASKO_TRACE_SITE(#Name),                                                        \
            [wrapped, request](MutateCallback done) { wrapped->Name(request, std::move(done)); },      \
            std::move(callback), &StatusInside<torvy::ds::MutateItemResponse>,              \
            AnswerFailed<torvy::ds::MutateItemResponse>());                                                                             \
  }

void ThrottledCloudStore::Create(const MutateItemRequest& request, MutateCallback callback) {
  torvy::ds::MutateItemResponse validation;
  ValidateCreateOrUpdateItemRequest(request, &validation);
  if (validation.status() != Status::SUCCESS) {
    VASKO_LOG_ERROR("%s", validation.error_message().c_str());
    callback(validation);
    return;
  }
  CloudStore* wrapped = wrapped_;
  Forward(VASKO_TRACE_SITE("Create"),
          [wrapped, request](MutateCallback done) { wrapped->Create(request, std::move(done)); },
          std::move(callback), &StatusInside<torvy::ds::MutateItemResponse>,
          AnswerFailed<torvy::ds::MutateItemResponse>());
}

THROTTLED_MUTATION(Copy)
THROTTLED_MUTATION(Update)
THROTTLED_MUTATION(Delete)
THROTTLED_MUTATION(Remove)

void ThrottledCloudStore::BatchMutate(const std::vector<const BatchContext*>& contexts,
                                      ContentSource* source, BatchMutateCallback callback) {
  ReportAssertion("BatchMutate");
  std::vector<BatchContext> copies;
  for (const BatchContext* context : contexts) {
    BatchContext copy;
    if (context->metadata_request != nullptr) {
      copy.metadata_request = std::make_unique<MutateItemRequest>(*context->metadata_request);
    }
    if (context->item_for_content_upload != nullptr) {
      copy.item_for_content_upload =
          std::make_unique<torvy::ds::Item>(*context->item_for_content_upload);
    }
    copy.content_input = context->content_input;
    copy.resumable_upload_url = context->resumable_upload_url;
    copy.offset = context->offset;
    copy.entry_size = context->entry_size;
    copy.upload_key = context->upload_key;
    copies.push_back(std::move(copy));
  }
  BatchMutateWithListener(std::move(copies), source, nullptr, std::move(callback));
}

void ThrottledCloudStore::GetDumpStats(DumpStatsCallback callback) {
  CloudStore* wrapped = wrapped_;
  Forward(VASKO_TRACE_SITE("GetDumpStats"),
          [wrapped](DumpStatsCallback done) { wrapped->GetDumpStats(std::move(done)); },
          std::move(callback), THROTTLED_STATUS_ARG, [](const DumpStatsCallback& cb) {
            cb(Status::SYNC_CLOUD_STORE_ERROR, torvy::ds::QuibraStats());
          });
}

void ThrottledCloudStore::ListTeamTorvys(const torvy::ds::TeamTorvyQueryRequest& request,
                                         OwnedQueryCallback callback) {
  CloudStore* wrapped = wrapped_;
  Forward(VASKO_TRACE_SITE("ListTeamTorvys"),
          [wrapped, request](OwnedQueryCallback done) { wrapped->ListTeamTorvys(request, std::move(done)); },
          std::move(callback),
          &OwnedStatus<torvy::ds::ItemQueryResponse>,
          AnswerFailedOwned<torvy::ds::ItemQueryResponse>());
}

void ThrottledCloudStore::ListWorkspaces(const torvy::ds::WorkspaceQueryRequest& request,
                                         WorkspaceQueryCallback callback) {
  CloudStore* wrapped = wrapped_;
  Forward(VASKO_TRACE_SITE("ListWorkspaces"),
          [wrapped, request](WorkspaceQueryCallback done) {
            wrapped->ListWorkspaces(request, std::move(done));
          },
          std::move(callback),
          &OwnedStatus<torvy::ds::WorkspaceQueryResponse>,
          AnswerFailedOwned<torvy::ds::WorkspaceQueryResponse>());
}

void ThrottledCloudStore::ListWorkspacesByIds(const torvy::ds::WorkspaceFindByIdsRequest& request,
                                              WorkspaceFindCallback callback) {
  CloudStore* wrapped = wrapped_;
  Forward(VASKO_TRACE_SITE("ListWorkspacesByIds"),
          [wrapped, request](WorkspaceFindCallback done) {
            wrapped->ListWorkspacesByIds(request, std::move(done));
          },
          std::move(callback),
          &OwnedStatus<torvy::ds::WorkspaceFindByIdsResponse>,
          AnswerFailedOwned<torvy::ds::WorkspaceFindByIdsResponse>());
}

#define THROTTLED_WORKSPACE_MUTATION(Name, RequestType, Validate)                          \
  void ThrottledCloudStore::Name(const torvy::ds::RequestType& request,                     \
                                 MutateWorkspaceCallback callback) {                        \
    torvy::ds::MutateWorkspaceResponse validation;                                          \
    Validate(request, &validation);                                                         \
    if (validation.status() != Status::SUCCESS) {                                           \
      VASKO_LOG_ERROR("%s", validation.extended_status().message().c_str());                \
      callback(validation);                                                                 \
      return;                                                                               \
    }                                                                                       \
    CloudStore* wrapped = wrapped_;                                                         \
    Forward(VASKO_TRACE_SITE(#Name),                                                        \
            [wrapped, request](MutateWorkspaceCallback done) { wrapped->Name(request, std::move(done)); }, \
            std::move(callback), &StatusInside<torvy::ds::MutateWorkspaceResponse>,         \
            AnswerFailed<torvy::ds::MutateWorkspaceResponse>());                                                                             \
  }

THROTTLED_WORKSPACE_MUTATION(CreateWorkspace, CreateWorkspaceRequest,
                             ValidateCreateWorkspaceRequest)
THROTTLED_WORKSPACE_MUTATION(UpdateWorkspace, UpdateWorkspaceRequest,
                             ValidateUpdateWorkspaceRequest)
THROTTLED_WORKSPACE_MUTATION(DeleteWorkspace, DeleteWorkspaceRequest,
                             ValidateDeleteWorkspaceRequest)

void ThrottledCloudStore::FetchCloudIds(CloudIdsCallback callback) {
  CloudStore* wrapped = wrapped_;
  Forward(VASKO_TRACE_SITE("FetchCloudIds"),
          [wrapped](CloudIdsCallback done) { wrapped->FetchCloudIds(std::move(done)); }, std::move(callback),
          THROTTLED_STATUS_ARG, [](const CloudIdsCallback& cb) {
            cb(Status::SYNC_CLOUD_STORE_ERROR, std::vector<std::string>());
          });
}

void ThrottledCloudStore::ListRevisions(const torvy::ds::ListRevisionsRequest& request,
                                        RevisionsCallback callback) {
  ReportAssertion("ListRevisions");
  wrapped_->ListRevisions(request, std::move(callback));
}

void ThrottledCloudStore::DownloadContent(const std::string& item_id,
                                          const std::string& revision_id, int64_t offset,
                                          int64_t length, int64_t expected_size,
                                          bool request_flag, Executor* executor,
                                          ChunkCallback on_chunk, StatusCallback done) {
  CloudStore* wrapped = wrapped_;
  Forward(VASKO_TRACE_SITE("DownloadContent"),
          [=](StatusCallback finished) {
            wrapped->DownloadContent(item_id, revision_id, offset, length, expected_size,
                                     request_flag, executor, on_chunk, std::move(finished));
          },
          std::move(done), [](Status status) { return status; },
          [](const StatusCallback& cb) { cb(Status::SYNC_CLOUD_STORE_ERROR); });
}

void ThrottledCloudStore::DownloadThumbnail(const std::string& item_id, ChunkCallback on_chunk,
                                            StatusCallback done) {
  wrapped_->DownloadThumbnail(item_id, std::move(on_chunk), std::move(done));
}

void ThrottledCloudStore::GetRootId(RootIdCallback callback) {
  CloudStore* wrapped = wrapped_;
  // Every answer resets the back-off: the root id carries no status.
  Forward(VASKO_TRACE_SITE("GetRootId"),
          [wrapped](RootIdCallback done) { wrapped->GetRootId(std::move(done)); }, std::move(callback),
          [](const std::string&) { return Status::SUCCESS; },
          [](const RootIdCallback& cb) { cb(std::string()); });
}

void ThrottledCloudStore::GetResumableUploadUrl(const torvy::ds::Item& item,
                                                const MutateItemRequest& request,
                                                UploadUrlCallback callback) {
  CloudStore* wrapped = wrapped_;
  Forward(VASKO_TRACE_SITE("GetResumableUploadUrl"),
          [wrapped, item, request](UploadUrlCallback done) {
            wrapped->GetResumableUploadUrl(item, request, std::move(done));
          },
          std::move(callback), THROTTLED_STATUS_ARG,
          [](const UploadUrlCallback& cb) { cb(Status::SYNC_CLOUD_STORE_ERROR, std::string()); });
}

void ThrottledCloudStore::GetResumableUploadStatus(const std::string& upload_url,
                                                   UploadStatusCallback callback) {
  CloudStore* wrapped = wrapped_;
  Forward(VASKO_TRACE_SITE("GetResumableUploadStatus"),
          [wrapped, upload_url](UploadStatusCallback done) {
            wrapped->GetResumableUploadStatus(upload_url, std::move(done));
          },
          std::move(callback), THROTTLED_STATUS_ARG,
          [](const UploadStatusCallback& cb) { cb(Status::SYNC_CLOUD_STORE_ERROR, 0); });
}

void ThrottledCloudStore::MarkQuotaExceeded() {
  quota_exceeded_ = true;
  quota_window_ms_ = kQuotaWindowMs;
  quota_stopwatch_.Restart();
}

void ThrottledCloudStore::ResumableUpload(const std::string& upload_url,
                                          const torvy::ds::Item& item, int64_t offset,
                                          int64_t length, ContentInput input,
                                          ContentSource* source, MutateCallback callback) {
  if (quota_exceeded_ && quota_stopwatch_.ElapsedMillis() > quota_window_ms_) {
    quota_exceeded_ = false;
  }
  if (quota_exceeded_) {
    VASKO_LOG_INFO("Quota was exceeded recently, skipping resumable upload.");
    torvy::ds::MutateItemResponse response;
    response.set_status(Status::QUOTA_EXCEEDED);
    callback(response);
    return;
  }
  CloudStore* wrapped = wrapped_;
  Forward(VASKO_TRACE_SITE("ResumableUpload"),
          [=](MutateCallback done) {
            wrapped->ResumableUpload(upload_url, item, offset, length, input, source, std::move(done));
          },
          std::move(callback), &StatusInside<torvy::ds::MutateItemResponse>,
          AnswerFailed<torvy::ds::MutateItemResponse>());
}

int32_t ThrottledCloudStore::GetPushMaxBatchSize() {
  return push_limiter_ != nullptr ? push_limiter_->current() : 0;
}

bool ThrottledCloudStore::MaybeIncreasePushMaxBatchSize(int32_t batch_size) {
  return push_limiter_ != nullptr && push_limiter_->MaybeIncrease(batch_size);
}

bool ThrottledCloudStore::MaybeDecreasePushMaxBatchSize() {
  return push_limiter_ != nullptr && push_limiter_->MaybeDecrease();
}

}  // namespace vasko

#undef THROTTLED_STATUS_ARG
#undef THROTTLED_MUTATION
#undef THROTTLED_WORKSPACE_MUTATION
