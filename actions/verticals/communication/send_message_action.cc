/*
 * Carries a message to send (SMS, e-mail or chat) through the turns of a dialog and writes it out
 * as an ActionV2. On a first turn the contact and text come from the parsed interpretation; on a
 * later turn they are restored from the previous ActionV2, and ApplyParses then applies the user's
 * deltas or, when there are none, refills from the new parse. BuildMessageActionV2 turns that
 * state into arguments, conditions, prompts and metadata. The prompt seed, the notification-reply
 * flag and the reprompt count survive between turns by travelling inside the ActionV2. With server
 * prompts, order matters: ResolveFrames feeds ChoosePrompt, whose response bid
 * AddFollowOnInteractionInfo then takes.
 */
#include "actions/verticals/communication/send_message_action.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include "absl/time/time.h"
#include "actions/builder/quality/actions/builder/utils/modular_action_utils.h"
#include "actions/builder/quality/actions/builder/utils/provider_utils.h"
#include "actions/builder/quality/actions/builder/utils/time_utils.h"
#include "actions/builder/quality/dialog_manager/core/utils/dialog_utils.h"
#include "actions/verticals/communication/communication_delta_util.h"
#include "actions/verticals/communication/intent_helpers.h"
#include "actions/verticals/media/utils/intent_prompt_utils.h"
#include "actions/verticals/productivity/productivity_utils.h"
#include "quality/dialog_manager/proto/dialog_interactions.pb.h"
#include "quality/orvun/api/proto/client_query.pb.h"
#include "quality/orvun/api/proto/modular_action_layout.pb.h"

namespace quality {
namespace actions {
namespace {

using ::quality::dialog_manager::FrameRenderInfo;
using ::quality::dialog_manager::FrameSet;
using Status = ::volumbrex::AndroidNativeActionStatus;

constexpr int32_t kSendMessageArgumentId = 2;
// BuildStringArgument writes these purposes, and FillModularActionFromActionV2 finds the message
// text of the previous turn by comparing with the message one, so writer and reader must keep the
// same value.
constexpr int32_t kMessagePurpose = 4;
constexpr int32_t kSubjectPurpose = 3;
constexpr int32_t kMessageUi = 7449;
constexpr int32_t kSubjectUi = 7450;

// Values of InteractionInfo's prompted_field and, for the append one, its sub-state field. They
// come back with the previous action and tell the delta handlers which question the user is
// answering.
constexpr int32_t kPromptedConfirmation = 1;
constexpr int32_t kPromptedRecipient = 2;
constexpr int32_t kPromptedMessage = 4;
constexpr int32_t kPromptedRelationshipConfirmation = 6;
constexpr int32_t kPromptedMessageAppend = 36;
constexpr int32_t kPromptedAudioMessage = 39;

constexpr int32_t kSmsActionType = 1;
constexpr int32_t kEmailActionType = 2;
constexpr int32_t kSendChatActionType = 100;
constexpr int kSendAppEndpointMethod = 5;
constexpr int kDynamicDefaultsUsed = 2;
// Six seconds; sent as the suggested delay when the action runs without asking for a confirmation.
constexpr int32_t kImplicitConfirmationDelayMs = 6000;
constexpr int kKaiOsDevice = 38;

// A device location older than this, or less accurate, asks for the modal-state prompts.
constexpr int64_t kFreshLocationMicros = 300000000;
constexpr float kAccurateLocationMeters = 100.0f;

// The C library's default initial state of its 48-bit generator, low 16 bits first.
constexpr unsigned short kInitialSeedState[3] = {0x330E, 0xABCD, 0x1234};

// Languages written without spaces between words.
bool JoinsWithoutSpace(i18n::languages::Language language) {
  switch (language) {
    case i18n::languages::JAPANESE:
    case i18n::languages::KOREAN:
    case i18n::languages::CHINESE:
    case i18n::languages::THAI:
    case i18n::languages::CHINESE_T:
      return true;
    // A language not listed above gets a space between the old and the added text.
    default:
      return false;
  }
}

}  // namespace

// The instance is created on first use, which C++ guarantees to be thread-safe for a local static,
// and is never deleted, so no destructor runs at exit while another thread might still draw a
// seed.
PromptSeedGenerator& PromptSeedGenerator::Default() {
  static PromptSeedGenerator* const generator = new PromptSeedGenerator();
  return *generator;
}

PromptSeedGenerator::PromptSeedGenerator() { ResetForTesting(); }

// nrand48 yields a non-negative number, so the seed lies between 0 and 999. AddConditions compares
// it with thresholds on that scale. The lock is needed because nrand48 updates state_ in place.
int32_t PromptSeedGenerator::NextSeed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int32_t>(nrand48(state_) % 1000);
}

// Puts back the fixed starting state, so the sequence of seeds repeats from its beginning. The
// constructor uses it too, hence a new generator always starts with the same sequence.
void PromptSeedGenerator::ResetForTesting() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < 3; ++i) state_[i] = kInitialSeedState[i];
}

SendMessageAction::SendMessageAction(const orvun::ActionConverterParams* params,
                                     const Interpretation* interpretation,
                                     const orvun::ActionV2* previous_action)
    : CommunicationAction(params, interpretation, previous_action),
      is_initial_(interpretation != nullptr && previous_action == nullptr),
      message_frame_("message", /*required=*/true),
      confirmation_frame_("confirmation", /*optional=*/false) {
  // send_message_model_ points into the caller's interpretation and owns nothing, so the
  // interpretation must outlive its use here. It is replaced when ApplyParses finds a new
  // send-message parse.
  if (interpretation != nullptr &&
      interpretation->HasExtension(MessageModel::send_message_action)) {
    send_message_model_ = &interpretation->GetExtension(MessageModel::send_message_action);
  }
  sharing_supported_ = communication::IsOn(status().share_this_action_status());
  assisted_display_ = utils::FindAssistedAppDisplay(this->params());
  // A seed is drawn only on the first turn and only when one of the two experiments is on. Later
  // turns take it from the circulated data below, so a conversation keeps the same prompt variant.
  if (is_initial_ && (action_input().randomize_send_message_intial_confirm_tts_prompt() ||
                      action_input().randomize_send_message_no_match_tts_prompt())) {
    randomized_tts_seed_ = PromptSeedGenerator::Default().NextSeed();
    mutable_extra_data()
        ->MutableExtension(orvun_hqp::ActionDecisionInfo::message_set_extension)
        ->mutable_communication_triggering_info()
        ->set_randomized_tts_seed(randomized_tts_seed_);
  }
  // The interaction info of the last turn becomes the starting point of this one. The yes/no
  // handling and SetMessage depend on its prompted_field to know what was asked.
  if (previous_action != nullptr) {
    *mutable_interaction_info() = previous_action->interaction_info();
    const orvun::SendMessageActionServerOnlyData& data = previous_action->metadata()
                                                             .server_info_placeholder()
                                                             .client_circulated_data()
                                                             .send_message_action_data();
    // The presence checks keep the members' initial values when the previous action carried no
    // such data. WriteClientCirculatedData is the matching writer.
    if (data.has_randomized_tts_seed()) randomized_tts_seed_ = data.randomized_tts_seed();
    if (data.has_is_from_notification_reply()) {
      is_from_notification_reply_ = data.is_from_notification_reply();
    }
  }
}

SendMessageAction::~SendMessageAction() = default;

// A false result makes BuildMessageActionV2 skip ResolveFrames, BuildPrompts skip ChoosePrompt,
// and AddFollowOnInteractionInfo attach no response bid.
bool SendMessageAction::UsesServerTts() { return false; }

// Called after AddConditions and before BuildPrompts; adds nothing here.
void SendMessageAction::AddOwnConditions() {}

// Called only when the finished modular action has an empty recipient argument; adds nothing here.
void SendMessageAction::AddOptInRequirement(orvun::ModularAction*) {}

// Takes a plain function pointer, so callers can pass a lambda only if it captures nothing.
void SendMessageAction::MarkDecision(void (*mark)(orvun_hqp::ActionDecisionInfo*)) {
  mark(
      mutable_extra_data()->MutableExtension(orvun_hqp::ActionDecisionInfo::message_set_extension));
}

// An interpretation with a send-message model takes precedence over the previous action. The
// filled flag is set before the attempt, so a fill that returns false still counts as done and is
// not repeated by ApplyParses or BuildMessageActionV2.
bool SendMessageAction::FillModularAction(std::string* debug) {
  if (interpretation() != nullptr &&
      interpretation()->HasExtension(MessageModel::send_message_action)) {
    modular_action_filled_ = true;
    return FillModularActionFromInterpretation(
        interpretation()->GetExtension(MessageModel::send_message_action), debug);
  }
  if (previous_action() != nullptr) {
    modular_action_filled_ = true;
    return FillModularActionFromActionV2(*previous_action(), debug);
  }
  return false;
}

// Returns true when the model supplied a recipient that could be filled, a phone type, a text or
// shared media. When it offers neither text nor media, the text value already in message_argument_
// stays as it is.
bool SendMessageAction::FillModularActionFromInterpretation(const MessageModel& model,
                                                            std::string* debug) {
  if (debug != nullptr) debug->append("Filling Modular Action from Interpretation.\n");
  bool result = false;
  if (model.recipient_size() > 0)
    result = FillContactFromRecipient(model.recipient(0), nullptr, debug);
  if (model.has_phone_type()) {
    SetPhoneType(model.phone_type().raw_text());
    result = true;
  }
  message_argument_.set_text_type(orvun::StringArgument::MULTI_LINE);
  const nlp_semantic_parsing::models::communication::MessageText* text = &model.message();
  // Outside e-mail, a subject without a message is used as the message: an SMS parse with the
  // subject "lunch" and no message text gets "lunch" as its text. An e-mail keeps the two apart.
  if (text->raw_text().empty() && !model.subject().raw_text().empty() &&
      model.message_type() != MessageModel::EMAIL) {
    text = &model.subject();
  }
  // Audio from an earlier turn must not stay beside the newly parsed content, so both the value
  // and the client query are dropped.
  if (is_audio_messaging_) {
    audio_message_argument_.mutable_render_info()->set_style(orvun::DEFAULT_AUDIO_ARGUMENT);
    audio_message_argument_.clear_value();
    audio_message_argument_.clear_client_query();
  }
  // Spoken text wins over shared media: this branch returns before the media branch below is
  // reached.
  if (!text->raw_text().empty()) {
    message_argument_.set_value(text->raw_text());
    if (text->is_transformed()) {
      MarkDecision(
          [](orvun_hqp::ActionDecisionInfo* info) { info->set_is_message_transformed(true); });
    }
    // Remembers the byte range of the sensitive part; BuildMessageActionV2 copies it into the
    // action once a length has been set.
    if (text->has_sensitive_start_byte()) {
      sensitive_segment_.set_start_byte(static_cast<uint32_t>(text->sensitive_start_byte()));
      sensitive_segment_.set_num_bytes(static_cast<uint32_t>(text->sensitive_num_bytes()));
    }
    return true;
  }
  // Media is attached only if the parse asks for it, sharing is enabled and the display has a URI.
  // BuildMessageActionV2 repeats the last two checks and returns null when one of them fails.
  if (model.attach_current_media() && sharing_supported_ && assisted_display_ != nullptr &&
      assisted_display_->has_uri()) {
    // With the title "Song" and the URI "u" the message becomes "Song - u"; without a title it is
    // just "u".
    const std::string title = utils::GetDisplayQueryText(assisted_display_);
    message_argument_.set_value(title.empty() ? assisted_display_->uri()
                                              : title + " - " + assisted_display_->uri());
    MarkDecision([](orvun_hqp::ActionDecisionInfo* info) {
      info->set_is_contextual_action_triggered(true);
    });
    return true;
  }
  return result;
}

// Restores the state that the previous turn wrote out. Returns false if there is no modular
// action, if the contact can't be restored, or if neither a message nor an audio argument was
// found.
bool SendMessageAction::FillModularActionFromActionV2(const orvun::ActionV2& previous,
                                                      std::string* debug) {
  if (!previous.HasExtension(orvun::ModularAction::modular_action)) {
    if (debug != nullptr) {
      debug->append(
          "No modular action in ActionV2 when filling modular arguments for SendMessageAction.");
    }
    return false;
  }
  if (debug != nullptr) debug->append("Filling Modular Action from ActionV2.\n");
  const orvun::ModularAction& modular = previous.GetExtension(orvun::ModularAction::modular_action);
  if (!FillContactFromPreviousActionV2(modular, debug)) return false;
  bool copied = false;
  // An entity argument is taken as the audio message, whatever its purpose, while a string
  // argument must carry the message purpose. If several match, the last one wins.
  for (const orvun::Argument& argument : modular.argument()) {
    if (argument.HasExtension(orvun::EntityArgument::entity_argument)) {
      audio_message_argument_ = argument.GetExtension(orvun::EntityArgument::entity_argument);
      // Exactly one value makes the query redundant, so it is dropped; with no value or several,
      // the query is kept.
      if (audio_message_argument_.value_size() == 1) audio_message_argument_.clear_client_query();
      copied = true;
    } else if (argument.purpose() == kMessagePurpose &&
               argument.HasExtension(orvun::StringArgument::string_argument)) {
      message_argument_ = argument.GetExtension(orvun::StringArgument::string_argument);
      copied = true;
    }
  }
  return copied;
}

// Applies a follow-up utterance to the action. The result is always true; whether anything changed
// shows in the reprompt count, the confirm state and the debug text instead.
bool SendMessageAction::ApplyParses(const nlp_semantic_parsing::AnalyzerResponse& response,
                                    std::string* debug) {
  // Deltas change existing state, so contact and message must be in place before the first one is
  // applied.
  if (!modular_action_filled_) FillModularAction(debug);
  const Interpretation* found = FindInterpretationForDomain(response, "communication");
  bool updated = false;
  if (found == nullptr || !found->HasExtension(MessageModel::send_message_action)) {
    if (debug != nullptr) debug->append("No SendMessageAction extension when applying Delta.\n");
  } else {
    // The model is read from what KeepFollowOnInterpretation returns, not from the search result,
    // and replaces the one set by the constructor.
    send_message_model_ = &KeepFollowOnInterpretation(*found, response)
                               .GetExtension(MessageModel::send_message_action);
    // ApplyDelta is also true for a model without deltas, since its loop has nothing to fail on.
    // The next check handles that case.
    updated = ApplyDelta(debug);
    // A parse without deltas is a complete new request, so the old contact is cleared before
    // refilling; otherwise the new recipient would meet leftovers of the previous one.
    if (send_message_model_->delta_size() == 0) {
      mutable_contact_reference()->Clear();
      FillModularActionFromInterpretation(*send_message_model_, debug);
      modular_action_filled_ = true;
      updated = true;
    }
  }
  // Carries a cancel noted in the interaction info over to the action itself, which ChoosePrompt
  // and BuildPrompts check through cancelled().
  if (interaction_info().cancel()) set_cancel(true);
  if (!updated) {
    // Continues from the count that BuildMessageActionV2 stored in the previous action. If that
    // action stored 1, the increment below makes it 2.
    if (previous_action() != nullptr &&
        previous_action()->HasExtension(orvun::DeferredAction::deferred_action)) {
      set_reprompt_count(previous_action()
                             ->GetExtension(orvun::DeferredAction::deferred_action)
                             .number_of_attempts());
    }
    // The count comes from the client's ActionV2; the largest value stays as it is, since
    // one more would overflow (the planned reprompt below then sets the count afresh).
    if (reprompt_count() < std::numeric_limits<int32_t>::max()) {
      set_reprompt_count(reprompt_count() + 1);
    }
    if (debug != nullptr) {
      debug->append("ApplyDelta on SendMessageAction resulted in NO updated Action.\n");
    }
  } else {
    if (debug != nullptr) {
      debug->append("ApplyDelta on SendMessageAction resulted in updated Action.\n");
    }
    // Only the first delta decides the confirm state: a "no" gives 2 and an explicit confirm gives
    // 1, the value for which ChoosePrompt picks the perform prompt. A "yes" leaves the state as it
    // was. The model can't be null here, because updated is true only after it was assigned above.
    if (send_message_model_->delta_size() > 0) {
      const Delta& first = send_message_model_->delta(0);
      if (first.delta_type() == Delta::YES_OR_NO && !first.is_yes()) confirm_state_ = 2;
      if (first.delta_type() == Delta::CONFIRM) confirm_state_ = 1;
    }
  }
  // Loads the frame state of the dialog so far into the turn intent; ChoosePrompt copies the frame
  // set from there when the action is cancelled.
  quality::dialog_manager::FindFrameState(params().dialog_context().dialog_state(),
                                          mutable_dialog_turn_intent());
  if (!updated) PlanReprompt(debug);
  return true;
}

// Deltas are applied in order up to the first failure. Those before it stay applied, as nothing is
// rolled back, yet the false result makes ApplyParses treat the turn as not updated and plan a
// reprompt.
bool SendMessageAction::ApplyDelta(std::string* debug) {
  if (debug != nullptr) debug->append("Applying SendMessageDelta\n");
  for (const Delta& delta : send_message_model_->delta()) {
    bool unsupported = false;
    if (ApplyOneDelta(delta, &unsupported, debug)) continue;
    LogDeltaFailure(delta, unsupported, debug);
    return false;
  }
  return true;
}

// Returns false when the delta could not be applied. The unsupported flag is set only for an
// unknown delta type, so that the log can tell this from a known type that failed.
bool SendMessageAction::ApplyOneDelta(const Delta& delta, bool* unsupported, std::string* debug) {
  switch (delta.delta_type()) {
    case Delta::SET:
      return ApplySetDelta(delta, debug);
    case Delta::APPEND:
      ApplyAppendDelta(delta);
      return true;
    case Delta::DELETE:
      return ApplyDeleteDelta(delta);
    case Delta::SELECT:
      return ApplySelectDelta(delta);
    // An explicit confirmation runs the action at once: no further answer is expected and the
    // delay is zero.
    case Delta::CONFIRM: {
      orvun::InteractionInfo* info = mutable_interaction_info();
      info->set_execute(true);
      info->set_expecting_spoken_response(false);
      info->set_is_follow_on(true);
      info->set_suggested_delay_ms(0);
      return true;
    }
    case Delta::CANCEL:
      CancelInteraction();
      return true;
    case Delta::YES_OR_NO:
      return ApplyYesOrNoDelta(delta, debug);
    case Delta::SET_FROM_ORDINAL:
      return ApplyOrdinalDelta(delta);
    // The flag becomes the "READ_ARGUMENT" condition in AddConditions; with the feature off, the
    // request fails and leads to a reprompt.
    case Delta::READ_ARGUMENT:
      if (!communication::IsOn(status().read_argument_status())) return false;
      read_argument_requested_ = true;
      return true;
    default:
      *unsupported = true;
      return false;
  }
}

// The delta only names the field; the new value comes from the model. A missing value returns
// false and leaves the field untouched.
bool SendMessageAction::ApplySetDelta(const Delta& delta, std::string* debug) {
  const MessageModel& model = *send_message_model_;
  switch (delta.field_type()) {
    case Delta::MESSAGE:
      if (!model.has_message()) return false;
      // Goes through SetMessage because a new text must also reset the audio argument and may move
      // the dialog on to confirmation.
      SetMessage(model.message().raw_text());
      return true;
    case Delta::SUBJECT:
      // Only an e-mail takes a subject, so for other action types the delta fails.
      if (!model.has_subject() || action_type() != kEmailActionType) return false;
      subject_argument_.set_value(model.subject().raw_text());
      return true;
    case Delta::PHONE_TYPE:
      if (!model.has_phone_type()) return false;
      SetPhoneType(model.phone_type().raw_text());
      return true;
    case Delta::RECIPIENT:
      return model.recipient_size() > 0 && ReplaceRecipient(model.recipient(0), debug);
    default:
      return false;
  }
}

// With the feature off nothing changes, but ApplyOneDelta still reports success, so no reprompt
// follows from this delta.
void SendMessageAction::ApplyAppendDelta(const Delta& delta) {
  if (!communication::IsOn(status().enable_add_more_text_for_communication())) return;
  if (delta.field_type() == Delta::MESSAGE) {
    const std::string& added = send_message_model_->message().raw_text();
    const std::string& current = message_argument_.value();
    if (current.empty()) {
      message_argument_.set_value(added);
    } else if (!added.empty()) {
      // "see you" plus "soon" gives "see you soon"; in a language such as Japanese or Thai the
      // parts are joined directly. An empty addition is skipped above, so no trailing space
      // appears.
      message_argument_.set_value(current + (JoinsWithoutSpace(params().language) ? "" : " ") +
                                  added);
    }
  } else if (delta.field_type() == Delta::NOT_SPECIFIED) {
    // The user asked to add something without saying what. BuildPrompts turns this flag into the
    // append prompt.
    append_pending_ = true;
  }
  mutable_interaction_info()->set_sub_state_prompted_field(kPromptedMessageAppend);
}

bool SendMessageAction::ApplyDeleteDelta(const Delta& delta) {
  switch (delta.field_type()) {
    case Delta::MESSAGE:
      message_argument_.Clear();
      // In audio mode the recording is part of the message, so deleting only the text would leave
      // it behind.
      if (is_audio_messaging_) {
        audio_message_argument_.clear_value();
        audio_message_argument_.clear_client_query();
      }
      return true;
    case Delta::SUBJECT:
      subject_argument_.Clear();
      return true;
    case Delta::RECIPIENT:
      mutable_contact_reference()->Clear();
      return true;
    default:
      return false;
  }
}

// Narrows the candidates offered in the previous turn, so it fails without a previous action. That
// action also supplies the language used for matching.
bool SendMessageAction::ApplySelectDelta(const Delta& delta) {
  const orvun::ActionV2* previous = previous_action();
  if (previous == nullptr) return false;
  const MessageModel& model = *send_message_model_;
  const i18n::languages::Language language =
      communication::LanguageForMatching(previous->metadata().parsed_language());
  orvun::ContactReference* reference = mutable_contact_reference();
  // A phone type narrows the numbers of an SMS and the e-mail addresses of every other
  // message action.
  const int kind = action_type() == kSmsActionType ? communication::kPhoneEndpoints
                                                   : communication::kEmailEndpoints;
  switch (delta.field_type()) {
    case Delta::PHONE_TYPE:
      return model.has_phone_type() &&
             communication::SelectEndpointsByType(kind, model.phone_type(), language, reference);
    case Delta::ADDITIONAL_INFO: {
      const auto& info = model.additional_info();
      // A phone number fragment takes precedence; the e-mail fragment is looked at only if there
      // is none, and with neither the selection fails.
      if (!info.phone_number_substring().empty()) {
        return communication::SelectPhoneNumberBySubstring(info.phone_number_substring(),
                                                           reference);
      }
      return !info.email_address_substring().empty() &&
             communication::SelectEmailBySubstring(info.email_address_substring(), language,
                                                   reference);
    }
    case Delta::RECIPIENT: {
      if (model.recipient_size() == 0) return false;
      const std::string& name = utils::GetRecipientName(model.recipient(0));
      // The recipient list was built from this parse when it was applied.
      return communication::IsCjkOrThaiRequest(previous)
                 ? communication::SelectContactByNameCjk(name, language, reference)
                 : communication::SelectContactByName(name, language, reference);
    }
    default:
      return false;
  }
}

// What an answer means depends on the prompt it replies to: first a relationship confirmation,
// then a medium-confidence recipient, then a refused final confirmation. Other combinations return
// false, which ApplyParses treats as no update.
bool SendMessageAction::ApplyYesOrNoDelta(const Delta& delta, std::string* debug) {
  orvun::InteractionInfo* info = mutable_interaction_info();
  if (info->prompted_field() == kPromptedRelationshipConfirmation) {
    if (!delta.is_yes()) {
      CancelInteraction();
      return true;
    }
    orvun::ContactReference* reference = mutable_contact_reference();
    // A "yes" is accepted only while a confirmation is still pending. It then marks the
    // relationship as confirmed and moves the prompted field on to the recipient.
    if (reference->relationship_state() != orvun::ContactReference::NEEDS_CONFIRMATION) {
      if (debug != nullptr) debug->append("No ContactReference needs relationship confirmation\n");
      return false;
    }
    reference->set_relationship_state(orvun::ContactReference::CONFIRMED);
    info->set_prompted_field(kPromptedRecipient);
    return true;
  }
  if (action_input().enable_aum_medium_confidence_for_sms() &&
      info->prompted_field() == kPromptedRecipient) {
    info->set_client_should_decide_interaction(true);
    if (delta.is_yes()) {
      info->set_execute(true);
      info->set_expecting_spoken_response(false);
      return true;
    }
    const orvun::DynamicDefaultsContactData& data = dynamic_defaults_contact_data();
    orvun::ContactReference* reference = mutable_contact_reference();
    // The user refused the suggested contact. If it was the only candidate, nothing is left to
    // offer and the reference is emptied; otherwise the whole candidate list goes back in for a
    // new choice.
    if (data.pre_filtered_contacts_size() == 1) {
      reference->Clear();
    } else {
      *reference->mutable_contact_information() = data.pre_filtered_contacts();
    }
    return true;
  }
  if (info->prompted_field() == kPromptedConfirmation && !delta.is_yes()) {
    // Without hands a refused action can't be edited on the screen, so it is cancelled. Elsewhere
    // it stays open but silent: with no answer expected and execute unset, BuildPrompts clears the
    // prompts.
    if (utils::IsHandsFreeModality(params().tts_modality)) {
      CancelInteraction();
    } else {
      info->set_expecting_spoken_response(false);
      info->set_client_should_decide_interaction(false);
    }
    return true;
  }
  return false;
}

// Handles answers such as "the second one". The field type says whether the position counts among
// the contact's endpoints or among the contacts.
bool SendMessageAction::ApplyOrdinalDelta(const Delta& delta) {
  if (!delta.has_ordinal()) return false;
  orvun::ContactReference* reference = mutable_contact_reference();
  if (delta.field_type() == Delta::PHONE_TYPE) {
    int method = 0;
    if (!GetContactMethod(&method)) return false;
    if (action_type() == kSendChatActionType && method == kSendAppEndpointMethod) {
      // The package stays unset if the previous action has no selected provider; otherwise it is
      // passed along so that the ordinal is resolved with that provider in mind.
      absl::optional<std::string> package;
      std::string chosen;
      if (utils::GetSelectedProviderPackage(previous_action(), &chosen)) package = chosen;
      return communication::SelectAppEndpointByOrdinal(delta.ordinal(), package, reference);
    }
    // The kind decides which list the ordinal counts in: accounts or apps for chat, phone numbers
    // for SMS, e-mail addresses otherwise.
    const int kind = action_type() == kSendChatActionType  ? communication::kAccountOrAppEndpoints
                     : action_type() == kSmsActionType ? communication::kPhoneEndpoints
                                                       : communication::kEmailEndpoints;
    return communication::SelectEndpointByOrdinal(kind, delta.ordinal(), reference);
  }
  if (delta.field_type() == Delta::RECIPIENT) {
    return communication::SelectContactByOrdinal(delta.ordinal(), reference);
  }
  return false;
}

void SendMessageAction::SetMessage(const std::string& text) {
  message_argument_.set_value(text);
  // The old recording no longer matches the new text, so it is replaced by a client query that
  // refers to the last audio query.
  if (is_audio_messaging_) {
    audio_message_argument_.clear_value();
    audio_message_argument_.clear_client_query();
    audio_message_argument_.add_client_query()->MutableExtension(
        orvun::LastAudioQuery::last_audio_query);
  }
  // Without a recipient in any form the prompted field stays as it is, since a confirmation would
  // come too early.
  const orvun::ContactReference& reference = contact_reference();
  if (reference.contact_information_size() == 0 && !reference.has_name() &&
      recipient_text().empty()) {
    return;
  }
  orvun::InteractionInfo* info = mutable_interaction_info();
  // Only an answer to the message question moves on to confirmation; a text given while another
  // field was being asked leaves that question in place.
  if (info->prompted_field() == kPromptedAudioMessage ||
      info->prompted_field() == kPromptedMessage) {
    info->set_prompted_field(kPromptedConfirmation);
  }
}

// Computes which frame the dialog should ask about next. It must run before ChoosePrompt, which
// reads the frame set and the render info.
void SendMessageAction::ResolveFrames(orvun::ContactReference* contact_reference,
                                      std::string* debug) {
  mutable_frame_output()->Clear();
  mutable_frame_set()->Clear();
  int method = 0;
  // Without a contact method the outputs stay as cleared above, so no frame from an earlier run is
  // left to be asked about.
  if (!GetContactMethod(&method)) return;
  const bool medium_confidence = action_input().enable_aum_medium_confidence_for_sms();
  // The contact's name reaches the frame only when a dynamic default was used at medium
  // confidence; otherwise the frame gets an empty name.
  const std::string name = dynamic_defaults_state() == kDynamicDefaultsUsed && medium_confidence
                               ? contact_reference->name()
                               : std::string();
  mutable_contact_frame()->Update(contact_reference, contact_from_previous_action(),
                                  recipient_replaced(), name, method, medium_confidence);
  message_frame_.set_value(message_argument_.value());
  // Implicit confirmation counts as already confirmed, so the frame gets 1 whatever the user has
  // said.
  confirmation_frame_.set_confirmed(action_input().use_implicit_confirmation() ? 1
                                                                               : confirm_state_);
  // The contact frame must stay first, because the erase below removes the first element when the
  // recipient is not a contact. States are collected for all three frames before that.
  std::vector<quality::dialog_manager::Frame*> frames = {mutable_contact_frame(), &message_frame_,
                                                         &confirmation_frame_};
  quality::dialog_manager::CollectFrameStates(params().dialog_context().dialog_state(), frames);
  if (!recipient_is_contact()) frames.erase(frames.begin());
  quality::dialog_manager::ResolveSubframeOutputs(frames, mutable_frame_output(),
                                                  mutable_frame_set(), debug);
}

// The contact frame is left out of the test when the recipient is not a contact, in line with its
// removal in ResolveFrames.
bool SendMessageAction::AllFramesResolved() const {
  return (!recipient_is_contact() || contact_frame().IsSatisfied()) &&
         message_frame_.IsSatisfied() && confirmation_frame_.IsSatisfied();
}

void SendMessageAction::BuildPrompts(orvun::ModularAction*, std::string* debug) {
  PromptBuilder* prompts = GetOrCreateActionState();
  // A cancelled action must not ask for more text, so the append prompt is set only while the
  // action is alive.
  if (!cancelled() && append_pending_) {
    prompts->SetKey(orvun::ResourceSetKey::MESSAGE_APPEND);
    prompts->SetServerPromptPosition(1);
    prompts->SetShouldAlwaysPrompt(true);
  }
  if (UsesServerTts()) {
    ChoosePrompt(debug);
    MarkSpeculativeServerTts();
  }
  const orvun::InteractionInfo& info = interaction_info();
  // A follow-up that neither runs, nor waits for an answer, nor cancels has nothing to say, so its
  // prompts are cleared. This is the state left by a "no" to the confirmation outside hands-free
  // use.
  if (previous_action() != nullptr && !info.execute() && !info.expecting_spoken_response() &&
      !info.cancel()) {
    prompts->AddOperation(orvun::StringFactoryInputAction::CLEAR_ALL_PROMPTS);
  }
  if (is_initial_ && recipient_is_contact()) prompts->AddCondition("WITH_GROUNDING");
}

// Picks the server prompt for the frame that ResolveFrames marked as exclusive and records the
// choice in the response bid. The bid is cleared first, so nothing of an earlier choice remains.
void SendMessageAction::ChoosePrompt(std::string* debug) {
  PromptBuilder* prompts = GetOrCreateActionState();
  quality::dialog_manager::DialogResponseBid* bid = mutable_dialog_response_bid();
  bid->Clear();
  quality::dialog_manager::DialogTurnIntent* intent = bid->mutable_dialog_turn_intent();
  if (cancelled()) {
    // Keeps the frame states for the next turn but drops the exclusive frame, so that no question
    // stays open after the cancellation.
    FrameSet* frames = intent->MutableExtension(FrameSet::frame_set);
    *frames = mutable_dialog_turn_intent()->GetExtension(FrameSet::frame_set);
    frames->clear_exclusive_frame_id();
    prompts->SetKey(orvun::ResourceSetKey::ACTION_CANCELED);
    return;
  }
  const int32_t attempts = reprompt_count();
  // With all frames satisfied, the perform prompt is chosen only for an implicit confirmation or a
  // confirm state of 1.
  if (AllFramesResolved()) {
    if (action_input().use_implicit_confirmation() || confirm_state_ == 1) {
      prompts->SetKey(orvun::ResourceSetKey::ACTION_PERFORM);
    }
  } else if (frame_set().exclusive_frame_id() == "contact") {
    const FrameRenderInfo& render = GetExclusiveRenderInfo();
    // If the client is to decide, no key is set here.
    if (!render.client_should_decide_interaction()) {
      const bool filled = !utils::IsEmptyContact(contact_reference());
      // A first turn that already has a contact is not a failed attempt, so it plans no reprompt.
      // PlanReprompt may change the count, which is why reprompt_count() is read again below
      // instead of using attempts.
      if (!(is_initial_ && filled) && render.message_type() == FrameRenderInfo::SET) {
        PlanReprompt(debug);
      }
      prompts
          ->SetKey(utils::GetResourceSetKeyForContactMessageType(render.message_type(),
                                                                 contact_reference(), 0))
          .SetNumberOfAttempts(reprompt_count())
          .SetMinimumNumberOfItems(render.number_of_disambiguations());
    }
  } else if (frame_set().exclusive_frame_id() == "message") {
    prompts->SetKey(orvun::ResourceSetKey::MESSAGE_GET).SetNumberOfAttempts(attempts);
  } else if (frame_set().exclusive_frame_id() == "confirmation" && !append_pending_) {
    prompts->SetKey(orvun::ResourceSetKey::ACTION_CONFIRM).SetNumberOfAttempts(attempts);
  }
  intent->set_reprompt_count(reprompt_count());
  *intent->MutableExtension(FrameSet::frame_set) = frame_set();
}

// Returns false unless coordinates, time and accuracy are all present; an incomplete location
// never triggers the modal prompts.
bool SendMessageAction::IsModalLocation() const {
  const orvun::LatLng& location = params().location;
  if (!location.has_lat_degrees() || !location.has_lng_degrees() ||
      !location.has_timestamp_microsecs() || !location.has_accuracy_meters()) {
    return false;
  }
  const int64_t now = absl::ToUnixMicros(utils::GetCurrentTime(&params()));
  const int64_t taken = location.timestamp_microsecs();
  // The age now - taken, without overflow: an age past the int64 range counts as old, one
  // below it as fresh.
  bool old;
  // With taken at -10 and now at 5 below the maximum, the difference would exceed the int64 range;
  // the limit plus taken is 10 below the maximum, less than now, so the location counts as old
  // without subtracting.
  if (taken < 0 && now > std::numeric_limits<int64_t>::max() + taken) {
    old = true;
  } else if (taken > 0 && now < std::numeric_limits<int64_t>::min() + taken) {
    old = false;
  } else {
    // The limit is 300 seconds in microseconds. An age of exactly five minutes still counts as
    // fresh, just as an accuracy of exactly 100 metres still passes below.
    old = now - taken > kFreshLocationMicros;
  }
  return old || location.accuracy_meters() > kAccurateLocationMeters;
}

void SendMessageAction::AddConditions() {
  PromptBuilder* prompts = GetOrCreateActionState();
  const volumbrex::ActionInput& input = action_input();
  if (communication::IsOn(status().use_communication_modal_state_prompts_status()) ||
      IsModalLocation()) {
    prompts->AddCondition("MODAL_STATE");
  }
  if (read_argument_requested_) prompts->AddCondition("READ_ARGUMENT");
  // Seeds 0 to 99 are 100 of the 1000 possible values, so about one conversation in ten gets this
  // variant.
  if (input.randomize_send_message_intial_confirm_tts_prompt() && randomized_tts_seed_ <= 99) {
    prompts->AddCondition("SEND_MESSAGE_INITIAL_CONFIRM_EXP");
  }
  // Seeds 0 to 499 select half of the conversations. The same seed serves both experiments, so
  // with both on, a seed such as 42 meets both conditions and 300 only this one.
  if (input.randomize_send_message_no_match_tts_prompt() && randomized_tts_seed_ < 500) {
    prompts->AddCondition("SEND_MESSAGE_FIRST_NO_MATCH_CONFIRM_EXP");
  }
  if (input.enable_relationship_prompt_attempt_starts_from_zero()) {
    prompts->AddCondition("RELATIONSHIP_PROMPTS_START_FROM_ZERO_ATTEMPT");
  }
  // Exactly one of the two conditions is added, so a prompt can depend on either case.
  prompts->AddCondition(is_audio_messaging_ ? "IS_AUDIO_MESSAGING" : "IS_NOT_AUDIO_MESSAGING");
  if (send_message_model_ != nullptr && send_message_model_->has_phone_type()) {
    prompts->AddCondition("QUERY_CONTACT_HAS_TYPE");
    prompts->SetParameter("CONTACT_TYPE", send_message_model_->phone_type().normalized_text());
  }
  // "MEMORY_RELATIONSHIP" would follow; nothing in this library sets the base's flag for it.
  if (dynamic_defaults_state() == kDynamicDefaultsUsed) prompts->AddCondition("DYNAMIC_DEFAULTS");
  if (input.device_type() == kKaiOsDevice) prompts->AddCondition("DEVICE_TYPE_IS_WEKU_KAIOS");
}

// Fills the interaction info in one of three ways: a first turn that needs confirmation waits for
// speech, an implicit confirmation runs after a delay unless cancelled, and anything else keeps
// the info the deltas have shaped.
void SendMessageAction::AddFollowOnInteractionInfo(orvun::InteractionInfo* info) {
  const volumbrex::ActionInput& input = action_input();
  const bool sms_medium_confidence = dynamic_defaults_state() == kDynamicDefaultsUsed &&
                                     action_type() == kSmsActionType &&
                                     input.enable_aum_medium_confidence_for_sms();
  if (!input.use_implicit_confirmation() && is_initial_) {
    info->set_execute(false);
    info->set_expecting_spoken_response(true);
    // For an SMS to a medium-confidence default contact the flag is not set here, so the decision
    // is not handed to the client by this step.
    if (!sms_medium_confidence) info->set_client_should_decide_interaction(true);
  } else if (input.use_implicit_confirmation() && !interaction_info().cancel()) {
    info->set_execute(true);
    info->set_expecting_spoken_response(false);
    info->set_suggested_delay_ms(kImplicitConfirmationDelayMs);
    if (!sms_medium_confidence) info->set_client_should_decide_interaction(true);
  } else {
    *info = interaction_info();
  }
  if (UsesServerTts()) {
    if (is_initial_) {
      // With server prompts a first turn runs only if contact, message and confirmation are all
      // satisfied; otherwise it waits for an answer.
      const bool resolved = contact_frame().IsSatisfied() && message_frame_.IsSatisfied() &&
                            confirmation_frame_.IsSatisfied();
      info->set_execute(resolved);
      info->set_expecting_spoken_response(!resolved);
    }
    info->clear_prompted_argument_id();
    // This reference points into the response bid, so it has to be read before the swap below
    // empties the bid.
    const std::string& frame_id = dialog_response_bid()
                                      .dialog_turn_intent()
                                      .GetExtension(FrameSet::frame_set)
                                      .exclusive_frame_id();
    if (frame_id == "contact") {
      info->add_prompted_argument_id(1);
      // A pending relationship question is kept, because ApplyYesOrNoDelta needs that value in the
      // next turn to understand the answer.
      info->set_prompted_field(interaction_info().prompted_field() ==
                                       kPromptedRelationshipConfirmation
                                   ? kPromptedRelationshipConfirmation
                                   : kPromptedRecipient);
    } else if (frame_id == "message") {
      info->add_prompted_argument_id(kSendMessageArgumentId);
      info->set_prompted_field(kPromptedMessage);
    } else if (frame_id == "confirmation") {
      info->set_prompted_field(kPromptedConfirmation);
    }
    // The info may be a copy of the previous turn's, so its old bids are removed before the new
    // one is added.
    info->ClearExtension(quality::dialog_manager::DialogResponseBids::dialog_response_bids);
    // Swapping moves the bid without a copy and leaves an empty one in this object; ChoosePrompt
    // has to run again before another bid can be taken.
    info->MutableExtension(quality::dialog_manager::DialogResponseBids::dialog_response_bids)
        ->add_dialog_response_bid()
        ->Swap(mutable_dialog_response_bid());
  }
  info->set_is_follow_on(previous_action() != nullptr);
}

void SendMessageAction::WriteClientCirculatedData(orvun::ActionV2* action) const {
  orvun::SendMessageActionServerOnlyData* data = action->mutable_metadata()
                                                     ->mutable_server_info_placeholder()
                                                     ->mutable_client_circulated_data()
                                                     ->mutable_send_message_action_data();
  // Zero is a valid seed, so only a negative value is left out.
  if (randomized_tts_seed_ >= 0) data->set_randomized_tts_seed(randomized_tts_seed_);
  if (is_from_notification_reply_) data->set_is_from_notification_reply(true);
}

// Copies the value first and then sets the text type, so a message is always multi-line even if
// the copied value said otherwise. A subject keeps its own type.
void SendMessageAction::BuildStringArgument(int32_t label_id, int32_t argument_id, bool is_subject,
                                            const orvun::StringArgument& value,
                                            orvun::Argument* out) {
  out->set_id(argument_id);
  orvun::StringArgument* text = out->MutableExtension(orvun::StringArgument::string_argument);
  *text = value;
  if (!is_subject) text->set_text_type(orvun::StringArgument::MULTI_LINE);
  out->set_purpose(is_subject ? kSubjectPurpose : kMessagePurpose);
  // The label id goes into both the plain and the formatted label, which therefore show the same
  // text.
  out->mutable_label_l10n()->set_id(static_cast<orvun::LocalizableMessage::Id>(label_id));
  out->mutable_formatted_label()->mutable_string_value_l10n()->set_id(
      static_cast<orvun::LocalizableMessage::Id>(label_id));
  out->set_ve_ui_type(is_subject ? kSubjectUi : kMessageUi);
}

// Adds the opt-in requirement for the action history only if the parse asks to attach the current
// media and sharing is enabled.
void SendMessageAction::ShareCurrentMedia(orvun::ModularAction* modular_action) const {
  if (send_message_model_ == nullptr || !send_message_model_->attach_current_media() ||
      !sharing_supported_) {
    return;
  }
  productivity_utils::AddActionHistoryOptInRequirement(action_converter_params(), action_input(),
                                                       modular_action);
}

// Assembles the outgoing action. Returns null when the request is suppressed, with the reason in
// the debug text, so callers must check the result.
std::unique_ptr<orvun::ActionV2> SendMessageAction::BuildMessageActionV2(const ActionShape& shape,
                                                                         std::string* debug) {
  auto action = std::make_unique<orvun::ActionV2>();
  if (!modular_action_filled_) FillModularAction(debug);
  if (send_message_model_ != nullptr && send_message_model_->attach_current_media()) {
    if (!sharing_supported_) {
      if (debug != nullptr) {
        debug->append(
            "Action is suppressed because it attaches current media, but that feature is not "
            "enabled.");
      }
      return nullptr;
    }
    if (assisted_display_ == nullptr || !assisted_display_->has_uri()) {
      if (debug != nullptr) {
        debug->append(
            "Action is suppressed because it attaches current media, but there is no shareable "
            "media in the display.");
      }
      return nullptr;
    }
  }
  bool no_results_ui = true;
  // Applies to a first turn whose recipient was only annotated from the text. Such a
  // low-confidence action is returned only if the client can suppress it, and is then marked as
  // not eligible for the no-results UI.
  if (previous_action() == nullptr && send_message_model_ != nullptr &&
      send_message_model_->recipient_size() > 0 &&
      send_message_model_->recipient(0).is_annotated_from_text()) {
    if (!communication::IsOn(status().send_message_client_side_suppression_enabled_status())) {
      if (debug != nullptr) {
        debug->append("Action is suppressed because it's low confidence but it's not supported.");
      }
      return nullptr;
    }
    no_results_ui = false;
  }
  action->set_eligible_for_no_results_ui(no_results_ui);
  orvun::ModularAction* modular = action->MutableExtension(orvun::ModularAction::modular_action);
  // A shape value of -1 means that the UI type is left unset.
  if (shape.ve_ui_type != -1) modular->set_ve_ui_type(shape.ve_ui_type);
  modular->mutable_render_info()->set_is_cancelable_by_touch(true);
  for (orvun::Argument& argument : GetArguments()) *modular->add_argument() = std::move(argument);
  for (orvun::UserIntent& intent : GetUserIntents())
    *modular->add_user_intent() = std::move(intent);
  // Must come before BuildPrompts, whose ChoosePrompt relies on the resolved frames.
  if (UsesServerTts()) ResolveFrames(mutable_contact_reference(), debug);
  AddConditions();
  AddOwnConditions();
  BuildPrompts(modular, debug);
  action->mutable_metadata()->set_action_type(static_cast<orvun::ActionType>(shape.action_type));
  action->mutable_metadata()->set_parsed_action_type(
      static_cast<orvun::ActionType>(shape.action_type));
  WriteClientCirculatedData(action.get());
  // The count is stored only from 1 upwards; ApplyParses reads it back in the next turn as its
  // starting point.
  if (reprompt_count() >= 1) {
    action->MutableExtension(orvun::DeferredAction::deferred_action)
        ->set_number_of_attempts(reprompt_count());
  }
  if (sensitive_segment_.has_num_bytes()) *action->add_sensitive_segment() = sensitive_segment_;
  // Looks at the finished arguments, so it has to follow the loop that adds them.
  if (IsRecipientArgumentEmpty(*modular)) AddOptInRequirement(modular);
  ShareCurrentMedia(modular);
  return action;
}

}  // namespace actions
}  // namespace quality
