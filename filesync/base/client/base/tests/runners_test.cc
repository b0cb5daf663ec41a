/*
 * Drives the three timing helpers with a manual executor whose clock moves only when a test
 * advances it, so delays are checked to the millisecond without waiting. DelayedRunner merges
 * requests while one is pending, ThrottledRunner repeats a task at an interval until it is
 * cancelled or destroyed, and ExponentialBackoff grows a delay depending on how far apart its
 * calls are. With the backoff, NextDelay sets the current delay and ScheduleRetry then posts with
 * it.
 */
#include "filesync/base/client/base/runners.h"

#include <string>
#include <vector>

#include "filesync/base/client/base/testing/manual_executor.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using ::testing::ElementsAre;

TEST(DelayedRunnerTest, CoalescesRequestsWhilePending) {
  ManualExecutor executor;
  DelayedRunner runner(&executor);
  std::vector<std::string> runs;
  runner.RunSoon(1000, VASKO_TRACE_SITE("Soon"), [&] { runs.push_back("first"); });
  runner.RunSoon(1000, VASKO_TRACE_SITE("Soon"), [&] { runs.push_back("second"); });
  executor.AdvanceMillis(500);
  // The first request is due at 1000. This one, made at 500 for 10 ms later, is dropped and does
  // not bring the run forward: nothing has run by 999, and "first" runs at 1000.
  runner.RunSoon(10, VASKO_TRACE_SITE("Soon"), [&] { runs.push_back("third"); });
  EXPECT_TRUE(runner.pending());
  executor.AdvanceMillis(499);
  EXPECT_TRUE(runs.empty());
  executor.AdvanceMillis(1);
  EXPECT_THAT(runs, ElementsAre("first"));
  EXPECT_FALSE(runner.pending());
  executor.AdvanceMillis(10000);
  EXPECT_THAT(runs, ElementsAre("first"));
}

TEST(DelayedRunnerTest, TaskMayScheduleItselfAgain) {
  ManualExecutor executor;
  DelayedRunner runner(&executor);
  int runs = 0;
  std::function<void()> task = [&] {
    ++runs;
    // This works only if the pending state is cleared before the task is called; otherwise the
    // request would be merged into the run in progress and lost. The runs fall at 100, 200 and 300
    // ms.
    if (runs < 3) runner.RunSoon(100, VASKO_TRACE_SITE("Again"), task);
  };
  runner.RunSoon(100, VASKO_TRACE_SITE("Again"), task);
  executor.AdvanceMillis(1000);
  EXPECT_EQ(runs, 3);
}

TEST(DelayedRunnerTest, ShutDownExecutorRunsNothingAndPendingStays) {
  ManualExecutor executor;
  DelayedRunner runner(&executor);
  bool ran = false;
  runner.RunSoon(5, VASKO_TRACE_SITE("Soon"), [&] { ran = true; });
  executor.SetShutDown();
  executor.AdvanceMillis(10);
  EXPECT_FALSE(ran);
  // The pending state ends when the task runs, and a task skipped because of shutdown does not end
  // it.
  EXPECT_TRUE(runner.pending());
}

TEST(DelayedRunnerTest, LongDelaysAreNotTruncated) {
  ManualExecutor executor;
  DelayedRunner runner(&executor);
  const int64_t four_hours = int64_t{4} * 3600 * 1000;
  const int64_t beyond_32_bits = int64_t{5000000000};
  runner.RunSoon(four_hours, VASKO_TRACE_SITE("Long"), [] {});
  // A second runner is needed because the first still has a request pending and would drop this
  // one. 5000000000 does not fit in 32 bits, whose unsigned maximum is 4294967295.
  DelayedRunner other(&executor);
  other.RunSoon(beyond_32_bits, VASKO_TRACE_SITE("Longer"), [] {});
  EXPECT_THAT(executor.posted_delays(), ElementsAre(four_hours, beyond_32_bits));
}

TEST(ThrottledRunnerTest, RunsNowAndEveryIntervalUntilCancelled) {
  ManualExecutor executor;
  std::vector<int64_t> run_times;
  auto runner = std::make_unique<ThrottledRunner>(&executor);
  runner->Run(600000, VASKO_TRACE_SITE("Tick"), [&] { run_times.push_back(executor.now_ms()); });
  const int64_t start = executor.now_ms();
  executor.RunUntilIdle();
  executor.AdvanceMillis(3 * 600000);
  // The first run comes at once, and the next ones at 600000, 1200000 and 1800000 ms after the
  // start.
  ASSERT_EQ(run_times.size(), 4u);
  for (size_t i = 0; i < run_times.size(); ++i) {
    EXPECT_EQ(run_times[i] - start, static_cast<int64_t>(i) * 600000);
  }
  // A tick is still queued in the executor at this point. It must do nothing when its time comes,
  // without using the destroyed runner.
  runner.reset();  // the owner goes away: cancelled
  executor.AdvanceMillis(5 * 600000);
  EXPECT_EQ(run_times.size(), 4u);
  EXPECT_EQ(executor.pending_count(), 0u) << "a cancelled tick schedules nothing";
}

TEST(ThrottledRunnerTest, CancelBeforeTheFirstRun) {
  ManualExecutor executor;
  ThrottledRunner runner(&executor);
  int runs = 0;
  runner.Run(1000, VASKO_TRACE_SITE("Tick"), [&] { ++runs; });
  // The first run is posted, not made inside Run, so a cancel straight afterwards still prevents
  // it.
  runner.Cancel();
  executor.AdvanceMillis(5000);
  EXPECT_EQ(runs, 0);
}

class ExponentialBackoffTest : public ::testing::Test {
 protected:
  // Calls NextDelay `count` times, `spacing_ms` apart, and returns the delays.
  std::vector<int64_t> Delays(ExponentialBackoff* backoff, int count, int64_t spacing_ms) {
    std::vector<int64_t> delays;
    for (int i = 0; i < count; ++i) {
      // The clock moves between calls only, because the growth depends on the time since the
      // previous call.
      if (i > 0) executor_.clock()->AdvanceMillis(spacing_ms);
      backoff->NextDelay();
      delays.push_back(backoff->current_delay_ms());
    }
    return delays;
  }
  ManualExecutor executor_;
};

TEST_F(ExponentialBackoffTest, DefaultOptionsDoubleUpToTheMaximum) {
  auto backoff =
      ExponentialBackoff::FromOptions(options::ExponentialBackoffOptions(), &executor_,
                                      executor_.clock());
  EXPECT_EQ(backoff->current_delay_ms(), 0);
  EXPECT_THAT(Delays(backoff.get(), 5, 2000), ElementsAre(200, 400, 800, 1600, 3200));
  // Doubling from 3200 gives 3276800 after ten steps, and the eleventh would pass the maximum of
  // 3600000. The rest of the 40 steps check that the delay stays there.
  for (int i = 0; i < 40; ++i) {
    executor_.clock()->AdvanceMillis(5000);
    backoff->NextDelay();
    EXPECT_LE(backoff->current_delay_ms(), 3600000);
  }
  EXPECT_EQ(backoff->current_delay_ms(), 3600000);
  backoff->Reset();
  backoff->NextDelay();
  EXPECT_EQ(backoff->current_delay_ms(), 200);
}

TEST_F(ExponentialBackoffTest, CloseRetriesGrowMoreSlowly) {
  ExponentialBackoff backoff(200, 3600000, 2, &executor_, executor_.clock());
  // 100 ms apart: q = 10, growth 200 / 10.
  EXPECT_THAT(Delays(&backoff, 2, 100), ElementsAre(200, 220));
  ExponentialBackoff half(200, 3600000, 2, &executor_, executor_.clock());
  // 600 ms apart: q = 1, divided by at least 2.
  EXPECT_THAT(Delays(&half, 2, 600), ElementsAre(200, 300));
  // 200 / 1000 rounds down to 0, but the delay still rises by at least 1 ms a call.
  ExponentialBackoff instant(200, 3600000, 2, &executor_, executor_.clock());
  // 0 ms apart counts as 1 ms: q = 1000.
  EXPECT_THAT(Delays(&instant, 3, 0), ElementsAre(200, 201, 202));
}

TEST_F(ExponentialBackoffTest, SmallOrNegativeMultipliersAddOneMillisecond) {
  // A multiplier of 1 gives no growth by itself, and smaller ones would shrink the delay. In each
  // case the minimum step of 1 ms applies.
  for (int64_t multiplier : {1, 0, -3}) {
    ExponentialBackoff backoff(200, 3600000, multiplier, &executor_, executor_.clock());
    EXPECT_THAT(Delays(&backoff, 4, 5000), ElementsAre(200, 201, 202, 203)) << multiplier;
  }
}

TEST_F(ExponentialBackoffTest, HugeMultiplierSaturatesAtTheMaximum) {
  // The second step, 200 times 2^40, already exceeds the maximum. The third would be 2^40 times
  // 2^40, or 2^80, which overflows 64 bits, so the limit has to hold without relying on that
  // product.
  ExponentialBackoff backoff(200, int64_t{1} << 40, int64_t{1} << 40, &executor_,
                             executor_.clock());
  EXPECT_THAT(Delays(&backoff, 3, 5000), ElementsAre(200, int64_t{1} << 40, int64_t{1} << 40));
}

TEST_F(ExponentialBackoffTest, ScheduleRetryPostsWithTheCurrentDelay) {
  ExponentialBackoff backoff(200, 3600000, 2, &executor_, executor_.clock());
  int runs = 0;
  // The current delay starts at 0, so without this call the retry would be posted with no delay.
  backoff.NextDelay();
  backoff.ScheduleRetry(VASKO_TRACE_SITE("Retry"), [&] { ++runs; });
  EXPECT_THAT(executor_.posted_delays(), ElementsAre(200));
  executor_.AdvanceMillis(199);
  EXPECT_EQ(runs, 0);
  executor_.AdvanceMillis(1);
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace vasko
