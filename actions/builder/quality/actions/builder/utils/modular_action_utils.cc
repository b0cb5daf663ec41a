#include "actions/builder/quality/actions/builder/utils/modular_action_utils.h"

#include <atomic>
#include <utility>

#include "actions/builder/quality/actions/builder/utils/message_ids.h"
#include "base/logging.h"

namespace quality {
namespace actions {
namespace utils {
namespace {

std::atomic<OpenAppConversion> open_app_conversion{nullptr};

}  // namespace

const orvun::Argument* FindArgumentByPurpose(const orvun::ModularAction& action, int32_t purpose) {
  for (const orvun::Argument& argument : action.argument()) {
    if (argument.purpose() == purpose) return &argument;
  }
  return nullptr;
}

orvun::Argument* FindMutableArgumentByPurpose(orvun::ModularAction* action, int32_t purpose) {
  for (orvun::Argument& argument : *action->mutable_argument()) {
    if (argument.purpose() == purpose) return &argument;
  }
  return nullptr;
}

void AddParameter(const std::string& key, int32_t type, const orvun::FormattedValue& value,
                  orvun::AndroidIntentExecutionInfo* intent) {
  orvun::AndroidBundleKeyValue* extra = intent->add_extra();
  extra->set_key(key);
  if (orvun::AndroidBundleKeyValue::Type_IsValid(type)) {
    extra->set_type(static_cast<orvun::AndroidBundleKeyValue::Type>(type));
  }
  *extra->mutable_value() = value;
}

void AddStringParameter(const std::string& key, const std::string& value,
                        orvun::AndroidIntentExecutionInfo* intent) {
  orvun::FormattedValue text;
  text.set_string_value(value);
  AddParameter(key, orvun::AndroidBundleKeyValue::STRING, text, intent);
}

void FillResourceSet(int32_t vocalized_message_id, int32_t display_message_id,
                     orvun::ResourceSet* resource_set) {
  if (resource_set == nullptr) {
    LOG_EVERY_N(ERROR, 20) << "Resource set is null";
    return;
  }
  SetMessageId(vocalized_message_id, resource_set->mutable_vocalized_prompt());
  SetMessageId(display_message_id, resource_set->mutable_display_prompt());
}

void CopyPromptAndSecondaryText(const orvun::ExecutionState& source, orvun::ExecutionState* destination) {
  if (source.prompt_size() == 0) return;
  if (destination->prompt_size() == 0) destination->add_prompt();
  *destination->mutable_prompt(0) = source.prompt(0);
  *destination->mutable_secondary_display_text() = source.secondary_display_text();
}

bool MaybeSkipConfirmation(orvun::ActionV2* action, const volumbrex::AndroidNativeActionStatus& status,
                           bool follow_on, bool keep_foreground) {
  if (action == nullptr || follow_on ||
      status.background_tts_status() != volumbrex::AndroidNativeActionStatus::SUPPORTED ||
      action->GetExtension(orvun::ModularAction::modular_action).user_intent_size() == 0) {
    return false;
  }
  action->set_suggested_delay_ms(0);
  action->mutable_interaction_info()->set_suggested_delay_ms(0);
  action->mutable_interaction_info()->set_tts_is_eligible_for_background(!keep_foreground);
  for (orvun::UserIntent& intent :
       *action->MutableExtension(orvun::ModularAction::modular_action)->mutable_user_intent()) {
    intent.set_required_confirmation(orvun::UserIntent::NONE);
  }
  return true;
}

void InstallOpenAppConversion(OpenAppConversion conversion) {
  open_app_conversion.store(conversion, std::memory_order_release);
}

OpenAppConversion InstalledOpenAppConversion() {
  return open_app_conversion.load(std::memory_order_acquire);
}

std::vector<orvun::UserIntent> OnlyUserIntent(orvun::UserIntent intent) {
  std::vector<orvun::UserIntent> intents;
  intents.push_back(std::move(intent));
  return intents;
}

}  // namespace utils
}  // namespace actions
}  // namespace quality
