#include "filesync/cloud/testing/off_thread_transport.h"

#include <chrono>
#include <future>
#include <utility>
#include <vector>

#include "filesync/base/client/base/trace_site.h"
#include "filesync/cloud/data/async_data_reader.h"
#include "filesync/cloud/data/data_reader.h"
#include "filesync/cloud/data/data_writer.h"
#include "testing/hang_guard.h"

namespace vasko {
namespace cloud {
namespace testing {

struct OffThreadTransport::Threads {
  ThreadExecutor exchange{"http_exchange", nullptr};
  ThreadExecutor body_a{"http_body_a", nullptr};
  ThreadExecutor body_b{"http_body_b", nullptr};
  ThreadExecutor answer{"http_answer", nullptr};
  ThreadExecutor timeout{"http_timeout", nullptr};

  std::vector<ThreadExecutor*> all() {
    return {&exchange, &body_a, &body_b, &answer, &timeout};
  }
};

namespace {

// One execution's state, shared by the request and the threads that answer it. Every
// touch of the request or the caller's response happens under `mutex` while `done` is
// false; the request's destructor sets `done`, so a late answer touches nothing.
struct StandInExchange {
  std::mutex mutex;
  std::condition_variable reading_ended;
  bool done = false;
  bool reading = false;  // the exchange thread is inside a body read of the request
  HttpRequest* request = nullptr;
  HttpResponse* response = nullptr;
  std::function<void()> completion;
  bool status_known = false;
  std::string held_body;  // body bytes that came before the status
  bool body_written = false;
};

// The answer the stand-in got, delivered piece by piece.
struct Answer {
  util::Status transport_status;
  int code = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> pieces;
};

// Ends the execution once: `status` (when not OK) becomes its transport status, and the
// completion runs on the calling thread, outside the lock. False when it had ended.
bool Finish(const std::shared_ptr<StandInExchange>& exchange, const util::Status& status) {
  std::function<void()> completion;
  {
    std::unique_lock<std::mutex> lock(exchange->mutex);
    // The request's body source goes back with the completion: a read still using it
    // (a time-out can come mid-read) ends first.
    exchange->reading_ended.wait(lock, [&exchange] { return !exchange->reading; });
    if (exchange->done) return false;
    if (!status.ok()) exchange->response->state()->set_transport_status(status);
    exchange->done = true;
    exchange->request = nullptr;
    exchange->response = nullptr;
    completion = std::move(exchange->completion);
  }
  if (completion) completion();
  return true;
}

// One reply of an asynchronous body read; shared, since it may come after the reader
// gave up waiting.
struct ReadReply {
  explicit ReadReply(int64_t size) : buffer(static_cast<size_t>(size)) {}
  std::mutex mutex;
  std::condition_variable replied_cv;
  bool replied = false;
  int64_t count = 0;
  std::vector<char> buffer;
};

// Reads the whole request body as Java's body publisher does: piece by piece, each read
// waited for (bounded by `timeout_ms`) outside the exchange's lock.
util::Status ReadBody(const std::shared_ptr<StandInExchange>& exchange, int64_t piece_bytes,
                      int64_t timeout_ms, std::string* body) {
  while (true) {
    AsyncDataReader* source = nullptr;
    DataReader* reader = nullptr;
    {
      std::lock_guard<std::mutex> lock(exchange->mutex);
      if (exchange->done) return util::AbortedError("the request went away");
      source = exchange->request->async_content_source();
      reader = exchange->request->content_reader();
      if (source == nullptr && (reader == nullptr || reader->done())) return util::Status();
      exchange->reading = true;
    }
    int64_t count = 0;
    util::Status status;
    auto reply = std::make_shared<ReadReply>(piece_bytes);
    if (source != nullptr) {
      source->ReadToBuffer(piece_bytes, reply->buffer.data(), [reply](int64_t n) {
        std::lock_guard<std::mutex> lock(reply->mutex);
        reply->replied = true;
        reply->count = n;
        reply->replied_cv.notify_all();
      });
      std::unique_lock<std::mutex> lock(reply->mutex);
      if (!reply->replied_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                      [&reply] { return reply->replied; })) {
        status = util::DeadlineExceededError("the request body did not come in time");
      }
      count = reply->count;
      if (status.ok() && count < 0) status = util::UnknownError("the request body failed");
    } else {
      count = reader->Read(piece_bytes, reply->buffer.data());
      if (!reader->ok()) status = reader->status();
    }
    if (status.ok() && count > 0) body->append(reply->buffer.data(), static_cast<size_t>(count));
    {
      std::lock_guard<std::mutex> lock(exchange->mutex);
      exchange->reading = false;
      exchange->reading_ended.notify_all();
    }
    if (!status.ok()) return status;
    if (source != nullptr && count == 0) return util::Status();
  }
}

// Performs the exchange with the stand-in through the loopback transport.
Answer Perform(const std::shared_ptr<StandInExchange>& exchange, LoopbackTransport* loopback,
               int64_t piece_bytes) {
  Answer answer;
  std::unique_ptr<HttpRequest> inner;
  int64_t timeout_ms = 0;
  {
    std::lock_guard<std::mutex> lock(exchange->mutex);
    if (exchange->done) return answer;
    HttpRequest* request = exchange->request;
    inner = loopback->NewHttpRequest(request->method());
    inner->set_url(request->url());
    for (const auto& header : request->headers()) inner->AddHeader(header.first, header.second);
    timeout_ms = request->options().timeout_ms > 0 ? request->options().timeout_ms : 10000;
  }
  std::string body;
  answer.transport_status = ReadBody(exchange, piece_bytes, timeout_ms, &body);
  if (!answer.transport_status.ok()) return answer;
  inner->set_content_reader(MakeOwnedStringReader(std::move(body)));
  std::string received;
  inner->response()->set_body_writer(MakeStringWriter(&received));
  inner->DoExecute(inner->response());
  HttpResponse* response = inner->response();
  answer.transport_status = response->transport_status();
  answer.code = response->http_code();
  for (const auto& header : response->headers()) answer.headers.push_back(header);
  for (size_t at = 0; at < received.size(); at += static_cast<size_t>(piece_bytes)) {
    answer.pieces.push_back(received.substr(at, static_cast<size_t>(piece_bytes)));
  }
  return answer;
}

// Writes one body piece: to the caller's writer once the status is known, else held.
// False when the writer refused it (the transfer stops) or the execution ended.
bool WritePiece(StandInExchange* exchange, const std::string& piece) {
  std::lock_guard<std::mutex> lock(exchange->mutex);
  if (exchange->done) return false;
  if (!exchange->status_known) {
    exchange->held_body += piece;
    return true;
  }
  DataWriter* writer = exchange->response->body_writer();
  if (writer == nullptr) return true;
  exchange->body_written = true;
  return writer->WriteString(piece).ok();
}

// The status has come: the held body goes to the writer. False when the writer refused.
bool DeliverStatus(StandInExchange* exchange, int code) {
  std::lock_guard<std::mutex> lock(exchange->mutex);
  if (exchange->done) return false;
  exchange->response->state()->set_http_code(code);
  exchange->status_known = true;
  DataWriter* writer = exchange->response->body_writer();
  if (exchange->held_body.empty() || writer == nullptr) return true;
  exchange->body_written = true;
  const bool ok = writer->WriteString(exchange->held_body).ok();
  exchange->held_body.clear();
  return ok;
}

void DeliverHeaders(StandInExchange* exchange, const Answer& answer) {
  std::lock_guard<std::mutex> lock(exchange->mutex);
  if (exchange->done) return;
  for (const auto& header : answer.headers) {
    exchange->response->AddHeader(header.first, header.second);
  }
}

// Ends a delivered answer: the writer is ended after a body, and the completion runs.
void EndDelivery(const std::shared_ptr<StandInExchange>& exchange) {
  {
    std::lock_guard<std::mutex> lock(exchange->mutex);
    if (exchange->done) return;
    DataWriter* writer = exchange->response->body_writer();
    if (exchange->body_written && writer != nullptr && writer->ok()) writer->End();
  }
  Finish(exchange, util::Status());
}

class OffThreadRequest : public HttpRequest {
 public:
  OffThreadRequest(const std::string& method, OffThreadTransport* transport)
      : HttpRequest(method, transport), transport_(transport) {}

  // An answer still outstanding is dropped: it touches nothing of this request.
  ~OffThreadRequest() override {
    std::shared_ptr<StandInExchange> exchange = current_.lock();
    if (exchange == nullptr) return;
    std::function<void()> dropped;
    std::unique_lock<std::mutex> lock(exchange->mutex);
    exchange->done = true;
    exchange->request = nullptr;
    exchange->response = nullptr;
    dropped = std::move(exchange->completion);
    // A body read in progress still uses this request's source (bounded by its time-out).
    exchange->reading_ended.wait(lock, [&exchange] { return !exchange->reading; });
    lock.unlock();
  }

  // Java answers a synchronous context inline, on the calling thread.
  void DoExecute(HttpResponse* response) override {
    std::shared_ptr<StandInExchange> exchange = Start(response, nullptr);
    Answer answer = Perform(exchange, transport_->loopback(),
                            transport_->stand_in_options().body_piece_bytes);
    if (!answer.transport_status.ok()) {
      Finish(exchange, answer.transport_status);
      return;
    }
    DeliverHeaders(exchange.get(), answer);
    bool accepted = DeliverStatus(exchange.get(), answer.code);
    for (size_t i = 0; accepted && i < answer.pieces.size(); ++i) {
      accepted = WritePiece(exchange.get(), answer.pieces[i]);
    }
    EndDelivery(exchange);
  }

  void DoExecuteAsync(HttpResponse* response, std::function<void()> done) override {
    std::shared_ptr<StandInExchange> exchange = Start(response, std::move(done));
    OffThreadTransport::Threads* threads = transport_->threads();
    OffThreadTransport* transport = transport_;
    const int64_t timeout_ms = options().timeout_ms;
    if (timeout_ms > 0) {
      std::weak_ptr<StandInExchange> weak = exchange;
      threads->timeout.PostDelayedTask(timeout_ms, VASKO_TRACE_SITE("HttpTimeout"), [weak] {
        if (std::shared_ptr<StandInExchange> held = weak.lock()) {
          Finish(held, util::DeadlineExceededError("the stand-in transport timed out"));
        }
      });
    }
    threads->exchange.PostTask(VASKO_TRACE_SITE("HttpExchange"), [exchange, transport] {
      auto answer = std::make_shared<Answer>(Perform(
          exchange, transport->loopback(), transport->stand_in_options().body_piece_bytes));
      transport->WaitForRelease();
      if (!answer->transport_status.ok()) {
        transport->threads()->answer.PostTask(VASKO_TRACE_SITE("HttpAnswer"),
                                              [exchange, answer, transport] {
                                                Finish(exchange, answer->transport_status);
                                                transport->DeliveryReturns();
                                              });
        return;
      }
      Deliver(exchange, answer, transport, 0);
    });
  }

 private:
  std::shared_ptr<StandInExchange> Start(HttpResponse* response, std::function<void()> done) {
    auto exchange = std::make_shared<StandInExchange>();
    exchange->request = this;
    exchange->response = response;
    exchange->completion = std::move(done);
    current_ = exchange;
    return exchange;
  }

  // Step `step` of the delivery, each on the thread Java would use, each posting the
  // next: the headers (and, when the status comes first, the status), every body piece,
  // then the status and the completion.
  static void Deliver(std::shared_ptr<StandInExchange> exchange, std::shared_ptr<Answer> answer,
                      OffThreadTransport* transport, size_t step) {
    OffThreadTransport::Threads* threads = transport->threads();
    const bool status_first = transport->stand_in_options().status_before_body;
    const size_t pieces = answer->pieces.size();
    if (step == 0) {
      threads->answer.PostTask(VASKO_TRACE_SITE("HttpHead"), [exchange, answer, transport,
                                                               status_first] {
        DeliverHeaders(exchange.get(), *answer);
        const bool accepted = !status_first || DeliverStatus(exchange.get(), answer->code);
        Deliver(exchange, answer, transport, accepted ? 1 : answer->pieces.size() + 1);
      });
      return;
    }
    if (step <= pieces) {
      ThreadExecutor* body = step % 2 == 1 ? &threads->body_a : &threads->body_b;
      body->PostTask(VASKO_TRACE_SITE("HttpBody"), [exchange, answer, transport, step] {
        const bool accepted = WritePiece(exchange.get(), answer->pieces[step - 1]);
        Deliver(exchange, answer, transport, accepted ? step + 1 : answer->pieces.size() + 1);
      });
      return;
    }
    threads->answer.PostTask(VASKO_TRACE_SITE("HttpAnswer"), [exchange, answer, transport,
                                                               status_first] {
      if (!status_first) DeliverStatus(exchange.get(), answer->code);
      EndDelivery(exchange);
      transport->DeliveryReturns();
    });
  }

  OffThreadTransport* const transport_;
  std::weak_ptr<StandInExchange> current_;
};

std::thread::id IdOf(ThreadExecutor* executor) {
  std::promise<std::thread::id> id;
  executor->PostTask(VASKO_TRACE_SITE("IdOf"), [&id] { id.set_value(std::this_thread::get_id()); });
  return hang_guard::AwaitValue(id.get_future(), "the thread of " + executor->name());
}

}  // namespace

OffThreadTransport::OffThreadTransport(const HttpTransportOptions& options,
                                       std::string trusted_certificate_pem,
                                       Options stand_in_options)
    : HttpTransport(options),
      loopback_(options, std::move(trusted_certificate_pem)),
      stand_in_options_(stand_in_options),
      threads_(std::make_unique<Threads>()) {
  set_id("OffThread");
  for (ThreadExecutor* thread : threads_->all()) own_threads_.insert(IdOf(thread));
}

OffThreadTransport::~OffThreadTransport() {
  ReleaseAnswers();
  for (ThreadExecutor* thread : threads_->all()) thread->Shutdown();
}

std::unique_ptr<HttpRequest> OffThreadTransport::NewHttpRequest(const std::string& method) {
  return std::make_unique<OffThreadRequest>(method, this);
}

bool OffThreadTransport::OnOwnThread() const {
  return own_threads_.count(std::this_thread::get_id()) > 0;
}

void OffThreadTransport::HoldAnswers() {
  std::lock_guard<std::mutex> lock(mutex_);
  holding_ = true;
}

void OffThreadTransport::ReleaseAnswers() {
  std::lock_guard<std::mutex> lock(mutex_);
  holding_ = false;
  changed_.notify_all();
}

void OffThreadTransport::WaitForRelease() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!holding_) return;
  ++held_;
  changed_.notify_all();
  hang_guard::AwaitOn(changed_, lock, [this] { return !holding_; }, "the held answers' release");
}

void OffThreadTransport::AwaitHeld(int count) {
  std::unique_lock<std::mutex> lock(mutex_);
  hang_guard::AwaitOn(changed_, lock, [this, count] { return held_ >= count; },
                      std::to_string(count) + " held answers");
}

void OffThreadTransport::DeliveryReturns() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++deliveries_returned_;
  changed_.notify_all();
}

void OffThreadTransport::AwaitDeliveries(int count) {
  std::unique_lock<std::mutex> lock(mutex_);
  hang_guard::AwaitOn(changed_, lock, [this, count] { return deliveries_returned_ >= count; },
                      std::to_string(count) + " deliveries returning to the transport");
}

}  // namespace testing
}  // namespace cloud
}  // namespace vasko
