// Runs with ICU unavailable and an up-call collator that does not order naturally: the
// up-call fails its self-test, so the standard library's collation (byte order where the
// locale is missing) is kept.
#include "filesync/base/client/common/collator.h"

#include <cstring>
#include <string>

#include "filesync/base/client/common/testing/collator_log.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using ::testing::Contains;

int Compare(const char* a, const char* b) {
  return CompareWithCollator(a, strlen(a), b, strlen(b));
}

int ReverseBytes(const char* a, size_t a_length, const char* b, size_t b_length) {
  return -std::string(a, a_length).compare(std::string(b, b_length));
}

// The choice is made once per process, so one test covers the whole life cycle.
TEST(CollatorTest, ChoosesOnceAndPassesOverAnUpcallThatIsNotNatural) {
  ASSERT_TRUE(SetIcuLibrarySettings(IcuLibrarySettings{"/nonexistent/uc", "/nonexistent/i18n",
                                                       58, 51}));
  ASSERT_TRUE(InstallJavaUpcallCollator(ReverseBytes));  // before first use: taken
  EXPECT_LT(Compare("a", "b"), 0);                       // not the up-call's reversed order
  EXPECT_EQ(Compare("same", "same"), 0);
  EXPECT_EQ(LoggedTexts("vasko.collator").back(),
            "Comparator does not implement natural ordering.");
  EXPECT_THAT(LoggedTexts("vasko.collator"), ::testing::Not(Contains("Using JavaUpcall collator")));
  EXPECT_FALSE(InstallJavaUpcallCollator(nullptr));  // too late: ignored
  EXPECT_LT(Compare("a", "b"), 0);
  // Length-delimited: bytes after the given length are not read.
  EXPECT_EQ(CompareWithCollator("abX", 2, "abY", 2), 0);
}

TEST(CollatorTest, ByteOrderComparesTheSharedPrefixThenTheLengths) {
  struct Case {
    std::string a;
    std::string b;
    int expected;
  };
  const Case cases[] = {
      {"", "", 0},   {"", "a", -1},          {"a", "", 1},
      {"ab", "abc", -1}, {"b", "abc", 1},    {std::string("a\0b", 3), std::string("a\0c", 3), -1},
      {"\xff", "a", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareBytes(c.a.data(), c.a.size(), c.b.data(), c.b.size()), c.expected)
        << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace vasko
