// StructuredLogger: the machine-readable journal of engine events on device storage.
//
// Callers hand it a StructuredLogEntry with a level; entries at or below the threshold
// are stamped with the wall-clock time, queued, and written in batches by a flush task on
// the given executor, flush_delay_ms after the first entry of a batch. The file is a
// concatenation of records (4-byte little-endian length, then one serialized entry); it
// rotates at 2 MiB into path1 (newest) .. path4 (oldest), and the header entry is
// recorded again at the start of every new file.
//
// Failures are logged and swallowed. LogLevel may be called from any thread; file work
// happens on the executor, one flush at a time. Destroying the logger writes what is
// still queued, on the destroying thread.
#ifndef FILESYNC_BASE_CLIENT_COMMON_STRUCTURED_LOGGER_H_
#define FILESYNC_BASE_CLIENT_COMMON_STRUCTURED_LOGGER_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "filesync/base/client/base/clock.h"
#include "filesync/base/client/base/executor.h"
#include "vasko/client/proto/vasko_proto_portable.pb.h"

namespace vasko {

class StructuredLogger {
 public:
  static constexpr int64_t kRotationSizeBytes = 2097152;

  // `executor` runs the flushes (the ThreadExecutor's shared executor); it and `clock`
  // must outlive the logger's tasks.
  StructuredLogger(int64_t threshold, std::string path, int32_t flush_delay_ms,
                   StructuredLogEntry header_entry, std::shared_ptr<Executor> executor,
                   const Clock* clock = Clock::Real());
  ~StructuredLogger();
  StructuredLogger(const StructuredLogger&) = delete;
  StructuredLogger& operator=(const StructuredLogger&) = delete;

  // Records a copy of `entry` when threshold >= level.
  void LogLevel(int64_t level, const StructuredLogEntry& entry);
  // The level up to which entries are recorded.
  int64_t threshold() const;

  // Appends the records of `entries` to the file at `path`, in order.
  static void WriteLogsToDisk(const std::string& path,
                              const std::vector<StructuredLogEntry>& entries);

  // The record of one entry: 4-byte little-endian length and the serialized bytes.
  // False (and no record) when the entry misses a required field.
  static bool EncodeRecord(const StructuredLogEntry& entry, std::string* record);

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_COMMON_STRUCTURED_LOGGER_H_
