/*
 * Answers a thumbnail request through a chain of callbacks: a cache read first, then, when that is
 * skipped or fails, an item check, a download and a cache write. Both sources fill the same byte
 * buffer, which Deliver copies into the one result handed to the completion. Errors of the item
 * lookup, the checks and the download reach the caller, while errors of the cache only change the
 * path taken or get logged. A cache handle is closed before the chain moves on, so the entry is
 * not still open for reading when the download later opens it for writing.
 */
#include "filesync/sync/client/sync/fetch_thumbnail_task.h"

#include <set>
#include <utility>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/proto/enum_names.h"
#include "filesync/sync/client/sync/task_environment.h"

namespace vasko {
namespace {

// MIME types that never get a thumbnail, whatever the item says.
bool IsWithoutThumbnail(const std::string& mime_type) {
  // Allocated once and never deleted, so no destructor runs at process exit while a task might
  // still look at it.
  static const std::set<std::string>* const kTypes = new std::set<std::string>{"text/plain"};
  // The match is exact and case-sensitive: "text/plain" is found, "text/plain; charset=utf-8" is
  // not.
  return kTypes->count(mime_type) > 0;
}

constexpr char kLocalCloudIdPrefix[] = "local-";

}  // namespace

FetchThumbnailTask::FetchThumbnailTask(TaskKey key, int64_t stable_id, bool skip_cache,
                                       Services services)
    : key_(std::move(key)),
      stable_id_(stable_id),
      skip_cache_(skip_cache),
      services_(std::move(services)) {}

std::unique_ptr<FetchThumbnailTask> FetchThumbnailTask::Create(
    TaskKey key, int64_t stable_id, bool skip_cache, const TaskEnvironment& environment) {
  Services services;
  SyncLocalStore* store = environment.sync_store;
  ThrottledCloudStore* cloud = environment.cloud_store;
  // The callbacks hold bare pointers taken from the environment, so the store and the cloud store
  // must outlive the task, though the environment object itself need not.
  services.load_item = [store](int64_t id, SyncLocalStore::ItemCallback callback) {
    store->GetItemByStableId(id, std::move(callback));
  };
  services.download = [cloud](const std::string& item_id, ChunkCallback on_chunk,
                              StatusCallback done) {
    cloud->DownloadThumbnail(item_id, std::move(on_chunk), std::move(done));
  };
  services.thumbnails_cache = environment.thumbnails_cache;
  return std::make_unique<FetchThumbnailTask>(std::move(key), stable_id, skip_cache,
                                              std::move(services));
}

// Needs the same task key but a different stable id. Two tasks for one item therefore never
// overlap on its cache entry.
bool FetchThumbnailTask::CanRunAlongside(const SyncEngineTask& other) const {
  if (other.GetTaskKey() != key_) return false;
  const auto* thumbnail = dynamic_cast<const FetchThumbnailTask*>(&other);
  return thumbnail != nullptr && thumbnail->stable_id_ != stable_id_;
}

void FetchThumbnailTask::Run(TaskCompletion done) {
  done_ = std::move(done);
  if (skip_cache_) return LoadItem();
  services_.thumbnails_cache->OpenEntryForRead(
      stable_id_, /*flag=*/false,
      [this](Status status, ContentCache::Handle handle) { OnCacheOpened(status, handle); });
}

// A miss and a failed open are treated alike: there is no handle to close, and the item is loaded
// for a download.
void FetchThumbnailTask::OnCacheOpened(Status status, ContentCache::Handle handle) {
  if (status != Status::SUCCESS) return LoadItem();
  ContentCache* cache = services_.thumbnails_cache;
  int64_t size = 0;
  // An entry too large to be a thumbnail is treated as unreadable and downloaded again.
  if (cache->GetReadableSize(handle, &size) != Status::SUCCESS || size < 0 ||
      size > kMaxThumbnailBytes) {
    return cache->CloseEntry(handle, [this](Status) { LoadItem(); });
  }
  cache->Read(0, size, /*flag=*/true, handle,
              [this, cache, handle](Status read_status, ByteBuffer buffer) {
                if (read_status != Status::SUCCESS) {
                  return cache->CloseEntry(handle, [this](Status) { LoadItem(); });
                }
                bytes_.append(reinterpret_cast<const char*>(buffer.data()),
                              static_cast<size_t>(buffer.size()));
                // The bytes are already copied into `bytes_`, so the status of this close cannot
                // spoil the answer and is ignored.
                cache->CloseEntry(handle, [this](Status) { Deliver(Status::SUCCESS); });
              });
}

void FetchThumbnailTask::LoadItem() {
  // OnChunk appends to this buffer and measures the limit by its length, so a download has to
  // start with it empty.
  bytes_.clear();
  services_.load_item(stable_id_, [this](Status status, OwnedItem item) {
    OnItemLoaded(status, std::move(item));
  });
}

void FetchThumbnailTask::OnItemLoaded(Status status, OwnedItem item) {
  if (status != Status::SUCCESS) return Deliver(status);
  if (item == nullptr) return Deliver(Status::FETCH_THUMBNAIL_TASK_ERROR);
  // Searching backwards from position 0 can match only at the start: "local-42" is caught,
  // "my-local-42" is not.
  if (item->id().rfind(kLocalCloudIdPrefix, 0) == 0) {
    return Deliver(Status::UNAVAILABLE_RESOURCE);
  }
  if (HasLocalProperty("local-content-size", *item)) {
    return Deliver(Status::UNAVAILABLE_RESOURCE);
  }
  // An absent field is not the same as false. Absent means the item was read without it, which is
  // an error of the request setup; present and false is the ordinary UNSUPPORTED below.
  if (!item->has_has_thumbnail()) {
    VASKO_LOG_ERROR(
        "Thumbnail requested but HAS_THUMBNAIL field isn't present in options.default_fields");
    return Deliver(Status::FETCH_THUMBNAIL_TASK_ERROR);
  }
  if (!item->has_thumbnail() || IsWithoutThumbnail(item->mime_type())) {
    return Deliver(Status::UNSUPPORTED);
  }
  // Only the weak pointer may be looked at before the task is known to live; `this` is used after
  // that check.
  std::weak_ptr<const FetchThumbnailTask*> alive = self_;
  services_.download(
      item->id(),
      [this, alive](ByteBuffer chunk) {
        if (alive.expired()) return Status::CANCELLED;
        return OnChunk(std::move(chunk));
      },
      [this, alive](Status download_status) {
        if (!alive.expired()) OnDownloaded(download_status);
      });
}

// Compares the chunk with the room left, so no sum can overflow. With 8388000 bytes held of the
// 8388608 allowed, a chunk of 608 fits and one of 609 is refused. The flag sticks, so a smaller
// chunk arriving after a refused one is refused too and cannot leave a gap in the image.
Status FetchThumbnailTask::OnChunk(ByteBuffer chunk) {
  if (too_large_ ||
      chunk.size() > kMaxThumbnailBytes - static_cast<int64_t>(bytes_.size())) {
    too_large_ = true;
    return Status::RESPONSE_TOO_LARGE_ERROR;
  }
  bytes_.append(reinterpret_cast<const char*>(chunk.data()), static_cast<size_t>(chunk.size()));
  return Status::SUCCESS;
}

void FetchThumbnailTask::OnDownloaded(Status status) {
  // A refused chunk fails the download whatever the store reports for it.
  if (too_large_) return Deliver(Status::RESPONSE_TOO_LARGE_ERROR);
  if (status != Status::SUCCESS) return Deliver(status);
  services_.thumbnails_cache->OpenEntryForWrite(
      stable_id_, [this](Status open_status, ContentCache::Handle handle) {
        OnCacheOpenedForWrite(open_status, handle);
      });
}

void FetchThumbnailTask::OnCacheOpenedForWrite(Status status, ContentCache::Handle handle) {
  // The downloaded bytes are whole: a cache that cannot take them keeps the thumbnail from
  // the next request, not from this one.
  if (status != Status::SUCCESS) {
    VASKO_LOG_ERROR("Failed to cache thumbnail: %s", vasko::Status_Name(status).c_str());
    return Deliver(Status::SUCCESS);
  }
  ContentCache* cache = services_.thumbnails_cache;
  const int64_t size = static_cast<int64_t>(bytes_.size());
  cache->Write(ChunkedBuffer(ByteBuffer(bytes_.data(), size)), 0, handle,
               [this, cache, handle, size](Status write_status) {
                 if (write_status != Status::SUCCESS) {
                   return OnCacheWriteFinished(write_status, handle);
                 }
                 // The entry may hold an older, longer thumbnail: cut it to the new size so
                 // no stale tail is left behind the new bytes.
                 cache->Truncate(size, handle, [this, handle](Status truncate_status) {
                   OnCacheWriteFinished(truncate_status, handle);
                 });
               });
}

// Reached after a failed write, a failed cut or a full success, with the entry still open in each
// case. The status is carried into the close callback, since the entry can be dropped only once it
// is closed.
void FetchThumbnailTask::OnCacheWriteFinished(Status status, ContentCache::Handle handle) {
  if (status != Status::SUCCESS) {
    VASKO_LOG_ERROR("Failed to cache thumbnail: %s", vasko::Status_Name(status).c_str());
  }
  ContentCache* cache = services_.thumbnails_cache;
  cache->CloseEntry(handle, [this, cache, status](Status close_status) {
    // The downloaded bytes are whole whatever the cache made of them; the entry may not
    // be (part of the new bytes over the old ones, published by the close), so it is
    // dropped rather than served as the thumbnail next time.
    if (status != Status::SUCCESS || close_status != Status::SUCCESS) {
      if (close_status != Status::SUCCESS && status == Status::SUCCESS) {
        VASKO_LOG_ERROR("Failed to cache thumbnail: %s",
                        vasko::Status_Name(close_status).c_str());
      }
      cache->RemoveEntries({stable_id_});
    }
    Deliver(Status::SUCCESS);
  });
}

// The result is built and the completion moved to a local before the call, because the completion
// may destroy the task; no member is touched afterwards. Clearing `done_` makes a second call do
// nothing.
void FetchThumbnailTask::Deliver(Status status) {
  CloudResult result(status);
  if (status == Status::SUCCESS) {
    result.content = ByteBuffer(bytes_.data(), static_cast<int64_t>(bytes_.size()));
  }
  TaskCompletion done = std::move(done_);
  done_ = nullptr;
  if (done) done(std::move(result));
}

}  // namespace vasko
