#include "filesync/cloud/torvy_api/chunk_writer.h"

#include <algorithm>
#include <utility>

#include "filesync/cloud/torvy_api/torvy_util.h"

namespace vasko {
namespace cloud {

ChunkWriter::ChunkWriter(ChunkCallback on_chunk, Executor* executor, const HttpRequest* request)
    : on_chunk_(std::move(on_chunk)), executor_(executor), request_(request) {}

util::Status ChunkWriter::DoWrite(int64_t count, const char* bytes) {
  const int code = request_ != nullptr ? request_->response()->http_code() : 0;
  if (!IsHttpSuccessCode(code)) {
    const size_t room = kMaxErrorBodyBytes - std::min(kMaxErrorBodyBytes, error_body_.size());
    error_body_.append(bytes, std::min(room, static_cast<size_t>(count)));
    return util::Status();
  }
  if (write_status_ == Status::SUCCESS) {
    write_status_ = on_chunk_ ? on_chunk_(ByteBuffer(bytes, count)) : Status::SUCCESS;
  }
  switch (write_status_) {
    case Status::SUCCESS:
      return util::Status();
    case Status::DOWNLOAD_PAUSED:
      return util::Status(util::error::UNAVAILABLE, "Background syncing of downloads is paused");
    case Status::CANCELLED:
      return util::Status(util::error::CANCELLED, "Data transfer cancellation requested");
    default:
      return util::Status(util::error::ABORTED,
                          "Error writing data chunk: " + vasko::Status_Name(write_status_));
  }
}

std::unique_ptr<DataReader> ChunkWriter::ToReaderImpl(DataReader::OnDestroy on_destroy) {
  if (on_destroy) on_destroy();
  return nullptr;
}

}  // namespace cloud
}  // namespace vasko
