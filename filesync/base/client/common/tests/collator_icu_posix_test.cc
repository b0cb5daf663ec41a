// Runs with LC_ALL and LANG set to C: ICU's default locale is then en_US_POSIX, which
// orders by code point, so ICU loads but fails the self-test; with no Java collator the
// default is kept.
#include <string>
#include <vector>

#include "filesync/base/client/common/collator.h"
#include "filesync/base/client/common/testing/collator_log.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::SizeIs;

TEST(CollatorIcuPosixTest, IcuFailsTheSelfTestAndTheDefaultIsKept) {
  EXPECT_LT(CompareWithCollator(std::string("apple"), "banana"), 0);
  const std::vector<std::string> selection = LoggedTexts("vasko.collator");
  ASSERT_FALSE(selection.empty());
  EXPECT_EQ(selection.front(), "Checking system icu");
  EXPECT_EQ(selection.back(), "Comparator does not implement natural ordering.");
  EXPECT_THAT(selection, ::testing::Not(Contains("Using ICU collator")));
  EXPECT_THAT(LoggedTexts("vasko.android"), Contains("Locale: en_US_POSIX"));
  EXPECT_THAT(LoggedLines("vasko.android"), Contains("E/NaturalCollator JNI not set up"));
  // Both failing candidates listed their sorted titles: ICU's and the default's.
  EXPECT_THAT(LoggedTexts("SortRes"), SizeIs(46u));
}

}  // namespace
}  // namespace vasko
