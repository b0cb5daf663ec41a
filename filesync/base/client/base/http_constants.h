// The file-sync core's static tables for its REST client: the six upload paths, the HTTP
// header names, content types and methods, and the line separators. All are constants
// fixed at compile time, so loading the library runs no code for them and starts no
// thread. The header-name index is built once, on its first lookup. Any thread.
#ifndef FILESYNC_BASE_CLIENT_BASE_HTTP_CONSTANTS_H_
#define FILESYNC_BASE_CLIENT_BASE_HTTP_CONSTANTS_H_

#include <array>
#include <string_view>

namespace vasko {

// One upload path of the REST client: the upload protocol and the path template
// of its endpoint. `supported` is true for all six.
struct UploadPathSpec {
  std::string_view protocol;
  std::string_view path_template;
  bool supported;
};

inline constexpr std::array<UploadPathSpec, 6> kUploadPaths = {{
    {"simple", "/upload/torvy/v2internal/files", true},
    {"resumable", "/resumable/upload/torvy/v2internal/files", true},
    {"simple", "/upload/torvy/v2internal/files/{fileId}", true},
    {"resumable", "/resumable/upload/torvy/v2internal/files/{fileId}", true},
    {"simple", "/upload/torvy/v2internal/files/{fileId}/realtime", true},
    {"resumable", "/resumable/upload/torvy/v2internal/files/{fileId}/realtime", true},
}};

inline constexpr std::string_view kHttpHeaderAuthorization = "Authorization";
inline constexpr std::string_view kHttpHeaderContentLength = "Content-Length";
inline constexpr std::string_view kHttpHeaderContentType = "Content-Type";
inline constexpr std::string_view kHttpHeaderHost = "Host";
inline constexpr std::string_view kHttpHeaderLocation = "Location";
inline constexpr std::string_view kHttpHeaderTransferEncoding = "Transfer-Encoding";
inline constexpr std::string_view kHttpHeaderUserAgent = "User-Agent";

// The header names in their fixed order; a header's index is its position here.
inline constexpr std::array<std::string_view, 7> kHttpHeaderNames = {
    kHttpHeaderAuthorization, kHttpHeaderContentLength, kHttpHeaderContentType,
    kHttpHeaderHost,          kHttpHeaderLocation,      kHttpHeaderTransferEncoding,
    kHttpHeaderUserAgent,
};

inline constexpr std::string_view kContentTypeTextHtml = "text/html";
inline constexpr std::string_view kContentTypeApplicationJson = "application/json";
inline constexpr std::string_view kContentTypeTextPlain = "text/plain";
inline constexpr std::string_view kContentTypeFormUrlEncoded = "application/x-www-form-urlencoded";
inline constexpr std::string_view kContentTypeMultipartMixed = "multipart/mixed";
inline constexpr std::string_view kContentTypeMultipartRelated = "multipart/related";

inline constexpr std::string_view kHttpMethodDelete = "DELETE";
inline constexpr std::string_view kHttpMethodGet = "GET";
inline constexpr std::string_view kHttpMethodHead = "HEAD";
inline constexpr std::string_view kHttpMethodPatch = "PATCH";
inline constexpr std::string_view kHttpMethodPost = "POST";
inline constexpr std::string_view kHttpMethodPut = "PUT";

inline constexpr std::string_view kCrLf = "\r\n";
inline constexpr std::string_view kCrLfCrLf = "\r\n\r\n";

// The index of a header name in kHttpHeaderNames, matched without regard to ASCII case
// (HTTP header names are case-insensitive); -1 for any other name. The first call builds
// the index.
int HttpHeaderIndex(std::string_view name);

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_BASE_HTTP_CONSTANTS_H_
