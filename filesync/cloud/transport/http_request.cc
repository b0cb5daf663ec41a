/*
 * Carries one HTTP request from its headers to its final state: it is authorized, its body staged
 * if the source is asynchronous, then sent through the transport's DoExecute until it succeeds or
 * the error handler gives up. Execute loops on the calling thread, while ExecuteAsync takes the
 * same steps through executor tasks that share an Exchange. HttpRequestState keeps the outcome
 * under a lock, and its first move into a done state wakes waiters and fires the callback once.
 * That callback may delete the request, so the transition comes last. A used request needs
 * ResetForResend or Clear before it is sent again.
 */
#include "filesync/cloud/transport/http_request.h"

#include <strings.h>

#include <array>
#include <mutex>
#include <utility>

#include "base/logging.h"
#include "base/util/functional/to_callback.h"
#include "filesync/base/util/http_status.h"
#include "filesync/base/util/parsed_url.h"
#include "filesync/cloud/auth/auth_credential.h"
#include "filesync/cloud/data/staged_body.h"
#include "filesync/cloud/transport/http_transport.h"

namespace vasko {
namespace cloud {

const char kAuthorizationHeader[] = "Authorization";
const char kContentLengthHeader[] = "Content-Length";
const char kContentTypeHeader[] = "Content-Type";
const char kHostHeader[] = "Host";
const char kLocationHeader[] = "Location";
const char kTransferEncodingHeader[] = "Transfer-Encoding";
const char kUserAgentHeader[] = "User-Agent";
const char kContentTypeTextHtml[] = "text/html";
const char kContentTypeJson[] = "application/json";
const char kContentTypeTextPlain[] = "text/plain";
const char kContentTypeFormUrlEncoded[] = "application/x-www-form-urlencoded";
const char kContentTypeMultipartMixed[] = "multipart/mixed";
const char kContentTypeMultipartRelated[] = "multipart/related";
const char kHttpDelete[] = "DELETE";
const char kHttpGet[] = "GET";
const char kHttpHead[] = "HEAD";
const char kHttpPatch[] = "PATCH";
const char kHttpPost[] = "POST";
const char kHttpPut[] = "PUT";

namespace {

// The rank of a standard header, 0 for every other name.
int HeaderRank(const std::string& name) {
  // The order here is the order in which HeaderNameLess sorts: Host ranks 1, Authorization 2,
  // User-Agent 7. The index is raised by one so that 0 stays free for all other names.
  static const std::array<const char*, 7> kRanked = {
      kHostHeader,           kAuthorizationHeader, kContentLengthHeader, kTransferEncodingHeader,
      kContentTypeHeader,    kLocationHeader,      kUserAgentHeader};
  for (size_t i = 0; i < kRanked.size(); ++i) {
    if (strcasecmp(name.c_str(), kRanked[i]) == 0) return static_cast<int>(i) + 1;
  }
  return 0;
}

bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds upper case onto lower case: 'A' (0x41) becomes 'a' (0x61). The
  // neighbours stay outside the range, as '@' becomes '`' and '[' becomes '{'.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

// The status an HTTP code stands for (304, not modified, is a success).
util::Status HttpCodeStatus(int http_code) { return util::StatusFromHttpCode(http_code, ""); }

bool HasLineBreakOrNul(const std::string& text) {
  // The explicit length 3 keeps the NUL in the set; built from the bare literal, the string would
  // end before it.
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

}  // namespace

std::string RedactUrlSecrets(const std::string& url) {
  return RedactUrlParameters(url, {"oauth_token=", "key="});
}

// Replaces the value of each named parameter with "xxx". The names carry their '=', so
// "/f?key=abc&x=1" with "key=" gives "/f?key=xxx&x=1". The match is case-sensitive.
std::string RedactUrlParameters(const std::string& url,
                                std::initializer_list<const char*> parameters) {
  std::string out = url;
  for (const char* key : parameters) {
    const std::string name(key);
    size_t position = 0;
    while ((position = out.find(name, position)) != std::string::npos) {
      // The name must begin a parameter: in "?monkey=1" the text "key=" follows an 'n', so that
      // value is left alone.
      const bool at_start = position == 0 || out[position - 1] == '?' ||
                            out[position - 1] == '&' || out[position - 1] == ';';
      const size_t value = position + name.size();
      if (!at_start) {
        position = value;
        continue;
      }
      // A value runs to the next separator or fragment, or to the end of the URL. It may be empty:
      // "key=&a=1" becomes "key=xxx&a=1".
      size_t end = out.find_first_of("&#;", value);
      if (end == std::string::npos) end = out.size();
      out.replace(value, end - value, "xxx");
      // The search goes on behind the three characters just written, so the loop moves forward
      // with every match.
      position = value + 3;
    }
  }
  return out;
}

// Accepts only a non-empty name made of the token characters above, which rules out spaces, colons
// and line breaks.
util::Status CheckHeaderName(const std::string& name) {
  if (name.empty()) return util::InvalidArgumentError("Empty header name");
  for (unsigned char c : name) {
    if (!IsTokenChar(c)) return util::InvalidArgumentError("Invalid header name");
  }
  return util::Status();
}

// A CR or LF would end the header line early and turn the rest of the value into a line of its
// own. An empty value passes.
util::Status CheckHeaderValue(const std::string& value) {
  if (HasLineBreakOrNul(value)) {
    return util::InvalidArgumentError("Header value holds CR, LF or NUL");
  }
  return util::Status();
}

util::Status CheckRequestUrl(const std::string& url) {
  if (url.empty()) return util::InvalidArgumentError("Empty request URL");
  if (HasLineBreakOrNul(url)) return util::InvalidArgumentError("URL holds CR, LF or NUL");
  return util::Status();
}

// Orders ranked headers first, by rank, then the others by name without regard to case.
// Content-Type (rank 5) thus comes before Accept (rank 0). Names that differ only in case compare
// as equal, so a map ordered by this holds one entry for "Host" and "host".
bool HeaderNameLess::operator()(const std::string& a, const std::string& b) const {
  const int rank_a = HeaderRank(a);
  const int rank_b = HeaderRank(b);
  if (rank_a != 0 && rank_b != 0) return rank_a < rank_b;
  if (rank_a != 0 || rank_b != 0) return rank_a != 0;
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

// ---------------------------------------------------------------------------------------
// HttpRequestState

const char* StateCodeName(HttpRequestState::StateCode code) {
  // Indexed by the enum's value, so names and states must stay in the same order and number.
  static const char* const kNames[] = {"UNSENT",          "QUEUED",    "PENDING",
                                       "COMPLETED",       "TRANSPORT_ERROR",
                                       "TIMED_OUT",       "CANCELLED", "ABORTED"};
  if (code < 0 || code >= HttpRequestState::_NUM_STATES_) return "INVALID";
  return kNames[code];
}

// Each getter takes the lock for itself. Two calls in a row may therefore see different moments
// when another thread is changing the state.
HttpRequestState::StateCode HttpRequestState::state_code() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_code_;
}

util::Status HttpRequestState::transport_status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return transport_status_;
}

int HttpRequestState::http_code() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return http_code_;
}

bool HttpRequestState::done() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return IsDoneCode(state_code_);
}

// The caller must hold `mutex_`; the lock is not recursive, so calling ok() from code that holds
// it would deadlock.
bool HttpRequestState::OkLocked() const {
  switch (state_code_) {
    case UNSENT:
    case QUEUED:
      return true;
    case PENDING:
      // The case that Execute and DecideAsync depend on, since they ask while the request is still
      // PENDING. Code 0 or 100 with an OK transport status counts as ok, 404 does not, and 304
      // does although it is above 299.
      return transport_status_.ok() && (http_code_ < 300 || http_code_ == 304);
    case COMPLETED:
      return http_code_ == 304 || (http_code_ >= 200 && http_code_ <= 299);
    default:
      return false;
  }
}

bool HttpRequestState::ok() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return OkLocked();
}

// Like OkLocked, needs `mutex_` held. Only TRANSPORT_ERROR hands back the stored status as it is
// in a done state; the timeout, cancel and abort states give a fixed message instead.
util::Status HttpRequestState::StatusLocked() const {
  switch (state_code_) {
    case UNSENT:
    case QUEUED:
      return util::Status();
    case PENDING:
      // Below 200 there is no final HTTP answer yet, so the transport's status is the only one to
      // report.
      if (http_code_ < 200) return transport_status_;
      return HttpCodeStatus(http_code_);
    case COMPLETED:
      return HttpCodeStatus(http_code_);
    case TRANSPORT_ERROR:
      return transport_status_;
    case TIMED_OUT:
      return util::DeadlineExceededError("Request timed out");
    case CANCELLED:
      return util::CancelledError("Cancelled Request");
    case ABORTED:
      return util::AbortedError("Aborted Request");
    default:
      return util::InternalError("INTERNAL ERROR");
  }
}

util::Status HttpRequestState::status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return StatusLocked();
}

// Changes the state and, on the first step from a not-done to a done state, wakes waiters and
// fires the callback. PENDING to COMPLETED signals; COMPLETED to ABORTED does not. Going back to
// UNSENT makes the next done state signal again.
void HttpRequestState::set_state_code(StateCode code) {
  CHECK(0 <= code);
  CHECK(HttpRequestState::_NUM_STATES_ > code);
  VLOG(9) << "set_state_code=" << code << " on " << StateCodeName(code);
  Callback callback;
  HttpRequest* request = nullptr;
  thread::Executor* callback_executor = nullptr;
  bool signal = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool first_done = IsDoneCode(code) && !IsDoneCode(state_code_);
    state_code_ = code;
    if (first_done) {
      signal = true;
      if (has_notify_callback_) {
        // The callback is taken out under the lock, so no second thread can fire it, but it runs
        // only after the lock is released: it may query this state or delete the request that owns
        // it.
        callback = std::move(callback_);
        callback_ = nullptr;
        request = request_;
        request_ = nullptr;
        has_notify_callback_ = false;
        if (request != nullptr) {
          callback_executor = request->transport()->options().callback_executor();
        }
      }
    }
  }
  if (!signal) return;
  VLOG(9) << "Signal " << StateCodeName(code);
  condition_.notify_all();
  if (!callback) return;
  if (callback_executor == nullptr) {
    // Without a callback executor the completion runs right here, inside the caller's transition.
    // The request may be gone when it returns, so no member is touched afterwards.
    callback(request);
    return;
  }
  auto run = [callback = std::move(callback), request]() { callback(request); };
  Closure* closure = ToCallback(run);
  if (!callback_executor->TrySchedule(closure)) {
    // A full callback executor must not lose the completion: wait for room instead.
    LOG(WARNING) << "Signal: callback_executor filled up";
    callback_executor->Schedule(closure);
  }
}

void HttpRequestState::set_transport_status(const util::Status& status) {
  std::lock_guard<std::mutex> lock(mutex_);
  VLOG(9) << "set_tranport_status=" << status.error_code() << " on "
          << StateCodeName(state_code_);
  transport_status_ = status;
}

void HttpRequestState::set_http_code(int code) {
  std::lock_guard<std::mutex> lock(mutex_);
  http_code_ = code;
}

// Must be set before the request is done: the callback fires only on the transition, so one
// registered later is not called for that result. An empty callback counts as none.
void HttpRequestState::set_notify_callback(HttpRequest* request, Callback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  request_ = request;
  callback_ = std::move(callback);
  has_notify_callback_ = static_cast<bool>(callback_);
}

bool HttpRequestState::has_notify_callback() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return has_notify_callback_;
}

// Takes the callback away without running it, so that it can be registered for another request.
HttpRequestState::Callback HttpRequestState::TakeNotifyCallback() {
  std::lock_guard<std::mutex> lock(mutex_);
  Callback callback = std::move(callback_);
  // A moved-from std::function has an unspecified value, so it is emptied explicitly; Reset checks
  // that it is empty.
  callback_ = nullptr;
  request_ = nullptr;
  has_notify_callback_ = false;
  return callback;
}

// Returns to UNSENT without signalling anyone. A callback still registered would be lost silently,
// hence the checks; Clear lets it fire first.
void HttpRequestState::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  CHECK(!request_);
  CHECK(!callback_);
  transport_status_ = util::Status();
  state_code_ = UNSENT;
  http_code_ = 0;
}

// Returns at once if the request is already done. Waiters are woken before the callback is
// started, so a return from here does not mean that the callback has run.
void HttpRequestState::WaitUntilDone() const {
  std::unique_lock<std::mutex> lock(mutex_);
  condition_.wait(lock, [this] { return IsDoneCode(state_code_); });
}

// ---------------------------------------------------------------------------------------
// HttpResponse

HttpResponse::HttpResponse()
    : state_(std::make_unique<HttpRequestState>()), body_writer_(MakeStringWriter()) {}

HttpResponse::~HttpResponse() = default;

// The reader goes first, because it may read the bytes that the writer is about to drop.
void HttpResponse::Clear() {
  body_reader_.reset();
  if (body_writer_) body_writer_->Clear();
  headers_.clear();
}

void HttpResponse::set_body_reader(std::unique_ptr<DataReader> reader) {
  body_reader_ = std::move(reader);
}

void HttpResponse::set_body_writer(std::unique_ptr<DataWriter> writer) {
  // A reader over the old writer's bytes must not outlive them.
  body_reader_.reset();
  body_writer_ = std::move(writer);
}

// Leaves the response without a writer. HandleResponse accepts that and then keeps whatever reader
// is set.
std::unique_ptr<DataWriter> HttpResponse::release_body_writer() {
  body_reader_.reset();
  return std::move(body_writer_);
}

void HttpResponse::AddHeader(const std::string& name, const std::string& value) {
  headers_.emplace(name, value);
}

// Null means that the header is absent, as opposed to present and empty. The pointer leads into
// `headers_` and dies when the headers are cleared.
const std::string* HttpResponse::LookupHeader(const std::string& name) const {
  auto it = headers_.find(name);
  return it == headers_.end() ? nullptr : &it->second;
}

util::Status HttpResponse::BodyToString(std::string* body) const {
  return BodyToString(body, kDefaultMaxBodyBytes);
}

// Rewinds the reader before and after reading, so the body can be fetched repeatedly with the same
// result. A response without a reader gives an empty string and OK. `max_bytes` bounds how much is
// read into memory.
util::Status HttpResponse::BodyToString(std::string* body, int64_t max_bytes) const {
  body->clear();
  if (!body_reader_) return util::Status();
  if (body_reader_->offset() != 0 && body_reader_->Seek(0) != 0) {
    LOG(WARNING) << "Could not reset HTTP response reader";
    return body_reader_->status();
  }
  util::Status status = body_reader_->ReadRestToStringLimited(max_bytes, body);
  body_reader_->Seek(0);
  if (!status.ok()) return status;
  return body_reader_->status();
}

// The state is exchanged with the rest, so a registered callback and the request it names move
// along too; MoveIntoRequestAndDelete shows how such a callback is bound to its new owner.
void HttpResponse::SwapContents(HttpResponse* other) {
  std::swap(state_, other->state_);
  std::swap(body_reader_, other->body_reader_);
  std::swap(body_writer_, other->body_writer_);
  std::swap(headers_, other->headers_);
}

// ---------------------------------------------------------------------------------------
// HttpRequest

struct HttpRequest::Exchange {
  explicit Exchange(HttpRequest* r) : request(r), recorder(r->transport()->recorder()) {}
  HttpRequest* request;
  HttpRequestRecorder* recorder;
  // Redirects and retries are counted apart, as each kind has its own handler call that is told
  // its own count.
  int redirects = 0;
  int retries = 0;
  // Turned off when the request cannot be sent or is not to be retried. SendStepAsync reads it
  // too, to end a request whose body could not be staged.
  bool keep_going = true;
  bool sent = false;  // an attempt went out: the next one rewinds the body
};

HttpRequest::HttpRequest(const std::string& method, HttpTransport* transport)
    : method_(method), transport_(transport), response_(std::make_unique<HttpResponse>()) {
  CHECK(transport != nullptr);
  // A copy of the transport's defaults: changing this request's options does not affect other
  // requests.
  options_ = transport->default_request_options();
  // A POST, PUT or PATCH without a body gets an empty one, so that AddContentHeaders sees length 0
  // and sends "Content-Length: 0" rather than no length at all.
  if (method != kHttpGet && method != kHttpDelete && method != kHttpHead) {
    content_reader_ = MakeMemoryReader("", 0);
  }
}

// What a staging's end reaches its request through. The request's destructor clears it
// under the lock, so an end that comes later finds no request, and one under way on
// another thread finishes its hand-over first. The lock is recursive: the hand-over may
// end the request, which may then destroy itself on the same thread.
struct HttpRequest::StagingLink {
  explicit StagingLink(HttpRequest* owner) : request(owner) {}
  std::recursive_mutex mutex;
  HttpRequest* request;  // under `mutex`; null once the request is gone
};

HttpRequest::~HttpRequest() { DetachStaging(); }

// Cuts the link first, waiting under its lock for a hand-over that is running on another thread,
// and only then drops the staging. Harmless when no staging was started.
void HttpRequest::DetachStaging() {
  if (staging_link_ != nullptr) {
    std::lock_guard<std::recursive_mutex> lock(staging_link_->mutex);
    staging_link_->request = nullptr;
  }
  staging_link_.reset();
  staging_.reset();
}

// The fallback for a transport without an asynchronous send: it blocks this thread and then calls
// `done` on it. `done` may end and delete the request, so it has to be the last thing here.
void HttpRequest::DoExecuteAsync(HttpResponse* response, std::function<void()> done) {
  DoExecute(response);
  done();
}

// Replaces a value already set under the same name, which PrepareRedirect needs when it changes
// the Host.
void HttpRequest::AddHeader(const std::string& name, const std::string& value) {
  header_map_[name] = value;
}

void HttpRequest::RemoveHeader(const std::string& name) { header_map_.erase(name); }

const std::string* HttpRequest::FindHeader(const std::string& name) const {
  auto it = header_map_.find(name);
  return it == header_map_.end() ? nullptr : &it->second;
}

void HttpRequest::set_content_reader(std::unique_ptr<DataReader> reader) {
  content_reader_ = std::move(reader);
}

void HttpRequest::set_async_content_source(std::unique_ptr<AsyncDataReader> source) {
  async_content_source_ = std::move(source);
}

// Turns the transport status and the HTTP code into the final state. A transport failure wins over
// a code: DEADLINE_EXCEEDED with 200 ends as TIMED_OUT. Code 404 with an OK transport ends as
// COMPLETED, with an error as the returned status.
util::Status HttpRequest::FinalTransition() {
  HttpRequestState* state = mutable_state();
  const util::Status transport_status = state->transport_status();
  const int http_code = state->http_code();
  HttpRequestState::StateCode code = state->state_code();
  if (!transport_status.ok()) {
    switch (transport_status.error_code()) {
      case util::error::CANCELLED:
        code = HttpRequestState::CANCELLED;
        break;
      case util::error::DEADLINE_EXCEEDED:
        code = HttpRequestState::TIMED_OUT;
        break;
      case util::error::ABORTED:
        code = HttpRequestState::ABORTED;
        break;
      default:
        code = HttpRequestState::TRANSPORT_ERROR;
    }
  } else if (http_code == 0) {
    // No failure and no code means there is no outcome: the state stays as it is and no callback
    // fires.
    return util::Status();
  } else if (http_code >= 100 && http_code <= 199) {
    // An interim 1xx answer is not the end, so the request stays PENDING and its callback is kept.
    code = HttpRequestState::PENDING;
  } else {
    code = HttpRequestState::COMPLETED;
  }
  // The result is computed for the new state before the transition can fire the
  // callback, which may delete the request.
  util::Status result;
  switch (code) {
    case HttpRequestState::PENDING:
      result = http_code < 200 ? transport_status : HttpCodeStatus(http_code);
      break;
    case HttpRequestState::COMPLETED:
      result = HttpCodeStatus(http_code);
      break;
    case HttpRequestState::TRANSPORT_ERROR:
      result = transport_status;
      break;
    case HttpRequestState::TIMED_OUT:
      result = util::DeadlineExceededError("Request timed out");
      break;
    case HttpRequestState::CANCELLED:
      result = util::CancelledError("Cancelled Request");
      break;
    case HttpRequestState::ABORTED:
      result = util::AbortedError("Aborted Request");
      break;
    default:
      result = util::InternalError("INTERNAL ERROR");
  }
  // May delete this request through the callback, so only the local result is used after it.
  state->set_state_code(code);
  return result;
}

// A negative length means unknown: -1 gives "Transfer-Encoding: chunked", 512 gives
// "Content-Length: 512". A header of the same name that is already there is left as it is.
void HttpRequest::AddContentHeaders(int64_t length) {
  if (length < 0) {
    if (FindHeader(kTransferEncodingHeader) == nullptr) {
      AddHeader(kTransferEncodingHeader, "chunked");
    }
  } else if (FindHeader(kContentLengthHeader) == nullptr) {
    AddHeader(kContentLengthHeader, std::to_string(length));
  }
}

// Authorizes the request and fills in the standard headers that the caller did not set. On false
// the failure is already recorded, and the caller has only to finish the request without sending
// it.
bool HttpRequest::PrepareHeaders(Exchange* exchange) {
  if (credential_ != nullptr) {
    util::Status status = credential_->AuthorizeRequest(this);
    if (!status.ok()) {
      LOG(ERROR) << "Failed authorizing request for url=" << RedactUrlSecrets(url_) << ": "
                 << status.ToString();
      // Never sent without the authorization it was meant to carry.
      FinishNotSent(exchange, status);
      return false;
    }
  }
  // While this is set, DestroyWhenDone only notes the wish to delete; the request has to survive
  // until its exchange ends.
  busy_ = true;
  VLOG(1) << "Adding standard headers";
  if (FindHeader(kUserAgentHeader) == nullptr) {
    AddHeader(kUserAgentHeader, transport_->options().EffectiveUserAgent());
  }
  if (FindHeader(kHostHeader) == nullptr) {
    AddHeader(kHostHeader, util::ParsedUrl(url_).authority());
  }
  return true;
}

// Records why nothing was sent but does not move to a done state. That is left to the caller's
// FinalTransition, so the callback still fires exactly once.
void HttpRequest::FinishNotSent(Exchange* exchange, const util::Status& status) {
  exchange->keep_going = false;
  busy_ = false;
  mutable_state()->set_transport_status(status);
}

// Run before every attempt, not just the first, because a redirect or an error handler may have
// changed the URL or the headers in between.
util::Status CheckRequestHead(const HttpRequest& request) {
  util::Status status = CheckRequestUrl(request.url());
  if (!status.ok()) return status;
  for (const auto& header : request.headers()) {
    status = CheckHeaderName(header.first);
    if (!status.ok()) return status;
    status = CheckHeaderValue(header.second);
    if (!status.ok()) return status;
  }
  return status;
}

// Makes sure that an attempt sends the body from its first byte. False means that the failure is
// recorded and the attempt must not go out.
bool HttpRequest::RewindContent(Exchange* exchange) {
  const bool resend = exchange->sent;
  exchange->sent = true;
  // A resend reads an asynchronous body again from its first byte, or fails rather than
  // send only the rest of it.
  if (resend && async_content_source_ != nullptr && !async_content_source_->Rewind()) {
    mutable_state()->set_transport_status(
        util::UnknownError("Could not rewind the asynchronous request body"));
    return false;
  }
  // Applies to the first attempt as well: a reader that was already partly read is put back to its
  // start.
  if (!content_reader_ || content_reader_->offset() == 0) return true;
  if (content_reader_->Seek(0) == 0) return true;
  util::Status status = content_reader_->status();
  // A reader can refuse to seek and still report OK. Without an error put in its place, the failed
  // attempt would look like a success.
  if (status.ok()) status = util::UnknownError("Could not rewind the request body");
  mutable_state()->set_transport_status(status);
  return false;
}

void HttpRequest::SendStep(Exchange* exchange) {
  // Every attempt runs as PENDING, the state in which ok() judges a code that is not final yet. A
  // redirect has set the state back to UNSENT, so it is set anew each time.
  mutable_state()->set_state_code(HttpRequestState::PENDING);
  util::Status head = CheckRequestHead(*this);
  if (!head.ok()) {
    // An invalid URL or header thus ends as TRANSPORT_ERROR through FinalTransition, and the error
    // handler is not asked about it.
    mutable_state()->set_transport_status(head);
    exchange->keep_going = false;
    return;
  }
  if (!RewindContent(exchange)) {
    exchange->keep_going = false;
    return;
  }
  if (exchange->recorder) exchange->recorder->AboutToSend(this);
  VLOG(1) << "DoExecute using transport:" << transport_->id();
  DoExecute(response_.get());
}

// Turns what the transport wrote into a readable body before the recorder or an error handler
// looks at the response.
void HttpRequest::HandleResponse(Exchange* exchange) {
  HttpResponse* response = response_.get();
  DataWriter* writer = response->body_writer();
  if (writer != nullptr) {
    if (!writer->ok()) {
      // A writer that failed gives a reader which reports that failure, so a body cut short is not
      // read as a complete one.
      response->set_body_reader(MakeFailedReader(writer->status()));
    } else {
      response->set_body_reader(writer->ToReader());
    }
  }
  HttpRequestState* state = mutable_state();
  if (exchange->recorder) {
    // Code 0 means that no HTTP answer arrived, so the recorder is told of a transport error
    // instead.
    if (state->http_code() != 0) {
      exchange->recorder->ReceivedResponse(this);
    } else {
      exchange->recorder->FailedWithTransportError(this, state->transport_status());
    }
  }
}

void HttpRequest::AfterDecision(Exchange* exchange, bool retry) {
  exchange->keep_going = retry;
  if (retry) {
    VLOG(1) << "Attempting to retry after http_code=" << mutable_state()->http_code();
    // The writer is reused by the next attempt; without this the new body would follow the old
    // one.
    response_->Clear();
  }
  VLOG(9) << "Finished " << StateCodeName(state_code());
}

// Sends the request and blocks until it has an outcome, deciding on retries in the loop. The CHECK
// makes sure that a used request was reset first.
util::Status HttpRequest::Execute() {
  const HttpRequestState::StateCode code = state_code();
  CHECK(code == HttpRequestState::UNSENT || code == HttpRequestState::QUEUED)
      << "HttpRequestState::UNSENT == state->state_code() Must call Clear() before reusing";
  Exchange exchange(this);
  if (PrepareHeaders(&exchange)) {
    // The body must be staged before the next line, which needs the reader's length for the
    // headers. If staging fails, `keep_going` is off and the loop below is not entered.
    if (async_content_source_ != nullptr) StageBodyInPlace(&exchange);
    if (content_reader_) AddContentHeaders(content_reader_->total_length());
    while (exchange.keep_going) {
      SendStep(&exchange);
      if (!exchange.keep_going) break;
      HandleResponse(&exchange);
      HttpRequestState* state = mutable_state();
      if (state->ok()) {
        exchange.keep_going = false;
        break;
      }
      TransportErrorHandler* handler = transport_->options().error_handler();
      if (handler == nullptr) {
        exchange.keep_going = false;
        break;
      }
      const int http_code = state->http_code();
      bool retry;
      // Codes 300 to 307 go to the redirect handler, except 304, which has already counted as ok
      // above. 308 lies outside the range and is handled as an HTTP error.
      if (http_code >= 300 && http_code <= 307 && http_code != 304) {
        retry = handler->OnRedirect(exchange.redirects, this);
        if (retry) {
          VLOG(9) << "Redirecting to " << RedactUrlSecrets(url_);
          ++exchange.redirects;
        }
      } else if (!state->transport_status().ok()) {
        retry = handler->OnTransportError(exchange.retries, this);
        if (retry) ++exchange.retries;
      } else {
        retry = handler->OnHttpError(exchange.retries, this);
        ++exchange.retries;
      }
      AfterDecision(&exchange, retry);
    }
  }
  // Cleared before the transition, so that a callback calling DestroyWhenDone finds the request
  // done and idle and can delete it at once.
  busy_ = false;
  // Read before FinalTransition, because the callback may delete the request, after which its
  // options could not be read. If the callback did so, this copy is false and the request is not
  // deleted twice.
  const bool destroy = options_.destroy_when_done;
  util::Status result = FinalTransition();
  if (destroy) delete this;
  return result;
}

// Starts the exchange and returns; the outcome arrives through the callback or WaitUntilDone. If
// the start fails, the request may already be finished, and even deleted, when this returns.
void HttpRequest::ExecuteAsync(DoneCallback callback) {
  CHECK(state_code() == HttpRequestState::UNSENT) << "Must Clear request to reuse it.";
  // Without a callback argument, one registered earlier stays in force, such as one carried over
  // by MoveIntoRequestAndDelete.
  if (callback) {
    CHECK(!mutable_state()->has_notify_callback());
    mutable_state()->set_notify_callback(this, std::move(callback));
  }
  // Shared by the callbacks of the exchange, which keep it alive from step to step after this call
  // has returned.
  auto exchange = std::make_shared<Exchange>(this);
  if (!PrepareHeaders(exchange.get())) {
    FinishAsync(exchange);
    return;
  }
  if (!async_content_source_) {
    if (content_reader_) AddContentHeaders(content_reader_->total_length());
    QueueAsync(exchange);
    return;
  }
  // The length may come on another thread and after the request was destroyed: like the
  // staging's end, it reaches the request only through the link.
  staging_link_ = std::make_shared<StagingLink>(this);
  async_content_source_->TotalLengthIfKnown([link = staging_link_, exchange](int64_t length) {
    std::lock_guard<std::recursive_mutex> lock(link->mutex);
    if (link->request == nullptr) return;
    link->request->AddContentHeaders(length);
    // Runs while the link is locked, so the request cannot be destroyed by another thread between
    // setting the headers and starting the staging.
    link->request->StageBody(exchange);
  });
}

// For the blocking Execute: the source has to deliver its whole body during the StageAsyncBody
// call. There is no waiting, so one that answers later ends the request with FailedPrecondition.
void HttpRequest::StageBodyInPlace(Exchange* exchange) {
  // The staging's end is kept apart from the request: a source that answers after this
  // call gave up finds it, not the request's stack.
  struct Staged {
    std::mutex mutex;
    bool ended = false;
    util::Status status;
    std::unique_ptr<BodySpool> spool;
  };
  auto staged = std::make_shared<Staged>();
  std::shared_ptr<BodyStaging> staging;
  StageAsyncBody(std::move(async_content_source_), transport_->options().body_spill_dir(),
                 kStagedBodyMemoryBytes,
                 [staged](util::Status status, std::unique_ptr<BodySpool> spool) {
                   std::lock_guard<std::mutex> lock(staged->mutex);
                   staged->ended = true;
                   staged->status = status;
                   staged->spool = std::move(spool);
                 },
                 &staging);
  util::Status status;
  std::unique_ptr<BodySpool> spool;
  {
    std::lock_guard<std::mutex> lock(staged->mutex);
    status = staged->ended ? staged->status
                           : util::FailedPreconditionError(
                                 "The asynchronous request body did not answer in place");
    // Taken under the same lock as the flag, so the spool and the status belong to the same end of
    // the staging.
    spool = std::move(staged->spool);
  }
  // Abandoned with its source when it did not end here: a later reply does nothing.
  staging.reset();
  if (!status.ok()) {
    LOG(ERROR) << "Could not stage the request body: " << status.ToString();
    FinishNotSent(exchange, status);
    return;
  }
  // From here on the staged body is an ordinary reader that can be rewound for a retry.
  content_reader_ = MakeSpoolReader(std::move(spool));
}

void HttpRequest::StageBody(std::shared_ptr<Exchange> exchange) {
  // The body is read whole here, on the engine's side, before the exchange starts: the
  // transport then reads it without a call back into the engine (see staged_body.h).
  // The request may be destroyed while its body is staged, and the staging ends on the
  // thread of the source's last reply: the end reaches the request only through the link
  // that ExecuteAsync made.
  StageAsyncBody(
      std::move(async_content_source_), transport_->options().body_spill_dir(),
      kStagedBodyMemoryBytes,
      [link = staging_link_, exchange](util::Status status, std::unique_ptr<BodySpool> spool) {
        std::lock_guard<std::recursive_mutex> lock(link->mutex);
        if (link->request != nullptr) {
          link->request->AfterStaging(exchange, status, std::move(spool));
        }
      },
      &staging_);
}

// Reached with the link locked. Success and failure both go on to QueueAsync, so the exchange
// continues from the executor in either case.
void HttpRequest::AfterStaging(std::shared_ptr<Exchange> exchange, const util::Status& status,
                               std::unique_ptr<BodySpool> spool) {
  if (!status.ok()) {
    LOG(ERROR) << "Could not stage the request body: " << status.ToString();
    mutable_state()->set_transport_status(status);
    // Ended from the executor, like a send: the completion does not run here, on the
    // source's thread, while the link is held.
    exchange->keep_going = false;
  } else {
    content_reader_ = MakeSpoolReader(std::move(spool));
  }
  QueueAsync(exchange);
}

// Hands one attempt to the executor. With no executor, or a full queue, the request ends here on
// the calling thread, without the error handler being asked for a retry.
void HttpRequest::QueueAsync(std::shared_ptr<Exchange> exchange) {
  thread::Executor* executor = transport_->options().executor();
  util::Status failure;
  if (executor == nullptr) {
    failure = util::InternalError("No default executor configured");
  } else {
    // Set before scheduling: the task may start on another thread at once and move to PENDING,
    // which a later change to QUEUED would undo.
    mutable_state()->set_state_code(HttpRequestState::QUEUED);
    // The task holds a plain pointer to the request, so the request must live until its exchange
    // ends; DestroyWhenDone respects that through `busy_`.
    Closure* closure = ToCallback([this, exchange]() { SendStepAsync(exchange); });
    if (!executor->TrySchedule(closure)) {
      // A refused closure was not taken over and has to be freed here. set_state_code does not
      // free its own, because it passes it on to Schedule.
      delete closure;
      failure = util::InternalError("Executor queue is full");
    }
  }
  if (!failure.ok()) {
    mutable_state()->set_transport_status(failure);
    exchange->keep_going = false;
    FinishAsync(exchange);
  }
}

// The executor's side of one attempt, the counterpart of SendStep. Each path ends in FinishAsync
// or in another QueueAsync, and the request may be gone after either.
void HttpRequest::SendStepAsync(std::shared_ptr<Exchange> exchange) {
  if (!exchange->keep_going) {  // ended before it was sent (its body could not be staged)
    FinishAsync(exchange);
    return;
  }
  mutable_state()->set_state_code(HttpRequestState::PENDING);
  util::Status head = CheckRequestHead(*this);
  // The `||` below keeps this status: after a bad head the body is not rewound, so a rewind error
  // cannot replace it.
  if (!head.ok()) mutable_state()->set_transport_status(head);
  if (!head.ok() || !RewindContent(exchange.get())) {
    exchange->keep_going = false;
    FinishAsync(exchange);
    return;
  }
  if (exchange->recorder) exchange->recorder->AboutToSend(this);
  VLOG(1) << "DoExecuteAsync using transport:" << transport_->id();
  DoExecuteAsync(response_.get(), [this, exchange]() {
    HandleResponse(exchange.get());
    DecideAsync(exchange, [this, exchange](bool retry) {
      AfterDecision(exchange.get(), retry);
      if (retry) {
        // A retry goes through the queue again instead of calling SendStepAsync directly, so
        // repeated attempts do not nest on one stack.
        QueueAsync(exchange);
      } else {
        FinishAsync(exchange);
      }
    });
  });
}

// Chooses the handler by the same rules as Execute, but passes the answer to `done`, which may
// come later and on another thread. `done` has to be called once per attempt.
void HttpRequest::DecideAsync(std::shared_ptr<Exchange> exchange,
                              std::function<void(bool)> done) {
  HttpRequestState* state = mutable_state();
  if (state->ok()) {
    done(false);
    return;
  }
  TransportErrorHandler* handler = transport_->options().error_handler();
  if (handler == nullptr) {
    done(false);
    return;
  }
  const int http_code = state->http_code();
  if (http_code >= 300 && http_code <= 307 && http_code != 304) {
    handler->OnRedirectAsync(exchange->redirects, this, [this, exchange, done](bool retry) {
      if (retry) {
        VLOG(9) << "Redirecting to " << RedactUrlSecrets(url_);
        ++exchange->redirects;
      }
      done(retry);
    });
  } else if (!state->transport_status().ok()) {
    handler->OnTransportErrorAsync(exchange->retries, this, [exchange, done](bool retry) {
      if (retry) ++exchange->retries;
      done(retry);
    });
  } else {
    // Counted before the call, since `done` may already start the next attempt inside it. The
    // handler is given the old value: 0 for the first failure, 1 for the second.
    const int attempts = exchange->retries++;
    handler->OnHttpErrorAsync(attempts, this, done);
  }
}

// The single end of an asynchronous exchange, sent or not. As in Execute, `busy_` and `destroy`
// are settled before the transition, because the callback may delete the request.
void HttpRequest::FinishAsync(std::shared_ptr<Exchange> exchange) {
  busy_ = false;
  const bool destroy = options_.destroy_when_done;
  exchange.reset();
  if (staging_ != nullptr) {
    // The staged body served its exchange: its memory and disk go before the completion,
    // which may stage the next piece of an upload at once.
    content_reader_.reset();
    staging_.reset();
  }
  FinalTransition();
  if (destroy) delete this;
}

// Ends a request that never went out, firing its callback. The status must be an error: with OK
// and no HTTP code, FinalTransition changes nothing.
void HttpRequest::MarkNotSent(const util::Status& status) {
  CHECK(state_code() == HttpRequestState::UNSENT);
  mutable_state()->set_transport_status(status);
  FinalTransition();
}

// Gives up ownership at any time: an idle, finished request is deleted at once, any other when its
// exchange ends. The caller must not use the pointer afterwards.
void HttpRequest::DestroyWhenDone() {
  if (!mutable_state()->done() || busy_) {
    options_.destroy_when_done = true;
  } else {
    delete this;
  }
}

// Hands the contents to `other` and deletes this request. `other` keeps its own method and
// transport; what it held before goes away with this request.
void HttpRequest::MoveIntoRequestAndDelete(HttpRequest* other) {
  CHECK(!busy_);
  other->options_ = options_;
  other->credential_ = credential_;
  std::swap(async_content_source_, other->async_content_source_);
  std::swap(content_reader_, other->content_reader_);
  std::swap(header_map_, other->header_map_);
  std::swap(response_, other->response_);
  std::swap(url_, other->url_);
  // The callback came over with the response but still names this request. Registering it again
  // makes it report `other`, not a deleted object.
  HttpRequestState::Callback callback = other->mutable_state()->TakeNotifyCallback();
  if (callback) other->mutable_state()->set_notify_callback(other, std::move(callback));
  delete this;
}

// Makes a finished request sendable again while keeping its URL, body and remaining headers. If
// the writer cannot be cleared, it returns before the state changes, so the request still shows
// its old outcome.
util::Status HttpRequest::ResetForResend(std::string* stripped) {
  HttpRequestState* state = mutable_state();
  DataWriter* writer = response_->body_writer();
  response_->set_body_reader(nullptr);
  if (writer != nullptr) {
    writer->Clear();
    if (!writer->ok()) return writer->status();
  }
  state->set_transport_status(util::Status());
  state->set_http_code(0);
  // UNSENT is not a done state, so this fires nothing but lets the next completion signal again.
  state->set_state_code(HttpRequestState::UNSENT);
  response_->ClearHeaders();
  // These belong to the previous exchange: the authorization is issued anew where it applies, and
  // the conditions referred to what was asked for before.
  for (const char* name : {kAuthorizationHeader, "if-none-match", "if-modified-since"}) {
    auto it = header_map_.find(name);
    if (it != header_map_.end()) {
      // Collects only the names, as the list goes into a log and the values may hold credentials.
      if (stripped != nullptr) *stripped += " " + it->first;
      header_map_.erase(it);
    }
  }
  return util::Status();
}

util::Status HttpRequest::PrepareRedirect(int redirects) {
  // `redirects` counts those already followed: with a limit of 5, counts 0 to 4 pass and 5 is
  // refused.
  if (options_.max_redirects <= redirects) {
    return util::OutOfRangeError("Exceeded max_redirects=" +
                                 std::to_string(options_.max_redirects));
  }
  HttpRequestState* state = mutable_state();
  const std::string* location = response_->LookupHeader(kLocationHeader);
  if (location == nullptr) {
    return util::UnknownError("Received HTTP " + std::to_string(state->http_code()) +
                              " redirect but not Location Header");
  }
  // Resolved into a copy now, because ResetForResend clears the response headers that `location`
  // points into. It is also checked before anything changes, so a bad target leaves the request as
  // it was.
  const std::string target = util::ResolveUrl(url_, *location);
  util::Status valid = CheckRequestUrl(target);
  if (!valid.ok()) return valid;
  VLOG(1) << "Redirecting to " << RedactUrlSecrets(target);
  // A 303 is followed with a bodiless GET, and the headers that described the dropped body must go
  // too. Other redirects keep their method and body, which is rewound before the next attempt.
  if (state->http_code() == 303) {
    method_ = kHttpGet;
    if (content_reader_) {
      RemoveHeader(kContentTypeHeader);
      RemoveHeader(kContentLengthHeader);
      content_reader_.reset();
    }
  }
  std::string stripped;
  util::Status reset = ResetForResend(&stripped);
  if (!reset.ok()) {
    LOG(ERROR) << "Could not clear response writer to redirect.";
    return reset;
  }
  VLOG(1) << "Stripping headers on redirect: " << stripped;
  // Parsed before `url_` is overwritten, as both the Host and the authorization below depend on
  // comparing old and new.
  const util::ParsedUrl before(url_);
  const util::ParsedUrl after(target);
  url_ = target;
  // The Host header this request added names the old server; a redirect elsewhere
  // must name the new one. A Host the caller set on purpose stays.
  const std::string* host = FindHeader(kHostHeader);
  if (host != nullptr && *host == before.authority() && before.authority() != after.authority()) {
    AddHeader(kHostHeader, after.authority());
  }
  if (credential_ == nullptr) return util::Status();
  // The reset removed the Authorization header, and it is put back only if scheme and authority
  // are both unchanged. A move from http to https on the same host therefore goes out without it.
  if (before.scheme() == after.scheme() && before.authority() == after.authority()) {
    return credential_->AuthorizeRequest(this);
  }
  return util::Status();
}

// Ends the request and empties it for a new use; method, transport and options stay. A callback
// fired from here must not delete the request, which is still being cleared.
void HttpRequest::Clear() {
  HttpRequestState* state = mutable_state();
  // Aborting first makes a request that is not done signal its waiters and callback. One that is
  // already done does not signal again. Only then can Reset pass its checks.
  state->set_transport_status(util::AbortedError("Cleared request"));
  FinalTransition();
  CHECK(!state->has_notify_callback());
  response_->Clear();
  state->Reset();
  credential_ = nullptr;
  url_.clear();
  // A staging still under way ends into nothing: the request may be used again.
  DetachStaging();
  content_reader_.reset();
  header_map_.clear();
}

}  // namespace cloud
}  // namespace vasko
