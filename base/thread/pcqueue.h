// ProducerConsumerQueue: the bounded FIFO queue of Closure pointers between the producers
// that schedule work and the workers of a ThreadPool.
//
// Producers wait while the queue is full; consumers wait while it is empty, each on its
// own condition variable, so one put wakes exactly one consumer: the one that started
// waiting most recently (the warmest worker). Null closures are legal items (the pool's
// stop markers). No closure runs under the queue's mutex. Thread-safe.
#ifndef BASE_THREAD_PCQUEUE_H_
#define BASE_THREAD_PCQUEUE_H_

#include <condition_variable>
#include <deque>
#include <mutex>

#include "base/callback.h"

class ThreadWorkerQueue {
 public:
  virtual ~ThreadWorkerQueue() = default;
  virtual void Put(Closure* closure) = 0;
  virtual void PutIgnoringCapacity(Closure* closure) = 0;
  virtual bool TryPut(Closure* closure) = 0;
  virtual bool TryPutToWaiter(Closure* closure) = 0;
  virtual Closure* Get() = 0;
  virtual int count() const = 0;
  virtual int capacity() const = 0;
};

class ProducerConsumerQueue : public ThreadWorkerQueue {
 public:
  // Producers never wait on a queue of this capacity.
  static constexpr int kUnbounded = 2147483647;

  // Capacity must be positive (fatal otherwise).
  explicit ProducerConsumerQueue(int capacity);
  // Closures still queued are neither run nor deleted.
  ~ProducerConsumerQueue() override;

  // Waits while the queue is full, then appends.
  void Put(Closure* closure) override;
  // Appends at once, even when full.
  void PutIgnoringCapacity(Closure* closure) override;
  // Appends only when there is room.
  bool TryPut(Closure* closure) override;
  // Appends only when an idle consumer is waiting to take it and there is room.
  bool TryPutToWaiter(Closure* closure) override;
  // Waits while the queue is empty, then takes the oldest item.
  Closure* Get() override;

  int count() const override;
  int capacity() const override { return capacity_; }
  // Consumers inside Get().
  int waiting_consumers() const;

 private:
  // A waiting consumer; lives on that consumer's stack.
  struct Waiter {
    std::condition_variable ready;
    bool handed = false;
    Waiter* prev = nullptr;
    Waiter* next = nullptr;
  };

  // The caller holds mutex_.
  void AppendLocked(Closure* closure);
  bool unbounded() const { return capacity_ == kUnbounded; }

  const int capacity_;
  // Guards everything below. The standard mutex and condition variables wake a waiting
  // consumer directly; that hand-off is the queue's hot path.
  mutable std::mutex mutex_;
  std::condition_variable not_full_;
  Waiter* waiters_ = nullptr;  // most recent arrival first
  int count_ = 0;
  int waiting_consumers_ = 0;
  int consumers_signalled_ = 0;
  std::deque<Closure*> items_;
};

#endif  // BASE_THREAD_PCQUEUE_H_
