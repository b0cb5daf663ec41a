// The mapping from an HTTP response status to a util::Status. Pure; any thread.
#ifndef FILESYNC_BASE_UTIL_HTTP_STATUS_H_
#define FILESYNC_BASE_UTIL_HTTP_STATUS_H_

#include <string>

#include "filesync/base/util/status.h"

namespace util {

// The reason phrase of an HTTP status ("Not Found"; "OK" for 2xx; "Unknown" otherwise).
const char* HttpReasonPhrase(int http_code);
// The canonical code of an HTTP status (401 gives PERMISSION_DENIED).
int32_t CanonicalCodeForHttpCode(int http_code);

// A status with the HTTP status's canonical code and, as its message, `body` when it is
// not empty, else "Http(<code>) <reason phrase>". Any 2xx and 304 (not modified) give OK.
Status StatusFromHttpCode(int http_code, const std::string& body);

}  // namespace util

#endif  // FILESYNC_BASE_UTIL_HTTP_STATUS_H_
