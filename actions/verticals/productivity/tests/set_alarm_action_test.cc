// The set-alarm action: its validation of time and recurrence as a table (with the clock
// seam and TZ fixed), and its dialogs over several turns as the app drives them: each
// turn's action is built from the previous ActionV2, applies the answer and builds; the
// dialog turn intent it hands to the string factory is presented to the next turn.
#include "actions/verticals/productivity/set_alarm_action.h"

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/message.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "java/com/zarnex/quality/stringfactory/action/string_factory_input_action.pb.h"
#include "java/com/zarnex/quality/stringfactory/string_factory_input.pb.h"
#include "quality/conversational/discourse/client_opt_in_context.pb.h"
#include "quality/dialog_manager/proto/dialog_context.pb.h"
#include "quality/dialog_manager/proto/dialog_state.pb.h"
#include "quality/dialog_manager/proto/set_alarm_dialog_turn_intent.pb.h"
#include "quality/orvun/api/proto/formatted_value.pb.h"
#include "quality/orvun/api/proto/localization.pb.h"

namespace quality {
namespace actions {
namespace {

using ::google::protobuf::TextFormat;
using ::nlp_semantic_parsing::models::planning::Planning;
using ::quality::dialog_manager::DialogTurnIntent;
using ::quality::dialog_manager::SetAlarmPromptIntent;
using Key = ::orvun::ResourceSetKey;

// Saturday 26 December 2026 at the given local (UTC) time.
int64_t At(int hour, int minute) {
  // The zone is passed explicitly, so the value does not depend on TZ. At(22, 0) is 22:00 UTC on
  // the 26th, and the dates in the plannings below are chosen around that day.
  return absl::ToUnixMillis(
      absl::FromCivil(absl::CivilMinute(2026, 12, 26, hour, minute), absl::UTCTimeZone()));
}

// Fixes the process time zone, which the calendar arithmetic under test reads through the C
// library. The setting belongs to the process, not to the object, so it remains after the object
// is gone.
class ProcessZone {
 public:
  ProcessZone() {
    // The last argument overwrites a TZ inherited from the environment; without it the results
    // would depend on the machine running the test.
    setenv("TZ", "UTC", 1);
    // Makes the C library read the new TZ now instead of keeping a zone it loaded earlier.
    tzset();
  }
};

// The outcome of one turn: the built action and its debug text, with shortcuts to the parts the
// tests check. The accessors that return references or pointers look into `action`, so the
// AlarmBuilt must outlive what they return.
struct AlarmBuilt {
  orvun::ActionV2 action;
  std::string debug;
  const orvun::StringFactoryInput& input() const { return action.GetExtension(orvun::StringFactoryExtension::string_factory_action_input); }
  const DialogTurnIntent& dti() const {
    return input().GetExtension(orvun::StringFactoryInputAction::action_input).dialog_turn_intent();
  }
  const orvun::ModularAction& modular() const {
    return action.GetExtension(orvun::ModularAction::modular_action);
  }
  // Returned as int so that it compares directly with the Key enumerators and with the int columns
  // of the case tables.
  int key() const { return input().resource_set_key().key(); }
  std::vector<std::string> conditions() const {
    return {input().condition().begin(), input().condition().end()};
  }
  // Searches by id, not by position, and gives null when the action lacks the argument. Tests use
  // that null to check absence, so a caller that expects the argument has to check before
  // dereferencing.
  const orvun::Argument* argument(int id) const {
    for (const orvun::Argument& argument : modular().argument()) {
      if (argument.id() == id) return &argument;
    }
    return nullptr;
  }
  // Reads the first execute entry of the first user intent, so the action must have both. The
  // order of the extras is kept, and tests rely on it.
  std::vector<std::string> extra_keys() const {
    std::vector<std::string> keys;
    const auto& intent = modular().user_intent(0).execute_info(0).GetExtension(
        orvun::AndroidIntentExecutionInfo::android_intent_info);
    // The alarm's own extras come first; the builder's finishing steps may append more.
    for (const auto& extra : intent.extra()) {
      // rfind with start position 0 can match only at the beginning, so this is a prefix test that
      // does not scan the whole key.
      if (extra.key().rfind("android.intent.extra.alarm.", 0) == 0) keys.push_back(extra.key());
    }
    return keys;
  }
};

// Plays the client over several turns. Start makes the first turn, each Answer builds on the turn
// before it, and Finish stores what the next turn needs: the action in previous_ and the presented
// prompt in context_. Turns must therefore run in order, beginning with Start.
class AlarmDialog {
 public:
  explicit AlarmDialog(int64_t now_ms, bool recurring = true, const std::string& zone = "UTC") {
    input_.set_enable_follow_on_actions(true);
    input_.set_enable_recurring_alarm(recurring);
    input_.add_ebbmoor_action_type(static_cast<volumbrex::VimbaryActionType::Type>(
        Action::FollowOnTypeOf(orvun::SET_ALARM)));
    // params_ keeps the addresses of input_ and context_, so later changes to either reach the
    // following turns without setting the parameters again. For the same reason a dialog must not
    // be copied or moved: the copy's params_ would still point into the source object.
    params_.set_action_input(&input_);
    params_.set_dialog_context(&context_);
    params_.time_zone = zone;
    params_.current_time_ms = now_ms;
  }

  // For client capabilities that the constructor does not cover. Changes must be made before the
  // turn that should see them.
  volumbrex::ActionInput* input() { return &input_; }

  // The user opted in and may choose the clock app by voice.
  void EnableAppSelectionByVoice() {
    // Voice selection is set up in two places, the opt-in context and the per-action parameters.
    // The opt-in pointer is set only here, so dialogs that skip this call run without an opt-in
    // context.
    opt_in_.mutable_device_state_and_content_status()->set_opted_in(true);
    params_.client_opt_in_context = &opt_in_;
    (*input_.mutable_action_type_params())[orvun::SET_ALARM].set_app_selection_by_voice_enabled(
        true);
  }

  AlarmBuilt Start(const std::string& planning) {
    // The interpretation is a local that the action is given by address; building inside this
    // function keeps it alive for as long as the action uses it.
    Interpretation interpretation;
    // The intent is put in front of the caller's text, so an empty planning still parses and means
    // an alarm request that gives neither time nor recurrence.
    EXPECT_TRUE(TextFormat::ParseFromString("intent: ALARM " + planning,
                                            interpretation.MutableExtension(Planning::planning)))
        << planning;
    // The null third argument is the previous action: its absence is what makes this a first turn.
    SetAlarmAction action(&params_, &interpretation, nullptr);
    return Finish(&action);
  }

  // One follow-on turn answering with a planning parse of intent ALARM.
  AlarmBuilt Answer(const std::string& planning, bool* applied = nullptr) {
    // The reverse of Start: no interpretation, but the previous action. The answer arrives
    // afterwards through ApplyParsesWithDialogState.
    SetAlarmAction action(&params_, nullptr, &previous_);
    nlp_semantic_parsing::AnalyzerResponse response;
    // Wraps the planning text in a full analyzer response, because an answer is applied from
    // parses and not from a bare interpretation. The planning sits in the interpretation as an
    // extension, hence the bracketed name.
    const std::string text =
        "parse { identifiers { domain: 'planning' } interpretation_list { interpretation {"
        " [nlp_semantic_parsing.models.planning.Planning.planning] { intent: ALARM " +
        planning + " } } } }";
    EXPECT_TRUE(TextFormat::ParseFromString(text, &response)) << text;
    std::string debug;
    // Must run before Finish, which builds the action with the answer merged in and then replaces
    // the dialog state read here with the one for the next turn.
    const bool result = action.ApplyParsesWithDialogState(context_.dialog_state(), response, &debug);
    if (applied != nullptr) *applied = result;
    AlarmBuilt built = Finish(&action);
    // The messages from applying go before those from building, so a test can search one string
    // for both.
    built.debug = debug + built.debug;
    return built;
  }

 private:
  AlarmBuilt Finish(SetAlarmAction* action) {
    AlarmBuilt result;
    std::unique_ptr<orvun::ActionV2> built = action->GetActionV2(&result.debug);
    // EXPECT with an explicit return, since gtest's ASSERT macros cannot be used in a function
    // that returns a value. On a null action the caller gets an empty AlarmBuilt, and previous_
    // and context_ keep their earlier content.
    EXPECT_NE(built, nullptr);
    if (built == nullptr) return result;
    // The action goes through its serialized bytes, so the checks and the next turn see only what
    // survives encoding, as between a server and a client.
    EXPECT_TRUE(result.action.ParseFromString(built->SerializeAsString()));
    // Done only after building, because the current action was constructed with the address of
    // previous_.
    previous_ = result.action;
    // The client presents the turn's intent as the server's in-focus prompt.
    context_.Clear();
    // Clearing first leaves exactly one presented intent, that of the latest turn. Reprompt counts
    // and the recurrence flag reach the next turn inside this intent, so without it each answer
    // would lack the prompt it replies to.
    auto* presented = context_.mutable_dialog_state()->add_presented_dialog_turn_intents();
    presented->set_dialog_turn_driver(dialog_manager::PresentedDialogTurnIntent::IN_FOCUS_SERVER);
    *presented->mutable_dialog_turn_intent() = result.dti();
    return result;
  }

  // Declared first so that it is constructed first: TZ is fixed before the other members and the
  // constructor body run.
  ProcessZone zone_;
  volumbrex::ActionInput input_;
  knowledge_context::ClientOptInContext opt_in_;
  dialog_manager::DialogContext context_;
  orvun::ActionConverterParams params_;
  orvun::ActionV2 previous_;
};

// A time without a date. Said at 22:00 it is accepted, since the next 07:00 is nine hours ahead
// and not fifteen hours ago.
constexpr char kAtSeven[] =
    "anchor { anchor_type: TRIGGER_START time { time { point { hour: 7 minute: 0 second: 0 } } } }";

// `date` is a complete date field in text format and lands inside the anchor beside the time. Left
// empty, it gives the same kind of undated time as kAtSeven.
std::string AlarmTimeAnchor(int hour, int minute, const std::string& date = "") {
  return "anchor { anchor_type: TRIGGER_START time { time { point { hour: " +
         std::to_string(hour) + " minute: " + std::to_string(minute) +
         " second: 0 } } } " + date + " }";
}

// Puts the recurrence in the anchor's date, with 07:00 as the time unless with_time is false.
// Without the time it serves both as a request that still lacks one and as an answer that adds
// only days.
std::string Recurring(const std::string& recurrence, bool with_time = true) {
  return "anchor { anchor_type: TRIGGER_START " +
         std::string(with_time ? "time { time { point { hour: 7 minute: 0 second: 0 } } } " : "") +
         "date { date_recurrence { " + recurrence + " } } }";
}

// This and the next constant differ only in raw_text; the date and the TOMORROW type are the same.
// The pair shows that the early-morning reading of tomorrow depends on the word the user said and
// not on the type alone.
constexpr char kTomorrow[] =
    "date { date_annotation { start_date: '2026/12/27' raw_text: 'tomorrow' date_type: TOMORROW } }";
constexpr char kTomorrowWithoutWord[] =
    "date { date_annotation { start_date: '2026/12/27' raw_text: 'in the morning' date_type: "
    "TOMORROW } }";

// One request with its expected outcome. expected_status groups the rows for the prompt checks at
// the end of the loop: 4 and 5 are refused recurrences, 2 and 3 refused times, and 0 and 1 have no
// prompt check there.
struct StatusCase {
  const char* name;
  int64_t now_ms;
  bool recurring;
  std::string planning;
  int expected_status;
  int expected_key;
  std::vector<int> expected_days;  // the recurrence's weekdays
};

TEST(SetAlarmActionTest, TimeAndRecurrenceTable) {
  // Rows come in pairs around a limit. From 10:00, 10:00 the next day is 1440 minutes ahead and
  // refused, while 09:59 is 1439 and accepted, so 24 hours itself is already too far. At 01:30,
  // tomorrow at seven is 29.5 hours ahead by its date yet accepted, because someone awake after
  // midnight means the coming morning; at 05:00 the same words are taken literally, 26 hours
  // ahead, and refused.
  const StatusCase kCases[] = {
      {"at seven, said at ten in the evening", At(22, 0), true, kAtSeven, 1, Key::ACTION_PERFORM, {}},
      {"30 minutes ago", At(10, 0), true, AlarmTimeAnchor(9, 30, "date { date_annotation { start_date: '2026/12/26' } }"),
       3, Key::TIME_ERROR_IN_PAST, {}},
      {"exactly 24 hours ahead", At(10, 0), true,
       AlarmTimeAnchor(10, 0, "date { date_annotation { start_date: '2026/12/27' } }"), 2,
       Key::TIME_ERROR_BEYOND_24_HOURS, {}},
      {"23 h 59 min ahead", At(10, 0), true,
       AlarmTimeAnchor(9, 59, "date { date_annotation { start_date: '2026/12/27' } }"), 1,
       Key::ACTION_PERFORM, {}},
      {"tomorrow at seven said at 01:30", At(1, 30), true, AlarmTimeAnchor(7, 0, kTomorrow), 1,
       Key::ACTION_PERFORM, {}},
      {"tomorrow at seven said at 05:00", At(5, 0), true, AlarmTimeAnchor(7, 0, kTomorrow), 2,
       Key::TIME_ERROR_BEYOND_24_HOURS, {}},
      {"tomorrow type without the word", At(1, 30), true, AlarmTimeAnchor(7, 0, kTomorrowWithoutWord),
       2, Key::TIME_ERROR_BEYOND_24_HOURS, {}},
      {"every day at seven", At(10, 0), true, Recurring("frequency: DAILY"), 1,
       Key::ACTION_PERFORM, {1, 2, 3, 4, 5, 6, 7}},
      {"every weekday", At(10, 0), true,
       Recurring("weekly_pattern { week_day: [MONDAY, TUESDAY, WEDNESDAY, THURSDAY, FRIDAY] }"), 1,
       Key::ACTION_PERFORM, {1, 2, 3, 4, 5}},
      {"every Monday, device without recurrence", At(10, 0), false,
       Recurring("weekly_pattern { week_day: MONDAY }"), 4,
       Key::RECURRENCE_ERROR_UNSUPPORTED_ON_DEVICE, {}},
      {"every month", At(10, 0), true, Recurring("frequency: MONTHLY"), 5,
       Key::RECURRENCE_ERROR_TYPE_UNSUPPORTED, {}},
      {"every other Monday", At(10, 0), true,
       Recurring("every: 2 weekly_pattern { week_day: MONDAY }"), 5,
       Key::RECURRENCE_ERROR_TYPE_UNSUPPORTED, {}},
      {"every week without days, with the time", At(10, 0), true, Recurring("frequency: WEEKLY"),
       1, Key::RECURRENCE_GET, {}},
      {"every week without days or time", At(10, 0), true,
       Recurring("frequency: WEEKLY", false), 0, Key::TIME_GET, {}},
      {"no time at all", At(10, 0), true, "", 0, Key::TIME_GET, {}},
  };
  for (const StatusCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new dialog for each row, so no previous action or reprompt count carries over.
    AlarmDialog dialog(c.now_ms, c.recurring);
    const AlarmBuilt built = dialog.Start(c.planning);
    EXPECT_EQ(built.key(), c.expected_key);
    // An alarm may execute only under ACTION_PERFORM. A weekly alarm with a time but no days has
    // status 1 and still must not execute, as it is waiting for the days.
    EXPECT_EQ(built.action.interaction_info().execute(), c.expected_key == Key::ACTION_PERFORM);
    const orvun::Argument* recurrence = built.argument(SetAlarmAction::kRecurrenceArgumentId);
    // The recurrence argument depends on the device's support and not on the request: a one-time
    // alarm carries it too, with no weekdays. It is an ASSERT because the expected days mean
    // nothing if presence is already wrong.
    ASSERT_EQ(recurrence != nullptr, c.recurring);
    if (recurrence != nullptr) {
      const auto& days = recurrence->GetExtension(orvun::RecurrenceArgument::recurrence_argument)
                             .recurrence()
                             .weekly_pattern()
                             .week_day();
      // Weekdays count from Monday as 1, so daily becomes 1 to 7 and weekdays 1 to 5. Refused
      // recurrences, such as every other Monday, expect an empty list: their days must not end up
      // in the argument.
      EXPECT_EQ(std::vector<int>(days.begin(), days.end()), c.expected_days);
    }
    // Refused recurrences ask again for argument 3, even on a device without recurrence, where the
    // action does not contain that argument.
    if (c.expected_status >= 4) {
      ASSERT_EQ(built.action.interaction_info().prompted_argument_id_size(), 1);
      EXPECT_EQ(built.action.interaction_info().prompted_argument_id(0), 3);
      EXPECT_EQ(built.action.interaction_info().prompted_field(), 13);
    } else if (c.expected_status >= 2) {
      // Refused times, past or too far ahead, ask again for argument 1.
      EXPECT_EQ(built.action.interaction_info().prompted_argument_id(0), 1);
      EXPECT_EQ(built.action.interaction_info().prompted_field(), 8);
    }
  }
}

// The argument prompt that asks again, one row per validation result: the prompted
// argument and the display and spoken texts, the spoken one by modality when the time is
// missing.
TEST(SetAlarmActionTest, TimeOrRecurrencePromptByValidationResult) {
  using Message = ::orvun::LocalizableMessage;
  // eyes_free affects only the spoken text: the two missing-time rows share their display message
  // and differ in the vocalized one.
  struct Case {
    const char* name;
    int64_t now_ms;
    bool recurring;
    std::string planning;
    bool eyes_free;
    int expected_argument;
    int expected_display;
    int expected_vocalized;
  };
  // The last row has a valid time and still expects the missing-time texts: they are the fallback
  // when validation found no error, so the prompt is usable if the time is asked for again later.
  const Case kCases[] = {
      {"beyond 24 hours", At(10, 0), true,
       AlarmTimeAnchor(10, 0, "date { date_annotation { start_date: '2026/12/27' } }"), false, 1,
       Message::ALARM_TIME_ERROR_BEYOND_24_HOURS_SARNITH, Message::ALARM_TIME_ERROR_BEYOND_24_HOURS_TTS},
      {"in the past", At(10, 0), true,
       AlarmTimeAnchor(9, 30, "date { date_annotation { start_date: '2026/12/26' } }"), false, 1,
       Message::ALARM_TIME_ERROR_IN_PAST_SARNITH, Message::ALARM_TIME_ERROR_IN_PAST_TTS},
      {"recurrence unsupported on the device", At(10, 0), false,
       Recurring("weekly_pattern { week_day: MONDAY }"), false, 3,
       Message::ALARM_RECURRENCE_UNSUPPORTED_ON_DEVICE_SARNITH,
       Message::ALARM_RECURRENCE_UNSUPPORTED_ON_DEVICE_TTS},
      {"recurrence type unsupported", At(10, 0), true, Recurring("frequency: MONTHLY"), false, 3,
       Message::ALARM_RECURRENCE_TYPE_UNSUPPORTED_SARNITH, Message::ALARM_RECURRENCE_TYPE_UNSUPPORTED_TTS},
      {"missing time", At(10, 0), true, "", false, 1, Message::ALARM_MISSING_TIME_SARNITH,
       Message::ALARM_MISSING_TIME_TTS},
      {"missing time, eyes-free", At(10, 0), true, "", true, 1, Message::ALARM_MISSING_TIME_SARNITH,
       Message::ALARM_MISSING_TIME_EYES_FREE_TTS},
      {"time set", At(22, 0), true, kAtSeven, false, 1, Message::ALARM_MISSING_TIME_SARNITH,
       Message::ALARM_MISSING_TIME_TTS},
  };
  // This test builds its parameters by hand without an AlarmDialog, so it has to fix the process
  // zone itself.
  ProcessZone zone;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    volumbrex::ActionInput input;
    input.set_enable_recurring_alarm(c.recurring);
    orvun::ActionConverterParams params;
    params.set_action_input(&input);
    params.time_zone = "UTC";
    params.current_time_ms = c.now_ms;
    Interpretation interpretation;
    ASSERT_TRUE(TextFormat::ParseFromString("intent: ALARM " + c.planning,
                                            interpretation.MutableExtension(Planning::planning)));
    SetAlarmAction action(&params, &interpretation, nullptr);
    std::string debug;
    // Called directly because GetActionV2 is not used here. It has to come before the prompt,
    // whose texts depend on the time and recurrence taken from the interpretation.
    ASSERT_TRUE(action.InitializeArguments(&debug));
    orvun::ActionPrompts prompts;
    action.AddTimeOrRecurrencePrompt(c.eyes_free, &prompts);
    // One prompt per call: a refused recurrence replaces the time prompt and is not added next to
    // it.
    ASSERT_EQ(prompts.prompt_size(), 1);
    EXPECT_EQ(prompts.prompt(0).prompted_argument_id(), c.expected_argument);
    const auto& undefined =
        prompts.prompt(0).GetExtension(orvun::UndefinedArgumentPrompt::undefined_argument_prompt);
    ASSERT_EQ(undefined.resource_set_size(), 1);
    EXPECT_EQ(undefined.resource_set(0).display_prompt().string_value_l10n().id(), c.expected_display);
    EXPECT_EQ(undefined.resource_set(0).vocalized_prompt().string_value_l10n().id(),
              c.expected_vocalized);
  }
}

// The local hour of the tomorrow rule is read in the request's zone, while the calendar
// arithmetic uses the process zone (UTC here); a zone that fails to load reads as UTC.
TEST(SetAlarmActionTest, TomorrowRuleReadsTheRequestZone) {
  struct Case {
    const char* zone;
    int64_t now_ms;
    int key;
  };
  // In all five rows 07:00 on the 27th is more than 24 hours away, from 26 hours at 05:00 UTC to
  // 29.5 at 01:30. ACTION_PERFORM can therefore come only from the tomorrow rule, and the rows
  // differ in the local hour that decides it.
  const Case kCases[] = {
      // 05:00 UTC is 00:00 in New York: said after midnight there.
      {"America/New_York", At(5, 0), Key::ACTION_PERFORM},
      // 01:30 UTC is 02:30 in Paris: still before four.
      {"Europe/Paris", At(1, 30), Key::ACTION_PERFORM},
      // 03:30 UTC is 04:30 in Paris.
      {"Europe/Paris", At(3, 30), Key::TIME_ERROR_BEYOND_24_HOURS},
      {"No/Such_Zone", At(1, 30), Key::ACTION_PERFORM},
      {"No/Such_Zone", At(5, 0), Key::TIME_ERROR_BEYOND_24_HOURS},
  };
  for (const Case& c : kCases) {
    // The time is part of the trace because zones repeat among the rows.
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.now_ms));
    AlarmDialog dialog(c.now_ms, true, c.zone);
    EXPECT_EQ(dialog.Start(AlarmTimeAnchor(7, 0, kTomorrow)).key(), c.key);
  }
}

// Checks the condition and the alarm extras for a recurring, a plain and a labelled alarm.
// Positions matter here: SKIP_UI, HOUR and MINUTES come first, and an optional DAYS or MESSAGE
// follows.
TEST(SetAlarmActionTest, ConditionsAndDaysExtra) {
  {
    AlarmDialog dialog(At(10, 0));
    const AlarmBuilt daily = dialog.Start(Recurring("frequency: DAILY"));
    // The request also has a time, yet only the recurrence condition is reported:
    // SET_ALARM_HAS_RECURRENCE takes the place of SET_ALARM_HAS_TIME.
    EXPECT_EQ(daily.conditions(), std::vector<std::string>{"SET_ALARM_HAS_RECURRENCE"});
    EXPECT_EQ(daily.extra_keys(),
              (std::vector<std::string>{"android.intent.extra.alarm.SKIP_UI",
                                        "android.intent.extra.alarm.HOUR",
                                        "android.intent.extra.alarm.MINUTES",
                                        "android.intent.extra.alarm.DAYS"}));
    const auto& intent = daily.modular().user_intent(0).execute_info(0).GetExtension(
        orvun::AndroidIntentExecutionInfo::android_intent_info);
    // Extra 0 is SKIP_UI, as the list above establishes. It has to be a real boolean, since
    // Android's typed extra getters do not convert a string.
    EXPECT_TRUE(intent.extra(0).value().has_bool_value());
    EXPECT_TRUE(intent.extra(0).value().bool_value());
    // Masked so that other flags may be set without failing the test.
    EXPECT_EQ(intent.flags() & 0x8000, 0x8000);
    EXPECT_FALSE(intent.expect_external_app_ui());
  }
  {
    // Recurrence is switched off so that the missing DAYS extra is tested on a device that does
    // not offer it.
    AlarmDialog dialog(At(10, 0), false);
    const AlarmBuilt once = dialog.Start(std::string(kAtSeven) + " subject { raw_text: '' }");
    EXPECT_EQ(once.conditions(), std::vector<std::string>{"SET_ALARM_HAS_TIME"});
    // An empty subject gives no label argument and no MESSAGE extra; no recurrence, no DAYS.
    EXPECT_EQ(once.argument(SetAlarmAction::kLabelArgumentId), nullptr);
    EXPECT_EQ(once.extra_keys(),
              (std::vector<std::string>{"android.intent.extra.alarm.SKIP_UI",
                                        "android.intent.extra.alarm.HOUR",
                                        "android.intent.extra.alarm.MINUTES"}));
    // The edit entry opens the clock app's own screen: no SKIP_UI.
    EXPECT_EQ(once.modular().user_intent(0).edit_info(0)
                  .GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info)
                  .extra(0)
                  .key(),
              "android.intent.extra.alarm.HOUR");
  }
  {
    AlarmDialog dialog(At(10, 0));
    const AlarmBuilt labelled = dialog.Start(std::string(kAtSeven) + " subject { raw_text: 'gym' }");
    // ASSERT, because the next check dereferences the pointer.
    ASSERT_NE(labelled.argument(SetAlarmAction::kLabelArgumentId), nullptr);
    EXPECT_EQ(labelled.argument(SetAlarmAction::kLabelArgumentId)
                  ->GetExtension(orvun::StringArgument::string_argument)
                  .value(),
              "gym");
    // Recurrence is enabled here but not requested, so no DAYS extra comes in between and the
    // label takes the fourth place, index 3.
    EXPECT_EQ(labelled.extra_keys().at(3), "android.intent.extra.alarm.MESSAGE");
  }
}

// Every formatted parameter anywhere in `message`, extensions included.
void CollectParameters(const google::protobuf::Message& message,
                       std::vector<const orvun::FormattedParameter*>* parameters) {
  // Works because the actions are generated message classes. The search does not stop at a match;
  // nested messages are visited as well. The collected pointers refer into `message`, which must
  // stay alive while they are used.
  if (const auto* parameter = dynamic_cast<const orvun::FormattedParameter*>(&message)) {
    parameters->push_back(parameter);
  }
  const google::protobuf::Reflection* reflection = message.GetReflection();
  std::vector<const google::protobuf::FieldDescriptor*> fields;
  // ListFields reports only fields that are set, extensions among them, which keeps the recursion
  // finite and lets it enter the intent extensions without naming them.
  reflection->ListFields(message, &fields);
  for (const google::protobuf::FieldDescriptor* field : fields) {
    // Scalars must be skipped: the reflection calls below abort on a field that is not a message.
    if (field->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (!field->is_repeated()) {
      CollectParameters(reflection->GetMessage(message, field), parameters);
      continue;
    }
    // Repeated fields need their own accessors, since GetMessage is valid only for singular
    // fields.
    for (int i = 0; i < reflection->FieldSize(message, field); ++i) {
      CollectParameters(reflection->GetRepeatedMessage(message, field, i), parameters);
    }
  }
}

// The preferred app's name and package are constants the client fills in: their parameters
// refer to no argument. The alarm without a time labels its entry "Continue in <app>"; every
// alarm's done and canceled states open the preferred clock app.
TEST(SetAlarmActionTest, PreferredAppParametersNameNoArgument) {
  // An empty planning leaves the alarm without a time, kAtSeven completes it; together they cover
  // both sides of the app name check at the end.
  for (const char* planning : {"", kAtSeven}) {
    SCOPED_TRACE(planning);
    AlarmDialog dialog(At(10, 0));
    const AlarmBuilt built = dialog.Start(planning);
    std::vector<const orvun::FormattedParameter*> parameters;
    CollectParameters(built.modular(), &parameters);
    // Counting guards against an empty pass: if no preferred-app parameter were found, the check
    // inside the loop would never run.
    int names = 0;
    int packages = 0;
    for (const orvun::FormattedParameter* parameter : parameters) {
      const bool name =
          parameter->transformation() == orvun::FormattedParameter::CONSTANT_PREFERRED_APP_NAME;
      const bool package =
          parameter->transformation() == orvun::FormattedParameter::CONSTANT_PREFERRED_APP_PACKAGE;
      if (!name && !package) continue;
      names += name ? 1 : 0;
      packages += package ? 1 : 0;
      EXPECT_FALSE(parameter->has_argument_id()) << parameter->ShortDebugString();
    }
    // Exact in both directions: the app name must appear when the time is missing and must not
    // appear once it is given.
    EXPECT_EQ(names > 0, std::string(planning).empty());
    EXPECT_GT(packages, 0);
  }
}

// The shortest dialog: a request without a time, then the time alone. The second turn must combine
// the two and execute.
TEST(SetAlarmActionTest, AlarmWithoutTimeThenTheAnswer) {
  AlarmDialog dialog(At(10, 0));
  const AlarmBuilt asked = dialog.Start("");
  EXPECT_EQ(asked.key(), Key::TIME_GET);
  EXPECT_TRUE(asked.action.interaction_info().expecting_spoken_response());
  EXPECT_FALSE(asked.action.interaction_info().execute());
  EXPECT_EQ(asked.action.interaction_info().prompted_field(), 8);

  bool applied = false;
  const AlarmBuilt answered = dialog.Answer(kAtSeven, &applied);
  EXPECT_TRUE(applied);
  // The answer has no delta block, only a set-alarm parse; the debug line confirms that it was
  // applied by that route.
  EXPECT_NE(answered.debug.find("Using set-alarm parse as implicit delta.\n"), std::string::npos);
  EXPECT_EQ(answered.key(), Key::ACTION_PERFORM);
  EXPECT_TRUE(answered.action.interaction_info().execute());
  EXPECT_EQ(answered.argument(SetAlarmAction::kTimeArgumentId)
                ->GetExtension(orvun::TimeOfDayArgument::time_of_day_argument)
                .value()
                .local_time()
                .hour(),
            7);
}

// The answer turn brings the previous turn's ActionV2, so it is a follow-on turn: it says so,
// waits 3 s when recurrence is offered, is never confirmed in the background (that is for first
// turns only) and leaves the interaction to the client only on a first turn.
TEST(SetAlarmActionTest, AnswerTurnIsAFollowOn) {
  for (const bool recurring : {true, false}) {
    SCOPED_TRACE(recurring ? "recurrence offered" : "no recurrence");
    AlarmDialog dialog(At(10, 0), recurring);
    // Background speech and voice app selection are both enabled so that the negative checks on
    // the second turn result from its being a follow-on, not from a client that lacks the ability.
    dialog.input()->mutable_android_native_action_status()->set_background_tts_status(
        volumbrex::AndroidNativeActionStatus::SUPPORTED);
    dialog.EnableAppSelectionByVoice();

    const AlarmBuilt asked = dialog.Start("");
    ASSERT_EQ(asked.key(), Key::TIME_GET);
    EXPECT_FALSE(asked.action.interaction_info().is_follow_on());
    EXPECT_TRUE(asked.action.interaction_info().client_should_decide_interaction());

    const AlarmBuilt answered = dialog.Answer(kAtSeven);
    ASSERT_EQ(answered.key(), Key::ACTION_PERFORM);
    const orvun::InteractionInfo& interaction = answered.action.interaction_info();
    EXPECT_TRUE(interaction.is_follow_on());
    EXPECT_EQ(interaction.suggested_delay_ms(), recurring ? 3000 : 0);
    EXPECT_FALSE(interaction.tts_is_eligible_for_background());
    // IMPLICIT here and NONE in the next test, with the same client support for background speech:
    // the difference comes from the turn.
    EXPECT_EQ(answered.modular().user_intent(0).required_confirmation(),
              orvun::UserIntent::IMPLICIT);
    EXPECT_EQ(answered.debug.find("Applied leapmat pattern"), std::string::npos);
    EXPECT_FALSE(interaction.client_should_decide_interaction());
  }
}

// A complete alarm asked in one turn is confirmed in the background when the client can.
TEST(SetAlarmActionTest, CompleteFirstTurnTakesTheLeapmatPattern) {
  AlarmDialog dialog(At(10, 0));
  dialog.input()->mutable_android_native_action_status()->set_background_tts_status(
      volumbrex::AndroidNativeActionStatus::SUPPORTED);
  const AlarmBuilt built = dialog.Start(kAtSeven);
  ASSERT_EQ(built.key(), Key::ACTION_PERFORM);
  EXPECT_FALSE(built.action.interaction_info().is_follow_on());
  EXPECT_EQ(built.action.interaction_info().suggested_delay_ms(), 0);
  EXPECT_TRUE(built.action.interaction_info().tts_is_eligible_for_background());
  EXPECT_EQ(built.modular().user_intent(0).required_confirmation(), orvun::UserIntent::NONE);
  EXPECT_NE(built.debug.find("Applied leapmat pattern to SetAlarm action successfully."),
            std::string::npos);
}

// The answer brings days but no time, so ACTION_PERFORM shows that 07:00 was carried over from the
// first turn's action.
TEST(SetAlarmActionTest, WeeklyAlarmWithoutDaysAsksForThem) {
  AlarmDialog dialog(At(10, 0));
  const AlarmBuilt asked = dialog.Start(Recurring("frequency: WEEKLY"));
  EXPECT_EQ(asked.key(), Key::RECURRENCE_GET);
  // The prompt intent records that a recurrence was wanted, and through the presented intent this
  // reaches the next turn.
  EXPECT_TRUE(asked.dti().GetExtension(SetAlarmPromptIntent::set_alarm_prompt_intent)
                  .recurrence_intended());
  EXPECT_EQ(asked.action.interaction_info().prompted_argument_id(0), 3);

  const AlarmBuilt answered =
      dialog.Answer(Recurring("weekly_pattern { week_day: [SATURDAY, SUNDAY] }", false));
  EXPECT_EQ(answered.key(), Key::ACTION_PERFORM);
  EXPECT_EQ(answered.conditions(), std::vector<std::string>{"SET_ALARM_HAS_RECURRENCE"});
  EXPECT_EQ(answered.argument(SetAlarmAction::kRecurrenceArgumentId)
                ->GetExtension(orvun::RecurrenceArgument::recurrence_argument)
                .recurrence()
                .weekly_pattern()
                .week_day_size(),
            2);
}

// With both missing, the time is asked for first. The flag in the prompt intent keeps the wish for
// a recurrence, which the TIME_GET key alone would not show.
TEST(SetAlarmActionTest, WeeklyWithoutDaysOrTimeAsksTimeFirst) {
  AlarmDialog dialog(At(10, 0));
  const AlarmBuilt asked = dialog.Start(Recurring("frequency: WEEKLY", false));
  EXPECT_EQ(asked.key(), Key::TIME_GET);
  EXPECT_EQ(asked.conditions(), std::vector<std::string>{"SET_ALARM_ASK_TIME_FIRST"});
  EXPECT_TRUE(asked.dti().GetExtension(SetAlarmPromptIntent::set_alarm_prompt_intent)
                  .recurrence_intended());
}

// Cancelling only the time is refused and leaves the dialog open, so a general cancel can follow
// in the same dialog and end it.
TEST(SetAlarmActionTest, CancelDeltas) {
  AlarmDialog dialog(At(10, 0));
  // The result is dropped; the call is needed for the previous action and the presented prompt it
  // leaves behind.
  dialog.Start("");
  const AlarmBuilt refused = dialog.Answer("delta { delta_type: CANCEL field_type: TIME }");
  EXPECT_NE(refused.debug.find("Unsupported field type for CANCEL delta.\n"), std::string::npos);
  EXPECT_FALSE(refused.action.interaction_info().cancel());
  const AlarmBuilt cancelled = dialog.Answer("delta { delta_type: CANCEL field_type: NOT_SPECIFIED }");
  EXPECT_TRUE(cancelled.action.interaction_info().cancel());
  EXPECT_FALSE(cancelled.action.interaction_info().execute());
  EXPECT_EQ(cancelled.key(), Key::ACTION_CANCELED);
}

// The request is the first turn; its third unsuccessful answer, the fourth turn, bails out
// (the builder's reprompt rule: counts 1 and 2, then bail-out).
TEST(SetAlarmActionTest, FourthTurnWithoutAnAnswerBailsOut) {
  AlarmDialog dialog(At(10, 0));
  dialog.Start("");
  std::vector<int> keys;
  std::vector<int> counts;
  for (int i = 0; i < 3; ++i) {
    bool applied = false;
    // A refused cancel serves as an answer that gets nowhere. It still reports applied, so the
    // flag means that the parse was handled, not that the alarm changed.
    const AlarmBuilt built = dialog.Answer("delta { delta_type: CANCEL field_type: TIME }", &applied);
    EXPECT_TRUE(applied) << i;
    keys.push_back(built.key());
    counts.push_back(built.dti().reprompt_count());
  }
  EXPECT_EQ(keys, (std::vector<int>{Key::TIME_GET, Key::TIME_GET, Key::ACTION_BAILOUT}));
  // Each count is read from the new intent and builds on the one presented before: 1 on the second
  // turn, 2 on the third. The bail-out asks nothing more, so its intent reads 0.
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 0}));
}

}  // namespace
}  // namespace actions
}  // namespace quality
