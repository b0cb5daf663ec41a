// Sleeps and clocks of the factory test programs.
//
// Every sleep and every time-out of the programs goes through this layer, so tests can run
// the programs on scaled time: the environment variable FT_TIME_SCALE (a decimal factor,
// default 1) or SetTimeScale multiplies every duration asked for. MonotonicNow is the
// monotonic clock itself, never scaled. Callable from any thread.
#ifndef PLATFORM_ANDROID_CLOCK_H_
#define PLATFORM_ANDROID_CLOCK_H_

#include <chrono>

namespace android_platform {

// The duration the program should really wait for `d`.
std::chrono::nanoseconds Scaled(std::chrono::nanoseconds d);

// Sleeps for the scaled duration of `d`.
void Sleep(std::chrono::nanoseconds d);
inline void SleepMs(long ms) { Sleep(std::chrono::milliseconds(ms)); }

std::chrono::steady_clock::time_point MonotonicNow();

// Overrides FT_TIME_SCALE; a factor of 0 or below restores the environment's.
void SetTimeScale(double factor);

}  // namespace android_platform

#endif  // PLATFORM_ANDROID_CLOCK_H_
