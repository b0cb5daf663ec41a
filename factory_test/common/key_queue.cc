/*
 * Keeps the codes in a ring: head_ is the slot of the oldest and count_ the number held. Both are
 * used only under mu_, and Push wakes waiters through cv_.
 */
#include "factory_test/common/key_queue.h"

namespace factory_common {

bool KeyQueue::Push(int32_t code) {
  bool queued = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (count_ < kCapacity) {
      // With head_ 250 and count_ 10 the slot is 260 % 256 = 4.
      codes_[(head_ + count_) % kCapacity] = code;
      ++count_;
      queued = true;
    }
  }
  if (queued) cv_.notify_all();
  return queued;
}

// The caller must hold mu_ and have checked count_ > 0.
int32_t KeyQueue::PopLocked() {
  const int32_t code = codes_[head_];
  head_ = (head_ + 1) % kCapacity;
  --count_;
  return code;
}

int32_t KeyQueue::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!cv_.wait_until(lock, deadline, [this] { return count_ > 0; })) return kNoKey;
  return PopLocked();
}

int32_t KeyQueue::TryPop() {
  std::lock_guard<std::mutex> lock(mu_);
  return count_ > 0 ? PopLocked() : kNoKey;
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

}  // namespace factory_common
