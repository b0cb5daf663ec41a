// The run of a Google Benchmark program of this tree, for its main() on the main thread: the
// tree's benchmark main (testing/benchmark_main.cc, which add_benchmark links by default)
// and the few programs that set something up first (add_benchmark's OWN_MAIN) call it
// instead of the library's own run. It runs what the command line selects as that run does,
// and its status fails a run that measured nothing or measured something that failed:
//  - 0 when every selected benchmark ran without an error;
//  - 1 when a flag is unknown, when no benchmark matched the filter (a renamed benchmark
//    would otherwise leave its smoke run checking nothing), or when any run reported an
//    error (state.SkipWithError, which the library prints and then ignores).
#ifndef TESTING_RUN_BENCHMARKS_H_
#define TESTING_RUN_BENCHMARKS_H_

namespace native_testing {

// Takes the library's flags out of argc/argv, runs the selected benchmarks and returns the
// program's exit status (above). Calls benchmark::Shutdown() before it returns.
int RunBenchmarks(int* argc, char** argv);

}  // namespace native_testing

#endif  // TESTING_RUN_BENCHMARKS_H_
