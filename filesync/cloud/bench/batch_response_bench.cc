// Splitting and parsing a 100-part batch answer: ResolveResponses (split, then each part's
// status line, headers and body parsed into its HttpResponse) against GMime splitting the
// same multipart/mixed body and copying out each part's content.
#include <gmime/gmime.h>

#include <memory>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "filesync/cloud/torvy_api/batch_response.h"

namespace vasko {
namespace cloud {
namespace {

// Used in three places that have to agree: the generated body, the ResolveResponses call and
// GMime's Content-Type header. It is stored without the leading "--", which MakeBatchAnswer adds
// to each delimiter.
constexpr char kBoundary[] = "batch_0123456789abcdef";
constexpr int kParts = 100;

// Each part wraps a whole HTTP response in a MIME part, so there are two header blocks, each ended
// by a blank line. The Content-ID numbers run from 0 to 99, in the order of the response objects
// that BM_ResolveResponses passes in.
std::string MakeBatchAnswer() {
  std::string body;
  for (int i = 0; i < kParts; ++i) {
    const std::string json = "{\"kind\": \"torvy#file\", \"id\": \"file-" + std::to_string(i) +
                             "\", \"title\": \"report " + std::to_string(i) +
                             ".txt\", \"mimeType\": \"text/plain\", \"fileSize\": \"1234\"}";
    // Content-Length counts the JSON alone. The CRLF after it belongs to the next delimiter, as
    // multipart syntax has it.
    body += std::string("--") + kBoundary +
            "\r\nContent-ID: <response-" + std::to_string(i) +
            ">\r\nContent-Type: application/http\r\n\r\nHTTP/1.1 200 OK\r\nContent-Type: application/json; charset=UTF-8\r\n"
            "Vary: Origin\r\nContent-Length: " + std::to_string(json.size()) + "\r\n\r\n" +
            json + "\r\n";
  }
  return body + "--" + kBoundary + "--\r\n";
}

// The body is built once outside the timed loop, but the 100 HttpResponse objects are allocated
// inside it, so their cost is part of the result.
void BM_ResolveResponses(benchmark::State& state) {
  const std::string body = MakeBatchAnswer();
  for (auto _ : state) {
    std::vector<std::unique_ptr<HttpResponse>> owned;
    std::vector<HttpResponse*> responses;
    for (int i = 0; i < kParts; ++i) {
      owned.push_back(std::make_unique<HttpResponse>());
      // The raw pointers stay valid while `owned` grows, because a reallocation moves the
      // unique_ptrs and not the objects they point to.
      responses.push_back(owned.back().get());
    }
    if (!ResolveResponses(kBoundary, body, responses).ok()) state.SkipWithError("parse");
    std::string last;
    responses.back()->BodyToString(&last);
    benchmark::DoNotOptimize(last);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_ResolveResponses);

void BM_GMimeSplit(benchmark::State& state) {
  // GMime is set up once per process: it cannot be shut down and set up again.
  static const bool initialized = (g_mime_init(), true);
  (void)initialized;
  // GMime learns the boundary from a top-level header, where ResolveResponses takes it as an
  // argument, so the header and a blank line go before the same body.
  const std::string message = std::string("Content-Type: multipart/mixed; boundary=\"") +
                              kBoundary + "\"\r\n\r\n" + MakeBatchAnswer();
  for (auto _ : state) {
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(message.data(), message.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeObject* root = g_mime_parser_construct_part(parser, nullptr);
    // Stays 0 when the parse gives no root or a root that is not multipart, so the check after the
    // block reports those cases too.
    int parts = 0;
    if (root != nullptr && GMIME_IS_MULTIPART(root)) {
      GMimeMultipart* multipart = GMIME_MULTIPART(root);
      parts = g_mime_multipart_get_count(multipart);
      for (int i = 0; i < parts; ++i) {
        // The part and its content are borrowed from the multipart and get no unref here;
        // releasing `root` frees them.
        GMimeObject* part = g_mime_multipart_get_part(multipart, i);
        if (!GMIME_IS_PART(part)) continue;
        GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
        GMimeStream* out = g_mime_stream_mem_new();
        // What is copied is the complete embedded response, status line and inner headers
        // included, since GMime does not parse inside application/http.
        g_mime_data_wrapper_write_to_stream(content, out);
        benchmark::DoNotOptimize(g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out))->len);
        g_object_unref(out);
      }
    }
    if (parts != kParts) state.SkipWithError("gmime split");
    if (root != nullptr) g_object_unref(root);
    g_object_unref(parser);
    g_object_unref(stream);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(message.size()));
}
BENCHMARK(BM_GMimeSplit);

}  // namespace
}  // namespace cloud
}  // namespace vasko

BENCHMARK_MAIN();
