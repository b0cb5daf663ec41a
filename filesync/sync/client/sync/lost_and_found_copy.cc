#include "filesync/sync/client/sync/lost_and_found_copy.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "filesync/base/client/base/disk_io_executor_holder.h"
#include "filesync/base/client/base/execution_context.h"
#include "filesync/base/client/base/executor.h"
#include "filesync/base/client/base/file_util.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/base/client/base/executor_task.h"
#include "filesync/base/client/base/await_on_execution_context.h"
#include "filesync/base/client/base/logger.h"

namespace vasko {
namespace {

// One file operation on its way to the disk executor and back. Whoever holds the last
// reference without the work having run (an executor that dropped the task, or one found
// stopping) hands INTERRUPTED back instead, so the waiting flow is never left hanging.
class DiskWork {
 public:
  DiskWork(Executor* engine_executor, const TraceSite& location, std::function<Status()> work,
           std::function<void(Status)> done)
      : engine_executor_(engine_executor),
        engine_stopped_(engine_executor->shut_down_flag()),
        location_(location),
        work_(std::move(work)),
        done_(std::move(done)) {}
  ~DiskWork() {
    if (!answered_) Answer(Status::INTERRUPTED);
  }
  DiskWork(const DiskWork&) = delete;
  DiskWork& operator=(const DiskWork&) = delete;

  void Run(Executor* disk_executor) {
    if (disk_executor->IsShutDown()) return;  // the destructor answers INTERRUPTED
    const std::shared_ptr<TraceSpan> span =
        StartTraceEvent(disk_executor->tracer(), location_, "RunTask", {});
    Answer(work_());
  }

 private:
  void Answer(Status status) {
    answered_ = true;
    // The engine executor is gone or going only at shutdown, which interrupts the flow.
    if (engine_stopped_->load()) return;
    std::function<void(Status)> done = std::move(done_);
    Executor* engine = engine_executor_;
    const TraceSite* location = &location_;
    PostToExecutor(engine, location_, [engine, location, done, status] {
      const std::shared_ptr<TraceSpan> span =
          StartTraceEvent(engine->tracer(), *location, "RunTask", {});
      done(status);
    });
  }

  Executor* const engine_executor_;
  const ShutDownFlag engine_stopped_;
  const TraceSite& location_;
  std::function<Status()> work_;
  std::function<void(Status)> done_;
  bool answered_ = false;
};

// Replaces what may not appear in one file name and drops a name made only of dots.
std::string SanitizedBaseName(const torvy::ds::Item& item) {
  std::string base = GetLocalTitle(item);
  if (base.empty()) base = item.title();
  for (char& c : base) {
    if (c == '/' || c == '\0') c = '_';
  }
  if (base == "." || base == "..") base.clear();
  return base;
}

// Cuts `text` to at most `limit` bytes without splitting a UTF-8 sequence.
void CutAtUtf8Boundary(size_t limit, std::string* text) {
  if (text->size() <= limit) return;
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>((*text)[cut]) & 0xC0) == 0x80) --cut;
  text->resize(cut);
}

Executor* DiskExecutorOf(DiskIoExecutorHolder* holder, Executor* engine_executor) {
  if (holder == nullptr || holder->blocking_work_executor() == nullptr) return engine_executor;
  return holder->blocking_work_executor().get();
}

// The directory that holds `path` ("." for a bare name, "/" for a name at the root).
std::string ParentDirectory(const std::string& path) {
  std::string parent = path;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  const size_t slash = parent.rfind('/');
  if (slash == std::string::npos) return ".";
  parent.resize(slash);
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  return parent.empty() ? "/" : parent;
}

FileCalls* FileCallsOf(DiskIoExecutorHolder* holder) {
  return holder == nullptr ? FileCalls::System() : holder->file_calls();
}

}  // namespace

std::string LostAndFoundTemporaryName(int64_t content_cache_id) {
  return ".copy-" + std::to_string(content_cache_id) + ".tmp";
}

Status RunOnExecutorAndWait(Executor* disk_executor, Executor* engine_executor,
                            const TraceSite& location, std::function<Status()> work,
                            ExecutionContext* context) {
  return AwaitStatus(context, [&](std::function<void(Status)> done) {
    auto item =
        std::make_shared<DiskWork>(engine_executor, location, std::move(work), std::move(done));
    disk_executor->Post(0, [item, disk_executor]() mutable {
      item->Run(disk_executor);
      item.reset();
    });
  });
}

std::vector<std::string> LostAndFoundNameCandidates(const torvy::ds::Item& item,
                                                    const Clock* clock) {
  std::string base = SanitizedBaseName(item);
  const std::string millis = std::to_string(NowMillis(clock));
  const std::string micros = std::to_string(NowMicros(clock));
  const std::string micros_alone = std::to_string(NowMicros(clock));
  const size_t longest_suffix = 1 + std::max(millis.size(), micros.size());
  CutAtUtf8Boundary(kMaxLostAndFoundNameBytes - longest_suffix, &base);
  const std::string separator = base.empty() ? "" : ".";
  return {base, base + separator + millis, base + separator + micros, micros_alone};
}

Status CopyFileSync(ContentCache* content_cache, ContentCache::Handle read_handle,
                    const std::shared_ptr<FileStream>& file, Executor* disk_executor,
                    Executor* engine_executor, ExecutionContext* context,
                    int64_t* copied_bytes) {
  const TraceSite& site = VASKO_TRACE_SITE("CopyFileSync");
  int64_t offset = 0;
  if (copied_bytes != nullptr) *copied_bytes = 0;
  for (;;) {
    ByteBuffer chunk;
    const Status read = AwaitOnExecutionContext(content_cache, &ContentCache::Read, context,
                                                &chunk, offset, kLostAndFoundChunkSize,
                                                /*flag=*/true, read_handle);
    if (read != Status::SUCCESS) return read;
    if (chunk.size() == 0) break;
    const int64_t length = chunk.size();
    auto chunks = std::make_shared<ChunkedBuffer>(std::move(chunk));
    const Status written = RunOnExecutorAndWait(
        disk_executor, engine_executor, site,
        [file, chunks, offset] { return file->Write(*chunks, offset); }, context);
    if (written != Status::SUCCESS) return written;
    offset += length;
    if (copied_bytes != nullptr) *copied_bytes = offset;
  }
  // The revert that follows a copy releases the entry's hold: the bytes must be on the
  // disk first, not only in the page cache.
  const Status synced = RunOnExecutorAndWait(
      disk_executor, engine_executor, site, [file] { return file->Sync(); }, context);
  if (synced != Status::SUCCESS) return synced;
  return RunOnExecutorAndWait(
      disk_executor, engine_executor, site, [file] { return file->Close(); }, context);
}

namespace {

// Copies cache entry `content_cache_id` into the new, open `file` and checks that the
// copy holds as many bytes as the cache holds for the entry: an entry file cut shorter
// than what the cache has of it reads short, and a short copy is no copy. The cache
// entry's read handle is closed unless the copy was interrupted.
Status FillFile(int64_t content_cache_id, ContentCache* content_cache,
                const std::shared_ptr<FileStream>& file, Executor* disk,
                Executor* engine_executor, ExecutionContext* context) {
  ContentCache::Handle handle = nullptr;
  const Status entry = AwaitOnExecutionContext(content_cache, &ContentCache::OpenEntryForRead,
                                               context, &handle, content_cache_id,
                                               /*flag=*/false);
  if (entry != Status::SUCCESS) return entry;
  int64_t copied_bytes = 0;
  const Status copied =
      CopyFileSync(content_cache, handle, file, disk, engine_executor, context, &copied_bytes);
  if (copied == Status::INTERRUPTED) return copied;
  const Status closed =
      AwaitOnExecutionContext(content_cache, &ContentCache::CloseEntry, context, kNoOutSlot,
                              handle);
  if (closed == Status::INTERRUPTED) return closed;
  if (copied != Status::SUCCESS) return copied;
  int64_t cached = 0;
  const Status sized = AwaitOnExecutionContext(content_cache, &ContentCache::GetCachedSize,
                                               context, &cached, content_cache_id);
  if (sized != Status::SUCCESS) return sized;
  if (cached != copied_bytes) {
    VASKO_LOG_ERROR("Lost and found copy of content entry %lld holds %lld of its %lld bytes",
                    static_cast<long long>(content_cache_id),
                    static_cast<long long>(copied_bytes), static_cast<long long>(cached));
    return Status::FILE_IO_ERROR;
  }
  return Status::SUCCESS;
}

// Gives the whole, synced temporary the first candidate name that nothing has, never
// replacing what is there. The status of the last attempt when every name is taken.
Status TakeFreeName(const std::string& directory, const std::string& temporary,
                    const std::vector<std::string>& candidates, Executor* disk,
                    Executor* engine_executor, const TraceSite& site, ExecutionContext* context,
                    std::string* chosen) {
  Status named = Status::UNKNOWN_STATUS;
  for (const std::string& candidate : candidates) {
    // JoinPath refuses an empty name; the link then fails and the next candidate is
    // tried, as for a name that exists.
    const std::string path = JoinPath(directory, candidate);
    named = RunOnExecutorAndWait(
        disk, engine_executor, site, [temporary, path] { return AddFileName(temporary, path); },
        context);
    if (named == Status::INTERRUPTED) return named;
    if (named == Status::SUCCESS) {
      *chosen = candidate;
      return named;
    }
  }
  return named;
}

// Removes the temporary of a copy that did not count; a failure to is logged, as the
// file then stays (the next copy of the entry replaces it).
Status RemoveTemporary(const std::string& temporary, const std::shared_ptr<FileStream>& file,
                       Executor* disk, Executor* engine_executor, const TraceSite& site,
                       ExecutionContext* context) {
  const Status removed = RunOnExecutorAndWait(
      disk, engine_executor, site,
      [file, temporary] {
        file->Close();
        return DeleteFile(temporary);
      },
      context);
  if (removed != Status::SUCCESS && removed != Status::INTERRUPTED) {
    VASKO_LOG_ERROR("Could not remove the partial lost and found copy %s: %s",
                    temporary.c_str(), vasko::Status_Name(removed).c_str());
  }
  return removed;
}

}  // namespace

Status CopyContentCacheEntryToLostAndFound(const std::string& directory,
                                           const torvy::ds::Item& item,
                                           int64_t content_cache_id, ContentCache* content_cache,
                                           DiskIoExecutorHolder* disk_executor,
                                           Executor* engine_executor, ExecutionContext* context,
                                           std::string* chosen_name, const Clock* clock) {
  const TraceSite& site = VASKO_TRACE_SITE("CopyContentCacheEntryToLostAndFound");
  Executor* disk = DiskExecutorOf(disk_executor, engine_executor);
  FileCalls* calls = FileCallsOf(disk_executor);
  const Status made = RunOnExecutorAndWait(
      disk, engine_executor, site, [directory] { return CreateDirectory(directory); }, context);
  if (made != Status::SUCCESS && made != Status::FILE_EXISTS) return made;

  // The bytes go to a temporary first and take a name of the item only once whole and
  // synced, so that no kill leaves a torn file under such a name. The temporary of an
  // earlier copy of this entry that was killed is stale: it goes first.
  const std::string temporary = JoinPath(directory, LostAndFoundTemporaryName(content_cache_id));
  auto file = std::make_shared<FileStream>(temporary, calls);
  const Status opened = RunOnExecutorAndWait(
      disk, engine_executor, site,
      [file, temporary] {
        const Status stale = DeleteFile(temporary);
        if (stale != Status::SUCCESS && stale != Status::UNAVAILABLE_RESOURCE) return stale;
        return file->Open(FileStream::kCreateNew);
      },
      context);
  if (opened != Status::SUCCESS) return opened;

  Status status = FillFile(content_cache_id, content_cache, file, disk, engine_executor, context);
  if (status == Status::INTERRUPTED) return status;
  std::string chosen;
  if (status == Status::SUCCESS) {
    status = TakeFreeName(directory, temporary, LostAndFoundNameCandidates(item, clock), disk,
                          engine_executor, site, context, &chosen);
    if (status == Status::INTERRUPTED) return status;
  }
  // A failed copy saved nothing: the caller keeps the bytes for another attempt. A copy
  // that took its name drops the temporary name.
  const Status removed = RemoveTemporary(temporary, file, disk, engine_executor, site, context);
  if (removed == Status::INTERRUPTED) return removed;
  if (status != Status::SUCCESS) return status;
  // The name is durable once its directory is synced, and the directory once its parent
  // is: the directory may have been made here or by an earlier attempt that failed
  // before it synced the parent, so the parent is synced every time.
  // A copy whose name may not last did not count either: the caller keeps the bytes, and
  // the name goes so that the next attempt does not lie beside it.
  const std::string named = JoinPath(directory, chosen);
  for (const std::string& path : {directory, ParentDirectory(directory)}) {
    const Status synced = RunOnExecutorAndWait(
        disk, engine_executor, site,
        [path, calls] { return FileStream::SyncDirectory(path, calls); }, context);
    if (synced == Status::SUCCESS) continue;
    if (synced == Status::INTERRUPTED) return synced;
    const Status unnamed = RunOnExecutorAndWait(
        disk, engine_executor, site, [named] { return DeleteFile(named); }, context);
    if (unnamed != Status::SUCCESS && unnamed != Status::INTERRUPTED) {
      VASKO_LOG_ERROR("Could not remove the unsynced lost and found copy %s: %s", named.c_str(),
                      vasko::Status_Name(unnamed).c_str());
    }
    return unnamed == Status::INTERRUPTED ? unnamed : synced;
  }
  *chosen_name = chosen;
  return Status::SUCCESS;
}

}  // namespace vasko
