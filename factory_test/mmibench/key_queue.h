// The one queue of key codes of mmibench: the input thread and test items' worker threads
// push, the main thread waits. It is the programs' shared key queue
// (factory_test/common/key_queue.h: 256 codes in arrival order, a full queue drops further
// codes, waits on the monotonic clock) with mmibench's wait: a time-out in the platform's
// scaled time that a wake-up without a key extends.
//
// Thread-safe.
#ifndef FACTORY_TEST_MMIBENCH_KEY_QUEUE_H_
#define FACTORY_TEST_MMIBENCH_KEY_QUEUE_H_

#include <chrono>
#include <cstdint>

#include "factory_test/common/key_queue.h"

class KeyQueue {
 public:
  static constexpr int kCapacity = factory_common::KeyQueue::kCapacity;
  static constexpr int kTimedOut = 110;  // ETIMEDOUT, returned when no key came in time

  // Queues `code` unless the queue is full; wakes the waiter. False when dropped.
  bool Push(int32_t code);
  // Wakes the waiter without a key.
  void Wake();
  // The oldest code, waiting up to `timeout` (scaled); kTimedOut when none came. A wake-up
  // without a key extends the deadline by `timeout` and waits again.
  int32_t Wait(std::chrono::nanoseconds timeout);
  void Clear();
  // The codes queued (a pending wake-up counts as one).
  int Size();

 private:
  // Queued by Wake: no key code is negative.
  static constexpr int32_t kWakeUp = -2;

  factory_common::KeyQueue queue_;
};

#endif  // FACTORY_TEST_MMIBENCH_KEY_QUEUE_H_
