#include "filesync/sync/client/sync/sync_engine_impl.h"

#include <string>
#include <unordered_set>
#include <utility>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/common/item_url_generator.h"
#include "filesync/base/client/common/item_util.h"
#include "filesync/base/client/common/url_util.h"
#include "filesync/store/client/common/store_log.h"
#include "filesync/sync/client/sync/mutate_request_conversion.h"
#include "filesync/sync/client/sync/pessimistic_task.h"
#include "filesync/sync/client/sync/retrying_task.h"
#include "filesync/sync/client/sync/task_rules.h"

namespace vasko {
namespace {

constexpr int64_t kDefaultPushTimerIntervalMs = 30000;
constexpr int32_t kStartupRetries = 3;
constexpr int32_t kFetchRetries = 50;
constexpr int64_t kPushAttempts = 50;
constexpr int64_t kPessimisticAttempts = 50;
constexpr int64_t kSkipFilesWithoutRevisionField = 72;

torvy::ds::MutateItemResponse StatusResponse(Status status) {
  torvy::ds::MutateItemResponse response;
  response.set_status(status);
  return response;
}

PlatformDelegate* PlatformOf(DiskIoExecutorHolder* holder) {
  return holder == nullptr ? nullptr : holder->platform_delegate().get();
}

}  // namespace

PushTaskOptions PushTaskOptionsFrom(const options::InitializeOptions& options) {
  PushTaskOptions push;
  push.first_value = options.push_delay_ms();
  push.second_value = options.has_trash_hold_ms() ? options.trash_hold_ms() : 5000;
  push.first_flag = options.field_33();
  push.second_flag = options.coalesce_folder_trash();
  return push;
}

SyncEngineImpl::SyncEngineImpl(const Inputs& inputs)
    : tracer_(inputs.tracer),
      structured_logger_(inputs.structured_logger),
      clock_(inputs.clock),
      sync_store_(PlatformOf(inputs.platform), inputs.executor, inputs.local_store, inputs.tracer,
                  inputs.structured_logger, inputs.metrics),
      metrics_(inputs.metrics),
      cloud_store_(inputs.build_cloud_store(&sync_store_, &context_pool_, inputs.metrics)),
      network_(inputs.network),
      executor_(inputs.executor),
      content_cache_(inputs.content_cache),
      thumbnails_cache_(inputs.thumbnails_cache),
      listener_(inputs.listener),
      platform_(inputs.platform),
      tasks_(inputs.tasks),
      file_dance_manager_(inputs.file_dance_manager),
      task_manager_(BuildTaskRuleTable(), inputs.executor, inputs.tracer, inputs.metrics,
                    inputs.clock),
      push_soon_runner_(inputs.executor),
      push_timer_(inputs.executor),
      task_environment_{inputs.listener,
                        &sync_store_,
                        cloud_store_.get(),
                        &context_pool_,
                        inputs.tracer,
                        inputs.activity_tracker,
                        inputs.metrics,
                        inputs.content_cache,
                        inputs.thumbnails_cache,
                        inputs.executor,
                        nullptr,
                        nullptr,
                        inputs.platform},
      thumbnail_task_creator_(
          &task_manager_, &task_environment_, &next_request_id_,
          [tasks = inputs.tasks](TaskKey key, int64_t stable_id, int32_t flag,
                                 const TaskEnvironment& environment) {
            return tasks->MakeThumbnailTask(std::move(key), stable_id, flag, environment);
          }),
      retryable_completion_(inputs.network, PlatformOf(inputs.platform), inputs.executor, this),
      uptime_(inputs.clock) {
  if (metrics_ != nullptr) metrics_->ReportComponentCreated(VASKO_TRACE_SITE("SyncEngineImpl"));
}

SyncEngineImpl::~SyncEngineImpl() {
  *alive_ = false;
  Shutdown();
}

void SyncEngineImpl::Shutdown() {
  context_pool_.Clear();
  if (shut_down_) return;
  shut_down_ = true;
  sync_store_.Shutdown();
}

Task SyncEngineImpl::Guarded(std::function<void(SyncEngineImpl*)> action) {
  std::weak_ptr<bool> alive = alive_;
  return [this, alive, action = std::move(action)]() {
    std::shared_ptr<bool> live = alive.lock();
    if (live && *live) action(this);
  };
}

void SyncEngineImpl::Initialize(const options::InitializeOptions& options,
                                std::function<void(Status)> callback) {
  // The caller's answer, preceded by the initialization result entry.
  StructuredLogger* logger = structured_logger_;
  std::function<void(Status)> answer = [logger, callback = std::move(callback)](Status status) {
    if (logger != nullptr) {
      StructuredLogEntry entry;
      entry.set_event_type(StructuredLogEntry::ENGINE_STEP_COMPLETED);
      entry.set_status(status);
      logger->LogLevel(1, entry);
    }
    if (callback) callback(status);
  };

  options_ = options;
  merge_options_ = options;
  token_bucket_ = TokenBucket::Create(executor_, options_.engine_token_bucket(), clock_);
  sync_store_.Initialize(options_, nullptr);

  auto cloud_status = std::make_shared<Status>(Status::INTERRUPTED);
  cloud_store_->Initialize(options_, PlatformOf(platform_),
                           [cloud_status](Status status) { *cloud_status = status; });
  if (*cloud_status != Status::SUCCESS) {
    STORE_REPORT_ASSERTION(metrics_, "false");
    answer(*cloud_status);
    return;
  }
  if (file_dance_manager_ != nullptr) {
    file_dance_manager_->SetOptions(options_.operation_append_settings());
  }

  std::unique_ptr<SyncEngineTask> init_task =
      tasks_->MakeInitTask(TaskKey(task_names::kInit), task_environment_, options_);
  auto retrying = std::make_unique<RetryingTask>(
      RetryingTask::MakeOptions(kStartupRetries, /*wait_for_network=*/false,
                                options_.fetch_backoff()),
      network_, executor_, &context_pool_, std::move(init_task), clock_);
  std::weak_ptr<bool> alive = alive_;
  task_manager_.AddTask(AddMode::kAtEnd, std::move(retrying),
                        [this, alive, answer = std::move(answer)](CloudResult result) {
                          std::shared_ptr<bool> live = alive.lock();
                          if (!live || !*live) {
                            answer(result.status);
                            return;
                          }
                          OnInitializeComplete(answer, result.status);
                        });
}

void SyncEngineImpl::OnInitializeComplete(const std::function<void(Status)>& callback,
                                          Status status) {
  callback(status);
  if (status != Status::SUCCESS) return;
  const int64_t interval = options_.has_push_timer_interval_ms()
                               ? options_.push_timer_interval_ms()
                               : kDefaultPushTimerIntervalMs;
  VASKO_LOG_INFO("Starting repeating push task timer with interval %lldms",
                 static_cast<long long>(interval));
  push_timer_.Run(interval, VASKO_TRACE_SITE("OnInitializeComplete"),
                  Guarded([](SyncEngineImpl* engine) { engine->RunPushTaskSoon(); }));
  RunFetchTask(torvy::ds::PollForChangesOptions(), /*is_startup=*/true, {},
               TaskKey(task_names::kStartupFetch),
               [this](Status fetch_status, PollSummary summary) {
                 OnStartupFetchComplete(fetch_status, summary);
               });
}

// --- Mutations ---------------------------------------------------------------------------

void SyncEngineImpl::ProcessMutateRequest(
    const MutateItemRequest& request, std::function<void(torvy::ds::MutateItemResponse)> done) {
  torvy::ds::MutateItemResponse validation;
  ValidateCreateOrUpdateItemRequest(request, &validation);
  if (validation.status() != Status::SUCCESS) {
    VASKO_LOG_ERROR("%s", validation.error_message().c_str());
    done(std::move(validation));
    return;
  }
  FileDanceCommitSide* file_dance = options_.use_file_dance_manager() && file_dance_manager_
                                        ? file_dance_manager_->commit_side()
                                        : nullptr;
  std::unique_ptr<SyncEngineTask> task = tasks_->MakeCommitTask(
      TaskKey(task_names::kCommit), options_.operation_append_settings(), 0, 0,
      task_environment_, file_dance, std::make_unique<MutateItemRequest>(request));
  task_manager_.AddTask(AddMode::kAtEnd, std::move(task),
                        [this, request, done = std::move(done)](CloudResult result) {
                          OnCommitTaskComplete(request, done, std::move(result));
                        });
}

void SyncEngineImpl::OnCommitTaskComplete(
    const MutateItemRequest& request,
    const std::function<void(torvy::ds::MutateItemResponse)>& done, CloudResult result) {
  torvy::ds::MutateItemResponse response = StatusResponse(result.status);
  if (result.status == Status::UNAVAILABLE_RESOURCE && options_.retry_commit_on_unavailable_resource()) {
    VASKO_LOG_INFO("Commit task returned UNAVAILABLE_RESOURCE");
    RunPessimisticTask(request, done, MakeRetryState(/*wait_and_merge=*/false));
    return;
  }
  if (result.status != Status::SUCCESS && result.status != Status::UNAVAILABLE_RESOURCE) {
    done(std::move(response));
    return;
  }
  if (!result.mutate_response) {
    STORE_REPORT_ASSERTION(metrics_, "result.mutate_response");
  } else {
    response = *result.mutate_response;
  }
  if (response.has_item() && !IsLocalId(response.item().id())) {
    FillGeneratedUrls(response.mutable_item());
  }
  const bool push = response.status() == Status::SUCCESS && !IsLocalOnlyUpdate(request);
  done(std::move(response));
  if (push) RunPushTaskSoon();
}

void SyncEngineImpl::RunPessimisticTask(const MutateItemRequest& request,
                                        std::function<void(torvy::ds::MutateItemResponse)> done,
                                        RetryState retry_state) {
  std::unique_ptr<SyncEngineTask> task =
      PessimisticTask::Create(cloud_store_.get(), TaskKey(task_names::kPessimistic), request);
  RetryableCompletion::RerunFactory rerun = [this, request, done](RetryState next) -> Task {
    return Guarded([request, done, next](SyncEngineImpl* engine) {
      engine->RunPessimisticTask(request, done, next);
    });
  };
  TaskCompletion final_completion = [this, done](CloudResult result) {
    OnPessimisticTaskComplete(done, std::move(result));
  };
  task_manager_.AddTask(
      AddMode::kAfterSameType, std::move(task),
      MakeRetryingCompletion(std::move(retry_state), std::move(rerun), std::move(final_completion)));
}

void SyncEngineImpl::OnPessimisticTaskComplete(
    const std::function<void(torvy::ds::MutateItemResponse)>& done, CloudResult result) {
  if (result.status != Status::SUCCESS) {
    done(StatusResponse(result.status));
    return;
  }
  if (!result.mutate_response) STORE_REPORT_ASSERTION(metrics_, "result.mutate_response");
  std::unordered_set<std::string> wanted_ids;
  if (result.mutate_response && result.mutate_response->has_item()) {
    wanted_ids.insert(result.mutate_response->item().id());
  }
  CloudFetchResult fetch_result;
  MoveContainerAndClear(fetch_result.changes, result.changes);
  auto collector = std::make_shared<MergedItemCollector>(listener_, /*forward=*/true,
                                                         std::move(wanted_ids));
  std::shared_ptr<torvy::ds::MutateItemResponse> mutate_response(
      std::move(result.mutate_response));
  std::weak_ptr<bool> alive = alive_;
  MergeWithListener(std::move(fetch_result), collector.get(),
                    [this, alive, collector, mutate_response, done](Status merge_status) {
                      std::shared_ptr<bool> live = alive.lock();
                      if (!live || !*live) return;
                      OnPessimisticResultsMerged(mutate_response.get(), *collector, done,
                                                 merge_status);
                    });
}

void SyncEngineImpl::OnPessimisticResultsMerged(
    const torvy::ds::MutateItemResponse* mutate_response, const MergedItemCollector& collector,
    const std::function<void(torvy::ds::MutateItemResponse)>& done, Status merge_status) {
  torvy::ds::MutateItemResponse response;
  if (mutate_response == nullptr) {
    STORE_REPORT_ASSERTION(metrics_, "result.mutate_response");
  } else {
    response = *mutate_response;
  }
  response.set_status(merge_status);
  const std::vector<torvy::ds::Item>& items = collector.items();
  if (!items.empty()) {
    if (items.size() != 1) STORE_REPORT_ASSERTION(metrics_, "items.size() == 1");
    *response.mutable_item() = items.front();
    FillGeneratedUrls(response.mutable_item());
  }
  done(std::move(response));
}

void SyncEngineImpl::FillGeneratedUrls(torvy::ds::Item* item) const {
  FillAllUrlFields(UrlContext{options_.torvy_options(), ServiceEndpoints::Placeholders()}, item);
}

// --- Pushes --------------------------------------------------------------------------------

RetryState SyncEngineImpl::MakeRetryState(bool wait_and_merge) const {
  RetryState state;
  state.max_attempts = wait_and_merge ? kPushAttempts : kPessimisticAttempts;
  state.attempt_count = 0;
  state.wait_for_network = wait_and_merge;
  state.merge_results_first = wait_and_merge;
  state.backoff = std::shared_ptr<ExponentialBackoff>(
      ExponentialBackoff::FromOptions(options_.retry_backoff(), executor_, clock_));
  return state;
}

TaskCompletion SyncEngineImpl::MakeRetryingCompletion(RetryState retry_state,
                                                      RetryableCompletion::RerunFactory rerun,
                                                      TaskCompletion done) {
  RetryableCompletion* retry = &retryable_completion_;
  std::weak_ptr<bool> alive = alive_;
  return [retry, alive, retry_state = std::move(retry_state), rerun = std::move(rerun),
          done = std::move(done)](CloudResult result) {
    std::shared_ptr<bool> live = alive.lock();
    if (!live || !*live) return;
    retry->OnRetryableTaskComplete(retry_state, rerun, done, std::move(result));
  };
}

void SyncEngineImpl::RunPushTaskSoon() {
  push_soon_runner_.RunSoon(options_.push_delay_ms(), VASKO_TRACE_SITE("RunPushTaskSoon"),
                            Guarded([](SyncEngineImpl* engine) { engine->RunPushTask(); }));
}

void SyncEngineImpl::RunPushTask() { RunPushTaskWithRetry(MakeRetryState(/*wait_and_merge=*/true)); }

void SyncEngineImpl::RunPushTaskWithRetry(RetryState retry_state) {
  FileDancePushSide* file_dance = options_.use_file_dance_manager() && file_dance_manager_
                                      ? file_dance_manager_->push_side()
                                      : nullptr;
  std::unique_ptr<SyncEngineTask> task =
      tasks_->MakePushTask(TaskKey(task_names::kPush), PushTaskOptionsFrom(options_), options_,
                           file_dance, task_environment_);
  RetryableCompletion::RerunFactory rerun = [this](RetryState next) -> Task {
    return Guarded([next](SyncEngineImpl* engine) { engine->RunPushTaskWithRetry(next); });
  };
  task_manager_.AddTask(
      AddMode::kMergeAnywhere, std::move(task),
      MakeRetryingCompletion(std::move(retry_state), std::move(rerun),
                             [this](CloudResult result) { OnPushTaskComplete(std::move(result)); }));
}

void SyncEngineImpl::OnPushTaskComplete(CloudResult result) {
  if (result.refetch_item_ids.empty()) {
    if (result.follow_up_request == CloudResult::kPushSoon) {
      RunPushTaskSoon();
    } else if (result.follow_up_request == CloudResult::kPushNow) {
      RunPushTask();
    }
    return;
  }
  RunFetchTask(torvy::ds::PollForChangesOptions(), /*is_startup=*/false,
               std::move(result.refetch_item_ids), TaskKey(task_names::kPollFetch),
               [this](Status status, PollSummary summary) {
                 OnPushFollowUpFetchComplete(status, summary);
               });
}

void SyncEngineImpl::OnPushFollowUpFetchComplete(Status status, const PollSummary& summary) {
  if (status == Status::SUCCESS && summary.change_count != 0) RunPushTask();
}

// --- Fetches -------------------------------------------------------------------------------

void SyncEngineImpl::RunFetchTask(const torvy::ds::PollForChangesOptions& poll_options,
                                  bool is_startup, std::vector<std::string> item_ids,
                                  const TaskKey& key, PollCallback done) {
  std::unique_ptr<SyncEngineTask> fetch =
      tasks_->MakeFetchTask(key, poll_options, options_, is_startup, std::move(item_ids),
                            task_environment_, &uptime_, token_bucket_.get(), this);
  auto retrying = std::make_unique<RetryingTask>(
      RetryingTask::MakeOptions(kFetchRetries, options_.field_55(), options_.fetch_backoff()),
      network_, executor_, &context_pool_, std::move(fetch), clock_);
  std::weak_ptr<bool> alive = alive_;
  task_manager_.AddTask(
      AddMode::kMergeAnywhere, std::move(retrying),
      [this, alive, done = std::move(done)](CloudResult result) {
        std::shared_ptr<bool> live = alive.lock();
        if (!live || !*live) return;
        CompleteFetch(
            std::move(result),
            [this](const torvy::ds::PollForChangesOptions& further, PollCallback poll_done) {
              RunFetchTask(further, /*is_startup=*/false, {}, TaskKey(task_names::kPollFetch),
                           std::move(poll_done));
            },
            done);
      });
}

void SyncEngineImpl::OnStartupFetchComplete(Status status, const PollSummary& /*summary*/) {
  if (status != Status::SUCCESS) VASKO_LOG_ERROR("Fetch task failed");
  MergeCloudFetchResult(CloudFetchResult(), [](Status) {});
  RunPushTask();
}

void SyncEngineImpl::FetchDivergentItems(std::vector<std::string> item_ids) {
  if (item_ids.empty()) STORE_REPORT_ASSERTION(metrics_, "items_to_fetch.size() > 0");
  RunFetchTask(torvy::ds::PollForChangesOptions(), /*is_startup=*/false, std::move(item_ids),
               TaskKey(task_names::kPollFetch), [](Status status, PollSummary) {
                 if (status != Status::SUCCESS) {
                   VASKO_LOG_ERROR("Error updating capabilities for divergent items");
                 }
               });
}

// --- Merges --------------------------------------------------------------------------------

void SyncEngineImpl::MergeCloudFetchResult(CloudFetchResult result,
                                           std::function<void(Status)> done) {
  MergeWithListener(std::move(result), listener_, std::move(done));
}

void SyncEngineImpl::MergeWithListener(CloudFetchResult result, SyncEngineDelegate* listener,
                                       std::function<void(Status)> done) {
  bool skip_without_revision = false;
  for (int field : options_.default_fields()) {
    if (static_cast<int64_t>(field) == kSkipFilesWithoutRevisionField) skip_without_revision = true;
  }
  if (skip_without_revision) {
    std::deque<std::unique_ptr<torvy::ds::ItemChange>> kept;
    for (std::unique_ptr<torvy::ds::ItemChange>& change : result.changes) {
      if (change && change->has_item() && change->item().has_file_size() &&
          !change->item().has_head_revision_id()) {
        VASKO_LOG_INFO("Skipping file without a revision id: %s", change->item().id().c_str());
        continue;
      }
      kept.push_back(std::move(change));
    }
    result.changes = std::move(kept);
  }
  TaskEnvironment environment = task_environment_;
  environment.listener = listener;
  std::unique_ptr<SyncEngineTask> task =
      tasks_->MakeMergeTask(TaskKey(task_names::kMerge), TaskKey(task_names::kPush), environment,
                            this, std::move(result));
  task_manager_.AddTask(AddMode::kAfterSameType, std::move(task),
                        [done = std::move(done)](CloudResult merged) {
                          if (done) done(merged.status);
                        });
}

}  // namespace vasko
