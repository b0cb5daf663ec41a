#include "actions/verticals/productivity/do_not_disturb_action.h"

#include <cstdint>
#include <utility>

#include "actions/builder/quality/actions/builder/utils/message_ids.h"
#include "actions/builder/quality/actions/builder/utils/time_utils.h"
#include "actions/verticals/media/utils/intent_prompt_utils.h"
#include "nlp/semantic_parsing/models/planning/planning.pb.h"
#include "quality/orvun/api/proto/action_android_common.pb.h"
#include "quality/orvun/api/proto/localization.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"
#include "quality/orvun/api/proto/resource_set.pb.h"

namespace quality {
namespace actions {
namespace {

using ::nlp_semantic_parsing::models::planning::Planning;

constexpr int64_t kMillisecondsPerMinute = 60000;

// The whole minutes of the first anchor's duration from now; 0 without one.
int64_t DurationMinutes(const orvun::ActionConverterParams* params,
                        const Interpretation* interpretation) {
  if (interpretation == nullptr || !interpretation->HasExtension(Planning::planning)) return 0;
  const Planning& planning = interpretation->GetExtension(Planning::planning);
  if (planning.anchor_size() == 0) return 0;
  int64_t ms = 0;
  std::string error;
  if (!utils::CalculateDurationMsFromAnchor(planning.anchor(0), params, &ms, &error)) return 0;
  return ms / kMillisecondsPerMinute;  // C++ division rounds toward zero
}

}  // namespace

DoNotDisturbAction::DoNotDisturbAction(const orvun::ActionConverterParams* params,
                                       const Interpretation* interpretation,
                                       const orvun::ActionV2* previous_action)
    : Action(params, interpretation, previous_action) {
  set_action_type(orvun::DO_NOT_DISTURB);
}

std::vector<orvun::UserIntent> DoNotDisturbAction::GetUserIntents() {
  orvun::UserIntent intent;
  intent.set_required_confirmation(orvun::UserIntent::NONE);
  intent.mutable_title()->set_string_value("Do not disturb mode");
  orvun::AndroidIntentExecutionInfo* settings =
      intent.add_execute_info()->MutableExtension(
          orvun::AndroidIntentExecutionInfo::android_intent_info);
  const orvun::ActionConverterParams* params = action_converter_params();
  utils::AddVoiceQueryExtras(settings, params != nullptr && params->action_input().is_speech_request());
  settings->set_action("android.settings.VOICE_CONTROL_DO_NOT_DISTURB_MODE");
  orvun::AndroidBundleKeyValue* enabled = settings->add_extra();
  enabled->set_key("android.settings.extra.do_not_disturb_mode_enabled");
  enabled->set_type(orvun::AndroidBundleKeyValue::BOOLEAN);
  // Boolean extras are the texts "true" and "false"; only the voice-query ones are real.
  enabled->mutable_value()->set_string_value("true");
  const int64_t minutes = DurationMinutes(params, interpretation());
  if (minutes >= 1) {
    orvun::AndroidBundleKeyValue* extra = settings->add_extra();
    extra->set_key("android.settings.extra.do_not_disturb_mode_minutes");
    extra->set_type(orvun::AndroidBundleKeyValue::INTEGER);
    // The extra is an int32: a longer duration holds at its largest value, not a wrapped one.
    extra->mutable_value()->set_int_value(
        static_cast<int32_t>(minutes > INT32_MAX ? INT32_MAX : minutes));
  }
  orvun::ExecutionInfo* open_settings = intent.mutable_canceled()->add_primary_execution_info();
  open_settings->mutable_label()->set_string_value("Open settings");
  open_settings->set_ve_ui_type(7193);
  open_settings->MutableExtension(orvun::AndroidIntentExecutionInfo::android_intent_info)
      ->set_action("android.settings.SETTINGS");
  utils::SetMessageId(orvun::LocalizableMessage::GENERIC_CANCELED_SARNITH,
                      intent.mutable_canceled()->add_prompt()->mutable_display_prompt());
  return {std::move(intent)};
}

orvun::ActionPrompts DoNotDisturbAction::GetPrompts() {
  orvun::ActionPrompts prompts;
  prompts.add_perform_set()->mutable_vocalized_prompt()->set_string_value(
      "Turning on Do Not Disturb mode...");
  return prompts;
}

std::unique_ptr<orvun::ActionV2> DoNotDisturbAction::GetActionV2Impl(std::string* debug) {
  const orvun::ActionConverterParams* params = action_converter_params();
  const volumbrex::AndroidNativeActionStatus& status =
      params == nullptr ? volumbrex::AndroidNativeActionStatus::default_instance()
                        : params->action_input().android_native_action_status();
  if (status.do_not_disturb_offline_status() != volumbrex::AndroidNativeActionStatus::SUPPORTED) {
    if (debug != nullptr) *debug = "DoNotDisturbAction is not supported in offline actions.";
    return nullptr;
  }
  set_execute(true);
  auto action = std::make_unique<orvun::ActionV2>();
  action->mutable_metadata()->set_action_type(orvun::DO_NOT_DISTURB);
  action->mutable_metadata()->set_parsed_action_type(orvun::DO_NOT_DISTURB);
  orvun::InteractionInfo* interaction = action->mutable_interaction_info();
  interaction->set_execute(true);
  interaction->set_suggested_delay_ms(0);
  interaction->set_client_should_decide_interaction(true);
  interaction->set_tts_is_eligible_for_background(true);
  orvun::ModularAction* modular = action->MutableExtension(orvun::ModularAction::modular_action);
  for (orvun::UserIntent& intent : GetUserIntents()) *modular->add_user_intent() = std::move(intent);
  *modular->mutable_prompts() = GetPrompts();
  modular->set_ve_ui_type(-1);
  return action;
}

}  // namespace actions
}  // namespace quality
