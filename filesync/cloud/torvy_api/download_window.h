// DownloadWindow: keeps a ranged content download's bytes at the place they belong.
// A download asks for "Range: bytes=offset-(offset+length-1)", and its caller writes the
// chunks it receives one after the other from `offset`. HTTP lets a server or a proxy
// ignore the Range header, so the answer is checked before any byte reaches the caller:
//  - 206 is taken only when its "Content-Range" ("bytes a-b/total" or "bytes a-b/*")
//    starts at `offset`; any other 206 is refused and none of its bytes is passed on;
//  - 200 carries the whole content from byte 0: its first `offset` bytes are skipped,
//    and up to `whole_length` bytes go on (a ranged download asked in pieces takes the
//    rest of its range from such an answer rather than asking again);
//  - any other code that carries a body is refused.
// Of an accepted 206 body at most `length` bytes are passed on.
//
// Used by the REST store's content download; one window per request, fed by the HTTP
// layer's thread one chunk at a time. Not thread-safe.
#ifndef FILESYNC_CLOUD_TORVY_API_DOWNLOAD_WINDOW_H_
#define FILESYNC_CLOUD_TORVY_API_DOWNLOAD_WINDOW_H_

#include <cstdint>
#include <string>

#include "filesync/base/client/base/byte_buffer.h"
#include "filesync/cloud/transport/http_request.h"
#include "filesync/proto/enum_names.h"

namespace vasko {
namespace cloud {

// The first byte position of a "Content-Range" value ("bytes a-b/total", "bytes a-b/*"),
// or -1 when the value is not of that form (a > b, missing parts, "bytes */total").
int64_t ContentRangeStart(const std::string& content_range);

class DownloadWindow {
 public:
  DownloadWindow(int64_t offset, int64_t length, int64_t whole_length = 0)
      : offset_(offset), length_(length), whole_length_(whole_length > 0 ? whole_length : length) {}

  // Decides, once, from the response's code and headers whether its body may reach the
  // caller: SUCCESS, or TORVY_CLOUD_STORE_ERROR (logged) for an answer that places its
  // body elsewhere. Later calls return the first decision.
  Status Check(const HttpResponse& response);
  bool checked() const { return checked_; }

  // The part of the next `count` body bytes that lies inside the requested range (empty
  // when none does). Call only after Check answered SUCCESS.
  ByteBuffer Cut(const uint8_t* bytes, int64_t count);

 private:
  const int64_t offset_;
  const int64_t length_;
  const int64_t whole_length_;
  bool checked_ = false;
  Status decision_ = Status::SUCCESS;
  // Body bytes still to skip before the range begins, and range bytes still to pass on.
  int64_t to_skip_ = 0;
  int64_t to_pass_ = 0;
};

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_TORVY_API_DOWNLOAD_WINDOW_H_
