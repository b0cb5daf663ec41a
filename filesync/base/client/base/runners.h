// Small schedulers over an Executor, used on the executor's own thread:
//
//   DelayedRunner       runs a task once after a delay; requests made while one is
//                       pending are dropped.
//   ThrottledRunner     runs a task at once and then every interval until cancelled
//                       (its destructor cancels).
//   ExponentialBackoff  computes growing retry delays and posts retries after them.
//
// Every run is posted wrapped like any other core task (shut-down flag, "RunTask" span).
// Durations are signed 64-bit milliseconds and reach Executor::Post whole (cut to 32 bits,
// a delay beyond 49.7 days would turn into a short one); a negative delay counts as zero. The runners'
// flags are shared by reference counting and are used only on the executor's thread.
#ifndef FILESYNC_BASE_CLIENT_BASE_RUNNERS_H_
#define FILESYNC_BASE_CLIENT_BASE_RUNNERS_H_

#include <cstdint>
#include <memory>

#include "filesync/base/client/base/clock.h"
#include "filesync/base/client/base/executor.h"
#include "filesync/base/client/base/trace_site.h"
#include "vasko/client/proto/options_proto_portable.pb.h"

namespace vasko {

class DelayedRunner {
 public:
  explicit DelayedRunner(Executor* executor) : executor_(executor) {}

  // Posts `task` after `delay_ms` unless a run is pending (then `task` is dropped). The
  // pending mark is cleared when the run starts, so the task may call RunSoon again.
  // Destroying the runner does not cancel an accepted run.
  void RunSoon(int64_t delay_ms, const TraceSite& location, Task task);

  bool pending() const { return *pending_; }

 private:
  Executor* const executor_;
  const std::shared_ptr<bool> pending_ = std::make_shared<bool>(false);
};

class ThrottledRunner {
 public:
  explicit ThrottledRunner(Executor* executor) : executor_(executor) {}
  // Cancels the chain: the next tick runs nothing and schedules nothing.
  ~ThrottledRunner() { *cancelled_ = true; }
  ThrottledRunner(const ThrottledRunner&) = delete;
  ThrottledRunner& operator=(const ThrottledRunner&) = delete;

  // Runs `task` now (delay 0), then after `interval_ms`, 2 x `interval_ms`, ...; each
  // tick schedules the next. Calling Run twice starts two chains.
  void Run(int64_t interval_ms, const TraceSite& location, Task task);

  void Cancel() { *cancelled_ = true; }

 private:
  Executor* const executor_;
  const std::shared_ptr<bool> cancelled_ = std::make_shared<bool>(false);
};

class ExponentialBackoff {
 public:
  ExponentialBackoff(int64_t initial_delay_ms, int64_t max_delay_ms, int64_t multiplier,
                     Executor* executor, const Clock* clock = Clock::Real());
  // From `initial_delay_ms`, `max_delay_ms` and `multiplier` of the options.
  static std::unique_ptr<ExponentialBackoff> FromOptions(
      const options::ExponentialBackoffOptions& options, Executor* executor,
      const Clock* clock = Clock::Real());

  // Advances the current delay: the initial delay first, then growth by
  // (multiplier - 1) x current, damped for retries less than a second apart, at least
  // 1 ms, never above the maximum.
  void NextDelay();
  // Posts `task` (wrapped) after the current delay.
  void ScheduleRetry(const TraceSite& location, Task task);
  void Reset() { current_delay_ms_ = 0; }

  int64_t current_delay_ms() const { return current_delay_ms_; }

 private:
  const int64_t initial_delay_ms_;
  const int64_t max_delay_ms_;
  const int64_t multiplier_;
  Executor* const executor_;
  const Clock* const clock_;
  int64_t current_delay_ms_ = 0;
  std::unique_ptr<Stopwatch> stopwatch_;  // since the previous NextDelay
};

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_BASE_RUNNERS_H_
