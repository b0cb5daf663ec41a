/*
 * Turns parsed media requests into media control actions and checks the command chosen, the debug
 * text and the finished modular action. A Request parses the text protos and owns them, and an
 * action is built on its addresses, so it must stay alive while that action is used. The early
 * tests read the command and whether the action finalizes; the later ones build the full action
 * and read prompts, titles and intent extras out of nested extensions. The last test changes a
 * process-wide log level and puts it back.
 */
#include "actions/verticals/media/media_control_action.h"

#include <android/log_testing.h>

#include <memory>
#include <string>

#include "actions/builder/testing/text_proto.h"
#include "base/vlog_is_on.h"
#include "gtest/gtest.h"
#include "quality/orvun/api/proto/localization.pb.h"

namespace quality {
namespace actions {
namespace {

using ::actions_testing::ParseTextProto;
using Command = orvun::MediaControlParams;
using Message = orvun::LocalizableMessage;

// Owns the input, the interpretation and the params that point at them. The addresses of its own
// members are handed out, so an instance should stay where it is while an action made from it is
// in use.
struct Request {
  // The parse argument is only the body of the media action: "pause_intent: true" becomes an
  // interpretation holding a media action with that one field. An empty string still gives an
  // interpretation with a media action, just with nothing set in it.
  Request(const std::string& input_text, const std::string& parse)
      : input(ParseTextProto<volumbrex::ActionInput>(input_text)),
        interpretation(ParseTextProto<Interpretation>(
            "[nlp_semantic_parsing.models.media.MediaAction.media_action] { " + parse + " }")) {
    params.set_action_input(&input);
  }
  std::unique_ptr<MediaControlAction> NewAction() {
    return std::make_unique<MediaControlAction>(&params, &interpretation, nullptr);
  }
  volumbrex::ActionInput input;
  Interpretation interpretation;
  orvun::ActionConverterParams params;
};

// Input text that lets a rating through. Without it the action turns the same rating parse into
// INVALID_COMMAND.
constexpr char kRatingOn[] = "android_native_action_status { media_control_rating_action_status: SUPPORTED }";

// Returns a reference into the given action, so that action must outlive the result. Both index 0
// lookups are unchecked and need at least one user intent with one execute info.
const orvun::AndroidIntentExecutionInfo& FirstIntent(const orvun::ActionV2& action) {
  return action.GetExtension(orvun::ModularAction::modular_action)
      .user_intent(0)
      .execute_info(0)
      .GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
}

// The first extra with a matching key decides the result, and later duplicates are not looked at.
// A missing key, another type or another value give the same false.
bool HasExtra(const orvun::AndroidIntentExecutionInfo& intent, const std::string& key, int value) {
  for (const auto& extra : intent.extra()) {
    if (extra.key() == key) {
      return extra.type() == orvun::AndroidBundleKeyValue::INTEGER && extra.value().int_value() == value;
    }
  }
  return false;
}

// The rows that set two fields show which one wins. With both pause and play next set, for
// example, the result is PAUSE. A rating of unknown type does not count as a command.
TEST(MediaControlActionTest, CommandRulesInOrder) {
  struct Case {
    std::string parse;
    int command;
  };
  const Case kCases[] = {
      {"pause_intent: true play_next_intent: true", Command::PAUSE},
      {"resume_intent: true stop_intent: true", Command::RESUME},
      {"play_next_intent: true play_previous_intent: true", Command::NEXT},
      {"play_previous_intent: true rating { type: POSITIVE }", Command::PREVIOUS},
      {"stop_intent: true seek_info {}", Command::STOP},
      {"rating { type: CLEAR } seek_info {}", Command::RATE},
      {"seek_info {}", Command::SEEK},
      {"rating { type: UNKNOWN_TYPE }", Command::INVALID_COMMAND},
      {"open_intent: true", Command::INVALID_COMMAND},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.parse);
    const auto parse = ParseTextProto<nlp_semantic_parsing::models::media::MediaAction>(c.parse);
    EXPECT_EQ(MediaControlAction::GetMediaControlCommand(parse), c.command);
    Request request("", c.parse);
    // This check sees only the interpretation, not the action input. The CLEAR rating row
    // therefore counts as a command here although the input text is empty and carries no rating
    // status.
    EXPECT_EQ(MediaControlAction::HasMediaControlCommand(request.interpretation),
              c.command != Command::INVALID_COMMAND);
  }
  // An interpretation with no media action at all is also without a command.
  EXPECT_FALSE(MediaControlAction::HasMediaControlCommand(Interpretation()));
}

TEST(MediaControlActionTest, RatingNeedsItsStatus) {
  // The label names the failing row in the trace, which the parse could not do since two rows
  // share the same one.
  struct Case {
    const char* label;
    std::string input;
    std::string parse;
    int command;
    int rating;
    bool finalizes;
  };
  // NEGATIVE reads back as 3 when the status is present. Without it both the command and the
  // rating type fall back to 0 or invalid, while a pause is not affected by the status.
  const Case kCases[] = {
      {"supported", kRatingOn, "rating { type: NEGATIVE }", Command::RATE, 3, true},
      {"status absent", "", "rating { type: NEGATIVE }", Command::INVALID_COMMAND, 0, false},
      {"pause with the status off", "", "pause_intent: true", Command::PAUSE, 0, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    Request request(c.input, c.parse);
    auto action = request.NewAction();
    EXPECT_EQ(action->command(), c.command);
    // The media type is AUDIO even in the row whose rating was refused, so it cannot be used to
    // tell whether a command was accepted.
    EXPECT_EQ(action->media_type(), Command::AUDIO);
    EXPECT_EQ(action->rating_type(), c.rating);
    std::string debug;
    EXPECT_EQ(action->FinalizeAction(&debug), c.finalizes);
    if (!c.finalizes) {
      EXPECT_EQ(debug,
                "MediaControlAction is built but disabled. Possibly could not detect the media "
                "type or command.");
    }
  }
}

TEST(MediaControlActionTest, NoCommandIsRefused) {
  Request request("", "open_intent: true");
  auto action = request.NewAction();
  // Unlike the refused rating, a parse with no control field leaves the media type invalid too.
  EXPECT_EQ(action->media_type(), Command::INVALID_MEDIATYPE);
  // A null debug string must be accepted on the refusal path, where a message would otherwise be
  // written.
  EXPECT_FALSE(action->FinalizeAction(nullptr));
  EXPECT_EQ(action->DebugString(),
            "(Action=MediaControl (MediaType=(INVALID_MEDIATYPE)Command=(INVALID_COMMAND)))");
}

TEST(MediaControlActionTest, DebugStringOfAPause) {
  Request request("", "pause_intent: true");
  auto action = request.NewAction();
  // The text is compared whole, including the missing space between the media type and command
  // parts.
  EXPECT_EQ(action->DebugString(), "(Action=MediaControl (MediaType=(AUDIO)Command=(PAUSE)))");
  EXPECT_EQ(action->action_type(), orvun::MEDIA_CONTROL);
  EXPECT_TRUE(action->execute());
}

TEST(MediaControlActionTest, PauseBuildsTheModularAction) {
  Request request("", "pause_intent: true");
  // The action itself is a temporary that is gone after this statement, so what it built must not
  // depend on it.
  const auto built = request.NewAction()->GetActionV2Impl(nullptr);
  ASSERT_NE(built, nullptr);
  EXPECT_TRUE(built->execute());
  EXPECT_EQ(built->metadata().action_type(), orvun::MEDIA_CONTROL);
  EXPECT_EQ(built->metadata().parsed_action_type(), orvun::MEDIA_CONTROL);
  // With no hide flag in the input the server decides the interaction and a back state is present.
  // The hidden UI test expects both of these reversed.
  EXPECT_FALSE(built->interaction_info().client_should_decide_interaction());
  EXPECT_TRUE(built->interaction_info().has_back_state());
  const auto& modular = built->GetExtension(orvun::ModularAction::modular_action);
  EXPECT_EQ(modular.ve_ui_type(), 11044);
  EXPECT_EQ(modular.render_info().post_execution_ui_type(),
            orvun::ActionRenderInfo::INTERACTIVE_ARGUMENTS);
  // The size is asserted first because argument(0) on an empty repeated field would not end as an
  // ordinary test failure.
  ASSERT_EQ(modular.argument_size(), 1);
  const auto& params = modular.argument(0)
                           .GetExtension(orvun::EntityArgument::entity_argument)
                           .GetExtension(orvun::MediaControlParams::media_control_params);
  EXPECT_EQ(params.pending_command(), Command::PAUSE);
  EXPECT_EQ(params.media_type(), Command::AUDIO);
  ASSERT_EQ(modular.user_intent_size(), 1);
  EXPECT_EQ(modular.user_intent(0).required_confirmation(), orvun::UserIntent::IMPLICIT);
  EXPECT_EQ(modular.user_intent(0).title().string_value_l10n().id(),
            Message::MEDIA_CONTROL_PAUSE_MUSIC_CARD_TITLE);
  EXPECT_EQ(modular.prompts().perform_set(0).vocalized_prompt().string_value_l10n().id(),
            Message::MEDIA_CONTROL_SHORT_CONFIRM_TTS);
  // The input has no punt flag, so neither the prompt for a missing app nor the matching
  // eligibility is set.
  EXPECT_FALSE(modular.prompts().has_no_app_available_set());
  EXPECT_FALSE(built->eligible_for_no_matching_apps_ui());
}

TEST(MediaControlActionTest, PromptsByCommandAndPunt) {
  struct Case {
    std::string parse;
    bool punt;
    int card_title;     // 0: none
    int not_available;  // 0: no no-app prompt
    bool eligible;
  };
  // The two resume rows differ only in the punt flag: the card title stays, while the unavailable
  // prompt and the eligibility go. Stop, rating and seek get neither a title nor that prompt even
  // with the flag on.
  const Case kCases[] = {
      {"play_next_intent: true", true, Message::MEDIA_CONTROL_NEXT_SONG_CARD_TITLE,
       Message::MEDIA_CONTROL_NEXT_TRACK_NOT_AVAILABLE_TTS, true},
      {"play_previous_intent: true", true, Message::MEDIA_CONTROL_PREVIOUS_SONG_CARD_TITLE,
       Message::MEDIA_CONTROL_PREVIOUS_TRACK_NOT_AVAILABLE_TTS, true},
      {"pause_intent: true", true, Message::MEDIA_CONTROL_PAUSE_MUSIC_CARD_TITLE,
       Message::MEDIA_CONTROL_PAUSING_MUSIC_NOT_AVAILABLE_TTS, true},
      {"resume_intent: true", true, Message::MEDIA_CONTROL_RESUME_MUSIC_CARD_TITLE,
       Message::MEDIA_CONTROL_RESUMING_MUSIC_NOT_AVAILABLE_TTS, true},
      {"resume_intent: true", false, Message::MEDIA_CONTROL_RESUME_MUSIC_CARD_TITLE, 0, false},
      {"stop_intent: true", true, 0, 0, false},
      {"rating { type: POSITIVE }", true, 0, 0, false},
      {"seek_info {}", true, 0, 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.parse << " punt " << c.punt);
    // The rating status is present in each row because the rating row needs it. The flag text
    // starts with a space to keep the two fields apart.
    Request request(std::string(kRatingOn) +
                        (c.punt ? " enable_punt_for_unavailable_media_control_commands: true" : ""),
                    c.parse);
    const auto built = request.NewAction()->GetActionV2Impl(nullptr);
    ASSERT_NE(built, nullptr);
    const auto& modular = built->GetExtension(orvun::ModularAction::modular_action);
    EXPECT_EQ(modular.user_intent(0).has_title(), c.card_title != 0);
    if (c.card_title != 0) {
      EXPECT_EQ(modular.user_intent(0).title().string_value_l10n().id(), c.card_title);
    }
    EXPECT_EQ(modular.prompts().perform_set(0).vocalized_prompt().string_value_l10n().id(),
              Message::MEDIA_CONTROL_SHORT_CONFIRM_TTS);
    EXPECT_EQ(modular.prompts().has_no_app_available_set(), c.not_available != 0);
    if (c.not_available != 0) {
      // The displayed text is the same for these commands; only the spoken text depends on the
      // command.
      EXPECT_EQ(modular.prompts().no_app_available_set().display_prompt().string_value_l10n().id(),
                Message::ACTION_UNAVAILABLE_NOW_SARNITH);
      EXPECT_EQ(modular.prompts().no_app_available_set().vocalized_prompt().string_value_l10n().id(),
                c.not_available);
    }
    EXPECT_EQ(built->eligible_for_no_matching_apps_ui(), c.eligible);
    // No seek destination is ever written.
    for (const auto& extra : FirstIntent(*built).extra()) {
      // Searching for a part of the key also catches it behind a prefix such as the one the rating
      // extra has.
      EXPECT_EQ(extra.key().find("SEEK_DESTINATION"), std::string::npos);
    }
  }
}

TEST(MediaControlActionTest, RatingExtraOnlyForAKnownType) {
  {
    Request request(kRatingOn, "rating { type: POSITIVE }");
    const auto built = request.NewAction()->GetActionV2Impl(nullptr);
    // POSITIVE is sent as the integer 2.
    EXPECT_TRUE(HasExtra(FirstIntent(*built), "MediaControlWorker.EXTRA_MEDIA_CONTROL_RATING_TYPE", 2));
  }
  // A rating type the schema does not know (4) arrives only as an unknown field: the rating
  // then reads as unset and there is no rating command at all.
  Request request(kRatingOn, "");
  std::string rating_with_type_4("\x08\x04", 2);
  auto* parse = request.interpretation.MutableExtension(
      nlp_semantic_parsing::models::media::MediaAction::media_action);
  // Parsing still succeeds, since an enum number that a proto2 schema does not list is kept aside
  // as unknown and is not an error.
  ASSERT_TRUE(parse->mutable_rating()->ParseFromString(rating_with_type_4));
  // The action is created only after the rating has been changed, so that it is built from the new
  // parse.
  auto action = request.NewAction();
  EXPECT_EQ(action->command(), Command::INVALID_COMMAND);
  EXPECT_EQ(action->rating_type(), 0);
}

TEST(MediaControlActionTest, HiddenUiLetsTheClientDecide) {
  Request request("hide_action_ui_for_media_control: true", "play_next_intent: true");
  const auto built = request.NewAction()->GetActionV2Impl(nullptr);
  EXPECT_TRUE(built->interaction_info().client_should_decide_interaction());
  EXPECT_FALSE(built->interaction_info().has_back_state());
  // A visible UI gives IMPLICIT here, as the pause test shows.
  EXPECT_EQ(built->GetExtension(orvun::ModularAction::modular_action).user_intent(0).required_confirmation(),
            orvun::UserIntent::NONE);
}

TEST(MediaControlActionTest, InvalidCommandLogsAtVerbosityOne) {
  base_logging::SetVLOGLevel("media_control_action", 1);
  // Earlier records are dropped so that the count below covers this build alone.
  platform_testing::ClearLogRecords();
  Request request("", "open_intent: true");
  // The action is built without finalizing it first, and an invalid command still yields a result
  // that can be read.
  const auto built = request.NewAction()->GetActionV2Impl(nullptr);
  EXPECT_FALSE(built->eligible_for_no_matching_apps_ui());
  int lines = 0;
  for (const auto& record : platform_testing::LogRecords()) {
    if (record.text.find("Invalid command: INVALID_COMMAND") != std::string::npos) ++lines;
  }
  EXPECT_EQ(lines, 1);
  // The level is shared by the whole process. EXPECT failures above do not return early, so this
  // line is still reached after one.
  base_logging::SetVLOGLevel("media_control_action", 0);
}

}  // namespace
}  // namespace actions
}  // namespace quality
