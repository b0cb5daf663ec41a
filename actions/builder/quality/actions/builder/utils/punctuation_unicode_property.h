// The punctuation class (neither a letter nor horizontal whitespace) and the one
// normalization under which names and spoken words are compared. Reentrant; any
// thread may call these.
#ifndef ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_UTILS_PUNCTUATION_UNICODE_PROPERTY_H_
#define ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_UTILS_PUNCTUATION_UNICODE_PROPERTY_H_

#include <string>

#include "absl/strings/string_view.h"
#include "actions/builder/util/utf8/internal/unicodeproperty.h"

namespace quality {
namespace actions {
namespace utils {

// Line ends and symbols are punctuation; digits, '+' and '_' are not.
class PunctuationUnicodeProperty : public ::utf8::UnicodeProperty {
 public:
  using ::utf8::UnicodeProperty::Has;
  bool Has(char32_t c) const override;
};

// The matching form, without a final "'s", without punctuation, with collapsed
// whitespace, lowercased. `language` is accepted and not used.
std::string NormalizeQueryText(absl::string_view text, absl::string_view language);

}  // namespace utils
}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_UTILS_PUNCTUATION_UNICODE_PROPERTY_H_
