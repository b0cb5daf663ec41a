// ChunkWriter: the response body writer of content and thumbnail downloads. Bytes of a
// successful answer go to the chunk callback piece by piece, as the HTTP layer writes
// them; bytes of an error answer are kept (at most kMaxErrorBodyBytes) so that the error
// can be read and logged. A chunk callback that answers anything but SUCCESS fails the
// write, and no later piece reaches it.
//
// Owned by its request's response; written by one thread at a time (the HTTP layer's).
#ifndef FILESYNC_CLOUD_TORVY_API_CHUNK_WRITER_H_
#define FILESYNC_CLOUD_TORVY_API_CHUNK_WRITER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "filesync/base/client/base/byte_buffer.h"
#include "filesync/base/client/base/executor.h"
#include "filesync/cloud/data/data_writer.h"
#include "filesync/cloud/transport/http_request.h"
#include "filesync/proto/enum_names.h"

namespace vasko {
namespace cloud {

class ChunkWriter : public DataWriter {
 public:
  using ChunkCallback = std::function<Status(ByteBuffer)>;
  // The most error-body bytes kept.
  static constexpr size_t kMaxErrorBodyBytes = 64 * 1024;

  // `request` (not owned) is the request whose response this writer receives; its HTTP
  // code tells success from error bytes. `executor` may be null.
  ChunkWriter(ChunkCallback on_chunk, Executor* executor, const HttpRequest* request);

  // One piece of the body (see the file comment).
  util::Status DoWrite(int64_t count, const char* bytes);

  Status write_status() const { return write_status_; }
  const std::string& error_body() const { return error_body_; }
  Executor* executor() const { return executor_; }

 protected:
  util::Status WriteImpl(int64_t count, const char* bytes) override {
    return DoWrite(count, bytes);
  }
  // No reader: the chunks went to the callback.
  std::unique_ptr<DataReader> ToReaderImpl(DataReader::OnDestroy on_destroy) override;

 private:
  ChunkCallback on_chunk_;
  Executor* const executor_;
  std::string error_body_;
  const HttpRequest* const request_;
  Status write_status_ = Status::SUCCESS;
};

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_TORVY_API_CHUNK_WRITER_H_
