// FileContentSource: a ContentSource over real files for the upload tests. A content
// input is the address of a std::string holding a file's path. Reads are pread calls
// answered before Read returns, unless held. It can be told to fail a read (with or
// without bytes), to read short, to deliver more than asked, or to fail sizing; it
// records every read it was asked for.
//
// Test-only; one thread at a time.
#ifndef FILESYNC_CLOUD_TESTING_FILE_CONTENT_SOURCE_H_
#define FILESYNC_CLOUD_TESTING_FILE_CONTENT_SOURCE_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "filesync/cloud/torvy_api/content_source.h"

namespace vasko {
namespace testing {

class FileContentSource : public ContentSource {
 public:
  struct ReadCall {
    int64_t offset;
    int64_t count;
    int32_t mode;
  };

  // 1-based number of the read that fails with `failure`; 0: none.
  int fail_read = 0;
  torvy::ds::Status failure = torvy::ds::Status::FILE_IO_ERROR;
  // The failing read also hands over the bytes it read.
  bool bytes_with_failure = false;
  // At most this many bytes a read; 0: as many as asked.
  int64_t short_reads = 0;
  // Bytes added beyond the asked count.
  int64_t over_deliver = 0;
  torvy::ds::Status size_status = torvy::ds::Status::SUCCESS;

  torvy::ds::Status GetSize(ContentInput input, int64_t* size) override {
    ++size_calls_;
    if (size_status != torvy::ds::Status::SUCCESS) return size_status;
    struct stat info;
    if (stat(PathOf(input).c_str(), &info) != 0) return torvy::ds::Status::FILE_IO_ERROR;
    *size = static_cast<int64_t>(info.st_size);
    return torvy::ds::Status::SUCCESS;
  }

  void Read(int64_t offset, int64_t count, int32_t mode, ContentInput input,
            ReadCallback callback) override {
    reads_.push_back({offset, count, mode});
    int64_t wanted = count + over_deliver;
    if (short_reads > 0 && wanted > short_reads) wanted = short_reads;
    std::string bytes(static_cast<size_t>(wanted), '\0');
    const int fd = open(PathOf(input).c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t n = fd < 0 ? -1 : pread(fd, &bytes[0], bytes.size(), offset);
    if (fd >= 0) close(fd);
    if (n < 0) {
      callback(torvy::ds::Status::FILE_IO_ERROR, ByteBuffer());
      return;
    }
    bytes.resize(static_cast<size_t>(n));
    if (over_deliver > 0) bytes.append(static_cast<size_t>(over_deliver), 'x');
    if (fail_read > 0 && static_cast<int>(reads_.size()) == fail_read) {
      callback(failure, bytes_with_failure
                            ? ByteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()))
                            : ByteBuffer());
      return;
    }
    callback(torvy::ds::Status::SUCCESS,
             ByteBuffer(bytes.data(), static_cast<int64_t>(bytes.size())));
  }

  const std::vector<ReadCall>& reads() const { return reads_; }
  int size_calls() const { return size_calls_; }

 private:
  static const std::string& PathOf(ContentInput input) {
    return *static_cast<const std::string*>(input);
  }

  std::vector<ReadCall> reads_;
  int size_calls_ = 0;
};

}  // namespace testing
}  // namespace vasko

#endif  // FILESYNC_CLOUD_TESTING_FILE_CONTENT_SOURCE_H_
