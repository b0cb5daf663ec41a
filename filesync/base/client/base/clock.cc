#include "filesync/base/client/base/clock.h"

#include <time.h>

#include <chrono>

namespace vasko {
namespace {

int64_t ReadNanos(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t ReadMicros(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// A wait is cut into slices of at most an hour: the caller reads the clock again after
// each, and no duration conversion can overflow however far away the due time is.
constexpr int64_t kMaxWaitSliceMicros = int64_t{3600} * 1000000;

class RealClock final : public Clock {
 public:
  int64_t MonotonicNanos() const override { return ReadNanos(CLOCK_MONOTONIC); }
  int64_t WallMicros() const override { return ReadMicros(CLOCK_REALTIME); }
  int64_t ThreadCpuMicros() const override { return ReadMicros(CLOCK_THREAD_CPUTIME_ID); }
  void WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
               int64_t micros) const override {
    if (micros <= 0) return;
    if (micros > kMaxWaitSliceMicros) micros = kMaxWaitSliceMicros;
    cv.wait_for(lock, std::chrono::microseconds(micros));
  }
};

}  // namespace

const Clock* Clock::Real() {
  static const RealClock clock;  // trivially destructible state; safe at exit
  return &clock;
}

int64_t NowMicros(const Clock* clock) { return clock->WallMicros(); }
int64_t NowMillis(const Clock* clock) { return clock->WallMicros() / 1000; }
int64_t MonotonicMicros(const Clock* clock) { return clock->MonotonicNanos() / 1000; }

}  // namespace vasko
