// ConvertFileToItem over a 1,000-file page against the raw JsonCpp parse of the same text:
// parse plus conversion should stay within 2x of the parse alone.
#include <string>

#include "benchmark/benchmark.h"
#include "filesync/cloud/data/jsoncpp_data.h"
#include "filesync/cloud/torvy_api/file_conversion.h"

namespace vasko {
namespace cloud {
namespace {

// Entry 12 has id "file12", title "Report 12.txt" and fileSize "12123", the index followed by 123,
// as a string. Of the three dates only createdDate has a fraction of a second, so both forms are
// converted.
std::string FileListPage(int files) {
  std::string page = "{\"kind\":\"torvy#fileList\",\"nextPageToken\":\"t\",\"items\":[";
  for (int i = 0; i < files; ++i) {
    if (i > 0) page += ",";
    const std::string n = std::to_string(i);
    page += "{\"id\":\"file" + n + "\",\"title\":\"Report " + n +
            ".txt\",\"mimeType\":\"text/plain\",\"labels\":{\"starred\":false,\"hidden\":false,"
            "\"trashed\":false,\"restricted\":false,\"viewed\":true},"
            "\"createdDate\":\"2017-05-01T10:00:00.250Z\",\"modifiedDate\":\"2017-05-02T10:00:00Z\","
            "\"lastViewedByMeDate\":\"2017-05-03T10:00:00Z\",\"fileSize\":\"" + n +
            "123\",\"parents\":[{\"id\":\"root\"}],\"owners\":[{\"displayName\":\"Owner\","
            "\"emailAddress\":\"o@example.com\",\"id\":\"u1\"}],\"etag\":\"e" + n +
            "\",\"md5Checksum\":\"0123456789abcdef0123456789abcdef\",\"editable\":true,"
            "\"capabilities\":{\"canEdit\":true,\"canComment\":true,\"canCopy\":true},"
            "\"spaces\":[\"torvy\"],\"alternateLink\":\"https://x.example/f/" + n + "\"}";
  }
  return page + "]}";
}

// Built on the first call and then shared, so both benchmarks parse exactly the same text.
const std::string& Page() {
  static const std::string page = FileListPage(1000);
  return page;
}

// The value is created and destroyed inside the loop, so freeing the parsed tree counts as part of
// the parse.
void BM_JsonParseOnly(benchmark::State& state) {
  for (auto _ : state) {
    Json::Value value;
    benchmark::DoNotOptimize(ParseJsonText(Page(), false, &value).ok());
    // Counts the members of the top-level object, which are three: kind, nextPageToken and items.
    benchmark::DoNotOptimize(value.size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Page().size()));
}
BENCHMARK(BM_JsonParseOnly)->Unit(benchmark::kMillisecond);

// Repeats the parse of BM_JsonParseOnly and then converts, so the difference between the two times
// is the cost of the conversion.
void BM_ParseAndConvertFileToItem(benchmark::State& state) {
  for (auto _ : state) {
    Json::Value value;
    benchmark::DoNotOptimize(ParseJsonText(Page(), false, &value).ok());
    for (const Json::Value& file : value["items"]) {
      // A new item for each file, so no field carries over from the one before; its construction
      // is part of the measured conversion.
      torvy::ds::Item item;
      ConvertFileToItem(file, &item);
      benchmark::DoNotOptimize(item.id().size());
    }
  }
  // Counts the page's bytes just as the parse benchmark does, so the two throughput figures can be
  // compared directly.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Page().size()));
}
BENCHMARK(BM_ParseAndConvertFileToItem)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cloud
}  // namespace vasko

BENCHMARK_MAIN();
