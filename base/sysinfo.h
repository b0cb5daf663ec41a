// Reading /proc files of a process and iterating over its memory mappings.
//
// Paths are formatted from a path format such as "/proc/%d/stat" with the process id
// given twice (0 means the calling process); a non-empty FLAGS_procfs_prefix is put in
// front of path formats that start with "/proc", so tests can point the readers at a
// fake tree. An unreadable file yields null or -1. Thread-compatible: one iterator per thread.
#ifndef BASE_SYSINFO_H_
#define BASE_SYSINFO_H_

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace base_logging {

// The procfs prefix; empty by default. Not synchronised: set it before readers run.
extern std::string FLAGS_procfs_prefix;

// Formats the path of `path_format` for `pid` into `buf` (buf_size bytes). A path that does not
// fit is a fatal CHECK.
void FormatProcPath(char* buf, size_t buf_size, const char* path_format, pid_t pid);

// Opens the file for reading; null on failure (logged at VLOG(2) when `report_errors`).
FILE* OpenProcFile(const char* path_format, pid_t pid, bool report_errors = true);

// Reads at most `max_bytes` of the file into *output. Returns the byte count, or -1 when
// the file cannot be opened. A null output is a fatal CHECK.
int ReadProcFileToString(const char* path_format, pid_t pid, int max_bytes, std::string* output);

// Iterates over the lines of /proc/<pid>/task/<pid>/maps.
class ProcMapsIterator {
 public:
  static constexpr size_t kBufferSize = 5120;

  // pid 0 is the calling process. With a null buffer the iterator owns one of kBufferSize
  // bytes; a caller's buffer must hold at least 2 bytes and outlive the iterator.
  explicit ProcMapsIterator(pid_t pid, char* buffer = nullptr, size_t buffer_size = 0);
  ~ProcMapsIterator();
  ProcMapsIterator(const ProcMapsIterator&) = delete;
  ProcMapsIterator& operator=(const ProcMapsIterator&) = delete;

  bool Valid() const { return fd_ >= 0; }

  // The next parsable mapping; false at the end. Any output may be null. The strings stay
  // valid until the next call.
  bool Next(uint64_t* start, uint64_t* end, const char** permissions, uint64_t* offset,
            uint64_t* inode, const char** filename, uint64_t* device);

 private:
  // Refills the buffer behind the unfinished line until it is full or the file ends.
  void Refill();

  std::unique_ptr<char[]> owned_buffer_;
  char* buffer_;
  char* buffer_end_;  // the last byte is reserved for a sentinel newline
  char* cursor_;
  char* data_end_;
  bool eof_ = false;
  int fd_ = -1;
  char permissions_[5];
};

}  // namespace base_logging

#endif  // BASE_SYSINFO_H_
