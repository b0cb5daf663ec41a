// thread::Executor: where closures run. Implemented by ThreadPool and by the default timer
// executor. The std::function forms convert with ToCallback and call the Closure forms.
// Thread-safe in every implementation of the library.
#ifndef BASE_THREAD_EXECUTOR_H_
#define BASE_THREAD_EXECUTOR_H_

#include <cstdint>
#include <functional>

#include "absl/time/time.h"
#include "base/callback.h"

namespace thread {

class Executor {
 public:
  virtual ~Executor() = default;

  // Runs the closure once, some time later.
  virtual void Schedule(Closure* closure) = 0;
  virtual void Schedule(std::function<void()> function);
  // Like Schedule, but refuses instead of waiting; the caller keeps a refused closure.
  virtual bool TrySchedule(Closure* closure) = 0;
  virtual bool TrySchedule(std::function<void()> function);
  // Schedules only when the closure can start at once.
  virtual bool TryScheduleIfIdle(Closure* closure) = 0;
  virtual bool TryScheduleIfIdle(std::function<void()> function);
  // Runs the closure after `milliseconds`.
  virtual void AddAfter(int64_t milliseconds, Closure* closure) = 0;
  // Runs the function at `time` (at once for a time in the past).
  virtual void ScheduleAt(absl::Time time, std::function<void()> function);
};

}  // namespace thread

#endif  // BASE_THREAD_EXECUTOR_H_
