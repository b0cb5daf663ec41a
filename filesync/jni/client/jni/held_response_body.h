// HeldResponseBody: the bytes of a response body that arrive before the response's status
// code. The Java transport writes the head and the body and only then completes the
// request with the code; the body writers judge each byte by that code (a download's
// writer passes content on and keeps an error body apart), so bytes that come before it
// are held here, up to kMostBodyBytesBeforeCode (java_cloud_store.h), and handed to the
// writer, as one owned spool, once the code is known (or written through once a longer
// body is taken for a success). A download's writer takes the spool over and the engine
// drains it on its own executor, so the thread that completes the request never waits
// for the engine.
//
// The first `memory_limit` bytes are kept in memory, the rest in a body spool's file
// without a name in `spill_dir` (cloud::BodySpool), so a long download costs a bounded
// amount of memory.
//
// Owned by one request execution; used under that execution's lock, one thread at a time.
#ifndef FILESYNC_JNI_CLIENT_JNI_HELD_RESPONSE_BODY_H_
#define FILESYNC_JNI_CLIENT_JNI_HELD_RESPONSE_BODY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "filesync/base/util/status.h"
#include "filesync/cloud/data/body_spool.h"
#include "filesync/cloud/data/data_writer.h"

namespace vasko {

class HeldResponseBody {
 public:
  // The bytes held in memory before the rest goes to a temporary file.
  static constexpr size_t kDefaultMemoryLimit = 256 * 1024;

  // `calls` (not owned, must outlive the body) makes the spool's file calls.
  HeldResponseBody(std::string spill_dir, size_t memory_limit,
                   cloud::SpoolFileCalls* calls = cloud::SpoolFileCalls::System());
  HeldResponseBody(const HeldResponseBody&) = delete;
  HeldResponseBody& operator=(const HeldResponseBody&) = delete;

  // Holds `count` (>= 0) more bytes after the earlier ones; an error when the temporary
  // file cannot be made or written (the bytes held so far stay).
  util::Status Append(int64_t count, const char* bytes);

  // Hands every held byte to `writer` as the rest of its body (DataWriter::WriteSpool),
  // and holds none afterwards. Answers the writer's refusal or a failure to read the
  // bytes back (a writer that drains the spool on another thread reports a later one in
  // its own status).
  util::Status HandOverTo(cloud::DataWriter* writer);

  // Writes every held byte to `writer` piece by piece, on this thread, and holds none
  // afterwards; answers the first write the writer refused or a failure to read back.
  util::Status WriteThrough(cloud::DataWriter* writer);

  int64_t size() const { return spool_->size(); }
  bool empty() const { return spool_->empty(); }
  bool spilled() const { return spool_->file_bytes() > 0; }

  // Drops every held byte (and the temporary file).
  void Clear();

 private:
  const std::string spill_dir_;
  const size_t memory_limit_;
  cloud::SpoolFileCalls* const calls_;
  std::unique_ptr<cloud::BodySpool> spool_;
};

}  // namespace vasko

#endif  // FILESYNC_JNI_CLIENT_JNI_HELD_RESPONSE_BODY_H_
