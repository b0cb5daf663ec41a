#include "filesync/api/collator.h"

#include <cstring>

#include "gtest/gtest.h"

namespace vasko {
namespace {

int Compare(const char* a, const char* b) {
  return CompareWithCollator(a, strlen(a), b, strlen(b));
}

int ReverseBytes(const char* a, size_t a_length, const char* b, size_t b_length) {
  return -std::string(a, a_length).compare(std::string(b, b_length));
}

// The choice is made once per process, so one test covers the whole life cycle.
TEST(CollatorTest, ChoosesOnceAndOrdersWithoutThrowing) {
  ASSERT_TRUE(InstallJavaUpcallCollator(ReverseBytes));  // before first use: taken
  EXPECT_GT(Compare("a", "b"), 0);                       // the up-call collator's (reversed) order
  EXPECT_EQ(Compare("same", "same"), 0);
  EXPECT_FALSE(InstallJavaUpcallCollator(nullptr));  // too late: ignored
  EXPECT_GT(Compare("a", "b"), 0);
  // Length-delimited: bytes after the given length are not read.
  EXPECT_EQ(CompareWithCollator("abX", 2, "abY", 2), 0);
}

}  // namespace
}  // namespace vasko
