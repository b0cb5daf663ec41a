// VaskoImpl: construction, start-up, shutdown, the network listener and the periodic
// account-settings refresh.
#include "filesync/api/vasko_impl.h"

#include "filesync/api/sync_engine_factory.h"

#include <algorithm>
#include <utility>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/tracing.h"
#include "filesync/base/client/common/query_util.h"
#include "filesync/base/client/base/executor_task.h"
#include "filesync/store/client/common/async_local_store.h"
#include "filesync/store/client/common/sqlite_api.h"
#include "filesync/sync/client/sync/stub_content_cache.h"

namespace vasko {
namespace {

// The item-field codes every non-empty field set holds besides the client's own.
constexpr int32_t kDefaultFieldCodes[] = {70, 53, 13, 21, 10, 1,   35,  96,
                                          2,  6,  28, 58, 59, 115, 1004};
// Kept outside the FS schema group only.
constexpr int32_t kNonFsFieldCode = 45;

int32_t LoggerLevelFor(const options::InitializeOptions& options) {
  switch (static_cast<int>(options.log_level())) {
    case 1:
      return kLogDebug;
    case 3:
      return kLogError;
    default:
      return kLogInfo;
  }
}

// Awaits a component call whose completion carries a status and one value; the value
// lands in a cell shared with the completion, so a late completion never writes into a
// finished frame.
template <typename Value, typename Start>
Status AwaitValue(ExecutionContext* context, Value* out, Start start) {
  auto cell = std::make_shared<Value>();
  const Status status = Await(context, [&start, cell](std::function<void(Status)> done) {
    start([done = std::move(done), cell](Status status, const Value& value) {
      *cell = value;
      done(status);
    });
  });
  *out = *cell;
  return status;
}

}  // namespace

VaskoImpl::VaskoImpl(const VaskoFactoryOptions& options)
    : disk_io_holder_(
          std::make_shared<DiskIoExecutorHolder>(options.platform_delegate, options.tracer)),
      executor_(std::make_shared<PlatformDelegateExecutor>(options.tracer, disk_io_holder_)),
      transport_executor_(options.transport_executor),
      local_store_(options.local_store),
      cloud_store_(options.cloud_store),
      content_cache_(options.content_cache != nullptr ? options.content_cache
                                                      : StubContentCache::Create()),
      thumbnails_cache_(options.thumbnails_cache != nullptr ? options.thumbnails_cache
                                                            : StubContentCache::Create()),
      metrics_delegate_(options.metrics_delegate != nullptr ? options.metrics_delegate
                                                            : std::make_shared<MetricsDelegate>()),
      context_pool_(std::make_unique<ExecutionContextPool>()),
      network_notifier_(std::make_shared<NetworkChangeNotifier>()),
      account_settings_runner_(executor_.get()),
      account_runner_(executor_.get()),
      app_list_runner_(executor_.get()),
      deliver_notifications_on_executor_(options.deliver_notifications_on_executor),
      engine_hook_(options.engine_hook),
      tracer_(options.tracer),
      engine_factory_(options.engine_factory ? options.engine_factory
                                             : DefaultSyncEngineFactory()),
      clock_(options.clock != nullptr ? options.clock : Clock::Real()),
      enable_multi_threaded_mode_(options.enable_multi_threaded_mode
                                      ? options.enable_multi_threaded_mode
                                      : std::function<Status()>(&EnableMultiThreadedMode)) {}

VaskoImpl::~VaskoImpl() {
  // Only the owning thread shuts the core down; a release elsewhere leaves it running
  // rather than tearing it down under the API thread's feet.
  if (!has_shutdown_ && CurrentKernelThreadId() == thread_checker_.thread_id()) Shutdown();
  account_settings_runner_.Cancel();
  sync_engine_.reset();
  change_observers_.clear();
  activity_observers_.clear();
  context_pool_.reset();
}

void VaskoImpl::ReportCreated() {
  metrics_delegate_->ReportComponentCreated(VASKO_TRACE_SITE("VaskoImpl"));
}

void VaskoImpl::ReportAssertion(const TraceSite& location, const char* expression) {
  metrics_delegate_->ReportAssertionFailure(location);
  VASKO_LOG_ERROR("Assertion failed: (%s)", expression);
}

void VaskoImpl::Initialize(const options::InitializeOptions& options, InitializeCallback callback) {
  if (initialize_called_ || has_shutdown_) {
    VASKO_LOG_ERROR("Initialize refused: %s",
                    has_shutdown_ ? "already shut down" : "already initialized");
    callback(Status::GENERIC_ERROR);
    return;
  }
  initialize_called_ = true;
  options_.CopyFrom(options);
  Logger::Get().SetDefaultLevel(LoggerLevelFor(options_));

  if (tracer_ != nullptr) {
    if (static_cast<int>(options_.log_level()) == 1 || options_.enable_trace_events()) {
      tracer_->Enable();
    }
    if (options_.enable_trace_notifications()) tracer_->EnableFieldEvents(true);
  }

  options::BackfillOptions* backfill = options_.mutable_backfill_options();
  if (options_.has_base_query()) {
    // A combination that can return nothing is still started: the backfill just finds
    // nothing for it.
    for (torvy::ds::ItemQueryRequest& query : *backfill->mutable_backfill_queries()) {
      CombineQueries(options_.base_query(), &query);
    }
    if (backfill->has_additional_query()) {
      CombineQueries(options_.base_query(), backfill->mutable_additional_query());
    }
  }

  disk_io_holder_->Initialize(options_, executor_);

  if (options_.use_async_local_store()) {
    local_store_ = AsyncLocalStore::Create(executor_, local_store_, metrics_delegate_.get(),
                                           context_pool_.get(), tracer_);
  }

  network_notifier_->SetOnline(disk_io_holder_->platform_delegate()->IsOnline());
  // The platform may report on any thread; the notifier has no lock and belongs to the
  // engine's thread, so each report is posted there.
  std::weak_ptr<NetworkChangeNotifier> weak_notifier = network_notifier_;
  std::weak_ptr<PlatformDelegateExecutor> weak_executor = executor_;
  disk_io_holder_->platform_delegate()->ListenForNetworkStatusChange(
      [weak_notifier, weak_executor](bool online) {
        const std::shared_ptr<PlatformDelegateExecutor> executor = weak_executor.lock();
        if (executor == nullptr) return;
        PostToExecutor(executor.get(), VASKO_TRACE_SITE("OnNetworkStatusChanged"),
                       [weak_notifier, online] { OnNetworkStatusChanged(weak_notifier, online); });
      });

  SyncEngineParts parts;
  parts.local_store = local_store_.get();
  parts.cloud_store = cloud_store_.get();
  parts.network = network_notifier_.get();
  parts.executor = executor_;
  parts.content_cache = content_cache_.get();
  parts.thumbnails_cache = thumbnails_cache_.get();
  parts.metrics = metrics_delegate_.get();
  parts.delegate = this;
  parts.disk_io_holder = disk_io_holder_.get();
  parts.engine_hook = engine_hook_;
  parts.tracer = tracer_;
  sync_engine_ = engine_factory_(parts);
  if (sync_engine_ == nullptr) {
    VASKO_LOG_ERROR("Failed to initialize sync engine: %s",
                    vasko::Status_Name(Status::GENERIC_ERROR).c_str());
    callback(Status::GENERIC_ERROR);
    return;
  }

  context_pool_->Run([this, callback = std::move(callback)](ExecutionContext* context) {
    const Status status = InitializeInternal(context);
    // The client never runs inside the start-up context.
    context->SetOnFinished([callback, status] { callback(status); });
  });
}

Status VaskoImpl::InitializeInternal(ExecutionContext* context) {
  if (IsFsSchema()) {
    const Status status = enable_multi_threaded_mode_();
    if (status != Status::SUCCESS) return status;
  }

  std::set<int32_t> field_set;
  if (options_.default_fields_size() > 0) {
    for (int field : options_.default_fields()) field_set.insert(field);
    field_set.insert(std::begin(kDefaultFieldCodes), std::end(kDefaultFieldCodes));
    if (!IsFsSchema()) field_set.insert(kNonFsFieldCode);
  }

  Executor* blocking_io = disk_io_holder_->blocking_work_executor().get();
  PlatformDelegate* platform = disk_io_holder_->platform_delegate().get();
  Stopwatch stopwatch(clock_);

  int64_t content_value = 0;
  Status status = AwaitValue(context, &content_value, [&](auto done) {
    content_cache_->Initialize(options_.content_cache_options(), executor_.get(), blocking_io,
                               context_pool_.get(), metrics_delegate_.get(), done);
  });
  if (status != Status::SUCCESS) {
    VASKO_LOG_ERROR("Failed to initialize content cache: %s", vasko::Status_Name(status).c_str());
    return status;
  }
  const int64_t content_ms = stopwatch.ElapsedMicros() / 1000;
  stopwatch.Restart();

  int64_t thumbnails_value = 0;
  status = AwaitValue(context, &thumbnails_value, [&](auto done) {
    thumbnails_cache_->Initialize(options_.thumbnail_cache_options(), executor_.get(), blocking_io,
                                  context_pool_.get(), metrics_delegate_.get(), done);
  });
  if (status != Status::SUCCESS) {
    VASKO_LOG_ERROR("Failed to initialize thumbnails cache: %s",
                    vasko::Status_Name(status).c_str());
    return status;
  }
  const int64_t thumbnails_ms = stopwatch.ElapsedMicros() / 1000;
  stopwatch.Restart();

  const int64_t minimum_counter = std::max(content_value, thumbnails_value);
  status = Await(context, [&](std::function<void(Status)> done) {
    local_store_->Initialize(options_, field_set, platform, minimum_counter, std::move(done));
  });
  if (status != Status::SUCCESS) {
    VASKO_LOG_ERROR("Failed to initialize local store: %s", vasko::Status_Name(status).c_str());
    return status;
  }
  const int64_t local_store_ms = stopwatch.ElapsedMicros() / 1000;

  status = Await(context, [&](std::function<void(Status)> done) {
    cloud_store_->Initialize(options_, field_set, options_.field_28(), platform, executor_,
                             transport_executor_, std::move(done));
  });
  if (status != Status::SUCCESS) {
    VASKO_LOG_ERROR("Failed to initialize cloud store: %s", vasko::Status_Name(status).c_str());
    return status;
  }
  stopwatch.Restart();

  status = Await(context, [&](std::function<void(Status)> done) {
    sync_engine_->Initialize(options_, std::move(done));
  });
  if (status != Status::SUCCESS) {
    VASKO_LOG_ERROR("Failed to initialize sync engine: %s", vasko::Status_Name(status).c_str());
    return status;
  }
  const int64_t engine_ms = stopwatch.ElapsedMicros() / 1000;

  if (tracer_ != nullptr && (tracer_->enabled() || tracer_->field_events())) {
    // Opened and closed at once: marks the end of start-up in the trace and, as field
    // event 22, for the field-event listener even when span recording is off.
    tracer_->StartFieldEventSpan(VASKO_TRACE_SITE("InitializeInternal"), "InitializeInternal",
                                 static_cast<FieldEvent>(22), {});
  }
  metrics_delegate_->ReportInitTimings({content_ms, thumbnails_ms, local_store_ms, engine_ms});
  return Status::SUCCESS;
}

void VaskoImpl::Shutdown() {
  thread_checker_.AssertCalledOnConstructionThread(VASKO_TRACE_SITE("Shutdown"));
  if (has_shutdown_) return;
  has_shutdown_ = true;
  executor_->Shutdown();
  executor_->SetShutDown();
  if (sync_engine_ != nullptr) sync_engine_->Shutdown();
  change_observers_.clear();
  activity_observers_.clear();
  disk_io_holder_->Reset();
  if (local_store_ != nullptr) local_store_->Shutdown();
  network_notifier_->Clear();
  if (cloud_store_ != nullptr) cloud_store_->Shutdown();
  context_pool_->Clear();
}

void VaskoImpl::OnNetworkStatusChanged(const std::weak_ptr<NetworkChangeNotifier>& notifier,
                                       bool online) {
  const std::shared_ptr<NetworkChangeNotifier> alive = notifier.lock();
  if (alive == nullptr) return;
  VASKO_LOG_INFO("got notified of network change to %s", online ? "online" : "offline");
  alive->SetOnline(online);
}

int64_t VaskoImpl::ForwardToPlatformDelegate(const ContentContextImpl& context, int64_t length,
                                             int64_t offset) {
  const std::shared_ptr<PlatformDelegate>& platform = disk_io_holder_->platform_delegate();
  return platform == nullptr ? 0 : platform->GetMinimumDownloadLength(context, length, offset);
}

void VaskoImpl::MaybeStartAccountSettingUpdateTimer() {
  if (account_settings_timer_started_) return;
  account_settings_timer_started_ = true;
  std::weak_ptr<VaskoImpl> weak_self = weak_from_this();
  account_settings_runner_.Run(kAccountSettingsRefreshMs, VASKO_TRACE_SITE("UpdateAccountSettings"),
                               [weak_self] {
                                 const std::shared_ptr<VaskoImpl> self = weak_self.lock();
                                 if (self != nullptr) self->RefreshAccountSettings();
                               });
}

void VaskoImpl::RefreshAccountSettings() {
  if (!IsRunning()) return;
  context_pool_->Run([this](ExecutionContext* context) {
    torvy::ds::UserPrefList settings;
    Status status = AwaitValue(context, &settings,
                               [this](auto done) { cloud_store_->GetAccountSettings(done); });
    if (status != Status::SUCCESS) return;
    status = Await(context, [this, &settings](std::function<void(Status)> done) {
      local_store_->SetAccountSettings(settings, std::move(done));
    });
    if (status == Status::SUCCESS) account_settings_synced_ = true;
  });
}

void VaskoImpl::GetAccountSettings(GetAccountSettingsCallback callback) {
  if (!IsRunning()) {
    callback(Status::GENERIC_ERROR, torvy::ds::UserPrefList());
    return;
  }
  MaybeStartAccountSettingUpdateTimer();
  context_pool_->Run([this, callback = std::move(callback)](ExecutionContext* context) {
    auto settings = std::make_shared<torvy::ds::UserPrefList>();
    const Status status = FetchAccountSettings(context, settings.get());
    context->SetOnFinished([callback, status, settings] { callback(status, *settings); });
  });
}

Status VaskoImpl::FetchAccountSettings(ExecutionContext* context,
                                       torvy::ds::UserPrefList* settings) {
  auto read_local = [this, context, settings] {
    return AwaitValue(context, settings,
                      [this](auto done) { local_store_->GetAccountSettings(done); });
  };
  // Fetches from the cloud and stores; the status of the last call made.
  auto fetch_and_store = [this, context, settings] {
    Status status = AwaitValue(context, settings,
                               [this](auto done) { cloud_store_->GetAccountSettings(done); });
    if (status != Status::SUCCESS) return status;
    status = Await(context, [this, settings](std::function<void(Status)> done) {
      local_store_->SetAccountSettings(*settings, std::move(done));
    });
    if (status == Status::SUCCESS) account_settings_synced_ = true;
    return status;
  };

  if (account_settings_synced_) {
    const Status status = read_local();
    if (status == Status::SUCCESS || status == Status::INTERRUPTED) return status;
    return fetch_and_store();
  }
  const Status status = fetch_and_store();
  if (status == Status::SUCCESS || status == Status::INTERRUPTED) return status;
  return read_local();
}

}  // namespace vasko
