#include "android_platform/clock.h"

#include <stdlib.h>

#include <atomic>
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
  return factor > 0 ? factor : EnvironmentScale();
}

}  // namespace

std::chrono::nanoseconds Scaled(std::chrono::nanoseconds d) {
  return std::chrono::nanoseconds(static_cast<long long>(static_cast<double>(d.count()) * Scale()));
}

void Sleep(std::chrono::nanoseconds d) { std::this_thread::sleep_for(Scaled(d)); }

std::chrono::steady_clock::time_point MonotonicNow() { return std::chrono::steady_clock::now(); }

void SetTimeScale(double factor) { OverrideScale().store(factor); }

}  // namespace android_platform
