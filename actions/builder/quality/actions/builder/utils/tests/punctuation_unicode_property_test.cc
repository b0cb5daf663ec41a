/*
 * Checks which code points count as punctuation, then run replacement driven by that property,
 * then the normalisation of whole query texts. Each test builds its own objects and shares no
 * state with the others. Expected texts are compared exactly, spaces included.
 */
#include "actions/builder/quality/actions/builder/utils/punctuation_unicode_property.h"

#include <string>

#include "actions/builder/i18n/utf8/strutil.h"
#include "gtest/gtest.h"

namespace quality {
namespace actions {
namespace utils {
namespace {

TEST(PunctuationUnicodePropertyTest, Members) {
  PunctuationUnicodeProperty punctuation;
  for (char32_t c : {U'&', U'.', U'-', U'\n', U'!', U'\'', U'\u00A9'}) {
    EXPECT_TRUE(punctuation.Has(c)) << static_cast<int>(c);
  }
  for (char32_t c : {U'+', U'_', U'0', U'9', U' ', U'\u00A0', U'\uFF06', U'a', U'\u00E9'}) {
    EXPECT_FALSE(punctuation.Has(c)) << static_cast<int>(c);
  }
}

TEST(PunctuationUnicodePropertyTest, ReplacePropertyRuns) {
  PunctuationUnicodeProperty punctuation;
  EXPECT_EQ(i18n::utf8::ReplacePropertyRuns("it's-all!", punctuation, ""), "itsall");
  // Neighbouring matches form one run and get one replacement, so "a.-b" becomes "a b" with a
  // single space.
  EXPECT_EQ(i18n::utf8::ReplacePropertyRuns("a.-b", punctuation, " "), "a b");
  EXPECT_EQ(i18n::utf8::ReplacePropertyRuns("", punctuation, " "), "");
  EXPECT_EQ(i18n::utf8::ReplacePropertyRuns("!x!", punctuation, "_"), "_x_");
}

TEST(NormalizeQueryTextTest, Cases) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The ending of "John's" is dropped, whereas "Dupont's's " with a space after it loses only its
  // apostrophes and keeps both letters.
  const Case kCases[] = {
      {"John's", "john"},
      {"Mary-Ann  Smith", "maryann smith"},
      {"", ""},
      {"  \xC3\x89LODIE\xE3\x80\x80" "Dupont's's ", "\xC3\xA9lodie dupontss"},
      {"R2-D2, please!", "r2d2 please"},
      {"\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3", "abc"},
  };
  for (const Case& c : kCases) EXPECT_EQ(NormalizeQueryText(c.in, "en"), c.out) << c.in;
}

}  // namespace
}  // namespace utils
}  // namespace actions
}  // namespace quality
