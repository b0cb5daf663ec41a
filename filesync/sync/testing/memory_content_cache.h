// A ContentCache for tests whose entries are byte strings in memory: opens for reading,
// reads (recorded as offset and length), closes and sizes answer at once; the dirty
// counts and the rest are those of RecordingContentCache. Switches make the k-th read, or
// the k-th of any asynchronous call (or every one from it on), fail with FILE_IO_ERROR.
#ifndef FILESYNC_SYNC_TESTING_MEMORY_CONTENT_CACHE_H_
#define FILESYNC_SYNC_TESTING_MEMORY_CONTENT_CACHE_H_

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "filesync/sync/testing/recording_content_cache.h"

namespace vasko {
namespace testing_support {

class MemoryContentCache : public RecordingContentCache {
 public:
  MemoryContentCache() { answer = Status::SUCCESS; }

  void OpenEntryForRead(int64_t key, bool, HandleCallback callback) override {
    if (Fails()) return callback(Status::FILE_IO_ERROR, nullptr);
    if (entries.count(key) == 0) return callback(Status::UNAVAILABLE_RESOURCE, nullptr);
    ++opens;
    ++open_handles;
    Handle handle = reinterpret_cast<Handle>(static_cast<uintptr_t>(next_handle_++));
    handles_[handle] = key;
    callback(Status::SUCCESS, handle);
  }
  void CloseEntry(Handle handle, StatusCallback callback) override {
    if (handles_.erase(handle) > 0) --open_handles;
    callback(Fails() ? Status::FILE_IO_ERROR : Status::SUCCESS);
  }
  void Read(int64_t offset, int64_t size, bool, Handle handle,
            BufferCallback callback) override {
    ++read_count_;
    if (Fails() || read_count_ == fail_read) return callback(Status::FILE_IO_ERROR, ByteBuffer());
    auto found = handles_.find(handle);
    if (found == handles_.end()) return callback(Status::INVALID_ARGUMENT, ByteBuffer());
    const std::string& bytes = entries[found->second];
    const int64_t start = std::min<int64_t>(offset, static_cast<int64_t>(bytes.size()));
    const int64_t length = std::min<int64_t>(size, static_cast<int64_t>(bytes.size()) - start);
    reads.emplace_back(offset, length);
    callback(Status::SUCCESS, ByteBuffer(bytes.data() + start, length));
  }
  void GetSize(int64_t key, Int64Callback callback) override {
    if (Fails()) return callback(Status::FILE_IO_ERROR, 0);
    auto found = entries.find(key);
    if (found == entries.end()) return callback(Status::UNAVAILABLE_RESOURCE, 0);
    callback(Status::SUCCESS, static_cast<int64_t>(found->second.size()));
  }
  bool CanEvict(int64_t key) override { return can_evict || !HasDirtyCount(key); }
  // The bytes cached of `key`: `cached_sizes` when set there, else the entry's length.
  void GetCachedSize(int64_t key, Int64Callback callback) override {
    if (Fails()) return callback(Status::FILE_IO_ERROR, 0);
    auto cached = cached_sizes.find(key);
    if (cached != cached_sizes.end()) return callback(Status::SUCCESS, cached->second);
    auto found = entries.find(key);
    if (found == entries.end()) return callback(Status::UNAVAILABLE_RESOURCE, 0);
    callback(Status::SUCCESS, static_cast<int64_t>(found->second.size()));
  }

  std::map<int64_t, std::string> entries;
  std::map<int64_t, int64_t> cached_sizes;
  // Offset and length of every successful read.
  std::vector<std::pair<int64_t, int64_t>> reads;
  int opens = 0;
  int open_handles = 0;
  int fail_read = 0;  // the k-th read fails (from 1); 0: none
  int fail_call = 0;  // the k-th asynchronous call of any kind fails (from 1); 0: none
  bool fail_call_lasting = false;  // and, when set, every asynchronous call after it
  bool can_evict = false;
  int calls_seen = 0;

 private:
  bool Fails() {
    ++calls_seen;
    return calls_seen == fail_call || (fail_call_lasting && fail_call > 0 && calls_seen > fail_call);
  }

  int read_count_ = 0;
  uintptr_t next_handle_ = 1;
  std::map<Handle, int64_t> handles_;
};

}  // namespace testing_support
}  // namespace vasko

#endif  // FILESYNC_SYNC_TESTING_MEMORY_CONTENT_CACHE_H_
