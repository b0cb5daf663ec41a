// FileStream: the file-sync core's blocking file handle. It opens a file in one of three
// modes, writes chunked buffers at an offset or appends a buffer, syncs and closes,
// returning every result as a Status. Its system calls go through a FileCalls, the real
// ones unless a test passes a double that fails them.
//
// All streams of the process share one count of open descriptors, held below 3/4 of the
// soft RLIMIT_NOFILE (256 when the limit cannot be read), so the core never starves the
// process of descriptors. A stream belongs to one thread at a time; the count is atomic.
#ifndef FILESYNC_BASE_CLIENT_BASE_FILE_STREAM_H_
#define FILESYNC_BASE_CLIENT_BASE_FILE_STREAM_H_

#include <cstdint>
#include <string>

#include "filesync/base/client/base/byte_buffer.h"
#include "filesync/base/client/base/file_stream_posix.h"
#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

class FileStream {
 public:
  enum OpenMode : int32_t {
    kReadOnly = 0,
    kReadWriteCreate = 1,  // read and write, created when missing
    kCreateNew = 2,        // a new file (FILE_EXISTS when there is one), read and write
  };

  explicit FileStream(std::string path, FileCalls* calls = FileCalls::System())
      : path_(std::move(path)), file_(calls) {}
  ~FileStream() { Close(); }
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // TOO_MANY_OPEN_FILES when the process-wide count is at its limit. Opening an open
  // stream closes its first descriptor before opening again.
  ::torvy::ds::Status Open(int32_t mode);
  // Writes the chunks back to back from `offset`.
  ::torvy::ds::Status Write(const ChunkedBuffer& chunks, int64_t offset);
  // Writes the buffer at the end of the file.
  ::torvy::ds::Status Append(const ByteBuffer& buffer);
  // Makes what was written durable (fsync): a file that must survive a power cut is synced
  // before it is closed, and its directory (SyncDirectory) after it was created.
  ::torvy::ds::Status Sync();
  // Harmless when not open; a failed close still releases the descriptor.
  ::torvy::ds::Status Close();

  // Makes the entries of `directory` durable: a file created or renamed in it survives a
  // power cut only after this.
  static ::torvy::ds::Status SyncDirectory(const std::string& directory,
                                           FileCalls* calls = FileCalls::System());

  bool is_open() const { return file_.is_open(); }
  const std::string& path() const { return path_; }

  // The process-wide count of open streams and its limit (computed on first use).
  static int32_t OpenCount();
  static int32_t OpenLimit();

 private:
  const std::string path_;
  PosixFile file_;
};

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_BASE_FILE_STREAM_H_
