// A thread-safe list of events for tests of threaded code, with a wait for the n-th
// event, and a one-shot gate a task can block on until the test opens it. Waits are bounded
// only by the hang guard (testing/hang_guard.h): a test's verdict never depends on how fast
// the machine is, and a missing event fails the test naming what it waited for.
#ifndef FILESYNC_BASE_CLIENT_BASE_TESTING_EVENT_LOG_H_
#define FILESYNC_BASE_CLIENT_BASE_TESTING_EVENT_LOG_H_

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>
#include "testing/hang_guard.h"

namespace vasko {

class EventLog {
 public:
  // Notifies under the lock: a waiter that sees its event may destroy the log at once,
  // so nothing here may touch it after the lock is released.
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    cv_.notify_all();
  }

  // Waits until `count` events are logged.
  void WaitForCount(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    hang_guard::AwaitOn(cv_, lock, [&] { return events_.size() >= count; },
                         R"(events_.size() >= count)");
  }

  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

class Gate {
 public:
  // Notifies under the lock, as EventLog::Add: the waiter usually owns the gate and
  // destroys it as soon as Wait returns.
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    hang_guard::AwaitOn(cv_, lock, [&] { return open_; }, R"(open_)");
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_BASE_TESTING_EVENT_LOG_H_
