#include "factory_test/mmibench/key_queue.h"

#include "android_platform/clock.h"

bool KeyQueue::Push(int32_t code) {
  bool queued = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (count_ < kCapacity) {
      codes_[(head_ + count_) % kCapacity] = code;
      ++count_;
      queued = true;
    }
  }
  cv_.notify_one();
  return queued;
}

void KeyQueue::Wake() { cv_.notify_one(); }

int32_t KeyQueue::Wait(std::chrono::nanoseconds timeout) {
  std::chrono::nanoseconds step = android_platform::Scaled(timeout);
  std::unique_lock<std::mutex> lock(mu_);
  auto deadline = android_platform::MonotonicNow() + step;
  while (count_ == 0) {
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
      if (count_ == 0) return kTimedOut;
      break;
    }
    if (count_ == 0) deadline += step;
  }
  int32_t code = codes_[head_];
  head_ = (head_ + 1) % kCapacity;
  --count_;
  return code;
}

void KeyQueue::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  head_ = 0;
  count_ = 0;
}

int KeyQueue::Size() {
  std::lock_guard<std::mutex> lock(mu_);
  return count_;
}
