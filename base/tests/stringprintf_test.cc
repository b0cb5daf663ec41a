/*
 * Checks formatting into a new string and appending to an existing one, with results short, empty
 * and on both sides of 1024 bytes.
 */
#include "base/stringprintf.h"

#include <string>

#include "gtest/gtest.h"

namespace base_logging {
namespace {

TEST(StringPrintfTest, ShortAndEmpty) {
  EXPECT_EQ(StringPrintf("%d-%s", 12, "ab"), "12-ab");
  EXPECT_EQ(StringPrintf("%s", ""), "");
}

TEST(StringPrintfTest, ResultsAroundTheStackBufferSize) {
  // With its terminating null, a text of 1023 characters takes exactly 1024 bytes; 1024 characters
  // are the first to need more.
  for (size_t length : {1022u, 1023u, 1024u, 1025u, 5000u}) {
    const std::string text(length, 'q');
    EXPECT_EQ(StringPrintf("%s", text.c_str()), text) << length;
  }
}

TEST(StringPrintfTest, LongResultWithSeveralArguments) {
  // The second pass must see the arguments from the start again.
  const std::string big(2000, 'z');
  EXPECT_EQ(StringPrintf("%s|%d|%s", big.c_str(), 7, "end"), big + "|7|end");
}

TEST(StringPrintfTest, AppendKeepsExistingText) {
  std::string s = "head:";
  StringAppendF(&s, "%05d", 42);
  EXPECT_EQ(s, "head:00042");
  const std::string big(1500, 'x');
  StringAppendF(&s, "%s", big.c_str());
  EXPECT_EQ(s, "head:00042" + big);
}

}  // namespace
}  // namespace base_logging
