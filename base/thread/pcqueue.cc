/*
 * Implements a blocking FIFO on one mutex, with each idle consumer linked into a list from its own
 * stack frame. Every put that goes through ends in AppendLocked, which may wake the newest waiter.
 * A wakeup is only a hint: Get rechecks the count and queues up again if another consumer took the
 * item first.
 */
#include "base/thread/pcqueue.h"

#include "base/logging.h"

ProducerConsumerQueue::ProducerConsumerQueue(int n) : capacity_(n) { CHECK_GT(n, 0); }

ProducerConsumerQueue::~ProducerConsumerQueue() = default;

void ProducerConsumerQueue::AppendLocked(Closure* closure) {
  const int before = count_;
  items_.push_back(closure);
  ++count_;
  // consumers_signalled_ counts woken waiters that have not run yet. With one item queued and one
  // wakeup in flight, before is 1 and a second waiter is woken; with none queued, the pending
  // wakeup covers this item.
  if (waiters_ != nullptr && before >= consumers_signalled_) {
    Waiter* waiter = waiters_;
    waiters_ = waiter->next;
    if (waiters_ != nullptr) waiters_->prev = nullptr;
    waiter->next = waiter->prev = nullptr;
    waiter->handed = true;
    waiter->ready.notify_one();
    ++consumers_signalled_;
  }
}

void ProducerConsumerQueue::Put(Closure* closure) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!unbounded()) {
    while (count_ >= capacity_) not_full_.wait(lock);
  }
  AppendLocked(closure);
}

void ProducerConsumerQueue::PutIgnoringCapacity(Closure* closure) {
  std::unique_lock<std::mutex> lock(mutex_);
  AppendLocked(closure);
}

bool ProducerConsumerQueue::TryPut(Closure* closure) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (count_ >= capacity_) return false;
  AppendLocked(closure);
  return true;
}

bool ProducerConsumerQueue::TryPutToWaiter(Closure* closure) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Two consumers inside Get() and one queued item leave one consumer free for this closure.
  if (!(waiting_consumers_ > count_ && count_ < capacity_)) return false;
  AppendLocked(closure);
  return true;
}

Closure* ProducerConsumerQueue::Get() {
  std::unique_lock<std::mutex> lock(mutex_);
  ++waiting_consumers_;
  while (count_ == 0) {
    Waiter waiter;
    waiter.next = waiters_;
    if (waiters_ != nullptr) waiters_->prev = &waiter;
    waiters_ = &waiter;
    while (!waiter.handed) waiter.ready.wait(lock);
    --consumers_signalled_;
  }
  --waiting_consumers_;
  Closure* closure = items_.front();
  items_.pop_front();
  --count_;
  if (!unbounded()) not_full_.notify_one();
  return closure;
}

int ProducerConsumerQueue::count() const {
  std::unique_lock<std::mutex> lock(mutex_);
  return count_;
}

int ProducerConsumerQueue::waiting_consumers() const {
  std::unique_lock<std::mutex> lock(mutex_);
  return waiting_consumers_;
}
