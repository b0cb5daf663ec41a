#include "android_platform/clock.h"

#include <stdlib.h>

#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <thread>

namespace android_platform {
namespace {

std::atomic<double>& OverrideScale() {
  static std::atomic<double> scale{0.0};
  return scale;
}

double EnvironmentScale() {
  const char* text = getenv("FT_TIME_SCALE");
  if (text == nullptr || *text == '\0') return 1.0;
  char* end = nullptr;
  double factor = strtod(text, &end);
  return (end != text && factor > 0) ? factor : 1.0;
}

double Scale() {
  double factor = OverrideScale().load();
  if (factor > 0) return factor;
  static const double environment = EnvironmentScale();  // read once per process
  return environment;
}

struct FakeWallClock {
  std::mutex mu;
  std::function<int64_t()> micros;
  int64_t second_length_us = 1000000;
};

// FT_WALL_CLOCK="<second_us> <step_us>" starts a process on a simulated wall clock: it
// reads 0 first, advances `step_us` at every reading, and its seconds last `second_us`.
// Process tests use it to give a program a clock of their choosing.
void FromEnvironment(FakeWallClock& fake) {
  const char* text = getenv("FT_WALL_CLOCK");
  if (text == nullptr) return;
  char* end = nullptr;
  long long second_us = strtoll(text, &end, 10);
  long long step_us = strtoll(end, &end, 10);
  if (second_us <= 0 || step_us <= 0) return;
  auto now = std::make_shared<std::atomic<int64_t>>(0);
  fake.micros = [now, step_us] { return now->fetch_add(step_us); };
  fake.second_length_us = second_us;
}

FakeWallClock& Fake() {
  static FakeWallClock* fake = [] {
    auto* made = new FakeWallClock;
    FromEnvironment(*made);
    return made;
  }();
  return *fake;
}

}  // namespace

int64_t WallMicros() {
  FakeWallClock& fake = Fake();
  {
    std::lock_guard<std::mutex> lock(fake.mu);
    if (fake.micros) return fake.micros();
  }
  timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
}

int64_t WallSeconds() {
  FakeWallClock& fake = Fake();
  {
    std::lock_guard<std::mutex> lock(fake.mu);
    if (fake.micros) return fake.micros() / fake.second_length_us;
  }
  return static_cast<int64_t>(time(nullptr));
}

void SetFakeWallClock(std::function<int64_t()> micros, int64_t second_length_us) {
  FakeWallClock& fake = Fake();
  std::lock_guard<std::mutex> lock(fake.mu);
  fake.micros = std::move(micros);
  fake.second_length_us = second_length_us > 0 ? second_length_us : 1000000;
}

std::chrono::nanoseconds Scaled(std::chrono::nanoseconds d) {
  return std::chrono::nanoseconds(static_cast<long long>(static_cast<double>(d.count()) * Scale()));
}

void Sleep(std::chrono::nanoseconds d) { std::this_thread::sleep_for(Scaled(d)); }

std::chrono::steady_clock::time_point MonotonicNow() { return std::chrono::steady_clock::now(); }

void SetTimeScale(double factor) { OverrideScale().store(factor); }

}  // namespace android_platform
