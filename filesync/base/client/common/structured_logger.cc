/*
 * Queues entries in memory and lets a delayed task append them to a file in batches. LogLevel
 * fills the queue and posts a flush only when none is pending; FlushLogs empties the queue,
 * writes, rotates if needed, and posts another flush when new entries have arrived. The state sits
 * in Core, which a running task keeps alive even past the logger itself. One mutex covers the
 * queue and another the files, and they are never held together, so callers who log do not wait
 * for the disk.
 */
#include "filesync/base/client/common/structured_logger.h"

#include <utility>

#include "filesync/base/client/base/byte_buffer.h"
#include "filesync/base/client/base/file_stream.h"
#include "filesync/base/client/base/file_util.h"
#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/base/executor_task.h"
#include "filesync/proto/enum_names.h"

namespace vasko {

// Everything the flush tasks use. Tasks hold a weak reference, so a flush posted before
// the logger went away does nothing once it is gone; the file lock keeps a running flush
// and the final flush of the destructor apart.
struct StructuredLogger::Core : std::enable_shared_from_this<Core> {
  Core(int64_t threshold, std::string path, int32_t flush_delay_ms,
       StructuredLogEntry header_entry, std::shared_ptr<Executor> executor, const Clock* clock)
      : threshold(threshold),
        path(std::move(path)),
        flush_delay_ms(flush_delay_ms),
        header_entry(std::move(header_entry)),
        executor(std::move(executor)),
        clock(clock) {}

  void LogLevel(int64_t level, const StructuredLogEntry& entry);
  void PostFlush(const TraceSite& site);
  void FlushLogs();
  // True when the file was rotated.
  bool MaybeRotateLogFiles();

  const int64_t threshold;
  const std::string path;
  const int32_t flush_delay_ms;
  const StructuredLogEntry header_entry;
  const std::shared_ptr<Executor> executor;
  const Clock* const clock;

  std::mutex mutex;  // guards the two below
  // Stays true from the first post until a flush finds the queue empty, including while the files
  // are written, so at most one flush is pending or running.
  bool flush_scheduled = false;
  std::vector<StructuredLogEntry> queue;

  std::mutex file_mutex;  // one writer of the files at a time
};

void StructuredLogger::Core::LogLevel(int64_t level, const StructuredLogEntry& entry) {
  if (threshold < level) return;
  std::lock_guard<std::mutex> lock(mutex);
  queue.push_back(entry);
  // Stamped when queued, so the recorded time does not include the flush delay.
  queue.back().set_time_micros(NowMicros(clock));
  if (!flush_scheduled) {
    flush_scheduled = true;
    PostFlush(VASKO_TRACE_SITE("LogLevel"));
  }
}

// Called with `mutex` held, so the executor must not run the task inside Post: FlushLogs locks the
// same mutex. weak_from_this works because the constructor creates Core with make_shared.
void StructuredLogger::Core::PostFlush(const TraceSite& site) {
  std::weak_ptr<Core> weak = weak_from_this();
  executor->Post(flush_delay_ms,
                 MakeExecutorTask(executor->shut_down_flag(), site,
                                  [weak] {
                                    if (auto core = weak.lock()) core->FlushLogs();
                                  },
                                  executor->tracer()));
}

void StructuredLogger::Core::FlushLogs() {
  std::vector<StructuredLogEntry> entries;
  {
    std::lock_guard<std::mutex> lock(mutex);
    entries.swap(queue);
  }
  bool rotated;
  {
    std::lock_guard<std::mutex> file_lock(file_mutex);
    WriteLogsToDisk(path, entries);
    rotated = MaybeRotateLogFiles();
  }
  // flush_scheduled is still true here, so this only queues the header, and the check below posts
  // the flush that writes it. The call must stay ahead of the lock, since LogLevel takes the same
  // mutex. At level 2 the header is recorded only with a threshold of 2 or more.
  if (rotated) LogLevel(2, header_entry);
  std::lock_guard<std::mutex> lock(mutex);
  if (!queue.empty()) {
    PostFlush(VASKO_TRACE_SITE("FlushLogs"));
  } else {
    flush_scheduled = false;
  }
}

bool StructuredLogger::Core::MaybeRotateLogFiles() {
  FileInfo info;
  const Status status = GetFileInfo(path, &info);
  if (status != SUCCESS) {
    VASKO_LOG_ERROR("Could not stat structured log file %s: %s", path.c_str(),
                    ::vasko::Status_Name(status).c_str());
    return false;
  }
  // Checked after a whole batch is written, so a file can grow past the limit before it rotates;
  // 2097151 bytes stay, 2097152 rotate.
  if (info.size < kRotationSizeBytes) return false;
  // Pairs of old and new name, oldest file first: path3 becomes path4, then 2 to 3, 1 to 2, and
  // the live file becomes path1. In the opposite order, each rename would target a name whose file
  // has not moved on yet.
  const std::string names[] = {path + "3", path + "4", path + "2", path + "3",
                               path + "1", path + "2", path,       path + "1"};
  for (int i = 0; i < 8; i += 2) {
    const Status renamed = RenameFile(names[i], names[i + 1]);
    if (renamed != SUCCESS && renamed != UNAVAILABLE_RESOURCE) {
      VASKO_LOG_ERROR("Unable to rename %s to %s", names[i].c_str(), names[i + 1].c_str());
    }
  }
  return true;
}

int64_t StructuredLogger::threshold() const { return core_->threshold; }

StructuredLogger::StructuredLogger(int64_t threshold, std::string path, int32_t flush_delay_ms,
                                   StructuredLogEntry header_entry,
                                   std::shared_ptr<Executor> executor, const Clock* clock)
    : core_(std::make_shared<Core>(threshold, std::move(path), flush_delay_ms,
                                   std::move(header_entry), std::move(executor), clock)) {}

StructuredLogger::~StructuredLogger() {
  // Entries still queued (their flush not yet run, or never to run because the executor
  // has stopped) are written now rather than lost.
  std::vector<StructuredLogEntry> entries;
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    entries.swap(core_->queue);
  }
  if (entries.empty()) return;
  std::lock_guard<std::mutex> file_lock(core_->file_mutex);
  WriteLogsToDisk(core_->path, entries);
}

void StructuredLogger::LogLevel(int64_t level, const StructuredLogEntry& entry) {
  core_->LogLevel(level, entry);
}

bool StructuredLogger::EncodeRecord(const StructuredLogEntry& entry, std::string* record) {
  // Serializing a message that misses a required field writes a record no reader can
  // parse back; such an entry is refused instead.
  if (!entry.IsInitialized()) return false;
  std::string bytes;
  if (!entry.SerializeToString(&bytes)) return false;
  const uint32_t length = static_cast<uint32_t>(bytes.size());
  record->clear();
  record->reserve(4 + bytes.size());
  // Lowest byte first, and the length does not count these four bytes: 300 serialized bytes
  // (0x12C) give 2C 01 00 00.
  for (int shift = 0; shift < 32; shift += 8) {
    record->push_back(static_cast<char>((length >> shift) & 0xFF));
  }
  record->append(bytes);
  return true;
}

void StructuredLogger::WriteLogsToDisk(const std::string& path,
                                       const std::vector<StructuredLogEntry>& entries) {
  FileStream stream(path);
  const Status opened = stream.Open(FileStream::kReadWriteCreate);
  if (opened != SUCCESS) {
    VASKO_LOG_ERROR("Unable to open structured log file %s with status %s", path.c_str(),
                    ::vasko::Status_Name(opened).c_str());
    // The entries have already left the queue, so the whole batch is dropped.
    return;
  }
  std::string record;
  for (const StructuredLogEntry& entry : entries) {
    if (!EncodeRecord(entry, &record)) {
      VASKO_LOG_ERROR("Failed to serialize log entry %s", "<DebugString unimplemented>");
      continue;
    }
    const Status written = stream.Append(ByteBuffer(record.data(), record.size()));
    if (written != SUCCESS) {
      VASKO_LOG_ERROR("Failed to write log entry to disk with status %s",
                      ::vasko::Status_Name(written).c_str());
    }
  }
  // Closed before FlushLogs checks the size and renames the file.
  stream.Close();
}

}  // namespace vasko
