// ChunkWriter: the response body writer of content and thumbnail downloads. Bytes of a
// successful answer go to the chunk callback piece by piece; bytes of an error answer are
// kept (at most kMaxErrorBodyBytes) so that the error can be read and logged. A chunk
// callback that answers anything but SUCCESS fails the transfer, and no later piece
// reaches it.
//
// Threads. DoWrite runs on the thread where the HTTP layer writes the body (one thread at
// a time; a transport may answer on threads of its own). With an executor, every piece is
// copied and the chunk callback runs on that executor, in order; closures handed to
// RunClosure run there too, after every piece written before them (the request's
// completion uses this so that the done callback comes after the last chunk). Without an
// executor the callback and the closures run at once on the writing thread.
//
// Flow control. At most kMaxHeldBytes wait for the executor (a single larger piece is
// taken when nothing waits). A write that finds no room waits for the executor to take
// pieces, at most the request's time-out; when that passes (the executor is stuck, or is
// itself waiting for the writing thread) the transfer fails with TEMPORARILY_UNAVAILABLE
// instead of waiting on. With a SyncCallWatch (the cross-thread decorator's), a write on
// the transport executor's thread does not wait, and a waiting one stops waiting, while a
// synchronous call waits for that thread: the executor may be the one waiting there (the
// app's looper writes bodies and runs the decorator's calls), so the piece is queued past
// the bound instead.
//
// Teardown. Pieces and closures already handed on keep what they need; the writer may be
// destroyed (with its request) before they ran. write_status() may be read on any thread.
#ifndef FILESYNC_CLOUD_TORVY_API_CHUNK_WRITER_H_
#define FILESYNC_CLOUD_TORVY_API_CHUNK_WRITER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "filesync/base/client/base/byte_buffer.h"
#include "filesync/base/client/base/executor.h"
#include "filesync/cloud/data/data_writer.h"
#include "filesync/cloud/torvy_api/sync_call_watch.h"
#include "filesync/cloud/transport/http_request.h"
#include "filesync/proto/enum_names.h"

namespace vasko {
namespace cloud {

class ChunkWriter : public DataWriter {
 public:
  using ChunkCallback = std::function<Status(ByteBuffer)>;
  // Runs on the writing thread while the response can still be read: decides which of
  // the piece's bytes go on (`*passed`, may be left empty) or fails the transfer.
  using ChunkScreen = std::function<Status(const char* bytes, int64_t count, ByteBuffer* passed)>;
  // The most error-body bytes kept.
  static constexpr size_t kMaxErrorBodyBytes = 64 * 1024;
  // The most body bytes waiting for the executor.
  static constexpr int64_t kMaxHeldBytes = int64_t{1} << 20;

  // `request` (not owned) is the request whose response this writer receives; its HTTP
  // code tells success from error bytes and its time-out bounds the wait for room.
  // `executor` (not owned) may be null. `screen` may be null (every byte goes on).
  // `sync_calls` may be null (no decorator between the writer and its transport).
  ChunkWriter(ChunkCallback on_chunk, Executor* executor, const HttpRequest* request,
              ChunkScreen screen = nullptr, std::shared_ptr<SyncCallWatch> sync_calls = nullptr);
  ~ChunkWriter() override;

  // One piece of the body (see the file comment).
  util::Status DoWrite(int64_t count, const char* bytes);

  // Runs `closure` with the write status after every piece written before this call has
  // reached the chunk callback (or was dropped after a refusal).
  void RunAfterChunks(std::function<void(Status write_status)> closure);

  Status write_status() const;
  const std::string& error_body() const { return error_body_; }
  Executor* executor() const { return executor_; }
  // The most bytes that ever waited for the executor at once.
  int64_t most_held_bytes() const;

  // What the pieces and closures handed on share with the writer.
  struct Delivery;

 protected:
  util::Status WriteImpl(int64_t count, const char* bytes) override {
    return DoWrite(count, bytes);
  }
  void RunClosureImpl(std::function<void()> closure) override;
  // No reader: the chunks went to the callback.
  std::unique_ptr<DataReader> ToReaderImpl(DataReader::OnDestroy on_destroy) override;

 private:
  Executor* const executor_;
  const HttpRequest* const request_;
  const ChunkScreen screen_;
  const std::shared_ptr<SyncCallWatch> sync_calls_;
  std::string error_body_;
  const std::shared_ptr<Delivery> delivery_;
};

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_TORVY_API_CHUNK_WRITER_H_
