/*
 * Keeps one queue per configured tag and trims them all by the same amount between batches. The
 * constructor fixes the tag set, giving the config map and the queue map the same keys, and the
 * later methods rely on that. TruncateBuffer measures the longest queue, cuts every queue by that
 * excess and then checks what is left.
 */
#include "motion/util/streaming_buffer.h"

#include <algorithm>

namespace video {
namespace stabilization {

StreamingBuffer::StreamingBuffer(const std::vector<std::pair<std::string, TypeId>>& data_config,
                                 int overlap)
    : overlap_(overlap), data_(193), data_config_(193) {
  CHECK(overlap >= 0);
  for (const auto& item : data_config) {
    CHECK(data_config_.find(item.first) == data_config_.end())
        << "Tag " << item.first << " already exists";
    data_config_[item.first] = item.second;
    // Indexing creates the empty queue, so ItemCount can use at() and truncation also sees tags
    // that never received an item.
    data_[item.first];
  }
}

bool StreamingBuffer::HasTag(const std::string& tag) const {
  return data_config_.find(tag) != data_config_.end();
}

int StreamingBuffer::ItemCount(const std::string& tag) const {
  CHECK(HasTag(tag));
  return static_cast<int>(data_.at(tag).size());
}

int StreamingBuffer::LargestItemCount() const {
  int largest = 0;
  for (const auto& entry : data_) largest = std::max(largest, static_cast<int>(entry.second.size()));
  return largest;
}

bool StreamingBuffer::HaveEqualSize(const std::vector<std::string>& tags) const {
  if (tags.size() < 2) return true;
  const int first = ItemCount(tags[0]);
  for (size_t i = 1; i < tags.size(); ++i) {
    if (ItemCount(tags[i]) != first) return false;
  }
  return true;
}

std::vector<std::string> StreamingBuffer::ListTags() const {
  std::vector<std::string> tags;
  for (const auto& entry : data_) tags.push_back(entry.first);
  return tags;
}

void StreamingBuffer::DropOldest(const std::string& tag, int count) {
  CHECK(HasTag(tag));
  std::deque<std::any>& items = data_[tag];
  // Clamping to 0 comes before the cast: a count of -1 would otherwise turn into a huge size_t and
  // empty the queue.
  const size_t dropped = std::min(items.size(), static_cast<size_t>(std::max(count, 0)));
  items.erase(items.begin(), items.begin() + dropped);
}

void StreamingBuffer::DropOldestForTags(const std::vector<std::string>& tags, int count) {
  for (const std::string& tag : tags) DropOldest(tag, count);
}

bool StreamingBuffer::TruncateBuffer(bool flush) {
  const int expected = flush ? 0 : overlap_;
  // With overlap 1 and queues of 5 and 3, n is 4: the first keeps 1 item, the second loses all 3
  // and is reported as 1 short.
  const int n = LargestItemCount() - expected;
  if (n < 1) return true;
  bool ok = true;
  for (auto& entry : data_) {
    std::deque<std::any>& items = entry.second;
    const int size = static_cast<int>(items.size());
    if (size < n) {
      LOG(WARNING) << "For tag " << entry.first << " got " << n - size
                   << "fewer elements than buffer can hold.";
      ok = false;
    }
    items.erase(items.begin(), items.begin() + std::min(n, size));
  }
  // Advances by n even when a short queue lost fewer items, so the count follows the longest
  // queue.
  truncated_count_ += n;
  // This pass also catches queues that had enough to drop: with overlap 1, sizes 5 and 4 both lose
  // 4, leaving the second with 0 instead of 1.
  for (const auto& entry : data_) {
    const int size = static_cast<int>(entry.second.size());
    if (size != expected) {
      LOG(WARNING) << "After trunctation, for tag " << entry.first << "got " << size
                   << " elements, " << "expected " << expected;
      ok = false;
    }
  }
  return ok;
}

void StreamingBuffer::LogWrongItemType() {
  LOG(ERROR) << "Stored item is not of requested type. " << "Check data configuration.";
}

}  // namespace stabilization
}  // namespace video
