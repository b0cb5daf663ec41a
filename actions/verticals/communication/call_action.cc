/*
 * Builds the phone call action of a dialog turn, from a fresh call parse or from the previous
 * turn's action plus the user's follow-on answer. The constructor and FillModularAction load the
 * recipient, ApplyParses changes it through deltas or counts a failed attempt, and GetActionV2Impl
 * settles the action type and writes arguments, user intents, prompts and conditions. These steps
 * share the contact reference, the business location, the current parse and the interaction info.
 * State for the next turn travels inside the action itself, as the speakerphone flag, the attempt
 * count and the frame set. RedialAction reuses this flow and adds a call log query and its own
 * prompt conditions.
 */
#include "actions/verticals/communication/call_action.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "actions/builder/quality/actions/builder/utils/modular_action_utils.h"
#include "actions/builder/quality/actions/common/configuration/config_derivation.h"
#include "actions/builder/quality/dialog_manager/core/utils/dialog_utils.h"
#include "actions/verticals/communication/communication_delta_util.h"
#include "actions/verticals/communication/intent_helpers.h"
#include "actions/verticals/media/utils/intent_prompt_utils.h"
#include "actions/verticals/productivity/productivity_utils.h"
#include "base/logging.h"
#include "base/vlog_is_on.h"
#include "quality/actions/common/configuration/feature_set_map.pb.h"
#include "quality/dialog_manager/proto/dialog_interactions.pb.h"
#include "quality/orvun/api/proto/action_android_common.pb.h"
#include "quality/orvun/api/proto/action_icon.pb.h"
#include "quality/orvun/api/proto/formatted_value.pb.h"
#include "quality/orvun/api/proto/modular_action_layout.pb.h"
#include "volumbrex/rpc/tts_modality.pb.h"

#ifndef ACTIONS_PLACE_PAGE_SAMPLE_URL
// Used as the data of the prober intent for viewing a business place; the guard lets a build
// supply its own value instead.
#define ACTIONS_PLACE_PAGE_SAMPLE_URL "https://maps.example/place?cid=1"
#endif

namespace quality {
namespace actions {
namespace {

using ::nlp_semantic_parsing::models::communication::CommunicationDelta;
using ::orvun::FormattedParameter;
using ::quality::dialog_manager::FrameRenderInfo;
using ::quality::dialog_manager::FrameSet;
using Status = ::volumbrex::AndroidNativeActionStatus;

// This id ties the single argument from GetArguments to the intents' required argument, the
// formatted parameters and the prompted argument. They must agree, or the phone URI and the labels
// would refer to an argument the action does not carry.
constexpr int32_t kRecipientArgumentId = 1;
constexpr int32_t kBusinessLocationPurpose = 9;

// orvun.LocalizableMessage ids.
constexpr int32_t kCallButtonLabel = 522;
constexpr int32_t kOpenAppButtonLabel = 514;
constexpr int32_t kCallContactServiceSelectionTitle = 581;
constexpr int32_t kCallBusinessServiceSelectionTitle = 584;
constexpr int32_t kCallCardTitle = 592;
constexpr int32_t kCallOnSpeakerphoneCardTitle = 1125;
constexpr int32_t kCallDone = 735;
constexpr int32_t kCallLabeledRecipient = 734;
constexpr int32_t kCallCanceledDisplay = 55;
constexpr int32_t kCallCanceledTts = 56;

// ve_ui_type values.
constexpr int32_t kContactCallUi = 6740;
constexpr int32_t kBusinessCallUi = 7616;
constexpr int32_t kCallIntentUi = 7285;
constexpr int32_t kSpeakerphoneCallIntentUi = 11876;
constexpr int32_t kBusinessLocationArgumentUi = 7613;

// orvun.InteractionInfo prompted fields.
constexpr int32_t kPromptedConfirmation = 1;
constexpr int32_t kPromptedRecipient = 2;
// AddFollowOnInteractionInfo keeps this value while the contact frame is exclusive, so that a yes
// or no on the next turn reaches the relationship branch of ApplyYesOrNoDelta. Other contact
// prompts are reported as kPromptedRecipient.
constexpr int32_t kPromptedRelationshipConfirmation = 6;

constexpr int kDynamicDefaultsMode = 2;

constexpr char kCallIntent[] = "android.intent.action.CALL";
constexpr char kViewIntent[] = "android.intent.action.VIEW";
constexpr char kProberPhoneUri[] = "tel:1234567890";
constexpr char kSpeakerphoneExtra[] = "android.telecom.extra.START_CALL_WITH_SPEAKERPHONE";

// The call's eyes-free modalities: EYES_FREE, EYES_FREE_NAVIGATING, CAR and AT_HOME, the
// hands-free set of the shared utilities.
bool IsEyesFree(int modality) { return utils::IsHandsFreeModality(modality); }

// A contact name in the debug text: masked unless verbose level 2.
std::string DescribeName(const std::string& name) {
  // The masked form gives the size in bytes, not characters: "Zoë" in UTF-8 yields "[4 bytes]".
  if (VLOG_IS_ON(2)) return name;
  return "[" + std::to_string(name.size()) + " bytes]";
}

// Signed overflow is undefined in C++, so a count at 2147483647 stays there. The attempt count
// comes back from the previous action and can hold any int32 value.
int32_t SaturatingIncrement(int32_t value) {
  return value == std::numeric_limits<int32_t>::max() ? value : value + 1;
}

}  // namespace

// The parse is kept as a pointer into the interpretation, so the interpretation must outlive this
// object or at least the use of that pointer. Both inputs may be null, and first_turn_ depends
// only on the previous action.
CallAction::CallAction(const orvun::ActionConverterParams* params,
                       const Interpretation* interpretation, const orvun::ActionV2* previous_action)
    : CommunicationAction(params, interpretation, previous_action),
      confirmation_frame_("confirmation", /*optional=*/false),
      first_turn_(previous_action == nullptr) {
  if (interpretation != nullptr && interpretation->HasExtension(CallParse::call_action)) {
    // Must be set before InitFromCallParse, which reads the recipient and the high recall flag
    // through this pointer.
    call_parse_ = &interpretation->GetExtension(CallParse::call_action);
    InitFromCallParse();
  }
  if (previous_action != nullptr) {
    *mutable_interaction_info() = previous_action->interaction_info();
    const orvun::ClientCirculatedData& circulated =
        previous_action->metadata().server_info_placeholder().client_circulated_data();
    // Runs after the parse was read, so a circulated value overrides it: if the parse asks for the
    // speakerphone but the previous action carries false, the result is false. An absent value
    // leaves the parse's choice alone.
    if (circulated.call_action_data().has_is_call_on_speakerphone()) {
      speakerphone_ = circulated.call_action_data().is_call_on_speakerphone();
    }
  }
}

CallAction::~CallAction() = default;

// Derives the speakerphone flag and a first action type from the parse. Only the first recipient
// counts, a parse without recipients becomes a contact call, and an unlisted recipient type leaves
// the action type as it was.
void CallAction::InitFromCallParse() {
  speakerphone_ = call_parse_->on_speakerphone() ||
                  (action_input().audio_routing_status() == volumbrex::ActionInput::PH &&
                   action_input().enable_speakerphone_for_hotword_eyes_free_mode());
  if (call_parse_->recipient_size() == 0) {
    set_action_type(orvun::PHONE_CALL_CONTACT);
    return;
  }
  switch (call_parse_->recipient(0).recipient_type()) {
    case Recipient::CONTACT:
      set_action_type(orvun::PHONE_CALL_CONTACT);
      break;
    case Recipient::BUSINESS:
      // A high recall parse in a hands-free modality treats a business as a contact.
      // GetPhoneCallActionType applies the same rule, and the two have to stay in step because
      // later code consults both the stored type and the computed one.
      set_action_type(IsEyesFreeHighRecall() ? orvun::PHONE_CALL_CONTACT
                                             : orvun::PHONE_CALL_BUSINESS);
      break;
    case Recipient::PHONE_NUMBER:
      set_action_type(orvun::PHONE_CALL_NUMBER);
      break;
    case Recipient::AMBIGUOUS:
      set_action_type(orvun::PHONE_CALL_AMBIGUOUS);
      break;
    default:
      break;
  }
}

bool CallAction::IsEyesFreeHighRecall() const {
  return IsEyesFree(params().tts_modality) && call_parse_ != nullptr && call_parse_->high_recall();
}

bool CallAction::dynamic_defaults_mode() const {
  return dynamic_defaults_state() == kDynamicDefaultsMode;
}

// A location that was not filled counts as 0 results, which keeps IsBusinessCall false.
int CallAction::business_result_count() const {
  return business_location_.value().local_result_size();
}

bool CallAction::IsDialogEnabled() const {
  return communication::IsOn(status().call_contact_server_tts_status());
}

// Calls go to phone numbers whatever the recipient, so the result is a constant and the method
// cannot fail. The output pointer must not be null.
bool CallAction::GetContactMethod(int* contact_method) {
  *contact_method = orvun::PHONE_NUMBER;
  return true;
}

// Computes the type afresh from the current parse, so it can change once ApplyParses has switched
// to a follow-on parse. A redial type other than NONE wins over the recipient, and without a parse
// or a recipient the answer is a contact call. The debug string may be null.
int32_t CallAction::GetPhoneCallActionType(std::string* debug) const {
  int32_t type = orvun::PHONE_CALL_CONTACT;
  if (call_parse_ != nullptr && call_parse_->has_redial_type() &&
      call_parse_->redial_type() != CallParse::NONE) {
    type = orvun::REDIAL;
  } else if (call_parse_ != nullptr && call_parse_->recipient_size() > 0) {
    type = utils::RecipientTypeToString(call_parse_->recipient(0), debug);
  }
  if (type == orvun::PHONE_CALL_BUSINESS && IsEyesFreeHighRecall()) {
    type = orvun::PHONE_CALL_CONTACT;
  }
  if (debug != nullptr) {
    debug->append("Get phone call action type " + std::to_string(type) + ".\n");
  }
  return type;
}

// Contacts win over places when the parse is ambiguous: with 1 contact and 3 local results this is
// false, with 0 contacts and 3 results it is true. A business parse needs at least one result as
// well. GetActionV2Impl resolves ambiguous types in the same order, so arguments and intents match
// the type it writes.
bool CallAction::IsBusinessCall() const {
  const int32_t type = GetPhoneCallActionType(nullptr);
  const int results = business_result_count();
  return (type == orvun::PHONE_CALL_BUSINESS && results > 0) ||
         (type == orvun::PHONE_CALL_AMBIGUOUS &&
          contact_reference().contact_information_size() == 0 && results > 0);
}

// Recognizes the shape FillContactFromRecipient builds for a dictated number: one candidate with a
// number and no name on the reference. Such a call has no contact to look up, so
// UpdateDialogPrompt performs it without waiting for the frames.
bool CallAction::IsUnnamedPhoneNumber() const {
  const orvun::ContactReference& reference = contact_reference();
  return reference.contact_information_size() == 1 && !reference.has_name() &&
         reference.contact_information(0).phone_number_size() > 0;
}

// A call parse on the interpretation takes precedence over the previous action. The flag is set
// before the work and whatever its outcome, so ApplyParses and GetActionV2Impl do not fill a
// second time; with neither source the flag stays unset and the result is false.
bool CallAction::FillModularAction(std::string* debug) {
  if (interpretation() != nullptr && interpretation()->HasExtension(CallParse::call_action)) {
    parse_applied_ = true;
    return ApplyCallParse(interpretation()->GetExtension(CallParse::call_action), debug);
  }
  if (previous_action() != nullptr) {
    parse_applied_ = true;
    return FillFromPreviousAction(*previous_action(), debug);
  }
  return false;
}

bool CallAction::FillFromPreviousAction(const orvun::ActionV2& previous, std::string* debug) {
  if (!previous.HasExtension(orvun::ModularAction::modular_action)) {
    if (debug != nullptr) {
      debug->append("No modular action in ActionV2 when filling modular arguments for call.");
    }
    return false;
  }
  const orvun::ModularAction& modular = previous.GetExtension(orvun::ModularAction::modular_action);
  // Only a previous business call stores a location in its argument; other types are read back as
  // contacts. A business action without a location argument fails here and leaves the business
  // location unchanged.
  if (previous.metadata().action_type() != orvun::PHONE_CALL_BUSINESS) {
    return FillContactFromPreviousActionV2(modular, debug);
  }
  const orvun::Argument* location = utils::FindArgumentByPurpose(modular, kBusinessLocationPurpose);
  if (location == nullptr || !location->HasExtension(orvun::LocationArgument::location_argument)) {
    return false;
  }
  business_location_ = location->GetExtension(orvun::LocationArgument::location_argument);
  return true;
}

// The recipient goes in before the phone type. Either one is enough for success, so a parse that
// holds only a phone type returns true.
bool CallAction::ApplyCallParse(const CallParse& call_parse, std::string* debug) {
  bool result = call_parse.recipient_size() > 0 &&
                FillContactFromRecipient(call_parse.recipient(0), nullptr, debug);
  if (call_parse.has_phone_type()) {
    SetPhoneType(call_parse.phone_type().raw_text());
    result = true;
  }
  return result;
}

bool CallAction::FillContactFromRecipient(const Recipient& recipient,
                                          const orvun::ContactReference* previous_reference,
                                          std::string* debug) {
  // Anything but a plain number goes through the shared recipient utilities. The debug string may
  // be null, since it is only passed on.
  if (GetPhoneCallActionType(debug) != orvun::PHONE_CALL_NUMBER) {
    int method = 0;
    GetContactMethod(&method);
    utils::GetRecipientsFromContactReference(recipient, static_cast<orvun::ContactMethod>(method),
                                             {}, recipients(), previous_reference,
                                             mutable_contact_reference());
    return true;
  }
  // A dictated number is kept as its raw text in a new candidate without a name. The entry is
  // added, not replaced, so a reference that already held a candidate would end with two and no
  // longer pass IsUnnamedPhoneNumber.
  set_recipient_is_contact(false);
  set_recipient_text(recipient.raw_text());
  mutable_contact_reference()->add_contact_information()->add_phone_number()->set_value(
      recipient.raw_text());
  return true;
}

bool CallAction::ApplyParses(const nlp_semantic_parsing::AnalyzerResponse& response,
                             std::string* debug) {
  return ApplyParsesWithDialogState(params().dialog_context().dialog_state(), response, debug);
}

// Applies the user's answer to the action carried over from the last turn. An answer that cannot
// be applied is not an error for the caller: it raises the attempt count, plans a reprompt and
// still returns true.
bool CallAction::ApplyParsesWithDialogState(
    const quality::dialog_manager::DialogState& dialog_state,
    const nlp_semantic_parsing::AnalyzerResponse& response, std::string* debug) {
  // The earlier recipient has to be in place first, because the deltas select from it or modify
  // it.
  if (!parse_applied_) FillModularAction(debug);
  const Interpretation* found = FindInterpretationForDomain(response, "communication");
  bool updated = false;
  if (found == nullptr || !found->HasExtension(CallParse::call_action)) {
    if (debug != nullptr) debug->append("No CallAction extension when applying Delta.\n");
  } else {
    // From here on call_parse_ refers to the follow-on parse, so the action type, the phone type
    // and the deltas are all read from the new answer instead of the original request.
    call_parse_ =
        &KeepFollowOnInterpretation(*found, response).GetExtension(CallParse::call_action);
    updated = ApplyCallDelta(debug);
    // A call parse without deltas is a new request, not an edit. The old candidates are cleared
    // first, since filling a number adds to the list, and the replaced flag is passed on to the
    // contact frame in ResolveFrames.
    if (call_parse_->delta_size() == 0) {
      mutable_contact_reference()->Clear();
      ApplyCallParse(*call_parse_, debug);
      updated = true;
      parse_applied_ = true;
      set_recipient_replaced(true);
    }
  }
  if (debug != nullptr) {
    debug->append(updated ? "ApplyParses on CallAction resulted in updated Action.\n"
                          : "ApplyParses on CallAction resulted in NO updated Action.\n");
  }
  if (interaction_info().cancel()) set_cancel(true);
  // updated can only be true when a call parse was found, so call_parse_ is not null here. Only
  // the first delta supplies the confirmation answer, 1 for yes and 2 for no.
  if (updated) {
    if (call_parse_->delta_size() > 0 && call_parse_->delta(0).delta_type() == Delta::YES_OR_NO) {
      yes_no_answer_ = call_parse_->delta(0).is_yes() ? 1 : 2;
    }
    quality::dialog_manager::FindFrameState(dialog_state, mutable_dialog_turn_intent());
    return true;
  }
  quality::dialog_manager::FindFrameState(dialog_state, mutable_dialog_turn_intent());
  if (previous_action() != nullptr &&
      previous_action()->HasExtension(orvun::DeferredAction::deferred_action)) {
    // The count travels in the previous action's deferred extension: if that holds 2, this failed
    // turn makes it 3, and GetActionV2Impl writes 3 back for the next turn. An answer that was
    // applied returns above and does not load the old count.
    attempts_ = previous_action()
                    ->GetExtension(orvun::DeferredAction::deferred_action)
                    .number_of_attempts();
  }
  attempts_ = SaturatingIncrement(attempts_);
  PlanReprompt(debug);
  // The unanswered question was whether to use the suggested contact, so the mode is set again;
  // otherwise ResolveFrames would treat the confirmation as given.
  if (interaction_info().prompted_field() == kPromptedConfirmation) {
    set_dynamic_defaults_state(kDynamicDefaultsMode);
  }
  return true;
}

// Deltas are applied in order and the first failure ends the loop, with the changes of earlier
// deltas kept. An empty list returns true, which the caller then handles as a new request.
bool CallAction::ApplyCallDelta(std::string* debug) {
  if (debug != nullptr) debug->append("Applying CallDelta\n");
  for (const Delta& delta : call_parse_->delta()) {
    bool unsupported = false;
    if (ApplyOneDelta(delta, &unsupported, debug)) {
      const int type = delta.delta_type();
      // Only these kinds can narrow the candidates to one number. A yes, a no or a cancel sets its
      // own execution state and must not be overridden here.
      if (type == Delta::SET || type == Delta::SELECT || type == Delta::SET_FROM_ORDINAL) {
        ExecuteIfSinglePhoneNumber();
      }
      continue;
    }
    LogDeltaFailure(delta, unsupported, debug);
    return false;
  }
  return true;
}

// Returns false both for a delta that cannot be applied and for an unknown type; the unsupported
// flag tells the two apart for the failure log.
bool CallAction::ApplyOneDelta(const Delta& delta, bool* unsupported, std::string* debug) {
  switch (delta.delta_type()) {
    case Delta::SET:
      return ApplySetDelta(delta, debug);
    case Delta::SELECT:
      return ApplySelectDelta(delta);
    case Delta::CANCEL:
      CancelInteraction();
      return true;
    case Delta::YES_OR_NO:
      return ApplyYesOrNoDelta(delta, debug);
    case Delta::SET_FROM_ORDINAL:
      return ApplyOrdinalDelta(delta);
    default:
      *unsupported = true;
      return false;
  }
}

// The delta names only the field, while the new value is taken from the parse around it. A named
// field whose value is missing from the parse returns false and so leads to a reprompt.
bool CallAction::ApplySetDelta(const Delta& delta, std::string* debug) {
  if (delta.field_type() == Delta::PHONE_TYPE && call_parse_->has_phone_type()) {
    SetPhoneType(call_parse_->phone_type().raw_text());
    return true;
  }
  if (delta.field_type() == Delta::RECIPIENT && call_parse_->recipient_size() > 0) {
    return ReplaceRecipient(call_parse_->recipient(0), debug);
  }
  return false;
}

// Narrows the existing candidates instead of loading new ones, and returns whether the selection
// succeeded. The language comes from the previous action, because the candidates belong to that
// request.
bool CallAction::ApplySelectDelta(const Delta& delta) {
  const orvun::ActionV2* previous = previous_action();
  const i18n::languages::Language language = communication::LanguageForMatching(
      previous != nullptr ? previous->metadata().parsed_language() : std::string());
  orvun::ContactReference* reference = mutable_contact_reference();
  switch (delta.field_type()) {
    case Delta::PHONE_TYPE:
      if (!call_parse_->has_phone_type()) return false;
      // The dynamic-defaults contact (index 0 when unset) stands in for the candidates.
      return communication::SelectDynamicDefaultEndpointsByType(
          communication::kPhoneEndpoints, call_parse_->phone_type(), language,
          dynamic_defaults_contact_data(), reference);
    case Delta::ADDITIONAL_INFO: {
      const std::string& substring = call_parse_->additional_info().phone_number_substring();
      // An empty substring cannot tell one number from another, so it counts as a failed
      // selection.
      return !substring.empty() &&
             communication::SelectPhoneNumberBySubstring(substring, reference);
    }
    case Delta::RECIPIENT: {
      if (call_parse_->recipient_size() == 0) return false;
      const std::string& name = utils::GetRecipientName(call_parse_->recipient(0));
      const bool chosen = communication::IsCjkOrThaiRequest(previous)
                              ? communication::SelectContactByNameCjk(name, language, reference)
                              : communication::SelectContactByName(name, language, reference);
      // Marked only after a successful choice, because the chosen contact may have been reached
      // through a relationship that the user still has to confirm.
      if (chosen) MarkRelationship();
      return chosen;
    }
    default:
      return false;
  }
}

// The same yes or no means different things depending on which question the last turn asked, as
// recorded in the prompted field. If no such question was open, the answer is rejected and the
// turn is handled as not understood.
bool CallAction::ApplyYesOrNoDelta(const Delta& delta, std::string* debug) {
  orvun::InteractionInfo* info = mutable_interaction_info();
  if (info->prompted_field() == kPromptedConfirmation) {
    if (delta.is_yes()) {
      info->set_execute(true);
      info->set_expecting_spoken_response(false);
      return true;
    }
    const orvun::DynamicDefaultsContactData& data = dynamic_defaults_contact_data();
    orvun::ContactReference* reference = mutable_contact_reference();
    // A no brings back the contacts known before the default was chosen. With 3 of them the user
    // can pick again; with exactly 1, restoring it would only offer the same single candidate, so
    // the whole reference is cleared and the recipient is open again.
    if (data.pre_filtered_contacts_size() != 1) {
      *reference->mutable_contact_information() = data.pre_filtered_contacts();
      *reference->mutable_contact_query() = data.pre_filtered_contact_query();
    } else {
      reference->Clear();
    }
    return true;
  }
  if (info->prompted_field() == kPromptedRelationshipConfirmation) {
    if (!delta.is_yes()) {
      CancelInteraction();
      return true;
    }
    return ConfirmRelationship(debug);
  }
  return false;
}

bool CallAction::ApplyOrdinalDelta(const Delta& delta) {
  if (!delta.has_ordinal()) return false;
  if (delta.field_type() == Delta::PHONE_TYPE) {
    // An ordinal such as "the second one" must count the endpoints the action can use: accounts or
    // apps for a video call, phone numbers otherwise.
    const int kind = action_type() == orvun::VIDEO_CALL ? communication::kAccountOrAppEndpoints
                                                        : communication::kPhoneEndpoints;
    return communication::SelectEndpointByOrdinal(kind, delta.ordinal(),
                                                  mutable_contact_reference());
  }
  if (delta.field_type() == Delta::RECIPIENT) {
    const bool chosen =
        communication::SelectContactByOrdinal(delta.ordinal(), mutable_contact_reference());
    if (chosen) MarkRelationship();
    return chosen;
  }
  return false;
}

// Succeeds only while the reference is waiting for confirmation, so a stray yes changes nothing.
bool CallAction::ConfirmRelationship(std::string* debug) {
  orvun::ContactReference* reference = mutable_contact_reference();
  if (reference->relationship_state() != orvun::ContactReference::NEEDS_CONFIRMATION) {
    if (debug != nullptr) debug->append("No ContactReference needs relationship confirmation\n");
    return false;
  }
  reference->set_relationship_state(orvun::ContactReference::CONFIRMED);
  orvun::InteractionInfo* info = mutable_interaction_info();
  info->set_execute(true);
  info->set_expecting_spoken_response(false);
  // Moves the prompted field away from the relationship question. Left as it was,
  // AddFollowOnInteractionInfo would carry that question into the next turn, and a later yes or no
  // would be taken as its answer.
  info->set_prompted_field(kPromptedRecipient);
  return true;
}

void CallAction::MarkRelationship() {
  communication::MarkRelationshipForConfirmation(recipients(), mutable_contact_reference(),
                                                 mutable_interaction_info());
}

// Counts numbers over all candidates, not the candidates themselves. Two contacts with 1 and 0
// numbers give 1 and the call is set to execute; two contacts with 1 number each give 2 and
// nothing changes, since a choice is still open.
void CallAction::ExecuteIfSinglePhoneNumber() {
  int numbers = 0;
  for (const orvun::ContactInformation& candidate : contact_reference().contact_information()) {
    numbers += candidate.phone_number_size();
  }
  if (numbers != 1) return;
  orvun::InteractionInfo* info = mutable_interaction_info();
  info->set_execute(true);
  info->set_expecting_spoken_response(false);
  SetSuggestedDelay(info);
}

// An absent delay and a delay of 0 differ: absent gives the default, while 0 is passed on as
// given. Negative input is raised to 0, so -50 becomes 0 and 1500 stays 1500.
void CallAction::SetSuggestedDelay(orvun::InteractionInfo* interaction_info) const {
  if (!action_input().has_call_action_suggested_execution_delay_ms()) {
    interaction_info->set_suggested_delay_ms(kDefaultExecutionDelayMs);
    return;
  }
  const int32_t delay = action_input().call_action_suggested_execution_delay_ms();
  interaction_info->set_suggested_delay_ms(delay < 0 ? 0 : delay);
}

// Brings both frames up to date with this turn before their states are collected.
// UpdateDialogPrompt reads the results, so it must run afterwards.
void CallAction::ResolveFrames(orvun::ContactReference* contact_reference, std::string* debug) {
  const std::string name = dynamic_defaults_mode() ? contact_reference->name() : std::string();
  const int mode = action_type() == orvun::VIDEO_CALL ? 4 : 1;
  mutable_contact_frame()->Update(contact_reference, contact_from_previous_action(),
                                  recipient_replaced(), name, mode,
                                  /*confirm_single_endpoint=*/false);
  // Outside the dynamic defaults mode no confirmation is asked, so the frame is given 1, the value
  // for yes. In that mode it gets the real answer, which stays unsatisfied or negative until the
  // user agrees.
  confirmation_frame_.set_confirmed(dynamic_defaults_mode() ? yes_no_answer_ : 1);
  const std::vector<quality::dialog_manager::Frame*> frames = {mutable_contact_frame(),
                                                               &confirmation_frame_};
  quality::dialog_manager::CollectFrameStates(params().dialog_context().dialog_state(), frames);
  (void)debug;
}

// Chooses the prompt key and the frame set for the response bid. The order of the branches
// matters: cancel comes first, then performing the call, then the choice between businesses, and
// only then the question of the exclusive frame.
void CallAction::UpdateDialogPrompt(std::string* debug) {
  quality::dialog_manager::DialogTurnIntent* intent =
      mutable_dialog_response_bid()->mutable_dialog_turn_intent();
  PromptBuilder* prompts = GetOrCreateActionState();
  if (cancel()) {
    // A canceled dialog does not resolve its frames again. It returns the frame set found for this
    // turn, without an exclusive frame, so that no open question remains.
    FrameSet* frames = intent->MutableExtension(FrameSet::frame_set);
    *frames = mutable_dialog_turn_intent()->GetExtension(FrameSet::frame_set);
    frames->clear_exclusive_frame_id();
    prompts->SetKey(orvun::ResourceSetKey::ACTION_CANCELED);
    return;
  }
  const std::vector<quality::dialog_manager::Frame*> frames = {mutable_contact_frame(),
                                                               &confirmation_frame_};
  quality::dialog_manager::ResolveSubframeOutputs(frames, mutable_frame_output(),
                                                  mutable_frame_set(), debug);
  const bool complete = contact_frame().IsSatisfied() && confirmation_frame_.IsSatisfied();
  // In the dynamic defaults mode only an explicit yes is enough, even if the contact frame is
  // satisfied. Otherwise both frames must be satisfied. A bare number or a single business leaves
  // nothing to choose and performs in either case.
  bool perform = dynamic_defaults_mode() ? yes_no_answer_ == 1 : complete;
  if (IsUnnamedPhoneNumber() || (IsBusinessCall() && business_result_count() == 1)) {
    perform = true;
  }
  if (perform) {
    mutable_frame_set()->clear_exclusive_frame_id();
    prompts->SetKey(orvun::ResourceSetKey::ACTION_PERFORM);
  } else if (IsBusinessCall()) {
    prompts->SetShouldAlwaysPrompt(true);
    prompts->SetServerPromptPosition(1);
    mutable_frame_set()->clear_exclusive_frame_id();
  } else if (frame_set().exclusive_frame_id() == "contact") {
    const FrameRenderInfo& render = GetExclusiveRenderInfo();
    if (!render.client_should_decide_interaction()) {
      // On the first turn a request for a recipient is not yet a repetition, so no reprompt is
      // planned, except when the user did name a contact and it stayed unresolved. On later turns
      // asking again does plan one.
      if (render.message_type() == FrameRenderInfo::SET &&
          !(first_turn_ && !utils::IsUnresolvedNamedContact(contact_reference()))) {
        PlanReprompt(debug);
      }
      prompts
          ->SetKey(utils::GetResourceSetKeyForContactMessageType(render.message_type(),
                                                                 contact_reference(), 0))
          .SetNumberOfAttempts(reprompt_count())
          .SetMinimumNumberOfItems(render.number_of_disambiguations());
    }
  } else if (frame_set().exclusive_frame_id() == "confirmation") {
    prompts->SetKey(orvun::ResourceSetKey::ACTION_CONFIRM).SetNumberOfAttempts(reprompt_count());
  }
  // Written last, because the branches above may plan a reprompt and clear the exclusive frame id.
  intent->set_reprompt_count(reprompt_count());
  *intent->MutableExtension(FrameSet::frame_set) = frame_set();
}

// Returns -1 when there is no known recipient type; GetActionV2Impl then leaves the field unset.
// For ambiguous parses that method may replace the value once it knows whether contacts or places
// were found.
int32_t CallAction::GetVeUiType() {
  if (call_parse_ == nullptr || call_parse_->recipient_size() == 0) return -1;
  switch (call_parse_->recipient(0).recipient_type()) {
    case Recipient::CONTACT:
    case Recipient::PHONE_NUMBER:
    case Recipient::AMBIGUOUS:
      return kContactCallUi;
    case Recipient::BUSINESS:
      return kBusinessCallUi;
    default:
      return -1;
  }
}

// The result holds exactly one argument with the recipient id, either a contact or a location,
// which lets the intents refer to it without knowing which kind it is.
std::vector<orvun::Argument> CallAction::GetArguments() {
  std::vector<orvun::Argument> arguments(1);
  orvun::Argument& argument = arguments[0];
  if (!IsBusinessCall()) {
    FillContactArgument(0, kRecipientArgumentId, /*rendering_mode=*/1, &argument);
    return arguments;
  }
  argument.set_id(kRecipientArgumentId);
  argument.set_purpose(kBusinessLocationPurpose);
  argument.set_ve_ui_type(kBusinessLocationArgumentUi);
  *argument.MutableExtension(orvun::LocationArgument::location_argument) = business_location_;
  return arguments;
}

// Fills the execution info that starts the call. The placeholder in the phone URI is replaced by
// the recipient argument, and the transformation says how to get a number from it: from a
// location, from a contact, or by using a string recipient as it stands when that status is on.
void CallAction::BuildCallExecutionInfo(bool business, orvun::ExecutionInfo* execution_info) const {
  int transformation = FormattedParameter::CONTACT_PHONE_NUMBER;
  if (business) {
    transformation = FormattedParameter::LOCATION_PHONE_NUMBER;
  } else if (communication::IsOn(status().use_string_argument_for_recipient_status()) &&
             !recipient_is_contact()) {
    transformation = FormattedParameter::NONE;
  }
  orvun::AndroidIntentExecutionInfo* intent = communication::IntentOf(execution_info);
  intent->set_action(kCallIntent);
  orvun::FormattedValue* data = intent->mutable_data();
  data->set_string_value("tel:%1$s");
  FormattedParameter* parameter = data->add_parameter();
  parameter->set_argument_id(kRecipientArgumentId);
  parameter->set_transformation(static_cast<FormattedParameter::Transformation>(transformation));
  *execution_info->mutable_label() = utils::MakeLocalizedFormattedValue(kCallButtonLabel);
  execution_info->set_built_in_icon(orvun::CALL);
  // The prober intent has the same action but a constant number, so it does not depend on the
  // recipient argument.
  orvun::AndroidIntentExecutionInfo* prober = communication::ProberOf(execution_info);
  prober->set_action(kCallIntent);
  prober->mutable_data()->set_string_value(kProberPhoneUri);
  if (speakerphone_) {
    execution_info->set_ve_ui_type(kSpeakerphoneCallIntentUi);
    orvun::AndroidBundleKeyValue* extra = intent->add_extra();
    extra->set_key(kSpeakerphoneExtra);
    extra->set_type(orvun::AndroidBundleKeyValue::BOOLEAN);
    extra->mutable_value()->set_bool_value(true);
  } else {
    execution_info->set_ve_ui_type(kCallIntentUi);
  }
}

// Adds the parts that business and contact calls share. The intent must already contain its first
// execute info, since that entry is read by index and copied into the done, error and uncertain
// states; changes made to it later would not reach those copies.
void CallAction::FillCommonUserIntent(int32_t service_title_id, int done_transformation,
                                      orvun::UserIntent* user_intent) const {
  user_intent->add_required_argument_id(kRecipientArgumentId);
  user_intent->mutable_deprecated_service_selection_title_l10n()->set_id(
      static_cast<orvun::LocalizableMessage::Id>(service_title_id));
  *user_intent->mutable_service_selection_title() =
      utils::MakeLocalizedFormattedValue(service_title_id);
  const bool new_ui = communication::IsOn(status().new_vostrom_ui());
  if (new_ui) {
    *user_intent->mutable_title() = utils::MakeLocalizedFormattedValue(
        speakerphone_ ? kCallOnSpeakerphoneCardTitle : kCallCardTitle);
  }
  // The copies are taken after the caller has settled the execute info.
  const orvun::ExecutionInfo& execute = user_intent->execute_info(0);
  orvun::ExecutionState* done = user_intent->mutable_done();
  *done->add_prompt()->mutable_display_prompt() = utils::MakeLocalizedFormattedValue(kCallDone);
  *done->add_primary_execution_info() = execute;
  *done->add_secondary_display_text() = communication::LocalizedWithArgument(
      kCallLabeledRecipient, kRecipientArgumentId, done_transformation);
  *user_intent->mutable_error()->add_primary_execution_info() = execute;
  *user_intent->mutable_uncertain_result()->add_primary_execution_info() = execute;
  orvun::ExecutionState* canceled = user_intent->mutable_canceled();
  orvun::ResourceSet* canceled_prompt = canceled->add_prompt();
  *canceled_prompt->mutable_display_prompt() =
      utils::MakeLocalizedFormattedValue(kCallCanceledDisplay);
  *canceled_prompt->mutable_vocalized_prompt() =
      utils::MakeLocalizedFormattedValue(kCallCanceledTts);
  *canceled->add_primary_execution_info()->mutable_label() =
      utils::MakeLocalizedFormattedValueWithTransformation(
          kOpenAppButtonLabel, FormattedParameter::CONSTANT_PREFERRED_APP_NAME);
  orvun::AndroidPreferredAppInformation* preferred =
      user_intent->mutable_android_preferred_app_info();
  if (new_ui) preferred->set_sticky_app_key("Call");
  // Hands-free use gets the system call packages as fallback even when the configuration flag is
  // off, and the telecom package is listed before the phone package.
  if (IsEyesFree(params().tts_modality) ||
      GetConfigValue(action_converter_params(), FeatureSetMap::COMMUNICATION,
                     "use_default_dialer_app_for_call")) {
    preferred->add_fallback_app_package("com.android.server.telecom");
    preferred->add_fallback_app_package("com.android.phone");
  }
}

orvun::UserIntent CallAction::BuildBusinessCallUserIntents() const {
  // One result gives implicit confirmation and may start by itself. With two or more the user has
  // to pick a place first, so confirmation is explicit and auto execution is switched off. This
  // must happen before FillCommonUserIntent copies the execute info.
  const bool several = business_result_count() >= 2;
  orvun::UserIntent intent;
  intent.set_required_confirmation(several ? orvun::UserIntent::EXPLICIT
                                           : orvun::UserIntent::IMPLICIT);
  orvun::ExecutionInfo* execute = intent.add_execute_info();
  BuildCallExecutionInfo(/*business=*/true, execute);
  if (several) execute->set_eligible_for_auto_execution(false);
  orvun::ExecutionInfo* edit = intent.add_edit_info();
  *edit->mutable_label() = utils::MakeLocalizedFormattedValue(kOpenAppButtonLabel);
  edit->set_ve_ui_type(kCallIntentUi);
  orvun::AndroidIntentExecutionInfo* view = communication::IntentOf(edit);
  view->set_action(kViewIntent);
  *view->mutable_data() =
      utils::MakeFormattedValue("", kRecipientArgumentId, FormattedParameter::LOCATION_MARKER_URL);
  orvun::AndroidIntentExecutionInfo* prober = communication::ProberOf(edit);
  prober->set_action(kViewIntent);
  prober->mutable_data()->set_string_value(ACTIONS_PLACE_PAGE_SAMPLE_URL);
  FillCommonUserIntent(kCallBusinessServiceSelectionTitle, FormattedParameter::LOCATION_TITLE,
                       &intent);
  return intent;
}

orvun::UserIntent CallAction::BuildContactCallUserIntents() const {
  orvun::UserIntent intent;
  // A recipient proposed by the dynamic defaults was not settled by the user, so the call needs
  // explicit confirmation.
  intent.set_required_confirmation(dynamic_defaults_mode() ? orvun::UserIntent::EXPLICIT
                                                           : orvun::UserIntent::IMPLICIT);
  BuildCallExecutionInfo(/*business=*/false, intent.add_execute_info());
  // The separate button for opening the contact exists only without the new interface; with it the
  // intent has no edit info.
  if (!communication::IsOn(status().new_vostrom_ui())) {
    orvun::ExecutionInfo* edit = intent.add_edit_info();
    edit->set_ve_ui_type(kCallIntentUi);
    *edit->mutable_label() = utils::MakeLocalizedFormattedValueWithTransformation(
        kOpenAppButtonLabel, FormattedParameter::CONSTANT_PREFERRED_APP_NAME);
    orvun::AndroidIntentExecutionInfo* prober = communication::ProberOf(edit);
    prober->set_action(kCallIntent);
    prober->mutable_data()->set_string_value(kProberPhoneUri);
    orvun::AndroidIntentExecutionInfo* view = communication::IntentOf(edit);
    view->set_action(kViewIntent);
    *view->mutable_data() =
        utils::MakeFormattedValue("", kRecipientArgumentId, FormattedParameter::CONTACT_URI);
  }
  FillCommonUserIntent(kCallContactServiceSelectionTitle, FormattedParameter::CONTACT_NAME,
                       &intent);
  return intent;
}

std::vector<orvun::UserIntent> CallAction::GetUserIntents() {
  return {IsBusinessCall() ? BuildBusinessCallUserIntents() : BuildContactCallUserIntents()};
}

// Tells the client whether to execute, wait or listen. It reads the exclusive frame that
// UpdateDialogPrompt stored in the response bid and then moves the bid out, so it has to run after
// GetActionV2Impl and finds no bid if called again for the same turn.
void CallAction::AddFollowOnInteractionInfo(orvun::InteractionInfo* interaction_info) {
  const bool eyes_free = IsEyesFree(params().tts_modality);
  if (first_turn_) {
    const int32_t type = GetPhoneCallActionType(nullptr);
    if (type == orvun::REDIAL) {
      interaction_info->set_execute(true);
      interaction_info->set_suggested_delay_ms(kDefaultExecutionDelayMs);
      interaction_info->set_is_follow_on(false);
      interaction_info->set_expecting_spoken_response(false);
    } else if (type == orvun::PHONE_CALL_CONTACT || type == orvun::PHONE_CALL_NUMBER) {
      // The first turn goes ahead when there is a name or a candidate and no default awaits
      // confirmation. Otherwise execution is off and a spoken answer is expected, so the two flags
      // are opposites.
      const bool go =
          !dynamic_defaults_mode() &&
          (contact_reference().has_name() || contact_reference().contact_information_size() > 0);
      interaction_info->set_execute(go);
      interaction_info->set_expecting_spoken_response(!go);
      if (go) SetSuggestedDelay(interaction_info);
    }
  } else {
    *interaction_info = this->interaction_info();
  }
  // Applied after the first turn and follow-on branches, so a business call overrides the values
  // they set.
  if (IsBusinessCall()) {
    interaction_info->set_execute(true);
    interaction_info->set_suggested_delay_ms(kDefaultExecutionDelayMs);
    if (eyes_free && IsDialogEnabled())
      interaction_info->set_client_should_decide_interaction(false);
  }
  if (IsDialogEnabled()) {
    const std::string& frame_id = dialog_response_bid()
                                      .dialog_turn_intent()
                                      .GetExtension(FrameSet::frame_set)
                                      .exclusive_frame_id();
    if (frame_id == "contact") {
      interaction_info->clear_prompted_argument_id();
      interaction_info->add_prompted_argument_id(kRecipientArgumentId);
      interaction_info->set_prompted_field(this->interaction_info().prompted_field() ==
                                                   kPromptedRelationshipConfirmation
                                               ? kPromptedRelationshipConfirmation
                                               : kPromptedRecipient);
    } else if (frame_id == "confirmation") {
      interaction_info->clear_prompted_argument_id();
      interaction_info->set_prompted_field(kPromptedConfirmation);
    }
    // On a follow-on turn the info was copied from the carried one and may still hold an old bid.
    // Clearing the extension leaves exactly one bid, that of this turn.
    interaction_info->ClearExtension(
        quality::dialog_manager::DialogResponseBids::dialog_response_bids);
    // Swapping avoids a copy and leaves the member with the new entry's empty content, so the
    // frame id above must be read before this step.
    interaction_info
        ->MutableExtension(quality::dialog_manager::DialogResponseBids::dialog_response_bids)
        ->add_dialog_response_bid()
        ->Swap(mutable_dialog_response_bid());
  }
  // Sets the final value, replacing both the one given for a redial and the one copied from the
  // carried info.
  interaction_info->set_is_follow_on(has_previous_action());
}

// Adds the conditions by which the prompts are chosen. Contact calls return early, so everything
// after that block concerns business calls only.
void CallAction::AddConditions() {
  PromptBuilder* prompts = GetOrCreateActionState();
  const int modality = params().tts_modality;
  if (communication::IsOn(status().use_communication_modal_state_prompts_status())) {
    prompts->AddCondition("MODAL_STATE");
  }
  // The speakerphone condition is left out in a car modality, although the call itself keeps the
  // flag.
  if (speakerphone_ && !utils::IsCarModality(modality)) {
    prompts->AddCondition("CALL_ON_SPEAKERPHONE");
  }
  if (!IsBusinessCall()) {
    if (dynamic_defaults_mode()) prompts->AddCondition("DYNAMIC_DEFAULTS");
    if (IsUnnamedPhoneNumber() &&
        communication::IsOn(status().use_string_argument_for_recipient_status())) {
      prompts->AddCondition("USE_STRING_ARGUMENT_FOR_RECIPIENT");
    }
    if (call_parse_ != nullptr && call_parse_->has_phone_type()) {
      prompts->AddCondition("QUERY_CONTACT_HAS_TYPE");
      prompts->SetParameter("CONTACT_TYPE", call_parse_->phone_type().normalized_text());
    }
    if (action_input().enable_relationship_prompt_attempt_starts_from_zero()) {
      prompts->AddCondition("RELATIONSHIP_PROMPTS_START_FROM_ZERO_ATTEMPT");
    }
    // "MEMORY_RELATIONSHIP" would follow; nothing in this library sets the base's flag for it.
    return;
  }
  // A business call has at least one result, so any other count here means two or more, and
  // details of a single place do not apply.
  if (business_result_count() != 1) {
    prompts->AddCondition("MULTIPLE_VALUES");
    return;
  }
  const orvun::VimbaryLocalResult& result = business_location_.value().local_result(0);
  if (IsDialogEnabled() && !result.phone_type().empty()) {
    prompts->AddCondition("CALL_ENTITY_WITH_PHONE_TYPE");
    return;
  }
  if (modality == volumbrex::TextToSpeechModality::DEFAULT || !IsDialogEnabled()) return;
  // True when the street need not be added, because it is empty or already part of the title. For
  // the title "Cafe Main St" with street "Main St" and locality "Springfield", the street is
  // covered and the locality is not, so only the locality condition is added.
  const bool has_street = result.street_name().empty() ||
                          result.title().find(result.street_name()) != std::string::npos;
  const bool has_locality = result.locality_name().empty() ||
                            result.title().find(result.locality_name()) != std::string::npos;
  if (!has_street && !has_locality) {
    prompts->AddCondition("CALL_BUSINESS_WITH_STREET_AND_LOCALITY");
  } else if (!has_street) {
    prompts->AddCondition("CALL_BUSINESS_WITH_STREET");
  } else if (!has_locality) {
    prompts->AddCondition("CALL_BUSINESS_WITH_LOCALITY");
  }
}

// Assembles the action, or returns null when the call must not be offered. The type is settled
// first, because metadata, interface type and later conditions depend on it; the frames are
// resolved only after arguments and intents are in place.
std::unique_ptr<orvun::ActionV2> CallAction::GetActionV2Impl(std::string* debug) {
  auto action = std::make_unique<orvun::ActionV2>();
  if (speakerphone_ && !communication::IsOn(status().call_on_speakerphone_status())) {
    if (debug != nullptr) debug->append("Call on speakerphone action not supported.");
    return nullptr;
  }
  if (!parse_applied_) FillModularAction(debug);
  const bool without_recipient = call_parse_ == nullptr || call_parse_->recipient_size() == 0;
  // The missing recipient is tested before the annotation flag, which keeps the null parse and the
  // empty recipient list from being read.
  action->set_eligible_for_no_results_ui(has_previous_action() || without_recipient ||
                                         !call_parse_->recipient(0).is_annotated_from_text());
  int32_t type = GetPhoneCallActionType(debug);
  int32_t ve_ui_type = GetVeUiType();
  const int contacts = contact_reference().contact_information_size();
  const int results = business_result_count();
  if (type == orvun::PHONE_CALL_BUSINESS && results == 0) {
    if (debug != nullptr) debug->append("Suppressed call-business for no business results.\n");
    return nullptr;
  }
  // Contacts are preferred to places. With neither, a follow-on turn becomes a contact call, while
  // a first turn stays ambiguous only if the merged action is on or the parse has high recall, and
  // the device type does not rule it out. An ambiguous type comes from a recipient, so the parse
  // is not null in this block.
  if (type == orvun::PHONE_CALL_AMBIGUOUS) {
    if (contacts >= 1) {
      type = orvun::PHONE_CALL_CONTACT;
      ve_ui_type = kContactCallUi;
    } else if (results >= 1) {
      if (debug != nullptr)
        debug->append("Call-ambiguous parse turned into call-business action.\n");
      type = orvun::PHONE_CALL_BUSINESS;
      ve_ui_type = kBusinessCallUi;
    } else if (!first_turn_) {
      if (debug != nullptr)
        debug->append("Call-ambiguous parse turned into call-contact action.\n");
      type = orvun::PHONE_CALL_CONTACT;
      ve_ui_type = kContactCallUi;
    } else if (!communication::IsOn(status().merged_phone_action_status()) &&
               !call_parse_->high_recall()) {
      if (debug != nullptr) {
        debug->append("Suppressing call-action: merged action status unsupported.\n");
      }
      return nullptr;
    } else {
      switch (action_input().device_type()) {
        case assistant::api::core_types::SurfaceType::ZARNEX_HOME:
        case assistant::api::core_types::SurfaceType::WEKU_AKVO_TOLMAR_OS:
        case assistant::api::core_types::SurfaceType::WEKU_ANDROID_TABLET:
          if (debug != nullptr)
            debug->append("Suppressing call ambiguous for unsupported surfaces.\n");
          return nullptr;
        case assistant::api::core_types::SurfaceType::WEKU_KAIOS:
          if (debug != nullptr) {
            debug->append("Convert call ambiguous to call contact for KAI OS surface.\n");
          }
          type = orvun::PHONE_CALL_CONTACT;
          ve_ui_type = kContactCallUi;
          break;
        case assistant::api::core_types::SurfaceType::ANDROID_THINGS_JORVEL:
          if (debug != nullptr) debug->append("Suppressing call ambiguous for JORVEL surface.\n");
          return nullptr;
        default:
          break;
      }
    }
  }
  action->mutable_metadata()->set_action_type(static_cast<orvun::ActionType>(type));
  action->mutable_metadata()->set_parsed_action_type(static_cast<orvun::ActionType>(type));
  orvun::ModularAction* modular = action->MutableExtension(orvun::ModularAction::modular_action);
  if (debug != nullptr) {
    debug->append("contact_reference name " + DescribeName(contact_reference().name()) + "\n");
  }
  for (orvun::Argument& argument : GetArguments()) *modular->add_argument() = std::move(argument);
  // The provider is carried over so that a follow-on turn keeps the one attached to the earlier
  // action.
  if (has_previous_action()) {
    *modular->mutable_provider_argument() =
        previous_action()->GetExtension(orvun::ModularAction::modular_action).provider_argument();
  }
  const bool eyes_free = IsEyesFree(params().tts_modality);
  // The client decides on the interaction except for a hands-free business call with server
  // dialog. AddFollowOnInteractionInfo uses the same condition, so the two must change together.
  action->mutable_interaction_info()->set_client_should_decide_interaction(
      !(IsBusinessCall() && eyes_free && IsDialogEnabled()));
  for (orvun::UserIntent& intent : GetUserIntents())
    *modular->add_user_intent() = std::move(intent);
  if (IsDialogEnabled()) {
    ResolveFrames(mutable_contact_reference(), debug);
    UpdateDialogPrompt(debug);
    MarkSpeculativeServerTts();
  }
  const orvun::InteractionInfo& carried = interaction_info();
  // A follow-on turn that neither executes, listens nor cancels has nothing to say, so prompts
  // left from the earlier turn are cleared.
  if (has_previous_action() && !carried.execute() && !carried.expecting_spoken_response() &&
      !carried.cancel()) {
    GetOrCreateActionState()->AddOperation(orvun::StringFactoryInputAction::CLEAR_ALL_PROMPTS);
  }
  orvun::ActionRenderInfo* render = modular->mutable_render_info();
  render->set_is_cancelable_by_touch(!IsBusinessCall());
  render->set_render_use_another_app_action_button(true);
  if (attempts_ >= 1) {
    action->MutableExtension(orvun::DeferredAction::deferred_action)
        ->set_number_of_attempts(attempts_);
  }
  // Written even when false, so that the next turn's constructor finds a value and keeps this
  // choice instead of the one derived from its parse.
  action->mutable_metadata()
      ->mutable_server_info_placeholder()
      ->mutable_client_circulated_data()
      ->mutable_call_action_data()
      ->set_is_call_on_speakerphone(speakerphone_);
  if (first_turn_ && (type == orvun::PHONE_CALL_CONTACT || type == orvun::PHONE_CALL_AMBIGUOUS)) {
    GetOrCreateActionState()->AddCondition("WITH_GROUNDING");
  }
  if (ve_ui_type != -1) modular->set_ve_ui_type(ve_ui_type);
  // Checked after the arguments were added, because it looks at the recipient argument inside the
  // modular action. Business and number calls are exempt, as they do not rely on the device's
  // contacts.
  if (type != orvun::PHONE_CALL_BUSINESS && type != orvun::PHONE_CALL_NUMBER &&
      IsRecipientArgumentEmpty(*modular)) {
    productivity_utils::AddCallDeviceInfoOptInRequirement(action_converter_params(), action_input(),
                                                          modular);
  }
  AddConditions();
  return action;
}

RedialAction::RedialAction(const orvun::ActionConverterParams* params,
                           const Interpretation* interpretation,
                           const orvun::ActionV2* previous_action)
    : CallAction(params, interpretation, previous_action) {
  // Replaces the type that the base constructor derived from the recipient. The redial type and
  // the recipient flag are taken once from the parse known at construction, and they keep their
  // initial values when there is none.
  set_action_type(orvun::REDIAL);
  if (call_parse() != nullptr) {
    redial_type_ = call_parse()->redial_type();
    has_recipient_ = call_parse()->recipient_size() > 0;
  }
}

RedialAction::~RedialAction() = default;

// Runs the base filling first and then adds the call log type. The order matters without a
// recipient: the base may leave a contact query built from the empty recipient, which is cleared
// so that the call log alone determines the number.
bool RedialAction::FillContactFromRecipient(const Recipient& recipient,
                                            const orvun::ContactReference* previous_reference,
                                            std::string* debug) {
  CallAction::FillContactFromRecipient(recipient, previous_reference, debug);
  orvun::ContactReference* reference = mutable_contact_reference();
  reference->mutable_call_log_query()->set_type(
      static_cast<orvun::CallLogQuery::Type>(redial_type_));
  if (!has_recipient_) reference->clear_contact_query();
  return true;
}

// A redial is valid without a recipient, so an empty one is passed on to get the call log type set
// anyway. The temporary lives until the call returns. The result is true in both cases.
bool RedialAction::ApplyCallParse(const CallParse& call_parse, std::string* debug) {
  const bool named = has_recipient_ && call_parse.recipient_size() > 0;
  FillContactFromRecipient(named ? call_parse.recipient(0) : Recipient(), nullptr, debug);
  return true;
}

void RedialAction::AddConditions() {
  CallAction::AddConditions();
  PromptBuilder* prompts = GetOrCreateActionState();
  static constexpr const char* kRedialConditions[] = {
      nullptr, "REDIAL_TYPE_REDIAL", "REDIAL_TYPE_CALL_BACK", "REDIAL_TYPE_CALL_LAST_MISSED",
      "REDIAL_TYPE_CALL_LAST_RECEIVED"};
  // The type is used as an index into the table, so the range check protects both ends: 0 would
  // give the null entry and 5 would lie past the end. A type of 2, for example, adds
  // "REDIAL_TYPE_CALL_BACK".
  if (redial_type_ >= 1 && redial_type_ <= 4)
    prompts->AddCondition(kRedialConditions[redial_type_]);
  if (!has_recipient_) return;
  prompts->AddCondition("REDIAL_HAS_RECIPIENT");
  const orvun::ContactQuery& query = contact_reference().contact_query();
  // Only the first verbose name is spoken; a query without one sets the parameter to an empty
  // text.
  prompts->SetParameter("redial_recipient",
                        query.verbose_name_size() > 0 ? query.verbose_name(0).value() : "");
}

}  // namespace actions
}  // namespace quality
