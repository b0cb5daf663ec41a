// Character classes over UTF-8 text: membership of a character and the lengths of
// leading and trailing runs of members or non-members.
//
// `UnicodeProperty` implements everything through `Has(char32_t)`; the state-table
// classes (whitespace, horizontal whitespace, letters) answer from their tables. The
// shared instances are created on first use and are read-only: any thread may use
// them. Texts should be structurally valid; the spans stop before an invalid byte.
#ifndef ACTIONS_BUILDER_UTIL_UTF8_INTERNAL_UNICODEPROPERTY_H_
#define ACTIONS_BUILDER_UTIL_UTF8_INTERNAL_UNICODEPROPERTY_H_

#include "actions/builder/util/utf8/internal/utf8statetable.h"

namespace utf8 {

// A position in UTF-8 text. Advancing steps over the character by its lead byte;
// dereferencing decodes without validation, so it must point at a whole character.
class Utf8CharIterator {
 public:
  explicit Utf8CharIterator(const char* position) : position_(position) {}
  const char* position() const { return position_; }
  char32_t operator*() const;
  Utf8CharIterator& operator++();
  bool operator==(const Utf8CharIterator& other) const { return position_ == other.position_; }
  bool operator!=(const Utf8CharIterator& other) const { return position_ != other.position_; }
  bool operator<(const Utf8CharIterator& other) const { return position_ < other.position_; }

 private:
  const char* position_;
};

// The byte length of a character by the high four bits of its lead byte.
int Utf8CharLength(char lead);

class UnicodeProperty {
 public:
  virtual ~UnicodeProperty() = default;
  virtual bool Has(char32_t c) const = 0;
  virtual bool Has(const Utf8CharIterator& it) const;
  // The first character of the buffer; an invalid or cut-off one reads as U+FFFD.
  virtual bool Has(const char* text, int length) const;
  // The character at `text`, whose length its lead byte gives.
  virtual bool Has(const char* text) const;
  virtual int MemberPrefixLength(const char* text, int length) const;
  virtual Utf8CharIterator MemberPrefixEnd(Utf8CharIterator begin, Utf8CharIterator end) const;
  virtual int MemberSuffixLength(const char* text, int length) const;
  virtual int NonMemberPrefixLength(const char* text, int length) const;
  virtual Utf8CharIterator NonMemberPrefixEnd(Utf8CharIterator begin,
                                              Utf8CharIterator end) const;

 private:
  int GenericPrefixLength(const char* text, int length, bool members) const;
};

class UTF8StateTableProperty : public UnicodeProperty {
 public:
  explicit UTF8StateTableProperty(SetTables tables, bool wide)
      : tables_(tables), wide_(wide) {}

  using UnicodeProperty::Has;
  bool Has(char32_t c) const override;
  bool Has(const Utf8CharIterator& it) const override;
  bool Has(const char* text, int length) const override;
  int MemberPrefixLength(const char* text, int length) const override;
  Utf8CharIterator MemberPrefixEnd(Utf8CharIterator begin, Utf8CharIterator end) const override;
  int NonMemberPrefixLength(const char* text, int length) const override;
  Utf8CharIterator NonMemberPrefixEnd(Utf8CharIterator begin,
                                      Utf8CharIterator end) const override;

 private:
  bool InSet(const char* whole_character) const;
  int Span(const Utf8StateTable& table, const char* text, int length) const;

  SetTables tables_;
  bool wide_;
};

class WhitespaceProperty : public UTF8StateTableProperty {
 public:
  WhitespaceProperty();
};
class HorizWhitespaceProperty : public UTF8StateTableProperty {
 public:
  HorizWhitespaceProperty();
};
class LetterProperty : public UTF8StateTableProperty {
 public:
  LetterProperty();
};

const UnicodeProperty& GetWhitespaceProperty();
const UnicodeProperty& GetHorizWhitespaceProperty();
const UnicodeProperty& GetLetterProperty();

}  // namespace utf8

#endif  // ACTIONS_BUILDER_UTIL_UTF8_INTERNAL_UNICODEPROPERTY_H_
