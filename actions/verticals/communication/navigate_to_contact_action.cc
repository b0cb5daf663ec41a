#include "actions/verticals/communication/navigate_to_contact_action.h"

#include <cstdint>
#include <string>
#include <utility>

#include "actions/builder/quality/actions/builder/utils/grammar_util_portable.h"
#include "actions/builder/quality/actions/builder/utils/modular_action_utils.h"
#include "actions/builder/quality/dialog_manager/core/utils/dialog_utils.h"
#include "actions/verticals/communication/communication_delta_util.h"
#include "actions/verticals/media/utils/intent_prompt_utils.h"
#include "actions/verticals/productivity/productivity_utils.h"
#include "nlp/semantic_parsing/models/local/local.pb.h"
#include "nlp/semantic_parsing/proto/model_dialog_core.pb.h"
#include "quality/dialog_manager/proto/dialog_core_config.pb.h"
#include "quality/dialog_manager/proto/frame.pb.h"
#include "quality/orvun/api/proto/action_icon.pb.h"
#include "quality/orvun/api/proto/formatted_value.pb.h"

namespace quality {
namespace actions {
namespace {

using ::nlp_semantic_parsing::models::communication::CommunicationDelta;
using ::nlp_semantic_parsing::models::dialog_core::DialogCore;
using ::quality::dialog_manager::FrameRenderInfo;
using ::quality::dialog_manager::FrameSet;

constexpr int32_t kContactArgumentId = 1;
constexpr int32_t kNavigationUi = 16919;
constexpr int32_t kNavigationIntentUi = 15118;
constexpr int32_t kNavigateButtonLabel = 1200;
constexpr int32_t kContinueInAppButtonLabel = 513;
constexpr int32_t kCardTitle = 1193;
constexpr int32_t kServiceSelectionTitle = 1194;
constexpr int32_t kCanceledTts = 1192;
constexpr int32_t kGenericCanceledDisplay = 708;
constexpr int kConstantPreferredAppName = 7;
constexpr int kContactPostalAddress = 36;

constexpr char kSelectAddressSignature[] =
    "bool quality::actions::NavigateToContactAction::SelectContactAddress(const "
    "nlp_semantic_parsing::AnalyzerResponse &, string *): ";
constexpr char kFillSignature[] =
    "void quality::actions::NavigateToContactAction::FillModularArgumentsFromActionV2(const "
    "orvun::ActionV2 &, string *): ";

void LogSelection(const std::string& text, std::string* debug) {
  if (debug != nullptr) debug->append(kSelectAddressSignature + text + "\n");
}

void FillNavigationExecutionInfo(orvun::ExecutionInfo* info) {
  info->set_ve_ui_type(kNavigationIntentUi);
  info->set_built_in_icon(orvun::NAVIGATION_ICON);
  orvun::AndroidIntentExecutionInfo* intent =
      info->MutableExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
  intent->set_action("android.intent.action.VIEW");
  *intent->mutable_data() = utils::MakeFormattedValue("zarnex.navigation:q=%1$s",
                                                      kContactArgumentId, kContactPostalAddress);
  orvun::AndroidIntentExecutionInfo* prober =
      info->MutableExtension(orvun::AndroidIntentExecutionInfo::android_prober_intent_info);
  prober->set_action("android.intent.action.VIEW");
  prober->mutable_data()->set_string_value("zarnex.navigation:q=1234+5th+Str.");
}

}  // namespace

NavigateToContactAction::NavigateToContactAction(const orvun::ActionConverterParams* params,
                                                 const Interpretation* interpretation,
                                                 const orvun::ActionV2* previous_action)
    : CommunicationAction(params, interpretation, previous_action) {
  set_action_type(orvun::NAVIGATE_TO_CONTACT);
  if (interpretation != nullptr) {
    utils::ExtractContactLocation(
        interpretation->GetExtension(nlp_semantic_parsing::local::TravelAction::travel_action)
            .destination(),
        &contact_location_);
  }
}

NavigateToContactAction::~NavigateToContactAction() = default;

bool NavigateToContactAction::GetContactMethod(int* contact_method) {
  *contact_method = orvun::POSTAL_ADDRESS;
  return true;
}

bool NavigateToContactAction::FillContactFromRecipient(
    const Recipient& recipient, const orvun::ContactReference* previous_reference, std::string*) {
  utils::GetRecipientsFromContactReference(recipient, orvun::POSTAL_ADDRESS, {}, recipients(),
                                           previous_reference, mutable_contact_reference());
  return true;
}

void NavigateToContactAction::AddConditions() {
  if (!contact_location_.has_contact_type()) return;
  GetOrCreateActionState()
      ->AddCondition("QUERY_CONTACT_HAS_TYPE")
      .SetParameter("CONTACT_TYPE", contact_location_.contact_type().normalized_text());
}

bool NavigateToContactAction::FillContactFromParse(std::string* debug) {
  bool result = false;
  if (contact_location_.has_contact()) {
    result = FillContactFromRecipient(contact_location_.contact(), nullptr, debug);
  }
  if (contact_location_.has_contact_type()) {
    SetPhoneType(contact_location_.contact_type().raw_text());
    result = true;
  }
  return result;
}

bool NavigateToContactAction::ApplyParses(const nlp_semantic_parsing::AnalyzerResponse& response,
                                          std::string* debug) {
  const orvun::ActionV2* previous = previous_action();
  if (previous == nullptr) return false;
  if (previous->HasExtension(orvun::ModularAction::modular_action)) {
    contact_ready_ = FillContactFromPreviousActionV2(
        previous->GetExtension(orvun::ModularAction::modular_action), debug);
  } else if (debug != nullptr) {
    debug->append(std::string(kFillSignature) +
                  "No modular action in ActionV2 when filling modular arguments from the "
                  "navigate to contact action.\n");
  }
  const Interpretation* found = FindInterpretationForDomain(response, "communication");
  quality::dialog_manager::FindFrameState(params().dialog_context().dialog_state(),
                                          mutable_dialog_turn_intent());
  const bool selected = SelectContactAddress(response, debug);
  if (found != nullptr && !selected &&
      found->HasExtension(CommunicationDialog::communication_dialog)) {
    communication_dialog_ = &KeepFollowOnInterpretation(*found, response)
                                 .GetExtension(CommunicationDialog::communication_dialog);
    if (!ApplyDeltas(debug)) PlanReprompt(debug);
    return true;
  }
  if (!selected) PlanReprompt(debug);
  return true;
}

bool NavigateToContactAction::SelectContactAddress(
    const nlp_semantic_parsing::AnalyzerResponse& response, std::string* debug) {
  orvun::ContactReference* reference = mutable_contact_reference();
  if (reference->contact_information_size() != 1) {
    LogSelection(
        "Not doing address selection because we don't have a single contact to select from.",
        debug);
    return false;
  }
  const Interpretation* found = FindInterpretationForDomain(response, "dialog_core");
  if (found == nullptr) {
    LogSelection("There is no interpretation from dialog_core domain.", debug);
    return false;
  }
  if (!found->HasExtension(DialogCore::dialog_core)) {
    LogSelection("Interpretation has no DialogCore extension.", debug);
    return false;
  }
  const DialogCore& answer = found->GetExtension(DialogCore::dialog_core);
  if (answer.type() != DialogCore::LIST_SELECTION_ANSWER || answer.selection_size() != 1) {
    LogSelection("Interpretation has no DialogCore extension for list selection", debug);
    return false;
  }
  if (!answer.selection(0).has_offset()) return false;
  const auto& fields =
      mutable_dialog_turn_intent()
          ->GetExtension(quality::dialog_manager::DialogCoreConfig::dialog_core_config)
          .user_turn_field();
  if (fields.size() != 1) {
    LogSelection(
        "One user turn feature expected but found %d feature(s)," + std::to_string(fields.size()),
        debug);
    return false;
  }
  // Only offsets inside the offered list name an item; a negative one would read before it.
  const int32_t offset = answer.selection(0).offset();
  if (offset < 0 || offset >= fields.Get(0).item_size()) {
    LogSelection("The item size is smaller than selected offset.", debug);
    return false;
  }
  const auto& item = fields.Get(0).item(offset);
  // An offered item without a synonym names no address.
  if (item.synonym_size() == 0) return false;
  const std::string& key = item.synonym(0);
  orvun::ContactInformation* candidate = reference->mutable_contact_information(0);
  for (int i = 0; i < candidate->postal_address_size(); ++i) {
    if (candidate->postal_address(i).value().address() != key) continue;
    orvun::ContactInformation::PersonalLocation kept = candidate->postal_address(i);
    candidate->clear_postal_address();
    *candidate->add_postal_address() = std::move(kept);
    return true;
  }
  return false;
}

bool NavigateToContactAction::ApplyDeltas(std::string* debug) {
  if (debug != nullptr) debug->append("Applying CallDelta\n");
  for (const CommunicationDelta& delta : communication_dialog_->delta()) {
    bool unsupported = false;
    if (!ApplyOneDelta(delta, &unsupported, debug)) {
      LogDeltaFailure(delta, unsupported, debug);
      return false;
    }
    const int type = delta.delta_type();
    if (type == CommunicationDelta::SET || type == CommunicationDelta::SELECT ||
        type == CommunicationDelta::SET_FROM_ORDINAL) {
      ExecuteIfSingleAddress();
    }
  }
  return true;
}

bool NavigateToContactAction::ApplyOneDelta(const CommunicationDelta& delta, bool* unsupported,
                                            std::string* debug) {
  const CommunicationDialog& dialog = *communication_dialog_;
  orvun::ContactReference* reference = mutable_contact_reference();
  const orvun::ActionV2* previous = previous_action();
  const i18n::languages::Language language =
      communication::LanguageForMatching(previous->metadata().parsed_language());
  const auto mark = [this, reference] {
    communication::MarkRelationshipForConfirmation(recipients(), reference,
                                                   mutable_interaction_info());
  };
  switch (delta.delta_type()) {
    case CommunicationDelta::SET:
      if (delta.field_type() == CommunicationDelta::PHONE_TYPE && dialog.has_phone_type()) {
        SetPhoneType(dialog.phone_type().raw_text());
        return true;
      }
      if (delta.field_type() == CommunicationDelta::RECIPIENT && dialog.recipient_size() > 0) {
        return ReplaceRecipient(dialog.recipient(0), debug);
      }
      return false;
    case CommunicationDelta::SELECT:
      if (delta.field_type() == CommunicationDelta::PHONE_TYPE && dialog.has_phone_type()) {
        return communication::SelectEndpointsByType(communication::kPostalEndpoints,
                                                    dialog.phone_type(), language, reference);
      }
      if (delta.field_type() == CommunicationDelta::RECIPIENT && dialog.recipient_size() > 0) {
        const std::string& name = dialog.recipient(0).raw_text();
        const bool chosen = communication::IsCjkOrThaiRequest(previous)
                                ? communication::SelectContactByNameCjk(name, language, reference)
                                : communication::SelectContactByName(name, language, reference);
        if (chosen) mark();
        return chosen;
      }
      return false;
    case CommunicationDelta::CANCEL:
      Cancel();
      return true;
    case CommunicationDelta::YES_OR_NO: {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
      const bool relationship = reference->is_relationship();
#pragma GCC diagnostic pop
      if (!relationship ||
          reference->relationship_state() != orvun::ContactReference::NEEDS_CONFIRMATION) {
        return false;
      }
      if (!delta.is_yes()) {
        Cancel();
        return true;
      }
      reference->set_relationship_state(orvun::ContactReference::CONFIRMED);
      set_execute(true);
      set_follow_on(false);
      return true;
    }
    case CommunicationDelta::SET_FROM_ORDINAL:
      if (!delta.has_ordinal()) return false;
      if (delta.field_type() == CommunicationDelta::PHONE_TYPE) {
        return communication::SelectEndpointByOrdinal(communication::kPostalEndpoints,
                                                      delta.ordinal(), reference);
      }
      if (delta.field_type() == CommunicationDelta::RECIPIENT) {
        const bool chosen = communication::SelectContactByOrdinal(delta.ordinal(), reference);
        if (chosen) mark();
        return chosen;
      }
      return false;
    default:
      *unsupported = true;
      return false;
  }
}

void NavigateToContactAction::Cancel() {
  set_execute(false);
  set_cancel(true);
  set_follow_on(false);
}

void NavigateToContactAction::ExecuteIfSingleAddress() {
  int addresses = 0;
  for (const orvun::ContactInformation& candidate : contact_reference().contact_information()) {
    addresses += candidate.postal_address_size();
  }
  if (addresses != 1) return;
  set_execute(true);
  set_follow_on(false);
}

std::vector<orvun::Argument> NavigateToContactAction::GetArguments() {
  std::vector<orvun::Argument> arguments(1);
  FillContactArgument(0, kContactArgumentId, /*rendering_mode=*/1, &arguments[0]);
  return arguments;
}

std::vector<orvun::UserIntent> NavigateToContactAction::GetUserIntents() {
  orvun::UserIntent intent;
  intent.add_required_argument_id(kContactArgumentId);
  *intent.mutable_title() = utils::MakeLocalizedFormattedValue(kCardTitle);
  *intent.mutable_service_selection_title() =
      utils::MakeLocalizedFormattedValue(kServiceSelectionTitle);
  intent.mutable_android_preferred_app_info()->set_sticky_app_key("Navigate");
  intent.set_required_confirmation(orvun::UserIntent::IMPLICIT);
  orvun::ExecutionInfo* execute = intent.add_execute_info();
  FillNavigationExecutionInfo(execute);
  *execute->mutable_label() = utils::MakeLocalizedFormattedValue(kNavigateButtonLabel);
  orvun::ExecutionInfo* edit = intent.add_edit_info();
  FillNavigationExecutionInfo(edit);
  *edit->mutable_label() = utils::MakeLocalizedFormattedValueWithTransformation(
      kContinueInAppButtonLabel, kConstantPreferredAppName);
  FillPreferredAppExecutionInfo(intent.mutable_error()->add_primary_execution_info(), -1);
  FillPreferredAppExecutionInfo(intent.mutable_uncertain_result()->add_primary_execution_info(),
                                -1);
  orvun::ExecutionInfo* canceled = intent.mutable_canceled()->add_primary_execution_info();
  FillPreferredAppExecutionInfo(canceled, -1);
  canceled->mutable_label()->mutable_string_value_l10n()->set_id(
      static_cast<orvun::LocalizableMessage::Id>(kCanceledTts));
  *intent.mutable_canceled()->add_prompt()->mutable_display_prompt() =
      utils::MakeLocalizedFormattedValue(kGenericCanceledDisplay);
  return utils::OnlyUserIntent(std::move(intent));
}

void NavigateToContactAction::UpdateDialogPrompts(std::string* debug) {
  mutable_contact_frame()->Update(mutable_contact_reference(), contact_from_previous_action(),
                                  recipient_replaced(), "", orvun::POSTAL_ADDRESS,
                                  /*confirm_single_endpoint=*/false);
  quality::dialog_manager::ResolveSubframeOutputs({mutable_contact_frame()}, mutable_frame_output(),
                                                  mutable_frame_set(), debug);
  quality::dialog_manager::DialogTurnIntent* intent =
      GetOrCreateActionState()->mutable_dialog_turn_intent();
  const FrameRenderInfo::MessageType type = GetExclusiveRenderInfo().message_type();
  const bool first_turn = previous_action() == nullptr;
  if (first_turn || type == FrameRenderInfo::DISAMBIGUATE_PERSON) {
    utils::AddUserTurnFeatureHigh("CommunicationDialog-Prompted-ContactNameDisambiguation", intent);
  }
  if (first_turn || type == FrameRenderInfo::DISAMBIGUATE_ENDPOINT_TYPE ||
      type == FrameRenderInfo::DISAMBIGUATE_ENDPOINT_INSTANCE) {
    utils::AddUserTurnFeatureHigh("CommunicationDialog-Prompted-ContactTypeDisambiguation", intent);
  }
  utils::AddUserTurnFeatureLow("CommunicationDialog-Unprompted", intent);
  *intent->MutableExtension(FrameSet::frame_set) = frame_set();
  intent->set_reprompt_count(reprompt_count());
}

std::unique_ptr<orvun::ActionV2> NavigateToContactAction::GetActionV2Impl(std::string* debug) {
  auto action = std::make_unique<orvun::ActionV2>();
  action->mutable_metadata()->set_action_type(orvun::NAVIGATE_TO_CONTACT);
  action->mutable_metadata()->set_parsed_action_type(orvun::NAVIGATE_TO_CONTACT);
  action->set_eligible_for_no_results_ui(true);
  orvun::ModularAction* modular = action->MutableExtension(orvun::ModularAction::modular_action);
  modular->set_ve_ui_type(kNavigationUi);
  for (orvun::UserIntent& intent : GetUserIntents())
    *modular->add_user_intent() = std::move(intent);
  const bool first_turn = previous_action() == nullptr;
  if (first_turn) contact_ready_ = FillContactFromParse(debug);
  if (!contact_ready_) return nullptr;
  for (orvun::Argument& argument : GetArguments()) *modular->add_argument() = std::move(argument);
  UpdateDialogPrompts(debug);
  AddConditions();
  if (first_turn && params().client_opt_in_context != nullptr) {
    productivity_utils::AddCallDeviceInfoOptInRequirement(action_converter_params(),
                                                          params().action_input(), modular);
    productivity_utils::AddActionHistoryOptInRequirement(action_converter_params(),
                                                         params().action_input(), modular);
  }
  return action;
}

void NavigateToContactAction::AddFollowOnInteractionInfo(orvun::InteractionInfo* info) {
  info->set_client_should_decide_interaction(true);
  info->set_suggested_delay_ms(3000);
  info->set_is_follow_on(follow_on());
  orvun::ResourceSet* configure =
      GetOrCreateActionState()->mutable_dynamic_resource_set("DYNAMIC_CONFIGURE");
  quality::dialog_manager::DialogField* field =
      configure->mutable_dialog_turn_intent()
          ->MutableExtension(quality::dialog_manager::DialogCoreConfig::dialog_core_config)
          ->add_user_turn_field();
  if (contact_reference().contact_information_size() == 1) {
    for (const auto& address : contact_reference().contact_information(0).postal_address()) {
      if (!address.value().has_address()) continue;
      field->set_is_prompted(true);
      field->set_type(quality::dialog_manager::DialogField::LIST_SELECTION_VALUE);
      if (!address.value().address().empty()) {
        field->add_item()->add_synonym(address.value().address());
      }
    }
  }
  if (previous_action() != nullptr) {
    info->set_execute(execute());
    info->set_cancel(cancel());
    info->set_expecting_spoken_response(!(execute() || bail_out() || cancel()));
  } else {
    info->set_execute(true);
    info->set_expecting_spoken_response(false);
    info->set_cancel(false);
  }
}

}  // namespace actions
}  // namespace quality
