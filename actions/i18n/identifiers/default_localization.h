// orvun::DefaultLocalization: the process-wide localization object of the offline action
// builder. It supplies no text of its own (every operation returns an empty string):
// action texts come from the message map, which localizes the built action afterwards.
//
// There is one instance, DefaultLocalization::Get(), constant-initialized and never
// changed, so any thread may use it at any time, also during static initialization.
#ifndef ACTIONS_I18N_IDENTIFIERS_DEFAULT_LOCALIZATION_H_
#define ACTIONS_I18N_IDENTIFIERS_DEFAULT_LOCALIZATION_H_

#include <cstdint>

#include "absl/strings/string_view.h"
#include "actions/i18n/identifiers/localization.h"

namespace orvun {

class DefaultLocalization : public i18n_localization::Localization {
 public:
  constexpr DefaultLocalization() = default;
  ~DefaultLocalization() override = default;

  // The process's instance.
  static const DefaultLocalization& Get();

  // Both return "", whatever they are asked.
  const char* LocalizedText(absl::string_view message_key) const override;
  const char* LocalizedPluralText(absl::string_view message_key,
                                  int64_t quantity) const override;
};

}  // namespace orvun

#endif  // ACTIONS_I18N_IDENTIFIERS_DEFAULT_LOCALIZATION_H_
