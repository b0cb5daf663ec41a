/*
 * Checks the whitespace, horizontal whitespace and letter properties against independent
 * definitions written out here or taken from ICU. One test walks all code points except
 * surrogates, another compares the span methods with the base class's versions on generated texts,
 * and the last pins edge cases such as invalid and cut-off bytes. Span lengths are counted in
 * bytes, not characters.
 */
#include "actions/builder/util/utf8/internal/unicodeproperty.h"

#include <stdint.h>

#include <string>
#include <vector>

#include "actions/builder/util/utf8/internal/encode_code_point.h"
#include "gtest/gtest.h"
#include "unicode/uchar.h"

namespace utf8 {
namespace {

bool ExpectedWhitespace(uint32_t c) {
  static const uint32_t kSet[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680,
                                  0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
                                  0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F,
                                  0x205F, 0x3000};
  for (uint32_t s : kSet) {
    if (s == c) return true;
  }
  return false;
}

// Takes seven line-breaking characters out of the 25 above (0x0A to 0x0D, 0x85, 0x2028 and
// 0x2029), which leaves the 18 expected below.
bool ExpectedHorizWhitespace(uint32_t c) {
  return ExpectedWhitespace(c) && !(c >= 0x0A && c <= 0x0D) && c != 0x85 && c != 0x2028 &&
         c != 0x2029;
}

// A letter here is broader than the Unicode category: marks, numbers and a few listed extras count
// too. The extras are tested first, so they pass whatever their category.
bool ExpectedLetter(uint32_t c) {
  static const uint32_t kExtra[] = {0x2B, 0x5F, 0x200C, 0x200D, 0x309B, 0x309C, 0x30A0,
                                    0xFF06, 0xFF0B, 0xFF3F};
  for (uint32_t s : kExtra) {
    if (s == c) return true;
  }
  UVersionInfo age;
  u_charAge(static_cast<UChar32>(c), age);
  // An age of 0 means unassigned. Characters added after Unicode 10.0 are refused as well, so that
  // linking a newer ICU does not change the expected set.
  if (age[0] == 0 || age[0] > 10 || (age[0] == 10 && age[1] > 0)) return false;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

// The base class's generic operations over another class's code-point membership.
class GenericOver : public UnicodeProperty {
 public:
  // Overrides just the code-point test, so the span methods called on it are those inherited from
  // the base class, giving a reference to compare a property's own spans with.
  explicit GenericOver(const UnicodeProperty& inner) : inner_(inner) {}
  bool Has(char32_t c) const override { return inner_.Has(c); }
  using UnicodeProperty::Has;

 private:
  // Held by reference, so the wrapped property must outlive this object.
  const UnicodeProperty& inner_;
};

struct SetCase {
  const char* name;
  const UnicodeProperty& property;
  bool (*expected)(uint32_t);
};

TEST(UnicodePropertyTest, SetsAgreeWithTheirDefinitionOverAllCodePoints) {
  const SetCase kSets[] = {{"whitespace", GetWhitespaceProperty(), ExpectedWhitespace},
                           {"horizontal", GetHorizWhitespaceProperty(), ExpectedHorizWhitespace},
                           {"letter", GetLetterProperty(), ExpectedLetter}};
  for (const SetCase& set : kSets) {
    int members = 0;
    for (uint32_t c = 0; c <= 0x10FFFF; ++c) {
      // Surrogates are not scalar values, and EncodeCodePoint requires one.
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      bool want = set.expected(c);
      std::string bytes = EncodeCodePoint(c);
      ASSERT_EQ(set.property.Has(static_cast<char32_t>(c)), want) << set.name << std::hex << c;
      ASSERT_EQ(set.property.Has(bytes.data(), static_cast<int>(bytes.size())), want)
          << set.name << std::hex << c;
      // The text is a single character, so one span must cover it all and the other must be 0. For
      // whitespace, U+3000 takes three bytes and gives a member span of 3 and a non-member span of
      // 0.
      int span = set.property.MemberPrefixLength(bytes.data(), static_cast<int>(bytes.size()));
      ASSERT_EQ(span, want ? static_cast<int>(bytes.size()) : 0) << set.name << std::hex << c;
      int span_not =
          set.property.NonMemberPrefixLength(bytes.data(), static_cast<int>(bytes.size()));
      ASSERT_EQ(span_not, want ? 0 : static_cast<int>(bytes.size())) << set.name << std::hex << c;
      members += want;
    }
    if (set.expected == ExpectedWhitespace) {
      // The totals guard the expected lists themselves: a value dropped from both the list and the
      // property would pass the comparison above but not this count.
      EXPECT_EQ(members, 25);
    } else if (set.expected == ExpectedHorizWhitespace) {
      EXPECT_EQ(members, 18);
    }
  }
}

TEST(UnicodePropertyTest, TableSpansMatchTheGenericSpansOnMixedTexts) {
  const char* const kPieces[] = {"a", " ", "\t", "\n", "\xC2\xA0", "\xE3\x80\x80", "\xC3\xA9",
                                 "1", "-", ".", "\xE2\x80\xAF", "\xF0\x9F\x98\x80", "\xE6\x97\xA5",
                                 "\xE2\x80\xA8", "+", "abcdefgh", "        "};
  const UnicodeProperty* const kProperties[] = {&GetWhitespaceProperty(),
                                                &GetHorizWhitespaceProperty(), &GetLetterProperty()};
  // The fixed seed makes the texts the same on every run, so a failure can be repeated.
  uint32_t state = 7;
  for (int i = 0; i < 5000; ++i) {
    std::string text;
    // Unsigned arithmetic wraps at 32 bits, and the upper half picks 0 to 7 pieces. The first step
    // turns 7 into 3429651764, whose upper half is 52332, so the first text has 4 pieces. A count
    // of 0 covers the empty text.
    int pieces = static_cast<int>((state = state * 1103515245u + 12345u) >> 16) % 8;
    for (int j = 0; j < pieces; ++j) {
      state = state * 1103515245u + 12345u;
      text += kPieces[(state >> 16) % (sizeof(kPieces) / sizeof(kPieces[0]))];
    }
    int n = static_cast<int>(text.size());
    for (const UnicodeProperty* property : kProperties) {
      GenericOver generic(*property);
      ASSERT_EQ(property->MemberPrefixLength(text.data(), n), generic.MemberPrefixLength(text.data(), n)) << text;
      ASSERT_EQ(property->NonMemberPrefixLength(text.data(), n), generic.NonMemberPrefixLength(text.data(), n)) << text;
      ASSERT_EQ(property->MemberSuffixLength(text.data(), n), generic.MemberSuffixLength(text.data(), n)) << text;
      // The iterator versions must stop at the same byte as the length versions, so the distance
      // from the start is compared.
      Utf8CharIterator begin(text.data()), end(text.data() + n);
      ASSERT_EQ(property->MemberPrefixEnd(begin, end).position() - text.data(),
                property->MemberPrefixLength(text.data(), n));
      ASSERT_EQ(property->NonMemberPrefixEnd(begin, end).position() - text.data(),
                property->NonMemberPrefixLength(text.data(), n));
    }
  }
}

TEST(UnicodePropertyTest, SpanEdgeCases) {
  const UnicodeProperty& ws = GetWhitespaceProperty();
  struct Case {
    std::string text;
    int member_prefix;
    int non_member_prefix;
    int member_suffix;
  };
  // In the second row the suffix is 4 because the blank takes one byte and U+3000 three, while the
  // non-member prefix covers just "ab".
  const Case kCases[] = {
      {"", 0, 0, 0},
      {"ab \xE3\x80\x80", 0, 2, 4},
      {"ab", 0, 2, 0},
      {"   ", 3, 0, 3},
      {"  x\xFF y ", 2, 0, 1},         // spans stop before an invalid byte
      {"x\xE3\x80", 0, 1, 0},          // a cut-off character at the end
  };
  for (const Case& c : kCases) {
    int n = static_cast<int>(c.text.size());
    EXPECT_EQ(ws.MemberPrefixLength(c.text.data(), n), c.member_prefix) << c.text;
    EXPECT_EQ(ws.NonMemberPrefixLength(c.text.data(), n), c.non_member_prefix) << c.text;
    EXPECT_EQ(ws.MemberSuffixLength(c.text.data(), n), c.member_suffix) << c.text;
  }
  EXPECT_FALSE(ws.Has("\xE3\x80", 2));           // cut off: reads as U+FFFD
  // The value is one past the last code point, so the lookup must answer false for input outside
  // the Unicode range.
  EXPECT_FALSE(GetLetterProperty().Has(static_cast<char32_t>(0x110000)));
  EXPECT_EQ(*Utf8CharIterator("\xF0\x9F\x98\x80"), static_cast<char32_t>(0x1F600));
  Utf8CharIterator it("\xC3\xA9x");
  // One step must pass both bytes of the first character; stepping by a single byte would land on
  // a continuation byte instead of 'x'.
  ++it;
  EXPECT_EQ(*it, static_cast<char32_t>('x'));
}

}  // namespace
}  // namespace utf8
