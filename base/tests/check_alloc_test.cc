// A passing CHECK_op allocates nothing: counted through the global allocation functions of
// this test binary.
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "base/logging.h"
#include "gtest/gtest.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<int> allocations{0};
}  // namespace

// The replacements pair malloc with free; the compiler cannot see that they belong together.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
  void* p = malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }

namespace {

TEST(CheckAllocationTest, PassingChecksDoNotAllocate) {
  int a = 3;
  long b = 3;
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
  counting = false;
  EXPECT_EQ(allocations.load(), 0);
}

TEST(CheckAllocationTest, FailingComparisonBuildsItsText) {
  counting = true;
  std::string* text = base_logging::Check_EQImpl(1, 2, "1 == 2");
  counting = false;
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(*text, "1 == 2 (1 vs. 2)");
  EXPECT_GT(allocations.load(), 0);
  delete text;
}

}  // namespace
