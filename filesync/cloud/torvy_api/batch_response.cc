#include "filesync/cloud/torvy_api/batch_response.h"

#include <cstring>

#include "filesync/base/client/base/logger.h"
#include "filesync/cloud/data/data_reader.h"
#include "filesync/cloud/data/data_writer.h"
#include "filesync/cloud/transport/http_transport.h"

namespace vasko {
namespace cloud {
namespace {

constexpr char kCrlf[] = "\r\n";
constexpr char kPartHeader[] = "Content-Type: application/http\r\n\r\n";
constexpr char kHttpPrefix[] = "HTTP/";

bool IsHttpSpace(char c) { return c == ' ' || c == '\t'; }

util::Status Malformed(const char* message) {
  return util::Status(util::error::UNKNOWN, message);
}

}  // namespace

bool ResponseBoundaryFromContentType(const std::string& content_type, std::string* boundary) {
  static constexpr char kKey[] = "boundary=";
  const size_t key = content_type.find(kKey);
  if (key == std::string::npos) return false;
  size_t begin = key + std::strlen(kKey);
  size_t end = content_type.size();
  if (begin < end && content_type[begin] == '"') {
    // A quoted value may hold ';', so only the closing quote ends it.
    const size_t close = content_type.find('"', begin + 1);
    if (close == std::string::npos) return false;
    *boundary = content_type.substr(begin + 1, close - begin - 1);
    return !boundary->empty();
  }
  const size_t semicolon = content_type.find(';', begin);
  if (semicolon != std::string::npos) end = semicolon;
  while (end > begin && IsHttpSpace(content_type[end - 1])) --end;
  *boundary = content_type.substr(begin, end - begin);
  return !boundary->empty();
}

util::Status ParseResponseParts(const std::string& boundary, const std::string& body,
                                const ResponsePartHandler& handler) {
  if (body.empty()) return util::Status();
  const std::string marker = "--" + boundary + kCrlf;
  const std::string end_marker = "--" + boundary + "--";
  size_t p = 0;
  while (p < body.size()) {
    if (body.size() - p < marker.size()) return Malformed("1) Expected boundary marker line");
    p = body.find(marker, p);
    if (p == std::string::npos) return Malformed("1) Expected boundary marker line");
    const size_t header = body.find(kPartHeader, p + marker.size());
    if (header == std::string::npos) return Malformed("Expected Content-Type response header");
    const size_t q = header + std::strlen(kPartHeader);
    const size_t s = body.find(kHttpPrefix, q);
    if (s == std::string::npos) return Malformed("Expected HTTP/1.1 response code");
    const size_t next = body.find(marker, s);
    if (next != std::string::npos) {
      handler(body.substr(s, next - s));
      p = next;
      continue;
    }
    const size_t end = body.find(end_marker, s);
    if (end == std::string::npos) return Malformed("Expected boundary marker line");
    // By length: a NUL after the end marker is trailing data like any other byte.
    const size_t rest = end + end_marker.size();
    if (rest != body.size() && body.compare(rest, std::string::npos, kCrlf) != 0) {
      return Malformed("Unexpected end of response");
    }
    handler(body.substr(s, end - s));
    p = body.size();
  }
  return util::Status();
}

util::Status ResolveResponses(const std::string& boundary, const std::string& body,
                              const std::vector<HttpResponse*>& responses) {
  util::Status batch_status;
  const std::string marker = "--" + boundary + kCrlf;
  if (body.compare(0, marker.size(), marker) != 0) {
    batch_status = Malformed("Response does not begin with boundary marker");
    VASKO_LOG_ERROR("%s", batch_status.error_message().c_str());
    for (HttpResponse* response : responses) {
      response->state()->set_transport_status(batch_status);
    }
  }
  size_t next_part = 0;
  const util::Status split =
      ParseResponseParts(boundary, body, [&](const std::string& text) {
        if (next_part >= responses.size()) {
          batch_status = Malformed("Received more response parts than request parts");
          return;
        }
        HttpResponse* response = responses[next_part++];
        response->set_body_writer(MakeStringWriter());
        auto reader = MakeMemoryReader(text.data(), static_cast<int64_t>(text.size()));
        // A failed parse stays on the response's state as its transport status.
        ParseRawResponse(reader.get(), response);
        response->set_body_reader(response->body_writer()->ToReader());
      });
  if (!split.ok()) batch_status = split;
  if (!batch_status.ok()) {
    VASKO_LOG_ERROR("Responses from server were not as expected: %s",
                    batch_status.error_message().c_str());
  }
  return batch_status;
}

}  // namespace cloud
}  // namespace vasko
