// Text operations for comparing names and query texts in a matching form.
//
// `NormalizeForMatching` maps text to the "n4m" form of Unicode 10.0: letters are
// case-folded with their accents kept and composed, full-width and presentation forms
// become their plain letters, ignorable format characters go, and no-break spaces,
// superscripts and U+00DF stay. Reentrant; any thread may call it.
#ifndef ACTIONS_BUILDER_I18N_UTF8_STRUTIL_H_
#define ACTIONS_BUILDER_I18N_UTF8_STRUTIL_H_

#include <string>

#include "absl/strings/string_view.h"

namespace i18n {
namespace utf8 {

// The matching form of `text`. Invalid bytes become U+FFFD, as ICU's UTF-8
// normalisation reads them; a failure of the normaliser leaves what was written.
std::string NormalizeForMatching(const char* text, int length);
inline std::string NormalizeForMatching(absl::string_view text) {
  return NormalizeForMatching(text.data(), static_cast<int>(text.size()));
}

}  // namespace utf8
}  // namespace i18n

#endif  // ACTIONS_BUILDER_I18N_UTF8_STRUTIL_H_
