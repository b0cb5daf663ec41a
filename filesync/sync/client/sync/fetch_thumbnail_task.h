// FetchThumbnailTask: produces one item's thumbnail image for the app, from the engine's
// thumbnails cache when it holds one (unless the creator asks to skip the cache), else by
// downloading it from the cloud store and storing it in the thumbnails cache for next
// time. The thumbnails cache is a ContentCache keyed by stable id. A download whose cache
// write, cut or close fails is still answered; the entry, which may hold part of it over
// an older thumbnail, is dropped.
//
// The task runs on no execution context: it is a chain of asynchronous calls, each step
// continuing in the completion of the previous one, all on the engine thread. The task
// object must outlive its run (the task manager keeps it until `Run`'s completion), except
// for the download: a chunk or an answer of the cloud store that comes after the task was
// destroyed (the engine dropped it at shutdown) is refused and dropped.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_FETCH_THUMBNAIL_TASK_H_
#define FILESYNC_SYNC_CLIENT_SYNC_FETCH_THUMBNAIL_TASK_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "filesync/base/client/base/byte_buffer.h"
#include "filesync/sync/client/sync/content_cache.h"
#include "filesync/sync/client/sync/local_store.h"
#include "filesync/sync/client/sync/sync_engine_task.h"

namespace vasko {

struct TaskEnvironment;

// The largest thumbnail the task keeps; a larger download answers
// RESPONSE_TOO_LARGE_ERROR and caches nothing, and a larger cached entry is not read.
inline constexpr int64_t kMaxThumbnailBytes = int64_t{8} * 1024 * 1024;

class FetchThumbnailTask : public SyncEngineTask {
 public:
  using ItemLoader = std::function<void(int64_t stable_id, SyncLocalStore::ItemCallback)>;
  using ChunkCallback = std::function<Status(ByteBuffer)>;
  using StatusCallback = std::function<void(Status)>;
  using ThumbnailDownloader = std::function<void(const std::string& cloud_item_id,
                                                 ChunkCallback on_chunk, StatusCallback done)>;

  // The engine services the task uses (not owned).
  struct Services {
    ItemLoader load_item;             // SyncLocalStore::GetItemByStableId
    ThumbnailDownloader download;     // the cloud store's DownloadThumbnail
    ContentCache* thumbnails_cache = nullptr;
  };

  FetchThumbnailTask(TaskKey key, int64_t stable_id, bool skip_cache, Services services);

  // The task over the engine's store, cloud store and thumbnails cache.
  static std::unique_ptr<FetchThumbnailTask> Create(TaskKey key, int64_t stable_id,
                                                    bool skip_cache,
                                                    const TaskEnvironment& environment);

  void Run(TaskCompletion done) override;
  const TaskKey& GetTaskKey() const override { return key_; }
  // Thumbnail tasks of different items run side by side; anything else waits.
  bool CanRunAlongside(const SyncEngineTask& other) const override;

  int64_t stable_id() const { return stable_id_; }
  bool skip_cache() const { return skip_cache_; }

 private:
  void OnCacheOpened(Status status, ContentCache::Handle handle);
  void LoadItem();
  void OnItemLoaded(Status status, OwnedItem item);
  Status OnChunk(ByteBuffer chunk);
  void OnDownloaded(Status status);
  void OnCacheOpenedForWrite(Status status, ContentCache::Handle handle);
  void OnCacheWriteFinished(Status status, ContentCache::Handle handle);
  void Deliver(Status status);

  const TaskKey key_;
  const int64_t stable_id_;
  const bool skip_cache_;
  Services services_;
  std::string bytes_;
  bool too_large_ = false;
  TaskCompletion done_;
  // Expires with the task: the download's callbacks hold it weakly.
  const std::shared_ptr<const FetchThumbnailTask*> self_ =
      std::make_shared<const FetchThumbnailTask*>(this);
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_FETCH_THUMBNAIL_TASK_H_
