// The full fault sweep of the local item database: every I/O call of every workload, in both
// schema groups, failed once and failed sticky, and every write meeting a full disk or cut
// short. Prints one line of figures per sweep and the problems found; exits 1 when any check
// failed.
//
//   filesync_store_fault_sweep [--budget N] [--seed S] [--only WORKLOAD]
//
// --budget N samples N calls per sweep instead of all of them (as CI does with 40).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "filesync/base/client/base/logger.h"
#include "filesync/store/client/common/sqlite_api.h"
#include "filesync/store/client/common/sqlite_schema.h"
#include "filesync/store/tests/store_fault_sweep.h"

namespace {

// The store logs every failure it meets; a sweep meets thousands.
class DroppingLogSink : public vasko::LogSink {
 public:
  void Write(int32_t, std::unique_ptr<char[]>) override {}
};

}  // namespace

int main(int argc, char** argv) {
  using vasko::testing::FaultInjectingVfs;
  if (vasko::EnableMultiThreadedMode() != vasko::Status::SUCCESS) return 2;
  int budget = 0;
  uint64_t seed = 20261227;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--budget") == 0) budget = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--seed") == 0) seed = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
  }
  // The logger holds the sink weakly: it lives as long as this variable.
  auto sink = std::make_shared<DroppingLogSink>();
  vasko::Logger::SetSink(sink);

  FaultInjectingVfs vfs;
  int failing = 0;
  std::printf("%-21s %-4s %-11s %6s %6s %7s %7s %7s  calls by kind\n", "workload", "grp",
              "mode", "calls", "swept", "commit", "failed", "faulty");
  for (auto& workload : vasko::testing::AllStoreWorkloads()) {
    if (!only.empty() && workload->name() != only) continue;
    for (int32_t group : {vasko::kSchemaGroupIos, vasko::kSchemaGroupFs}) {
      for (const vasko::testing::FaultPlan& plan :
           {vasko::testing::FaultPlan::Once(), vasko::testing::FaultPlan::Sticky(),
            vasko::testing::FaultPlan::DiskFull(), vasko::testing::FaultPlan::ShortWrite()}) {
        vasko::testing::StoreSetup setup;
        setup.schema_group = group;
        vasko::testing::SweepFigures figures =
            vasko::testing::SweepWorkload(workload.get(), setup, plan, budget, seed, &vfs);
        std::string kinds;
        for (int kind = 0; kind < FaultInjectingVfs::kOperationCount; ++kind) {
          if (figures.calls_by_kind[kind] == 0) continue;
          kinds += std::string(FaultInjectingVfs::OperationName(
                       static_cast<FaultInjectingVfs::Operation>(kind))) +
                   " " + std::to_string(figures.calls_by_kind[kind]) + ", ";
        }
        std::printf("%-21s %-4s %-11s %6d %6d %7d %7d %7d  %s\n", figures.workload.c_str(),
                    group == vasko::kSchemaGroupFs ? "FS" : "IOS", figures.plan.c_str(),
                    figures.calls, figures.swept, figures.committed, figures.failed,
                    figures.failing_runs, kinds.c_str());
        for (const std::string& problem : figures.problems) {
          std::printf("    %s\n", problem.c_str());
        }
        std::fflush(stdout);
        failing += figures.failing_runs + (figures.problems.empty() ? 0 : 1);
      }
    }
  }
  return failing == 0 ? 0 : 1;
}
