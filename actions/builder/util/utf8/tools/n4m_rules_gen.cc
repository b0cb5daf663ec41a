// Build-time generator of the matching-form normalisation "n4m".
//
//   n4m_rules_gen rules <out.txt>     writes the rules in the normalisation compiler's
//                                     text form, from the system's ICU data limited to
//                                     code points assigned by Unicode 10.0;
//   n4m_rules_gen embed <in> <out.inc> writes a binary file as an aligned byte array.
//
// Each code point gets at most one mapping, by precedence: removal, the fixed
// mappings, the squared Latin signs, kept without decomposition, canonical
// decomposition, the selected compatibility decompositions, simple case folding. The
// compiler applies mappings recursively and composes as in NFC.
#include <stdint.h>
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "unicode/normalizer2.h"
#include "unicode/uchar.h"
#include "unicode/unistr.h"

namespace {

using Mapping = std::vector<UChar32>;

// ICU reports age 0.0 for an unassigned code point. Testing the age keeps the output at the
// Unicode 10.0 repertoire even when the installed ICU knows later characters.
bool AssignedBy10(UChar32 c) {
  UVersionInfo age;
  u_charAge(c, age);
  return age[0] != 0 && (age[0] < 10 || (age[0] == 10 && age[1] == 0));
}

bool In(UChar32 c, UChar32 lo, UChar32 hi) { return c >= lo && c <= hi; }

// These become one-way rules with an empty mapping, written as a bare "0640>".
bool IsRemoved(UChar32 c) {
  return c == 0x0640 || c == 0xFE73 || In(c, 0x180B, 0x180D) || In(c, 0x200C, 0x200F) ||
         In(c, 0x202A, 0x202E) || In(c, 0xFE00, 0xFE0F) || In(c, 0xE0100, 0xE01EF);
}

bool FixedMapping(UChar32 c, Mapping* out) {
  // Checked before the ICU decompositions, so these entries override them. U+0130, for example,
  // would canonically give 0049 0307, but here it becomes a plain 0069 without the dot.
  static const std::map<UChar32, Mapping> kFixed = {
      {0x0130, {0x0069}},
      {0x05F0, {0x05D5, 0x05D5}},
      {0x05F1, {0x05D5, 0x05D9}},
      {0x05F2, {0x05D9, 0x05D9}},
      {0xFB1F, {0x05D9, 0x05D9, 0x05B7}},
      {0x0D7A, {0x0D23, 0x0D4D}},
      {0x0D7B, {0x0D28, 0x0D4D}},
      {0x0D7C, {0x0D30, 0x0D4D}},
      {0x0D7D, {0x0D32, 0x0D4D}},
      {0x0D7E, {0x0D33, 0x0D4D}},
      {0x0D7F, {0x0D15, 0x0D4D}},
      {0x309B, {0x3099}},
      {0x309C, {0x309A}},
  };
  auto it = kFixed.find(c);
  if (it == kFixed.end()) return false;
  *out = it->second;
  return true;
}

bool SquaredLatin(UChar32 c, Mapping* out) {
  static const char* const kTexts[] = {
      "3d",     "2nd scr", " 2k",     "4k",          "8k",     " 5.1 ",
      " 7.1 ",  " 22.2 ",  " 60p ",   " 120p ",      "d",      " hc ",
      " hdr ",  " hi-res ", " lossless ", " shv ", " uhd ",  " vod "};
  // The range has 18 code points, matching the 18 texts, so the index below stays in bounds.
  // U+1F19E is index 3, "4k", and yields 0034 006B.
  if (!In(c, 0x1F19B, 0x1F1AC)) return false;
  out->clear();
  for (const char* p = kTexts[c - 0x1F19B]; *p != '\0'; ++p) out->push_back(*p);
  return true;
}

// Candidate returns an empty rule for these, so they get no mapping line at all and skip case
// folding too.
bool KeptWithoutDecomposition(UChar32 c) {
  switch (c) {
    case 0x226E: case 0x226F: case 0x1112E: case 0x1112F: case 0x1134B: case 0x1134C:
    case 0x114BB: case 0x114BC: case 0x114BE: case 0x115BA: case 0x115BB:
      return true;
    default:
      return false;
  }
}

// An allow list: a plain compatibility character not named here keeps its form. U+FB01 becomes
// 0066 0069, while U+2026 is not split into three full stops.
bool PlainCompatAllowed(UChar32 c) {
  static const UChar32 kSingles[] = {0x00B5, 0x0132, 0x0133, 0x013F, 0x0140, 0x0149,
                                     0x017F, 0x03D5, 0x03D6, 0x03F4, 0x03F5, 0x03F9,
                                     0x0587, 0x0EB3, 0x0EDC, 0x0EDD, 0x0F77, 0x0F79,
                                     0x1E9A, 0x2107, 0xFB4F};
  for (UChar32 s : kSingles) {
    if (c == s) return true;
  }
  return In(c, 0x01C4, 0x01CC) || In(c, 0x01F1, 0x01F3) || In(c, 0x03D0, 0x03D2) ||
         In(c, 0x03F0, 0x03F2) || In(c, 0x0675, 0x0678) || In(c, 0x2135, 0x2138) ||
         In(c, 0x3038, 0x303A) || In(c, 0xFB00, 0xFB06) || In(c, 0xFB13, 0xFB17);
}

// The reverse of PlainCompatAllowed: font variants are accepted unless excluded here.
bool FontCompatAllowed(UChar32 c) {
  static const UChar32 kExcluded[] = {0x2140,  0xFB29,  0x1D6C1, 0x1D6DB, 0x1D6FB, 0x1D715,
                                      0x1D735, 0x1D74F, 0x1D76F, 0x1D789, 0x1D7A9, 0x1D7C3};
  for (UChar32 s : kExcluded) {
    if (c == s) return false;
  }
  return !In(c, 0x1EE00, 0x1EEFF);
}

bool CompatTypeAllowed(UChar32 c) {
  switch (u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE)) {
    case U_DT_WIDE:
    case U_DT_INITIAL:
    case U_DT_MEDIAL:
    case U_DT_FINAL:
      return true;
    case U_DT_NARROW:
      return !In(c, 0xFF61, 0xFF65) && !In(c, 0xFFE8, 0xFFEE);
    case U_DT_FONT:
      return FontCompatAllowed(c);
    case U_DT_ISOLATED:
      return !In(c, 0xFDFA, 0xFDFC);
    case U_DT_COMPAT:
      return PlainCompatAllowed(c);
    case U_DT_SQUARE:
      return c == 0x1F23B;
    // Other types, such as circled, superscript and fraction, are refused; Candidate then still
    // tries case folding, so U+24B6 maps to 24D0.
    default:
      return false;
  }
}

// These Arabic presentation forms decompose to a space plus marks. Candidate drops the space, so
// U+FE70 gives 064B and no space is added to the text.
bool DropsLeadingSpace(UChar32 c) {
  return In(c, 0xFC5E, 0xFC63) || c == 0xFE70 || c == 0xFE72 || c == 0xFE74 ||
         c == 0xFE76 || c == 0xFE78 || c == 0xFE7A || c == 0xFE7C || c == 0xFE7E;
}

Mapping ToCodePoints(const icu::UnicodeString& s) {
  Mapping out;
  // The string is UTF-16, so the index moves by whole code points; a surrogate pair yields one
  // element.
  for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) out.push_back(s.char32At(i));
  return out;
}

// Written as no line, "=" and ">" in that order. Only "=" lets the pair compose back.
enum class Kind { kNone, kRoundTrip, kOneWay };

struct Rule {
  Kind kind = Kind::kNone;
  Mapping mapping;
};

// The normalizers are borrowed: ICU owns these shared instances, and they must outlive the set.
class RuleSet {
 public:
  RuleSet(const icu::Normalizer2* nfc, const icu::Normalizer2* nfkc) : nfc_(nfc), nfkc_(nfkc) {}

  // The one mapping of `c`, before deciding whether it may compose back.
  Rule Candidate(UChar32 c) const {
    Rule rule;
    // The order of the tests below is the precedence, since the first match returns.
    if (!AssignedBy10(c) || In(c, 0xAC00, 0xD7A3)) return rule;  // Hangul is built in
    if (IsRemoved(c)) return {Kind::kOneWay, {}};
    if (FixedMapping(c, &rule.mapping) || SquaredLatin(c, &rule.mapping)) {
      rule.kind = Kind::kOneWay;
      return rule;
    }
    if (KeptWithoutDecomposition(c)) return rule;
    icu::UnicodeString raw;
    // This is a single decomposition step, not the full one; the parts get rules of their own.
    // U+1E69 gives 1E63 0307, and U+1E63 is handled under its own code point.
    if (nfc_->getRawDecomposition(c, raw)) {
      rule.mapping = ToCodePoints(raw);
      // Single-element decompositions and composition exclusions fail this test. U+0958 splits
      // into 0915 093C, but that pair does not compose back, so its rule is one-way.
      rule.kind = rule.mapping.size() == 2 && nfc_->composePair(rule.mapping[0],
                                                                rule.mapping[1]) == c
                      ? Kind::kRoundTrip
                      : Kind::kOneWay;
      return rule;
    }
    if (CompatTypeAllowed(c) && nfkc_->getRawDecomposition(c, raw)) {
      rule.mapping = ToCodePoints(raw);
      if (DropsLeadingSpace(c) && !rule.mapping.empty() && rule.mapping[0] == 0x20) {
        rule.mapping.erase(rule.mapping.begin());
      }
      rule.kind = Kind::kOneWay;
      return rule;
    }
    // Only characters without an accepted decomposition get here; others are folded through their
    // parts. This is the simple folding, one code point to one, so U+00DF stays as it is.
    UChar32 folded = u_foldCase(c, U_FOLD_CASE_DEFAULT);
    if (folded != c) return {Kind::kOneWay, {folded}};
    return rule;
  }

  // A round trip stays one only while neither of its parts maps one way.
  Rule Final(UChar32 c) {
    auto it = memo_.find(c);
    if (it != memo_.end()) return it->second;
    Rule rule = Candidate(c);
    // U+00E9 stays "00E9=0065 0301", but U+00C9 turns one-way because 0045 folds to 0065. The
    // first part needs Final, not Candidate: U+1E68 starts with U+1E62, which is itself demoted
    // only because 0053 folds. The second part must have no mapping of any kind.
    if (rule.kind == Kind::kRoundTrip &&
        (Final(rule.mapping[0]).kind == Kind::kOneWay || Candidate(rule.mapping[1]).kind != Kind::kNone)) {
      rule.kind = Kind::kOneWay;
    }
    memo_[c] = rule;
    return rule;
  }

 private:
  const icu::Normalizer2* nfc_;
  const icu::Normalizer2* nfkc_;
  std::map<UChar32, Rule> memo_;
};

int WriteRules(const char* path) {
  UErrorCode status = U_ZERO_ERROR;
  // ICU calls return at once when status already holds a failure, so one test after both is
  // enough.
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) {
    fprintf(stderr, "ICU normalisers unavailable: %s\n", u_errorName(status));
    return 1;
  }
  FILE* out = fopen(path, "w");
  if (out == nullptr) {
    perror(path);
    return 1;
  }
  fprintf(out, "* Unicode 10.0.0\n");
  RuleSet rules(nfc, nfkc);
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (In(c, 0xD800, 0xDFFF) || !AssignedBy10(c)) continue;
    uint8_t ccc = u_getCombiningClass(c);
    // The combining class is written even when the character has no mapping, as in "0301:230".
    if (ccc != 0) fprintf(out, "%04X:%u\n", static_cast<unsigned>(c), ccc);
    Rule rule = rules.Final(c);
    if (rule.kind == Kind::kNone) continue;
    fprintf(out, "%04X%c", static_cast<unsigned>(c), rule.kind == Kind::kRoundTrip ? '=' : '>');
    for (size_t i = 0; i < rule.mapping.size(); ++i) {
      fprintf(out, "%s%04X", i == 0 ? "" : " ", static_cast<unsigned>(rule.mapping[i]));
    }
    fprintf(out, "\n");
  }
  // Closing flushes the remaining buffered output, so a failure there also makes the run fail.
  return fclose(out) == 0 ? 0 : 1;
}

int Embed(const char* in_path, const char* out_path) {
  FILE* in = fopen(in_path, "rb");
  if (in == nullptr) {
    perror(in_path);
    return 1;
  }
  std::vector<unsigned char> bytes;
  // An int, so that EOF stays distinct from the byte 0xFF.
  int ch;
  while ((ch = fgetc(in)) != EOF) bytes.push_back(static_cast<unsigned char>(ch));
  fclose(in);
  FILE* out = fopen(out_path, "w");
  if (out == nullptr) {
    perror(out_path);
    return 1;
  }
  fprintf(out, "// Generated by n4m_rules_gen: the packaged \"n4m\" normalisation data.\n");
  fprintf(out, "alignas(16) const unsigned char kN4mData[%zu] = {", bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Starts a new line after every 24 values; C++ accepts the comma after the last one.
    fprintf(out, "%s%u,", i % 24 == 0 ? "\n    " : "", bytes[i]);
  }
  fprintf(out, "\n};\n");
  return fclose(out) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  // The argument count must match exactly. Wrong usage returns 2, a failed run 1, so a build
  // script can tell them apart.
  if (mode == "rules" && argc == 3) return WriteRules(argv[2]);
  if (mode == "embed" && argc == 4) return Embed(argv[2], argv[3]);
  fprintf(stderr, "usage: %s rules <out.txt> | embed <in> <out.inc>\n", argv[0]);
  return 2;
}
