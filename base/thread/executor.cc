/*
 * Turns std::function arguments into closures for the virtual Closure methods. A function that
 * converts to a null closure is quietly dropped.
 */
#include "base/thread/executor.h"

#include <memory>

#include "absl/time/clock.h"
#include "base/util/functional/to_callback.h"

namespace thread {
namespace {
constexpr int64_t kMaxDelayMs = 2147483647;
}  // namespace

void Executor::Schedule(std::function<void()> function) {
  Closure* closure = ToCallback(std::move(function));
  if (closure != nullptr) Schedule(closure);
}

namespace {
// Converts the function and offers it through `offer`; a refused closure is deleted.
bool OfferFunction(Executor* executor, bool (Executor::*offer)(Closure*),
                   std::function<void()> function) {
  Closure* closure = ToCallback(std::move(function));
  // Nothing to run counts as accepted, so the caller sees no refusal.
  if (closure == nullptr) return true;
  if ((executor->*offer)(closure)) return true;
  delete closure;
  return false;
}
}  // namespace

bool Executor::TrySchedule(std::function<void()> function) {
  return OfferFunction(this, static_cast<bool (Executor::*)(Closure*)>(&Executor::TrySchedule),
                       std::move(function));
}

bool Executor::TryScheduleIfIdle(std::function<void()> function) {
  return OfferFunction(
      this, static_cast<bool (Executor::*)(Closure*)>(&Executor::TryScheduleIfIdle),
      std::move(function));
}

void Executor::ScheduleAt(absl::Time time, std::function<void()> function) {
  const absl::Duration left = time - absl::Now();
  int64_t delay_ms = 0;
  // Rounds up, so 1.2 ms becomes 2 and the function isn't started early.
  if (left > absl::ZeroDuration()) delay_ms = absl::ToInt64Milliseconds(absl::Ceil(left, absl::Milliseconds(1)));
  // A 60-day wait (5,184,000,000 ms) takes two full delays and then 889,032,706 ms. Each round
  // measures again from the current time, and the executor must outlive them all because the
  // lambda captures this.
  if (delay_ms >= kMaxDelayMs) {
    // Too far for one timer: wait the longest delay, then try again.
    AddAfter(kMaxDelayMs, ToCallback([this, time, function = std::move(function)]() mutable {
               ScheduleAt(time, std::move(function));
             }));
    return;
  }
  Closure* closure = ToCallback(std::move(function));
  if (closure != nullptr) AddAfter(delay_ms, closure);
}

}  // namespace thread
