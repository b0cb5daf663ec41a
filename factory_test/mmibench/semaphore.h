// A counting semaphore for the items' worker threads and the hardware modules' callbacks:
// Post from any thread, Wait or TimedWait from the waiting one. Time-outs are scaled
// (android_platform/clock.h) and run on the monotonic clock.
#ifndef FACTORY_TEST_MMIBENCH_SEMAPHORE_H_
#define FACTORY_TEST_MMIBENCH_SEMAPHORE_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "android_platform/clock.h"

class Semaphore {
 public:
  void Reset() {
    std::lock_guard<std::mutex> lock(mu_);
    count_ = 0;
  }
  void Post() {
    std::lock_guard<std::mutex> lock(mu_);
    ++count_;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return count_ > 0; });
    --count_;
  }
  // Waits at most `limit` (scaled); false when it ran out.
  bool TimedWait(std::chrono::nanoseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + android_platform::Scaled(limit);
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_until(lock, deadline, [this] { return count_ > 0; })) return false;
    --count_;
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

#endif  // FACTORY_TEST_MMIBENCH_SEMAPHORE_H_
