// The transport layer under every HttpRequest: HttpTransport makes requests of its own
// kind and performs their exchanges; HttpTransportOptions carry what every transport and
// request consults (user agent, certificates, executors, error handler);
// TransportFactory makes transports; TransportLayerConfig holds the process's default
// options, factory and error handler; TransportErrorHandler decides whether a failed
// exchange is redirected or retried, re-authorizing once after a 401.
//
// Also the raw HTTP/1.1 texts the multipart batch needs: WriteRequestHead and
// ParseRawResponse.
//
// Options, factories, the configuration and the handler are set up before any request
// runs and only read afterwards; they take no locks.
#ifndef FILESYNC_CLOUD_TRANSPORT_HTTP_TRANSPORT_H_
#define FILESYNC_CLOUD_TRANSPORT_HTTP_TRANSPORT_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <string>

#include "base/thread/executor.h"
#include "filesync/base/util/status.h"
#include "filesync/cloud/data/body_spool.h"
#include "filesync/cloud/data/data_reader.h"
#include "filesync/cloud/data/data_writer.h"
#include "filesync/cloud/transport/http_request.h"

namespace vasko {
namespace cloud {

class TransportErrorHandler;
class TransportLayerConfig;

// The certificate path that asks for no certificate verification. It is honoured only in
// builds made with FILESYNC_CLOUD_ALLOW_DISABLING_SSL_VERIFICATION (tests); elsewhere
// verification stays on and one warning is logged.
extern const char kDisableSslVerification[];

// The process-wide executor that runs each closure at once on the calling thread; the
// default executor and the default callback executor.
thread::Executor* DefaultInlineExecutor();

class HttpTransportOptions {
 public:
  HttpTransportOptions() = default;

  void set_cacerts_path(const std::string& path);
  const std::string& cacerts_path() const { return cacerts_path_; }
  bool ssl_verification_disabled() const { return ssl_verification_disabled_; }
  void set_user_agent(const std::string& user_agent);
  const std::string& user_agent() const { return user_agent_; }
  void set_transport_flag(bool flag) { transport_flag_ = flag; }
  bool transport_flag() const { return transport_flag_; }
  // Where a request keeps the part of a staged upload body past its memory bound, and a
  // transport the part of a held response body past its own. Empty until given: the
  // cloud store over the transport sets it at Initialize to its own spill directory (the
  // one given here, else its database's); a body spooled with it empty goes to ".".
  void set_body_spill_dir(const std::string& dir) { body_spill_dir_ = dir; }
  const std::string& body_spill_dir() const { return body_spill_dir_; }

  uint32_t transport_port = 0;
  std::string transport_host;
  std::string transport_secondary;
  int64_t reserved = 0;  // carried with the record; nothing reads it

  // The field, or the default executor when it is null.
  thread::Executor* executor() const {
    return executor_ ? executor_ : DefaultInlineExecutor();
  }
  thread::Executor* callback_executor() const {
    return callback_executor_ ? callback_executor_ : DefaultInlineExecutor();
  }
  void set_executor(thread::Executor* executor) { executor_ = executor; }
  void set_callback_executor(thread::Executor* executor) { callback_executor_ = executor; }
  // The handler is shared: every copy of the options keeps it alive, so a transport made
  // from a config's options may outlive the config.
  TransportErrorHandler* error_handler() const { return error_handler_.get(); }
  void set_error_handler(std::shared_ptr<TransportErrorHandler> handler) {
    error_handler_ = std::move(handler);
  }

  // "<name> zarnex-api-client/0.3-zarnexclient <sysname>/<release>" (no name part when
  // `application_name` is empty; "Unix" when uname fails).
  static std::string ComposeUserAgent(const std::string& application_name);
  // The user agent requests send: `user_agent` when set, else ComposeUserAgent of the
  // program name.
  std::string EffectiveUserAgent() const;

 private:
  std::string user_agent_;
  std::string cacerts_path_;
  bool ssl_verification_disabled_ = false;
  bool transport_flag_ = false;
  std::string body_spill_dir_;
  thread::Executor* executor_ = nullptr;
  thread::Executor* callback_executor_ = nullptr;
  std::shared_ptr<TransportErrorHandler> error_handler_;
};

// The program name behind the default user agent: the last component of the target of
// /proc/<pid>/exe, cut before its last "."; empty when the link cannot be read.
std::string ProgramNameFromExeLink(const std::string& link_path);

// Records what a transport sends and receives; none exists in this system.
class HttpRequestRecorder {
 public:
  virtual ~HttpRequestRecorder() = default;
  virtual void AboutToSend(HttpRequest* request) = 0;
  virtual void ReceivedResponse(HttpRequest* request) = 0;
  virtual void FailedWithTransportError(HttpRequest* request, const util::Status& status) = 0;
};

class HttpTransport {
 public:
  explicit HttpTransport(const HttpTransportOptions& options);
  virtual ~HttpTransport() = default;
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  virtual void Shutdown() { in_shutdown_ = true; }
  virtual std::unique_ptr<HttpRequest> NewHttpRequest(const std::string& method) = 0;
  virtual void ExtendRequest(HttpRequest* /*request*/) {}

  const std::string& id() const { return id_; }
  const HttpTransportOptions& options() const { return options_; }
  HttpTransportOptions* mutable_options() { return &options_; }
  const RequestOptions& default_request_options() const { return default_request_options_; }
  RequestOptions* mutable_default_request_options() { return &default_request_options_; }
  HttpRequestRecorder* recorder() const { return recorder_; }
  void set_recorder(HttpRequestRecorder* recorder) { recorder_ = recorder; }
  bool in_shutdown() const { return in_shutdown_; }

 protected:
  void set_id(const std::string& id) { id_ = id; }

 private:
  std::string id_ = "Unidentified";
  HttpTransportOptions options_;
  RequestOptions default_request_options_;
  HttpRequestRecorder* recorder_ = nullptr;
  bool in_shutdown_ = false;
};

class TransportFactory {
 public:
  explicit TransportFactory(TransportLayerConfig* config) : config_(config) {}
  virtual ~TransportFactory() = default;
  TransportFactory(const TransportFactory&) = delete;
  TransportFactory& operator=(const TransportFactory&) = delete;

  // A new transport built from a copy of `options`, with the factory's recorder.
  std::unique_ptr<HttpTransport> New(const HttpTransportOptions& options);

  const std::string& id() const { return id_; }
  TransportLayerConfig* config() const { return config_; }
  HttpRequestRecorder* recorder() const { return recorder_.get(); }
  void set_recorder(std::unique_ptr<HttpRequestRecorder> recorder) {
    recorder_ = std::move(recorder);
  }

 protected:
  virtual std::unique_ptr<HttpTransport> DoNew(const HttpTransportOptions& options) = 0;
  void set_id(const std::string& id) { id_ = id; }

 private:
  TransportLayerConfig* const config_;
  RequestOptions default_request_options_;
  std::unique_ptr<HttpRequestRecorder> recorder_;
  std::string id_ = "UNKNOWN";
};

class TransportErrorHandler {
 public:
  using Override = std::function<bool(int attempts, HttpRequest* request)>;
  using Decision = std::function<void(bool)>;

  TransportErrorHandler() = default;
  virtual ~TransportErrorHandler() = default;

  virtual bool OnTransportError(int attempts, HttpRequest* request);
  virtual void OnTransportErrorAsync(int attempts, HttpRequest* request, Decision done);
  virtual bool OnRedirect(int redirects, HttpRequest* request);
  virtual void OnRedirectAsync(int redirects, HttpRequest* request, Decision done);
  virtual bool OnHttpError(int attempts, HttpRequest* request);
  virtual void OnHttpErrorAsync(int attempts, HttpRequest* request, Decision done);

  // Consulted first by the HTTP-error and redirect decisions.
  void AddOverride(int http_code, Override handler) { overrides_[http_code] = std::move(handler); }

 protected:
  virtual void OnRefreshDone(HttpRequest* request, Decision done, const util::Status& status);
  virtual bool HandleRedirect(int redirects, HttpRequest* request);

 private:
  std::map<int32_t, Override> overrides_;
};

class TransportLayerConfig {
 public:
  TransportLayerConfig();
  virtual ~TransportLayerConfig() = default;
  TransportLayerConfig(const TransportLayerConfig&) = delete;
  TransportLayerConfig& operator=(const TransportLayerConfig&) = delete;

  void InstallDefaultErrorHandler(std::unique_ptr<TransportErrorHandler> handler);
  void ResetDefaultTransportFactory(std::unique_ptr<TransportFactory> factory);
  std::unique_ptr<HttpTransport> CreateDefaultTransport(util::Status* status);
  std::unique_ptr<HttpTransport> CreateDefaultTransportOrDie();

  const HttpTransportOptions& default_transport_options() const {
    return default_transport_options_;
  }
  HttpTransportOptions* mutable_default_transport_options() {
    return &default_transport_options_;
  }
  TransportErrorHandler* default_error_handler() const { return default_error_handler_.get(); }

 private:
  HttpTransportOptions default_transport_options_;
  std::unique_ptr<TransportFactory> default_transport_factory_;
  std::shared_ptr<TransportErrorHandler> default_error_handler_;
};

// Writes the request line and the headers of `request`, in HeaderMap order, and the
// blank line. A URL, header name or value that could split the head is refused with
// INVALID_ARGUMENT before anything is written; otherwise the writer's status.
util::Status WriteRequestHead(const HttpRequest& request, DataWriter* writer);

// Reads a raw HTTP/1.1 response (status line with a code from 100 to 599, headers, the
// blank line, then the body) from `reader` into `response`. Failures are stored on the
// response's state as UNKNOWN and returned.
util::Status ParseRawResponse(DataReader* reader, HttpResponse* response);

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_TRANSPORT_HTTP_TRANSPORT_H_
