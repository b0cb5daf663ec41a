// Owned byte blocks of the file-sync core.
//
// ByteBuffer is a move-only block with signed 64-bit size and capacity (content chunks,
// request bodies, structured-log records). ChunkedBuffer is an ordered sequence of
// ByteBuffer chunks, moved in and never copied; file streams write it back to back.
//
// Neither type is thread-safe; a buffer belongs to one thread at a time.
#ifndef FILESYNC_BASE_CLIENT_BASE_BYTE_BUFFER_H_
#define FILESYNC_BASE_CLIENT_BASE_BYTE_BUFFER_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <utility>

namespace vasko {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  // Copies `length` bytes from `data` (which may be null only when length is 0).
  ByteBuffer(const void* data, int64_t length);

  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  // Appends `length` bytes; the capacity doubles, or grows to the exact new size when
  // doubling is not enough.
  void Append(const void* data, int64_t length);
  // Empties the buffer and keeps its storage, so that it can be filled again.
  void Clear() { size_ = 0; }

  int64_t size() const { return size_; }
  int64_t capacity() const { return capacity_; }
  const uint8_t* data() const { return data_.get(); }
  uint8_t* mutable_data() { return data_.get(); }

 private:
  int64_t size_ = 0;
  int64_t capacity_ = 0;
  std::unique_ptr<uint8_t[]> data_;
};

class ChunkedBuffer {
 public:
  using const_iterator = std::deque<ByteBuffer>::const_iterator;

  ChunkedBuffer() = default;
  explicit ChunkedBuffer(ByteBuffer first_chunk) { Append(std::move(first_chunk)); }
  // A moved-from buffer is empty.
  ChunkedBuffer(ChunkedBuffer&& other) noexcept
      : chunks_(std::exchange(other.chunks_, {})), size_(std::exchange(other.size_, 0)) {}
  ChunkedBuffer& operator=(ChunkedBuffer&& other) noexcept {
    if (this != &other) {
      chunks_ = std::exchange(other.chunks_, {});
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }

  void Append(ByteBuffer chunk) {
    size_ += chunk.size();
    chunks_.push_back(std::move(chunk));
  }

  // Sum of the chunks' sizes, kept as chunks are appended.
  int64_t Size() const { return size_; }
  // True when no chunk is held (a buffer of empty chunks is not empty).
  bool IsEmpty() const { return chunks_.empty(); }

  const_iterator begin() const { return chunks_.begin(); }
  const_iterator end() const { return chunks_.end(); }

  // Moves the chunks out, in order; the buffer is empty afterwards.
  std::deque<ByteBuffer> TakeChunks() {
    size_ = 0;
    return std::exchange(chunks_, {});
  }

 private:
  std::deque<ByteBuffer> chunks_;
  int64_t size_ = 0;
};

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_BASE_BYTE_BUFFER_H_
