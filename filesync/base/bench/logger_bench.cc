// The cost of a log statement that its site filters out, against a branch on a static
// int (what the statement reduces to).
#include "benchmark/benchmark.h"
#include "filesync/base/client/base/logger.h"

namespace vasko {
namespace {

int threshold_for_baseline = kLogInfo;

void BM_FilteredLogStatement(benchmark::State& state) {
  int value = 0;
  for (auto _ : state) {
    VASKO_LOG_DEBUG("filtered %d", value);
    benchmark::DoNotOptimize(value);
    benchmark::ClobberMemory();
  }
}

void BM_BranchOnStaticInt(benchmark::State& state) {
  int value = 0;
  for (auto _ : state) {
    if (threshold_for_baseline <= kLogDebug) LogPrintf(kLogDebug, nullptr, "filtered %d", value);
    benchmark::DoNotOptimize(value);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_FilteredLogStatement);
BENCHMARK(BM_BranchOnStaticInt);

}  // namespace
}  // namespace vasko

BENCHMARK_MAIN();
