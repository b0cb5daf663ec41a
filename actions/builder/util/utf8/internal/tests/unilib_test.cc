/*
 * Checks UTF-8 validation, repair, lowercasing and log escaping against answers reached another
 * way: a plain decoder for validity, ICU for lowercase, and literal cases for the edges.
 * Exhaustive loops run over short byte sequences and over code points, while random texts and one
 * long joined text exercise the switches between the fast ASCII loops and the state tables. Bare
 * numbers expected from LowercaseChunk are its exit codes: 239 for a full destination, 241 for
 * finished input.
 */
#include "actions/builder/util/utf8/internal/unilib.h"

#include <stdint.h>

#include <string>
#include <vector>

#include <android/log_testing.h>

#include "actions/builder/util/utf8/internal/encode_code_point.h"
#include "gtest/gtest.h"
#include "unicode/uchar.h"

namespace utf8 {
namespace {

// An independent decoder: the length of the longest prefix of shortest-form UTF-8
// without surrogates or values above U+10FFFF.
int ReferenceValidPrefix(const uint8_t* s, int n) {
  int i = 0;
  while (i < n) {
    uint8_t b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    int len;
    uint32_t cp, min;
    if (b >= 0xC0 && b < 0xE0) {
      len = 2, cp = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b < 0xF0) {
      len = 3, cp = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b < 0xF8) {
      len = 4, cp = b & 0x07, min = 0x10000;
    } else {
      return i;
    }
    if (i + len > n) return i;
    for (int j = 1; j < len; ++j) {
      if ((s[i + j] & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (s[i + j] & 0x3F);
    }
    // The minimum refuses overlong forms: C0 80 decodes to 0, under 0x80. ED A0 80 decodes to
    // 0xD800 and fails as a surrogate, F4 90 80 80 to 0x110000 and fails the upper bound.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
    i += len;
  }
  return n;
}


int PrefixOf(const uint8_t* s, int n) {
  return Utf8ValidPrefixLength(reinterpret_cast<const char*>(s), n);
}

TEST(Utf8ValidationTest, AgreesWithReferenceOnEverySequenceUpToThreeBytes) {
  uint8_t s[3];
  for (int a = 0; a < 256; ++a) {
    s[0] = static_cast<uint8_t>(a);
    ASSERT_EQ(PrefixOf(s, 1), ReferenceValidPrefix(s, 1)) << a;
    for (int b = 0; b < 256; ++b) {
      s[1] = static_cast<uint8_t>(b);
      ASSERT_EQ(PrefixOf(s, 2), ReferenceValidPrefix(s, 2)) << a << " " << b;
      for (int c = 0; c < 256; ++c) {
        s[2] = static_cast<uint8_t>(c);
        ASSERT_EQ(PrefixOf(s, 3), ReferenceValidPrefix(s, 3)) << a << " " << b << " " << c;
      }
    }
  }
}

TEST(Utf8ValidationTest, AgreesWithReferenceOnFourByteSamplesAndLongTexts) {
  // The fixed seed gives the same bytes on each run. The state wraps modulo 2^32, and bits 16 to
  // 23 are taken because the lowest bits of such a generator repeat after few steps.
  uint32_t state = 12345;
  auto next = [&state]() {
    state = state * 1103515245u + 12345u;
    return static_cast<uint8_t>(state >> 16);
  };
  const uint8_t kLeads[] = {0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF7};
  uint8_t s[4];
  for (int i = 0; i < 400000; ++i) {
    s[0] = kLeads[next() % sizeof(kLeads)];
    // Each trailing byte is a continuation about 5 times in 8 (half are forced, plus a quarter of
    // the rest), so roughly a quarter of the samples have three of them and reach the range
    // checks.
    for (int j = 1; j < 4; ++j) s[j] = (next() & 1) ? static_cast<uint8_t>(0x80 | (next() & 0x3F)) : next();
    ASSERT_EQ(PrefixOf(s, 4), ReferenceValidPrefix(s, 4));
  }
  // Longer texts mixing ASCII runs (the fast path) with arbitrary bytes.
  for (int i = 0; i < 20000; ++i) {
    std::vector<uint8_t> text(static_cast<size_t>(next() % 40));
    // About 7 bytes in 8 come out as ASCII, so an eight-byte group is pure ASCII about one time in
    // three and both paths get used.
    for (uint8_t& b : text) b = (next() % 4 != 0) ? static_cast<uint8_t>(next() & 0x7F) : next();
    int n = static_cast<int>(text.size());
    ASSERT_EQ(PrefixOf(text.data(), n), ReferenceValidPrefix(text.data(), n));
    ASSERT_EQ(IsStructurallyValidUtf8(reinterpret_cast<const char*>(text.data()), n),
              ReferenceValidPrefix(text.data(), n) == n);
  }
}

TEST(Utf8ValidationTest, EdgeCases) {
  struct Case {
    std::string text;
    int prefix;
  };
  // In the last case eight letters go as one group, then the table scan takes four letters and the
  // three-byte character, 8 + 4 + 3 = 15, and stops at FF.
  const Case kCases[] = {
      {"", 0},
      {"plain ascii text longer than eight", 34},
      {"\xED\xA0\x80", 0},                      // encoded surrogate
      {"abc\xE2\x82", 3},                       // cut-off 3-byte character
      {"\xC0\x80", 0},                          // overlong NUL
      {"\xF4\x90\x80\x80", 0},                  // above U+10FFFF
      {"\xF4\x8F\xBF\xBF", 4},                  // U+10FFFF
      {"\xEF\xBF\xBF", 3},                      // noncharacter U+FFFF is structurally valid
      {"abcdefgh\x80", 8},                      // stray continuation after a fast group
      {"abcdefghijkl\xE2\x82\xAC\xFF", 15},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Utf8ValidPrefixLength(c.text.data(), static_cast<int>(c.text.size())), c.prefix)
        << EscapeForLog(c.text.data(), static_cast<int>(c.text.size()));
    EXPECT_EQ(IsStructurallyValidUtf8(c.text),
              c.prefix == static_cast<int>(c.text.size()));
  }
}

TEST(ReplaceInvalidUtf8Test, EachBadByteBecomesOneReplacement) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Once a lead byte is replaced, the continuation bytes after it are invalid on their own, so ED
  // A0 80 gives three spaces. Literals are split where the next letter is a hex digit and would
  // otherwise join the \x escape.
  const Case kCases[] = {
      {"", ""},
      {"ok \xC3\xA9", "ok \xC3\xA9"},
      {"\xED\xA0\x80", "   "},
      {"abc\xE2\x82", "abc  "},
      {"a\x80" "b", "a b"},
      {"\xE2\x82" "A", "  A"},
      {"\xFF\xFE\xF0\x9F\x98\x80", "  \xF0\x9F\x98\x80"},
  };
  for (const Case& c : kCases) {
    int n = static_cast<int>(c.in.size());
    EXPECT_EQ(ReplaceInvalidUtf8Copy(c.in.data(), n, ' '), c.out);
    std::string in_place = c.in;
    ReplaceInvalidUtf8InPlace(&in_place, ' ');
    EXPECT_EQ(in_place, c.out);
    std::string dst(static_cast<size_t>(n) + 2, '#');
    EXPECT_EQ(ReplaceInvalidUtf8(c.in.data(), n, '?', &dst[0], n + 2), n);
  }
  ReplaceInvalidUtf8InPlace(nullptr, ' ');
}

TEST(ReplaceInvalidUtf8DeathTest, MisuseIsFatal) {
  char dst[4];
  EXPECT_DEATH(ReplaceInvalidUtf8("abcdef", 6, ' ', dst, 4), "dst_bytes >= src_bytes");
  // The capacity suffices this time, so that only the replacement check can fail; 7F is one past
  // its upper bound.
  EXPECT_DEATH(ReplaceInvalidUtf8("ab", 2, '\x7F', dst, 4),
               "Check failed: replace_char >= 0x20 && replace_char <= 0x7E ");
}

bool AssignedBy10(UChar32 c) {
  UVersionInfo age;
  u_charAge(c, age);
  return age[0] != 0 && (age[0] < 10 || (age[0] == 10 && age[1] == 0));
}

uint32_t ExpectedLower(uint32_t c) {
  UChar32 l = u_tolower(static_cast<UChar32>(c));
  // A mapping counts only if both ends existed in Unicode 10.0; otherwise the character is
  // expected back unchanged, whatever newer data ICU carries.
  return AssignedBy10(static_cast<UChar32>(c)) && AssignedBy10(l) ? static_cast<uint32_t>(l) : c;
}

TEST(LowercaseUtf8Test, AgreesWithIcuSimpleMappingOverAllCodePoints) {
  std::string all, expected;
  for (uint32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string one = EncodeCodePoint(c);
    std::string want = EncodeCodePoint(ExpectedLower(c));
    ASSERT_EQ(LowercaseUtf8(one), want) << std::hex << c;
    if (c < 0x20000 || c >= 0xE0000) {
      all += one;
      expected += want;
    }
  }
  // One long text: the ASCII fast path, the state machine and their hand-overs.
  EXPECT_EQ(LowercaseUtf8(all), expected);
}

TEST(LowercaseUtf8Test, EdgeCases) {
  struct Case {
    std::string in;
    std::string out;
  };
  // U+0130 gives a bare "i" because the mapping is one to one, without the combining dot of the
  // full mapping. The characters [ @ ` { lie directly beside the two letter ranges.
  const Case kCases[] = {
      {"", ""},
      {"\xC3\x80" "B", "\xC3\xA0" "b"},
      {"\xC4\xB0", "i"},                        // U+0130
      {"\xE1\xBA\x9E", "\xC3\x9F"},             // U+1E9E
      {"\xC3\x9F", "\xC3\x9F"},                 // U+00DF unchanged
      {"\xE1\xB2\x90", "\xE1\xB2\x90"},         // U+1C90 is after Unicode 10.0
      {"\xE2\x84\xAA", "k"},                    // KELVIN SIGN
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ[@`{", "abcdefghijklmnopqrstuvwxyz[@`{"},
      {"x\xC3\x89TAT Z", "x\xC3\xA9tat z"},
      {"\xF0\x90\x90\x80" "A", "\xF0\x90\x90\xA8" "a"},  // Deseret
  };
  for (const Case& c : kCases) EXPECT_EQ(LowercaseUtf8(c.in), c.out) << c.in;
}

TEST(LowercaseUtf8Test, GrowsItsBufferWhenCharactersExpand) {
  // U+023A (two bytes) lowercases to U+2C65 (three bytes).
  for (int count : {1, 40, 200, 5000}) {
    // With count 40 the source is 86 bytes and the first buffer in LowercaseUtf8 holds 118, but
    // the result needs 126, so growth starts from the stack buffer. With count 1 everything fits.
    std::string in, want;
    for (int i = 0; i < count; ++i) {
      in += "\xC8\xBA";
      want += "\xE2\xB1\xA5";
      if (i % 7 == 0) {
        in += "Q";
        want += "q";
      }
    }
    EXPECT_EQ(LowercaseUtf8(in), want) << count;
  }
}

TEST(LowercaseUtf8Test, InvalidInputIsLoggedAndRepaired) {
  platform_testing::ClearLogRecords();
  EXPECT_EQ(LowercaseUtf8(std::string("A\xFF" "B")), "a b");
  bool found = false;
  for (const auto& record : platform_testing::LogRecords()) {
    // The B is logged as \x42 because a plain B after \xff would read as a further hex digit.
    if (record.text.find("Invalid UTF-8: A\\xff\\x42") != std::string::npos) found = true;
  }
  EXPECT_TRUE(found);
}

TEST(LowercaseChunkTest, FullDestinationStopsBeforeTheCharacter) {
  // Room for the source only: the first expanding character does not fit.
  std::string in = "ab\xC8\xBA\xC8\xBA";
  char dst[6];
  int consumed, filled, changed;
  EXPECT_EQ(LowercaseChunk(in.data(), 6, dst, 6, &consumed, &filled, &changed), 239);
  // Equal counts show that no U+023A was converted, since each one adds a byte to the output.
  EXPECT_EQ(consumed, filled);
  EXPECT_LE(consumed, 4);
  EXPECT_EQ(LowercaseChunk(in.data(), 6, dst, 2, &consumed, &filled, &changed), 239);
  EXPECT_EQ(LowercaseChunk(in.data(), 0, dst, 0, &consumed, &filled, &changed), 241);
}

TEST(EscapeForLogTest, Cases) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case kCases[] = {
      {"plain", "plain"},
      {"\t\n\r\"'\\", "\\t\\n\\r\\\"\\'\\\\"},
      {"\x01z", "\\x01z"},
      {"\xC3\xA9" "a", "\\xc3\\xa9\\x61"},
      {"\x7F" "g", "\\x7fg"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(EscapeForLog(c.in.data(), static_cast<int>(c.in.size())), c.out);
  }
}

}  // namespace
}  // namespace utf8
