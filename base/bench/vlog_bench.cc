// A disabled VLOG site against the plain test it should cost about as much as, and a
// passing CHECK_EQ.
#include <benchmark/benchmark.h>

#include "base/logging.h"

namespace {

// The level a hand-written site would compare against; kept opaque to the optimiser.
int verbosity_level = 0;

void BM_PlainLevelTest(benchmark::State& state) {
  int hits = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(verbosity_level);
    if (verbosity_level >= 2) ++hits;
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_PlainLevelTest);

void BM_DisabledVlog(benchmark::State& state) {
  for (auto _ : state) {
    VLOG(2) << "never written " << state.iterations();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DisabledVlog);

void BM_PassingCheckEq(benchmark::State& state) {
  int a = 5;
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    CHECK_EQ(a, 5);
  }
}
BENCHMARK(BM_PassingCheckEq);

}  // namespace

BENCHMARK_MAIN();
