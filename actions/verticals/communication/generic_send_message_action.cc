#include "actions/verticals/communication/generic_send_message_action.h"

#include <algorithm>
#include <map>
#include <utility>

#include "actions/builder/quality/actions/builder/utils/provider_utils.h"
#include "java/com/zarnex/quality/stringfactory/action/string_factory_input_action.pb.h"
#include "google/protobuf/util/message_differencer.h"
#include "quality/dialog_manager/proto/dialog_interactions.pb.h"
#include "quality/orvun/api/proto/localization.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace quality {
namespace actions {
namespace {

constexpr char kUnpromptedFeature[] = "SendTextMessageToContact-Unprompted";
constexpr double kUnpromptedWeight = 10000000.0;
constexpr double kPromptedWeight = 1000000000.0;

void Append(std::string* debug, const char* text) {
  if (debug != nullptr) debug->append(text);
}

const orvun::ProviderArgument* ProviderArgumentOf(const orvun::ModularAction& modular_action) {
  if (!modular_action.has_provider_argument() ||
      !modular_action.provider_argument().HasExtension(orvun::ProviderArgument::provider_argument)) {
    return nullptr;
  }
  return &modular_action.provider_argument().GetExtension(
      orvun::ProviderArgument::provider_argument);
}

void AddFeature(const char* name, double weight, dialog_manager::DialogTurnIntent* intent) {
  dialog_manager::UserTurnFeature* feature = intent->add_user_turn_feature();
  feature->set_feature_name(name);
  feature->set_feature_weight(weight);
}

}  // namespace

constexpr int32_t GenericSendMessageAction::kActionType;
constexpr int32_t GenericSendMessageAction::kSmsExecutionInfoId;

GenericSendMessageAction::GenericSendMessageAction(
    const orvun::ActionConverterParams* params, const Interpretation* interpretation,
    const orvun::ActionV2* previous_action,
    const quality::actions::offline::OfflineActionData* action_data)
    : CommunicationAction(params, interpretation, previous_action),
      sms_action_(std::make_unique<SMSAction>(params, interpretation, previous_action)),
      chat_action_(
          std::make_unique<ChatAction>(params, interpretation, previous_action, action_data)),
      provider_helper_(previous_action) {
  set_action_type(kActionType);
  sms_action_->set_part_of_generic_send(true);
  chat_action_->set_part_of_generic_send(true);
  if (previous_action != nullptr) ChooseActiveAction(*previous_action);
  if (chat_action_->is_audio_messaging()) {
    mutable_extra_data()
        ->MutableExtension(orvun_hqp::ActionDecisionInfo::message_set_extension)
        ->mutable_communication_triggering_info()
        ->set_is_audio_messaging(true);
  }
}

GenericSendMessageAction::~GenericSendMessageAction() = default;

void GenericSendMessageAction::ChooseActiveAction(const orvun::ActionV2& previous) {
  const orvun::ProviderArgument* argument =
      ProviderArgumentOf(previous.GetExtension(orvun::ModularAction::modular_action));
  if (argument == nullptr || !argument->has_provider_selection() ||
      argument->provider_selection().ranking_size() == 0) {
    return;
  }
  const int32_t index = argument->provider_selection().ranking(0).list_index();
  if (index < 0 || index >= argument->provider_size()) return;
  if (argument->provider(index).execution_info_id() == kSmsExecutionInfoId) {
    active_action_ = sms_action_.get();
  } else {
    active_action_ = chat_action_.get();
  }
}

SendMessageAction& GenericSendMessageAction::active_action() {
  return active_action_ != nullptr ? *active_action_ : *sms_action_;
}

bool GenericSendMessageAction::FillModularAction(std::string* debug) {
  if (active_action().FillModularAction(debug)) {
    modular_action_filled_ = true;
    return true;
  }
  return modular_action_filled_;
}

bool GenericSendMessageAction::GetContactMethod(int* contact_method) {
  return active_action().GetContactMethod(contact_method);
}

bool GenericSendMessageAction::FillContactFromRecipient(
    const Recipient& /*recipient*/, const orvun::ContactReference* /*previous_reference*/,
    std::string* /*debug*/) {
  return false;
}

std::vector<orvun::Argument> GenericSendMessageAction::GetArguments() {
  return active_action().GetArguments();
}

std::vector<orvun::UserIntent> GenericSendMessageAction::GetUserIntents() {
  std::vector<orvun::UserIntent> intents;
  if (!sms_action_->is_audio_messaging()) {
    std::vector<orvun::UserIntent> sms = sms_action_->GetUserIntents();
    if (!sms.empty()) {
      orvun::UserIntent intent = std::move(sms.front());
      for (orvun::ExecutionInfo& info : *intent.mutable_execute_info()) {
        info.set_id(kSmsExecutionInfoId);
      }
      for (orvun::ExecutionInfo& info : *intent.mutable_edit_info()) info.set_id(5);
      intents.push_back(std::move(intent));
    }
  }
  if (active_action().recipient_is_contact()) chat_action_->BuildAllChatUserIntents(&intents);
  return intents;
}

std::vector<orvun::UserIntent> GenericSendMessageAction::AmbiguousUserIntent() {
  std::vector<orvun::UserIntent> sms = sms_action_->GetUserIntents();
  if (sms.empty()) return {};
  orvun::UserIntent intent = std::move(sms.front());
  intent.clear_app_category_name();
  intent.clear_done();
  intent.clear_uncertain_result();
  intent.mutable_canceled()->clear_primary_execution_info();
  intent.mutable_error()->clear_primary_execution_info();
  intent.mutable_service_selection_title()->clear_string_value();
  intent.mutable_title()->clear_string_value();
  std::vector<orvun::UserIntent> result;
  result.push_back(std::move(intent));
  return result;
}

void GenericSendMessageAction::AddProviderArgument(orvun::ActionV2* action) {
  if (provider_helper_.AddProviderArgument(orvun::LocalizableMessage::APP_SELECTION_BROWSER_APP_TTS,
                                           utils::PromptSpec(), action_converter_params(),
                                           action)) {
    mutable_string_factory_input()->add_condition("APP_SELECTION_BY_VOICE_ENABLED");
  }
  if (previous_action() != nullptr || !active_action().recipient_is_contact()) return;
  orvun::ModularAction* modular_action =
      action->MutableExtension(orvun::ModularAction::modular_action);
  std::vector<orvun::Provider> providers;
  chat_action_->BuildChatProviders(&providers);
  if (providers.empty()) return;
  orvun::ProviderArgument* argument =
      modular_action->mutable_provider_argument()->MutableExtension(
          orvun::ProviderArgument::provider_argument);
  for (orvun::Provider& provider : providers) *argument->add_provider() = std::move(provider);
}

void NormalizeMergedContactReference(orvun::ContactReference* reference) {
  // Candidates with an id, grouped by it; std::map walks them in ascending byte order.
  std::map<std::string, orvun::ContactInformation> by_id;
  // Without an id nothing says two candidates are one person, so they stay apart.
  std::vector<orvun::ContactInformation> without_id;
  for (orvun::ContactInformation& candidate : *reference->mutable_contact_information()) {
    if (candidate.client_entity_id().empty()) {
      const bool duplicate =
          std::any_of(without_id.begin(), without_id.end(), [&](const auto& kept) {
            return google::protobuf::util::MessageDifferencer::Equals(kept, candidate);
          });
      if (!duplicate) without_id.push_back(std::move(candidate));
      continue;
    }
    auto found = by_id.find(candidate.client_entity_id());
    if (found == by_id.end()) {
      by_id.emplace(candidate.client_entity_id(), std::move(candidate));
    } else {
      found->second.MergeFrom(candidate);
    }
  }
  reference->clear_contact_information();
  // The empty id sorts first.
  for (orvun::ContactInformation& candidate : without_id) {
    *reference->add_contact_information() = std::move(candidate);
  }
  for (auto& entry : by_id) *reference->add_contact_information() = std::move(entry.second);

  orvun::ContactQuery* query = reference->mutable_contact_query();
  std::vector<std::string> names(query->name().begin(), query->name().end());
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  query->clear_name();
  for (std::string& name : names) query->add_name(std::move(name));

  std::vector<orvun::RecognizedName> verbose(query->verbose_name().begin(),
                                             query->verbose_name().end());
  std::stable_sort(verbose.begin(), verbose.end(),
                   [](const auto& a, const auto& b) { return a.value() < b.value(); });
  verbose.erase(std::unique(verbose.begin(), verbose.end(),
                            [](const auto& a, const auto& b) { return a.value() == b.value(); }),
                verbose.end());
  query->clear_verbose_name();
  for (orvun::RecognizedName& name : verbose) *query->add_verbose_name() = std::move(name);
  query->clear_contact_method();
}

void GenericSendMessageAction::MergeContactReferences() {
  for (SendMessageAction* sub_action :
       {static_cast<SendMessageAction*>(sms_action_.get()),
        static_cast<SendMessageAction*>(chat_action_.get())}) {
    const SendMessageAction::MessageModel* model = sub_action->send_message_model();
    if (model != nullptr && model->recipient_size() > 0) {
      sub_action->FillContactFromRecipient(model->recipient(0), nullptr, nullptr);
    }
  }
  orvun::ContactReference* reference = mutable_contact_reference();
  reference->Clear();
  reference->MergeFrom(chat_action_->contact_reference());
  reference->MergeFrom(sms_action_->contact_reference());
  NormalizeMergedContactReference(reference);
}

std::unique_ptr<orvun::ActionV2> GenericSendMessageAction::GetActionV2Impl(std::string* debug) {
  Append(debug, "Get Generic Send Message Action V2.");
  if (!modular_action_filled_) FillModularAction(debug);
  std::unique_ptr<orvun::ActionV2> action = active_action().GetActionV2(debug);
  if (action == nullptr) {
    Append(debug,
           "The active subaction did not return an action_v2 in "
           "GenericSendMessageAction::GetActionV2()");
    return nullptr;
  }
  action->mutable_metadata()->set_action_type(
      static_cast<orvun::ActionType>(kActionType));
  action->mutable_metadata()->set_parsed_action_type(
      static_cast<orvun::ActionType>(kActionType));
  orvun::ModularAction* modular_action =
      action->MutableExtension(orvun::ModularAction::modular_action);
  modular_action->mutable_render_info()->set_render_use_another_app_action_button(true);
  modular_action->clear_argument();
  for (orvun::Argument& argument : GetArguments()) {
    *modular_action->add_argument() = std::move(argument);
  }
  modular_action->clear_user_intent();
  for (orvun::UserIntent& intent : GetUserIntents()) {
    *modular_action->add_user_intent() = std::move(intent);
  }
  modular_action->clear_ambiguous_user_intent();
  for (orvun::UserIntent& intent : AmbiguousUserIntent()) {
    *modular_action->mutable_ambiguous_user_intent() = std::move(intent);
  }
  AddProviderArgument(action.get());
  MergeContactReferences();
  active_action().ResolveFrames(mutable_contact_reference(), debug);
  active_action().BuildPrompts(modular_action, debug);
  const orvun::Provider* selected = utils::GetSelectedProvider(*modular_action);
  if (selected != nullptr && selected->execution_info_id() != -1 &&
      selected->execution_info_id() != 1 && selected->execution_info_id() != kSmsExecutionInfoId) {
    action->MutableExtension(orvun::StringFactoryExtension::string_factory_action_input)
        ->add_condition("IS_CHAT_ACTION");
  }
  return action;
}

bool GenericSendMessageAction::ApplyParses(const nlp_semantic_parsing::AnalyzerResponse& response,
                                           std::string* debug) {
  if (previous_action() == nullptr) return false;
  if (!modular_action_filled_) FillModularAction(debug);
  if (!provider_helper_.ApplyParses(params().dialog_context().dialog_state(), response, debug)) {
    return active_action().ApplyParses(response, debug);
  }
  if (!provider_helper_.HasProviderAnswer()) PlanReprompt(debug);
  if (provider_helper_.provider_helper().dialog_state() == utils::ProviderHelper::CANCELLED) {
    set_cancel(true);
    set_execute(false);
    set_follow_on(false);
  }
  return true;
}

bool GenericSendMessageAction::HasValidProviderSelection() const {
  const orvun::ProviderArgument& argument = provider_helper_.provider_helper().provider_argument();
  if (!argument.has_provider_selection()) return false;
  for (const orvun::ListItem& item : argument.provider_selection().ranking()) {
    const bool chosen = item.selection_type() == orvun::ListItem::USER_SELECTED ||
                        item.selection_type() == orvun::ListItem::AUTOMATIC;
    if (chosen && item.list_index() >= 0 && item.list_index() < argument.provider_size()) {
      return true;
    }
  }
  return false;
}

void GenericSendMessageAction::AddPromptedFieldFeature(dialog_manager::DialogTurnIntent* intent) {
  SendMessageAction& active = active_action();
  const char* feature =
      PromptedFieldFeatureName(active.GetExclusiveFrameId(), active.GetExclusiveRenderInfo());
  if (feature != nullptr) AddFeature(feature, kPromptedWeight, intent);
}

void GenericSendMessageAction::AddFollowOnInteractionInfo(orvun::InteractionInfo* interaction_info) {
  if (interaction_info == nullptr) return;
  active_action().AddFollowOnInteractionInfo(interaction_info);
  const bool app_unchosen = assistant::communication::legacy::HasResolvedContact(
                                active_action().contact_frame()) &&
                            !HasValidProviderSelection();
  if (app_unchosen) {
    interaction_info->set_client_should_decide_interaction(true);
    interaction_info->set_expecting_spoken_response(true);
    interaction_info->set_execute(execute());
    interaction_info->set_is_follow_on(follow_on());
    interaction_info->set_cancel(cancel());
  }
  if (!interaction_info->HasExtension(
          dialog_manager::DialogResponseBids::dialog_response_bids)) {
    return;
  }
  dialog_manager::DialogResponseBids* bids = interaction_info->MutableExtension(
      dialog_manager::DialogResponseBids::dialog_response_bids);
  if (bids->dialog_response_bid_size() == 0) return;
  dialog_manager::DialogTurnIntent* intent =
      bids->mutable_dialog_response_bid(0)->mutable_dialog_turn_intent();
  intent->clear_user_turn_feature();
  AddFeature(kUnpromptedFeature, kUnpromptedWeight, intent);
  if (!app_unchosen) AddPromptedFieldFeature(intent);
}

const char* PromptedFieldFeatureName(const std::string& frame_id,
                                     const dialog_manager::FrameRenderInfo& render) {
  if (frame_id == "contact") {
    if (render.client_should_decide_interaction()) return nullptr;
    switch (render.message_type()) {
      case dialog_manager::FrameRenderInfo::DISAMBIGUATE_PERSON:
        return "SendTextMessageToContact-Prompted-ContactNameDisambiguation";
      case dialog_manager::FrameRenderInfo::DISAMBIGUATE_ENDPOINT_TYPE:
      case dialog_manager::FrameRenderInfo::DISAMBIGUATE_ENDPOINT_INSTANCE:
        return "SendTextMessageToContact-Prompted-ContactTypeDisambiguation";
      default:
        return "SendTextMessageToContact-Prompted-Recipient";
    }
  }
  if (frame_id == "message") return "SendTextMessageToContact-Prompted-Message";
  if (frame_id == "confirmation") return "SendTextMessageToContact-Prompted-Confirmed";
  return nullptr;
}

}  // namespace actions
}  // namespace quality
