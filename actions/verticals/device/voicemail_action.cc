#include "actions/verticals/device/voicemail_action.h"

#include "actions/builder/quality/actions/builder/utils/message_builders.h"
#include "actions/builder/quality/actions/builder/utils/message_ids.h"
#include "actions/verticals/media/utils/hosts.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace quality {
namespace actions {
namespace {

using ::nlp_semantic_parsing::models::communication::CallAction;

constexpr char kCallAction[] = "android.intent.action.CALL";
constexpr char kVoicemailUri[] = "voicemail:";
constexpr int32_t kCallVoicemailLabel = 522;
constexpr int32_t kVoicemailConfirmTitle = 838;
constexpr int32_t kExecutionUiType = 7312;
constexpr int32_t kArgumentUiType = 7987;
constexpr int32_t kModularUiType = 7311;
constexpr char kVoicemailImagePath[] = "/images/device/voicemail.png";

void FillIntentActionForm(orvun::ActionV2* action) {
  orvun::IntentAction* intent_action = action->MutableExtension(orvun::IntentAction::intent_action);
  orvun::AndroidIntent* intent = intent_action->add_intent();
  intent->set_action(kCallAction);
  intent->set_data(kVoicemailUri);
  // Written as they stand in every locale; the client shows them as given.
  intent_action->set_display_text("Call voicemail");
  intent_action->set_display_image_url(
      utils::HttpsUrl(utils::StaticContentHost(), kVoicemailImagePath));
  intent_action->set_intent_type(orvun::IntentAction::CALL_VOICEMAIL);
  intent_action->set_confirmation_text("Call");
}

void FillModularForm(const volumbrex::ActionInput& input, orvun::ActionV2* action) {
  const bool new_ui = input.android_native_action_status().new_vostrom_ui() ==
                      volumbrex::AndroidNativeActionStatus::SUPPORTED;
  utils::ExecutionInfoBuilder execution;
  orvun::FormattedValue label;
  utils::SetMessageId(kCallVoicemailLabel, &label);
  execution.set_label(label);
  execution.set_action(kCallAction);
  execution.data = kVoicemailUri;
  execution.ve_ui_type = kExecutionUiType;

  utils::UserIntentBuilder user_intent;
  user_intent.AddExecutionInfo(*execution.Build());
  utils::SetMessageId(kVoicemailConfirmTitle, &user_intent.title);
  user_intent.title_message_id = kVoicemailConfirmTitle;
  user_intent.new_ui_supported = new_ui;
  std::unique_ptr<orvun::UserIntent> built_intent = user_intent.Build();

  utils::ModularActionBuilder modular;
  modular.ve_ui_type = kModularUiType;
  if (!input.client_supports_zero_argument_ui()) {
    built_intent->add_required_argument_id(1);
    utils::ArgumentBuilder argument;
    argument.argument_id = 1;
    argument.new_ui_supported = new_ui;
    argument.ve_ui_type = kArgumentUiType;
    argument.entity_title_message_id = kVoicemailConfirmTitle;
    argument.entity_image_url = utils::HttpsUrl(utils::StaticContentHost(), kVoicemailImagePath);
    argument.use_preferred_app_icon = false;
    modular.PushArgument(*argument.Build());
  }
  modular.PushUserIntent(*built_intent);
  *action->MutableExtension(orvun::ModularAction::modular_action) = *modular.Build();
  action->set_eligible_for_no_matching_apps_ui(false);
}

}  // namespace

VoicemailAction::VoicemailAction(const orvun::ActionConverterParams* params,
                                 const Interpretation* interpretation,
                                 const orvun::ActionV2* previous_action)
    : Action(params, interpretation, previous_action) {
  set_action_type(orvun::INTENT_ACTION_CALL_VOICEMAIL);
  has_voicemail_parse_ = interpretation != nullptr &&
                         interpretation->HasExtension(CallAction::call_action) &&
                         interpretation->GetExtension(CallAction::call_action).voicemail_intent();
}

std::unique_ptr<orvun::ActionV2> VoicemailAction::GetActionV2Impl(std::string* debug) {
  // The reasons replace the build log, as the client reads only the last one.
  if (!has_voicemail_parse_) {
    if (debug != nullptr) *debug = "VoicemailAction does not have semantic parsing.";
    return nullptr;
  }
  const volumbrex::ActionInput& input = action_converter_params() != nullptr
                                            ? action_converter_params()->action_input()
                                            : volumbrex::ActionInput::default_instance();
  if (input.android_native_action_status().call_voicemail_status() !=
      volumbrex::AndroidNativeActionStatus::SUPPORTED) {
    if (debug != nullptr) *debug = "VoicemailAction does not support android native action.";
    return nullptr;
  }
  auto action = std::make_unique<orvun::ActionV2>();
  if (input.use_modular_action_for_third_party_actions()) {
    FillModularForm(input, action.get());
  } else {
    FillIntentActionForm(action.get());
  }
  action->mutable_metadata()->set_action_type(orvun::INTENT_ACTION_CALL_VOICEMAIL);
  action->set_execute(true);
  action->set_suggested_delay_ms(0);
  action->mutable_interaction_info()->set_execute(true);
  action->mutable_interaction_info()->set_suggested_delay_ms(0);
  action->set_eligible_for_no_results_ui(false);
  return action;
}

}  // namespace actions
}  // namespace quality
