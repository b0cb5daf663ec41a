// The adaptive rate limiter of the file-sync core's cloud requests.
//
// TokenBucket grants tokens per one-second window: a request takes tokens_per_request
// tokens (1 / min_qps, whole part) and runs once it holds them all; tokens missing in the
// current window are retried, as delayed executor tasks, when the window ends.
// BucketFiller decides when the capacity may change; RateLimitedRequest runs one request
// through a bucket and, when destroyed, lowers the capacity after a throttled request or
// raises it after a successful one. All arithmetic of the set-up is single precision.
//
// Threads: a bucket, its filler and its guards have no lock; use them and the executor
// given at creation on that executor's thread only.
#ifndef FILESYNC_BASE_CLIENT_COMMON_TOKEN_BUCKET_H_
#define FILESYNC_BASE_CLIENT_COMMON_TOKEN_BUCKET_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "filesync/base/client/base/clock.h"
#include "filesync/base/client/base/executor.h"
#include "vasko/client/proto/options_proto_portable.pb.h"

namespace vasko {

class BucketFiller {
 public:
  static std::unique_ptr<BucketFiller> Create(int32_t full_windows_before_increase,
                                              int32_t increase_interval_ms,
                                              int32_t decrease_interval_ms,
                                              const Clock* clock = Clock::Real());
  virtual ~BucketFiller() = default;

  // True when `full_windows` reached the threshold and more than the increase interval
  // has passed since the last change (or creation).
  virtual bool ShouldIncreaseCapacity(int32_t full_windows);
  // True when more than the decrease interval has passed since the last change.
  virtual bool ShouldDecreaseCapacity();
  // A capacity change happened: restart both intervals.
  virtual void Reset();

 protected:
  BucketFiller(int32_t full_windows_before_increase, int32_t increase_interval_ms,
               int32_t decrease_interval_ms, const Clock* clock);

 private:
  const int32_t full_windows_before_increase_;
  const int32_t increase_interval_ms_;
  const int32_t decrease_interval_ms_;
  Stopwatch increase_stopwatch_;
  Stopwatch decrease_stopwatch_;
};

class TokenBucket {
 public:
  // The lowest request rate a bucket accepts (1024 tokens a request, exact in float): a
  // min_qps of 0, below this, negative or not a number is clamped to it (and logged), so
  // a request never needs an unbounded number of tokens.
  static constexpr float kLowestMinQps = 1.0f / 1024.0f;

  static std::unique_ptr<TokenBucket> Create(Executor* executor,
                                             const options::TokenBucketOptions& options,
                                             const Clock* clock = Clock::Real());
  virtual ~TokenBucket();

  // Runs `callback` once the request holds its tokens: inside the call when they are all
  // available, else on the executor's thread when the window that has them begins.
  virtual void GetToken(std::function<void()> callback);
  // Grows the capacity by tokens_per_request when enough windows were emptied and the
  // increase interval has passed; shrinks it by half when the decrease interval has.
  virtual void IncreaseCapacity();
  virtual void DecreaseCapacity();

  int32_t max_bucket_size() const { return max_bucket_size_; }
  int32_t capacity() const { return capacity_; }
  int32_t tokens_per_request() const { return tokens_per_request_; }
  int32_t remaining() const { return remaining_; }
  int32_t full_windows() const { return full_windows_; }
  int32_t window_ms() const { return window_ms_; }

 protected:
  TokenBucket(Executor* executor, int32_t max_bucket_size, int32_t tokens_per_request,
              std::unique_ptr<BucketFiller> filler, const Clock* clock);

 private:
  // Grants one token now, or retries when the current window ends. The callback learns
  // whether its token was the last of its window.
  void GetTokenInternal(std::function<void(bool)> callback);

  Executor* const executor_;
  const int32_t max_bucket_size_;
  int32_t capacity_;
  const int32_t window_ms_ = 1000;
  const int32_t tokens_per_request_;
  bool refill_pending_ = true;
  Stopwatch window_stopwatch_;
  const std::unique_ptr<BucketFiller> filler_;
  int32_t remaining_ = 0;
  int32_t full_windows_ = 0;
  // Retries posted to the executor hold a weak reference: one that runs after the bucket
  // is gone does nothing.
  const std::shared_ptr<TokenBucket*> self_ = std::make_shared<TokenBucket*>(this);
};

class RateLimitedRequest {
 public:
  static std::unique_ptr<RateLimitedRequest> Create(TokenBucket* bucket);
  // Lowers the bucket's capacity after a throttle, else raises it after a success.
  virtual ~RateLimitedRequest();

  virtual void Run(std::function<void()> callback);
  virtual void RecordSuccess() { ++successes_; }
  virtual void RecordThrottled() { ++throttles_; }

 protected:
  explicit RateLimitedRequest(TokenBucket* bucket) : bucket_(bucket) {}

 private:
  TokenBucket* const bucket_;
  int32_t successes_ = 0;
  int32_t throttles_ = 0;
};

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_COMMON_TOKEN_BUCKET_H_
