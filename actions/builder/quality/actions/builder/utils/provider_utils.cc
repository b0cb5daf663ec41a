#include "actions/builder/quality/actions/builder/utils/provider_utils.h"

#include <set>

#include "actions/builder/quality/actions/builder/action.h"
#include "actions/builder/quality/actions/builder/utils/message_ids.h"
#include "base/logging.h"
#include "nlp/semantic_parsing/proto/model_dialog_core.pb.h"
#include "quality/dialog_manager/proto/dialog_core_config.pb.h"
#include "quality/orvun/api/proto/resource_set.pb.h"
#include "quality/orvun/api/proto/selection.pb.h"

namespace quality {
namespace actions {
namespace utils {
namespace {

using nlp_semantic_parsing::models::dialog_core::DialogCore;

constexpr double kPromptedFeatureWeight = 1.0e9;

bool FillEmptyArgumentPrompt(const PromptSpec& description, orvun::UndefinedArgumentPrompt* prompt) {
  if (prompt == nullptr) {
    LOG(ERROR) << "Found unexpected null empty_arg_prompt.";
    return false;
  }
  orvun::ResourceSet* set = prompt->add_resource_set();
  if (description.display_message_id != 0) SetMessageId(description.display_message_id, set->mutable_display_prompt());
  if (!description.vocalized_message_ids.empty() && description.vocalized_message_ids[0] != 0) {
    SetMessageId(description.vocalized_message_ids[0], set->mutable_vocalized_prompt());
  }
  if (description.interaction != -1 && orvun::ResourceSet::Interaction_IsValid(description.interaction)) {
    set->set_interaction(static_cast<orvun::ResourceSet::Interaction>(description.interaction));
  }
  return true;
}

void Append(std::string* debug, const std::string& text) {
  if (debug != nullptr) *debug += text;
}

// A choice the provider list cannot honour.
bool RejectOffset(std::string* debug, const std::string& count_text, int64_t offset) {
  Append(debug, "Provider argument has " + count_text + ", but selected offset is " +
                    std::to_string(offset) + " .\n");
  Append(debug, std::string("ApplyDelta for AppSelection ") + "resulted in NO updated Action.\n");
  return false;
}

}  // namespace

void ProviderHelper::AddProviderArgument(orvun::ModularAction* action) {
  orvun::Argument* argument = action->mutable_provider_argument();
  argument->set_id(argument_id_);
  argument->set_purpose(kPurpose);
  argument->set_ve_ui_type(kVeUiType);
  *argument->MutableExtension(orvun::ProviderArgument::provider_argument) = provider_argument_;
  added_ = true;
}

bool ProviderHelper::MaybeAddProviderArgument(const volumbrex::AndroidNativeActionStatus& status,
                                              orvun::ModularAction* action) {
  if (action == nullptr ||
      status.provider_argument_status() != volumbrex::AndroidNativeActionStatus::SUPPORTED) {
    return false;
  }
  AddProviderArgument(action);
  return true;
}

orvun::UndefinedArgumentPrompt* ProviderHelper::StartArgumentPrompt(const PromptSpec& empty_argument,
                                                                    orvun::ActionPrompts* prompts) {
  orvun::ArgumentPrompt* prompt = prompts->add_prompt();
  prompt->set_prompted_argument_id(argument_id_);
  orvun::UndefinedArgumentPrompt* undefined =
      prompt->MutableExtension(orvun::UndefinedArgumentPrompt::undefined_argument_prompt);
  return FillEmptyArgumentPrompt(empty_argument, undefined) ? undefined : nullptr;
}

bool ProviderHelper::AddProviderArgumentPrompts(const PromptSpec& empty_argument,
                                                const PromptSpec& selection, int32_t skip,
                                                orvun::ActionPrompts* prompts) {
  if (prompts == nullptr || !added_ || skip != 0) return false;
  orvun::UndefinedArgumentPrompt* undefined = StartArgumentPrompt(empty_argument, prompts);
  if (undefined == nullptr) return false;
  orvun::ResourceSet* set = undefined->add_resource_set();
  SetMessageId(selection.display_message_id, set->mutable_display_prompt());
  if (!selection.vocalized_message_ids.empty() && selection.vocalized_message_ids[0] != 0) {
    SetMessageId(selection.vocalized_message_ids[0], set->mutable_vocalized_prompt());
  }
  set->set_minimum_number_of_items(2);
  return true;
}

bool ProviderHelper::AddAppSelectionByVoicePrompts(const PromptSpec& empty_argument,
                                                   const PromptSpec& reprompt,
                                                   const std::string& feature_name,
                                                   int32_t by_voice, orvun::ActionPrompts* prompts) {
  if (prompts == nullptr || !added_ || by_voice != 1) return false;
  orvun::UndefinedArgumentPrompt* undefined = StartArgumentPrompt(empty_argument, prompts);
  if (undefined == nullptr) return false;
  const int count = static_cast<int>(reprompt.vocalized_message_ids.size());
  for (int i = 0; i < count; ++i) {
    orvun::ResourceSet* set = undefined->add_resource_set();
    set->set_number_of_attempts(i);
    set->set_interaction(i + 1 < count ? orvun::ResourceSet::OPEN_MIC : orvun::ResourceSet::STOP);
    SetMessageId(reprompt.display_message_id, set->mutable_display_prompt());
    SetMessageId(reprompt.vocalized_message_ids[i], set->mutable_vocalized_prompt());
    quality::dialog_manager::DialogTurnIntent* intent = set->mutable_dialog_turn_intent();
    quality::dialog_manager::DialogField* field =
        intent->MutableExtension(quality::dialog_manager::DialogCoreConfig::dialog_core_config)
            ->add_user_turn_field();
    field->set_type(quality::dialog_manager::DialogField::LIST_SELECTION_VALUE);
    field->set_is_prompted(true);
    field->set_list_item_source(quality::dialog_manager::DialogField::PROVIDER_SELECT);
    intent->set_reprompt_count(i);
    quality::dialog_manager::UserTurnFeature* feature = intent->add_user_turn_feature();
    feature->set_feature_name(feature_name);
    feature->set_feature_weight(kPromptedFeatureWeight);
  }
  return true;
}

bool ProviderHelper::ApplyDialogCoreProviderParse(
    const nlp_semantic_parsing::AnalyzerResponse& response, std::string* debug) {
  dialog_state_ = NOTHING_APPLIED;
  const Interpretation* interpretation = Action::FindInterpretationForDomain(response, "dialog_core");
  if (interpretation == nullptr) {
    Append(debug, "There is no interpretation from dialog_core domain.\n");
    return false;
  }
  if (!interpretation->HasExtension(DialogCore::dialog_core)) {
    Append(debug, "Interpretation has no DialogCore extension.\n");
    return false;
  }
  const DialogCore& core = interpretation->GetExtension(DialogCore::dialog_core);
  if (core.type() == DialogCore::EXPLICIT_CANCEL) {
    dialog_state_ = CANCELLED;
    Append(debug, "Applied CANCEL DialogCore type.\n");
    return true;
  }
  if (core.type() != DialogCore::LIST_SELECTION_ANSWER) {
    Append(debug, "DialogCore type " + std::to_string(core.type()) + " is not LIST_SELECTION_ANSWER.\n");
    return false;
  }
  if (core.selection_size() != 1) {
    Append(debug, "DialogCore has " + std::to_string(core.selection_size()) +
                      " selections for LIST_SELECTION_ANSWER.\n");
    return false;
  }
  int64_t offset = core.selection(0).offset();
  Append(debug, "Selected app offset is " + std::to_string(offset) + ".\n");
  const int64_t providers = provider_argument_.provider_size();
  if (providers <= offset) {
    return RejectOffset(debug, std::to_string(providers) + " providers", offset);
  }
  int64_t chosen = offset;
  if (!provider_argument_.has_provider_selection()) {
    // A negative offset counts from the end, and what stays outside the list is refused
    // rather than stored as a choice no provider answers.
    if (offset < 0) {
      offset += providers;
      if (offset < 0) {
        return RejectOffset(debug, std::to_string(providers) + " available providers", offset);
      }
    }
    chosen = offset;
  } else {
    std::set<int32_t> suppressed;
    for (const orvun::ListItem& item : provider_argument_.provider_selection().suppressed()) {
      suppressed.insert(item.list_index());
    }
    const int64_t available = providers - static_cast<int64_t>(suppressed.size());
    if (offset < 0) offset += available;
    if (offset < 0 || offset >= available) {
      return RejectOffset(debug, std::to_string(available) + " available providers", offset);
    }
    int64_t seen = 0;
    for (int64_t index = 0; index < providers; ++index) {
      if (suppressed.count(static_cast<int32_t>(index)) != 0) continue;
      if (++seen == offset + 1) {
        chosen = index;
        break;
      }
    }
  }
  orvun::ListSelection* selection = provider_argument_.mutable_provider_selection();
  selection->Clear();
  orvun::ListItem* ranking = selection->add_ranking();
  ranking->set_list_index(static_cast<int32_t>(chosen));
  ranking->set_selection_type(orvun::ListItem::USER_SELECTED);
  dialog_state_ = SELECTION_UPDATED;
  return true;
}

void ProviderHelper::MaybeLetClientDecideInteraction(int32_t force,
                                                     orvun::InteractionInfo* interaction_info) {
  if (dialog_state_ == NOTHING_APPLIED || force == 1) {
    interaction_info->set_client_should_decide_interaction(true);
  }
}

void ProviderHelper::MaybeSetDeferredAttempts(int32_t attempts, orvun::ActionV2* action) {
  if (dialog_state_ != NOTHING_APPLIED) return;
  action->MutableExtension(orvun::DeferredAction::deferred_action)->set_number_of_attempts(attempts);
}

bool IsAppSelectionByVoiceEnabled(const orvun::ActionConverterParams& params, int32_t action_type) {
  if (params.client_opt_in_context == nullptr ||
      !params.client_opt_in_context->device_state_and_content_status().opted_in()) {
    return false;
  }
  const auto& type_params = params.action_input().action_type_params();
  const auto entry = type_params.find(action_type);
  return entry != type_params.end() && entry->second.app_selection_by_voice_enabled();
}

bool CopyProviderArgument(orvun::ProviderArgument* destination, const orvun::ModularAction& action) {
  if (!action.has_provider_argument()) return false;
  if (action.provider_argument().HasExtension(orvun::ProviderArgument::provider_argument)) {
    *destination = action.provider_argument().GetExtension(orvun::ProviderArgument::provider_argument);
  }
  return true;
}

const orvun::Provider* GetSelectedProvider(const orvun::ModularAction& action) {
  if (!action.has_provider_argument()) return nullptr;
  const orvun::ProviderArgument& argument =
      action.provider_argument().GetExtension(orvun::ProviderArgument::provider_argument);
  if (!argument.has_provider_selection()) return nullptr;
  const int providers = argument.provider_size();
  const auto in_range = [providers](int32_t index) { return index >= 0 && index < providers; };
  const auto& rankings = argument.provider_selection().ranking();
  bool valid = false;
  for (const orvun::ListItem& item : rankings) {
    if (item.selection_type() == orvun::ListItem::USER_SELECTED ||
        item.selection_type() == orvun::ListItem::AUTOMATIC) {
      valid = in_range(item.list_index());
      break;
    }
  }
  if (!valid) return nullptr;
  const int32_t index = rankings.Get(0).list_index();
  return in_range(index) ? &argument.provider(index) : nullptr;
}

bool GetSelectedProviderPackage(const orvun::ActionV2* action, std::string* package) {
  if (action == nullptr) return false;
  const orvun::Provider* provider =
      GetSelectedProvider(action->GetExtension(orvun::ModularAction::modular_action));
  if (provider == nullptr) return false;
  *package = provider->GetExtension(orvun::AndroidIntentProvider::android_intent_provider).pkg();
  return true;
}

bool GetNamedAppMedium(const nlp_semantic_parsing::models::planning::Planning& planning,
                       nlp_semantic_parsing::models::planning::Medium* medium, std::string* debug) {
  if (medium == nullptr || !planning.has_medium()) return false;
  const auto& named = planning.medium();
  if (!named.has_raw_text() || named.package_size() == 0) return false;
  *medium = named;
  Append(debug, "Got App name: " + named.raw_text() + ".\n");
  for (const std::string& package : named.package()) Append(debug, "Package: " + package + ".\n");
  return true;
}

}  // namespace utils
}  // namespace actions
}  // namespace quality
