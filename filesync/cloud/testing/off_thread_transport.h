// OffThreadTransport: a test-support HttpTransport that answers as the phone's Java
// transport does, on threads of its own. Each asynchronous execution is performed with the
// storage stand-in (through a LoopbackTransport) on an "exchange" thread, which also reads
// the request body from the request's content reader or asynchronous content source (a
// source may answer later, on another thread; the read is waited for, bounded by the
// request's time-out). The answer is then delivered piece by piece: the headers, each body
// piece on one of two "body" threads in turn, and the status code on an "answer" thread,
// which then calls the completion. By default the body comes before the status, as Java
// sends it, and is held until the status is known; `status_before_body` reverses that.
// A request whose answer has not come within its time-out is ended DEADLINE_EXCEEDED on a
// "timeout" thread. A synchronous execution is answered inline, on the calling thread.
//
// A request may be destroyed with its answer outstanding: the answer then touches
// nothing. HoldAnswers keeps finished exchanges from being delivered until ReleaseAnswers,
// so a test can let an answer arrive at a moment of its choosing; AwaitDeliveries waits
// (bounded by the hang guard) until every delivery begun has returned.
//
// Test-only; every method may be called from any thread.
#ifndef FILESYNC_CLOUD_TESTING_OFF_THREAD_TRANSPORT_H_
#define FILESYNC_CLOUD_TESTING_OFF_THREAD_TRANSPORT_H_

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "filesync/base/client/base/thread_executor.h"
#include "filesync/cloud/testing/loopback_transport.h"
#include "filesync/cloud/transport/http_transport.h"

namespace vasko {
namespace cloud {
namespace testing {

class OffThreadTransport : public HttpTransport {
 public:
  struct Options {
    bool status_before_body = false;
    int64_t body_piece_bytes = 1024;
  };

  OffThreadTransport(const HttpTransportOptions& options, std::string trusted_certificate_pem,
                     Options stand_in_options);
  OffThreadTransport(const HttpTransportOptions& options, std::string trusted_certificate_pem)
      : OffThreadTransport(options, std::move(trusted_certificate_pem), Options()) {}
  ~OffThreadTransport() override;

  std::unique_ptr<HttpRequest> NewHttpRequest(const std::string& method) override;

  // Whether the calling thread is one of this transport's own.
  bool OnOwnThread() const;

  // Finished exchanges wait for ReleaseAnswers before their delivery starts.
  void HoldAnswers();
  void ReleaseAnswers();
  // Blocks until `count` deliveries in all have returned to this transport.
  void AwaitDeliveries(int count);
  // Blocks until `count` exchanges in all are held by HoldAnswers.
  void AwaitHeld(int count);

  // Used by the requests.
  struct Threads;
  Threads* threads() const { return threads_.get(); }
  LoopbackTransport* loopback() { return &loopback_; }
  const Options& stand_in_options() const { return stand_in_options_; }
  // Waits while answers are held; counts the held exchange.
  void WaitForRelease();
  void DeliveryReturns();

 private:
  LoopbackTransport loopback_;
  const Options stand_in_options_;
  std::unique_ptr<Threads> threads_;
  std::set<std::thread::id> own_threads_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  int held_ = 0;
  int deliveries_returned_ = 0;
};

}  // namespace testing
}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_TESTING_OFF_THREAD_TRANSPORT_H_
