// A passing CHECK_op allocates nothing: counted through every allocation of this test
// binary.
#include <atomic>
#include <string>

#include "base/logging.h"
#include "gtest/gtest.h"
#include "testing/allocation_observer.h"

namespace {
// Gates the counter, so allocations by gtest or by the test's own setup are left out.
std::atomic<bool> counting{false};
std::atomic<int> allocations{0};

// Runs inside an allocation, so it must not allocate itself.
void CountAllocation(size_t) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
}

class CheckAllocationTest : public ::testing::Test {
 protected:
  CheckAllocationTest() { base_testing::ObserveAllocations(CountAllocation); }
  ~CheckAllocationTest() override { base_testing::ObserveAllocations(nullptr); }
};

TEST_F(CheckAllocationTest, PassingChecksDoNotAllocate) {
  int a = 3;
  long b = 3;
  // The string is built before counting starts, because constructing it could allocate and spoil
  // the expected zero.
  const std::string s = "same";
  const char* p = "x";
  counting = true;
  CHECK_EQ(a, 3);
  CHECK_EQ(b, 3L);
  CHECK_NE(a, 4);
  CHECK_LT(a, 4);
  CHECK_GE(s, s);
  CHECK(p != nullptr);
  VLOG(5) << "disabled";
  // Counting ends before the EXPECT line, whose machinery may allocate.
  counting = false;
  EXPECT_EQ(allocations.load(), 0);
}

TEST_F(CheckAllocationTest, FailingComparisonBuildsItsText) {
  counting = true;
  std::string* text = base_logging::Check_EQImpl(1, 2, "1 == 2");
  // The gate closes once the text exists; the text belongs to the caller, hence the delete below.
  counting = false;
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(*text, "1 == 2 (1 vs. 2)");
  EXPECT_GT(allocations.load(), 0);
  delete text;
}

}  // namespace
