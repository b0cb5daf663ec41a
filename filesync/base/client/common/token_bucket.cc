/*
 * Turns configured request rates into whole token counts, then meters requests through windows
 * that open on demand, not on a timer. A request asks for its tokens one by one; missing ones wait
 * as separate delayed tasks, and a collector shared by the request's tokens leads to its callback
 * once the last one arrives. Emptied windows are counted on the way, and that count, with two
 * stopwatches, gates how a finished request's outcome moves the capacity. A new capacity shows
 * only at the next refill, since tokens left in the current window are not touched.
 */
#include "filesync/base/client/common/token_bucket.h"

#include <cmath>
#include <utility>
#include <vector>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/base/executor_task.h"

namespace vasko {
namespace {

// The largest capacity a bucket takes (far beyond any real rate), so that the float to
// integer conversion of the set-up stays defined for any configured max_qps.
constexpr float kLargestBucketSize = 1.0e9f;

// Collects one bool per token of a request and runs the completion once all are in.
struct TokenResults {
  explicit TokenResults(int32_t expected) : results(expected, false) {}
  std::vector<bool> results;
  int32_t received = 0;
  std::function<void()> completion;

  bool complete() const { return received == static_cast<int32_t>(results.size()); }
  // While GetToken is still looping, `completion` is empty, so a set that fills up at once runs
  // nothing here; GetToken tests complete() itself after the loop.
  void Store(int32_t index, bool last_of_window) {
    results[index] = last_of_window;
    ++received;
    // Emptying the member before the call means it runs at most once, and the captured callback is
    // freed as soon as the call ends.
    if (complete() && completion) std::exchange(completion, nullptr)();
  }
};

}  // namespace

// ---- BucketFiller ----

std::unique_ptr<BucketFiller> BucketFiller::Create(int32_t full_windows_before_increase,
                                                   int32_t increase_interval_ms,
                                                   int32_t decrease_interval_ms,
                                                   const Clock* clock) {
  // The constructor is protected, so std::make_unique could not reach it.
  return std::unique_ptr<BucketFiller>(new BucketFiller(
      full_windows_before_increase, increase_interval_ms, decrease_interval_ms, clock));
}

BucketFiller::BucketFiller(int32_t full_windows_before_increase, int32_t increase_interval_ms,
                           int32_t decrease_interval_ms, const Clock* clock)
    : full_windows_before_increase_(full_windows_before_increase),
      increase_interval_ms_(increase_interval_ms),
      decrease_interval_ms_(decrease_interval_ms),
      increase_stopwatch_(clock),
      decrease_stopwatch_(clock) {}

bool BucketFiller::ShouldIncreaseCapacity(int32_t full_windows) {
  // The interval test is strict: with an interval of 1000, exactly 1000 ms elapsed is not enough.
  return full_windows >= full_windows_before_increase_ &&
         increase_stopwatch_.ElapsedMillis() > increase_interval_ms_;
}

bool BucketFiller::ShouldDecreaseCapacity() {
  return decrease_stopwatch_.ElapsedMillis() > decrease_interval_ms_;
}

// Either kind of change restarts both stopwatches, so a decrease also holds back the next
// increase.
void BucketFiller::Reset() {
  increase_stopwatch_.Restart();
  decrease_stopwatch_.Restart();
}

// ---- TokenBucket ----

std::unique_ptr<TokenBucket> TokenBucket::Create(Executor* executor,
                                                 const options::TokenBucketOptions& options,
                                                 const Clock* clock) {
  float min_qps = options.min_qps();
  if (!(min_qps >= kLowestMinQps)) {  // also catches NaN
    VASKO_LOG_ERROR("TokenBucket min QPS %f is not supported, changing to %f",
                    static_cast<double>(min_qps), static_cast<double>(kLowestMinQps));
    min_qps = kLowestMinQps;
  }
  // Single precision throughout: 1 / 0.1f is 10 in float but 9.99... in double.
  float tokens = 1.0f / min_qps;
  // Tokens are granted whole, so a request costs at least one: a min_qps of 2 gives 0.5, raised to
  // 1.
  if (tokens < 1.0f) {
    VASKO_LOG_ERROR("TokenBucket min QPS > 1 currently not supported, changing to 1");
    tokens = 1.0f;
  }
  // A min_qps of 0.1 and a max_qps of 5 give 10 tokens a request and a bucket of 50, which is five
  // requests a window. The fraction of `tokens` is still in use here and is dropped only for the
  // constructor: 0.3 and 2 give 3.33 tokens, a bucket of 6 and 3 tokens a request.
  float bucket = tokens * options.max_qps();
  if (!(bucket >= 1.0f)) bucket = 1.0f;  // also catches NaN
  if (bucket > kLargestBucketSize) bucket = kLargestBucketSize;
  const int32_t max_bucket_size = static_cast<int32_t>(bucket);
  VASKO_LOG_INFO(
      "TokenBucket initialized with max_bucket_size of %d, with each request requiring %f "
      "tokens",
      max_bucket_size, static_cast<double>(tokens));
  return std::unique_ptr<TokenBucket>(new TokenBucket(
      executor, max_bucket_size, static_cast<int32_t>(tokens),
      BucketFiller::Create(options.full_windows_before_increase(),
                           options.increase_interval_ms(), options.decrease_interval_ms(),
                           clock),
      clock));
}

TokenBucket::TokenBucket(Executor* executor, int32_t max_bucket_size,
                         int32_t tokens_per_request, std::unique_ptr<BucketFiller> filler,
                         const Clock* clock)
    : executor_(executor),
      max_bucket_size_(max_bucket_size),
      capacity_(max_bucket_size),
      tokens_per_request_(tokens_per_request),
      window_stopwatch_(clock),
      filler_(std::move(filler)) {}

TokenBucket::~TokenBucket() = default;

void TokenBucket::GetTokenInternal(std::function<void(bool)> callback) {
  const int64_t elapsed_ms = window_stopwatch_.ElapsedMillis();
  // The window starts at the first call after the old one ran out, and the refill assigns rather
  // than adds, so idle time saves up no tokens.
  if (elapsed_ms >= window_ms_ || refill_pending_) {
    refill_pending_ = false;
    window_stopwatch_.Restart();
    remaining_ = capacity_;
  }
  if (remaining_ > 0) {
    // The count is lowered before the callback runs, so a callback that asks for more tokens sees
    // the right number.
    --remaining_;
    callback(remaining_ == 0);
    return;
  }
  // A call 300 ms into the window waits 700 ms. The clock is read again here and may have passed
  // the window's end, hence the clamp to 0.
  int64_t delay_ms = window_ms_ - window_stopwatch_.ElapsedMillis();
  if (delay_ms < 0 || refill_pending_) delay_ms = 0;
  std::weak_ptr<TokenBucket*> self = self_;
  executor_->Post(delay_ms, MakeExecutorTask(executor_->shut_down_flag(),
                                             VASKO_TRACE_SITE("GetTokenInternal"),
                                             [self, callback = std::move(callback)] {
                                               // The lock holds the shared pointer cell, not the
                                               // bucket itself; that is enough because the bucket
                                               // is used on this one thread. The retry competes
                                               // like a new call and is posted again if the new
                                               // window is already empty.
                                               if (auto bucket = self.lock()) {
                                                 (*bucket)->GetTokenInternal(callback);
                                               }
                                             },
                                             executor_->tracer()));
}

// A request may cost more than a window holds: with a capacity of 4 and 10 tokens to collect, and
// no other requests, it gets 4, 4 and 2 and runs in the third window.
void TokenBucket::GetToken(std::function<void()> callback) {
  auto results = std::make_shared<TokenResults>(tokens_per_request_);
  for (int32_t i = 0; i < tokens_per_request_; ++i) {
    GetTokenInternal([results, i](bool last_of_window) { results->Store(i, last_of_window); });
  }
  std::weak_ptr<TokenBucket*> self = self_;
  // The completion lives in the collector, so it refers to it without owning it: a
  // request whose retries never run must not keep itself alive.
  TokenResults* collector = results.get();
  auto completion = [self, collector, callback = std::move(callback)] {
    auto bucket = self.lock();
    if (bucket == nullptr) return;
    // A request adds at most one to the count, even if its tokens emptied several windows.
    for (bool last_of_window : collector->results) {
      if (last_of_window) {
        ++(*bucket)->full_windows_;
        break;
      }
    }
    // Runs last, so the completion does not touch the bucket after the caller's code.
    callback();
  };
  if (results->complete()) {
    completion();
  } else {
    results->completion = std::move(completion);
  }
}

void TokenBucket::IncreaseCapacity() {
  if (!filler_->ShouldIncreaseCapacity(full_windows_)) return;
  // At the maximum, neither the stopwatches nor the window count are reset.
  if (capacity_ >= max_bucket_size_) return;
  const int64_t grown = static_cast<int64_t>(capacity_) + tokens_per_request_;
  // The last step may be a partial one: 45 plus 10 with a maximum of 50 gives 50.
  capacity_ = static_cast<int32_t>(grown < max_bucket_size_ ? grown : max_bucket_size_);
  VASKO_LOG_INFO("BucketFiller increased capacity to %d", capacity_);
  filler_->Reset();
  full_windows_ = 0;
}

void TokenBucket::DecreaseCapacity() {
  if (!filler_->ShouldDecreaseCapacity()) return;
  // Halving stops at 1 (50, 25, 12, 6, 3, 1), so a refill still grants a token.
  if (capacity_ < 2) return;
  capacity_ /= 2;
  VASKO_LOG_INFO("BucketFiller decreased capacity to %d", capacity_);
  filler_->Reset();
  full_windows_ = 0;
}

// ---- RateLimitedRequest ----

std::unique_ptr<RateLimitedRequest> RateLimitedRequest::Create(TokenBucket* bucket) {
  return std::unique_ptr<RateLimitedRequest>(new RateLimitedRequest(bucket));
}

RateLimitedRequest::~RateLimitedRequest() {
  // One throttle outweighs any number of successes, and the counts are only tested for zero, so a
  // request moves the capacity by one step at most. With nothing recorded it stays put. The bucket
  // must outlive this object.
  if (throttles_ != 0) {
    bucket_->DecreaseCapacity();
  } else if (successes_ != 0) {
    bucket_->IncreaseCapacity();
  }
}

void RateLimitedRequest::Run(std::function<void()> callback) {
  bucket_->GetToken(std::move(callback));
}

}  // namespace vasko
