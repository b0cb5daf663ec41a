/*
 * Turns an HTTP response status into a util::Status by way of one table that pairs each listed
 * code with a reason phrase and a canonical code. The two lookups answer 2xx before they search
 * the table and have a fixed answer for a code without a row. StatusFromHttpCode settles 304
 * first, then takes the canonical code, and needs the reason phrase only when the body is empty.
 */
#include "filesync/base/util/http_status.h"

namespace util {
namespace {

struct HttpRow {
  int http_code;
  const char* reason;
  int32_t canonical_code;
};

constexpr HttpRow kHttpRows[] = {
    {400, "Bad Request", error::INVALID_ARGUMENT},
    {401, "Unauthorized", error::PERMISSION_DENIED},
    {402, "Payment Required", error::UNKNOWN},
    {403, "Forbidden", error::PERMISSION_DENIED},
    {404, "Not Found", error::NOT_FOUND},
    {405, "Method Not Allowed", error::UNIMPLEMENTED},
    {408, "Request Timeout", error::DEADLINE_EXCEEDED},
    {409, "Conflict", error::FAILED_PRECONDITION},
    {410, "Gone", error::NOT_FOUND},
    {411, "Length Required", error::INVALID_ARGUMENT},
    {412, "Precondition Failed", error::FAILED_PRECONDITION},
    {413, "Request Entity Too Large", error::INVALID_ARGUMENT},
    {414, "Request URI Too Long", error::INVALID_ARGUMENT},
    {415, "Unsupported Media Type", error::INVALID_ARGUMENT},
    {416, "Requested Range Not Satisfiable", error::OUT_OF_RANGE},
    {500, "Internal Server Error", error::INTERNAL},
    {501, "Not Implemented", error::UNIMPLEMENTED},
    {502, "Bad Gateway", error::INTERNAL},
    {503, "Unavailable", error::UNAVAILABLE},
    {504, "Gateway Timeout", error::DEADLINE_EXCEEDED},
    {505, "HTTP Version Not Supported", error::UNIMPLEMENTED},
    {507, "Insufficient Storage", error::RESOURCE_EXHAUSTED},
    {509, "Bandwidth Limit Exceeded", error::RESOURCE_EXHAUSTED},
};

// Returns null for a code without a row, such as 406, so a caller must test the result before
// reading it.
const HttpRow* FindRow(int http_code) {
  for (const HttpRow& row : kHttpRows) {
    if (row.http_code == http_code) return &row;
  }
  return nullptr;
}

}  // namespace

const char* HttpReasonPhrase(int http_code) {
  if (http_code >= 200 && http_code <= 299) return "OK";
  const HttpRow* row = FindRow(http_code);
  return row == nullptr ? "Unknown" : row->reason;
}

// 304 has no row and gives UNKNOWN here; StatusFromHttpCode alone treats it as success.
int32_t CanonicalCodeForHttpCode(int http_code) {
  if (http_code >= 200 && http_code <= 299) return error::OK;
  const HttpRow* row = FindRow(http_code);
  return row == nullptr ? error::UNKNOWN : row->canonical_code;
}

Status StatusFromHttpCode(int http_code, const std::string& body) {
  // Not modified: what the client holds is current.
  if (http_code == 304) return Status();
  const int32_t code = CanonicalCodeForHttpCode(http_code);
  if (code == error::OK) return Status();
  // The body becomes the whole message and the HTTP number is not kept: 401 and 403 with the same
  // body give the same code and message.
  if (!body.empty()) return Status(code, body);
  return Status(code, "Http(" + std::to_string(http_code) + ") " + HttpReasonPhrase(http_code));
}

}  // namespace util
