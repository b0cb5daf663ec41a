// Planted benchmarks for the check of the tree's benchmark main (testing/benchmark_main.cc,
// benchmark_main_verdicts_test.cmake): one that measures, one that reports an error as code
// under test does when it fails. Written for the library's main, as a benchmark source may
// be: the tree's runs it.
#include <benchmark/benchmark.h>

namespace {

void Planted_Measures(benchmark::State& state) {
  int sum = 0;
  for (auto _ : state) benchmark::DoNotOptimize(sum += 1);
}
BENCHMARK(Planted_Measures);

void Planted_Errors(benchmark::State& state) {
  for (auto _ : state) {
    state.SkipWithError("planted error: the code under test failed");
    break;
  }
}
BENCHMARK(Planted_Errors);

}  // namespace

BENCHMARK_MAIN();
