#include "filesync/base/client/base/string_util.h"

#include <string>

#include "gtest/gtest.h"

namespace vasko {
namespace {

TEST(TrimIncompleteUtf8SuffixTest, Table) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"a\xC3", "a"},
      {"a\xC3\xA9", "a\xC3\xA9"},
      {"a\xE2\x82", "a"},
      {"a\xE2\x82\xAC", "a\xE2\x82\xAC"},
      {"a\x80\x80", "a"},
      {"\x80", "\x80"},
      {"\x80\x80\x80", "\x80\x80\x80"},
      {"\xF0\x9F\x98", ""},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC3", ""},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    TrimIncompleteUtf8Suffix(&text);
    EXPECT_EQ(text, c.out) << testing::PrintToString(c.in);
  }
}

TEST(StartsWithTest, EmptyAndLongerPrefix) {
  EXPECT_TRUE(StartsWith("abc", ""));
  EXPECT_TRUE(StartsWith("abc", "ab"));
  EXPECT_TRUE(StartsWith("abc", "abc"));
  EXPECT_FALSE(StartsWith("abc", "abcd"));
  EXPECT_FALSE(StartsWith("abc", "b"));
  EXPECT_TRUE(StartsWith(std::string("a\0b", 3), std::string("a\0", 2)));
}

TEST(HexColorTest, FormatTable) {
  EXPECT_EQ(FormatHexColor(65280), "#00ff00");
  EXPECT_EQ(FormatHexColor(0), "#000000");
  EXPECT_EQ(FormatHexColor(0xFFFFFF), "#ffffff");
  EXPECT_EQ(FormatHexColor(16777216), "");
  EXPECT_EQ(FormatHexColor(~uint64_t{0}), "");
}

TEST(HexColorTest, ParseTable) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  };
  const Case cases[] = {
      {"#00ff00", true, 65280}, {"00ff00", true, 65280}, {"#", false, 0},
      {"", false, 0},           {"00fg00", false, 0},   {"0x10", true, 16},
      {"-1", true, -1},         {"##1", false, 0},      {"7fffffffffffffff", false, 0},
      {"ffffffffffffffffff", false, 0},
  };
  for (const Case& c : cases) {
    int64_t value = 12345;
    EXPECT_EQ(ParseHexColor(c.text, &value), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : 12345) << c.text;
  }
  int64_t value = 0;
  EXPECT_FALSE(ParseHexColor(nullptr, &value));
}

}  // namespace
}  // namespace vasko
