// StubContentCache: the content cache that keeps nothing. The client API's factory makes
// one for each of the content and thumbnails caches that its creator does not supply, so
// every engine part can call the ContentCache interface unconditionally; the JNI binding
// supplies none, so both of its caches are stub caches.
//
// Every asynchronous operation calls its completion before it returns: opens and reads
// answer UNSUPPORTED or UNAVAILABLE_RESOURCE, so content paths fail early and cleanly;
// bookkeeping calls do nothing; `Initialize` answers SUCCESS and 0, `GetMaxEntryId`
// SUCCESS and 1. It holds no state, so any thread may call it.
//
// Made only through `Create`, which allocates object and count together and leaves the
// cache a weak reference to itself.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_STUB_CONTENT_CACHE_H_
#define FILESYNC_SYNC_CLIENT_SYNC_STUB_CONTENT_CACHE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <set>

#include "filesync/sync/client/sync/content_cache.h"

namespace vasko {

class StubContentCache : public ContentCache {
  struct Passkey {};

 public:
  static std::shared_ptr<StubContentCache> Create();

  explicit StubContentCache(Passkey) {}
  StubContentCache(const StubContentCache&) = delete;
  StubContentCache& operator=(const StubContentCache&) = delete;

  // The share that `Create` handed out, as long as it lives.
  std::shared_ptr<StubContentCache> self() const { return weak_self_.lock(); }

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
  void Truncate(int64_t size, Handle handle, StatusCallback callback) override;
  void NoteWrite(int64_t) override {}
  void GetCachedLength(int64_t key, int64_t offset, Int64Callback callback) override;
  void IncrementDirtyCount(int64_t) override {}
  void DecrementDirtyCount(int64_t) override {}
  bool HasDirtyCount(int64_t) override { return false; }
  bool CanEvict(int64_t) override { return true; }
  void PinEntry(int64_t) override {}
  bool IsLocked(int64_t) override { return false; }
  void UnpinEntry(int64_t) override {}
  void RemoveEntries(const std::set<int64_t>&) override {}
  Status GetTotalSize(int64_t* size) override;
  Status Unnamed6() override { return Status::TEMPORARILY_UNAVAILABLE; }
  int64_t GetCapacity() override { return -1; }
  void Unnamed7() override {}
  void GetMaxEntryId(Int64Callback callback) override;
  int64_t GetEntrySize(Handle) override { return 0; }
  void GetCachedSize(int64_t key, Int64Callback callback) override;
  int32_t GetEntryState(int64_t) override { return 1; }
  void Unnamed8() override {}

 private:
  std::weak_ptr<StubContentCache> weak_self_;
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_STUB_CONTENT_CACHE_H_
