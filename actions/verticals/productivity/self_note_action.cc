/*
 * Builds the note-taking action and carries it through a dialog. The note text, a named app and an
 * audio entity come from the planning parse or else from the previous turn's action, filled lazily
 * behind initialized_; ApplyParsesWithDialogState then applies the user's follow-on answers.
 * FinalizeAction loads that state into a note frame and a confirmation frame and resolves them,
 * and AddFollowOnInteractionInfo turns the outcome into the turn intent, prompt key and execute
 * flag, so it must run after FinalizeAction. GetActionV2Impl assembles the proto with arguments,
 * prompts, user intents and requirements.
 */
#include "actions/verticals/productivity/self_note_action.h"

#include <map>
#include <utility>

#include "absl/strings/str_cat.h"
#include "actions/builder/quality/actions/builder/utils/message_ids.h"
#include "actions/builder/quality/actions/builder/utils/resource_set_data.h"
#include "actions/builder/quality/actions/common/configuration/config_derivation.h"
#include "actions/builder/quality/dialog_manager/core/utils/dialog_utils.h"
#include "actions/verticals/media/utils/intent_prompt_utils.h"
#include "actions/verticals/productivity/create_list_action.h"
#include "actions/verticals/productivity/productivity_utils.h"
#include "base/logging.h"
#include "java/com/zarnex/quality/stringfactory/action/string_factory_input_action.pb.h"
#include "java/com/zarnex/quality/stringfactory/string_factory_input.pb.h"
#include "quality/dialog_manager/proto/dialog_state.pb.h"
#include "quality/dialog_manager/proto/self_note_dialog_turn_intent.pb.h"
#include "quality/orvun/api/proto/action_android_common.pb.h"
#include "quality/orvun/api/proto/action_icon.pb.h"
#include "quality/orvun/api/proto/client_query.pb.h"
#include "quality/orvun/api/proto/formatted_value.pb.h"
#include "quality/orvun/api/proto/localization.pb.h"
#include "quality/orvun/api/proto/resource_set.pb.h"

namespace quality {
namespace actions {
namespace {

using ::quality::actions::productivity_utils::AddBundleExtra;
using ::quality::actions::productivity_utils::IsSupported;
using ::quality::actions::productivity_utils::NativeStatus;
using ::nlp_semantic_parsing::models::planning::Planning;
using ::nlp_semantic_parsing::models::planning::PlanningDelta;
using ::quality::dialog_manager::DialogTurnIntent;
using ::quality::dialog_manager::FrameRenderInfo;
using ::quality::dialog_manager::FrameSet;
using ::quality::dialog_manager::SelfNoteAssertionIntent;
using ::quality::dialog_manager::SelfNotePromptIntent;
using Key = ::orvun::ResourceSetKey;
using Message = ::orvun::LocalizableMessage;
using ServerPromptPosition = ::orvun::StringFactoryInputAction;

// Used for both reads of enable_audio_attachment. GetArguments and FillCreateNoteExecutionInfo
// must consult the same setting, since the extra written by one refers to the argument appended by
// the other.
constexpr int kProductivityFeatureSet = 11;
// Feature names written into the dialog turn intent. This one is added with 1e7 on a newly built
// turn, and the two prompted ones with 1e9 when the matching question is asked.
constexpr char kUnprompted[] = "SelfNote-Unprompted";
constexpr char kPromptedNote[] = "SelfNote-Prompted-Note";
constexpr char kPromptedConfirmation[] = "SelfNote-Prompted-Confirmation";

// Adds no line break, so each message has to bring its own.
void Log(absl::string_view text, std::string* debug) {
  if (debug != nullptr) absl::StrAppend(debug, text);
}

orvun::FormattedValue Localized(int32_t message_id) {
  orvun::FormattedValue value;
  utils::SetMessageId(message_id, &value);
  return value;
}

// MutableExtension creates the Android intent part on first use and returns the same message
// afterwards, so repeated calls on one info keep adding to one intent.
orvun::AndroidIntentExecutionInfo* IntentOf(orvun::ExecutionInfo* info) {
  return info->MutableExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
}


// Display and interaction have the same type, so swapped arguments compile unnoticed. The position
// within vocalized matters as well: {0, id} puts the id second.
utils::PromptSpec Triple(int32_t display, int32_t interaction, std::vector<int32_t> vocalized) {
  utils::PromptSpec spec;
  spec.display_message_id = display;
  spec.interaction = interaction;
  spec.vocalized_message_ids = std::move(vocalized);
  return spec;
}

// The spoken perform prompt of a hands-free turn: one row (attempt 0, no timeouts),
// interaction STOP, the note and the app name as placeholders. Built once per process.
struct HandsFreePerformTable {
  // These numbers tie the placeholder specs to the map in Fill; each key has to appear in both.
  static constexpr int32_t kNoteKey = 4;
  static constexpr int32_t kAppNameKey = 0;

  // Both messages get their own copy of the same placeholder specs, so either text may use the
  // note and the app name.
  HandsFreePerformTable()
      : display(Message::SELF_NOTE_PERFORM_SARNITH, Specs()),
        vocalized(Message::SELF_NOTE_SAVING_IN_APP_EYES_FREE_TTS, Specs()) {}

  // Static because the constructor calls it while the members are still being built. The app name
  // has no argument to read from, so its value comes from the transformation instead.
  static std::map<std::string, utils::PlaceholderSpec> Specs() {
    std::map<std::string, utils::PlaceholderSpec> specs;
    specs["note"].key = kNoteKey;
    specs["app_name"].key = kAppNameKey;
    specs["app_name"].transformation = orvun::FormattedParameter::CONSTANT_PREFERRED_APP_NAME;
    return specs;
  }

  // Fills `set` for this action, whose key 4 is the note argument and key 0 no argument.
  bool Fill(orvun::ResourceSet* set) const {
    if (set == nullptr) {
      LOG(ERROR) << "Failure trying to fill resource set for a null message";
      return false;
    }
    // Binds placeholders to arguments: key 4 to the note argument's id, and key 0 to -1.
    const std::map<int32_t, int32_t> argument_by_key = {
        {kNoteKey, SelfNoteAction::kNoteArgumentId}, {kAppNameKey, -1}};
    set->set_number_of_attempts(0);
    set->set_interaction(orvun::ResourceSet::STOP);
    // The two results are stored before being combined. A direct && between the calls would skip
    // the spoken prompt whenever the display prompt failed.
    const bool display_ok = display.FillFormattedValue(argument_by_key, set->mutable_display_prompt());
    const bool vocalized_ok =
        vocalized.FillFormattedValue(argument_by_key, set->mutable_vocalized_prompt());
    return display_ok && vocalized_ok;
  }

  utils::ResourceSetData display;
  utils::ResourceSetData vocalized;
};

// Built at the first call; the language makes that initialization happen once even with several
// threads, and the table is const afterwards.
const HandsFreePerformTable& PerformTable() {
  static const HandsFreePerformTable kTable;
  return kTable;
}

}  // namespace

// Without params the account is empty, which later leaves out the account extras. The confirmation
// frame is optional unless the client asks for explicit confirmation, and that one flag drives
// both the dialog in PrepareFrames and the confirmation level on the user intent.
SelfNoteAction::SelfNoteAction(const orvun::ActionConverterParams* params,
                               const Interpretation* interpretation,
                               const orvun::ActionV2* previous_action)
    : Action(params, interpretation, previous_action),
      account_(params == nullptr ? std::string() : params->display_email),
      confirmation_frame_("confirmation",
                          params == nullptr ||
                              !params->action_input().enable_self_note_explicit_confirmation()) {
  set_action_type(orvun::SELF_NOTE);
}

SelfNoteAction::~SelfNoteAction() = default;

// Selects the prompt wording in GetPrompts and covers every non-default modality.
// AddFollowOnInteractionInfo and GetUserIntents use other modality helpers, so the three tests
// should not be swapped for one another.
bool SelfNoteAction::IsHandsFree() const {
  const orvun::ActionConverterParams* params = action_converter_params();
  return params != nullptr && utils::IsNonDefaultModality(params->tts_modality);
}

// ---------------------------------------------------------------------------------------
// First fill

bool SelfNoteAction::InitializeModularArguments(std::string* debug) {
  // A planning parse wins over the previous action. A parse that lacks the planning extension does
  // not count, and the previous action is used instead.
  const Interpretation* parse = interpretation();
  if (parse != nullptr && parse->HasExtension(Planning::planning)) {
    // Set before the fill, so a fill that returns false is not tried again by the later
    // initialized_ checks.
    initialized_ = true;
    return FillModularArgumentsFromPlanning(parse->GetExtension(Planning::planning), debug);
  }
  if (previous_action() != nullptr) {
    initialized_ = true;
    return FillModularArgumentsFromActionV2(*previous_action(), debug);
  }
  // With neither source initialized_ stays false, and the next caller tries again.
  return false;
}

// Serves the first fill as well as follow-on deltas, so it merges into the current state. The
// result is the accumulated updated_ flag, not just the changes made by this call.
bool SelfNoteAction::FillModularArgumentsFromPlanning(const Planning& planning,
                                                      std::string* debug) {
  // An empty subject leaves the note from an earlier turn in place instead of erasing it.
  if (!planning.subject().raw_text().empty()) {
    note_.set_value(planning.subject().raw_text());
    updated_ = true;
  }
  const orvun::ActionConverterParams* params = action_converter_params();
  // With voice selection disabled medium_ is not filled from the parse, and FillExecuteInfos then
  // takes its branch without a named app.
  if (params != nullptr && utils::IsAppSelectionByVoiceEnabled(*params, action_type())) {
    if (utils::GetNamedAppMedium(planning, &medium_, debug)) updated_ = true;
  }
  if (note_entity_.value_size() == 0) {
    // Called for its side effect: MutableExtension marks last_audio_query as present in the new
    // client query although nothing is set inside it.
    note_entity_.add_client_query()->MutableExtension(orvun::LastAudioQuery::last_audio_query);
  }
  // Filling arguments does not launch anything; AddFollowOnInteractionInfo decides on execution
  // once the frames are resolved.
  set_execute(false);
  expecting_spoken_response_ = true;
  return updated_;
}

// Restores the state from the action that GetActionV2Impl produced in an earlier turn. It returns
// true once a modular action is present, even if no note argument was found in it.
bool SelfNoteAction::FillModularArgumentsFromActionV2(const orvun::ActionV2& previous,
                                                      std::string* debug) {
  if (!previous.HasExtension(orvun::ModularAction::modular_action)) {
    Log(absl::StrCat("No ModularAction found in action_v2:\n", previous.DebugString()), debug);
    return false;
  }
  const orvun::ModularAction& modular = previous.GetExtension(orvun::ModularAction::modular_action);
  for (const orvun::Argument& argument : modular.argument()) {
    // An entity argument is taken as the audio entity whatever its purpose; the string branch is
    // tried only for the others. If several arguments match, the last one wins.
    if (argument.HasExtension(orvun::EntityArgument::entity_argument)) {
      note_entity_ = argument.GetExtension(orvun::EntityArgument::entity_argument);
      // Only the entity's own values are carried over; the query references of the earlier turn
      // are dropped.
      note_entity_.clear_client_query();
    } else if (argument.purpose() == 4 &&
               argument.HasExtension(orvun::StringArgument::string_argument)) {
      // Purpose 4 is the number GetArguments puts on the note argument, so both places must change
      // together or the note is lost between turns.
      note_ = argument.GetExtension(orvun::StringArgument::string_argument);
    }
  }
  utils::CopyProviderArgument(provider_.mutable_provider_argument(), modular);
  set_execute(false);
  expecting_spoken_response_ = true;
  return true;
}

// ---------------------------------------------------------------------------------------
// Follow-on turns

bool SelfNoteAction::ApplyParsesWithDialogState(
    const dialog_manager::DialogState& dialog_state,
    const nlp_semantic_parsing::AnalyzerResponse& response, std::string* debug) {
  // Replaced on each call and filled first, because the prompt checks below and later
  // FillDialogTurnIntent read what the previous turn asked.
  previous_dialog_turn_intent_ = std::make_unique<DialogTurnIntent>();
  dialog_manager::FindFrameState(dialog_state, previous_dialog_turn_intent_.get());
  // Restores the note before the answers are applied, so a bare confirmation still has a note to
  // confirm.
  if (!initialized_) InitializeModularArguments(debug);

  // The previous turn leaves a feature name behind that tells which question the user is answering
  // now.
  bool provider_prompted = false;
  for (const auto& feature : previous_dialog_turn_intent_->user_turn_feature()) {
    if (feature.feature_name() == kPromptedProviderFeature) provider_prompted = true;
  }
  if (provider_prompted) {
    // If the previous action disagrees about the prompted field, this is logged and the input is
    // handled as an ordinary note answer below. Without a previous action the feature alone is
    // enough.
    if (previous_action() != nullptr &&
        previous_action()->interaction_info().prompted_field() != kProviderPromptedField) {
      LOG(ERROR) << "User turn feature is SelfNote-Prompted-Provider but the prompted field is "
                    "not PROVIDER.";
    } else {
      // An answer to the app question uses up the whole turn: planning deltas are not read, and
      // true is returned even when the provider parse did not apply.
      if (!provider_.ApplyDialogCoreProviderParse(response, debug)) {
        MaybeIncrementRepromptCount(dialog_state, debug);
      }
      // Cancelling the app choice cancels the note action as a whole, so it neither executes nor
      // waits for speech.
      if (provider_.dialog_state() == utils::ProviderHelper::CANCELLED) {
        set_cancel(true);
        set_execute(false);
        expecting_spoken_response_ = false;
      }
      return true;
    }
  }

  // Tracks this turn only, unlike the member updated_, which accumulates. The reprompt decision
  // below needs the per-turn value.
  bool updated = false;
  const Planning* planning =
      productivity_utils::GetTopPlanningInterpretationWithIntent(response, Planning::NOTE, debug);
  if (planning == nullptr) {
    Log("No planning parse found.\n", debug);
  } else {
    Log(absl::StrCat("Found ", planning->delta_size(), " delta(s).\n"), debug);
    // Deltas apply in order and share one confirmation answer, so a confirm after a decline wins.
    // A cancel is not undone by a later delta.
    for (const PlanningDelta& delta : planning->delta()) {
      const bool unspecified = delta.field_type() == PlanningDelta::NOT_SPECIFIED;
      switch (delta.delta_type()) {
        case PlanningDelta::SET:
          // Applies the whole planning parse rather than the one field named by the delta, so the
          // field type plays no part here.
          if (FillModularArgumentsFromPlanning(*planning, debug)) {
            updated = true;
            Log("Applied SET delta to action.\n", debug);
            Log(absl::StrCat("Note: ", note_.value(), ".\n"), debug);
          } else {
            Log("Applying SET delta to action failed.\n", debug);
          }
          break;
        case PlanningDelta::CONFIRM:
          // Accepted only when the delta names no field, since the answer concerns the note as a
          // whole. It is merely stored here; PrepareFrames passes it to the frame.
          if (unspecified) {
            confirmation_answer_ = dialog_manager::ConfirmationFrame::kConfirmed;
            updated = true;
            Log("Applied CONFIRM delta to action.\n", debug);
          } else {
            Log("Unsupported field type for CONFIRM delta.\n", debug);
          }
          break;
        case PlanningDelta::CANCEL:
          if (unspecified) {
            set_cancel(true);
            updated = true;
            Log("Applied CANCEL delta.\n", debug);
          } else {
            Log("Unsupported field type for CANCEL delta.\n", debug);
          }
          break;
        case PlanningDelta::YES_OR_NO:
          // Only a plain no is handled: is_yes false with NOT_SPECIFIED becomes kDeclined. An
          // accepted confirmation arrives as a CONFIRM delta instead.
          if (delta.is_yes()) {
            Log("Unsupported delta type: yes for YES_OR_NO delta.\n", debug);
          } else if (!unspecified) {
            Log("Unsupported field type for YES_OR_NO delta.\n", debug);
          } else {
            confirmation_answer_ = dialog_manager::ConfirmationFrame::kDeclined;
            updated = true;
            Log("Confirmation declined.\n", debug);
          }
          break;
        default:
          // Leaves updated false, so the implicit path below can still use the parse.
          break;
      }
    }
    // Covers a user who simply says a new note: zero deltas and the subject "buy milk" set the
    // note. The intent is checked because the lookup may have fallen back to a parse with another
    // intent.
    if (!updated && planning->intent() == Planning::NOTE) {
      Log("Using self note parse as implicit delta.\n", debug);
      if (FillModularArgumentsFromPlanning(*planning, debug)) {
        updated = true;
        Log("Updated modular arguments from implicit delta.\n", debug);
        Log(absl::StrCat("Note: ", note_.value(), ".\n"), debug);
      }
    }
  }
  updated_ = updated_ || updated;
  const bool prompted =
      previous_dialog_turn_intent_->HasExtension(SelfNotePromptIntent::self_note_prompt_intent);
  // Counts a failed answer only if the previous turn asked a note question; otherwise there was
  // nothing to repeat.
  if (!updated && prompted) MaybeIncrementRepromptCount(dialog_state, debug);
  Log(updated ? "ApplyParses resulted in updated Action.\n"
              : "ApplyParses resulted in NO updated Action.\n",
      debug);
  // An asked question makes the turn count as handled even if the answer changed nothing, so the
  // caller cannot read true as proof of an update.
  return prompted || updated;
}

// ---------------------------------------------------------------------------------------
// Frames

void SelfNoteAction::PrepareFrames() {
  // Copies the collected state into the frames. A declined confirmation also puts the note frame
  // on hold, whether or not confirmation is optional.
  note_frame_.set_value(note_.value());
  if (confirmation_answer_ == dialog_manager::ConfirmationFrame::kDeclined) {
    note_frame_.set_on_hold(true);
  }
  // With optional confirmation the user's stored answer is not passed on; the note itself decides.
  // "buy milk" gives kConfirmed and an empty note gives kDeclined.
  if (confirmation_frame_.optional()) {
    confirmation_frame_.set_confirmed(note_.value().empty()
                                          ? dialog_manager::ConfirmationFrame::kDeclined
                                          : dialog_manager::ConfirmationFrame::kConfirmed);
  } else {
    confirmation_frame_.set_confirmed(confirmation_answer_);
  }
  const dialog_manager::DialogState& dialog_state =
      action_converter_params() == nullptr
          ? dialog_manager::DialogState::default_instance()
          : action_converter_params()->dialog_context().dialog_state();
  // Runs after the current values are set, with the frames in the order that FinalizeAction also
  // uses: note first, then confirmation.
  dialog_manager::CollectFrameStates(dialog_state, {&note_frame_, &confirmation_frame_});
}

bool SelfNoteAction::FinalizeAction(std::string* debug) {
  if (!initialized_) InitializeModularArguments(debug);
  PrepareFrames();
  // Both outputs are members, so they are cleared to keep the results of an earlier call out of
  // this one.
  frame_output_.Clear();
  frame_set_.Clear();
  dialog_manager::ResolveSubframeOutputs({&note_frame_, &confirmation_frame_}, &frame_output_,
                                         &frame_set_, debug);
  return true;
}

// ---------------------------------------------------------------------------------------
// Interaction and prompt instructions

void SelfNoteAction::AddFollowOnInteractionInfo(orvun::InteractionInfo* interaction_info) {
  // Reads the resolved frames and frame_output_, which FinalizeAction fills. The order inside
  // matters too: the bid's turn intent is completed first, because the code below takes the
  // exclusive frame and the assertion from it.
  dialog_manager::DialogResponseBid* bid =
      interaction_info->MutableExtension(dialog_manager::DialogResponseBids::dialog_response_bids)
          ->add_dialog_response_bid();
  FillDialogTurnIntent(bid);
  // Execution needs both frames satisfied: a note must exist and its confirmation must be settled.
  const bool executing = note_frame_.IsSatisfied() && confirmation_frame_.IsSatisfied();
  interaction_info->set_execute(executing);
  // A spoken answer is expected only if the action is not executing, not bailing out and not
  // cancelled.
  interaction_info->set_expecting_spoken_response(executing ? false
                                                  : bail_out() ? false
                                                               : !cancel());
  // A follow-on turn is one that brought the previous turn's ActionV2.
  interaction_info->set_is_follow_on(has_previous_action());
  interaction_info->set_cancel(cancel());
  PromptBuilder* state = GetOrCreateActionState();
  const orvun::ActionConverterParams* params = action_converter_params();
  const bool eyes_free = params != nullptr && utils::IsEyesFreeModality(params->tts_modality);
  // Comes after FillDialogTurnIntent, which may already have set a confirmation key, so a turn
  // that executes ends with ACTION_PERFORM.
  if (executing && !bail_out() && !cancel()) {
    state->SetKey(Key::ACTION_PERFORM);
    state->SetNumberOfAttempts(reprompt_count());
    if (eyes_free) {
      interaction_info->set_client_should_decide_interaction(true);
      state->SetServerPromptPosition(ServerPromptPosition::REMOVE);
    }
  }
  const DialogTurnIntent& dti = bid->dialog_turn_intent();
  // The exclusive frame is the one this turn asks about. The note goes with prompted field 3 and
  // the confirmation with 1, and just the note question also names its argument.
  const std::string& exclusive = dti.GetExtension(FrameSet::frame_set).exclusive_frame_id();
  if (exclusive == note_frame_.id()) {
    interaction_info->add_prompted_argument_id(kNoteArgumentId);
    interaction_info->set_prompted_field(3);
    // Eyes-free clients decide the interaction themselves. The server prompt goes on top when
    // asking for the note, whereas the execute case above removes it.
    if (eyes_free) {
      interaction_info->set_client_should_decide_interaction(true);
      state->SetServerPromptPosition(ServerPromptPosition::TOP);
    }
  } else if (exclusive == confirmation_frame_.id()) {
    interaction_info->set_prompted_field(1);
  }
  // Suggests a pause of 3000 ms when the note is created without asking, that is, with optional
  // confirmation and a CREATE assertion.
  if (confirmation_frame_.optional() &&
      dti.GetExtension(SelfNoteAssertionIntent::self_note_assertion_intent).assertion_type() ==
          SelfNoteAssertionIntent::CREATE) {
    interaction_info->set_suggested_delay_ms(3000);
  }
  if (params != nullptr && utils::IsAppSelectionByVoiceEnabled(*params, action_type())) {
    provider_.MaybeLetClientDecideInteraction(has_previous_action() ? 0 : 1, interaction_info);
    state->AddCondition("APP_SELECTION_BY_VOICE_ENABLED");
  }
  // Kept last so that the state receives the finished turn intent. MergeFrom appends repeated
  // fields, so merging twice into the same state would duplicate the turn features.
  state->mutable_dialog_turn_intent()->MergeFrom(dti);
}

// Writes one of four turn intents: the provider's own, a repeat of the previous turn, a new one
// from the resolved frames, or a closing one for cancel or bail-out.
void SelfNoteAction::FillDialogTurnIntent(dialog_manager::DialogResponseBid* bid) {
  DialogTurnIntent* dti = bid->mutable_dialog_turn_intent();
  const dialog_manager::DialogState& dialog_state =
      action_converter_params() == nullptr
          ? dialog_manager::DialogState::default_instance()
          : action_converter_params()->dialog_context().dialog_state();
  // While an app-choice dialog is under way, the intent in focus on the server is passed through
  // unchanged. If none is found, the note's own intent is built below.
  if (provider_.dialog_state() != utils::ProviderHelper::NOT_CONSULTED &&
      provider_.dialog_state() != utils::ProviderHelper::CANCELLED) {
    if (const DialogTurnIntent* in_focus = utils::FindDialogTurnIntentByDriver(
            dialog_state, dialog_manager::PresentedDialogTurnIntent::IN_FOCUS_SERVER)) {
      *dti = *in_focus;
      return;
    }
  }
  // Added before any prompt, so a turn that asks for the note carries both SelfNote-Unprompted
  // with 1e7 and SelfNote-Prompted-Note with 1e9.
  utils::AddUserTurnFeature(kUnprompted, 1e7, dti);
  PromptBuilder* state = GetOrCreateActionState();
  const DialogTurnIntent& previous = previous_dialog_turn_intent_ == nullptr
                                         ? DialogTurnIntent::default_instance()
                                         : *previous_dialog_turn_intent_;
  if (!cancel() && !bail_out()) {
    dti->set_reprompt_count(reprompt_count());
    if (reprompt_count() >= 1) {
      *dti = previous;
      // The copy of the previous intent has just replaced everything, including the count and the
      // feature added above. Without this second call, a first reprompt would report the earlier
      // count instead of 1.
      dti->set_reprompt_count(reprompt_count());
      return;
    }
    FillPromptFromRenderInfo(frame_output_.exclusive_render_info(), dti);
    // At most one additional render info is used, and it is applied after the exclusive one, so a
    // key it sets comes second.
    if (frame_output_.additional_render_info_size() > 0) {
      FillPromptFromRenderInfo(frame_output_.additional_render_info(0), dti);
    }
    *dti->MutableExtension(FrameSet::frame_set) = frame_set_;
    return;
  }
  *dti->MutableExtension(FrameSet::frame_set) = previous.GetExtension(FrameSet::frame_set);
  // The closing turn keeps the previous frames but asks nothing, so no frame may stay marked as
  // exclusive.
  dti->MutableExtension(FrameSet::frame_set)->clear_exclusive_frame_id();
  dti->MutableExtension(SelfNoteAssertionIntent::self_note_assertion_intent)
      ->set_assertion_type(cancel() ? SelfNoteAssertionIntent::CANCEL
                                    : SelfNoteAssertionIntent::BAIL_OUT);
  // Cancel takes precedence over bail-out when both are set, here as in the assertion above.
  state->SetKey(cancel() ? Key::ACTION_CANCELED : Key::ACTION_BAILOUT);
  state->SetNumberOfAttempts(reprompt_count());
}

// Translates one render info into a prompt intent, a prompt key and turn features. Infos for a
// field that is neither of the two frames are ignored.
void SelfNoteAction::FillPromptFromRenderInfo(const FrameRenderInfo& render_info,
                                              DialogTurnIntent* dti) {
  PromptBuilder* state = GetOrCreateActionState();
  // Sets prompt type, key and attempt count together so the turn intent and the prompt state
  // cannot drift apart.
  const auto prompt = [&](SelfNotePromptIntent::PromptType type, Key::Key key) {
    dti->MutableExtension(SelfNotePromptIntent::self_note_prompt_intent)->set_prompt_type(type);
    state->SetKey(key);
    state->SetNumberOfAttempts(reprompt_count());
  };
  if (render_info.field_id() == note_frame_.id()) {
    // Asking for a first note and asking for a replacement share the key NOTE_GET; the
    // SELF_NOTE_EDIT condition tells them apart.
    if (render_info.message_type() == FrameRenderInfo::SET) {
      prompt(SelfNotePromptIntent::SET_NOTE, Key::NOTE_GET);
    } else if (render_info.message_type() == FrameRenderInfo::UPDATE) {
      prompt(SelfNotePromptIntent::EDIT_NOTE, Key::NOTE_GET);
      state->AddCondition("SELF_NOTE_EDIT");
    }
    utils::AddUserTurnFeature(kPromptedNote, 1e9, dti);
    return;
  }
  if (render_info.field_id() != confirmation_frame_.id()) return;
  switch (render_info.message_type()) {
    // This states that the note is being created and asks nothing. It therefore sets no prompt
    // intent and no prompted feature, and the next turn will not count a missing answer as a
    // reprompt.
    case FrameRenderInfo::CREATE:
      dti->MutableExtension(SelfNoteAssertionIntent::self_note_assertion_intent)
          ->set_assertion_type(SelfNoteAssertionIntent::CREATE);
      state->SetKey(Key::ACTION_CONFIRM);
      state->SetNumberOfAttempts(reprompt_count());
      break;
    case FrameRenderInfo::SET:
      prompt(SelfNotePromptIntent::CONFIRM, Key::ACTION_CONFIRM);
      utils::AddUserTurnFeature(kPromptedConfirmation, 1e9, dti);
      break;
    // The same question after a changed note: the key stays ACTION_CONFIRM, and the prompt type
    // and the edit condition differ.
    case FrameRenderInfo::UPDATE:
      prompt(SelfNotePromptIntent::CONFIRM_AFTER_EDIT, Key::ACTION_CONFIRM);
      utils::AddUserTurnFeature(kPromptedConfirmation, 1e9, dti);
      state->AddCondition("SELF_NOTE_EDIT");
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------
// Arguments, prompts and user intents

std::vector<orvun::Argument> SelfNoteAction::GetArguments() {
  // Only logs, at every twentieth occurrence; the note argument is still built, with whatever
  // note_ holds.
  if (!initialized_) {
    LOG_EVERY_N(ERROR, 20) << "Modular arguments not initialized";
  }
  std::vector<orvun::Argument> arguments;
  orvun::Argument note;
  *note.MutableExtension(orvun::StringArgument::string_argument) = note_;
  note.set_id(kNoteArgumentId);
  // FillModularArgumentsFromActionV2 looks for this purpose on the next turn.
  note.set_purpose(4);
  note.set_ve_ui_type(7409);
  utils::SetMessageId(Message::SELF_NOTE_MESSAGE_LABEL, note.mutable_label_l10n());
  // Set on the copy after note_ has been assigned to it, since that assignment replaces the whole
  // string argument.
  note.MutableExtension(orvun::StringArgument::string_argument)
      ->set_text_type(orvun::StringArgument::MULTI_LINE);
  arguments.push_back(std::move(note));
  // The audio is attached only alongside a non-empty note, under the id that the stream extra in
  // FillCreateNoteExecutionInfo refers to.
  if (GetConfigValue(action_converter_params(), kProductivityFeatureSet, "enable_audio_attachment") &&
      !note_.value().empty()) {
    orvun::Argument audio;
    audio.set_id(kAudioArgumentId);
    *audio.MutableExtension(orvun::EntityArgument::entity_argument) = note_entity_;
    arguments.push_back(std::move(audio));
  }
  return arguments;
}

// Assembles the app-choice, missing-note, perform and no-app prompts. Hands-free turns get their
// own wording, and for the missing app they get speech in place of display text.
orvun::ActionPrompts SelfNoteAction::GetPrompts() {
  orvun::ActionPrompts prompts;
  const bool hands_free = IsHandsFree();
  const orvun::ActionConverterParams* params = action_converter_params();
  const bool by_voice =
      params != nullptr && utils::IsAppSelectionByVoiceEnabled(*params, action_type());
  // Hands-free carries only a spoken message, in the second position; otherwise there is only a
  // display message.
  const utils::PromptSpec no_app =
      hands_free ? Triple(0, 0, {0, Message::SELF_NOTE_NO_DEFAULT_APP_EYES_FREE_TTS})
                 : Triple(Message::SELF_NOTE_NO_APP_AVAILABLE_SARNITH, -1, {0});
  provider_.AddAppSelectionByVoicePrompts(no_app, Triple(0, -1, {0}), kPromptedProviderFeature,
                                          by_voice ? 1 : 0, &prompts);
  orvun::ArgumentPrompt* note_prompt = prompts.add_prompt();
  note_prompt->set_prompted_argument_id(kNoteArgumentId);
  orvun::ResourceSet* missing =
      note_prompt->MutableExtension(orvun::UndefinedArgumentPrompt::undefined_argument_prompt)
          ->add_resource_set();
  // The display text is the same in both cases; only the spoken wording depends on the modality.
  utils::SetMessageId(hands_free ? Message::SELF_NOTE_MESSAGE_MISSING_EYES_FREE_TTS
                                 : Message::SELF_NOTE_MESSAGE_MISSING_TTS,
                      missing->mutable_vocalized_prompt());
  utils::SetMessageId(Message::SELF_NOTE_MESSAGE_MISSING_SARNITH, missing->mutable_display_prompt());
  if (hands_free) {
    // Reuses the first perform set if the provider helper has already added one, so the hands-free
    // text lands in set 0 rather than in a second set.
    PerformTable().Fill(prompts.perform_set_size() > 0 ? prompts.mutable_perform_set(0)
                                                       : prompts.add_perform_set());
    orvun::ResourceSet* none = prompts.mutable_no_app_available_set();
    utils::SetMessageId(Message::SELF_NOTE_NO_DEFAULT_APP_EYES_FREE_TTS,
                        none->mutable_vocalized_prompt());
    // The message ends the exchange; no answer is awaited after it.
    none->set_interaction(orvun::ResourceSet::STOP);
  } else {
    orvun::ResourceSet* perform = prompts.add_perform_set();
    utils::SetMessageId(Message::SELF_NOTE_PERFORM_TTS, perform->mutable_vocalized_prompt());
    utils::SetMessageId(Message::SELF_NOTE_PERFORM_SARNITH, perform->mutable_display_prompt());
    utils::SetMessageId(Message::SELF_NOTE_NO_APP_AVAILABLE_SARNITH,
                        prompts.mutable_no_app_available_set()->mutable_display_prompt());
  }
  provider_.AddProviderArgumentPrompts(
      no_app, Triple(Message::APP_SELECTION_SARNITH, -1, {Message::APP_SELECTION_TTS}),
      by_voice ? 1 : 0, &prompts);
  return prompts;
}

// Derived from the same optional flag that PrepareFrames uses, so the client's confirmation level
// matches the dialog. Callers cast the int back to the enum.
int SelfNoteAction::RequiredConfirmation() const {
  return confirmation_frame_.optional() ? orvun::UserIntent::IMPLICIT : orvun::UserIntent::EXPLICIT;
}

// Turns a spec into one Android intent. It appends extras, so info should be a fresh message: with
// an account six extras are written, without one only the subject and the text.
void SelfNoteAction::FillExecutionInfo(const ExecutionInfoSpec& spec, orvun::ExecutionInfo* info) {
  if (info == nullptr) {
    LOG(ERROR) << "Found null exec_info.";
    return;
  }
  if (!spec.icon_suppressed) {
    info->set_built_in_icon(static_cast<orvun::ActionIcon>(spec.built_in_icon));
  }
  info->set_fallback_group(spec.fallback_group);
  *info->mutable_label() = Localized(spec.label_message_id);
  info->set_ve_ui_type(spec.ui_type);
  orvun::AndroidIntentExecutionInfo* intent = IntentOf(info);
  intent->set_action(spec.intent_action);
  if (spec.text_type) intent->set_type("text/plain");
  AddBundleExtra("android.intent.extra.SUBJECT", orvun::AndroidBundleKeyValue::STRING,
           Localized(Message::SELF_NOTE_SUBJECT_TEXT), intent);
  // Refers to the note argument by id instead of copying the text, so that argument must be
  // present on the action under this id.
  orvun::FormattedValue text;
  text.add_parameter()->set_argument_id(kNoteArgumentId);
  AddBundleExtra("android.intent.extra.TEXT", orvun::AndroidBundleKeyValue::STRING, std::move(text),
           intent);
  // The account goes out under three string keys and once more as a one-element array for EMAIL,
  // which Android defines as a string array.
  if (!spec.account.empty()) {
    for (const char* key : {"account", "com.zarnex.android.vostrel.extra.ACCOUNT", "authAccount"}) {
      orvun::FormattedValue value;
      value.set_string_value(spec.account);
      AddBundleExtra(key, orvun::AndroidBundleKeyValue::STRING, std::move(value), intent);
    }
    orvun::FormattedValue email;
    email.add_array_value(spec.account);
    AddBundleExtra("android.intent.extra.EMAIL", orvun::AndroidBundleKeyValue::STRING_ARRAY,
             std::move(email), intent);
  }
  // The field is written only to say no; otherwise it stays unset.
  if (!spec.external_ui) intent->set_expect_external_app_ui(false);
}

// Shared by the create and auto-send intents. The fallback group is not chosen here, so
// FillExecuteInfos sets it on the returned info, which user_intent owns.
orvun::ExecutionInfo* SelfNoteAction::AddInAppExecutionInfo(const std::string& intent_action,
                                                           orvun::UserIntent* user_intent) {
  ExecutionInfoSpec spec;
  spec.icon_suppressed = IsSupported(NativeStatus(action_converter_params()).new_vostrom_ui());
  spec.label_message_id = Message::SELF_NOTE_SAVE_LABEL;
  spec.ui_type = 7410;
  spec.intent_action = intent_action;
  spec.account = account_;
  spec.text_type = true;
  spec.external_ui = false;
  orvun::ExecutionInfo* info = user_intent->add_execute_info();
  FillExecutionInfo(spec, info);
  return info;
}

orvun::ExecutionInfo* SelfNoteAction::FillCreateNoteExecutionInfo(orvun::UserIntent* user_intent) {
  if (user_intent == nullptr) {
    LOG(ERROR) << "user_intent is null in FillCreateNoteExecutionInfo.";
    return nullptr;
  }
  orvun::ExecutionInfo* info =
      AddInAppExecutionInfo("com.zarnex.android.pvk.actions.CREATE_NOTE", user_intent);
  orvun::AndroidIntentExecutionInfo* intent = IntentOf(info);
  // Reads the same setting as GetArguments. The extra names the audio argument by id and asks for
  // its entity value as a URI.
  if (GetConfigValue(action_converter_params(), kProductivityFeatureSet, "enable_audio_attachment")) {
    orvun::FormattedValue stream;
    orvun::FormattedParameter* parameter = stream.add_parameter();
    parameter->set_argument_id(kAudioArgumentId);
    parameter->set_transformation(orvun::FormattedParameter::ENTITY_VALUE);
    AddBundleExtra("android.intent.extra.STREAM", orvun::AndroidBundleKeyValue::URI, std::move(stream),
             intent);
  }
  intent->set_should_register_completion_token(true);
  return info;
}

orvun::ExecutionInfo* SelfNoteAction::FillAutoSendExecutionInfo(orvun::UserIntent* user_intent) {
  if (user_intent == nullptr) {
    LOG(ERROR) << "user_intent is null in FillAutoSendExecutionInfo.";
    return nullptr;
  }
  orvun::ExecutionInfo* info =
      AddInAppExecutionInfo("com.zarnex.android.vostrel.action.AUTO_SEND", user_intent);
  // Unlike the create intent, which registers a completion token in every case, auto-send does so
  // only if the client reports support.
  if (IsSupported(NativeStatus(action_converter_params()).self_note_action_completion_state_status())) {
    IntentOf(info)->set_should_register_completion_token(true);
  }
  return info;
}

// Lists the ways to save a note, ordered by fallback group. For a named app each package gets a
// create info in group 1 and an auto-send info in group 2, so two packages give four infos.
// Without a named app, create and auto-send share group 1, the share intent is group 2 and mail is
// group 3.
void SelfNoteAction::FillExecuteInfos(orvun::UserIntent* user_intent) {
  const bool icon_suppressed = IsSupported(NativeStatus(action_converter_params()).new_vostrom_ui());
  ExecutionInfoSpec share_spec;
  share_spec.icon_suppressed = icon_suppressed;
  share_spec.fallback_group = 2;
  share_spec.label_message_id = Message::SELF_NOTE_SAVE_LABEL;
  share_spec.ui_type = 7410;
  share_spec.intent_action = "android.intent.action.SEND";
  share_spec.account = account_;
  share_spec.text_type = true;
  // Built as a local message because the same share intent is copied later into the execute list,
  // the edit list or both.
  orvun::ExecutionInfo share;
  FillExecutionInfo(share_spec, &share);
  IntentOf(&share)->add_category("com.zarnex.android.lumbrisk.SELF_NOTE");
  // Copies the spec, not the finished info, so the category just added to the share intent does
  // not reach the mail intent.
  ExecutionInfoSpec mail_spec = share_spec;
  mail_spec.fallback_group = 3;
  mail_spec.intent_action = "android.intent.action.SENDTO";
  mail_spec.text_type = false;
  orvun::ExecutionInfo mail_to;
  FillExecutionInfo(mail_spec, &mail_to);
  IntentOf(&mail_to)->mutable_data()->set_string_value("mailto:");

  // Both the spoken name and a known package are needed; a name that matched no package falls back
  // to the general list.
  const bool named_app = !medium_.raw_text().empty() && medium_.package_size() > 0;
  bool complete = true;
  if (named_app) {
    for (const std::string& package : medium_.package()) {
      orvun::ExecutionInfo* create = FillCreateNoteExecutionInfo(user_intent);
      if (create == nullptr) {
        LOG(ERROR) << "FillCreateNoteExecutionInfo returns nullptr.";
        complete = false;
        break;
      }
      create->set_fallback_group(1);
      IntentOf(create)->mutable_pkg()->set_string_value(package);
      orvun::ExecutionInfo* send = FillAutoSendExecutionInfo(user_intent);
      if (send == nullptr) {
        LOG(ERROR) << "FillAutoSendExecutionInfo returns nullptr.";
        complete = false;
        break;
      }
      send->set_fallback_group(2);
      IntentOf(send)->mutable_pkg()->set_string_value(package);
    }
  } else {
    orvun::ExecutionInfo* create = FillCreateNoteExecutionInfo(user_intent);
    // Auto-send is not attempted after a failed create, so the intent does not gain a stray entry.
    orvun::ExecutionInfo* send = create == nullptr ? nullptr : FillAutoSendExecutionInfo(user_intent);
    if (create == nullptr) LOG(ERROR) << "FillCreateNoteExecutionInfo returns nullptr.";
    if (create != nullptr && send == nullptr) LOG(ERROR) << "FillAutoSendExecutionInfo returns nullptr.";
    if (create == nullptr || send == nullptr) return;
    create->set_fallback_group(1);
    send->set_fallback_group(1);
    *user_intent->add_execute_info() = share;
    *user_intent->add_execute_info() = mail_to;
  }
  // Edit infos are added only once the execute list is complete.
  if (!complete) return;
  orvun::ExecutionInfo* edit_share = user_intent->add_edit_info();
  *edit_share = share;
  // The overrides follow the copy, which would otherwise reset them. The edit icon is set here
  // even when the icon was suppressed for the execute entries.
  edit_share->set_ve_ui_type(7411);
  edit_share->set_fallback_group(1);
  edit_share->set_built_in_icon(orvun::EDIT);
  *edit_share->mutable_label() = Localized(Message::CONTINUE_IN_APP_BUTTON_LABEL);
  // Supplies the app name for the button label and has to follow the label assignment, which
  // replaces earlier parameters.
  edit_share->mutable_label()->add_parameter()->set_transformation(
      orvun::FormattedParameter::CONSTANT_PREFERRED_APP_NAME);
  orvun::ExecutionInfo* edit_mail = user_intent->add_edit_info();
  *edit_mail = mail_to;
  // The label is not replaced, so the mail entry keeps the save label from its spec.
  edit_mail->set_ve_ui_type(7410);
  edit_mail->set_fallback_group(2);
  edit_mail->set_built_in_icon(orvun::EDIT);
}

// Returns a single intent with the execution choices and the states that follow: done, canceled,
// error and uncertain result.
std::vector<orvun::UserIntent> SelfNoteAction::GetUserIntents() {
  orvun::UserIntent intent;
  const volumbrex::AndroidNativeActionStatus& status = NativeStatus(action_converter_params());
  if (IsSupported(status.new_vostrom_ui())) {
    intent.mutable_android_preferred_app_info()->set_sticky_app_key("SelfNote");
  }
  *intent.mutable_title() = Localized(Message::SELF_NOTE_CARD_TITLE);
  *intent.mutable_service_selection_title() = Localized(Message::SELF_NOTE_SERVICE_SELECTION_TITLE);
  intent.add_required_argument_id(kNoteArgumentId);
  intent.set_required_confirmation(static_cast<orvun::UserIntent::Confirmation>(RequiredConfirmation()));
  utils::SetMessageId(Message::GENERIC_NOTES_APP_NAME, intent.mutable_app_category_name_l10n());
  intent.add_shown_argument_id(kNoteArgumentId);
  FillExecuteInfos(&intent);

  orvun::ExecutionState* done = intent.mutable_done();
  orvun::ResourceSet* done_prompt = done->prompt_size() > 0 ? done->mutable_prompt(0) : done->add_prompt();
  utils::SetMessageId(Message::SELF_NOTE_DONE_SARNITH, done_prompt->mutable_display_prompt());
  done->add_secondary_display_text()->add_parameter()->set_argument_id(kNoteArgumentId);
  // Sets what the result buttons have in common and returns the Android intent, so each caller
  // adds only its own target.
  const auto result_entry = [](orvun::ExecutionInfo* info, int32_t label, int32_t ui_type) {
    info->set_built_in_icon(orvun::PREFERRED_APP);
    *info->mutable_label() = Localized(label);
    info->set_ve_ui_type(ui_type);
    return IntentOf(info);
  };
  // The done state offers three buttons in this order: view the created note, open the preferred
  // app, start another note. The error and uncertain states copy the same list further down.
  orvun::AndroidIntentExecutionInfo* view =
      result_entry(done->add_primary_execution_info(), Message::SELF_NOTE_VIEW_LABEL, 7411);
  view->set_action("android.intent.action.VIEW");
  // The note's address is not known yet, so the transformation asks for the creation result's id
  // to be filled in.
  view->mutable_data()->add_parameter()->set_transformation(
      orvun::FormattedParameter::CONSTANT_CREATION_RESULT_ID);
  orvun::AndroidIntentExecutionInfo* launch =
      result_entry(done->add_primary_execution_info(), Message::SELF_NOTE_VIEW_LABEL, 7411);
  launch->set_is_launch_intent(true);
  launch->mutable_pkg()->add_parameter()->set_transformation(
      orvun::FormattedParameter::CONSTANT_PREFERRED_APP_PACKAGE);
  orvun::AndroidIntentExecutionInfo* new_note =
      result_entry(done->add_primary_execution_info(), Message::SELF_NOTE_NEW_LABEL, 7412);
  new_note->set_action("android.intent.action.SEND");
  new_note->add_category("com.zarnex.android.lumbrisk.SELF_NOTE");
  new_note->set_type("text/plain");

  orvun::ExecutionState* canceled = intent.mutable_canceled();
  orvun::ResourceSet* canceled_prompt =
      canceled->prompt_size() > 0 ? canceled->mutable_prompt(0) : canceled->add_prompt();
  utils::SetMessageId(Message::SELF_NOTE_CANCELED_SARNITH, canceled_prompt->mutable_display_prompt());
  utils::SetMessageId(Message::SELF_NOTE_CANCELED_TTS, canceled_prompt->mutable_vocalized_prompt());
  orvun::ExecutionInfo* open_app = canceled->add_primary_execution_info();
  orvun::AndroidIntentExecutionInfo* open_intent =
      result_entry(open_app, Message::OPEN_APP_BUTTON_LABEL, 7411);
  // Added after result_entry, because that helper assigns the whole label and would drop the
  // parameter.
  open_app->mutable_label()->add_parameter()->set_transformation(
      orvun::FormattedParameter::CONSTANT_PREFERRED_APP_NAME);
  open_intent->set_is_launch_intent(true);
  open_intent->mutable_pkg()->add_parameter()->set_transformation(
      orvun::FormattedParameter::CONSTANT_PREFERRED_APP_PACKAGE);

  *intent.mutable_error()->mutable_primary_execution_info() = done->primary_execution_info();
  *intent.mutable_uncertain_result()->mutable_primary_execution_info() =
      done->primary_execution_info();
  // The uncertain state then repeats the done message and note text too. This copies from done, so
  // it must stay below the code that fills done.
  if (IsSupported(status.self_note_action_completion_state_status()) && done->prompt_size() > 0) {
    orvun::ExecutionState* uncertain = intent.mutable_uncertain_result();
    *(uncertain->prompt_size() > 0 ? uncertain->mutable_prompt(0) : uncertain->add_prompt()) =
        done->prompt(0);
    *uncertain->mutable_secondary_display_text() = done->secondary_display_text();
  }
  const orvun::ActionConverterParams* params = action_converter_params();
  // Hands-free users cannot pick from a list easily, so a fallback package is named and falling
  // back to the first app is allowed.
  if (params != nullptr && utils::IsHandsFreeModality(params->tts_modality)) {
    intent.mutable_android_preferred_app_info()->add_fallback_app_package("com.zarnex.android.vostrel");
    intent.mutable_android_preferred_app_info()->set_fallback_to_first_app(true);
  }
  return {std::move(intent)};
}

// Applies only if the client asks for it. It looks at the subject of this turn's parse, not at
// note_, and a missing parse counts as an empty subject.
bool SelfNoteAction::ShouldSuppressIncompleteNote() const {
  const orvun::ActionConverterParams* params = action_converter_params();
  if (params == nullptr || !params->action_input().suppress_incomplete_self_note_actions()) {
    return false;
  }
  const Interpretation* parse = interpretation();
  const Planning& planning = parse == nullptr ? Planning::default_instance()
                                              : parse->GetExtension(Planning::planning);
  return planning.subject().raw_text().empty();
}

std::unique_ptr<orvun::ActionV2> SelfNoteAction::GetActionV2Impl(std::string* debug) {
  // Tested before anything is built; callers must be ready for a null action.
  if (ShouldSuppressIncompleteNote()) return nullptr;
  auto action = std::make_unique<orvun::ActionV2>();
  action->mutable_metadata()->set_action_type(orvun::SELF_NOTE);
  action->mutable_metadata()->set_parsed_action_type(orvun::SELF_NOTE);
  action->mutable_interaction_info()->set_suggested_delay_ms(0);
  // Has to come before GetArguments, which only logs when the state was not filled.
  if (!initialized_) InitializeModularArguments(debug);
  orvun::ModularAction* modular = action->MutableExtension(orvun::ModularAction::modular_action);
  modular->set_ve_ui_type(7408);
  // Each argument is moved out of the temporary vector, which lives until the loop ends.
  for (orvun::Argument& argument : GetArguments()) *modular->add_argument() = std::move(argument);
  const volumbrex::AndroidNativeActionStatus& status = NativeStatus(action_converter_params());
  provider_.MaybeAddProviderArgument(status, modular);
  const orvun::ActionConverterParams* params = action_converter_params();
  // Such clients get one intent with a take-note info and nothing from GetUserIntents. The
  // confirmation level is the same on both paths.
  if (params != nullptr && params->action_input().enable_morvane_actions()) {
    orvun::UserIntent* intent = modular->add_user_intent();
    intent->add_required_argument_id(kNoteArgumentId);
    intent->set_required_confirmation(
        static_cast<orvun::UserIntent::Confirmation>(RequiredConfirmation()));
    orvun::MorvaneTakeNoteExecutionInfo* take_note =
        intent->add_execute_info()->MutableExtension(
            orvun::MorvaneTakeNoteExecutionInfo::take_note_info);
    const Interpretation* parse = interpretation();
    if (parse != nullptr && !parse->GetExtension(Planning::planning).subject().raw_text().empty()) {
      // The text is copied as a literal from this turn's parse, whereas the Android extras refer
      // to the note argument.
      take_note->mutable_note_text()->set_string_value(
          parse->GetExtension(Planning::planning).subject().raw_text());
    }
  } else {
    for (orvun::UserIntent& intent : GetUserIntents()) *modular->add_user_intent() = std::move(intent);
  }
  modular->mutable_prompts()->MergeFrom(GetPrompts());
  for (orvun::Requirement& requirement : CreateListAction::GetSignedInRequirement(params)) {
    *modular->add_requirement() = std::move(requirement);
  }
  // Uses the same status that makes auto-send register its completion token, so prompt choice and
  // intent behaviour agree.
  if (IsSupported(status.self_note_action_completion_state_status())) {
    GetOrCreateActionState()->AddCondition("APP_INDEXING_FOR_COMPLETION_STATE");
  }
  // Runs last, on the assembled action, with the reprompt count gathered during this turn.
  provider_.MaybeSetDeferredAttempts(reprompt_count(), action.get());
  return action;
}

}  // namespace actions
}  // namespace quality
