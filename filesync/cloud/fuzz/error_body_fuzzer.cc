// Classifies arbitrary error bodies under every HTTP code the first input byte picks.
#include <cstddef>
#include <cstdint>
#include <string>

#include "filesync/cloud/torvy_api/torvy_util.h"

// The first byte picks the code and the remaining bytes form the body, which may be empty.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vasko::cloud;  // NOLINT
  if (size == 0) return 0;
  // The modulo follows the table's length, 13 now: byte 14 picks index 1, code 304.
  static const int kCodes[] = {200, 304, 400, 401, 403, 404, 412, 416, 429, 500, 502, 503, 600};
  HttpResponse response;
  response.state()->set_http_code(kCodes[data[0] % (sizeof(kCodes) / sizeof(kCodes[0]))]);
  response.body_writer()->Write(static_cast<int64_t>(size - 1),
                                reinterpret_cast<const char*>(data + 1));
  response.set_body_reader(response.body_writer()->ToReader());
  const torvy::ds::ExtendedStatus result = GetErrorComponents(&response, nullptr);
  if (!result.has_status()) __builtin_trap();
  // Classification reads the body and must rewind it, so later readers start at offset 0.
  if (response.body_reader()->offset() != 0) __builtin_trap();
  return 0;
}
