// Runs with LC_ALL and LANG set to en_US.UTF-8: the host's ICU loads, passes the
// self-test and is chosen.
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "filesync/base/client/common/collator.h"
#include "filesync/base/client/common/testing/collator_log.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using ::testing::ElementsAre;

TEST(CollatorIcuTest, ChoosesIcuAndOrdersNaturally) {
  ASSERT_TRUE(InstallJavaUpcallCollator(CompareBytes));  // a candidate ICU comes before
  EXPECT_LT(CompareWithCollator(std::string("File 2"), "File 11"), 0);
  EXPECT_THAT(LoggedTexts("vasko.collator"),
              ElementsAre("Checking system icu", "Using ICU collator"));
  EXPECT_TRUE(LoggedTexts("SortRes").empty());

  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {
      {"File 9", "File 10", -1},      {"file 10", "File 9", 1},  {"a", "B", -1},
      {"b", "A", 1},                  {"same", "same", 0},       {"", "a", -1},
      {"SortFile9", "SørtFile9", -1}, {"SørtFile9", "SortFile9.2", -1},
  };
  for (const Case& c : cases) {
    const int result = CompareWithCollator(std::string(c.a), c.b);
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
  }
  // Registrations and settings after the first comparison change nothing.
  EXPECT_FALSE(InstallJavaUpcallCollator(CompareBytes));
  EXPECT_FALSE(SetIcuLibrarySettings(IcuLibrarySettings{"x", "y", 1, 1}));
  EXPECT_LT(CompareWithCollator(std::string("a"), "B"), 0);  // byte order would say after
}

TEST(CollatorIcuTest, IsSameLetterIgnoresCaseAndAccentsOnly) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"a", "a", true},   {"a", "A", true},   {"A", "a", true},      {"é", "É", true},
      {"a", "b", false},  {"A", "b", false},  {"e", "é", false},  // byte lengths differ
      {"z", "Z", true},   {"1", "2", false},  {"ש", "ם", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSameLetter(c.a, c.b), c.same) << c.a << " vs " << c.b;
  }
}

// Run alone in its process (as CTest does), this makes the selection from eight threads
// at once: one selection, the same answers everywhere.
TEST(CollatorIcuTest, ConcurrentComparisonsShareOneSelection) {
  std::vector<int> results(8, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&results, t] {
      int less = 0;
      for (int i = 0; i < 200; ++i) less += CompareWithCollator(std::string("File 9"), "File 10") < 0;
      results[t] = less;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_THAT(results, ::testing::Each(200));
  const auto selection = LoggedTexts("vasko.collator");
  EXPECT_EQ(std::count(selection.begin(), selection.end(), "Using ICU collator"), 1);
}

}  // namespace
}  // namespace vasko
