// BodySpool: an owned first-in first-out store of body bytes on their way from the thread
// that receives them to the one that consumes them. The bytes are held in memory up to
// `memory_limit`; what does not fit goes to an unnamed temporary file in `spill_dir`
// (made on the first byte past the limit, unlinked at once, closed with the spool). Bytes
// taken from the front free their memory, and the file is emptied once everything in it
// was taken, so a spool that is drained while it fills costs at most the limit in memory
// and what waits in the file on disk. Nothing here ever waits for another thread.
//
// A spool is handed over whole (a body held by the transport until its status code came
// goes to the download's writer); it is not thread-safe, so one owner uses it at a time
// or the owner's lock guards it.
#ifndef FILESYNC_CLOUD_DATA_BODY_SPOOL_H_
#define FILESYNC_CLOUD_DATA_BODY_SPOOL_H_

#include <cstdint>
#include <deque>
#include <string>

#include "filesync/base/client/base/byte_buffer.h"
#include "filesync/base/util/status.h"

namespace vasko {
namespace cloud {

class BodySpool {
 public:
  // The most bytes one TakeFront reads from the file.
  static constexpr int64_t kFilePieceBytes = 64 * 1024;

  BodySpool(std::string spill_dir, int64_t memory_limit);
  ~BodySpool();
  BodySpool(const BodySpool&) = delete;
  BodySpool& operator=(const BodySpool&) = delete;

  // Holds `count` (>= 0) more bytes after the earlier ones. An error when the temporary
  // file cannot be made or written; then none of the `count` bytes is held and the bytes
  // held before stay, in order.
  util::Status Append(const char* bytes, int64_t count);
  // As Append, keeping `piece`'s own storage when it fits in memory whole.
  util::Status Append(ByteBuffer piece);

  // Moves the next bytes into `*piece`: a piece held in memory as it was appended, or at
  // most kFilePieceBytes from the file; `*piece` is empty when the spool is. An error when
  // the file cannot be read (the bytes are then lost: Clear the spool).
  util::Status TakeFront(ByteBuffer* piece);

  // Copies at most `max_bytes` of the bytes `offset` bytes past the front into `buffer`,
  // taking none: the count (0 at the end), or -1 when the file cannot be read.
  int64_t ReadAt(int64_t offset, int64_t max_bytes, char* buffer) const;

  int64_t size() const { return memory_bytes_ + file_bytes(); }
  bool empty() const { return size() == 0; }
  int64_t memory_bytes() const { return memory_bytes_; }
  int64_t file_bytes() const { return file_end_ - file_start_; }
  // The most bytes ever held at once in memory and in the file.
  int64_t most_memory_bytes() const { return most_memory_bytes_; }
  int64_t most_file_bytes() const { return most_file_bytes_; }

  // Drops every held byte (the file stays open, emptied).
  void Clear();

 private:
  util::Status Spill(const char* bytes, int64_t count);

  const std::string spill_dir_;
  const int64_t memory_limit_;
  std::deque<ByteBuffer> memory_;  // before every byte of the file
  int64_t memory_bytes_ = 0;
  int file_ = -1;
  int64_t file_start_ = 0;  // the file's bytes not yet taken lie in [file_start_, file_end_)
  int64_t file_end_ = 0;
  int64_t most_memory_bytes_ = 0;
  int64_t most_file_bytes_ = 0;
};

// The directory for the spool files of a store whose database is at `database_path`: the
// database's own directory (private to the app), else $TMPDIR, else /tmp.
std::string SpillDirectoryFor(const std::string& database_path);

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_DATA_BODY_SPOOL_H_
