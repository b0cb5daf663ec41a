// RFC 3339 parsing and formatting of util::DateTime against absl::ParseTime and
// absl::FormatTime with the same format, in one binary.
#include <string>

#include "absl/time/time.h"
#include "benchmark/benchmark.h"
#include "filesync/base/util/date_time.h"

namespace {

const char kText[] = "2017-05-04T12:34:56.789Z";
const char kOffsetText[] = "2017-05-04T12:34:56.5+01:30";

void BM_DateTimeParse(benchmark::State& state) {
  const std::string text = kText;
  for (auto _ : state) {
    util::DateTime parsed(text);
    benchmark::DoNotOptimize(parsed.seconds());
  }
}
BENCHMARK(BM_DateTimeParse);

void BM_AbslParseTime(benchmark::State& state) {
  const std::string text = kText;
  for (auto _ : state) {
    absl::Time time;
    std::string error;
    benchmark::DoNotOptimize(absl::ParseTime(absl::RFC3339_full, text, &time, &error));
    benchmark::DoNotOptimize(time);
  }
}
BENCHMARK(BM_AbslParseTime);

void BM_DateTimeParseOffset(benchmark::State& state) {
  const std::string text = kOffsetText;
  for (auto _ : state) {
    util::DateTime parsed(text);
    benchmark::DoNotOptimize(parsed.seconds());
  }
}
BENCHMARK(BM_DateTimeParseOffset);

void BM_AbslParseTimeOffset(benchmark::State& state) {
  const std::string text = kOffsetText;
  for (auto _ : state) {
    absl::Time time;
    std::string error;
    benchmark::DoNotOptimize(absl::ParseTime(absl::RFC3339_full, text, &time, &error));
    benchmark::DoNotOptimize(time);
  }
}
BENCHMARK(BM_AbslParseTimeOffset);

void BM_DateTimeFormat(benchmark::State& state) {
  struct timeval tv = {1493901296, 789000};
  const util::DateTime time(tv);
  for (auto _ : state) benchmark::DoNotOptimize(time.ToString());
}
BENCHMARK(BM_DateTimeFormat);

void BM_AbslFormatTime(benchmark::State& state) {
  const absl::Time time = absl::FromUnixMicros(1493901296789000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(absl::FormatTime(absl::RFC3339_full, time, absl::UTCTimeZone()));
  }
}
BENCHMARK(BM_AbslFormatTime);

}  // namespace

BENCHMARK_MAIN();
