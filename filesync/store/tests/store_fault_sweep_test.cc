// The fault sweep in its bounded CI form: every workload, both schema groups, each sampled
// call failing once and failing sticky; a fixed seed, and the first and last call of every
// kind always among the sampled ones. The full sweep is filesync_store_fault_sweep.

#include "filesync/store/tests/store_fault_sweep.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/store/client/common/sqlite_schema.h"

namespace vasko {
namespace {

using testing::FaultInjectingVfs;
using testing::StoreSetup;
using testing::SweepFigures;

constexpr int kSampledCalls = 40;
constexpr uint64_t kSeed = 20261227;

std::string WorkloadName(int index) { return testing::AllStoreWorkloads()[index]->name(); }

class StoreFaultSweepTest : public ::testing::TestWithParam<std::tuple<int, int32_t, bool>> {
 protected:
  std::shared_ptr<CapturingLogSink> log_ = CapturingLogSink::Install();
  FaultInjectingVfs vfs_;
};

TEST_P(StoreFaultSweepTest, EveryCommittedTransactionSurvivesAndNoneIsPartial) {
  auto workloads = testing::AllStoreWorkloads();
  testing::StoreWorkload* workload = workloads[std::get<0>(GetParam())].get();
  StoreSetup setup;
  setup.schema_group = std::get<1>(GetParam());
  const bool sticky = std::get<2>(GetParam());
  SweepFigures figures =
      testing::SweepWorkload(workload, setup, sticky, kSampledCalls, kSeed, &vfs_);
  EXPECT_GT(figures.calls, 0);
  EXPECT_EQ(figures.swept, std::min(kSampledCalls, figures.calls));
  EXPECT_GT(figures.failed, 0) << "no sampled fault made a transaction fail";
  std::string problems;
  for (const std::string& problem : figures.problems) problems += problem + "\n";
  EXPECT_EQ(figures.failing_runs, 0) << problems;
  EXPECT_TRUE(figures.problems.empty()) << problems;
}

INSTANTIATE_TEST_SUITE_P(
    Workloads, StoreFaultSweepTest,
    ::testing::Combine(::testing::Range(0, 6), ::testing::Values(kSchemaGroupIos, kSchemaGroupFs),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<int, int32_t, bool>>& info) {
      std::string name = WorkloadName(std::get<0>(info.param));
      for (char& c : name) {
        if (c == '-') c = '_';
      }
      return name + (std::get<1>(info.param) == kSchemaGroupFs ? "_Fs" : "_Ios") +
             (std::get<2>(info.param) ? "_Sticky" : "_Once");
    });

}  // namespace
}  // namespace vasko
