/*
 * Tests the path filter as a plain function, then the scoped timer with a hand-moved clock and
 * captured log records. The flags, the clock and the log are shared by the whole process, so the
 * fixture clears the log before each test and resets the flags after it. Each timer sits in an
 * inner block, because its line is logged only when it is destroyed.
 */
#include "motion/util/measure_time.h"

#include <string>
#include <vector>

#include "android/log_testing.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace video {
namespace stabilization {
namespace {

using ::testing::HasSubstr;

TEST(TimeFilterMatchesTest, SelectsFilesByPathParts) {
  struct Case {
    const char* filter;
    const char* file;
    bool matches;
  };
  // Rows with a leading, trailing or doubled comma contain an empty part and so match any file.
  // The others show that one matching part is enough, that matching is case-sensitive, and that a
  // part longer than the path cannot match.
  const std::vector<Case> cases = {
      {"", "motion/motion_analysis.cc", true},
      {"motion_analysis", "motion/motion_analysis.cc", true},
      {"region_flow", "motion/motion_analysis.cc", false},
      {"region_flow,analysis", "motion/motion_analysis.cc", true},
      {"region_flow,tracking", "motion/motion_analysis.cc", false},
      {"region_flow,", "motion/motion_analysis.cc", true},
      {",region_flow", "motion/motion_analysis.cc", true},
      {"a,,b", "motion/x.cc", true},
      {"motion/motion_analysis.cc.old", "motion/motion_analysis.cc", false},
      {"MOTION", "motion/motion_analysis.cc", false},
      {"x", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimeFilterMatches(c.filter, c.file), c.matches)
        << "filter '" << c.filter << "' file '" << c.file << "'";
  }
}

// Never reset between tests; this does no harm, as a measurement depends only on the difference
// between two readings.
int64_t fake_now = 0;
int64_t FakeNanos() { return fake_now; }

class ScopedTimeMeasurementTest : public ::testing::Test {
 protected:
  void SetUp() override { platform_testing::ClearLogRecords(); }
  void TearDown() override {
    FLAGS_measure_time.Set(false);
    FLAGS_measure_time_filter.Set("");
  }
  static std::vector<std::string> TimingLines() {
    std::vector<std::string> lines;
    for (const auto& record : platform_testing::LogRecords()) {
      // Keeps only timing lines, so unrelated log output does not disturb the counts.
      if (record.text.find(" took ") != std::string::npos) lines.push_back(record.text);
    }
    return lines;
  }
};

TEST_F(ScopedTimeMeasurementTest, OffByDefault) {
  EXPECT_FALSE(FLAGS_measure_time.Get());
  EXPECT_EQ(FLAGS_measure_time_filter.Get(), "");
  EXPECT_FALSE(ShouldMeasureTime("motion/motion_analysis.cc"));
  {
    ScopedTimeMeasurement timing("motion/motion_analysis.cc", "AddFrame", &FakeNanos);
    EXPECT_FALSE(timing.active());
  }
  EXPECT_TRUE(TimingLines().empty());
}

TEST_F(ScopedTimeMeasurementTest, LogsElapsedMicrosWhenOnAndSelected) {
  FLAGS_measure_time.Set(true);
  // The start is not zero, so logging the raw clock reading would show 3500 us instead of the
  // elapsed 2500.
  fake_now = 1000000;
  {
    ScopedTimeMeasurement timing("motion/motion_analysis.cc", "AddFrame", &FakeNanos);
    EXPECT_TRUE(timing.active());
    fake_now += 2500000;
  }
  const std::vector<std::string> lines = TimingLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("AddFrame took 2500 us"));
}

TEST_F(ScopedTimeMeasurementTest, FilterLeavesOtherFilesUntimed) {
  FLAGS_measure_time.Set(true);
  FLAGS_measure_time_filter.Set("region_flow");
  {
    ScopedTimeMeasurement timing("motion/motion_analysis.cc", "AddFrame", &FakeNanos);
    EXPECT_FALSE(timing.active());
  }
  {
    ScopedTimeMeasurement timing("motion/region_flow_computation.cc", "AddImage", &FakeNanos);
    EXPECT_TRUE(timing.active());
  }
  const std::vector<std::string> lines = TimingLines();
  ASSERT_EQ(lines.size(), 1u);
  // The clock did not move inside the block, hence 0 us.
  EXPECT_THAT(lines[0], HasSubstr("AddImage took 0 us"));
}

}  // namespace
}  // namespace stabilization
}  // namespace video
