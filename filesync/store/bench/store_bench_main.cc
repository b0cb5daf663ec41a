// Benchmark main of the local item database: SQLite's multi-threaded mode must be
// configured before the first connection of the process exists.
#include <benchmark/benchmark.h>

#include "filesync/store/client/common/sqlite_api.h"
#include "testing/run_benchmarks.h"

int main(int argc, char** argv) {
  if (vasko::EnableMultiThreadedMode() != vasko::Status::SUCCESS) return 2;
  return native_testing::RunBenchmarks(&argc, argv);
}
