// URL utilities: the absolute URLs the cloud service does not return with every item
// (the web link that opens an item, its download link, its thumbnail link) and the
// batch endpoint, built from the cloud options and the configured service endpoints.
//
// Pure functions; callable from any thread.
#ifndef FILESYNC_BASE_CLIENT_COMMON_URL_UTIL_H_
#define FILESYNC_BASE_CLIENT_COMMON_URL_UTIL_H_

#include <string>

#include "torvy/dataservice/proto/core_portable.pb.h"
#include "vasko/client/torvy_api/options_portable.pb.h"

namespace vasko {

// The service's endpoints: deployment configuration, each an absolute https URL without a
// trailing slash. Only paths and query texts are fixed in code.
struct ServiceEndpoints {
  std::string production_api_host;
  std::string staging_api_host;
  std::string local_test_endpoint;    // a test server on the loopback host, port 1443
  std::string storage_web_host;       // opens files and folders
  std::string documents_web_host;     // opens native documents
  std::string thumbnail_host;         // renders thumbnails
  std::string documents_export_host;  // export links of native documents
  std::string script_export_host;     // export links of scripts

  // Placeholders under the reserved ".example" domain, for builds and tests that have no
  // deployment configuration.
  static ServiceEndpoints Placeholders();
};

// What the URL builders read: the cloud options and the endpoints.
struct UrlContext {
  torvy_api::TorvyOptions options;
  ServiceEndpoints endpoints;
};

enum ItemUrlKind : int {
  kOpenItemUrl = 0,
  kDownloadItemUrl = 1,
  kThumbnailItemUrl = 2,
  kBatchUrl = 3,  // and any other value
};

// The API host of the configured back end: production for 0 to 2, staging for 3 to 5,
// `api_root_url` for 6, the local test endpoint for 7; anything else is logged and gives
// production.
std::string GetBrumwickHost(const torvy_api::TorvyOptions& options,
                            const ServiceEndpoints& endpoints);

// True when the API host of the configured back end uses https. The REST client sends a
// bearer token only to such a host: a custom `api_root_url` comes from app options.
bool ApiHostIsSecure(const torvy_api::TorvyOptions& options, const ServiceEndpoints& endpoints);

// The URL of `kind` for the item `id`; empty for a local id ("local-..."). The id is
// percent-encoded with EscapeUrlComponent.
std::string BuildItemUrl(const UrlContext& context, const std::string& id, bool is_native_document,
                         int kind);

// BuildItemUrl appended to `*out`; false, with nothing appended, for a local id.
bool AppendItemUrl(const UrlContext& context, const std::string& id, bool is_native_document,
                   int kind, std::string* out);
// AppendItemUrl for `item`'s id and document type, as GetItemUrl reads them.
bool AppendItemUrl(const UrlContext& context, const torvy::ds::Item& item, int kind,
                   std::string* out);

// BuildItemUrl for `item` (its id, and whether its MIME type is a native document type
// other than the folder type); with a null item, for an empty id (the batch endpoint).
std::string GetItemUrl(const UrlContext& context, const torvy::ds::Item* item, int kind);

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_COMMON_URL_UTIL_H_
