// FakeClock: a util::Clock whose time moves only when a test advances it. Thread-safe.
#ifndef CAMERA_GRAPH_TESTING_FAKE_CLOCK_H_
#define CAMERA_GRAPH_TESTING_FAKE_CLOCK_H_

#include <cstdint>

#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "base/util/time/clock.h"

namespace mauk {
namespace tesk {
namespace testing {

class FakeClock : public util::Clock {
 public:
  explicit FakeClock(int64_t unix_ms = 1700000000000) : now_(absl::FromUnixMillis(unix_ms)) {}

  absl::Time Now() override {
    absl::MutexLock lock(&mutex_);
    return now_;
  }
  void Sleep(absl::Duration duration) override { AdvanceMs(absl::ToInt64Milliseconds(duration)); }
  void SleepUntil(absl::Time time) override {
    absl::MutexLock lock(&mutex_);
    if (time > now_) now_ = time;
  }
  bool AwaitWithDeadline(absl::Mutex* mutex, const absl::Condition& condition,
                         absl::Time /*deadline*/) override {
    (void)mutex;
    return condition.Eval();
  }

  void AdvanceMs(int64_t ms) {
    absl::MutexLock lock(&mutex_);
    now_ += absl::Milliseconds(ms);
  }
  int64_t NowMs() { return absl::ToUnixMillis(Now()); }

 private:
  absl::Mutex mutex_;
  absl::Time now_;
};

}  // namespace testing
}  // namespace tesk
}  // namespace mauk

#endif  // CAMERA_GRAPH_TESTING_FAKE_CLOCK_H_
