// A transport for the store tests that answers nothing by itself: each asynchronous
// exchange is held until the test takes it and answers it, from a thread of the test's
// own, as the phone's transport answers from its threads (status, body pieces, end).
// A synchronous exchange fails at once. Test-only; any thread may use it.
#ifndef FILESYNC_CLOUD_TESTS_HELD_EXCHANGE_TRANSPORT_H_
#define FILESYNC_CLOUD_TESTS_HELD_EXCHANGE_TRANSPORT_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "filesync/cloud/transport/http_request.h"
#include "filesync/cloud/transport/http_transport.h"
#include "testing/hang_guard.h"

namespace vasko {
namespace cloud {
namespace store_testing {

class HeldExchangeTransport : public HttpTransport {
 public:
  // One exchange in flight: the request (owned by its caller, valid until `done` has run),
  // the response to fill, and the end to call once.
  struct Exchange {
    HttpRequest* request = nullptr;
    HttpResponse* response = nullptr;
    std::function<void()> done;
  };

  explicit HeldExchangeTransport(const HttpTransportOptions& options) : HttpTransport(options) {}

  std::unique_ptr<HttpRequest> NewHttpRequest(const std::string& method) override {
    return std::make_unique<Request>(method, this);
  }

  // The oldest exchange not taken yet; waits for one (bounded by the hang guard).
  Exchange Take() {
    std::unique_lock<std::mutex> lock(mutex_);
    hang_guard::AwaitOn(
        held_cv_, lock, [this] { return !held_.empty(); }, "a held exchange");
    Exchange exchange = std::move(held_.front());
    held_.pop_front();
    return exchange;
  }

 private:
  class Request : public HttpRequest {
   public:
    Request(const std::string& method, HeldExchangeTransport* transport)
        : HttpRequest(method, transport), held_by_(transport) {}
    void DoExecute(HttpResponse* response) override {
      response->state()->set_transport_status(util::UnavailableError("only asynchronous"));
    }
    void DoExecuteAsync(HttpResponse* response, std::function<void()> done) override {
      held_by_->Hold(HeldExchangeTransport::Exchange{this, response, std::move(done)});
    }

   private:
    HeldExchangeTransport* const held_by_;
  };

  void Hold(Exchange exchange) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.push_back(std::move(exchange));
    held_cv_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable held_cv_;
  std::deque<Exchange> held_;  // under `mutex_`
};

}  // namespace store_testing
}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_TESTS_HELD_EXCHANGE_TRANSPORT_H_
