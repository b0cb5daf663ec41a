// Sleeps and clocks of the factory test programs.
//
// Every sleep and every time-out of the programs goes through this layer, so tests can run
// the programs on scaled time: the environment variable FT_TIME_SCALE (a decimal factor,
// default 1) or SetTimeScale multiplies every duration asked for. MonotonicNow is the
// monotonic clock itself, never scaled. Callable from any thread.
#ifndef PLATFORM_ANDROID_CLOCK_H_
#define PLATFORM_ANDROID_CLOCK_H_

#include <chrono>
#include <cstdint>
#include <functional>

namespace android_platform {

// The duration the program should really wait for `d`.
std::chrono::nanoseconds Scaled(std::chrono::nanoseconds d);

// Sleeps for the scaled duration of `d`.
void Sleep(std::chrono::nanoseconds d);
inline void SleepMs(long ms) { Sleep(std::chrono::milliseconds(ms)); }

std::chrono::steady_clock::time_point MonotonicNow();

// Overrides FT_TIME_SCALE; a factor of 0 or below restores the environment's.
void SetTimeScale(double factor);

// The wall clock as the programs read it: whole seconds (time()) and microseconds since
// the epoch (gettimeofday()). Tests may replace both with one simulated clock.
int64_t WallSeconds();
int64_t WallMicros();
// A process started with FT_WALL_CLOCK="<second_us> <step_us>" begins on such a clock
// that reads 0 first and advances `step_us` at every reading.
// Replaces the wall clock: `micros` is called for every reading and the seconds are its
// whole seconds divided by `second_length_us` microseconds; an empty function restores the
// real clock.
void SetFakeWallClock(std::function<int64_t()> micros, int64_t second_length_us = 1000000);

}  // namespace android_platform

#endif  // PLATFORM_ANDROID_CLOCK_H_
