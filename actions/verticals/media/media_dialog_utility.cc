/*
 * Runs the short dialog that settles what music to play, one turn per object. The constructor
 * restores the state and names from the presented dialog frame or, failing that, may open a dialog
 * from the interpretation. ApplyFollowOnParses then records an answer, a name or a reprompt
 * without changing the state, and WriteDialogTurn advances the state and writes it with the
 * matching intent and interaction flags. The order counts, because advancing depends on what the
 * follow-on step recorded, and the written state is what a later turn restores.
 * BuildPlayFromSearchActionV2 stands apart and takes only the modality from the dialog.
 */
#include "actions/verticals/media/media_dialog_utility.h"

#include "actions/builder/quality/actions/builder/action.h"
#include "actions/builder/quality/actions/builder/utils/message_builders.h"
#include "actions/builder/quality/actions/builder/utils/message_ids.h"
#include "actions/builder/quality/dialog_manager/core/utils/dialog_utils.h"
#include "actions/verticals/media/utils/intent_prompt_utils.h"
#include "base/logging.h"
#include "nlp/semantic_parsing/models/media/media.pb.h"
#include "nlp/semantic_parsing/proto/model_dialog_core.pb.h"
#include "quality/dialog_manager/proto/dialog_interactions.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace quality {
namespace actions {
namespace {

using ::nlp_semantic_parsing::models::dialog_core::DialogCore;
using MediaParse = ::nlp_semantic_parsing::models::media::MediaAction;
using StateInfo = dialog_manager::MediaDialogStateInfo;
using Assertion = dialog_manager::MediaDialogAssertionIntent;
using Prompt = dialog_manager::MediaDialogPromptIntent;
using MediaArgument = dialog_manager::MediaArgument;

constexpr int kSetMusicNameModalVeUiType = 13199;
// Two unresolved follow-on turns are counted; the third sets bail_out_.
constexpr int kMaxReprompts = 2;

void AddArgument(MediaArgument::MediaArgumentType type, const std::string& value,
                 google::protobuf::RepeatedPtrField<MediaArgument>* arguments) {
  MediaArgument* argument = arguments->Add();
  argument->set_type(type);
  argument->set_string_value(value);
}

}  // namespace

// Both flags are set before the body runs, and ReadPreviousStateInfo depends on
// entity_only_triggering_ to decide whether a bare artist or album may open a dialog.
MediaDialogUtility::MediaDialogUtility(
    const nlp_semantic_parsing::InterpretationList::Interpretation* interpretation,
    const dialog_manager::DialogState& dialog_state, const orvun::ActionConverterParams& params)
    : default_modality_(params.tts_modality == 0),
      entity_only_triggering_(params.action_input().enable_entity_only_triggering_for_media()) {
  ReadPreviousStateInfo(interpretation, dialog_state);
}

// Covers the states that still wait for an answer. READY_TO_PLAY and CANCELLED are left out, so a
// dialog that ended in the previous turn is not picked up again.
bool MediaDialogUtility::InDialogState() const {
  return current_state_ == StateInfo::HAS_PLAY_INTENT ||
         current_state_ == StateInfo::HAS_ENTITY_NAME ||
         current_state_ == StateInfo::HAS_PLAY_PODCAST_INTENT;
}

void MediaDialogUtility::ReadPreviousStateInfo(
    const nlp_semantic_parsing::InterpretationList::Interpretation* interpretation,
    const dialog_manager::DialogState& dialog_state) {
  dialog_manager::DialogTurnIntent presented;
  // The stored frame takes precedence over the new interpretation while its state is open. A
  // closed state falls through, so the new request can open a fresh dialog, and the names and
  // reprompt count of the closed one are not copied.
  if (dialog_manager::FindFrameState(dialog_state, &presented) &&
      presented.HasExtension(StateInfo::media_dialog_state_info)) {
    const StateInfo& info = presented.GetExtension(StateInfo::media_dialog_state_info);
    current_state_ = info.current_state();
    if (InDialogState()) {
      if (info.has_song_name()) song_name_ = info.song_name();
      if (info.has_artist_name()) artist_name_ = info.artist_name();
      if (info.has_album_name()) album_name_ = info.album_name();
      reprompt_count_ = presented.reprompt_count();
      return;
    }
  }
  if (interpretation == nullptr || !interpretation->HasExtension(MediaParse::media_action)) return;
  const MediaParse& media = interpretation->GetExtension(MediaParse::media_action);
  // With an explicit intent, a dialog opens only if the first audio entry says that no audio was
  // named. Any other explicit request leaves the state alone.
  if (!media.no_explicit_intent()) {
    if (media.audio_size() > 0 && media.audio(0).no_explicit_audio()) {
      current_state_ = StateInfo::HAS_PLAY_INTENT;
    }
    return;
  }
  // An entity without an intent may open a dialog only when the request enables it.
  if (!entity_only_triggering_ || media.audio_size() == 0) return;
  const auto& audio = media.audio(0);
  // Artist is tried before album and only one is kept: if both texts are present, the album is
  // ignored. A song alone opens no dialog here.
  if (!audio.artist().raw_text().empty()) {
    current_state_ = StateInfo::HAS_ENTITY_NAME;
    artist_name_ = audio.artist().raw_text();
    has_entity_name_ = true;
  } else if (!audio.album().raw_text().empty()) {
    current_state_ = StateInfo::HAS_ENTITY_NAME;
    album_name_ = audio.album().raw_text();
    has_entity_name_ = true;
  }
}

// The first check that matches records its result and returns; a turn that matches none costs a
// reprompt. current_state_ is not touched here, since AdvanceState acts on the recorded values
// later.
bool MediaDialogUtility::ApplyFollowOnParses(const nlp_semantic_parsing::AnalyzerResponse& response) {
  if (!InDialogState()) return false;
  const auto* media = Action::FindInterpretationForDomain(response, "media");
  const auto* dialog = Action::FindInterpretationForDomain(response, "dialog_core");
  // Set before any parse is examined, so an unusable reply also counts as a follow-on.
  // AdvanceState and the is_follow_on flags rely on this.
  follow_on_applied_ = true;
  const DialogCore* core = dialog != nullptr && dialog->HasExtension(DialogCore::dialog_core)
                               ? &dialog->GetExtension(DialogCore::dialog_core)
                               : nullptr;
  // A yes or no counts only while an entity waits for confirmation. In HAS_PLAY_INTENT it falls
  // through and, unless the media parse supplies audio, costs a reprompt.
  if (current_state_ == StateInfo::HAS_ENTITY_NAME && core != nullptr &&
      core->type() == DialogCore::YES_OR_NO_ANSWER) {
    yes_no_answer_ = core->is_yes() ? 1 : 2;
    return true;
  }
  // Tested before the explicit cancel, so a reply that parses as both a name and a cancel is taken
  // as the name.
  if (current_state_ == StateInfo::HAS_PLAY_INTENT && media != nullptr &&
      media->HasExtension(MediaParse::media_action) &&
      media->GetExtension(MediaParse::media_action).audio_size() > 0) {
    const auto& audio = media->GetExtension(MediaParse::media_action).audio(0);
    // The first field present is taken, in the order song, artist, album. AdvanceState looks at
    // the text, so a name with empty text does not by itself move the dialog on.
    if (audio.has_song()) {
      song_name_ = audio.song().raw_text();
    } else if (audio.has_artist()) {
      artist_name_ = audio.artist().raw_text();
    } else {
      album_name_ = audio.album().raw_text();
    }
    has_entity_name_ = true;
    return true;
  }
  if (core != nullptr && core->type() == DialogCore::EXPLICIT_CANCEL) {
    // A cancel shares the value of a plain no, so both end in CANCELLED.
    yes_no_answer_ = 2;
    return true;
  }
  CountReprompt();
  return true;
}

// The count travels with the dialog turn: 0 becomes 1, 1 becomes 2, and at 2 it stays while
// bail_out_ is set, which makes WriteDialogTurn end the dialog.
void MediaDialogUtility::CountReprompt() {
  if (reprompt_count_ < kMaxReprompts) {
    ++reprompt_count_;
  } else {
    bail_out_ = true;
  }
}

void MediaDialogUtility::AdvanceState(orvun_hqp::MediaActionTriggeringInfo* triggering_info) {
  // Refusal is tested first, so it wins in any open state, including the podcast intent.
  if (yes_no_answer_ == 2) {
    current_state_ = StateInfo::CANCELLED;
  } else if (current_state_ == StateInfo::HAS_ENTITY_NAME && entity_only_triggering_) {
    // The state stays put only for a follow-on turn without a yes. Answer 1 gives READY_TO_PLAY;
    // answer 0 after a follow-on keeps HAS_ENTITY_NAME, so the question is asked again; answer 0
    // with no follow-on applied also gives READY_TO_PLAY.
    if (!(yes_no_answer_ != 1 && follow_on_applied_)) {
      current_state_ = StateInfo::READY_TO_PLAY;
      if (triggering_info != nullptr) triggering_info->set_entity_only_triggering(true);
    }
  } else if (current_state_ == StateInfo::HAS_PLAY_INTENT &&
             (!song_name_.empty() || !artist_name_.empty() || !album_name_.empty())) {
    current_state_ = StateInfo::READY_TO_PLAY;
  }
}

// Empty names stay unset, which matches the has_ checks in ReadPreviousStateInfo. The reprompt
// count is stored on the turn intent itself, not in the state info, and is read back from there.
void MediaDialogUtility::WriteStateInfo(dialog_manager::DialogTurnIntent* intent) const {
  StateInfo* info = intent->MutableExtension(StateInfo::media_dialog_state_info);
  info->set_current_state(current_state_);
  if (!song_name_.empty()) info->set_song_name(song_name_);
  if (!artist_name_.empty()) info->set_artist_name(artist_name_);
  if (!album_name_.empty()) info->set_album_name(album_name_);
  intent->set_reprompt_count(reprompt_count_);
}

bool MediaDialogUtility::WriteDialogTurn(orvun::InteractionInfo* interaction_info,
                                         orvun_hqp::MediaActionTriggeringInfo* triggering_info) {
  // Checked before advancing, since AdvanceState can move to READY_TO_PLAY or CANCELLED, which are
  // not dialog states yet still need a turn written.
  if (!InDialogState()) return false;
  AdvanceState(triggering_info);
  const bool writes_turn = bail_out_ || current_state_ == StateInfo::HAS_PLAY_INTENT ||
                           current_state_ == StateInfo::HAS_ENTITY_NAME ||
                           current_state_ == StateInfo::READY_TO_PLAY ||
                           current_state_ == StateInfo::CANCELLED;
  if (!writes_turn) {
    // A state without a turn of its own (the podcast intent) leaves the interaction as
    // it was, so that "no turn written" holds for the caller.
    LOG_EVERY_N(WARNING, 60) << "Invalid current_state_: " << static_cast<int>(current_state_)
                             << " of media dialog.";
    return false;
  }
  // Clears flags already present in interaction_info, so each branch below has to set only those
  // that differ.
  interaction_info->set_execute(false);
  interaction_info->set_is_follow_on(false);
  interaction_info->set_expecting_spoken_response(false);
  interaction_info->set_cancel(false);
  auto* bids = interaction_info->MutableExtension(dialog_manager::DialogResponseBids::dialog_response_bids);
  // Earlier bids are dropped, which leaves exactly one: the bid added next.
  bids->clear_dialog_response_bid();
  dialog_manager::DialogTurnIntent* intent = bids->add_dialog_response_bid()->mutable_dialog_turn_intent();
  // Written after AdvanceState and ahead of the bail-out return, so a closing turn carries the
  // state and count as well.
  WriteStateInfo(intent);

  if (bail_out_) {
    intent->MutableExtension(Assertion::media_dialog_assertion_intent)->set_assertion_type(Assertion::BAIL_OUT);
    interaction_info->set_execute(false);
    interaction_info->set_expecting_spoken_response(false);
    interaction_info->set_is_follow_on(follow_on_applied_);
    interaction_info->set_cancel(true);
    return true;
  }
  utils::AddUserTurnFeature("DialogCore-Unprompted", utils::kUserTurnFeatureWeightLow, intent);
  switch (current_state_) {
    case StateInfo::HAS_PLAY_INTENT:
      intent->MutableExtension(Prompt::media_dialog_prompt_intent)->set_prompt_type(Prompt::SET_MUSIC_NAME);
      utils::AddUserTurnFeatureHigh("MediaAction-Prompted-MusicEntity", intent);
      interaction_info->set_expecting_spoken_response(true);
      interaction_info->set_is_follow_on(follow_on_applied_);
      // The modal UI is requested only when tts_modality is 0; other modalities get the spoken
      // prompt alone.
      if (default_modality_) {
        interaction_info->MutableExtension(orvun::ModalState::server_modal_state)
            ->set_ve_ui_type(kSetMusicNameModalVeUiType);
      }
      break;
    case StateInfo::HAS_ENTITY_NAME: {
      Prompt* prompt = intent->MutableExtension(Prompt::media_dialog_prompt_intent);
      prompt->set_prompt_type(Prompt::CONFIRM_AUDIO_NAME);
      utils::AddUserTurnFeatureHigh("DialogCore-YesNo", intent);
      if (!artist_name_.empty()) {
        AddArgument(MediaArgument::ARTIST, artist_name_, prompt->mutable_argument());
      } else if (!album_name_.empty()) {
        AddArgument(MediaArgument::ALBUM, album_name_, prompt->mutable_argument());
      } else {
        // With neither an artist nor an album, an empty argument is added so that the prompt still
        // has one.
        prompt->add_argument();
      }
      interaction_info->set_expecting_spoken_response(true);
      interaction_info->set_is_follow_on(follow_on_applied_);
      break;
    }
    case StateInfo::READY_TO_PLAY: {
      // One name is asserted, song before artist before album: song "A" with artist "B" produces
      // just SONG "A". With no names the assertion is left out, but execution is still turned on
      // below.
      if (!song_name_.empty() || !artist_name_.empty() || !album_name_.empty()) {
        Assertion* assertion = intent->MutableExtension(Assertion::media_dialog_assertion_intent);
        assertion->set_assertion_type(Assertion::START_PLAY_AUDIO_ENTITY);
        if (!song_name_.empty()) {
          AddArgument(MediaArgument::SONG, song_name_, assertion->mutable_argument());
        } else if (!artist_name_.empty()) {
          AddArgument(MediaArgument::ARTIST, artist_name_, assertion->mutable_argument());
        } else {
          AddArgument(MediaArgument::ALBUM, album_name_, assertion->mutable_argument());
        }
      }
      interaction_info->set_execute(true);
      interaction_info->set_is_follow_on(follow_on_applied_);
      break;
    }
    // Reached by a plain no or an explicit cancel. It sets the same cancel flag as the bail-out,
    // and the assertion type tells the two apart.
    case StateInfo::CANCELLED:
      intent->MutableExtension(Assertion::media_dialog_assertion_intent)->set_assertion_type(Assertion::CANCEL);
      interaction_info->set_is_follow_on(follow_on_applied_);
      interaction_info->set_cancel(true);
      break;
    // The podcast state does not get this far: it has either bailed out or returned false above.
    default:
      break;
  }
  return true;
}

std::unique_ptr<orvun::ActionV2> BuildPlayFromSearchActionV2(const MediaDialogUtility& dialog) {
  auto action = std::make_unique<orvun::ActionV2>();
  utils::SetExecute(action.get(), false);
  action->mutable_metadata()->set_action_type(orvun::PLAY_MUSIC);
  action->mutable_metadata()->set_parsed_action_type(orvun::PLAY_MUSIC);

  utils::ExecutionInfoBuilder execution;
  execution.set_action("android.media.action.MEDIA_PLAY_FROM_SEARCH");
  utils::UserIntentBuilder user_intent;
  user_intent.new_ui_supported = true;
  user_intent.title_message_id = orvun::LocalizableMessage::MEDIA_PLAY_MUSIC_CARD_TITLE;
  user_intent.sticky_app_key = "audio/music";
  user_intent.AddExecutionInfo(*execution.Build());
  std::unique_ptr<orvun::UserIntent> intent = user_intent.Build();
  orvun::ExecutionState* canceled = intent->mutable_canceled();
  // Reuses the first canceled prompt if the builder already made one, so the message does not end
  // up in a second entry.
  orvun::ResourceSet* first =
      canceled->prompt_size() == 0 ? canceled->add_prompt() : canceled->mutable_prompt(0);
  utils::SetMessageId(orvun::LocalizableMessage::MEDIA_CANCELED_TTS, first->mutable_vocalized_prompt());
  // Refers to the argument_id assigned below; the two must stay equal for the requirement to match
  // that argument.
  intent->add_required_argument_id(1);

  utils::ArgumentBuilder argument;
  argument.new_ui_supported = true;
  argument.argument_id = 1;
  utils::ModularActionBuilder modular;
  modular.ve_ui_type = 7342;
  modular.PushArgument(*argument.Build());
  modular.PushUserIntent(*intent);
  std::unique_ptr<orvun::ModularAction> built = modular.Build();
  // The size check guards index 0. MutableExtension creates the entity extension if it is absent,
  // so the argument ends up marked as an entity with no value, and the action is made eligible for
  // the no-results UI.
  if (dialog.default_modality() && built->argument_size() > 0) {
    built->mutable_argument(0)
        ->MutableExtension(orvun::EntityArgument::entity_argument)
        ->clear_value();
    action->set_eligible_for_no_results_ui(true);
  }
  *action->MutableExtension(orvun::ModularAction::modular_action) = std::move(*built);
  return action;
}

}  // namespace actions
}  // namespace quality
