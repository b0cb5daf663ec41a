/*
 * Tests a token bucket that limits how often callbacks run, and the filler that decides when its
 * capacity may change. GetToken runs a callback at once if the window has enough tokens; otherwise
 * it takes what is there and posts retries for the next window. Capacity halves after throttling
 * and grows back after enough fully used windows, each subject to a minimum interval, and
 * RateLimitedRequest applies such a change when it is destroyed. A manual executor supplies both
 * the clock and the retries, so tests step time to the exact millisecond.
 */
#include "filesync/base/client/common/token_bucket.h"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/base/client/base/testing/manual_executor.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

options::TokenBucketOptions Options(float min_qps, float max_qps) {
  options::TokenBucketOptions options;
  options.set_min_qps(min_qps);
  options.set_max_qps(max_qps);
  return options;
}

class TokenBucketTest : public ::testing::Test {
 protected:
  void SetUp() override { sink_ = CapturingLogSink::Install(); }
  // The bucket gets a raw pointer to executor_ and its clock. Tests hold the bucket in a local
  // variable, so it is destroyed before the fixture's executor.
  std::unique_ptr<TokenBucket> Make(const options::TokenBucketOptions& options) {
    return TokenBucket::Create(&executor_, options, executor_.clock());
  }
  ManualExecutor executor_;
  std::shared_ptr<CapturingLogSink> sink_;
};

TEST_F(TokenBucketTest, SetUpNumbersInSinglePrecision) {
  struct Case {
    float min_qps;
    float max_qps;
    int32_t tokens_per_request;
    int32_t max_bucket_size;
  };
  // A request costs 1 / min_qps tokens, rounded down, with min_qps capped at 1. The bucket holds
  // max_qps times the unrounded cost, rounded down but at least 1: for 0.3 and 30 the cost is
  // 3.33, giving 3 tokens and a size of 100, where the rounded cost would give 90.
  const Case cases[] = {
      {0.1f, 30.0f, 10, 300},  // the defaults: 1 / 0.1f is 10 in float
      {0.3f, 30.0f, 3, 100},
      {0.7f, 3.0f, 1, 4},
      {2.0f, 30.0f, 1, 30},
      {2.0f, 0.5f, 1, 1},
      {0.1f, 0.0f, 10, 1},
      {1.0f, 1.0f, 1, 1},
  };
  for (const Case& c : cases) {
    auto bucket = Make(Options(c.min_qps, c.max_qps));
    EXPECT_EQ(bucket->tokens_per_request(), c.tokens_per_request) << c.min_qps;
    EXPECT_EQ(bucket->max_bucket_size(), c.max_bucket_size) << c.min_qps << " " << c.max_qps;
    EXPECT_EQ(bucket->capacity(), c.max_bucket_size);
    EXPECT_EQ(bucket->remaining(), 0);
    EXPECT_EQ(bucket->full_windows(), 0);
    EXPECT_EQ(bucket->window_ms(), 1000);
  }
  auto defaults = Make(options::TokenBucketOptions());
  EXPECT_EQ(defaults->tokens_per_request(), 10);
  EXPECT_EQ(defaults->max_bucket_size(), 300);
}

TEST_F(TokenBucketTest, LogsSetUpAndMinQpsAboveOne) {
  Make(Options(0.3f, 30.0f));
  EXPECT_TRUE(sink_->Contains(
      "TokenBucket initialized with max_bucket_size of 100, with each request requiring "
      "3.333333 tokens"));
  EXPECT_FALSE(sink_->Contains("min QPS > 1"));
  Make(Options(2.0f, 30.0f));
  ASSERT_TRUE(sink_->Contains("TokenBucket min QPS > 1 currently not supported, changing to 1"));
  for (const auto& line : sink_->lines()) {
    if (line.text.find("min QPS > 1") != std::string::npos) {
      EXPECT_EQ(line.severity, kLogError);
    }
  }
}

TEST_F(TokenBucketTest, ZeroNegativeAndNanMinQpsAreClamped) {
  for (float min_qps : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 1e-9f}) {
    // The lower bound is 1/1024, printed as 0.000977 in the log line, so a request costs 1024
    // tokens and the bucket holds 30 * 1024 = 30720.
    auto bucket = Make(Options(min_qps, 30.0f));
    EXPECT_EQ(bucket->tokens_per_request(), 1024) << min_qps;
    EXPECT_EQ(bucket->max_bucket_size(), 30720) << min_qps;
  }
  EXPECT_TRUE(sink_->Contains("is not supported, changing to 0.000977"));
  // The size is capped at 1000000000 because converting a float beyond the int32_t range is
  // undefined in C++. NaN falls to the minimum of 1.
  auto huge = Make(Options(0.1f, 1e30f));
  EXPECT_EQ(huge->max_bucket_size(), 1000000000);
  auto nan_max = Make(Options(0.1f, std::numeric_limits<float>::quiet_NaN()));
  EXPECT_EQ(nan_max->max_bucket_size(), 1);
}

TEST_F(TokenBucketTest, ThirtyRequestsRunAtOnceAndTheThirtyFirstWaitsForTheWindow) {
  auto bucket = Make(options::TokenBucketOptions());
  int ran = 0;
  // The default bucket holds 300 tokens at 10 per request, so exactly 30 requests fit in one
  // window.
  for (int i = 0; i < 30; ++i) {
    bucket->GetToken([&] { ++ran; });
    EXPECT_EQ(ran, i + 1) << "runs inside GetToken";
  }
  EXPECT_EQ(bucket->remaining(), 0);
  EXPECT_EQ(bucket->full_windows(), 1) << "the 30th took the window's last token";
  const int64_t window_start = executor_.now_ms();
  executor_.AdvanceMillis(400);
  bucket->GetToken([&] { ++ran; });
  EXPECT_EQ(ran, 30);
  EXPECT_EQ(executor_.pending_count(), 10u) << "one retry per missing token";
  // Retries wait for the end of the current window, 600 ms away, and not for a full window counted
  // from the request.
  EXPECT_EQ(executor_.next_due_ms(), window_start + 1000);
  executor_.AdvanceMillis(599);
  EXPECT_EQ(ran, 30);
  executor_.AdvanceMillis(1);
  EXPECT_EQ(ran, 31);
  // The new window starts with 300 tokens and the waiting request takes 10.
  EXPECT_EQ(bucket->remaining(), 290);
}

TEST_F(TokenBucketTest, RequestSpanningTwoWindowsCountsAFullWindow) {
  auto bucket = Make(Options(0.3f, 3.0f));  // 3 tokens a request, capacity 10
  ASSERT_EQ(bucket->max_bucket_size(), 10);
  int ran = 0;
  for (int i = 0; i < 3; ++i) bucket->GetToken([&] { ++ran; });
  EXPECT_EQ(bucket->remaining(), 1);
  bucket->GetToken([&] { ++ran; });  // 1 token now (the last), 2 in the next window
  EXPECT_EQ(ran, 3);
  // The window's last token is gone, but its request is still waiting, so the window is not
  // counted yet.
  EXPECT_EQ(bucket->full_windows(), 0);
  executor_.AdvanceMillis(1000);
  EXPECT_EQ(ran, 4);
  EXPECT_EQ(bucket->full_windows(), 1);
  // The refill brings 10 tokens, of which the waiting request takes the 2 it still needs.
  EXPECT_EQ(bucket->remaining(), 8);
}

TEST_F(TokenBucketTest, CapacityHalvesAfterTheDecreaseIntervalDownToOne) {
  auto bucket = Make(options::TokenBucketOptions());
  bucket->DecreaseCapacity();  // within 5000 ms of creation: unchanged
  EXPECT_EQ(bucket->capacity(), 300);
  std::vector<int32_t> capacities;
  for (int i = 0; i < 10; ++i) {
    // The interval must be exceeded, not just reached, so 5001 ms is the shortest step that allows
    // another halving. Odd capacities round down, as in 75 to 37, and 1 is the floor.
    executor_.AdvanceMillis(5001);
    bucket->DecreaseCapacity();
    capacities.push_back(bucket->capacity());
  }
  EXPECT_THAT(capacities, ::testing::ElementsAre(150, 75, 37, 18, 9, 4, 2, 1, 1, 1));
  EXPECT_TRUE(sink_->Contains("BucketFiller decreased capacity to 150"));
  executor_.AdvanceMillis(5000);  // exactly the interval is not more than it
  auto fresh = Make(options::TokenBucketOptions());
  executor_.AdvanceMillis(5000);
  fresh->DecreaseCapacity();
  EXPECT_EQ(fresh->capacity(), 300);
}

TEST_F(TokenBucketTest, CapacityGrowsOnlyAfterFullWindowsAndTheIncreaseInterval) {
  options::TokenBucketOptions options = Options(0.3f, 3.0f);  // 3 per request, max 10
  options.set_full_windows_before_increase(2);
  auto bucket = Make(options);
  executor_.AdvanceMillis(5001);
  bucket->DecreaseCapacity();
  ASSERT_EQ(bucket->capacity(), 5);
  int ran = 0;
  // Empty two windows: 5 tokens a window, 3 per request.
  for (int window = 0; window < 2; ++window) {
    bucket->GetToken([&] { ++ran; });
    bucket->GetToken([&] { ++ran; });  // takes the last 2 tokens, waits for 1
    executor_.AdvanceMillis(1000);
  }
  EXPECT_EQ(bucket->full_windows(), 2);
  bucket->IncreaseCapacity();  // the interval (60 s since the last change) has not passed
  EXPECT_EQ(bucket->capacity(), 5);
  // The interval runs from the last capacity change, which was the decrease, so the two windows
  // above count towards it.
  executor_.AdvanceMillis(60000);
  bucket->IncreaseCapacity();
  EXPECT_EQ(bucket->capacity(), 8);
  // Growing uses up the count, so another increase needs a new run of full windows.
  EXPECT_EQ(bucket->full_windows(), 0);
  EXPECT_TRUE(sink_->Contains("BucketFiller increased capacity to 8"));
}

TEST_F(TokenBucketTest, AtMaximumNothingChangesAndFullWindowsStay) {
  options::TokenBucketOptions options = Options(1.0f, 2.0f);  // capacity 2
  options.set_full_windows_before_increase(1);
  auto bucket = Make(options);
  bucket->GetToken([] {});
  bucket->GetToken([] {});
  EXPECT_EQ(bucket->full_windows(), 1);
  executor_.AdvanceMillis(60001);
  // The window count and the interval would both allow growth, which leaves the maximum of 2 as
  // the only thing that stops it.
  bucket->IncreaseCapacity();
  EXPECT_EQ(bucket->capacity(), 2);
  EXPECT_EQ(bucket->full_windows(), 1);
}

TEST_F(TokenBucketTest, GuardAdjustsTheBucketWhenDestroyed) {
  auto bucket = Make(options::TokenBucketOptions());
  executor_.AdvanceMillis(5001);
  {
    // The guard acts in its destructor, so the inner scope has to close before the capacity is
    // checked.
    auto both = RateLimitedRequest::Create(bucket.get());
    int ran = 0;
    both->Run([&] { ++ran; });
    EXPECT_EQ(ran, 1);
    both->RecordSuccess();
    both->RecordThrottled();
  }
  EXPECT_EQ(bucket->capacity(), 150) << "a throttle wins over a success";
  // Lets the decrease interval pass again; otherwise an unwanted halving by the next guard would
  // be held back and go unnoticed.
  executor_.AdvanceMillis(5001);
  { auto neither = RateLimitedRequest::Create(bucket.get()); }
  EXPECT_EQ(bucket->capacity(), 150);
}

TEST_F(TokenBucketTest, RetriesAfterTheBucketIsGoneDoNothing) {
  auto bucket = Make(Options(1.0f, 1.0f));
  int ran = 0;
  bucket->GetToken([&] { ++ran; });
  bucket->GetToken([&] { ++ran; });
  EXPECT_EQ(ran, 1);
  // The second request still has a retry queued. It must notice that the bucket is gone instead of
  // using it.
  bucket.reset();
  executor_.AdvanceMillis(2000);
  EXPECT_EQ(ran, 1);
}

TEST_F(TokenBucketTest, RetriesDroppedAfterExecutorShutdownNeverRun) {
  auto bucket = Make(Options(1.0f, 1.0f));
  int ran = 0;
  bucket->GetToken([&] { ++ran; });
  bucket->GetToken([&] { ++ran; });
  executor_.SetShutDown();
  executor_.AdvanceMillis(2000);
  EXPECT_EQ(ran, 1);
}

TEST(BucketFillerTest, StandAloneRules) {
  FakeClock clock;
  // Needs 5 full windows and more than 10000 ms to increase, and more than 5000 ms to decrease.
  // The checks below sit at 5001 and 10001 ms, just past each limit.
  auto filler = BucketFiller::Create(5, 10000, 5000, &clock);
  EXPECT_FALSE(filler->ShouldIncreaseCapacity(5));
  EXPECT_FALSE(filler->ShouldDecreaseCapacity());
  clock.AdvanceMillis(5001);
  EXPECT_TRUE(filler->ShouldDecreaseCapacity());
  clock.AdvanceMillis(5000);
  EXPECT_TRUE(filler->ShouldIncreaseCapacity(5));
  EXPECT_FALSE(filler->ShouldIncreaseCapacity(4));
  filler->Reset();
  EXPECT_FALSE(filler->ShouldDecreaseCapacity());
  // Reset restarts both intervals, so even 100 full windows do not allow an increase right away.
  EXPECT_FALSE(filler->ShouldIncreaseCapacity(100));
}

}  // namespace
}  // namespace vasko
