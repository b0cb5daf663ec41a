#include "base/sysinfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/logging.h"

namespace base_logging {

std::string FLAGS_procfs_prefix;

void FormatProcPath(char* buf, size_t buf_size, const char* path_format, pid_t pid) {
  if (pid == 0) pid = getpid();
  // The path format has two %d; the prefix is text and never part of the format.
  if (!FLAGS_procfs_prefix.empty() && strncmp(path_format, "/proc", 5) == 0) {
    const size_t prefix_len = FLAGS_procfs_prefix.size();
    CHECK(prefix_len < buf_size) << "procfs prefix does not fit the path buffer";
    memcpy(buf, FLAGS_procfs_prefix.data(), prefix_len);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int written = snprintf(buf + prefix_len, buf_size - prefix_len, path_format, pid, pid);
#pragma GCC diagnostic pop
    CHECK(written >= 0 && static_cast<size_t>(written) + prefix_len < buf_size)
        << "snprintf(buf, buf_size, (FLAGS_procfs_prefix + spec).c_str(), pid, pid) < buf_size";
  } else {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int written = snprintf(buf, buf_size, path_format, pid, pid);
#pragma GCC diagnostic pop
    CHECK(written >= 0 && static_cast<size_t>(written) < buf_size)
        << "snprintf(buf, buf_size, spec, pid, pid) < buf_size";
  }
}

FILE* OpenProcFile(const char* path_format, pid_t pid, bool report_errors) {
  char path[4096];
  FormatProcPath(path, sizeof(path), path_format, pid);
  FILE* file = fopen(path, "r");
  if (file == nullptr && report_errors) {
    const int error = errno;
    VLOG(2) << path_format << ": Error opening file " << path
            << " for reading: " << strerror(error);
  }
  return file;
}

int ReadProcFileToString(const char* path_format, pid_t pid, int max_bytes, std::string* output) {
  CHECK(output != nullptr);
  FILE* file = OpenProcFile(path_format, pid);
  output->clear();
  if (file == nullptr) return -1;
  if (max_bytes < 0) max_bytes = 0;
  std::vector<char> buffer(static_cast<size_t>(max_bytes) + 1);
  size_t total = 0;
  while (total < static_cast<size_t>(max_bytes)) {
    const size_t got = fread(buffer.data(), 1, static_cast<size_t>(max_bytes) - total, file);
    if (got == 0) break;
    output->append(buffer.data(), got);
    total += got;
  }
  fclose(file);
  return static_cast<int>(total);
}

ProcMapsIterator::ProcMapsIterator(pid_t pid, char* buffer, size_t buffer_size) {
  if (buffer == nullptr || buffer_size < 2) {
    owned_buffer_.reset(new char[kBufferSize]);
    buffer = owned_buffer_.get();
    buffer_size = kBufferSize;
  }
  buffer_ = buffer;
  buffer_end_ = buffer + buffer_size - 1;
  cursor_ = buffer_;
  data_end_ = buffer_;
  char path[4096];
  FormatProcPath(path, sizeof(path), "/proc/%d/task/%d/maps", pid);
  do {
    fd_ = open(path, O_RDONLY);
  } while (fd_ < 0 && errno == EINTR);
}

ProcMapsIterator::~ProcMapsIterator() {
  if (fd_ >= 0) {
    int result;
    do {
      result = close(fd_);
    } while (result < 0 && errno == EINTR);
  }
}

void ProcMapsIterator::Refill() {
  // Keep the unfinished line at the start of the buffer; a line that fills the whole
  // buffer cannot be a mapping and is dropped.
  size_t kept = static_cast<size_t>(data_end_ - cursor_);
  if (kept == static_cast<size_t>(buffer_end_ - buffer_)) kept = 0;
  memmove(buffer_, cursor_, kept);
  cursor_ = buffer_;
  data_end_ = buffer_ + kept;
  while (data_end_ < buffer_end_) {
    const ssize_t got = read(fd_, data_end_, static_cast<size_t>(buffer_end_ - data_end_));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      eof_ = true;
      memset(data_end_, 0, static_cast<size_t>(buffer_end_ - data_end_) + 1);
      break;
    }
    data_end_ += got;
  }
}

bool ProcMapsIterator::Next(uint64_t* start, uint64_t* end, const char** permissions,
                            uint64_t* offset, uint64_t* inode, const char** filename,
                            uint64_t* device) {
  if (fd_ < 0) return false;
  while (true) {
    char* newline = static_cast<char*>(
        memchr(cursor_, '\n', static_cast<size_t>(data_end_ - cursor_)));
    if (newline == nullptr) {
      if (!eof_) {
        Refill();
        continue;
      }
      if (cursor_ >= data_end_) return false;
      // A last line without a newline ends at the sentinel byte.
      newline = data_end_;
    }
    *newline = '\0';
    char* line = cursor_;
    cursor_ = newline < data_end_ ? newline + 1 : data_end_;

    unsigned long long start_value = 0, end_value = 0, offset_value = 0;
    long long inode_value = 0;
    unsigned major = 0, minor = 0;
    int name_pos = 0;
    permissions_[0] = '\0';
    const int fields = sscanf(line, "%llx-%llx %4s %llx %x:%x %lld %n", &start_value,
                              &end_value, permissions_, &offset_value, &major, &minor,
                              &inode_value, &name_pos);
    if (fields != 7) continue;
    const size_t line_len = strlen(line);
    if (start != nullptr) *start = start_value;
    if (end != nullptr) *end = end_value;
    if (permissions != nullptr) *permissions = permissions_;
    if (offset != nullptr) *offset = offset_value;
    if (inode != nullptr) *inode = static_cast<uint64_t>(inode_value);
    if (filename != nullptr) {
      *filename = static_cast<size_t>(name_pos) <= line_len ? line + name_pos : line + line_len;
    }
    if (device != nullptr) {
      *device = (minor & 0xFFu) | ((major & 0xFFFu) << 8) |
                (static_cast<uint64_t>(minor >> 8) << 20);
    }
    return true;
  }
}

}  // namespace base_logging
