// The lost-and-found copy of the revert flow: before the revert flow drops a content
// upload that the cloud refused (and with it the hold on its cache entry), it saves the
// entry's bytes into a new file of the app's lost-and-found directory, named after the
// item. Nothing there is ever overwritten, and nothing removed but the temporary and the
// file of a copy that failed.
//
// The blocking file work (directory creation, the temporary's create-new open, chunk
// writes, the syncs, the close, the naming) runs on the "Blocking Disk IO" executor while the calling flow waits in its
// execution context; each result comes back through the engine executor. Cache reads go
// through the content cache's own asynchronous calls. Call from inside an execution
// context on the engine thread.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_LOST_AND_FOUND_COPY_H_
#define FILESYNC_SYNC_CLIENT_SYNC_LOST_AND_FOUND_COPY_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filesync/base/client/base/clock.h"
#include "filesync/base/client/base/file_stream.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/proto/enum_names.h"
#include "filesync/sync/client/sync/content_cache.h"
#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

class DiskIoExecutorHolder;
class ExecutionContext;
class Executor;

// Bytes read from the cache and written to the file at a time.
inline constexpr int64_t kLostAndFoundChunkSize = 131072;
// The longest file name the copy ever tries.
inline constexpr size_t kMaxLostAndFoundNameBytes = 255;

// The name, inside the lost-and-found directory, of the temporary that a copy of cache
// entry `content_cache_id` is written to before it takes its own name.
std::string LostAndFoundTemporaryName(int64_t content_cache_id);

// Runs `work` on `disk_executor` and waits in `context` for its status, which comes back
// through `engine_executor`. INTERRUPTED when the context is interrupted, and also when
// the work is dropped unrun or finds its executor stopping (so a stopping executor ends
// the wait instead of leaving it hanging). `work` must own what it touches: after an
// interrupt the caller returns while the work may still run.
Status RunOnExecutorAndWait(Executor* disk_executor, Executor* engine_executor,
                            const TraceSite& location, std::function<Status()> work,
                            ExecutionContext* context);

// The four names tried in turn for the copy of `item`: the base name (the local title,
// else the title), then base name "." wall-clock milliseconds, base name "." wall-clock
// microseconds, and the microseconds (read again) alone. The base name is one file name,
// never a path: '/' and NUL bytes become '_', "." and ".." count as empty, and it is cut
// at a UTF-8 boundary so that the longest candidate fits kMaxLostAndFoundNameBytes. With
// an empty base name there is no separator (and the first candidate is empty).
std::vector<std::string> LostAndFoundNameCandidates(const torvy::ds::Item& item,
                                                    const Clock* clock);

// Copies the entry behind `read_handle` into `file` in chunks of kLostAndFoundChunkSize,
// each written at its offset on the disk executor, and at the end of the content syncs
// the file to the disk and closes it. `*copied_bytes` (when given) counts the bytes
// written so far. The first failed read, write, sync or close is the answer; after a
// failed read, write or sync the file is left open (its owner closes it).
Status CopyFileSync(ContentCache* content_cache, ContentCache::Handle read_handle,
                    const std::shared_ptr<FileStream>& file, Executor* disk_executor,
                    Executor* engine_executor, ExecutionContext* context,
                    int64_t* copied_bytes = nullptr);

// Creates `directory` (mode 0700) when missing and copies cache entry `content_cache_id`
// into the temporary LostAndFoundTemporaryName(content_cache_id) there (replacing a stale
// one that a killed copy left). The copy counts only when it holds as many bytes as the
// cache holds for the entry (GetCachedSize) and once it would survive a power cut: the
// temporary is synced, then takes the first candidate name that nothing has (a new name
// for the file, which never replaces anything, a link included), and the directory and
// its parent are synced. On SUCCESS `*chosen_name` is the file's name (without the
// directory). A failure removes the temporary (a failed removal is logged); no file ever
// appears under a candidate name before it is whole. An interrupt leaves the cache read
// handle open (the shutdown drops it) and the temporary.
// Creates `directory` (mode 0700) when missing, takes the first candidate name that no
// file has (a create-new open, which never follows a link at the name), and copies cache
// entry `content_cache_id` into it. The copy counts only once it would survive a power
// cut: after the file, its directory and (when the call made the directory) the
// directory's parent are synced. On SUCCESS `*chosen_name` is the file's name (without
// the directory). A failure removes the file the call made (the caller keeps the bytes
// for another attempt); an interrupt leaves the cache read handle open (the shutdown drops
// it) and what was written so far.
Status CopyContentCacheEntryToLostAndFound(const std::string& directory,
                                           const torvy::ds::Item& item,
                                           int64_t content_cache_id, ContentCache* content_cache,
                                           DiskIoExecutorHolder* disk_executor,
                                           Executor* engine_executor, ExecutionContext* context,
                                           std::string* chosen_name,
                                           const Clock* clock = Clock::Real());

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_LOST_AND_FOUND_COPY_H_
