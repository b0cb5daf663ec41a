#include "filesync/base/client/common/item_url_generator.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/common/item_util.h"
#include "filesync/base/util/uri_template.h"
#include "filesync/base/util/url_escape.h"

namespace vasko {
namespace {

using torvy::ds::Item;

// The MIME types of the service's own item kinds (documents, folders) begin with this.
constexpr char kNativeAppsMimeTypeStem[] = "application/vnd.zarnex-apps";

enum class ExportHost { kDocuments, kScript };

struct ExportFormat {
  const char* mime_type;
  const char* format;  // the EXPORT_FORMAT word
};

struct ExportRow {
  const char* document_mime_type;
  ExportHost host;
  const char* path_template;  // path and query, after the host
  const ExportFormat* formats;
  size_t format_count;
};

constexpr char kDocumentTemplate[] =
    "/feeds/download/documents/export/Export?id={ITEM_ID}&exportFormat={EXPORT_FORMAT}";
constexpr char kPresentationTemplate[] =
    "/feeds/download/presentations/Export?id={ITEM_ID}&exportFormat={EXPORT_FORMAT}";

constexpr ExportFormat kDocumentFormats[] = {
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
    {"application/vnd.oasis.opendocument.text", "odt"},
    {"application/rtf", "rtf"},
    {"text/html", "html"},
    {"text/plain", "txt"},
    {"application/pdf", "pdf"},
};
// As the document formats, except that HTML comes zipped.
constexpr ExportFormat kQuastFormats[] = {
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
    {"application/vnd.oasis.opendocument.text", "odt"},
    {"application/rtf", "rtf"},
    {"text/html", "zip"},
    {"text/plain", "txt"},
    {"application/pdf", "pdf"},
};
constexpr ExportFormat kDrawingFormats[] = {
    {"image/svg+xml", "svg"},
    {"image/jpeg", "jpeg"},
    {"image/png", "png"},
    {"application/pdf", "pdf"},
};
constexpr ExportFormat kPresentationFormats[] = {
    {"text/plain", "txt"},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"},
    {"application/pdf", "pdf"},
};
constexpr ExportFormat kSpreadsheetFormats[] = {
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
    {"text/csv", "csv"},
    {"application/pdf", "pdf"},
    {"application/zip", "zip"},
};
constexpr ExportFormat kScriptFormats[] = {
    {"application/vnd.zarnex-apps.script+json", "json"},
};

#define VASKO_FORMATS(array) array, sizeof(array) / sizeof(array[0])

// Sorted bytewise by document MIME type for the binary search in FindExportRow.
const ExportRow kExportTable[] = {
    {"application/vnd.zarnex-apps.document", ExportHost::kDocuments, kDocumentTemplate,
     VASKO_FORMATS(kDocumentFormats)},
    {"application/vnd.zarnex-apps.drawing", ExportHost::kDocuments,
     "/feeds/download/drawings/Export?id={ITEM_ID}&exportFormat={EXPORT_FORMAT}",
     VASKO_FORMATS(kDrawingFormats)},
    {"application/vnd.zarnex-apps.dwent", ExportHost::kDocuments, kPresentationTemplate,
     VASKO_FORMATS(kPresentationFormats)},
    {"application/vnd.zarnex-apps.olvo", ExportHost::kDocuments,
     "/spreadsheets/export?id={ITEM_ID}&exportFormat={EXPORT_FORMAT}",
     VASKO_FORMATS(kSpreadsheetFormats)},
    {"application/vnd.zarnex-apps.presentation", ExportHost::kDocuments, kPresentationTemplate,
     VASKO_FORMATS(kPresentationFormats)},
    {"application/vnd.zarnex-apps.quast", ExportHost::kDocuments, kDocumentTemplate,
     VASKO_FORMATS(kQuastFormats)},
    {"application/vnd.zarnex-apps.script", ExportHost::kScript,
     "/feeds/download/export?id={ITEM_ID}&format={EXPORT_FORMAT}", VASKO_FORMATS(kScriptFormats)},
    // Spreadsheets export as the spreadsheet formats.
    {"application/vnd.zarnex-apps.spreadsheet", ExportHost::kDocuments,
     "/feeds/download/spreadsheets/Export?key={ITEM_ID}&exportFormat={EXPORT_FORMAT}",
     VASKO_FORMATS(kSpreadsheetFormats)},
};

#undef VASKO_FORMATS

const ExportRow* FindExportRow(const std::string& mime_type) {
  const ExportRow* end = kExportTable + sizeof(kExportTable) / sizeof(kExportTable[0]);
  const ExportRow* row = std::lower_bound(
      kExportTable, end, mime_type, [](const ExportRow& candidate, const std::string& key) {
        return strcmp(candidate.document_mime_type, key.c_str()) < 0;
      });
  if (row == end || mime_type != row->document_mime_type) return nullptr;
  return row;
}

bool ContainsField(const std::vector<int32_t>& fields, int32_t field) {
  return std::find(fields.begin(), fields.end(), field) != fields.end();
}

void FillDownloadableIfAbsent(Item* item) {
  if (!item->has_downloadable()) item->set_downloadable(IsContentDownloadable(*item));
}

}  // namespace

void GenerateUrl(const ServiceEndpoints& endpoints, Item* item) {
  const ExportRow* row = FindExportRow(item->mime_type());
  if (row == nullptr) return;
  const std::string url_template =
      (row->host == ExportHost::kScript ? endpoints.script_export_host
                                        : endpoints.documents_export_host) +
      row->path_template;
  for (size_t i = 0; i < row->format_count; ++i) {
    const ExportFormat& format = row->formats[i];
    const std::string& id = item->id();
    const char* format_word = format.format;
    auto resolve = [&id, format_word](const std::string& name,
                                      const util::UriTemplateConfig& config,
                                      std::string* out) -> util::Status {
      if (name == "ITEM_ID") {
        // An id from outside is always escaped, even in a reserved-allowing expression.
        out->append(util::EscapeUrlComponent(id));
        return util::Status();
      }
      if (name == "EXPORT_FORMAT") {
        util::UriTemplate::AppendValue(format_word, config, out);
        return util::Status();
      }
      return util::Status(util::error::INVALID_ARGUMENT,
                          "Unsupported url template variable " + name);
    };
    std::string url;
    const util::Status status = util::UriTemplate::Expand(url_template, resolve, &url);
    if (!status.ok()) {
      VASKO_LOG_ERROR("Cannot expand url [%s]. Error: [%s]", url_template.c_str(),
                      status.error_message().c_str());
      continue;
    }
    if (url.empty()) continue;
    torvy::ds::ExportLink* link = item->add_export_link();
    link->set_mime_type(format.mime_type);
    link->set_link(std::move(url));
  }
}

std::vector<int32_t> UrlFieldsToFill(const torvy::ds::ItemQueryRequest& query) {
  const std::vector<int32_t> all = {torvy::ds::OPEN_URL, torvy::ds::THUMBNAIL_URL,
                                    torvy::ds::DOWNLOAD_URL, torvy::ds::EXPORT_LINKS};
  if (query.requested_fields_size() == 0) return all;
  std::vector<int32_t> requested;
  for (const int32_t field : all) {
    if (std::find(query.requested_fields().begin(), query.requested_fields().end(), field) !=
        query.requested_fields().end()) {
      requested.push_back(field);
    }
  }
  return requested;
}

void FillUrlFields(const UrlContext& context, const std::vector<int32_t>& fields, Item* item) {
  // A local id has no URLs; the others are written straight into the item's fields.
  const bool has_urls = !IsLocalId(item->id());
  for (const int32_t field : fields) {
    switch (field) {
      case torvy::ds::OPEN_URL:
        if (has_urls && item->open_url().empty()) {
          AppendItemUrl(context, *item, kOpenItemUrl, item->mutable_open_url());
        }
        break;
      case torvy::ds::THUMBNAIL_URL:
        if (has_urls && item->has_thumbnail() && item->thumbnail_url().empty()) {
          AppendItemUrl(context, *item, kThumbnailItemUrl, item->mutable_thumbnail_url());
        }
        break;
      case torvy::ds::DOWNLOAD_URL:
        // Native documents have no file content to download.
        if (item->mime_type().compare(0, sizeof(kNativeAppsMimeTypeStem) - 1,
                                      kNativeAppsMimeTypeStem) == 0) {
          break;
        }
        if (has_urls && item->download_url().empty()) {
          AppendItemUrl(context, *item, kDownloadItemUrl, item->mutable_download_url());
        }
        break;
      case torvy::ds::EXPORT_LINKS:
        if (item->export_link_size() == 0) GenerateUrl(context.endpoints, item);
        break;
      default: break;
    }
  }
}

void FillAllUrlFields(const UrlContext& context, Item* item) {
  FillUrlFields(context,
                {torvy::ds::OPEN_URL, torvy::ds::THUMBNAIL_URL, torvy::ds::DOWNLOAD_URL,
                 torvy::ds::EXPORT_LINKS},
                item);
}

std::vector<int32_t> DownloadableFieldsToFill(const torvy::ds::ItemQueryRequest& query) {
  if (query.requested_fields_size() == 0 ||
      std::find(query.requested_fields().begin(), query.requested_fields().end(),
                torvy::ds::DOWNLOADABLE) != query.requested_fields().end()) {
    return {torvy::ds::DOWNLOADABLE};
  }
  return {};
}

void FillDownloadable(const std::vector<int32_t>& fields, Item* item) {
  if (ContainsField(fields, torvy::ds::DOWNLOADABLE)) FillDownloadableIfAbsent(item);
}

void FillDownloadableAlways(Item* item) { FillDownloadableIfAbsent(item); }

}  // namespace vasko
