// FileContentCache: a ContentCache over real files in one directory, for tests that need
// content to survive like the app's cache does. Entry `k` is the file "<k>" with its
// extent record "<k>.extents" (the cached byte ranges, one "offset end" line each).
//
// Writes go to a working copy "<k>.work" (a copy of the entry when it exists); while a
// writer is open, reads of the entry are served from that copy, and afterwards from the
// version it published, whenever the read handle was opened. The last CloseEntry of
// the writers fsyncs the copy and publishes it with its extent record as one step: it
// first writes the new record durably beside the old one ("<k>.extents.tmp"), then renames
// the copy over the entry and the record over the old record, each followed by a
// directory fsync. A process killed mid-write leaves the last closed version whole:
// Initialize finishes a publish whose copy was renamed (its new record is there, its
// copy is gone) and removes the remains of one that was not.
//
// Bytes a Write answered SUCCESS for are the entry's content from then on, as in a cache
// that writes in place: a last close that fails (its sync, say) still publishes them and
// answers the failure, and a publish that fails before the copy took the entry's name
// keeps the copy as the entry's current version, its publish owed to the next last close
// of a writer, with its record beside it ("<k>.work.owed") so that Initialize finishes it.
//
// Dirty counts and pins live in memory. RemoveEntries never drops an entry that has a
// dirty count; it drops an open one as an unlinked file goes (open readers read on, later
// opens find nothing, a writer's copy is never published). Eviction (which makes room for
// a write beyond the capacity) never drops an entry that has a dirty count, a pin or an
// open handle. Switches make opens, reads, writes or closes fail with an errno: ENOSPC answers
// DISK_FULL, any other FILE_IO_ERROR.
//
// Every completion is called before the operation returns. One thread at a time: the
// thread that called Initialize owns the cache, and every open, read, write, truncate or
// close made on another thread is counted (wrong_thread_calls), so that a test can see
// the cache reached from a thread that is not its owner's.
#ifndef FILESYNC_SYNC_TESTING_FILE_CONTENT_CACHE_H_
#define FILESYNC_SYNC_TESTING_FILE_CONTENT_CACHE_H_

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "filesync/sync/client/sync/content_cache.h"

namespace vasko {

namespace testing_support {

class FileContentCache : public ContentCache {
 public:
  // `capacity` -1 means unlimited.
  explicit FileContentCache(std::string directory, int64_t capacity = -1);
  ~FileContentCache() override;
  FileContentCache(const FileContentCache&) = delete;
  FileContentCache& operator=(const FileContentCache&) = delete;

  // Makes the directory, removes stray working copies and temporaries, and answers
  // SUCCESS with the largest entry id found (0 when none).
  void Initialize(const options::ContentCacheOptions& options, Executor* executor,
                  Executor* blocking_io_executor, ExecutionContextPool* context_pool,
                  MetricsDelegate* metrics, Int64Callback callback) override;
  void Unnamed1() override {}
  void Unnamed2() override {}
  void Unnamed3() override {}
  void Unnamed4() override {}
  void Unnamed5() override {}
  void OpenEntryForWrite(int64_t key, HandleCallback callback) override;
  void OpenEntryForRead(int64_t key, bool flag, HandleCallback callback) override;
  void CloseEntry(Handle handle, StatusCallback callback) override;
  void Read(int64_t offset, int64_t size, bool flag, Handle handle,
            BufferCallback callback) override;
  void SetProgressListener(Handle, std::function<void(int64_t)>) override {}
  Status GetReadableSize(Handle handle, int64_t* size) override;
  void GetSize(int64_t key, Int64Callback callback) override;
  void HasEntry(int64_t key, BoolCallback callback) override;
  void Write(ChunkedBuffer data, int64_t offset, Handle handle,
             StatusCallback callback) override;
  // Writes as `Write` does and hands every chunk of `data` back with the status.
  void WriteAndReturnBuffers(ChunkedBuffer data, int64_t offset, Handle handle,
                             WrittenCallback callback) override;
  void Truncate(int64_t size, Handle handle, StatusCallback callback) override;
  void NoteWrite(int64_t) override {}
  void GetCachedLength(int64_t key, int64_t offset, Int64Callback callback) override;
  void IncrementDirtyCount(int64_t key) override { ++dirty_[key]; }
  void DecrementDirtyCount(int64_t key) override;
  bool HasDirtyCount(int64_t key) override;
  bool CanEvict(int64_t key) override;
  void PinEntry(int64_t key) override { pinned_.insert(key); }
  bool IsLocked(int64_t key) override { return pinned_.count(key) != 0; }
  void UnpinEntry(int64_t key) override { pinned_.erase(key); }
  void RemoveEntries(const std::set<int64_t>& keys) override;
  Status GetTotalSize(int64_t* size) override;
  Status Unnamed6() override { return Status::TEMPORARILY_UNAVAILABLE; }
  int64_t GetCapacity() override { return capacity_; }
  void Unnamed7() override {}
  void GetMaxEntryId(Int64Callback callback) override;
  int64_t GetEntrySize(Handle write_handle) override;
  void GetCachedSize(int64_t key, Int64Callback callback) override;
  // 1 for a stored entry, 0 for none.
  int32_t GetEntryState(int64_t key) override;
  void Unnamed8() override {}

  // Failure switches: 0 lets the operation run, an errno makes it fail.
  int fail_open_errno = 0;
  int fail_read_errno = 0;
  int fail_write_errno = 0;
  int fail_close_errno = 0;
  int fail_size_errno = 0;           // GetSize
  int fail_has_entry_errno = 0;      // HasEntry
  int fail_cached_length_errno = 0;  // GetCachedLength
  // Call by call: the `fail_call`-th open, read, write, truncate, close, GetSize, HasEntry
  // or GetCachedLength counted in
  // `calls_seen` (from 1) fails with `fail_call_errno`; 0 fails none. A sweep runs a road
  // once to count its calls, then fails each in turn.
  int fail_call = 0;
  int fail_call_errno = EIO;
  // When set, the fail_call-th call and every counted call after it fail: a lasting fault.
  bool fail_call_lasting = false;
  int calls_seen = 0;
  // -1: unlimited. Otherwise the bytes that writes may still put on disk: a write that
  // needs more puts what is left on disk and fails with ENOSPC, as a disk that fills up
  // mid-write does. The bytes of a failed write are never claimed by the extents.
  int64_t write_budget = -1;
  // Called before each step of a publish (the new record, the rename of the copy, the
  // rename of the record); true stops the publish there, as a process killed at that
  // moment would leave the directory. The cache is then to be dropped.
  std::function<bool()> stop_publish;
  // The step of a publish that fails with `fail_publish_errno`: 1 the new record's write,
  // 2 the copy's rename over the entry, 3 the directory sync after it, 4 the record's
  // rename, 5 the directory sync after it; 0 fails none.
  int fail_publish_step = 0;
  int fail_publish_errno = EIO;

  std::string EntryPath(int64_t key) const;
  std::string WorkPath(int64_t key) const;
  std::string ExtentsPath(int64_t key) const;
  // Open handles of `key`, readers and writers.
  int OpenHandles(int64_t key) const;
  // The opens, reads, writes, truncates and closes made off the thread that called
  // Initialize; any thread.
  int wrong_thread_calls() const { return wrong_thread_calls_.load(); }

 private:
  // Cached byte ranges [offset, end), merged.
  using Extents = std::map<int64_t, int64_t>;
  // What a handle token points at.
  struct OpenFile {
    int64_t key = 0;
    bool for_write = false;
    int fd = -1;
  };
  struct Writing {
    int writers = 0;
    Extents extents;  // those of the working copy
    bool removed = false;  // RemoveEntries dropped the entry while it was being written
    bool owed = false;     // no writer is left, the copy's publish failed and is owed
  };

  // Counts the call when it is made off the owner's thread, and answers the errno it is to
  // fail with: `kind_errno` (that kind's switch) when set, else fail_call_errno when it is
  // the fail_call-th call, else 0.
  int NoteCall(int kind_errno);
  OpenFile* Find(Handle handle) const;
  Handle Register(std::unique_ptr<OpenFile> file);
  // The write handle's record when a write or truncate at `position` may go ahead.
  Status StartWrite(Handle handle, int64_t position, OpenFile** file);
  // The body of both writes.
  Status WriteChunksAt(const ChunkedBuffer& data, int64_t offset, Handle handle);
  Status OpenWorkingCopy(int64_t key);
  // Points a read handle at the entry's current version: the working copy while a writer
  // is open, else the entry last published, as a cache that writes in place would serve.
  void FollowCurrentVersion(OpenFile* file) const;
  Status Publish(int64_t key);
  // The errno that publish step `step` is to fail with, 0 for none.
  int PublishFault(int step) const;
  // The entry's stored record (none claims nothing); an error when it cannot be read.
  Status LoadExtents(int64_t key, Extents* extents) const;
  // The extents of the working copy while one is open, else the stored record;
  // UNAVAILABLE_RESOURCE when there is no such entry, an error when it cannot be looked at.
  Status CurrentExtents(int64_t key, Extents* extents) const;
  // A working copy of `key` is open and the entry was not removed under it.
  bool BeingWritten(int64_t key) const;
  // Room for `more` bytes, evicting what may go; DISK_FULL when it cannot be made.
  Status MakeRoom(int64_t more, int64_t keep_key);
  void DropEntry(int64_t key);
  bool Exists(int64_t key) const;
  std::set<int64_t> StoredKeys() const;

  const std::string directory_;
  const int64_t capacity_;
  std::map<int64_t, int32_t> dirty_;
  std::set<int64_t> pinned_;
  std::map<int64_t, Writing> writing_;
  std::map<int64_t, int> open_handles_;
  std::map<Handle, std::unique_ptr<OpenFile>> handles_;
  std::thread::id owner_;  // set by Initialize
  std::atomic<int> wrong_thread_calls_{0};
};

}  // namespace testing_support
}  // namespace vasko

#endif  // FILESYNC_SYNC_TESTING_FILE_CONTENT_CACHE_H_
