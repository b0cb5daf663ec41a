#include "actions/builder/quality/actions/builder/utils/message_builders.h"

#include "actions/builder/quality/actions/builder/utils/message_ids.h"
#include "actions/builder/quality/actions/builder/utils/provider_utils.h"
#include "base/logging.h"
#include "quality/orvun/api/proto/action_icon.pb.h"
#include "quality/orvun/api/proto/localization.pb.h"
#include "quality/orvun/api/proto/modular_action_layout.pb.h"

namespace quality {
namespace actions {
namespace utils {
namespace {

using Message = orvun::LocalizableMessage;

}  // namespace

std::unique_ptr<orvun::Argument> ArgumentBuilder::Build() const {
  auto argument = std::make_unique<orvun::Argument>();
  if (argument_id >= 1) {
    argument->set_id(argument_id);
  } else {
    LOG_EVERY_N_SEC(WARNING, 60) << "ArgumentBuilder: argument id is not specified.";
  }
  if (ve_ui_type != -1) argument->set_ve_ui_type(ve_ui_type);
  orvun::EntityArgument* entities = argument->MutableExtension(orvun::EntityArgument::entity_argument);
  entities->mutable_render_info()->set_style(orvun::LARGE_PORTRAIT_IMAGE);
  orvun::GenericEntity* entity = entities->add_value();
  if (!entity_image_url.empty()) entity->set_image_url(entity_image_url);
  if (use_preferred_app_icon) entity->set_built_in_icon(orvun::PREFERRED_APP);
  if (!new_ui_supported) {
    if (!entity_title.empty()) entity->set_title(entity_title);
    if (entity_title_message_id != 0) SetMessageId(entity_title_message_id, entity->mutable_title_l10n());
    entity->set_built_in_icon(orvun::PREFERRED_APP);
  }
  return argument;
}

std::unique_ptr<orvun::ExecutionInfo> ExecutionInfoBuilder::Build() const {
  auto info = std::make_unique<orvun::ExecutionInfo>();
  if (id >= 1) info->set_id(id);
  if (fallback_group >= 1) info->set_fallback_group(fallback_group);
  if (ve_ui_type != -1) info->set_ve_ui_type(ve_ui_type);
  if (intent.has_value()) {
    *info->MutableExtension(orvun::AndroidIntentExecutionInfo::android_intent_info) = *intent;
  } else {
    // The extension is created only when one of its fields is set.
    const auto extension = [&info] {
      return info->MutableExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
    };
    if (!action.empty()) extension()->set_action(action);
    if (!data.empty()) extension()->mutable_data()->set_string_value(data);
    if (!package.empty()) extension()->mutable_pkg()->set_string_value(package);
    if (!component_name.empty()) extension()->mutable_component_name()->set_string_value(component_name);
    for (const orvun::AndroidBundleKeyValue& extra : extras) *extension()->add_extra() = extra;
    for (const std::string& category : categories) {
      if (!category.empty()) extension()->add_category(category);
    }
  }
  if (label != nullptr) *info->mutable_label() = *label;
  info->set_built_in_icon(orvun::NONE);
  return info;
}

std::unique_ptr<orvun::UserIntent> UserIntentBuilder::Build() const {
  auto intent = std::make_unique<orvun::UserIntent>();
  if (!sticky_app_key.empty() && new_ui_supported) {
    intent->mutable_android_preferred_app_info()->set_sticky_app_key(sticky_app_key);
  }
  intent->mutable_app_category_name_l10n()->set_id(Message::GENERIC_APP_NAME);
  for (const orvun::ExecutionInfo& info : execution_infos) {
    *intent->add_execute_info() = info;
    if (!new_ui_supported) *intent->add_edit_info() = info;
    *intent->mutable_done()->add_primary_execution_info() = info;
    *intent->mutable_uncertain_result()->add_primary_execution_info() = info;
    *intent->mutable_canceled()->add_primary_execution_info() = info;
    *intent->mutable_error()->add_primary_execution_info() = info;
  }
  intent->mutable_canceled()->add_prompt()->mutable_display_prompt()->mutable_string_value_l10n()->set_id(
      Message::GENERIC_CANCELED_SARNITH);
  intent->set_required_confirmation(orvun::UserIntent::NONE);
  if (service_selection_title != nullptr) *intent->mutable_service_selection_title() = *service_selection_title;
  if (service_selection_title_message_id != 0) {
    SetMessageId(service_selection_title_message_id,
                 intent->mutable_deprecated_service_selection_title_l10n());
  }
  if (title_message_id != 0) SetMessageId(title_message_id, intent->mutable_deprecated_title_l10n());
  *intent->mutable_title() = title;
  if (!suggestions.empty()) {
    orvun::ExecutionState* done = intent->mutable_done();
    if (done->prompt_size() == 0) done->add_prompt();
    for (const orvun::Suggestion& suggestion : suggestions) {
      *done->mutable_prompt(0)->add_suggestions() = suggestion;
    }
  }
  if (done_secondary_text.has_value()) {
    *intent->mutable_done()->add_secondary_display_text() = *done_secondary_text;
  }
  return intent;
}

ModularActionBuilder::ModularActionBuilder()
    : no_app_available_prompt(std::make_unique<orvun::FormattedValue>()) {
  no_app_available_prompt->mutable_string_value_l10n()->set_id(Message::GENERIC_NO_APP_AVAILABLE_SARNITH);
}

void ModularActionBuilder::ReplaceNoAppAvailablePrompt(const orvun::FormattedValue& value) {
  if (value.has_string_value_l10n()) no_app_available_prompt = std::make_unique<orvun::FormattedValue>(value);
}

std::unique_ptr<orvun::ModularAction> ModularActionBuilder::Build() const {
  auto action = std::make_unique<orvun::ModularAction>();
  if (ve_ui_type != -1) action->set_ve_ui_type(ve_ui_type);
  for (const orvun::Argument& argument : arguments) *action->add_argument() = argument;
  for (const orvun::UserIntent& intent : user_intents) *action->add_user_intent() = intent;
  // The prompts are created only when something goes into them.
  const auto prompts = [&action] { return action->mutable_prompts(); };
  if (perform_display_prompt != nullptr) {
    *prompts()->add_perform_set()->mutable_display_prompt() = *perform_display_prompt;
  }
  if (perform_vocalized_prompt != nullptr) {
    if (prompts()->perform_set_size() == 0) prompts()->add_perform_set();
    *prompts()->mutable_perform_set(0)->mutable_vocalized_prompt() = *perform_vocalized_prompt;
  }
  if (add_provider_argument) {
    ProviderHelper helper(action->argument_size() + 1);
    if (providers != nullptr) *helper.mutable_provider_argument() = *providers;
    helper.AddProviderArgument(action.get());
    const int32_t no_app_id =
        no_app_available_prompt != nullptr && no_app_available_prompt->has_string_value_l10n()
            ? no_app_available_prompt->string_value_l10n().id()
            : 0;
    PromptSpec empty_argument;
    empty_argument.display_message_id = no_app_id;
    helper.AddProviderArgumentPrompts(
        empty_argument, PromptSpec(Message::APP_SELECTION_SARNITH, Message::APP_SELECTION_TTS), 0,
        prompts());
    SetMessageId(no_app_id,
                 prompts()->mutable_no_app_available_set()->mutable_display_prompt());
  }
  return action;
}

}  // namespace utils
}  // namespace actions
}  // namespace quality
