// Runs in a process where no Java up-call collator is installed, so the locale fallback
// (or, without the locale, byte order) is chosen.
#include <cstring>
#include <locale>
#include <stdexcept>

#include "filesync/base/client/common/collator.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

int Compare(const char* a, const char* b) {
  return CompareWithCollator(a, strlen(a), b, strlen(b));
}

TEST(CollatorFallbackTest, OrdersWithoutThrowingWhateverLocalesExist) {
  EXPECT_LT(Compare("apple", "banana"), 0);
  EXPECT_GT(Compare("banana", "apple"), 0);
  EXPECT_EQ(Compare("", ""), 0);
  EXPECT_LT(Compare("", "a"), 0);
  EXPECT_LT(CompareWithCollator("abc", 2, "abc", 3), 0);
}

}  // namespace
}  // namespace vasko
