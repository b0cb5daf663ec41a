// ChunkWriter: the response body writer of content and thumbnail downloads. Bytes of a
// successful answer go to the chunk callback piece by piece; bytes of an error answer are
// kept (at most kMaxErrorBodyBytes) so that the error can be read and logged. A chunk
// callback that answers anything but SUCCESS fails the transfer, and no later piece
// reaches it.
//
// Threads. DoWrite and WriteSpool run on the thread where the HTTP layer writes the body
// (one thread at a time; a transport may answer on threads of its own, the engine's
// executor among them). With an executor, the bytes go into a spool that the transfer
// owns and the executor drains it, one piece per posted step, in order, into the chunk
// callback; closures handed to RunAfterChunks run there too, after every piece written
// before them (the request's completion uses this so that the done callback comes after
// the last chunk). Without an executor the callback and the closures run at once on the
// writing thread.
//
// No wait. A write never waits for the executor: the spool keeps at most kMaxHeldBytes in
// memory and the rest in a temporary file in the spill directory, so a writing thread
// that the executor waits for (the app's looper, which answers the platform question and
// the decorator's calls), the executor's own thread and a write after the executor
// stopped all go on. A body handed over whole (WriteSpool: the transport held it until its
// status code came) is drained by the executor from that spool, which keeps its own memory
// bound. The memory a transfer holds is thus at most kMaxHeldBytes, plus the memory part of
// a handed-over spool, plus the one piece in the chunk callback.
//
// Teardown. The spool and the closures are shared with the posted steps; the writer may
// be destroyed (with its request) before they ran. write_status() and error_body() may be
// read on any thread, also while the body is still written (a transport may end an
// exchange on one thread while another still writes its body): the error body is kept
// under the writer's lock, so a read sees the pieces appended before it, each whole.
#ifndef FILESYNC_CLOUD_TORVY_API_CHUNK_WRITER_H_
#define FILESYNC_CLOUD_TORVY_API_CHUNK_WRITER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "filesync/base/client/base/byte_buffer.h"
#include "filesync/base/client/base/executor.h"
#include "filesync/cloud/data/body_spool.h"
#include "filesync/cloud/data/data_writer.h"
#include "filesync/cloud/transport/http_request.h"
#include "filesync/proto/enum_names.h"

namespace vasko {
namespace cloud {

// The most content bytes one ranged download request asks for: a longer range goes in
// pieces of this size, the next asked for once every chunk of the one before reached the
// chunk callback, so that what waits for the caller never passes one piece.
inline constexpr int64_t kMaxDownloadPieceBytes = int64_t{8} << 20;

class ChunkWriter : public DataWriter {
 public:
  using ChunkCallback = std::function<Status(ByteBuffer)>;
  // Runs on the writing thread before bytes of a successful answer are taken, while the
  // response can be read: anything but SUCCESS fails the transfer.
  using ResponseCheck = std::function<Status()>;
  // The part of the next body bytes that goes on (may be empty). Called in the body's
  // byte order, one call at a time: on the writing thread for written pieces, on the
  // executor for the bytes of a handed-over spool; it must not read the response.
  using ChunkCut = std::function<ByteBuffer(const uint8_t* bytes, int64_t count)>;
  // The most error-body bytes kept.
  static constexpr size_t kMaxErrorBodyBytes = 64 * 1024;
  // The most written bytes held in memory for the executor; the rest waits on disk.
  static constexpr int64_t kMaxHeldBytes = int64_t{1} << 20;

  // `request` (not owned) is the request whose response this writer receives; its HTTP
  // code tells success from error bytes. `executor` (not owned) may be null. `check` and
  // `cut` may be null (every byte goes on). Spool files go to `spill_dir`.
  ChunkWriter(ChunkCallback on_chunk, Executor* executor, const HttpRequest* request,
              ResponseCheck check = nullptr, ChunkCut cut = nullptr,
              std::string spill_dir = SpillDirectoryFor(std::string()));
  ~ChunkWriter() override;

  // One piece of the body (see the file comment).
  util::Status DoWrite(int64_t count, const char* bytes);

  // Runs `closure` with the write status after every piece written before this call has
  // reached the chunk callback (or was dropped after a refusal).
  void RunAfterChunks(std::function<void(Status write_status)> closure);

  Status write_status() const;
  // A copy of the error bytes kept so far.
  std::string error_body() const;
  Executor* executor() const { return executor_; }
  // The most body bytes that ever waited for the executor at once in memory, and on disk;
  // and the most disk the spools' files ever took at once (what waited, plus the part of
  // a block already taken that a file system gives back only whole).
  int64_t most_held_bytes() const;
  int64_t most_spooled_bytes() const;
  int64_t most_disk_bytes() const;

  // What the posted steps share with the writer.
  struct Delivery;

 protected:
  util::Status WriteImpl(int64_t count, const char* bytes) override {
    return DoWrite(count, bytes);
  }
  util::Status WriteSpoolImpl(std::unique_ptr<BodySpool> spool) override;
  void RunClosureImpl(std::function<void()> closure) override;
  // No reader: the chunks went to the callback.
  std::unique_ptr<DataReader> ToReaderImpl(DataReader::OnDestroy on_destroy) override;

 private:
  // Whether the bytes of this answer are content (else they are an error body).
  bool TakesContent() const;
  // Runs the check (once it passed, it is not asked again); the transfer's status.
  Status Checked();

  Executor* const executor_;
  const HttpRequest* const request_;
  const ResponseCheck check_;
  bool checked_ = false;
  std::string error_body_;  // under the delivery's mutex
  const std::shared_ptr<Delivery> delivery_;
};

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_TORVY_API_CHUNK_WRITER_H_
