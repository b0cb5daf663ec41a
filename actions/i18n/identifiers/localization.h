// i18n_localization::Localization: the interface through which the offline action builder
// could ask for localized texts beyond the compiled-in message map.
//
// The builder's converter parameters hold a pointer to one; the process uses the default
// implementation (default_localization.h), which knows no texts. Implementations are
// immutable after construction and may be called from any thread.
#ifndef ACTIONS_I18N_IDENTIFIERS_LOCALIZATION_H_
#define ACTIONS_I18N_IDENTIFIERS_LOCALIZATION_H_

#include <cstdint>

#include "absl/strings/string_view.h"

namespace i18n_localization {

class Localization {
 public:
  constexpr Localization() = default;
  Localization(const Localization&) = delete;
  Localization& operator=(const Localization&) = delete;
  virtual ~Localization() = default;

  // The text of `message_key` in the implementation's locale, as a NUL-terminated string
  // that lives as long as the implementation; never null.
  virtual const char* LocalizedText(absl::string_view message_key) const = 0;
  // The same for the plural form that `quantity` selects.
  virtual const char* LocalizedPluralText(absl::string_view message_key,
                                          int64_t quantity) const = 0;
};

}  // namespace i18n_localization

#endif  // ACTIONS_I18N_IDENTIFIERS_LOCALIZATION_H_
