// HandleNextPage over a 1,000-item page: one CloudQueryPage fetch answered at once by an
// in-memory transport, with the body parsed, every item converted and the page sorted by
// title with the id tie-break. The raw JsonCpp parse of the same body runs beside it.
#include <memory>
#include <string>

#include "benchmark/benchmark.h"
#include "filesync/cloud/data/jsoncpp_data.h"
#include "filesync/cloud/torvy_api/cloud_query_page.h"

namespace vasko {
namespace cloud {
namespace {

// Builds a list response with `files` items whose numbers come out of order, so the title sort has
// work to do. With 1,000 files the step 7919 shares no factor with the count: i = 0, 1, 2 give 0,
// 919, 838, and each number from 0 to 999 appears once. A count that is a multiple of 7919 would
// give every item number 0.
std::string FileListPage(int files) {
  std::string page = "{\"kind\":\"torvy#fileList\",\"items\":[";
  for (int i = 0; i < files; ++i) {
    if (i > 0) page += ",";
    // The product is an int, so a count above about 271,000 would overflow it.
    const std::string n = std::to_string((i * 7919) % files);
    page += "{\"id\":\"file" + n + "\",\"title\":\"Report " + n +
            ".txt\",\"mimeType\":\"text/plain\",\"labels\":{\"starred\":false,\"trashed\":false},"
            "\"modifiedDate\":\"2017-05-02T10:00:00Z\",\"fileSize\":\"" + n +
            "123\",\"parents\":[{\"id\":\"root\"}],\"etag\":\"e" + n + "\"}";
  }
  return page + "]}";
}

// Built on the first call and kept, so both benchmarks parse the same bytes.
const std::string& Page() {
  static const std::string page = FileListPage(1000);
  return page;
}

// Answers every request with 200 and the page body, inside the call.
class CannedRequest : public HttpRequest {
 public:
  using HttpRequest::HttpRequest;
  void DoExecute(HttpResponse* response) override {
    response->state()->set_http_code(200);
    response->body_writer()->WriteString(Page());
    // Taken from the writer once the body has been written to it.
    response->set_body_reader(response->body_writer()->ToReader());
  }
};

class CannedTransport : public HttpTransport {
 public:
  CannedTransport() : HttpTransport(HttpTransportOptions()) {}
  std::unique_ptr<HttpRequest> NewHttpRequest(const std::string& method) override {
    return std::make_unique<CannedRequest>(method, this);
  }
};

// Runs the callback inside GetToken, so no executor or timer comes between the query and its
// fetch. The base gets null pointers, so an override that fell back to it could no longer count on
// them.
class InlineBucket : public TokenBucket {
 public:
  InlineBucket() : TokenBucket(nullptr, 10, 1, nullptr, Clock::Real()) {}
  void GetToken(std::function<void()> callback) override { callback(); }
  void IncreaseCapacity() override {}
  void DecreaseCapacity() override {}
};

void BM_JsonParseOnly(benchmark::State& state) {
  for (auto _ : state) {
    Json::Value value;
    benchmark::DoNotOptimize(ParseJsonText(Page(), false, &value).ok());
  }
}
BENCHMARK(BM_JsonParseOnly)->Unit(benchmark::kMillisecond);

void BM_HandleNextPage(benchmark::State& state) {
  auto service = std::make_shared<torvy_rest::TorvyService>(std::make_unique<CannedTransport>(),
                                                            "https://h/");
  InlineBucket bucket;
  MetricsDelegate metrics;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  torvy::ds::ItemQueryRequest query;
  query.mutable_sort_spec()->set_sort_order(torvy::ds::SortSpec::TITLE);
  int items = 0;
  for (auto _ : state) {
    // Declared before `page`, which is handed its address, so it is destroyed after that handle.
    CloudItemQueryRequest request(query);
    auto page = CloudQueryPage::Create(1000, 1000, &bucket, &request, {}, service, nullptr, stop,
                                       nullptr, &metrics, options::InitializeOptions());
    page->StartQuery([&items](std::shared_ptr<InternalQueryPage> done) {
      items = done->QueryResponse()->item_size();
    });
  }
  // Checks the last pass only; a callback that never ran leaves 0 and is reported too.
  if (items != 1000) state.SkipWithError("the page did not hold 1,000 items");
}
BENCHMARK(BM_HandleNextPage)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cloud
}  // namespace vasko

BENCHMARK_MAIN();
