// BodySpool: an owned first-in first-out store of body bytes on their way from the thread
// that receives them to the one that consumes them. The bytes are held in memory up to
// `memory_limit`; what does not fit goes to a temporary file without a name in
// `spill_dir` (made on the first byte past the limit with O_TMPFILE, or made with a name
// and unlinked at once where the file system has no O_TMPFILE; closed with the spool).
// Bytes taken from the front free their memory, and their disk is given back as they are
// taken (a hole is punched in the file; the file is emptied once drained), so a spool that
// is drained while it fills costs at most the limit in memory and about what waits in the
// file on disk. Nothing here ever waits for another thread.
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
#include "filesync/cloud/data/spool_file_calls.h"

namespace vasko {
namespace cloud {

class BodySpool {
 public:
  // The most bytes one TakeFront reads from the file.
  static constexpr int64_t kFilePieceBytes = 64 * 1024;

  // The file's disk is given back in whole blocks of this size, once at least
  // kGiveBackBytes of it were taken (fewer, larger holes cost fewer calls).
  static constexpr int64_t kDiskBlockBytes = 4096;
  static constexpr int64_t kGiveBackBytes = 1 << 20;

  // `calls` (not owned, must outlive the spool) makes the file calls.
  BodySpool(std::string spill_dir, int64_t memory_limit,
            SpoolFileCalls* calls = SpoolFileCalls::System());
  ~BodySpool();
  BodySpool(const BodySpool&) = delete;
  BodySpool& operator=(const BodySpool&) = delete;

  // Holds `count` (>= 0) more bytes after the earlier ones. An error when the temporary
  // file cannot be made or written whole (a short write, a full disk); then none of the
  // `count` bytes is held and the bytes held before stay, in order.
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
  // The part of the file whose disk was not given back (what waits, plus less than
  // kGiveBackBytes and a block taken before it when holes can be punched), now and at most.
  int64_t disk_bytes() const { return file_end_ - given_back_; }
  int64_t most_disk_bytes() const { return most_disk_bytes_; }

  // Drops every held byte (the file stays open, emptied).
  void Clear();

 private:
  util::Status MakeFile();
  util::Status Spill(const char* bytes, int64_t count);
  // Gives back the disk of the file's bytes that were taken.
  void GiveBack();

  const std::string spill_dir_;
  const int64_t memory_limit_;
  std::deque<ByteBuffer> memory_;  // before every byte of the file
  int64_t memory_bytes_ = 0;
  int file_ = -1;
  int64_t file_start_ = 0;  // the file's bytes not yet taken lie in [file_start_, file_end_)
  int64_t file_end_ = 0;
  int64_t given_back_ = 0;  // the file's disk before this offset was given back
  bool holes_work_ = true;  // false once the file system refused to punch a hole
  int64_t most_memory_bytes_ = 0;
  int64_t most_file_bytes_ = 0;
  int64_t most_disk_bytes_ = 0;
  SpoolFileCalls* const calls_;
};

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_DATA_BODY_SPOOL_H_
