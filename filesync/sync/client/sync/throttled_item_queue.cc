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
  enqueue_times_[stable_id] = NowMillis(clock_);
  if (index_.count(stable_id) != 0) return;
  auto position = at_front ? waiting_line_.insert(waiting_line_.begin(), stable_id)
                           : waiting_line_.insert(waiting_line_.end(), stable_id);
  index_[stable_id] = Place{false, position};
  Advance();
}

bool ThrottledItemQueue::Remove(int64_t stable_id) {
  auto it = index_.find(stable_id);
  if (it == index_.end() || it->second.in_flight) return false;
  waiting_line_.erase(it->second.position);
  index_.erase(it);
  enqueue_times_.erase(stable_id);
  return true;
}

void ThrottledItemQueue::SetLimits(int limit, int expiry_ms) {
  limit_ = limit;
  expiry_ms_ = expiry_ms;
  Advance();
}

void ThrottledItemQueue::Advance() {
  // A completion called inside the processor re-enters here; the outer loop carries on,
  // so the processor is never entered recursively.
  if (advancing_) return;
  advancing_ = true;
  std::weak_ptr<ThrottledItemQueue*> self = self_;
  while (in_flight_ < limit_ && !waiting_line_.empty()) {
    const int64_t stable_id = waiting_line_.front();
    waiting_line_.pop_front();
    index_[stable_id].in_flight = true;
    if (NowMillis(clock_) - enqueue_times_[stable_id] >= expiry_ms_) {
      index_.erase(stable_id);
      enqueue_times_.erase(stable_id);
      continue;
    }
    ++in_flight_;
    auto called = std::make_shared<bool>(false);
    processor_(stable_id, [self, stable_id, called](Status) {
      if (*called) return;
      *called = true;
      std::shared_ptr<ThrottledItemQueue*> queue = self.lock();
      if (queue && *queue != nullptr) (*queue)->OnProcessed(stable_id);
    });
    std::shared_ptr<ThrottledItemQueue*> queue = self.lock();
    if (!queue || *queue == nullptr) return;  // destroyed by the processor
  }
  advancing_ = false;
}

void ThrottledItemQueue::OnProcessed(int64_t stable_id) {
  --in_flight_;
  index_.erase(stable_id);
  enqueue_times_.erase(stable_id);
  Advance();
}

}  // namespace vasko
