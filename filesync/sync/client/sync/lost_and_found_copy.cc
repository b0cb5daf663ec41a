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
                    Executor* engine_executor, ExecutionContext* context) {
  const TraceSite& site = VASKO_TRACE_SITE("CopyFileSync");
  int64_t offset = 0;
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

// Copies cache entry `content_cache_id` into the new, open `file` of `directory` and makes
// it durable: the file, its directory and (when `made_directory`) the directory's parent
// are synced. The cache entry's read handle is closed unless the copy was interrupted.
Status FillNewFile(const std::string& directory, bool made_directory, int64_t content_cache_id,
                   ContentCache* content_cache, const std::shared_ptr<FileStream>& file,
                   Executor* disk, Executor* engine_executor, const TraceSite& site,
                   FileCalls* calls, ExecutionContext* context) {
  ContentCache::Handle handle = nullptr;
  const Status entry = AwaitOnExecutionContext(content_cache, &ContentCache::OpenEntryForRead,
                                               context, &handle, content_cache_id,
                                               /*flag=*/false);
  if (entry != Status::SUCCESS) return entry;
  const Status copied = CopyFileSync(content_cache, handle, file, disk, engine_executor, context);
  if (copied == Status::INTERRUPTED) return copied;
  const Status closed =
      AwaitOnExecutionContext(content_cache, &ContentCache::CloseEntry, context, kNoOutSlot,
                              handle);
  if (closed == Status::INTERRUPTED) return closed;
  if (copied != Status::SUCCESS) return copied;
  // The file's name is durable once its directory is synced, and a directory made here
  // once its parent is.
  std::vector<std::string> to_sync = {directory};
  if (made_directory) to_sync.push_back(ParentDirectory(directory));
  for (const std::string& path : to_sync) {
    const Status synced = RunOnExecutorAndWait(
        disk, engine_executor, site,
        [path, calls] { return FileStream::SyncDirectory(path, calls); }, context);
    if (synced != Status::SUCCESS) return synced;
  }
  return Status::SUCCESS;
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
  const Status made = RunOnExecutorAndWait(
      disk, engine_executor, site, [directory] { return CreateDirectory(directory); }, context);
  if (made != Status::SUCCESS && made != Status::FILE_EXISTS) return made;

  std::shared_ptr<FileStream> file;
  std::string chosen;
  Status opened = Status::UNKNOWN_STATUS;
  for (const std::string& candidate : LostAndFoundNameCandidates(item, clock)) {
    // JoinPath refuses an empty name; the create-new open then fails and the next
    // candidate is tried, as for a name that exists.
    file = std::make_shared<FileStream>(JoinPath(directory, candidate),
                                        FileCallsOf(disk_executor));
    opened = RunOnExecutorAndWait(
        disk, engine_executor, site, [file] { return file->Open(FileStream::kCreateNew); },
        context);
    if (opened == Status::INTERRUPTED) return opened;
    if (opened == Status::SUCCESS) {
      chosen = candidate;
      break;
    }
  }
  if (opened != Status::SUCCESS) return opened;

  const Status copied = FillNewFile(directory, made == Status::SUCCESS, content_cache_id,
                                    content_cache, file, disk, engine_executor, site,
                                    FileCallsOf(disk_executor), context);
  if (copied == Status::SUCCESS) {
    *chosen_name = chosen;
    return copied;
  }
  if (copied == Status::INTERRUPTED) return copied;
  // A failed copy saved nothing: the caller keeps the bytes for another attempt, so the
  // file made here goes rather than lie beside that attempt's as if it held them.
  const Status removed = RunOnExecutorAndWait(
      disk, engine_executor, site,
      [file] {
        file->Close();
        return DeleteFile(file->path());
      },
      context);
  return removed == Status::INTERRUPTED ? removed : copied;
}

}  // namespace vasko
