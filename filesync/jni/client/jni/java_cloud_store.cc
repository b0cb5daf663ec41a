#include "filesync/jni/client/jni/java_cloud_store.h"

#include <cstring>
#include <utility>
#include <vector>

#include "filesync/cloud/auth/basic_oauth2_authorization.h"
#include "filesync/cloud/data/async_data_reader.h"
#include "filesync/cloud/torvy_api/torvy_config.h"
#include "filesync/jni/client/jni/java_method_ids.h"
#include "filesync/jni/client/jni/java_vm.h"
#include "vasko/client/android/vasko_proto_portable.pb.h"
#include "vasko/client/torvy_api/options_portable.pb.h"

namespace vasko {
namespace {

constexpr int kLargestCanonicalCode = 16;

// The request a JavaHttpTransport makes: each execution goes to Java's doHttpRequest.
class JavaHttpRequest : public cloud::HttpRequest {
 public:
  JavaHttpRequest(const std::string& method, JavaHttpTransport* transport)
      : cloud::HttpRequest(method, transport), java_transport_(transport) {}

  // Java may still hold the context of an execution this request never saw end (the core
  // dropped the request, e.g. at shutdown): that context goes dead with the request, and
  // its completion is dropped uncalled.
  ~JavaHttpRequest() override {
    if (std::shared_ptr<HttpExchange> exchange = current_.lock()) AbandonExchange(exchange);
  }

  // Java answers inline: a synchronous execution that Java left without completing fails
  // at once (and its context goes dead), so nothing waits on a Java side that forgot.
  void DoExecute(cloud::HttpResponse* response) override {
    auto exchange = StartExchange(response, nullptr);
    if (!exchange) return;
    FinishExchange(exchange, util::UnknownError("the Java transport did not complete the request"));
  }

  void DoExecuteAsync(cloud::HttpResponse* response, std::function<void()> done) override {
    auto exchange = StartExchange(response, std::move(done));
    if (!exchange) return;
    java_transport_->WatchTimeout(exchange, options().timeout_ms);
  }

 private:
  // Hands a new context to Java; null when the request ended before returning (no Java
  // environment, or Java completed it inline).
  std::shared_ptr<HttpExchange> StartExchange(cloud::HttpResponse* response,
                                              std::function<void()> done) {
    auto exchange = std::make_shared<HttpExchange>(java_transport_->spill_dir());
    current_ = exchange;
    exchange->request = this;
    exchange->response = response;
    exchange->asynchronous = static_cast<bool>(done);
    exchange->completion = std::move(done);
    HttpContextSink* sink = java_transport_->sink();
    if (sink == nullptr ||
        !sink->DoHttpRequest(std::make_unique<JniHttpRequestContext>(exchange))) {
      FinishExchange(exchange, util::UnavailableError("no Java environment for the request"));
      return nullptr;
    }
    std::lock_guard<std::mutex> lock(exchange->mutex);
    return exchange->done ? nullptr : exchange;
  }

  JavaHttpTransport* const java_transport_;
  std::weak_ptr<HttpExchange> current_;  // the latest execution's
};

class JavaContextSink : public HttpContextSink {
 public:
  explicit JavaContextSink(SharedJavaRef delegate) : delegate_(std::move(delegate)) {}

  bool DoHttpRequest(std::unique_ptr<JniHttpRequestContext> context) override {
    JavaCallScope scope;
    JNIEnv* env = scope.env();
    if (env == nullptr || delegate_ == nullptr) {
      context->OnError(util::error::UNAVAILABLE, "no Java environment for the request");
      return false;
    }
    CallJavaVoid(env, delegate_->get(), JavaMethod::kDelegateDoHttpRequest,
                 JavaContextHandles::Get().Add(std::move(context)));
    return true;
  }

 private:
  const SharedJavaRef delegate_;
};

}  // namespace

std::shared_ptr<HttpContextSink> MakeJavaContextSink(SharedJavaRef delegate) {
  return std::make_shared<JavaContextSink>(std::move(delegate));
}

JavaContextHandles& JavaContextHandles::Get() {
  static JavaContextHandles* const handles = new JavaContextHandles();
  return *handles;
}

jlong JavaContextHandles::Add(std::unique_ptr<JniHttpRequestContext> context) {
  std::lock_guard<std::mutex> lock(mutex_);
  const jlong handle = next_++;
  contexts_.emplace(handle, std::move(context));
  return handle;
}

std::shared_ptr<JniHttpRequestContext> JavaContextHandles::Find(jlong handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = contexts_.find(handle);
  return found == contexts_.end() ? nullptr : found->second;
}

void JavaContextHandles::Close(jlong handle) {
  std::shared_ptr<JniHttpRequestContext> closed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = contexts_.find(handle);
    if (found == contexts_.end()) return;
    closed = std::move(found->second);
    contexts_.erase(found);
  }
  // Dropped here, outside the lock: a close without an answer completes the request.
}

void AbandonExchange(const std::shared_ptr<HttpExchange>& exchange) {
  std::function<void()> dropped;
  std::lock_guard<std::mutex> lock(exchange->mutex);
  if (exchange->done) return;
  exchange->done = true;
  exchange->request = nullptr;
  exchange->response = nullptr;
  exchange->held_body.Clear();
  dropped = std::move(exchange->completion);
}

bool FinishExchange(const std::shared_ptr<HttpExchange>& exchange, const util::Status& status) {
  std::function<void()> completion;
  {
    std::lock_guard<std::mutex> lock(exchange->mutex);
    if (exchange->done) return false;
    if (!status.ok()) exchange->response->state()->set_transport_status(status);
    exchange->done = true;
    exchange->request = nullptr;
    exchange->response = nullptr;
    exchange->held_body.Clear();
    completion = std::move(exchange->completion);
  }
  if (completion) completion();
  return true;
}

JniHttpRequestContext::~JniHttpRequestContext() {
  // The context is the exchange's only strong owner: a close without an answer would
  // leave the request waiting for ever.
  FinishExchange(exchange_,
                 util::UnavailableError("the Java transport closed the request without answering"));
}

std::string JniHttpRequestContext::Method() const {
  std::lock_guard<std::mutex> lock(exchange_->mutex);
  return exchange_->done ? std::string() : exchange_->request->method();
}

std::string JniHttpRequestContext::Url() const {
  std::lock_guard<std::mutex> lock(exchange_->mutex);
  return exchange_->done ? std::string() : exchange_->request->url();
}

bool JniHttpRequestContext::IsAsync() const { return exchange_->asynchronous; }

std::string JniHttpRequestContext::RequestHeaders() const {
  HttpRequestHeaders headers;
  std::lock_guard<std::mutex> lock(exchange_->mutex);
  if (!exchange_->done) {
    for (const auto& [name, value] : exchange_->request->headers()) {
      HttpRequestHeader* header = headers.add_headers();
      header->set_name(name);
      header->set_value(value);
    }
  }
  return headers.SerializeAsString();
}

bool JniHttpRequestContext::HasRequestBody() const {
  std::lock_guard<std::mutex> lock(exchange_->mutex);
  return !exchange_->done && (exchange_->request->content_reader() != nullptr ||
                              exchange_->request->async_content_source() != nullptr);
}

namespace {

// The code of a ":status" value: three digits from 100 to 599, else 0.
int StatusCodeOf(const std::string& value) {
  if (value.size() != 3) return 0;
  int code = 0;
  for (char digit : value) {
    if (digit < '0' || digit > '9') return 0;
    code = code * 10 + (digit - '0');
  }
  return code >= 100 && code <= 599 ? code : 0;
}

}  // namespace

void JniHttpRequestContext::AddResponseHeader(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(exchange_->mutex);
  if (exchange_->done) return;
  if (name == kStatusPseudoHeader) {
    if (const int code = StatusCodeOf(value)) exchange_->response->state()->set_http_code(code);
    return;
  }
  exchange_->response->AddHeader(name, value);
}

namespace {

// One read of an asynchronous body that was not staged. The source may answer on another
// thread, and after the read gave up, so it reads into a buffer of its own that the reply
// keeps.
struct AsyncBodyRead {
  explicit AsyncBodyRead(int64_t max_bytes) : bytes(static_cast<size_t>(max_bytes)) {}
  std::mutex mutex;
  bool replied = false;  // under `mutex`
  int64_t count = 0;     // under `mutex`
  std::vector<char> bytes;
};

// Reads an asynchronous body that was not staged, under the exchange's lock, only as far
// as its source answers in place: waiting here for a reply from the engine's thread could
// wait for a thread that waits for this one. OK with the count in `*count`; OUT_OF_RANGE
// at the source's end; any other status when the body cannot be read whole.
util::Status ReadAsyncBodyInPlace(HttpExchange* exchange, cloud::AsyncDataReader* source,
                                  int64_t max_bytes, char* buffer, int64_t* count) {
  *count = 0;
  const util::Status end = util::OutOfRangeError("the request body ended");
  if (exchange->source_ended) return end;
  if (max_bytes == 0) return util::Status();
  auto read = std::make_shared<AsyncBodyRead>(max_bytes);
  source->ReadToBuffer(max_bytes, read->bytes.data(), [read](int64_t n) {
    std::lock_guard<std::mutex> replied(read->mutex);
    read->count = n;
    read->replied = true;
  });
  std::lock_guard<std::mutex> replied(read->mutex);
  if (read->replied && read->count > 0 && read->count <= max_bytes) {
    std::memcpy(buffer, read->bytes.data(), static_cast<size_t>(read->count));
    *count = read->count;
    return util::Status();
  }
  exchange->source_ended = true;
  // A source that failed, answered more than asked or did not answer at once leaves the
  // body short: the request fails rather than send it.
  if (read->replied && read->count == 0) return end;
  return util::UnavailableError("the request body could not be read");
}

}  // namespace

int64_t JniHttpRequestContext::ReadRequestBody(int64_t max_bytes, char* buffer) {
  // Everything below goes through this share of the exchange, so a native_close that
  // frees the context while this read runs frees nothing it uses.
  const std::shared_ptr<HttpExchange> exchange = exchange_;
  util::Status failure;
  int64_t read_in_place = 0;
  {
    std::lock_guard<std::mutex> lock(exchange->mutex);
    if (exchange->done) return -1;
    // An asynchronous execution's body was staged by the engine before the exchange
    // started: it is a plain reader here, read without waiting for anything.
    cloud::AsyncDataReader* source = exchange->request->async_content_source();
    if (source == nullptr) {
      cloud::DataReader* reader = exchange->request->content_reader();
      if (reader == nullptr || (reader->done() && reader->ok())) return -1;
      const int64_t read = reader->ok() ? reader->Read(max_bytes, buffer) : 0;
      if (reader->ok()) return read;
      // A byte that cannot be read (a staged body whose file fails) would leave the body
      // short: the request fails rather than let Java send what came before.
      failure = util::UnavailableError("the request body could not be read: " +
                                       reader->status().ToString());
    } else {
      failure = ReadAsyncBodyInPlace(exchange.get(), source, max_bytes, buffer, &read_in_place);
      if (failure.ok()) return read_in_place;
    }
  }
  if (failure.error_code() == util::error::OUT_OF_RANGE) return -1;  // the source's end
  FinishExchange(exchange, failure);
  return -1;
}

namespace {

// The code a body that passed the hold bound without one is taken for: a range answer when
// it says where its bytes lie, else a whole one.
int PresumedSuccessCode(const cloud::HttpResponse& response) {
  return response.LookupHeader("Content-Range") != nullptr ? 206 : 200;
}

}  // namespace

bool JniHttpRequestContext::WriteResponseBody(int64_t count, const char* bytes) {
  std::lock_guard<std::mutex> lock(exchange_->mutex);
  if (exchange_->done) return false;
  cloud::HttpResponse* response = exchange_->response;
  cloud::DataWriter* writer = response->body_writer();
  if (writer == nullptr) return false;
  // The writer refuses a negative count with its own error.
  if (count < 0) return writer->Write(count, bytes).ok();
  // A body that could not be held whole must not pass for the answer's body.
  if (!exchange_->hold_status.ok()) return false;
  HeldResponseBody& held = exchange_->held_body;
  util::Status status;
  if (response->http_code() == 0 && held.size() + count <= kMostBodyBytesBeforeCode) {
    status = held.Append(count, bytes);
    if (!status.ok()) exchange_->hold_status = status;
  } else {
    if (response->http_code() == 0) {
      exchange_->presumed_code = PresumedSuccessCode(*response);
      response->state()->set_http_code(exchange_->presumed_code);
    }
    // Bytes held before the code came (or was presumed) go first, so that the order stays.
    if (!held.empty()) {
      status = held.WriteThrough(writer);
      if (!status.ok()) exchange_->hold_status = status;
    }
    if (status.ok()) status = writer->Write(count, bytes);
  }
  if (status.ok() && count > 0) exchange_->body_written = true;
  return status.ok();
}

void JniHttpRequestContext::OnSuccess(int http_code) {
  util::Status outcome;
  {
    std::lock_guard<std::mutex> lock(exchange_->mutex);
    if (exchange_->done) return;
    exchange_->response->state()->set_http_code(http_code);
    cloud::DataWriter* writer = exchange_->response->body_writer();
    outcome = exchange_->hold_status;
    if (outcome.ok() && exchange_->presumed_code != 0 && http_code != exchange_->presumed_code) {
      // DATA_LOSS disowns the bytes the writer already took (see
      // HttpResponse::transport_status): a download drops them.
      outcome = util::DataLossError(
          "the response's code " + std::to_string(http_code) + " came after its body was taken "
          "for a " + std::to_string(exchange_->presumed_code));
    }
    if (outcome.ok() && writer != nullptr && !exchange_->held_body.empty()) {
      // The held body goes to the writer whole (a download's writer hands it to the
      // engine). A byte that cannot be delivered (a held body that cannot be read back, a
      // write the writer refused) fails the exchange: the body is not the answer's whole.
      const util::Status handed = exchange_->held_body.HandOverTo(writer);
      if (!handed.ok()) {
        outcome = util::UnavailableError("the response body could not be delivered: " +
                                         handed.error_message());
      }
    }
    if (outcome.ok() && exchange_->body_written && writer != nullptr) writer->End();
  }
  FinishExchange(exchange_, outcome);
}

void JniHttpRequestContext::OnError(int code, const std::string& message) {
  if (code <= 0 || code > kLargestCanonicalCode) code = util::error::UNKNOWN;
  FinishExchange(exchange_, util::Status(code, message));
}

JavaHttpTransport::JavaHttpTransport(const cloud::HttpTransportOptions& options,
                                     SharedJavaRef delegate,
                                     std::shared_ptr<cloud::TorvyOptionsHolder> trace_holder)
    : JavaHttpTransport(options, MakeJavaContextSink(std::move(delegate)),
                        std::move(trace_holder)) {}

JavaHttpTransport::JavaHttpTransport(const cloud::HttpTransportOptions& options,
                                     std::shared_ptr<HttpContextSink> sink,
                                     std::shared_ptr<cloud::TorvyOptionsHolder> trace_holder)
    : cloud::HttpTransport(options), sink_(std::move(sink)), trace_holder_(std::move(trace_holder)) {
  set_id("JavaAndroid");
}

JavaHttpTransport::~JavaHttpTransport() {
  std::unique_ptr<ThreadExecutor> timeouts;
  {
    std::lock_guard<std::mutex> lock(timeouts_mutex_);
    timeouts = std::move(timeouts_);
  }
  if (timeouts != nullptr) timeouts->Shutdown();
}

std::unique_ptr<cloud::HttpRequest> JavaHttpTransport::NewHttpRequest(const std::string& method) {
  return std::make_unique<JavaHttpRequest>(method, this);
}

void JavaHttpTransport::ExtendRequest(cloud::HttpRequest* request) {
  cloud::AddTraceParameters(trace_holder_.get(), request);
}

void JavaHttpTransport::WatchTimeout(const std::shared_ptr<HttpExchange>& exchange,
                                     int64_t timeout_ms) {
  if (timeout_ms <= 0) return;
  std::lock_guard<std::mutex> lock(timeouts_mutex_);
  if (timeouts_ == nullptr) timeouts_ = MakeThreadExecutor("http_timeout", nullptr);
  std::weak_ptr<HttpExchange> weak = exchange;
  timeouts_->PostDelayedTask(timeout_ms, VASKO_TRACE_SITE("HttpTimeout"), [weak] {
    if (auto held = weak.lock()) {
      FinishExchange(held, util::DeadlineExceededError("the Java transport timed out"));
    }
  });
}

JavaHttpTransportFactory::JavaHttpTransportFactory(
    cloud::TransportLayerConfig* config, SharedJavaRef delegate,
    std::shared_ptr<cloud::TorvyOptionsHolder> trace_holder)
    : cloud::TransportFactory(config),
      delegate_(std::move(delegate)),
      trace_holder_(std::move(trace_holder)) {
  set_id("JavaAndroid");
}

std::unique_ptr<cloud::HttpTransport> JavaHttpTransportFactory::DoNew(
    const cloud::HttpTransportOptions& options) {
  return std::make_unique<JavaHttpTransport>(options, delegate_, trace_holder_);
}

std::shared_ptr<CloudStore> MakeJavaCloudStore(const options::InitializeOptions& options,
                                               SharedJavaRef delegate) {
  auto config = std::make_unique<cloud::TransportLayerConfig>();
  torvy_api::TorvyOptions torvy_options;
  cloud::MakeDefaultTorvyOptions(&torvy_options);
  cloud::ApplyProdClientDefaults(&torvy_options);
  cloud::ApplyInitializeOptions(&torvy_options, options);
  cloud::ConfigureTransportOptions(torvy_options, config.get());
  // The store hands the transport its spill directory (beside the database, private to
  // the app) with the transport's options at Initialize.
  auto trace_holder = std::make_shared<cloud::TorvyOptionsHolder>();
  config->ResetDefaultTransportFactory(
      std::make_unique<JavaHttpTransportFactory>(config.get(), std::move(delegate), trace_holder));
  auto credential = std::make_unique<cloud::OAuth2Credential>();
  util::Status status;
  std::unique_ptr<cloud::HttpTransport> transport = config->CreateDefaultTransport(&status);
  if (transport == nullptr) return nullptr;
  transport->mutable_default_request_options()->timeout_ms = torvy_options.request_timeout_ms();
  return cloud::TorvyV2CloudStore::Create(torvy_options, std::move(config), std::move(transport),
                                          std::move(credential), trace_holder.get(), nullptr);
}

}  // namespace vasko
