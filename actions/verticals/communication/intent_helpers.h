// Small helpers the communication actions share to fill execution infos: the two intent
// extensions of an execution info, localized values with an app-name or argument parameter,
// argument extras, and the status switch. Stateless; any thread.
#ifndef ACTIONS_VERTICALS_COMMUNICATION_INTENT_HELPERS_H_
#define ACTIONS_VERTICALS_COMMUNICATION_INTENT_HELPERS_H_

#include <cstdint>
#include <string>

#include "actions/verticals/media/utils/intent_prompt_utils.h"
#include "quality/orvun/api/proto/action_android_common.pb.h"
#include "quality/orvun/api/proto/formatted_value.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"
#include "volumbrex/rpc/action-params.pb.h"

namespace quality {
namespace actions {
namespace communication {

// A status switch is on only when it reads SUPPORTED.
inline bool IsOn(volumbrex::AndroidNativeActionStatus::ActionStatus status) {
  return status == volumbrex::AndroidNativeActionStatus::SUPPORTED;
}

inline orvun::AndroidIntentExecutionInfo* IntentOf(orvun::ExecutionInfo* info) {
  return info->MutableExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
}

inline orvun::AndroidIntentExecutionInfo* ProberOf(orvun::ExecutionInfo* info) {
  return info->MutableExtension(orvun::AndroidIntentExecutionInfo::android_prober_intent_info);
}

inline orvun::FormattedValue Localized(int32_t message_id) {
  return utils::MakeLocalizedFormattedValue(message_id);
}

// With one parameter of the preferred app's name.
inline orvun::FormattedValue LocalizedWithAppName(int32_t message_id) {
  return utils::MakeLocalizedFormattedValueWithTransformation(
      message_id, orvun::FormattedParameter::CONSTANT_PREFERRED_APP_NAME);
}

// With one parameter taking argument `argument_id` (when 1 or more) through `transformation`
// (when not NONE).
inline orvun::FormattedValue LocalizedWithArgument(int32_t message_id, int32_t argument_id,
                                                   int transformation) {
  orvun::FormattedValue value = Localized(message_id);
  orvun::FormattedParameter* parameter = value.add_parameter();
  if (argument_id >= 1) parameter->set_argument_id(argument_id);
  if (transformation != 0) {
    parameter->set_transformation(
        static_cast<orvun::FormattedParameter::Transformation>(transformation));
  }
  return value;
}

// An extra of `type` whose value takes argument `argument_id` through `transformation`.
inline void AddArgumentExtra(const std::string& key, orvun::AndroidBundleKeyValue::Type type,
                             int32_t argument_id, int transformation,
                             orvun::AndroidIntentExecutionInfo* intent) {
  orvun::AndroidBundleKeyValue* extra = intent->add_extra();
  extra->set_key(key);
  extra->set_type(type);
  *extra->mutable_value() = utils::MakeFormattedValue("", argument_id, transformation);
}

}  // namespace communication
}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_COMMUNICATION_INTENT_HELPERS_H_
