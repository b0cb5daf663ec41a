// The ICU loader against the host's ICU and against test libraries that carry only the
// "_55" names. Runs with LC_ALL and LANG set to en_US.UTF-8, so ICU's default locale is
// en_US.
#include <string>
#include <vector>

#include "filesync/base/client/common/collator.h"
#include "filesync/base/client/common/testing/collator_log.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::SizeIs;
using ::testing::StartsWith;

// One path serves as both the common and the i18n library, because a shim carries the symbols of
// both; that is why a successful load logs the same dlopen line twice. The default range 58 down
// to 51 contains 55, the version the shims export, and a test narrows it when it wants the search
// to miss.
IcuLibrarySettings ShimSettings(const char* path, int newest = 58, int oldest = 51) {
  return IcuLibrarySettings{path, path, newest, oldest};
}

int Compare(CollatorCompareFunction compare, const std::string& a, const std::string& b) {
  return compare(a.data(), a.size(), b.data(), b.size());
}

// The log records are shared by the process, so they are cleared before each test; otherwise the
// exact line lists below would also see lines left by earlier tests. GoogleTest builds a new
// fixture per test, so compare_ starts out null each time.
class IcuLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { platform_testing::ClearLogRecords(); }
  CollatorCompareFunction compare_ = nullptr;
};

TEST_F(IcuLoaderTest, LoadsTheHostIcuAndReportsItsVersion) {
  const IcuLibrarySettings settings = DefaultIcuLibrarySettings();
  std::vector<std::string> reports;
  ASSERT_TRUE(LoadIcuCollator(settings, &compare_,
                              [&](const std::string& line) { reports.push_back(line); }));
  EXPECT_THAT(reports, ElementsAre("ICU version: " + std::to_string(settings.newest_version)));
  // Numeric mode decides this pair: 2 < 11, whereas byte order would compare '2' with '1' and put
  // "File 11" first.
  EXPECT_LT(Compare(compare_, "File 2", "File 11"), 0);
  EXPECT_GT(Compare(compare_, "File 20", "File 11"), 0);
  EXPECT_TRUE(PassesNaturalOrderSelfTest(compare_, 1));
  const std::vector<std::string> lines = LoggedTexts("vasko.android");
  // An ASSERT, since the indexing below would read past the end of a shorter list. The third line
  // names the newest version because the search starts there, and the report above shows that it
  // was found at once.
  ASSERT_THAT(lines, SizeIs(::testing::Ge(3u)));
  EXPECT_EQ(lines[0], "dlopen(" + settings.common_library + ")");
  EXPECT_EQ(lines[1], "dlopen(" + settings.i18n_library + ")");
  EXPECT_EQ(lines[2], "Lookup: u_init_" + std::to_string(settings.newest_version));
}

TEST_F(IcuLoaderTest, WalksVersionsDownToTheFirstFoundAndUsesItForEverySymbol) {
  ASSERT_TRUE(LoadIcuCollator(ShimSettings(ICU55_SHIM_PATH), &compare_));
  const std::string open = std::string("I/dlopen(") + ICU55_SHIM_PATH + ")";
  // The whole sequence is fixed, order included. 58, 57 and 56 miss, 55 hits, and from then on
  // each symbol is looked up with the suffix _55 and no further version is tried. Calls begin
  // after the lookups, and the locale returned by uloc_getDefault is the one handed to ucol_open.
  EXPECT_THAT(LoggedLines("vasko.android"),
              ElementsAre(open, open, "I/Lookup: u_init_58", "I/Lookup: u_init_57",
                          "I/Lookup: u_init_56", "I/Lookup: u_init_55",
                          "I/Lookup: uloc_getDefault_55", "I/Lookup: ucol_open_55",
                          "I/Lookup: ucol_setAttribute_55", "I/Lookup: ucol_strcollUTF8_55",
                          "I/Call u_init()", "I/Call uloc_getDefault()", "I/Locale: en_US",
                          "I/Call ucol_open()", "I/ucol_open(en_US)",
                          "I/Call ucol_setAttribute()"));
  EXPECT_LT(Compare(compare_, "File 9", "File 10"), 0);
}

// This shim lacks ucol_strcollUTF8, so the loader goes on to look up ucol_strcollIter and
// uiter_setUTF8 and compares through iterators. The checks on lengths and 4-byte sequences matter
// here because this path walks the UTF-8 text step by step.
TEST_F(IcuLoaderTest, UsesTheIteratorPathWithoutStrcollUtf8) {
  ASSERT_TRUE(LoadIcuCollator(ShimSettings(ICU55_ITER_SHIM_PATH), &compare_));
  const std::vector<std::string> lines = LoggedTexts("vasko.android");
  EXPECT_THAT(lines, ::testing::Contains("Lookup: ucol_strcollUTF8_55"));
  EXPECT_THAT(lines, ::testing::Contains("Lookup: ucol_strcollIter_55"));
  EXPECT_THAT(lines, ::testing::Contains("Lookup: uiter_setUTF8_55"));
  EXPECT_TRUE(PassesNaturalOrderSelfTest(compare_, 7));
  // Length-delimited: the bytes after the given lengths are not read.
  EXPECT_EQ(compare_("File 2X", 6, "File 2Y", 6), 0);
  // 4-byte sequences are read whole: two emoji differing only in their last byte differ.
  EXPECT_EQ(Compare(compare_, "x\xF0\x9F\x98\x80", "x\xF0\x9F\x98\x80"), 0);
  EXPECT_NE(Compare(compare_, "x\xF0\x9F\x98\x80", "x\xF0\x9F\x98\x81"), 0);
}

TEST_F(IcuLoaderTest, CollatorWithoutNumericModeFailsTheSanityCheck) {
  // The shim's symbols load, but its collator does not order numbers by value, so the load as a
  // whole reports failure and the caller's pointer is still null. A caller can therefore test
  // either the result or the pointer.
  EXPECT_FALSE(LoadIcuCollator(ShimSettings(ICU55_NO_NUMERIC_SHIM_PATH), &compare_));
  EXPECT_EQ(compare_, nullptr);
}

TEST_F(IcuLoaderTest, MissingLibrariesAndVersionsFailWithTheirLines) {
  EXPECT_FALSE(LoadIcuCollator(IcuLibrarySettings{"/nonexistent/libicuuc.so", "x", 58, 51},
                               &compare_));
  // Just two lines: a missing common library ends the load before the i18n path "x" is opened.
  EXPECT_THAT(LoggedTexts("vasko.android"),
              ElementsAre("dlopen(/nonexistent/libicuuc.so)",
                          StartsWith("No ICU UC library. /nonexistent/libicuuc.so")));

  platform_testing::ClearLogRecords();
  EXPECT_FALSE(LoadIcuCollator(
      IcuLibrarySettings{ICU55_SHIM_PATH, "/nonexistent/libicui18n.so", 58, 51}, &compare_));
  EXPECT_THAT(LoggedTexts("vasko.android").back(), StartsWith("No ICU I18N library. "));

  platform_testing::ClearLogRecords();
  // The range 51-54 stops short of the shim's 55, so each u_init lookup misses. The error prints
  // the range with the oldest version first, the reverse of the argument order.
  EXPECT_FALSE(LoadIcuCollator(ShimSettings(ICU55_SHIM_PATH, 54, 51), &compare_));
  EXPECT_EQ(LoggedLines("vasko.android").back(), "E/No method: u_init for versions 51-54");
}

TEST_F(IcuLoaderTest, FailedComparisonFallsBackToByteOrderAndLogs) {
  ASSERT_TRUE(LoadIcuCollator(ShimSettings(ICU55_SHIM_PATH), &compare_));
  // Drops the lines logged by loading, so that the count of three at the end covers exactly the
  // three comparisons below. Their strings start with '!', for which the shim's compare reports an
  // error; each failure logs one line and the bytes decide the result instead.
  platform_testing::ClearLogRecords();
  EXPECT_GT(Compare(compare_, "!b", "!a"), 0);
  EXPECT_LT(Compare(compare_, "!a", "!ab"), 0);
  // Byte order over exactly the given bytes: no terminator is looked for.
  const char unterminated[] = {'!', 'a', 'b'};
  EXPECT_EQ(compare_(unterminated, 2, "!a", 2), 0);
  EXPECT_THAT(LoggedLines("vasko"), Each(std::string("E/ucol_strcollUTF8 -> 1")));
  EXPECT_THAT(LoggedLines("vasko"), SizeIs(3u));
}

}  // namespace
}  // namespace vasko
