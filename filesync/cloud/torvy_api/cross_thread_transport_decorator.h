// CrossThreadTransportDecorator: an HttpTransport that owns the real transport and runs
// every transport and request operation on a dedicated transport executor (the thread
// the real transport needs), blocking the caller until the forwarded operation is done;
// an asynchronous execution hands its completion back to the task executor instead.
//
// Each forwarded call waits on its own latch, so calls from several threads at once each
// get their own answer. Shutdown wakes every waiting caller. A call whose wrapped work
// never ran (after Shutdown, through a placeholder request, or because the transport
// executor skipped the task) ends ABORTED, never OK; an asynchronous one still gets its
// completion. A forwarded exchange that is still running on the transport executor when
// its request is destroyed is waited for, so no late task touches a deleted request.
//
// An asynchronous execution is answered on whatever thread the real transport calls back
// on; that thread only hands the results over and returns at once. The completion always
// runs on the task executor. Shutdown ends the asynchronous executions still out with
// the transport ABORTED: their completions are posted, or, once the task executor has
// stopped, run on the thread that calls Shutdown; their answers, when they come, are
// dropped and touch nothing. An answer whose completion the task executor dropped (it
// stopped just then) is ended by Shutdown with that answer. A request destroyed with its
// answer outstanding, or with its completion on the way to the task executor, drops it
// too, so the real transport's requests must allow destruction mid-exchange.
#ifndef FILESYNC_CLOUD_TORVY_API_CROSS_THREAD_TRANSPORT_DECORATOR_H_
#define FILESYNC_CLOUD_TORVY_API_CROSS_THREAD_TRANSPORT_DECORATOR_H_

#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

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

// An asynchronous execution, from its start until its completion has run or its request
// is gone. Its state is read and written under the lock of the PendingAsyncCalls that
// registered it, and only by that class's transitions.
struct AsyncCall {
  enum class State {
    kOut,        // out with the wrapped transport, no answer yet
    kAnswered,   // the wrapped exchange's results are in `response`; completion posted
    kEnded,      // ended without an answer (Take, Drain); completion posted by the ender
    kClaimed,    // `done` was taken to run
    kAbandoned,  // the request was destroyed: nothing of it may be touched
  };
  HttpResponse* response = nullptr;  // the caller's; touched only while kOut or kAnswered
  std::function<void()> done;
  State state = State::kOut;
};

// The asynchronous executions of one decorator that are still pending. Shared between the
// decorator and its requests, since an answer may come after the decorator is gone. Any
// thread; each action runs under the lock, so it must not block or call out.
//
// Each call moves through AsyncCall::State, only forward, by the transitions below:
//   kOut      -> kAnswered  Answer (the results were taken in)
//   kOut, kAnswered -> kEnded  Take, Drain (ended unanswered or after its answer)
//   kOut, kAnswered, kEnded -> kClaimed  Claim (its completion runs, once)
//   any       -> kAbandoned  Abandon (its request is gone)
// A call is pending (Drain finds it) while kOut or kAnswered: an answered call stays so
// until its completion runs, so that a completion the task executor drops is still found
// by Drain. Whoever ends a call posts its completion; Claim lets exactly one run.
class PendingAsyncCalls {
 public:
  using State = AsyncCall::State;

  // Registers `call` as kOut; false once drained.
  bool Add(const std::shared_ptr<AsyncCall>& call);
  // Runs `action` if `call` is kOut; answers whether it did.
  template <typename F>
  bool WhilePending(const AsyncCall* call, F action) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (call->state != State::kOut) return false;
    action();
    return true;
  }
  // Runs `action` (which moves the results into the call's response) and moves `call`
  // from kOut to kAnswered; answers whether it did.
  template <typename F>
  bool Answer(AsyncCall* call, F action) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Move(call, {State::kOut}, State::kAnswered)) return false;
    action();
    return true;
  }
  // Runs `action` and ends `call` if it is pending, in one step; answers whether it did.
  // Whoever takes a call posts its completion.
  template <typename F>
  bool Take(AsyncCall* call, F action) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Move(call, {State::kOut, State::kAnswered}, State::kEnded)) return false;
    action();
    return true;
  }
  // The request of `call` is being destroyed: its completion, wherever it is on its way,
  // never runs.
  void Abandon(AsyncCall* call);
  // Claims the completion of `call` to run it: false when it was claimed already or its
  // request is gone.
  bool Claim(AsyncCall* call);
  // Ends every pending call and refuses new ones; answers the calls ended. Those not
  // answered get the transport status `unanswered`.
  std::vector<std::shared_ptr<AsyncCall>> Drain(const util::Status& unanswered);

 private:
  // The one place a state changes: moves `call` to `to` when its state is one of `from`,
  // and keeps `pending_` to the calls in kOut or kAnswered. Under `mutex_`.
  bool Move(AsyncCall* call, std::initializer_list<State> from, State to);

  std::mutex mutex_;
  bool drained_ = false;
  std::map<const AsyncCall*, std::shared_ptr<AsyncCall>> pending_;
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
  const std::shared_ptr<PendingAsyncCalls>& async_calls() const { return async_calls_; }

 private:
  // Shared with the posted shutdown of the wrapped transport, which may run after this
  // decorator is gone.
  std::shared_ptr<HttpTransport> transport_;
  std::shared_ptr<Executor> transport_executor_;
  std::shared_ptr<Executor> task_executor_;
  std::mutex mutex_;
  bool shut_down_ = false;
  std::set<std::shared_ptr<CallLatch>> pending_;
  const std::shared_ptr<PendingAsyncCalls> async_calls_ = std::make_shared<PendingAsyncCalls>();
};

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_TORVY_API_CROSS_THREAD_TRANSPORT_DECORATOR_H_
