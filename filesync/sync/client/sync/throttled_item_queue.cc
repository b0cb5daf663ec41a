#include "filesync/sync/client/sync/throttled_item_queue.h"

#include <utility>

namespace vasko {

ThrottledItemQueue::ThrottledItemQueue(int limit, int expiry_ms, Processor processor,
                                       const Clock* clock)
    : limit_(limit),
      expiry_ms_(expiry_ms),
      processor_(std::move(processor)),
      clock_(clock),
      self_(std::make_shared<ThrottledItemQueue*>(this)) {}

ThrottledItemQueue::~ThrottledItemQueue() { *self_ = nullptr; }

void ThrottledItemQueue::Enqueue(int64_t stable_id) { Add(stable_id, /*at_front=*/false); }

void ThrottledItemQueue::EnqueueFront(int64_t stable_id) { Add(stable_id, /*at_front=*/true); }

void ThrottledItemQueue::Add(int64_t stable_id, bool at_front) {
  const int64_t now = NowMillis(clock_);
  auto [it, inserted] = index_.try_emplace(stable_id);
  it->second.enqueued_ms = now;
  if (!inserted) return;
  it->second.position = at_front ? waiting_line_.insert(waiting_line_.begin(), stable_id)
                                 : waiting_line_.insert(waiting_line_.end(), stable_id);
  Advance();
}

bool ThrottledItemQueue::Remove(int64_t stable_id) {
  auto it = index_.find(stable_id);
  if (it == index_.end() || it->second.in_flight) return false;
  waiting_line_.erase(it->second.position);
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
  // so the processor is never entered recursively.
  if (advancing_) return;
  advancing_ = true;
  std::weak_ptr<ThrottledItemQueue*> self = self_;
  while (in_flight_ < limit_ && !waiting_line_.empty()) {
    const int64_t stable_id = waiting_line_.front();
    waiting_line_.pop_front();
    auto place = index_.find(stable_id);
    place->second.in_flight = true;
    if (NowMillis(clock_) - place->second.enqueued_ms >= expiry_ms_) {
      index_.erase(place);
      continue;
    }
    ++in_flight_;
    const uint64_t dispatch = next_dispatch_++;
    place->second.dispatch = dispatch;
    processor_(stable_id, [self, stable_id, dispatch](Status) {
      std::shared_ptr<ThrottledItemQueue*> queue = self.lock();
      if (queue && *queue != nullptr) (*queue)->OnProcessed(stable_id, dispatch);
    });
    std::shared_ptr<ThrottledItemQueue*> queue = self.lock();
    if (!queue || *queue == nullptr) return;  // destroyed by the processor
  }
  advancing_ = false;
}

void ThrottledItemQueue::OnProcessed(int64_t stable_id, uint64_t dispatch) {
  auto place = index_.find(stable_id);
  // A second call of one completion, or one from an earlier hand-out of a re-added id,
  // finds no matching in-flight place and changes nothing.
  if (place == index_.end() || !place->second.in_flight || place->second.dispatch != dispatch) {
    return;
  }
  --in_flight_;
  index_.erase(place);
  Advance();
}

}  // namespace vasko
