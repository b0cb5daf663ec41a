/*
 * Builds URLs by joining a configured host, a fixed path and an escaped id straight into the
 * caller's string. The kind picks the host and path, and for the open link the document type
 * chooses between two hosts. One back-end switch supplies the API host to the download and batch
 * URLs and to the https check, so the check judges the same host those URLs use. The
 * string-returning and item-taking forms all end in one AppendItemUrl, which refuses local ids
 * before it looks at the kind.
 */
#include "filesync/base/client/common/url_util.h"

#include <string_view>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/common/item_constants.h"
#include "filesync/base/client/common/item_util.h"
#include "filesync/base/util/url_escape.h"

namespace vasko {
namespace {

using torvy_api::TorvyOptions;

// What follows the id in a thumbnail URL: the size the core asks the image server for
// (128 pixels) and its rendering flags.
constexpr char kThumbnailSuffix[] = "=s128-p-rp?skipcache";

// Appends `prefix`, the escaped `id` and `suffix` to `*out`, growing it once: a listing
// fills several URLs for every item, and temporaries cost more than the rest of the work.
void AppendUrl(std::string_view host, std::string_view path, const std::string& id,
               std::string_view suffix, std::string* out) {
  // The size counts the id unescaped, so it is a lower estimate; an id that grows when escaped can
  // still make the string grow again.
  out->reserve(out->size() + host.size() + path.size() + id.size() + suffix.size());
  out->append(host.data(), host.size());
  out->append(path.data(), path.size());
  util::AppendEscapedUrlComponent(id, out);
  out->append(suffix.data(), suffix.size());
}

// The API host of a known back end, without a copy; null for an unknown one.
const std::string* KnownBrumwickHost(const TorvyOptions& options,
                                     const ServiceEndpoints& endpoints) {
  // The pointer refers into `options` or `endpoints`, so it is valid only while they live and stay
  // unchanged. A custom root is returned as configured, even when empty.
  switch (options.backend_instance()) {
    case TorvyOptions::PROD:
    case TorvyOptions::PROD_CORP:
    case TorvyOptions::PROD_SCARY: return &endpoints.production_api_host;
    case TorvyOptions::STAGING:
    case TorvyOptions::STAGING_CORP:
    case TorvyOptions::STAGING_SCARY: return &endpoints.staging_api_host;
    case TorvyOptions::CUSTOM: return &options.api_root_url();
    case TorvyOptions::LOCAL: return &endpoints.local_test_endpoint;
    default: return nullptr;
  }
}

// The folder test keeps folders on the storage host when an open link is built.
bool IsNativeDocumentOtherThanFolder(const torvy::ds::Item& item) {
  return IsNativeDocumentMimeType(item.mime_type()) && !IsFolder(item);
}

}  // namespace

// The values end without a slash because the paths joined to them begin with one.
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
  if (const std::string* host = KnownBrumwickHost(options, endpoints)) return *host;
  VASKO_LOG_ERROR("Unknown domain for backend %d using %s", options.backend_instance(),
                  endpoints.production_api_host.c_str());
  return endpoints.production_api_host;
}

bool ApiHostIsSecure(const TorvyOptions& options, const ServiceEndpoints& endpoints) {
  return GetBrumwickHost(options, endpoints).compare(0, 8, "https://") == 0;
}

bool AppendItemUrl(const UrlContext& context, const std::string& id, bool is_native_document,
                   int kind, std::string* out) {
  // Comes before the switch, so a local id yields no URL of any kind, the batch endpoint included.
  if (IsLocalId(id)) return false;
  const ServiceEndpoints& endpoints = context.endpoints;
  switch (kind) {
    case kOpenItemUrl:
      // For the id "abc" the host is followed by "/open?id=abc".
      AppendUrl(is_native_document ? endpoints.documents_web_host : endpoints.storage_web_host,
                "/open?id=", id, "", out);
      return true;
    case kDownloadItemUrl: {
      constexpr char kPath[] = "/download/torvy/v2internal/files/";
      constexpr char kSuffix[] = "?&alt=media";
      // An unknown back end takes GetBrumwickHost's copy, which logs it.
      if (const std::string* host = KnownBrumwickHost(context.options, endpoints)) {
        AppendUrl(*host, kPath, id, kSuffix, out);
      } else {
        // The returned string is a temporary, but it lives until the call ends, which is as long
        // as AppendUrl's view of it is needed.
        AppendUrl(GetBrumwickHost(context.options, endpoints), kPath, id, kSuffix, out);
      }
      return true;
    }
    case kThumbnailItemUrl:
      AppendUrl(endpoints.thumbnail_host, "/d/", id, kThumbnailSuffix, out);
      return true;
    default:
      // The id and the document type play no part in this URL.
      out->append(GetBrumwickHost(context.options, endpoints)).append("/batch");
      return true;
  }
}

std::string BuildItemUrl(const UrlContext& context, const std::string& id, bool is_native_document,
                         int kind) {
  std::string url;
  // The result can be ignored: on false nothing was appended, and the empty string is the answer.
  AppendItemUrl(context, id, is_native_document, kind, &url);
  return url;
}

bool AppendItemUrl(const UrlContext& context, const torvy::ds::Item& item, int kind,
                   std::string* out) {
  return AppendItemUrl(context, item.id(), IsNativeDocumentOtherThanFolder(item), kind, out);
}

std::string GetItemUrl(const UrlContext& context, const torvy::ds::Item* item, int kind) {
  // The batch URL holds no id, so it needs no item; `kind` is still passed on, not forced to the
  // batch kind.
  if (item == nullptr) return BuildItemUrl(context, std::string(), false, kind);
  return BuildItemUrl(context, item->id(), IsNativeDocumentOtherThanFolder(*item), kind);
}

}  // namespace vasko
