// The threaded client adapter's round trip (call, "vasko_thread", "client_executor", the
// platform's queue, the callback on the calling thread) against a baseline of three raw
// hand-offs between threads through a mutex and a condition variable each. The round trip
// runs over a plain looper (as an app's) and, for comparison, over the tests' recording one.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "filesync/api/common/background_thread_vasko_decorator.h"
#include "filesync/api/testing/client_looper.h"
#include "filesync/api/testing/recording_vasko.h"

namespace vasko {
namespace {

// Answers GetRootId without recording it, so the log does not grow with the iterations.
class QuietVasko : public api_testing::RecordingVasko {
 public:
  using RecordingVasko::RecordingVasko;
  void GetRootId(RootIdCallback callback) override { callback("root"); }
};

// The client thread's looper as an app's would be: ScheduleWork queues the task under a
// mutex and signals a condition variable; the client thread runs the queue. (The tests'
// LooperPlatform also records every task's thread names and delays, a system call and a
// growing vector per task, which is the test's cost, not the adapter's.)
class ClientLooper : public PlatformDelegate {
 public:
  void ScheduleWork(uint32_t /*delay_ms*/, std::function<void()> task) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(task));
    }
    cv_.notify_one();
  }
  // Runs queued tasks on the calling thread until `*done` is set by one of them.
  void RunUntil(const bool* done) {
    while (!*done) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

template <typename Platform>
void TimeAdapterRoundTrip(benchmark::State& state, std::shared_ptr<Platform> platform) {
  auto events = std::make_shared<api_testing::EventList>();
  VaskoFactoryOptions options;
  options.platform_delegate = platform;
  options.use_background_thread = true;
  std::shared_ptr<Vasko> adapter = CreateVasko(
      options, [events](const VaskoFactoryOptions&) { return std::make_shared<QuietVasko>(events); });
  for (auto _ : state) {
    bool done = false;
    adapter->GetRootId([&done](const std::string&) { done = true; });
    platform->RunUntil(&done);
  }
  adapter->Shutdown();
}

void BM_AdapterRoundTrip(benchmark::State& state) {
  TimeAdapterRoundTrip(state, std::make_shared<ClientLooper>());
}
// Also by the CPU time of all threads: the adapter's work on its own threads counts.
BENCHMARK(BM_AdapterRoundTrip);
BENCHMARK(BM_AdapterRoundTrip)->MeasureProcessCPUTime();

// The same over the tests' recording looper.
class RecordingLooper : public api_testing::LooperPlatform {
 public:
  void RunUntil(const bool* done) {
    LooperPlatform::RunUntil([done] { return *done; });
  }
};
void BM_AdapterRoundTripRecordingLooper(benchmark::State& state) {
  TimeAdapterRoundTrip(state, std::make_shared<RecordingLooper>());
}
BENCHMARK(BM_AdapterRoundTripRecordingLooper);

// One hand-off: a flag under a mutex, signalled through a condition variable.
class Hop {
 public:
  void Signal() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ready_ = true;
    }
    cv_.notify_one();
  }
  // Returns false when told to stop.
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return ready_ || stop_; });
    ready_ = false;
    return !stop_;
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ready_ = false;
  bool stop_ = false;
};

void BM_ThreeRawHops(benchmark::State& state) {
  Hop to_first, to_second, back;
  std::thread first([&] {
    while (to_first.Wait()) to_second.Signal();
  });
  std::thread second([&] {
    while (to_second.Wait()) back.Signal();
  });
  for (auto _ : state) {
    to_first.Signal();
    back.Wait();
  }
  to_first.Stop();
  to_second.Stop();
  first.join();
  second.join();
}
BENCHMARK(BM_ThreeRawHops);
BENCHMARK(BM_ThreeRawHops)->MeasureProcessCPUTime();

}  // namespace
}  // namespace vasko

BENCHMARK_MAIN();
