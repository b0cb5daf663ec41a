// StreamingBuffer: per-frame store of the motion analysis. For each of a fixed set of tags
// it keeps a queue of items of one declared type, oldest first, lets the owner check that
// the queues advance together, and drops processed frames while keeping an overlap of the
// most recent ones for the next batch.
//
// Items own their objects; an object released by ReleaseItem leaves an empty slot until
// the queue is truncated. Unknown tags, negative positions and objects of a type other than
// the tag's declared one are fatal. No lock: the owner uses it from one thread at a time.
#ifndef MOTION_UTIL_STREAMING_BUFFER_H_
#define MOTION_UTIL_STREAMING_BUFFER_H_

#include <any>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/logging.h"

namespace video {
namespace stabilization {

using TypeId = const void*;

// An identifier unique per type within the process (never persisted).
template <typename T>
TypeId FastTypeId() {
  static const char kId = 0;
  return &kId;
}

// How an item holds its object: copyable inside the type-erased item while the object
// itself stays single.
template <typename T>
using PointerType = std::shared_ptr<std::unique_ptr<T>>;

// A (tag, type) pair of the configuration: TaggedType<T>("features").
template <typename T>
std::pair<std::string, TypeId> TaggedType(const std::string& tag) {
  return {tag, FastTypeId<PointerType<T>>()};
}

class StreamingBuffer {
 public:
  // Fatal for a negative overlap or a tag listed twice.
  StreamingBuffer(const std::vector<std::pair<std::string, TypeId>>& data_config, int overlap);
  StreamingBuffer(const StreamingBuffer&) = delete;
  StreamingBuffer& operator=(const StreamingBuffer&) = delete;

  bool HasTag(const std::string& tag) const;
  // Items of the tag, empty slots included.
  int ItemCount(const std::string& tag) const;
  // The largest ItemCount over all tags; 0 without tags.
  int LargestItemCount() const;
  // True for fewer than two tags, else when all listed tags have the same ItemCount.
  bool HaveEqualSize(const std::vector<std::string>& tags) const;
  std::vector<std::string> ListTags() const;

  // Removes the oldest min(count, size) items of the tag.
  void DropOldest(const std::string& tag, int count);
  void DropOldestForTags(const std::vector<std::string>& tags, int count);

  // Drops LargestItemCount() − (flush ? 0 : overlap) items from every queue; short queues
  // and queues left with a count other than expected are logged at WARNING and make the
  // result false (the truncation still happens).
  bool TruncateBuffer(bool flush);

  // Items removed per tag by truncation: the stream index of the oldest kept frame.
  int TruncatedCount() const { return truncated_count_; }

  template <typename T>
  void AddItem(const std::string& tag, std::unique_ptr<T> object) {
    CHECK(HasTag(tag));
    CHECK(data_config_[tag] == FastTypeId<PointerType<T>>());
    data_[tag].emplace_back(std::make_shared<std::unique_ptr<T>>(std::move(object)));
  }

  // The object at frame_index, or null past the end, for an empty slot or (logged at
  // ERROR) for an item of another type. Valid until released, dropped or truncated.
  template <typename T>
  const T* GetItem(const std::string& tag, int frame_index) const {
    return const_cast<StreamingBuffer*>(this)->GetMutableItem<T>(tag, frame_index);
  }

  template <typename T>
  T* GetMutableItem(const std::string& tag, int frame_index) {
    CHECK(frame_index >= 0);
    CHECK(HasTag(tag));
    const PointerType<T>* holder = HolderAt<T>(tag, frame_index);
    return holder == nullptr ? nullptr : (*holder)->get();
  }

  // Moves the object out, leaving an empty slot; null as for GetItem.
  template <typename T>
  std::unique_ptr<T> ReleaseItem(const std::string& tag, int frame_index) {
    CHECK(HasTag(tag));
    CHECK(frame_index >= 0);
    const PointerType<T>* holder = HolderAt<T>(tag, frame_index);
    return holder == nullptr ? nullptr : std::move(**holder);
  }

  // One entry per item of the tag, in order: the object, or null.
  template <typename T>
  std::vector<T*> GetMutableItemVector(const std::string& tag) {
    CHECK(HasTag(tag));
    const int count = ItemCount(tag);
    std::vector<T*> objects;
    objects.reserve(count);
    for (int i = 0; i < count; ++i) {
      const PointerType<T>* holder = HolderAt<T>(tag, i);
      objects.push_back(holder == nullptr ? nullptr : (*holder)->get());
    }
    return objects;
  }

 private:
  // The holder at an existing position, or null past the end or for another type.
  template <typename T>
  const PointerType<T>* HolderAt(const std::string& tag, int frame_index) {
    std::deque<std::any>& items = data_[tag];
    if (frame_index >= static_cast<int>(items.size())) return nullptr;
    const PointerType<T>* holder = std::any_cast<PointerType<T>>(&items[frame_index]);
    if (holder == nullptr) LogWrongItemType();
    return holder;
  }
  static void LogWrongItemType();

  const int overlap_;
  int truncated_count_ = 0;
  std::unordered_map<std::string, std::deque<std::any>> data_;
  std::unordered_map<std::string, TypeId> data_config_;
};

}  // namespace stabilization
}  // namespace video

#endif  // MOTION_UTIL_STREAMING_BUFFER_H_
