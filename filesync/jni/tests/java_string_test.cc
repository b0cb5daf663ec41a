#include "filesync/jni/client/jni/java_string.h"

#include <string>

#include "gtest/gtest.h"

namespace vasko {
namespace {

TEST(Utf8ToUtf16Test, ConvertsExactlyTheGivenBytes) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},  // a NUL is a character
      {"\xC3\xA9", u"\u00E9"},                               // é, 2 bytes
      {"\xD7\xA9", u"\u05E9"},                               // ש
      {"\xE2\x82\xAC", u"\u20AC"},                           // €, 3 bytes
      {"\xF0\x9F\x98\x80", u"\U0001F600"},                   // 4 bytes: a surrogate pair
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"\xFF", u"\uFFFD"},                                   // never a lead byte
      {"\x80x", u"\uFFFDx"},                                 // a stray continuation
      {"\xC3", u"\uFFFD"},                                   // cut at the end
      {"\xE2\x82", u"\uFFFD"},
      {"\xE2\x28\xA1", u"\uFFFD(\uFFFD"},                    // bad second byte kept apart
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                         // overlong
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},               // overlong, 3 bytes
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},               // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},     // past U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8.data(), c.utf8.size()), c.utf16) << c.utf8;
  }
  const char buffer[] = {'a', 'b', 'c'};  // no terminator
  EXPECT_EQ(Utf8ToUtf16(buffer, 2), u"ab");
}

TEST(Utf16ToUtf8Test, WritesStandardUtf8) {
  struct Case {
    std::u16string utf16;
    std::string utf8;
  };
  const Case cases[] = {
      {u"", ""},
      {u"abc", "abc"},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},  // NUL stays one byte
      {u"\u00E9", "\xC3\xA9"},
      {u"\u20AC", "\xE2\x82\xAC"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},  // a pair becomes one 4-byte sequence
      {std::u16string(1, u'\xD83D'), "\xEF\xBF\xBD"},  // unpaired lead surrogate
      {std::u16string(1, u'\xDE00') + u"x", "\xEF\xBF\xBDx"},  // unpaired trail
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf16ToUtf8(c.utf16.data(), c.utf16.size()), c.utf8);
    if (c.utf8.find("\xEF\xBF\xBD") == std::string::npos) {
      EXPECT_EQ(Utf8ToUtf16(c.utf8.data(), c.utf8.size()), c.utf16) << "round trip";
    }
  }
}

}  // namespace
}  // namespace vasko
