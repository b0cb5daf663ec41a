// BlockingQueue: a first-in first-out queue of values whose Pop waits for a value or for
// the queue to be closed. The threaded client adapter's platform-delegate wrapper takes
// the platform's answers through it; closing it releases every waiter.
//
// Any thread may push, pop and close.
#ifndef FILESYNC_API_COMMON_BLOCKING_QUEUE_H_
#define FILESYNC_API_COMMON_BLOCKING_QUEUE_H_

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace vasko {

template <typename T>
class BlockingQueue {
 public:
  BlockingQueue() = default;
  BlockingQueue(const BlockingQueue&) = delete;
  BlockingQueue& operator=(const BlockingQueue&) = delete;

  // Appends `value` and wakes one waiter. Values pushed after Close are still kept.
  void Push(T value) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      values_.push_back(std::move(value));
    }
    ready_.notify_one();
  }

  // Waits without time-out until a value is present or the queue is closed; returns the
  // oldest value, or a default-constructed T when the queue is closed and empty.
  T Pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return !values_.empty() || closed_; });
    if (values_.empty()) return T();
    T value = std::move(values_.front());
    values_.pop_front();
    return value;
  }

  // Marks the queue closed and wakes every waiter.
  void Close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> values_;
  bool closed_ = false;
};

}  // namespace vasko

#endif  // FILESYNC_API_COMMON_BLOCKING_QUEUE_H_
