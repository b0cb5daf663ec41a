/*
 * Turns timing requests into executor posts, each sent through Wrap so that it carries the
 * executor's shut-down flag and tracer. The runners keep their state in a shared flag that the
 * posted closures also hold, so a closure may outlive its runner; the executor is a plain pointer
 * and must outlive them all. For retries, NextDelay picks the delay and ScheduleRetry only uses
 * it, so they are called in that order.
 */
#include "filesync/base/client/base/runners.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "filesync/base/client/base/executor_task.h"

namespace vasko {
namespace {

Task Wrap(Executor* executor, const TraceSite& location, Task task) {
  return MakeExecutorTask(executor->shut_down_flag(), location, std::move(task),
                          executor->tracer());
}

// One tick of a ThrottledRunner chain, due `interval_ms` after it is posted.
void ScheduleTick(Executor* executor, std::shared_ptr<bool> cancelled, int64_t interval_ms,
                  const TraceSite& location, Task task) {
  // Kept by address for the later ticks, so the site must live as long as the chain.
  const TraceSite* where = &location;
  executor->Post(interval_ms,
                 Wrap(executor, location,
                      [executor, cancelled, interval_ms, where, task = std::move(task)] {
                        if (*cancelled) return;
                        // Posted before the task runs, so the interval does not wait for the
                        // task's end. A task that cancels the chain leaves this one tick queued,
                        // and the check above ends it there.
                        ScheduleTick(executor, cancelled, interval_ms, *where, task);
                        task();
                      }));
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<int64_t>::max();
  return sum;
}

}  // namespace

void DelayedRunner::RunSoon(int64_t delay_ms, const TraceSite& location, Task task) {
  if (*pending_) return;  // `task` is destroyed unrun
  *pending_ = true;
  executor_->Post(delay_ms, Wrap(executor_, location,
                                 [pending = pending_, task = std::move(task)] {
                                   *pending = false;
                                   task();
                                 }));
}

void ThrottledRunner::Run(int64_t interval_ms, const TraceSite& location, Task task) {
  // Copies the task, since the chain below needs its own; a cancel before this first run stops it
  // too.
  executor_->Post(0, Wrap(executor_, location, [cancelled = cancelled_, task] {
                    if (!*cancelled) task();
                  }));
  ScheduleTick(executor_, cancelled_, interval_ms, location, std::move(task));
}

ExponentialBackoff::ExponentialBackoff(int64_t initial_delay_ms, int64_t max_delay_ms,
                                       int64_t multiplier, Executor* executor,
                                       const Clock* clock)
    : initial_delay_ms_(initial_delay_ms),
      max_delay_ms_(max_delay_ms),
      multiplier_(multiplier),
      executor_(executor),
      clock_(clock) {}

std::unique_ptr<ExponentialBackoff> ExponentialBackoff::FromOptions(
    const options::ExponentialBackoffOptions& options, Executor* executor, const Clock* clock) {
  return std::make_unique<ExponentialBackoff>(
      static_cast<int64_t>(options.initial_delay_ms()),
      static_cast<int64_t>(options.max_delay_ms()), static_cast<int64_t>(options.multiplier()),
      executor, clock);
}

void ExponentialBackoff::NextDelay() {
  if (stopwatch_ == nullptr) stopwatch_ = std::make_unique<Stopwatch>(clock_);
  // Zero marks a first call or one after Reset.
  if (current_delay_ms_ == 0) {
    current_delay_ms_ = initial_delay_ms_;
  } else {
    int64_t growth;
    if (__builtin_mul_overflow(multiplier_ - 1, current_delay_ms_, &growth)) {
      growth = std::numeric_limits<int64_t>::max();
    }
    if (growth < 1) growth = 0;
    const int64_t elapsed_ms = std::max<int64_t>(stopwatch_->ElapsedMicros() / 1000, 1);
    // With a current delay of 1000 ms and multiplier 2, growth is 1000: a call 100 ms after the
    // previous one divides it by 10 and gives 1100, one after 600 ms divides by the least divisor,
    // 2, and gives 1500, and one after a second or more gives 2000, each capped by the maximum.
    if (elapsed_ms <= 999) {
      const int64_t quotient = 1000 / elapsed_ms;
      growth /= std::max<int64_t>(quotient, 2);
    }
    growth = std::max<int64_t>(growth, 1);
    current_delay_ms_ = std::min(max_delay_ms_, SaturatingAdd(current_delay_ms_, growth));
  }
  stopwatch_->Restart();
}

void ExponentialBackoff::ScheduleRetry(const TraceSite& location, Task task) {
  executor_->Post(current_delay_ms_, Wrap(executor_, location, std::move(task)));
}

}  // namespace vasko
