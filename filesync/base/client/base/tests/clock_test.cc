/*
 * Checks the real clocks for plausible readings, and the stopwatch and CPU timer against a
 * FakeClock moved by hand.
 */
#include "filesync/base/client/base/clock.h"

#include "filesync/base/client/base/fake_clock.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

TEST(ClockTest, RealReadingsAreConsistent) {
  const int64_t micros = NowMicros();
  const int64_t millis = NowMillis();
  EXPECT_GT(micros, int64_t{1600000000} * 1000000);
  // Holds because micros was read first; in the other order, a millisecond boundary between the
  // readings could break it.
  EXPECT_LE(micros / 1000, millis);
  EXPECT_LT(millis - micros / 1000, 1000);
  EXPECT_GT(MonotonicMicros(), 0);
}

TEST(StopwatchTest, MeasuresFakeTimeAndRestarts) {
  FakeClock clock;
  Stopwatch stopwatch(&clock);
  EXPECT_EQ(stopwatch.ElapsedMicros(), 0);
  clock.AdvanceMicros(1999);
  EXPECT_EQ(stopwatch.ElapsedMicros(), 1999);
  // 1999 microseconds are cut down to 1 millisecond, not rounded to 2.
  EXPECT_EQ(stopwatch.ElapsedMillis(), 1);
  stopwatch.Restart();
  EXPECT_EQ(stopwatch.ElapsedMicros(), 0);
  EXPECT_EQ(NanosToMicros(stopwatch.start_nanos()), MonotonicMicros(&clock));
}

TEST(ThreadCpuTimerTest, LargeCpuTimesStayPositiveAndIncreasing) {
  FakeClock clock;
  // The int64_t factor keeps the product, 2148000000, from overflowing int.
  clock.AdvanceThreadCpuMicros(int64_t{2148} * 1000000);  // past 2^31 microseconds
  ThreadCpuTimer timer(&clock);
  EXPECT_GT(timer.start_micros(), int64_t{2147483647});
  clock.AdvanceThreadCpuMicros(5);
  EXPECT_EQ(timer.ElapsedMicros(), 5);

  ThreadCpuTimer real;
  // Being volatile, the sink keeps the loop from being optimised away.
  volatile int64_t sink = 0;
  for (int i = 0; i < 100000; ++i) sink = sink + i;
  EXPECT_GE(real.ElapsedMicros(), 0);
  EXPECT_GE(real.start_micros(), 0);
}

}  // namespace
}  // namespace vasko
