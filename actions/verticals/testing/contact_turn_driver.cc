#include "actions/verticals/testing/contact_turn_driver.h"

#include <utility>

#include "actions/builder/quality/actions/builder/utils/communication_utils_portable.h"
#include "actions/builder/quality/actions/builder/utils/modular_action_utils.h"
#include "actions/builder/quality/dialog_manager/core/utils/dialog_utils.h"
#include "actions/i18n/identifiers/language_code_converter.h"
#include "actions/verticals/communication/communication_action.h"
#include "actions/verticals/communication/communication_delta_util.h"
#include "actions/verticals/testing/address_book.h"
#include "nlp/semantic_parsing/models/communication/communication.pb.h"
#include "quality/dialog_manager/proto/dialog_context.pb.h"
#include "java/com/zarnex/quality/stringfactory/action/string_factory_input_action.pb.h"
#include "quality/dialog_manager/proto/dialog_interactions.pb.h"

namespace actions_verticals_testing {
namespace {

namespace communication = ::quality::actions::communication;
namespace utils = ::quality::actions::utils;
using ::quality::dialog_manager::FrameSet;
using Recipient = ::quality::actions::CommunicationAction::Recipient;

constexpr int32_t kContactArgumentId = 2;
constexpr int32_t kInvalidArgumentCode = 3;
constexpr int32_t kContactArgumentPurpose = 2;
constexpr int32_t kBusinessLocationPurpose = 9;

// A phone-call action over the communication base, as the call actions will be: slot 23
// resolves the recipient through the communication utilities, the follow-on answer goes
// through the delta utilities, and the contact frame decides the next prompt.
class TurnAction : public quality::actions::CommunicationAction {
 public:
  TurnAction(const orvun::ActionConverterParams* params,
             const quality::actions::Interpretation* interpretation,
             const orvun::ActionV2* previous_action, const ContactTurn& turn)
      : CommunicationAction(params, interpretation, previous_action), turn_(turn) {}

  bool GetContactMethod(int* contact_method) override {
    *contact_method = orvun::PHONE_NUMBER;
    return true;
  }

  bool FillContactFromRecipient(const Recipient& recipient,
                                const orvun::ContactReference* previous_reference,
                                std::string* debug) override {
    if (recipient.recipient_type() == Recipient::PHONE_NUMBER) {
      set_recipient_is_contact(false);
      set_recipient_text(recipient.raw_text());
      mutable_contact_reference()->add_contact_information()->add_phone_number()->set_value(
          recipient.raw_text());
      return true;
    }
    int method = 0;
    GetContactMethod(&method);
    utils::GetRecipientsFromContactReference(recipient, static_cast<orvun::ContactMethod>(method),
                                             {}, recipients(), previous_reference,
                                             mutable_contact_reference());
    if (debug != nullptr) debug->append("Recipient: " + contact_reference().name() + "\n");
    return contact_reference().has_name();
  }

  // Fills the contact, applies the answer, resolves the frame and prepares the bid; false
  // when the answer matched nothing.
  bool Run(std::string* debug) {
    const quality::dialog_manager::DialogState& dialog_state =
        params().dialog_context().dialog_state();
    quality::dialog_manager::FindFrameState(dialog_state, mutable_dialog_turn_intent());
    bool applied = true;
    if (interpretation() != nullptr) {
      const Recipient* recipient = utils::GetFirstRecipient(*interpretation());
      applied = recipient != nullptr && FillContactFromRecipient(*recipient, nullptr, debug);
    } else if (previous_action() != nullptr) {
      FillContactFromPreviousActionV2(
          previous_action()->GetExtension(orvun::ModularAction::modular_action), debug);
      // The device's look-up turned a relationship into one person, who must be confirmed.
      if (contact_from_previous_action() &&
          contact_reference().relationship_state() == orvun::ContactReference::IS_RELATIONSHIP &&
          contact_reference().contact_information_size() == 1) {
        MarkRelationship();
      }
      applied = ApplyAnswer();
    }
    if (!applied) PlanReprompt(debug);

    const bool dynamic_default_used = dynamic_defaults_state() == 2;
    const orvun::DynamicDefaultsContactData& data = dynamic_defaults_contact_data();
    const std::string lookup_name = dynamic_default_used && data.contact_lookup_names_size() > 0
                                        ? data.contact_lookup_names(0)
                                        : std::string();
    mutable_contact_frame()->Update(mutable_contact_reference(),
                                    contact_reference().contact_information_size() > 0,
                                    recipient_replaced(), lookup_name, orvun::PHONE_NUMBER,
                                    dynamic_default_used);
    if (recipient_is_contact()) {
      const std::vector<quality::dialog_manager::Frame*> frames = {mutable_contact_frame()};
      quality::dialog_manager::CollectFrameStates(dialog_state, frames);
      quality::dialog_manager::ResolveSubframeOutputs(frames, mutable_frame_output(),
                                                      mutable_frame_set(), debug);
    }
    resolved_ = !recipient_is_contact() || contact_frame().IsSatisfied();

    quality::dialog_manager::DialogTurnIntent* intent =
        mutable_dialog_response_bid()->mutable_dialog_turn_intent();
    *intent->MutableExtension(FrameSet::frame_set) = frame_set();
    intent->set_reprompt_count(reprompt_count());
    return applied;
  }

  std::unique_ptr<orvun::ActionV2> GetActionV2Impl(std::string*) override {
    auto action = std::make_unique<orvun::ActionV2>();
    orvun::ActionV2Metadata* metadata = action->mutable_metadata();
    metadata->set_action_type(recipient_is_contact() ? orvun::PHONE_CALL_CONTACT
                                                     : orvun::PHONE_CALL_NUMBER);
    const i18n_identifiers::LanguageCode* code = params().language_code;
    if (code != nullptr) metadata->set_parsed_language(code->ToString());
    *metadata->mutable_server_info_placeholder()
         ->mutable_client_circulated_data()
         ->mutable_dynamic_defaults_contact_data() = dynamic_defaults_contact_data();
    orvun::ModularAction* modular = action->MutableExtension(orvun::ModularAction::modular_action);
    FillContactArgument(0, kContactArgumentId, /*rendering_mode=*/1, modular->add_argument());
    FillPreferredAppExecutionInfo(modular->add_user_intent()->add_execute_info(), -1);
    *action->mutable_interaction_info() = interaction_info();
    action->mutable_interaction_info()->set_execute(resolved_);
    return action;
  }

 private:
  void MarkRelationship() {
    communication::MarkRelationshipForConfirmation(recipients(), mutable_contact_reference(),
                                                   mutable_interaction_info());
  }

  bool ApplyAnswer() {
    const orvun::ActionV2* previous = previous_action();
    const i18n::languages::Language language =
        communication::LanguageForMatching(previous->metadata().parsed_language());
    orvun::ContactReference* reference = mutable_contact_reference();
    if (!turn_.name.empty()) {
      const bool chosen =
          communication::IsCjkOrThaiRequest(previous)
              ? communication::SelectContactByNameCjk(turn_.name, language, reference)
              : communication::SelectContactByName(turn_.name, language, reference);
      if (chosen) MarkRelationship();
      return chosen;
    }
    if (turn_.ordinal != 0) {
      if (reference->contact_information_size() >= 2) {
        const bool chosen = communication::SelectContactByOrdinal(turn_.ordinal, reference);
        if (chosen) MarkRelationship();
        return chosen;
      }
      return communication::SelectEndpointByOrdinal(communication::kPhoneEndpoints, turn_.ordinal,
                                                    reference);
    }
    if (!turn_.endpoint_type.empty()) {
      communication::PhoneType type;
      type.set_raw_text(turn_.endpoint_type);
      bool selected;
      if (dynamic_defaults_contact_data().pre_filtered_contacts_size() > 0) {
        set_dynamic_defaults_state(2);
        selected = communication::SelectDynamicDefaultEndpointsByType(
            communication::kPhoneEndpoints, type, language, dynamic_defaults_contact_data(),
            reference);
      } else {
        selected = communication::SelectEndpointsByType(communication::kPhoneEndpoints, type,
                                                        language, reference);
      }
      if (selected) SetPhoneType(turn_.endpoint_type);
      return selected;
    }
    if (!turn_.phone_substring.empty()) {
      return communication::SelectPhoneNumberBySubstring(turn_.phone_substring, reference);
    }
    // "Yes" confirms a relationship awaiting it, or else the endpoint just offered.
    if (turn_.confirm &&
        reference->relationship_state() == orvun::ContactReference::NEEDS_CONFIRMATION) {
      reference->set_relationship_state(orvun::ContactReference::CONFIRMED);
    }
    return true;
  }

  const ContactTurn& turn_;
  bool resolved_ = false;
};

util::Status InvalidArgument(const std::string& message) {
  return util::Status(kInvalidArgumentCode, message);
}

quality::actions::Interpretation FirstTurnInterpretation(const ContactTurn& turn) {
  using ::nlp_semantic_parsing::models::communication::CallAction;
  quality::actions::Interpretation interpretation;
  Recipient* recipient =
      interpretation.MutableExtension(CallAction::call_action)->add_recipient();
  recipient->set_raw_text(turn.recipient);
  if (turn.recipient_is_phone_number) recipient->set_recipient_type(Recipient::PHONE_NUMBER);
  if (turn.recipient_is_relationship) recipient->mutable_relationship()->set_alias(turn.recipient);
  return interpretation;
}

}  // namespace

ContactDialogDriver::ContactDialogDriver(orvun::ContactReference address_book,
                                         ContactDialogOptions options)
    : address_book_(std::move(address_book)), options_(std::move(options)) {
  message_map_.FillLocaleMessages(options_.locale);
}

ContactDialogDriver::~ContactDialogDriver() = default;

util::Status ContactDialogDriver::PlayClient(const ContactTurn& turn) {
  if (previous_ == nullptr) {
    if (!turn.client_entries.empty() || !turn.dynamic_default_entries.empty() ||
        !turn.client_local_results.empty()) {
      return InvalidArgument("The client answers only a previous action");
    }
    return util::Status();
  }
  util::StatusOr<std::vector<orvun::ContactInformation>> entries =
      FindEntries(address_book_, turn.client_entries);
  if (!entries.ok()) return entries.status();
  if (!entries.value().empty()) {
    orvun::Argument* argument = utils::FindMutableArgumentByPurpose(
        previous_->MutableExtension(orvun::ModularAction::modular_action), kContactArgumentPurpose);
    if (argument == nullptr) return util::NotFoundError("The previous action has no contact argument");
    orvun::ContactReference* value =
        argument->MutableExtension(orvun::ContactArgument::contact_argument)->mutable_value();
    for (orvun::ContactInformation& entry : entries.value()) {
      *value->add_contact_information() = std::move(entry);
    }
  }
  if (!turn.client_local_results.empty()) {
    orvun::Argument* argument = utils::FindMutableArgumentByPurpose(
        previous_->MutableExtension(orvun::ModularAction::modular_action),
        kBusinessLocationPurpose);
    if (argument == nullptr) {
      return util::NotFoundError("The previous action has no business location argument");
    }
    orvun::VimbaryLocalResults* results =
        argument->MutableExtension(orvun::LocationArgument::location_argument)->mutable_value();
    for (const orvun::VimbaryLocalResult& result : turn.client_local_results) {
      *results->add_local_result() = result;
    }
  }
  util::StatusOr<std::vector<orvun::ContactInformation>> defaults =
      FindEntries(address_book_, turn.dynamic_default_entries);
  if (!defaults.ok()) return defaults.status();
  if (!defaults.value().empty()) {
    orvun::DynamicDefaultsContactData* data = previous_->mutable_metadata()
                                                  ->mutable_server_info_placeholder()
                                                  ->mutable_client_circulated_data()
                                                  ->mutable_dynamic_defaults_contact_data();
    data->Clear();
    for (orvun::ContactInformation& entry : defaults.value()) {
      *data->add_pre_filtered_contacts() = std::move(entry);
    }
    if (turn.dynamic_default_index >= 0) {
      data->set_dynamic_defaults_contact_index(turn.dynamic_default_index);
    }
    if (!turn.dynamic_default_lookup_name.empty()) {
      data->add_contact_lookup_names(turn.dynamic_default_lookup_name);
    }
  }
  return util::Status();
}

void ContactDialogDriver::PrepareRequest(volumbrex::ActionInput* input,
                                         quality::dialog_manager::DialogContext* context,
                                         orvun::ActionConverterParams* params) const {
  input->set_device_type(
      static_cast<assistant::api::core_types::SurfaceType::Type>(options_.device_type));
  *context->mutable_dialog_state() = dialog_state_;
  params->language_code = &i18n_identifiers::LanguageCodeConverter::GetInstance().FromOther(
      options_.locale);
  params->set_action_input(input);
  params->set_dialog_context(context);
}

util::Status ContactDialogDriver::Localize(orvun::ActionV2* action) {
  const int localized = message_map_.Localize(action);
  if (localized != 0) {
    return util::InternalError("Localization failed with " + std::to_string(localized));
  }
  return util::Status();
}

void ContactDialogDriver::PresentClientPrompt(
    const quality::dialog_manager::DialogTurnIntent& intent) {
  dialog_state_.Clear();
  Present(intent);
}

void ContactDialogDriver::Present(const quality::dialog_manager::DialogTurnIntent& intent) {
  quality::dialog_manager::PresentedDialogTurnIntent* presented =
      dialog_state_.add_presented_dialog_turn_intents();
  *presented->mutable_dialog_turn_intent() = intent;
  presented->set_dialog_turn_driver(quality::dialog_manager::PresentedDialogTurnIntent::ACTION_PROMPT);
}

util::StatusOr<ContactTurnResult> ContactDialogDriver::RunTurn(const ContactTurn& turn) {
  util::Status played = PlayClient(turn);
  if (!played.ok()) return played;
  if (previous_ == nullptr && turn.recipient.empty()) {
    return InvalidArgument("The first turn names a recipient");
  }

  volumbrex::ActionInput input;
  input.mutable_android_native_action_status()->set_use_string_argument_for_recipient_status(
      options_.string_recipients_supported ? volumbrex::AndroidNativeActionStatus::SUPPORTED
                                           : volumbrex::AndroidNativeActionStatus::DISABLED);
  quality::dialog_manager::DialogContext context;
  orvun::ActionConverterParams params;
  PrepareRequest(&input, &context, &params);
  params.raw_query = turn.recipient;

  const quality::actions::Interpretation interpretation = FirstTurnInterpretation(turn);
  TurnAction action(&params, previous_ == nullptr ? &interpretation : nullptr, previous_.get(),
                    turn);
  ContactTurnResult result;
  result.answer_applied = action.Run(&result.debug);
  std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(&result.debug);
  if (built == nullptr) return util::InternalError("The action built nothing");
  util::Status localized = Localize(built.get());
  if (!localized.ok()) return localized;
  result.action = *built;
  result.render_info = action.GetExclusiveRenderInfo();
  result.frame_set = action.frame_set();
  result.resolved = built->interaction_info().execute();
  result.reprompt_count = action.reprompt_count();

  dialog_state_.Clear();
  Present(action.dialog_response_bid().dialog_turn_intent());
  previous_ = std::move(built);
  return result;
}

util::StatusOr<ContactTurnResult> ContactDialogDriver::RunActionTurn(
    const ActionTurn& turn, const ActionMaker& make_action) {
  util::Status played = PlayClient(turn.client);
  if (!played.ok()) return played;

  volumbrex::ActionInput input = turn.input;
  input.set_enable_follow_on_actions(true);
  quality::dialog_manager::DialogContext context;
  orvun::ActionConverterParams params;
  PrepareRequest(&input, &context, &params);
  params.tts_modality = turn.tts_modality;

  std::unique_ptr<quality::actions::Action> action =
      make_action(&params, previous_ == nullptr ? &turn.interpretation : nullptr, previous_.get());
  if (action == nullptr) return InvalidArgument("No action was made");
  ContactTurnResult result;
  if (previous_ != nullptr) {
    // As the build road does: the dialog-state form first, the plain one when it declines.
    result.answer_applied =
        action->ApplyParsesWithDialogState(context.dialog_state(), turn.follow_on,
                                           &result.debug) ||
        action->ApplyParses(turn.follow_on, &result.debug);
  }
  std::unique_ptr<orvun::ActionV2> built = action->GetActionV2(&result.debug);
  if (built == nullptr) return util::InternalError("The action built nothing: " + result.debug);
  util::Status localized = Localize(built.get());
  if (!localized.ok()) return localized;
  auto received = std::make_unique<orvun::ActionV2>();
  if (!received->ParseFromString(built->SerializeAsString())) {
    return util::InternalError("The ActionV2 did not parse back");
  }
  result.action = *received;
  result.resolved = received->interaction_info().execute();
  result.reprompt_count = action->reprompt_count();

  result.frame_set = Receive(std::move(received));
  return result;
}

void ContactDialogDriver::HoldClientAction(const orvun::ActionV2& action) {
  Receive(std::make_unique<orvun::ActionV2>(action));
}

FrameSet ContactDialogDriver::Receive(std::unique_ptr<orvun::ActionV2> action) {
  dialog_state_.Clear();
  FrameSet presented;
  const auto& bids = action->interaction_info().GetExtension(
      quality::dialog_manager::DialogResponseBids::dialog_response_bids);
  if (bids.dialog_response_bid_size() > 0) {
    const quality::dialog_manager::DialogTurnIntent& intent =
        bids.dialog_response_bid(0).dialog_turn_intent();
    presented = intent.GetExtension(FrameSet::frame_set);
    Present(intent);
  } else {
    // Without a bid the client presents the prompt's turn intent, with the list it offers
    // for the "DYNAMIC_CONFIGURE" answer merged in.
    const orvun::StringFactoryInputAction& prompt =
        action->GetExtension(orvun::StringFactoryExtension::string_factory_action_input)
            .GetExtension(orvun::StringFactoryInputAction::action_input);
    quality::dialog_manager::DialogTurnIntent intent = prompt.dialog_turn_intent();
    const auto configure = prompt.dynamic_resource_set().find("DYNAMIC_CONFIGURE");
    if (configure != prompt.dynamic_resource_set().end()) {
      intent.MergeFrom(configure->second.dialog_turn_intent());
    }
    presented = intent.GetExtension(FrameSet::frame_set);
    if (intent.ByteSizeLong() > 0) Present(intent);
  }
  previous_ = std::move(action);
  return presented;
}

}  // namespace actions_verticals_testing
