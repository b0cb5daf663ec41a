// An Executor for tests that runs nothing by itself: posted tasks wait until the test
// advances its FakeClock. Tasks run on the test's thread, earliest due time first, tasks
// with equal due times in posting order. Not thread-safe.
#ifndef FILESYNC_BASE_CLIENT_BASE_TESTING_MANUAL_EXECUTOR_H_
#define FILESYNC_BASE_CLIENT_BASE_TESTING_MANUAL_EXECUTOR_H_

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "filesync/base/client/base/executor.h"
#include "filesync/base/client/base/fake_clock.h"

namespace vasko {

class ManualExecutor : public Executor {
 public:
  explicit ManualExecutor(Tracer* tracer = nullptr) : Executor(tracer) {}

  void Post(int64_t delay_ms, Task task) override {
    posted_delays_.push_back(delay_ms);
    const int64_t due = now_ms() + (delay_ms > 0 ? delay_ms : 0);
    tasks_.emplace(std::make_pair(due, next_sequence_++), std::move(task));
  }

  // Runs every task due by now + `millis`, moving the clock to each task's due time.
  void AdvanceMillis(int64_t millis) {
    const int64_t target = now_ms() + millis;
    while (!tasks_.empty() && tasks_.begin()->first.first <= target) {
      auto entry = tasks_.begin();
      const int64_t due = entry->first.first;
      Task task = std::move(entry->second);
      tasks_.erase(entry);
      if (due > now_ms()) clock_.AdvanceMillis(due - now_ms());
      task();
    }
    if (target > now_ms()) clock_.AdvanceMillis(target - now_ms());
  }

  // Runs what is due now (also tasks that those post with delay 0).
  void RunUntilIdle() { AdvanceMillis(0); }

  int64_t now_ms() const { return clock_.MonotonicNanos() / 1000000; }
  size_t pending_count() const { return tasks_.size(); }
  // Due time (in now_ms() terms) of the earliest pending task, or -1.
  int64_t next_due_ms() const { return tasks_.empty() ? -1 : tasks_.begin()->first.first; }
  const std::vector<int64_t>& posted_delays() const { return posted_delays_; }
  FakeClock* clock() { return &clock_; }

 private:
  FakeClock clock_;
  std::map<std::pair<int64_t, uint64_t>, Task> tasks_;
  uint64_t next_sequence_ = 0;
  std::vector<int64_t> posted_delays_;
};

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_BASE_TESTING_MANUAL_EXECUTOR_H_
