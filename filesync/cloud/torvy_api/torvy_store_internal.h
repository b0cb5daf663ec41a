// Helpers shared by the REST store's source files; not part of its interface.
#ifndef FILESYNC_CLOUD_TORVY_API_TORVY_STORE_INTERNAL_H_
#define FILESYNC_CLOUD_TORVY_API_TORVY_STORE_INTERNAL_H_

#include <set>
#include <string>

#include <json/value.h>

#include "filesync/base/client/common/token_bucket.h"
#include "filesync/cloud/transport/http_request.h"
#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {
namespace cloud {

// Puts a request descriptor on a generated method: reason, syncType, openTorvy and
// errorRecovery, each only when its field is set.
template <typename Method>
void ApplyDescriptor(const torvy::ds::DataserviceRequestDescriptor& descriptor, Method* method) {
  if (descriptor.has_reason()) method->set_reason(std::to_string(descriptor.reason()));
  if (descriptor.has_sync_type()) method->set_syncType(descriptor.sync_type());
  if (descriptor.has_open_torvy()) method->set_openTorvy(descriptor.open_torvy());
  if (descriptor.has_error_recovery()) method->set_errorRecovery(descriptor.error_recovery());
}

// True for ids of items that exist only in the local mirror ("local-...").
inline bool IsLocalItemId(const std::string& id) { return id.compare(0, 6, "local-") == 0; }

// True when `value` holds CR, LF or NUL: as a header value it could end its line early.
inline bool HasLineBreakOrNul(const std::string& value) {
  return value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// The next page of a paged listing. Empty when the page has no "nextPageToken" (the
// listing is done); false when the listing would page for ever: a token on an empty page,
// a token seen before, or `max_pages` tokens. A new token is recorded in `*seen`.
bool NextPageToken(const Json::Value& page, size_t page_items, size_t max_pages,
                   std::set<std::string>* seen, std::string* token);

// `url` with the values of its oauth_token, key, trace and trace.deb parameters hidden:
// the form in which download failures log it.
std::string RedactLoggedUrl(const std::string& url);

// Logs the body of a finished request and classifies it, reporting to `bucket` (may be
// null). A request that was never sent (null) is TORVY_CLOUD_STORE_ERROR.
torvy::ds::ExtendedStatus ClassifyRequest(HttpRequest* request, TokenBucket* bucket);
// The same for a part of a batch whose parts share one rate-limiter guard.
torvy::ds::ExtendedStatus ClassifyRequest(HttpRequest* request, RateLimitedRequest* guard);

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_TORVY_API_TORVY_STORE_INTERNAL_H_
