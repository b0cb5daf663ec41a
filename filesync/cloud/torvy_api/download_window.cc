/*
 * Parses Content-Range values and trims a download body to the wanted range. Check turns the
 * status code and headers into a skip count and a pass count, and Cut uses them up chunk by chunk.
 * Check must therefore run first, and chunks must reach Cut in body order.
 */
#include "filesync/cloud/torvy_api/download_window.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "filesync/base/client/base/logger.h"

namespace vasko {
namespace cloud {

namespace {

// Reads the decimal digits at `*at` into `*value`; false when there are none or they
// overflow 63 bits.
bool ReadDecimal(const std::string& text, size_t* at, int64_t* value) {
  const size_t start = *at;
  int64_t result = 0;
  while (*at < text.size() && std::isdigit(static_cast<unsigned char>(text[*at]))) {
    const int digit = text[*at] - '0';
    // Tested before multiplying, since signed overflow is undefined: 922337203685477580 still
    // accepts a final 7 but not an 8.
    if (result > (std::numeric_limits<int64_t>::max() - digit) / 10) return false;
    result = result * 10 + digit;
    ++*at;
  }
  *value = result;
  return *at > start;
}

}  // namespace

int64_t ContentRangeStart(const std::string& content_range) {
  static constexpr char kUnit[] = "bytes ";
  if (content_range.compare(0, sizeof(kUnit) - 1, kUnit) != 0) return -1;
  size_t at = sizeof(kUnit) - 1;
  int64_t first = 0;
  int64_t last = 0;
  if (!ReadDecimal(content_range, &at, &first)) return -1;
  if (at >= content_range.size() || content_range[at++] != '-') return -1;
  if (!ReadDecimal(content_range, &at, &last) || last < first) return -1;
  if (at >= content_range.size() || content_range[at++] != '/') return -1;
  if (content_range.compare(at, std::string::npos, "*") == 0) return first;
  int64_t total = 0;
  // Positions count from 0, so the total must exceed the last one: "bytes 0-99/100" passes, "bytes
  // 0-99/99" does not.
  if (!ReadDecimal(content_range, &at, &total) || at != content_range.size() || total <= last) {
    return -1;
  }
  return first;
}

Status DownloadWindow::Check(const HttpResponse& response) {
  if (checked_) return decision_;
  checked_ = true;
  const int code = response.http_code();
  if (code == 200) {
    // The whole content: the range begins `offset_` bytes into the body.
    to_skip_ = offset_;
    // Returning here keeps the shared assignment below from cutting this back to `length_`.
    to_pass_ = whole_length_;
    return decision_;
  } else if (code == 206) {
    const std::string* content_range = response.LookupHeader("Content-Range");
    const int64_t start = content_range == nullptr ? -1 : ContentRangeStart(*content_range);
    // A missing or malformed header gives -1, which matches no offset from 0 up.
    if (start != offset_) {
      VASKO_LOG_ERROR("Refusing a partial download answer with Content-Range \"%s\" for offset %lld.",
                      content_range == nullptr ? "" : content_range->c_str(),
                      static_cast<long long>(offset_));
      decision_ = Status::TORVY_CLOUD_STORE_ERROR;
    }
  } else {
    VASKO_LOG_ERROR("Refusing a download answer with HTTP code %d and a body.", code);
    decision_ = Status::TORVY_CLOUD_STORE_ERROR;
  }
  to_pass_ = length_;
  return decision_;
}

ByteBuffer DownloadWindow::Cut(const uint8_t* bytes, int64_t count) {
  // Both counts carry over between chunks. With 10 to skip, 5 to pass and chunks of 8, the first
  // yields nothing, the second skips 2 and passes 5, and later ones yield nothing.
  const int64_t skipped = std::min(to_skip_, count);
  to_skip_ -= skipped;
  const int64_t passed = std::min(to_pass_, count - skipped);
  to_pass_ -= passed;
  return passed > 0 ? ByteBuffer(bytes + skipped, passed) : ByteBuffer();
}

}  // namespace cloud
}  // namespace vasko
