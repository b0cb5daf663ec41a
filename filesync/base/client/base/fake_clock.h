// A Clock for tests: time moves only through Advance. Any thread may read or advance it.
//
// WaitFor sleeps for real at most one millisecond at a time, so a thread waiting for a
// fake due time notices an Advance promptly without the test sleeping for real. A test
// that must know the waiting thread has seen an Advance calls AwaitWaiterCaughtUp.
#ifndef FILESYNC_BASE_CLIENT_BASE_FAKE_CLOCK_H_
#define FILESYNC_BASE_CLIENT_BASE_FAKE_CLOCK_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "filesync/base/client/base/clock.h"

namespace vasko {

class FakeClock final : public Clock {
 public:
  // Starts at an arbitrary but realistic wall time (2026-01-01T00:00:00Z).
  FakeClock() = default;

  void AdvanceMicros(int64_t micros) {
    monotonic_nanos_.fetch_add(micros * 1000);
    wall_micros_.fetch_add(micros);
  }
  void AdvanceMillis(int64_t millis) { AdvanceMicros(millis * 1000); }
  void AdvanceThreadCpuMicros(int64_t micros) { cpu_micros_.fetch_add(micros); }
  // Moves only the wall clock, as a user setting the system time would.
  void SetWallMicros(int64_t micros) { wall_micros_.store(micros); }

  int64_t MonotonicNanos() const override { return monotonic_nanos_.load(); }
  int64_t WallMicros() const override { return wall_micros_.load(); }
  int64_t ThreadCpuMicros() const override { return cpu_micros_.load(); }
  void WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
               int64_t micros) const override {
    if (micros <= 0) return;
    waits_.fetch_add(1);
    cv.wait_for(lock, std::chrono::milliseconds(1));
  }

  // Returns once the thread that keeps waiting on this clock has read it again after
  // this call began, and so has acted on everything due by then. Each wait follows a read
  // of the clock, so the second wait to begin after the call began follows such a read.
  // For a test whose one waiting thread stays in WaitFor (something is still pending).
  void AwaitWaiterCaughtUp() const {
    const int64_t start = waits_.load();
    while (waits_.load() < start + 2) std::this_thread::yield();
  }

 private:
  std::atomic<int64_t> monotonic_nanos_{int64_t{1000} * 1000000000};
  std::atomic<int64_t> wall_micros_{int64_t{1767225600} * 1000000};
  std::atomic<int64_t> cpu_micros_{0};
  mutable std::atomic<int64_t> waits_{0};  // WaitFor calls that waited
};

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_BASE_FAKE_CLOCK_H_
