#include "actions/builder/quality/actions/builder/utils/leapmat_action_v2_builder.h"

#include <utility>

#include "actions/builder/quality/actions/builder/utils/message_builders.h"
#include "actions/builder/quality/actions/common/prompts/prompt_builder.h"
#include "base/logging.h"
#include "google/protobuf/descriptor.h"
#include "quality/orvun/api/proto/localization.pb.h"

namespace quality {
namespace actions {
namespace utils {
namespace {

// "Open in <preferred app>".
orvun::FormattedValue OpenAppLabel() {
  orvun::FormattedValue label;
  label.mutable_string_value_l10n()->set_id(orvun::LocalizableMessage::OPEN_APP_BUTTON_LABEL);
  label.add_parameter()->set_transformation(orvun::FormattedParameter::CONSTANT_PREFERRED_APP_NAME);
  return label;
}

orvun::ExecutionInfo LaunchInfo(const orvun::FormattedValue& label,
                                const orvun::AndroidIntentExecutionInfo& intent, int32_t fallback_group) {
  ExecutionInfoBuilder builder;
  builder.set_label(label);
  orvun::AndroidIntentExecutionInfo copy = intent;
  builder.set_intent(std::move(copy));
  builder.fallback_group = fallback_group;
  return *builder.Build();
}

// Attaches the payload as the ActionV2 extension of its own type that its type declares
// first; logs when there is none.
void AttachPayload(const google::protobuf::Message& payload, orvun::ActionV2* action) {
  const google::protobuf::Descriptor* type = payload.GetDescriptor();
  const int number = type->extension_count() > 0 ? type->extension(0)->number() : -1;
  const google::protobuf::Reflection* reflection = action->GetReflection();
  const google::protobuf::FieldDescriptor* field =
      number == -1 ? nullptr : reflection->FindKnownExtensionByNumber(number);
  if (field != nullptr && !field->is_repeated() &&
      field->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE &&
      field->message_type() == type) {
    reflection->MutableMessage(action, field)->CopyFrom(payload);
    return;
  }
  LOG_EVERY_N(ERROR, 4000) << "Unable to find extension for " << type->full_name() << " with ID "
                           << number;
}

}  // namespace

LeapmatActionV2Builder::~LeapmatActionV2Builder() = default;

std::unique_ptr<orvun::ActionV2> LeapmatActionV2Builder::Build() const {
  UserIntentBuilder user_intent;
  if (primary_intent.has_value()) {
    const orvun::FormattedValue label =
        button_label.has_value() && button_label->has_string_value_l10n() ? *button_label : OpenAppLabel();
    user_intent.AddExecutionInfo(LaunchInfo(label, *primary_intent, 1));
    for (const orvun::AndroidIntentExecutionInfo& alternative : alternative_intents) {
      user_intent.AddExecutionInfo(LaunchInfo(OpenAppLabel(), alternative, 2));
    }
  }
  user_intent.title = title;
  user_intent.new_ui_supported = true;
  const google::protobuf::EnumValueDescriptor* type_name =
      orvun::ActionType_descriptor()->FindValueByNumber(action_type);
  user_intent.sticky_app_key = type_name == nullptr ? std::string() : type_name->name();
  user_intent.set_service_selection_title(service_selection_title);
  user_intent.service_selection_title_message_id = service_selection_title.string_value_l10n().id();
  for (const orvun::Suggestion& suggestion : suggestions) user_intent.AddSuggestion(suggestion);
  if (done_secondary_text.has_value()) user_intent.set_done_secondary_text(*done_secondary_text);
  std::unique_ptr<orvun::UserIntent> built_intent = user_intent.Build();
  if (has_done_icon) built_intent->mutable_done()->set_built_in_icon(done_icon);

  ModularActionBuilder modular;
  if (ve_ui_type != -1) modular.ve_ui_type = ve_ui_type;
  modular.PushUserIntent(*built_intent);
  modular.set_perform_display_prompt(perform_display_prompt);
  if (execute_immediately) modular.set_perform_vocalized_prompt(perform_vocalized_prompt);
  modular.add_provider_argument = true;
  if (no_app_available_prompt.has_value()) modular.ReplaceNoAppAvailablePrompt(*no_app_available_prompt);
  for (const orvun::Argument& argument : arguments) modular.PushArgument(argument);
  if (providers.has_value()) modular.set_providers(*providers);
  std::unique_ptr<orvun::ModularAction> built_modular = modular.Build();

  auto action = std::make_unique<orvun::ActionV2>();
  if (!string_factory_parameters.empty()) {
    PromptBuilder prompts(action.get());
    for (const auto& parameter : string_factory_parameters) {
      prompts.SetParameter(parameter.first, parameter.second);
    }
  }
  *action->MutableExtension(orvun::ModularAction::modular_action) = *built_modular;
  const auto type = static_cast<orvun::ActionType>(action_type);
  action->mutable_metadata()->set_action_type(type);
  action->mutable_metadata()->set_parsed_action_type(type);
  if (execute_immediately) {
    action->set_execute(true);
    action->mutable_interaction_info()->set_execute(true);
    action->set_suggested_delay_ms(0);
    action->mutable_interaction_info()->set_suggested_delay_ms(0);
    action->mutable_interaction_info()->set_tts_is_eligible_for_background(true);
    action->mutable_interaction_info()->set_client_should_decide_interaction(true);
  }
  if (extension_payload != nullptr) AttachPayload(*extension_payload, action.get());
  action->set_eligible_for_no_matching_apps_ui(eligible_for_no_matching_apps_ui);
  action->set_eligible_for_no_results_ui(eligible_for_no_results_ui);
  return action;
}

}  // namespace utils
}  // namespace actions
}  // namespace quality
