// A ContentCache for tests: keeps the dirty count and pin state of each entry, records the
// names of the calls it receives, and answers every asynchronous operation at once with
// `answer` (UNSUPPORTED unless a test sets another).
#ifndef FILESYNC_SYNC_TESTING_RECORDING_CONTENT_CACHE_H_
#define FILESYNC_SYNC_TESTING_RECORDING_CONTENT_CACHE_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "filesync/sync/client/sync/content_cache.h"

namespace vasko {
namespace testing_support {

// Takes the place of the content cache while storing no content: reads return empty buffers and
// sizes come back as 0. Callbacks run inside the call itself, so callers must cope with being
// re-entered before the method returns. Dirty counts and pins are the real state; they feed
// HasDirtyCount, CanEvict and IsLocked, while the remaining members set answers or log arguments.
class RecordingContentCache : public ContentCache {
 public:
  void Initialize(const options::ContentCacheOptions&, Executor*, Executor*, ExecutionContextPool*,
                  MetricsDelegate*, Int64Callback callback) override {
    Note("Initialize");
    // Succeeds regardless of `answer`, so a test can start up normally and still have later
    // operations fail.
    callback(Status::SUCCESS, 0);
  }
  void Unnamed1() override {}
  void Unnamed2() override {}
  void Unnamed3() override {}
  void Unnamed4() override {}
  void Unnamed5() override {}
  void OpenEntryForWrite(int64_t, HandleCallback callback) override {
    Note("OpenEntryForWrite");
    // The handle is null even when a test sets `answer` to SUCCESS.
    callback(answer, nullptr);
  }
  void OpenEntryForRead(int64_t, bool, HandleCallback callback) override {
    Note("OpenEntryForRead");
    callback(answer, nullptr);
  }
  void CloseEntry(Handle, StatusCallback callback) override {
    Note("CloseEntry");
    callback(answer);
  }
  void Read(int64_t, int64_t, bool, Handle, BufferCallback callback) override {
    Note("Read");
    callback(answer, ByteBuffer());
  }
  void SetProgressListener(Handle, std::function<void(int64_t)>) override {}
  Status GetReadableSize(Handle, int64_t* size) override {
    *size = 0;
    return answer;
  }
  void GetSize(int64_t, Int64Callback callback) override {
    Note("GetSize");
    callback(answer, 0);
  }
  void HasEntry(int64_t key, BoolCallback callback) override {
    // Logs the key rather than the method name, so these lookups don't appear in `calls`.
    has_entry_keys.push_back(key);
    callback(answer, has_entry);
  }
  void Write(ChunkedBuffer, int64_t, Handle, StatusCallback callback) override {
    Note("Write");
    callback(answer);
  }
  void Truncate(int64_t, Handle, StatusCallback callback) override {
    Note("Truncate");
    callback(answer);
  }
  void NoteWrite(int64_t) override { Note("NoteWrite"); }
  void GetCachedLength(int64_t, int64_t, Int64Callback callback) override { callback(answer, 0); }
  void IncrementDirtyCount(int64_t key) override {
    Note("IncrementDirtyCount");
    // An unknown key starts at 0, so its first increment gives 1.
    ++dirty[key];
  }
  void DecrementDirtyCount(int64_t key) override {
    Note("DecrementDirtyCount");
    // The count isn't clamped: a decrement with no matching increment leaves -1, which DirtyCount
    // shows and HasDirtyCount treats as not dirty.
    --dirty[key];
  }
  bool HasDirtyCount(int64_t key) override {
    auto found = dirty.find(key);
    return found != dirty.end() && found->second > 0;
  }
  // Depends on the dirty count alone; a pin doesn't change the result.
  bool CanEvict(int64_t key) override { return !HasDirtyCount(key); }
  void PinEntry(int64_t key) override { pinned.insert(key); }
  bool IsLocked(int64_t key) override { return pinned.count(key) > 0; }
  void UnpinEntry(int64_t key) override {
    unpinned.push_back(key);
    // Pins are a set, not a count: one unpin undoes several pins of the same key. The key is
    // logged above even if it wasn't pinned.
    pinned.erase(key);
  }
  void RemoveEntries(const std::set<int64_t>& keys) override {
    // Appends each call's keys in ascending order to one flat list; remove_calls also counts calls
    // with an empty set.
    removed.insert(removed.end(), keys.begin(), keys.end());
    ++remove_calls;
  }
  Status GetTotalSize(int64_t* size) override {
    *size = total_size;
    // The size is written whatever status is returned.
    return total_size_status;
  }
  Status Unnamed6() override { return Status::TEMPORARILY_UNAVAILABLE; }
  int64_t GetCapacity() override { return capacity; }
  void Unnamed7() override {}
  void GetMaxEntryId(Int64Callback callback) override { callback(Status::SUCCESS, 1); }
  int64_t GetEntrySize(Handle) override { return 0; }
  void GetCachedSize(int64_t, Int64Callback callback) override { callback(answer, 0); }
  int32_t GetEntryState(int64_t) override { return 1; }
  void Unnamed8() override {}

  int32_t DirtyCount(int64_t key) const {
    auto found = dirty.find(key);
    return found == dirty.end() ? 0 : found->second;
  }

  Status answer = Status::UNSUPPORTED;
  Status total_size_status = Status::TEMPORARILY_UNAVAILABLE;
  int64_t total_size = 0;
  int64_t capacity = -1;
  std::map<int64_t, int32_t> dirty;
  std::set<int64_t> pinned;
  std::vector<int64_t> removed;
  int remove_calls = 0;
  std::vector<int64_t> unpinned;  // in call order
  bool has_entry = false;         // HasEntry's answer beside `answer`
  std::vector<int64_t> has_entry_keys;
  std::vector<std::string> calls;

 private:
  void Note(const char* name) { calls.emplace_back(name); }
};

}  // namespace testing_support
}  // namespace vasko

#endif  // FILESYNC_SYNC_TESTING_RECORDING_CONTENT_CACHE_H_
