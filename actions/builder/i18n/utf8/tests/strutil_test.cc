/*
 * Checks the matching form in three ways: a table of exact results, a sweep that normalises each
 * code point twice, and a comparison with a reference built from ICU's own NFD, simple case
 * folding and NFC. The whitespace and property-run operations are checked through small tables of
 * byte strings. Tests that expect a log line clear the captured records first and then search them
 * with a shared helper. Fatal preconditions are checked with death tests that match the text of
 * the failed check.
 */
#include "actions/builder/i18n/utf8/strutil.h"

#include <stdint.h>

#include <string>

#include "actions/builder/util/utf8/internal/encode_code_point.h"
#include <android/log_testing.h>

#include "gtest/gtest.h"
#include "unicode/normalizer2.h"
#include "unicode/uchar.h"
#include "unicode/unistr.h"

namespace i18n {
namespace utf8 {
namespace {

using ::utf8::EncodeCodePoint;

// Pairs of input and expected bytes. Literals are split where the letter after a hex escape is
// itself a hex digit, as in "\x8D" "b".
TEST(NormalizeForMatchingTest, EdgeCases) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case kCases[] = {
      {"", ""},
      {"\xEF\xBC\xA1\xCC\x88", "\xC3\xA4"},         // full-width A + diaeresis
      {"\xC4\xB0", "i"},                            // U+0130
      {"a\xE2\x80\x8D" "b\xD9\x80" "c", "abc"},     // U+200D and U+0640 removed
      {"\xC2\xA0\xC2\xB2\xC3\x9F", "\xC2\xA0\xC2\xB2\xC3\x9F"},  // kept
      {"\xCF\x82", "\xCF\x83"},                     // final sigma
      {"\xE3\x80\x80", " "},                        // ideographic space
      {"\xC3\x89TAT", "\xC3\xA9tat"},
      {"E\xCC\x81", "\xC3\xA9"},                    // composed
      {"\xE2\x89\xAE", "\xE2\x89\xAE"},             // kept without decomposition
      {"<\xCC\xB8", "<\xCC\xB8"},                   // and so never composed
      {"\xEF\xAC\x81", "fi"},                       // U+FB01
      {"\xF0\x9F\x86\x9C", "2nd scr"},              // squared Latin sign
      {"\xF0\x9F\x86\x9D", " 2k"},
      {"\xE2\x91\xA0", "\xE2\x91\xA0"},             // circled digit not mapped
      {"\xC2\xBD", "\xC2\xBD"},                     // fraction not mapped
      {"\xEF\xBD\xA1", "\xEF\xBD\xA1"},             // narrow U+FF61 excluded
      {"\xEF\xBD\xB6", "\xE3\x82\xAB"},             // narrow katakana KA
      {"\xD7\xB0", "\xD7\x95\xD7\x95"},             // U+05F0
      {"\xEA\xB0\x80", "\xEA\xB0\x80"},             // Hangul stays composed
      {"\xE1\xB2\x90", "\xE1\xB2\x90"},             // assigned after Unicode 10.0
      {"\xEF\xB9\xB2", "\xD9\x8C"},                 // U+FE72 drops its leading space
      {"\xE2\x84\xAA", "k"},                        // KELVIN SIGN
  };
  for (const Case& c : kCases) EXPECT_EQ(NormalizeForMatching(c.in), c.out) << c.in;
}

TEST(NormalizeForMatchingTest, IsIdempotentOverAllCodePoints) {
  for (uint32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are skipped because they have no valid UTF-8 encoding.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string once = NormalizeForMatching(EncodeCodePoint(c));
    // Matching forms may be normalised again by a later step, so a second pass must change
    // nothing. The assertion ends the sweep at the first code point that breaks this and prints it
    // in hex.
    ASSERT_EQ(NormalizeForMatching(once), once) << std::hex << c;
  }
}

bool AssignedBy10(UChar32 c) {
  UVersionInfo age;
  u_charAge(c, age);
  return age[0] != 0 && (age[0] < 10 || (age[0] == 10 && age[1] == 0));
}

// The rule for code points with at most a canonical decomposition: decompose, fold
// simply, repeat, then compose as in NFC.
std::string Reference(UChar32 c, const icu::Normalizer2& nfd, const icu::Normalizer2& nfc) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString s(c);
  // Folding can yield a character that decomposes again, and decomposition can expose a letter
  // still to be folded, hence the repeated rounds. U+00C9 becomes E and U+0301, then e and U+0301,
  // and the final NFC step composes U+00E9.
  for (int round = 0; round < 3; ++round) {
    s = nfd.normalize(s, status);
    icu::UnicodeString folded;
    // moveIndex32 steps by code point, so a surrogate pair is folded as one character.
    for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) {
      // u_foldCase maps one code point to one code point, so U+00DF stays as it is and does not
      // become "ss".
      folded.append(u_foldCase(s.char32At(i), U_FOLD_CASE_DEFAULT));
    }
    s = folded;
  }
  std::string out;
  nfc.normalize(s, status).toUTF8String(out);
  return out;
}

TEST(NormalizeForMatchingTest, AgreesWithCanonicalFoldingReference) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  ASSERT_TRUE(U_SUCCESS(status));
  int checked = 0;
  for (UChar32 c = 0; c < 0x20000; ++c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || !AssignedBy10(c)) continue;
    int type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
    // The reference knows canonical decompositions only, so characters with a compatibility
    // mapping are left to the table above.
    if (type != U_DT_NONE && type != U_DT_CANONICAL) continue;
    // The matching data has its own rules for code points listed here. U+0130, for one, becomes a
    // plain "i", while the reference would keep U+0307 after it, and U+0640 is removed altogether.
    if (c == 0x0130 || (c >= 0x05F0 && c <= 0x05F2) || c == 0xFB1F || c == 0x309B ||
        c == 0x309C || (c >= 0x0D7A && c <= 0x0D7F) || c == 0x0640 || c == 0xFE73 ||
        (c >= 0x180B && c <= 0x180D) || (c >= 0x200C && c <= 0x200F) ||
        (c >= 0x202A && c <= 0x202E) || (c >= 0xFE00 && c <= 0xFE0F) || c == 0x226E ||
        c == 0x226F || (c >= 0x1112E && c <= 0x115BB) || (c >= 0x1F19B && c <= 0x1F1AC)) {
      continue;
    }
    // Parts that map by compatibility (U+03D3 holds U+03D2) are outside this rule.
    icu::UnicodeString parts = nfd->normalize(icu::UnicodeString(c), status);
    // The character's own type is not enough: each part of its full decomposition must also be
    // free of compatibility mappings.
    bool canonical_parts = true;
    for (int32_t i = 0; i < parts.length(); i = parts.moveIndex32(i, 1)) {
      int part_type = u_getIntPropertyValue(parts.char32At(i), UCHAR_DECOMPOSITION_TYPE);
      if (part_type != U_DT_NONE && part_type != U_DT_CANONICAL) canonical_parts = false;
    }
    if (!canonical_parts) continue;
    std::string want = Reference(c, *nfd, *nfc);
    ASSERT_EQ(NormalizeForMatching(EncodeCodePoint(static_cast<uint32_t>(c))), want)
        << std::hex << c;
    ++checked;
  }
  // The lower bound makes the test fail if the filters above come to skip most of the range, which
  // would otherwise pass with little compared.
  EXPECT_GT(checked, 70000);
}

// Finds the text anywhere within a captured record, so callers can pass just the start of a
// message.
bool Logged(const std::string& text) {
  for (const auto& record : platform_testing::LogRecords()) {
    if (record.text.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(WhitespaceOperationsTest, CollapseWhitespace) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case kCases[] = {
      {"", ""},
      {"  a\t\xE3\x80\x80" "b\n", "a b"},
      {"one", "one"},
      {"   ", ""},
      {"a \xC2\xA0 b  c", "a b c"},
      {"x\xFFy", "x y"},
  };
  for (const Case& c : kCases) {
    std::string s = c.in;
    CollapseWhitespace(&s);
    EXPECT_EQ(s, c.out) << c.in;
  }
  // The "x\xFFy" case above has already logged a message of this kind, so the records are cleared
  // to leave only what the next call writes.
  platform_testing::ClearLogRecords();
  std::string invalid = "a\x80";
  CollapseWhitespace(&invalid);
  // The "a" after the colon shows that the message carries the text that was passed in.
  EXPECT_TRUE(Logged(" Not Structurally Valid: a"));
}

TEST(WhitespaceOperationsTest, RemoveAllWhitespace) {
  // The length of 5 takes in the NUL and the "c"; the result ends at that NUL.
  EXPECT_EQ(RemoveAllWhitespaceCopy("a b\0c", 5), "ab");
  // The three bytes after "a" are U+202F, which counts as whitespace here although it is a
  // no-break space.
  EXPECT_EQ(RemoveAllWhitespaceCopy(" a\xE2\x80\xAF" "b\t\n", 8), "ab");
  EXPECT_EQ(RemoveAllWhitespaceCopy("", 0), "");
  platform_testing::ClearLogRecords();
  EXPECT_EQ(RemoveAllWhitespaceCopy("a\xFF" "b", 3), "ab");  // the bad byte became a space
  EXPECT_TRUE(Logged(" Not Structurally Valid: "));
  char buffer[8];
  RemoveAllWhitespace("x y z", 5, buffer);
  EXPECT_STREQ(buffer, "xyz");
}

// The patterns quote the checked expressions, so they depend on the names of the locals and
// parameters in the implementation.
TEST(WhitespaceOperationsDeathTest, MisuseIsFatal) {
  char buffer[8] = "a b";
  EXPECT_DEATH(RemoveAllWhitespace(buffer, 3, buffer), "Check failed: src != dest ");
  EXPECT_DEATH(CollapseWhitespace(nullptr), "Check failed: s ");
}

TEST(WhitespaceOperationsTest, FindNextPropertyRun) {
  const ::utf8::UnicodeProperty& ws = ::utf8::GetWhitespaceProperty();
  absl::string_view text = "a  b";
  struct Case {
    size_t start;
    size_t offset;
    size_t size;
  };
  // In "a  b", start 0 finds both spaces at offset 1, and start 2 falls inside the run and finds
  // the one left. Start 3 has no run after it, and start 9 is clamped; both give the empty view at
  // offset 4.
  const Case kCases[] = {{0, 1, 2}, {2, 2, 1}, {3, 4, 0}, {9, 4, 0}};
  for (const Case& c : kCases) {
    absl::string_view run = FindNextPropertyRun(ws, text, c.start);
    EXPECT_EQ(static_cast<size_t>(run.data() - text.data()), c.offset) << c.start;
    EXPECT_EQ(run.size(), c.size) << c.start;
  }
}

}  // namespace
}  // namespace utf8
}  // namespace i18n
