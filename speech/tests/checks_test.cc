/*
 * Runs the check macros with passing and failing operands and compares what reaches the log. The
 * abort forms are tested through VOXLET_EXPECT_ABORT_LOG, while the expect forms return a bool and
 * let the test read the log records itself. Those records are shared by the process, so a test
 * that counts them clears them first.
 */
#include "speech/runtime/checks.h"

#include <android/log_testing.h>
#include <gtest/gtest.h>

#include "speech/testing/death_log.h"

namespace voxlet {
namespace {

TEST(ChecksTest, PassingChecksDoNothing) {
  platform_testing::ClearLogRecords();
  VOXLET_CHECK_TRUE("module/site", 10, 1 + 1 == 2);
  VOXLET_CHECK_INT_LE("module/site", 11, 2, 2);
  VOXLET_CHECK_INT_EQ("module/site", 12, 3, 3);
  VOXLET_CHECK_INT_GE("module/site", 13, 4, 3);
  VOXLET_CHECK_INT_GT("module/site", 14, 4, 3);
  EXPECT_TRUE(platform_testing::LogRecords().empty());
}

TEST(ChecksTest, CheckTrueLogsSiteLineAndCondition) {
  VOXLET_EXPECT_ABORT_LOG("decimation/structs_alloc:104 CHECK_TRUE(1 == 2)\n",
      VOXLET_CHECK_TRUE("decimation/structs_alloc", 104, 1 == 2));
}

TEST(ChecksTest, IntChecksLogBothOperands) {
  const int rate = 8000;
  VOXLET_EXPECT_ABORT_LOG("decimation/structs_alloc:105 CHECK_INT_LE(rate, 2)\nrate=8000\n2=2\n",
      VOXLET_CHECK_INT_LE("decimation/structs_alloc", 105, rate, 2));
  // The operand is logged as its source text and its value, so the expression rate - rate appears
  // unevaluated on the left of the equals sign and as 0 on the right.
  VOXLET_EXPECT_ABORT_LOG("m/s:7 CHECK_INT_GT(rate - rate, 0)\nrate - rate=0\n0=0\n",
      VOXLET_CHECK_INT_GT("m/s", 7, rate - rate, 0));
}

TEST(ChecksTest, ExpectFormsLogAndReturnFalse) {
  platform_testing::ClearLogRecords();
  const int step = 11;
  EXPECT_TRUE(VOXLET_EXPECT_INT_GT("frontend/structs_alloc", step, 0));
  EXPECT_FALSE(VOXLET_EXPECT_INT_EQ("frontend/structs_alloc", step % 2, 0));
  const auto records = platform_testing::LogRecordsWithTag("voxlet");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].priority, 6);
  EXPECT_NE(records[0].text.find("CHECK_INT_EQ(step % 2, 0)\nstep % 2=1\n0=0\n"),
            std::string::npos);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // number after the colon is left open because the expect forms are not given one.
  EXPECT_EQ(records[0].text.rfind("frontend/structs_alloc:", 0), 0u);
}

}  // namespace
}  // namespace voxlet
