// ThrottledItemQueue: a waiting line of stable ids handed one by one to a processor, with
// at most `limit` of them in progress at once, each id at most once (waiting or in
// flight), and an age limit: an id that waited `expiry` milliseconds or longer is dropped
// instead of processed. The engine keeps one for pinned-item downloads (inside the
// PinnedContentDownloader) and one for thumbnail downloads.
//
// Engine thread only; no lock. The processor is called from Enqueue, EnqueueFront and the
// completions it is handed; each completion must be called exactly once, on the engine
// thread, and may be called before the processor returns.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_THROTTLED_ITEM_QUEUE_H_
#define FILESYNC_SYNC_CLIENT_SYNC_THROTTLED_ITEM_QUEUE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>

#include "filesync/base/client/base/clock.h"
#include "filesync/proto/enum_names.h"

namespace vasko {

class ThrottledItemQueue {
 public:
  // The processor's answer for one hand-out of an id: frees its slot and starts the next
  // waiting id. Small and copyable without allocation; a repeated call, a call from an
  // earlier hand-out of the same id and a call after the queue is gone do nothing.
  class Completion {
   public:
    Completion() = default;
    void operator()(Status status) const;

   private:
    friend class ThrottledItemQueue;
    Completion(const std::shared_ptr<ThrottledItemQueue*>& queue, int64_t stable_id,
               uint64_t dispatch)
        : liveness_(queue), queue_(queue.get()), stable_id_(stable_id), dispatch_(dispatch) {}

    // Expires with the queue. The queue is used on one thread only, so while the token has
    // not expired `queue_` is valid, and no lock of the token is needed.
    std::weak_ptr<ThrottledItemQueue*> liveness_;
    ThrottledItemQueue* const* queue_ = nullptr;
    int64_t stable_id_ = 0;
    uint64_t dispatch_ = 0;
  };
  using Processor = std::function<void(int64_t stable_id, Completion done)>;

  ThrottledItemQueue(int limit, int expiry_ms, Processor processor,
                     const Clock* clock = Clock::Real());
  ~ThrottledItemQueue();
  ThrottledItemQueue(const ThrottledItemQueue&) = delete;
  ThrottledItemQueue& operator=(const ThrottledItemQueue&) = delete;

  // Adds at the end (or the head) of the waiting line. An id that already waits or is in
  // flight only has its enqueue time refreshed.
  void Enqueue(int64_t stable_id);
  void EnqueueFront(int64_t stable_id);
  // True when a waiting id was removed; false for an id in flight or not queued.
  bool Remove(int64_t stable_id);

  // The engine's start-up settings. A raised limit starts waiting ids at once; a new
  // expiry applies to the ids taken off the line from then on.
  void SetLimit(int limit);
  void SetExpiry(int expiry_ms);

  bool Contains(int64_t stable_id) const { return index_.count(stable_id) != 0; }
  int in_flight() const { return in_flight_; }
  size_t waiting() const { return waiting_; }
  int limit() const { return limit_; }
  int expiry_ms() const { return expiry_ms_; }

 private:
  // An indexed id: waiting (linked into the waiting line) or in flight. The waiting line
  // is threaded through the index entries, whose addresses the hash map keeps stable, so
  // that a waiting id costs no allocation beyond its index entry and one lookup serves the
  // line, the enqueue time and the in-flight mark.
  struct Place;
  using Entry = std::pair<const int64_t, Place>;
  struct Place {
    int64_t enqueued_ms = 0;
    // 0 while waiting; then the number of the current hand-out to the processor, which a
    // stale or repeated completion does not match.
    uint64_t dispatch = 0;
    Entry* previous = nullptr;
    Entry* next = nullptr;
  };

  void Add(int64_t stable_id, bool at_front);
  void Link(Entry* entry, bool at_front);
  void Unlink(Entry* entry);
  void Advance();
  void OnProcessed(int64_t stable_id, uint64_t dispatch);

  int in_flight_ = 0;
  int limit_;
  int expiry_ms_;
  const Processor processor_;
  const Clock* const clock_;
  std::unordered_map<int64_t, Place> index_;
  Entry* head_ = nullptr;  // first waiting id
  Entry* tail_ = nullptr;  // last waiting id
  size_t waiting_ = 0;
  uint64_t next_dispatch_ = 1;
  bool advancing_ = false;
  // While Advance runs: its flag that the queue was destroyed by a processor call.
  bool* destroyed_ = nullptr;
  // Completions handed out hold this weakly; it points at nothing once the queue is gone.
  const std::shared_ptr<ThrottledItemQueue*> self_;
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_THROTTLED_ITEM_QUEUE_H_
