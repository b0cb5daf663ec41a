// The set-timer action: the length's boundaries, the default length, the refusal of a
// non-high-recall parse with a subject, and its dialog over follow-on turns (each built from
// the previous ActionV2, the turn's dialog turn intent presented to the next).
#include "actions/verticals/productivity/set_timer_action.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <string>

#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "java/com/zarnex/quality/stringfactory/action/string_factory_input_action.pb.h"
#include "java/com/zarnex/quality/stringfactory/string_factory_input.pb.h"
#include "quality/dialog_manager/proto/dialog_context.pb.h"
#include "quality/dialog_manager/proto/dialog_state.pb.h"

namespace quality {
namespace actions {
namespace {

using ::google::protobuf::TextFormat;
using ::nlp_semantic_parsing::models::planning::Planning;
using ::quality::dialog_manager::DialogTurnIntent;
using Key = ::orvun::ResourceSetKey;

// The outcome of one turn: the built action and the log text that came with it. The accessors read
// through protobuf extensions, where a message that was not set reads as its defaults, so an
// absent value shows up as a zero or an empty string and not as a failure. The references they
// return point into `action` and must not outlive this object.
struct TimerBuilt {
  orvun::ActionV2 action;
  std::string debug;
  const orvun::StringFactoryInput& input() const {
    return action.GetExtension(orvun::StringFactoryExtension::string_factory_action_input);
  }
  const DialogTurnIntent& dti() const {
    return input().GetExtension(orvun::StringFactoryInputAction::action_input).dialog_turn_intent();
  }
  int key() const { return input().resource_set_key().key(); }
  // Needs at least one argument in the modular action, since argument(0) is an unchecked-for
  // precondition here. A length that was not stored reads as 0, which is how the tests recognise
  // "no length".
  int64_t time_ms() const {
    return action.GetExtension(orvun::ModularAction::modular_action)
        .argument(0)
        .GetExtension(orvun::TimeDurationArgument::time_duration_argument)
        .time_ms();
  }
};

// Plays one conversation with the timer action. Start gives the first turn and Answer each later
// one; both end in Finish, which saves the built action and its dialog turn intent for the turn
// after. Answer therefore needs a successful Start before it.
class TimerDialog {
 public:
  explicit TimerDialog(const std::string& input_text = "") {
    // The time zone variable belongs to the whole process, and tzset makes the C library read it
    // again. With params_.time_zone also set to UTC, results do not depend on the machine's zone.
    setenv("TZ", "UTC", 1);
    tzset();
    // The caller's text is merged first, so the two follow-on settings below hold whatever the
    // text says.
    EXPECT_TRUE(TextFormat::MergeFromString(input_text, &input_));
    input_.set_enable_follow_on_actions(true);
    input_.add_ebbmoor_action_type(static_cast<volumbrex::VimbaryActionType::Type>(
        Action::FollowOnTypeOf(orvun::SET_TIMER)));
    // The parameters get the addresses of members. Finish later rewrites context_ in place, and
    // that is how the next turn comes to see the new dialog state.
    params_.set_action_input(&input_);
    params_.set_dialog_context(&context_);
    params_.time_zone = "UTC";
    // The clock is fixed at 10:00 UTC on 26 December 2026. LengthTable relies on it: 9:00 on that
    // day is one hour in the past.
    params_.current_time_ms = absl::ToUnixMillis(
        absl::FromCivil(absl::CivilMinute(2026, 12, 26, 10, 0), absl::UTCTimeZone()));
  }

  // Null when FinalizeAction refuses the action.
  std::unique_ptr<TimerBuilt> Start(const std::string& planning) {
    Interpretation interpretation;
    // The intent is put in front, so callers pass just the rest of the planning text; an empty
    // string gives a bare timer request.
    EXPECT_TRUE(TextFormat::ParseFromString("intent: TIMER " + planning,
                                            interpretation.MutableExtension(Planning::planning)));
    SetTimerAction action(&params_, &interpretation, nullptr);
    std::string debug;
    // A refusal returns before Finish, so previous_ and context_ keep their values. The log
    // written by FinalizeAction is dropped here; the result carries the build log alone.
    if (!action.FinalizeAction(&debug)) return nullptr;
    return Finish(&action);
  }

  // The parse arrives as an analyzer response and not as an interpretation, which is why the
  // constructor gets null for the latter. The action is built whether or not the parse was
  // applied, so callers must look at *applied as well.
  std::unique_ptr<TimerBuilt> Answer(const std::string& planning, bool* applied) {
    SetTimerAction action(&params_, nullptr, &previous_);
    nlp_semantic_parsing::AnalyzerResponse response;
    EXPECT_TRUE(TextFormat::ParseFromString(
        "parse { identifiers { domain: 'planning' } interpretation_list { interpretation {"
        " [nlp_semantic_parsing.models.planning.Planning.planning] { intent: TIMER " +
            planning + " } } } }",
        &response));
    std::string debug;
    *applied = action.ApplyParsesWithDialogState(context_.dialog_state(), response, &debug);
    std::unique_ptr<TimerBuilt> built = Finish(&action);
    // The parse log, then the build log.
    built->debug = debug + built->debug;
    return built;
  }

 private:
  // `action` may still point at previous_, so the build has to come before previous_ is
  // overwritten.
  std::unique_ptr<TimerBuilt> Finish(SetTimerAction* action) {
    auto result = std::make_unique<TimerBuilt>();
    std::unique_ptr<orvun::ActionV2> built = action->GetActionV2(&result->debug);
    EXPECT_NE(built, nullptr);
    // Returns an empty result, not null, so that Answer can go on to use it; the failed
    // expectation above already marks the test as failed.
    if (built == nullptr) return result;
    // Copying through the serialized bytes means the next turn starts from what survives the wire
    // format.
    EXPECT_TRUE(result->action.ParseFromString(built->SerializeAsString()));
    previous_ = result->action;
    // Clearing first leaves exactly one presented intent, that of the turn just built. Without it
    // the intents of earlier turns would pile up.
    context_.Clear();
    auto* presented = context_.mutable_dialog_state()->add_presented_dialog_turn_intents();
    presented->set_dialog_turn_driver(dialog_manager::PresentedDialogTurnIntent::ACTION_PROMPT);
    *presented->mutable_dialog_turn_intent() = result->dti();
    return result;
  }

  // params_ holds the addresses of input_ and context_, so both are declared before it and are
  // destroyed after it.
  volumbrex::ActionInput input_;
  dialog_manager::DialogContext context_;
  orvun::ActionConverterParams params_;
  orvun::ActionV2 previous_;
};

// Wraps a quantity as a duration counted from the trigger start: "number: 10 unit: MINUTE" becomes
// a ten-minute timer, 10 * 60 * 1000 = 600000 ms.
std::string Lasting(const std::string& quantity) {
  return "anchor { anchor_type: TRIGGER_START time { duration { quantity { " + quantity +
         " } } } }";
}

// The accepted range runs from 1 to 86399999 ms. A full day, 24 * 60 * 60 * 1000 = 86400000, is
// the first value refused, and the two int64_t extremes must be refused too and not wrap into the
// range.
TEST(SetTimerActionTest, SetDurationMsBounds) {
  struct Case {
    int64_t ms;
    bool stored;
  };
  const Case kCases[] = {{1, true},
                         {86399999, true},
                         {86400000, false},
                         {0, false},
                         {-1, false},
                         {std::numeric_limits<int64_t>::min(), false},
                         {std::numeric_limits<int64_t>::max(), false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.ms);
    // Null for all three arguments: storing a length needs no parameters, parse or earlier action.
    SetTimerAction action(nullptr, nullptr, nullptr);
    action.SetDurationMs(c.ms);
    EXPECT_EQ(action.duration_status(), c.stored ? 1 : 0);
    EXPECT_EQ(action.duration().has_time_ms(), c.stored);
  }
}

TEST(SetTimerActionTest, LengthTable) {
  struct Case {
    const char* name;
    std::string planning;
    int key;
    int64_t time_ms;
    bool execute;
  };
  const Case kCases[] = {
      {"ten minutes", Lasting("number: 10 unit: MINUTE"), Key::ACTION_PERFORM, 600000, true},
      {"exactly 24 hours", Lasting("number: 24 unit: HOUR"), Key::TIME_ERROR_BEYOND_24_HOURS, 0,
       false},
      {"23 h 59 min 59.999 s", Lasting("number: 86399999 unit: MILLISECOND"), Key::ACTION_PERFORM,
       86399999, true},
      {"until a time already past",
       "anchor { anchor_type: TRIGGER_START time { time { point { hour: 9 minute: 0 second: 0 } } }"
       " date { date_annotation { start_date: '2026/12/26' } } }",
       Key::TIME_ERROR_IN_PAST, 0, false},
      {"no length", "", Key::TIME_GET, 0, false},
  };
  // A new dialog for each row, so no row sees the previous action or dialog state of another.
  // Start must succeed even for the rows with an unusable length: those are answered with a
  // prompt, not refused.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TimerDialog dialog;
    std::unique_ptr<TimerBuilt> built = dialog.Start(c.planning);
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(built->key(), c.key);
    EXPECT_EQ(built->time_ms(), c.time_ms);
    EXPECT_EQ(built->action.interaction_info().execute(), c.execute);
    // Each row that does not perform must prompt for the same field, whether the length was
    // missing, too long or already past.
    if (c.key != Key::ACTION_PERFORM) {
      EXPECT_EQ(built->action.interaction_info().prompted_field(), 11);
    }
  }
}

// The default is given in seconds and stored in milliseconds, 300 * 1000 = 300000. It fills the
// argument but does not count as the user's answer, so the key is still TIME_GET.
TEST(SetTimerActionTest, DefaultLengthStillAsks) {
  TimerDialog dialog("default_timer_duration: 300");
  std::unique_ptr<TimerBuilt> built = dialog.Start("");
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->time_ms(), 300000);
  EXPECT_EQ(built->key(), Key::TIME_GET);
  EXPECT_TRUE(built->action.interaction_info().expecting_spoken_response());
}

// 2147483647 s is 2147483647000 ms, which is far above the 86399999 limit and also too large for
// 32 bits. The length must stay unset, with the user asked as if there were no default.
TEST(SetTimerActionTest, DefaultLengthBeyondTheRangeIsNotStored) {
  TimerDialog dialog("default_timer_duration: 2147483647");
  std::unique_ptr<TimerBuilt> built = dialog.Start("");
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->time_ms(), 0);
  EXPECT_EQ(built->key(), Key::TIME_GET);
}

TEST(SetTimerActionTest, SubjectWithoutHighRecallIsRefused) {
  TimerDialog dialog;
  EXPECT_EQ(dialog.Start(Lasting("number: 10 unit: MINUTE") + " subject { raw_text: 'pasta' }"),
            nullptr);
  EXPECT_NE(dialog.Start(Lasting("number: 10 unit: MINUTE") +
                         " subject { raw_text: 'pasta' } high_recall: true"),
            nullptr);
}

// Three answers in a row on one dialog, so their order matters: each is judged against the action
// the one before it left behind.
TEST(SetTimerActionTest, AskedThenAnsweredAndCancelDeltas) {
  TimerDialog dialog;
  ASSERT_NE(dialog.Start(""), nullptr);
  bool applied = false;
  std::unique_ptr<TimerBuilt> refused =
      dialog.Answer("delta { delta_type: CANCEL field_type: TIME }", &applied);
  // Not a cancel, but the answer to the prompt: a reprompt.
  EXPECT_TRUE(applied);
  EXPECT_FALSE(refused->action.interaction_info().cancel());
  EXPECT_EQ(refused->key(), Key::TIME_GET);
  // The first prompt is presented to this turn as its dialog state, so asking again counts as
  // reprompt 1.
  EXPECT_EQ(refused->dti().reprompt_count(), 1);

  std::unique_ptr<TimerBuilt> answered = dialog.Answer(Lasting("number: 5 unit: MINUTE"), &applied);
  EXPECT_TRUE(applied);
  // This line can be found because Answer puts the parse log in front of the build log.
  EXPECT_NE(answered->debug.find("Applied implicit delta to action.\n"), std::string::npos);
  EXPECT_EQ(answered->key(), Key::ACTION_PERFORM);
  EXPECT_EQ(answered->time_ms(), 300000);

  // With no particular field named, the cancel applies to the timer as a whole, unlike the TIME
  // cancel above, which led to a reprompt.
  std::unique_ptr<TimerBuilt> cancelled =
      dialog.Answer("delta { delta_type: CANCEL field_type: NOT_SPECIFIED }", &applied);
  EXPECT_TRUE(applied);
  EXPECT_TRUE(cancelled->action.interaction_info().cancel());
  EXPECT_EQ(cancelled->key(), Key::ACTION_CANCELED);
}

// Needs an action with at least one user intent. The reference points into `built`.
const orvun::UserIntent& FirstUserIntent(const TimerBuilt& built) {
  return built.action.GetExtension(orvun::ModularAction::modular_action).user_intent(0);
}

// The answer turn brings the previous turn's ActionV2, so it is a follow-on turn: it says so and
// is never confirmed in the background (that is for first turns only).
TEST(SetTimerActionTest, AnswerTurnIsAFollowOn) {
  // The client supports background speech here, so its absence from the answer turn must come from
  // the turn being a follow-on.
  TimerDialog dialog("android_native_action_status { background_tts_status: SUPPORTED }");
  std::unique_ptr<TimerBuilt> asked = dialog.Start("");
  ASSERT_NE(asked, nullptr);
  ASSERT_EQ(asked->key(), Key::TIME_GET);
  EXPECT_FALSE(asked->action.interaction_info().is_follow_on());

  bool applied = false;
  std::unique_ptr<TimerBuilt> answered = dialog.Answer(Lasting("number: 5 unit: MINUTE"), &applied);
  ASSERT_TRUE(applied);
  ASSERT_EQ(answered->key(), Key::ACTION_PERFORM);
  const orvun::InteractionInfo& interaction = answered->action.interaction_info();
  EXPECT_TRUE(interaction.is_follow_on());
  EXPECT_TRUE(interaction.execute());
  EXPECT_FALSE(interaction.tts_is_eligible_for_background());
  EXPECT_EQ(FirstUserIntent(*answered).required_confirmation(), orvun::UserIntent::IMPLICIT);
  // Searches for the opening words of the message that the next test expects in full.
  EXPECT_EQ(answered->debug.find("Applied leapmat pattern"), std::string::npos);
}

// A complete timer asked in one turn is confirmed in the background when the client can.
TEST(SetTimerActionTest, CompleteFirstTurnTakesTheLeapmatPattern) {
  TimerDialog dialog("android_native_action_status { background_tts_status: SUPPORTED }");
  std::unique_ptr<TimerBuilt> built = dialog.Start(Lasting("number: 10 unit: MINUTE"));
  ASSERT_NE(built, nullptr);
  ASSERT_EQ(built->key(), Key::ACTION_PERFORM);
  EXPECT_FALSE(built->action.interaction_info().is_follow_on());
  EXPECT_TRUE(built->action.interaction_info().tts_is_eligible_for_background());
  // The background pattern removes the confirmation, whereas the answer turn above keeps an
  // IMPLICIT one.
  EXPECT_EQ(FirstUserIntent(*built).required_confirmation(), orvun::UserIntent::NONE);
  EXPECT_NE(built->debug.find("Applied leapmat pattern to SetTimer action successfully."),
            std::string::npos);
}

}  // namespace
}  // namespace actions
}  // namespace quality
