// UTF-8 validation, repair of invalid bytes and lowercase mapping for the builder's
// text utilities, over the state tables of utf8statetable.h.
//
// All functions are reentrant and may be called from any thread. Lengths are byte
// counts; a negative length is treated as an empty text.
#ifndef ACTIONS_BUILDER_UTIL_UTF8_INTERNAL_UNILIB_H_
#define ACTIONS_BUILDER_UTIL_UTF8_INTERNAL_UNILIB_H_

#include <string>

#include "absl/strings/string_view.h"

namespace utf8 {

// Whether the whole text is shortest-form UTF-8 of U+0000..U+D7FF and
// U+E000..U+10FFFF.
bool IsStructurallyValidUtf8(const char* text, int length);
bool IsStructurallyValidUtf8(absl::string_view text);

// The bytes of the longest structurally valid prefix of `text`.
int Utf8ValidPrefixLength(const char* text, int length);

// Copies `source` to `destination` (which may be the same buffer), replacing each
// byte that is not part of a valid character by `replace_char`. The destination must
// hold `src_bytes` bytes and `replace_char` must be printable ASCII; either misuse is
// fatal. Returns `src_bytes`.
int ReplaceInvalidUtf8(const char* source, int src_bytes, char replace_char,
                       char* destination, int dst_bytes);
std::string ReplaceInvalidUtf8Copy(const char* text, int length, char replace_char);
void ReplaceInvalidUtf8InPlace(std::string* text, char replace_char);

// Lowercases by the simple lowercase mapping of Unicode 10.0. Invalid input is logged
// at ERROR and its bad bytes become spaces first.
std::string LowercaseUtf8(const char* text, int length);
inline std::string LowercaseUtf8(absl::string_view text) {
  return LowercaseUtf8(text.data(), static_cast<int>(text.size()));
}

// One lowercase pass into a caller's buffer; returns 241 when all is done, 239 when
// the destination filled up (the counts stop before the character that did not fit),
// or 240 for a cut-off character at the end.
int LowercaseChunk(const char* source, int source_length, char* destination,
                   int destination_capacity, int* bytes_consumed, int* bytes_filled,
                   int* chars_changed);

// The escaped form used in log lines: C escapes, \xNN for other non-printables, and
// a hex digit right after such an escape escaped as well.
std::string EscapeForLog(const char* text, int length);

}  // namespace utf8

#endif  // ACTIONS_BUILDER_UTIL_UTF8_INTERNAL_UNILIB_H_
