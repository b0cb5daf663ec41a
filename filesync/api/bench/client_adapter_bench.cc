// The threaded client adapter's round trip (call, "vasko_thread", "client_executor", the
// platform's queue, the callback on the calling thread) against a baseline of three raw
// hand-offs between threads through a mutex and a condition variable each.
#include <benchmark/benchmark.h>

#include <condition_variable>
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

void BM_AdapterRoundTrip(benchmark::State& state) {
  auto platform = std::make_shared<api_testing::LooperPlatform>();
  auto events = std::make_shared<api_testing::EventList>();
  VaskoFactoryOptions options;
  options.platform_delegate = platform;
  options.use_background_thread = true;
  std::shared_ptr<Vasko> adapter = CreateVasko(
      options, [events](const VaskoFactoryOptions&) { return std::make_shared<QuietVasko>(events); });
  for (auto _ : state) {
    bool done = false;
    adapter->GetRootId([&done](const std::string&) { done = true; });
    platform->RunUntil([&done] { return done; });
  }
  adapter->Shutdown();
}
BENCHMARK(BM_AdapterRoundTrip);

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

}  // namespace
}  // namespace vasko

BENCHMARK_MAIN();
