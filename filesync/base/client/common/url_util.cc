#include "filesync/base/client/common/url_util.h"

#include <initializer_list>
#include <string_view>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/common/item_constants.h"
#include "filesync/base/client/common/item_util.h"
#include "filesync/base/util/url_escape.h"

namespace vasko {
namespace {

using torvy_api::TorvyOptions;

// The thumbnail size the core asks the image server for, in pixels.
constexpr char kThumbnailSizeText[] = "128";

// Joins `parts` in one buffer sized up front: a listing fills several URLs for every item,
// and the temporaries of a chain of concatenations cost more than the rest of the work.
std::string Concatenate(std::initializer_list<std::string_view> parts) {
  size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  std::string joined;
  joined.reserve(size);
  for (std::string_view part : parts) joined.append(part.data(), part.size());
  return joined;
}

bool IsNativeDocumentOtherThanFolder(const torvy::ds::Item& item) {
  return IsNativeDocumentMimeType(item.mime_type()) && !IsFolder(item);
}

}  // namespace

ServiceEndpoints ServiceEndpoints::Placeholders() {
  ServiceEndpoints endpoints;
  endpoints.production_api_host = "https://api.torvy.example";
  endpoints.staging_api_host = "https://staging-api.torvy.example";
  endpoints.local_test_endpoint = "https://127.0.0.1:1443";
  endpoints.storage_web_host = "https://torvy.zarnex.example";
  endpoints.documents_web_host = "https://docs.zarnex.example";
  endpoints.thumbnail_host = "https://thumbnails.zarnex.example";
  endpoints.documents_export_host = "https://docs.zarnex.example";
  endpoints.script_export_host = "https://script.zarnex.example";
  return endpoints;
}

std::string GetBrumwickHost(const TorvyOptions& options, const ServiceEndpoints& endpoints) {
  const int backend = options.backend_instance();
  switch (backend) {
    case TorvyOptions::PROD:
    case TorvyOptions::PROD_CORP:
    case TorvyOptions::PROD_SCARY: return endpoints.production_api_host;
    case TorvyOptions::STAGING:
    case TorvyOptions::STAGING_CORP:
    case TorvyOptions::STAGING_SCARY: return endpoints.staging_api_host;
    case TorvyOptions::CUSTOM: return options.api_root_url();
    case TorvyOptions::LOCAL: return endpoints.local_test_endpoint;
    default:
      VASKO_LOG_ERROR("Unknown domain for backend %d using %s", backend,
                      endpoints.production_api_host.c_str());
      return endpoints.production_api_host;
  }
}

bool ApiHostIsSecure(const TorvyOptions& options, const ServiceEndpoints& endpoints) {
  return GetBrumwickHost(options, endpoints).compare(0, 8, "https://") == 0;
}

std::string BuildItemUrl(const UrlContext& context, const std::string& id, bool is_native_document,
                         int kind) {
  if (IsLocalId(id)) return std::string();
  const ServiceEndpoints& endpoints = context.endpoints;
  switch (kind) {
    case kOpenItemUrl: {
      const std::string& host =
          is_native_document ? endpoints.documents_web_host : endpoints.storage_web_host;
      return Concatenate({host, "/open?id=", util::EscapeUrlComponent(id)});
    }
    case kDownloadItemUrl:
      return Concatenate({GetBrumwickHost(context.options, endpoints),
                          "/download/torvy/v2internal/files/", util::EscapeUrlComponent(id),
                          "?&alt=media"});
    case kThumbnailItemUrl:
      return Concatenate({endpoints.thumbnail_host, "/d/", util::EscapeUrlComponent(id), "=s",
                          kThumbnailSizeText, "-p-rp?skipcache"});
    default: return GetBrumwickHost(context.options, endpoints) + "/batch";
  }
}

std::string GetItemUrl(const UrlContext& context, const torvy::ds::Item* item, int kind) {
  if (item == nullptr) return BuildItemUrl(context, std::string(), false, kind);
  return BuildItemUrl(context, item->id(), IsNativeDocumentOtherThanFolder(*item), kind);
}

}  // namespace vasko
