#include "filesync/cloud/transport/http_transport.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "base/logging.h"
#include "base/thread/timedcall.h"
#include "filesync/cloud/auth/auth_credential.h"

namespace vasko {
namespace cloud {

const char kDisableSslVerification[] = "DisableSslVerification";

namespace {

const char kLibraryToken[] = "zarnex-api-client";
const char kLibraryVersion[] = "0.3-zarnexclient";

// Runs every closure at once on the calling thread.
class InlineExecutor : public thread::Executor {
 public:
  using thread::Executor::Schedule;
  using thread::Executor::TrySchedule;
  using thread::Executor::TryScheduleIfIdle;

  void Schedule(Closure* closure) override { closure->Run(); }
  bool TrySchedule(Closure* closure) override {
    closure->Run();
    return true;
  }
  bool TryScheduleIfIdle(Closure* closure) override {
    closure->Run();
    return true;
  }
  // Inline execution has no clock of its own; the delay is served by the timer thread.
  void AddAfter(int64_t milliseconds, Closure* closure) override {
    thread::DefaultTimerExecutor()->AddAfter(milliseconds, closure);
  }
};

bool IsHttpSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string StripHttpSpace(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsHttpSpace(text[begin])) ++begin;
  while (end > begin && IsHttpSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

util::Status ParseFailure(HttpResponse* response, const std::string& message) {
  util::Status status = util::UnknownError(message);
  response->state()->set_transport_status(status);
  return status;
}

}  // namespace

thread::Executor* DefaultInlineExecutor() {
  static thread::Executor* const executor = new InlineExecutor();
  return executor;
}

// ---------------------------------------------------------------------------------------
// HttpTransportOptions

void HttpTransportOptions::set_cacerts_path(const std::string& path) {
  VLOG(1) << "Initializing cacerts_path=" << path;
  cacerts_path_ = path;
  if (path == kDisableSslVerification) {
#ifdef FILESYNC_CLOUD_ALLOW_DISABLING_SSL_VERIFICATION
    ssl_verification_disabled_ = true;
    LOG(WARNING) << "Disabled SSL verification";
#else
    // A configuration value must not switch certificate checks off in a shipped build.
    ssl_verification_disabled_ = false;
    LOG(WARNING) << "Ignoring " << kDisableSslVerification
                 << ": SSL verification stays on in this build";
#endif
  } else {
    ssl_verification_disabled_ = false;
  }
}

void HttpTransportOptions::set_user_agent(const std::string& user_agent) {
  VLOG(1) << "Setting user_agent = " << user_agent;
  user_agent_ = user_agent;
}

std::string HttpTransportOptions::ComposeUserAgent(const std::string& application_name) {
  std::string agent;
  if (!application_name.empty()) agent = application_name + " ";
  agent += std::string(kLibraryToken) + "/" + kLibraryVersion + " ";
  struct utsname names;
  if (uname(&names) == 0) {
    agent += std::string(names.sysname) + "/" + names.release;
  } else {
    agent += "Unix";
  }
  return agent;
}

std::string ProgramNameFromExeLink(const std::string& link_path) {
  char buffer[4096];
  const ssize_t length = readlink(link_path.c_str(), buffer, sizeof(buffer));
  // readlink does not terminate the text; only the returned length is valid.
  std::string path = length > 0 ? std::string(buffer, static_cast<size_t>(length)) : "./";
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

std::string HttpTransportOptions::EffectiveUserAgent() const {
  if (!user_agent_.empty()) return user_agent_;
  static const std::string* const kDefault = new std::string(ComposeUserAgent(
      ProgramNameFromExeLink("/proc/" + std::to_string(getpid()) + "/exe")));
  return *kDefault;
}

// ---------------------------------------------------------------------------------------
// Transports and factories

HttpTransport::HttpTransport(const HttpTransportOptions& options) : options_(options) {}

std::unique_ptr<HttpTransport> TransportFactory::New(const HttpTransportOptions& options) {
  std::unique_ptr<HttpTransport> transport = DoNew(options);
  if (transport && recorder_) transport->set_recorder(recorder_.get());
  return transport;
}

TransportLayerConfig::TransportLayerConfig() {
  InstallDefaultErrorHandler(std::make_unique<TransportErrorHandler>());
}

void TransportLayerConfig::InstallDefaultErrorHandler(
    std::unique_ptr<TransportErrorHandler> handler) {
  VLOG(1) << "Resetting default error handler";
  default_error_handler_ = std::move(handler);
  default_transport_options_.set_error_handler(default_error_handler_);
}

void TransportLayerConfig::ResetDefaultTransportFactory(
    std::unique_ptr<TransportFactory> factory) {
  VLOG(1) << "Setting default transport factory = " << (factory ? factory->id() : "");
  default_transport_factory_ = std::move(factory);
}

std::unique_ptr<HttpTransport> TransportLayerConfig::CreateDefaultTransport(
    util::Status* status) {
  if (!default_transport_factory_) {
    *status = util::InternalError("ResetDefaultTransportFactory has not been called.");
    return nullptr;
  }
  *status = util::Status();
  return default_transport_factory_->New(default_transport_options_);
}

std::unique_ptr<HttpTransport> TransportLayerConfig::CreateDefaultTransportOrDie() {
  util::Status status;
  std::unique_ptr<HttpTransport> transport = CreateDefaultTransport(&status);
  if (!transport) LOG(FATAL) << "Could not create transport.";
  return transport;
}

// ---------------------------------------------------------------------------------------
// TransportErrorHandler

bool TransportErrorHandler::OnTransportError(int, HttpRequest*) { return false; }

void TransportErrorHandler::OnTransportErrorAsync(int, HttpRequest*, Decision done) {
  done(false);
}

bool TransportErrorHandler::OnRedirect(int redirects, HttpRequest* request) {
  return HandleRedirect(redirects, request);
}

void TransportErrorHandler::OnRedirectAsync(int redirects, HttpRequest* request,
                                            Decision done) {
  done(HandleRedirect(redirects, request));
}

bool TransportErrorHandler::HandleRedirect(int redirects, HttpRequest* request) {
  const int http_code = request->mutable_state()->http_code();
  auto it = overrides_.find(http_code);
  if (it != overrides_.end()) {
    VLOG(2) << "Using overriden redirect handler for http_code=" << http_code;
    return it->second(redirects, request);
  }
  if (http_code < 300 || http_code > 307 || http_code == 300 || http_code == 304) return false;
  util::Status status = request->PrepareRedirect(redirects);
  if (status.ok()) return true;
  request->mutable_state()->set_transport_status(status);
  return false;
}

bool TransportErrorHandler::OnHttpError(int attempts, HttpRequest* request) {
  const int http_code = request->mutable_state()->http_code();
  auto it = overrides_.find(http_code);
  if (it != overrides_.end()) {
    VLOG(2) << "Using overriden error handler for http_code=" << http_code;
    return it->second(attempts, request);
  }
  if (http_code != 401) {
    VLOG(2) << "No configured error handler for http_code=" << http_code;
    return false;
  }
  if (attempts > 0) {
    VLOG(2) << "Already retried with a http_code=" << 401;
    return false;
  }
  AuthCredential* credential = request->credential();
  if (credential == nullptr) {
    VLOG(2) << "No credential provided where one was expected.";
    return false;
  }
  util::Status status = credential->Refresh();
  if (!status.ok()) {
    LOG(ERROR) << "Failed refreshing credential: " << status.ToString();
    return false;
  }
  VLOG(2) << "Refreshed credential";
  status = credential->AuthorizeRequest(request);
  if (!status.ok()) {
    LOG(ERROR) << "Failed reauthorizing request: " << status.ToString();
    return false;
  }
  VLOG(1) << "Re-authorized credential";
  return true;
}

void TransportErrorHandler::OnHttpErrorAsync(int attempts, HttpRequest* request,
                                             Decision done) {
  const int http_code = request->mutable_state()->http_code();
  auto it = overrides_.find(http_code);
  if (it != overrides_.end()) {
    VLOG(2) << "Using overriden error handler for http_code=" << http_code;
    done(it->second(attempts, request));
    return;
  }
  if (http_code != 401) {
    VLOG(2) << "No configured error handler for http_code=" << http_code;
    done(false);
    return;
  }
  if (attempts > 0) {
    LOG(ERROR) << "Not attempting reauth on 401: Retries exhausted.";
    done(false);
    return;
  }
  AuthCredential* credential = request->credential();
  if (credential == nullptr) {
    LOG(ERROR) << "Not attempting reauth on 401: No credential provided";
    done(false);
    return;
  }
  credential->RefreshAsync([this, request, done](const util::Status& status) {
    OnRefreshDone(request, done, status);
  });
}

void TransportErrorHandler::OnRefreshDone(HttpRequest* request, Decision done,
                                          const util::Status& status) {
  if (!status.ok()) {
    LOG(ERROR) << "Failed refreshing credential: " << status.ToString() << " ("
               << status.error_code() << ")";
    // Refusals that concern the credential itself keep the 401, so the caller sees an
    // authorization failure instead of a server error it would retry. FAILED_PRECONDITION
    // is among them: it is what a credential without a refresh flow answers, and no flow is
    // ever bound, so rewriting it would turn every expired token into a retried 500.
    const int32_t code = status.error_code();
    if (code != util::error::PERMISSION_DENIED && code != util::error::INVALID_ARGUMENT &&
        code != util::error::FAILED_PRECONDITION) {
      request->mutable_state()->set_http_code(500);
    }
    done(false);
    return;
  }
  VLOG(2) << "Refreshed credential";
  util::Status authorized = request->credential()->AuthorizeRequest(request);
  if (!authorized.ok()) {
    LOG(ERROR) << "Failed reauthorizing request: " << authorized.ToString();
    done(false);
    return;
  }
  VLOG(1) << "Re-authorized credential";
  done(true);
}

// ---------------------------------------------------------------------------------------
// Raw HTTP/1.1

util::Status WriteRequestHead(const HttpRequest& request, DataWriter* writer) {
  util::Status status = CheckRequestHead(request);
  if (!status.ok()) return status;
  writer->WriteString(request.method() + " " + request.url() + " HTTP/1.1\r\n");
  if (!writer->ok()) return writer->status();
  for (const auto& header : request.headers()) {
    writer->WriteString(header.first + ": " + header.second + "\r\n");
  }
  writer->WriteString("\r\n");
  return writer->status();
}

util::Status ParseRawResponse(DataReader* reader, HttpResponse* response) {
  response->Clear();
  std::string line;
  if (!reader->ReadThroughPattern("\r\n", &line) || line.compare(0, 9, "HTTP/1.1 ") != 0) {
    return ParseFailure(response, "Expected leading 'HTTP/1.1'");
  }
  const size_t first_space = line.find(' ');
  const size_t second_space =
      first_space == std::string::npos ? std::string::npos : line.find(' ', first_space + 1);
  if (second_space == std::string::npos) {
    return ParseFailure(response, "Expected HTTP response code on first line");
  }
  const std::string code_text =
      StripHttpSpace(line.substr(first_space + 1, second_space - first_space));
  errno = 0;
  char* end = nullptr;
  const long code = std::strtol(code_text.c_str(), &end, 10);
  // Only the three-digit codes of HTTP: a negative or out-of-range code in a batch part
  // would otherwise pass through the success and retry tests as if it meant something.
  if (code_text.empty() || errno != 0 || *end != '\0' || code < 100 || code > 599) {
    return ParseFailure(response, "Expected HTTP response code on first line");
  }
  response->state()->set_http_code(static_cast<int>(code));
  int headers = 0;
  while (true) {
    if (!reader->ReadThroughPattern("\r\n", &line)) {
      return ParseFailure(response, reader->done() ? "Expected headers to end with an empty CRLF"
                                                   : "Expected header to end with CRLF");
    }
    if (line == "\r\n") break;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
      return ParseFailure(response, "Expected ':' in header #" + std::to_string(headers));
    }
    response->AddHeader(StripHttpSpace(line.substr(0, colon)),
                        StripHttpSpace(line.substr(colon + 1, line.size() - colon - 3)));
    ++headers;
  }
  if (response->body_writer() != nullptr) {
    response->body_writer()->CopyFromReader(reader, -1);
  }
  return util::Status();
}

}  // namespace cloud
}  // namespace vasko
