// One decorator hop pair (NewHttpRequest, then DoExecute through Execute) against the
// same two round trips as raw std::promise/std::future hand-offs to a worker thread.
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "benchmark/benchmark.h"
#include "filesync/base/client/base/thread_executor.h"
#include "filesync/cloud/torvy_api/cross_thread_transport_decorator.h"

namespace vasko {
namespace cloud {
namespace {

// A transport whose exchanges answer 200 at once.
class NullTransport : public HttpTransport {
 public:
  NullTransport() : HttpTransport(HttpTransportOptions()) {}
  std::unique_ptr<HttpRequest> NewHttpRequest(const std::string& method) override {
    class Request : public HttpRequest {
     public:
      using HttpRequest::HttpRequest;
      // Sets the status and does no I/O, so the measured time is that of the hops and not of an
      // exchange.
      void DoExecute(HttpResponse* response) override { response->state()->set_http_code(200); }
    };
    return std::make_unique<Request>(method, this);
  }
};

void BM_DecoratorHop(benchmark::State& state) {
  ThreadExecutor transport_thread("transport", nullptr);
  ThreadExecutor task_thread("task", nullptr);
  CrossThreadTransportDecorator decorator(std::make_unique<NullTransport>(),
                                          transport_thread.GetSharedExecutor(),
                                          task_thread.GetSharedExecutor());
  for (auto _ : state) {
    auto request = decorator.NewHttpRequest(kHttpGet);
    request->set_url("https://h.example/x");
    benchmark::DoNotOptimize(request->Execute());
  }
  // Both threads are stopped while the decorator still exists. Each request is already gone by
  // then, destroyed at the end of its iteration.
  transport_thread.Shutdown();
  task_thread.Shutdown();
}
// Wall time is used because the work runs on other threads while this one waits; its own CPU time
// would leave most of that out.
BENCHMARK(BM_DecoratorHop)->UseRealTime();

// A worker thread running functions from a queue.
class Worker {
 public:
  Worker() : thread_([this] { Run(); }) {}
  // An empty function is the stop mark. The queue is first in, first out, so everything posted
  // earlier still runs before the join returns.
  ~Worker() {
    Post(nullptr);
    thread_.join();
  }
  void Post(std::function<void()> function) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(function));
    }
    // Notifies after the lock is released, so the woken thread does not run straight into a held
    // mutex.
    cv_.notify_one();
  }

 private:
  void Run() {
    while (true) {
      std::function<void()> function;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers spurious wakeups and also functions posted before the wait began.
        cv_.wait(lock, [this] { return !queue_.empty(); });
        function = std::move(queue_.front());
        queue_.pop_front();
      }
      if (!function) return;
      // Runs with the mutex released, so other threads can post while the function is at work.
      function();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  // Declared last because the thread starts in the constructor and Run uses the mutex, the
  // condition variable and the queue at once; they have to be constructed first.
  std::thread thread_;
};

void BM_PromiseFutureBaseline(benchmark::State& state) {
  Worker worker;
  for (auto _ : state) {
    // Two hops, one for NewHttpRequest and one for DoExecute. get() blocks until the worker has
    // set the value, so the hops run one after the other.
    for (int hop = 0; hop < 2; ++hop) {
      std::promise<int> done;
      worker.Post([&done] { done.set_value(200); });
      benchmark::DoNotOptimize(done.get_future().get());
    }
  }
}
BENCHMARK(BM_PromiseFutureBaseline)->UseRealTime();

}  // namespace
}  // namespace cloud
}  // namespace vasko

BENCHMARK_MAIN();
