// The one queue of key codes of mmibench: the input thread and test items' worker threads
// push, the main thread waits. Up to 256 codes in arrival order; a full queue drops further
// codes. The wait runs on the monotonic clock with the platform's scaled time.
//
// Thread-safe.
#ifndef FACTORY_TEST_MMIBENCH_KEY_QUEUE_H_
#define FACTORY_TEST_MMIBENCH_KEY_QUEUE_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class KeyQueue {
 public:
  static constexpr int kCapacity = 256;
  static constexpr int kTimedOut = 110;  // ETIMEDOUT, returned when no key came in time

  // Queues `code` unless the queue is full; wakes the waiter either way. False when dropped.
  bool Push(int32_t code);
  // Wakes the waiter without a key.
  void Wake();
  // The oldest code, waiting up to `timeout` (scaled); kTimedOut when none came. A wake-up
  // without a key extends the deadline by `timeout` and waits again.
  int32_t Wait(std::chrono::nanoseconds timeout);
  void Clear();
  int Size();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int32_t codes_[kCapacity] = {};
  int head_ = 0;
  int count_ = 0;
};

#endif  // FACTORY_TEST_MMIBENCH_KEY_QUEUE_H_
