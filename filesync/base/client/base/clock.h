// Clock readings of the file-sync core: wall-clock and monotonic time, the calling
// thread's CPU time, a monotonic Stopwatch and a ThreadCpuTimer.
//
// Every reading goes through a Clock. Clock::Real() reads the system clocks; tests hand a
// FakeClock (fake_clock.h) to the executor, the runners and the token bucket so that time
// only moves when the test says so. Durations are signed 64-bit throughout.
//
// Any thread may read a clock. A Stopwatch or ThreadCpuTimer belongs to one thread.
#ifndef FILESYNC_BASE_CLIENT_BASE_CLOCK_H_
#define FILESYNC_BASE_CLIENT_BASE_CLOCK_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vasko {

class Clock {
 public:
  virtual ~Clock() = default;

  // CLOCK_MONOTONIC in nanoseconds.
  virtual int64_t MonotonicNanos() const = 0;
  // CLOCK_REALTIME in microseconds since the Unix epoch.
  virtual int64_t WallMicros() const = 0;
  // CLOCK_THREAD_CPUTIME_ID of the calling thread in microseconds.
  virtual int64_t ThreadCpuMicros() const = 0;

  // Blocks on `cv` (with `lock` held) for at most `micros` of this clock's time, or until
  // notified; spurious returns are allowed, so callers read the clock again.
  virtual void WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                       int64_t micros) const = 0;

  // The system clocks; lives for the whole process.
  static const Clock* Real();
};

// Wall clock in milliseconds and microseconds since the Unix epoch; monotonic clock in
// microseconds.
int64_t NowMillis(const Clock* clock = Clock::Real());
int64_t NowMicros(const Clock* clock = Clock::Real());
int64_t MonotonicMicros(const Clock* clock = Clock::Real());

// Measures elapsed monotonic time from its construction or last Restart.
class Stopwatch {
 public:
  explicit Stopwatch(const Clock* clock = Clock::Real())
      : clock_(clock), start_nanos_(clock->MonotonicNanos()) {}

  void Restart() { start_nanos_ = clock_->MonotonicNanos(); }
  // (now - start) in microseconds, truncated toward zero.
  int64_t ElapsedMicros() const { return (clock_->MonotonicNanos() - start_nanos_) / 1000; }
  // Whole milliseconds elapsed (microseconds / 1000, truncated).
  int64_t ElapsedMillis() const { return ElapsedMicros() / 1000; }
  int64_t start_nanos() const { return start_nanos_; }

 private:
  const Clock* clock_;
  int64_t start_nanos_;
};

// The stopwatch's start value in monotonic microseconds (trace time stamps).
inline int64_t NanosToMicros(int64_t nanos) { return nanos / 1000; }

// Measures the calling thread's CPU time from its construction.
class ThreadCpuTimer {
 public:
  explicit ThreadCpuTimer(const Clock* clock = Clock::Real())
      : clock_(clock), start_micros_(clock->ThreadCpuMicros()) {}

  int64_t start_micros() const { return start_micros_; }
  int64_t ElapsedMicros() const { return clock_->ThreadCpuMicros() - start_micros_; }

 private:
  const Clock* clock_;
  int64_t start_micros_;
};

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_BASE_CLOCK_H_
