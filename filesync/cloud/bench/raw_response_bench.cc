// ParseRawResponse against libhttp-parser on the same 1 KiB and 64 KiB responses: both
// collect the status code, every header and the body into a std::string.
#include <http_parser.h>

#include <map>
#include <string>

#include "benchmark/benchmark.h"
#include "filesync/cloud/transport/http_transport.h"

namespace vasko {
namespace cloud {
namespace {

// Builds a response of roughly `total` bytes. The 64 bytes set aside cover the Content-Length line
// and the blank line, which need fewer, so the result falls a little short: for 1,024 the first
// headers take 239 bytes, the body gets 721 and the whole is 983. A total too small for the
// headers still gets a 16-byte body.
std::string MakeResponse(size_t total) {
  std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=UTF-8\r\n"
      "Cache-Control: no-cache, no-store, max-age=0, must-revalidate\r\n"
      "Date: Mon, 01 Jan 2024 00:00:00 GMT\r\nServer: stand-in\r\n"
      "X-Content-Type-Options: nosniff\r\nVary: Origin, X-Origin\r\n";
  const size_t body_size = total > head.size() + 64 ? total - head.size() - 64 : 16;
  head += "Content-Length: " + std::to_string(body_size) + "\r\n\r\n";
  std::string body;
  while (body.size() < body_size) body += "{\"id\": \"0123456789abcdef\", \"title\": \"file\"},";
  // Cuts the last repeated object so the body matches Content-Length exactly; the text is
  // therefore not valid JSON.
  body.resize(body_size);
  return head + body;
}

void BM_ParseRawResponse(benchmark::State& state) {
  const std::string raw = MakeResponse(static_cast<size_t>(state.range(0)));
  HttpResponse response;
  for (auto _ : state) {
    // A reader is used up by one parse, so each pass makes its own.
    auto reader = MakeMemoryReader(raw.data(), static_cast<int64_t>(raw.size()));
    util::Status status = ParseRawResponse(reader.get(), &response);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(response.body_writer()->size());
  }
  // Counts the bytes really built, not the nominal argument.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}
BENCHMARK(BM_ParseRawResponse)->Arg(1024)->Arg(64 * 1024);

// What the callbacks gather for one response. `field` carries a header's name from the name
// callback to the value callback that follows it.
struct Collected {
  int code = 0;
  std::multimap<std::string, std::string> headers;
  std::string field;
  std::string body;
};

void BM_HttpParserBaseline(benchmark::State& state) {
  const std::string raw = MakeResponse(static_cast<size_t>(state.range(0)));
  http_parser_settings settings;
  http_parser_settings_init(&settings);
  // The parser takes plain function pointers, so the lambdas capture nothing and reach their
  // target through `p->data`. Returning 0 lets parsing go on.
  settings.on_header_field = [](http_parser* p, const char* at, size_t length) {
    static_cast<Collected*>(p->data)->field.assign(at, length);
    return 0;
  };
  settings.on_header_value = [](http_parser* p, const char* at, size_t length) {
    auto* collected = static_cast<Collected*>(p->data);
    collected->headers.emplace(collected->field, std::string(at, length));
    return 0;
  };
  // Appends, because the parser may deliver a body in several pieces.
  settings.on_body = [](http_parser* p, const char* at, size_t length) {
    static_cast<Collected*>(p->data)->body.append(at, length);
    return 0;
  };
  for (auto _ : state) {
    Collected collected;
    http_parser parser;
    http_parser_init(&parser, HTTP_RESPONSE);
    parser.data = &collected;
    http_parser_execute(&parser, &settings, raw.data(), raw.size());
    collected.code = static_cast<int>(parser.status_code);
    benchmark::DoNotOptimize(collected);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}
BENCHMARK(BM_HttpParserBaseline)->Arg(1024)->Arg(64 * 1024);

}  // namespace
}  // namespace cloud
}  // namespace vasko

BENCHMARK_MAIN();
