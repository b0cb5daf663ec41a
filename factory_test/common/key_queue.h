// The key queue of the factory test programs: input threads and test workers push key
// codes, the main thread and test threads take them. Up to 256 codes in arrival order; a
// full queue drops further codes. Waits run on the monotonic clock (the platform's scaled
// time), so a change of the wall clock neither ends nor stretches a wait.
//
// Thread-safe.
#ifndef FACTORY_TEST_COMMON_KEY_QUEUE_H_
#define FACTORY_TEST_COMMON_KEY_QUEUE_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace factory_common {

class KeyQueue {
 public:
  static constexpr int kCapacity = 256;
  static constexpr int32_t kNoKey = -1;

  // Queues `code` unless the queue is full; wakes a waiter. False when dropped.
  bool Push(int32_t code);
  // The oldest code, waiting until the monotonic `deadline`; kNoKey when none came by then.
  int32_t WaitUntil(std::chrono::steady_clock::time_point deadline);
  // The oldest code without waiting; kNoKey when the queue is empty.
  int32_t TryPop();
  void Clear();
  int Size();

 private:
  int32_t PopLocked();

  std::mutex mu_;
  std::condition_variable cv_;
  int32_t codes_[kCapacity] = {};
  int head_ = 0;
  int count_ = 0;
};

}  // namespace factory_common

#endif  // FACTORY_TEST_COMMON_KEY_QUEUE_H_
