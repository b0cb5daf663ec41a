/*
 * Turns client calls into tasks on one task manager and passes each task's result back to the
 * caller through a completion. A mutation is checked, committed by a task and answered, and then a
 * delayed push sends it on; a commit that finds its resource unavailable can instead go to the
 * cloud store first and be merged back. Fetches end in merges, and a push may ask for another
 * fetch or push, so work goes round until nothing is left to do. Initialize has to succeed before
 * the push timer and the startup fetch begin. Callbacks that may outlive the engine hold a weak
 * reference to the shared alive_ flag and test it before they use a member.
 */
#include "filesync/sync/client/sync/sync_engine_impl.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/logging.h"
#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/common/item_constants.h"
#include "filesync/base/client/common/item_url_generator.h"
#include "filesync/base/client/common/item_util.h"
#include "filesync/base/client/common/url_util.h"
#include "filesync/store/client/common/store_log.h"
#include "filesync/sync/client/sync/disk_io_platform.h"
#include "filesync/sync/client/sync/mutate_request_conversion.h"
#include "filesync/sync/client/sync/mutation_util.h"
#include "filesync/sync/client/sync/pessimistic_task.h"
#include "filesync/sync/client/sync/retrying_task.h"
#include "filesync/sync/client/sync/sync_engine_activity_tracker_impl.h"
#include "filesync/sync/client/sync/task_rules.h"

namespace vasko {
namespace {

// Used when the options carry no interval of their own: 30000 ms is a tick every 30 seconds.
constexpr int64_t kDefaultPushTimerIntervalMs = 30000;
constexpr int32_t kStartupRetries = 3;
constexpr int32_t kFetchRetries = 50;
constexpr int64_t kPushAttempts = 50;
constexpr int64_t kPessimisticAttempts = 50;
// Compared with the numbers listed in the options' default_fields. Finding it there turns on the
// filter in MergeCloudFetchResult that drops files without a head revision id.
constexpr int64_t kSkipFilesWithoutRevisionField = 72;
// Holds from construction until Initialize replaces it with the limit from the options.
constexpr int kThumbnailQueueLimit = 3;
// Ten minutes. The queue is built without an expiry and gets this one in Initialize.
constexpr int kThumbnailQueueExpiryMs = 600000;

// The item's first local property "pinned" holds a bool, and it is true.
bool IsPinnedTrue(const torvy::ds::Item& item) {
  // The first entry with the key decides. A later duplicate is not looked at, and a value of
  // another type counts as not pinned.
  for (const torvy::ds::LocalOnlyProperty& property : item.property()) {
    if (property.key() == kPinnedProperty) return property.has_bool_value() && property.bool_value();
  }
  return false;
}

// The answer of a merge that was to give back exactly one item.
std::function<void(Status, std::vector<torvy::ds::Item>)> MakeSingleItemResponse(
    const std::string& item_id, std::function<void(torvy::ds::MutateItemResponse)> done) {
  // The item id is set whatever the status, so a caller can match a failed answer to its request.
  return [item_id, done = std::move(done)](Status status, std::vector<torvy::ds::Item> items) {
    torvy::ds::MutateItemResponse response;
    response.set_item_id(item_id);
    response.set_status(status);
    if (status == Status::SUCCESS) {
      // A merge can succeed and still give back no item, or two. Either case turns SUCCESS into
      // SYNC_ENGINE_ERROR, so a caller that sees SUCCESS can rely on the response holding an item.
      if (items.size() == 1) {
        *response.mutable_item() = std::move(items.front());
      } else {
        response.set_status(Status::SYNC_ENGINE_ERROR);
      }
    }
    done(std::move(response));
  };
}

torvy::ds::MutateItemResponse StatusResponse(Status status) {
  torvy::ds::MutateItemResponse response;
  response.set_status(status);
  return response;
}

// The mutate request that `convert` makes of `request`.
template <typename Request>
MutateItemRequest Converted(const Request& request,
                            void (*convert)(const Request&, MutateItemRequest*)) {
  // Fits converters that return nothing. Those that can fail return a Status and go through
  // ProcessIfConverted instead.
  MutateItemRequest mutate;
  convert(request, &mutate);
  return mutate;
}

}  // namespace

PushTaskOptions PushTaskOptionsFrom(const options::InitializeOptions& options) {
  PushTaskOptions push;
  push.first_value = options.push_delay_ms();
  // Presence is tested, not the value: an explicit 0 stays 0, and 5000 applies just when the
  // option is unset.
  push.second_value = options.has_trash_hold_ms() ? options.trash_hold_ms() : 5000;
  push.first_flag = options.field_33();
  push.second_flag = options.coalesce_folder_trash();
  return push;
}

// A collaborator missing from the inputs is built here and held by an own_ member, while the plain
// pointer beside it is what the code uses in both cases. Members are initialised in the order the
// class declares them, not in the order of this list. So own_tasks_ must be declared before
// tasks_, own_task_manager_ before task_manager_, and cloud_store_ and activity_tracker_ before
// the members that copy their pointers, or those would read values not yet set.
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
      own_tasks_(inputs.tasks == nullptr ? std::make_unique<EngineTaskFactoryImpl>(
                                               inputs.clock, inputs.structured_logger)
                                         : nullptr),
      tasks_(inputs.tasks != nullptr ? inputs.tasks : own_tasks_.get()),
      own_activity_tracker_(inputs.activity_tracker == nullptr
                                ? std::make_unique<SyncEngineActivityTrackerImpl>(
                                      inputs.listener, inputs.content_cache, &sync_store_,
                                      &context_pool_)
                                : nullptr),
      activity_tracker_(inputs.activity_tracker != nullptr ? inputs.activity_tracker
                                                           : own_activity_tracker_.get()),
      file_dance_manager_(inputs.file_dance_manager),
      own_task_manager_(inputs.task_manager == nullptr
                            ? std::make_unique<TaskManagerImpl>(BuildTaskRuleTable(),
                                                                inputs.executor, inputs.tracer,
                                                                inputs.metrics, inputs.clock)
                            : nullptr),
      task_manager_(inputs.task_manager != nullptr ? inputs.task_manager
                                                   : own_task_manager_.get()),
      content_contexts_(inputs.metrics),
      pinned_downloader_(
          activity_tracker_, &sync_store_,
          [this](int64_t stable_id, int64_t transfer_number, std::function<void(Status)> done) {
            // Pinned content is fetched whole and under the prefetch mode, with an empty cache
            // entry to start from. The download's completion goes straight back to the downloader
            // that asked for it.
            OpenForFetch(OpenMode::OPEN_FOR_PREFETCH, FetchContentMode::FETCH_WHOLE_FILE,
                         stable_id, static_cast<uint64_t>(transfer_number), LocalContentEntry(),
                         std::move(done));
          },
          inputs.clock),
      push_soon_runner_(inputs.executor),
      push_timer_(inputs.executor),
      task_environment_{{inputs.listener,
                         &sync_store_,
                         cloud_store_.get(),
                         &context_pool_,
                         inputs.tracer,
                         activity_tracker_,
                         inputs.metrics,
                         inputs.content_cache,
                         inputs.thumbnails_cache,
                         inputs.executor,
                         &pinned_downloader_,
                         &content_contexts_,
                         inputs.platform,
                         &content_generations_},
                        options::InitializeOptions()},
      thumbnail_task_creator_(
          task_manager_, &task_environment_, &next_request_id_,
          [tasks = tasks_](TaskKey key, int64_t stable_id, int32_t flag,
                                 const TaskEnvironment& environment) {
            return tasks->MakeThumbnailTask(std::move(key), stable_id, flag, environment);
          }),
      thumbnail_queue_(kThumbnailQueueLimit, PinnedContentDownloader::kNoExpiryMs,
                       [this](int64_t stable_id, ThrottledItemQueue::Completion done) {
                         thumbnail_task_creator_.Fetch(stable_id, std::move(done));
                       },
                       inputs.clock),
      retryable_completion_(inputs.network, PlatformOf(inputs.platform), inputs.executor, this),
      uptime_(inputs.clock) {
  if (metrics_ != nullptr) metrics_->ReportComponentCreated(VASKO_TRACE_SITE("SyncEngineImpl"));
  // Done in the body, when all members are constructed, because the services hand out the engine
  // itself and the addresses of its members.
  if (file_dance_manager_ == nullptr) {
    FileDanceServices services;
    services.engine = this;
    services.local_store = &sync_store_;
    services.content_contexts = &content_contexts_;
    services.content_cache = content_cache_;
    services.thumbnails = thumbnails_cache_;
    services.executor = executor_;
    services.hooks = metrics_;
    services.structured_logger = structured_logger_;
    services.tracer = tracer_;
    services.clock = clock_;
    own_file_dance_manager_ = std::make_unique<FileDanceManagerImpl>(services);
    file_dance_manager_ = own_file_dance_manager_.get();
  }
}

// The order matters. Several completions return without answering when the flag is false, so
// clearing it before Shutdown would swallow the cancellations of queued tasks. Once it is false,
// closures still held by a timer or an executor do nothing when they run.
SyncEngineImpl::~SyncEngineImpl() {
  // While the engine is whole, so that the callers of queued tasks hear CANCELLED.
  Shutdown();
  *alive_ = false;
}

// May be called more than once, and the destructor calls it again after an explicit shutdown. The
// context pool is cleared each time; the rest happens once.
void SyncEngineImpl::Shutdown() {
  context_pool_.Clear();
  if (shut_down_) return;
  // Set before the task manager answers its callers, so a caller that shuts the engine down from
  // its callback returns at the test above instead of starting a second shutdown.
  shut_down_ = true;
  // Every task still queued answers its callers now; none starts any more.
  task_manager_->Shutdown();
  // Comes after the task manager's shutdown, so that completions run from there still find the
  // store open.
  sync_store_.Shutdown();
}

void SyncEngineImpl::QueueTask(std::unique_ptr<SyncEngineTask> task, TaskCompletion done) {
  // The kinds' table gives the mode. Every road of the engine builds its task under one of
  // the table's names, so a key the table does not know is a fault of the engine itself:
  // queued in some guessed mode it would run in the wrong order. A null task is refused by
  // the manager.
  AddMode mode = AddMode::kAtEnd;
  if (task != nullptr) {
    // The lookup inside the check is also what fills in the mode. It has to stay a CHECK: a
    // debug-only check would skip the lookup in release builds and leave each task at kAtEnd.
    CHECK(FindEngineTaskMode(task->GetTaskKey(), &mode))
        << "no engine task kind is named \"" << task->GetTaskKey().name() << "\"";
  }
  task_manager_->AddTask(mode, std::move(task), std::move(done));
}

// Wraps an action for a timer or a runner that may fire after the engine is gone; the action is
// then dropped without a word. Both tests count: the lock fails once the flag itself is freed, and
// the value is false when the destructor has run but another closure still holds the flag. The
// flag is a plain bool, so such closures and the destructor belong on the same thread.
Task SyncEngineImpl::Guarded(std::function<void(SyncEngineImpl*)> action) {
  std::weak_ptr<bool> alive = alive_;
  return [this, alive, action = std::move(action)]() {
    std::shared_ptr<bool> live = alive.lock();
    if (live && *live) action(this);
  };
}

// The options are stored first, as the tasks and stores set up below read them. The local store is
// then initialised, after it the cloud store, and last the init task is queued. The callback hears
// the result of the init task, or the cloud store's failure if it comes to that.
void SyncEngineImpl::Initialize(const options::InitializeOptions& options,
                                std::function<void(Status)> callback) {
  // The caller's answer, preceded by the initialization result entry.
  StructuredLogger* logger = structured_logger_;
  // Captures the logger and the callback but not the engine, so it can still be called when the
  // engine is gone. The logger must therefore outlive the queued init task.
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
  task_environment_.options = options;
  token_bucket_ = TokenBucket::Create(executor_, options_.engine_token_bucket(), clock_);
  // From here on the limits come from the options instead of those given at construction. Both
  // queues belong to members that exist already, so this changes them in place.
  pinned_downloader_.queue()->SetLimit(options_.field_45());
  thumbnail_queue_.SetLimit(options_.field_46());
  thumbnail_queue_.SetExpiry(kThumbnailQueueExpiryMs);
  // The store is handed a callback that it can call long after this method returns, hence the weak
  // flag.
  std::weak_ptr<bool> alive_for_pins = alive_;
  sync_store_.Initialize(options_, [this, alive_for_pins](const torvy::ds::Item& item,
                                                          bool pinned) {
    std::shared_ptr<bool> live = alive_for_pins.lock();
    if (live && *live) OnItemPinChanged(item, pinned);
  });

  // Read right after the call below, so the cloud store has to answer before its Initialize
  // returns. If it has not, the status is still INTERRUPTED and initialisation fails with that.
  // The value is shared so that a late answer writes to live memory and not to a finished stack
  // frame.
  auto cloud_status = std::make_shared<Status>(Status::INTERRUPTED);
  // The throttled store posts its back-off waits to the engine's executor, which outlives
  // it; the pointer is lent, not shared. The wrapped REST store was initialized by its
  // builder, so no item fields or transport executor are passed on here.
  cloud_store_->Initialize(options_, /*requested_item_fields=*/{}, /*glimra_space=*/false,
                           PlatformOf(platform_),
                           std::shared_ptr<Executor>(std::shared_ptr<Executor>(), executor_),
                           /*transport_executor=*/nullptr,
                           [cloud_status](Status status) { *cloud_status = status; });
  // No init task is queued on this path, so neither the push timer nor the startup fetch begins.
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
  // The retries happen inside this one queued task. It does not wait for the network between
  // attempts, so a start without a connection is answered once the retries are used up instead of
  // hanging.
  auto retrying = std::make_unique<RetryingTask>(
      RetryingTask::MakeOptions(kStartupRetries, /*wait_for_network=*/false,
                                options_.fetch_backoff()),
      network_, executor_, &context_pool_, std::move(init_task), clock_);
  std::weak_ptr<bool> alive = alive_;
  QueueTask(std::move(retrying), [this, alive, answer = std::move(answer)](CloudResult result) {
    std::shared_ptr<bool> live = alive.lock();
    // The caller gets its answer even when the engine is gone; what is skipped is the start of the
    // timer and the fetch, which need the engine's members.
    if (!live || !*live) {
      answer(result.status);
      return;
    }
    OnInitializeComplete(answer, result.status);
  });
}

// The caller hears the status before the timer and the first fetch start. The members are used
// after that call, so the callback must not destroy the engine.
void SyncEngineImpl::OnInitializeComplete(const std::function<void(Status)>& callback,
                                          Status status) {
  callback(status);
  if (status != Status::SUCCESS) return;
  // The content caches need no start here: the client API initialized both before the
  // engine, and the cache interface has no further start-up operation.
  const int64_t interval = options_.has_push_timer_interval_ms()
                               ? options_.push_timer_interval_ms()
                               : kDefaultPushTimerIntervalMs;
  VASKO_LOG_INFO("Starting repeating push task timer with interval %lldms",
                 static_cast<long long>(interval));
  // A tick asks for a delayed push through the same runner that commits use. With the default
  // interval and a push delay of 1000 ms, the first tick at 30 s asks for a push at about 31 s.
  push_timer_.Run(interval, VASKO_TRACE_SITE("OnInitializeComplete"),
                  Guarded([](SyncEngineImpl* engine) { engine->RunPushTaskSoon(); }));
  // The first push is not started here but when this fetch has answered, whether or not it
  // succeeded.
  RunFetchTask(torvy::ds::PollForChangesOptions(), /*is_startup=*/true, {},
               TaskKey(task_names::kStartupFetch),
               [this](Status fetch_status, PollSummary summary) {
                 if (fetch_status != Status::SUCCESS) VASKO_LOG_ERROR("Fetch task failed");
                 OnStartupFetchComplete(fetch_status, summary);
               });
}

// --- Mutations ---------------------------------------------------------------------------

void SyncEngineImpl::ProcessMutateRequest(const MutateItemRequest& request,
                                          MutateCallback done) {
  // A request that fails validation is answered at once, before this method returns, and never
  // reaches the queue. The validation response goes to the caller as it is, with its error
  // message.
  torvy::ds::MutateItemResponse validation;
  ValidateCreateOrUpdateItemRequest(request, &validation);
  if (validation.status() != Status::SUCCESS) {
    VASKO_LOG_ERROR("%s", validation.error_message().c_str());
    done(std::move(validation));
    return;
  }
  // Null when the option is off, which tells the commit task to work without it.
  // RunPushTaskWithRetry makes the same choice for the push side, so the two must change together.
  FileDanceCommitSide* file_dance = options_.use_file_dance_manager() && file_dance_manager_
                                        ? file_dance_manager_->commit_side()
                                        : nullptr;
  std::unique_ptr<SyncEngineTask> task = tasks_->MakeCommitTask(
      TaskKey(task_names::kCommit), options_.operation_append_settings(), 0, 0,
      task_environment_, file_dance, std::make_unique<MutateItemRequest>(request));
  // The closure keeps a copy of the request besides the one given to the task: the answer needs it
  // to start a pessimistic task and to tell whether there is anything to push.
  QueueTask(std::move(task), [this, request, done = std::move(done)](CloudResult result) {
    OnCommitTaskComplete(request, done, std::move(result));
  });
}

void SyncEngineImpl::OnCommitTaskComplete(
    const MutateItemRequest& request,
    const std::function<void(torvy::ds::MutateItemResponse)>& done, CloudResult result) {
  // Holds a bare status until the task's own response replaces it whole, so a caller still gets a
  // status if the task gave no response.
  torvy::ds::MutateItemResponse response = StatusResponse(result.status);
  if (result.status == Status::UNAVAILABLE_RESOURCE && options_.retry_commit_on_unavailable_resource()) {
    // The core logger has no warning level (debug, info, error): the warning is an info line.
    VASKO_LOG_INFO("Commit task returned UNAVAILABLE_RESOURCE");
    // The request now goes to the cloud store before the local one. The caller is not answered
    // yet; its callback travels with the new task.
    RunPessimisticTask(request, done, MakeRetryState(/*wait_and_merge=*/false));
    return;
  }
  // UNAVAILABLE_RESOURCE passes this test when the retry option is off. It is then answered with
  // the response the commit task made, which can say more than the status alone.
  if (result.status != Status::SUCCESS && result.status != Status::UNAVAILABLE_RESOURCE) {
    done(std::move(response));
    return;
  }
  if (!result.mutate_response) {
    STORE_REPORT_ASSERTION(metrics_, "result.mutate_response");
  } else {
    response = *result.mutate_response;
  }
  // Only the links are filled: the item message has no folder flag of its own (a folder is
  // known by its MIME type), so setting the folder flag has nothing to write.
  if (response.has_item() && !IsLocalId(response.item().id())) {
    // Items that still carry a local id are left without links.
    FillGeneratedUrls(response.mutable_item());
  }
  // Worked out before the response is moved away, since its status cannot be relied on afterwards.
  // The status tested is the response's own: a task that ended in SUCCESS with a response of
  // PERMISSION_DENIED causes no push. Neither does an update that touches local data alone.
  const bool push = response.status() == Status::SUCCESS && !IsLocalOnlyUpdate(request);
  done(std::move(response));
  if (push) RunPushTaskSoon();
}

// Runs one attempt. A queued task is used up, so each retry comes back here with the updated retry
// state and builds a new task from the copied request. The caller's callback is copied along from
// attempt to attempt until the final completion uses it.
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
  QueueTask(std::move(task), MakeRetryingCompletion(std::move(retry_state), std::move(rerun),
                                                    std::move(final_completion)));
}

// On success the cloud's changes are merged into the local store before the caller hears anything,
// so the answer can show the item as it is stored locally. A failure is answered directly and
// merges nothing.
void SyncEngineImpl::OnPessimisticTaskComplete(
    const std::function<void(torvy::ds::MutateItemResponse)>& done, CloudResult result) {
  if (result.status != Status::SUCCESS) {
    done(StatusResponse(result.status));
    return;
  }
  if (!result.mutate_response) STORE_REPORT_ASSERTION(metrics_, "result.mutate_response");
  std::unordered_set<std::string> wanted_ids;
  // Names the item the collector should pick out of the merge. Without an item in the response the
  // set stays empty.
  if (result.mutate_response && result.mutate_response->has_item()) {
    wanted_ids.insert(result.mutate_response->item().id());
  }
  CloudFetchResult fetch_result;
  MoveContainerAndClear(fetch_result.changes, result.changes);
  // The merge gets a bare pointer to the collector. The closure below shares ownership, which
  // keeps the collector alive until the merge has answered; capturing it there is necessary even
  // where its items are not read.
  auto collector = std::make_shared<MergedItemCollector>(listener_, /*forward=*/true,
                                                         std::move(wanted_ids));
  // Ownership becomes shared because std::function needs closures that can be copied, and one that
  // holds a unique_ptr cannot be.
  std::shared_ptr<torvy::ds::MutateItemResponse> mutate_response(
      std::move(result.mutate_response));
  std::weak_ptr<bool> alive = alive_;
  MergeCloudFetchResult(std::move(fetch_result), collector.get(),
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
  // The merge's status replaces the server's. If the server accepted the change but the merge
  // fails, the caller sees the failure, next to the fields the server returned.
  response.set_status(merge_status);
  const std::vector<torvy::ds::Item>& items = collector.items();
  // When the merge reported no matching item, the item from the server's response stays, without
  // the links filled in here. With several, the first is used after the report.
  if (!items.empty()) {
    if (items.size() != 1) STORE_REPORT_ASSERTION(metrics_, "items.size() == 1");
    *response.mutable_item() = items.front();
    // No folder flag to set: the item message knows a folder by its MIME type only.
    FillGeneratedUrls(response.mutable_item());
  }
  done(std::move(response));
}

void SyncEngineImpl::FillGeneratedUrls(torvy::ds::Item* item) const {
  FillAllUrlFields(UrlContext{options_.torvy_options(), ServiceEndpoints::Placeholders()}, item);
}

// --- Client API entries ------------------------------------------------------------------

void SyncEngineImpl::PollForChangesWithOptions(const torvy::ds::PollForChangesOptions& options,
                                               PollCallback done) {
  RunFetchTask(options, /*is_startup=*/false, {}, TaskKey(task_names::kPollFetch),
               std::move(done));
}

// Asks nothing of the cloud: an empty result with the reset mark is merged like a fetched one. The
// task is built here and not through MergeCloudFetchResult because it needs its own key, and the
// key selects the mode in which the task is queued.
void SyncEngineImpl::ResetCache(std::function<void(Status)> done) {
  CloudFetchResult reset;
  reset.main_corpus_reset = true;
  std::unique_ptr<SyncEngineTask> task =
      tasks_->MakeMergeTask(TaskKey(task_names::kResetCacheMerge), TaskKey(task_names::kPush),
                            task_environment_, this, std::move(reset));
  QueueTask(std::move(task), [done = std::move(done)](CloudResult result) {
    if (done) done(result.status);
  });
}

// Takes one of two roads. Without an existing item id the request becomes a commit like other
// mutations. With one, the item is built here and merged straight into the local store, with no
// commit task and no push from this method.
void SyncEngineImpl::Create(const torvy::ds::CreateItemRequest& request, MutateCallback done) {
  MutateItemRequest mutate;
  ConvertCreateToMutateRequest(request, &mutate);
  if (mutate.parent_stable_ids_size() > 0 && mutate.parents_size() > 0) {
    VASKO_LOG_ERROR(
        "Mixed use of both parent stable IDs and parent IDs for Create is not supported.");
    done(StatusResponse(Status::INVALID_ARGUMENT));
    return;
  }
  if (!mutate.has_existing_item_id()) {
    ProcessMutateRequest(mutate, std::move(done));
    return;
  }
  const std::string id = mutate.existing_item_id();
  torvy::ds::Item item;
  if (!ItemFromMutateItemRequest(mutate, id, &item, clock_)) {
    STORE_REPORT_ASSERTION(metrics_, "false");
    torvy::ds::MutateItemResponse response = StatusResponse(Status::SYNC_ENGINE_ERROR);
    response.set_item_id(id);
    done(std::move(response));
    return;
  }
  item.mutable_offline_data()->set_created_on_device(true);
  // With exactly one parent, that parent is read first because the item may take its team torvy id
  // from it. An item with no parent, or with two, is merged at once as it stands.
  if (item.parent_size() != 1) {
    // The braces copy the item, so its id can still be read for the response after the vector has
    // been moved.
    std::vector<torvy::ds::Item> items{item};
    MergeItemsIntoLocalStore(CloudFetchResult(), std::move(items), /*forward=*/true,
                             MakeSingleItemResponse(item.id(), std::move(done)));
    return;
  }
  // Copied out beforehand because the closure in the next call moves the item away, and C++ does
  // not fix the order in which a call's arguments are evaluated.
  const std::string parent_id = item.parent(0);
  std::weak_ptr<bool> alive = alive_;
  // The closure is mutable because it moves the item out when it runs, so it is good for one
  // answer.
  sync_store_.GetItem(parent_id, [this, alive, item = std::move(item), done = std::move(done)](
                                     Status status, OwnedItem parent) mutable {
    std::shared_ptr<bool> live = alive.lock();
    if (!live || !*live) return;
    if (status != Status::SUCCESS && status != Status::PARTIAL_RESULTS) {
      VASKO_LOG_ERROR("Can't get parent %s: %s", item.parent(0).c_str(),
                      vasko::Status_Name(status).c_str());
    }
    OnLocalCreateParentFetched(std::move(item), done, status, parent.get());
  });
}

// The failed read was logged by the read's answer; the create goes on without the parent.
void SyncEngineImpl::OnLocalCreateParentFetched(torvy::ds::Item item, const MutateCallback& done,
                                                Status status, const torvy::ds::Item* parent) {
  // PARTIAL_RESULTS counts as a read. If the parent is missing or has no team torvy id, the item
  // keeps whatever it had from the request.
  const bool parent_read = status == Status::SUCCESS || status == Status::PARTIAL_RESULTS;
  if (parent_read && parent != nullptr && parent->has_team_torvy_id()) {
    item.set_team_torvy_id(parent->team_torvy_id());
  }
  // Taken before the item is moved into the vector; the response needs it afterwards.
  const std::string id = item.id();
  std::vector<torvy::ds::Item> items;
  items.push_back(std::move(item));
  MergeItemsIntoLocalStore(CloudFetchResult(), std::move(items), /*forward=*/true,
                           MakeSingleItemResponse(id, done));
}

void SyncEngineImpl::ProcessIfConverted(Status conversion, const MutateItemRequest& mutate,
                                        MutateCallback done) {
  // A request that could not be converted is answered with the converter's status, and nothing is
  // queued.
  if (conversion != Status::SUCCESS) {
    done(StatusResponse(conversion));
    return;
  }
  ProcessMutateRequest(mutate, std::move(done));
}

void SyncEngineImpl::Update(const torvy::ds::UpdateItemRequest& request, MutateCallback done) {
  MutateItemRequest mutate;
  // The conversion fills mutate while the arguments are being evaluated. This works in whatever
  // order they are evaluated, because mutate is passed by reference and read inside the call.
  // Passed by value, it could be copied while still empty.
  ProcessIfConverted(ConvertUpdateToMutateRequest(request, &mutate, clock_), mutate,
                     std::move(done));
}

void SyncEngineImpl::Copy(const torvy::ds::CopyItemRequest& request, MutateCallback done) {
  MutateItemRequest mutate;
  ProcessIfConverted(ConvertCopyToMutateRequest(request, &mutate), mutate, std::move(done));
}

void SyncEngineImpl::Delete(const torvy::ds::DeleteItemRequest& request, MutateCallback done) {
  ProcessMutateRequest(Converted(request, ConvertDeleteToMutateRequest), std::move(done));
}

// Expresses a removal as an update, choosing between trashing the item, taking it out of a parent
// and unsubscribing from it, and then follows the path of any other update. The item passed in
// supplies the capabilities and ownership that decide the choice.
void SyncEngineImpl::Remove(const torvy::ds::RemoveItemRequest& request,
                            const torvy::ds::Item& item, MutateCallback done) {
  // Refuses just when the capabilities are present and forbid trashing. An item without them goes
  // on.
  if (item.has_capabilities() && !item.capabilities().can_trash()) {
    done(StatusResponse(Status::PERMISSION_DENIED));
    return;
  }
  torvy::ds::UpdateItemRequest update;
  if (request.has_stable_id()) {
    update.set_stable_id(request.stable_id());
  } else {
    update.set_item_id(request.item_id());
  }
  // The field's presence selects this branch, even when its value is false; the value itself is
  // passed on in the update.
  if (request.has_field_4()) {
    update.set_trashed(true);
    update.set_field_23(request.field_4());
    // For an item owned by someone else the parent link is removed as well as the item being
    // trashed. The parent's stable id wins when the request has both kinds.
    if (request.has_parent_stable_id() && !item.owned_by_me()) {
      update.add_remove_parent_stable_id(request.parent_stable_id());
    } else if (request.has_parent_id() && !item.owned_by_me()) {
      update.add_remove_parent(request.parent_id());
    }
  } else if (item.capabilities().can_trash()) {
    // After the check at the top, an item that has capabilities can be trashed and ends here. The
    // branches below are therefore for items that came without capabilities.
    update.set_trashed(true);
  } else if (request.has_parent_stable_id()) {
    update.add_remove_parent_stable_id(request.parent_stable_id());
  } else if (request.has_parent_id()) {
    update.add_remove_parent(request.parent_id());
  } else {
    // Last choice, when there is no parent to leave. An item without capabilities and a request
    // with neither field_4 nor a parent gives an update that just clears the subscription.
    update.set_subscribed(false);
  }
  Update(update, std::move(done));
}

void SyncEngineImpl::CreateTeamTorvy(const torvy::ds::CreateTeamTorvyRequest& request,
                                     MutateCallback done) {
  ProcessMutateRequest(Converted(request, ConvertCreateTeamTorvyToMutateRequest), std::move(done));
}

void SyncEngineImpl::UpdateTeamTorvy(const torvy::ds::UpdateTeamTorvyRequest& request,
                                     MutateCallback done) {
  ProcessMutateRequest(Converted(request, ConvertUpdateTeamTorvyToMutateRequest), std::move(done));
}

void SyncEngineImpl::DeleteTeamTorvy(const torvy::ds::DeleteTeamTorvyRequest& request,
                                     MutateCallback done) {
  ProcessMutateRequest(Converted(request, ConvertDeleteTeamTorvyToMutateRequest), std::move(done));
}

void SyncEngineImpl::CreateWorkspace(const torvy::ds::CreateWorkspaceRequest& request,
                                     WorkspaceCallback done) {
  // The workspace calls go directly to the cloud store. They queue no task, so they are not
  // ordered against commits and pushes, and they merge nothing into the local store here.
  cloud_store_->CreateWorkspace(request, std::move(done));
}

void SyncEngineImpl::UpdateWorkspace(const torvy::ds::UpdateWorkspaceRequest& request,
                                     WorkspaceCallback done) {
  cloud_store_->UpdateWorkspace(request, std::move(done));
}

void SyncEngineImpl::DeleteWorkspace(const torvy::ds::DeleteWorkspaceRequest& request,
                                     WorkspaceCallback done) {
  cloud_store_->DeleteWorkspace(request, std::move(done));
}

// The answer of a merge of cloud query results: the items in their order.
SyncEngine::MergedItemsCallback SyncEngineImpl::MakeQueryResponse(QueryResponseCallback done) {
  return [done = std::move(done)](Status status, std::vector<torvy::ds::Item> items) {
    torvy::ds::ItemQueryResponse response;
    response.set_status(status);
    // Items are added whatever the status, so a failed merge can still hand over those it
    // collected.
    for (torvy::ds::Item& item : items) *response.add_item() = std::move(item);
    done(std::move(response));
  };
}

// Adds the items as changes after those already in base, merges the lot, and answers with the
// items the collector picked up from the merge, not with the ones passed in. Two items with the
// same id make two changes but one wanted id.
void SyncEngineImpl::MergeItemsIntoLocalStore(CloudFetchResult base,
                                              std::vector<torvy::ds::Item> items, bool forward,
                                              MergedItemsCallback done) {
  std::unordered_set<std::string> wanted_ids;
  for (torvy::ds::Item& item : items) {
    // Read first, because the conversion below takes the item by non-const pointer and may alter
    // it.
    wanted_ids.insert(item.id());
    base.changes.push_back(
        std::make_unique<torvy::ds::ItemChange>(ItemChangeFromItem(&item)));
  }
  auto collector = std::make_shared<MergedItemCollector>(listener_, forward, std::move(wanted_ids));
  std::weak_ptr<bool> alive = alive_;
  MergeCloudFetchResult(std::move(base), collector.get(),
                    [this, alive, collector, done = std::move(done)](Status merge_status) {
                      std::shared_ptr<bool> live = alive.lock();
                      if (!live || !*live) return;
                      std::vector<torvy::ds::Item> merged = collector->items();
                      // Runs before the caller is answered and whatever the merge's status, over
                      // the items as they were merged.
                      for (const torvy::ds::Item& item : merged) {
                        ResubscribePinnedTeamTorvyItem(item);
                      }
                      done(merge_status, std::move(merged));
                    });
}

// Subscribes to an item inside a team torvy that is pinned but not subscribed. Each early return
// rules out one case: an item outside a team torvy, the team torvy's own item, one already
// subscribed, and one that is not pinned.
void SyncEngineImpl::ResubscribePinnedTeamTorvyItem(const torvy::ds::Item& item) {
  if (!(item.team_torvy_stable_id() > 0 || !item.team_torvy_id().empty())) return;
  if (item.has_stable_id() && item.has_team_torvy_stable_id()) {
    // When both stable ids are present they alone decide. An item with stable id 7 in team torvy 7
    // is the team torvy itself and is left alone; item 9 in team torvy 7 goes on. The string ids
    // are compared only when a stable id is missing.
    if (item.stable_id() == item.team_torvy_stable_id()) return;
  } else if (item.has_team_torvy_id() && item.team_torvy_id() == item.id()) {
    return;
  }
  if (item.subscribed()) return;
  if (!IsPinnedTrue(item)) return;
  torvy::ds::UpdateItemRequest update;
  update.set_item_id(item.id());
  update.set_subscribed(true);
  // A full update of its own, with commit and push. Its failure is logged and does not reach the
  // caller whose merge led to it.
  Update(update, [](torvy::ds::MutateItemResponse response) {
    if (response.status() != Status::SUCCESS && response.status() != Status::PARTIAL_RESULTS) {
      VASKO_LOG_ERROR("Error subscribing a TT item %s", response.error_message().c_str());
    }
  });
}

// --- Pushes --------------------------------------------------------------------------------

RetryState SyncEngineImpl::MakeRetryState(bool wait_and_merge) const {
  // One argument sets both switches: a push waits for the network and has its results merged
  // before a retry, a pessimistic task does neither. Both limits are 50 attempts.
  RetryState state;
  state.max_attempts = wait_and_merge ? kPushAttempts : kPessimisticAttempts;
  state.attempt_count = 0;
  state.wait_for_network = wait_and_merge;
  state.merge_results_first = wait_and_merge;
  // Shared because the state is copied from one attempt to the next: the copies must go on with
  // the same back-off, or each retry would start again from the shortest wait.
  state.backoff = std::shared_ptr<ExponentialBackoff>(
      ExponentialBackoff::FromOptions(options_.retry_backoff(), executor_, clock_));
  return state;
}

// Wraps a task's completion so that the retry helper decides between another run and the final
// answer. The helper is a member of the engine, so its pointer is used only after the alive test.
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

// Used after commits, on timer ticks and when a push asks for another one later; the delay comes
// from the options.
void SyncEngineImpl::RunPushTaskSoon() {
  push_soon_runner_.RunSoon(options_.push_delay_ms(), VASKO_TRACE_SITE("RunPushTaskSoon"),
                            Guarded([](SyncEngineImpl* engine) { engine->RunPushTask(); }));
}

// Begins a new series with the attempt count at zero and a new back-off. Retries of a running
// series go through RunPushTaskWithRetry, which keeps both.
void SyncEngineImpl::RunPushTask() { RunPushTaskWithRetry(MakeRetryState(/*wait_and_merge=*/true)); }

void SyncEngineImpl::RunPushTaskWithRetry(RetryState retry_state) {
  FileDancePushSide* file_dance = options_.use_file_dance_manager() && file_dance_manager_
                                      ? file_dance_manager_->push_side()
                                      : nullptr;
  // Built anew for each attempt from the options as they are at that moment.
  std::unique_ptr<SyncEngineTask> task =
      tasks_->MakePushTask(TaskKey(task_names::kPush), PushTaskOptionsFrom(options_), options_,
                           file_dance, task_environment_);
  RetryableCompletion::RerunFactory rerun = [this](RetryState next) -> Task {
    return Guarded([next](SyncEngineImpl* engine) { engine->RunPushTaskWithRetry(next); });
  };
  QueueTask(std::move(task),
            MakeRetryingCompletion(
                std::move(retry_state), std::move(rerun),
                [this](CloudResult result) { OnPushTaskComplete(std::move(result)); }));
}

// Items to refetch come before the follow-up request: with both, the fetch runs and the request is
// set aside. For example, one refetch id together with kPushNow starts a fetch, and a push follows
// only if that fetch brings changes.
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

// Ends the round of push and fetch. A failed fetch, or one with a change count of 0, starts no
// push, so the two cannot keep calling each other without new changes; the next commit or timer
// tick pushes again.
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
  // The second value stands where Initialize passes its choice on waiting for the network, so here
  // the options decide it.
  auto retrying = std::make_unique<RetryingTask>(
      RetryingTask::MakeOptions(kFetchRetries, options_.field_55(), options_.fetch_backoff()),
      network_, executor_, &context_pool_, std::move(fetch), clock_);
  std::weak_ptr<bool> alive = alive_;
  QueueTask(std::move(retrying), [this, alive, done = std::move(done)](CloudResult result) {
    std::shared_ptr<bool> live = alive.lock();
    // With the engine gone, done is not called. Cancellations during Shutdown still arrive, since
    // the flag is true until that has finished.
    if (!live || !*live) return;
    OnFetchTaskComplete(
        std::move(result),
        [this](const torvy::ds::PollForChangesOptions& further, PollCallback poll_done) {
          // A further poll is an ordinary one, even when the first was the startup fetch: it has
          // the poll key, no item ids and the startup mark off.
          RunFetchTask(further, /*is_startup=*/false, {}, TaskKey(task_names::kPollFetch),
                       std::move(poll_done));
        },
        done);
  });
}

// A failed fetch was logged by the fetch's answer; the merge and the push go on.
void SyncEngineImpl::OnStartupFetchComplete(Status /*status*/, const PollSummary& /*summary*/) {
  // A merge with no new changes is queued first and the push after it. Both happen after a failed
  // fetch too, so local changes get a push attempt even when startup could not reach the cloud.
  MergeCloudFetchResult(CloudFetchResult(), [](Status) {});
  RunPushTask();
}

void SyncEngineImpl::FetchDivergentItems(std::vector<std::string> item_ids) {
  // An empty list is reported and the fetch still runs, with the same arguments as an ordinary
  // poll with default options.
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
  // The plain form notifies the engine's own listener. Callers that want to see the merged items
  // pass a collector to the other overload.
  MergeCloudFetchResult(std::move(result), listener_, std::move(done));
}

// The listener is held by bare pointer and has to live until done is called. The collectors meet
// this by being captured in done.
void SyncEngineImpl::MergeCloudFetchResult(CloudFetchResult result, SyncEngineDelegate* listener,
                                       std::function<void(Status)> done) {
  bool skip_without_revision = false;
  for (int field : options_.default_fields()) {
    if (static_cast<int64_t>(field) == kSkipFilesWithoutRevisionField) skip_without_revision = true;
  }
  if (skip_without_revision) {
    const auto without_revision = [](const std::unique_ptr<torvy::ds::ItemChange>& change) {
      // Drops a change just when its item has a file size but no head revision id. A file of 10
      // bytes without a revision goes; an item without a size, a change without an item and a null
      // entry all stay.
      if (!change || !change->has_item() || !change->item().has_file_size() ||
          change->item().has_head_revision_id()) {
        return false;
      }
      VASKO_LOG_INFO("Skipping file without a revision id: %s", change->item().id().c_str());
      return true;
    };
    // remove_if keeps the remaining changes in their order.
    result.changes.erase(
        std::remove_if(result.changes.begin(), result.changes.end(), without_revision),
        result.changes.end());
  }
  // A copy, so that replacing the listener affects this merge alone and other tasks keep the
  // engine's own.
  TaskEnvironment environment = task_environment_;
  environment.listener = listener;
  std::unique_ptr<SyncEngineTask> task =
      tasks_->MakeMergeTask(TaskKey(task_names::kMerge), TaskKey(task_names::kPush), environment,
                            this, std::move(result));
  QueueTask(std::move(task), [done = std::move(done)](CloudResult merged) {
    if (done) done(merged.status);
  });
}

}  // namespace vasko
