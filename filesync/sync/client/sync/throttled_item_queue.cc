#include "filesync/sync/client/sync/throttled_item_queue.h"

#include <utility>

namespace vasko {

void ThrottledItemQueue::Completion::operator()(Status) const {
  if (queue_ == nullptr || liveness_.expired() || *queue_ == nullptr) return;
  (*queue_)->OnProcessed(stable_id_, dispatch_);
}

ThrottledItemQueue::ThrottledItemQueue(int limit, int expiry_ms, Processor processor,
                                       const Clock* clock)
    : limit_(limit),
      expiry_ms_(expiry_ms),
      processor_(std::move(processor)),
      clock_(clock),
      self_(std::make_shared<ThrottledItemQueue*>(this)) {}

ThrottledItemQueue::~ThrottledItemQueue() {
  *self_ = nullptr;
  if (destroyed_ != nullptr) *destroyed_ = true;
}

void ThrottledItemQueue::Enqueue(int64_t stable_id) { Add(stable_id, /*at_front=*/false); }

void ThrottledItemQueue::EnqueueFront(int64_t stable_id) { Add(stable_id, /*at_front=*/true); }

void ThrottledItemQueue::Add(int64_t stable_id, bool at_front) {
  const int64_t now = NowMillis(clock_);
  auto [it, inserted] = index_.try_emplace(stable_id);
  it->second.enqueued_ms = now;
  if (!inserted) return;
  Link(&*it, at_front);
  Advance();
}

void ThrottledItemQueue::Link(Entry* entry, bool at_front) {
  Place& place = entry->second;
  if (at_front) {
    place.next = head_;
    if (head_ != nullptr) head_->second.previous = entry;
    head_ = entry;
    if (tail_ == nullptr) tail_ = entry;
  } else {
    place.previous = tail_;
    if (tail_ != nullptr) tail_->second.next = entry;
    tail_ = entry;
    if (head_ == nullptr) head_ = entry;
  }
  ++waiting_;
}

void ThrottledItemQueue::Unlink(Entry* entry) {
  Place& place = entry->second;
  if (place.previous != nullptr) {
    place.previous->second.next = place.next;
  } else {
    head_ = place.next;
  }
  if (place.next != nullptr) {
    place.next->second.previous = place.previous;
  } else {
    tail_ = place.previous;
  }
  place.previous = nullptr;
  place.next = nullptr;
  --waiting_;
}

bool ThrottledItemQueue::Remove(int64_t stable_id) {
  auto it = index_.find(stable_id);
  if (it == index_.end() || it->second.dispatch != 0) return false;
  Unlink(&*it);
  index_.erase(it);
  return true;
}

void ThrottledItemQueue::SetLimit(int limit) {
  limit_ = limit;
  Advance();
}

void ThrottledItemQueue::SetExpiry(int expiry_ms) { expiry_ms_ = expiry_ms; }

void ThrottledItemQueue::Advance() {
  // A completion called inside the processor re-enters here; the outer loop carries on,
  // so the processor is never entered recursively and the depth stays flat.
  if (advancing_) return;
  advancing_ = true;
  // Set by the destructor when a processor call destroys the queue.
  bool destroyed = false;
  destroyed_ = &destroyed;
  while (in_flight_ < limit_ && head_ != nullptr) {
    Entry* entry = head_;
    Unlink(entry);
    const int64_t stable_id = entry->first;
    if (NowMillis(clock_) - entry->second.enqueued_ms >= expiry_ms_) {
      index_.erase(stable_id);
      continue;
    }
    ++in_flight_;
    const uint64_t dispatch = next_dispatch_++;
    entry->second.dispatch = dispatch;
    processor_(stable_id, Completion(self_, stable_id, dispatch));
    if (destroyed) return;
  }
  destroyed_ = nullptr;
  advancing_ = false;
}

void ThrottledItemQueue::OnProcessed(int64_t stable_id, uint64_t dispatch) {
  auto place = index_.find(stable_id);
  // A second call of one completion, or one from an earlier hand-out of a re-added id,
  // finds no matching in-flight place and changes nothing.
  if (place == index_.end() || place->second.dispatch != dispatch) {
    return;
  }
  --in_flight_;
  index_.erase(place);
  Advance();
}

}  // namespace vasko
