/*
 * Plays media dialogs through the dialog utility and checks the state, prompt or assertion that
 * each turn writes, then checks the separate play-from-search action. A turn reads the presented
 * state, optionally applies an answer and writes a dialog turn intent, which comes back as the
 * presented state of the next turn. MediaDialogTurns does this carrying over; some tests instead
 * fill in the state by hand to start in the middle of a dialog. A turn that writes nothing leaves
 * no state behind, which ends the dialog.
 */
#include "actions/verticals/media/media_dialog_utility.h"

#include <android/log_testing.h>

#include <string>
#include <vector>

#include "actions/builder/testing/text_proto.h"
#include "gtest/gtest.h"
#include "quality/dialog_manager/proto/dialog_interactions.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace quality {
namespace actions {
namespace {

using ::actions_testing::ParseTextProto;
using ::nlp_semantic_parsing::AnalyzerResponse;
using Interpretation = ::nlp_semantic_parsing::InterpretationList::Interpretation;
using StateInfo = dialog_manager::MediaDialogStateInfo;
using Assertion = dialog_manager::MediaDialogAssertionIntent;
using Prompt = dialog_manager::MediaDialogPromptIntent;

// A follow-on parse of one domain ("media" or "dialog_core") with one interpretation.
AnalyzerResponse Answer(const std::string& domain, const std::string& interpretation) {
  // Single quotes delimit strings in the text format too, so the domain needs no escaped quotes.
  // The interpretation text must be only the body, as the braces are added here.
  return ParseTextProto<AnalyzerResponse>("parse { identifiers { domain: '" + domain +
                                          "' } interpretation_list { interpretation { " +
                                          interpretation + " } } }");
}

// Asks to play something without naming it, which leads to the prompt for a music name.
const char kPlayRequest[] =
    "[nlp_semantic_parsing.models.media.MediaAction.media_action] { audio { no_explicit_audio: true } }";
// Names both a song and an artist, so that it shows which of them is kept.
const char kSongAnswer[] =
    "[nlp_semantic_parsing.models.media.MediaAction.media_action] { audio { song { raw_text: 'Hello' } "
    "artist { raw_text: 'World' } } }";
// The yes and no texts are separate arrays whose addresses are compared later to tell the two
// answers apart.
const char kYes[] = "[nlp_semantic_parsing.models.dialog_core.DialogCore.dialog_core] { type: YES_OR_NO_ANSWER is_yes: true }";
const char kNo[] = "[nlp_semantic_parsing.models.dialog_core.DialogCore.dialog_core] { type: YES_OR_NO_ANSWER is_yes: false }";
// A dialog answer that is neither yes, no nor a cancel. It counts as applied but does not move the
// dialog on.
const char kGibberish[] = "[nlp_semantic_parsing.models.dialog_core.DialogCore.dialog_core] { type: TEXT_ANSWER }";

// Drives the dialog turn by turn: each turn's written dialog turn intent is presented to
// the next turn as the client would send it back.
class MediaDialogTurns {
 public:
  // The params receive the address of the member input, so the object must not be moved or copied
  // between turns.
  explicit MediaDialogTurns(const std::string& input_text = "", int tts_modality = 0)
      : input_(ParseTextProto<volumbrex::ActionInput>(input_text)) {
    params_.set_action_input(&input_);
    params_.tts_modality = tts_modality;
  }

  // One turn: a first request (`interpretation`) or an answer (`answer`, when non-null).
  // Returns what WriteDialogTurn returned.
  bool Turn(const std::string& interpretation, const AnalyzerResponse* answer) {
    // The parsed request and the utility live for this turn only. What the next turn knows of this
    // one comes solely through the dialog state.
    const auto parsed = ParseTextProto<Interpretation>(interpretation);
    MediaDialogUtility dialog(&parsed, dialog_state_, params_);
    if (answer != nullptr) {
      // Even an unusable answer must be reported as applied here, so Turn with an answer fits only
      // while a dialog is under way.
      EXPECT_TRUE(dialog.ApplyFollowOnParses(*answer));
    }
    // Both outputs start empty each turn, so a getter cannot return something left over from the
    // turn before.
    interaction_ = orvun::InteractionInfo();
    triggering_ = orvun_hqp::MediaActionTriggeringInfo();
    const bool written = dialog.WriteDialogTurn(&interaction_, &triggering_);
    // The old state was passed to the utility, so it is cleared only after the turn has been
    // written. If nothing was written it stays empty and the next turn starts outside a dialog.
    dialog_state_.Clear();
    if (written) {
      auto* presented = dialog_state_.add_presented_dialog_turn_intents();
      *presented->mutable_dialog_turn_intent() = Intent();
    }
    return written;
  }

  // Meaningful only after a Turn that returned true, as the first bid is read without a guard; the
  // EXPECT reports a wrong count but does not stop. The reference points into the stored
  // interaction, which the next Turn replaces.
  const dialog_manager::DialogTurnIntent& Intent() const {
    const auto& bids = interaction_.GetExtension(dialog_manager::DialogResponseBids::dialog_response_bids);
    EXPECT_EQ(bids.dialog_response_bid_size(), 1);
    return bids.dialog_response_bid(0).dialog_turn_intent();
  }
  // An extension that was not written reads as its default value and not as an error, so check the
  // kind of intent along with the value. The same holds for the two getters below.
  int State() const { return Intent().GetExtension(StateInfo::media_dialog_state_info).current_state(); }
  int PromptType() const { return Intent().GetExtension(Prompt::media_dialog_prompt_intent).prompt_type(); }
  int AssertionType() const {
    return Intent().GetExtension(Assertion::media_dialog_assertion_intent).assertion_type();
  }
  const orvun::InteractionInfo& interaction() const { return interaction_; }
  const orvun_hqp::MediaActionTriggeringInfo& triggering() const { return triggering_; }

 private:
  // Owned here because the params refer to it by address.
  volumbrex::ActionInput input_;
  orvun::ActionConverterParams params_;
  dialog_manager::DialogState dialog_state_;
  orvun::InteractionInfo interaction_;
  orvun_hqp::MediaActionTriggeringInfo triggering_;
};

// Follows the good path: the request is prompted for a name, the song answer makes the dialog
// ready to play, and a further turn writes nothing.
TEST(MediaDialogTest, PromptAnswerReadyToPlay) {
  MediaDialogTurns turns;
  ASSERT_TRUE(turns.Turn(kPlayRequest, nullptr));
  EXPECT_EQ(turns.State(), StateInfo::HAS_PLAY_INTENT);
  EXPECT_EQ(turns.PromptType(), Prompt::SET_MUSIC_NAME);
  EXPECT_TRUE(turns.interaction().expecting_spoken_response());
  // The first request opens the dialog and is no follow-on; the turn with the answer is.
  EXPECT_FALSE(turns.interaction().is_follow_on());
  EXPECT_EQ(turns.interaction().GetExtension(orvun::ModalState::server_modal_state).ve_ui_type(), 13199);
  // One feature covers unprompted speech and the other the answer being prompted for. The count is
  // asserted before they are indexed.
  ASSERT_EQ(turns.Intent().user_turn_feature_size(), 2);
  EXPECT_EQ(turns.Intent().user_turn_feature(0).feature_name(), "DialogCore-Unprompted");
  EXPECT_EQ(turns.Intent().user_turn_feature(1).feature_name(), "MediaAction-Prompted-MusicEntity");

  const AnalyzerResponse answer = Answer("media", kSongAnswer);
  // The interpretation is empty in this turn, so the song can only come from the answer.
  ASSERT_TRUE(turns.Turn("", &answer));
  EXPECT_EQ(turns.State(), StateInfo::READY_TO_PLAY);
  EXPECT_EQ(turns.AssertionType(), Assertion::START_PLAY_AUDIO_ENTITY);
  const auto& assertion = turns.Intent().GetExtension(Assertion::media_dialog_assertion_intent);
  ASSERT_EQ(assertion.argument_size(), 1);
  EXPECT_EQ(assertion.argument(0).type(), dialog_manager::MediaArgument::SONG);
  EXPECT_EQ(assertion.argument(0).string_value(), "Hello");
  // Only the song is kept of a song-and-artist answer.
  EXPECT_FALSE(turns.Intent().GetExtension(StateInfo::media_dialog_state_info).has_artist_name());
  EXPECT_TRUE(turns.interaction().execute());
  EXPECT_TRUE(turns.interaction().is_follow_on());
  // The ready state is no dialog state: the next turn writes nothing.
  EXPECT_FALSE(turns.Turn("", nullptr));
}

TEST(MediaDialogTest, ThreeUnusableAnswersThenBailOut) {
  MediaDialogTurns turns;
  ASSERT_TRUE(turns.Turn(kPlayRequest, nullptr));
  const AnalyzerResponse gibberish = Answer("dialog_core", kGibberish);
  // The opening prompt has no reprompt behind it. The first two unusable answers repeat the prompt
  // with counts 1 and 2, and the third ends the dialog.
  for (int reprompt = 1; reprompt <= 2; ++reprompt) {
    SCOPED_TRACE(reprompt);
    ASSERT_TRUE(turns.Turn("", &gibberish));
    EXPECT_EQ(turns.State(), StateInfo::HAS_PLAY_INTENT);
    EXPECT_EQ(turns.PromptType(), Prompt::SET_MUSIC_NAME);
    EXPECT_EQ(turns.Intent().reprompt_count(), reprompt);
    EXPECT_FALSE(turns.interaction().cancel());
  }
  ASSERT_TRUE(turns.Turn("", &gibberish));
  EXPECT_EQ(turns.AssertionType(), Assertion::BAIL_OUT);
  EXPECT_TRUE(turns.interaction().cancel());
  EXPECT_FALSE(turns.interaction().expecting_spoken_response());
  EXPECT_TRUE(turns.interaction().is_follow_on());
  // Bailing out asks nothing again, so the count stays at 2 and does not reach 3.
  EXPECT_EQ(turns.Intent().reprompt_count(), 2);
}

TEST(MediaDialogTest, EntityNameConfirmedOrDeclined) {
  // Carries both an artist and an album with no explicit intent. The artist is the one expected as
  // the first argument.
  const char kEntityOnly[] =
      "[nlp_semantic_parsing.models.media.MediaAction.media_action] { no_explicit_intent: true "
      "audio { artist { raw_text: 'Band' } album { raw_text: 'Record' } } }";
  const char kOn[] = "enable_entity_only_triggering_for_media: true";
  {
    // With the flag on, an entity alone is enough to start playing, and the triggering info
    // records that this was the reason.
    MediaDialogTurns turns(kOn);
    // Without a follow-on in this turn the entity plays at once.
    ASSERT_TRUE(turns.Turn(kEntityOnly, nullptr));
    EXPECT_EQ(turns.State(), StateInfo::READY_TO_PLAY);
    EXPECT_TRUE(turns.triggering().entity_only_triggering());
    const auto& assertion = turns.Intent().GetExtension(Assertion::media_dialog_assertion_intent);
    EXPECT_EQ(assertion.argument(0).type(), dialog_manager::MediaArgument::ARTIST);
  }
  // The prompt state comes back from an earlier turn; yes plays, no cancels with a name known.
  for (const char* answer_text : {kYes, kNo}) {
    SCOPED_TRACE(answer_text);
    MediaDialogTurns turns(kOn);
    dialog_manager::DialogState state;
    auto* info = state.add_presented_dialog_turn_intents()->mutable_dialog_turn_intent()->MutableExtension(
        StateInfo::media_dialog_state_info);
    // The state is set by hand because with this flag a first request naming an entity goes
    // straight to READY_TO_PLAY and never presents HAS_ENTITY_NAME.
    info->set_current_state(StateInfo::HAS_ENTITY_NAME);
    info->set_artist_name("Band");
    volumbrex::ActionInput input = ParseTextProto<volumbrex::ActionInput>(kOn);
    orvun::ActionConverterParams params;
    params.set_action_input(&input);
    // No interpretation is given, so the artist name is available only from the presented state.
    MediaDialogUtility dialog(nullptr, state, params);
    ASSERT_TRUE(dialog.ApplyFollowOnParses(Answer("dialog_core", answer_text)));
    orvun::InteractionInfo interaction;
    // The triggering info is optional: a null pointer is accepted here.
    ASSERT_TRUE(dialog.WriteDialogTurn(&interaction, nullptr));
    // This compares addresses, not text. It works because the loop takes its pointers from these
    // same arrays.
    const bool yes = answer_text == kYes;
    EXPECT_EQ(dialog.current_state(), yes ? StateInfo::READY_TO_PLAY : StateInfo::CANCELLED);
    // Exactly one of cancel and execute is expected: yes sets execute, no sets cancel.
    EXPECT_EQ(interaction.cancel(), !yes);
    EXPECT_EQ(interaction.execute(), yes);
  }
}

TEST(MediaDialogTest, ConfirmPromptWithoutEntityOnlyTriggering) {
  dialog_manager::DialogState state;
  auto* presented = state.add_presented_dialog_turn_intents()->mutable_dialog_turn_intent();
  // MutableExtension creates the extension on the first call and returns the same message on the
  // second, so the state and the album name end up together.
  presented->MutableExtension(StateInfo::media_dialog_state_info)->set_current_state(StateInfo::HAS_ENTITY_NAME);
  presented->MutableExtension(StateInfo::media_dialog_state_info)->set_album_name("Record");
  orvun::ActionConverterParams params;
  params.tts_modality = 1;
  MediaDialogUtility dialog(nullptr, state, params);
  orvun::InteractionInfo interaction;
  // No answer is applied before this turn, and the flag for entity-only triggering is not set. The
  // known album is then put up for confirmation instead of being played.
  ASSERT_TRUE(dialog.WriteDialogTurn(&interaction, nullptr));
  const auto& intent = interaction.GetExtension(dialog_manager::DialogResponseBids::dialog_response_bids)
                           .dialog_response_bid(0)
                           .dialog_turn_intent();
  const auto& prompt = intent.GetExtension(Prompt::media_dialog_prompt_intent);
  EXPECT_EQ(prompt.prompt_type(), Prompt::CONFIRM_AUDIO_NAME);
  ASSERT_EQ(prompt.argument_size(), 1);
  EXPECT_EQ(prompt.argument(0).type(), dialog_manager::MediaArgument::ALBUM);
  // The prompted feature follows the prompt: a yes or no is listened for here, where the name
  // prompt listens for a music entity.
  EXPECT_EQ(intent.user_turn_feature(1).feature_name(), "DialogCore-YesNo");
  EXPECT_TRUE(interaction.expecting_spoken_response());
}

TEST(MediaDialogTest, ExplicitCancelAndNoDialog) {
  MediaDialogTurns turns;
  ASSERT_TRUE(turns.Turn(kPlayRequest, nullptr));
  const AnalyzerResponse cancel = Answer(
      "dialog_core", "[nlp_semantic_parsing.models.dialog_core.DialogCore.dialog_core] { type: EXPLICIT_CANCEL }");
  ASSERT_TRUE(turns.Turn("", &cancel));
  // A cancel from the user gives CANCEL, while running out of reprompts gives BAIL_OUT. Both set
  // the cancel flag on the interaction.
  EXPECT_EQ(turns.AssertionType(), Assertion::CANCEL);
  EXPECT_TRUE(turns.interaction().cancel());

  // Outside a dialog state nothing is applied or written.
  orvun::ActionConverterParams params;
  MediaDialogUtility none(nullptr, dialog_manager::DialogState(), params);
  EXPECT_FALSE(none.ApplyFollowOnParses(cancel));
  orvun::InteractionInfo interaction;
  EXPECT_FALSE(none.WriteDialogTurn(&interaction, nullptr));
  // A size of zero means that no field at all was set, so a refused write leaves the caller's
  // message untouched.
  EXPECT_EQ(interaction.ByteSizeLong(), 0u);
}

TEST(MediaDialogTest, PodcastStateWritesNoTurnAndLogsEverySixtiethCall) {
  dialog_manager::DialogState state;
  state.add_presented_dialog_turn_intents()
      ->mutable_dialog_turn_intent()
      ->MutableExtension(StateInfo::media_dialog_state_info)
      ->set_current_state(StateInfo::HAS_PLAY_PODCAST_INTENT);
  orvun::ActionConverterParams params;
  platform_testing::ClearLogRecords();
  std::vector<int> logged_calls;
  // Each call uses a new utility, so the count behind the logging must outlive the objects;
  // otherwise each call would log. With one line in 60, calls 1 and 61 log and the next would be
  // 121. Another test reaching the same log line earlier in the process would shift these numbers.
  for (int call = 1; call <= 120; ++call) {
    MediaDialogUtility dialog(nullptr, state, params);
    // The state is read back and followed up.
    EXPECT_TRUE(dialog.ApplyFollowOnParses(AnalyzerResponse()));
    orvun::InteractionInfo interaction;
    // The number of records is taken just before the write, so that a new line is tied to this
    // very call.
    const size_t before = platform_testing::LogRecords().size();
    EXPECT_FALSE(dialog.WriteDialogTurn(&interaction, nullptr));
    EXPECT_EQ(interaction.ByteSizeLong(), 0u);
    if (platform_testing::LogRecords().size() != before) {
      logged_calls.push_back(call);
      // The 5 is the number of the podcast state set above.
      EXPECT_NE(platform_testing::LogRecords().back().text.find("Invalid current_state_: 5 of media dialog."),
                std::string::npos);
    }
  }
  ASSERT_EQ(logged_calls.size(), 2u);
  EXPECT_EQ(logged_calls[0], 1);
  EXPECT_EQ(logged_calls[1], 61);
}

TEST(BuildPlayFromSearchActionV2Test, Fields) {
  orvun::ActionConverterParams params;
  for (int modality : {0, 1}) {
    SCOPED_TRACE(modality);
    // The params are shared by both rounds, so the modality has to be set before the utility is
    // built from them.
    params.tts_modality = modality;
    MediaDialogUtility dialog(nullptr, dialog_manager::DialogState(), params);
    const auto action = BuildPlayFromSearchActionV2(dialog);
    // With no dialog state and no interpretation there is nothing known to play, and execute stays
    // off in both places.
    EXPECT_FALSE(action->execute());
    EXPECT_FALSE(action->interaction_info().execute());
    EXPECT_EQ(action->metadata().action_type(), orvun::PLAY_MUSIC);
    EXPECT_EQ(action->metadata().parsed_action_type(), orvun::PLAY_MUSIC);
    // Only modality 0 makes the action eligible for the no-results UI.
    EXPECT_EQ(action->eligible_for_no_results_ui(), modality == 0);
    const auto& modular = action->GetExtension(orvun::ModularAction::modular_action);
    EXPECT_EQ(modular.ve_ui_type(), 7342);
    ASSERT_EQ(modular.user_intent_size(), 1);
    const auto& intent = modular.user_intent(0);
    ASSERT_EQ(intent.execute_info_size(), 1);
    EXPECT_EQ(intent.execute_info(0).GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info).action(),
              "android.media.action.MEDIA_PLAY_FROM_SEARCH");
    EXPECT_EQ(intent.android_preferred_app_info().sticky_app_key(), "audio/music");
    EXPECT_EQ(intent.canceled().prompt(0).vocalized_prompt().string_value_l10n().id(), 1161);
    ASSERT_EQ(intent.required_argument_id_size(), 1);
    // This id has to match the id of the argument checked below; that is how the intent names the
    // argument it needs.
    EXPECT_EQ(intent.required_argument_id(0), 1);
    ASSERT_EQ(modular.argument_size(), 1);
    EXPECT_EQ(modular.argument(0).id(), 1);
    if (modality == 0) {
      // No media name is known, so the argument is there without a value.
      EXPECT_EQ(modular.argument(0).GetExtension(orvun::EntityArgument::entity_argument).value_size(), 0);
    }
  }
}

}  // namespace
}  // namespace actions
}  // namespace quality
