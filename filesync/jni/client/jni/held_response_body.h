// HeldResponseBody: the bytes of a response body that arrive before the response's status
// code. The Java transport writes the head and the body and only then completes the
// request with the code; the body writers judge each byte by that code (a download's
// writer passes content on and keeps an error body apart), so bytes that come before it
// are held here and replayed into the writer once the code is known.
//
// The first `memory_limit` bytes are kept in memory, the rest in an unnamed temporary file
// in `spill_dir` (made on the first byte past the limit, unlinked at once, closed with
// this object), so a long download costs a bounded amount of memory.
//
// Owned by one request execution; used under that execution's lock, one thread at a time.
#ifndef FILESYNC_JNI_CLIENT_JNI_HELD_RESPONSE_BODY_H_
#define FILESYNC_JNI_CLIENT_JNI_HELD_RESPONSE_BODY_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "filesync/base/util/status.h"
#include "filesync/cloud/data/data_writer.h"

namespace vasko {

class HeldResponseBody {
 public:
  // The bytes held in memory before the rest goes to a temporary file.
  static constexpr size_t kDefaultMemoryLimit = 256 * 1024;

  HeldResponseBody(std::string spill_dir, size_t memory_limit);
  ~HeldResponseBody();
  HeldResponseBody(const HeldResponseBody&) = delete;
  HeldResponseBody& operator=(const HeldResponseBody&) = delete;

  // Holds `count` (>= 0) more bytes after the earlier ones; an error when the temporary
  // file cannot be made or written (the bytes held so far stay).
  util::Status Append(int64_t count, const char* bytes);

  // Writes every held byte into `writer`, in order and in pieces, and drops them. Stops at
  // the first write that fails and returns its status.
  util::Status ReplayInto(cloud::DataWriter* writer);

  int64_t size() const { return static_cast<int64_t>(memory_.size()) + spilled_; }
  bool empty() const { return size() == 0; }
  bool spilled() const { return spilled_ > 0; }

  // Drops every held byte (and the temporary file).
  void Clear();

 private:
  util::Status Spill(int64_t count, const char* bytes);

  const std::string spill_dir_;
  const size_t memory_limit_;
  std::string memory_;
  int spill_fd_ = -1;
  int64_t spilled_ = 0;  // bytes in the temporary file
};

// The directory for held bodies of a store whose database is at `database_path`: the
// database's own directory (private to the app), else $TMPDIR, else /tmp.
std::string SpillDirectoryFor(const std::string& database_path);

}  // namespace vasko

#endif  // FILESYNC_JNI_CLIENT_JNI_HELD_RESPONSE_BODY_H_
