// Text operations for comparing names and query texts in a matching form.
//
// The whitespace operations use the whitespace class of unicodeproperty.h; invalid
// input is logged and its bad bytes become spaces. `NormalizeForMatching` maps text to the "n4m" form of Unicode 10.0: letters are
// case-folded with their accents kept and composed, full-width and presentation forms
// become their plain letters, ignorable format characters go, and no-break spaces,
// superscripts and U+00DF stay. Reentrant; any thread may call it.
#ifndef ACTIONS_BUILDER_I18N_UTF8_STRUTIL_H_
#define ACTIONS_BUILDER_I18N_UTF8_STRUTIL_H_

#include <string>

#include "absl/strings/string_view.h"
#include "actions/builder/util/utf8/internal/unicodeproperty.h"

namespace i18n {
namespace utf8 {

// The matching form of `text`. Invalid bytes become U+FFFD, as ICU's UTF-8
// normalisation reads them; a failure of the normaliser leaves what was written.
std::string NormalizeForMatching(const char* text, int length);
inline std::string NormalizeForMatching(absl::string_view text) {
  return NormalizeForMatching(text.data(), static_cast<int>(text.size()));
}

// Copies `source` without its whitespace into `destination`, which holds at least
// length + 1 bytes, differs from the source (fatal otherwise) and ends with a NUL.
void RemoveAllWhitespace(const char* source, int length, char* destination);
// The same into a string, which ends at its first NUL.
std::string RemoveAllWhitespaceCopy(const char* text, int length);

// Turns every whitespace run between words into one space and drops leading and
// trailing whitespace, in place. `s` must not be null (fatal otherwise).
void CollapseWhitespace(std::string* s);

// The next run of members of `property` in `text` from `start` on, or the empty view
// at the end of the text when there is none.
absl::string_view FindNextPropertyRun(const ::utf8::UnicodeProperty& property,
                                      absl::string_view text, size_t start);

// `text` with each maximal run of members of `property` replaced by `replacement`.
std::string ReplacePropertyRuns(absl::string_view text, const ::utf8::UnicodeProperty& property,
                                absl::string_view replacement);

}  // namespace utf8
}  // namespace i18n

#endif  // ACTIONS_BUILDER_I18N_UTF8_STRUTIL_H_
