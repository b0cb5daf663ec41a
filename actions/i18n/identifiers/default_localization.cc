#include "actions/i18n/identifiers/default_localization.h"

namespace orvun {
namespace {

// Constant-initialized: usable before any dynamic initializer has run.
const DefaultLocalization kDefaultLocalization;

}  // namespace

const DefaultLocalization& DefaultLocalization::Get() { return kDefaultLocalization; }

const char* DefaultLocalization::LocalizedText(absl::string_view /*message_key*/) const {
  return "";
}

const char* DefaultLocalization::LocalizedPluralText(absl::string_view /*message_key*/,
                                                     int64_t /*quantity*/) const {
  return "";
}

}  // namespace orvun
