/*
 * Copies bytes into heap blocks that the buffer owns, growing them on append and handing them over
 * on move. Size, capacity and pointer change together, so a capacity of zero means no block is
 * held.
 */
#include "filesync/base/client/base/byte_buffer.h"

#include <cstring>
#include <utility>

namespace vasko {

ByteBuffer::ByteBuffer(const void* data, int64_t length)
    : size_(length > 0 ? length : 0), capacity_(size_) {
  if (size_ > 0) {
    data_.reset(new uint8_t[size_]);
    std::memcpy(data_.get(), data, static_cast<size_t>(size_));
  }
}

// Zeroing the source's size and capacity matches its now null pointer, so a later Append to it
// allocates afresh.
ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      data_(std::move(other.data_)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    data_ = std::move(other.data_);
  }
  return *this;
}

void ByteBuffer::Append(const void* data, int64_t length) {
  if (length <= 0) return;
  const int64_t new_size = size_ + length;
  if (capacity_ < new_size) {
    // With capacity 10 and size 8, appending 4 bytes grows to 20, while appending 30 grows to
    // exactly 38.
    const int64_t new_capacity = 2 * capacity_ > new_size ? 2 * capacity_ : new_size;
    std::unique_ptr<uint8_t[]> grown(new uint8_t[new_capacity]);
    if (size_ > 0) std::memcpy(grown.get(), data_.get(), static_cast<size_t>(size_));
    data_ = std::move(grown);
    capacity_ = new_capacity;
  }
  std::memcpy(data_.get() + size_, data, static_cast<size_t>(length));
  size_ = new_size;
}

}  // namespace vasko
