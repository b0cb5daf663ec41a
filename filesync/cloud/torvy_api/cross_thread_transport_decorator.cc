#include "filesync/cloud/torvy_api/cross_thread_transport_decorator.h"

#include <algorithm>
#include <condition_variable>
#include <utility>

#include "base/logging.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/base/executor_task.h"

namespace vasko {
namespace cloud {
namespace {

util::Status NotRunStatus() {
  return util::AbortedError("Forwarded transport call did not run");
}

// Opens its latch unrun when the task that holds it is destroyed without running: a
// skipped task still releases its waiter.
class LatchGuard {
 public:
  explicit LatchGuard(std::shared_ptr<CallLatch> latch) : latch_(std::move(latch)) {}
  ~LatchGuard() { latch_->Open(false); }
  CallLatch* latch() const { return latch_.get(); }

 private:
  std::shared_ptr<CallLatch> latch_;
};

// Whether a forwarded exchange of a request is running; the request's destructor waits
// for it, and tasks that start after the destructor began do nothing.
class Flight {
 public:
  bool Begin() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (abandoned_) return false;
    ++running_;
    return true;
  }
  void End() {
    std::lock_guard<std::mutex> lock(mutex_);
    --running_;
    condition_.notify_all();
  }
  void AbandonAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    abandoned_ = true;
    condition_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool abandoned_ = false;
  int running_ = 0;
};

// Stands in for a wrapped request that could not be made (after shutdown).
class PlaceholderRequest : public HttpRequest {
 public:
  PlaceholderRequest(const std::string& method, HttpTransport* transport)
      : HttpRequest(method, transport) {}
  void DoExecute(HttpResponse*) override {}
  void DoExecuteAsync(HttpResponse*, std::function<void()>) override {}
};

// The body writer the wrapped request writes through during a forwarded exchange: it
// holds the caller's own writer and, before each piece of the body, brings the status
// code and the headers the wrapped transport has reported so far to the caller's
// response. A download's writer tells body bytes from an error body by the caller's
// code, so the head must be there before the first piece, not only at the end.
class HeadForwardingWriter : public DataWriter {
 public:
  // `deliver_head` copies the head across; it runs on the thread that writes the body.
  HeadForwardingWriter(std::unique_ptr<DataWriter> writer, std::function<void()> deliver_head)
      : writer_(std::move(writer)), deliver_head_(std::move(deliver_head)) {
    // The lent writer begins itself (or was begun by its owner): this one must not begin
    // it again on its first write.
    forward_begin_ = false;
    Begin();
    forward_begin_ = true;
  }

  std::unique_ptr<DataWriter> release() { return std::move(writer_); }

 protected:
  util::Status BeginImpl() override {
    if (!forward_begin_) return util::Status();
    deliver_head_();
    writer_->Begin();
    return writer_->status();
  }
  util::Status EndImpl() override {
    writer_->End();
    return writer_->status();
  }
  util::Status ClearImpl() override {
    writer_->Clear();
    return writer_->status();
  }
  util::Status WriteImpl(int64_t count, const char* bytes) override {
    deliver_head_();
    return writer_->Write(count, bytes);
  }
  // The rest of the body goes on whole, so a writer that takes spools over gets it.
  util::Status WriteSpoolImpl(std::unique_ptr<BodySpool> spool) override {
    deliver_head_();
    return writer_->WriteSpool(std::move(spool));
  }
  std::unique_ptr<DataReader> ToReaderImpl(DataReader::OnDestroy on_destroy) override {
    return writer_->ToReader(std::move(on_destroy));
  }

 private:
  std::unique_ptr<DataWriter> writer_;
  std::function<void()> deliver_head_;
  bool forward_begin_ = true;
};

// Runs the completion of `call` unless it ran already or its request is gone.
void RunCompletion(PendingAsyncCalls* calls, AsyncCall* call) {
  if (!calls->Claim(call)) return;
  std::function<void()> done = std::move(call->done);
  done();
}

// The completion of one call on its way to the task executor. An executor drops a task
// unrun when it has stopped, also when it stops after the post: with `run_if_dropped`, the
// completion then runs on the thread that drops the task, so that it is never lost.
class CompletionHandOver {
 public:
  CompletionHandOver(std::shared_ptr<PendingAsyncCalls> calls, std::shared_ptr<AsyncCall> call,
                     bool run_if_dropped)
      : calls_(std::move(calls)), call_(std::move(call)), run_if_dropped_(run_if_dropped) {}
  // After a run this finds the completion claimed and does nothing.
  ~CompletionHandOver() {
    if (run_if_dropped_) RunCompletion(calls_.get(), call_.get());
  }
  void Run() { RunCompletion(calls_.get(), call_.get()); }

 private:
  const std::shared_ptr<PendingAsyncCalls> calls_;
  const std::shared_ptr<AsyncCall> call_;
  const bool run_if_dropped_;
};

void PostCompletion(std::shared_ptr<PendingAsyncCalls> calls, std::shared_ptr<AsyncCall> call,
                    Executor* task_executor, bool run_if_dropped) {
  auto hand_over =
      std::make_shared<CompletionHandOver>(std::move(calls), std::move(call), run_if_dropped);
  PostToExecutor(task_executor, VASKO_TRACE_SITE("DoExecuteAsync"),
                 [hand_over] { hand_over->Run(); });
}

// Ends an asynchronous execution that no answer will reach (its status is already set):
// its completion is posted to the task executor, or runs on this thread when that
// executor has stopped or drops it.
void FinishUnrun(std::shared_ptr<PendingAsyncCalls> calls, std::shared_ptr<AsyncCall> call,
                 Executor* task_executor) {
  PostCompletion(std::move(calls), std::move(call), task_executor, true);
}

// Ends its call unrun when the exchange task that holds it is destroyed without running.
class UnrunGuard {
 public:
  UnrunGuard(std::shared_ptr<PendingAsyncCalls> calls, std::shared_ptr<AsyncCall> call,
             std::shared_ptr<Executor> task_executor)
      : calls_(std::move(calls)), call_(std::move(call)), task_executor_(std::move(task_executor)) {}
  ~UnrunGuard() {
    if (!armed_) return;
    AsyncCall* call = call_.get();
    auto abort = [call] { call->response->state()->set_transport_status(NotRunStatus()); };
    if (calls_->Take(call, abort)) FinishUnrun(calls_, call_, task_executor_.get());
  }
  void Disarm() { armed_ = false; }

 private:
  std::shared_ptr<PendingAsyncCalls> calls_;
  std::shared_ptr<AsyncCall> call_;
  std::shared_ptr<Executor> task_executor_;
  bool armed_ = true;
};

// Runs on the thread of the wrapped request's completion, which may be the real
// transport's own: `take_results` hands the answer over, and the completion goes to the
// task executor, never runs here. The call stays pending until the completion runs there:
// if the executor drops it (a stop just after the check below), the decorator's Shutdown
// still finds the call and ends it with this answer, and a request destroyed before its
// completion ran abandons it.
template <typename TakeResults>
void OnWrappedDone(const std::shared_ptr<PendingAsyncCalls>& calls,
                   const std::shared_ptr<AsyncCall>& call, Executor* task_executor,
                   TakeResults take_results) {
  // After the task executor stopped, the answer is dropped here: the call stays pending
  // until the decorator's Shutdown ends it unrun on the thread that shuts down.
  if (task_executor->IsShutDown()) return;
  if (!calls->Answer(call.get(), take_results)) return;
  PostCompletion(calls, call, task_executor, false);
}

class DecoratedRequest : public HttpRequest {
 public:
  DecoratedRequest(const std::string& method, CrossThreadTransportDecorator* decorator,
                   std::unique_ptr<HttpRequest> wrapped, bool placeholder,
                   std::shared_ptr<Executor> transport_executor,
                   std::shared_ptr<Executor> task_executor)
      : HttpRequest(method, decorator),
        decorator_(decorator),
        wrapped_(std::move(wrapped)),
        placeholder_(placeholder),
        transport_executor_(std::move(transport_executor)),
        task_executor_(std::move(task_executor)),
        async_calls_(decorator->async_calls()),
        flight_(std::make_shared<Flight>()) {}

  // An asynchronous execution still out with the transport is dropped: its answer, when
  // it comes, touches nothing of this request, and a completion already on its way to
  // the task executor does not run.
  ~DecoratedRequest() override {
    if (current_call_ != nullptr) async_calls_->Abandon(current_call_.get());
    flight_->AbandonAndWait();
  }

  void DoExecute(HttpResponse* response) override;
  void DoExecuteAsync(HttpResponse* response, std::function<void()> done) override;

 private:
  // Copies this request into the wrapped one and lends it the body writer, behind a
  // writer that runs `deliver_head` before each piece of the body.
  void CopyIntoWrapped(HttpResponse* response, std::function<void()> deliver_head);
  // Moves the status code and the headers the wrapped transport reported so far into
  // `response`, in the order reported; the wrapped response keeps none of them.
  void TakeHeadInto(HttpResponse* response);
  // Moves the wrapped exchange's results into `response`.
  void TakeResultsInto(HttpResponse* response);

  CrossThreadTransportDecorator* const decorator_;
  std::unique_ptr<HttpRequest> wrapped_;
  const bool placeholder_;
  std::shared_ptr<Executor> transport_executor_;
  std::shared_ptr<Executor> task_executor_;
  const std::shared_ptr<PendingAsyncCalls> async_calls_;
  std::shared_ptr<Flight> flight_;
  std::shared_ptr<AsyncCall> current_call_;  // the latest asynchronous execution's
};

void DecoratedRequest::CopyIntoWrapped(HttpResponse* response,
                                       std::function<void()> deliver_head) {
  wrapped_->set_content_reader(release_content_reader());
  // An upload's body is produced asynchronously: it travels with the request too.
  wrapped_->set_async_content_source(release_async_content_source());
  *wrapped_->mutable_options() = options();
  wrapped_->set_url(url());
  wrapped_->set_method(method());
  // The wrapped request sends exactly this request's headers: one stripped since the
  // last attempt (Authorization after a redirect to another host) must not linger.
  wrapped_->ClearHeaders();
  for (const auto& header : headers()) wrapped_->AddHeader(header.first, header.second);
  wrapped_->set_credential(credential());
  HttpResponse* inner = wrapped_->response();
  inner->Clear();
  inner->state()->set_http_code(0);
  inner->state()->set_transport_status(util::Status());
  if (std::unique_ptr<DataWriter> writer = response->release_body_writer()) {
    inner->set_body_writer(
        std::make_unique<HeadForwardingWriter>(std::move(writer), std::move(deliver_head)));
  }
}

void DecoratedRequest::TakeHeadInto(HttpResponse* response) {
  HttpResponse* inner = wrapped_->response();
  response->state()->set_http_code(inner->state()->http_code());
  // Headers of one name keep their order: each is added after the earlier values.
  for (const auto& header : inner->headers()) response->AddHeader(header.first, header.second);
  inner->ClearHeaders();
}

void DecoratedRequest::TakeResultsInto(HttpResponse* response) {
  HttpResponse* inner = wrapped_->response();
  TakeHeadInto(response);
  response->state()->set_transport_status(inner->state()->transport_status());
  inner->set_body_reader(nullptr);
  std::unique_ptr<DataWriter> writer = inner->release_body_writer();
  if (auto* forwarding = dynamic_cast<HeadForwardingWriter*>(writer.get())) {
    writer = forwarding->release();
  }
  response->set_body_writer(std::move(writer));
  // The body goes back too, so a retry or a redirect can send it again.
  set_content_reader(wrapped_->release_content_reader());
  set_async_content_source(wrapped_->release_async_content_source());
}

void DecoratedRequest::DoExecute(HttpResponse* response) {
  std::shared_ptr<CallLatch> latch = placeholder_ ? nullptr : decorator_->StartCall();
  if (!latch) {
    response->state()->set_transport_status(NotRunStatus());
    return;
  }
  auto guard = std::make_shared<LatchGuard>(latch);
  std::shared_ptr<Flight> flight = flight_;
  PostToExecutor(transport_executor_.get(), VASKO_TRACE_SITE("DoExecute"),
                 [this, guard, latch, flight, response]() {
                   if (!flight->Begin()) return;
                   CallLatch* call = guard->latch();
                   // The head reaches the caller only while it still waits: a caller that
                   // Shutdown released owns its response again.
                   auto deliver_head = [this, latch, response] {
                     latch->RunIfWaiting([&] { TakeHeadInto(response); });
                   };
                   if (call->RunIfWaiting([&] { CopyIntoWrapped(response, deliver_head); })) {
                     wrapped_->DoExecute(wrapped_->response());
                     call->FinishIfWaiting([&] { TakeResultsInto(response); });
                   }
                   flight->End();
                 });
  guard.reset();
  const bool ran = latch->Wait();
  decorator_->EndCall(latch);
  if (!ran) response->state()->set_transport_status(NotRunStatus());
}

void DecoratedRequest::DoExecuteAsync(HttpResponse* response, std::function<void()> done) {
  auto call = std::make_shared<AsyncCall>();
  call->response = response;
  call->done = std::move(done);
  if (placeholder_ || decorator_->IsShutDown() || !async_calls_->Add(call)) {
    response->state()->set_transport_status(NotRunStatus());
    FinishUnrun(async_calls_, std::move(call), task_executor_.get());
    return;
  }
  current_call_ = call;
  // Ends the call unrun when the exchange task is dropped without running.
  auto unrun = std::make_shared<UnrunGuard>(async_calls_, call, task_executor_);
  std::shared_ptr<Flight> flight = flight_;
  PostToExecutor(transport_executor_.get(), VASKO_TRACE_SITE("DoExecuteAsync"),
                 [this, unrun, call, flight]() {
                   unrun->Disarm();
                   if (!flight->Begin()) return;  // the request is being destroyed
                   std::shared_ptr<PendingAsyncCalls> calls = async_calls_;
                   // The head reaches the caller's response only while the call is
                   // pending: a call that Shutdown ended belongs to its caller again.
                   auto deliver_head = [this, calls, call] {
                     calls->WhilePending(call.get(), [&] { TakeHeadInto(call->response); });
                   };
                   if (calls->WhilePending(call.get(),
                                           [&] { CopyIntoWrapped(call->response, deliver_head); })) {
                     // The answer may come after this request is gone: the completion
                     // touches the request only while the call is pending.
                     wrapped_->DoExecuteAsync(
                         wrapped_->response(),
                         [this, calls, call, task_executor = task_executor_] {
                           OnWrappedDone(calls, call, task_executor.get(),
                                         [this, &call] { TakeResultsInto(call->response); });
                         });
                   }
                   flight->End();
                 });
}

}  // namespace

bool PendingAsyncCalls::Move(AsyncCall* call, std::initializer_list<State> from, State to) {
  if (std::find(from.begin(), from.end(), call->state) == from.end()) return false;
  const bool was_pending = call->state == State::kOut || call->state == State::kAnswered;
  const bool is_pending = to == State::kOut || to == State::kAnswered;
  call->state = to;
  if (was_pending && !is_pending) pending_.erase(call);
  return true;
}

bool PendingAsyncCalls::Add(const std::shared_ptr<AsyncCall>& call) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (drained_) return false;
  call->state = State::kOut;
  pending_.emplace(call.get(), call);
  return true;
}

void PendingAsyncCalls::Abandon(AsyncCall* call) {
  std::lock_guard<std::mutex> lock(mutex_);
  Move(call, {State::kOut, State::kAnswered, State::kEnded, State::kClaimed}, State::kAbandoned);
}

bool PendingAsyncCalls::Claim(AsyncCall* call) {
  std::lock_guard<std::mutex> lock(mutex_);
  return Move(call, {State::kOut, State::kAnswered, State::kEnded}, State::kClaimed);
}

std::vector<std::shared_ptr<AsyncCall>> PendingAsyncCalls::Drain(const util::Status& unanswered) {
  std::lock_guard<std::mutex> lock(mutex_);
  drained_ = true;
  std::vector<std::shared_ptr<AsyncCall>> ended;
  for (auto& entry : pending_) ended.push_back(entry.second);
  for (const std::shared_ptr<AsyncCall>& call : ended) {
    if (call->state == State::kOut) call->response->state()->set_transport_status(unanswered);
    Move(call.get(), {State::kOut, State::kAnswered}, State::kEnded);
  }
  return ended;
}

bool CallLatch::Open(bool ran) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (open_) return false;
    open_ = true;
    ran_ = ran;
  }
  // Woken outside the lock, so the waiter does not wake only to block on it.
  condition_.notify_all();
  return true;
}

bool CallLatch::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  condition_.wait(lock, [this] { return open_; });
  return ran_;
}

CrossThreadTransportDecorator::CrossThreadTransportDecorator(
    std::unique_ptr<HttpTransport> transport, std::shared_ptr<Executor> transport_executor,
    std::shared_ptr<Executor> task_executor)
    : HttpTransport(transport->options()),
      transport_(std::move(transport)),
      transport_executor_(std::move(transport_executor)),
      task_executor_(std::move(task_executor)) {}

CrossThreadTransportDecorator::~CrossThreadTransportDecorator() = default;

std::shared_ptr<CallLatch> CrossThreadTransportDecorator::StartCall() {
  auto latch = std::make_shared<CallLatch>();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shut_down_) return nullptr;
    pending_.insert(latch);
  }
  return latch;
}

bool CrossThreadTransportDecorator::IsShutDown() {
  std::lock_guard<std::mutex> lock(mutex_);
  return shut_down_;
}

void CrossThreadTransportDecorator::EndCall(const std::shared_ptr<CallLatch>& latch) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.erase(latch);
}

void CrossThreadTransportDecorator::Shutdown() {
  std::set<std::shared_ptr<CallLatch>> waiting;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shut_down_ = true;
    waiting.swap(pending_);
    HttpTransport::Shutdown();
  }
  for (const auto& latch : waiting) latch->Open(false);
  // Outside the lock: a completion run here may make requests of this decorator.
  for (std::shared_ptr<AsyncCall>& call : async_calls_->Drain(NotRunStatus())) {
    FinishUnrun(async_calls_, std::move(call), task_executor_.get());
  }
  std::shared_ptr<HttpTransport> wrapped = transport_;
  PostToExecutor(transport_executor_.get(), VASKO_TRACE_SITE("Shutdown"),
                 [wrapped]() { wrapped->Shutdown(); });
}

std::unique_ptr<HttpRequest> CrossThreadTransportDecorator::NewHttpRequest(
    const std::string& method) {
  std::unique_ptr<HttpRequest> wrapped;
  if (std::shared_ptr<CallLatch> latch = StartCall()) {
    auto made = std::make_shared<std::unique_ptr<HttpRequest>>();
    auto guard = std::make_shared<LatchGuard>(latch);
    HttpTransport* transport = transport_.get();
    PostToExecutor(transport_executor_.get(), VASKO_TRACE_SITE("NewHttpRequest"),
                   [guard, made, transport, method]() {
                     std::unique_ptr<HttpRequest> request = transport->NewHttpRequest(method);
                     CallLatch* call = guard->latch();
                     call->FinishIfWaiting([&] { *made = std::move(request); });
                   });
    guard.reset();
    if (latch->Wait()) wrapped = std::move(*made);
    EndCall(latch);
  }
  const bool placeholder = wrapped == nullptr;
  if (placeholder) wrapped = std::make_unique<PlaceholderRequest>(method, this);
  return std::make_unique<DecoratedRequest>(method, this, std::move(wrapped), placeholder,
                                            transport_executor_, task_executor_);
}

void CrossThreadTransportDecorator::ExtendRequest(HttpRequest* request) {
  std::shared_ptr<CallLatch> latch = StartCall();
  if (!latch) return;
  auto guard = std::make_shared<LatchGuard>(latch);
  HttpTransport* transport = transport_.get();
  PostToExecutor(transport_executor_.get(), VASKO_TRACE_SITE("ExtendRequest"),
                 [guard, transport, request]() {
                   CallLatch* call = guard->latch();
                   call->FinishIfWaiting([&] { transport->ExtendRequest(request); });
                 });
  guard.reset();
  latch->Wait();
  EndCall(latch);
}

}  // namespace cloud
}  // namespace vasko
