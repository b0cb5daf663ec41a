// LooperPlatform: a platform delegate for the threaded adapter's tests whose
// ScheduleWork queues each task by (delay, sequence) with the thread that gave it, and
// runs nothing itself: the test thread plays the client thread and runs the queue with
// RunUntil or RunPending, recording the thread each task ran on. Its network and
// background-syncing answers are settable, and it records the calls that reach it.
//
// ScheduleWork and the recorded calls may come from any thread; RunUntil and
// RunPending run on the test thread.
#ifndef FILESYNC_API_TESTING_CLIENT_LOOPER_H_
#define FILESYNC_API_TESTING_CLIENT_LOOPER_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "filesync/api/testing/thread_name.h"
#include "filesync/base/client/base/platform_delegate.h"
#include "testing/hang_guard.h"

namespace vasko {
namespace api_testing {

class LooperPlatform : public PlatformDelegate {
 public:
  void ScheduleWork(uint32_t delay_ms, std::function<void()> task) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.emplace(std::make_pair(delay_ms, next_sequence_++), std::move(task));
      scheduling_threads_.push_back(CurrentThreadName());
    }
    changed_.notify_all();
  }

  void Initialize(const options::InitializeOptions& options) override {
    Record("Initialize " + std::to_string(options.ByteSizeLong()));
  }
  bool IsOnline() override {
    Record("IsOnline");
    std::lock_guard<std::mutex> lock(mutex_);
    return online_;
  }
  bool IsBackgroundSyncingEnabled() override {
    Record("IsBackgroundSyncingEnabled");
    std::lock_guard<std::mutex> lock(mutex_);
    return background_syncing_;
  }
  void ListenForNetworkStatusChange(std::function<void(bool)> listener) override {
    Record("ListenForNetworkStatusChange");
    std::lock_guard<std::mutex> lock(mutex_);
    listeners_.push_back(std::move(listener));
  }
  void NotifyInvalidCredentialInBatchResponse(
      const std::map<std::string, std::string>& headers) override {
    std::string line = "NotifyInvalidCredential";
    for (const auto& [key, value] : headers) line += " " + key + "=" + value;
    Record(line);
  }

  void SetOnline(bool online) {
    std::lock_guard<std::mutex> lock(mutex_);
    online_ = online;
  }
  void SetBackgroundSyncing(bool enabled) {
    std::lock_guard<std::mutex> lock(mutex_);
    background_syncing_ = enabled;
  }
  std::vector<std::function<void(bool)>> listeners() {
    std::lock_guard<std::mutex> lock(mutex_);
    return listeners_;
  }

  // Runs queued tasks one at a time on the calling thread until `done` holds. `done`
  // may turn true on another thread without a task (an engine thread taking its answer),
  // so while the queue is empty it is checked again every millisecond.
  void RunUntil(const std::function<bool()>& done) {
    while (!done()) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(1), [this] { return !queue_.empty(); });
      }
      RunOne();
    }
  }
  // Runs what is queued now (and what those tasks queue), never waiting.
  void RunPending() {
    while (RunOne()) {
    }
  }
  size_t queued() {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
  }
  // Waits until at least `count` tasks have been scheduled in all.
  void AwaitScheduled(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    hang_guard::AwaitOn(changed_, lock, [&] { return scheduling_threads_.size() >= count; },
                         R"(scheduling_threads_.size() >= count)");
  }

  std::vector<std::string> scheduling_threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return scheduling_threads_;
  }
  std::vector<std::string> running_threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_threads_;
  }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::vector<uint32_t> delays() {
    std::lock_guard<std::mutex> lock(mutex_);
    return delays_;
  }

 private:
  void Record(std::string call) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(std::move(call) + " on " + CurrentThreadName());
    }
    changed_.notify_all();
  }

  bool RunOne() {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (queue_.empty()) return false;
      auto first = queue_.begin();
      delays_.push_back(first->first.first);
      task = std::move(first->second);
      queue_.erase(first);
      running_threads_.push_back(CurrentThreadName());
    }
    task();
    return true;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::pair<uint32_t, uint64_t>, std::function<void()>> queue_;
  uint64_t next_sequence_ = 0;
  std::vector<std::string> scheduling_threads_;
  std::vector<std::string> running_threads_;
  std::vector<std::string> calls_;
  std::vector<uint32_t> delays_;
  std::vector<std::function<void(bool)>> listeners_;
  bool online_ = true;
  bool background_syncing_ = true;
};

}  // namespace api_testing
}  // namespace vasko

#endif  // FILESYNC_API_TESTING_CLIENT_LOOPER_H_
