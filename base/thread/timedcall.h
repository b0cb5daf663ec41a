// Timed calls: one process-wide min-heap of deadlines served by one thread, "timedcall".
//
// NewTimedCall(deadline, function, argument) calls function(argument) on that thread once
// the real-time clock reaches the deadline (seconds since the epoch); the record frees
// itself after the call. Callbacks must be short: one thread serves every timed call of
// the process. DefaultTimerExecutor() is a thread::Executor that runs each closure on the
// "timedcall" thread after a delay. Thread-safe; a callback may reschedule or cancel its
// own record.
#ifndef BASE_THREAD_TIMEDCALL_H_
#define BASE_THREAD_TIMEDCALL_H_

#include "base/thread/executor.h"

class TimedCall;

using TimedCallFunction = void (*)(void* argument);

// Calls function(argument) at the deadline (must be positive) on the timer thread.
TimedCall* NewTimedCall(double deadline_seconds, TimedCallFunction function, void* argument);

// A record frees itself once its call ran, so the two functions below are only for records
// whose call has not started yet (or, from inside the call, for the record being run).
//
// Cancels the record (waiting for a running call to finish unless called on the timer
// thread or with `no_wait`) and schedules it again when `deadline_seconds` is positive.
// Returns the previous argument.
void* RescheduleTimedCall(TimedCall* call, double deadline_seconds, TimedCallFunction function,
                          void* argument, bool no_wait);

// Cancels a scheduled record; does nothing for one that is not scheduled.
void CancelTimedCall(TimedCall* call);

// Cancels a record whose call has not started yet and frees it.
void DestroyTimedCall(TimedCall* call);

// Settings of the timer thread, for tests: how long it sleeps with nothing to do.
void SetTimedCallIdleWaitForTesting(absl::Duration wait);
// Number of times the timer thread woke with an empty heap.
int TimedCallIdleWakeupsForTesting();

namespace thread {
// The process's timer executor: every closure runs on the "timedcall" thread.
Executor* DefaultTimerExecutor();
}  // namespace thread

#endif  // BASE_THREAD_TIMEDCALL_H_
