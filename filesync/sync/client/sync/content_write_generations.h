// ContentWriteGenerations: a count, per content cache entry, of the changes the engine made
// to the entry's bytes, so that an upload can tell whether the bytes it reads are still
// those of the moment it opened the entry. The write content flow notes each change before
// its bytes reach the cache; the push task takes the entry's generation before it opens the
// entry for its upload, and the upload's reads and the push's answer compare it with the
// current one. Without that, a write that lands while an upload of the same entry is under
// way would let the service assemble a file from the older bytes' beginning and the newer
// bytes' rest: content that never existed on the device.
//
// Owned by the sync engine, which outlives its tasks and their uploads; the tasks hold a
// plain pointer. Changes are noted on the engine thread; generations are read there and on
// whatever thread a content cache answers a read on, hence the lock. Kept in memory only:
// an upload never outlives the engine that started it.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_CONTENT_WRITE_GENERATIONS_H_
#define FILESYNC_SYNC_CLIENT_SYNC_CONTENT_WRITE_GENERATIONS_H_

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace vasko {

class ContentWriteGenerations {
 public:
  ContentWriteGenerations() = default;
  ContentWriteGenerations(const ContentWriteGenerations&) = delete;
  ContentWriteGenerations& operator=(const ContentWriteGenerations&) = delete;

  // Called before the bytes of entry `key` change (a write, a truncate, a download that
  // completes the entry's copy).
  void NoteChange(int64_t key) {
    std::lock_guard<std::mutex> hold(mutex_);
    ++generations_[key];
  }
  // The number of changes noted for `key` so far; 0 for an entry never changed.
  uint64_t Get(int64_t key) const {
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = generations_.find(key);
    return found == generations_.end() ? 0 : found->second;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<int64_t, uint64_t> generations_;
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_CONTENT_WRITE_GENERATIONS_H_
