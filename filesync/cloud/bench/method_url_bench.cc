// The URL of a FilesListMethod with ten parameters against hand-written concatenation of
// the same URL with EscapeUrlComponent: the generated path should stay within 1.5x.
#include <string>

#include "benchmark/benchmark.h"
#include "filesync/base/util/url_escape.h"
#include "filesync/cloud/auth/basic_oauth2_authorization.h"
#include "filesync/cloud/service/torvy_service.h"
#include "filesync/cloud/testing/loopback_transport.h"

namespace vasko {
namespace cloud {
namespace {

void BM_FilesListMethodUrl(benchmark::State& state) {
  TransportLayerConfig config;
  torvy_rest::TorvyService service(
      std::make_unique<testing::LoopbackTransport>(config.default_transport_options(), ""),
      "https://api.torvy.example");
  OAuth2Credential credential;
  size_t length = 0;
  // The method object is built once, as a caller builds it once per request; what is
  // measured is setting the ten values and building the URL.
  auto list = service.files().NewListMethod(&credential);
  for (auto _ : state) {
    list->set_allProperties(true);
    list->set_corpora("default");
    list->set_includeTeamTorvyItems(true);
    list->set_maxResults(50);
    list->set_orderBy("title");
    list->set_pageToken("page token");
    list->set_q("trashed = false and 'root' in parents");
    list->set_spaces("torvy");
    list->set_syncType(1);
    list->set_teamTorvyId("t");
    std::string url;
    benchmark::DoNotOptimize(list->BuildUrl(list->uri_template(), &url).ok());
    length = url.size();
  }
  state.counters["url_bytes"] = static_cast<double>(length);
}
BENCHMARK(BM_FilesListMethodUrl);

void BM_HandWrittenUrl(benchmark::State& state) {
  size_t length = 0;
  for (auto _ : state) {
    // The same work a caller would do by hand: the method's template, then the values.
    std::string url = std::string("https://api.torvy.example/") + "torvy/v2internal/" + "files";
    url += "?allProperties=true";
    url += "&corpora=" + util::EscapeUrlComponent("default");
    url += "&includeTeamTorvyItems=true";
    url += "&maxResults=" + std::to_string(50);
    url += "&orderBy=" + util::EscapeUrlComponent("title");
    url += "&pageToken=" + util::EscapeUrlComponent("page token");
    url += "&q=" + util::EscapeUrlComponent("trashed = false and 'root' in parents");
    url += "&spaces=" + util::EscapeUrlComponent("torvy");
    url += "&syncType=" + std::to_string(1);
    url += "&teamTorvyId=" + util::EscapeUrlComponent("t");
    benchmark::DoNotOptimize(url.data());
    length = url.size();
  }
  state.counters["url_bytes"] = static_cast<double>(length);
}
BENCHMARK(BM_HandWrittenUrl);

}  // namespace
}  // namespace cloud
}  // namespace vasko

BENCHMARK_MAIN();
