#include "actions/builder/quality/actions/builder/utils/punctuation_unicode_property.h"

#include <string>

#include "absl/strings/match.h"
#include "actions/builder/i18n/utf8/strutil.h"
#include "actions/builder/util/utf8/internal/unilib.h"

namespace quality {
namespace actions {
namespace utils {

bool PunctuationUnicodeProperty::Has(char32_t c) const {
  return !::utf8::GetLetterProperty().Has(c) && !::utf8::GetHorizWhitespaceProperty().Has(c);
}

std::string NormalizeQueryText(absl::string_view text, absl::string_view /*language*/) {
  static const PunctuationUnicodeProperty* const punctuation = new PunctuationUnicodeProperty;
  std::string matching = i18n::utf8::NormalizeForMatching(text);
  if (absl::EndsWith(matching, "'s")) matching.resize(matching.size() - 2);
  std::string stripped = i18n::utf8::ReplacePropertyRuns(matching, *punctuation, "");
  i18n::utf8::CollapseWhitespace(&stripped);
  return ::utf8::LowercaseUtf8(stripped);
}

}  // namespace utils
}  // namespace actions
}  // namespace quality
