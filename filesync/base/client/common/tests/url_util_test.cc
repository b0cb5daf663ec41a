/*
 * Tests the functions that choose an API host for a backend and build item URLs from it.
 * TestContext gives each endpoint its own host name, so the start of a result shows which endpoint
 * was picked. GetItemUrl works from an item, whose MIME type decides the web host for open links,
 * while BuildItemUrl takes the id and that choice directly. Escaping, local ids and fallbacks for
 * unknown values are covered too.
 */
#include "filesync/base/client/common/url_util.h"

#include <string>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using torvy::ds::Item;
using torvy_api::TorvyOptions;

UrlContext TestContext(TorvyOptions::BackendInstanceType backend = TorvyOptions::PROD) {
  UrlContext context;
  context.endpoints.production_api_host = "https://prod.test";
  context.endpoints.staging_api_host = "https://staging.test";
  context.endpoints.local_test_endpoint = "https://127.0.0.1:1443";
  context.endpoints.storage_web_host = "https://web.test";
  context.endpoints.documents_web_host = "https://docs.test";
  context.endpoints.thumbnail_host = "https://thumbs.test";
  context.options.set_backend_instance(backend);
  return context;
}

TEST(UrlUtilTest, ApiHostByBackend) {
  struct Case {
    TorvyOptions::BackendInstanceType backend;
    const char* host;
  };
  // Variants of a backend share one host, so only the production, staging and local groups differ.
  const Case kCases[] = {
      {TorvyOptions::PROD, "https://prod.test"},
      {TorvyOptions::PROD_CORP, "https://prod.test"},
      {TorvyOptions::PROD_SCARY, "https://prod.test"},
      {TorvyOptions::STAGING, "https://staging.test"},
      {TorvyOptions::STAGING_CORP, "https://staging.test"},
      {TorvyOptions::STAGING_SCARY, "https://staging.test"},
      {TorvyOptions::LOCAL, "https://127.0.0.1:1443"},
  };
  for (const Case& c : kCases) {
    const UrlContext context = TestContext(c.backend);
    EXPECT_EQ(GetBrumwickHost(context.options, context.endpoints), c.host) << c.backend;
  }
  UrlContext custom = TestContext(TorvyOptions::CUSTOM);
  // The custom host comes from the options, and no endpoint in the context is consulted.
  custom.options.set_api_root_url("https://custom.test");
  EXPECT_EQ(GetBrumwickHost(custom.options, custom.endpoints), "https://custom.test");
}

TEST(UrlUtilTest, UnknownBackendLogsAndUsesProduction) {
  std::shared_ptr<CapturingLogSink> sink = CapturingLogSink::Install();
  UrlContext context = TestContext();
  // The cast makes a value that matches no host rule, which forces the fallback to production and
  // its log line.
  context.options.set_backend_instance(static_cast<TorvyOptions::BackendInstanceType>(9));
  EXPECT_EQ(GetBrumwickHost(context.options, context.endpoints), "https://prod.test");
  EXPECT_EQ(sink->Messages(),
            std::vector<std::string>({"Unknown domain for backend 9 using https://prod.test"}));
  // The full line also carries the name of the logging function, which Messages() leaves out.
  EXPECT_NE(sink->lines()[0].text.find(":GetBrumwickHost "), std::string::npos);
}

// The check depends on the URL scheme: plain http fails, and so does an empty root URL, since it
// has no scheme at all.
TEST(UrlUtilTest, BearerTokensOnlyToHttpsApiHosts) {
  UrlContext custom = TestContext(TorvyOptions::CUSTOM);
  custom.options.set_api_root_url("http://plain.test");
  EXPECT_FALSE(ApiHostIsSecure(custom.options, custom.endpoints));
  custom.options.set_api_root_url("");
  EXPECT_FALSE(ApiHostIsSecure(custom.options, custom.endpoints));
  custom.options.set_api_root_url("https://custom.test");
  EXPECT_TRUE(ApiHostIsSecure(custom.options, custom.endpoints));
  const UrlContext prod = TestContext();
  EXPECT_TRUE(ApiHostIsSecure(prod.options, prod.endpoints));
}

TEST(UrlUtilTest, UrlKinds) {
  const UrlContext context = TestContext();
  EXPECT_EQ(BuildItemUrl(context, "abc", false, kOpenItemUrl), "https://web.test/open?id=abc");
  EXPECT_EQ(BuildItemUrl(context, "abc", true, kOpenItemUrl), "https://docs.test/open?id=abc");
  EXPECT_EQ(BuildItemUrl(context, "abc", false, kDownloadItemUrl),
            "https://prod.test/download/torvy/v2internal/files/abc?&alt=media");
  EXPECT_EQ(BuildItemUrl(context, "abc", false, kThumbnailItemUrl),
            "https://thumbs.test/d/abc=s128-p-rp?skipcache");
  EXPECT_EQ(BuildItemUrl(context, "abc", false, kBatchUrl), "https://prod.test/batch");
  // An unrecognised kind falls back to the batch URL. The batch URL needs no item, which is why
  // the next line may pass null.
  EXPECT_EQ(BuildItemUrl(context, "abc", false, 42), "https://prod.test/batch");
  EXPECT_EQ(GetItemUrl(context, nullptr, kBatchUrl), "https://prod.test/batch");
}

TEST(UrlUtilTest, LocalIdsGiveNoUrl) {
  const UrlContext context = TestContext();
  // An id that starts with "local-" yields an empty string for each of these kinds, so callers
  // must be ready for an empty URL.
  for (int kind = 0; kind <= 4; ++kind) {
    EXPECT_EQ(BuildItemUrl(context, "local-12", false, kind), "") << kind;
  }
}

TEST(UrlUtilTest, IdsAreEscapedInEveryKind) {
  const UrlContext context = TestContext();
  // These characters would change the URL if left raw: a slash adds a path segment, a question
  // mark starts the query, an ampersand starts another parameter and a hash starts the fragment. A
  // space must become %20, not a plus sign.
  const std::string id = "a b/c?d&e#f";
  const std::string escaped = "a%20b%2Fc%3Fd%26e%23f";
  for (int kind : {kOpenItemUrl, kDownloadItemUrl, kThumbnailItemUrl}) {
    const std::string url = BuildItemUrl(context, id, false, kind);
    EXPECT_NE(url.find(escaped), std::string::npos) << url;
    EXPECT_EQ(url.find(id), std::string::npos) << url;
  }
}

TEST(UrlUtilTest, OpenHostByItemType) {
  const UrlContext context = TestContext();
  Item item;
  item.set_id("x");
  // Folder and spreadsheet types share a prefix but open on different hosts, so matching the
  // prefix alone would send folders to the wrong one.
  item.set_mime_type("application/vnd.zarnex-apps.folder");
  EXPECT_EQ(GetItemUrl(context, &item, kOpenItemUrl), "https://web.test/open?id=x");
  item.set_mime_type("application/vnd.zarnex-apps.spreadsheet");
  EXPECT_EQ(GetItemUrl(context, &item, kOpenItemUrl), "https://docs.test/open?id=x");
  item.set_mime_type("application/pdf");
  EXPECT_EQ(GetItemUrl(context, &item, kOpenItemUrl), "https://web.test/open?id=x");
}

TEST(UrlUtilTest, CustomBackendWithoutRootUrlHasNoHost) {
  UrlContext context = TestContext(TorvyOptions::CUSTOM);
  // With an empty root URL the result is only a path. There is no fallback to the production host
  // as there is for an unknown backend.
  context.options.set_api_root_url("");
  EXPECT_EQ(BuildItemUrl(context, "id1", false, kDownloadItemUrl),
            "/download/torvy/v2internal/files/id1?&alt=media");
}

TEST(UrlUtilTest, PlaceholderEndpointsAreHttpsWithoutTrailingSlash) {
  const ServiceEndpoints endpoints = ServiceEndpoints::Placeholders();
  for (const std::string* host :
       {&endpoints.production_api_host, &endpoints.staging_api_host, &endpoints.local_test_endpoint,
        &endpoints.storage_web_host, &endpoints.documents_web_host, &endpoints.thumbnail_host,
        &endpoints.documents_export_host, &endpoints.script_export_host}) {
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(host->rfind("https://", 0), 0u) << *host;
    // The URL builders append paths that begin with a slash, so a host ending in one would produce
    // a double slash.
    EXPECT_NE(host->back(), '/') << *host;
  }
}

}  // namespace
}  // namespace vasko
