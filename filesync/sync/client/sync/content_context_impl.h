// ContentContextImpl: the in-memory state of one opened file content: the cached content
// entry it reads and writes, the cloud revision that entry mirrors, the progress of a
// pending download, the bytes written but not yet handed to the content cache, and the
// flags that the open, write, fetch-content and close tasks set on it. The open task
// creates one per successful open and hands it out as the content handle; the engine and
// its tasks share it through std::shared_ptr.
//
// ContentContextCache: the engine's registry of the contexts opened for reading, by the
// item's stable id, each with a weak reference and a count of the opens not yet closed,
// so that a second open of an item shares the first context and other engine parts can
// find an item's open context without keeping it alive. Contexts opened for prefetching
// or for a swap are never entered.
//
// Both are used on the engine thread only and take no lock. Failed internal checks are
// reported to the MetricsDelegate given at construction (which may be null) and logged;
// none of them stops the program.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_CONTENT_CONTEXT_IMPL_H_
#define FILESYNC_SYNC_CLIENT_SYNC_CONTENT_CONTEXT_IMPL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "filesync/base/client/base/byte_buffer.h"
#include "filesync/proto/enum_names.h"
#include "filesync/sync/client/sync/content_cache.h"
#include "filesync/sync/client/sync/content_context.h"

namespace vasko {

class MetricsDelegate;

// The mode of the open that made a content context.
enum class OpenMode : int32_t {
  OPEN_FOR_READ = 0,
  OPEN_FOR_PREFETCH = 1,
  OPEN_FOR_SWAP = 2,
};

// What a content fetch is for; it decides the fetch's chunk size and how it is reported.
enum class FetchContentMode : int32_t {
  FETCH_FOR_READ = 1,
  FETCH_WHOLE_FILE = 2,
  FETCH_FOR_PRECACHE = 3,
};

class ContentContextImpl {
 public:
  enum DownloadState : int32_t { NONE = 0, QUEUED = 1, RUNNING = 2 };

  // Only the open task builds contexts. An `item_id` that begins with "local-" leaves the
  // cloud item id empty. The construction checks are reported but never refuse.
  ContentContextImpl(OpenMode open_mode, int64_t stable_id, const std::string& item_id,
                     int64_t content_cache_id, std::string revision_id,
                     int64_t revision_cloud_content_size, int64_t content_cache_entry_size,
                     bool writable, bool has_local_content, bool downloadable,
                     bool has_swap_stable_id, std::string file_extension, bool in_team_torvy,
                     std::string local_title, MetricsDelegate* hooks);
  virtual ~ContentContextImpl();
  ContentContextImpl(const ContentContextImpl&) = delete;
  ContentContextImpl& operator=(const ContentContextImpl&) = delete;

  virtual const std::string& file_extension() const { return file_extension_; }
  virtual bool in_team_torvy() const { return in_team_torvy_; }

  int64_t stable_id() const { return stable_id_; }
  void set_stable_id(int64_t stable_id) { stable_id_ = stable_id; }
  // Empty for an item that exists only on the device.
  const std::string& cloud_read_only_item_id() const { return cloud_item_id_; }
  MetricsDelegate* hooks() const { return hooks_; }

  OpenMode open_mode;
  int64_t content_cache_id;
  ContentCache::Handle read_handle = nullptr;
  ContentCache::Handle write_handle = nullptr;
  int32_t pending_fetch_content_task_instances = 0;
  DownloadState pending_download_state = NONE;
  int64_t pending_download_offset = 0;
  int64_t pending_download_end_offset = 0;
  // Empty for content that never came from the cloud; then the size is negative.
  std::string revision_id;
  int64_t revision_cloud_content_size;
  ChunkedBuffer write_buffer;
  // File offset of the first buffered byte; -1 while the buffer is empty.
  int64_t write_buffer_start_offset = -1;
  int64_t content_cache_entry_size;
  bool writable;
  bool content_modified = false;
  bool closed = false;
  bool has_unflushed_writes = false;
  int64_t local_modified_time_ms = 0;
  bool has_local_content;
  bool downloadable;
  bool has_swap_stable_id;
  bool unclosed_flag_set = false;
  bool download_complete = false;
  bool download_started = false;
  std::string local_title;
  int32_t download_count = 0;
  // The first failure of a write task; once set, later writes answer it.
  Status write_status = Status::SUCCESS;

 private:
  int64_t stable_id_;
  std::string cloud_item_id_;
  std::string file_extension_;
  bool in_team_torvy_;
  MetricsDelegate* const hooks_;
};

class ContentContextCache {
 public:
  explicit ContentContextCache(MetricsDelegate* hooks);
  // Logs how many contexts are still open when there are any.
  ~ContentContextCache();
  ContentContextCache(const ContentContextCache&) = delete;
  ContentContextCache& operator=(const ContentContextCache&) = delete;

  // Enters `context` under its stable id with one reference. An id already present with a
  // live context keeps its entry (reported); one whose context is gone is replaced.
  void Insert(const std::shared_ptr<ContentContextImpl>& context);
  // One more reference to the live context of `stable_id`; null when absent or gone. An
  // entry whose context is gone is reported and erased.
  std::shared_ptr<ContentContextImpl> Acquire(int64_t stable_id);
  // One reference less; true when that was the last and the entry left the cache.
  bool Release(int64_t stable_id);
  // The live context without a reference; null when absent or already destroyed.
  ContentContextImpl* Lookup(int64_t stable_id) const;
  // The entry's reference count; 0 (reported) for an absent id.
  int32_t GetReferenceCount(int64_t stable_id) const;
  bool Contains(int64_t stable_id) const;
  // Moves the entries of two items that exchanged their stable ids so that each follows
  // its item; live contexts take the stable id of the key they now sit under.
  void SwapStableIds(int64_t a, int64_t b);

  size_t size() const { return context_map_.size(); }

 private:
  struct Entry {
    std::weak_ptr<ContentContextImpl> context;
    int32_t reference_count = 0;
  };

  std::unordered_map<int64_t, Entry> context_map_;
  MetricsDelegate* const hooks_;
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_CONTENT_CONTEXT_IMPL_H_
