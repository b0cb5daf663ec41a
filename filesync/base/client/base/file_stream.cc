/*
 * Implements file streams on top of PosixFile, with a process-wide cap on how many are open at
 * once. Open reserves a slot in a shared atomic counter before it touches the file, and Close
 * gives the slot back. Statuses from PosixFile go through StreamStatus, so a generic failure
 * reaches callers as a file I/O error.
 */
#include "filesync/base/client/base/file_stream.h"

#include <sys/resource.h>

#include <atomic>
#include <limits>

#include "filesync/base/client/base/logger.h"
#include "filesync/proto/enum_names.h"

namespace vasko {
namespace {

std::atomic<int32_t> open_count{0};

int32_t ComputeOpenLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 256;
  // Leaves a quarter of the soft descriptor limit for other uses: 1024 gives 768 streams.
  const double three_quarters = static_cast<double>(limit.rlim_cur) * 0.75;
  // Checked before the cast below, since converting an out-of-range double to int32_t is
  // undefined.
  if (limit.rlim_cur == RLIM_INFINITY ||
      three_quarters >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(three_quarters);
}

// What FileStream shows of a PosixFile failure.
::torvy::ds::Status StreamStatus(::torvy::ds::Status status) {
  return status == ::torvy::ds::GENERIC_ERROR ? ::torvy::ds::FILE_IO_ERROR : status;
}

}  // namespace

int32_t FileStream::OpenLimit() {
  static const int32_t limit = ComputeOpenLimit();
  return limit;
}

int32_t FileStream::OpenCount() { return open_count.load(); }

::torvy::ds::Status FileStream::Open(int32_t mode) {
  Close();  // a second Open must not leak the first descriptor and its slot
  const int32_t limit = OpenLimit();
  // Reserve a slot first, so streams opened concurrently never pass the limit together.
  if (open_count.fetch_add(1) >= limit) {
    // fetch_add returned the count before this stream. With a limit of 768, seeing 767 takes the
    // last slot, while seeing 768 hands the reservation back.
    open_count.fetch_sub(1);
    return ::torvy::ds::TOO_MANY_OPEN_FILES;
  }
  ::torvy::ds::Status status;
  if (mode == kCreateNew) {
    status = file_.OpenNew(path_);
  } else if (mode == kReadOnly || mode == kReadWriteCreate) {
    status = file_.Open(path_, mode == kReadOnly);
  } else {
    status = ::torvy::ds::INVALID_ARGUMENT;
  }
  if (status != ::torvy::ds::SUCCESS) {
    // Close returns early when no file is open, so a failed open must release its slot here.
    open_count.fetch_sub(1);
    return StreamStatus(status);
  }
  return ::torvy::ds::SUCCESS;
}

::torvy::ds::Status FileStream::Close() {
  if (!file_.is_open()) return ::torvy::ds::SUCCESS;
  // Released once per open file, whether or not the close below succeeds.
  open_count.fetch_sub(1);
  const ::torvy::ds::Status status = file_.Close();
  if (status != ::torvy::ds::SUCCESS) {
    VASKO_LOG_ERROR("Failed to close file %s: %s", path_.c_str(),
                    ::vasko::Status_Name(status).c_str());
    return StreamStatus(status);
  }
  return ::torvy::ds::SUCCESS;
}

::torvy::ds::Status FileStream::Sync() {
  if (!file_.is_open()) return ::torvy::ds::INVALID_ARGUMENT;
  return StreamStatus(file_.Sync());
}

::torvy::ds::Status FileStream::SyncDirectory(const std::string& directory, FileCalls* calls) {
  PosixFile entries(calls);
  ::torvy::ds::Status status = entries.OpenDirectory(directory);
  if (status != ::torvy::ds::SUCCESS) return StreamStatus(status);
  status = entries.Sync();
  const ::torvy::ds::Status closed = entries.Close();
  // The directory is closed even after a failed sync, and the sync's error wins over the close's.
  // This descriptor takes no slot in open_count.
  return StreamStatus(status != ::torvy::ds::SUCCESS ? status : closed);
}

::torvy::ds::Status FileStream::Write(const ChunkedBuffer& chunks, int64_t offset) {
  if (!file_.is_open()) return ::torvy::ds::INVALID_ARGUMENT;
  ::torvy::ds::Status status = file_.SetFilePosition(offset);
  if (status != ::torvy::ds::SUCCESS) return StreamStatus(status);
  // The position is set once and the chunks follow one another from there. A failure partway
  // leaves the earlier chunks written.
  for (const ByteBuffer& chunk : chunks) {
    status = file_.Write(chunk.data(), chunk.size());
    if (status != ::torvy::ds::SUCCESS) {
      status = StreamStatus(status);
      VASKO_LOG_ERROR("Could not write %lld bytes to file %s: %s",
                      static_cast<long long>(chunk.size()), path_.c_str(),
                      ::vasko::Status_Name(status).c_str());
      return status;
    }
  }
  return ::torvy::ds::SUCCESS;
}

::torvy::ds::Status FileStream::Append(const ByteBuffer& buffer) {
  if (!file_.is_open()) return ::torvy::ds::INVALID_ARGUMENT;
  ::torvy::ds::Status status = file_.SetFilePositionToEnd();
  if (status == ::torvy::ds::SUCCESS) status = file_.Write(buffer.data(), buffer.size());
  return StreamStatus(status);
}

}  // namespace vasko
