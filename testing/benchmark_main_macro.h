// Included first (-include) into every source of a benchmark program that add_benchmark builds
// (cmake/Testing.cmake), whose main() is the tree's (testing/benchmark_main.cc): there
// BENCHMARK_MAIN(), which would define the library's main() beside it, declares nothing, so a
// source written for the library's main runs under the tree's.
#ifndef TESTING_BENCHMARK_MAIN_MACRO_H_
#define TESTING_BENCHMARK_MAIN_MACRO_H_

#include "benchmark/benchmark.h"

#undef BENCHMARK_MAIN
#define BENCHMARK_MAIN() static_assert(true, "the tree's benchmark main() runs this program")

#endif  // TESTING_BENCHMARK_MAIN_MACRO_H_
