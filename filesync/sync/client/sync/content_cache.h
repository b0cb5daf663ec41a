// ContentCache: the interface through which the file-sync core keeps file content on the
// device. Entries are keyed by a 64-bit id (content cache ids of `LocalContentEntry`, or
// an item's stable id in the thumbnails cache), hold the bytes of one file version, and
// are opened through handles that read, write, truncate, size and close them. The app
// that creates the client API supplies the implementation; the engine receives two
// instances (content and thumbnails) and keeps plain pointers to them.
//
// The operations keep the interface's slot order; the unnamed ones have no caller in the
// core and keep their places. Asynchronous operations call their completion exactly once.
// Called from the engine thread; completions may arrive on another thread only where the
// implementation says so.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_CONTENT_CACHE_H_
#define FILESYNC_SYNC_CLIENT_SYNC_CONTENT_CACHE_H_

#include <cstdint>
#include <functional>
#include <set>
#include <utility>

#include "filesync/base/client/base/byte_buffer.h"
#include "filesync/proto/enum_names.h"

namespace vasko {

// The local property a merge sets on an item whose cached content is of a revision the
// cloud has replaced; the next start-up drops the cache entries still of that revision.
inline constexpr char kStaleRevisionIdProperty[] = "stale-revision-id";

class ExecutionContextPool;
class Executor;
class MetricsDelegate;
namespace options {
class ContentCacheOptions;
}  // namespace options

class ContentCache {
 public:
  // An opened entry: an opaque token handed back to the handle operations.
  struct Entry;
  using Handle = Entry*;
  using StatusCallback = std::function<void(Status)>;
  using Int64Callback = std::function<void(Status, int64_t)>;
  using HandleCallback = std::function<void(Status, Handle)>;
  using BufferCallback = std::function<void(Status, ByteBuffer)>;
  using BoolCallback = std::function<void(Status, bool)>;
  using WrittenCallback = std::function<void(Status, ChunkedBuffer written)>;

  virtual ~ContentCache() = default;

  // Called once by the client API before the local store and the engine start: the
  // cache's options, the client API's executor, the blocking-IO executor, the execution
  // context pool and the metrics delegate. Answers a status and a value of its own; the
  // client API hands the larger of the two caches' values to the local store.
  virtual void Initialize(const options::ContentCacheOptions& options, Executor* executor,
                          Executor* blocking_io_executor, ExecutionContextPool* context_pool,
                          MetricsDelegate* metrics, Int64Callback callback) = 0;
  virtual void Unnamed1() = 0;
  virtual void Unnamed2() = 0;
  virtual void Unnamed3() = 0;
  virtual void Unnamed4() = 0;
  virtual void Unnamed5() = 0;
  // Opens `key` for writing, creating it when absent, without truncating it.
  virtual void OpenEntryForWrite(int64_t key, HandleCallback callback) = 0;
  virtual void OpenEntryForRead(int64_t key, bool flag, HandleCallback callback) = 0;
  virtual void CloseEntry(Handle handle, StatusCallback callback) = 0;
  // An empty buffer means the end of the entry.
  virtual void Read(int64_t offset, int64_t size, bool flag, Handle handle,
                    BufferCallback callback) = 0;
  // `listener` gets the bytes of the entry read for an upload so far. The cache calls it
  // from its reads, so on the engine's thread (uploads read the cache there).
  virtual void SetProgressListener(Handle handle, std::function<void(int64_t)> listener) = 0;
  virtual Status GetReadableSize(Handle handle, int64_t* size) = 0;
  // UNAVAILABLE_RESOURCE when there is no such entry.
  virtual void GetSize(int64_t key, Int64Callback callback) = 0;
  virtual void HasEntry(int64_t key, BoolCallback callback) = 0;
  virtual void Write(ChunkedBuffer data, int64_t offset, Handle handle,
                     StatusCallback callback) = 0;
  virtual void Truncate(int64_t size, Handle handle, StatusCallback callback) = 0;
  virtual void NoteWrite(int64_t key) = 0;
  // Bytes cached without a gap from `offset`.
  virtual void GetCachedLength(int64_t key, int64_t offset, Int64Callback callback) = 0;
  // The dirty count: raised by opens and by queued content uploads, lowered at the last
  // close and when a queued upload is dropped; a dirty entry is never evicted.
  virtual void IncrementDirtyCount(int64_t key) = 0;
  virtual void DecrementDirtyCount(int64_t key) = 0;
  virtual bool HasDirtyCount(int64_t key) = 0;
  virtual bool CanEvict(int64_t key) = 0;
  virtual void PinEntry(int64_t key) = 0;
  virtual bool IsLocked(int64_t key) = 0;
  virtual void UnpinEntry(int64_t key) = 0;
  virtual void RemoveEntries(const std::set<int64_t>& keys) = 0;
  virtual Status GetTotalSize(int64_t* size) = 0;
  virtual Status Unnamed6() = 0;
  // 0 refuses every precache; -1 when unknown.
  virtual int64_t GetCapacity() = 0;
  virtual void Unnamed7() = 0;
  virtual void GetMaxEntryId(Int64Callback callback) = 0;
  virtual int64_t GetEntrySize(Handle write_handle) = 0;
  // Bytes cached of `key`; UNAVAILABLE_RESOURCE when none.
  virtual void GetCachedSize(int64_t key, Int64Callback callback) = 0;
  virtual int32_t GetEntryState(int64_t key) = 0;
  virtual void Unnamed8() = 0;

  // As `Write`, and hands the chunks of `data` back with the status once the cache no
  // longer reads them (their contents are then of no meaning), so that the caller can
  // fill the same storage again instead of allocating anew. A cache may hand back fewer
  // chunks, or none; this default writes through `Write` and hands back none.
  virtual void WriteAndReturnBuffers(ChunkedBuffer data, int64_t offset, Handle handle,
                                     WrittenCallback callback) {
    Write(std::move(data), offset, handle,
          [callback = std::move(callback)](Status status) { callback(status, ChunkedBuffer()); });
  }
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_CONTENT_CACHE_H_
