// The REST store's core (creation, Initialize, request execution, Shutdown, the trace
// decoration) and its account reads, generated ids and revisions. Queries, lookups and
// TeamTorvys are in torvy_v2_cloud_store_items.cc, the change list in
// torvy_v2_cloud_store_changes.cc; the mutations, batches, uploads, downloads and
// workspaces each in torvy_v2_cloud_store_<name>.cc.
#include "filesync/cloud/torvy_api/torvy_v2_cloud_store.h"

#include <utility>

#include <json/value.h>

#include "filesync/cloud/data/spool_file_calls.h"
#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/util/url_escape.h"
#include "filesync/base/client/base/executor_task.h"
#include "filesync/cloud/torvy_api/batch_request_builder.h"
#include "filesync/cloud/torvy_api/cloud_store_conversion.h"
#include "filesync/cloud/torvy_api/cross_thread_transport_decorator.h"
#include "filesync/cloud/torvy_api/execute_with_token.h"
#include "filesync/cloud/torvy_api/file_conversion.h"
#include "filesync/cloud/torvy_api/resource_conversion.h"
#include "filesync/cloud/torvy_api/store_assertion.h"
#include "filesync/cloud/torvy_api/torvy_config.h"
#include "filesync/cloud/torvy_api/torvy_store_internal.h"
#include "filesync/cloud/torvy_api/torvy_util.h"

namespace vasko {
namespace cloud {

using torvy::ds::ExtendedStatus;

namespace {

// Sends the store's read requests and turns their answers into callbacks. An operation builds a
// method on the generated client, waits for a token of the read bucket, and is sent with a
// completion guarded by the shared shutdown flag. That completion classifies the finished request,
// which also feeds the bucket, and parses and converts the JSON body only after a success. The
// client and the buckets exist only once Initialize has run, so the reads check for the client
// first and answer with an error without it. Shutdown sets the flag before it stops the transport
// and runs the registered callbacks, so late answers find it set.
constexpr char kAboutFields[] =
    "rootFolderId,quotaBytesTotal,quotaBytesUsed,quotaBytesUsedAggregate,quotaType,"
    "exportFormats,importFormats,maxUploadSizes,additionalRoleInfo,user";
constexpr char kAppsFields[] =
    "items(id,name,type,hidden,supportsCreate,supportsMobileBrowser,primaryMimeTypes,"
    "secondaryMimeTypes,primaryFileExtensions,secondaryFileExtensions)";
// Both debug strings start with "&" because they are appended directly behind "trace=token:..." or
// "trace=email:...", never used alone.
constexpr char kShortTraceDebug[] = "&trace.deb=sorvik:3:all,torvyService:3:all";
constexpr char kLongTraceDebug[] =
    "&trace.deb=sorvik:3:all,torvyService:3:all,fentrow:3:all,TorvyService:3:all,"
    "torvystorageserver:3:all";

// The descriptor GetAccount and GetAppList send: reason 304, sync type 2, openTorvy
// false.
torvy::ds::DataserviceRequestDescriptor AccountDescriptor() {
  torvy::ds::DataserviceRequestDescriptor descriptor;
  descriptor.set_reason(torvy::ds::DataserviceRequestDescriptor::REASON_304);
  descriptor.set_sync_type(torvy::ds::DataserviceRequestDescriptor::SYNC_TYPE_2);
  descriptor.set_open_torvy(false);
  return descriptor;
}

}  // namespace

// ---- Trace decoration --------------------------------------------------------------

TraceParameterRule::TraceParameterRule(const torvy_api::TorvyOptions& options) {
  // Each early return leaves pattern_ empty, and active() looks at nothing else, so a rule that
  // stops here leaves URLs as they are.
  const std::string& pattern = options.trace_url_pattern();
  if (pattern.empty()) return;
  // Without a token or an e-mail there is no value to put behind "trace=", so even a valid pattern
  // is not compiled.
  if (options.trace_token().empty() && options.trace_email().empty()) return;
  try {
    // std::regex reports a malformed pattern by throwing. Catching that here keeps a bad option
    // from failing the creation of the store.
    pattern_.emplace(pattern, std::regex::ECMAScript);
  } catch (const std::regex_error&) {
    VASKO_LOG_ERROR("Ignoring an invalid trace URL pattern.");
    pattern_.reset();
    return;
  }
  // The token wins when both values are set. Token "abc" on the PROD instance gives
  // "trace=token:abc&trace.deb=sorvik:3:all,torvyService:3:all". The value is escaped because it
  // becomes part of a query string.
  parameters_ = !options.trace_token().empty()
                    ? "trace=token:" + util::EscapeUrlComponent(options.trace_token())
                    : "trace=email:" + util::EscapeUrlComponent(options.trace_email());
  // The conditional binds more loosely than "!=", so this reads as: any instance but PROD gets the
  // long list, PROD the short one.
  parameters_ += options.backend_instance() != torvy_api::TorvyOptions::PROD ? kLongTraceDebug
                                                                             : kShortTraceDebug;
}

std::string TraceParameterRule::Decorate(const std::string& url) const {
  // The length limit bounds the work of the regex, whose cost can grow steeply with its input. A
  // URL of exactly 2048 characters is still matched, one of 2049 is returned as it came.
  if (!pattern_.has_value() || url.size() > kMaxTracedUrlLength) return url;
  bool matches = false;
  try {
    // regex_match needs the whole URL to fit, query included. A pattern meant to hit a prefix has
    // to end in something like ".*".
    matches = std::regex_match(url, *pattern_);
  } catch (const std::regex_error&) {
    matches = false;  // too complex for this URL: treated as no match
  }
  if (!matches) return url;
  // "/files?alt=json" continues with "&trace=...", while "/files" gets "?trace=...". Parameters
  // that are already present are not looked for, so decorating a matching result a second time
  // would add them twice.
  return url + (url.find('?') != std::string::npos ? "&" : "?") + parameters_;
}

void AddTraceParameters(const TorvyOptionsHolder* holder, HttpRequest* request) {
  // A holder has no rule until Create has filled it in, so requests that go out before then pass
  // unchanged.
  if (holder == nullptr || holder->trace_rule == nullptr || request == nullptr) return;
  if (!holder->trace_rule->active()) return;
  request->set_url(holder->trace_rule->Decorate(request->url()));
}

// ---- Creation and Initialize ------------------------------------------------------

std::shared_ptr<TorvyV2CloudStore> TorvyV2CloudStore::Create(
    const torvy_api::TorvyOptions& options, std::unique_ptr<TransportLayerConfig> config,
    std::unique_ptr<HttpTransport> transport, std::unique_ptr<OAuth2Credential> credential,
    TorvyOptionsHolder* holder, Tracer* tracer, const ServiceEndpoints& endpoints) {
  // The constructor is private, so std::make_shared cannot call it. The store has to be held by a
  // shared pointer from the start, because the operations call shared_from_this.
  std::shared_ptr<TorvyV2CloudStore> store(
      new TorvyV2CloudStore(options, std::move(config), std::move(transport),
                            std::move(credential), tracer, endpoints));
  // The holder gets a plain pointer to a member of the store. It is valid only while the store
  // lives, and it does not keep the store alive.
  if (holder != nullptr) holder->trace_rule = &store->trace_rule_;
  return store;
}

TorvyV2CloudStore::TorvyV2CloudStore(const torvy_api::TorvyOptions& options,
                                     std::unique_ptr<TransportLayerConfig> config,
                                     std::unique_ptr<HttpTransport> transport,
                                     std::unique_ptr<OAuth2Credential> credential,
                                     Tracer* tracer, const ServiceEndpoints& endpoints)
    : transport_config_(std::move(config)),
      credential_(std::move(credential)),
      transport_(std::move(transport)),
      torvy_options_(options),
      endpoints_(endpoints),
      trace_rule_(options),
      tracer_(tracer) {
  // The alternate host and path are only worked out here. Initialize applies them, since the
  // client that takes them does not exist yet. Either one may be absent independently of the
  // other.
  AltHostnameAndPath alt = GetAltHostnameAndPath(options, endpoints);
  alt_root_url_ = std::move(alt.alt_hostname);
  alt_service_path_ = std::move(alt.path);
}

// The flag is held through a shared pointer, so a guard that outlives the store can still read it.
TorvyV2CloudStore::~TorvyV2CloudStore() {
  // Guards of requests still in flight see a store that is gone.
  shutdown_flag_->store(true);
}

void TorvyV2CloudStore::Initialize(const options::InitializeOptions& options,
                                   const std::set<int32_t>& requested_item_fields,
                                   bool glimra_space, PlatformDelegate* platform,
                                   std::shared_ptr<Executor> task_executor,
                                   std::shared_ptr<Executor> transport_executor,
                                   StatusCallback callback) {
  // Shutdown compares its own thread with this one to decide whether the rest of its work must be
  // posted.
  initialization_thread_ = std::this_thread::get_id();
  context_pool_ = std::make_unique<ExecutionContextPool>();
  initialize_options_ = options;
  // Every spool file of this store goes to one directory: the one its transport's options
  // name, else its database's. The transport takes it with its options, for the bodies it
  // stages or holds.
  const std::string given_spill_dir =
      transport_ != nullptr ? transport_->options().body_spill_dir() : std::string();
  // A directory set in the transport's options wins; the database path decides only when that one
  // is empty.
  spill_dir_ = !given_spill_dir.empty() ? given_spill_dir
                                        : SpillDirectoryFor(options.database_path());
  // Has to happen while transport_ still holds the transport itself: further down it is wrapped in
  // the decorator or moved into the client.
  if (transport_ != nullptr) transport_->mutable_options()->set_body_spill_dir(spill_dir_);
  // Spool files of an earlier run that was killed before it could unname them.
  SweepSpoolLeftovers(spill_dir_);
  requested_item_fields_ = requested_item_fields;
  glimra_space_ = glimra_space;
  platform_ = platform;
  task_executor_ = std::move(task_executor);

  if (transport_executor != nullptr && transport_ != nullptr) {
    // Compares with the member, because the task_executor parameter was moved from just above and
    // is null by now.
    if (transport_executor == task_executor_) {
      TORVY_STORE_ASSERT_FAILED(metrics_, "Initialize", kTorvyStoreSourceFile,
                                "task_executor != transport_executor");
    }
    // The decorator takes over the plain transport and the transport executor, but only a share of
    // the task executor, which the store goes on using for its own tasks and buckets.
    auto decorator = std::make_unique<CrossThreadTransportDecorator>(
        std::move(transport_), std::move(transport_executor), task_executor_);
    transport_ = std::move(decorator);
    // A plain pointer, kept valid by the share in task_executor_. It stays null without a
    // transport executor, which tells the upload code that bodies are read on the engine's thread.
    content_read_executor_ = task_executor_.get();
  }
  if (transport_ != nullptr) {
    // The client owns the transport from here and transport_ is null afterwards. Shutdown
    // therefore reaches it through service_->transport().
    service_ = std::make_shared<torvy_rest::TorvyService>(std::move(transport_));
    // The client's own root and path are copied first, so that an override of one of them can be
    // combined with the default of the other.
    const std::string default_root(service_->service_root());
    const std::string default_path(service_->service_path());
    // With only an alternate root, the default path is kept; with only an alternate path, the
    // default root. With neither, the client's address is left untouched.
    if (alt_root_url_.has_value()) {
      service_->SetServiceUrl(*alt_root_url_, alt_service_path_.value_or(default_path));
    } else if (alt_service_path_.has_value()) {
      service_->SetServiceUrl(default_root, *alt_service_path_);
    }
  }

  // The buckets take clock_ as it is now, so a later SetClock does not reach them. A bucket that
  // is still null is how the sending methods recognize a call before Initialize.
  read_bucket_ = TokenBucket::Create(task_executor_.get(), options.read_token_bucket(), clock_);
  write_bucket_ = TokenBucket::Create(task_executor_.get(), options.write_token_bucket(), clock_);
  thumbnail_bucket_ =
      TokenBucket::Create(task_executor_.get(), options.thumbnail_token_bucket(), clock_);
  max_change_page_size_ = options.max_change_page_size();
  settings_namespaces_.assign(options.settings_namespaces().begin(),
                              options.settings_namespaces().end());
  // With no configured namespace a single default is used, so GetAccountSettings does not send a
  // request that names none.
  if (settings_namespaces_.empty()) settings_namespaces_.push_back("FEATURE_SWITCH");
  // Runs before Initialize returns and reports SUCCESS even when no transport was given. In that
  // case service_ stays null and the reads in this file answer TORVY_CLOUD_STORE_ERROR.
  callback(Status::SUCCESS);
}

void TorvyV2CloudStore::SetMetricsDelegate(MetricsDelegate* delegate) {
  // Null selects the built-in delegate instead of a null pointer, so metrics_ can be used without
  // a check. A delegate passed in is not owned and has to outlive its use by the store.
  if (delegate == nullptr) {
    metrics_ = &null_metrics_;
    return;
  }
  delegate->ReportComponentCreated(VASKO_TRACE_SITE("SetMetricsDelegate"));
  metrics_ = delegate;
}

// ---- Shutdown -----------------------------------------------------------------------

void TorvyV2CloudStore::Shutdown() {
  // The flag first, on any thread: guards on every thread drop their answers from now.
  shutdown_flag_->store(true);
  // Comes after the flag is set, so completions that the transport fires while it stops are
  // dropped by their guards.
  if (service_ != nullptr && service_->transport() != nullptr) service_->transport()->Shutdown();
  // The remaining steps touch members that have no lock, so they belong on the thread of
  // Initialize. Before Initialize there is no executor to post to, and they run right here.
  if (std::this_thread::get_id() != initialization_thread_ && task_executor_ != nullptr) {
    // The posted task holds a share, so the store cannot be destroyed between this call and the
    // moment the task runs.
    std::shared_ptr<TorvyV2CloudStore> self = shared_from_this();
    PostToExecutor(task_executor_.get(), VASKO_TRACE_SITE("Shutdown"),
                   [self] { self->RunRestOfShutdown(); });
    return;
  }
  RunRestOfShutdown();
}

void TorvyV2CloudStore::RunRestOfShutdown() {
  // Interrupted change lists unwind here and find the flag set: they never call back.
  context_pool_.reset();
  // The list is moved out before any callback runs. A callback may then add another one without
  // disturbing the loop, and a second Shutdown finds nothing to run again. One added during the
  // loop waits for the next Shutdown.
  std::vector<std::function<void()>> callbacks = std::move(shutdown_callbacks_);
  // A moved-from vector is only guaranteed to be valid, not empty, so it is cleared explicitly.
  shutdown_callbacks_.clear();
  for (std::function<void()>& callback : callbacks) callback();
  // The single callback runs after the whole list. It is cleared before the call, so it runs once
  // and may install a successor without that being overwritten.
  if (shutdown_callback_) {
    std::function<void()> callback = std::move(shutdown_callback_);
    shutdown_callback_ = nullptr;
    callback();
  }
}

// Replaces an earlier callback, whereas AddShutdownCallback keeps all of them in the order they
// were added. Both only store: after a Shutdown has finished, a new callback is not called until
// Shutdown runs again.
void TorvyV2CloudStore::SetShutdownCallback(std::function<void()> callback) {
  shutdown_callback_ = std::move(callback);
}

void TorvyV2CloudStore::AddShutdownCallback(std::function<void()> callback) {
  shutdown_callbacks_.push_back(std::move(callback));
}

// ---- Request execution --------------------------------------------------------------

void TorvyV2CloudStore::ExecuteMethodWithToken(TokenBucket* bucket,
                                               std::unique_ptr<ClientServiceRequest> method,
                                               std::function<void(HttpRequest*)> completion) {
  if (bucket == nullptr) {
    // Before Initialize there is no limiter, and nothing to send with.
    VASKO_LOG_ERROR("Cloud operation before Initialize.");
    // The completion runs before this method returns. ClassifyRequest turns the null request into
    // TORVY_CLOUD_STORE_ERROR, so the caller still gets an answer.
    completion(nullptr);
    return;
  }
  // std::function needs a copyable closure and a unique_ptr cannot be copied, so the method
  // travels in a shared holder. It is moved out once, when the token arrives.
  auto holder = std::make_shared<std::unique_ptr<ClientServiceRequest>>(std::move(method));
  // The cloud:: prefix selects the free function rather than this member of the same name. The
  // store is passed weakly, so waiting for a token does not by itself keep it alive; the share
  // captured in a completion does.
  cloud::ExecuteMethodWithToken<TorvyV2CloudStore>(
      weak_from_this(), bucket, shutdown_flag_, "Shutdown called, cloud operation.",
      [holder, completion = std::move(completion)](std::shared_ptr<TorvyV2CloudStore> self) {
        // A token that comes after Shutdown sends nothing: the transport is shut down
        // too, and the request would never finish.
        if (self->shutdown_flag_->load()) return;
        // The method leaves the holder here, so this closure must not run twice for one request:
        // SendGuarded would get null and send nothing, and the completion would not be called.
        self->SendGuarded(std::move(*holder), completion);
      });
}

void TorvyV2CloudStore::SendGuarded(std::unique_ptr<ClientServiceRequest> method,
                                    std::function<void(HttpRequest*)> completion) {
  if (method == nullptr) return;
  ClientServiceRequest* raw = method.release();
  // The execution owns the method from here and deletes it after the completion.
  raw->DestroyWhenDone();
  // Nothing may use raw after this call, since the method deletes itself when it is done.
  raw->ExecuteAsync(GuardedCompletion(shutdown_flag_, std::move(completion)));
}

void TorvyV2CloudStore::SendPartsWithToken(TokenBucket* bucket, std::vector<Part> parts,
                                           std::function<void(HttpRequest*)> on_batch,
                                           bool refusal_reaches_parts) {
  // Filled before the bucket is checked, because the refusal below needs the completions of the
  // parts. The shared holder is again there to make the closure copyable.
  auto holder = std::make_shared<std::vector<Part>>(std::move(parts));
  if (bucket == nullptr) {
    VASKO_LOG_ERROR("Cloud operation before Initialize.");
    // Each part is answered with a null request, as a single method would be. on_batch is not
    // called, since there was no batch.
    for (Part& part : *holder) part.second(nullptr);
    return;
  }
  // One token pays for the whole batch, however many parts it carries. The closure is mutable
  // because on_batch could otherwise only be copied out of it, not moved.
  cloud::ExecuteMethodWithToken<TorvyV2CloudStore>(
      weak_from_this(), bucket, shutdown_flag_, "Shutdown called, cloud operation.",
      [holder, on_batch = std::move(on_batch),
       refusal_reaches_parts](std::shared_ptr<TorvyV2CloudStore> self) mutable {
        // A token that comes after Shutdown sends nothing (see ExecuteMethodWithToken).
        if (self->shutdown_flag_->load()) return;
        self->SendBatch(std::move(*holder), std::move(on_batch), refusal_reaches_parts);
      });
}

void TorvyV2CloudStore::SendBatch(std::vector<Part> parts,
                                  std::function<void(HttpRequest*)> on_batch,
                                  bool refusal_reaches_parts) {
  // An empty batch ends here without a call to on_batch, so a caller that waits for on_batch has
  // to pass at least one part.
  if (parts.empty() || shutdown_flag_->load()) return;
  // The builder may go when this returns: the batch in flight keeps itself alive until
  // its completion has run.
  BatchRequestBuilder builder(torvy_options_, service_.get(), platform_, shutdown_flag_,
                              endpoints_);
  builder.set_refusal_reaches_parts(refusal_reaches_parts);
  for (Part& part : parts) {
    // Each completion gets its own guard, so a Shutdown between two parts silences those that have
    // not run yet.
    builder.AddRequest(std::move(part.first),
                       GuardedCompletion(shutdown_flag_, std::move(part.second)));
  }
  builder.Execute([on_batch = std::move(on_batch)](HttpRequest* batch_request) {
    // The outer answer is logged here; ClassifyRequest logs the answer of each part that is passed
    // to it.
    if (batch_request != nullptr) LogResponseBody(batch_request->response(), batch_request->url());
    // on_batch is optional, and calling an empty std::function would throw. It may receive a null
    // batch request.
    if (on_batch) on_batch(batch_request);
  });
}

std::shared_ptr<TraceSpan> TorvyV2CloudStore::MakeTracedRequestCallback(
    const TraceSite& location, int32_t field_event,
    std::vector<std::pair<std::string, std::string>> arguments) {
  // Callers pass the result on without testing it, so a null span is the normal case when tracing
  // is off.
  if (tracer_ == nullptr || !tracer_->enabled()) return nullptr;
  return tracer_->StartFieldEventSpan(location, static_cast<FieldEvent>(field_event),
                                      std::move(arguments));
}

// Decides whether a listing may go on. True with an empty token means the last page was read, true
// with a token means another page should be fetched, and false means the paging must stop although
// the service named a further page.
bool NextPageToken(const Json::Value& page, size_t page_items, size_t max_pages,
                   std::set<std::string>* seen, std::string* token) {
  const Json::Value* value = json_read::Member(page, "nextPageToken");
  *token = value != nullptr ? json_read::Text(*value) : "";
  if (token->empty()) return true;
  // Stops on a page without items, on a repeated token and at the page limit, each of which could
  // otherwise keep a listing going without end. With max_pages 3 and new tokens, the first two
  // pass (sizes 1 and 2) and the third gives false, so three pages are read in all. A token is
  // recorded only when its page had items.
  return page_items > 0 && seen->insert(*token).second && seen->size() < max_pages;
}

void TorvyV2CloudStore::RunFromFreshTask(const TraceSite& location, Task task) {
  if (task_executor_ != nullptr) {
    PostToExecutor(task_executor_.get(), location, std::move(task));
  } else {
    // Without an executor the task runs inside the caller's stack, so the caller must be ready for
    // its effects before this method returns.
    task();
  }
}

namespace {

template <typename Sink>
ExtendedStatus ClassifyRequestWith(HttpRequest* request, Sink* sink) {
  // A request that was never sent says nothing about the service's load, so the rate limiter is
  // not fed.
  if (request == nullptr) {
    ExtendedStatus status;
    status.set_status(Status::TORVY_CLOUD_STORE_ERROR);
    status.set_message("The request was not sent.");
    return status;
  }
  // Logged before the classification, because GetErrorComponents may rewrite the HTTP code and the
  // log would then show the new one.
  LogResponseBody(request->response(), request->url());
  return GetErrorComponents(request->response(), sink);
}

}  // namespace

// The type of the second argument picks how the limiter is fed: a bucket at once, a batch guard
// only when the guard goes away.
ExtendedStatus ClassifyRequest(HttpRequest* request, TokenBucket* bucket) {
  return ClassifyRequestWith(request, bucket);
}

ExtendedStatus ClassifyRequest(HttpRequest* request, RateLimitedRequest* guard) {
  return ClassifyRequestWith(request, guard);
}


// ---- Account, settings and app data -------------------------------------------------

void TorvyV2CloudStore::GetAccount(AccountCallback callback) {
  // service_ is null before Initialize and also after an Initialize without a transport. The
  // callback then runs before this method returns.
  if (service_ == nullptr) {
    callback(Status::TORVY_CLOUD_STORE_ERROR, torvy::ds::Account());
    return;
  }
  auto method = service_->about().NewGetMethod(credential_.get());
  method->set_fields(kAboutFields);
  ApplyDescriptor(AccountDescriptor(), method.get());
  std::shared_ptr<TorvyV2CloudStore> self = shared_from_this();
  ExecuteMethodWithToken(read_bucket_.get(), std::move(method),
                         [self, callback = std::move(callback)](HttpRequest* request) {
                           // The request may be null here. Classification turns that into a
                           // failure, so request->response() below is reached only with a real
                           // request.
                           ExtendedStatus outcome = ClassifyRequest(request, self->read_bucket_.get());
                           torvy::ds::Account account;
                           Status status = outcome.status();
                           if (status == Status::SUCCESS) {
                             Json::Value about;
                             // The order of the two tests matters: the type of the body is looked
                             // at only after parsing has succeeded. Valid JSON that is not an
                             // object, such as a list, counts as a failure too.
                             if (!ParseResponseJson(request->response(), &about).ok() ||
                                 !about.isObject()) {
                               status = Status::TORVY_CLOUD_STORE_ERROR;
                             } else {
                               ConvertAboutToUserMetadata(about, account.mutable_user_metadata());
                               // An answer without "user" is still a success; the account then
                               // simply has no user set.
                               if (const Json::Value* user = json_read::Member(about, "user")) {
                                 ConvertUserToPermission(*user, account.mutable_user());
                               }
                             }
                           }
                           if (status != Status::SUCCESS) account.Clear();
                           callback(status, account);
                         });
}

namespace {

// The shared end of GetAppList and GetAppliedCategories: the classification's status and
// text on failure, TORVY_CLOUD_STORE_ERROR on an unparsable body, else the conversion.
template <typename Response, typename Convert>
Response ResponseWithStatusInside(HttpRequest* request, TokenBucket* bucket, Convert convert) {
  Response response;
  ExtendedStatus outcome = ClassifyRequest(request, bucket);
  if (outcome.status() != Status::SUCCESS) {
    response.set_status(outcome.status());
    // Set only when there is a text, so the field's presence tells a caller whether a reason is
    // known.
    if (!outcome.message().empty()) response.set_error_message(outcome.message());
    return response;
  }
  Json::Value body;
  if (!ParseResponseJson(request->response(), &body).ok() || !body.isObject()) {
    response.set_status(Status::TORVY_CLOUD_STORE_ERROR);
    return response;
  }
  // Set before the conversion, which gets the whole response and could still change the status.
  response.set_status(Status::SUCCESS);
  convert(body, &response);
  return response;
}

}  // namespace

void TorvyV2CloudStore::GetAppList(AppListCallback callback) {
  if (service_ == nullptr) {
    torvy::ds::AppSettingsResponse response;
    response.set_status(Status::TORVY_CLOUD_STORE_ERROR);
    callback(response);
    return;
  }
  auto method = service_->apps().NewListMethod(credential_.get());
  // Hidden apps are asked for as well, and kAppsFields includes "hidden" so that they can be told
  // apart.
  method->set_includeHidden(true);
  method->set_fields(kAppsFields);
  ApplyDescriptor(AccountDescriptor(), method.get());
  std::shared_ptr<TorvyV2CloudStore> self = shared_from_this();
  ExecuteMethodWithToken(
      read_bucket_.get(), std::move(method),
      [self, callback = std::move(callback)](HttpRequest* request) {
        callback(ResponseWithStatusInside<torvy::ds::AppSettingsResponse>(
            request, self->read_bucket_.get(), &ConvertAppsToAppSettings));
      });
}

void TorvyV2CloudStore::GetAppliedCategories(const torvy::ds::AppliedCategoriesRequest& request,
                                             AppliedCategoriesCallback callback) {
  if (request.item_id().empty()) {
    TORVY_STORE_ASSERT_FAILED(metrics_, "GetAppliedCategories", kTorvyStoreSourceFile,
                              "!request.item_id().empty()");
  }
  if (service_ == nullptr) {
    torvy::ds::AppliedCategoriesResponse response;
    response.set_status(Status::TORVY_CLOUD_STORE_ERROR);
    callback(response);
    return;
  }
  auto method =
      service_->files().NewListAppliedCategoriesMethod(credential_.get(), request.item_id());
  // A request without a limit sends no maxResults, which leaves the page size to the service.
  if (request.has_limit()) {
    if (request.limit() < 1) {
      TORVY_STORE_ASSERT_FAILED(metrics_, "GetAppliedCategories", kTorvyStoreSourceFile,
                                "request.limit() > 0");
    }
    method->set_maxResults(request.limit());
  }
  std::shared_ptr<TorvyV2CloudStore> self = shared_from_this();
  ExecuteMethodWithToken(
      read_bucket_.get(), std::move(method),
      [self, callback = std::move(callback)](HttpRequest* finished) {
        callback(ResponseWithStatusInside<torvy::ds::AppliedCategoriesResponse>(
            finished, self->read_bucket_.get(),
            &TorvyAppliedCategoriesListToProtoAppliedCategoriesResponse));
      });
}

void TorvyV2CloudStore::GetAccountSettings(AccountSettingsCallback callback) {
  // Uses the list that Initialize stored; GetDumpStats passes a namespace of its own to the same
  // read.
  ReadSettings(settings_namespaces_, std::move(callback));
}

void TorvyV2CloudStore::ReadSettings(const std::vector<std::string>& namespaces,
                                     AccountSettingsCallback callback) {
  if (service_ == nullptr) {
    callback(Status::TORVY_CLOUD_STORE_ERROR, torvy::ds::UserPrefList());
    return;
  }
  auto method = service_->settings().NewListMethod(credential_.get());
  for (const std::string& name : namespaces) method->mutable_namespace()->append(name);
  std::shared_ptr<TorvyV2CloudStore> self = shared_from_this();
  // The closure keeps its own copy of the namespaces. The answer comes after this method has
  // returned, and GetDumpStats passes a temporary vector that is gone by then.
  ExecuteMethodWithToken(
      read_bucket_.get(), std::move(method),
      [self, namespaces, callback = std::move(callback)](HttpRequest* request) {
        // OnGetSettingsComplete
        ExtendedStatus outcome = ClassifyRequest(request, self->read_bucket_.get());
        Status status = outcome.status();
        torvy::ds::UserPrefList prefs;
        if (status == Status::SUCCESS) {
          Json::Value body;
          if (!ParseResponseJson(request->response(), &body).ok() || !body.isObject()) {
            VASKO_LOG_ERROR("Couldn't parse settings response.");
            // Only an unreadable body is an error. An object without "items" is reported as
            // SUCCESS with an empty list.
            status = Status::TORVY_CLOUD_STORE_ERROR;
          } else if (const Json::Value* items = json_read::Member(body, "items")) {
            ConvertSettings(*items, namespaces, &prefs);
          }
        }
        callback(status, prefs);
      });
}

void TorvyV2CloudStore::GetRootId(RootIdCallback callback) {
  VASKO_LOG_INFO("Querying cloud for root item id.");
  std::shared_ptr<TraceSpan> span =
      MakeTracedRequestCallback(VASKO_TRACE_SITE("GetRootId"), 15, {});
  // The root id is taken from a full account read, so it costs one read token and the same request
  // as GetAccount.
  GetAccount([span, callback = std::move(callback)](Status status,
                                                    const torvy::ds::Account& account) mutable {
    if (status == Status::SUCCESS && account.has_user_metadata()) {
      TraceSpan::End(span);
      const std::string& root_id = account.user_metadata().root_folder_id();
      // An empty id is logged but still handed on. The callback has no status, so to the caller
      // this looks the same as the failed read below.
      if (root_id.empty()) VASKO_LOG_ERROR("Got empty root id");
      callback(root_id);
      return;
    }
    TraceSpan::SetFailed(span, true);
    callback(std::string());
  });
}

void TorvyV2CloudStore::GetDumpStats(DumpStatsCallback callback) {
  VASKO_LOG_INFO("Querying cloud for dump stats.");
  std::shared_ptr<TraceSpan> span =
      MakeTracedRequestCallback(VASKO_TRACE_SITE("GetDumpStats"), 19, {});
  // Reads just this one namespace, whatever Initialize was configured with. The statistics arrive
  // as ordinary settings and are picked out by ConvertDumpStats.
  ReadSettings({"TORVY_BE_EX"}, [span, callback = std::move(callback)](
                                    Status status, const torvy::ds::UserPrefList& prefs) {
    torvy::ds::QuibraStats stats;
    if (status == Status::SUCCESS) {
      ConvertDumpStats(prefs, &stats);
      VASKO_LOG_INFO("User stats:\n%s", stats.DebugString().c_str());
    } else {
      TraceSpan::SetFailed(span, true);
    }
    // After a failure the callback gets default statistics, so the status has to be checked before
    // they are used.
    callback(status, stats);
  });
}

// ---- Generated ids and revisions ----------------------------------------------------

void TorvyV2CloudStore::FetchCloudIds(CloudIdsCallback callback) {
  if (service_ == nullptr) {
    callback(Status::TORVY_CLOUD_STORE_ERROR, {});
    return;
  }
  auto method = service_->files().NewGenerateIdsMethod(credential_.get());
  // The size comes from the options given to Create. It is what is asked for; the number of ids in
  // the answer is not compared with it.
  method->set_maxResults(torvy_options_.generate_ids_batch_size());
  method->set_space("torvy");
  std::shared_ptr<TraceSpan> span =
      MakeTracedRequestCallback(VASKO_TRACE_SITE("FetchCloudIds"), 17, {});
  std::shared_ptr<TorvyV2CloudStore> self = shared_from_this();
  ExecuteMethodWithToken(
      read_bucket_.get(), std::move(method),
      [self, span, callback = std::move(callback)](HttpRequest* request) mutable {
        // OnFetchCloudIdsComplete
        ExtendedStatus outcome = ClassifyRequest(request, self->read_bucket_.get());
        Status status = outcome.status();
        std::vector<std::string> ids;
        if (status == Status::SUCCESS) {
          // The span covers the HTTP exchange, so it ends before the body is parsed.
          TraceSpan::End(span);
          Json::Value body;
          if (!ParseResponseJson(request->response(), &body).ok() || !body.isObject()) {
            VASKO_LOG_ERROR("Error parsing generate IDs response.");
            status = Status::TORVY_CLOUD_STORE_ERROR;
          } else if (const Json::Value* list = json_read::Member(body, "ids")) {
            // Ids keep the order of the answer. If "ids" is missing, the callback gets SUCCESS
            // with an empty vector, so callers have to allow for that.
            for (const Json::Value& id : json_read::Elements(*list)) {
              ids.push_back(json_read::Text(id));
            }
          }
        } else {
          TraceSpan::SetFailed(span, true);
        }
        callback(status, ids);
      });
}

void TorvyV2CloudStore::ListRevisions(const torvy::ds::ListRevisionsRequest& request,
                                      RevisionsCallback callback) {
  if (service_ == nullptr) {
    torvy::ds::ListRevisionsResponse response;
    response.set_status(Status::TORVY_CLOUD_STORE_ERROR);
    callback(response);
    return;
  }
  auto method = service_->revisions().NewListMethod(credential_.get(), request.item_id());
  // The descriptor is the caller's own here, unlike the fixed one that GetAccount and GetAppList
  // send, and without one none is applied.
  if (request.has_request_descriptor()) ApplyDescriptor(request.request_descriptor(), method.get());
  std::shared_ptr<TraceSpan> span =
      MakeTracedRequestCallback(VASKO_TRACE_SITE("ListRevisions"), 14, {});
  std::shared_ptr<TorvyV2CloudStore> self = shared_from_this();
  ExecuteMethodWithToken(
      read_bucket_.get(), std::move(method),
      [self, span, callback = std::move(callback)](HttpRequest* finished) mutable {
        // OnListRevisionsComplete
        torvy::ds::ListRevisionsResponse response;
        ExtendedStatus outcome = ClassifyRequest(finished, self->read_bucket_.get());
        response.set_status(outcome.status());
        if (!outcome.message().empty()) response.set_status_message(outcome.message());
        if (outcome.status() == Status::SUCCESS) {
          TraceSpan::End(span);
          Json::Value body;
          if (!ParseResponseJson(finished->response(), &body).ok() || !body.isObject()) {
            response.set_status(Status::TORVY_CLOUD_STORE_ERROR);
            // The classification was a success and has no failure to describe, so the text comes
            // from the HTTP answer: a 200 with a broken body reads "HTTP 200 (...)" next to
            // TORVY_CLOUD_STORE_ERROR.
            response.set_status_message(StatusFromHttpRequest(*finished));
          } else {
            response.set_status(Status::SUCCESS);
            if (const Json::Value* items = json_read::Member(body, "items")) {
              for (const Json::Value& element : json_read::Elements(*items)) {
                // add_revision appends an entry for each element before it is converted, so the
                // response holds as many revisions as the list has elements, in the same order.
                ConvertRevision(element, response.add_revision());
              }
            }
          }
        } else {
          TraceSpan::SetFailed(span, true);
        }
        callback(response);
      });
}

}  // namespace cloud
}  // namespace vasko
