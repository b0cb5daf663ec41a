// HttpRequest: one call of the REST client to the storage service. It holds the method,
// URL, headers, body and options, owns the HttpResponse the answer is written into, and
// runs one exchange synchronously (Execute) or asynchronously (ExecuteAsync), following
// redirects and retrying through the transport's error handler until the exchange is
// done. Its progress lives in the lock-protected HttpRequestState.
//
// HttpRequest is abstract: each transport (http_transport.h) makes requests of its own
// subclass, which moves the bytes in DoExecute. Before anything is sent, the request line
// and every header are checked: header names must be HTTP tokens, and CR, LF or NUL in a
// name, a value or the URL stops the request with INVALID_ARGUMENT.
//
// A request is not locked: between ExecuteAsync and its completion only its state may be
// touched. The completion callback fires once, never under the state's mutex, through
// the transport's callback executor.
//
// The request and its transport are one unit, used in both directions: a request runs on
// its transport's options, recorder and error handler (so http_request.cc includes
// http_transport.h), and the error handler prepares the request's redirects.
#ifndef FILESYNC_CLOUD_TRANSPORT_HTTP_REQUEST_H_
#define FILESYNC_CLOUD_TRANSPORT_HTTP_REQUEST_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "filesync/base/util/status.h"
#include "filesync/cloud/data/async_data_reader.h"
#include "filesync/cloud/data/data_reader.h"
#include "filesync/cloud/data/data_writer.h"

namespace vasko {
namespace cloud {

class AuthCredential;
class BodySpool;
class BodyStaging;
class HttpRequest;
class HttpTransport;

// Standard names.
extern const char kAuthorizationHeader[];
extern const char kContentLengthHeader[];
extern const char kContentTypeHeader[];
extern const char kHostHeader[];
extern const char kLocationHeader[];
extern const char kTransferEncodingHeader[];
extern const char kUserAgentHeader[];
extern const char kContentTypeTextHtml[];
extern const char kContentTypeJson[];
extern const char kContentTypeTextPlain[];
extern const char kContentTypeFormUrlEncoded[];
extern const char kContentTypeMultipartMixed[];
extern const char kContentTypeMultipartRelated[];
extern const char kHttpDelete[];
extern const char kHttpGet[];
extern const char kHttpHead[];
extern const char kHttpPatch[];
extern const char kHttpPost[];
extern const char kHttpPut[];

// `url` with the values of its "oauth_token=" and "key=" parameters replaced by "xxx":
// the form in which URLs are logged.
std::string RedactUrlSecrets(const std::string& url);
// `url` with the values of the given parameters (each "name=") replaced by "xxx".
std::string RedactUrlParameters(const std::string& url,
                                std::initializer_list<const char*> parameters);

// INVALID_ARGUMENT unless `name` is a non-empty HTTP token.
util::Status CheckHeaderName(const std::string& name);
// INVALID_ARGUMENT when `value` holds CR, LF or NUL.
util::Status CheckHeaderValue(const std::string& value);
// INVALID_ARGUMENT when `url` is empty or holds CR, LF or NUL.
util::Status CheckRequestUrl(const std::string& url);

class HttpRequest;
// INVALID_ARGUMENT when the URL or a header of `request` could break its request head.
util::Status CheckRequestHead(const HttpRequest& request);

struct RequestOptions {
  int64_t timeout_ms = 10000;
  int32_t reserved_1 = 1;  // carried with the record; nothing reads it
  int32_t max_redirects = 5;
  bool destroy_when_done = false;
  int32_t reserved_2 = 0;  // carried with the record; nothing reads it
};

// Orders header names: Host, Authorization, Content-Length, Transfer-Encoding,
// Content-Type, Location, User-Agent first, then the rest alphabetically, all without
// regard to case.
struct HeaderNameLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
// Case-insensitive byte order.
struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using HeaderMap = std::map<std::string, std::string, HeaderNameLess>;
using ResponseHeaderMap = std::multimap<std::string, std::string, CaseInsensitiveLess>;

class HttpRequestState {
 public:
  enum StateCode {
    UNSENT = 0,
    QUEUED = 1,
    PENDING = 2,
    COMPLETED = 3,
    TRANSPORT_ERROR = 4,
    TIMED_OUT = 5,
    CANCELLED = 6,
    ABORTED = 7,
    _NUM_STATES_ = 8,
  };
  using Callback = std::function<void(HttpRequest*)>;

  HttpRequestState() = default;
  virtual ~HttpRequestState() = default;
  HttpRequestState(const HttpRequestState&) = delete;
  HttpRequestState& operator=(const HttpRequestState&) = delete;

  StateCode state_code() const;
  util::Status transport_status() const;
  int http_code() const;
  bool done() const;
  bool ok() const;
  util::Status status() const;

  // The first entry into a done state hands a registered callback to the callback
  // executor, outside the mutex, and wakes every waiter.
  void set_state_code(StateCode code);
  void set_transport_status(const util::Status& status);
  void set_http_code(int code);
  void set_notify_callback(HttpRequest* request, Callback callback);
  bool has_notify_callback() const;
  // Takes a registered callback out (empty when none).
  Callback TakeNotifyCallback();
  // Back to UNSENT with no transport status and no HTTP code; requires that no callback
  // is registered.
  void Reset();
  // Blocks until the state is done.
  void WaitUntilDone() const;

  static bool IsDoneCode(StateCode code) { return code >= COMPLETED && code <= ABORTED; }

 private:
  util::Status StatusLocked() const;
  bool OkLocked() const;

  mutable std::mutex mutex_;
  mutable std::condition_variable condition_;
  util::Status transport_status_;
  StateCode state_code_ = UNSENT;
  int http_code_ = 0;
  HttpRequest* request_ = nullptr;
  Callback callback_;
  bool has_notify_callback_ = false;
};

const char* StateCodeName(HttpRequestState::StateCode code);

class HttpResponse {
 public:
  HttpResponse();
  virtual ~HttpResponse();
  HttpResponse(const HttpResponse&) = delete;
  HttpResponse& operator=(const HttpResponse&) = delete;

  // Deletes the body reader, clears the body writer, empties the headers.
  virtual void Clear();

  HttpRequestState* state() const { return state_.get(); }
  DataReader* body_reader() const { return body_reader_.get(); }
  void set_body_reader(std::unique_ptr<DataReader> reader);
  DataWriter* body_writer() const { return body_writer_.get(); }
  void set_body_writer(std::unique_ptr<DataWriter> writer);
  // Takes the body writer out (and drops a reader over its bytes).
  std::unique_ptr<DataWriter> release_body_writer();
  const ResponseHeaderMap& headers() const { return headers_; }
  void AddHeader(const std::string& name, const std::string& value);
  void ClearHeaders() { headers_.clear(); }
  // The first value received under `name` (any case), or null.
  const std::string* LookupHeader(const std::string& name) const;

  // Empties `body` and reads the whole body into it, from offset 0, at most `max_bytes`
  // (RESOURCE_EXHAUSTED beyond); the reader is left at offset 0.
  util::Status BodyToString(std::string* body) const;
  util::Status BodyToString(std::string* body, int64_t max_bytes) const;

  // Exchanges state, body reader, body writer and headers with `other`.
  void SwapContents(HttpResponse* other);

  int http_code() const { return state_->http_code(); }
  // DATA_LOSS from a transport disowns the body bytes it already wrote to the body
  // writer: they were taken for the answer's content before its status code came, and the
  // code was not the one they were taken for. Whoever consumed them drops them.
  util::Status transport_status() const { return state_->transport_status(); }
  util::Status status() const { return state_->status(); }
  bool ok() const { return state_->ok(); }

 private:
  std::unique_ptr<HttpRequestState> state_;
  std::unique_ptr<DataReader> body_reader_;
  std::unique_ptr<DataWriter> body_writer_;
  ResponseHeaderMap headers_;
};

class HttpRequest {
 public:
  using DoneCallback = HttpRequestState::Callback;

  // Body-carrying methods start with an empty body, so they send "Content-Length: 0".
  HttpRequest(const std::string& method, HttpTransport* transport);
  virtual ~HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  // Aborts an exchange still registered (its callback fires with "Cleared request") and
  // returns the request to UNSENT without URL, headers, body or credential.
  virtual void Clear();

  // Performs one exchange synchronously, writing status line, headers and body into
  // `response` and its state.
  virtual void DoExecute(HttpResponse* response) = 0;
  // Performs one exchange and then calls `done`. The default runs DoExecute.
  virtual void DoExecuteAsync(HttpResponse* response, std::function<void()> done);

  // Runs the exchange on the calling thread. An asynchronous body is staged first, in
  // place: a source that does not answer every read at once ends the request, not sent.
  util::Status Execute();
  void ExecuteAsync(DoneCallback callback);
  // Ends an UNSENT request that its owner decided not to send.
  void MarkNotSent(const util::Status& status);
  // Hands ownership to the exchange (or deletes a finished, idle request now).
  void DestroyWhenDone();
  // Moves everything of this request into `other` and deletes this request, which the
  // caller owned.
  void MoveIntoRequestAndDelete(HttpRequest* other);
  // Prepares the next send after a redirect answer; `redirects` followed so far.
  util::Status PrepareRedirect(int redirects);
  // Readies a finished request for another exchange of the same URL: the response body,
  // headers and status are cleared and state is UNSENT; "Authorization" and the
  // conditional headers go (they are added again when sent). Appends to `*stripped`,
  // when given, each removed header name after a space. Fails when the body writer
  // cannot be cleared.
  util::Status ResetForResend(std::string* stripped = nullptr);

  void AddHeader(const std::string& name, const std::string& value);
  void RemoveHeader(const std::string& name);
  void ClearHeaders() { header_map_.clear(); }
  const std::string* FindHeader(const std::string& name) const;
  const HeaderMap& headers() const { return header_map_; }

  void set_content_reader(std::unique_ptr<DataReader> reader);
  DataReader* content_reader() const { return content_reader_.get(); }
  std::unique_ptr<DataReader> release_content_reader() { return std::move(content_reader_); }
  void set_async_content_source(std::unique_ptr<AsyncDataReader> source);
  AsyncDataReader* async_content_source() const { return async_content_source_.get(); }
  std::unique_ptr<AsyncDataReader> release_async_content_source() {
    return std::move(async_content_source_);
  }

  HttpRequestState* mutable_state() const { return response_->state(); }
  HttpRequestState::StateCode state_code() const { return mutable_state()->state_code(); }
  HttpResponse* response() const { return response_.get(); }
  const std::string& url() const { return url_; }
  void set_url(const std::string& url) { url_ = url; }
  const std::string& method() const { return method_; }
  void set_method(const std::string& method) { method_ = method; }
  const RequestOptions& options() const { return options_; }
  RequestOptions* mutable_options() { return &options_; }
  AuthCredential* credential() const { return credential_; }
  void set_credential(AuthCredential* credential) { credential_ = credential; }
  HttpTransport* transport() const { return transport_; }
  bool busy() const { return busy_; }

 protected:
  // Applies the final transition: the state that the transport status and the HTTP code
  // stand for, firing the completion callback on the first entry into a done state.
  // Answers the status of that state.
  util::Status FinalTransition();

 private:
  struct Exchange;
  friend struct Exchange;

  // Authorization, standard headers and content headers of `Prepare`, in two steps so
  // that an asynchronous source can report its length in between.
  bool PrepareHeaders(Exchange* exchange);
  // Rewinds a body that an earlier attempt of `exchange` read (an asynchronous one too);
  // false (with the transport status set) when it cannot be.
  bool RewindContent(Exchange* exchange);
  void AddContentHeaders(int64_t length);
  void FinishNotSent(Exchange* exchange, const util::Status& status);
  void SendStep(Exchange* exchange);
  void HandleResponse(Exchange* exchange);
  void DecideAsync(std::shared_ptr<Exchange> exchange, std::function<void(bool)> done);
  void AfterDecision(Exchange* exchange, bool retry);
  // Reads the asynchronous body whole into a spool the request owns, which becomes its
  // content reader, then queues the exchange; a body that cannot be read fails it.
  void StageBody(std::shared_ptr<Exchange> exchange);
  // The same for a synchronous execution, whose thread may not wait for a reply: the
  // source must answer every read before it returns, else the request ends, not sent,
  // FAILED_PRECONDITION.
  void StageBodyInPlace(Exchange* exchange);
  // The staging's end, on the thread of the source's last reply, under the staging link's
  // lock: only bookkeeping and a hand-over to the executor.
  void AfterStaging(std::shared_ptr<Exchange> exchange, const util::Status& status,
                    std::unique_ptr<BodySpool> spool);
  // Ends the link to a staging (so its end, when it comes, touches nothing here) and drops
  // the staging with its source.
  void DetachStaging();
  void QueueAsync(std::shared_ptr<Exchange> exchange);
  void SendStepAsync(std::shared_ptr<Exchange> exchange);
  void FinishAsync(std::shared_ptr<Exchange> exchange);
  std::string method_;
  RequestOptions options_;
  HttpTransport* const transport_;
  AuthCredential* credential_ = nullptr;
  std::unique_ptr<AsyncDataReader> async_content_source_;
  // The staging of the asynchronous body, and the link through which its end reaches this
  // request only while the request lives.
  struct StagingLink;
  std::shared_ptr<StagingLink> staging_link_;
  std::shared_ptr<BodyStaging> staging_;
  std::unique_ptr<DataReader> content_reader_;
  HeaderMap header_map_;
  std::unique_ptr<HttpResponse> response_;
  std::string url_;
  bool busy_ = false;
};

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_TRANSPORT_HTTP_REQUEST_H_
