// CrossThreadTransportDecorator: an HttpTransport that owns the real transport and runs
// every transport and request operation on a dedicated transport executor (the thread
// the real transport needs), blocking the caller until the forwarded operation is done;
// an asynchronous execution hands its completion back to the task executor instead.
//
// Each forwarded call waits on its own latch, so calls from several threads at once each
// get their own answer. Shutdown wakes every waiting caller. A call whose wrapped work
// never ran (after Shutdown, through a placeholder request, or because the transport
// executor skipped the task) ends ABORTED, never OK; an asynchronous one still gets its
// completion. A forwarded exchange that is still running when its request is destroyed
// is waited for, so no late task touches a deleted request.
#ifndef FILESYNC_CLOUD_TORVY_API_CROSS_THREAD_TRANSPORT_DECORATOR_H_
#define FILESYNC_CLOUD_TORVY_API_CROSS_THREAD_TRANSPORT_DECORATOR_H_

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "filesync/base/client/base/executor.h"
#include "filesync/cloud/transport/http_transport.h"

namespace vasko {
namespace cloud {

// One forwarded call's rendezvous between the caller and the transport executor.
class CallLatch {
 public:
  // Opens the latch once; `ran` tells whether the forwarded work ran. Later calls do
  // nothing. Answers whether this call opened it.
  bool Open(bool ran);
  // Blocks until the latch is open; answers whether the work ran.
  bool Wait();
  // Runs `action` under the latch's lock if the latch is still closed; answers whether
  // it ran. The waiting caller is blocked meanwhile, so `action` may touch its objects.
  template <typename F>
  bool RunIfWaiting(F action) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (open_) return false;
    action();
    return true;
  }
  // Like RunIfWaiting, then opens the latch as run, in one step.
  template <typename F>
  bool FinishIfWaiting(F action) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (open_) return false;
      action();
      open_ = true;
      ran_ = true;
    }
    condition_.notify_all();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool open_ = false;
  bool ran_ = false;
};

class CrossThreadTransportDecorator : public HttpTransport {
 public:
  // `task_executor` must differ from `transport_executor`.
  CrossThreadTransportDecorator(std::unique_ptr<HttpTransport> transport,
                                std::shared_ptr<Executor> transport_executor,
                                std::shared_ptr<Executor> task_executor);
  ~CrossThreadTransportDecorator() override;

  void Shutdown() override;
  std::unique_ptr<HttpRequest> NewHttpRequest(const std::string& method) override;
  void ExtendRequest(HttpRequest* request) override;

  // Registers a latch for a forwarded call; null once shut down.
  std::shared_ptr<CallLatch> StartCall();
  void EndCall(const std::shared_ptr<CallLatch>& latch);
  // Whether Shutdown was called; any thread.
  bool IsShutDown();

  HttpTransport* wrapped() const { return transport_.get(); }

 private:
  // Shared with the posted shutdown of the wrapped transport, which may run after this
  // decorator is gone.
  std::shared_ptr<HttpTransport> transport_;
  std::shared_ptr<Executor> transport_executor_;
  std::shared_ptr<Executor> task_executor_;
  std::mutex mutex_;
  bool shut_down_ = false;
  std::set<std::shared_ptr<CallLatch>> pending_;
};

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_TORVY_API_CROSS_THREAD_TRANSPORT_DECORATOR_H_
