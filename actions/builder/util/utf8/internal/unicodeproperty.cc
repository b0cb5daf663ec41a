/*
 * Turns UTF-8 bytes into code points and back, and measures how far a run of members or
 * non-members of a character class reaches. The base class decodes one character at a time and
 * asks Has; the table class overrides the prefix spans and single lookups with state-table calls
 * on the raw bytes. Iterator forms reduce to length forms through virtual calls, and suffixes are
 * walked backwards by the base class. Forms without a length go by the lead byte, so they need a
 * whole character in memory.
 */
#include "actions/builder/util/utf8/internal/unicodeproperty.h"

#include <stdint.h>

#include "actions/builder/util/utf8/internal/unilib.h"

namespace utf8 {
namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes the first character of a buffer, checked; sets `*size` to the bytes it
// takes (1 for an invalid or cut-off sequence, which reads as U+FFFD).
char32_t DecodeChecked(const char* text, int length, int* size) {
  int n = Utf8CharLength(text[0]);
  // The length test comes first so that validation never reads past the buffer. With E2 82 and a
  // length of 2, n is 3, so one byte is consumed as U+FFFD and 82 is judged next as a character of
  // its own.
  if (n > length || Utf8ValidPrefixLength(text, n) != n) {
    *size = 1;
    return kReplacementCharacter;
  }
  *size = n;
  return *Utf8CharIterator(text);
}

int EncodeChar(char32_t c, char* out) {
  // Values with no UTF-8 form are written as U+FFFD, so the tables get a well-formed sequence. The
  // buffer needs room for four bytes.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacementCharacter;
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

}  // namespace

int Utf8CharLength(char lead) {
  static constexpr int8_t kLengths[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 3, 4};
  // The cast keeps a negative char from indexing below the array. Continuation bytes count as
  // length 1, so a walk over bad text still moves forward.
  return kLengths[static_cast<uint8_t>(lead) >> 4];
}

char32_t Utf8CharIterator::operator*() const {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(position_);
  if (s[0] < 0x80) return s[0];
  // C3 A9 gives (3 << 6) | 0x29 = 0xE9. Leads are told apart by upper bounds alone, so a
  // continuation byte would be read as a two-byte lead.
  if (s[0] < 0xE0) return ((s[0] & 0x1Fu) << 6) | (s[1] & 0x3Fu);
  if (s[0] < 0xF0) return ((s[0] & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
  return ((s[0] & 0x07u) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) |
         (s[3] & 0x3Fu);
}

Utf8CharIterator& Utf8CharIterator::operator++() {
  position_ += Utf8CharLength(*position_);
  return *this;
}

bool UnicodeProperty::Has(const Utf8CharIterator& it) const { return Has(*it); }

bool UnicodeProperty::Has(const char* text, int length) const {
  if (length <= 0) return false;
  int size;
  return Has(DecodeChecked(text, length, &size));
}

bool UnicodeProperty::Has(const char* text) const { return Has(text, Utf8CharLength(*text)); }

int UnicodeProperty::GenericPrefixLength(const char* text, int length, bool members) const {
  int pos = 0;
  while (pos < length) {
    int size;
    char32_t c = DecodeChecked(text + pos, length - pos, &size);
    // An invalid byte is judged as U+FFFD, one byte at a time, so whether it extends the run
    // depends on the class holding that character.
    if (Has(c) != members) break;
    pos += size;
  }
  return pos;
}

int UnicodeProperty::MemberPrefixLength(const char* text, int length) const {
  return GenericPrefixLength(text, length, true);
}

int UnicodeProperty::NonMemberPrefixLength(const char* text, int length) const {
  return GenericPrefixLength(text, length, false);
}

Utf8CharIterator UnicodeProperty::MemberPrefixEnd(Utf8CharIterator begin,
                                                  Utf8CharIterator end) const {
  if (!(begin < end)) return begin;
  int length = static_cast<int>(end.position() - begin.position());
  return Utf8CharIterator(begin.position() + MemberPrefixLength(begin.position(), length));
}

Utf8CharIterator UnicodeProperty::NonMemberPrefixEnd(Utf8CharIterator begin,
                                                     Utf8CharIterator end) const {
  if (!(begin < end)) return begin;
  int length = static_cast<int>(end.position() - begin.position());
  return Utf8CharIterator(begin.position() + NonMemberPrefixLength(begin.position(), length));
}

int UnicodeProperty::MemberSuffixLength(const char* text, int length) const {
  if (length <= 0) return 0;
  const char* end = text + length;
  const char* start_of_run = end;
  const char* p = end - 1;
  while (true) {
    while (p > text && (static_cast<uint8_t>(*p) & 0xC0) == 0x80) --p;
    // A character cut off by the end reads only the bytes that are there.
    int size = Utf8CharLength(*p);
    // Bytes are counted up to the run already accepted, not to the end of the text. If the lead
    // asks for more, the checked form of Has gets just these bytes and reads no further.
    int available = static_cast<int>(start_of_run - p);
    bool member = size <= available ? Has(p) : Has(p, available);
    if (!member) break;
    start_of_run = p;
    if (p == text) break;
    --p;
  }
  return static_cast<int>(end - start_of_run);
}

bool UTF8StateTableProperty::InSet(const char* whole_character) const {
  return wide_ ? Utf8InSetWide(*tables_.member, whole_character)
               : Utf8InSet(*tables_.member, whole_character);
}

bool UTF8StateTableProperty::Has(char32_t c) const {
  char bytes[4];
  EncodeChar(c, bytes);
  return InSet(bytes);
}

bool UTF8StateTableProperty::Has(const Utf8CharIterator& it) const {
  return InSet(it.position());
}

bool UTF8StateTableProperty::Has(const char* text, int length) const {
  if (length <= 0) return false;
  // A cut-off character is answered as U+FFFD, since InSet gets no length and could not tell.
  if (Utf8CharLength(*text) > length) return Has(kReplacementCharacter);
  return InSet(text);
}

int UTF8StateTableProperty::Span(const Utf8StateTable& table, const char* text,
                                 int length) const {
  int consumed = 0;
  if (wide_) {
    // The exit code is dropped: whatever stopped the scan, the bytes consumed are the length of
    // the run.
    Utf8ScanWide(table, text, length, &consumed);
  } else {
    Utf8Scan(table, text, length, &consumed);
  }
  return consumed;
}

int UTF8StateTableProperty::MemberPrefixLength(const char* text, int length) const {
  return Span(*tables_.span, text, length);
}

// The base forms call the virtual spans, which here are the table scans.
Utf8CharIterator UTF8StateTableProperty::MemberPrefixEnd(Utf8CharIterator begin,
                                                         Utf8CharIterator end) const {
  return UnicodeProperty::MemberPrefixEnd(begin, end);
}

int UTF8StateTableProperty::NonMemberPrefixLength(const char* text, int length) const {
  // Without a table for non-members the base loop does the work, calling Has for each character.
  if (tables_.span_not == nullptr) return UnicodeProperty::NonMemberPrefixLength(text, length);
  return Span(*tables_.span_not, text, length);
}

Utf8CharIterator UTF8StateTableProperty::NonMemberPrefixEnd(Utf8CharIterator begin,
                                                            Utf8CharIterator end) const {
  return UnicodeProperty::NonMemberPrefixEnd(begin, end);
}

WhitespaceProperty::WhitespaceProperty()
    : UTF8StateTableProperty(CharacterSetTables(CharacterSet::kWhitespace), false) {}
HorizWhitespaceProperty::HorizWhitespaceProperty()
    : UTF8StateTableProperty(CharacterSetTables(CharacterSet::kHorizWhitespace), false) {}
// The flag picks the Wide table functions and has to suit the tables passed beside it; nothing
// here checks that.
LetterProperty::LetterProperty()
    : UTF8StateTableProperty(CharacterSetTables(CharacterSet::kLetter), true) {}

// Each instance lives until the process ends, so it is never destroyed while in use.
const UnicodeProperty& GetWhitespaceProperty() {
  // Initialization of a local static runs once even if several threads arrive together.
  static const WhitespaceProperty* const property = new WhitespaceProperty;
  return *property;
}

const UnicodeProperty& GetHorizWhitespaceProperty() {
  static const HorizWhitespaceProperty* const property = new HorizWhitespaceProperty;
  return *property;
}

const UnicodeProperty& GetLetterProperty() {
  static const LetterProperty* const property = new LetterProperty;
  return *property;
}

}  // namespace utf8
