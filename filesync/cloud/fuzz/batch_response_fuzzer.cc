// Feeds arbitrary batch answer bodies to ParseResponseParts and ResolveResponses. The
// first input byte picks the number of parts (0 to 7), so answers with more texts than
// parts are reached too; every text handed over must lie inside the body, and every
// answered part's body must read back.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filesync/cloud/torvy_api/batch_response.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vasko::cloud;  // NOLINT
  if (size == 0) return 0;
  const size_t part_count = data[0] % 8;
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string boundary = "b";
  size_t handed = 0;
  ParseResponseParts(boundary, body, [&](const std::string& text) {
    if (text.size() > body.size() || text.compare(0, 5, "HTTP/") != 0) __builtin_trap();
    ++handed;
  });
  std::vector<std::unique_ptr<HttpResponse>> owned;
  std::vector<HttpResponse*> responses;
  for (size_t i = 0; i < part_count; ++i) {
    owned.push_back(std::make_unique<HttpResponse>());
    responses.push_back(owned.back().get());
  }
  ResolveResponses(boundary, body, responses);
  for (HttpResponse* response : responses) {
    if (response->body_reader() != nullptr) {
      std::string text;
      response->BodyToString(&text);
    }
  }
  (void)handed;
  return 0;
}
