// Computed item fields: the links that open, download or show a thumbnail of an item,
// the export links of native documents, and the "downloadable" flag, filled in from what
// the item already holds.
//
// The client API's query page fills them for the fields the caller asked for (as its
// query options say); the sync engine calls the unconditional forms after it commits or
// merges items. Pure functions on caller-owned items; callable from any thread.
#ifndef FILESYNC_BASE_CLIENT_COMMON_ITEM_URL_GENERATOR_H_
#define FILESYNC_BASE_CLIENT_COMMON_ITEM_URL_GENERATOR_H_

#include <cstdint>
#include <vector>

#include "filesync/base/client/common/url_util.h"
#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

// Appends the export links of the item's native document type (none for other types).
// Existing export links stay; callers call it for items without export links.
void GenerateUrl(const ServiceEndpoints& endpoints, torvy::ds::Item* item);

// The URL ItemField values to fill: OPEN_URL, THUMBNAIL_URL, DOWNLOAD_URL and
// EXPORT_LINKS when the query requests no particular fields, else those it requests,
// ascending.
std::vector<int32_t> UrlFieldsToFill(const torvy::ds::ItemQueryRequest& query);

// Fills the missing URL fields named by `fields` (values other than the four are ignored).
void FillUrlFields(const UrlContext& context, const std::vector<int32_t>& fields,
                   torvy::ds::Item* item);
void FillAllUrlFields(const UrlContext& context, torvy::ds::Item* item);

// [DOWNLOADABLE] when the query requests no particular fields or requests it, else [].
std::vector<int32_t> DownloadableFieldsToFill(const torvy::ds::ItemQueryRequest& query);

// For DOWNLOADABLE in `fields`: sets `downloadable` from IsContentDownloadable when it is
// absent. A present value is never recomputed.
void FillDownloadable(const std::vector<int32_t>& fields, torvy::ds::Item* item);
void FillDownloadableAlways(torvy::ds::Item* item);

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_COMMON_ITEM_URL_GENERATOR_H_
