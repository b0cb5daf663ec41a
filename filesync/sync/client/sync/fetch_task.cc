#include "filesync/sync/client/sync/fetch_task.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "filesync/base/client/base/await_on_execution_context.h"
#include "filesync/base/client/base/disk_io_executor_holder.h"
#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/base/tracing.h"
#include "filesync/base/client/common/item_util.h"
#include "filesync/sync/client/sync/change_poll.h"
#include "filesync/sync/client/sync/cloud_fetch_result.h"
#include "filesync/sync/client/sync/local_store.h"

namespace vasko {
namespace {

using torvy::ds::DataserviceRequestDescriptor;

// Set by the first run that reaches the descriptor step; never cleared outside tests.
std::atomic<bool> first_run_done_flag{false};

void ReportAssertion(MetricsDelegate* metrics, const TraceSite& site) {
  if (metrics != nullptr) metrics->ReportAssertionFailure(site);
}

}  // namespace

bool FetchTaskImpl::first_run_done() { return first_run_done_flag.load(); }
void FetchTaskImpl::ResetFirstRunForTesting() { first_run_done_flag.store(false); }

FetchTaskImpl::FetchTaskImpl(TaskKey key, const torvy::ds::PollForChangesOptions& poll_request,
                             const options::InitializeOptions& options, bool is_startup,
                             std::vector<std::string> item_ids,
                             const TaskEnvironment& environment,
                             Stopwatch* time_since_last_completion, TokenBucket* token_bucket,
                             CloudResultMerger* merger, ChangePoller* poller,
                             CloudStore* cloud_store)
    : key_(std::move(key)),
      options_(options),
      skip_startup_(is_startup && options.field_1()),
      is_startup_(is_startup),
      item_ids_(std::move(item_ids)),
      poll_requests_{poll_request},
      environment_(environment),
      time_since_last_completion_(time_since_last_completion),
      token_bucket_(token_bucket),
      merger_(merger),
      own_poller_(poller == nullptr ? std::make_unique<ChangePoll>() : nullptr),
      poller_(poller != nullptr ? poller : own_poller_.get()),
      cloud_store_(cloud_store) {
  if (environment_.metrics != nullptr) {
    environment_.metrics->ReportComponentCreated(VASKO_TRACE_SITE("FetchTaskImpl"));
  }
}

FetchTaskImpl::FetchTaskImpl(const FetchTaskImpl& other)
    : SyncEngineTask(),
      key_(other.key_),
      options_(other.options_),
      skip_startup_(other.skip_startup_),
      is_startup_(other.is_startup_),
      item_ids_(other.item_ids_),
      poll_requests_(other.poll_requests_),
      environment_(other.environment_),
      time_since_last_completion_(other.time_since_last_completion_),
      token_bucket_(other.token_bucket_),
      merger_(other.merger_),
      own_poller_(other.own_poller_ != nullptr ? std::make_unique<ChangePoll>() : nullptr),
      poller_(own_poller_ != nullptr ? own_poller_.get() : other.poller_),
      cloud_store_(other.cloud_store_),
      descriptor_(other.descriptor_) {}

FetchTaskImpl::~FetchTaskImpl() { *alive_ = false; }

std::unique_ptr<SyncEngineTask> FetchTaskImpl::Clone() const {
  return std::unique_ptr<SyncEngineTask>(new FetchTaskImpl(*this));
}

CloudStore* FetchTaskImpl::cloud() const {
  return cloud_store_ != nullptr ? cloud_store_ : environment_.cloud_store;
}

bool FetchTaskImpl::MergeFrom(SyncEngineTask* other) {
  auto* fetch = dynamic_cast<FetchTaskImpl*>(other);
  if (fetch == nullptr || fetch->key_ != key_) return false;
  if (!item_ids_.empty() || !fetch->item_ids_.empty()) return false;
  poll_requests_.insert(poll_requests_.end(), fetch->poll_requests_.begin(),
                        fetch->poll_requests_.end());
  return true;
}

void FetchTaskImpl::Run(TaskCompletion done) {
  std::weak_ptr<bool> alive = alive_;
  environment_.context_pool->Run([this, alive, done = std::move(done)](ExecutionContext* context) {
    auto result = std::make_shared<CloudResult>(Status::INTERRUPTED);
    const bool answer = RunBody(context, result.get());
    if (!answer || alive.expired()) return;
    // Answer once the body has left the context: the completion may destroy this task.
    context->SetOnFinished([result, done] { done(std::move(*result)); });
  });
}

Status FetchTaskImpl::WaitForThrottle(ExecutionContext* context) {
  const int64_t throttle = options_.fetch_task_throttle_time_ms();
  const int64_t delay =
      std::max<int64_t>(0, throttle - time_since_last_completion_->ElapsedMillis());
  Executor* executor = environment_.executor;
  return AwaitStatus(context, [executor, delay](std::function<void(Status)> wake) {
    executor->Post(delay, [executor, wake] {
      if (executor->IsShutDown()) return;
      wake(Status::SUCCESS);
    });
  });
}

Status FetchTaskImpl::FetchItems(ExecutionContext* context, CloudResult* result) {
  torvy::ds::FindByIdsRequest request;
  *request.mutable_request_descriptor() = descriptor_;
  for (const std::string& id : item_ids_) request.add_id(id);
  std::unique_ptr<torvy::ds::ItemQueryResponse> response;
  const Status status =
      AwaitOnExecutionContext(cloud(), &CloudStore::QueryByIds, context, &response, request);
  // A partial answer keeps the items it holds, and says so.
  if (status == Status::SUCCESS || status == Status::PARTIAL_RESULTS) {
    for (torvy::ds::Item& item : *response->mutable_item()) {
      result->changes.push_back(
          std::make_unique<torvy::ds::ItemChange>(ItemChangeFromItem(&item)));
    }
  }
  return status;
}

Status FetchTaskImpl::EnsureRootIdSet(ExecutionContext* context) {
  static const TraceSite& kSite = VASKO_TRACE_SITE("EnsureRootIdSet");
  // Everything used after a wait is taken first: the task may be gone when it returns.
  const std::weak_ptr<bool> alive = alive_;
  MetricsDelegate* metrics = environment_.metrics;
  LocalStore* local = environment_.sync_store->local_store();
  CloudStore* store = cloud();
  std::string root_id;
  Status status = AwaitOnExecutionContext(local, &LocalStore::GetRootId, context, &root_id);
  if (alive.expired() || status == Status::INTERRUPTED) return Status::INTERRUPTED;
  if (status == Status::SUCCESS) {
    if (root_id.empty()) {
      ReportAssertion(metrics, kSite);
      VASKO_LOG_ERROR("Assertion failed: (!root_id.empty())");
    }
    return Status::SUCCESS;
  }
  // The cloud answer lands in a shared slot: it may come after the wait has ended.
  auto cloud_root = std::make_shared<std::string>();
  status = AwaitStatus(context, [store, cloud_root](std::function<void(Status)> done) {
    store->GetRootId([cloud_root, done](const std::string& id) {
      *cloud_root = id;
      done(Status::SUCCESS);
    });
  });
  if (alive.expired()) return Status::INTERRUPTED;
  if (status != Status::SUCCESS) return status;
  if (cloud_root->empty()) return Status::CLOUD_DATA_SOURCE_ERROR;
  return AwaitOnExecutionContext(local, &LocalStore::SetRootId, context, kNoOutSlot,
                                 *cloud_root);
}

bool FetchTaskImpl::RunBody(ExecutionContext* context, CloudResult* result) {
  static const TraceSite& kRunSite = VASKO_TRACE_SITE("RunInternal");
  std::weak_ptr<bool> alive = alive_;
  // Two spans of the run, failed until a successful run shows what it did not need: the
  // first ends well without items to fetch, the second without a backfill. They end with
  // this frame.
  std::shared_ptr<TraceSpan> fetch_span;
  std::shared_ptr<TraceSpan> backfill_span;
  Tracer* tracer = environment_.tracer;
  if (tracer != nullptr && tracer->enabled()) {
    fetch_span = tracer->StartFieldEventSpan(VASKO_TRACE_SITE("operator()"),
                                             static_cast<FieldEvent>(18), {});
    backfill_span = tracer->StartFieldEventSpan(VASKO_TRACE_SITE("operator()"),
                                                static_cast<FieldEvent>(33), {});
    TraceSpan::SetFailed(fetch_span, true);
    TraceSpan::SetFailed(backfill_span, true);
  }
  Status status = WaitForThrottle(context);
  if (alive.expired()) return false;
  if (status != Status::SUCCESS) {
    *result = CloudResult(status);
    return true;
  }
  TokenBucket* bucket = token_bucket_;
  status = AwaitStatus(context, [bucket](std::function<void(Status)> granted) {
    bucket->GetToken([granted] { granted(Status::SUCCESS); });
  });
  if (alive.expired()) return false;
  if (status != Status::SUCCESS) {
    *result = CloudResult(status);
    return true;
  }
  if (time_since_last_completion_->ElapsedMillis() < options_.fetch_task_throttle_time_ms()) {
    ReportAssertion(environment_.metrics, kRunSite);
    VASKO_LOG_ERROR(
        "Assertion failed: (time_since_last_completion_->GetElapsedMsecTimeSinceReset() >= "
        "options_.fetch_task_throttle_time_ms())");
  }

  *result = CloudResult(Status::SUCCESS);
  ChangePollOutcome poll;
  int64_t my_torvy_change_id = -1;
  status = AwaitOnExecutionContext(environment_.sync_store->local_store(),
                                   &LocalStore::GetLargestChangeId, context,
                                   &my_torvy_change_id);
  if (alive.expired()) return false;
  if (status == Status::SUCCESS) {
    if (is_startup_) {
      VASKO_LOG_INFO("Largest Local change-id for My Torvy at startup: %lld",
                     static_cast<long long>(my_torvy_change_id));
    }
    descriptor_.Clear();
    descriptor_.set_reason(my_torvy_change_id == 0 ? DataserviceRequestDescriptor::REASON_301
                                                   : DataserviceRequestDescriptor::REASON_302);
    descriptor_.set_sync_type(DataserviceRequestDescriptor::SYNC_TYPE_2);
    descriptor_.set_open_torvy(!first_run_done_flag.exchange(true));

    if (!item_ids_.empty()) {
      status = FetchItems(context, result);
    } else {
      status = EnsureRootIdSet(context);
      if (alive.expired()) return false;
      if (status == Status::SUCCESS && !skip_startup_) {
        DiskIoExecutorHolder* holder = environment_.platform;
        PlatformDelegate* platform =
            holder != nullptr ? holder->platform_delegate().get() : nullptr;
        if (platform != nullptr && !platform->IsBackgroundSyncingEnabled()) {
          status = Status::CANCELLED;
        } else {
          ChangePollRequest request;
          request.options = &options_;
          request.poll_requests = &poll_requests_;
          request.descriptor = &descriptor_;
          request.environment = &environment_;
          request.cloud_store = cloud();
          request.my_torvy_change_id = my_torvy_change_id;
          poll = poller_->Poll(request, result, context);
          status = poll.status;
        }
      }
    }
    if (alive.expired()) return false;
  }
  time_since_last_completion_->Restart();
  // An interrupted wait (a store or cloud call interrupted on its side, or this context
  // torn down) ends the run as the throttle and the token do: nothing reaches the handler
  // and the task answers INTERRUPTED, so the task manager is never left waiting. A context
  // that was torn down runs no finishing callback, so there the answer goes nowhere.
  if (status == Status::INTERRUPTED) {
    *result = CloudResult(Status::INTERRUPTED);
    return true;
  }

  if (status == Status::SUCCESS) {
    if (item_ids_.empty()) TraceSpan::SetFailed(fetch_span, false);
    if (!poll.backfilled) TraceSpan::SetFailed(backfill_span, false);
  }
  result->status = status;
  auto fetch_result = std::make_shared<CloudFetchResult>(result);
  CloudResultMerger* merger = merger_;
  const Status handler_status =
      AwaitStatus(context, [merger, fetch_result](std::function<void(Status)> done) {
        merger->MergeCloudFetchResult(std::move(*fetch_result), std::move(done));
      });
  // A task destroyed meanwhile has no one left to answer. A handler that answers INTERRUPTED
  // (its merge was interrupted, or this context was torn down while it waited) is a failure
  // of the handler like any other: the run answers with it, so the task manager is never left
  // waiting. A context that was torn down runs no finishing callback, so there the answer
  // goes nowhere.
  if (alive.expired()) return false;
  if (handler_status == Status::SUCCESS) {
    result->further_polls = std::move(poll.follow_up_polls);
  } else {
    status = handler_status;
  }
  result->status = status;
  return true;
}

}  // namespace vasko
