// ContentSource: the engine object through which the cloud stores size and read the
// content of an upload. The engine hands it to BatchMutate, BatchMutateWithListener and
// ResumableUpload together with the content input handles of its batch contexts; the
// handles are the engine's, outlive the uploads and are never dereferenced by a store.
//
// GetSize is synchronous. Read is asynchronous: it calls back once, on any thread, with
// the bytes read from `offset`, at most `count` of them. A cloud store reads one
// content at a time, one read after the other.
#ifndef FILESYNC_CLOUD_TORVY_API_CONTENT_SOURCE_H_
#define FILESYNC_CLOUD_TORVY_API_CONTENT_SOURCE_H_

#include <cstdint>
#include <functional>

#include "filesync/base/client/base/byte_buffer.h"
#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

// The engine's handle of one content to upload.
using ContentInput = const void*;

class ContentSource {
 public:
  using ReadCallback = std::function<void(torvy::ds::Status, ByteBuffer)>;

  virtual ~ContentSource() = default;

  // The content's size in bytes, in `*size`.
  virtual torvy::ds::Status GetSize(ContentInput input, int64_t* size) = 0;
  // Reads at most `count` bytes from `offset`; `mode` is 1 for uploads.
  virtual void Read(int64_t offset, int64_t count, int32_t mode, ContentInput input,
                    ReadCallback callback) = 0;
};

}  // namespace vasko

#endif  // FILESYNC_CLOUD_TORVY_API_CONTENT_SOURCE_H_
