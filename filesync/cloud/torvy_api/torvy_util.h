// Turning finished storage-service requests into the sync core's results: success or
// failure, the error body's reason, the classification into a torvy.ds.Status inside an
// ExtendedStatus (feeding the request rate limiter on the way), the one-line description
// of a request and the diagnostic log of its body; and the "fields" names of a set of
// requested item fields.
//
// Stateless; any thread. Every reader of the error body checks JSON types, so no input
// makes a function fail or throw.
#ifndef FILESYNC_CLOUD_TORVY_API_TORVY_UTIL_H_
#define FILESYNC_CLOUD_TORVY_API_TORVY_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "filesync/cloud/transport/http_request.h"
#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

class RateLimitedRequest;
class TokenBucket;

namespace cloud {

// The most body bytes LogResponseBody writes.
inline constexpr size_t kMaxLoggedBodyBytes = 4096;

// True for 200, 201, 204, 206 and 308.
bool IsHttpSuccessCode(int http_code);

// "Transport error: <message>" or "HTTP <code> (<message of the request's status>)".
std::string StatusFromHttpRequest(const HttpResponse& response);
std::string StatusFromHttpRequest(const HttpRequest& request);

// Classifies a finished request; `bucket` may be null. May rewrite the response's HTTP
// code (a 503 that reports an existing directory entry becomes 409).
torvy::ds::ExtendedStatus GetErrorComponents(HttpResponse* response, TokenBucket* bucket);
// The same for one part of a batch: the outcome goes to the batch's guard, which adjusts
// its bucket once for the whole batch when it is destroyed.
torvy::ds::ExtendedStatus GetErrorComponents(HttpResponse* response, RateLimitedRequest* guard);
// The same without any rate limiter to feed.
torvy::ds::ExtendedStatus GetErrorComponents(HttpResponse* response, std::nullptr_t);

// Logs the outcome and the body (at most kMaxLoggedBodyBytes) of a finished request.
// The URL's "oauth_token" and "key" values are hidden.
void LogResponseBody(HttpResponse* response, const std::string& url);

// The comma-separated API field names of `fields` at the item or the response level,
// after "kind".
std::string GenerateSorvikFieldName(const std::set<int32_t>& fields, bool response_level);
std::string GenerateSorvikItemFieldNames(const std::set<int32_t>& fields);
std::string GenerateSorvikResponseFieldNames(const std::set<int32_t>& fields);

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_TORVY_API_TORVY_UTIL_H_
