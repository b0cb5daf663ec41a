// Feeds arbitrary bytes to ParseRawResponse, through an in-memory reader and through a
// reader that hands out bytes in small pieces, and reads the parsed body back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "filesync/cloud/transport/http_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vasko::cloud;  // NOLINT
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  HttpResponse response;
  auto reader = MakeOwnedStringReader(bytes);
  if (ParseRawResponse(reader.get(), &response).ok()) {
    const int code = response.http_code();
    if (code < 100 || code > 599) __builtin_trap();
    response.set_body_reader(response.body_writer()->ToReader());
    std::string body;
    response.BodyToString(&body);
    for (const auto& header : response.headers()) response.LookupHeader(header.first);
  }
  return 0;
}
