// Runs with ICU unavailable (settings pointing nowhere) and a natural Java up-call
// registered: the up-call passes its self-test and is chosen. The host's ICU, loaded
// directly, stands in for the Java object's natural compare.
#include <string>

#include "filesync/base/client/common/collator.h"
#include "filesync/base/client/common/testing/collator_log.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using ::testing::ElementsAre;

TEST(CollatorJavaSelectionTest, ChoosesTheJavaUpcallWhenIcuIsMissing) {
  CollatorCompareFunction natural = nullptr;
  ASSERT_TRUE(LoadIcuCollator(DefaultIcuLibrarySettings(), &natural));
  platform_testing::ClearLogRecords();
  ASSERT_TRUE(SetIcuLibrarySettings(
      IcuLibrarySettings{"/nonexistent/libicuuc.so", "/nonexistent/libicui18n.so", 58, 51}));
  ASSERT_TRUE(InstallJavaUpcallCollator(CompareBytes));
  ASSERT_TRUE(InstallJavaUpcallCollator(natural));  // a second registration replaces the first

  EXPECT_LT(CompareWithCollator(std::string("File 2"), "File 11"), 0);
  EXPECT_THAT(LoggedTexts("vasko.collator"), ElementsAre("Using JavaUpcall collator"));
  EXPECT_THAT(LoggedTexts("vasko.android"),
              ElementsAre("dlopen(/nonexistent/libicuuc.so)",
                          ::testing::StartsWith("No ICU UC library. "), "GetJNIUpcallCollator"));

  // A late registration is not used.
  EXPECT_FALSE(InstallJavaUpcallCollator(CompareBytes));
  EXPECT_LT(CompareWithCollator(std::string("a"), "B"), 0);
}

}  // namespace
}  // namespace vasko
