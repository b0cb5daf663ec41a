// The main() of every Google Benchmark program that add_benchmark builds without OWN_MAIN
// (cmake/Testing.cmake): the tree's run (testing/run_benchmarks.h), which fails a run that
// matched no benchmark or in which one reported an error.
#include "testing/run_benchmarks.h"

int main(int argc, char** argv) { return native_testing::RunBenchmarks(&argc, argv); }
