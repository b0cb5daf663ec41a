/*
 * Runs the selected benchmarks through a reporter that forwards each call to the display reporter
 * and copies out the errors it sees on the way. RunBenchmarks() then derives the exit status from
 * the number of matches and those errors. Flags must be parsed before the reporter is made.
 */
#include "testing/run_benchmarks.h"

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "benchmark/benchmark.h"

namespace native_testing {
namespace {

// Shows every result through the reporter the flags choose and keeps the errors.
class ErrorKeepingReporter : public benchmark::BenchmarkReporter {
 public:
  explicit ErrorKeepingReporter(std::unique_ptr<benchmark::BenchmarkReporter> shown)
      : shown_(std::move(shown)) {}

  bool ReportContext(const Context& context) override { return shown_->ReportContext(context); }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Copied as text, so errors() can be read after the library's shutdown.
      if (run.error_occurred) errors_.push_back(run.benchmark_name() + ": " + run.error_message);
    }
    shown_->ReportRuns(runs);
  }

  void Finalize() override { shown_->Finalize(); }

  const std::vector<std::string>& errors() const { return errors_; }

 private:
  std::unique_ptr<benchmark::BenchmarkReporter> shown_;
  std::vector<std::string> errors_;
};

}  // namespace

int RunBenchmarks(int* argc, char** argv) {
  benchmark::Initialize(argc, argv);
  if (benchmark::ReportUnrecognizedArguments(*argc, argv)) return 1;
  // CreateDefaultDisplayReporter() picks the format from the flags, so it must follow
  // Initialize().
  ErrorKeepingReporter reporter{
      std::unique_ptr<benchmark::BenchmarkReporter>{benchmark::CreateDefaultDisplayReporter()}};
  const size_t matched = benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Puts the buffered results out ahead of the failure lines on stderr.
  std::fflush(stdout);
  if (matched == 0) {
    std::fprintf(stderr, "FAILED: no benchmark matched the filter: the run measured nothing\n");
    return 1;
  }
  if (!reporter.errors().empty()) {
    std::fprintf(stderr, "FAILED: %zu of the runs reported an error:\n", reporter.errors().size());
    for (const std::string& error : reporter.errors()) std::fprintf(stderr, "  %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace native_testing
