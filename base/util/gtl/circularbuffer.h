// CircularBuffer<T>: a fixed-capacity ring of values. The storage is allocated at
// construction; appending to a full buffer replaces its oldest entry. Index 0 is the oldest
// entry. Not thread-safe: callers guard it with their own lock.
#ifndef BASE_UTIL_GTL_CIRCULARBUFFER_H_
#define BASE_UTIL_GTL_CIRCULARBUFFER_H_

#include <cstddef>
#include <memory>

#include "base/logging.h"

namespace util {
namespace gtl {

template <typename T>
class CircularBuffer {
 public:
  explicit CircularBuffer(size_t capacity)
      : capacity_(capacity), storage_(std::make_unique<T[]>(capacity)) {
    CHECK(capacity_ > 0) << "a circular buffer needs room for one entry";
  }

  size_t capacity() const { return capacity_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool full() const { return size_ == capacity_; }

  // Appends `value`; when the buffer is full it replaces the oldest entry.
  void push_back(const T& value) {
    storage_[Absolute(size_ == capacity_ ? 0 : size_)] = value;
    if (size_ == capacity_) {
      begin_ = (begin_ + 1) % capacity_;
    } else {
      ++size_;
    }
  }

  // The entry that the next push_back replaces; only meaningful when full().
  const T& next_replaced() const { return storage_[Absolute(0)]; }

  // The entry `index` places after the oldest one.
  const T& operator[](size_t index) const { return storage_[Absolute(index)]; }

  void clear() {
    size_ = 0;
    begin_ = 0;
  }

 private:
  size_t Absolute(size_t index) const {
    const size_t absolute = (begin_ + index) % capacity_;
    CHECK(absolute < capacity_);
    return absolute;
  }

  size_t capacity_;
  std::unique_ptr<T[]> storage_;  // not std::vector: vector<bool> hands out proxies
  size_t begin_ = 0;
  size_t size_ = 0;
};

}  // namespace gtl
}  // namespace util

#endif  // BASE_UTIL_GTL_CIRCULARBUFFER_H_
