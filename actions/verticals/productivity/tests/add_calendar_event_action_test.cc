// The add-calendar-event action: the afternoon rule for early hours, the end time and
// its dates, the default length, the deltas, the prompt of each turn and the built
// ActionV2. Each turn goes through GetActionV2, is serialized and parsed, and comes back
// as the next turn's previous ActionV2 with its dialog turn intent presented. The clock
// seam and both zones are fixed: UTC, now 2026-12-26 10:00.
#include "actions/verticals/productivity/add_calendar_event_action.h"

#include <memory>
#include <string>
#include <vector>

#include "actions/verticals/productivity/tests/planning_turns.h"
#include "gtest/gtest.h"
#include "java/com/zarnex/quality/stringfactory/action/string_factory_input_action.pb.h"
#include "quality/dialog_manager/proto/add_event_dialog_turn_intent.pb.h"
#include "quality/dialog_manager/proto/dialog_state.pb.h"
#include "quality/orvun/api/proto/action_android_common.pb.h"
#include "quality/orvun/api/proto/calendar.pb.h"
#include "quality/orvun/api/proto/formatted_value.pb.h"
#include "quality/orvun/api/proto/localization.pb.h"
#include "quality/orvun/api/proto/modular_action_internal.pb.h"
#include "quality/orvun/api/proto/modular_action_layout.pb.h"
#include "volumbrex/rpc/action-params.pb.h"

namespace quality {
namespace actions {
namespace {

using ::quality::dialog_manager::AddEventAssertionIntent;
using ::quality::dialog_manager::AddEventPromptIntent;
using reminder_test::At;
using Key = ::orvun::ResourceSetKey;
using Message = ::orvun::LocalizableMessage;
using Status = ::volumbrex::AndroidNativeActionStatus;
using Event = AddCalendarEventAction;

// A start (or, with TRIGGER_END, an end) time as the annotator writes it: `clock` as
// "H:MM", the words said, and an optional time type.
std::string AnnotatedTime(const std::string& type, const std::string& clock,
                          const std::string& said, const std::string& time_type = "") {
  // The pieces are joined into protobuf text format, where single quotes delimit the strings, so
  // `clock` and `said` must hold no single quote. `type` and `time_type` are enum names and stand
  // unquoted. An empty `time_type` leaves the field out altogether, as an empty value would not
  // parse.
  return "anchor { anchor_type: " + type + " time { time_annotation { start_time: '" + clock +
         "' raw_text: '" + said + "'" + (time_type.empty() ? "" : " time_type: " + time_type) +
         " } } }";
}

// The date gets an anchor of its own, of type EVENT_START, beside the anchor that AnnotatedTime
// writes. A parse made of both spreads one event over several anchors, and the action has to join
// the date of one with the clock time of another.
std::string Date(const std::string& date) {
  return "anchor { anchor_type: EVENT_START date { date_annotation { start_date: '" + date +
         "' raw_text: 'that day' } } }";
}

// Adds readers for the event's arguments to the turn. start_hour, duration_ms and start_day
// dereference the result of Argument directly, so they need a built action that holds the
// argument.
struct EventBuilt : reminder_test::BuiltTurn {
  const AddEventPromptIntent& prompt() const {
    return dti().GetExtension(AddEventPromptIntent::add_event_prompt_intent);
  }
  // Searches by id because the position of an argument is no guide: the list runs 4, 1, 2, 3, 6 in
  // one test below and 1, 2, 3, 4 in another. The first match wins, and null means that the id is
  // absent. The pointer leads into this turn's action and must not be kept longer than the turn.
  const orvun::Argument* Argument(int32_t id) const {
    for (const orvun::Argument& argument : modular().argument()) {
      if (argument.id() == id) return &argument;
    }
    return nullptr;
  }
  int start_hour() const {
    return Argument(Event::kStartTimeArgumentId)
        ->GetExtension(orvun::TimeOfDayArgument::time_of_day_argument)
        .value()
        .local_time()
        .hour();
  }
  // The end of an event is stored as a length counted from its start, not as a clock time. An
  // event from 9:00 to 11:00 reads as 2 * kHourMs, and one that runs past midnight needs no second
  // date.
  int64_t duration_ms() const {
    return Argument(Event::kDurationArgumentId)
        ->GetExtension(orvun::TimeDurationArgument::time_duration_argument)
        .time_ms();
  }
  int start_day() const {
    return Argument(Event::kDateArgumentId)
        ->GetExtension(orvun::DateArgument::date_argument)
        .date()
        .day();
  }
};

class EventTurns : public reminder_test::PlanningTurns<AddCalendarEventAction, EventBuilt> {
 public:
  explicit EventTurns(bool end_time = true) : PlanningTurns(orvun::ADD_CALENDAR_EVENT) {
    input().set_enable_add_calendar_event_end_time(end_time);
    params().display_email = "Someone@Example.COM";
  }

  // Hides the base method of the same name to put the intent in front, so an empty `planning` is
  // still a valid parse. Answer is not wrapped in this way: follow-on turns write their own
  // intent, which is what lets a test reply with an ALARM.
  EventBuilt Start(const std::string& planning) {
    return PlanningTurns::Start("intent: EVENT " + planning);
  }
};

// The trailing blank separates it from the anchor that follows. As a character array it can be
// added to a std::string such as the result of Date, but not to another literal.
const char kTitle[] = "subject { raw_text: 'team meeting' } ";

// The cases pin both sides of the rule: hour 0 becomes 12, 5 becomes 17 and 6 becomes 18, while 7
// stays 7. The clock text alone does not decide, since the same 5:00 gives 17 in one case and 5 in
// another.
TEST(AddCalendarEventActionTest, EarlyHoursWithoutAnAmMarkerAreAfternoon) {
  struct Case {
    const char* name;
    std::string anchor;
    int hour;
  };
  // The marker is looked for in the words said, as a word of its own. 'at 5 am' and 'at 5 a.m.'
  // have it; in '5AM' the letters follow the digit directly, so the hour goes to 17 as if
  // unmarked. The point time in the last case carries no words and is taken as it stands.
  // TRIGGER_START counts as a start just as EVENT_START does.
  const Case kCases[] = {
      {"5 without a marker", AnnotatedTime("EVENT_START", "5:00", "at 5"), 17},
      {"5 am", AnnotatedTime("EVENT_START", "5:00", "at 5 am"), 5},
      {"5 a.m.", AnnotatedTime("EVENT_START", "5:00", "at 5 a.m."), 5},
      {"5 AM", AnnotatedTime("TRIGGER_START", "5:00", "5AM"), 17},  // no word boundary
      {"morning", AnnotatedTime("EVENT_START", "5:00", "at 5 in the morning", "MORNING"), 5},
      {"midnight hour 0", AnnotatedTime("EVENT_START", "0:30", "at 0 30"), 12},
      {"6 stays early only with a marker", AnnotatedTime("EVENT_START", "6:00", "six"), 18},
      {"7 is left alone", AnnotatedTime("EVENT_START", "7:00", "seven"), 7},
      {"a resolved time", "anchor { anchor_type: EVENT_START time { time { point { hour: 5 "
                          "minute: 0 second: 0 } } } }", 5},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EventTurns turns;
    // The 28th lies two days ahead of the fixed clock, so the choice between today and tomorrow
    // plays no part here.
    EventBuilt built = turns.Start(kTitle + Date("2026/12/28") + c.anchor);
    EXPECT_EQ(built.start_hour(), c.hour);
  }
}

TEST(AddCalendarEventActionTest, EndTimesAndTheirDates) {
  struct Case {
    const char* name;
    std::string anchors;
    int start_hour;
    int start_day;
    int64_t duration_ms;
  };
  // The clock stands at 10:00 on the 26th. An end at 15:00 alone gives a start at 15 - 1 = 14,
  // still ahead, so the day is 26. From 22:00 to 1:00 takes two hours up to midnight and one after
  // it, 3 in total. A start at 16:00 is ahead today, while 8:00 has gone by and moves to the 27th.
  const Case kCases[] = {
      // Only an end: the event starts an hour before it, today while still ahead.
      {"only an end at 15:00", AnnotatedTime("TRIGGER_END", "15:00", "until 3 pm"), 14, 26,
       Event::kHourMs},
      {"from 9 to 11 on the 28th",
       Date("2026/12/28") + AnnotatedTime("EVENT_START", "9:00", "9 am") +
           AnnotatedTime("TRIGGER_END", "11:00", "11 am"),
       9, 28, 2 * Event::kHourMs},
      // The end before the start: the end falls on the next day.
      {"from 22:00 to 1 am",
       Date("2026/12/28") + AnnotatedTime("EVENT_START", "22:00", "10 pm") +
           AnnotatedTime("TRIGGER_END", "1:00", "1 am"),
       22, 28, 3 * Event::kHourMs},
      {"a start only gets an hour", AnnotatedTime("EVENT_START", "16:00", "4 pm"), 16, 26,
       Event::kHourMs},
      {"a start already past today is tomorrow", AnnotatedTime("EVENT_START", "8:00", "8 am"), 8,
       27, Event::kHourMs},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EventTurns turns;
    EventBuilt built = turns.Start(kTitle + c.anchors);
    EXPECT_EQ(built.start_hour(), c.start_hour);
    EXPECT_EQ(built.start_day(), c.start_day);
    EXPECT_EQ(built.duration_ms(), c.duration_ms);
    // Holds whatever a case's expected value says: the length of an event is above zero. An end
    // taken on the start's own day would break this for 22:00 to 1:00, giving minus 21 hours.
    EXPECT_GT(built.duration_ms(), 0);
  }
}

TEST(AddCalendarEventActionTest, WithoutEndTimesEveryEventLastsAnHour) {
  EventTurns turns(/*end_time=*/false);
  // The parse names an end at 11:00 all the same. With end times off it has no effect, and the
  // event takes the default hour instead of the two hours said.
  EventBuilt built = turns.Start(kTitle + Date("2026/12/28") +
                            AnnotatedTime("EVENT_START", "9:00", "9 am") +
                            AnnotatedTime("TRIGGER_END", "11:00", "11 am"));
  EXPECT_EQ(built.duration_ms(), Event::kHourMs);
  EXPECT_EQ(built.Argument(Event::kStartTimeArgumentId)->label_l10n().id(),
            Message::GENERIC_ACTION_TIME_LABEL);
  EXPECT_TRUE(built.HasCondition("NONE"));  // the confirmation prompt
  // No end-time prompt: a SELECT of the duration is refused silently.
  EventBuilt select = turns.Answer("intent: EVENT delta { delta_type: SELECT field_type: DURATION }");
  EXPECT_EQ(select.debug.find("Prompting for requested field"), std::string::npos);
  EXPECT_EQ(select.debug.find("Unsupported field for SELECT"), std::string::npos);
  EXPECT_NE(select.key(), Key::TIME_GET_END);
  EXPECT_EQ(select.duration_ms(), Event::kHourMs);
  // With end times a SELECT of the duration asks for the end.
  EventTurns enabled;
  // The same question in a dialog of its own, this time with end times on. The event already has a
  // length, the default hour, so the prompt is an update of a known value and not a request for a
  // missing one.
  enabled.Start(kTitle + Date("2026/12/28") + AnnotatedTime("EVENT_START", "9:00", "9 am"));
  EventBuilt asked = enabled.Answer("intent: EVENT delta { delta_type: SELECT field_type: DURATION }");
  EXPECT_EQ(asked.key(), Key::TIME_GET_END);
  EXPECT_TRUE(asked.HasCondition("ADD_CALENDAR_EVENT_UPDATE"));
  // What is asked for is an end time, yet the prompted argument is the duration, because that is
  // where the end is kept.
  EXPECT_EQ(asked.action->interaction_info().prompted_argument_id(0), Event::kDurationArgumentId);
  EXPECT_EQ(asked.action->interaction_info().prompted_field(), 17);
}

TEST(AddCalendarEventActionTest, DateTitleAndConfirmationDialog) {
  EventTurns turns;
  turns.status()->set_repeated_prompted_argument_ids_status(Status::SUPPORTED);
  // With nothing but the intent, the date and time are asked for first, then the title, then the
  // confirmation. Each answer below supplies what the last prompt asked for.
  EventBuilt first = turns.Start("");
  EXPECT_EQ(first.key(), Key::DATE_GET);
  EXPECT_EQ(first.prompt().field(), dialog_manager::DATE_TIME);
  EXPECT_TRUE(first.prompt().is_end_time_enabled());
  EXPECT_NE(first.debug.find("Adding prompt for datetime to DTI."), std::string::npos);
  const orvun::InteractionInfo& asked = first.action->interaction_info();
  ASSERT_EQ(asked.prompted_argument_id_size(), 3);
  EXPECT_EQ(asked.prompted_field(), 18);
  EXPECT_TRUE(asked.expecting_spoken_response());
  EXPECT_EQ(first.dti().logging_state().state(), dialog_manager::LoggingState::PROMPTED_DATETIME);

  // The answer is an EVENT parse without a delta: an implicit delta.
  EventBuilt second = turns.Answer("intent: EVENT " + Date("2026/12/28") +
                              AnnotatedTime("EVENT_START", "10:00", "10 am"));
  EXPECT_NE(second.debug.find("Using add-event parse as implicit delta."), std::string::npos);
  // The previous answer filled the date and time, so the title is the next thing missing.
  EXPECT_EQ(second.key(), Key::SUBJECT_GET);
  EXPECT_EQ(second.prompt().field(), dialog_manager::TITLE);
  EXPECT_EQ(second.action->interaction_info().prompted_argument_id(0), Event::kTitleArgumentId);
  EXPECT_EQ(second.action->interaction_info().prompted_field(), 3);
  EXPECT_TRUE(second.action->interaction_info().is_follow_on());

  EventBuilt third = turns.Answer(std::string("intent: EVENT ") + kTitle);
  EXPECT_EQ(third.key(), Key::ACTION_CONFIRM);
  EXPECT_EQ(third.prompt().prompt_type(), AddEventPromptIntent::CONFIRM);
  EXPECT_EQ(third.action->interaction_info().prompted_field(), 1);
  // Hour and day were given on the turn before and not in this answer. They get here through the
  // previous ActionV2, so these two lines check that the round trip keeps them.
  EXPECT_EQ(third.start_hour(), 10);
  EXPECT_EQ(third.start_day(), 28);

  EventBuilt fourth = turns.Answer("intent: EVENT delta { delta_type: CONFIRM }");
  EXPECT_EQ(fourth.key(), Key::ACTION_PERFORM);
  EXPECT_TRUE(fourth.action->interaction_info().execute());
  EXPECT_FALSE(fourth.action->interaction_info().expecting_spoken_response());
  EXPECT_EQ(fourth.dti().GetExtension(AddEventAssertionIntent::add_event_assertion_intent).assertion(),
            dialog_manager::CREATE);
  EXPECT_EQ(fourth.dti().logging_state().state(), dialog_manager::LoggingState::EXECUTING);
}

TEST(AddCalendarEventActionTest, DeclinedConfirmationAsksForTheField) {
  EventTurns turns;
  turns.Start(kTitle + Date("2026/12/28") + AnnotatedTime("EVENT_START", "10:00", "10 am"));
  // A no does not end the dialog. It refuses the event as read out, so the next question is which
  // field to change; ending the dialog takes the CANCEL at the end of this test.
  EventBuilt declined = turns.Answer("intent: EVENT delta { delta_type: YES_OR_NO is_yes: false }");
  EXPECT_NE(declined.debug.find("Confirmation declined: prompting for field."), std::string::npos);
  EXPECT_EQ(declined.key(), Key::FIELD_GET);
  EXPECT_EQ(declined.prompt().field(), dialog_manager::FIELD_TO_CHANGE);
  // The answer names the time: the start time is asked again as an update.
  EventBuilt select = turns.Answer("intent: EVENT delta { delta_type: SELECT field_type: TIME }");
  EXPECT_EQ(select.key(), Key::TIME_GET_START);
  EXPECT_TRUE(select.prompt().is_prompt_for_update());
  EXPECT_TRUE(select.HasCondition("ADD_CALENDAR_EVENT_UPDATE"));
  EXPECT_FALSE(select.HasCondition("ADD_CALENDAR_EVENT_MISSING_END_TIME"));
  // A yes is refused; a cancel ends the dialog.
  EventBuilt yes = turns.Answer("intent: EVENT delta { delta_type: YES_OR_NO is_yes: true }");
  // A time was asked for, so a yes answers nothing. The dialog stays open after the refusal, which
  // the CANCEL on the next turn relies on.
  EXPECT_NE(yes.debug.find("where is_yes is true"), std::string::npos);
  EventBuilt cancel = turns.Answer("intent: EVENT delta { delta_type: CANCEL }");
  EXPECT_EQ(cancel.key(), Key::ACTION_CANCELED);
  EXPECT_TRUE(cancel.action->interaction_info().cancel());
  EXPECT_EQ(cancel.dti().GetExtension(AddEventAssertionIntent::add_event_assertion_intent).assertion(),
            dialog_manager::CANCEL);
}

TEST(AddCalendarEventActionTest, TwoConfirmationPromptsAndTheBailOut) {
  EventTurns turns;
  EventBuilt first = turns.Start(kTitle + Date("2026/12/28") +
                            AnnotatedTime("EVENT_START", "10:00", "10 am"));
  EXPECT_EQ(first.key(), Key::ACTION_CONFIRM);
  EXPECT_TRUE(first.HasCondition("NONE"));
  // Presence is checked apart from the value because 0 is also what an unset number would read as.
  // On the reprompt below the field has to be absent, not merely 0.
  EXPECT_TRUE(first.input().has_alternative_number());
  EXPECT_EQ(first.input().alternative_number(), 0);
  // Two counters run side by side. confirmation_count stays at 1 while the same confirmation is
  // repeated; reprompt_count reaches 1 and 2 with the first two failed answers, and the third ends
  // the dialog.
  EXPECT_EQ(first.dti().confirmation_count(), 1);
  // An answer that matches nothing: the confirmation again, counted, without "NONE".
  EventBuilt second = turns.Answer("intent: ALARM");
  // ALARM is a different intent, so the path that takes an EVENT parse as an implicit delta does
  // not apply and the turn counts as a failed answer.
  EXPECT_EQ(second.key(), Key::ACTION_CONFIRM);
  EXPECT_FALSE(second.HasCondition("NONE"));
  EXPECT_FALSE(second.input().has_alternative_number());
  EXPECT_EQ(second.dti().reprompt_count(), 1);
  EXPECT_EQ(second.dti().confirmation_count(), 1);  // carried over
  EventBuilt third = turns.Answer("intent: ALARM");
  EXPECT_EQ(third.dti().reprompt_count(), 2);
  // The third failed answer bails out.
  EventBuilt fourth = turns.Answer("intent: ALARM");
  EXPECT_EQ(fourth.key(), Key::ACTION_BAILOUT);
  EXPECT_EQ(fourth.dti().GetExtension(AddEventAssertionIntent::add_event_assertion_intent).assertion(),
            dialog_manager::REPROMPT_BAIL_OUT);
  EXPECT_FALSE(fourth.action->interaction_info().expecting_spoken_response());
}

TEST(AddCalendarEventActionTest, BuiltActionV2) {
  EventTurns turns;
  turns.input().set_enable_add_calendar_event_location(true);
  turns.status()->set_signed_in_requirement_status(Status::SUPPORTED);
  turns.status()->set_use_post_execution_tts_status(Status::SUPPORTED);
  // Place and time share one anchor here while the date stands in another; both have to end up in
  // the same event.
  EventBuilt built = turns.Start(kTitle + Date("2026/12/28") +
                            "anchor { anchor_type: EVENT_START location { raw_text: 'the office' } "
                            "time { time_annotation { start_time: '10:00' raw_text: '10 am' } } }");
  EXPECT_EQ(built.action->metadata().action_type(), orvun::ADD_CALENDAR_EVENT);
  EXPECT_EQ(built.modular().ve_ui_type(), 7413);
  // The title comes before the date, start, duration and location, so the order is not that of the
  // ids. The size is asserted first because the loop reads five entries by index.
  const int32_t kOrder[] = {4, 1, 2, 3, 6};
  ASSERT_EQ(built.modular().argument_size(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(built.modular().argument(i).id(), kOrder[i]);
  EXPECT_EQ(built.Argument(6)->GetExtension(orvun::StringArgument::string_argument).value(),
            "the office");
  EXPECT_EQ(built.Argument(6)->label_l10n().id(), Message::REMINDER_LOCATION_LABEL);
  // The arguments form a chain: the start time names the date argument it belongs to, 1, and the
  // duration names the start time it counts from, 2. Renumbering an argument means changing these
  // references too.
  EXPECT_EQ(built.Argument(2)->GetExtension(orvun::TimeOfDayArgument::time_of_day_argument)
                .date_argument_id(),
            1);
  EXPECT_EQ(built.Argument(3)->GetExtension(orvun::TimeDurationArgument::time_duration_argument)
                .offset_time_argument_id(),
            2);
  const orvun::UserIntent& intent = built.modular().user_intent(0);
  const auto& calendar = intent.execute_info(0).GetExtension(
      orvun::AddCalendarEventExecutionInfo::add_calendar_event_info);
  EXPECT_EQ(calendar.account(), "someone@example.com");
  EXPECT_EQ(calendar.title_argument_id(), 4);
  // The end time points at argument 3, the duration, so the end is found by adding it to the
  // start.
  EXPECT_EQ(calendar.end_time_argument_id(), 3);
  // The edit intent opens Android's insert screen with the values filled in. The extras use the
  // platform's own key names, so a different spelling would leave a field blank there.
  const auto& insert =
      intent.edit_info(0).GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
  EXPECT_EQ(insert.action(), "android.intent.action.INSERT");
  // The event's own extras come first; the builder's finishing steps may append more.
  ASSERT_GE(insert.extra_size(), 3);
  EXPECT_EQ(insert.extra(0).key(), "title");
  EXPECT_EQ(insert.extra(1).key(), "beginTime");
  EXPECT_EQ(insert.extra(2).key(), "endTime");
  EXPECT_EQ(intent.done().prompt(0).vocalized_prompt().string_value_l10n().id(),
            Message::ADD_CALENDAR_DONE_TTS);
  EXPECT_EQ(intent.done().secondary_display_text(0).parameter_size(), 4);
  EXPECT_TRUE(intent.done()
                  .primary_execution_info(0)
                  .GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info)
                  .is_launch_intent());
  EXPECT_EQ(intent.uncertain_result().prompt(0).vocalized_prompt().string_value_l10n().id(),
            Message::ADD_CALENDAR_PERFORM_TTS);
  ASSERT_EQ(built.modular().requirement_size(), 1);
  EXPECT_EQ(built.modular().requirement(0).type(), orvun::Requirement::SIGNED_IN);
  EXPECT_EQ(built.modular().prompts().perform_set(0).vocalized_prompt().string_value_l10n().id(),
            Message::GENERIC_PERFORM_WITH_POST_EXECUTION_TTS);
  // Five arguments but four prompts: the location has none. The switches test below lists the
  // prompted arguments, 1 to 4.
  EXPECT_EQ(built.modular().prompts().prompt_size(), 4);
  EXPECT_EQ(built.action->interaction_info().suggested_delay_ms(), 0);
}


// The preferred app's name and package are constants the client fills in; they refer to
// no argument, so the parameters carry a transformation and no argument id.
TEST(AddCalendarEventActionTest, PreferredAppParametersNameNoArgument) {
  EventTurns turns;
  // Title and date are given and the time is not, so the event is still incomplete. The edit
  // intent and the outcome states are built all the same.
  EventBuilt built = turns.Start(kTitle + Date("2026/12/28"));
  const orvun::UserIntent& intent = built.modular().user_intent(0);
  // An ASSERT returns from the function it stands in. Inside this lambda it leaves the lambda
  // alone, so a bad label in one place does not stop the checks of the others, and `where` says
  // which place failed. The lambda has to return void for ASSERT to compile.
  const auto check_label = [](const orvun::ExecutionInfo& info, const std::string& where) {
    ASSERT_EQ(info.label().parameter_size(), 1) << where;
    EXPECT_EQ(info.label().parameter(0).transformation(),
              orvun::FormattedParameter::CONSTANT_PREFERRED_APP_NAME)
        << where;
    EXPECT_FALSE(info.label().parameter(0).has_argument_id()) << where;
  };
  check_label(intent.edit_info(0), "edit");
  // The states are held by reference and belong to `built`, which outlives the table.
  const struct {
    const char* name;
    const orvun::ExecutionState& state;
  } states[] = {{"done", intent.done()},
                {"error", intent.error()},
                {"uncertain", intent.uncertain_result()}};
  for (const auto& s : states) {
    ASSERT_EQ(s.state.primary_execution_info_size(), 1) << s.name;
    const orvun::ExecutionInfo& launch = s.state.primary_execution_info(0);
    check_label(launch, s.name);
    const auto& android =
        launch.GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
    ASSERT_EQ(android.pkg().parameter_size(), 1) << s.name;
    EXPECT_EQ(android.pkg().parameter(0).transformation(),
              orvun::FormattedParameter::CONSTANT_PREFERRED_APP_PACKAGE)
        << s.name;
    EXPECT_FALSE(android.pkg().parameter(0).has_argument_id()) << s.name;
  }
}

// Without the end time and with the "when" fields first: the title goes last, the start
// time has the generic label, the end time is not shown; the statuses drive the prober,
// the device-account fallback and the spoken done prompt.
TEST(AddCalendarEventActionTest, ArgumentsIntentAndPromptsFollowTheSwitches) {
  // One value drives three statuses, so the two runs differ in the chooser argument, the prober,
  // the account fallback and the prompts together. What must not depend on the statuses is
  // compared with the same fixed values in both runs.
  for (bool supported : {true, false}) {
    SCOPED_TRACE(supported);
    EventTurns turns(/*end_time=*/false);
    turns.input().mutable_experimental_flags()->set_add_calendar_event_display_when_fields_first(
        true);
    const Status::ActionStatus value = supported ? Status::SUPPORTED : Status::DISABLED;
    turns.status()->set_provider_argument_status(value);
    turns.status()->set_fall_back_to_device_account_for_calendar_status(value);
    turns.status()->set_use_post_execution_tts_status(value);
    EventBuilt built = turns.Start(kTitle + Date("2026/12/28"));
    std::vector<int32_t> ids;
    // Collected in list order, because the order is what is checked: with this flag the title, 4,
    // stands behind the date, start and duration, where BuiltActionV2 has it in front.
    for (const orvun::Argument& argument : built.modular().argument()) ids.push_back(argument.id());
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4}));
    // The app chooser's argument, under the calendar's id 5, when the client takes it.
    EXPECT_EQ(built.modular().has_provider_argument(), supported);
    if (supported) {
      EXPECT_EQ(built.modular().provider_argument().id(), 5);
    }
    const struct {
      int32_t id;
      int ve_ui_type;
      int label;
    } arguments[] = {{4, 7416, Message::ADD_CALENDAR_TITLE_LABEL},
                     {1, 8148, Message::ADD_CALENDAR_DATE_LABEL},
                     {2, 8149, Message::GENERIC_ACTION_TIME_LABEL},
                     {3, 8150, Message::ADD_CALENDAR_END_TIME_LABEL}};
    for (const auto& a : arguments) {
      ASSERT_NE(built.Argument(a.id), nullptr) << a.id;
      EXPECT_EQ(built.Argument(a.id)->ve_ui_type(), a.ve_ui_type) << a.id;
      EXPECT_EQ(built.Argument(a.id)->label_l10n().id(), a.label) << a.id;
    }
    // Stored as a length but rendered as a clock time: an hour from 9:00 is to read as 10:00.
    EXPECT_EQ(built.Argument(3)
                  ->GetExtension(orvun::TimeDurationArgument::time_duration_argument)
                  .render_info()
                  .style(),
              orvun::TimeDurationRenderInfo::ABSOLUTE_TIME);

    const orvun::UserIntent& intent = built.modular().user_intent(0);
    // The duration, 3, is required but not shown: with end times off it still has its default
    // hour, and the shown list leaves it out. Both lists are copied into vectors so that their
    // order counts in the comparison as well.
    EXPECT_EQ(std::vector<int32_t>(intent.required_argument_id().begin(),
                                   intent.required_argument_id().end()),
              (std::vector<int32_t>{4, 2, 1, 3}));
    EXPECT_EQ(std::vector<int32_t>(intent.shown_argument_id().begin(),
                                   intent.shown_argument_id().end()),
              (std::vector<int32_t>{4, 1, 2}));
    EXPECT_EQ(intent.title().string_value_l10n().id(), Message::ADD_CALENDAR_CARD_TITLE);
    EXPECT_EQ(intent.service_selection_title().string_value_l10n().id(),
              Message::ADD_CALENDAR_SERVICE_SELECTION_TITLE);
    EXPECT_TRUE(intent.is_undoable());
    const orvun::ExecutionInfo& main = intent.execute_info(0);
    EXPECT_EQ(main.label().string_value_l10n().id(), Message::ADD_CALENDAR_SET_LABEL);
    EXPECT_EQ(main.ve_ui_type(), 7419);
    const auto& calendar =
        main.GetExtension(orvun::AddCalendarEventExecutionInfo::add_calendar_event_info);
    EXPECT_EQ(calendar.start_time_argument_id(), 2);
    EXPECT_EQ(calendar.fall_back_to_device_account(), supported);
    // The same prober is expected on the execute, edit and done intents. HasExtension is asked
    // first because a missing extension would read as an empty default, and the unsupported run
    // skips the rest.
    for (const orvun::ExecutionInfo* info :
         {&main, &intent.edit_info(0), &intent.done().primary_execution_info(0)}) {
      EXPECT_EQ(info->HasExtension(orvun::AndroidIntentExecutionInfo::android_prober_intent_info),
                supported);
      if (!supported) continue;
      const auto& prober =
          info->GetExtension(orvun::AndroidIntentExecutionInfo::android_prober_intent_info);
      EXPECT_EQ(prober.action(), "android.intent.action.VIEW");
      EXPECT_EQ(prober.data().string_value(), "content://com.android.calendar/events/1234");
    }
    const auto& insert =
        intent.edit_info(0).GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
    EXPECT_EQ(insert.data().string_value(), "content://com.android.calendar/events");
    EXPECT_EQ(intent.edit_info(0).ve_ui_type(), 7418);
    EXPECT_EQ(intent.edit_info(0).built_in_icon(), orvun::OPEN);
    // Android takes the begin and end times as long integers in milliseconds, hence LONG and
    // DATE_TIME_MS. Indices 1 and 2 are beginTime and endTime, in the order that BuiltActionV2
    // checks by key.
    EXPECT_EQ(insert.extra(1).type(), orvun::AndroidBundleKeyValue::LONG);
    EXPECT_EQ(insert.extra(1).value().parameter(0).argument_id(), 2);
    EXPECT_EQ(insert.extra(1).value().parameter(0).transformation(),
              orvun::FormattedParameter::DATE_TIME_MS);
    EXPECT_EQ(insert.extra(2).value().parameter(0).argument_id(), 3);

    const orvun::FormattedValue& done_text = intent.done().secondary_display_text(0);
    EXPECT_EQ(done_text.string_value_l10n().id(), Message::ADD_CALENDAR_DONE_DISPLAY_TEXT);
    // Argument 2 appears twice, once formatted as a date and once as a time, because the start
    // time refers to its date. The value -1 marks the title, which has no date format to compare.
    const struct {
      int32_t argument_id;
      int content;
      int format;
    } parameters[] = {{4, -1, -1},
                      {2, orvun::DateFormat::DATE, orvun::DateFormat::MEDIUM},
                      {2, orvun::DateFormat::TIME, orvun::DateFormat::SHORT},
                      {3, orvun::DateFormat::TIME, orvun::DateFormat::SHORT}};
    ASSERT_EQ(done_text.parameter_size(), 4);
    for (int i = 0; i < 4; ++i) {
      const orvun::FormattedParameter& parameter = done_text.parameter(i);
      EXPECT_EQ(parameter.argument_id(), parameters[i].argument_id) << i;
      if (parameters[i].content < 0) {
        EXPECT_FALSE(parameter.has_date_format()) << i;
        continue;
      }
      EXPECT_EQ(parameter.transformation(), orvun::FormattedParameter::FORMATTED_DATE_TIME) << i;
      EXPECT_EQ(parameter.date_format().content(), parameters[i].content) << i;
      EXPECT_EQ(parameter.date_format().format(), parameters[i].format) << i;
    }
    EXPECT_EQ(intent.done().prompt(0).display_prompt().string_value_l10n().id(),
              Message::ADD_CALENDAR_DONE_SARNITH);
    // Speech follows the status while the displayed text does not. Done and error keep their
    // display prompt in both runs, the uncertain state goes from one prompt to none, and the
    // canceled state is spoken in either run.
    EXPECT_EQ(intent.done().prompt(0).has_vocalized_prompt(), supported);
    EXPECT_EQ(intent.error().prompt(0).display_prompt().string_value_l10n().id(),
              Message::ADD_CALENDAR_SAVING_FAILED);
    EXPECT_EQ(intent.error().prompt(0).has_vocalized_prompt(), supported);
    EXPECT_EQ(intent.uncertain_result().prompt_size(), supported ? 1 : 0);
    EXPECT_EQ(intent.canceled().prompt(0).display_prompt().string_value_l10n().id(),
              Message::ADD_CALENDAR_CANCELED_SARNITH);
    EXPECT_EQ(intent.canceled().prompt(0).vocalized_prompt().string_value_l10n().id(),
              Message::ADD_CALENDAR_CANCELED_TTS);

    const orvun::ActionPrompts& prompts = built.modular().prompts();
    EXPECT_EQ(prompts.confirm_set(0).display_prompt().string_value_l10n().id(),
              Message::ADD_CALENDAR_CONFIRM_SARNITH);
    EXPECT_EQ(prompts.confirm_set(0).vocalized_prompt().string_value_l10n().id(),
              Message::ADD_CALENDAR_MISSING_CONFIRMATION_TTS);
    EXPECT_EQ(prompts.perform_set(0).vocalized_prompt().string_value_l10n().id(),
              supported ? Message::GENERIC_PERFORM_WITH_POST_EXECUTION_TTS
                        : Message::ADD_CALENDAR_PERFORM_TTS);
    EXPECT_EQ(prompts.no_app_available_set().display_prompt().string_value_l10n().id(),
              Message::ADD_CALENDAR_NO_APP_AVAILABLE_SARNITH);
    const struct {
      int32_t argument_id;
      int display;
      int vocalized;
    } argument_prompts[] = {
        {1, Message::ADD_CALENDAR_DAY_ARGUMENT_PROMPT_SARNITH, Message::ADD_CALENDAR_MISSING_DATE_TTS},
        {2, Message::ADD_CALENDAR_START_TIME_ARGUMENT_PROMPT_SARNITH,
         Message::ADD_CALENDAR_MISSING_START_TIME_TTS},
        {3, Message::ADD_CALENDAR_MISSING_END_TIME_SARNITH, Message::ADD_CALENDAR_MISSING_END_TIME_TTS},
        {4, Message::ADD_CALENDAR_TITLE_ARGUMENT_PROMPT_SARNITH,
         Message::ADD_CALENDAR_MISSING_TITLE_TTS}};
    // The chooser's prompt for argument 5 follows when its argument was added.
    ASSERT_EQ(prompts.prompt_size(), supported ? 5 : 4);
    // The chooser's prompt comes last, so the first four indices mean the same in both runs and
    // the loop below need not know about it.
    if (supported) {
      EXPECT_EQ(prompts.prompt(4).prompted_argument_id(), 5);
    }
    for (int i = 0; i < 4; ++i) {
      const orvun::ArgumentPrompt& prompt = prompts.prompt(i);
      EXPECT_EQ(prompt.prompted_argument_id(), argument_prompts[i].argument_id) << i;
      const orvun::ResourceSet& set =
          prompt.GetExtension(orvun::UndefinedArgumentPrompt::undefined_argument_prompt)
              .resource_set(0);
      EXPECT_EQ(set.display_prompt().string_value_l10n().id(), argument_prompts[i].display) << i;
      EXPECT_EQ(set.vocalized_prompt().string_value_l10n().id(), argument_prompts[i].vocalized)
          << i;
    }
  }
}

}  // namespace
}  // namespace actions
}  // namespace quality
