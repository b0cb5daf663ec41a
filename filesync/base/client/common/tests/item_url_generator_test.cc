#include "filesync/base/client/common/item_url_generator.h"

#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace vasko {
namespace {

using torvy::ds::Item;
using torvy::ds::ItemQueryRequest;

ServiceEndpoints TestEndpoints() {
  ServiceEndpoints endpoints = ServiceEndpoints::Placeholders();
  endpoints.documents_export_host = "https://docs.test";
  endpoints.script_export_host = "https://script.test";
  endpoints.storage_web_host = "https://web.test";
  endpoints.thumbnail_host = "https://thumbs.test";
  endpoints.production_api_host = "https://api.test";
  return endpoints;
}

UrlContext TestContext() {
  UrlContext context;
  context.endpoints = TestEndpoints();
  return context;
}

using Links = std::vector<std::pair<std::string, std::string>>;

Links ExportLinks(const Item& item) {
  Links links;
  for (const auto& link : item.export_link()) links.emplace_back(link.mime_type(), link.link());
  return links;
}

Links Generated(const std::string& mime_type, const std::string& id = "A") {
  Item item;
  item.set_id(id);
  item.set_mime_type(mime_type);
  GenerateUrl(TestEndpoints(), &item);
  return ExportLinks(item);
}

TEST(GenerateUrlTest, DrawingGetsFourLinksInTableOrder) {
  const std::string base = "https://docs.test/feeds/download/drawings/Export?id=A&exportFormat=";
  EXPECT_EQ(Generated("application/vnd.zarnex-apps.drawing"),
            (Links{{"image/svg+xml", base + "svg"},
                   {"image/jpeg", base + "jpeg"},
                   {"image/png", base + "png"},
                   {"application/pdf", base + "pdf"}}));
}

TEST(GenerateUrlTest, EveryDocumentType) {
  struct Case {
    const char* mime_type;
    const char* first_link;
    size_t count;
  };
  const Case kCases[] = {
      {"application/vnd.zarnex-apps.document",
       "https://docs.test/feeds/download/documents/export/Export?id=A&exportFormat=docx", 6},
      {"application/vnd.zarnex-apps.quast",
       "https://docs.test/feeds/download/documents/export/Export?id=A&exportFormat=docx", 6},
      {"application/vnd.zarnex-apps.presentation",
       "https://docs.test/feeds/download/presentations/Export?id=A&exportFormat=txt", 3},
      {"application/vnd.zarnex-apps.dwent",
       "https://docs.test/feeds/download/presentations/Export?id=A&exportFormat=txt", 3},
      {"application/vnd.zarnex-apps.olvo",
       "https://docs.test/spreadsheets/export?id=A&exportFormat=xlsx", 4},
      {"application/vnd.zarnex-apps.script",
       "https://script.test/feeds/download/export?id=A&format=json", 1},
      {"application/vnd.zarnex-apps.spreadsheet",
       "https://docs.test/feeds/download/spreadsheets/Export?key=A&exportFormat=xlsx", 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mime_type);
    const Links links = Generated(c.mime_type);
    ASSERT_EQ(links.size(), c.count);
    EXPECT_EQ(links[0].second, c.first_link);
  }
}

TEST(GenerateUrlTest, QuastExportsHtmlAsZip) {
  const Links links = Generated("application/vnd.zarnex-apps.quast");
  EXPECT_EQ(links[3], (std::pair<std::string, std::string>(
                          "text/html",
                          "https://docs.test/feeds/download/documents/export/"
                          "Export?id=A&exportFormat=zip")));
}

TEST(GenerateUrlTest, SpreadsheetsGetSpreadsheetFormats) {
  const Links links = Generated("application/vnd.zarnex-apps.spreadsheet");
  const std::vector<std::string> types = {links[0].first, links[1].first, links[2].first,
                                          links[3].first};
  EXPECT_EQ(types, (std::vector<std::string>{
                       "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                       "text/csv", "application/pdf", "application/zip"}));
}

TEST(GenerateUrlTest, OtherTypesAndExistingLinks) {
  EXPECT_TRUE(Generated("application/pdf").empty());
  EXPECT_TRUE(Generated("application/vnd.zarnex-apps.drawingx").empty());
  EXPECT_TRUE(Generated("application/vnd.zarnex-apps.folder").empty());
  EXPECT_TRUE(Generated("").empty());

  Item item;
  item.set_id("A");
  item.set_mime_type("application/vnd.zarnex-apps.script");
  auto* existing = item.add_export_link();
  existing->set_mime_type("x/y");
  GenerateUrl(TestEndpoints(), &item);
  ASSERT_EQ(item.export_link_size(), 2);
  EXPECT_EQ(item.export_link(0).mime_type(), "x/y");
}

TEST(GenerateUrlTest, IdsAreEscaped) {
  const Links links = Generated("application/vnd.zarnex-apps.script", "a&b=c d");
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].second,
            "https://script.test/feeds/download/export?id=a%26b%3Dc%20d&format=json");
}

TEST(FieldsToFillTest, UrlAndDownloadableFields) {
  ItemQueryRequest all;
  EXPECT_EQ(UrlFieldsToFill(all), (std::vector<int32_t>{18, 19, 42, 54}));
  EXPECT_EQ(DownloadableFieldsToFill(all), (std::vector<int32_t>{41}));

  ItemQueryRequest some;
  some.add_requested_fields(torvy::ds::EXPORT_LINKS);
  some.add_requested_fields(torvy::ds::TITLE);
  some.add_requested_fields(torvy::ds::THUMBNAIL_URL);
  EXPECT_EQ(UrlFieldsToFill(some), (std::vector<int32_t>{19, 54}));
  EXPECT_TRUE(DownloadableFieldsToFill(some).empty());
  some.add_requested_fields(torvy::ds::DOWNLOADABLE);
  EXPECT_EQ(DownloadableFieldsToFill(some), (std::vector<int32_t>{41}));

  ItemQueryRequest title_and_thumbnail;
  title_and_thumbnail.add_requested_fields(torvy::ds::TITLE);
  title_and_thumbnail.add_requested_fields(torvy::ds::THUMBNAIL_URL);
  EXPECT_EQ(UrlFieldsToFill(title_and_thumbnail), (std::vector<int32_t>{19}));
}

TEST(FillUrlFieldsTest, FillsMissingFieldsOnly) {
  const UrlContext context = TestContext();
  Item item;
  item.set_id("f1");
  item.set_mime_type("image/png");
  item.set_has_thumbnail(true);
  FillAllUrlFields(context, &item);
  EXPECT_EQ(item.open_url(), "https://web.test/open?id=f1");
  EXPECT_EQ(item.thumbnail_url(), "https://thumbs.test/d/f1=s128-p-rp?skipcache");
  EXPECT_EQ(item.download_url(), "https://api.test/download/torvy/v2internal/files/f1?&alt=media");
  EXPECT_EQ(item.export_link_size(), 0);

  Item given;
  given.set_id("f2");
  given.set_open_url("keep-open");
  given.set_download_url("keep-download");
  given.set_has_thumbnail(true);
  given.set_thumbnail_url("keep-thumb");
  FillAllUrlFields(context, &given);
  EXPECT_EQ(given.open_url(), "keep-open");
  EXPECT_EQ(given.download_url(), "keep-download");
  EXPECT_EQ(given.thumbnail_url(), "keep-thumb");
}

TEST(FillUrlFieldsTest, ThumbnailOnlyWithHasThumbnail) {
  const UrlContext context = TestContext();
  Item absent, no;
  absent.set_id("a");
  no.set_id("b");
  no.set_has_thumbnail(false);
  FillUrlFields(context, {torvy::ds::THUMBNAIL_URL}, &absent);
  FillUrlFields(context, {torvy::ds::THUMBNAIL_URL}, &no);
  EXPECT_FALSE(absent.has_thumbnail_url());
  EXPECT_FALSE(no.has_thumbnail_url());
}

TEST(FillUrlFieldsTest, NativeTypesGetNoDownloadUrlAndLocalItemsNoUrls) {
  const UrlContext context = TestContext();
  Item folder;
  folder.set_id("d");
  folder.set_mime_type("application/vnd.zarnex-apps.folder");
  FillUrlFields(context, {torvy::ds::DOWNLOAD_URL}, &folder);
  EXPECT_FALSE(folder.has_download_url());

  Item document;
  document.set_id("doc");
  document.set_mime_type("application/vnd.zarnex-apps.document");
  FillUrlFields(context, {torvy::ds::DOWNLOAD_URL, torvy::ds::EXPORT_LINKS, torvy::ds::TITLE},
                &document);
  EXPECT_FALSE(document.has_download_url());
  EXPECT_EQ(document.export_link_size(), 6);
  EXPECT_FALSE(document.has_open_url());  // not asked for

  Item local;
  local.set_id("local-5");
  local.set_has_thumbnail(true);
  FillAllUrlFields(context, &local);
  EXPECT_FALSE(local.has_open_url());
  EXPECT_FALSE(local.has_thumbnail_url());
  EXPECT_FALSE(local.has_download_url());
}

TEST(FillDownloadableTest, ComputedOnlyWhenAbsent) {
  Item item;
  item.set_id("a");
  item.set_mime_type("image/png");
  FillDownloadable({torvy::ds::TITLE}, &item);
  EXPECT_FALSE(item.has_downloadable());
  FillDownloadable({torvy::ds::DOWNLOADABLE}, &item);
  EXPECT_TRUE(item.downloadable());

  Item present;
  present.set_id("b");
  present.set_mime_type("application/vnd.zarnex-apps.document");
  present.set_downloadable(true);  // the test would now say false
  FillDownloadableAlways(&present);
  EXPECT_TRUE(present.downloadable());
  present.clear_downloadable();
  FillDownloadableAlways(&present);
  EXPECT_TRUE(present.has_downloadable());
  EXPECT_FALSE(present.downloadable());
}

}  // namespace
}  // namespace vasko
